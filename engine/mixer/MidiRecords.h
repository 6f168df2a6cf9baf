#pragma once
#include <cstdint>
#include <cstring>

// A raw-data message carries MIDI as records: a 32-bit little-endian length L, then L bytes.
// The message comes from the network: a record whose length is zero, negative or runs past
// the message ends the walk; the records before it stand. Returns the records visited.
template <typename Visit>
int forEachMidiRecord(const uint8_t* data, uint32_t length, Visit&& visit)
{
    int visited = 0;
    uint32_t offset = 0;
    while (data != nullptr && length - offset >= 4)
    {
        const uint8_t* at = data + offset;
        const int32_t recordLength = int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16
                                             | uint32_t(at[3]) << 24);
        const uint32_t left = length - offset - 4;
        if (recordLength <= 0 || uint32_t(recordLength) > left)
            break;
        visit(at + 4, recordLength);
        ++visited;
        offset += 4 + uint32_t(recordLength);
    }
    return visited;
}
