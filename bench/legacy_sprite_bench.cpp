// 200 ARGB sprites (sides 64 to 256, half opaque, half with alpha) composed
// by the old sprite server into a 1280 x 720 image, against pixman
// compositing the same images with PIXMAN_OP_OVER (nearest filter for the
// plain case, bilinear for the rotated and scaled one).
//
// Arguments: 0 plain / 1 rotated and scaled; 0 full redraw / 1 ten per cent
// dirty (20 sprites moved a pixel each frame); threads (1: the calling
// thread only; more: the server's parallel flag over that many contexts).
// The time per iteration is the time of a frame.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_system_up.h"
#include "legacy/sprite/e_sprite_server.h"
#include "system/s_system.h"

namespace {

// Draws one reproducible scene of 200 sprites through two compositors and times each frame.
// Placements supplies the layout and Paint the pixels to both BM_SpriteServer and BM_Pixman, so
// the two work on equal input. Each benchmark builds its images before the timed loop, then either
// redraws everything or shifts the same 20 sprites back and forth. The server works out its own
// dirty area, while the pixman side computes one by hand and clips to it.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kSprites = 200;
constexpr int32_t kMoved = 20;
constexpr uint32_t kBackground = 0xFF203040;

// x and y place the sprite's centre, not its corner, so sprites near the left or top edge hang
// partly outside the target.
struct Placement {
  int32_t side, x, y;
  bool alpha;
  float degrees, zoom;
};

std::vector<Placement> Placements(bool turned) {
  // The fixed seed gives both benchmarks the same layout. Turned layouts draw two more numbers per
  // sprite, so from the second sprite on they differ from the plain ones in side and position too.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> side(64, 256), px(0, kWidth - 64), py(0, kHeight - 64);
  std::uniform_real_distribution<float> angle(0, 360), zoom(0.6f, 1.4f);
  std::vector<Placement> out(kSprites);
  for (int32_t i = 0; i < kSprites; ++i) {
    out[i] = {side(rng), px(rng), py(rng), (i & 1) != 0, 0.0f, 1.0f};
    if (turned) {
      out[i].degrees = angle(rng);
      out[i].zoom = zoom(rng);
    }
  }
  return out;
}

// Premultiplied pixels; the alpha ones fade toward the edges.
void Paint(ZGL_IMAGE_INFO* image, bool alpha, int32_t k) {
  for (int32_t y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image->pixels + static_cast<ptrdiff_t>(y) * image->pitch);
    for (int32_t x = 0; x < image->width; ++x) {
      // Alpha grows along the diagonal: in a 256 x 256 image it is 64 at the top left and 64 + 510
      // * 191 / 512 = 254 at the bottom right.
      const uint32_t a = alpha ? 64 + uint32_t((x + y) * 191 / (image->width + image->height)) : 255;
      const uint32_t r = uint32_t(x + k * 13) & 255, g = uint32_t(y * 2) & 255, b = uint32_t(k * 16) & 255;
      row[x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  }
}

void BM_SpriteServer(benchmark::State& state) {
  bench_support::EnsureSystem();
  const bool turned = state.range(0) != 0, partial = state.range(1) != 0;
  const uint32_t threads = static_cast<uint32_t>(state.range(2));
  const uint32_t cpus = MSystem::g_cpuLogicalCount;
  // The count is process-wide, so it is replaced before the server is constructed and put back
  // only after the inner scope has destroyed it.
  MSystem::g_cpuLogicalCount = threads;
  {
    ESpriteServer server;
    server.CreateImage(1, kWidth, kHeight, 32, 0);
    server.SetBackground(kBackground, true);
    if (threads > 1) {
      ZGL_SPRITE_PARAM p;
      // Reading the parameters first keeps the other settings when the flag is added.
      server.GetParameters(p);
      p.flags |= ZGL_SPRITE_PARALLEL;
      server.SetParameters(p);
    }
    std::vector<EImageSprite*> sprites;
    const std::vector<Placement> places = Placements(turned);
    for (int32_t i = 0; i < kSprites; ++i) {
      const Placement& pl = places[i];
      EImageSprite* s = new EImageSprite;
      s->CreateImage(pl.alpha ? 0x4000001 : 1, pl.side, pl.side, 32, 0);
      Paint(s->GetInfo(), pl.alpha, i);
      ZGL_SPRITE_PARAM p;
      s->GetParameters(p);
      p.x = pl.x;
      p.y = pl.y;
      p.hotX = p.hotY = pl.side / 2;
      p.angle = pl.degrees;
      p.scaleX = p.scaleY = pl.zoom;
      s->SetParameters(p);
      server.AddSprite(i, s);
      s->Show(true);
      sprites.push_back(s);
    }
    int32_t step = 0;
    for (auto _ : state) {
      if (partial) {
        ++step;
        // Every tenth sprite moves (0, 10, up to 190). These indices are even, so the moved
        // sprites are all opaque. The offset alternates between 1 and 0, so positions never drift.
        for (int32_t i = 0; i < kMoved; ++i)
          sprites[i * (kSprites / kMoved)]->SetSpritePosition(places[i * (kSprites / kMoved)].x + (step & 1),
                                                              places[i * (kSprites / kMoved)].y);
      } else {
        server.Invalidate(nullptr);
      }
      server.UpdateImage();
      benchmark::DoNotOptimize(server.GetInfo()->pixels[0]);
    }
  }
  MSystem::g_cpuLogicalCount = cpus;
}

void BM_Pixman(benchmark::State& state) {
  const bool turned = state.range(0) != 0, partial = state.range(1) != 0;
  std::vector<uint32_t> target(size_t(kWidth) * kHeight);
  // pixman draws straight into the vector's memory without owning it, so the vector must outlive
  // the image. The same holds for the sprite images below.
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
  const std::vector<Placement> places = Placements(turned);
  std::vector<std::vector<uint32_t>> pixels(kSprites);
  std::vector<pixman_image_t*> images(kSprites);
  for (int32_t i = 0; i < kSprites; ++i) {
    const Placement& pl = places[i];
    pixels[i].resize(size_t(pl.side) * pl.side);
    ZGL_IMAGE_INFO info{};
    info.pixels = reinterpret_cast<uint8_t*>(pixels[i].data());
    info.width = info.height = pl.side;
    info.pitch = pl.side * 4;
    Paint(&info, pl.alpha, i);
    // The x8 format tells pixman to ignore alpha, which lets it treat OVER as a plain copy for the
    // opaque sprites.
    images[i] = pixman_image_create_bits(pl.alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, pl.side, pl.side,
                                         pixels[i].data(), pl.side * 4);
    pixman_image_set_filter(images[i], turned ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  // pixman takes 16 bits a channel, so each byte of kBackground is doubled: 0x20 becomes 0x2020.
  pixman_color_t bg = {0x2020, 0x3030, 0x4040, 0xFFFF};
  pixman_image_t* fill = pixman_image_create_solid_fill(&bg);
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    // The area to redraw: everything, or the old and new places of the moved sprites.
    pixman_region32_t region;
    if (partial) {
      pixman_region32_init(&region);
      for (int32_t i = 0; i < kMoved; ++i) {
        const Placement& pl = places[i * (kSprites / kMoved)];
        // Half the diagonal of a turned square is about 0.707 of its side, so 0.75 covers any
        // angle. Side 100 at zoom 1 gives r = 77 against 70.7 needed.
        const int32_t r = int32_t(pl.side * pl.zoom * 0.75f) + 2;
        // The extra column covers both x and x + 1, the two places a moved sprite alternates
        // between.
        pixman_region32_union_rect(&region, &region, pl.x - r, pl.y - r, 2 * r + 1, 2 * r);
      }
    } else {
      pixman_region32_init_rect(&region, 0, 0, kWidth, kHeight);
    }
    // The clip applies to the fill and to every sprite below, so all 200 are submitted even in the
    // partial case and pixman cuts them to the region.
    pixman_image_set_clip_region32(dst, &region);
    pixman_image_composite32(PIXMAN_OP_SRC, fill, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    // Drawing runs from the last index down, which leaves sprite 0 on top.
    for (int32_t i = kSprites - 1; i >= 0; --i) {
      const Placement& pl = places[i];
      const int32_t x = pl.x + ((partial && i % (kSprites / kMoved) == 0) ? (step & 1) : 0);
      const double a = pl.degrees * 3.14159265358979 / 180.0, z = pl.zoom;
      // Target offsets from the hot spot to source pixels: unturn, unscale,
      // move to the hot spot.
      pixman_transform_t t, rot;
      pixman_transform_init_rotate(&rot, pixman_double_to_fixed(std::cos(a)), pixman_double_to_fixed(-std::sin(a)));
      pixman_transform_t scale;
      pixman_transform_init_scale(&scale, pixman_double_to_fixed(1.0 / z), pixman_double_to_fixed(1.0 / z));
      pixman_transform_multiply(&t, &scale, &rot);
      pixman_transform_t move;
      pixman_transform_init_translate(&move, pixman_int_to_fixed(pl.side / 2), pixman_int_to_fixed(pl.side / 2));
      // The right-hand factor acts first, so the move must be multiplied on last, in source
      // pixels. With side 100, no turn and zoom 1.25, target offset 50 becomes 40, then source
      // column 90.
      pixman_transform_multiply(&t, &move, &t);
      pixman_image_set_transform(images[i], &t);
      const int32_t r = turned ? int32_t(pl.side * z * 0.75f) + 1 : pl.side / 2;
      // Source coordinates start at -r, so the target pixel at the sprite's position has offset 0
      // and samples the image centre.
      pixman_image_composite32(PIXMAN_OP_OVER, images[i], nullptr, dst, -r, -r, 0, 0, x - r, pl.y - r, 2 * r, 2 * r);
    }
    pixman_region32_fini(&region);
    benchmark::DoNotOptimize(target[0]);
  }
  pixman_image_unref(fill);
  for (pixman_image_t* im : images) pixman_image_unref(im);
  pixman_image_unref(dst);
}

void SpriteArgs(benchmark::internal::Benchmark* b) {
  for (int turned : {0, 1})
    for (int partial : {0, 1})
      for (int threads : {1, 2, 4, 8}) b->Args({turned, partial, threads});
}

void PixmanArgs(benchmark::internal::Benchmark* b) {
  for (int turned : {0, 1})
    for (int partial : {0, 1}) b->Args({turned, partial});
}

// Wall time is needed because the calling thread's CPU time would miss work done on other threads.
BENCHMARK(BM_SpriteServer)->Apply(SpriteArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pixman)->Apply(PixmanArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
