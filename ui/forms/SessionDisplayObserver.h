#pragma once

// How a session display reports the user's actions to its owner.
class SessionDisplayObserver
{
public:
    // The receive-latency range in buffers; flush asks to re-buffer the received streams.
    virtual void receiveLatencyChanged(int minBuffers, int maxBuffers, bool flush) = 0;
    virtual void stopSession() = 0;
    virtual void enableVideo(bool on) = 0;

protected:
    ~SessionDisplayObserver() = default;
};
