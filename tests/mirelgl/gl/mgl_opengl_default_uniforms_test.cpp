// The default programs' uniform list: enumerators, names and look-up agree,
// every listed name is one the default GLSL pieces use, and linking the
// default kinds reports no listed uniform as named by no piece.
#include "common/mirelgl/gl/mgl_opengl_default_uniforms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "support/debug_capture.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_default_uniforms_test {

using MirelGL::MGLOpenGLDefaultShader;

// Both directions are checked against literal strings: an enumerator must index its own name in
// kUniformNames, and UniformIndexOf must lead from that name back to the enumerator. Comparing the
// table with itself alone would not notice an enumerator that had slipped by one place.
TEST(DefaultUniformList, EnumeratorsNamesAndLookUpAgree) {
  const struct {
    int32_t index;
    const char* name;
  } cases[] = {
      {MGLOpenGLDefaultShader::u_mat4PerspectiveView, "u_mat4PerspectiveView"},
      {MGLOpenGLDefaultShader::u_fpInverseNormal, "u_fpInverseNormal"},
      {MGLOpenGLDefaultShader::u_cosShadeCoefficient, "u_cosShadeCoefficient"},
      {MGLOpenGLDefaultShader::u_samplerGlobalAOTexture, "u_samplerGlobalAOTexture"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(MGLOpenGLDefaultShader::kUniformNames[c.index], c.name);
    EXPECT_EQ(MGLOpenGLDefaultShader::UniformIndexOf(c.name), c.index);
  }
  // The first and last enumerators bound the name table.
  EXPECT_EQ(MGLOpenGLDefaultShader::u_mat4PerspectiveView, 0);
  // The last enumerator plus one must equal the count, so an enumerator added after it, or a name
  // added without one, shows up here.
  EXPECT_EQ(uint32_t(MGLOpenGLDefaultShader::u_samplerGlobalAOTexture) + 1, MGLOpenGLDefaultShader::kUniformCount);
  // The round trip also rules out duplicates: two equal names would get one index from the
  // look-up, and one of the two would fail.
  for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kUniformCount; ++i)
    EXPECT_EQ(MGLOpenGLDefaultShader::UniformIndexOf(MGLOpenGLDefaultShader::kUniformNames[i]), int32_t(i)) << i;
}

TEST(DefaultUniformList, NamesIdentifierMatchesWholeIdentifiersOnly) {
  // In "u_ab" the character after the hit spoils the match, in "xu_a" the one before it. "f(u_a1)
  // + u_a" needs the search to go on past a rejected hit. An empty or null text or name gives
  // false.
  const struct {
    const char* text;
    const char* name;
    bool named;
  } cases[] = {
      {"uniform vec2 u_a;", "u_a", true},       {"uniform vec2 u_a, u_b;", "u_b", true},
      {"uniform vec2 u_ab;", "u_a", false},     {"uniform vec2 xu_a;", "u_a", false},
      {"u_a", "u_a", true},                     {"f(u_a1) + u_a", "u_a", true},
      {"", "u_a", false},                       {nullptr, "u_a", false},
      {"u_a", "", false},                       {"u_a", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MGLOpenGLDefaultShader::NamesIdentifier(c.text, c.name), c.named)
        << (c.text ? c.text : "(null)") << " / " << (c.name ? c.name : "(null)");
}

TEST(DefaultUniformList, EveryListedUniformIsNamedByAPiece) {
  for (const char* name : MGLOpenGLDefaultShader::kUniformNames)
    EXPECT_TRUE(MGLOpenGLDefaultShader::IsPieceUniform(name)) << name;
  // The negative case keeps the loop above meaningful: an IsPieceUniform that said yes to
  // everything would fail here.
  EXPECT_FALSE(MGLOpenGLDefaultShader::IsPieceUniform("u_vNoSuchUniform"));
}

class DefaultUniformLinkTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // The options outlive a single test, so they are reset before the base set-up and again after
    // the base teardown; values changed by another test then cannot reach this one, nor the other
    // way round.
    MirelGL::ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    MirelGL::ResetOpenGLOptions();
  }
};

// Each kind lacks uniforms it does not use; none of them is reported.
TEST_F(DefaultUniformLinkTest, LinkingTheDefaultKindsReportsNoUnnamedUniform) {
  for (int32_t kind : {0, 1, 2}) {
    DebugCapture capture;
    OnDevice([&] {
      auto shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      // A failed ASSERT leaves just the lambda; the check of the captured text below still runs
      // for that kind.
      ASSERT_EQ(shader->CreateShader(kind, MGLOpenGLDefaultShader::CapabilitiesOf(m_context), nullptr), 0);
      int32_t lacking = 0;
      // A negative location marks a uniform the linked program does not have; each such comparison
      // adds 1.
      for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kUniformCount; ++i) lacking += shader->GetUniformLocation(i) < 0;
      // With nothing lacking, the check for an absent report would prove nothing.
      EXPECT_GT(lacking, 0) << "kind " << kind << " uses every uniform";
      shader->ReleaseObjects();
    });
    EXPECT_EQ(capture.Text().find("named by no default shader piece"), std::string::npos) << capture.Text();
  }
}

}  // namespace
