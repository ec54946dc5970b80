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

#include "bench/qma_bench_music.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_decoder.h"
#include "kolmo/mgl_sound_encoder.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"

namespace {

// 44100 x 60 = 2646000 frames. A frame is one left and one right sample, so buffers hold kFrames *
// 2 values and frame offsets into them are doubled.
constexpr uint32_t kRate = 44100, kSeconds = 60, kFrames = kRate * kSeconds;
using qma_bench::Bytes;

// Made on the first call and kept, so the benchmarks reach it once before their loops to keep the
// synthesis out of the timing.
const std::vector<int16_t>& Music() {
  static const std::vector<int16_t> pcm = qma_bench::MakeMusic(kRate, kFrames);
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

// The static runs the set-up once per process, however often this is called. Both QMA benchmarks
// call it before they touch the codec.
void Start() {
  static const bool started = [] {
    MSystem::Initialize();
    qlnDetectProcessor(0);  // the SSE transforms, as the engine's start-up selects them
    kolmoInitializeTransformTables();
    return true;
  }();
  (void)started;
}

// Encoder and decoder both take their format from here, so they agree. The fields are filled in
// before SetPreset receives the struct.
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
  // One encoder serves all the records in order, while the sink and the bit stream are new for
  // each.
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
    // The flush must come before the bytes are taken from the sink. An empty result stands for
    // failure, and BM_QmaEncode tests for it.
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

void Counters(benchmark::State& state, size_t codedBytes) { qma_bench::Counters(state, codedBytes, kSeconds); }

using qma_bench::AppendPages;

// The settings struct must be initialised first and cleared only after the encoding that uses it.
Bytes VorbisEncode() {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, kRate, 0.4f);
  Bytes out = qma_bench::VorbisEncode(&vi, Music());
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
    // Worked out in 64 bits, as 2646000 x 48000 is far beyond 32; the result is 2880000 frames.
    const uint32_t frames = uint32_t(uint64_t{kFrames} * 48000 / kRate);
    std::vector<int16_t> out(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      const double x = double(i) * kRate / 48000.0;
      // Output frame 100 lies at 91.875 in the source, so it takes 0.125 of frame 91 and 0.875 of
      // frame 92. The cap keeps j + 1 inside the music.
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
  // The encoder's delay as a little-endian 16-bit pre-skip: 312 would become 0x38, 0x01. A decoder
  // drops that many samples at the start.
  head[10] = static_cast<uint8_t>(lookahead);
  head[11] = static_cast<uint8_t>(lookahead >> 8);
  const uint32_t rate = kRate;
  // The format wants little-endian order, so this plain copy presumes such a machine. The field is
  // informational; decoding does not depend on it.
  std::memcpy(head + 12, &rate, 4);
  uint8_t tags[] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 5, 0, 0, 0, 'b', 'e', 'n', 'c', 'h', 0, 0, 0, 0};
  ogg_packet op = {};
  op.packet = head;
  op.bytes = sizeof(head);
  op.b_o_s = 1;
  ogg_stream_packetin(&os, &op);
  // The identification header must sit alone on the first page, so it is written out before the
  // tags packet goes in.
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
  // granule counts 48 kHz samples up to the end of each packet; number goes on from the two header
  // packets, 0 and 1.
  int64_t granule = 0, number = 2;
  for (uint32_t at = 0; at < frames; at += kFrame) {
    const uint32_t n = std::min<uint32_t>(kFrame, frames - at);
    // opus_encode needs a full 960-frame block, so a short last one would be padded with silence.
    // 2880000 / 960 is exactly 3000, so here none is.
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
    // libogg copies the payload, so the packet buffer can be reused for the next frame.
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

double Snr(const std::vector<int16_t>& out) { return qma_bench::Snr(Music(), out); }

// Encoding is done once, before the loop. Each pass makes a new decoder and starts again at the
// key record, so no decoder state carries over between passes.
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
      // The header is not kept with the records but rebuilt from the position, so the flags and
      // sample count must follow the same rule as in QmaEncode.
      header.flags = at == 0 ? QMABlockHeader::flagKeyBlock : 0;
      header.sampleCount = std::min(kRate, kFrames - at);
      if (decoder.DecodeSound(&bits, &header, out.data() + size_t{at} * 2) != 0) state.SkipWithError("decoding failed");
      at += header.sampleCount;
    }
  }
  Counters(state, Total(records));
  state.counters["snr_dB"] = Snr(out);
}

void BM_VorbisDecode(benchmark::State& state) {
  const Bytes coded = VorbisEncode();
  std::vector<int16_t> out(size_t{kFrames} * 2 + 8192);
  for (auto _ : state)
    if (!qma_bench::VorbisDecode(coded, &out)) state.SkipWithError("ov_open failed");
  Counters(state, coded.size());
  // Cuts off the 8192 spare values, so the length equals the music's before the two are compared.
  out.resize(size_t{kFrames} * 2);
  state.counters["snr_dB"] = Snr(out);
}

void BM_OpusDecode(benchmark::State& state) {
  const Bytes coded = OpusEncode();
  // Room for the same minute at 48 kHz: 5292000 x 48000 / 44100 = 5760000 values, plus 8192 spare.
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
      // Counts 16-bit values, not frames: 11520 is 5760 stereo frames, 120 ms at 48 kHz, the
      // longest an Opus packet can last.
      const int room = int(std::min<size_t>(11520, out.size() - at));
      const int got = op_read_stereo(of, out.data() + at, room);
      if (got <= 0) break;
      // got is in frames per channel, hence the doubling. Zero at the end of the stream and
      // negative errors have both left the loop above.
      at += size_t(got) * 2;
    }
    op_free(of);
  }
  // The output is at 48 kHz and the music at 44.1 kHz, so their samples do not line up and no
  // snr_dB is given.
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
