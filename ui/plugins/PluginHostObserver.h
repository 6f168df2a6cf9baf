#pragma once

// Told by a plug-in host whenever its chain's total latency changes; may be called on the
// audio thread.
class PluginHostObserver
{
public:
    virtual ~PluginHostObserver() = default;
    virtual void pluginLatencyChanged(int samples) = 0;
};
