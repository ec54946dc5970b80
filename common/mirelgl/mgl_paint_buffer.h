// MGLPaintBuffer: the software 2D paint target. Attaching locks the target
// image for read and write until it is detached; fills and image draws go
// through the scan span lists and paint 32-bit targets (0xAARRGGBB words)
// with source-over blending. Other depths are left untouched (result 1).
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

// Two ZSLObject bases: the class record follows the paint context, and a
// cast to the draw context answers with that base.
class MGLPaintBuffer : public MGLPaintParameterContext, public MGLDrawContextInterface {
 public:
  using ZSLBaseClass = MGLPaintParameterContext;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  // The object an answer of DynamicCast for this class stands for.
  static MGLPaintBuffer* FromCast(ZSLObject* object) {
    return object ? static_cast<MGLPaintBuffer*>(static_cast<MGLPaintParameterContext*>(object)) : nullptr;
  }

  MGLPaintBuffer() = default;
  ~MGLPaintBuffer() override;

  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  // 3 without a target or an image.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t Flush() override;
  int32_t Finish() override;
  int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                     uint64_t flags) override;
  int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FreeGradation() override { return 0; }
  // Gradations are not painted by this target: 1.
  int32_t SetLinearGradation(const S2DFloatVector&, const S2DFloatVector&, const uint32_t*, uint32_t) override {
    return 1;
  }
  int32_t SetRingedGradation(const S2DFloatVector&, double, const uint32_t*, uint32_t) override { return 1; }

  // The paint context's casts and kind tests, then the draw context's.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;

 private:
  bool Paintable() const { return m_pPixels && m_info.depth == 32; }
  uint32_t* Row(int32_t y) { return reinterpret_cast<uint32_t*>(m_pPixels + intptr_t(y) * m_info.pitchLine); }
  MGLImageBounds Clip() const;
  // Blends argb over the pixels of a span list row by row.
  void FillSpans(uint32_t argb, int32_t transparency);
  int32_t ScanAndFill(const S2DFloatVector* points, uint32_t count, uint32_t argb, int32_t transparency);

  MGLImageInfo m_info;
  uint8_t* m_pPixels = nullptr;
  bool m_bPainted = false;
  std::vector<uint64_t> m_spans;  // span list storage, one span per target row
};

}  // namespace MirelGL
