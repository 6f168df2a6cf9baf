#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// A channel's level as a column of segments, one per 3 dB above -60 dB. The audio thread
// writes the level; the strip's timer repaints it.
class LevelMeter : public juce::Component
{
public:
    void paint(juce::Graphics& g) override;

    // Level in dB; not finite counts as silence.
    std::atomic<float> level { 0.0f };
};
