#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RefService.h"
#include "SyntheticPicture.h"
#include "VideoSender.h"

namespace
{
using Report = std::map<std::string, double>;

// A video_peer process with pipes to its standard input and from its standard output;
// killed if it still runs when the object goes.
class VideoPeer
{
public:
    explicit VideoPeer(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), VIDEO_PEER);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }

    ~VideoPeer()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(input);
        close(output);
    }

    std::string waitForSession()
    {
        std::string line;
        return readLine("SESSION ", line, 30000) ? line.substr(8) : std::string();
    }

    Report report()
    {
        writeLine("report");
        std::string line;
        Report r;
        if (!readLine("REPORT ", line, 10000))
            return r;
        std::istringstream in(line.substr(7));
        std::string item;
        while (in >> item)
        {
            const size_t eq = item.find('=');
            if (eq != std::string::npos)
                r[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
        }
        return r;
    }

    // The exit code, or -1 when the peer has not ended within the limit.
    int quit()
    {
        writeLine("quit");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < limit)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    void writeLine(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(write(input, text.data(), text.size()), ssize_t(text.size()));
    }

    // The next line starting with the prefix; other lines are skipped.
    bool readLine(const std::string& prefix, std::string& line, int timeoutMs)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            size_t end;
            while ((end = buffered.find('\n')) != std::string::npos)
            {
                line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd p{output, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffered.append(chunk, size_t(n));
        }
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
};

// Polls a peer's report until enough pictures arrived, up to a generous limit.
Report waitForPictures(VideoPeer& peer, long pictures)
{
    Report r;
    for (int i = 0; i < 60; ++i)
    {
        r = peer.report();
        if (r.empty() || r["pictures"] >= pictures)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return r;
}
}

TEST(VideoEndToEnd, EachClientSeesTheOthersCameraWhole)
{
    // The first picture of a stream is a keyframe that needs several datagrams.
    {
        VideoSender sender;
        std::vector<uint8_t> message;
        ASSERT_TRUE(sender.encodeFrame(SyntheticPicture::make(640, 480, 640 * 3, 0).data(), 640, 480, 640 * 3,
                                       message));
        ASSERT_GT(message.size(), 2 * 1386u);
    }

    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    VideoPeer creator({"--create"});
    const std::string id = creator.waitForSession();
    ASSERT_EQ(6u, id.size()) << "the creator's session started";
    VideoPeer joiner({"--join", id});
    ASSERT_EQ(id, joiner.waitForSession());

    for (VideoPeer* peer : {&creator, &joiner})
    {
        SCOPED_TRACE(peer == &creator ? "creator" : "joiner");
        const Report r = waitForPictures(*peer, 60);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.at("streams"), 1) << "one remote camera";
        EXPECT_GE(r.at("pictures"), 60);
        EXPECT_EQ(r.at("width"), 640);
        EXPECT_EQ(r.at("height"), 480);
        EXPECT_GT(r.at("psnr"), 25.0) << "the still part of the picture arrives close to what was sent";
    }

    // Both stop while pictures are still sent and decoded; each exits 0 only once its
    // client has been deleted.
    EXPECT_EQ(0, joiner.quit());
    EXPECT_EQ(0, creator.quit());
}
