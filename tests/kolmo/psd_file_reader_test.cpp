#include "kolmo/psd_file_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "psd_builder.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"


namespace psd_file_reader_test {
using namespace psd_test;
using psd_test::Bytes;  // over the heap balance's text Bytes
using MirelGL::MGLImageInfo;
using test_support::FrameImage;

// An in-memory file holding the bytes.
struct MemoryFile {
  test_support::MemoryFile file;
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : file(bytes) {}
};

std::vector<uint8_t> Ramp(uint32_t n, uint8_t start, uint8_t step = 1) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(start + i * step);
  return v;
}

// A 3x2 RGBA layer at (1, 1) of a 4x3 canvas, packed and raw channels mixed.
Document FourChannelDocument() {
  Document d;
  d.width = 4;
  d.height = 3;
  Layer l;
  l.top = 1, l.left = 1, l.bottom = 3, l.right = 4;
  l.channels = {{0, Packed(Ramp(6, 10), 3, 2)},
                {1, Raw(Ramp(6, 20))},
                {2, Packed(Ramp(6, 30), 3, 2)},
                {-1, Raw({255, 128, 0, 255, 255, 255})}};
  d.layers.push_back(l);
  d.merged = Raw(Ramp(4 * 3 * 3, 0));
  return d;
}

TEST(PsdPackBits, Examples) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t size;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0xFE, 0x41}, 3, {0x41, 0x41, 0x41}},
      {{0x02, 0x41, 0x42, 0x43}, 3, {'A', 'B', 'C'}},
      {{0xFE, 0x41}, 2, {0x41, 0x41}},                     // run cut by the destination
      {{0x04, 0x41, 0x42}, 4, {0x41, 0x42, 0, 0}},         // literal cut by the source
      {{0x80, 0x41, 0x00, 0x42}, 2, {0x41, 0x41}},         // 0x80 repeats twice (257 - 128 = 129, cut)
      {{0x01}, 2, {0, 0}},                                  // one byte: nothing
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.size, 0);
    PSD::DecodePackBits(out.data(), c.size, c.in.data(), uint32_t(c.in.size()));
    EXPECT_EQ(out, c.out);
  }
}

TEST(PsdFileReader, FourChannelLayerIntoAlphaPixels) {
  Bytes bytes = FourChannelDocument().Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  ASSERT_EQ(reader.GetLayerCount(), 1u);
  PSD::LAYER_INFO info;
  ASSERT_EQ(reader.GetLayerInfo(&info, 0), 0);
  EXPECT_EQ(info.x, 1);
  EXPECT_EQ(info.y, 1);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.blendMode, 0x6E6F726Du);
  EXPECT_EQ(info.transparency, 0);
  EXPECT_EQ(reader.GetLayerInfo(&info, 1), 1);

  FrameImage image;
  ASSERT_EQ(reader.ReadLayerImage(&image, 0), 0);
  EXPECT_EQ(image.locks, 0);
  MGLImageInfo ii;
  ASSERT_EQ(image.GetImageInfo(&ii), 0);
  EXPECT_EQ(ii.format, MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha);
  EXPECT_EQ(ii.width, 3);
  EXPECT_EQ(ii.height, 2);
  const uint8_t alpha[6] = {255, 128, 0, 255, 255, 255};
  for (int i = 0; i < 6; ++i) {
    uint8_t* p = image.Pixel(0, i % 3, i / 3);
    EXPECT_EQ(p[2], 10 + i);
    EXPECT_EQ(p[1], 20 + i);
    EXPECT_EQ(p[0], 30 + i);
    EXPECT_EQ(p[3], alpha[i]);
  }
}

TEST(PsdFileReader, MergedImageAndItsIndex) {
  Bytes bytes = FourChannelDocument().Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  FrameImage a, b;
  ASSERT_EQ(reader.ReadMergedImage(&a), 0);
  ASSERT_EQ(reader.ReadLayerImage(&b, 0xFFFFFFFF), 0);
  MGLImageInfo ia;
  a.GetImageInfo(&ia);
  EXPECT_EQ(ia.format, MirelGL::formatRGB);
  EXPECT_EQ(ia.width, 4);
  EXPECT_EQ(ia.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Channel c's sample at (x, y) is c * 12 + y * 4 + x.
      EXPECT_EQ(a.Pixel(0, x, y)[2], y * 4 + x);
      EXPECT_EQ(a.Pixel(0, x, y)[1], 12 + y * 4 + x);
      EXPECT_EQ(a.Pixel(0, x, y)[0], 24 + y * 4 + x);
      EXPECT_EQ(std::memcmp(a.Pixel(0, x, y), b.Pixel(0, x, y), 4), 0);
    }
}

TEST(PsdFileReader, MaskDefaultZeroClearsAlphaOutsideTheMask) {
  Document d;
  Layer l;
  l.bottom = 2, l.right = 4;
  l.mask.u32(0).u32(1).u32(1).u32(3).u8(0).u8(0).u16(0);  // top 0, left 1, bottom 1, right 3
  l.channels = {{0, Raw(Ramp(8, 1))}, {1, Raw(Ramp(8, 1))}, {2, Raw(Ramp(8, 1))},
                {-1, Raw(std::vector<uint8_t>(8, 255))}, {-2, Raw({255, 127})}};
  d.layers.push_back(l);
  Bytes bytes = d.Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  PSD::LAYER_INFO info;
  reader.GetLayerInfo(&info, 0);
  EXPECT_EQ(info.maskX, 1);
  EXPECT_EQ(info.maskWidth, 2);
  EXPECT_EQ(info.maskHeight, 1);
  FrameImage image;
  ASSERT_EQ(reader.ReadLayerImage(&image, 0), 0);
  // Inside the mask: 255 * 256 / 256 and 255 * 128 / 256; outside: 0.
  EXPECT_EQ(image.Pixel(0, 1, 0)[3], 255);
  EXPECT_EQ(image.Pixel(0, 2, 0)[3], 127);
  EXPECT_EQ(image.Pixel(0, 0, 0)[3], 0);
  EXPECT_EQ(image.Pixel(0, 3, 0)[3], 0);
  EXPECT_EQ(image.Pixel(0, 1, 1)[3], 0);
}

TEST(PsdFileReader, RecordFields) {
  Document d;
  Layer a;  // "luni" replaces the Pascal name
  a.name = "A";
  Bytes luni;
  luni.u32(1).u16(0xFF21);
  a.blocks = TaggedBlock("luni", luni);
  a.opacity = 128;
  a.flags = 2;
  Layer b;  // "lsct" of 4 bytes: end of a group whatever its type
  Bytes lsct4;
  lsct4.u32(1);
  b.blocks = TaggedBlock("lsct", lsct4);
  Layer c;  // a whole "lsct": group opening with its blend key
  Bytes lsct;
  lsct.u32(1).str("8BIM").str("pass");
  c.blocks = TaggedBlock("lnsr", Bytes().str("bgnd")).add(TaggedBlock("lsct", lsct));
  Layer e;  // "lnsr" background only
  e.blocks = TaggedBlock("lnsr", Bytes().str("bgnd"));
  d.layers = {a, b, c, e};
  d.countSign = -1;  // a negative count reads its absolute value
  Bytes bytes = d.Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  ASSERT_EQ(reader.GetLayerCount(), 4u);
  PSD::LAYER_INFO info;
  reader.GetLayerInfo(&info, 0);
  EXPECT_EQ(info.name.GetTextLength(), 1u);
  EXPECT_EQ(info.name.GetCharAt(0), u'Ａ');
  EXPECT_EQ(info.transparency, 256 - 128 - 1);
  EXPECT_EQ(info.flags, 2u);
  EXPECT_EQ(info.kind, PSD::layerNormal);
  reader.GetLayerInfo(&info, 1);
  EXPECT_EQ(info.kind, PSD::layerEndOfGroup);
  reader.GetLayerInfo(&info, 2);
  EXPECT_EQ(info.kind, PSD::layerGroup);
  EXPECT_EQ(info.sectionBlend, PSD::Key("pass"));
  reader.GetLayerInfo(&info, 3);
  EXPECT_EQ(info.kind, PSD::layerBackground);
  EXPECT_EQ(info.name.GetCharAt(0), u'L');
}

TEST(PsdFileReader, RejectedDocuments) {
  struct Case {
    const char* what;
    Document doc;
  };
  std::vector<Case> cases;
  {
    Document d = FourChannelDocument();
    d.layers[0].channelCountOverride = 25;
    cases.push_back({"25 channels", d});
  }
  {
    Document d = FourChannelDocument();
    d.layers[0].right = d.layers[0].left + 30001;
    cases.push_back({"a side above 30,000", d});
  }
  {
    Document d = FourChannelDocument();
    d.layers[0].bottom = d.layers[0].top - 1;
    cases.push_back({"a negative height", d});
  }
  for (const Case& c : cases) {
    Bytes bytes = c.doc.Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    EXPECT_EQ(reader.Open(&f.file), 1) << c.what;
  }
  Bytes notPsd;
  notPsd.str("8BPX").u16(1);
  notPsd.resize(64);
  MemoryFile f(notPsd);
  PSD::FileReader reader;
  EXPECT_EQ(reader.Open(&f.file), 1);
}

TEST(PsdFileReader, ImageReadsRejected) {
  struct Case {
    const char* what;
    uint32_t depth, mode;
    bool layer;  // which read fails (the merged one always checked)
  } cases[] = {
      {"16-bit RGB", 16, 3, true},
      {"16-bit greyscale", 16, 1, true},
      {"16-bit indexed", 16, 2, true},
  };
  for (const Case& c : cases) {
    Document d = FourChannelDocument();
    d.depth = c.depth;
    d.mode = c.mode;
    Bytes bytes = d.Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0) << c.what;
    FrameImage image;
    EXPECT_EQ(reader.ReadLayerImage(&image, 0), 1) << c.what;
    EXPECT_EQ(reader.ReadMergedImage(&image), 1) << c.what;
    EXPECT_EQ(image.locks, 0);
  }
}

TEST(PsdFileReader, RowTablesBoundedByTheChannel) {
  // Row counts that ask for more bytes than the channel holds.
  Document d = FourChannelDocument();
  Bytes lying;
  lying.u16(1).u16(200).u16(200).u8(2).u8(1).u8(2).u8(3);
  d.layers[0].channels[0].data = lying;
  // Raw rows longer than the channel.
  Document r = FourChannelDocument();
  r.layers[0].channels[1].data = Raw(Ramp(5, 0));
  // A compression the reader does not know.
  Document u = FourChannelDocument();
  u.layers[0].channels[2].data = Bytes().u16(2).add(Ramp(6, 0));
  for (Document* doc : {&d, &r, &u}) {
    Bytes bytes = doc->Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0);
    FrameImage image;
    EXPECT_EQ(reader.ReadLayerImage(&image, 0), 1);
    EXPECT_EQ(image.locks, 0);
  }
}

TEST(PsdFileReader, GreyscaleAndIndexedFormats) {
  Document g = FourChannelDocument();
  g.mode = 1;
  g.channels = 1;
  g.merged = Raw(Ramp(12, 0));
  Document i = g;
  i.mode = 2;
  i.colorMode = Bytes().add(Ramp(768, 0));
  for (Document* doc : {&g, &i}) {
    Bytes bytes = doc->Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0);
    FrameImage merged, layer;
    ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
    ASSERT_EQ(reader.ReadLayerImage(&layer, 0), 0);
    MGLImageInfo mi, li;
    merged.GetImageInfo(&mi);
    layer.GetImageInfo(&li);
    if (doc == &g) {
      EXPECT_EQ(mi.format, MirelGL::formatGray);
      // Grey with alpha: four channels in grey mode give grey in every byte.
      EXPECT_EQ(li.depth, 32u);
      EXPECT_EQ(layer.Pixel(0, 1, 0)[0], 11);
      EXPECT_EQ(layer.Pixel(0, 1, 0)[1], 11);
      EXPECT_EQ(layer.Pixel(0, 1, 0)[2], 11);
    } else {
      EXPECT_EQ(mi.format, MirelGL::formatARGB | MirelGL::formatFlagPalette);
      EXPECT_EQ(li.format, MirelGL::formatARGB | MirelGL::formatFlagPalette);
      EXPECT_EQ(*layer.Pixel(0, 2, 1), 15);
      MSystem::SArray<uint8_t> palette;
      reader.GetColorModeData(palette);
      EXPECT_EQ(palette.GetLength(), 768u);
    }
    EXPECT_EQ(*merged.Pixel(0, 3, 2), 11);
  }
}

// Image classes that do not make the buffer asked for: one refuses a new
// buffer and keeps its older, smaller one; one keeps every picture in
// 32-bit pixels. The reader fails on the first without touching the old
// pixels and steps by the image's own pixel size in the second.
class KeepingImage : public FrameImage {
 public:
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t frames, int64_t msec) override {
    if (refuse) return 1;
    MGLImageInfo made = info;
    if (wide) {
      made.format = MirelGL::formatARGB;
      made.depth = 32;
    }
    return FrameImage::CreateBuffer(made, flags, frames, msec);
  }
  bool refuse = false;
  bool wide = false;
};

TEST(PsdFileReader, ImageClassesKeepingOtherBuffers) {
  Bytes bytes = FourChannelDocument().Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  for (bool merged : {false, true}) {
    KeepingImage old;
    ASSERT_EQ(old.CreateImage(2, 2, MirelGL::formatGray, 8, 0, 1, 0), 0);
    MGLImageInfo before;
    ASSERT_EQ(old.GetImageInfo(&before), 0);
    ASSERT_EQ(before.pitchPixel, 1);
    for (int y = 0; y < 2; ++y) std::memset(old.Pixel(0, 0, y), 0x5A, size_t(before.pitchLine));
    old.refuse = true;
    EXPECT_EQ(merged ? reader.ReadMergedImage(&old) : reader.ReadLayerImage(&old, 0), 1) << merged;
    EXPECT_EQ(old.locks, 0);
    for (int y = 0; y < 2; ++y)
      for (int32_t x = 0; x < before.pitchLine; ++x) ASSERT_EQ(old.Pixel(0, 0, y)[x], 0x5A) << merged;
  }
  Document g = FourChannelDocument();
  g.mode = 1;
  g.channels = 1;
  g.merged = Raw(Ramp(12, 0));
  Bytes grey = g.Build();
  MemoryFile gf(grey);
  PSD::FileReader greyReader;
  ASSERT_EQ(greyReader.Open(&gf.file), 0);
  KeepingImage wide;
  wide.wide = true;
  ASSERT_EQ(greyReader.ReadMergedImage(&wide), 0);
  MGLImageInfo info;
  ASSERT_EQ(wide.GetImageInfo(&info), 0);
  ASSERT_EQ(info.pitchPixel, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(wide.Pixel(0, x, y)[0], y * 4 + x) << x << "," << y;
}

// A layer of one grey channel is an opaque grey picture (not grey read as
// alpha); a grey layer with its transparency keeps that alpha.
TEST(PsdFileReader, GreyLayersAreOpaqueUnlessTheyHaveAlpha) {
  Document d;
  d.mode = 1;
  d.channels = 1;
  d.width = 3;
  d.height = 1;
  Layer grey;
  grey.bottom = 1, grey.right = 3;
  grey.channels = {{0, Raw({10, 128, 250})}};
  Layer alpha = grey;
  alpha.channels.push_back({-1, Raw({0, 77, 255})});
  d.layers = {grey, alpha};
  d.merged = Raw({1, 2, 3});
  Bytes bytes = d.Build();
  MemoryFile f(bytes);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  FrameImage a, b;
  ASSERT_EQ(reader.ReadLayerImage(&a, 0), 0);
  ASSERT_EQ(reader.ReadLayerImage(&b, 1), 0);
  MGLImageInfo ia, ib;
  a.GetImageInfo(&ia);
  b.GetImageInfo(&ib);
  EXPECT_EQ(ia.format, MirelGL::formatRGB);
  EXPECT_EQ(ia.depth, 32u);
  EXPECT_EQ(ib.format, MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha);
  const uint8_t levels[3] = {10, 128, 250}, alphas[3] = {0, 77, 255};
  for (int x = 0; x < 3; ++x) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(a.Pixel(0, x, 0)[k], levels[x]);
      EXPECT_EQ(b.Pixel(0, x, 0)[k], levels[x]);
    }
    EXPECT_EQ(a.Pixel(0, x, 0)[3], 255);
    EXPECT_EQ(b.Pixel(0, x, 0)[3], alphas[x]);
  }
}

// The merged picture's fourth channel: a negative layer count makes it the
// picture's straight transparency, its colours matted on white when every
// partly clear pixel can be so; a document without a layer and mask section
// holds it straight as stored; else it is read as the engine's writer
// stores it (colours multiplied by alpha).
TEST(PsdFileReader, MergedTransparencyIsMarkedByTheLayerCount) {
  struct Case {
    const char* what;
    int16_t sign;  // 0: no layer and mask section
    std::vector<uint8_t> red, alpha;
    uint32_t format;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"marked, matted on white", -1, {250, 200, 9}, {204, 128, 255},
       MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha, {249, 145, 9}},
      {"marked, straight", -1, {250, 20, 9}, {204, 128, 0},
       MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha, {250, 20, 9}},
      {"not marked", 1, {250, 200, 9}, {204, 128, 255}, MirelGL::formatARGB, {250, 200, 9}},
      {"merged picture alone", 0, {250, 200, 9}, {204, 128, 255},
       MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha, {250, 200, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document d = FourChannelDocument();
    d.width = 3;
    d.height = 1;
    d.channels = 4;
    d.countSign = c.sign;
    d.layerSection = c.sign != 0;
    if (!d.layerSection) d.layers.clear();
    std::vector<uint8_t> planes = c.red;
    for (int k = 0; k < 2; ++k) planes.insert(planes.end(), c.red.begin(), c.red.end());
    planes.insert(planes.end(), c.alpha.begin(), c.alpha.end());
    d.merged = Raw(planes);
    Bytes bytes = d.Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0);
    FrameImage merged;
    ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
    MGLImageInfo info;
    merged.GetImageInfo(&info);
    EXPECT_EQ(info.format, c.format);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(merged.Pixel(0, x, 0)[2], c.expected[x]) << x;
      EXPECT_EQ(merged.Pixel(0, x, 0)[3], c.alpha[x]) << x;
    }
  }
}

// The engine's mark among the image resources: straight colours, never
// unmatted, whatever the layer count; a damaged or other resource block
// leaves the count's reading.
TEST(PsdFileReader, EngineMarkMakesTheMergedColoursStraight) {
  const uint32_t straight = MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha;
  Bytes mark, otherForm, shortMark;
  mark.u32(PSD::mergedFormSignature).u32(PSD::mergedFormStraight);
  otherForm.u32(PSD::mergedFormSignature).u32(7);
  shortMark.u32(PSD::mergedFormSignature);
  Bytes other = ResourceBlock(1005, Bytes().u32(1).u32(2).u8(3), "Resolution");
  Bytes cutShort = ResourceBlock(PSD::mergedFormResource, mark);
  cutShort.resize(cutShort.size() - 3);
  Bytes pastTheEnd = ResourceBlock(PSD::mergedFormResource, mark);
  pastTheEnd[pastTheEnd.size() - 9] = 0x7F;  // a data length past the section
  Bytes badSignature = ResourceBlock(PSD::mergedFormResource, mark);
  badSignature[0] = 'X';
  struct Case {
    const char* what;
    Bytes resources;
    int16_t sign;
    uint32_t format;
    uint8_t red;  // of the light half-transparent pixel stored as 200
  } cases[] = {
      {"mark, count of 0 or more", ResourceBlock(PSD::mergedFormResource, mark), 1, straight, 200},
      {"mark, negative count: not unmatted", ResourceBlock(PSD::mergedFormResource, mark), -1, straight, 200},
      {"mark after another block", Bytes(other).add(ResourceBlock(PSD::mergedFormResource, mark)), 1, straight, 200},
      {"another form", ResourceBlock(PSD::mergedFormResource, otherForm), 1, MirelGL::formatARGB, 200},
      {"data too short", ResourceBlock(PSD::mergedFormResource, shortMark), 1, MirelGL::formatARGB, 200},
      {"block cut short", cutShort, 1, MirelGL::formatARGB, 200},
      {"length past the section", pastTheEnd, 1, MirelGL::formatARGB, 200},
      {"not a block", badSignature, 1, MirelGL::formatARGB, 200},
      {"other block, negative count: unmatted", other, -1, straight, 145},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document d = FourChannelDocument();
    d.width = 2;
    d.height = 1;
    d.channels = 4;
    d.countSign = c.sign;
    d.resources = c.resources;
    d.merged = Raw({200, 10, 200, 10, 200, 10, 128, 255});
    Bytes bytes = d.Build();
    MemoryFile f(bytes);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0);
    EXPECT_EQ(reader.GetLayerCount(), 1u);  // the records are still found
    FrameImage merged;
    ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
    MGLImageInfo info;
    merged.GetImageInfo(&info);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(merged.Pixel(0, 0, 0)[2], c.red);
    EXPECT_EQ(merged.Pixel(0, 0, 0)[3], 128);
    EXPECT_EQ(merged.Pixel(0, 1, 0)[2], 10);
  }
}

// Every prefix of a document and bytes flipped in its header and records:
// an error or a result, never a fault (the sanitizers watch).
TEST(PsdFileReader, TruncatedAndCorruptedDocuments) {
  Document d = FourChannelDocument();
  Bytes lsct;
  lsct.u32(3).str("8BIM").str("norm");
  d.layers[0].blocks = TaggedBlock("luni", Bytes().u32(2).u16('x').u16('y')).add(TaggedBlock("lsct", lsct));
  d.layers[0].mask.u32(0).u32(0).u32(2).u32(2).u8(0).u8(0).u16(0);
  d.layers[0].channels.push_back({-2, Raw(Ramp(4, 9))});
  Bytes full = d.Build();
  auto tryAll = [](const std::vector<uint8_t>& bytes) {
    MemoryFile f(bytes);
    PSD::FileReader reader;
    reader.Open(&f.file);
    for (uint32_t i = 0; i <= reader.GetLayerCount(); ++i) {
      FrameImage image;
      reader.ReadLayerImage(&image, i == reader.GetLayerCount() ? 0xFFFFFFFF : i);
      EXPECT_EQ(image.locks, 0);
    }
  };
  for (size_t n = 0; n < full.size(); ++n) tryAll(std::vector<uint8_t>(full.begin(), full.begin() + n));
  for (size_t at = 0; at < 260 && at < full.size(); ++at) {
    for (uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> bytes = full;
      bytes[at] = v;
      tryAll(bytes);
    }
  }
}

}  // namespace

namespace psd_file_reader_test {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ImageMagick as peer: its layered documents, raw and packed, read with
// their colours.
TEST(PsdFileReader, ImageMagickDocuments) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert (imagemagick) missing";
  TempDir dir;
  for (const char* compression : {"None", "RLE"}) {
    std::string path = dir.Path() + "/" + compression + ".psd";
    std::string command = std::string("convert -size 8x6 xc:'#ff8040' -size 4x3 xc:'#2060a0' -size 5x2 "
                                      "xc:'#10e030' -depth 8 -compress ") + compression + " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    MemoryFile f(ReadFileBytes(path));
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&f.file), 0) << compression;
    ASSERT_EQ(reader.GetLayerCount(), 2u);
    struct Expected {
      int32_t w, h;
      uint8_t r, g, b;
    } expected[] = {{4, 3, 0x20, 0x60, 0xA0}, {5, 2, 0x10, 0xE0, 0x30}};
    for (uint32_t i = 0; i < 2; ++i) {
      FrameImage image;
      ASSERT_EQ(reader.ReadLayerImage(&image, i), 0) << compression;
      MGLImageInfo info;
      image.GetImageInfo(&info);
      EXPECT_EQ(info.width, expected[i].w);
      EXPECT_EQ(info.height, expected[i].h);
      uint8_t* p = image.Pixel(0, expected[i].w - 1, expected[i].h - 1);
      EXPECT_EQ(p[2], expected[i].r);
      EXPECT_EQ(p[1], expected[i].g);
      EXPECT_EQ(p[0], expected[i].b);
    }
    FrameImage merged;
    ASSERT_EQ(reader.ReadMergedImage(&merged), 0) << compression;
    uint8_t* p = merged.Pixel(0, 7, 5);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[0], 0x40);
  }
}

// A document holding only its merged picture in four channels (written by
// ImageMagick, its layer section emptied): the pixels are Pillow's straight
// reading of it, and the format says they are straight.
TEST(PsdFileReader, MergedPictureAloneReadsAsPillowReadsIt) {
  const std::string bytes = ReadTestData("interop/psd_merged_only_rgba.psd");
  const std::string expected = ReadTestData("interop/psd_merged_only_rgba.psd.rgba");
  ASSERT_FALSE(bytes.empty());
  MemoryFile f(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&f.file), 0);
  EXPECT_EQ(reader.GetLayerCount(), 0u);
  FrameImage merged;
  ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
  MGLImageInfo info;
  merged.GetImageInfo(&info);
  EXPECT_EQ(info.format, MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha);
  ASSERT_EQ(size_t(info.width) * size_t(info.height) * 4, expected.size());
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x) {
      const uint8_t* p = merged.Pixel(0, x, y);
      const uint8_t* e = reinterpret_cast<const uint8_t*>(expected.data()) + 4 * (size_t(y) * info.width + x);
      const uint8_t ours[4] = {p[2], p[1], p[0], p[3]};
      ASSERT_EQ(std::memcmp(ours, e, 4), 0) << x << "," << y;
    }
}

}  // namespace

namespace psd_file_reader_test {

// Flattened documents store no layer records in several ways: an empty
// layer and mask section, layer information of length 0 (no count field)
// with or without the global mask after it, or a section too short for a
// count. Pillow reads each of them as straight RGBA (250, 250, 250, 204),
// (200, 200, 200, 128), (9, 9, 9, 255), with raw and packed merged data
// alike; so does the reader, and a packed picture's compression field is
// not taken for a layer count.
TEST(PsdFileReader, FlattenedDocumentsHaveStraightTransparency) {
  const Bytes empty, infoZero = Bytes().u32(0), infoAndMaskZero = Bytes().u32(0).u32(0),
                     shortSection = Bytes().u16(0);
  struct Case {
    const char* what;
    const Bytes* section;
  } cases[] = {{"empty section", &empty},
               {"layer information of length 0", &infoZero},
               {"layer information and global mask of length 0", &infoAndMaskZero},
               {"section of 2 bytes", &shortSection}};
  const std::vector<uint8_t> red = {250, 200, 9}, alpha = {204, 128, 255};
  std::vector<uint8_t> planes;
  for (int k = 0; k < 3; ++k) planes.insert(planes.end(), red.begin(), red.end());
  planes.insert(planes.end(), alpha.begin(), alpha.end());
  for (const Case& c : cases) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", raw"));
      Document d;
      d.width = 3;
      d.height = 1;
      d.channels = 4;
      d.rawSection = c.section;
      d.merged = packed ? Packed(planes, 3, 4) : Raw(planes);
      Bytes bytes = d.Build();
      MemoryFile f(bytes);
      PSD::FileReader reader;
      ASSERT_EQ(reader.Open(&f.file), 0);
      EXPECT_EQ(reader.GetLayerCount(), 0u);
      FrameImage merged;
      ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
      MGLImageInfo info;
      merged.GetImageInfo(&info);
      EXPECT_EQ(info.format, MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha);
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(merged.Pixel(0, x, 0)[k], k < 3 ? red[x] : alpha[x]) << x << "," << k;
    }
  }
}

}  // namespace

namespace psd_file_reader_test {

// A flattened CMYK document (inks stored inverted, 255 meaning none): its
// merged picture is opaque RGB as Pillow converts it, the black plane no
// transparency and a fifth channel ignored, as Pillow ignores it; raw and
// packed data alike.
TEST(PsdFileReader, CmykMergedPictureReadsAsPillowConvertsIt) {
  const std::vector<std::vector<uint8_t>> planes = {{0, 255, 250, 128, 37, 200, 1, 90},
                                                    {255, 0, 128, 250, 37, 100, 254, 45},
                                                    {128, 128, 0, 255, 37, 50, 127, 180},
                                                    {255, 0, 204, 128, 37, 255, 3, 230},
                                                    {255, 0, 128, 64, 200, 255, 9, 77}};
  // Pillow 9.4: Image.open(...).convert("RGB").
  const uint8_t pillow[8][3] = {{0, 255, 128}, {0, 0, 0},    {200, 102, 0},     {64, 125, 128},
                                {5, 5, 5},     {200, 100, 50}, {0, 3, 1}, {81, 41, 162}};
  for (uint32_t channels : {4u, 5u}) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(testing::Message() << channels << " channels" << (packed ? ", packed" : ", raw"));
      Document d;
      d.mode = 4;
      d.width = 8;
      d.height = 1;
      d.channels = channels;
      d.layerSection = false;
      std::vector<uint8_t> samples;
      for (uint32_t j = 0; j < channels; ++j) samples.insert(samples.end(), planes[j].begin(), planes[j].end());
      d.merged = packed ? Packed(samples, 8, channels) : Raw(samples);
      Bytes bytes = d.Build();
      MemoryFile f(bytes);
      PSD::FileReader reader;
      ASSERT_EQ(reader.Open(&f.file), 0);
      FrameImage merged;
      ASSERT_EQ(reader.ReadMergedImage(&merged), 0);
      MGLImageInfo info;
      merged.GetImageInfo(&info);
      EXPECT_EQ(info.format, MirelGL::formatRGB);
      for (int x = 0; x < 8; ++x) {
        const uint8_t* p = merged.Pixel(0, x, 0);
        EXPECT_EQ((std::vector<int>{p[2], p[1], p[0], p[3]}),
                  (std::vector<int>{pillow[x][0], pillow[x][1], pillow[x][2], 255}))
            << x;
      }
    }
  }
}

}  // namespace
