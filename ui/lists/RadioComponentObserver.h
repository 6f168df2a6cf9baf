#pragma once

#include "engine/service/PublicSession.h"

#include <juce_core/juce_core.h>

// How the public-session list reports a click and fetches its rows.
class RadioComponentObserver
{
public:
    virtual void publicSessionClicked(const juce::String& sessionId) = 0;
    // Fills result from the service; true when the list was fetched.
    virtual bool fetchPublicSessions(PublicSessionList& result) = 0;

protected:
    ~RadioComponentObserver() = default;
};
