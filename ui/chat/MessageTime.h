#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The "HH:MM" shown for a service time such as "2024-05-01T07:05:12.5Z": that UTC instant in
// the user's time zone (the local date may differ), each field in two digits. Empty when the
// text names no real time.
juce::String messageTimeText(const std::string& timestamp);
