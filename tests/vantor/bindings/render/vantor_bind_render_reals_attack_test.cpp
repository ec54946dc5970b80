// The shadow-map record a render context keeps is reals throughout (the
// light, its ray, the map's origin and axes, the error gaps and the
// perspective's z values): a NaN, an infinity or a magnitude past the
// scene's limit in any of them raises IllegalArgumentException and keeps
// no map, as the context's other real setters do.
#include <limits>
#include <string>

#include "common/mirelgl/mgl_image.h"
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

class ShadowRealsScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"bad", BadRealNative);
  }
};

TEST_F(ShadowRealsScript, AShadowMapWithARealNotFiniteOrPastTheLimitRaisesAndKeepsNoMap) {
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

}  // namespace vantor_bind_render_reals_attack_test
}  // namespace VantorCompilerTest
