#include "engine/session/SequenceLog.h"

SequenceLog::SequenceLog()
{
    // A value that never matches its own slot: nothing received yet.
    for (uint32_t i = 0; i < Span; ++i)
        seen[i] = i + 1;
}

void SequenceLog::record(uint32_t sequence)
{
    seen[sequence % Span] = sequence;
}

bool SequenceLog::followsWithoutLoss(uint32_t previous, uint32_t next, const SequenceLog* also) const
{
    const uint32_t step = next - previous;
    if (step == 0)
        return true;
    // Older than previous (a late or repeated datagram), or too far ahead to tell.
    if (step >= Span)
        return false;
    for (uint32_t s = previous + 1; s != next; ++s)
        if (!arrived(s) && (also == nullptr || !also->arrived(s)))
            return false;
    return true;
}
