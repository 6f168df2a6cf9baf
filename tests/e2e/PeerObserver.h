#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "engine/service/SessionSettings.h"
#include "engine/session/SessionObserver.h"

// What a peer program tells its test of the session's start: "SESSION <id>" or "ERROR <code>"
// on standard output, and waitForStart for its own main.
class PeerObserver : public SessionObserver
{
public:
    void sessionStarted(const SessionSettings* s) override
    {
        std::lock_guard<std::mutex> g(mutex);
        std::printf("SESSION %s\n", s->sessionId.c_str());
        std::fflush(stdout);
        started = true;
        changed.notify_all();
    }
    void sessionEnded() override {}
    void errorOccurred(int code) override
    {
        std::lock_guard<std::mutex> g(mutex);
        std::printf("ERROR %d\n", code);
        std::fflush(stdout);
        error = code;
        changed.notify_all();
    }

    // 0 once started, the error code on failure, -1 on time-out.
    int waitForStart()
    {
        std::unique_lock<std::mutex> g(mutex);
        changed.wait_for(g, std::chrono::seconds(30), [&] { return started || error != 0; });
        return started ? 0 : (error != 0 ? error : -1);
    }

protected:
    std::mutex mutex;

private:
    std::condition_variable changed;
    bool started = false;
    int error = 0;
};
