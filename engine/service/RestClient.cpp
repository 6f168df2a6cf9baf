/*
 * Turns each service operation into one blocking HTTP exchange and copies the JSON reply into
 * plain records. An operation has buildUrl join its path to the base that apiBaseUrl has checked,
 * writes a JSON body if it posts, and passes the Request to fetchJson, which runs perform and then
 * parseReply. During the transfer libcurl calls back to pull the body, collect the reply, watch
 * the headers and ask about cancelling. A failed transfer ends in false, whereas malformed JSON
 * ends in a null root, so the operations test the shape of the document before they read it.
 */
#include "engine/service/RestClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#ifndef PELLIMORE_DEFAULT_API_URL
#define PELLIMORE_DEFAULT_API_URL "http://127.0.0.1:18080"
#endif

namespace
{
// Sent as "version" in the login and create bodies only; the other requests carry no version.
const char* const apiVersion = "0.9.1";

// Several requests block the message thread, so none may hang for good.
const long connectTimeoutSeconds = 10;
// The total includes connecting, so a connect that takes 8 seconds leaves at most 22 for the rest
// of the exchange.
const long totalTimeoutSeconds = 30;

using Value = rapidjson::Value;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The deleters let every early return release what libcurl allocated; unique_ptr calls them only
// for non-null pointers.
struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlHandleDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Strings returned by curl_url_get belong to the caller and have to go back through curl_free, not
// free or delete.
struct CurlStringDeleter
{
    void operator()(char* text) const { curl_free(text); }
};

std::string lowerCase(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isLoopbackHost(const std::string& host)
{
    if (lowerCase(host) == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // libcurl's URL parser returns an IPv6 host with its brackets, which inet_pton does not
    // accept, so "[::1]" is cut to "::1" first.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    {
        in6_addr v6{};
        const std::string inner = host.substr(1, host.size() - 2);
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

// One path segment with every byte but the unreserved ones percent-encoded. An empty,
// "." or ".." segment would change which resource is addressed, so it is refused.
bool appendSegment(std::string& url, const std::string& segment)
{
    if (segment.empty() || segment == "." || segment == "..")
    {
        std::fputs("RestClient: request refused: empty, \".\" or \"..\" path segment\n", stderr);
        return false;
    }
    static const char hex[] = "0123456789ABCDEF";
    url += '/';
    for (unsigned char c : segment)
    {
        // A slash inside a segment must not pass as it is, or it would split the segment in two.
        // It is byte 0x2F, so the high half gives '2', the low half 'F', and "a/b" becomes
        // "a%2Fb".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        {
            url += static_cast<char>(c);
        }
        else
        {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
    return true;
}

// The endpoint is appended as written, since it holds slashes of its own; only the segments are
// encoded. After a refused segment url holds a partial address, so callers must stop on false.
bool buildUrl(const char* endpoint, std::initializer_list<std::string> segments, std::string& url)
{
    if (!RestClient::apiBaseUrl(url))
        return false;
    url += "/api/v1/";
    url += endpoint;
    for (const std::string& segment : segments)
        if (!appendSegment(url, segment))
            return false;
    return true;
}

void writeString(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    // The length is passed explicitly, so text with a NUL inside is written whole instead of being
    // cut there.
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void writeInt(JsonWriter& writer, const char* key, int value)
{
    writer.Key(key);
    writer.Int(value);
}

enum class Method
{
    Get,
    Post
};

// What perform needs for one transfer. The cancelled pointer is borrowed from the RestClient,
// which outlives the request because the operation blocks until the transfer ends.
struct Request
{
    Method method = Method::Get;
    std::string url;
    std::string body;
    bool verbose = true;
    bool jsonHeader = true;
    const std::function<bool()>* cancelled = nullptr;
};

// libcurl's progress callback: a non-zero result abandons the transfer.
int progressCallback(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(cancelled))() ? 1 : 0;
}

// libcurl takes a reply that breaks off after its status line for a complete one; a reply
// counts only once its header section has ended with the empty line.
size_t headerCallback(char* line, size_t size, size_t count, void* headersEnded)
{
    // One transfer can bring several header sections, for instance a 100 Continue before the real
    // reply. Each status line clears the flag again, so at the end it tells about the last section
    // and not an earlier one.
    const size_t n = size * count;
    bool& ended = *static_cast<bool*>(headersEnded);
    if (n >= 5 && std::memcmp(line, "HTTP/", 5) == 0)
        ended = false;
    else if ((n == 2 && line[0] == '\r' && line[1] == '\n') || (n == 1 && line[0] == '\n'))
        ended = true;
    // libcurl treats any other count than the one it passed in as an error and aborts the
    // transfer.
    return n;
}

// Runs one transfer. True only when it completed and the status is 200; the reply
// text is then in the buffer.
bool perform(const Request& request, ResponseBuffer& reply)
{
    // RequestBody counts the remaining bytes in an int32_t, so a longer body would not fit the
    // cursor.
    if (request.body.size() > static_cast<size_t>(INT32_MAX))
        return false;
    RequestBody body;
    // The cursor points into request.body without copying, so that string must stay unchanged
    // until the transfer is over.
    body.position = request.body.data();
    body.remaining = static_cast<int32_t>(request.body.size());
    // Runs before anything can fail in libcurl, so the buffer holds a valid empty string even when
    // the reply has no body.
    initResponseBuffer(reply);

    // Declared before the handle so that on an early return the handle is destroyed first; libcurl
    // does not copy the header list, and the handle must not outlive it while still in use.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    CURL* curl = handle.get();
    if (curl == nullptr)
        return false;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.method == Method::Post)
    {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, restReadCallback);
        curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    }
    if (request.verbose)
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    // With the size known, libcurl sends a Content-Length and asks the read callback for just that
    // many bytes; without it the body's length would be unknown in advance.
    if (request.method == Method::Post)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, restWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (request.jsonHeader)
    {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        if (!headers)
            return false;
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
    bool headersEnded = false;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headersEnded);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalTimeoutSeconds);
    // Time-outs must not use signals: requests run on several threads at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Tests both the pointer and the function: a default-constructed RestClient holds an empty
    // std::function, and calling that would throw from inside libcurl's callback.
    if (request.cancelled != nullptr && *request.cancelled)
    {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.cancelled);
        // libcurl leaves progress reports off by default, and the callback set above is not called
        // until this is switched on.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // Has to be read before the handle is released. The status stays 0 if no status line arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    handle.reset();
    headers.reset();
    // All three conditions are needed: a 404 also completes with CURLE_OK, and a 200 can break off
    // within its headers. Other success codes such as 201 or 204 count as failure too.
    return result == CURLE_OK && headersEnded && status == 200;
}

// Anything but exactly one JSON value with only whitespace around it leaves a null root.
// A JSON text never holds a raw NUL, and the parser would take one for the end of the text.
void parseReply(const ResponseBuffer& reply, rapidjson::Document& document)
{
    // reply.data is never null here, since perform has prepared the buffer, so a size of 0 is
    // fine; the empty text then fails to parse and gives the null root.
    if (std::memchr(reply.data, '\0', reply.size) != nullptr)
    {
        document.SetNull();
        return;
    }
    // The iterative parser keeps its state on the heap, so a deeply nested reply cannot exhaust
    // the thread's stack as recursive descent could.
    document.Parse<rapidjson::kParseIterativeFlag>(reply.data, reply.size);
    if (document.HasParseError())
        document.SetNull();
}

// Performs the request; on success the reply is parsed as parseReply does.
bool fetchJson(const Request& request, rapidjson::Document& document)
{
    // The buffer can go at the end of this function because the parse is not in situ: the document
    // keeps its own copies of the strings.
    ResponseBuffer reply;
    if (!perform(request, reply))
        return false;
    parseReply(reply, document);
    return true;
}

// Null for a missing member and also when the value is no object, because RapidJSON asserts on
// FindMember for other types. The pointer leads into the document and is good only while that
// lives unchanged.
const Value* findMember(const Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A missing member, a null and a value of another type all read as empty text, so callers that
// must tell them apart ask hasString first.
std::string readText(const Value& object, const char* name)
{
    const Value* value = findMember(object, name);
    if (value == nullptr || !value->IsString())
        return std::string();
    return std::string(value->GetString(), value->GetStringLength());
}

// Only a whole number within 32 bits counts: 48000 is read as it is, while "48000" in quotes,
// 48000.5 and 3000000000 all give 0, the same as a missing member.
int32_t readInt(const Value& object, const char* name)
{
    const Value* value = findMember(object, name);
    return value != nullptr && value->IsInt() ? value->GetInt() : 0;
}

bool hasArray(const Value& object, const char* name)
{
    const Value* value = findMember(object, name);
    return value != nullptr && value->IsArray();
}

bool hasString(const Value& object, const char* name)
{
    const Value* value = findMember(object, name);
    return value != nullptr && value->IsString();
}

// The members that the create and the login reply share.
void readSession(const Value& root, SessionSettings& settings)
{
    // Every field below is overwritten, with empty text or 0 where the reply lacks the member, so
    // no value of an earlier session stays behind in them.
    settings.ip = readText(root, "ip");
    settings.port = static_cast<uint16_t>(readInt(root, "port"));
    settings.sessionId = readText(root, "sessionId");
    settings.sessionPw = readText(root, "sessionPw");
    settings.sampleRate = readInt(root, "sampleRate");
    settings.samplesPerBuffer = readInt(root, "samplesPerBuffer");
    settings.bitDepth = readInt(root, "bitDepth");
    settings.codec = readInt(root, "codec");
    settings.aesKey = readText(root, "aesKey");
    settings.aesIv = readText(root, "aesIv");
    settings.message = readText(root, "message");
}
}

ResponseBuffer::~ResponseBuffer()
{
    std::free(data);
}

void initResponseBuffer(ResponseBuffer& buffer)
{
    // Makes the buffer reusable: an earlier block is released first, and for a new buffer the
    // pointer is null, which free ignores.
    std::free(buffer.data);
    buffer.data = static_cast<char*>(std::malloc(1));
    if (buffer.data == nullptr)
    {
        std::fputs("malloc() failed\n", stderr);
        std::exit(1);
    }
    buffer.data[0] = '\0';
    buffer.size = 0;
}

// libcurl may deliver the body in many pieces, none of them NUL-terminated. Each call grows the
// block to fit: with 10 bytes held and 5 arriving it becomes 16 bytes, the chunk lands at offset
// 10 and the terminator at 15.
size_t restWriteCallback(char* chunk, size_t size, size_t count, void* responseBuffer)
{
    auto* buffer = static_cast<ResponseBuffer*>(responseBuffer);
    const size_t n = size * count;
    const size_t total = buffer->size + n;
    auto* grown = static_cast<char*>(std::realloc(buffer->data, total + 1));
    if (grown == nullptr)
    {
        std::fputs("realloc() failed\n", stderr);
        // Ends the whole process, so the code after it and the callers need not handle a missing
        // block.
        std::exit(1);
    }
    buffer->data = grown;
    std::memcpy(buffer->data + buffer->size, chunk, n);
    buffer->data[total] = '\0';
    buffer->size = total;
    return n;
}

// Returning 0 tells libcurl that the body is finished. The room is checked as well, since a byte
// must not be written into a buffer of size 0.
size_t restReadCallback(char* buffer, size_t size, size_t count, void* requestBody)
{
    auto* body = static_cast<RequestBody*>(requestBody);
    if (body->remaining == 0 || size * count == 0)
        return 0;
    *buffer = *body->position;
    ++body->position;
    --body->remaining;
    return 1;
}

bool RestClient::apiBaseUrl(std::string& url)
{
    const char* fromEnvironment = std::getenv("PELLIMORE_API_URL");
    // A variable that is set but empty counts as not set, so the built-in default applies.
    const bool overridden = fromEnvironment != nullptr && *fromEnvironment != '\0';
    std::string base = overridden ? fromEnvironment : PELLIMORE_DEFAULT_API_URL;

    std::unique_ptr<CURLU, UrlHandleDeleter> parsed(curl_url());
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    // No flags are given, so libcurl refuses text without a scheme, such as "example.com", instead
    // of guessing one.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK
        || curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK)
    {
        // The scheme may already have been allocated when fetching the host fails, and no
        // unique_ptr owns it yet; curl_free accepts null for the other cases.
        curl_free(rawScheme);
        std::fputs("RestClient: request refused: PELLIMORE_API_URL is not a valid URL\n", stderr);
        return false;
    }
    std::unique_ptr<char, CurlStringDeleter> scheme(rawScheme);
    std::unique_ptr<char, CurlStringDeleter> host(rawHost);
    const std::string schemeName = lowerCase(scheme.get());
    if (schemeName != "https" && !(schemeName == "http" && isLoopbackHost(host.get())))
    {
        std::fputs("RestClient: request refused: the API URL must be https "
                   "(plain http only for a loopback host)\n", stderr);
        return false;
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    url = base;
    return true;
}

// Leaves settings.username as it was, since only createSession reads that member.
bool RestClient::loginSession(const std::string& sessionId, SessionSettings& settings)
{
    Request request;
    request.cancelled = &cancelled;
    request.method = Method::Post;
    if (!buildUrl("session/login", {}, request.url))
        return false;
    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writeString(writer, "version", apiVersion);
    writeString(writer, "sessionId", sessionId);
    writer.EndObject();
    request.body.assign(text.GetString(), text.GetSize());

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    // Any object is accepted, even an empty one; nothing in settings has been touched up to this
    // check.
    if (!document.IsObject())
        return false;
    settings.version = readText(document, "version");
    readSession(document, settings);
    // The first buffer stands for the set: without it the three strings keep what the caller had,
    // and with it a missing second or third becomes empty.
    if (hasString(document, "vorbisBuffer0"))
    {
        std::fputs("VorbisBuffer Found...\n", stdout);
        settings.vorbisBuffer[0] = readText(document, "vorbisBuffer0");
        settings.vorbisBuffer[1] = readText(document, "vorbisBuffer1");
        settings.vorbisBuffer[2] = readText(document, "vorbisBuffer2");
    }
    return true;
}

bool RestClient::createSession(const std::string& username, const std::string& passwordDigest,
                               int sampleRate, int samplesPerBuffer, int bitDepth, int codec,
                               const std::string& locale, bool publicSession,
                               const std::string& description, SessionSettings& settings)
{
    Request request;
    request.cancelled = &cancelled;
    request.method = Method::Post;
    if (!buildUrl("session/create", {}, request.url))
        return false;
    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writeString(writer, "version", apiVersion);
    writeString(writer, "username", username);
    writeString(writer, "password", passwordDigest);
    writeInt(writer, "sampleRate", sampleRate);
    writeInt(writer, "samplesPerBuffer", samplesPerBuffer);
    writeInt(writer, "bitDepth", bitDepth);
    writeInt(writer, "codec", codec);
    writeString(writer, "locale", locale);
    writer.Key("publicSession");
    writer.Bool(publicSession);
    writeString(writer, "description", description);
    writer.EndObject();
    request.body.assign(text.GetString(), text.GetSize());

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    if (!document.IsObject())
        return false;
    settings.version = readText(document, "version");
    settings.username = readText(document, "username");
    readSession(document, settings);
    return true;
}

// For session "abc" and last id 17 the path ends in messenger/messages/abc/17. An empty session id
// is refused by appendSegment before any request is made.
bool RestClient::getMessages(int lastMessageId, const std::string& sessionId, MessageList& list)
{
    Request request;
    request.cancelled = &cancelled;
    if (!buildUrl("messenger/messages", {sessionId, std::to_string(lastMessageId)}, request.url))
        return false;
    request.jsonHeader = false;

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    // All three members are checked before the first write, so a reply that lacks one leaves list
    // unchanged.
    if (!hasArray(document, "messages") || !hasString(document, "sessionId")
        || !hasString(document, "timestamp"))
        return false;
    list.sessionId = readText(document, "sessionId");
    list.timestamp = readText(document, "timestamp");
    // Messages are appended in reply order to those already in the list. An element that is no
    // object still adds an entry, with id 0 and empty texts.
    for (const Value& element : document["messages"].GetArray())
    {
        ChatMessage message;
        message.id = readInt(element, "id");
        message.sender = readText(element, "sender");
        message.caption = readText(element, "caption");
        message.contentType = readText(element, "contentType");
        message.content = readText(element, "content");
        message.timestamp = readText(element, "timestamp");
        list.messages.push_back(std::move(message));
    }
    return true;
}

bool RestClient::postMessage(const std::string& sessionId, const std::string& sender,
                             const std::string& content)
{
    Request request;
    request.cancelled = &cancelled;
    request.method = Method::Post;
    if (!buildUrl("messenger/message", {sessionId}, request.url))
        return false;
    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writeString(writer, "sender", sender);
    writeString(writer, "caption", std::string());
    writeString(writer, "contentType", "CHAT");
    writeString(writer, "content", content);
    writer.EndObject();
    request.body.assign(text.GetString(), text.GetSize());

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    // Only the JSON literal true confirms the message; a 1, the text "true" or a missing member
    // returns false although the transfer itself worked.
    const Value* success = findMember(document, "success");
    return success != nullptr && success->IsTrue();
}

bool RestClient::getPublicSessions(PublicSessionList& list)
{
    Request request;
    request.cancelled = &cancelled;
    if (!buildUrl("session/public", {}, request.url))
        return false;
    request.jsonHeader = false;

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    if (!hasArray(document, "sessions"))
        return false;
    // The timestamp is optional here and reads as empty when absent; only the sessions array is
    // required.
    list.timestamp = readText(document, "timestamp");
    for (const Value& element : document["sessions"].GetArray())
    {
        PublicSession session;
        session.sessionId = readText(element, "sessionId");
        session.sessionOwner = readText(element, "sessionOwner");
        session.description = readText(element, "description");
        session.createdAt = readText(element, "createdAt");
        list.sessions.push_back(std::move(session));
    }
    return true;
}

// New entries go after those already in locales, so a caller that refreshes its list clears it
// first.
bool RestClient::getLocales(const std::string& username, const std::string& passwordDigest,
                            std::vector<LocaleEntry>& locales)
{
    Request request;
    request.cancelled = &cancelled;
    if (!buildUrl("session/locales", {username, passwordDigest}, request.url))
        return false;
    // The URL carries the password digest: no verbose lines for this request.
    request.verbose = false;

    rapidjson::Document document;
    if (!fetchJson(request, document))
        return false;
    if (document.IsArray())
    {
        for (const Value& element : document.GetArray())
            locales.push_back(LocaleEntry{readText(element, "locale"), readText(element, "label")});
    }
    return true;
}
