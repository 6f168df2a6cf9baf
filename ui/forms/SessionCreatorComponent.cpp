/*
 * Collects the choices for a new session and passes them to the observer in one createSession
 * call. The observer has to be set before buildForm if the form is to show a running session's
 * values. Calls to addLocale come after buildForm, since that disables the create button and
 * addLocale enables it. Ids in countryBox and entries of localeCodes go together: id n belongs to
 * entry n - 1.
 */
#include "ui/forms/SessionCreatorComponent.h"

#include "ui/forms/LatencyItems.h"

namespace
{
constexpr int flacCodec = 105;
}

SessionCreatorComponent::SessionCreatorComponent() = default;

void SessionCreatorComponent::buildForm()
{
    const juce::Font font(16.0f);

    publicToggle.setButtonText("Public Session");
    publicToggle.setToggleState(false, juce::dontSendNotification);
    publicToggle.addListener(this);
    addAndMakeVisible(publicToggle);

    descriptionEditor.placeholder = "SESSION DESCRIPTION";
    descriptionEditor.setFont(font);
    descriptionEditor.setJustification(juce::Justification::centredLeft);
    addAndMakeVisible(descriptionEditor);

    countryLabel.setText("Server Country:", juce::dontSendNotification);
    addAndMakeVisible(countryLabel);
    addAndMakeVisible(countryBox);

    bitDepthLabel.setText("Bitdepth:", juce::dontSendNotification);
    addAndMakeVisible(bitDepthLabel);
    // The ids are the bit depths themselves, so a session's bitDepth can select an item and the
    // selected id can go straight to createSession.
    bitDepthBox.addItem("16 bit", 16);
    bitDepthBox.addItem("24 bit (experimental)", 24);
    bitDepthBox.setSelectedId(16, juce::sendNotificationAsync);
    addAndMakeVisible(bitDepthBox);

    latencyLabel.setText("Receive Latency:", juce::dontSendNotification);
    latencyLabel.setColour(juce::Label::textColourId, juce::Colour(0xffdbdbdb));
    addAndMakeVisible(latencyLabel);
    addLatencyItems(latencyBox);
    addAndMakeVisible(latencyBox);

    createButton.setButtonText("Create Session");
    createButton.addListener(this);
    createButton.setEnabled(false);
    addAndMakeVisible(createButton);

    // A running session's bit depth, public flag and description replace the defaults; settings
    // and options may each be null and are then left out.
    if (observer != nullptr && observer->isInSession())
    {
        if (const auto* settings = observer->getSessionSettings())
            bitDepthBox.setSelectedId(settings->bitDepth, juce::sendNotificationAsync);
        if (const auto* options = observer->getSessionOptions())
        {
            publicToggle.setToggleState(options->publicSession, juce::dontSendNotification);
            descriptionEditor.setText(juce::String::fromUTF8(options->description.data(),
                                                             static_cast<int>(options->description.size())),
                                      true);
        }
    }
}

void SessionCreatorComponent::addLocale(const std::string& code, const juce::String& label)
{
    // Ids start at 1 because ComboBox keeps 0 for "nothing selected". The code must be appended in
    // the same call to keep both lists in step.
    countryBox.addItem(label, countryBox.getNumItems() + 1);
    localeCodes.push_back(code);
    // Each call selects the first country again, whichever was selected before.
    countryBox.setSelectedId(1, juce::sendNotificationAsync);
    createButton.setEnabled(true);
}

void SessionCreatorComponent::resized()
{
    publicToggle.setBounds(0, 8, 160, 20);
    descriptionEditor.setBounds(0, 31, 160, 21);
    countryLabel.setBounds(-5, 50, 160, 30);
    countryBox.setBounds(0, 73, 160, 30);
    bitDepthLabel.setBounds(-5, 100, 160, 30);
    bitDepthBox.setBounds(0, 125, 160, 30);
    latencyLabel.setBounds(-5, 150, 160, 30);
    latencyBox.setBounds(0, 174, 160, 30);
    createButton.setBounds(0, 209, 160, 30);
}

void SessionCreatorComponent::buttonClicked(juce::Button* button)
{
    if (button == &createButton)
        createClicked();
}

// Also called when the mouse enters or presses the button, so the editor is set from the toggle's
// current state instead of being flipped.
void SessionCreatorComponent::buttonStateChanged(juce::Button* button)
{
    if (button == &publicToggle)
        descriptionEditor.setEnabled(publicToggle.getToggleState());
}

void SessionCreatorComponent::createClicked()
{
    // An id of 0 means no country is selected; the upper bound keeps the index below inside
    // localeCodes.
    const int id = countryBox.getSelectedId();
    if (id <= 0 || id > static_cast<int>(localeCodes.size()) || observer == nullptr)
        return;

    const std::string locale = localeCodes[static_cast<size_t>(id - 1)];
    // Read even for a private session: a disabled editor keeps its text.
    const juce::String description = descriptionEditor.getText();
    const bool isPublic = publicToggle.getToggleState();
    const int bitDepth = bitDepthBox.getSelectedId();
    observer->createSession(flacCodec, bitDepth, locale, true, isPublic, description);
}
