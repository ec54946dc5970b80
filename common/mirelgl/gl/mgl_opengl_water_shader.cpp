/*
 * Keeps the parameters of a four-wave water surface and sends them to a GL program as uniforms.
 * SetWaves and SetWaveTimes store values in members and upload them, OnProgramLinked looks up the
 * uniforms and uploads everything once, and the two Apply methods write the same values by name to
 * a uniform table or a render buffer. All of these share one row order, that of kUniforms, which
 * Values, m_indices and the index constants have to follow. The GLSL texts at the end move the
 * vertices and bend the normals from these uniforms.
 */
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using Value = S3DShaderUniformValue;

ZSLRuntimeClass MGLOpenGLSimpleWaterShader::m_RuntimeClass = {"MirelGL::MGLOpenGLSimpleWaterShader",
                                                              &MGLOpenGLCustomShader::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLOpenGLSimpleWaterShader::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLOpenGLSimpleWaterShader::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The runtime class record names one parent, so the two interfaces are compared by hand.
// DynamicCast has to accept the same classes.
bool MGLOpenGLSimpleWaterShader::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DSimpleWaterShaderInterface::m_RuntimeClass ||
         rc == &S3DShaderParameterInterface::m_RuntimeClass;
}
ZSLObject* MGLOpenGLSimpleWaterShader::DynamicCast(const ZSLRuntimeClass* rc) {
  // For an interface the pointer is taken through the interface base, which under multiple
  // inheritance can lie at another address than the ZSLObject base returned below.
  if (rc == &S3DSimpleWaterShaderInterface::m_RuntimeClass || rc == &S3DShaderParameterInterface::m_RuntimeClass)
    return static_cast<S3DSimpleWaterShaderInterface*>(this)->AsObjectPointer();
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

// Row i describes the value at Values()[i] and the uniform at m_indices[i], so a new row needs a
// matching entry in Values and a matching index constant. Names and types must agree with the
// declarations in the GLSL texts. The count is in elements: four vec2 directions are eight floats.
const MGLOpenGLSimpleWaterShader::UniformEntry MGLOpenGLSimpleWaterShader::kUniforms[kUniformCount] = {
    {u"u_fpAmplitude", Value::typeFloat, 1},      {u"u_fpNormalAmp", Value::typeFloat, 1},
    {u"u_vAmplitude", Value::typeVec4, 1},        {u"u_vBumpAmplitude", Value::typeVec4, 1},
    {u"u_vFrequency", Value::typeVec4, 1},        {u"u_vBumpFrequency", Value::typeVec4, 1},
    {u"u_vTime", Value::typeVec4, 1},             {u"u_vBumpTime", Value::typeVec4, 1},
    {u"u_vDirection", Value::typeVec2, 4},        {u"u_vBumpDirection", Value::typeVec2, 4},
    {u"u_vWaterAxisX", Value::typeVec3, 1},       {u"u_vWaterAxisY", Value::typeVec3, 1},
    {u"u_fpCascadeFarZ", Value::typeFloat, 1},    {u"u_fpCascadePhase1", Value::typeFloat, 1},
    {u"u_fpCascadeAmplitude1", Value::typeFloat, 1},
};

// Sets just the two shader texts itself and leaves the rest of the description to
// FillBuiltInDescription. The texts call helpers they do not define, such as utilDefaultVertex and
// write_frag6, so neither compiles on its own.
void MGLOpenGLSimpleWaterShader::Describe(ProgramDescription* d) {
  FillBuiltInDescription(u"SIMPLE_WATER", d);
  d->vertex.text = effect_glsl::kWaterVertexText;
  d->fragment.text = effect_glsl::kWaterFragmentText;
}

MGLOpenGLSimpleWaterShader::MGLOpenGLSimpleWaterShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {
  // No uniform is known before OnProgramLinked has run; -1 stands for that.
  for (int32_t& index : m_indices) index = -1;
}

MGLOpenGLSimpleWaterShader::~MGLOpenGLSimpleWaterShader() = default;

// Returns pointers to the members, not copies, so the table is good only while this object lives
// and shows later changes to the values.
MGLOpenGLSimpleWaterShader::ValueTable MGLOpenGLSimpleWaterShader::Values() const {
  return {{&m_amplitude, &m_normalAmp, m_waveAmplitude, m_bumpAmplitude, m_waveFrequency, m_bumpFrequency, m_waveTime,
           m_bumpTime, m_waveDirection, m_bumpDirection, m_axisX, m_axisY, &m_cascadeFarZ, &m_cascadePhase1,
           &m_cascadeAmplitude1}};
}

// i is a row of kUniforms below kUniformCount; it is not checked here.
void MGLOpenGLSimpleWaterShader::Upload(uint32_t i) {
  SetUniform(m_indices[i], kUniforms[i].type, Values()[i], kUniforms[i].count);
}

// The steps depend on each other: names are declared before they are looked up, and Upload needs
// the indices found. The last loop also delivers values that were set before the program was
// linked.
void MGLOpenGLSimpleWaterShader::OnProgramLinked() {
  for (const UniformEntry& u : kUniforms) DeclareUniform(u.name, u.type, u.count);
  for (uint32_t i = 0; i < kUniformCount; ++i) m_indices[i] = FindUniform(kUniforms[i].name);
  for (uint32_t i = 0; i < kUniformCount; ++i) Upload(i);
}

// Works by name and does not use m_indices, so it needs no linked program.
void MGLOpenGLSimpleWaterShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  const ValueTable values = Values();
  for (uint32_t i = 0; i < kUniformCount; ++i)
    table.SetUniform(kUniforms[i].name, kUniforms[i].type, values[i], kUniforms[i].count);
}

void MGLOpenGLSimpleWaterShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  if (!context) return;
  S3DRenderBufferInterface* buffer = context;
  const ValueTable values = Values();
  for (uint32_t i = 0; i < kUniformCount; ++i)
    buffer->SetCustomShaderUniform(kUniforms[i].name, kUniforms[i].type, values[i],
                                   static_cast<uint32_t>(kUniforms[i].count));
}

// The per-wave record becomes per-component vectors (wave k in component
// k), uploaded in the order of the uniform table.
void MGLOpenGLSimpleWaterShader::SetWaves(const WaterParameter& p) {
  // Four waves fill one vec4 per property, which the shaders read back as component k. Directions
  // are packed in pairs: wave 2 goes to elements 4 and 5, which GLSL sees as u_vDirection[2].
  for (int k = 0; k < 4; ++k) {
    m_waveAmplitude[k] = p.waves[k].amplitude;
    m_waveFrequency[k] = p.waves[k].frequency;
    m_waveTime[k] = p.waves[k].time;
    m_waveDirection[2 * k] = p.waves[k].directionX;
    m_waveDirection[2 * k + 1] = p.waves[k].directionY;
    // The bump waves are read by the fragment shader alone: they tilt the normal used for shading
    // but do not displace vertices.
    m_bumpAmplitude[k] = p.bumpWaves[k].amplitude;
    m_bumpFrequency[k] = p.bumpWaves[k].frequency;
    m_bumpTime[k] = p.bumpWaves[k].time;
    m_bumpDirection[2 * k] = p.bumpWaves[k].directionX;
    m_bumpDirection[2 * k + 1] = p.bumpWaves[k].directionY;
  }
  // The length of the axes matters, since the vertex shader does not normalise them. If the camera
  // matrix only rotates, unit perpendicular axes turn a point 3 along X and 4 along Y into wave
  // coordinate (3, 4); axes twice as long give (6, 8) and so halve the wavelength.
  for (int c = 0; c < 3; ++c) {
    m_axisX[c] = p.waterAxisX[c];
    m_axisY[c] = p.waterAxisY[c];
  }
  // Scales the summed height of the four waves in the vertex shader, on top of each wave's own
  // amplitude.
  m_amplitude = p.amplitude;
  m_normalAmp = p.normalAmplitude;
  // The fragment shader divides the distance from the camera by this, so it must not be zero. With
  // 1000, a point 500 away gets half of the bump and wave normals; at 2000 the bump is gone and
  // the wave keeps a factor of 0.01.
  m_cascadeFarZ = p.cascadeFarZ;
  // Multiplies the wave phase inside the cosine of the cascade term, so larger values give finer
  // ripples.
  m_cascadePhase1 = p.cascadePhase1;
  m_cascadeAmplitude1 = p.cascadeAmplitude1;
  // Upload reads the members through Values, so it runs after all of them are written. The list
  // covers each row of kUniforms; a new parameter has to be added here as well.
  for (uint32_t i : {kWaveAmplitude, kWaveFrequency, kWaveTime, kWaveDirection, kBumpAmplitude, kBumpFrequency,
                     kBumpTime, kBumpDirection, kAxisX, kAxisY, kAmplitude, kNormalAmp, kCascadeFarZ, kCascadePhase1,
                     kCascadeAmplitude1})
    Upload(i);
}

// Moves the waves on without touching their shape, uploading only the time vectors. Each array
// must hold four floats, and a null one leaves its set unchanged. The shaders add the time
// straight to the phase, so it is an angle in radians: adding 2 pi brings a wave back to the same
// height.
void MGLOpenGLSimpleWaterShader::SetWaveTimes(const float* times4, const float* bumpTimes4) {
  if (times4) {
    for (int k = 0; k < 4; ++k) m_waveTime[k] = times4[k];
    Upload(kWaveTime);
  }
  if (bumpTimes4) {
    for (int k = 0; k < 4; ++k) m_bumpTime[k] = bumpTimes4[k];
    Upload(kBumpTime);
  }
}

namespace effect_glsl {

// The wave coordinate is the position's place in the water plane, measured
// from the scene's origin in camera-view axes, so the waves stay put while
// the camera moves.
const char* const kWaterVertexText = R"GLSL(
uniform float u_fpAmplitude;
uniform vec4 u_vAmplitude;
uniform vec4 u_vFrequency;
uniform vec4 u_vTime;
uniform vec2 u_vDirection[4];
uniform vec3 u_vWaterAxisX;
uniform vec3 u_vWaterAxisY;
varying highp vec2 v_vWaveCoord;
void main() {
  utilDefaultVertex();
  utilDefaultVertexPhong();
  vec3 w = dv_position.xyz - u_mat4CameraView[3].xyz;
  vec3 ax = u_mat3CameraViewForNormal * u_vWaterAxisX;
  vec3 ay = u_mat3CameraViewForNormal * u_vWaterAxisY;
  // Axes spanning no plane (zero or parallel) give the wave coordinate 0:
  // normalising a zero cross product made every vertex NaN.
  vec3 cr = cross(ax, ay);
  vec3 c = dot(cr, cr) > 0.0 ? normalize(cr) : vec3(0.0);
  vec2 wc = vec2(dot(cross(w, ay), c), dot(cross(ax, w), c));
  float height = 0.0;
  for (int k = 0; k < 4; ++k) {
    float phase = u_vFrequency[k] * dot(u_vDirection[k], wc) + u_vTime[k];
    height += sin(phase) * u_vAmplitude[k];
  }
  vec3 n = dv_normal;
  if (dot(n, n) > 0.0) n = normalize(n);
  vec4 p = vec4(dv_position.xyz + n * (height * u_fpAmplitude), dv_position.w);
  v_vPosition = p;
  v_vWaveCoord = wc;
  v_vVertexMulColor.a *= u_fpEffectAlpha;
  gl_Position = u_mat4PerspectiveView * p;
}
)GLSL";

// Offsets that come out as zero vectors (no waves) add nothing: normalising
// them would give NaN normals.
const char* const kWaterFragmentText = R"GLSL(
uniform float u_fpNormalAmp;
uniform vec4 u_vAmplitude;
uniform vec4 u_vBumpAmplitude;
uniform vec4 u_vFrequency;
uniform vec4 u_vBumpFrequency;
uniform vec4 u_vTime;
uniform vec4 u_vBumpTime;
uniform vec2 u_vDirection[4];
uniform vec2 u_vBumpDirection[4];
uniform vec3 u_vWaterAxisX;
uniform vec3 u_vWaterAxisY;
uniform float u_fpCascadeFarZ;
uniform float u_fpCascadePhase1;
uniform float u_fpCascadeAmplitude1;
varying highp vec2 v_vWaveCoord;
vec3 utilWaterUnit(vec3 v) { return dot(v, v) > 0.0 ? normalize(v) : vec3(0.0); }
void main() {
  vec2 wc = v_vWaveCoord;
  vec3 bump = vec3(0.0, 1.0, 0.0);
  vec3 wave = vec3(0.0);
  vec3 cascade = vec3(0.0, 1.0, 0.0);
  for (int k = 0; k < 4; ++k) {
    float bp = u_vBumpFrequency[k] * dot(u_vBumpDirection[k], wc) + u_vBumpTime[k];
    float b = cos(bp) * u_vBumpAmplitude[k];
    bump.x += b * u_vBumpDirection[k].x * 0.25;
    bump.z += b * u_vBumpDirection[k].y * 0.25;
    float phase = u_vFrequency[k] * dot(u_vDirection[k], wc) + u_vTime[k];
    float a = u_vAmplitude[k];
    wave += vec3(a * cos(phase) * u_vDirection[k].x, a * sin(phase), a * cos(phase) * u_vDirection[k].y);
    float q = cos(phase * u_fpCascadePhase1);
    cascade.x += q * u_vDirection[k].x * 0.25;
    cascade.z += q * u_vDirection[k].y * 0.25;
  }
  bump = utilWaterUnit(bump);
  wave = utilWaterUnit(wave);
  cascade = utilWaterUnit(cascade);
  float d = length(v_vPosition.xyz) / u_fpCascadeFarZ;
  float f1 = 1.0 - min(d, 0.99);
  float f0 = 1.0 - min(d, 1.0);
  vec3 gain = bump * f0 + wave * (0.5 * u_fpNormalAmp * f1) + cascade * (0.5 * u_fpCascadeAmplitude1 * f1);
  vec3 ax = utilWaterUnit(u_mat3ModelViewForNormal * u_vWaterAxisX);
  vec3 ay = utilWaterUnit(u_mat3ModelViewForNormal * u_vWaterAxisY);
  vec3 n = v_vNormal + ax * gain.x + ay * gain.z;
  n = dot(n, n) > 0.0 ? normalize(n) : v_vNormal;
  vec3 emission;
  vec4 c = utilCustomShader(emission);
  if (c.r + c.g + c.b + c.a < 0.0078125) discard;
  write_frag6(c.rgb, c.a, emission, n, c.rgb, vec3(0.0), vec3(0.0));
}
)GLSL";

}  // namespace effect_glsl

}  // namespace MirelGL
