/*
 * Wraps another paint context and keeps its own record of the images attached through it. The
 * record holds the images as the caller gave them, while the inner context receives what their
 * GetImageObject returns. Attach, detach and the two getters share that record, in which each
 * pointer is paired with a sync reference telling whether the image still exists. The getters
 * answer from the record first and otherwise ask the inner context, so images attached to it
 * directly are found too. Replacing the inner context empties the record.
 */
#include "mgl_paint_context.h"

#include "mgl_multi_image.h"
#include "mgl_paint_buffer.h"
#include "system/s_trace.h"

namespace MirelGL {

ZSLRuntimeClass MGLPaintContext::m_RuntimeClass = {"MirelGL::MGLPaintContext",
                                                   &MGLPaintContextInterface::m_RuntimeClass, nullptr};

MGLPaintContext::MGLPaintContext() {
  MGLPaintBuffer* buffer = new MGLPaintBuffer;  // ZSL heap; null when it cannot be had
  // Passing true hands the buffer over: SetPaintContext deletes it at the next change or from the
  // destructor.
  if (buffer) SetPaintContext(buffer, true);
}

// With owns false the caller must keep inner alive for as long as it is set here.
MGLPaintContext::MGLPaintContext(MGLPaintContextInterface* inner, bool owns) { SetPaintContext(inner, owns); }

MGLPaintContext::~MGLPaintContext() {
  SetPaintContext(nullptr, false);
  m_viewTarget.Attach(nullptr);
  m_viewZBuffer.Attach(nullptr);
}

void MGLPaintContext::SetPaintContext(MGLPaintContextInterface* inner, bool owns) {
  // Setting the same pointer again deletes nothing and only updates ownership, so passing the
  // current context with false releases it to the caller.
  if (m_pInner && m_bOwned && m_pInner != inner) delete m_pInner;
  m_pInner = inner;
  m_bOwned = inner && owns;
  // The sync references can stay as they are, since the getters consult them only while the
  // matching pointer is set.
  m_pTarget = nullptr;
  m_pZBuffer = nullptr;
}

// True may mean that only the inner context is of that class, so reach the object through
// DynamicCast, not a static cast. The test against this stops endless recursion when the wrapper
// is its own inner context.
bool MGLPaintContext::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return true;
  return m_pInner && m_pInner != this && m_pInner->IsKindOf(rc);
}

ZSLObject* MGLPaintContext::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return m_pInner && m_pInner != this ? m_pInner->DynamicCast(rc) : nullptr;
}

// The returned view is a member that the next call with the same view attaches anew. Target and z
// buffer have separate views, so both answers can be held at once.
MGLImageObject* MGLPaintContext::ViewOf(MGLImage& view, MGLImageObject* object) {
  MGLMultiImage* multi = zsl_cast<MGLMultiImage>(object);
  if (!multi) return object;  // not a multi-frame image: no view needed
  view.Attach(multi);
  return &view;
}

MGLImageObject* MGLPaintContext::GetTargetImage() {
  // A set pointer with an empty reference means the image was deleted. The pointer is dropped
  // without being dereferenced, and the inner context is asked instead.
  if (m_pTarget && !m_refTarget.GetTarget()) m_pTarget = nullptr;
  if (m_pTarget) return m_pTarget;
  return m_pInner ? ViewOf(m_viewTarget, m_pInner->GetTargetImage()) : nullptr;
}

MGLImageObject* MGLPaintContext::GetTargetZBuffer() {
  if (m_pZBuffer && !m_refZBuffer.GetTarget()) m_pZBuffer = nullptr;
  if (m_pZBuffer) return m_pZBuffer;
  return m_pInner ? ViewOf(m_viewZBuffer, m_pInner->GetTargetZBuffer()) : nullptr;
}

int32_t MGLPaintContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                           const MGLImageRect* view) {
  // Recorded before the inner context answers, so the getters return these images whatever the
  // result is.
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  m_refTarget.SetReference(target);
  m_refZBuffer.SetReference(zbuffer);
  MGLImageObject* t = target ? target->GetImageObject() : nullptr;
  if (target && !t) MSystem::Trace("failed to GetImageObject for target at MGLPaintContext::AttachTargetImage\n");
  MGLImageObject* z = zbuffer ? zbuffer->GetImageObject() : nullptr;
  if (zbuffer && !z) MSystem::Trace("failed to GetImageObject for z buffer at MGLPaintContext::AttachTargetImage\n");
  return m_pInner ? m_pInner->AttachTargetImage(t, z, view) : 3;
}

int32_t MGLPaintContext::DetachTargetImage() {
  m_pTarget = nullptr;
  m_pZBuffer = nullptr;
  m_refTarget.ReleaseReference();
  m_refZBuffer.ReleaseReference();
  return m_pInner ? m_pInner->DetachTargetImage() : 3;
}

// A null image is traced as well, and the null result is still passed on, leaving the return code
// to the inner context.
MGLImageObject* MGLPaintContext::UnwrapForDraw(MGLImageObject* image) {
  MGLImageObject* object = image ? image->GetImageObject() : nullptr;
  if (!object) MSystem::Trace("failed to GetImageObjectat MGLPaintContext::DrawImage\n");
  return object;
}

int32_t MGLPaintContext::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  MGLImageObject* object = UnwrapForDraw(image);
  return m_pInner ? m_pInner->DrawImage(param, object, clip) : 3;
}

int32_t MGLPaintContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                  int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                  const MGLImageRect* clip) {
  MGLImageObject* object = UnwrapForDraw(image);
  return m_pInner ? m_pInner->DrawMesh(dst, src, width, height, param, object, clip) : 3;
}

// The rest forward unchanged.
#define FORWARD_INNER(call) return m_pInner ? m_pInner->call : 3
// View port, transform stack and flags live only in the inner context, so replacing it replaces
// them too.
int32_t MGLPaintContext::GetViewPort(MGLImageRect* rect) { FORWARD_INNER(GetViewPort(rect)); }
int32_t MGLPaintContext::AppendTransformation(const MGLAffine& a, int32_t t) {
  FORWARD_INNER(AppendTransformation(a, t));
}
int32_t MGLPaintContext::SetTransformation(const MGLAffine& a, int32_t t) { FORWARD_INNER(SetTransformation(a, t)); }
int32_t MGLPaintContext::CurrentAffine(MGLAffine* a) { FORWARD_INNER(CurrentAffine(a)); }
// Returns 0, opaque, without an inner context, because the error code 3 would read as a
// transparency.
int32_t MGLPaintContext::CurrentTransparency() { return m_pInner ? m_pInner->CurrentTransparency() : 0; }
int32_t MGLPaintContext::PushTransformation() { FORWARD_INNER(PushTransformation()); }
int32_t MGLPaintContext::PopTransformation() { FORWARD_INNER(PopTransformation()); }
int32_t MGLPaintContext::ResetTransformation() { FORWARD_INNER(ResetTransformation()); }
void MGLPaintContext::SetPaintFlags(uint64_t flags) {
  if (m_pInner) m_pInner->SetPaintFlags(flags);
}
uint64_t MGLPaintContext::GetPaintFlags() { return m_pInner ? m_pInner->GetPaintFlags() : 0; }
int32_t MGLPaintContext::FillClearTarget(uint32_t argb, uint64_t flags) { FORWARD_INNER(FillClearTarget(argb, flags)); }
int32_t MGLPaintContext::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                                       uint64_t flags) {
  FORWARD_INNER(FillRectangle(x, y, w, h, argb, z, flags));
}
int32_t MGLPaintContext::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                     uint64_t flags) {
  FORWARD_INNER(FillPolygon(points, count, argb, z, flags));
}
int32_t MGLPaintContext::DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                                    const MGLImageRect* clips) {
  FORWARD_INNER(DrawImages(count, params, images, clips));
}
int32_t MGLPaintContext::Flush() { FORWARD_INNER(Flush()); }
int32_t MGLPaintContext::Finish() { FORWARD_INNER(Finish()); }
#undef FORWARD_INNER

}  // namespace MirelGL
