// The QMA sound encoder and decoder: set-up and presets, the block layout
// read back bit by bit, lossless and lossy round trips, and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_decoder.h"
#include "kolmo/mgl_sound_encoder.h"
#include "platform/process.h"
#include "support/child_test.h"
#include "support/scoped_env.h"
#include "tests/kolmo/qma_lapped_info.h"
#include "zsl/zsl_processor.h"

namespace qma_sound_codec_test {

using Kolmo::MGLDecodeBitStream;
using Kolmo::MGLEncodeBitStream;
using Kolmo::MGLSoundDecoder;
using Kolmo::MGLSoundEncodeParameter;
using Kolmo::MGLSoundEncoder;
using Bytes = std::vector<uint8_t>;

class ByteSink : public MSystem::SOutputStream {
 public:
  Bytes bytes;
  uint32_t Write(const void* data, uint32_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return n;
  }
};

class ByteSource : public MSystem::SInputStream {
 public:
  explicit ByteSource(const Bytes& b) : m_bytes(b) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    const size_t k = std::min<size_t>(n, m_bytes.size() - m_pos);
    if (k) std::memcpy(buffer, m_bytes.data() + m_pos, k);
    m_pos += k;
    return static_cast<uint32_t>(k);
  }

 private:
  const Bytes& m_bytes;
  size_t m_pos = 0;
};

// Reads fields of a coded record most significant bit first.
class BitReader {
 public:
  explicit BitReader(const Bytes& b) : m_bytes(b) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_bit) v = (v << 1) | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
    return v;
  }

 private:
  const Bytes& m_bytes;
  size_t m_bit = 0;
};

QMASoundInfo LossyInfo(uint32_t channels, uint32_t degree = 10, int32_t coder = Kolmo::kQMACoderHuffman,
                       uint32_t transform = Kolmo::kQMATransformLapped) {
  return kolmo_test::Lapped(transform, coder, channels, degree);
}

QMASoundInfo LosslessInfo(uint32_t channels, uint32_t bits) {
  QMASoundInfo info = {};
  info.transformation = Kolmo::kQMATransformLossless;
  info.architecture = Kolmo::kQMACoderPlanes;
  info.channelCount = channels;
  info.bitsPerSample = bits;
  return info;
}

QMABlockHeader Header(uint32_t frames, bool key = true) {
  QMABlockHeader h = {};
  h.version = 1;
  h.flags = key ? QMABlockHeader::flagKeyBlock : 0;
  h.sampleCount = frames;
  return h;
}

// One record: 0 and the coded bytes, or the encoder's failure.
int32_t Encode(MGLSoundEncoder& encoder, const void* samples, uint32_t frames, Bytes* out, bool key = true) {
  ByteSink sink;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&sink);
  const QMABlockHeader h = Header(frames, key);
  const int32_t r = encoder.EncodeBlock(&bits, &h, samples);
  bits.Flush();
  *out = sink.bytes;
  return r;
}

int32_t Decode(MGLSoundDecoder& decoder, const Bytes& in, uint32_t frames, void* output, bool key = true) {
  ByteSource source(in);
  MGLDecodeBitStream bits(16384);
  bits.AttachInputStream(&source);
  const QMABlockHeader h = Header(frames, key);
  return decoder.DecodeSound(&bits, &h, output);
}

// A few seconds of something like music: chords of decaying partials with
// note onsets, a little noise, both channels related but not equal.
std::vector<int16_t> Music(uint32_t frames, uint32_t channels, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 60.0);
  std::vector<int16_t> s(size_t{frames} * channels);
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37, 659.26, 880.0};
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 6.0);
    const int chord = static_cast<int>(t / 0.5) % 3;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double f = notes[(chord + 2 * k) % 7] * (1.0 + 0.002 * c);
        v += 3000.0 * env * std::sin(2 * M_PI * f * t + c * 0.3) + 600.0 * env * std::sin(4 * M_PI * f * t);
      }
      v += noise(rng);
      s[size_t{i} * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return s;
}

// Signal-to-noise floors (dB) of the presets over music, mono then stereo.
constexpr double kFloor[2][Kolmo::kQMAPresetCount] = {
    {28.39, 24.62, 22.64, 21.35, 20.35, 19.42, 20.82, 19.67, 17.85},
    {27.72, 24.67, 23.67, 22.53, 21.35, 20.55, 21.03, 20.50, 20.97},
};

double Snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0.0, error = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    signal += double(a[i]) * a[i];
    error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return error == 0.0 ? 200.0 : 10.0 * std::log10(signal / error);
}

uint64_t Fnv(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
  return h;
}

// The coded bytes depend on the float transform's form: the SSE form, as
// the engine's start-up selects it on every x86-64 processor.
class QMASoundCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    kolmoInitializeTransformTables();
    m_savedFlags = g_qlnProcessorFlags;
    g_qlnProcessorFlags |= QLN_PROCESSOR_SSE;
  }
  void TearDown() override { g_qlnProcessorFlags = m_savedFlags; }

 private:
  uint32_t m_savedFlags = 0;
};

// One record of every preset, coder and channel count. The coders are
// lossless, so the decoded sound is the same for all four; the floors are
// the first measurement less half a decibel.
TEST_F(QMASoundCodec, LossyRoundTrips) {
  constexpr uint32_t kFrames = 44100;
  // FNV-1a of the coded record of preset 4.
  struct Golden {
    uint32_t channels;
    int32_t coder;
    uint64_t hash;
  };
  const Golden kGolden[] = {
      {1, Kolmo::kQMACoderHuffman, 0xab66722d47ce37e3ull}, {1, Kolmo::kQMACoderGamma, 0x89034eb0399251e4ull},
      {1, Kolmo::kQMACoderPlanes, 0xab66722d47ce37e3ull},  {1, Kolmo::kQMACoderKolmo, 0x145110326a36d715ull},
      {2, Kolmo::kQMACoderHuffman, 0xe158a03e6086c0a7ull}, {2, Kolmo::kQMACoderGamma, 0x1b663313040aed53ull},
      {2, Kolmo::kQMACoderPlanes, 0xe158a03e6086c0a7ull},  {2, Kolmo::kQMACoderKolmo, 0x144108416b9e67e4ull},
  };
  for (uint32_t channels : {1u, 2u}) {
    const std::vector<int16_t> input = Music(kFrames, channels);
    for (uint32_t preset = 0; preset < Kolmo::kQMAPresetCount; ++preset) {
      std::vector<int16_t> first;
      for (int32_t coder :
           {Kolmo::kQMACoderHuffman, Kolmo::kQMACoderGamma, Kolmo::kQMACoderPlanes, Kolmo::kQMACoderKolmo}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, coder " << coder << ", preset " << preset);
        QMASoundInfo info = LossyInfo(channels);
        MGLSoundEncodeParameter params;
        ASSERT_EQ(params.SetPreset(preset, &info), 0);
        info.architecture = coder;
        MGLSoundEncoder encoder;
        ASSERT_EQ(encoder.Open(&info), 0);
        encoder.SetParameters(params);
        Bytes coded;
        ASSERT_EQ(Encode(encoder, input.data(), kFrames, &coded), 0);
        MGLSoundDecoder decoder;
        ASSERT_EQ(decoder.Initialize(&info), 0);
        std::vector<int16_t> output(input.size(), 0);
        ASSERT_EQ(Decode(decoder, coded, kFrames, output.data()), 0);
        EXPECT_GE(Snr(input, output), kFloor[channels - 1][preset]);
        if (first.empty()) {
          first = output;
        } else {
          EXPECT_EQ(output, first);
        }
        if (preset == 4) {
          for (const Golden& g : kGolden)
            if (g.channels == channels && g.coder == coder) {
              EXPECT_EQ(Fnv(coded), g.hash);
            }
        }
      }
    }
  }
}

// With the step so large that the scale is 1 everywhere, only the band
// weights and the rounding to integers remain.
TEST_F(QMASoundCodec, FinerStepsRaiseTheSnr) {
  constexpr uint32_t kFrames = 20000;
  for (uint32_t channels : {1u, 2u}) {
    const std::vector<int16_t> input = Music(kFrames, channels);
    double previous = 0.0;
    for (double step : {1.0, 4.0, 16.0, 1e6}) {
      QMASoundInfo info = LossyInfo(channels, 10, Kolmo::kQMACoderKolmo,
                                    channels == 2 ? Kolmo::kQMATransformStereo : Kolmo::kQMATransformLapped);
      MGLSoundEncoder encoder;
      ASSERT_EQ(encoder.Open(&info), 0);
      MGLSoundEncodeParameter params;
      params.step = step;
      params.emphasis = 0;
      encoder.SetParameters(params);
      Bytes coded;
      ASSERT_EQ(Encode(encoder, input.data(), kFrames, &coded), 0);
      MGLSoundDecoder decoder;
      ASSERT_EQ(decoder.Initialize(&info), 0);
      std::vector<int16_t> output(input.size(), 0);
      ASSERT_EQ(Decode(decoder, coded, kFrames, output.data()), 0);
      const double snr = Snr(input, output);
      EXPECT_GT(snr, previous + 8.0) << channels << " " << step;
      previous = snr;
    }
    EXPECT_GT(previous, 62.0) << channels;
  }
}

TEST_F(QMASoundCodec, OpenChecksTheRecord) {
  struct Case {
    const char* what;
    QMASoundInfo info;
    int32_t expected;
  };
  auto lossy = [](auto change) {
    QMASoundInfo info = LossyInfo(2, 10, Kolmo::kQMACoderKolmo, Kolmo::kQMATransformStereo);
    change(info);
    return info;
  };
  auto lossless = [](uint32_t channels, uint32_t bits, int32_t coder) {
    QMASoundInfo info = LosslessInfo(channels, bits);
    info.architecture = coder;
    return info;
  };
  const Case cases[] = {
      {"stereo rotation", lossy([](QMASoundInfo&) {}), 0},
      {"degree 8", lossy([](QMASoundInfo& i) { i.blockDegree = 8; }), 0},
      {"degree 12", lossy([](QMASoundInfo& i) { i.blockDegree = 12; }), 0},
      {"degree 7", lossy([](QMASoundInfo& i) { i.blockDegree = 7; }), 1},
      {"degree 13", lossy([](QMASoundInfo& i) { i.blockDegree = 13; }), 1},
      {"lapping 2", lossy([](QMASoundInfo& i) { i.overlapDegree = 2; }), 1},
      {"8-bit lossy", lossy([](QMASoundInfo& i) { i.bitsPerSample = 8; }), 1},
      {"3 channels", lossy([](QMASoundInfo& i) { i.channelCount = 3; }), 1},
      {"coder -3", lossy([](QMASoundInfo& i) { i.architecture = -3; }), 1},
      {"transform 6", lossy([](QMASoundInfo& i) { i.transformation = 6; }), 1},
      {"mono, coder -2", lossy([](QMASoundInfo& i) { i.channelCount = 1, i.architecture = -2; }), 0},
      {"lossless 8 bits", lossless(1, 8, -4), 0},
      {"lossless 16 bits stereo", lossless(2, 16, -4), 0},
      {"lossless coder -1", lossless(1, 16, -1), 1},
      {"lossless 24 bits", lossless(1, 24, -4), 1},
      {"lossless 0 channels", lossless(0, 16, -4), 1},
  };
  for (const Case& c : cases) {
    MGLSoundEncoder encoder;
    MGLSoundDecoder decoder;
    EXPECT_EQ(encoder.Open(&c.info), c.expected) << c.what;
    EXPECT_EQ(decoder.Initialize(&c.info), c.expected) << c.what;
  }
  // Open resets the quality parameters.
  MGLSoundEncoder encoder;
  MGLSoundEncodeParameter params;
  params.step = 0.1;
  encoder.SetParameters(params);
  const QMASoundInfo info = LossyInfo(1);
  ASSERT_EQ(encoder.Open(&info), 0);
  EXPECT_EQ(encoder.Parameters().step, 0.5);
  EXPECT_EQ(encoder.Parameters().transientRatio, 2);
  // A closed encoder codes nothing.
  encoder.Close();
  const int16_t samples[4] = {};
  Bytes coded;
  EXPECT_EQ(Encode(encoder, samples, 4, &coded), 1);
}

TEST_F(QMASoundCodec, Presets) {
  struct Row {
    int32_t emphasis, ratio;
    double step;
    uint32_t degree;
    bool stereo;
  };
  const Row rows[Kolmo::kQMAPresetCount] = {
      {0, 2, 1.0, 9, false},          {0, 2, 140 / 256.0, 10, false}, {0, 2, 108 / 256.0, 10, true},
      {1, 2, 95 / 256.0, 10, true},   {1, 2, 85 / 256.0, 10, true},   {1, 2, 75 / 256.0, 10, true},
      {2, 4, 57 / 256.0, 11, true},   {2, 6, 49 / 256.0, 11, true},   {2, 8, 42 / 256.0, 12, true},
  };
  for (uint32_t i = 0; i < Kolmo::kQMAPresetCount; ++i) {
    for (uint32_t channels : {1u, 2u}) {
      QMASoundInfo info = LosslessInfo(channels, 16);
      info.reserved20 = 77;
      MGLSoundEncodeParameter p;
      ASSERT_EQ(p.SetPreset(i, &info), 0);
      EXPECT_EQ(p.shape, 4.0);
      EXPECT_EQ(p.base, 3.0);
      EXPECT_EQ(p.step, rows[i].step);
      EXPECT_EQ(p.emphasis, rows[i].emphasis);
      EXPECT_EQ(p.transientRatio, rows[i].ratio);
      EXPECT_EQ(info.version, 0x00020300u);
      EXPECT_EQ(info.transformation, rows[i].stereo && channels == 2 ? 0x105u : 5u) << i;
      EXPECT_EQ(info.architecture, -1);
      EXPECT_EQ(info.reserved20, 0u);
      EXPECT_EQ(info.blockDegree, rows[i].degree);
      EXPECT_EQ(info.overlapDegree, 1u);
      EXPECT_EQ(info.channelCount, channels);
      EXPECT_EQ(info.bitsPerSample, 16u);
    }
  }
  QMASoundInfo info = LosslessInfo(2, 16);
  const QMASoundInfo before = info;
  MGLSoundEncodeParameter p;
  p.step = 9.0;
  EXPECT_EQ(p.SetPreset(9, &info), 1);
  EXPECT_EQ(p.step, 9.0);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
}

// The Huffman-coded bytes of a lossless record, decoded with a bare context.
Bytes LosslessBytes(const Bytes& coded, uint32_t n) {
  ByteSource source(coded);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&source);
  Kolmo::MGLHuffmanDecodeContext huffman(&bits);
  huffman.PrepareToDecode(1);
  Bytes out(n);
  EXPECT_EQ(huffman.DecodeSymbols(out.data(), n), n);
  return out;
}

TEST_F(QMASoundCodec, LosslessLayout) {
  const QMASoundInfo info = LosslessInfo(1, 16);
  MGLSoundEncoder encoder;
  ASSERT_EQ(encoder.Open(&info), 0);
  const int16_t ramp[4] = {1, 2, 3, 4};
  Bytes coded;
  ASSERT_EQ(Encode(encoder, ramp, 4, &coded), 0);
  EXPECT_EQ(LosslessBytes(coded, 8), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));  // second differences 1, 0, 0, 0
  const int16_t minusOne[1] = {-1};
  ASSERT_EQ(Encode(encoder, minusOne, 1, &coded), 0);
  EXPECT_EQ(LosslessBytes(coded, 2), (Bytes{0x00, 0xFF}));
  // Stereo 8 bits: channel after channel, byte differences.
  const QMASoundInfo info8 = LosslessInfo(2, 8);
  ASSERT_EQ(encoder.Open(&info8), 0);
  const uint8_t frames[6] = {10, 200, 15, 100, 9, 0};
  ASSERT_EQ(Encode(encoder, frames, 3, &coded), 0);
  EXPECT_EQ(LosslessBytes(coded, 6), (Bytes{10, 5, 250, 200, 156, 156}));
}

TEST_F(QMASoundCodec, LosslessDecodesRunningSums) {
  ByteSink sink;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&sink);
  Kolmo::MGLHuffmanEncodeContext huffman(&bits);
  huffman.PrepareToEncode(1);
  const uint8_t bytes[3] = {10, 5, 250};
  ASSERT_EQ(huffman.EncodeSymbols(bytes, 3), 3u);
  huffman.Flush();
  const QMASoundInfo info = LosslessInfo(1, 8);
  MGLSoundDecoder decoder;
  ASSERT_EQ(decoder.Initialize(&info), 0);
  uint8_t out[3] = {};
  ASSERT_EQ(Decode(decoder, sink.bytes, 3, out), 0);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{10, 15, 9}));
}

TEST_F(QMASoundCodec, LosslessRoundTripsAreExact) {
  std::mt19937 rng(17);
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t channels : {1u, 2u}) {
      const QMASoundInfo info = LosslessInfo(channels, bits);
      MGLSoundEncoder encoder;
      MGLSoundDecoder decoder;
      ASSERT_EQ(encoder.Open(&info), 0);
      ASSERT_EQ(decoder.Initialize(&info), 0);
      // Several records on one coder state: music, full-range noise, an
      // empty record; only the first restarts the statistics.
      const uint32_t counts[] = {5000, 777, 0, 3000};
      for (size_t r = 0; r < std::size(counts); ++r) {
        const uint32_t frames = counts[r];
        Bytes input(size_t{frames} * channels * bits / 8);
        if (r == 1) {
          for (auto& b : input) b = static_cast<uint8_t>(rng());
        } else if (frames) {
          const std::vector<int16_t> music = Music(frames, channels, 3 + r);
          if (bits == 16) {
            std::memcpy(input.data(), music.data(), input.size());
          } else {
            for (size_t i = 0; i < music.size(); ++i) input[i] = static_cast<uint8_t>((music[i] >> 8) + 128);
          }
        }
        Bytes coded, output(input.size() + 1, 0xEE);
        ASSERT_EQ(Encode(encoder, input.data(), frames, &coded, r == 0), 0);
        ASSERT_EQ(Decode(decoder, coded, frames, output.data(), r == 0), 0) << bits << " " << channels << " " << r;
        EXPECT_EQ(output.back(), 0xEE);
        output.pop_back();
        ASSERT_EQ(output, input) << bits << " bits, " << channels << " channels, record " << r;
      }
    }
  }
}

TEST_F(QMASoundCodec, BandBoundaries) {
  uint32_t c[Kolmo::kQMABands];
  Kolmo::qmaBandCentres(1024, c);
  EXPECT_EQ(std::vector<uint32_t>(c, c + 7), (std::vector<uint32_t>{8, 24, 48, 96, 192, 384, 768}));
  // A code word of all 15s and emphasis 2: flat weights, doubled at every
  // 16th entry.
  std::vector<float> w(1024);
  Kolmo::qmaBuildWeights(w.data(), 1024, 0x80000000u | 0x1EF7BDEFu);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(w[i], i % 16 == 15 ? 2.0f : 1.0f) << i;
  // Band 0 at e = 2 (weight 1/2) rises to 1 over 8 .. 24.
  Kolmo::qmaBuildWeights(w.data(), 1024, 0x1EF7BDEFu + 2);
  EXPECT_EQ(w[0], 0.5f);
  EXPECT_EQ(w[8], 0.5f);
  EXPECT_EQ(w[16], 0.75f);
  EXPECT_EQ(w[24], 1.0f);
}

// Fields at the head of a lossy record: the start bit, the first split code
// and the first parameter set (after the angle code in the stereo path).
struct Head {
  uint32_t start, split, angle, code, scale;
};
Head ReadHead(const Bytes& coded, bool stereo) {
  BitReader r(coded);
  Head h{};
  h.start = r.Get(1);
  h.split = r.Get(2);
  if (stereo) h.angle = r.Get(2);
  h.code = r.Get(32);
  h.scale = r.Get(16);
  return h;
}

TEST_F(QMASoundCodec, BlockLayout) {
  const QMASoundInfo info = LossyInfo(1, 10, Kolmo::kQMACoderGamma);
  MGLSoundEncoder encoder;
  ASSERT_EQ(encoder.Open(&info), 0);
  std::mt19937 rng(23);
  std::normal_distribution<double> quiet(0.0, 50.0);
  std::vector<int16_t> noise(1024);
  for (auto& v : noise) v = static_cast<int16_t>(std::lround(quiet(rng)));

  // 1000 frames are one block of 1024 with 24 zeros.
  std::vector<int16_t> padded(noise.begin(), noise.begin() + 1000);
  padded.resize(1024, 0);
  Bytes short1, full;
  ASSERT_EQ(Encode(encoder, noise.data(), 1000, &short1), 0);
  ASSERT_EQ(Encode(encoder, padded.data(), 1024, &full), 0);
  EXPECT_EQ(short1, full);
  EXPECT_EQ(ReadHead(full, false).split, 0u);

  // A click in the last 64 samples splits the block.
  std::vector<int16_t> click = noise;
  for (int i = 0; i < 8; ++i) click[1000 + i] = static_cast<int16_t>(i % 2 ? -20000 : 20000);
  Bytes coded;
  ASSERT_EQ(Encode(encoder, click.data(), 1024, &coded), 0);
  EXPECT_EQ(ReadHead(coded, false).split, 2u);

  // Silence: no band exponents, scale 1. (Equal activities meet the
  // transient test, so silence is split.)
  std::vector<int16_t> silence(1024, 0);
  ASSERT_EQ(Encode(encoder, silence.data(), 1024, &coded), 0);
  const Head h = ReadHead(coded, false);
  EXPECT_EQ(h.start, 0u);
  EXPECT_EQ(h.code, (1u << 30) | 0x1EF7BDEFu);  // emphasis 1, every field 15
  EXPECT_EQ(h.scale, 1u);
  MGLSoundDecoder decoder;
  ASSERT_EQ(decoder.Initialize(&info), 0);
  std::vector<int16_t> out(1024, 5);
  ASSERT_EQ(Decode(decoder, coded, 1024, out.data()), 0);
  EXPECT_EQ(out, silence);
}

TEST_F(QMASoundCodec, IdenticalChannelsRotateByAQuarterPi) {
  const QMASoundInfo info = LossyInfo(2, 10, Kolmo::kQMACoderKolmo, Kolmo::kQMATransformStereo);
  MGLSoundEncoder encoder;
  ASSERT_EQ(encoder.Open(&info), 0);
  // A steady tone pair: no transient in either block.
  std::vector<int16_t> stereo(4096);
  for (size_t i = 0; i < 2048; ++i) {
    const double t = i / 44100.0;
    stereo[2 * i] = stereo[2 * i + 1] =
        static_cast<int16_t>(std::lround(6000.0 * std::sin(2 * M_PI * 3000.0 * t) + 2000.0 * std::sin(2 * M_PI * 5100.0 * t)));
  }
  Bytes coded;
  ASSERT_EQ(Encode(encoder, stereo.data(), 2048, &coded), 0);
  BitReader r(coded);
  ASSERT_EQ(r.Get(1), 0u);
  ASSERT_EQ(r.Get(2), 0u);   // no transient
  EXPECT_EQ(r.Get(2), 2u);   // lead transform: odd pairs only
  r.Get(48);
  ASSERT_EQ(r.Get(2), 0u);
  EXPECT_EQ(r.Get(4), 0xAu);  // b = 2, c = 2
  MGLSoundDecoder decoder;
  ASSERT_EQ(decoder.Initialize(&info), 0);
  std::vector<int16_t> out(stereo.size());
  ASSERT_EQ(Decode(decoder, coded, 2048, out.data()), 0);
  EXPECT_GT(Snr(stereo, out), 20.0);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_NEAR(out[i], out[i + 1], 2) << i;
}

TEST_F(QMASoundCodec, PartialBlockAndRecordsThatContinue) {
  for (uint32_t transform : {Kolmo::kQMATransformLapped, Kolmo::kQMATransformStereo}) {
    for (int32_t coder : {Kolmo::kQMACoderHuffman, Kolmo::kQMACoderKolmo}) {
      const QMASoundInfo info = LossyInfo(2, 9, coder, transform);
      MGLSoundEncoder encoder;
      MGLSoundDecoder decoder;
      ASSERT_EQ(encoder.Open(&info), 0);
      ASSERT_EQ(decoder.Initialize(&info), 0);
      const std::vector<int16_t> input = Music(3000, 2, 9);
      // Records of 1000 frames (not a multiple of 512); only the first is a lead.
      std::vector<Bytes> records(3);
      for (int r = 0; r < 3; ++r) ASSERT_EQ(Encode(encoder, input.data() + 2000 * r, 1000, &records[r], r == 0), 0);
      std::vector<int16_t> output(input.size() + 2, 0x5555);
      for (int r = 0; r < 3; ++r)
        ASSERT_EQ(Decode(decoder, records[r], 1000, output.data() + 2000 * r, r == 0), 0) << transform << coder;
      EXPECT_EQ(output[6000], 0x5555);
      EXPECT_EQ(output[6001], 0x5555);
      output.resize(input.size());
      EXPECT_GT(Snr(input, output), 20.0) << transform << " " << coder;
      // The third record alone, on fresh statistics, is not the same sound.
      MGLSoundDecoder fresh;
      ASSERT_EQ(fresh.Initialize(&info), 0);
      std::vector<int16_t> alone(2000, 0);
      const bool same = Decode(fresh, records[2], 1000, alone.data(), false) == 0 &&
                        std::equal(alone.begin(), alone.end(), output.begin() + 4000);
      EXPECT_FALSE(same) << transform << " " << coder;
    }
  }
}

// A record written field by field: start bit, J per block, the sets, end
// bit, then gamma-coded zero values.
Bytes HandMadeRecord(uint32_t j, uint32_t blocks, uint32_t n, uint32_t values) {
  ByteSink sink;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&sink);
  bits.OutNBits(0, 1);
  for (uint32_t b = 0; b < blocks; ++b) {
    bits.OutNBits(j << 30, 2);
    for (uint32_t t = 0; t < (1u << j); ++t) {
      bits.OutNBits(0x1EF7BDEFu, 32);
      bits.OutNBits(1u << 16, 16);
    }
  }
  bits.OutNBits(0x1EF7BDEFu, 32);
  bits.OutNBits(1u << 16, 16);
  bits.OutNBits(0, 1);
  Kolmo::MGLGammaEncodeContext gamma(&bits);
  std::vector<int16_t> zeros(values, 0);
  (void)n;
  gamma.EncodeGammaCodes(zeros.data(), values);
  gamma.Flush();
  return sink.bytes;
}

TEST_F(QMASoundCodec, DamagedAndUnusualRecords) {
  // J = 3 at degree 12: sub-blocks of 512, eight sets in a block.
  {
    const QMASoundInfo info = LossyInfo(1, 12, Kolmo::kQMACoderGamma);
    MGLSoundDecoder decoder;
    ASSERT_EQ(decoder.Initialize(&info), 0);
    const Bytes record = HandMadeRecord(3, 2, 4096, 8192);
    std::vector<int16_t> out(8192, 3);
    EXPECT_EQ(Decode(decoder, record, 8192, out.data()), 0);
    EXPECT_EQ(out, std::vector<int16_t>(8192, 0));
  }
  // J = 3 at degree 8 leaves sub-blocks of 32.
  {
    const QMASoundInfo info = LossyInfo(1, 8, Kolmo::kQMACoderGamma);
    MGLSoundDecoder decoder;
    ASSERT_EQ(decoder.Initialize(&info), 0);
    const Bytes record = HandMadeRecord(3, 1, 256, 256);
    std::vector<int16_t> out(256);
    EXPECT_EQ(Decode(decoder, record, 256, out.data()), 1);
    const Bytes fine = HandMadeRecord(2, 1, 256, 256);
    EXPECT_EQ(Decode(decoder, fine, 256, out.data()), 0);
  }
  const QMASoundInfo info = LossyInfo(2, 10, Kolmo::kQMACoderKolmo, Kolmo::kQMATransformStereo);
  MGLSoundEncoder encoder;
  ASSERT_EQ(encoder.Open(&info), 0);
  const std::vector<int16_t> input = Music(4096, 2);
  Bytes coded;
  ASSERT_EQ(Encode(encoder, input.data(), 4096, &coded), 0);
  MGLSoundDecoder decoder;
  ASSERT_EQ(decoder.Initialize(&info), 0);
  std::vector<int16_t> out(input.size());
  ASSERT_EQ(Decode(decoder, coded, 4096, out.data()), 0);
  // Huge counts are refused before anything is sized.
  EXPECT_EQ(Decode(decoder, coded, Kolmo::kQMAMaxRecordSamples + 1, out.data()), 1);
  EXPECT_EQ(Decode(decoder, coded, 0xFFFFFFFFu, out.data()), 1);
  // Cut data, at every few bytes.
  for (size_t cut = 0; cut < coded.size(); cut += 1 + coded.size() / 40) {
    const Bytes part(coded.begin(), coded.begin() + cut);
    EXPECT_EQ(Decode(decoder, part, 4096, out.data()), 1) << cut;
  }
  // A reserved bit set: the start bit, and the bit after the parameters.
  Bytes bad = coded;
  bad[0] |= 0x80;
  EXPECT_EQ(Decode(decoder, bad, 4096, out.data()), 1);
  bad = HandMadeRecord(0, 1, 1024, 2048);
  const QMASoundInfo monoInfo = LossyInfo(1, 10, Kolmo::kQMACoderGamma);
  MGLSoundDecoder mono;
  ASSERT_EQ(mono.Initialize(&monoInfo), 0);
  std::vector<int16_t> monoOut(1024);
  EXPECT_EQ(Decode(mono, bad, 1024, monoOut.data()), 0);
  const size_t endBit = 1 + 2 + 48 + 48;  // start, J, one set, the final set
  bad[endBit / 8] |= static_cast<uint8_t>(0x80 >> (endBit % 8));
  EXPECT_EQ(Decode(mono, bad, 1024, monoOut.data()), 1);
  // Empty records code and decode with every coder.
  for (int32_t coder : {Kolmo::kQMACoderHuffman, Kolmo::kQMACoderGamma, Kolmo::kQMACoderKolmo}) {
    const QMASoundInfo emptyInfo = LossyInfo(2, 9, coder, Kolmo::kQMATransformStereo);
    MGLSoundEncoder e;
    MGLSoundDecoder d;
    ASSERT_EQ(e.Open(&emptyInfo), 0);
    ASSERT_EQ(d.Initialize(&emptyInfo), 0);
    Bytes empty;
    ASSERT_EQ(Encode(e, nullptr, 0, &empty), 0) << coder;
    EXPECT_EQ(Decode(d, empty, 0, nullptr), 0) << coder;
  }
  // Not initialised, or initialised with an unsupported record.
  MGLSoundDecoder idle;
  EXPECT_EQ(Decode(idle, coded, 4096, out.data()), 1);
  QMASoundInfo wrong = info;
  wrong.bitsPerSample = 8;
  EXPECT_EQ(idle.Initialize(&wrong), 1);
  EXPECT_EQ(Decode(idle, coded, 4096, out.data()), 1);
}

// In a fresh process nobody has made the transforms' tables: the codecs
// make them on first use, once, even when two threads open at the same time.
constexpr char kFreshTablesChild[] = "QUILLON_FRESH_TABLES_CHILD";

TEST(QMASoundCodecFreshProcess, CodecsMakeTheirTablesOnFirstUse) {
  if (!std::getenv(kFreshTablesChild)) GTEST_SKIP() << "runs in the child program only";
  g_qlnProcessorFlags |= QLN_PROCESSOR_SSE;
  constexpr uint32_t kFrames = 44100;
  const std::vector<int16_t> input = Music(kFrames, 2);
  struct Result {
    int32_t status = -1;
    uint64_t hash = 0;
    double snr = 0.0;
  } results[2];
  auto roundTrip = [&](Result* r) {
    QMASoundInfo info = LossyInfo(2);
    MGLSoundEncodeParameter params;
    if (params.SetPreset(4, &info) != 0) return;
    info.architecture = Kolmo::kQMACoderHuffman;
    MGLSoundEncoder encoder;
    if (encoder.Open(&info) != 0) return;
    encoder.SetParameters(params);
    Bytes coded;
    if (Encode(encoder, input.data(), kFrames, &coded) != 0) return;
    MGLSoundDecoder decoder;
    if (decoder.Initialize(&info) != 0) return;
    std::vector<int16_t> output(input.size(), 0);
    r->status = Decode(decoder, coded, kFrames, output.data());
    r->hash = Fnv(coded);
    r->snr = Snr(input, output);
  };
  std::thread other(roundTrip, &results[1]);
  roundTrip(&results[0]);
  other.join();
  for (const Result& r : results) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.hash, 0xe158a03e6086c0a7ull);  // as with the tables made at start-up
    EXPECT_GE(r.snr, 21.35);
  }
}

TEST(QMASoundCodecFreshProcess, RunsInAChildProgram) {
  if (std::getenv(kFreshTablesChild)) GTEST_SKIP();
  ScopedEnv child(kFreshTablesChild, "1");
  test_support::ExpectChildPasses("\"" + platform::ModuleFileName() +
                                  "\" --gtest_filter=QMASoundCodecFreshProcess.CodecsMakeTheirTablesOnFirstUse");
}


// The decoded samples themselves, pinned for several transform sizes, sub-
// block changes and both coder families over records that continue, so
// that any change in how the decoder gets there shows. A decoder that has
// decoded other sound before gives a lead record the same samples as a
// fresh one: nothing it keeps between sets or records leaks into another.
TEST_F(QMASoundCodec, DecodedSamplesArePinned) {
  struct Golden {
    uint32_t channels, preset;
    int32_t coder;
    uint64_t hash;
  };
  const Golden kGolden[] = {
      {1, 3, Kolmo::kQMACoderHuffman, 0x6eb75f2602d0e4b4ull},
      {2, 3, Kolmo::kQMACoderHuffman, 0xe32b85ccc1c8cc54ull},
      {2, 6, Kolmo::kQMACoderPlanes, 0x659177a5427b720aull},
      {2, 8, Kolmo::kQMACoderHuffman, 0xd8f8a143919bd9c2ull},
      {1, 8, Kolmo::kQMACoderKolmo, 0x4525f744346b4689ull},
      {2, 0, Kolmo::kQMACoderGamma, 0x074f5dea02cafb8eull},
  };
  constexpr uint32_t kFrames = 15000;
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.channels << " channels, preset " << g.preset << ", coder " << g.coder);
    QMASoundInfo info = LossyInfo(g.channels);
    MGLSoundEncodeParameter params;
    ASSERT_EQ(params.SetPreset(g.preset, &info), 0);
    info.architecture = g.coder;
    MGLSoundEncoder encoder;
    ASSERT_EQ(encoder.Open(&info), 0);
    encoder.SetParameters(params);
    // Three records of music with a silent stretch and a loud click, then
    // a lead record of other music.
    std::vector<int16_t> input = Music(3 * kFrames, g.channels, 5);
    std::fill(input.begin() + 9000 * g.channels, input.begin() + 12000 * g.channels, 0);
    for (uint32_t c = 0; c < g.channels; ++c) input[20000 * g.channels + c] = 30000;
    const std::vector<int16_t> other = Music(kFrames, g.channels, 6);
    std::vector<Bytes> records(4);
    for (uint32_t r = 0; r < 3; ++r)
      ASSERT_EQ(Encode(encoder, input.data() + size_t{r} * kFrames * g.channels, kFrames, &records[r], r == 0), 0);
    ASSERT_EQ(Encode(encoder, other.data(), kFrames, &records[3], true), 0);

    MGLSoundDecoder decoder;
    ASSERT_EQ(decoder.Initialize(&info), 0);
    std::vector<int16_t> output(size_t{4} * kFrames * g.channels);
    for (uint32_t r = 0; r < 4; ++r)
      ASSERT_EQ(Decode(decoder, records[r], kFrames, output.data() + size_t{r} * kFrames * g.channels, r != 1 && r != 2),
                0);
    Bytes bytes(reinterpret_cast<const uint8_t*>(output.data()),
                reinterpret_cast<const uint8_t*>(output.data() + output.size()));
    EXPECT_EQ(Fnv(bytes), g.hash);
    // The pinned samples are the sound coded, not only what the decoder
    // gave once: each part against its source.
    const std::vector<int16_t> first(output.begin(), output.begin() + static_cast<ptrdiff_t>(input.size()));
    const std::vector<int16_t> last(output.begin() + static_cast<ptrdiff_t>(input.size()), output.end());
    // Silence and a click cost up to 3 dB against music alone.
    EXPECT_GE(Snr(input, first), kFloor[g.channels - 1][g.preset] - 3.0);
    EXPECT_GE(Snr(other, last), kFloor[g.channels - 1][g.preset] - 3.0);

    MGLSoundDecoder fresh;
    ASSERT_EQ(fresh.Initialize(&info), 0);
    std::vector<int16_t> alone(size_t{kFrames} * g.channels);
    ASSERT_EQ(Decode(fresh, records[3], kFrames, alone.data(), true), 0);
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), output.begin() + size_t{3} * kFrames * g.channels));
  }
}

}  // namespace qma_sound_codec_test
