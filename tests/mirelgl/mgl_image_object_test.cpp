/*
 * Tests the image object base class through two small subclasses: one fills in just the pure slots
 * and so shows the base results, the other keeps a single buffer and can be created, locked, read
 * and named. The creation and clone helpers of the base work through the virtual calls of the
 * second one, so its buffer and its lock count show what they did. Other tests cover the
 * translation between image flags and buffer flags, the names that views share with their roots,
 * and renaming while another thread reads.
 */
#include "common/mirelgl/mgl_image_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "image_test_support.h"


namespace mgl_image_object_test {
using namespace MirelGL;
using namespace image_test;
using IO = MGLImageObject;

// Implements only the pure slots: everything else shows the base results.
class BareImage : public MGLImageObject {
 public:
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 0; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
};

// A small single-buffer image: enough of the contract to drive the
// creation helpers, the scope lock and the names.
class TestImage : public BareImage {
 public:
  // Takes over the caller's reference to the buffer and releases it in the destructor, so a test
  // must not release a buffer it has passed in here.
  explicit TestImage(MGLImageBuffer* buffer = nullptr) : m_buffer(buffer) {}
  ~TestImage() override {
    mglReleaseImageBuffer(m_buffer);
    mglReleaseImageMemory(m_held);
  }
  // Drops the old buffer first, then returns 0 whatever the allocation gave. A null result shows
  // up later, when GetImageInfo, LockBuffer or ReadFrameBuffer finds no buffer.
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t frames, int64_t) override {
    mglReleaseImageBuffer(m_buffer);
    m_buffer = mglAllocateImageBuffer(info, mglMakeBufferFlags(flags));
    lastFrames = frames;
    return 0;
  }
  uint64_t GetBufferFlags() override { return mglGetImageBufferFlags(m_buffer); }
  MGLImageBuffer* GetBuffer() override { return m_buffer; }
  // The frame number is ignored, as there is one frame; only the stereo side matters. The new view
  // has to be made before the old reference is released, because it is built from that buffer.
  int32_t SelectFrame(uint32_t, int32_t side) override {
    if (!m_buffer) return 1;
    MGLImageBuffer* next = mglCreateSubImageBuffer(m_buffer, nullptr, side);
    mglReleaseImageBuffer(m_buffer);
    m_buffer = next;
    return 0;
  }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    if (!m_buffer) return 1;
    *info = m_buffer->info;
    return 0;
  }
  uint32_t SetPaletteTable(const uint32_t* table, uint32_t count) override {
    if (!m_buffer || !m_buffer->palette) return 0;
    // The table is cut to 256 entries of 4 bytes, which bounds the copy, and the caller gets back
    // the number really stored.
    count = count < 256 ? count : 256;
    std::memcpy(m_buffer->palette, table, count * 4);
    return count;
  }
  void SetImageOrigin(int32_t x, int32_t y) override {
    if (m_buffer) m_buffer->info.ptOrigin = MGLPoint(x, y);
  }
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect* rect) override {
    if (!m_buffer) return nullptr;
    // A view on the stack serves just to clip the rectangle and find the address of its first
    // pixel; a null rectangle means the whole image. The caller receives the view's info and
    // address, not the view itself.
    MGLImageBuffer view;
    if (!view.InitView(m_buffer, rect ? *rect : MGLImageRect(0, 0, m_buffer->info.width, m_buffer->info.height)) ||
        !view.pixels)
      return nullptr;
    *info = view.info;
    mglReleaseImageMemory(m_held);
    // Holds the pixel block until UnlockBuffer, so the address handed out outlives a change of
    // m_buffer. There is one slot, so the hold of an earlier lock is released just before.
    m_held = mglAddRefImageBufferPixels(m_buffer);
    ++locks;
    return view.pixels;
  }
  int32_t UnlockBuffer(int32_t) override {
    // An unlock without a lock is refused with 1, which keeps the count from going below zero.
    if (locks <= 0) return 1;
    --locks;
    mglReleaseImageMemory(m_held);
    m_held = nullptr;
    return 0;
  }
  int32_t ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t, int32_t side) override {
    if (!m_buffer) return 1;
    // Wraps the caller's memory in a buffer record so that the ordinary copy routine can write to
    // it. The source is a temporary view of the wanted side, released after the copy.
    MGLImageBuffer target;
    target.InitFromImageInfo(info);
    target.pixels = static_cast<uint8_t*>(pixels);
    MGLImageBuffer* from = mglCreateSubImageBuffer(m_buffer, nullptr, side);
    int32_t r = mglCopyImageBuffer(&target, from, 0, 0, nullptr);
    mglReleaseImageBuffer(from);
    return r;
  }
  int locks = 0;
  uint32_t lastFrames = 0;

 private:
  MGLImageBuffer* m_buffer;
  void* m_held = nullptr;
};

TEST(MGLImageObjectFlags, TranslationTable) {
  struct { uint64_t image; uint32_t buffer; } pairs[] = {
      {IO::bufferNoWritable, 0x20}, {IO::bufferNoReadable, 0x10}, {IO::bufferForMipmapTexture, 0x100},
      {IO::bufferCubeMapTexture, 0x200}, {IO::bufferDeviceRenderBuffer, 0x8000}, {IO::bufferMultisample, 0x800},
      {IO::bufferTexture3D, 0x400}, {0x2000, 0x80000}, {0x4000, 0x100000}, {IO::bufferSampleNoSmooth, 0x20000},
      {IO::bufferSampleTiling, 0x40000}, {IO::bufferCompressedTexture | 0x5A000000, 0x10000 | 0x5A000000}};
  // Each pair is checked in both directions, so these flags must survive a round trip unchanged.
  // The last pair also carries code bits, 0x5A000000, next to the compression flag.
  for (auto p : pairs) {
    EXPECT_EQ(mglImageFlagsToBufferFlags(p.image), p.buffer) << std::hex << p.image;
    EXPECT_EQ(mglBufferFlagsToImageFlags(p.buffer), p.image) << std::hex << p.buffer;
  }
  // The code bits travel only with the compression flag.
  EXPECT_EQ(mglImageFlagsToBufferFlags(0x5A000000), 0u);
  EXPECT_EQ(mglBufferFlagsToImageFlags(0x5A000000), 0u);

  // Layout goes one way in this table because it is not reversible: a texture with free dimensions
  // and a render target both give 0x5. The free-dimension flag alone gives 0, and combined flags
  // merge their bits, as 0x3 | 0x38 = 0x3B.
  struct { uint64_t image; uint32_t layout; } layouts[] = {
      {0, 0},
      {IO::bufferForTexture, 0x3},
      {IO::bufferForTexture | IO::bufferNonPowerOf2, 0x5},
      {IO::bufferForRenderTarget, 0x5},
      {IO::bufferNonPowerOf2, 0},
      {IO::bufferOnDeviceOnly, 0x38},
      {IO::bufferForTexture | IO::bufferOnDeviceOnly, 0x3B}};
  for (auto l : layouts) EXPECT_EQ(mglImageFlagsToBufferLayout(l.image), l.layout) << std::hex << l.image;

  EXPECT_EQ(mglBufferFlagsToImageFlags(0x3), IO::bufferForTexture);
  // Coming back, 0x5 reads as a texture with free dimensions, never as a render target.
  EXPECT_EQ(mglBufferFlagsToImageFlags(0x5), IO::bufferForTexture | IO::bufferNonPowerOf2);
  EXPECT_EQ(mglBufferFlagsToImageFlags(0x38), IO::bufferOnDeviceOnly | IO::bufferNoReadable | IO::bufferNoWritable);
  // The high word is the sign of the low word.
  EXPECT_EQ(mglMakeBufferFlags(IO::bufferForTexture), 0x3u);
  // The code bits pass through beside the compression bit: 0x40000000 and 0x10000 make 0x40010000.
  EXPECT_EQ(mglMakeBufferFlags(IO::bufferCompressedTexture | 0x40000000), 0x40010000u);
  EXPECT_EQ(mglMakeBufferFlags(IO::bufferCompressedTexture | 0x7F000000), 0x7F010000u);
  EXPECT_EQ(mglMakeBufferFlags(uint64_t(0x80000000) | IO::bufferCompressedTexture), 0x10000u);  // bit 31 is no code bit
}

TEST(MGLImageObjectBase, BaseResults) {
  BareImage image;
  // Starts at 9 so that the 0 expected below proves the call wrote to it.
  int32_t side = 9;
  MGLImageInfo info;
  MGLImageRect rect(1, 2, 3, 4);
  EXPECT_EQ(image.GetFrameCount(), 0u);
  EXPECT_EQ(image.GetSequenceLength(), 0u);
  EXPECT_EQ(image.GetSequenceTable(nullptr, 4), 0u);
  EXPECT_EQ(image.GetTotalTime(), 0);
  EXPECT_EQ(image.FrameFromMilliSec(100), 0u);
  EXPECT_EQ(image.SelectFrame(0, 0), 1);
  EXPECT_EQ(image.GetSelectedFrame(&side), 0u);
  EXPECT_EQ(side, 0);
  EXPECT_EQ(image.GetImageInfo(&info), 1);
  EXPECT_EQ(image.LockBuffer(&info, IO::lockRead, nullptr), nullptr);
  EXPECT_EQ(image.FlushBuffer(IO::lockWrite), 0);
  EXPECT_EQ(image.UnlockBuffer(IO::lockRead), 1);
  EXPECT_EQ(image.ReadFrameBuffer(info, nullptr, 0, 0), 1);
  EXPECT_EQ(image.NormalizeToTexture(0), 1);
  EXPECT_EQ(image.NormalizeToMipmapTexture(0), 1);
  EXPECT_EQ(image.NormalizeToRenderTarget(0), 1);
  EXPECT_EQ(image.DenormalizeForTexture(0), 1);
  EXPECT_EQ(image.SetPaletteTable(nullptr, 256), 0u);
  EXPECT_EQ(image.NormalizeFormat(formatARGB, 32, 0, 1, 1), 1);
  EXPECT_EQ(image.NewAnimationReference(&rect, 1), nullptr);
  EXPECT_EQ(image.GetAtlasImageObject(&rect, 0), nullptr);
  // The rectangle began as 3 x 4, so an empty size means the failed calls cleared it instead of
  // leaving old numbers for the caller.
  EXPECT_EQ(rect.GetSize(), MGLSize(0, 0));
  EXPECT_EQ(image.ReferenceImage(0, &image, nullptr), 1);
  EXPECT_EQ(image.FindBufferInterface(16, &rect, false), nullptr);
  EXPECT_FALSE(image.AttachBufferInterface(nullptr, false));
  EXPECT_FALSE(image.DetachBufferInterface(nullptr));
  EXPECT_EQ(image.InvalidateBufferInterfaces(nullptr), 1);
  EXPECT_EQ(image.ReloadFromBufferInterface(16), 1);
  EXPECT_EQ(image.RemoveBufferInterface(16), 1);
  EXPECT_EQ(image.RemoveAllBufferInterfaces(), 1);
  EXPECT_EQ(image.NotifyBufferInterfaces(5), 1);
  EXPECT_EQ(image.GetImageObject(), &image);
  EXPECT_EQ(image.GetBuffer(), nullptr);
  EXPECT_TRUE(image.GetImageName().IsEmpty());
  image.SetImageName(u"x");  // no buffer: nothing
  EXPECT_EQ(image.GetImageSize(), MGLSize(0, 0));
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetImageFormat(), 0u);
  EXPECT_TRUE(image.IsKindOf(&MSystem::SObject::m_RuntimeClass));
}

using ImageObjectTest = ImageMemoryTest;

TEST_F(ImageObjectTest, ViewNameIsItsRoots) {
  MGLImageBuffer* root = NewBuffer(16, 16);
  MGLImageRect r(4, 4, 4, 4);
  // Declared outside the block so that it outlives the root's owner; the view keeps working after
  // that owner has released the root.
  TestImage view(mglCreateSubImageBuffer(root, &r, 0));
  {
    TestImage owner(root);
    owner.SetImageName(u"root.png");
    EXPECT_EQ(std::u16string(view.GetImageName().GetString()), u"root.png");
    view.SetImageName(u"view");
    EXPECT_EQ(std::u16string(view.GetImageName().GetString()), u"view");
    EXPECT_EQ(std::u16string(owner.GetImageName().GetString()), u"root.png");  // a named root keeps its name
    // A null name removes the view's own name, and the lookup falls back to the root's.
    view.SetImageName(nullptr);
    EXPECT_EQ(std::u16string(view.GetImageName().GetString()), u"root.png");
  }
  // An unnamed root takes the view's name, sharing the block.
  MGLImageBuffer* root2 = NewBuffer(8, 8);
  TestImage view2(mglCreateSubImageBuffer(root2, &r, 0));
  TestImage owner2(root2);
  view2.SetImageName(u"shared");
  // Compares the pointers, not the text: both buffers must refer to the same name block.
  EXPECT_EQ(root2->name, view2.GetBuffer()->name);
  EXPECT_EQ(std::u16string(owner2.GetImageName().GetString()), u"shared");
}

// A reader on one thread while another renames: every name read is whole,
// one of the two given, never the freed block of an earlier name.
TEST_F(ImageObjectTest, NameReadWhileAnotherThreadRenames) {
  TestImage image(NewBuffer(8, 8));
  // The two names differ in length as well as in text, so a mix of one's length and the other's
  // characters matches neither.
  const std::u16string names[] = {u"first.png", u"a much longer second name.png"};
  image.SetImageName(names[0].c_str());
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    for (int i = 0; i < 20000; ++i) image.SetImageName(names[i & 1].c_str());
    done = true;
  });
  int reads = 0, wrong = 0;
  // Runs until the renamer has finished and at least 1000 reads are made, so a renamer that ends
  // early still leaves a useful number of reads.
  while (!done || reads < 1000) {
    // The copy is made while the returned name object is still alive; it is a temporary that ends
    // with this statement, so its string pointer must not be kept.
    const std::u16string name(image.GetImageName().GetString());
    if (name != names[0] && name != names[1]) ++wrong;
    ++reads;
  }
  renamer.join();
  EXPECT_EQ(wrong, 0) << reads;
}

TEST_F(ImageObjectTest, CreateImageAndSizes) {
  TestImage image;
  EXPECT_EQ(image.CreateImage(30, 20, formatGray, 8, 0, 3), 0);
  EXPECT_EQ(image.lastFrames, 3u);
  EXPECT_EQ(image.GetImageSize(), MGLSize(30, 20));
  EXPECT_EQ(image.GetWidth(), 30);
  EXPECT_EQ(image.GetHeight(), 20);
  EXPECT_EQ(image.GetImageFormat(), formatGray);
  EXPECT_EQ(image.GetBufferFlags(), 0u);
  EXPECT_EQ(image.CreateImage(30, 20, formatARGB, 32, IO::bufferForTexture), 0);
  // For a texture the 30 pixels asked for are a view into a larger parent whose width is rounded
  // up to 32.
  EXPECT_EQ(image.GetBuffer()->parent->info.width, 32);  // powers of two
  EXPECT_EQ(image.GetBufferFlags(), IO::bufferForTexture);
  EXPECT_EQ(image.CreateImage(30, 20, formatARGB, 32, IO::bufferOnDeviceOnly), 0);
  EXPECT_EQ(image.GetBuffer()->pixels, nullptr);
  // Masked before comparing, because translating a device-only layout back also sets the no-read
  // and no-write flags.
  EXPECT_EQ(image.GetBufferFlags() & IO::bufferOnDeviceOnly, IO::bufferOnDeviceOnly);
}

TEST_F(ImageObjectTest, ScopeLockPairsWithOneUnlock) {
  TestImage image;
  image.CreateImage(8, 8, formatARGB, 32, 0);
  MGLImageBuffer record;
  {
    MGLImageBufferLock lock(&image, record, IO::lockWrite);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_NE(record.pixels, nullptr);
    EXPECT_EQ(record.info.width, 8);
    EXPECT_EQ(image.locks, 1);
    EXPECT_EQ(lock.Unlock(), 0);
    // The second call returns 1 without another unlock, and the destructor that follows has
    // nothing left to release either.
    EXPECT_EQ(lock.Unlock(), 1);  // once only
    EXPECT_EQ(image.locks, 0);
  }
  {
    MGLImageBufferLock lock(&image, record, IO::lockRead);
    EXPECT_EQ(image.locks, 1);
  }
  EXPECT_EQ(image.locks, 0);
  // Lies wholly beyond the 8 x 8 image, so LockBuffer returns null before it counts a lock.
  MGLImageRect outside(20, 20, 4, 4);
  {
    MGLImageBufferLock lock(&image, record, IO::lockRead, &outside);
    EXPECT_FALSE(lock.IsLocked());
    // The same record served the two locks above, so null here means a failed lock leaves no old
    // address in it.
    EXPECT_EQ(record.pixels, nullptr);
  }
  EXPECT_EQ(image.locks, 0);  // nothing to unlock
}

TEST_F(ImageObjectTest, CreateImageFromCopiesPixelsPaletteAndOrigin) {
  MGLImageBuffer* source = NewBuffer(5, 4, 8, 0, formatRGB | formatFlagPalette);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) Byte(source, x, y) = uint8_t(10 * y + x);
  source->palette[7] = 0x11223344;
  source->info.ptOrigin = MGLPoint(2, 3);
  TestImage image;
  EXPECT_EQ(image.CreateImageFrom(source, 0), 0);
  MGLImageBuffer* b = image.GetBuffer();
  ASSERT_NE(b, nullptr);
  // Pixel (4, 3) was written as 10 * 3 + 4 = 34.
  EXPECT_EQ(Byte(b, 4, 3), 34);
  EXPECT_EQ(b->palette[7], 0x11223344u);
  EXPECT_EQ(b->info.ptOrigin, MGLPoint(2, 3));
  EXPECT_EQ(image.locks, 0);
  // A buffer that cannot be created is reported.
  MGLImageBuffer* huge = NewBuffer(4, 4);
  // Only the recorded width changes; the block still holds 4 x 4 pixels. The call must therefore
  // fail before it reads any pixel, and the width is put back before the buffer is released.
  huge->info.width = 100000;
  EXPECT_NE(image.CreateImageFrom(huge, 0), 0);
  huge->info.width = 4;
  mglReleaseImageBuffer(huge);
  mglReleaseImageBuffer(source);
}

TEST_F(ImageObjectTest, CloneCopiesBothStereoSides) {
  // The recorded width is 4, but side-by-side storage puts both sides on one line, so each line
  // holds 8 pixels.
  MGLImageBuffer* stereo = NewBuffer(4, 2, 32, 0, formatARGB | formatFlagSideBySide);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 8; ++x) Px(stereo, x, y) = uint32_t(0xFF000000 | (y << 8) | x);
  TestImage source(stereo);
  TestImage clone;
  EXPECT_EQ(clone.CreateCloneBuffer(&source, 0), 0);
  MGLImageBuffer* c = clone.GetBuffer();
  ASSERT_NE(c, nullptr);
  // Cloning can leave the target on a view of one side. Comparing on the parent reaches all 8
  // columns, for instance 0xFF000105 at (5, 1).
  MGLImageBuffer* root = c->parent ? c->parent : c;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Px(root, x, y), Px(stereo, x, y)) << x << "," << y;
  EXPECT_EQ(clone.locks, 0);
  BareImage empty;
  // An image without info gives 1, a null source gives 3.
  EXPECT_EQ(clone.CreateCloneBuffer(&empty, 0), 1);
  EXPECT_EQ(clone.CreateCloneBuffer(nullptr, 0), 3);
}

}  // namespace
