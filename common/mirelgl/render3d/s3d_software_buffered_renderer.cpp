/*
 * Records 3D primitives through the base class and draws them later with the embedded m_renderer,
 * while 2D calls reach m_renderer at once. Two atomic flags tie the paths together: the Add calls
 * raise m_b3DRecorded and a clear request raises m_b2DPending, and the next 2D call that finds
 * either one set runs Flush before it paints. Flush, Finish and DetachTargetImage first push out
 * the pending batch and then go through PlayBack, which replays the recording and empties it.
 * Drawing parameters are written to the base and to m_renderer alike, so recorded and immediate
 * drawing work from the same settings.
 */
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"

#include <cstdint>

#include "common/mirelgl/render3d/mgl_software_render_device.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DSoftwareBufferedRenderer, "MirelGL::S3DSoftwareBufferedRenderer")

S3DSoftwareBufferedRenderer::S3DSoftwareBufferedRenderer() = default;

// The embedded renderer goes first (a member), then the buffered context.
S3DSoftwareBufferedRenderer::~S3DSoftwareBufferedRenderer() = default;

// Called again before each flush and playback, not once at construction, so a buffer that has come
// into a view slot since the last call gets the setting as well. Empty slots are skipped.
void S3DSoftwareBufferedRenderer::KeepRecordingOrder() {
  for (uint32_t i = 0; i < kViewSlots; ++i)
    if (S3DRenderBuffer* buffer = GetViewSlot(i).pBuffer) buffer->EnableSortOnFlush(false);
}

// Draws the recording with m_renderer and empties it; the callers have already moved the pending
// batch into the recording. The answer is the replay's, or 0 when nothing was recorded.
int32_t S3DSoftwareBufferedRenderer::PlayBack() {
  // Cleared before the replay and not after it: an Add call arriving from another thread meanwhile
  // leaves the flag raised, where a late reset would wipe its mark.
  m_b3DRecorded = false;
  KeepRecordingOrder();
  // A flush with nothing recorded ends here and leaves the targets of m_renderer untouched.
  if (IsRecordingEmpty()) return 0;
  // Stereo views are drawn into their own images: the embedded renderer
  // gets the pair for the playback, then this context's current view again
  // (it would otherwise keep the pair after it was let go).
  // The playback moves the camera to each eye; the embedded renderer's own
  // parallax would move it a second time, so it is off meanwhile.
  const bool stereo = IsStereoTarget();
  if (stereo) {
    // Must come before the replay, which draws into whatever images m_renderer holds at that
    // moment.
    CopyTargetTo(&m_renderer);
    // Called on m_renderer directly: this object's own SetParallax would also overwrite the values
    // that the restore after the replay reads back through GetXParallax.
    m_renderer.SetParallax(0.0, GetZFocusRate(), GetXScreenDelta());
  }
  const int32_t result = ReplayRecorded(&m_renderer);
  // The recording is dropped whatever the replay answered, so a failed playback is not repeated by
  // the next flush.
  ClearRecordBuffers();
  if (stereo) {
    m_renderer.SetParallax(GetXParallax(), GetZFocusRate(), GetXScreenDelta());
    // Finish lets the worker threads of m_renderer end before the images of the pair are let go.
    m_renderer.Finish();
    m_renderer.DetachTargetImage();
    MGLImageRect view;
    // The view is read from this context, which kept its own targets and view while m_renderer
    // worked on the pair.
    GetViewPort(&view);
    m_renderer.AttachTargetImage(GetTargetImage(), GetTargetZBuffer(), &view);
  }
  return result;
}

// Stores nothing: the answer just tells whether the device is of the software class or derived
// from it. A null device gives 1.
int32_t S3DSoftwareBufferedRenderer::SetRenderDevice(S3DRenderDevice* device, uint32_t, uint32_t) {
  return device && device->IsKindOf(&MGLSoftwareRenderDevice::m_RuntimeClass) ? 0 : 1;
}

// After FillClearTarget the first 2D call finds m_b2DPending set and flushes; Flush lowers both
// flags, so a second 2D call in a row goes straight on to the transformation.
void S3DSoftwareBufferedRenderer::Begin2D() {
  if (m_b2DPending || m_b3DRecorded) Flush();
  // This class does not pass the transformation stack calls on to m_renderer, so the current
  // matrix and transparency are set there anew before each 2D operation, replacing what the last
  // one left.
  MGLAffine affine;
  CurrentAffine(&affine);
  m_renderer.SetTransformation(affine, CurrentTransparency());
}

// ---- Paint context ----

int32_t S3DSoftwareBufferedRenderer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                       const MGLImageRect* view) {
  // What was recorded (and a requested clear) for the old targets is drawn
  // into them first; a stereo pair's views are the playback's own business.
  if (!IsStereoTarget() && (target != GetTargetImage() || zbuffer != GetTargetZBuffer()) &&
      (m_b2DPending || m_b3DRecorded || !IsRecordingEmpty()))
    Finish();
  // The embedded renderer goes first and its answer is the one returned. Attaching the same two
  // images again, say with another view, skips the Finish above and leaves the recording for a
  // later playback.
  const int32_t result = m_renderer.AttachTargetImage(target, zbuffer, view);
  S3DRenderBufferedContext::AttachTargetImage(target, zbuffer, view);
  return result;
}

int32_t S3DSoftwareBufferedRenderer::DetachTargetImage() {
  // Small primitives may still wait in the batch; without this step PlayBack could find the
  // recording empty and they would miss the old target.
  RecordFlushBatch();
  m_b2DPending = false;
  PlayBack();
  // The playback needs the targets and the drawing must be over before they go, so both detach
  // calls come last.
  m_renderer.Finish();
  S3DRenderBufferedContext::DetachTargetImage();
  return m_renderer.DetachTargetImage();
}

void S3DSoftwareBufferedRenderer::SetPaintFlags(uint64_t flags) {
  // The base keeps the flags for its own state, and m_renderer needs them for the 2D calls that it
  // paints directly.
  S3DRenderBufferedContext::SetPaintFlags(flags);
  m_renderer.SetPaintFlags(flags);
}

int32_t S3DSoftwareBufferedRenderer::FillClearTarget(uint32_t argb, uint64_t flags) {
  // The base plays back first (its Flush) unless the clear voids what was
  // recorded; set afterwards, the flag then stands for the new request.
  const int32_t result = S3DRenderBufferedContext::FillClearTarget(argb, flags);
  // Raised even when the base reports an error; the price is one Flush at the next 2D call that
  // may find nothing to draw.
  m_b2DPending = true;
  return result;
}

int32_t S3DSoftwareBufferedRenderer::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height,
                                                   uint32_t argb, double z, uint64_t flags) {
  // May draw the whole recording first, so the first 2D call after 3D work carries the cost of
  // that work. The result returned is that of the rectangle alone, not of the playback.
  Begin2D();
  return m_renderer.FillRectangle(x, y, width, height, argb, z, flags);
}

int32_t S3DSoftwareBufferedRenderer::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb,
                                                 double z, uint64_t flags) {
  Begin2D();
  return m_renderer.FillPolygon(points, count, argb, z, flags);
}

int32_t S3DSoftwareBufferedRenderer::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                               const MGLImageRect* clip) {
  Begin2D();
  return m_renderer.DrawImage(param, image, clip);
}

int32_t S3DSoftwareBufferedRenderer::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                              int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                              const MGLImageRect* clip) {
  Begin2D();
  return m_renderer.DrawMesh(dst, src, width, height, param, image, clip);
}

int32_t S3DSoftwareBufferedRenderer::DrawImages(uint32_t count, const MGLPaintParam* params,
                                                MGLImageObject* const* images, const MGLImageRect* clips) {
  // One call serves the whole list: the images share one transformation and at most one flush.
  Begin2D();
  return m_renderer.DrawImages(count, params, images, clips);
}

int32_t S3DSoftwareBufferedRenderer::CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x,
                                                     int32_t y, const MGLImageRect* rect) {
  // The flush half of Begin2D without its transformation half. The source needs no care here,
  // since the embedded renderer calls Finish on it before copying.
  if (m_b2DPending || m_b3DRecorded) Flush();
  return m_renderer.CopyTargetImage(other, which, x, y, rect);
}

int32_t S3DSoftwareBufferedRenderer::Flush() {
  KeepRecordingOrder();
  // Without a current buffer the base has nothing to flush, yet PlayBack still looks at the
  // recording. The sort setting must be off by now, because the buffer's own flush is where
  // sorting would take place.
  if (GetCurrentBuffer()) S3DRenderBufferedContext::Flush();  // the batch, then the buffer's flush
  // Lowered before PlayBack, so that a clear requested by another thread during the playback keeps
  // its mark.
  m_b2DPending = false;
  PlayBack();
  return m_renderer.Flush();
}

int32_t S3DSoftwareBufferedRenderer::Finish() {
  // Finish moves the batch into the recording without the buffer flush that Flush does, and ends
  // with the embedded Finish, which waits until the worker threads have ended.
  RecordFlushBatch();
  m_b2DPending = false;
  PlayBack();
  return m_renderer.Finish();
}

// ---- Draw context ----

int32_t S3DSoftwareBufferedRenderer::DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb,
                                                double z, uint64_t flags) {
  Begin2D();
  return m_renderer.DrawPoints(points, count, argb, z, flags);
}

int32_t S3DSoftwareBufferedRenderer::DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb,
                                                   double z, uint64_t flags) {
  Begin2D();
  return m_renderer.DrawThinLines(points, count, argb, z, flags);
}

// The gradation calls paint nothing, so they go to m_renderer without Begin2D and do not force the
// recording out.
int32_t S3DSoftwareBufferedRenderer::FreeGradation() { return m_renderer.FreeGradation(); }

int32_t S3DSoftwareBufferedRenderer::SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end,
                                                        const uint32_t* colors, uint32_t count) {
  return m_renderer.SetLinearGradation(start, end, colors, count);
}

int32_t S3DSoftwareBufferedRenderer::SetRingedGradation(const S2DFloatVector& centre, double angle,
                                                        const uint32_t* colors, uint32_t count) {
  return m_renderer.SetRingedGradation(centre, angle, colors, count);
}

// ---- Render context ----

int32_t S3DSoftwareBufferedRenderer::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  // The base's answer is returned and that of m_renderer is dropped; the other setters of this
  // group that return a result do the same.
  const int32_t result = S3DRenderBufferedContext::SetProjectionScreen(screen, zScale, pixelAspect);
  m_renderer.SetProjectionScreen(screen, zScale, pixelAspect);
  return result;
}

int32_t S3DSoftwareBufferedRenderer::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  // Both copies must agree: after a stereo playback m_renderer gets its parallax back from the
  // values kept here.
  const int32_t result = S3DRenderBufferedContext::SetParallax(xParallax, zFocusRate, xScreenDelta);
  m_renderer.SetParallax(xParallax, zFocusRate, xScreenDelta);
  return result;
}

void S3DSoftwareBufferedRenderer::SetZClipRange(double zMin, double zMax) {
  S3DRenderBufferedContext::SetZClipRange(zMin, zMax);
  m_renderer.SetZClipRange(zMin, zMax);
}

void S3DSoftwareBufferedRenderer::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  S3DRenderBufferedContext::SetFog(rgbFog, zFogNear, zFogFar);
  m_renderer.SetFog(rgbFog, zFogNear, zFogFar);
}

void S3DSoftwareBufferedRenderer::EnableFog(bool flag) {
  S3DRenderBufferedContext::EnableFog(flag);
  m_renderer.EnableFog(flag);
}

int32_t S3DSoftwareBufferedRenderer::SetRayTracingParameter(const void* parameter) {
  const int32_t result = S3DRenderBufferedContext::SetRayTracingParameter(parameter);
  m_renderer.SetRayTracingParameter(parameter);
  return result;
}

int32_t S3DSoftwareBufferedRenderer::SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) {
  const int32_t result = S3DRenderBufferedContext::SetEnvironmentMappingImage(image, flags);
  m_renderer.SetEnvironmentMappingImage(image, flags);
  return result;
}

int32_t S3DSoftwareBufferedRenderer::SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) {
  const int32_t result = S3DRenderBufferedContext::SetEnvironmentMappingMatrix(matrix);
  m_renderer.SetEnvironmentMappingMatrix(matrix);
  return result;
}

void S3DSoftwareBufferedRenderer::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  S3DRenderBufferedContext::SetCamera(matCamera, vCamera);
  m_renderer.SetCamera(matCamera, vCamera);
}

int32_t S3DSoftwareBufferedRenderer::SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) {
  // The base is not told, so lights are not part of the recording: primitives recorded earlier are
  // shaded at playback with the lights set by then. A caller who wants the old lights on them
  // flushes before changing lights.
  return m_renderer.SetLightEntries(pLights, countLights);
}

int32_t S3DSoftwareBufferedRenderer::SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth,
                                                  const ShadowMapInfo& infShadowMap, MGLImageObject* second) {
  return m_renderer.SetShadowMap(idLight, pShadowDepth, infShadowMap, second);
}

// Switches the 3D pass of m_renderer, which rebuilds its view-space lights on beginning; neither
// call plays the recording back.
int32_t S3DSoftwareBufferedRenderer::Begin3DRenderer(uint64_t flags) { return m_renderer.Begin3DRenderer(flags); }
int32_t S3DSoftwareBufferedRenderer::End3DRenderer(uint64_t flags) { return m_renderer.End3DRenderer(flags); }

S3DRenderDevice* S3DSoftwareBufferedRenderer::GetRenderDevice(uint64_t reserved) {
  return m_renderer.GetRenderDevice(reserved);
}

int32_t S3DSoftwareBufferedRenderer::GetRenderingCapacity(void* record) {
  const int32_t result = m_renderer.GetRenderingCapacity(record);
  // Reached with a real record only: m_renderer answers 3 for a null one. Its first word comes
  // back as 0 and so becomes 3 here.
  if (result == 0) static_cast<uint32_t*>(record)[0] |= 0x3;
  return result;
}

int32_t S3DSoftwareBufferedRenderer::SetRenderingBufferSize(const MGLSize& size) {
  // The recording side has nothing to size without a current buffer; m_renderer takes the size in
  // either case.
  if (GetCurrentBuffer()) S3DRenderBufferedContext::SetRenderingBufferSize(size);
  return m_renderer.SetRenderingBufferSize(size);
}

// ---- Render buffer ----

void S3DSoftwareBufferedRenderer::SetShadingFlag(uint64_t flags) {
  S3DRenderBufferedContext::SetShadingFlag(flags);
  m_renderer.SetShadingFlag(flags);
}

void S3DSoftwareBufferedRenderer::SetOffsetBorderColor(uint32_t rgb) {
  S3DRenderBufferedContext::SetOffsetBorderColor(rgb);
  m_renderer.SetOffsetBorderColor(rgb);
}

void S3DSoftwareBufferedRenderer::SetOffsetBorderCoefficient(float a, float b) {
  S3DRenderBufferedContext::SetOffsetBorderCoefficient(a, b);
  m_renderer.SetOffsetBorderCoefficient(a, b);
}

int32_t S3DSoftwareBufferedRenderer::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags,
                                                            uint32_t countTriangle, uint32_t countVertex,
                                                            const S4DFloatVector* vVertex,
                                                            const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                            const S3DColor* color, const uint32_t* pIndex) {
  // Three indices a triangle, counted in 64 bits: a count whose indices do
  // not fit 32 bits is refused rather than recorded short.
  const uint64_t indices = uint64_t(countTriangle) * 3;
  // Raised ahead of the size check, so even a refused call causes a flush at the next 2D call,
  // which then may find nothing. The largest accepted count is 1431655765 triangles, whose
  // 4294967295 indices just fit 32 bits.
  m_b3DRecorded = true;
  if (indices > UINT32_MAX) return 1;
  // Type 4 is a triangle list and type 5 a strip, the two values that the embedded renderer's
  // AddIndexedPrimitive accepts at playback.
  return AddIndexedPrimitive(material, nFlags, 4, uint32_t(indices), countVertex, vVertex, vNormal, vUV, color,
                             pIndex);
}

int32_t S3DSoftwareBufferedRenderer::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                                      const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                      const S2DFloatVector* vUV, const S3DColor* color) {
  m_b3DRecorded = true;
  if (countTriangle > UINT32_MAX - 2) return 1;
  // A strip of n triangles has n + 2 vertices, so 4 triangles take 6; the null index pointer means
  // that the vertices are used in order. The check above keeps the addition from wrapping.
  return AddIndexedPrimitive(material, nFlags, 5, countTriangle + 2, countTriangle + 2, vVertex, vNormal, vUV, color,
                             nullptr);
}

int32_t S3DSoftwareBufferedRenderer::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags,
                                                         int32_t typePrimitive, uint32_t countIndex,
                                                         uint32_t countVertex, const S4DFloatVector* vVertex,
                                                         const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                         const S3DColor* color, const uint32_t* pIndex) {
  // The triangle list and strip calls end up here too, so everything they record passes through
  // one place.
  m_b3DRecorded = true;
  return S3DRenderBufferedContext::AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex, countVertex,
                                                       vVertex, vNormal, vUV, color, pIndex);
}

int32_t S3DSoftwareBufferedRenderer::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags,
                                                     S3DVertexBufferInterface* vb, int32_t iFirst, int32_t iEnd,
                                                     int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                                                     const S3DColor* pColorInstance) {
  // Marks the vertex buffer as waiting 3D content, so that a following 2D call flushes it first
  // and paints over it.
  m_b3DRecorded = true;
  return S3DRenderBufferedContext::AddVertexBuffer(material, nFlags, vb, iFirst, iEnd, nInstancing, pMatrixInstance,
                                                   pColorInstance);
}

}  // namespace MirelGL
