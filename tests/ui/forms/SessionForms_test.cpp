// Session forms: the join form's session id and button, the login form's report, the create
// form's countries, bit depths and latencies, the form switch and the placeholder editor.
#include "engine/service/RestClient.h"
#include "tests/support/RefService.h"
#include "tests/ui/UiTest.h"
#include "ui/forms/FormSwitchComponent.h"
#include "ui/forms/LoginComponent.h"
#include "ui/forms/PlaceholderEditor.h"
#include "ui/forms/SessionCreatorComponent.h"
#include "ui/forms/SessionJoinerComponent.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{
void writePng(juce::Component& component, const juce::String& name)
{
    const auto dir = juce::File(PELLIMORE_BINARY_DIR).getChildFile("ui-snapshots");
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    // A FileOutputStream appends to a file that already exists, so without the delete a second run
    // would leave the old picture at the start of the file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(renderComponent(component), out));
}

std::vector<std::pair<int, juce::String>> itemsOf(const juce::ComboBox& box)
{
    std::vector<std::pair<int, juce::String>> items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.emplace_back(box.getItemId(i), box.getItemText(i));
    return items;
}

// The first value is the item's id, not its position: the tests look for 10 to find "Medium"
// selected, although it is the third item.
const std::vector<std::pair<int, juce::String>> latencyItems = {
    { 4, "Very Low" }, { 7, "Low" }, { 10, "Medium" }, { 16, "High" }, { 21, "Very High" }
};

// A form on screen in its tab's place.
template <typename Form>
struct Shown
{
    // Only a reference is kept, so the form has to outlive this object; the tests declare the form
    // first. The size is set before the form is shown, and the bounds the join test expects belong
    // to this 180 by 250 area.
    explicit Shown(Form& formToShow) : form(formToShow)
    {
        form.setBounds(0, 0, 180, 250);
        form.addToDesktop(0);
        form.setVisible(true);
    }
    ~Shown() { form.removeFromDesktop(); }
    Form& form;
};

// Plays a client outside a session: a form that asks gets false and null settings, and so has to
// fall back on its own defaults, such as latency 10.
class JoinerObserver : public JoinerComponentObserver
{
public:
    void joinSession() override { ++joins; }
    bool isInSession() override { return false; }
    const SessionSettings* getSessionSettings() override { return nullptr; }
    int joins = 0;
};

class LoginObserver : public LoginComponentObserver
{
public:
    void login(const juce::String& username, const juce::String& password) override
    {
        logins.emplace_back(username, password);
    }
    std::vector<std::pair<juce::String, juce::String>> logins;
};

// Hands out pointers to its own members, which is why the tests declare it before the form. The
// values of a running session have to be set before buildForm(), as the restore test does.
class CreatorObserver : public CreatorComponentObserver
{
public:
    int createSession(int codec, int bitDepth, const std::string& locale, bool enableChat, bool isPublic,
                      const juce::String& description) override
    {
        creates.push_back({ codec, bitDepth, locale, enableChat, isPublic, description });
        return 0;
    }
    bool isInSession() override { return inSession; }
    const SessionSettings* getSessionSettings() override { return &settings; }
    const SessionOptions* getSessionOptions() override { return &options; }
    void enableVideo(bool) override {}

    struct Create
    {
        int codec;
        int bitDepth;
        std::string locale;
        bool enableChat;
        bool isPublic;
        juce::String description;
    };
    std::vector<Create> creates;
    bool inSession = false;
    SessionSettings settings;
    SessionOptions options;
};

class JoinerFormTest : public testing::Test
{
protected:
    void SetUp() override
    {
        form.observer = &observer;
        form.buildForm();
    }

    // Puts text into the editor as typing or pasting would, and lets the form react.
    void type(const juce::String& text)
    {
        // insertTextAtCaret() works where the caret stands, so moving it to the end makes calls
        // add up: "ab1c2" and then "d" make six characters. Unlike setText() it passes through the
        // editor's input filter, and the listeners hear of it through the message queue, hence
        // settle().
        form.sessionIdEditor.moveCaretToEnd();
        form.sessionIdEditor.insertTextAtCaret(text);
        settle();
    }
    void settle() { EXPECT_TRUE(flushMessages()); }

    JoinerObserver observer;
    SessionJoinerComponent form;
    Shown<SessionJoinerComponent> shown { form };
};
} // namespace

TEST_F(JoinerFormTest, BuildsItsWidgets)
{
    EXPECT_EQ(itemsOf(form.latencyBox), latencyItems);
    EXPECT_TRUE(pumpUntil([&] { return form.latencyBox.getSelectedId() == 10; }));
    EXPECT_EQ(form.latencyLabel.getText(), "Receive Latency:");
    EXPECT_EQ(form.sessionIdLabel.getText(), "Session-ID:");
    EXPECT_EQ(form.joinButton.getButtonText(), "Join Session");
    EXPECT_FALSE(form.joinButton.isEnabled());
    EXPECT_EQ(form.sessionIdEditor.getBounds(), juce::Rectangle<int>(0, 90, 160, 30));
    EXPECT_EQ(form.joinButton.getBounds(), juce::Rectangle<int>(0, 209, 160, 30));
    writePng(form, "joiner.png");
}

TEST_F(JoinerFormTest, SessionIdIsSixCharactersInUpperCase)
{
    type("ab1c2");
    EXPECT_EQ(form.sessionIdEditor.getText(), "AB1C2");
    EXPECT_FALSE(form.joinButton.isEnabled());

    type("d");
    EXPECT_EQ(form.sessionIdEditor.getText(), "AB1C2D");
    EXPECT_TRUE(form.joinButton.isEnabled());

    // The key goes straight to the editor, so the test needs no keyboard focus. The caret is at
    // the end after the insertion, so the backspace removes the "D" and the count falls from six
    // to five.
    form.sessionIdEditor.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    settle();
    EXPECT_EQ(form.sessionIdEditor.getText(), "AB1C2");
    EXPECT_FALSE(form.joinButton.isEnabled());

    form.sessionIdEditor.clear();
    type("qwertzui");
    EXPECT_EQ(form.sessionIdEditor.getText(), "QWERTZ");
    EXPECT_TRUE(form.joinButton.isEnabled());

    // Any character counts, and characters are counted, not bytes.
    form.sessionIdEditor.clear();
    type(juce::String::fromUTF8(u8"a b-\u20ac!x"));
    // Seven characters went in: a, space, b, hyphen, euro sign, exclamation mark and x. The x is
    // the seventh and is cut. The euro sign takes three bytes in UTF-8, so the six that stay are
    // eight bytes long, and a limit in bytes would have cut earlier.
    EXPECT_EQ(form.sessionIdEditor.getText(), juce::String::fromUTF8(u8"A B-\u20ac!"));
    EXPECT_TRUE(form.joinButton.isEnabled());
}

TEST_F(JoinerFormTest, RebuildKeepsTheIdButDisablesJoin)
{
    type("abcdef");
    ASSERT_TRUE(form.joinButton.isEnabled());

    form.buildForm();
    // Lets queued editor notifications run first, so that none of them can switch the button on
    // again after the check.
    settle();
    EXPECT_EQ(form.sessionIdEditor.getText(), "ABCDEF");
    EXPECT_FALSE(form.joinButton.isEnabled());
    EXPECT_EQ(itemsOf(form.latencyBox), latencyItems);
    EXPECT_EQ(form.latencyBox.getSelectedId(), 10);
}

TEST_F(JoinerFormTest, JoinReportsToTheObserver)
{
    type("abcdef");
    // triggerClick() only posts the click, so the report arrives while the message loop is pumped.
    // The id has to be complete before, as a disabled button ignores the click.
    form.joinButton.triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return observer.joins == 1; }));
}

TEST(LoginForm, ReportsWhatWasTypedAndClearsTheEditors)
{
    LoginObserver observer;
    LoginComponent form;
    form.observer = &observer;
    form.buildForm();
    Shown<LoginComponent> shown(form);

    EXPECT_EQ(form.usernameLabel.getText(), "Username");
    EXPECT_EQ(form.passwordLabel.getText(), "Password");
    EXPECT_EQ(form.loginButton.getButtonText(), "Log in");
    // JUCE shows plain text while the password character is 0, so any other value means the input
    // is masked.
    EXPECT_NE(form.passwordEditor.getPasswordCharacter(), 0);

    form.usernameEditor.setText("anna", false);
    form.passwordEditor.setText("se\"cr\\et", false);
    writePng(form, "login.png");
    form.loginButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.logins.size() == 1; }));
    EXPECT_EQ(observer.logins[0], std::make_pair(juce::String("anna"), juce::String("se\"cr\\et")));
    EXPECT_TRUE(form.usernameEditor.isEmpty());
    EXPECT_TRUE(form.passwordEditor.isEmpty());

    // With both editors cleared by the first click, the second still reports, now with two empty
    // strings: the form does not hold back empty input.
    form.loginButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.logins.size() == 2; }));
    EXPECT_EQ(observer.logins[1], std::make_pair(juce::String(), juce::String()));
}

TEST(CreatorForm, BuildsItsWidgetsWithCreateDisabledUntilACountryArrives)
{
    CreatorObserver observer;
    SessionCreatorComponent form;
    form.observer = &observer;
    form.buildForm();
    Shown<SessionCreatorComponent> shown(form);

    EXPECT_EQ(itemsOf(form.bitDepthBox),
              (std::vector<std::pair<int, juce::String>>{ { 16, "16 bit" }, { 24, "24 bit (experimental)" } }));
    EXPECT_EQ(itemsOf(form.latencyBox), latencyItems);
    EXPECT_TRUE(pumpUntil([&] { return form.bitDepthBox.getSelectedId() == 16 && form.latencyBox.getSelectedId() == 10; }));
    EXPECT_EQ(form.countryBox.getNumItems(), 0);
    EXPECT_FALSE(form.createButton.isEnabled());
    EXPECT_FALSE(form.publicToggle.getToggleState());
    EXPECT_TRUE(form.descriptionEditor.isEnabled());
    EXPECT_EQ(form.descriptionEditor.placeholder, "SESSION DESCRIPTION");

    // Nothing to create without a country.
    form.createClicked();
    // createClicked() was called directly, past the disabled button, so this checks the guard
    // inside the method itself.
    EXPECT_TRUE(observer.creates.empty());

    form.addLocale("de_DE", "Germany");
    EXPECT_TRUE(form.createButton.isEnabled());
    EXPECT_TRUE(pumpUntil([&] { return form.countryBox.getSelectedId() == 1; }));
    writePng(form, "creator.png");
}

TEST(CreatorForm, CreatePassesTheChosenCountryBitDepthAndDescription)
{
    CreatorObserver observer;
    SessionCreatorComponent form;
    form.observer = &observer;
    form.buildForm();
    Shown<SessionCreatorComponent> shown(form);

    // Loaded twice (a login reloads the countries): item n still goes with code n - 1.
    for (int round = 0; round < 2; ++round)
        for (const auto& [code, label] : { std::pair<std::string, juce::String>{ "de_DE", "Germany" },
                                           { "fr_FR", "France" }, { "it_IT", "Italy" } })
            form.addLocale(code, label);
    ASSERT_EQ(form.countryBox.getNumItems(), 6);
    EXPECT_EQ(form.countryBox.getItemId(5), 6);

    // Id 4 is the second "Germany": code number 4 - 1 = 3 in a list counted from 0, which is
    // "de_DE" again. With no notification sent, the form has to read its boxes when the click
    // arrives.
    form.countryBox.setSelectedId(4, juce::dontSendNotification);
    form.bitDepthBox.setSelectedId(24, juce::dontSendNotification);
    form.descriptionEditor.setText("Jam \"night\"", false);
    form.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.creates.size() == 1; }));
    // A reference into the vector, good only until the next report is appended, which may move the
    // elements. The later checks therefore index observer.creates anew.
    const auto& create = observer.creates[0];
    EXPECT_EQ(create.codec, 105);
    EXPECT_EQ(create.bitDepth, 24);
    EXPECT_EQ(create.locale, "de_DE");
    EXPECT_TRUE(create.enableChat);
    EXPECT_FALSE(create.isPublic);
    EXPECT_EQ(create.description, "Jam \"night\"");

    // Turning the toggle on and off makes the description follow it.
    form.publicToggle.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return form.publicToggle.getToggleState(); }));
    EXPECT_TRUE(form.descriptionEditor.isEnabled());
    form.countryBox.setSelectedId(2, juce::dontSendNotification);
    form.createClicked();
    ASSERT_EQ(observer.creates.size(), 2u);
    EXPECT_EQ(observer.creates[1].locale, "fr_FR");
    EXPECT_TRUE(observer.creates[1].isPublic);

    form.publicToggle.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !form.publicToggle.getToggleState(); }));
    // The editor is disabled by switching the toggle off, not by the toggle being off: in a
    // freshly built form the toggle is off too and the editor is enabled.
    EXPECT_FALSE(form.descriptionEditor.isEnabled());
}

TEST(CreatorForm, OffersTheServiceCountriesWithBitDepthsAndLatencies)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    std::vector<LocaleEntry> locales;
    ASSERT_TRUE(RestClient().getLocales("anna", "0123456789abcdef0123456789abcdef", locales));
    ASSERT_FALSE(locales.empty());

    CreatorObserver observer;
    SessionCreatorComponent form;
    form.observer = &observer;
    form.buildForm();
    Shown<SessionCreatorComponent> shown(form);
    for (const auto& locale : locales)
        if (!locale.label.empty())
            form.addLocale(locale.locale, juce::String::fromUTF8(locale.label.c_str()));

    // The loop skips countries without a label, so this also demands that each entry has one. The
    // checks below need that: they use the same index for the box and for the service's list.
    ASSERT_EQ(form.countryBox.getNumItems(), static_cast<int>(locales.size()));
    for (size_t i = 0; i < locales.size(); ++i)
    {
        EXPECT_EQ(form.countryBox.getItemText(static_cast<int>(i)), juce::String::fromUTF8(locales[i].label.c_str()));
        EXPECT_EQ(form.countryBox.getItemId(static_cast<int>(i)), static_cast<int>(i) + 1);
    }
    ASSERT_TRUE(pumpUntil([&] { return form.countryBox.getSelectedId() == 1 && form.bitDepthBox.getSelectedId() == 16
                                       && form.latencyBox.getSelectedId() == 10; }));
    EXPECT_TRUE(form.createButton.isEnabled());

    const int last = static_cast<int>(locales.size());
    form.countryBox.setSelectedId(last, juce::dontSendNotification);
    form.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return observer.creates.size() == 1; }));
    EXPECT_EQ(observer.creates[0].locale, locales.back().locale);
    EXPECT_EQ(observer.creates[0].bitDepth, 16);
}

TEST(CreatorForm, RestoresARunningSession)
{
    // Each pair is the running session's bit depth and the id expected in the box. For 20 there is
    // no item, so nothing is selected and getSelectedId() gives 0. Observer and form are new in
    // each round, so nothing carries over.
    for (const auto& [bitDepth, shown] : { std::pair<int, int>{ 24, 24 }, { 16, 16 }, { 20, 0 } })
    {
        CreatorObserver observer;
        observer.inSession = true;
        observer.settings.bitDepth = bitDepth;
        observer.options.publicSession = true;
        observer.options.description = u8"Late jam \u00e4";
        SessionCreatorComponent form;
        form.observer = &observer;
        form.buildForm();
        EXPECT_TRUE(flushMessages());

        EXPECT_EQ(form.bitDepthBox.getSelectedId(), shown) << bitDepth;
        EXPECT_TRUE(form.publicToggle.getToggleState());
        EXPECT_EQ(form.descriptionEditor.getText(), juce::String::fromUTF8(u8"Late jam \u00e4"));

        form.addLocale("de_DE", "Germany");
        form.createClicked();
        ASSERT_EQ(observer.creates.size(), 1u);
        EXPECT_EQ(observer.creates[0].bitDepth, shown);
    }
}

TEST(FormSwitch, ShowsTheFormFirstThenTheDisplay)
{
    juce::Component form, display;
    FormSwitchComponent formSwitch(&form, &display);
    formSwitch.setBounds(0, 0, 180, 270);
    EXPECT_EQ(form.getParentComponent(), &formSwitch);
    EXPECT_EQ(display.getParentComponent(), &formSwitch);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(display.isVisible());
    EXPECT_EQ(form.getBounds(), juce::Rectangle<int>(0, 0, 180, 270));
    // The hidden display already has its full size, so showing it later needs no new layout.
    EXPECT_EQ(display.getBounds(), juce::Rectangle<int>(0, 0, 180, 270));

    formSwitch.showSecond();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(display.isVisible());
    formSwitch.showFirst();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(display.isVisible());
}

TEST(PlaceholderEditorTest, HintShowsOnlyWhileEmpty)
{
    PlaceholderEditor editor;
    editor.setBounds(0, 0, 160, 21);
    // Counts pixels whose red value is above 0x50, 80 of 255. The editor's own frame or caret may
    // count as well, so the checks compare counts with each other instead of expecting a fixed
    // number.
    const auto greyPixels = [&] {
        const auto image = renderComponent(editor);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt(x, y).getRed() > 0x50 ? 1 : 0;
        return count;
    };

    const int background = greyPixels();
    editor.placeholder = "SESSION DESCRIPTION";
    const int withHint = greyPixels();
    EXPECT_GT(withHint, background);

    editor.setText("x", false);
    editor.placeholder = "SESSION DESCRIPTION";
    // The hint was set again just before, so the drop comes from the editor having text. The count
    // is compared with the hint's and not with the background's, since the "x" may add bright
    // pixels.
    EXPECT_LT(greyPixels(), withHint);
}
