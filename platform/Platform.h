#pragma once
#include <cstdint>
#include <string>

// Clock, sleep and diagnostics: what the engine needs of the operating system
// besides threads, locks and sockets.
class Platform
{
public:
    // A source of milliseconds on a monotonic clock. Tests install their own so that
    // logic driven by the tick count can be tried without real waiting.
    using TickSource = uint64_t (*)();

    // Milliseconds since an arbitrary start, kept in 32 bits: it wraps after about
    // 49.7 days, so callers take differences in 32-bit unsigned arithmetic.
    static uint32_t tickCount();
    // The same clock in 64 bits.
    static uint64_t tickCount64();
    // The same clock in microseconds, for waits shorter than a tick; under a test's clock,
    // its milliseconds.
    static uint64_t tickCountUs();
    // Replaces the clock behind tickCount() and tickCount64(); nullptr restores the
    // monotonic clock. Safe to call while other threads read the tick.
    static void setTickSource(TickSource source);

    // High-resolution monotonic counter in nanoseconds (never replaced by tests).
    static uint64_t performanceCounterNs();

    static void sleep(int milliseconds);

    // Writes the text to standard error as one line (a line end is added when missing).
    static void debugOutput(const std::string& text);
};
