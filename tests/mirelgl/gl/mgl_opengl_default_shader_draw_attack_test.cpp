// Hostile deformation state drawn through the default phong program on
// llvmpipe: the program's path and the processor's must give the same
// pixels whatever the morph set says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "tests/mirelgl/gl/gl_square_target.h"
#include "zsl/zsl_heap.h"

namespace mgl_opengl_default_shader_draw_attack_test {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr int kSide = 16;

struct MultiVariant {
  bool saved = g_enableMultiVariantDraw;
  explicit MultiVariant(bool on) { g_enableMultiVariantDraw = on; }
  ~MultiVariant() { g_enableMultiVariantDraw = saved; }
};

class DrawAttackTest : public test_support::GlDeviceTest {
 protected:
  void TearDown() override {
    OnDevice([&] {
      m_context->UseProgram(nullptr);
      m_shader.reset();
      m_target.Delete();
    });
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  // The phong program; vertexTexture keeps multi-variant draws and
  // instancing (the vertex-texture mode where the context has it).
  MGLOpenGLDefaultShader* Shader(bool vertexTexture) {
    if (!m_shader) {
      m_shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
      caps.geometryShader = false;
      if (!vertexTexture) caps.multiVariantDraw = caps.instancing = false;
      EXPECT_EQ(m_shader->CreateShader(2, caps, nullptr), 0);
    }
    EXPECT_EQ(m_shader->BeginRendering(), 0);
    m_shader->SetEffectColor(nullptr, 0);
    return m_shader.get();
  }
  void Target() { m_target.Make(); }
  std::vector<uint8_t> Read() { return m_target.ReadAndClear(); }
  static int Worst(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? worst : 256;
  }
  static int Lit(const std::vector<uint8_t>& px) {
    int n = 0;
    for (int i = 0; i < kSide * kSide; ++i) n += (px[i * 4] | px[i * 4 + 1] | px[i * 4 + 2] | px[i * 4 + 3]) != 0;
    return n;
  }

  std::unique_ptr<MGLOpenGLDefaultShader> m_shader;
  test_support::GlSquareTarget m_target{kSide};
};

const S4DFloatVector kQuad[4] = {{-1, -1, 0.5f, 1}, {-0.5f, -1, 0.5f, 1}, {-1, -0.5f, 0.5f, 1},
                                 {-0.5f, -0.5f, 0.5f, 1}};
const S4DFloatVector kNormals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
const S3DColor kColors[4] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
const uint32_t kIndices[6] = {0, 1, 2, 2, 1, 3};

std::vector<S4DFloatVector> Moved(float x, float y) {
  std::vector<S4DFloatVector> v(kQuad, kQuad + 4);
  for (S4DFloatVector& p : v) p.x += x, p.y += y;
  return v;
}

S3DMaterial& PlainMaterial() {
  static S3DMaterial material = [] {
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    attr.colorBase = {0, 0x00CC9966};
    return S3DMaterial(attr);
  }();
  return material;
}


// A morph target with its own per-vertex weights moves only the vertices
// it weighs (the processor masks by them); the program, from morph blocks
// or from a vertex texture, has no such weights, so it must leave such a
// mesh to the processor: both give the same pixels.
TEST_F(DrawAttackTest, PerVertexTargetWeightsDrawAsTheProcessorMorphs) {
  const std::vector<S4DFloatVector> target = Moved(0.5f, 0);
  const float perVertex[4] = {1, 1, 0, 0};  // only the bottom edge moves
  S4DFloatMatrix identity;
  identity.SetIdentity();
  for (bool vertexTexture : {false, true}) {
    SCOPED_TRACE(vertexTexture ? "vertex-texture program" : "morph blocks");
    MultiVariant multiVariant(vertexTexture);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesaDraw;
      Target();
      MGLOpenGLDefaultShader* shader = Shader(vertexTexture);
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices),
                0);
      ASSERT_EQ(buffer.AllocateMorphing(0, 1), 0);
      ASSERT_EQ(buffer.SetMorphingTargetMesh(0, 0, 4, target.data(), kNormals, nullptr, kColors), 0);
      ASSERT_EQ(buffer.SetMorphingTargetWeight(0, 0, 4, perVertex), 0);
      const int32_t t = 0;
      const float full = 1.0f;
      ASSERT_EQ(buffer.SetMorphingApplication(0, &t, &full, 1), 0);
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      const std::vector<uint8_t> drawn = Read();
      buffer.SetProcessOnCPU(true);
      ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      const std::vector<uint8_t> processed = Read();
      EXPECT_GT(Lit(processed), 0);
      EXPECT_LE(Worst(drawn, processed), 2);
      shader->ReleaseState();
      m_context->UseProgram(nullptr);
      m_shader.reset();
    });
  }
}

// The processor's morphed arrays keep each vertex's own w (1 for points,
// 0 for normals) whatever the weights add up to, and a weight that is no
// finite number counts as 0, as the program takes it: the base shape.
TEST(RenderBufferProcessAttack, MorphedArraysKeepWAndIgnoreNonFiniteWeights) {
  const std::vector<S4DFloatVector> target = Moved(0.5f, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<int32_t> targets;
    std::vector<float> weights;
    float shift;  // where x of vertex 0 lands, from -1
  } cases[] = {
      {"half a target", {0}, {0.5f}, 0.25f},
      {"twice one target", {0, 1}, {0.5f, 0.5f}, 0.5f},
      {"a NaN weight", {0}, {nan}, 0.0f},
      {"an endless weight beside a sound one", {0, 1}, {inf, 0.5f}, 0.25f},
  };
  const uint32_t usedBefore = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices),
                0);
      ASSERT_EQ(buffer.AllocateMorphing(0, 2), 0);
      for (int32_t t = 0; t < 2; ++t)
        ASSERT_EQ(buffer.SetMorphingTargetMesh(0, t, 4, target.data(), kNormals, nullptr, kColors), 0);
      ASSERT_EQ(buffer.SetMorphingApplication(0, c.targets.data(), c.weights.data(), uint32_t(c.targets.size())), 0);
      S3DRenderBuffer::ProcessedArrays arrays;
      ASSERT_EQ(buffer.ProcessBatchOnCPU(buffer.GetEntryAt(0), false, arrays), 0);
      ASSERT_NE(arrays.positions, nullptr);
      ASSERT_NE(arrays.normals, nullptr);
      for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(arrays.positions[v].w, 1.0f) << "vertex " << v;
        EXPECT_EQ(arrays.normals[v].w, 0.0f) << "vertex " << v;
        EXPECT_TRUE(std::isfinite(arrays.positions[v].x)) << "vertex " << v;
      }
      EXPECT_NEAR(arrays.positions[0].x, -1.0f + c.shift, 1e-5f);
      EXPECT_NEAR(arrays.positions[0].y, -1.0f, 1e-5f);
    }
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, usedBefore);
}

// A program made where a deleted one lived (a renderer rebuilding its
// programs) finds no vertex arrays of the old one in a GL copy: their
// streams were specified for the old program's attribute locations.
TEST_F(DrawAttackTest, ProgramAtAFreedProgramsAddressSpecifiesItsOwnStreams) {
  S4DFloatMatrix identity;
  identity.SetIdentity();
  MultiVariant multiVariant(false);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    alignas(MGLOpenGLDefaultShader) unsigned char place[sizeof(MGLOpenGLDefaultShader)];
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = caps.geometryShader = caps.instancing = false;
    // With and without normal textures: the texture-axis attributes move
    // every later location.
    const auto make = [&](bool normalTextures) {
      g_disableNormalMapping = !normalTextures;
      auto* s = new (place) MGLOpenGLDefaultShader(m_context);
      EXPECT_EQ(s->CreateShader(2, caps, nullptr), 0);
      ResetOpenGLOptions();
      EXPECT_EQ(s->BeginRendering(), 0);
      s->SetEffectColor(nullptr, 0);
      return s;
    };
    const auto drop = [&](MGLOpenGLDefaultShader* s) {
      s->ReleaseState();
      m_context->UseProgram(nullptr);
      s->~MGLOpenGLDefaultShader();
    };
    // Grey addends: the pixels show the colour streams.
    const S3DColor grey[4] = {{0xFFFFFFFF, 0x00406080}, {0xFFFFFFFF, 0x00406080}, {0xFFFFFFFF, 0x00406080},
                              {0xFFFFFFFF, 0x00406080}};
    S3DSurfaceAttribute attr;
    attr.flagsShading = 0;
    attr.colorBase = {0xFFFFFFFF, 0};
    S3DMaterial unlit(attr);
    S3DRenderBuffer used, fresh;
    for (S3DRenderBuffer* b : {&used, &fresh})
      ASSERT_EQ(b->AddIndexedPrimitive(&unlit, 0, 4, 6, 4, kQuad, kNormals, nullptr, grey, kIndices), 0);
    MGLOpenGLDefaultShader* first = make(true);
    const int32_t texCoordAt = first->GetAttributeLocation(4);
    ASSERT_EQ(first->DrawRenderBuffer(identity, nullptr, 0, &used, 0, -1), 0);
    EXPECT_GT(Lit(Read()), 0);
    drop(first);
    MGLOpenGLDefaultShader* second = make(false);
    EXPECT_NE(second->GetAttributeLocation(4), texCoordAt) << "the locations moved";
    ASSERT_EQ(second->DrawRenderBuffer(identity, nullptr, 0, &fresh, 0, -1), 0);
    const std::vector<uint8_t> want = Read();
    ASSERT_EQ(second->DrawRenderBuffer(identity, nullptr, 0, &used, 0, -1), 0);
    const std::vector<uint8_t> got = Read();
    drop(second);
    EXPECT_GT(Lit(want), 0);
    EXPECT_LE(Worst(want, got), 0);
  });
}

// Texture axes made into a work record used before: kinds and index lists
// that make no triangles answer none, not the axes of the earlier call.
TEST(RenderBufferProcessAttack, MorphArraysOfAReusedRecordAreTheirOwn) {
  const S4DFloatVector tri[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const uint32_t two[2] = {0, 1};
  const uint32_t usedBefore = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    S3DRenderBuffer::MorphArrays work;
    struct Case {
      const char* name;
      int32_t kind;
      uint32_t countIndex, countVertex;
      const uint32_t* indices;
    } none[] = {
        {"lines", 2, 0, 4, nullptr},
        {"an indexed list of two indices", 4, 2, 4, two},
        {"an indexed strip", 5, 2, 4, two},
        {"one vertex of a plain list", 4, 0, 1, nullptr},
    };
    for (const Case& c : none) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(S3DRenderBuffer::MakeMorphArrays(work, 5, 0, 4, tri, uv, nullptr));
      EXPECT_FALSE(S3DRenderBuffer::MakeMorphArrays(work, c.kind, c.countIndex, c.countVertex, tri, uv, c.indices));
      EXPECT_EQ(work.axisX, nullptr);
      EXPECT_EQ(work.axisY, nullptr);
    }
    S3DRenderBuffer::ReleaseMorphArrays(work);
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, usedBefore);
}

// Bones given after the GL copy was laid out, through a joint map naming
// more bones than it has weight rows: the weight groups of every bone fit
// the space kept for them, and the program skins as the processor does.
TEST_F(DrawAttackTest, BonesOfAJointMapAfterTheFirstDrawSkinAsTheProcessor) {
  S4DFloatMatrix identity;
  identity.SetIdentity();
  MultiVariant multiVariant(false);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    MGLOpenGLDefaultShader* shader = Shader(false);
    S3DRenderBuffer buffer;
    ASSERT_EQ(buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices),
              0);
    const S4DFloatVector other[4] = {{0.5f, 0.5f, 0.5f, 1}, {1, 0.5f, 0.5f, 1}, {0.5f, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
    ASSERT_EQ(buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, other, kNormals, nullptr, kColors, kIndices),
              0);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
    Read();
    // Two weight rows naming bones 5 and 6 of eight: the second group.
    const uint32_t joints[8] = {5, 5, 5, 5, 6, 6, 6, 6};
    ASSERT_EQ(buffer.SetBoneJointMap(0, 8, 2, joints), 0);
    const float ones[4] = {1, 1, 1, 1}, zeros[4] = {0, 0, 0, 0};
    const float* rows[2] = {ones, zeros};
    ASSERT_EQ(buffer.SetBoneWeightMap(0, 2, rows), 0);
    std::vector<S3DFloatMatrix> palette(8, S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
    std::vector<S3DFloatVector> moves(8, S3DFloatVector{0, 0, 0});
    moves[5] = S3DFloatVector{0.5f, 0, 0};
    ASSERT_EQ(buffer.SetBoneMatrix(0, 8, palette.data(), moves.data()), 0);
    const uint32_t skipped = shader->GetSkippedBatches();
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
    const std::vector<uint8_t> drawn = Read();
    buffer.SetProcessOnCPU(true);
    ASSERT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
    const std::vector<uint8_t> processed = Read();
    EXPECT_EQ(shader->GetSkippedBatches(), skipped);
    EXPECT_GT(Lit(processed), 0);
    EXPECT_LE(Worst(drawn, processed), 2);
    shader->ReleaseState();
  });
}

// Instance matrices whose last element is not 1 (scaled homogeneous ones,
// or 0 taken as 1 as the GL copy's instance records take it) place their
// instances alike with instanced calls and with one draw per instance.
TEST_F(DrawAttackTest, InstanceMatricesWithAnotherLastElementDrawAlike) {
  S4DFloatMatrix identity;
  identity.SetIdentity();
  MultiVariant multiVariant(false);
  S4DFloatMatrix halved = identity, zero = identity;
  halved.m[0][3] = 1.0f;  // with w 2: half of it, and half the size
  halved.m[3][3] = 2.0f;
  zero.m[1][3] = 0.75f;
  zero.m[3][3] = 0.0f;
  const S4DFloatMatrix list[2] = {halved, zero};
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    std::vector<uint8_t> px[2];
    for (int instancing = 0; instancing < 2; ++instancing) {
      MGLOpenGLDefaultShader shader(m_context);
      MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
      caps.multiVariantDraw = caps.geometryShader = false;
      if (!instancing) caps.instancing = false;
      ASSERT_EQ(shader.CreateShader(2, caps, nullptr), 0);
      if (instancing && !shader.IsInstancing()) {
        m_context->UseProgram(nullptr);
        GTEST_SKIP() << "no instanced draws";
      }
      ASSERT_EQ(shader.BeginRendering(), 0);
      shader.SetEffectColor(nullptr, 0);
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices),
                0);
      shader.SetInstanceList(list, nullptr, 2);
      ASSERT_EQ(shader.DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      shader.SetInstanceList(nullptr, nullptr, 0);
      px[instancing] = Read();
      shader.ReleaseState();
      m_context->UseProgram(nullptr);
    }
    EXPECT_GT(Lit(px[0]), 0);
    EXPECT_LE(Worst(px[0], px[1]), 2);
  });
}

// Another thread clears the render buffer and records its deformed mesh
// again while the device thread draws it (processor and program paths in
// turn): every draw sees whole meshes or none.
TEST_F(DrawAttackTest, BufferClearedByAnotherThreadWhileDrawn) {
  S4DFloatMatrix identity;
  identity.SetIdentity();
  MultiVariant multiVariant(false);
  const std::vector<S4DFloatVector> targets[3] = {Moved(0.5f, 0), Moved(0, 0.5f), Moved(0.5f, 0.5f)};
  S3DRenderBuffer buffer;
  // Three targets: the processor; then one: the program.
  const auto record = [&](uint32_t applied) {
    if (buffer.AddIndexedPrimitive(&PlainMaterial(), 0, 4, 6, 4, kQuad, kNormals, nullptr, kColors, kIndices)) return;
    if (buffer.AllocateMorphing(0, 3)) return;
    for (int32_t t = 0; t < 3; ++t) buffer.SetMorphingTargetMesh(0, t, 4, targets[t].data(), kNormals, nullptr, kColors);
    const int32_t which[3] = {0, 1, 2};
    const float weights[3] = {0.25f, 0.25f, 0.5f};
    buffer.SetMorphingApplication(0, which, weights, applied);
  };
  record(3);
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (uint32_t i = 0; i < 150; ++i) {
      buffer.ClearBuffer();
      record(i % 2 ? 1 : 3);
    }
    done = true;
  });
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Target();
    MGLOpenGLDefaultShader* shader = Shader(false);
    uint32_t draws = 0;
    while (!done || draws < 4) {
      EXPECT_EQ(shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      if (++draws % 8 == 0) Read();
    }
    shader->ReleaseState();
  });
  other.join();
}

}  // namespace mgl_opengl_default_shader_draw_attack_test
