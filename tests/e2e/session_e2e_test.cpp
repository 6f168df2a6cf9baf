#include "tests/e2e/SessionPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <map>
#include <thread>

namespace
{
// The peers are paced by the scheduler of a shared machine: a peer kept waiting longer
// than the prebuffer lets the other side run dry for a moment, though nothing is lost. Lost
// or altered audio is caught by the continuity of the sine, which such waits do not break;
// how often the queue runs dry is a figure of bench_session_punctuality.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer slows every thread many times over: real time is not kept, so these builds
// check that the audio arrives and nothing breaks, not how punctually.
constexpr bool RealTime = false;
#else
constexpr bool RealTime = true;
#endif
// About 16 ms of audio in the jitter queue before a stream plays.
int prebufferBlocks(int frames)
{
    return std::max(2, 16 * 48 / frames);
}

struct PeerSpec
{
    double frequency;
    double level;
    double otherFrequency;
    std::vector<std::string> extra;
};

class Peer : public SessionPeer
{
public:
    Peer(const std::vector<std::string>& role, int frames, const PeerSpec& spec)
        : SessionPeer(arguments(role, frames, spec))
    {
    }

    static std::vector<std::string> arguments(const std::vector<std::string>& role, int frames, const PeerSpec& spec)
    {
        std::vector<std::string> a = {SESSION_PEER};
        a.insert(a.end(), role.begin(), role.end());
        a.insert(a.end(), {"--frames", std::to_string(frames), "--freq", std::to_string(spec.frequency), "--level",
                           std::to_string(spec.level), "--prebuffer", std::to_string(prebufferBlocks(frames)),
                           "--expect-freq", std::to_string(spec.otherFrequency),
                           // A peer kept waiting gets a burst of blocks afterwards: its queue
                           // must not be shortened, which drops audio on purpose.
                           "--max-queue", "500"});
        a.insert(a.end(), spec.extra.begin(), spec.extra.end());
        return a;
    }
};

enum class Path
{
    Clean,    // nothing may be lost
    Lan,      // nothing may be lost
    Impaired, // the relay drops and reorders: the signal must still be recognisable
};

// What one side measured of the other side's sine.
void expectHeard(const Report& r, const PeerSpec& other, Path path)
{
    const bool strict = RealTime && path != Path::Impaired;
    ASSERT_FALSE(r.empty());
    EXPECT_GE(r.at("pings"), 2) << "the ping round trip is measured";
    EXPECT_GT(r.at("pulls"), 300) << "audio arrived for long enough";
    EXPECT_NEAR(other.frequency, r.at("frequency"), other.frequency * (strict ? 0.02 : 0.1));
    const double rms = other.level / std::sqrt(2.0);
    EXPECT_NEAR(rms, r.at("rms"), rms * (strict ? 0.05 : 0.3));
    if (strict)
    {
        EXPECT_EQ(0, r.at("discontinuities")) << "audio lost or altered";
    }
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000)));
}

class SessionEndToEnd : public ::testing::Test
{
protected:
    void run(RefService& service, int frames, double seconds, Path path,
             const std::vector<std::string>& creatorExtra = {}, const std::vector<std::string>& joinerExtra = {})
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
        const PeerSpec a{440.0, 0.5, 660.0, creatorExtra};
        const PeerSpec b{660.0, 0.3, 440.0, joinerExtra};
        Peer creator({"--create"}, frames, a);
        const std::string id = creator.waitForSession();
        ASSERT_EQ(6u, id.size()) << "the creator's session started";
        Peer joiner({"--join", id}, frames, b);
        ASSERT_EQ(id, joiner.waitForSession());

        sleepSeconds(seconds);
        Report first[2] = {creator.report(), joiner.report()};
        expectHeard(first[0], b, path);
        expectHeard(first[1], a, path);
        if (path == Path::Impaired)
        {
            sleepSeconds(seconds);
            Report second[2] = {creator.report(), joiner.report()};
            for (int i = 0; i < 2; ++i)
            {
                SCOPED_TRACE(i == 0 ? "creator" : "joiner");
                EXPECT_GT(second[i].at("pulls"), first[i].at("pulls") + 300) << "audio keeps flowing";
                // Memory settles once the streams are set up; it does not grow with time. Under
                // AddressSanitizer freed memory is held in its quarantine, so resident size says
                // nothing there; its leak check covers that build.
                if (!addressSanitized)
                {
                    EXPECT_LT(second[i].at("rssKb") - first[i].at("rssKb"), 8 * 1024);
                }
            }
        }
        EXPECT_EQ(0, creator.quit());
        EXPECT_EQ(0, joiner.quit());
    }
};
}

TEST_F(SessionEndToEnd, TwoClientsExchangeAudioAt128Frames)
{
    RefService service;
    run(service, 128, 4.0, Path::Clean);
}

TEST_F(SessionEndToEnd, TwoClientsExchangeAudioSynchronouslyAt64Frames)
{
    RefService service;
    run(service, 64, 4.0, Path::Clean);
}

TEST_F(SessionEndToEnd, AudioKeepsFlowingThroughDropsAndReordering)
{
    RefService service({"--drop", "0.05", "--reorder", "0.05", "--duplicate", "0.01"});
    run(service, 128, 3.0, Path::Impaired);
}

TEST_F(SessionEndToEnd, TwoClientsExchangeRawPcmOverTheLanSocket)
{
    RefService service;
    // Two instances on one machine cannot both bind the real LAN port: each gets a free one.
    int portA, portB;
    {
        UdpPeer a, b;
        portA = a.port();
        portB = b.port();
    }
    run(service, 128, 4.0, Path::Lan, {"--lan-port", std::to_string(portA), "--lan-peer-port", std::to_string(portB)},
        {"--lan-port", std::to_string(portB)});
}
