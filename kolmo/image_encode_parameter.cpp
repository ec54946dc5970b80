// Encode parameter defaults and presets; layout in image_encode_parameter.h.
#include "kolmo/image_encode_parameter.h"

#include "kolmo/zri_image_layout.h"

namespace Kolmo {

// Fixed encoder presets and the code that spreads one row over a settings record and the image
// header. Both loaders check their index, then hand a row of their own table to CopyRow, which
// does all the writing. The row number is the preset index, and values are matched to fields by
// position alone, so a new column must go into the row struct and every row at the same place.
const ZRIEncodePresetRow kZRIEncodePresets[kZRIPresetCount] = {
    // flags, transformation, luma low/middle/high, chroma low/middle/high, forward, bidirectional,
    // max, min, low-pass luma/chroma, limits luma/chroma, key-frame threshold, sampling
    {1, kZRITransformDCT, 0.5f, 0.3f, 0.2f, 0.35f, 0.25f, 0.2f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288,
     kZRISamplingFull},
    {1, kZRITransformDCT, 0.25f, 0.06f, 0.03f, 0.2f, 0.05f, 0.025f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288,
     kZRISamplingHalfChroma},
    {1, kZRITransformDCT, 0.2f, 0.05f, 0.025f, 0.18f, 0.04f, 0.02f, 1.2f, 0.85f, 0, 0, 1, 1, 63, 63, 288,
     kZRISamplingHalfChroma},
    {1, kZRITransformDCT, 0.15f, 0.04f, 0.02f, 0.1f, 0.025f, 0.01f, 1.2f, 0.85f, 8000, 6000, 1, 1, 43, 43, 320,
     kZRISamplingHalfChroma},
    {1, kZRITransformDCT, 0.15f, 0.03f, 0.02f, 0.1f, 0.02f, 0.01f, 1.0f, 0.7f, 6000, 4000, 1, 1, 36, 36, 384,
     kZRISamplingHalfChroma},
};

// Rows 0 to 4 repeat the table above except for flags, so a change to a shared value belongs in
// both. Rows 5 and 6 differ from each other only in the size bounds and the low-pass strengths.
const ZRIEncodePresetRow kKolmoEncodePresets[kKolmoPresetCount] = {
    // Flags bit 0 asks for whole-frame smoothing, bit 1 (alone) for block
    // smoothing; the columns as in the table above.
    {0, kZRITransformDCT, 0.5f, 0.3f, 0.2f, 0.35f, 0.25f, 0.2f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288,
     kZRISamplingFull},
    {0, kZRITransformDCT, 0.25f, 0.06f, 0.03f, 0.2f, 0.05f, 0.025f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288,
     kZRISamplingHalfChroma},
    {2, kZRITransformDCT, 0.2f, 0.05f, 0.025f, 0.18f, 0.04f, 0.02f, 1.2f, 0.85f, 0, 0, 1, 1, 63, 63, 288,
     kZRISamplingHalfChroma},
    {3, kZRITransformDCT, 0.15f, 0.04f, 0.02f, 0.1f, 0.025f, 0.01f, 1.2f, 0.85f, 8000, 6000, 1, 1, 43, 43, 320,
     kZRISamplingHalfChroma},
    {3, kZRITransformDCT, 0.15f, 0.03f, 0.02f, 0.1f, 0.02f, 0.01f, 1.0f, 0.7f, 6000, 4000, 1, 1, 36, 36, 384,
     kZRISamplingHalfChroma},
    {3, kZRITransformLOT, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 4000, 3000, 1, 1, 28, 28, 384,
     kZRISamplingHalfChroma},
    {3, kZRITransformLOT, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 3000, 2000, 2, 2, 28, 28, 384,
     kZRISamplingHalfChroma},
};

namespace {

// Copies field by field because the two layouts disagree: a row groups its scales by luma and
// chroma, the record alternates them. In row 0 the second scale is lumaMiddleScale 0.3, where the
// record expects chromaLowScale 0.35. All sixteen record fields are overwritten, so earlier custom
// settings are lost.
void CopyRow(IMAGE_ENCODE_PARAMETER& p, const ZRIEncodePresetRow& row, ZRIImageInfo& info) {
  p.flags = row.flags;
  p.lumaLowScale = row.lumaLowScale;
  p.chromaLowScale = row.chromaLowScale;
  p.lumaMiddleScale = row.lumaMiddleScale;
  p.chromaMiddleScale = row.chromaMiddleScale;
  p.lumaHighScale = row.lumaHighScale;
  p.chromaHighScale = row.chromaHighScale;
  p.lumaLowPass = row.lumaLowPass;
  p.chromaLowPass = row.chromaLowPass;
  p.lumaCoefficientLimit = row.lumaCoefficientLimit;
  p.chromaCoefficientLimit = row.chromaCoefficientLimit;
  p.keyFrameThreshold = row.keyFrameThreshold;
  p.forwardFactor = row.forwardFactor;
  p.bidirectionalFactor = row.bidirectionalFactor;
  p.maxCodedSize = row.maxCodedSize;
  p.minCodedSize = row.minCodedSize;
  // Only transformation and samplingFlags vary by row here. Other header fields, such as width and
  // height, keep the caller's values.
  info.version = kZRIPresetVersion;
  info.transformation = row.transformation;
  info.architecture = kZRIArchitectureGamma;
  info.samplingFlags = row.samplingFlags;
  info.blockingDegree = 3;
}

}  // namespace

// The level is unsigned, so a negative argument wraps to a huge value and is refused too.
int32_t IMAGE_ENCODE_PARAMETER::LoadPreset(uint32_t level, ZRIImageInfo* info) {
  if (level >= kZRIPresetCount) return 1;
  // Gives CopyRow somewhere to write when info is null; those header values are then dropped.
  ZRIImageInfo scratch{};
  CopyRow(*this, kZRIEncodePresets[level], info != nullptr ? *info : scratch);
  return 0;
}

void IMAGE_ENCODE_PARAMETER::SetPreset(int preset, ZRIImageInfo& info) {
  // An index outside the table is refused rather than read past its end.
  if (preset < 0 || static_cast<uint32_t>(preset) >= kKolmoPresetCount) return;
  // Preset 5, for example, sets lumaLowScale to 0.12 and info.transformation to kZRITransformLOT.
  CopyRow(*this, kKolmoEncodePresets[preset], info);
}

}  // namespace Kolmo
