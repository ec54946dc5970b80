// The console sprite beside pango-cairo: 10,000 lines of 80 characters
// (mixed Latin and Japanese) written at 640 px, from 1 and 4 threads; the
// peer lays out each line wrapped at 640 px and renders it into its own
// ARGB surface. Counters: lines per second, and for the console the 99th
// percentile of how long one Write holds the sprite lock (by default the
// shared MSystem::g_mutexGlobal), in microseconds.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/sprite/mglx_sprite_console.h"
#include "platform/clock.h"
#include "system/s_system.h"
#include "bench/pango_peer.h"

namespace {

using MirelGL::MGLSpriteConsole;

// Times the same text through two engines, with one thread and with four. MakeLines builds the
// lines once and both benchmarks read them through Lines(). In BM_ConsoleWrite the workers share
// one console and take turns under its lock; in BM_PangoLines they share just the read-only text
// and a pixel total, and each has its own Pango objects. Threads start and join inside the timed
// loop, so their cost is part of the result.
constexpr int kLines = 10000;
constexpr int kWidth = 640;

std::vector<std::u16string> MakeLines() {
  static const char16_t* const kPieces[] = {u"The quick brown fox ", u"日本語のテキスト", u"0123456789",
                                            u"jumps over the lazy dog ", u"カタカナとひらがな"};
  std::vector<std::u16string> lines;
  for (int i = 0; i < kLines; ++i) {
    std::u16string s;
    for (int k = i; s.size() < 80; ++k) s += kPieces[k % 5];
    s.resize(80);
    s += u'\n';
    lines.push_back(s);
  }
  return lines;
}

const std::vector<std::u16string>& Lines() {
  static const std::vector<std::u16string> lines = MakeLines();
  return lines;
}

void BM_ConsoleWrite(benchmark::State& state) {
  // The benchmark library calls this function repeatedly; the local static makes Initialize run on
  // the first call alone.
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
  const int threads = int(state.range(0));
  const auto& lines = Lines();
  std::vector<double> holds;
  for (auto _ : state) {
    MGLSpriteConsole console;
    console.SetSize(kWidth, 480, 0);
    std::vector<std::vector<double>> perThread(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const double perUs = 1e6 / double(platform::PerformanceFrequency());
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        auto& mine = perThread[size_t(t)];
        // Worker t takes lines t, t + threads and so on: with four threads, worker 1 writes 1, 5,
        // 9. The shares do not overlap and together cover all kLines.
        for (int i = t; i < kLines; i += threads) {
          console.LockSync(-1);
          // The clock starts once the lock is held and stops before its release, so time spent
          // waiting for other workers stays out of the sample.
          const int64_t t0 = platform::PerformanceCounter();
          console.Write(lines[size_t(i)].c_str());
          const int64_t t1 = platform::PerformanceCounter();
          console.UnlockSync();
          mine.push_back(double(t1 - t0) * perUs);
        }
      });
    for (auto& w : workers) w.join();
    for (auto& v : perThread) holds.insert(holds.end(), v.begin(), v.end());
  }
  std::sort(holds.begin(), holds.end());
  state.counters["lines/s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
  // Samples of all iterations are pooled. One iteration gives 10,000, so this reads index 9,900 of
  // the sorted list; the index stays below the size for any non-empty list.
  state.counters["p99_hold_us"] = holds.empty() ? 0 : holds[holds.size() * 99 / 100];
}

void BM_PangoLines(benchmark::State& state) {
  const int threads = int(state.range(0));
  std::vector<std::string> lines;
  for (const auto& l : Lines()) lines.push_back(bench_pango::Utf8(l.substr(0, l.size() - 1)));
  for (auto _ : state) {
    std::vector<std::thread> workers;
    std::atomic<int64_t> pixels{0};
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* context = pango_font_map_create_context(map);
        PangoFontDescription* font = pango_font_description_from_string("IPAGothic");
        pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
        for (int i = t; i < kLines; i += threads) {
          PangoLayout* layout = pango_layout_new(context);
          pango_layout_set_font_description(layout, font);
          pango_layout_set_width(layout, kWidth * PANGO_SCALE);
          pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
          pango_layout_set_text(layout, lines[size_t(i)].data(), int(lines[size_t(i)].size()));
          int w = 0, h = 0;
          pango_layout_get_pixel_size(layout, &w, &h);
          cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
          cairo_t* cr = cairo_create(surface);
          cairo_set_source_rgba(cr, 1, 1, 1, 1);
          // The layout was made from the font map's context, not from cr, so it has to be matched
          // to cr's transformation and font options before drawing.
          pango_cairo_update_layout(cr, layout);
          pango_cairo_show_layout(cr, layout);
          cairo_destroy(cr);
          pixels += int64_t(w) * h;
          cairo_surface_destroy(surface);
          g_object_unref(layout);
        }
        pango_font_description_free(font);
        g_object_unref(context);
        g_object_unref(map);
      });
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(pixels.load());
  }
  state.counters["lines/s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}

// Wall time is used because the main thread mostly waits in join, and its CPU time would leave out
// the workers.
BENCHMARK(BM_ConsoleWrite)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoLines)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
