/*
 * Routes the platform's tick through a function that reads one file-wide atomic, which the
 * object's methods write. Destruction passes a null source. The value is shared, not per object.
 */
#include "tests/support/ScopedFakeTicks.h"

#include <atomic>

#include "platform/Platform.h"

namespace
{
std::atomic<uint64_t> fakeNow{0};

uint64_t readFakeNow()
{
    return fakeNow.load();
}
}

ScopedFakeTicks::ScopedFakeTicks(uint64_t startMs)
{
    fakeNow.store(startMs);
    Platform::setTickSource(&readFakeNow);
}

ScopedFakeTicks::~ScopedFakeTicks()
{
    Platform::setTickSource(nullptr);
}

void ScopedFakeTicks::set(uint64_t ms)
{
    fakeNow.store(ms);
}

void ScopedFakeTicks::advance(uint64_t ms)
{
    fakeNow.fetch_add(ms);
}

uint64_t ScopedFakeTicks::now() const
{
    return fakeNow.load();
}
