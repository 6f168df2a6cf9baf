#pragma once

#include "ui/dialogs/DialogComponent.h"

// Asks for one line of text; closed by "Ok" or the return key ("Cancel" stays disabled).
class TextEditorDialog : public DialogComponent, public juce::TextEditor::Listener
{
public:
    TextEditorDialog();

    void resized() override;
    void closeDialog(bool ok) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

    juce::TextEditor& getEditor() { return editor; }

private:
    juce::TextEditor editor;
};
