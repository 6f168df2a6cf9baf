// Pictures that reach the wall through a link that loses datagrams or a decoder that
// falls behind: only whole ones show, and they come back soon after a loss. Whole means byte
// for byte what a receiver that lost nothing decodes of the same picture: a picture decoded
// on a missing reference can look close to the camera's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/net/DatagramHeader.h"
#include "engine/net/DatagramType.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Reassembler.h"
#include "engine/video/VideoConversion.h"
#include "engine/video/VideoReceiver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoSender.h"
#include "tests/support/ScopedFakeTicks.h"
#include "tests/support/SyntheticPicture.h"
#include "tests/support/WallRecord.h"

namespace
{
constexpr int Width = 640;
constexpr int Height = 480;
constexpr uint32_t VideoStream = 4242;
// Another stream of the same sender, numbered in the same series between the video's fragments.
constexpr uint32_t OtherStream = 4243;
// The camera of another member, who numbers its datagrams in a series of its own.
constexpr uint32_t OtherMembersVideo = 4244;

// The camera's picture t: the synthetic picture stamped with t, with fresh detail in its
// moving band in picture 13, which makes that one span several datagrams between keyframes.
std::vector<uint8_t> cameraPicture(int t, int width = Width, int height = Height)
{
    std::vector<uint8_t> bgr = SyntheticPicture::make(width, height, width * 3, t);
    if (t == 13)
    {
        std::mt19937 noise{uint32_t(t)};
        for (size_t i = 0; i < size_t(SyntheticPicture::movingRows) * width * 3; ++i)
            bgr[i] = uint8_t(bgr[i] / 2 + noise() % 128);
    }
    SyntheticPicture::stampIndex(bgr.data(), width * 3, uint32_t(t));
    return bgr;
}

// PSNR in dB between a shown picture and what the colour conversions alone make of camera picture t.
double psnrAgainst(int t, const std::vector<uint8_t>& shown)
{
    const std::vector<uint8_t> camera = cameraPicture(t);
    std::vector<uint8_t> y(size_t(Width) * Height), u(y.size() / 4), v(y.size() / 4), expected(y.size() * 3);
    rgbToI420(y.data(), u.data(), v.data(), camera.data(), uint16_t(Width), uint16_t(Height), Width * 3);
    i420ToRgb(Width, Height, y.data(), u.data(), v.data(), Width, Width / 2, Width / 2, expected.data());
    double squares = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const double d = double(expected[i]) - shown[i];
        squares += d * d;
    }
    const double mse = squares / double(expected.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class Wall : public VideoReceiverObserver
{
public:
    explicit Wall(int width = Width, int height = Height) : width(width), height(height) {}

    void videoFrameDecoded(uint32_t, const uint8_t* pixels, int w, int h) override
    {
        ++pictures;
        last.assign(pixels, pixels + size_t(w) * h * 3);
        if (w != width || h != height)
            last.assign(size_t(width) * height * 3, 0);
    }

    const int width;
    const int height;
    int pictures = 0;
    std::vector<uint8_t> last;
};

// The sender's camera, and a receiver of its messages that loses none: what it decodes of a
// picture is what any receiver must show of it.
struct Camera
{
    VideoSender sender;
    VideoReceiver lossless;
    Wall losslessWall;
    // By picture: what the lossless receiver decoded.
    std::map<int, std::vector<uint8_t>> decoded;

    explicit Camera(int width = Width, int height = Height) : losslessWall(width, height)
    {
        lossless.setObserver(&losslessWall);
    }

    // Picture t as the sender puts it in its message; the lossless receiver decodes it too.
    std::vector<uint8_t> encode(int t)
    {
        std::vector<uint8_t> message;
        const int width = losslessWall.width;
        const int height = losslessWall.height;
        const std::vector<uint8_t> bgr = cameraPicture(t, width, height);
        EXPECT_TRUE(sender.encodeFrame(bgr.data(), width, height, width * 3, message));
        lossless.packetReceived(uint32_t(t), VideoStream, "Video", DatagramType::VideoFrame, 0, 0, message.data(),
                                uint32_t(message.size()), StreamSource::Server);
        EXPECT_TRUE(lossless.decodeNext()) << "picture " << t << " decodes from a lossless stream";
        decoded[t] = losslessWall.last;
        return message;
    }
};

// One picture as the sender puts it on the wire.
struct SentPicture
{
    bool keyframe = false;
    std::vector<std::vector<uint8_t>> fragments;
};

// A sender's camera and its datagrams, a link that may lose them, and the receiving
// client's reassembly, video receiver and wall. The client's network thread does not run:
// datagrams are handed to it on this thread, and its receiver decoded here.
class LossyVideoLink : public ::testing::Test
{
protected:
    LossyVideoLink() { PellimoreClient::getInstance()->setVideoReceiverObserver(&wall); }

    // A new receiving client and a new sender's camera, for a case of its own.
    void restart()
    {
        PellimoreClient::stopInstance();
        PellimoreClient::getInstance()->setVideoReceiverObserver(&wall);
        camera = std::make_unique<Camera>();
        wall.pictures = 0;
    }

    // Picture t as the sender puts it on the wire, leaving at sentAtMs of the sender's clock.
    SentPicture encode(int t, int32_t sentAtMs = 0)
    {
        clockMs = sentAtMs;
        return onTheWire(camera->encode(t), VideoStream, sequence, !fragmentsInARow);
    }

    // A video message as a sender whose next number is numbers puts it on the wire. withOther:
    // the sender's other stream takes the number after each fragment, as an older sender's
    // audio would; today's sender numbers a message's fragments in a row.
    SentPicture onTheWire(const std::vector<uint8_t>& message, uint32_t stream, uint32_t& numbers, bool withOther)
    {
        SentPicture picture;
        picture.keyframe = !message.empty() && (message[0] & 1) == 0;
        for (size_t offset = 0; offset < message.size(); offset += DatagramHeader::MaxFragmentPayload)
        {
            const size_t size = std::min(message.size() - offset, DatagramHeader::MaxFragmentPayload);
            DatagramHeader header;
            header.sequence = numbers++;
            header.streamId = stream;
            header.setName("Video");
            header.typeCode = uint8_t(DatagramType::VideoFrame);
            header.moreFragments = offset + size < message.size() ? 1 : 0;
            header.elapsedMs = clockMs;
            std::vector<uint8_t> datagram(DatagramHeader::Size + size);
            header.write(datagram.data());
            std::copy(message.begin() + long(offset), message.begin() + long(offset + size),
                      datagram.begin() + DatagramHeader::Size);
            picture.fragments.push_back(std::move(datagram));
            if (withOther)
                other();
        }
        return picture;
    }

    // A datagram of the sender's other stream; it reaches the client unless lost.
    void other(bool lost = false)
    {
        DatagramHeader header;
        header.sequence = sequence++;
        header.streamId = OtherStream;
        header.elapsedMs = clockMs;
        header.typeCode = 0; // a type nothing consumes
        std::vector<uint8_t> datagram(DatagramHeader::Size + 16, 1);
        header.write(datagram.data());
        if (!lost)
            deliver(datagram);
    }

    // The other stream's blocks, one every 5 ms of the sender's clock, up to that time: they
    // take the numbers between the pictures', as audio does.
    void othersUntil(int32_t ms)
    {
        for (; nextOtherMs < ms; nextOtherMs += 5)
        {
            clockMs = nextOtherMs;
            other();
        }
    }

    void deliver(const std::vector<uint8_t>& datagram)
    {
        PellimoreClient::getInstance()->handleDataDatagram("127.0.0.1", 5000, datagram.data(),
                                                           datagram.data() + DatagramHeader::Size,
                                                           uint32_t(datagram.size() - DatagramHeader::Size),
                                                           StreamSource::Server);
    }

    VideoReceiver* receiver() { return PellimoreClient::getInstance()->getVideoReceiver(VideoStream); }

    // Decodes what is queued after picture t was sent; true when a picture reached the wall,
    // which then must be picture t, whole.
    bool decode(int t)
    {
        // A picture that a lost datagram left waiting is judged once it has waited its time.
        ticks.advance(Reassembler::VideoHoldMs);
        PellimoreClient::getInstance()->releaseHeldMessages();
        const int before = wall.pictures;
        while (receiver()->getQueuedFrameCount() > 0)
            receiver()->decodeNext();
        if (wall.pictures == before)
            return false;
        EXPECT_EQ(wall.pictures, before + 1);
        check(t);
        return true;
    }

    // The picture last shown was camera picture t: it must have arrived whole.
    void check(int t)
    {
        const double psnr = psnrAgainst(t, wall.last);
        worstPsnr = std::min(worstPsnr, psnr);
        EXPECT_GT(psnr, 25.0) << "picture " << t << " reached the wall damaged";
        EXPECT_EQ(std::optional<uint16_t>(uint16_t(t)),
                  SyntheticPicture::readIndex(wall.last.data(), Width, Height, Width * 3))
            << "picture " << t << " shows its own index";
        EXPECT_TRUE(wall.last == camera->decoded[t]) << "picture " << t << " is not what a lossless receiver shows";
    }

    ScopedFakeTicks ticks;
    std::unique_ptr<Camera> camera = std::make_unique<Camera>();
    Wall wall;
    double worstPsnr = 99.0;
    uint32_t sequence = 1000;
    bool fragmentsInARow = false;
    // The sender's clock, which stamps its datagrams (the milliseconds since each stream's
    // first, both streams starting at 0), and when its other stream sends next.
    int32_t clockMs = 0;
    int32_t nextOtherMs = 0;
};
}

TEST_F(LossyVideoLink, ALostFragmentHidesPicturesOnlyUntilTheNextKeyframe)
{
    enum Which
    {
        First,
        Middle,
        Last,
        Whole
    };
    struct Case
    {
        const char* name;
        int picture; // the sender makes a keyframe every tenth picture: 0, 10, 20, ...
        Which which;
    };
    const Case cases[] = {
        {"first fragment of a keyframe", 0, First},  {"middle fragment of a keyframe", 0, Middle},
        {"last fragment of a keyframe", 0, Last},    {"first fragment of a picture", 13, First},
        {"middle fragment of a picture", 13, Middle}, {"last fragment of a picture", 13, Last},
        {"a whole picture", 13, Whole},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One sender and one receiving stream per case.
        restart();

        int resumed = -1;
        for (int t = 0; t < 30; ++t)
        {
            SentPicture picture = encode(t);
            if (t == c.picture)
            {
                ASSERT_EQ(picture.keyframe, t % 10 == 0);
                ASSERT_GE(picture.fragments.size(), c.which == Whole ? 1u : 3u) << "too few fragments to choose from";
                if (c.which == Whole)
                    picture.fragments.clear();
                else
                    picture.fragments.erase(picture.fragments.begin()
                                            + (c.which == First ? 0 : c.which == Middle ? 1 : long(picture.fragments.size()) - 1));
            }
            for (const std::vector<uint8_t>& datagram : picture.fragments)
                deliver(datagram);
            const bool shown = decode(t);
            if (t < c.picture)
                EXPECT_TRUE(shown) << "picture " << t << " before the loss";
            else if (shown && resumed < 0 && t > c.picture)
                resumed = t;
        }
        EXPECT_GT(resumed, c.picture);
        EXPECT_LE(resumed, c.picture + 11) << "pictures did not come back";
    }
}

TEST_F(LossyVideoLink, APictureLostWhereThePaceChangesHidesPicturesUntilTheNextKeyframe)
{
    // The sender stamps a message when it leaves, after encoding: timing alone does not tell
    // a lost picture from none.
    struct Case
    {
        const char* name;
        int32_t (*sentAtMs)(int t);
        int lost;
    };
    const Case cases[] = {
        // A keyframe that took long to encode leaves 22 ms late, the next picture on time.
        {"the picture after a late keyframe", [](int t) { return 33 * t + (t > 0 && t % 10 == 0 ? 22 : 0); }, 21},
        // 15 pictures a second, then 30.
        {"the first picture at a higher rate", [](int t) { return t <= 20 ? 66 * t : 66 * 20 + 33 * (t - 20); }, 21},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        fragmentsInARow = true;
        nextOtherMs = 0;

        // Whether a picture decoded on the lost one looks damaged depends on what the encoder
        // chose to predict from: none may show, whatever it looks like.
        int keyframeAfterLoss = -1;
        for (int t = 0; t < 40; ++t)
        {
            othersUntil(c.sentAtMs(t));
            const SentPicture picture = encode(t, c.sentAtMs(t));
            if (t != c.lost)
                for (const std::vector<uint8_t>& datagram : picture.fragments)
                    deliver(datagram);
            if (t > c.lost && picture.keyframe && keyframeAfterLoss < 0)
                keyframeAfterLoss = t;
            const bool predictsFromTheLoss = t > c.lost && keyframeAfterLoss < 0;
            EXPECT_EQ(t != c.lost && !predictsFromTheLoss, decode(t))
                << "picture " << t << (predictsFromTheLoss ? ", which predicts from the lost one" : "");
        }
        EXPECT_GT(keyframeAfterLoss, c.lost) << "a keyframe came after the loss";
    }
}

TEST_F(LossyVideoLink, AFragmentLostIsNotMadeUpForByAnotherMembersDatagramOfTheSameNumber)
{
    // Members who joined together number their datagrams alike from 0. This member's keyframe,
    // two datagrams of a small picture, loses its last; while the rest waits, joined to the
    // next picture, for the number lost, the other member's keyframe uses that number, before
    // the two members can be told apart.
    constexpr int SmallWidth = 160;
    constexpr int SmallHeight = 120;
    Camera member(SmallWidth, SmallHeight), otherMember(SmallWidth, SmallHeight);
    Wall shown(SmallWidth, SmallHeight), otherShown(SmallWidth, SmallHeight);
    PellimoreClient::getInstance()->setVideoReceiverObserver(&shown);
    PellimoreClient::getInstance()->getVideoReceiver(OtherMembersVideo)->setObserver(&otherShown);
    uint32_t numbers = 0, otherNumbers = 0;
    int keyframeAfterLoss = -1;
    for (int t = 0; t < 12; ++t)
    {
        SentPicture picture = onTheWire(member.encode(t), VideoStream, numbers, false);
        if (t == 0)
        {
            ASSERT_EQ(2u, picture.fragments.size()) << "a keyframe in two datagrams";
            picture.fragments.pop_back();
        }
        for (const std::vector<uint8_t>& datagram : picture.fragments)
            deliver(datagram);
        // The other member's camera started a picture later.
        if (t > 0)
            for (const std::vector<uint8_t>& datagram :
                 onTheWire(otherMember.encode(t - 1), OtherMembersVideo, otherNumbers, false).fragments)
                deliver(datagram);
        if (t > 0 && picture.keyframe && keyframeAfterLoss < 0)
            keyframeAfterLoss = t;

        ticks.advance(Reassembler::VideoHoldMs);
        PellimoreClient::getInstance()->releaseHeldMessages();
        const int before = shown.pictures;
        while (receiver()->getQueuedFrameCount() > 0)
            receiver()->decodeNext();
        // Every picture up to the next keyframe predicts from the lost one.
        EXPECT_EQ(keyframeAfterLoss >= 0, shown.pictures > before) << "picture " << t;
        if (shown.pictures > before)
        {
            EXPECT_TRUE(shown.last == member.decoded[t]) << "picture " << t << " is not what a lossless receiver shows";
        }
    }
    EXPECT_GT(keyframeAfterLoss, 0) << "a keyframe came after the loss";
}

TEST_F(LossyVideoLink, APictureDecodedOnAMissingReferenceIsToldFromAWholeOne)
{
    // A receiver that nobody tells of the loss of picture 1 decodes the next ones on picture 0.
    VideoReceiver unaware;
    Wall shown;
    unaware.setObserver(&shown);
    const std::vector<uint8_t> still = SyntheticPicture::stillPartThroughConversions(Width, Height);
    WallRecord whole, received;
    for (int t = 0; t < 10; ++t)
    {
        const std::vector<uint8_t> message = camera->encode(t);
        whole.pictures.push_back({VideoStream, t, WallRecord::hash(camera->decoded[t].data(), Width, Height)});
        if (t == 1)
            continue;
        unaware.packetReceived(uint32_t(t), VideoStream, "Video", DatagramType::VideoFrame, 0, 0, message.data(),
                               uint32_t(message.size()), StreamSource::Server);
        ASSERT_TRUE(unaware.decodeNext());
        const std::optional<uint16_t> index = SyntheticPicture::readIndex(shown.last.data(), Width, Height, Width * 3);
        received.pictures.push_back(
            {VideoStream, index ? int32_t(*index) : -1, WallRecord::hash(shown.last.data(), Width, Height)});
        // The still part of a damaged picture is as good as ever.
        EXPECT_GT(SyntheticPicture::stillPartPsnr(still, shown.last.data(), Width, Height), 25.0) << t;
    }
    // How many of pictures 2 to 9 show the loss depends on what the encoder predicted from.
    const WallComparison c = compareWalls(received, whole);
    EXPECT_EQ(9, c.shown);
    EXPECT_GE(c.damaged, 1) << c.figures();
    EXPECT_EQ(0, c.unverified) << c.figures();
}

TEST_F(LossyVideoLink, ADecoderFallingBehindShowsOnlyWholePictures)
{
    for (int t = 0; t < 5; ++t)
    {
        for (const std::vector<uint8_t>& datagram : encode(t).fragments)
            deliver(datagram);
        EXPECT_TRUE(decode(t));
    }
    // The decoder is held back while forty pictures arrive: its queue overflows.
    const int last = 44;
    for (int t = 5; t <= last; ++t)
        for (const std::vector<uint8_t>& datagram : encode(t).fragments)
            deliver(datagram);
    ASSERT_EQ(receiver()->getQueuedFrameCount(), VideoReceiver::maxQueuedFrames);
    int shown = 0;
    while (receiver()->getQueuedFrameCount() > 0)
        if (receiver()->decodeNext())
        {
            // The queue holds the latest pictures in order: the one shown is known by what is left.
            check(last - int(receiver()->getQueuedFrameCount()));
            ++shown;
        }
    EXPECT_GE(shown, 1) << "the queued keyframes show";
    // Back in step, every picture shows.
    for (int t = last + 1; t < last + 12; ++t)
    {
        for (const std::vector<uint8_t>& datagram : encode(t).fragments)
            deliver(datagram);
        EXPECT_TRUE(decode(t)) << t;
    }
}

TEST_F(LossyVideoLink, ThreePercentOfDatagramsLostShowsWholePicturesOnly)
{
    std::mt19937 random(28);
    std::bernoulli_distribution lost(0.03);
    const int sent = 300;
    int shown = 0, losses = 0;
    for (int t = 0; t < sent; ++t)
    {
        for (const std::vector<uint8_t>& datagram : encode(t).fragments)
        {
            if (lost(random))
                ++losses;
            else
                deliver(datagram);
        }
        // The sender's other stream loses datagrams too.
        other(lost(random));
        shown += decode(t) ? 1 : 0;
    }
    EXPECT_GT(losses, 0);
    EXPECT_GE(shown, sent / 4);
    RecordProperty("shown", shown);
}
