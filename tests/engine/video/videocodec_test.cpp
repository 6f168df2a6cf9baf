/*
 * Runs synthetic BGR pictures through the VP8 sender and receiver and judges what comes out by
 * size, count and PSNR. A test encodes a picture into a message, delivers it to the receiver's
 * queue and calls decodeNext, which hands the decoded picture to the observer; the fixture's
 * roundTrip does all of this in one step. Sender and receiver carry state from picture to picture,
 * so the order of encoding and delivery matters, and a lost keyframe or a changed size shows in
 * later results. Other tests cover the codec tables, damaged input, a full queue and oversized
 * claims.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/video/VideoCodecEntry.h"
#include "engine/video/VideoConversion.h"
#include "engine/video/VideoReceiver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoSender.h"

namespace
{
// A BGR picture: a diagonal colour gradient with vertical bars that move with t.
std::vector<uint8_t> makePicture(int width, int height, int t, int stride)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            uint8_t* p = &pixels[row * stride + col * 3];
            // Bars are 40 columns wide and move 4 columns left for each step of t: at t = 0
            // columns 0 to 39 are bright, at t = 1 only columns 0 to 35. The pattern repeats after
            // 20 steps.
            const bool bar = ((col + 4 * t) / 40) % 2 == 0;
            p[0] = static_cast<uint8_t>(255 * col / width);
            p[1] = static_cast<uint8_t>(255 * row / height);
            p[2] = bar ? 220 : 40;
        }
    return pixels;
}

// Only the expected picture has a stride; the actual one is read as packed rows of width * 3
// bytes, the layout the observer stores.
double psnr(const std::vector<uint8_t>& expected, int stride, const std::vector<uint8_t>& actual, int width,
            int height)
{
    double squares = 0;
    for (int row = 0; row < height; ++row)
        for (int i = 0; i < width * 3; ++i)
        {
            const double d = double(expected[row * stride + i]) - actual[row * width * 3 + i];
            squares += d * d;
        }
    // The mean is taken over colour samples, not pixels. If every sample is off by 5, the mean is
    // 25 and the result is about 34 dB.
    const double mse = squares / (double(width) * height * 3);
    // Identical pictures would divide by zero, so they get 99, which is also where the running
    // minimums in the tests start.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What the two colour conversions alone make of a picture: the best a lossless codec
// could deliver.
std::vector<uint8_t> throughConversions(const std::vector<uint8_t>& picture, int width, int height, int stride)
{
    // A quarter of the luma size fits each chroma plane only when both sizes are even: 640 x 480
    // gives 307200 luma bytes and 76800 for each of U and V.
    std::vector<uint8_t> y(size_t(width) * height), u(y.size() / 4), v(y.size() / 4), out(y.size() * 3);
    rgbToI420(y.data(), u.data(), v.data(), picture.data(), uint16_t(width), uint16_t(height), stride);
    i420ToRgb(width, height, y.data(), u.data(), v.data(), width, width / 2, width / 2, out.data());
    return out;
}

struct Picture
{
    uint32_t streamId;
    int width, height;
    std::vector<uint8_t> pixels;
};

class CapturingObserver : public VideoReceiverObserver
{
public:
    void videoFrameDecoded(uint32_t streamId, const uint8_t* data, int width, int height) override
    {
        // Copies the pixels, so a test can look at them after the callback has returned. The
        // length assumes packed rows without padding.
        pictures.push_back({streamId, width, height, std::vector<uint8_t>(data, data + width * height * 3)});
    }
    std::vector<Picture> pictures;
};

// Queues a message without decoding it. The stream id is fixed at 77, the value the moving picture
// test expects back from the observer.
void deliver(VideoReceiver& receiver, uint32_t sequence, const std::vector<uint8_t>& message)
{
    receiver.packetReceived(sequence, 77, "Video", DatagramType::VideoFrame, 0, 0, message.data(),
                            static_cast<uint32_t>(message.size()), StreamSource::Server);
}
}

TEST(VideoCodecTables, FindTheVp8Rows)
{
    ASSERT_NE(findVideoEncoder(), nullptr);
    ASSERT_NE(findVideoDecoder(), nullptr);
    EXPECT_STREQ(findVideoEncoder()->name, "vp8");
    EXPECT_EQ(findVideoEncoder()->fourcc, 0x30385056u); // 'V' 'P' '8' '0', first in the lowest byte
    EXPECT_EQ(findVideoDecoder()->codecInterface(), getVideoDecoderByIndex(0)->codecInterface());
    EXPECT_EQ(getVideoEncoderCount(), 2);
    EXPECT_STREQ(getVideoEncoderByIndex(1)->name, "vp9");
    // Index 2 is one past the last row and must give null.
    EXPECT_EQ(getVideoDecoderByIndex(2), nullptr);
}

// GoogleTest builds a new fixture for each test, so every test starts with a fresh encoder, an
// empty queue and sequence 0.
class VideoRoundTrip : public ::testing::Test
{
protected:
    VideoRoundTrip() { receiver.setObserver(&observer); }

    // Encodes a picture and decodes it; false when either side produced nothing.
    bool roundTrip(const std::vector<uint8_t>& picture, int width, int height, int stride)
    {
        std::vector<uint8_t> message;
        if (!sender.encodeFrame(picture.data(), width, height, stride, message))
            return false;
        // The sequence number advances only for messages that were really produced. The result
        // below belongs to this picture only if the queue was empty before.
        deliver(receiver, sequence++, message);
        return receiver.decodeNext();
    }

    VideoSender sender;
    VideoReceiver receiver;
    CapturingObserver observer;
    uint32_t sequence = 0;
};

TEST_F(VideoRoundTrip, MovingPicturesArriveCloseToTheInput)
{
    // The 16 extra bytes per row make the stride 1936 instead of 1920, so a sender that ignored
    // the stride would skew the picture and fail the PSNR limits.
    const int width = 640, height = 480, stride = width * 3 + 16;
    double worstCodec = 99, worstOverall = 99;
    for (int t = 0; t < 30; ++t)
    {
        const std::vector<uint8_t> picture = makePicture(width, height, t, stride);
        ASSERT_TRUE(roundTrip(picture, width, height, stride)) << "picture " << t;
        const Picture& out = observer.pictures.back();
        ASSERT_EQ(out.width, width);
        ASSERT_EQ(out.height, height);
        EXPECT_EQ(out.streamId, 77u);
        // Comparing with the converted picture rather than the input leaves the colour conversion
        // loss out of the codec's figure. That reference is packed, hence width * 3 as its stride.
        worstCodec = std::min(worstCodec, psnr(throughConversions(picture, width, height, stride), width * 3,
                                               out.pixels, width, height));
        worstOverall = std::min(worstOverall, psnr(picture, stride, out.pixels, width, height));
    }
    // The codec's own loss is small (above 30 dB once its rate control has settled); the
    // full-range to limited-range conversions cost the rest (27 dB on their own here).
    // libvpx's real-time mode trades quality for speed on a slow (sanitized) build.
    EXPECT_GT(worstCodec, 25.0);
    EXPECT_GT(worstOverall, 22.0);
    EXPECT_EQ(sender.getFrameCount(), 30);
    EXPECT_EQ(receiver.getQueuedFrameCount(), 0u);
}

TEST_F(VideoRoundTrip, OddFirstFrameIsDroppedAndTheNextSetsUp)
{
    std::vector<uint8_t> message;
    const std::vector<uint8_t> odd = makePicture(641, 480, 0, 641 * 3);
    EXPECT_FALSE(sender.encodeFrame(odd.data(), 641, 480, 641 * 3, message));
    EXPECT_TRUE(message.empty());
    // A picture refused for its odd width does not count as a frame, unlike one that was encoded
    // and then found too large.
    EXPECT_EQ(sender.getFrameCount(), 0);
    ASSERT_TRUE(roundTrip(makePicture(640, 480, 0, 640 * 3), 640, 480, 640 * 3));
    EXPECT_EQ(sender.getFrameCount(), 1);
}

TEST_F(VideoRoundTrip, ReceiverJoiningMidStreamShowsPicturesWithinTenFrames)
{
    // It never sees the stream's first keyframe, and nothing asks the sender for another:
    // the sender makes one at least every ten pictures.
    VideoReceiver late;
    late.setObserver(&observer);
    int firstPicture = -1;
    for (int t = 0; t < 30 && firstPicture < 0; ++t)
    {
        std::vector<uint8_t> message;
        ASSERT_TRUE(sender.encodeFrame(makePicture(160, 120, t, 160 * 3).data(), 160, 120, 160 * 3, message));
        // Pictures 0 to 2 are still encoded, so the sender's keyframe spacing runs on while the
        // late receiver misses them.
        if (t < 3)
            continue; // sent before it joined
        deliver(late, sequence++, message);
        if (late.decodeNext())
            firstPicture = t;
    }
    // Also fails if nothing was ever decoded, as firstPicture is then still -1.
    EXPECT_GE(firstPicture, 3);
    // With the first keyframe at picture 0 and at most ten pictures between keyframes, the next
    // one comes at picture 10 at the latest.
    EXPECT_LE(firstPicture, 10);
}

TEST_F(VideoRoundTrip, NewPictureSizeSetsTheEncoderUpAgain)
{
    for (int t = 0; t < 3; ++t)
        ASSERT_TRUE(roundTrip(makePicture(320, 240, t, 320 * 3), 320, 240, 320 * 3));
    const std::vector<uint8_t> large = makePicture(640, 480, 3, 640 * 3);
    ASSERT_TRUE(roundTrip(large, 640, 480, 640 * 3));
    // The count starts again with the new size; carried on from the three small pictures it would
    // be 4.
    EXPECT_EQ(sender.getFrameCount(), 1);
    const Picture& out = observer.pictures.back();
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 480);
    EXPECT_GT(psnr(large, 640 * 3, out.pixels, 640, 480), 25.0);
}

TEST_F(VideoRoundTrip, FrameLargerThanTheOutputBufferIsDropped)
{
    // Noise does not compress: a keyframe of it exceeds the bound.
    const int width = 640, height = 480;
    std::vector<uint8_t> noise(static_cast<size_t>(width) * height * 3);
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(5);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> message;
    EXPECT_FALSE(sender.encodeFrame(noise.data(), width, height, width * 3, message));
    EXPECT_TRUE(message.empty());
    // The encoder did take this picture in, so it counts although no message came out.
    EXPECT_EQ(sender.getFrameCount(), 1);
    // The receiver never saw a keyframe, so the next picture must be one to decode.
    ASSERT_TRUE(roundTrip(makePicture(width, height, 0, width * 3), width, height, width * 3));
}

TEST_F(VideoRoundTrip, DamagedFramesShowNothing)
{
    deliver(receiver, 0, std::vector<uint8_t>(500, 0x5A));
    deliver(receiver, 1, {});
    // One call for each damaged message and one for the empty queue. All must return false,
    // whether a message was refused on arrival or failed in decoding.
    EXPECT_FALSE(receiver.decodeNext());
    EXPECT_FALSE(receiver.decodeNext());
    EXPECT_FALSE(receiver.decodeNext()); // empty queue
    EXPECT_TRUE(observer.pictures.empty());
    // The receiver must still work after the garbage. This message reuses sequence number 0, so
    // the test also relies on a repeated number being accepted.
    ASSERT_TRUE(roundTrip(makePicture(64, 48, 0, 64 * 3), 64, 48, 64 * 3));
}

TEST_F(VideoRoundTrip, PicturesWithoutObserverAreDecodedAndDropped)
{
    receiver.setObserver(nullptr);
    // Decoding still reports success without an observer, since the return value tells about the
    // frame and not about its display.
    EXPECT_TRUE(roundTrip(makePicture(64, 48, 0, 64 * 3), 64, 48, 64 * 3));
    EXPECT_TRUE(observer.pictures.empty());
}

TEST_F(VideoRoundTrip, FullQueueDropsTheOldestFrames)
{
    // Garbage first, then a stream that starts with a keyframe: only if the garbage is
    // what gets dropped does every remaining frame decode.
    for (int i = 0; i < 10; ++i)
        deliver(receiver, sequence++, std::vector<uint8_t>(100, 0x33));
    // Nothing is decoded in this loop, so these frames must push out all ten garbage messages. Had
    // the newest been dropped instead, the first decodeNext below would meet garbage and return
    // false.
    for (size_t t = 0; t < VideoReceiver::maxQueuedFrames; ++t)
    {
        std::vector<uint8_t> message;
        ASSERT_TRUE(sender.encodeFrame(makePicture(64, 48, int(t), 64 * 3).data(), 64, 48, 64 * 3, message));
        deliver(receiver, sequence++, message);
    }
    EXPECT_EQ(receiver.getQueuedFrameCount(), VideoReceiver::maxQueuedFrames);
    for (size_t t = 0; t < VideoReceiver::maxQueuedFrames; ++t)
        EXPECT_TRUE(receiver.decodeNext()) << t;
    EXPECT_EQ(observer.pictures.size(), VideoReceiver::maxQueuedFrames);
}

TEST(VideoReceiverBounds, KeyframesClaimingHugePicturesNeverReachTheDecoder)
{
    VideoSender sender;
    std::vector<uint8_t> keyframe;
    ASSERT_TRUE(sender.encodeFrame(makePicture(64, 48, 0, 64 * 3).data(), 64, 48, 64 * 3, keyframe));
    // The loop below overwrites bytes 6 to 9, so the message needs at least ten.
    ASSERT_GE(keyframe.size(), 10u);
    ASSERT_EQ(keyframe[0] & 1, 0) << "the first frame is a keyframe";

    struct Claim
    {
        uint16_t width, height;
        bool kept;
    };
    // The kept and refused rows fit a limit on area, not on each side: 1920 x 1080 is 2073600
    // pixels and passes either way round, 1920 x 1088 is 2088960 and does not, while 16383 x 1
    // passes despite its width.
    const Claim claims[] = {{64, 48, true}, {1920, 1080, true}, {1080, 1920, true}, {1920, 1088, false},
                            {16383, 16383, false}, {16383, 1, true}};
    for (const Claim& c : claims)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> claimed = keyframe;
        // Width and height are stored low byte first: 1920 is 0x0780, so byte 6 becomes 0x80 and
        // byte 7 becomes 0x07. The rest of the frame still describes 64 x 48.
        claimed[6] = uint8_t(c.width);
        claimed[7] = uint8_t(c.width >> 8);
        claimed[8] = uint8_t(c.height);
        claimed[9] = uint8_t(c.height >> 8);
        VideoReceiver receiver;
        deliver(receiver, 0, claimed);
        // decodeNext is not called, so the claim has to be judged on arrival. A refused frame must
        // show up in the dropped count.
        EXPECT_EQ(receiver.getQueuedFrameCount(), c.kept ? 1u : 0u);
        EXPECT_EQ(receiver.getDroppedFrameCount(), c.kept ? 0u : 1u);
    }
}

