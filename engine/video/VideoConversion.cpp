/*
 * Converts in fixed point: weights are scaled by 32768 towards YUV and by 256 back to BGR, and a
 * shift removes the scale. Towards I420, luma is taken per pixel and chroma from the mean colour
 * of each 2 x 2 block. The two directions use different ranges, full towards I420 and limited on
 * the way back, so a round trip does not return the same values.
 */
#include "engine/video/VideoConversion.h"

#include <algorithm>

namespace
{
uint8_t limitToByte(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

template <int BytesPerPixel>
void toI420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* pixels, int width, int height,
            int lineStride)
{
    for (int row = 0; row < height; ++row)
    {
        const uint8_t* p = pixels + static_cast<size_t>(row) * lineStride;
        uint8_t* yRow = y + static_cast<size_t>(row) * width;
        for (int col = 0; col < width; ++col, p += BytesPerPixel)
            yRow[col] = rgbToY(p[2], p[1], p[0]);
    }

    // Rounded up so that an odd edge gets its own chroma sample: width 5 gives 3.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int by = 0; by < chromaHeight; ++by)
    {
        const uint8_t* top = pixels + static_cast<size_t>(2 * by) * lineStride;
        // On an odd height the last block has no second row; the limit reuses the last one instead
        // of reading past the picture.
        const uint8_t* bottom = pixels + static_cast<size_t>(std::min(2 * by + 1, height - 1)) * lineStride;
        for (int bx = 0; bx < chromaWidth; ++bx)
        {
            const int left = 2 * bx * BytesPerPixel;
            const int right = std::min(2 * bx + 1, width - 1) * BytesPerPixel;
            int mean[3];
            // Adding 2 before the shift rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2
            // is 11.
            for (int c = 0; c < 3; ++c)
                mean[c] = (top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) >> 2;
            const size_t index = static_cast<size_t>(by) * chromaWidth + bx;
            u[index] = rgbToU(mean[2], mean[1], mean[0]);
            v[index] = rgbToV(mean[2], mean[1], mean[0]);
        }
    }
}
}

uint8_t rgbToY(int r, int g, int b)
{
    // The weights add up to 32769, so white gives 8356095, which shifts down to 255 and stays
    // below the limit of 256 * 32768 - 1.
    const int sum = 9798 * r + 19235 * g + 3736 * b;
    if (sum > 8388607)
        return 255;
    if (sum < 0)
        return 0;
    return static_cast<uint8_t>(sum >> 15);
}

uint8_t rgbToU(int r, int g, int b)
{
    const int sum = 16351 * b - 5538 * r - 10846 * g;
    // The limits are 128 * 32768 either side of zero, so the shifted sum lies in -128..127 and
    // adding 128 fits a byte.
    if (sum > 4194303)
        return 255;
    if (sum < -4194304)
        return 0;
    // An arithmetic shift: slightly negative sums round down to -1 (white gives 127).
    return static_cast<uint8_t>((sum >> 15) + 128);
}

uint8_t rgbToV(int r, int g, int b)
{
    const int sum = 16351 * r - 13697 * g - 2664 * b;
    if (sum > 4194303)
        return 255;
    if (sum < -4194304)
        return 0;
    return static_cast<uint8_t>((sum >> 15) + 128);
}

void rgbToI420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* pixels, uint16_t width,
               uint16_t height, int lineStride)
{
    toI420<3>(y, u, v, pixels, width, height, lineStride);
}

void rgbxToI420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* pixels, uint16_t width,
                uint16_t height, int lineStride)
{
    toI420<4>(y, u, v, pixels, width, height, lineStride);
}

void i420ToRgb(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               int yStride, int uStride, int vStride, uint8_t* out)
{
    for (int i = 0; i < height; ++i)
    {
        // Rows are found by stride, as a plane's lines may be longer than the picture is wide;
        // each chroma row serves two picture rows.
        const uint8_t* yRow = y + static_cast<size_t>(i) * yStride;
        const uint8_t* uRow = u + static_cast<size_t>(i / 2) * uStride;
        const uint8_t* vRow = v + static_cast<size_t>(i / 2) * vStride;
        uint8_t* o = out + static_cast<size_t>(i) * width * 3;
        for (int j = 0; j < width; ++j, o += 3)
        {
            // Luma below 16 counts as black. The constants below fold in the offsets of 16 and 128
            // and a rounding half: 70688 is 298 * 16 + 516 * 128 - 128. With neutral chroma, Y 16
            // gives 0 and Y 235 gives 255.
            const int c = 298 * std::max<int>(yRow[j], 16);
            const int uv = uRow[j / 2];
            const int vv = vRow[j / 2];
            o[0] = limitToByte((c + 516 * uv - 70688) >> 8);
            o[1] = limitToByte((c - 100 * uv - 208 * vv + 34784) >> 8);
            o[2] = limitToByte((c + 409 * vv - 56992) >> 8);
        }
    }
}
