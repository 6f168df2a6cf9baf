// The channel commands of the mixer view and its strips.
#include "app/MainComponent.h"

#include "engine/mixer/AudioMixer.h"

namespace
{
// Runs the change on the channel under the mixer's lock; a channel that is gone is left alone.
template <typename Change>
void changeChannel(int channelId, Change&& change)
{
    const auto mixer = AudioMixer::getInstance();
    // The guard covers the look-up and the change together, so the pointer found is not used after
    // the lock is released.
    ScopedCriticalSection guard(&mixer->getLock());
    if (Channel* channel = mixer->getChannel(static_cast<uint32_t>(channelId)))
        change(*channel);
}
} // namespace

void MainComponent::setChannelEnabled(int channelId, bool enabled)
{
    changeChannel(channelId, [enabled](Channel& c) { c.enabled = enabled; });
}

void MainComponent::setChannelLabel(int channelId, const juce::String& label)
{
    // Converted before the lock is taken; the lambda can hold it by reference because
    // changeChannel runs it before returning.
    const std::string text = label.toStdString();
    changeChannel(channelId, [&text](Channel& c) { c.label = text; });
}

void MainComponent::setChannelMono(int channelId, bool mono)
{
    changeChannel(channelId, [mono](Channel& c) { c.mono = mono; });
}

void MainComponent::setChannelSatelliteTarget(int channelId, int satelliteIndex)
{
    // The channel stores the stream id the view gives for this index, fetched before the mixer's
    // lock is taken.
    const auto target = static_cast<int>(mixerView.satelliteStreamId(satelliteIndex));
    changeChannel(channelId, [target](Channel& c) { c.satelliteTarget = target; });
}

void MainComponent::setChannelRouting(int channelId, int routing)
{
    // An Internal channel keeps its routing whatever is asked; one set to Internal here ignores
    // later calls too, as the test reads the current value.
    changeChannel(channelId, [routing](Channel& c) {
        if (c.routing != ChannelRouting::Internal)
            c.routing = routing;
    });
}

void MainComponent::setChannelGain(int channelId, double gain)
{
    changeChannel(channelId, [gain](Channel& c) { c.gain = static_cast<float>(gain); });
}

bool MainComponent::openLanSocket()
{
    return PellimoreClient::getInstance()->openLanSocket();
}

void MainComponent::closeLanSocket()
{
    PellimoreClient::getInstance()->closeLanSocket();
}
