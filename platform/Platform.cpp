/*
 * Provides time, sleep and diagnostic output on POSIX calls. The tick functions read through one
 * atomic pointer that is never null, while performanceCounterNs goes straight to the system clock.
 * Sleeping and writing both carry on after a signal interrupts them.
 */
#include "platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <unistd.h>

namespace
{
uint64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t monotonicMs()
{
    return monotonicNs() / 1000000u;
}

std::atomic<Platform::TickSource> tickSource{&monotonicMs};
}

uint32_t Platform::tickCount()
{
    return uint32_t(tickCount64());
}

uint64_t Platform::tickCount64()
{
    return tickSource.load(std::memory_order_acquire)();
}

uint64_t Platform::tickCountUs()
{
    const TickSource source = tickSource.load(std::memory_order_acquire);
    // The default clock is read in nanoseconds to keep the fraction of a millisecond: 1234567 ns
    // gives 1234, where going through milliseconds would give 1000.
    return source == &monotonicMs ? monotonicNs() / 1000u : source() * 1000u;
}

void Platform::setTickSource(TickSource source)
{
    tickSource.store(source != nullptr ? source : &monotonicMs, std::memory_order_release);
}

uint64_t Platform::performanceCounterNs()
{
    return monotonicNs();
}

void Platform::sleep(int milliseconds)
{
    if (milliseconds <= 0)
    {
        sched_yield();
        return;
    }
    timespec ts{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    // nanosleep puts the time left back into ts, so an interrupted sleep resumes rather than
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

void Platform::debugOutput(const std::string& text)
{
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // One write per line so that lines of different threads do not interleave.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}
