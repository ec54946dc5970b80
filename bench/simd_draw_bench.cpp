// Image drawing through PrepareDrawImage/DrawImage against pixman on 1920 x
// 1080 32-bit targets, in one run: 1:1 copy and over of premultiplied
// images, an a8 coverage mask drawn in a colour, draws scaled by 1.5 and
// rotated by 30 degrees with nearest and bilinear sampling (both over the
// whole target, edges repeated), and the modes add, multiply, screen, lighten
// and darken. Range 0 of our benchmarks: 1 = SSE forms, 0 = plain forms.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/simd_bench_frame.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_pixel_combiners.h"
#include "simd/zgl_tone.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

namespace {

using bench_simd::kHeight;
using bench_simd::kPixels;
using bench_simd::kWidth;

using bench_simd::FormScope;

// A premultiplied picture with alpha varying across it.
uint32_t PicturePixel(int32_t x, int32_t y) {
  // Alpha climbs along the diagonals and wraps at 256. At x = 100, y = 50 it is 150, the red and
  // green bases are 58 and 29, and multiplying them by alpha again gives 33 and 16. With blue at
  // 75 the pixel is 0x9621104B.
  const uint32_t a = static_cast<uint32_t>((x + y) & 0xFF);
  const uint32_t r = (static_cast<uint32_t>(x) * a) >> 8 & 0xFF, g = (static_cast<uint32_t>(y) * a) >> 8 & 0xFF;
  // No colour part can exceed alpha, which premultiplied blending relies on: r is at most 255, so
  // r * a >> 8 stays at or below a, and blue is half of alpha.
  return a << 24 | (r * a >> 8) << 16 | (g * a >> 8) << 8 | (a >> 1);
}

// Owns the target, source, mask and paint kernel of one benchmark. Build it after the FormScope:
// the library is then initialised, and the kernel is created and used under the processor bits the
// scope chose. Reverse destruction order also frees all of this before the library closes.
struct Fixture {
  ZGL_IMAGE_INFO* target = zglCreateImageBuffer(1, kWidth, kHeight, 32, 0);
  ZGL_IMAGE_INFO* source;
  ZGL_IMAGE_INFO* mask = zglCreateImageBuffer(1, kWidth, kHeight, 8, 0);
  PaintKernelTable* ctx = zglCreatePaintKernel();
  // The source may differ in size from the target: the scaled draw uses 1280 x 720, and the mask
  // benchmark passes 16 x 16 because it never draws the source.
  Fixture(int32_t w, int32_t h) : source(zglCreateImageBuffer(1 | ZGL_IMAGE_ALPHA, w, h, 32, 0)) {
    zglFillImageBuffer(target, 0xFF336699);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) zglSetPixel(source, x, y, PicturePixel(x, y));
    // The exclusive or runs through every coverage value from 0 to 255 in each 256-pixel stretch
    // of a row. For example, x = 300 and y = 5 give 297, which is stored as 41.
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) zglSetPixel(mask, x, y, static_cast<uint32_t>(x ^ y) & 0xFF);
    ctx->AttachTarget(ctx, target, nullptr, nullptr);
  }
  ~Fixture() {
    // The kernel is attached to the target, so it is released before that image is deleted.
    ctx->Release(ctx);
    zglDeleteImageBuffer(target);
    zglDeleteImageBuffer(source);
    zglDeleteImageBuffer(mask);
  }
};

// The same pictures as in Fixture, held in vectors. Pixman images made over existing bits use that
// memory without copying it, so the vectors must outlive the images. They do: the destructor body
// drops the images before the members are destroyed.
struct PixmanFixture {
  std::vector<uint32_t> targetPixels = std::vector<uint32_t>(kPixels, 0xFF336699);
  std::vector<uint32_t> sourcePixels;
  std::vector<uint8_t> maskPixels = std::vector<uint8_t>(kPixels);
  pixman_image_t* target;
  pixman_image_t* source;
  pixman_image_t* mask;
  PixmanFixture(int32_t w, int32_t h) : sourcePixels(static_cast<size_t>(w) * h) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) sourcePixels[static_cast<size_t>(y) * w + x] = PicturePixel(x, y);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) maskPixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x ^ y);
    target = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, targetPixels.data(), kWidth * 4);
    source = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, sourcePixels.data(), w * 4);
    // Pixman takes the stride in bytes and wants a multiple of four. The a8 mask meets this with
    // 1,920 bytes a row.
    mask = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(maskPixels.data()), kWidth);
  }
  ~PixmanFixture() {
    pixman_image_unref(target);
    pixman_image_unref(source);
    pixman_image_unref(mask);
  }
};

// Preparation is repeated in every iteration, so the time covers set-up and drawing together. The
// target is not refilled in between, so a blending draw works on the result of the previous one.
// The arrays that p points to must stay alive until this returns.
void Run(benchmark::State& state, Fixture& f, const ZGL_DRAW_IMAGE_PARAM& p) {
  for (auto _ : state) {
    f.ctx->PrepareDrawImage(f.ctx, &p);
    benchmark::DoNotOptimize(f.ctx->DrawImage(f.ctx));
  }
  // Items are target pixels, 2,073,600 an iteration, so the rates compare directly with the pixman
  // runs that count the same way.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Copy(benchmark::State& state) {
  FormScope form(state);
  Fixture f(kWidth, kHeight);
  ZGL_DRAW_IMAGE_PARAM p{};
  p.source = f.source;
  f.target->formatFlags |= ZGL_IMAGE_ALPHA;  // both with alpha: a plain copy
  Run(state, f, p);
}
void BM_PixmanCopy(benchmark::State& state) {
  PixmanFixture f(kWidth, kHeight);
  // The six zeros are the x and y offsets into source, mask and target. SRC replaces the target
  // without reading it.
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, f.source, nullptr, f.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Over(benchmark::State& state) {
  FormScope form(state);
  Fixture f(kWidth, kHeight);
  ZGL_DRAW_IMAGE_PARAM p{};
  p.source = f.source;
  p.flags = ZGL_DRAW_ALPHA;
  Run(state, f, p);
}
void BM_PixmanOver(benchmark::State& state) {
  PixmanFixture f(kWidth, kHeight);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, f.source, nullptr, f.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_MaskInColour(benchmark::State& state) {
  FormScope form(state);
  Fixture f(16, 16);
  ZGL_DRAW_IMAGE_PARAM p{};
  // The mask itself is the drawn image. It covers the whole target, so no scaling or clipping
  // enters the figure.
  p.source = f.mask;
  p.flags = ZGL_DRAW_COVERAGE | ZGL_DRAW_ALPHA;
  p.colour0 = p.colour1 = 0x00C08040;
  Run(state, f, p);
}
void BM_PixmanMaskInColour(benchmark::State& state) {
  PixmanFixture f(16, 16);
  // Pixman wants 16 bits a part, so each byte of the colour above is repeated: 0xC0 becomes
  // 0xC0C0. Alpha is full, which leaves the coverage mask alone to decide the blend.
  const pixman_color_t colour = {0xC0C0, 0x8080, 0x4040, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, solid, f.mask, f.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(solid);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Transformed draws over the whole target: range 1 = bilinear.
const float kTargetPolygon[8] = {0, 0, kWidth, 0, kWidth, kHeight, 0, kHeight};

void Transformed(benchmark::State& state, const float m[4], int32_t w, int32_t h) {
  FormScope form(state);
  Fixture f(w, h);
  ZGL_DRAW_IMAGE_PARAM p{};
  p.source = f.source;
  // Range 1 picks the sampling, and one of the two smoothing flags is always set, so the choice is
  // explicit in both cases.
  p.flags = ZGL_DRAW_POLYGON | ZGL_DRAW_ALPHA | (state.range(1) ? ZGL_DRAW_SMOOTH : ZGL_DRAW_NO_SMOOTH);
  p.transform = m;
  // Four points are eight floats, x before y, going round the target's corners.
  p.pointCount = 4;
  p.points = kTargetPolygon;
  Run(state, f, p);
}
void PixmanTransformed(benchmark::State& state, const pixman_transform_t& t, int32_t w, int32_t h) {
  PixmanFixture f(w, h);
  pixman_image_set_transform(f.source, &t);
  // The filter comes from range 0 here, since pixman has no SIMD switch to occupy it. In
  // Transformed the same choice is range 1.
  pixman_image_set_filter(f.source, state.range(0) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  // Samples that fall outside the source take the nearest edge pixel. The rotated draw needs this,
  // as parts of the target map outside the picture.
  pixman_image_set_repeat(f.source, PIXMAN_REPEAT_PAD);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, f.source, nullptr, f.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Scaled(benchmark::State& state) {
  // 1.5 times 1280 x 720 is exactly 1920 x 1080, so the enlarged picture fills the target.
  const float m[4] = {1.5f, 0, 0, 1.5f};
  Transformed(state, m, 1280, 720);
}
void BM_PixmanScaled(benchmark::State& state) {
  pixman_transform_t t;
  // Pixman's matrix leads from target to source, so it holds the inverse scale: target column
  // 1,500 reads source column 1,000.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
  PixmanTransformed(state, t, 1280, 720);
}
void BM_Rotated(benchmark::State& state) {
  const float c = static_cast<float>(std::cos(M_PI / 6)), s = static_cast<float>(std::sin(M_PI / 6));
  // The cosine is about 0.866 and the sine 0.5, for a turn of 30 degrees with no change of size.
  const float m[4] = {c, s, -s, c};
  Transformed(state, m, kWidth, kHeight);
}
void BM_PixmanRotated(benchmark::State& state) {
  pixman_transform_t t;
  // The sine is negated because pixman needs the way back from target to source, which is the
  // opposite turn.
  pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(M_PI / 6)), pixman_double_to_fixed(-std::sin(M_PI / 6)));
  PixmanTransformed(state, t, kWidth, kHeight);
}

// Modes: range 1 = the mode number (0 add, 2 multiply, 6 screen, 4 lighten,
// 5 darken); pixman's range 0 is the same number.
void BM_Mode(benchmark::State& state) {
  FormScope form(state);
  Fixture f(kWidth, kHeight);
  ZGL_DRAW_IMAGE_PARAM p{};
  p.source = f.source;
  // Mode bits 0 choose the default combiners, so the add mode is measured by
  // preparing mode 1 and putting the add combiner in its place.
  const uint32_t mode = static_cast<uint32_t>(state.range(1));
  p.flags = (mode == 0 ? 1u : mode) << ZGL_DRAW_MODE_SHIFT;
  const BlendRoutineTables& t = g_zglBlendRoutineTables;
  // The add combiner is taken from the table that matches range 0, so the replacement has the same
  // form as the rest of the draw.
  void* add = reinterpret_cast<void*>(state.range(0) ? t.modes32MMX[0] : t.modes32Plain[0]);
  for (auto _ : state) {
    f.ctx->PrepareDrawImage(f.ctx, &p);
    // This has to stand between the two calls and be repeated in each iteration, because every
    // draw is preceded by a new prepare for mode 1.
    if (mode == 0) f.ctx->pixelCombiner = add;
    benchmark::DoNotOptimize(f.ctx->DrawImage(f.ctx));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_PixmanMode(benchmark::State& state) {
  PixmanFixture f(kWidth, kHeight);
  // Indexed by mode number. Entries 1 and 3 only fill the gaps, as the registered arguments are 0,
  // 2, 4, 5 and 6.
  const pixman_op_t ops[7] = {PIXMAN_OP_ADD, PIXMAN_OP_ADD, PIXMAN_OP_MULTIPLY, PIXMAN_OP_ADD,
                              PIXMAN_OP_LIGHTEN, PIXMAN_OP_DARKEN, PIXMAN_OP_SCREEN};
  const pixman_op_t op = ops[state.range(0)];
  for (auto _ : state) pixman_image_composite32(op, f.source, nullptr, f.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The combiners and blend operations alone, row by row over the frame (the
// source row held in the cache as a draw driver's row buffer is). Range 1
// indexes the table; range 0 = 1 the SIMD form, 0 the plain one.
struct CombinerPair {
  // Both forms share one signature, so BM_Combiner can pick either and keep a single call.
  ZGLPixelCombiner plain, simd;
  // Goes to RowFrame, which derives the transparency and two tone tables from it.
  int32_t level;
  // When false, the combiner is given a null depth row.
  bool depth;
};
// The position in this list is the benchmark argument and is not range-checked. A new entry
// belongs at the end, with its index added to the registration of BM_Combiner; inserting one in
// the middle would change what the existing numbers measure.
const CombinerPair kCombiners[] = {
    {zglCombine32Alpha, zglCombine32AlphaSSE, 0, false},      // 0 over
    {zglCombine32Level, zglCombine32LevelSSE, 100, false},    // 1 over at a level
    {zglCombine32Depth, zglCombine32DepthSSE, 0, true},       // 2 over with depth
    {zglMode32Add, zglMode32AddMMX, 0, false},                // 3 add
    {zglMode32Subtract, zglMode32SubtractMMX, 0, false},      // 4 subtract
    {zglMode32Multiply, zglMode32MultiplyMMX, 0, false},      // 5 multiply
    {zglMode32Dodge, zglMode32DodgeMMX, 0, false},            // 6 dodge
    {zglMode32CrossFade, zglMode32CrossFadeMMX, 100, false},  // 7 cross-fade
    {zglMode32Mask, zglMode32MaskMMX, 0, false},              // 8 mask
};

// One source row, a full target and depth frame, and a kernel whose fields are set by hand instead
// of through AttachTarget and a prepare call. The combiners and operations can then be called
// directly, with nothing else in the time.
struct RowFrame {
  std::vector<uint32_t> source = std::vector<uint32_t>(kWidth);
  std::vector<uint32_t> target = std::vector<uint32_t>(kPixels, 0xFF336699);
  std::vector<uint32_t> depth = std::vector<uint32_t>(kPixels, 1000);
  std::vector<uint32_t> row = std::vector<uint32_t>(kWidth + 8);
  PaintKernelTable* ctx = zglCreatePaintKernel();
  explicit RowFrame(int32_t level) {
    for (int32_t x = 0; x < kWidth; ++x) source[x] = PicturePixel(x, x / 3);
    ctx->transparency = level;
    // The two tables get amounts that add up to -256. Level 100 gives -100 and -156, and level 0
    // gives 0 and -256.
    zglMakeToneTable(ctx->channelTables[0], -level, 0);
    zglMakeToneTable(ctx->channelTables[1], level - 256, 0);
    // Every stored depth starts at 1,000, so on the first pass the comparison with 500 comes out
    // the same for all pixels.
    ctx->depthValue = 500;
    ctx->colour = 0x80C06030;
    // The kernel borrows this vector's memory, which is why the destructor releases the kernel
    // while the vector still exists.
    ctx->rowBuffer = reinterpret_cast<uint8_t*>(row.data());
  }
  ~RowFrame() { ctx->Release(ctx); }
};

void BM_Combiner(benchmark::State& state) {
  FormScope form(state);
  const CombinerPair& c = kCombiners[state.range(1)];
  RowFrame f(c.level);
  // The form is picked by pointer, so range 0 decides it directly and not only through the
  // processor bits.
  const ZGLPixelCombiner combine = state.range(0) ? c.simd : c.plain;
  for (auto _ : state) {
    // The one source row is used for all 1,080 target rows. Each row is a separate call, so the
    // call overhead is part of the figure.
    for (int32_t y = 0; y < kHeight; ++y)
      combine(f.ctx, f.source.data(), reinterpret_cast<uint8_t*>(f.target.data() + size_t(y) * kWidth),
              c.depth ? f.depth.data() + size_t(y) * kWidth : nullptr, kWidth);
    benchmark::DoNotOptimize(f.target.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The same rows through pixman where it has the operator: 0 over, 1 over
// through a solid mask of the level, 3 add, 5 multiply, 6 colour dodge.
void BM_PixmanRow(benchmark::State& state) {
  RowFrame f(100);
  pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, 1, f.source.data(), kWidth * 4);
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, f.target.data(), kWidth * 4);
  // Alpha is 156 * 256 - 1 = 39,935 of 65,535, about 0.61, which matches a weight of 156/256 for
  // level 100. The zero colour parts play no role, since only the mask's alpha is used.
  const pixman_color_t fade = {0, 0, 0, uint16_t((256 - 100) * 256 - 1)};
  pixman_image_t* mask = state.range(0) == 1 ? pixman_image_create_solid_fill(&fade) : nullptr;
  pixman_image_set_repeat(source, PIXMAN_REPEAT_NORMAL);
  const pixman_op_t op = state.range(0) == 3   ? PIXMAN_OP_ADD
                         : state.range(0) == 5 ? PIXMAN_OP_MULTIPLY
                         : state.range(0) == 6 ? PIXMAN_OP_COLOR_DODGE
                                               : PIXMAN_OP_OVER;
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y)
      pixman_image_composite32(op, source, mask, target, 0, 0, 0, 0, 0, y, kWidth, 1);
    benchmark::DoNotOptimize(f.target.data());
  }
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(source);
  pixman_image_unref(target);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Blend operations in place on a row buffer: 0 add colour, 2 multiply
// colour, 8 premultiply, 9 colour key, 16 level (L = 100).
void BM_Operation(benchmark::State& state) {
  FormScope form(state);
  // Only the level operation needs level 100; the others run with 0.
  RowFrame f(state.range(1) == 16 ? 100 : 0);
  const BlendRoutineTables& t = g_zglBlendRoutineTables;
  const int64_t index = state.range(1);
  // 16 is a number of this benchmark's own, tested first so that it never reaches the operation
  // tables as an index.
  const ZGLBlendOperation op = index == 16      ? (state.range(0) ? zglBlendLevelMMX : zglBlendLevel)
                               : state.range(0) ? t.operationsMMX[index]
                                                : t.operationsPlain[index];
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y) {
      // The operations overwrite the row, so it is refilled before each call. Otherwise a row
      // would be premultiplied or coloured again and again. The copy of 7,680 bytes is timed in
      // both forms.
      std::memcpy(f.row.data(), f.source.data(), size_t(kWidth) * 4);
      op(f.ctx, kWidth);
    }
    benchmark::DoNotOptimize(f.row.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

BENCHMARK(BM_Copy)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Over)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskInColour)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanMaskInColour)->Unit(benchmark::kMicrosecond);
// Three runs: SIMD nearest, SIMD bilinear and plain nearest. The pixman runs below take only the
// filter, 0 for nearest and 1 for bilinear.
BENCHMARK(BM_Scaled)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanScaled)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rotated)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanRotated)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// The modes run in the SIMD form only, in the same order as the pixman runs on the next line.
BENCHMARK(BM_Mode)->Args({1, 0})->Args({1, 2})->Args({1, 6})->Args({1, 4})->Args({1, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanMode)->Arg(0)->Arg(2)->Arg(6)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);
// Two forms times nine combiners make 18 runs. The second list must stay within the indices of
// kCombiners.
BENCHMARK(BM_Combiner)->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanRow)->Arg(0)->Arg(1)->Arg(3)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Operation)->ArgsProduct({{1, 0}, {0, 2, 8, 9, 16}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
