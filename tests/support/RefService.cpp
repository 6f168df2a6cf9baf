#include "tests/support/RefService.h"
#include "tests/support/TiedChild.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const scriptPath = PELLIMORE_SOURCE_DIR "/tests/refservice/refservice.py";
// Debian's interpreter: a version-manager shim in PATH can take seconds to start.
const char* const python = "/usr/bin/python3";

size_t collect(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// A plain request to the service's test hooks; true for a completed transfer with status 200.
bool call(const std::string& url, const std::string* postBody, std::string& reply)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (postBody != nullptr)
    {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result == CURLE_OK && status == 200;
}

std::string text(const rapidjson::Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}
}

std::string RefService::ReceivedRequest::header(const std::string& name) const
{
    for (const auto& entry : headers)
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
            return entry.second;
    return std::string();
}

bool RefService::ReceivedRequest::hasHeader(const std::string& name) const
{
    for (const auto& entry : headers)
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

RefService::RefService() : RefService(std::vector<std::string>{})
{
}

RefService::RefService(const std::vector<std::string>& arguments)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "RefService: pipe failed";
        return;
    }
    std::vector<std::string> argv = {python, scriptPath, "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // SIGTERM, on which the service exits cleanly, when this process ends without the destructor.
    pid_ = spawnTiedChild(argv, {{fds[1], STDOUT_FILENO}}, SIGTERM);
    close(fds[1]);
    output_ = fds[0];
    if (pid_ <= 0)
    {
        pid_ = -1;
        ADD_FAILURE() << "RefService: cannot start " << python << " " << scriptPath;
        return;
    }

    // The first two lines are "HTTP <port>" and "UDP <port>".
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started() && std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready{output_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        received.append(chunk, static_cast<size_t>(n));
        std::sscanf(received.c_str(), "HTTP %d\nUDP %d\n", &httpPort_, &udpPort_);
    }
    if (!started())
        ADD_FAILURE() << "RefService: no ports announced; output: " << received;
}

RefService::~RefService()
{
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "RefService: the service did not stop cleanly on SIGTERM";
    }
    if (output_ >= 0)
        close(output_);
}

std::string RefService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

void RefService::exportApiUrl() const
{
    setenv("PELLIMORE_API_URL", baseUrl().c_str(), 1);
}

bool RefService::exportIfStarted() const
{
    if (!started())
    {
        std::fprintf(stderr, "the reference service did not start\n");
        return false;
    }
    exportApiUrl();
    return true;
}

RefService::ReceivedRequest RefService::lastRequest() const
{
    ReceivedRequest request;
    std::string reply;
    rapidjson::Document document;
    if (!call(baseUrl() + "/test/last-request", nullptr, reply)
        || document.Parse(reply.c_str()).HasParseError() || !document.IsObject())
    {
        ADD_FAILURE() << "RefService: cannot read the last request";
        return request;
    }
    if (document.HasMember("count") && document["count"].IsInt())
        request.count = document["count"].GetInt();
    request.method = text(document, "method");
    request.path = text(document, "path");
    request.body = text(document, "body");
    if (document.HasMember("bodyLength") && document["bodyLength"].IsUint64())
        request.bodyLength = static_cast<size_t>(document["bodyLength"].GetUint64());
    if (document.HasMember("headers") && document["headers"].IsArray())
    {
        for (const auto& pair : document["headers"].GetArray())
            if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString())
                request.headers.emplace_back(pair[0].GetString(), pair[1].GetString());
    }
    return request;
}

bool RefService::setNextReply(const Reply& reply) const
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("status");
    writer.Int(reply.status);
    writer.Key("body");
    writer.String(reply.body.data(), static_cast<rapidjson::SizeType>(reply.body.size()));
    if (reply.cut != Reply::Cut::None)
    {
        writer.Key("cut");
        writer.String(reply.cut == Reply::Cut::AfterStatus ? "after-status" : "in-body");
    }
    if (!reply.chunks.empty())
    {
        writer.Key("chunks");
        writer.StartArray();
        for (const std::string& chunk : reply.chunks)
            writer.String(chunk.data(), static_cast<rapidjson::SizeType>(chunk.size()));
        writer.EndArray();
    }
    writer.EndObject();
    const std::string body(text.GetString(), text.GetSize());
    std::string answer;
    const bool ok = call(baseUrl() + "/test/next-reply", &body, answer);
    if (!ok)
        ADD_FAILURE() << "RefService: cannot set the next reply";
    return ok;
}

bool RefService::delayNextRequest(int ms) const
{
    const std::string body = "{\"ms\": " + std::to_string(ms) + "}";
    std::string answer;
    const bool ok = call(baseUrl() + "/test/delay-next", &body, answer);
    if (!ok)
        ADD_FAILURE() << "RefService: cannot delay the next request";
    return ok;
}
