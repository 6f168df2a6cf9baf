/*
 * Builds one strip's controls, places them, and passes each change on to the observer together
 * with the channel id. JUCE listener callbacks carry the user's changes; the initial routing and
 * gain take the same path, because they are set with asynchronous notifications. Values that come
 * from the audio thread are only polled: a timer repaints the meter and the fill bar. The strip
 * owns both the plug-in host and the window showing its editor, and it keeps the audio format so
 * that the host can be prepared when the window opens. The observer may be null; changes then stay
 * within the strip.
 */
#include "ui/mixer/ChannelStripModuleComponent.h"

#include "engine/mixer/Channel.h"
#include "ui/plugins/PluginHostContainer.h"

#include <map>
#include <vector>

ChannelStripModuleComponent::ChannelStripModuleComponent(ChannelObserver* channelObserver, int id,
                                                         const std::string& channelName, int channelRouting,
                                                         float channelGain, int kind, bool nameEditable, int rate,
                                                         int block)
    : observer(channelObserver), channelId(id), name(channelName), gain(channelGain), routing(channelRouting),
      sourceKind(kind), sessionRate(rate), blockSize(block), gainValue(channelGain)
{
    buildLayout(nameEditable);
    // Every 25 ms, so the meter and the fill bar are redrawn up to about 40 times a second.
    startTimer(25);
}

ChannelStripModuleComponent::~ChannelStripModuleComponent()
{
    // sliderLookAndFeel is declared after gainSlider and so is destroyed before it; the slider has
    // to let go of it first.
    gainSlider.setLookAndFeel(nullptr);
    closeChainWindow();
    stopTimer();
}

void ChannelStripModuleComponent::buildLayout(bool nameEditable)
{
    chainToggle.setButtonText("C");
    addAndMakeVisible(chainToggle);
    chainToggle.addListener(this);
    enabledToggle.addListener(this);
    addAndMakeVisible(enabledToggle);
    addAndMakeVisible(levelMeter);

    // Set without a notification and before the listener is added, so the initial name is not
    // reported as an edit. The name is held as UTF-8.
    nameEditor.setText(juce::String::fromUTF8(name.c_str()), juce::dontSendNotification);
    nameEditor.setReadOnly(! nameEditable);
    nameEditor.setJustification(juce::Justification::centred);
    nameEditor.setMultiLine(true, true);
    nameEditor.addListener(this);
    addAndMakeVisible(nameEditor);

    gainSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    gainSlider.setSliderStyle(juce::Slider::LinearVertical);
    gainSlider.setValue(gain, juce::sendNotificationAsync);
    gainSlider.setRange(0.0, 1.0, 0.1);
    gainSlider.addListener(this);
    gainSlider.setLookAndFeel(&sliderLookAndFeel);
    addAndMakeVisible(gainSlider);
    // setRange has limited the value to 0..1 in steps of 0.1, so a gain of 0.72 is 0.7 by now.
    // Storing it here lets getGain agree with the fader before the asynchronous callback arrives.
    gainValue.store(static_cast<float>(gainSlider.getValue()));

    struct Item
    {
        const char* text;
        int id;
    };
    std::vector<Item> items;
    bool receivedChannel = false;
    // MIDI routing is tested before the source kind, so such a strip gets this single entry and a
    // disabled fader whatever its source is.
    if (routing == ChannelRouting::MidiOut)
    {
        items = { { "Midi Out", ChannelRouting::MidiOut } };
        gainSlider.setEnabled(false);
    }
    else if (sourceKind == ChannelSourceKind::MasterBus)
        items = { { "Master", ChannelRouting::Master }, { "Satellite", ChannelRouting::Satellite } };
    else if (sourceKind == ChannelSourceKind::SendBus)
        items = { { "Session", ChannelRouting::Session }, { "Satellite", ChannelRouting::Satellite } };
    else if (sourceKind == 3)
        items = { { "Session", ChannelRouting::Session },
                  { "Send", ChannelRouting::Send },
                  { "Satellite", ChannelRouting::Satellite } };
    else if (sourceKind == 4)
        items = { { "Internal", ChannelRouting::Internal } };
    else if (sourceKind == ChannelSourceKind::Server)
    {
        items = { { "Master", ChannelRouting::Master }, { "Satellite", ChannelRouting::Satellite } };
        receivedChannel = true;
    }
    else if (sourceKind == ChannelSourceKind::Lan)
    {
        items = { { "Master", ChannelRouting::Master },
                  { "Send", ChannelRouting::Send },
                  { "Session", ChannelRouting::Session },
                  { "Satellite", ChannelRouting::Satellite } };
        receivedChannel = true;
    }
    for (const auto& item : items)
        routingBox.addItem(item.text, item.id);
    // Other strips never add these two as children, so they stay invisible although resized gives
    // them bounds too.
    if (receivedChannel)
    {
        monoToggle.addListener(this);
        addAndMakeVisible(monoToggle);
        addAndMakeVisible(bufferFill);
    }

    routingBox.addListener(this);
    // The callback runs later from the message loop, after satelliteBox has been disabled below.
    // It enables that box again if the routing is Satellite, and tells the observer the initial
    // routing.
    routingBox.setSelectedId(routing, juce::sendNotificationAsync);
    routingBox.setEnabled(sourceKind != 4);
    addAndMakeVisible(routingBox);

    satelliteBox.setEnabled(false);
    satelliteBox.addListener(this);
    addAndMakeVisible(satelliteBox);
}

void ChannelStripModuleComponent::addSatelliteItem(int index, const juce::String& itemName)
{
    // An id that is already listed keeps its old text. Id 0 is refused because a ComboBox uses it
    // for "nothing selected".
    if (satelliteBox.indexOfItemId(index) >= 0)
        return;
    if (itemName.isNotEmpty() && index != 0)
        satelliteBox.addItem(itemName, index);
}

void ChannelStripModuleComponent::removeSatelliteItem(int index)
{
    // The box is emptied and refilled from a map, so the items come back in order of id: removing
    // 2 from 3, 1, 2 leaves 1, 3. Clearing also drops the selection, without a call to
    // comboBoxChanged.
    std::map<int, juce::String> kept;
    for (int i = 0; i < satelliteBox.getNumItems(); ++i)
    {
        const int id = satelliteBox.getItemId(i);
        if (id != index)
            kept[id] = satelliteBox.getItemText(i);
    }
    satelliteBox.clear(juce::dontSendNotification);
    for (const auto& [id, text] : kept)
        if (id != 0 && text.isNotEmpty())
            satelliteBox.addItem(text, id);
}

void ChannelStripModuleComponent::setAudioFormat(int rate, int maxBlock)
{
    sessionRate = rate;
    blockSize = maxBlock;
    // Without an open window the values just wait here until openChainWindow hands them to the
    // host.
    if (chainWindow != nullptr)
        pluginHost.prepareToPlay(sessionRate, blockSize);
}

void ChannelStripModuleComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff303030));
    g.drawRect(getLocalBounds(), 1);
}

void ChannelStripModuleComponent::resized()
{
    // The positions are fixed, not scaled, and need an area of at least 95 by 330 pixels.
    enabledToggle.setBounds(40, 5, 25, 20);
    // Overlaps the top of the meter; it shows in front because buildLayout adds it after the
    // meter.
    bufferFill.setBounds(20, 29, 60, 4);
    levelMeter.setBounds(5, 30, 90, 70);
    nameEditor.setBounds(5, 105, 90, 40);
    routingBox.setBounds(5, 155, 90, 20);
    satelliteBox.setBounds(5, 185, 90, 20);
    gainSlider.setBounds(35, 220, 30, 110);
    chainToggle.setBounds(5, 225, 25, 20);
    monoToggle.setBounds(75, 225, 25, 20);
}

// Can arrive on the audio thread, from the host's processBlock while it holds the chain lock, so
// this must not block.
void ChannelStripModuleComponent::pluginLatencyChanged(int samples)
{
    chainLatency.store(samples, std::memory_order_relaxed);
}

// JUCE calls this for hovering and pressing as well as for a changed toggle, so the observer can
// get the same value repeatedly. That is also why the chain window is opened only when there is
// none.
void ChannelStripModuleComponent::buttonStateChanged(juce::Button* button)
{
    if (button == &enabledToggle)
    {
        if (observer != nullptr)
            observer->setChannelEnabled(channelId, enabledToggle.getToggleState());
    }
    else if (button == &monoToggle)
    {
        if (observer != nullptr)
            observer->setChannelMono(channelId, monoToggle.getToggleState());
    }
    else if (button == &chainToggle)
    {
        if (! chainToggle.getToggleState())
            closeChainWindow();
        else if (chainWindow == nullptr)
            openChainWindow();
    }
}

void ChannelStripModuleComponent::openChainWindow()
{
    auto window = std::make_unique<juce::ResizableWindow>("Plugin Chain", true);
    window->setUsingNativeTitleBar(true);
    window->setCentrePosition(600, 800);
    window->setVisible(true);
    window->setResizable(true, true);
    window->setAlwaysOnTop(true);
    window->setSize(640, 480);

    // The host keeps ownership of the editor and returns the same one at each opening. The
    // container only shows it as a child, while the window owns the container.
    auto* editor = pluginHost.createEditor();
    editor->setBounds(0, 0, 640, 480);
    // Before the device has started the rate and block are unknown; the host then keeps its
    // own defaults until setAudioFormat brings the real ones.
    if (sessionRate >= 1 && blockSize >= 1)
        pluginHost.prepareToPlay(sessionRate, blockSize);

    auto container = std::make_unique<PluginHostContainer>(&pluginHost);
    container->setBounds(0, 0, 640, 480);
    container->addAndMakeVisible(editor);
    window->setContentOwned(container.release(), true);
    // Assigned last, so isChainWindowOpen turns true only once the content is in place.
    chainWindow = std::move(window);
}

void ChannelStripModuleComponent::closeChainWindow()
{
    const std::lock_guard<std::mutex> guard(windowLock);
    // Deleting the content removes every plug-in of the chain.
    chainWindow.reset();
}

// The satellite box can be used only while the routing is Satellite. The observer gets id 0 when
// nothing is selected.
void ChannelStripModuleComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &routingBox)
    {
        const int id = routingBox.getSelectedId();
        satelliteBox.setEnabled(id == ChannelRouting::Satellite);
        if (observer != nullptr)
            observer->setChannelRouting(channelId, id);
    }
    else if (box == &satelliteBox)
    {
        if (observer != nullptr)
            observer->setChannelSatelliteTarget(channelId, satelliteBox.getSelectedId());
    }
}

void ChannelStripModuleComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &gainSlider)
        return;
    // The atomic serves getGain on the audio thread; the observer gets the same value as a double.
    gainValue.store(static_cast<float>(gainSlider.getValue()), std::memory_order_relaxed);
    if (observer != nullptr)
        observer->setChannelGain(channelId, gainSlider.getValue());
}

void ChannelStripModuleComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor == &nameEditor && observer != nullptr)
        observer->setChannelLabel(channelId, nameEditor.getText());
}

void ChannelStripModuleComponent::timerCallback()
{
    levelMeter.repaint();
    bufferFill.repaint();
}
