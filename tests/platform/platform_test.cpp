/*
 * Checks the platform layer's clocks, debug output and suspended threads. Tick counts are first
 * driven by a scoped fake and then read from the real clock, so the fake must be gone before the
 * second half runs. The thread test counts entry runs in one shared atomic, which it resets first.
 */
#include <atomic>
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/PlatformThread.h"
#include "tests/support/ScopedFakeTicks.h"

TEST(Platform, FakeTicksDriveBothTickCountsAndTheClockComesBack)
{
    {
        // Just past 32 bits: the 32-bit count keeps the low half, 5, while the 64-bit count keeps
        // the whole value.
        ScopedFakeTicks ticks((uint64_t(1) << 32) + 5);
        EXPECT_EQ(Platform::tickCount(), 5u);
        EXPECT_EQ(Platform::tickCount64(), (uint64_t(1) << 32) + 5);
        ticks.advance(10000);
        EXPECT_EQ(Platform::tickCount(), 10005u);
        // Differences in 32-bit arithmetic survive the wrap.
        ticks.set(0xFFFFFFF0u);
        const uint32_t before = Platform::tickCount();
        // 0xFFFFFFF0 + 0x20 leaves 0x10 in 32 bits, and 0x10 - 0xFFFFFFF0 wraps round to 0x20.
        ticks.advance(0x20);
        EXPECT_EQ(uint32_t(Platform::tickCount() - before), 0x20u);
    }
    const uint64_t a = Platform::tickCount64();
    Platform::sleep(20);
    const uint64_t b = Platform::tickCount64();
    EXPECT_GE(b, a + 10);
    EXPECT_LT(b - a, 60000u);
}

TEST(Platform, PerformanceCounterMovesInNanoseconds)
{
    const uint64_t a = Platform::performanceCounterNs();
    Platform::sleep(2);
    EXPECT_GE(Platform::performanceCounterNs() - a, 1000000u);
}

TEST(Platform, DebugOutputWritesOneLineOnStandardError)
{
    testing::internal::CaptureStderr();
    Platform::debugOutput("first");
    Platform::debugOutput("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\n");
}

namespace
{
std::atomic<int> entryRuns{0};

unsigned countRun(void*)
{
    entryRuns.fetch_add(1);
    return 0;
}
}

TEST(Platform, SuspendedThreadRunsOnlyAfterResumeAndNotAtAllWhenDropped)
{
    entryRuns = 0;
    {
        auto dropped = PlatformThread::createSuspended(&countRun, nullptr, 0);
        ASSERT_NE(dropped, nullptr);
        EXPECT_NE(dropped->getThreadId(), 0u);
    }
    auto thread = PlatformThread::createSuspended(&countRun, nullptr, 256 * 1024);
    ASSERT_NE(thread, nullptr);
    Platform::sleep(20);
    // Zero covers both threads: the dropped one has not run either.
    EXPECT_EQ(entryRuns.load(), 0);
    EXPECT_TRUE(thread->resume());
    EXPECT_FALSE(thread->resume());
    for (int i = 0; i < 500 && entryRuns.load() == 0; ++i)
        Platform::sleep(10);
    // Leaves time for a wrong second run to show.
    Platform::sleep(20);
    EXPECT_EQ(entryRuns.load(), 1);
}
