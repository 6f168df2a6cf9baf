#pragma once
#include <cstdint>

// Replaces the platform's millisecond tick with a manual clock for the lifetime of the
// object, so that tests of tick-driven logic (time-outs, pings, expiry) move time
// themselves instead of waiting. One at a time; any thread may read the tick.
class ScopedFakeTicks
{
public:
    explicit ScopedFakeTicks(uint64_t startMs = 1000000);
    ~ScopedFakeTicks();

    ScopedFakeTicks(const ScopedFakeTicks&) = delete;
    ScopedFakeTicks& operator=(const ScopedFakeTicks&) = delete;

    void set(uint64_t ms);
    void advance(uint64_t ms);
    uint64_t now() const;
};
