// KolmoEncoder: the old layer's ZRI encoder. It codes the same streams as
// Kolmo::MGLImageEncoder, whose code it runs, from a ZGL_IMAGE_INFO into a
// KolmoEncodeContext. What is its own:
//
// - Initialize compares the low 24 bits of formatType: 1 (colour; 4
//   channels with the alpha flag above 8 bits per pixel, 3 above 8 bits,
//   else 1) or 2 (grey); every other type, 3 included, is refused.
// - A negative header height codes the image from its last line upward.
// - The lossy header word carries 0x40000 for parameter flag bit 0, or
//   0x80000 when bit 0 is clear and bit 1 set.
#pragma once
#include <cstdint>

#include "kolmo/mgl_image_encoder.h"
#include "zsl/kolmo_context.h"
#include "zsl/zgl_image_info.h"

constexpr uint32_t KOLMO_LOSSY_HEADER_SELF_INTERPOLATE = 0x80000;

class KolmoEncoder : public ZSLObject {
  ZSL_DECLARE_CLASS(KolmoEncoder, ZSLObject)
 public:
  KolmoEncoder();
  ~KolmoEncoder() override;
  KolmoEncoder(const KolmoEncoder&) = delete;
  KolmoEncoder& operator=(const KolmoEncoder&) = delete;

  // 0, or 1 for a refused header or a failed allocation.
  virtual int32_t Initialize(const ZRIImageInfo& header);
  virtual void Delete();
  // 0, 1 on any failure, else what OnEncodedBlock returned. The stream is
  // flushed to the context's output at the end.
  virtual int32_t EncodeImage(const ZGL_IMAGE_INFO& image, KolmoEncodeContext* context, uint32_t flags);
  virtual int32_t OnEncodedBlock(uint32_t row, uint32_t column);
  virtual Kolmo::ZRISampleLoader GetSampleLoader(uint32_t format, uint32_t depth, uint32_t flags);
  virtual Kolmo::ZRISampleLoader GetMacroBlockLoader(uint32_t format, uint32_t depth, uint32_t flags);

  // Motion data for the next difference frame (zri_frame_analysis.h): 0, or
  // 1 for frames that do not match each other or the header.
  int32_t AnalyzeDifferentialFrame(const ZGL_IMAGE_INFO& current, const ZGL_IMAGE_INFO& previous,
                                   int32_t* largestChange, const ZGL_IMAGE_INFO* next = nullptr);

  void SetEncodeParameter(const Kolmo::IMAGE_ENCODE_PARAMETER& parameter);
  const Kolmo::IMAGE_ENCODE_PARAMETER& EncodeParameter() const;
  const ZRIImageInfo& Header() const;

 private:
  class Engine;
  Engine* m_pEngine;
};
