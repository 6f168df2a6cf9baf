#include "engine/core/WakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Platform.h"

WakeEvent::WakeEvent() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeEvent::~WakeEvent()
{
    if (fd >= 0)
        close(fd);
}

void WakeEvent::signal()
{
    if (fd < 0 || pending.exchange(true, std::memory_order_acq_rel))
        return;
    const uint64_t one = 1;
    // Fails only when the counter is already near its limit: still signalled.
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

void WakeEvent::clear()
{
    if (pending.load(std::memory_order_acquire))
        drain();
}

void WakeEvent::drain()
{
    if (fd < 0)
        return;
    uint64_t count;
    ssize_t got = read(fd, &count, sizeof count);
    (void)got;
    // A signal whose write this read missed left the eventfd readable: the next poll sees it.
    // A signal that skipped its write because the flag was still set must have its work seen
    // by the caller's look that follows: clearing with a read-modify-write reads that signal's
    // own write and so synchronizes with it. A plain store here may become visible only after
    // the caller's next load has already read its condition (a store-load reordering that x86
    // allows), and that wake-up would be lost.
    pending.exchange(false, std::memory_order_acq_rel);
}

bool WakeEvent::wait(int timeoutMs)
{
    if (fd < 0)
    {
        // Without an eventfd the waiter falls back to polling.
        Platform::sleep(timeoutMs < 0 || timeoutMs > 1 ? 1 : timeoutMs);
        return false;
    }
    pollfd readable{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&readable, 1, timeoutMs < 0 ? -1 : timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    drain();
    return true;
}
