// Hostile inputs to the default shading programs: capability records with
// lying attribute counts, feature switches at their edges, and program
// binaries whose options lie.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "support/gl_device_test.h"

namespace {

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

namespace {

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

}  // namespace

namespace {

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
