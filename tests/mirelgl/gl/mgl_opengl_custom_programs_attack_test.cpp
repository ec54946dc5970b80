// Hostile use of the custom, compute and effect programs: deviations that
// are no numbers, depth images deleted while an effect holds them, a second
// build over a linked program, and on llvmpipe compute programs with absurd
// local sizes and dispatches of absurd group counts.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_build_listener.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"

namespace mgl_opengl_custom_programs_attack_test {

using namespace MirelGL;
using Value = S3DShaderUniformValue;
using Description = S3DRenderDevice::ProgramDescription;

// Copies the nine weights into a vector, so that two kernels can be compared with one EXPECT_EQ.
std::vector<float> Weights(double sigma, double gain) {
  float w[9];
  MGLOpenGLEffectUniforms::GaussianWeights(sigma, gain, w);
  return std::vector<float>(w, w + 9);
}

// The kernel is symmetric and stores one side only: the centre counts once and the other eight
// weights twice, for 17 taps in all. With a gain of 1 the sum should be 1.
double TapSum(const std::vector<float>& w) {
  double total = w[0];
  for (int i = 1; i < 9; ++i) total += 2.0 * w[i];
  return total;
}

class EffectAttackTest : public HeapBalancedTest {};

TEST_F(EffectAttackTest, DeviationsOfAnyValueGiveFiniteWeights) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double sigma;
    bool centreOnly;  // no kernel: the centre tap alone
  } cases[] = {
      {nan, true}, {-nan, true}, {0.0, true}, {-0.0, true}, {inf, false}, {-inf, false},
      {1e300, false}, {DBL_MAX, false}, {-2.0, false}, {1e-300, true},
  };
  // A deviation can be finite and still go wrong when squared: 1e300 overflows to infinity and
  // 1e-300 underflows to 0. The tiny one must act like 0 and leave the centre tap alone, while the
  // huge one gives a flat curve whose weights still sum to 1.
  for (const Case& c : cases) {
    const std::vector<float> w = Weights(c.sigma, 1.0);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(w[i])) << c.sigma << " w" << i;
    if (c.centreOnly) {
      EXPECT_EQ(w[0], 1.0f) << c.sigma;
      for (int i = 1; i < 9; ++i) EXPECT_EQ(w[i], 0.0f) << c.sigma << " w" << i;
    } else {
      EXPECT_NEAR(TapSum(w), 1.0, 1e-5) << c.sigma;
    }
  }
  // A negative deviation is the same kernel as its magnitude.
  EXPECT_EQ(Weights(-2.0, 1.0), Weights(2.0, 1.0));
  // The setters keep what they are given and upload finite weights.
  MGLOpenGLGaussianBlurShader blur(nullptr);
  MGLOpenGLGaussianRadialBlurShader radial(nullptr);
  blur.SetDeviation(nan);
  radial.SetDeviation(nan);
  // The deviation itself stays NaN; only the weights made from it are finite. NaN compares unequal
  // to itself, hence isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(blur.GetDeviation()));
  for (const float* w : {blur.GetWeights(), radial.GetWeights()}) {
    EXPECT_EQ(w[0], 1.0f);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(w[i], 0.0f) << i;
  }
  S3DShaderUniformTable table;
  blur.ApplyToUniformTable(table);
  const Value* weights = table.FindValue(u"u_fpGaussianWeight");
  ASSERT_NE(weights, nullptr);
  // The table's value points at the nine floats one after another, so this checks what would be
  // uploaded and not just what the getter returns.
  const auto* f = static_cast<const float*>(weights->GetData());
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(f[i])) << i;
}

// The effect's depth image as a table hands it on (null for none).
MGLImageObject* TableImage(S3DShaderParameterInterface& effect) {
  S3DShaderUniformTable table;
  effect.ApplyToUniformTable(table);
  const Value* value = table.FindValue(u"u_samplerDepth");
  if (!value || value->GetType() != Value::typeSampler || !value->GetData()) return nullptr;
  // The data of a sampler value is the address of an image pointer, not the image, so it takes one
  // more dereference. That pointer may itself be null.
  return *static_cast<MGLImageObject* const*>(value->GetData());
}

TEST_F(EffectAttackTest, DeletedDepthImageIsNeverHandedOn) {
  MGLOpenGLDepthBlenderShader blender(nullptr);
  MGLOpenGLDrawWithDepthShader draw(nullptr);
  // The two effects are driven through functions, as the same steps have to run for both while
  // each setter and getter belongs to its own class.
  struct Case {
    const char* what;
    S3DShaderParameterInterface* effect;
    std::function<void(MGLImageObject*)> set;
    std::function<MGLImageObject*()> get;
  } cases[] = {
      {"depth blender", &blender, [&](MGLImageObject* i) { blender.SetDepthTexture(i); },
       [&] { return blender.GetDepthImage(); }},
      {"draw with depth", &draw, [&](MGLImageObject* i) { draw.SetDepthTexture(i); },
       [&] { return draw.GetDepthImage(); }},
  };
  for (const Case& c : cases) {
    auto* first = new MGLSmartImage;
    auto* second = new MGLSmartImage;
    ASSERT_EQ(first->CreateImage(8, 4, formatARGB, 32, 0), 0);
    ASSERT_EQ(second->CreateImage(2, 2, formatARGB, 32, 0), 0);
    c.set(first);
    EXPECT_EQ(c.get(), first) << c.what;
    EXPECT_EQ(TableImage(*c.effect), first) << c.what;
    // Replaced, then the old one dies: the new one stays.
    c.set(second);
    // Setting the second image must have let go of the first. If the effect were still tied to it,
    // this deletion would clear the image that is set now.
    delete first;
    EXPECT_EQ(c.get(), second) << c.what;
    // Deleted while set: no dangling pointer reaches a table.
    delete second;
    EXPECT_EQ(c.get(), nullptr) << c.what;
    EXPECT_EQ(TableImage(*c.effect), nullptr) << c.what;
  }
  // The effects may die holding an image that outlives them.
  auto* third = new MGLSmartImage;
  {
    MGLOpenGLDepthBlenderShader shortBlender(nullptr);
    MGLOpenGLDrawWithDepthShader shortDraw(nullptr);
    shortBlender.SetDepthTexture(third);
    shortDraw.SetDepthTexture(third);
  }
  // The effects took their references off the image when they died. One left behind would make the
  // deletion below reach into an effect that no longer exists.
  EXPECT_EQ(third->GetFirstReference(), nullptr);
  delete third;
  // The scale from a dead image stays what it was.
  EXPECT_EQ(blender.GetDepthTextureScale()[0], 0.5f);
}

// ---- On llvmpipe ----

constexpr const char* kWriter = R"GLSL(
layout(rgba8) uniform writeonly image2D u_imageOut;
void main() { imageStore(u_imageOut, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
)GLSL";

// Builds a compute description around kWriter. The record only points at the text, which is a
// constant and so outlives any build that uses it.
Description Compute(int32_t x, int32_t y, int32_t z) {
  Description d;
  d.programType = 1;
  d.language = 1;
  d.localSize[0] = x;
  d.localSize[1] = y;
  d.localSize[2] = z;
  d.compute.text = kWriter;
  return d;
}

class ProgramAttackGlTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // The options are process-wide, so they are reset before the device is set up and again after
    // it is gone. Neither this device nor a later test then sees changed values.
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
    // Both are needed: the context's own decision and the loaded compute entry points. They are
    // read on the device thread, and tests that need compute skip themselves when this is false.
    OnDevice([&] { m_computeOk = m_context->m_bComputeShader && g_glHasCompute; });
  }
  void TearDown() override {
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  int32_t BuildOnDevice(MGLOpenGLCustomShader* program, const Description& d) {
    // Starts as a failure, so a build that was not run cannot pass for a good one.
    int32_t result = 1;
    OnDevice([&] {
      MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
      // Switched off whatever the driver offers, so that the prefixes and piece lists compared by
      // these tests do not depend on that feature.
      facts.multiVariantDraw = false;
      platform::LibraryStartupLeaks mesaCompile;
      result = program->BuildProgram(&d, facts, nullptr);
    });
    return result;
  }
  bool m_computeOk = false;
};

// What a build decided, as the draws read it.
struct BuildState {
  int32_t maxLight;
  uint32_t maxBone, shadowMaps, used;
  bool morphing, instancing, extended, geometry;
  // Copied into strings, because a snapshot that kept only the program's pointers would change
  // along with the program and hide the difference looked for.
  std::string vertexPrefix, fragmentPrefix;
  uint32_t vertexPieces, fragmentPieces;
  // The defaulted comparison covers every member, so a field added later is compared too, as long
  // as StateOf fills it in the same order.
  bool operator==(const BuildState&) const = default;
};

// The initialiser goes by position and must follow the member order of BuildState. A missing
// prefix becomes an empty text, so null and empty count as equal.
BuildState StateOf(const MGLOpenGLCustomShader& s) {
  uint32_t v = 0, f = 0;
  s.GetVertexPieces(&v);
  s.GetFragmentPieces(&f);
  return {s.GetMaxLight(),  s.GetMaxBone(),      s.GetShadowMapCount(),      s.GetUsedGLSLVersion(),
          s.IsMorphing(),   s.IsInstancing(),    s.IsExtendedAttribute(),    s.IsGeometryLinked(),
          s.GetVertexPrefix() ? s.GetVertexPrefix() : "", s.GetFragmentPrefix() ? s.GetFragmentPrefix() : "",
          v,                f};
}

TEST_F(ProgramAttackGlTest, SecondBuildOverALinkedProgramChangesNothing) {
  auto* blur = new MGLOpenGLGaussianBlurShader(m_context);
  Description effect;
  MGLOpenGLGaussianBlurShader::Describe(&effect);
  ASSERT_EQ(BuildOnDevice(blur, effect), 0);
  const uint32_t program = blur->GetProgram();
  const BuildState before = StateOf(*blur);
  // Another description over the linked program: refused, and the limits,
  // prefixes and piece lists still describe the program that is linked.
  Description phong;
  phong.programType = 0;
  phong.language = 1;
  phong.baseShader = 4;
  phong.featureFlags = 0x100 | 0x2 | 0x20 | 0x80000;
  // The very description the program was built from is refused as well: what counts is that a
  // program is linked, not whether the description differs.
  Description same = effect;
  for (const Description* d : {&phong, &same}) {
    EXPECT_EQ(BuildOnDevice(blur, *d), 1);
    EXPECT_EQ(blur->GetProgram(), program);
    // The program name alone would not be enough, since a refused build could leave the name and
    // still overwrite the limits or prefixes that the draws read.
    EXPECT_TRUE(StateOf(*blur) == before) << StateOf(*blur).fragmentPrefix;
  }
  // Deleted on the device thread, where the GL context that owns the program's objects is current.
  OnDevice([&] { delete blur; });
}

// A listener building the program it is being told about.
class ReenteringListener : public S3DShaderBuildListener {
 public:
  void OnBuildStep(S3DCustomShader*, int32_t, bool) override {
    // Only the first step that is reported starts the inner build. Its result then replaces the -2
    // and turns the later steps away.
    if (!program || inner != -2) return;
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(program->GetContext());
    facts.multiVariantDraw = false;
    // The inner build gets no listener, so it cannot come back here while inner still holds -2.
    inner = program->BuildProgram(description, facts, nullptr);
  }
  MGLOpenGLCustomShader* program = nullptr;
  const Description* description = nullptr;
  // Not yet tried. The value differs from the 0 and 1 that a build returns, so the test can also
  // tell if no step was ever reported.
  int32_t inner = -2;
};

TEST_F(ProgramAttackGlTest, ListenerBuildingAgainMidBuildChangesNothing) {
  Description effect;
  MGLOpenGLDepthBlenderShader::Describe(&effect);
  // Built without interference from the same description, to show what the disturbed build has to
  // look like.
  auto* plain = new MGLOpenGLDepthBlenderShader(m_context);
  ASSERT_EQ(BuildOnDevice(plain, effect), 0);
  const BuildState want = StateOf(*plain);
  Description phong;
  phong.programType = 0;
  phong.language = 1;
  phong.baseShader = 4;
  phong.featureFlags = 0x100 | 0x2 | 0x20;
  auto* blender = new MGLOpenGLDepthBlenderShader(m_context);
  ReenteringListener listener;
  listener.program = blender;
  listener.description = &phong;
  int32_t outer = 1;
  // Written out here because BuildOnDevice passes no listener.
  OnDevice([&] {
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
    facts.multiVariantDraw = false;
    platform::LibraryStartupLeaks mesaCompile;
    outer = blender->BuildProgram(&effect, facts, &listener);
  });
  EXPECT_EQ(outer, 0);
  // The inner build was reached and refused while the outer one was still under way, and the outer
  // one went on to succeed.
  EXPECT_EQ(listener.inner, 1);
  EXPECT_TRUE(StateOf(*blender) == want) << StateOf(*blender).fragmentPrefix;
  // The uniforms of the effect were found after linking, so the finished program is the blender
  // and not a mix with the inner description.
  EXPECT_GE(blender->GetUniformIndices()[0], 0);
  OnDevice([&] {
    delete plain;
    delete blender;
  });
}

// The image the program's own sampler record holds.
MGLImageObject* RecordedImage(MGLOpenGLCustomShader& program) {
  // This reads the record inside the program, unlike TableImage, which looks at what the effect
  // writes into a table. An unknown uniform or a record without data counts as no image.
  const auto* record = program.GetUniform(program.FindUniform(u"u_samplerDepth"));
  if (!record || !record->GetData()) return nullptr;
  return *static_cast<MGLImageObject* const*>(record->GetData());
}

TEST_F(ProgramAttackGlTest, DepthImageDeletedWhileSetInALinkedProgram) {
  Description blenderRecord, drawRecord;
  MGLOpenGLDepthBlenderShader::Describe(&blenderRecord);
  MGLOpenGLDrawWithDepthShader::Describe(&drawRecord);
  auto* blender = new MGLOpenGLDepthBlenderShader(m_context);
  auto* draw = new MGLOpenGLDrawWithDepthShader(m_context);
  ASSERT_EQ(BuildOnDevice(blender, blenderRecord), 0);
  ASSERT_EQ(BuildOnDevice(draw, drawRecord), 0);
  struct Case {
    const char* what;
    MGLOpenGLCustomShader* program;
    std::function<void(MGLImageObject*)> set;
  } cases[] = {
      {"depth blender", blender, [&](MGLImageObject* i) { blender->SetDepthTexture(i); }},
      {"draw with depth", draw, [&](MGLImageObject* i) { draw->SetDepthTexture(i); }},
  };
  for (const Case& c : cases) {
    auto* image = new MGLSmartImage;
    ASSERT_EQ(image->CreateImage(4, 4, formatARGB, 32, 0), 0);
    // Set while the program is not current: the record keeps it for the
    // next use of the program.
    c.set(image);
    EXPECT_EQ(RecordedImage(*c.program), image) << c.what;
    // The image dies (a render target remade on resize) before the program
    // is used: its use must not bind the dead image.
    delete image;
    // An address no image can have, so the null expected below has to come from the lambda and not
    // from the starting value.
    MGLImageObject* bound = reinterpret_cast<MGLImageObject*>(1);
    OnDevice([&] {
      // Making the program current is the step at which a recorded image would be bound, so the
      // dead one must be gone from the record by now. The program is taken off again so that the
      // next round starts from the same state.
      m_context->UseProgram(c.program);
      bound = RecordedImage(*c.program);
      m_context->UseProgram(nullptr);
    });
    EXPECT_EQ(bound, nullptr) << c.what;
    // A live image set afterwards is bound as before.
    auto* next = new MGLSmartImage;
    ASSERT_EQ(next->CreateImage(4, 4, formatARGB, 32, 0), 0);
    c.set(next);
    OnDevice([&] {
      m_context->UseProgram(c.program);
      bound = RecordedImage(*c.program);
      m_context->UseProgram(nullptr);
    });
    EXPECT_EQ(bound, next) << c.what;
    // This image was bound on the device thread, so it is deleted there too. The program still
    // holds it at that moment and is itself deleted only after the loop.
    OnDevice([&] { delete next; });
  }
  OnDevice([&] {
    delete blender;
    delete draw;
  });
}

TEST_F(ProgramAttackGlTest, AbsurdLocalSizesAreRefused) {
  if (!m_computeOk) GTEST_SKIP() << "no compute shaders";
  struct Case {
    int32_t x, y, z;
  } cases[] = {{0, 1, 1}, {1, 0, 1}, {-1, 1, 1}, {INT32_MIN, 1, 1}, {INT32_MAX, 1, 1},
               {1, INT32_MAX, INT32_MAX}, {4096, 4096, 64}};
  // Zero, negative and huge sizes each have to fail. The last case has plausible single sizes but
  // 4096 * 4096 * 64 = 2^30 invocations in one group, and the case before it overflows 32 bits as
  // a product.
  for (const Case& c : cases) {
    auto* program = new MGLOpenGLComputeShader(m_context);
    const Description d = Compute(c.x, c.y, c.z);
    // Both results start as 0, which means success, so the checks for a refusal fail if the lambda
    // never ran.
    int32_t result = 0;
    int32_t dispatched = 0;
    OnDevice([&] {
      {
        platform::LibraryStartupLeaks mesaCompile;
        result = program->BuildProgram(&d, nullptr);
      }
      // Whatever is left of the failed build cannot be dispatched.
      MGLOpenGLShaderProgram* current = m_context->GetCurrentProgram();
      S3DDispatchRecord record;
      dispatched = program->Dispatch(nullptr, record);
      // A refused dispatch must leave the program that was current before it in place.
      EXPECT_EQ(m_context->GetCurrentProgram(), current);
      // Reads errors until none is left, so that those raised on purpose here do not show up in a
      // later GL check.
      while (glGetError() != 0) {
      }
    });
    EXPECT_NE(result, 0) << c.x << " " << c.y << " " << c.z;
    EXPECT_NE(dispatched, 0) << c.x << " " << c.y << " " << c.z;
    // The failed build leaves a local size of 1 x 1 x 1, not the sizes it was asked for, so nobody
    // computes with the refused numbers.
    const S3DDispatchSize size = program->GetLocalSize();
    EXPECT_EQ(size.x, 1u);
    EXPECT_EQ(size.y, 1u);
    EXPECT_EQ(size.z, 1u);
    OnDevice([&] { delete program; });
  }
}

class ValueCompute : public MGLOpenGLComputeShader {
 public:
  using MGLOpenGLComputeShader::MGLOpenGLComputeShader;
  // Declares the two uniforms once the program is linked. The declared types are what the tables
  // in the test below are checked against.
  void OnProgramLinked() override {
    DeclareUniform(u"u_imageOut", Value::typeImageWrite, 1);
    DeclareUniform(u"u_fpValue", Value::typeFloat, 1);
  }
};

constexpr const char* kValueWriter = R"GLSL(
layout(rgba8) uniform writeonly image2D u_imageOut;
uniform float u_fpValue;
void main() { imageStore(u_imageOut, ivec2(gl_GlobalInvocationID.xy), vec4(u_fpValue)); }
)GLSL";

TEST_F(ProgramAttackGlTest, DispatchTablesOfWrongTypesAndStrangeNames) {
  if (!m_computeOk) GTEST_SKIP() << "no compute shaders";
  auto* program = new ValueCompute(m_context);
  Description d = Compute(1, 1, 1);
  // Replaces the text that Compute filled in, as only this shader reads the float.
  d.compute.text = kValueWriter;
  int32_t built = 1;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaCompile;
    built = program->BuildProgram(&d, nullptr);
  });
  ASSERT_EQ(built, 0);
  ASSERT_GE(program->FindUniform(u"u_fpValue"), 0);
  // 0.25 has an exact float form, so the value read back can be compared without a tolerance.
  const float quarter = 0.25f;
  S3DShaderUniformTable good;
  good.SetUniform(u"u_fpValue", Value::typeFloat, &quarter, 1);
  S3DDispatchRecord record;
  record.uniforms = &good;
  // This first dispatch puts 0.25 into the program; each case after it must leave that value
  // alone.
  ASSERT_EQ(program->DispatchRecord(m_context, record), 0);
  // The value under wrong types (an image where a float stands, an int),
  // names with lone surrogates or outside the BMP, an image uniform given
  // a float: each refused or skipped, the float as it was.
  MGLImageObject* noImage = nullptr;
  const int32_t one = 1;
  // All zeros, so a value that got through by mistake would turn the 0.25 into 0. There are 64 of
  // them, far more than a single uniform takes.
  const float big[64] = {};
  const char16_t lone[] = {u'u', 0xD800, u'x', 0};
  // A low surrogate before a high one: both halves are present, but in this order they form no
  // character.
  const char16_t swapped[] = {0xDC00, 0xD800, 0};
  struct Case {
    const char16_t* name;
    int32_t type;
    const void* data;
    int32_t count;
  } cases[] = {
      {u"u_fpValue", Value::typeSampler, &noImage, 1},
      {u"u_fpValue", Value::typeInt, &one, 1},
      {u"u_fpValue", Value::typeImageReadWrite, &noImage, 1},
      {u"u_imageOut", Value::typeFloat, big, 64},
      {lone, Value::typeFloat, big, 1},
      {swapped, Value::typeFloat, big, 1},
      {u"u_fpValue\U0001F600", Value::typeFloat, big, 1},
  };
  for (const Case& c : cases) {
    S3DShaderUniformTable table;
    table.SetUniform(c.name, c.type, c.data, c.count);
    record.uniforms = &table;
    // An entry that does not fit is passed over and does not make the dispatch fail, hence 0 for
    // each case.
    EXPECT_EQ(program->DispatchRecord(m_context, record), 0) << c.type;
    float now = -1;
    OnDevice([&] {
      // Asked from GL and not from the program's own record, so an upload that went past the
      // record would be noticed.
      glGetUniformfv(program->GetProgram(), program->GetUniform(program->FindUniform(u"u_fpValue"))->location, &now);
      while (glGetError() != 0) {
      }
    });
    EXPECT_EQ(now, quarter) << c.type;
  }
  OnDevice([&] { delete program; });
}

TEST_F(ProgramAttackGlTest, AbsurdGroupCountsFailCleanly) {
  if (!m_computeOk) GTEST_SKIP() << "no compute shaders";
  auto* program = new MGLOpenGLComputeShader(m_context);
  const Description d = Compute(1, 1, 1);
  int32_t built = 1;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaCompile;
    built = program->BuildProgram(&d, nullptr);
  });
  ASSERT_EQ(built, 0);
  struct Case {
    uint32_t x, y, z;
    int32_t want;
  } cases[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {UINT32_MAX, 1, 1, 1}, {1, UINT32_MAX, 1, 1},
               {1, 1, UINT32_MAX, 1}, {0x80000000u, 0x80000000u, 0x80000000u, 1}};
  // A zero count is no error: there is nothing to do and the result is 0. The last case multiplies
  // to 2^93, which wraps to 0 in 32 and in 64 bits, so a check of the product alone would take it
  // for an empty dispatch; each count has to be tested by itself.
  for (const Case& c : cases) {
    S3DDispatchRecord record;
    record.groupsX = c.x;
    record.groupsY = c.y;
    record.groupsZ = c.z;
    // All barrier bits at once, so the barrier argument is at its extreme along with the counts.
    record.barrierFlags = 0xFFFFFFFFu;
    EXPECT_EQ(program->DispatchRecord(m_context, record), c.want) << c.x << " " << c.y << " " << c.z;
    // No program may stay current after a dispatch, whether it ran, had nothing to do or was
    // refused.
    OnDevice([&] { EXPECT_EQ(m_context->GetCurrentProgram(), nullptr); });
  }
  OnDevice([&] { delete program; });
}

TEST_F(ProgramAttackGlTest, StrangeBytesInSourceTextsFailOrBuildCleanly) {
  // Comments holding bytes that are no text in the code page, a lone lead
  // byte, characters outside the BMP as UTF-8, and a NUL cutting the text
  // short before the code that would not compile.
  const std::string main = "void main() { write_frag1(utilTextureColor(vec2(0.0))); }\n";
  // The text with the NUL is built with an explicit length, which keeps the bytes after it in the
  // string. The build gets a char pointer and so sees the text end at the NUL. The last text puts
  // 64 KiB of blanks before the code.
  const std::string texts[] = {
      "// \x80\xA0\xFD\xFE\xFF\n" + main,
      "// lone lead \x81\n" + main,
      "// \xF0\x9F\x98\x80 \xED\xA0\x80\n" + main,
      main + std::string("\0 this is no GLSL {", 20),
      std::string(64 * 1024, ' ') + main,
  };
  for (const std::string& text : texts) {
    Description d;
    MGLOpenGLGaussianBlurShader::Describe(&d);
    // The description only points into the string, which lives in the array until after the build.
    d.fragment.text = text.c_str();
    auto* program = new MGLOpenGLCustomShader(m_context);
    const int32_t result = BuildOnDevice(program, d);
    // Either answer will do, since a driver may or may not accept such comments. What matters is
    // that the build comes back with one of its two results.
    EXPECT_TRUE(result == 0 || result == 1) << result;
    OnDevice([&] { delete program; });
  }
}

TEST_F(ProgramAttackGlTest, CutAndCorruptBinariesAreRefused) {
  bool binaries = false;
  OnDevice([&] { binaries = m_context->m_bProgramBinary; });
  if (!binaries) GTEST_SKIP() << "no program binaries";
  Description effect;
  MGLOpenGLGaussianBlurShader::Describe(&effect);
  auto* built = new MGLOpenGLGaussianBlurShader(m_context);
  ASSERT_EQ(BuildOnDevice(built, effect), 0);
  S3DShaderBinary good;
  ASSERT_EQ(m_context->StoreCustomShaderBinary(&good, built), 0);
  const uint32_t n = good.data.GetLength();
  ASSERT_GT(n, 0u);
  // Every cut of the first bytes, then cuts and flipped bytes spread over
  // the rest; a key too short to name a format.
  std::vector<S3DShaderBinary*> bad;
  // Makes a full copy of the good binary and keeps it in the list. The caller then damages the
  // copy through the returned pointer, and the loop below deletes it.
  const auto copy = [&] {
    auto* b = new S3DShaderBinary;
    b->SetKeyAndData(good.header.GetData(), good.data.GetData(), n);
    bad.push_back(b);
    return b;
  };
  // Lengths 1 to 64 are tried one by one, then in steps of n / 61 + 1. With 6100 bytes, 64 is
  // followed by 165, so long binaries do not need thousands of loads.
  for (uint32_t cut = 1; cut < n; cut = cut < 64 ? cut + 1 : cut + n / 61 + 1) {
    S3DShaderBinary* b = copy();
    b->data.SetLength(cut);
  }
  // The step of n / 37 + 1 gives at most 37 damaged copies, spread from the first byte on. The
  // added 1 keeps the step above 0 for short binaries.
  for (uint32_t at = 0; at < n; at += n / 37 + 1) {
    S3DShaderBinary* b = copy();
    b->data[at] ^= 0x5A;
  }
  copy()->header.SetLength(11);
  for (S3DShaderBinary* b : bad) {
    auto* loaded = new MGLOpenGLGaussianBlurShader(m_context);
    // Starts as success, which the check below accepts only if the uniforms were found, so a load
    // that did nothing would fail.
    int32_t result = 0;
    {
      platform::LibraryStartupLeaks mesaLoad;
      result = m_context->LoadCustomShader(loaded, b, nullptr);
    }
    // A refused record leaves the program without uniforms to set; one the
    // driver takes anyway (a flipped byte of padding) is a whole program.
    if (result == 0) {
      EXPECT_GE(loaded->GetUniformIndices()[0], 0) << b->data.GetLength();
    } else {
      // -1 marks a uniform that was not found, so later setters have no location to write to.
      EXPECT_EQ(loaded->GetUniformIndices()[0], -1) << b->data.GetLength();
    }
    OnDevice([&] { delete loaded; });
    delete b;
  }
  OnDevice([&] { delete built; });
}

TEST_F(ProgramAttackGlTest, EffectsAskedFromManyThreadsAtOnce) {
  RegisterOpenGLProgramMakers();
  const char16_t* const names[] = {u"GAUSSIAN_BLUR_1X9", u"GAUSSIAN_RADIAL_BLUR_X9", u"DEPTH_BLENDER",
                                   u"DRAW_WITH_DEPTH"};
  // Two threads per name, all at once: each name is built and registered
  // once, every thread gets that one program; wrong-case names get none.
  constexpr int kPerName = 2;
  // Every thread writes a slot of its own, so the results need no lock. They are read only after
  // the threads are joined.
  S3DCustomShader* got[4][kPerName] = {};
  S3DCustomShader* wrongCase[4] = {};
  {
    // Stays in place until the threads are joined, because the programs are compiled while they
    // wait for their answers.
    platform::LibraryStartupLeaks mesaCompile;
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < kPerName; ++k)
        threads.emplace_back([&, n, k] { got[n][k] = m_context->GetStandardShader(names[n]); });
    // One more thread asks at the same time for names that differ in case, by a trailing space or
    // by being empty. The look-up is exact, so these must find nothing even while the right names
    // are being registered.
    threads.emplace_back([&] {
      const char16_t* const wrong[] = {u"gaussian_blur_1x9", u"Depth_Blender", u"DRAW_WITH_DEPTH ", u""};
      for (int n = 0; n < 4; ++n) wrongCase[n] = m_context->GetStandardShader(wrong[n]);
    });
    for (std::thread& t : threads) t.join();
  }
  for (int n = 0; n < 4; ++n) {
    ASSERT_NE(got[n][0], nullptr) << n;
    for (int k = 1; k < kPerName; ++k) EXPECT_EQ(got[n][k], got[n][0]) << n;
    // Asking again after the rush gives the same program, so what the threads received is the
    // registered one and not a spare built alongside it.
    EXPECT_EQ(m_context->GetStandardShader(names[n]), got[n][0]) << n;
    // The program must already be linked when it is handed out, as a caller may use it at once.
    EXPECT_NE(static_cast<MGLOpenGLCustomShader*>(got[n][0])->GetProgram(), 0u) << n;
    EXPECT_EQ(wrongCase[n], nullptr) << n;
  }
}

}  // namespace
