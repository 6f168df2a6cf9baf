// Punctuality of the audio path: the share of the receiver's pulls that found its jitter queue
// empty after the prebuffer ("gaps"), with two clients in session_peer processes exchanging
// sines through the reference service and session server, at 128 frames and synchronously at 64.
// A shared machine's scheduler causes gaps without losing audio, so this is a figure, not a test.
#include "bench/ReferenceService.h"
#include "tests/support/PeerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int Runs = 3;
constexpr int Seconds = 4;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double field(const std::string& report, const std::string& key)
{
    std::istringstream in(report);
    std::string item;
    while (in >> item)
        if (item.compare(0, key.size() + 1, key + "=") == 0)
            return std::stod(item.substr(key.size() + 1));
    return -1;
}

std::vector<std::string> peerArguments(std::vector<std::string> role, int frames, double freq, double otherFreq)
{
    std::vector<std::string> a = {PELLIMORE_BINARY_DIR "/tests/session_peer"};
    a.insert(a.end(), role.begin(), role.end());
    // About 16 ms of audio in the jitter queue before a stream plays, as the end-to-end test does.
    const int prebuffer = std::max(2, 16 * 48 / frames);
    a.insert(a.end(), {"--frames", std::to_string(frames), "--freq", std::to_string(freq), "--level", "0.4",
                       "--prebuffer", std::to_string(prebuffer), "--expect-freq", std::to_string(otherFreq),
                       "--max-queue", "500"});
    return a;
}

// One session; the share of gaps in per cent over both directions, or -1 when it failed.
double gapShare(int frames)
{
    PeerProcess creator(peerArguments({"--create"}, frames, 440, 660));
    std::string line;
    if (!creator.readLine("SESSION ", line, 30000))
        return -1;
    PeerProcess joiner(peerArguments({"--join", line.substr(8)}, frames, 660, 440));
    if (!joiner.readLine("SESSION ", line, 30000))
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    double pulls = 0, gaps = 0;
    for (PeerProcess* p : {&creator, &joiner})
    {
        p->writeLine("report");
        if (!p->readLine("REPORT ", line, 10000))
            return -1;
        pulls += field(line, "pulls");
        gaps += field(line, "gaps");
        p->writeLine("quit");
    }
    creator.wait(20000);
    joiner.wait(20000);
    return pulls > 0 ? 100.0 * gaps / pulls : -1;
}
}

int main()
{
    const ReferenceService service;
    if (!service.started)
        return 1;

    for (int frames : {128, 64})
    {
        std::vector<double> shares;
        for (int run = 0; run < Runs; ++run)
        {
            const double share = gapShare(frames);
            if (share >= 0)
                shares.push_back(share);
        }
        if (shares.empty())
        {
            std::fprintf(stderr, "no session ran at %d frames\n", frames);
            return 1;
        }
        std::printf("session_gaps_%d_frames %.2f %% of pulls\n", frames, median(shares));
    }
    return 0;
}
