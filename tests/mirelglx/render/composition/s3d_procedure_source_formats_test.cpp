// Hostile sources of the image procedures: every image format a composition
// may hold (8-bit palette, grey, 16-bit, block-compressed), empty and
// one-pixel images, a source that is a view of a view, and a source drawn
// into on another thread while a procedure rebinds it. Each procedure
// either makes a correct image or answers 1 and leaves its source as it
// was; nothing is left in the engine heap.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_procedure_source_formats_test {

using namespace procedure_test;
using Repeater = S3DRsrcImageRepeaterProc;
using Inverter = S3DRsrcImageNormalInverseProc;
using Bump = S3DRsrcImageBumpNormalProc;
using Atlas = S3DResourceAtlasTextureProc;
using Builder = S3DRsrc3DTextureBuilderProc;

// The palette of the test's palette images: entry i a colour no other
// entry has, far from a grey ramp.
uint32_t PaletteColour(uint32_t i) { return 0xFF000000u | ((i * 37u) & 0xFF) << 16 | ((255u - i) & 0xFF) << 8 | 0x40u; }

// A w x h 8-bit palette image whose pixel (x, y) is entry (x + 3y) & 15.
MGLImage* MakePaletteImage(int32_t w, int32_t h) {
  auto* image = new MGLImage;
  if (image->CreateImage(w, h, formatRGB | formatFlagPalette, 8, 0) != 0) {
    delete image;
    return nullptr;
  }
  uint32_t palette[16];
  for (uint32_t i = 0; i < 16; ++i) palette[i] = PaletteColour(i);
  image->SetPaletteTable(palette, 16);
  MGLImageBuffer* b = image->GetBuffer();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->pixels[int64_t(y) * b->info.pitchLine + x] = uint8_t((x + 3 * y) & 15);
  return image;
}

// Every pixel of the selected frame as formatARGB, read through the colour
// conversion (which applies a palette), row by row; empty on failure.
std::vector<uint32_t> ArgbPixels(MGLImageObject* image) {
  std::vector<uint32_t> out;
  MGLImage argb;
  const int32_t w = image->GetWidth(), h = image->GetHeight();
  if (argb.CreateImage(w, h, formatARGB, 32, 0) != 0 || argb.ConvertImage(image, 0, 0, nullptr) != 0) return out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(PixelAt(&argb, x, y));
  return out;
}

class SourceFormatTest : public StoreImagesTest {
 protected:
  template <class Proc>
  Proc* Add(const char16_t* name, const char16_t* source) {
    auto* proc = new Proc;
    proc->SetString(Proc::propSource, source);
    m_containers.push_back(AddProcedure(m_store, name, proc));
    return proc;
  }
  std::vector<S3DSceneComposer::ResourceContainer*> m_containers;
};

// The repeater keeps the source's colours, whatever its format: the tiles
// read as the source did, and so does the source, now a view of the first
// tile.
TEST_F(SourceFormatTest, TheRepeaterKeepsTheColoursOfEveryFormat) {
  struct Case {
    const char* name;
    std::function<MGLImage*()> make;
  };
  const Case cases[] = {
      {"argb", [] { return MakeImage(6, 5); }},
      {"palette", [] { return MakePaletteImage(6, 5); }},
      {"grey", [] { return MakeImage(6, 5, 1, formatGray, 8); }},
      {"rgb 16", [] { return MakeImage(6, 5, 1, formatRGB, 16); }},
      {"one pixel", [] { return MakeImage(1, 1); }},
  };
  for (const Case& c : cases) {
    MGLImage* source = c.make();
    ASSERT_NE(source, nullptr) << c.name;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    const std::vector<uint32_t> expected = ArgbPixels(source);
    ASSERT_EQ(expected.size(), size_t(w * h)) << c.name;
    AddImage(m_store, u"src", source);
    auto* rep = Add<Repeater>(u"rep", u"src");
    rep->SetInteger(Repeater::propXRepeat, 3);
    rep->SetInteger(Repeater::propYRepeat, 2);
    ASSERT_TRUE(m_containers.back()->RunProcedure(&m_store)) << c.name;
    MGLImageObject* tiles = m_store.GetImage(u"rep");
    MGLImageObject* src = m_store.GetImage(u"src");
    ASSERT_NE(tiles, nullptr) << c.name;
    ASSERT_EQ(tiles->GetWidth(), 3 * w) << c.name;
    ASSERT_EQ(tiles->GetHeight(), 2 * h) << c.name;
    const std::vector<uint32_t> tiled = ArgbPixels(tiles);
    ASSERT_EQ(tiled.size(), size_t(6 * w * h)) << c.name;
    for (int32_t y = 0; y < 2 * h; ++y)
      for (int32_t x = 0; x < 3 * w; ++x)
        EXPECT_EQ(tiled[size_t(y * 3 * w + x)], expected[size_t((y % h) * w + x % w)]) << c.name << " " << x << ","
                                                                                      << y;
    EXPECT_EQ(ArgbPixels(src), expected) << c.name << " source";
    m_store.Clear();
    m_containers.clear();
  }
}

// Block-compressed pixels cannot be copied tile by tile (the copy moves
// bytes of pixel rows, which a block layout does not have): the repeater
// answers 1 and the source keeps its own record and blocks, at block
// sizes and beside them.
TEST_F(SourceFormatTest, TheRepeaterLeavesABlockCompressedSourceAlone) {
  for (const int32_t side : {8, 6, 4}) {
    MGLImage* source = MakeImage(side, side);
    ASSERT_NE(source, nullptr);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        const uint32_t colour = 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 30) << 8 | uint32_t(x * y * 7);
        source->SetPixelARGB(x, y, &colour);
      }
    ASSERT_EQ(source->NormalizeFormat(formatARGB | formatFlagBC1, 4, 0, 0, 0), 0);
    MGLImageBuffer* own = source->GetBuffer();
    if (!(own->info.format & formatFlagBC1)) {
      delete source;
      continue;  // the image services keep sides that are no blocks uncompressed
    }
    const int64_t bytes = int64_t(own->info.pitchLine) * ((side + 3) / 4 * 4);
    const std::vector<uint8_t> blocks(own->pixels, own->pixels + bytes);
    AddImage(m_store, u"src", source);
    Add<Repeater>(u"rep", u"src");
    EXPECT_TRUE(m_containers.back()->RunProcedure(&m_store)) << side;
    EXPECT_EQ(m_store.GetImage(u"rep"), nullptr) << side;
    MGLImageBuffer* after = m_store.GetImage(u"src")->GetBuffer();
    EXPECT_EQ(after, own) << side;
    EXPECT_EQ(after->parent, nullptr) << side;
    EXPECT_EQ(std::vector<uint8_t>(after->pixels, after->pixels + bytes), blocks) << side;
    m_store.Clear();
    m_containers.clear();
  }
}

// The inverter and the normal map read every format through the colour
// conversion; a block-compressed source they cannot read answers 1 and
// is left as it was.
TEST_F(SourceFormatTest, InverterAndNormalMapOfEveryFormat) {
  struct Case {
    const char* name;
    std::function<MGLImage*()> make;
  };
  const Case cases[] = {
      {"palette", [] { return MakePaletteImage(8, 8); }},
      {"grey", [] { return MakeImage(8, 8, 1, formatGray, 8); }},
      {"rgb 16", [] { return MakeImage(8, 8, 1, formatRGB, 16); }},
      {"one pixel", [] { return MakeImage(1, 1); }},
      {"block-compressed",
       [] {
         MGLImage* image = MakeImage(8, 8);
         if (image && image->NormalizeFormat(formatARGB | formatFlagBC1, 4, 0, 0, 0) != 0) {
           delete image;
           return static_cast<MGLImage*>(nullptr);
         }
         return image;
       }},
  };
  for (const Case& c : cases) {
    MGLImage* source = c.make();
    ASSERT_NE(source, nullptr) << c.name;
    const bool compressed = (source->GetImageFormat() & formatFlagBC1) != 0;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    const std::vector<uint32_t> expected = compressed ? std::vector<uint32_t>() : ArgbPixels(source);
    AddImage(m_store, u"src", source);
    auto* inv = Add<Inverter>(u"inv", u"src");
    inv->SetBoolean(Inverter::propChannel1, false);
    inv->SetBoolean(Inverter::propChannel0, true);
    Add<Bump>(u"bump", u"src");
    for (auto* container : m_containers) ASSERT_TRUE(container->RunProcedure(&m_store)) << c.name;
    MGLImageObject* inverted = m_store.GetImage(u"inv");
    MGLImageObject* normals = m_store.GetImage(u"bump");
    if (!compressed) {
      ASSERT_NE(inverted, nullptr) << c.name;
      ASSERT_NE(normals, nullptr) << c.name;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t e = expected[size_t(y * w + x)];
          const uint32_t red = (e >> 16) & 0xFF;
          const uint32_t flipped = red <= 1 ? 255 : 256 - red;
          EXPECT_EQ(PixelAt(inverted, x, y), (e & 0xFF00FFFFu) | flipped << 16) << c.name << " " << x << "," << y;
          EXPECT_EQ(PixelAt(normals, x, y) >> 24, 0xFFu) << c.name;
        }
    }
    // The source is never changed by either.
    MGLImageObject* src = m_store.GetImage(u"src");
    EXPECT_EQ(src->GetWidth(), w) << c.name;
    if (!compressed) {
      EXPECT_EQ(ArgbPixels(src), expected) << c.name;
    } else {
      EXPECT_NE(src->GetImageFormat() & formatFlagBC1, 0u);
      EXPECT_EQ(inverted, nullptr);
      EXPECT_EQ(normals, nullptr);
    }
    m_store.Clear();
    m_containers.clear();
  }
}

// The atlas and the builder over a source of every format: the source
// reads the same colours afterwards (converted in place, then a view of
// the atlas), and the builder's slice holds them too.
TEST_F(SourceFormatTest, AtlasAndBuilderKeepTheColoursOfEveryFormat) {
  struct Case {
    const char* name;
    std::function<MGLImage*()> make;
  };
  const Case cases[] = {
      {"palette", [] { return MakePaletteImage(7, 5); }},
      {"grey", [] { return MakeImage(7, 5, 1, formatGray, 8); }},
      {"rgb 16", [] { return MakeImage(7, 5, 1, formatRGB, 16); }},
      {"abgr", [] { return MakeImage(7, 5, 1, formatABGR, 32); }},
      {"one pixel", [] { return MakeImage(1, 1); }},
  };
  for (const Case& c : cases) {
    MGLImage* source = c.make();
    ASSERT_NE(source, nullptr) << c.name;
    const std::vector<uint32_t> expected = ArgbPixels(source);
    ASSERT_FALSE(expected.empty()) << c.name;
    AddImage(m_store, u"src", source);
    auto* builder = new Builder;
    builder->SetString(Builder::propHead, u"src");
    m_containers.push_back(AddProcedure(m_store, u"stack", builder));
    m_containers.push_back(AddProcedure(m_store, u"atlas", OverSources<Atlas>({u"src"})));
    for (auto* container : m_containers) ASSERT_TRUE(container->RunProcedure(&m_store)) << c.name;
    MGLImageObject* src = m_store.GetImage(u"src");
    EXPECT_EQ(ArgbPixels(src), expected) << c.name;
    MGLImageObject* made = m_store.GetImage(u"atlas");
    ASSERT_NE(made, nullptr) << c.name;
    EXPECT_EQ(src->GetBuffer()->parent, mglGetRootImageBuffer(made->GetBuffer())) << c.name;
    MGLImageObject* stack = m_store.GetImage(u"stack");
    ASSERT_NE(stack, nullptr) << c.name;
    const int32_t w = src->GetWidth(), h = src->GetHeight();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        EXPECT_EQ(PixelAt(stack, x, y), expected[size_t(y * w + x)]) << c.name << " " << x << "," << y;
    m_store.Clear();
    m_containers.clear();
  }
}

// A source image that was never created (no frame, no pixels): the
// single-source procedures answer 1, the atlas and the builder make their
// empty 16 x 16 image; nothing crashes or stays behind.
TEST_F(SourceFormatTest, AnImageWithoutPixelsAsEverySource) {
  AddImage(m_store, u"none", new MGLImage);
  Add<Repeater>(u"rep", u"none");
  Add<Inverter>(u"inv", u"none");
  Add<Bump>(u"bump", u"none");
  m_containers.push_back(AddProcedure(m_store, u"atlas", OverSources<Atlas>({u"none"})));
  auto* builder = new Builder;
  builder->SetString(Builder::propHead, u"none");
  m_containers.push_back(AddProcedure(m_store, u"stack", builder));
  for (auto* container : m_containers) EXPECT_TRUE(container->RunProcedure(&m_store));
  for (const char16_t* name : {u"rep", u"inv", u"bump"}) EXPECT_EQ(m_store.GetImage(name), nullptr);
  for (const char16_t* name : {u"atlas", u"stack"}) {
    MGLImageObject* made = m_store.GetImage(name);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetWidth(), 16);
    EXPECT_EQ(made->GetHeight(), 16);
  }
}

// A source that is a view of a view (a repeater over a repeater's source)
// keeps its pixels through an atlas and a builder over it, and the views
// end up views of one root.
TEST_F(SourceFormatTest, ViewsOfViewsThroughRepeatersAtlasAndBuilder) {
  AddImage(m_store, u"src", MakeImage(8, 4));
  Add<Repeater>(u"rep1", u"src");
  Add<Repeater>(u"rep2", u"rep1");
  m_containers.push_back(AddProcedure(m_store, u"atlas", OverSources<Atlas>({u"src", u"rep2", u"rep1"})));
  m_containers.push_back(AddProcedure(m_store, u"stack", OverSources<Builder>({u"rep1", u"src"})));
  for (auto* container : m_containers) ASSERT_TRUE(container->RunProcedure(&m_store));
  MGLImageObject* made = m_store.GetImage(u"atlas");
  ASSERT_NE(made, nullptr);
  MGLImageBuffer* root = mglGetRootImageBuffer(made->GetBuffer());
  for (const char16_t* name : {u"src", u"rep1", u"rep2"}) {
    MGLImageObject* image = m_store.GetImage(name);
    ASSERT_NE(image, nullptr);
    MGLImageBuffer* b = image->GetBuffer();
    EXPECT_EQ(b->parent, root) << Text(name).size();
    for (int32_t y = 0; y < image->GetHeight(); ++y)
      for (int32_t x = 0; x < image->GetWidth(); ++x)
        ASSERT_EQ(PixelAt(image, x, y), PatternPixel(x % 8, y % 4, 0)) << x << "," << y;
  }
  MGLImageObject* stack = m_store.GetImage(u"stack");
  ASSERT_NE(stack, nullptr);
  ASSERT_EQ(stack->GetFrameCount(), 2u);
  stack->SelectFrame(1, 0);
  EXPECT_EQ(PixelAt(stack, 7, 3), PatternPixel(7, 3, 0));
  stack->SelectFrame(0, 0);
}

// Another thread draws into the sources without pause while the atlas and
// the repeater rebind them: no access goes to freed pixels (the sanitized
// pass sees it) and the results hold the sources' pixels.
TEST_F(SourceFormatTest, DrawingOnAnotherThreadWhileTheSourcesAreRebound) {
  for (int round = 0; round < 4; ++round) {
    AddImage(m_store, u"a", MakeImage(32, 32));
    AddImage(m_store, u"b", MakeImage(16, 16));
    AddImage(m_store, u"g", MakeImage(8, 8, 1, formatGray, 8));  // converted in place by the atlas
    MGLImageObject* a = m_store.GetImage(u"a");
    MGLImageObject* b = m_store.GetImage(u"b");
    MGLImageObject* g = m_store.GetImage(u"g");
    const std::vector<uint32_t> grey = ArgbPixels(g);
    std::atomic<bool> stop{false};
    std::thread painter([&] {
      const uint32_t colour = 0xFF123456u;
      const MGLImageRect corner(0, 0, 1, 1);
      while (!stop.load()) {
        a->FillImage(&colour, &corner);
        b->FillImage(&colour, &corner);
        g->FillImage(&colour, &corner);
        uint32_t read = 0;
        a->GetPixelARGB(&read, 31, 31);
      }
    });
    Add<Repeater>(u"rep", u"b");
    m_containers.push_back(AddProcedure(m_store, u"atlas", OverSources<Atlas>({u"a", u"rep", u"g"})));
    for (auto* container : m_containers) EXPECT_TRUE(container->RunProcedure(&m_store));
    stop.store(true);
    painter.join();
    EXPECT_EQ(PixelAt(a, 31, 31), PatternPixel(31, 31, 0));
    EXPECT_EQ(PixelAt(b, 15, 15), PatternPixel(15, 15, 0));
    EXPECT_EQ(ArgbPixels(g)[63], grey[63]);
    m_store.Clear();
    m_containers.clear();
  }
}

}  // namespace
}  // namespace MirelGL
