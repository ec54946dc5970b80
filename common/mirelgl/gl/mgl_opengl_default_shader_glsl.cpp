// The GLSL library of the default programs, one plain text per piece.
//
// Rules that hold across the pieces:
// - Every text compiles as GLSL 1.10 (no version line), 1.30, 1.40 and
//   1.50 core: float literals carry a point, no implicit int to float, no
//   undefined name in #if, sampler arrays are indexed by constants only.
// - The vertex stage works on the dv_ globals and writes the varyings at the
//   end; with a geometry stage its varyings are renamed to the g_ set.
// - A surface colour is a pair: mul (what passes from behind) and add (what
//   reaches the eye); a fragment writes (add, alpha).
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"

namespace MirelGL::default_glsl {

namespace {

// The switch takes effect only on text that follows it, so it has to stand ahead of the headers:
// the vertex header already tests _PHONG_SHADER to decide whether the mapping axes are attributes.
// Both stages need the same setting, because it also decides which axis varyings the common block
// declares. The closing newline keeps the next piece from running into the directive.
constexpr const char* kPhongSwitch = "#define _PHONG_SHADER 1\n";

constexpr const char* kVertexHeader = R"GLSL(
#if !defined(_GLSL_VERSION_130_LATER_) && !defined(GL_ES)
#extension GL_EXT_texture_array : enable
#endif
#ifdef GL_ES
precision highp float;
#else
#define highp
#define mediump
#define lowp
#endif
#define _VERTEX_SHADER 1
#ifdef _GLSL_VERSION_130_LATER_
#define attribute in
#define varying out
#define texture2D texture
#define texture3D texture
#define textureCube texture
#define texture2DArray texture
#endif
attribute highp vec3 a_vVertexPosition;
attribute mediump vec3 a_vVertexNormal;
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
attribute mediump vec3 a_vVertexMappingX;
attribute mediump vec3 a_vVertexMappingY;
#endif
attribute mediump vec2 a_vTextureCoord;
attribute mediump vec4 a_vVertexMulColor;
attribute mediump vec4 a_vVertexAddColor;
#if !defined(_ENABLE_VT_INSTANCING) && !defined(_DISABLE_MORPHING)
attribute highp vec3 a_vMorphPosition;
attribute mediump vec3 a_vMorphNormal;
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
attribute mediump vec3 a_vMorphMappingX;
attribute mediump vec3 a_vMorphMappingY;
#endif
attribute mediump vec2 a_vMorphTextureCoord;
attribute mediump vec4 a_vMorphMulColor;
attribute mediump vec4 a_vMorphAddColor;
#endif
#if !defined(_ENABLE_VT_INSTANCING) && !defined(_DISABLE_BONE_OVER_0)
#define _BONE_WEIGHT_0 1
attribute mediump vec4 a_vVertexBoneWeight0;
#if !defined(_DISABLE_BONE_OVER_2) && !defined(_DISABLE_BONE_OVER_4)
#define _BONE_WEIGHT_4 1
attribute mediump vec4 a_vVertexBoneWeight4;
#if !defined(_DISABLE_BONE_OVER_6) && !defined(_DISABLE_BONE_OVER_8)
#define _BONE_WEIGHT_8 1
attribute mediump vec4 a_vVertexBoneWeight8;
#if !defined(_DISABLE_BONE_OVER_12)
#define _BONE_WEIGHT_12 1
attribute mediump vec4 a_vVertexBoneWeight12;
#endif
#endif
#endif
#endif
#ifdef _ENABLE_INSTANCING
attribute highp vec4 a_matInstancingModelView0;
attribute highp vec4 a_matInstancingModelView1;
attribute highp vec4 a_matInstancingModelView2;
attribute mediump vec4 a_vInstancingMulColor;
attribute mediump vec4 a_vInstancingAddColor;
#endif
)GLSL";

// Here varying turns into in, the opposite of the vertex header, so the two headers can't be
// swapped. With a single target and GLSL 1.50 or later the header declares its own output array of
// one element; otherwise one target goes through gl_FragColor. With _MULTIPLE_RENDER_TARGET,
// fr_FragData must already be in place, and the macro needs a numeric value because it is compared
// with 3, 4, 5 and 6. Those tests are nested under defined() so that an undefined name never
// reaches #if.
constexpr const char* kFragmentHeader = R"GLSL(
#if !defined(_GLSL_VERSION_130_LATER_) && !defined(GL_ES)
#extension GL_EXT_texture_array : enable
#endif
#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#else
#define highp
#define mediump
#define lowp
#endif
#define _FRAGMENT_SHADER 1
#ifdef _GLSL_VERSION_130_LATER_
#define varying in
#define texture2D texture
#define texture3D texture
#define textureCube texture
#define texture2DArray texture
#endif
#if defined(_GLSL_VERSION_130_LATER_) && !defined(_MULTIPLE_RENDER_TARGET) && (__VERSION__ >= 150)
out vec4 fr_FragData[1];
#define _OWN_FRAGMENT_OUTPUT 1
#endif
void write_frag1(vec4 c0) {
#if defined(_MULTIPLE_RENDER_TARGET) || defined(_OWN_FRAGMENT_OUTPUT)
  fr_FragData[0] = c0;
#else
  gl_FragColor = c0;
#endif
}
void write_frag2(vec4 c0, vec4 c1) {
  write_frag1(c0);
#ifdef _MULTIPLE_RENDER_TARGET
  fr_FragData[1] = c1;
#endif
}
void write_frag3(vec4 c0, vec4 c1, vec4 c2) {
  write_frag2(c0, c1);
#if defined(_MULTIPLE_RENDER_TARGET)
#if _MULTIPLE_RENDER_TARGET >= 3
  fr_FragData[2] = c2;
#endif
#endif
}
void write_frag6(vec3 add, float alpha, vec3 emission, vec3 normal, vec3 diffusion, vec3 ambient, vec3 specular) {
  write_frag1(vec4(add, alpha));
#if defined(_MULTIPLE_RENDER_TARGET)
  fr_FragData[1] = vec4(emission, alpha);
#if _MULTIPLE_RENDER_TARGET >= 3
  fr_FragData[2] = vec4((normalize(normal) + 1.0) * 0.5 * alpha, alpha);
#endif
#if _MULTIPLE_RENDER_TARGET >= 4
  fr_FragData[3] = vec4(diffusion * alpha, alpha);
#endif
#if _MULTIPLE_RENDER_TARGET >= 5
  fr_FragData[4] = vec4(ambient * alpha, alpha);
#endif
#if _MULTIPLE_RENDER_TARGET >= 6
  fr_FragData[5] = vec4(specular * alpha, alpha);
#endif
#endif
}
void write_depth(float z) {
#if defined(_ENABLE_COMPUTE_DEPTH_) && defined(_GLSL_VERSION_130_LATER_)
  gl_FragDepth = z;
#endif
}
)GLSL";

// Both stages share this block because a uniform declared in both must have the same type and
// array size, or the program fails to link. The size macros are therefore chosen by platform and
// not by stage. _LIMIT_SHADOWMAP_COUNT shortens only the loops and the sampler tests, while the
// arrays keep their full size, so it may be lowered but must not exceed MAX_SHADOWMAP_COUNT.
constexpr const char* kCommonBlock = R"GLSL(
#ifdef GL_ES
#define MAX_LIGHT_COUNT 5
#define MAX_SHADOWMAP_COUNT 6
#else
#define MAX_LIGHT_COUNT 8
#define MAX_SHADOWMAP_COUNT 12
#endif
#ifndef _LIMIT_SHADOWMAP_COUNT
#define _LIMIT_SHADOWMAP_COUNT MAX_SHADOWMAP_COUNT
#endif
#define LIGHT_NULL 0
#define LIGHT_AMBIENT 1
#define LIGHT_VECTOR 2
#define LIGHT_POINT 4
#define LIGHT_SPOT 6
#define LIGHT_FOG 8
#define ENV_MAPPING_NOTHING 0
#define ENV_MAPPING_HEMISPHERE 1
#define ENV_MAPPING_SPHERE 2
#define ENV_MAPPING_CUBE 3
#define ENV_MAPPING_VIEWPORT 4
#define ALPHA_NO_TRIM 0
#define ALPHA_TRIMING 1
#define ALPHA_DITHERING 2
#if defined(_DISABLE_BONE_OVER_2)
#define MAX_BONE_PALETTE 2
#elif defined(_DISABLE_BONE_OVER_4)
#define MAX_BONE_PALETTE 4
#elif defined(_DISABLE_BONE_OVER_6)
#define MAX_BONE_PALETTE 6
#elif defined(_DISABLE_BONE_OVER_8)
#define MAX_BONE_PALETTE 8
#elif defined(_DISABLE_BONE_OVER_12)
#define MAX_BONE_PALETTE 12
#else
#define MAX_BONE_PALETTE 16
#endif
#if defined(_ENABLE_MATERIAL_TEXTURE_3D)
#if defined(_ENABLE_MATERIAL_TEXTURE_ARRAY)
#define tex_sampler_t sampler2DArray
#define tex_sample texture2DArray
#else
#define tex_sampler_t sampler3D
#define tex_sample texture3D
#endif
#define tex_coord_t vec3
#define make_tex_coord(uv) vec3((uv), v_vVertexAddColor.a)
#else
#define tex_sampler_t sampler2D
#define tex_sample texture2D
#define tex_coord_t vec2
#define make_tex_coord(uv) (uv)
#endif

#if defined(_VERTEX_SHADER) && defined(_LINK_GEOMETRY_SHADER)
#define v_vPosition g_vPosition
#define v_vNormal g_vNormal
#define v_vTextureCoord g_vTextureCoord
#define v_vVertexMulColor g_vVertexMulColor
#define v_vVertexAddColor g_vVertexAddColor
#define v_vExAttrElement0 g_vExAttrElement0
#endif
varying highp vec4 v_vPosition;
varying mediump vec3 v_vNormal;
#ifdef _PHONG_SHADER
#if defined(_VERTEX_SHADER) && defined(_LINK_GEOMETRY_SHADER)
vec3 v_vTextureAxisX;
vec3 v_vTextureAxisY;
#else
varying mediump vec3 v_vTextureAxisX;
varying mediump vec3 v_vTextureAxisY;
#endif
#endif
varying mediump vec2 v_vTextureCoord;
varying mediump vec4 v_vVertexMulColor;
varying mediump vec4 v_vVertexAddColor;
#ifdef _ENABLE_EXTEND_ATTR_
varying highp vec4 v_vExAttrElement0;
#endif

uniform mat4 u_mat4PerspectiveView;
uniform mat4 u_mat4CameraView;
uniform mat3 u_mat3CameraViewForNormal;
uniform mat4 u_mat4ICameraView;
uniform mat3 u_mat3ICameraViewForNormal;
uniform mat4 u_mat4ModelView;
uniform mat3 u_mat3ModelViewForNormal;
uniform float u_fpInverseNormal;
uniform float u_fpBorderOffset;
#if defined(_VERTEX_SHADER) && !defined(_ENABLE_VT_INSTANCING)
#ifndef _DISABLE_MORPHING
uniform float u_fpMorphApplication;
#endif
uniform int u_nBoneCount;
uniform mat3 u_mat3BoneRotation[MAX_BONE_PALETTE];
uniform vec3 u_vBoneTranslate[MAX_BONE_PALETTE];
#endif
#ifdef _ENABLE_VT_INSTANCING
uniform sampler2D u_samplerVertex;
uniform highp vec2 u_vVertexTextureScale;
uniform bool u_bVertexMorphing;
uniform bool u_bVertexBoneInstance;
uniform highp float u_yVertexMorphingFirst;
uniform highp float u_yNormalMorphingFirst;
uniform highp float u_yVertexMorphingStride;
uniform highp float u_yVertexMorphingInstance;
uniform highp float u_xVertexMorphingInstanceStride;
uniform highp float u_yVertexBoneWeight;
uniform highp float u_yVertexBoneIndex;
uniform highp float u_yVertexBoneMatrix;
uniform highp float u_yVertexBoneMatrixStride;
uniform highp float u_yVertexExAttrElements;
uniform highp float u_xVertexExAttrStride;
#endif
uniform bool u_bEnableFog;
uniform vec3 u_rgbFogColor;
uniform float u_zFogNear;
uniform float u_zFogDistance;
#ifndef _DISABLE_SHADOWMAPPING
uniform int u_iEnableShadowmap[MAX_SHADOWMAP_COUNT];
uniform mat4 u_mat4PerspectiveShadowmap[MAX_SHADOWMAP_COUNT];
uniform mat4 u_mat4ModelViewShadowmap[MAX_SHADOWMAP_COUNT];
#ifdef GL_ES
uniform sampler2DArray u_samplerShadowmap;
#else
uniform sampler2DArray u_samplerShadowmap[MAX_SHADOWMAP_COUNT];
#endif
uniform int u_iShadowmapDepthLayer[MAX_SHADOWMAP_COUNT];
uniform vec2 u_vShadowmapUnit[MAX_SHADOWMAP_COUNT];
uniform float u_fpShadowmapFixErrorGap[MAX_SHADOWMAP_COUNT];
uniform float u_fpShadowmapVarErrorGap[MAX_SHADOWMAP_COUNT];
#endif
uniform vec3 u_vEffectMulColor;
uniform vec3 u_vEffectAddColor;
uniform float u_fpEffectAlpha;
uniform bool u_bMaterialShading;
#ifdef _PHONG_SHADER
uniform bool u_bMaterialToon;
#endif
uniform bool u_bMaterialDoubleSide;
uniform int u_iMaterialTriming;
uniform bool u_bMaterialNoFogEffect;
uniform bool u_bMaterialVertexAlpha;
uniform vec3 u_vMaterialMulColor;
uniform vec3 u_vMaterialAddColor;
uniform vec3 u_vMaterialMulShade;
uniform vec3 u_vMaterialAddShade;
uniform vec3 u_vMaterialSpecularColor;
uniform float u_fMaterialAmbient;
uniform float u_fMaterialDiffusion;
uniform float u_fMaterialBackDiffusion;
uniform float u_fMaterialSpecular;
uniform float u_fMaterialSpecularPow;
uniform float u_fMaterialAlpha;
uniform float u_fMaterialDeepness;
uniform float u_fMaterialDeepnessPow;
#ifdef _PHONG_SHADER
uniform float u_fMaterialReflection;
#endif
uniform float u_fMaterialEmission;
uniform vec3 u_vMaterialBackLightMul;
uniform vec3 u_vMaterialBackLightAdd;
uniform float u_cosShadeCoefficient[2];
uniform float u_fpToonShadeThreshold;
uniform float u_fpToonShadeBrightness;
#ifdef _PHONG_SHADER
uniform float u_fMaterialRimLight;
uniform float u_fMaterialRimDeepness;
uniform vec3 u_vMaterialRimColor;
#endif
uniform bool u_bMaterialTexture;
uniform tex_sampler_t u_samplerMaterialTexture;
uniform highp vec2 u_vMaterialTextureScale;
uniform highp vec2 u_vMaterialTextureBase;
#ifndef _DISABLE_LUMINOUS_TEXTURE
uniform float u_fpLuminousTexture;
uniform tex_sampler_t u_samplerLuminousTexture;
uniform highp vec2 u_vLuminousTextureScale;
uniform highp vec2 u_vLuminousTextureBase;
#endif
#if defined(_PHONG_SHADER) && !defined(_DISABLE_ENVIRONMENT_MAPPING)
uniform int u_typeEnvironmentMapping;
uniform mat3 u_mat3EnvironmentMapping;
#ifndef _DISABLE_ENVIRONMENT_CUBMAP
uniform samplerCube u_samplerEnvironmentCube;
#endif
uniform sampler2D u_samplerEnvironmentMapping;
uniform highp vec2 u_vEnvMapingTextureScale;
uniform highp vec2 u_vEnvMapingTextureBase;
#ifndef _DISABLE_REFRACTION_MAPPING
uniform int u_typeEnvironmentRefraction;
uniform float u_fpRefractionRatio;
uniform float u_fpRefractionParam;
#endif
#ifndef _DISABLE_ENVIRONMENT_VIEWPORT
uniform sampler2D u_samplerViewportMapping;
uniform sampler2D u_samplerViewportDepth;
uniform highp vec2 u_vViewportUnit;
#endif
#endif
#if defined(_PHONG_SHADER) && !defined(_DISABLE_NORMAL_TEXTURE)
uniform float u_fpNormalTexture;
uniform tex_sampler_t u_samplerNormalTexture;
uniform highp vec2 u_vNormalTextureScale;
uniform highp vec2 u_vNormalTextureBase;
#endif
#if defined(_PHONG_SHADER) && !defined(_DISABLE_HEIGHT_TEXTURE)
uniform float u_fpBumpHeight;
uniform tex_sampler_t u_samplerHeightTexture;
uniform highp vec2 u_vHeightTextureScale;
uniform highp vec2 u_vHeightTextureBase;
#endif
#ifndef _DISABLE_ALPHA_MAPPING
uniform bool u_bMaterialAlphaTexture;
uniform float u_fpAlphaCoefficient;
uniform float u_fpAlphaBase;
uniform tex_sampler_t u_samplerAlphaMapping;
uniform highp vec2 u_vAlphaMapingTextureScale;
uniform highp vec2 u_vAlphaMapingTextureBase;
#endif
#if defined(_PHONG_SHADER) && !defined(_DISABLE_SPECULAR_TEXTURE)
uniform bool u_bMaterialSpecularTexture;
uniform tex_sampler_t u_samplerSpecularTexture;
uniform highp vec2 u_vSpecularTextureScale;
uniform highp vec2 u_vSpecularTextureBase;
#endif
#ifndef _DISABLE_LIGHTMAP_AO_TEXTURE
uniform bool u_bMaterialGlobalAOTexture;
uniform sampler2D u_samplerGlobalAOTexture;
#endif

tex_coord_t tex_coord_map(vec2 uv, vec2 scale, vec2 offset) { return make_tex_coord(uv * scale + offset); }

vec4 utilCameraViewToPerspectiveView(vec3 p) { return u_mat4PerspectiveView * vec4(p, 1.0); }
vec3 utilCameraViewToGlobalPosition(vec3 p) { return (u_mat4ICameraView * vec4(p, 1.0)).xyz; }
vec3 utilCameraViewToGlobalDirection(vec3 d) { return u_mat3ICameraViewForNormal * d; }
vec3 utilGlobalPositionToCameraView(vec3 p) { return (u_mat4CameraView * vec4(p, 1.0)).xyz; }
vec3 utilGlobalDirectionToCameraView(vec3 d) { return u_mat3CameraViewForNormal * d; }
#ifdef _FRAGMENT_SHADER
vec3 utilGetVertexNormalCV() { return normalize(v_vNormal); }
vec3 utilGetVertexNormal() { return normalize(utilCameraViewToGlobalDirection(normalize(v_vNormal))); }
// A 4 x 4 ordered pattern from 1/32 to 31/32.
float utilPatternDithering() {
  float x = floor(gl_FragCoord.x);
  float y = floor(gl_FragCoord.y);
  float dx2 = fract(x * 0.5) * 2.0;
  float dy2 = fract(y * 0.5) * 2.0;
  float t2 = dx2 + (dy2 + fract((dx2 + dy2) * 0.5) - dx2 * dy2) * 2.0;
  float dx4 = floor(fract(x * 0.25) * 2.0);
  float dy4 = floor(fract(y * 0.25) * 2.0);
  float t4 = dx4 + (dy4 + fract((dx4 + dy4) * 0.5) - dx4 * dy4) * 2.0;
  return (t2 * 4.0 + t4) * 0.0625 + 0.03125;
}
#endif
)GLSL";

// The dv_ globals are a small pipeline with a fixed order: morph_vertex loads them from the
// attributes, transform_vertex carries them into camera view, utilDefaultVertex copies the
// geometry to the varyings, and the Phong or Gouraud ending writes the colours. An ending called
// before utilDefaultVertex would read unset values. The lit Gouraud path calls effect_lighting,
// and GLSL needs a function declared before its use, so the effect block has to come earlier;
// without its macro the code falls back to adding material and shade colours.
constexpr const char* kVertexBlock = R"GLSL(
vec4 dv_position;
vec3 dv_normal;
vec3 dv_axisX;
vec3 dv_axisY;
vec2 dv_texCoord;
vec4 dv_mulColor;
vec4 dv_addColor;
float vt_xv = 0.0;
float vt_yv = 0.0;

#ifdef _ENABLE_INSTANCING
mat3 getInstanceMatrix3() {
  return mat3(vec3(a_matInstancingModelView0.x, a_matInstancingModelView1.x, a_matInstancingModelView2.x),
              vec3(a_matInstancingModelView0.y, a_matInstancingModelView1.y, a_matInstancingModelView2.y),
              vec3(a_matInstancingModelView0.z, a_matInstancingModelView1.z, a_matInstancingModelView2.z));
}
vec3 getInstancePosition() {
  return vec3(a_matInstancingModelView0.w, a_matInstancingModelView1.w, a_matInstancingModelView2.w);
}
#endif

#ifdef _ENABLE_VT_INSTANCING
vec4 vt_fetch(float x, float y) { return texture2D(u_samplerVertex, vec2(x, y)); }
#endif

vec4 getExAttrElement(int element) {
#ifdef _ENABLE_VT_INSTANCING
  vec2 s = u_vVertexTextureScale;
  float x = (float(gl_VertexID) * u_xVertexExAttrStride + float(element)) * s.x;
  float row = floor(x);
  x -= row;
  return vt_fetch(x, row * s.y + u_yVertexExAttrElements);
#else
  return vec4(0.0);
#endif
}

#ifdef _ENABLE_VT_INSTANCING
void morph_vertex_texture(float w, float index) {
  if (w == 0.0) return;
  float ym = u_yVertexMorphingStride * index;
  dv_position.xyz += vt_fetch(vt_xv, vt_yv + ym + u_yVertexMorphingFirst).xyz * w;
  dv_normal += vt_fetch(vt_xv, vt_yv + ym + u_yNormalMorphingFirst).xyz * w;
}
#endif

void morph_vertex() {
  dv_position = vec4(a_vVertexPosition, 1.0);
  dv_normal = a_vVertexNormal;
#ifdef _PHONG_SHADER
#ifdef _DISABLE_UV_AXIS_ATTRIBUTE
  dv_axisX = vec3(1.0, 0.0, 0.0);
  dv_axisY = vec3(0.0, 1.0, 0.0);
#else
  dv_axisX = a_vVertexMappingX;
  dv_axisY = a_vVertexMappingY;
#endif
#endif
  dv_texCoord = a_vTextureCoord;
  dv_addColor = a_vVertexAddColor.zyxw;
  dv_mulColor = vec4(a_vVertexMulColor.zyx, u_bMaterialVertexAlpha ? a_vVertexMulColor.w : 1.0);
  vt_xv = 0.0;
  vt_yv = 0.0;
#ifdef _ENABLE_VT_INSTANCING
  vec2 s = u_vVertexTextureScale;
  float xv = float(gl_VertexID) * s.x;
  float yv = floor(xv);
  xv -= yv;
  yv *= s.y;
  vt_xv = xv;
  vt_yv = yv;
  if (u_bVertexMorphing) {
    float xi = float(gl_InstanceID) * u_xVertexMorphingInstanceStride;
    float yi = floor(xi);
    xi -= yi;
    yi *= s.y;
    vec4 W = vt_fetch(xi, yi + u_yVertexMorphingInstance);
    vec4 I = vt_fetch(xi + s.x, yi + u_yVertexMorphingInstance);
    morph_vertex_texture(W.x, I.x);
    morph_vertex_texture(W.y, I.y);
    morph_vertex_texture(W.z, I.z);
    morph_vertex_texture(W.w, I.w);
  }
#elif !defined(_DISABLE_MORPHING)
  float t = u_fpMorphApplication;
  if (t > 0.0) {
    dv_position = vec4(mix(dv_position.xyz, a_vMorphPosition, t), 1.0);
    dv_normal = mix(dv_normal, a_vMorphNormal, t);
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
    dv_axisX = mix(dv_axisX, a_vMorphMappingX, t);
    dv_axisY = mix(dv_axisY, a_vMorphMappingY, t);
#endif
    dv_texCoord = mix(dv_texCoord, a_vMorphTextureCoord, t);
    dv_addColor.rgb = mix(dv_addColor.rgb, a_vMorphAddColor.zyx, t);
    dv_mulColor.rgb = mix(dv_mulColor.rgb, a_vMorphMulColor.zyx, t);
    if (u_bMaterialVertexAlpha) dv_mulColor.a = mix(dv_mulColor.a, a_vMorphMulColor.w, t);
  }
#endif
#ifdef _ENABLE_EXTEND_ATTR_
  v_vExAttrElement0 = getExAttrElement(0);
#endif
}

#ifdef _ENABLE_VT_INSTANCING
void transform_vertex_bone_at(float w, float index, float yi, vec3 p, vec3 n, inout vec3 sp, inout vec3 sn) {
  if (w == 0.0) return;
  float sx = u_vVertexTextureScale.x;
  float x = index * 3.0 * sx;
  vec4 mv0 = vt_fetch(x, yi);
  vec4 mv1 = vt_fetch(x + sx, yi);
  vec4 mv2 = vt_fetch(x + 2.0 * sx, yi);
  mat3 R = mat3(vec3(mv0.x, mv1.x, mv2.x), vec3(mv0.y, mv1.y, mv2.y), vec3(mv0.z, mv1.z, mv2.z));
  vec3 t = vec3(mv0.w, mv1.w, mv2.w);
  sp += (R * p + t) * w;
  sn += (R * n) * w;
}
#elif defined(_BONE_WEIGHT_0)
vec3 bone_sp;
vec3 bone_sn;
vec3 bone_sx;
vec3 bone_sy;
void transform_vertex_bone_at(int b, float w, vec3 p, vec3 n) {
  if (b >= u_nBoneCount || b >= MAX_BONE_PALETTE) return;
  mat3 R = u_mat3BoneRotation[b];
  bone_sp += (R * p + u_vBoneTranslate[b]) * w;
  bone_sn += (R * n) * w;
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
  bone_sx += (R * dv_axisX) * w;
  bone_sy += (R * dv_axisY) * w;
#endif
}
void transform_vertex_bones4(int b, vec4 w, vec3 p, vec3 n) {
  transform_vertex_bone_at(b, w.x, p, n);
  transform_vertex_bone_at(b + 1, w.y, p, n);
  transform_vertex_bone_at(b + 2, w.z, p, n);
  transform_vertex_bone_at(b + 3, w.w, p, n);
}
#endif

void transform_vertex() {
  vec3 p = dv_position.xyz;
  vec3 n = dv_normal;
#ifdef _ENABLE_VT_INSTANCING
  if (u_bVertexBoneInstance) {
    float yi = float(gl_InstanceID) * u_yVertexBoneMatrixStride + u_yVertexBoneMatrix;
    vec4 W = vt_fetch(vt_xv, vt_yv + u_yVertexBoneWeight);
    vec4 I = vt_fetch(vt_xv, vt_yv + u_yVertexBoneIndex);
    vec3 sp = vec3(0.0);
    vec3 sn = vec3(0.0);
    transform_vertex_bone_at(W.x, I.x, yi, p, n, sp, sn);
    transform_vertex_bone_at(W.y, I.y, yi, p, n, sp, sn);
    transform_vertex_bone_at(W.z, I.z, yi, p, n, sp, sn);
    transform_vertex_bone_at(W.w, I.w, yi, p, n, sp, sn);
    p = sp;
    n = sn;
  }
#elif defined(_BONE_WEIGHT_0)
  if (u_nBoneCount > 0) {
    bone_sp = vec3(0.0);
    bone_sn = vec3(0.0);
    bone_sx = vec3(0.0);
    bone_sy = vec3(0.0);
    transform_vertex_bones4(0, a_vVertexBoneWeight0, p, n);
#ifdef _BONE_WEIGHT_4
    transform_vertex_bones4(4, a_vVertexBoneWeight4, p, n);
#endif
#ifdef _BONE_WEIGHT_8
    transform_vertex_bones4(8, a_vVertexBoneWeight8, p, n);
#endif
#ifdef _BONE_WEIGHT_12
    transform_vertex_bones4(12, a_vVertexBoneWeight12, p, n);
#endif
    p = bone_sp;
    n = bone_sn;
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
    dv_axisX = bone_sx;
    dv_axisY = bone_sy;
#endif
  }
#endif
#ifdef _ENABLE_INSTANCING
  mat3 R = getInstanceMatrix3();
  p = R * p + getInstancePosition();
  dv_position = u_mat4ModelView * vec4(p, 1.0);
  dv_normal = normalize(u_mat3ModelViewForNormal * (R * (n * u_fpInverseNormal)));
  vec4 im = a_vInstancingMulColor.zyxw;
  vec4 ia = a_vInstancingAddColor.zyxw;
  dv_addColor.rgb = dv_addColor.rgb * im.rgb + ia.rgb;
  dv_addColor.a += ia.a;
  dv_mulColor.rgb *= im.rgb;
  dv_mulColor.a *= im.a;
#else
  dv_position = u_mat4ModelView * vec4(p, 1.0);
  dv_normal = normalize(u_mat3ModelViewForNormal * (n * u_fpInverseNormal));
#endif
  if (u_fpBorderOffset != 0.0) dv_position.xyz += dv_normal * u_fpBorderOffset;
#if defined(_PHONG_SHADER) && !defined(_DISABLE_UV_AXIS_ATTRIBUTE)
  dv_axisX = u_mat3ModelViewForNormal * dv_axisX;
  dv_axisY = u_mat3ModelViewForNormal * dv_axisY;
#endif
}

vec4 utilDefaultVertex() {
  morph_vertex();
  transform_vertex();
  v_vPosition = dv_position;
  v_vNormal = dv_normal;
#ifdef _PHONG_SHADER
  v_vTextureAxisX = dv_axisX;
  v_vTextureAxisY = dv_axisY;
#endif
  v_vTextureCoord = dv_texCoord;
  return u_mat4PerspectiveView * dv_position;
}

void utilDefaultVertexPhong() {
  dv_mulColor.a *= u_fpEffectAlpha;
  v_vVertexMulColor = dv_mulColor;
  v_vVertexAddColor = dv_addColor;
}

void utilDefaultVertexGouraud() {
  vec4 mul = dv_mulColor;
  vec4 add = dv_addColor;
  if (u_bMaterialShading) {
#if defined(_IMPLEMENT_DEFAULT_SHADER) && !defined(_DISABLE_SHADING)
    vec3 oMul, oAdd, oEmission, oAmbient, oDiffusion, oSpecular, oNormal, oLit;
    float a = effect_lighting(dv_position.xyz, dv_normal, dv_texCoord, u_vMaterialMulColor, u_vMaterialAddColor,
                              u_vMaterialMulShade, u_vMaterialAddShade, mul.rgb, add.rgb, oMul, oAdd, oEmission,
                              oAmbient, oDiffusion, oSpecular, oNormal, oLit);
    mul.a *= a;
    mul.rgb = oMul;
    add.rgb = oAdd;
#else
    add.rgb = add.rgb * (u_vMaterialMulColor + u_vMaterialMulShade) + (u_vMaterialAddColor + u_vMaterialAddShade);
    mul.rgb = mul.rgb * (u_vMaterialMulColor + u_vMaterialMulShade);
    mul.a *= u_fpEffectAlpha;
#endif
  } else {
    mul.a *= u_fpEffectAlpha;
  }
  v_vVertexMulColor = mul;
  v_vVertexAddColor = add;
}
)GLSL";

// The _USER_SUB_ lines are prototypes only, so that supplied sampling functions can be defined
// further on and still be called from here. texture_trim_threshold varies from pixel to pixel only
// in a fragment stage with dithering; elsewhere the cut is a fixed 0.5.
constexpr const char* kTextureBlock = R"GLSL(
#ifdef _USER_SUB_DIFFUSION
vec4 subSampleDiffusion(tex_coord_t uv);
#endif
#ifdef _USER_SUB_EMISSION
vec4 subSampleEmission(tex_coord_t uv);
#endif
#ifdef _USER_SUB_NORMAL
vec4 subSampleNormal(tex_coord_t uv);
#endif

float texture_trim_threshold() {
#ifdef _FRAGMENT_SHADER
  if (u_iMaterialTriming == ALPHA_DITHERING) return utilPatternDithering();
#endif
  return 0.5;
}

// add and the sample's alpha from the material texture.
float texture_mapping(inout vec3 add, vec3 mul, vec2 uv, float vertexAlpha) {
#ifdef _USER_SUB_DIFFUSION
  vec4 t = subSampleDiffusion(tex_coord_map(uv, u_vMaterialTextureScale, u_vMaterialTextureBase));
#else
  vec4 t = tex_sample(u_samplerMaterialTexture, tex_coord_map(uv, u_vMaterialTextureScale, u_vMaterialTextureBase));
#endif
  if (u_iMaterialTriming != ALPHA_NO_TRIM) {
    if (t.a < texture_trim_threshold()) {
      t = vec4(0.0);
    } else {
      t.rgb /= t.a + 0.05;
      t.a = 1.0;
    }
  }
  t *= vertexAlpha;
#ifndef _DISABLE_ALPHA_MAPPING
  if (u_bMaterialAlphaTexture) {
    float a = tex_sample(u_samplerAlphaMapping, tex_coord_map(uv, u_vAlphaMapingTextureScale, u_vAlphaMapingTextureBase)).r;
    a = (a - u_fpAlphaBase) * u_fpAlphaCoefficient;
    t *= clamp(a, 0.0, 1.0);
  }
#endif
  add = add * t.a + t.rgb * mul;
  return t.a;
}

float texture_mapping_shader(inout vec3 add, vec3 mul, vec2 uv, float alpha, out vec3 emission) {
  float vertexAlpha = alpha;
  if (u_bMaterialTexture) {
    alpha = texture_mapping(add, mul, uv, vertexAlpha);
  } else {
    add *= alpha;
    alpha *= max(1.0 - (mul.r + mul.g + mul.b) * 0.33334, 0.0);
  }
#ifndef _DISABLE_LIGHTMAP_AO_TEXTURE
  if (u_bMaterialGlobalAOTexture) {
#if defined(_FRAGMENT_SHADER) && defined(_ENABLE_EXTEND_ATTR_)
    add *= texture2D(u_samplerGlobalAOTexture, v_vExAttrElement0.xy).rgb;
#elif defined(_VERTEX_SHADER)
    add *= texture2D(u_samplerGlobalAOTexture, getExAttrElement(0).xy).rgb;
#endif
  }
#endif
  emission = vec3(0.0);
#ifndef _DISABLE_LUMINOUS_TEXTURE
#ifdef _USER_SUB_EMISSION
  if (u_iMaterialTriming == ALPHA_NO_TRIM || alpha <= 0.5) {
    emission = subSampleEmission(tex_coord_map(uv, u_vLuminousTextureScale, u_vLuminousTextureBase)).rgb * vertexAlpha;
    add += emission;
  }
#elif !defined(_DISABLE_SHADING)
  if (u_fpLuminousTexture > 0.0 && (u_iMaterialTriming == ALPHA_NO_TRIM || alpha >= 0.5)) {
    emission = tex_sample(u_samplerLuminousTexture, tex_coord_map(uv, u_vLuminousTextureScale, u_vLuminousTextureBase)).rgb *
               (u_fpLuminousTexture * vertexAlpha);
    if (!u_bMaterialTexture) alpha = 0.0;
    add += emission;
  }
#endif
#endif
  vec3 before = add;
  add = add * u_vEffectMulColor + u_vEffectAddColor * alpha;
  emission += before * u_fMaterialEmission;
  return alpha;
}
)GLSL";

// Ld runs towards the surface, so a front face has a negative dot product, and the test in
// utilDefaultLighting asks for nl below zero. The two coefficients bend the falloff: with 0.5 and
// -0.5, a surface edge-on to the light still gets 0.5, and darkness comes only when it faces fully
// away. A double-sided surface counts as front lit when light and eye are on the same side, that
// is, when focus and nl share a sign. Both branches scale the gathered mul, so the order of the
// lights can matter.
constexpr const char* kLightingBlock = R"GLSL(
uniform vec3 u_vLightAmbientColor;
uniform vec3 u_vLightAmbientColorMul;
uniform int u_countLight;
uniform int u_typeLighting[MAX_LIGHT_COUNT];
uniform vec3 u_vLightColor[MAX_LIGHT_COUNT];
uniform float u_fpLightBrightness[MAX_LIGHT_COUNT];
uniform float u_fpLightAttenuationPower[MAX_LIGHT_COUNT];
uniform vec3 u_vLightPosition[MAX_LIGHT_COUNT];
uniform vec3 u_vLightDirection[MAX_LIGHT_COUNT];
uniform float u_fpLightAngle[MAX_LIGHT_COUNT];
uniform float u_fpLightGradation[MAX_LIGHT_COUNT];

#ifdef _USER_SUB_LIGHTING
void subLighting(inout vec3 mul, inout vec3 add, vec3 Lc, vec3 Ld, float sh, float diffusion, float s, float p,
                 bool doubleSide, float focus, vec3 position, vec3 posDir, vec3 normal);
#endif
#ifdef _USER_SUB_SHADING
void subShading(vec4 D, vec3 M, vec3 LM, vec3 A, vec3 S, out vec3 dst, out vec3 extra, out vec3 ambient);
#endif
#ifdef _USER_SUB_FOGGING
void subFogging(inout vec3 add, vec3 mul, vec3 position);
#endif

// mul gathers the light that colours the surface, add the light it sends
// on (specular, back light). Ld points from the light to the surface.
void utilDefaultLighting(inout vec3 mul, inout vec3 add, vec3 Lc, vec3 Ld, float sh, float diffusion, float s, float p,
                         bool doubleSide, float focus, vec3 position, vec3 posDir, vec3 normal) {
  float nl = dot(normal, Ld) * u_cosShadeCoefficient[0] + u_cosShadeCoefficient[1];
  if ((nl < 0.0 && !doubleSide) || (doubleSide && focus * nl >= 0.0)) {
    nl = abs(nl);
#if defined(_PHONG_SHADER) && defined(_FRAGMENT_SHADER)
    if (u_bMaterialToon) nl = (nl > u_fpToonShadeThreshold) ? 1.0 : u_fpToonShadeBrightness;
#endif
    mul *= 1.0 + nl * u_fMaterialBackDiffusion * (1.0 - sh);
    mul += Lc * (nl * diffusion * sh);
    if (s != 0.0) {
      vec3 Rl = Ld - normal * 2.0 * dot(Ld, normal);
      float cr = -dot(Rl, posDir);
      if (cr > 0.0) {
        cr = pow(cr, p);
#if defined(_PHONG_SHADER) && defined(_FRAGMENT_SHADER)
        if (u_bMaterialToon) cr = (cr > 0.5) ? 1.0 : 0.0;
#endif
        add += Lc * u_vMaterialSpecularColor * (cr * s * sh);
      }
    }
  } else {
    mul *= 1.0 - nl * u_fMaterialBackDiffusion;
    vec3 b = Lc * (abs(nl) * sh);
    mul += b * u_vMaterialBackLightMul;
    add += b * u_vMaterialBackLightAdd;
  }
#if defined(_PHONG_SHADER) && defined(_FRAGMENT_SHADER)
  float rim = -dot(posDir, Ld);
  if (u_fMaterialRimLight > 0.0 && rim > 0.0) {
    float cf = sqrt(1.0 - min(focus * focus, 1.0));
    float len = cf / max(abs(focus), 0.00001);
    float q = len * rim * u_fMaterialRimDeepness;
    q = min(q * q, 2.0) * u_fMaterialRimLight;
    vec3 rc = Lc * u_vMaterialRimColor * (q * sh * 0.5);
    mul += Lc * rc;
    add += Lc * rc;
  }
#endif
}

void utilDefaultShading(vec4 D, vec3 M, vec3 LM, vec3 A, vec3 S, out vec3 dst, out vec3 extra, out vec3 ambient) {
  vec3 C = M * LM + S;
  vec3 A2 = M * A + S;
  vec3 diff = D.rgb * C;
  vec3 sd = min(diff, vec3(1.0));
  vec3 over = diff - sd;
  dst = sd + vec3((over.r + over.g + over.b) * 0.5);
  extra = over;
  ambient = D.rgb * A2;
}

vec4 utilSampleDiffusion(vec2 uv) {
#ifdef _USER_SUB_DIFFUSION
  return subSampleDiffusion(tex_coord_map(uv, u_vMaterialTextureScale, u_vMaterialTextureBase));
#else
  return tex_sample(u_samplerMaterialTexture, tex_coord_map(uv, u_vMaterialTextureScale, u_vMaterialTextureBase));
#endif
}

vec4 utilSampleEmission(vec2 uv) {
#if defined(_USER_SUB_EMISSION)
  return subSampleEmission(tex_coord_map(uv, u_vLuminousTextureScale, u_vLuminousTextureBase));
#elif !defined(_DISABLE_LUMINOUS_TEXTURE)
  return tex_sample(u_samplerLuminousTexture, tex_coord_map(uv, u_vLuminousTextureScale, u_vLuminousTextureBase));
#else
  return vec4(0.0);
#endif
}

#if defined(_PHONG_SHADER) && !defined(_DISABLE_NORMAL_TEXTURE)
vec3 utilSampleNormal(vec2 uv) {
#ifdef _USER_SUB_NORMAL
  return subSampleNormal(tex_coord_map(uv, u_vNormalTextureScale, u_vNormalTextureBase)).xyz;
#else
  vec3 t = tex_sample(u_samplerNormalTexture, tex_coord_map(uv, u_vNormalTextureScale, u_vNormalTextureBase)).xyz;
  return normalize((t - 0.5) * 2.0);
#endif
}
#endif

void utilDefaultFogging(inout vec3 add, inout vec3 mul, float z) {
#ifdef _USER_SUB_FOGGING
  subFogging(add, mul, vec3(0.0, 0.0, z));
#else
  if (!u_bEnableFog) return;
  float o = z - u_zFogNear;
  if (o <= 0.0) return;
  float f = min(o * u_zFogDistance, 1.0);
#ifdef _FRAGMENT_SHADER
  add = add * (1.0 - f) + u_rgbFogColor * (vec3(1.0) - mul) * f;
#else
  add = add * (1.0 - f) + u_rgbFogColor * f;
  mul *= 1.0 - f;
#endif
#endif
}
)GLSL";

// The chain of tests in shadow_texel turns a loop variable into constant indices, and the limit
// macro removes lines for maps that are not used. An index that matches none returns 1.0, the far
// end of the depth range, so it casts no shadow. The chain must keep one entry for each possible
// map; raising the map count without adding a line would leave the new maps without effect.
constexpr const char* kShadowBlock = R"GLSL(
#if !defined(_DISABLE_SHADOWMAPPING) && !defined(GL_ES)
#define SHADOW_TEXEL_AT(k) if (j == k) return texture2DArray(u_samplerShadowmap[k], c);
vec4 shadow_texel(int j, vec3 c) {
#if _LIMIT_SHADOWMAP_COUNT > 0
  SHADOW_TEXEL_AT(0)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 1
  SHADOW_TEXEL_AT(1)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 2
  SHADOW_TEXEL_AT(2)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 3
  SHADOW_TEXEL_AT(3)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 4
  SHADOW_TEXEL_AT(4)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 5
  SHADOW_TEXEL_AT(5)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 6
  SHADOW_TEXEL_AT(6)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 7
  SHADOW_TEXEL_AT(7)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 8
  SHADOW_TEXEL_AT(8)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 9
  SHADOW_TEXEL_AT(9)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 10
  SHADOW_TEXEL_AT(10)
#endif
#if _LIMIT_SHADOWMAP_COUNT > 11
  SHADOW_TEXEL_AT(11)
#endif
  return vec4(1.0);
}
#elif !defined(_DISABLE_SHADOWMAPPING)
vec4 shadow_texel(int j, vec3 c) { return texture2DArray(u_samplerShadowmap, c); }
#endif

#ifndef _DISABLE_SHADOWMAPPING
// A variance shadow test over the filtered depth and depth squared.
float effect_shadow_mapping(int j, float layer, vec2 unit, float fixGap, float varGap, vec3 m, vec3 Ld, vec3 normal) {
  float t = dot(normal, Ld);
  float z = m.z * (fixGap - varGap * (1.0 - t * t));
  float mean;
  float square;
#ifdef _PREPARED_SHADOW_DEPTH_BUFFER
  vec4 d = shadow_texel(j, vec3(m.xy, layer));
  mean = d.r;
  square = d.g;
#else
  mean = 0.0;
  square = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      float w = (dx == 0 ? 0.5 : 0.25) * (dy == 0 ? 0.5 : 0.25);
      float s = shadow_texel(j, vec3(m.xy + vec2(float(dx), float(dy)) * unit, layer)).r;
      mean += s * w;
      square += s * s * w;
    }
  }
#endif
  float variance = max(square - mean * mean, 0.00000001);
  if (z > mean) {
    float e = z - mean;
    return variance / max(variance + e * e, 0.00000001);
  }
  return 1.0;
}
#endif

// The shadow of light slot i at a camera-view position: the least of at
// most two maps that hold it.
float effect_light_shadow_mapping(int i, vec3 position, vec3 Ld, vec3 normal) {
  float sh = 1.0;
#ifndef _DISABLE_SHADOWMAPPING
  int n = 0;
  for (int j = 0; j < _LIMIT_SHADOWMAP_COUNT; ++j) {
    if (n < 2 && u_iEnableShadowmap[j] == i) {
      vec4 v = u_mat4ModelViewShadowmap[j] * vec4(position, 1.0);
      vec4 q = u_mat4PerspectiveShadowmap[j] * v;
      vec3 m = q.xyz * (0.5 / q.w) + 0.5;
      if (abs(m.x - 0.5) < 0.5 && abs(m.y - 0.5) < 0.5 && v.z > 0.0) {
        sh = min(sh, effect_shadow_mapping(j, float(u_iShadowmapDepthLayer[j]), u_vShadowmapUnit[j],
                                           u_fpShadowmapFixErrorGap[j], u_fpShadowmapVarErrorGap[j], m, Ld, normal));
        n += 1;
      }
    }
  }
#endif
  return sh;
}
)GLSL";

// The el_ globals carry the surface from effect_lighting to effect_shading without long argument
// lists. They have to be set after the height and normal steps and before the light loop, or the
// lights would see the undisplaced surface. Shadows are looked up only in the fragment stage; in
// the vertex stage sh stays 1. The array loops run to a constant bound and break at u_countLight,
// because older GLSL versions may accept only constant loop limits.
constexpr const char* kEffectBlock = R"GLSL(
#define _IMPLEMENT_DEFAULT_SHADER 1
// The surface the lights of one effect_lighting call see.
vec3 el_lit = vec3(0.0);
vec3 el_posDir = vec3(0.0);
vec3 el_normal = vec3(0.0);
float el_focus = 0.0;
float el_specular = 0.0;
float el_power = 0.0;

void effect_shading(int i, inout vec3 mul, inout vec3 add, vec3 Lc, vec3 Ld) {
  float sh = 1.0;
#if defined(_FRAGMENT_SHADER) && !defined(_DISABLE_SHADOWMAPPING)
  sh = effect_light_shadow_mapping(i, el_lit, Ld, el_normal);
#endif
#ifdef _USER_SUB_LIGHTING
  subLighting(mul, add, Lc, Ld, sh, u_fMaterialDiffusion, el_specular, el_power, u_bMaterialDoubleSide, el_focus, el_lit,
              el_posDir, el_normal);
#else
  utilDefaultLighting(mul, add, Lc, Ld, sh, u_fMaterialDiffusion, el_specular, el_power, u_bMaterialDoubleSide,
                      el_focus, el_lit, el_posDir, el_normal);
#endif
}

void effect_shading_light_at(int i, inout vec3 mul, inout vec3 add) {
  int kind = u_typeLighting[i];
  if (kind == LIGHT_POINT || kind == LIGHT_SPOT) {
    vec3 Lp = (u_mat4CameraView * vec4(u_vLightPosition[i], 1.0)).xyz;
    vec3 dir = el_lit - Lp;
    float dist = max(length(dir), 0.00001);
    dir /= dist;
    float k = pow(1.0 / dist, u_fpLightAttenuationPower[i]) * u_fpLightBrightness[i];
    if (kind == LIGHT_SPOT) {
      vec3 axis = u_mat3CameraViewForNormal * u_vLightDirection[i];
      k = min(k, 1.0);
      float c = dot(dir, axis) - u_fpLightAngle[i];
      if (c <= 0.0) return;
      if (c < u_fpLightGradation[i]) k *= c / u_fpLightGradation[i];
    } else if (k > 1.0) {
      k = min(sqrt(k), 2.0);
    }
    effect_shading(i, mul, add, u_vLightColor[i] * k, dir);
  } else if (kind == LIGHT_VECTOR) {
    effect_shading(i, mul, add, u_vLightColor[i] * u_fpLightBrightness[i],
                   normalize(u_mat3CameraViewForNormal * u_vLightDirection[i]));
  }
}

void effect_shading_fog_at(int i, inout vec3 mul, inout vec3 add, vec3 position) {
  vec3 Lp = (u_mat4CameraView * vec4(u_vLightPosition[i], 1.0)).xyz;
  vec3 axis = normalize(u_mat3CameraViewForNormal * u_vLightDirection[i]);
  float e = dot(position - Lp, axis);
  if (e <= 0.0) return;
  if (dot(Lp, axis) < 0.0) e = min(position.z, e);
  e = min(e * u_fpLightBrightness[i], 1.0);
#ifdef _FRAGMENT_SHADER
  add = add * (1.0 - e) + u_vLightColor[i] * (vec3(1.0) - mul) * e;
#else
  add = add * (1.0 - e) + u_vLightColor[i] * e;
  mul *= 1.0 - e;
#endif
}

#if defined(_FRAGMENT_SHADER) && !defined(_DISABLE_HEIGHT_TEXTURE) && defined(_PHONG_SHADER)
float height_at(vec2 uv) {
  return tex_sample(u_samplerHeightTexture, tex_coord_map(uv, u_vHeightTextureScale, u_vHeightTextureBase)).r * u_fpBumpHeight;
}
#endif

#if defined(_FRAGMENT_SHADER) && defined(_PHONG_SHADER) && !defined(_DISABLE_ENVIRONMENT_MAPPING)
vec4 environment_texel(int kind, vec3 R) {
#ifndef _DISABLE_ENVIRONMENT_CUBMAP
  if (kind == ENV_MAPPING_CUBE) return textureCube(u_samplerEnvironmentCube, R);
#endif
  if (kind == ENV_MAPPING_SPHERE) {
#ifdef _DISABLE_ENVIRONMENT_SPHERE
    return vec4(0.0, 0.0, 0.0, 1.0);
#else
    vec2 c = vec2(R.x * 0.5 + 0.5, R.z * 0.25 + 0.25);
    if (R.y < 0.0) c.y += 0.5;
    return texture2D(u_samplerEnvironmentMapping, c * u_vEnvMapingTextureScale + u_vEnvMapingTextureBase);
#endif
  }
  return texture2D(u_samplerEnvironmentMapping,
                   vec2(R.x + 1.0, R.z + 1.0) * (u_vEnvMapingTextureScale * 0.5) + u_vEnvMapingTextureBase);
}
#endif

// Lights the surface: alpha, and the mul/add pair with the parts the
// render targets take.
float effect_lighting(vec3 position, vec3 normal, vec2 coord, vec3 matMul, vec3 matAdd, vec3 mulShade, vec3 addShade,
                      vec3 effMul, vec3 effAdd, out vec3 oMul, out vec3 oAdd, out vec3 oEmission, out vec3 oAmbient,
                      out vec3 oDiffusion, out vec3 oSpecular, out vec3 oNormal, out vec3 oLit) {
  // 1.
  vec3 posDir = normalize(position);
  vec3 lit = position;
  normal = normalize(normal);
  bool trimming = u_iMaterialTriming != ALPHA_NO_TRIM;
#ifdef _FRAGMENT_SHADER
  // 2.
  vec4 D = vec4(0.0);
  if (u_bMaterialTexture) {
    D = utilSampleDiffusion(coord);
    if (trimming) {
      if (D.a < texture_trim_threshold()) {
        oMul = vec3(1.0);
        oAdd = vec3(0.0);
        oEmission = vec3(0.0);
        oAmbient = vec3(0.0);
        oDiffusion = vec3(0.0);
        oSpecular = vec3(0.0, 0.0, 1.0);
        oNormal = normal;
        oLit = lit;
        return 0.0;
      }
      D.rgb /= D.a + 0.05;
      D.a = 1.0;
    }
  }
#ifdef _PHONG_SHADER
  vec3 axisX = v_vTextureAxisX;
  vec3 axisY = v_vTextureAxisY;
#endif
  // 3.
#if defined(_PHONG_SHADER) && !defined(_DISABLE_HEIGHT_TEXTURE)
  if (u_fpBumpHeight != 0.0) {
    vec3 cxy = cross(axisX, axisY);
    vec3 C = cxy / dot(cxy, cxy);
    float c = dot(posDir, normal);
    float s = sqrt(max(1.0 - c * c, 0.0));
    if (c != 0.0 && s != 0.0) {
      float L = s * u_fpBumpHeight / (-c);
      vec3 B = -normalize(posDir - normal * c);
      vec2 U = vec2(dot(cross(B, axisY), C), dot(cross(axisX, B), C));
      float a = -c / s;
      float x1 = L;
      float y1 = height_at(coord + U * x1);
      float x = 0.0;
      float y = y1;
      for (int i = 1; i <= 4; ++i) {
        x = L * (1.0 - 0.25 * float(i));
        y = height_at(coord + U * x);
        if (y >= a * x * 0.99) break;
        x1 = x;
        y1 = y;
      }
      for (int i = 0; i < 3; ++i) {
        float x2 = (x1 + x) * 0.5;
        float y2 = height_at(coord + U * x2);
        if (y2 >= a * x2 * 0.99) {
          x = x2;
          y = y2;
        } else {
          x1 = x2;
          y1 = y2;
        }
      }
      float dx = x1 - x;
      float dy = y1 - y;
      x1 = (dx * y - dy * x) / (a * dx - dy);
      y1 = a * x1;
      lit += B * x1 + normal * y1;
      coord += U * x1;
      posDir = normalize(lit);
    }
  }
#endif
#endif
  // 4.
  float s = u_fMaterialSpecular;
  float p = u_fMaterialSpecularPow;
#if defined(_FRAGMENT_SHADER) && defined(_PHONG_SHADER)
  float r = u_fMaterialReflection;
#else
  float r = 0.0;
#endif
#if defined(_FRAGMENT_SHADER) && defined(_PHONG_SHADER) && !defined(_DISABLE_SPECULAR_TEXTURE)
  if (u_bMaterialSpecularTexture) {
    vec3 t = tex_sample(u_samplerSpecularTexture, tex_coord_map(coord, u_vSpecularTextureScale, u_vSpecularTextureBase)).xyz;
    s *= t.x;
    r *= t.y;
    p *= max(t.z, 0.00390625);
  }
#endif
  // 5.
  vec3 ambient = u_vLightAmbientColor + vec3(u_fMaterialAmbient);
  oSpecular = vec3(s, r, 1.0 / max(p, 0.00390625));
  vec3 LM = ambient * u_vLightAmbientColorMul;
  vec3 LA = vec3(0.0);
  // 6.
#if defined(_FRAGMENT_SHADER) && defined(_PHONG_SHADER) && !defined(_DISABLE_NORMAL_TEXTURE)
  if (u_fpNormalTexture > 0.0) {
    if (u_bMaterialDoubleSide && dot(posDir, normal) >= 0.0) normal = -normal;
    vec3 t = utilSampleNormal(coord);
    vec3 T = normalize(axisX) * t.r + normalize(axisY) * t.g + normal * t.b;
    normal = normalize(normal + (T - normal) * u_fpNormalTexture);
  }
#endif
  // 7-8.
  float focus = dot(posDir, normal);
  el_lit = lit;
  el_posDir = posDir;
  el_normal = normal;
  el_focus = focus;
  el_specular = s;
  el_power = p;
  for (int i = 0; i < MAX_LIGHT_COUNT; ++i) {
    if (i >= u_countLight) break;
    effect_shading_light_at(i, LM, LA);
  }
  // 9.
  vec3 emission = LA * (1.0 - u_fMaterialEmission);
  vec3 mul;
  vec3 add;
  vec3 diffusion;
  // 10.
#ifdef _FRAGMENT_SHADER
  if (u_bMaterialTexture) {
    vec3 S = mulShade * u_vLightAmbientColorMul;
    vec3 dst, extra, amb;
#ifdef _USER_SUB_SHADING
    subShading(D, matMul, LM, ambient, S, dst, extra, amb);
#else
    utilDefaultShading(D, matMul, LM, ambient, S, dst, extra, amb);
#endif
    add = min((matAdd * LM + LA + addShade) * D.a + dst, vec3(1.0)) * effMul + effAdd * D.a;
    mul = vec3(1.0 - D.a);
    emission += extra;
    ambient = amb;
    diffusion = D.rgb * (matMul + S) * effMul * u_fMaterialDiffusion;
  } else {
    vec3 S2 = addShade * u_vLightAmbientColorMul;
    add = (matAdd * effMul + effAdd) * LM + LA + S2;
    mul = matMul * effMul + mulShade;
    ambient = (matAdd * ambient + S2) * effMul;
    diffusion = (matAdd + S2) * effMul * u_fMaterialDiffusion;
  }
  // 11.
#if !defined(_DISABLE_LIGHTMAP_AO_TEXTURE) && defined(_ENABLE_EXTEND_ATTR_)
  if (u_bMaterialGlobalAOTexture) add *= texture2D(u_samplerGlobalAOTexture, v_vExAttrElement0.xy).rgb;
#endif
  // 12.
#ifndef _DISABLE_LUMINOUS_TEXTURE
  if (!trimming || mul.r <= 0.5) {
#ifdef _USER_SUB_EMISSION
    vec3 e = utilSampleEmission(coord).rgb;
    add += e;
    emission += e;
#else
    if (u_fpLuminousTexture > 0.00390625) {
      vec3 e = utilSampleEmission(coord).rgb * u_fpLuminousTexture;
      add += e;
      emission += e;
    }
#endif
  }
#endif
  // 13.
#if defined(_PHONG_SHADER) && !defined(_DISABLE_ENVIRONMENT_MAPPING)
  if (u_typeEnvironmentMapping != ENV_MAPPING_NOTHING && r > 0.00390625) {
    vec3 R = normalize(u_mat3EnvironmentMapping * (posDir - 2.0 * dot(posDir, normal) * normal));
    add += environment_texel(u_typeEnvironmentMapping, R).rgb * r;
  }
#endif
  // 14.
#ifndef _DISABLE_ALPHA_MAPPING
  if (u_bMaterialAlphaTexture) {
    float a = tex_sample(u_samplerAlphaMapping, tex_coord_map(coord, u_vAlphaMapingTextureScale, u_vAlphaMapingTextureBase)).r;
    a = clamp((a - u_fpAlphaBase) * u_fpAlphaCoefficient, 0.0, 1.0);
    if (trimming) a = a < 0.5 ? 0.0 : 1.0;
    mul = vec3(1.0 - a) + mul * a;
    add *= a;
  }
#endif
#else
  // The vertex form.
  add = (matAdd * effMul + effAdd) * LM + LA + addShade;
  mul = (matMul * effMul + effAdd) * LM + mulShade;
  ambient = (matAdd * ambient + addShade) * effMul;
  diffusion = vec3(0.0);
#endif
  // 15.
  emission += add * u_fMaterialEmission;
  // 16.
  float alpha = clamp(u_fMaterialAlpha - pow(abs(focus), u_fMaterialDeepnessPow) * u_fMaterialDeepness, 0.0, 1.0) *
                u_fpEffectAlpha;
#ifdef _FRAGMENT_SHADER
  // 17.
  add *= alpha;
  alpha *= 1.0 - (mul.r + mul.g + mul.b) * 0.333333333;
  // 18.
#if defined(_PHONG_SHADER) && !defined(_DISABLE_ENVIRONMENT_MAPPING) && !defined(_DISABLE_REFRACTION_MAPPING)
  if (u_typeEnvironmentRefraction != 0 && u_fpRefractionRatio != 0.0) {
    vec3 R = normal * (dot(posDir, normal) * u_fpRefractionRatio) + posDir;
    vec4 texel = vec4(0.0);
    int kind = u_typeEnvironmentRefraction;
#ifndef _DISABLE_ENVIRONMENT_VIEWPORT
    if (kind == ENV_MAPPING_VIEWPORT) {
      mat4 P = u_mat4PerspectiveView;
      float m22 = P[2].z;
      float m32 = P[2].w;
      float m23 = P[3].z;
      float m33 = P[3].w;
      vec4 q = P * vec4(lit, 1.0);
      vec3 L = q.xyz * 0.5 / q.w + 0.5;
      float z = texture2D(u_samplerViewportDepth, L.xy).r * 2.0 - 1.0;
      float zv = (m23 - m33 * z) / (m32 * z - m22);
      float d = (zv - lit.z) * u_fpRefractionParam;
      vec4 q2 = P * vec4(lit + R * d, 1.0);
      vec2 V = q2.xy * (0.5 / q2.w) + 0.5;
      vec2 du = vec2(u_vViewportUnit.x, 0.0);
      vec2 dv = vec2(0.0, u_vViewportUnit.y);
      float dm = texture2D(u_samplerViewportDepth, V).r;
      float dh = min(texture2D(u_samplerViewportDepth, V - du).r, texture2D(u_samplerViewportDepth, V + du).r);
      float dvv = min(texture2D(u_samplerViewportDepth, V - dv).r, texture2D(u_samplerViewportDepth, V + dv).r);
      if (min(dm, min(dh, dvv)) < L.z) V = L.xy;
      texel = texture2D(u_samplerViewportMapping, V);
    } else
#endif
    {
      texel = environment_texel(kind, normalize(u_mat3EnvironmentMapping * R));
    }
    add += texel.rgb * (1.0 - alpha);
    alpha = 1.0;
  }
#endif
#endif
  // 19.
  if (!u_bMaterialNoFogEffect) {
    utilDefaultFogging(add, mul, lit.z);
    for (int i = 0; i < MAX_LIGHT_COUNT; ++i) {
      if (i < u_countLight) continue;
      if (u_typeLighting[i] != LIGHT_FOG) break;
      effect_shading_fog_at(i, mul, add, lit);
    }
  }
  // 20.
#ifdef _FRAGMENT_SHADER
  add = add * u_vEffectMulColor + (vec3(1.0) - mul) * u_vEffectAddColor;
#endif
  oMul = mul;
  oAdd = add;
  oEmission = emission;
  oAmbient = ambient;
  oDiffusion = diffusion;
  oNormal = normal;
  oLit = lit;
  return alpha;
}
)GLSL";

// Lighting is left to the fragment stage, so the vertex colours travel on unlit. The position call
// must come first, as it fills the dv_ values the second call reads.
constexpr const char* kPhongVertexMain = R"GLSL(
void main() {
  gl_Position = utilDefaultVertex();
  utilDefaultVertexPhong();
}
)GLSL";

// The second call lights the vertex in camera view and stores the finished mul and add pair in the
// colour varyings, so it depends on the position, normal and coordinates prepared by the first.
// The texture and any shadow are left for the fragment stage.
constexpr const char* kGouraudVertexMain = R"GLSL(
void main() {
  gl_Position = utilDefaultVertex();
  utilDefaultVertexGouraud();
}
)GLSL";

// The outputs start with neutral values because the unlit branch sets only some of them. In the
// lit branch effect_lighting has already multiplied add by its own alpha, so only the vertex alpha
// is applied, and this happens before alpha takes in the returned value. oMul is not needed
// further, as its mean is already part of that alpha. In the unlit branch add must be computed
// before mul is overwritten, since it needs the vertex mul.
constexpr const char* kPhongFragmentMain = R"GLSL(
void main() {
  vec3 mul = v_vVertexMulColor.rgb;
  vec3 add = v_vVertexAddColor.rgb;
  float alpha = v_vVertexMulColor.a;
  vec3 emission = vec3(0.0);
  vec3 ambient = vec3(0.0);
  vec3 diffusion = vec3(0.0);
  vec3 specular = vec3(0.0, 0.0, 1.0);
  vec3 normal = v_vNormal;
  vec3 lit = v_vPosition.xyz;
  if (u_bMaterialShading) {
    vec3 oMul;
    vec3 oAdd;
    float a = effect_lighting(v_vPosition.xyz, v_vNormal, v_vTextureCoord, u_vMaterialMulColor, u_vMaterialAddColor,
                              u_vMaterialMulShade, u_vMaterialAddShade, mul, add, oMul, oAdd, emission, ambient,
                              diffusion, specular, normal, lit);
    add = oAdd * alpha;
    emission *= alpha;
    alpha *= a;
  } else {
    add += u_vMaterialAddColor * mul;
    mul = u_vMaterialMulColor * mul;
    alpha = texture_mapping_shader(add, mul, v_vTextureCoord, u_fpEffectAlpha * alpha, emission);
    diffusion = add;
  }
#ifdef _ENABLE_COMPUTE_DEPTH_
  vec4 q = u_mat4PerspectiveView * vec4(lit, 1.0);
  write_depth(q.z * 0.5 / q.w + 0.5);
#endif
  if (add.r + add.g + add.b + alpha < 0.0078125) discard;
  write_frag6(add, alpha, emission, normal, diffusion, ambient, specular);
}
)GLSL";

constexpr const char* kGouraudFragmentMain = R"GLSL(
void main() {
  vec3 add = v_vVertexAddColor.rgb;
  vec3 mul = v_vVertexMulColor.rgb;
#if !defined(_DISABLE_SHADING) && !defined(_DISABLE_SHADOWMAPPING)
  if (u_bMaterialShading && u_countLight >= 1 && u_typeLighting[0] == LIGHT_VECTOR && u_iEnableShadowmap[0] == 0) {
    float sh = effect_light_shadow_mapping(0, v_vPosition.xyz, u_vLightDirection[0], normalize(v_vNormal));
    vec3 ambient = u_vLightAmbientColor + vec3(u_fMaterialAmbient);
    if (u_bMaterialTexture) {
      add = (add - u_vMaterialAddShade) * sh + u_vMaterialAddShade;
      mul = (mul - (u_vMaterialMulShade + ambient)) * sh + (u_vMaterialMulShade + ambient);
    } else {
      add = (add - (u_vMaterialAddShade + ambient)) * sh + (u_vMaterialAddShade + ambient);
    }
  }
#endif
  if (!u_bMaterialShading) {
    add += u_vMaterialAddColor * mul;
    mul = u_vMaterialMulColor * mul;
  }
  vec3 emission;
  float alpha = texture_mapping_shader(add, mul, v_vTextureCoord, v_vVertexMulColor.a, emission);
  if (add.r + add.g + add.b + alpha < 0.0078125) discard;
  write_frag6(add, alpha, emission, v_vNormal, add, vec3(0.0), vec3(0.0));
}
)GLSL";

// The axes solve each edge as a sum of texture steps, so they measure camera-view distance per
// texture unit, the form the height step needs. With coordinate edges (1, 0) and (0, 1), d is 1
// and the axes are simply v1 and v2. A triangle whose coordinates have no area gives d = 0 and
// keeps the fixed axes. All outputs are assigned again for each vertex because EmitVertex leaves
// them undefined, and the input order is kept so that the winding does not change.
constexpr const char* kGeometryStage = R"GLSL(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 g_vPosition[];
in vec3 g_vNormal[];
in vec2 g_vTextureCoord[];
in vec4 g_vVertexMulColor[];
in vec4 g_vVertexAddColor[];
out vec4 v_vPosition;
out vec3 v_vNormal;
out vec3 v_vTextureAxisX;
out vec3 v_vTextureAxisY;
out vec2 v_vTextureCoord;
out vec4 v_vVertexMulColor;
out vec4 v_vVertexAddColor;
#ifdef _ENABLE_EXTEND_ATTR_
in vec4 g_vExAttrElement0[];
out vec4 v_vExAttrElement0;
#endif
// The texture axes of the triangle from its positions and coordinates.
void main() {
  vec3 v1 = g_vPosition[1].xyz - g_vPosition[0].xyz;
  vec3 v2 = g_vPosition[2].xyz - g_vPosition[0].xyz;
  vec2 uv1 = g_vTextureCoord[1] - g_vTextureCoord[0];
  vec2 uv2 = g_vTextureCoord[2] - g_vTextureCoord[0];
  float d = uv1.x * uv2.y - uv2.x * uv1.y;
  vec3 ax = vec3(1.0, 0.0, 0.0);
  vec3 ay = vec3(0.0, 1.0, 0.0);
  if (d != 0.0) {
    ax = (v1 * uv2.y - v2 * uv1.y) / d;
    ay = -(v1 * uv2.x - v2 * uv1.x) / d;
  }
  for (int k = 0; k < 3; ++k) {
    gl_Position = gl_in[k].gl_Position;
    v_vPosition = g_vPosition[k];
    v_vNormal = g_vNormal[k];
    v_vTextureAxisX = ax;
    v_vTextureAxisY = ay;
    v_vTextureCoord = g_vTextureCoord[k];
    v_vVertexMulColor = g_vVertexMulColor[k];
    v_vVertexAddColor = g_vVertexAddColor[k];
#ifdef _ENABLE_EXTEND_ATTR_
    v_vExAttrElement0 = g_vExAttrElement0[k];
#endif
    EmitVertex();
  }
  EndPrimitive();
}
)GLSL";

}  // namespace

// A piece is found by its position, so the order here has to match the numbering behind
// pieceCount; two swapped entries would still compile and hand out the wrong text. Too many
// entries are a compile error, but too few leave null pointers at the end. The order is not the
// order for joining: the effect block stands after the vertex block here, yet must precede it in a
// lit Gouraud vertex shader. The entries point to string literals, which live as long as the
// program and are never freed.
const char* const kPieces[pieceCount] = {
    kPhongSwitch,  kVertexHeader,    kFragmentHeader,    kCommonBlock,       kVertexBlock,
    kTextureBlock, kLightingBlock,   kShadowBlock,       kEffectBlock,       kPhongVertexMain,
    kGouraudVertexMain, kPhongFragmentMain, kGouraudFragmentMain, kGeometryStage,
};

}  // namespace MirelGL::default_glsl
