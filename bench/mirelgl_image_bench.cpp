// Image buffer fill, copy, blend and additive blend against pixman
// (pixman_fill, pixman_image_composite32 SRC / OVER / ADD) on generated
// 1920 x 1080 premultiplied BGRA images, in one run. Range 0 picks the
// source: 0 = text on flat areas (mostly empty, opaque strokes), 1 = noisy
// gradients (every pixel partly transparent).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>

#include "common/mirelgl/mgl_image_buffer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Times the library's image operations and their pixman counterparts on buffers of the same size
// and content. An Images object allocates a destination and a source, fills both and wraps the
// same memory for pixman; RunOurs and RunPixman then loop one operation over it and report pixels
// per second. The destination is filled once per object, not per iteration, so each blend draws
// onto the result of the one before. The buffers are allocated inside the benchmarks, after main
// has started the system.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

// Division truncates: alpha 96 with colour 32 gives 32 * 96 / 255 = 12, so 0x600C0C0C. With inputs
// up to 255 no channel exceeds alpha, and none spills into its neighbour.
uint32_t Premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
}

void FillSource(MGLImageBuffer* b, int kind) {
  // The fixed seed gives both sides of a comparison the same pixels.
  std::mt19937 rng(7);
  for (int32_t y = 0; y < kHeight; ++y) {
    // pitchLine counts bytes, so the row is found on the byte pointer before the cast to pixels.
    // The product is formed in 64 bits.
    auto* line = reinterpret_cast<uint32_t*>(b->pixels + int64_t(b->info.pitchLine) * y);
    for (int32_t x = 0; x < kWidth; ++x) {
      if (kind == 0) {
        // Lines of 16-pixel glyph cells: strokes in about a fifth of a cell,
        // anti-aliased edges, empty between the lines of text.
        const int32_t row = y % 24, col = x % 16;
        const bool inText = row < 16 && ((x / 16 + y / 24) % 7) != 0;
        const bool stroke = inText && (col == 3 || col == 4 || row == 7 || (col + row) % 11 == 0);
        const bool edge = inText && (col == 2 || col == 5);
        // The stroke is tested first, so a pixel that is both, such as column 5 in row 7, is
        // opaque.
        line[x] = stroke ? 0xFF202020u : edge ? Premultiply(96, 32, 32, 32) : 0u;
      } else {
        const uint32_t noise = rng() & 31;
        // Alpha climbs from 64 at the left to 254 at x = 1919, so no pixel is opaque or empty.
        const uint32_t a = 64 + (uint32_t(x) * 191 / kWidth);
        line[x] = Premultiply(a, (uint32_t(x) >> 3) & 255, (uint32_t(y) >> 2) & 255, (noise * 8) & 255);
      }
    }
  }
}

// Destination and source, ours and pixman's views of the same memory.
struct Images {
  // These initializers run before the constructor body, which needs both buffers to fill and to
  // wrap.
  MGLImageBuffer* dst = mglAllocateImageBuffer(Info(), 0);
  MGLImageBuffer* src = mglAllocateImageBuffer(Info(), 0);
  pixman_image_t* pdst;
  pixman_image_t* psrc;
  explicit Images(int kind) {
    FillSource(src, kind);
    Reset();
    // Here pixman takes the stride in bytes. It uses the given memory without owning it, and its
    // format has alpha in the top byte, as Premultiply packs it.
    pdst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, reinterpret_cast<uint32_t*>(dst->pixels),
                                    dst->info.pitchLine);
    psrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, reinterpret_cast<uint32_t*>(src->pixels),
                                    src->info.pitchLine);
  }
  ~Images() {
    // The views go first, while the pixels they point to still exist.
    pixman_image_unref(pdst);
    pixman_image_unref(psrc);
    mglReleaseImageBuffer(dst);
    mglReleaseImageBuffer(src);
  }
  // A flat opaque background, as the blends draw onto.
  void Reset() {
    const uint32_t background = 0xFF336699;
    mglFillImageBuffer(dst, &background, nullptr);
  }
  static MGLImageInfo Info() {
    MGLImageInfo info;
    info.format = formatARGB;
    info.depth = 32;
    info.width = kWidth;
    info.height = kHeight;
    return info;
  }
};

using Op = int32_t (*)(MGLImageBuffer*, const MGLImageBuffer*, int32_t, int32_t, const MGLImageRect*);

void RunOurs(benchmark::State& state, Op op) {
  Images im(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(op(im.dst, im.src, 0, 0, nullptr));
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void RunPixman(benchmark::State& state, pixman_op_t op) {
  Images im(int(state.range(0)));
  for (auto _ : state) {
    // No mask, and all offsets zero, so the whole source lands on the whole destination. The call
    // returns nothing, hence ClobberMemory to make the compiler treat the written pixels as used.
    pixman_image_composite32(op, im.psrc, nullptr, im.pdst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Fill_Ours(benchmark::State& state) {
  // The fill never reads the source; the kind only satisfies the constructor.
  Images im(0);
  uint32_t value = 0xFF204080;
  for (auto _ : state) benchmark::DoNotOptimize(mglFillImageBuffer(im.dst, &value, nullptr));
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Fill_Pixman(benchmark::State& state) {
  Images im(0);
  for (auto _ : state) {
    // pixman_fill wants the stride in 32-bit words, unlike pixman_image_create_bits: a pitch of
    // 7680 bytes becomes 1920.
    pixman_fill(reinterpret_cast<uint32_t*>(im.dst->pixels), im.dst->info.pitchLine / 4, 32, 0, 0, kWidth, kHeight,
                0xFF204080);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
void BM_Copy_Ours(benchmark::State& state) { RunOurs(state, mglCopyImageBuffer); }
void BM_Copy_Pixman(benchmark::State& state) { RunPixman(state, PIXMAN_OP_SRC); }
void BM_Blend_Ours(benchmark::State& state) { RunOurs(state, mglBlendImageBuffer); }
void BM_Blend_Pixman(benchmark::State& state) { RunPixman(state, PIXMAN_OP_OVER); }
void BM_Add_Ours(benchmark::State& state) { RunOurs(state, mglAdditionalBlendImageBuffer); }
void BM_Add_Pixman(benchmark::State& state) { RunPixman(state, PIXMAN_OP_ADD); }

BENCHMARK(BM_Fill_Ours);
BENCHMARK(BM_Fill_Pixman);
BENCHMARK(BM_Copy_Ours)->Arg(1);
BENCHMARK(BM_Copy_Pixman)->Arg(1);
BENCHMARK(BM_Blend_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_Blend_Pixman)->Arg(0)->Arg(1);
BENCHMARK(BM_Add_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_Add_Pixman)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  // A main of its own, because the system has to be up before a benchmark allocates buffers and
  // must stay up until the last one has released them.
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
