/*
 * Builds small PSD documents in memory with PSD::FileWriter and checks them by reading them back
 * through PSD::FileReader, by looking at bytes at computed offsets, and by asking ImageMagick.
 * Each document follows one order of calls: Create, the layer records from the bottom up,
 * WriteLayerImages, then WriteMergedImage. Pixels of a layer are fetched in WriteLayerImages, so
 * an image passed to AddLayer has to stay alive until then. A return of 0 means success, and the
 * lock counters of the images show whether the writer gave back each lock it took.
 */
#include "kolmo/psd_file_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kolmo/psd_file_reader.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"


namespace psd_file_writer_test {
using MirelGL::MGLImageInfo;
using test_support::FrameImage;
using test_support::MemoryFile;

// A w x h image whose byte k of pixel (x, y) is k * 64 + y * w + x.
void FillImage(FrameImage& image, int32_t w, int32_t h, uint32_t format, uint32_t depth) {
  // A failed ASSERT leaves only this helper, not the test that called it. The byte values below
  // wrap at 256: in a 40 x 30 image, byte 0 of pixel (0, 7) is 280 - 256 = 24.
  ASSERT_EQ(image.CreateImage(w, h, format, depth, 0), 0);
  uint32_t bytes = depth / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (uint32_t k = 0; k < bytes; ++k) image.Pixel(0, x, y)[k] = uint8_t(k * 64 + y * w + x);
}

// The default of four channels suits the 32-bit images used as merged pictures; WriteMergedImage
// refuses an image that does not fit these values.
PSD::FILE_INFO Canvas(uint32_t w, uint32_t h, uint32_t channels = 4) {
  PSD::FILE_INFO info;
  info.width = w;
  info.height = h;
  info.channels = channels;
  return info;
}

// Bottom first: the end of a group, a hidden layer in it, the group, and
// an opaque top layer; then the layer pixels and a merged picture.
void WriteDocument(MemoryFile& file, FrameImage& layer, FrameImage& top, FrameImage& merged) {
  // The writer lives only in this function, so the file has to be complete once WriteMergedImage
  // returns; callers look at nothing but the MemoryFile.
  PSD::FileWriter writer;
  ASSERT_EQ(writer.Create(Canvas(40, 30), &file), 0);
  ASSERT_EQ(writer.EndLayerSet(u"B"), 0);
  ASSERT_EQ(writer.AddLayer(u"layer", &layer, 10, 20, PSD::Key("mul "), 200, 0, 2, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.BeginLayerSet(u"A"), 0);
  // With its corner at (-10, -10), this 12 x 12 layer covers only the 2 x 2 corner of the canvas.
  // The 300 is an opacity beyond the one-byte range, there to exercise the clamp.
  ASSERT_EQ(writer.AddLayer(u"top", &top, -10, -10, PSD::Key("norm"), 300, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.WriteLayerImages(), 0);
  ASSERT_EQ(writer.WriteMergedImage(&merged), 0);
}

// Colours with alpha kept apart, not multiplied in. A merged picture in this format needs no
// conversion, so its bytes can be compared directly after a round trip.
constexpr uint32_t kStraight = MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha;

TEST(PsdFileWriter, ReaderReadsBackWhatWasWritten) {
  FrameImage layer, top, merged;
  FillImage(layer, 5, 3, MirelGL::formatARGB, 32);
  FillImage(top, 12, 12, MirelGL::formatRGB, 32);
  FillImage(merged, 40, 30, kStraight, 32);
  MemoryFile file;
  WriteDocument(file, layer, top, merged);
  EXPECT_EQ(layer.locks + top.locks + merged.locks, 0);

  // Writing leaves the position at the end, so the file is rewound before the reader parses it
  // from the header on.
  file.Seek(0, 0);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&file), 0);
  PSD::FILE_HEADER header;
  reader.GetFileHeader(&header);
  EXPECT_EQ(header.GetWidth(), 40u);
  EXPECT_EQ(header.GetHeight(), 30u);
  EXPECT_EQ(header.GetChannels(), 4u);
  ASSERT_EQ(reader.GetLayerCount(), 4u);

  PSD::LAYER_INFO info;
  reader.GetLayerInfo(&info, 0);
  EXPECT_EQ(info.kind, PSD::layerEndOfGroup);
  EXPECT_EQ(info.name.Compare(MSystem::SString(u"B")), 0);
  reader.GetLayerInfo(&info, 1);
  EXPECT_EQ(info.kind, PSD::layerNormal);
  EXPECT_EQ(info.x, 10);
  EXPECT_EQ(info.y, 20);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.channelCount, 4u);
  // Channel ids in stored order: blue, green, red, then -1 for transparency. They are big-endian
  // 16-bit values, and the cast to int16_t is what turns 0xFFFF into -1.
  const int16_t ids[4] = {2, 1, 0, -1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(int16_t(PSD::LoadBE16(info.channels[k])), ids[k]);
  EXPECT_EQ(info.blendMode, PSD::Key("mul "));
  // The reader reports the complement of the stored opacity: 200 comes back as 55, and full
  // opacity, 255, as 0.
  EXPECT_EQ(info.transparency, 256 - 200 - 1);
  EXPECT_EQ(info.flags, 2u);  // hidden
  EXPECT_EQ(info.name.Compare(MSystem::SString(u"layer")), 0);
  reader.GetLayerInfo(&info, 2);
  EXPECT_EQ(info.kind, PSD::layerGroup);
  EXPECT_EQ(info.sectionBlend, PSD::Key("pass"));
  reader.GetLayerInfo(&info, 3);
  EXPECT_EQ(info.transparency, 0);  // opacity above 255 written as 255
  // The image was filled as formatRGB, so no transparency channel is written even though its
  // pixels take 32 bits.
  EXPECT_EQ(info.channelCount, 3u);

  FrameImage back, backTop, backMerged;
  ASSERT_EQ(reader.ReadLayerImage(&back, 1), 0);
  // This layer is formatARGB, yet its bytes must return unchanged: the conversion to straight
  // colours applies to the merged picture, not to layers.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(back.Pixel(0, x, y), layer.Pixel(0, x, y), 4), 0);
  ASSERT_EQ(reader.ReadLayerImage(&backTop, 3), 0);
  // Only three bytes are compared because the fourth has no channel in the file. Pixel (11, 11) is
  // the last of the layer, so it also shows that the part outside the canvas was not cropped away.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(backTop.Pixel(0, 11, 11)[k], top.Pixel(0, 11, 11)[k]);
  ASSERT_EQ(reader.ReadMergedImage(&backMerged), 0);
  for (int y = 0; y < 30; y += 7)
    for (int x = 0; x < 40; x += 5) EXPECT_EQ(std::memcmp(backMerged.Pixel(0, x, y), merged.Pixel(0, x, y), 4), 0);
}

// A merged picture of colours multiplied by alpha is stored straight, as
// other readers take it, under the engine's mark and a negative layer
// count; the reader gives it back straight. A file of the older form
// (no mark, a count of 0 or more) still reads as colours multiplied.
TEST(PsdFileWriter, MergedColoursStoredStraight) {
  struct Case {
    uint8_t colour, alpha, stored;
  } cases[] = {
      {100, 128, 199},  // half transparent: 100 x 255 / 128, rounded
      {64, 255, 64},    // opaque: as it was
      {0, 0, 0},        // clear
      {1, 2, 128},      // nearly clear: rounded
      {200, 100, 255},  // more colour than alpha allows: the most there is
      {30, 60, 128},
  };
  const int32_t n = int32_t(std::size(cases));
  FrameImage merged, layer;
  ASSERT_EQ(merged.CreateImage(n, 1, MirelGL::formatARGB, 32, 0), 0);
  for (int32_t x = 0; x < n; ++x) {
    uint8_t* p = merged.Pixel(0, x, 0);
    p[0] = p[1] = p[2] = cases[x].colour;
    // Green gets half the value so that its plane differs from the other two colour planes and a
    // mix-up in plane order shows.
    p[1] = uint8_t(cases[x].colour / 2);
    p[3] = cases[x].alpha;
  }
  FillImage(layer, 2, 1, kStraight, 32);
  MemoryFile file;
  PSD::FileWriter writer;
  ASSERT_EQ(writer.Create(Canvas(uint32_t(n), 1), &file), 0);
  ASSERT_EQ(writer.AddLayer(u"a", &layer, 0, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.AddLayer(u"b", &layer, 1, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.WriteLayerImages(), 0);
  ASSERT_EQ(writer.WriteMergedImage(&merged), 0);
  std::vector<uint8_t> bytes = file.Contents();

  // The stored planes: raw rows after the compression field at the end.
  const size_t planes = bytes.size() - 4 * size_t(n);
  // The picture is one row high, so each plane is n bytes: the first colour at 0, green at n,
  // alpha at 3 * n. Green is compared with PSD::StraightColour itself, so that line checks
  // placement and use of the shared conversion, while the table checks the arithmetic.
  for (int32_t x = 0; x < n; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bytes[planes + size_t(x)], cases[x].stored);
    EXPECT_EQ(bytes[planes + size_t(n + x)], PSD::StraightColour(cases[x].colour / 2, cases[x].alpha));
    EXPECT_EQ(bytes[planes + size_t(3 * n + x)], cases[x].alpha);
  }
  // The mark: one image resource block right after the empty colour mode
  // data, then the count of two records, negative.
  const uint8_t* resources = bytes.data() + 26 + 4;
  // The 20 bytes are signature 4, id 2, empty name 2, data size 4 and data 8, which puts the two
  // data words at 16 and 20 when counted from the section's length field.
  ASSERT_EQ(PSD::LoadBE32(resources), 20u);
  EXPECT_EQ(std::memcmp(resources + 4, "8BIM", 4), 0);
  EXPECT_EQ(PSD::LoadBE16(resources + 8), PSD::mergedFormResource);
  EXPECT_EQ(PSD::LoadBE32(resources + 16), PSD::mergedFormSignature);
  EXPECT_EQ(PSD::LoadBE32(resources + 20), PSD::mergedFormStraight);
  // Header 26, colour mode length 4, resources 24 with their length, then the lengths of the layer
  // section and of the layer info: the count sits at byte 62.
  const size_t count = 26 + 4 + 24 + 4 + 4;
  EXPECT_EQ(int16_t(PSD::LoadBE16(bytes.data() + count)), -2);

  file.Seek(0, 0);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&file), 0);
  // The sign of the count is only a marker; the reader must report 2 for a stored -2.
  EXPECT_EQ(reader.GetLayerCount(), 2u);
  FrameImage back;
  ASSERT_EQ(reader.ReadMergedImage(&back), 0);
  MGLImageInfo info;
  ASSERT_EQ(back.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, kStraight);
  for (int32_t x = 0; x < n; ++x) {
    EXPECT_EQ(back.Pixel(0, x, 0)[2], cases[x].stored) << x;
    EXPECT_EQ(back.Pixel(0, x, 0)[3], cases[x].alpha) << x;
  }

  // The same document in the older form: no resources, a positive count,
  // colours as multiplied (here the straight bytes stand for them).
  std::vector<uint8_t> older(bytes.begin(), bytes.begin() + 30);
  // An empty resource section: just its length of zero, in place of the 24 bytes skipped on the
  // next line.
  older.insert(older.end(), {0, 0, 0, 0});
  older.insert(older.end(), bytes.begin() + 30 + 24, bytes.end());
  // Swapping 24 bytes for 4 moves the count from 62 to 42. It is overwritten in place and the
  // resources lie outside the layer section, so the section lengths stay valid.
  PSD::StoreBE16(older.data() + count - 20, 2);
  MemoryFile old(older);
  PSD::FileReader oldReader;
  ASSERT_EQ(oldReader.Open(&old), 0);
  EXPECT_EQ(oldReader.GetLayerCount(), 2u);
  FrameImage oldBack;
  ASSERT_EQ(oldReader.ReadMergedImage(&oldBack), 0);
  ASSERT_EQ(oldBack.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, MirelGL::formatARGB);
  // The same stored bytes come back untouched; only the reported format differs from the first
  // read.
  for (int32_t x = 0; x < n; ++x) EXPECT_EQ(oldBack.Pixel(0, x, 0)[2], cases[x].stored) << x;
  FrameImage layerBack;
  ASSERT_EQ(oldReader.ReadLayerImage(&layerBack, 1), 0);
  EXPECT_EQ(std::memcmp(layerBack.Pixel(0, 1, 0), layer.Pixel(0, 1, 0), 4), 0);
}

TEST(PsdFileWriter, LongNamesCutInThePascalStringOnly) {
  struct Case {
    std::u16string name;
    uint32_t pascalBytes;
  } cases[] = {
      {std::u16string(300, u'n'), 255},
      // 150 two-byte characters: the cut never splits one.
      {std::u16string(150, u'あ'), 254},
  };
  // One merged picture serves both cases, since the names do not affect it.
  FrameImage merged;
  FillImage(merged, 4, 4, MirelGL::formatARGB, 32);
  for (const Case& c : cases) {
    MemoryFile file;
    PSD::FileWriter writer;
    ASSERT_EQ(writer.Create(Canvas(4, 4), &file), 0);
    // A null image makes a layer without pixels, which is enough for a test of names.
    ASSERT_EQ(writer.AddLayer(c.name.c_str(), nullptr, 0, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
    ASSERT_EQ(writer.WriteLayerImages(), 0);
    ASSERT_EQ(writer.WriteMergedImage(&merged), 0);
    std::vector<uint8_t> bytes = file.Contents();
    // The Pascal string follows the 20-byte mask data and the 40-byte ranges.
    size_t at = 0;
    // Looks for the big-endian length 40 in front of the ranges. There is no break, so the last
    // match counts, and `at` ends up on the length byte of the Pascal string.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 40) at = i + 4 + 40;
    ASSERT_NE(at, 0u);
    EXPECT_EQ(bytes[at], c.pascalBytes);
    file.Seek(0, 0);
    PSD::FileReader reader;
    ASSERT_EQ(reader.Open(&file), 0);
    PSD::LAYER_INFO info;
    ASSERT_EQ(reader.GetLayerInfo(&info, 0), 0);
    // The Pascal string holds at most 255 bytes, so getting all 300 or 150 characters back proves
    // that the reader takes the name from the full-length copy.
    EXPECT_EQ(info.name.GetTextLength(), c.name.size());
    EXPECT_EQ(std::u16string(info.name.GetString()), c.name);
  }
}

TEST(PsdFileWriter, MergedImageMustMatchTheHeader) {
  // Each image breaks one condition: the first is a column too wide, the second has the right size
  // but a single 8-bit channel against the four in the header.
  FrameImage wrongSize, narrow;
  FillImage(wrongSize, 41, 30, MirelGL::formatARGB, 32);
  FillImage(narrow, 40, 30, MirelGL::formatGray, 8);
  for (FrameImage* image : {&wrongSize, &narrow}) {
    MemoryFile file;
    PSD::FileWriter writer;
    ASSERT_EQ(writer.Create(Canvas(40, 30), &file), 0);
    // Succeeds with no layers added, so the refusal that follows can come only from the merged
    // image.
    ASSERT_EQ(writer.WriteLayerImages(), 0);
    EXPECT_EQ(writer.WriteMergedImage(image), 1);
    EXPECT_EQ(image->locks, 0);
  }
  // Without Create there is no file to write to, and both calls must report that with 1.
  PSD::FileWriter unopened;
  EXPECT_EQ(unopened.WriteMergedImage(&narrow), 1);
  EXPECT_EQ(unopened.WriteLayerImages(), 1);
}

TEST(PsdFileWriter, UnlockableLayerGetsZerosOfItsLength) {
  FrameImage locked, after, merged;
  FillImage(locked, 3, 2, MirelGL::formatARGB, 32);
  FillImage(after, 2, 2, MirelGL::formatARGB, 32);
  FillImage(merged, 8, 8, MirelGL::formatARGB, 32);
  MemoryFile file;
  PSD::FileWriter writer;
  ASSERT_EQ(writer.Create(Canvas(8, 8), &file), 0);
  ASSERT_EQ(writer.AddLayer(u"a", &locked, 0, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.AddLayer(u"b", &after, 1, 1, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  // Set after AddLayer, so the layer's record is already made when the lock fails.
  // WriteLayerImages still returns 0 and has to fill the promised length, or the reader would find
  // all later data shifted.
  locked.failLocks = true;
  ASSERT_EQ(writer.WriteLayerImages(), 0);
  ASSERT_EQ(writer.WriteMergedImage(&merged), 0);
  file.Seek(0, 0);
  PSD::FileReader reader;
  ASSERT_EQ(reader.Open(&file), 0);
  FrameImage a, b, m;
  ASSERT_EQ(reader.ReadLayerImage(&a, 0), 0);
  // Pixel (2, 1) is the last of the 3 x 2 layer; the OR is zero only if both the colour and the
  // alpha byte are.
  EXPECT_EQ(a.Pixel(0, 2, 1)[0] | a.Pixel(0, 2, 1)[3], 0);
  // The next layer and the merged picture still sit where they belong.
  ASSERT_EQ(reader.ReadLayerImage(&b, 1), 0);
  EXPECT_EQ(std::memcmp(b.Pixel(0, 1, 1), after.Pixel(0, 1, 1), 4), 0);
  ASSERT_EQ(reader.ReadMergedImage(&m), 0);
  EXPECT_EQ(std::memcmp(m.Pixel(0, 7, 7), merged.Pixel(0, 7, 7), 4), 0);
}

TEST(PsdFileWriter, ShortWritesReported) {
  FrameImage layer, top, merged;
  FillImage(layer, 5, 3, MirelGL::formatARGB, 32);
  FillImage(top, 12, 12, MirelGL::formatRGB, 32);
  FillImage(merged, 40, 30, MirelGL::formatARGB, 32);
  // A run without a limit gives the full size, so every capacity tried below is at least one byte
  // short.
  MemoryFile full;
  WriteDocument(full, layer, top, merged);
  uint64_t size = full.Contents().size();
  // Steps by single bytes up to 400, to cut inside the small fields at the start, then by 97
  // through the long runs of pixels.
  for (uint64_t capacity = 0; capacity < size; capacity += capacity < 400 ? 1 : 97) {
    MemoryFile file;
    file.capacity = capacity;
    PSD::FileWriter writer;
    // Results are summed instead of asserted so that the calls after the first failure run too;
    // they must neither hide it nor leave an image locked.
    int32_t failures = writer.Create(Canvas(40, 30), &file);
    failures += writer.EndLayerSet(u"B");
    failures += writer.AddLayer(u"layer", &layer, 10, 20, PSD::Key("mul "), 200, 0, 2, PSD::layerNormal, 0);
    failures += writer.BeginLayerSet(u"A");
    failures += writer.AddLayer(u"top", &top, -10, -10, PSD::Key("norm"), 300, 0, 0, PSD::layerNormal, 0);
    failures += writer.WriteLayerImages();
    failures += writer.WriteMergedImage(&merged);
    EXPECT_GT(failures, 0) << capacity;
    EXPECT_EQ(layer.locks + top.locks + merged.locks, 0);
  }
}

// ImageMagick lists the merged picture and then every layer with pixels.
TEST(PsdFileWriter, IdentifyCountsOurLayers) {
  // Skips where the tool is not installed, so the suite does not depend on it.
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "identify (imagemagick) missing";
  FrameImage a, b, c, merged;
  FillImage(a, 5, 3, MirelGL::formatARGB, 32);
  FillImage(b, 7, 4, MirelGL::formatARGB, 32);
  FillImage(c, 2, 9, MirelGL::formatARGB, 32);
  FillImage(merged, 16, 16, MirelGL::formatARGB, 32);
  MemoryFile file;
  PSD::FileWriter writer;
  ASSERT_EQ(writer.Create(Canvas(16, 16), &file), 0);
  ASSERT_EQ(writer.AddLayer(u"a", &a, 0, 0, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.AddLayer(u"b", &b, 3, 2, PSD::Key("norm"), 255, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.AddLayer(u"c", &c, 9, 5, PSD::Key("norm"), 128, 0, 0, PSD::layerNormal, 0), 0);
  ASSERT_EQ(writer.WriteLayerImages(), 0);
  ASSERT_EQ(writer.WriteMergedImage(&merged), 0);
  TempDir dir;
  std::string path = dir.Path() + "/doc.psd";
  std::vector<uint8_t> bytes = file.Contents();
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before identify starts.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The doubled backslash hands identify a literal \n to expand itself. Its error output is joined
  // to the result, so even a warning makes the comparison below fail.
  FILE* p = popen(("identify -format '%w %h\\n' " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), p)) out += buffer;
  EXPECT_EQ(pclose(p), 0) << out;
  // The merged picture comes first, then the layers in the order they were added, each with its
  // own size and not that of the canvas.
  EXPECT_EQ(out, "16 16\n5 3\n7 4\n2 9\n");
}

}  // namespace
