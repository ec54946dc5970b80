// "Sprite": parameters, the tree and the receiver check.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image.h"
#include "sprite_test_support.h"

using kavren_test::ScriptCase;
using sprite_test::SpriteMachineTest;

namespace {

using SpriteClass = SpriteMachineTest;

template <size_t N>
void ExpectAll(SpriteMachineTest* test, const ScriptCase (&cases)[N]) {
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(kavren_test::RunScript(test->Context(), cases[i].text), cases[i].result) << i;
}

TEST_F(SpriteClass, ConstantsAndParameterDefaults) {
  const ScriptCase cases[] = {
      {u"return \"\" + Sprite.regLeft + Sprite.regRight + \",\" + Sprite.regTop + \",\" + Sprite.regBottom;",
       u"12,16,32"},
      {u"return \"\" + Sprite.flagZScale + Sprite.scrollVert + Sprite.commandLow + Sprite.commandHigh;", u"12-55"},
      {u"var p = new Sprite.Parameter(); return \"\" + p.nFlags + \",\" + p.vZoom.x + \",\" + p.vZoom.y + \",\" + "
       u"p.xyCross;",
       u"16,1,1,90"},
      // A new instance is a copy: changing it leaves the next one alone.
      {u"var p = new Sprite.Parameter(); p.vZoom.x = 5; return new Sprite.Parameter().vZoom.x;", u"1"},
  };
  ExpectAll(this, cases);
}

}  // namespace
