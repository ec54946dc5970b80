// The mosaic, wire-frame and stereo programs: descriptions, the mosaic's
// stored size and apply operations, and on llvmpipe: the mosaic's cells,
// the anaglyph's channel mix, the interleave's rows and columns, triangle
// outlines (in model and texture space), the wire frames without a
// geometry stage below GLSL 1.50, and the factory's names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_surface_shaders.h"
#include "common/mirelgl/gl/s3d_opengl_shadowmap_filter_shader.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "effect_draw_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"
#include "uniform_recording_context.h"

namespace mgl_opengl_surface_shaders_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Value = S3DShaderUniformValue;
using Description = S3DRenderDevice::ProgramDescription;
using test_support::EffectDraw;
using test_support::EffectTexture;
using test_support::EffectVertex;

// A null value gives an empty vector, so a uniform that was not found shows up as a failed
// comparison instead of a crash. GetDataSize counts bytes: a vec2 of 8 bytes gives 8 / 4 = 2
// floats. The data is copied, so the result does not depend on the value staying alive.
std::vector<float> Floats(const S3DShaderUniformValue* value) {
  if (!value) return {};
  const auto* f = static_cast<const float*>(value->GetData());
  return std::vector<float>(f, f + value->GetDataSize() / 4);
}

using MosaicContext = test_support::UniformRecordingContext;

// These tests build no program. They work on a mosaic made with a null context and on the static
// Describe functions, so they need no GL device.
class SurfaceParameterTest : public HeapBalancedTest {};

TEST_F(SurfaceParameterTest, MosaicSizeStoredAndApplied) {
  MGLOpenGLSimpleMosaicShader mosaic(nullptr);
  // -1 marks a program that is not linked yet; after Build, MosaicSnapsToCells expects an index of
  // 0 or more.
  EXPECT_EQ(mosaic.GetMosaicSizeIndex(), -1);
  // A fresh program hands out (0.05, 0.05).
  MosaicContext context;
  mosaic.ApplyToRenderBuffer(&context);
  ASSERT_EQ(context.entries.size(), 1u);
  EXPECT_TRUE(context.entries[0].name == u"u_vMosaicSize");
  EXPECT_EQ(context.entries[0].type, Value::typeVec2);
  EXPECT_EQ(context.entries[0].floats, (std::vector<float>{0.05f, 0.05f}));
  // There is nothing to compare here: the call with a null target just has to return.
  mosaic.ApplyToRenderBuffer(nullptr);
  // Before linking only the stored value changes.
  mosaic.SetMosaicSize(0.25, 0.125);
  // 0.25 and 0.125 are powers of two, so narrowing them from double to float is exact. They differ
  // so that swapped components would show.
  EXPECT_EQ(mosaic.GetMosaicSize()[0], 0.25f);
  EXPECT_EQ(mosaic.GetMosaicSize()[1], 0.125f);
  S3DShaderUniformTable table;
  // The table path must hand out the same name and the changed value, as the one entry it adds.
  mosaic.ApplyToUniformTable(table);
  EXPECT_EQ(table.GetLength(), 1u);
  EXPECT_EQ(Floats(table.FindValue(u"u_vMosaicSize")), (std::vector<float>{0.25f, 0.125f}));
}

TEST_F(SurfaceParameterTest, Descriptions) {
  // One row per program: its Describe function, the fields in which the programs differ, and its
  // runtime class. Null for a stage means that the description carries no text for it.
  struct Case {
    const char* what;
    void (*describe)(Description*);
    int32_t base;
    uint32_t flags;
    int32_t bones, lights;
    const char *vertex, *geometry, *fragment;
    const ZSLRuntimeClass* kind;
  } cases[] = {
      {"mosaic", &MGLOpenGLSimpleMosaicShader::Describe, 4, 0x13E00, 0, 1, nullptr, nullptr, effect_glsl::kMosaicText,
       &MGLOpenGLSimpleMosaicShader::m_RuntimeClass},
      {"wire frame", &MGLOpenGLSimpleTriangle2LineShader::Describe, 0, 0x200700, 16, 0, nullptr,
       effect_glsl::kTriangle2LineGeometryText, effect_glsl::kLineFragmentText,
       &MGLOpenGLSimpleTriangle2LineShader::m_RuntimeClass},
      {"uv wire frame", &MGLOpenGLSimpleTriangle2UVLineShader::Describe, 0, 0x200700, 16, 0,
       effect_glsl::kUVLineVertexText, effect_glsl::kTriangle2LineGeometryText, effect_glsl::kLineFragmentText,
       &MGLOpenGLSimpleTriangle2UVLineShader::m_RuntimeClass},
      {"anaglyph", &MGLOpenGLAnaglyphShader::Describe, 0, 0x601, 0, 0, nullptr, nullptr, effect_glsl::kAnaglyphText,
       &MGLOpenGLAnaglyphShader::m_RuntimeClass},
      {"interleave", &MGLOpenGLInterleaveShader::Describe, 0, 0x601, 0, 0, nullptr, nullptr,
       effect_glsl::kInterleaveText, &MGLOpenGLInterleaveShader::m_RuntimeClass},
  };
  for (const Case& c : cases) {
    // A new description for each row, so that no field set by the previous program can make this
    // one pass.
    Description d;
    c.describe(&d);
    EXPECT_EQ(d.programType, 0) << c.what;
    EXPECT_EQ(d.language, 1) << c.what;
    EXPECT_EQ(d.version, 0) << c.what;
    EXPECT_EQ(d.baseShader, c.base) << c.what;
    EXPECT_EQ(d.featureFlags, c.flags) << c.what;
    EXPECT_EQ(d.boneLimit, c.bones) << c.what;
    EXPECT_EQ(d.lightLimit, c.lights) << c.what;
    EXPECT_EQ(d.shadowMapLimit, 0) << c.what;
    // These compare pointers, not characters: a description has to refer to the very text
    // constant, and a stage without text has to stay null.
    EXPECT_EQ(d.vertex.text, c.vertex) << c.what;
    EXPECT_EQ(d.geometry.text, c.geometry) << c.what;
    EXPECT_EQ(d.fragment.text, c.fragment) << c.what;
    EXPECT_TRUE(c.kind->IsDerivedFrom(&MGLOpenGLCustomShader::m_RuntimeClass)) << c.what;
  }
}

// ---- On llvmpipe ----

class SurfaceDrawTest : public test_support::GlDeviceTest {
 protected:
  // The options are reset before the base fixture starts, so its set-up does not see what an
  // earlier test changed.
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  // The makers are switched off here as well as in the factory test, because a failed ASSERT
  // leaves a test early. Makers left behind would break the factory test's check that a name has
  // no maker yet.
  void TearDown() override {
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  // Builds on the device thread without multi-variant drawing (plain
  // attributes), with the facts changed by adjust.
  template <class Effect>
  Effect* Build(int32_t* result = nullptr,
                const std::function<void(MGLOpenGLCustomShader::ContextFacts&)>& adjust = {}) {
    // The object is made on the calling thread and only its GL work runs on the device thread. The
    // caller owns it and hands it to Delete.
    auto* effect = new Effect(m_context);
    Description d;
    Effect::Describe(&d);
    // 0 is success, so starting from 1 makes a build that did not run count as failed.
    int32_t code = 1;
    OnDevice([&] {
      // The facts are a local copy: adjust can pretend an older GL for this one build while the
      // context keeps its own values. It runs after multiVariantDraw is set, so it has the last
      // word.
      MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
      facts.multiVariantDraw = false;
      if (adjust) adjust(facts);
      // Lives until the end of the lambda and so spans the whole of BuildProgram.
      platform::LibraryStartupLeaks mesaCompile;
      code = effect->BuildProgram(&d, facts, nullptr);
    });
    // A caller passing result judges the code itself. Otherwise a non-zero code fails the test,
    // but the effect is still returned and the test goes on with it.
    if (result) {
      *result = code;
    } else {
      EXPECT_EQ(code, 0);
    }
    return effect;
  }
  // Returns the first of the images DrawEffect gives back, as four floats a pixel, row after row:
  // pixel (x, y) starts at (y * w + x) * 4.
  std::vector<float> Draw(MGLOpenGLCustomShader& s, const EffectDraw& draw, const std::function<void()>& extra = {}) {
    std::vector<float> out;
    OnDevice([&] { out = test_support::DrawEffect(m_context, s, draw, extra)[0]; });
    return out;
  }
  // Deleting a program makes GL calls, which need the context to be current, so it runs on the
  // device thread.
  void Delete(MGLOpenGLCustomShader* s) {
    OnDevice([&] { delete s; });
  }
  // A w x h texture of one colour per column given by f.
  template <class F>
  static EffectTexture Columns(const char* sampler, int w, int h, F f) {
    // Texels are appended row by row with x running fastest. f must return four floats for each;
    // it also receives y, though the callers here ignore it.
    EffectTexture t{sampler, w, h, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::vector<float> c = f(x, y);
        t.texels.insert(t.texels.end(), c.begin(), c.end());
      }
    return t;
  }
};

TEST_F(SurfaceDrawTest, MosaicSnapsToCells) {
  auto* mosaic = Build<MGLOpenGLSimpleMosaicShader>();
  // Fatal, because the index is used to look up the uniform on the next line.
  ASSERT_GE(mosaic->GetMosaicSizeIndex(), 0);
  // No size was set since the build, so this shows that linking passes the stored default on to
  // the uniform.
  EXPECT_EQ(Floats(mosaic->GetUniform(mosaic->GetMosaicSizeIndex())), (std::vector<float>{0.05f, 0.05f}));
  // Cells of 0.05 over 40 pixels are 2 pixels wide, of 0.25 ten. The
  // picture's column i holds floor((i + 1) / cell): a sample on the cell's
  // edge reads cell k from either side of it.
  struct Case {
    double size;
    int cell;
  } cases[] = {{0.05, 2}, {0.25, 10}};
  const int w = 40, h = 4;
  for (const Case& c : cases) {
    // On a linked program the new size has to reach the uniform at once, without an apply call.
    mosaic->SetMosaicSize(c.size, c.size);
    EXPECT_EQ(Floats(mosaic->GetUniform(mosaic->GetMosaicSizeIndex())),
              (std::vector<float>{float(c.size), float(c.size)}));
    EffectDraw draw;
    draw.w = w;
    draw.h = h;
    draw.vertices = test_support::FullQuad(1, 1);
    draw.textures.push_back(Columns("u_samplerViewportMapping", w, h, [&](int x, int) {
      // For a cell of 10, texels 0 to 8 hold 0, 9 to 18 hold 1 and 19 to 28 hold 2. The edge at 10
      // lies between texels 9 and 10, which both hold 1, so rounding to either side gives the same
      // result.
      return std::vector<float>{float((x + 1) / c.cell), 0.5f, 0.25f, 1};
    }));
    const std::vector<float> out = Draw(*mosaic, draw);
    // Only the first row is read, as every row of the picture is the same. With a cell of 10,
    // pixels 10 to 19 must all show 1.
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(out[size_t(x) * 4], float(x / c.cell)) << "size " << c.size << " x " << x;
      EXPECT_EQ(out[size_t(x) * 4 + 1], 0.5f) << x;
    }
  }
  Delete(mosaic);
}

TEST_F(SurfaceDrawTest, AnaglyphMixesLeftAndRight) {
  auto* anaglyph = Build<MGLOpenGLAnaglyphShader>();
  // Two texels: right colours from the material texture, left from the
  // luminous one.
  const float right[2][4] = {{0.9f, 0.3f, 0.7f, 1}, {0.1f, 0.8f, 0.2f, 0.5f}};
  // Red comes from the left picture alone. For texel 0 it is 0.25 * (0.6 + 0.4) + 0.5 * 0.2 =
  // 0.35, for texel 1 it is 0.25 * (0.5 + 0.5) + 0.5 * 0.5 = 0.5.
  const float left[2][4] = {{0.2f, 0.4f, 0.6f, 1}, {0.5f, 0.5f, 0.5f, 1}};
  EffectDraw draw;
  draw.w = 2;
  draw.h = 1;
  draw.vertices = test_support::FullQuad(1, 1);
  draw.textures.push_back(
      Columns("u_samplerMaterialTexture", 2, 1, [&](int x, int) { return std::vector<float>(right[x], right[x] + 4); }));
  draw.textures.push_back(
      Columns("u_samplerLuminousTexture", 2, 1, [&](int x, int) { return std::vector<float>(left[x], left[x] + 4); }));
  const std::vector<float> out = Draw(*anaglyph, draw);
  for (int x = 0; x < 2; ++x) {
    // Alpha must be 1 even for the second texel, whose right colour has an alpha of 0.5.
    const float want[4] = {0.25f * (left[x][2] + left[x][1]) + 0.5f * left[x][0], right[x][1], right[x][2], 1};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[size_t(x) * 4 + c], want[c], 1e-6) << x << " " << c;
  }
  Delete(anaglyph);
}

TEST_F(SurfaceDrawTest, InterleaveAlternatesRowsOrColumns) {
  auto* interleave = Build<MGLOpenGLInterleaveShader>();
  const int32_t vertical = interleave->FindUniform(u"u_bVertical");
  const int32_t odd = interleave->FindUniform(u"u_bOddLine");
  ASSERT_GE(vertical, 0);
  ASSERT_GE(odd, 0);
  const int w = 4, h = 4;
  // The pictures use different channels, and their values are exact in binary, so whole pixels can
  // be compared for equality.
  const std::vector<float> L = {0.25f, 0, 0, 1}, R = {0, 0.75f, 0, 1};
  struct Case {
    int32_t vertical, odd;
    // Tells which pixels show the right picture. By default these are the odd rows, or the odd
    // columns when vertical is set; the odd flag swaps the two pictures.
    bool (*right)(int x, int y);
  } cases[] = {
      {0, 0, [](int, int y) { return y % 2 == 1; }},
      {1, 0, [](int x, int) { return x % 2 == 1; }},
      {0, 1, [](int, int y) { return y % 2 == 0; }},
      {1, 1, [](int x, int) { return x % 2 == 0; }},
  };
  for (const Case& c : cases) {
    interleave->SetUniform(vertical, Value::typeInt, &c.vertical, 1);
    interleave->SetUniform(odd, Value::typeInt, &c.odd, 1);
    EffectDraw draw;
    draw.w = w;
    draw.h = h;
    draw.vertices = test_support::FullQuad(1, 1);
    // One texel a picture: each sample reads the same colour wherever it falls, so the result
    // depends only on which picture was chosen.
    draw.textures.push_back(Columns("u_samplerMaterialTexture", 1, 1, [&](int, int) { return R; }));
    draw.textures.push_back(Columns("u_samplerLuminousTexture", 1, 1, [&](int, int) { return L; }));
    const std::vector<float> out = Draw(*interleave, draw);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::vector<float> got(out.begin() + (y * w + x) * 4, out.begin() + (y * w + x) * 4 + 4);
        EXPECT_EQ(got, c.right(x, y) ? R : L) << "vertical " << c.vertical << " odd " << c.odd << " at " << x << ", " << y;
      }
  }
  Delete(interleave);
}

// A triangle of the lower left of a 16 x 16 target (corners on pixel
// centres 2.5 and 13.5); its colour is the
// vertex add colour plus the vertex multiply colour (material texture on).
EffectDraw Triangle(const float (*positions)[2], const float (*uv)[2]) {
  // Takes three positions in clip space and three texture coordinates. The target must stay 16
  // wide, because Pixel, IsLine and IsClear compute their offsets with that width. Position
  // -0.6875 lands at (-0.6875 + 1) * 8 = 2.5.
  EffectDraw draw;
  draw.w = draw.h = 16;
  draw.mode = gl::TRIANGLES;
  for (int i = 0; i < 3; ++i) {
    EffectVertex v;
    v.position[0] = positions[i][0];
    v.position[1] = positions[i][1];
    v.texCoord[0] = uv[i][0];
    v.texCoord[1] = uv[i][1];
    const float add[4] = {0.25f, 0.5f, 0, 0}, mul[4] = {0.5f, 0, 0.25f, 1};
    std::copy(add, add + 4, v.addColor);
    std::copy(mul, mul + 4, v.mulColor);
    draw.vertices.push_back(v);
  }
  return draw;
}

// Vertex colours arrive in BGRA order: add (0, 0.5, 0.25) + mul (0.25, 0, 0.5).
constexpr float kLineColour[4] = {0.25f, 0.5f, 0.75f, 1};

// Used for failure messages only.
std::string Pixel(const std::vector<float>& out, int x, int y) {
  const float* p = &out[size_t(y * 16 + x) * 4];
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

// Compares exactly, which works because the colours are multiples of 0.25 and their sums carry no
// rounding.
bool IsLine(const std::vector<float>& out, int x, int y) {
  const float* p = &out[size_t(y * 16 + x) * 4];
  return p[0] == kLineColour[0] && p[1] == kLineColour[1] && p[2] == kLineColour[2] && p[3] == kLineColour[3];
}

// An untouched pixel reads -1 in all channels, which no drawn line colour can equal.
bool IsClear(const std::vector<float>& out, int x, int y) {
  const float* p = &out[size_t(y * 16 + x) * 4];
  return p[0] == -1 && p[1] == -1 && p[2] == -1 && p[3] == -1;
}

TEST_F(SurfaceDrawTest, WireFrameColoursTheEdgesOnly) {
  auto* wire = Build<MGLOpenGLSimpleTriangle2LineShader>();
  // Fatal, because without the geometry stage the triangle would be drawn filled and the checks
  // below would say nothing about edges.
  ASSERT_TRUE(wire->IsGeometryLinked());
  const float positions[3][2] = {{-0.6875f, -0.6875f}, {0.6875f, -0.6875f}, {-0.6875f, 0.6875f}};
  const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  const std::vector<float> out = Draw(*wire, Triangle(positions, uv));
  int lines = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // A pixel is either fully line-coloured or untouched, so a blended or partly written one
      // fails here.
      EXPECT_TRUE(IsLine(out, x, y) || IsClear(out, x, y)) << x << ", " << y << ": " << Pixel(out, x, y);
      lines += IsLine(out, x, y);
    }
  // The bottom and left edges lie on row and column 2; the inside is left.
  for (int i = 3; i < 12; ++i) {
    EXPECT_TRUE(IsLine(out, i, 2)) << "bottom " << i;
    EXPECT_TRUE(IsLine(out, 2, i)) << "left " << i;
  }
  // The slanted edge runs through pixels with x + y = 15. These three have a sum of 10 and lie
  // clear of row and column 2, so they are well inside.
  for (const auto& inside : {std::pair{5, 5}, std::pair{4, 6}, std::pair{6, 4}})
    EXPECT_TRUE(IsClear(out, inside.first, inside.second)) << inside.first << ", " << inside.second;
  // Three edges of about 12 pixels sharing their corners come to roughly 33, while the filled
  // triangle with its edges covers up to 78.
  EXPECT_LT(lines, 60) << "outline, not a filled triangle";
  Delete(wire);
}

TEST_F(SurfaceDrawTest, UVWireFrameDrawsInTextureSpace) {
  auto* wire = Build<MGLOpenGLSimpleTriangle2UVLineShader>();
  ASSERT_TRUE(wire->IsGeometryLinked());
  // Positions off the target; the coordinates span its upper right
  // quarter (0.125 to 0.875 in clip space: pixels 9 to 15).
  const float positions[3][2] = {{5, 5}, {6, 5}, {5, 6}};
  const float uv[3][2] = {{0.125f, 0.125f}, {0.875f, 0.125f}, {0.125f, 0.875f}};
  const std::vector<float> out = Draw(*wire, Triangle(positions, uv));
  int lines = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (!IsLine(out, x, y)) continue;
      ++lines;
      // The edges lie exactly on the pixel boundary at 9, so pixel 8 is accepted as well.
      EXPECT_GE(x, 8) << y;
      EXPECT_GE(y, 8) << x;
    }
  // An empty target would pass the loop above, so some line pixels must have been found.
  EXPECT_GT(lines, 6);
  // The slanted edge runs through pixels with x + y = 23, so this one, with a sum of 22, is just
  // inside.
  EXPECT_TRUE(IsClear(out, 11, 11)) << "the inside is left";
  Delete(wire);
}

TEST_F(SurfaceDrawTest, WireFramesWithoutGeometryStageBelow150) {
  // Changes only the facts given to the build; the context underneath stays as it is. GL 3.1 goes
  // with GLSL 1.40, hence the 140 expected below.
  const auto gl31 = [](MGLOpenGLCustomShader::ContextFacts& facts) {
    facts.versionMajor = 3;
    facts.versionMinor = 1;
  };
  std::vector<MGLOpenGLCustomShader*> programs;
  int32_t a = 1, b = 1;
  programs.push_back(Build<MGLOpenGLSimpleTriangle2LineShader>(&a, gl31));
  programs.push_back(Build<MGLOpenGLSimpleTriangle2UVLineShader>(&b, gl31));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  for (MGLOpenGLCustomShader* p : programs) {
    EXPECT_FALSE(p->IsGeometryLinked()) << p->GetClassName();
    EXPECT_EQ(p->GetUsedGLSLVersion(), 140u) << p->GetClassName();
    // The whole line is searched for, line end included, so the prefix has to differ from this
    // exact spelling for the check to pass.
    EXPECT_EQ(std::string(p->GetVertexPrefix()).find("#define _LINK_GEOMETRY_SHADER 1\r\n"), std::string::npos);
    EXPECT_NE(p->GetProgram(), 0u) << p->GetClassName();
    Delete(p);
  }
  // Without a geometry stage the triangle is drawn filled.
  auto* wire = Build<MGLOpenGLSimpleTriangle2LineShader>(nullptr, gl31);
  const float positions[3][2] = {{-0.6875f, -0.6875f}, {0.6875f, -0.6875f}, {-0.6875f, 0.6875f}};
  const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  const std::vector<float> out = Draw(*wire, Triangle(positions, uv));
  // The same pixel has to stay clear in WireFrameColoursTheEdgesOnly, where the geometry stage is
  // linked.
  EXPECT_TRUE(IsLine(out, 5, 5));
  Delete(wire);
}

TEST_F(SurfaceDrawTest, FactoryMakesTheProgramsByName) {
  // The same names are asked for again after registration, so this also shows that a failed lookup
  // is not remembered.
  for (const char16_t* name : {u"SIMPLE_MOSAIC", u"SIMPLE_WIRE_FRAME"})
    EXPECT_EQ(m_context->GetStandardShader(name), nullptr) << "no maker yet";
  RegisterOpenGLProgramMakers();
  bool compute = false;
  OnDevice([&] { compute = m_context->m_bComputeShader && g_glHasCompute; });
  struct Case {
    const char16_t* name;
    const ZSLRuntimeClass* kind;
  } cases[] = {
      {u"SIMPLE_MOSAIC", &MGLOpenGLSimpleMosaicShader::m_RuntimeClass},
      {u"SIMPLE_WIRE_FRAME", &MGLOpenGLSimpleTriangle2LineShader::m_RuntimeClass},
      {u"SIMPLE_UV_WIRE_FRAME", &MGLOpenGLSimpleTriangle2UVLineShader::m_RuntimeClass},
      {u"SHADOWMAP_FILTER_5X5", &S3DOpenGLShadowmapDepthFilter5x5Shader::m_RuntimeClass},
  };
  for (const Case& c : cases) {
    // The shadow map filter is expected only where both the context and the loaded entry points
    // report compute support; elsewhere its row is skipped.
    if (c.kind == &S3DOpenGLShadowmapDepthFilter5x5Shader::m_RuntimeClass && !compute) continue;
    S3DCustomShader* shader = nullptr;
    {
      platform::LibraryStartupLeaks mesaCompile;
      // Called from the test's own thread, not through OnDevice. The first request makes the
      // shader, and the test does not delete it.
      shader = m_context->GetStandardShader(c.name);
    }
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->IsKindOf(c.kind));
    EXPECT_EQ(m_context->GetStandardShader(c.name), shader) << "registered once";
  }
  // The cast relies on the IsKindOf check made for this name in the loop.
  auto* mosaic = static_cast<MGLOpenGLSimpleMosaicShader*>(m_context->GetStandardShader(u"SIMPLE_MOSAIC"));
  // An index of 0 or more means that the factory returned a linked program, not just a new object.
  EXPECT_GE(mosaic->GetMosaicSizeIndex(), 0);
  // Switched off again: the names answer null for a new context's lookup.
  RegisterOpenGLProgramMakers(false);
  S3DRenderDevice::ProgramDescription d;
  // Filling a description does not depend on the makers, so it still works after they are switched
  // off.
  EXPECT_TRUE(FillBuiltInDescription(u"SIMPLE_MOSAIC", &d));
}

}  // namespace
