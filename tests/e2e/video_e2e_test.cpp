#include <gtest/gtest.h>

#include "engine/video/VideoSender.h"
#include "tests/support/RefService.h"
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

    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    VideoPeer creator(VIDEO_PEER, {"--create"});
    const std::string id = creator.waitForSession();
    ASSERT_EQ(6u, id.size()) << "the creator's session started";
    VideoPeer joiner(VIDEO_PEER, {"--join", id});
    ASSERT_EQ(id, joiner.waitForSession());

    for (VideoPeer* peer : {&creator, &joiner})
    {
        SCOPED_TRACE(peer == &creator ? "creator" : "joiner");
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
    EXPECT_EQ(0, joiner.quit());
    EXPECT_EQ(0, creator.quit());
}
