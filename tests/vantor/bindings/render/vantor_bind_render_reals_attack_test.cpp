// Reals the render classes store past the ones their first setters
// judged: a render context's shadow-map record (the light, its ray, the
// map's origin and axes, the error gaps and the perspective's z values)
// and a material's texture application and parameter. A NaN, an infinity
// or a magnitude past the scene's limit raises IllegalArgumentException
// and changes nothing, as the context's other real setters do.
#include <limits>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_reals_attack_test {

constexpr char kRefusedText[] = "IllegalArgumentException: 値が不正です";

double& BadReal() {
  static double real = 0;
  return real;
}
void BadRealNative(LContext& context) { Vantor::Binding::ReturnDouble(context, BadReal()); }

class RenderRealsScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"bad", BadRealNative);
  }
};

TEST_F(RenderRealsScript, AShadowMapWithARealNotFiniteOrPastTheLimitRaisesAndKeepsNoMap) {
  if (!Objects().device) MakeSoftwareDevice();
  auto* direct = new MirelGL::S3DSoftwareRenderer;
  Objects().renderer = direct;
  Script(
      u"native double bad();\n"
      u"Quillon4.Image depth;\n"
      u"long make() { depth = new Quillon4.Image(); return depth.createImage(8, 8, 0x4000001, 32, 0, 1, 0) ? 0 : -1; }\n"
      u"long shadow(long at) { float info[30]; info[4] = 1; Pointer p = info; int32* w = (int32*)p; w[26] = -1; w[29] = -1;\n"
      u"  if (at >= 0) info[(int)at] = (float)bad(); renderer().setShadowMap(1, depth, info, null); return 0; }\n"
      u"long end() { depth = null; return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  const auto maps = [&] {
    uint32_t count = 0;
    direct->GetShadowMaps(count);
    return count;
  };
  // Words: the light 0..3, the ray 4..7, the origin 8..11, the axes
  // 12..19, the gaps 20, 21, the perspective 22..25.
  for (int64_t at : {0, 5, 11, 12, 19, 20, 21, 22, 25}) {
    SCOPED_TRACE(at);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300}) {
      SCOPED_TRACE(bad);
      BadReal() = bad;
      EXPECT_EQ(Raised(u"shadow", at), kRefusedText);
      EXPECT_EQ(maps(), 0u);
    }
  }
  // Finite reals are kept; the reserved words (a NaN's bits here) are no
  // reals.
  BadReal() = 2.5;
  EXPECT_EQ(Raised(u"shadow", 25), "");
  EXPECT_EQ(maps(), 1u);
  Value(u"end");
}

// A material's texture application and parameter, front and back: a real
// not finite or past the limit raises and leaves the slot as it was; a
// finite one is stored (as a float).
TEST_F(RenderRealsScript, ATextureRealNotFiniteOrPastTheLimitRaisesAndChangesNoSlot) {
  Script(
      u"native double bad();\n"
      u"Quillon4.Material m;\n"
      u"long make() { m = new Quillon4.Material(); keep(m); return 0; }\n"
      u"long frontApply() { m.setTexture(null, 1, 0, bad(), 0.5); return 0; }\n"
      u"long frontParameter() { m.setTexture(null, 1, 0, 0.5, bad()); return 0; }\n"
      u"long backApply() { m.setBackTexture(null, 1, 0, bad(), 0.5); return 0; }\n"
      u"long backParameter() { m.setBackTexture(null, 1, 0, 0.5, bad()); return 0; }\n"
      u"long end() { m = null; keep(null); return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  auto* material = KeptEngine<MirelGL::S3DMaterial>();
  ASSERT_NE(material, nullptr);
  const struct {
    const char16_t* setter;
    float (MirelGL::S3DMaterial::*read)(int32_t) const;
  } cases[] = {
      {u"frontApply", &MirelGL::S3DMaterial::GetTextureApplication},
      {u"frontParameter", &MirelGL::S3DMaterial::GetTextureParameter},
      {u"backApply", &MirelGL::S3DMaterial::GetBackTextureApplication},
      {u"backParameter", &MirelGL::S3DMaterial::GetBackTextureParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.setter).ToMultiByte());
    const float before = (material->*c.read)(1);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 1e300}) {
      SCOPED_TRACE(bad);
      BadReal() = bad;
      EXPECT_EQ(Raised(c.setter), kRefusedText);
      EXPECT_EQ((material->*c.read)(1), before);
    }
    BadReal() = 3.0;
    EXPECT_EQ(Raised(c.setter), "");
    EXPECT_EQ((material->*c.read)(1), 3.0f);
  }
  Value(u"end");
}

}  // namespace vantor_bind_render_reals_attack_test
}  // namespace VantorCompilerTest
