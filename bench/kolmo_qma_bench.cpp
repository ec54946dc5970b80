// The QMA sound codec against libvorbis and libopus: 60 s of 44.1 kHz
// stereo music-like sound (chords of decaying partials with onsets, a bass
// line, noise bursts for percussion), one thread, everything in memory.
// Encoding: QMA preset 4 (records of one second, the first a lead) against
// libvorbis VBR quality 0.4 (Ogg pages with libogg) and libopus at 128
// kbit/s (20 ms frames); decoding: the QMA decoder against libvorbisfile's
// ov_read and libopusfile's op_read_stereo over the Ogg streams. Counters:
// audio seconds per CPU second (audio_s) and the coded bitrate (kbit/s).
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_decoder.h"
#include "kolmo/mgl_sound_encoder.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr uint32_t kRate = 44100, kSeconds = 60, kFrames = kRate * kSeconds;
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

class Sink : public MSystem::SOutputStream {
 public:
  Bytes bytes;
  uint32_t Write(const void* data, uint32_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return n;
  }
};

class Source : public MSystem::SInputStream {
 public:
  Source(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    const size_t k = std::min<size_t>(n, m_left);
    std::memcpy(buffer, m_data, k);
    m_data += k;
    m_left -= k;
    return static_cast<uint32_t>(k);
  }

 private:
  const uint8_t* m_data;
  size_t m_left;
};

void Start() {
  static const bool started = [] {
    MSystem::Initialize();
    qlnDetectProcessor(0);  // the SSE transforms, as the engine's start-up selects them
    kolmoInitializeTransformTables();
    return true;
  }();
  (void)started;
}

QMASoundInfo QmaInfo(Kolmo::MGLSoundEncodeParameter* params) {
  QMASoundInfo info = {};
  info.channelCount = 2;
  info.samplesPerSecond = kRate;
  info.bitsPerSample = 16;
  params->SetPreset(4, &info);
  return info;
}

// One-second records, each its own bit stream.
std::vector<Bytes> QmaEncode() {
  Kolmo::MGLSoundEncodeParameter params;
  const QMASoundInfo info = QmaInfo(&params);
  Kolmo::MGLSoundEncoder encoder;
  encoder.Open(&info);
  encoder.SetParameters(params);
  std::vector<Bytes> records;
  const std::vector<int16_t>& pcm = Music();
  for (uint32_t at = 0; at < kFrames; at += kRate) {
    Sink sink;
    Kolmo::MGLEncodeBitStream bits(65536);
    bits.AttachOutputStream(&sink);
    QMABlockHeader header = {};
    header.flags = at == 0 ? QMABlockHeader::flagKeyBlock : 0;
    header.sampleCount = std::min(kRate, kFrames - at);
    if (encoder.EncodeBlock(&bits, &header, pcm.data() + size_t{at} * 2) != 0 || bits.Flush() != 0) return {};
    records.push_back(std::move(sink.bytes));
  }
  return records;
}

size_t Total(const std::vector<Bytes>& records) {
  size_t n = 0;
  for (const Bytes& r : records) n += r.size();
  return n;
}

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

Bytes VorbisEncode() {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, kRate, 0.4f);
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

// Ogg Opus: the identification and comment headers, then 20 ms packets.
Bytes OpusEncode() {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
  // Opus runs at 48 kHz: the music is resampled by linear interpolation
  // once, outside the timing (in the encoder's favour).
  static const std::vector<int16_t> pcm48 = [] {
    const std::vector<int16_t>& s = Music();
    const uint32_t frames = uint32_t(uint64_t{kFrames} * 48000 / kRate);
    std::vector<int16_t> out(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      const double x = double(i) * kRate / 48000.0;
      const uint32_t j = std::min<uint32_t>(uint32_t(x), kFrames - 2);
      const double f = x - j;
      for (int c = 0; c < 2; ++c)
        out[2 * i + c] = static_cast<int16_t>(std::lround(s[2 * j + c] * (1 - f) + s[2 * (j + 1) + c] * f));
    }
    return out;
  }();
  int32_t lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  ogg_stream_state os;
  ogg_stream_init(&os, 2);
  Bytes out;
  uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
  head[10] = static_cast<uint8_t>(lookahead);
  head[11] = static_cast<uint8_t>(lookahead >> 8);
  const uint32_t rate = kRate;
  std::memcpy(head + 12, &rate, 4);
  uint8_t tags[] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 5, 0, 0, 0, 'b', 'e', 'n', 'c', 'h', 0, 0, 0, 0};
  ogg_packet op = {};
  op.packet = head;
  op.bytes = sizeof(head);
  op.b_o_s = 1;
  ogg_stream_packetin(&os, &op);
  AppendPages(&os, &out, true);
  op = {};
  op.packet = tags;
  op.bytes = sizeof(tags);
  op.packetno = 1;
  ogg_stream_packetin(&os, &op);
  AppendPages(&os, &out, true);
  constexpr int kFrame = 960;
  const uint32_t frames = static_cast<uint32_t>(pcm48.size() / 2);
  std::vector<int16_t> frame(kFrame * 2);
  uint8_t packet[4000];
  int64_t granule = 0, number = 2;
  for (uint32_t at = 0; at < frames; at += kFrame) {
    const uint32_t n = std::min<uint32_t>(kFrame, frames - at);
    std::fill(frame.begin(), frame.end(), 0);
    std::copy_n(pcm48.begin() + size_t{at} * 2, size_t{n} * 2, frame.begin());
    const int bytes = opus_encode(enc, frame.data(), kFrame, packet, sizeof(packet));
    if (bytes < 0) break;
    granule += kFrame;
    op = {};
    op.packet = packet;
    op.bytes = bytes;
    op.granulepos = granule;
    op.packetno = number++;
    op.e_o_s = at + kFrame >= frames;
    ogg_stream_packetin(&os, &op);
    AppendPages(&os, &out, false);
  }
  AppendPages(&os, &out, true);
  ogg_stream_clear(&os);
  opus_encoder_destroy(enc);
  return out;
}

void BM_QmaEncode(benchmark::State& state) {
  Start();
  Music();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<Bytes> records = QmaEncode();
    if (records.empty()) state.SkipWithError("encoding failed");
    bytes = Total(records);
  }
  Counters(state, bytes);
}

void BM_VorbisEncode(benchmark::State& state) {
  Music();
  size_t bytes = 0;
  for (auto _ : state) bytes = VorbisEncode().size();
  Counters(state, bytes);
}

void BM_OpusEncode(benchmark::State& state) {
  OpusEncode();  // the resampled input is made once
  size_t bytes = 0;
  for (auto _ : state) bytes = OpusEncode().size();
  Counters(state, bytes);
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

void BM_QmaDecode(benchmark::State& state) {
  Start();
  const std::vector<Bytes> records = QmaEncode();
  Kolmo::MGLSoundEncodeParameter params;
  const QMASoundInfo info = QmaInfo(&params);
  std::vector<int16_t> out(size_t{kFrames} * 2);
  for (auto _ : state) {
    Kolmo::MGLSoundDecoder decoder;
    decoder.Initialize(&info);
    uint32_t at = 0;
    for (const Bytes& r : records) {
      Source source(r.data(), r.size());
      Kolmo::MGLDecodeBitStream bits(16384);
      bits.AttachInputStream(&source);
      QMABlockHeader header = {};
      header.flags = at == 0 ? QMABlockHeader::flagKeyBlock : 0;
      header.sampleCount = std::min(kRate, kFrames - at);
      if (decoder.DecodeSound(&bits, &header, out.data() + size_t{at} * 2) != 0) state.SkipWithError("decoding failed");
      at += header.sampleCount;
    }
  }
  Counters(state, Total(records));
  state.counters["snr_dB"] = Snr(out);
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

void BM_VorbisDecode(benchmark::State& state) {
  const Bytes coded = VorbisEncode();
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

void BM_OpusDecode(benchmark::State& state) {
  const Bytes coded = OpusEncode();
  std::vector<int16_t> out(size_t{kFrames} * 2 * 48000 / kRate + 8192);
  for (auto _ : state) {
    int error = 0;
    OggOpusFile* of = op_open_memory(coded.data(), coded.size(), &error);
    if (!of) {
      state.SkipWithError("op_open_memory failed");
      break;
    }
    size_t at = 0;
    for (;;) {
      const int room = int(std::min<size_t>(11520, out.size() - at));
      const int got = op_read_stereo(of, out.data() + at, room);
      if (got <= 0) break;
      at += size_t(got) * 2;
    }
    op_free(of);
  }
  Counters(state, coded.size());
}

}  // namespace

BENCHMARK(BM_QmaEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QmaDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
