// Old-layer animations: save and load round trips with the description
// values and the sequence, crafted sequences, reference files, step and
// time queries, frame list edits and conversions. Both heaps end each test
// as they began.
#include "legacy/image/zgl_animation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "platform/special_file.h"
#include "support/fifo_guard.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_raw_file.h"
#include "zsl/qln_library.h"  // the image heap

namespace zgl_animation_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

class ZGLAnimationTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    kolmoInitializeTransformTables();
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

void Paint(ZGL_IMAGE_INFO* image, uint32_t seed) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      zglSetPixel(image, x, y, (x * 0x010203u + y * 0x030201u + seed * 0x111111u) & 0xFFFFFFu);
}

std::vector<uint32_t> MaskedPixels(const ZGL_IMAGE_INFO* image, uint32_t mask = 0xFFFFFF) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) out.push_back(zglGetPixel(image, x, y) & mask);
  return out;
}

// An animation of `frames` 24-bit frames painted with seeds 0, 1, ...
void Build(ZGLAnimation& a, uint32_t frames, const std::vector<uint32_t>& steps) {
  ASSERT_NE(a.CreateFrame(1, 20, 12, 24, 0), nullptr);
  Paint(a.GetFrameImage(0), 0);
  for (uint32_t i = 1; i < frames; ++i) {
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(1, 20, 12, 24, 0);
    ASSERT_NE(f, nullptr);
    Paint(f, i);
    a.AddFrame(f);
  }
  a.SetTotalTime(1000);
  // CreateFrame gave step 0 only; the rest of the steps follow it.
  for (size_t s = 1; s < steps.size(); ++s) a.AddStep(steps[s]);
}

std::vector<uint8_t> Save(ZGLAnimation& a, uint32_t options = 0) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(a.SaveAnimation(&file, 0, options, nullptr), 0u);
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::vector<uint32_t> Steps(const ZGLAnimation& a) {
  std::vector<uint32_t> s;
  for (uint32_t i = 0; i < a.GetStepCount(); ++i) s.push_back(a.GetFrameOfStep(i));
  return s;
}

size_t RecordData(const std::vector<uint8_t>& bytes, const char* tag) {
  for (size_t i = 0; i + 16 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, tag, 8) == 0) return i + 16;
  ADD_FAILURE() << "no record " << tag;
  return 0;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uintptr_t Load(ZGLAnimation& a, std::vector<uint8_t> bytes) {
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return a.LoadAnimation(&file, nullptr, 0);
}

TEST_F(ZGLAnimationTest, SaveThenLoadKeepsFramesDescriptionAndSequence) {
  for (uint32_t options : {0u, 1u}) {
    SCOPED_TRACE(options);
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 3, {0, 2, 2, 1, 1, 1, 0}));
    a.SetHotSpot(12, 30);
    a.SetResolution(7250);
    const std::vector<uint8_t> bytes = Save(a, options);
    // The runs of equal steps, 8 bytes each.
    const size_t seq = RecordData(bytes, "Sequence");
    const uint32_t runs[] = {0, 1, 2, 2, 1, 3, 0, 1};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[seq + 4 * i], runs[i]) << i;

    ZGLAnimation b;
    ASSERT_EQ(Load(b, bytes), 0u);
    ASSERT_EQ(b.GetFrameCount(), 3u);
    // Option 0 stores the lines reversed and a load reverses them again;
    // option 1 stores them as they lie (height negative), so the load
    // gives them upside down.
    for (uint32_t i = 0; i < 3; ++i) {
      if (options & 1) {
        ASSERT_EQ(zglFlipImageRows(a.GetFrameImage(i)), 0);
      }
      EXPECT_EQ(MaskedPixels(b.GetFrameImage(i)), MaskedPixels(a.GetFrameImage(i))) << i;
    }
    EXPECT_EQ(Steps(b), (std::vector<uint32_t>{0, 2, 2, 1, 1, 1, 0}));
    EXPECT_EQ(b.GetHotSpotX(), 12);
    EXPECT_EQ(b.GetHotSpotY(), 30);
    EXPECT_EQ(b.GetResolution(), 7250);
    EXPECT_EQ(b.GetTotalTime(), 1000u);
    EXPECT_EQ(b.GetInfo(), b.GetFrameImage(0));
    EXPECT_EQ(b.GetOwnership(), ZGLImage::ownerForeign);
  }
}

TEST_F(ZGLAnimationTest, CraftedSequencesAreBounded) {
  ZGLAnimation a;
  ASSERT_NO_FATAL_FAILURE(Build(a, 3, {0, 0, 2}));
  const std::vector<uint8_t> good = Save(a);
  const size_t seq = RecordData(good, "Sequence");
  {
    // A frame index past the list reads as frame 0.
    std::vector<uint8_t> bytes = good;
    Put32(bytes, seq + 8, 7);
    ZGLAnimation b;
    ASSERT_EQ(Load(b, bytes), 0u);
    EXPECT_EQ(Steps(b), (std::vector<uint32_t>{0, 0, 0}));
  }
  {
    // Billions of steps: refused at once.
    std::vector<uint8_t> bytes = good;
    Put32(bytes, seq + 4, 0xFFFFFFFFu);
    ZGLAnimation b;
    EXPECT_EQ(Load(b, bytes), 1u);
    EXPECT_EQ(b.GetFrameCount(), 0u);
    EXPECT_EQ(b.GetInfo(), nullptr);
  }
  {
    ZGLAnimation b;
    std::vector<uint8_t> nothing(10, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(Load(b, nothing)), ZGLImage::kCannotOpenFile);
  }
}

// The description tags as the loader reads them.
TEST_F(ZGLAnimationTest, DescriptionValuesAndResolutionTexts) {
  const struct {
    int32_t resolution;
    const char16_t* text;
  } texts[] = {{7200, u"72"}, {7250, u"72.5"}, {0, u"0"}, {-150, u"-1.5"}, {9601, u"96.01"}};
  for (const auto& t : texts) {
    EWideString out;
    ZGLAnimation::FormatReal(t.resolution / 100.0, out);
    EXPECT_EQ(Wide(out), std::u16string(t.text));
  }
}

TEST_F(ZGLAnimationTest, ReferenceNamesStayInsideTheFolder) {
  const struct {
    const char16_t* name;
    bool safe;
  } names[] = {{u"base.zri", true},      {u"sub/base.zri", true},   {u"sub\\base.zri", true},
               {u"..", false},           {u"../base.zri", false},  {u"a/../../b", false},
               {u"..\\b", false},        {u"/etc/passwd", false},  {u"\\\\host\\x", false},
               {u"c:base", false},       {u"http://x/y", false},   {u"", false},
               {u"..name/ok", true}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    EXPECT_EQ(ZGLAnimation::IsSafeReferenceName(names[i].name), names[i].safe) << "name " << i;
  EXPECT_FALSE(ZGLAnimation::IsSafeReferenceName(nullptr));
}

// An animation naming a reference image adds it to every frame of its
// shape, mod 256; a name leaving the folder is not followed.
TEST_F(ZGLAnimationTest, ReferenceFileAddsItsBytes) {
  TempDir dir;
  ZGLImage reference;
  ZGL_IMAGE_INFO* r = reference.CreateImage(1, 20, 12, 24, 0);
  ASSERT_NE(r, nullptr);
  Paint(r, 9);
  {
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(reference.SaveImage(&file), 0u);
    std::ofstream(dir.Path() + "/base.zri", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
  }
  for (const char16_t* name : {u"base.zri", u"../base.zri"}) {
    const bool followed = ZGLAnimation::IsSafeReferenceName(name);
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 2, {0, 1}));
    a.SetReferenceFile(name);
    const std::vector<uint8_t> bytes = Save(a);
    const std::string path = dir.Path() + "/anim.zri";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
    ZGLAnimation b;
    ASSERT_EQ(b.LoadAnimation(&file, nullptr, 0), 0u);
    EXPECT_TRUE(b.GetReferenceFile().IsEmpty()) << "never filled by a load";
    for (uint32_t i = 0; i < 2; ++i) {
      const ZGL_IMAGE_INFO* f = a.GetFrameImage(i);
      std::vector<uint32_t> want;
      for (int32_t y = 0; y < f->height; ++y)
        for (int32_t x = 0; x < f->width; ++x) {
          uint32_t v = 0;
          const uint32_t p = zglGetPixel(f, x, y), q = zglGetPixel(r, x, y);
          for (int c = 0; c < 3; ++c)
            v |= ((((p >> (8 * c)) & 0xFF) + (followed ? ((q >> (8 * c)) & 0xFF) : 0)) & 0xFF) << (8 * c);
          want.push_back(v);
        }
      EXPECT_EQ(MaskedPixels(b.GetFrameImage(i)), want) << i;
    }
  }
}

// A reference name is data: what it names in the folder must be a plain
// file, never a FIFO the load would wait on.
TEST_F(ZGLAnimationTest, ReferenceFileThatIsAFifoIsNotWaitedOn) {
  TempDir dir;
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/base.zri").c_str()));
  ZGLAnimation a;
  ASSERT_NO_FATAL_FAILURE(Build(a, 2, {0, 1}));
  a.SetReferenceFile(u"base.zri");
  const std::vector<uint8_t> bytes = Save(a);
  const std::string path = dir.Path() + "/anim.zri";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
  ZGLAnimation b;
  uintptr_t result = 1;
  EXPECT_TRUE(test_support::ReturnsWithoutWaitingOn(dir.Path() + "/base.zri",
                                                    [&] { result = b.LoadAnimation(&file, nullptr, 0); }));
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(b.GetFrameCount(), 2u);
  EXPECT_EQ(MaskedPixels(b.GetFrameImage(1)), MaskedPixels(a.GetFrameImage(1))) << "frames left as stored";
}

// Reference names with Shift-JIS trail bytes 0x5C (表, ソ) find their own
// file; a name outside the BMP, which the code-page path cannot hold, is
// not followed, and the decoy a lossy conversion would name ("?.zri",
// "??.zri") is never read instead.
TEST_F(ZGLAnimationTest, ReferenceNamesOutsideAsciiFindTheirOwnFile) {
  TempDir dir;
  const auto write = [&](const std::string& name, uint32_t seed) {
    ZGLImage reference;
    ZGL_IMAGE_INFO* r = reference.CreateImage(1, 20, 12, 24, 0);
    ASSERT_NE(r, nullptr);
    Paint(r, seed);
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(reference.SaveImage(&file), 0u);
    std::ofstream(dir.Path() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
  };
  ASSERT_NO_FATAL_FAILURE(write("?.zri", 40));
  ASSERT_NO_FATAL_FAILURE(write("??.zri", 40));
  const struct {
    const char16_t* name;
    const char* utf8;
    bool followed;
  } names[] = {{u"\u8868.zri", "\xE8\xA1\xA8.zri", true},
               {u"\u30BD\u8868.zri", "\xE3\x82\xBD\xE8\xA1\xA8.zri", true},
               {u"\U0001F600.zri", "\xF0\x9F\x98\x80.zri", false}};
  for (const auto& n : names) {
    ASSERT_NO_FATAL_FAILURE(write(n.utf8, 9));
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 1, {0}));
    a.SetReferenceFile(n.name);
    const std::vector<uint8_t> bytes = Save(a);
    const std::string path = dir.Path() + "/anim.zri";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
    ZGLAnimation b;
    ASSERT_EQ(b.LoadAnimation(&file, nullptr, 0), 0u);
    ZGLImage ref;
    ZGL_IMAGE_INFO* r = ref.CreateImage(1, 20, 12, 24, 0);
    ASSERT_NE(r, nullptr);
    Paint(r, 9);
    std::vector<uint32_t> want;
    const ZGL_IMAGE_INFO* f = a.GetFrameImage(0);
    for (int32_t y = 0; y < f->height; ++y)
      for (int32_t x = 0; x < f->width; ++x) {
        uint32_t v = 0;
        const uint32_t p = zglGetPixel(f, x, y), q = zglGetPixel(r, x, y);
        for (int c = 0; c < 3; ++c)
          v |= ((((p >> (8 * c)) & 0xFF) + (n.followed ? ((q >> (8 * c)) & 0xFF) : 0)) & 0xFF) << (8 * c);
        want.push_back(v);
      }
    EXPECT_EQ(MaskedPixels(b.GetFrameImage(0)), want) << n.utf8;
  }
}

// Frames of other shapes or depths than the shown one are stored under one
// image header: the save and the load that follows stay within every
// buffer (ASan), and the load gives frames of the header's shape.
TEST_F(ZGLAnimationTest, FramesOfOtherShapesSaveAndLoadSafely) {
  const struct {
    uint32_t format;
    int32_t width, height;
    uint32_t bits;
  } others[] = {{1, 40, 30, 24}, {1, 3, 2, 24}, {1, 20, 12, 32}, {2, 20, 12, 8}, {ZGL_IMAGE_PALETTED | 1, 64, 5, 8}};
  for (const auto& o : others) {
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 1, {0, 1}));
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(o.format, o.width, o.height, o.bits, 0);
    ASSERT_NE(f, nullptr);
    Paint(f, 4);
    a.AddFrame(f);
    EMemoryFile file;
    file.Create(0);
    const uintptr_t saved = a.SaveAnimation(&file, 0, 0, nullptr);
    if (saved != 0) continue;
    std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    EMemoryFile in;
    in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ZGLAnimation b;
    if (b.LoadAnimation(&in, nullptr, 0) != 0) continue;
    for (uint32_t i = 0; i < b.GetFrameCount(); ++i) {
      EXPECT_EQ(b.GetFrameImage(i)->width, 20) << o.width;
      EXPECT_EQ(b.GetFrameImage(i)->height, 12) << o.width;
    }
    EXPECT_EQ(MaskedPixels(b.GetFrameImage(0)), MaskedPixels(a.GetFrameImage(0))) << o.width;
  }
}

// Description values beyond their ranges (written over a saved text of
// the same length): huge hot spots, resolutions of inf, nan and 1e300 load
// without overflow (UBSan) and give a resolution of 0.
TEST_F(ZGLAnimationTest, DescriptionValuesBeyondTheirRanges) {
  const struct {
    const char* hot;
    const char* resolution;
  } rows[] = {{"99999999999999999999999", "1e3080000000"},
              {"-9999999999999999999999", "nan000000000"},
              {"0x7FFFFFFFFFFFFFFFFFFFF", "-inf00000000"},
              {"2147483648,-2147483649", "1e300 000000"}};
  for (const auto& row : rows) {
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 1, {0}));
    a.SetHotSpot(INT32_MIN, INT32_MIN);
    a.SetResolution(INT32_MIN);
    std::vector<uint8_t> bytes = Save(a);
    const auto overwrite = [&](const std::string& from, std::string to) {
      to.resize(from.size(), ' ');
      for (size_t i = 0; i + from.size() * 2 <= bytes.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < from.size() && same; ++k) same = bytes[i + 2 * k] == from[k] && bytes[i + 2 * k + 1] == 0;
        if (!same) continue;
        for (size_t k = 0; k < to.size(); ++k) bytes[i + 2 * k] = static_cast<uint8_t>(to[k]);
        return true;
      }
      return false;
    };
    ASSERT_TRUE(overwrite("-2147483648,-2147483648", row.hot));
    ASSERT_TRUE(overwrite("-21474836.48", row.resolution));
    EMemoryFile in;
    in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ZGLAnimation b;
    ASSERT_EQ(b.LoadAnimation(&in, nullptr, 0), 0u) << row.hot;
    EXPECT_EQ(b.GetResolution(), 0) << row.resolution;
    EXPECT_EQ(b.GetFrameCount(), 1u);
  }
}

TEST_F(ZGLAnimationTest, StepAndTimeQueries) {
  ZGLAnimation a;
  EXPECT_EQ(a.GetFrameOfStep(5), 0u);
  EXPECT_EQ(a.GetTimeOfStep(3), 0u);
  EXPECT_EQ(a.Rewind(), 1);
  ASSERT_NO_FATAL_FAILURE(Build(a, 3, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(a.GetFrameOfStep(5), 2u);
  EXPECT_EQ(a.GetFrameOfStep(10 + 4), 1u) << "steps wrap";
  EXPECT_EQ(a.GetFrameOfStep(UINT64_MAX), a.GetFrameOfStep(UINT64_MAX % 10));
  EXPECT_EQ(a.GetStepAtTime(500), 5u);
  EXPECT_EQ(a.GetTimeOfStep(3), 300u);
  // Products beyond 32 bits stay exact.
  a.SetTotalTime(0xFFFFFFFFu);
  EXPECT_EQ(a.GetStepAtTime(0xFFFFFFFFull), 10u);
  EXPECT_EQ(a.GetTimeOfStep(9), 9ull * 0xFFFFFFFFu / 10);
  a.SetTotalTime(0);
  EXPECT_EQ(a.GetStepAtTime(500), 0u);
  EXPECT_EQ(a.Rewind(), 0);
  EXPECT_EQ(a.GetInfo(), a.GetFrameImage(0));
}

TEST_F(ZGLAnimationTest, FrameListEdits) {
  ZGLAnimation a;
  // Inserting into an empty list lands at 0, whatever the position.
  for (int32_t position : {5, -3, 0}) {
    ZGLAnimation e;
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(1, 2, 2, 32, 0);
    e.InsertFrame(position, f);
    ASSERT_EQ(e.GetFrameCount(), 1u);
    EXPECT_EQ(e.GetFrameImage(0), f);
    e.DeleteAnimation();
  }
  ASSERT_NO_FATAL_FAILURE(Build(a, 2, {0, 1}));
  ZGL_IMAGE_INFO* extra = zglCreateImageBuffer(1, 2, 2, 32, 0);
  a.InsertFrame(10, extra);
  EXPECT_EQ(a.GetFrameImage(1), extra) << "past the end goes before the last";
  ZGL_IMAGE_INFO* front = zglCreateImageBuffer(1, 2, 2, 32, 0);
  a.InsertFrame(-4, front);
  EXPECT_EQ(a.GetFrameImage(0), front);
  EXPECT_EQ(a.GetFrameCount(), 4u);
  a.RemoveFrame(9);
  EXPECT_EQ(a.GetFrameCount(), 4u);
  a.RemoveFrame(0);
  EXPECT_EQ(a.GetFrameCount(), 3u);
  EXPECT_EQ(a.GetFrameImage(3), nullptr);
}

// Format 0 keeps each frame's own format: the first frame converted must
// not choose the format of the frames after it.
TEST_F(ZGLAnimationTest, ConvertFramesWithFormatZeroKeepsEveryFramesFormat) {
  ZGLAnimation a;
  ASSERT_NE(a.CreateFrame(1, 4, 4, 24, 0), nullptr);
  ZGL_IMAGE_INFO* alpha = zglCreateImageBuffer(ZGL_IMAGE_ALPHA | 1, 4, 4, 32, 0);
  ASSERT_NE(alpha, nullptr);
  zglSetPixel(alpha, 2, 1, 0x80102030u);
  a.AddFrame(alpha);
  ZGL_IMAGE_INFO* grey = zglCreateImageBuffer(2, 4, 4, 8, 0);
  ASSERT_NE(grey, nullptr);
  a.AddFrame(grey);
  EXPECT_EQ(a.ConvertFrames(0, 32), 0);
  EXPECT_EQ(a.GetFrameImage(0)->formatFlags, 1u);
  EXPECT_EQ(a.GetFrameImage(0)->bitsPerPixel, 32u);
  EXPECT_EQ(a.GetFrameImage(1), alpha) << "already 32 bits in its own format";
  EXPECT_EQ(alpha->formatFlags, ZGL_IMAGE_ALPHA | 1);
  EXPECT_EQ(zglGetPixel(alpha, 2, 1), 0x80102030u);
  ASSERT_NE(a.GetFrameImage(2), nullptr);
  EXPECT_EQ(a.GetFrameImage(2)->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK, 2u) << "grey stays grey";
}

// A frame made from one of the animation's own frames is copied before
// the animation lets its frames go.
TEST_F(ZGLAnimationTest, DuplicatingItsOwnFrameCopiesItFirst) {
  for (int shown = 0; shown < 2; ++shown) {
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(Build(a, 2, {1, 0}));
    ZGL_IMAGE_INFO* source = shown ? a.GetInfo() : a.GetFrameImage(1);
    const std::vector<uint32_t> want = MaskedPixels(source);
    const uint32_t blocks = ImageHeapBlocks();
    ZGL_IMAGE_INFO* made = shown ? a.DuplicateImage(source, 0) : a.DuplicateFrame(source, 0);
    ASSERT_NE(made, nullptr) << shown;
    EXPECT_EQ(a.GetFrameCount(), 1u);
    EXPECT_EQ(MaskedPixels(made), want) << shown;
    EXPECT_LT(ImageHeapBlocks(), blocks) << "the two frames went, one copy came";
  }
}

TEST_F(ZGLAnimationTest, ConvertFramesMarksAlphaOrConverts) {
  ZGLAnimation a;
  ASSERT_NE(a.CreateFrame(1, 4, 4, 32, 0), nullptr);
  ZGL_IMAGE_INFO* second = zglCreateImageBuffer(1, 4, 4, 32, 0);
  a.AddFrame(second);
  uint8_t* pixels = second->pixels;
  EXPECT_EQ(a.ConvertFrames(ZGL_IMAGE_ALPHA, 0), 0);
  EXPECT_EQ(a.GetFrameImage(0)->formatFlags, 0x04000001u);
  EXPECT_EQ(a.GetFrameImage(1), second);
  EXPECT_EQ(second->formatFlags, 0x04000001u);
  EXPECT_EQ(second->pixels, pixels) << "marked in place";

  ZGLAnimation g;
  ZGL_IMAGE_INFO* grey = g.CreateFrame(2, 4, 4, 8, 0);
  ASSERT_NE(grey, nullptr);
  zglSetPixel(grey, 1, 1, 0x40);
  EXPECT_EQ(g.ConvertFrames(1, 32), 0);
  ASSERT_NE(g.GetFrameImage(0), nullptr);
  EXPECT_EQ(g.GetFrameImage(0)->bitsPerPixel, 32u);
  EXPECT_EQ(g.GetInfo(), g.GetFrameImage(0)) << "the shown frame follows its conversion";
  EXPECT_EQ(zglGetPixel(g.GetFrameImage(0), 1, 1) & 0xFFFFFF, 0x404040u);
}

TEST_F(ZGLAnimationTest, SavesWithoutFramesOrShownImageFail) {
  EMemoryFile file;
  file.Create(0);
  ZGLAnimation empty;
  EXPECT_EQ(empty.SaveAnimation(&file, 0, 0, nullptr), 1u);
  ZGLAnimation a;
  ASSERT_NO_FATAL_FAILURE(Build(a, 2, {0, 1}));
  a.AttachImage(nullptr);
  EXPECT_EQ(a.SaveAnimation(&file, 0, 0, nullptr), 1u);
  EXPECT_EQ(file.GetLength(), 0u);
  // SetFrameImage without frames: the view becomes frame 0 and is shown.
  ZGL_IMAGE_INFO* source = zglCreateImageBuffer(1, 8, 8, 24, 0);
  ZGLAnimation v;
  const ZGL_RECT rect{1, 1, 4, 4};
  v.SetFrameImage(source, &rect);
  ASSERT_EQ(v.GetFrameCount(), 1u);
  EXPECT_EQ(v.GetInfo(), v.GetFrameImage(0));
  EXPECT_EQ(v.GetWidth(), 4);
  EXPECT_EQ(v.GetInfo()->bitsPerPixel, 24u);
  // With frames present the view is shown but is not a frame; through the
  // image slots the animation's own operations run.
  v.SetFrameImage(source, nullptr);
  EXPECT_EQ(v.GetFrameCount(), 1u);
  EXPECT_EQ(v.GetOwnership(), ZGLImage::ownerView);
  EXPECT_EQ(v.GetWidth(), 8);
  ZGLImage& asImage = v;
  asImage.DeleteImage();
  EXPECT_EQ(v.GetFrameCount(), 0u);
  EXPECT_NE(asImage.CreateImage(1, 3, 3, 32, 0), nullptr);
  EXPECT_EQ(v.GetFrameCount(), 1u);
  EXPECT_EQ(v.GetStepCount(), 1u);
  v.DeleteAnimation();
  zglDeleteImageBuffer(source);
}


// Every frame and every step comes back, whatever the number of runs of
// equal steps next to the number of frames, in each of the three modes;
// the header counts the frames, so a reader plays them all.
TEST_F(ZGLAnimationTest, SaveThenLoadKeepsEveryFrameForAnyRunCount) {
  const struct {
    const char* name;
    uint32_t frames;
    std::vector<uint32_t> steps;
  } cases[] = {
      {"fewer runs than frames", 3, {0, 0, 2}},
      {"one run of four frames", 4, {0, 0, 0, 0}},
      {"as many runs as frames", 3, {0, 1, 2}},
      {"runs out of order", 3, {0, 2, 1}},
      {"more runs than frames", 3, {0, 1, 0, 1, 2, 0}},
      {"one frame, many steps", 1, {0, 0, 0}},
  };
  for (uint32_t mode : {0u, 1u, 2u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
      ZGLAnimation a;
      ASSERT_NO_FATAL_FAILURE(Build(a, c.frames, c.steps));
      EMemoryFile file;
      file.Create(0);
      ASSERT_EQ(a.SaveAnimation(&file, mode, 0, nullptr), 0u);
      std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
      // "FileHdr " body: version, flags, key interval, frame count, time.
      const size_t header = RecordData(bytes, "FileHdr ");
      uint32_t count = 0;
      for (int i = 0; i < 4; ++i) count |= uint32_t{bytes[header + 12 + i]} << (8 * i);
      EXPECT_EQ(count, c.frames);

      ZGLAnimation b;
      ASSERT_EQ(Load(b, bytes), 0u);
      ASSERT_EQ(b.GetFrameCount(), c.frames);
      for (uint32_t i = 0; i < c.frames; ++i) EXPECT_EQ(MaskedPixels(b.GetFrameImage(i)), MaskedPixels(a.GetFrameImage(i))) << i;
      EXPECT_EQ(Steps(b), c.steps);
    }
  }
}

// A lossy animation reloads with as many frames as it was saved with, each
// close to its source (the last frame of a lossy stream is read too).
TEST_F(ZGLAnimationTest, LossyAnimationsReloadEveryFrame) {
  for (uint32_t frames : {1u, 2u, 3u, 4u, 6u, 7u}) {
    SCOPED_TRACE(frames);
    ZGLAnimation a;
    std::vector<uint32_t> steps(frames);
    for (uint32_t i = 0; i < frames; ++i) steps[i] = i;
    ASSERT_NO_FATAL_FAILURE(Build(a, frames, steps));
    EMemoryFile file;
    file.Create(0);
    const KOLMO_ENCODE_SETTINGS lossy;
    ASSERT_EQ(a.SaveAnimation(&file, 0, 0, &lossy), 0u);
    std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    ZGLAnimation b;
    ASSERT_EQ(Load(b, bytes), 0u);
    ASSERT_EQ(b.GetFrameCount(), frames);
    EXPECT_EQ(Steps(b), steps);
    for (uint32_t i = 0; i < frames; ++i) {
      const std::vector<uint32_t> want = MaskedPixels(a.GetFrameImage(i)), got = MaskedPixels(b.GetFrameImage(i));
      ASSERT_EQ(got.size(), want.size());
      // Mean error per channel, against the frame's own source and not its
      // neighbours (their seeds differ by 17 a channel).
      uint64_t error = 0;
      for (size_t k = 0; k < want.size(); ++k)
        for (int c = 0; c < 3; ++c)
          error += static_cast<uint64_t>(std::abs(int((want[k] >> (8 * c)) & 0xFF) - int((got[k] >> (8 * c)) & 0xFF)));
      EXPECT_LT(error, want.size() * 3 * 6) << "frame " << i;
    }
  }
}

// Keyed frames keep their transparent index through a save and load; a
// frame whose alpha or key the file cannot hold (the header has one format
// and one index for all frames) fails the save before anything is written.
TEST_F(ZGLAnimationTest, KeyedFramesKeepTheirIndexAndUnstorableFramesFailTheSave) {
  const uint32_t keyed = ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1;
  auto make = [](ZGLAnimation& a, uint32_t format, uint32_t key, uint32_t otherFormat, uint32_t otherKey) {
    ZGL_IMAGE_INFO* first = a.CreateFrame(format, 8, 6, format & ZGL_IMAGE_PALETTED ? 8 : 32, 0);
    ASSERT_NE(first, nullptr);
    Paint(first, 1);
    first->key = key;
    ZGL_IMAGE_INFO* second = zglCreateImageBuffer(otherFormat, 8, 6, otherFormat & ZGL_IMAGE_PALETTED ? 8 : 32, 0);
    ASSERT_NE(second, nullptr);
    Paint(second, 2);
    second->key = otherKey;
    a.AddFrame(second);
    a.AddStep(1);
  };
  for (uint32_t key : {0u, 3u, 200u}) {
    SCOPED_TRACE(key);
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(make(a, keyed, key, keyed, key));
    ZGLAnimation b;
    ASSERT_EQ(Load(b, Save(a)), 0u);
    ASSERT_EQ(b.GetFrameCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(b.GetFrameImage(i)->formatFlags, keyed) << i;
      EXPECT_EQ(b.GetFrameImage(i)->key, key) << i;
      EXPECT_EQ(MaskedPixels(b.GetFrameImage(i), 0xFF), MaskedPixels(a.GetFrameImage(i), 0xFF)) << i;
    }
    ZGLAnimation c;
    ASSERT_NE(c.DuplicateFrame(a.GetFrameImage(0), 0), nullptr);
    EXPECT_EQ(c.GetFrameImage(0)->key, key);
  }
  const struct {
    const char* name;
    uint32_t format, key, otherFormat, otherKey;
  } unstorable[] = {
      {"alpha on a later frame only", 1, 0, ZGL_IMAGE_ALPHA | 1, 0},
      {"alpha on the shown frame only", ZGL_IMAGE_ALPHA | 1, 0, 1, 0},
      {"another transparent index", keyed, 3, keyed, 4},
      {"a later frame not keyed", keyed, 3, ZGL_IMAGE_PALETTED | 1, 3},
  };
  for (const auto& u : unstorable) {
    SCOPED_TRACE(u.name);
    ZGLAnimation a;
    ASSERT_NO_FATAL_FAILURE(make(a, u.format, u.key, u.otherFormat, u.otherKey));
    EMemoryFile file;
    file.Create(0);
    EXPECT_NE(a.SaveAnimation(&file, 0, 0, nullptr), 0u);
    EXPECT_EQ(file.GetLength(), 0u);
  }
}

// Hostile files and sequences: a lossy animation cut at many points, or
// with a header that claims far more frames, loads no more frames than
// were written (each one a whole picture) or fails cleanly; steps naming
// frames that do not exist read as frame 0.
TEST_F(ZGLAnimationTest, CutAndLyingLossyAnimationsLoadAtMostTheirFrames) {
  ZGLAnimation a;
  ASSERT_NO_FATAL_FAILURE(Build(a, 5, {0, 4, 9, 1, 1000, 2}));
  EMemoryFile file;
  file.Create(0);
  const KOLMO_ENCODE_SETTINGS lossy;
  ASSERT_EQ(a.SaveAnimation(&file, 2, 0, &lossy), 0u);
  const std::vector<uint8_t> whole(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  {
    ZGLAnimation b;
    ASSERT_EQ(Load(b, whole), 0u);
    ASSERT_EQ(b.GetFrameCount(), 5u);
    EXPECT_EQ(Steps(b), (std::vector<uint32_t>{0, 4, 0, 1, 0, 2}));
  }
  const size_t header = RecordData(whole, "FileHdr ");
  for (uint32_t claimed : {5u, 6u, 1000u, 0xFFFFFFFFu}) {
    for (size_t cut = 0; cut <= whole.size(); cut += whole.size() / 37 + 1) {
      SCOPED_TRACE(testing::Message() << "claims " << claimed << ", cut at " << cut);
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
      if (cut >= header + 16) Put32(bytes, header + 12, claimed);
      ZGLAnimation b;
      const uintptr_t r = Load(b, bytes);
      EXPECT_LE(b.GetFrameCount(), 5u);
      for (uint32_t i = 0; i < b.GetFrameCount(); ++i) {
        ASSERT_NE(b.GetFrameImage(i), nullptr);
        EXPECT_EQ(b.GetFrameImage(i)->width, 20);
        EXPECT_EQ(b.GetFrameImage(i)->height, 12);
      }
      if (r == 0) {
        EXPECT_NE(b.GetInfo(), nullptr);
      }
    }
  }
}

}  // namespace zgl_animation_test
