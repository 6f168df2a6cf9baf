/*
 * Draws the embedded thumb picture centred on the track and on sliderPos, taking it from
 * ImageCache to avoid decoding it at each paint.
 */
#include "ui/mixer/SliderLookAndFeel.h"

#include "BinaryData.h"

void SliderLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int, int width, int, float sliderPos, float,
                                              float, juce::Slider::SliderStyle, juce::Slider&)
{
    const auto thumb = juce::ImageCache::getFromMemory(BinaryData::thumb_png, BinaryData::thumb_pngSize);
    // Images are drawn with the current colour's opacity, here full.
    g.setColour(juce::Colour(0xffffffff));
    g.drawImageAt(thumb, static_cast<int>(x + width * 0.5 - thumb.getWidth() / 2),
                  static_cast<int>(sliderPos - thumb.getHeight() / 2));
}
