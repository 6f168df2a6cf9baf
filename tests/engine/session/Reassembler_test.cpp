#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/DatagramType.h"
#include "engine/session/Reassembler.h"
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
};

constexpr uint8_t Video = uint8_t(DatagramType::VideoFrame);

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
    DatagramHeader header;
    header.streamId = f.stream;
    header.sequence = f.sequence;
    header.moreFragments = f.more ? 1 : 0;
    header.typeCode = f.type;
    uint8_t bytes[DatagramHeader::Size];
    header.write(bytes);
    table.add(header, bytes, reinterpret_cast<const uint8_t*>(f.payload.data()), uint32_t(f.payload.size()));
    return taken(table, marked);
}

class ReassemblerTest : public ::testing::Test
{
protected:
    std::string add(const Fragment& f) { return feed(table, f); }

    // Fills the table with unfinished messages of streams 1000 and on.
    void wedge(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            add({uint32_t(1000 + i), true, "x"});
    }

    ScopedFakeTicks ticks;
    SequenceLog log;
    Reassembler table{log};
};
}

TEST_F(ReassemblerTest, JoinsFragmentsPerStreamInArrivalOrder)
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

TEST_F(ReassemblerTest, AMessageMissingAFragmentIsDroppedAndTheNextFollowsALoss)
{
    // The sender numbers the datagrams of all its streams in one series: stream 2's
    // datagrams fill the gaps between stream 1's numbers. A completed message reads
    // "text*" when it may follow a lost message of its stream. Audio (type 0 here) is judged
    // at once; video waits for a missing number until VideoHoldMs have passed (a step that
    // waits reads as a fragment of no stream).
    const int hold = int(Reassembler::VideoHoldMs);
    struct Step
    {
        Fragment fragment;
        const char* completes;
        int waitMs = -1;
    };
    auto wait = [](int ms, const char* completes) { return Step{{0, false, ""}, completes, ms}; };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing lost, other streams between",
         {{{1, false, "p", 9}, "p*"}, {{1, true, "a", 10}, "-"}, {{2, false, "x", 11}, "x*"},
          {{1, true, "b", 12}, "-"}, {{1, false, "c", 13}, "abc"}, {{1, false, "q", 14}, "q"}}},
        {"middle fragment lost",
         {{{1, false, "p", 9}, "p*"}, {{1, true, "a", 10}, "-"}, {{1, false, "c", 12}, "-"},
          {{1, false, "q", 13}, "q*"}}},
        {"last fragment lost: the next message cannot be told from its rest",
         {{{1, false, "p", 9}, "p*"}, {{1, true, "a", 10}, "-"}, {{1, true, "d", 12}, "-"},
          {{1, false, "e", 13}, "-"}, {{1, false, "q", 14}, "q*"}}},
        {"first fragment lost: the rest is whole as far as numbers tell",
         {{{1, false, "p", 9}, "p*"}, {{1, true, "b", 11}, "-"}, {{1, false, "c", 12}, "bc*"}}},
        {"a whole message lost",
         {{{1, false, "p", 9}, "p*"}, {{1, false, "q", 11}, "q*"}}},
        {"another stream's datagram lost between messages",
         {{{1, false, "p", 9}, "p*"}, {{1, false, "q", 11}, "q*"}, {{1, false, "r", 12}, "r"}}},
        {"audio: a fragment overtaken inside its message is not waited for",
         {{{1, false, "p", 9}, "p*"}, {{1, true, "a", 10}, "-"}, {{1, false, "c", 12}, "-"},
          {{1, true, "b", 11}, "-"}, {{1, false, "q", 13}, "q*"}}},
        {"a sender that numbers nothing",
         {{{1, true, "a", 0}, "-"}, {{1, false, "b", 0}, "ab*"}, {{1, false, "c", 0}, "c"}}},
        {"video: a fragment overtaken inside its message joins it",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, true, "a", 10, Video}, "-"}, {{1, false, "c", 12, Video}, "-"},
          {{1, true, "b", 11, Video}, "abc"}, {{1, false, "q", 13, Video}, "q"}}},
        {"video: another stream's datagram overtaken before a message",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "q", 11, Video}, "-"}, {{2, false, "x", 10}, "x*|q"}}},
        {"video: a message overtaken by the next one",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "c", 12, Video}, "-"}, {{1, true, "a", 10, Video}, "-"},
          {{1, false, "b", 11, Video}, "ab|c"}}},
        {"video: a gap that stays open holds the stream until it is judged",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, false, "q", 11, Video}, "-"}, {{1, false, "r", 12, Video}, "-"},
          wait(hold - 1, "-"), wait(1, "q*|r"), {{1, false, "s", 13, Video}, "s"}}},
        {"a sender that counts afresh under the same stream id, after a pause",
         {{{1, false, "p", 3000}, "p*"}, wait(int(Reassembler::MessageLifetimeMs), "-"), {{1, false, "q", 2}, "q*"},
          {{1, false, "r", 3}, "r"}}},
        {"a sender that counts afresh from far behind",
         {{{1, false, "p", 9000}, "p*"}, {{1, false, "q", 2}, "q*"}, {{1, false, "r", 3}, "r"}}},
        {"video: a fragment that never comes",
         {{{1, false, "p", 9, Video}, "p*"}, {{1, true, "a", 10, Video}, "-"}, {{1, false, "c", 12, Video}, "-"},
          wait(hold, "-"), {{1, true, "b", 11, Video}, "-"}, {{1, false, "q", 13, Video}, "q*"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SequenceLog caseLog;
        Reassembler caseTable(caseLog);
        for (const Step& step : c.steps)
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
        EXPECT_EQ(caseTable.getBytesHeld(), 0u);
        EXPECT_EQ(caseTable.msUntilDue(), -1);
    }
}

TEST_F(ReassemblerTest, AGapOnTheLanIsFilledByTheSameSendersServerDatagrams)
{
    // A LAN peer that numbers its LAN and server datagrams in one series.
    SequenceLog serverLog, lanLog;
    Reassembler server(serverLog), lan(lanLog, &serverLog);
    EXPECT_EQ(feed(lan, {1, false, "p", 9}, true), "p*");
    EXPECT_EQ(feed(lan, {1, true, "a", 10}, true), "-");
    EXPECT_EQ(feed(server, {2, false, "x", 11}, true), "x*");
    EXPECT_EQ(feed(lan, {1, false, "b", 12}, true), "ab");
    // The server's datagrams are judged by their own log alone.
    EXPECT_EQ(feed(server, {2, false, "y", 13}, true), "y*");
}
