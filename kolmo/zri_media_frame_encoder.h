// Kolmo::ZRIMediaFrameEncoder: the frame coder the media-file writer drives
// by default, over a Kolmo::MGLImageEncoder (coding, analysis, averaging)
// and a Kolmo::MGLImageDecoder (reconstruction of lossy reference frames),
// both on every processor.
//
// The analysis of a difference frame works on a private copy: the copy's
// pixels become the residuals that the next EncodeImage with
// kMediaFrameDifference codes, while the writer's frame keeps its picture
// for the key coding and the reference blend that follow.
#pragma once
#include <cstdint>

#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/mgl_media_file_writer.h"

namespace Kolmo {

class ZRIMediaFrameEncoder : public MGLMediaFrameEncoder {
  ZSL_DECLARE_CLASS(ZRIMediaFrameEncoder, MGLMediaFrameEncoder)
 public:
  ZRIMediaFrameEncoder() = default;
  ~ZRIMediaFrameEncoder() override;

  int32_t Initialize(const ZRIImageInfo& header) override;
  void Delete() override;
  int32_t EncodeImage(const MirelGL::MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                      uint32_t flags) override;
  int64_t AnalyzeDifferentialFrame(MirelGL::MGLImage* frame, MirelGL::MGLImage* previous,
                                   MirelGL::MGLImage* next) override;
  int32_t DecodeFrame(const uint8_t* coding, uint32_t bytes, uint32_t flags, MirelGL::MGLImage* reference,
                      MirelGL::MGLImage* output) override;
  int32_t AverageImages(MirelGL::MGLImage* destination, MirelGL::MGLImage* other) override;
  void SetParameter(const IMAGE_ENCODE_PARAMETER& parameter) override;

 private:
  MGLImageEncoder m_encoder;
  MGLImageDecoder m_decoder;
  ZRIImageInfo m_header{};
  bool m_bDecoderReady = false;
  // The residuals of the last analysed frame; null when none waits.
  MirelGL::MGLImage* m_pResidual = nullptr;
  // The residual image of the frame coded last, kept for the next
  // analysis of the same shape (no fresh picture memory each frame).
  MirelGL::MGLImage* m_pSpare = nullptr;
};

}  // namespace Kolmo
