/*
 * Adds five latency choices with ids from 4 to 21 and preselects 10.
 */
#include "ui/forms/LatencyItems.h"

void addLatencyItems(juce::ComboBox& box)
{
    box.addItem("Very Low", 4);
    box.addItem("Low", 7);
    box.addItem("Medium", 10);
    box.addItem("High", 16);
    box.addItem("Very High", 21);
    box.setSelectedId(10, juce::sendNotificationAsync);
}
