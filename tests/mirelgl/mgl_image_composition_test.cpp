#include "common/mirelgl/mgl_image_composition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "kolmo/psd_file_reader.h"
#include "kolmo/psd_file_writer.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"


namespace mgl_image_composition_test {
using namespace MirelGL;
using test_support::MemoryFile;
using Layer = MGLImageComposition::Layer;

// A w x h layer at (x, y), every pixel argb (0xAARRGGBB, straight alpha).
Layer* NewLayer(const char16_t* name, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
  Layer* layer = new Layer;
  layer->SetName(name);
  layer->SetPosition(x, y);
  EXPECT_EQ(layer->CreateImage(w, h, formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha, 32, 0), 0);
  layer->FillImage(&argb, nullptr);
  return layer;
}

uint32_t PixelAt(MGLImageObject* image, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(image, rec, MGLImageObject::lockRead);
  const uint8_t* p = rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel;
  uint32_t v = 0;
  for (int32_t i = 0; i < rec.info.pitchPixel && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

std::vector<std::u16string> FlatNames(const MGLImageComposition& c) {
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < c.GetLayerCount(); ++i) names.emplace_back(c.GetLayerAt(i)->GetName().GetString());
  return names;
}

// Records bottom first, as the writer takes them; kinds group and end.
struct Record {
  const char16_t* name;
  uint32_t kind;
};

std::vector<uint8_t> Document(const std::vector<Record>& records, uint32_t channels = 4) {
  MemoryFile file;
  PSD::FileWriter writer;
  PSD::FILE_INFO info;
  info.width = 8;
  info.height = 8;
  info.channels = channels;
  EXPECT_EQ(writer.Create(info, &file), 0);
  MGLImage pixel;
  pixel.CreateImage(1, 1, formatARGB, 32, 0);
  for (const Record& r : records) {
    if (r.kind == PSD::layerGroup)
      writer.BeginLayerSet(r.name);
    else if (r.kind == PSD::layerEndOfGroup)
      writer.EndLayerSet(r.name);
    else
      writer.AddLayer(r.name, &pixel, 0, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0);
  }
  EXPECT_EQ(writer.WriteLayerImages(), 0);
  MGLImage merged;
  merged.CreateImage(8, 8, formatARGB, 32, 0);
  EXPECT_EQ(writer.WriteMergedImage(&merged), 0);
  return file.Contents();
}

// "G" holding "a" (top) and "b", above "c".
std::vector<uint8_t> GroupDocument() {
  return Document({{u"c", PSD::layerNormal},
                   {u"</Layer set>", PSD::layerEndOfGroup},
                   {u"b", PSD::layerNormal},
                   {u"a", PSD::layerNormal},
                   {u"G", PSD::layerGroup}});
}

void ExpectGroupStructure(const MGLImageComposition& c) {
  ASSERT_EQ(FlatNames(c), (std::vector<std::u16string>{u"G", u"a", u"b", u"</Layer set>", u"c"}));
  const uint32_t kinds[] = {MGLImageComposition::layerGroup, MGLImageComposition::layerNormal, MGLImageComposition::layerNormal, MGLImageComposition::layerEndOfGroup,
                            MGLImageComposition::layerNormal};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(c.GetLayerAt(i)->GetKind(), kinds[i]) << i;
  Layer* g = c.GetLayerAt(0);
  ASSERT_EQ(c.GetTreeLayerCount(), 2u);
  EXPECT_EQ(c.GetTreeLayerAt(0), g);
  EXPECT_EQ(c.GetTreeLayerAt(1), c.GetLayerAt(4));
  ASSERT_EQ(g->GetChildCount(), 2u);
  EXPECT_EQ(g->GetChildAt(0), c.GetLayerAt(1));
  EXPECT_EQ(g->GetChildAt(1), c.GetLayerAt(2));
  EXPECT_EQ(c.GetLayerAt(1)->GetParent(), g);
  EXPECT_EQ(c.GetLayerAt(3)->GetParent(), g);
  EXPECT_EQ(c.GetLayerAt(4)->GetParent(), nullptr);
  EXPECT_EQ(g->GetTotalLayerCount(), 2u);
}

TEST(MGLImageComposition, ReadsGroupsIntoFlatListAndTree) {
  MemoryFile file(GroupDocument());
  MGLImageComposition c;
  ASSERT_EQ(c.ReadPSDFile(&file), 0);
  EXPECT_EQ(c.GetWidth(), 8);
  EXPECT_EQ(c.GetChannels(), 4u);
  ExpectGroupStructure(c);
  EXPECT_EQ(c.GetLayerAt(5), nullptr);
  EXPECT_EQ(c.GetTreeLayerAt(2), nullptr);
}

TEST(MGLImageComposition, SavedAndReadBack) {
  MemoryFile in(GroupDocument());
  MGLImageComposition c;
  ASSERT_EQ(c.ReadPSDFile(&in), 0);
  Layer* b = c.GetLayerAt(2);
  b->SetVisible(false);
  // Transparency goes through the opacity byte (255 - t up to 128, else
  // 256 - t), the reader's inverse.
  const int32_t written[] = {0, 128, 256};
  const int32_t readBack[] = {0, 129, 256};
  const uint32_t opacity[] = {255, 127, 0};
  Layer* normal[] = {c.GetLayerAt(1), c.GetLayerAt(2), c.GetLayerAt(4)};
  for (int i = 0; i < 3; ++i) normal[i]->SetTransparency(written[i]);
  MemoryFile out;
  ASSERT_EQ(c.WritePSDFile(&out), 0);

  MemoryFile again(out.Contents());
  MGLImageComposition d;
  ASSERT_EQ(d.ReadPSDFile(&again), 0);
  ExpectGroupStructure(d);
  EXPECT_TRUE(d.GetLayerAt(1)->IsVisible());
  EXPECT_FALSE(d.GetLayerAt(2)->IsVisible());
  EXPECT_TRUE(d.GetLayerAt(4)->IsVisible());
  Layer* back[] = {d.GetLayerAt(1), d.GetLayerAt(2), d.GetLayerAt(4)};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i]->GetTransparency(), readBack[i]) << i;

  // The opacity bytes as stored, and a complete document with merged data.
  MemoryFile raw(out.Contents());
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&raw), 0);
  for (int i = 0; i < 3; ++i) {
    PSD::LAYER_INFO info;
    ASSERT_EQ(reader.GetLayerInfo(&info, uint32_t(i == 2 ? 0 : 3 - i)), 0);
    EXPECT_EQ(256 - info.transparency - (opacity[i] >= 128 ? 1 : 0), int32_t(opacity[i])) << i;
  }
  MGLImage merged;
  EXPECT_EQ(reader.ReadMergedImage(&merged), 0);
}

// Every opacity byte a document holds comes back from a write and a read
// as the transparency it was read as (the writer had rounded 127 to 126,
// and so on for every opacity below 128).
TEST(MGLImageComposition, EveryOpacityRoundTripsThroughTheWriter) {
  MGLImageComposition c;
  c.SetCanvas(1, 1, 4);
  auto read = [](int32_t o) { return 256 - o - (o >= 128 ? 1 : 0); };
  for (int32_t o = 0; o < 256; ++o) {
    Layer* layer = NewLayer(u"L", 0, 0, 1, 1, 0xFF000000u | uint32_t(o));
    layer->SetTransparency(read(o));
    c.AppendLayer(layer, nullptr);
  }
  MemoryFile out;
  ASSERT_EQ(c.WritePSDFile(&out), 0);
  MemoryFile again(out.Contents());
  MGLImageComposition d;
  ASSERT_EQ(d.ReadPSDFile(&again), 0);
  ASSERT_EQ(d.GetLayerCount(), 256u);
  for (uint32_t i = 0; i < 256; ++i) {
    const int32_t o = int32_t(PixelAt(d.GetLayerAt(i), 0, 0) & 0xFF);
    EXPECT_EQ(d.GetLayerAt(i)->GetTransparency(), read(o)) << "opacity " << o;
  }
}

// A group taken out with everything below it keeps its links, leaves
// nothing behind that points at it, and goes back in whole, inside another
// group too.
TEST(MGLImageComposition, SubtreesComeOutAndGoBackWhole) {
  MGLImageComposition c;
  c.AppendLayer(NewLayer(u"top", 0, 0, 1, 1, 0xFF000000u), nullptr);
  Layer* g = c.AppendGroupLayer(u"G", nullptr);
  Layer* h = c.AppendGroupLayer(u"H", g);
  Layer* inner = NewLayer(u"inner", 0, 0, 1, 1, 0xFF000000u);
  c.AppendLayer(inner, h);
  c.AppendLayer(NewLayer(u"member", 0, 0, 1, 1, 0xFF000000u), g);
  Layer* other = c.AppendGroupLayer(u"other", nullptr);
  const uint32_t before = c.GetLayerCount();
  ASSERT_EQ(before, 9u);  // top, G, H, inner, end H, member, end G, other, end other
  ASSERT_EQ(c.RemoveSubtree(g), 0);
  EXPECT_EQ(c.GetLayerCount(), 3u);
  for (uint32_t i = 0; i < c.GetLayerCount(); ++i) {
    EXPECT_NE(c.GetLayerAt(i)->GetParent(), g);
    EXPECT_NE(c.GetLayerAt(i), g);
  }
  EXPECT_EQ(g->GetParent(), nullptr);
  EXPECT_EQ(g->GetTotalLayerCount(), 3u);
  EXPECT_EQ(inner->GetParent(), h);
  EXPECT_EQ(c.RemoveSubtree(g), 1);
  // Back in, as the first member of another group.
  c.InsertLayerAt(0, g, other);
  ASSERT_EQ(c.GetLayerCount(), before);
  const char16_t* order[] = {u"top", u"other", u"G", u"H", u"inner", u"", u"member", u"", u""};
  for (uint32_t i = 0; i < before; ++i) {
    if (order[i][0]) {
      EXPECT_EQ(std::u16string(c.GetLayerAt(i)->GetName().GetString()), order[i]) << i;
    }
  }
  EXPECT_EQ(g->GetParent(), other);
  EXPECT_EQ(c.GetLayerAt(5)->GetParent(), h);
  EXPECT_EQ(c.GetLayerAt(7)->GetParent(), g);
  EXPECT_EQ(c.GetLayerAt(8)->GetParent(), other);
  EXPECT_EQ(other->GetTotalLayerCount(), 4u);
  // Out again and deleted with its members (the sanitizer sees these).
  ASSERT_EQ(c.RemoveSubtree(g), 0);
  delete g;
  EXPECT_EQ(c.GetLayerCount(), 3u);
}

TEST(MGLImageComposition, AppendGroupAndLocalIndexes) {
  MGLImageComposition c;
  Layer* g = c.AppendGroupLayer(u"G", nullptr);
  EXPECT_EQ(c.GetLayerCount(), 2u);
  EXPECT_EQ(c.GetTreeLayerCount(), 0u);
  EXPECT_EQ(c.GetLayerAt(0), g);
  EXPECT_EQ(c.GetLayerAt(1)->GetKind(), MGLImageComposition::layerEndOfGroup);
  EXPECT_EQ(std::u16string(c.GetLayerAt(1)->GetName().GetString()), u"</Layer set>");
  c.AppendTreeLayer(g);

  // Members go before the group's closing record, inner groups included.
  c.AppendLayer(NewLayer(u"a", 0, 0, 1, 1, 0), g);
  Layer* h = c.AppendGroupLayer(u"H", g);
  c.AppendLayer(NewLayer(u"h1", 0, 0, 1, 1, 0), h);
  c.AppendLayer(NewLayer(u"b", 0, 0, 1, 1, 0), g);
  EXPECT_EQ(FlatNames(c), (std::vector<std::u16string>{u"G", u"a", u"H", u"h1", u"</Layer set>", u"b",
                                                       u"</Layer set>"}));
  EXPECT_EQ(g->GetChildCount(), 3u);
  EXPECT_EQ(g->GetTotalLayerCount(), 4u);
  EXPECT_EQ(c.LocalIndexToGlobal(g, 1), 2);
  EXPECT_EQ(c.LocalIndexToGlobal(g, 3), 6);
  EXPECT_EQ(c.LocalIndexToGlobal(h, 1), 4);
  EXPECT_EQ(c.LocalIndexToGlobal(nullptr, 5), 5);
  // Inserted at a place among the children.
  c.InsertLayerAt(0, NewLayer(u"top", 0, 0, 1, 1, 0), g);
  EXPECT_EQ(FlatNames(c)[1], u"top");
  EXPECT_EQ(g->GetChildAt(0)->GetParent(), g);

  // Removing a group leaves its members and closing record in place, under
  // the group's parent.
  Layer* h1 = c.GetLayerAt(4);
  ASSERT_EQ(c.DeleteLayer(h), 0);
  EXPECT_EQ(h1->GetParent(), g);
  EXPECT_EQ(c.GetLayerAt(5)->GetParent(), g);
  EXPECT_EQ(g->GetChildCount(), 4u);
  EXPECT_EQ(c.RemoveLayer(nullptr), 1);
  Layer stray;
  EXPECT_EQ(c.RemoveLayer(&stray), 1);
  ASSERT_EQ(c.RemoveLayer(h1), 0);
  EXPECT_EQ(h1->GetParent(), nullptr);
  delete h1;
  ASSERT_EQ(c.DeleteLayer(g), 0);
  EXPECT_EQ(c.GetTreeLayerCount(), 3u);  // the members moved up
}

TEST(MGLImageComposition, LayerSizeOfAndCopyRect) {
  std::unique_ptr<Layer> layer(NewLayer(u"L", 10, 20, 8, 8, 0));
  EXPECT_EQ(layer->GetBlendMode(), MGLImageComposition::blendNormal);
  MGLImageBounds b;
  EXPECT_FALSE(layer->LayerSizeOf(&b, 0));
  const uint32_t dot = 0x01000000;
  const MGLImageRect at(3, 4, 1, 1);
  layer->FillImage(&dot, &at);
  ASSERT_TRUE(layer->LayerSizeOf(&b, 0));
  EXPECT_EQ(b, MGLImageBounds(13, 24, 13, 24));
  EXPECT_FALSE(layer->LayerSizeOf(&b, 1));

  // 24-bit pixels count by the sum of their three bytes.
  std::unique_ptr<Layer> rgb(new Layer);
  rgb->SetPosition(-1, 0);
  ASSERT_EQ(rgb->CreateImage(4, 3, formatRGB, 24, 0), 0);
  const uint32_t grey = 0x020202;
  const MGLImageRect run(1, 1, 2, 2);
  rgb->FillImage(&grey, &run);
  ASSERT_TRUE(rgb->LayerSizeOf(&b, 5));
  EXPECT_EQ(b, MGLImageBounds(0, 1, 1, 2));
  EXPECT_FALSE(rgb->LayerSizeOf(&b, 6));

  // The copy holds the layer's pixels at their place in the rectangle.
  MGLImage copy;
  ASSERT_EQ(layer->CopyRectTo(&copy, MGLImageBounds(12, 23, 15, 25)), 0);
  MGLImageInfo info;
  ASSERT_EQ(copy.GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.ptOrigin, MGLPoint(-12, -23));
  EXPECT_EQ(PixelAt(&copy, 1, 1), dot);
  EXPECT_EQ(PixelAt(&copy, 2, 1), 0u);
  Layer empty;
  EXPECT_EQ(empty.CopyRectTo(&copy, MGLImageBounds(0, 0, 1, 1)), 1);

  // A copied layer keeps everything but its place in a tree.
  layer->SetBlendMode(MGLImageComposition::blendScreen);
  layer->SetTransparency(77);
  Layer twin(*layer);
  EXPECT_EQ(twin.GetPosition(), MGLPoint(10, 20));
  EXPECT_EQ(twin.GetBlendMode(), MGLImageComposition::blendScreen);
  EXPECT_EQ(twin.GetTransparency(), 77);
  EXPECT_EQ(PixelAt(&twin, 3, 4), dot);
  EXPECT_EQ(twin.GetParent(), nullptr);
}

TEST(MGLImageComposition, FlattensWithPaintFunctions) {
  MGLImageComposition c;
  MGLImage flat;
  EXPECT_EQ(c.MakeFlatImage(&flat), 1);  // no canvas
  c.SetCanvas(4, 1, 0);
  EXPECT_EQ(c.MakeFlatImage(&flat), 1);  // 0 channels
  c.SetCanvas(5, 1, 4);
  // Bottom: an opaque base over the whole row; above it one layer per
  // function at its own pixel (pixel 4 keeps the base).
  c.AppendLayer(NewLayer(u"base", 0, 0, 5, 1, 0xFF806040), nullptr);
  struct {
    uint32_t key;
    uint32_t colour;
    uint32_t expected;
  } cases[] = {
      {MGLImageComposition::blendAddition, 0xFF10F010, 0xFF90FF50},
      {MGLImageComposition::blendSubtraction, 0xFF10F010, 0xFF700030},
      {MGLImageComposition::blendMultiply, 0xFF7F7F7F, 0xFF403020},
      // 16384 / (255 - 16) = 68: 0x80 * 68 >> 6 = 0x88.
      {MGLImageComposition::blendDivision, 0xFF101010, 0xFF886644},
  };
  for (int i = 0; i < 4; ++i) {
    Layer* l = NewLayer(u"f", i, 0, 1, 1, cases[i].colour);
    l->SetBlendMode(cases[i].key);
    c.InsertLayerAt(0, l, nullptr);
  }
  // Groups, closing records and background layers are not drawn.
  Layer* bg = NewLayer(u"bg", 4, 0, 1, 1, 0xFFFFFFFF);
  bg->SetKind(MGLImageComposition::layerBackground);
  c.InsertLayerAt(0, bg, nullptr);
  c.AppendGroupLayer(u"G", nullptr);
  ASSERT_EQ(c.MakeFlatImage(&flat), 0);
  MGLImageInfo info;
  ASSERT_EQ(flat.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatRGB);
  EXPECT_EQ(info.depth, 32u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelAt(&flat, i, 0), cases[i].expected) << i;
  EXPECT_EQ(PixelAt(&flat, 4, 0), 0xFF806040u);

  // Three channels flatten into 24-bit pixels.
  c.SetCanvas(5, 1, 3);
  ASSERT_EQ(c.MakeFlatImage(&flat), 0);
  ASSERT_EQ(flat.GetImageInfo(&info), 0);
  EXPECT_EQ(info.depth, 24u);
  EXPECT_EQ(PixelAt(&flat, 0, 0), 0x90FF50u);
  EXPECT_EQ(PixelAt(&flat, 4, 0), 0x806040u);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ImageMagick's flatten of the same layers over black is the oracle of the
// normal blend (ours works on premultiplied colours: onto transparent black
// it gives the colours of a flatten over black).
TEST(MGLImageComposition, FlattenAgreesWithImageMagick) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert (imagemagick) missing";
  TempDir dir;
  const int32_t W = 24, H = 16;
  struct Spec {
    int32_t x, y, w, h;
  } specs[] = {{-3, 2, 14, 9}, {6, -2, 12, 12}, {10, 6, 20, 8}};
  MGLImageComposition c;
  c.SetCanvas(W, H, 4);
  std::string command = "convert -size " + std::to_string(W) + "x" + std::to_string(H) + " xc:black";
  for (int k = 0; k < 3; ++k) {
    const Spec& s = specs[k];
    Layer* l = NewLayer(u"L", s.x, s.y, s.w, s.h, 0);
    std::vector<uint8_t> rgba;
    {
      MGLImageBuffer rec;
      MGLImageBufferLock lock(l, rec, MGLImageObject::lockReadWrite);
      for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
          uint8_t* p = rec.pixels + intptr_t(y) * rec.info.pitchLine + 4 * x;
          const uint8_t r = uint8_t(37 * x + 11 * k), g = uint8_t(53 * y + 90), b = uint8_t(x * y * 7 + 3);
          const uint8_t a = uint8_t((x * 41 + y * 29 + k * 60) % 256);
          p[0] = b, p[1] = g, p[2] = r, p[3] = a;
          rgba.insert(rgba.end(), {r, g, b, a});
        }
    }
    c.InsertLayerAt(0, l, nullptr);  // later layers on top
    const std::string path = dir.Path() + "/l" + std::to_string(k) + ".rgba";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    char page[64];
    std::snprintf(page, sizeof(page), "%+d%+d", s.x, s.y);
    command += " \\( -size " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -depth 8 rgba:" + path +
               " -repage " + page + " \\)";
  }
  const std::string out = dir.Path() + "/flat.rgb";
  command += " -background black -flatten -depth 8 rgb:" + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> peer = ReadFileBytes(out);
  ASSERT_EQ(peer.size(), size_t(W * H * 3));

  MGLImage flat;
  ASSERT_EQ(c.MakeFlatImage(&flat), 0);
  int worst = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t p = PixelAt(&flat, x, y);
      const uint8_t ours[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
      for (int i = 0; i < 3; ++i) {
        const int d = std::abs(int(ours[i]) - int(peer[size_t(y * W + x) * 3 + i]));
        if (d > worst) worst = d;
      }
    }
  // Each layer's 8-bit premultiply and over lose at most a unit or so.
  EXPECT_LE(worst, 3);
}

TEST(MGLImageComposition, WritesBlankMergedDataWhenNoPictureFits) {
  MGLImageComposition c;
  c.SetCanvas(3, 2, 5);
  c.AppendLayer(NewLayer(u"x", 0, 0, 2, 2, 0xFF102030), nullptr);
  MemoryFile out;
  EXPECT_EQ(c.WritePSDFile(&out), 1);
  std::vector<uint8_t> bytes = out.Contents();
  // Merged data: compression 0, then 5 channels of 3 x 2 zero bytes, and the
  // layer and mask information length leads right to it.
  ASSERT_GE(bytes.size(), 2u + 30u);
  const size_t merged = bytes.size() - 32;
  for (size_t i = merged; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  const size_t section = 26 + 4 + 4 + 20;  // after the one image resource block
  EXPECT_EQ(section + 4 + PSD::LoadBE32(&bytes[section]), merged);
  MemoryFile again(bytes);
  MGLImageComposition d;
  ASSERT_EQ(d.ReadPSDFile(&again), 0);
  EXPECT_EQ(d.GetLayerCount(), 1u);
  EXPECT_EQ(d.GetChannels(), 5u);
}

TEST(MGLImageComposition, MalformedGroupsNeverCrash) {
  // Closing records without an open group stay at the top level.
  {
    MemoryFile file(Document({{u"x", PSD::layerNormal},
                              {u"e1", PSD::layerEndOfGroup},
                              {u"e2", PSD::layerEndOfGroup},
                              {u"y", PSD::layerNormal}}));
    MGLImageComposition c;
    ASSERT_EQ(c.ReadPSDFile(&file), 0);
    EXPECT_EQ(c.GetLayerCount(), 4u);
    EXPECT_EQ(c.GetTreeLayerCount(), 2u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.GetLayerAt(i)->GetParent(), nullptr);
  }
  // Groups never closed, nested as deep as allowed and one deeper.
  for (uint32_t depth : {MGLImageComposition::kMaxGroupDepth, MGLImageComposition::kMaxGroupDepth + 1}) {
    std::vector<Record> records(depth, Record{u"g", PSD::layerGroup});
    records.insert(records.begin(), Record{u"leaf", PSD::layerNormal});
    MemoryFile file(Document(records));
    MGLImageComposition c;
    const int32_t result = c.ReadPSDFile(&file);
    EXPECT_EQ(result, depth > MGLImageComposition::kMaxGroupDepth ? 1 : 0) << depth;
    ASSERT_GE(c.GetTreeLayerCount(), 1u);
    EXPECT_GE(c.GetTreeLayerAt(0)->GetTotalLayerCount(), MGLImageComposition::kMaxGroupDepth - 1);
    EXPECT_GE(c.LocalIndexToGlobal(c.GetTreeLayerAt(0), 1), 0);
  }
  // Every cut of a good document, and bytes flipped through it.
  const std::vector<uint8_t> good = GroupDocument();
  for (size_t n = 0; n < good.size(); n += 7) {
    MemoryFile file(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
    MGLImageComposition c;
    c.ReadPSDFile(&file);
  }
  for (size_t i = 0; i < good.size(); i += 3) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0xA5;
    MemoryFile file(bad);
    MGLImageComposition c;
    if (c.ReadPSDFile(&file) == 0) {
      MGLImage flat;
      c.MakeFlatImage(&flat);
    }
  }
}

TEST(MGLImageComposition, FilesByPath) {
  TempDir dir;
  const std::string path = dir.Path() + "/doc.psd";
  std::u16string wide(path.begin(), path.end());
  MGLImageComposition c;
  EXPECT_EQ(c.LoadPSDFile((wide + u".missing").c_str()), 1);
  c.SetCanvas(2, 2, 4);
  c.AppendLayer(NewLayer(u"only", 0, 0, 2, 2, 0xFF00FF00), nullptr);
  ASSERT_EQ(c.SavePSDFile(wide.c_str()), 0);
  MGLImageComposition d;
  ASSERT_EQ(d.LoadPSDFile(wide.c_str()), 0);
  ASSERT_EQ(d.GetLayerCount(), 1u);
  EXPECT_EQ(PixelAt(d.GetLayerAt(0), 1, 1), 0xFF00FF00u);
}

}  // namespace
