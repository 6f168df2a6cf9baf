#include "ui/chat/MessageTime.h"

#include <cstdio>

juce::String messageTimeText(const std::string& timestamp)
{
    int year = 0, month = 0, day = 0, hour = -1, minute = -1;
    float seconds = 0.0f;
    const int fields = std::sscanf(timestamp.c_str(), "%d-%d-%dT%d:%d:%fZ",
                                   &year, &month, &day, &hour, &minute, &seconds);
    if (fields < 5 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return {};

    const int shownHour = (hour + 1) % 24;
    return juce::String(shownHour).paddedLeft('0', 2) + ":" + juce::String(minute).paddedLeft('0', 2);
}
