#pragma once

#include "engine/service/ChatMessage.h"
#include "engine/service/CurlGlobal.h"
#include "engine/service/LocaleEntry.h"
#include "engine/service/PublicSession.h"
#include "engine/service/SessionSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Cursor over the JSON text of a request body; the text belongs to the request.
struct RequestBody
{
    const char* position = nullptr;
    int32_t remaining = 0;
};

// Accumulates one reply body; the block is always NUL-terminated and freed with the buffer.
struct ResponseBuffer
{
    ResponseBuffer() = default;
    ResponseBuffer(const ResponseBuffer&) = delete;
    ResponseBuffer& operator=(const ResponseBuffer&) = delete;
    ~ResponseBuffer();

    char* data = nullptr;
    size_t size = 0;
};

// libcurl's write callback: appends a chunk of the reply body.
size_t restWriteCallback(char* chunk, size_t size, size_t count, void* responseBuffer);
// libcurl's read callback: hands over the request body one byte per call.
size_t restReadCallback(char* buffer, size_t size, size_t count, void* requestBody);
// Size 0 and a block holding only the terminator.
void initResponseBuffer(ResponseBuffer& buffer);

// Client of the service's JSON API. Stateless: make one on the stack per request.
// Each operation blocks its thread for one HTTP request and returns true only for a
// completed transfer with status 200 and a reply that reads as the operation needs;
// an out record is written only when the operation returns true.
class RestClient
{
public:
    RestClient() = default;
    // cancelled is asked about once a second while a request waits for the service; true
    // abandons the request (it then fails), so a thread that is told to end need not wait for
    // the request's time-out.
    explicit RestClient(std::function<bool()> cancelled) : cancelled(std::move(cancelled)) {}
    virtual ~RestClient() = default;

    bool loginSession(const std::string& sessionId, SessionSettings& settings);
    bool createSession(const std::string& username, const std::string& passwordDigest,
                       int sampleRate, int samplesPerBuffer, int bitDepth, int codec,
                       const std::string& locale, bool publicSession,
                       const std::string& description, SessionSettings& settings);
    bool getMessages(int lastMessageId, const std::string& sessionId, MessageList& list);
    bool postMessage(const std::string& sessionId, const std::string& sender,
                     const std::string& content);
    bool getPublicSessions(PublicSessionList& list);
    bool getLocales(const std::string& username, const std::string& passwordDigest,
                    std::vector<LocaleEntry>& locales);

    // The service's base URL: the environment variable PELLIMORE_API_URL when set, else
    // the built-in default. False, with a diagnostic line, for anything but https or
    // http to a loopback host, since requests carry the password digest.
    static bool apiBaseUrl(std::string& url);

private:
    std::function<bool()> cancelled;
};
