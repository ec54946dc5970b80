// S3DHybridRenderContext: a render context that drives two contexts over
// the same targets. The primary (the proxy's inner context) draws the 3D
// passes and every target that lives only on the graphics device; the
// optional secondary paints memory targets in 2D.
//
// Routing: a call goes to the secondary when no 3D pass runs, a secondary
// exists and the targets are not device-only; else to the primary.
//   - targets are device-only when the target has buffer flag 0x100 and the
//     z buffer, when there is one, has it too;
//   - Begin3DRenderer moves the targets from the secondary to the primary
//     (the pass flag set), End3DRenderer moves them back (cleared); a pass
//     the primary refuses gives them back at once;
//   - a new target routed to the other context than the old one makes the
//     old one finish and let its targets go;
//   - transformations and paint flags go to both, so they stay in step;
//   - the primary gets image objects, the secondary the images as given.
// The context takes no lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_context.h"

namespace MirelGL {

class S3DHybridRenderContext : public S3DRenderContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DHybridRenderContext, S3DRenderContext)
 public:
  // Over a new standard (software) render context, owned; no secondary.
  S3DHybridRenderContext();
  // Over primary and secondary, both owned (a secondary that is the primary
  // or this context is not taken).
  S3DHybridRenderContext(S3DRenderContextInterface* primary, S3DRenderContextInterface* secondary);
  S3DHybridRenderContext(const S3DHybridRenderContext&) = delete;
  S3DHybridRenderContext& operator=(const S3DHybridRenderContext&) = delete;
  // Deletes the secondary, then the base deletes the primary.
  ~S3DHybridRenderContext() override;

  // This class, else the base's answer (the primary's), else the secondary's.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* clip) override;
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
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
  int32_t Begin3DRenderer(uint64_t flags) override;
  int32_t End3DRenderer(uint64_t flags) override;

  const char* TraceName() const override { return "MGLRenderContext"; }
  bool LeadsTo(const S3DRenderContextInterface* target, uint32_t depth) const override;
  bool DeletesWithIt(const S3DRenderContextInterface* target, uint32_t depth) const override;

  S3DRenderContextInterface* GetSecondaryContext() const { return m_pSecondary; }
  bool IsIn3DPass() const { return m_b3DPass; }
  bool HasDeviceOnlyTargets() const { return m_bDeviceOnly; }

 protected:
  // The secondary, or what it owns, as the primary; or an owned primary
  // that would delete the secondary.
  bool ClashesWithOwned(const S3DRenderContextInterface* device, bool owned) const override;

 private:
  // The routing rule above.
  bool ToSecondary() const { return !m_b3DPass && m_pSecondary && !m_bDeviceOnly; }
  const MGLImageRect* Clip() const { return m_bClip ? &m_rectClip : nullptr; }

  bool m_b3DPass = false;
  bool m_bDeviceOnly = false;
  bool m_bClip = false;
  S3DRenderContextInterface* m_pSecondary = nullptr;  // owned
  MGLImageRect m_rectClip{0, 0, 0, 0};
};

}  // namespace MirelGL
