// Tone tables and whole-image filters.
//
// A tone table maps each 8-bit channel value i to entry i (256 bytes). The
// filters read and write pixels through each record's own pixel pointer and
// pitch; source and destination may be the same record for the tone and
// grey filters. The 2x and half-size filters interpolate in their SSE forms
// (32-bit images with the SSE bit) and replicate in their plain forms.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

extern "C" {
// Kinds: 0 lift (level > 0) or darken (level < 0), 1 contrast ramp, 2 offset
// clamp(i + level, 0, 255). 0; 1 for another kind with a level other than 0.
int32_t zglMakeToneTable(uint8_t* table, int32_t level, int32_t kind);
// 0; 1 when the sizes or depths differ, the depth is not 8, 24 or 32, or a
// table the depth needs is missing.
int32_t zglApplyToneTables(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* table0,
                           const uint8_t* table1, const uint8_t* table2, const uint8_t* table3);
int32_t zglApplyToneLevels(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, int32_t level0, int32_t level1,
                           int32_t level2, int32_t level3);
// 0; 1 when the sizes or depths differ or the depth is not 24 or 32.
int32_t zglMakeGreyImage(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source);
// 0; 3 when the sizes or depths do not match (or the depth is not 8, 16,
// 24 or 32).
int32_t zglEnlargeImage2x(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source);
int32_t zglShrinkImageHalf(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source);
}
