/*
 * Stacks segments upwards from the bottom edge: -30 dB gives 30 / 3 = 10 of them, six green and
 * four yellow, and red begins with the thirteenth.
 */
#include "ui/mixer/LevelMeter.h"

#include <algorithm>
#include <cmath>

void LevelMeter::paint(juce::Graphics& g)
{
    const float L = level.load(std::memory_order_relaxed);
    if (! std::isfinite(L) || L < -60.0f)
        return;
    const int w = getWidth();
    const int h = getHeight();
    // Segments above the top edge would be clipped anyway.
    const int count = std::min(static_cast<int>(std::fabs(-60.0f - L) / 3.0f), h / 5 + 1);
    for (int i = 0; i < count; ++i)
    {
        g.setColour(juce::Colour(i < 6 ? 0xff90ee90 : i < 12 ? 0xffffff00 : 0xffff0000));
        g.fillRect(25, h - 5 - 5 * i, w - 50, 3);
    }
}
