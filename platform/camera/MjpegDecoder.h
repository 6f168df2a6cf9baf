#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the JPEG pictures of an MJPEG camera into 24-bit BGR. Camera data is not
// trusted: a damaged picture, or one larger than the limit, is refused, never written
// past the output.
class MjpegDecoder
{
public:
    static constexpr int maxDimension = 4096;

    // On success the picture is in pixels(): height rows of width x 3 bytes.
    bool decode(const uint8_t* data, size_t length);

    const uint8_t* pixels() const { return bgr.data(); }
    int width() const { return pictureWidth; }
    int height() const { return pictureHeight; }

private:
    std::vector<uint8_t> bgr;
    int pictureWidth = 0;
    int pictureHeight = 0;
};
