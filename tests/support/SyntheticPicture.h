#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// Synthetic camera pictures for the video tests: 24-bit BGR rows of lineStride bytes, a
// still colour gradient with a bar that moves with t through the top band of rows.
//
// A camera may also stamp each picture's index into the band, so that a wall can tell which
// picture it shows, and so that every picture differs from the one before in a way that a
// decoder building on a wrong reference cannot reproduce: 16 bits of the index and 16 check
// bits, as black or white cells of one 16x16 macroblock each (flat cells on macroblock
// edges come through the codec intact), in the band's top-left corner; the bar moves on in
// the rest of the band.
struct SyntheticPicture
{
    static constexpr int movingRows = 80;
    // make() repeats after this many steps of t: the bar moves 8 columns a step through a
    // 128-column pattern.
    static constexpr int period = 16;

    static std::vector<uint8_t> make(int width, int height, int lineStride, int t);

    // What the two colour conversions alone make of the picture below the moving band, as
    // packed BGR rows: the best a lossless codec could deliver there.
    static std::vector<uint8_t> stillPartThroughConversions(int width, int height);

    // PSNR in dB between the still part of a decoded picture (packed BGR rows) and the
    // reference above.
    static double stillPartPsnr(const std::vector<uint8_t>& reference, const uint8_t* decoded, int width,
                                int height);

    // The code's cells: codeColumns x codeRows of codeCell pixels from the top-left corner;
    // a picture must be at least that large.
    static constexpr int codeCell = 16;
    static constexpr int codeColumns = 8;
    static constexpr int codeRows = 4;

    // Writes the code of index (modulo 2^16) over the cells of a picture of lineStride-byte rows.
    static void stampIndex(uint8_t* pixels, int lineStride, uint32_t index);
    // The index a picture's code names; none when a cell is neither clearly black nor clearly
    // white, or the check bits do not match.
    static std::optional<uint16_t> readIndex(const uint8_t* pixels, int width, int height, int lineStride);
};
