// The old layer's QMA coder (QMAEncoder, QMADecoder through Kolmo contexts)
// against libvorbis: 5 minutes of 44.1 kHz stereo music-like sound, one
// thread, everything in memory. QMA at preset 3 in units of one second (the
// first a lead unit); libvorbis at a managed bitrate equal to the QMA
// stream's measured one (Ogg pages with libogg), decoded by libvorbisfile's
// ov_read. Counters: audio seconds per CPU second (audio_s, i.e. x real
// time on one core), the coded bitrate (kbit/s) and the SNR (dB).
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/qma_bench_music.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_codec.h"
#include "system/s_system.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr uint32_t kRate = 44100, kSeconds = 300, kFrames = kRate * kSeconds;
using qma_bench::Bytes;

const std::vector<int16_t>& Music() {
  static const std::vector<int16_t> pcm = qma_bench::MakeMusic(kRate, kFrames);
  return pcm;
}

void Start() {
  static const bool started = [] {
    MSystem::Initialize();
    qlnDetectProcessor(0);
    kolmoInitializeTransformTables();
    return true;
  }();
  (void)started;
}

QMASoundInfo QmaInfo(QMA_ENCODE_PARAMETER* settings) {
  QMASoundInfo info = {};
  info.channelCount = 2;
  info.samplesPerSecond = kRate;
  info.bitsPerSample = 16;
  settings->SetPreset(3, &info);
  info.sampleCount = kFrames;
  return info;
}

// The units one after another in one memory file, and where each ends.
struct QmaStream {
  Bytes bytes;
  std::vector<uint32_t> ends;
};

QmaStream QmaEncode() {
  QMA_ENCODE_PARAMETER settings;
  const QMASoundInfo info = QmaInfo(&settings);
  QMAEncoder encoder;
  QmaStream out;
  if (encoder.Initialize(info) != 0) return out;
  encoder.SetParameter(settings);
  EMemoryFile file;
  file.Create(1u << 20);
  {
    KolmoEncodeContext context(65536);
    context.AttachFile(&file);
    const std::vector<int16_t>& pcm = Music();
    for (uint32_t at = 0; at < kFrames; at += kRate) {
      QMABlockHeader header = {};
      header.flags = at == 0 ? QMABlockHeader::flagKeyBlock : 0;
      header.sampleCount = std::min(kRate, kFrames - at);
      if (encoder.EncodeSound(&context, header, pcm.data() + size_t{at} * 2) != 0) return QmaStream{};
      out.ends.push_back(file.GetLength());
    }
  }
  out.bytes.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  return out;
}

const QmaStream& QmaCoded() {
  static const QmaStream s = QmaEncode();
  return s;
}

long QmaBitrate() { return long(QmaCoded().bytes.size() * 8.0 / kSeconds); }

void Counters(benchmark::State& state, size_t codedBytes) { qma_bench::Counters(state, codedBytes, kSeconds); }

Bytes VorbisEncode(long bitrate) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Managed bitrate: the QMA stream's, measured first.
  vorbis_encode_init(&vi, 2, kRate, -1, bitrate, -1);
  Bytes out = qma_bench::VorbisEncode(&vi, Music());
  vorbis_info_clear(&vi);
  return out;
}

double Snr(const std::vector<int16_t>& out) { return qma_bench::Snr(Music(), out); }

void BM_QmaEncode(benchmark::State& state) {
  Start();
  Music();
  size_t bytes = 0;
  for (auto _ : state) {
    const QmaStream s = QmaEncode();
    if (s.bytes.empty()) state.SkipWithError("encoding failed");
    bytes = s.bytes.size();
  }
  Counters(state, bytes);
}

void BM_VorbisEncode(benchmark::State& state) {
  Start();
  const long bitrate = QmaBitrate();
  size_t bytes = 0;
  for (auto _ : state) bytes = VorbisEncode(bitrate).size();
  Counters(state, bytes);
}

void BM_QmaDecode(benchmark::State& state) {
  Start();
  const QmaStream& coded = QmaCoded();
  QMA_ENCODE_PARAMETER settings;
  const QMASoundInfo info = QmaInfo(&settings);
  std::vector<int16_t> out(size_t{kFrames} * 2);
  for (auto _ : state) {
    QMADecoder decoder;
    decoder.Initialize(info);
    Bytes copy = coded.bytes;
    EMemoryFile in;
    in.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    KolmoDecodeContext context;
    context.AttachFile(&in);
    uint32_t at = 0, start = 0;
    for (size_t u = 0; u < coded.ends.size(); ++u) {
      in.Seek(static_cast<int32_t>(start), 0);
      QMABlockHeader header = {};
      header.flags = u == 0 ? QMABlockHeader::flagKeyBlock : 0;
      header.sampleCount = std::min(kRate, kFrames - at);
      if (decoder.DecodeSound(&context, header, out.data() + size_t{at} * 2) != 0) state.SkipWithError("decoding failed");
      at += header.sampleCount;
      start = coded.ends[u];
    }
  }
  Counters(state, coded.bytes.size());
  state.counters["snr_dB"] = Snr(out);
}

void BM_VorbisDecode(benchmark::State& state) {
  Start();
  const Bytes coded = VorbisEncode(QmaBitrate());
  std::vector<int16_t> out(size_t{kFrames} * 2 + 8192);
  for (auto _ : state)
    if (!qma_bench::VorbisDecode(coded, &out)) state.SkipWithError("ov_open failed");
  Counters(state, coded.size());
  out.resize(size_t{kFrames} * 2);
  state.counters["snr_dB"] = Snr(out);
}

}  // namespace

BENCHMARK(BM_QmaEncode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VorbisEncode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QmaDecode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_VorbisDecode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
