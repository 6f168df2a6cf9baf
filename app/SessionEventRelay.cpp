/*
 * Passes a client's reports to the main component, tagging all but resetVideo with the session
 * number. The target's lock spans the null test and the call, so clearing the pointer under it
 * waits for a report in progress. resetVideo must come last, because it deletes the relay.
 */
#include "app/SessionEventRelay.h"

#include "app/MainComponent.h"

#include <utility>

SessionEventRelay::SessionEventRelay(std::shared_ptr<SessionEventTarget> eventTarget, uint64_t sessionNumber)
    : target(std::move(eventTarget)), session(sessionNumber)
{
}

void SessionEventRelay::sessionStarted(const SessionSettings* settings)
{
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->main != nullptr)
        target->main->reportSessionStarted(session, settings);
}

void SessionEventRelay::sessionEnded()
{
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->main != nullptr)
        target->main->reportSessionEnded(session);
}

void SessionEventRelay::errorOccurred(int code)
{
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->main != nullptr)
        target->main->reportError(session, code);
}

void SessionEventRelay::pingMeasured(int milliseconds)
{
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->main != nullptr)
        target->main->reportPing(session, milliseconds);
}

void SessionEventRelay::resetVideo()
{
    {
        // The inner scope releases the lock before the delete, which may drop the last hold on the
        // target and its mutex.
        std::lock_guard<std::mutex> guard(target->lock);
        if (target->main != nullptr)
            target->main->resetVideo();
    }
    // The client's destructor makes no report after this one.
    delete this;
}
