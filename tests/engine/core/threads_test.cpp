/*
 * Tests how PLThread starts, ends and is waited for, and how PLCriticalSection and its scoped
 * guard behave when nested, null or released early. Thread bodies and observers record what they
 * see in atomics, which the test thread polls through waitFor. The observer runs on the finishing
 * thread itself, so tests with a thread and observer on the stack wait for its call before those
 * objects go out of scope.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"

namespace
{
// The kernel's thread id, which the tests compare with the threadId that PLThread holds.
uint32_t currentThreadId()
{
    return uint32_t(syscall(SYS_gettid));
}

// Polls every 10 ms for about ten seconds and returns as soon as the condition holds. The check
// after the loop catches a condition that came true during the last sleep.
template <typename Condition>
bool waitFor(Condition condition)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (condition())
            return true;
        PLThread::sleep(10);
    }
    return condition();
}

// A body that counts its runs and loops until told to stop.
class LoopingThread : public PLThread
{
public:
    using PLThread::PLThread;
    std::atomic<bool> keepRunning{true};
    std::atomic<int> runs{0};
    std::atomic<uint32_t> bodyThreadId{0};
    std::atomic<uint32_t> idSeenByBody{0};

protected:
    void run() override
    {
        bodyThreadId = currentThreadId();
        idSeenByBody = threadId;
        // Counted only after both ids are stored, so a test that sees the new count can read the
        // ids.
        runs.fetch_add(1);
        while (keepRunning)
            sleep(1);
    }
};

struct RecordingObserver : PLThreadObserver
{
    std::atomic<int> calls{0};
    std::atomic<uint32_t> callerThreadId{0};
    // Both flags start with the opposite of the expected value, so a callback that failed to set
    // them would be noticed.
    std::atomic<bool> sawRunning{true};
    std::atomic<bool> sawFinished{false};

    void threadFinished(PLThread* thread) override
    {
        callerThreadId = currentThreadId();
        sawRunning = thread->isRunning();
        sawFinished = thread->isFinished();
        // Counted last: once a test sees the call, the three fields above are already filled in.
        calls.fetch_add(1);
    }
};
}

TEST(PLThread, StartTwiceMakesOneThreadAndRestartAfterTheEndRunsAgain)
{
    RecordingObserver observer;
    LoopingThread thread(&observer);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.isFinished());

    ASSERT_TRUE(thread.start());
    // The second start reports success but must not launch another body; the run count checked
    // after the end is still 1.
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitFor([&] { return thread.runs == 1; }));
    EXPECT_TRUE(thread.isRunning());
    // The body starts only after start() has filled in the id.
    EXPECT_EQ(thread.idSeenByBody.load(), thread.bodyThreadId.load());
    EXPECT_NE(thread.bodyThreadId.load(), currentThreadId());

    thread.keepRunning = false;
    ASSERT_TRUE(waitFor([&] { return observer.calls == 1; }));
    EXPECT_EQ(thread.runs.load(), 1);

    // Must be set before the restart, or the new body would return at once.
    thread.keepRunning = true;
    ASSERT_TRUE(thread.start());
    // The restart clears the finished flag, and the body cannot set it again yet because it is
    // still looping.
    EXPECT_FALSE(thread.isFinished());
    ASSERT_TRUE(waitFor([&] { return thread.runs == 2; }));
    thread.keepRunning = false;
    ASSERT_TRUE(waitFor([&] { return observer.calls == 2; }));
}

TEST(PLThread, ObserverIsCalledOnceOnTheFinishingThreadWithTheFlagsSet)
{
    RecordingObserver observer;
    LoopingThread thread(&observer);
    thread.keepRunning = false;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitFor([&] { return observer.calls > 0; }));
    // Gives an unwanted second call time to show up.
    PLThread::sleep(50);
    EXPECT_EQ(observer.calls.load(), 1);
    EXPECT_EQ(observer.callerThreadId.load(), thread.bodyThreadId.load());
    EXPECT_FALSE(observer.sawRunning.load());
    EXPECT_TRUE(observer.sawFinished.load());
}

namespace
{
// Deletes itself from its own end report, as the engine's owners do.
class SelfDeletingThread : public PLThread, public PLThreadObserver
{
public:
    // The PLThread base is constructed before the PLThreadObserver base, so its constructor may
    // store this pointer but not call through it.
    explicit SelfDeletingThread(std::atomic<bool>& destroyedFlag) : PLThread(this), destroyed(destroyedFlag) {}
    ~SelfDeletingThread() override { destroyed = true; }
    void threadFinished(PLThread* thread) override { delete static_cast<SelfDeletingThread*>(thread); }

private:
    // Refers to a flag outside the object, so that the test can still read it after the deletion.
    std::atomic<bool>& destroyed;
};
}

TEST(PLThread, ObserverMayDeleteTheThreadObject)
{
    // AddressSanitizer reports any touch of the object after the observer call.
    std::atomic<bool> destroyed{false};
    auto* thread = new SelfDeletingThread(destroyed);
    // From here on the object may be gone at any moment, so the test reads only its own flag.
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(waitFor([&] { return destroyed.load(); }));
    // The flag is set at the start of destruction; this pause lets the rest of it, and the
    // thread's last steps, run before the test ends.
    PLThread::sleep(20);
}

TEST(PLThread, WaitForStopReturnsAtOnceSilentlyWhenNotRunning)
{
    LoopingThread neverStarted;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(neverStarted.waitForStop());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    RecordingObserver observer;
    LoopingThread ended(&observer);
    ended.keepRunning = false;
    ASSERT_TRUE(ended.start());
    ASSERT_TRUE(waitFor([&] { return observer.calls == 1; }));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ended.waitForStop());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PLThread, WaitForStopWritesALinePerPollUntilTheBodyReturns)
{
    RecordingObserver observer;
    LoopingThread thread(&observer);
    ASSERT_TRUE(thread.start());
    // waitForStop blocks the test thread, so another thread has to end the loop.
    std::thread stopper([&] {
        PLThread::sleep(350);
        thread.keepRunning = false;
    });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(thread.waitForStop());
    const std::string out = testing::internal::GetCapturedStderr();
    stopper.join();
    EXPECT_FALSE(thread.isRunning());

    std::ostringstream address;
    address << static_cast<void*>(&thread);
    const std::string expected = "Waiting for stop..." + address.str();
    std::istringstream lines(out);
    std::string line;
    int waits = 0;
    while (std::getline(lines, line))
    {
        // The ending thread may write this line to the same captured stream; it is not a poll and
        // is not counted.
        if (line == "PLThread::finished()")
            continue;
        EXPECT_EQ(line, expected);
        ++waits;
    }
    // 350 ms of polling every 100 ms: a handful of lines, never just one per call.
    EXPECT_GE(waits, 2);
    EXPECT_LE(waits, 60);
    // waitForStop can return before the observer has been called, and both objects live on this
    // stack.
    ASSERT_TRUE(waitFor([&] { return observer.calls == 1; }));
}

TEST(PLCriticalSection, GuardReentersAHeldSectionAndLeavesItOnce)
{
    PLCriticalSection section;
    std::atomic<bool> otherGotIt{false};
    section.enter();
    {
        // The same thread enters a second time here, and the guard's end undoes only that entry.
        ScopedCriticalSection guard(&section);
    }
    std::thread other([&] {
        ScopedCriticalSection guard(&section);
        otherGotIt = true;
    });
    PLThread::sleep(50);
    EXPECT_FALSE(otherGotIt.load()); // still held once by this thread
    section.leave();
    other.join();
    EXPECT_TRUE(otherGotIt.load());
}

TEST(PLCriticalSection, NullGuardDoesNothingAndReleaseLeavesEarly)
{
    {
        ScopedCriticalSection nothing(nullptr);
        nothing.release();
    }
    PLCriticalSection section;
    std::atomic<bool> otherGotIt{false};
    {
        ScopedCriticalSection guard(&section);
        guard.release();
        std::thread other([&] {
            ScopedCriticalSection inner(&section);
            otherGotIt = true;
        });
        // Joined while the guard still exists: if release had not left the section, the other
        // thread would block and this join would never return.
        other.join();
    }
    EXPECT_TRUE(otherGotIt.load());
}
