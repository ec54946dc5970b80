// The single-source image procedures: the repeater (tiles, the source made a
// view of the first tile, views already on the source moved along, the
// image limits), the channel inverter and the bump-to-normal converter,
// and their shared source look-up.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_normal_map.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_image_single_source_procs_test {

using namespace procedure_test;
using Repeater = S3DRsrcImageRepeaterProc;
using Inverter = S3DRsrcImageNormalInverseProc;
using Bump = S3DRsrcImageBumpNormalProc;

// Runs a procedure in two ways: through its container with RunNamed, which leaves the result in
// the store, or directly with Answer, which shows the bare result code and throws the object away.
class SingleSourceTest : public StoreImagesTest {
 protected:
  // The procedure as resource name over the source, run once: its answer.
  // The result (when any) is the store's image of that name.
  template <class Proc>
  Proc* Add(const char16_t* name, const char16_t* source) {
    auto* proc = new Proc;
    proc->SetString(Proc::propSource, source);
    // Adding under a name used before replaces the map entry, so RunNamed works on the latest
    // procedure of that name.
    m_containers[name] = AddProcedure(m_store, name, proc);
    return proc;
  }
  // Needs an earlier Add of the same name, since operator[] creates a null entry for an unknown
  // one.
  bool RunNamed(const char16_t* name) { return m_containers[name]->RunProcedure(&m_store); }
  // The answer of the procedure's own run on the store (its container is
  // not touched), the object deleted.
  template <class Proc>
  ZSLResult Answer(Proc& proc) {
    ZSLObject* object = nullptr;
    const ZSLResult r = proc.Run(object, &m_store);
    // Checks the contract on every direct run: an object comes back exactly when the result is 0,
    // so neither a refusal nor a pending answer may hand one out.
    EXPECT_EQ(object != nullptr, r == 0);
    delete object;
    return r;
  }

  std::map<std::u16string, S3DSceneComposer::ResourceContainer*> m_containers;
};

// --- the shared look-up

TEST_F(SingleSourceTest, PendingMissingAndOwnSourcesMakeNothing) {
  // The three procedures are separate types, so each is wrapped in a function of the same
  // signature and the loop below can put all of them through the same checks.
  const std::function<ZSLResult(const char16_t*, const char16_t*)> runs[] = {
      [&](const char16_t* self, const char16_t* source) {
        Repeater* p = Add<Repeater>(self, source);
        return Answer(*p);
      },
      [&](const char16_t* self, const char16_t* source) {
        Inverter* p = Add<Inverter>(self, source);
        return Answer(*p);
      },
      [&](const char16_t* self, const char16_t* source) {
        Bump* p = Add<Bump>(self, source);
        return Answer(*p);
      },
  };
  // This source is never run in this test, so it stays pending for all three procedures.
  AddProcedure(m_store, u"later", new WaitingProcedure(1, 4, 4));
  for (const auto& run : runs) {
    // Made anew in each round, because a successful repeater run turns its source into a view, and
    // the parent check below needs a source that is not one.
    AddImage(m_store, u"ready", MakeImage(4, 4));
    // Pending differs from the refusal code 1: a pending source may still arrive, whereas a
    // missing, empty or self-naming one is refused at once.
    EXPECT_EQ(run(u"p", u"later"), ImageProcedure::kResultPending);
    EXPECT_EQ(run(u"p", u"missing"), 1);
    EXPECT_EQ(run(u"p", u""), 1);
    EXPECT_EQ(run(u"p", u"p"), 1) << "its own resource";
    EXPECT_EQ(m_store.GetImage(u"ready")->GetBuffer()->parent, nullptr) << "sources of refusals are left alone";
    EXPECT_EQ(run(u"p", u"ready"), 0);
    // Frees the name for the next kind of procedure.
    m_store.RemoveResource(u"p");
  }
}

TEST_F(SingleSourceTest, ThePendingSourceIsWaitedForAcrossRounds) {
  AddProcedure(m_store, u"late", new WaitingProcedure(1, 8, 4));
  Add<Bump>(u"normals", u"late");
  // The order of the runs matters. The source answers pending once and delivers on its second run;
  // only then can the converter finish, with the source's width of 8.
  EXPECT_FALSE(RunNamed(u"normals")) << "the source is still pending";
  EXPECT_FALSE(m_store.FindResource(u"late")->RunProcedure(&m_store));
  EXPECT_TRUE(m_store.FindResource(u"late")->RunProcedure(&m_store));
  EXPECT_TRUE(RunNamed(u"normals"));
  ASSERT_NE(m_store.GetImage(u"normals"), nullptr);
  EXPECT_EQ(m_store.GetImage(u"normals")->GetWidth(), 8);
}

TEST_F(SingleSourceTest, ChoicesAndPropertyTables) {
  Repeater rep;
  Inverter inv;
  Bump bump;
  MSystem::SObjectArray<MSystem::SString> names;
  // All three go through the base pointer, so the choice list and property 0 are checked as shared
  // behaviour.
  for (S3DSingleSourceImageProc* p : {static_cast<S3DSingleSourceImageProc*>(&rep),
                                      static_cast<S3DSingleSourceImageProc*>(&inv),
                                      static_cast<S3DSingleSourceImageProc*>(&bump)}) {
    EXPECT_TRUE(p->GetChoiceList(0, names));
    // Only property 0 offers choices. For it the call answers true even when the list stays empty.
    EXPECT_FALSE(p->GetChoiceList(1, names));
    EXPECT_EQ(names.GetLength(), 0u) << "no composer";
    EXPECT_EQ(Text(p->GetPropertyKey(0)), u"ref_image");
    EXPECT_EQ(Text(p->GetPropertyLabel(0)), u"元画像");
    EXPECT_EQ(p->GetPropertyType(0), 10);
    EXPECT_EQ(p->GetPropertyFlags(0), 5u);
    // Property 1 is not a string in any of the three, and reading it as one gives an empty text,
    // not null.
    EXPECT_EQ(Text(p->GetString(1)), u"");
  }
  EXPECT_EQ(rep.GetPropertyCount(), 3u);
  EXPECT_EQ(Text(rep.GetPropertyLabel(2)), u"ｙ反復数");
  EXPECT_EQ(inv.GetPropertyCount(), 7u);
  EXPECT_EQ(Text(inv.GetPropertyDescription(6)), u"画像のチャネル3を反転する");
  EXPECT_EQ(bump.GetPropertyCount(), 4u);
  EXPECT_EQ(Text(bump.GetPropertyKey(3)), u"height");
  EXPECT_EQ(bump.GetPropertyFlags(3), 0x41u);
  double lo = -1, hi = -1;
  EXPECT_TRUE(bump.GetPropertyRange(3, lo, hi));
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 5.0);
  // The range of 0 to 5 does not bind the setter, in contrast to the repeat counts, which are held
  // when stored.
  bump.SetScalar(Bump::propHeight, 9.5);
  EXPECT_EQ(bump.GetScalar(Bump::propHeight), 9.5) << "not clamped";
  EXPECT_FALSE(inv.GetBoolean(Inverter::propChannel0));
  EXPECT_TRUE(inv.GetBoolean(Inverter::propChannel1)) << "green by default";
}

// --- repeater

TEST_F(SingleSourceTest, TheRepeaterTilesAndTheSourceSharesTheFirstTile) {
  // With the default two repeats each way, 64 by 32 becomes 128 by 64.
  AddImage(m_store, u"src", MakeImage(64, 32));
  Add<Repeater>(u"rep", u"src");
  ASSERT_TRUE(RunNamed(u"rep"));
  MGLImageObject* rep = m_store.GetImage(u"rep");
  MGLImageObject* src = m_store.GetImage(u"src");
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->GetWidth(), 128);
  EXPECT_EQ(rep->GetHeight(), 64);
  EXPECT_EQ(rep->GetImageFormat(), formatARGB);
  // The steps of 7 and 5 sample all four tiles without visiting every pixel. Pixel (70, 35), for
  // instance, must equal source pixel (6, 3).
  for (int32_t y = 0; y < 64; y += 7)
    for (int32_t x = 0; x < 128; x += 5)
      ASSERT_EQ(PixelAt(rep, x, y), PatternPixel(x % 64, y % 32, 0)) << x << "," << y;
  // After the run the source no longer has pixels of its own: its buffer is a view whose parent is
  // the result, still 64 by 32 in size.
  ASSERT_EQ(src->GetBuffer()->parent, rep->GetBuffer());
  EXPECT_EQ(src->GetWidth(), 64);
  EXPECT_EQ(src->GetHeight(), 32);

  // Drawn into the first tile, it shows in the source, and back; the other
  // tiles are copies of their own.
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  ASSERT_EQ(rep->SetPixelARGB(5, 6, &red), 0);
  EXPECT_EQ(PixelAt(src, 5, 6), red);
  ASSERT_EQ(src->SetPixelARGB(63, 31, &blue), 0);
  EXPECT_EQ(PixelAt(rep, 63, 31), blue);
  // Column 69 is column 5 of the second tile. It keeps the old pattern although red was drawn at
  // (5, 6), so the tiles do not share memory.
  EXPECT_EQ(PixelAt(rep, 64 + 5, 6), PatternPixel(5, 6, 0));
}

TEST_F(SingleSourceTest, RepeatCountsAreHeldToOneToThirtyTwo) {
  Repeater rep;
  EXPECT_EQ(rep.GetInteger(Repeater::propXRepeat), 2);
  EXPECT_EQ(rep.GetInteger(Repeater::propYRepeat), 2);
  struct Case {
    int32_t set, stored;
  } const cases[] = {{0, 1}, {-7, 1}, {1, 1}, {32, 32}, {33, 32}, {100, 32}, {INT32_MIN, 1}, {INT32_MAX, 32}};
  // Both counts take every value, including the integer extremes, so neither axis can miss the
  // limits that keep a count between 1 and 32.
  for (const Case& c : cases)
    for (const uint32_t index : {uint32_t(Repeater::propXRepeat), uint32_t(Repeater::propYRepeat)}) {
      rep.SetInteger(index, c.set);
      EXPECT_EQ(rep.GetInteger(index), c.stored) << index << " " << c.set;
    }
  // Property 0 is the source name, so the integer write is ignored and the read gives 0.
  rep.SetInteger(0, 5);
  EXPECT_EQ(rep.GetInteger(0), 0) << "no integer property";
}

// The repeater of a result that others view: those views move onto the
// repeater's image with the offsets summed, so no view is left on a record
// that is a view itself, and they still share the pixels.
TEST_F(SingleSourceTest, ViewsOnTheSourceMoveOntoTheRepeatedImage) {
  AddImage(m_store, u"tile", MakeImage(4, 3));
  // Running the pair first makes the tile a view inside it, which sets up the chain the repeater
  // has to flatten.
  ASSERT_TRUE(AddProcedure(m_store, u"pair", new PlacedCopyProcedure(u"tile", false))->RunProcedure(&m_store));
  MGLImageBuffer* tile = m_store.GetImage(u"tile")->GetBuffer();
  ASSERT_EQ(tile->parent, m_store.GetImage(u"pair")->GetBuffer());
  Repeater* rep = Add<Repeater>(u"rep", u"pair");
  // Three copies across and one down: the pair is 8 wide, so the result is 24 wide.
  rep->SetInteger(Repeater::propXRepeat, 3);
  rep->SetInteger(Repeater::propYRepeat, 1);
  ASSERT_TRUE(RunNamed(u"rep"));
  MGLImageObject* out = m_store.GetImage(u"rep");
  ASSERT_NE(out, nullptr);
  MGLImageBuffer* root = out->GetBuffer();
  EXPECT_EQ(out->GetWidth(), 24);
  EXPECT_EQ(m_store.GetImage(u"pair")->GetBuffer()->parent, root);
  ASSERT_EQ(tile->parent, root) << "moved from the pair (now a view) to the root";
  // The tile lay at x = 4 in the pair and the pair lies at 0 in the result, so the sum is 4. Tile
  // pixel (1, 2) is therefore pixel (5, 2) of the result, which the green pixel below confirms.
  EXPECT_EQ(tile->placement.x, 4);
  EXPECT_EQ(tile->placement.y, 0);
  EXPECT_EQ(root->parent, nullptr);
  const uint32_t green = 0xFF00FF00u;
  ASSERT_EQ(m_store.GetImage(u"tile")->SetPixelARGB(1, 2, &green), 0);
  EXPECT_EQ(PixelAt(out, 5, 2), green);
  EXPECT_EQ(PixelAt(m_store.GetImage(u"pair"), 5, 2), green);
  // The second copy begins at column 8, so its counterpart of the green pixel is column 13, which
  // still shows the pattern.
  EXPECT_EQ(PixelAt(out, 8 + 5, 2), PatternPixel(1, 2, 0)) << "the second copy is its own";

  MSystem::SArray<MGLImageBuffer*> listed;
  EXPECT_EQ(rep->CollectSourceBuffers(&m_store, listed), 0);
  // The length is asserted before the first entry is read, as an index into a shorter list would
  // be out of range.
  ASSERT_EQ(listed.GetLength(), 2u) << "the pair's list (the tile), then the pair's frame";
  EXPECT_EQ(listed[0], tile);
}

// Sizes come from documents: a result past the image limits answers 1 and
// changes nothing (it allocated nothing and made no view).
TEST_F(SingleSourceTest, RepeatedSizesPastTheImageLimitsMakeNothing) {
  struct Case {
    int32_t w, h, x, y;
  } const cases[] = {
      {1100, 1, 32, 1},     // 35,200 columns: past the largest side
      {1, 1100, 1, 30},     // 33,000 rows
      {1024, 1024, 32, 32}, // 32,768 square: 4 GiB of pixels
  };
  for (const Case& c : cases) {
    auto* big = new MGLImage;  // zeros: a pattern would take long to draw
    ASSERT_EQ(big->CreateImage(c.w, c.h, formatARGB, 32, 0), 0);
    AddImage(m_store, u"big", big);
    // Read after the big image exists, so the count changes only if the refused run leaves a
    // buffer behind.
    const int32_t images = g_countUsedImageBuffer;
    Repeater* rep = Add<Repeater>(u"rep", u"big");
    rep->SetInteger(Repeater::propXRepeat, c.x);
    rep->SetInteger(Repeater::propYRepeat, c.y);
    EXPECT_EQ(Answer(*rep), 1) << c.w << "x" << c.h;
    EXPECT_EQ(g_countUsedImageBuffer, images);
    // A refusal must come before the source is turned into a view; otherwise the source would
    // depend on a result that was never made.
    EXPECT_EQ(m_store.GetImage(u"big")->GetBuffer()->parent, nullptr);
    // Both names are cleared, so the next case starts with its own source and procedure.
    m_store.RemoveResource(u"rep");
    m_store.RemoveResource(u"big");
  }
}

// --- channel inverter

TEST_F(SingleSourceTest, TheInverterMapsChosenChannelsAroundTheMiddle) {
  auto* src = new MGLImage;
  ASSERT_EQ(src->CreateImage(4, 1, formatARGB, 32, 0), 0);
  // The pixels hold the edge values 0, 1, 2, 0x7F, 0x80 and 0xFF, where 256 - v and 255 - v give
  // different answers.
  const uint32_t pixels[4] = {0xFF0A00C8u, 0x01800102u, 0x7FFF7F80u, 0x00000000u};  // ARGB words
  for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(src->SetPixelARGB(x, 0, &pixels[x]), 0);
  AddImage(m_store, u"src", src);
  struct Case {
    // The flags run from red to alpha, while the words below have alpha in the top byte, so the
    // last flag governs the first two hex digits.
    bool channels[4];  // red, green, blue, alpha
    uint32_t out[4];
  } const cases[] = {
      // Defaults: green only; (10, 0, 200, 255) becomes (10, 255, 200, 255).
      {{false, true, false, false}, {0xFF0AFFC8u, 0x0180FF02u, 0x7FFF8180u, 0x0000FF00u}},
      // Alpha too: 255 becomes 1, 1 becomes 255 (256 - v, held to 255).
      {{false, true, false, true}, {0x010AFFC8u, 0xFF80FF02u, 0x81FF8180u, 0xFF00FF00u}},
      {{true, false, true, false}, {0xFFF60038u, 0x018001FEu, 0x7F017F80u, 0x00FF00FFu}},
      {{false, false, false, false}, {0xFF0A00C8u, 0x01800102u, 0x7FFF7F80u, 0x00000000u}},
  };
  for (const Case& c : cases) {
    Inverter* inv = Add<Inverter>(u"inv", u"src");
    // Relies on the four channel properties having consecutive indices in the order of the flags.
    for (uint32_t k = 0; k < 4; ++k) inv->SetBoolean(Inverter::propChannel0 + k, c.channels[k]);
    ASSERT_TRUE(RunNamed(u"inv"));
    MGLImageObject* out = m_store.GetImage(u"inv");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetImageFormat(), formatARGB);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(out, x, 0), c.out[x]) << std::hex << c.out[x];
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(m_store.GetImage(u"src"), x, 0), pixels[x]) << "untouched";
    // Unlike the repeater, the inverter writes to an image of its own, so its source keeps both
    // its pixels and its buffer.
    EXPECT_EQ(m_store.GetImage(u"src")->GetBuffer()->parent, nullptr);
    EXPECT_EQ(out->GetBufferFlags() & MGLImageObject::bufferSampleTiling, MGLImageObject::bufferSampleTiling);
    m_store.RemoveResource(u"inv");
  }
}

TEST_F(SingleSourceTest, TheInverterConvertsOtherFormatsAndAsksForTheTextureFlags) {
  // A 24-bit source without alpha forces the conversion: the result must still be ARGB.
  AddImage(m_store, u"rgb", MakeImage(3, 2, 1, formatRGB, 24));
  Inverter* inv = Add<Inverter>(u"inv", u"rgb");
  inv->SetBoolean(Inverter::propMipmap, true);
  ASSERT_TRUE(RunNamed(u"inv"));
  MGLImageObject* out = m_store.GetImage(u"inv");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetImageFormat(), formatARGB);
  const uint64_t asked = MGLImageObject::bufferSampleTiling | MGLImageObject::bufferForMipmapTexture;
  EXPECT_EQ(out->GetBufferFlags() & asked, asked);
  const uint32_t p = PatternPixel(2, 1, 0);
  // Works out the default, green-only inversion by hand: the other three bytes are kept, and green
  // becomes 256 - g, or 0xFF when g is 0, since 256 does not fit in a byte.
  EXPECT_EQ(PixelAt(out, 2, 1), (p & 0xFFFF00FFu) | ((p & 0xFF00u) == 0 ? 0xFF00u : (256u - ((p >> 8) & 0xFF)) << 8));
}

// --- bump to normal

TEST_F(SingleSourceTest, BumpToNormalOfFlatAndOfAColumn) {
  auto* flat = new MGLImage;
  ASSERT_EQ(flat->CreateImage(6, 4, formatARGB, 32, 0), 0);
  const uint32_t grey = 0xFF808080u;
  ASSERT_EQ(flat->FillImage(&grey, nullptr), 0);
  AddImage(m_store, u"flat", flat);
  // Column 0 is high and the other five are low, which gives one step up and one step down in each
  // row.
  auto* column = new MGLImage;
  ASSERT_EQ(column->CreateImage(6, 4, formatARGB, 32, 0), 0);
  const uint32_t dark = 0xFF101010u, bright = 0xFFF0F0F0u;
  ASSERT_EQ(column->FillImage(&dark, nullptr), 0);
  for (int32_t y = 0; y < 4; ++y) ASSERT_EQ(column->SetPixelARGB(0, y, &bright), 0);
  AddImage(m_store, u"column", column);

  Add<Bump>(u"n_flat", u"flat");
  Bump* steep = Add<Bump>(u"n_column", u"column");
  // The height is set after Add but before the run, because the run is what uses it. The flat
  // image keeps the default height, which cannot matter without slopes.
  steep->SetScalar(Bump::propHeight, 2.0);
  ASSERT_TRUE(RunNamed(u"n_flat"));
  ASSERT_TRUE(RunNamed(u"n_column"));
  MGLImageObject* n = m_store.GetImage(u"n_flat");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->GetWidth(), 6);
  EXPECT_EQ(n->GetBufferFlags() & MGLImageObject::bufferSampleTiling, MGLImageObject::bufferSampleTiling);
  // With no slope the normal points straight out: red and green sit at the middle, 0x80, and blue
  // is full.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(n, x, y), 0xFF8080FFu) << x << "," << y;
  MGLImageObject* c = m_store.GetImage(u"n_column");
  for (int32_t y = 0; y < 4; ++y) {
    const auto red = [&](int32_t x) { return (PixelAt(c, x, y) >> 16) & 0xFF; };
    // Each pixel is compared with its left neighbour, and column 0 wraps round to column 5 so that
    // the result tiles. The rise there takes red below 128, the fall at column 1 takes it above,
    // and column 3, among equals, stays at 128.
    EXPECT_LT(red(0), 128u) << "column 0 rises from the last column";
    EXPECT_GT(red(1), 128u);
    EXPECT_EQ(red(3), 128u);
    // The heights are the pixel's own 0xF0, the wrapped left neighbour's 0x10 and the neighbouring
    // row's 0xF0. Rows are identical, so the same value holds for every y.
    EXPECT_EQ(PixelAt(c, 0, y), mglNormalPixelFromHeights(0xF0, 0x10, 0xF0, 2.0f));
  }
}

}  // namespace
}  // namespace MirelGL
