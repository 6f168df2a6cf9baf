#pragma once
#include <string>

#include "engine/service/SessionSettings.h"
#include "engine/session/SessionRole.h"

// The create or join request that starts a session, with the checks the session relies on.
class SessionRequest
{
public:
    // Error codes the client reports through SessionObserver::errorOccurred.
    static constexpr int CreateFailed = 1;
    static constexpr int SampleRateMismatch = 3;
    static constexpr int JoinFailed = 4;

    struct Parameters
    {
        SessionRole role = SessionRole::None;
        // Creator
        std::string userName;
        std::string passwordDigest;
        int bitDepth = 0;
        std::string locale;
        int codec = 0;
        bool publicSession = false;
        std::string description;
        // Joiner
        std::string sessionId;
        // Creator: the device's; Joiner: -1 takes the session's, anything else must match it.
        int sampleRate = 0;
        int samplesPerBuffer = 0;
    };

    explicit SessionRequest(const Parameters& parameters) : parameters(parameters) {}

    // Asks the service. 0 with the session in reply when it answered soundly and the rate
    // fits; otherwise the error code to report.
    int perform(SessionSettings& reply);

private:
    const Parameters& parameters;
};
