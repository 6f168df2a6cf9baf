// The camera layer without a camera: the picture conversions on small fixtures, and no
// usable device ending in "no camera".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "platform/camera/MjpegDecoder.h"
#include "platform/camera/PixelConversion.h"
#include "platform/camera/V4l2Camera.h"

namespace
{
struct Bgr
{
    int b, g, r;
};

// BT.601 limited-range YUV of a few colours and the BGR they stand for.
struct ColourCase
{
    uint8_t y, u, v;
    Bgr bgr;
};
const ColourCase colours[] = {
    {16, 128, 128, {0, 0, 0}},
    {235, 128, 128, {255, 255, 255}},
    {0, 128, 128, {0, 0, 0}}, // below black: black
    {81, 90, 240, {0, 0, 255}},
    {145, 54, 34, {0, 255, 0}},
    {41, 240, 110, {255, 0, 0}},
};

void expectNear(const uint8_t* pixel, const Bgr& want, int tolerance, const std::string& where)
{
    EXPECT_NEAR(pixel[0], want.b, tolerance) << where;
    EXPECT_NEAR(pixel[1], want.g, tolerance) << where;
    EXPECT_NEAR(pixel[2], want.r, tolerance) << where;
}

// A baseline JPEG of a picture of four flat quarters, made with the same library.
std::vector<uint8_t> encodeJpeg(int width, int height, const Bgr quarters[4])
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
        {
            const Bgr& c = quarters[(int(info.next_scanline) < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            row[size_t(x) * 3] = uint8_t(c.b);
            row[size_t(x) * 3 + 1] = uint8_t(c.g);
            row[size_t(x) * 3 + 2] = uint8_t(c.r);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// Webcams commonly send MJPEG without Huffman tables (the standard ones are implied).
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
    {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] != 0xC4)
            out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
    return out;
}

// The offset of the start-of-frame segment's height field.
size_t frameHeaderSize(const std::vector<uint8_t>& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return i + 5;
    return 0;
}

struct TempDir
{
    TempDir()
    {
        char pattern[] = "/tmp/cameradevXXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};
}

TEST(PixelConversion, YuyvColoursOddWidthAndPaddedRows)
{
    // Each colour in a picture 3 pixels wide (the last pixel's pair is cut off) and 2 rows
    // high, with padding after each source and destination row that must stay untouched.
    for (const ColourCase& c : colours)
    {
        const int width = 3, height = 2, srcStride = 12, dstStride = 13;
        std::vector<uint8_t> src(size_t(srcStride) * height, 0xEE);
        for (int row = 0; row < height; ++row)
            for (int pair = 0; pair < 2; ++pair)
            {
                uint8_t* p = &src[size_t(row) * srcStride + size_t(pair) * 4];
                p[0] = c.y;
                p[1] = c.u;
                p[2] = pair == 0 ? c.y : 0x00; // the cut-off pixel's luma
                p[3] = c.v;
            }
        std::vector<uint8_t> dst(size_t(dstStride) * height, 0x5A);
        yuyvToBgr(src.data(), width, height, srcStride, dst.data(), dstStride);
        for (int row = 0; row < height; ++row)
        {
            for (int x = 0; x < width; ++x)
                expectNear(&dst[size_t(row) * dstStride + size_t(x) * 3], c.bgr, 2,
                           "y=" + std::to_string(c.y) + " row " + std::to_string(row) + " x " + std::to_string(x));
            for (int pad = width * 3; pad < dstStride; ++pad)
                EXPECT_EQ(dst[size_t(row) * dstStride + size_t(pad)], 0x5A) << "padding left alone";
        }
    }
}

TEST(MjpegDecoder, DecodesWithAndWithoutHuffmanTablesAtOddSizes)
{
    const Bgr quarters[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{32, 16}, {33, 17}, {322, 18}})
    {
        const std::vector<uint8_t> jpeg = encodeJpeg(width, height, quarters);
        for (const std::vector<uint8_t>& data : {jpeg, withoutHuffmanTables(jpeg)})
        {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (data.size() == jpeg.size() ? "" : " without tables"));
            MjpegDecoder decoder;
            ASSERT_TRUE(decoder.decode(data.data(), data.size()));
            ASSERT_EQ(decoder.width(), width);
            ASSERT_EQ(decoder.height(), height);
            // Away from the quarter edges (where the codec blurs), every pixel is its quarter's colour.
            const int corners[4][2] = {{1, 1}, {width - 2, 1}, {1, height - 2}, {width - 2, height - 2}};
            for (int q = 0; q < 4; ++q)
                expectNear(decoder.pixels() + (size_t(corners[q][1]) * size_t(width) + size_t(corners[q][0])) * 3,
                           quarters[q], 12, "quarter " + std::to_string(q));
        }
    }
}

TEST(MjpegDecoder, RefusesDamagedAndOversizedPictures)
{
    const Bgr grey[4] = {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
    const std::vector<uint8_t> jpeg = encodeJpeg(64, 48, grey);
    std::vector<uint8_t> huge = jpeg;
    const size_t sof = frameHeaderSize(huge);
    ASSERT_NE(sof, 0u);
    huge[sof] = huge[sof + 1] = huge[sof + 2] = huge[sof + 3] = 0xFF; // 65535 x 65535
    std::vector<uint8_t> noise(400);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 37 + 11);
    const std::vector<uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + 20);

    MjpegDecoder decoder;
    const std::vector<uint8_t>* refused[] = {&huge, &noise, &headerOnly};
    for (const std::vector<uint8_t>* data : refused)
    {
        EXPECT_FALSE(decoder.decode(data->data(), data->size()));
        EXPECT_EQ(decoder.width(), 0);
    }
    EXPECT_FALSE(decoder.decode(nullptr, 0));
    // A picture cut short is still shown (its missing part grey), never read past its end.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
    if (decoder.decode(cut.data(), cut.size()))
    {
        EXPECT_EQ(decoder.width(), 64);
    }
}

TEST(V4l2Camera, NoUsableDeviceIsNoCamera)
{
    TempDir empty;
    EXPECT_EQ(V4l2Camera::openFirst(empty.path), nullptr) << "no video entries";
    EXPECT_EQ(V4l2Camera::openFirst(empty.path + "/missing"), nullptr) << "no such folder";

    // Entries named like devices that are no capture devices.
    TempDir fake;
    std::FILE* f = std::fopen((fake.path + "/video0").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a device", f);
    std::fclose(f);
    ASSERT_EQ(symlink("/dev/null", (fake.path + "/video1").c_str()), 0);
    std::filesystem::create_directory(fake.path + "/video2");
    EXPECT_EQ(V4l2Camera::openFirst(fake.path), nullptr);
}
