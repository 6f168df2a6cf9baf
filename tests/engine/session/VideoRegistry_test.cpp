#include <gtest/gtest.h>

#include "engine/session/VideoRegistry.h"
#include "engine/video/VideoReceiver.h"
#include "tests/support/ScopedFakeTicks.h"

namespace
{
// One small message on the stream, so that it counts as heard.
void hear(VideoReceiver* receiver, uint32_t streamId)
{
    const uint8_t frame[3] = {1, 0, 0};
    receiver->packetReceived(0, streamId, "Video", DatagramType::VideoFrame, 0, 0, frame, sizeof(frame),
                             StreamSource::Server);
}
}

TEST(VideoRegistry, StreamsHaveACeilingAndSilentOnesAreReleased)
{
    ScopedFakeTicks ticks;
    VideoRegistry registry;
    for (uint32_t id = 1; id <= VideoRegistry::MaxStreams; ++id)
        hear(registry.getReceiver(id), id);
    EXPECT_EQ(registry.getReceiver(1), registry.getReceiver(1));

    // Every stream was just heard: a new one waits.
    EXPECT_EQ(registry.getReceiver(1000), nullptr);
    EXPECT_EQ(registry.getDroppedFrameCount(), 1u);

    // One that has been quiet long enough gives way to the newcomer.
    ticks.advance(VideoRegistry::ReplaceableAfterMs);
    for (uint32_t id = 2; id <= VideoRegistry::MaxStreams; ++id)
        hear(registry.getReceiver(id), id);
    VideoReceiver* newcomer = registry.getReceiver(1000);
    ASSERT_NE(newcomer, nullptr);
    hear(newcomer, 1000);
    EXPECT_EQ(registry.getStreamCount(), VideoRegistry::MaxStreams);

    // Streams silent as long as an expired mixer channel lose their receivers and decoders.
    ticks.advance(VideoRegistry::SilentStreamMs);
    hear(registry.getReceiver(1000), 1000);
    EXPECT_EQ(registry.getStreamCount(), 1u);
}
