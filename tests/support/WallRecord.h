#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a wall showed, picture by picture: the index its code names (SyntheticPicture) and a
// hash of every byte of the decoded picture. VP8 decoding is exact, so a picture shown whole
// is byte for byte what a member that lost nothing decoded of it; one decoded on a missing
// reference is not, however close it looks.
struct WallRecord
{
    struct Picture
    {
        uint32_t stream = 0;
        // -1: the code could not be read.
        int32_t index = -1;
        uint64_t hash = 0;
    };

    std::vector<Picture> pictures;

    // One line per picture; false when the file cannot be written or read whole.
    bool save(const std::string& path) const;
    bool load(const std::string& path);

    // Pictures whose code could not be read.
    long unreadable() const;

    // The hash of a picture of packed BGR rows, its size included.
    static uint64_t hash(const uint8_t* pixels, int width, int height);
};

// A wall's pictures judged against those a lossless member's wall showed of the same streams.
struct WallComparison
{
    long shown = 0;
    // Unreadable, or not byte for byte what the lossless member showed as that picture.
    long damaged = 0;
    // Readable, but the lossless member did not show that picture (its decoder may have skipped
    // it): neither whole nor damaged as far as the comparison can tell.
    long unverified = 0;
    // The first damaged picture, for the failure message.
    std::string firstDamaged;

    double verifiedShare() const { return shown > 0 ? double(shown - unverified) / double(shown) : 0.0; }
    // "shown N, damaged N (first: ...), unverified N (P %)"
    std::string figures() const;
};

WallComparison compareWalls(const WallRecord& wall, const WallRecord& lossless);
