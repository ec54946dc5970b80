// The material: slots and their range rule, notifications of the attached
// buffers, copies, the static tables and texture sampling.
#include "common/mirelgl/render3d/s3d_material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "support/heap_balance.h"
#include "mirelgl/render3d/material_test_support.h"

namespace MirelGL {
namespace s3d_material_test {

using material_test::CountingBuffer;
using material_test::NewImage;
using material_test::TableLibrary;

using S3DMaterialTest = HeapBalancedTest;

// An index out of range must be harmless both ways: the setters change nothing and notify no
// buffer, and the getters answer null, zero or an empty identity. Stored flags are split as well,
// so that 0x0102 reads back whole while the type is its low byte, 2.
TEST_F(S3DMaterialTest, NewMaterialSlotsAndRangeRule) {
  S3DMaterial m;
  for (int32_t i = 0; i < textureMaxCount; ++i) {
    EXPECT_EQ(m.GetTextureType(i), 0);
    EXPECT_EQ(m.GetTextureApplication(i), 1.0f);
    EXPECT_EQ(m.GetTextureParameter(i), 0.0f);
    EXPECT_EQ(m.GetBackTextureApplication(i), 1.0f);
  }
  // Every new slot reads as type 0, yet the search for type 0 finds none: a slot without an image
  // does not count as having a type.
  EXPECT_EQ(m.FindTextureTypeOf(0), -1);
  EXPECT_EQ(m.FindEmptyTextureSlot(), 0);
  EXPECT_EQ(m.GetSubTextureZ(), 1024.0);
  EXPECT_FALSE(m.IsEnabledBackSurfaceAttribute());
  EXPECT_TRUE(m.SurfaceAttribute() == S3DSurfaceAttribute());

  auto image = NewImage(2, 2);
  // The material owns an attached buffer and deletes it at its own end, so the test keeps a bare
  // pointer and never frees it.
  auto* buffer = new CountingBuffer(S3DMaterialBuffer::kindConvertedAttribute);
  m.AttachMaterialBuffer(buffer);
  // The mark is cleared here so that the check after the loop shows whether a single refused
  // setter sent a notification.
  buffer->SetModified(false);
  for (int32_t bad : {5, -1, textureMaxCount + 100, INT32_MIN}) {
    m.SetTexture(image.get(), bad, 2, 0.5f, 0.5f, u"x");
    m.SetBackTexture(image.get(), bad, 2, 0.5f, 0.5f, u"x");
    m.SetTextureApplication(bad, 3.0f);
    m.SetBackTextureParameter(bad, 3.0f);
    EXPECT_EQ(m.GetTexture(bad), nullptr);
    EXPECT_EQ(m.GetTextureFlags(bad), 0u);
    // A valid slot starts at 1.0, so 0.0 shows that the answer did not come from a slot.
    EXPECT_EQ(m.GetTextureApplication(bad), 0.0f);
    EXPECT_TRUE(m.GetTextureIdentity(bad).IsEmpty());
  }
  EXPECT_FALSE(buffer->IsModified());
  EXPECT_EQ(m.FindEmptyTextureSlot(), 0);

  // The type lives in the low byte; the upper bytes are kept.
  m.SetTexture(image.get(), 1, 0x0102, 0.25f, 2.0f, u"normal map");
  EXPECT_TRUE(buffer->IsModified());
  EXPECT_EQ(m.GetTextureFlags(1), 0x0102u);
  EXPECT_EQ(m.GetTextureType(1), 2);
  EXPECT_EQ(m.FindTextureTypeOf(2), 1);
  // The search gives the lowest free slot: filling slot 1 leaves 0 as the answer.
  EXPECT_EQ(m.FindEmptyTextureSlot(), 0);
  EXPECT_EQ(m.IndexOfTexture(image.get()), 1);
  // Front and back slots are searched apart, even for the same image.
  EXPECT_EQ(m.IndexOfBackTexture(image.get()), -1);
  EXPECT_TRUE(m.GetTextureIdentity(1) == u"normal map");
  // The depth is stored as a float and sends nothing.
  buffer->SetModified(false);
  m.SetSubTextureZ(0.1);
  // 0.1 has no exact binary form and its float differs from its double, so the expected value
  // takes the same way through float.
  EXPECT_EQ(m.GetSubTextureZ(), double(0.1f));
  EXPECT_FALSE(buffer->IsModified());
}

TEST_F(S3DMaterialTest, BuffersAreMarkedRefreshedAndDeleted) {
  // The flags are declared outside the block because the buffers report through these pointers
  // while the material is being destroyed at its end.
  bool deletedConverted = false, deletedOther = false;
  {
    S3DMaterial m;
    EXPECT_EQ(m.GetMaterialBuffer(nullptr), nullptr);
    auto* converted = new CountingBuffer(S3DMaterialBuffer::kindConvertedAttribute, &deletedConverted);
    auto* other = new CountingBuffer(7, &deletedOther);
    m.AttachMaterialBuffer(converted);
    m.AttachMaterialBuffer(other);  // at the head, but not of the kind asked
    EXPECT_EQ(m.GetMaterialBuffer(nullptr), converted);
    // The look-up itself refreshes a buffer that is marked and clears the mark. The count
    // therefore rises to 1 here and to 2 only after the next change of the material.
    EXPECT_EQ(converted->refreshes, 1);
    EXPECT_FALSE(converted->IsModified());
    // Cleared by hand, so that the mark seen below can only come from the notification, which has
    // to reach buffers of every kind and not just the converted one.
    other->SetModified(false);
    m.EnableBackSurfaceAttribute(true);
    EXPECT_TRUE(converted->IsModified());
    EXPECT_TRUE(other->IsModified());
    EXPECT_EQ(m.GetMaterialBuffer(&m), converted);
    EXPECT_EQ(converted->refreshes, 2);
    // A copy has its own lock and no buffers; assignment notifies nobody.
    S3DMaterial copy(m);
    EXPECT_EQ(copy.GetMaterialBuffer(nullptr), nullptr);
    EXPECT_TRUE(copy.IsEnabledBackSurfaceAttribute());
    S3DMaterial target;
    target.AttachMaterialBuffer(new CountingBuffer(S3DMaterialBuffer::kindConvertedAttribute));
    target.GetMaterialBuffer(nullptr);
    target = m;
    EXPECT_FALSE(target.GetMaterialBuffer(nullptr)->IsModified());
    EXPECT_TRUE(target.IsEnabledBackSurfaceAttribute());
  }
  EXPECT_TRUE(deletedConverted);
  EXPECT_TRUE(deletedOther);
}

// Three threads work on one buffer list: one adds at the head while the others walk it to mark and
// to look up. Nothing is checked inside the threads; a broken list would show as a crash, an
// endless walk or a wrong count of deletions.
TEST_F(S3DMaterialTest, BufferListUnderThreadsThatNotifyAttachAndRefresh) {
  // A plain int is enough, since the buffers are deleted with the material, after all three
  // threads have been joined.
  int deletions = 0;
  struct Counted : CountingBuffer {
    explicit Counted(int* n) : CountingBuffer(S3DMaterialBuffer::kindConvertedAttribute), count(n) {}
    ~Counted() override { ++*count; }
    int* count;
  };
  constexpr int kBuffers = 300;
  {
    S3DMaterial m;
    // Read by two threads while a third writes it, so it has to be atomic. It is set after the
    // last attachment, which keeps the other two busy for the whole time the list grows.
    std::atomic<bool> done{false};
    std::thread notifier([&] {
      while (!done) m.NotifyModified();
    });
    std::thread refresher([&] {
      while (!done) m.GetMaterialBuffer(nullptr);
    });
    std::thread attacher([&] {
      for (int i = 0; i < kBuffers; ++i) m.AttachMaterialBuffer(new Counted(&deletions));
      done = true;
    });
    attacher.join();
    notifier.join();
    refresher.join();
  }
  // A lost link would leave the count below 300, and a buffer deleted twice would raise it above.
  EXPECT_EQ(deletions, kBuffers);
}

// Attaching links a buffer in at the head. With other in front of buffer, linking buffer in again
// would give buffer, other, buffer and so on without an end. The second buffer is needed to build
// that longer ring.
TEST_F(S3DMaterialTest, ABufferAttachedTwiceStaysOnce) {
  int deletions = 0;
  struct Counted : CountingBuffer {
    explicit Counted(int* n) : CountingBuffer(S3DMaterialBuffer::kindConvertedAttribute), count(n) {}
    ~Counted() override { ++*count; }
    int* count;
  };
  {
    S3DMaterial m;
    auto* buffer = new Counted(&deletions);
    auto* other = new CountingBuffer(9);
    m.AttachMaterialBuffer(buffer);
    m.AttachMaterialBuffer(other);
    m.AttachMaterialBuffer(buffer);  // would make a ring through other
    m.NotifyModified();              // and walk it for ever
    EXPECT_EQ(m.GetMaterialBuffer(nullptr), buffer);
  }
  // One deletion for two attachments: the repeated call must not make the material free the buffer
  // twice.
  EXPECT_EQ(deletions, 1);
}

TEST_F(S3DMaterialTest, CopiesCarrySlotsAndLeaveImagesAlone) {
  auto image = NewImage(1, 1);
  S3DMaterial m(S3DSurfaceAttribute(shadingMethodPhong, {0x112233, 0x445566}, 1.5f));
  // The diffusion is not among the arguments above, so 256 is the value the constructor fills in
  // by itself.
  EXPECT_EQ(m.SurfaceAttribute().nDiffusion, 256);
  EXPECT_EQ(m.SurfaceAttribute().fpRefraction, 1.5f);
  m.SetBackTexture(image.get(), 4, textureAlpha, 0.5f, 0.25f, u"alpha");
  m.SetSubTextureZ(12.0);
  {
    // The copy lives in a block of its own so that its destructor runs before the image and the
    // first material are used again. Both hold the same image pointer, and neither may free it,
    // because the test's smart pointer owns it.
    S3DMaterial copy(m);
    EXPECT_EQ(copy.GetBackTexture(4), image.get());
    EXPECT_TRUE(copy.GetBackTextureIdentity(4) == u"alpha");
    EXPECT_EQ(copy.GetBackTextureParameter(4), 0.25f);
    EXPECT_EQ(copy.GetSubTextureZ(), 12.0);
    EXPECT_TRUE(copy.SurfaceAttribute() == m.SurfaceAttribute());
  }
  // Destroying the copy left the image alone.
  EXPECT_EQ(image->GetWidth(), 1);
  EXPECT_EQ(m.GetBackTexture(4), image.get());
}

TEST(S3DMaterialTables, TypesFlagsAndKeywords) {
  // In this table a flag of 0 means that the type has no shading flag, and a null keyword that it
  // has no name. Type 1 lacks both, and 9 and -1 lie just outside the known types.
  struct Case {
    int32_t type;
    uint64_t flag;
    const char16_t* keyword;
  };
  for (const Case& c : {Case{0, 0x1000, u"diffusion"}, Case{1, 0, nullptr}, Case{2, 0x8000, u"normal"},
                        Case{3, 0x400000, u"luminous"}, Case{4, 0x2000, u"environment"},
                        Case{5, 0x800000, u"alpha"}, Case{6, 0x40000000, u"height"},
                        Case{7, 0x0000008000000000, u"specular"}, Case{8, 0x0000100000000000, u"global_ao"},
                        Case{9, 0, nullptr}, Case{-1, 0, nullptr}}) {
    EXPECT_EQ(S3DMaterial::TextureTypeToShadingFlag(c.type), c.flag) << c.type;
    const char16_t* keyword = S3DMaterial::TextureTypeToKeyword(c.type);
    // Only rows with a keyword are taken back the other way, from keyword to type and from flag to
    // type, so both directions of the tables must agree.
    if (c.keyword) {
      ASSERT_NE(keyword, nullptr) << c.type;
      EXPECT_EQ(std::u16string(keyword), c.keyword);
      EXPECT_EQ(S3DMaterial::KeywordToTextureType(c.keyword), c.type);
      if (c.type != 1) { EXPECT_EQ(S3DMaterial::ShadingFlagToTextureType(c.flag), c.type == 0 ? 0 : c.type); }
    } else {
      EXPECT_EQ(keyword, nullptr) << c.type;
    }
  }
  // A word that is not in the table gives 0, which is also the type of "diffusion", so the result
  // alone does not tell the two apart. Case matters: "normal" is 2 but "Normal" falls back to 0.
  EXPECT_EQ(S3DMaterial::KeywordToTextureType(u"main"), 0);
  EXPECT_EQ(S3DMaterial::KeywordToTextureType(u"Normal"), 0);
  // With several flags set the lowest type wins: normal (2) before luminous (3), and below,
  // specular (7) before global_ao (8).
  EXPECT_EQ(S3DMaterial::ShadingFlagToTextureType(shadingNormalTexture | shadingLuminousTexture), 2);
  EXPECT_EQ(S3DMaterial::ShadingFlagToTextureType(shadingSpecularMapping | shadingGlobalAOLightmap), 7);
  EXPECT_EQ(S3DMaterial::ShadingFlagToTextureType(shadingTextureMapping), 0);
  // The mask is the union of the flags in the table above. The low word is 0x1000, 0x2000 and
  // 0x8000 (0xB000) with 0x400000, 0x800000 and 0x40000000; the high word is 0x80 and 0x1000. A
  // new texture flag has to enter both places.
  EXPECT_EQ(shadingAllLocalTextureMask, 0x00001080'40C0B000u);
  EXPECT_EQ((shadingHintPriority3 & shadingHintMask) >> shadingHintShifter, 3u);
}

// Resolving looks each identity up in the library and replaces the image of that slot, front or
// back, with what it finds, even when that is null. A slot without an identity is left as it is.
TEST_F(S3DMaterialTest, ResolveAndLibraryMembership) {
  auto a = NewImage(1, 1), b = NewImage(1, 1), stray = NewImage(1, 1);
  TableLibrary library;
  library.Add(u"a", a.get());
  library.Add(u"b", b.get());
  S3DMaterial m;
  m.SetTexture(nullptr, 0, 0, 1.0f, 0.0f, u"a");
  m.SetTexture(stray.get(), 1, 0, 1.0f, 0.0f, u"missing");
  m.SetBackTexture(nullptr, 2, 0, 1.0f, 0.0f, u"b");
  m.SetTexture(stray.get(), 3, 0, 1.0f, 0.0f, nullptr);  // no identity: kept
  EXPECT_FALSE(m.AreTexturesInLibrary(&library));
  m.ResolveTextures(&library);
  EXPECT_EQ(m.GetTexture(0), a.get());
  EXPECT_EQ(m.GetTexture(1), nullptr);  // null replaces the old image
  EXPECT_EQ(m.GetBackTexture(2), b.get());
  EXPECT_EQ(m.GetTexture(3), stray.get());
  // Slot 3 still holds the stray image, which the library does not list.
  EXPECT_FALSE(m.AreTexturesInLibrary(&library));
  // With slot 3 emptied the check passes, although slot 1 still failed to resolve: slots without
  // an image do not count against membership.
  m.SetTexture(nullptr, 3, 0, 1.0f, 0.0f, nullptr);
  EXPECT_TRUE(m.AreTexturesInLibrary(&library));
}

// Sampling: the texels of a w x h image at (u, v) under the given flags.
struct SampleCase {
  const char* what;
  int32_t w, h;
  uint64_t flags;
  double u, v;
  uint32_t expected;
};

TEST_F(S3DMaterialTest, SampleTextureFiltersWrapsAndClamps) {
  // 2 x 2: channels that show which texels were mixed.
  const std::vector<uint32_t> quad = {0x40000000, 0x00400000, 0x00004000, 0x00000040};
  // 3 x 3 with distinct values; the wrap mask of 3 is 3, so column 3 would
  // be past the row.
  std::vector<uint32_t> nine;
  // Texel i has 16 * (i + 1) in each byte, from 0x10 to 0x90, so no byte carries into the next and
  // the colour tells which texel was read.
  for (uint32_t i = 0; i < 9; ++i) nine.push_back(0x01010101u * (i + 1) * 16);
  const uint64_t smooth = shadingTextureSmoothing, tile = shadingTextureTiling;
  // At (0.5, 0.5) each texel weighs a quarter, and 0x40 in one of four gives 0x10. Untiled at u =
  // 1.5 both columns clamp to 1, so only rows 0 and 1 mix and two channels get 0x20. Nearest at
  // (0.5, 1.5) rounds to column 0 and row 2, which clamps to 1. On the 3 x 3 image column 3 passes
  // the mask and must then be held at 2: at (3, 1) that is index 1 * 3 + 2 = 5.
  const SampleCase cases[] = {
      {"tiled centre mixes four", 2, 2, smooth | tile, 0.5, 0.5, 0x10101010},
      {"untiled right column", 2, 2, smooth, 1.5, 0.5, 0x00200020},
      {"tiled right wraps to the left", 2, 2, smooth | tile, 1.5, 0.5, 0x10101010},
      {"exact texel", 2, 2, smooth, 1.0, 1.0, 0x00000040},
      {"nearest rounds halves to even", 2, 2, 0, 0.5, 1.5, 0x00004000},
      {"nearest clamped", 2, 2, 0, -7.0, 9.0, 0x00004000},
      {"nearest tiled", 2, 2, tile, 3.0, 2.0, 0x00400000},
      {"3x3 tiled stays inside", 3, 3, smooth | tile, 2.5, 2.5, 0x90909090},
      {"3x3 tiled nearest past the end", 3, 3, tile, 3.0, 1.0, nine[5]},
      {"NaN is the first texel", 3, 3, smooth, std::nan(""), std::nan(""), nine[0]},
      {"huge positions clamp", 3, 3, smooth, 1e300, -1e300, nine[2]},
  };
  auto image2 = NewImage(2, 2, quad), image3 = NewImage(3, 3, nine);
  for (const SampleCase& c : cases) {
    S3DSurfaceAttribute attr;
    attr.flagsShading = c.flags;
    // No case expects this value, so a call that returns true without writing the colour fails.
    uint32_t colour = 0xDEADBEEF;
    // The width alone picks the image here, so a case of another size needs its own image and a
    // change to this choice.
    EXPECT_TRUE(S3DMaterial::SampleTexture(c.w == 2 ? image2.get() : image3.get(), colour, attr, c.u, c.v))
        << c.what;
    EXPECT_EQ(colour, c.expected) << c.what;
  }
}

TEST_F(S3DMaterialTest, SampleTextureRefusesWhatItCannotRead) {
  auto empty = std::make_unique<MGLImage>();
  auto shallow = NewImage(2, 2, {}, 16);
  S3DSurfaceAttribute attr;
  // Once for the nearest path and once for the smooth, tiled one; each must refuse by itself.
  for (uint64_t flags : {uint64_t{0}, shadingTextureSmoothing | shadingTextureTiling}) {
    attr.flagsShading = flags;
    uint32_t colour = 7;
    EXPECT_FALSE(S3DMaterial::SampleTexture(nullptr, colour, attr, 0, 0));
    EXPECT_FALSE(S3DMaterial::SampleTexture(empty.get(), colour, attr, 0, 0));
    EXPECT_FALSE(S3DMaterial::SampleTexture(shallow.get(), colour, attr, 0, 0));
    // A refusal must also leave the caller's colour untouched, not only return false.
    EXPECT_EQ(colour, 7u);
  }
}

// An image whose pixel lock hands out less than its information promised:
// what a sampler meets when another thread re-lays the image out between
// the two calls. Its pixels live in a vector, so a read past them shows.
class ShrinkingImage : public MGLImageObject {
 public:
  ShrinkingImage(int32_t claimed, int32_t real, uint32_t lockedDepth)
      : m_nClaimed(claimed), m_nReal(real), m_nLockedDepth(lockedDepth),
        m_pixels(size_t(real) * size_t(real), 0x01010101u) {
    // The texels count up from 1 in each byte; a 2 x 2 image holds 0x01010101 to 0x04040404. A
    // blend of one texel with itself gives it back, and any other texel shows.
    for (size_t i = 0; i < m_pixels.size(); ++i) m_pixels[i] = 0x01010101u * uint32_t(i + 1);
  }
  // Always promises the claimed size and 32 bits, whatever the lock gives out later.
  int32_t GetImageInfo(MGLImageInfo* info) override {
    info->format = formatARGB;
    info->depth = 32;
    info->width = info->height = m_nClaimed;
    info->pitchPixel = 4;
    info->pitchLine = m_nClaimed * 4;
    return 0;
  }
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect* rect) override {
    MGLImageRect area = rect ? *rect : MGLImageRect(0, 0, m_nReal, m_nReal);
    // An area that starts outside the real pixels gets no pointer at all, so a caller that trusts
    // the claimed size must be ready for null.
    if (area.x < 0 || area.y < 0 || area.x >= m_nReal || area.y >= m_nReal) return nullptr;
    info->format = formatARGB;
    info->depth = m_nLockedDepth;
    // An area that starts inside is cut to what is there: asked for 64 x 64 at (1, 1) of a 2 x 2
    // image, the lock gives 1 x 1.
    info->width = std::min(area.w, m_nReal - area.x);
    info->height = std::min(area.h, m_nReal - area.y);
    // Stays 4 even when the locked depth is 16, so the depth is the only field that tells a caller
    // the pixels are not what was promised.
    info->pitchPixel = 4;
    // The pitch is that of a full real row also for a part of the image, because the pointer
    // returned leads into the one vector of pixels, which the image goes on owning.
    info->pitchLine = m_nReal * 4;
    return &m_pixels[size_t(area.y) * size_t(m_nReal) + size_t(area.x)];
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }

  uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y) * size_t(m_nReal) + size_t(x)]; }

 private:
  int32_t m_nClaimed, m_nReal;
  uint32_t m_nLockedDepth;
  std::vector<uint32_t> m_pixels;
};

// The sampler has to go by the size and depth that the lock returns, not by those it asked for
// earlier. For the tiled case, wrapping by the locked width of 2 takes 61 to column 1 and 62 to
// row 0, which is texel 0x02020202; wrapping by 64 would leave both far outside.
TEST_F(S3DMaterialTest, SampleTextureReadsOnlyWhatTheLockGave) {
  const uint64_t smooth = shadingTextureSmoothing, tile = shadingTextureTiling;
  struct Case {
    const char* what;
    uint64_t flags;
    double u, v;
    int32_t x, y;  // the texel expected when the read is made
  };
  // Claimed 64 x 64, locked 2 x 2: every position lands inside what the
  // lock gave (clamped or wrapped by its size), or the read is refused;
  // none reaches past the vector.
  for (const Case& c : {Case{"smooth clamped", smooth, 40.5, 40.5, 1, 1},
                        Case{"smooth tiled", smooth | tile, 61.0, 62.0, 1, 0},
                        Case{"smooth on the edge", smooth, 63.0, 63.0, 1, 1}, Case{"nearest", 0, 40.0, 40.0, 1, 1}}) {
    std::unique_ptr<ShrinkingImage> image(new ShrinkingImage(64, 2, 32));
    S3DSurfaceAttribute attr;
    attr.flagsShading = c.flags;
    uint32_t colour = 7;
    // Either outcome is accepted: the right texel, or a refusal that leaves the 7, a value no
    // texel has.
    if (S3DMaterial::SampleTexture(image.get(), colour, attr, c.u, c.v)) {
      EXPECT_EQ(colour, image->Pixel(c.x, c.y)) << c.what;
    } else {
      EXPECT_EQ(colour, 7u) << c.what;
    }
  }
  // The lock gives 16-bit pixels where 32 were promised: nothing is read.
  for (uint64_t flags : {smooth, uint64_t{0}}) {
    // Claimed and real size agree here, so the depth alone must cause the refusal.
    std::unique_ptr<ShrinkingImage> image(new ShrinkingImage(2, 2, 16));
    S3DSurfaceAttribute attr;
    attr.flagsShading = flags;
    uint32_t colour = 7;
    EXPECT_FALSE(S3DMaterial::SampleTexture(image.get(), colour, attr, 1.0, 1.0)) << flags;
    EXPECT_EQ(colour, 7u);
  }
}

TEST_F(S3DMaterialTest, ColourLuminousAndAllTextures) {
  S3DMaterial m;
  S3DSurfaceAttribute attr;
  attr.colorShade = {0x00302010, 0x00ABCDEF};  // mean of 0x30, 0x20, 0x10 is 0x20
  m.SetSurfaceAttribute(attr);
  uint32_t colour = 0;
  EXPECT_TRUE(m.GetColorAt(0, 0, colour));
  // Without a texture the colour comes from the two shade colours: the top byte is 0xFF less the
  // mean of the first, 0xFF - 0x20 = 0xDF, and the rest is the second.
  EXPECT_EQ(colour, 0xDFABCDEFu);
  // Starts at 5 so that the 0 below is known to be written: without a luminous texture the call
  // still succeeds and gives black.
  colour = 5;
  EXPECT_TRUE(m.GetLuminousAt(0, 0, colour));
  EXPECT_EQ(colour, 0u);

  auto red = NewImage(1, 1, {0xFFFF0000}), green = NewImage(1, 1, {0xFF00FF00}), blue = NewImage(1, 1, {0xFF0000FF});
  auto shallow = NewImage(1, 1, {}, 16);
  m.SetTexture(red.get(), 0, textureLuminous, 0.75f, 0, nullptr);
  m.SetTexture(green.get(), 1, textureMain, 1, 0, nullptr);
  m.SetTexture(blue.get(), 2, textureMain, 1, 0, nullptr);  // a later main overwrites
  m.SetTexture(shallow.get(), 3, textureNormal, 1, 0, nullptr);  // fails: the flat normal stays
  m.SetTexture(red.get(), 4, textureEnvironment, 1, 0, nullptr);  // not sampled
  EXPECT_TRUE(m.GetColorAt(0, 0, colour));
  // The single look-up stops at the first main texture, green in slot 1, whereas sampling all of
  // them lets slot 2 overwrite it with blue.
  EXPECT_EQ(colour, 0xFF00FF00u);
  EXPECT_TRUE(m.GetLuminousAt(0, 0, colour));
  EXPECT_EQ(colour, 0xFFFF0000u);
  S3DMaterialSample sample;
  // A leftover from an earlier use: sampling must reset the fields that no texture fills, and the
  // height comes back as 0.
  sample.rgbHeight = 99;
  m.SampleAllTextures(0, 0, sample);
  // One bit for each type that was really sampled, at the position of its number. The normal map
  // that failed and the environment map leave no bit.
  EXPECT_EQ(sample.flags, (1u << textureMain) | (1u << textureLuminous));
  EXPECT_EQ(sample.rgbMain, 0xFF0000FFu);
  EXPECT_EQ(sample.rgbLuminous, 0xFFFF0000u);
  // The weight is handed on beside the colour and not multiplied in, so rgbLuminous stays full
  // red.
  EXPECT_EQ(sample.fpLuminousApply, 0.75f);
  EXPECT_EQ(sample.rgbNormal, 0xFF8080FFu);
  EXPECT_EQ(sample.rgbHeight, 0u);
  EXPECT_EQ(sample.rgbSpecular, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace MirelGL
