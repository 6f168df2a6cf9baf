#pragma once
#include <mutex>

// A recursive lock: the owning thread may enter it again and leaves it as often.
class PlatformCriticalSection
{
public:
    void enter() { mutex.lock(); }
    void leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};
