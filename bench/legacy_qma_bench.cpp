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

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_codec.h"
#include "system/s_system.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr uint32_t kRate = 44100, kSeconds = 300, kFrames = kRate * kSeconds;
using Bytes = std::vector<uint8_t>;

const std::vector<int16_t>& Music() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> s(size_t{kFrames} * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88};
    for (uint32_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const int bar = int(t / 2.0), beat = int(t / 0.25);
      const double sinceBeat = t - beat * 0.25, sinceNote = std::fmod(t, 0.5);
      double l = 0.0, r = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double f = scale[(bar * 3 + k * 2) % 7] * (k == 2 ? 2.0 : 1.0);
        const double env = 2500.0 * std::exp(-sinceNote * 3.0);
        for (int h = 1; h <= 4; ++h) {
          const double v = env / h * std::sin(2 * M_PI * f * h * t + k);
          l += v * (k == 0 ? 1.0 : 0.6);
          r += v * (k == 0 ? 0.6 : 1.0);
        }
      }
      const double bass = 4000.0 * std::exp(-sinceNote * 2.0) * std::sin(2 * M_PI * scale[bar % 7] / 4 * t);
      const double hat = (beat % 2 ? 1500.0 : 600.0) * std::exp(-sinceBeat * 40.0) * noise(rng);
      l += bass + hat + 30.0 * noise(rng);
      r += bass + hat * 0.8 + 30.0 * noise(rng);
      s[2 * i] = static_cast<int16_t>(std::clamp(std::lround(l), -32768l, 32767l));
      s[2 * i + 1] = static_cast<int16_t>(std::clamp(std::lround(r), -32768l, 32767l));
    }
    return s;
  }();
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

void Counters(benchmark::State& state, size_t codedBytes) {
  state.counters["audio_s"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["kbit/s"] = codedBytes * 8.0 / 1000.0 / kSeconds;
}

void AppendPages(ogg_stream_state* os, Bytes* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
  }
}

Bytes VorbisEncode(long bitrate) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Managed bitrate: the QMA stream's, measured first.
  vorbis_encode_init(&vi, 2, kRate, -1, bitrate, -1);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  Bytes out;
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  AppendPages(&os, &out, true);
  const std::vector<int16_t>& pcm = Music();
  constexpr uint32_t kChunk = 4096;
  for (uint32_t at = 0;; at += kChunk) {
    const uint32_t n = at < kFrames ? std::min(kChunk, kFrames - at) : 0;
    if (n) {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (uint32_t i = 0; i < n; ++i) {
        buffer[0][i] = pcm[2 * (at + i)] / 32768.0f;
        buffer[1][i] = pcm[2 * (at + i) + 1] / 32768.0f;
      }
    }
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        AppendPages(&os, &out, false);
      }
    }
    if (!n) break;
  }
  AppendPages(&os, &out, true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

double Snr(const std::vector<int16_t>& out) {
  const std::vector<int16_t>& in = Music();
  double signal = 0, error = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    signal += double(in[i]) * in[i];
    error += (double(in[i]) - out[i]) * (double(in[i]) - out[i]);
  }
  return 10.0 * std::log10(signal / std::max(error, 1.0));
}

struct Memory {
  const Bytes* bytes;
  size_t at;
};

size_t VorbisRead(void* p, size_t size, size_t n, void* source) {
  auto* m = static_cast<Memory*>(source);
  const size_t k = std::min(size * n, m->bytes->size() - m->at);
  std::memcpy(p, m->bytes->data() + m->at, k);
  m->at += k;
  return size ? k / size : 0;
}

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
  const ov_callbacks callbacks = {VorbisRead, nullptr, nullptr, nullptr};
  for (auto _ : state) {
    Memory m{&coded, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) state.SkipWithError("ov_open failed");
    size_t at = 0;
    int section = 0;
    for (;;) {
      const size_t room = std::min<size_t>(4096, (out.size() - at) * 2);
      const long got = ov_read(&vf, reinterpret_cast<char*>(out.data() + at), int(room), 0, 2, 1, &section);
      if (got <= 0) break;
      at += got / 2;
    }
    ov_clear(&vf);
  }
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
