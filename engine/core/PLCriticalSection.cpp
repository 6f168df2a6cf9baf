#include "engine/core/PLCriticalSection.h"

void PLCriticalSection::enter()
{
    section.enter();
}

void PLCriticalSection::leave()
{
    section.leave();
}

// The guard takes the platform section directly, as enter() and leave() would.
ScopedCriticalSection::ScopedCriticalSection(PLCriticalSection* section) : held(section)
{
    if (held != nullptr)
        held->section.enter();
}

ScopedCriticalSection::~ScopedCriticalSection()
{
    release();
}

void ScopedCriticalSection::release()
{
    if (held != nullptr)
    {
        held->section.leave();
        held = nullptr;
    }
}
