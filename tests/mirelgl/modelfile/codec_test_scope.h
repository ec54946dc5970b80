// The image codecs for one test: fixtures of this executable bring them up
// after the heap baseline and take them down before the balance check, so
// every test finds them in the same state whatever ran before.
#pragma once
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"

namespace MirelGL {
namespace codec_test {

// Before the baseline: codecs left by earlier code go.
inline void Clear() {
  MGLImageDecoderManager::Finalize();
  MGLImageEncoderManager::Finalize();
}
// After the baseline.
inline void Start() {
  MGLImageDecoderManager::Initialize();
  MGLImageEncoderManager::Initialize();
}

}  // namespace codec_test
}  // namespace MirelGL
