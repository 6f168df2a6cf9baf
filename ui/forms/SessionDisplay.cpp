/*
 * Shows a running session and turns the user's input into observer calls. setSession stores the
 * settings, device rate and mode, and updatePing later rebuilds the whole status text from those
 * stored values, so setSession has to come first. In the other direction, slider and button events
 * go to the observer and are dropped while it is null.
 */
#include "ui/forms/SessionDisplay.h"

namespace
{
constexpr int flacCodec = 105;
constexpr int vorbisCodec = 85;
// The receive range never ends below this many buffers.
constexpr int minimumMaxBuffers = 4;
} // namespace

SessionDisplay::SessionDisplay()
{
    buildLayout();
}

SessionDisplay::~SessionDisplay() = default;

void SessionDisplay::buildLayout()
{
    sessionIdEditor.setJustification(juce::Justification::centred);
    sessionIdEditor.setFont(juce::Font(22.0f, juce::Font::bold));
    sessionIdEditor.setReadOnly(true);
    sessionIdEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xff4fe559));
    sessionIdEditor.setText("", false);
    addAndMakeVisible(sessionIdEditor);

    infoEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xffe76728));
    infoEditor.setFont(juce::Font(13.0f));
    infoEditor.setMultiLine(true, true);
    infoEditor.setText("Status: No Session", false);
    infoEditor.setScrollbarsShown(false);
    addAndMakeVisible(infoEditor);

    latencyLabel.setText("Receive Latency:", juce::dontSendNotification);
    latencyLabel.setColour(juce::Label::textColourId, juce::Colour(0xffdbdbdb));
    addAndMakeVisible(latencyLabel);

    // The text box has no size, so the values are read from the popup, which appears on dragging
    // and hovering.
    latencySlider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 0, 0);
    latencySlider.setPopupDisplayEnabled(true, true, nullptr, 2000);
    latencySlider.setSliderStyle(juce::Slider::TwoValueHorizontal);
    latencySlider.setMinValue(9, juce::sendNotificationAsync);
    latencySlider.setMaxValue(100, juce::sendNotificationAsync);
    latencySlider.setRange(0, 30, 1);
    latencySlider.addListener(this);
    addAndMakeVisible(latencySlider);

    rebufferButton.setButtonText("RB");
    enableVideoToggle.setButtonText("Enable Video");
    stopSessionButton.setButtonText("Stop Session");
    // The casts give the braced list one element type; the loop could not deduce it from a mix of
    // TextButton and ToggleButton pointers.
    for (juce::Button* button : { static_cast<juce::Button*>(&rebufferButton),
                                  static_cast<juce::Button*>(&enableVideoToggle),
                                  static_cast<juce::Button*>(&stopSessionButton) })
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }
}

// Null is ignored, so an observer can be replaced here but not cleared; it is not owned and must
// outlive its use.
void SessionDisplay::setObserver(SessionDisplayObserver* newObserver)
{
    if (newObserver != nullptr)
        observer = newObserver;
}

void SessionDisplay::setSession(const SessionSettings& settings, int newDeviceSampleRate, bool newLiveMode)
{
    sessionSettings = settings;
    deviceSampleRate = newDeviceSampleRate;
    liveMode = newLiveMode;
    // This editor is changed without taking the lock, so the caller must be on the message thread
    // or already hold the lock.
    sessionIdEditor.setText(juce::String::fromUTF8(sessionSettings.sessionId.data(),
                                                   static_cast<int>(sessionSettings.sessionId.size())),
                            true);
    // Passing -1 makes a new session start with "No data" rather than keep the previous session's
    // ping.
    updateInfoText(liveMode, sessionSettings.codec, sessionSettings.sampleRate, deviceSampleRate,
                   sessionSettings.samplesPerBuffer, sessionSettings.bitDepth, -1);
}

void SessionDisplay::updatePing(int ms)
{
    updateInfoText(liveMode, sessionSettings.codec, sessionSettings.sampleRate, deviceSampleRate,
                   sessionSettings.samplesPerBuffer, sessionSettings.bitDepth, ms);
}

void SessionDisplay::updateInfoText(bool live, int codec, int sessionRate, int deviceRate, int samplesPerBuffer,
                                    int bitDepth, int pingMs)
{
    juce::String text;
    text << "Mode: " << (live ? "Live" : "Studio") << "\n";
    text << "Codec: " << (codec == flacCodec ? "FLAC" : codec == vorbisCodec ? "Vorbis" : "") << "\n";
    text << "SR (kHz): " << sampleRateText(sessionRate) << " (" << sampleRateText(deviceRate) << ")\n";
    if (samplesPerBuffer > 0)
        text << "Buffersize (Samples): " << samplesPerBuffer << "\n";
    if (codec == flacCodec)
        text << "Bit depth: " << bitDepth << "\n";
    else if (codec == vorbisCodec)
        text << "Bitrate (kbit/s): " << 256 << "\n";
    else
        text << -1 << "\n";
    if (pingMs == -1)
        text << "Ping (ms): No data\n";
    else
        text << "Ping (ms): " << pingMs << "\n";

    // The lock lets a background thread call this. That thread waits here for the message thread,
    // so it must hold nothing the message thread is waiting for; building the text first keeps the
    // hold short.
    const juce::MessageManagerLock lock;
    infoEditor.setText(text, true);
}

juce::String SessionDisplay::sampleRateText(int rate)
{
    switch (rate)
    {
        case 44100: return "44.1";
        case 48000: return "48";
        case 96000: return "96";
        case 192000: return "192";
        default: return "N/A";
    }
}

void SessionDisplay::resized()
{
    sessionIdEditor.setBounds(0, 10, 160, 30);
    infoEditor.setBounds(0, 45, 160, 90);
    latencyLabel.setBounds(-5, 138, 160, 15);
    latencySlider.setBounds(0, 154, 120, 30);
    rebufferButton.setBounds(125, 154, 35, 30);
    enableVideoToggle.setBounds(0, 187, 160, 20);
    stopSessionButton.setBounds(0, 210, 160, 30);
}

void SessionDisplay::buttonClicked(juce::Button* button)
{
    if (observer == nullptr)
        return;
    // "RB" sends the current range again with flush set, while the slider sends it without.
    // "Enable Video" clicks match neither branch and are handled in buttonStateChanged.
    if (button == &stopSessionButton)
        observer->stopSession();
    else if (button == &rebufferButton)
        observer->receiveLatencyChanged(static_cast<int>(latencySlider.getMinValue()),
                                        static_cast<int>(latencySlider.getMaxValue()), true);
}

// JUCE also calls this when the mouse enters or presses the button, so enableVideo can arrive
// repeatedly with the same value.
void SessionDisplay::buttonStateChanged(juce::Button* button)
{
    if (button == &enableVideoToggle && observer != nullptr)
        observer->enableVideo(enableVideoToggle.getToggleState());
}

void SessionDisplay::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &latencySlider)
        return;

    const int minBuffers = static_cast<int>(latencySlider.getMinValue());
    int maxBuffers = static_cast<int>(latencySlider.getMaxValue());
    // With the thumbs at 1 and 2, the slider is moved to 1 and 4 and the observer gets 1, 4.
    // Moving it without a notification keeps this method from being called again for its own
    // correction.
    if (maxBuffers < minimumMaxBuffers)
    {
        latencySlider.setMinAndMaxValues(minBuffers, minimumMaxBuffers, juce::dontSendNotification);
        maxBuffers = minimumMaxBuffers;
    }
    if (observer != nullptr)
        observer->receiveLatencyChanged(minBuffers, maxBuffers, false);
}
