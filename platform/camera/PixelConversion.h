#pragma once
#include <cstdint>

// YUYV (4:2:2, bytes Y0 U Y1 V per pixel pair, BT.601 limited range) to 24-bit BGR.
// src: height rows of srcStride bytes; dst: height rows of dstStride bytes. An odd last
// column takes the chroma of its pair's first half. Integer arithmetic only.
void yuyvToBgr(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride);
