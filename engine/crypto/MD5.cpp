/*
 * Computes an MD5 digest over input that may arrive in pieces of any size. update collects bytes
 * into 64-byte blocks and transform folds each full block into the state; finalize pads the
 * message, appends its length and writes the digest that hexdigest prints. A finished object needs
 * init before it takes another message.
 */
#include "engine/crypto/MD5.h"

#include <cstdio>
#include <cstring>

namespace
{
// floor(abs(sin(i + 1)) * 2^32)
const uint32_t sineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts: four per round, repeated across the round's sixteen steps.
const int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t readLittleEndian(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeLittleEndian(uint32_t value, uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}
}

MD5::MD5()
{
    init();
}

void MD5::init()
{
    finalized = false;
    std::memset(buffer, 0, sizeof buffer);
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    std::memset(digest, 0, sizeof digest);
}

void MD5::update(const unsigned char* input, uint32_t length)
{
    if (length == 0)
        return;
    // The count is in bits, so dividing by 8 and taking it modulo 64 gives the number of bytes
    // waiting in buffer.
    uint32_t index = (count[0] >> 3) & 63;
    // The 64-bit count is kept in two words. A sum smaller than the old low word means a carry,
    // and length >> 29 recovers the bits that length << 3 pushes out: for 2^29 bytes the low word
    // gains 0 and the high word 1.
    const uint32_t low = count[0] + (length << 3);
    if (low < count[0])
        ++count[1];
    count[0] = low;
    count[1] += length >> 29;

    const uint32_t room = 64 - index;
    uint32_t i = 0;
    if (length >= room)
    {
        std::memcpy(buffer + index, input, room);
        transform(buffer);
        // Whole blocks straight from the caller's bytes.
        for (i = room; i + 63 < length; i += 64)
            transform(input + i);
        index = 0;
    }
    // What is left is shorter than a block and waits in buffer for the next call.
    if (length > i)
        std::memcpy(buffer + index, input + i, length - i);
}

void MD5::update(const char* input, int32_t length)
{
    if (length > 0)
        update(reinterpret_cast<const unsigned char*>(input), uint32_t(length));
}

void MD5::finalize()
{
    if (finalized)
        return;
    // The length must be saved before padding, because the update calls below add to the count.
    uint8_t bits[8];
    writeLittleEndian(count[0], bits);
    writeLittleEndian(count[1], bits + 4);

    static const uint8_t padding[64] = {0x80};
    const uint32_t index = (count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. At index 3 that takes 53 bytes; at
    // index 56 there is no room left, so 64 are added and the length ends the following block.
    update(padding, index < 56 ? 56 - index : 120 - index);
    update(bits, 8);

    for (int i = 0; i < 4; ++i)
        writeLittleEndian(state[i], digest + 4 * i);
    std::memset(buffer, 0, sizeof buffer);
    count[0] = count[1] = 0;
    finalized = true;
}

std::string MD5::hexdigest() const
{
    if (!finalized)
        return {};
    // Each snprintf writes two digits and a terminator that the next pair overwrites; the last
    // terminator needs the 33rd byte.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 32);
}

void MD5::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = readLittleEndian(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step)
    {
        const int round = step / 16;
        uint32_t f;
        int word;
        switch (round)
        {
        case 0:
            f = (b & c) | (~b & d);
            word = step;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            word = (5 * step + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            word = (3 * step + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            word = (7 * step) % 16;
            break;
        }
        // Each round visits the sixteen words in its own order: step 16 reads word 1 and step 17
        // word 6.
        const uint32_t next = b + rotateLeft(a + f + x[word] + sineTable[step], shifts[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the state it started from, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
