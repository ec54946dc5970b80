// The paint context's fills, the 32 -> 16-bit conversion and the mask
// attach against pixman on 1920 x 1080 32-bit images, in one run. Range 0
// of our benchmarks: 1 = SSE forms, 0 = plain forms.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "bench/simd_bench_frame.h"
#include "simd/zgl_alpha_mask.h"
#include "simd/zgl_convert.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_paint_shapes.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

namespace {

using bench_simd::kHeight;
using bench_simd::kPixels;
using bench_simd::kWidth;

using bench_simd::FormScope;

// A paint context on a 1920 x 1080 32-bit target.
struct PaintFixture {
  // Both members are created before the constructor body runs, so the library must already be
  // open. The benchmarks ensure this by declaring their FormScope first.
  ZGL_IMAGE_INFO* target = zglCreateImageBuffer(1, kWidth, kHeight, 32, 0);
  PaintKernelTable* ctx = zglCreatePaintKernel();
  PaintFixture() {
    zglFillImageBuffer(target, 0x00336699);
    ctx->AttachTarget(ctx, target, nullptr, nullptr);
  }
  ~PaintFixture() {
    // The kernel is attached to the target, so it goes first.
    ctx->Release(ctx);
    zglDeleteImageBuffer(target);
  }
};

// A pixman image over its own 1920 x 1080 pixels.
struct PixmanTarget {
  // Must stay declared before the image, whose initialiser takes this vector's address. Pixman
  // does not copy the pixels, so the vector also has to outlive the image.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kPixels, 0x00336699);
  pixman_image_t* image;
  explicit PixmanTarget(pixman_format_code_t format = PIXMAN_x8r8g8b8)
      : image(pixman_image_create_bits(format, kWidth, kHeight, pixels.data(), kWidth * 4)) {}
  ~PixmanTarget() { pixman_image_unref(image); }
};

// This rectangle includes its right and bottom edges, hence 1919 and 1079, while pixman's box
// below ends one past them with 1920 and 1080. Both describe the same 2,073,600 pixels.
const ZGL_RECT kRect(0, 0, kWidth - 1, kHeight - 1);
const pixman_box32_t kBox = {0, 0, kWidth, kHeight};

void BM_OpaqueFill(benchmark::State& state) {
  FormScope form(state);
  PaintFixture f;
  for (auto _ : state) {
    // Preparing is timed along with the fill, as each iteration stands for one complete rectangle
    // call.
    f.ctx->PrepareRectangle(f.ctx, &kRect, 0xFF204080, 0, 0);
    benchmark::DoNotOptimize(f.ctx->FillShape(f.ctx));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PixmanOpaqueFill(benchmark::State& state) {
  PixmanTarget t;
  // Pixman takes red, green, blue and alpha in 16 bits each, so a byte is repeated to fill its
  // part: 0x80 becomes 0x8080.
  const pixman_color_t colour = {0x8080, 0x4040, 0x2020, 0xFFFF};
  for (auto _ : state) benchmark::DoNotOptimize(pixman_image_fill_boxes(PIXMAN_OP_SRC, t.image, &colour, 1, &kBox));
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BlendFill(benchmark::State& state) {
  FormScope form(state);
  PaintFixture f;
  for (auto _ : state) {
    // The target is not restored between iterations, so each fill blends over the result of the
    // last one. After a few passes the pixels settle close to a fixed colour, while the number of
    // pixels handled stays the same.
    f.ctx->PrepareRectangle(f.ctx, &kRect, 0x80102040, 0, ZGL_FILL_BLEND);
    benchmark::DoNotOptimize(f.ctx->FillShape(f.ctx));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PixmanBlendFill(benchmark::State& state) {
  PixmanTarget t;
  // Alpha 0x8080 is about one half, and no colour part is larger than alpha, as OVER expects of
  // premultiplied colours.
  const pixman_color_t colour = {0x4040, 0x2020, 0x1010, 0x8080};  // premultiplied
  for (auto _ : state) benchmark::DoNotOptimize(pixman_image_fill_boxes(PIXMAN_OP_OVER, t.image, &colour, 1, &kBox));
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// One large triangle, about 40% of the image.
constexpr int32_t kTriangle[3][2] = {{100, 40}, {1850, 300}, {700, 1060}};

void BM_PolygonFill(benchmark::State& state) {
  FormScope form(state);
  PaintFixture f;
  // Built from the shared corner table, so both libraries fill the same triangle.
  const ZGL_POINT points[3] = {{kTriangle[0][0], kTriangle[0][1]},
                               {kTriangle[1][0], kTriangle[1][1]},
                               {kTriangle[2][0], kTriangle[2][1]}};
  for (auto _ : state) {
    f.ctx->PreparePolygon(f.ctx, points, 3, 0xFF204080, 0, 0);
    benchmark::DoNotOptimize(f.ctx->FillShape(f.ctx));
  }
  // The whole frame is counted, as in the pixman run, although the triangle covers only about
  // 814,500 of its 2,073,600 pixels. Compare this rate with the other polygon fill and not with
  // the rectangles.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PixmanPolygonFill(benchmark::State& state) {
  PixmanTarget t;
  const pixman_color_t colour = {0x8080, 0x4040, 0x2020, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  pixman_triangle_t tri;
  // Pixman's triangle corners are 16.16 fixed point: 100 becomes 6,553,600.
  tri.p1 = {pixman_int_to_fixed(kTriangle[0][0]), pixman_int_to_fixed(kTriangle[0][1])};
  tri.p2 = {pixman_int_to_fixed(kTriangle[1][0]), pixman_int_to_fixed(kTriangle[1][1])};
  tri.p3 = {pixman_int_to_fixed(kTriangle[2][0]), pixman_int_to_fixed(kTriangle[2][1])};
  for (auto _ : state) {
    // The a1 mask format allows only full or no coverage, so pixman spends no time on smoothed
    // edges.
    pixman_composite_triangles(PIXMAN_OP_OVER, solid, t.image, PIXMAN_a1, 0, 0, 0, 0, 1, &tri);
    // The call returns nothing to hold on to, so this makes the compiler treat the pixels written
    // as observed.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  pixman_image_unref(solid);
}

// A picture with colour in every pixel for the conversion and the attach.
void Picture(uint32_t* pixels, int32_t pitchWords) {
  // The pitch is counted in 32-bit words. Image buffers keep theirs in bytes, so their callers
  // divide by 4.
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      pixels[static_cast<size_t>(y) * pitchWords + x] = static_cast<uint32_t>(x * 0x0103 + y * 0x010201) | 0xFF000000u;
}

void BM_ConvertTo16(benchmark::State& state) {
  FormScope form(state);
  ZGL_IMAGE_INFO* source = zglCreateImageBuffer(1, kWidth, kHeight, 32, 0);
  ZGL_IMAGE_INFO* target = zglCreateImageBuffer(1, kWidth, kHeight, 16, 0);
  Picture(reinterpret_cast<uint32_t*>(source->pixels), source->pitch / 4);
  for (auto _ : state) benchmark::DoNotOptimize(zglConvertImageFormat(target, source, nullptr));
  state.SetItemsProcessed(state.iterations() * kPixels);
  zglDeleteImageBuffer(source);
  zglDeleteImageBuffer(target);
}

void BM_PixmanConvertTo16(benchmark::State& state) {
  PixmanTarget source;
  Picture(source.pixels.data(), kWidth);
  std::vector<uint16_t> out(kPixels);
  // Five bits a colour and 2 bytes a pixel, so a row is 3,840 bytes, a multiple of four as pixman
  // requires.
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_x1r5g5b5, kWidth, kHeight,
                                                    reinterpret_cast<uint32_t*>(out.data()), kWidth * 2);
  // With this set, pixman's figure includes the work of dithering down to five bits.
  pixman_image_set_dither(target, PIXMAN_DITHER_FAST);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, source.image, nullptr, target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  pixman_image_unref(target);
}

// The attach multiplies by the mask: range 1 of flags is the scaled rule
// (scale 16, the SSE form's groups of four), 0 premultiply.
void BM_AttachMask(benchmark::State& state) {
  FormScope form(state);
  ZGL_IMAGE_INFO* colour = zglCreateImageBuffer(1, kWidth, kHeight, 32, 0);
  ZGL_IMAGE_INFO* mask = zglCreateImageBuffer(2, kWidth, kHeight, 8, 0);
  ZGL_IMAGE_INFO* target = zglCreateImageBuffer(1, kWidth, kHeight, 32, 0);
  Picture(reinterpret_cast<uint32_t*>(colour->pixels), colour->pitch / 4);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) mask->pixels[static_cast<size_t>(y) * mask->pitch + x] = static_cast<uint8_t>(x ^ y);
  const uint32_t flags = state.range(1) ? ZGL_ALPHA_SCALE : ZGL_ALPHA_PREMULTIPLY;
  // The scale of 16 is passed in both modes, so the flag is the only thing that differs between
  // them.
  for (auto _ : state) benchmark::DoNotOptimize(zglAttachAlphaMask(target, colour, mask, flags, 0, 16));
  state.SetItemsProcessed(state.iterations() * kPixels);
  zglDeleteImageBuffer(colour);
  zglDeleteImageBuffer(mask);
  zglDeleteImageBuffer(target);
}

void BM_PixmanAttachMask(benchmark::State& state) {
  PixmanTarget colour;
  Picture(colour.pixels.data(), kWidth);
  std::vector<uint8_t> maskBytes(kPixels);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) maskBytes[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x ^ y);
  pixman_image_t* mask =
      pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(maskBytes.data()), kWidth);
  // The target has an alpha channel while the colour image has none and reads as opaque. SRC
  // through the mask therefore stores the mask value as alpha and the colour multiplied by it: a
  // mask value of 128 gives alpha 128 and about half of each colour.
  PixmanTarget target(PIXMAN_a8r8g8b8);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, colour.image, mask, target.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  // Only the mask needs releasing by hand; the two PixmanTarget objects drop their own images.
  pixman_image_unref(mask);
}

}  // namespace

BENCHMARK(BM_OpaqueFill)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOpaqueFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendFill)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanBlendFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PolygonFill)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanPolygonFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertTo16)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanConvertTo16)->Unit(benchmark::kMicrosecond);
// The first number is the form and the second the rule, so the scaled and premultiply rules are
// each run in both forms.
BENCHMARK(BM_AttachMask)->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanAttachMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
