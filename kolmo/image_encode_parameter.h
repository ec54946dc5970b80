// Kolmo::IMAGE_ENCODE_PARAMETER: the 64-byte record of the ZRI encoder's
// lossy settings, and the five presets of the image-encoder registry.
//
// Record layout (all fields 32-bit, in this order): flags, the six
// quantisation scales (luma/chroma for low, middle and high frequencies),
// the two low-pass strengths, the two coefficient limits, the key-frame
// threshold, the forward and bidirectional factors, the coded-size bounds.
//
// A preset row is 72 bytes: flags, transformation, the luma scales (low,
// middle, high), the chroma scales (low, middle, high), the two factors,
// the two size bounds, the two low-pass strengths, the two limits, the
// key-frame threshold, then samplingFlags. Every preset also fixes the
// header's version 0x00020300, architecture -1 and blocking degree 3.
//
// The old layer knows the record as KOLMO_ENCODE_SETTINGS and the row as
// KOLMO_ENCODE_PRESET; its seven presets (0 finest to 6 coarsest) differ
// from the five above in their flags and add the LOT transformation for the
// two coarsest, and SetPreset loads them.
#pragma once
#include <cstdint>

#include "zsl/zri_records.h"

namespace Kolmo {

constexpr uint32_t kZRIPresetCount = 5;
constexpr uint32_t kZRIPresetVersion = 0x00020300;

struct IMAGE_ENCODE_PARAMETER {
  uint32_t flags = 0;  // bit 0 goes into the lossy stream header
  float lumaLowScale = 0.5f;
  float chromaLowScale = 0.3f;
  float lumaMiddleScale = 0.25f;
  float chromaMiddleScale = 0.2f;
  float lumaHighScale = 0.25f;
  float chromaHighScale = 0.2f;
  int32_t lumaLowPass = 0;
  int32_t chromaLowPass = 0;
  int32_t lumaCoefficientLimit = 64;
  int32_t chromaCoefficientLimit = 64;
  int32_t keyFrameThreshold = 288;
  float forwardFactor = 1.0f;
  float bidirectionalFactor = 0.9f;
  int32_t maxCodedSize = 0;
  int32_t minCodedSize = 0;

  // Fills the record from preset row `level` (0 finest to 4 coarsest) and
  // sets the header fields the preset fixes. 0, or 1 for a level out of
  // range (nothing is changed then).
  int32_t LoadPreset(uint32_t level, ZRIImageInfo* info);
  // Fills the record from the old layer's preset row `preset` (0 to 6) and
  // sets exactly five words of info: version, transformation,
  // architecture, samplingFlags and blockingDegree. Any other index
  // changes neither the record nor info.
  void SetPreset(int preset, ZRIImageInfo& info);
};

static_assert(sizeof(IMAGE_ENCODE_PARAMETER) == 64, "sixteen 32-bit fields");

// One preset as stored: 72 bytes in the row order above.
struct ZRIEncodePresetRow {
  uint32_t flags;
  uint32_t transformation;
  float lumaLowScale;
  float lumaMiddleScale;
  float lumaHighScale;
  float chromaLowScale;
  float chromaMiddleScale;
  float chromaHighScale;
  float forwardFactor;
  float bidirectionalFactor;
  int32_t maxCodedSize;
  int32_t minCodedSize;
  int32_t lumaLowPass;
  int32_t chromaLowPass;
  int32_t lumaCoefficientLimit;
  int32_t chromaCoefficientLimit;
  int32_t keyFrameThreshold;
  uint32_t samplingFlags;
};

static_assert(sizeof(ZRIEncodePresetRow) == 72, "eighteen 32-bit fields");

extern const ZRIEncodePresetRow kZRIEncodePresets[kZRIPresetCount];

constexpr uint32_t kKolmoPresetCount = 7;
extern const ZRIEncodePresetRow kKolmoEncodePresets[kKolmoPresetCount];

}  // namespace Kolmo

// The old layer's names of the record and of a preset row: the same types.
typedef Kolmo::IMAGE_ENCODE_PARAMETER KOLMO_ENCODE_SETTINGS;
typedef Kolmo::ZRIEncodePresetRow KOLMO_ENCODE_PRESET;
