/*
 * Converts packed YUYV rows to BGR a pixel pair at a time, both pixels sharing one U and V.
 */
#include "platform/camera/PixelConversion.h"

namespace
{
uint8_t clampByte(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Factors are scaled by 256 and the added 128 rounds before the shift: y = 235 with u = v = 128
// gives (298 * 219 + 128) >> 8 = 255 in all three bytes.
void storeBgr(uint8_t* out, int y, int u, int v)
{
    const int c = 298 * ((y < 16 ? 16 : y) - 16);
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clampByte((c + 516 * d + 128) >> 8);
    out[1] = clampByte((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clampByte((c + 409 * e + 128) >> 8);
}
}

void yuyvToBgr(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride)
{
    for (int row = 0; row < height; ++row)
    {
        const uint8_t* in = src + static_cast<long>(row) * srcStride;
        uint8_t* out = dst + static_cast<long>(row) * dstStride;
        for (int x = 0; x < width; x += 2, in += 4, out += 6)
        {
            storeBgr(out, in[0], in[1], in[3]);
            if (x + 1 < width)
                storeBgr(out + 3, in[2], in[1], in[3]);
        }
    }
}
