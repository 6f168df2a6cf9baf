// Renders the main window's content and each tab to PNG files under the build folder
// (screenshots/), to look at the layout; checks only what a broken render would get wrong.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/PellimoreApplication.h"
#include "tests/support/RefService.h"
#include "tests/ui/UiTest.h"

namespace
{
juce::File screenshotFolder()
{
    return juce::File(PELLIMORE_BINARY_DIR).getChildFile("screenshots");
}

void save(const juce::Image& image, const juce::String& name)
{
    auto file = screenshotFolder().getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(image, out));
}
} // namespace

TEST(Screenshots, MainWindowAndEveryTab)
{
    RefService service;
    service.exportApiUrl();
    ASSERT_TRUE(screenshotFolder().createDirectory());

    pellimorejuceApplication::MainWindow window("pellimore-app");
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isResizable());
    EXPECT_EQ(window.getContentComponent()->getBounds().getWidth(), 660);
    ASSERT_TRUE(pumpUntil([&] { return main->sessionTabs.getTabbedButtonBar().getTabButton(1)->isEnabled(); }));
    ASSERT_TRUE(flushMessages());

    const juce::StringArray names { "joiner", "creator", "setup" };
    for (int tab = 0; tab < 3; ++tab)
    {
        main->sessionTabs.setCurrentTabIndex(tab);
        ASSERT_TRUE(flushMessages());
        auto image = renderComponent(*main);
        ASSERT_EQ(image.getWidth(), 660);
        ASSERT_EQ(image.getHeight(), 740);
        // Window colour outside the banner and the panels; the banner's word mark near the top left.
        EXPECT_EQ(image.getPixelAt(5, 700).getARGB(), 0xff111111u);
        EXPECT_EQ(image.getPixelAt(41, 11).getARGB(), 0xffe8e8e8u);
        save(image, "main-" + names[tab]);
    }

    // The widest the corner resizer allows: more of the banner shows.
    main->sessionTabs.setCurrentTabIndex(0);
    main->constrainer.setBoundsForComponent(main, { 0, 0, 1060, 740 }, false, false, true, true);
    EXPECT_EQ(window.getContentComponent()->getWidth(), 1060);
    EXPECT_EQ(window.getWidth(), 1060) << "the window follows its content";
    save(renderComponent(*main), "main-wide");

    // The two dialogs as the window shows them.
    main->constrainer.setBoundsForComponent(main, { 0, 0, 660, 740 }, false, false, true, true);
    main->nameDialog.setTitle("Please enter your Name:");
    main->nameDialog.showOn(*main, nullptr);
    save(renderComponent(*main), "dialog-name");
    main->nameDialog.closeDialog(true);
    main->infoDialog.setTitle("Session end");
    main->infoDialog.setMessage("The session has ended. This message is long enough to wrap onto a second line.");
    main->infoDialog.showOn(*main, nullptr);
    save(renderComponent(*main), "dialog-info");
    main->infoDialog.closeDialog(true);
}
