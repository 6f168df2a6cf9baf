/*
 * Encrypts 16-byte blocks with AES-256 and builds from them a counter-mode keystream that is XORed
 * over a buffer. aesExpandKey has to fill the round keys and aesSetCounter the counter block
 * before aesCtrXcrypt runs; that call advances the counter in the context, so the next one carries
 * on from there. Each batch of counter blocks goes through encryptBlocks, which on x86 picks the
 * AES instructions or the table rounds. Both read the same 240 bytes of round keys and give the
 * same result.
 */
#include "engine/crypto/AesContext.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Round constants for key-schedule words 8, 16, ..., 56: all that AES-256 uses.
constexpr uint8_t roundConstants[8] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

// The key is 8 words of 4 bytes. With 14 rounds plus the initial key XOR there are 15 round keys,
// so the schedule has 4 * 15 = 60 words, exactly the 240 bytes of AesContext::roundKeys.
constexpr int keyWords = 8;
constexpr int rounds = 14;

// Doubles x in the AES field. When the top bit is set the shift leaves the byte range, and XOR
// with 0x1b reduces it: 0x80 becomes 0x100, then 0x11b, and the cast keeps 0x1b.
constexpr uint8_t aesXtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// One round's SubBytes and MixColumns folded into a table: entry x is the column that byte
// x contributes from row 0, as the big-endian word (2S[x], S[x], S[x], 3S[x]). Rows 1 to 3
// contribute the same word rotated right by 8, 16 and 24 bits.
struct RoundTable
{
    uint32_t entries[256] = {};
    constexpr RoundTable()
    {
        for (int x = 0; x < 256; ++x)
        {
            const uint32_t s = sbox[x];
            const uint32_t s2 = aesXtime(uint8_t(s));
            // Addition in the field is XOR, so 3S is 2S ^ S. For x = 0, S is 0x63 and 2S is 0xc6,
            // which gives the word 0xc66363a5.
            entries[x] = (s2 << 24) | (s << 16) | (s << 8) | (s2 ^ s);
        }
    }
};
constexpr RoundTable roundTable;

// bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t rotateRight(uint32_t w, int bits)
{
    return (w >> bits) | (w << (32 - bits));
}

// Puts row 0 of a column in the top byte, which the shifts in mixedColumn and substitutedColumn
// count on. Reading bytes works at any alignment and on any host byte order; widening before the
// shift keeps a byte of 0x80 or more out of the sign bit of an int.
uint32_t loadBigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void storeBigEndian(uint8_t* p, uint32_t w)
{
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

// The round keys as the 60 key-schedule words, so rounds work a column at a time.
struct RoundKeyWords
{
    explicit RoundKeyWords(const uint8_t* roundKeys)
    {
        for (int i = 0; i < 4 * (rounds + 1); ++i)
            words[i] = loadBigEndian(roundKeys + 4 * i);
    }
    uint32_t words[4 * (rounds + 1)];
};

// One column of the next state: ShiftRows hands row r of it from column c + r of this one,
// so the four arguments are those columns in row order.
inline uint32_t mixedColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t roundKey)
{
    return roundTable.entries[a >> 24] ^ rotateRight(roundTable.entries[(b >> 16) & 0xff], 8)
           ^ rotateRight(roundTable.entries[(c >> 8) & 0xff], 16) ^ rotateRight(roundTable.entries[d & 0xff], 24)
           ^ roundKey;
}

// The last round has no MixColumns, so the substituted bytes go straight into their rows instead
// of through the round table. The arguments are ordered as for mixedColumn.
inline uint32_t substitutedColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t roundKey)
{
    return ((uint32_t(sbox[a >> 24]) << 24) | (uint32_t(sbox[(b >> 16) & 0xff]) << 16)
            | (uint32_t(sbox[(c >> 8) & 0xff]) << 8) | uint32_t(sbox[d & 0xff]))
           ^ roundKey;
}

// Encrypts 16 bytes in place; rk must hold all 60 schedule words. The first four are XORed in
// before round 1, and round r then uses words 4r to 4r + 3.
void encryptBlock(uint8_t* block, const uint32_t* rk)
{
    uint32_t s0 = loadBigEndian(block) ^ rk[0];
    uint32_t s1 = loadBigEndian(block + 4) ^ rk[1];
    uint32_t s2 = loadBigEndian(block + 8) ^ rk[2];
    uint32_t s3 = loadBigEndian(block + 12) ^ rk[3];
    for (int round = 1; round < rounds; ++round)
    {
        const uint32_t* k = rk + 4 * round;
        // All four new columns are computed from the old ones before any is replaced, since each
        // reads all of s0 to s3. The starting column moves on by one per line, which is what
        // carries out ShiftRows.
        const uint32_t t0 = mixedColumn(s0, s1, s2, s3, k[0]);
        const uint32_t t1 = mixedColumn(s1, s2, s3, s0, k[1]);
        const uint32_t t2 = mixedColumn(s2, s3, s0, s1, k[2]);
        const uint32_t t3 = mixedColumn(s3, s0, s1, s2, k[3]);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const uint32_t* k = rk + 4 * rounds;
    storeBigEndian(block, substitutedColumn(s0, s1, s2, s3, k[0]));
    storeBigEndian(block + 4, substitutedColumn(s1, s2, s3, s0, k[1]));
    storeBigEndian(block + 8, substitutedColumn(s2, s3, s0, s1, k[2]));
    storeBigEndian(block + 12, substitutedColumn(s3, s0, s1, s2, k[3]));
}

void encryptBlocksPortable(uint8_t* blocks, unsigned count, const uint8_t* roundKeys)
{
    const RoundKeyWords keys(roundKeys);
    for (unsigned b = 0; b < count; ++b)
        encryptBlock(blocks + 16 * b, keys.words);
}

#if defined(__x86_64__) || defined(__i386__)
// The round keys are the key-schedule bytes in order, which is the layout AESENC takes.
// Four blocks at a time keep the AES unit's pipeline busy.
__attribute__((target("aes,sse2"))) void encryptBlocksAesNi(uint8_t* blocks, unsigned count,
                                                             const uint8_t* roundKeys)
{
    __m128i keys[rounds + 1];
    // Unaligned loads, because the round keys are a plain byte array with no promise of 16-byte
    // alignment.
    for (int r = 0; r <= rounds; ++r)
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * r));
    unsigned b = 0;
    // Whole groups of four go here and the loop after it takes the rest: a count of 6 makes one
    // pass here and two single blocks there.
    for (; b + 4 <= count; b += 4)
    {
        __m128i* p = reinterpret_cast<__m128i*>(blocks + 16 * b);
        __m128i s0 = _mm_xor_si128(_mm_loadu_si128(p), keys[0]);
        __m128i s1 = _mm_xor_si128(_mm_loadu_si128(p + 1), keys[0]);
        __m128i s2 = _mm_xor_si128(_mm_loadu_si128(p + 2), keys[0]);
        __m128i s3 = _mm_xor_si128(_mm_loadu_si128(p + 3), keys[0]);
        // Rounds 1 to 13 only. Round 14 leaves out MixColumns and so needs the separate aesenclast
        // instruction.
        for (int r = 1; r < rounds; ++r)
        {
            s0 = _mm_aesenc_si128(s0, keys[r]);
            s1 = _mm_aesenc_si128(s1, keys[r]);
            s2 = _mm_aesenc_si128(s2, keys[r]);
            s3 = _mm_aesenc_si128(s3, keys[r]);
        }
        _mm_storeu_si128(p, _mm_aesenclast_si128(s0, keys[rounds]));
        _mm_storeu_si128(p + 1, _mm_aesenclast_si128(s1, keys[rounds]));
        _mm_storeu_si128(p + 2, _mm_aesenclast_si128(s2, keys[rounds]));
        _mm_storeu_si128(p + 3, _mm_aesenclast_si128(s3, keys[rounds]));
    }
    for (; b < count; ++b)
    {
        __m128i* p = reinterpret_cast<__m128i*>(blocks + 16 * b);
        __m128i s = _mm_xor_si128(_mm_loadu_si128(p), keys[0]);
        for (int r = 1; r < rounds; ++r)
            s = _mm_aesenc_si128(s, keys[r]);
        _mm_storeu_si128(p, _mm_aesenclast_si128(s, keys[rounds]));
    }
}

// Encrypts count blocks in place. The AES instructions, where the CPU has them, are many
// times faster than the tables and take no key- or data-dependent memory accesses.
void encryptBlocks(uint8_t* blocks, unsigned count, const uint8_t* roundKeys)
{
    // Asked once and kept. The AES-NI function must stay behind this test, as its instructions
    // raise an illegal-instruction fault on a CPU that lacks them.
    static const bool hasAesNi = __builtin_cpu_supports("aes");
    if (hasAesNi)
        encryptBlocksAesNi(blocks, count, roundKeys);
    else
        encryptBlocksPortable(blocks, count, roundKeys);
}
#else
void encryptBlocks(uint8_t* blocks, unsigned count, const uint8_t* roundKeys)
{
    encryptBlocksPortable(blocks, count, roundKeys);
}
#endif

// Adds one to the counter as a 128-bit big-endian number. A byte that wraps to zero carries into
// the one before it, so an ending of 00 ff becomes 01 00, and sixteen ff bytes wrap to all zeros.
void incrementCounter(uint8_t* counter)
{
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            return;
}
}

void aesExpandKey(AesContext& context, const uint8_t* key)
{
    uint8_t* w = context.roundKeys;
    std::memcpy(w, key, 4 * keyWords);
    // Each word needs the one before it and the one eight places back, so the words must be made
    // in ascending order.
    for (int i = keyWords; i < 4 * (rounds + 1); ++i)
    {
        uint8_t temp[4];
        std::memcpy(temp, w + 4 * (i - 1), 4);
        if (i % keyWords == 0)
        {
            // temp[0] is overwritten on the next line but is still needed for temp[3], the end of
            // the one-byte left rotation.
            const uint8_t first = temp[0];
            // i runs to 59, so the round constant index runs from 1 to 7 and entry 0 is not read.
            temp[0] = uint8_t(sbox[temp[1]] ^ roundConstants[i / keyWords]);
            temp[1] = sbox[temp[2]];
            temp[2] = sbox[temp[3]];
            temp[3] = sbox[first];
        }
        else if (i % keyWords == 4)
        {
            // With a 256-bit key the word halfway between two rotated ones is substituted too,
            // without rotation or constant.
            for (uint8_t& b : temp)
                b = sbox[b];
        }
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = uint8_t(w[4 * (i - keyWords) + j] ^ temp[j]);
    }
}

void aesSetCounter(AesContext& context, const uint8_t* counterBlock)
{
    std::memcpy(context.counter, counterBlock, 16);
}

// Takes the table rounds whatever the CPU offers.
void aesCipher(uint8_t* state, const uint8_t* roundKeys)
{
    encryptBlocksPortable(state, 1, roundKeys);
}

// Each call starts on a fresh counter block, so the division into calls is part of the result. In
// one call of 20 bytes, bytes 10 to 15 use the first block; in two calls of 10 they use the
// second. Both ends have to split the data alike unless the pieces are multiples of 16.
void aesCtrXcrypt(AesContext& context, uint8_t* buffer, uint32_t length)
{
    // Keystream is made a batch of counter blocks at a time; what is left of the last
    // block begun is dropped when the call returns.
    constexpr uint32_t batchBlocks = 8;
    uint8_t keystream[16 * batchBlocks];
    while (length > 0)
    {
        // A length of 100 gives 115 / 16 = 7 blocks, or 112 keystream bytes. 100 are used, 96 of
        // them in 8-byte steps and 4 singly, and the last 12 are dropped.
        const uint32_t blocks = std::min(batchBlocks, (length + 15) / 16);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            // Copied before the increment, so the first block encrypted is the counter exactly as
            // it was set.
            std::memcpy(keystream + 16 * b, context.counter, 16);
            incrementCounter(context.counter);
        }
        encryptBlocks(keystream, blocks, context.roundKeys);
        const uint32_t bytes = std::min(length, 16 * blocks);
        uint32_t i = 0;
        for (; i + 8 <= bytes; i += 8)
        {
            // memcpy allows any alignment of buffer, and host byte order does not matter because
            // both operands are loaded and stored the same way.
            uint64_t data, key;
            std::memcpy(&data, buffer + i, 8);
            std::memcpy(&key, keystream + i, 8);
            data ^= key;
            std::memcpy(buffer + i, &data, 8);
        }
        for (; i < bytes; ++i)
            buffer[i] ^= keystream[i];
        buffer += bytes;
        length -= bytes;
    }
}
