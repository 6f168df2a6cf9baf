#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "app/SessionAudio.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/AudioMixer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class AudioMixerComponent;

// The work of one device block, from the network to the speakers and from the inputs to the
// network: MIDI for the plug-ins, the receive path into the "Master" mix (resampled to the
// device rate and limited), the "Send" bus, and the forwarding of blocks routed to "Session"
// and "Satellite". Every working buffer is sized by prepare on the message thread, so a block
// allocates nothing of its own; a buffer grows only if a block outgrows what was prepared.
class AudioRoad
{
public:
    explicit AudioRoad(AudioMixerComponent& mixerView);
    ~AudioRoad();

    // Message thread, before the device starts: takes the session and the current mixer, and
    // sizes the working buffers for blocks of up to maxBlock frames at the device's rate.
    void prepare(std::unique_ptr<SessionAudio> session, int deviceRate, int maxBlock);
    // Message thread, once the device has stopped: lets go of the session and the mixer.
    void release();
    // The largest block the plug-in chains are given, as sized by prepare.
    int getChainBlockLimit() const { return chainBlockLimit.load(); }

    // Audio thread: one device block.
    void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n);

    void collectMidi(juce::MidiBuffer& midi);
    void renderReceivePath(juce::AudioBuffer<float>& outputMix, juce::MidiBuffer& midi);
    void renderSendPath(juce::AudioBuffer<float>& inputCopy, juce::MidiBuffer& midi);
    juce::uint16 processChannelChain(int channelId, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);
    // Also on the network thread, for a block of a new LAN stream.
    void processBufferChain(int channelId, PLAudioBuffer& block, juce::MidiBuffer& midi);
    float limitChannelGain(int channelId, float levelDb);
    void sendToSatellite(int satelliteTarget, const std::string& label, const PLAudioBuffer& block);
    void sendToSession(int streamId, const float* left, const float* right, int count);
    void sendSessionBuffers();
    void sendSatelliteBuffers();

    // The frames the session side spans at a device block of n frames and a session/device
    // rate ratio (n x ratio, rounded up).
    static int pulledFrames(int n, double ratio);
    // The ratio of the rates; 1 when either is unknown (0 or less).
    static double rateRatio(int sessionRate, int deviceRate);
    // The "Master" limiter's level: 20 x the whole decades of the mean peak, -100 below 1 and
    // for a peak that is not finite.
    static float decadeLevel(float peakLeft, float peakRight);
    // The gain that brings a measured level to just below full scale; 0 from 100 dB on.
    static float limitingGain(float levelDb);
    // dB of a linear value, not below -100; zero, negative and non-finite values are silence.
    static float toDb(float value);

private:
    // The fields of a channel that the road needs after leaving the mixer's lock.
    struct ChannelView
    {
        bool exists = false;
        bool enabled = false;
        int routing = 0;
        int satelliteTarget = 0;
        std::string label;
    };
    // Scratch of one chain pass: the audio thread has its own, other threads make theirs.
    struct ChainScratch
    {
        juce::AudioBuffer<float> audio;
        juce::MidiBuffer noMidi;
    };
    void readChannel(int channelId, ChannelView& view);
    // The "Master" mix at the device's rate: n frames into resampled, taking the carried
    // frames first and keeping what the interpolators leave for the next block.
    void resampleMaster(const PLAudioBuffer& mix, int n, double ratio);
    // The limiter measured the mix; what plays can still exceed it: frames the interpolators
    // keep from the block before, or a mix that is not finite (summed past the float range, a
    // plug-in's fault). The output is then limited again on what it holds, or silenced.
    void boundOutput(juce::AudioBuffer<float>& out);

    AudioMixerComponent& mixerView;
    std::unique_ptr<SessionAudio> session;
    std::shared_ptr<AudioMixer> mixer;
    int deviceRate = 0;
    std::atomic<int> chainBlockLimit { 512 };

    // The interpolators keep their state from block to block.
    juce::LagrangeInterpolator resamplerLeft;
    juce::LagrangeInterpolator resamplerRight;
    // Their input: the frames they left last block (carried, at the start), then the new mix.
    juce::AudioBuffer<float> resampleInput;
    int carried = 0;

    juce::MidiBuffer midiBuffer;
    juce::AudioBuffer<float> outputMix;
    juce::AudioBuffer<float> inputCopy;
    juce::AudioBuffer<float> limitedSend;
    ChainScratch chainScratch;
    std::vector<PulledAudio> pulled;
    std::vector<PLAudioBuffer*> routed;
    // Blocks keep their storage when they shrink: sized once, they allocate nothing more.
    PLAudioBuffer masterMix { 0 };
    PLAudioBuffer resampled { 0 };
    PLAudioBuffer sendInput { 0 };
    PLAudioBuffer sendMix { 0 };
    PLAudioBuffer sendOut { 0 };
    std::vector<uint8_t> payload;
    ChannelView masterView;
    ChannelView sendView;
    ChannelView satelliteView;
};
