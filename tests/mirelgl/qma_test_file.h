// QMA sound files for the reader, decoder and stream tests, written with
// the media-file writer: 16-bit lossless records (so decoded PCM compares
// exactly) of given lengths, key records every keyEvery records. The file
// class counts seeks that move backwards, to tell a reader that
// repositions from one that reads on.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_file_writer.h"
#include "codec_test_support.h"

namespace qma_test {

// A signal that differs from record to record and needs the coder's
// adaptive state (a noisy sine).
inline std::vector<int16_t> Signal(uint32_t frames, uint32_t channels) {
  std::vector<int16_t> pcm(size_t{frames} * channels);
  uint32_t noise = 12345;
  for (size_t i = 0; i < pcm.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    pcm[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(0.013 * double(i))) + int32_t((noise >> 16) % 201) - 100);
  }
  return pcm;
}

struct Options {
  uint32_t channels = 1;
  uint32_t keyEvery = 4;
  uint32_t frequency = 44100;
  bool lossless = true;
  const char16_t* description = nullptr;
};

// The file bytes of pcm split into records of the counts.
inline codec_test::Bytes WriteFile(const std::vector<int16_t>& pcm, const std::vector<uint32_t>& counts,
                                   const Options& options = {}) {
  kolmoInitializeTransformTables();  // as the graphics start-up does
  QMASoundInfo info = {};
  info.channelCount = options.channels;
  info.samplesPerSecond = options.frequency;
  info.bitsPerSample = 16;
  Kolmo::MGLSoundEncodeParameter parameters;
  if (options.lossless) {
    info.version = Kolmo::kQMAVersion;
    info.transformation = Kolmo::kQMATransformLossless;
    info.architecture = Kolmo::kQMACoderPlanes;
  } else {
    parameters.SetPreset(4, &info);
  }
  codec_test::MemoryFile file;
  Kolmo::MGLMediaFileWriter writer;
  EXPECT_EQ(writer.Open(&file, zriKindAudio, false), 0);
  EXPECT_EQ(writer.BeginFileHeader(15, options.keyEvery, 3), 0);
  EXPECT_EQ(writer.WriteSoundInfo(info), 0);
  if (options.description) {
    EXPECT_EQ(writer.WriteDescription(options.description), 0);
  }
  EXPECT_EQ(writer.EndFileHeader(), 0);
  writer.SetSoundParameters(parameters);
  EXPECT_EQ(writer.BeginStream(), 0);
  size_t at = 0;
  for (uint32_t count : counts) {
    EXPECT_EQ(writer.WriteSound(pcm.data() + at, count), 0);
    at += size_t{count} * options.channels;
  }
  EXPECT_EQ(writer.EndStream(0), 0);
  writer.Close();
  return file.Data();
}

class SeekCountingFile : public codec_test::MemoryFile {
 public:
  explicit SeekCountingFile(codec_test::Bytes data) : MemoryFile(std::move(data)) {}
  uint64_t Seek(int64_t distance, int32_t method) override {
    const uint64_t before = GetPosition();
    const uint64_t after = MemoryFile::Seek(distance, method);
    if (after < before) ++backwardSeeks;
    return after;
  }
  int backwardSeeks = 0;
};

}  // namespace qma_test
