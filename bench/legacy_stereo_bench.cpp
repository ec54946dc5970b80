// The old layer's software stereo composition and the window sprite's
// parallel stretch, each beside a library peer in the same run.
//
// Composition: a 1920 x 1080 eye pair composed by the anaglyph view (mode 0,
// half colour, and mode 2, grey) and the interleaved view (rows, columns),
// on their direct paths, against FFmpeg's stereo3d filter composing the
// same pair given side by side (in=sbsl; out=arch, arcg, irl, icl). The
// filter's anaglyph takes packed 24-bit RGB only, its interleave 32-bit
// BGR0 as ours; it runs on one thread and on its slice threads (second
// argument 1 and 0). Counter: Mpixel/s of output.
//
// Stretch: 1280 x 720 scaled to 1920 x 1080 and to 1366 x 768 by the window
// sprite's bands (1 to 8 draw engines, the smooth filter of its block),
// against pixman's bilinear SRC composite with the matching scale on one
// thread. Time: ms per stretch.
#include <benchmark/benchmark.h>
#include <pixman.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>
#include <vector>

#include "bench/bench_system_up.h"
#include "legacy/window/e3d_stereo_display_views.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "system/s_system.h"
#include "system/s_thread.h"

namespace {

constexpr int32_t kEyeWidth = 1920, kEyeHeight = 1080;

// An eye in the host's descriptor: 32-bit, top-down, a pattern per eye.
struct Eye {
  explicit Eye(uint32_t seed) : bytes(size_t(kEyeWidth) * kEyeHeight * 4) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + seed * 31 + (i >> 13));
    desc = E3D_VIEW_IMAGE_DESC{};
    desc.flags = E3D_VIEW_IMAGE_MEMORY;
    desc.width = kEyeWidth;
    desc.height = kEyeHeight;
    desc.bitsPerPixel = 32;
    desc.stride = kEyeWidth * 4;
    desc.pixels = bytes.data();
  }
  std::vector<uint8_t> bytes;
  E3D_VIEW_IMAGE_DESC desc;
};

void SetRate(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kEyeWidth) * kEyeHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// 0 anaglyph mode 0, 1 anaglyph mode 2, 2 rows, 3 columns.
void BM_StereoViews(benchmark::State& state) {
  bench_support::EnsureSystem();
  const int kind = int(state.range(0));
  Eye right(1), left(2);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
  E3DStereoDisplayAnaglyphView anaglyph(nullptr, kind == 1 ? 2 : 0);
  E3DStereoDisplayInterleaved interleaved(kind == 2, false);
  anaglyph.SetImageSize(0, 0, kEyeWidth, kEyeHeight, 0);
  interleaved.SetImageSize(0, 0, kEyeWidth, kEyeHeight, 0);
  interleaved.SetDisplayRect(0, 0, kEyeWidth, kEyeHeight);
  for (auto _ : state) {
    const ZSLResult r = kind < 2 ? anaglyph.DrawImages(1, 0, 0, pair, 2) : interleaved.DrawImages(3, 0, 0, pair, 2);
    if (r != ZSL_SUCCESS) state.SkipWithError("the view refused the pair");
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void BM_FfmpegStereo3d(benchmark::State& state) {
  const int kind = int(state.range(0));
  static const char* const kOut[] = {"arch", "arcg", "irl", "icl"};
  const AVPixelFormat format = kind < 2 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR0;
  AVFilterGraph* graph = avfilter_graph_alloc();
  graph->nb_threads = int(state.range(1));  // 0: the filter's slice threads, one per processor
  AVFilterContext *source = nullptr, *filter = nullptr, *sink = nullptr;
  char args[160];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", 2 * kEyeWidth,
                kEyeHeight, int(format));
  char options[64];
  std::snprintf(options, sizeof options, "in=sbsl:out=%s", kOut[kind]);
  bool ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&filter, avfilter_get_by_name("stereo3d"), "s3d", options, nullptr, graph) >=
                0 &&
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >=
                0 &&
            avfilter_link(source, 0, filter, 0) == 0 && avfilter_link(filter, 0, sink, 0) == 0 &&
            avfilter_graph_config(graph, nullptr) >= 0;
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->format = format;
  in->width = 2 * kEyeWidth;
  in->height = kEyeHeight;
  ok = ok && av_frame_get_buffer(in, 32) >= 0;
  if (ok)
    for (int y = 0; y < in->height; ++y)
      for (int x = 0; x < in->linesize[0]; ++x) in->data[0][size_t(y) * in->linesize[0] + x] = uint8_t(x * 7 + y);
  int64_t pts = 0;
  for (auto _ : state) {
    if (!ok) {
      state.SkipWithError("the filter graph could not be made");
      break;
    }
    in->pts = pts++;
    if (av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(sink, out) < 0) {
      state.SkipWithError("the filter refused the frame");
      break;
    }
    av_frame_unref(out);
  }
  av_frame_free(&in);
  av_frame_free(&out);
  avfilter_graph_free(&graph);
  SetRate(state);
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 4; ++kind) b->Arg(kind);
}

// Arguments: target width (1920 or 1366), bands.
void BM_ParallelStretch(benchmark::State& state) {
  bench_support::EnsureSystem();
  const int32_t tw = int32_t(state.range(0)), th = tw == 1920 ? 1080 : 768;
  EWindowSpriteInterface sprite;
  sprite.CreateImage(1, 1280, 720, 32, 0);
  for (int32_t y = 0; y < 720; ++y)
    for (int32_t x = 0; x < 1280; ++x)
      *reinterpret_cast<uint32_t*>(sprite.GetInfo()->pixels + size_t(y) * sprite.GetInfo()->pitch + 4 * x) =
          0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 | uint32_t(x ^ y);
  sprite.SetBandCount(uint32_t(state.range(1)));
  for (auto _ : state) {
    if (!sprite.StretchImage(*sprite.GetInfo(), tw, th)) state.SkipWithError("no stretch buffer");
    benchmark::ClobberMemory();
  }
  MSystem::SThread::ReleaseStockThreads();
}

void BM_PixmanStretch(benchmark::State& state) {
  const int32_t tw = int32_t(state.range(0)), th = tw == 1920 ? 1080 : 768;
  std::vector<uint32_t> src(size_t(1280) * 720), dst(size_t(tw) * th);
  for (int32_t y = 0; y < 720; ++y)
    for (int32_t x = 0; x < 1280; ++x)
      src[size_t(y) * 1280 + x] = 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 | uint32_t(x ^ y);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, src.data(), 1280 * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, tw, th, dst.data(), tw * 4);
  // The window sprite's scale: (target - 1) / (source - 1).
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1279.0 / (tw - 1)), pixman_double_to_fixed(719.0 / (th - 1)));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, tw, th);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

void StretchArgs(benchmark::internal::Benchmark* b) {
  for (const int64_t tw : {1920, 1366})
    for (int64_t bands = 1; bands <= 8; ++bands) b->Args({tw, bands});
}

}  // namespace

BENCHMARK(BM_StereoViews)->Apply(Kinds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegStereo3d)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelStretch)->Apply(StretchArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixmanStretch)->Arg(1920)->Arg(1366)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
