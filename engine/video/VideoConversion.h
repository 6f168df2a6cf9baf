#pragma once
#include <cstdint>

// Colour conversion between the camera's and the wall's 24-bit BGR pictures and the
// planar I420 pictures of the VP8 codec. Integer arithmetic only.
//
// I420 planes are tightly packed: Y is width x height bytes, U and V are
// ((width + 1) / 2) x ((height + 1) / 2) bytes each. An odd last column or row forms
// its chroma from the pixels it has (the missing ones repeat the edge).

// One pixel's BT.601 full-range Y, U and V, each limited to 0..255.
uint8_t rgbToY(int r, int g, int b);
uint8_t rgbToU(int r, int g, int b);
uint8_t rgbToV(int r, int g, int b);

// pixels: height rows of lineStride bytes, each pixel blue, green, red.
void rgbToI420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* pixels,
               uint16_t width, uint16_t height, int lineStride);
// The same for 4 bytes per pixel (blue, green, red, one skipped byte).
void rgbxToI420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* pixels,
                uint16_t width, uint16_t height, int lineStride);

// BT.601 limited-range I420 to BGR: out gets width x height pixels of 3 bytes
// (blue, green, red), rows one after the other with no gap.
void i420ToRgb(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
               int yStride, int uStride, int vStride, uint8_t* out);
