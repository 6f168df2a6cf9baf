/*
 * Checks the datagram header's byte layout and the cipher applied to header and payload. Tests
 * fill a DatagramHeader, write it to a byte array, compare fixed offsets and in part read it back.
 * The cipher test expands a key, encrypts in place and encrypts again to get the plain bytes back.
 * The sequence in the first four bytes stays readable and also fills the end of the counter block,
 * which ties the two parts together.
 */
#include "engine/crypto/AesContext.h"
#include "engine/net/DatagramHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

TEST(DatagramHeader, LayoutIsLittleEndianAtTheFixedOffsets)
{
    DatagramHeader h;
    h.sequence = 0x04030201;
    h.streamId = 0x0A0B0C0D;
    h.setName("Bass");
    h.elapsedMs = 250;
    h.flagWord = 0x1234;
    h.typeCode = 105;
    h.moreFragments = 1;
    h.flagByte = 9; // never written: the flag byte goes out as zero

    uint8_t wire[DatagramHeader::Size];
    // The 0xEE fill makes a byte that write leaves alone show up as nonzero in the zero checks
    // below.
    std::memset(wire, 0xEE, sizeof(wire));
    h.write(wire);

    const uint8_t expectedStart[8] = {1, 2, 3, 4, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(0, std::memcmp(wire, expectedStart, 8));
    EXPECT_EQ(0, std::memcmp(wire + 8, "Bass", 4));
    for (int i = 12; i < 32; ++i)
        EXPECT_EQ(0, wire[i]) << "name tail or reserved byte " << i;
    // From offset 32: 250 with three zero bytes, 0x1234 as 34 12, 105, 1, then four zeros although
    // flagByte was set to 9.
    const uint8_t expectedTail[12] = {250, 0, 0, 0, 0x34, 0x12, 105, 1, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(wire + 32, expectedTail, 12));

    const DatagramHeader back = DatagramHeader::read(wire);
    EXPECT_EQ(h.sequence, back.sequence);
    EXPECT_EQ(h.streamId, back.streamId);
    EXPECT_STREQ("Bass", back.name);
    EXPECT_EQ(250, back.elapsedMs);
    EXPECT_EQ(0x1234, back.flagWord);
    EXPECT_EQ(105, back.typeCode);
    EXPECT_EQ(1, back.moreFragments);
    EXPECT_EQ(0, back.flagByte);
}

TEST(DatagramHeader, NamesAreCutToTwentyBytesWithoutSplittingACharacter)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"},
        {"", ""},
        {nullptr, ""},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
        // 19 ASCII bytes and a two-byte character: the character does not fit whole.
        {"ABCDEFGHIJKLMNOPQRS\xC3\xA9", "ABCDEFGHIJKLMNOPQRS"},
        // 18 ASCII bytes and a two-byte character: it fits exactly.
        {"ABCDEFGHIJKLMNOPQR\xC3\xA9X", "ABCDEFGHIJKLMNOPQR\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        DatagramHeader h;
        h.setName(c.name);
        uint8_t wire[DatagramHeader::Size];
        h.write(wire);
        const size_t n = std::strlen(c.expected);
        EXPECT_EQ(0, std::memcmp(wire + 8, c.expected, n)) << c.expected;
        // What the shortened name does not use must be zero, so no part of a cut character may
        // remain on the wire.
        for (size_t i = n; i < DatagramHeader::NameFieldSize; ++i)
            EXPECT_EQ(0, wire[8 + i]) << c.expected;
    }

    // A peer that fills all 21 bytes without a NUL still reads as at most 20.
    uint8_t wire[DatagramHeader::Size] = {};
    // Fills offsets 8 to 31, beyond the 21 bytes too, so no zero byte nearby can end the name by
    // chance.
    std::memset(wire + 8, 'Z', 24);
    EXPECT_EQ(std::string(20, 'Z'), std::string(DatagramHeader::read(wire).name));
}

TEST(DatagramHeader, EncryptionRoundTripLeavesTheSequenceInTheClear)
{
    AesContext cipher;
    uint8_t key[32];
    std::iota(key, key + 32, uint8_t(1));
    aesExpandKey(cipher, key);
    uint8_t iv[16];
    std::iota(iv, iv + 16, uint8_t(100));
    std::fill(iv + 12, iv + 16, uint8_t(0));

    DatagramHeader h;
    h.sequence = 77;
    h.streamId = 5;
    h.setName("Send");
    h.typeCode = 105;
    std::vector<uint8_t> datagram(DatagramHeader::Size + 100);
    h.write(datagram.data());
    for (size_t i = 0; i < 100; ++i)
        datagram[DatagramHeader::Size + i] = uint8_t(i * 7);
    // Kept for comparison, because the cipher overwrites the datagram in place.
    const std::vector<uint8_t> plain = datagram;

    xcryptDatagram(cipher, iv, datagram.data(), datagram.data() + DatagramHeader::Size, 100);
    // The sequence is an input of the counter block, so a receiver must be able to read it before
    // decrypting.
    EXPECT_EQ(0, std::memcmp(datagram.data(), plain.data(), 4));
    EXPECT_NE(0, std::memcmp(datagram.data() + 4, plain.data() + 4, 40));
    EXPECT_NE(0, std::memcmp(datagram.data() + 44, plain.data() + 44, 100));
    // Header and payload both start from the datagram's own counter block.
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(datagram[4 + i] ^ plain[4 + i], datagram[44 + i] ^ plain[44 + i]) << i;

    // The same call decrypts, since applying the same key stream twice cancels out. It works
    // because the sequence bytes were left unchanged.
    xcryptDatagram(cipher, iv, datagram.data(), datagram.data() + DatagramHeader::Size, 100);
    EXPECT_EQ(plain, datagram);
}

TEST(DatagramHeader, CounterBlockIsTheIvPrefixAndTheSequenceBytes)
{
    uint8_t iv[16];
    std::iota(iv, iv + 16, uint8_t(1));
    // These bytes must arrive in the block in this order, without a swap, and replace the last
    // four of the iv, here 13 to 16.
    const uint8_t sequence[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    uint8_t block[16];
    makeCounterBlock(iv, sequence, block);
    EXPECT_EQ(0, std::memcmp(block, iv, 12));
    EXPECT_EQ(0, std::memcmp(block + 12, sequence, 4));
}
