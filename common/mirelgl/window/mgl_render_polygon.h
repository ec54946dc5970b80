// MGLRenderPolygonInterface: the software render context. A paint context
// and render buffer over a software render context of the render kernels
// (zglCreateRenderKernel): 2D fills and image draws go to the kernel's
// paint context (the "surface"), with the attached images described as old
// layer image records.
//
// Invariants:
// - While a target is attached, m_pLockedTarget (and m_pLockedDepth when a
//   depth image was given) is locked for writing and the records describe
//   the locked pixels; DetachTargetImage unlocks them, with mode 3 (the
//   pixels changed) when the dirty mark is set, else 1. An image deleted
//   while attached is forgotten untouched at the next operation (a gone
//   target detaches both; nothing is drawn into its freed pixels).
// - m_bTargetDirty / m_bDepthDirty: the image was written and its stores
//   must be flushed; m_bDrawn: a 2D draw happened; m_bDepthUsed: a draw
//   asked for the depth buffer (paintWithZOrder).
// - 3D primitives go to the embedded old-layer polygon renderer as mesh
//   records in view space (built on its scratch heap) and are rendered into
//   the target by Flush; m_bPolygonsPending: some wait for that.
// - The light list is rebuilt after every light, shadow-map, fog or camera
//   change and sent to the kernel and the polygon renderer.
//
// MGLStandardRenderContext: the same over a software render context of its
// own, released with it.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "system/s_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "simd/e3d_render_polygon.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zgl_rect.h"


namespace MirelGL {

class MGLRenderPolygonInterface : public S3DRenderParameterContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(MGLRenderPolygonInterface, S3DRenderParameterContext)
 public:
  // The object an answer of DynamicCast for this class (or a derived one)
  // stands for.
  static MGLRenderPolygonInterface* FromCast(ZSLObject* object) {
    return static_cast<MGLRenderPolygonInterface*>(S3DRenderContextInterface::FromCast(object));
  }

  // Shading flag bits taken over from the kernel's capabilities.
  static constexpr uint32_t kShadingCapabilityBits = 0x4 | 0x10 | 0x20 | 0x40;
  // Depth value of a cleared depth image.
  static constexpr uint32_t kClearDepth = 0x7F000000;

  // Over kernel (may be null: every draw then answers 1); not owned.
  explicit MGLRenderPolygonInterface(RenderKernelTable* kernel);
  MGLRenderPolygonInterface(const MGLRenderPolygonInterface&) = delete;
  MGLRenderPolygonInterface& operator=(const MGLRenderPolygonInterface&) = delete;
  ~MGLRenderPolygonInterface() override;

  // Paint context.
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  void SetPaintFlags(uint64_t flags) override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t Flush() override;
  int32_t Finish() override;

  // Render context.
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  void SetZClipRange(double zMin, double zMax) override;
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                       MGLImageObject* second) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override;
  // Passed to the kernel and the polygon renderer; stored when the polygon
  // renderer accepts it (its answer).
  int32_t SetRayTracingParameter(const void* parameter) override;
  // Fills the 128-byte capability record: zero but for its first ten words.
  static constexpr uint32_t kCapabilityBytes = 128;
  int32_t GetRenderingCapacity(void* record) override;

  // Render buffer. The transformation stack is the parameter context's.
  int32_t PushTransformation() override { return S3DRenderParameterContext::PushTransformation(); }
  int32_t PopTransformation() override { return S3DRenderParameterContext::PopTransformation(); }
  int32_t ResetTransformation() override { return S3DRenderParameterContext::ResetTransformation(); }
  // Low word the kernel's shading bits, high word kept beside them.
  void SetShadingFlag(uint64_t flags) override;
  uint64_t GetShadingFlag() override { return m_nShadingFlags | (uint64_t(m_nShadingFlags2) << 32); }
  void AttachCustomShader(MSystem::SObject*) override {}
  MSystem::SObject* GetCustomShader() override { return nullptr; }
  void SetCustomShaderUniform(const char16_t*, int32_t, const void*, uint32_t) override {}
  void ResetCustomShaderUniform() override {}
  void SetOffsetBorderColor(uint32_t) override {}
  void SetOffsetBorderCoefficient(float, float) override {}
  int32_t SetOptionalFeature(int32_t, int32_t, const void*, uint32_t) override { return 1; }
  int32_t GetOptionalFeature(int32_t, int32_t, void*, uint32_t) override { return 1; }
  // Triangles of the material (the default material for null): a mesh
  // record per side in view space. 3 without vertices or positions, 1 when
  // the material's converted attribute cannot be made, the record would
  // pass 2 GiB or there is no kernel. A triangle with an index not below
  // countVertex is left out.
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  // Type 4: a triangle list of countIndex / 3 triangles; type 5: a strip of
  // countVertex - 2 triangles; any other type 3.
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // The buffer's meshes [iFirst, iEnd) are read out (morphed and skinned)
  // and added as triangle lists or strips; 3 without a buffer.
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst,
                          int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                          const S3DColor* pColorInstance) override;
  // Deleted at once: nothing is recorded for later.
  void AddTemporaryObject(ZSLObject* object) override { delete object; }

  // The marks, for the window producer and tests.
  bool IsTargetDirty() const { return m_bTargetDirty; }
  bool IsDepthDirty() const { return m_bDepthDirty; }
  bool IsDrawn() const { return m_bDrawn; }
  bool IsDepthUsed() const { return m_bDepthUsed; }
  // The stretch filter given to the surface (0, 16 or 32) and the mode bits
  // given to the kernel.
  uint32_t GetStretchFilter() const { return m_nStretchFilter; }
  uint32_t GetModeBits() const { return m_nModeBits; }
  RenderKernelTable* GetKernelContext() const { return m_pKernel; }
  bool HasPendingPolygons() const { return m_bPolygonsPending; }
  E3DRenderPolygon& GetPolygonRenderer() { return m_polygonRenderer; }
  // The light list as last sent (entries and their projector records).
  const E3D_LIGHT_DESC* GetLightList(uint32_t& count) const {
    count = m_nLights;
    return m_pLightList;
  }

  // Constants given to the polygon renderer with every target.
  static constexpr uint32_t kPolygonScratchBytes = 0x100000;
  static constexpr uint32_t kPolygonListCapacity = 4096;

 protected:
  // The colour with the current transparency applied.
  uint32_t ApplyTransparency(uint32_t argb);
  // Hands a prepared shape to the surface: 0 drawn or refused, 1 failed.
  int32_t FillPreparedShape(uint64_t flags);
  void UpdateModes();
  // Sends the target records and projection to the kernel and the polygon
  // renderer.
  void SendTarget();
  void RebuildLightList();
  // Rebuilds the light list when a projection light's depth record is no
  // longer its map's (the map was laid out anew since).
  void RefreshShadowMapRecords();
  // Renders the pending primitives with the chosen pair; a seam for tests.
  virtual int32_t RenderPendingPolygons(bool shared, int32_t bandRows);
  // One side of a triangle mesh; index(t, k) gives corner k of triangle t.
  template <class IndexOf>
  int32_t AddMeshPass(const E3D_SURFACE_ATTRIBUTE* surface, bool back, uint32_t countTriangle, uint32_t countVertex,
                      const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                      const S3DColor* color, IndexOf index);
  template <class IndexOf>
  int32_t AddMesh(S3DMaterial* material, uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* vVertex,
                  const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color, IndexOf index);

  RenderKernelTable* m_pKernel = nullptr;
  PaintKernelTable* m_pSurface = nullptr;
  ZGL_IMAGE_INFO m_targetRecord{};
  ZGL_IMAGE_INFO m_depthRecord{};
  MGLImageObject* m_pLockedTarget = nullptr;
  MGLImageObject* m_pLockedDepth = nullptr;
  // Cleared when the locked image is deleted while attached (its lock and
  // pixels go with it): ForgetGoneTargets then drops it without touching it.
  MSystem::SSyncReference m_lockedTargetLink;
  MSystem::SSyncReference m_lockedDepthLink;
  void ForgetGoneTargets();
  ZGL_RECT m_clipRect{0, 0, -1, -1};
  bool m_bClip = false;
  bool m_bClipEmpty = false;  // the view rectangle misses the target
  float m_projection[3] = {0.0f, 0.0f, 0.0f};
  bool m_bTargetDirty = false;
  bool m_bDepthDirty = false;
  bool m_bDrawn = false;
  bool m_bDepthUsed = false;
  bool m_bPolygonsPending = false;
  uint32_t m_nShadingFlags = 0;
  uint32_t m_nShadingFlags2 = 0;
  uint32_t m_nStretchFilter = 0;
  uint32_t m_nModeBits = 0;
  E3DRenderPolygon m_polygonRenderer;
  E3D_LIGHT_DESC* m_pLightList = nullptr;  // engine heap
  E3D_PROJECTOR* m_pProjectors = nullptr;  // engine heap, one per light
  uint32_t m_nLights = 0;
  bool m_bProjectorsInList = false;  // some light of the list has a projector
  // The surfaces copied for the pending primitives (on the renderer's stack
  // heap), and the released texture records counted when the first was.
  struct PendingSurface;
  PendingSurface* m_pPendingSurfaces = nullptr;
  uint64_t m_nReleasedAtPending = 0;
  // Drops texture records that went since the pending primitives were
  // added (the image was deleted or laid out anew).
  void DropReleasedTextures();
  uint32_t m_nLightCapacity = 0;
};

class MGLStandardRenderContext : public MGLRenderPolygonInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(MGLStandardRenderContext, MGLRenderPolygonInterface)
 public:
  // Over a new software render context (none when it cannot be made).
  MGLStandardRenderContext();
  ~MGLStandardRenderContext() override;
};

}  // namespace MirelGL
