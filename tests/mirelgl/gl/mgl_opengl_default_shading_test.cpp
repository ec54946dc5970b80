// The shading model of the default phong program, drawn on llvmpipe: a
// quad facing the camera into float render targets with the uniforms set
// directly, compared with a reference of the model written here (lights,
// shade wrap, specular, attenuation, spot cones, fog and fog volumes,
// effect colours, trimming, the discard, vertex alpha, the six G-buffer
// targets, the variance shadow test and the geometry stage).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_default_shading_test {

using namespace MirelGL;
namespace gl = platform::gl;

// The zero defaults matter: a Params colour without an initializer is black, and a Light without a
// position sits at the camera.
struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Multiplies component by component, as GLSL does for two vectors; Dot gives the scalar product.
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Fill(float s) { return {s, s, s}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
// The vector must not be zero, as there is no check for a zero length.
V3 Normalize(V3 a) { return a * (1.0f / Length(a)); }
float Sum(V3 a) { return a.x + a.y + a.z; }


// Few pixels, but each has its own position: the centres lie at -0.75, -0.25, 0.25 and 0.75 on
// both axes.
constexpr int kSize = 4;
constexpr float kDepth = 0.5f;  // camera-view z of the quad

struct Light {
  // Reference tells the kinds apart: 2 uses the direction only, 4 the position, 6 the position and
  // a cone, 8 is a fog volume, and other values give no light.
  int kind = 0;
  V3 color{1, 1, 1};
  // The attenuation is the exponent applied to 1 / distance, so 0 keeps the brightness constant
  // and 2 gives an inverse square.
  float brightness = 1, attenuation = 0;
  V3 position, direction{0, 0, 1};
  // Both are in cosine units, not degrees: the cone edge is where the cosine equals `angle`, and
  // full strength is reached `gradation` further in.
  float angle = 0, gradation = 1;
};

// The uniforms a case sets; the rest stay neutral.
struct Params {
  // Multiplies the summed ambient light for the lit colour only; the ambient target is written
  // without it.
  V3 ambient, ambientMul{1, 1, 1};
  std::vector<Light> lights;  // the first `lightCount` are lights, the rest fog volumes
  int lightCount = 0;
  bool fog = false;
  V3 fogColor;
  // `fogDistance` is a factor and not a length: the reciprocal of the depth over which the fog
  // becomes full.
  float fogNear = 0, fogDistance = 0;
  V3 effectMul{1, 1, 1}, effectAdd;
  float effectAlpha = 1;
  // Without a texture, `matAdd` is the surface colour and `matMul` is how much of the background
  // shows through. With a texture, `matMul` scales the texel.
  V3 matMul, matAdd{0.8f, 0.6f, 0.4f}, specColor{1, 1, 1};
  float matAmbient = 0, diffusion = 1, specular = 0, power = 1, alpha = 1, emission = 0;
  // Scale and offset applied to the cosine between normal and light; {1, 0} is plain Lambert
  // shading.
  float shade[2] = {1, 0};
  bool vertexAlpha = false;
  // Always sent as the alpha of the vertex colour; `vertexAlpha` decides whether the material uses
  // it.
  float vertexAlphaValue = 1;
  int trimming = 0;
  bool texture = false;
  float texel[4] = {1, 1, 1, 1};
  // Vertex stage: morph targets shifted along z, one bone of the palette.
  float morphShift = 0, morphT = 0;
  int boneCount = 0;
  float boneWeights[4] = {0, 0, 0, 0};
  float boneShift = 0;
  // Not sent to the program. It is what the reference assumes, so a case that moves the vertices
  // has to set it to the resulting depth.
  float depth = kDepth;  // camera-view z the fragments end at
  // Also used by the reference only. The real shadow comes from the map that the shadow test
  // installs.
  float shadow = 1;  // the shadow factor of light slot shadowLight
  int shadowLight = 0;
};

struct Out {
  // False for a pixel that was discarded and still holds the clear value; its targets are then not
  // compared.
  bool written = false;
  std::array<std::array<float, 4>, 6> targets{};
};

// utilDefaultLighting for a lit front face, as the model gives it.
void Lighting(const Params& p, V3& mul, V3& add, V3 Lc, V3 Ld, V3 posDir, V3 normal, float sh) {
  // Light directions point away from the light and the normal points to the camera, so a lit face
  // gives a negative value. After scale and offset, a result of 0 or more means unlit.
  float nl = Dot(normal, Ld) * p.shade[0] + p.shade[1];
  if (nl < 0) {
    nl = std::fabs(nl);
    mul = mul + Lc * (nl * p.diffusion * sh);
    // The highlight is nested in the lit branch: a face turned away gets none, whatever the
    // reflection would give.
    if (p.specular != 0) {
      V3 Rl = Ld - normal * (2 * Dot(Ld, normal));
      // `Rl` is the mirrored light ray, and `posDir` runs from the camera to the fragment. The
      // minus sign makes the value positive when the reflection comes back to the camera.
      float cr = -Dot(Rl, posDir);
      if (cr > 0) add = add + Lc * p.specColor * (std::pow(cr, p.power) * p.specular * sh);
    }
  }
}

// `lit` is the fragment in camera-view space, where the camera is the origin. That is why
// normalizing it gives the view direction.
Out Reference(const Params& p, V3 lit) {
  const V3 normal{0, 0, -1};
  const V3 posDir = Normalize(lit);
  // Colours of the vertex stage, fixed at neutral because Draw sends white and black vertex
  // colours. They stay in the formulas to show where they apply.
  const V3 effMul{1, 1, 1}, effAdd;
  // The effect alpha enters here and once more with the material alpha below, so 0.7 scales the
  // colour by 0.49.
  const float vertexAlpha = (p.vertexAlpha ? p.vertexAlphaValue : 1.0f) * p.effectAlpha;
  Out out;
  V3 D{p.texel[0], p.texel[1], p.texel[2]};
  float Da = p.texel[3];
  if (p.texture && p.trimming) {
    if (Da < 0.5f) return out;  // transparent: add 0, alpha 0, discarded
    // Divides the colour by its coverage and then treats the texel as opaque. An alpha of 0.6 and
    // a red of 0.5 give 0.5 / 0.65 = 0.77.
    D = D * (1 / (Da + 0.05f));
    Da = 1;
  }
  V3 ambient = p.ambient + Fill(p.matAmbient);
  // `LM` collects light that multiplies the surface colour, and `LA` collects highlights added on
  // top. `ambient` itself stays unscaled for its own target.
  V3 LM = ambient * p.ambientMul, LA;
  for (int i = 0; i < p.lightCount; ++i) {
    const Light& l = p.lights[i];
    if (l.kind == 4 || l.kind == 6) {
      V3 dir = lit - l.position;
      // Keeps the division below finite for a light placed exactly on the fragment.
      float dist = std::max(Length(dir), 1e-5f);
      dir = dir * (1 / dist);
      float k = std::pow(1 / dist, l.attenuation) * l.brightness;
      if (l.kind == 6) {
        // A spot is limited to 1, while a point light may go above it, as the other branch shows.
        k = std::min(k, 1.0f);
        float c = Dot(dir, l.direction) - l.angle;
        // Outside the cone nothing is added at all, not even a highlight.
        if (c <= 0) continue;
        if (c < l.gradation) k *= c / l.gradation;
      } else if (k > 1) {
        // Softens strong near light: above 1 the root is taken, with a ceiling of 2. A strength of
        // 7.4 has a root of 2.7 and ends at 2.
        k = std::min(std::sqrt(k), 2.0f);
      }
      Lighting(p, LM, LA, l.color * k, dir, posDir, normal, i == p.shadowLight ? p.shadow : 1.0f);
    } else if (l.kind == 2) {
      Lighting(p, LM, LA, l.color * l.brightness, Normalize(l.direction), posDir, normal, i == p.shadowLight ? p.shadow : 1.0f);
    }
  }
  // The highlights go to the emission target, less the share that is later replaced by the
  // finished colour.
  V3 emission = LA * (1 - p.emission);
  V3 add, mul, diffusion;
  if (p.texture) {
    V3 C = p.matMul * LM;
    V3 diff = D * C;
    V3 sd{std::min(diff.x, 1.0f), std::min(diff.y, 1.0f), std::min(diff.z, 1.0f)};
    // Light beyond 1 is not lost: half of the summed excess is added to every channel. A colour of
    // (1.4, 0.5, 0.2) becomes (1.2, 0.7, 0.4) before the clamp.
    V3 over = diff - sd;
    V3 dst = sd + Fill(Sum(over) * 0.5f);
    V3 a = (p.matAdd * LM + LA) * Da + dst;
    add = V3{std::min(a.x, 1.0f), std::min(a.y, 1.0f), std::min(a.z, 1.0f)} * effMul + effAdd * Da;
    // With a texture, the share let through comes from the texel's alpha, so an opaque texel hides
    // the background.
    mul = Fill(1 - Da);
    emission = emission + over;
    ambient = D * (p.matMul * ambient);
    diffusion = D * p.matMul * effMul * p.diffusion;
  } else {
    // Without a texture there is no clamp here; the float targets can keep values above 1.
    add = (p.matAdd * effMul + effAdd) * LM + LA;
    mul = p.matMul * effMul;
    ambient = p.matAdd * ambient * effMul;
    diffusion = p.matAdd * effMul * p.diffusion;
  }
  // Has to come before the alpha is applied: the emission takes its share of the full colour and
  // is scaled by the vertex alpha alone.
  emission = emission + add * p.emission;
  float alpha = std::clamp(p.alpha, 0.0f, 1.0f) * p.effectAlpha;
  add = add * alpha;
  // The average of `mul` reduces the opacity: with 0.3 in each channel, the alpha is multiplied by
  // 0.7.
  alpha *= 1 - Sum(mul) * 0.333333333f;
  if (p.fog && lit.z - p.fogNear > 0) {
    float f = std::min((lit.z - p.fogNear) * p.fogDistance, 1.0f);
    // The fog is weighted by what the surface does not let through. The alpha is left alone, so
    // fog never makes a surface more opaque.
    add = add * (1 - f) + p.fogColor * (Fill(1) - mul) * f;
  }
  // Fog volumes follow the real lights in the same array, and the first entry of another kind ends
  // the loop. Draw has to write that end marker.
  for (size_t i = static_cast<size_t>(p.lightCount); i < p.lights.size() && p.lights[i].kind == 8; ++i) {
    const Light& l = p.lights[i];
    V3 axis = Normalize(l.direction);
    float e = Dot(lit - l.position, axis);
    if (e <= 0) continue;
    // A negative product means the camera itself is inside the volume. The path through the fog
    // then cannot be longer than the fragment's depth.
    if (Dot(l.position, axis) < 0) e = std::min(lit.z, e);
    e = std::min(e * l.brightness, 1.0f);
    add = add * (1 - e) + l.color * (Fill(1) - mul) * e;
  }
  // The effect colours come after fog, so they tint the fog as well.
  add = add * p.effectMul + (Fill(1) - mul) * p.effectAdd;
  add = add * vertexAlpha;
  emission = emission * vertexAlpha;
  alpha *= vertexAlpha;
  // The threshold is 1/128 and applies to colour plus alpha, so a black but sufficiently opaque
  // fragment is still written.
  if (Sum(add) + alpha < 0.0078125f) return out;
  out.written = true;
  const V3 n = normal;
  // Stores the reciprocal of the power; the lower bound of 1/256 keeps it at 256 or less.
  const V3 spec{p.specular, 0, 1 / std::max(p.power, 0.00390625f)};
  // Normals are moved from -1..1 to 0..1 and scaled by alpha: the quad's (0, 0, -1) becomes (0.5,
  // 0.5, 0) at full alpha.
  const V3 parts[6] = {add, emission, (n + Fill(1)) * (0.5f * alpha), diffusion * alpha, ambient * alpha,
                       spec * alpha};
  for (int t = 0; t < 6; ++t) out.targets[t] = {parts[t].x, parts[t].y, parts[t].z, alpha};
  return out;
}

class ShadingModelTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // The options are reset before the device starts and again after it is gone, so global
    // switches set by a test reach neither neighbour.
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }

  // Draws the quad with the program and reads every target back.
  std::vector<Out> Draw(MGLOpenGLDefaultShader& s, const Params& p, const std::function<void()>& extra = {}) {
    std::vector<Out> result(kSize * kSize);
    const uint32_t program = s.GetProgram();
    // Uniforms the linker removed have location -1, and GL ignores writes to it, so every uniform
    // can be set without asking whether it is active.
    const auto U = [&](const char* name) { return s.GetUniformLocation(MGLOpenGLDefaultShader::UniformIndexOf(name)); };
    gl::GLuint fbo = 0, tex[6] = {};
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenTextures(6, tex);
    gl::GLenum buffers[6];
    for (int t = 0; t < 6; ++t) {
      glBindTexture(gl::TEXTURE_2D, tex[t]);
      // Float storage keeps values outside 0..1, which both the clear value and the unclamped
      // colours need.
      glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, kSize, kSize, 0, gl::RGBA, gl::FLOAT, nullptr);
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
      glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0 + t, gl::TEXTURE_2D, tex[t], 0);
      buffers[t] = gl::COLOR_ATTACHMENT0 + t;
    }
    EXPECT_EQ(glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    glDrawBuffers(6, buffers);
    glViewport(0, 0, kSize, kSize);
    glDisable(gl::BLEND);
    glDisable(gl::CULL_FACE);
    glDisable(gl::DEPTH_TEST);
    // A drawn fragment cannot have a negative alpha, so -1 marks the pixels that were never
    // written.
    const float clear[4] = {-1, -1, -1, -1};
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(gl::COLOR_BUFFER_BIT);
    // The glUniform calls below act on the current program, so it has to be bound first.
    glUseProgram(program);

    // Neutral state: identity transforms, a sampler unit per sampler.
    const float id4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const char* m : {"u_mat4PerspectiveView", "u_mat4CameraView", "u_mat4ICameraView", "u_mat4ModelView"})
      glUniformMatrix4fv(U(m), 1, gl::FALSE, id4);
    for (const char* m : {"u_mat3CameraViewForNormal", "u_mat3ICameraViewForNormal", "u_mat3ModelViewForNormal"})
      glUniformMatrix3fv(U(m), 1, gl::FALSE, id3);
    glUniform1f(U("u_fpInverseNormal"), 1);
    // Every sampler gets its own unit, because GL refuses a draw in which samplers of different
    // types share one. These twelve take units 0 to 11, with the material texture on 0.
    int unit = 0;
    for (const char* sampler : {"u_samplerMaterialTexture", "u_samplerLuminousTexture", "u_samplerEnvironmentCube",
                                "u_samplerEnvironmentMapping", "u_samplerViewportMapping", "u_samplerViewportDepth",
                                "u_samplerNormalTexture", "u_samplerHeightTexture", "u_samplerAlphaMapping",
                                "u_samplerSpecularTexture", "u_samplerGlobalAOTexture", "u_samplerVertex"})
      glUniform1i(U(sampler), unit++);
    int shadowUnits[12];
    // The shadow samplers continue with units 12 to 23.
    for (int& u : shadowUnits) u = unit++;
    glUniform1iv(U("u_samplerShadowmap"), 12, shadowUnits);
    int none[12];
    // -1 means that a shadow slot belongs to no light, so nothing is shadowed unless a case
    // changes it.
    std::fill(std::begin(none), std::end(none), -1);
    glUniform1iv(U("u_iEnableShadowmap"), 12, none);

    glUniform3f(U("u_vLightAmbientColor"), p.ambient.x, p.ambient.y, p.ambient.z);
    glUniform3f(U("u_vLightAmbientColorMul"), p.ambientMul.x, p.ambientMul.y, p.ambientMul.z);
    // Counts the real lights only, while the loop below also uploads the fog volumes behind them.
    glUniform1i(U("u_countLight"), p.lightCount);
    for (size_t i = 0; i < p.lights.size(); ++i) {
      const Light& l = p.lights[i];
      // Addresses element i of an array uniform. An absent one must stay -1: adding i to it would
      // hit the location of some other uniform.
      const auto at = [&](const char* name) { return U(name) < 0 ? -1 : U(name) + static_cast<int32_t>(i); };
      glUniform1i(at("u_typeLighting"), l.kind);
      glUniform3f(at("u_vLightColor"), l.color.x, l.color.y, l.color.z);
      glUniform1f(at("u_fpLightBrightness"), l.brightness);
      glUniform1f(at("u_fpLightAttenuationPower"), l.attenuation);
      glUniform3f(at("u_vLightPosition"), l.position.x, l.position.y, l.position.z);
      glUniform3f(at("u_vLightDirection"), l.direction.x, l.direction.y, l.direction.z);
      glUniform1f(at("u_fpLightAngle"), l.angle);
      glUniform1f(at("u_fpLightGradation"), l.gradation);
    }
    // Uniforms keep their values from one draw to the next. Without this end marker, a fog volume
    // from the previous case would still follow this case's lights.
    if (p.lights.size() < 8 && U("u_typeLighting") >= 0)
      glUniform1i(U("u_typeLighting") + static_cast<int32_t>(p.lights.size()), 0);
    glUniform1i(U("u_bEnableFog"), p.fog);
    glUniform3f(U("u_rgbFogColor"), p.fogColor.x, p.fogColor.y, p.fogColor.z);
    glUniform1f(U("u_zFogNear"), p.fogNear);
    glUniform1f(U("u_zFogDistance"), p.fogDistance);
    glUniform3f(U("u_vEffectMulColor"), p.effectMul.x, p.effectMul.y, p.effectMul.z);
    glUniform3f(U("u_vEffectAddColor"), p.effectAdd.x, p.effectAdd.y, p.effectAdd.z);
    glUniform1f(U("u_fpEffectAlpha"), p.effectAlpha);
    glUniform1i(U("u_bMaterialShading"), 1);
    glUniform1i(U("u_iMaterialTriming"), p.trimming);
    glUniform1i(U("u_bMaterialVertexAlpha"), p.vertexAlpha);
    glUniform3f(U("u_vMaterialMulColor"), p.matMul.x, p.matMul.y, p.matMul.z);
    glUniform3f(U("u_vMaterialAddColor"), p.matAdd.x, p.matAdd.y, p.matAdd.z);
    glUniform3f(U("u_vMaterialSpecularColor"), p.specColor.x, p.specColor.y, p.specColor.z);
    glUniform1f(U("u_fMaterialAmbient"), p.matAmbient);
    glUniform1f(U("u_fMaterialDiffusion"), p.diffusion);
    glUniform1f(U("u_fMaterialSpecular"), p.specular);
    glUniform1f(U("u_fMaterialSpecularPow"), p.power);
    glUniform1f(U("u_fMaterialAlpha"), p.alpha);
    glUniform1f(U("u_fMaterialDeepnessPow"), 1);
    glUniform1f(U("u_fMaterialEmission"), p.emission);
    glUniform1fv(U("u_cosShadeCoefficient"), 2, p.shade);
    glUniform1i(U("u_bMaterialTexture"), p.texture);
    glUniform1f(U("u_fpMorphApplication"), p.morphT);
    glUniform1i(U("u_nBoneCount"), p.boneCount);
    // Fills only the first bone of the palette: no rotation and a shift along z.
    glUniformMatrix3fv(U("u_mat3BoneRotation"), 1, gl::FALSE, id3);
    glUniform3f(U("u_vBoneTranslate"), 0, 0, p.boneShift);
    glUniform2f(U("u_vMaterialTextureScale"), 1, 1);
    // Stays 0 when the case has no texture, which the cleanup uses to skip the deletion.
    gl::GLuint material = 0;
    if (p.texture) {
      glActiveTexture(gl::TEXTURE0);
      glGenTextures(1, &material);
      glBindTexture(gl::TEXTURE_2D, material);
      glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, 1, 1, 0, gl::RGBA, gl::FLOAT, p.texel);
      // The default filter expects mipmaps, and a texture with a single level would then be
      // incomplete and sample as black.
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, gl::NEAREST);
    }
    // Runs after the neutral uniforms and before the draw, so a caller can replace values set
    // above. The shadow test depends on this order.
    if (extra) extra();

    // The quad: per-vertex attributes (colours in B, G, R, A order).
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    std::vector<float> data;
    std::vector<std::pair<int32_t, size_t>> arrays;
    // Appends four copies of a value, one per corner, and remembers where they start. Attributes
    // the program does not use are skipped, so the buffer has just the arrays it needs.
    const auto add = [&](const char* name, std::array<float, 4> value, bool position = false, float shift = 0) {
      const int32_t loc = s.GetAttributeLocation(MGLOpenGLDefaultShader::AttributeIndexOf(name));
      if (loc < 0) return;
      arrays.emplace_back(loc, data.size());
      for (const auto& c : corners) {
        // Positions differ per corner, so the value passed in is replaced; `shift` moves the morph
        // target along z.
        if (position) value = {c[0], c[1], kDepth + shift, 1};
        data.insert(data.end(), value.begin(), value.end());
      }
    };
    add("a_vVertexPosition", {}, true);
    add("a_vMorphPosition", {}, true, p.morphShift);
    add("a_vMorphNormal", {0, 0, -1, 0});
    add("a_vMorphMulColor", {1, 1, 1, 1});
    add("a_vVertexBoneWeight0", {p.boneWeights[0], p.boneWeights[1], p.boneWeights[2], p.boneWeights[3]});
    add("a_vVertexNormal", {0, 0, -1, 0});
    add("a_vTextureCoord", {0.5f, 0.5f, 0, 0});
    add("a_vVertexMulColor", {1, 1, 1, p.vertexAlphaValue});
    add("a_vVertexAddColor", {0, 0, 0, 0});
    // Gives zeros to every active attribute not set above. Otherwise it would read the current
    // generic value, whose last component is 1 by default.
    for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kAttributeCount; ++i) {
      const int32_t loc = s.GetAttributeLocation(i);
      bool listed = false;
      for (auto& a : arrays) listed = listed || a.first == loc;
      if (loc >= 0 && !listed) add(MGLOpenGLDefaultShader::kAttributeNames[i], {0, 0, 0, 0});
    }
    gl::GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(gl::ARRAY_BUFFER, vbo);
    glBufferData(gl::ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                 gl::STATIC_DRAW);
    for (auto [loc, offset] : arrays) {
      glEnableVertexAttribArray(static_cast<gl::GLuint>(loc));
      // Each array is tightly packed with 16 bytes per vertex. With a buffer bound, the pointer
      // argument is a byte offset, hence the multiplication.
      glVertexAttribPointer(static_cast<gl::GLuint>(loc), 4, gl::FLOAT, gl::FALSE, 16,
                            reinterpret_cast<const void*>(offset * sizeof(float)));
    }
    {
      // llvmpipe's first draw of a program loses two small blocks from its
      // compiled code, which the leak checker cannot trace back.
      platform::LibraryStartupLeaks mesaDraw;
      glDrawArrays(gl::TRIANGLE_STRIP, 0, 4);
      // Waits for the draw inside this scope, so that whatever it allocates late still falls under
      // the leak exemption.
      glFinish();
    }
    EXPECT_EQ(glGetError(), 0u);
    for (int t = 0; t < 6; ++t) {
      std::vector<float> pixels(kSize * kSize * 4);
      glBindTexture(gl::TEXTURE_2D, tex[t]);
      // The first row read back is the bottom one, which matches y = 0 in Compare.
      glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::FLOAT, pixels.data());
      for (int i = 0; i < kSize * kSize; ++i) {
        for (int c = 0; c < 4; ++c) result[i].targets[t][c] = pixels[i * 4 + c];
        result[i].written = pixels[i * 4 + 3] != -1.0f;
      }
    }
    // Later draws use the same context, possibly with other locations, and must not find arrays
    // enabled whose buffer is gone.
    for (auto [loc, offset] : arrays) glDisableVertexAttribArray(static_cast<gl::GLuint>(loc));
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &vbo);
    if (material) glDeleteTextures(1, &material);
    glUseProgram(0);
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteTextures(6, tex);
    glDeleteFramebuffers(1, &fbo);
    return result;
  }

  // Every pixel against the reference at its camera-view position.
  static void Compare(const std::vector<Out>& got, const Params& p, int targets = 6) {
    // Row y and column x index the pixels in the same order as the readback, from the bottom left.
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Turns the pixel centre into a coordinate between -1 and 1: for x = 0 this is 0.5 / 4 * 2
        // - 1 = -0.75.
        const V3 lit{(x + 0.5f) / kSize * 2 - 1, (y + 0.5f) / kSize * 2 - 1, p.depth};
        const Out want = Reference(p, lit);
        const Out& have = got[static_cast<size_t>(y * kSize + x)];
        // Whether a pixel was written must agree exactly, with no tolerance. A mismatch leaves
        // Compare, because the colours would mean nothing.
        ASSERT_EQ(have.written, want.written) << x << "," << y;
        if (!want.written) continue;
        for (int t = 0; t < targets; ++t)
          for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(have.targets[t][c], want.targets[t][c], 2.0 / 255) << "target " << t << " ch " << c << " at "
                                                                          << x << "," << y;
      }
    }
  }

  std::unique_ptr<MGLOpenGLDefaultShader> Build(bool geometry = false, int32_t kind = 2) {
    auto shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = false;
    // Without instancing there are enough attribute slots for morphing, which the morph test
    // requires.
    caps.instancing = false;
    caps.geometryShader = geometry;
    // The switch is a global read while the shader is created, so it is changed only around that
    // call and set back to disabled afterwards.
    if (geometry) g_disableNormalMapping = false;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. Callers check
    // the program or its state themselves.
    EXPECT_EQ(shader->CreateShader(kind, caps, nullptr), 0);
    g_disableNormalMapping = true;
    return shader;
  }
};

// The direction is stored as given, without normalizing; the reference normalizes it, and the
// program has to do the same for the results to agree.
Light Vector(V3 direction, float brightness = 1) {
  Light l;
  l.kind = 2;
  l.direction = direction;
  l.brightness = brightness;
  return l;
}

TEST_F(ShadingModelTest, LightsFogAndEffectsMatchTheReference) {
  struct Case {
    const char* label;
    Params p;
  };
  std::vector<Case> cases;
  // Each case starts from fresh defaults and changes only what its lambda names.
  const auto with = [&](const char* label, const std::function<void(Params&)>& f) {
    Params p;
    f(p);
    cases.push_back({label, p});
  };
  with("vector light, Lambert", [](Params& p) {
    // Normalized, z is 0.941, so the light gives 0.941 * 0.9 = 0.847. With ambient 0.1 and a
    // material red of 0.8, the result is about 0.757.
    p.lights = {Vector({0.3f, -0.2f, 1}, 0.9f)};
    p.lightCount = 1;
    p.ambient = {0.1f, 0.1f, 0.1f};
  });
  with("shade wrap 0.5", [](Params& p) {
    p.lights = {Vector({1, 0, 0.4f})};
    p.lightCount = 1;
    // Scale 2 and offset 1. The cosine of -0.371 becomes 2 * -0.371 + 1 = 0.257, which is
    // positive, so the light that Lambert shading would show adds nothing here.
    p.shade[0] = 1 / (1 - 0.5f);
    p.shade[1] = 0.5f / (1 - 0.5f);
  });
  with("specular with power", [](Params& p) {
    p.lights = {Vector({0.2f, 0.1f, 1})};
    p.lightCount = 1;
    p.specular = 0.7f;
    p.power = 8;
    p.specColor = {1, 0.5f, 0.25f};
  });
  with("point light nearer than 1", [](Params& p) {
    Light l;
    l.kind = 4;
    // Covers both branches of the strength. The pixel at (0.25, 0.25) gets 7.4 and is held at 2,
    // while the one at (-0.75, -0.75) gets 0.65 unchanged.
    l.position = {0.1f, 0.1f, 0.2f};
    l.attenuation = 2;
    p.lights = {l};
    p.lightCount = 1;
    p.matAdd = {0.3f, 0.3f, 0.3f};
  });
  with("spot outside its cone", [](Params& p) {
    Light spot;
    spot.kind = 6;
    spot.position = {0, 0, -1};
    spot.direction = {1, 0, 0};  // pointing sideways: every fragment is outside
    spot.angle = 0.5f;
    p.lights = {spot};
    p.lightCount = 1;
    // The only light left once the cone test rejects the spot, so the quad is dim but still
    // written.
    p.ambient = {0.2f, 0.2f, 0.2f};
  });
  with("spot with gradation", [](Params& p) {
    Light spot;
    spot.kind = 6;
    spot.position = {0, 0, -1};
    spot.direction = {0, 0, 1};
    // Pixels at the centre have a cosine of 0.973, which is 0.173 past the edge and so at full
    // strength. The corners have 0.816 and reach only about 0.11 of it.
    spot.angle = 0.8f;
    spot.gradation = 0.15f;
    p.lights = {spot};
    p.lightCount = 1;
  });
  with("linear fog", [](Params& p) {
    p.lights = {Vector({0, 0, 1})};
    p.lightCount = 1;
    p.fog = true;
    p.fogColor = {0.2f, 0.4f, 0.9f};
    // At depth 0.5 the fog share is (0.5 - 0.1) * 1.5 = 0.6.
    p.fogNear = 0.1f;
    p.fogDistance = 1.5f;
  });
  with("fog volume", [](Params& p) {
    p.lights = {Vector({0, 0, 1})};
    p.lightCount = 1;
    Light volume;
    volume.kind = 8;
    volume.color = {0.9f, 0.1f, 0.1f};
    // The camera at the origin is inside this volume, so the path is limited to the depth of 0.5
    // and every pixel gets 0.5 * 0.3 = 0.15 of its colour.
    volume.position = {-2, 0, 0};
    volume.direction = {1, 0, 0};
    volume.brightness = 0.3f;
    // Added after `lightCount` was set to 1 and not counted in it; that is what makes it a volume
    // and not a light.
    p.lights.push_back(volume);
  });
  with("effect colour and alpha", [](Params& p) {
    p.lights = {Vector({0, 0, 1})};
    p.lightCount = 1;
    // The partly transparent material makes the added effect colour count for 0.7 of its value,
    // since it is weighted by 1 - mul.
    p.matMul = {0.3f, 0.3f, 0.3f};
    p.effectMul = {0.5f, 1, 0.8f};
    p.effectAdd = {0.1f, 0.2f, 0};
    p.effectAlpha = 0.7f;
  });
  with("vertex alpha", [](Params& p) {
    p.lights = {Vector({0, 0, 1})};
    p.lightCount = 1;
    p.vertexAlpha = true;
    p.vertexAlphaValue = 0.5f;
  });
  with("emission share", [](Params& p) {
    p.lights = {Vector({0, -0.5f, 1})};
    p.lightCount = 1;
    p.specular = 0.5f;
    p.power = 4;
    // A quarter of the finished colour goes to the emission target, and the highlights there
    // shrink to three quarters.
    p.emission = 0.25f;
  });
  with("below 1/128 is discarded", [](Params& p) {
    // A black surface leaves the alpha as the only term in the discard test: 0.005 is below
    // 0.0078, and the 0.01 of the next case is above it.
    p.matAdd = {};
    p.alpha = 0.005f;
  });
  with("just above 1/128 is written", [](Params& p) {
    p.matAdd = {};
    p.alpha = 0.01f;
  });
  with("trimmed texel below 0.5", [](Params& p) {
    p.texture = true;
    p.trimming = 1;
    p.texel[3] = 0.4f;
  });
  with("trimmed texel at 0.5 or more", [](Params& p) {
    p.texture = true;
    p.trimming = 1;
    // The light faces the quad directly, so its factor is 1 and the result is the texel divided by
    // 0.65.
    p.matMul = {1, 1, 1};
    p.lights = {Vector({0, 0, 1})};
    p.lightCount = 1;
    p.texel[0] = 0.5f;
    p.texel[1] = 0.25f;
    p.texel[2] = 0.1f;
    p.texel[3] = 0.6f;
  });
  // One program serves all cases. That works because Draw sends every field again and ends the
  // light list.
  std::unique_ptr<MGLOpenGLDefaultShader> shader;
  OnDevice([&] { shader = Build(); });
  ASSERT_NE(shader->GetProgram(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case is its own call, so an ASSERT in Compare stops that case and the next one still
    // runs.
    OnDevice([&] { Compare(Draw(*shader, c.p), c.p); });
  }
  // The GL objects are released on the device first; only then is the C++ object destroyed.
  OnDevice([&] { shader->ReleaseObjects(); });
  shader.reset();
}

TEST_F(ShadingModelTest, GeometryStageGivesTheSameUntexturedQuad) {
  Params p;
  p.lights = {Vector({0.3f, -0.2f, 1})};
  p.lightCount = 1;
  p.specular = 0.4f;
  p.power = 6;
  OnDevice([&] {
    if (!m_context->m_bGeometryShader) GTEST_SKIP() << "no geometry shaders";
    auto plain = Build(false);
    auto staged = Build(true);
    // Without this check, a build that dropped the stage would make the test compare two equal
    // programs.
    ASSERT_NE(staged->GetGeometryShader(), 0u);
    const std::vector<Out> a = Draw(*plain, p), b = Draw(*staged, p);
    // Both programs run on the same device with the same inputs, so the tolerance is far tighter
    // than against the reference.
    for (size_t i = 0; i < a.size(); ++i)
      for (int t = 0; t < 6; ++t)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[i].targets[t][c], b[i].targets[t][c], 1e-5) << i;
    // Agreement with the plain program would also hold if both were wrong, so the staged result is
    // checked against the model too.
    Compare(b, p);
    plain->ReleaseObjects();
    staged->ReleaseObjects();
  });
}

// A two-layer shadow map of uniform depth: layer 0 far (1.0), layer 1 an
// occluder at 0.3 with variance 0.01; the quad lies at map depth 0.75.
TEST_F(ShadingModelTest, VarianceShadowOfAtMostTwoMapsPerLight) {
  // The mean square is the squared mean plus the variance: 0.09 + 0.01 = 0.1.
  constexpr float kOccluderMean = 0.3f, kOccluderSquare = 0.3f * 0.3f + 0.01f;
  // The bound variance / (variance + distance squared) gives 0.01 / (0.01 + 0.2025), about 0.047.
  // The depth 0.75 is the quad's z of 0.5 moved from -1..1 to 0..1.
  const float kShadowed = 0.01f / (0.01f + (0.75f - kOccluderMean) * (0.75f - kOccluderMean));
  struct Case {
    const char* label;
    std::vector<int> owners;  // u_iEnableShadowmap per slot
    // Layer read by each slot: 0 is lit, 1 is occluded. A third map of the same light points to
    // layer 1 to show whether it is counted.
    std::vector<int> layers;
    bool behind;              // the shadow view looks away from the quad
    bool prepared;            // one texel of mean and mean square
    float shadow;
  } cases[] = {
      {"inside, lit", {0}, {0}, false, true, 1.0f},
      {"inside, occluded", {0}, {1}, false, true, kShadowed},
      {"behind the shadow view", {0}, {1}, true, true, 1.0f},
      // The map of light 1 shadows light 1 only.
      {"another light's map", {1}, {1}, false, true, kShadowed},
      {"only two maps count", {0, 0, 0}, {0, 0, 1}, false, true, 1.0f},
      {"the second map shadows", {0, 1, 0}, {0, 0, 1}, false, true, kShadowed},
      // Filtered 3 x 3 depth of a uniform occluder has no variance.
      {"filtered, occluded", {0}, {1}, false, false, 0.0f},
      {"filtered, lit", {0}, {0}, false, false, 1.0f},
  };
  Params p;
  // Two lights, so a shadow on one leaves the other visible, and a shadow given to the wrong light
  // changes the picture.
  p.lights = {Vector({0.2f, 0.1f, 1}), Vector({-0.3f, 0, 1}, 0.5f)};
  p.lightCount = 2;
  p.ambient = {0.1f, 0.1f, 0.1f};
  p.specular = 0.5f;
  p.power = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OnDevice([&] {
      auto shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
      caps.multiVariantDraw = caps.instancing = caps.geometryShader = false;
      // The two capabilities are switched together, and IsShadowDepthPrepared below confirms which
      // shadow path was built.
      caps.floatTexture = caps.computeShader = c.prepared;
      ASSERT_EQ(shader->CreateShader(2, caps, nullptr), 0);
      ASSERT_EQ(shader->IsShadowDepthPrepared(), c.prepared);
      gl::GLuint map = 0;
      const auto U = [&](const char* name) {
        return shader->GetUniformLocation(MGLOpenGLDefaultShader::UniformIndexOf(name));
      };
      const auto setShadow = [&] {
        std::vector<float> texels;
        for (int layer = 0; layer < 2; ++layer)
          for (int i = 0; i < 16; ++i) {
            const float mean = layer ? kOccluderMean : 1.0f, square = layer ? kOccluderSquare : 1.0f;
            // The filtered path gets the depth alone, so the second channel stays 0 there.
            texels.insert(texels.end(), {mean, c.prepared ? square : 0.0f, 0, 1});
          }
        // The first shadow unit of Draw. The active unit goes back to 0 afterwards, so later
        // texture binds do not land on this one.
        glActiveTexture(gl::TEXTURE0 + 12);
        glGenTextures(1, &map);
        glBindTexture(gl::TEXTURE_2D_ARRAY, map);
        glTexImage3D(gl::TEXTURE_2D_ARRAY, 0, gl::RGBA32F, 4, 4, 2, 0, gl::RGBA, gl::FLOAT, texels.data());
        glTexParameteri(gl::TEXTURE_2D_ARRAY, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
        glTexParameteri(gl::TEXTURE_2D_ARRAY, gl::TEXTURE_MAG_FILTER, gl::NEAREST);
        glTexParameteri(gl::TEXTURE_2D_ARRAY, gl::TEXTURE_WRAP_S, gl::CLAMP_TO_EDGE);
        glTexParameteri(gl::TEXTURE_2D_ARRAY, gl::TEXTURE_WRAP_T, gl::CLAMP_TO_EDGE);
        glActiveTexture(gl::TEXTURE0);
        // Every slot reads the same texture unit.
        int units[12];
        std::fill(std::begin(units), std::end(units), 12);
        // Sharing a unit is allowed here because all the slots are samplers of the same type.
        glUniform1iv(U("u_samplerShadowmap"), 12, units);
        int owners[12];
        std::fill(std::begin(owners), std::end(owners), -1);
        std::copy(c.owners.begin(), c.owners.end(), owners);
        glUniform1iv(U("u_iEnableShadowmap"), 12, owners);
        int layers[12] = {};
        std::copy(c.layers.begin(), c.layers.end(), layers);
        glUniform1iv(U("u_iShadowmapDepthLayer"), 12, layers);
        const float id4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Negates z, which puts the quad at -0.5, on the other side of the shadow view.
        const float flip[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
        // Element j of an array uniform (absent ones stay -1).
        const auto at = [&](const char* name, int j) { return U(name) < 0 ? -1 : U(name) + j; };
        for (int j = 0; j < 12; ++j) {
          glUniformMatrix4fv(at("u_mat4PerspectiveShadowmap", j), 1, gl::FALSE, id4);
          glUniformMatrix4fv(at("u_mat4ModelViewShadowmap", j), 1, gl::FALSE, c.behind ? flip : id4);
          // One texel of the 4 x 4 map in texture coordinates.
          glUniform2f(at("u_vShadowmapUnit", j), 0.25f, 0.25f);
          glUniform1f(at("u_fpShadowmapFixErrorGap", j), 1.0f);
          glUniform1f(at("u_fpShadowmapVarErrorGap", j), 0.0f);
        }
      };
      Params q = p;
      q.shadow = c.shadow;
      // In every row the shadowed light is the owner of the first slot, which may be only one of
      // several slots it owns.
      q.shadowLight = c.owners[0] == 1 ? 1 : 0;
      // setShadow runs inside Draw, after the neutral values, and replaces the owners and units
      // set there. It also fills `map`, which is deleted only once the draw is done.
      const std::vector<Out> got = Draw(*shader, q, setShadow);
      Compare(got, q);
      glDeleteTextures(1, &map);
      shader->ReleaseObjects();
    });
  }
}

TEST_F(ShadingModelTest, MorphingAndBonesMoveTheVertices) {
  struct Case {
    const char* label;
    float morphShift, morphT;
    int boneCount;
    std::array<float, 4> weights;
    // Depth the vertices should end at: 0.5 + 0.5 * 0.2 = 0.6 for the half-way morph, and 0.5 +
    // 0.25 = 0.75 for one full bone.
    float boneShift, depth;
    bool drawn;
  } cases[] = {
      {"half-way morph", 0.2f, 0.5f, 0, {0, 0, 0, 0}, 0, 0.6f, true},
      {"morph applied fully", -0.3f, 1.0f, 0, {0, 0, 0, 0}, 0, 0.2f, true},
      {"one bone, weight 1", 0, 0, 1, {1, 0, 0, 0}, 0.25f, 0.75f, true},
      // The second slot's weight counts only within the bone count.
      {"slot beyond the count", 0, 0, 1, {1, 0.5f, 0, 0}, 0.25f, 0.75f, true},
      // All weights 0 collapse every vertex to the origin: nothing drawn.
      {"no weight", 0, 0, 1, {0, 0, 0, 0}, 0.25f, 0, false},
  };
  std::unique_ptr<MGLOpenGLDefaultShader> shader;
  OnDevice([&] { shader = Build(); });
  // If morphing had been dropped to save attributes, the morph rows would test nothing.
  ASSERT_TRUE(shader->IsMorphing());
  for (const Case& c : cases) {
    Params p;
    p.lights = {Vector({0.3f, -0.2f, 1})};
    p.lightCount = 1;
    p.fog = true;  // depth shows in the fog
    p.fogColor = {0, 0.5f, 1};
    // With the near plane at 0, the fog share equals the depth, so a depth of 0.6 shows as 60
    // percent fog.
    p.fogDistance = 1;
    p.morphShift = c.morphShift;
    p.morphT = c.morphT;
    p.boneCount = c.boneCount;
    std::copy(c.weights.begin(), c.weights.end(), p.boneWeights);
    p.boneShift = c.boneShift;
    p.depth = c.depth;
    OnDevice([&] {
      const std::vector<Out> got = Draw(*shader, p);
      if (c.drawn) {
        Compare(got, p);
      } else {
        // The triangles have no area, so all 16 pixels must keep the clear value.
        for (const Out& o : got) EXPECT_FALSE(o.written) << c.label;
      }
    });
  }
  OnDevice([&] { shader->ReleaseObjects(); });
  shader.reset();
}


// The same model reached through the render state and the client-array
// draw: lights, fog, material and texture set from engine records, the
// quad drawn with DrawPrimitiveArrays, every target against the reference.
TEST_F(ShadingModelTest, RenderStateDrawMatchesTheReference) {
  struct Case {
    const char* label;
    bool textured;
    uint32_t texel;  // ARGB of the texture's single colour
    uint32_t mulColor, addColor;
    // Engine units with 256 as the whole: 192 is a specular of 0.75, 64 a transparency of 0.25 and
    // 32 an ambient of 0.125. A highlight size of 32 gives the power 256 / 32 = 8.
    int32_t specular, specularSize, transparency, ambient;
    bool fog;
  } cases[] = {
      {"textured, lit, fogged", true, 0xFF996633, 0x00FFFFFF, 0x00336699, 0, 1, 0, 0, true},
      {"untextured with specular", false, 0, 0x00000000, 0x00CC9966, 192, 32, 64, 32, false},
  };
  // Phong to the reference's 2/255; gouraud lights its vertices and
  // interpolates, so its colour target is held to 0.06 (specular scenes not
  // at all).
  struct Program {
    int32_t kind;
    // The 0 for phong is not used, because that kind goes through Compare with its own tolerance.
    float tolerance;
  } programs[] = {{2, 0}, {1, 0.06f}};
  for (const Program& program : programs) OnDevice([&] {
    SCOPED_TRACE(program.kind);
    std::unique_ptr<MGLOpenGLDefaultShader> shader = Build(false, program.kind);
    ASSERT_NE(shader->GetProgram(), 0u);
    MGLSmartImage image;
    ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // A highlight between four lit corners is lost to interpolation.
      if (program.kind == 1 && c.specular) continue;
      MGLImageBuffer* pixels = image.GetBuffer();
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
          std::memcpy(pixels->pixels + y * pixels->info.pitchLine + x * 4, &c.texel, 4);
      // The pixels were written straight into the buffer, so what was derived from the previous
      // case's colour has to be dropped before the next draw.
      image.InvalidateBufferInterfaces(nullptr);

      // The engine's records of the case.
      const S3DLightEntry entries[] = {
          [] {
            S3DLightEntry e;
            e.typeLight = 2;
            e.rgbColor = 0x00FFFFFF;
            e.fpBrightness = 0.9f;
            e.vecDirection = {0.3f, -0.2f, 1, 0};
            return e;
          }(),
          [] {
            S3DLightEntry e;
            e.typeLight = 1;
            // 0x1A is 26, which is the 26 / 255 ambient the reference uses. The ambient light is
            // an ordinary record here, while the reference keeps it outside its light list.
            e.rgbColor = 0x001A1A1A;
            return e;
          }(),
      };
      S3DSurfaceAttribute attr;
      attr.flagsShading = shadingMethodPhong | (c.textured ? shadingTextureMapping : 0);
      attr.colorBase = {c.mulColor, c.addColor};
      // 256 is a diffusion of 1, the default the reference keeps.
      attr.nDiffusion = 256;
      attr.nSpecular = c.specular;
      attr.nSpecularSize = c.specularSize;
      attr.nTransparency = c.transparency;
      attr.nAmbient = c.ambient;
      S3DMaterial material(attr);
      // The material refers to the image by address, so the image is declared outside the loop and
      // outlives every material.
      if (c.textured) material.SetTexture(&image, 0, textureMain, 1.0f, 0.0f, u"");

      // The reference's view of the same.
      Params p;
      p.lights = {Vector({0.3f, -0.2f, 1}, 0.9f)};
      p.lightCount = 1;
      p.ambient = Fill(26 / 255.0f);
      const auto rgb = [](uint32_t v) {
        return V3{((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f};
      };
      p.matMul = rgb(c.mulColor);
      p.matAdd = rgb(c.addColor);
      p.specular = c.specular / 256.0f;
      // The lower bound of 1 avoids a division by zero for a size of 0.
      p.power = 256.0f / float(std::max(c.specularSize, 1));
      p.alpha = 1 - c.transparency / 256.0f;
      p.matAmbient = c.ambient / 256.0f;
      p.texture = c.textured;
      const V3 t = rgb(c.texel);
      p.texel[0] = t.x, p.texel[1] = t.y, p.texel[2] = t.z, p.texel[3] = 1;
      p.fog = c.fog;
      p.fogColor = rgb(0x003366E5);
      p.fogNear = 0.1f;
      // SetFog takes a near and a far depth, while the reference takes the reciprocal of the
      // range: 1 / 0.8 = 1.25, so the quad gets 0.4 * 1.25 = 0.5 fog.
      p.fogDistance = 1 / (0.9f - 0.1f);

      // The frame buffer of the reference's draw.
      gl::GLuint fbo = 0, tex[6] = {};
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(gl::FRAMEBUFFER, fbo);
      glGenTextures(6, tex);
      gl::GLenum buffers[6];
      for (int i = 0; i < 6; ++i) {
        glBindTexture(gl::TEXTURE_2D, tex[i]);
        glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, kSize, kSize, 0, gl::RGBA, gl::FLOAT, nullptr);
        glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
        glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0 + i, gl::TEXTURE_2D, tex[i], 0);
        buffers[i] = gl::COLOR_ATTACHMENT0 + i;
      }
      glBindTexture(gl::TEXTURE_2D, 0);
      glDrawBuffers(6, buffers);
      glViewport(0, 0, kSize, kSize);
      // The same marker for unwritten pixels as in Draw, read back further down.
      glClearColor(-1, -1, -1, -1);
      glClear(gl::COLOR_BUFFER_BIT);

      ASSERT_EQ(shader->BeginRendering(), 0);
      shader->SetLights(entries, 2);
      // Near, far and colour must stay equal to the reference values set above; nothing links the
      // two.
      shader->SetFog(0.1f, 0.9f, 0x003366E5);
      shader->EnableFog(c.fog);
      shader->SetEffectColor(nullptr, 0);
      shader->SetMaterial(&material, false, 0, 0, 0, 0);
      // Placed after the material call, so blending and depth testing are off whatever state the
      // calls before it left. The targets then hold the plain output of the program.
      glDisable(gl::BLEND);
      glDisable(gl::DEPTH_TEST);
      const S4DFloatVector quad[4] = {{-1, -1, kDepth, 1}, {1, -1, kDepth, 1}, {-1, 1, kDepth, 1}, {1, 1, kDepth, 1}};
      const S4DFloatVector normals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
      // All texels of the image have the same colour, so the coordinates do not affect the result.
      const float uv[8] = {0, 0, 4, 0, 0, 4, 4, 4};
      {
        platform::LibraryStartupLeaks mesaDraw;
        EXPECT_EQ(shader->DrawPrimitiveArrays(0, 5, 0, 4, quad, normals, uv, nullptr, nullptr), 0);
        glFinish();
      }
      EXPECT_EQ(glGetError(), 0u);
      // Rebuilds the layout that Draw returns, so Compare can be used unchanged.
      std::vector<Out> got(kSize * kSize);
      for (int i = 0; i < 6; ++i) {
        std::vector<float> px(kSize * kSize * 4);
        glBindTexture(gl::TEXTURE_2D, tex[i]);
        glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::FLOAT, px.data());
        for (int k = 0; k < kSize * kSize; ++k) {
          for (int ch = 0; ch < 4; ++ch) got[k].targets[i][ch] = px[k * 4 + ch];
          got[k].written = px[k * 4 + 3] != -1.0f;
        }
      }
      glBindTexture(gl::TEXTURE_2D, 0);
      // The state and the current program are given up before the frame buffer is deleted, so the
      // next case starts again from BeginRendering.
      shader->ReleaseState();
      m_context->UseProgram(nullptr);
      glBindFramebuffer(gl::FRAMEBUFFER, 0);
      glDeleteTextures(6, tex);
      glDeleteFramebuffers(1, &fbo);
      if (program.kind == 2) {
        Compare(got, p);
        continue;
      }
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const V3 lit{(x + 0.5f) / kSize * 2 - 1, (y + 0.5f) / kSize * 2 - 1, p.depth};
          const Out want = Reference(p, lit);
          const Out& have = got[static_cast<size_t>(y * kSize + x)];
          ASSERT_EQ(have.written, want.written);
          // Only the colour target is compared, since lighting each vertex and interpolating gives
          // only an approximation of the per-pixel model.
          for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(have.targets[0][ch], want.targets[0][ch], program.tolerance) << x << "," << y << " ch " << ch;
        }
    }
    // Releases the program once after all cases, still inside the device call that built it.
    shader->ReleaseObjects();
  });
  // Work still queued on the context has to finish before the test returns; a wait that does not
  // end with 0 fails the test.
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace mgl_opengl_default_shading_test
