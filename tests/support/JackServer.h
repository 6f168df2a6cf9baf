#pragma once

#include <string>
#include <sys/types.h>

// A real JACK server with the dummy backend (no hardware), started under a name of its own and
// made this process's default server (JACK_DEFAULT_SERVER), so JACK clients made afterwards in
// this process connect to it. Stopped by the destructor.
class JackServer
{
public:
    JackServer(int sampleRate = 48000, int periodSize = 256);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // False when jackd could not be started at all.
    bool isRunning() const { return pid > 0; }
    const std::string& getName() const { return name; }

private:
    std::string name;
    pid_t pid = -1;
};
