#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"


namespace mgl_sprite_buffer_test {
using namespace MirelGL;
using Buffer = MGLSprite::Buffer;
using test_support::MemoryFile;

uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  if (!rec.pixels) return 0xDEADBEEF;
  return reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x];
}

bool HasPixels(MGLImageObject* img) {
  MGLImageInfo info;
  return img->GetImageInfo(&info) == 0 && info.width > 0;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

uint32_t WordAt(const std::vector<uint8_t>& b, size_t i) {
  return uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
         uint32_t(b[i * 4 + 3]) << 24;
}


TEST(MGLSpriteBuffer, ConstructionAndCreationByName) {
  Buffer b;
  EXPECT_EQ(b.GetDeviceKind(), 1);
  EXPECT_TRUE(b.IsFillBack());
  EXPECT_EQ(b.GetFillBackColor(), 0u);
  ASSERT_NE(b.GetRenderContext()->GetRenderContext(), nullptr);
  EXPECT_TRUE(b.GetRenderContext()->GetRenderContext()->IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));

  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::MGLSprite::Buffer"));
  ASSERT_NE(made, nullptr);
  auto* byName = zsl_cast<Buffer>(made.get());
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->GetDeviceKind(), 1);

  b.SetFillBackColor(0x80FF0000);
  EXPECT_TRUE(b.IsFillBack());
  EXPECT_EQ(b.GetFillBackColor(), 0x80FF0000u);
  b.DisableFillBack();
  EXPECT_FALSE(b.IsFillBack());
}

TEST(MGLSpriteBuffer, CreateBufferStoresFlagsAndImages) {
  Buffer b;
  ASSERT_EQ(b.CreateBuffer(16, 8, formatARGB, 32, MGLImageObject::bufferOnMemory, true, true), 0);
  EXPECT_EQ(b.GetBufferFlags(), MGLImageObject::bufferNonPowerOf2);
  EXPECT_TRUE(b.IsStereo());
  EXPECT_TRUE(b.HasDepth());
  EXPECT_FALSE(b.IsResolving());
  EXPECT_EQ(b.GetImage()->GetWidth(), 16);
  EXPECT_EQ(b.GetLeftImage()->GetHeight(), 8);
  EXPECT_EQ(b.GetDepthImage()->GetImageFormat(), formatDepth);
  EXPECT_FALSE(HasPixels(b.GetResolveImage()));

  // Run again: everything is made anew, without the optional images.
  ASSERT_EQ(b.CreateBuffer(4, 4, formatARGB, 32, 0, false, false), 0);
  EXPECT_FALSE(b.IsStereo());
  EXPECT_FALSE(b.HasDepth());
  EXPECT_FALSE(HasPixels(b.GetLeftImage()));
  EXPECT_FALSE(HasPixels(b.GetDepthImage()));
  EXPECT_EQ(b.GetImage()->GetWidth(), 4);
}

TEST(MGLSpriteBuffer, SizesPastTheLimitsAndMissingDevicesFail) {
  struct Case {
    int32_t kind, width, height;
    int32_t result;
  } cases[] = {
      {1, 16385, 1, 1},     // a side above 16,384
      {1, 1, 16385, 1},
      {1, 16384, 8193, 1},  // more than 2^27 pixels
      {2, 8, 8, 0},         // the software buffered renderer
      {3, 8, 8, 1},         // OpenGL renderer: no device here
      {7, 8, 8, 0},         // unknown kinds paint in 2D
      {0, 8, 8, 0},
  };
  for (const Case& c : cases) {
    Buffer b(c.kind);
    EXPECT_EQ(b.CreateBuffer(c.width, c.height, formatARGB, 32, 0, false, false), c.result)
        << c.kind << " " << c.width << "x" << c.height;
    EXPECT_EQ(HasPixels(b.GetImage()), c.result == 0);
  }
}

TEST(MGLSpriteBuffer, MultisampleResolvesThroughItsOwnTargets) {
  Buffer b;
  ASSERT_EQ(b.CreateBuffer(8, 6, formatARGB, 32, MGLImageObject::bufferMultisample, false, false), 0);
  EXPECT_TRUE(b.IsResolving());
  EXPECT_EQ(b.GetBufferFlags(), MGLImageObject::bufferMultisample | MGLImageObject::bufferNonPowerOf2);
  EXPECT_TRUE(HasPixels(b.GetResolveImage()));
  EXPECT_TRUE(HasPixels(b.GetResolveLeftImage()));
  EXPECT_EQ(b.GetResolveDepthImage()->GetImageFormat(), formatDepth);
  EXPECT_EQ(b.GetResolveContext()->GetRenderContext(), b.GetRenderContext()->GetRenderContext());

  // Painting goes to the resolve image; EndPaint copies it into the image.
  MGLImageObject* target = b.BeginPaint(0, nullptr);
  EXPECT_EQ(target, b.GetResolveImage());
  EXPECT_EQ(b.GetRenderContext()->FillClearTarget(0xFF204060, 0), 0);
  EXPECT_EQ(b.EndPaint(0), b.GetImage());
  EXPECT_EQ(b.GetRenderContext()->GetTargetImage(), nullptr);
  EXPECT_EQ(PixelAt(b.GetImage(), 0, 0), 0xFF204060u);
  EXPECT_EQ(PixelAt(b.GetImage(), 7, 5), 0xFF204060u);

  // A new device reaches the resolve context too, and the old one is not
  // kept there.
  b.AttachRenderDevice(S3DRenderContext::NewRenderContext(0), true);
  EXPECT_EQ(b.GetResolveContext()->GetRenderContext(), b.GetRenderContext()->GetRenderContext());
}

TEST(MGLSpriteBuffer, PaintCycleFillsTheUpdatedPart) {
  Buffer b;
  ASSERT_EQ(b.CreateBuffer(8, 8, formatARGB, 32, 0, true, false), 0);
  b.GetImage()->FillImage(std::vector<uint32_t>{0}.data(), nullptr);
  const MGLImageRect update(2, 2, 3, 3);
  MGLImageObject* target = b.BeginPaint(0, &update);
  EXPECT_EQ(target, b.GetImage());
  EXPECT_EQ(b.GetRenderContext()->GetTargetZBuffer(), b.GetDepthImage());
  b.GetRenderContext()->FillClearTarget(0xFFFFFFFF, 0);
  EXPECT_EQ(b.EndPaint(0), b.GetImage());
  EXPECT_EQ(PixelAt(b.GetImage(), 2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(b.GetImage(), 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(b.GetImage(), 5, 4), 0u);
  EXPECT_EQ(PixelAt(b.GetImage(), 1, 2), 0u);

  // A device-only buffer ignores the update rectangle.
  Buffer whole;
  ASSERT_EQ(whole.CreateBuffer(8, 8, formatARGB, 32, MGLImageObject::bufferOnDeviceOnly, false, false), 0);
  whole.BeginPaint(0, &update);
  MGLImageRect view;
  ASSERT_EQ(whole.GetRenderContext()->GetViewPort(&view), 0);
  EXPECT_EQ(view.w, 8);
  EXPECT_EQ(view.h, 8);
  whole.EndPaint(0);
}

TEST(MGLSpriteBuffer, KindTwoPaintsThroughTheSoftwareBufferedRenderer) {
  Buffer b(2);
  ASSERT_EQ(b.CreateBuffer(8, 8, formatARGB, 32, 0, true, false), 0);
  S3DRenderContext* context = b.GetRenderContext();
  ASSERT_NE(context->DynamicCast(&S3DSoftwareBufferedRenderer::m_RuntimeClass), nullptr);
  b.GetImage()->FillImage(std::vector<uint32_t>{0}.data(), nullptr);
  b.BeginPaint(0, nullptr);
  EXPECT_EQ(context->FillClearTarget(0xFF0000FFu, 0), 0);
  EXPECT_EQ(context->FillRectangle(2, 2, 3, 3, 0xFFFF0000u, 0, 0), 0);
  EXPECT_EQ(b.EndPaint(0), b.GetImage());
  EXPECT_EQ(PixelAt(b.GetImage(), 0, 0), 0xFF0000FFu);  // the clear, played back first
  EXPECT_EQ(PixelAt(b.GetImage(), 3, 3), 0xFFFF0000u);  // the rectangle over it
  EXPECT_EQ(PixelAt(b.GetImage(), 5, 5), 0xFF0000FFu);
}

TEST(MGLSpriteBuffer, EyesWithoutStereo) {
  Buffer b;
  ASSERT_EQ(b.CreateBuffer(4, 4, formatARGB, 32, 0, false, false), 0);
  EXPECT_EQ(b.BeginPaint(1, nullptr), b.GetImage());
  MGLImageObject* result = b.EndPaint(1);
  EXPECT_EQ(result, b.GetLeftImage());
  EXPECT_FALSE(HasPixels(result));

  Buffer s;
  ASSERT_EQ(s.CreateBuffer(4, 4, formatARGB, 32, 0, false, true), 0);
  EXPECT_EQ(s.BeginPaint(1, nullptr), s.GetLeftImage());
  EXPECT_EQ(s.EndPaint(1), s.GetLeftImage());
}

TEST(MGLSpriteBuffer, StreamFormRoundTrip) {
  Buffer b(0);
  ASSERT_EQ(b.CreateBuffer(10, 6, formatARGB, 32, 0x100000000ull | MGLImageObject::bufferForTexture, true, true),
            0);
  b.SetFillBackColor(0xFF112233);
  MemoryFile file;
  ASSERT_EQ(b.WriteData(&file), 0u);
  const std::vector<uint8_t> bytes = file.Contents();
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(WordAt(bytes, 0), 0x17u);
  EXPECT_EQ(WordAt(bytes, 1), 0u);  // device kind
  EXPECT_EQ(WordAt(bytes, 2), 0xFF112233u);
  EXPECT_EQ(WordAt(bytes, 3), uint32_t(MGLImageObject::bufferForTexture | MGLImageObject::bufferNonPowerOf2));
  EXPECT_EQ(WordAt(bytes, 4), 1u);
  EXPECT_EQ(WordAt(bytes, 5), formatARGB);
  EXPECT_EQ(WordAt(bytes, 6), 32u);
  EXPECT_EQ(WordAt(bytes, 7), 10u);
  EXPECT_EQ(WordAt(bytes, 8), 6u);

  // Read into a kind-1 buffer: the stored kind 0 brings a new device.
  Buffer r;
  S3DRenderContextInterface* before = r.GetRenderContext()->GetRenderContext();
  r.DisableFillBack();
  MemoryFile in(bytes);
  ASSERT_EQ(r.ReadData(&in), 0u);
  EXPECT_EQ(r.GetDeviceKind(), 0);
  EXPECT_NE(r.GetRenderContext()->GetRenderContext(), before);
  EXPECT_NE(r.GetRenderContext()->GetRenderContext(), nullptr);
  EXPECT_TRUE(r.IsFillBack());
  EXPECT_EQ(r.GetFillBackColor(), 0xFF112233u);
  EXPECT_TRUE(r.IsStereo());
  EXPECT_TRUE(r.HasDepth());
  EXPECT_EQ(r.GetBufferFlags(), b.GetBufferFlags());
  EXPECT_EQ(r.GetImage()->GetWidth(), 10);

  // A buffer without image information writes zeros for it.
  Buffer empty;
  MemoryFile out;
  ASSERT_EQ(empty.WriteData(&out), 0u);
  EXPECT_EQ(WordAt(out.Contents(), 0), 0x14u);
  EXPECT_EQ(WordAt(out.Contents(), 7), 0u);
}

TEST(MGLSpriteBuffer, LegacyStreamWithFourByteFlags) {
  // Flag word without 0x10: four bytes of buffer flags; a marker follows.
  MemoryFile in(Words({0x4, 1, 0xFF000000, 0x8, formatARGB, 32, 5, 3, 0xCAFEF00D}));
  Buffer r;
  ASSERT_EQ(r.ReadData(&in), 0u);
  EXPECT_EQ(r.GetBufferFlags(), 0x8u);
  EXPECT_EQ(r.GetImage()->GetWidth(), 5);
  EXPECT_EQ(r.GetImage()->GetHeight(), 3);
  uint8_t marker[4];
  ASSERT_EQ(in.Read(marker, 4), 4u);
  EXPECT_EQ(WordAt(std::vector<uint8_t>(marker, marker + 4), 0), 0xCAFEF00Du);
}

TEST(MGLSpriteBuffer, ShortStreamsAndRefusedSizes) {
  const std::vector<uint8_t> full = Words({0x14, 1, 0, 0, 0, formatARGB, 32, 4, 4});
  for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(20), size_t(35)}) {
    MemoryFile in(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    Buffer r;
    EXPECT_EQ(r.ReadData(&in), 1u) << cut;
  }
  Buffer b;
  ASSERT_EQ(b.CreateBuffer(4, 4, formatARGB, 32, 0, false, false), 0);
  MemoryFile small;
  small.capacity = 20;
  EXPECT_EQ(b.WriteData(&small), 1u);

  // Stored sizes past what a buffer can show fail the read and make
  // nothing: a side above 16,384, or images that together would take more
  // than one 2^27-pixel 32-bit image (the 38-byte fuzz record asked for
  // 16,384 x 8,192 with stereo, depth and resolve targets: 3.5 GiB).
  struct Refused {
    uint32_t flagWord;
    uint64_t bufferFlags;
    uint32_t depth, width, height;
    uint32_t format = formatARGB;
  } refused[] = {
      {0x14, 0, 32, 16385, 4},
      {0x14, 0, 32, 4, 16385},
      {0x14, 0, 1, 16384, 8193},        // more than 2^27 pixels, however small
      {0x17, 0x600, 32, 16384, 8192},
      {0x11, 0, 32, 16384, 8192},       // stereo: two images of 512 MiB
      {0x12, 0, 32, 16384, 8192},       // and a depth image
      {0x14, 0x200, 32, 16384, 4096},   // resolve targets double it
      {0x14, 0, 64, 16384, 8192},       // 64 bits a pixel
      {0x14, 0, 0xFFFFFFFF, 16384, 16384},
      {0x15, 0x100, 32, 16384, 8192},   // device-only images count in full
      // Sizes of 0 are served as 1 pixel, here of 214 MB, and the resolve
      // left image is made without stereo: 640 MB from the fuzz record.
      {0x14, 0x400, 0x66007500, 0, 0},
      {0x14, 0x400, 64, 16384, 1300},   // resolve left and depth: 596 MB
      {0x11, 0x80, 32, 4096, 4096},     // a cube map has six faces
      {0x11, 0x10, 8, 16384, 8192},     // texture images are 32-bit
      {0x11, 0, 8, 16384, 8192, 0},     // no format: the default, 32-bit
      {0x11, 0, 32, 8192, 8192, formatARGB | formatFlagSideBySide},  // twice as wide
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flagWord << " " << c.bufferFlags << " " << c.format << std::dec
                                    << " " << c.depth << " " << c.width << "x" << c.height);
    MemoryFile huge(Words({c.flagWord, 0, 0x11223344, uint32_t(c.bufferFlags), uint32_t(c.bufferFlags >> 32),
                           c.format, c.depth, c.width, c.height}));
    Buffer r(0);
    r.DisableFillBack();
    const int64_t used = g_bytesUsedImageBuffer;
    EXPECT_EQ(r.ReadData(&huge), 1u);
    EXPECT_EQ(g_bytesUsedImageBuffer, used);
    EXPECT_FALSE(HasPixels(r.GetImage()));
    EXPECT_FALSE(r.IsFillBack());  // nothing of the record was taken
    EXPECT_FALSE(r.IsStereo());
  }
  // Up to the bound the sizes are read (a small buffer with every image).
  MemoryFile fits(Words({0x17, 0, 0, 0x600, 0, formatARGB, 32, 64, 32}));
  Buffer r(0);
  EXPECT_EQ(r.ReadData(&fits), 0u);
  EXPECT_TRUE(HasPixels(r.GetImage()));
  EXPECT_TRUE(r.IsStereo());

  // A stored kind 2 brings the software buffered renderer.
  MemoryFile kind2(Words({0x14, 2, 0, 0, 0, formatARGB, 32, 4, 4}));
  Buffer k;
  EXPECT_EQ(k.ReadData(&kind2), 0u);
  EXPECT_EQ(k.GetDeviceKind(), 2);
  ASSERT_NE(k.GetRenderContext()->GetRenderContext(), nullptr);
  EXPECT_TRUE(k.GetRenderContext()->GetRenderContext()->IsKindOf(&S3DSoftwareBufferedRenderer::m_RuntimeClass));
  EXPECT_EQ(k.CreateBuffer(4, 4, formatARGB, 32, 0, false, false), 0);
  // A stored kind 3 (no OpenGL context here) leaves it without a device.
  MemoryFile kind3(Words({0x14, 3, 0, 0, 0, formatARGB, 32, 4, 4}));
  Buffer g;
  EXPECT_EQ(g.ReadData(&kind3), 0u);
  EXPECT_EQ(g.GetDeviceKind(), 3);
  EXPECT_EQ(g.GetRenderContext()->GetRenderContext(), nullptr);
  EXPECT_EQ(g.CreateBuffer(4, 4, formatARGB, 32, 0, false, false), 1);
}

TEST(MGLSpriteBuffer, DuplicateKeepsSettingsNotPixels) {
  Buffer b(0);
  ASSERT_EQ(b.CreateBuffer(6, 5, formatARGB, 32, MGLImageObject::bufferForTexture, true, false), 0);
  b.SetFillBackColor(0xFF00FF00);
  const uint32_t red = 0xFFFF0000;
  b.GetImage()->FillImage(&red, nullptr);
  std::unique_ptr<MGLObject> made(b.Duplicate());
  auto* copy = zsl_cast<Buffer>(made.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDeviceKind(), 0);
  EXPECT_EQ(copy->GetFillBackColor(), 0xFF00FF00u);
  EXPECT_EQ(copy->GetBufferFlags(), b.GetBufferFlags());
  EXPECT_TRUE(copy->HasDepth());
  EXPECT_FALSE(copy->IsStereo());
  EXPECT_EQ(copy->GetImage()->GetWidth(), 6);
  EXPECT_NE(PixelAt(copy->GetImage(), 0, 0), red);

  Buffer empty;
  std::unique_ptr<MGLObject> emptyCopy(empty.Duplicate());
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_FALSE(HasPixels(zsl_cast<Buffer>(emptyCopy.get())->GetImage()));
}

TEST(MGLSpriteBuffer, DeletedInTheMiddleOfAPaint) {
  // The images are still locked by the device: the buffer ends the paint
  // before they go (AddressSanitizer watches the order).
  auto* b = new Buffer;
  ASSERT_EQ(b->CreateBuffer(8, 8, formatARGB, 32, MGLImageObject::bufferMultisample, true, false), 0);
  b->BeginPaint(0, nullptr);
  b->GetRenderContext()->FillClearTarget(0xFF000000, 0);
  delete b;
}

// The count ReadData holds a record to is what CreateBuffer really takes,
// image by image, for every kind of image a record can ask for.
class MGLSpriteBufferBytes : public HeapBalancedTest {};

TEST_F(MGLSpriteBufferBytes, MatchWhatCreateBufferTakes) {
  using IO = MGLImageObject;
  struct Case {
    int32_t width, height;
    uint32_t format, depth;
    uint64_t flags;
    bool zbuffer, stereo;
  } cases[] = {
      {16, 8, formatARGB, 32, 0, false, false},
      {16, 8, formatARGB, 32, 0, true, true},
      {5, 3, formatARGB, 24, 0, true, false},           // lines padded to 8 bytes
      {1, 40, formatARGB, 8, 0, false, false},
      {0, 0, formatARGB, 32, 0, false, false},          // served as 1 x 1
      {0, 0, formatARGB, 4000, IO::bufferMultisample, false, false},
      {7, 5, 0, 8, 0, true, false},                     // the default format
      {7, 5, formatARGB, 8, IO::bufferForTexture, false, true},
      {7, 5, formatARGB, 16, IO::bufferForRenderTarget, true, false},
      {9, 4, formatARGB | formatFlagSideBySide, 32, 0, false, true},
      {6, 6, formatARGB, 32, IO::bufferCubeMapTexture, true, false},
      {6, -3, formatARGB, 32, IO::bufferCubeMapTexture, false, false},
      {6, 4, formatARGB, 32, IO::bufferTexture3D, false, true},
      {6, 4, formatARGB, 32, IO::bufferLayeredTexture | IO::bufferMultisample, true, false},
      {10, 6, formatARGB, 32, IO::bufferMultisample, false, false},
      {10, 6, formatARGB, 64, IO::bufferMultisample, false, false},
      {10, 6, formatARGB, 8, IO::bufferDeviceRenderBuffer, true, true},
      {10, 6, formatARGB | formatFlagSideBySide, 16, IO::bufferMultisample | IO::bufferForTexture, true, false},
      {10, 6, 0, 0, IO::bufferMultisample | IO::bufferCubeMapTexture, false, true},
      {-4, 6, formatARGB, 32, 0, false, false},         // refused: nothing made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << std::hex << c.format << " " << c.flags
                                    << std::dec << " " << c.depth << " z" << c.zbuffer << " s" << c.stereo);
    Buffer b(0);
    const int64_t before = g_bytesUsedImageBuffer;
    b.CreateBuffer(c.width, c.height, c.format, c.depth, c.flags, c.zbuffer, c.stereo);
    EXPECT_EQ(uint64_t(g_bytesUsedImageBuffer - before),
              Buffer::BufferBytes(c.width, c.height, c.format, c.depth, c.flags, c.zbuffer, c.stereo));
  }
}

TEST_F(MGLSpriteBufferBytes, TheFuzzRecordFailsToReadAndMakesNothing) {
  // The 93-byte fuzz input's record: legacy flag word, kind and fill from
  // its class name's letters, 3D-texture, multisample and render-buffer
  // flags, 0 x 0 pixels of 1.7 billion bits.
  const std::vector<uint8_t> record = Words(
      {0x3a004c00, 0x4d003a00, 0x4c004700, 0x69005600, 0x74007200, 0x66007500, 0, 0, 0});
  std::vector<uint8_t> stream = Words({26});
  for (char16_t ch : std::u16string(u"MirelGL::MGLSprite::Buffer")) stream.push_back(uint8_t(ch)), stream.push_back(0);
  const std::vector<uint8_t> length = Words({uint32_t(record.size())});
  stream.insert(stream.end(), length.begin(), length.end());
  stream.insert(stream.end(), record.begin(), record.end());
  MemoryFile in(stream);
  const int64_t used = g_bytesUsedImageBuffer;
  EXPECT_EQ(MGLObject::ReadObject(&in), nullptr);
  EXPECT_EQ(g_bytesUsedImageBuffer, used);
  EXPECT_GT(Buffer::BufferBytes(0, 0, 0x74007200, 0x66007500, 0x69005600, false, false), kMaxBufferRecordBytes);
}

}  // namespace mgl_sprite_buffer_test
