#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Runs the reference service (tests/refservice/refservice.py) on 127.0.0.1 with free
// ports for the lifetime of the object, and reaches its test hooks.
class RefService
{
public:
    // An API request as the service received it.
    struct ReceivedRequest
    {
        int count = 0; // API requests received so far; 0: none yet (the rest is then empty)
        std::string method;
        std::string path; // as sent, percent-encoding included
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // decoded as UTF-8
        size_t bodyLength = 0; // bytes of body received

        // The value of the first header of that name (any case); empty when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // A reply that the service gives to the next API request instead of its own.
    struct Reply
    {
        enum class Cut
        {
            None,
            AfterStatus, // the status line only, then the connection closes
            InBody // declares 64 bytes more than the body it sends, then closes
        };
        int status = 200;
        std::string body;
        Cut cut = Cut::None;
        std::vector<std::string> chunks; // non-empty: the body as these chunks of a chunked transfer
    };

    // Starts the service and waits for its ports; on failure started() is false and a
    // test failure is recorded.
    RefService();
    // The same with further command-line arguments (the session server's impairments).
    explicit RefService(const std::vector<std::string>& arguments);
    // Stops the service (SIGTERM, then SIGKILL if it does not end within 5 s); a service
    // that does not exit with status 0 on SIGTERM fails the test.
    ~RefService();
    RefService(const RefService&) = delete;
    RefService& operator=(const RefService&) = delete;

    bool started() const { return httpPort_ > 0 && udpPort_ > 0; }
    int httpPort() const { return httpPort_; }
    int udpPort() const { return udpPort_; } // the session server's UDP port that sessions carry
    std::string baseUrl() const; // "http://127.0.0.1:<httpPort>"
    pid_t pid() const { return pid_; } // the service's process, which runs the session server too
    // Points the engine's service client at this service (environment PELLIMORE_API_URL).
    void exportApiUrl() const;
    // The same once the service started; false, said on standard error, when it did not.
    bool exportIfStarted() const;

    ReceivedRequest lastRequest() const;
    bool setNextReply(const Reply& reply) const;
    // The next API request gets its normal reply, ms milliseconds late.
    bool delayNextRequest(int ms) const;

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int httpPort_ = 0;
    int udpPort_ = 0;
};
