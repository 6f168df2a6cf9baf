#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/DatagramType.h"
#include "engine/session/Reassembler.h"
#include "tests/support/ReassemblerFeed.h"
#include "tests/support/ScopedFakeTicks.h"

namespace
{
// One fragment as it reaches the table: stream, whether more follow, its payload, sequence
// number and type.
struct Fragment
{
    uint32_t stream;
    bool more;
    std::string payload;
    uint32_t sequence = 0;
    uint8_t type = 0;
    // The sender's milliseconds since the stream's first datagram.
    int32_t elapsed = 0;
};

constexpr uint8_t Video = uint8_t(DatagramType::VideoFrame);
constexpr uint8_t Audio = uint8_t(DatagramType::FlacAudio);

// The messages the table lets go, "|" between them, or "-" when none. With marked, a message
// that may follow a lost one of its stream reads "text*".
std::string taken(Reassembler& table, bool marked)
{
    std::string out;
    int count = 0;
    ReassembledMessage m;
    while (table.takeMessage(m))
        out += (count++ > 0 ? "|" : "") + std::string(m.data.begin(), m.data.end()) + (marked && m.afterLoss ? "*" : "");
    return count == 0 ? "-" : out;
}

// Hands one fragment to the table: what it lets go.
std::string feed(Reassembler& table, const Fragment& f, bool marked = false)
{
    feedFragment(table, f.stream, f.sequence, f.more, f.type, f.elapsed, f.payload);
    return taken(table, marked);
}

class ReassemblerTest : public ::testing::Test
{
protected:
    // One fragment of a video stream, numbered next in one series.
    std::string add(Fragment f)
    {
        f.sequence = ++sequence;
        f.type = Video;
        return feed(table, f);
    }

    // Fills the table with unfinished messages of streams 1000 and on.
    void wedge(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            add({uint32_t(1000 + i), true, "x"});
    }

    ScopedFakeTicks ticks;
    SenderLog log;
    Reassembler table{log};
    uint32_t sequence = 0;
};
}

TEST_F(ReassemblerTest, JoinsFragmentsPerStream)
{
    EXPECT_EQ(add({1, true, "ab"}), "-");
    EXPECT_EQ(add({2, true, "12"}), "-");
    EXPECT_EQ(add({1, true, "cd"}), "-");
    EXPECT_EQ(add({2, false, "3"}), "123");
    EXPECT_EQ(add({1, false, "e"}), "abcde");
    EXPECT_EQ(add({3, false, "single"}), "single");
    EXPECT_EQ(add({3, false, ""}), "");
    EXPECT_EQ(table.getMessagesInProgress(), 0u);
    EXPECT_EQ(table.getBytesHeld(), 0u);
    EXPECT_EQ(table.getDroppedCount(), 0u);
}

TEST_F(ReassemblerTest, AFullTableStillDeliversSingleDatagramMessages)
{
    wedge(Reassembler::MaxMessagesInProgress);
    ASSERT_EQ(table.getMessagesInProgress(), Reassembler::MaxMessagesInProgress);
    // A message in one datagram passes the table by: nothing unfinished makes way for it.
    EXPECT_EQ(add({7, false, "audio"}), "audio");
    EXPECT_EQ(table.getMessagesInProgress(), Reassembler::MaxMessagesInProgress);
    EXPECT_EQ(table.getDroppedCount(), 0u);
    // A fragmented message of a new stream pushes an unfinished one out.
    EXPECT_EQ(add({8, true, "vid"}), "-");
    EXPECT_EQ(table.getMessagesInProgress(), Reassembler::MaxMessagesInProgress);
    EXPECT_EQ(table.getDroppedCount(), 1u);
    EXPECT_EQ(add({8, false, "eo"}), "video");
    // However many streams start messages, the table keeps its ceiling.
    wedge(10 * Reassembler::MaxMessagesInProgress);
    EXPECT_EQ(table.getMessagesInProgress(), Reassembler::MaxMessagesInProgress);
}

TEST_F(ReassemblerTest, AnUnfinishedMessageLivesOneSecondAfterItsLatestFragment)
{
    EXPECT_EQ(add({1, true, "a"}), "-");
    ticks.advance(999);
    EXPECT_EQ(add({1, true, "b"}), "-");
    ticks.advance(1000);
    // Its last fragment was lost: this one is the stream's next message, not joined to "ab".
    EXPECT_EQ(add({1, false, "c"}), "c");
    EXPECT_EQ(table.getDroppedCount(), 1u);

    // Other streams' expired messages go once room is needed; those still alive stay.
    wedge(Reassembler::MaxMessagesInProgress);
    ticks.advance(999);
    EXPECT_EQ(add({2, true, "x"}), "-");
    EXPECT_EQ(table.getDroppedCount(), 2u) << "none expired yet: the full table gave one up";
    ticks.advance(1);
    EXPECT_EQ(add({3, true, "y"}), "-");
    EXPECT_EQ(table.getMessagesInProgress(), 2u);
    EXPECT_EQ(table.getDroppedCount(), 1u + Reassembler::MaxMessagesInProgress);
}

TEST_F(ReassemblerTest, HeldBytesCountEveryFragmentHeadersIncluded)
{
    // Empty fragments cost their bookkeeping: a stream of them cannot grow without end.
    size_t fragments = 0;
    while (table.getDroppedCount() == 0 && fragments < 100000)
    {
        add({5, true, ""});
        ++fragments;
    }
    EXPECT_EQ(table.getDroppedCount(), 1u);
    EXPECT_LE(fragments, Reassembler::MaxMessageBytes / Reassembler::FragmentOverheadBytes + 1);
    EXPECT_EQ(table.getBytesHeld(), 0u);
    // The rest of the dropped message is discarded up to its last fragment.
    EXPECT_EQ(add({5, true, "rest"}), "-");
    EXPECT_EQ(add({5, false, "end"}), "-");
    EXPECT_EQ(add({5, false, "fresh"}), "fresh");

    // All messages together stay under the table's ceiling.
    const std::string large(DatagramHeader::MaxFragmentPayload, 'v');
    for (uint32_t stream = 100; stream < 100 + Reassembler::MaxMessagesInProgress; ++stream)
        for (int i = 0; i < 100; ++i)
            add({stream, true, large});
    EXPECT_LE(table.getBytesHeld(), Reassembler::MaxBytesInProgress);
}

TEST_F(ReassemblerTest, LossOrderAndCopiesAreJudgedByTheStreamsOwnSender)
{
    // Each sender numbers the datagrams of all its streams in one series: streams 1 and 2
    // are one sender's, and their datagrams fill the gaps between each other's numbers;
    // stream 3 is another member's, counting in the same range. A completed message reads
    // "text*" when it may follow a lost message of its stream. Video is handed on in order
    // and waits for a missing number up to VideoHoldMs; audio is handed on whenever it is
    // whole and waits up to AudioHoldMs for the number before it (a step that waits reads as
    // a fragment of no stream).
    const int videoHold = int(Reassembler::VideoHoldMs);
    const int audioHold = int(Reassembler::AudioHoldMs);
    struct Step
    {
        Fragment fragment;
        const char* completes;
        int waitMs = -1;
    };
    auto wait = [](int ms, const char* completes) { return Step{{0, false, ""}, completes, ms}; };
    // The first audio message of a stream waits for the number before it, which nothing has.
    const std::vector<Step> start = {{{1, false, "p", 9, Audio}, "-"}, wait(audioHold, "p*")};
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool withStart = true;
    };
    const Case cases[] = {
        {"audio: nothing lost, another stream between",
         {{{1, true, "a", 10, Audio}, "-"}, {{2, false, "x", 11, Audio}, "x"}, {{1, true, "b", 12, Audio}, "-"},
          {{1, false, "c", 13, Audio}, "abc"}, {{1, false, "q", 14, Audio}, "q"}}},
        {"audio: a middle fragment lost; a later datagram ends the wait",
         {{{1, true, "a", 10, Audio}, "-"}, {{1, false, "c", 12, Audio}, "-"}, {{1, false, "q", 13, Audio}, "q"}}},
        {"audio: a last fragment lost: the next message cannot be told from its rest",
         {{{1, true, "a", 10, Audio}, "-"}, {{1, true, "d", 12, Audio}, "-"}, {{1, false, "e", 13, Audio}, "-"},
          {{1, false, "q", 14, Audio}, "q"}}},
        {"audio: a first fragment lost: the rest is whole as far as the numbers tell",
         {{{1, true, "b", 11, Audio}, "-"}, {{1, false, "c", 12, Audio}, "-"}, wait(audioHold, "bc*")}},
        {"audio: fragments swapped are joined",
         {{{1, false, "b", 11, Audio}, "-"}, {{1, true, "a", 10, Audio}, "ab"}, {{1, false, "q", 12, Audio}, "q"}}},
        {"audio: a message overtaken by the next one is still handed on",
         {{{1, false, "r", 11, Audio}, "-"}, wait(audioHold, "r*"), {{1, false, "q", 10, Audio}, "q"},
          {{1, false, "s", 12, Audio}, "s"}}},
        {"audio: the rest of a message whose head went on alone is dropped",
         {{{1, false, "b", 11, Audio}, "-"}, wait(audioHold, "b*"), {{1, true, "a", 10, Audio}, "-"},
          {{1, false, "q", 12, Audio}, "q"}}},
        {"audio: copies of datagrams count once",
         {{{1, true, "a", 10, Audio}, "-"}, {{1, true, "a", 10, Audio}, "-"}, {{1, false, "b", 11, Audio}, "ab"},
          {{1, false, "b", 11, Audio}, "-"}, {{1, false, "p", 9, Audio}, "-"}, {{1, false, "q", 12, Audio}, "q"}}},
        {"a datagram far past a live stream's numbers moves nothing",
         {{{1, false, "f", 9 + 4000, Audio}, "-"}, {{1, false, "q", 10, Audio}, "q"}, {{1, false, "r", 11, Audio}, "r"}}},
        {"audio: a forged message within reach costs only itself",
         {{{1, false, "f", 9 + 500, Audio}, "-"}, {{1, false, "q", 10, Audio}, "q"}, wait(audioHold, "f*"),
          {{1, false, "r", 11, Audio}, "r"}}},
        {"a sender that counts afresh under the same stream id, after a pause",
         {wait(int(Reassembler::MessageLifetimeMs), "-"), {{1, false, "q", 2, Audio}, "-"},
          {{1, false, "r", 3, Audio}, "q*|r"}}},
        {"a sender that counts afresh from far behind is heard after a pause",
         {{{1, false, "q", 9u - 5000u, Audio}, "-"}, wait(int(Reassembler::MessageLifetimeMs), "-"),
          {{1, false, "r", 9u - 4999u, Audio}, "-"}, wait(audioHold, "r*")}},
        {"video: a fragment overtaken inside its message joins it",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, true, "a", 10, Video}, "-"}, {{1, false, "c", 12, Video}, "-"},
          {{1, true, "b", 11, Video}, "abc"}, {{1, false, "q", 13, Video}, "q"}},
         false},
        {"video: another stream's datagram overtaken before a message",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "q", 11, Video}, "-"}, {{2, false, "x", 10, Audio}, "x|q"}},
         false},
        {"video: a message overtaken by the next one",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "c", 12, Video}, "-"}, {{1, true, "a", 10, Video}, "-"},
          {{1, false, "b", 11, Video}, "ab|c"}},
         false},
        {"video: a gap that stays open holds the stream until it is judged",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "q", 11, Video}, "-"}, {{1, false, "r", 12, Video}, "-"},
          wait(videoHold - 1, "-"), wait(1, "q*|r"), {{1, false, "s", 13, Video}, "s"}},
         false},
        {"video: a fragment that never comes",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, true, "a", 10, Video}, "-"}, {{1, false, "c", 12, Video}, "-"},
          wait(videoHold, "-"), {{1, true, "b", 11, Video}, "-"}, {{1, false, "q", 13, Video}, "q*"}},
         false},
        {"video: a copy of a fragment is not joined again",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, true, "a", 10, Video}, "-"}, {{1, true, "a", 10, Video}, "-"},
          {{1, false, "b", 11, Video}, "ab"}, {{1, false, "b", 11, Video}, "-"}},
         false},
        {"video: another member's datagram of the number lost does not fill the gap",
         // Streams 1 and 3 use 9 and 10 both: two senders. Nothing has shown yet that stream 2
         // is the sender of stream 1, nor has every sender used 12.
         {{{1, false, "p", 9, Video}, "p*"}, {{3, false, "y", 9, Audio}, "-"}, {{3, false, "z", 10, Audio}, "y*|z"},
          {{1, false, "q", 10, Video}, "q"}, {{1, false, "r", 12, Video}, "-"}, {{3, false, "w", 11, Audio}, "w"},
          {{2, false, "x", 13, Audio}, "-"}, wait(audioHold, "x*"), wait(videoHold - audioHold, "r*")},
         false},
        {"video: the same sender's datagram of the number fills the gap",
         {{{1, false, "p", 9, Video}, "p*"}, {{3, false, "y", 9, Audio}, "-"}, {{3, false, "z", 10, Audio}, "y*|z"},
          {{1, false, "q", 10, Video}, "q"}, {{1, false, "r", 12, Video}, "-"}, {{3, false, "w", 11, Audio}, "w"},
          {{2, false, "x", 11, Audio}, "x|r"}},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SenderLog caseLog;
        Reassembler caseTable(caseLog);
        std::vector<Step> steps = c.withStart ? start : std::vector<Step>();
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const Step& step : steps)
        {
            const Fragment& f = step.fragment;
            if (step.waitMs >= 0)
            {
                ticks.advance(uint32_t(step.waitMs));
                caseTable.releaseDue();
                EXPECT_EQ(taken(caseTable, true), step.completes) << "after waiting " << step.waitMs << " ms";
                continue;
            }
            const std::string got = feed(caseTable, f, true);
            EXPECT_EQ(got, step.completes) << "at sequence " << f.sequence;
        }
        ticks.advance(Reassembler::MessageLifetimeMs);
        caseTable.releaseDue();
        taken(caseTable, true);
        EXPECT_EQ(caseTable.usUntilDue(), -1);
    }
}

TEST_F(ReassemblerTest, TheLanAndTheServerFillEachOthersGapsOnlyForOneSeries)
{
    SenderLog senders;
    Reassembler server(senders), lan(senders);
    // A LAN peer that numbers its LAN and server datagrams in one series.
    EXPECT_EQ(feed(lan, {1, false, "p", 9, Video}, true), "p*");
    EXPECT_EQ(feed(lan, {1, true, "a", 10, Video}, true), "-");
    EXPECT_EQ(feed(server, {2, false, "x", 11, Video}, true), "x*");
    EXPECT_EQ(feed(lan, {1, false, "b", 12, Video}, true), "ab");
    EXPECT_EQ(feed(server, {2, false, "y", 13, Video}, true), "y");

    // A peer that counts its LAN datagrams in a series of their own, from 0 as its server
    // series: its LAN numbers say nothing of its server stream's losses.
    SenderLog apart;
    Reassembler server2(apart), lan2(apart);
    for (uint32_t n = 0; n < 4; ++n)
    {
        feed(lan2, {5, false, "l", n, Video}, true);
        feed(server2, {6, false, "s", n, Video}, true);
    }
    EXPECT_EQ(feed(lan2, {5, false, "l", 4, Video}, true), "l");
    EXPECT_EQ(feed(server2, {6, false, "t", 5, Video}, true), "-") << "4 is the LAN's, not the server stream's";
    ticks.advance(Reassembler::VideoHoldMs);
    server2.releaseDue();
    EXPECT_EQ(taken(server2, true), "t*");
}

TEST_F(ReassemblerTest, AnAudioWaitEndsWithinAShareOfTheBlockWhateverTheNetworkThreadAsks)
{
    // A message whose number before it is missing waits at most a quarter of the session's
    // block, and AudioHoldMs at most; a network thread that still has datagrams to read
    // (a long minimum wait) holds back only video.
    struct Case
    {
        const char* name;
        uint8_t type;
        uint32_t blockUs;
        int64_t dueInUs;
        uint32_t waitMs;
        uint32_t minWaitMs;
        const char* completes;
    };
    const uint32_t lifetime = Reassembler::MessageLifetimeMs;
    const uint32_t videoHold = Reassembler::VideoHoldMs;
    const Case cases[] = {
        {"64 frames: not before its hold", Audio, 1333, 333, 0, 0, "-"},
        {"64 frames: a reading network thread does not hold it", Audio, 1333, 333, 1, lifetime, "q*"},
        {"512 frames: AudioHoldMs bounds it", Audio, 10666, 2000, 1, 0, "-"},
        {"512 frames: due after AudioHoldMs", Audio, 10666, 2000, 2, lifetime, "q*"},
        {"video waits while datagrams are still to be read", Video, 1333, 1000 * videoHold, videoHold, lifetime, "-"},
        {"video is judged once they were read", Video, 1333, 1000 * videoHold, videoHold, 0, "q*"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SenderLog caseLog;
        Reassembler caseTable(caseLog);
        caseTable.setAudioBlockUs(c.blockUs);
        EXPECT_EQ(feed(caseTable, {1, false, "p", 9, c.type}, true), c.type == Video ? "p*" : "-");
        if (c.type != Video)
        {
            ticks.advance(Reassembler::AudioHoldMs);
            caseTable.releaseDue();
            EXPECT_EQ(taken(caseTable, true), "p*");
        }
        // 10 is lost.
        EXPECT_EQ(feed(caseTable, {1, false, "q", 11, c.type}, true), "-");
        EXPECT_EQ(caseTable.usUntilDue(), c.dueInUs);
        ticks.advance(c.waitMs);
        caseTable.releaseDue(c.minWaitMs);
        EXPECT_EQ(taken(caseTable, true), c.completes);
    }
}
