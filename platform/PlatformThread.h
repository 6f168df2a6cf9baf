#pragma once
#include <cstdint>
#include <memory>

// An operating-system thread created "suspended": it waits at a start gate until
// resume(), so that whoever starts it can finish setting up first. The thread is
// detached at creation: nothing ever joins it.
class PlatformThread
{
public:
    using Entry = unsigned (*)(void* argument);

    // Null when the operating system refuses the thread. stackSize 0 = the default.
    static std::unique_ptr<PlatformThread> createSuspended(Entry entry, void* argument, uint32_t stackSize);

    // Destroying the handle of a thread that was never resumed ends that thread without
    // running its entry; a resumed thread is not affected.
    ~PlatformThread();

    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    // The kernel's id of the thread, known from creation on.
    uint32_t getThreadId() const { return threadId; }

    // Puts the thread in the round-robin real-time class at the given level (1 to 99),
    // lowered to the process's RLIMIT_RTPRIO; with no real-time priority allowed it stays
    // at normal priority and the result is false. The first call of the process writes one
    // diagnostic line saying which.
    bool setPriority(int priority);

    // Opens the start gate; false if it was already opened.
    bool resume();

    struct Gate;

private:
    PlatformThread(std::shared_ptr<Gate> gate, uint32_t threadId);

    std::shared_ptr<Gate> gate;
    uint32_t threadId;
};
