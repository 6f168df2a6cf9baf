// Attacks on a client that plays a real stream: a session member (who holds the session's
// key) and a host on the LAN send what the engine's own fragmenting and codecs would never
// produce, or datagrams under another member's stream. The victim must keep playing, stay
// within its memory and threads, and exit cleanly.
#include "engine/codec/CodecFactory.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/DatagramType.h"
#include "engine/service/CurlGlobal.h"
#include "engine/service/RestClient.h"
#include "engine/video/VideoSender.h"
#include "tests/e2e/SessionPeer.h"
#include "tests/support/Attacker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers keep neither real time nor the usual memory: these builds check that the
// victim survives and keeps receiving.
constexpr bool RealTime = false;
#else
constexpr bool RealTime = true;
#endif
// What a clean run of the end-to-end tests may have of gaps.
constexpr double AllowedGapShare = 0.05;
// While an attack lasts, and in the second after it: the victim's threads wait behind the
// attack's work (on two busy cores up to 0.24 of the pulls found no audio; 0.03 to 0.06 on two
// cores shared with other tests); a victim that falls behind for good finds none in most.
constexpr double AllowedGapShareUnderAttack = 0.3;
// Growth of the victim while attacked; unbounded, the attacks cost it 32 MB to hundreds.
constexpr double MaxGrowthKb = 16 * 1024;
// A victim decodes one real stream and at most a few dozen more: threads in tens, not hundreds.
constexpr double MaxThreads = 48;
constexpr int Frames = 128;
// The stream id under which session_peer sends over the LAN.
constexpr uint32_t LanStream = 777;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A real VP8 keyframe of a small picture, from the engine's video sender.
std::vector<uint8_t> smallKeyframe()
{
    VideoSender sender;
    std::vector<uint8_t> picture(16 * 16 * 3, 128), frame;
    sender.encodeFrame(picture.data(), 16, 16, 16 * 3, frame);
    return frame;
}

// A real FLAC frame of one block of this constant level, from the engine's encoder.
std::vector<uint8_t> flacFrame(float level)
{
    struct Keep : EncoderObserver
    {
        void encoded(uint32_t, const uint8_t* data, uint32_t length, uint32_t) override
        {
            if (frame.empty())
                frame.assign(data, data + length);
        }
        std::vector<uint8_t> frame;
    } keep;
    std::unique_ptr<Encoder> encoder = createEncoder(105, &keep, Frames, 48000, 24);
    std::vector<float> block(Frames, level);
    for (int i = 0; i < 3 && keep.frame.empty(); ++i)
        encoder->encode(1, block.data(), block.data(), Frames);
    return keep.frame;
}

struct Attack
{
    const char* name;
    std::function<void(Attacker&)> run;
};

void PrintTo(const Attack& attack, std::ostream* out)
{
    *out << attack.name;
}

const Attack attacks[] = {
    // First fragments of many streams, never completed: the reassembly must not wedge.
    {"UnfinishedMessagesOnTheServerPath",
     [](Attacker& a) {
         for (uint32_t id = 0; id < 500; ++id)
             a.send(false, 50000 + id, DatagramType::FlacAudio, true, std::vector<uint8_t>(100, 1));
     }},
    {"UnfinishedMessagesOnTheLanSocket",
     [](Attacker& a) {
         for (uint32_t id = 0; id < 500; ++id)
             a.send(true, 50000 + id, DatagramType::FlacAudio, true, std::vector<uint8_t>(100, 1));
     }},
    // Header-only "more fragments" datagrams: the held bytes count their bookkeeping.
    {"EmptyFragmentsWithoutEnd",
     [](Attacker& a) {
         for (int i = 0; i < 200000; ++i)
             a.send(true, 60000 + uint32_t(i % 4), DatagramType::ChannelData, true, {});
     }},
    // Keyframes claiming 16383 x 16383 pixels: the decoder would allocate for them.
    {"KeyframesClaimingHugePictures",
     [](Attacker& a) {
         std::vector<uint8_t> frame = smallKeyframe();
         frame[6] = frame[8] = 0xff;
         frame[7] = frame[9] = 0x3f;
         for (uint32_t id = 0; id < 3; ++id)
             a.send(false, 70000 + id, DatagramType::VideoFrame, false, frame);
     }},
    // Tiny pictures on thousands of streams: each would keep a decoder.
    {"ThousandsOfVideoStreams",
     [](Attacker& a) {
         const std::vector<uint8_t> frame = smallKeyframe();
         for (uint32_t id = 0; id < 10000; ++id)
             a.send(false, 80000 + id, DatagramType::VideoFrame, false, frame);
     }},
    // One FLAC message on each of a thousand streams: each would start a receive worker.
    {"ThousandAudioStreams",
     [](Attacker& a) {
         const std::vector<uint8_t> frame = flacFrame(0.1f);
         for (uint32_t id = 0; id < 1000; ++id)
             a.send(false, 90000 + id, DatagramType::FlacAudio, false, frame);
     }},
    // Video streams kept waiting for a missing number while copies of the numbers before it
    // come at the pace of a busy session: what a datagram costs must not grow with the gaps.
    {"VideoStreamsWaitingForAMissingNumber",
     [](Attacker& a) { EXPECT_TRUE(a.keepVideoWaiting(3, 12000)) << "the creator's audio is relayed"; }},
};

class Peer : public SessionPeer
{
public:
    explicit Peer(const std::vector<std::string>& arguments) : SessionPeer(withProgram(arguments)) {}

private:
    static std::vector<std::string> withProgram(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), SESSION_PEER);
        return arguments;
    }
};

// A session in which the creator plays a 440 Hz sine and the victim plays it back. The
// victim listens on a LAN port too and sends its own audio only there, so the session
// carries the creator's stream alone. The attacker holds the session's key.
template <class Case>
class AttackedSession : public ::testing::TestWithParam<Case>
{
protected:
    // Through the session, or with lan over the LAN: the creator then sends to the victim's
    // LAN port, and the victim's audio goes back to the creator. Returns once the victim has
    // played the creator's stream for a while; before is its report then.
    void start(bool lan)
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
        int creatorLanPort;
        {
            UdpPeer probe, creatorProbe;
            lanPort = probe.port();
            creatorLanPort = creatorProbe.port();
        }
        const std::vector<std::string> common = {"--frames", std::to_string(Frames), "--prebuffer", "4",
                                                 "--max-queue", "500"};
        std::vector<std::string> creatorArgs = {"--create", "--freq", "440", "--level", "0.5"};
        if (lan)
            creatorArgs.insert(creatorArgs.end(), {"--lan-port", std::to_string(creatorLanPort), "--lan-peer-port",
                                                   std::to_string(lanPort)});
        creatorArgs.insert(creatorArgs.end(), common.begin(), common.end());
        creator = std::make_unique<Peer>(creatorArgs);
        const std::string id = creator->waitForSession();
        ASSERT_EQ(6u, id.size());
        std::vector<std::string> victimArgs = {"--join", id, "--freq", "660", "--expect-freq", "440",
                                               "--lan-port", std::to_string(lanPort)};
        victimArgs.insert(victimArgs.end(), common.begin(), common.end());
        victim = std::make_unique<Peer>(victimArgs);
        ASSERT_EQ(id, victim->waitForSession());

        SessionSettings session;
        ASSERT_TRUE(RestClient().loginSession(id, session));
        attacker = std::make_unique<Attacker>(session, lanPort);

        sleepMs(1500);
        before = victim->report();
        ASSERT_GT(before.at("pulls"), 0) << "the victim plays the creator's stream";
    }

    RefService service;
    CurlGlobal curl;
    int lanPort = 0;
    std::unique_ptr<Peer> creator;
    std::unique_ptr<Peer> victim;
    std::unique_ptr<Attacker> attacker;
    Report before;
};

class HostileInput : public AttackedSession<Attack>
{
};

// Datagrams under the creator's audio stream id, each numbered this far past the stream's
// newest real one: a receiver that took one for the stream's latest would drop every real
// datagram numbered before it as late, and the stream would fall silent for seconds.
constexpr uint32_t ForgedLead = 4000;

struct Forgery
{
    const char* name;
    // A clear datagram to the victim's LAN socket; otherwise an encrypted one through the relay.
    bool lan;
};

void PrintTo(const Forgery& forgery, std::ostream* out)
{
    *out << forgery.name;
}

const Forgery forgeries[] = {
    {"MemberForgesAStreamThroughTheSession", false},
    {"LanHostForgesTheLanStream", true},
};

class ForgedStream : public AttackedSession<Forgery>
{
};

// The share of the pulls between two reports that found no audio of the stream.
double gapShare(const Report& from, const Report& to)
{
    return (to.at("gaps") - from.at("gaps")) / std::max(1.0, to.at("pulls") - from.at("pulls"));
}
}

TEST_P(HostileInput, VictimKeepsPlayingWithinItsBounds)
{
    start(false);
    if (HasFatalFailure())
        return;
    GetParam().run(*attacker);
    sleepMs(1000);
    const Report attacked = victim->report();
    sleepMs(3000);
    const Report after = victim->report();

    std::printf("gap share: during the attack %.4f, after it %.4f\n", gapShare(before, attacked),
                gapShare(attacked, after));
    const double pulls = after.at("pulls") - attacked.at("pulls");
    const double gaps = after.at("gaps") - attacked.at("gaps");
    EXPECT_GT(pulls, 100) << "the victim keeps pulling audio";
    if (RealTime)
    {
        // An attack that lasts must not starve the stream while it lasts either.
        EXPECT_LE(gapShare(before, attacked), AllowedGapShareUnderAttack)
            << "the real stream plays on through the attack";
        EXPECT_LE(gaps, pulls * AllowedGapShare) << "the real stream keeps playing";
        EXPECT_EQ(attacked.at("discontinuities"), after.at("discontinuities")) << "audio lost or altered";
        EXPECT_LE(after.at("rssKb") - before.at("rssKb"), MaxGrowthKb);
    }
    else
    {
        EXPECT_LT(gaps, pulls) << "the real stream still arrives";
    }
    EXPECT_LE(after.at("threads"), MaxThreads);
    EXPECT_EQ(0, victim->quit());
    EXPECT_EQ(0, creator->quit());
}

// Three forgeries 3 s apart; the stream must play on through them and after.
TEST_P(ForgedStream, RealStreamKeepsPlaying)
{
    const bool lan = GetParam().lan;
    start(lan);
    if (HasFatalFailure())
        return;
    const Report creatorBefore = creator->report();
    if (lan)
    {
        ASSERT_GT(creatorBefore.at("pulls"), 0) << "the creator plays the victim's LAN stream";
    }

    // Silent forged blocks: one that plays counts as a gap, never as the stream heard.
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            sleepMs(3000);
        DatagramHeader header;
        std::vector<uint8_t> payload;
        if (lan)
        {
            // A LAN host does not see the datagrams between two others; it counts them: the
            // creator's are numbered from 0, one per block.
            header.sequence = uint32_t(creator->report().at("blocks")) - 1;
            header.streamId = LanStream;
            header.setName("Intruder");
            header.typeCode = uint8_t(DatagramType::PcmAudio);
            payload.assign(Frames * 8, 0);
        }
        else
        {
            ASSERT_TRUE(attacker->newestRelayed(DatagramType::FlacAudio, header)) << "the creator's audio is relayed";
            header.moreFragments = 0;
            payload = flacFrame(0.0f);
        }
        header.sequence += ForgedLead;
        attacker->forge(lan, header, payload);
    }
    const Report forged = victim->report();
    const Report creatorForged = creator->report();
    sleepMs(3000);
    const Report after = victim->report();
    const Report creatorAfter = creator->report();

    std::printf("gap share: victim %.4f, creator %.4f\n", gapShare(before, after), gapShare(creatorBefore, creatorAfter));
    EXPECT_GT(after.at("pulls") - before.at("pulls"), 1000) << "the victim keeps pulling audio";
    if (RealTime)
    {
        EXPECT_LE(gapShare(before, after), AllowedGapShare) << "the forged stream keeps playing";
        if (lan)
        {
            EXPECT_LE(gapShare(creatorBefore, creatorAfter), AllowedGapShare)
                << "the victim's LAN audio still goes to its real peer";
        }
    }
    else
    {
        EXPECT_LT(gapShare(forged, after), 1.0) << "the forged stream is heard again after the forgeries";
        if (lan)
        {
            EXPECT_LT(gapShare(creatorForged, creatorAfter), 1.0)
                << "the victim's LAN audio reaches its real peer again";
        }
    }
    EXPECT_EQ(0, victim->quit());
    EXPECT_EQ(0, creator->quit());
}

namespace
{
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileInput, ::testing::ValuesIn(attacks), caseName<Attack>);
INSTANTIATE_TEST_SUITE_P(Forgeries, ForgedStream, ::testing::ValuesIn(forgeries), caseName<Forgery>);
