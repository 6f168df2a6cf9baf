#pragma once
#include <atomic>
#include <cstdint>

#include "Platform.h"

// Replaces the platform's millisecond tick with one the test sets, for as long as it lives.
class FakeTicks
{
public:
    explicit FakeTicks(uint64_t start = 1000000)
    {
        now.store(start);
        Platform::setTickSource(&read);
    }
    ~FakeTicks() { Platform::setTickSource(nullptr); }

    void set(uint64_t ms) { now.store(ms); }
    void advance(uint64_t ms) { now.fetch_add(ms); }

private:
    static uint64_t read() { return now.load(); }
    static inline std::atomic<uint64_t> now{0};
};
