/*
 * Implements four OpenGL image effects, two Gaussian blurs and two that read a depth image, and
 * registers their makers with the device. Each effect keeps its parameters in members, so they can
 * be set before a program exists; once one is linked, OnProgramLinked looks up the uniform indices
 * and sends every stored value to it. From then on a setter updates the member and the uniform
 * together. The apply operations take a second path, writing the parameters by name to a uniform
 * table or a render context. A static table per effect ties the two together: its order is the
 * order of m_indices.
 */
#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"

#include <cmath>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_effect_class.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using Value = S3DShaderUniformValue;

MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLGaussianBlurShader, "MirelGL::MGLOpenGLGaussianBlurShader",
                           S3DGaussianBlurShaderInterface)
MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLGaussianRadialBlurShader, "MirelGL::MGLOpenGLGaussianRadialBlurShader",
                           S3DGaussianRadialBlurShaderInterface)
MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLDepthBlenderShader, "MirelGL::MGLOpenGLDepthBlenderShader",
                           S3DDepthBlenderShaderInterface)
MGL_IMPLEMENT_EFFECT_CLASS(MGLOpenGLDrawWithDepthShader, "MirelGL::MGLOpenGLDrawWithDepthShader",
                           S3DDrawWithDepthShaderInterface)

namespace {

// One parameter as uploaded: the table's entry and its data.
struct Upload {
  const MGLEffectUniform* uniform;
  // Borrowed for the length of the apply call: the blur effects point this at an array on their
  // own stack.
  const void* data;
  // Elements of the uniform's type, not floats: 9 for the weights, but 1 for a direction made of
  // two floats.
  int32_t count;
};

void ApplyTable(S3DShaderUniformTable& table, const Upload* uploads, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    table.SetUniform(uploads[i].uniform->name, uploads[i].uniform->type, uploads[i].data, uploads[i].count);
}

void ApplyContext(S3DRenderContext* context, const Upload* uploads, uint32_t n) {
  if (!context) return;
  S3DRenderBufferInterface* buffer = context;
  for (uint32_t i = 0; i < n; ++i)
    buffer->SetCustomShaderUniform(uploads[i].uniform->name, uploads[i].uniform->type, uploads[i].data,
                                   static_cast<uint32_t>(uploads[i].count));
}

// The image a link still holds (null once it died).
MGLImageObject* LinkedImage(const MSystem::SSyncReference& link) {
  // The cast holds because SetDepthTexture, which fills the links, stores nothing but
  // MGLImageObject pointers.
  return static_cast<MGLImageObject*>(link.GetTarget());
}

// Before the program's uniforms go up: when the image a depth effect set
// died meanwhile, the sampler record that still holds it gets null, so the
// dead image is never bound.
void DropDeadImage(MGLOpenGLCustomShader* program, const MSystem::SSyncReference& link, MGLImageObject*& stored,
                   int32_t index) {
  MGLImageObject* live = LinkedImage(link);
  if (live == stored) return;
  MGLImageObject* dead = stored;
  stored = live;
  MSystem::SCriticalSection::AutoLock lock(&program->GetLock());
  const auto* record = program->GetUniform(index);
  if (!record || record->GetType() != Value::typeSampler || !record->GetData()) return;
  // A sampler's data is the address of an image pointer, hence the double indirection. Only
  // addresses are compared and the dead image is never dereferenced. If the record holds something
  // else by now, that value was set by another path and stays.
  if (*static_cast<MGLImageObject* const*>(record->GetData()) == dead)
    program->SetUniform(index, Value::typeSampler, &stored, 1);
}

}  // namespace

// ---- Shared helpers ----

void MGLOpenGLEffectUniforms::DeclareAndFind(MGLOpenGLCustomShader* program, const MGLEffectUniform* table,
                                             uint32_t count, int32_t* indices) {
  for (uint32_t i = 0; i < count; ++i) program->DeclareUniform(table[i].name, table[i].type, table[i].count);
  // Index i belongs to table entry i. The setters rely on this with literal numbers, so reordering
  // a table means renumbering every m_indices[...] of that effect.
  for (uint32_t i = 0; i < count; ++i) indices[i] = program->FindUniform(table[i].name);
}

// Fills the centre weight and eight side weights from exp(-x² / 2σ²) at x = 1, 3, 5 ... 17, then
// scales them so that weights[0] plus twice the sum of the others equals the gain. With sigma 1
// and gain 1 the raw values 0.6065 and 0.0111 become about 0.9647 and 0.0177, and the rest are
// close to 0. The sign of sigma does not matter, as only its square is used.
void MGLOpenGLEffectUniforms::GaussianWeights(double sigma, double gain, float weights[9]) {
  const float s = static_cast<float>(sigma) * static_cast<float>(sigma);
  for (int i = 0; i < 9; ++i) {
    const float x = static_cast<float>(2 * i + 1);
    weights[i] = static_cast<float>(std::exp(-0.5 * x * x / s));
  }
  float total = weights[0];
  for (int i = 1; i < 9; ++i) {
    // Added twice because a side weight counts for both sides of the centre; the centre counts
    // once.
    total += weights[i];
    total += weights[i];
  }
  // Written as a negation so that a NaN total, for which every comparison is false, ends up here
  // too. A sigma of 0.05 also does: exp(-200) is 0 as a float, and so are the remaining weights.
  if (!(total > 0.0f)) {
    // Every weight underflowed, or the deviation is no number: the centre
    // tap alone, without NaN weights beside it.
    weights[0] = 1.0f;
    for (int i = 1; i < 9; ++i)
      if (std::isnan(weights[i])) weights[i] = 0.0f;
    // Leaves before the scaling, so the gain has no part in this result.
    return;
  }
  const float k = static_cast<float>(gain / total);
  for (int i = 0; i < 9; ++i) weights[i] *= k;
}

// Starts from a fresh description, so nothing the caller left in it survives. An effect that needs
// more must add it after this call. The pointer must not be null; MakeEffect tests it beforehand.
void MGLOpenGLEffectUniforms::Describe(S3DRenderDevice::ProgramDescription* d, const char* fragment) {
  *d = S3DRenderDevice::ProgramDescription();
  d->programType = 0;
  d->language = 1;
  d->version = 0;
  d->baseShader = 0;
  d->featureFlags = 0x600;
  d->renderTargets = 0;
  d->boneLimit = 0;
  d->lightLimit = 0;
  d->shadowMapLimit = 0;
  d->subShaderFlags = 0;
  d->localSize[0] = d->localSize[1] = d->localSize[2] = 1;
  d->fragment.text = fragment;
}

// ---- Gaussian blur ----

const MGLEffectUniform MGLOpenGLGaussianBlurShader::kUniforms[kUniformCount] = {
    {u"u_fpGaussianWeight", Value::typeFloat, 9},
    {u"u_vSamplingDirection", Value::typeVec2, 1},
};

void MGLOpenGLGaussianBlurShader::Describe(ProgramDescription* d) {
  MGLOpenGLEffectUniforms::Describe(d, effect_glsl::kGaussianBlurText);
}

MGLOpenGLGaussianBlurShader::MGLOpenGLGaussianBlurShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {
  // Only the member is filled here. There are no uniform indices before OnProgramLinked, which
  // uploads the weights.
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, m_weights);
}

MGLOpenGLGaussianBlurShader::~MGLOpenGLGaussianBlurShader() = default;

// Every stored parameter reaches the new program (the direction too: the
// program's own value would be 0, no blur at all).
void MGLOpenGLGaussianBlurShader::OnProgramLinked() {
  // Has to come first: the uploads below use the indices it finds.
  MGLOpenGLEffectUniforms::DeclareAndFind(this, kUniforms, kUniformCount, m_indices);
  SetDeviation(m_deviation);
  SetUniform(m_indices[1], Value::typeVec2, m_direction, 1);
}

// The apply operations compute the weights afresh into their own array: they
// only read the parameters.
void MGLOpenGLGaussianBlurShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  float weights[9];
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, weights);
  const Upload uploads[] = {{&kUniforms[0], weights, 9}, {&kUniforms[1], m_direction, 1}};
  ApplyTable(table, uploads, 2);
}

void MGLOpenGLGaussianBlurShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  float weights[9];
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, weights);
  const Upload uploads[] = {{&kUniforms[0], weights, 9}, {&kUniforms[1], m_direction, 1}};
  ApplyContext(context, uploads, 2);
}

void MGLOpenGLGaussianBlurShader::SetDeviation(double deviation) {
  m_deviation = deviation;
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, m_weights);
  // All nine go up even for a small change, because the normalization alters every weight.
  SetUniform(m_indices[0], Value::typeFloat, m_weights, 9);
}

void MGLOpenGLGaussianBlurShader::SetSamplingDirection(double x, double y) {
  m_direction[0] = static_cast<float>(x);
  m_direction[1] = static_cast<float>(y);
  SetUniform(m_indices[1], Value::typeVec2, m_direction, 1);
}

void MGLOpenGLGaussianBlurShader::SetWeightGain(double gain) {
  // NaN differs from everything, itself included.
  if (gain == m_weightGain) return;
  m_weightGain = gain;
  // The gain is not a uniform of its own but a factor within the weights, so they are computed and
  // uploaded again with the deviation unchanged.
  SetDeviation(m_deviation);
}

// ---- Radial blur ----

const MGLEffectUniform MGLOpenGLGaussianRadialBlurShader::kUniforms[kUniformCount] = {
    {u"u_fpGaussianWeight", Value::typeFloat, 9}, {u"u_vRadialCenter", Value::typeVec2, 1},
    {u"u_fpSamplingUnit", Value::typeFloat, 1},   {u"u_fpBlurScale", Value::typeFloat, 1},
    {u"u_fpBlurPower", Value::typeFloat, 1},
};

void MGLOpenGLGaussianRadialBlurShader::Describe(ProgramDescription* d) {
  MGLOpenGLEffectUniforms::Describe(d, effect_glsl::kGaussianRadialBlurText);
}

MGLOpenGLGaussianRadialBlurShader::MGLOpenGLGaussianRadialBlurShader(MGLOpenGLContext* context)
    : MGLOpenGLCustomShader(context) {
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, m_weights);
}

MGLOpenGLGaussianRadialBlurShader::~MGLOpenGLGaussianRadialBlurShader() = default;

void MGLOpenGLGaussianRadialBlurShader::OnProgramLinked() {
  MGLOpenGLEffectUniforms::DeclareAndFind(this, kUniforms, kUniformCount, m_indices);
  SetDeviation(m_deviation);
  SetUniform(m_indices[1], Value::typeVec2, m_center, 1);
  // This upload and the one in SetSamplingUnit are the only ones for this value; both apply
  // operations leave it out.
  SetUniform(m_indices[2], Value::typeFloat, &m_samplingUnit, 1);
  SetUniform(m_indices[3], Value::typeFloat, &m_blurScale, 1);
  SetUniform(m_indices[4], Value::typeFloat, &m_blurPower, 1);
}

// The sampling unit is uploaded by its setter only.
void MGLOpenGLGaussianRadialBlurShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  float weights[9];
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, weights);
  // Entry 2, the sampling unit, is skipped. The length is therefore the literal 4 and not
  // kUniformCount, which would read past the array.
  const Upload uploads[] = {{&kUniforms[0], weights, 9},
                            {&kUniforms[1], m_center, 1},
                            {&kUniforms[3], &m_blurScale, 1},
                            {&kUniforms[4], &m_blurPower, 1}};
  ApplyTable(table, uploads, 4);
}

void MGLOpenGLGaussianRadialBlurShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  float weights[9];
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, weights);
  const Upload uploads[] = {{&kUniforms[0], weights, 9},
                            {&kUniforms[1], m_center, 1},
                            {&kUniforms[3], &m_blurScale, 1},
                            {&kUniforms[4], &m_blurPower, 1}};
  ApplyContext(context, uploads, 4);
}

void MGLOpenGLGaussianRadialBlurShader::SetDeviation(double deviation) {
  m_deviation = deviation;
  MGLOpenGLEffectUniforms::GaussianWeights(m_deviation, m_weightGain, m_weights);
  SetUniform(m_indices[0], Value::typeFloat, m_weights, 9);
}

void MGLOpenGLGaussianRadialBlurShader::SetRadialCenter(double x, double y) {
  m_center[0] = static_cast<float>(x);
  m_center[1] = static_cast<float>(y);
  SetUniform(m_indices[1], Value::typeVec2, m_center, 1);
}

void MGLOpenGLGaussianRadialBlurShader::SetWeightGain(double gain) {
  if (gain == m_weightGain) return;
  m_weightGain = gain;
  SetDeviation(m_deviation);
}

void MGLOpenGLGaussianRadialBlurShader::SetSamplingUnit(double unit) {
  m_samplingUnit = static_cast<float>(unit);
  SetUniform(m_indices[2], Value::typeFloat, &m_samplingUnit, 1);
}

void MGLOpenGLGaussianRadialBlurShader::SetBlurScaleAndPower(double scale, double power) {
  // Stored as the reciprocal, so a scale of 4 is uploaded as 0.25. The scale must not be 0, which
  // would store infinity; the power is kept as given.
  m_blurScale = static_cast<float>(1.0 / scale);
  m_blurPower = static_cast<float>(power);
  SetUniform(m_indices[3], Value::typeFloat, &m_blurScale, 1);
  SetUniform(m_indices[4], Value::typeFloat, &m_blurPower, 1);
}

// ---- Depth blender ----

const MGLEffectUniform MGLOpenGLDepthBlenderShader::kUniforms[kUniformCount] = {
    {u"u_samplerDepth", Value::typeSampler, 1}, {u"u_vDepthTextureScale", Value::typeVec2, 1},
    {u"u_fpFocusDepth", Value::typeFloat, 1},   {u"u_fpFocusNearRange", Value::typeFloat, 1},
    {u"u_fpFocusFarRange", Value::typeFloat, 1}, {u"u_fpPersM22", Value::typeFloat, 1},
    {u"u_fpPersM23", Value::typeFloat, 1},
};

void MGLOpenGLDepthBlenderShader::Describe(ProgramDescription* d) {
  MGLOpenGLEffectUniforms::Describe(d, effect_glsl::kDepthBlenderText);
}

MGLOpenGLDepthBlenderShader::MGLOpenGLDepthBlenderShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}

MGLOpenGLDepthBlenderShader::~MGLOpenGLDepthBlenderShader() = default;

// Asks the link and not m_pDepthImage, which is a bare pointer and does not notice when the image
// dies.
MGLImageObject* MGLOpenGLDepthBlenderShader::GetDepthImage() const { return LinkedImage(m_depthImageLink); }

void MGLOpenGLDepthBlenderShader::ApplyCustomUniforms(bool force) {
  DropDeadImage(this, m_depthImageLink, m_pDepthImage, m_indices[0]);
  MGLOpenGLCustomShader::ApplyCustomUniforms(force);
}

void MGLOpenGLDepthBlenderShader::OnProgramLinked() {
  MGLOpenGLEffectUniforms::DeclareAndFind(this, kUniforms, kUniformCount, m_indices);
  // The image may have been set long before the link and have died since, so the pointer is taken
  // afresh before its address goes into the list below.
  m_pDepthImage = GetDepthImage();
  // In the order of kUniforms, which supplies the types. The sampler's value is the address of the
  // pointer member, whereas m_depthScale is an array and already decays to an address. Every entry
  // of this table has count 1, hence the fixed 1 in the loop.
  const void* values[kUniformCount] = {&m_pDepthImage, m_depthScale, &m_focusDepth, &m_focusNear,
                                       &m_focusFar,    &m_m22,       &m_m23};
  for (uint32_t i = 0; i < kUniformCount; ++i) SetUniform(m_indices[i], kUniforms[i].type, values[i], 1);
}

void MGLOpenGLDepthBlenderShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  m_pDepthImage = GetDepthImage();
  // One row per table entry, so kUniformCount is also the length passed on. A new uniform needs a
  // row here, in ApplyToRenderBuffer and in the values of OnProgramLinked.
  const Upload uploads[] = {{&kUniforms[0], &m_pDepthImage, 1}, {&kUniforms[1], m_depthScale, 1},
                            {&kUniforms[2], &m_focusDepth, 1},  {&kUniforms[3], &m_focusNear, 1},
                            {&kUniforms[4], &m_focusFar, 1},    {&kUniforms[5], &m_m22, 1},
                            {&kUniforms[6], &m_m23, 1}};
  ApplyTable(table, uploads, kUniformCount);
}

void MGLOpenGLDepthBlenderShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  m_pDepthImage = GetDepthImage();
  const Upload uploads[] = {{&kUniforms[0], &m_pDepthImage, 1}, {&kUniforms[1], m_depthScale, 1},
                            {&kUniforms[2], &m_focusDepth, 1},  {&kUniforms[3], &m_focusNear, 1},
                            {&kUniforms[4], &m_focusFar, 1},    {&kUniforms[5], &m_m22, 1},
                            {&kUniforms[6], &m_m23, 1}};
  ApplyContext(context, uploads, kUniformCount);
}

void MGLOpenGLDepthBlenderShader::SetDepthTexture(MGLImageObject* image) {
  m_depthImageLink.SetReference(image);
  m_pDepthImage = image;
  SetUniform(m_indices[0], Value::typeSampler, &m_pDepthImage, 1);
  const MGLSize size = image ? image->GetImageSize() : MGLSize();
  // An empty size would give infinite reciprocals: the scale stays.
  if (size.w <= 0 || size.h <= 0) return;
  // The size of one texel in texture coordinates: an image of 1024 x 512 gives 0.0009765625 and
  // 0.001953125. It is computed only here, so an image that changes its size has to be set again.
  m_depthScale[0] = 1.0f / static_cast<float>(size.w);
  m_depthScale[1] = 1.0f / static_cast<float>(size.h);
  SetUniform(m_indices[1], Value::typeVec2, m_depthScale, 1);
}

void MGLOpenGLDepthBlenderShader::SetFocusDepth(double depth) {
  m_focusDepth = static_cast<float>(depth);
  SetUniform(m_indices[2], Value::typeFloat, &m_focusDepth, 1);
}

void MGLOpenGLDepthBlenderShader::SetFocusRange(double nearRange, double farRange) {
  // Both ranges are kept as reciprocals, for example 0.2 for a range of 5. Neither may be 0, which
  // would give infinity.
  m_focusNear = static_cast<float>(1.0 / nearRange);
  m_focusFar = static_cast<float>(1.0 / farRange);
  SetUniform(m_indices[3], Value::typeFloat, &m_focusNear, 1);
  SetUniform(m_indices[4], Value::typeFloat, &m_focusFar, 1);
}

void MGLOpenGLDepthBlenderShader::SetPerspectiveTerms(double m22, double m23) {
  m_m22 = static_cast<float>(m22);
  m_m23 = static_cast<float>(m23);
  SetUniform(m_indices[5], Value::typeFloat, &m_m22, 1);
  SetUniform(m_indices[6], Value::typeFloat, &m_m23, 1);
}

// ---- Draw with depth ----

const MGLEffectUniform MGLOpenGLDrawWithDepthShader::kUniforms[kUniformCount] = {
    {u"u_samplerDepth", Value::typeSampler, 1},
    {u"u_mat4SamplePers", Value::typeMat4, 1},
};

void MGLOpenGLDrawWithDepthShader::Describe(ProgramDescription* d) {
  MGLOpenGLEffectUniforms::Describe(d, effect_glsl::kDrawWithDepthText);
  // Must follow the shared Describe, which resets the description and would wipe the flag. It is
  // added to the common flags, not put in their place.
  d->featureFlags |= ProgramDescription::featureComputeDepth;
}

MGLOpenGLDrawWithDepthShader::MGLOpenGLDrawWithDepthShader(MGLOpenGLContext* context)
    : MGLOpenGLCustomShader(context) {}

MGLOpenGLDrawWithDepthShader::~MGLOpenGLDrawWithDepthShader() = default;

MGLImageObject* MGLOpenGLDrawWithDepthShader::GetDepthImage() const { return LinkedImage(m_depthImageLink); }

void MGLOpenGLDrawWithDepthShader::ApplyCustomUniforms(bool force) {
  DropDeadImage(this, m_depthImageLink, m_pDepthImage, m_indices[0]);
  MGLOpenGLCustomShader::ApplyCustomUniforms(force);
}

void MGLOpenGLDrawWithDepthShader::OnProgramLinked() {
  MGLOpenGLEffectUniforms::DeclareAndFind(this, kUniforms, kUniformCount, m_indices);
  m_pDepthImage = GetDepthImage();
  SetUniform(m_indices[0], Value::typeSampler, &m_pDepthImage, 1);
  SetUniform(m_indices[1], Value::typeMat4, m_samplePers, 1);
}

void MGLOpenGLDrawWithDepthShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  m_pDepthImage = GetDepthImage();
  const Upload uploads[] = {{&kUniforms[0], &m_pDepthImage, 1}, {&kUniforms[1], m_samplePers, 1}};
  ApplyTable(table, uploads, kUniformCount);
}

void MGLOpenGLDrawWithDepthShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  m_pDepthImage = GetDepthImage();
  const Upload uploads[] = {{&kUniforms[0], &m_pDepthImage, 1}, {&kUniforms[1], m_samplePers, 1}};
  ApplyContext(context, uploads, kUniformCount);
}

void MGLOpenGLDrawWithDepthShader::SetDepthTexture(MGLImageObject* image) {
  m_depthImageLink.SetReference(image);
  m_pDepthImage = image;
  // No scale goes with the image, unlike in the depth blender, so its size is not read here.
  SetUniform(m_indices[0], Value::typeSampler, &m_pDepthImage, 1);
}

void MGLOpenGLDrawWithDepthShader::SetSamplePerspective(const float* m16) {
  // Null leaves the previous matrix in place, in the member as well as in the program.
  if (!m16) return;
  // Copied, so the caller's array of 16 floats is not needed after the call, and OnProgramLinked
  // can upload the matrix again. The values keep their order; nothing is transposed.
  for (int i = 0; i < 16; ++i) m_samplePers[i] = m16[i];
  SetUniform(m_indices[1], Value::typeMat4, m_samplePers, 1);
}

// ---- Makers ----

namespace {

template <class Effect>
S3DCustomShader* MakeEffect(MGLOpenGLContext* context, S3DRenderDevice::ProgramDescription* description) {
  // The description is optional: a caller that passes null gets just the effect object. Describe
  // is static, so it needs no instance and runs before there is one.
  if (description) Effect::Describe(description);
  return new Effect(context);
}

S3DCustomShader* MakeCustom(MGLOpenGLContext* context) { return new MGLOpenGLCustomShader(context); }
S3DCustomShader* MakeCompute(MGLOpenGLContext* context) { return new MGLOpenGLComputeShader(context); }

}  // namespace

void RegisterOpenGLProgramMakers(bool on) {
  const struct {
    const char16_t* name;
    MGLBuiltInShaderMaker maker;
  } kEffects[] = {
      {u"GAUSSIAN_BLUR_1X9", &MakeEffect<MGLOpenGLGaussianBlurShader>},
      {u"GAUSSIAN_RADIAL_BLUR_X9", &MakeEffect<MGLOpenGLGaussianRadialBlurShader>},
      {u"DEPTH_BLENDER", &MakeEffect<MGLOpenGLDepthBlenderShader>},
      {u"DRAW_WITH_DEPTH", &MakeEffect<MGLOpenGLDrawWithDepthShader>},
  };
  // Switching off walks the same list and registers null under each name, so a maker added to
  // kEffects is also removed again without further code.
  for (const auto& effect : kEffects) RegisterBuiltInShaderMaker(effect.name, on ? effect.maker : nullptr);
  // Number 0 makes the plain custom shader and 1 the compute shader. These makers take only a
  // context and fill in no description.
  RegisterCustomShaderMaker(0, on ? &MakeCustom : nullptr);
  RegisterCustomShaderMaker(1, on ? &MakeCompute : nullptr);
  RegisterOpenGLSceneEffectMakers(on);
}

}  // namespace MirelGL
