/*
 * Fills a byte buffer from the caller's memory; both constructors share one copy routine, so the
 * caller may release its bytes afterwards.
 */
#include "engine/core/PLBuffer.h"

#include <cstring>

PLBuffer::PLBuffer(int32_t seq, int32_t stream, const std::string& streamName, uint8_t fByte, uint16_t fWord,
                   const void* bytes, uint32_t count, StreamSource source)
    : sequence(seq), streamId(stream), name(streamName), flagByte(fByte), flagWord(fWord), sourceType(source)
{
    copyData(bytes, count);
}

PLBuffer::PLBuffer(const void* bytes, uint32_t count)
{
    copyData(bytes, count);
}

void PLBuffer::copyData(const void* from, uint32_t count)
{
    // The new array is zeroed, so a null source with a count of 8 gives eight zero bytes and
    // length 8.
    data = std::make_unique<uint8_t[]>(count);
    if (count > 0 && from != nullptr)
        std::memcpy(data.get(), from, count);
    length = count;
}
