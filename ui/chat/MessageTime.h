#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The "HH:MM" shown for a service time such as "2024-05-01T07:05:12.5Z": the parsed
// hour plus one, wrapped within the day (hour 23 shows as 00), and the minute, each
// in two digits. Empty when the text holds no valid hour and minute.
juce::String messageTimeText(const std::string& timestamp);
