#include "tests/support/SyntheticPicture.h"

#include <cmath>

#include "engine/video/VideoConversion.h"

std::vector<uint8_t> SyntheticPicture::make(int width, int height, int lineStride, int t)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(lineStride) * height, 0);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            uint8_t* p = &pixels[static_cast<size_t>(row) * lineStride + col * 3];
            const bool bar = row < movingRows && ((col + 8 * t) / 32) % 4 == 0;
            p[0] = static_cast<uint8_t>(bar ? 30 : 40 + 180 * col / width);
            p[1] = static_cast<uint8_t>(bar ? 230 : 40 + 180 * row / height);
            p[2] = static_cast<uint8_t>(bar ? 30 : 120);
        }
    return pixels;
}

std::vector<uint8_t> SyntheticPicture::stillPartThroughConversions(int width, int height)
{
    const std::vector<uint8_t> picture = make(width, height, width * 3, 0);
    const size_t pixels = static_cast<size_t>(width) * height;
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
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
