// Image formats to GL texture formats, and the step rules of texture
// uploads and read-backs.
#include "common/mirelgl/gl/mgl_opengl_texture_format.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/mirelgl/gl/mgl_opengl_texture_upload.h"
#include "common/mirelgl/mgl_image_buffer.h"

namespace mgl_opengl_texture_format_test {

using MirelGL::MGLImageBuffer;
using MirelGL::MGLOpenGLTextureFormat;
using MirelGL::MGLTextureRect;
namespace gl = platform::gl;

// Sets only the header fields the format code is tested on. No pixels are attached, so a case can
// name a size at no cost. Flags left out mean a plain 2D image.
MGLImageBuffer Buffer(uint32_t format, uint32_t depth, int32_t width, int32_t height, uint64_t flags = 0) {
  MGLImageBuffer b;
  b.info.format = format;
  b.info.depth = depth;
  b.info.width = width;
  b.info.height = height;
  b.SetFlags(flags);
  return b;
}

// A row lists the inputs, then the return value, then the three GL values expected. A result of 0
// does not mean the format has a mapping of its own: format 2 at 16 bits returns 0 and still gets
// the BGRA fallback, while 0x7777 gets the same fallback with a result of 1. With flag 0x10000 the
// rows at 256 x 256 and 8 x 4 turn compressed, and the one at 250 x 256 stays plain.
TEST(OpenGLTextureFormatTest, FormatTable) {
  struct Case {
    uint32_t format, depth;
    int32_t width, height;
    uint64_t flags;
    int32_t result;
    gl::GLenum internal, pixels, type;
  } cases[] = {
      {1, 32, 64, 64, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {3, 32, 64, 64, 0, 0, gl::RGBA, gl::RGBA, gl::UNSIGNED_BYTE},
      {1, 32, 256, 256, 0x10000, 0, gl::COMPRESSED_RGBA, gl::BGRA, gl::UNSIGNED_BYTE},
      {1, 32, 250, 256, 0x10000, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {3, 32, 8, 4, 0x10000, 0, gl::COMPRESSED_RGBA, gl::RGBA, gl::UNSIGNED_BYTE},
      {2, 8, 10, 10, 0, 0, gl::R8, gl::RED, gl::UNSIGNED_BYTE},
      {0x4000002, 16, 10, 10, 0, 0, gl::RG8, gl::RG, gl::UNSIGNED_BYTE},
      {2, 16, 10, 10, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x4001103, 4, 16, 16, 0, 0, gl::COMPRESSED_RGBA_S3TC_DXT1_EXT, gl::COMPRESSED_RGBA_S3TC_DXT1_EXT,
       gl::UNSIGNED_BYTE},
      {0x1103, 4, 16, 16, 0, 0, gl::COMPRESSED_RGB_S3TC_DXT1_EXT, gl::COMPRESSED_RGB_S3TC_DXT1_EXT,
       gl::UNSIGNED_BYTE},
      {0x2005, 32, 16, 16, 0, 0, gl::DEPTH_COMPONENT, gl::DEPTH_COMPONENT, gl::FLOAT},
      {0x12005, 32, 16, 16, 0, 0, gl::DEPTH_COMPONENT, gl::DEPTH_COMPONENT, gl::FLOAT},
      {0x4002, 32, 16, 16, 0, 0, gl::R32F, gl::RED, gl::FLOAT},
      {0x4004002, 64, 16, 16, 0, 0, gl::RG32F, gl::RG, gl::FLOAT},
      {0x4002, 64, 16, 16, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x4004003, 128, 16, 16, 0, 0, gl::RGBA32F, gl::RGBA, gl::FLOAT},
      {0x4003, 96, 16, 16, 0, 0, gl::RGB32F, gl::RGB, gl::FLOAT},
      // GL reads 4 bytes a channel: other depths keep BGRA bytes.
      {0x4003, 128, 16, 16, 0, 0, gl::RGB32F, gl::RGBA, gl::FLOAT},
      {0x4003, 32, 16, 16, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x4004003, 32, 16, 16, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x4004003, 96, 16, 16, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x4003, 64, 16, 16, 0, 0, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {0x7777, 32, 16, 16, 0, 1, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
      {4, 16, 16, 16, 0, 1, gl::BGRA, gl::BGRA, gl::UNSIGNED_BYTE},
  };
  for (const Case& c : cases) {
    const MGLImageBuffer b = Buffer(c.format, c.depth, c.width, c.height, c.flags);
    // A fresh object for each row, so a value left from the row before cannot pass for a result.
    MGLOpenGLTextureFormat f;
    EXPECT_EQ(f.FromImageBuffer(&b), c.result) << std::hex << c.format;
    // std::hex stays in force for the whole message, so the width prints in hex too: 250 shows as
    // fa.
    EXPECT_EQ(f.internalFormat, c.internal) << std::hex << c.format << " " << c.width;
    EXPECT_EQ(f.pixelFormat, c.pixels) << std::hex << c.format;
    EXPECT_EQ(f.pixelType, c.type) << std::hex << c.format;
    EXPECT_EQ(f.target, gl::TEXTURE_2D);
  }
  MGLOpenGLTextureFormat f;
  EXPECT_EQ(f.FromImageBuffer(nullptr), 1);
  EXPECT_EQ(f.internalFormat, gl::BGRA);
}

// The face number sits from bit 12 up and the array layer in the high 32 bits. Number 7 names no
// face and falls back to NEGATIVE_X. A high word of 0x20007 gives layer 7, so its upper bits must
// not leak into the layer. Flag 0x800 alone means multisample, but together with 0x400 the volume
// target wins.
TEST(OpenGLTextureFormatTest, TargetsAndLayers) {
  struct Case {
    uint64_t flags;
    gl::GLenum target;
    int32_t layer;
  } cases[] = {
      {0x200 | (0u << 12), gl::TEXTURE_CUBE_MAP_NEGATIVE_X, 0},
      {0x200 | (1u << 12), gl::TEXTURE_CUBE_MAP_NEGATIVE_Y, 0},
      {0x200 | (3u << 12), gl::TEXTURE_CUBE_MAP_POSITIVE_X, 0},
      {0x200 | (5u << 12), gl::TEXTURE_CUBE_MAP_POSITIVE_Z, 0},
      {0x200 | (7u << 12), gl::TEXTURE_CUBE_MAP_NEGATIVE_X, 0},
      {0x80000 | (uint64_t(0x20007) << 32), gl::TEXTURE_2D_ARRAY, 7},
      {0x400 | 0x800, gl::TEXTURE_3D, 0},
      {0x800, gl::TEXTURE_2D_MULTISAMPLE, 0},
      // A cube flag wins over the others.
      {0x200 | 0x80000 | 0x400, gl::TEXTURE_CUBE_MAP_NEGATIVE_X, 0},
  };
  for (const Case& c : cases) {
    const MGLImageBuffer b = Buffer(1, 32, 16, 16, c.flags);
    // Goes through the constructor, where the format table calls FromImageBuffer, so both ways in
    // are covered.
    const MGLOpenGLTextureFormat f(&b);
    EXPECT_EQ(f.target, c.target) << std::hex << c.flags;
    EXPECT_EQ(f.layer, c.layer) << std::hex << c.flags;
  }
}

TEST(OpenGLTextureFormatTest, QuestionsAndDropCompression) {
  MGLOpenGLTextureFormat f;
  f.internalFormat = gl::COMPRESSED_RGBA;
  EXPECT_TRUE(f.IsRGBACompatible());
  EXPECT_TRUE(f.IsCompressed());
  // Returns true just when it changed the format. The second call finds plain RGBA and returns
  // false, so a caller can use the result to decide on a retry without looping.
  EXPECT_TRUE(f.DropCompression());
  EXPECT_EQ(f.internalFormat, gl::RGBA);
  EXPECT_FALSE(f.DropCompression());
  EXPECT_FALSE(f.IsCompressed());
  f.internalFormat = gl::RGB32F;
  f.pixelType = gl::FLOAT;
  EXPECT_TRUE(f.IsFloatFormat());
  EXPECT_TRUE(f.IsFloatType());
  EXPECT_FALSE(f.IsRGBACompatible());
  f.pixelFormat = gl::LUMINANCE;
  EXPECT_TRUE(f.IsOneChannel());
  // The internal format is still RGB32F here, so the answer has to come from the pixel format.
  f.pixelFormat = gl::COMPRESSED_RGB_S3TC_DXT1_EXT;
  EXPECT_TRUE(f.IsDXT1());
  f.target = gl::TEXTURE_CUBE_MAP_NEGATIVE_Z;
  EXPECT_TRUE(f.IsCubeFace());
  // The whole-cube target is not a face: uploads name one of the six face targets.
  f.target = gl::TEXTURE_CUBE_MAP;
  EXPECT_FALSE(f.IsCubeFace());
  f.internalFormat = gl::DEPTH_COMPONENT;
  EXPECT_TRUE(f.IsDepth());
}

// ---- Upload and read-back steps ----

TEST(TextureUploadStepsTest, DirtyRectangleMerge) {
  const MGLTextureRect a{0, 0, 10, 10}, b{50, 50, 10, 10};
  // With the first argument false there is no earlier dirty area, and the result is the new
  // rectangle alone, not a union with the empty one at the origin.
  MGLTextureRect dirty = MirelGL::MergeDirtyRect(false, {}, &a, 256, 256);
  EXPECT_EQ(dirty, a);
  dirty = MirelGL::MergeDirtyRect(true, dirty, &b, 256, 256);
  // The union is one bounding box: 0..10 and 50..60 give 0..60 on both axes, with the untouched
  // gap included.
  EXPECT_EQ(dirty, (MGLTextureRect{0, 0, 60, 60}));
  // A null rectangle marks the whole image, whatever was dirty before.
  EXPECT_EQ(MirelGL::MergeDirtyRect(true, dirty, nullptr, 256, 128), (MGLTextureRect{0, 0, 256, 128}));
  // Edges near 2^31 do not wrap.
  const MGLTextureRect far{INT32_MAX - 10, INT32_MAX - 10, 10, 10};
  const MGLTextureRect merged = MirelGL::MergeDirtyRect(true, a, &far, 256, 256);
  EXPECT_EQ(merged.x, 0);
  // The right edge is (INT32_MAX - 10) + 10 = INT32_MAX, the largest width that still fits when x
  // is 0.
  EXPECT_EQ(merged.width, INT32_MAX);
  EXPECT_EQ(MirelGL::ClipDirtyRect(merged, 256, 100), (MGLTextureRect{0, 0, 256, 100}));
  // A rectangle wholly outside comes back as all zeros, so it compares equal to an empty one.
  EXPECT_EQ(MirelGL::ClipDirtyRect({300, 0, 10, 10}, 256, 100), MGLTextureRect{});
  // Cutting a negative origin shortens the size as well: -5..5 becomes 0..5, so 5 texels remain
  // out of 10.
  EXPECT_EQ(MirelGL::ClipDirtyRect({-5, -5, 10, 10}, 256, 100), (MGLTextureRect{0, 0, 5, 5}));
}

TEST(TextureUploadStepsTest, RectangleOrBand) {
  EXPECT_TRUE(MirelGL::UseRectangleUpload(256, 256, 10, 60));
  EXPECT_FALSE(MirelGL::UseRectangleUpload(256, 256, 200, 60));
  EXPECT_FALSE(MirelGL::UseRectangleUpload(256, 256, 10, 2000));
  // The sizes pass the int32_t range, hence the int64_t arguments; even their product, 2^62, fits
  // in 64 bits.
  EXPECT_TRUE(MirelGL::UseRectangleUpload(int64_t(1) << 31, int64_t(1) << 31, 1, 1));
}

TEST(TextureUploadStepsTest, BudgetedBandsOf1024Square) {
  int32_t remaining = 1024, steps = 0;
  for (;;) {
    // The budget counts texels: 65536 / 1024 gives 64 rows a step. Once no more than two bands
    // remain, the step takes them all, so 14 steps of 64 leave 128 rows for the fifteenth.
    const MirelGL::MGLBandStep s = MirelGL::PlanBandStep(1024, remaining, 65536, false);
    ++steps;
    if (!s.more) {
      EXPECT_EQ(s.rows, 128);
      break;
    }
    EXPECT_EQ(s.rows, 64);
    EXPECT_GT(remaining, 128);
    remaining -= s.rows;
  }
  EXPECT_EQ(steps, 15);
  // DXT1 with 1000 texels steps in 4-row blocks; the last block may be short.
  EXPECT_EQ(MirelGL::PlanBandStep(1024, 1024, 1000, true).rows, 4);
  EXPECT_EQ(MirelGL::PlanBandStep(1024, 3, 1, true).rows, 3);
  // 10000 / 1024 gives 9 rows, rounded down to 8 to stay on a block edge.
  EXPECT_EQ(MirelGL::PlanBandStep(1024, 1024, 10000, true).rows, 8);
  // No budget, a zero width, a budget near 2^32.
  EXPECT_EQ(MirelGL::PlanBandStep(1024, 1024, 0, false).rows, 1024);
  // A zero width gives no row cost to divide by, so all rows go in one step.
  EXPECT_EQ(MirelGL::PlanBandStep(0, 1024, 100, false).rows, 1024);
  EXPECT_FALSE(MirelGL::PlanBandStep(INT32_MAX, INT32_MAX, UINT32_MAX, false).rows <= 0);
}

TEST(TextureUploadStepsTest, VolumeSlicesPerStep) {
  int32_t progress = 0, steps = 0;
  for (;;) {
    // A slice has 32 x 32 = 1024 texels, so a budget of 4096 allows 4 slices, and 64 slices take
    // 16 steps. Unlike the bands, the last two steps are not joined.
    const MirelGL::MGLVolumeStep s = MirelGL::PlanVolumeStep(progress, 0xFFFFFFFFu, 64, 32, 32, 4096);
    ++steps;
    EXPECT_EQ(s.first, progress);
    EXPECT_EQ(s.count, 4);
    if (!s.more) break;
    progress = s.nextProgress;
  }
  EXPECT_EQ(steps, 16);
  // The second argument caps the slices of a step: the budget allows 4, the cap leaves 2.
  EXPECT_EQ(MirelGL::PlanVolumeStep(0, 2, 64, 32, 32, 4096).count, 2);
  EXPECT_TRUE(MirelGL::PlanVolumeStep(64, 0xFFFFFFFFu, 64, 32, 32, 4096).nothing);
  // Empty slices must not divide by zero, and a step still moves on by one slice. In the next case
  // a budget of 0 means no limit.
  EXPECT_EQ(MirelGL::PlanVolumeStep(0, 0xFFFFFFFFu, 64, 0, 0, 1).count, 1);
  EXPECT_EQ(MirelGL::PlanVolumeStep(0, 0xFFFFFFFFu, 64, 32, 32, 0).count, 64);
  EXPECT_TRUE(MirelGL::PlanVolumeStep(0, 0xFFFFFFFFu, 0, 32, 32, 0).nothing);
}

TEST(TextureUploadStepsTest, CubeFacesInsideTheBlock) {
  // Dirty rows inside the second face: only that face (NEGATIVE_Y).
  EXPECT_EQ(MirelGL::CubeFacesToUpload({0, 70, 10, 20}, 64, 64, 6 * 64), 0x2u);
  // Bit i stands for face i, stacked from the top at i x 64 rows, so all six give 0x3F.
  EXPECT_EQ(MirelGL::CubeFacesToUpload({0, 0, 64, 6 * 64}, 64, 64, 6 * 64), 0x3Fu);
  // A block of four faces' height: faces 4 and 5 are not there to read.
  EXPECT_EQ(MirelGL::CubeFacesToUpload({0, 0, 64, 6 * 64}, 64, 64, 4 * 64), 0xFu);
  // x = 70 lies right of the 64-wide faces, so no face is touched.
  EXPECT_EQ(MirelGL::CubeFacesToUpload({70, 0, 10, 10}, 64, 64, 6 * 64), 0u);
  EXPECT_EQ(MirelGL::CubeFacesToUpload({0, 0, 10, 10}, 64, 0, 6 * 64), 0u);
}

TEST(TextureUploadStepsTest, ReadbackLinesOfALayer) {
  MirelGL::MGLReadbackLines lines;
  ASSERT_TRUE(MirelGL::PlanReadbackLines(0, 1, 100, 100, lines));
  EXPECT_EQ(lines.rows, 100);
  ASSERT_TRUE(MirelGL::PlanReadbackLines(1, 2, 50, 100, lines));
  // Layer 1 starts at 1 x 50 lines. A layer equal to the count, or a negative one, is refused
  // below.
  EXPECT_EQ(lines.firstLine, 50);
  EXPECT_EQ(lines.rows, 50);
  EXPECT_FALSE(MirelGL::PlanReadbackLines(2, 2, 50, 100, lines));
  EXPECT_FALSE(MirelGL::PlanReadbackLines(-1, 2, 50, 100, lines));
  EXPECT_FALSE(MirelGL::PlanReadbackLines(3, 8, 50, 100, lines));  // slices beyond the block
  ASSERT_TRUE(MirelGL::PlanReadbackLines(1, 2, 60, 100, lines));
  EXPECT_EQ(lines.rows, 40);  // a short last slice reads only what is there
  // Layer times height would come near 2^62, far beyond 32 bits; the call must answer false and
  // not wrap to a line inside the block.
  EXPECT_FALSE(MirelGL::PlanReadbackLines(INT32_MAX, INT32_MAX, INT32_MAX, 100, lines));
}

}  // namespace
