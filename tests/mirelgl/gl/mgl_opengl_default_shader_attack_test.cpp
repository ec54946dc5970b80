// Hostile inputs to the default shading programs: capability records with
// lying attribute counts, feature switches at their edges, and program
// binaries whose options lie; client-array draws, materials and lights of
// the render state given hostile arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "platform/leak_suppressions.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_default_shader_attack_test {

using MirelGL::MGLOpenGLDefaultShader;
using Caps = MGLOpenGLDefaultShader::Capabilities;

Caps PlainCaps(int32_t attributes) {
  Caps caps;
  caps.multitexture = caps.bufferObjects = caps.shaderPrograms = true;
  caps.versionMajor = 2;
  caps.maxDrawBuffers = 1;
  caps.maxVertexAttributes = attributes;
  return caps;
}

bool Has(const std::string& text, const char* name) {
  return text.find(std::string("#define ") + name + " 1\r\n") != std::string::npos;
}

class DefaultShaderAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    MirelGL::ResetOpenGLOptions();
  }
  void TearDown() override {
    MirelGL::ResetOpenGLOptions();
    HeapBalancedTest::TearDown();
  }
};

// A driver reporting no, negative or absurd attribute counts: the fit never
// overflows and leaves no bones it cannot feed.
TEST_F(DefaultShaderAttackTest, AttributeCountsAtTheirEdges) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t attributes;
    bool instancing;
    uint32_t maxBone;
    bool morphing;
    bool instancingAfter;
  } cases[] = {
      {kMin, false, 0, false, false},     {kMin, true, 12, false, false},
      {kMin / 4, false, 0, false, false}, {-1, false, 0, false, false},
      {0, false, 0, false, false},        {1, false, 0, false, false},
      {7, false, 8, false, false},        {kMax, true, 12, true, true},
      {kMax, false, 12, true, false},
  };
  for (int32_t kind = 0; kind < 3; ++kind) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " attributes " << c.attributes << " instancing "
                                      << c.instancing);
      Caps caps = PlainCaps(c.attributes);
      caps.instancing = c.instancing;
      MGLOpenGLDefaultShader shader(nullptr);
      ASSERT_TRUE(shader.PreparePrefix(kind, caps));
      EXPECT_EQ(shader.GetMaxBone(), c.maxBone);
      EXPECT_EQ(shader.IsMorphing(), c.morphing);
      EXPECT_EQ(shader.IsInstancing(), c.instancingAfter);
      const std::string v = shader.GetVertexPrefix();
      EXPECT_EQ(Has(v, "_DISABLE_BONE_OVER_0"), c.maxBone == 0) << v;
      EXPECT_EQ(Has(v, "_ENABLE_INSTANCING"), c.instancingAfter) << v;
    }
  }
}

// Limits from the environment at their edges.
TEST_F(DefaultShaderAttackTest, LimitsFromTheEnvironmentAtTheirEdges) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t limitBone;
    int32_t limitShadowmap;
    uint32_t maxBone;
    uint32_t shadowMaps;
  } cases[] = {
      {kMin, kMin, 0, 0}, {-1, -1, 0, 0}, {0, 0, 0, 0}, {1, 1, 4, 1}, {13, 13, 16, 12}, {kMax, kMax, 16, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitBone);
    MirelGL::g_limitBone = c.limitBone;
    MirelGL::g_limitShadowmap = c.limitShadowmap;
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, PlainCaps(64)));
    EXPECT_EQ(shader.GetMaxBone(), c.maxBone);
    EXPECT_EQ(shader.GetShadowMapCount(), c.shadowMaps);
    const std::string v = shader.GetVertexPrefix();
    EXPECT_EQ(Has(v, "_DISABLE_SHADOWMAPPING"), c.shadowMaps == 0);
    EXPECT_NE(v.find("#define _LIMIT_SHADOWMAP_COUNT " + std::to_string(c.shadowMaps) + "\r\n"), std::string::npos);
    MGLOpenGLDefaultShader::Features features{};
    MGLOpenGLDefaultShader::GetDefaultShaderFeatures(&features);
    EXPECT_EQ(features.boneLimit, c.limitBone);
  }
  for (uint32_t index : {32u, 33u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(MGLOpenGLDefaultShader(nullptr).GetTextureUnit(index), 0u);
}

class DefaultShaderBinaryAttackTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    MirelGL::ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    MirelGL::ResetOpenGLOptions();
  }
};

// Options that lie load clamped into the ranges a build can produce.
TEST_F(DefaultShaderBinaryAttackTest, LyingOptionsLoadClamped) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  OnDevice([&] {
    if (!m_context->m_bProgramBinary) GTEST_SKIP() << "no program binaries";
    MGLOpenGLDefaultShader built(m_context);
    ASSERT_EQ(built.CreateShader(0, MGLOpenGLDefaultShader::CapabilitiesOf(m_context), nullptr), 0);
    MirelGL::S3DShaderBinary binary;
    ASSERT_EQ(built.GetProgramBinary(&binary), 0);
    struct Case {
      int64_t light, bone, shadow, morph;
      int32_t maxLight;
      uint32_t maxBone, shadowMaps;
      bool morphing;
    } cases[] = {
        {kMin, kMin, kMin, kMin, 0, 0, 0, true},
        {-1, -1, -1, 0, 0, 0, 0, false},
        {kMax, kMax, kMax, kMax, 8, 16, 12, true},
        {0x100000000LL, 0x100000010LL, 0x10000000CLL, 0x100000000LL, 8, 16, 12, true},
        {9, 17, 13, 2, 8, 16, 12, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.light);
      binary.SetIntegerAttribute(u"max_light", c.light);
      binary.SetIntegerAttribute(u"max_bone", c.bone);
      binary.SetIntegerAttribute(u"shadowmapping", c.shadow);
      binary.SetIntegerAttribute(u"morphing", c.morph);
      MGLOpenGLDefaultShader loaded(m_context);
      ASSERT_EQ(loaded.LoadProgramBinary(&binary, nullptr), 0);
      EXPECT_EQ(loaded.GetMaxLight(), c.maxLight);
      EXPECT_EQ(loaded.GetMaxBone(), c.maxBone);
      EXPECT_EQ(loaded.GetShadowMapCount(), c.shadowMaps);
      EXPECT_EQ(loaded.IsMorphing(), c.morphing);
      // Loading twice into the same program is refused and changes nothing.
      EXPECT_NE(loaded.LoadProgramBinary(&binary, nullptr), 0);
      EXPECT_EQ(loaded.GetMaxBone(), c.maxBone);
      loaded.ReleaseObjects();
    }
    MGLOpenGLDefaultShader none(m_context);
    EXPECT_NE(none.LoadProgramBinary(nullptr, nullptr), 0);
    built.ReleaseObjects();
  });
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

MirelGL::MGLOpenGLContext* g_requestContext = nullptr;
MirelGL::S3DCustomShader* g_requested = nullptr;

int32_t RequestPhong(int32_t) {
  g_requested = g_requestContext->GetStandardShader(u"DEFAULT_PHONG");
  return 7;
}

// A request made from the worker function, while the device thread serves
// the worker's jobs, is built there instead of waiting on a queue that
// cannot drain.
TEST_F(DefaultShaderBinaryAttackTest, DefaultProgramRequestedFromTheWorkerFunction) {
  g_requestContext = m_context;
  g_requested = nullptr;
  int32_t served = -1;
  OnDevice([&] { served = m_context->RunWithWorkerThread(&RequestPhong, 0); });
  EXPECT_GE(served, 0);
  ASSERT_NE(g_requested, nullptr);
  EXPECT_EQ(m_context->GetStandardShader(u"DEFAULT_PHONG"), g_requested);
  g_requestContext = nullptr;
}

// Compiling and loading a custom program from the worker function answer
// instead of waiting on the device queue (the description kind is one this
// context refuses, and there is no binary: both answer 1).
int32_t g_compiled = -1, g_loaded = -1;
int32_t CompileAndLoadCustom(int32_t) {
  MGLOpenGLDefaultShader program(g_requestContext);
  MirelGL::S3DRenderDevice::ProgramDescription description;
  g_compiled = g_requestContext->CompileCustomShader(&program, &description, nullptr);
  g_loaded = g_requestContext->LoadCustomShader(&program, nullptr, nullptr);
  return 0;
}

TEST_F(DefaultShaderBinaryAttackTest, CustomProgramsCompiledFromTheWorkerFunctionAnswer) {
  g_requestContext = m_context;
  g_compiled = g_loaded = -1;
  int32_t served = -1;
  OnDevice([&] { served = m_context->RunWithWorkerThread(&CompileAndLoadCustom, 0); });
  EXPECT_GE(served, 0);
  EXPECT_EQ(g_compiled, 1);
  EXPECT_EQ(g_loaded, 1);
  g_requestContext = nullptr;
}

// The device's shader build, asked from the worker function, runs on the
// worker's queue instead of waiting on the device queue.
int32_t BuildThroughTheDevice(int32_t) {
  g_requested = g_requestContext->BuildCustomShader(u"DEFAULT_PHONG", nullptr, 0, nullptr, nullptr);
  return 3;
}

TEST_F(DefaultShaderBinaryAttackTest, DeviceShaderBuildFromTheWorkerFunctionAnswers) {
  g_requestContext = m_context;
  g_requested = nullptr;
  int32_t served = -1;
  OnDevice([&] { served = m_context->RunWithWorkerThread(&BuildThroughTheDevice, 0); });
  EXPECT_GE(served, 0);
  ASSERT_NE(g_requested, nullptr);
  EXPECT_EQ(m_context->GetStandardShader(u"DEFAULT_PHONG"), g_requested);
  g_requestContext = nullptr;
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

// Threads asking for the same default programs at once all get the one
// program, built once.
TEST_F(DefaultShaderBinaryAttackTest, ThreadsRequestingTheSameDefaultProgram) {
  constexpr int kThreads = 4;
  const char16_t* const names[] = {u"DEFAULT_GOURAUD", u"DEFAULT_PHONG"};
  MirelGL::S3DCustomShader* got[kThreads][2] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 2; ++n) got[t][(n + t) % 2] = m_context->GetStandardShader(names[(n + t) % 2]);
    });
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < 2; ++n) {
    ASSERT_NE(got[0][n], nullptr);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][n], got[0][n]) << t;
    EXPECT_EQ(m_context->GetCustomShaderAs(names[n]), got[0][n]);
  }
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;
namespace gl = platform::gl;

// Client-array draws and render state of the default programs and the
// fixed-function context given hostile arguments.
class RenderStateAttackTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    OnDevice([&] {
      if (m_shader) m_context->UseProgram(nullptr);
      m_shader.reset();
    });
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  void Begin() {
    m_shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = caps.instancing = caps.geometryShader = false;
    ASSERT_EQ(m_shader->CreateShader(2, caps, nullptr), 0);
    ASSERT_EQ(m_shader->BeginRendering(), 0);
  }
  std::unique_ptr<MGLOpenGLDefaultShader> m_shader;
};

// Counts the draws that reach GL while it lives.
struct DrawCounter {
  static inline int draws = 0;
  static inline decltype(MirelGL::glDrawElements) elements;
  static inline decltype(MirelGL::glDrawArrays) arrays;
  DrawCounter() {
    draws = 0;
    elements = MirelGL::glDrawElements, arrays = MirelGL::glDrawArrays;
    MirelGL::glDrawElements = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* p) { ++draws, elements(m, n, t, p); };
    MirelGL::glDrawArrays = [](gl::GLenum m, gl::GLint f, gl::GLsizei n) { ++draws, arrays(m, f, n); };
  }
  ~DrawCounter() { MirelGL::glDrawElements = elements, MirelGL::glDrawArrays = arrays; }
};

// Index lists naming vertices past the given count would make GL read
// client memory beyond the arrays: the draw is refused (3) and nothing is
// drawn, through the 32-bit and the 16-bit index paths alike.
TEST_F(RenderStateAttackTest, ShaderIndicesPastTheVerticesAreRefused) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Begin();
    const S4DFloatVector tri[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const uint32_t lists[][3] = {{0, 1, 3}, {0, 0x0FFFFFFFu, 1}, {0xFFFFFFFFu, 0, 1}, {0x10000u, 0x10001u, 0x10002u}};
    const bool saved = m_context->m_bElementIndexUint;
    for (const bool wide : {true, false}) {
      m_context->m_bElementIndexUint = wide;
      for (const auto& list : lists) {
        SCOPED_TRACE(testing::Message() << "wide " << wide << " index " << list[1]);
        DrawCounter counter;
        EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 3, 3, tri, nullptr, nullptr, nullptr, list), 3);
        EXPECT_EQ(DrawCounter::draws, 0);
        EXPECT_EQ(m_shader->GetEnabledAttributes(), 0u);
      }
      // In range they draw.
      const uint32_t good[3] = {2, 1, 0};
      DrawCounter counter;
      EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 3, 3, tri, nullptr, nullptr, nullptr, good), 0);
      EXPECT_EQ(DrawCounter::draws, 1);
    }
    m_context->m_bElementIndexUint = saved;
    m_shader->ReleaseState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// The fixed-function draw: no positions with vertices to draw, or indices
// past the vertices, draw nothing (3) instead of reading unowned memory.
TEST_F(RenderStateAttackTest, FixedFunctionDrawOfMissingOrOutOfRangeArraysIsRefused) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLOpenGLRenderingContext rc;
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud;
    S3DMaterial material(attr);
    const S4DFloatVector tri[3] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {0, 1, 0, 1}};
    const S3DColor colors[3] = {{0xFFFFFFFF, 0x00102030}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    const uint32_t far[3] = {0, 1, 0x0FFFFFFFu}, past[3] = {0, 1, 3}, good[3] = {0, 1, 2};
    struct Case {
      const S4DFloatVector* positions;
      uint32_t indexCount;
      const uint32_t* indices;
      int32_t result;
      int draws;
    } cases[] = {
        {nullptr, 0, nullptr, 3, 0}, {nullptr, 3, good, 3, 0}, {tri, 3, far, 3, 0},
        {tri, 3, past, 3, 0},        {tri, 3, good, 0, 1},     {tri, 0, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "positions " << (c.positions != nullptr) << " indices "
                                      << (c.indices ? c.indices[2] : 0));
      DrawCounter counter;
      EXPECT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, c.indexCount, 3, c.positions, nullptr, nullptr, nullptr,
                                       c.indices),
                c.result);
      EXPECT_EQ(DrawCounter::draws, c.draws);
      EXPECT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, c.indexCount, 3, c.positions, nullptr, nullptr, colors,
                                       c.indices),
                c.result);
    }
    rc.ResetState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// A material whose texture is replaced in place, or whose global map
// changed, is applied again: the new texture is bound, not the one of the
// earlier call.
TEST_F(RenderStateAttackTest, ShaderMaterialTextureReplacedInPlace) {
  OnDevice([&] {
    Begin();
    auto* first = new MGLSmartImage;
    auto* second = new MGLSmartImage;
    ASSERT_EQ(first->CreateImage(16, 16, formatARGB, 32, 0), 0);
    ASSERT_EQ(second->CreateImage(32, 8, formatARGB, 32, 0), 0);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong | shadingTextureMapping;
    S3DMaterial material(attr);
    material.SetTexture(first, 0, textureMain, 1.0f, 0.0f, u"");
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    MGLImageRect rect;
    auto* one = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, first, &rect);
    auto* two = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, second, &rect);
    ASSERT_TRUE(one && two);
    gl::GLint bound = 0;
    glActiveTexture(gl::TEXTURE0);
    glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(uint32_t(bound), one->texture);
    material.SetTexture(second, 0, textureMain, 1.0f, 0.0f, u"");
    delete first;
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(uint32_t(bound), two->texture);
    float scale[2] = {};
    glGetUniformfv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), "u_vMaterialTextureScale"),
                   scale);
    EXPECT_FLOAT_EQ(scale[0], 1.0f / float(two->imageInfo.width));
    // A global environment map changed between two calls with the same
    // material is the one bound.
    S3DSurfaceAttribute envAttr;
    envAttr.flagsShading = shadingMethodPhong | 0x4000;
    S3DMaterial envMaterial(envAttr);
    const S3DFloatMatrix identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
    auto* envA = new MGLSmartImage;
    auto* envB = new MGLSmartImage;
    ASSERT_EQ(envA->CreateImage(8, 8, formatARGB, 32, 0), 0);
    ASSERT_EQ(envB->CreateImage(8, 8, formatARGB, 32, 0), 0);
    for (MGLSmartImage* env : {envA, envB}) {
      m_shader->SetEnvironmentMap(env, 1, identity);
      m_shader->SetMaterial(&envMaterial, false, 0, 0, 0, 0);
      auto* r = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, env, &rect);
      ASSERT_NE(r, nullptr);
      const int32_t unit = m_shader->GetSlotUnit(MGLOpenGLDefaultShader::slotEnvironment);
      ASSERT_GE(unit, 0);
      glActiveTexture(gl::TEXTURE0 + uint32_t(unit));
      glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
      glActiveTexture(gl::TEXTURE0);
      EXPECT_EQ(uint32_t(bound), r->texture);
    }
    m_shader->SetEnvironmentMap(nullptr, 0, identity);
    m_shader->SetMaterial(&envMaterial, false, 0, 0, 0, 0);
    EXPECT_LT(m_shader->GetSlotUnit(MGLOpenGLDefaultShader::slotEnvironment), 0);
    // The texture taken away: the slot goes off.
    material.SetTexture(nullptr, 0, textureMain, 1.0f, 0.0f, u"");
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    gl::GLint on = -1;
    glGetUniformiv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), "u_bMaterialTexture"), &on);
    EXPECT_EQ(on, 0);
    m_shader->ReleaseState();
    delete second;
    delete envA;
    delete envB;
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// The fixed-function material cache: a material edited in place, or a new
// one at a freed one's address, is applied again.
TEST_F(RenderStateAttackTest, FixedFunctionMaterialEditedOrReplacedAtTheSameAddress) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    const auto isEnabled = reinterpret_cast<gl::GLboolean (*)(gl::GLenum)>(gl::GetProcAddress("glIsEnabled"));
    MGLOpenGLRenderingContext rc;
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud | shadingSingleSidePlane;
    alignas(S3DMaterial) unsigned char storage[sizeof(S3DMaterial)];
    auto* material = new (storage) S3DMaterial(attr);
    ASSERT_EQ(rc.SetMaterial(m_context, material, 0), 0);
    EXPECT_TRUE(isEnabled(gl::CULL_FACE));
    EXPECT_TRUE(isEnabled(gl::DEPTH_TEST));
    // Edited in place: double-sided without a depth test.
    S3DSurfaceAttribute edited = attr;
    edited.flagsShading = shadingMethodGouraud | shadingNoZBuffer;
    material->SetSurfaceAttribute(edited);
    ASSERT_EQ(rc.SetMaterial(m_context, material, 0), 0);
    EXPECT_FALSE(isEnabled(gl::CULL_FACE));
    EXPECT_FALSE(isEnabled(gl::DEPTH_TEST));
    // Freed, and a new single-sided one made at its address.
    material->~S3DMaterial();
    material = new (storage) S3DMaterial(attr);
    ASSERT_EQ(rc.SetMaterial(m_context, material, 0), 0);
    EXPECT_TRUE(isEnabled(gl::CULL_FACE));
    EXPECT_TRUE(isEnabled(gl::DEPTH_TEST));
    rc.ResetState();
    material->~S3DMaterial();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Spot cosines outside [0, 1] or not numbers, and negative or non-finite
// brightness, still give GL a valid cut-off and attenuation (GL refuses
// others and keeps the previous light's values).
TEST_F(RenderStateAttackTest, FixedFunctionLightValuesOutOfRange) {
  OnDevice([&] {
    const auto getLightfv =
        reinterpret_cast<void (*)(gl::GLenum, gl::GLenum, gl::GLfloat*)>(gl::GetProcAddress("glGetLightfv"));
    const auto getError = reinterpret_cast<gl::GLenum (*)()>(gl::GetProcAddress("glGetError"));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(true);
    struct Case {
      uint32_t kind;
      float angle, brightness, cutoff, attenuation;
    } cases[] = {
        {6, -0.5f, 0.5f, 90.0f, 0.5f}, {6, 1.5f, 0.5f, 0.0f, 0.5f},  {6, nan, 0.5f, 90.0f, 0.5f},
        {6, -inf, 0.5f, 90.0f, 0.5f},  {6, 0.5f, -1.0f, 60.0f, 0.0f}, {6, 0.5f, nan, 60.0f, 0.0f},
        {4, 0.5f, inf, 180.0f, 0.0f},  {2, 0.5f, -2.0f, 180.0f, 0.0f},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " angle " << c.angle << " brightness " << c.brightness);
      // A point light first, so a refused value would leave its 180.
      S3DLightEntry point;
      point.typeLight = 4;
      point.rgbColor = 0x00FFFFFF;
      point.fpBrightness = 0.25f;
      rc.SetLights(&point, 1);
      while (getError() != gl::NO_ERROR) {
      }
      S3DLightEntry e = point;
      e.typeLight = c.kind;
      e.fpAngle = c.angle;
      e.fpBrightness = c.brightness;
      e.vecDirection = {0, 0, 1, 0};
      rc.SetLights(&e, 1);
      EXPECT_EQ(getError(), gl::NO_ERROR);
      float cutoff = -1, attenuation = -1;
      getLightfv(gl::LIGHT0, gl::SPOT_CUTOFF, &cutoff);
      getLightfv(gl::LIGHT0, c.kind == 2 ? gl::CONSTANT_ATTENUATION : gl::LINEAR_ATTENUATION, &attenuation);
      EXPECT_NEAR(cutoff, c.cutoff, 1e-3);
      EXPECT_FLOAT_EQ(attenuation, c.attenuation);
    }
    rc.ResetState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;
namespace gl = platform::gl;

// State set on a default program while another program is current writes
// nothing into that other program, and is written to its own once it is
// current again (the value caches do not claim writes that never landed).
TEST_F(RenderStateAttackTest, StateSetWhileAnotherProgramIsCurrent) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Begin();
    MGLOpenGLDefaultShader other(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = caps.instancing = caps.geometryShader = false;
    ASSERT_EQ(other.CreateShader(2, caps, nullptr), 0);
    ASSERT_EQ(other.BeginRendering(), 0);
    const auto read3 = [](MGLOpenGLDefaultShader& s, const char* name) {
      float v[3] = {-1, -1, -1};
      glGetUniformfv(s.GetProgram(), glGetUniformLocation(s.GetProgram(), name), v);
      return std::vector<float>(v, v + 3);
    };
    const auto read1i = [](MGLOpenGLDefaultShader& s, const char* name) {
      gl::GLint v = -1;
      glGetUniformiv(s.GetProgram(), glGetUniformLocation(s.GetProgram(), name), &v);
      return v;
    };
    const S3DColor red{0xFFFF0000u, 0x00000040u};
    S3DLightEntry light;
    light.typeLight = 2;
    light.rgbColor = 0x00FFFFFF;
    light.vecDirection = {0, 0, 1, 0};
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    attr.nExFlags = shadingExVarietyShade;
    attr.cosShadeThreshold = 0.5f;
    S3DMaterial material(attr);
    const S4DFloatVector tri[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    // The first program is not current: nothing lands in the other one.
    m_shader->SetEffectColor(&red, 128);
    m_shader->SetLights(&light, 1);
    m_shader->EnableFog(true);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_NE(m_shader->DrawPrimitiveArrays(0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read3(other, "u_vEffectMulColor"), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(read1i(other, "u_countLight"), 0);
    EXPECT_EQ(read1i(other, "u_bEnableFog"), 0);
    float coefficient[2] = {};
    glGetUniformfv(other.GetProgram(), glGetUniformLocation(other.GetProgram(), "u_cosShadeCoefficient"), coefficient);
    EXPECT_FLOAT_EQ(coefficient[0], 1.0f);
    // Current again: the same values are written to it.
    m_context->UseProgram(m_shader.get());
    m_shader->SetEffectColor(&red, 128);
    m_shader->SetLights(&light, 1);
    m_shader->EnableFog(true);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(read3(*m_shader, "u_vEffectMulColor"), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(read1i(*m_shader, "u_countLight"), 1);
    EXPECT_EQ(read1i(*m_shader, "u_bEnableFog"), 1);
    glGetUniformfv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), "u_cosShadeCoefficient"),
                   coefficient);
    EXPECT_FLOAT_EQ(coefficient[0], 2.0f);
    m_shader->ReleaseState();
    m_context->UseProgram(nullptr);
    other.ReleaseObjects();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// A light count far past the entries read: the slot map covers only the
// entries read (eight lights fill the slots), no huge allocation.
TEST_F(RenderStateAttackTest, LightCountFarPastTheEntries) {
  OnDevice([&] {
    Begin();
    S3DLightEntry lights[8];
    for (S3DLightEntry& l : lights) {
      l.typeLight = 2;
      l.rgbColor = 0x00FFFFFF;
      l.vecDirection = {0, 0, 1, 0};
    }
    for (const uint32_t count : {0xFFFFFFFFu, 0x80000000u}) {
      m_shader->SetLights(lights, count);
      for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m_shader->GetLightSlotOf(i), int32_t(i));
      EXPECT_EQ(m_shader->GetLightSlotOf(8), -1);
      EXPECT_EQ(m_shader->GetLightSlotOf(0xFFFFFFFEu), -1);
    }
    m_shader->ReleaseState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// The fixed-function material's transparency combines with each batch's
// effect alpha, also when the material is the current one.
TEST_F(RenderStateAttackTest, FixedFunctionMaterialAlphaFollowsEachBatchEffect) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(true);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud | shadingSingleSidePlane;
    attr.nTransparency = 128;
    S3DMaterial material(attr);
    const S4DFloatVector tri[3] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {0, 1, 0, 1}};
    const S3DColor colors[3] = {{0xFFFFFFFF, 0x00FFFFFF}, {0xFFFFFFFF, 0x00FFFFFF}, {0xFFFFFFFF, 0x00FFFFFF}};
    struct Case {
      int32_t effect;
      float alpha;
    } cases[] = {{0, 0.5f}, {0, 0.5f}, {128, 0.25f}, {0, 0.5f}, {256, 0.0f}, {0, 0.5f}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.effect);
      rc.SetEffectColor(nullptr, c.effect);
      ASSERT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, colors, nullptr), 0);
      EXPECT_FLOAT_EQ(rc.GetAlpha(), c.alpha);
      EXPECT_FLOAT_EQ(rc.GetMainColors()[0], c.alpha) << "addend 255 at the batch's alpha";
    }
    // An opaque material after it does not keep its transparency.
    S3DSurfaceAttribute opaque = attr;
    opaque.nTransparency = 0;
    S3DMaterial other(opaque);
    rc.SetEffectColor(nullptr, 0);
    ASSERT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, colors, nullptr), 0);
    ASSERT_EQ(rc.DrawPrimitiveArrays(&other, 0, 4, 0, 3, tri, nullptr, nullptr, colors, nullptr), 0);
    EXPECT_FLOAT_EQ(rc.GetAlpha(), 1.0f);
    rc.ResetState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// Draws and program selection from a thread that is not the context's
// device thread are refused and leave nothing behind: the same buffer,
// program and fixed-function material draw on the device thread after.
TEST_F(RenderStateAttackTest, CallsFromAnotherThreadAreRefused) {
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong | shadingSingleSidePlane;
  S3DMaterial material(attr);
  const S4DFloatVector quad[4] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  S4DFloatMatrix identity;
  identity.SetIdentity();
  auto buffer = std::make_unique<S3DRenderBuffer>();
  ASSERT_EQ(buffer->AddIndexedPrimitive(&material, 0, 4, 6, 4, quad, nullptr, nullptr, nullptr, indices), 0);
  MGLOpenGLRenderingContext rc;
  OnDevice([&] { Begin(); });
  {
    DrawCounter counter;
    EXPECT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, buffer.get(), 0, -1), 1);
    EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 6, 4, quad, nullptr, nullptr, nullptr, indices), 1);
    EXPECT_EQ(m_shader->BeginRendering(), 1);
    EXPECT_NE(rc.DrawPrimitiveArrays(&material, 0, 4, 6, 4, quad, nullptr, nullptr, nullptr, indices), 0);
    EXPECT_EQ(rc.GetCurrentMaterial(), nullptr);
    EXPECT_EQ(DrawCounter::draws, 0);
  }
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    const auto isEnabled = reinterpret_cast<gl::GLboolean (*)(gl::GLenum)>(gl::GetProcAddress("glIsEnabled"));
    EXPECT_EQ(m_context->GetCurrentProgram(), m_shader.get());
    gl::GLint current = 0;
    glGetIntegerv(gl::CURRENT_PROGRAM, &current);
    EXPECT_EQ(uint32_t(current), m_shader->GetProgram());
    DrawCounter counter;
    EXPECT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, buffer.get(), 0, -1), 0);
    EXPECT_EQ(DrawCounter::draws, 1) << "the buffer's GL copy was not spoilt";
    m_shader->ReleaseState();
    m_context->UseProgram(nullptr);
    glDisable(gl::CULL_FACE);
    EXPECT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, 6, 4, quad, nullptr, nullptr, nullptr, indices), 0);
    EXPECT_TRUE(isEnabled(gl::CULL_FACE)) << "the material was applied";
    rc.ResetState();
    buffer.reset();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// An indexed draw whose vertex count lies far past the vertices its
// indices use: the made normals and default colours cover only those (no
// huge allocation), and the draw goes on. Indexed strips take the
// positions as normals.
TEST_F(RenderStateAttackTest, IndexedDrawWithAVertexCountFarPastItsIndices) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Begin();
    const S4DFloatVector tri[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const S3DColor colors[3] = {{0xFFFFFFFF, 0x00102030}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    const uint32_t indices[3] = {0, 1, 2};
    MGLOpenGLRenderingContext rc;
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud;
    S3DMaterial material(attr);
    for (const uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x10000000u}) {
      SCOPED_TRACE(count);
      DrawCounter counter;
      EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 3, count, tri, nullptr, nullptr, nullptr, indices), 0);
      EXPECT_EQ(DrawCounter::draws, 1);
      m_context->UseProgram(nullptr);
      EXPECT_EQ(rc.DrawPrimitiveArrays(&material, 0, 4, 3, count, tri, nullptr, nullptr, colors, indices), 0);
      EXPECT_EQ(DrawCounter::draws, 2);
      rc.ResetState();
      m_context->UseProgram(m_shader.get());
    }
    // An indexed strip draws its own order: its normals are not made from
    // the unindexed strip, the positions serve.
    static const void* normalData = nullptr;
    static uint32_t normalLocation = 0;
    normalLocation = uint32_t(
        m_shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf("a_vVertexNormal"))));
    const auto real = MirelGL::glVertexAttribPointer;
    MirelGL::glVertexAttribPointer = [](gl::GLuint index, gl::GLint, gl::GLenum, gl::GLboolean, gl::GLsizei,
                                        const void* data) {
      if (index == normalLocation) normalData = data;
    };
    const S4DFloatVector strip[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
    const uint32_t order[4] = {3, 1, 2, 0};
    EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 5, 4, 4, strip, nullptr, nullptr, nullptr, order), 0);
    EXPECT_EQ(normalData, strip);
    EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 5, 0, 4, strip, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(normalData, strip) << "an unindexed strip gets made normals";
    MirelGL::glVertexAttribPointer = real;
    m_shader->ReleaseState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// A render buffer cleared and refilled by another thread while the device
// thread draws it: each draw sees whole meshes (the buffer's lock), never
// freed ones.
TEST_F(RenderStateAttackTest, RenderBufferChangedByAnotherThreadWhileDrawn) {
  S3DSurfaceAttribute attr;
  attr.flagsShading = shadingMethodPhong;
  S3DMaterial material(attr);
  constexpr uint32_t kSide = 24;
  std::vector<S4DFloatVector> grid;
  std::vector<uint32_t> indices;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) grid.push_back({float(x) / kSide - 0.5f, float(y) / kSide - 0.5f, 0.5f, 1});
  for (uint32_t y = 0; y + 1 < kSide; ++y)
    for (uint32_t x = 0; x + 1 < kSide; ++x) {
      const uint32_t i = y * kSide + x;
      indices.insert(indices.end(), {i, i + 1, i + kSide, i + kSide, i + 1, i + kSide + 1});
    }
  auto buffer = std::make_unique<S3DRenderBuffer>();
  ASSERT_EQ(buffer->AddIndexedPrimitive(&material, 0, 4, uint32_t(indices.size()), uint32_t(grid.size()), grid.data(),
                                        nullptr, nullptr, nullptr, indices.data()),
            0);
  S4DFloatMatrix identity;
  identity.SetIdentity();
  OnDevice([&] { Begin(); });
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int round = 0; !stop.load(); ++round) {
      buffer->ClearBuffer();
      for (int k = 0; k <= round % 3; ++k)
        buffer->AddIndexedPrimitive(&material, 0, 4, uint32_t(indices.size()), uint32_t(grid.size()), grid.data(),
                                    nullptr, nullptr, nullptr, indices.data());
    }
  });
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (int i = 0; i < 300; ++i) {
      const int32_t result = m_shader->DrawRenderBuffer(identity, nullptr, 0, buffer.get(), 0, -1);
      EXPECT_TRUE(result == 0 || result == 1) << result;
    }
  });
  stop = true;
  changer.join();
  OnDevice([&] {
    m_shader->ReleaseState();
    buffer.reset();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// A mesh whose weights name their bones through a joint map skins on the
// GPU with each weight on the bone its joint names (the weight block holds
// one weight per palette bone), not on the bone of the weight's row.
TEST_F(RenderStateAttackTest, JointMappedWeightsLandOnTheirBones) {
  // Attribute streams, not the vertex texture.
  struct NoMultiVariant {
    bool saved = g_enableMultiVariantDraw;
    NoMultiVariant() { g_enableMultiVariantDraw = false; }
    ~NoMultiVariant() { g_enableMultiVariantDraw = saved; }
  } noMultiVariant;
  constexpr uint32_t n = 4, bones = 6;
  const S4DFloatVector quad[n] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, n, quad, nullptr, nullptr, nullptr, indices), 0);
  // Two joints a vertex: vertex v puts 0.75 on bone 5 - v and 0.25 on bone v.
  const uint32_t joints[2 * n] = {5, 4, 3, 2, 0, 1, 2, 3};
  ASSERT_EQ(buffer.SetBoneJointMap(0, bones, 2, joints), 0);
  const float heavy[n] = {0.75f, 0.75f, 0.75f, 0.75f}, light[n] = {0.25f, 0.25f, 0.25f, 0.25f};
  const float* rows[2] = {heavy, light};
  ASSERT_EQ(buffer.SetBoneWeightMap(0, 2, rows), 0);
  std::vector<S3DFloatMatrix> palette(bones, S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
  ASSERT_EQ(buffer.SetBoneMatrix(0, bones, palette.data(), nullptr), 0);
  OnDevice([&] {
    MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
    ASSERT_NE(vb, nullptr);
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_TRUE(r && r->vertexBuffer);
    const uint64_t base = vb->GetSlot(0)->boneWeightOffset;
    ASSERT_NE(base, 0u);
    const auto getBufferSubData = reinterpret_cast<void (*)(gl::GLenum, intptr_t, intptr_t, void*)>(
        gl::GetProcAddress("glGetBufferSubData"));
    ASSERT_NE(getBufferSubData, nullptr);
    std::vector<float> block(8 * n, -1.0f);  // two groups of four bones
    glBindBuffer(gl::ARRAY_BUFFER, r->vertexBuffer);
    getBufferSubData(gl::ARRAY_BUFFER, intptr_t(base), intptr_t(block.size() * sizeof(float)), block.data());
    glBindBuffer(gl::ARRAY_BUFFER, 0);
    m_context->SetBoundVertexRecord(nullptr, nullptr);
    for (uint32_t v = 0; v < n; ++v) {
      for (uint32_t bone = 0; bone < 8; ++bone) {
        const float want = (bone == 5 - v ? 0.75f : 0.0f) + (bone == v ? 0.25f : 0.0f);
        EXPECT_FLOAT_EQ(block[(bone / 4) * 4 * n + 4 * v + bone % 4], want) << "vertex " << v << " bone " << bone;
      }
    }
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// Options the material's state reads, changed between two calls with the
// same material, take effect on the second call.
TEST_F(RenderStateAttackTest, OptionsChangedBetweenCallsWithTheSameMaterial) {
  OnDevice([&] {
    Begin();
    const auto readI = [&](const char* name) {
      gl::GLint v = -1;
      glGetUniformiv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), name), &v);
      return v;
    };
    const auto readF = [&](const char* name) {
      float v = -1;
      glGetUniformfv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), name), &v);
      return v;
    };
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    S3DMaterial material(attr);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(readI("u_bMaterialToon"), 0);
    m_shader->SetForceToon(true);
    m_shader->SetFullEmission(true);
    m_shader->SetDepthWrite(false);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(readI("u_bMaterialToon"), 1);
    EXPECT_FLOAT_EQ(readF("u_fMaterialEmission"), 1.0f);
    gl::GLboolean mask = gl::TRUE;
    glGetBooleanv(gl::DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, gl::FALSE);
    m_shader->SetForceToon(false);
    m_shader->SetFullEmission(false);
    m_shader->SetDepthWrite(true);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(readI("u_bMaterialToon"), 0);
    EXPECT_FLOAT_EQ(readF("u_fMaterialEmission"), 0.0f);
    glGetBooleanv(gl::DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, gl::TRUE);
    m_shader->ReleaseState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// Custom samplers declared past the last texture unit: the material's own
// slots have no unit left and stay off, never taking the material
// texture's unit 0 from it.
TEST_F(RenderStateAttackTest, MaterialSlotsPastTheLastUnitStayOff) {
  OnDevice([&] {
    Begin();
    m_shader->DeclareUniform(u"u_samplerMaterialTexture", S3DShaderUniformValue::typeSampler, 40);
    ASSERT_GE(m_shader->GetTextureCount(), 32u);
    auto* main = new MGLSmartImage;
    auto* glow = new MGLSmartImage;
    ASSERT_EQ(main->CreateImage(16, 16, formatARGB, 32, 0), 0);
    ASSERT_EQ(glow->CreateImage(8, 8, formatARGB, 32, 0), 0);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong | shadingTextureMapping | 0x400000;
    S3DMaterial material(attr);
    material.SetTexture(main, 0, textureMain, 1.0f, 0.0f, u"");
    material.SetTexture(glow, 1, textureLuminous, 1.0f, 0.0f, u"");
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(m_shader->GetSlotUnit(MGLOpenGLDefaultShader::slotMaterial), 0);
    EXPECT_LT(m_shader->GetSlotUnit(MGLOpenGLDefaultShader::slotLuminous), 0);
    MGLImageRect rect;
    auto* record = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, main, &rect);
    ASSERT_NE(record, nullptr);
    gl::GLint bound = 0;
    glActiveTexture(gl::TEXTURE0);
    glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(uint32_t(bound), record->texture) << "unit 0 keeps the material texture";
    float strength = -1;
    glGetUniformfv(m_shader->GetProgram(), glGetUniformLocation(m_shader->GetProgram(), "u_fpLuminousTexture"),
                   &strength);
    EXPECT_EQ(strength, 0.0f);
    m_shader->ReleaseState();
    delete main;
    delete glow;
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// The fixed-function context keeps the values of the material it applied:
// a draw without a material after that material was freed (the applied
// state stays in force) reads none of the freed memory.
TEST_F(RenderStateAttackTest, FixedFunctionDrawAfterTheAppliedMaterialWasFreed) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(true);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud;
    attr.colorBase = {0, 0x00402010};
    alignas(S3DMaterial) unsigned char storage[sizeof(S3DMaterial)];
    auto* material = new (storage) S3DMaterial(attr);
    const S4DFloatVector tri[3] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {0, 1, 0, 1}};
    ASSERT_EQ(rc.DrawPrimitiveArrays(material, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    float before[4] = {}, after[4] = {};
    glGetFloatv(gl::CURRENT_COLOR, before);
    EXPECT_NEAR(before[0], 0x40 / 255.0f, 1e-5);
    material->~S3DMaterial();
    std::memset(storage, 0xFF, sizeof storage);
    ASSERT_EQ(rc.DrawPrimitiveArrays(nullptr, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    glGetFloatv(gl::CURRENT_COLOR, after);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(after[c], before[c]) << c;
    rc.ResetState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace

namespace mgl_opengl_default_shader_attack_test {

using namespace MirelGL;

// A default program deleted while it is the context's current one: the
// context does not keep it as its current program.
TEST_F(RenderStateAttackTest, ProgramDeletedWhileCurrent) {
  OnDevice([&] {
    Begin();
    ASSERT_EQ(m_context->GetCurrentProgram(), m_shader.get());
    m_shader.reset();
    EXPECT_EQ(m_context->GetCurrentProgram(), nullptr);
    m_context->UseProgram(nullptr);
    MGLOpenGLDefaultShader next(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = caps.instancing = caps.geometryShader = false;
    ASSERT_EQ(next.CreateShader(1, caps, nullptr), 0);
    EXPECT_EQ(next.BeginRendering(), 0);
    m_context->UseProgram(nullptr);
    next.ReleaseObjects();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace
