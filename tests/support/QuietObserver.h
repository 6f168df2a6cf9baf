#pragma once
#include <atomic>

#include "engine/session/SessionObserver.h"

// A session observer that only counts destroyed clients: a client's destructor calls
// resetVideo once its sockets are gone. Keep one that outlives every client, whose
// destructor may run on after its last handle has gone.
class QuietObserver : public SessionObserver
{
public:
    void sessionStarted(const SessionSettings*) override {}
    void sessionEnded() override {}
    void errorOccurred(int) override {}
    void resetVideo() override { resets.fetch_add(1); }
    void pingMeasured(int) override {}

    std::atomic<int> resets{0};
};
