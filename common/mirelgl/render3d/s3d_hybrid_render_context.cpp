/*
 * Hands painting calls to one of two inner contexts over one stored set of targets. ToSecondary()
 * is worked out afresh from the pass flag, the device-only flag and the secondary pointer, so
 * changing one of these switches the painter with no further notice. Methods that change them
 * therefore read the old route first, then finish and detach the context that loses the targets
 * before the other attaches them. The targets and clip stay stored here, which lets a 3D pass
 * borrow them for the primary and hand them back afterwards.
 */
#include "common/mirelgl/render3d/s3d_hybrid_render_context.h"

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/window/mgl_render_polygon.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DHybridRenderContext, "MirelGL::S3DHybridRenderContext")

namespace {

// Reads through image without a null test, so callers check the pointer first.
bool IsDeviceOnly(MGLImageObject* image) { return (image->GetBufferFlags() & MGLImageObject::bufferOnDeviceOnly) != 0; }

}  // namespace

S3DHybridRenderContext::S3DHybridRenderContext() : S3DRenderContext(nullptr, false) {
  if (S3DRenderContextInterface* primary = new MGLStandardRenderContext) SetRenderContext(primary, true);
}

S3DHybridRenderContext::S3DHybridRenderContext(S3DRenderContextInterface* primary,
                                               S3DRenderContextInterface* secondary)
    : S3DRenderContext(primary, true) {
  // The destructor deletes the secondary and the base deletes the primary, so one object in both
  // roles would be deleted twice, and this context as its own secondary would delete itself. The
  // secondary then stays null and calls go to the primary.
  if (secondary != primary && secondary != this) m_pSecondary = secondary;
}

S3DHybridRenderContext::~S3DHybridRenderContext() {
  delete m_pSecondary;
  m_pSecondary = nullptr;
}

bool S3DHybridRenderContext::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (S3DRenderContext::IsKindOf(rc)) return true;
  // A context that was its own secondary would call itself here without end, hence the test
  // against this.
  return m_pSecondary && m_pSecondary != this && m_pSecondary->IsKindOf(rc);
}

ZSLObject* S3DHybridRenderContext::DynamicCast(const ZSLRuntimeClass* rc) {
  if (ZSLObject* found = S3DRenderContext::DynamicCast(rc)) return found;
  return m_pSecondary && m_pSecondary != this ? m_pSecondary->DynamicCast(rc) : nullptr;
}

bool S3DHybridRenderContext::LeadsTo(const S3DRenderContextInterface* target, uint32_t depth) const {
  // The secondary is asked only when the base finds no way to target; depth is handed on
  // unchanged.
  return S3DRenderContext::LeadsTo(target, depth) ||
         (m_pSecondary != this && ContextLeadsTo(m_pSecondary, target, depth));
}

bool S3DHybridRenderContext::DeletesWithIt(const S3DRenderContextInterface* target, uint32_t depth) const {
  return S3DRenderContext::DeletesWithIt(target, depth) ||
         (m_pSecondary != this && ContextDeletes(m_pSecondary, target, depth));
}

bool S3DHybridRenderContext::ClashesWithOwned(const S3DRenderContextInterface* device, bool owned) const {
  if (!m_pSecondary || m_pSecondary == this) return false;
  // Two ways to a double delete are caught: device goes when the secondary goes, or device, if it
  // is to be owned, takes the secondary with it. A device that is not owned is not deleted from
  // here, so the second test is left out for it.
  return ContextDeletes(m_pSecondary, device, 0) || (owned && ContextDeletes(device, m_pSecondary, 0));
}

// ---- Targets ----

MGLImageObject* S3DHybridRenderContext::GetTargetImage() {
  // Runs before the stored pointer is tested, so that a target deleted by its owner is not
  // returned.
  ForgetGoneTargets();
  if (m_pTarget) return m_pTarget;
  if (ToSecondary()) {
    MGLImageObject* image = m_pSecondary->GetTargetImage();
    // The secondary may hold an image as it was given, so its image object is looked up, after a
    // null test, to match what the primary route returns.
    return PresentImage(m_pTargetHolder, image ? image->GetImageObject() : nullptr);
  }
  S3DRenderContextInterface* primary = GetRenderContext();
  return primary ? PresentImage(m_pTargetHolder, primary->GetTargetImage()) : nullptr;
}

MGLImageObject* S3DHybridRenderContext::GetTargetZBuffer() {
  ForgetGoneTargets();
  if (m_pZBuffer) return m_pZBuffer;
  if (ToSecondary()) {
    MGLImageObject* image = m_pSecondary->GetTargetZBuffer();
    return PresentImage(m_pZBufferHolder, image ? image->GetImageObject() : nullptr);
  }
  S3DRenderContextInterface* primary = GetRenderContext();
  return primary ? PresentImage(m_pZBufferHolder, primary->GetTargetZBuffer()) : nullptr;
}

int32_t S3DHybridRenderContext::GetViewPort(MGLImageRect* rect) {
  return ToSecondary() ? m_pSecondary->GetViewPort(rect) : S3DRenderContext::GetViewPort(rect);
}

int32_t S3DHybridRenderContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                  const MGLImageRect* clip) {
  ForgetGoneTargets();
  // Both values describe the old targets and must be read before KeepTargets and the device-only
  // flag below change them.
  const bool held = m_pTarget || m_pZBuffer;
  const bool wasSecondary = ToSecondary();
  KeepTargets(target, zbuffer);
  m_bClip = clip != nullptr;
  // A copy, because Clip() hands the rectangle out again when a 3D pass begins or ends, long after
  // the caller's rectangle may be gone.
  if (clip) m_rectClip = *clip;
  // One image in memory is enough to make this false: a device-only target with a memory z buffer
  // goes to the secondary, if there is one. A null target gives false too.
  m_bDeviceOnly = target && IsDeviceOnly(target) && (!zbuffer || IsDeviceOnly(zbuffer));
  // Example: a memory target is held and a device-only one arrives. The route was the secondary
  // and is now the primary, so the secondary finishes and detaches before the primary attaches.
  // While the pass flag is set both readings are false and nothing is switched.
  if (held && wasSecondary != ToSecondary()) {
    // The other context paints now: the one that painted the old targets
    // finishes and lets them go (it would keep them, and what it still
    // holds, for the next target it is given).
    S3DRenderContextInterface* previous = wasSecondary ? m_pSecondary : GetRenderContext();
    if (previous) {
      previous->Finish();
      previous->DetachTargetImage();
    }
  }
  if (ToSecondary()) return m_pSecondary->AttachTargetImage(target, zbuffer, clip);
  // The primary gets the image objects; a failed lookup is traced and
  // attaches nothing in its place.
  return S3DRenderContext::AttachTargetImage(target, zbuffer, clip);
}

int32_t S3DHybridRenderContext::DetachTargetImage() {
  // Clip() returns null from here on, whichever context detaches.
  m_bClip = false;
  if (ToSecondary()) {
    ClearTargetState();
    return m_pSecondary->DetachTargetImage();
  }
  return S3DRenderContext::DetachTargetImage();
}

// ---- Transformations and paint flags: both contexts ----

int32_t S3DHybridRenderContext::AppendTransformation(const MGLAffine& affine, int32_t transparency) {
  // The secondary gets the call whatever the route is, and its result is dropped; the caller sees
  // the primary's. The other transformation methods do the same.
  if (m_pSecondary) m_pSecondary->AppendTransformation(affine, transparency);
  return S3DRenderContext::AppendTransformation(affine, transparency);
}
int32_t S3DHybridRenderContext::SetTransformation(const MGLAffine& affine, int32_t transparency) {
  if (m_pSecondary) m_pSecondary->SetTransformation(affine, transparency);
  return S3DRenderContext::SetTransformation(affine, transparency);
}
int32_t S3DHybridRenderContext::PushTransformation() {
  // Pushes and pops must reach both contexts in equal number, or a pop after a change of route
  // would restore a different matrix.
  if (m_pSecondary) m_pSecondary->PushTransformation();
  return S3DRenderContext::PushTransformation();
}
int32_t S3DHybridRenderContext::PopTransformation() {
  if (m_pSecondary) m_pSecondary->PopTransformation();
  return S3DRenderContext::PopTransformation();
}
int32_t S3DHybridRenderContext::ResetTransformation() {
  if (m_pSecondary) m_pSecondary->ResetTransformation();
  return S3DRenderContext::ResetTransformation();
}
void S3DHybridRenderContext::SetPaintFlags(uint64_t flags) {
  if (m_pSecondary) m_pSecondary->SetPaintFlags(flags);
  S3DRenderContext::SetPaintFlags(flags);
}

// ---- Painting: the routed context ----

uint64_t S3DHybridRenderContext::GetPaintFlags() {
  // Setting goes to both contexts, but reading asks only the one that paints now.
  return ToSecondary() ? m_pSecondary->GetPaintFlags() : S3DRenderContext::GetPaintFlags();
}
int32_t S3DHybridRenderContext::FillClearTarget(uint32_t argb, uint64_t flags) {
  return ToSecondary() ? m_pSecondary->FillClearTarget(argb, flags) : S3DRenderContext::FillClearTarget(argb, flags);
}
int32_t S3DHybridRenderContext::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                              double z, uint64_t flags) {
  return ToSecondary() ? m_pSecondary->FillRectangle(x, y, width, height, argb, z, flags)
                       : S3DRenderContext::FillRectangle(x, y, width, height, argb, z, flags);
}
int32_t S3DHybridRenderContext::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                            uint64_t flags) {
  return ToSecondary() ? m_pSecondary->FillPolygon(points, count, argb, z, flags)
                       : S3DRenderContext::FillPolygon(points, count, argb, z, flags);
}
int32_t S3DHybridRenderContext::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                          const MGLImageRect* clip) {
  return ToSecondary() ? m_pSecondary->DrawImage(param, image, clip) : S3DRenderContext::DrawImage(param, image, clip);
}
int32_t S3DHybridRenderContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                         int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                         const MGLImageRect* clip) {
  return ToSecondary() ? m_pSecondary->DrawMesh(dst, src, width, height, param, image, clip)
                       : S3DRenderContext::DrawMesh(dst, src, width, height, param, image, clip);
}
int32_t S3DHybridRenderContext::DrawImages(uint32_t count, const MGLPaintParam* params,
                                           MGLImageObject* const* images, const MGLImageRect* clips) {
  return ToSecondary() ? m_pSecondary->DrawImages(count, params, images, clips)
                       : S3DRenderContext::DrawImages(count, params, images, clips);
}
int32_t S3DHybridRenderContext::Flush() {
  return ToSecondary() ? m_pSecondary->Flush() : S3DRenderContext::Flush();
}
int32_t S3DHybridRenderContext::Finish() {
  return ToSecondary() ? m_pSecondary->Finish() : S3DRenderContext::Finish();
}

// ---- 3D passes ----

int32_t S3DHybridRenderContext::Begin3DRenderer(uint64_t flags) {
  // The stored targets are attached again below, so pointers to deleted images have to be dropped
  // first.
  ForgetGoneTargets();
  // Kept in a local because setting the pass flag makes ToSecondary() false, and the failure
  // branch still needs to know that the targets were moved.
  const bool moved = ToSecondary();
  if (moved) {
    // The secondary lets the targets go; the primary takes them for the pass.
    m_pSecondary->Finish();
    // Detached before the primary attaches, so the two contexts do not hold the targets at the
    // same time.
    m_pSecondary->DetachTargetImage();
    m_b3DPass = true;
    // The base version is named on purpose: this class's own override would work out the route and
    // the clip state again.
    S3DRenderContext::AttachTargetImage(m_pTarget, m_pZBuffer, Clip());
  }
  const int32_t result = S3DRenderContext::Begin3DRenderer(flags);
  // Zero means that the pass began. When nothing was moved, a refusal needs no undoing, as the
  // primary already had the targets.
  if (moved && result != 0) {
    // No pass began (and none will end): the secondary paints the targets
    // again.
    if (S3DRenderContextInterface* primary = GetRenderContext()) primary->DetachTargetImage();
    // Cleared here because End3DRenderer will not follow; left set, it would keep 2D painting on
    // the primary.
    m_b3DPass = false;
    m_pSecondary->AttachTargetImage(m_pTarget, m_pZBuffer, Clip());
  }
  return result;
}

int32_t S3DHybridRenderContext::End3DRenderer(uint64_t flags) {
  // The pass ends while the primary still has its targets; they are taken away only afterwards.
  const int32_t result = S3DRenderContext::End3DRenderer(flags);
  // An image may have been deleted during the pass, and the secondary must not be given its old
  // pointer.
  ForgetGoneTargets();
  // The pass flag is set only when Begin3DRenderer moved the targets, so a pass that ran on the
  // primary's own targets skips this. The result of ending the pass does not matter: the targets
  // go back even if it failed.
  if (m_b3DPass && m_pSecondary && !m_bDeviceOnly) {
    if (S3DRenderContextInterface* primary = GetRenderContext()) {
      primary->Finish();
      primary->DetachTargetImage();
    }
    m_pSecondary->AttachTargetImage(m_pTarget, m_pZBuffer, Clip());
    m_b3DPass = false;
  }
  return result;
}

}  // namespace MirelGL
