#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/PlatformThread.h"

class PLThread;

// Told when a thread's body has returned, on that finishing thread. This is where the
// engine releases its thread objects: the callee may delete the thread.
class PLThreadObserver
{
public:
    virtual void threadFinished(PLThread* thread) = 0;

protected:
    ~PLThreadObserver() = default;
};

// Runs the virtual body once on a new operating-system thread per start. The thread is
// never joined: bodies loop on a flag of their own, and the end is reported to the observer.
class PLThread
{
public:
    explicit PLThread(PLThreadObserver* observer = nullptr);
    // Does nothing to the operating-system thread: delete only from threadFinished or
    // after waitForStop has returned.
    virtual ~PLThread();

    PLThread(const PLThread&) = delete;
    PLThread& operator=(const PLThread&) = delete;

    // True when the thread runs (also when it ran already); false when the operating
    // system refused it. After the body has returned, a new start runs it again.
    bool start();
    // Blocks until the body has returned, writing a diagnostic line every 100 ms.
    bool waitForStop();

    bool isRunning() const { return (flags.load(std::memory_order_acquire) & Running) != 0; }
    bool isFinished() const { return (flags.load(std::memory_order_acquire) & Finished) != 0; }

    static void sleep(int milliseconds);

    // The end step run after the body: flags, then the observer. Nothing of the object is
    // touched after the observer call.
    void finished();

    static unsigned threadEntry(void* argument);

protected:
    virtual void run();

    PLThreadObserver* observer;
    std::unique_ptr<PlatformThread> handle;
    uint32_t threadId = 0;
    int priority = 7;
    uint32_t stackSize = 0;

private:
    // running and finished live in one word so that the end step sets both in one store.
    enum : uint8_t { Running = 1, Finished = 2 };
    std::atomic<uint8_t> flags{0};
};
