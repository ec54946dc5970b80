/*
 * Holds the parameters of three lighting programs and feeds them to the GPU by three routes: the
 * linked program, a uniform table, or a render context. In each class a position in kUniforms ties
 * together a uniform's name, its stored value from GetValue and its program index in m_indices, so
 * these three must stay in step. Setters store into members and then call Upload with that fixed
 * position. Linking declares the uniforms, looks up their indices and uploads the stored values,
 * which is how settings made earlier reach the program. Image samplers are refreshed before values
 * are handed on by any route.
 */
#include "common/mirelgl/gl/mgl_opengl_lighting_shaders.h"

#include <cmath>

#include "common/mirelgl/gl/mgl_opengl_effect_class.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using Value = S3DShaderUniformValue;

MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLDelayLightShader, "MirelGL::MGLOpenGLDelayLightShader",
                             S3DDelayLightShaderInterface)
MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLSSGISamplingShader, "MirelGL::MGLOpenGLSSGISamplingShader",
                             S3DSSGISamplerInterface)
MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLSSGIComposerShader, "MirelGL::MGLOpenGLSSGIComposerShader",
                             S3DSSGIComposerInterface)

namespace {

// Resets the whole description first, so fields not assigned below keep their defaults and nothing
// survives from an earlier use of d. The three programs differ only in flags, targets and fragment
// text.
void Describe(S3DRenderDevice::ProgramDescription* d, uint32_t flags, int32_t targets, const char* fragment) {
  *d = S3DRenderDevice::ProgramDescription();
  d->programType = 0;
  d->language = 1;
  d->version = 0;
  d->baseShader = 0;
  d->featureFlags = flags;
  d->renderTargets = targets;
  d->localSize[0] = d->localSize[1] = d->localSize[2] = 1;
  d->fragment.text = fragment;
}

// Position i of a texture list, null past its count or for a null list.
MGLImageObject* At(MGLImageObject* const* images, int32_t count, int32_t i) {
  // Only the upper bound is tested, so i must not be negative; callers pass constants from 0 to 5.
  // With a count of 3, position 2 gives images[2] and position 5 gives null.
  return images && i < count ? images[i] : nullptr;
}

// The table's uniforms in an order, from a table of stored values.
void ApplyTable(S3DShaderUniformTable& table, const MGLLightingUniform* uniforms, const void* const* values,
                const uint32_t* order, uint32_t n) {
  // A null order means table order. Otherwise order must hold n positions, and each one picks the
  // name, type, value and count together, so reordering cannot pair a name with another uniform's
  // value.
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = order ? order[k] : k;
    table.SetUniform(uniforms[i].name, uniforms[i].type, values[i], uniforms[i].count);
  }
}

// Same walk as ApplyTable, but the uniforms go to a render context by name. A null context is
// accepted and does nothing.
void ApplyContext(S3DRenderContext* context, const MGLLightingUniform* uniforms, const void* const* values,
                  const uint32_t* order, uint32_t n) {
  if (!context) return;
  S3DRenderBufferInterface* buffer = context;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = order ? order[k] : k;
    buffer->SetCustomShaderUniform(uniforms[i].name, uniforms[i].type, values[i],
                                   static_cast<uint32_t>(uniforms[i].count));
  }
}

// Declares the whole set before looking up any index, so every lookup runs against the complete
// set. The indices array must have room for n entries and is filled in table order, which Upload
// relies on.
void Declare(MGLOpenGLCustomShader* program, const MGLLightingUniform* uniforms, uint32_t n, int32_t* indices) {
  for (uint32_t i = 0; i < n; ++i) program->DeclareUniform(uniforms[i].name, uniforms[i].type, uniforms[i].count);
  for (uint32_t i = 0; i < n; ++i) indices[i] = program->FindUniform(uniforms[i].name);
}

// Very close to 1/255: a byte of 255 becomes about 1 and a byte of 128 about 0.502.
constexpr float kByte = 0.003921569f;

}  // namespace

// ---- Delay light ----

const MGLLightingUniform MGLOpenGLDelayLightShader::kUniforms[kUniformCount] = {
    {u"u_samplerDepth", Value::typeSampler, 1},    {u"u_samplerNormal", Value::typeSampler, 1},
    {u"u_samplerSpecular", Value::typeSampler, 1}, {u"u_mat4SamplePers", Value::typeMat4, 1},
    {u"u_fpDiffusion", Value::typeFloat, 1},       {u"u_fpSpecular", Value::typeFloat, 1},
    {u"u_fpAirScattering", Value::typeFloat, 1},   {u"u_fpAirRcpUnit", Value::typeFloat, 1},
    {u"u_typeDLighting", Value::typeInt, 1},       {u"u_vDLPosition", Value::typeVec3, 1},
    {u"u_vDLDirection", Value::typeVec3, 1},       {u"u_vDLColor", Value::typeVec3, 1},
    {u"u_fpDLBrightness", Value::typeFloat, 1},    {u"u_fpDLAttenuationPower", Value::typeFloat, 1},
    {u"u_fpDLAngle", Value::typeFloat, 1},         {u"u_fpDLGradation", Value::typeFloat, 1},
};

// The namespace qualifier is needed: inside the class the plain name finds this one-argument
// member, which hides the four-argument helper.
void MGLOpenGLDelayLightShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0x800E00, 2, effect_glsl::kDelayLightText);
}

// The index array has no initialiser in the class, so it is filled here. Until linking stores real
// indices, setters may already call Upload, and -1 keeps them from naming some arbitrary uniform.
MGLOpenGLDelayLightShader::MGLOpenGLDelayLightShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {
  for (int32_t& i : m_indices) i = -1;
}

MGLOpenGLDelayLightShader::~MGLOpenGLDelayLightShader() = default;

// The array is rebuilt on each call from member addresses and must list them in kUniforms order.
// The result points into this object, so it shows later changes to the member and must not outlive
// the shader. A position of 16 or more gives null.
const void* MGLOpenGLDelayLightShader::GetValue(uint32_t i) const {
  const void* const values[kUniformCount] = {
      m_depth.Address(), m_normal.Address(),      m_specularImage.Address(), m_samplePers,
      &m_diffusion,      &m_specular,             &m_airScattering,          &m_airRcpUnit,
      &m_type,           m_position,              m_direction,               m_color,
      &m_brightness,     &m_attenuationPower,     &m_angle,                  &m_gradation};
  return i < kUniformCount ? values[i] : nullptr;
}

// Sends the currently stored value, so a setter must write its member before calling this. Only
// GetValue checks the range; i must be below kUniformCount for the other two arrays.
void MGLOpenGLDelayLightShader::Upload(uint32_t i) {
  SetUniform(m_indices[i], kUniforms[i].type, GetValue(i), kUniforms[i].count);
}

// A link that reports a change has its sampler uploaded again; the others cost no upload. The
// numbers are the samplers' positions in kUniforms and must change if the table is reordered.
void MGLOpenGLDelayLightShader::RefreshImages() {
  if (m_depth.Refresh()) Upload(0);
  if (m_normal.Refresh()) Upload(1);
  if (m_specularImage.Refresh()) Upload(2);
}

// The refresh comes first so that the base class applies samplers that already reflect images that
// have gone.
void MGLOpenGLDelayLightShader::ApplyCustomUniforms(bool force) {
  RefreshImages();
  MGLOpenGLCustomShader::ApplyCustomUniforms(force);
}

// Declare has to run before the upload loop, because Upload reads the indices it fills. The loop
// covers every position, so anything set before linking, or left at its default, arrives now.
void MGLOpenGLDelayLightShader::OnProgramLinked() {
  RefreshImages();
  Declare(this, kUniforms, kUniformCount, m_indices);
  for (uint32_t i = 0; i < kUniformCount; ++i) Upload(i);
}

// Values are gathered after the refresh so that sampler entries are current. The table is filled
// by name, so m_indices is not used for it.
void MGLOpenGLDelayLightShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyTable(table, kUniforms, values, nullptr, kUniformCount);
}

// The refresh happens even for a null context; only the hand-over in ApplyContext is skipped then.
void MGLOpenGLDelayLightShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyContext(context, kUniforms, values, nullptr, kUniformCount);
}

// Copies each field of the entry into its member and uploads it straight after, so nothing refers
// to the entry once this returns. The Upload numbers are kUniforms positions and do not follow the
// order of the statements.
void MGLOpenGLDelayLightShader::SetLight(const S3DLightEntry& light) {
  // Only the low byte counts as the type: 0x0102 is stored as 2. It is widened because the uniform
  // is declared as an int.
  m_type = static_cast<int32_t>(light.typeLight & 0xFF);
  Upload(8);
  // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For example 0xFF8000 gives 1,
  // about 0.502 and 0; the top byte is ignored.
  const uint32_t rgb = light.rgbColor;
  m_color[0] = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
  m_color[1] = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
  m_color[2] = static_cast<float>(rgb & 0xFF) / 255.0f;
  Upload(11);
  m_brightness = light.fpBrightness;
  Upload(12);
  m_attenuationPower = light.fpAttenuationPower;
  Upload(13);
  m_position[0] = light.vecPosition.x;
  m_position[1] = light.vecPosition.y;
  m_position[2] = light.vecPosition.z;
  Upload(9);
  // The length in doubles: a float square overflows above about 1e19 (the
  // direction became zero) and underflows below 1e-19 (left unnormalised).
  // A direction that is not finite is stored as zero, as a zero one stays.
  const double dir[3] = {light.vecDirection.x, light.vecDirection.y, light.vecDirection.z};
  // A direction of (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8). Even the largest float
  // squares to about 1e77, well inside the range of a double.
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  // A NaN or infinite component makes the length not finite, and a zero vector fails the second
  // test, so the division below never runs with either.
  const bool usable = std::isfinite(length) && length > 0;
  for (int c = 0; c < 3; ++c) m_direction[c] = usable ? static_cast<float>(dir[c] / length) : 0.0f;
  Upload(10);
  // The uniform receives the sum, not the entry's own angle: an angle of 0.5 with a gradation of
  // 0.25 is stored as 0.75. The gradation is also sent by itself just below.
  m_angle = light.fpAngle + light.fpGradation;
  Upload(14);
  m_gradation = light.fpGradation;
  Upload(15);
}

void MGLOpenGLDelayLightShader::SetDiffusionAndSpecular(float diffusion, float specular) {
  m_diffusion = diffusion;
  m_specular = specular;
  Upload(4);
  Upload(5);
}

// Keeps the reciprocal instead of the unit, so a unit of 50 is stored as 0.02.
void MGLOpenGLDelayLightShader::SetAirScattering(float scattering, float unit) {
  m_airScattering = scattering;
  // A unit of 0 or one that is not finite scatters nothing at distance:
  // its reciprocal is stored as 0, never infinity or NaN (NaN glow pixels).
  const float rcp = 1.0f / unit;
  // Testing the reciprocal also catches units too small to invert: 1e-39 would give 1e39, beyond
  // the range of a float, and is stored as 0.
  m_airRcpUnit = std::isfinite(rcp) && std::isfinite(unit) ? rcp : 0.0f;
  Upload(6);
  Upload(7);
}

// m16 must point to 16 floats. They are copied in the order given, without transposing, so the
// caller's array is free afterwards; null keeps the previous matrix.
void MGLOpenGLDelayLightShader::SetSamplePerspective(const float* m16) {
  if (!m16) return;
  for (int i = 0; i < 16; ++i) m_samplePers[i] = m16[i];
  Upload(3);
}

// All three links are replaced on every call. A list of 3 images supplies the normal image but
// gives null for the specular one, and that null is uploaded too, so no sampler keeps an image
// from an earlier list.
void MGLOpenGLDelayLightShader::SetGBufferTextures(MGLImageObject* const* images, int32_t count,
                                                   MGLImageObject* depth) {
  m_depth.Set(depth);
  m_normal.Set(At(images, count, 2));
  m_specularImage.Set(At(images, count, 5));
  Upload(0);
  Upload(1);
  Upload(2);
}

// ---- SSGI sampling ----

const MGLLightingUniform MGLOpenGLSSGISamplingShader::kUniforms[kUniformCount] = {
    {u"u_samplerDepth", Value::typeSampler, 1},        {u"u_samplerNormal", Value::typeSampler, 1},
    {u"u_samplerEmission", Value::typeSampler, 1},     {u"u_samplerDiffusion", Value::typeSampler, 1},
    {u"u_samplerSpecular", Value::typeSampler, 1},     {u"u_mat4SamplePers", Value::typeMat4, 1},
    {u"u_fpReachAO", Value::typeFloat, 1},             {u"u_fpReachAObyZ", Value::typeFloat, 1},
    {u"u_nAOSamplingCount", Value::typeInt, 1},        {u"u_nGISamplingCount", Value::typeInt, 1},
    {u"u_fpDiffusionLuminousness", Value::typeFloat, 1}, {u"u_bWith3WayMapping", Value::typeInt, 1},
    {u"u_sampler3WayComposed", Value::typeSampler, 1}, {u"u_sampler3WayEmission", Value::typeSampler, 1},
    {u"u_sampler3WayDepth", Value::typeSampler, 1},    {u"u_mat4Sample3WayPers", Value::typeMat4, 1},
};

// Entries are kUniforms positions, each appearing once; only 13 and 14 are swapped. It affects the
// two apply operations alone, while GetValue, Upload and m_indices stay in table order.
const uint32_t MGLOpenGLSSGISamplingShader::kApplyOrder[kUniformCount] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                                          8, 9, 10, 11, 12, 14, 13, 15};

// Unlike the other two programs, this one asks for 0 render targets and leaves out flag 0x800000.
void MGLOpenGLSSGISamplingShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0xE00, 0, effect_glsl::kSSGISamplingText);
}

MGLOpenGLSSGISamplingShader::MGLOpenGLSSGISamplingShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {
  for (int32_t& i : m_indices) i = -1;
}

MGLOpenGLSSGISamplingShader::~MGLOpenGLSSGISamplingShader() = default;

// Must follow kUniforms, not kApplyOrder. Samplers sit in two groups, 0 to 4 and 12 to 14, with
// scalars and a matrix between them.
const void* MGLOpenGLSSGISamplingShader::GetValue(uint32_t i) const {
  const void* const values[kUniformCount] = {
      m_depth.Address(),          m_normal.Address(),          m_emission.Address(),
      m_diffusionImage.Address(), m_specularImage.Address(),   m_samplePers,
      &m_reachAO,                 &m_reachAOByZ,               &m_aoCount,
      &m_giCount,                 &m_diffusionLuminousness,    &m_3WayMapping,
      m_threeWayComposed.Address(), m_threeWayEmission.Address(), m_threeWayDepth.Address(),
      m_3WayPers};
  return i < kUniformCount ? values[i] : nullptr;
}

void MGLOpenGLSSGISamplingShader::Upload(uint32_t i) {
  SetUniform(m_indices[i], kUniforms[i].type, GetValue(i), kUniforms[i].count);
}

// Covers both sampler groups. A new image link needs a line here, or its sampler would not follow
// the image when it goes.
void MGLOpenGLSSGISamplingShader::RefreshImages() {
  if (m_depth.Refresh()) Upload(0);
  if (m_normal.Refresh()) Upload(1);
  if (m_emission.Refresh()) Upload(2);
  if (m_diffusionImage.Refresh()) Upload(3);
  if (m_specularImage.Refresh()) Upload(4);
  if (m_threeWayComposed.Refresh()) Upload(12);
  if (m_threeWayEmission.Refresh()) Upload(13);
  if (m_threeWayDepth.Refresh()) Upload(14);
}

void MGLOpenGLSSGISamplingShader::ApplyCustomUniforms(bool force) {
  RefreshImages();
  MGLOpenGLCustomShader::ApplyCustomUniforms(force);
}

// Declaration and upload both use table order; the swapped order of kApplyOrder plays no part in
// linking.
void MGLOpenGLSSGISamplingShader::OnProgramLinked() {
  RefreshImages();
  Declare(this, kUniforms, kUniformCount, m_indices);
  for (uint32_t i = 0; i < kUniformCount; ++i) Upload(i);
}

// The values array is filled in table order even though an order is passed: ApplyTable uses the
// reordered position for the name and the value alike.
void MGLOpenGLSSGISamplingShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyTable(table, kUniforms, values, kApplyOrder, kUniformCount);
}

void MGLOpenGLSSGISamplingShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyContext(context, kUniforms, values, kApplyOrder, kUniformCount);
}

void MGLOpenGLSSGISamplingShader::SetReach(float reach, float reachByZ) {
  m_reachAO = reach;
  m_reachAOByZ = reachByZ;
  Upload(6);
  Upload(7);
}

// The count is stored and sent exactly as given, with no clamping.
void MGLOpenGLSSGISamplingShader::SetAOSamplingCount(int32_t count) {
  m_aoCount = count;
  Upload(8);
}

void MGLOpenGLSSGISamplingShader::SetGISamplingCount(int32_t count) {
  m_giCount = count;
  Upload(9);
}

void MGLOpenGLSSGISamplingShader::SetDiffusionLuminousness(float luminousness) {
  m_diffusionLuminousness = luminousness;
  Upload(10);
}

void MGLOpenGLSSGISamplingShader::SetSamplePerspective(const float* m16) {
  if (!m16) return;
  for (int i = 0; i < 16; ++i) m_samplePers[i] = m16[i];
  Upload(5);
}

// List positions and uniform positions differ here: the emission image is at 1 in the list but at
// 2 in kUniforms, and the normal image is the other way round. At takes the first kind, Upload the
// second.
void MGLOpenGLSSGISamplingShader::SetGBufferTextures(MGLImageObject* const* images, int32_t count,
                                                     MGLImageObject* depth) {
  m_depth.Set(depth);
  m_normal.Set(At(images, count, 2));
  m_emission.Set(At(images, count, 1));
  m_diffusionImage.Set(At(images, count, 3));
  m_specularImage.Set(At(images, count, 5));
  for (uint32_t i : {0u, 1u, 2u, 3u, 4u}) Upload(i);
}

// Stored as an int because the uniform is declared as one and Upload passes the member's address;
// a bool member would not have the size that type calls for.
void MGLOpenGLSSGISamplingShader::Enable3WayMapping(bool enable) {
  m_3WayMapping = enable ? 1 : 0;
  Upload(11);
}

// This matrix is separate from the one in SetSamplePerspective, and null leaves it as it was.
// Setting it does not turn the mapping on; Enable3WayMapping does that.
void MGLOpenGLSSGISamplingShader::Set3WaySamplePerspective(const float* m16) {
  if (!m16) return;
  for (int i = 0; i < 16; ++i) m_3WayPers[i] = m16[i];
  Upload(15);
}

// Position 0 is read only when the list holds it: an empty or null list
// gives no composed image.
void MGLOpenGLSSGISamplingShader::Set3WayTextures(MGLImageObject* const* images, int32_t count,
                                                  MGLImageObject* depth) {
  m_threeWayComposed.Set(At(images, count, 0));
  m_threeWayEmission.Set(At(images, count, 1));
  m_threeWayDepth.Set(depth);
  // Depth goes before emission, the same sequence as in kApplyOrder.
  Upload(12);
  Upload(14);
  Upload(13);
}

// ---- SSGI composer ----

const MGLLightingUniform MGLOpenGLSSGIComposerShader::kUniforms[kUniformCount] = {
    {u"u_samplerComposed", Value::typeSampler, 1}, {u"u_samplerAmbient", Value::typeSampler, 1},
    {u"u_vSamplingScale", Value::typeVec2, 1},     {u"u_fpBlendAO", Value::typeFloat, 1},
    {u"u_fpBlendGI", Value::typeFloat, 1},         {u"u_rgbAOShadeColor", Value::typeVec3, 1},
};

// Uses the same flags and target count as the delay light program, with its own fragment text.
void MGLOpenGLSSGIComposerShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0x800E00, 2, effect_glsl::kSSGIComposerText);
}

MGLOpenGLSSGIComposerShader::MGLOpenGLSSGIComposerShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {
  for (int32_t& i : m_indices) i = -1;
}

MGLOpenGLSSGIComposerShader::~MGLOpenGLSSGIComposerShader() = default;

// The scale and the shade colour are arrays, so their names already give the address of the first
// element, while the two blend factors need the address taken.
const void* MGLOpenGLSSGIComposerShader::GetValue(uint32_t i) const {
  const void* const values[kUniformCount] = {m_composed.Address(), m_ambient.Address(), m_samplingScale,
                                             &m_blendAO,   &m_blendGI,  m_aoShadeColor};
  return i < kUniformCount ? values[i] : nullptr;
}

void MGLOpenGLSSGIComposerShader::Upload(uint32_t i) {
  SetUniform(m_indices[i], kUniforms[i].type, GetValue(i), kUniforms[i].count);
}

void MGLOpenGLSSGIComposerShader::RefreshImages() {
  if (m_composed.Refresh()) Upload(0);
  if (m_ambient.Refresh()) Upload(1);
}

void MGLOpenGLSSGIComposerShader::ApplyCustomUniforms(bool force) {
  RefreshImages();
  MGLOpenGLCustomShader::ApplyCustomUniforms(force);
}

// Follows the same sequence as the other two programs: refresh, declare and find indices, then
// upload all six values.
void MGLOpenGLSSGIComposerShader::OnProgramLinked() {
  RefreshImages();
  Declare(this, kUniforms, kUniformCount, m_indices);
  for (uint32_t i = 0; i < kUniformCount; ++i) Upload(i);
}

void MGLOpenGLSSGIComposerShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyTable(table, kUniforms, values, nullptr, kUniformCount);
}

void MGLOpenGLSSGIComposerShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  RefreshImages();
  const void* values[kUniformCount];
  for (uint32_t i = 0; i < kUniformCount; ++i) values[i] = GetValue(i);
  ApplyContext(context, kUniforms, values, nullptr, kUniformCount);
}

// Both components are stored before the single upload, since they travel as one vec2.
void MGLOpenGLSSGIComposerShader::SetSamplingScale(float x, float y) {
  m_samplingScale[0] = x;
  m_samplingScale[1] = y;
  Upload(2);
}

void MGLOpenGLSSGIComposerShader::SetBlend(float ao, float gi) {
  m_blendAO = ao;
  m_blendGI = gi;
  Upload(3);
  Upload(4);
}

// For 0xFF804020 the stored colour is about 0.502, 0.251 and 0.125 (bytes 128, 64 and 32); the
// 0xFF on top is dropped.
void MGLOpenGLSSGIComposerShader::SetAOShadeColor(uint32_t argb) {
  m_aoShadeColor[0] = static_cast<float>((argb >> 16) & 0xFF) * kByte;
  m_aoShadeColor[1] = static_cast<float>((argb >> 8) & 0xFF) * kByte;
  m_aoShadeColor[2] = static_cast<float>(argb & 0xFF) * kByte;
  Upload(5);
}

// The ambient image is fifth in the list but second in kUniforms. A list of four images therefore
// gives a composed image and a null ambient one.
void MGLOpenGLSSGIComposerShader::SetTextures(MGLImageObject* const* images, int32_t count) {
  m_composed.Set(At(images, count, 0));
  m_ambient.Set(At(images, count, 4));
  Upload(0);
  Upload(1);
}

}  // namespace MirelGL
