// A transparency a script sets on a sprite is stored as given and reaches
// the paint stack clamped to 0..256 when the sprite is painted: its child
// paints under the combined value, which never overflows.
#include <gtest/gtest.h>

#include "mirelgl/paint_recorder.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_transparency_test {

// A child that notes the transparency on top of the stack it is painted
// under.
class TransparencyProbe : public MGLSprite {
 public:
  void Paint(MirelGL::MGLPaintContextInterface* context, const Virtual3DParam*, int32_t) override {
    seen = context->CurrentTransparency();
    painted++;
  }
  int32_t seen = -1;
  int painted = 0;
};

TEST_F(SpriteScript, APaintedSpritesTransparencyEntersTheStackClamped) {
  const struct {
    const char16_t* value;
    int64_t stored;   // read back as its 32 bits, zero-extended
    int32_t painted;  // under a stack holding 0
  } cases[] = {
      {u"(-2147483647 - 1)", 0x80000000, 0}, {u"-2000000000", 2294967296, 0}, {u"-1", 0xFFFFFFFF, 0},
      {u"0", 0, 0},       {u"128", 128, 128}, {u"256", 256, 256},
      {u"257", 257, 256}, {u"0x7FFFFFFF", INT32_MAX, 256},
  };
  std::u16string source;
  int index = 0;
  for (const auto& c : cases)
    source += u"long set" + std::u16string(1, char16_t(u'0' + index++)) +
              u"() { Quillon4.Sprite s = engineSprite(); s.setTransparency(" + c.value +
              u"); return s.getTransparency(); }\n";
  Script(source);
  MGLSprite* host = Own<MGLSprite>();
  auto* probe = new TransparencyProbe;
  host->AddChild(probe);
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].value).ToMultiByte());
    EXPECT_EQ(Value((u"set" + std::u16string(1, char16_t(u'0' + k))).c_str()), cases[k].stored);
    PaintRecorder paint;
    paint.SetTransformation(MirelGL::MGLAffine(), 0);
    const int before = probe->painted;
    host->Paint(&paint, nullptr, 0);
    EXPECT_EQ(probe->painted, before + 1);
    EXPECT_EQ(probe->seen, cases[k].painted);
  }
  host->RemoveChild(probe);
  delete probe;
}

}  // namespace
}  // namespace VantorCompilerTest
