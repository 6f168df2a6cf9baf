#pragma once

#include "engine/service/SessionSettings.h"

// How the join-session form reports to its owner.
class JoinerComponentObserver
{
public:
    // "Join Session" was pressed; the owner reads the id and latency from the form.
    virtual void joinSession() = 0;
    virtual bool isInSession() = 0;
    virtual const SessionSettings* getSessionSettings() = 0;

protected:
    ~JoinerComponentObserver() = default;
};
