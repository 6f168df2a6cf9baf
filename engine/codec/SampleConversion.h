#pragma once
#include <cstdint>

// The low 16 bits of value as a signed 16-bit sample, full scale 32767.
float int16ToFloat(int32_t value);
// A 24-bit sample (not masked), full scale 8388607.
float int24ToFloat(int32_t value);
