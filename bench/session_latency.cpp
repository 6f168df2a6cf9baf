// Loopback latency of a marked block: from Sender::send at one client to its first
// appearance in Receiver::pullAudio at the other, through the reference service and
// session server. Each client runs in its own session_peer process.
#include "bench/ReferenceService.h"
#include "tests/support/PeerProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int Runs = 3;
constexpr int Prebuffer = 4;
constexpr double Seconds = 6;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads MARK_<kind> lines of a peer until it ends: marker index -> time in ns.
void collect(PeerProcess& peer, const std::string& kind, std::map<int, unsigned long long>& marks)
{
    std::string line;
    while (peer.readLine("MARK_", line, 30000))
    {
        std::istringstream in(line);
        std::string tag;
        int k;
        unsigned long long ns;
        if (in >> tag >> k >> ns && tag == "MARK_" + kind && marks.count(k) == 0)
            marks[k] = ns;
    }
}

// One session: latencies in ms of the markers the creator sent and the joiner received.
std::vector<double> measure(int frames)
{
    const std::string peer = PELLIMORE_BINARY_DIR "/tests/session_peer";
    const std::vector<std::string> common = {"--frames", std::to_string(frames), "--prebuffer",
                                             std::to_string(Prebuffer), "--marker", "--seconds"};
    std::vector<std::string> a = {peer, "--create"};
    a.insert(a.end(), common.begin(), common.end());
    a.push_back(std::to_string(Seconds + 2));
    PeerProcess creator(a);
    std::string line;
    if (!creator.readLine("SESSION ", line, 30000))
        return {};
    std::vector<std::string> b = {peer, "--join", line.substr(8)};
    b.insert(b.end(), common.begin(), common.end());
    b.push_back(std::to_string(Seconds));
    PeerProcess joiner(b);

    std::map<int, unsigned long long> sent, received;
    std::thread readSent([&] { collect(creator, "SENT", sent); });
    collect(joiner, "RECV", received);
    readSent.join();
    creator.wait(20000);
    joiner.wait(20000);

    // In the order the markers arrived.
    std::vector<std::pair<unsigned long long, double>> arrivals;
    for (const auto& r : received)
    {
        auto s = sent.find(r.first);
        if (s != sent.end() && r.second > s->second)
            arrivals.emplace_back(r.second, double(r.second - s->second) / 1e6);
    }
    std::sort(arrivals.begin(), arrivals.end());
    std::vector<double> ms;
    for (const auto& a : arrivals)
        ms.push_back(a.second);
    return ms;
}
}

int main()
{
    const ReferenceService service;
    if (!service.started)
        return 1;

    for (int frames : {128, 64})
    {
        std::vector<double> runs, firsts;
        for (int run = 0; run < Runs; ++run)
        {
            const std::vector<double> ms = measure(frames);
            if (!ms.empty())
            {
                runs.push_back(median(ms));
                firsts.push_back(ms.front());
            }
        }
        if (runs.empty())
        {
            std::fprintf(stderr, "no marker arrived at %d frames\n", frames);
            return 1;
        }
        const double blockMs = 1000.0 * frames / 48000;
        const double ms = median(runs);
        std::printf("loopback_latency_%d_frames %.2f ms\n", frames, ms);
        std::printf("loopback_latency_%d_frames_blocks %.2f blocks\n", frames, ms / blockMs);
        std::printf("loopback_latency_%d_frames_prebuffer_target %d blocks\n", frames, Prebuffer);
        std::printf("loopback_latency_%d_frames_over_target %.2f ms\n", frames, ms - Prebuffer * blockMs);
        // The first marker of a session, before a scheduling hiccup has left extra blocks in
        // the jitter queue (it only shrinks again past its maximum length).
        const double first = median(firsts);
        std::printf("loopback_latency_%d_frames_first_marker %.2f ms\n", frames, first);
        std::printf("loopback_latency_%d_frames_first_marker_over_target %.2f ms\n", frames,
                    first - Prebuffer * blockMs);
    }
    return 0;
}
