// The OpenGL direct renderer's 3D side: the program the shading flags
// choose, its camera, lights, fog, shadow maps, environment, options and
// passes, and the fixed-function fallback with its processor lighting.
#include <cmath>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Only the GL custom programs attach as custom shaders.
bool IsCustomProgram(const MSystem::SObject* shader) {
  // False for null as well as for any other kind, so a lapsed override can be passed straight in.
  // The casts to MGLOpenGLDefaultShader further down rest on this answer.
  return shader && shader->IsKindOf(&MGLOpenGLCustomShader::m_RuntimeClass);
}

// Null in gives null out, and so does a program of another kind; callers test the result instead
// of checking the kind themselves.
MGLOpenGLDefaultShader* AsDefaultShader(MGLOpenGLShaderProgram* program) {
  return program && program->IsKindOf(&MGLOpenGLDefaultShader::m_RuntimeClass)
             ? static_cast<MGLOpenGLDefaultShader*>(program)
             : nullptr;
}

// view = C p - v as a 4 x 4 matrix.
S4DFloatMatrix ViewMatrix(const S3DMatrix& rotation, const S3DVector& translation) {
  // The translation goes into the last column as given, with no change of sign, so callers pass a
  // vector that is already negated. A camera at (0, 0, 2) without rotation arrives as (0, 0, -2),
  // and the point (0, 0, 5) comes out at z = 3.
  S4DFloatMatrix m;
  m.SetIdentity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] = float(rotation.m[r][c]);
  }
  m.m[0][3] = float(translation.x);
  m.m[1][3] = float(translation.y);
  m.m[2][3] = float(translation.z);
  return m;
}

// The renderer whose parameters the program in use on this thread holds
// (several renderers may share a context and its default programs).
thread_local const S3DOpenGLDirectlyRenderer* t_programOwner = nullptr;

// Vertices per primitive of the kinds 0 to 5.
constexpr uint32_t kVerticesPerPrimitive[6] = {1, 1, 2, 2, 3, 3};

}  // namespace

// ---- Program choice ----

void S3DOpenGLDirectlyRenderer::ForgetProgramOwner() const {
  // Only this renderer's own claim is dropped, and only on the calling thread: another renderer's
  // claim has to survive, or its BoundShader would answer null and its program would be set up
  // again for nothing.
  if (t_programOwner == this) t_programOwner = nullptr;
}

// The program this renderer may send values to at this moment, or null. It must be the context's
// current program and must have been set up last by this renderer on this thread, so the Apply
// methods that test for null cannot write into another renderer's parameters.
MGLOpenGLDefaultShader* S3DOpenGLDirectlyRenderer::BoundShader() const {
  // Compared before it is read: the context forgets a deleted program.
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!m_boundProgram || !context || context->GetCurrentProgram() != m_boundProgram) return nullptr;
  // Set up last by another renderer: this one's next draw binds it again.
  if (t_programOwner != this) return nullptr;
  return AsDefaultShader(m_boundProgram);
}

// Picks the program without binding it. An attached override goes before the shading flags; a null
// answer means the fixed-function pipeline draws.
MGLOpenGLShaderProgram* S3DOpenGLDirectlyRenderer::ChooseProgram() const {
  // 2D paint and a thread without a context draw on the fixed-function
  // pipeline.
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!m_in3D || !context || !g_glHasShaderPrograms) return nullptr;
  MGLOpenGLShaderProgram* p = nullptr;
  if (MSystem::SObject* override = m_overrideShader.GetTarget()) {
    if (IsCustomProgram(override)) p = static_cast<MGLOpenGLDefaultShader*>(override);
  } else {
    p = context->SelectDefaultProgram(uint32_t(GetRenderBufferState().nShadingFlags));
  }
  MGLOpenGLDefaultShader* shader = AsDefaultShader(p);
  // A program that belongs to another context, or has no GL program object, cannot be used here
  // and counts as no program at all.
  if (!shader || shader->GetContext() != context || shader->GetProgram() == 0) return nullptr;
  return shader;
}

// The override is held by a reference whose target can vanish. The first call that finds it gone
// tells the base class to detach; m_overrideAttached is cleared so this happens once. The base
// version is called because this class's own would go through ApplyShadingFlags, which itself
// starts with this method.
MSystem::SObject* S3DOpenGLDirectlyRenderer::LiveOverrideShader() {
  MSystem::SObject* shader = m_overrideShader.GetTarget();
  if (!shader && m_overrideAttached) {
    m_overrideAttached = false;
    S3DRenderParameterContext::AttachCustomShader(nullptr);
  }
  return shader;
}

// Brings the bound program in line with the flags, the override and the 2D or 3D mode. It returns
// true when the program was chosen or begun anew, in which case a bound 3D program has already
// received its values, camera, lights and environment; on false the caller must resend whatever
// else may be out of date.
bool S3DOpenGLDirectlyRenderer::ApplyShadingFlags() {
  LiveOverrideShader();
  // A program another renderer set up since holds its parameters: it is
  // bound again from its start with this renderer's.
  if (m_boundProgram && t_programOwner != this) m_boundProgram = nullptr;
  // The 64 flag bits are kept as two halves, and the tests below use the half's own numbering: the
  // flag 0x400000000 is bit 0x4 of the high half.
  const uint64_t flags = GetShadingFlag();
  m_shadingFlagsLow = uint32_t(flags);
  m_shadingFlagsHigh = uint32_t(flags >> 32);
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  MGLOpenGLShaderProgram* p = ChooseProgram();
  // Renderers share the context's default programs: one that holds
  // another renderer's projection, camera and lights is begun again.
  const MGLOpenGLDefaultShader* asDefault = AsDefaultShader(p);
  // Three things count as a change: another program was chosen, the context has a different one in
  // use, or the chosen one was last set up for another renderer. With no program chosen and none
  // in use, nothing changes.
  const bool changed = p != m_boundProgram || (context && context->GetCurrentProgram() != p) ||
                       (asDefault && asDefault->GetStateOwner() != this);
  if (changed) {
    if (context) ++context->FrameCounters().shaderSwitches;
    m_boundProgram = p;
    if (MGLOpenGLDefaultShader* shader = AsDefaultShader(p)) {
      // Selects the program with every uniform at its start value.
      if (shader->BeginRendering() != 0) m_boundProgram = nullptr;
      else t_programOwner = this;
    }
    // Reached when no program was chosen or BeginRendering failed. A program left in use would
    // keep replacing the fixed-function pipeline that now has to draw.
    if (!m_boundProgram && context && context->GetCurrentProgram()) context->UseProgram(nullptr);
    // The projection is needed by both pipelines, so it is sent even when no program could be
    // bound.
    if (context) {
      if (m_in3D) ApplyProjection();
      else Apply2DProjection();
    }
    // These methods find the program through BoundShader, so they work only after m_boundProgram
    // and t_programOwner are set above. The camera goes before the lights because the program
    // places lights through its camera view.
    if (m_boundProgram && m_in3D) {
      // A program starts from its defaults: everything goes to it again.
      ApplyProgramValues();
      ApplyCamera();
      ApplyLightsAndFog();
      ApplyEnvironment();
      ApplyOffsetBorder();
    }
  }
  // Done on every call, not only after a change, since the flags can differ while the program
  // stays the same. Recording the state owner here is what lets the next comparison find the
  // program unchanged.
  if (MGLOpenGLDefaultShader* shader = BoundShader()) {
    shader->SetStateOwner(this);
    const uint32_t low = m_shadingFlagsLow, high = m_shadingFlagsHigh;
    shader->SetSmoothTextures((low & 0x400) != 0);
    // This bit is inverted: setting 0x40000 turns depth writing off, while the other bits here
    // turn their option on.
    shader->SetDepthWrite((low & 0x40000) == 0);
    shader->SetForceToon((low & 0x8) != 0);
    shader->SetOutlineAll((low & 0x80000) != 0);
    shader->SetOutlineNever((high & 0x20) != 0);
    shader->SetInflate((high & 0x4) != 0);
    shader->SetFullEmission((high & 0x10) != 0);
  } else {
    // The fixed-function state takes the lighting and smoothing bits.
    m_renderingContext.EnableLighting((m_shadingFlagsLow & 0x80) != 0);
    m_renderingContext.EnableSmoothing((m_shadingFlagsLow & 0x400) != 0);
  }
  return changed;
}

void S3DOpenGLDirectlyRenderer::SetShadingFlag(uint64_t flags) {
  S3DRenderParameterContext::SetShadingFlag(flags);
  // Outside 3D the flags are only stored; Begin3DRenderer applies them when 3D starts.
  if (m_in3D) ApplyShadingFlags();
}

void S3DOpenGLDirectlyRenderer::SelectShaderForMaterial(S3DMaterial*) {
  // Another user of the context (a 2D draw, another renderer) may have
  // changed its program since the flags were applied.
  LiveOverrideShader();
  // A program another renderer set up since holds its parameters: it is
  // bound again from its start with this renderer's.
  if (m_boundProgram && t_programOwner != this) m_boundProgram = nullptr;
  // Repeats the comparison of ApplyShadingFlags without its side effects, so a run of draws with
  // the same program pays only for the check and not for sending every switch again.
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  MGLOpenGLShaderProgram* p = ChooseProgram();
  const MGLOpenGLDefaultShader* asDefault = AsDefaultShader(p);
  if (p != m_boundProgram || (context && context->GetCurrentProgram() != p) ||
      (asDefault && asDefault->GetStateOwner() != this))
    ApplyShadingFlags();
}

// Anything that is not a GL custom program, null included, detaches the current override. Base
// class, reference and m_overrideAttached are updated together, because LiveOverrideShader
// compares the last two to notice a program that has gone.
void S3DOpenGLDirectlyRenderer::AttachCustomShader(MSystem::SObject* shader) {
  if (!IsCustomProgram(shader)) shader = nullptr;
  S3DRenderParameterContext::AttachCustomShader(shader);
  m_overrideShader.SetReference(shader);
  m_overrideAttached = shader != nullptr;
  if (m_in3D) ApplyShadingFlags();
}

// Returns 1 when there is no live custom program, no name, no uniform of that name, or a count
// that does not fit a signed 32-bit integer; otherwise the program's own result.
int32_t S3DOpenGLDirectlyRenderer::SetCustomShaderUniformValue(const char16_t* name, int32_t type, const void* data,
                                                               uint32_t count) {
  MSystem::SObject* override = LiveOverrideShader();
  if (!IsCustomProgram(override) || !name) return 1;
  auto* shader = static_cast<MGLOpenGLDefaultShader*>(override);
  if (count > 0x7FFFFFFFu) return 1;
  // The lock covers both the lookup and the write, so the index found is still the right one when
  // the value is set.
  MSystem::SSectionHold lock(shader->GetLock());
  const int32_t index = shader->FindUniform(name);
  return index < 0 ? 1 : shader->SetUniform(index, type, data, int32_t(count));
}

void S3DOpenGLDirectlyRenderer::SetCustomShaderUniform(const char16_t* name, int32_t type, const void* data,
                                                       uint32_t count) {
  SetCustomShaderUniformValue(name, type, data, count);
}

// ---- Parameters re-applied in 3D ----

void S3DOpenGLDirectlyRenderer::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  S3DRenderParameterContext::SetCamera(matCamera, vCamera);
  // Outside 3D the camera is only stored, and Begin3DRenderer sends it later.
  if (!m_in3D) return;
  ApplyCamera();
  // The fixed-function lights are in camera space, and the shadow maps'
  // views follow the camera.
  uint32_t maps = 0;
  GetShadowMaps(maps);
  // With a program bound and no shadow maps the light list can stay as it is, since it was handed
  // over in world space.
  if (!m_boundProgram || maps) ApplyLightsAndFog();
}

int32_t S3DOpenGLDirectlyRenderer::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  const int32_t result = S3DRenderParameterContext::SetParallax(xParallax, zFocusRate, xScreenDelta);
  // The selected eye's view of the camera moved with the geometry's.
  if (m_in3D && MGLOpenGLContext::FindCurrent()) {
    // All four depend on the selected eye: GetCameraView shifts the camera for it, and the shadow
    // views and the environment matrix are computed from that same camera. Updating only some of
    // them would let lighting and geometry disagree.
    ApplyProjection();
    ApplyCamera();
    ApplyLightsAndFog();
    ApplyEnvironment();
  }
  return result;
}

int32_t S3DOpenGLDirectlyRenderer::SetLightEntries(const S3DLightEntry* lights, uint32_t count) {
  const int32_t result = S3DRenderParameterContext::SetLightEntries(lights, count);
  if (m_in3D) ApplyLightsAndFog();
  return result;
}

int32_t S3DOpenGLDirectlyRenderer::SetShadowMap(int32_t idLight, MGLImageObject* depth, const ShadowMapInfo& info,
                                                MGLImageObject* second) {
  const int32_t result = S3DRenderParameterContext::SetShadowMap(idLight, depth, info, second);
  if (m_in3D) ApplyLightsAndFog();
  return result;
}

void S3DOpenGLDirectlyRenderer::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  S3DRenderParameterContext::SetFog(rgbFog, zFogNear, zFogFar);
  // While fog is off the new values are only stored; EnableFog sends them when it is switched on.
  if (m_in3D && IsFogEnabled()) ApplyLightsAndFog();
}

void S3DOpenGLDirectlyRenderer::EnableFog(bool flag) {
  S3DRenderParameterContext::EnableFog(flag);
  if (m_in3D) ApplyLightsAndFog();
}

int32_t S3DOpenGLDirectlyRenderer::SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) {
  const int32_t result = S3DRenderParameterContext::SetEnvironmentMappingImage(image, flags);
  if (m_in3D) ApplyEnvironment();
  return result;
}

int32_t S3DOpenGLDirectlyRenderer::SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) {
  const int32_t result = S3DRenderParameterContext::SetEnvironmentMappingMatrix(matrix);
  if (m_in3D) ApplyEnvironment();
  return result;
}

void S3DOpenGLDirectlyRenderer::SetOffsetBorderColor(uint32_t rgb) {
  S3DRenderParameterContext::SetOffsetBorderColor(rgb);
  // No test for 3D is needed here, because ApplyOffsetBorder does nothing unless this renderer's
  // program is bound.
  ApplyOffsetBorder();
}

void S3DOpenGLDirectlyRenderer::SetOffsetBorderCoefficient(float a, float b) {
  S3DRenderParameterContext::SetOffsetBorderCoefficient(a, b);
  ApplyOffsetBorder();
}

void S3DOpenGLDirectlyRenderer::ApplyOffsetBorder() {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return;
  const OffsetBorderParam& border = GetRenderBufferState().opbBorder;
  shader->SetOutlineColor(border.rgbBorder);
  shader->SetOutlineWidth(border.aThickness, border.bThickness);
}

void S3DOpenGLDirectlyRenderer::ApplyProgramValues() {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return;
  // Values 3, 4 and 5 are the program's culling, depth and blend overrides
  // (a change forgets its material); value 10 its anisotropy.
  const OptionalContextSet& state = GetRenderBufferState();
  // Each override is compared before it is set because a change makes the program forget its
  // material, which would then have to be sent again.
  if (shader->GetCullModeOverride() != state.faceCulling) shader->SetCullModeOverride(state.faceCulling);
  if (shader->GetDepthModeOverride() != state.depthMask) shader->SetDepthModeOverride(state.depthMask);
  if (shader->GetBlendModeOverride() != state.blendOp) shader->SetBlendModeOverride(state.blendOp);
  // NaN, infinity and values below 1 leave the program's anisotropy as it was: 0.5 is skipped, 4.0
  // is sent.
  if (std::isfinite(state.fpReserved) && state.fpReserved >= 1.0f) shader->SetAnisotropy(state.fpReserved);
}

// ---- Camera, lights, fog, environment ----

void S3DOpenGLDirectlyRenderer::GetCameraView(S3DMatrix& matrix, S3DVector& vector) {
  // view = C w - v, turned and moved for the selected eye as the view
  // transformation of the geometry is.
  S3DVector position;
  GetCamera(matrix, position);
  vector = -position;
  const int32_t view = CurrentParallaxView();
  // Without parallax, or with no particular eye selected, the plain camera is the answer: its
  // rotation and the negated position.
  if (GetXParallax() == 0.0 || view == stereoViewAuto) return;
  // The right eye takes the parallax as it is, the left eye its negative. With a parallax of 2 and
  // a camera at the origin, the right eye ends with the vector (-2, 0, 0) and the left with (2, 0,
  // 0).
  const double h = view == stereoViewRight ? GetXParallax() : double(float(-GetXParallax()));
  S3DMatrix rotation;
  // The turn brings (-h, 0, screen z times focus rate) onto the z axis: with h = 2, a screen z of
  // 100 and a rate of 1 that is (-2, 0, 100). Rates up to 1e-8, negative ones included, skip it,
  // which keeps a vanishing z out of the calculation.
  if (GetZFocusRate() > 1e-8) rotation.RotateVectorOntoZ(S3DVector{-h, 0.0, GetProjectionScreen()[2] * GetZFocusRate()});
  // Rotation and translation must get the same turn to stay one rigid view. The sideways shift
  // comes last, so it runs along the x axis of the turned view.
  matrix = rotation * matrix;
  vector = rotation * vector - S3DVector{h, 0.0, 0.0};
}

void S3DOpenGLDirectlyRenderer::ApplyCamera() {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return;
  S3DMatrix camera;
  S3DVector vector;
  GetCameraView(camera, vector);
  shader->SetCameraView(ViewMatrix(camera, vector));
}

// Builds the list afresh from the base class each time. That is required, not just convenient: the
// fixed-function branch of ApplyLightsAndFog turns the entries into camera space in place, and a
// reused list would be transformed twice.
void S3DOpenGLDirectlyRenderer::BuildLightList() {
  uint32_t vectors = 0, points = 0, fogs = 0;
  const S3DLightEntry* v = GetVectorLights(vectors);
  const S3DLightEntry* p = GetPointLights(points);
  const S3DLightEntry* f = GetFogLights(fogs);
  m_lights.SetLength(0);
  // The order vector, point, fog, then ambient is also the numbering the shadow maps use to name
  // their light.
  for (const auto& [list, n] : {std::pair{v, vectors}, std::pair{p, points}, std::pair{f, fogs}}) {
    for (uint32_t i = 0; list && i < n; ++i) m_lights.Add(list[i]);
  }
  // The ambient sum and the ambient multiplier as records of their own;
  // their light id matches no shadow map.
  const auto add = [&](uint32_t kind, uint32_t rgb) {
    S3DLightEntry e;
    e.typeLight = kind;
    e.rgbColor = rgb;
    e.fpBrightness = 1.0f;
    e.nReserved2[0] = 0xFFFFFFFFu;
    m_lights.Add(e);
  };
  // Only records that have an effect are added: black adds nothing and white multiplies by one.
  // The top byte is masked off first, so an ambient colour of 0xFF000000 counts as black.
  if (GetAmbientColor() & 0xFFFFFF) add(lightTypeAmbient, GetAmbientColor() & 0xFFFFFF);
  if ((GetAmbientMultiplier() & 0xFFFFFF) != 0xFFFFFF) add(lightTypeAmbientMul, GetAmbientMultiplier() & 0xFFFFFF);
}

// Sends lights and fog to whichever side will draw: the bound program, or else the GL state
// together with the software shader. Without a context nothing is touched, the kept fog fields
// included.
void S3DOpenGLDirectlyRenderer::ApplyLightsAndFog() {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return;
  BuildLightList();
  const uint32_t count = m_lights.GetLength();
  // Points into m_lights and is written through below; it stays valid because nothing is added to
  // the list after this.
  S3DLightEntry* lights = m_lights.GetData();
  const bool fog = IsFogEnabled();
  const double fogNear = GetFogNear(), fogFar = GetFogFar();
  if (MGLOpenGLDefaultShader* shader = BoundShader()) {
    // The program lights in world space and places the lights through its
    // camera view.
    shader->SetLights(lights, count);
    shader->SetFog(float(fogNear), float(fogFar), GetFogColor());
    shader->EnableFog(fog);
    // Shadow maps of the listed lights, one element each.
    uint32_t n = 0;
    // Room for twelve maps; the loop below stops there. An entry without a depth image or without
    // a listed light takes no place.
    int32_t indices[12];
    S3DShadowDescriptor descriptors[12];
    MGLImageObject* images[12];
    S4DFloatMatrix views[12];
    S3DMatrix camera;
    S3DVector vector;
    GetCameraView(camera, vector);
    S4DFloatMatrix inverse;
    // Leads from the camera's space back to the world. It is the same for each map, as it depends
    // on the camera alone and not on the light.
    inverse.SetInverse(ViewMatrix(camera, vector));
    uint32_t maps = 0;
    const ShadowMapEntry* entries = GetShadowMaps(maps);
    for (uint32_t i = 0; entries && i < maps && n < 12; ++i) {
      const ShadowMapEntry& e = entries[i];
      for (uint32_t k = 0; k < count; ++k) {
        // The light id ties a map to a light, and the first match wins. If the list holds the ids
        // 7 and 9, a map for id 9 gets index 1.
        if (lights[k].nReserved2[0] != uint32_t(e.idLight) || !e.pDepth) continue;
        indices[n] = int32_t(k);
        descriptors[n] = e.info;
        images[n] = e.pDepth;
        views[n] = inverse;
        ++n;
        break;
      }
    }
    // Called with a count of zero too, so the program also learns that the last shadow map has
    // gone.
    shader->SetShadowMaps(n, indices, descriptors, images, views);
  } else {
    // The fixed-function lights and the software shader work in camera
    // space.
    S3DMatrix camera;
    S3DVector vector;
    GetCameraView(camera, vector);
    for (uint32_t i = 0; i < count; ++i) {
      S4DFloatVector& p = lights[i].vecPosition;
      S4DFloatVector& d = lights[i].vecDirection;
      // Positions are rotated and moved, directions only rotated. The w of both is carried over
      // untouched.
      const S3DVector pv = camera * S3DVector{p.x, p.y, p.z} + vector;
      const S3DVector dv = camera * S3DVector{d.x, d.y, d.z};
      p = S4DFloatVector{float(pv.x), float(pv.y), float(pv.z), p.w};
      d = S4DFloatVector{float(dv.x), float(dv.y), float(dv.z), d.w};
    }
    m_renderingContext.SetLights(lights, count);
    m_renderingContext.SetFog(GetFogColor(), fogNear, fogFar);
    // GL's fog runs only while GL does the lighting. Otherwise AddIndexedPrimitive colours the
    // vertices through the software shader, which is given the same fog below.
    if (fog && m_renderingContext.IsLightingEnabled()) {
      MGL_GL_CHECK(glEnable(gl::FOG));
    } else {
      MGL_GL_CHECK(glDisable(gl::FOG));
    }
    m_softwareShader.SetLights(lights, count);
    m_softwareShader.SetFog(GetFogColor(), fogNear, fogFar);
    m_softwareShader.EnableFog(fog);
    // The camera-space lights are in place again, so AddIndexedPrimitive need not send them before
    // its next draw.
    m_fixedLightsReset = false;
  }
  m_fogEnabled = fog;
  m_fogColor = GetFogColor() & 0xFFFFFF;
  m_fogNear = float(fogNear);
  const double range = fogFar - fogNear;
  // Zero stands for a range that cannot be inverted, such as near equal to far, and avoids an
  // infinite factor. Near 100 and far 300 give 0.005.
  m_fogInverseRange = range != 0.0 && std::isfinite(1.0 / range) ? float(1.0 / range) : 0.0f;
}

void S3DOpenGLDirectlyRenderer::ApplyEnvironment() {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return;
  S3DEnvironmentMapping first, second, third;
  GetOptionalFeature(featureEnvMap, 0, &first, kS3DEnvironmentMappingSize);
  GetOptionalFeature(featureEnvMap, int32_t(envMappingSecondMap), &second, kS3DEnvironmentMappingSize);
  GetOptionalFeature(featureEnvMap, int32_t(envMappingThirdImage), &third, kS3DEnvironmentMappingSize);
  // View directions back into world space (the camera's rotation
  // transposed), then the environment's own matrix; the program adds the
  // reflection of the y axis.
  S3DMatrix camera;
  S3DVector vector;
  GetCameraView(camera, vector);
  S3DFloatMatrix matrix;
  // Product of the environment's matrix and the transposed camera rotation; the transpose shows in
  // camera.m[c][k], where the column index of the result picks the row. With an identity
  // environment matrix the result is simply the camera rotation transposed.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += double(first.matTexture.m[r][k]) * camera.m[c][k];
      matrix.m[r][c] = float(sum);
    }
  }
  // The kind is passed as zero when there is no image, so flags left over from an earlier image
  // have no effect.
  shader->SetEnvironmentMap(first.pImage, first.pImage ? uint8_t(first.flags & 0xFF) : 0, matrix);
  const uint8_t kind = uint8_t(second.flags & 0xFF);
  // Only kind 3 scales with the projection: a screen z of 400 and a z scale of 1 give 40. Other
  // kinds use 1.
  const double ratio = kind == 3 ? double(GetProjectionScreen()[2]) * GetZScale() * 0.1 : 1.0;
  shader->SetRefractionMap(second.pImage, second.pImage ? kind : 0, float(ratio));
  shader->SetViewportDepthMap(third.pImage);
}

// ---- Frames ----

int32_t S3DOpenGLDirectlyRenderer::Begin3DRenderer(uint64_t) {
  ReleaseKeptImage();
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // Must be set before ApplyShadingFlags, since ChooseProgram answers null outside 3D.
  m_in3D = true;
  if (context) {
    BindOwnTarget(context);
    if (glDisable) {
      MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
    }
  }
  // A program already bound keeps its state: everything goes to it again.
  if (!ApplyShadingFlags() && context) {
    ApplyProjection();
    ApplyCamera();
    ApplyLightsAndFog();
    ApplyEnvironment();
    ApplyOffsetBorder();
  } else if (context && !m_boundProgram) {
    // A change that ended without a program sends no lights from ApplyShadingFlags, so the
    // fixed-function pipeline gets them here.
    ApplyLightsAndFog();
  }
  return 0;
}

int32_t S3DOpenGLDirectlyRenderer::End3DRenderer(uint64_t) {
  // Flushed first, while the program and the 3D projection are still in place.
  const int32_t result = Flush();
  // While 3D is held, the mode, program and projection stay for the next frame part, and only the
  // flush takes place.
  if (!m_hold3D) {
    m_in3D = false;
    // Has to come before ApplyShadingFlags, which lets go of the program; afterwards BoundShader
    // would answer null and the vertex streams would stay enabled.
    if (MGLOpenGLContext::FindCurrent() && m_boundProgram) EndProgramDraw();
    // Leaves the program: 2D paint is fixed-function.
    ApplyShadingFlags();
    ApplyOrthoProjection();
  }
  return result;
}

void S3DOpenGLDirectlyRenderer::EndProgramDraw() {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return;
  MGLOpenGLContext* context = shader->GetContext();
  if (!context || context->GetCurrentProgram() != shader) return;
  shader->DisableVertexStreams();
  shader->ReleaseState();
}

// ---- Optional features ----

int32_t S3DOpenGLDirectlyRenderer::SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2,
                                                      uint32_t sizeOfParam2) {
  // The order priority and numbers outside 0 to 10 are refused with -1 before the base class sees
  // them.
  if (feature == featureOrderPriority || feature < 0 || feature > 10) return -1;
  const int32_t result = S3DRenderParameterContext::SetOptionalFeature(feature, param1, pParam2, sizeOfParam2);
  // A refusal by the base class is passed on and GL stays untouched. Without a context the value
  // is stored all the same and 0 is returned.
  if (result != 0) return result;
  if (!MGLOpenGLContext::FindCurrent()) return 0;
  const auto pointSize = [](float size) {
    // The entry point may be absent. Writing the test as a negated comparison also turns away NaN,
    // which a plain size <= 0 would let through.
    if (!glPointSize || !(size > 0.0f) || !std::isfinite(size)) return;
    MGL_GL_CHECK(glPointSize(size));
  };
  const auto lineWidth = [](float width) {
    if (!glLineWidth || !(width > 0.0f) || !std::isfinite(width)) return;
    MGL_GL_CHECK(glLineWidth(width));
  };
  switch (feature) {
    case featureSRGB: {
      // The base keeps the flag from the first argument (the record may be
      // absent).
      constexpr gl::GLenum kFramebufferSRGB = 0x8DB9;
      if (GetOptionalFeature0()) {
        MGL_GL_CHECK(glEnable(kFramebufferSRGB));
      } else {
        MGL_GL_CHECK(glDisable(kFramebufferSRGB));
      }
      break;
    }
    case featureEnvMap:
      if (m_in3D) ApplyEnvironment();
      break;
    case featureOffsetBorder:
      if (m_in3D) ApplyOffsetBorder();
      break;
    case 3:
    case 4:
    case 5:
    case 10:
      ApplyProgramValues();
      break;
    case featureContextSet: {
      OptionalContextSet record;
      // Only the mask is read from this copy. The values themselves are taken from the
      // render-buffer state, where the base class has already stored them.
      std::memcpy(static_cast<void*>(&record), pParam2, sizeof record);
      const uint32_t mask = record.nOptionMask;
      if (mask & optionCustomShader) {
        MSystem::SObject* shader = GetRenderBufferState().pShader;
        // The same filter as in AttachCustomShader: an object that is not a custom program leaves
        // the reference empty and is then removed from the base class as well, so the two agree.
        m_overrideShader.SetReference(IsCustomProgram(shader) ? shader : nullptr);
        m_overrideAttached = m_overrideShader.GetTarget() != nullptr;
        if (!m_overrideAttached) S3DRenderParameterContext::AttachCustomShader(nullptr);
      }
      if (m_in3D && (mask & (optionShadingFlag | optionCustomShader))) ApplyShadingFlags();
      if (m_in3D && (mask & optionBorderParam)) ApplyOffsetBorder();
      if (mask & (optionFaceCulling | optionDepthMask | optionBlendOp | 0x100)) ApplyProgramValues();
      if (mask & optionPointSize) pointSize(GetRenderBufferState().pointSize);
      if (mask & optionLineWidth) lineWidth(GetRenderBufferState().lineWidth);
      break;
    }
    case 8:
      pointSize(GetRenderBufferState().pointSize);
      break;
    case 9:
      lineWidth(GetRenderBufferState().lineWidth);
      break;
    default:
      break;
  }
  return 0;
}

// ---- Capacity ----

void S3DOpenGLDirectlyRenderer::FillProgramCapacity(uint32_t* words, MGLOpenGLContext* context) const {
  // Without shader programs or a context the words keep what the caller put in them.
  if (!g_glHasShaderPrograms || !context) return;
  MGLOpenGLShaderProgram* programs[3];
  for (uint32_t i = 0; i < 3; ++i) programs[i] = context->GetDefaultProgram(i == 0 ? 0u : i == 1 ? 2u : 4u);
  // Bit 0 is cleared first and set again only if the first default program really exists.
  words[2] &= ~1u;
  if (MGLOpenGLDefaultShader* first = AsDefaultShader(programs[0])) {
    words[2] |= 1;
    words[7] = uint32_t(first->GetMaxLight());
  }
  if (MGLOpenGLDefaultShader* second = AsDefaultShader(programs[1])) {
    words[2] |= 2;
    words[9] |= 0x100;
    // Shadow maps are reported only when depth textures are supported and there is a second
    // texture unit; otherwise word 8 keeps its value.
    if (context->m_bDepthTexture && context->m_maxTextureUnits > 1) {
      words[2] |= 0x100;
      words[8] = second->GetShadowMapCount();
    }
    if (context->m_maxDrawBuffers > 1) words[9] |= 0x300;
    // Replaces the light count of the first program, so when both exist the second one's limit is
    // reported.
    words[7] = uint32_t(second->GetMaxLight());
  }
}

// ---- Primitives ----

int32_t S3DOpenGLDirectlyRenderer::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                       uint32_t countIndex, uint32_t countVertex,
                                                       const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                       const S2DFloatVector* vUV, const S3DColor* color,
                                                       const uint32_t* pIndex) {
  // Returns 3 for unusable arguments and 1 without a context. The limit also keeps the offsets
  // below in 32 bits: 0x10000000 vertices times 4 floats is 0x40000000.
  if (!material || !vVertex || countVertex == 0 || countVertex > 0x10000000u || countIndex > 0x10000000u) return 3;
  if (typePrimitive < primitivePoint || typePrimitive > primitiveTriangleStrip) return 3;
  // Without indices the vertices are taken in order, so there must be at least as many of them as
  // the count asks for.
  if (!pIndex && countIndex > countVertex) return 3;
  // The normal calculation below reads positions through these indices without a further check, so
  // indices reaching past the vertices are refused here.
  if (pIndex && IndexSpan(pIndex, countIndex) > countVertex) return 3;
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return 1;
  ReleaseKeptImage();
  BindOwnTarget(context);
  SelectShaderForMaterial(material);
  if (m_boundProgram)
    return DrawWithProgram(material, nFlags, typePrimitive, countIndex, countVertex, vVertex, vNormal, vUV, color,
                           pIndex);

  // A clear or 2D paint since the lights were set turned GL's off.
  if (m_in3D && m_fixedLightsReset) ApplyLightsAndFog();
  // From here on there is no program: the vertices are turned into camera space on the processor,
  // into buffers that are kept between calls. A buffer that cannot grow ends the draw with 3.
  float* p = GrowFloats(m_viewPositions, uint64_t(countVertex) * 4, 64);
  float* nrm = vNormal ? GrowFloats(m_viewNormals, uint64_t(countVertex) * 4, 64) : nullptr;
  if (!p || (vNormal && !nrm)) return 3;
  S3DMatrix matrix;
  S3DVector vector;
  ComputeViewTransformation(matrix, vector);
  for (uint32_t i = 0; i < countVertex; ++i) {
    const S4DFloatVector& v = vVertex[i];
    for (int r = 0; r < 3; ++r) {
      // Positions take rotation and translation, normals the rotation part only. The w of the
      // input is ignored and written as 1 for positions and 0 for normals.
      p[i * 4 + r] = float(matrix.m[r][0] * v.x + matrix.m[r][1] * v.y + matrix.m[r][2] * v.z +
                           (r == 0 ? vector.x : r == 1 ? vector.y : vector.z));
      if (nrm) {
        const S4DFloatVector& q = vNormal[i];
        nrm[i * 4 + r] = float(matrix.m[r][0] * q.x + matrix.m[r][1] * q.y + matrix.m[r][2] * q.z);
      }
    }
    p[i * 4 + 3] = 1.0f;
    if (nrm) nrm[i * 4 + 3] = 0.0f;
  }
  const auto* positions = reinterpret_cast<const S4DFloatVector*>(p);
  const auto* normals = reinterpret_cast<const S4DFloatVector*>(nrm);
  const S3DColor* colors = color;
  if (!m_renderingContext.IsLightingEnabled()) {
    // GL does not light: the software shader does, in camera space, with
    // normals made for triangles that came without.
    if (!normals && kVerticesPerPrimitive[typePrimitive] == 3) m_madeNormals.SetLength(countVertex);
    // If the array could not be had, normals stays null and the shading goes on without them.
    if (!normals && kVerticesPerPrimitive[typePrimitive] == 3 && m_madeNormals.GetLength() == countVertex) {
      S4DFloatVector* made = m_madeNormals.GetData();
      for (uint32_t i = 0; i < countVertex; ++i) made[i] = S4DFloatVector{0, 0, 0, 0};
      const bool strip = typePrimitive == primitiveTriangleStrip;
      // A strip of 5 indices makes 3 triangles. A list of 8 makes 2, and the two left over are
      // ignored.
      const uint64_t triangles = strip ? (countIndex >= 3 ? countIndex - 2 : 0) : countIndex / 3;
      for (uint64_t t = 0; t < triangles; ++t) {
        uint64_t k[3] = {t * 3, t * 3 + 1, t * 3 + 2};
        if (strip) {
          // Each odd triangle of a strip swaps its last two corners to keep the winding: t = 0
          // gives 0, 1, 2 and t = 1 gives 1, 3, 2. Without the swap neighbouring normals would
          // point opposite ways and cancel out.
          k[0] = t;
          k[1] = (t & 1) ? t + 2 : t + 1;
          k[2] = (t & 1) ? t + 1 : t + 2;
        }
        uint32_t a = uint32_t(k[0]), b = uint32_t(k[1]), c = uint32_t(k[2]);
        if (pIndex) a = pIndex[a], b = pIndex[b], c = pIndex[c];
        const S4DFloatVector &A = positions[a], &B = positions[b], &C = positions[c];
        const double ux = B.x - A.x, uy = B.y - A.y, uz = B.z - A.z;
        const double vx = C.x - A.x, vy = C.y - A.y, vz = C.z - A.z;
        double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A triangle without area, or with overflowing coordinates, has no direction. Dividing by
        // its length would put NaN into vertices it shares with good triangles.
        if (!(length > 0.0) || !std::isfinite(length)) continue;
        nx /= length, ny /= length, nz /= length;
        // The normal already has length 1 here, so each triangle counts the same at its corners
        // whatever its size.
        for (uint32_t q : {a, b, c}) {
          made[q].x += float(nx);
          made[q].y += float(ny);
          made[q].z += float(nz);
        }
      }
      for (uint32_t i = 0; i < countVertex; ++i) {
        const double length = std::sqrt(double(made[i].x) * made[i].x + double(made[i].y) * made[i].y +
                                        double(made[i].z) * made[i].z);
        // The sums are brought back to length 1: (0, 0, 1) plus (1, 0, 0) becomes about (0.707, 0,
        // 0.707). Vertices no triangle used keep a zero normal.
        if (length > 0.0) {
          made[i].x = float(made[i].x / length);
          made[i].y = float(made[i].y / length);
          made[i].z = float(made[i].z / length);
        }
      }
      normals = made;
    }
    m_vertexColors.SetLength(countVertex);
    // If the colour array cannot be had, the draw still goes on with the caller's unlit colours.
    if (m_vertexColors.GetLength() == countVertex) {
      m_softwareShader.ShadeVertices(m_vertexColors.GetData(), material->SurfaceAttribute(), normals, positions,
                                     color, countVertex);
      colors = m_vertexColors.GetData();
    }
  }
  // The fixed-function matrices hold the projection alone.
  m_viewState.ResetModelView(nullptr, false);
  // The positions are in camera space already; any model-view left in GL would transform them a
  // second time.
  const int32_t result = m_renderingContext.DrawPrimitiveArrays(material, nFlags, typePrimitive, countIndex,
                                                                countVertex, positions, normals,
                                                                reinterpret_cast<const float*>(vUV), colors, pIndex);
  m_hasDrawn = true;
  return result;
}

// Draws a flat image polygon through the attached custom program. False means nothing was drawn.
// ChooseProgram gives no program outside 3D, so the answer is false there too.
bool S3DOpenGLDirectlyRenderer::DrawImageWithProgram(const MGLPaintParam& param, MGLImageObject* image,
                                                     const MGLImageRect* clip, const S2DFloatVector* points,
                                                     uint32_t count) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context || !IsCustomProgram(LiveOverrideShader())) return false;
  ReleaseKeptImage();
  BindOwnTarget(context);
  SelectShaderForMaterial(nullptr);
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader || !IsCustomProgram(shader)) return false;
  // A polygon is drawn as a fan round its first point: 5 points make 3 triangles and 9 indices.
  // The product is kept in 64 bits so that the comparison below notices when it does not fit the
  // array's 32-bit length.
  const uint64_t fan = count >= 3 ? uint64_t(count - 2) * 3 : 0;
  m_imagePositions.SetLength(count);
  m_imageCoords.SetLength(count);
  m_imageIndices.SetLength(uint32_t(fan));
  if (m_imagePositions.GetLength() != count || m_imageCoords.GetLength() != count ||
      m_imageIndices.GetLength() != fan)
    return false;
  MGLAffine affine, own;
  GetCurrent2DAffine(affine);
  param.GetTransformation(own);
  MGLAffine combined;
  combined.Product(affine, own);
  // Texel coordinates of the image (the program maps them with the
  // texture's scale and base), from the clip rectangle's origin.
  const float u0 = clip ? float(clip->x) : 0.0f, v0 = clip ? float(clip->y) : 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    // Only the position is transformed. The texture coordinate comes from the untransformed point:
    // with a clip origin of (16, 8), the point (4, 2) reads texel (20, 10) wherever it lands on
    // the target.
    const S2DFloatVector p = combined.Transform(points[i]);
    m_imagePositions.GetData()[i] = S4DFloatVector{p.x, p.y, 0.0f, 1.0f};
    m_imageCoords.GetData()[i] = S2DFloatVector{points[i].x + u0, points[i].y + v0};
  }
  for (uint32_t i = 0; i + 2 < count; ++i) {
    // Four points give the triangles 0, 1, 2 and 0, 2, 3.
    m_imageIndices.GetData()[i * 3] = 0;
    m_imageIndices.GetData()[i * 3 + 1] = i + 1;
    m_imageIndices.GetData()[i * 3 + 2] = i + 2;
  }
  // The view port's pixels as in 2D, no camera, no model transformation.
  const double w = m_viewport.w > 0 ? m_viewport.w : 1, h = m_viewport.h > 0 ? m_viewport.h : 1;
  S4DFloatMatrix projection, identity;
  MakeOrthographicProjection(!m_renderToTexture, nullptr, 0.0, w, 0.0, h, -100000.0, 100000.0, 0.0, 0.0, projection);
  identity.SetIdentity();
  m_viewState.LoadProjection(shader, projection);
  shader->SetCameraView(identity);
  shader->SetModelView(identity, false);
  // Unlit, textured by the image alone; cull, depth and blend as 2D paint.
  m_imageMaterial.SetTexture(image, 0, textureMain, 1.0f, 0.0f, nullptr);
  // Saved because these overrides belong to the 3D state and are put back after the draw.
  const int32_t cull = shader->GetCullModeOverride(), depth = shader->GetDepthModeOverride();
  shader->SetCullModeOverride(3);
  shader->SetDepthModeOverride(4);
  const S3DColor pair{0x00FFFFFFu, 0};
  shader->SetEffectColor(&pair, CombineTransparency(param.nTransparency < 0 ? 0 : param.nTransparency));
  shader->SetMaterial(&m_imageMaterial, false, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1000, 0);
  // Comes after SetMaterial, so any state that both of them set ends as the paint flags ask.
  ApplyPaintState(context, param.nFlags);
  shader->DrawPrimitiveArrays(0, primitiveTriangle, uint32_t(fan), count, m_imagePositions.GetData(), nullptr,
                              reinterpret_cast<const float*>(m_imageCoords.GetData()), nullptr,
                              m_imageIndices.GetData());
  shader->SetCullModeOverride(cull);
  shader->SetDepthModeOverride(depth);
  // The image is borrowed for this draw only.
  m_imageMaterial.SetTexture(nullptr, 0, textureMain, 1.0f, 0.0f, nullptr);
  // The draw replaced the program's projection and camera, and later 3D primitives rely on them.
  // The model-view needs no such care, as DrawWithProgram sets its own each time.
  ApplyProjection();
  ApplyCamera();
  m_hasDrawn = true;
  return true;
}

// Draws in up to three passes: offset border, back faces, front faces. The order of the state
// changes matters, since each pass leaves culling, model-view or material behind for the next;
// only the front pass decides the return value.
int32_t S3DOpenGLDirectlyRenderer::DrawWithProgram(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                   uint32_t countIndex, uint32_t countVertex,
                                                   const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                   const S2DFloatVector* vUV, const S3DColor* color,
                                                   const uint32_t* pIndex) {
  MGLOpenGLDefaultShader* shader = BoundShader();
  if (!shader) return 1;
  const OptionalContextSet& state = GetRenderBufferState();
  // Value 4 is the depth override; a change forgets the program's material.
  if (shader->GetDepthModeOverride() != state.depthMask) shader->SetDepthModeOverride(state.depthMask);
  S3DMatrix matrix;
  S3DVector vector;
  ComputeViewTransformation(matrix, vector);
  const S4DFloatMatrix modelView = ViewMatrix(matrix, vector);
  shader->SetModelView(modelView, false);
  const auto* texCoords = reinterpret_cast<const float*>(vUV);
  const S3DSurfaceAttribute& front = material->SurfaceAttribute();
  // Either the material or the renderer's own flags can ask for the normal texture here; the back
  // pass further down looks at the back surface's flags alone.
  const uint32_t tangentFront = ((front.flagsShading | GetShadingFlag()) & shadingNormalTexture) ? 0x400u : 0u;
  S3DColor filter;
  GetCurrentColors(filter);
  const float depth = modelView.m[2][3];
  // The border and back passes run without a culling override. Comparing first avoids losing the
  // program's material when the override is already 0.
  const auto resetCulling = [&] {
    if (shader->GetCullModeOverride() != 0) shader->SetCullModeOverride(0);
  };
  // Offset border: the mesh pushed out along its normals in the border
  // colour, drawn before the mesh.
  if (!shader->GetOutlineNever() && (shader->GetOutlineAll() || (front.flagsShading & shadingDrawOffsetBorder))) {
    resetCulling();
    shader->SetOutlinePass(depth, true, &filter, material);
    shader->SetMaterial(material, false, 0xFF, 0, 0x10200, 0);
    shader->DrawPrimitiveArrays(nFlags, typePrimitive, countIndex, countVertex, vVertex, vNormal, texCoords, color,
                                pIndex);
    // The outline pass has to end before the mesh itself is drawn, or that too would come out as a
    // border.
    shader->SetOutlinePass(depth, false, nullptr, nullptr);
  }
  S3DColor pair = filter;
  // Such a material ignores the stack's colours and takes a white multiplier with nothing added.
  // The border above has already used the real filter, so it is not affected.
  if (uint32_t(front.flagsShading >> 32) & 0x200) pair = S3DColor{0x00FFFFFFu, 0};
  shader->SetEffectColor(&pair, CombineTransparency(0));
  if (material->IsEnabledBackSurfaceAttribute()) {
    resetCulling();
    const S3DSurfaceAttribute& back = material->BackSurfaceAttribute();
    const uint32_t tangentBack = (back.flagsShading & shadingNormalTexture) ? 0x400u : 0u;
    // The back faces light with their normals turned round.
    shader->SetModelView(modelView, true);
    shader->SetMaterial(material, true, 0, 0, 0, 0);
    shader->DrawPrimitiveArrays(nFlags | tangentBack, typePrimitive, countIndex, countVertex, vVertex, vNormal,
                                texCoords, color, pIndex);
    // The front faces need their normals the right way round again.
    shader->SetModelView(modelView, false);
  }
  // Puts back the culling the render-buffer state asks for, which the border and back passes may
  // have set to 0.
  if (shader->GetCullModeOverride() != state.faceCulling) shader->SetCullModeOverride(state.faceCulling);
  shader->SetMaterial(material, false, 0, 0, 0, 0);
  m_hasDrawn = true;
  return shader->DrawPrimitiveArrays(nFlags | tangentFront, typePrimitive, countIndex, countVertex, vVertex, vNormal,
                                     texCoords, color, pIndex);
}

}  // namespace MirelGL
