#include <gtest/gtest.h>

#include "engine/video/VideoSender.h"
#include "tests/e2e/SessionPeer.h"
#include "tests/e2e/WallLogs.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/SyntheticPicture.h"
#include "tests/support/VideoPeer.h"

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

    RefService service({"--lossless-first"});
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    // A member with a wall and no camera opens the session: what it shows of each client's
    // pictures is what the other client must show, byte for byte.
    WallLogs walls;
    std::vector<std::string> lossless = {SESSION_PEER, "--create", "--idle", "--picture", "640x480"};
    for (const std::string& a : walls.arguments("lossless"))
        lossless.push_back(a);
    SessionPeer observer(lossless);
    const std::string id = losslessSessionOpened(observer);
    ASSERT_EQ(6u, id.size()) << "the lossless member's session started, and it is in the session";

    std::vector<std::string> first = {"--join", id}, second = {"--join", id};
    for (const std::string& a : walls.arguments("first"))
        first.push_back(a);
    for (const std::string& a : walls.arguments("second"))
        second.push_back(a);
    VideoPeer a(VIDEO_PEER, first);
    ASSERT_EQ(id, a.waitForSession());
    VideoPeer b(VIDEO_PEER, second);
    ASSERT_EQ(id, b.waitForSession());

    for (VideoPeer* peer : {&a, &b})
    {
        SCOPED_TRACE(peer == &a ? "first" : "second");
        const VideoPeer::Report r = peer->waitForPictures(60);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.at("streams"), 1) << "one remote camera";
        EXPECT_GE(r.at("pictures"), 60);
        EXPECT_EQ(r.at("width"), 640);
        EXPECT_EQ(r.at("height"), 480);
        EXPECT_GT(r.at("psnr"), 25.0) << "the still part of the picture arrives close to what was sent";
    }

    // Both stop while pictures are still sent and decoded; each exits 0 only once its
    // client has been deleted.
    EXPECT_EQ(0, b.quit());
    EXPECT_EQ(0, a.quit());
    // The lossless member decodes what it still holds of both streams.
    observer.reportWhenSettled("pictures", 1e9);
    ASSERT_EQ(0, observer.quit());
    const WallRecord reference = walls.read("lossless");
    WallLogs::expectReadable(reference);
    // The lossless member's wall takes both streams of 640x480 pictures. A sanitizer makes
    // its pixel work several times slower: under ThreadSanitizer on four cores it fell behind
    // and showed only 34 % to 74 % of the pictures a peer showed.
    const double verifiedAtLeast = sanitizedBuild ? 0.1 : 0.9;
    WallLogs::expectWhole("first", walls.read("first"), reference, verifiedAtLeast);
    WallLogs::expectWhole("second", walls.read("second"), reference, verifiedAtLeast);
}
