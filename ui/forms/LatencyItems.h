#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Fills a receive-latency box (the id is what the session's receive latency is made
// from) and selects "Medium".
void addLatencyItems(juce::ComboBox& box);
