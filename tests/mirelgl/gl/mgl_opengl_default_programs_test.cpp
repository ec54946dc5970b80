// The context's programs by name: default programs at set-up and on
// request from any thread, through the program binary cache (hits, refused
// binaries, no binaries), the built-in names with their registered makers
// and description records, and the empty custom and compute shaders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_default_programs_test {

using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLDefaultShader;
using MirelGL::S3DCustomShader;
using Description = MirelGL::S3DRenderDevice::ProgramDescription;

// Concrete program that the makers below can return. It inherits the base constructors and
// overrides the three view setters with empty bodies, so setting a view or model matrix on it has
// no effect.
class ComputeProgram : public MirelGL::MGLOpenGLShaderProgram {
 public:
  using MGLOpenGLShaderProgram::MGLOpenGLShaderProgram;
  void SetPerspectiveView(const MirelGL::S4DFloatMatrix&) override {}
  void SetViewParameters(float, float, float) override {}
  void SetModelView(const MirelGL::S4DFloatMatrix&, bool) override {}
};

// The text has no version line and no local size; the description carries those apart from it (420
// and 16 x 16 x 1, checked below).
constexpr const char* kFilterSource =
    "layout(rgba32f) uniform writeonly image2D u_out;\n"
    "void main() { imageStore(u_out, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }\n";

// Makers are registered as plain function pointers and cannot capture a fixture, so what they saw
// is kept in statics. SetUp must clear them, or counts would carry over from one test to the next.
struct MakerLog {
  static inline std::vector<Description> descriptions;
  static inline int made = 0;
};

// Logs a copy of the description before adding its own source, so the log shows what the context
// filled in. The new object passes to the caller.
S3DCustomShader* MakeFilter(MGLOpenGLContext* context, Description* description) {
  MakerLog::descriptions.push_back(*description);
  ++MakerLog::made;
  description->compute.text = kFilterSource;
  return new ComputeProgram(context);
}

// Makers for CreateCustomShader take no description. The two return different classes so that a
// test can tell by a cast which one ran.
S3DCustomShader* MakeEmptyCompute(MGLOpenGLContext* context) { return new ComputeProgram(context); }
S3DCustomShader* MakeEmptyCustom(MGLOpenGLContext* context) { return new MGLOpenGLDefaultShader(context); }

class DefaultProgramsTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    MirelGL::ResetOpenGLOptions();
    MakerLog::descriptions.clear();
    MakerLog::made = 0;
    // The cache must be global before the base set-up brings up the context, which already stores
    // the DEFAULT_NON_SHADING binary while it starts.
    MirelGL::S3DShaderBinaryLibrary::SetGlobal(&m_cache);
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    // The context is stopped and released while the cache is still global; only then is the cache
    // detached and emptied.
    m_context->Stop();
    m_owned.reset();
    // The cached binaries live in the engine heap too.
    MirelGL::S3DShaderBinaryLibrary::SetGlobal(nullptr);
    // m_cache is a member and would otherwise keep its binaries until the fixture is destroyed,
    // which is after the base tear-down.
    m_cache.Clear();
    SoftwareGlTest::TearDown();
    // A null maker unregisters the name. Registrations belong to no context, so one left behind
    // would break tests that expect null for a name without a maker.
    for (const char16_t* name : MirelGL::kBuiltInShaderNames) MirelGL::RegisterBuiltInShaderMaker(name, nullptr);
    MirelGL::RegisterCustomShaderMaker(0, nullptr);
    MirelGL::RegisterCustomShaderMaker(1, nullptr);
    MirelGL::ResetOpenGLOptions();
  }
  bool Binaries() {
    bool on = false;
    // The flag is read on the device thread into a local captured by reference, so this relies on
    // OnDevice returning after the job has run.
    OnDevice([&] { on = m_context->m_bProgramBinary; });
    return on;
  }
  // Shared by every context a test starts, which is how a second context finds what the first one
  // stored.
  MirelGL::S3DShaderBinaryLibrary m_cache;
};

TEST_F(DefaultProgramsTest, SetUpMakesNonShadingAndTheOthersComeOnRequest) {
  // GetCustomShaderAs just looks up registered programs and answers null for one not built yet;
  // GetStandardShader builds it on demand.
  EXPECT_NE(m_context->GetCustomShaderAs(u"DEFAULT_NON_SHADING"), nullptr);
  EXPECT_EQ(m_context->GetCustomShaderAs(u"DEFAULT_GOURAUD"), nullptr);
  EXPECT_EQ(m_context->GetCustomShaderAs(u"DEFAULT_PHONG"), nullptr);
  EXPECT_NE(m_context->GetDefaultProgram(0), nullptr);
  // Default programs can also be fetched by number: 0xC is null here and gives the Phong program
  // once that has been built.
  EXPECT_EQ(m_context->GetDefaultProgram(0xC), nullptr);
  // From this thread: built on the device thread through the job.
  S3DCustomShader* phong = m_context->GetStandardShader(u"DEFAULT_PHONG");
  ASSERT_NE(phong, nullptr);
  auto* program = zsl_cast<MGLOpenGLDefaultShader>(phong);
  ASSERT_NE(program, nullptr);
  EXPECT_STREQ(program->GetClassName(), "MirelGL::MGLOpenGLDefaultShader");
  EXPECT_NE(program->GetProgram(), 0u);
  EXPECT_EQ(program->GetMaxLight(), 8);
  EXPECT_EQ(m_context->GetCustomShaderAs(u"DEFAULT_PHONG"), phong);
  EXPECT_EQ(m_context->GetDefaultProgram(0xC), program);
  // A second request is the registered object.
  EXPECT_EQ(m_context->GetStandardShader(u"DEFAULT_PHONG"), phong);
  OnDevice([&] { EXPECT_EQ(m_context->GetStandardShader(u"DEFAULT_PHONG"), phong); });
  if (Binaries()) {
    for (const char16_t* name : {u"DEFAULT_NON_SHADING", u"DEFAULT_PHONG"}) {
      const MirelGL::S3DShaderBinary* binary = m_cache.Find(name, 1);
      ASSERT_NE(binary, nullptr);
      // "DEFAULT_" is eight characters long, so name[8] is the first letter after it: N expects 1
      // light, P expects 8. A missing attribute reads as -1 and fails either way.
      EXPECT_EQ(binary->GetIntegerAttribute(u"max_light", -1), name[8] == u'N' ? 1 : 8);
    }
  }
}

TEST_F(DefaultProgramsTest, SwitchesAddGouraudAndPhongAtSetUpAndCacheHitsLoad) {
  // The switch is static and the fixture's context is already up, so it takes effect on the second
  // context's start. Phong is then made at set-up, while Gouraud still is not.
  MGLOpenGLContext::m_disable_create_std_phong_shader = false;
  MirelGL::MGLOpenGLRenderThreadContext second;
  ASSERT_EQ(second.Start(), 0);
  EXPECT_NE(second.GetCustomShaderAs(u"DEFAULT_PHONG"), nullptr);
  EXPECT_EQ(second.GetCustomShaderAs(u"DEFAULT_GOURAUD"), nullptr);
  if (Binaries()) {
    // The first context stored the non-shading binary: the second loads it
    // (a loaded program has no shader objects of its own).
    auto* loaded = zsl_cast<MGLOpenGLDefaultShader>(second.GetCustomShaderAs(u"DEFAULT_NON_SHADING"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetVertexShader(), 0u);
    EXPECT_NE(loaded->GetProgram(), 0u);
    // Nothing was compiled here, so the limits have to come from the attributes stored with the
    // binary.
    EXPECT_EQ(loaded->GetMaxLight(), 1);
    EXPECT_EQ(loaded->GetShadowMapCount(), 0u);
  }
  second.Stop();
}

TEST_F(DefaultProgramsTest, RefusedBinaryIsRebuiltAndReplaced) {
  if (!Binaries()) GTEST_SKIP() << "no program binaries";
  MirelGL::S3DShaderBinary* stored = m_cache.Find(u"DEFAULT_NON_SHADING", 1);
  ASSERT_NE(stored, nullptr);
  uint32_t keyLength = 0;
  const uint8_t* key = stored->GetKey(&keyLength);
  ASSERT_EQ(keyLength, 16u);
  uint8_t keyCopy[16];
  std::memcpy(keyCopy, key, 16);
  // The junk entry reuses the real name and key, so the lookup still finds it and the refusal
  // comes from its 96 bytes of data, not from a key mismatch.
  auto* junk = new MirelGL::S3DShaderBinary;
  const std::vector<uint8_t> bytes(96, 0xA5);
  junk->SetName(u"DEFAULT_NON_SHADING");
  junk->SetKeyAndData(keyCopy, bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The cache holds junk from here on and the test does not delete it. The stored and key pointers
  // are not used again after this replacement.
  ASSERT_EQ(m_cache.Add(junk), 0u);

  MirelGL::MGLOpenGLRenderThreadContext second;
  ASSERT_EQ(second.Start(), 0);
  auto* rebuilt = zsl_cast<MGLOpenGLDefaultShader>(second.GetCustomShaderAs(u"DEFAULT_NON_SHADING"));
  ASSERT_NE(rebuilt, nullptr);
  // A vertex shader object shows that the program was compiled from source; a loaded one has 0
  // here.
  EXPECT_NE(rebuilt->GetVertexShader(), 0u);
  const MirelGL::S3DShaderBinary* replaced = m_cache.Find(u"DEFAULT_NON_SHADING", 1);
  ASSERT_NE(replaced, nullptr);
  uint32_t length = 0;
  const uint8_t* data = replaced->GetData(&length);
  // memcmp runs only when both lengths are 96, so it never reads past the end of either block.
  EXPECT_FALSE(length == bytes.size() && std::memcmp(data, bytes.data(), length) == 0);
  EXPECT_EQ(replaced->GetIntegerAttribute(u"max_light", -1), 1);
  second.Stop();
}

TEST_F(DefaultProgramsTest, WithoutProgramBinariesNothingIsCached) {
  OnDevice([&] { m_context->m_bProgramBinary = false; });
  // Set-up ran before the flag was cleared and may have cached a binary, so the count is compared
  // with this value and not with zero.
  const uint32_t before = m_cache.GetBinaryCount();
  S3DCustomShader* gouraud = m_context->GetStandardShader(u"DEFAULT_GOURAUD");
  ASSERT_NE(gouraud, nullptr);
  EXPECT_EQ(m_cache.Find(u"DEFAULT_GOURAUD", 1), nullptr);
  EXPECT_EQ(m_cache.GetBinaryCount(), before);
}

TEST_F(DefaultProgramsTest, BuiltInNamesNeedTheirMakersAndCompute) {
  // Unknown, and known without a registered maker.
  for (const char16_t* name : {u"NO_SUCH_SHADER", u"DELAY_LIGHT", u"SHADOWMAP_FILTER_5X5", u""})
    EXPECT_EQ(m_context->GetStandardShader(name), nullptr);
  EXPECT_EQ(m_context->GetStandardShader(nullptr), nullptr);
  ASSERT_TRUE(MirelGL::RegisterBuiltInShaderMaker(u"SHADOWMAP_FILTER_5X5", &MakeFilter));
  EXPECT_FALSE(MirelGL::RegisterBuiltInShaderMaker(u"NO_SUCH_SHADER", &MakeFilter));
  // Without compute shaders the filter does not build and is deleted.
  bool compute = false;
  // The driver's real flag is saved and then cleared, so the refusal is tested even where compute
  // shaders exist.
  OnDevice([&] {
    compute = m_context->m_bComputeShader;
    m_context->m_bComputeShader = false;
  });
  EXPECT_EQ(m_context->GetStandardShader(u"SHADOWMAP_FILTER_5X5"), nullptr);
  // The maker ran once although the request failed: the description is filled and the object made
  // before the build is refused.
  EXPECT_EQ(MakerLog::made, 1);
  ASSERT_EQ(MakerLog::descriptions.size(), 1u);
  // This reference points into the log's vector. The next successful request appends to it and may
  // move the elements, so d must not be used after that.
  const Description& d = MakerLog::descriptions[0];
  EXPECT_EQ(d.programType, 1);
  EXPECT_EQ(d.language, 1);
  EXPECT_EQ(d.version, 420);
  EXPECT_EQ(d.baseShader, 0);
  EXPECT_EQ(d.featureFlags, 0u);
  EXPECT_EQ(d.localSize[0], 16);
  EXPECT_EQ(d.localSize[1], 16);
  EXPECT_EQ(d.localSize[2], 1);
  if (!compute) return;
  OnDevice([&] { m_context->m_bComputeShader = true; });
  S3DCustomShader* filter = m_context->GetStandardShader(u"SHADOWMAP_FILTER_5X5");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(m_context->GetCustomShaderAs(u"SHADOWMAP_FILTER_5X5"), filter);
  EXPECT_EQ(m_context->GetStandardShader(u"SHADOWMAP_FILTER_5X5"), filter);
  // Three requests, two makes: the failed one was not remembered and ran the maker again, while
  // the last found the registered object.
  EXPECT_EQ(MakerLog::made, 2);
}

TEST_F(DefaultProgramsTest, BuiltInDescriptionRecords) {
  // The member order must match the rows below, which are filled by position. The expected values
  // hold for freshly reset options.
  struct Case {
    const char16_t* name;
    int32_t base;
    uint32_t features;
    int32_t targets, bones, lights, shadows;
  } cases[] = {
      {u"DRAW_WITH_DEPTH", 0, 0x600, 0, 0, 0, 0},
      {u"DELAY_LIGHT", 0, 0x800E00, 2, 0, 0, 0},
      {u"DEFAULT_SSGI_SAMPPLER", 0, 0xE00, 0, 0, 0, 0},
      {u"DEFAULT_SSGI_COMPOSER", 0, 0x800E00, 2, 0, 0, 0},
      {u"GAUSSIAN_BLUR_1X9", 0, 0x600, 0, 0, 0, 0},
      {u"GAUSSIAN_RADIAL_BLUR_X9", 0, 0x600, 0, 0, 0, 0},
      {u"DEPTH_BLENDER", 0, 0x600, 0, 0, 0, 0},
      {u"SIMPLE_MOSAIC", 4, 0x13E00, 0, 0, 1, 0},
      {u"SIMPLE_WATER", 4, 0xC12B01 | 0x400, 4, 0, 2, 6},
      {u"SIMPLE_WIRE_FRAME", 0, 0x200700, 0, 16, 0, 0},
      {u"SIMPLE_UV_WIRE_FRAME", 0, 0x200700, 0, 16, 0, 0},
  };
  for (const Case& c : cases) {
    Description d;
    ASSERT_TRUE(MirelGL::FillBuiltInDescription(c.name, &d));
    EXPECT_EQ(d.programType, 0);
    EXPECT_EQ(d.language, 1);
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.baseShader, c.base);
    EXPECT_EQ(d.featureFlags, c.features);
    EXPECT_EQ(d.renderTargets, c.targets);
    EXPECT_EQ(d.boneLimit, c.bones);
    EXPECT_EQ(d.lightLimit, c.lights);
    EXPECT_EQ(d.shadowMapLimit, c.shadows);
    EXPECT_EQ(d.subShaderFlags, 0u);
    EXPECT_EQ(d.localSize[0], 1);
    EXPECT_EQ(d.localSize[2], 1);
  }
  // The water's word and limits follow the switches.
  MirelGL::g_disableEnvMapping = MirelGL::g_disableNormalMapping = false;
  MirelGL::g_limitLight = 8;
  MirelGL::g_limitShadowmap = 3;
  Description water;
  ASSERT_TRUE(MirelGL::FillBuiltInDescription(u"SIMPLE_WATER", &water));
  // With the options reset the word was 0xC12B01 | 0x400 = 0xC12F01. Now bit 0x400 is gone and
  // 0x1000 and 0x2 are set, giving 0xC13B03. The light limit goes from 2 to 8 and the shadow map
  // limit from 6 to 3.
  EXPECT_EQ(water.featureFlags, 0xC12B01u | 0x1000u | 0x2u);
  EXPECT_EQ(water.lightLimit, 8);
  EXPECT_EQ(water.shadowMapLimit, 3);
  Description unknown;
  // DEFAULT_PHONG is a default program and has no built-in record, so the fill reports false.
  EXPECT_FALSE(MirelGL::FillBuiltInDescription(u"DEFAULT_PHONG", &unknown));
}

TEST_F(DefaultProgramsTest, EmptyShadersComeFromTheirMakers) {
  EXPECT_EQ(m_context->CreateCustomShader(0), nullptr);
  EXPECT_EQ(m_context->CreateCustomShader(1), nullptr);
  MirelGL::RegisterCustomShaderMaker(1, &MakeEmptyCompute);
  MirelGL::RegisterCustomShaderMaker(0, &MakeEmptyCustom);
  std::unique_ptr<S3DCustomShader> compute(m_context->CreateCustomShader(1));
  // No maker is registered for kind 7; the cast below shows that it falls back to the maker of
  // kind 0.
  std::unique_ptr<S3DCustomShader> custom(m_context->CreateCustomShader(7));
  ASSERT_NE(compute, nullptr);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(zsl_cast<MGLOpenGLDefaultShader>(compute.get()), nullptr);
  EXPECT_NE(zsl_cast<MGLOpenGLDefaultShader>(custom.get()), nullptr);
  // The created shaders belong to the caller, hence the unique_ptrs, and are not registered with
  // the context, not even under an empty name.
  EXPECT_EQ(m_context->GetCustomShaderAs(u""), nullptr);
}

}  // namespace
