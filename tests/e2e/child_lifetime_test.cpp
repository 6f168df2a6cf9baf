// The servers and peers that a test program starts end with it, however it ends: killed at its
// time-out or by a crash, its destructors never run.
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A process's parent and state from /proc/<pid>/stat; false when it does not exist.
bool readStat(pid_t pid, pid_t& parent, char& state)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return false;
    // "<pid> (<command>) <state> <ppid> ...": the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    return close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2;
}

// A process that has exited but is not reaped yet (its new parent may be slow to) is gone too.
bool gone(pid_t pid)
{
    pid_t parent = 0;
    char state = 0;
    return !readStat(pid, parent, state) || state == 'Z';
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr)
    {
        const pid_t pid = std::atoi(entry->d_name);
        pid_t itsParent = 0;
        char state = 0;
        if (pid > 0 && readStat(pid, itsParent, state) && itsParent == parent)
            children.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return children;
}

std::string commandOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(file, command);
    return command;
}

// This program started with --hold: a test's JACK server, reference service and a peer that would
// outlive it unless tied to it (sleep reads no input, so it does not end when its pipe closes).
int hold()
{
    const JackServer jack;
    const RefService service;
    PeerProcess peer({"/bin/sleep", "600"});
    if (!jack.isRunning() || !service.started() || !peer.running())
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    pause();
    return 0;
}

TEST(ChildLifetime, ServersAndPeersEndWhenTheirStarterIsKilled)
{
    PeerProcess holder({"/proc/self/exe", "--hold"});
    std::string line;
    ASSERT_TRUE(holder.readLine("READY", line, 30000));
    std::vector<pid_t> children = childrenOf(holder.processId());
    std::vector<std::string> commands;
    for (const pid_t child : children)
        commands.push_back(commandOf(child));
    EXPECT_EQ(children.size(), 3u) << testing::PrintToString(commands);

    kill(holder.processId(), SIGKILL);
    EXPECT_EQ(holder.wait(5000), 128 + SIGKILL);
    // jackd and the service stop on SIGTERM within a moment; a busy machine may stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < children.size(); ++i)
    {
        while (!gone(children[i]) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone(children[i])) << commands[i] << " (" << children[i] << ") outlived the program that started it";
    }
    // Nothing is left running behind a failure.
    for (const pid_t child : children)
        if (!gone(child))
            kill(child, SIGKILL);
}
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--hold") == 0)
        return hold();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
