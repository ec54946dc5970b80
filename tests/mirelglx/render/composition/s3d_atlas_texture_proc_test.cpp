// The atlas texture procedure: packing, margins, the sources' buffers
// becoming views of the atlas (nested ones too), waiting for sources, the
// image limits, and its options read back through the composer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "procedure_test_support.h"
#include "system/s_critical_section.h"

namespace MirelGL {
namespace s3d_atlas_texture_proc_test {

using namespace procedure_test;
using Atlas = S3DResourceAtlasTextureProc;

// A store with the atlas procedure as resource "atlas" over the sources
// named; the atlas is run by the test.
class AtlasTest : public StoreTest {
 protected:
  Atlas* MakeAtlas(std::vector<const char16_t*> sources) {
    auto* atlas = OverSources<Atlas>(sources);
    m_container = AddProcedure(m_store, u"atlas", atlas);
    return atlas;
  }
  // Runs the atlas's container: the result is the store's image "atlas".
  MGLImageObject* RunAtlas() {
    EXPECT_TRUE(m_container->RunProcedure(&m_store));
    return m_store.GetImage(u"atlas");
  }
  S3DSceneComposer::ResourceContainer* m_container = nullptr;
};

MGLImageBuffer* Root(MGLImageBuffer* b) { return b && b->parent ? b->parent : b; }

TEST_F(AtlasTest, WithoutFramesTheResultIsASixteenSquareTransparentImage) {
  const std::vector<std::vector<const char16_t*>> lists = {{}, {u"", u""}, {u"missing"}};
  for (const auto& list : lists) {
    MakeAtlas(list);
    MGLImageObject* image = RunAtlas();
    ASSERT_NE(image, nullptr) << list.size();
    EXPECT_EQ(image->GetWidth(), 16);
    EXPECT_EQ(image->GetHeight(), 16);
    EXPECT_EQ(image->GetImageFormat(), formatARGB);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(image, x, y), 0u) << x << "," << y;
    m_store.RemoveResource(u"atlas");
  }
}

// One 100 x 50 source: the atlas keeps at least the initial size, the
// source's buffer becomes a 100 x 50 view at +1 inside its 102 x 52 place,
// and reads and writes through the source are the atlas's pixels.
TEST_F(AtlasTest, OneSourceBecomesAViewOfItsPlaceInTheAtlas) {
  AddImage(m_store, u"src", MakeImage(100, 50));
  MakeAtlas({u"src"});
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  EXPECT_GE(atlas->GetWidth(), 128);
  EXPECT_GE(atlas->GetHeight(), 128);
  MGLImageObject* source = m_store.GetImage(u"src");
  MGLImageBuffer* view = source->GetBuffer();
  MGLImageBuffer* root = Root(atlas->GetBuffer());
  ASSERT_TRUE(view && root);
  ASSERT_EQ(view->parent, root);
  EXPECT_EQ(view->info.width, 100);
  EXPECT_EQ(view->info.height, 50);
  const int32_t px = view->placement.x, py = view->placement.y;
  EXPECT_GE(px, 1);
  EXPECT_GE(py, 1);
  EXPECT_LE(px + 101, atlas->GetWidth()) << "the 102-wide place lies inside";
  EXPECT_LE(py + 51, atlas->GetHeight());
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      ASSERT_EQ(PixelAt(atlas, px + x, py + y), PatternPixel(x, y, 0)) << x << "," << y;
      ASSERT_EQ(PixelAt(source, x, y), PatternPixel(x, y, 0)) << x << "," << y;
    }
  // The margin of an alpha source stays transparent.
  EXPECT_EQ(PixelAt(atlas, px - 1, py), 0u);
  EXPECT_EQ(PixelAt(atlas, px + 100, py + 49), 0u);
  const uint32_t drawn = 0xFF123456u;
  ASSERT_EQ(source->SetPixelARGB(7, 3, &drawn), 0);
  EXPECT_EQ(PixelAt(atlas, px + 7, py + 3), drawn);
  uint32_t read = 0;
  ASSERT_EQ(atlas->GetPixelARGB(&read, px + 7, py + 3), 0);
  EXPECT_EQ(read, drawn) << "through the images' own pixel access";
  const uint32_t other = 0x80654321u;
  atlas->SetPixelARGB(px + 99, py + 49, &other);
  ASSERT_EQ(source->GetPixelARGB(&read, 99, 49), 0);
  EXPECT_EQ(read, other);
}

// The margin around a 6 x 4 frame: its border repeated when "clamp_border"
// is set or the source has no alpha, else transparent.
TEST_F(AtlasTest, MarginsRepeatTheBorderOfSourcesWithoutAlphaOrWhenAsked) {
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t depth;
    bool clamp;
    bool repeated;
  };
  const Case cases[] = {
      {"alpha", formatARGB, 32, false, false},
      {"alpha, clamped", formatARGB, 32, true, true},
      {"no alpha", formatRGB, 24, false, true},
      {"no alpha, clamped", formatRGB, 24, true, true},
  };
  for (const Case& c : cases) {
    AddImage(m_store, u"src", MakeImage(6, 4, 1, c.format, c.depth));
    Atlas* proc = MakeAtlas({u"src"});
    proc->SetBoolean(Atlas::propClampBorder, c.clamp);
    MGLImageObject* atlas = RunAtlas();
    ASSERT_NE(atlas, nullptr) << c.name;
    MGLImageBuffer* view = m_store.GetImage(u"src")->GetBuffer();
    ASSERT_EQ(Root(view), Root(atlas->GetBuffer())) << c.name;
    const int32_t x0 = view->placement.x - 1, y0 = view->placement.y - 1;  // the place's corner
    // Each margin pixel against the source pixel it repeats.
    const auto expect = [&](int32_t mx, int32_t my, int32_t sx, int32_t sy) {
      const uint32_t want = c.repeated ? PatternPixel(sx, sy, 0) : 0u;
      EXPECT_EQ(PixelAt(atlas, x0 + mx, y0 + my), want) << c.name << " margin " << mx << "," << my;
    };
    for (int32_t x = 0; x < 6; ++x) {
      expect(1 + x, 0, x, 0);
      expect(1 + x, 5, x, 3);
    }
    for (int32_t y = 0; y < 4; ++y) {
      expect(0, 1 + y, 0, y);
      expect(7, 1 + y, 5, y);
    }
    expect(0, 0, 0, 0);
    expect(7, 0, 5, 0);
    expect(7, 5, 5, 3);
    expect(0, 5, 0, 3);
    m_store.RemoveResource(u"atlas");
    m_store.RemoveResource(u"src");
  }
}

TEST_F(AtlasTest, EveryFrameOfAnAnimatedSourceGetsItsOwnPlace) {
  AddImage(m_store, u"anim", MakeImage(20, 10, 3));
  AddImage(m_store, u"still", MakeImage(5, 5));
  MakeAtlas({u"anim", u"still"});
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  MGLImageObject* anim = m_store.GetImage(u"anim");
  std::vector<MGLImageRect> places;
  for (uint32_t f = 0; f < 3; ++f) {
    anim->SelectFrame(f, 0);
    MGLImageBuffer* view = anim->GetBuffer();
    ASSERT_EQ(view->parent, Root(atlas->GetBuffer())) << f;
    const MGLImageRect r(view->placement.x - 1, view->placement.y - 1, 22, 12);
    for (const MGLImageRect& other : places) {
      const bool apart = r.x + r.w <= other.x || other.x + other.w <= r.x || r.y + r.h <= other.y ||
                         other.y + other.h <= r.y;
      EXPECT_TRUE(apart) << "frame " << f << " overlaps an earlier place";
    }
    places.push_back(r);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(PixelAt(anim, x, y), PatternPixel(x, y, f)) << f;
  }
  EXPECT_EQ(anim->GetSelectedFrame(nullptr), 2u) << "left as the test selected it";
  EXPECT_EQ(m_store.GetImage(u"still")->GetBuffer()->parent, Root(atlas->GetBuffer()));
}

// The atlas of a procedure's result: the result's buffer becomes a view of
// the atlas, and the views into that result (the tile) end up views of the
// atlas root with the offsets summed, still sharing the pixels; also when
// the atlas's own record is a view of a larger texture root (an area that
// is no power of two).
TEST_F(AtlasTest, ViewsIntoANestedResultBecomeViewsOfTheAtlasRoot) {
  for (const int32_t initial : {128, 50}) {
    AddImage(m_store, u"tile", MakeImage(4, 3));
    S3DSceneComposer::ResourceContainer* rep = AddProcedure(m_store, u"rep", new PlacedCopyProcedure(u"tile", true));
    ASSERT_TRUE(rep->RunProcedure(&m_store));
    MGLImageBuffer* tileView = m_store.GetImage(u"tile")->GetBuffer();
    ASSERT_EQ(tileView->parent, m_store.GetImage(u"rep")->GetBuffer());
    Atlas* proc = MakeAtlas({u"rep"});
    proc->SetInteger(Atlas::propInitWidth, initial);
    proc->SetInteger(Atlas::propInitHeight, initial);
    MSystem::SArray<MGLImageBuffer*> listed;
    ASSERT_EQ(proc->CollectSourceBuffers(&m_store, listed), 0);
    ASSERT_EQ(listed.GetLength(), 2u);
    EXPECT_EQ(listed[0], tileView) << "the nested procedure's list first";
    EXPECT_EQ(listed[1], m_store.GetImage(u"rep")->GetBuffer());

    MGLImageObject* atlas = RunAtlas();
    ASSERT_NE(atlas, nullptr);
    MGLImageBuffer* root = Root(atlas->GetBuffer());
    MGLImageBuffer* repView = m_store.GetImage(u"rep")->GetBuffer();
    ASSERT_EQ(repView->parent, root) << initial;
    ASSERT_EQ(tileView->parent, root) << initial << ": a parent is always a root";
    EXPECT_EQ(tileView->placement.x, repView->placement.x + 4) << initial;
    EXPECT_EQ(tileView->placement.y, repView->placement.y) << initial;
    MGLImageObject* tile = m_store.GetImage(u"tile");
    EXPECT_EQ(PixelAt(tile, 2, 1), PatternPixel(2, 1, 0)) << initial;
    const uint32_t drawn = 0xFF00FF00u;
    tile->SetPixelARGB(1, 2, &drawn);
    const MGLImageBuffer* own = atlas->GetBuffer();
    const int32_t ox = own->parent ? own->placement.x : 0, oy = own->parent ? own->placement.y : 0;
    EXPECT_EQ(PixelAt(atlas, repView->placement.x - ox + 5, repView->placement.y - oy + 2), drawn) << initial;
    for (const char16_t* name : {u"atlas", u"rep", u"tile"}) m_store.RemoveResource(name);
  }
}

// The same with the image repeater: its source's buffer, a view of the
// repeater's first tile, ends up a view of the atlas root at the tile's
// place there, and the repeated pixels are the atlas's.
TEST_F(AtlasTest, TheRepeatersTileViewEndsUpAViewOfTheAtlasRoot) {
  AddImage(m_store, u"tile", MakeImage(5, 4));
  auto* repeater = new S3DRsrcImageRepeaterProc;
  repeater->SetString(S3DRsrcImageRepeaterProc::propSource, u"tile");
  repeater->SetInteger(S3DRsrcImageRepeaterProc::propXRepeat, 3);
  repeater->SetInteger(S3DRsrcImageRepeaterProc::propYRepeat, 2);
  ASSERT_TRUE(AddProcedure(m_store, u"rep", repeater)->RunProcedure(&m_store));
  MGLImageObject* rep = m_store.GetImage(u"rep");
  ASSERT_NE(rep, nullptr);
  ASSERT_EQ(rep->GetWidth(), 15);
  MGLImageBuffer* tileView = m_store.GetImage(u"tile")->GetBuffer();
  ASSERT_EQ(tileView->parent, Root(rep->GetBuffer()));
  MakeAtlas({u"rep"});
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  MGLImageBuffer* root = Root(atlas->GetBuffer());
  MGLImageBuffer* repView = rep->GetBuffer();
  ASSERT_EQ(repView->parent, root);
  ASSERT_EQ(tileView->parent, root);
  EXPECT_EQ(tileView->placement.x, repView->placement.x);
  EXPECT_EQ(tileView->placement.y, repView->placement.y);
  MGLImageObject* tile = m_store.GetImage(u"tile");
  const uint32_t drawn = 0xFF0000FFu;
  tile->SetPixelARGB(2, 1, &drawn);
  uint32_t read = 0;
  ASSERT_EQ(rep->GetPixelARGB(&read, 2, 1), 0);
  EXPECT_EQ(read, drawn);
  EXPECT_EQ(PixelAt(rep, 5 + 2, 4 + 1), PatternPixel(2, 1, 0)) << "the other copies are copies";
}

// A pending source stops the run before anything is rebound (the sources
// before it may be converted already); the next round makes the atlas.
TEST_F(AtlasTest, APendingSourceChangesNoSourceUntilEverySourceIsReady) {
  AddImage(m_store, u"first", MakeImage(8, 8, 1, formatGray, 8));
  S3DSceneComposer::ResourceContainer* late = AddProcedure(m_store, u"late", new WaitingProcedure(1, 6, 6));
  AddImage(m_store, u"last", MakeImage(5, 5));
  MakeAtlas({u"first", u"late", u"last"});
  EXPECT_FALSE(m_container->RunProcedure(&m_store)) << "pending";
  EXPECT_EQ(m_store.GetImage(u"first")->GetBuffer()->parent, nullptr);
  EXPECT_EQ(m_store.GetImage(u"last")->GetBuffer()->parent, nullptr);
  EXPECT_FALSE(late->RunProcedure(&m_store));
  EXPECT_FALSE(m_container->RunProcedure(&m_store));
  EXPECT_TRUE(late->RunProcedure(&m_store));
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  for (const char16_t* name : {u"first", u"late", u"last"})
    EXPECT_EQ(Root(m_store.GetImage(name)->GetBuffer()), Root(atlas->GetBuffer())) << Text(name).size();
}

TEST_F(AtlasTest, AnAtlasNamingItselfFails) {
  AddImage(m_store, u"src", MakeImage(4, 4));
  MakeAtlas({u"src", u"atlas"});
  EXPECT_TRUE(m_container->RunProcedure(&m_store)) << "done, not pending";
  EXPECT_EQ(m_store.GetImage(u"atlas"), nullptr);
  EXPECT_EQ(m_store.GetImage(u"src")->GetBuffer()->parent, nullptr);
}

// A frame whose place would pass the largest image side gets none and
// keeps its pixels; the others are packed.
TEST_F(AtlasTest, AFrameBeyondTheLargestSideStaysOutside) {
  AddImage(m_store, u"wide", MakeImage(mglImageMaxSide - 1, 1));
  AddImage(m_store, u"small", MakeImage(10, 10));
  MakeAtlas({u"wide", u"small"});
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  EXPECT_LE(atlas->GetWidth(), mglImageMaxSide);
  MGLImageObject* wide = m_store.GetImage(u"wide");
  EXPECT_EQ(wide->GetBuffer()->parent, nullptr);
  EXPECT_EQ(PixelAt(wide, 300, 0), PatternPixel(300, 0, 0));
  EXPECT_EQ(m_store.GetImage(u"small")->GetBuffer()->parent, Root(atlas->GetBuffer()));
}

// A block-compressed source cannot be converted to 32-bit colour nor
// copied: it stays out of the atlas with its own pixels (it lost them to a
// view of an empty place before) while the others are packed.
TEST_F(AtlasTest, ABlockCompressedSourceKeepsItsOwnPixels) {
  MGLImage* compressed = MakeImage(8, 8);
  ASSERT_NE(compressed, nullptr);
  ASSERT_EQ(compressed->NormalizeFormat(formatARGB | formatFlagBC1, 4, 0, 0, 0), 0);
  ASSERT_NE(compressed->GetImageFormat() & formatFlagBC1, 0u) << "the image services compress it";
  MGLImageBuffer* own = compressed->GetBuffer();
  const uint8_t* pixels = own->pixels;
  const uint8_t firstBlock[8] = {pixels[0], pixels[1], pixels[2], pixels[3],
                                 pixels[4], pixels[5], pixels[6], pixels[7]};
  AddImage(m_store, u"bc1", compressed);
  AddImage(m_store, u"plain", MakeImage(6, 6));
  MakeAtlas({u"bc1", u"plain"});
  MGLImageObject* atlas = RunAtlas();
  ASSERT_NE(atlas, nullptr);
  MGLImageBuffer* after = m_store.GetImage(u"bc1")->GetBuffer();
  EXPECT_EQ(after, own);
  EXPECT_EQ(after->parent, nullptr);
  EXPECT_NE(after->info.format & formatFlagBC1, 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after->pixels[i], firstBlock[i]) << i;
  EXPECT_EQ(m_store.GetImage(u"plain")->GetBuffer()->parent, Root(atlas->GetBuffer()));
}

TEST_F(AtlasTest, SizesAreClampedAndThePowerOfTwoFlagShapesTheArea) {
  Atlas proc;
  struct Case {
    int32_t set, stored;
  };
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{100, 100}, Case{20000, 16384}}) {
    proc.SetInteger(Atlas::propInitWidth, c.set);
    proc.SetInteger(Atlas::propInitHeight, c.set);
    EXPECT_EQ(proc.GetInteger(Atlas::propInitWidth), c.stored) << c.set;
    EXPECT_EQ(proc.GetInteger(Atlas::propInitHeight), c.stored) << c.set;
  }
  AddImage(m_store, u"src", MakeImage(100, 40));
  Atlas* atlas = MakeAtlas({u"src"});
  atlas->SetInteger(Atlas::propInitWidth, 50);
  atlas->SetInteger(Atlas::propInitHeight, 20);
  atlas->SetBoolean(Atlas::propSizePOT, true);
  MGLImageObject* image = RunAtlas();
  ASSERT_NE(image, nullptr);
  for (const int32_t side : {image->GetWidth(), image->GetHeight()}) {
    EXPECT_GE(side, 42);
    EXPECT_EQ(side & (side - 1), 0) << side;
  }
}

}  // namespace
}  // namespace MirelGL
