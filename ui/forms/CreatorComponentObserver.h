#pragma once

#include "engine/service/SessionSettings.h"
#include "ui/forms/SessionOptions.h"

#include <juce_core/juce_core.h>

#include <string>

// How the create-session form reports to its owner and asks for the running session.
class CreatorComponentObserver
{
public:
    virtual int createSession(int codec, int bitDepth, const std::string& locale, bool enableChat,
                              bool isPublic, const juce::String& description) = 0;
    virtual bool isInSession() = 0;
    // The client's current session, and the create options it was started with.
    virtual const SessionSettings* getSessionSettings() = 0;
    virtual const SessionOptions* getSessionOptions() = 0;
    virtual void enableVideo(bool on) = 0;

protected:
    ~CreatorComponentObserver() = default;
};
