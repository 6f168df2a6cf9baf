/*
 * Paints a gradient with a moving bar, measures how well the part below the bar's band survives
 * coding, and carries a 16-bit index through the codec as grey cells. stampIndex() and readIndex()
 * must agree on cell order, grey levels and check bits, so a change to one needs the same change
 * in the other. stillPartThroughConversions() gives the reference that stillPartPsnr() compares
 * against.
 */
#include "tests/support/SyntheticPicture.h"

#include <algorithm>
#include <cmath>

#include "engine/video/VideoConversion.h"

namespace
{
// CRC-16 (polynomial 0x1021) of the index: any one, two or three cells read wrongly, or a
// run of up to 16, fail the check.
uint16_t checkBits(uint16_t index)
{
    // Starting from all ones keeps index 0 from having zero check bits: it gives 0x1D0F.
    uint16_t crc = 0xFFFF;
    for (int bit = 15; bit >= 0; --bit)
    {
        const bool feedback = (((index >> bit) ^ (crc >> 15)) & 1) != 0;
        crc = uint16_t(crc << 1);
        if (feedback)
            crc ^= 0x1021;
    }
    return crc;
}

// Grey, not black and white: a change added to the wrong picture could clip black or white
// to just what the right picture has. Through the conversions they come back as about 56 and
// 205.
constexpr uint8_t Dark = 64;
constexpr uint8_t Light = 192;

constexpr int codeBits = SyntheticPicture::codeColumns * SyntheticPicture::codeRows;
static_assert(codeBits == 32, "16 bits of index, 16 check bits");
static_assert(SyntheticPicture::codeRows * SyntheticPicture::codeCell <= SyntheticPicture::movingRows,
              "the code lies inside the moving band");
}

std::vector<uint8_t> SyntheticPicture::make(int width, int height, int lineStride, int t)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(lineStride) * height, 0);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            uint8_t* p = &pixels[static_cast<size_t>(row) * lineStride + col * 3];
            // One 32-column stripe in four is bar. At t = 0 it covers columns 0-31; at t = 1 it
            // has moved 8 to the left, covering 0-23 and 120-151.
            const bool bar = row < movingRows && ((col + 8 * t) / 32) % 4 == 0;
            // Blue rises with the column and green with the row, from 40 to at most 219, so the
            // gradient stays clear of black and white. At width 640 the last column gets 40 + 179
            // = 219.
            p[0] = static_cast<uint8_t>(bar ? 30 : 40 + 180 * col / width);
            p[1] = static_cast<uint8_t>(bar ? 230 : 40 + 180 * row / height);
            p[2] = static_cast<uint8_t>(bar ? 30 : 120);
        }
    return pixels;
}

std::vector<uint8_t> SyntheticPicture::stillPartThroughConversions(int width, int height)
{
    // Any t would do here, since the rows below the band do not depend on it.
    const std::vector<uint8_t> picture = make(width, height, width * 3, 0);
    const size_t pixels = static_cast<size_t>(width) * height;
    // Halves round up, so an odd edge still has chroma: 5 columns need 3 samples.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    std::vector<uint8_t> y(pixels), u(chroma), v(chroma), out(pixels * 3);
    rgbToI420(y.data(), u.data(), v.data(), picture.data(), static_cast<uint16_t>(width),
              static_cast<uint16_t>(height), width * 3);
    i420ToRgb(width, height, y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2, out.data());
    return out;
}

double SyntheticPicture::stillPartPsnr(const std::vector<uint8_t>& reference, const uint8_t* decoded, int width,
                                       int height)
{
    // The row next to the band shares its chroma block with the band's last row.
    const size_t from = static_cast<size_t>(movingRows + 2) * width * 3;
    // The decoded picture must hold this many bytes; only the reference's size is checked.
    const size_t to = static_cast<size_t>(height) * width * 3;
    if (to <= from || reference.size() < to)
        return 0;
    double squares = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double d = double(reference[i]) - decoded[i];
        squares += d * d;
    }
    const double mse = squares / double(to - from);
    // Identical pictures would divide by zero, so they score 99. A mean squared error of 1 gives
    // about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void SyntheticPicture::stampIndex(uint8_t* pixels, int lineStride, uint32_t index)
{
    const uint16_t n = uint16_t(index);
    // The index fills the low half and its check bits the high half, so the upper two rows of
    // cells show the index and the lower two the check.
    const uint32_t code = uint32_t(n) | uint32_t(checkBits(n)) << 16;
    for (int bit = 0; bit < codeBits; ++bit)
    {
        const uint8_t level = (code >> bit) & 1 ? Light : Dark;
        // Bits run left to right, then down, lowest first: bit 10 lies in row 1, column 2, so its
        // cell starts at pixel row 16, column 32.
        const int top = bit / codeColumns * codeCell;
        const int left = bit % codeColumns * codeCell;
        for (int row = top; row < top + codeCell; ++row)
            std::fill_n(pixels + size_t(row) * lineStride + size_t(left) * 3, codeCell * 3, level);
    }
}

std::optional<uint16_t> SyntheticPicture::readIndex(const uint8_t* pixels, int width, int height, int lineStride)
{
    if (width < codeColumns * codeCell || height < codeRows * codeCell)
        return std::nullopt;
    uint32_t code = 0;
    for (int bit = 0; bit < codeBits; ++bit)
    {
        // The cell's inner 8x8 pixels: its edges may take some colour from the neighbours.
        const int top = bit / codeColumns * codeCell + codeCell / 4;
        const int left = bit % codeColumns * codeCell + codeCell / 4;
        long sum = 0;
        for (int row = top; row < top + codeCell / 2; ++row)
        {
            const uint8_t* p = pixels + size_t(row) * lineStride + size_t(left) * 3;
            for (int i = 0; i < codeCell / 2 * 3; ++i)
                sum += p[i];
        }
        const long mean = sum / (codeCell / 2 * codeCell / 2 * 3);
        // Means from 101 to 159 count as unreadable. The expected 56 and 205 each leave more than
        // 40 levels of margin.
        if (mean >= 160)
            code |= uint32_t(1) << bit;
        else if (mean > 100)
            return std::nullopt;
    }
    const uint16_t n = uint16_t(code);
    if (checkBits(n) != uint16_t(code >> 16))
        return std::nullopt;
    return n;
}
