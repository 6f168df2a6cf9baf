/*
 * Checks AES-256, its counter mode and the Base64 decoder, mostly against known vectors. An
 * AesContext holds the state: aesExpandKey fills the round keys, aesSetCounter sets the 16-byte
 * counter, and aesCtrXcrypt XORs the keystream into the data in place while moving the counter on.
 * The counter must therefore be set again before a vector is repeated or its output is decrypted.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/crypto/AesContext.h"
#include "engine/crypto/Base64.h"

namespace
{
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // Takes two digits per byte; a single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The bytes 00 to 1f, used as the AES key and also as the expected result of a Base64 test.
std::vector<uint8_t> sequentialKey()
{
    std::vector<uint8_t> key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i);
    return key;
}

// SP 800-38A F.5.5, CTR-AES256.Encrypt.
const char* const ctrKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const ctrCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char* const ctrPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const ctrCipher = "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                              "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";

class CtrMode : public testing::Test
{
protected:
    // Runs before each test of this fixture, so each starts with the same key and counter whatever
    // the previous one consumed.
    void SetUp() override
    {
        aesExpandKey(context, hex(ctrKey).data());
        aesSetCounter(context, hex(ctrCounter).data());
    }
    std::vector<uint8_t> counter() const { return {context.counter, context.counter + 16}; }

    AesContext context;
};
}

TEST(Aes, Fips197AppendixC3)
{
    AesContext context;
    aesExpandKey(context, sequentialKey().data());
    auto block = hex("00112233445566778899aabbccddeeff");
    // The cipher overwrites its input block with the result.
    aesCipher(block.data(), context.roundKeys);
    EXPECT_EQ(block, hex("8ea2b7ca516745bfeafc49904b496089"));
}

TEST_F(CtrMode, Sp80038aF55InOneCallAndInFourCalls)
{
    auto data = hex(ctrPlain);
    aesCtrXcrypt(context, data.data(), uint32_t(data.size()));
    EXPECT_EQ(data, hex(ctrCipher));

    data = hex(ctrPlain);
    // The call above moved the counter on by four blocks, so it has to go back to the start.
    aesSetCounter(context, hex(ctrCounter).data());
    for (int block = 0; block < 4; ++block)
        aesCtrXcrypt(context, data.data() + 16 * block, 16);
    EXPECT_EQ(data, hex(ctrCipher));

    // Decrypting is the same operation from the same counter block.
    aesSetCounter(context, hex(ctrCounter).data());
    aesCtrXcrypt(context, data.data(), uint32_t(data.size()));
    EXPECT_EQ(data, hex(ctrPlain));
}

TEST_F(CtrMode, EveryCallStartsAFreshKeystreamBlock)
{
    auto start = counter();
    uint8_t nothing = 0x5a;
    // An empty call uses no keystream, so the counter stays where it was.
    aesCtrXcrypt(context, &nothing, 0);
    EXPECT_EQ(nothing, 0x5a);
    EXPECT_EQ(counter(), start);

    // Two 1-byte calls take the first bytes of blocks one and two.
    const auto plain = hex(ctrPlain);
    const auto cipher = hex(ctrCipher);
    // A one-byte call uses up a whole keystream block and discards the other 15 bytes. The second
    // call therefore matches byte 16 of the vector, not byte 1. Splitting data at anything but a
    // multiple of 16 changes the output.
    uint8_t first = plain[0], second = plain[16];
    aesCtrXcrypt(context, &first, 1);
    aesCtrXcrypt(context, &second, 1);
    EXPECT_EQ(first, cipher[0]);
    EXPECT_EQ(second, cipher[16]);

    // 40 bytes begin three blocks.
    aesSetCounter(context, hex(ctrCounter).data());
    std::vector<uint8_t> header(40);
    aesCtrXcrypt(context, header.data(), 40);
    // Two full blocks and 8 bytes of a third advance the counter by three: feff + 3 = ff02 in the
    // last two bytes.
    EXPECT_EQ(counter(), hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff02"));
}

TEST(Aes, CounterCarriesAcrossBytesAndWraps)
{
    AesContext context;
    aesExpandKey(context, sequentialKey().data());
    const struct
    {
        const char* before;
        const char* after;
    } cases[] = {
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"000000000000000000000000000001ff", "00000000000000000000000000000200"},
        // The low 32 bits (a datagram's sequence number) overflow into the IV part.
        {"0102030405060708090a0b0cffffffff", "0102030405060708090a0b0d00000000"},
    };
    for (const auto& c : cases)
    {
        aesSetCounter(context, hex(c.before).data());
        uint8_t byte = 0;
        // One byte is enough to move the counter on by one.
        aesCtrXcrypt(context, &byte, 1);
        EXPECT_EQ(std::vector<uint8_t>(context.counter, context.counter + 16), hex(c.after)) << c.before;
    }

    // The keystream across that boundary, from an independent implementation.
    aesSetCounter(context, hex("0102030405060708090a0b0cffffffff").data());
    // XOR with zeros leaves the keystream itself. The first block uses the counter ending in
    // ffffffff, and the next two use those ending in 0d00000000 and 0d00000001.
    std::vector<uint8_t> zeros(48);
    aesCtrXcrypt(context, zeros.data(), 48);
    EXPECT_EQ(zeros, hex("15e9d1ef5e17ca952ecad70f6e7fb233911e1c4dea567097c5c5a275367294f0"
                         "fb0850cd3356d57c50c4961b551d51a1"));
}

TEST(Aes, LongCallsMatchTheKeystreamBlockByBlock)
{
    AesContext context;
    aesExpandKey(context, hex(ctrKey).data());
    // Six blocks, or 96 bytes, use up the low 32 bits from fffffffa to ffffffff, so even the
    // shortest length below crosses the boundary.
    const auto start = hex("0102030405060708090a0b0cfffffffa");
    // Adds one to a big-endian number: it starts at the last byte and goes on to the next only
    // when a byte wraps to 0.
    const auto increment = [](std::vector<uint8_t>& counter) {
        for (int i = 15; i >= 0; --i)
            if (++counter[i] != 0)
                return;
    };
    // Lengths around the keystream batch of 128 bytes and a full-size datagram; the counter
    // crosses its 32-bit boundary inside each call.
    for (const uint32_t length : {127u, 128u, 129u, 300u, 1430u})
    {
        std::vector<uint8_t> data(length), expected(length);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = uint8_t(i * 7 + 3);
        auto block = start;
        for (uint32_t offset = 0; offset < length; offset += 16)
        {
            // Works on a copy because aesCipher overwrites its input, while the counter block
            // itself is still needed for the increment.
            auto keystream = block;
            aesCipher(keystream.data(), context.roundKeys);
            // The minimum keeps a partial last block within the data: for length 129 the ninth
            // block covers a single byte.
            for (uint32_t i = offset; i < std::min(length, offset + 16); ++i)
                expected[i] = uint8_t(data[i] ^ keystream[i - offset]);
            increment(block);
        }
        aesSetCounter(context, start.data());
        aesCtrXcrypt(context, data.data(), length);
        EXPECT_EQ(data, expected) << length;
        // The expected counter was incremented once for each block begun, such as 90 times for
        // 1430 bytes.
        EXPECT_EQ(std::vector<uint8_t>(context.counter, context.counter + 16), block) << length;
    }
}

TEST(Base64, DecodesTheValidPrefix)
{
    // Decoding stops at the first character outside the alphabet, padding included, and keeps the
    // bytes completed so far. Each character carries 6 bits, so two left over after full groups of
    // four give one byte, three give two, and one gives none. "QUJDREU" has 42 bits: five bytes,
    // with 2 bits dropped.
    const struct
    {
        std::string text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", {}},
        {"=", {}},
        {"=QUJD", {}},
        {"-QUJD", {}},
        {"QUJD", {'A', 'B', 'C'}},
        {"QUJDR", {'A', 'B', 'C'}},        // a lone trailing character is dropped
        {"QUJDRA", {'A', 'B', 'C', 'D'}},  // unpadded
        {"QUJDRA==", {'A', 'B', 'C', 'D'}},
        {"QUJDREU", {'A', 'B', 'C', 'D', 'E'}},
        {"QUJDREU=", {'A', 'B', 'C', 'D', 'E'}},
        {"QUJD\nREVG", {'A', 'B', 'C'}},   // a line break ends decoding
        {"QUJD REVG", {'A', 'B', 'C'}},
        {"QUJD-_8", {'A', 'B', 'C'}},      // URL-safe characters are outside the alphabet
        {"QUJD==REVG", {'A', 'B', 'C'}},   // nothing after padding is read
        {"+/+/", {0xfb, 0xff, 0xbf}},
        {"AAAA////", {0, 0, 0, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Decode(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Base64, AlphabetAndCharacterTest)
{
    int accepted = 0;
    // The loop variable is an int because a char could never reach 128. Negative values stand for
    // bytes above 127, where char is signed.
    for (int c = -128; c < 128; ++c)
        accepted += isBase64Char(char(c)) ? 1 : 0;
    // Exactly 64 accepted values, together with the loop below that finds the alphabet's
    // characters accepted, leave no room for others.
    EXPECT_EQ(accepted, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(isBase64Char(Base64Alphabet[i]));
    EXPECT_FALSE(isBase64Char('='));
    // A 32-byte key and a 16-byte IV as the service hands them out.
    EXPECT_EQ(base64Decode("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="), sequentialKey());
    EXPECT_EQ(base64Decode("8PHy8/T19vf4+fr7/P3+/w=="), hex(ctrCounter));
}
