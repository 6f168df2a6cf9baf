/*
 * Keeps decoded pictures as text lines, hashes their bytes and judges one list of them against
 * another. The comparison looks up each picture by stream and index in the lossless list; a match
 * needs the same hash. Hashing reads words in the machine's byte order, so records are comparable
 * only between machines that share it.
 */
#include "tests/support/WallRecord.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

bool WallRecord::save(const std::string& path) const
{
    std::ofstream out(path);
    for (const Picture& p : pictures)
        out << p.stream << ' ' << p.index << ' ' << p.hash << '\n';
    // Closing flushes the buffer, so a write that fails only then still shows in the result.
    out.close();
    return bool(out);
}

bool WallRecord::load(const std::string& path)
{
    pictures.clear();
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        Picture p;
        // An incomplete or empty line fails the load; the pictures read before it stay in the
        // list.
        if (!(fields >> p.stream >> p.index >> p.hash))
            return false;
        pictures.push_back(p);
    }
    // getline also stops on a read error; only the end of the file means that all was read.
    return in.eof();
}

long WallRecord::unreadable() const
{
    long n = 0;
    for (const Picture& p : pictures)
        n += p.index < 0 ? 1 : 0;
    return n;
}

uint64_t WallRecord::hash(const uint8_t* pixels, int width, int height)
{
    // Word by word: each step is a bijection of the state for a given word, so pictures that
    // differ in one word always differ in their hash.
    constexpr uint64_t prime = 0x100000001b3ull;
    // Width fills the upper half and height the lower, so 640x480 and 480x640 start differently.
    uint64_t h = (0xcbf29ce484222325ull ^ (uint64_t(uint32_t(width)) << 32 | uint32_t(height))) * prime;
    const size_t bytes = size_t(width) * size_t(height) * 3;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, pixels + i, 8);
        h = (h ^ word) * prime;
        // Multiplying carries differences only towards higher bits; the shift brings them back
        // down.
        h ^= h >> 29;
    }
    for (; i < bytes; ++i)
        h = (h ^ pixels[i]) * prime;
    return h;
}

std::string WallComparison::figures() const
{
    char text[256];
    std::snprintf(text, sizeof text, "shown %ld, damaged %ld%s%s%s, unverified %ld (verified %.1f %%)", shown,
                  damaged, firstDamaged.empty() ? "" : " (first: ", firstDamaged.c_str(),
                  firstDamaged.empty() ? "" : ")", unverified, 100.0 * verifiedShare());
    return text;
}

WallComparison compareWalls(const WallRecord& wall, const WallRecord& lossless)
{
    std::map<std::pair<uint32_t, int32_t>, uint64_t> reference;
    // emplace keeps the first hash when a picture occurs twice.
    for (const WallRecord::Picture& p : lossless.pictures)
        if (p.index >= 0)
            reference.emplace(std::make_pair(p.stream, p.index), p.hash);
    WallComparison c;
    for (const WallRecord::Picture& p : wall.pictures)
    {
        ++c.shown;
        // An unreadable picture is not looked up; it passes the unverified branch and ends up as
        // damaged.
        const auto found = p.index < 0 ? reference.end() : reference.find({p.stream, p.index});
        if (p.index >= 0 && found == reference.end())
        {
            ++c.unverified;
            continue;
        }
        if (found != reference.end() && found->second == p.hash)
            continue;
        ++c.damaged;
        if (c.firstDamaged.empty())
            c.firstDamaged = "stream " + std::to_string(p.stream) + ", "
                             + (p.index < 0 ? std::string("unreadable code") : "picture " + std::to_string(p.index));
    }
    return c;
}
