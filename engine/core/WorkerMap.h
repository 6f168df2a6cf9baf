#pragma once

#include "engine/core/PLThread.h"

// Sender and Receiver keep their workers in a map of {thread, started} and delete themselves
// once the last one is gone. Both steps return true when no worker is left; the caller holds
// its own lock around them and deletes itself after leaving it.

// Tells every worker to stop and releases those whose thread never ran: they report no end.
template <typename WorkerMap>
bool stopWorkers(WorkerMap& workers)
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        it->second.thread->stop();
        if (it->second.started)
            ++it;
        else
            it = workers.erase(it);
    }
    return workers.empty();
}

// Releases the worker whose thread has ended.
template <typename WorkerMap>
bool releaseWorker(WorkerMap& workers, const PLThread* thread)
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->second.thread.get() == thread)
            it = workers.erase(it);
        else
            ++it;
    }
    return workers.empty();
}
