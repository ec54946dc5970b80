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
// device the paint operations answer 3 and the getters null.
//
// Inner context kinds (NewRenderContext): 0, 1 and unknown kinds a
// standard 2D render context; 2 (software buffered 3D) and 3 (OpenGL
// buffered) have no renderer in this library and give null.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MSystem {
class SSynchronism;
}

namespace MirelGL {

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
  virtual int32_t SetEnvironmentMappingMatrix(const S4DFloatMatrix& matrix) = 0;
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

class S3DRenderParameterContext : public S3DRenderContextInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DRenderParameterContext, S3DRenderContextInterface)
 public:
  S3DRenderParameterContext();
  S3DRenderParameterContext(const S3DRenderParameterContext&) = delete;
  S3DRenderParameterContext& operator=(const S3DRenderParameterContext&) = delete;
  ~S3DRenderParameterContext() override;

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
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;

  // 3D state.
  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override;
  MGLImageObject* const* GetMultiTargetImages(uint32_t* count) override;
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) override;
  bool GetPerspectiveMatrix(S4DFloatMatrix& matPers) override;
  void SetPerspectiveMatrix(int32_t stereoViewIndex, const S4DFloatMatrix& matPers, bool flagPersMatrix) override;
  void EnablePerspectiveMatrix(bool flagPersMatrix) override { m_bPersMatrix = flagPersMatrix; }
  void SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) override;
  void GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  double GetParallax() override { return m_xParallax; }
  void SetZClipRange(double zMin, double zMax) override;
  int32_t SetLightEntries(const S3DLightEntry*, uint32_t) override { return 1; }
  int32_t SetShadowMap(int32_t, MGLImageObject*, const ShadowMapInfo&, MGLImageObject*) override { return 1; }
  void SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) override;
  void EnableFog(bool flag) override { m_bFog = flag; }
  int32_t SetRayTracingParameter(const void*) override { return 1; }
  int32_t SetEnvironmentMappingImage(MGLImageObject*, uint32_t) override { return 1; }
  int32_t SetEnvironmentMappingMatrix(const S4DFloatMatrix&) override { return 1; }
  int32_t GetRenderingCapacity(void*) override { return 1; }
  int32_t SelectParallaxView(int32_t view) override;
  int32_t CurrentParallaxView() override { return m_nParallaxView; }
  int32_t SetRenderingBufferSize(const MGLSize&) override { return 1; }
  int32_t Begin3DRenderer(uint64_t) override { return 0; }
  int32_t End3DRenderer(uint64_t) override { return 0; }

  // Render buffer: the shading flags, custom shader and matrix
  // transformation are kept; uniforms, border and features are not; the
  // add operations answer 1 (nothing draws them here).
  void SetShadingFlag(uint64_t flags) override { m_nShadingFlag = flags; }
  uint64_t GetShadingFlag() override { return m_nShadingFlag; }
  void AttachCustomShader(MSystem::SObject* shader) override { m_pCustomShader = shader; }
  MSystem::SObject* GetCustomShader() override { return m_pCustomShader; }
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override;
  void SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                               int32_t transparency = 0) override;
  void GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color, int32_t& transparency) override;
  void SetCustomShaderUniform(const char16_t*, int32_t, const void*, uint32_t) override {}
  void ResetCustomShaderUniform() override {}
  void SetOffsetBorderColor(uint32_t) override {}
  void SetOffsetBorderCoefficient(float, float) override {}
  int32_t SetOptionalFeature(int32_t, int32_t, const void*, uint32_t) override { return 1; }
  int32_t GetOptionalFeature(int32_t, int32_t, void*, uint32_t) override { return 1; }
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
  // Deleted at once: nothing is recorded for later.
  void AddTemporaryObject(ZSLObject* object) override { delete object; }

  // True when the stack holds a transform; the top one then goes to affine.
  bool TopTransformation(MGLAffine* affine) const;
  const float* GetProjectionScreen() const { return m_vScreen; }
  double GetZScale() const { return m_zScale; }
  double GetPixelAspect() const { return m_pixelAspect; }
  double GetXParallax() const { return m_xParallax; }
  double GetZFocusRate() const { return m_zFocusRate; }
  double GetXScreenDelta() const { return m_xScreenDelta; }
  double GetZClipMin() const { return m_zClipMin; }
  double GetZClipMax() const { return m_zClipMax; }
  bool IsFogEnabled() const { return m_bFog; }

 private:
  // C9's parameter context holds the stack and targets; the draws it
  // reduces to (meshes, lists) come back to the owner's DrawImage.
  class State : public MGLPaintParameterContext {
   public:
    explicit State(S3DRenderParameterContext* owner) : m_pOwner(owner) {}
    int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
    int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                          uint64_t flags) override;
    int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
    int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
    int32_t Flush() override;
    int32_t Finish() override;

   private:
    S3DRenderParameterContext* m_pOwner;
  };

  // The render buffer's matrix transformation; saved ones are pushed and
  // popped with the paint context's transformations.
  struct MatrixEntry {
    MatrixEntry* next = nullptr;
    S3DMatrix matrix;
    S3DVector position;
    S3DColor color{0xFFFFFFFFu, 0};
    int32_t transparency = 0;
  };
  void DropSavedMatrices();

  State m_state{this};
  MatrixEntry m_matrix;
  MatrixEntry* m_pSavedMatrix = nullptr;
  uint64_t m_nShadingFlag = 0;
  MSystem::SObject* m_pCustomShader = nullptr;  // not owned
  S3DMatrix m_matCamera;
  S3DVector m_vCamera;
  double m_zClipMin = 0.0;
  double m_zClipMax = 0.0;
  S4DFloatMatrix m_matPers[2];  // right and left views
  bool m_bPersMatrixSet[2] = {false, false};
  bool m_bPersMatrix = false;
  uint32_t m_rgbFog = 0;
  double m_zFogNear = 0.0;
  double m_zFogFar = 0.0;
  bool m_bFog = false;
  MGLImageObject* const* m_ppMultiTargets = nullptr;  // a copied list; the images are not owned
  uint32_t m_nMultiTargets = 0;
  float m_vScreen[3] = {0.0f, 0.0f, 0.0f};
  double m_zScale = 1.0;
  double m_pixelAspect = 1.0;
  double m_xParallax = 0.0;
  double m_zFocusRate = 1.0;
  double m_xScreenDelta = 0.0;
  int32_t m_nParallaxView = -1;
};

class S3DRenderContext : public S3DRenderContextInterface {
  S3D_RENDER_CONTEXT_DECLARE_CLASS(S3DRenderContext, S3DRenderContextInterface)
 public:
  // No device (a layered window's context until it is given one).
  S3DRenderContext() = default;
  // Over a device; owned ones are deleted with the context.
  S3DRenderContext(S3DRenderContextInterface* device, bool owned);
  S3DRenderContext(const S3DRenderContext&) = delete;
  S3DRenderContext& operator=(const S3DRenderContext&) = delete;
  ~S3DRenderContext() override;

  // A new device of the kind, or null (kinds 2 and 3, or no memory).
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

  int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                          const MGLImageRect* rect) override;
  int32_t AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) override;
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
  int32_t SetEnvironmentMappingMatrix(const S4DFloatMatrix& matrix) override;
  int32_t GetRenderingCapacity(void* record) override;
  int32_t SelectParallaxView(int32_t view) override;
  int32_t CurrentParallaxView() override { return m_nParallaxView; }
  int32_t SetRenderingBufferSize(const MGLSize& size) override;
  int32_t Begin3DRenderer(uint64_t flags) override;
  int32_t End3DRenderer(uint64_t flags) override;
  int32_t InvokeProcedure(Procedure function, void* user) override;
  S3DRenderDevice* GetRenderDevice(uint64_t reserved) override;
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

 private:
  void DropDevice();

  S3DRenderContextInterface* m_pDevice = nullptr;
  bool m_bOwned = false;
  MGLImageObject* m_pTarget = nullptr;  // cached target state
  MGLImageObject* m_pZBuffer = nullptr;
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
