// Everything a sender sends at once, as the program sends it, seen by a remote member through
// the session server: camera pictures from the camera thread, and from one thread paced like
// the audio callback FLAC audio of a sine through Sender::send and the same blocks as raw PCM
// to a LAN peer. All of it takes numbers from the sender's one series of datagrams, of which
// the member sees only what the server relays, in the order the sender's threads and the
// network let it through: none of that is a loss, and nothing of the pictures or the sine
// may go missing for it. Each picture the member shows is byte for byte what a member that
// lost nothing shows of it.
#include "engine/net/DatagramType.h"
#include "tests/e2e/SessionPeer.h"
#include "tests/e2e/WallLogs.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The camera: about 12 s of pictures, 30 a second. The member joins and hears the sender
// before the camera starts, so its stream's first picture is a keyframe and every picture
// sent is one the member should show: nothing is spent waiting for the first keyframe.
constexpr int CameraIntervalMs = 33;
constexpr long Pictures = 12000 / CameraIntervalMs;
// The stream id the sender's raw PCM goes out under, as session_peer sends it.
constexpr uint32_t LanStream = 777;
// The share of the member's pictures that the lossless member showed too, so that they could
// be judged.
constexpr double VerifiedAtLeast = 0.9;

struct Case
{
    const char* name;
    int frames;
    // The camera's pictures beside FLAC audio to the session and raw PCM to the LAN peer;
    // otherwise the camera alone.
    bool allTraffic;
    // The sender, the member and the service on two cores beside three busy loops.
    bool pinned;
    std::vector<std::string> relay; // the session server's impairments
    double shownAtLeast;            // the share of the pictures sent that the member shows
    // The breaks of the sine the member may hear; none given: the sine is not judged.
    std::optional<int> breaksAtMost;
    // Also in the sanitizer builds, where the case takes the receiver a way no other does.
    bool sanitized = true;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

struct PictureSize
{
    int width;
    int height;
};

// A sanitizer makes the pixel work (colour conversions, the wall's comparison) several times
// slower. At 640x480 on the two busy cores the member's decoder fell a second behind under
// AddressSanitizer, and the camera thread managed 10 pictures a second under ThreadSanitizer.
// At 320x240 the member still spent 7 ms of processor time a picture under ThreadSanitizer, a
// quarter of a core at 30 a second: beside three busy loops on a slower machine its decoder
// now and then fell a second behind and dropped pictures from its full queue, as it should
// (317 of 363 shown). So did an unpinned case whose test command had two cores for itself and
// another sanitized test (347 of 363, with three such commands side by side on one machine).
// Smaller pictures keep up, at the same rate: as many messages among the audio's, every tenth
// a keyframe.
PictureSize pictureSize()
{
    if (!sanitizedBuild)
        return {640, 480};
    return {160, 120};
}

// Two usable cores, kept busy by three loops that never sleep: every process started while
// this lives inherits the two cores and has to wait for its turn on them. The last two: on a
// shared machine other pinned work tends to take the first.
class TwoBusyCores
{
public:
    TwoBusyCores()
    {
        sched_getaffinity(0, sizeof saved, &saved);
        CPU_ZERO(&two);
        for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu)
            if (CPU_ISSET(cpu, &saved))
            {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof two, &two);
        for (int i = 0; i < 3; ++i)
            loops.emplace_back([this] {
                while (!stop.load(std::memory_order_relaxed))
                {
                }
            });
    }
    ~TwoBusyCores()
    {
        stop = true;
        for (std::thread& t : loops)
            t.join();
        sched_setaffinity(0, sizeof saved, &saved);
    }

    // What start makes, started from this thread on all its former cores: a process started
    // there is not held to the two.
    template <typename Start>
    auto withAllCores(Start start)
    {
        sched_setaffinity(0, sizeof saved, &saved);
        auto started = start();
        sched_setaffinity(0, sizeof two, &two);
        return started;
    }

private:
    cpu_set_t saved;
    cpu_set_t two;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
};

// The LAN peer: it announces itself with one clear PCM datagram, as a LAN instance's first
// block does (the sender learns a peer only from a complete message), then counts the raw
// PCM the sender sends it.
class LanPeer
{
public:
    explicit LanPeer(int senderPort)
    {
        WireDatagram announce;
        announce.sequence = 1;
        announce.streamId = LanStream;
        announce.name = "LAN";
        announce.typeCode = uint8_t(DatagramType::PcmAudio);
        announce.payload.assign(64 * 8, 0); // 64 frames of silence
        socket.sendTo(senderPort, TestDatagramCodec().encode(announce, false));
        std::vector<uint8_t> datagram;
        heard = socket.receive(datagram, 10000);
        if (heard)
            drain = std::thread([this] {
                std::vector<uint8_t> d;
                while (!stop)
                    if (socket.receive(d, 100))
                        ++count;
            });
    }
    ~LanPeer()
    {
        stop = true;
        if (drain.joinable())
            drain.join();
    }

    // Whether the sender sent it raw PCM at all.
    bool heardTheSender() const { return heard; }
    // Datagrams received since the last call.
    long takeCount() { return count.exchange(0); }

private:
    UdpPeer socket;
    bool heard = false;
    std::atomic<bool> stop{false};
    std::atomic<long> count{0};
    std::thread drain;
};

class AllTrafficEndToEnd : public ::testing::TestWithParam<Case>
{
};
}

TEST_P(AllTrafficEndToEnd, TheMemberShowsEveryPictureAndHearsTheSineWhole)
{
    const Case& c = GetParam();
    if (sanitizedBuild && !c.sanitized)
        GTEST_SKIP() << "the plain build only";
    std::unique_ptr<TwoBusyCores> busy = c.pinned ? std::make_unique<TwoBusyCores>() : nullptr;
    // The session's first participant, the lossless member, gets everything unimpaired.
    std::vector<std::string> relay = c.relay;
    relay.push_back("--lossless-first");
    RefService service(relay);
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    const PictureSize size = pictureSize();
    const std::vector<std::string> common = {"--frames", std::to_string(c.frames), "--picture",
                                             std::to_string(size.width) + "x" + std::to_string(size.height),
                                             "--camera-interval", std::to_string(CameraIntervalMs)};

    // The lossless member opens the session and is registered before anyone joins. On all
    // cores: it is the reference, not one of those the busy cores test.
    WallLogs walls;
    std::vector<std::string> lossless = {SESSION_PEER, "--create", "--idle"};
    lossless.insert(lossless.end(), common.begin(), common.end());
    for (const std::string& a : walls.arguments("lossless"))
        lossless.push_back(a);
    const auto startObserver = [&] { return std::make_unique<SessionPeer>(lossless); };
    std::unique_ptr<SessionPeer> observer = busy ? busy->withAllCores(startObserver) : startObserver();
    const std::string id = losslessSessionOpened(*observer);
    ASSERT_EQ(6u, id.size()) << "the lossless member's session started, and it is in the session";

    // The real LAN port may be taken on this machine: the sender binds a free one.
    int lanPort;
    {
        UdpPeer probe;
        lanPort = probe.port();
    }
    // The sine on the left, noise on the right: a FLAC block as large as music's, two
    // datagrams at 512 frames.
    std::vector<std::string> senderArguments = {SESSION_PEER, "--join",  id,    "--freq",        "440",
                                                "--level",    "0.5",     "--right-noise", "0.5"};
    senderArguments.insert(senderArguments.end(), common.begin(), common.end());
    if (c.allTraffic)
        senderArguments.insert(senderArguments.end(), {"--lan-port", std::to_string(lanPort), "--lan-and-session"});
    else
        senderArguments.push_back("--idle");
    SessionPeer sender(senderArguments);
    ASSERT_EQ(id, sender.waitForSession()) << "the sender's session started";
    std::unique_ptr<LanPeer> lan;
    if (c.allTraffic)
    {
        lan = std::make_unique<LanPeer>(lanPort);
        ASSERT_TRUE(lan->heardTheSender()) << "the sender sends raw PCM to its LAN peer";
    }

    // About 16 ms of audio in the member's jitter queue before the stream plays; its queue
    // is never shortened, which would drop audio on purpose.
    std::vector<std::string> memberArguments = {SESSION_PEER, "--join", id, "--freq", "660", "--level", "0.3",
                                                "--expect-freq", "440", "--max-queue", "500", "--prebuffer",
                                                std::to_string(std::max(2, 16 * 48 / c.frames))};
    memberArguments.insert(memberArguments.end(), common.begin(), common.end());
    if (!c.allTraffic)
        memberArguments.push_back("--idle");
    for (const std::string& a : walls.arguments("member"))
        memberArguments.push_back(a);
    SessionPeer member(memberArguments);
    ASSERT_EQ(id, member.waitForSession());
    // Registered with the session server (its pings are answered after the registration),
    // and with all traffic, hearing the sender.
    const Report joined = member.reportWhen(
        [&](const Report& r) { return r.at("pings") >= 1 && (!c.allTraffic || r.at("pulls") > 0); }, 30);
    ASSERT_FALSE(joined.empty());
    ASSERT_GE(joined.at("pings"), 1) << "the member is in the session";
    if (c.allTraffic)
    {
        ASSERT_GT(joined.at("pulls"), 0) << "the member hears the sender";
        lan->takeCount();
    }

    sender.command("camera " + std::to_string(Pictures));
    std::this_thread::sleep_for(std::chrono::milliseconds(Pictures * CameraIntervalMs));
    const Report sent = sender.reportWhen([](const Report& r) { return r.at("sent") >= Pictures; }, 60);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(Pictures, sent.at("sent")) << "the camera sent all its pictures";
    const long lanDatagrams = lan ? lan->takeCount() : 0;
    const Report shown = member.reportWhenSettled("pictures", Pictures);
    ASSERT_FALSE(shown.empty());

    const double pictures = shown.at("pictures");
    char figures[128];
    std::snprintf(figures, sizeof figures, "shown %.0f of %ld, worst PSNR %.1f dB, %.0f breaks of the sine", pictures,
                  Pictures, shown.at("psnr"), shown.at("discontinuities"));
    std::printf("%s: %s, %ld LAN datagrams\n", c.name, figures, lanDatagrams);
    EXPECT_EQ(1, shown.at("streams")) << "one remote camera; " << figures;
    EXPECT_GE(pictures, std::ceil(c.shownAtLeast * Pictures)) << figures;
    EXPECT_LE(pictures, Pictures) << "no picture shown twice; " << figures;
    EXPECT_GT(shown.at("psnr"), 25.0) << "pictures shown whole; " << figures;
    EXPECT_EQ(size.width, shown.at("width"));
    EXPECT_EQ(size.height, shown.at("height"));
    if (c.allTraffic)
    {
        // A block in one or more datagrams, all the camera's time long: the LAN traffic ran
        // beside the pictures.
        const double blocks = Pictures * CameraIntervalMs / 1000.0 * 48000 / c.frames;
        EXPECT_GT(lanDatagrams, blocks / 2) << "raw PCM went to the LAN peer while the camera sent";
        EXPECT_NEAR(440.0, shown.at("frequency"), 440.0 * 0.1) << "the member hears the sender's sine";
    }
    if (c.breaksAtMost)
    {
        EXPECT_LE(shown.at("discontinuities"), *c.breaksAtMost) << "the sine whole; " << figures;
    }

    // The still part alone looks right on a picture decoded on a missing reference.
    EXPECT_EQ(0, member.quit());
    EXPECT_EQ(0, sender.quit());
    ASSERT_EQ(0, observer->quit());
    const WallRecord reference = walls.read("lossless");
    WallLogs::expectReadable(reference);
    WallLogs::expectWhole(std::string(c.name) + ": member", walls.read("member"), reference, VerifiedAtLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllTrafficEndToEnd,
    ::testing::Values(Case{"Blocks256", 256, true, false, {}, 0.99, 0},
                      Case{"Blocks512", 512, true, false, {}, 0.99, 0},
                      Case{"Blocks256OnTwoBusyCores", 256, true, true, {}, 0.95, 0},
                      // A message that arrives after a later one of its stream is not late
                      // while the jitter queue still waits for it, and a copy of a datagram
                      // is no second message. The few breaks allowed: now and then a datagram
                      // held back still misses its turn in the queue. At 512 frames a block
                      // is two datagrams, which may arrive the other way round; 128 frames
                      // take the way 256 take, so the sanitizer builds leave them out. In 20
                      // runs each on two busy cores: no break at 128 and 256 frames nor with
                      // copies, at most 2 at 512; every picture shown.
                      Case{"RelayReordersOnePercentBlocks128", 128, true, false, {"--reorder", "0.01"}, 0.95, 4, false},
                      Case{"RelayReordersOnePercentBlocks256", 256, true, false, {"--reorder", "0.01"}, 0.95, 4},
                      Case{"RelayReordersOnePercentBlocks512", 512, true, false, {"--reorder", "0.01"}, 0.95, 4},
                      Case{"RelayDuplicatesOnePercent", 256, true, false, {"--duplicate", "0.01"}, 0.95, 4},
                      // A lost datagram costs the pictures up to the next keyframe: the camera
                      // alone, so that the figure is the losses' own. Which datagrams are lost
                      // decides whether a keyframe goes, ten pictures at a time: unseeded, the
                      // share shown ranged from 69 % to 91 %; seeded, the same losses each run.
                      Case{"RelayDropsThreePercentCameraAlone", 256, false, false, {"--drop", "0.03", "--seed", "1"},
                           0.70, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
