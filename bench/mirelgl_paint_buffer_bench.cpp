// The software paint buffer against pixman on a 1920 x 1080 premultiplied
// a8r8g8b8 target: full-screen draws (default over vs OVER, paintFunctionAdd
// vs ADD, opaque copy vs SRC), a 1024 x 1024 image turned 30 degrees and
// scaled 1.3 with bilinear filtering (vs a pixman transform with
// PIXMAN_FILTER_BILINEAR and OVER), and a 64-vertex convex polygon fill (vs
// pixman_composite_triangles of the same fan). Range 0 is the paint
// buffer's job count (1 or 4); the counter "Mpixels/s" is the rate of
// painted target pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Draws the same generated pixels with the paint buffer and with pixman, in pairs of benchmarks
// that share their sizes, seeds and geometry. Ours and Peer each set up a target filled from seed
// 1 and release it when the benchmark returns. FullScreen and PixmanFullScreen hold the loops for
// the three whole-target draws; the turned image and the polygon have their own. The target is not
// restored between iterations, so draws pile up on the earlier result. Rate turns the pixels of
// one draw into the reported counter.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kSide = 1024;
constexpr double kTurn = 0.5235987755982988;  // 30 degrees
constexpr double kScale = 1.3;

// The same seed, count and opaque flag give the same pixels, which is how both sides get equal
// input. Unless opaque is set, about a third of the pixels are fully opaque and the rest have a
// random alpha.
std::vector<uint32_t> Pixels(uint32_t seed, size_t n, bool opaque) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(n);
  for (uint32_t& v : p) {
    const uint32_t a = opaque ? 255 : rng() % 3 == 0 ? 255 : rng() % 256;
    // Scaling by alpha keeps a colour from exceeding it, as premultiplied data requires: 200 at
    // alpha 128 becomes 200 * 128 / 255 = 100.
    auto c = [&] { return (rng() % 256) * a / 255; };
    v = a << 24 | c() << 16 | c() << 8 | c();
  }
  return p;
}

// Expects w * h pixels of 4 bytes. The rows are copied one by one because the image's line pitch,
// in bytes, may differ from w * 4.
std::unique_ptr<MGLImage> ImageOf(const std::vector<uint32_t>& pixels, int32_t w, int32_t h, uint32_t format) {
  auto img = std::make_unique<MGLImage>();
  img->CreateImage(w, h, format, 32, 0);
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img.get(), rec, MGLImageObject::lockWrite);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine, &pixels[size_t(y) * w], size_t(w) * 4);
  return img;
}

MGLAffine TurnedImage() {
  // The scale is folded into the rotation: c is about 1.126 and s is 0.65.
  const float c = float(std::cos(kTurn) * kScale), s = float(std::sin(kTurn) * kScale);
  return MGLAffine(c, s, -s, c, 900.0f, -100.0f);
}

// The points lie on a circle of radius 500 around the centre of the target, so y runs from 40 to
// 1040 and nothing is clipped. The shape is convex, which the triangle fan in BM_PixmanPolygon
// relies on.
std::vector<S2DFloatVector> Polygon() {
  std::vector<S2DFloatVector> v(64);
  for (int i = 0; i < 64; ++i)
    v[size_t(i)] = S2DFloatVector(float(960 + 500 * std::cos(i * 6.283185307179586 / 64)),
                                  float(540 + 500 * std::sin(i * 6.283185307179586 / 64)));
  return v;
}

// Ours: a paint buffer attached to a full-HD target.
struct Ours {
  // Declared before the buffer, so it is created first and destroyed last.
  std::unique_ptr<MGLImage> target = ImageOf(Pixels(1, size_t(kWidth) * kHeight, false), kWidth, kHeight, formatARGB);
  MGLPaintBuffer buffer;
  explicit Ours(uint32_t jobs) {
    buffer.SetJobCountForTest(jobs);
    buffer.AttachTargetImage(target.get(), nullptr, nullptr);
  }
  // Detaches while the target still exists, since members are destroyed only after this body.
  ~Ours() { buffer.DetachTargetImage(); }
};

// The pixels are those of one iteration. A full-screen draw has 2,073,600, so 100 draws in 0.5 s
// give about 415 Mpixels/s.
void Rate(benchmark::State& state, double pixels) {
  state.counters["Mpixels/s"] =
      benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void FullScreen(benchmark::State& state, uint32_t flags, bool opaque) {
  Ours ours(uint32_t(state.range(0)));
  // Opaque sources use the format without alpha. That is what separates the copy from the default
  // draw, as both pass flags of 0.
  auto src = ImageOf(Pixels(2, size_t(kWidth) * kHeight, opaque), kWidth, kHeight, opaque ? formatRGB : formatARGB);
  MGLPaintParam p;
  p.nFlags = flags;
  for (auto _ : state) ours.buffer.DrawImage(p, src.get(), nullptr);
  Rate(state, double(kWidth) * kHeight);
}

void BM_OursOver(benchmark::State& state) { FullScreen(state, 0, false); }
void BM_OursAdd(benchmark::State& state) { FullScreen(state, paintFunctionAdd, false); }
void BM_OursCopy(benchmark::State& state) { FullScreen(state, 0, true); }

void BM_OursTurnedBilinear(benchmark::State& state) {
  Ours ours(uint32_t(state.range(0)));
  auto src = ImageOf(Pixels(3, size_t(kSide) * kSide, false), kSide, kSide, formatARGB);
  const MGLAffine m = TurnedImage();
  MGLPaintParam p;
  // The parameter block keeps a pointer, so m has to live until the last draw.
  p.pAffine = &m;
  for (auto _ : state) ours.buffer.DrawImage(p, src.get(), nullptr);
  Rate(state, kSide * kScale * kSide * kScale);  // the image's area on the target (all of it inside)
}

void BM_OursPolygon(benchmark::State& state) {
  Ours ours(uint32_t(state.range(0)));
  const std::vector<S2DFloatVector> v = Polygon();
  for (auto _ : state) ours.buffer.FillPolygon(v.data(), 64, 0xC0806040u, 0, 0);
  // The circle's area stands in for the polygon's, about 785,400 against 784,100 pixels.
  // BM_PixmanPolygon uses the same figure, so the rates compare directly.
  Rate(state, 3.14159 * 500 * 500);
}

// Pixman draws into dst without owning it. The vector is declared first, so it exists before the
// image and is freed after the image is released.
struct Peer {
  std::vector<uint32_t> dst = Pixels(1, size_t(kWidth) * kHeight, false);
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
  ~Peer() { pixman_image_unref(target); }
};

void PixmanFullScreen(benchmark::State& state, pixman_op_t op, bool opaque) {
  Peer peer;
  std::vector<uint32_t> s = Pixels(2, size_t(kWidth) * kHeight, opaque);
  // The x8 format makes pixman ignore the top byte and treat the source as opaque. The stride is
  // in bytes, and s must outlive src.
  pixman_image_t* src = pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 s.data(), kWidth * 4);
  for (auto _ : state) pixman_image_composite32(op, src, nullptr, peer.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(src);
  Rate(state, double(kWidth) * kHeight);
}

void BM_PixmanOver(benchmark::State& state) { PixmanFullScreen(state, PIXMAN_OP_OVER, false); }
void BM_PixmanAdd(benchmark::State& state) { PixmanFullScreen(state, PIXMAN_OP_ADD, false); }
void BM_PixmanSrc(benchmark::State& state) { PixmanFullScreen(state, PIXMAN_OP_SRC, true); }

void BM_PixmanTurnedBilinear(benchmark::State& state) {
  Peer peer;
  std::vector<uint32_t> s = Pixels(3, size_t(kSide) * kSide, false);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, s.data(), kSide * 4);
  MGLAffine inv;
  // Pixman's transform leads from target to source pixels, the opposite of the paint buffer's
  // matrix, so the inverse is needed.
  inv.InverseOf(TurnedImage());
  pixman_transform_t t;
  // The identity supplies the last row, 0 0 1; only the two affine rows are replaced below.
  pixman_transform_init_identity(&t);
  // The matrix holds 16.16 fixed point: cos 30 / 1.3 is about 0.66617 and becomes 43658.
  t.matrix[0][0] = pixman_double_to_fixed(inv.a11);
  t.matrix[0][1] = pixman_double_to_fixed(inv.a12);
  t.matrix[0][2] = pixman_double_to_fixed(inv.a13);
  t.matrix[1][0] = pixman_double_to_fixed(inv.a21);
  t.matrix[1][1] = pixman_double_to_fixed(inv.a22);
  t.matrix[1][2] = pixman_double_to_fixed(inv.a23);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Outside the image: transparent, as our polygon leaves it.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, peer.target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(src);
  Rate(state, kSide * kScale * kSide * kScale);
}

void BM_PixmanPolygon(benchmark::State& state) {
  Peer peer;
  const std::vector<S2DFloatVector> v = Polygon();
  std::vector<pixman_triangle_t> fan;
  // The 64 corners make 62 triangles that all start at corner 0, from 0 1 2 to 0 62 63.
  for (int i = 1; i + 1 < 64; ++i) {
    pixman_triangle_t t;
    t.p1 = {pixman_double_to_fixed(v[0].x), pixman_double_to_fixed(v[0].y)};
    t.p2 = {pixman_double_to_fixed(v[size_t(i)].x), pixman_double_to_fixed(v[size_t(i)].y)};
    t.p3 = {pixman_double_to_fixed(v[size_t(i) + 1].x), pixman_double_to_fixed(v[size_t(i) + 1].y)};
    fan.push_back(t);
  }
  pixman_color_t colour = {0x6060, 0x8080, 0xA0A0, 0xC0C0};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  // The triangles are first gathered in an a8 mask and the colour is then composited through it,
  // so the inner edges of the fan are not blended twice.
  for (auto _ : state)
    pixman_composite_triangles(PIXMAN_OP_OVER, solid, peer.target, PIXMAN_a8, 0, 0, 0, 0, int(fan.size()), fan.data());
  pixman_image_unref(solid);
  Rate(state, 3.14159 * 500 * 500);
}

// The paint buffer may spread its work over several jobs, so wall time is used; CPU time of the
// calling thread would miss the others. The pixman runs take no argument.
BENCHMARK(BM_OursOver)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursAdd)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCopy)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanSrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursTurnedBilinear)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanTurnedBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPolygon)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanPolygon)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own, because MSystem must be up before a benchmark creates images and may go down
// only after the last one has released them.
int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
