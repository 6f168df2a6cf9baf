#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// The length of a received channel's jitter queue as a bar: red when nearly empty, yellow when
// low, green in range, purple beyond the maximum. The audio thread writes the fill.
class BufferFill : public juce::Component
{
public:
    void paint(juce::Graphics& g) override;

    int maximum = 10;
    std::atomic<int> fill { 0 };
};
