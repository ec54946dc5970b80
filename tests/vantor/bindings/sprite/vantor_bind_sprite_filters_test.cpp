// The sprite filters from scripts: tone tables (identity when new, all four
// checked before any is taken), the alpha image loaded (owned) or attached
// (referred to), the alpha parameter, morphing and the blur's transition
// option.
#include <string>

#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "zsl/zsl_heap.h"

// Reached from scripts through natives of the test's own declarations: an
// argument word the class's declaration cannot give (a boolean of 256, none
// at all).
namespace Vantor::Binding {
void Quillon4_SpriteFilterTone_enableMorphing(LContext& context);
void Quillon4_SpriteFilterBlendAlpha_setAlphaParameter(LContext& context);
}  // namespace Vantor::Binding

namespace VantorCompilerTest {
namespace vantor_bind_sprite_filters_test {

using MirelGL::MGLSpriteFilterBlendAlpha;
using MirelGL::MGLSpriteFilterTone;

// The count takes in whatever else the process has allocated from the global heap, so only the
// difference between two calls means anything.
uint32_t EngineBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Copies the four tables out and compares all 1,024 entries with expected(table, index). Tables 0
// to 3 follow the argument order of GetToneTables, which the script's whole() matches with its
// arrays r, g, b and a.
bool TablesAre(const MGLSpriteFilterTone& tone, const std::function<uint8_t(int table, int i)>& expected) {
  uint8_t tables[4][256];
  tone.GetToneTables(tables[0], tables[1], tables[2], tables[3]);
  for (int t = 0; t < 4; t++)
    for (int i = 0; i < 256; i++)
      if (tables[t][i] != expected(t, i)) return false;
  return true;
}

TEST_F(SpriteScript, ToneTablesAreTakenWholeOrNotAtAll) {
  m_vm->AddNativeFunction(u"morphWord", Vantor::Binding::Quillon4_SpriteFilterTone_enableMorphing);
  // shortTable puts the 255-entry s in place of one argument, chosen by which, while the other
  // three keep 256 entries. The full arrays hold 1 at entry 0, where the identity has 0, so a
  // table taken before the short one is found would show. The function none does the same with
  // null as the third table.
  Script(
      u"native void morphWord(Quillon4.SpriteFilterTone f, int on);\n"
      u"Quillon4.SpriteFilterTone f;\n"
      u"long make() { f = new Quillon4.SpriteFilterTone(); keep(f); return 0; }\n"
      u"long shortTable(int which) { uint8 a[256]; uint8 b[256]; uint8 c[256]; uint8 d[256]; uint8 s[255];\n"
      u"  for (int i = 0; i < 255; i++) { a[i] = 1; b[i] = 1; c[i] = 1; d[i] = 1; s[i] = 1; }\n"
      u"  if (which == 0) f.setToneFilter(s, b, c, d, 2); if (which == 1) f.setToneFilter(a, s, c, d, 2);\n"
      u"  if (which == 2) f.setToneFilter(a, b, s, d, 2); if (which == 3) f.setToneFilter(a, b, c, s, 2); return 0; }\n"
      u"long s0() { return shortTable(0); }\n"
      u"long s1() { return shortTable(1); }\n"
      u"long s2() { return shortTable(2); }\n"
      u"long s3() { return shortTable(3); }\n"
      u"long none() { uint8 a[256]; f.setToneFilter(a, a, null, a, 0); return 0; }\n"
      u"long whole() { uint8 r[256]; uint8 g[256]; uint8 b[256]; uint8 a[256];\n"
      u"  for (int i = 0; i < 256; i++) { r[i] = 255 - i; g[i] = i / 2; b[i] = 7; a[i] = i; }\n"
      u"  f.setToneFilter(r, g, b, a, 8); morphWord(f, 256); return 0; }\n"
      u"long again() { f.enableMorphing(true); return 0; }\n"
      u"long end() { f = null; return 0; }\n");
  Value(u"make");
  auto* tone = KeptEngine<MGLSpriteFilterTone>();
  ASSERT_NE(tone, nullptr);
  const auto identity = [](int, int i) { return uint8_t(i); };
  EXPECT_TRUE(TablesAre(*tone, identity));
  EXPECT_TRUE(tone->IsMorphing());
  for (const char16_t* name : {u"s0", u"s1", u"s2", u"s3", u"none"}) {
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
    EXPECT_TRUE(TablesAre(*tone, identity)) << LString(name).ToMultiByte();
    // The four short-table calls pass flags 2, so 0 here shows that the flags are refused together
    // with the tables.
    EXPECT_EQ(tone->GetToneFlags(), 0u);
  }
  Value(u"whole");
  // For i = 10 the four tables must hold 245, 5, 7 and 10, so tables stored in the wrong order are
  // told apart.
  EXPECT_TRUE(TablesAre(*tone, [](int t, int i) {
    const uint8_t values[4] = {uint8_t(255 - i), uint8_t(i / 2), 7, uint8_t(i)};
    return values[t];
  }));
  EXPECT_EQ(tone->GetToneFlags(), 8u);
  // The flag is one byte: 256 turns morphing off.
  EXPECT_FALSE(tone->IsMorphing());
  Value(u"again");
  EXPECT_TRUE(tone->IsMorphing());
  // f is a script global and refers to the filter until it is set to null.
  Value(u"end");
}

TEST_F(SpriteScript, AlphaImagesLoadedAreOwnedAndAttachedOnesReferredTo) {
  m_vm->AddNativeFunction(u"setNoParameter", Vantor::Binding::Quillon4_SpriteFilterBlendAlpha_setAlphaParameter);
  const TempDir dir;
  const std::string narrow = dir.Path() + "/alpha.png";
  const std::u16string path(narrow.begin(), narrow.end());
  // The temporary path is spliced into the script as a literal, so start saves the 4 by 3 image to
  // the very file that load reads later. The global i keeps the saved image for attach.
  Script(
      u"native void setNoParameter(Quillon4.SpriteFilterBlendAlpha f);\n"
      u"Quillon4.SpriteFilterBlendAlpha f; Quillon4.Image i;\n"
      u"long start() { f = new Quillon4.SpriteFilterBlendAlpha(); keep(f); i = new Quillon4.Image();\n"
      u"  i.createImage(4, 3, 0x4000001, 32, 0, 1, 0); return i.saveImage(\"" +
      path +
      u"\", \"image/png\", null) ? 1 : 0; }\n"
      u"long load() { return f.loadAlphaImage(\"" +
      path +
      u"\") ? 1 : 0; }\n"
      u"long attach() { f.attachAlphaImage(i); return 0; }\n"
      u"long missing() { return f.loadAlphaImage(\"" +
      path +
      u".none\") ? 1 : 0; }\n"
      u"long noImage() { f.attachAlphaImage(null); return 0; }\n"
      u"long parameter() { f.setAlphaParameter(9); long r = 0; setNoParameter(f); return r; }\n"
      u"long dropFilter() { f = null; return i.getImageWidth(); }\n"
      u"long end() { i = null; return 0; }\n");
  EXPECT_EQ(Value(u"start"), 1);
  auto* filter = KeptEngine<MGLSpriteFilterBlendAlpha>();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->GetAlphaParameter(), 256);
  // Taken after start, so the filter and the script's own image are already counted and do not add
  // to the rise checked after load.
  const uint32_t before = EngineBlocks();
  EXPECT_EQ(Value(u"load"), 1);
  ASSERT_NE(filter->GetAlphaImage(), nullptr);
  EXPECT_EQ(filter->GetAlphaImage()->GetImageSize().w, 4);
  EXPECT_GT(EngineBlocks(), before);
  // Attaching deletes the loaded image.
  Value(u"attach");
  // The attached image is the script's i, which was already counted in before, so losing the
  // loaded one must bring the count back to that level or lower.
  EXPECT_LE(EngineBlocks(), before);
  MirelGL::MGLImageObject* attached = filter->GetAlphaImage();
  ASSERT_NE(attached, nullptr);
  // Null is refused without touching the current mask: the image attached before is still there
  // afterwards.
  EXPECT_EQ(Raised(u"noImage"), kNull);
  EXPECT_EQ(filter->GetAlphaImage(), attached);
  // A failed load leaves no mask: the engine drops the former one first.
  EXPECT_EQ(Value(u"missing"), 0);
  EXPECT_EQ(filter->GetAlphaImage(), nullptr);
  // The script sets 9 first, then calls setNoParameter, whose declaration passes no number.
  // Reading 0 shows that the absent argument counts as 0 and replaces the 9.
  Value(u"parameter");
  EXPECT_EQ(filter->GetAlphaParameter(), 0);
  // The failed load cleared the mask, so the image has to be attached again before the filter is
  // let go.
  Value(u"attach");
  // The attached image outlives the filter.
  Kept().Reset();
  // Setting f to null gives up the script's reference after the test's own was reset. The width of
  // 4 is then read from i, the image the filter had referred to.
  EXPECT_EQ(Value(u"dropFilter"), 4);
  Value(u"end");
}

TEST_F(SpriteScript, TheBlurTakesItsTransitionOption) {
  Script(
      u"long set() { Quillon4.SpriteFilterShadingOff f = new Quillon4.SpriteFilterShadingOff(); keep(f);\n"
      u"  f.setTransitionOption(true, 0x80112233); return 0; }\n"
      u"long transparency() { Quillon4.SpriteFilterTransparencyDrawer d = new "
      u"Quillon4.SpriteFilterTransparencyDrawer();\n"
      u"  Quillon4.Sprite s = new Quillon4.Sprite(); s.addFilter(d); keep(s); return 0; }\n"
      u"long nobody() { Quillon4.SpriteFilterShadingOff f = null; f.setTransitionOption(true, 1); return 0; }\n");
  Value(u"set");
  auto* blur = KeptEngine<MirelGL::MGLSpriteFilterShadingOff>();
  ASSERT_NE(blur, nullptr);
  EXPECT_TRUE(blur->IsDrawing());
  EXPECT_EQ(blur->GetTint(), 0x80112233u);
  // The script passes only the option and the tint, so the strength of 32 is a value the filter
  // has without being told.
  EXPECT_EQ(blur->GetStrengthFactor(), 32);
  Value(u"transparency");
  ASSERT_NE(KeptSprite(), nullptr);
  // The drawer made by the script died with it; the entry is empty.
  EXPECT_EQ(KeptSprite()->GetFilterAt(0), nullptr);
  // The receiver itself is null here, and the call raises the same exception as a null argument
  // does in the other tests.
  EXPECT_EQ(Raised(u"nobody"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest
