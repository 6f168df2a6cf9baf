#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <poll.h>
#include <random>
#include <sched.h>
#include <thread>
#include <vector>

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

namespace
{
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Spins, giving the processor away now and then: two threads of one pair may share a core.
template <typename Done>
void spinUntil(Done done)
{
    for (int i = 0; !done(); ++i)
        if (i > 2000)
            sched_yield();
}

// One waiter and one signaller racing on one event, round after round. Each round the event
// is pending; the waiter drains it and looks for work while the signaller posts work and
// signals. The signaller's delay is steered so that its signal lands while the drain ends.
class DrainRace
{
public:
    explicit DrainRace(int64_t endNs) : endNs(endNs) {}

    // Returns the number of rounds in which the work was not seen and the event was not left
    // readable: a lost wake-up.
    long run()
    {
        std::thread signaller([this] { signalRounds(); });
        const long lost = waitRounds();
        signaller.join();
        return lost;
    }

    long roundsRun() const { return rounds; }

private:
    // The event shares its cache line with a field the signaller keeps writing, as an event
    // beside other busy members of an object does: a store to the event's flag then takes long
    // to become visible, which is when a reordering of that store past a later load shows.
    struct alignas(64) EventLine
    {
        WakeEvent event;
        std::atomic<int> neighbour{0};
    };
    std::unique_ptr<EventLine> line = std::make_unique<EventLine>();
    // The work shares its line with the round's hand-over flags, which the waiter has just
    // read: its look for work is answered from its own cache at once.
    alignas(64) std::atomic<int> work{0};
    std::atomic<int> ready{0};
    std::atomic<int> go{0};
    std::atomic<int> signalled{0};
    std::atomic<bool> finished{false};
    std::atomic<int64_t> delayNs{0};
    std::atomic<int64_t> signalledAtNs{0};
    const int64_t endNs;
    long rounds = 0;

    void signalRounds()
    {
        WakeEvent& event = line->event;
        for (int round = 1;; ++round)
        {
            spinUntil([&] { return ready.load() == round || finished.load(); });
            if (finished.load())
                return;
            event.signal();
            const int64_t until = nowNs() + delayNs.load();
            go.store(round);
            while (nowNs() < until)
                line->neighbour.fetch_add(1, std::memory_order_relaxed);
            work.store(round, std::memory_order_relaxed);
            signalledAtNs.store(nowNs());
            event.signal();
            signalled.store(round);
        }
    }

    long waitRounds()
    {
        WakeEvent& event = line->event;
        std::minstd_rand random(12345);
        int64_t steered = 0;
        long lost = 0;
        for (int round = 1; nowNs() < endNs; ++round)
        {
            delayNs.store(std::max<int64_t>(0, steered + int64_t(random() % 700) - 600));
            ready.store(round);
            spinUntil([&] { return go.load() == round; });
            event.drain();
            const int seen = work.load(std::memory_order_relaxed);
            const int64_t lookedAtNs = nowNs();
            spinUntil([&] { return signalled.load() == round; });
            pollfd readable{event.descriptor(), POLLIN, 0};
            if (seen != round && ::poll(&readable, 1, 0) != 1)
                ++lost;
            event.clear();
            steered = std::max<int64_t>(0, steered - (signalledAtNs.load() - lookedAtNs) / 4);
            rounds = round;
        }
        finished.store(true);
        return lost;
    }
};
}

// A signal that finds the flag still set skips its write; the drain that clears the flag must
// then let its caller see the work posted before that signal. A pair for every four usable cores
// races for a few seconds.
TEST(WakeEvent, ASignalRacingADrainIsNotLost)
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? std::max(1, CPU_COUNT(&usable)) : 1;
    const int pairs = std::max(1, std::min(4, cores / 4));
    const int64_t endNs = nowNs() + 3'000'000'000;
    std::vector<std::unique_ptr<DrainRace>> races;
    std::vector<std::thread> waiters;
    std::atomic<long> lost{0};
    for (int i = 0; i < pairs; ++i)
        races.push_back(std::make_unique<DrainRace>(endNs));
    for (auto& race : races)
        waiters.emplace_back([&, r = race.get()] { lost += r->run(); });
    long rounds = 0;
    for (size_t i = 0; i < waiters.size(); ++i)
    {
        waiters[i].join();
        rounds += races[i]->roundsRun();
    }
    EXPECT_EQ(lost.load(), 0) << "wake-ups lost in " << rounds << " rounds of " << pairs << " pairs";
    EXPECT_GT(rounds, 0);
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
