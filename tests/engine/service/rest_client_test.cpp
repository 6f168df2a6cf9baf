/*
 * Runs RestClient against a local RefService over real HTTP and checks both directions. The
 * service records the last request, so method, path, headers and body can be compared, and it can
 * be given a canned reply to see how the client reads odd JSON, status codes and broken transfers.
 * The base URL comes from the PELLIMORE_API_URL environment variable, which is shared by the whole
 * process and which several tests replace. Output structs are often filled with marks first, so
 * that a failed call can be seen to leave them alone. The last tests call the transfer callbacks
 * directly, without a service.
 */
#include "engine/service/RestClient.h"
#include "tests/support/RefService.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Built before main runs, so it exists before any test makes a request and before the threaded
// test starts its threads.
const CurlGlobal curlGlobal;

const std::string digest = "5f4dcc3b5aa765d61d8327deb882cf99";
using Reply = RefService::Reply;
using Members = std::vector<std::pair<std::string, std::string>>;

// The members of a JSON object body in order, each value as its JSON text kind and value.
Members membersOf(const std::string& body)
{
    // Parsed by length, so a NUL inside the body is seen as part of it and does not end it early.
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    Members members;
    // The body itself goes into the returned pair, so a failed comparison prints what was really
    // sent.
    if (document.HasParseError() || !document.IsObject())
        return {{"not a JSON object", body}};
    for (const auto& member : document.GetObject())
    {
        // Integers and booleans carry their kind, so the number 105 becomes "int 105" and cannot
        // pass for the string "105". Null, arrays, objects and numbers that are no int become
        // "other".
        std::string value;
        if (member.value.IsString())
            value = std::string(member.value.GetString(), member.value.GetStringLength());
        else if (member.value.IsInt())
            value = "int " + std::to_string(member.value.GetInt());
        else if (member.value.IsBool())
            value = member.value.GetBool() ? "bool true" : "bool false";
        else
            value = "other";
        members.emplace_back(member.name.GetString(), value);
    }
    return members;
}

// GoogleTest builds a new fixture for each test, so request counts, sessions and canned replies do
// not leak from one test to the next. The URL is exported again every time because some tests
// leave PELLIMORE_API_URL pointing elsewhere.
class RestClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
    }

    // Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. After
    // a failed create the test goes on with the settings as they are.
    SessionSettings create(const std::string& user, bool isPublic, const std::string& description)
    {
        SessionSettings settings;
        EXPECT_TRUE(RestClient().createSession(user, digest, 48000, 256, 24, 105, "en_GB", isPublic,
                                               description, settings));
        return settings;
    }

    RefService service;
};

TEST_F(RestClientTest, CreateSendsEscapedBodyAndReadsTheSession)
{
    const std::string user = "al \"q\" \\ x";
    // Covers the characters JSON must escape: quotes, the backslash and control characters,
    // including 0x01, which has no short escape. The last two bytes are one UTF-8 character.
    const std::string description = "say \"hi\" \\ \n\t\x01 \xC3\xBC";
    const SessionSettings settings = create(user, true, description);

    const auto request = service.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/session/create");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.bodyLength));
    EXPECT_EQ(request.body.size(), request.bodyLength);
    // Compares decoded members, so any valid escaping passes, but their order and kinds must
    // match. A number sent as a string would fail.
    const Members expected = {{"version", "0.9.1"}, {"username", user}, {"password", digest},
                              {"sampleRate", "int 48000"}, {"samplesPerBuffer", "int 256"},
                              {"bitDepth", "int 24"}, {"codec", "int 105"}, {"locale", "en_GB"},
                              {"publicSession", "bool true"}, {"description", description}};
    EXPECT_EQ(membersOf(request.body), expected);

    EXPECT_EQ(settings.version, "0.9.1");
    EXPECT_EQ(settings.username, user);
    EXPECT_EQ(settings.ip, "127.0.0.1");
    EXPECT_EQ(settings.port, service.udpPort());
    EXPECT_EQ(settings.sessionId.size(), 6u);
    EXPECT_FALSE(settings.sessionPw.empty());
    EXPECT_EQ(settings.codec, 105);
    EXPECT_EQ(settings.sampleRate, 48000);
    EXPECT_EQ(settings.samplesPerBuffer, 256);
    EXPECT_EQ(settings.bitDepth, 24);
    EXPECT_FALSE(settings.message.empty());
    EXPECT_EQ(settings.aesKey.size(), 44u); // base64 of 32 bytes
    EXPECT_EQ(settings.aesIv.size(), 24u); // base64 of 16 bytes
}

TEST_F(RestClientTest, LoginJoinsTheSessionAndLeavesTheUserName)
{
    const SessionSettings created = create("owner", false, "");
    SessionSettings joined;
    // Set before the call because the login reply does not fill the user name; the check below
    // shows it survives.
    joined.username = "joiner";
    ASSERT_TRUE(RestClient().loginSession(created.sessionId, joined));

    const auto request = service.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/session/login");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.bodyLength));
    EXPECT_EQ(membersOf(request.body), (Members{{"version", "0.9.1"}, {"sessionId", created.sessionId}}));

    EXPECT_EQ(joined.username, "joiner");
    EXPECT_EQ(joined.ip, created.ip);
    EXPECT_EQ(joined.port, created.port);
    EXPECT_EQ(joined.sessionId, created.sessionId);
    EXPECT_EQ(joined.sessionPw, created.sessionPw);
    EXPECT_EQ(joined.sampleRate, 48000);
    EXPECT_EQ(joined.samplesPerBuffer, 256);
    EXPECT_EQ(joined.bitDepth, 24);
    EXPECT_EQ(joined.codec, 105);
    // Both members must hold the same key and iv as the creator's.
    EXPECT_EQ(joined.aesKey, created.aesKey);
    EXPECT_EQ(joined.aesIv, created.aesIv);

    // A refused login must not touch the caller's record, so a value set beforehand has to
    // survive.
    SessionSettings untouched;
    untouched.sessionId = "kept";
    EXPECT_FALSE(RestClient().loginSession("ZZZZZZ", untouched)); // the service answers 404
    EXPECT_EQ(untouched.sessionId, "kept");
}

TEST_F(RestClientTest, ChatMessagesArePostedAndFetchedWithIdsRisingAcrossSessions)
{
    const SessionSettings a = create("alice", false, "");
    const SessionSettings b = create("bob", false, "");
    const std::string line = "quote \" backslash \\ tab \t end";
    ASSERT_TRUE(RestClient().postMessage(a.sessionId, "Al", line));
    auto request = service.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/messenger/message/" + a.sessionId);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.bodyLength));
    EXPECT_EQ(membersOf(request.body),
              (Members{{"sender", "Al"}, {"caption", ""}, {"contentType", "CHAT"}, {"content", line}}));
    // Posted between the two messages of session a, so that its id can be compared with both.
    ASSERT_TRUE(RestClient().postMessage(b.sessionId, "Bo", "in b"));
    ASSERT_TRUE(RestClient().postMessage(a.sessionId, "Al", "second"));

    MessageList all;
    // -1 lies below the ids in use and so asks for everything in the session.
    ASSERT_TRUE(RestClient().getMessages(-1, a.sessionId, all));
    request = service.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/messenger/messages/" + a.sessionId + "/-1");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_EQ(request.bodyLength, 0u);
    EXPECT_EQ(all.sessionId, a.sessionId);
    EXPECT_FALSE(all.timestamp.empty());
    ASSERT_EQ(all.messages.size(), 2u);
    EXPECT_EQ(all.messages[0].sender, "Al");
    EXPECT_EQ(all.messages[0].caption, "");
    EXPECT_EQ(all.messages[0].contentType, "CHAT");
    EXPECT_EQ(all.messages[0].content, line);
    EXPECT_FALSE(all.messages[0].timestamp.empty());
    EXPECT_EQ(all.messages[1].content, "second");

    MessageList inB;
    ASSERT_TRUE(RestClient().getMessages(-1, b.sessionId, inB));
    ASSERT_EQ(inB.messages.size(), 1u);
    // The id in b lies strictly between the two in a, which shows one counter for all sessions and
    // not one per session.
    EXPECT_GT(inB.messages[0].id, all.messages[0].id);
    EXPECT_LT(inB.messages[0].id, all.messages[1].id);

    MessageList newer;
    // Asking with the id of the first message returns only the second: the given id is excluded,
    // so a caller can pass the last id it has seen without getting that message again.
    ASSERT_TRUE(RestClient().getMessages(all.messages[0].id, a.sessionId, newer));
    ASSERT_EQ(newer.messages.size(), 1u);
    EXPECT_EQ(newer.messages[0].content, "second");
}

TEST_F(RestClientTest, PublicSessionsListOnlyThePublicOnes)
{
    const SessionSettings open = create("carol", true, "jam \"night\"");
    // Exists only to be missing from the list, which must hold exactly one entry.
    const SessionSettings closed = create("dave", false, "private");
    PublicSessionList list;
    ASSERT_TRUE(RestClient().getPublicSessions(list));
    const auto request = service.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/session/public");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_FALSE(list.timestamp.empty());
    ASSERT_EQ(list.sessions.size(), 1u);
    EXPECT_EQ(list.sessions[0].sessionId, open.sessionId);
    EXPECT_EQ(list.sessions[0].sessionOwner, "carol");
    EXPECT_EQ(list.sessions[0].description, "jam \"night\"");
    EXPECT_FALSE(list.sessions[0].createdAt.empty());
}

TEST_F(RestClientTest, PathSegmentsArePercentEncoded)
{
    // A slash must become %2F or it would split the segment in two. The characters - . _ ~ stay as
    // they are. In the last case the percent sign itself is encoded, so "%2e" arrives as those
    // three characters and is not decoded to a dot.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b/c", "a%20b%2Fc"},
        {"\xC3\xBC~-._Az9", "%C3%BC~-._Az9"},
        {"%2e?#", "%252e%3F%23"},
    };
    for (const auto& [user, encoded] : cases)
    {
        std::vector<LocaleEntry> locales;
        EXPECT_TRUE(RestClient().getLocales(user, digest, locales)) << user;
        const auto request = service.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/api/v1/session/locales/" + encoded + "/" + digest);
        // This GET does carry a Content-Type, unlike those for messages and public sessions.
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        ASSERT_FALSE(locales.empty()) << user;
        EXPECT_EQ(locales[0].locale, "de_DE");
        EXPECT_EQ(locales[0].label, "Germany");
    }
    std::vector<LocaleEntry> refused;
    EXPECT_FALSE(RestClient().getLocales("someone", "0000", refused)); // 401 for a wrong digest
    EXPECT_TRUE(refused.empty());

    // The call fails, but the service still recorded the request, so its path can be checked.
    EXPECT_FALSE(RestClient().postMessage("x y", "s", "c")); // no such session
    EXPECT_EQ(service.lastRequest().path, "/api/v1/messenger/message/x%20y");
}

TEST_F(RestClientTest, SegmentsThatWouldChangeThePathAreNotSent)
{
    // Percent-encoding cannot defuse these: dots are left as they are, and "." or ".." would be
    // resolved as path steps. An empty segment would leave two slashes in a row.
    for (const std::string segment : {"", ".", ".."})
    {
        MessageList list;
        std::vector<LocaleEntry> locales;
        EXPECT_FALSE(RestClient().getMessages(1, segment, list));
        EXPECT_FALSE(RestClient().postMessage(segment, "s", "c"));
        EXPECT_FALSE(RestClient().getLocales(segment, digest, locales));
        EXPECT_FALSE(RestClient().getLocales("user", segment, locales));
    }
    // No request arrived at all, so the failures above come from the client and not from an error
    // reply.
    EXPECT_EQ(service.lastRequest().count, 0);
}

// One canned reply, one operation, and what it must yield.
struct ReplyCase
{
    const char* name;
    Reply reply;
    std::function<void()> check;
};

void runCases(RefService& service, const std::vector<ReplyCase>& cases)
{
    for (const ReplyCase& c : cases)
    {
        // Adds the case name to every failure inside the check, whose own lines are shared by many
        // cases.
        SCOPED_TRACE(c.name);
        // A failure here leaves runCases and skips the remaining cases, which would otherwise meet
        // the wrong reply.
        ASSERT_TRUE(service.setNextReply(c.reply));
        c.check();
    }
}

Reply body(std::string text)
{
    Reply reply;
    reply.body = std::move(text);
    return reply;
}

// Well-formed JSON nested 100000 levels deep. A parser that calls itself once per level could run
// out of stack on it, so the cases that use it also check that the client survives.
const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');

// A login record holding marks, so that a failed read can be told from an untouched one.
SessionSettings marked()
{
    SessionSettings settings;
    settings.username = "mark";
    settings.sessionId = "mark";
    settings.vorbisBuffer = {"v0", "v1", "v2"};
    return settings;
}

// Looks at the session id, the user name and the first buffer as samples of the record that
// marked() filled.
void expectUntouched(const SessionSettings& settings)
{
    EXPECT_EQ(settings.sessionId, "mark");
    EXPECT_EQ(settings.username, "mark");
    EXPECT_EQ(settings.vorbisBuffer[0], "v0");
}

TEST_F(RestClientTest, SessionRepliesAreTypeChecked)
{
    // The helper is shared by replies that are no single JSON object. They must fail as a whole,
    // without storing a part.
    auto loginFails = [] {
        SessionSettings s = marked();
        EXPECT_FALSE(RestClient().loginSession("ABCDEF", s));
        expectUntouched(s);
    };
    auto createFails = [] {
        SessionSettings s = marked();
        EXPECT_FALSE(RestClient().createSession("u", digest, 1, 1, 16, 105, "de_DE", false, "", s));
        expectUntouched(s);
    };
    // The NUL case passes its length of 4 explicitly; without it the string would end at the NUL
    // and be a valid "{}". The unclosed array checks that depth is also survived when the text
    // ends in the middle.
    runCases(service, {
        {"array", body("[1,2]"), loginFails},
        {"not JSON", body("<html>"), loginFails},
        {"empty", body(""), loginFails},
        {"two values", body("{} {}"), createFails},
        {"NUL inside", body(std::string("{}\0x", 4)), createFails},
        {"deep array", body(deepArray), createFails},
        {"unclosed deep array", body(std::string(100000, '[')), loginFails},
        {"wrong types", body(R"({"ip":5,"port":"9","sessionId":"ABCDEF","sampleRate":4.5,)"
                             R"("codec":4294967296,"aesKey":null,"username":"x"})"),
         [] {
             // A member of the wrong type does not fail the reply; it reads as empty or 0 and
             // replaces what was there.
             SessionSettings s = marked();
             ASSERT_TRUE(RestClient().loginSession("ABCDEF", s));
             EXPECT_EQ(s.ip, "");
             EXPECT_EQ(s.port, 0);
             EXPECT_EQ(s.sessionId, "ABCDEF");
             EXPECT_EQ(s.sampleRate, 0);
             // 4294967296 is 2 to the power of 32 and does not fit an int, so it counts as a wrong
             // type and is not cut down.
             EXPECT_EQ(s.codec, 0);
             EXPECT_EQ(s.aesKey, "");
             EXPECT_EQ(s.username, "mark"); // a login reply does not set it
             EXPECT_EQ(s.vorbisBuffer[0], "v0");
         }},
        {"deep member", body(R"({"ip":)" + deepArray + R"(,"port":70000})"),
         [] {
             // Here the deep array is the value of one member of an object, so only that member is
             // lost. At the top level the same array fails the reply.
             SessionSettings s = marked();
             ASSERT_TRUE(RestClient().createSession("u", digest, 1, 1, 16, 105, "de_DE", false, "", s));
             EXPECT_EQ(s.ip, "");
             // The port is kept in 16 bits: 70000 - 65536 gives 4464.
             EXPECT_EQ(s.port, 70000 % 65536);
             // A create reply does set the user name, so a missing member clears the mark. The
             // login case above keeps it.
             EXPECT_EQ(s.username, "");
             EXPECT_EQ(s.vorbisBuffer[0], "v0"); // a create reply does not set them
         }},
        {"vorbis number", body(R"({"vorbisBuffer0":1,"vorbisBuffer1":"b"})"),
         [] {
             SessionSettings s = marked();
             ::testing::internal::CaptureStdout();
             ASSERT_TRUE(RestClient().loginSession("ABCDEF", s));
             EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
             // The first buffer decides for all of them: as it is a number, the valid string "b"
             // is ignored too and nothing is printed.
             EXPECT_EQ(s.vorbisBuffer[1], "v1");
         }},
        {"vorbis strings", body(R"({"vorbisBuffer0":"a","vorbisBuffer1":"b"})"),
         [] {
             SessionSettings s = marked();
             ::testing::internal::CaptureStdout();
             ASSERT_TRUE(RestClient().loginSession("ABCDEF", s));
             EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VorbisBuffer Found...\n");
             EXPECT_EQ(s.vorbisBuffer[0], "a");
             EXPECT_EQ(s.vorbisBuffer[1], "b");
             // Once the first buffer is a string the others are read as well, and the missing
             // third becomes empty instead of keeping "v2".
             EXPECT_EQ(s.vorbisBuffer[2], "");
         }},
    });
}

TEST_F(RestClientTest, ListRepliesAreTypeChecked)
{
    // Returns a check built from the expected result. The inner lambda captures by value because
    // it runs later, in runCases, when these parameters are gone.
    auto messages = [](bool ok, size_t count) {
        return [ok, count] {
            MessageList list;
            list.sessionId = "mark";
            EXPECT_EQ(RestClient().getMessages(-1, "S", list), ok);
            // The session id is taken over on success alone; after a failure the mark is still
            // there.
            EXPECT_EQ(list.sessionId, ok ? "S" : "mark");
            EXPECT_EQ(list.messages.size(), count);
        };
    };
    auto post = [](bool ok) { return [ok] { EXPECT_EQ(RestClient().postMessage("S", "s", "c"), ok); }; };
    // The expected timestamp is passed separately, because a reply without one may still succeed,
    // and a failed reply that contains "T" must leave the field empty.
    auto publicList = [](bool ok, const char* timestamp) {
        return [ok, timestamp] {
            PublicSessionList list;
            EXPECT_EQ(RestClient().getPublicSessions(list), ok);
            EXPECT_EQ(list.timestamp, timestamp);
            EXPECT_TRUE(list.sessions.empty());
        };
    };
    auto locales = [](std::vector<LocaleEntry> expected) {
        return [expected] {
            std::vector<LocaleEntry> entries;
            // Succeeds for every case here, even a malformed or empty body. The difference shows
            // only in the entries: an unusable document gives none, while an array gives one per
            // element.
            EXPECT_TRUE(RestClient().getLocales("u", digest, entries));
            ASSERT_EQ(entries.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ(entries[i].locale, expected[i].locale);
                EXPECT_EQ(entries[i].label, expected[i].label);
            }
        };
    };
    // The lists differ in what they require: messages fail without a timestamp, public sessions do
    // not. The deep locales case is an array with one element that is no object, which yields one
    // blank entry.
    runCases(service, {
        {"messages empty", body(R"({"messages":[],"sessionId":"S","timestamp":"T"})"), messages(true, 0)},
        {"messages without timestamp", body(R"({"messages":[],"sessionId":"S"})"), messages(false, 0)},
        {"messages not an array", body(R"({"messages":{},"sessionId":"S","timestamp":"T"})"),
         messages(false, 0)},
        {"messages empty body", body(""), messages(false, 0)},
        {"message elements of any kind",
         body(R"({"messages":[{"sender":"x","id":"7"},5],"sessionId":"S","timestamp":"T"})"),
         [] {
             MessageList list;
             ASSERT_TRUE(RestClient().getMessages(-1, "S", list));
             ASSERT_EQ(list.messages.size(), 2u);
             // The id arrived as the string "7", which is not converted. The element 5 is no
             // object but still counts as a message, with empty fields.
             EXPECT_EQ(list.messages[0].id, 0);
             EXPECT_EQ(list.messages[0].sender, "x");
             EXPECT_EQ(list.messages[1].sender, "");
         }},
        {"post true", body(R"({"success":true})"), post(true)},
        {"post string", body(R"({"success":"true"})"), post(false)},
        {"post false", body(R"({"success":false})"), post(false)},
        {"post missing", body("{}"), post(false)},
        {"post malformed", body(R"({"success":true)"), post(false)},
        {"public empty body", body(""), publicList(false, "")},
        {"public empty sessions", body(R"({"sessions":[]})"), publicList(true, "")},
        {"public sessions not an array", body(R"({"sessions":{},"timestamp":"T"})"), publicList(false, "")},
        {"public deep", body(R"({"sessions":[],"timestamp":)" + deepArray + "}"), publicList(true, "")},
        {"locales object", body(R"({"locale":"x","label":"y"})"), locales({})},
        {"locales missing label", body(R"([{"locale":"de_DE"}])"), locales({{"de_DE", ""}})},
        {"locales malformed", body(R"([{"locale":"de_DE"})"), locales({})},
        {"locales empty", body(""), locales({})},
        {"locales deep", body(deepArray), locales({{"", ""}})},
    });
}

TEST_F(RestClientTest, OnlyACompleteTransferWithStatus200Succeeds)
{
    // The body is valid in every failing case below, so a failure can come only from the status or
    // the broken transfer.
    const std::string good = R"([{"locale":"a","label":"b"}])";
    auto fails = [] {
        std::vector<LocaleEntry> entries;
        EXPECT_FALSE(RestClient().getLocales("u", digest, entries));
        EXPECT_TRUE(entries.empty());
    };
    std::vector<ReplyCase> cases;
    // 201 and 204 are included because they are success codes in HTTP, yet the client accepts
    // nothing but 200.
    for (int status : {201, 204, 401, 500})
    {
        Reply reply = body(good);
        reply.status = status;
        cases.push_back({"status", reply, fails});
    }
    Reply afterStatus = body(good);
    afterStatus.cut = Reply::Cut::AfterStatus;
    cases.push_back({"cut after the status line", afterStatus, fails});
    // The status is already 200 when the connection breaks, so the client must also check that the
    // transfer was complete.
    Reply inBody = body(good);
    inBody.cut = Reply::Cut::InBody;
    cases.push_back({"cut in the body", inBody, fails});
    Reply postCut = body(R"({"success":true})");
    postCut.cut = Reply::Cut::InBody;
    cases.push_back({"post cut in the body", postCut,
                     [] { EXPECT_FALSE(RestClient().postMessage("S", "s", "c")); }});
    Reply chunked;
    // The pieces are not valid JSON on their own, so they must be joined before parsing. The two
    // entries and the label "d" show that the last piece was included.
    chunked.chunks = {R"([{"locale":"a",)", R"("label":"b"},)", R"({"locale":"c","label":"d"}])"};
    cases.push_back({"chunked", chunked, [] {
                         std::vector<LocaleEntry> entries;
                         ASSERT_TRUE(RestClient().getLocales("u", digest, entries));
                         ASSERT_EQ(entries.size(), 2u);
                         EXPECT_EQ(entries[1].label, "d");
                     }});
    runCases(service, cases);
}

TEST_F(RestClientTest, PostBodyArrivesWithItsDeclaredLength)
{
    // Large enough to show that a long body is not cut: with the 61 characters around it, 5061
    // bytes must be declared and arrive.
    const std::string content(5000, 'x');
    // The session does not exist, so the call fails, but the service has recorded the full request
    // by then.
    ASSERT_FALSE(RestClient().postMessage("NOSUCH", "s", content));
    const auto request = service.lastRequest();
    const std::string expected =
        R"({"sender":"s","caption":"","contentType":"CHAT","content":")" + content + "\"}";
    EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(request.bodyLength, expected.size());
    EXPECT_EQ(request.body, expected);
}

TEST_F(RestClientTest, UnreachableServiceFailsEveryRequest)
{
    // A bound socket that never listens: connections to its port are refused.
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), length), 0);
    // bind was given port 0, so the port chosen by the system has to be read back before the URL
    // can be built.
    ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setenv("PELLIMORE_API_URL", ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);

    SessionSettings settings = marked();
    MessageList messages;
    PublicSessionList sessions;
    std::vector<LocaleEntry> locales;
    EXPECT_FALSE(RestClient().loginSession("ABCDEF", settings));
    EXPECT_FALSE(RestClient().createSession("u", digest, 1, 1, 16, 105, "de_DE", false, "", settings));
    EXPECT_FALSE(RestClient().getMessages(-1, "S", messages));
    EXPECT_FALSE(RestClient().postMessage("S", "s", "c"));
    EXPECT_FALSE(RestClient().getPublicSessions(sessions));
    EXPECT_FALSE(RestClient().getLocales("u", digest, locales));
    // One record went through both failed calls, login and create, and must still hold its marks.
    expectUntouched(settings);
    // Closed last, so that no other program can take the port while the requests run.
    close(blocker);
}

TEST(RestClientUrl, PlainHttpOnlyForLoopbackHosts)
{
    // Trailing slashes are removed, so paths can be appended directly, while upper case is kept.
    // Any address starting with 127 counts as loopback, and https is accepted for other hosts as
    // well.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080"},
        {"http://127.9.8.7:1/", "http://127.9.8.7:1"},
        {"http://localhost:5//", "http://localhost:5"},
        {"HTTP://LOCALHOST", "HTTP://LOCALHOST"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"https://service.example", "https://service.example"},
    };
    for (const auto& [value, expected] : accepted)
    {
        setenv("PELLIMORE_API_URL", value.c_str(), 1);
        std::string url;
        EXPECT_TRUE(RestClient::apiBaseUrl(url)) << value;
        EXPECT_EQ(url, expected);
    }
    for (const char* value : {"http://service.example", "http://192.0.2.1:80", "http://127.0.0.1.example",
                              "http://localhost.example", "http://[::2]", "ftp://127.0.0.1",
                              "file:///etc/passwd", "no url at all"})
    {
        setenv("PELLIMORE_API_URL", value, 1);
        // A refused URL must leave the output alone and name RestClient on stderr, so the reason
        // for the failing requests can be found.
        std::string url = "unchanged";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(RestClient::apiBaseUrl(url)) << value;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("RestClient"), std::string::npos) << value;
        EXPECT_EQ(url, "unchanged");
    }
    std::string unset;
    std::string empty;
    // With the variable removed the call must still succeed, so there is a default base URL to
    // fall back on.
    unsetenv("PELLIMORE_API_URL");
    ASSERT_TRUE(RestClient::apiBaseUrl(unset));
    setenv("PELLIMORE_API_URL", "", 1);
    ASSERT_TRUE(RestClient::apiBaseUrl(empty));
    EXPECT_EQ(unset, empty);
}

TEST_F(RestClientTest, RefusedApiUrlSendsNothing)
{
    // The port is that of the running service, so the count of 0 comes from refusing the scheme
    // and not from an unreachable address.
    setenv("PELLIMORE_API_URL", ("ftp://127.0.0.1:" + std::to_string(service.httpPort())).c_str(), 1);
    PublicSessionList list;
    EXPECT_FALSE(RestClient().getPublicSessions(list));
    EXPECT_EQ(service.lastRequest().count, 0);

    // The trailing slash must not lead to a path that starts with two slashes, which the path
    // check below would show.
    setenv("PELLIMORE_API_URL", ("http://localhost:" + std::to_string(service.httpPort()) + "/").c_str(), 1);
    EXPECT_TRUE(RestClient().getPublicSessions(list));
    EXPECT_EQ(service.lastRequest().path, "/api/v1/session/public");
}

TEST_F(RestClientTest, DiagnosticsCarryNoBodyOrDigest)
{
    // A distinct digest for this test, so finding it in the output can only mean that the client
    // printed it.
    const std::string secretDigest = "0123456789abcdef0123456789abcdef";
    ::testing::internal::CaptureStderr();
    SessionSettings settings;
    ASSERT_TRUE(RestClient().createSession("erin", secretDigest, 44100, 512, 16, 105, "de_DE", false,
                                           "hidden-description", settings));
    ASSERT_TRUE(RestClient().postMessage(settings.sessionId, "erin", "hidden-chat-line"));
    std::vector<LocaleEntry> locales;
    ASSERT_TRUE(RestClient().getLocales("erin", secretDigest, locales));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // Shows that output was really captured. Without this, the searches below would also pass on
    // an empty text.
    EXPECT_NE(diagnostics.find("POST /api/v1/session/create"), std::string::npos); // verbose is on
    // Covers what was sent and what the service returned. The locales path is on the list because
    // it contains the digest, so even the request line must not appear.
    for (const std::string& secret : {secretDigest, std::string("hidden-description"),
                                      std::string("hidden-chat-line"), std::string("session/locales"),
                                      settings.aesKey, settings.sessionPw})
        EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
}

TEST_F(RestClientTest, RequestsOnSeveralThreadsAtOnce)
{
    const SessionSettings session = create("frank", false, "");
    std::vector<std::thread> threads;
    // Sized before the threads start and not changed afterwards, so each thread can write its own
    // element without a lock.
    std::vector<int> succeeded(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
            {
                MessageList list;
                // The returned bool adds 1 on success, so five rounds of two calls give 10 per
                // thread.
                succeeded[t] += RestClient().postMessage(session.sessionId, "t", std::to_string(i));
                succeeded[t] += RestClient().getMessages(-1, session.sessionId, list);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int count : succeeded)
        EXPECT_EQ(count, 10);
    MessageList list;
    ASSERT_TRUE(RestClient().getMessages(-1, session.sessionId, list));
    // 4 threads with 5 posts each: no message may be lost or stored twice.
    EXPECT_EQ(list.messages.size(), 20u);
}

TEST(RestClientCallbacks, ReadCallbackHandsOverOneBytePerCall)
{
    const std::string text = "{\"a\":1}";
    RequestBody body;
    body.position = text.data();
    body.remaining = static_cast<int32_t>(text.size());
    std::string sent;
    char room[64];
    for (size_t call = 0; call < text.size(); ++call)
    {
        // There is room for 64 bytes, yet each call hands over a single one, so the 7 characters
        // take 7 calls.
        ASSERT_EQ(restReadCallback(room, 1, sizeof room, &body), 1u);
        sent += room[0];
    }
    // 0 tells libcurl that the body is complete, so it must come only once everything has been
    // handed over.
    EXPECT_EQ(restReadCallback(room, 1, sizeof room, &body), 0u);
    EXPECT_EQ(sent, text);
}

TEST(RestClientCallbacks, WriteCallbackAccumulatesEveryChunk)
{
    ResponseBuffer buffer;
    initResponseBuffer(buffer);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_STREQ(buffer.data, "");
    char first[] = "abc";
    char second[] = "defgh";
    // The callback must return the full number of bytes it was given; libcurl treats any other
    // number as an error and aborts the transfer.
    EXPECT_EQ(restWriteCallback(first, 1, 3, &buffer), 3u);
    EXPECT_EQ(restWriteCallback(second, 1, 5, &buffer), 5u);
    // 3 + 5 bytes: the size leaves out the closing NUL, which must still be there for the string
    // comparison.
    EXPECT_EQ(buffer.size, 8u);
    EXPECT_STREQ(buffer.data, "abcdefgh");
}
}
