// Draws with an effect program into a float target on llvmpipe: the
// library's matrices identity, colours neutral, a list of vertices with
// chosen positions, texture coordinates and colours, and up to three
// float textures bound to chosen samplers. The target (RGBA floats, row 0
// first) and, with several targets, each attachment are read back.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "platform/leak_suppressions.h"

namespace test_support {

// Describes a draw as plain data, runs it once and hands back the raw float results. EffectDraw
// carries the vertices and textures, and FullQuad supplies vertices that cover the target.
// DrawEffect builds a frame buffer, sets neutral uniforms, lets a callback change them, draws,
// reads the targets back and deletes the GL objects it made. It needs a current context and leaves
// no program in use.
struct EffectVertex {
  float position[4] = {0, 0, 0.5f, 1};
  float texCoord[2] = {0, 0};
  float mulColor[4] = {1, 1, 1, 1};
  float addColor[4] = {0, 0, 0, 0};
  float normal[4] = {0, 0, -1, 0};
};

// A float texture (RGBA, row 0 first) bound to a sampler uniform.
struct EffectTexture {
  std::string sampler;
  int w = 0, h = 0;
  // Must hold w * h * 4 floats, because the upload reads that many from the pointer.
  std::vector<float> texels;
};

struct EffectDraw {
  int w = 1, h = 1;
  int targets = 1;
  // Fits the corner order of FullQuad; other vertex lists may need another mode.
  uint32_t mode = platform::gl::TRIANGLE_STRIP;
  std::vector<EffectVertex> vertices;
  std::vector<EffectTexture> textures;
  // The target's colour before the draw.
  float clear[4] = {-1, -1, -1, -1};
};

// Four corners over the whole target; texture coordinates (0, 0) to
// (sx, sy).
inline std::vector<EffectVertex> FullQuad(float sx, float sy) {
  std::vector<EffectVertex> v(4);
  // In strip order the four corners form two triangles that share the diagonal.
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    v[i].position[0] = corners[i][0];
    v[i].position[1] = corners[i][1];
    // Maps -1..1 to 0..sx: with sx = 2 the left corners get 0 and the right ones 2.
    v[i].texCoord[0] = (corners[i][0] + 1) * 0.5f * sx;
    v[i].texCoord[1] = (corners[i][1] + 1) * 0.5f * sy;
  }
  return v;
}

// Runs on the device thread. extra runs with the program current, after
// the neutral uniforms. Every attachment comes back, attachment 0 first.
inline std::vector<std::vector<float>> DrawEffect(MirelGL::MGLOpenGLContext* context,
                                                  MirelGL::MGLOpenGLCustomShader& s, const EffectDraw& draw,
                                                  const std::function<void()>& extra = {}) {
  namespace gl = platform::gl;
  using namespace MirelGL;
  const int w = draw.w, h = draw.h;
  // Gives a negative location for a uniform the program lacks. GL ignores uniform calls at -1, so
  // the neutral values below need no check.
  const auto U = [&](const char* name) { return s.GetUniformLocation(MGLOpenGLDefaultShader::UniformIndexOf(name)); };
  gl::GLuint fbo = 0, vbo = 0;
  std::vector<gl::GLuint> targets(size_t(draw.targets)), textures(draw.textures.size());
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(gl::FRAMEBUFFER, fbo);
  glGenTextures(gl::GLsizei(targets.size()), targets.data());
  std::vector<gl::GLenum> buffers;
  for (size_t i = 0; i < targets.size(); ++i) {
    glBindTexture(gl::TEXTURE_2D, targets[i]);
    // Float storage keeps negative values and values above 1, which a normalized format would
    // clamp.
    glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, w, h, 0, gl::RGBA, gl::FLOAT, nullptr);
    glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
    glFramebufferTexture2D(gl::FRAMEBUFFER, gl::GLenum(gl::COLOR_ATTACHMENT0 + i), gl::TEXTURE_2D, targets[i], 0);
    buffers.push_back(gl::GLenum(gl::COLOR_ATTACHMENT0 + i));
  }
  // Without this list only attachment 0 would receive output.
  glDrawBuffers(gl::GLsizei(buffers.size()), buffers.data());
  EXPECT_EQ(glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
  glViewport(0, 0, w, h);
  // With these off, the target holds the shader's own output, and neither winding nor depth drops
  // a fragment.
  glDisable(gl::BLEND);
  glDisable(gl::CULL_FACE);
  glDisable(gl::DEPTH_TEST);
  glClearColor(draw.clear[0], draw.clear[1], draw.clear[2], draw.clear[3]);
  glClear(gl::COLOR_BUFFER_BIT);
  glGenTextures(gl::GLsizei(textures.size()), textures.data());
  // Has to precede the glUniform calls, which write to the program in use.
  context->UseProgram(&s);
  for (size_t i = 0; i < textures.size(); ++i) {
    const auto& t = draw.textures[i];
    glActiveTexture(gl::GLenum(gl::TEXTURE0 + i));
    glBindTexture(gl::TEXTURE_2D, textures[i]);
    glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, t.w, t.h, 0, gl::RGBA, gl::FLOAT, t.texels.data());
    // The default minifying filter wants mipmaps, and only level 0 is uploaded; the texture would
    // be incomplete. Nearest also returns texels unblended.
    glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
    glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, gl::NEAREST);
    glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, gl::CLAMP_TO_EDGE);
    glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, gl::CLAMP_TO_EDGE);
    // The program's own samplers are not the library's: asked by name.
    gl::GLint loc = U(t.sampler.c_str());
    if (loc < 0) loc = glGetUniformLocation(s.GetProgram(), t.sampler.c_str());
    // A sampler takes the unit number, not the texture name: the second texture gets 1.
    glUniform1i(loc, gl::GLint(i));
  }
  glActiveTexture(gl::TEXTURE0);
  const float id4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const char* m : {"u_mat4PerspectiveView", "u_mat4ModelView", "u_mat4CameraView", "u_mat4ICameraView"})
    glUniformMatrix4fv(U(m), 1, gl::FALSE, id4);
  for (const char* m : {"u_mat3ModelViewForNormal", "u_mat3CameraViewForNormal", "u_mat3ICameraViewForNormal"})
    glUniformMatrix3fv(U(m), 1, gl::FALSE, id3);
  glUniform1f(U("u_fpInverseNormal"), 1);
  glUniform3f(U("u_vEffectMulColor"), 1, 1, 1);
  glUniform3f(U("u_vEffectAddColor"), 0, 0, 0);
  glUniform1f(U("u_fpEffectAlpha"), 1);
  glUniform3f(U("u_vMaterialMulColor"), 1, 1, 1);
  glUniform1i(U("u_bMaterialTexture"), 1);
  glUniform2f(U("u_vMaterialTextureScale"), 1, 1);
  glUniform2f(U("u_vMaterialTextureBase"), 0, 0);
  glUniform1i(U("u_nBoneCount"), 0);
  // Runs after the neutral values so that it can override them.
  if (extra) extra();
  // One interleaved record per vertex: position, texture coordinate,
  // colours, normal; every other attribute reads zeros.
  std::vector<float> data;
  for (const EffectVertex& v : draw.vertices) {
    data.insert(data.end(), v.position, v.position + 4);
    // Padded to four floats, so each of the five fields takes 16 bytes and a record 80.
    data.insert(data.end(), {v.texCoord[0], v.texCoord[1], 0, 0});
    data.insert(data.end(), v.mulColor, v.mulColor + 4);
    data.insert(data.end(), v.addColor, v.addColor + 4);
    data.insert(data.end(), v.normal, v.normal + 4);
  }
  glGenBuffers(1, &vbo);
  glBindBuffer(gl::ARRAY_BUFFER, vbo);
  glBufferData(gl::ARRAY_BUFFER, gl::GLsizeiptr(data.size() * sizeof(float)), data.data(), gl::STATIC_DRAW);
  // Morph attributes read the same field as their base attribute, so a linear mix of the two gives
  // the same value at any weight.
  const struct {
    const char* name;
    int field;
  } kFields[] = {{"a_vVertexPosition", 0}, {"a_vMorphPosition", 0},  {"a_vTextureCoord", 1},
                 {"a_vMorphTextureCoord", 1}, {"a_vVertexMulColor", 2}, {"a_vMorphMulColor", 2},
                 {"a_vVertexAddColor", 3}, {"a_vMorphAddColor", 3},   {"a_vVertexNormal", 4},
                 {"a_vMorphNormal", 4}};
  std::vector<int32_t> done;
  const auto bind = [&](const char* name, int field) {
    const int32_t loc = s.GetAttributeLocation(MGLOpenGLDefaultShader::AttributeIndexOf(name));
    if (loc < 0) return;
    // The first binding of a location wins. This lets the second pass run over all attribute names
    // without undoing the arrays set from kFields.
    for (int32_t d : done)
      if (d == loc) return;
    done.push_back(loc);
    if (field < 0) {
      // With its array off, an attribute reads the constant set here, not one left by an earlier
      // draw.
      glDisableVertexAttribArray(gl::GLuint(loc));
      glVertexAttrib4f(gl::GLuint(loc), 0, 0, 0, 0);
      return;
    }
    glEnableVertexAttribArray(gl::GLuint(loc));
    // Field 3, the added colour, starts at byte 48 of each 80-byte record.
    glVertexAttribPointer(gl::GLuint(loc), 4, gl::FLOAT, gl::FALSE, 80, reinterpret_cast<const void*>(size_t(field) * 16));
  };
  for (const auto& f : kFields) bind(f.name, f.field);
  for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kAttributeCount; ++i) bind(MGLOpenGLDefaultShader::kAttributeNames[i], -1);
  {
    platform::LibraryStartupLeaks mesaDraw;
    glDrawArrays(draw.mode, 0, gl::GLsizei(draw.vertices.size()));
    // Waits for the draw to complete while mesaDraw is still alive.
    glFinish();
  }
  EXPECT_EQ(glGetError(), 0u);
  std::vector<std::vector<float>> out;
  for (gl::GLuint t : targets) {
    // Prefilled with -2, so a readback that wrote nothing differs from the default clear value of
    // -1.
    out.emplace_back(size_t(w) * h * 4, -2.0f);
    glBindTexture(gl::TEXTURE_2D, t);
    glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::FLOAT, out.back().data());
  }
  // Enabled arrays are context state, so a later draw must not find them still on after their
  // buffer is deleted.
  for (int32_t loc : done) glDisableVertexAttribArray(gl::GLuint(loc));
  glBindTexture(gl::TEXTURE_2D, 0);
  glBindBuffer(gl::ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &vbo);
  glDeleteTextures(gl::GLsizei(textures.size()), textures.data());
  glBindFramebuffer(gl::FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(gl::GLsizei(targets.size()), targets.data());
  context->UseProgram(nullptr);
  return out;
}

}  // namespace test_support
