/*
 * Paints the editor's background and, while it is empty, the centred placeholder. TextEditor draws
 * typed text in a child component, not here.
 */
#include "ui/forms/PlaceholderEditor.h"

PlaceholderEditor::PlaceholderEditor() : juce::TextEditor(juce::String(), 0)
{
}

void PlaceholderEditor::paint(juce::Graphics& g)
{
    getLookAndFeel().fillTextEditorBackground(g, getWidth(), getHeight(), *this);
    if (isEmpty())
    {
        g.setColour(juce::Colour(0xff787878));
        g.drawText(placeholder, 0, 0, getWidth(), getHeight(), juce::Justification::centred, true);
    }
}
