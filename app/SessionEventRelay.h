#pragma once

#include "engine/session/SessionObserver.h"

#include <cstdint>
#include <memory>
#include <mutex>

class MainComponent;

// Where the relays deliver: the main component while it exists, null once it is going.
struct SessionEventTarget
{
    std::mutex lock;
    MainComponent* main = nullptr;
};

// The observer of one session client. It tags each report with the session the client was
// started for, so that the message thread can drop reports of a client that has since been
// stopped, and it stops delivering once the main component is going. The client calls it
// until its own destruction, whose last report (resetVideo) deletes the relay.
class SessionEventRelay final : public SessionObserver
{
public:
    SessionEventRelay(std::shared_ptr<SessionEventTarget> target, uint64_t session);

    void sessionStarted(const SessionSettings* settings) override;
    void sessionEnded() override;
    void errorOccurred(int code) override;
    void resetVideo() override;
    void pingMeasured(int milliseconds) override;

private:
    ~SessionEventRelay() = default;

    const std::shared_ptr<SessionEventTarget> target;
    const uint64_t session;
};
