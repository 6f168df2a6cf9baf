/*
 * Checks the buffers that carry audio between stages: PLAudioBuffer with its left and right sample
 * arrays, and PLBuffer with plain bytes. Each test builds buffers directly and reads their fields
 * back. Together they fix three rules: constructors copy the caller's memory, the sample count
 * changes along with both arrays, and an empty buffer still has non-null storage.
 */
#include <gtest/gtest.h>

#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLBuffer.h"

TEST(PLAudioBuffer, EmptyBlockHasValidArraysAndZeroLevels)
{
    PLAudioBuffer block(0);
    EXPECT_EQ(block.sampleCount, 0);
    EXPECT_NE(block.left, nullptr);
    EXPECT_NE(block.right, nullptr);
    EXPECT_EQ(block.getPeakLevel(0), 0.0f);
    // A mean over no samples would divide by zero, so an empty block has to report 0.
    EXPECT_EQ(block.getRMSLevel(1), 0.0f);
}

TEST(PLAudioBuffer, ConstructorsCopyAndSetTheirFields)
{
    float l[3] = {0.1f, 0.2f, 0.3f};
    float r[3] = {-0.1f, -0.2f, -0.3f};
    PLAudioBuffer local(7, l, r, 3);
    // Changing the source after construction shows that the block holds its own copy. The buffer
    // built further down sees the new value 9.0.
    l[0] = 9.0f;
    EXPECT_EQ(local.left[0], 0.1f);
    EXPECT_EQ(local.right[2], -0.3f);
    // The short constructor takes no sequence, flags or source, so these are its defaults.
    EXPECT_EQ(local.sequence, -1);
    EXPECT_EQ(local.streamId, 7);
    EXPECT_EQ(local.flagByte, 255);
    EXPECT_EQ(local.sourceType, StreamSource::Local);

    PLAudioBuffer received(42, 7, "guitar", 3, 128, l, r, 3, StreamSource::Server);
    EXPECT_EQ(received.sequence, 42);
    EXPECT_EQ(received.name, "guitar");
    EXPECT_EQ(received.flagByte, 3);
    EXPECT_EQ(received.flagWord, 128);
    EXPECT_EQ(received.left[0], 9.0f);
    EXPECT_EQ(received.sourceType, StreamSource::Server);

    // This constructor takes a sample count but no samples, and the arrays start out silent.
    PLAudioBuffer named(4, 11, "bass", StreamSource::Lan);
    EXPECT_EQ(named.sampleCount, 4);
    EXPECT_EQ(named.left[3], 0.0f);
    EXPECT_EQ(named.streamId, 11);
    EXPECT_EQ(named.sourceType, StreamSource::Lan);
}

TEST(PLAudioBuffer, RmsAndPeakLevels)
{
    PLAudioBuffer block(4);
    // Negative samples show that the peak is taken from absolute values: the expected level is
    // 0.5, not -0.5.
    for (int i = 0; i < 4; ++i)
        block.left[i] = -0.5f;
    const float right[4] = {0.0f, 0.6f, -0.8f, 0.0f};
    std::copy(right, right + 4, block.right.get());
    EXPECT_FLOAT_EQ(block.getRMSLevel(0), 0.5f);
    EXPECT_FLOAT_EQ(block.getPeakLevel(0), 0.5f);
    EXPECT_FLOAT_EQ(block.getRMSLevel(1), 0.5f); // sqrt((0.36 + 0.64) / 4)
    EXPECT_FLOAT_EQ(block.getPeakLevel(1), 0.8f);
    // The channels are 0 and 1; another index yields 0.
    EXPECT_EQ(block.getPeakLevel(2), 0.0f);
}

TEST(PLAudioBuffer, RemoveLeadingSamples)
{
    const float l[4] = {1, 2, 3, 4};
    const float r[4] = {5, 6, 7, 8};
    PLAudioBuffer block(0, l, r, 4);
    // Both channels must shift together: left becomes 2, 3, 4 and right becomes 6, 7, 8.
    block.removeLeadingSamples(1);
    ASSERT_EQ(block.sampleCount, 3);
    EXPECT_EQ(block.left[0], 2.0f);
    EXPECT_EQ(block.right[2], 8.0f);
    block.removeLeadingSamples(3);
    EXPECT_EQ(block.sampleCount, 0);
    EXPECT_NE(block.left, nullptr);
    EXPECT_NE(block.right, nullptr);
    // Asking for more than the block holds empties it instead of reading past it.
    PLAudioBuffer small(0, l, r, 2);
    small.removeLeadingSamples(5);
    EXPECT_EQ(small.sampleCount, 0);
}

TEST(PLAudioBuffer, ChannelOperationsKeepArraysAndCountInStep)
{
    PLAudioBuffer block(2);
    const float l[5] = {1, 2, 3, 4, 5};
    const float r[5] = {6, 7, 8, 9, 10};
    // The block was built for two samples, so taking five requires larger arrays, not just a copy
    // into the old ones.
    block.setChannels(l, r, 5);
    ASSERT_EQ(block.sampleCount, 5);
    EXPECT_EQ(block.right[4], 10.0f);
    // The position in this array decides the channel. With the pointers swapped, left receives 6,
    // 7, 8 and right receives 1, 2, 3.
    const float* channels[2] = {r, l};
    block.copyChannels(channels, 3);
    ASSERT_EQ(block.sampleCount, 3);
    EXPECT_EQ(block.left[0], 6.0f);
    EXPECT_EQ(block.right[2], 3.0f);
    block.freeChannels();
    EXPECT_EQ(block.sampleCount, 0);
    // A block whose channels were freed can be filled again, and the new samples start at zero.
    block.allocateChannels(6);
    EXPECT_EQ(block.sampleCount, 6);
    EXPECT_EQ(block.left[5], 0.0f);
}

TEST(PLBuffer, CopiesItsDataAndTakesDefaults)
{
    uint8_t bytes[3] = {1, 2, 3};
    PLBuffer local(bytes, 3);
    bytes[0] = 99;
    EXPECT_EQ(local.data[0], 1);
    EXPECT_EQ(local.length, 3u);
    EXPECT_EQ(local.sequence, -1);
    EXPECT_EQ(local.streamId, 0);
    EXPECT_EQ(local.name, "");
    EXPECT_EQ(local.flagByte, 255);
    EXPECT_EQ(local.flagWord, 0);
    EXPECT_EQ(local.sourceType, StreamSource::Local);

    // A null source is accepted with length 0, and data still points to something.
    PLBuffer empty(nullptr, 0);
    EXPECT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0u);

    // Length 2 takes only the first two of the three bytes, the first of which is 99 by now.
    PLBuffer full(5, 6, "keys", 1, 2, bytes, 2, StreamSource::Lan);
    EXPECT_EQ(full.sequence, 5);
    EXPECT_EQ(full.streamId, 6);
    EXPECT_EQ(full.name, "keys");
    EXPECT_EQ(full.flagByte, 1);
    EXPECT_EQ(full.flagWord, 2);
    EXPECT_EQ(full.data[0], 99);
    EXPECT_EQ(full.length, 2u);
    EXPECT_EQ(full.sourceType, StreamSource::Lan);
}
