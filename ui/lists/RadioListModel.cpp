/*
 * Supplies the public-session rows from a vector that its owner fills, and passes a clicked row's
 * session id to the observer. It does not refresh the list box itself, so whoever changes the
 * vector has to.
 */
#include "ui/lists/RadioListModel.h"

#include "ui/chat/MessageTime.h"

namespace
{
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

RadioListModel::RadioListModel(RadioComponentObserver* observerToUse) : observer(observerToUse)
{
}

int RadioListModel::getNumRows()
{
    return static_cast<int>(sessions.size());
}

void RadioListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    if (row < 0 || row >= getNumRows())
        return;
    const auto& session = sessions[static_cast<size_t>(row)];
    const int half = height / 2;

    g.setColour(juce::Colour(0xffa0aab1));
    g.setFont(juce::Font(14.0f));
    g.drawText(juce::String(row + 1) + ". " + fromUtf8(session.description), 2, 2, width, half,
               juce::Justification::topLeft, true);

    juce::String second = fromUtf8(session.sessionOwner);
    const auto time = messageTimeText(session.createdAt);
    if (time.isNotEmpty())
        second << " / " << time;
    g.setFont(juce::Font(10.0f));
    // The indent follows the width of the number above: row 8 shows "9." and uses 12, row 9 shows
    // "10." and uses 22.
    g.drawText(second, row + 1 < 10 ? 12 : 22, half + 2, width, half, juce::Justification::topLeft, true);
}

void RadioListModel::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    // Without this check, a click on a row that a refresh has just removed would read past the
    // end.
    if (row < 0 || row >= getNumRows() || observer == nullptr)
        return;
    observer->publicSessionClicked(fromUtf8(sessions[static_cast<size_t>(row)].sessionId));
}
