#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "engine/video/VideoSender.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
#include "tests/support/SyntheticPicture.h"

namespace
{
using Report = std::map<std::string, double>;

class VideoPeer
{
public:
    explicit VideoPeer(const std::vector<std::string>& role) : process(arguments(role)) {}

    static std::vector<std::string> arguments(const std::vector<std::string>& role)
    {
        std::vector<std::string> a = {VIDEO_PEER};
        a.insert(a.end(), role.begin(), role.end());
        return a;
    }

    std::string waitForSession()
    {
        std::string line;
        return process.readLine("SESSION ", line, 30000) ? line.substr(8) : std::string();
    }

    Report report()
    {
        process.writeLine("report");
        std::string line;
        Report r;
        if (!process.readLine("REPORT ", line, 10000))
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
        process.writeLine("quit");
        return process.wait(40000);
    }

private:
    PeerProcess process;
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
