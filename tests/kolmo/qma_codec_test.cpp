// The old layer's QMA coder: units written through a Kolmo encode context
// decode in the newer decoder and in QMADecoder to the same samples, units
// follow each other in one file, and the parameter defaults.
#include "kolmo/qma_codec.h"

#include <gtest/gtest.h>

#include <iterator>
#include <type_traits>

#include <cmath>
#include <cstring>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "tests/kolmo/qma_lapped_info.h"
#include "tests/support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_streams.h"

namespace qma_codec_test {

using kolmo_test::Lapped;
using kolmo_test::MemoryInput;

class QMACodecTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    kolmoInitializeTransformTables();
    HeapBalancedTest::SetUp();
  }
};

std::vector<int16_t> Tone(uint32_t frames, uint32_t channels, uint32_t seed) {
  std::vector<int16_t> s(size_t{frames} * channels);
  uint32_t x = seed;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      x = x * 1103515245u + 12345u;
      s[size_t{i} * channels + c] =
          static_cast<int16_t>(4000 * std::sin(i * 0.031 * (c + 1)) + 1500 * std::sin(i * 0.27) + ((x >> 16) & 63));
    }
  return s;
}

QMABlockHeader Unit(uint32_t frames, bool key) {
  QMABlockHeader h{};
  h.version = 1;
  h.flags = key ? QMABlockHeader::flagKeyBlock : 0;
  h.sampleCount = frames;
  return h;
}

// One unit through QMADecoder from its coded bytes (a memory file behind a
// fresh context).
int32_t DecodeUnit(QMADecoder& decoder, const std::vector<uint8_t>& bytes, const QMABlockHeader& unit, void* out) {
  std::vector<uint8_t> copy(bytes);
  EMemoryFile in;
  in.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
  KolmoDecodeContext context;
  context.AttachFile(&in);
  return decoder.DecodeSound(&context, unit, out);
}

// A mono unit of one block of 2^degree written field by field: the start
// bit, division code `code`, its silent sets and the closing one, the end
// bit, then zero coefficients through the Kolmo-N coder.
std::vector<uint8_t> HandMadeUnit(uint32_t code, uint32_t degree) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), ZSL_SUCCESS);
  {
    KolmoEncodeContext context(4096);
    context.AttachFile(&file);
    Kolmo::MGLEncodeBitStream* bits = context.BitStream();
    bits->OutNBits(0, 1);
    bits->OutNBits(code << 30, 2);
    for (uint32_t t = 0; t <= (1u << code); ++t) {
      bits->OutNBits(0x5EF7BDEFu, 32);
      bits->OutNBits(1u << 16, 16);
    }
    bits->OutNBits(0, 1);
    Kolmo::QMAKolmoEncoder kolmo;
    kolmo.Bind(bits);
    EXPECT_EQ(kolmo.PrepareToEncode(), 0u);
    const std::vector<int16_t> zeros(size_t{1} << degree, 0);
    EXPECT_EQ(kolmo.EncodeSymbols(zeros.data(), static_cast<uint32_t>(zeros.size())), zeros.size());
    EXPECT_EQ(kolmo.Flush(), 0u);
  }
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Units coded one after another into one memory file: the bytes and where
// each unit ends. The first unit is the lead one unless `leads` says more.
struct CodedStream {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> ends;
};
CodedStream EncodeUnits(QMAEncoder& encoder, const std::vector<std::vector<int16_t>>& units, uint32_t channels,
                        const std::vector<uint32_t>& frameCounts = {}, uint32_t leadEvery = 0) {
  CodedStream out;
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), ZSL_SUCCESS);
  {
    KolmoEncodeContext context(4096);
    context.AttachFile(&file);
    for (size_t u = 0; u < units.size(); ++u) {
      const uint32_t frames =
          frameCounts.empty() ? static_cast<uint32_t>(units[u].size() / channels) : frameCounts[u];
      const bool lead = u == 0 || (leadEvery != 0 && u % leadEvery == 0);
      EXPECT_EQ(encoder.EncodeSound(&context, Unit(frames, lead), units[u].data()), 0) << u;
      out.ends.push_back(file.GetLength());
    }
  }
  out.bytes.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  return out;
}

// The units of a stream through one decoder and one context over the whole
// file, as the players read them; the samples one after another.
std::vector<int16_t> DecodeUnits(QMADecoder& decoder, const CodedStream& stream,
                                 const std::vector<uint32_t>& frames, uint32_t channels, uint32_t bits = 16,
                                 uint32_t leadEvery = 0) {
  std::vector<uint8_t> copy(stream.bytes);
  EMemoryFile in;
  in.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
  KolmoDecodeContext context;
  context.AttachFile(&in);
  std::vector<int16_t> all;
  uint32_t start = 0;
  for (size_t u = 0; u < frames.size(); ++u) {
    const size_t samples = size_t{frames[u]} * channels;
    std::vector<int16_t> out(bits == 8 ? (samples + 1) / 2 : samples);
    in.Seek(static_cast<int32_t>(start), 0);
    const bool lead = u == 0 || (leadEvery != 0 && u % leadEvery == 0);
    EXPECT_EQ(decoder.DecodeSound(&context, Unit(frames[u], lead), out.data()), 0) << u;
    all.insert(all.end(), out.begin(), out.end());
    start = stream.ends[u];
  }
  return all;
}

double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    signal += static_cast<double>(a[i]) * a[i];
    noise += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  }
  return noise == 0.0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Reads fields of coded bytes most significant bit first.
class FieldReader {
 public:
  explicit FieldReader(const std::vector<uint8_t>& b) : m_bytes(b) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_bit) v = (v << 1) | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
    return v;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_bit = 0;
};

// The nine preset rows and the coding fields they give the record.
TEST_F(QMACodecTest, PresetRows) {
  struct Row {
    int32_t emphasis, transientRatio, stepBy256;
    uint32_t degree;
    bool stereo;
  } rows[] = {{0, 2, 256, 9, false}, {0, 2, 140, 10, false}, {0, 2, 108, 10, true}, {1, 2, 95, 10, true},
              {1, 2, 85, 10, true},  {1, 2, 75, 10, true},   {2, 4, 57, 11, true},  {2, 6, 49, 11, true},
              {2, 8, 42, 12, true}};
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    for (uint16_t channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "preset " << i << ", " << channels << " channels");
      QMA_ENCODE_PARAMETER p;
      QMASoundInfo info{};
      info.channelCount = channels;
      ASSERT_EQ(p.SetPreset(i, &info), 0);
      EXPECT_EQ(p.shape, 4.0);
      EXPECT_EQ(p.base, 3.0);
      EXPECT_EQ(p.step, rows[i].stepBy256 / 256.0);
      EXPECT_EQ(p.emphasis, rows[i].emphasis);
      EXPECT_EQ(p.transientRatio, rows[i].transientRatio);
      EXPECT_EQ(info.version, 0x00020300u);
      EXPECT_EQ(info.transformation, rows[i].stereo && channels == 2 ? 0x105u : 5u);
      EXPECT_EQ(info.architecture, -1);
      EXPECT_EQ(info.blockDegree, rows[i].degree);
      EXPECT_EQ(info.overlapDegree, 1u);
    }
  }
  QMA_ENCODE_PARAMETER p;
  EXPECT_EQ(p.SetPreset(9, nullptr), 1);
}

TEST_F(QMACodecTest, ParameterDefaults) {
  QMAEncoder e;
  e.Parameter().step = 9.0;
  QMASoundInfo info{};
  Kolmo::MGLSoundEncodeParameter preset;
  info.channelCount = 2;
  info.samplesPerSecond = 22050;
  info.bitsPerSample = 16;
  ASSERT_EQ(preset.SetPreset(4, &info), 0);
  ASSERT_EQ(e.Initialize(info), 0);
  EXPECT_EQ(e.Parameter().shape, 4.0);
  EXPECT_EQ(e.Parameter().base, 3.0);
  EXPECT_EQ(e.Parameter().step, 0.5);
  EXPECT_EQ(e.Parameter().emphasis, 1);
  EXPECT_EQ(e.Parameter().transientRatio, 2);
  // One record: the old name is the newer coder's.
  static_assert(std::is_same_v<QMA_ENCODE_PARAMETER, Kolmo::MGLSoundEncodeParameter>);
  // Set before Initialize, parameters are reset; set after, they stay.
  QMA_ENCODE_PARAMETER custom;
  custom.step = 2.5;
  custom.emphasis = 0;
  e.SetParameter(custom);
  ASSERT_EQ(e.Initialize(info), 0);
  EXPECT_EQ(e.Parameter().step, 0.5);
  e.SetParameter(custom);
  EXPECT_EQ(e.Parameter().step, 2.5);
  EXPECT_EQ(e.Parameter().emphasis, 0);
  e.Delete();
  info.channelCount = 3;
  EXPECT_EQ(e.Initialize(info), 1);
  QMADecoder d;
  EXPECT_EQ(d.Initialize(info), 1);
  std::vector<int16_t> out(16);
  KolmoDecodeContext context;
  EXPECT_EQ(d.DecodeSound(&context, Unit(4, true), out.data()), 1);
}

TEST_F(QMACodecTest, UnitsDecodeAlikeInBothDecoders) {
  const struct {
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels;
    uint32_t bits;
  } cases[] = {
      {Kolmo::kQMATransformLapped, Kolmo::kQMACoderHuffman, 1, 16},
      {Kolmo::kQMATransformStereo, Kolmo::kQMACoderKolmo, 2, 16},
      {Kolmo::kQMATransformLapped, Kolmo::kQMACoderPlanes, 2, 16},
      {Kolmo::kQMATransformLossless, Kolmo::kQMACoderPlanes, 2, 16},
      {Kolmo::kQMATransformLossless, Kolmo::kQMACoderPlanes, 1, 8},
  };
  const uint32_t frames[] = {3000, 1024, 777};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transformation << " " << c.architecture << " " << c.channels);
    QMASoundInfo info{};
    info.version = Kolmo::kQMAVersion;
    info.transformation = c.transformation;
    info.architecture = c.architecture;
    info.channelCount = c.channels;
    info.samplesPerSecond = 22050;
    info.blockDegree = 10;
    info.overlapDegree = 1;
    info.bitsPerSample = c.bits;
    QMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    // All units into one file, one after another.
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), ZSL_SUCCESS);
    std::vector<std::vector<int16_t>> inputs;
    std::vector<uint32_t> ends;
    {
      KolmoEncodeContext context(4096);
      context.AttachFile(&file);
      for (size_t u = 0; u < std::size(frames); ++u) {
        inputs.push_back(Tone(frames[u], c.channels, static_cast<uint32_t>(u)));
        ASSERT_EQ(encoder.EncodeSound(&context, Unit(frames[u], u == 0), inputs.back().data()), 0);
        ends.push_back(file.GetLength());
      }
    }
    encoder.Delete();
    std::vector<uint8_t> all(file.GetBuffer(), file.GetBuffer() + file.GetLength());

    Kolmo::MGLSoundDecoder newer;
    ASSERT_EQ(newer.Initialize(&info), 0);
    QMADecoder old;
    ASSERT_EQ(old.Initialize(info), 0);
    EMemoryFile in;
    in.Attach(all.data(), static_cast<uint32_t>(all.size()));
    KolmoDecodeContext context;
    context.AttachFile(&in);
    uint32_t start = 0;
    for (size_t u = 0; u < std::size(frames); ++u) {
      const size_t samples = size_t{frames[u]} * c.channels;
      const QMABlockHeader unit = Unit(frames[u], u == 0);
      std::vector<uint8_t> slice(all.begin() + start, all.begin() + ends[u]);
      MemoryInput source(slice);
      Kolmo::MGLDecodeBitStream bits(4096);
      bits.AttachInputStream(&source);
      std::vector<int16_t> a(samples), b(samples, 1);
      ASSERT_EQ(newer.DecodeSound(&bits, &unit, a.data()), 0);
      // The context reads the file from the unit's first byte.
      in.Seek(static_cast<int32_t>(start), 0);
      ASSERT_EQ(old.DecodeSound(&context, unit, b.data()), 0);
      if (c.bits == 8) {
        a.resize((samples + 1) / 2);
        b.resize((samples + 1) / 2);
      }
      EXPECT_EQ(a, b) << u;
      if (c.transformation == Kolmo::kQMATransformLossless) {
        if (c.bits == 16) { EXPECT_EQ(b, inputs[u]); }
      }
      start = ends[u];
    }
  }
}

// Units the old decoder refuses although the newer one may take them, and
// units cut short: 1, nothing sized by the header, the decoder still usable.
TEST_F(QMACodecTest, CraftedUnitsFail) {
  const QMASoundInfo info = Lapped(Kolmo::kQMATransformLapped, Kolmo::kQMACoderKolmo, 1, 12);
  QMADecoder old;
  ASSERT_EQ(old.Initialize(info), 0);
  Kolmo::MGLSoundDecoder newer;
  ASSERT_EQ(newer.Initialize(&info), 0);
  std::vector<int16_t> out(4096, 7);
  // Division code 3 (eight sub-blocks): the newer decoder restores the
  // silence, the old one refuses the unit; code 2 decodes in both.
  const std::vector<uint8_t> eight = HandMadeUnit(3, 12);
  {
    kolmo_test::MemoryInput source(eight);
    Kolmo::MGLDecodeBitStream bits(4096);
    bits.AttachInputStream(&source);
    const QMABlockHeader unit = Unit(4096, true);
    ASSERT_EQ(newer.DecodeSound(&bits, &unit, out.data()), 0);
  }
  EXPECT_EQ(DecodeUnit(old, eight, Unit(4096, true), out.data()), 1);
  std::fill(out.begin(), out.end(), int16_t{7});
  EXPECT_EQ(DecodeUnit(old, HandMadeUnit(2, 12), Unit(4096, true), out.data()), 0);
  EXPECT_EQ(out, std::vector<int16_t>(4096, 0));
  // Sample counts above the unit limit are refused before anything reads
  // or sizes (the output buffer here is far too small for them).
  for (uint32_t count : {kQMAUnitSampleLimit + 1, 1u << 30, 0xFFFFFFFFu})
    EXPECT_EQ(DecodeUnit(old, eight, Unit(count, true), out.data()), 1) << count;
  // A well-formed unit just above the limit (the newer coder's records may
  // be longer) is refused too; one at the limit decodes.
  {
    QMASoundInfo pcm = Lapped(Kolmo::kQMATransformLossless, Kolmo::kQMACoderPlanes, 1);
    pcm.bitsPerSample = 8;
    for (uint32_t count : {kQMAUnitSampleLimit, kQMAUnitSampleLimit + 1}) {
      SCOPED_TRACE(count);
      std::vector<uint8_t> flat(count, 0x80), decoded(count, 0);
      // The newer coder writes it; this encoder refuses what its decoder would.
      QMAEncoder e;
      ASSERT_EQ(e.Initialize(pcm), 0);
      Kolmo::MGLSoundEncoder newer;
      ASSERT_EQ(newer.Open(&pcm), 0);
      const QMABlockHeader unit = Unit(count, true);
      {
        EMemoryFile own;
        ASSERT_EQ(own.Create(0), ZSL_SUCCESS);
        KolmoEncodeContext context(4096);
        context.AttachFile(&own);
        EXPECT_EQ(e.EncodeSound(&context, unit, flat.data()), count > kQMAUnitSampleLimit ? 1 : 0);
      }
      EMemoryFile f;
      ASSERT_EQ(f.Create(0), ZSL_SUCCESS);
      {
        KolmoEncodeContext context(4096);
        context.AttachFile(&f);
        ASSERT_EQ(newer.EncodeBlock(context.BitStream(), &unit, flat.data()), 0);
        ASSERT_EQ(context.Flush(), 0u);
      }
      QMADecoder d;
      ASSERT_EQ(d.Initialize(pcm), 0);
      const std::vector<uint8_t> bytes(f.GetBuffer(), f.GetBuffer() + f.GetLength());
      EXPECT_EQ(DecodeUnit(d, bytes, Unit(count, true), decoded.data()), count > kQMAUnitSampleLimit ? 1 : 0);
    }
  }
  // Cut units of a real stream, every few bytes.
  QMAEncoder encoder;
  ASSERT_EQ(encoder.Initialize(info), 0);
  const std::vector<int16_t> tone = Tone(4096, 1, 3);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), ZSL_SUCCESS);
  {
    KolmoEncodeContext context(4096);
    context.AttachFile(&file);
    ASSERT_EQ(encoder.EncodeSound(&context, Unit(4096, true), tone.data()), 0);
  }
  const std::vector<uint8_t> coded(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  for (size_t cut = 0; cut < coded.size(); cut += 1 + coded.size() / 16) {
    const std::vector<uint8_t> part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(DecodeUnit(old, part, Unit(4096, true), out.data()), 1) << cut;
  }
  ASSERT_EQ(DecodeUnit(old, coded, Unit(4096, true), out.data()), 0);
  // After Delete nothing decodes until the next Initialize.
  old.Delete();
  EXPECT_EQ(DecodeUnit(old, coded, Unit(4096, true), out.data()), 1);
  ASSERT_EQ(old.Initialize(info), 0);
  EXPECT_EQ(DecodeUnit(old, coded, Unit(4096, true), out.data()), 0);
}

// The information records the old decoder and encoder take: the newer
// one's, without the gamma coder.
TEST_F(QMACodecTest, DecoderChecksTheInformation) {
  const struct {
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels, bits, degree, lapping;
    int32_t expected;
  } cases[] = {
      {Kolmo::kQMATransformLapped, -1, 1, 16, 8, 1, 0},       {Kolmo::kQMATransformStereo, -4, 2, 16, 12, 1, 0},
      {Kolmo::kQMATransformStereo, -16, 1, 16, 10, 1, 0},     {Kolmo::kQMATransformLapped, -2, 1, 16, 10, 1, 1},
      {Kolmo::kQMATransformLapped, -8, 1, 16, 10, 1, 1},      {Kolmo::kQMATransformLapped, -1, 3, 16, 10, 1, 1},
      {Kolmo::kQMATransformLapped, -1, 1, 8, 10, 1, 1},       {Kolmo::kQMATransformLapped, -1, 1, 16, 7, 1, 1},
      {Kolmo::kQMATransformLapped, -1, 1, 16, 13, 1, 1},      {Kolmo::kQMATransformLapped, -1, 1, 16, 10, 2, 1},
      {Kolmo::kQMATransformLossless, -4, 2, 8, 0, 0, 0},      {Kolmo::kQMATransformLossless, -4, 1, 16, 0, 0, 0},
      {Kolmo::kQMATransformLossless, -1, 1, 16, 0, 0, 1},     {Kolmo::kQMATransformLossless, -4, 1, 12, 0, 0, 1},
      {7, -1, 1, 16, 10, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.transformation << std::dec << " " << c.architecture << " "
                                    << c.channels << " " << c.bits << " " << c.degree);
    QMASoundInfo info = Lapped(c.transformation, c.architecture, c.channels, c.degree);
    info.bitsPerSample = c.bits;
    info.overlapDegree = c.lapping;
    QMADecoder d;
    EXPECT_EQ(d.Initialize(info), c.expected);
    // The encoder takes what the decoder takes.
    QMAEncoder e;
    EXPECT_EQ(e.Initialize(info), c.expected);
    std::vector<int16_t> out(64);
    if (c.expected != 0) {
      EXPECT_EQ(DecodeUnit(d, std::vector<uint8_t>(16, 0), Unit(4, true), out.data()), 1);
    }
  }
}

// Differential PCM gives the samples back bit for bit, over units that
// continue the coder's statistics; 8-bit differences wrap (0x7F then 0x01
// give 0x7F, 0x80).
TEST_F(QMACodecTest, DeltaPCMRoundTripsAreExact) {
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t channels : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      QMASoundInfo info = Lapped(Kolmo::kQMATransformLossless, Kolmo::kQMACoderPlanes, channels);
      info.bitsPerSample = bits;
      const std::vector<uint32_t> frames = {1000, 1, 2501};
      std::vector<std::vector<int16_t>> units;
      uint32_t x = bits * 7 + channels;
      for (uint32_t f : frames) {
        const size_t bytes = size_t{f} * channels * bits / 8;
        std::vector<uint8_t> raw(bytes + (bytes & 1));
        for (size_t i = 0; i < bytes; ++i) {
          x = x * 1103515245u + 12345u;
          // Runs of extremes and steps between them, so every sum wraps.
          raw[i] = i % 5 == 0 ? 0x7F : i % 5 == 1 ? 0x80 : static_cast<uint8_t>(x >> 24);
        }
        std::vector<int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), raw.size());
        units.push_back(samples);
      }
      QMAEncoder encoder;
      ASSERT_EQ(encoder.Initialize(info), 0);
      const CodedStream stream = EncodeUnits(encoder, units, channels, frames);
      QMADecoder decoder;
      ASSERT_EQ(decoder.Initialize(info), 0);
      const std::vector<int16_t> decoded = DecodeUnits(decoder, stream, frames, channels, bits);
      std::vector<int16_t> expected;
      for (const auto& u : units) expected.insert(expected.end(), u.begin(), u.end());
      ASSERT_EQ(decoded.size(), expected.size());
      if (bits == 8) {
        // Compare bytes (a unit's odd last byte is padding).
        size_t at = 0;
        const auto* d = reinterpret_cast<const uint8_t*>(decoded.data());
        const auto* e = reinterpret_cast<const uint8_t*>(expected.data());
        for (size_t u = 0; u < units.size(); ++u) {
          const size_t n = size_t{frames[u]} * channels;
          EXPECT_EQ(std::memcmp(d + at, e + at, n), 0) << u;
          at += units[u].size() * 2;
        }
      } else {
        EXPECT_EQ(decoded, expected);
      }
    }
  }
}

// The signal-to-noise floors (dB) of the presets: the first measurement
// per preset over tones at 44.1 kHz (worst of coders and channel counts).
constexpr double kFloor[Kolmo::kQMAPresetCount] = {31.66, 28.63, 26.51, 24.55, 24.09, 22.11, 22.88, 21.52, 21.71};

// Every preset with the three coders over three units (a lead and two that
// continue), mono and stereo: the decoded sound keeps at least the floor
// (dB) measured for its preset, minus a margin of 0.5 dB.
TEST_F(QMACodecTest, LossyRoundTripsKeepTheirFloors) {
  const std::vector<uint32_t> frames = {2600, 1100, 3000};
  for (uint32_t preset = 0; preset < Kolmo::kQMAPresetCount; ++preset) {
    for (int32_t coder : {Kolmo::kQMACoderHuffman, Kolmo::kQMACoderPlanes, Kolmo::kQMACoderKolmo}) {
      for (uint32_t channels : {1u, 2u}) {
        if (channels == 1 && coder == Kolmo::kQMACoderPlanes) continue;  // the same code as -1
        SCOPED_TRACE(testing::Message() << "preset " << preset << ", coder " << coder << ", " << channels);
        QMASoundInfo info{};
        info.channelCount = channels;
        info.samplesPerSecond = 44100;
        info.bitsPerSample = 16;
        QMA_ENCODE_PARAMETER settings;
        ASSERT_EQ(settings.SetPreset(preset, &info), 0);
        info.architecture = coder;
        QMAEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0);
        encoder.SetParameter(settings);
        std::vector<std::vector<int16_t>> units;
        std::vector<int16_t> all;
        for (size_t u = 0; u < frames.size(); ++u) {
          units.push_back(Tone(frames[u], channels, static_cast<uint32_t>(u + preset)));
          all.insert(all.end(), units.back().begin(), units.back().end());
        }
        const CodedStream stream = EncodeUnits(encoder, units, channels);
        QMADecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0);
        const std::vector<int16_t> decoded = DecodeUnits(decoder, stream, frames, channels);
        const double snr = SnrDb(all, decoded);
        EXPECT_GE(snr, kFloor[preset] - 0.5);
      }
    }
  }
}

// Fixed inputs give fixed bytes, in both build passes. The pinned bytes
// are also decoded and compared with the sound they were made from, so a
// fault the encoder wrote into its own pins cannot pass: differential PCM
// comes back exactly, a lossy preset near its floor.
TEST_F(QMACodecTest, CodedBytesArePinned) {
  const struct {
    uint32_t preset;  // 9: differential PCM
    int32_t coder;
    uint32_t channels;
    uint64_t hash;
  } cases[] = {{0, -1, 1, 0x85f62a75c7171c53ull}, {3, -1, 2, 0x8b4b8c40c5158b36ull}, {5, -16, 2, 0x4216ab68f862eae4ull},
      {8, -4, 2, 0x4ba9ad2b2ef6f202ull}, {1, -16, 2, 0xcdbf132982a7512eull}, {9, -4, 2, 0x95f7d8080da38365ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << ", coder " << c.coder << ", " << c.channels);
    QMASoundInfo info{};
    info.channelCount = c.channels;
    info.samplesPerSecond = 22050;
    info.bitsPerSample = 16;
    QMA_ENCODE_PARAMETER settings;
    if (c.preset < Kolmo::kQMAPresetCount) {
      ASSERT_EQ(settings.SetPreset(c.preset, &info), 0);
    } else {
      info.transformation = Kolmo::kQMATransformLossless;
    }
    info.architecture = c.coder;
    QMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameter(settings);
    const std::vector<std::vector<int16_t>> units = {Tone(1500, c.channels, 11), Tone(700, c.channels, 12)};
    const CodedStream stream = EncodeUnits(encoder, units, c.channels);
    EXPECT_EQ(Fnv1a(stream.bytes), c.hash);

    QMADecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    std::vector<int16_t> source = units[0];
    source.insert(source.end(), units[1].begin(), units[1].end());
    const std::vector<int16_t> decoded = DecodeUnits(decoder, stream, {1500, 700}, c.channels);
    ASSERT_EQ(decoded.size(), source.size());
    if (c.preset < Kolmo::kQMAPresetCount) {
      // Short units at 22.05 kHz keep the floor within 3 dB.
      EXPECT_GE(SnrDb(source, decoded), kFloor[c.preset] - 3.0);
    } else {
      EXPECT_EQ(decoded, source);
    }
  }
}

// Streams of the newer encoder decode here to the newer decoder's samples,
// and this encoder's streams there to this decoder's (the other way is
// UnitsDecodeAlikeInBothDecoders).
TEST_F(QMACodecTest, NewerStreamsDecodeHereAlike) {
  const struct {
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels, bits;
  } cases[] = {
      {Kolmo::kQMATransformStereo, Kolmo::kQMACoderHuffman, 2, 16},
      {Kolmo::kQMATransformLapped, Kolmo::kQMACoderKolmo, 1, 16},
      {Kolmo::kQMATransformStereo, Kolmo::kQMACoderKolmo, 2, 16},
      {Kolmo::kQMATransformLossless, Kolmo::kQMACoderPlanes, 2, 16},
  };
  const uint32_t frames[] = {2000, 900, 1500};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transformation << " " << c.architecture << " " << c.channels);
    QMASoundInfo info = Lapped(c.transformation, c.architecture, c.channels, 9);
    info.bitsPerSample = c.bits;
    Kolmo::MGLSoundEncoder newer;
    ASSERT_EQ(newer.Open(&info), 0);
    // Each unit its own bytes, written through a bare bit stream.
    std::vector<std::vector<uint8_t>> units;
    for (size_t u = 0; u < std::size(frames); ++u) {
      const std::vector<int16_t> input = Tone(frames[u], c.channels, static_cast<uint32_t>(40 + u));
      EMemoryFile file;
      ASSERT_EQ(file.Create(0), ZSL_SUCCESS);
      {
        KolmoEncodeContext context(4096);
        context.AttachFile(&file);
        const QMABlockHeader unit = Unit(frames[u], u == 0);
        ASSERT_EQ(newer.EncodeBlock(context.BitStream(), &unit, input.data()), 0);
        ASSERT_EQ(context.Flush(), 0u);
      }
      units.emplace_back(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }
    Kolmo::MGLSoundDecoder reference;
    ASSERT_EQ(reference.Initialize(&info), 0);
    QMADecoder old;
    ASSERT_EQ(old.Initialize(info), 0);
    KolmoDecodeContext context;
    for (size_t u = 0; u < std::size(frames); ++u) {
      const QMABlockHeader unit = Unit(frames[u], u == 0);
      std::vector<int16_t> a(size_t{frames[u]} * c.channels), b(a.size(), 1);
      kolmo_test::MemoryInput source(units[u]);
      Kolmo::MGLDecodeBitStream bits(4096);
      bits.AttachInputStream(&source);
      ASSERT_EQ(reference.DecodeSound(&bits, &unit, a.data()), 0);
      EMemoryFile in;
      in.Attach(units[u].data(), static_cast<uint32_t>(units[u].size()));
      context.AttachFile(&in);
      ASSERT_EQ(old.DecodeSound(&context, unit, b.data()), 0);
      EXPECT_EQ(a, b) << u;
    }
  }
}

// A silent unit codes its fields as the old decoder reads them: the start
// bit, division code 2 (a silent group is "as active" as the mean before
// it), four silent sub-block sets (weight code 0x5EF7BDEF with the default
// odd weight code 1, scale 1), the closing set, the end bit.
// Identical channels rotate by code 2 in every sub-block.
TEST_F(QMACodecTest, SilenceAndIdenticalChannelsCodeTheirFields) {
  {
    const QMASoundInfo info = Lapped(Kolmo::kQMATransformLapped, Kolmo::kQMACoderHuffman, 1, 8);
    QMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    const CodedStream stream = EncodeUnits(encoder, {std::vector<int16_t>(256, 0)}, 1);
    FieldReader r(stream.bytes);
    EXPECT_EQ(r.Get(1), 0u);
    // No group is more active than the mean of those before it... nor
    // less: 0 >= 2 x 0 divides the block.
    EXPECT_EQ(r.Get(2), 2u);
    for (int set = 0; set < 5; ++set) {
      EXPECT_EQ(r.Get(32), 0x5EF7BDEFu) << set;
      EXPECT_EQ(r.Get(16), 1u) << set;
    }
    EXPECT_EQ(r.Get(1), 0u);
    QMADecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    std::vector<int16_t> out(256, 5);
    EXPECT_EQ(DecodeUnit(decoder, stream.bytes, Unit(256, true), out.data()), 0);
    EXPECT_EQ(out, std::vector<int16_t>(256, 0));
  }
  {
    const QMASoundInfo info = Lapped(Kolmo::kQMATransformStereo, Kolmo::kQMACoderHuffman, 2, 8);
    QMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    // Steady, so one sub-block per block: two blocks give a lead and an
    // internal set, then the closing one.
    std::vector<int16_t> same(512 * 2);
    for (uint32_t i = 0; i < 512; ++i)
      same[2 * i] = same[2 * i + 1] = static_cast<int16_t>(3000 * std::sin(i * 0.05));
    const CodedStream stream = EncodeUnits(encoder, {same}, 2);
    FieldReader r(stream.bytes);
    EXPECT_EQ(r.Get(1), 0u);
    EXPECT_EQ(r.Get(2), 0u);  // block 0: division 0
    EXPECT_EQ(r.Get(2), 2u);  // lead rotation
    r.Get(48);
    EXPECT_EQ(r.Get(2), 0u);  // block 1: division 0
    EXPECT_EQ(r.Get(4), 0xAu);  // even and odd rotations
    r.Get(48);
    EXPECT_EQ(r.Get(2), 2u);  // closing rotation
  }
}

}  // namespace
