/*
 * Paints the bar over a grey background, its width the fill's share of maximum; a fill above
 * maximum, such as 12 of 10, is cut at the component's edge.
 */
#include "ui/mixer/BufferFill.h"

void BufferFill::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff555555));
    const int f = fill.load(std::memory_order_relaxed);
    if (f <= 0)
        return;
    const juce::uint32 colour = f == 1 ? 0xffff0000 : f <= 3 ? 0xffffff00 : f > 10 ? 0xff800080 : 0xff008000;
    g.setColour(juce::Colour(colour));
    const float share = static_cast<float>(f) / static_cast<float>(maximum);
    g.fillRect(1, 1, static_cast<int>(share * static_cast<float>(getWidth() - 2)), getHeight() - 1);
}
