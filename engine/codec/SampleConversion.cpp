/*
 * Divides integer samples by their positive full scale, so the 16-bit minimum -32768 lands just
 * below -1.0.
 */
#include "engine/codec/SampleConversion.h"

float int16ToFloat(int32_t value)
{
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(value))) / 32767.0f;
}

float int24ToFloat(int32_t value)
{
    return static_cast<float>(value) / 8388607.0f;
}
