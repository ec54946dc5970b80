// S3DOpenGLDirectlyRenderer: the render context that turns every paint call
// at once into OpenGL calls on the calling thread, which must be the thread
// on which the OpenGL context is current.
//
// Targets: an image target draws into the image's texture through the
// renderer's frame buffer (made on first use); without one the renderer
// draws into whatever frame buffer is bound (the window's back buffer).
// Frames: clear, flush, finish (resolve blit and change notices), copies
// between renderers, stereo draw buffers. 2D: fills, image and mesh draws
// on the fixed-function pipeline, with blend, culling and depth state
// issued only when it differs from the context's state cache. 3D
// (s3d_opengl_directly_renderer_programs.cpp): the default program the
// shading flags choose, or the fixed-function state with the software
// shader's vertex lighting when the context has none.
//
// Every GL call is checked with its quoted name; a failed check is traced
// and drawing goes on (only "glClear" turns into a result, 1).
//
// Not thread-safe: every operation runs on the context's rendering thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_frame_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_viewport.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_rendering_shader.h"
#include "system/s_array.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLOpenGLContext;
class MGLOpenGLDefaultShader;
class MGLOpenGLShaderProgram;
class S3DRenderBuffer;
class S3DRenderVariantBuffer;

// Blend mode id of the context's cache for "add with source alpha"
// (GL_SRC_ALPHA, GL_ONE); the ids 0 to 5 are the context's own table.
constexpr int32_t kBlendModeAddWithAlpha = 6;

class S3DOpenGLDirectlyRenderer : public S3DRenderParameterContext {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DOpenGLDirectlyRenderer, S3DRenderParameterContext)
 public:
  // A resolve rectangle: x, y, width, height.
  struct ResolveRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
  };

  S3DOpenGLDirectlyRenderer();
  S3DOpenGLDirectlyRenderer(const S3DOpenGLDirectlyRenderer&) = delete;
  S3DOpenGLDirectlyRenderer& operator=(const S3DOpenGLDirectlyRenderer&) = delete;
  ~S3DOpenGLDirectlyRenderer() override;

  // ---- Paint context ----
  // 0, or the frame buffer's error, or 3 for an image larger than GL's
  // largest texture (nothing else changed).
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  // flags 0 clears colour and depth; 1 when "glClear" failed.
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  // 0; 3 for a null or too short polygon (nothing drawn).
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  // 0; 3 for a bad polygon or a texture that cannot be bound.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  // width x height cells over (width + 1) x (height + 1) points; 3 for an
  // empty grid, null points or a grid of more than 2^31 indices.
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t Flush() override;
  // The frame's end: flush, then, when drawn, the resolve blit and change
  // notices of texture targets, or the window's back buffer presented
  // through the context (PresentFrame).
  int32_t Finish() override;

  // ---- Render context ----
  // 0; 1 when a side has no frame buffer or target image; 3 for a source
  // of another class, no copy bits, or nothing left after clipping.
  int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t flags, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override;
  // View 0 (left eye) draws to GL_BACK_LEFT, 1 (right eye) to
  // GL_BACK_RIGHT, -1 to GL_BACK, each unless a texture target is attached.
  int32_t SelectParallaxView(int32_t view) override;
  // record: at least kCapacityWords 32-bit words.
  int32_t GetRenderingCapacity(void* record) override;
  static constexpr uint32_t kCapacityWords = 16;
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;

  // ---- 3D ----
  // Between Begin3DRenderer and End3DRenderer a default program (or the
  // attached custom shader) is bound when the context has one, else the
  // fixed-function state draws. Outside 3D the setters only store; in 3D
  // they re-apply.
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  void SetZClipRange(double zMin, double zMax) override;
  // The explicit matrix of the view when enabled, else the frustum of the
  // view port; false (matrix unchanged) for an empty view port.
  bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) override;
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  // In 3D also the eye's camera view (lights, shadow maps, environment).
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                       MGLImageObject* second) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override;
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) override;
  int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) override;
  // Only a custom GL program of the current context attaches; anything
  // else detaches.
  void AttachCustomShader(MSystem::SObject* shader) override;
  void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) override;
  // The custom shader's SetUniform result under its lock; 1 without one.
  int32_t SetCustomShaderUniformValue(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count);
  void SetOffsetBorderColor(uint32_t rgb) override;
  void SetOffsetBorderCoefficient(float a, float b) override;
  // View 0, 1, or any other value for both.
  void SetPerspectiveMatrix(int32_t stereoViewIndex, const S4DFloatMatrix& matPers, bool flagPersMatrix) override;
  void EnablePerspectiveMatrix(bool flagPersMatrix) override;
  int32_t Begin3DRenderer(uint64_t flags) override;
  // Flush; unless held, leaves 3D and goes back to the 2D projection.
  int32_t End3DRenderer(uint64_t flags) override;
  // The base stores the feature, then 0 (sRGB), 8 (point size) and 9
  // (line width) reach GL, 1 and 2 the program in 3D, 3-5 and 10 the bound
  // program's options, 6 all of its groups. -1 for 7 and unknown kinds.
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override;
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // countTriangle + 2 vertices in order; the index count passed on is
  // countTriangle + 2 as well.
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  // 3 without material, positions, or with counts past 2^28. With a
  // program: border, back and front passes; without: positions and normals
  // through the current model-view on the processor, missing triangle
  // normals made and the vertices lit by the software shader.
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  // Meshes [iFirst, iEnd) of a recorded buffer (s3d_opengl_directly_
  // renderer_buffers.cpp): with a default program in one draw from the
  // buffer's GL copy, else replayed into this renderer's own primitives.
  // 3 without a buffer; 0 for an empty range; 1 past the nesting depth or
  // for a buffer met again inside its own playback (a cycle).
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;
  // Stores the flags; in 3D applies them at once.
  void SetShadingFlag(uint64_t flags) override;
  void ApplyProjection();
  void ApplyOrthoProjection() { Apply2DProjection(); }
  void ApplyCamera();
  void ApplyLightsAndFog();
  void ApplyEnvironment();
  // Runs ApplyShadingFlags when the program the flags choose is not the
  // context's used one.
  void SelectShaderForMaterial(S3DMaterial* material);

  // ---- Own operations ----
  // The context current on this thread.
  static MGLOpenGLContext* GetRenderDeviceObject();
  void SetResolveTarget(MGLOpenGLFrameBuffer* target, MGLOpenGLFrameBuffer* target2, const ResolveRect& source,
                        const ResolveRect& destination);
  void ClearResolveTarget();
  // Stores hold3D; true also enters 3D mode.
  void Set3DModeHold(bool hold);
  bool Is3DMode() const { return m_in3D; }
  void Clear3DMode() { m_in3D = false; }
  bool HasDrawn() const { return m_hasDrawn; }
  void SetViewportKeep(bool keep) { m_keepViewport = keep; }
  // 2 inverts the vertical flip of texture targets.
  void SetVerticalFlipMode(int32_t mode) { m_flipMode = mode; }
  void SetOverrideShader(MSystem::SObject* shader) {
    m_overrideShader.SetReference(shader);
    m_overrideAttached = false;
  }
  // Shading flags, view port and projection again (after foreign GL use).
  void ReapplyAll();
  // Binds the program the shading flags choose (none: fixed function)
  // and sets its switches; true when the program changed.
  bool ApplyShadingFlags();
  // The program ApplyShadingFlags would bind now (null: fixed function).
  MGLOpenGLShaderProgram* ChooseProgram() const;

  // ---- Readings ----
  MGLOpenGLFrameBuffer& GetFrameBuffer() { return m_frameBuffer; }
  bool HasFrameBuffer() const { return m_frameBuffer.GetName() != 0; }
  MGLOpenGLTextureBuffer::GLResource* GetColorTexture() const { return m_colorTexture; }
  MGLOpenGLTextureBuffer::GLResource* GetDepthTexture() const { return m_depthTexture; }
  MGLOpenGLShaderProgram* GetBoundProgram() const { return m_boundProgram; }
  bool IsRenderToTexture() const { return m_renderToTexture; }
  uint32_t GetShadingFlagsLow() const { return m_shadingFlagsLow; }
  uint32_t GetShadingFlagsHigh() const { return m_shadingFlagsHigh; }
  const MGLOpenGLViewport& GetViewState() const { return m_viewState; }
  const MGLOpenGLRenderingContext& GetRenderingContext() const { return m_renderingContext; }
  MGLOpenGLFrameBuffer* GetResolveTarget() const { return m_resolveTarget; }
  bool IsResolveEnabled() const { return m_resolveEnabled; }

  // Blend mode id, source and destination factors of paint flags.
  static int32_t BlendModeOfPaintFlags(uint32_t flags, uint32_t* source, uint32_t* destination);

 protected:
  void ApplyPaintState(MGLOpenGLContext* context, uint32_t flags);
  void SetPaintColor(uint32_t argb, int32_t transparency);
  bool PrepareVertices2D(const S2DFloatVector* points, uint32_t count, uint32_t flags, const MGLAffine* paramMatrix,
                         double z);
  bool PrepareImageTexture(MGLAffine& uvTransform, uint32_t& flags, MGLImageObject* image, const MGLImageRect* clip);
  bool PrepareTexCoords(const S2DFloatVector* points, uint32_t count, const MGLAffine& uvTransform);
  void Apply2DProjection();
  // The 3D projection in 3D, else the 2D one.
  void ApplyProjectionOfMode();
  void ApplyViewport();

 private:
  void BindOwnTarget(MGLOpenGLContext* context);
  // Lets go of the texture records of target images deleted while
  // attached (their records went with them): a colour target that went
  // leaves the renderer as detached, a z-buffer or a further colour target
  // that went is taken off the frame buffer. Runs before every use of the
  // records.
  void ForgetGoneTargets();
  // image: the image the draw samples (its texture may stay bound).
  void BeginDraw(MGLImageObject* image = nullptr);
  void EndDraw();
  // Begins an image draw: the image's texture (uv, flags as the texture
  // leaves them), the paint colour and the parameter's transformation;
  // false, with the draw ended and nothing drawn, without a texture.
  bool BeginImageDraw(MGLImageObject* image, const MGLImageRect* clip, const MGLPaintParam& param, uint32_t& flags,
                      MGLAffine& uv, MGLAffine& transform);
  bool KeepsImageTexture(MGLOpenGLContext* context, MGLImageObject* image, const MGLImageRect& place);
  void ReleaseKeptImage();
  void NotifyTargetsChanged();
  void SelectResolveTargetOfView();
  void BindMultiTargets();
  void UnbindFixedArrays();
  // The bound program while it is the current context's used one (a
  // program that went away is no longer), else null.
  MGLOpenGLDefaultShader* BoundShader() const;
  // The bound program's end: streams off, buffers and textures left.
  void EndProgramDraw();
  // The capacity words the default programs decide.
  void FillProgramCapacity(uint32_t* words, MGLOpenGLContext* context) const;
  // Offset border and option values 3-5 and 10 to the bound program.
  void ApplyOffsetBorder();
  void ApplyProgramValues();
  void BuildLightList();
  // The camera's view transformation (lights, environment, shadow maps),
  // for the selected eye.
  void GetCameraView(S3DMatrix& matrix, S3DVector& vector);
  // An image draw in 3D with a custom GL program attached: the polygon
  // through the program on the view port's pixels (2D projection, identity
  // camera and model-view), the image on the material texture slot and
  // texel coordinates. false when no custom program is bound (the
  // fixed-function path draws).
  bool DrawImageWithProgram(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip,
                            const S2DFloatVector* points, uint32_t count);
  int32_t DrawWithProgram(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                          uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                          const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex);
  // The override shader while it lives; a deleted attached one is
  // detached from the parameters as well.
  MSystem::SObject* LiveOverrideShader();
  // This renderer no longer owns the parameters of the program in use.
  void ForgetProgramOwner() const;
  // Grows a float scratch array to n floats (steps of step); null without memory.
  static float* GrowFloats(MSystem::SArray<float>& array, uint64_t n, uint64_t step);
  // Recorded buffers (s3d_opengl_directly_renderer_buffers.cpp).
  int32_t DrawBufferWithProgram(MGLOpenGLContext* context, MGLOpenGLDefaultShader* program, bool borrowed,
                                S3DRenderBuffer* buffer, S3DRenderVariantBuffer* named, int32_t first, int32_t end,
                                int32_t instances, const S4DFloatMatrix* matrices, const S3DColor* colors);
  int32_t ReplayBuffer(S3DRenderBuffer* buffer, S3DRenderVariantBuffer* named, int32_t first, int32_t end,
                       int32_t instances, const S4DFloatMatrix* matrices, const S3DColor* colors);
  bool CollectVariantInstances(S3DRenderVariantBuffer* named);
  void PresentIfWindow(MGLOpenGLContext* context);

  MGLOpenGLRenderingContext m_renderingContext;
  MGLOpenGLViewport m_viewState;
  MGLOpenGLFrameBuffer m_frameBuffer;
  S3DRenderingShader m_softwareShader;
  MSystem::SArray<float> m_vertices2D;     // 4 floats a vertex
  MSystem::SArray<float> m_texCoords;      // 2 floats a vertex
  MSystem::SArray<float> m_gridTexCoords;  // 2 floats a grid point
  MSystem::SArray<uint32_t> m_gridIndices;
  MSystem::SArray<float> m_viewPositions;  // 4 floats a vertex
  MSystem::SArray<float> m_viewNormals;
  MSystem::SArray<S3DLightEntry> m_lights;
  MSystem::SArray<S4DFloatVector> m_madeNormals;
  MSystem::SArray<S3DColor> m_vertexColors;
  // The program path of image draws: positions, texel coordinates, the
  // polygon's fan as triangles, and the material carrying the image.
  MSystem::SArray<S4DFloatVector> m_imagePositions;
  MSystem::SArray<S2DFloatVector> m_imageCoords;
  MSystem::SArray<uint32_t> m_imageIndices;
  S3DMaterial m_imageMaterial;
  bool m_explicitPerspective = false;
  S4DFloatMatrix m_explicitMatrix[2];
  MGLOpenGLShaderProgram* m_boundProgram = nullptr;
  // Cleared when the shader is deleted; attached: it is also the custom
  // shader of the parameters, let go there when it dies.
  MSystem::SSyncReference m_overrideShader;
  bool m_overrideAttached = false;
  // The fixed-function lights and fog were reset (a clear or 2D paint):
  // the next fixed-function 3D draw sets them again.
  bool m_fixedLightsReset = false;
  MGLOpenGLTextureBuffer::GLResource* m_colorTexture = nullptr;
  MGLOpenGLTextureBuffer::GLResource* m_depthTexture = nullptr;
  MSystem::SArray<MGLOpenGLTextureBuffer::GLResource*> m_multiTextures;
  uint32_t m_shadingFlagsLow = 0x400;
  uint32_t m_shadingFlagsHigh = 0;
  bool m_hasDrawn = false;
  bool m_hold3D = false;
  bool m_in3D = false;
  bool m_textured = false;
  // The last image draw's texture left bound, kept for this draw, its
  // filter (-1 unknown) and place in the texture.
  bool m_imageKept = false;
  bool m_keepTexture = false;
  int8_t m_imageFilter = -1;
  MGLImageRect m_imagePlace;
  // The kept texture's name and layout when it was kept.
  uint32_t m_keptTexture = 0;
  MGLImageInfo m_keptLayout;
  bool m_keepViewport = false;
  bool m_renderToTexture = false;
  int32_t m_flipMode = 0;
  bool m_resolveEnabled = false;
  MGLOpenGLFrameBuffer* m_resolveTarget = nullptr;
  MGLOpenGLFrameBuffer* m_resolveTargetView0 = nullptr;
  MGLOpenGLFrameBuffer* m_resolveTargetView1 = nullptr;
  ResolveRect m_resolveSource;
  ResolveRect m_resolveDestination;
  bool m_fogEnabled = false;
  uint32_t m_fogColor = 0;
  float m_fogNear = 0.0f;
  float m_fogInverseRange = 0.0f;
  // The view port in target pixels (GL's lower-left origin for textures
  // turned by the projection's flip).
  MGLImageRect m_viewport;
  // Recorded buffers: the buffers in play (a cycle ends at its second
  // visit), a variant buffer's instances.
  uint32_t m_playDepth = 0;
  const void* m_playing[kMaxBufferPlayNesting] = {};
  MSystem::SArray<S4DFloatMatrix> m_variantMatrices;
  MSystem::SArray<S3DColor> m_variantColors;
  MSystem::SArray<S3DVertexVariantBuffer*> m_variants;
};

}  // namespace MirelGL
