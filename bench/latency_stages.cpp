// Loopback latency of the session's audio split by stage, per block: send -> packet
// encoded -> on the wire -> received -> decoded -> pulled. The creator sends, the joiner
// receives; both are session_peer processes with the engine's LatencyProbe recording
// (monotonic clock, shared by both processes). "On the wire -> received" is the reference
// relay's share (with the loopback hop), printed apart from the clients' own stages.
#include "bench/ReferenceService.h"
#include "tests/support/PeerProcess.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int Prebuffer = 4;
constexpr double Seconds = 8;
constexpr int Stages = 6;
// The index is the stage number in a peer's STAGE lines. Order matters: each reported step is the
// difference between neighbouring stages, 0 to 2 are taken from the creator's marks and 3 to 5
// from the joiner's.
const char* const StageNames[Stages] = {"sent", "encoded", "on_wire", "received", "decoded", "pulled"};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: index 2 of four.
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // 250 values at p = 0.99 give 247.5, cut to index 247. The min keeps p = 1 from indexing past
    // the end.
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// stage -> marks in order of arrival: (key, ns).
using Marks = std::vector<std::vector<std::pair<uint32_t, unsigned long long>>>;

void collect(PeerProcess& peer, Marks& marks)
{
    marks.assign(Stages, {});
    std::string line;
    while (peer.readLine("STAGE ", line, 30000))
    {
        std::istringstream in(line.substr(6));
        int stage;
        uint32_t key;
        unsigned long long ns;
        // Lines that do not parse, or whose stage is outside the table, are dropped, so the index
        // below is always valid.
        if (in >> stage >> key >> ns && stage >= 0 && stage < Stages)
            marks[size_t(stage)].emplace_back(key, ns);
    }
}

// The first mark of each key.
std::map<uint32_t, unsigned long long> firstByKey(const std::vector<std::pair<uint32_t, unsigned long long>>& marks)
{
    // emplace leaves an existing key alone, so a later mark with the same key changes nothing.
    std::map<uint32_t, unsigned long long> first;
    for (const auto& m : marks)
        first.emplace(m.first, m.second);
    return first;
}

bool measure(int frames)
{
    const std::string peer = PELLIMORE_BINARY_DIR "/tests/session_peer";
    const std::vector<std::string> common = {"--frames", std::to_string(frames), "--prebuffer",
                                             std::to_string(Prebuffer), "--marker", "--stages", "--seconds"};
    std::vector<std::string> a = {peer, "--create"};
    a.insert(a.end(), common.begin(), common.end());
    // common ends with "--seconds", so the value must be appended straight after it. The creator
    // gets two seconds more than the joiner, which starts later.
    a.push_back(std::to_string(Seconds + 2));
    PeerProcess creator(a);
    std::string line;
    if (!creator.readLine("SESSION ", line, 30000))
        return false;
    std::vector<std::string> b = {peer, "--join", line.substr(8)};
    b.insert(b.end(), common.begin(), common.end());
    b.push_back(std::to_string(Seconds));
    PeerProcess joiner(b);

    Marks sender, receiver;
    // Both peers are read at once, each into its own Marks, so no lock is needed; sender may be
    // used only after the join.
    std::thread readSender([&] { collect(creator, sender); });
    collect(joiner, receiver);
    readSender.join();
    creator.wait(20000);
    joiner.wait(20000);

    // The n-th packet encoded stands for the n-th block sent; the sequence links the rest.
    const auto& sentMarks = sender[0];
    const auto& encodedMarks = sender[1];
    std::map<uint32_t, unsigned long long> at[Stages];
    // Stage 0 is filed under the key of the packet with the same index, as its own keys are not
    // used; surplus marks of the longer list are left out.
    for (size_t i = 0; i < std::min(sentMarks.size(), encodedMarks.size()); ++i)
        at[0].emplace(encodedMarks[i].first, sentMarks[i].second);
    at[1] = firstByKey(encodedMarks);
    at[2] = firstByKey(sender[2]);
    for (int s = 3; s < Stages; ++s)
        at[s] = firstByKey(receiver[size_t(s)]);

    std::vector<double> step[Stages], total, client;
    double firstTotal = -1;
    unsigned long long firstPulled = ~0ull;
    // Only blocks with a mark at all six stages count, so every step and the total are taken over
    // the same blocks.
    for (const auto& pulled : at[Stages - 1])
    {
        unsigned long long t[Stages];
        bool complete = true;
        for (int s = 0; s < Stages && complete; ++s)
        {
            auto found = at[s].find(pulled.first);
            complete = found != at[s].end();
            if (complete)
                t[s] = found->second;
        }
        if (!complete)
            continue;
        // The signed cast keeps a step negative if its marks are out of order. step[0] stays
        // empty.
        for (int s = 1; s < Stages; ++s)
            step[s].push_back(double(int64_t(t[s] - t[s - 1])) / 1e6);
        const double ms = double(t[Stages - 1] - t[0]) / 1e6;
        total.push_back(ms);
        client.push_back(ms - double(int64_t(t[3] - t[2])) / 1e6);
        // The first block is the one pulled earliest, not the one with the lowest key.
        if (t[Stages - 1] < firstPulled)
        {
            firstPulled = t[Stages - 1];
            firstTotal = ms;
        }
    }
    // Past this point steps 1 to 5 hold as many values as total, so no median below falls back to
    // -1.
    if (total.empty())
        return false;
    // 128 frames last 2.667 ms, so the budget printed below is 4 * 2.667 + 0.5 = 11.167 ms; for 64
    // frames it is 5.833 ms.
    const double blockMs = 1000.0 * frames / 48000;
    std::printf("latency_%df_blocks_measured %zu blocks\n", frames, total.size());
    for (int s = 1; s < Stages; ++s)
        std::printf("latency_%df_%s_to_%s%s %.3f ms median %.3f ms p99\n", frames, StageNames[s - 1], StageNames[s],
                    s == 3 ? "_relay_share" : "", median(step[s]), percentile(step[s], 0.99));
    std::printf("latency_%df_total %.3f ms median %.3f ms p99\n", frames, median(total), percentile(total, 0.99));
    std::printf("latency_%df_total_without_relay %.3f ms median\n", frames, median(client));
    std::printf("latency_%df_first_block_total %.3f ms\n", frames, firstTotal);
    std::printf("latency_%df_budget %.3f ms (prebuffer %d + 0.5 ms)\n", frames, Prebuffer * blockMs + 0.5,
                Prebuffer);
    std::fflush(stdout);
    return true;
}
}

int main()
{
    // Lives until main returns, so one service carries the sessions of both block sizes.
    const ReferenceService service;
    if (!service.started)
        return 1;
    for (int frames : {128, 64})
    {
        // A failure at 128 frames ends the program before 64 is tried.
        if (!measure(frames))
        {
            std::fprintf(stderr, "no block arrived at %d frames\n", frames);
            return 1;
        }
    }
    return 0;
}
