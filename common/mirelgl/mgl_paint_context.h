// MGLPaintContext: the default paint context. Every operation goes to an
// inner paint context, by default an MGLPaintBuffer of its own; images are
// turned into the image objects that hold their pixels before they are
// passed on. Casts to classes other than its own are asked of the inner
// context. Without an inner context (its allocation failed) operations
// return 3, image getters null.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

class MGLPaintContext : public MGLPaintContextInterface {
 public:
  using ZSLBaseClass = MGLPaintContextInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  MGLPaintContext();
  MGLPaintContext(MGLPaintContextInterface* inner, bool owns);
  MGLPaintContext(const MGLPaintContext&) = delete;
  MGLPaintContext& operator=(const MGLPaintContext&) = delete;
  ~MGLPaintContext() override;

  void SetPaintContext(MGLPaintContextInterface* inner, bool owns);
  MGLPaintContextInterface* GetPaintContext() const { return m_pInner; }

  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  int32_t CurrentTransparency() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override;
  uint64_t GetPaintFlags() override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  int32_t Flush() override;
  int32_t Finish() override;

 private:
  MGLImageObject* ViewOf(MGLImage& view, MGLImageObject* object);
  MGLImageObject* UnwrapForDraw(MGLImageObject* image);

  MGLPaintContextInterface* m_pInner = nullptr;
  bool m_bOwned = false;
  MGLImage m_viewTarget;  // non-owning views of the inner context's images
  MGLImage m_viewZBuffer;
  MGLImageObject* m_pTarget = nullptr;  // attached through this wrapper
  MGLImageObject* m_pZBuffer = nullptr;
  // Cleared when the attached images are deleted meanwhile.
  MSystem::SSyncReference m_refTarget;
  MSystem::SSyncReference m_refZBuffer;
};

}  // namespace MirelGL
