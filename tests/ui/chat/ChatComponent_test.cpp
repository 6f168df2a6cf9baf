// Chat panel: word wrap, the time rule, how each content type is drawn, the follow-the-end
// scrolling and a long history, in a real window.
#include "tests/ui/UiTest.h"
#include "ui/chat/ChatComponent.h"
#include "ui/chat/MessageTime.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The wrap tests measure their widths with this font instead of writing pixels, so that they hold
// for whatever typeface the machine supplies.
const juce::Font chatFont(14.0f);

// Every line that the list would draw for text at width.
std::vector<juce::String> wrapAll(const juce::String& text, int width)
{
    // wrapText fills in one line and returns where the next one starts, or -1 after the last. The
    // body runs at least once because an empty text still gives one empty line.
    std::vector<juce::String> lines;
    int start = 0;
    do
    {
        juce::String line;
        start = ChatList::wrapText(text, start, chatFont, width, line);
        lines.push_back(line);
        // EXPECT only records the failure and goes on, so the break below is what ends a wrap that
        // returns the same start for ever. ASSERT is no choice here: it needs a function that
        // returns void.
        EXPECT_LT(lines.size(), 10000u) << "wrapping does not advance";
        if (lines.size() >= 10000u)
            break;
    } while (start != -1);
    return lines;
}

juce::String joined(const std::vector<juce::String>& lines)
{
    juce::String all;
    for (const auto& line : lines)
        all << line;
    return all;
}

ChatMessage chat(const std::string& content, const std::string& type = "CHAT",
                 const std::string& timestamp = "2024-05-01T07:05:12.25Z")
{
    ChatMessage message;
    message.id = 1;
    message.sender = "anna";
    message.contentType = type;
    message.content = content;
    message.timestamp = timestamp;
    return message;
}

class RecordingObserver : public ChatComponentObserver
{
public:
    void sendChatMessage(const juce::String& text) override { sent.push_back(text); }
    void querySessionId() override {}
    std::vector<juce::String> sent;
};

// The chat panel on screen, as the main window builds it.
class ChatPanelTest : public testing::Test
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
    // The native window goes before the fixture's members are destroyed.
    void TearDown() override { panel.removeFromDesktop(); }

    ChatList& list() { return *panel.getList(); }

    // Waits through the message loop instead of reading the height at once, so no test relies on
    // the list being laid out when addMessage returns.
    bool listHeightBecomes(int height)
    {
        return pumpUntil([&] { return list().getHeight() == height; });
    }

    // Declared before the panel, so it is destroyed after it: the panel holds a pointer to it.
    RecordingObserver observer;
    ChatComponent panel;
};

// Sets the process's time zone while it lives, as a user's TZ setting would.
class TimeZone
{
public:
    explicit TimeZone(const char* zone)
    {
        // The value is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (const char* was = std::getenv("TZ"))
            previous = was;
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable; changing the environment alone need
        // not reach its time conversion.
        tzset();
    }
    ~TimeZone()
    {
        // An empty optional means that TZ was not set at all, which is not the same as set to
        // nothing, so the variable is removed again.
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous;
};
} // namespace

TEST(ChatWrap, LinesFitAndBreakAfterTheLastSpace)
{
    // The width is exactly that of the first two words: they must still fit, and the space after
    // them is dropped at the break.
    const int width = chatFont.getStringWidth("hello world");
    EXPECT_EQ(wrapAll("hello world again", width), (std::vector<juce::String>{ "hello world", "again" }));
    EXPECT_EQ(wrapAll("short", width), (std::vector<juce::String>{ "short" }));
    EXPECT_EQ(wrapAll("", width), (std::vector<juce::String>{ "" }));
}

TEST(ChatWrap, WordLongerThanTheLineIsCutWhereACharacterNoLongerFits)
{
    const juce::String word = "abcdefghijklmnopqrstuvwxyz0123456789";
    const int width = chatFont.getStringWidth("abcdefg");
    // The second text puts a short word in front, so that the long one has to start on a line of
    // its own before it is cut.
    for (const auto& text : { word, "ab " + word })
    {
        const auto lines = wrapAll(text, width);
        ASSERT_GT(lines.size(), 3u);
        // Only the one space at a break is dropped; nothing else is lost or repeated.
        EXPECT_EQ(joined(lines), text.removeCharacters(" "));
        for (size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_LE(chatFont.getStringWidth(lines[i]), width) << lines[i];
            // Every line but the last must be full: with the next line's first character it would
            // be too wide. "ab" is exempt because it ends at a space, and "aba" would still fit.
            if (i + 1 < lines.size() && lines[i] != "ab")
            {
                EXPECT_GT(chatFont.getStringWidth(lines[i] + lines[i + 1].substring(0, 1)), width) << lines[i];
            }
        }
    }
}

TEST(ChatWrap, WidthNarrowerThanOneCharacterStillAdvances)
{
    // With no room even for one character, each line must still take one, or the wrap would never
    // reach the end of the text.
    for (const int width : { 0, 1, -5 })
    {
        EXPECT_EQ(wrapAll("abc", width), (std::vector<juce::String>{ "a", "b", "c" }));
        // The second line begins with the space, breaks there and so stays empty; "b" follows on
        // the third.
        EXPECT_EQ(wrapAll("a b", width), (std::vector<juce::String>{ "a", "", "b" }));
    }
}

TEST(ChatWrap, SpacesAtTheWrapPoint)
{
    const int width = chatFont.getStringWidth("hello world");
    // The trailing space is where the line breaks: the line is drawn once, not twice.
    EXPECT_EQ(wrapAll("hello world ", width), (std::vector<juce::String>{ "hello world" }));
    // A line that would begin with a space before a word that does not fit stays empty.
    const int narrow = chatFont.getStringWidth("hello");
    // The first space ends the first line. The second space begins the next line and is its break
    // in turn, which leaves that line empty.
    EXPECT_EQ(wrapAll("hello  hello", narrow), (std::vector<juce::String>{ "hello", "", "hello" }));
    // Spaces that fit stay with their line.
    EXPECT_EQ(wrapAll("hello  ", width), (std::vector<juce::String>{ "hello  " }));
}

TEST(ChatWrap, CountsCharactersNotBytes)
{
    // Eight characters of two bytes each in UTF-8. The width fits three characters, so a wrap that
    // counted bytes would cut at another place.
    const auto text = juce::String::fromUTF8(u8"\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df");
    const int width = chatFont.getStringWidth(text.substring(0, 3));
    const auto lines = wrapAll(text, width);
    EXPECT_EQ(joined(lines), text);
    EXPECT_EQ(lines.front(), text.substring(0, 3));
}

TEST(ChatTime, ServiceTimesAreShownInTheUsersTimeZone)
{
    // Each case gives the zone, the service's UTC time and the text expected. Kolkata is 5:30
    // ahead: 20:00 becomes 25:30, that is 01:30 on the next day, and 18:29:59.9 becomes
    // 23:59:59.9, which is cut to 23:59 and not rounded up to 00:00. A time without seconds and
    // without the final Z is accepted too.
    const struct
    {
        const char* zone;
        const char* timestamp;
        const char* shown;
    } cases[] = {
        { "UTC", "2024-05-01T07:05:12.25Z", "07:05" },
        { "UTC", "2024-05-01T23:05:00Z", "23:05" },
        { "UTC", "2024-05-01T10:07", "10:07" },
        { "UTC", "2016-12-31T23:59:60Z", "23:59" }, // a leap second
        { "Europe/Berlin", "2024-01-15T23:05:00Z", "00:05" }, // winter, next day
        { "Europe/Berlin", "2024-07-15T23:05:00Z", "01:05" }, // summer time
        { "Europe/Berlin", "2024-12-31T23:45:00Z", "00:45" }, // next year
        { "America/New_York", "2024-05-01T02:30:00Z", "22:30" }, // the day before
        { "America/New_York", "2024-01-15T12:00:00Z", "07:00" },
        { "Asia/Kolkata", "2024-05-01T20:00:00Z", "01:30" },
        { "Asia/Kolkata", "2024-05-01T18:29:59.9Z", "23:59" },
        { "Asia/Kolkata", "2024-02-29T00:00:00Z", "05:30" },
    };
    for (const auto& c : cases)
    {
        // Lives for one case only; its destructor restores the old zone before the next case sets
        // its own.
        TimeZone zone(c.zone);
        EXPECT_EQ(messageTimeText(c.timestamp), juce::String(c.shown)) << c.zone << " " << c.timestamp;
    }
}

TEST(ChatTime, TextsThatNameNoRealTimeShowNoTime)
{
    // The texts cover a missing time, fields just out of range (hour 24, minute 60, second 61,
    // where 60 is allowed as a leap second), days that the month does not have, such as 29
    // February 2023, "nan" and "inf", which a floating-point parser may accept, and numbers at or
    // beyond the limits of int, where arithmetic done before a range check would overflow.
    const char* const malformed[] = {
        "",
        "yesterday",
        "2024-05-01",
        "2024-05-01T24:00:00Z",
        "2024-05-01T10:60:00Z",
        "2024-05-01T-1:00:00Z",
        "2024-13-01T10:00:00Z",
        "2024-00-01T10:00:00Z",
        "2023-02-29T10:00:00Z",
        "2024-04-31T10:00:00Z",
        "2024-05-01T10:00:61Z",
        "2024-05-01T10:00:-1Z",
        "2024-05-01T10:00:nanZ",
        "2024-05-01T10:00:infZ",
        "-2147483648--2147483648--2147483648T10:00:00Z",
        "99999999999-05-01T10:00:00Z",
        "2024-05-01T2147483647:2147483647:00Z",
    };
    // The second zone has an offset, so a bad time must be refused and not shifted into one that
    // looks valid.
    for (const char* zone : { "UTC", "Asia/Kolkata" })
    {
        TimeZone setting(zone);
        for (const char* timestamp : malformed)
            EXPECT_EQ(messageTimeText(timestamp), juce::String()) << zone << " " << timestamp;
    }
}

TEST_F(ChatPanelTest, EmptyListPaintsNothingAndHasHeightOne)
{
    EXPECT_TRUE(listHeightBecomes(1));
    EXPECT_EQ(list().getContentHeight(), 1);
}

TEST_F(ChatPanelTest, EachContentTypeTakesItsHeight)
{
    const std::string longText(200, 'x');
    // Text wraps at the panel's width less the scroll bar, so the expected line count has to use
    // the same width.
    const int textWidth = 400 - panel.viewport.getScrollBarThickness();
    ASSERT_GT(wrapAll(longText, textWidth).size(), 2u);
    // A chat message takes 20 pixels for each wrapped line and 20 more: one line gives 40, three
    // give 80. An empty text still has one line. Types are matched with their case, so "chat"
    // takes no height, like an unknown type.
    const struct
    {
        ChatMessage message;
        int height;
    } cases[] = {
        { chat("hi"), 40 },
        { chat(""), 40 },
        { chat("hi", "chat"), 0 },
        { chat("hi", "OTHER"), 0 },
        { chat("settings", "CHANNEL_SETTINGS"), 30 },
        { chat("Session started", "DUMMY_MSG"), 30 },
        { chat(longText), 20 * static_cast<int>(wrapAll(longText, textWidth).size()) + 20 },
    };
    // Starts from 0 although the empty list is 1 high: the first message makes the list 40 high,
    // not 41.
    int expected = 0;
    for (const auto& c : cases)
    {
        // Messages pile up in one list, so each wait is for the running total; a type without
        // height leaves it unchanged.
        panel.addMessage(c.message);
        expected += c.height;
        EXPECT_TRUE(listHeightBecomes(expected)) << c.message.contentType << " " << c.message.content;
    }
}

TEST_F(ChatPanelTest, LocalStatusLinesAreStoredAsLocalMessages)
{
    panel.addLocalMessage("Session started");
    panel.addLocalMessage(juce::String::fromUTF8(u8"Sitzung gestartet \u00e4"));
    EXPECT_TRUE(listHeightBecomes(60));

    const auto& messages = list().getMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, -1);
    EXPECT_EQ(messages[0].contentType, "DUMMY_MSG");
    EXPECT_EQ(messages[0].content, "Session started");
    EXPECT_EQ(messages[0].sender, "");
    EXPECT_EQ(messages[1].content, u8"Sitzung gestartet \u00e4");
}

TEST_F(ChatPanelTest, ReturnSendsTheLineAndClearsTheEditor)
{
    panel.editor.setText("hello there", false);
    // The editor reports the key through a posted message, so the line reaches the observer only
    // once the message loop has run.
    panel.editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return observer.sent.size() == 1; }));
    EXPECT_EQ(observer.sent[0], "hello there");
    EXPECT_TRUE(panel.editor.isEmpty());

    // The editor is empty by now: return is still reported, with an empty text.
    panel.editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return observer.sent.size() == 2; }));
    EXPECT_EQ(observer.sent[1], "");
}

TEST_F(ChatPanelTest, ViewFollowsNewMessagesOnlyNearTheEnd)
{
    for (int i = 0; i < 20; ++i)
        panel.addMessage(chat("line " + std::to_string(i)));
    ASSERT_TRUE(listHeightBecomes(800));
    // Twenty messages of 40 pixels make 800; the view is at the end when its top is there less its
    // own height.
    const int end = 800 - panel.viewport.getHeight();
    ASSERT_TRUE(pumpUntil([&] { return panel.viewport.getViewPositionY() == end; }));

    // Scrolled up by more than 40 pixels: new messages leave the view alone.
    panel.viewport.setViewPosition(0, end - 41);
    panel.addMessage(chat("more"));
    // The new message leaves the view 81 pixels from the new end; what counts is the 41 it was
    // away before.
    ASSERT_TRUE(listHeightBecomes(840));
    // An unchanged position proves nothing while the panel's timer runs, so the check waits until
    // the timer has stopped.
    ASSERT_TRUE(pumpUntil([&] { return ! panel.isTimerRunning(); })) << "the view never decided whether to follow";
    EXPECT_EQ(panel.viewport.getViewPositionY(), end - 41);

    // Back within 40 pixels of the end: the view follows again.
    panel.viewport.setViewPosition(0, 840 - panel.viewport.getHeight() - 40);
    // Exactly 40 pixels still counts as near the end, and no further message is needed for the
    // view to move.
    EXPECT_TRUE(pumpUntil([&] { return panel.viewport.getViewPositionY() == 840 - panel.viewport.getHeight(); }));
}

TEST_F(ChatPanelTest, AThousandLongMessagesKeepTheWindowResponsive)
{
    // Sixty short words followed by 120 letters without a space, so that each message wraps both
    // at spaces and within a word.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "word" + std::to_string(i) + " ";
    text += std::string(120, 'z');
    for (int i = 0; i < 1000; ++i)
        panel.addMessage(chat(text));

    // The limit of ten minutes only ends a hang; more than 40 pixels for each message shows that
    // they were wrapped onto several lines.
    ASSERT_TRUE(pumpUntil([&] { return list().getMessages().size() == 1000 && list().getHeight() > 1000 * 40; },
                          600000));
    const int height = list().getHeight();
    // The thousand messages are alike and so equally high, which makes the total a multiple of
    // 1000.
    EXPECT_EQ(height % 1000, 0);
    ASSERT_TRUE(pumpUntil([&] { return panel.viewport.getViewPositionY() == height - panel.viewport.getHeight(); },
                          600000));

    // The message loop keeps turning: a posted call gets through.
    bool delivered = false;
    juce::MessageManager::callAsync([&] { delivered = true; });
    EXPECT_TRUE(pumpUntil([&] { return delivered; }, 600000));
}

TEST_F(ChatPanelTest, RendersToPng)
{
    panel.addLocalMessage("Session started");
    panel.addMessage(chat("Hello, is everybody here? This line is long enough to wrap onto a second line."));
    panel.addMessage(chat("x", "CHANNEL_SETTINGS"));
    ChatMessage late = chat("late night", "CHAT", "2024-05-01T23:59:00Z");
    late.sender = "bert";
    panel.addMessage(late);
    ASSERT_TRUE(listHeightBecomes(30 + 60 + 30 + 40));
    ASSERT_TRUE(pumpUntil([&] { return ! panel.isTimerRunning(); })) << "the view never followed the messages";

    const auto dir = juce::File(PELLIMORE_BINARY_DIR).getChildFile("ui-snapshots");
    dir.createDirectory();
    auto file = dir.getChildFile("chat.png");
    // FileOutputStream appends to an existing file, so the picture of an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(renderComponent(panel), out));
}
