#include "engine/mixer/Channel.h"

#include "platform/Platform.h"

Channel::Channel(uint32_t id, const std::string& name, int routing, int sourceKind)
    : id(id), name(name), label(name), routing(routing), sourceKind(sourceKind),
      lastSeenTick(Platform::tickCount())
{
}
