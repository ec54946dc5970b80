// The transparency-drawer, blend-alpha and tone filters.
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "system/s_chunk_file.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_simple_filters_test {

using test::RecordingPaintContext;
using test_support::MemoryFile;

// Returns the image row by row as 32-bit values. Each row starts at y times pitchLine, not at
// width x 4, so padding between rows never reaches the result. The image must have four bytes per
// pixel, so the 8-bit mask can't be read this way.
std::vector<uint32_t> Pixels(MGLImageObject& image) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t x = 0; x < b.info.width; ++x)
      out.push_back(*reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4));
  return out;
}

// Stores one value per pixel in the order Pixels returns them, so a fill and a read can be
// compared directly. The vector must hold at least width x height values. The return type is void
// because ASSERT_TRUE needs that, and a failed assertion leaves only this helper, not the calling
// test.
void FillPixels(MGLImageObject& image, const std::vector<uint32_t>& pixels) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t x = 0; x < b.info.width; ++x)
      *reinterpret_cast<uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4) = pixels[y * b.info.width + x];
}

// ---- Transparency drawer ----

TEST(SpriteFilterTransparencyDrawer, CombinesItsTransparencyWithTheSprites) {
  struct Case {
    int32_t p0, sprite;
    bool drawn;
    int32_t drawnWith;
  };
  // The drawn values fit 256 - (256 - p0) x (256 - sprite) / 256. For 128 and 128 that is 256 -
  // 128 x 128 / 256 = 192. A p0 of -5 counts as 0 and leaves the sprite's 10, while 256 is fully
  // transparent and must cause no draw call at all.
  const Case cases[] = {{0, 77, true, 77}, {256, 0, false, 0}, {128, 128, true, 192},
                        {-5, 10, true, 10}, {255, 0, true, 255}};
  MGLImage image;
  ASSERT_EQ(image.CreateImage(2, 2, formatARGB, 32, 0), 0);
  for (const Case& c : cases) {
    MGLSpriteFilterTransparencyDrawer f;
    EXPECT_TRUE(f.IsDrawingFilter());
    f.SetFilterParameter(c.p0, 0);
    RecordingPaintContext ctx;
    MGLPaintParam param;
    param.nTransparency = c.sprite;
    // The null image comes first, while the recorder is still empty, so the single event expected
    // further down can only stem from the second call.
    f.Draw(&ctx, param, nullptr);
    EXPECT_TRUE(ctx.events.empty());
    f.Draw(&ctx, param, &image);
    ASSERT_EQ(ctx.events.size(), c.drawn ? 1u : 0u) << c.p0;
    if (c.drawn) { EXPECT_EQ(ctx.events[0].transparency, c.drawnWith) << c.p0; }
  }
}

// ---- Blend alpha ----

class BlendAlphaTest : public ::testing::Test {
 protected:
  // The mask holds both ends of the byte range and the two neighbours around the middle, so a
  // half-way wipe shows a cleared, a partly scaled and a kept pixel in one row.
  void SetUp() override {
    ASSERT_EQ(image.CreateImage(4, 1, formatARGB, 32, 0), 0);
    ASSERT_EQ(mask.CreateImage(4, 1, formatGray, 8, 0), 0);
    MGLImageBuffer b;
    MGLImageBufferLock lock(&mask, b, MGLImageObject::lockWrite);
    ASSERT_TRUE(lock.IsLocked());
    const uint8_t values[4] = {0, 127, 128, 255};
    for (int i = 0; i < 4; ++i) b.pixels[i] = values[i];
  }
  // Refills the image and builds a new filter on each call, since ApplyFilter changes the pixels
  // in place and a second run would otherwise start from the first one's result.
  std::vector<uint32_t> Apply(int32_t p0, int32_t rate = 256) {
    FillPixels(image, {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u});
    MGLSpriteFilterBlendAlpha f;
    f.AttachAlphaImage(&mask);
    f.SetAlphaParameter(rate);
    f.SetFilterParameter(p0, 0);
    f.ApplyFilter(nullptr, &image);
    return Pixels(image);
  }
  MGLImage image, mask;
};

TEST_F(BlendAlphaTest, WipesLowMaskValuesFirst) {
  // With p0 = 0 even the mask value 0 gives e = 256, which keeps the pixel. With p0 = 256 even 255
  // gives 256 - 65792 + 65280 = -256, which clears it.
  EXPECT_EQ(Apply(0), (std::vector<uint32_t>(4, 0xFF808080u)));
  EXPECT_EQ(Apply(256), (std::vector<uint32_t>(4, 0u)));
  // p0 = 128: e = 256 - 257 x 128 + 256 m: -128 for 127, 128 for 128.
  const auto half = Apply(128);
  EXPECT_EQ(half[0], 0u);
  EXPECT_EQ(half[1], 0u);
  // Here e is 128, and the pixel is scaled by e + 1 = 129.
  EXPECT_EQ(half[2], mglScaleColor(0xFF808080u, 129u));
  EXPECT_EQ(half[3], 0xFF808080u);
  // A huge p0 must not overflow into keeping the pixels.
  EXPECT_EQ(Apply(INT32_MAX), (std::vector<uint32_t>(4, 0u)));
}

TEST_F(BlendAlphaTest, WithoutMaskOrImageNothingHappens) {
  FillPixels(image, {1, 2, 3, 4});
  MGLSpriteFilterBlendAlpha f;
  // In the wipe test this p0 cleared the whole row, so unchanged pixels here show that the missing
  // mask, not a weak setting, stopped the filter.
  f.SetFilterParameter(256, 0);
  f.ApplyFilter(nullptr, &image);
  EXPECT_EQ(Pixels(image), (std::vector<uint32_t>{1, 2, 3, 4}));
  f.AttachAlphaImage(&mask);
  // There is nothing to compare after this call; it must simply return when a mask is attached but
  // the image is null.
  f.ApplyFilter(nullptr, nullptr);
  // A mask that dies empties the reference.
  auto* dying = new MGLImage;
  ASSERT_EQ(dying->CreateImage(4, 1, formatGray, 8, 0), 0);
  // The filter does not keep the mask alive. Deleting the image must reset the filter's reference
  // to null, or the next ApplyFilter would read freed memory.
  f.AttachAlphaImage(dying);
  delete dying;
  EXPECT_EQ(f.GetAlphaImage(), nullptr);
  f.ApplyFilter(nullptr, &image);
  EXPECT_EQ(Pixels(image), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(BlendAlphaTest, StreamAndCopies) {
  MGLSpriteFilterBlendAlpha f;
  f.AttachAlphaImage(&mask);
  f.SetAlphaParameter(100);
  // A failed load also drops the mask attached before it, which is why the mask is attached again
  // before the copy is made.
  EXPECT_EQ(f.LoadAlphaImage(u"/nonexistent/quillon/mask.png"), 1);
  EXPECT_EQ(f.GetAlphaImage(), nullptr);
  f.AttachAlphaImage(&mask);

  std::unique_ptr<MGLObject> copy(f.Duplicate());
  auto* g = static_cast<MGLSpriteFilterBlendAlpha*>(copy.get());
  EXPECT_EQ(g->GetAlphaImage(), &mask);  // shared
  EXPECT_EQ(g->GetAlphaParameter(), 100);

  MemoryFile out;
  ASSERT_EQ(f.WriteData(&out), 0);
  const auto bytes = out.Contents();
  ASSERT_EQ(bytes.size(), 32u + 4 + 4);  // base, rate, empty path
  // The rate is stored low byte first, and 100 fits in that byte.
  EXPECT_EQ(bytes[32], 100);
  MGLSpriteFilterBlendAlpha r;
  MemoryFile in(bytes);
  // ReadData reports 1 because the stored path is empty, yet the rate has been taken over by then.
  // A caller can't read the 1 as proof that the filter is unchanged.
  EXPECT_EQ(r.ReadData(&in), 1);  // the attached mask is not restored
  EXPECT_EQ(r.GetAlphaParameter(), 100);
  // 34 bytes end after two of the four bytes of the rate.
  MemoryFile cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 34));
  EXPECT_EQ(r.ReadData(&cut), 1);
}

// ---- Tone ----

std::vector<uint8_t> Curve(int32_t v, int32_t kind) {
  // Gives all four channels the same value and kind, so the red table stands for any of them. The
  // null arguments tell GetToneTables which tables to leave out.
  MGLSpriteFilterTone f;
  f.SetToneFilter(v, v, v, v, kind, 0);
  uint8_t red[256];
  f.GetToneTables(red, nullptr, nullptr, nullptr);
  return std::vector<uint8_t>(red, red + 256);
}

TEST(SpriteFilterTone, Curves) {
  const auto add = Curve(50, toneAdditional);
  EXPECT_EQ(add[0], 50);
  // 204 + 50 = 254 is the last sum that fits in a byte; from 205 on the curve stays at 255.
  EXPECT_EQ(add[204], 254);
  for (int i = 205; i < 256; ++i) EXPECT_EQ(add[i], 255);
  const auto gamma = Curve(256, toneGamma);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(gamma[i], i);
  // Gamma at v = -64 and 0 stays in the byte range: all top, or all 0 but
  // the top.
  const auto negative = Curve(-64, toneGamma);
  EXPECT_EQ(negative[0], 0);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(negative[i], 255) << i;
  const auto zero = Curve(0, toneGamma);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(zero[i], 0) << i;
  EXPECT_EQ(zero[255], 255);
  EXPECT_EQ(Curve(-300, toneBrightness)[200], 0);
  // A factor of 256 stands for one, so 512 doubles: 100 x 512 / 256 = 200. Negative results must
  // stop at 0 and not wrap to a high byte.
  EXPECT_EQ(Curve(512, toneMultiple)[100], 200);
  EXPECT_EQ(Curve(-1, toneMultiple)[100], 0);

  MGLSpriteFilterTone floor;
  floor.SetToneFilter(30, 30, 30, 30, toneAdditional, MGLSpriteFilterTone::toneZeroFloor);
  for (int t = 0; t < 4; ++t) {
    // Without the flag entry 0 would be 0 + 30 = 30. The flag pins that entry alone, and entry 1
    // still gets 1 + 30 = 31.
    EXPECT_EQ(floor.GetTable(t)[0], 0);
    EXPECT_EQ(floor.GetTable(t)[1], 31);
  }
  EXPECT_EQ(floor.GetToneFlags(), 1u);
}

TEST(SpriteFilterTone, MorphingBlendsFromIdentityByP0) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(1, 1, formatARGB, 32, 0), 0);
  uint8_t inverse[256];
  for (int i = 0; i < 256; ++i) inverse[i] = uint8_t(255 - i);
  auto run = [&](int32_t p0, bool morph) {
    FillPixels(image, {0x80402010u});
    MGLSpriteFilterTone f;
    // The null alpha table stands for identity, so alpha stays 0x80 in every run while the colours
    // are inverted, such as 0x40 to 0xBF.
    f.SetToneTables(inverse, inverse, inverse, nullptr, 0);
    f.EnableMorphing(morph);
    f.SetFilterParameter(p0, 0);
    f.ApplyFilter(nullptr, &image);
    return Pixels(image)[0];
  };
  // With morphing on, p0 = 0 or below keeps the colour and 256 applies the tables in full. With
  // morphing off p0 is ignored, so even 0 gives the full inverse.
  EXPECT_EQ(run(0, true), 0x80402010u);
  EXPECT_EQ(run(-10, true), 0x80402010u);
  EXPECT_EQ(run(256, true), 0x80BFDFEFu);
  EXPECT_EQ(run(0, false), 0x80BFDFEFu);
  // p0 = 255: (i + 255 t) >> 8 for t = 255 - i.
  const uint32_t almost = run(255, true);
  // Red is (64 + 255 x 191) >> 8 = 190, one below the full 191. Green and blue also end one short,
  // so the whole pixel is 0x80BEDEEE.
  EXPECT_EQ(almost, 0x80000000u | uint32_t((0x40 + 255 * 0xBF) >> 8) << 16 |
                        uint32_t((0x20 + 255 * 0xDF) >> 8) << 8 | uint32_t((0x10 + 255 * 0xEF) >> 8));
}

TEST(SpriteFilterTone, GreyAndPremultiply) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(1, 1, formatARGB, 32, 0), 0);
  FillPixels(image, {0x80FF0000u});
  MGLSpriteFilterTone f;
  // Null tables are identity, so only the flag changes the pixel. The factor is alpha + 1, here
  // 129.
  f.SetToneTables(nullptr, nullptr, nullptr, nullptr, MGLSpriteFilterTone::tonePremultiply);
  f.SetFilterParameter(256, 0);
  f.ApplyFilter(nullptr, &image);
  EXPECT_EQ(Pixels(image)[0], 0x80800000u);  // 255 x 129 >> 8

  FillPixels(image, {0xFF204080u});
  MGLSpriteFilterTone g;
  g.SetToneTables(nullptr, nullptr, nullptr, nullptr, MGLSpriteFilterTone::toneGray);
  g.ApplyFilter(nullptr, &image);
  const uint32_t p = Pixels(image)[0];
  // Only equal channels are required; the weights that form the grey are left open.
  EXPECT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF);
  EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);

  // Through YUV with identity tables the colour comes back (within the
  // conversions' rounding); with the Y table at 0 it darkens.
  FillPixels(image, {0xFF3060C0u});
  MGLSpriteFilterTone yuv;
  yuv.SetToneTables(nullptr, nullptr, nullptr, nullptr, MGLSpriteFilterTone::toneYUV);
  yuv.ApplyFilter(nullptr, &image);
  const uint32_t back = Pixels(image)[0];
  for (int s : {0, 8, 16}) EXPECT_NEAR(int((back >> s) & 0xFF), int((0xFF3060C0u >> s) & 0xFF), 3) << s;
}

TEST(SpriteFilterTone, ScalingAndAdding) {
  MGLSpriteFilterTone f;
  // A newly built filter holds identity tables, so each entry shows the factor directly: 200 x 0.5
  // = 100.
  const MGLSpriteFilterTone half = f * 0.5;
  EXPECT_EQ(half.GetTable(0)[200], 100);
  EXPECT_EQ(f.GetTable(0)[200], 200);  // the original stays
  const MGLSpriteFilterTone over = f * 3.0;  // clamped to 256
  EXPECT_EQ(over.GetTable(2)[255], 255);
  const MGLSpriteFilterTone none = f * -1.0;
  EXPECT_EQ(none.GetTable(3)[255], 0);
  MGLSpriteFilterTone sum = f + half;
  // Tables are added entry by entry: 100 + 50 = 150, while 200 + 100 = 300 stops at 255.
  EXPECT_EQ(sum.GetTable(1)[100], 150);
  EXPECT_EQ(sum.GetTable(1)[200], 255);  // saturated
  sum *= 0.0;
  EXPECT_EQ(sum.GetTable(0)[128], 0);
  sum += f;
  EXPECT_EQ(sum.GetTable(0)[128], 128);
}

// Builds a tone file in memory. Each Descend needs its Ascend before the next record so that the
// records stand side by side, and Close comes before the bytes are taken. Ids are padded with
// blanks to eight characters. It uses EXPECT because ASSERT can't be used in a function that
// returns a value.
std::vector<uint8_t> ToneFile(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& records) {
  MemoryFile out;
  MSystem::SChunkFile::Header header;
  header.Initialize(0, "tone");
  MSystem::SChunkFile chunks;
  EXPECT_EQ(chunks.Open(&out, false, 1, &header), 0);
  for (const auto& [id, body] : records) {
    EXPECT_EQ(chunks.Descend(id), 0);
    chunks.Write(body.data(), uint32_t(body.size()));
    EXPECT_EQ(chunks.Ascend(), 0);
  }
  chunks.Close();
  return out.Contents();
}

TEST(SpriteFilterTone, ToneFileWithOnlyARedRecord) {
  std::vector<uint8_t> red(256);
  for (int i = 0; i < 256; ++i) red[i] = uint8_t(255 - i);
  const auto bytes = ToneFile({{"comment ", {1, 2, 3}}, {"red     ", red}});
  MGLSpriteFilterTone f;
  // Starts from a different tone and flags, so the checks below prove that loading resets what the
  // file does not mention. The comment record must be skipped.
  f.SetToneFilter(9, 9, 9, 9, toneAdditional, 4);
  MemoryFile in(bytes);
  ASSERT_EQ(f.ReadToneFile(&in), 0);
  EXPECT_EQ(f.GetToneFlags(), 0u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableRed)[i], 255 - i);
    EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableBlue)[i], i);
    EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableGreen)[i], i);
    EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableAlpha)[i], i);
  }

  // Flags and the other tables; a short table record fills what it holds.
  const auto full = ToneFile({{"info    ", {6, 0, 0, 0}}, {"blue    ", std::vector<uint8_t>(256, 7)},
                              {"alpha   ", {9, 9}}});
  MemoryFile in2(full);
  // The info record holds the flags as four bytes, low byte first. The alpha record covers entries
  // 0 and 1 only, so entry 2 keeps its identity value.
  ASSERT_EQ(f.ReadToneFile(&in2), 0);
  EXPECT_EQ(f.GetToneFlags(), 6u);
  EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableBlue)[200], 7);
  EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableAlpha)[1], 9);
  EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableAlpha)[2], 2);

  // Through a path.
  TempDir dir;
  const std::string path = dir.Path() + "/tone.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadToneFile opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  MGLSpriteFilterTone g;
  // Copying char by char into UTF-16 is right only for an ASCII path.
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(g.LoadToneFile(wide.c_str()), 0);
  EXPECT_EQ(g.GetTable(MGLSpriteFilterTone::tableRed)[0], 255);
  EXPECT_EQ(g.LoadToneFile(u"/nonexistent/quillon/tone.bin"), 1);
}

TEST(SpriteFilterTone, BadToneFileLeavesTheTables) {
  MGLSpriteFilterTone f;
  // Entry 0 becomes 40 and the flags 2, neither of which a reset filter would show, so a read that
  // clears the state before it fails is noticed.
  f.SetToneFilter(40, 40, 40, 40, toneAdditional, 2);
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>(64, 'x'),
                                          std::vector<uint8_t>{'Z', 'e', 'l'}}) {
    MemoryFile in(bad);
    EXPECT_EQ(f.ReadToneFile(&in), 1);
    EXPECT_EQ(f.GetTable(0)[0], 40);
    EXPECT_EQ(f.GetToneFlags(), 2u);
  }
  // A record whose length runs past the end is cut at the end.
  auto cut = ToneFile({{"green   ", std::vector<uint8_t>(256, 3)}});
  cut.resize(cut.size() - 200);
  MemoryFile in(cut);
  EXPECT_EQ(f.ReadToneFile(&in), 0);
  EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableGreen)[10], 3);
  // 100 is the identity value. The tone set above would give 140 here, so a shortened record still
  // resets the rest of its table.
  EXPECT_EQ(f.GetTable(MGLSpriteFilterTone::tableGreen)[100], 100);
}

TEST(SpriteFilterTone, StreamForm) {
  MGLSpriteFilterTone f;
  f.SetToneFilter(10, 20, 30, 0, toneAdditional, 8);
  f.EnableMorphing(false);
  MemoryFile out;
  ASSERT_EQ(f.WriteData(&out), 0);
  const auto bytes = out.Contents();
  // After the 32 base bytes come four for morphing, four for the flags and four tables of 256
  // bytes.
  ASSERT_EQ(bytes.size(), 32u + 8 + 1024);
  EXPECT_EQ(bytes[32], 0);  // morphing off
  EXPECT_EQ(bytes[36], 8);
  EXPECT_EQ(bytes[40], 30);  // blue first
  EXPECT_EQ(bytes[40 + 256], 20);
  EXPECT_EQ(bytes[40 + 512], 10);
  MGLSpriteFilterTone g;
  MemoryFile in(bytes);
  ASSERT_EQ(g.ReadData(&in), 0);
  EXPECT_FALSE(g.IsMorphing());
  EXPECT_EQ(g.GetToneFlags(), 8u);
  EXPECT_EQ(g.GetTable(MGLSpriteFilterTone::tableRed)[0], 10);
  MGLSpriteFilterTone h;
  MemoryFile cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(h.ReadData(&cut), 1);
  // Red lies well before the missing last byte, so a reader that stored tables as they arrived
  // would show 10 here. ReadData must have everything before it changes the filter.
  EXPECT_EQ(h.GetTable(MGLSpriteFilterTone::tableRed)[0], 0);  // unchanged
  std::unique_ptr<MGLObject> copy(f.Duplicate());
  EXPECT_EQ(static_cast<MGLSpriteFilterTone*>(copy.get())->GetTable(MGLSpriteFilterTone::tableBlue)[0], 30);
}

}  // namespace
}  // namespace MirelGL
