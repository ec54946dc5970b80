// Encode parameter defaults and presets; layout in image_encode_parameter.h.
#include "kolmo/image_encode_parameter.h"

#include "kolmo/zri_image_layout.h"

namespace Kolmo {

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

int32_t IMAGE_ENCODE_PARAMETER::LoadPreset(uint32_t level, ZRIImageInfo* info) {
  if (level >= kZRIPresetCount) return 1;
  const ZRIEncodePresetRow& row = kZRIEncodePresets[level];
  flags = row.flags;
  lumaLowScale = row.lumaLowScale;
  chromaLowScale = row.chromaLowScale;
  lumaMiddleScale = row.lumaMiddleScale;
  chromaMiddleScale = row.chromaMiddleScale;
  lumaHighScale = row.lumaHighScale;
  chromaHighScale = row.chromaHighScale;
  lumaLowPass = row.lumaLowPass;
  chromaLowPass = row.chromaLowPass;
  lumaCoefficientLimit = row.lumaCoefficientLimit;
  chromaCoefficientLimit = row.chromaCoefficientLimit;
  keyFrameThreshold = row.keyFrameThreshold;
  forwardFactor = row.forwardFactor;
  bidirectionalFactor = row.bidirectionalFactor;
  maxCodedSize = row.maxCodedSize;
  minCodedSize = row.minCodedSize;
  if (info != nullptr) {
    info->version = kZRIPresetVersion;
    info->transformation = row.transformation;
    info->architecture = kZRIArchitectureGamma;
    info->samplingFlags = row.samplingFlags;
    info->blockingDegree = 3;
  }
  return 0;
}

}  // namespace Kolmo
