#pragma once

#include <string>
#include <sys/types.h>

// A real JACK server with the dummy backend (no hardware), started under a name of its own and
// made this process's default server (JACK_DEFAULT_SERVER), so JACK clients made afterwards in
// this process connect to it. Stopped by the destructor.
class JackServer
{
public:
    enum class Scheduling
    {
        NoRealtime, // what tests use: containers and CI machines often may not have real-time scheduling
        Realtime,   // what a musician runs; only where realtimeAllowed()
    };

    JackServer(int sampleRate = 48000, int periodSize = 256, Scheduling scheduling = Scheduling::NoRealtime);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Whether this process may give a thread FIFO scheduling, which a real-time server and its
    // clients need.
    static bool realtimeAllowed();

    // False when jackd could not be started at all.
    bool isRunning() const { return pid > 0; }
    const std::string& getName() const { return name; }

private:
    std::string name;
    pid_t pid = -1;
};
