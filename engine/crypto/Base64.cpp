/*
 * Decodes base64 by gathering four 6-bit values and writing them out as three bytes.
 */
#include "engine/crypto/Base64.h"

#include <cstring>

const char* const Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::vector<uint8_t> base64Decode(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint8_t group[4];
    int collected = 0;
    for (char c : text)
    {
        if (!isBase64Char(c))
            break;
        // strchr would also match the terminator for a zero character, but the check above has
        // already stopped there.
        group[collected++] = uint8_t(std::strchr(Base64Alphabet, c) - Base64Alphabet);
        if (collected == 4)
        {
            out.push_back(uint8_t((group[0] << 2) | (group[1] >> 4)));
            out.push_back(uint8_t(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
            out.push_back(uint8_t(((group[2] & 0x03) << 6) | group[3]));
            collected = 0;
        }
    }
    // Two characters left over carry 12 bits, enough for one byte; three carry 18, enough for two.
    // The spare low bits are ignored.
    if (collected >= 2)
        out.push_back(uint8_t((group[0] << 2) | (group[1] >> 4)));
    if (collected == 3)
        out.push_back(uint8_t(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
    return out;
}
