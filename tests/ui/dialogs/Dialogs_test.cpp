/*
 * Checks two dialogs that share a base class: their layout and painting, and how they are shown,
 * closed and reported. The tests put a dialog on a plain parent component with a recording
 * observer, close it by key, button or direct call, and then look at the answers recorded. Keys
 * and button clicks arrive through the message loop and have to be awaited, while closeDialog
 * reports before it returns.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiTest.h"
#include "ui/dialogs/InfoDialog.h"
#include "ui/dialogs/TextEditorDialog.h"

#include <string>
#include <vector>

namespace
{
struct Answer
{
    DialogComponent* dialog;
    bool ok;
    std::string text;
    // Taken during the report, since the dialog may be back on a parent by the time a test looks.
    bool hadParent;
};

// Records every answer; optionally shows the dialog again from inside the report.
struct RecordingObserver : DialogComponentObserver
{
    void dialogClosed(DialogComponent* dialog, bool ok, const char* text) override
    {
        // Recorded before the dialog is shown again, which would give it a parent once more.
        answers.push_back({ dialog, ok, text, dialog->getParentComponent() != nullptr });
        if (reshowOn != nullptr)
        {
            auto* parent = reshowOn;
            // Cleared first, so that the dialog reopens once and not after every later close.
            reshowOn = nullptr;
            dialog->showOn(*parent, this);
        }
    }
    std::vector<Answer> answers;
    juce::Component* reshowOn = nullptr;
};

// Returns the first direct child of type T, or nullptr. For button types the text must match as
// well, which tells "Ok" from "Cancel"; for other types the text is ignored. The check is made at
// compile time because only buttons have getButtonText.
template <typename T>
T* findChild(juce::Component& parent, const juce::String& text = {})
{
    for (auto* c : parent.getChildren())
    {
        auto* t = dynamic_cast<T*>(c);
        if (t == nullptr)
            continue;
        if constexpr (std::is_base_of_v<juce::Button, T>)
        {
            if (t->getButtonText() != text)
                continue;
        }
        return t;
    }
    return nullptr;
}

struct DialogTest : testing::Test
{
    // The parent is never put on the desktop: showing a dialog here means becoming its child,
    // without a window.
    DialogTest() { parent.setBounds(0, 0, 660, 740); }
    juce::Component parent;
    RecordingObserver observer;
};
} // namespace

TEST_F(DialogTest, NameDialogLayoutAndButtons)
{
    TextEditorDialog dialog;
    dialog.setBounds(180, 200, 300, 150);
    auto* editor = findChild<juce::TextEditor>(dialog);
    auto* ok = findChild<juce::TextButton>(dialog, "Ok");
    auto* cancel = findChild<juce::TextButton>(dialog, "Cancel");
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    // Positions are relative to the dialog, which is 300 wide: the editor spans 100 to 200 and the
    // two buttons 80 to 220, both centred on 150.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(100, 40, 100, 30));
    EXPECT_EQ(ok->getBounds(), juce::Rectangle<int>(80, 90, 60, 30));
    EXPECT_EQ(cancel->getBounds(), juce::Rectangle<int>(160, 90, 60, 30));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(dialog.getParentComponent(), nullptr);
}

TEST_F(DialogTest, NameDialogReportsTextOnReturnAndOk)
{
    TextEditorDialog dialog;
    dialog.setBounds(180, 200, 300, 150);
    dialog.setTitle("Please enter your Name:");
    dialog.showOn(parent, &observer);
    EXPECT_EQ(dialog.getParentComponent(), &parent);
    EXPECT_TRUE(dialog.isVisible());

    // Return with an empty editor reports ok and an empty text.
    dialog.getEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return observer.answers.size() == 1; }));
    EXPECT_TRUE(observer.answers[0].ok);
    EXPECT_EQ(observer.answers[0].text, "");
    EXPECT_FALSE(observer.answers[0].hadParent) << "the dialog must be off the screen before it reports";
    EXPECT_EQ(observer.answers[0].dialog, &dialog);

    // The text is kept between showings; "Ok" reports it (UTF-8).
    dialog.showOn(parent, &observer);
    // The two escaped bytes are one accented letter in UTF-8; the observer has to receive the same
    // bytes.
    dialog.getEditor().setText(juce::String::fromUTF8("Jos\xc3\xa9"));
    findChild<juce::TextButton>(dialog, "Ok")->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.answers.size() == 2; }));
    EXPECT_TRUE(observer.answers[1].ok);
    EXPECT_EQ(observer.answers[1].text, "Jos\xc3\xa9");
    EXPECT_EQ(dialog.getParentComponent(), nullptr);
    EXPECT_EQ(dialog.getEditor().getText(), juce::String::fromUTF8("Jos\xc3\xa9"));
}

TEST_F(DialogTest, DisabledCancelNeverClosesTheNameDialog)
{
    TextEditorDialog dialog;
    dialog.showOn(parent, &observer);
    findChild<juce::TextButton>(dialog, "Cancel")->triggerClick();
    // Any message from the click was posted before this call, so once the flush has returned an
    // empty list of answers is conclusive and not merely early.
    EXPECT_TRUE(flushMessages());
    EXPECT_TRUE(observer.answers.empty());
    EXPECT_EQ(dialog.getParentComponent(), &parent);
}

TEST_F(DialogTest, InfoDialogShowsOnlyOkAndReportsEmptyText)
{
    InfoDialog dialog;
    EXPECT_EQ(dialog.getBounds(), juce::Rectangle<int>(100, 100, 400, 200));
    // The single child is the "Ok" button: this dialog has no editor and no "Cancel".
    ASSERT_EQ(dialog.getNumChildComponents(), 1);
    auto* ok = findChild<juce::TextButton>(dialog, "Ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->getBounds(), juce::Rectangle<int>(190, 85, 60, 30));

    dialog.setTitle("Session end");
    dialog.setMessage("The session has ended.");
    dialog.showOn(parent, &observer);
    ok->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.answers.size() == 1; }));
    EXPECT_TRUE(observer.answers[0].ok);
    EXPECT_EQ(observer.answers[0].text, "");
    EXPECT_FALSE(observer.answers[0].hadParent);
}

TEST_F(DialogTest, ObserverMayShowTheDialogAgainFromItsReport)
{
    InfoDialog dialog;
    observer.reshowOn = &parent;
    dialog.showOn(parent, &observer);
    dialog.closeDialog(true);
    // No message loop is needed after a direct close. One answer and a parent show that the dialog
    // leaves its parent before it reports, so closing does not undo what the observer did.
    ASSERT_EQ(observer.answers.size(), 1u);
    EXPECT_EQ(dialog.getParentComponent(), &parent);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(DialogTest, ShowingAgainBringsToFrontAndReplacesObserver)
{
    InfoDialog dialog;
    juce::Component other;
    dialog.showOn(parent, &observer);
    parent.addAndMakeVisible(other);
    // Children are kept from back to front, so the last one is on top.
    EXPECT_EQ(parent.getChildren().getLast(), &other);

    RecordingObserver second;
    dialog.showOn(parent, &second);
    EXPECT_EQ(parent.getChildren().getLast(), &dialog);
    // Still two children: showing the dialog again moved it to the front and did not add it twice.
    EXPECT_EQ(parent.getNumChildComponents(), 2);
    dialog.closeDialog(false);
    // The report goes only to the observer given last.
    EXPECT_TRUE(observer.answers.empty());
    ASSERT_EQ(second.answers.size(), 1u);
    EXPECT_FALSE(second.answers[0].ok);
}

TEST_F(DialogTest, ClosingWithoutParentOrObserver)
{
    TextEditorDialog silent;
    silent.closeDialog(true); // no parent, no observer: nothing happens

    TextEditorDialog dialog;
    dialog.showOn(parent, &observer);
    // Taken off its parent from outside, the dialog still knows its observer and has to report to
    // it.
    parent.removeChildComponent(&dialog);
    dialog.closeDialog(true);
    ASSERT_EQ(observer.answers.size(), 1u);
    EXPECT_EQ(parent.getNumChildComponents(), 0);
}

TEST_F(DialogTest, PaintsBackgroundsAndKeepsLongTitleInside)
{
    TextEditorDialog name;
    name.setBounds(0, 0, 300, 150);
    const auto longTitle = juce::String("A very long title that cannot fit into this small dialog at all");
    name.setTitle(longTitle);
    auto image = renderComponent(name);
    // A point in the lower left corner, clear of the editor and the buttons, so it shows the
    // background.
    EXPECT_EQ(image.getPixelAt(2, 140).getARGB(), 0xff323e44u);

    // The title is drawn shortened with an ellipsis within the dialog's width.
    juce::Image expected(juce::Image::ARGB, 300, 150, true);
    {
        // The reference is drawn with the same calls on the same machine, so the comparison does
        // not depend on its fonts. The inner scope ends the Graphics object before the pixels are
        // read.
        juce::Graphics g(expected);
        g.fillAll(juce::Colour(0xff323e44));
        g.setFont(juce::Font(17.0f, juce::Font::bold));
        g.setColour(juce::Colour(0xffc0c0c0));
        g.drawText(longTitle, 0, 10, 300, 25, juce::Justification::left, true);
    }
    // Only the title's strip is compared, 25 rows from 10 on; the editor begins at 40.
    for (int y = 10; y < 35; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), expected.getPixelAt(x, y).getARGB()) << x << "," << y;

    InfoDialog info;
    info.setMessage("Session end");
    EXPECT_EQ(renderComponent(info).getPixelAt(2, 190).getARGB(), 0xff555555u);
}
