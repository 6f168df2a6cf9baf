// Public-session and channel-settings lists: rows, clicks, refreshing and drawing.
#include "tests/ui/UiTest.h"
#include "ui/lists/ChannelSettingsComponent.h"
#include "ui/lists/RadioComponent.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
class RadioObserver : public RadioComponentObserver
{
public:
    void publicSessionClicked(const juce::String& sessionId) override { clicked.push_back(sessionId); }
    // Called on the poll thread, while the tests set list and succeed on the message thread. No
    // lock is needed because refreshFromPollThread() joins that thread before it returns. On
    // failure the result stays untouched.
    bool fetchPublicSessions(PublicSessionList& result) override
    {
        fetchedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        if (!succeed)
            return false;
        result = list;
        return true;
    }

    std::vector<juce::String> clicked;
    PublicSessionList list;
    bool succeed = true;
    // Starts as true, so the refresh test's check for false also proves that a fetch took place.
    bool fetchedOnMessageThread = true;
};

PublicSessionList sessions(int count)
{
    PublicSessionList list;
    // Session 0 has an empty description. The minute has room for one digit, so i % 10 keeps the
    // time well formed: session 11 gets 20:01.
    for (int i = 0; i < count; ++i)
        list.sessions.push_back({ "ID" + std::to_string(i), "owner" + std::to_string(i),
                                  "2024-05-01T20:0" + std::to_string(i % 10) + ":00Z",
                                  i == 0 ? "" : "session " + std::to_string(i) });
    return list;
}

// Refreshes from another thread, as the poll thread does, while this thread runs the loop.
void refreshFromPollThread(RadioComponent& panel)
{
    bool done = false;
    std::thread poll([&] {
        // The message posted after refreshSessions() sets the flag on the message thread, so done
        // needs no atomic, and messages the refresh posted earlier have run by then.
        panel.refreshSessions();
        juce::MessageManager::callAsync([&] { done = true; });
    });
    pumpUntil([&] { return done; });
    poll.join();
}

void writePng(const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File(PELLIMORE_BINARY_DIR).getChildFile("ui-snapshots");
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

// The leftmost column in which a row's lower half has text.
int firstInkColumn(const juce::Image& image, int top, int bottom)
{
    // Columns form the outer loop, so the first hit is the leftmost one. The rows run from top up
    // to but not including bottom; -1 means nothing was drawn.
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = top; y < bottom; ++y)
            if (image.getPixelAt(x, y).getAlpha() > 0)
                return x;
    return -1;
}

juce::Image paintRow(juce::ListBoxModel& model, int row, int height)
{
    // Cleared to transparent, so that any pixel with alpha above 0 was painted by the row.
    juce::Image image(juce::Image::ARGB, 400, height, true);
    juce::Graphics g(image);
    model.paintListBoxItem(row, g, 400, height, false);
    return image;
}

class RadioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        panel.observer = &observer;
        panel.setBounds(0, 0, 400, 270);
        panel.buildLayout();
        panel.addToDesktop(0);
        panel.setVisible(true);
    }
    void TearDown() override { panel.removeFromDesktop(); }

    RadioObserver observer;
    RadioComponent panel;
};
} // namespace

TEST_F(RadioTest, RefreshShowsTheFetchedSessionsAndAFailedFetchEmptiesTheList)
{
    EXPECT_EQ(panel.list.getBounds(), juce::Rectangle<int>(0, 0, 400, 270));
    EXPECT_EQ(panel.list.getModel()->getNumRows(), 0);

    observer.list = sessions(12);
    refreshFromPollThread(panel);
    EXPECT_FALSE(observer.fetchedOnMessageThread);
    EXPECT_EQ(panel.list.getModel()->getNumRows(), 12);
    EXPECT_TRUE(flushMessages());
    writePng(renderComponent(panel), "public-sessions.png");

    // The observer still holds twelve sessions but reports failure, so the panel has to drop the
    // old rows itself instead of keeping them.
    observer.succeed = false;
    refreshFromPollThread(panel);
    EXPECT_EQ(panel.list.getModel()->getNumRows(), 0);
}

TEST_F(RadioTest, ClickReportsTheRowsSessionId)
{
    observer.list = sessions(3);
    refreshFromPollThread(panel);

    auto& model = *panel.getModel();
    const auto click = [&](int row) {
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, &panel.list, &panel.list, juce::Time::getCurrentTime(), {},
                                     juce::Time::getCurrentTime(), 1, false);
        model.listBoxItemClicked(row, event);
    };
    click(1);
    click(3);
    // Of the rows clicked only 1 exists: 3 is one past the end of three sessions and -1 is no row
    // at all. Neither may report.
    click(-1);
    EXPECT_EQ(observer.clicked, (std::vector<juce::String>{ "ID1" }));
}

TEST_F(RadioTest, SecondLineIsIndentedPastTheRowNumber)
{
    observer.list = sessions(12);
    refreshFromPollThread(panel);
    auto& model = *panel.getModel();
    // Rows taller than the list's own keep the first line's glyphs out of the lower half.
    const int height = 60;

    // Row numbers are one more than the index: index 8 shows 9 and index 9 shows 10. Scanning
    // starts at 60 / 2 + 2 = 32, just below the middle. One digit leaves the text starting between
    // columns 12 and 21, two digits push it to 22 or beyond.
    const int indentRow1 = firstInkColumn(paintRow(model, 0, height), height / 2 + 2, height);
    const int indentRow9 = firstInkColumn(paintRow(model, 8, height), height / 2 + 2, height);
    const int indentRow10 = firstInkColumn(paintRow(model, 9, height), height / 2 + 2, height);
    EXPECT_GE(indentRow1, 12);
    EXPECT_LT(indentRow1, 22);
    EXPECT_EQ(indentRow9, indentRow1);
    EXPECT_GE(indentRow10, 22);

    // Rows past the end paint nothing.
    EXPECT_EQ(firstInkColumn(paintRow(model, 12, height), 0, height), -1);
}

TEST(ChannelSettingsList, StoresEveryMessageAndDrawsSenderTimeAndCaption)
{
    ChannelSettingsComponent panel;
    panel.setBounds(0, 0, 400, 270);
    panel.buildLayout();
    EXPECT_EQ(panel.list.getBounds(), juce::Rectangle<int>(0, 0, 400, 270));
    EXPECT_EQ(panel.list.getRowHeight(), 30);

    for (int i = 0; i < 3; ++i)
    {
        ChatMessage message;
        message.id = i;
        message.sender = "anna";
        message.caption = "Reverb " + std::to_string(i);
        message.contentType = "CHANNEL_SETTINGS";
        message.timestamp = "2024-05-01T23:10:00Z";
        panel.addMessage(message);
    }
    EXPECT_EQ(panel.getNumRows(), 3);
    EXPECT_EQ(panel.messages[2].caption, "Reverb 2");

    // The panel is its own list model, so it can paint a row into an image without being on
    // screen. Row 0 has to draw something; row 3, past the three messages, nothing.
    EXPECT_GE(firstInkColumn(paintRow(panel, 0, 30), 0, 30), 0);
    EXPECT_EQ(firstInkColumn(paintRow(panel, 3, 30), 0, 30), -1);

    panel.addToDesktop(0);
    panel.setVisible(true);
    EXPECT_TRUE(flushMessages());
    writePng(renderComponent(panel), "channel-settings.png");
    panel.removeFromDesktop();
}
