#pragma once
// Helpers of the tests that stop and start sessions of this process's client.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/session/PellimoreClient.h"
#include "tests/support/QuietObserver.h"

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
