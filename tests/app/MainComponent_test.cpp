// The main component against the reference service: tabs, their order and enabled states,
// layout, the corner resizer's limits, and the start-up fetch of the server countries.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "tests/support/RefService.h"
#include "tests/ui/UiTest.h"

namespace
{
juce::StringArray tabNames(juce::TabbedComponent& tabs)
{
    return tabs.getTabNames();
}

bool tabEnabled(juce::TabbedComponent& tabs, int index)
{
    return tabs.getTabbedButtonBar().getTabButton(index)->isEnabled();
}

FormSwitchComponent* switchOf(juce::TabbedComponent& tabs, int index)
{
    return dynamic_cast<FormSwitchComponent*>(tabs.getTabContentComponent(index));
}

struct MainComponentTest : testing::Test
{
    MainComponentTest() { service.exportApiUrl(); }
    RefService service;
};
} // namespace

TEST_F(MainComponentTest, TabsInOrderAndTheirStates)
{
    MainComponent main;
    EXPECT_EQ(main.getWidth(), 660);
    EXPECT_EQ(main.getHeight(), 740);
    EXPECT_EQ(tabNames(main.sessionTabs), juce::StringArray({ "Joiner", "Creator", "Setup" }));
    EXPECT_EQ(main.sessionTabs.getCurrentTabIndex(), 0);
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 0));
    EXPECT_FALSE(tabEnabled(main.sessionTabs, 1)) << "disabled until the first device type arrives";
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 2));
    EXPECT_EQ(main.sessionTabs.getTabContentComponent(2), &main.audioSetup);
    EXPECT_EQ(main.sessionTabs.getTabBackgroundColour(1).getARGB(), 0xff111111u);
    EXPECT_EQ(tabNames(main.chatTabs), juce::StringArray({ "Chat" }));
    EXPECT_EQ(main.chatTabs.getTabContentComponent(0), &main.chatPanel);
    EXPECT_FALSE(main.chatTabs.isEnabled());
    EXPECT_TRUE(main.audioSetup.isEnabled());

    // Without a stored login the "Creator" tab holds the login form.
    ASSERT_NE(switchOf(main.sessionTabs, 1), nullptr);
    EXPECT_EQ(switchOf(main.sessionTabs, 1)->first, &main.loginForm);
    EXPECT_EQ(switchOf(main.sessionTabs, 1)->second, &main.creatorDisplay);
    EXPECT_EQ(switchOf(main.sessionTabs, 0)->first, &main.joinerForm);
    EXPECT_TRUE(main.joinerForm.isVisible());
    EXPECT_FALSE(main.joinerDisplay.isVisible());

    // The platform's first type (ALSA here) arrives through the message loop and enables "Creator".
    ASSERT_TRUE(pumpUntil([&] { return tabEnabled(main.sessionTabs, 1); }));
    EXPECT_EQ(main.audioSetup.getTypeBox().getText(), main.audioSetup.getTypeBox().getItemText(0));
}

TEST_F(MainComponentTest, TheSetupListsOnlyTheTestsOwnAlsaDevice)
{
    // Whatever the machine has (cards, a sound server's plug-in), ALSA's only device under test
    // is the silent default of tests/support/alsa.conf, opened once at start-up for its channels.
    MainComponent main;
    auto& devices = main.audioSetup.getDeviceBox();
    ASSERT_TRUE(pumpUntil([&] { return main.audioSetup.getOutputLeft().getNumItems() > 0; })) << devices.getText();
    EXPECT_EQ(main.audioSetup.getTypeBox().getText(), "ALSA");
    EXPECT_EQ(devices.getNumItems(), 1);
    EXPECT_EQ(devices.getText(), "Default ALSA Output");
}

TEST_F(MainComponentTest, CreatorTabFollowsTheDeviceType)
{
    MainComponent main;
    const std::vector<std::pair<juce::String, bool>> cases {
        { "ASIO", true }, { "CoreAudio", true }, { "JACK", true }, { "ALSA", true },
        { "Windows Audio", false }, { "Windows Audio (Exclusive Mode)", false },
        { "Windows Audio (Low Latency Mode)", false }, { "asio", false }, { "", false },
    };
    for (const auto& [name, enabled] : cases)
    {
        main.updateCreatorTab(name);
        EXPECT_EQ(tabEnabled(main.sessionTabs, 1), enabled) << name;
    }
}

TEST_F(MainComponentTest, LayoutAndResizerLimits)
{
    MainComponent main;
    EXPECT_EQ(main.sessionTabs.getBounds(), juce::Rectangle<int>(40, 76, 180, 270));
    EXPECT_EQ(main.chatTabs.getBounds(), juce::Rectangle<int>(220, 76, 400, 270));
    EXPECT_EQ(main.nameDialog.getBounds(), juce::Rectangle<int>(180, 200, 300, 150));
    EXPECT_EQ(main.infoDialog.getBounds(), juce::Rectangle<int>(100, 100, 400, 200));
    EXPECT_EQ(main.nameDialog.getParentComponent(), nullptr);
    EXPECT_EQ(main.infoDialog.getParentComponent(), nullptr);
    EXPECT_EQ(main.resizer.getBounds(), juce::Rectangle<int>(644, 724, 16, 16));
    EXPECT_EQ(main.chatPanel.getBounds().getWidth(), 400);
    // The two lists exist but are shown nowhere.
    EXPECT_EQ(main.publicSessionList.getParentComponent(), nullptr);
    EXPECT_EQ(main.channelSettingsList.getParentComponent(), nullptr);

    // The corner resizer changes the width only, between 660 and 1060.
    for (const auto& [asked, expected] : std::vector<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> {
             { { 0, 0, 2000, 900 }, { 0, 0, 1060, 740 } },
             { { 0, 0, 300, 200 }, { 0, 0, 660, 740 } },
             { { 0, 0, 800, 740 }, { 0, 0, 800, 740 } } })
    {
        main.constrainer.setBoundsForComponent(&main, asked, false, false, true, true);
        EXPECT_EQ(main.getBounds(), expected);
        EXPECT_EQ(main.sessionTabs.getBounds(), juce::Rectangle<int>(40, 76, 180, 270));
        EXPECT_EQ(main.resizer.getBounds(), juce::Rectangle<int>(expected.getWidth() - 16, 724, 16, 16));
    }
}

TEST_F(MainComponentTest, RebuiltTabsHoldTheCreatorFormOnceALoginIsStored)
{
    MainComponent main;
    main.sessionTabs.setCurrentTabIndex(2);
    for (const auto& [user, digest] : std::vector<std::pair<juce::String, juce::String>> {
             { "alice", "" }, { "", "0123456789abcdef0123456789abcdef" } })
    {
        main.storedUsername = user;
        main.storedPasswordDigest = digest;
        main.buildSessionTabs();
        EXPECT_EQ(switchOf(main.sessionTabs, 1)->first, &main.loginForm) << user;
    }

    main.storedUsername = "alice";
    main.storedPasswordDigest = "0123456789abcdef0123456789abcdef";
    main.buildSessionTabs();
    EXPECT_EQ(main.sessionTabs.getNumTabs(), 3);
    EXPECT_EQ(tabNames(main.sessionTabs), juce::StringArray({ "Joiner", "Creator", "Setup" }));
    EXPECT_EQ(main.sessionTabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(switchOf(main.sessionTabs, 1)->first, &main.creatorForm);
    EXPECT_EQ(main.creatorForm.getParentComponent(), switchOf(main.sessionTabs, 1));
    EXPECT_FALSE(tabEnabled(main.sessionTabs, 1));
}

TEST_F(MainComponentTest, ServerCountriesComeFromTheService)
{
    // Without a stored login the request cannot name a user: nothing reaches the service and
    // the form gets no countries.
    MainComponent main;
    EXPECT_EQ(service.lastRequest().count, 0);
    EXPECT_EQ(main.creatorForm.countryBox.getNumItems(), 0);

    main.storedUsername = "alice";
    main.storedPasswordDigest = "0123456789abcdef0123456789abcdef";
    main.loadServerLocales();
    const auto request = service.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/session/locales/alice/0123456789abcdef0123456789abcdef");
    auto& box = main.creatorForm.countryBox;
    ASSERT_EQ(box.getNumItems(), 4);
    EXPECT_EQ(box.getItemText(0), "Germany");
    EXPECT_EQ(box.getItemId(3), 4);
    EXPECT_EQ(main.creatorForm.localeCodes, std::vector<std::string>({ "de_DE", "en_GB", "en_US", "fr_FR" }));
    EXPECT_TRUE(main.creatorForm.createButton.isEnabled());

    // A failing service adds nothing and reports nothing.
    RefService::Reply reply;
    reply.status = 500;
    ASSERT_TRUE(service.setNextReply(reply));
    main.loadServerLocales();
    EXPECT_EQ(box.getNumItems(), 4);
}

TEST_F(MainComponentTest, TabsFollowTheSessionRole)
{
    MainComponent main;
    ASSERT_TRUE(pumpUntil([&] { return tabEnabled(main.sessionTabs, 1); }));

    main.updateTabsForRole(SessionRole::Creator);
    EXPECT_FALSE(tabEnabled(main.sessionTabs, 0));
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 1));
    EXPECT_EQ(main.sessionTabs.getCurrentTabIndex(), 1);

    main.updateTabsForRole(SessionRole::Joiner);
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 0));
    EXPECT_FALSE(tabEnabled(main.sessionTabs, 1));
    EXPECT_EQ(main.sessionTabs.getCurrentTabIndex(), 0);

    // Back to no role: "Creator" follows the chosen device type again; the current tab stays.
    main.updateTabsForRole(SessionRole::None);
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 0));
    EXPECT_TRUE(tabEnabled(main.sessionTabs, 1));
    EXPECT_EQ(main.sessionTabs.getCurrentTabIndex(), 0);

    // Without a session role the forms stay; the setup panel and the chat follow the display.
    main.showSessionDisplay(true);
    EXPECT_FALSE(main.audioSetup.isEnabled());
    EXPECT_TRUE(main.chatTabs.isEnabled());
    EXPECT_TRUE(main.joinerForm.isVisible());
    main.showSessionDisplay(false);
    EXPECT_FALSE(main.chatTabs.isEnabled());
    main.showSessionForms();
    EXPECT_TRUE(main.audioSetup.isEnabled());
}

// A "Session end" dialog still open when its session is stopped ends nothing once closed: that
// session is over, and a session started since is not the one that timed out.
TEST_F(MainComponentTest, ASessionEndDialogOutlivingItsSessionEndsNothing)
{
    MainComponent main;
    main.postEvent(MainEventType::AudioTimeout, {});
    ASSERT_TRUE(pumpUntil([&] { return main.infoDialog.getParentComponent() != nullptr; }));
    main.endSession();
    const uint64_t afterStop = main.sessionNumber.load();
    main.infoDialog.closeDialog(true);
    EXPECT_EQ(main.sessionNumber.load(), afterStop);
    EXPECT_FALSE(main.audioTimedOut);

    // Closed while its own session runs, it ends that session.
    main.postEvent(MainEventType::AudioTimeout, {});
    ASSERT_TRUE(pumpUntil([&] { return main.infoDialog.getParentComponent() != nullptr; }));
    main.infoDialog.closeDialog(true);
    EXPECT_EQ(main.sessionNumber.load(), afterStop + 1);
}
