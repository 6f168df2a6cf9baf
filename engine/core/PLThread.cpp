#include "engine/core/PLThread.h"

#include <cstdio>

#include "platform/Platform.h"

PLThread::PLThread(PLThreadObserver* o) : observer(o)
{
}

PLThread::~PLThread() = default;

void PLThread::run()
{
}

bool PLThread::start()
{
    if (isRunning())
        return true;

    handle = PlatformThread::createSuspended(&PLThread::threadEntry, this, stackSize);
    if (!handle)
        return false;
    threadId = handle->getThreadId();
    priority = 7;
    flags.store(Running, std::memory_order_release);
    // Level 7 becomes a low real-time priority where the system allows one, else the
    // thread runs at normal priority; either way it runs.
    handle->setPriority(priority);

    // After a successful resume the body may already have ended and the observer may have
    // deleted this object: nothing of it may be touched then.
    if (!handle->resume())
    {
        handle.reset();
        flags.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

unsigned PLThread::threadEntry(void* argument)
{
    if (argument == nullptr)
        return 0;
    auto* thread = static_cast<PLThread*>(argument);
    thread->run();
    thread->finished();
    return 0;
}

void PLThread::finished()
{
    Platform::debugOutput("PLThread::finished()");
    // Handle and id are cleared before the flags so that a start made as soon as the
    // running flag drops cannot have its new handle cleared.
    handle.reset();
    threadId = 0;
    PLThreadObserver* o = observer;
    flags.store(Finished, std::memory_order_release);
    if (o != nullptr)
        o->threadFinished(this);
}

bool PLThread::waitForStop()
{
    const uint8_t f = flags.load(std::memory_order_acquire);
    if ((f & Running) == 0 || (f & Finished) != 0)
        return true;
    while (isRunning())
    {
        char line[1024];
        std::snprintf(line, sizeof line, "Waiting for stop...%p", static_cast<void*>(this));
        Platform::debugOutput(line);
        sleep(100);
    }
    return true;
}

void PLThread::sleep(int milliseconds)
{
    Platform::sleep(milliseconds);
}
