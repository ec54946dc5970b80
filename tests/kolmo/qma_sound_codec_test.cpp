// The QMA sound encoder and decoder: set-up and presets, the block layout
// read back bit by bit, lossless and lossy round trips, and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_decoder.h"
#include "kolmo/mgl_sound_encoder.h"

namespace {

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
  QMASoundInfo info = {};
  info.version = Kolmo::kQMAVersion;
  info.transformation = transform;
  info.architecture = coder;
  info.channelCount = channels;
  info.samplesPerSecond = 44100;
  info.blockDegree = degree;
  info.overlapDegree = 1;
  info.bitsPerSample = 16;
  return info;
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

class QMASoundCodec : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// One record of every preset, coder and channel count. The coders are
// lossless, so the decoded sound is the same for all four; the floors are
// the first measurement less half a decibel.
TEST_F(QMASoundCodec, LossyRoundTrips) {
  constexpr uint32_t kFrames = 44100;
  constexpr double kFloor[2][Kolmo::kQMAPresetCount] = {
      {28.39, 24.62, 22.64, 21.35, 20.35, 19.42, 20.82, 19.67, 17.85},
      {27.72, 24.67, 23.67, 22.53, 21.35, 20.55, 21.03, 20.50, 20.97},
  };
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

}  // namespace
