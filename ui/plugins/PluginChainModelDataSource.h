#pragma once

#include <juce_core/juce_core.h>

// What the chain table shows: the chain's plug-ins with their routings.
class PluginChainModelDataSource
{
public:
    virtual int getNumPlugins() = 0;
    virtual juce::String getPluginName(int index) = 0;
    virtual int getRouting(int index) = 0;
    virtual void setRouting(int index, int routing) = 0;

protected:
    ~PluginChainModelDataSource() = default;
};
