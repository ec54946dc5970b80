// WAVE files of every converted format, made once by ffmpeg
// (tests/data/wave/make.sh), decode to what libsndfile reads from them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_wave_acm_decode_stream.h"
#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "platform/audio_converter.h"
#include "support/test_data.h"
#include "system/s_memory_file.h"
#include "wave_builder.h"

namespace mgl_wave_conversion_test {

using MirelGL::MGLWaveFormAudioDecoder;
using wave_test::Bytes;

struct Decoded {
  MirelGL::MGLSoundFormat format = {};
  bool converting = false;
  int64_t totalLength = 0;
  std::vector<int16_t> samples;  // as 16-bit, interleaved
};

int16_t ToShort(const uint8_t* p, uint32_t bits) {
  switch (bits) {
    case 8: return static_cast<int16_t>((p[0] - 128) * 256);
    case 16: return static_cast<int16_t>(p[0] | p[1] << 8);
    case 24: return static_cast<int16_t>(p[1] | p[2] << 8);
    default: return static_cast<int16_t>(p[2] | p[3] << 8);
  }
}

std::vector<int16_t> ToShorts(const Bytes& pcm, uint32_t bits) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + bits / 8 <= pcm.size(); i += bits / 8) out.push_back(ToShort(&pcm[i], bits));
  return out;
}

Bytes DecodeAll(MGLWaveFormAudioDecoder& decoder) {
  Bytes pcm;
  while (uint32_t n = decoder.DecodeNext()) {
    size_t at = pcm.size();
    pcm.resize(at + n);
    EXPECT_EQ(decoder.ReadDecodedBuffer(pcm.data() + at, n, 0), n);
  }
  return pcm;
}

Decoded Decode(const std::string& name) {
  Decoded d;
  MGLWaveFormAudioDecoder decoder;
  std::string path = TestDataPath("wave/" + name).string();
  std::u16string wide(path.begin(), path.end());
  EXPECT_EQ(decoder.Open(wide.c_str(), nullptr), 0) << name;
  EXPECT_EQ(decoder.GetFormat(&d.format), 0);
  d.converting = decoder.IsConverting();
  d.totalLength = decoder.GetTotalLength();
  d.samples = ToShorts(DecodeAll(decoder), d.format.bitsPerSample);
  return d;
}

std::vector<int16_t> ReadWithSndfile(const std::string& name, int& channels, int& rate) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(TestDataPath("wave/" + name).c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
  if (!f) return {};
  std::vector<int16_t> out(static_cast<size_t>(info.frames) * info.channels);
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    // libsndfile hands float data to shorts unscaled: scale it here.
    std::vector<float> f32(out.size());
    f32.resize(static_cast<size_t>(sf_readf_float(f, f32.data(), info.frames)) * info.channels);
    out.resize(f32.size());
    for (size_t i = 0; i < f32.size(); ++i) out[i] = static_cast<int16_t>(std::lrint(f32[i] * 32767.0f));
  } else {
    out.resize(static_cast<size_t>(sf_readf_short(f, out.data(), info.frames)) * info.channels);
  }
  sf_close(f);
  channels = info.channels;
  rate = info.samplerate;
  return out;
}

TEST(WaveConversion, MatchesLibsndfile) {
  struct Case {
    const char* name;
    bool converting;
    uint32_t bits;
    int tolerance;
  };
  const Case cases[] = {
      {"pcm8.wav", false, 8, 0},          {"pcm16.wav", false, 16, 0},          {"pcm24.wav", false, 24, 0},
      {"pcm32.wav", false, 32, 0},        {"list_first.wav", false, 8, 0},      {"extensible24.wav", true, 16, 0},
      {"extensible32.wav", true, 16, 0},  {"float32.wav", true, 16, 1},         {"extensible_float.wav", true, 16, 1},
      {"alaw.wav", true, 16, 0},          {"mulaw.wav", true, 16, 0},           {"ima_adpcm.wav", true, 16, 1},
      {"ms_adpcm.wav", true, 16, 1},      {"gsm.wav", true, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.name);
    int channels = 0, rate = 0;
    std::vector<int16_t> expected = ReadWithSndfile(c.name, channels, rate);
    EXPECT_EQ(d.converting, c.converting);
    EXPECT_EQ(d.format.bitsPerSample, c.bits);
    EXPECT_EQ(d.format.channels, static_cast<uint32_t>(channels));
    EXPECT_EQ(d.format.frequency, static_cast<uint32_t>(rate));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(static_cast<size_t>(d.totalLength) * channels, d.samples.size());
    // Block formats decode whole blocks: a padded last block may add frames
    // past the count libsndfile takes from the "fact" chunk.
    ASSERT_GE(d.samples.size(), expected.size());
    EXPECT_LT(d.samples.size() - expected.size(), 2048u);
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      int diff = std::abs(d.samples[i] - expected[i]);
      if (diff > worst) {
        worst = diff;
        worstAt = i;
      }
    }
    EXPECT_LE(worst, c.tolerance) << "at sample " << worstAt << ": " << d.samples[worstAt] << " for "
                                  << expected[worstAt];
  }
}

TEST(WaveConversion, SeeksByWholeBlocks) {
  for (const char* name : {"ima_adpcm.wav", "ms_adpcm.wav", "alaw.wav", "float32.wav"}) {
    SCOPED_TRACE(name);
    Decoded all = Decode(name);
    std::string path = TestDataPath(std::string("wave/") + name).string();
    std::u16string wide(path.begin(), path.end());
    MGLWaveFormAudioDecoder decoder;
    ASSERT_EQ(decoder.Open(wide.c_str(), nullptr), 0);
    DecodeAll(decoder);  // leaves codec state behind, which a seek drops
    // The seek lands on the block holding the frame: at or before it.
    const int64_t frame = all.totalLength / 2;
    ASSERT_EQ(decoder.SeekPosition(frame), 0);
    std::vector<int16_t> tail = ToShorts(DecodeAll(decoder), 16);
    uint32_t channels = all.format.channels;
    ASSERT_GE(tail.size(), (all.totalLength - frame) * channels);
    size_t start = all.samples.size() - tail.size();
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.samples.begin() + start));
    ASSERT_EQ(decoder.SeekPosition(all.totalLength + 5000), 0);  // clamped to the end
    EXPECT_EQ(decoder.DecodeNext(), 0u);
    ASSERT_EQ(decoder.SeekPosition(0), 0);
    EXPECT_EQ(ToShorts(DecodeAll(decoder), 16), all.samples);
  }
}

TEST(WaveConversion, RefusesFormatsWithoutConverter) {
  MGLWaveFormAudioDecoder decoder;
  std::string path = TestDataPath("wave/mp3.wav").string();
  std::u16string wide(path.begin(), path.end());
  EXPECT_EQ(decoder.Open(wide.c_str(), nullptr), 1);
  MirelGL::MGLSoundFormat format;
  EXPECT_EQ(decoder.GetFormat(&format), 1);
}

TEST(WaveConversion, StreamSizesGoByWholeBlocks) {
  // GSM 6.10: 65-byte blocks of 320 frames, 640 bytes of mono PCM.
  Bytes format = wave_test::Format(0x31, 1, 8000, 0);
  format[12] = 65;
  format[13] = 0;
  wave_test::Put16(format, 2);
  wave_test::Put16(format, 320);
  MirelGL::MGLWaveACMDecodeStream stream;
  ASSERT_EQ(stream.Open(format.data(), static_cast<uint32_t>(format.size())), 0);
  EXPECT_TRUE(stream.IsConverting());
  const uint8_t* dest = stream.GetDestFormat();
  EXPECT_EQ(dest[0] | dest[1] << 8, 1);
  EXPECT_EQ(dest[12], 2);
  EXPECT_EQ(dest[14], 16);
  EXPECT_EQ(stream.GetDestSize(64), 0u);
  EXPECT_EQ(stream.GetDestSize(65 * 3 + 64), 640u * 3);
  EXPECT_EQ(stream.GetSourceSize(639), 0u);
  EXPECT_EQ(stream.GetSourceSize(16384), 65u * 25);
  // A block given in two pieces converts once whole.
  Bytes block(65, 0);
  EXPECT_EQ(stream.Convert(block.data(), 40), 40u);
  EXPECT_EQ(stream.GetOutputLength(), 0u);
  EXPECT_EQ(stream.Convert(block.data() + 40, 25), 25u);
  EXPECT_EQ(stream.GetOutputLength(), 640u);
  stream.Reset();
  EXPECT_EQ(stream.GetOutputLength(), 0u);

  // PCM passes through without a converter.
  Bytes pcm = wave_test::Format(1, 2, 8000, 16);
  ASSERT_EQ(stream.Open(pcm.data(), static_cast<uint32_t>(pcm.size())), 0);
  EXPECT_FALSE(stream.IsConverting());
  EXPECT_EQ(stream.GetDestSize(7), 7u);
  EXPECT_EQ(stream.Convert("abc", 3), 3u);
  char out[4] = {};
  EXPECT_EQ(stream.ReadOutput(out, 4), 3u);
  EXPECT_STREQ(out, "abc");
}

}  // namespace

namespace mgl_wave_conversion_test {

// Cut and damaged copies of every fixture open or fail cleanly and decode
// to a bounded end.
TEST(WaveConversion, SurvivesCutAndDamagedFiles) {
  for (const char* name : {"pcm16.wav", "ms_adpcm.wav", "ima_adpcm.wav", "gsm.wav", "extensible_float.wav", "mp3.wav"}) {
    SCOPED_TRACE(name);
    std::string whole = ReadTestData(std::string("wave/") + name);
    ASSERT_FALSE(whole.empty());
    uint32_t seed = 12345;
    for (int round = 0; round < 24; ++round) {
      Bytes bytes(whole.begin(), whole.end());
      if (round < 12) {
        bytes.resize(bytes.size() * round / 12 + round);  // cut, through the header for the first few
      } else {
        for (int k = 0; k < 8; ++k) {
          seed = seed * 1103515245u + 12345u;
          bytes[(seed >> 8) % (round < 18 ? 96 : bytes.size())] ^= static_cast<uint8_t>(seed >> 24 | 1);
        }
      }
      MSystem::SMemoryReferenceFile file;
      file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
      MGLWaveFormAudioDecoder decoder;
      if (decoder.Create(&file, false) != 0) continue;
      uint64_t produced = 0;
      int blocks = 0;
      while (uint32_t n = decoder.DecodeNext()) {
        produced += n;
        ASSERT_LT(++blocks, 100000);
      }
      MirelGL::MGLSoundFormat format;
      ASSERT_EQ(decoder.GetFormat(&format), 0);
      uint64_t frameBytes = format.channels * format.bitsPerSample / 8;
      EXPECT_LE(produced, (static_cast<uint64_t>(decoder.GetTotalLength()) + 1) * frameBytes);
      decoder.SeekPosition(decoder.GetTotalLength() / 3);
      decoder.DecodeNext();
    }
  }
}

}  // namespace

namespace mgl_wave_conversion_test {

TEST(WaveConversion, RefusedFileKeepsTheOpenOne) {
  std::string ima = ReadTestData("wave/ima_adpcm.wav");
  std::string mp3 = ReadTestData("wave/mp3.wav");
  MSystem::SMemoryReferenceFile first, second;
  first.AttachMemory(ima.data(), static_cast<uint32_t>(ima.size()));
  second.AttachMemory(mp3.data(), static_cast<uint32_t>(mp3.size()));
  MGLWaveFormAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&first, false), 0);
  uint32_t n = decoder.DecodeNext();
  ASSERT_GT(n, 0u);
  Bytes block(n);
  decoder.ReadDecodedBuffer(block.data(), n, 0);
  EXPECT_EQ(decoder.Create(&second, false), 1);
  EXPECT_TRUE(decoder.IsConverting());
  ASSERT_EQ(decoder.SeekPosition(0), 0);
  ASSERT_EQ(decoder.DecodeNext(), n);
  Bytes again(n);
  decoder.ReadDecodedBuffer(again.data(), n, 0);
  EXPECT_EQ(again, block);
}

}  // namespace

namespace mgl_wave_conversion_test {

// The format block of the extensible format with a PCM (1) or float (3)
// sub-format.
Bytes Extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t sub) {
  Bytes f = wave_test::Format(0xFFFE, channels, rate, bits);
  wave_test::Put16(f, 22);
  wave_test::Put16(f, bits);
  wave_test::Put32(f, 0);  // channel mask
  wave_test::Put16(f, sub);
  const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  f.insert(f.end(), rest, rest + 14);
  return f;
}

// Samples of every kind the float and extensible formats hold, converted
// in whole runs here, give the bytes the platform converter gives one
// frame at a time: integer tops, floats x 32768 rounded to nearest (ties
// to even) and clamped, out of range included, NaN as silence.
TEST(WaveConversion, PlainSamplesMatchThePlatformConverter) {
  std::vector<double> values = {0.0, 1.0, -1.0, 0.99999, -0.99999, 1.5, -7.0, 0.5 / 32768, 1.5 / 32768, -0.5 / 32768,
                                2.5 / 32768, 1e-9, 123.25 / 32768, std::nan("")};
  uint32_t seed = 99;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back((int32_t(seed) / 2147483648.0) * 1.2);
  }
  // extra: bytes a block holds past its frame (whole frames more, and a
  // partial one, which is dropped).
  struct Case {
    uint16_t tag, sub, bits, channels, extra;
  } cases[] = {{3, 3, 32, 1, 0},      {3, 3, 32, 2, 0},      {3, 3, 64, 2, 0},      {0xFFFE, 3, 32, 6, 0},
               {0xFFFE, 3, 64, 1, 0}, {0xFFFE, 1, 8, 2, 0},  {0xFFFE, 1, 16, 3, 0}, {0xFFFE, 1, 24, 2, 0},
               {0xFFFE, 1, 32, 5, 0}, {3, 3, 32, 2, 9},      {0xFFFE, 1, 24, 2, 7}, {0xFFFE, 1, 8, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " bits " << c.bits << " channels " << c.channels
                                    << " extra " << c.extra);
    Bytes format = c.tag == 3 ? wave_test::Format(3, c.channels, 44100, c.bits)
                              : Extensible(c.channels, 44100, c.bits, c.sub);
    const uint32_t frameBytes = c.channels * c.bits / 8u, blockBytes = frameBytes + c.extra;
    format[12] = uint8_t(blockBytes);
    format[13] = uint8_t(blockBytes >> 8);
    Bytes data;
    const size_t samples = values.size() / c.channels * c.channels;
    const uint32_t framesPerBlock = blockBytes / frameBytes;
    for (size_t i = 0; i < samples; ++i) {
      // After each block's whole frames, the filler of a partial one.
      if (i && i % (size_t{c.channels} * framesPerBlock) == 0) data.insert(data.end(), blockBytes % frameBytes, 0x5A);
      const double v = values[i];
      uint8_t bytes[8];
      if (c.sub == 3 && c.bits == 32) {
        const float f = static_cast<float>(v);
        std::memcpy(bytes, &f, 4);
      } else if (c.sub == 3) {
        std::memcpy(bytes, &v, 8);
      } else {
        // Integers from the seed's bits, so every byte varies.
        seed = seed * 1664525u + 1013904223u;
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(seed >> (8 * k));
      }
      data.insert(data.end(), bytes, bytes + c.bits / 8);
    }
    // Whole blocks only.
    data.resize(data.size() / blockBytes * blockBytes);
    platform::AudioConverter* peer = platform::OpenAudioConverter(format.data(), format.size());
    ASSERT_NE(peer, nullptr);
    Bytes expected(data.size() / blockBytes * framesPerBlock * c.channels * 2);
    uint32_t used = 0, produced = 0;
    ASSERT_TRUE(platform::ConvertAudio(peer, data.data(), uint32_t(data.size()), expected.data(),
                                       uint32_t(expected.size()), true, &used, &produced));
    platform::CloseAudioConverter(peer);
    ASSERT_EQ(produced, expected.size());
    ASSERT_GT(produced, 2000u);

    MirelGL::MGLWaveACMDecodeStream stream;
    ASSERT_EQ(stream.Open(format.data(), uint32_t(format.size())), 0);
    EXPECT_TRUE(stream.IsConverting());
    EXPECT_EQ(stream.GetDestSize(uint32_t(data.size())), expected.size());
    // In odd pieces: a frame split between two calls waits for its rest.
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(data.size() - at, 1 + at % 977);
      stream.Convert(data.data() + at, uint32_t(n));
      at += n;
    }
    Bytes got(stream.GetOutputLength());
    stream.ReadOutput(got.data(), uint32_t(got.size()));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i += 2)
      ASSERT_EQ(got[i] | got[i + 1] << 8, expected[i] | expected[i + 1] << 8) << "sample " << i / 2;
  }
}

// Processor time, which a loaded machine does not stretch.
double ProcessorSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Float and wide integer files decode in whole blocks: 4 s of mono float
// audio (and of 24- and 32-bit extensible audio) take far less than a second
// of processor time, where one codec call a frame took several.
TEST(WaveConversion, PlainSamplesDecodeInWholeBlocks) {
  constexpr uint32_t kFrames = 4 * 44100;
  for (const Bytes& format : {wave_test::Format(3, 1, 44100, 32), Extensible(1, 44100, 24, 1),
                              Extensible(1, 44100, 32, 1)}) {
    const uint16_t bits = format[14];
    Bytes data(size_t{kFrames} * bits / 8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 61);  // small values
    Bytes file = wave_test::Riff({wave_test::Chunk("fmt ", format), wave_test::Chunk("data", data)});
    MSystem::SMemoryReferenceFile memory;
    memory.AttachMemory(file.data(), static_cast<uint32_t>(file.size()));
    MGLWaveFormAudioDecoder decoder;
    ASSERT_EQ(decoder.Create(&memory, false), 0);
    EXPECT_EQ(decoder.GetTotalLength(), kFrames);
    const double start = ProcessorSeconds();
    uint64_t bytes = 0;
    while (uint32_t n = decoder.DecodeNext()) bytes += n;
    const double spent = ProcessorSeconds() - start;
    EXPECT_EQ(bytes, uint64_t{kFrames} * 2);
    EXPECT_LT(spent, 0.5) << bits << " bits";
  }
}

}  // namespace
