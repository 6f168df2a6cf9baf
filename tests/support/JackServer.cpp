#include "tests/support/JackServer.h"
#include "tests/support/TiedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

JackServer::JackServer(int sampleRate, int periodSize, Scheduling scheduling)
    : name("pellimore-test-" + std::to_string(getpid()))
{
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    std::vector<std::string> args { "jackd", scheduling == Scheduling::Realtime ? "--realtime" : "--no-realtime",
                                    "-n", name, "-d", "dummy",
                                    "-r", std::to_string(sampleRate), "-p", std::to_string(periodSize) };
    // SIGTERM, which jackd answers by removing its shared memory, when this process ends
    // without the destructor.
    pid = spawnTiedChild(args, {}, SIGTERM);
}

bool JackServer::realtimeAllowed()
{
    bool allowed = false;
    std::thread probe([&allowed] {
        sched_param param {};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

JackServer::~JackServer()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // jackd cleans up its shared memory on SIGTERM; give it time before forcing it.
    for (int i = 0; i < 100; ++i)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
