/*
 * Sets up a channel for a stream and lets a used one start over for another; reset puts back by
 * hand what construction takes from the member initialisers, so the two must agree.
 */
#include "engine/mixer/Channel.h"

#include "platform/Platform.h"

Channel::Channel(uint32_t id, const std::string& name, int routing, int sourceKind)
    : id(id), name(name), label(name), routing(routing), sourceKind(sourceKind),
      lastSeenTick(Platform::tickCount())
{
}

void Channel::reset(uint32_t newId, const std::string& newName, int newRouting, int newSourceKind)
{
    id = newId;
    name.assign(newName);
    label.assign(newName);
    routing = newRouting;
    satelliteTarget = 0;
    gain = 0.5f;
    bufferFill = 0;
    sourceKind = newSourceKind;
    enabled = true;
    mono = false;
    lastSeenTick = Platform::tickCount();
}
