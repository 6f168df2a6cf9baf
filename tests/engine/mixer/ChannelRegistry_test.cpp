// Strips are added and removed on one thread while others borrow them: a taken object must
// never still be in use, and a borrow never sees a half-changed map (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/mixer/ChannelRegistry.h"

namespace
{
struct Strip
{
    explicit Strip(uint32_t id) : id(id) {}
    uint32_t id;
    // Written by borrowers without atomics, one element per thread: a use after take would be
    // a race on freed memory.
    float level[2] = {};
};
}

TEST(ChannelRegistry, BorrowFindsWhatIsHeldAndTakeHandsItBack)
{
    ChannelRegistry<Strip> registry;
    EXPECT_FALSE(registry.borrow(7));
    EXPECT_EQ(registry.insert(7, std::make_unique<Strip>(7)), nullptr);
    {
        auto strip = registry.borrow(7);
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->id, 7u);
    }
    // Inserting under a held id hands the old object back.
    auto old = registry.insert(7, std::make_unique<Strip>(70));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->id, 7u);
    EXPECT_EQ(registry.find(7)->id, 70u);
    EXPECT_EQ(registry.take(7)->id, 70u);
    EXPECT_TRUE(registry.empty());
    EXPECT_EQ(registry.take(7), nullptr);
}

TEST(ChannelRegistry, TakeWaitsForEveryBorrowWhileOtherThreadsKeepBorrowing)
{
    ChannelRegistry<Strip> registry;
    std::atomic<bool> running{true};
    std::atomic<long> borrowed{0};
    std::vector<std::thread> borrowers;
    for (int t = 0; t < 2; ++t)
        borrowers.emplace_back([&, t] {
            while (running.load())
                for (uint32_t id = 1; id <= 4; ++id)
                    if (auto strip = registry.borrow(id))
                    {
                        strip->level[t] += 1.0f;
                        borrowed.fetch_add(1);
                    }
        });

    for (int round = 0; round < 2000; ++round)
    {
        const uint32_t id = uint32_t(round % 4) + 1;
        registry.take(id);
        registry.insert(id, std::make_unique<Strip>(id));
    }
    while (borrowed.load() == 0)
        std::this_thread::yield();
    running = false;
    for (auto& thread : borrowers)
        thread.join();
    while (!registry.empty())
        registry.take(registry.firstId());
}
