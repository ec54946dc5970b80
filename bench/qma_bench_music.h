// What the QMA benchmarks share: the music-like test sound, the counters,
// libvorbis encoding into Ogg pages and libvorbisfile decoding from memory,
// and the SNR of a decoded sound. Included by bench programs only.
#pragma once

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace qma_bench {

using Bytes = std::vector<uint8_t>;

// `frames` stereo frames at `rate`: chords of decaying partials with onsets,
// a bass line and noise bursts for percussion.
inline std::vector<int16_t> MakeMusic(uint32_t rate, uint32_t frames) {
  std::vector<int16_t> s(size_t{frames} * 2);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88};
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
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
}

// Audio seconds per CPU second and the coded bitrate of `seconds` of sound.
inline void Counters(benchmark::State& state, size_t codedBytes, uint32_t seconds) {
  state.counters["audio_s"] = benchmark::Counter(double(seconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["kbit/s"] = codedBytes * 8.0 / 1000.0 / seconds;
}

inline void AppendPages(ogg_stream_state* os, Bytes* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
  }
}

// The stereo `pcm` as an Ogg Vorbis stream; `vi` is set up for the wanted
// mode by the caller, who also clears it.
inline Bytes VorbisEncode(vorbis_info* vi, const std::vector<int16_t>& pcm) {
  const uint32_t frames = static_cast<uint32_t>(pcm.size() / 2);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, vi);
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
  constexpr uint32_t kChunk = 4096;
  for (uint32_t at = 0;; at += kChunk) {
    const uint32_t n = at < frames ? std::min(kChunk, frames - at) : 0;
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
  return out;
}

struct Memory {
  const Bytes* bytes;
  size_t at;
};

inline size_t VorbisRead(void* p, size_t size, size_t n, void* source) {
  auto* m = static_cast<Memory*>(source);
  const size_t k = std::min(size * n, m->bytes->size() - m->at);
  std::memcpy(p, m->bytes->data() + m->at, k);
  m->at += k;
  return size ? k / size : 0;
}

// Decodes the Ogg Vorbis stream `coded` into `out` (room for the whole
// sound), as libvorbisfile's ov_read gives it; false when it cannot be opened.
inline bool VorbisDecode(const Bytes& coded, std::vector<int16_t>* out) {
  const ov_callbacks callbacks = {VorbisRead, nullptr, nullptr, nullptr};
  Memory m{&coded, 0};
  OggVorbis_File vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) return false;
  size_t at = 0;
  int section = 0;
  for (;;) {
    const size_t room = std::min<size_t>(4096, (out->size() - at) * 2);
    const long got = ov_read(&vf, reinterpret_cast<char*>(out->data() + at), int(room), 0, 2, 1, &section);
    if (got <= 0) break;
    at += got / 2;
  }
  ov_clear(&vf);
  return true;
}

inline double Snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    signal += double(in[i]) * in[i];
    error += (double(in[i]) - out[i]) * (double(in[i]) - out[i]);
  }
  return 10.0 * std::log10(signal / std::max(error, 1.0));
}

}  // namespace qma_bench
