// Compressed audio files made by ffmpeg in the test, decoded by the
// platform's audio file decoder and compared with ffmpeg's own decoding.
#include "platform/audio_file_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace platform_audio_file_decoder_test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves the stack below the caller full of a pattern in which every
// 32-bit word is 2 (a custom channel order, whose map a layout's release
// frees): a structure the decoder failed to initialise would then hold it.
// Not instrumented, so that no redzone keeps the pattern from reaching up
// to the caller's frame.
__attribute__((noinline, no_sanitize_address)) void PaintStack() {
  volatile uint32_t words[32 * 1024];
  for (uint32_t i = 0; i < 32 * 1024; ++i) words[i] = 2;
  (void)words;  // written only, for the frames that come after
}

// Matroska with Vorbis: the stream's channel layout is copied for the
// resampler, which once crashed the open.
TEST(AudioFileDecoder, MatroskaVorbisOpensAndPlaysItsSound) {
  ASSERT_EQ(std::system("ffmpeg -version >/dev/null 2>&1"), 0) << "ffmpeg is missing (scripts/setup.sh installs it)";
  TempDir dir;
  const std::string mkv = dir.Path() + "/tone.mkv", raw = dir.Path() + "/tone.s16";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=22050 -ac 2 "
                         "-c:a libvorbis " + mkv).c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + mkv + " -f s16le -acodec pcm_s16le " + raw).c_str()), 0);
  const std::string expected = ReadFile(raw);
  ASSERT_GT(expected.size(), 4u * 10000);

  PaintStack();
  platform::AudioFileDecoder* decoder = platform::OpenAudioFileDecoder(mkv.c_str());
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(platform::AudioFileDecoderRate(decoder), 22050u);
  EXPECT_EQ(platform::AudioFileDecoderChannels(decoder), 2u);
  std::vector<int16_t> pcm;
  int16_t block[2 * 1024];
  while (uint32_t n = platform::DecodeAudioFile(decoder, block, 1024)) pcm.insert(pcm.end(), block, block + 2 * n);
  platform::CloseAudioFileDecoder(decoder);

  // The tone as ffmpeg plays it, sample for sample (within one step of
  // rounding), over the frames both deliver.
  std::vector<int16_t> theirs(expected.size() / 2);
  std::memcpy(theirs.data(), expected.data(), theirs.size() * 2);
  ASSERT_GE(pcm.size(), 2u * 11025);
  const size_t n = std::min(pcm.size(), theirs.size());
  int loudest = 0, worst = 0;
  for (size_t i = 0; i < n; ++i) {
    loudest = std::max(loudest, std::abs(int(pcm[i])));
    worst = std::max(worst, std::abs(int(pcm[i]) - int(theirs[i])));
  }
  EXPECT_GT(loudest, 1000);
  EXPECT_LE(worst, 1);
}

}  // namespace

namespace platform_audio_file_decoder_test {

// Files of 1 to 8 channels in several codecs and containers, each channel
// its own tone: the decoder gives ffmpeg's own samples, channel for
// channel, however the codec lays its channels out.
TEST(AudioFileDecoder, ChannelCountsAndLayoutsAsFfmpegPlaysThem) {
  ASSERT_EQ(std::system("ffmpeg -version >/dev/null 2>&1"), 0) << "ffmpeg is missing (scripts/setup.sh installs it)";
  TempDir dir;
  struct Case {
    const char* codec;
    const char* extension;
    const char* layout;
    uint32_t channels;
  } cases[] = {
      {"libvorbis", "mkv", "mono", 1},      {"libvorbis", "ogg", "3.0", 3},
      {"libvorbis", "mkv", "quad", 4},      {"libvorbis", "mkv", "5.1", 6},
      {"libvorbis", "mkv", "7.1", 8},       {"flac", "mkv", "5.1(side)", 6},
      {"flac", "flac", "2.1", 3},           {"libopus", "mkv", "5.1", 6},
      {"pcm_s16le", "wav", "5.1(side)", 6}, {"aac", "m4a", "5.1", 6},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.codec) + "_" + std::to_string(c.channels);
    SCOPED_TRACE(name + " " + c.layout);
    const std::string file = dir.Path() + "/" + name + "." + c.extension, raw = dir.Path() + "/" + name + ".s16";
    std::string inputs, join;
    for (uint32_t k = 0; k < c.channels; ++k) {
      inputs += " -f lavfi -i sine=frequency=" + std::to_string(200 + 150 * k) + ":duration=0.3:sample_rate=48000";
      join += "[" + std::to_string(k) + ":a]";
    }
    const std::string make = "ffmpeg -v error -y" + inputs + " -filter_complex \"" + join + "join=inputs=" +
                             std::to_string(c.channels) + ":channel_layout=" + c.layout + "\" -c:a " + c.codec +
                             (std::string(c.codec) == "libopus" ? " -mapping_family 1" : "") + " " + file;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + file + " -f s16le -acodec pcm_s16le " + raw).c_str()), 0);
    const std::string expected = ReadFile(raw);

    platform::AudioFileDecoder* decoder = platform::OpenAudioFileDecoder(file.c_str());
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(platform::AudioFileDecoderChannels(decoder), c.channels);
    std::vector<int16_t> pcm;
    std::vector<int16_t> block(c.channels * 1024);
    while (uint32_t n = platform::DecodeAudioFile(decoder, block.data(), 1024))
      pcm.insert(pcm.end(), block.begin(), block.begin() + c.channels * n);
    platform::CloseAudioFileDecoder(decoder);

    std::vector<int16_t> theirs(expected.size() / 2);
    std::memcpy(theirs.data(), expected.data(), theirs.size() * 2);
    ASSERT_GE(pcm.size(), c.channels * 9600u);
    const size_t n = std::min(pcm.size(), theirs.size());
    std::vector<int> loudest(c.channels), worst(c.channels);
    for (size_t i = 0; i < n; ++i) {
      const size_t k = i % c.channels;
      loudest[k] = std::max(loudest[k], std::abs(int(pcm[i])));
      worst[k] = std::max(worst[k], std::abs(int(pcm[i]) - int(theirs[i])));
    }
    // Encoders cut the tone of a low-frequency channel: the other channels
    // carry theirs.
    EXPECT_GT(*std::max_element(loudest.begin(), loudest.end()), 1000);
    for (uint32_t k = 0; k < c.channels; ++k) EXPECT_LE(worst[k], 1) << "channel " << k;
  }
}

}  // namespace
