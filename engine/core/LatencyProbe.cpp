/*
 * Defines the single recorder slot shared by all marks, initially empty.
 */
#include "engine/core/LatencyProbe.h"

std::atomic<LatencyProbe::Recorder> LatencyProbe::installed{nullptr};
