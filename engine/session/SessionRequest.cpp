/*
 * Sends the create or join request, and reports success only when the reply passes replyIsSound
 * and, for a joiner, the sample rate fits.
 */
#include "engine/session/SessionRequest.h"

#include "engine/crypto/Base64.h"
#include "engine/service/RestClient.h"

namespace
{
// A reply is used only when everything the session relies on is there and in range.
bool replyIsSound(const SessionSettings& s)
{
    // The decoded lengths are those of an AES-256 key and one 16-byte block for the IV.
    return !s.ip.empty() && s.port != 0 && s.sampleRate > 0 && s.samplesPerBuffer > 0
        && base64Decode(s.aesKey).size() == 32 && base64Decode(s.aesIv).size() == 16;
}
}

int SessionRequest::perform(SessionSettings& reply)
{
    const Parameters& p = parameters;
    RestClient rest;
    if (p.role == SessionRole::Creator)
    {
        if (!rest.createSession(p.userName, p.passwordDigest, p.sampleRate, p.samplesPerBuffer, p.bitDepth, p.codec,
                                p.locale, p.publicSession, p.description, reply)
            || !replyIsSound(reply))
            return CreateFailed;
        return 0;
    }
    if (!rest.loginSession(p.sessionId, reply) || !replyIsSound(reply))
        return JoinFailed;
    // A joiner at 48000 is refused a 44100 session, while -1 accepts either; reply is already
    // filled in both cases.
    if (p.sampleRate != -1 && p.sampleRate != reply.sampleRate)
        return SampleRateMismatch;
    return 0;
}
