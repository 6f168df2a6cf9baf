#pragma once
// Helpers of the tests that stop and start sessions of this process's client.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"

// A session observer that only counts the clients' ends (each reports resetVideo as it is deleted).
class QuietObserver : public SessionObserver
{
public:
    void sessionStarted(const SessionSettings*) override {}
    void sessionEnded() override {}
    void errorOccurred(int) override {}
    void resetVideo() override { ++resets; }
    void pingMeasured(int) override {}
    std::atomic<int> resets{0};
};

// Polls the condition until it holds or the seconds have passed; true when it held.
template <typename Condition>
bool waitFor(Condition condition, int seconds)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once every one of the clients has been deleted.
inline bool allDeleted(const std::vector<std::weak_ptr<PellimoreClient>>& clients)
{
    for (const std::weak_ptr<PellimoreClient>& c : clients)
        if (!c.expired())
            return false;
    return true;
}
