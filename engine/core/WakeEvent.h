#pragma once
#include <atomic>

// A wake-up that cannot be lost: a signal given before the wait makes the wait return at
// once, however the two race. Signalling is one write to an eventfd: no lock, no
// allocation, so the audio thread may signal. The descriptor can also be polled together
// with sockets.
//
// A signal already pending is not written again, and clearing reads the eventfd only while
// a signal is pending: a thread that signals or checks every block makes a system call
// only when there is news.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void signal();
    // Waits until signalled or timeoutMs have passed (negative: no limit) and clears the
    // signal; true when it was signalled.
    bool wait(int timeoutMs);
    // Clears a pending signal without waiting. The caller looks for work afterwards.
    void clear();
    // Clears the signal of a descriptor that a poll of its own found readable.
    void drain();
    // The descriptor that turns readable while a signal is pending; -1 when the system gave none.
    int descriptor() const { return fd; }

private:
    int fd;
    // True from a signal until the eventfd was read. Cleared only after the read, and by an
    // exchange, so the work of a signal skipped meanwhile is seen by the caller's look for
    // work that follows.
    std::atomic<bool> pending{false};
};
