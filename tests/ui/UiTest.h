#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// Runs the message loop until the condition holds or the time is up; true when it held.
// Button clicks, return keys and asynchronous updates are delivered through this loop.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

// Runs the message loop until every message posted before the call (button clicks, text-change
// notices, asynchronous updates) has been delivered; true when they were within the time.
inline bool flushMessages(int timeoutMs = 10000)
{
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pumpUntil([delivered] { return delivered->load(); }, timeoutMs);
}

// Runs the message loop for the given time.
inline void pumpFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Renders a component, children included, into an image.
inline juce::Image renderComponent(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}
