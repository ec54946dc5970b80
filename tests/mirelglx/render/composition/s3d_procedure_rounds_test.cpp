// Procedures under documents that lie or repeat: cycles of 2 and 50
// procedures, the same document read twice into one composer, a
// procedure run a second time over sources it already made views, and
// an atlas over ten thousand frames. Each ends (no endless wait or
// recursion), keeps every source's pixels, and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_procedure_rounds_test {

using namespace procedure_test;
using Atlas = S3DResourceAtlasTextureProc;
using Repeater = S3DRsrcImageRepeaterProc;

std::u16string Number(int i) {
  std::u16string out;
  const std::string s = std::to_string(i);
  for (char c : s) out += char16_t(c);
  return out;
}

std::u16string AtlasElement(const std::u16string& id, std::initializer_list<std::u16string> sources) {
  std::u16string text = u"<image id=\"" + id + u"\"><options proc_id=\"atlas_texture\"><ref_count value=\"" +
                        Number(int(sources.size())) + u"\"/>";
  int i = 0;
  for (const std::u16string& s : sources) text += u"<ref_image" + Number(i++) + u" value=\"" + s + u"\"/>";
  return text + u"</options></image>";
}

// A noise source of the document, and its pixels as a lone run makes them.
std::u16string NoiseElement(const char16_t* id, int32_t w, int32_t h, int32_t seed) {
  return u"<image id=\"" + std::u16string(id) + u"\"><options proc_id=\"perlin_image\"><width value=\"" + Number(w) +
         u"\"/><height value=\"" + Number(h) + u"\"/><random_seek value=\"" + Number(seed) + u"\"/></options></image>";
}
std::vector<uint32_t> NoisePixels(int32_t w, int32_t h, int32_t seed) {
  S3DRsrcImagePerlinProc noise;
  noise.SetInteger(S3DRsrcImagePerlinProc::propWidth, w);
  noise.SetInteger(S3DRsrcImagePerlinProc::propHeight, h);
  noise.SetInteger(S3DRsrcImagePerlinProc::propSeed, seed);
  ZSLObject* object = nullptr;
  std::vector<uint32_t> out;
  if (noise.Run(object, nullptr) != 0) return out;
  auto* image = zsl_cast<MGLImageObject>(object);
  for (int32_t y = 0; image && y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(PixelAt(image, x, y));
  delete object;
  return out;
}
std::vector<uint32_t> Pixels(MGLImageObject* image) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; image && y < image->GetHeight(); ++y)
    for (int32_t x = 0; x < image->GetWidth(); ++x) out.push_back(PixelAt(image, x, y));
  return out;
}

// Cycles of procedures of every kind, 2 and 50 long, and a chain of 50
// that is no cycle: the cycles end pending after the composer's rounds
// (nothing made), the chain is made, and a source outside keeps its
// pixels.
TEST(ProcedureRounds, CyclesEndAndChainsAreMade) {
  struct Case {
    const char* name;
    int length;
    bool cycle;
  };
  const Case cases[] = {{"cycle of 2", 2, true}, {"cycle of 50", 50, true}, {"chain of 50", 50, false}};
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    std::u16string assets = NoiseElement(u"pic", 4, 4, 1) + NoiseElement(u"pic2", 3, 2, 2);
    // Node i names node i - 1; node 0 names the last (a cycle) or "pic".
    // Kinds take turns: atlas, repeater, builder, inverter. (A chain
    // written the other way round, each node before its source, is made
    // one node a round and ends with the composer's rounds.)
    for (int i = 0; i < c.length; ++i) {
      const std::u16string id = u"n" + Number(i);
      const std::u16string next = i > 0 ? u"n" + Number(i - 1) : (c.cycle ? u"n" + Number(c.length - 1) : u"pic");
      switch (i % 4) {
        case 0: assets += AtlasElement(id, {next, u"pic2"}); break;
        case 1:
          // One tile each way: the sizes stay small along the chain.
          assets += u"<image id=\"" + id + u"\"><options proc_id=\"image_rep\"><ref_image value=\"" + next +
                    u"\"/><x_repeat value=\"1\"/><y_repeat value=\"1\"/></options></image>";
          break;
        case 2:
          assets += u"<image id=\"" + id +
                    u"\"><options proc_id=\"texture3d_builder\"><ref_count value=\"1\"/><ref_image0 value=\"" + next +
                    u"\"/></options></image>";
          break;
        default:
          assets += u"<image id=\"" + id + u"\"><options proc_id=\"image_inverser\"><ref_image value=\"" + next +
                    u"\"/></options></image>";
          break;
      }
    }
    S3DCompositionManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    Assets& store = composer->GetAssets();
    const std::u16string text = u"<scene><assets>" + assets + u"</assets></scene>";
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0) << c.name;
    composer->ReadComposition(document, nullptr);
    for (int i = 0; i < c.length; ++i) {
      const std::u16string id = u"n" + Number(i);
      ASSERT_NE(store.FindResource(id.c_str()), nullptr) << c.name << " " << i;
      EXPECT_EQ(store.GetImage(id.c_str()) != nullptr, !c.cycle) << c.name << " " << i;
    }
    EXPECT_EQ(Pixels(store.GetImage(u"pic2")), NoisePixels(3, 2, 2)) << c.name;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A procedure over a source that failed by naming itself: the failed
// source has no image and is skipped, the rest is made in the first pass.
TEST(ProcedureRounds, ASourceThatNamedItselfIsSkippedByTheProceduresOverIt) {
  struct Case {
    const char* name;
    std::u16string failed;  // the element of "self", which names itself
  };
  const Case cases[] = {
      {"repeater", u"<image id=\"self\"><options proc_id=\"image_rep\"><ref_image value=\"self\"/></options></image>"},
      {"inverter",
       u"<image id=\"self\"><options proc_id=\"image_inverser\"><ref_image value=\"self\"/></options></image>"},
      {"atlas", AtlasElement(u"self", {u"self"})},
  };
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    const std::u16string text = u"<scene><assets>" + NoiseElement(u"pic", 4, 4, 1) + c.failed +
                                AtlasElement(u"outer", {u"self", u"pic"}) + u"</assets></scene>";
    S3DCompositionManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0) << c.name;
    composer->ReadComposition(document, nullptr);
    Assets& store = composer->GetAssets();
    EXPECT_EQ(store.GetImage(u"self"), nullptr) << c.name;
    MGLImageObject* outer = store.GetImage(u"outer");
    EXPECT_NE(outer, nullptr) << c.name;
    MGLImageObject* pic = store.GetImage(u"pic");
    EXPECT_TRUE(outer && pic && pic->GetBuffer()->parent == mglGetRootImageBuffer(outer->GetBuffer())) << c.name;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The same document read twice into one composer: the procedures run
// again over sources that are views of the first results; the sources
// keep their pixels and share them with the second results.
TEST(ProcedureRounds, ReadingTheDocumentAgainRemakesTheResults) {
  const std::u16string text = u"<scene><assets>" + NoiseElement(u"pic", 8, 4, 3) + NoiseElement(u"other", 5, 5, 4) +
                              u"<image id=\"rep\"><options proc_id=\"image_rep\"><ref_image value=\"pic\"/>"
                              u"<x_repeat value=\"2\"/><y_repeat value=\"1\"/></options></image>" +
                              AtlasElement(u"atlas", {u"rep", u"pic", u"other"}) + u"</assets></scene>";
  const uint32_t before = HeapBlocks();
  const int32_t images = g_countUsedImageBuffer;
  {
    S3DCompositionManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    Assets& store = composer->GetAssets();
    const std::vector<uint32_t> pic = NoisePixels(8, 4, 3);
    std::vector<uint32_t> rep;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 16; ++x) rep.push_back(pic[size_t(y * 8 + x % 8)]);
    const std::vector<uint32_t> other = NoisePixels(5, 5, 4);
    for (int pass = 0; pass < 3; ++pass) {
      MSystem::SXMLDocument document;
      ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0);
      composer->ReadComposition(document, nullptr);
      MGLImageObject* atlas = store.GetImage(u"atlas");
      ASSERT_NE(atlas, nullptr) << pass;
      MGLImageBuffer* root = mglGetRootImageBuffer(atlas->GetBuffer());
      struct Expect {
        const char16_t* name;
        const std::vector<uint32_t>& pixels;
      };
      for (const Expect& e : {Expect{u"pic", pic}, Expect{u"rep", rep}, Expect{u"other", other}}) {
        MGLImageObject* image = store.GetImage(e.name);
        ASSERT_NE(image, nullptr) << pass;
        EXPECT_EQ(image->GetBuffer()->parent, root) << pass;
        EXPECT_EQ(Pixels(image), e.pixels) << pass << " " << std::string(e.name, e.name + 3);
      }
      // Drawn into the source, it shows where the atlas holds it.
      const uint32_t red = 0xFFFF0000u;
      MGLImageObject* drawn = store.GetImage(u"other");
      ASSERT_EQ(drawn->SetPixelARGB(2, 2, &red), 0);
      const MGLImageBuffer* view = drawn->GetBuffer();
      EXPECT_EQ(PixelAt(atlas, view->placement.x + 2 - root->placement.x, view->placement.y + 2 - root->placement.y),
                red)
          << pass;
      drawn->SetPixelARGB(2, 2, &other[2 * 5 + 2]);
    }
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(g_countUsedImageBuffer, images);
}

// The same procedures run again and again over their own results: each
// run copies from the views the run before made, the sources keep their
// pixels and end as views of the newest atlas, the older ones are freed.
TEST(ProcedureRounds, RunningAgainOverTheViewsOfTheFirstRun) {
  const uint32_t before = HeapBlocks();
  const int32_t images = g_countUsedImageBuffer;
  {
    Assets store;
    AddImage(store, u"pic", MakeImage(8, 4));
    AddImage(store, u"other", MakeImage(5, 5, 2));
    auto* rep = new Repeater;
    rep->SetString(Repeater::propSource, u"pic");
    S3DSceneComposer::ResourceContainer* repeated = AddProcedure(store, u"rep", rep);
    S3DSceneComposer::ResourceContainer* packed =
        AddProcedure(store, u"atlas", OverSources<Atlas>({u"other", u"rep", u"pic"}));
    for (int run = 0; run < 3; ++run) {
      ASSERT_TRUE(repeated->RunProcedure(&store)) << run;
      ASSERT_TRUE(packed->RunProcedure(&store)) << run;
      MGLImageObject* made = store.GetImage(u"atlas");
      ASSERT_NE(made, nullptr) << run;
      MGLImageBuffer* root = mglGetRootImageBuffer(made->GetBuffer());
      MGLImageObject* pic = store.GetImage(u"pic");
      MGLImageObject* tiles = store.GetImage(u"rep");
      MGLImageObject* other = store.GetImage(u"other");
      for (MGLImageObject* image : {pic, tiles}) {
        EXPECT_EQ(image->GetBuffer()->parent, root) << run;
        EXPECT_EQ(PixelAt(image, 7, 3), PatternPixel(7, 3, 0)) << run;
      }
      EXPECT_EQ(PixelAt(tiles, 15, 7), PatternPixel(7, 3, 0)) << run;
      for (uint32_t f = 0; f < 2; ++f) {
        other->SelectFrame(f, 0);
        EXPECT_EQ(other->GetBuffer()->parent, root) << run;
        EXPECT_EQ(PixelAt(other, 4, 4), PatternPixel(4, 4, f)) << run;
      }
      other->SelectFrame(0, 0);
    }
    store.Clear();
  }
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(g_countUsedImageBuffer, images);
}

// An atlas or a repeater over an atlas: the inner
// atlas's sources end as views of the outer atlas's root at the inner
// atlas's place plus their own, so drawing into them shows in the outer
// atlas, also when the inner atlas's record is a view of a larger
// power-of-two root (a side of 50).
TEST(ProcedureRounds, AnAtlasOrARepeaterOverAnAtlasKeepsTheInnerSourcesShared) {
  for (const bool repeater : {false, true})
  for (const int32_t side : {128, 50}) {
    const uint32_t before = HeapBlocks();
    const int32_t images = g_countUsedImageBuffer;
    {
      Assets store;
      AddImage(store, u"pic", MakeImage(6, 5));
      auto* inner = new Atlas;
      inner->SetInteger(Atlas::propInitWidth, side);
      inner->SetInteger(Atlas::propInitHeight, side);
      inner->SetInteger(Atlas::propRefCount, 1);
      inner->SetString(Atlas::propHead, u"pic");
      ASSERT_TRUE(AddProcedure(store, u"inner", inner)->RunProcedure(&store));
      if (repeater) {
        auto* outer = new Repeater;
        outer->SetString(Repeater::propSource, u"inner");
        ASSERT_TRUE(AddProcedure(store, u"outer", outer)->RunProcedure(&store));
      } else {
        ASSERT_TRUE(AddProcedure(store, u"outer", OverSources<Atlas>({u"inner"}))->RunProcedure(&store));
      }
      MGLImageObject* made = store.GetImage(u"outer");
      ASSERT_NE(made, nullptr);
      MGLImageBuffer* root = mglGetRootImageBuffer(made->GetBuffer());
      MGLImageObject* pic = store.GetImage(u"pic");
      MGLImageObject* innerImage = store.GetImage(u"inner");
      EXPECT_EQ(innerImage->GetBuffer()->parent, root) << side;
      EXPECT_EQ(pic->GetBuffer()->parent, root) << side << " " << repeater << ": a parent is always the newest root";
      EXPECT_EQ(PixelAt(pic, 5, 4), PatternPixel(5, 4, 0)) << side;
      const uint32_t drawn = 0xFF00FF00u;
      ASSERT_EQ(pic->SetPixelARGB(3, 2, &drawn), 0);
      const MGLImageBuffer* view = pic->GetBuffer();
      const MGLImageBuffer* own = made->GetBuffer();
      const int32_t ox = own->parent ? own->placement.x : 0, oy = own->parent ? own->placement.y : 0;
      EXPECT_EQ(PixelAt(made, view->placement.x - ox + 3, view->placement.y - oy + 2), drawn) << side;
      const MGLImageBuffer* innerView = innerImage->GetBuffer();
      uint32_t read = 0;
      ASSERT_EQ(innerImage->GetPixelARGB(&read, view->placement.x - innerView->placement.x + 3,
                                         view->placement.y - innerView->placement.y + 2),
                0);
      EXPECT_EQ(read, drawn) << side << " " << repeater << ": the inner atlas shows it too";
      store.Clear();
    }
    EXPECT_EQ(HeapBlocks(), before);
    EXPECT_EQ(g_countUsedImageBuffer, images);
  }
}

// Ten thousand frames in one source image: packed or left out, quickly,
// each keeping its pixels.
TEST(ProcedureRounds, AnAtlasOfTenThousandFrames) {
  const uint32_t before = HeapBlocks();
  const int32_t images = g_countUsedImageBuffer;
  {
    Assets store;
    constexpr uint32_t kFrames = 10000;
    AddImage(store, u"many", MakeImage(3, 2, kFrames));
    S3DSceneComposer::ResourceContainer* c = AddProcedure(store, u"atlas", OverSources<Atlas>({u"many"}));
    ASSERT_TRUE(c->RunProcedure(&store));
    MGLImageObject* made = store.GetImage(u"atlas");
    ASSERT_NE(made, nullptr);
    MGLImageObject* many = store.GetImage(u"many");
    MGLImageBuffer* root = mglGetRootImageBuffer(made->GetBuffer());
    for (uint32_t f = 0; f < kFrames; f += 997) {
      many->SelectFrame(f, 0);
      EXPECT_EQ(many->GetBuffer()->parent, root) << f;
      EXPECT_EQ(PixelAt(many, 2, 1), PatternPixel(2, 1, f)) << f;
    }
    many->SelectFrame(0, 0);
    store.Clear();
  }
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(g_countUsedImageBuffer, images);
}

}  // namespace
}  // namespace MirelGL
