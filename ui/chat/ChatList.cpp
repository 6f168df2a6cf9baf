/*
 * Draws the chat messages one below the other and wraps the text of "CHAT" messages to the list's
 * width. A paint walks all messages from the top, adds up their heights, draws those near the
 * clip, then sets the component's height and tells the observer. An added message therefore
 * changes the height only at the next paint, which the caller has to bring about. The vectors
 * messages, wrapped and wrappedValid share one index, and wrapped lines are kept for one width at
 * a time.
 */
#include "ui/chat/ChatList.h"

#include "ui/chat/MessageTime.h"

namespace
{
const juce::Colour headerColour(0xffdbdbdb);
const juce::Colour textColour(0xffd0c090);
const juce::String dashLine(juce::String::repeatedString("-", 74));

// Text drawn at a message's lower lines reaches this far below the message's height.
constexpr int overhang = 10;

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

void drawLine(juce::Graphics& g, const juce::String& text, int x, int y, int width, int height)
{
    g.drawText(text, x, y, width, height, juce::Justification::topLeft, true);
}
} // namespace

ChatList::ChatList(ChatListObserver* observerToUse, int scrollBarWidthToUse)
    : observer(observerToUse), scrollBarWidth(scrollBarWidthToUse)
{
}

void ChatList::addMessage(const ChatMessage& message)
{
    messages.push_back(message);
    wrapped.emplace_back();
    wrappedValid.push_back(false);
}

void ChatList::paint(juce::Graphics& g)
{
    const int width = getWidth() - scrollBarWidth;
    const auto clip = g.getClipBounds();
    int y = 0;

    for (int index = 0; index < static_cast<int>(messages.size()); ++index)
    {
        // Messages of other types stay in the vector but take no height.
        const auto& type = messages[static_cast<size_t>(index)].contentType;
        int height = 0;
        if (type == "CHAT")
            height = messageHeight(index, width);
        else if (type == "CHANNEL_SETTINGS" || type == "DUMMY_MSG")
            height = 30;
        else
            continue;

        // Only what reaches the clip is drawn: the list grows without limit.
        if (y < clip.getBottom() && y + height + overhang > clip.getY())
        {
            if (type == "CHAT")
            {
                drawChatMessage(index, g, width, y);
            }
            else if (type == "CHANNEL_SETTINGS")
            {
                g.setColour(textColour);
                g.setFont(juce::Font(14.0f));
                drawLine(g, "[CHANNEL SETTINGS]", 2, y + 2, width, 20);
            }
            else
            {
                g.setColour(textColour);
                g.setFont(juce::Font(14.0f));
                // The last of the three boxes ends at y + 38, 8 pixels below the message's height
                // of 30; the overhang in the clip test covers this.
                drawLine(g, dashLine, 2, y + 2, width, 20);
                drawLine(g, fromUtf8(messages[static_cast<size_t>(index)].content), 2, y + 10, width, 20);
                drawLine(g, dashLine, 2, y + 18, width, 20);
            }
        }
        // Messages outside the clip count too, so positions and the total height don't depend on
        // what is being repainted.
        y += height;
    }

    contentHeight = y == 0 ? 1 : y;
    setSize(getWidth(), contentHeight);
    if (observer != nullptr)
        observer->chatListResized(contentHeight);
}

// The result has to equal messageHeight, by which paint spaces the messages: with two lines m goes
// from 10 to 50 and 60 is returned, the same as 20 * 2 + 20.
int ChatList::drawChatMessage(int index, juce::Graphics& g, int width, int top)
{
    const auto& message = messages[static_cast<size_t>(index)];

    juce::String header = fromUtf8(message.sender);
    const auto time = messageTimeText(message.timestamp);
    if (time.isNotEmpty())
        header << ", " << time;

    g.setColour(headerColour);
    g.setFont(juce::Font(10.0f));
    drawLine(g, header, 2, top + 2, width, 10);

    g.setColour(textColour);
    g.setFont(juce::Font(14.0f));
    int m = 10;
    for (const auto& line : contentLines(index, width))
    {
        drawLine(g, line, 2, top + m + 2, width, 20);
        m += 20;
    }
    return m + 10;
}

int ChatList::messageHeight(int index, int width)
{
    return 20 * contentLines(index, width).size() + 20;
}

// Wraps on demand. The reference points into wrapped, so it must not be kept across addMessage,
// which may move the entries.
const juce::StringArray& ChatList::contentLines(int index, int width)
{
    if (width != wrappedWidth)
    {
        std::fill(wrappedValid.begin(), wrappedValid.end(), false);
        wrappedWidth = width;
    }

    const auto slot = static_cast<size_t>(index);
    if (!wrappedValid[slot])
    {
        const auto content = fromUtf8(messages[slot].content);
        // Has to match the content font in drawChatMessage, or the measured widths would not fit
        // the drawn text.
        const juce::Font font(14.0f);
        juce::StringArray lines;
        int start = 0;
        // Runs at least once, so empty content still gives one empty line and a height of 40.
        do
        {
            juce::String line;
            start = wrapText(content, start, font, width, line);
            lines.add(line);
        } while (start != -1);

        wrapped[slot] = std::move(lines);
        wrappedValid[slot] = true;
    }
    return wrapped[slot];
}

int ChatList::wrapText(const juce::String& text, int start, const juce::Font& font, int width, juce::String& line)
{
    const int length = text.length();
    if (start >= length)
        return -1;

    juce::String candidate;
    auto character = text.getCharPointer() + start;
    for (int i = start; i < length; ++i, ++character)
    {
        candidate += *character;
        if (font.getStringWidth(candidate) <= width)
            continue;

        int next;
        // With "hello world" and room for "hello wo", candidate is "hello wor" here: the space is
        // at 5, the line becomes "hello" and the next one starts at 6.
        const int space = candidate.lastIndexOfChar(' ');
        if (space >= 0)
        {
            line = candidate.substring(0, space);
            next = start + space + 1;
        }
        else if (i > start)
        {
            // Without a space the word is split, and the character that didn't fit opens the next
            // line.
            line = candidate.substring(0, i - start);
            next = i;
        }
        else
        {
            // Not even one character fits: take it anyway so that the text advances.
            line = candidate;
            next = i + 1;
        }
        // A break on the text's last character leaves nothing for another line.
        return next < length ? next : -1;
    }

    line = candidate;
    return -1;
}
