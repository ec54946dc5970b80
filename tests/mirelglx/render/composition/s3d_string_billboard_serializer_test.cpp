// The string billboard item: character set expansion, the character table
// from tiles and separate images, text layout, the character image
// properties and the text particles.
#include "common/mirelglx/render/composition/items/s3d_string_billboard_serializer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "system/s_array_work.h"
#include "support/temp_dir.h"
#include "system/s_system.h"
#include "system/s_thread.h"
#include "tests/support/cpu_clock.h"

namespace s3d_string_billboard_serializer_test {

using MirelGL::S3DFloatVector;
using MirelGL::S3DSimpleStringBillboardParticle;
using MirelGL::S3DStringBillboardSerializer;
using procedure_test::HeapBlocks;
using Item = S3DStringBillboardSerializer;

// Building a string from a null pointer is undefined, so null reads as empty; getters such as
// GetString can return null.
std::u16string Text(const char16_t* text) { return text ? text : u""; }

// The tests own the images they lend to an item. Images handed to a composer's store are not held
// this way, since the store frees them.
struct ImageDeleter {
  void operator()(MirelGL::MGLImage* image) const { delete image; }
};
using ImageHolder = std::unique_ptr<MirelGL::MGLImage, ImageDeleter>;

struct ItemDeleter {
  void operator()(Item* item) const { delete item; }
};
using ItemHolder = std::unique_ptr<Item, ItemDeleter>;

// Items live on the heap, so their end can be placed inside a scope and counted by the heap
// checks.
ItemHolder NewItem() { return ItemHolder(new Item); }

TEST(StringBillboardCharacterSet, ExpressionsExpandWithEscapesRangesAndBounds) {
  // A range adds the codes after its start up to and including its end, the start being written
  // already as a plain character. A-C writes A, then B and C; C-A writes C and finds nothing to
  // add; a dash in front counts from 0, so its first code is 1. The limit is on the characters
  // written, not on the expression's length.
  struct Case {
    const char16_t* expr;
    uint32_t limit;
    const char16_t* expected;
  } cases[] = {
      {u"0-9A-F", 100, u"0123456789ABCDEF"},
      {u"\\-\\\\", 100, u"-\\"},
      {u"A-C", 100, u"ABC"},
      {u"C-A", 100, u"C"},          // reversed: nothing after C
      {u"A-\\-", 100, u"A"},        // escaped end below the start
      {u"a-\xFFFF", 3, u"abc"},     // a huge range stops at the limit
      {u"-\x03", 100, u"\x01\x02\x03"},  // a leading range starts after 0
      {u"AB-", 100, u"AB-"},        // a trailing dash is itself
      {u"AB\\", 100, u"AB\\"},      // so is a trailing backslash
      {u"ABCDEF", 2, u"AB"},
      {u"", 100, u""},
  };
  for (const Case& c : cases) {
    MSystem::SString out;
    Item::ExpandCharacterSet(c.expr, c.limit, out);
    // The narrow copy only labels a failure; codes beyond 8 bits do not survive it.
    EXPECT_EQ(Text(out.GetString()), Text(c.expected)) << std::string(c.expr, c.expr + Text(c.expr).size());
  }
}

TEST(StringBillboardCharacterSet, InsertKeepsCodesSortedAndAnEqualCodeReplaces) {
  MSystem::SArray<Item::CharEntry> table;
  const char16_t codes[] = {u'M', u'B', u'Z', u'A', u'M', u'C'};
  // The loop index is stored as x and so marks which insertion an entry came from. M comes at 0
  // and again at 4, which leaves five entries for six insertions and an x of 4 for M.
  for (int32_t i = 0; i < 6; ++i) Item::InsertCharEntry(table, {codes[i], nullptr, i, 0, 1, 1, 0xFFFFFFFFu});
  ASSERT_EQ(table.GetLength(), 5u);
  const char16_t sorted[] = {u'A', u'B', u'C', u'M', u'Z'};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(table[i].code, sorted[i]);
  EXPECT_EQ(Item::FindCharEntry(table, u'M')->x, 4);  // the later entry
  EXPECT_EQ(Item::FindCharEntry(table, u'Q'), nullptr);
  table.FreeStorage();
}

TEST(StringBillboardTable, TilesGoRowByRowFromTheTopLeft) {
  ImageHolder font(procedure_test::MakeImage(16, 16));
  ASSERT_TRUE(font);
  ItemHolder item = NewItem();
  // Three characters on four tiles: a 16 x 16 image cut at 8 x 8 has two columns and two rows, so
  // C, the third, starts the second row at (0, 8) and the last tile is not used.
  item->SetString(27, u"A-C");
  item->SetInteger(29, 8);
  item->SetInteger(30, 8);
  item->SetTileFontImage(font.get());
  item->RebuildCharacterTable();
  const auto& table = item->GetCharacterTable();
  ASSERT_EQ(table.GetLength(), 3u);
  struct {
    char16_t code;
    int32_t x, y;
  } expected[] = {{u'A', 0, 0}, {u'B', 8, 0}, {u'C', 0, 8}};
  for (const auto& e : expected) {
    const Item::CharEntry* entry = Item::FindCharEntry(table, e.code);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->image, font.get());
    EXPECT_EQ(entry->x, e.x);
    EXPECT_EQ(entry->y, e.y);
    EXPECT_EQ(entry->width, 8);
    EXPECT_EQ(entry->height, 8);
    EXPECT_EQ(entry->frame, 0xFFFFFFFFu);
  }
}

TEST(StringBillboardTable, BadTileSizesGiveNoGlyphsAndSeparateImagesFollowTheTiles) {
  ImageHolder font(procedure_test::MakeImage(16, 16));
  ImageHolder extra(procedure_test::MakeImage(5, 7));
  ASSERT_TRUE(font && extra);
  struct Case {
    int32_t w, h;
    uint32_t tiles;
  } cases[] = {{0, 8, 0}, {8, 0, 0}, {0, 0, 0}, {-8, 8, 0}, {32, 8, 0}, {8, 32, 0}, {16, 16, 1}, {8, 8, 4}};
  // A tile side that is 0, negative or larger than the 16 pixel image gives no tiles at all, even
  // when the other side is fine. 16 x 16 gives one tile and 8 x 8 gives four.
  for (const Case& c : cases) {
    ItemHolder item = NewItem();
    item->SetString(27, u"0-9");  // more characters than sources
    item->SetInteger(29, c.w);
    item->SetInteger(30, c.h);
    item->SetInteger(31, 2);
    // Tiles take characters first, then the separate images in slot order. The one real image
    // therefore gets the character after the last tile: 0 when there are no tiles, 4 when there
    // are four.
    item->SetTileFontImage(font.get());
    item->SetCharImage(0, nullptr);  // skipped without using a character
    item->SetCharImage(1, extra.get());
    item->RebuildCharacterTable();
    const auto& table = item->GetCharacterTable();
    // One entry for each tile and one for the separate image; the empty slot adds nothing.
    ASSERT_EQ(table.GetLength(), c.tiles + 1) << c.w << " x " << c.h;
    const Item::CharEntry* last = Item::FindCharEntry(table, char16_t(u'0' + c.tiles));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->image, extra.get());
    EXPECT_EQ(last->width, 5);
    EXPECT_EQ(last->height, 7);
    // The expansion stops at the number of sources.
    EXPECT_EQ(item->GetExpandedSet().GetLength(), c.tiles + 1);
  }
}

// Three separate 10 x 20 images for A, B and C.
class StringBillboardLayout : public ::testing::Test {
 protected:
  // With no tile image set, the separate images take A, B and C in slot order.
  void SetUp() override {
    for (auto& image : m_images) {
      image.reset(procedure_test::MakeImage(10, 20));
      ASSERT_TRUE(image);
    }
    m_item->SetString(27, u"ABC");
    m_item->SetInteger(31, 3);
    for (uint32_t i = 0; i < 3; ++i) m_item->SetCharImage(i, m_images[i].get());
    m_item->RebuildCharacterTable();
  }
  void Lay(const char16_t* text) {
    // Cleared first, so the array holds the glyphs of this one text.
    m_glyphs.Clear();
    // The position's coordinates, the two scales and the two colours all differ, so a value that
    // ends up in the wrong field shows.
    m_item->LayoutText(m_glyphs, text, {1.0f, 2.0f, 3.0f}, 0.5f, 0.25f, {0x80FFFFFFu, 7});
  }
  void TearDown() override { m_glyphs.FreeStorage(); }

  // Declared before the item, so the images outlive it.
  ImageHolder m_images[3];
  ItemHolder m_item = NewItem();
  MSystem::SArray<MirelGL::S3DMeshShaper::GlyphItem> m_glyphs;
};

TEST_F(StringBillboardLayout, LinesStartAtZeroAndGoDownByThePitch) {
  m_item->SetString(19, u"left");
  m_item->SetString(20, u"top");
  // Without kerning the advance is the plain width of 10.
  m_item->SetInteger(21, 0);
  Lay(u"AB\nC");
  ASSERT_EQ(m_glyphs.GetLength(), 3u);
  // The pitch is asked of the item, so the test holds whatever line spacing the properties give.
  const float pitch = float(m_item->GetLinePitch());
  // Anchors run against the text: a glyph further right or further down has a smaller one. B, 10
  // to the right, has -10, and the second line has minus one pitch.
  const float expected[3][2] = {{0.0f, 0.0f}, {-10.0f, 0.0f}, {0.0f, -pitch}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m_glyphs[i].fpAnchorX, expected[i][0]) << i;
    EXPECT_EQ(m_glyphs[i].fpAnchorY, expected[i][1]) << i;
    EXPECT_EQ(m_glyphs[i].pImage, m_images[i].get());
    // The position is the same for each glyph; the place within the text is carried by the anchors
    // alone.
    EXPECT_EQ(m_glyphs[i].vPosition.y, 2.0f);
    EXPECT_EQ(m_glyphs[i].fpScaleX, 0.5f);
    EXPECT_EQ(m_glyphs[i].fpScaleY, 0.25f);
    EXPECT_EQ(m_glyphs[i].rgbMulColor, 0x80FFFFFFu);
    EXPECT_EQ(m_glyphs[i].rgbAddColor, 7u);
    EXPECT_EQ(m_glyphs[i].width, 10);
    EXPECT_EQ(m_glyphs[i].height, 20);
  }
}

TEST_F(StringBillboardLayout, MissingCharactersAdvanceByTheKerningAndAlignmentShiftsEveryGlyph) {
  m_item->SetInteger(21, 2);
  struct Case {
    const char16_t* horz;
    // The shift is none, half or all of the text's size. With a width of 24 and one line of 20,
    // center gives 12 and 10, and right with bottom gives 24 and 20.
    const char16_t* vert;
    float ax, ay;  // the shift of every glyph
  } cases[] = {
      {u"left", u"top", 0.0f, 0.0f},
      {u"center", u"center", 12.0f, 10.0f},
      {u"right", u"bottom", 24.0f, 20.0f},
  };
  for (const Case& c : cases) {
    m_item->SetString(19, c.horz);
    m_item->SetString(20, c.vert);
    // A, a missing X (kerning only), B: B starts at 10 + 2 + 2 = 14; W = 24.
    Lay(u"AXB");
    // X has no entry, so it makes no glyph, yet the width of 24 counts its kerning: 10 + 2 + 2 +
    // 10, with none after the last glyph.
    ASSERT_EQ(m_glyphs.GetLength(), 2u);
    EXPECT_EQ(m_glyphs[0].fpAnchorX, c.ax);
    EXPECT_EQ(m_glyphs[1].fpAnchorX, c.ax - 14.0f);
    EXPECT_EQ(m_glyphs[0].fpAnchorY, c.ay);
    EXPECT_EQ(m_glyphs[1].fpAnchorY, c.ay);
  }
}

TEST(StringBillboardProperties, ChoicesKeepTheirValueForUnknownKeywords) {
  ItemHolder item = NewItem();
  struct Case {
    uint32_t index;
    const char16_t* initial;
    const char16_t* set;
  } cases[] = {{19, u"center", u"right"}, {20, u"center", u"bottom"}, {26, u"no_write_z", u"no_zbuf"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Text(item->GetString(c.index)), Text(c.initial));
    // A word outside the choice list is dropped without a trace and the old value stays, which
    // matters for values read from a file.
    item->SetString(c.index, u"sideways");
    EXPECT_EQ(Text(item->GetString(c.index)), Text(c.initial));
    item->SetString(c.index, c.set);
    EXPECT_EQ(Text(item->GetString(c.index)), Text(c.set));
    MSystem::SObjectArray<MSystem::SString> list;
    EXPECT_TRUE(item->GetChoiceList(c.index, list));
    EXPECT_EQ(list.GetLength(), 3u);
  }
  EXPECT_EQ(item->GetInteger(22), 32);
  EXPECT_EQ(item->GetScalar(24), 100.0);
  EXPECT_FALSE(item->IsPropertyEnabled(7));
  EXPECT_FALSE(item->IsPropertyEnabled(11));
  EXPECT_TRUE(item->IsPropertyEnabled(12));
  EXPECT_EQ(item->GetDrawLayer(), Item::kDrawLayer);
}

TEST(StringBillboardProperties, CharacterImageCountAddsNumberedDescriptorsWithinBounds) {
  // Taken before the inner scope and compared after it, when everything made inside is gone.
  const uint32_t before = HeapBlocks();
  {
    ItemHolder item = NewItem();
    item->SetInteger(31, 2);
    // The character images follow 32 fixed properties, so a count of 2 gives 34 and a count of 4
    // gives 36.
    EXPECT_EQ(item->GetPropertyCount(), 34u);
    item->SetInteger(31, 4);
    EXPECT_EQ(item->GetPropertyCount(), 36u);
    for (uint32_t i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      const MirelGL::PROPERTY_DESCRIPTOR* d = item->GetDynamicDescriptor(i);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(Text(d->key), u"char_image" + std::u16string(n.begin(), n.end()));
      // The number is made as narrow text and widened character by character, which is right for
      // digits.
      EXPECT_EQ(Text(d->label), u"文字画像 [" + std::u16string(n.begin(), n.end()) + u"]");
      EXPECT_EQ(d->flags, 0x1005u);
    }
    // Numbered keys are found at 32 plus their number, so char_image2 is property 34.
    EXPECT_EQ(item->FindProperty(u"char_image2"), 34);
    EXPECT_EQ(item->FindProperty(u"tile_height"), 30);
    EXPECT_EQ(item->GetPropertyDescriptor(35), item->GetDynamicDescriptor(3));
    item->SetString(32 + 3, u"glyph");
    EXPECT_EQ(Text(item->GetString(32 + 3)), u"glyph");
    // With a count of 4 the last valid index is 35. Writing to 36 is ignored and reading it gives
    // null.
    item->SetString(32 + 4, u"past the count");
    EXPECT_EQ(item->GetString(32 + 4), nullptr);
    // Lowering keeps the descriptors; raising again renames them.
    item->SetInteger(31, 1);
    EXPECT_EQ(item->GetPropertyCount(), 33u);
    // A lowered count hides the property from the search although its descriptor still exists.
    EXPECT_EQ(item->FindProperty(u"char_image2"), -1);
    EXPECT_NE(item->GetDynamicDescriptor(3), nullptr);
    item->SetInteger(31, 4);
    EXPECT_EQ(Text(item->GetDynamicDescriptor(2)->key), u"char_image2");
    // File values: negative is 0, large ones the cap.
    item->SetInteger(31, -5);
    EXPECT_EQ(item->GetInteger(31), 0);
    // The count is held on setting, so a huge value does not lead to a huge number of descriptors.
    item->SetInteger(31, 1 << 30);
    EXPECT_EQ(item->GetInteger(31), MirelGL::SceneLimits::kMaxCharImages);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(StringBillboardParticle, FadesOverTheLastFadeTimeAndFollowsItsPath) {
  // The path runs from x = 0 to 2 and z = 0 to -4 over 1000 ms, and the fade covers the last 500
  // ms.
  S3DSimpleStringBillboardParticle p(u"12", {0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, -4.0f}, 1.0f, 1.0f, 1000, 500);
  struct Step {
    uint32_t ms;
    uint32_t alpha;
    float x;
    bool alive;
  } steps[] = {{250, 255, 0.5f, true}, {250, 255, 1.0f, true}, {250, 170, 1.5f, true}, {250, 128, 2.0f, false}};
  // Position is linear in time: after 750 of 1000 ms x is 1.5. The alpha does not run down to 0.
  // The expected values fit 255 x 500 / elapsed, which is 170 at 750 ms and 127.5, given as 128,
  // at 1000 ms. At exactly the lifetime the particle is no longer alive.
  for (const Step& s : steps) {
    // The value passed is the time since the last step, not the total; the particle adds the steps
    // up.
    p.Update(nullptr, nullptr, s.ms);
    EXPECT_EQ(p.m_color.rgbMul >> 24, s.alpha) << p.GetElapsed();
    EXPECT_NEAR(p.m_position.x, s.x, 1e-5) << p.GetElapsed();
    EXPECT_NEAR(p.m_position.z, -2.0f * s.x, 1e-5);
    EXPECT_EQ(p.IsAlive(), s.alive);
  }
  // Elapsed time stops at the lifetime.
  p.Update(nullptr, nullptr, 5000);
  EXPECT_EQ(p.GetElapsed(), 1000u);
}

TEST(StringBillboardParticle, ScalePathAndAFadeLongerThanTheLifeAtTimeZero) {
  // A fade of 400 ms in a life of 100 ms is already running at time 0, which is what brings the
  // first update to the division.
  S3DSimpleStringBillboardParticle p(u"x", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 100, 400);
  // The path begins at (1, 1) and ends at (3, 5). Two different end values show a mix-up of x and
  // y.
  const MirelGL::S2DFloatVector scale[4] = {{1.0f, 1.0f}, {1.0f, 1.0f}, {3.0f, 5.0f}, {3.0f, 5.0f}};
  p.SetScalePath(scale, 4);
  EXPECT_EQ(p.m_fpScaleX, 1.0f);
  // No time yet: the fade has nothing to divide by and keeps the alpha.
  p.Update(nullptr, nullptr, 0);
  EXPECT_EQ(p.m_color.rgbMul >> 24, 255u);
  p.Update(nullptr, nullptr, 100);
  EXPECT_NEAR(p.m_fpScaleX, 3.0f, 1e-5);
  EXPECT_NEAR(p.m_fpScaleY, 5.0f, 1e-5);
}

TEST(StringBillboardParticle, TheTimerStepRemovesEndedParticlesInOrderAndNothingLeaks) {
  const uint32_t before = HeapBlocks();
  {
    ItemHolder item = NewItem();
    const uint32_t lifetimes[] = {0, 300, 100, 1000};
    // The item takes over the particles, so the test deletes none of them and the heap count at
    // the end covers their release.
    for (uint32_t life : lifetimes)
      item->AddParticle(new S3DSimpleStringBillboardParticle(u"9", {0, 0, 0}, {0, 0, 0}, 1, 1, life, 0));
    // A null particle is ignored and does not count.
    item->AddParticle(nullptr);
    ASSERT_EQ(item->GetParticleCount(), 4u);
    item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 0);  // lifetime 0 ends at its first step
    EXPECT_EQ(item->GetParticleCount(), 3u);
    // The step of 150 ms ends the particle of 100 ms and leaves those of 300 and 1000.
    item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 150);
    EXPECT_EQ(item->GetParticleCount(), 2u);
    // Those left are drawn as glyphs after the item's own text.
    ImageHolder nine(procedure_test::MakeImage(4, 4));
    item->SetString(27, u"9");
    item->SetInteger(31, 1);
    item->SetCharImage(0, nine.get());
    item->SetString(23, u"99");
    // Two glyphs come from the item's own text 99 and one from each of the two particles left,
    // which makes four.
    item->BuildGlyphs();
    EXPECT_EQ(item->GetGlyphs().GetLength(), 4u);
    // The scale is one over the density, and the density is still its default of 100, so it is
    // 0.01.
    EXPECT_FLOAT_EQ(item->GetGlyphs()[0].fpScaleX, 0.01f);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Counts the triangles handed to it.
class CountingContext : public MirelGL::S3DRenderContext {
 public:
  // Adds up the counts and reports success without reading the arrays, so the drawing can be
  // checked with no target image.
  int32_t AddIndexedTriangleList(MirelGL::S3DMaterial*, uint32_t, uint32_t countTriangle, uint32_t countVertex,
                                 const MirelGL::S4DFloatVector*, const MirelGL::S4DFloatVector*,
                                 const MirelGL::S2DFloatVector*, const MirelGL::S3DColor*, const uint32_t*) override {
    ++calls;
    triangles += countTriangle;
    vertices += countVertex;
    return 0;
  }
  uint32_t calls = 0, triangles = 0, vertices = 0;
};

TEST(StringBillboardDrawing, TwoTrianglesPerGlyphAndOneRunPerImage) {
  const uint32_t before = HeapBlocks();
  {
    // Images and an item of their own, so that what drawing attaches to
    // them is counted in and out.
    ImageHolder images[2] = {ImageHolder(procedure_test::MakeImage(10, 20)),
                             ImageHolder(procedure_test::MakeImage(6, 20))};
    // Made after the images, so the item is destroyed before them.
    ItemHolder item = NewItem();
    item->SetString(27, u"AB");
    item->SetInteger(31, 2);
    for (uint32_t i = 0; i < 2; ++i) item->SetCharImage(i, images[i].get());
    CountingContext context;
    // Two triangles and four vertices for each of three glyphs make 6 and 12. Neighbours that
    // share an image go into one call, so AA and B need two.
    item->SetString(23, u"AAB");
    // Neither the table nor the glyphs are built by the test; drawing does both.
    item->Draw(nullptr, &context, 0, 0);
    EXPECT_EQ(item->GetGlyphs().GetLength(), 3u);
    EXPECT_EQ(context.triangles, 6u);
    EXPECT_EQ(context.vertices, 12u);
    EXPECT_EQ(context.calls, 2u);  // A A, then B
    // A density of 0 draws nothing.
    item->SetScalar(24, 0.0);
    item->Draw(nullptr, &context, 0, 0);
    EXPECT_EQ(context.triangles, 6u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The ids main and sb are the names by which the tests look up the composition and the item.
constexpr const char* kDocument =
    "<scene><compositions>"
    "<composition id=\"main\" total_frames=\"10\"><space><children>"
    "<string_billboard id=\"sb\"/>"
    "</children></space></composition>"
    "</compositions></scene>";

TEST(StringBillboardDocument, TheKeywordMakesTheItemAndImagesResolveByName) {
  TempDir dir;
  composer_test::WriteFile(dir.Path() + "/scene.xml", kDocument);
  MirelGL::S3DCompositionManager manager;
  MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
  const std::string path = dir.Path() + "/scene.xml";
  ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
  // The image goes to the store, which owns it from here on; the test must not delete it.
  composer->GetAssets().AddResource(u"font", procedure_test::MakeImage(16, 16), u"image", nullptr, nullptr, nullptr);
  composer->GetAssets().AddResource(u"digits", procedure_test::MakeImage(4, 4), u"image", nullptr, nullptr, nullptr);
  MirelGL::S3DSceneComposer::Composition* main = nullptr;
  if (MirelGL::S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main"))
    main = composer->CreateComposition(info, nullptr, 0);
  ASSERT_NE(main, nullptr);
  // The cast succeeds only if the keyword in the document made this very class.
  auto* item = dynamic_cast<Item*>(main->FindItemByPath(u"sb"));
  ASSERT_NE(item, nullptr);
  // A string property takes the name of a resource, not the image itself; the image is looked up
  // later.
  item->SetString(28, u"font");
  item->SetString(27, u"A-D");
  item->SetInteger(29, 8);
  item->SetInteger(30, 8);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(item->GetChoiceList(28, names));
  EXPECT_EQ(names.GetLength(), 2u);
  item->SetInteger(31, 1);
  MSystem::SObjectArray<MSystem::SString> sorted;
  // Property 32 is the first character image and exists only because the count was set to 1. Its
  // list comes in name order: digits before font, although font was added first.
  EXPECT_TRUE(item->GetChoiceList(32, sorted));
  ASSERT_EQ(sorted.GetLength(), 2u);
  EXPECT_EQ(Text(sorted[0]->GetString()), u"digits");
  EXPECT_EQ(Text(sorted[1]->GetString()), u"font");
  // The notification resolves the name and builds the table. The 16 x 16 font gives four 8 x 8
  // tiles for A to D; the character image has no name set and adds nothing.
  item->Notify(nullptr, 0x1);
  EXPECT_EQ(item->GetCharacterTable().GetLength(), 4u);
  // The composition goes first, then the composer, whose store holds the images it refers to.
  delete main;
  delete composer;
}

}  // namespace

namespace s3d_string_billboard_serializer_test {

// Hostile calls: the same particle given twice, character images far past
// the cap.
TEST(StringBillboardHostile, AParticleAddedTwiceIsHeldOnceAndFreedOnce) {
  const uint32_t before = HeapBlocks();
  {
    ItemHolder item = NewItem();
    auto* p = new S3DSimpleStringBillboardParticle(u"7", {0, 0, 0}, {0, 0, 0}, 1, 1, 100, 0);
    item->AddParticle(p);
    // The same pointer again is not a second particle. Held twice, it would be freed twice when
    // its life ends.
    item->AddParticle(p);
    EXPECT_EQ(item->GetParticleCount(), 1u);
    auto* q = new S3DSimpleStringBillboardParticle(u"8", {0, 0, 0}, {0, 0, 0}, 1, 1, 1000, 0);
    item->AddParticle(q);
    item->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 200);  // p ends, q stays
    EXPECT_EQ(item->GetParticleCount(), 1u);
    // Added again after p has been taken out, so q must still be recognised once the list has
    // changed.
    item->AddParticle(q);
    EXPECT_EQ(item->GetParticleCount(), 1u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(StringBillboardHostile, CharacterImagesPastTheCapAreIgnored) {
  ImageHolder image(procedure_test::MakeImage(4, 4));
  // The cap itself is the first index that is refused. The largest 32-bit value is tried as well
  // because index + 1 wraps to 0 there and could slip past a size check.
  const uint32_t indices[] = {uint32_t(MirelGL::SceneLimits::kMaxCharImages), 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t i : indices) {
    ItemHolder item = NewItem();
    item->SetString(27, u"A");
    item->SetCharImage(i, image.get());  // returns at once, grows nothing
    item->RebuildCharacterTable();
    ASSERT_EQ(item->GetCharacterTable().GetLength(), 0u) << i;  // stop before a huge index
  }
  ItemHolder item = NewItem();
  item->SetString(27, u"A");
  // The last slot allowed is accepted without setting a count first. The empty slots before it use
  // up no character, so the image still gets A.
  item->SetCharImage(uint32_t(MirelGL::SceneLimits::kMaxCharImages) - 1, image.get());
  item->RebuildCharacterTable();
  EXPECT_EQ(item->GetCharacterTable().GetLength(), 1u);
}

TEST(StringBillboardHostile, ALowerCharacterImageCountDropsTheImagesPastIt) {
  ImageHolder images[3];
  ItemHolder item = NewItem();
  item->SetString(27, u"ABC");
  item->SetInteger(31, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    images[i].reset(procedure_test::MakeImage(4, 4));
    item->SetCharImage(i, images[i].get());
  }
  // Builds the table as well as the glyphs, so the separate rebuild call is not needed here.
  item->BuildGlyphs();
  EXPECT_EQ(item->GetCharacterTable().GetLength(), 3u);
  item->SetInteger(31, 1);
  item->SetString(23, u"ABC");
  item->BuildGlyphs();
  EXPECT_EQ(item->GetCharacterTable().GetLength(), 1u);
  // The text still asks for ABC, but only A has an image left, so B and C make no glyph.
  EXPECT_EQ(item->GetGlyphs().GetLength(), 1u);
  item->SetInteger(31, 3);  // raised again: the dropped slots stay empty
  item->BuildGlyphs();
  EXPECT_EQ(item->GetCharacterTable().GetLength(), 1u);
}

// A set as large as the 16-bit codes, given from the top down, still makes
// its table at once (no insertion at the front per character).
TEST(StringBillboardHostile, AFullSetInDescendingOrderBuildsItsTableQuickly) {
  // 256 x 256 tiles of one pixel are 65536 sources, one more than the 65535 codes from 1 to
  // 0xFFFF.
  ImageHolder font(procedure_test::MakeImage(256, 256));
  ASSERT_TRUE(font);
  std::u16string expr;
  // The loop stops at 1 because a code of 0 would end the string passed on below.
  for (uint32_t c = 0xFFFF; c >= 1; --c) {
    // A dash left bare would be read as a range and a backslash as an escape, so both are escaped
    // to stand for themselves.
    if (c == u'\\' || c == u'-') expr.push_back(u'\\');
    expr.push_back(char16_t(c));
  }
  ItemHolder item = NewItem();
  item->SetString(27, expr.c_str());
  item->SetInteger(29, 1);
  item->SetInteger(30, 1);
  item->SetTileFontImage(font.get());
  // The counter keeps running across arrays, so the work of this rebuild is the difference between
  // two readings.
  const uint64_t movedBefore = MSystem::ArrayElementsMovedForTests();
  item->RebuildCharacterTable();
  const uint64_t moved = MSystem::ArrayElementsMovedForTests() - movedBefore;
  const MSystem::SArray<Item::CharEntry>& table = item->GetCharacterTable();
  ASSERT_EQ(table.GetLength(), 0xFFFFu);
  // Strictly rising codes show both the order that the search relies on and that no code is there
  // twice.
  for (uint32_t i = 1; i < table.GetLength(); ++i) ASSERT_LT(table[i - 1].code, table[i].code) << i;
  EXPECT_EQ(table[0].code, 1u);
  EXPECT_EQ(table[0].y, 255);  // the last tile went to the lowest code
  // Code 1 comes last and gets tile 65534, counted from 0. That is 255 x 256 + 254, so row 255 and
  // column 254.
  EXPECT_EQ(table[0].x, 254);
  // At most a move per character: an insertion at the front per character
  // moved the whole table each time (some 2e9 moves).
  EXPECT_LE(moved, 0xFFFFu);
  // A code given twice keeps its later source.
  ImageHolder a(procedure_test::MakeImage(2, 2)), b(procedure_test::MakeImage(3, 3)), c(procedure_test::MakeImage(5, 5));
  ItemHolder twice = NewItem();
  // A is named by the first and the third image, of 2 and 5 pixels. The table keeps two entries,
  // and A has the width of 5.
  twice->SetString(27, u"ABA");
  twice->SetInteger(31, 3);
  twice->SetCharImage(0, a.get());
  twice->SetCharImage(1, b.get());
  twice->SetCharImage(2, c.get());
  twice->RebuildCharacterTable();
  ASSERT_EQ(twice->GetCharacterTable().GetLength(), 2u);
  EXPECT_EQ(twice->GetCharacterTable()[0].code, u'A');
  EXPECT_EQ(twice->GetCharacterTable()[0].width, 5);
  EXPECT_EQ(twice->GetCharacterTable()[1].width, 3);
}

}  // namespace

namespace s3d_string_billboard_serializer_test {

// The store owns the font images: removed, they are never read again (no
// glyphs); replaced under their names, the new ones are cut at the next
// drawing; separate images as well as the tile image.
TEST(StringBillboardDocument, FontImagesTheStoreRemovesOrReplacesAreNeverReadAfterTheyDie) {
  const uint32_t before = HeapBlocks();
  {
    TempDir dir;
    composer_test::WriteFile(dir.Path() + "/scene.xml", kDocument);
    MirelGL::S3DCompositionManager manager;
    MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    // Resources are removed and replaced behind the item's back through this reference; the item
    // is not told by the test.
    MirelGL::S3DSceneComposer::ResourceAssets& store = composer->GetAssets();
    store.AddResource(u"font", procedure_test::MakeImage(16, 16), u"image", nullptr, nullptr, nullptr);
    store.AddResource(u"digit", procedure_test::MakeImage(4, 6), u"image", nullptr, nullptr, nullptr);
    MirelGL::S3DSceneComposer::Composition* main = nullptr;
    if (MirelGL::S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main"))
      main = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(main, nullptr);
    auto* item = dynamic_cast<Item*>(main->FindItemByPath(u"sb"));
    ASSERT_NE(item, nullptr);
    item->SetString(28, u"font");
    // Four 8 x 8 tiles take A to D, so E falls to the separate image. The text AE therefore uses
    // one glyph of each kind.
    item->SetString(27, u"A-E");
    item->SetInteger(29, 8);
    item->SetInteger(30, 8);
    item->SetInteger(31, 1);
    item->SetString(32, u"digit");
    item->SetString(23, u"AE");
    CountingContext context;
    item->Draw(nullptr, &context, 0, 0);
    ASSERT_EQ(item->GetGlyphs().GetLength(), 2u);
    // The tile image goes: A has no glyph, E (the separate image) stays.
    ASSERT_EQ(store.RemoveResource(u"font"), 0);
    // Drawing has to notice the change by itself, as no notification is sent between the removal
    // and this call.
    item->Draw(nullptr, &context, 0, 0);
    ASSERT_EQ(item->GetGlyphs().GetLength(), 1u);
    // Compared with what the store holds under the name now, never with a pointer kept from
    // before, which would be dead after a replacement.
    EXPECT_EQ(item->GetGlyphs()[0].pImage, store.GetImage(u"digit"));
    // The separate image replaced: the new one is cut.
    store.AddResource(u"digit", procedure_test::MakeImage(2, 6), u"image", nullptr, nullptr, nullptr);
    item->Draw(nullptr, &context, 0, 0);
    ASSERT_EQ(item->GetGlyphs().GetLength(), 1u);
    EXPECT_EQ(item->GetGlyphs()[0].pImage, store.GetImage(u"digit"));
    ASSERT_EQ(store.RemoveResource(u"digit"), 0);
    item->Draw(nullptr, &context, 0, 0);
    // With both images gone the names are still set but lead to nothing, so the text leaves no
    // glyph.
    EXPECT_EQ(item->GetGlyphs().GetLength(), 0u);
    delete main;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_string_billboard_serializer_test {

// The software renderer counting the triangles a frame hands it.
class TriangleRenderer : public MirelGL::S3DSoftwareRenderer {
 public:
  // Counts first and then passes the call on unchanged, so the frame is really rendered and not
  // just recorded.
  int32_t AddIndexedTriangleList(MirelGL::S3DMaterial* material, uint32_t flags, uint32_t countTriangle,
                                 uint32_t countVertex, const MirelGL::S4DFloatVector* positions,
                                 const MirelGL::S4DFloatVector* normals, const MirelGL::S2DFloatVector* uvs,
                                 const MirelGL::S3DColor* colours, const uint32_t* indices) override {
    triangles += countTriangle;
    return S3DSoftwareRenderer::AddIndexedTriangleList(material, flags, countTriangle, countVertex, positions, normals,
                                                       uvs, colours, indices);
  }
  uint32_t triangles = 0;
};

// The item drawn by the scene's own pass (its composition a space of a
// scene with a camera): texts with characters outside the plane, lone
// surrogates and Shift-JIS 0x5C trail bytes draw the glyphs they have, and
// the font's removal from the store between frames leaves none.
void DrawHostileTextsThroughTheScene() {
  {
    TempDir dir;
    composer_test::WriteFile(dir.Path() + "/scene.xml", kDocument);
    MirelGL::S3DCompositionManager manager;
    MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    MirelGL::S3DSceneComposer::ResourceAssets& store = composer->GetAssets();
    store.AddResource(u"font", procedure_test::MakeImage(16, 16), u"image", nullptr, nullptr, nullptr);
    MirelGL::S3DSceneComposer::Composition* main = nullptr;
    if (MirelGL::S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main"))
      main = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(main, nullptr);
    auto* item = dynamic_cast<Item*>(main->FindItemByPath(u"sb"));
    ASSERT_NE(item, nullptr);
    item->SetString(28, u"font");
    // The set comes to three characters, which take three of the font's four 8 x 8 tiles.
    item->SetString(27, u"A\\\\\u8868");  // "A", an escaped backslash, the kanji whose second byte is 0x5C
    item->SetInteger(29, 8);
    item->SetInteger(30, 8);
    // Puts the item in front of the camera, which stands at the origin and looks along +z.
    item->SetLocalPosition(MirelGL::S3DVector{0, 0, 512});
    {
      // The scene, the renderer and the targets live in a scope of their own, so they are gone
      // before the composition and the composer are deleted.
      MirelGL::MGLImage target, depth;
      ASSERT_EQ(target.CreateImage(32, 16, MirelGL::formatARGB, 32, 0), 0);
      ASSERT_EQ(depth.CreateImage(32, 16, MirelGL::formatARGB, 32, 0), 0);
      TriangleRenderer renderer;
      MirelGL::S3DScene scene;
      MirelGL::S3DScene::Camera camera;
      camera.SetCameraPosition(MirelGL::S3DVector{0, 0, 0});
      camera.SetCameraTarget(MirelGL::S3DVector{0, 0, 1});
      camera.SetCameraTop(MirelGL::S3DVector{0, -1, 0});
      scene.GetRootSpace().AddItem(&camera);
      ASSERT_TRUE(scene.AddSpace(main));
      scene.SetRenderContexts(&renderer, nullptr, nullptr);
      scene.SetTargetImages(&target, &depth, 0, nullptr, nullptr);
      // A displayed text is not an expression: its backslash is just a character. Characters
      // outside the set make no glyph, so an emoji, which is two surrogate codes, or a lone
      // surrogate leaves only the A. A line break makes none either, which is why the fourth text
      // has two.
      const struct {
        const char16_t* text;
        uint32_t glyphs;
      } cases[] = {
          {u"A\\\u8868", 3}, {u"\U0001F600A", 1}, {u"\xD800" u"A" u"\xDC00", 1}, {u"\u8868\n\\", 2}, {u"", 0},
      };
      for (const auto& c : cases) {
        item->SetString(23, c.text);
        // Set back for each frame, since the renderer adds up over all the frames it draws.
        renderer.triangles = 0;
        ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
        EXPECT_EQ(item->GetGlyphs().GetLength(), c.glyphs) << (&c - cases);
        // Two triangles for each glyph, counted at the renderer, show that the glyphs really got
        // through the scene's pass and were not only laid out.
        EXPECT_EQ(renderer.triangles, 2 * c.glyphs) << (&c - cases);
      }
      item->SetString(23, u"AA");
      // The item still names the font, so only the missing resource can account for the empty
      // frame.
      ASSERT_EQ(store.RemoveResource(u"font"), 0);
      renderer.triangles = 0;
      ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
      EXPECT_EQ(renderer.triangles, 0u);
      // The composition belongs to this function, so it leaves the scene before it is deleted
      // below.
      scene.RemoveSpace(main);
      // The camera is declared after the scene and so is destroyed first; taken out here, it
      // leaves the scene no pointer to a dead item.
      scene.GetRootSpace().RemoveItem(&camera);
    }
    delete main;
    delete composer;
  }
}

TEST(StringBillboardDocument, TheScenesPassDrawsHostileTextsAndNothingOfARemovedFont) {
  // The first frame of a process starts the renderer's shared workers
  // (kept for the process): one round before the heap counts are taken.
  DrawHostileTextsThroughTheScene();
  // Stock threads a busy machine starts hold blocks of their own.
  MSystem::SThread::ReleaseStockThreads();
  // Read only after the first round and the release of the stock threads, so what stays for the
  // whole process is in both counts.
  const uint32_t before = HeapBlocks();
  DrawHostileTextsThroughTheScene();
  // The second round may have started stock threads again, so they are released before the counts
  // are compared.
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
