/*
 * Checks MD5 digests against known hex strings, with the input given in one call or cut into
 * pieces, and checks the order of calls the class keeps: update, then finalize, then hexdigest,
 * with init to begin again. digestOf runs that sequence on a new object and serves the first two
 * tests; the last test drives the object by hand.
 */
#include <gtest/gtest.h>
#include <string>

#include "engine/crypto/MD5.h"

namespace
{
std::string digestOf(const std::string& text)
{
    MD5 md5;
    md5.update(text.data(), int32_t(text.size()));
    md5.finalize();
    return md5.hexdigest();
}
}

TEST(MD5, StandardSuiteAndPaddingBoundaries)
{
    const struct
    {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Trailer lengths 1, 64, 57, 56 and 55.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        // Every byte of a UTF-8 password counts.
        {"p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac", "3ab2c1301b7f469bd663e7e45529020a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digestOf(c.input), c.digest) << "length " << c.input.size();
}

TEST(MD5, PiecewiseUpdatesGiveTheSameDigest)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += char('a' + i % 26);
    const std::string whole = digestOf(text);
    // MD5 works on 64-byte blocks, so these sizes leave different amounts waiting between calls:
    // less than a block, exactly one, or one and a bit. With 129 the 300 bytes arrive as 129, 129
    // and 42.
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 129u})
    {
        MD5 md5;
        for (size_t at = 0; at < text.size(); at += piece)
        {
            const std::string part = text.substr(at, piece);
            md5.update(reinterpret_cast<const unsigned char*>(part.data()), uint32_t(part.size()));
        }
        md5.finalize();
        EXPECT_EQ(md5.hexdigest(), whole) << "pieces of " << piece;
    }
}

TEST(MD5, HexdigestOnlyOnceFinalizedAndFinalizeRunsOnce)
{
    MD5 md5;
    md5.update("abc", 3);
    EXPECT_EQ(md5.hexdigest(), "");
    md5.finalize();
    // The second call must leave the digest as it is; padding and hashing again would change it.
    md5.finalize();
    EXPECT_EQ(md5.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    // Starting again drops the digest and also the "abc" fed before: the digest below is that of
    // empty input.
    md5.init();
    EXPECT_EQ(md5.hexdigest(), "");
    md5.update("a", -1); // a negative length feeds nothing
    md5.finalize();
    EXPECT_EQ(md5.hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}
