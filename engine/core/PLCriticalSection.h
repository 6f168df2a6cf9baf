#pragma once
#include "platform/PlatformCriticalSection.h"

// A recursive lock of the engine: the owning thread may enter it again and must leave it
// as often as it entered.
class PLCriticalSection
{
public:
    PLCriticalSection() = default;
    virtual ~PLCriticalSection() = default;

    PLCriticalSection(const PLCriticalSection&) = delete;
    PLCriticalSection& operator=(const PLCriticalSection&) = delete;

    virtual void enter();
    virtual void leave();

private:
    friend class ScopedCriticalSection;
    PlatformCriticalSection section;
};

// Holds a section (null = nothing to hold) from construction to the end of the scope,
// exceptions included; release() leaves it early.
class ScopedCriticalSection
{
public:
    explicit ScopedCriticalSection(PLCriticalSection* section);
    ~ScopedCriticalSection();

    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

    void release();

private:
    PLCriticalSection* held;
};
