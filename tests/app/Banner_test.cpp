// The banner behind the window: its level bars end before the window's right edge both at the
// default width (660) and at the widest (1060), so neither shows a bar cut in two.
#include <gtest/gtest.h>

#include "BinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

TEST(Banner, NoBarIsCutAtTheDefaultOrTheWidestWidth)
{
    const auto banner = juce::ImageCache::getFromMemory(BinaryData::banner_png, BinaryData::banner_pngSize);
    ASSERT_TRUE(banner.isValid());
    ASSERT_EQ(banner.getWidth(), 1060);
    ASSERT_EQ(banner.getHeight(), 350);

    const auto bright = [&](int x, int y) {
        const auto c = banner.getPixelAt(x, y);
        return std::max({ c.getRed(), c.getGreen(), c.getBlue() }) > 0x50;
    };
    // The bars stand on the banner's lower part, beside the tabs.
    int barColumnsBeforeEdge = 0;
    for (int x = 600; x < 660; ++x)
        barColumnsBeforeEdge += bright(x, 320) ? 1 : 0;
    EXPECT_GT(barColumnsBeforeEdge, 0) << "the narrow window shows bars";
    for (const int lastColumn : { 659, 1059 })
        for (int y = 100; y < 330; ++y)
            EXPECT_FALSE(bright(lastColumn, y)) << "a bar is cut at x " << lastColumn + 1 << ", y " << y;
}
