#pragma once

#include "ui/lists/RadioComponentObserver.h"
#include "ui/lists/RadioListModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The list of the service's public sessions.
class RadioComponent : public juce::Component
{
public:
    RadioComponent();
    ~RadioComponent() override;

    void buildLayout();
    // Fetches the public sessions (blocking, without any lock) and shows them; a failed
    // fetch empties the list. Called off the message thread.
    void refreshSessions();

    void resized() override;

    RadioListModel* getModel() const { return model.get(); }

    RadioComponentObserver* observer = nullptr;
    juce::ListBox list;

private:
    std::unique_ptr<RadioListModel> model;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RadioComponent)
};
