// GLSL of the custom programs: the helpers every custom fragment stage
// gets (after the library's texture block) and the fragment texts of the
// blur and depth effects. Plain text pieces, as the library's own.
//
// Texture coordinates of these programs are in texels of the material
// image: the helpers map them with "u_vMaterialTextureScale" and
// "u_vMaterialTextureBase", so an offset of (1, 0) is one texel.
#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"

namespace MirelGL {

namespace {

constexpr const char* kHelpers = R"GLSL(
#ifdef _FRAGMENT_SHADER
tex_coord_t utilCustomTextureCoord(vec2 offset) {
  return tex_coord_map(v_vTextureCoord + offset, u_vMaterialTextureScale, u_vMaterialTextureBase);
}
// The material texture at the fragment's coordinate plus an offset.
vec4 utilTextureColor(vec2 offset) { return tex_sample(u_samplerMaterialTexture, utilCustomTextureCoord(offset)); }
// The luminous texture at the same place (black without one).
vec4 utilTextureLuminous(vec2 offset) {
#ifndef _DISABLE_LUMINOUS_TEXTURE
  return tex_sample(u_samplerLuminousTexture, utilCustomTextureCoord(offset));
#else
  return vec4(0.0, 0.0, 0.0, 1.0);
#endif
}
// The normal texture's normal in tangent space ((0, 0, 1) without one).
vec3 utilTextureNormal(vec2 offset) {
#if defined(_PHONG_SHADER) && !defined(_DISABLE_NORMAL_TEXTURE)
  return tex_sample(u_samplerNormalTexture, utilCustomTextureCoord(offset)).xyz * 2.0 - 1.0;
#else
  return vec3(0.0, 0.0, 1.0);
#endif
}
// The alpha map's coverage (1 without one).
float utilTextureAlpha(vec2 offset) {
#ifndef _DISABLE_ALPHA_MAPPING
  if (!u_bMaterialAlphaTexture) return 1.0;
  float a = tex_sample(u_samplerAlphaMapping, utilCustomTextureCoord(offset)).r;
  return clamp((a - u_fpAlphaBase) * u_fpAlphaCoefficient, 0.0, 1.0);
#else
  return 1.0;
#endif
}
// The library's textured colour of the fragment without lighting: vertex
// and material colours, the material texture, effect colours and alpha.
vec4 utilCustomShader(out vec3 emission) {
  vec3 add = v_vVertexAddColor.rgb;
  vec3 mul = v_vVertexMulColor.rgb;
  add += u_vMaterialAddColor * mul;
  mul = u_vMaterialMulColor * mul;
  float alpha = texture_mapping_shader(add, mul, v_vTextureCoord, v_vVertexMulColor.a, emission);
  return vec4(add, alpha);
}
#endif
)GLSL";

// 17 taps along u_vSamplingDirection.
constexpr const char* kGaussianBlur = R"GLSL(
uniform float u_fpGaussianWeight[9];
uniform vec2 u_vSamplingDirection;
void main() {
  vec4 s = utilTextureColor(vec2(0.0)) * u_fpGaussianWeight[0];
  for (int k = 1; k < 9; ++k) {
    vec2 d = u_vSamplingDirection * float(k);
    s += (utilTextureColor(-d) + utilTextureColor(d)) * u_fpGaussianWeight[k];
  }
  write_frag1(s * u_fpEffectAlpha);
}
)GLSL";

// The same taps along the direction away from the centre; the step grows
// with the distance by the blur power (the uploaded scale is 1 / scale).
constexpr const char* kGaussianRadialBlur = R"GLSL(
uniform float u_fpGaussianWeight[9];
uniform vec2 u_vRadialCenter;
uniform float u_fpSamplingUnit;
uniform float u_fpBlurScale;
uniform float u_fpBlurPower;
void main() {
  vec2 delta = v_vTextureCoord - u_vRadialCenter;
  float len = length(delta);
  // At the centre there is no direction: no blur.
  vec2 step = vec2(0.0);
  if (len > 0.0) step = (delta / len) * u_fpSamplingUnit * pow(len * u_fpBlurScale, u_fpBlurPower);
  vec4 s = utilTextureColor(vec2(0.0)) * u_fpGaussianWeight[0];
  for (int k = 1; k < 9; ++k) {
    vec2 d = step * float(k);
    s += (utilTextureColor(-d) + utilTextureColor(d)) * u_fpGaussianWeight[k];
  }
  write_frag1(s * u_fpEffectAlpha);
}
)GLSL";

// The out-of-focus layer: transparent at the focus depth, opaque from one
// near or far range away.
constexpr const char* kDepthBlender = R"GLSL(
uniform sampler2D u_samplerDepth;
uniform vec2 u_vDepthTextureScale;
uniform float u_fpFocusDepth;
uniform float u_fpFocusNearRange;
uniform float u_fpFocusFarRange;
uniform float u_fpPersM22;
uniform float u_fpPersM23;
void main() {
  vec4 c = vec4(utilTextureColor(vec2(0.0)).rgb, 1.0);
  float z = texture2D(u_samplerDepth, v_vTextureCoord * u_vDepthTextureScale).r;
  float v = u_fpPersM23 / ((2.0 * z - 1.0) - u_fpPersM22);
  float a = v - u_fpFocusDepth;
  a = a > 0.0 ? abs(a * u_fpFocusFarRange) : abs(a * u_fpFocusNearRange);
  vec4 o = c * (u_fpEffectAlpha * min(a, 1.0));
  write_frag2(o, vec4(0.0, 0.0, 0.0, o.a));
}
)GLSL";

// Textured colour into the G-buffer at the depth the depth texture holds,
// seen through the sampling perspective and projected again.
constexpr const char* kDrawWithDepth = R"GLSL(
uniform sampler2D u_samplerDepth;
uniform mat4 u_mat4SamplePers;
void main() {
  vec3 emission;
  vec4 c = utilCustomShader(emission);
  vec2 uv = v_vTextureCoord * u_vMaterialTextureScale + u_vMaterialTextureBase;
  float z = 2.0 * texture2D(u_samplerDepth, uv).r - 1.0;
  float m22 = u_mat4SamplePers[2][2];
  float m32 = u_mat4SamplePers[2][3];
  float m23 = u_mat4SamplePers[3][2];
  float m33 = u_mat4SamplePers[3][3];
  float v = (m23 - m33 * z) / (m32 * z - m22);
  vec4 p = u_mat4PerspectiveView * vec4(0.0, 0.0, v, 1.0);
  write_depth(p.z * 0.5 / p.w + 0.5);
  write_frag6(c.rgb, c.a, emission, v_vNormal, vec3(0.0), vec3(0.0), vec3(0.0));
}
)GLSL";

}  // namespace

const char* const kCustomShaderHelpers = kHelpers;

namespace effect_glsl {
const char* const kGaussianBlurText = kGaussianBlur;
const char* const kGaussianRadialBlurText = kGaussianRadialBlur;
const char* const kDepthBlenderText = kDepthBlender;
const char* const kDrawWithDepthText = kDrawWithDepth;
}  // namespace effect_glsl

}  // namespace MirelGL
