/*
 * Keeps the channel strips, their left-to-right order and their satellite menu entries in step.
 * Strips live in a registry keyed by channel id, while stripIndices gives each one a small number
 * that fixes its position and names it in satellite menus, so adding and removing must update
 * both. Audio-side methods borrow a strip, write an atomic value or run its plug-ins, and do
 * nothing for an unknown id. The observer is used without a null check and so must be given to the
 * constructor.
 */
#include "ui/mixer/AudioMixerComponent.h"

#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/Channel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int filterAll = 1;
constexpr int filterLocal = 2;
constexpr int filterReceiver = 3;

// dB of a linear value, not below -100; zero, negative and non-finite values are silence.
float toDb(double value)
{
    // The negated comparison also catches NaN, which fails every ordering test; infinity needs the
    // second check.
    if (! (value > 0.0) || ! std::isfinite(value))
        return -100.0f;
    return static_cast<float>(std::max(-100.0, 20.0 * std::log10(value)));
}
} // namespace

AudioMixerComponent::AudioMixerComponent(ChannelObserver* channelObserver) : observer(channelObserver)
{
    buildLayout();
}

AudioMixerComponent::~AudioMixerComponent()
{
    clearStrips();
}

void AudioMixerComponent::buildLayout()
{
    showLabel.setText("Show Channels:", juce::dontSendNotification);
    addAndMakeVisible(showLabel);

    allToggle.setButtonText("All");
    localToggle.setButtonText("Local");
    receiverToggle.setButtonText("Receiver");
    for (auto* toggle : { &allToggle, &localToggle, &receiverToggle })
    {
        toggle->setRadioGroupId(1);
        toggle->addListener(this);
    }
    // Set silently, so that no filter runs while the panel is still being built.
    allToggle.setToggleState(true, juce::dontSendNotification);
    for (auto* toggle : { &allToggle, &localToggle, &receiverToggle })
        addAndMakeVisible(*toggle);

    satelliteLabel.setText("Satellite Channels", juce::dontSendNotification);
    satelliteToggle.setButtonText({});
    satelliteToggle.addListener(this);
    addAndMakeVisible(satelliteLabel);
    addAndMakeVisible(satelliteToggle);
}

void AudioMixerComponent::resized()
{
    const int h = getHeight();
    showLabel.setBounds(0, 4, 120, 20);
    allToggle.setBounds(120, 4, 80, 20);
    localToggle.setBounds(200, 4, 80, 20);
    receiverToggle.setBounds(280, 4, 80, 20);
    satelliteLabel.setBounds(0, h - 25, 120, 20);
    satelliteToggle.setBounds(120, h - 25, 50, 20);
}

void AudioMixerComponent::paint(juce::Graphics&) {}

void AudioMixerComponent::buttonClicked(juce::Button* button)
{
    // The socket follows the toggle's new state. Resetting it after a failed open is silent, so it
    // does not come back here as a request to close.
    if (button == &satelliteToggle)
    {
        if (! satelliteToggle.getToggleState())
            observer->closeLanSocket();
        else if (! observer->openLanSocket())
            // The port could not be bound: nothing is open, so the toggle does not claim it.
            satelliteToggle.setToggleState(false, juce::dontSendNotification);
    }
    // A toggle switched off by the radio group gets a click too, while JUCE is still walking
    // this panel's children: only the toggle that is now on applies its filter.
    else if (! button->getToggleState())
        return;
    else if (button == &localToggle)
        showChannels(filterLocal);
    else if (button == &receiverToggle)
        showChannels(filterReceiver);
    else
        showChannels(filterAll);
}

// Kind 1 passes both filters: "Local" takes 1 to 4, and "Receiver" takes all but 2 to 4. A filter
// value that is neither shows everything.
bool AudioMixerComponent::passesFilter(int sourceKind, int filter) const
{
    if (filter == filterLocal)
        return sourceKind >= 1 && sourceKind <= 4;
    if (filter == filterReceiver)
        return sourceKind < 2 || sourceKind > 4;
    return true;
}

void AudioMixerComponent::showChannels(int filter)
{
    // All strips are taken off first, then the matching ones are put back side by side in index
    // order. With kinds 1, 2 and 5 under "Receiver", the first lands at 0 and the third at 100,
    // leaving no gap.
    strips.forEach([this](uint32_t, ChannelStripModuleComponent& strip) { removeChildComponent(&strip); });
    int x = 0;
    for (const auto& [index, id] : stripIndices)
    {
        auto* strip = strips.find(id);
        if (strip == nullptr || ! passesFilter(strip->getSourceKind(), filter))
            continue;
        strip->setBounds(x, 30, 100, 330);
        addAndMakeVisible(strip);
        x += 100;
    }
}

// Until setAudioFormat has given a positive block size, the caller's session rate is used; after
// that the stored rates win, and the argument is ignored.
int AudioMixerComponent::stripRate(int sourceKind, int sessionRate) const
{
    if (formatMaxBlock <= 0)
        return sessionRate;
    return sourceKind == ChannelSourceKind::SendBus ? formatDeviceRate : formatSessionRate;
}

void AudioMixerComponent::addStrip(int channelId, const juce::String& name, int routing, bool enabled, float gain,
                                   int sourceKind, bool nameEditable, int sessionSampleRate, int blockSize)
{
    const auto id = static_cast<uint32_t>(channelId);
    // A channel announced again (expired and back) replaces its old strip.
    if (strips.find(id) != nullptr)
        removeStrip(channelId);

    auto strip = std::make_unique<ChannelStripModuleComponent>(
        observer, channelId, name.toStdString(), routing, gain, sourceKind, nameEditable,
        stripRate(sourceKind, sessionSampleRate), formatMaxBlock > 0 ? formatMaxBlock : blockSize);
    // The new strip learns of the LAN channels already present. It has no index yet, so it cannot
    // list itself.
    for (const auto& [index, otherId] : stripIndices)
        if (auto* other = strips.find(otherId); other != nullptr && other->getSourceKind() == ChannelSourceKind::Lan)
            strip->addSatelliteItem(index, other->nameEditor.getText());

    // The count is taken before the insert, so a third strip lands at 200.
    strip->setBounds(100 * static_cast<int>(strips.size()), 30, 100, 330);
    strip->levelMeter.level.store(-100.0f);
    strip->enabledToggle.setToggleState(enabled, juce::dontSendNotification);
    addAndMakeVisible(strip.get());
    // From this insert on, other threads can borrow the strip, so its level and toggle are set
    // beforehand.
    strips.insert(id, std::move(strip));

    // Numbers grow from the highest in use, and gaps stay: 1, 2 and 4 give 5. Existing menu
    // entries therefore keep pointing at the same channel.
    const int index = stripIndices.empty() ? 1 : stripIndices.rbegin()->first + 1;
    stripIndices[index] = id;

    // A new LAN channel is offered to the present strips except those of kind 4, under the index
    // that satelliteStreamId turns back into a channel id.
    if (sourceKind == ChannelSourceKind::Lan)
        for (const auto& entry : stripIndices)
            if (auto* other = strips.find(entry.second); other != nullptr && other->getSourceKind() != 4)
                other->addSatelliteItem(index, name);
}

void AudioMixerComponent::removeStrip(int channelId)
{
    const auto id = static_cast<uint32_t>(channelId);
    if (auto* shown = strips.find(id))
    {
        removeChildComponent(shown);
        strips.take(id);
    }

    // Indices start at 1, so 0 can mean that none was found.
    int erased = 0;
    for (auto it = stripIndices.begin(); it != stripIndices.end();)
    {
        if (it->second == id)
        {
            erased = it->first;
            it = stripIndices.erase(it);
        }
        else
            ++it;
    }

    // The remaining strips close up: with strips at 0, 100 and 200, removing the second moves the
    // third to 100. The menu entry is withdrawn whatever kind the removed strip was, so
    // removeSatelliteItem can be given an index that was never added.
    int x = 0;
    for (const auto& [index, otherId] : stripIndices)
    {
        auto* strip = strips.find(otherId);
        if (strip == nullptr)
            continue;
        if (erased != 0)
            strip->removeSatelliteItem(erased);
        strip->setBounds(x, 30, 100, 330);
        x += 100;
    }
}

void AudioMixerComponent::clearStrips()
{
    while (! strips.empty())
    {
        const uint32_t id = strips.firstId();
        removeChildComponent(strips.find(id));
        strips.take(id);
    }
    stripIndices.clear();
    // Both toggles are reset silently, so this neither runs a filter nor calls closeLanSocket. The
    // next strip starts again at index 1.
    allToggle.setToggleState(true, juce::dontSendNotification);
    satelliteToggle.setToggleState(false, juce::dontSendNotification);
}

void AudioMixerComponent::setStripName(int channelId, const juce::String& text)
{
    if (auto* strip = strips.find(static_cast<uint32_t>(channelId)))
        strip->nameEditor.setText(text, true);
}

// Gives 0 for an index that no strip holds.
uint32_t AudioMixerComponent::satelliteStreamId(int index)
{
    const auto found = stripIndices.find(index);
    return found == stripIndices.end() ? 0 : found->second;
}

void AudioMixerComponent::setAudioFormat(int sessionRate, int deviceRate, int maxBlock)
{
    // The values are stored before the strips are visited because stripRate reads them, and strips
    // added later take them from here too.
    formatSessionRate = sessionRate;
    formatDeviceRate = deviceRate;
    formatMaxBlock = maxBlock;
    strips.forEach([this](uint32_t, ChannelStripModuleComponent& strip) {
        strip.setAudioFormat(stripRate(strip.getSourceKind(), formatSessionRate), formatMaxBlock);
    });
}

void AudioMixerComponent::updateLevel(const PLAudioBuffer& block)
{
    const auto strip = strips.borrow(static_cast<uint32_t>(block.streamId));
    if (! strip)
        return;
    // Reads channels 0 and 1, so the block needs at least two. With both at 0.2 and a gain of 0.5,
    // the level is 0.1, shown as -20 dB.
    const float rms = (block.getRMSLevel(1) + block.getRMSLevel(0)) * 0.5f;
    strip->levelMeter.level.store(toDb(static_cast<double>(strip->getGain()) * rms), std::memory_order_relaxed);
}

void AudioMixerComponent::setBufferFill(int channelId, int count)
{
    if (const auto strip = strips.borrow(static_cast<uint32_t>(channelId)))
        strip->bufferFill.fill.store(count, std::memory_order_relaxed);
}

void AudioMixerComponent::setLevel(int channelId, float levelDb)
{
    // A non-finite level would upset the meter's drawing range, so it is stored as silence.
    if (const auto strip = strips.borrow(static_cast<uint32_t>(channelId)))
        strip->levelMeter.level.store(std::isfinite(levelDb) ? levelDb : -100.0f, std::memory_order_relaxed);
}

juce::uint16 AudioMixerComponent::processChain(int channelId, juce::AudioBuffer<float>& block,
                                               juce::MidiBuffer& midi)
{
    // The borrow lasts through the whole plug-in call, so the message thread cannot delete the
    // strip in the middle of a block.
    const auto strip = strips.borrow(static_cast<uint32_t>(channelId));
    return strip ? strip->pluginHost.processBlock(block, midi) : juce::uint16(0);
}

ChannelStripModuleComponent* AudioMixerComponent::findStrip(int channelId) const
{
    return strips.find(static_cast<uint32_t>(channelId));
}

// A value that is neither local nor receiver gives the "All" toggle, matching passesFilter.
juce::ToggleButton& AudioMixerComponent::getFilterToggle(int filter)
{
    return filter == filterLocal ? localToggle : filter == filterReceiver ? receiverToggle : allToggle;
}
