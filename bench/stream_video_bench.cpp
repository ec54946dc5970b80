// The streaming video coder on a 1920x1080 screenshot-like picture, as a
// refresh frame and as an unchanged frame, against libjpeg-turbo (4:2:0,
// quality 75) on the same pixels. One thread.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/mirelglx/extra/mgl_streaming_video_coder.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"

namespace {

// Times the streaming coder and libjpeg-turbo, both encoding and decoding, on one generated
// 1920x1080 picture. The picture is made once and shared by all the benchmarks. BenchHost stands
// between it and the coder: FrameStep takes pixels from the host and hands packets back to it, and
// the decode benchmark replays the packets it kept. Rates count pixels, 2,073,600 per frame.
constexpr int kW = 1920, kH = 1080;

// A desktop: a gradient, flat windows, and lines of text-like strokes.
const std::vector<uint8_t>& Screenshot() {
  static std::vector<uint8_t> px = [] {
    std::vector<uint8_t> p(size_t(kW) * kH * 4);
    // A fixed seed, with plain remainders in place of library distributions, gives the same
    // picture on every run and with every standard library.
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t* q = &p[(size_t(y) * kW + x) * 4];
        // Bytes are in blue, green, red, alpha order, matching TJPF_BGRA below. The gradient tops
        // out at 80 + 134 = 214 and 40 + 119 = 159, so neither byte wraps.
        q[0] = uint8_t(80 + y / 8), q[1] = uint8_t(40 + x / 16), q[2] = 30, q[3] = 255;
      }
    }
    for (int w = 0; w < 6; ++w) {
      // The right edge reaches at most 1199 + 699 = 1898, inside the picture, but the bottom can
      // reach 599 + 499 = 1098, so the kH test in the loop is needed. Later windows paint over
      // earlier ones.
      int x0 = int(rng() % 1200), y0 = int(rng() % 600), ww = 400 + int(rng() % 300), hh = 300 + int(rng() % 200);
      for (int y = y0; y < y0 + hh && y < kH; ++y) {
        for (int x = x0; x < x0 + ww && x < kW; ++x) {
          uint8_t* q = &p[(size_t(y) * kW + x) * 4];
          bool title = y < y0 + 24;
          // Below the 24 title rows, text fills 12 rows of every 18, counted from the window's
          // top: rows 24 to 29 are text, 30 to 35 a gap, 36 to 47 text. About one pixel in five
          // there is dark.
          bool text = !title && (y - y0) % 18 < 12 && (rng() % 5 == 0);
          uint8_t v = title ? 200 : text ? 20 : 245;
          q[0] = v, q[1] = v, q[2] = title ? 90 : v;
        }
      }
    }
    return p;
  }();
  return px;
}

class BenchHost : public MirelGL::MGLStreamVideoHost {
 public:
  // A made-up clock that advances 100 ms per call, so the coder's view of time doesn't depend on
  // how fast the machine is.
  uint32_t GetMilliseconds() override { return now += 100; }
  void SendCursor() override {}
  bool FlushVideoQueue() override { return true; }
  void EmptyVideoQueue() override {}
  // Copies the payload when keep is set; otherwise packets are dropped, so encoding runs don't
  // pile up memory.
  void QueueVideoPacket(uint64_t, const uint8_t* payload, uint32_t n) override {
    if (keep) packets.emplace_back(payload, payload + n);
  }
  void RestartRateWindow() override {}
  void SetMinRate(uint32_t) override {}
  void LockVideo() override {}
  void UnlockVideo() override {}
  bool CapturePicture(MirelGL::MGLStreamPicture& picture) override {
    // Lends the shared pixels without copying. The cast is there because the picture holds a
    // non-const pointer; writing through it would change the input of the other benchmarks.
    picture = {const_cast<uint8_t*>(Screenshot().data()), kW, kH, kW * 4};
    return true;
  }
  uint32_t now = 0;
  bool keep = false;
  std::vector<std::vector<uint8_t>> packets;
};

void BM_StreamRefreshEncode(benchmark::State& state) {
  BenchHost host;
  MirelGL::MGLStreamVideoCoder coder(&host);
  coder.refreshInterval = 0;  // every frame is a refresh frame
  for (auto _ : state) coder.FrameStep();
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["bytes"] = coder.lastFrameBytes;
}
BENCHMARK(BM_StreamRefreshEncode)->Unit(benchmark::kMillisecond);

void BM_StreamUnchangedFrame(benchmark::State& state) {
  BenchHost host;
  MirelGL::MGLStreamVideoCoder coder(&host);
  // An untimed first frame gives the coder its picture, so the timed frames repeat content it has
  // already handled.
  coder.FrameStep();
  for (auto _ : state) coder.FrameStep();
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamUnchangedFrame)->Unit(benchmark::kMillisecond);

void BM_StreamRefreshDecode(benchmark::State& state) {
  BenchHost host;
  host.keep = true;
  MirelGL::MGLStreamVideoCoder coder(&host);
  host.now += 100;
  coder.FrameStep();
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  // Rounds up to whole 16-pixel blocks: 120 across and 68 down, 8,160 in all. The last row is only
  // half filled, as 1080 / 16 is 67.5.
  const uint32_t blocks = (kW + 15) / 16 * ((kH + 15) / 16);
  std::vector<uint8_t> states(blocks);
  MirelGL::MGLStreamPicture picture{out.data(), kW, kH, kW * 4};
  for (auto _ : state) {
    // Replays the packets in the order they were queued, into the same output and block states
    // each time. The coder has to stay alive, since the decoder uses its tables.
    for (const auto& p : host.packets) {
      MirelGL::mglDecodeStreamVideoPayload(p.data(), uint32_t(p.size()), picture, states.data(), blocks,
                                           coder.tables);
    }
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_StreamRefreshDecode)->Unit(benchmark::kMillisecond);

void BM_TurboJpegEncode(benchmark::State& state) {
  tjhandle tj = tjInitCompress();
  // Starting from null lets the library allocate the output on the first call. Later iterations
  // reuse that buffer, which tjFree releases at the end.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    tjCompress2(tj, Screenshot().data(), kW, kW * 4, kH, TJPF_BGRA, &jpeg, &size, TJSAMP_420, 75, 0);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["bytes"] = double(size);
  tjFree(jpeg);
  tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegEncode)->Unit(benchmark::kMillisecond);

void BM_TurboJpegDecode(benchmark::State& state) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, Screenshot().data(), kW, kW * 4, kH, TJPF_BGRA, &jpeg, &size, TJSAMP_420, 75, 0);
  // The compressed data belongs to the caller, so it outlives the compressor and is freed after
  // decoding.
  tjDestroy(tj);
  tjhandle dj = tjInitDecompress();
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) tjDecompress2(dj, jpeg, size, out.data(), kW, kW * 4, kH, TJPF_BGRA, 0);
  state.SetItemsProcessed(state.iterations() * kW * kH);
  tjFree(jpeg);
  tjDestroy(dj);
}
BENCHMARK(BM_TurboJpegDecode)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the engine is initialised before the first
// benchmark and finalised after the last.
int main(int argc, char** argv) {
  MSystem::Initialize();
  qlnDetectProcessor(0);  // the SSE2 forms, as the engine's start-up selects them
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
