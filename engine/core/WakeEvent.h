#pragma once

// A wake-up that cannot be lost: a signal given before the wait makes the wait return at
// once, however the two race. Signalling is one write to an eventfd: no lock, no
// allocation, so the audio thread may signal. The descriptor can also be polled together
// with sockets.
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
    // Clears a pending signal without waiting.
    void clear();
    // The descriptor that turns readable while a signal is pending; -1 when the system gave none.
    int descriptor() const { return fd; }

private:
    int fd;
};
