#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The gain fader's look: a fader-cap picture as the thumb, the rest as LookAndFeel_V3 draws it.
class SliderLookAndFeel : public juce::LookAndFeel_V3
{
public:
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
};
