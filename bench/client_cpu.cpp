// CPU time per client (user + system) in a two-client loopback session: the whole process
// and its network thread, at 64 frames (synchronous), at 128 frames, and in an idle
// session where nobody plays. Each client runs in its own session_peer process, which
// also plays the audio callback's part in real time (its own thread, counted in the
// process figure only). Measured over 10 s after the session has settled.
#include "bench/ReferenceService.h"
#include "tests/support/PeerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double MeasureSeconds = 10;

// utime + stime in seconds of a /proc stat file; -1 when it cannot be read.
double cpuSeconds(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Client
{
    PeerProcess* process;
    long netThread;
    std::string processStat() const { return "/proc/" + std::to_string(process->processId()) + "/stat"; }
    std::string threadStat() const
    {
        return "/proc/" + std::to_string(process->processId()) + "/task/" + std::to_string(netThread) + "/stat";
    }
};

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
    Client clients[2] = {{&creator, 0}, {&joiner, 0}};
    for (Client& c : clients)
    {
        if (!c.process->readLine("NETTHREAD ", line, 30000))
            return false;
        c.netThread = std::stol(line.substr(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double process0[2], thread0[2];
    for (int i = 0; i < 2; ++i)
    {
        process0[i] = cpuSeconds(clients[i].processStat());
        thread0[i] = cpuSeconds(clients[i].threadStat());
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double processShare = 0, threadShare = 0;
    for (int i = 0; i < 2; ++i)
    {
        processShare += (cpuSeconds(clients[i].processStat()) - process0[i]) / wall / 2;
        threadShare += (cpuSeconds(clients[i].threadStat()) - thread0[i]) / wall / 2;
    }
    std::printf("cpu_per_client_%s %.1f %%core\n", label.c_str(), 100 * processShare);
    std::printf("cpu_network_thread_%s %.1f %%core\n", label.c_str(), 100 * threadShare);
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
