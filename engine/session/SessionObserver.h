#pragma once

struct SessionSettings;

// How the session client reports to the user interface. Every call but resetVideo comes
// on the client's network thread.
class SessionObserver
{
public:
    // The create or join request succeeded; the settings stay owned by the client.
    virtual void sessionStarted(const SessionSettings* settings) = 0;
    // Part of the interface; the engine never calls it.
    virtual void sessionEnded() = 0;
    // The session failed to start: 1 create failed, 3 sample rate does not fit, 4 join failed.
    virtual void errorOccurred(int code) = 0;
    // Forget every remote video stream; called while the client is destroyed.
    virtual void resetVideo() = 0;
    // Round-trip time of one ping to the session server.
    virtual void pingMeasured(int milliseconds) = 0;
    virtual bool optionalQuery() { return false; }

protected:
    ~SessionObserver() = default;
};
