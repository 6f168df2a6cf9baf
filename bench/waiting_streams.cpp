// The victim's network thread under a session member who keeps 64 video streams waiting
// for a missing number (Attacker::keepVideoWaiting) at about 12000 datagrams a second: its
// share of a core, and the share of the victim's audio pulls that found no block of the
// real stream, over the attack. The creator plays a sine to the victim, each a session_peer
// process; the victim sends its own audio to a LAN port only, so the session carries the
// creator's stream and the attack.
#include "bench/ReferenceService.h"
#include "bench/ThreadCpu.h"
#include "engine/service/CurlGlobal.h"
#include "engine/service/RestClient.h"
#include "tests/e2e/PeerReport.h"
#include "tests/support/Attacker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/UdpPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double AttackSeconds = 3;
constexpr int DatagramsPerSecond = 12000;

Report report(PeerProcess& peer)
{
    peer.writeLine("report");
    std::string line;
    return peer.readLine("REPORT ", line, 10000) ? parseReport(line) : Report();
}
}

int main()
{
    const ReferenceService service;
    const CurlGlobal curl;
    if (!service.started)
        return 1;
    const std::string peer = PELLIMORE_BINARY_DIR "/tests/session_peer";
    const std::vector<std::string> common = {"--frames", "128", "--prebuffer", "4", "--max-queue", "500"};
    std::vector<std::string> creatorArgs = {peer, "--create", "--freq", "440", "--level", "0.5"};
    creatorArgs.insert(creatorArgs.end(), common.begin(), common.end());
    PeerProcess creator(creatorArgs);
    std::string line;
    if (!creator.readLine("SESSION ", line, 30000))
        return 1;
    const std::string id = line.substr(8);
    int lanPort;
    {
        UdpPeer probe;
        lanPort = probe.port();
    }
    std::vector<std::string> victimArgs = {peer, "--join", id, "--freq", "660", "--expect-freq", "440",
                                           "--lan-port", std::to_string(lanPort)};
    victimArgs.insert(victimArgs.end(), common.begin(), common.end());
    PeerProcess victim(victimArgs);
    SessionSettings session;
    if (!victim.readLine("SESSION ", line, 30000) || !victim.readLine("NETTHREAD ", line, 30000)
        || !RestClient().loginSession(id, session))
    {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }
    const std::string netStat =
        "/proc/" + std::to_string(victim.processId()) + "/task/" + line.substr(10) + "/stat";
    Attacker attacker(session, lanPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const Report before = report(victim);
    const double cpuBefore = cpuSeconds(netStat);
    const auto start = std::chrono::steady_clock::now();
    if (!attacker.keepVideoWaiting(AttackSeconds, DatagramsPerSecond))
    {
        std::fprintf(stderr, "the creator's audio was not relayed\n");
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds(netStat) - cpuBefore;
    const Report after = report(victim);
    const double pulls = after.at("pulls") - before.at("pulls");
    std::printf("waiting_streams_network_thread %.1f %%core\n", 100 * cpu / wall);
    std::printf("waiting_streams_victim_gaps %.1f %%pulls\n",
                100 * (after.at("gaps") - before.at("gaps")) / std::max(1.0, pulls));
    victim.writeLine("quit");
    creator.writeLine("quit");
    return victim.wait(20000) == 0 && creator.wait(20000) == 0 ? 0 : 1;
}
