/*
 * Turns one JPEG picture at a time into packed BGR rows with libjpeg. The library's fatal errors
 * come back as a longjmp, so the jump target and the calls that decode sit in one helper, while
 * the caller owns the decompressor and destroys it whether or not the picture was good. The size
 * is published after success alone.
 */
#include "platform/camera/MjpegDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace
{
struct ErrorManager
{
    // Must stay first: leave() casts the library's pointer to it back to the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

// libjpeg's own error_exit ends the process, and a replacement may not return to the library.
[[noreturn]] void leave(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

void quiet(j_common_ptr) {}

// Kept apart from decode(): the jump must not skip destructors of live C++ objects.
bool decodeInto(jpeg_decompress_struct& info, ErrorManager& errors, const uint8_t* data, size_t length,
                std::vector<uint8_t>& bgr, int& width, int& height)
{
    if (setjmp(errors.escape) != 0)
        return false;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Checked before the output is sized, which bounds it to 4096 x 4096 x 3 = 50331648 bytes.
    if (info.image_width < 1 || info.image_height < 1 || info.image_width > MjpegDecoder::maxDimension
        || info.image_height > MjpegDecoder::maxDimension)
        return false;
    // jpeg_read_header() sets a default here, so this must follow it and precede the start.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    if (info.output_components != 3)
        return false;
    const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
    bgr.resize(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = bgr.data() + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    return true;
}
}

bool MjpegDecoder::decode(const uint8_t* data, size_t length)
{
    pictureWidth = pictureHeight = 0;
    if (data == nullptr || length < 4)
        return false;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave;
    errors.base.output_message = quiet;
    jpeg_create_decompress(&info);
    int w = 0;
    int h = 0;
    const bool ok = decodeInto(info, errors, data, length, bgr, w, h);
    jpeg_destroy_decompress(&info);
    if (ok)
    {
        pictureWidth = w;
        pictureHeight = h;
    }
    return ok;
}
