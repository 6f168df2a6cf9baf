#pragma once

#include "engine/service/PublicSession.h"
#include "ui/lists/RadioComponentObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The rows of the public-session list: number and description, then owner and time.
class RadioListModel : public juce::ListBoxModel
{
public:
    explicit RadioListModel(RadioComponentObserver* observer);

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;

    std::vector<PublicSession> sessions;
    RadioComponentObserver* observer;
};
