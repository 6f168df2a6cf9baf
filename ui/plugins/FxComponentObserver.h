#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

// An effect host as the channel strip and the audio callback see it: it builds and lays out
// its controls in an editor component it is given, and runs its chain on a stereo block.
class FxComponentObserver
{
public:
    virtual void openEditor(juce::Component* editor) = 0;
    virtual void clearChain() = 0;
    virtual void layoutEditor(juce::Component* editor) = 0;
    virtual ~FxComponentObserver() = default;
    virtual void prepareToPlay(int sampleRate, int blockSize) = 0;
    // Runs the chain on the block in place; returns the chain's latency in samples, cut to
    // 16 bits.
    virtual juce::uint16 processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) = 0;
};
