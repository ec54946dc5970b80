// S3DSoftwareBufferedRenderer: the software device's renderer. 3D primitives
// are recorded into the buffered context's render buffers and played back
// in one pass into the embedded S3DSoftwareRenderer, which owns the target
// pixels; 2D paint is drawn at once by the embedded renderer.
//
// Drawing order:
//   - FillClearTarget only requests the clear (executed first at the next
//     playback) and sets the 2D-pending flag;
//   - a 2D operation (and CopyTargetImage) plays the recording back first
//     while the 2D-pending flag is set or 3D content waits, so it lands on
//     top of the clear and of the 3D drawn before it;
//   - Flush, Finish and DetachTargetImage play back whatever was recorded,
//     and so does AttachTargetImage of other (not stereo) targets, into the
//     old ones.
// Parameters are kept here (recording, playback) and given to the embedded
// renderer as well; lights, shadow maps and the 3D pass only go to it.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/gl/s3d_render_buffered_context.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"

namespace MirelGL {

class S3DSoftwareBufferedRenderer : public S3DRenderBufferedContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DSoftwareBufferedRenderer, S3DRenderBufferedContext)
 public:
  S3DSoftwareBufferedRenderer();
  S3DSoftwareBufferedRenderer(const S3DSoftwareBufferedRenderer&) = delete;
  S3DSoftwareBufferedRenderer& operator=(const S3DSoftwareBufferedRenderer&) = delete;
  ~S3DSoftwareBufferedRenderer() override;

  // ---- Paint context ----
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  // Plays back what was recorded, finishes and lets the targets go.
  int32_t DetachTargetImage() override;
  void SetPaintFlags(uint64_t flags) override;
  // Requests the clear for the next playback (flags 0 voids what was
  // recorded before it); 1 without a recording buffer.
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  // Image by image through DrawImage, drawn at once.
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  int32_t CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  // Plays back the recording; the embedded renderer's answer.
  int32_t Flush() override;
  int32_t Finish() override;

  // ---- Draw context ----
  int32_t DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                     uint64_t flags) override;
  int32_t DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FreeGradation() override;
  int32_t SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end, const uint32_t* colors,
                             uint32_t count) override;
  int32_t SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                             uint32_t count) override;

  // ---- Render context: kept here and given to the embedded renderer ----
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  void SetZClipRange(double zMin, double zMax) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override;
  int32_t SetRayTracingParameter(const void* parameter) override;
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) override;
  int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) override;
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  // The embedded renderer's only.
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                       MGLImageObject* second) override;
  int32_t Begin3DRenderer(uint64_t flags) override;
  int32_t End3DRenderer(uint64_t flags) override;
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;
  // Any software render device draws with this renderer: 0; 1 for others.
  int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2) override;
  // The embedded renderer's record with the two low feature bits added.
  int32_t GetRenderingCapacity(void* record) override;
  // The recording buffer's scratch size (n x 48 bytes), then the embedded
  // renderer's batch size.
  int32_t SetRenderingBufferSize(const MGLSize& size) override;

  // ---- Render buffer ----
  void SetShadingFlag(uint64_t flags) override;
  void SetOffsetBorderColor(uint32_t rgb) override;
  void SetOffsetBorderCoefficient(float a, float b) override;
  // Recorded; small primitives without flag 0x2 wait in the pending batch.
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;

  S3DSoftwareRenderer& EmbeddedRenderer() { return m_renderer; }
  bool Is2DPending() const { return m_b2DPending.load(); }
  bool Is3DRecorded() const { return m_b3DRecorded.load(); }

 private:
  // The recording buffers keep the calls' order when flushed: the embedded
  // renderer draws in that order, as it would draw the calls directly
  // (sorted entries would, for one, paint a far surface over a near one
  // drawn without depth test).
  void KeepRecordingOrder();
  // Plays back and clears a recording that holds anything.
  int32_t PlayBack();
  // Before a 2D operation: the playback when it must come first, then the
  // current 2D transformation to the embedded renderer.
  void Begin2D();

  S3DSoftwareRenderer m_renderer;
  // Recording threads set them while the rendering thread plays back.
  std::atomic<bool> m_b2DPending{false};
  std::atomic<bool> m_b3DRecorded{false};  // primitives were added since the last playback
};

}  // namespace MirelGL
