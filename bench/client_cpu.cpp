// CPU time per client (user + system) in a two-client loopback session, at 64 frames
// (synchronous), at 128 frames, and in an idle session where nobody plays. Each client runs
// in its own session_peer process, whose main thread plays the audio callback's part in
// real time. Printed for the whole process and per thread: the audio thread, the network
// thread and the other threads (encoders, decoders, video), the busiest of those apart;
// with each, its wake-ups (context switches) per second. Measured over 10 s after the
// session has settled; every figure is the mean of the two clients.
#include "bench/ReferenceService.h"
#include "bench/ThreadCpu.h"
#include "tests/support/PeerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double MeasureSeconds = 10;

// CPU seconds and context switches of one thread, from /proc.
struct ThreadSample
{
    double cpu = 0;
    double switches = 0;
};

// Every thread of the process by kernel id.
std::map<long, ThreadSample> sampleThreads(pid_t pid)
{
    std::map<long, ThreadSample> threads;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(task.c_str());
    if (dir == nullptr)
        return threads;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = task + "/" + entry->d_name;
        ThreadSample sample;
        sample.cpu = cpuSeconds(base + "/stat");
        if (sample.cpu < 0)
            continue;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                sample.switches += std::stod(line.substr(line.find(':') + 1));
        threads[std::stol(entry->d_name)] = sample;
    }
    closedir(dir);
    return threads;
}

struct Client
{
    PeerProcess* process;
    long netThread;
    std::map<long, ThreadSample> before;
    std::string processStat() const { return "/proc/" + std::to_string(process->processId()) + "/stat"; }
};

// Shares of a core (and wake-ups per second) by kind of thread, summed over a client's threads.
struct Shares
{
    double process = 0;
    ThreadSample audio, network, others, busiestOther;
};

Shares sharesOf(const Client& c, double processCpu, double wall)
{
    Shares s;
    s.process = processCpu / wall;
    const long pid = c.process->processId();
    for (const auto& [tid, now] : sampleThreads(pid_t(pid)))
    {
        ThreadSample start;
        auto found = c.before.find(tid);
        if (found != c.before.end())
            start = found->second;
        const ThreadSample d{(now.cpu - start.cpu) / wall, (now.switches - start.switches) / wall};
        ThreadSample& into = tid == pid ? s.audio : tid == c.netThread ? s.network : s.others;
        into.cpu += d.cpu;
        into.switches += d.switches;
        if (tid != pid && tid != c.netThread && d.cpu > s.busiestOther.cpu)
            s.busiestOther = d;
    }
    return s;
}

void print(const std::string& what, const std::string& label, const ThreadSample& a, const ThreadSample& b)
{
    std::printf("cpu_%s_%s %.1f %%core\n", what.c_str(), label.c_str(), 100 * (a.cpu + b.cpu) / 2);
    std::printf("wakeups_%s_%s %.0f per_s\n", what.c_str(), label.c_str(), (a.switches + b.switches) / 2);
}

bool measure(const std::string& label, int frames, bool idle)
{
    const std::string peer = PELLIMORE_BINARY_DIR "/tests/session_peer";
    const std::string seconds = std::to_string(MeasureSeconds + 6);
    std::vector<std::string> a = {peer, "--create", "--frames", std::to_string(frames), "--seconds", seconds};
    if (idle)
        a.push_back("--idle");
    PeerProcess creator(a);
    std::string line;
    if (!creator.readLine("SESSION ", line, 30000))
        return false;
    std::vector<std::string> b = {peer, "--join", line.substr(8), "--frames", std::to_string(frames), "--seconds",
                                  seconds};
    if (idle)
        b.push_back("--idle");
    PeerProcess joiner(b);
    Client clients[2] = {{&creator, 0, {}}, {&joiner, 0, {}}};
    for (Client& c : clients)
    {
        if (!c.process->readLine("NETTHREAD ", line, 30000))
            return false;
        c.netThread = std::stol(line.substr(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double process0[2];
    for (int i = 0; i < 2; ++i)
    {
        process0[i] = cpuSeconds(clients[i].processStat());
        clients[i].before = sampleThreads(clients[i].process->processId());
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Shares s[2];
    for (int i = 0; i < 2; ++i)
        s[i] = sharesOf(clients[i], cpuSeconds(clients[i].processStat()) - process0[i], wall);
    std::printf("cpu_per_client_%s %.1f %%core\n", label.c_str(), 100 * (s[0].process + s[1].process) / 2);
    print("audio_thread", label, s[0].audio, s[1].audio);
    print("network_thread", label, s[0].network, s[1].network);
    print("other_threads", label, s[0].others, s[1].others);
    print("busiest_other_thread", label, s[0].busiestOther, s[1].busiestOther);
    std::fflush(stdout);
    creator.wait(20000);
    joiner.wait(20000);
    return true;
}
}

int main()
{
    const ReferenceService service;
    if (!service.started)
        return 1;
    std::printf("cpu_measure_seconds %.0f s\n", MeasureSeconds);
    const bool ok = measure("64_frames", 64, false) && measure("128_frames", 128, false)
        && measure("idle_64_frames", 64, true) && measure("idle_128_frames", 128, true);
    if (!ok)
    {
        std::fprintf(stderr, "a session did not start\n");
        return 1;
    }
    return 0;
}
