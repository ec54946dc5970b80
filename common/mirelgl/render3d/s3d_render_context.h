// The render contexts that sprite buffers paint through.
//
// S3DRenderContextInterface: what 3D is drawn through: a paint context and a
// render buffer at once, with projection screen, camera, stereo views, z
// clip range, lights, shadow maps, fog and environment maps. It implements
// the sphere visibility test, point projection and the camera helpers.
// S3DRenderParameterContext: the state half of a render context: targets,
// view port, transform stack, paint flags (held in an embedded
// MGLPaintParameterContext), the projection screen, the parallax and the
// selected parallax view, the camera, z clip range, fog, perspective
// matrices and the render buffer's matrix transformation (pushed and popped
// with the paint transformations). Fills, image draws and 3D primitives are
// left to the device.
// S3DRenderContext: a render context over an inner context {device, owned}.
// Every paint-context operation goes to the device; the context keeps the
// target and depth images it attached (the cached target state, cleared
// whenever the device changes), the projection and the parallax. Without a
// device the paint operations answer 3 and the getters null. Images are
// handed to the device as their image objects (GetImageObject), vertex
// buffers as their render vertex buffers; the kind test and the dynamic
// cast fall through to the device, so a cast to a concrete renderer class
// reaches the renderer inside.
//
// Inner context kinds (NewRenderContext): 0, 1 and unknown kinds a
// standard render context over a render kernel of its own; 2 the software
// buffered renderer; 3 the OpenGL buffered renderer of the process's
// first OpenGL context (null without one).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_image_link.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MSystem {
class SSynchronism;
}

namespace MirelGL {

class MGLImage;
class S3DRenderDevice;

// Light kinds of S3DLightEntry::typeLight (low byte).
constexpr uint32_t lightTypeAmbient = 1;
constexpr uint32_t lightTypeVector = 2;
constexpr uint32_t lightTypePoint = 4;
constexpr uint32_t lightTypeSpot = 6;
constexpr uint32_t lightTypeFog = 8;
constexpr uint32_t lightTypeAmbientMul = 9;
constexpr uint32_t lightTypeMask = 255;
// The light casts a mapped shadow.
constexpr uint32_t lightShadowMapping = 0x80000000;

// One light given to SetLightEntries (16 words).
struct S3DLightEntry {
  uint32_t typeLight = 0;
  uint32_t rgbColor = 0;  // 0x00RRGGBB
  float fpBrightness = 0.0f;
  float fpAttenuationPower = 1.0f;
  S4DFloatVector vecPosition;
  S4DFloatVector vecDirection;
  float fpAngle = 0.0f;
  float fpGradation = 0.0f;
  uint32_t nReserved2[2] = {0, 0};
};
static_assert(sizeof(S3DLightEntry) == 16 * 4, "a light entry is 16 words");

// Stereo view indices.
constexpr int32_t stereoViewAuto = -1;
constexpr int32_t stereoViewRight = 0;
constexpr int32_t stereoViewLeft = 1;

// CopyTargetImage's which bits (0: both).
constexpr uint32_t kS3DCopyColor = 0x1;
constexpr uint32_t kS3DCopyDepth = 0x2;

// A 2D paint context that is also a 3D recording surface. The paint
// context is the first base; the render buffer is a second sub-object with
// its own reference list: the kind test answers true for both, and the
// dynamic cast to S3DRenderBufferInterface gives that sub-object.
//
// Projection: screen {centre x, centre y, distance z}, zScale, pixelAspect;
// camera matrix C and vector v. A local point p becomes w = M p + t through
// the render buffer's matrix transformation, then c = C w - v. With z != 0
// s = z / c.z * zScale (c.z <= 0 is behind the camera), with z = 0 s =
// zScale; screen = (c.x s / pixelAspect + centre x, c.y s + centre y).
class S3DRenderContextInterface : public MGLPaintContextInterface, public S3DRenderBufferInterface {
 public:
  using ZSLBaseClass = MGLPaintContextInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  // True for this class, both bases and their roots.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The render-buffer sub-object for S3DRenderBufferInterface, the paint
  // context for everything else this class is.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The context an answer of DynamicCast stands for (null stays null).
  static S3DRenderContextInterface* FromCast(ZSLObject* object) {
    return object ? static_cast<S3DRenderContextInterface*>(static_cast<MGLPaintContextInterface*>(object))
                  : nullptr;
  }

  // The shadow map of a light (30 words), filled by SetShadowMappingInfo.
  struct ShadowMapInfo {
    S4DFloatVector vLight;    // light position, fourth 0
    S4DFloatVector vRay;      // the light's viewing direction (unit)
    S4DFloatVector vTarget;   // world position of the map's pixel origin
    S4DFloatVector vAxisX;    // the map's axes in world space
    S4DFloatVector vAxisY;
    float fpFixErrorGap = 0.0f;
    float fpVarErrorGap = 0.0f;
    float zPersScreen = 0.0f;
    float zPersScale = 0.0f;
    float zPersNear = 0.0f;
    float zPersFar = 0.0f;
    uint32_t nReserved[4] = {0, 0, 0, 0};

    // Fills the record for the light and sets context's projection, z
    // range and camera to render its depth from the light. size is the
    // map's; a, b: a vector light's distance behind target and its depth
    // scale (zPersScale 1 / b); c: the wanted near distance; d: the far
    // distance; e, f: the error gaps' powers of two; g, h: tilt and turn
    // in degrees. 0; 3 without a context, 1 for a light with no mapped
    // shadow or with values that give no projection (context untouched).
    int32_t SetShadowMappingInfo(S3DRenderContextInterface* context, const S3DLightEntry& light,
                                 const S3DVector& target, const MGLSize& size, double zPersScreen, double a, double b,
                                 double c, double d, double e, double f, double g, double h);
    // The camera matrix the record was made with (the inverse of the
    // matrix with columns vAxisX, vAxisY, vRay).
    void GetCameraMatrix(S3DMatrix& matrix) const;
  };

  // Runs in the renderer's context with the user value.
  using Procedure = int32_t (*)(S3DRenderContextInterface* context, void* user);

  // The render buffer's operations of the paint context's names are the
  // paint context's: one stack serves both.
  int32_t PushTransformation() override = 0;
  int32_t PopTransformation() override = 0;
  int32_t ResetTransformation() override = 0;
  int32_t Flush() override = 0;

  // Finishes other and copies its target image (which 0x1) and/or z buffer
  // (0x2; 0 both) into this context's at (x, y), of rect (null: whole). 0;
  // 1 when nothing could be copied; 3 without other.
  virtual int32_t CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x, int32_t y,
                                  const MGLImageRect* rect);
  // More additional targets than any device draws to at once: a longer
  // list is refused (3) whole.
  static constexpr uint32_t kMaxMultiTargets = 64;
  virtual int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) = 0;
  virtual MGLImageObject* const* GetMultiTargetImages(uint32_t* count) = 0;
  virtual int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) = 0;
  virtual int32_t GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) = 0;
  // The matrix a device uses for this projection; false when none.
  virtual bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) = 0;
  // An explicit matrix per stereo view, used while flagPersMatrix is true.
  virtual void SetPerspectiveMatrix(int32_t stereoViewIndex, const S4DFloatMatrix& matPers, bool flagPersMatrix) = 0;
  virtual void EnablePerspectiveMatrix(bool flagPersMatrix) = 0;
  virtual void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) = 0;
  virtual void GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) = 0;
  // Whether the sphere of local centre and radius may show in the view
  // port; false only when it lies wholly outside one of the view's planes.
  virtual bool IsSphereIntoView(const S3DVector& vLocalPos, double radius);
  // The screen point of a local point; false behind the camera, farther
  // than fpLimit on the screen, or not a finite point.
  virtual bool GetProjectedPosition(S2DVector& vProjPos, const S3DVector& vLocalPos, double fpLimit = 100000.0);
  // The horizontal eye distance, the focus rate and the screen shift of
  // stereo painting; 0.
  virtual int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) = 0;
  virtual double GetParallax() = 0;
  virtual void SetZClipRange(double zMin, double zMax) = 0;
  // Replaces the lights.
  virtual int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) = 0;
  // Adds a shadow map for the light, keeping second with it; a null depth
  // image removes the light's maps.
  virtual int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                               MGLImageObject* second) = 0;
  virtual void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) = 0;
  virtual void EnableFog(bool flag) = 0;
  virtual int32_t SetRayTracingParameter(const void* parameter) = 0;
  virtual int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) = 0;
  virtual int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) = 0;
  // Fills the renderer's capability record.
  virtual int32_t GetRenderingCapacity(void* record) = 0;
  // The stereo view the following draws are for.
  virtual int32_t CurrentParallaxView() = 0;
  virtual int32_t SelectParallaxView(int32_t stereoViewIndex) = 0;
  virtual int32_t SetRenderingBufferSize(const MGLSize& size) = 0;
  virtual int32_t Begin3DRenderer(uint64_t flags) = 0;
  virtual int32_t End3DRenderer(uint64_t flags) = 0;
  // Finish when flags hold 0x1, else Flush; then signals event when given.
  virtual int32_t FlushAndSignal(uint32_t flags, MSystem::SSynchronism* event);
  // No renderer gives it a meaning: 0.
  virtual int32_t ReservedOperation(uint32_t param1, uint32_t param2);
  // Runs function with user in the renderer's context: its result, 1 for
  // no function.
  virtual int32_t InvokeProcedure(Procedure function, void* user);
  // The 3D device the context draws with; null by default.
  virtual S3DRenderDevice* GetRenderDevice(uint64_t reserved);
  // Binds the context to a device: 0 accepted; 1 by default (not
  // supported).
  virtual int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2);

  // Aims the camera from eye at target, turning up towards screen up.
  void SetCameraAngleVector(const S3DVector& target, const S3DVector& eye, const S3DVector& up);
  // Aims the camera from eye at target, rolled by roll degrees.
  void SetCameraAngle(const S3DVector& target, const S3DVector& eye, double roll);
  // Sets the matrix transformation to the camera's inverse: what follows
  // is given in camera coordinates.
  void SetInverseCameraTransformation(const S3DColor* color, int32_t transparency);
};
static_assert(sizeof(S3DRenderContextInterface::ShadowMapInfo) == 30 * 4, "a shadow-map record is 30 words");

}  // namespace MirelGL

// ZSLObject is a base twice: the cast goes through the paint context.
template <>
inline MirelGL::S3DRenderContextInterface* zsl_cast<MirelGL::S3DRenderContextInterface>(ZSLObject* object) {
  return MirelGL::S3DRenderContextInterface::FromCast(
      object ? object->DynamicCast(&MirelGL::S3DRenderContextInterface::m_RuntimeClass) : nullptr);
}

namespace MirelGL {

// Classes below S3DRenderContextInterface declare themselves with these:
// the interface's kind test and dynamic cast read the runtime class, so
// they keep answering for the render-buffer sub-object.
#define S3D_RENDER_CONTEXT_DECLARE_CLASS(Class, Base)                          \
 public:                                                                       \
  using ZSLBaseClass = Base;                                                   \
  static ZSLRuntimeClass m_RuntimeClass;                                       \
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; } \
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; } \
                                                                               \
 private:
#define S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(Class, Name) \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, nullptr};

// The state behind the render buffer's setters is OptionalContextSet (its
// nine groups selected by nOptionMask); featureContextSet reads and writes
// it whole and renderers compare it (IsEqual) to start new batches.

// The block of featureEnvMap: an environment map with its texture matrix.
struct S3DEnvironmentMapping {
  MGLImageObject* pImage = nullptr;
  uint32_t flags = 0;
  S3DFloatMatrix matTexture;
};
constexpr uint32_t kS3DEnvironmentMappingSize = sizeof(S3DEnvironmentMapping);

// Environment-map selection bits of SetEnvironmentMappingImage and of
// featureEnvMap's flags.
constexpr uint32_t envMappingSecondMap = 0x100;
constexpr uint32_t envMappingThirdImage = 0x200;

// SetRayTracingParameter's record (the software renderer's ray options).
struct S3DRayTracingParameter {
  uint32_t flags = 0;
  float fpShadowDistance = 1000.0f;
  float fpSecondaryDistance = 10000.0f;
  int32_t nRecursionDepth = 3;
  int32_t nExtraHits = 1;
};
static_assert(sizeof(S3DRayTracingParameter) == 5 * 4, "five words");

// The parameter half of every concrete renderer: it keeps what the slots
// set (targets, view port, the 2D and 3D transformation stack, projection,
// camera, stereo parallax, z clip range, lights, shadow maps, fog, the
// render-buffer state, ray tracing, environment maps, temporary objects)
// and draws nothing itself: fills, DrawImage, Finish and the add
// operations stay the renderer's; meshes and image lists come down to its
// DrawImage.
class S3DRenderParameterContext : public S3DRenderContextInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DRenderParameterContext, S3DRenderContextInterface)
 public:
  // One level of the transformation stack. Entries are recycled through
  // the free list and deleted only with the context.
  // The render mode and its parameters (0, 0, 0 until set).
  struct RenderMode {
    int32_t mode = 0;
    float p1 = 0.0f, p2 = 0.0f;
  };
  struct TransformEntry {
    TransformEntry* next = nullptr;
    MGLAffine affine;  // the 2D transformation
    S3DMatrix matrix;  // the 3D matrix transformation
    S3DVector translation;
    S3DColor color{0x00FFFFFFu, 0};
    int32_t transparency = 0;    // 0 opaque .. 256 invisible
    OptionalContextSet state;  // saved render-buffer state
    RenderMode mode;           // saved with it
  };
  struct ShadowMapEntry {
    int32_t idLight = 0;
    MGLImageObject* pDepth = nullptr;
    MGLImageObject* pSecond = nullptr;  // stored unchanged
    ShadowMapInfo info;
  };

  S3DRenderParameterContext();
  S3DRenderParameterContext(const S3DRenderParameterContext&) = delete;
  S3DRenderParameterContext& operator=(const S3DRenderParameterContext&) = delete;
  ~S3DRenderParameterContext() override;

  // The targets while they live: an image deleted while attached reads
  // null from then on.
  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  // With an image the view port is its area, cut by view when given;
  // without one the view port is view.
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  // Clears the targets and the stereo pair, empties the multi-target list
  // and deletes the temporary objects.
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  int32_t CurrentTransparency() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override { m_nPaintFlags = flags; }
  uint64_t GetPaintFlags() override { return m_nPaintFlags; }
  // Two triangles per cell through DrawImage; 3 without an image, 0 and
  // nothing drawn for no cells.
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;

  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override;
  // An entry whose image went reads null (the count stays).
  MGLImageObject* const* GetMultiTargetImages(uint32_t* count) override;
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) override;
  // The kept matrix 0 while the flag is set, else the view port's frustum.
  bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) override;
  void SetPerspectiveMatrix(int32_t stereoViewIndex, const S4DFloatMatrix& matPers, bool flagPersMatrix) override;
  void EnablePerspectiveMatrix(bool flagPersMatrix) override { m_bPersMatrix = flagPersMatrix; }
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  void GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  double GetParallax() override { return m_xParallax; }
  void SetZClipRange(double zMin, double zMax) override;
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                       MGLImageObject* second) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override { m_bFog = flag; }
  // parameter is an S3DRayTracingParameter; 3 without one.
  int32_t SetRayTracingParameter(const void* parameter) override;
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) override;
  int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) override;
  int32_t CurrentParallaxView() override { return m_nStereoView; }
  int32_t SelectParallaxView(int32_t view) override;
  int32_t SetRenderingBufferSize(const MGLSize&) override { return 0; }
  int32_t Begin3DRenderer(uint64_t) override { return 0; }
  int32_t End3DRenderer(uint64_t) override { return Flush(); }
  int32_t FlushAndSignal(uint32_t flags, MSystem::SSynchronism* event) override;
  int32_t InvokeProcedure(Procedure function, void* user) override;
  // One image triangle: src mapped onto dst through DrawImage.
  virtual int32_t DrawTriangleImage(const S2DFloatVector dst[3], const S2DFloatVector src[3],
                                    const MGLPaintParam& param, MGLImageObject* image);

  void SetShadingFlag(uint64_t flags) override { m_state.nShadingFlags = flags; }
  uint64_t GetShadingFlag() override { return m_state.nShadingFlags; }
  // The shader is not owned (a device's table may delete it while it is
  // attached): a link notices that, and the state's shader reads null.
  void AttachCustomShader(MSystem::SObject* shader) override;
  MSystem::SObject* GetCustomShader() override;
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override;
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                               int32_t transparency = 0) override;
  void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) override;
  // Not supported here (1 in the render buffer's words; the slots give
  // nothing back).
  void SetCustomShaderUniform(const char16_t*, int32_t, const void*, uint32_t) override {}
  void ResetCustomShaderUniform() override {}
  void SetRenderMode(int32_t mode) override { m_renderMode.mode = mode; }
  void SetRenderModeParameters(float p1, float p2) override {
    m_renderMode.p1 = p1;
    m_renderMode.p2 = p2;
  }
  void SetOffsetBorderColor(uint32_t rgb) override { m_state.opbBorder.rgbBorder = rgb; }
  void SetOffsetBorderCoefficient(float a, float b) override {
    m_state.opbBorder.aThickness = a;
    m_state.opbBorder.bThickness = b;
  }
  // Features 0 to 6 and 8 to 10 (block sizes 4, kS3DEnvironmentMappingSize,
  // 12, 4, 4, 4, kOptionalContextSetSize, 4, 4, 4; kind 0 reads also into
  // 1 byte): 0; 3 for a wrong size or no block, nothing changed; -1 for
  // any other feature.
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override;
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) override;
  // Nothing draws them here: the renderers override them (1).
  int32_t AddIndexedTriangleList(S3DMaterial*, uint32_t, uint32_t, uint32_t, const S4DFloatVector*,
                                 const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                                 const uint32_t*) override {
    return 1;
  }
  int32_t AddTriangleStrip(S3DMaterial*, uint32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                           const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  int32_t AddIndexedPrimitive(S3DMaterial*, uint32_t, int32_t, uint32_t, uint32_t, const S4DFloatVector*,
                              const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                              const uint32_t*) override {
    return 1;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    return 1;
  }
  int32_t GetRenderingCapacity(void*) override { return 1; }
  // Kept until DetachTargetImage or the destructor deletes it.
  void AddTemporaryObject(ZSLObject* object) override;

  // Gives other the same targets, stereo pair and multi-target list.
  void CopyTargetTo(S3DRenderParameterContext* other);
  bool IsSameTarget(const S3DRenderParameterContext* other) const;
  // Replays every parameter into other through its slots.
  void CopyParametersTo(S3DRenderContextInterface* other);
  int32_t AttachStereoTargetImages(MGLImageObject* rightImage, MGLImageObject* leftImage, MGLImageObject* rightZ,
                                   MGLImageObject* leftZ, const MGLImageRect* view);
  void GetZClipRange(double& zMin, double& zMax) const {
    zMin = m_zMin;
    zMax = m_zMax;
  }
  // The top 2D affine (identity without one); true when its 2x2 part is
  // not the identity within 1e-5.
  bool GetCurrent2DAffine(MGLAffine& affine) const;
  // World to view of the current 3D transformation: view = matrix p + vector.
  void ComputeViewTransformation(S3DMatrix& matrix, S3DVector& vector) const;
  int32_t CombineTransparency(int32_t transparency) const;
  // The top colour ({0xFFFFFF, 0} without one); true when it changes colours.
  bool GetCurrentColors(S3DColor& color) const;
  void ApplyCameraTo(S3DRenderBufferInterface* buffer) const;
  void ApplyMatrixTransformationTo(S3DRenderBufferInterface* buffer) const;
  // Records the 2D plane in front of the camera as buffer's matrix
  // transformation (flags 0x6: at depth).
  void Place2DInSpace(double depth, S3DRenderBufferInterface* buffer, uint32_t flags) const;
  // Gives context this camera moved for the stereo view.
  void ApplyStereoCamera(S3DRenderContextInterface* context, int32_t view) const;

  // The kept values, read by the renderers.
  const TransformEntry* GetTopEntry() const { return m_pTop; }
  // With a shader deleted since it was given read as none.
  const OptionalContextSet& GetRenderBufferState() const {
    const_cast<S3DRenderParameterContext*>(this)->ForgetGoneShader();
    return m_state;
  }
  const RenderMode& GetRenderMode() const { return m_renderMode; }
  const float* GetProjectionScreen() const { return m_vScreen; }
  double GetZScale() const { return m_zScale; }
  double GetPixelAspect() const { return m_pixelAspect; }
  double GetXParallax() const { return m_xParallax; }
  double GetZFocusRate() const { return m_zFocusRate; }
  double GetXScreenDelta() const { return m_xScreenDelta; }
  double GetZClipMin() const { return m_zMin; }
  double GetZClipMax() const { return m_zMax; }
  bool IsFogEnabled() const { return m_bFog; }
  uint32_t GetFogColor() const { return m_rgbFog; }
  double GetFogNear() const { return m_zFogNear; }
  double GetFogFar() const { return m_zFogFar; }
  uint32_t GetAmbientColor() const { return m_rgbAmbient; }
  uint32_t GetAmbientMultiplier() const { return m_rgbAmbientMul; }
  const S3DLightEntry* GetVectorLights(uint32_t& count) const;
  const S3DLightEntry* GetPointLights(uint32_t& count) const;
  const S3DLightEntry* GetFogLights(uint32_t& count) const;
  // The shadow maps whose depth images live (maps whose depth went are
  // dropped, a second image that went reads null).
  const ShadowMapEntry* GetShadowMaps(uint32_t& count);
  const S3DRayTracingParameter& GetRayTracingParameter() const { return m_rayTracing; }
  bool GetOptionalFeature0() const { return m_bFeature0; }
  bool IsStereoTarget() const { return m_bStereoTarget; }
  // The true when the stack holds an entry; its affine then goes to affine.
  bool TopTransformation(MGLAffine* affine) const;
  // Entries on the free list (for tests of their reuse).
  uint32_t CountFreeEntries() const;

  // A growable array of trivially copyable records in the engine heap.
  template <typename T>
  struct List {
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool Append(const T& value);
    void Free();
  };

 private:
  TransformEntry* TakeEntry();
  TransformEntry* TopOrNew();
  void DeleteTemporaryObjects();
  int32_t AttachViewTarget();

  MGLImageObject* m_pTarget = nullptr;  // not owned
  MGLImageObject* m_pZBuffer = nullptr;
  MGLImageRect m_rectView{0, 0, 0, 0};
  bool m_bStereoTarget = false;
  MGLImageObject* m_pStereoTarget[2] = {nullptr, nullptr};  // right, left
  MGLImageObject* m_pStereoZBuffer[2] = {nullptr, nullptr};
  List<MGLImageObject*> m_multiTargets;
  // The target images are not owned either: links notice when one goes,
  // and ForgetGoneTargets turns its pointer null before any read.
  // m_multiLinks[i] belongs to m_multiTargets.data[i] (more links than
  // entries may be kept, unset).
  S3DImageLink m_targetLink, m_zbufferLink;
  S3DImageLink m_stereoLinks[4];  // right, left, right z, left z
  List<S3DImageLink*> m_multiLinks;
  void ForgetGoneTargets();
  TransformEntry* m_pTop = nullptr;
  TransformEntry* m_pFree = nullptr;
  uint64_t m_nPaintFlags = 16;
  float m_vScreen[3] = {320.0f, 240.0f, 512.0f};
  double m_zScale = 1.0;
  double m_pixelAspect = 1.0;
  float m_xBaseCenter = 320.0f;
  bool m_bPersMatrix = false;
  S4DFloatMatrix m_matPers[2];
  S3DMatrix m_matCamera;
  S3DVector m_vCamera;
  double m_xParallax = 0.0;
  double m_zFocusRate = 1.0;
  double m_xScreenDelta = 0.0;
  double m_zMin = 0.1;
  double m_zMax = 3000.0;
  List<S3DLightEntry> m_vectorLights;
  List<S3DLightEntry> m_pointLights;
  List<S3DLightEntry> m_fogLights;
  uint32_t m_rgbAmbient = 0;
  uint32_t m_rgbAmbientMul = 0x00FFFFFF;
  List<ShadowMapEntry> m_shadowMaps;
  // The shadow maps' and environment maps' images are not owned: links
  // notice when one goes, and ForgetGoneImages takes it out before any
  // read. m_shadowLinks[i] belongs to m_shadowMaps.data[i].
  struct ShadowMapLinks {
    S3DImageLink depth, second;
  };
  List<ShadowMapLinks*> m_shadowLinks;
  S3DImageLink m_envLinks[3];  // first map, second map, third image
  void ForgetGoneImages();
  // Every shader the state was given, by address, with a link that turns
  // null when the shader is deleted. The state's shader (restored by a pop
  // too) counts only while its link still reaches it: a shader the context
  // has no live link for reads as none.
  struct ShaderLink {
    const MSystem::SObject* key = nullptr;
    MSystem::SSyncReference link;
  };
  List<ShaderLink*> m_shaderLinks;
  void TrackShader(MSystem::SObject* shader);
  void ForgetGoneShader();
  bool m_bFog = false;
  uint32_t m_rgbFog = 0;
  double m_zFogNear = 0.0;
  double m_zFogFar = 0.0;
  OptionalContextSet m_state;
  RenderMode m_renderMode;
  S3DRayTracingParameter m_rayTracing;
  S3DEnvironmentMapping m_envMap;
  MGLImageObject* m_pEnvImage3 = nullptr;
  S3DEnvironmentMapping m_envMap2;
  bool m_bFeature0 = false;
  int32_t m_nStereoView = stereoViewAuto;
  List<ZSLObject*> m_temporaries;  // owned
};

class S3DRenderContext : public S3DRenderContextInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DRenderContext, S3DRenderContextInterface)
 public:
  // No device (a layered window's or a sprite's resolve context until it
  // is given one).
  S3DRenderContext() = default;
  // Over a new owned device of the kind (NewRenderContext).
  explicit S3DRenderContext(int32_t kind);
  // Over a device; owned ones are deleted with the context.
  S3DRenderContext(S3DRenderContextInterface* device, bool owned);
  S3DRenderContext(const S3DRenderContext&) = delete;
  S3DRenderContext& operator=(const S3DRenderContext&) = delete;
  ~S3DRenderContext() override;

  // True for this class and its bases, else the device's answer.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // This context for what it is, else the device's cast.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // A new device of the kind, or null (no memory; kind 3 without an OpenGL
  // context).
  static S3DRenderContextInterface* NewRenderContext(int32_t kind);

  // The inner context every operation goes to.
  S3DRenderContextInterface* GetRenderContext() { return m_pDevice; }
  // Takes an inner context (deleting an owned previous one); 3, nothing
  // changed, for this context itself, for a proxy whose chain of inner
  // contexts leads back here, and for a context that the owned previous
  // chain would delete with it.
  int32_t SetRenderContext(S3DRenderContextInterface* device, bool owned);
  bool IsDeviceOwned() const { return m_bOwned; }
  // Forgets the images attached through this context.
  void ClearTargetState();

  // The image given to AttachTargetImage; without one the device's target
  // presented through this context's holder image (borrowed, valid until
  // the next call), or null when the device has none.
  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  // Keeps the two images and hands the device their image objects (a
  // failed lookup is traced and gives null).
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
  // An image without an image object is traced and answers 1, undrawn.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  // An image without an image object is traced; the mesh is drawn without.
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  int32_t Flush() override;
  int32_t Finish() override;

  int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override;
  // An entry whose image went reads null (the count stays).
  MGLImageObject* const* GetMultiTargetImages(uint32_t* count) override;
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) override;
  bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) override;
  void SetPerspectiveMatrix(int32_t stereoViewIndex, const S4DFloatMatrix& matPers, bool flagPersMatrix) override;
  void EnablePerspectiveMatrix(bool flagPersMatrix) override;
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  void GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) override;
  bool IsSphereIntoView(const S3DVector& vLocalPos, double radius) override;
  bool GetProjectedPosition(S2DVector& vProjPos, const S3DVector& vLocalPos, double fpLimit = 100000.0) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  double GetParallax() override { return m_xParallax; }
  void SetZClipRange(double zMin, double zMax) override;
  int32_t SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) override;
  int32_t SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth, const ShadowMapInfo& infShadowMap,
                       MGLImageObject* second) override;
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override;
  int32_t SetRayTracingParameter(const void* parameter) override;
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) override;
  int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) override;
  int32_t GetRenderingCapacity(void* record) override;
  int32_t SelectParallaxView(int32_t view) override;
  int32_t CurrentParallaxView() override { return m_nParallaxView; }
  int32_t SetRenderingBufferSize(const MGLSize& size) override;
  int32_t Begin3DRenderer(uint64_t flags) override;
  int32_t End3DRenderer(uint64_t flags) override;
  int32_t InvokeProcedure(Procedure function, void* user) override;
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;
  // Without a device: the render device's new renderer becomes the owned
  // device (0; 1 when there is none). Else the device's answer; when it
  // refuses a render device, that device's new renderer replaces it (0),
  // and the device stays when the render device makes none (1).
  int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2) override;

  // Render buffer: every slot goes to the inner context; without one the
  // getters answer nothing set and the add operations 3.
  void SetShadingFlag(uint64_t flags) override;
  uint64_t GetShadingFlag() override;
  void AttachCustomShader(MSystem::SObject* shader) override;
  MSystem::SObject* GetCustomShader() override;
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override;
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                               int32_t transparency = 0) override;
  void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) override;
  void SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData, uint32_t count) override;
  void KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                     MSystem::SObject* keeper) override {
    if (m_pDevice) m_pDevice->KeepCustomShaderUniformObject(idUniform, image, keeper);
  }
  void ResetCustomShaderUniform() override;
  void SetOffsetBorderColor(uint32_t rgbColor) override;
  void SetOffsetBorderCoefficient(float coefficient1, float coefficient2) override;
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2, uint32_t sizeOfParam2) override;
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* pParam2, uint32_t sizeOfParam2) override;
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst,
                          int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                          const S3DColor* pColorInstance) override;
  void AddTemporaryObject(ZSLObject* object) override;

  // The class name the traces give (the hybrid context traces as the
  // render context of the window layer).
  virtual const char* TraceName() const { return "S3DRenderContext"; }
  // Whether target is among the contexts this one passes calls to, at any
  // depth (a chain deeper than kMaxChainDepth counts as reaching it).
  static constexpr uint32_t kMaxChainDepth = 64;
  virtual bool LeadsTo(const S3DRenderContextInterface* target, uint32_t depth) const;
  // Whether deleting this context deletes target with it, through the
  // contexts it owns, at any depth (depth counts the steps taken).
  virtual bool DeletesWithIt(const S3DRenderContextInterface* target, uint32_t depth) const;

 protected:
  // The device's image object presented as an image: a multi-frame image
  // through the holder (made on first use, never owning), any other image
  // object as it is; null for null.
  MGLImageObject* PresentImage(MGLImage*& holder, MGLImageObject* image);
  // Whether a context passed to leads to target (it or a proxy reaching it).
  static bool ContextLeadsTo(const S3DRenderContextInterface* context, const S3DRenderContextInterface* target,
                             uint32_t depth);
  // Whether deleting context deletes target (it or an owned context in it).
  static bool ContextDeletes(const S3DRenderContextInterface* context, const S3DRenderContextInterface* target,
                             uint32_t depth);
  // Whether a context owned beside the inner one would delete device, or
  // device, owned, would delete such a context: a new inner context that
  // would be deleted twice. None here.
  virtual bool ClashesWithOwned(const S3DRenderContextInterface* device, bool owned) const;

  // Keeps the two images as the cached target state, each through a link:
  // an image its owner deletes while attached reads as null afterwards.
  void KeepTargets(MGLImageObject* target, MGLImageObject* zbuffer);
  // Drops a kept image that is gone (before every use of the two).
  void ForgetGoneTargets();

  MGLImage* m_pTargetHolder = nullptr;  // owned holders, borrowing what they show
  MGLImage* m_pZBufferHolder = nullptr;
  MGLImageObject* m_pTarget = nullptr;  // cached target state
  MGLImageObject* m_pZBuffer = nullptr;
  S3DImageLink m_targetLink;
  S3DImageLink m_zbufferLink;

 private:
  void DropDevice();

  S3DRenderContextInterface* m_pDevice = nullptr;
  bool m_bOwned = false;
  float m_vScreen[3] = {0.0f, 0.0f, 0.0f};
  double m_zScale = 1.0;
  double m_pixelAspect = 1.0;
  double m_xParallax = 0.0;
  double m_zFocusRate = 1.0;
  double m_xScreenDelta = 0.0;
  int32_t m_nParallaxView = -1;
  bool m_bProjectionSet = false;
  bool m_bParallaxSet = false;
};

}  // namespace MirelGL
