#pragma once

#include <juce_core/juce_core.h>

// How the login form reports to its owner.
class LoginComponentObserver
{
public:
    // The user pressed "Log in"; the password is passed as typed.
    virtual void login(const juce::String& username, const juce::String& password) = 0;

protected:
    ~LoginComponentObserver() = default;
};
