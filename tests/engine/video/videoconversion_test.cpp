/*
 * Checks the conversions between packed BGR and planar I420 against known values and against the
 * single-pixel formulas. The convert helper lays pixels out with a chosen row padding and returns
 * planes of exact size, which the tests compare with rgbToY, rgbToU and rgbToV. Odd sizes, padded
 * strides, four-byte pixels and the way back to BGR each have their own test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/video/VideoConversion.h"

namespace
{
// The field order is the byte order in memory, so {255, 0, 0} is blue. The rgbTo functions take
// red first, which is why the tests pass r, g, b by name.
struct Bgr
{
    uint8_t b, g, r;
};

struct I420
{
    std::vector<uint8_t> y, u, v;
};

// Planes sized exactly, so that a write past them shows under AddressSanitizer.
I420 convert(const std::vector<Bgr>& pixels, int width, int height, int padding = 0)
{
    const int stride = width * 3 + padding;
    // Padding is filled with 0xEE rather than zero, so a conversion that took padding for pixels
    // would give visibly different planes.
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, 0xEE);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            const Bgr& p = pixels[row * width + col];
            uint8_t* out = &bytes[row * stride + col * 3];
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
        }
    // Chroma sizes round up, so an odd last column or row still gets a sample: 3 x 3 needs 2 * 2 =
    // 4, and 5 x 2 needs 3 * 1 = 3.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    I420 result{std::vector<uint8_t>(static_cast<size_t>(width) * height), std::vector<uint8_t>(chroma),
                std::vector<uint8_t>(chroma)};
    rgbToI420(result.y.data(), result.u.data(), result.v.data(), bytes.data(), static_cast<uint16_t>(width),
              static_cast<uint16_t>(height), stride);
    return result;
}
}

TEST(VideoConversion, PureColoursGiveKnownYuv)
{
    struct Case
    {
        Bgr colour;
        uint8_t y, u, v;
    };
    const Case cases[] = {
        {{255, 255, 255}, 255, 127, 127}, // chroma sums slightly negative: the shift gives -1
        {{0, 0, 0}, 0, 128, 128},
        {{255, 0, 0}, 29, 255, 107}, // blue
        {{0, 0, 255}, 76, 84, 255},  // red
    };
    for (const Case& c : cases)
    {
        // Four equal pixels form one chroma block whose mean is the colour itself, so the plane
        // conversion and the single-pixel formulas must give the same numbers.
        const I420 out = convert(std::vector<Bgr>(4, c.colour), 2, 2);
        for (uint8_t y : out.y)
            EXPECT_EQ(y, c.y);
        EXPECT_EQ(out.u[0], c.u);
        EXPECT_EQ(out.v[0], c.v);
        EXPECT_EQ(rgbToY(c.colour.r, c.colour.g, c.colour.b), c.y);
        EXPECT_EQ(rgbToU(c.colour.r, c.colour.g, c.colour.b), c.u);
        EXPECT_EQ(rgbToV(c.colour.r, c.colour.g, c.colour.b), c.v);
    }
}

TEST(VideoConversion, SinglePixelFormulasAreLimited)
{
    // The formulas take values outside 0 to 255 and limit the result instead of letting it wrap.
    // For U and V the arguments push towards one end: blue raises U, red raises V, and the other
    // two colours lower them.
    EXPECT_EQ(rgbToY(1000, 1000, 1000), 255);
    EXPECT_EQ(rgbToY(-10, -10, -10), 0);
    EXPECT_EQ(rgbToU(0, 0, 1000), 255);
    EXPECT_EQ(rgbToU(1000, 1000, 0), 0);
    EXPECT_EQ(rgbToV(1000, 0, 0), 255);
    EXPECT_EQ(rgbToV(0, 1000, 1000), 0);
}

TEST(VideoConversion, ChromaIsTheRoundedMeanOfEachBlock)
{
    // Two blocks side by side; the first mixes red and black, the second blue and white.
    const Bgr red{0, 0, 255}, black{0, 0, 0}, blue{255, 0, 0}, white{255, 255, 255};
    // Listed row by row, four to a row: the first block is red, black over black, black, the
    // second blue, white over white, white.
    const std::vector<Bgr> pixels = {red, black, blue, white, black, black, white, white};
    const I420 out = convert(pixels, 4, 2);
    ASSERT_EQ(out.u.size(), 2u);
    // Means of the first block: R (255 + 2) >> 2 = 64, G 0, B 0.
    EXPECT_EQ(out.u[0], rgbToU(64, 0, 0));
    EXPECT_EQ(out.v[0], rgbToV(64, 0, 0));
    // Second block: B (255 * 4 + 2) >> 2 = 255, G and R (255 * 3 + 2) >> 2 = 191.
    EXPECT_EQ(out.u[1], rgbToU(191, 191, 255));
    EXPECT_EQ(out.v[1], rgbToV(191, 191, 255));
    // Luma is not averaged; each pixel keeps its own value even inside a mixed block.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out.y[i], rgbToY(pixels[i].r, pixels[i].g, pixels[i].b));
}

TEST(VideoConversion, OddSizesConvertEveryPixelAndRepeatTheEdge)
{
    struct Size
    {
        int width, height;
    };
    for (Size size : {Size{1, 1}, Size{3, 1}, Size{1, 3}, Size{3, 3}, Size{5, 2}})
    {
        std::vector<Bgr> pixels;
        // The casts wrap on purpose-free large values: blue for i = 7 is 280, stored as 24. Only
        // distinct neighbours matter here, not the exact colours.
        for (int i = 0; i < size.width * size.height; ++i)
            pixels.push_back({static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i * 20),
                              static_cast<uint8_t>(i * 13)});
        const I420 out = convert(pixels, size.width, size.height);
        for (size_t i = 0; i < pixels.size(); ++i)
            EXPECT_EQ(out.y[i], rgbToY(pixels[i].r, pixels[i].g, pixels[i].b));
        // The bottom-right block covers one pixel when both sizes are odd.
        if (size.width % 2 == 1 && size.height % 2 == 1)
        {
            const Bgr& corner = pixels.back();
            // Repeating the single corner pixel four times leaves its mean unchanged, so the block
            // must equal that pixel's own chroma.
            EXPECT_EQ(out.u.back(), rgbToU(corner.r, corner.g, corner.b));
            EXPECT_EQ(out.v.back(), rgbToV(corner.r, corner.g, corner.b));
        }
    }
}

TEST(VideoConversion, LineStrideSkipsPadding)
{
    std::vector<Bgr> pixels;
    for (int i = 0; i < 6 * 4; ++i)
        pixels.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(200 - i)});
    const I420 packed = convert(pixels, 6, 4);
    // The same pixels with a stride of 24 bytes instead of 18 must give identical planes.
    const I420 padded = convert(pixels, 6, 4, 6);
    EXPECT_EQ(packed.y, padded.y);
    EXPECT_EQ(packed.u, padded.u);
    EXPECT_EQ(packed.v, padded.v);
}

TEST(VideoConversion, RgbxSkipsTheFourthByte)
{
    // Four blue pixels that differ only in their fourth byte. The expected 29, 255 and 107 are
    // those of blue in the pure colour test.
    const uint8_t bgrx[] = {255, 0, 0, 99, 255, 0, 0, 17, 255, 0, 0, 0, 255, 0, 0, 255};
    uint8_t y[4], u[1], v[1];
    // The stride is in bytes: two pixels of four bytes make 8.
    rgbxToI420(y, u, v, bgrx, 2, 2, 8);
    for (uint8_t value : y)
        EXPECT_EQ(value, 29);
    EXPECT_EQ(u[0], 255);
    EXPECT_EQ(v[0], 107);
}

TEST(VideoConversion, I420ToBgrKnownValues)
{
    struct Case
    {
        uint8_t y, u, v;
        uint8_t b, g, r;
    };
    // This direction reads limited-range luma, where 16 is black and 235 is white, while rgbToI420
    // gives 0 and 255 for them. The two conversions are therefore not exact inverses.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0}, // Y below 16 counts as 16
        {81, 90, 240, 0, 0, 255},
    };
    for (const Case& c : cases)
    {
        const uint8_t y[4] = {c.y, c.y, c.y, c.y};
        uint8_t out[12];
        // One U and one V sample serve all four pixels, so their strides are 1 and single bytes
        // are enough.
        i420ToRgb(2, 2, y, &c.u, &c.v, 2, 1, 1, out);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(out[i * 3 + 0], c.b);
            EXPECT_EQ(out[i * 3 + 1], c.g);
            EXPECT_EQ(out[i * 3 + 2], c.r);
        }
    }
}

TEST(VideoConversion, I420ToBgrHonoursPlaneStridesAndHalvesChroma)
{
    // 3 x 3 picture, planes with padded rows; chroma row 1 belongs to picture row 2 only.
    const uint8_t y[] = {16, 235, 16, 0, /**/ 235, 16, 235, 0, /**/ 16, 16, 16, 0};
    // Each chroma row has two used samples and one padding byte. With a stride of 2, row 1 would
    // wrongly start at the padding value 0.
    const uint8_t u[] = {128, 128, 0, /**/ 90, 90, 0};
    const uint8_t v[] = {128, 128, 0, /**/ 240, 240, 0};
    uint8_t out[27];
    i420ToRgb(3, 3, y, u, v, 4, 3, 3, out);
    EXPECT_EQ(out[3 * 1 + 0], 255); // row 0, column 1: white
    // Reading luma with a stride of 3 would take the padding byte y[3] = 0 here and give black.
    EXPECT_EQ(out[3 * 3 + 0], 255); // row 1, column 0: white
    EXPECT_EQ(out[3 * 4 + 2], 0);   // row 1, column 1: black
    for (int col = 0; col < 3; ++col)
    {
        // Row 2 takes U 90 V 240 with Y 16: blue and green limited to 0, red well above.
        EXPECT_EQ(out[(6 + col) * 3 + 0], 0);
        EXPECT_EQ(out[(6 + col) * 3 + 1], 0);
        EXPECT_GT(out[(6 + col) * 3 + 2], 150);
    }
}
