#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

#include "engine/core/WakeEvent.h"

TEST(WakeEvent, ASignalGivenBeforeTheWaitIsKept)
{
    WakeEvent event;
    ASSERT_GE(event.descriptor(), 0);
    EXPECT_FALSE(event.wait(0)) << "nothing signalled yet";
    event.signal();
    event.signal();
    EXPECT_TRUE(event.wait(-1));
    EXPECT_FALSE(event.wait(0)) << "one wait takes every signal given before it";
    event.signal();
    event.clear();
    EXPECT_FALSE(event.wait(0));
}

// Two threads hand a turn back and forth: a wake-up lost between a waiter's check and its
// wait would leave both waiting.
TEST(WakeEvent, NoWakeUpIsLostBetweenTwoThreads)
{
    constexpr int rounds = 20000;
    WakeEvent ping, pong;
    std::atomic<int> turn{0};
    std::atomic<bool> stalled{false};
    std::thread other([&] {
        for (int i = 0; i < rounds && !stalled; ++i)
        {
            while (turn.load() != 2 * i + 1)
                if (!ping.wait(10000))
                {
                    stalled = true;
                    return;
                }
            turn.store(2 * i + 2);
            pong.signal();
        }
    });
    for (int i = 0; i < rounds && !stalled; ++i)
    {
        turn.store(2 * i + 1);
        ping.signal();
        while (turn.load() != 2 * i + 2 && !stalled)
            if (!pong.wait(10000))
                stalled = true;
    }
    other.join();
    EXPECT_FALSE(stalled);
    EXPECT_EQ(turn.load(), 2 * rounds);
}

// The network thread polls the descriptor itself and drains it; a signal given after the
// drain, or after a clear that found nothing, must still make it readable.
TEST(WakeEvent, APolledDescriptorIsReadableForEverySignalAfterADrain)
{
    WakeEvent event;
    pollfd readable{event.descriptor(), POLLIN, 0};
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        event.clear();
        EXPECT_EQ(::poll(&readable, 1, 0), 0);
        event.signal();
        event.signal();
        EXPECT_EQ(::poll(&readable, 1, 0), 1);
        event.drain();
        EXPECT_EQ(::poll(&readable, 1, 0), 0);
    }
    event.signal();
    event.clear();
    EXPECT_EQ(::poll(&readable, 1, 0), 0);
    event.signal();
    EXPECT_TRUE(event.wait(0));
}
