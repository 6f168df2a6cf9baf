/*
 * Asks for a line of text and hands it to the observer on closing; the Ok button and the return
 * key both go through closeDialog(true).
 */
#include "ui/dialogs/TextEditorDialog.h"

TextEditorDialog::TextEditorDialog()
{
    editor.addListener(this);
    addAndMakeVisible(editor);
    addAndMakeVisible(okButton);
    addAndMakeVisible(cancelButton);
    cancelButton.setEnabled(false);
}

void TextEditorDialog::resized()
{
    DialogComponent::resized();
    const int half = getWidth() / 2;
    editor.setBounds(half - 50, 40, 100, 30);
    okButton.setBounds(half - 70, 90, 60, 30);
    cancelButton.setBounds(half + 10, 90, 60, 30);
}

void TextEditorDialog::closeDialog(bool ok)
{
    removeFromParent();
    // The temporary string from getText lives until the call returns, and the pointer dies with
    // it.
    if (observer != nullptr)
        observer->dialogClosed(this, ok, editor.getText().toRawUTF8());
}

void TextEditorDialog::textEditorReturnKeyPressed(juce::TextEditor&)
{
    closeDialog(true);
}
