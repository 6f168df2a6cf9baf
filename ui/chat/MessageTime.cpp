#include "ui/chat/MessageTime.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

juce::String messageTimeText(const std::string& timestamp)
{
    int year = 0, month = 0, day = 0, hour = -1, minute = -1;
    float seconds = 0.0f;
    const int fields = std::sscanf(timestamp.c_str(), "%d-%d-%dT%d:%d:%fZ",
                                   &year, &month, &day, &hour, &minute, &seconds);
    // The text comes from the service: only a real time is shown (a leap second counts).
    if (fields < 5 || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0
        || hour > 23 || minute < 0 || minute > 59 || ! (seconds >= 0.0f && seconds < 61.0f))
        return {};

    std::tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = std::min(static_cast<int>(seconds), 59);
    const std::time_t instant = timegm(&utc);
    // timegm moves a day past the month's end (the 30th of February) into the next month.
    std::tm local {};
    if (utc.tm_mday != day || ! localtime_r(&instant, &local))
        return {};

    return juce::String(local.tm_hour).paddedLeft('0', 2) + ":" + juce::String(local.tm_min).paddedLeft('0', 2);
}
