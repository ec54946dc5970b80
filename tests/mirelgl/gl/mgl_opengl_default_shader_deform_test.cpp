// Deformed meshes through the default phong program on llvmpipe: morph
// targets and bones on the GPU or on the processor (the render buffer's
// ProcessBatchOnCPU, uploaded over the mesh's base arrays), the first-bone
// value, and the texture axes that client-array draws ask for with 0x400.
// The GPU and processor paths must give the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "tests/mirelgl/gl/gl_square_target.h"
#include "zsl/zsl_heap.h"

namespace mgl_opengl_default_shader_deform_test {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr int kSide = 16;

// Morph blocks and weight blocks in the vertex buffer, not a vertex texture.
struct NoMultiVariant {
  bool saved = g_enableMultiVariantDraw;
  NoMultiVariant() { g_enableMultiVariantDraw = false; }
  ~NoMultiVariant() { g_enableMultiVariantDraw = saved; }
};

struct Shift {
  float x, y;
};

// A small quad at the lower left of the target, an unlit constant colour.
class DeformDrawTest : public test_support::GlDeviceTest {
 protected:
  void TearDown() override {
    OnDevice([&] {
      m_context->UseProgram(nullptr);
      m_shaders.clear();
      m_target.Delete();
    });
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  // The phong program built with a bone limit (0: the default one), or
  // with normal textures (and so the texture-axis attributes).
  MGLOpenGLDefaultShader* Shader(int32_t boneLimit, bool normalTextures = false) {
    std::unique_ptr<MGLOpenGLDefaultShader>& s = m_shaders[normalTextures ? -1 : boneLimit];
    if (!s) {
      if (boneLimit) g_limitBone = boneLimit;
      g_disableNormalMapping = !normalTextures;
      s = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
      caps.multiVariantDraw = caps.geometryShader = caps.instancing = false;
      EXPECT_EQ(s->CreateShader(2, caps, nullptr), 0);
      ResetOpenGLOptions();
    }
    EXPECT_EQ(s->BeginRendering(), 0);
    s->SetEffectColor(nullptr, 0);
    return s.get();
  }
  void Target() { m_target.Make(); }
  std::vector<uint8_t> Read() { return m_target.ReadAndClear(); }
  // The pixels the quad covers when moved by s (pixel edges at multiples of
  // 1/8, so no centre lies on an edge for the shifts used).
  static std::vector<bool> Covered(Shift s) {
    std::vector<bool> lit(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const float cx = (x + 0.5f) / 8 - 1, cy = (y + 0.5f) / 8 - 1;
        lit[y * kSide + x] = cx > -1 + s.x && cx < -0.5f + s.x && cy > -1 + s.y && cy < -0.5f + s.y;
      }
    return lit;
  }
  static void ExpectCovers(const std::vector<uint8_t>& px, Shift s) {
    const std::vector<bool> want = Covered(s);
    int wrong = 0;
    for (int i = 0; i < kSide * kSide; ++i) wrong += (px[i * 4 + 3] != 0) != want[i];
    EXPECT_EQ(wrong, 0) << "the quad moved by (" << s.x << ", " << s.y << ")";
  }
  static int Worst(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? worst : 256;
  }

  std::map<int32_t, std::unique_ptr<MGLOpenGLDefaultShader>> m_shaders;
  test_support::GlSquareTarget m_target{kSide};
};

const S4DFloatVector kQuad[4] = {{-1, -1, 0.5f, 1}, {-0.5f, -1, 0.5f, 1}, {-1, -0.5f, 0.5f, 1},
                                 {-0.5f, -0.5f, 0.5f, 1}};
const S4DFloatVector kNormals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
const S3DColor kColors[4] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
const uint32_t kIndices[6] = {0, 1, 2, 2, 1, 3};

std::vector<S4DFloatVector> Moved(Shift s) {
  std::vector<S4DFloatVector> v(kQuad, kQuad + 4);
  for (S4DFloatVector& p : v) p.x += s.x, p.y += s.y;
  return v;
}


// Morph targets and bones on the GPU where the program can, on the
// processor where it cannot (three active pairs, a palette past max_bone,
// the buffer's processor flag), the first-bone value moving the palette's
// start: each case lands where its deformation says, the second draw of a
// processed mesh uploads its vertices again while a GPU draw uploads
// nothing, and forcing the processor gives the same pixels. Drawing on the
// GPU after a processed draw puts the recorded arrays back.
TEST_F(DeformDrawTest, GpuAndProcessorDeformTheSame) {
  NoMultiVariant noMultiVariant;
  struct Case {
    const char* name;
    std::vector<int32_t> targets;  // applied morph targets
    std::vector<float> weights;
    uint32_t bones;  // 0: none; else 6 bones, bone 4 carries the vertices
    Shift boneMove;
    uint32_t firstBone;
    int32_t boneLimit;
    bool processor;  // expected path
    Shift where;
  } cases[] = {
      {"one target on the GPU", {0}, {1.0f}, 0, {}, 0, 0, false, {0.5f, 0}},
      {"half a target on the GPU", {1}, {0.5f}, 0, {}, 0, 0, false, {0, 0.25f}},
      {"two targets: three pairs", {0, 1}, {0.5f, 0.5f}, 0, {}, 0, 0, true, {0.25f, 0.25f}},
      {"three targets", {0, 1, 2}, {0.25f, 0.25f, 0.5f}, 0, {}, 0, 0, true, {0.375f, 0.375f}},
      {"bones within max_bone", {}, {}, 6, {0.5f, 0}, 0, 0, false, {0.5f, 0}},
      {"bones past max_bone", {}, {}, 6, {0.5f, 0}, 0, 4, true, {0.5f, 0}},
      {"first bone 5 fits max_bone 4", {}, {}, 6, {0.5f, 0}, 5, 4, false, {0.5f, 0}},
      {"target and bones on the GPU", {0}, {1.0f}, 6, {0, 0.5f}, 0, 0, false, {0.5f, 0.5f}},
      {"three targets, bones on the GPU", {0, 1, 2}, {0.25f, 0.25f, 0.5f}, 6, {0, 0.5f}, 0, 0, true,
       {0.375f, 0.875f}},
  };
  const std::vector<S4DFloatVector> targets[3] = {Moved({0.5f, 0}), Moved({0, 0.5f}), Moved({0.5f, 0.5f})};
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  attr.colorBase = {0, 0x00CC9966};
  S3DMaterial material(attr);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    const uint32_t usedBefore = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      MGLOpenGLDefaultShader* shader = Shader(c.boneLimit);
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
      ASSERT_EQ(buffer.AllocateMorphing(0, 3), 0);
      for (int32_t t = 0; t < 3; ++t)
        ASSERT_EQ(buffer.SetMorphingTargetMesh(0, t, 4, targets[t].data(), kNormals, nullptr, kColors), 0);
      if (!c.targets.empty()) {
        ASSERT_EQ(buffer.SetMorphingApplication(0, c.targets.data(), c.weights.data(), uint32_t(c.targets.size())),
                  0);
      }
      std::vector<std::vector<float>> rows;
      if (c.bones) {
        rows.assign(c.bones, std::vector<float>(4, 0.0f));
        rows[4].assign(4, 1.0f);
        std::vector<const float*> maps;
        for (auto& r : rows) maps.push_back(r.data());
        ASSERT_EQ(buffer.SetBoneWeightMap(0, c.bones, maps.data()), 0);
        std::vector<S3DFloatMatrix> palette(c.bones, S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
        std::vector<S3DFloatVector> moves(c.bones, S3DFloatVector{0, 0, 0});
        moves[4] = S3DFloatVector{c.boneMove.x, c.boneMove.y, 0};
        ASSERT_EQ(buffer.SetBoneMatrix(0, c.bones, palette.data(), moves.data()), 0);
        ASSERT_EQ(buffer.SetFirstBone(0, c.firstBone), 0);
      }
      if (c.boneLimit) {
        ASSERT_LT(shader->GetMaxBone(), c.bones ? c.bones : 99);
      }
      S4DFloatMatrix identity;
      identity.SetIdentity();
      const uint32_t skipped = shader->GetSkippedBatches();
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      const std::vector<uint8_t> first = Read();
      // The second draw: the GL copy is current, only processed vertices go.
      const uint32_t sent = m_context->FrameCounters().transmittedVertices;
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      EXPECT_EQ(m_context->FrameCounters().transmittedVertices - sent, c.processor ? 4u : 0u);
      EXPECT_EQ(shader->GetSkippedBatches(), skipped);
      const std::vector<uint8_t> second = Read();
      ExpectCovers(first, c.where);
      EXPECT_LE(Worst(first, second), 0);
      buffer.SetProcessOnCPU(true);
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      EXPECT_LE(Worst(first, Read()), 2) << "the processor's pixels";
      buffer.SetProcessOnCPU(false);
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      EXPECT_LE(Worst(first, Read()), 2) << "back on the first path";
      shader->ReleaseState();
    }
    m_context->UseProgram(nullptr);
    m_shaders.clear();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, usedBefore);
  });
}

// A mesh that needs the processor but whose deformed arrays cannot be made
// (targets poked in without the buffer's morph state) is skipped and
// counted, and so is a mesh of another kind than the draw can take.
TEST_F(DeformDrawTest, ProcessorWithoutItsArraysSkipsTheMesh) {
  S3DRenderBuffer buffer;
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
  S3DRenderBuffer::ProcessedArrays arrays;
  EXPECT_EQ(buffer.ProcessBatchOnCPU(nullptr, true, arrays), 1);
  // Nothing to deform: the recorded arrays.
  S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(0);
  ASSERT_EQ(buffer.ProcessBatchOnCPU(e, true, arrays), 0);
  EXPECT_EQ(arrays.positions, e->pvVertex);
  EXPECT_EQ(arrays.normals, e->pvNormal);
  EXPECT_EQ(arrays.texCoords, nullptr);
  EXPECT_EQ(arrays.colors, e->pColor);
  S3DRenderBuffer::RenderEntry poked = *e;
  poked.pvVertex = nullptr;
  EXPECT_EQ(buffer.ProcessBatchOnCPU(&poked, true, arrays), 1);
  EXPECT_EQ(arrays.positions, nullptr);
  // First-bone values past the bones are refused.
  EXPECT_EQ(buffer.SetFirstBone(0, 2), 1);
  EXPECT_EQ(buffer.SetFirstBone(0, 1), 0);
  EXPECT_EQ(buffer.SetFirstBone(7, 0), 1);
}

// Face normals of client arrays without their own: flat for a plain list,
// smooth for an indexed list and a strip, none for other kinds or an index
// past the vertices.
TEST(RenderBufferDrawOperations, FaceNormalsOfClientArrays) {
  const S4DFloatVector tri[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  const uint32_t good[6] = {0, 1, 2, 2, 1, 3}, bad[3] = {0, 1, 4};
  struct Case {
    int32_t kind;
    uint32_t indexCount, vertexCount;
    const uint32_t* indices;
    bool made;
  } cases[] = {{4, 0, 3, nullptr, true}, {4, 6, 4, good, true}, {5, 0, 4, nullptr, true},
               {4, 3, 4, bad, false},    {5, 6, 4, good, false}, {2, 0, 4, nullptr, false},
               {4, 0, 2, nullptr, false}, {4, 0, 0, nullptr, false}};
  MSystem::SArray<S4DFloatVector> work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 100 + c.indexCount * 10 + c.vertexCount);
    const S4DFloatVector* n =
        S3DRenderBuffer::MakeFaceNormals(work, c.kind, c.indexCount, c.vertexCount, tri, c.indices);
    ASSERT_EQ(n != nullptr, c.made);
    if (!n) continue;
    // Counter-clockwise in the xy plane: +z (or its opposite) everywhere.
    for (uint32_t v = 0; v < (c.kind == 4 && !c.indices ? 3u : c.vertexCount); ++v) {
      EXPECT_NEAR(std::fabs(n[v].z), 1.0f, 1e-5f) << v;
      EXPECT_NEAR(n[v].x, 0.0f, 1e-5f);
      EXPECT_NEAR(n[v].y, 0.0f, 1e-5f);
    }
  }
  EXPECT_EQ(S3DRenderBuffer::MakeFaceNormals(work, 4, 0, 3, nullptr, nullptr), nullptr);
}

// Flag 0x400 of a client-array draw with texture coordinates streams unit
// texture axes along u and v (and their morph copies); without the flag or
// the coordinates the axis streams stay off. The axes are let go after
// the draw.
TEST_F(DeformDrawTest, ClientArraysAskForTextureAxes) {
  struct Seen {
    const void* axisX = nullptr;
    std::vector<float> x, y;
  };
  static Seen seen;
  static int32_t axisXLocation = -1, axisYLocation = -1;
  static const void* pointers[16] = {};
  static MGLOpenGLDefaultShader* current = nullptr;
  // u runs along x and v along -y, at twice the scale: the axes are unit
  // vectors all the same.
  const S4DFloatVector quad[4] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const float uv[8] = {0, 2, 2, 2, 0, 0, 2, 0};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  struct Case {
    uint32_t flags;
    bool texCoords;
    const uint32_t* indices;
    int32_t kind;
    bool axes;
  } cases[] = {{0x400, true, indices, 4, true},  {0x400, true, nullptr, 5, true},
               {0x400, false, indices, 4, false}, {0, true, indices, 4, false},
               {0x400, true, nullptr, 2, false}};
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    MGLOpenGLDefaultShader* shader = Shader(0, true);
    current = shader;
    axisXLocation = shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf("a_vVertexMappingX")));
    axisYLocation = shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf("a_vVertexMappingY")));
    ASSERT_GE(axisXLocation, 0);
    ASSERT_GE(axisYLocation, 0);
    const auto realPointer = MirelGL::glVertexAttribPointer;
    static decltype(MirelGL::glVertexAttribPointer) pointerNext;
    pointerNext = realPointer;
    MirelGL::glVertexAttribPointer = [](gl::GLuint index, gl::GLint size, gl::GLenum type, gl::GLboolean norm,
                                        gl::GLsizei stride, const void* data) {
      if (index < 16) pointers[index] = data;
      pointerNext(index, size, type, norm, stride, data);
    };
    const auto realElements = MirelGL::glDrawElements;
    const auto realArrays = MirelGL::glDrawArrays;
    static decltype(MirelGL::glDrawElements) elementsNext;
    static decltype(MirelGL::glDrawArrays) arraysNext;
    elementsNext = realElements, arraysNext = realArrays;
    // Reads the enabled axis arrays while they are alive.
    static auto look = [] {
      const uint32_t bit = 1u << MGLOpenGLDefaultShader::AttributeIndexOf("a_vVertexMappingX");
      if (!(current->GetEnabledAttributes() & bit)) return;
      seen.axisX = pointers[axisXLocation];
      const float* x = static_cast<const float*>(pointers[axisXLocation]);
      const float* y = static_cast<const float*>(pointers[axisYLocation]);
      seen.x.assign(x, x + 16);
      seen.y.assign(y, y + 16);
    };
    MirelGL::glDrawElements = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* p) {
      look();
      elementsNext(m, n, t, p);
    };
    MirelGL::glDrawArrays = [](gl::GLenum m, gl::GLint f, gl::GLsizei n) {
      look();
      arraysNext(m, f, n);
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.flags + (c.texCoords ? 1 : 0) + c.kind * 10);
      seen = Seen{};
      ASSERT_EQ(shader->DrawPrimitiveArrays(c.flags, c.kind, c.indices ? 6 : 0, 4, quad, nullptr,
                                            c.texCoords ? uv : nullptr, nullptr, c.indices),
                0);
      ASSERT_EQ(seen.axisX != nullptr, c.axes);
      if (!c.axes) continue;
      for (int v = 0; v < 4; ++v) {
        EXPECT_NEAR(seen.x[v * 4 + 0], 1.0f, 1e-5f) << v;
        EXPECT_NEAR(seen.x[v * 4 + 1], 0.0f, 1e-5f) << v;
        EXPECT_NEAR(std::fabs(seen.y[v * 4 + 1]), 1.0f, 1e-5f) << v;
        EXPECT_NEAR(seen.y[v * 4 + 0], 0.0f, 1e-5f) << v;
      }
      EXPECT_EQ(shader->GetEnabledAttributes(), 0u);
    }
    MirelGL::glVertexAttribPointer = realPointer;
    MirelGL::glDrawElements = realElements;
    MirelGL::glDrawArrays = realArrays;
    shader->ReleaseState();
  });
}


struct MultiVariantOn {
  bool saved = g_enableMultiVariantDraw;
  MultiVariantOn() { g_enableMultiVariantDraw = true; }
  ~MultiVariantOn() { g_enableMultiVariantDraw = saved; }
};

class VertexTextureDrawTest : public DeformDrawTest {
 protected:
  // The phong program in vertex-texture mode (instancing with it).
  MGLOpenGLDefaultShader* TextureShader() {
    if (!m_texture) {
      m_texture = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
      caps.geometryShader = false;
      EXPECT_EQ(m_texture->CreateShader(2, caps, nullptr), 0);
    }
    EXPECT_EQ(m_texture->BeginRendering(), 0);
    m_texture->SetEffectColor(nullptr, 0);
    return m_texture.get();
  }
  void TearDown() override {
    OnDevice([&] {
      m_context->UseProgram(nullptr);
      m_texture.reset();
    });
    DeformDrawTest::TearDown();
  }
  std::unique_ptr<MGLOpenGLDefaultShader> m_texture;
};

struct CallCount {
  static inline int instanced = 0;
  static inline decltype(MirelGL::glDrawElementsInstanced) next;
  CallCount() {
    instanced = 0;
    next = MirelGL::glDrawElementsInstanced;
    MirelGL::glDrawElementsInstanced = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* p, gl::GLsizei k) {
      ++instanced;
      next(m, n, t, p, k);
    };
  }
  ~CallCount() { MirelGL::glDrawElementsInstanced = next; }
};


// Meshes in a vertex texture deform in the program: the mesh's own morph
// application (its four largest targets) and bones drawn once, the same
// pixels as the processor gives; instances with their own variants read
// their own rows, in chunks of what the texture's area holds (40 morphed
// instances take two calls and the last one still finds its rows).
TEST_F(VertexTextureDrawTest, MeshesDeformFromTheirVertexTexture) {
  if (!g_glHasInstancing) GTEST_SKIP() << "no instanced draws";
  MultiVariantOn multiVariant;
  const std::vector<S4DFloatVector> targets[3] = {Moved({0.5f, 0}), Moved({0, 0.5f}), Moved({0.5f, 0.5f})};
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  attr.colorBase = {0, 0x00CC9966};
  S3DMaterial material(attr);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    const uint32_t usedBefore = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    MGLOpenGLDefaultShader* shader = TextureShader();
    if (!shader->IsVertexTextureMode()) {
      m_context->UseProgram(nullptr);
      GTEST_SKIP() << "the program has no vertex-texture mode here";
    }
    {
      S3DRenderBuffer morphs;
      ASSERT_EQ(morphs.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
      ASSERT_EQ(morphs.AllocateMorphing(0, 3), 0);
      for (int32_t t = 0; t < 3; ++t)
        ASSERT_EQ(morphs.SetMorphingTargetMesh(0, t, 4, targets[t].data(), kNormals, nullptr, kColors), 0);
      S3DRenderBuffer bones;
      ASSERT_EQ(bones.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
      const std::vector<float> zero(4, 0.0f), one(4, 1.0f);
      const float* maps[2] = {zero.data(), one.data()};
      ASSERT_EQ(bones.SetBoneWeightMap(0, 2, maps), 0);
      const S3DFloatMatrix unit[2] = {S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1)};
      const S3DFloatVector moves[2] = {{0, 0, 0}, {0.5f, 0.25f, 0}};
      ASSERT_EQ(bones.SetBoneMatrix(0, 2, unit, moves), 0);
      S4DFloatMatrix identity;
      identity.SetIdentity();

      // Drawn once with the mesh's own state, then by the processor.
      struct Case {
        const char* name;
        S3DRenderBuffer* buffer;
        std::vector<int32_t> targets;
        std::vector<float> weights;
        Shift where;
      } cases[] = {{"one target", &morphs, {0}, {1.0f}, {0.5f, 0}},
                   {"three targets", &morphs, {0, 1, 2}, {0.25f, 0.25f, 0.5f}, {0.375f, 0.375f}},
                   {"a bone", &bones, {}, {}, {0.5f, 0.25f}}};
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.targets.empty()) {
          ASSERT_EQ(c.buffer->SetMorphingApplication(0, c.targets.data(), c.weights.data(),
                                                     uint32_t(c.targets.size())),
                    0);
        }
        const uint32_t skipped = shader->GetSkippedBatches();
        ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, c.buffer, 0, -1), 0);
        const MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(c.buffer);
        ASSERT_TRUE(vb->GetSlot(0)->vertexTexture);
        const std::vector<uint8_t> first = Read();
        const uint32_t sent = m_context->FrameCounters().transmittedVertices;
        ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, c.buffer, 0, -1), 0);
        EXPECT_EQ(m_context->FrameCounters().transmittedVertices, sent) << "nothing deformed on the processor";
        EXPECT_EQ(shader->GetSkippedBatches(), skipped);
        EXPECT_LE(Worst(first, Read()), 0);
        ExpectCovers(first, c.where);
        c.buffer->SetProcessOnCPU(true);
        ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, c.buffer, 0, -1), 0);
        c.buffer->SetProcessOnCPU(false);
        EXPECT_LE(Worst(first, Read()), 2) << "the processor's pixels";
      }

      // Instances with their own variants.
      struct Instances {
        const char* name;
        S3DRenderBuffer* buffer;
        uint32_t count;
        std::vector<Shift> own;  // per variant; the last one is the last instance's
        int calls;
      } lists[] = {{"40 morphed", &morphs, 40, {{0, 0}, {0.5f, 0}}, 2},
                   {"3 with bones", &bones, 3, {{0, 0}, {0.5f, 0}, {0, 0.5f}}, 1}};
      for (const Instances& list : lists) {
        SCOPED_TRACE(list.name);
        std::vector<S3DVertexVariantBuffer*> owned;
        for (const Shift s : list.own) {
          S3DVertexVariantBuffer* v = list.buffer->CreateVariantBuffer();
          ASSERT_NE(v, nullptr);
          owned.push_back(v);
          if (list.buffer == &morphs) {
            const int32_t t = 0;
            const float w = s.x / 0.5f;
            ASSERT_EQ(v->SetMorphingApplication(0, &t, &w, 1), 0);
          } else {
            const S3DFloatVector offsets[2] = {{0, 0, 0}, {s.x, s.y, 0}};
            ASSERT_EQ(v->SetBoneMatrix(0, 2, unit, offsets), 0);
          }
        }
        // Every instance but the last takes the first variant, unless each
        // has its own.
        std::vector<S3DVertexVariantBuffer*> variants(list.count, owned[0]);
        for (size_t k = 1; k < owned.size(); ++k) variants[list.count - owned.size() + k] = owned[k];
        shader->SetInstanceList(nullptr, nullptr, list.count, variants.data());
        int calls = 0;
        {
          CallCount count;
          ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, list.buffer, 0, -1), 0);
          calls = CallCount::instanced;
        }
        shader->SetInstanceList(nullptr, nullptr, 0);
        EXPECT_EQ(calls, list.calls);
        std::vector<bool> want(kSide * kSide);
        for (const Shift s : list.own) {
          const std::vector<bool> one = Covered(s);
          for (size_t i = 0; i < want.size(); ++i) want[i] = want[i] || one[i];
        }
        const std::vector<uint8_t> px = Read();
        int wrong = 0;
        for (int i = 0; i < kSide * kSide; ++i) wrong += (px[i * 4 + 3] != 0) != want[i];
        EXPECT_EQ(wrong, 0);
        for (S3DVertexVariantBuffer* v : owned) delete v;
      }
      shader->ReleaseState();
    }
    m_context->UseProgram(nullptr);
    m_texture.reset();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, usedBefore);
  });
}

// The draw's further arguments: forced material bits (flags) and masked
// ones (options) reach the GL state and the material cache, an image takes
// the place of the material texture, and the buffer's variant decides which
// meshes are drawn and with which material; a variant of another buffer
// is refused.
TEST_F(DeformDrawTest, FlagsImageAndVariantOfTheDraw) {
  NoMultiVariant noMultiVariant;
  // Unshaded constant colours (the addend), culled.
  S3DSurfaceAttribute attr;
  attr.flagsShading = 0x10000;
  attr.colorBase = {0, 0x00FFFFFF};
  S3DMaterial white(attr);
  attr.colorBase = {0, 0x000000FF};
  S3DMaterial blue(attr);
  // Unshaded: the texture under a white multiplier.
  attr.flagsShading = 0x10000;
  attr.colorBase = {0x00FFFFFF, 0};
  S3DMaterial plain(attr);
  MGLSmartImage red;
  ASSERT_EQ(red.CreateImage(4, 4, formatARGB, 32, 0), 0);
  MGLImageBuffer* pixels = red.GetBuffer();
  const uint32_t texel = 0xFFFF0000u;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) std::memcpy(pixels->pixels + y * pixels->info.pitchLine + x * 4, &texel, 4);
  red.InvalidateBufferInterfaces(nullptr);
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    MGLOpenGLDefaultShader* shader = Shader(0);
    S3DRenderBuffer buffer, other;
    ASSERT_EQ(buffer.AddIndexedPrimitive(&white, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    ASSERT_EQ(other.AddIndexedPrimitive(&white, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    S4DFloatMatrix identity;
    identity.SetIdentity();
    const auto centre = [&](const std::vector<uint8_t>& px) {
      const uint8_t* p = &px[(2 * kSide + 2) * 4];
      return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Forced and masked bits: no depth test, no culling.
    struct Case {
      uint32_t flags, options;
      bool depthTest, cull;
    } cases[] = {{0, 0, true, true}, {0x20000, 0, false, true}, {0, 0x10000, true, false},
                 {0x20000, 0x10000, false, false}, {0, 0, true, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.flags + c.options);
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1, c.flags, nullptr, nullptr, c.options), 0);
      const auto on = [](gl::GLenum cap) {
        gl::GLboolean b = 0;
        glGetBooleanv(cap, &b);
        return b != 0;
      };
      EXPECT_EQ(on(gl::DEPTH_TEST), c.depthTest);
      EXPECT_EQ(on(gl::CULL_FACE), c.cull);
      Read();
    }
    // The image in place of the (absent) material texture, this draw only.
    S3DRenderBuffer untextured;
    ASSERT_EQ(untextured.AddIndexedPrimitive(&plain, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &untextured, 0, -1), 0);
    const std::vector<int> without = centre(Read());
    ASSERT_NE(without, (std::vector<int>{255, 0, 0, 255}));
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &untextured, 0, -1, 0, &red, nullptr, 0), 0);
    EXPECT_EQ(centre(Read()), (std::vector<int>{255, 0, 0, 255}));
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &untextured, 0, -1), 0);
    EXPECT_EQ(centre(Read()), without);
    S3DRenderBuffer blueMesh;
    ASSERT_EQ(blueMesh.AddIndexedPrimitive(&blue, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &blueMesh, 0, -1), 0);
    const std::vector<int> bluePixel = centre(Read());
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
    const std::vector<int> whitePixel = centre(Read());
    ASSERT_NE(bluePixel, whitePixel);
    // The variant's material, then its disabled mesh.
    S3DVertexVariantBuffer* variant = buffer.CreateVariantBuffer();
    S3DVertexVariantBuffer* foreign = other.CreateVariantBuffer();
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(foreign, nullptr);
    ASSERT_EQ(variant->SetMaterialToRenderMesh(0, &blue), 0);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1, 0, nullptr, variant, 0), 0);
    EXPECT_EQ(centre(Read()), bluePixel);
    ASSERT_EQ(variant->EnableToRenderMesh(0, 1, false), 0);
    const uint32_t skipped = shader->GetSkippedBatches();
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1, 0, nullptr, variant, 0), 0);
    EXPECT_EQ(shader->GetSkippedBatches(), skipped) << "a disabled mesh is not a skipped one";
    EXPECT_EQ(centre(Read()), (std::vector<int>{0, 0, 0, 0}));
    // A variant made for a buffer of another mesh count is refused.
    S3DRenderBuffer two;
    ASSERT_EQ(two.AddIndexedPrimitive(&white, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    ASSERT_EQ(two.AddIndexedPrimitive(&white, 0, 4, 6, 4, kQuad, kNormals, uv, kColors, kIndices), 0);
    EXPECT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &two, 0, -1, 0, nullptr, foreign, 0), 1);
    EXPECT_EQ(centre(Read()), (std::vector<int>{0, 0, 0, 0}));
    delete variant;
    delete foreign;
    shader->ReleaseState();
  });
}

// A kind -1 entry naming a render variant buffer in multi-instancing mode
// draws its source's meshes once per instance, each with its own variant.
TEST_F(VertexTextureDrawTest, RenderVariantBufferInstances) {
  if (!g_glHasInstancing) GTEST_SKIP() << "no instanced draws";
  MultiVariantOn multiVariant;
  const std::vector<S4DFloatVector> target = Moved({0.5f, 0});
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  attr.colorBase = {0, 0x00CC9966};
  S3DMaterial material(attr);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    MGLOpenGLDefaultShader* shader = TextureShader();
    if (!shader->IsVertexTextureMode()) {
      m_context->UseProgram(nullptr);
      GTEST_SKIP() << "the program has no vertex-texture mode here";
    }
    S3DRenderBuffer source;
    ASSERT_EQ(source.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
    ASSERT_EQ(source.AllocateMorphing(0, 1), 0);
    ASSERT_EQ(source.SetMorphingTargetMesh(0, 0, 4, target.data(), kNormals, nullptr, kColors), 0);
    S3DVertexBufferInterface* made = source.NewReferenceVariantBuffer();
    ASSERT_NE(made, nullptr);
    auto* named = static_cast<S3DRenderVariantBuffer*>(made);
    ASSERT_EQ(named->EnableMultiInstancingMode(true), 0);
    S3DVertexVariantBuffer* still = source.CreateVariantBuffer();
    S3DVertexVariantBuffer* moved = source.CreateVariantBuffer();
    const int32_t t = 0;
    const float none = 0, full = 1;
    ASSERT_EQ(still->SetMorphingApplication(0, &t, &none, 1), 0);
    ASSERT_EQ(moved->SetMorphingApplication(0, &t, &full, 1), 0);
    S4DFloatMatrix up;
    up.SetIdentity();
    up.m[1][3] = 0.75f;
    S4DFloatMatrix identity;
    identity.SetIdentity();
    ASSERT_EQ(named->AddInstanceVariant(still, identity, S3DColor{0xFFFFFFFFu, 0}), 0);
    ASSERT_EQ(named->AddInstanceVariant(moved, up, S3DColor{0xFFFFFFFFu, 0}), 0);
    S3DRenderBuffer scene;
    ASSERT_EQ(scene.AddVertexBuffer(&material, 0, named, 0, -1), 0);
    const uint32_t skipped = shader->GetSkippedBatches();
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &scene, 0, -1), 0);
    EXPECT_EQ(shader->GetSkippedBatches(), skipped);
    EXPECT_EQ(shader->GetInstanceCount(), 0u);
    std::vector<bool> want = Covered({0, 0});
    const std::vector<bool> second = Covered({0.5f, 0.75f});
    for (size_t i = 0; i < want.size(); ++i) want[i] = want[i] || second[i];
    const std::vector<uint8_t> px = Read();
    int wrong = 0;
    for (int i = 0; i < kSide * kSide; ++i) wrong += (px[i * 4 + 3] != 0) != want[i];
    EXPECT_EQ(wrong, 0);
    shader->ReleaseState();
    delete made;
    delete still;
    delete moved;
  });
}

// Hostile batch state: a first-bone value poked past the bones counts as
// the first bone, a variant that is no variant buffer of the drawn one is
// refused, and instance variants that are null or made for another buffer
// leave those instances with the mesh's own state.
TEST_F(VertexTextureDrawTest, HostileBatchStateDrawsWhatItCan) {
  if (!g_glHasInstancing) GTEST_SKIP() << "no instanced draws";
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  attr.colorBase = {0, 0x00CC9966};
  S3DMaterial material(attr);
  const std::vector<float> zero(4, 0.0f), one(4, 1.0f);
  const float* maps[2] = {zero.data(), one.data()};
  const S3DFloatMatrix unit[2] = {S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1)};
  const S3DFloatVector moves[2] = {{0, 0, 0}, {0.5f, 0, 0}};
  S4DFloatMatrix identity;
  identity.SetIdentity();
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    {
      NoMultiVariant noMultiVariant;
      MGLOpenGLDefaultShader* shader = Shader(0);
      S3DRenderBuffer bones;
      ASSERT_EQ(bones.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
      ASSERT_EQ(bones.SetBoneWeightMap(0, 2, maps), 0);
      ASSERT_EQ(bones.SetBoneMatrix(0, 2, unit, moves), 0);
      bones.GetEntryAt(0)->nFirstBone = 0xFFFFFFFFu;
      const uint32_t skipped = shader->GetSkippedBatches();
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &bones, 0, -1), 0);
      EXPECT_EQ(shader->GetSkippedBatches(), skipped);
      ExpectCovers(Read(), {0.5f, 0});
      // A render buffer is a variant too, but not a variant buffer.
      S3DRenderBuffer other;
      EXPECT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &bones, 0, -1, 0, nullptr, &other, 0), 1);
      shader->ReleaseState();
      m_context->UseProgram(nullptr);
    }
    MultiVariantOn multiVariant;
    MGLOpenGLDefaultShader* shader = TextureShader();
    if (!shader->IsVertexTextureMode()) {
      m_context->UseProgram(nullptr);
      GTEST_SKIP() << "the program has no vertex-texture mode here";
    }
    S3DRenderBuffer bones, foreignSource;
    ASSERT_EQ(bones.AddIndexedPrimitive(&material, 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices), 0);
    ASSERT_EQ(bones.SetBoneWeightMap(0, 2, maps), 0);
    ASSERT_EQ(bones.SetBoneMatrix(0, 2, unit, moves), 0);
    S3DVertexVariantBuffer* foreign = foreignSource.CreateVariantBuffer();
    ASSERT_NE(foreign, nullptr);
    S3DVertexVariantBuffer* variants[2] = {nullptr, foreign};
    shader->SetInstanceList(nullptr, nullptr, 2, variants);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &bones, 0, -1), 0);
    shader->SetInstanceList(nullptr, nullptr, 0);
    // The first instance moves with the mesh's bones; the foreign variant
    // has no bones for the mesh: identities, the quad where it was made.
    std::vector<bool> want = Covered({0.5f, 0});
    const std::vector<bool> still = Covered({0, 0});
    for (size_t i = 0; i < want.size(); ++i) want[i] = want[i] || still[i];
    const std::vector<uint8_t> px = Read();
    int wrong = 0;
    for (int i = 0; i < kSide * kSide; ++i) wrong += (px[i * 4 + 3] != 0) != want[i];
    EXPECT_EQ(wrong, 0);
    shader->ReleaseState();
    delete foreign;
  });
}

}  // namespace mgl_opengl_default_shader_deform_test
