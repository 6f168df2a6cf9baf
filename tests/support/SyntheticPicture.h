#pragma once
#include <cstdint>
#include <vector>

// Synthetic camera pictures for the video tests: 24-bit BGR rows of lineStride bytes, a
// still colour gradient with a bar that moves with t through the top band of rows.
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
};
