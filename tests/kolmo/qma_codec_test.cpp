// The old layer's QMA coder: units written through a Kolmo encode context
// decode in the newer decoder and in QMADecoder to the same samples, units
// follow each other in one file, and the parameter defaults.
#include "kolmo/qma_codec.h"

#include <gtest/gtest.h>

#include <iterator>
#include <type_traits>

#include <cmath>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "tests/support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_streams.h"

namespace {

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

}  // namespace
