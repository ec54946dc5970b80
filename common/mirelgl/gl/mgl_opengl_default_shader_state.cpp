// The render state of the default programs: the initial uniforms, effect
// colour, lights, fog, outline pass and materials, each uniform written
// only when its value changed since the last write.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Labels of the checked uniform writes, "function(uniform)", by uniform.
#define MGL_UNIFORM_LABEL_1I(name) "glUniform1i(" #name ")",
#define MGL_UNIFORM_LABEL_1F(name) "glUniform1f(" #name ")",
#define MGL_UNIFORM_LABEL_1FV(name) "glUniform1fv(" #name ")",
#define MGL_UNIFORM_LABEL_2FV(name) "glUniform2fv(" #name ")",
#define MGL_UNIFORM_LABEL_3F(name) "glUniform3f(" #name ")",
#define MGL_UNIFORM_LABEL_3FV(name) "glUniform3fv(" #name ")",
// Each table expands the same uniform list, so an entry's position equals the uniform's index and
// kLabels1f[index] names the very uniform that was written. The labels are built at compile time,
// so a checked write formats no string.
const char* const kLabels1i[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_1I)};
const char* const kLabels1f[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_1F)};
const char* const kLabels1fv[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_1FV)};
const char* const kLabels2fv[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_2FV)};
const char* const kLabels3f[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_3F)};
const char* const kLabels3fv[] = {MGL_DEFAULT_SHADER_UNIFORMS(MGL_UNIFORM_LABEL_3FV)};
#undef MGL_UNIFORM_LABEL_1I
#undef MGL_UNIFORM_LABEL_1F
#undef MGL_UNIFORM_LABEL_1FV
#undef MGL_UNIFORM_LABEL_2FV
#undef MGL_UNIFORM_LABEL_3F
#undef MGL_UNIFORM_LABEL_3FV
// One table is enough to test, because the others expand the same list and so have the same
// length. If the list and kUniformCount drifted apart, an index accepted by Changed could read
// past a label table.
static_assert(sizeof(kLabels1i) / sizeof(kLabels1i[0]) == MGLOpenGLDefaultShader::kUniformCount);

// The result is for callers that want it; the cached writers drop it, so a failed upload is not
// retried.
inline bool Check(const char* label) { return MGLOpenGLContext::CheckGLCall(label); }
// Takes one byte of a packed 0xRRGGBB colour, with shift 16 for red, 8 for green and 0 for blue,
// and maps it to 0..1. For 0xFF8000 the three shifts give 1.0, 0.502 and 0.0.
inline float Channel(uint32_t c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; }

}  // namespace

// ---- Cached uniform writes ----

bool MGLOpenGLDefaultShader::IsCurrent() {
  // With no context object there is nothing to compare against, so the program counts as current
  // and writes go ahead. With one, both the recorded program and the calling thread must match.
  MGLOpenGLContext* context = GetContext();
  return !context || (context->GetCurrentProgram() == this && context->IsOnRenderThread());
}

// A true result obliges the caller to upload at once, because the cache already holds the new
// values by then. The bits are compared, not the numbers: 0.0 and -0.0 count as different and are
// written, while a NaN with the same bits is not written again.
bool MGLOpenGLDefaultShader::Changed(int32_t index, const float* values, uint32_t n) {
  // glUniform writes the current program: another one's would be changed
  // and the cache would claim a write this one never got.
  if (!IsCurrent()) return false;
  // A location below zero means the linked program has no such active uniform. Returning here lets
  // callers write any uniform of the list without asking whether this program variant uses it.
  if (index < 0 || static_cast<uint32_t>(index) >= kUniformCount || m_uniformLocations[index] < 0) return false;
  CachedUniform& c = m_cache[index];
  // The first n floats alone are compared, so one uniform has to be written with the same number
  // of components each time.
  if (c.valid && std::memcmp(c.v, values, n * sizeof(float)) == 0) return false;
  std::memcpy(c.v, values, n * sizeof(float));
  c.valid = true;
  return true;
}

void MGLOpenGLDefaultShader::Write1i(int32_t index, int32_t value) {
  // The cache holds floats, so integers are compared after conversion. This is exact up to 2^24,
  // far above the switches, unit numbers and kinds written here; larger neighbouring values could
  // look equal and be skipped.
  const float v = static_cast<float>(value);
  if (!Changed(index, &v, 1)) return;
  glUniform1i(m_uniformLocations[index], value);
  Check(kLabels1i[index]);
}

void MGLOpenGLDefaultShader::Write1f(int32_t index, float value) {
  if (!Changed(index, &value, 1)) return;
  glUniform1f(m_uniformLocations[index], value);
  Check(kLabels1f[index]);
}

void MGLOpenGLDefaultShader::Write2f(int32_t index, float a, float b) {
  const float v[2] = {a, b};
  if (!Changed(index, v, 2)) return;
  // The shade coefficients are a two-element float array, the rest vec2.
  if (index == u_cosShadeCoefficient) {
    glUniform1fv(m_uniformLocations[index], 2, v);
    Check(kLabels1fv[index]);
  } else {
    glUniform2fv(m_uniformLocations[index], 1, v);
    Check(kLabels2fv[index]);
  }
}

void MGLOpenGLDefaultShader::Write3f(int32_t index, float a, float b, float c) {
  const float v[3] = {a, b, c};
  if (!Changed(index, v, 3)) return;
  glUniform3f(m_uniformLocations[index], a, b, c);
  Check(kLabels3f[index]);
}

void MGLOpenGLDefaultShader::WriteColor(int32_t index, uint32_t color) {
  // The top byte of the colour is ignored, so callers may pass a value with alpha or flag bits in
  // it.
  Write3f(index, Channel(color, 16), Channel(color, 8), Channel(color, 0));
}

void MGLOpenGLDefaultShader::ForgetUniforms() {
  // The old values stay in the entries but no longer count, so the next write of each uniform
  // reaches GL whatever its value.
  for (CachedUniform& c : m_cache) c.valid = false;
}

// ---- Options ----

void MGLOpenGLDefaultShader::SetCullModeOverride(int32_t mode) {
  // Zero means no override, as SetMaterial tests the mode for non-zero. Forgetting the last
  // attribute defeats the early return in SetMaterial, which does not compare the override modes;
  // without it a repeated material would keep the old culling.
  m_cullOverride = mode;
  m_pLastAttribute = nullptr;
}

void MGLOpenGLDefaultShader::SetDepthModeOverride(int32_t mode) {
  m_depthOverride = mode;
  // Depth state is set inside SetMaterial, so the new mode takes effect with the next material
  // applied, not at this call.
  m_pLastAttribute = nullptr;
}

void MGLOpenGLDefaultShader::SetBlendModeOverride(int32_t mode) {
  m_blendOverride = mode;
  // As with the other two overrides, the next SetMaterial must run to its end, where the blend
  // mode is chosen.
  m_pLastAttribute = nullptr;
}

// ---- Program selection and reset ----

void MGLOpenGLDefaultShader::InvalidateState() {
  // Makes the next SetMaterial apply its material in full, even if it is the one applied last.
  m_pLastAttribute = nullptr;
  DisableVertexStreams();
  // The buffers are unbound only if the context has a vertex record bound, and the record is
  // cleared with them. GL and the context's note of it must change together, or a later draw could
  // skip a bind it needs.
  if (MGLOpenGLContext* context = GetContext(); context && context->GetBoundVertexRecord()) {
    MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, 0));
    MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0));
    context->SetBoundVertexRecord(nullptr, nullptr);
  }
  ApplyCustomUniforms(true);
}

void MGLOpenGLDefaultShader::ReleaseState() {
  ReleaseVertexTexture();
  DisableVertexStreams();
  if (MGLOpenGLContext* context = GetContext(); context && context->GetBoundVertexRecord()) {
    MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, 0));
    MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0));
    context->SetBoundVertexRecord(nullptr, nullptr);
  }
  // A null material takes the release path of SetMaterial: the texture slots are freed unless that
  // was already done, and the last attribute is forgotten.
  SetMaterial(nullptr, false, 0, 0, 0, 0);
}

// Makes this program current and puts its uniforms and the members that mirror them into one known
// state. Returns 0 on success and 1 if there is no program, the thread is wrong or the program
// could not be selected; in those cases no uniform has been written.
int32_t MGLOpenGLDefaultShader::BeginRendering() {
  m_pStateOwner = nullptr;
  const uint32_t program = GetProgram();
  if (!program) return 1;
  MGLOpenGLContext* context = GetContext();
  // Another thread has no GL context: selecting there would only make the
  // context's record of its program untrue.
  if (context && !context->IsOnRenderThread()) return 1;
  if (context) {
    context->UseProgram(this);
    // The driver is asked which program is really in use, since the uniform writes below go to
    // that one. A mismatch ends the call before anything is written to another program.
    gl::GLint current = 0;
    glGetIntegerv(gl::CURRENT_PROGRAM, &current);
    if (static_cast<uint32_t>(current) != program) {
      MSystem::Trace("failed to glUseProgram\n");
      return 1;
    }
  } else {
    if (!MGL_GL_CHECK(glUseProgram(program))) return 1;
  }
  // Has to come before the writes below. With old entries still valid, a value equal to the cached
  // one would be skipped and the reset would depend on what the cache held.
  ForgetUniforms();
  Write1f(u_fpBorderOffset, 0);
  Write1f(u_fpMorphApplication, 0);
  Write1i(u_nBoneCount, 0);
  if (m_maxBone > 0) {
    MSystem::SArray<float> bones;
    // Room for nine floats per bone. The same buffer then serves the translations, which need just
    // three per bone.
    float* r = bones.GetBuffer(m_maxBone * 9);
    for (uint32_t b = 0; b < m_maxBone; ++b)
      for (uint32_t k = 0; k < 9; ++k) r[b * 9 + k] = (k % 4 == 0) ? 1.0f : 0.0f;
    // The bone arrays bypass the cache, which has room for single small values only, so their
    // locations are tested by hand here.
    const int32_t rot = m_uniformLocations[u_mat3BoneRotation];
    if (rot >= 0) {
      MGL_UNIFORM_CHECK(glUniformMatrix3fv(rot, static_cast<gl::GLsizei>(m_maxBone), gl::FALSE, r), u_mat3BoneRotation);
    }
    // The first m_maxBone * 3 floats are cleared and reused. This has to wait until the rotations
    // are uploaded, since it overwrites their identity matrices.
    for (uint32_t k = 0; k < m_maxBone * 3; ++k) r[k] = 0.0f;
    const int32_t tr = m_uniformLocations[u_vBoneTranslate];
    if (tr >= 0) {
      MGL_UNIFORM_CHECK(glUniform3fv(tr, static_cast<gl::GLsizei>(m_maxBone), r), u_vBoneTranslate);
    }
  }
  if (m_vertexTexture) {
    Write1i(u_samplerVertex, 0);
    Write1i(u_bVertexMorphing, 0);
    Write1i(u_bVertexBoneInstance, 0);
  }
  Write3f(u_vEffectMulColor, 1, 1, 1);
  Write3f(u_vEffectAddColor, 0, 0, 0);
  Write1f(u_fpEffectAlpha, 1);
  // These three mirror the effect uniforms just written. SetEffectColor compares against them and
  // skips equal values, so changing a default above without changing its mirror here would leave
  // the old colour in the shader.
  m_effectMul = 0xFFFFFF;
  m_effectAdd = 0;
  m_effectTransparency = 0;
  Write3f(u_vLightAmbientColor, 0, 0, 0);
  Write3f(u_vLightAmbientColorMul, 1, 1, 1);
  Write1i(u_countLight, 0);
  if (const int32_t types = m_uniformLocations[u_typeLighting]; types >= 0) {
    // The light types are a whole array and are cleared directly. Together with the zero light
    // count this starts the program with no light left over from earlier use.
    const gl::GLint zero[8] = {};
    MGL_UNIFORM_CHECK(glUniform1iv(types, 8, zero), u_typeLighting);
  }
  Write1i(u_bEnableFog, 0);
  // -1 marks a shadow-map entry that belongs to no light. The stored indices are cleared along
  // with the uniform, because WriteShadowEnables(false) would otherwise bring old ones back.
  for (int32_t& light : m_shadowLights) light = -1;
  m_bShadowsOff = false;
  WriteShadowEnables(true);
  Write1i(u_bMaterialShading, 0);
  Write1i(u_bMaterialToon, 0);
  Write1i(u_iMaterialTriming, 0);
  Write1i(u_bMaterialNoFogEffect, 0);
  Write1i(u_bMaterialVertexAlpha, 0);
  Write1i(u_bMaterialDoubleSide, 0);
  Write3f(u_vMaterialMulColor, 1, 1, 1);
  Write3f(u_vMaterialAddColor, 0, 0, 0);
  Write3f(u_vMaterialMulShade, 0, 0, 0);
  Write3f(u_vMaterialAddShade, 0, 0, 0);
  Write3f(u_vMaterialSpecularColor, 1, 1, 1);
  Write1f(u_fMaterialAmbient, 0);
  Write1f(u_fMaterialDiffusion, 1);
  Write1f(u_fMaterialBackDiffusion, 0);
  Write1f(u_fMaterialSpecular, 0);
  Write1f(u_fMaterialSpecularPow, 1);
  Write1f(u_fMaterialAlpha, 1);
  Write1f(u_fMaterialDeepness, 0);
  Write1f(u_fMaterialDeepnessPow, 1);
  Write1f(u_fMaterialReflection, 0);
  Write1f(u_fMaterialEmission, 0);
  Write3f(u_vMaterialBackLightMul, 0, 0, 0);
  Write3f(u_vMaterialBackLightAdd, 0, 0, 0);
  // The pair for a shade wrap of 0: 1 / (1 - 0) = 1 and 0 / (1 - 0) = 0. m_shadeWrap is set to
  // match, as SetMaterial rewrites the pair only when the wrap differs from that member.
  Write2f(u_cosShadeCoefficient, 1, 0);
  m_shadeWrap = 0.0f;
  Write1f(u_fpToonShadeThreshold, 0.5f);
  Write1f(u_fpToonShadeBrightness, 0.5f);
  Write1f(u_fMaterialRimLight, 0);
  Write1f(u_fMaterialRimDeepness, 0.1f);
  Write3f(u_vMaterialRimColor, 1, 1, 1);
  Write1i(u_bMaterialTexture, 0);
  Write1f(u_fpLuminousTexture, 0);
  Write1i(u_typeEnvironmentMapping, 0);
  Write1i(u_typeEnvironmentRefraction, 0);
  Write1f(u_fpRefractionRatio, 0);
  Write1f(u_fpRefractionParam, 1);
  if (const int32_t env = m_uniformLocations[u_mat3EnvironmentMapping]; env >= 0) {
    // An identity matrix equals its own transpose, so the transpose argument makes no difference
    // here, unlike in the upload of m_envMatrix.
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    MGL_UNIFORM_CHECK(glUniformMatrix3fv(env, 1, gl::FALSE, id), u_mat3EnvironmentMapping);
  }
  Write1f(u_fpNormalTexture, 0);
  Write1f(u_fpBumpHeight, 0);
  Write1i(u_bMaterialAlphaTexture, 0);
  Write1f(u_fpAlphaCoefficient, 1);
  Write1f(u_fpAlphaBase, 0);
  Write1i(u_bMaterialSpecularTexture, 0);
  Write1i(u_bMaterialGlobalAOTexture, 0);

  // Samplers of different types may not share a unit, or every draw fails:
  // the shadow-map arrays start on their unit 1, the cube map on the last
  // unit, every 2D sampler on 0 until its slot binds.
  if (const int32_t shadow = m_uniformLocations[u_samplerShadowmap]; shadow >= 0) {
    gl::GLint units[12];
    for (gl::GLint& u : units) u = 1;
    // A shadow-map count outside 1..12 is treated as 1, which keeps the upload within the twelve
    // prepared units.
    const uint32_t n = m_shadowMapCount >= 1 && m_shadowMapCount <= 12 ? m_shadowMapCount : 1;
    // If the array upload fails, the sampler is set as a single value, so that it still leaves
    // unit 0 to the 2D samplers.
    if (!MGL_UNIFORM_CHECK(glUniform1iv(shadow, static_cast<gl::GLsizei>(n), units), u_samplerShadowmap)) {
      MGL_UNIFORM_CHECK(glUniform1i(shadow, 1), u_samplerShadowmap);
    }
  }
  {
    // The last unit is the lower of the driver's limit and the context's own table, less one. With
    // 16 driver units and a table at least that long, the cube sampler goes to unit 15. Without a
    // context, 32 units are assumed before the same clamp.
    int32_t last = context ? context->m_maxTextureImageUnits - 1 : 31;
    if (last > static_cast<int32_t>(MGLOpenGLContext::kTextureUnits) - 1) last = MGLOpenGLContext::kTextureUnits - 1;
    if (last < 0) last = 0;
    Write1i(u_samplerEnvironmentCube, last);
  }

  // The four bone-weight attribute arrays are off.
  for (const char* name : {"a_vVertexBoneWeight0", "a_vVertexBoneWeight4", "a_vVertexBoneWeight8",
                           "a_vVertexBoneWeight12"}) {
    // The index is looked up by name and then turned into this program's location; an attribute
    // the program lacks gives a negative location and is skipped.
    const int32_t location = GetAttributeLocation(static_cast<uint32_t>(AttributeIndexOf(name)));
    if (location >= 0) DisableAttribute(location);
  }
  // The three matrices start as identity, so a draw made before a camera is set uses defined
  // values.
  S4DFloatMatrix identity;
  identity.SetIdentity();
  SetPerspectiveView(identity);
  SetCameraView(identity);
  SetModelView(identity, false);
  UnbindUnit(0);
  // The slots are forgotten without GL calls, and the null attribute below makes the next
  // SetMaterial bind its textures anew.
  for (SlotState& slot : m_slots) slot = SlotState();
  m_pLastAttribute = nullptr;
  m_bMaterialCleared = true;
  return 0;
}

// Clears one texture unit in GL and in the context's table, and leaves unit 0 active, which is the
// unit the other methods here return to when they finish.
void MGLOpenGLDefaultShader::UnbindUnit(uint32_t unit) {
  MGLOpenGLContext* context = GetContext();
  gl::GLenum target = gl::TEXTURE_2D;
  // Each unit has a separate binding per target, so binding 0 to the wrong target would leave the
  // texture in place. The recorded target tells whether a 2D, array or cube texture has to go.
  if (context) context->GetTextureUnitBinding(unit, &target);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
  }
  MGL_GL_CHECK(glBindTexture(target, 0));
  if (context) context->SetTextureUnitBinding(unit, nullptr, gl::TEXTURE_2D);
  if (glActiveTexture && unit != 0) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
}

void MGLOpenGLDefaultShader::WriteShadowEnables(bool allOff) {
  const int32_t location = m_uniformLocations[u_iEnableShadowmap];
  // This upload is not cached, so it tests the location and the current program itself, as Changed
  // does for the cached writes.
  if (location < 0 || !IsCurrent()) return;
  gl::GLint values[12];
  // allOff changes what is sent and leaves m_shadowLights alone. That is what lets a material
  // without shadows be followed by one with them, without setting up the maps again.
  for (int i = 0; i < 12; ++i) values[i] = allOff ? -1 : m_shadowLights[i];
  MGL_UNIFORM_CHECK(glUniform1iv(location, 12, values), u_iEnableShadowmap);
}

// ---- Effect colour, lights and fog ----

void MGLOpenGLDefaultShader::SetEffectColor(const S3DColor* colors, int32_t transparency) {
  // Tested before the members change: otherwise they would record a colour the shader never
  // received, and the next call with the same colour would be skipped.
  if (!IsCurrent()) return;
  // No colours means the neutral pair, multiply by white and add black. The top byte is masked off
  // so that it cannot make equal colours look different.
  const uint32_t mul = colors ? colors->rgbMul & 0xFFFFFF : 0xFFFFFF;
  const uint32_t add = colors ? colors->rgbAdd & 0xFFFFFF : 0;
  if (mul != m_effectMul) {
    m_effectMul = mul;
    if (mul == 0xFFFFFF)
      Write3f(u_vEffectMulColor, 1, 1, 1);
    else
      WriteColor(u_vEffectMulColor, mul);
  }
  if (add != m_effectAdd) {
    m_effectAdd = add;
    WriteColor(u_vEffectAddColor, add);
  }
  if (transparency != m_effectTransparency) {
    m_effectTransparency = transparency;
    const uint32_t t = static_cast<uint32_t>(transparency);
    // Transparency counts in 1/256: 0 is opaque, 64 gives 192 / 256 = 0.75 and 255 gives 1 / 256.
    // Values of 256 and above give 0, and so do negative ones, which become large when taken as
    // unsigned.
    const float alpha = t == 0 ? 1.0f : t <= 255 ? static_cast<float>(256 - t) / 256.0f : 0.0f;
    Write1f(u_fpEffectAlpha, alpha);
  }
}

// Sorts the entries into ambient terms and up to eight light slots, then uploads the whole arrays.
// It also drops the shadow maps, whose indices refer to the former slots, so SetShadowMaps has to
// be called after this method and not before.
void MGLOpenGLDefaultShader::SetLights(const S3DLightEntry* entries, uint32_t count) {
  if (!IsCurrent()) return;
  if (!entries) count = 0;
  float ambient[3] = {0, 0, 0}, ambientMul[3] = {1, 1, 1};
  gl::GLint types[8] = {};
  float color[8][3] = {}, brightness[8] = {}, attenuation[8] = {}, position[8][3] = {}, direction[8][3] = {},
        angle[8] = {}, gradation[8] = {};
  uint32_t slots = 0;
  // The entries that took the slots; the map covers the entries up to the
  // last of them (a count far past the entries read allocates nothing).
  uint32_t slotted[8] = {};
  // Copies an entry into a slot as it stands. Normalising the direction is left to the caller,
  // since the type 8 entries keep theirs unchanged.
  const auto fill = [&](uint32_t slot, const S3DLightEntry& e) {
    types[slot] = static_cast<gl::GLint>(e.typeLight & 0xFF);
    color[slot][0] = Channel(e.rgbColor, 16);
    color[slot][1] = Channel(e.rgbColor, 8);
    color[slot][2] = Channel(e.rgbColor, 0);
    brightness[slot] = e.fpBrightness;
    attenuation[slot] = e.fpAttenuationPower;
    position[slot][0] = e.vecPosition.x, position[slot][1] = e.vecPosition.y, position[slot][2] = e.vecPosition.z;
    direction[slot][0] = e.vecDirection.x, direction[slot][1] = e.vecDirection.y,
    direction[slot][2] = e.vecDirection.z;
    angle[slot] = e.fpAngle;
    gradation[slot] = e.fpGradation;
  };
  // The loop ends when the eighth slot is taken, so entries after that one are not read, ambient
  // ones included.
  for (uint32_t i = 0; i < count && slots < 8; ++i) {
    const S3DLightEntry& e = entries[i];
    const uint32_t kind = e.typeLight & 0xFF;
    if (kind == 1) {
      // Ambient lights add up without a limit: two of 0x808080 give about 1.004 in each channel.
      ambient[0] += Channel(e.rgbColor, 16), ambient[1] += Channel(e.rgbColor, 8), ambient[2] += Channel(e.rgbColor, 0);
    } else if (kind == 9) {
      // Type 9 entries multiply instead, starting from white, so two of 0x808080 leave about
      // 0.252. They take no slot.
      ambientMul[0] *= Channel(e.rgbColor, 16), ambientMul[1] *= Channel(e.rgbColor, 8),
          ambientMul[2] *= Channel(e.rgbColor, 0);
    } else if (kind == 2 || kind == 4 || kind == 6) {
      fill(slots, e);
      const double length = std::sqrt(double(e.vecDirection.x) * e.vecDirection.x +
                                      double(e.vecDirection.y) * e.vecDirection.y +
                                      double(e.vecDirection.z) * e.vecDirection.z);
      // A direction of length zero is left as zeros, as dividing by it would send NaN to the
      // shader.
      if (length > 0)
        for (float& d : direction[slots]) d = static_cast<float>(d / length);
      slotted[slots++] = i;
    }
  }
  const uint32_t lights = slots;
  // The map turns an entry index into a slot. With entries ambient, light, ambient, light it has
  // length 4 and holds -1, 0, -1, 1. slotted rises with the entries, so its last element gives the
  // length needed.
  m_lightSlots.SetLength(lights ? slotted[lights - 1] + 1 : 0);
  int32_t* map = m_lightSlots.GetData();
  for (uint32_t i = 0; i < m_lightSlots.GetLength(); ++i) map[i] = -1;
  for (uint32_t k = 0; k < lights; ++k) map[slotted[k]] = static_cast<int32_t>(k);
  // Type 8 entries fill the slots left after the ordinary lights. They are missing from both
  // u_countLight and the slot map, so GetLightSlotOf finds no slot for them and no shadow map can
  // attach to one.
  for (uint32_t i = 0; i < count && slots < 8; ++i)
    if ((entries[i].typeLight & 0xFF) == 8) fill(slots++, entries[i]);

  Write3f(u_vLightAmbientColor, ambient[0], ambient[1], ambient[2]);
  Write3f(u_vLightAmbientColorMul, ambientMul[0], ambientMul[1], ambientMul[2]);
  Write1i(u_countLight, static_cast<int32_t>(lights));
  const auto loc = [&](int32_t index) { return m_uniformLocations[index]; };
  // Whole arrays of eight are sent on each call. Unused slots carry zeros and so overwrite lights
  // from the call before.
  if (loc(u_typeLighting) >= 0) {
    MGL_UNIFORM_CHECK(glUniform1iv(loc(u_typeLighting), 8, types), u_typeLighting);
  }
  const struct {
    int32_t index;
    const float* values;
    int n;
  } arrays[] = {
      {u_vLightColor, &color[0][0], 3},
      {u_fpLightBrightness, brightness, 1},
      {u_fpLightAttenuationPower, attenuation, 1},
      {u_vLightPosition, &position[0][0], 3},
      {u_vLightDirection, &direction[0][0], 3},
      {u_fpLightAngle, angle, 1},
      {u_fpLightGradation, gradation, 1},
  };
  for (const auto& a : arrays) {
    if (loc(a.index) < 0) continue;
    if (a.n == 3) {
      glUniform3fv(loc(a.index), 8, a.values);
      Check(kLabels3fv[a.index]);
    } else {
      glUniform1fv(loc(a.index), 8, a.values);
      Check(kLabels1fv[a.index]);
    }
  }
  // The old indices could now point at a different light, so shadows stay off until SetShadowMaps
  // fills them again.
  for (int32_t& light : m_shadowLights) light = -1;
  WriteShadowEnables(true);
  MGLOpenGLContext* context = GetContext();
  if (context && context->m_maxTextureImageUnits > 1) UnbindUnit(1);
  // Units 1 and 4 are the two that SetShadowMaps binds. Unit 4 exists only if the driver offers at
  // least five units, hence the test.
  if (context && context->m_maxTextureImageUnits >= 5) UnbindUnit(4);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
}

// Attaches up to twelve shadow maps, drawn from at most two images, to lights that hold a slot.
// lights[i] is an index into the entries last given to SetLights. A map that cannot be used keeps
// the index -1 and the neutral values set first, while the others go on.
void MGLOpenGLDefaultShader::SetShadowMaps(uint32_t count, const int32_t* lights,
                                           const S3DShadowDescriptor* descriptors, MGLImageObject* const* images,
                                           const S4DFloatMatrix* views) {
  MGLOpenGLContext* context = GetContext();
  if (!glActiveTexture || !context || context->m_maxTextureImageUnits < 2 || !IsCurrent()) return;
  // A missing array counts as no maps, and more than twelve are cut to twelve, the size of the
  // local arrays and of the enable uniform.
  const uint32_t n = (!lights || !descriptors || !images || !views) ? 0 : count < 12 ? count : 12;
  if (n == 0) {
    UnbindUnit(1);
    if (context->m_maxTextureImageUnits >= 5) UnbindUnit(4);
    return;
  }
  const uint32_t units[2] = {1, 4};
  MGLImageObject* distinct[2] = {nullptr, nullptr};
  MGLOpenGLTextureBuffer::GLResource* records[2] = {nullptr, nullptr};
  int32_t layers[2] = {0, 0};
  gl::GLint sampler[12], layer[12];
  float unit[12][2], fixGap[12], varGap[12], projection[12][16], modelView[12][16];
  for (uint32_t i = 0; i < 12; ++i) {
    m_shadowLights[i] = -1;
    sampler[i] = 1, layer[i] = 0;
    unit[i][0] = unit[i][1] = 0.0f;
    fixGap[i] = varGap[i] = 0.0f;
    // k % 5 picks elements 0, 5, 10 and 15, the diagonal of a 4x4 matrix, so an entry that is
    // skipped later still sends an identity.
    for (int k = 0; k < 16; ++k) projection[i][k] = modelView[i][k] = (k % 5 == 0) ? 1.0f : 0.0f;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // A negative light index is caught before the cast to unsigned. GetLightSlotOf answers -1 for
    // an entry without a slot, and both cases skip the map.
    const int32_t slot = lights[i] >= 0 ? GetLightSlotOf(static_cast<uint32_t>(lights[i])) : -1;
    if (slot < 0 || !images[i]) continue;
    int32_t which = -1;
    for (int32_t k = 0; k < 2 && which < 0; ++k)
      if (distinct[k] == images[i]) which = k;
    if (which < 0) {
      // A new image takes the next of the two units; a third is dropped.
      which = !distinct[0] ? 0 : !distinct[1] ? 1 : -1;
      if (which < 0 || (which == 1 && context->m_maxTextureImageUnits < 5)) continue;
      MGLImageRect rect;
      MGLOpenGLTextureBuffer::GLResource* record =
          MGLOpenGLTextureBuffer::GetResourceForImage(context, images[i], &rect);
      if (!record || !record->texture) continue;
      // The image claims its unit only after its texture is known to exist, so one that fails
      // leaves the unit free for the next image.
      distinct[which] = images[i];
      records[which] = record;
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + units[which]));
      MGL_GL_CHECK(glBindTexture(record->target, record->texture));
      context->SetTextureUnitBinding(units[which], record, record->target);
      // Filter and wrap belong to the bound texture and are taken from its record. They must
      // follow the bind above, because glTexParameteri acts on whatever the active unit holds.
      glTexParameteri(record->target, gl::TEXTURE_MIN_FILTER, static_cast<gl::GLint>(record->filter));
      glTexParameteri(record->target, gl::TEXTURE_MAG_FILTER, static_cast<gl::GLint>(record->filter));
      glTexParameteri(record->target, gl::TEXTURE_WRAP_S, static_cast<gl::GLint>(record->wrap));
      MGL_GL_CHECK(glTexParameteri(record->target, gl::TEXTURE_WRAP_T, static_cast<gl::GLint>(record->wrap)));
    }
    const MGLOpenGLTextureBuffer::GLResource* record = records[which];
    m_shadowLights[i] = slot;
    sampler[i] = static_cast<gl::GLint>(units[which]);
    // Maps that share an image get consecutive layers, counted per unit. Usable maps with images
    // A, A, B get units 1, 1, 4 and layers 0, 1, 0.
    layer[i] = layers[which]++;
    const float w = static_cast<float>(record->imageInfo.width > 0 ? record->imageInfo.width : 1);
    const float h = static_cast<float>(record->imageInfo.height > 0 ? record->imageInfo.height : 1);
    // The size of one texel in texture coordinates; a width or height of zero was raised to 1
    // above, so the division is defined.
    unit[i][0] = 1 / w, unit[i][1] = 1 / h;
    const S3DShadowDescriptor& d = descriptors[i];
    fixGap[i] = 1.0f - d.fpFixErrorGap;
    varGap[i] = d.fpVarErrorGap;
    // The projection: orthographic for a light without a screen distance
    // (a vector light's map holds zPersScale pixels per unit), else a
    // frustum whose extents at unit distance are the half sizes / zoom.
    float* P = projection[i];
    for (int k = 0; k < 16; ++k) P[k] = 0.0f;
    const float nearZ = d.zPersNear, farZ = d.zPersFar;
    // Equal near and far distances give 0 for both terms instead of a division by zero.
    const float depthA = farZ != nearZ ? (farZ + nearZ) / (farZ - nearZ) : 0.0f;
    const float depthB = farZ != nearZ ? -2.0f * farZ * nearZ / (farZ - nearZ) : 0.0f;
    if (d.zPersScreen == 0.0f && d.zPersScale != 0.0f) {
      P[0] = d.zPersScale / (w / 2);
      P[5] = -d.zPersScale / (h / 2);
      P[10] = depthA;
      P[11] = depthB;
      P[15] = 1.0f;
    } else {
      const float z = d.zPersScreen != 0.0f ? d.zPersScreen : 1.0f;
      // Extents (w / 2) / z at distance 1: x' = z x / (w / 2) at depth 1.
      P[0] = z / (w / 2);
      P[5] = -z / (h / 2);
      P[10] = depthA;
      P[11] = depthB;
      // Copies the depth into w, which makes the later divide a perspective one. For near 1 and
      // far 3 the depth terms are 2 and -3: depth 1 gives (2 - 3) / 1 = -1 and depth 3 gives (6 -
      // 3) / 3 = 1, the two ends of the clip range.
      P[14] = 1.0f;
    }
    // Light view: rows of the axes and the ray, the position moved back.
    S4DFloatMatrix light;
    const S4DFloatVector* rows[3] = {&d.vAxisX, &d.vAxisY, &d.vRay};
    for (int r = 0; r < 3; ++r) {
      light.m[r][0] = rows[r]->x, light.m[r][1] = rows[r]->y, light.m[r][2] = rows[r]->z;
      // The last column is minus the dot product of the row with the light's position, so the
      // light itself lands on the origin of its own view.
      light.m[r][3] = -(rows[r]->x * d.vLight.x + rows[r]->y * d.vLight.y + rows[r]->z * d.vLight.z);
    }
    light.m[3][0] = light.m[3][1] = light.m[3][2] = 0.0f;
    light.m[3][3] = 1.0f;
    // The translation sits in the last column, so vectors multiply from the right: views[i] acts
    // first and the light's view second. Swapping the factors would give another transform.
    const S4DFloatMatrix combined = light * views[i];
    std::memcpy(modelView[i], &combined.m[0][0], sizeof(float) * 16);
  }
  // While the current material has shadows off, the indices are only stored. SetMaterial sends
  // them when a material with shadows follows.
  if (!m_bShadowsOff) WriteShadowEnables(false);
  const auto at = [&](Uniform u) { return m_uniformLocations[u]; };
  // Only the first n elements are uploaded. The enable array covers all twelve and holds -1 beyond
  // n, so older values left there belong to disabled maps.
  const gl::GLsizei count12 = static_cast<gl::GLsizei>(n);
  if (at(u_samplerShadowmap) >= 0) glUniform1iv(at(u_samplerShadowmap), count12, sampler);
  if (at(u_iShadowmapDepthLayer) >= 0) glUniform1iv(at(u_iShadowmapDepthLayer), count12, layer);
  if (at(u_vShadowmapUnit) >= 0) glUniform2fv(at(u_vShadowmapUnit), count12, &unit[0][0]);
  if (at(u_fpShadowmapFixErrorGap) >= 0) glUniform1fv(at(u_fpShadowmapFixErrorGap), count12, fixGap);
  if (at(u_fpShadowmapVarErrorGap) >= 0) glUniform1fv(at(u_fpShadowmapVarErrorGap), count12, varGap);
  if (at(u_mat4PerspectiveShadowmap) >= 0) UploadMatrices(at(u_mat4PerspectiveShadowmap), count12, &projection[0][0]);
  if (at(u_mat4ModelViewShadowmap) >= 0) UploadMatrices(at(u_mat4ModelViewShadowmap), count12, &modelView[0][0]);
  Check("glUniform(shadow maps)");  // the uploads above, one check
  MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
}

int32_t MGLOpenGLDefaultShader::GetLightSlotOf(uint32_t entry) const {
  // An entry past the end of the map has no slot either, since the map stops at the last entry
  // that took one.
  return entry < m_lightSlots.GetLength() ? m_lightSlots.GetData()[entry] : -1;
}

void MGLOpenGLDefaultShader::SetFog(float nearZ, float farZ, uint32_t color) {
  if (!IsCurrent()) return;
  WriteColor(u_rgbFogColor, color);
  // For near 100 and far 500 the shader gets 100 and 1 / 400 = 0.0025, so it can scale a distance
  // without dividing.
  Write1f(u_zFogNear, nearZ);
  // A zero or non-finite range gives no fog gradient rather than infinity.
  const float range = farZ - nearZ;
  // The reciprocal is tested as well as the range: a range of 1e-40 is not zero, yet 1e40
  // overflows a float. A NaN range fails the finite test and also gives 0.
  const float distance = range != 0.0f && std::isfinite(1.0f / range) ? 1.0f / range : 0.0f;
  Write1f(u_zFogDistance, distance);
}

void MGLOpenGLDefaultShader::EnableFog(bool on) { Write1i(u_bEnableFog, on ? 1 : 0); }

// ---- Outline pass ----

void MGLOpenGLDefaultShader::SetOutlinePass(float depth, bool on, const S3DColor* source, S3DMaterial* material) {
  // Returns before m_effectMul and m_effectAdd change, so that they keep describing what the
  // shader holds.
  if (!IsCurrent()) return;
  if (!on) {
    // Switching the pass off restores the normal direction and the offset, not the effect colour.
    // The next SetEffectColor does that, by comparing with the values recorded during the pass.
    Write1f(u_fpInverseNormal, 1);
    Write1f(u_fpBorderOffset, 0);
    return;
  }
  uint32_t color = m_outlineColor;
  float width = m_outlineWidth, offset = m_outlineOffset;
  // A material's own border colour and sizes replace the shader's defaults only if its border flag
  // is set.
  if (material && (material->SurfaceAttribute().nExFlags & shadingExBorderParam)) {
    const S3DSurfaceAttribute& a = material->SurfaceAttribute();
    color = a.rgbBorderColor;
    width = a.fpBorderThicknessA;
    offset = a.fpBorderThicknessB;
  }
  // The outline draws its colour alone, through the batch's colour pair.
  S3DColor pair{0xFF000000u, color & 0xFFFFFF};
  if (source) {
    S3DColor combined = *source;
    combined *= pair;
    pair = combined;
  }
  // The outline colour is recorded in the same members SetEffectColor uses. Without this the next
  // batch with its former colour would look unchanged and would be drawn in the outline's.
  m_effectMul = pair.rgbMul & 0xFFFFFF;
  m_effectAdd = pair.rgbAdd & 0xFFFFFF;
  if (m_effectMul == 0xFFFFFF)
    Write3f(u_vEffectMulColor, 1, 1, 1);
  else
    WriteColor(u_vEffectMulColor, m_effectMul);
  WriteColor(u_vEffectAddColor, m_effectAdd);
  Write1f(u_fpInverseNormal, -1);
  // A scale of zero is replaced by 1 to keep the division defined. With width 2, scale 4, depth 8
  // and offset 1 the written value is -(2 / 4 * 8 + 1) = -5.
  const float scale = m_viewParameters[2] != 0.0f ? m_viewParameters[2] : 1.0f;
  Write1f(u_fpBorderOffset, -(width / scale * depth + offset));
}

// ---- Materials ----

void MGLOpenGLDefaultShader::SetTextureFilter(bool linear, bool mipmap, bool repeat, uint32_t target) {
  MGLOpenGLContext* context = GetContext();
  if (linear) {
    if (mipmap) {
      if (context && context->m_bAnisotropy) {
        // The anisotropy asked for is capped at the context's maximum, as GL rejects or clamps
        // what lies beyond the driver's limit.
        float a = GetAnisotropy();
        if (context->m_maxAnisotropy < a) a = context->m_maxAnisotropy;
        MGL_GL_CHECK(glTexParameterf(target, gl::TEXTURE_MAX_ANISOTROPY_EXT, a));
      }
      MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_MIN_FILTER, gl::LINEAR_MIPMAP_LINEAR));
    } else {
      MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_MIN_FILTER, gl::LINEAR));
    }
    // Magnification has no mipmap modes in GL, so the mipmap choice affects the minifying filter
    // alone.
    MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_MAG_FILTER, gl::LINEAR));
  } else {
    MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_MIN_FILTER, gl::NEAREST));
    MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_MAG_FILTER, gl::NEAREST));
  }
  const gl::GLint wrap = repeat ? gl::REPEAT : gl::CLAMP_TO_EDGE;
  MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_WRAP_S, wrap));
  MGL_GL_CHECK(glTexParameteri(target, gl::TEXTURE_WRAP_T, wrap));
}

// Binds an image's texture to a unit for one slot and leaves that unit active, which the following
// SetTextureFilter call relies on. A null result means the slot has been released and holds
// nothing, so callers need not release it again after a failure.
MGLOpenGLTextureBuffer::GLResource* MGLOpenGLDefaultShader::BindSlot(uint32_t slot, MGLImageObject* image,
                                                                   uint32_t unit, bool on, MGLImageRect* rect) {
  MGLOpenGLContext* context = GetContext();
  SlotState& state = m_slots[slot];
  // Unit 0 is the material texture's: a later slot given it has run out of
  // units (GetTextureUnit answers 0 past the last one) and stays off.
  const bool fits = context && static_cast<int32_t>(unit) < context->m_maxTextureImageUnits &&
                    unit < MGLOpenGLContext::kTextureUnits && (unit != 0 || slot == slotMaterial);
  MGLOpenGLTextureBuffer::GLResource* record = nullptr;
  if (on && image && fits) record = MGLOpenGLTextureBuffer::GetResourceForImage(context, image, rect);
  if (!record || !record->texture) {
    ReleaseSlot(slot);
    return nullptr;
  }
  if (state.record && state.unit >= 0 && static_cast<uint32_t>(state.unit) != unit) ReleaseSlot(slot);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
  }
  const gl::GLenum target = record->target;
  // glEnable takes no array target; it would raise an error, so that case is left out here and
  // again when the slot is released.
  if (target != gl::TEXTURE_2D_ARRAY) {
    MGL_GL_CHECK(glEnable(target));
  }
  MGL_GL_CHECK(glBindTexture(target, record->texture));
  // The context's table is kept in step with GL, because ReleaseSlot and UnbindUnit read the
  // target back from it.
  context->SetTextureUnitBinding(unit, record, target);
  state.image = image;
  state.record = record;
  state.unit = static_cast<int32_t>(unit);
  return record;
}

void MGLOpenGLDefaultShader::ReleaseSlot(uint32_t slot) {
  SlotState& state = m_slots[slot];
  if (state.record && state.unit >= 0) {
    MGLOpenGLContext* context = GetContext();
    gl::GLenum target = gl::TEXTURE_2D;
    // The target comes from the context's table and not from the slot, as the slot stores none. A
    // slot that holds no record skips the GL calls and is simply reset, so releasing twice does no
    // harm.
    if (context) context->GetTextureUnitBinding(static_cast<uint32_t>(state.unit), &target);
    if (glActiveTexture) {
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + static_cast<uint32_t>(state.unit)));
    }
    MGL_GL_CHECK(glBindTexture(target, 0));
    if (target != gl::TEXTURE_2D_ARRAY) {
      MGL_GL_CHECK(glDisable(target));
    }
    if (context) context->SetTextureUnitBinding(static_cast<uint32_t>(state.unit), nullptr, gl::TEXTURE_2D);
  }
  state = SlotState();
}

void* MGLOpenGLDefaultShader::SetMaterialTexture(MGLImageObject* image, uint32_t unit, bool on, uint32_t flags,
                                                 uint32_t flags2) {
  MGLImageRect rect;
  MGLOpenGLTextureBuffer::GLResource* record = BindSlot(slotMaterial, image, unit, on, &rect);
  if (!record) {
    // The shader's switch goes off with the texture, so it does not sample a unit that has nothing
    // bound.
    Write1i(u_bMaterialTexture, 0);
    if (glActiveTexture) glActiveTexture(gl::TEXTURE0);
    return nullptr;
  }
  const float w = static_cast<float>(record->imageInfo.width > 0 ? record->imageInfo.width : 1);
  const float h = static_cast<float>(record->imageInfo.height > 0 ? record->imageInfo.height : 1);
  Write1i(u_bMaterialTexture, 1);
  Write1i(u_samplerMaterialTexture, static_cast<int32_t>(unit));
  // Without the flag, texture coordinates count in pixels and are divided by the image size; with
  // it they are used as they are. The base moves them to the image's rectangle: for a 256 by 128
  // image and a rectangle at x = 64, the scale is 1/256, 1/128 and the base x is 0.25.
  if (flags2 & 0x100)
    Write2f(u_vMaterialTextureScale, 1, 1);
  else
    Write2f(u_vMaterialTextureScale, 1 / w, 1 / h);
  Write2f(u_vMaterialTextureBase, static_cast<float>(rect.x) / w, static_cast<float>(rect.y) / h);
  // Smoothing needs the shader's setting, the texture's own permission and flag 0x400 together; if
  // one is missing the texture is drawn with nearest filtering.
  const bool linear = m_bSmoothTextures && record->linearFilter && (flags & 0x400);
  const bool mipmap = record->owner && record->owner->GetGenerateMipmaps();
  SetTextureFilter(linear, mipmap, (flags & 0x100) || record->repeat, record->target);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
  return record;
}

void MGLOpenGLDefaultShader::SetEnvironmentMap(MGLImageObject* image, uint8_t kind, const S3DFloatMatrix& matrix) {
  const S3DFloatMatrix flip(1, 0, 0, 0, -1, 0, 0, 0, 1);
  // Multiplying by diag(1, -1, 1) on both sides turns the y axis round in source and result.
  // Elements [0][1], [1][0], [1][2] and [2][1] change sign, while [1][1] is negated twice and
  // stays.
  const S3DFloatMatrix flipped = flip * matrix * flip;
  // The kind is stored one higher so that 0 can mean no map: kind 1 with an image becomes 2.
  const int32_t envKind = image ? kind + 1 : 0;
  // The material applied last read the old map: it is applied again.
  if (image != m_pEnvImage || envKind != m_envKind || std::memcmp(&flipped, &m_envMatrix, sizeof flipped) != 0)
    m_pLastAttribute = nullptr;
  m_pEnvImage = image;
  m_envKind = envKind;
  m_envMatrix = flipped;
}

void MGLOpenGLDefaultShader::SetRefractionMap(MGLImageObject* image, uint8_t kind, float ratio) {
  const int32_t refractKind = image ? kind + 1 : 0;
  if (image != m_pRefractImage || refractKind != m_refractKind || (image && ratio != m_refractRatio))
    m_pLastAttribute = nullptr;
  // Stored after the comparison above, which needs the old values to decide whether the last
  // material has to be applied again. The ratio is left as it was when no image is given.
  m_pRefractImage = image;
  m_refractKind = refractKind;
  if (image) m_refractRatio = ratio;
}

// Gives each further texture of the material the next free unit and sets its uniforms. A texture
// that is off or cannot be bound uses up no unit, so the units stay consecutive and depend on the
// order of the blocks below. Runs after SetMaterialTexture, which takes unit 0.
void MGLOpenGLDefaultShader::BindMaterialSlots(S3DMaterial* material, bool back, uint32_t F, uint32_t F2) {
  // The first texture of a kind among the material's five entries.
  const auto entry = [&](int32_t type) -> int32_t {
    return back ? material->FindBackTextureTypeOf(type) : material->FindTextureTypeOf(type);
  };
  const auto imageOf = [&](int32_t i) { return i < 0 ? nullptr : back ? material->GetBackTexture(i) : material->GetTexture(i); };
  const auto application = [&](int32_t i) {
    return i < 0 ? 0.0f : back ? material->GetBackTextureApplication(i) : material->GetTextureApplication(i);
  };
  const auto parameter = [&](int32_t i) {
    return i < 0 ? 0.0f : back ? material->GetBackTextureParameter(i) : material->GetTextureParameter(i);
  };
  // Counting starts after the program's own textures, plus one if the vertex texture occupies a
  // unit.
  uint32_t index = GetTextureCount() + (m_vertexTexture ? 1 : 0);
  const auto sizeOf = [](const MGLOpenGLTextureBuffer::GLResource* r, float* w, float* h) {
    *w = static_cast<float>(r->imageInfo.width > 0 ? r->imageInfo.width : 1);
    *h = static_cast<float>(r->imageInfo.height > 0 ? r->imageInfo.height : 1);
  };
  const auto matrix = [&] {
    // The matrix goes row by row with the transpose flag set, since GL stores matrices by columns.
    const int32_t l = m_uniformLocations[u_mat3EnvironmentMapping];
    if (l < 0) return;
    const float n[9] = {m_envMatrix.m[0][0], m_envMatrix.m[0][1], m_envMatrix.m[0][2], m_envMatrix.m[1][0],
                        m_envMatrix.m[1][1], m_envMatrix.m[1][2], m_envMatrix.m[2][0], m_envMatrix.m[2][1],
                        m_envMatrix.m[2][2]};
    MGL_UNIFORM_CHECK(glUniformMatrix3fv(l, 1, gl::TRUE, n), u_mat3EnvironmentMapping);
  };
  MGLImageRect rect;
  float w = 1, h = 1;

  // Environment: the material's own (mapping kind 2) or the global map.
  {
    MGLImageObject* image = nullptr;
    int32_t kind = 0;
    // The material's own map has priority: with flag 0x2000 set the global one is not considered,
    // even if the material turns out to hold no environment texture.
    if (F & 0x2000) image = imageOf(entry(textureEnvironment)), kind = 2;
    else if ((F & 0x4000) && m_pEnvImage) image = m_pEnvImage, kind = m_envKind ? m_envKind : 2;
    auto* r = image ? BindSlot(slotEnvironment, image, GetTextureUnit(index), true, &rect) : nullptr;
    // BindSlot releases the slot itself when it fails, so this covers just the case where it was
    // not called.
    if (!image) ReleaseSlot(slotEnvironment);
    if (r) {
      // GetTextureUnit(index) is the unit BindSlot was given a moment ago; index moves on only now
      // that the bind has succeeded.
      const int32_t unit = static_cast<int32_t>(GetTextureUnit(index++));
      sizeOf(r, &w, &h);
      if (r->target == gl::TEXTURE_CUBE_MAP) {
        Write1i(u_samplerEnvironmentCube, unit);
        // A cube texture is sampled by a shader path of its own, so kind 3 replaces whatever kind
        // was chosen above. It needs no rectangle, hence no scale or base.
        kind = 3;
      } else {
        Write1i(u_samplerEnvironmentMapping, unit);
        Write2f(u_vEnvMapingTextureScale, static_cast<float>(rect.w) / w, static_cast<float>(rect.h) / h);
        Write2f(u_vEnvMapingTextureBase, static_cast<float>(rect.x) / w, static_cast<float>(rect.y) / h);
      }
      Write1i(u_typeEnvironmentMapping, kind);
      matrix();
      SetTextureFilter(m_bSmoothTextures && r->linearFilter, r->owner && r->owner->GetGenerateMipmaps(), false,
                       r->target);
    } else {
      Write1i(u_typeEnvironmentMapping, 0);
    }
  }
  // Refraction through the global refraction map.
  {
    const bool on = (F2 & 0x40) && m_pRefractImage;
    auto* r = on ? BindSlot(slotRefraction, m_pRefractImage, GetTextureUnit(index), true, &rect) : nullptr;
    if (!on) ReleaseSlot(slotRefraction);
    if (r) {
      const int32_t unit = static_cast<int32_t>(GetTextureUnit(index++));
      sizeOf(r, &w, &h);
      if (r->target == gl::TEXTURE_CUBE_MAP) {
        Write1i(u_samplerEnvironmentCube, unit);
      } else if (m_refractKind == 4) {
        Write1i(u_samplerViewportMapping, unit);
      } else {
        Write1i(u_samplerEnvironmentMapping, unit);
        Write2f(u_vEnvMapingTextureScale, static_cast<float>(rect.w) / w, static_cast<float>(rect.h) / h);
      }
      Write1i(u_typeEnvironmentRefraction, m_refractKind);
      Write2f(u_vEnvMapingTextureBase, static_cast<float>(rect.x) / w, static_cast<float>(rect.y) / h);
      matrix();
      const S3DSurfaceAttribute& a = back ? material->BackSurfaceAttribute() : material->SurfaceAttribute();
      Write1f(u_fpRefractionRatio, a.fpRefraction);
      SetTextureFilter(m_bSmoothTextures && r->linearFilter, false, false, r->target);
    } else {
      Write1i(u_typeEnvironmentRefraction, 0);
    }
  }
  // The viewport depth for viewport refraction.
  {
    // Reads the refraction slot, so this block must stay behind the one that fills it. Without a
    // bound viewport refraction the depth image is released.
    const bool on = m_slots[slotRefraction].record && m_refractKind == 4 && m_pViewportDepthImage;
    auto* r = on ? BindSlot(slotViewportDepth, m_pViewportDepthImage, GetTextureUnit(index), true, &rect) : nullptr;
    if (!on) ReleaseSlot(slotViewportDepth);
    if (r) {
      Write1i(u_samplerViewportDepth, static_cast<int32_t>(GetTextureUnit(index++)));
      sizeOf(r, &w, &h);
      Write2f(u_vViewportUnit, 1 / w, 1 / h);
      SetTextureFilter(m_bSmoothTextures && r->linearFilter, false, false, r->target);
    }
  }
  // The material's own textures with a sampler, a scale and a base each.
  struct Own {
    uint32_t slot;
    int32_t type;
    bool on;
    int32_t sampler;
    int32_t scale;  // -1: none
    int32_t base;
  };
  const Own own[] = {
      {slotLuminous, textureLuminous, (F & 0x400000) != 0, u_samplerLuminousTexture, u_vLuminousTextureScale,
       u_vLuminousTextureBase},
      {slotAlpha, textureAlpha, (F & 0x800000) != 0, u_samplerAlphaMapping, u_vAlphaMapingTextureScale,
       u_vAlphaMapingTextureBase},
      {slotNormal, textureNormal, (F & 0x8000) != 0, u_samplerNormalTexture, u_vNormalTextureScale,
       u_vNormalTextureBase},
      {slotHeight, textureHeight, (F & 0x40000000) != 0, u_samplerHeightTexture, u_vHeightTextureScale,
       u_vHeightTextureBase},
      {slotSpecular, textureSpecular, (F2 & 0x80) != 0, u_samplerSpecularTexture, u_vSpecularTextureScale,
       u_vSpecularTextureBase},
      {slotGlobalAO, textureGlobalAO, (F2 & 0x1000) != 0, u_samplerGlobalAOTexture, -1, -1},
  };
  // The units follow the order of this table, and a disabled or missing texture lets the next one
  // move up. If luminous is off, alpha takes the unit luminous would have had.
  for (const Own& o : own) {
    const int32_t e = o.on ? entry(o.type) : -1;
    auto* r = e >= 0 ? BindSlot(o.slot, imageOf(e), GetTextureUnit(index), true, &rect) : nullptr;
    if (e < 0) ReleaseSlot(o.slot);
    if (r) {
      const int32_t unit = static_cast<int32_t>(GetTextureUnit(index++));
      sizeOf(r, &w, &h);
      Write1i(o.sampler, unit);
      if (o.scale >= 0) {
        // Flag 0x100 of the second word means the coordinates are already in 0..1, as for the
        // material texture, so that both react to the flag alike.
        if (F2 & 0x100)
          Write2f(o.scale, 1, 1);
        else
          Write2f(o.scale, 1 / w, 1 / h);
        Write2f(o.base, static_cast<float>(rect.x) / w, static_cast<float>(rect.y) / h);
      }
      SetTextureFilter(m_bSmoothTextures && r->linearFilter && (F & 0x400), r->owner && r->owner->GetGenerateMipmaps(),
                       (F & 0x100) || r->repeat, r->target);
    }
    const bool bound = r != nullptr;
    switch (o.slot) {
      case slotLuminous: {
        const float strength = bound ? application(e) : 0.0f;
        const CachedUniform& c = m_cache[u_fpLuminousTexture];
        // Changes below 0.01 are not worth a write: from 0.500 to 0.505 the shader keeps 0.500.
        // Falling to 0 is written however small the step, because a remainder would keep a texture
        // on that is no longer bound.
        if (!c.valid || std::fabs(c.v[0] - strength) >= 0.01f || (strength == 0.0f && c.v[0] != 0.0f))
          Write1f(u_fpLuminousTexture, strength);
        break;
      }
      case slotAlpha:
        Write1i(u_bMaterialAlphaTexture, bound);
        // Coefficient and base are written only with a texture bound; otherwise the switch above
        // is 0 and their old values stay.
        if (bound) {
          Write1f(u_fpAlphaCoefficient, application(e));
          Write1f(u_fpAlphaBase, parameter(e));
        }
        break;
      case slotNormal: {
        const float strength = bound ? application(e) : 0.0f;
        const CachedUniform& c = m_cache[u_fpNormalTexture];
        if (!c.valid || std::fabs(c.v[0] - strength) >= 0.01f || (strength == 0.0f && c.v[0] != 0.0f))
          Write1f(u_fpNormalTexture, strength);
        break;
      }
      // Two numbers of the entry form one height, for example 0.5 * 4 = 2. Without a texture the
      // height is 0.
      case slotHeight: Write1f(u_fpBumpHeight, bound ? application(e) * parameter(e) : 0.0f); break;
      case slotSpecular: Write1i(u_bMaterialSpecularTexture, bound); break;
      case slotGlobalAO: Write1i(u_bMaterialGlobalAOTexture, bound); break;
      default:
        break;
    }
  }
  // Records the index after the last unit used here, the first one that later bindings can take.
  m_firstFreeTextureIndex = index;
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
}

void MGLOpenGLDefaultShader::ReleaseTextureSlots() {
  for (uint32_t slot = 0; slot < kTextureSlots; ++slot) ReleaseSlot(slot);
  if (glActiveTexture) glActiveTexture(gl::TEXTURE0);
  // Releasing the textures does not touch the uniforms, so each switch or strength is cleared as
  // well. Otherwise the shader would go on sampling the emptied units.
  Write1i(u_bMaterialTexture, 0);
  Write1i(u_typeEnvironmentMapping, 0);
  Write1i(u_typeEnvironmentRefraction, 0);
  Write1f(u_fpLuminousTexture, 0);
  Write1i(u_bMaterialAlphaTexture, 0);
  Write1f(u_fpNormalTexture, 0);
  Write1f(u_fpBumpHeight, 0);
  Write1i(u_bMaterialSpecularTexture, 0);
  Write1i(u_bMaterialGlobalAOTexture, 0);
}

// Applies a material's flags, culling, depth, colours, textures and blending, or returns early if
// the same record, flags and textures were applied last. mask and mask2 remove flags of the
// material, and forced and forced2 add flags afterwards.
void MGLOpenGLDefaultShader::SetMaterial(S3DMaterial* material, bool back, uint32_t mask, uint32_t mask2,
                                         uint32_t forced, uint32_t forced2) {
  if (!material) {
    // Repeated calls with no material release the slots once; the flag falls again when a material
    // is applied.
    if (!m_bMaterialCleared) {
      ReleaseTextureSlots();
      m_bMaterialCleared = true;
    }
    m_pLastAttribute = nullptr;
    return;
  }
  // Uniforms go to the current program only; so does the rest of a material.
  if (!IsCurrent()) return;
  // The back attributes count only if the material has them enabled; otherwise the front ones are
  // used for the back pass too, while back still selects the culling.
  const bool useBack = back && material->IsEnabledBackSurfaceAttribute();
  const S3DSurfaceAttribute& a = useBack ? material->BackSurfaceAttribute() : material->SurfaceAttribute();
  // Forced bits are added after masking and so win over the mask. Flags 0x21000 with mask 0x20000
  // and forced 0x40000 give 0x41000: the depth test stays on and depth writing goes off. The upper
  // 32 bits of the flags form F2 in the same way.
  const uint32_t F = forced | (static_cast<uint32_t>(a.flagsShading) & ~mask);
  const uint32_t F2 = forced2 | (static_cast<uint32_t>(a.flagsShading >> 32) & ~mask2);
  // The values count as well as the record: a material edited in place, or
  // a new one at a freed one's address, is applied again.
  // So do its textures: one replaced in the material is bound.
  AppliedTexture textures[textureMaxCount];
  for (int32_t i = 0; i < textureMaxCount; ++i) {
    textures[i] = useBack ? AppliedTexture{material->GetBackTexture(i), material->GetBackTextureFlags(i),
                                           material->GetBackTextureApplication(i), material->GetBackTextureParameter(i)}
                          : AppliedTexture{material->GetTexture(i), material->GetTextureFlags(i),
                                           material->GetTextureApplication(i), material->GetTextureParameter(i)};
  }
  const bool sameTextures =
      std::equal(textures, textures + textureMaxCount, m_lastTextures) && m_pLastOverride == m_pTextureOverride;
  if (m_pLastAttribute == &a && m_lastFlags == F && m_lastFlags2 == F2 && m_lastAttribute == a && sameTextures)
    return;
  std::copy(textures, textures + textureMaxCount, m_lastTextures);
  m_pLastOverride = m_pTextureOverride;
  m_pLastAttribute = &a;
  // A copy is kept besides the address, since comparing a record with itself through its pointer
  // would never show an edit.
  m_lastAttribute = a;
  m_lastFlags = F;
  m_lastFlags2 = F2;
  m_bMaterialCleared = false;
  MGLOpenGLContext* context = GetContext();
  if (context) ++context->FrameCounters().materialSwitches;

  // Switches.
  Write1i(u_bMaterialShading, (F & 0xFF) != 0);
  Write1i(u_bMaterialToon, m_bForceToon || (F & 0x8));
  // Flag 0x800 chooses between the two kinds and has no effect unless 0x200 is set: 0x200 gives 1,
  // both give 2, 0x800 alone gives 0.
  Write1i(u_iMaterialTriming, (F & 0x200) ? ((F & 0x800) ? 2 : 1) : 0);
  Write1i(u_bMaterialNoFogEffect, (F & 0x10000000) != 0);
  Write1i(u_bMaterialVertexAlpha, (F & 0x20000000) != 0);

  MGL_GL_CHECK(glEnable(gl::BLEND));

  // Culling.
  const int32_t cull = m_cullOverride ? m_cullOverride : back ? 2 : (F & 0x10000) ? 1 : 3;
  if (cull == 3) {
    Write1i(u_bMaterialDoubleSide, 1);
    MGL_GL_CHECK(glDisable(gl::CULL_FACE));
    if (context) context->m_bCullingDisabled = true;
  } else {
    Write1i(u_bMaterialDoubleSide, 0);
    MGL_GL_CHECK(glEnable(gl::CULL_FACE));
    if (cull == 1)
      MGL_GL_CHECK(glCullFace(gl::BACK));
    else
      MGL_GL_CHECK(glCullFace(gl::FRONT));
    if (context) {
      context->m_bCullingDisabled = false;
      context->m_bCullBack = cull == 1;
    }
  }

  // Depth: 1 test and write, 2 test only, 3 GREATER only, others no test.
  int32_t depth = m_depthOverride;
  // An override of 0 leaves the choice to the flags: 0x20000 switches the test off and wins over
  // 0x40000, which keeps the test but stops writing.
  if (depth == 0) depth = (F & 0x20000) ? 4 : (m_bNoDepthWrite || (F & 0x40000)) ? 2 : 1;
  if (depth >= 1 && depth <= 3) {
    MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
    if (depth == 3)
      MGL_GL_CHECK(glDepthFunc(gl::GREATER));
    else
      MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
    if (depth == 1)
      MGL_GL_CHECK(glDepthMask(gl::TRUE));
    else
      MGL_GL_CHECK(glDepthMask(gl::FALSE));
  } else {
    MGL_GL_CHECK(glDisable(gl::DEPTH_TEST));
    // The mask also governs glClear in GL, so after a material that does not write depth, a depth
    // clear has no effect until the mask is set again.
    MGL_GL_CHECK(glDepthMask(gl::FALSE));
  }
  if (context)
    context->m_depthMode = depth == 1   ? MGLOpenGLContext::kDepthTestWrite
                           : depth == 2 ? MGLOpenGLContext::kDepthTestNoWrite
                           : depth == 3 ? MGLOpenGLContext::kDepthGreaterNoWrite
                                        : MGLOpenGLContext::kDepthOff;

  // Colours as byte differences.
  const auto diff = [](uint32_t x, uint32_t y, int shift) {
    return static_cast<float>(static_cast<int32_t>((x >> shift) & 0xFF) - static_cast<int32_t>((y >> shift) & 0xFF)) /
           255.0f;
  };
  const uint32_t c = a.colorBase.rgbMul, ac = a.colorBase.rgbAdd, ms = a.colorShade.rgbMul, as = a.colorShade.rgbAdd;
  // The base colour is sent as its difference from the shade, and the shade by itself below.
  // Adding the two gives the base back: for 0xFF and 0x40, 0.749 + 0.251 = 1.
  Write3f(u_vMaterialMulColor, diff(c, ms, 16), diff(c, ms, 8), diff(c, ms, 0));
  Write3f(u_vMaterialAddColor, diff(ac, as, 16), diff(ac, as, 8), diff(ac, as, 0));
  WriteColor(u_vMaterialMulShade, ms);
  WriteColor(u_vMaterialAddShade, as);
  if (a.nExFlags & shadingExSpecularColor)
    WriteColor(u_vMaterialSpecularColor, a.rgbSpecularColor);
  else
    Write3f(u_vMaterialSpecularColor, 1, 1, 1);

  // Scalars in 1/256.
  const auto q = [](double v) { return static_cast<float>(v / 256.0); };
  // Emission is counted into the ambient term: ambient 64 and emission 32 give 0.375. Adding as
  // doubles keeps large integers from overflowing.
  Write1f(u_fMaterialAmbient, q(double(a.nAmbient) + double(a.nEmission)));
  Write1f(u_fMaterialDiffusion, q(a.nDiffusion));
  Write1f(u_fMaterialBackDiffusion, (a.nExFlags & shadingExBackDiffusion) ? q(a.nBackDiffusion) : 0.0f);
  Write1f(u_fMaterialSpecular, q(a.nSpecular));
  // A larger size means a smaller exponent, so a broader highlight: size 8 gives 32. Sizes of 1
  // and below give 256, which also avoids a division by zero.
  Write1f(u_fMaterialSpecularPow, 256.0f / static_cast<float>(a.nSpecularSize > 1 ? a.nSpecularSize : 1));
  Write1f(u_fMaterialAlpha, 1.0f - q(a.nTransparency));
  Write1f(u_fMaterialDeepness, q(a.nDeepness));
  Write1f(u_fMaterialDeepnessPow, q(a.nDeepnessPower));
  Write1f(u_fMaterialReflection, q(a.nReflection));
  Write1f(u_fMaterialEmission, (m_bFullEmission || (F2 & 0x10)) ? 1.0f : q(a.nEmission));

  // Shade wrap and toon terms.
  float wrap = 0.0f, threshold = 0.5f, brightness = 0.5f;
  if (a.nExFlags & shadingExVarietyShade) {
    wrap = a.cosShadeThreshold;
    threshold = a.fpToonShadeThreshold;
    brightness = a.fpToonShadeBrightness;
  }
  if (wrap != m_shadeWrap) {
    m_shadeWrap = wrap;
    // A wrap of 0.5 gives the pair 2 and 1. At 1 the divisor would be zero, so 1 and everything
    // above it use the fixed pair 1, 1.
    if (wrap < 1.0f)
      Write2f(u_cosShadeCoefficient, 1 / (1 - wrap), wrap / (1 - wrap));
    else
      Write2f(u_cosShadeCoefficient, 1, 1);
  }
  Write1f(u_fpToonShadeThreshold, threshold);
  Write1f(u_fpToonShadeBrightness, brightness);

  // Back light.
  if (a.nExFlags & shadingExBackLight) {
    double k = std::nearbyint(double(a.fpBackLight) * 256.0);
    // Written as a negated test so that NaN, which fails each comparison, becomes 0 as well. After
    // the cap the factor lies in 0..256: a back light of 0.5 gives 128 and halves both colours.
    if (!(k > 0)) k = 0;
    if (k > 256) k = 256;
    const auto scaled = [&](uint32_t color, int shift) {
      return static_cast<float>(((color >> shift) & 0xFF) * k / 256.0 / 255.0);
    };
    const uint32_t bm = a.colorBackLight.rgbMul, ba = a.colorBackLight.rgbAdd;
    Write3f(u_vMaterialBackLightMul, scaled(bm, 16), scaled(bm, 8), scaled(bm, 0));
    Write3f(u_vMaterialBackLightAdd, scaled(ba, 16), scaled(ba, 8), scaled(ba, 0));
  } else {
    Write3f(u_vMaterialBackLightMul, 0, 0, 0);
    Write3f(u_vMaterialBackLightAdd, 0, 0, 0);
  }

  // Rim light.
  if (a.nExFlags & shadingExRimLight) {
    Write1f(u_fMaterialRimLight, a.fpRimLight);
    Write1f(u_fMaterialRimDeepness, a.fpRimLightDeepness);
    WriteColor(u_vMaterialRimColor, a.rgbRimLightColor);
  } else {
    // The values of BeginRendering again, so a material without rim light does not inherit that of
    // the one before.
    Write1f(u_fMaterialRimLight, 0);
    Write1f(u_fMaterialRimDeepness, 0.1f);
    Write3f(u_vMaterialRimColor, 1, 1, 1);
  }

  // Shadows off for this material; the stored indices return after it.
  const bool shadowsOff = (F & 0x2000000) != 0;
  // The array is sent only when the setting changes. Going back to false sends the stored indices,
  // including those SetShadowMaps saved in the meantime.
  if (shadowsOff != m_bShadowsOff) {
    m_bShadowsOff = shadowsOff;
    WriteShadowEnables(shadowsOff);
  }

  // The material texture on unit 0.
  const int32_t slot = useBack ? material->FindBackTextureTypeOf(textureMain) : material->FindTextureTypeOf(textureMain);
  MGLImageObject* image = slot < 0 ? nullptr : useBack ? material->GetBackTexture(slot) : material->GetTexture(slot);
  // The override image replaces the material's own and is switched on even if flag 0x1000 is
  // clear.
  if (m_pTextureOverride) image = m_pTextureOverride;
  SetMaterialTexture(image, 0, (F & 0x1000) != 0 || m_pTextureOverride, F, F2);
  BindMaterialSlots(material, useBack, F, F2);

  // Blend.
  if (context) context->SetBlendMode(m_blendOverride ? m_blendOverride : (F2 & 0x8) ? 0 : 2);
}

}  // namespace MirelGL
