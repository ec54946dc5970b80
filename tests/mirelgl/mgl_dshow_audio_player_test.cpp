// The fallback audio player over the media graph: compressed files decoded
// by the platform and heard through the capture route, its loop monitor,
// its end, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "audio_capture_route.h"
#include "common/mirelgl/media/mgl_dshow_audio_player.h"
#include "platform/audio_file_decoder.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/s_memory_file.h"

namespace mgl_dshow_audio_player_test {

using namespace audio_test;
using MirelGL::MGLDirectShowAudioPlayer;
using MirelGL::MGLSoundFormat;

// At this format 1 ms is 88.2 interleaved samples, so a pull of 100 ms gives 8,820 of them. The
// sample offsets in the tests below come from this ratio.
constexpr MGLSoundFormat kStereo = {0, 44100, 2, 16};

// Pulls until the player reports its end or the sound has surely ended.
std::vector<int16_t> PlayOut(CaptureRoute& route, size_t samples) {
  std::vector<int16_t> heard;
  // The sample count alone ends the loop, half a second (44,100 samples) past the expected sound.
  // For 88,200 expected samples that takes 15 pulls, and callers can index up to their expected
  // size without a further check.
  while (heard.size() < samples + 44100) {
    std::vector<int16_t> block = route.Pull(100);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  return heard;
}

TEST(DirectShowAudioPlayer, FlacPlaysExactlyAndEnds) {
  TempDir dir;
  std::string path = dir.Path() + "/tone.flac";
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, Tone(44100, 2)));
  std::vector<int16_t> expected = ReadSound(path);
  ASSERT_EQ(expected.size(), 88200u);

  // Declared before the player so that it is destroyed after it.
  CaptureRoute route(kStereo);
  MGLDirectShowAudioPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  // Positions and lengths are in milliseconds whatever the rate of the file, hence 1000 units per
  // second and a length of 1000 for this one-second tone.
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);
  EXPECT_EQ(player.GetTotalLength(), 1000);
  ASSERT_EQ(player.Play(0), 0);
  std::vector<int16_t> heard = PlayOut(route, expected.size());
  ASSERT_GE(heard.size(), expected.size());
  // FLAC is lossless, so the samples must match exactly and without any offset at the start.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<ptrdiff_t>(expected.size()), heard.end(),
                          [](int16_t s) { return s == 0; }));
  // Read before IsPlaying is asked, so the position is seen at the end both before and after that
  // call.
  EXPECT_EQ(player.GetPosition(), 1000);
  EXPECT_FALSE(player.IsPlaying());  // the end stops the player
  // Asked again because the first call may be the one that notices the end; the answer and the
  // position must not change afterwards.
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.GetPosition(), 1000);
}

TEST(DirectShowAudioPlayer, VorbisMatchesWithinTolerance) {
  TempDir dir;
  std::string path = dir.Path() + "/tone.ogg";
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, Tone(44100, 2)));
  // Vorbis is lossy, so the reference is the file decoded by a second reader and not the tone that
  // was written. The two decoders may round differently, which is why a few steps of difference
  // are allowed below.
  std::vector<int16_t> expected = ReadSound(path);
  ASSERT_GT(expected.size(), 80000u);

  CaptureRoute route(kStereo);
  MGLDirectShowAudioPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.Play(0), 0);
  std::vector<int16_t> heard = PlayOut(route, expected.size());
  int worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(heard[i] - expected[i]));
  EXPECT_LE(worst, 8);
}

TEST(DirectShowAudioPlayer, LoopEndSeeksBackNearItsTime) {
  TempDir dir;
  std::string path = dir.Path() + "/long.flac";
  std::vector<int16_t> tone = Tone(441000, 2);
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone));

  CaptureRoute route(kStereo);
  MGLDirectShowAudioPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  EXPECT_EQ(player.GetTotalLength(), 10000);
  // In samples the loop runs from 500 * 88.2 = 44,100 to 2000 * 88.2 = 176,400, the two offsets
  // used in the checks below.
  ASSERT_EQ(player.SetLoop(true, 500, 2000), 0);
  ASSERT_EQ(player.Play(0), 0);
  // The graph stops at 2 s; the monitor finds the loop end and seeks back.
  std::vector<int16_t> heard;
  // 25 pulls of 100 ms are 2.5 s, or 220,500 samples: half a second more than the loop end, which
  // leaves room for the seek to happen.
  for (int i = 0; i < 25; ++i) {
    std::vector<int16_t> block = route.Pull(100);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  ASSERT_EQ(heard.size(), 220500u);
  // What sounded (the tone has no zero sample; a loaded machine's late
  // pieces leave silence between them): the tone up to the loop end, then
  // nothing but the tone again from the loop start.
  std::vector<int16_t> sounding;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(sounding), [](int16_t s) { return s != 0; });
  const size_t head = std::min<size_t>(sounding.size(), 176400);
  EXPECT_GE(head, 88200u) << "less than a second sounded";
  EXPECT_TRUE(std::equal(sounding.begin(), sounding.begin() + head, tone.begin()));
  // Whether the seek came early enough to be heard in these pulls depends on timing, so the second
  // part is checked only when it exists.
  if (sounding.size() > 176400) {
    EXPECT_TRUE(std::equal(sounding.begin() + 176400, sounding.end(), tone.begin() + 44100));
  }
  // Each try pulls a little so that playback goes on. A player still waiting at the loop end
  // reports about 2000 and stays outside the accepted range.
  EXPECT_TRUE(test_support::Eventually("the seek back to the loop start", [&] {
    route.Pull(10);
    int64_t ms = player.GetPosition();
    return ms >= 500 && ms < 1500;
  }));
  // After the seek the sound goes on from the loop start.
  std::vector<int16_t> again = route.Pull(100);
  // Silence from a late seek is skipped first. How far playback has got since the seek is not
  // fixed, so the run is searched for within the loop section and not compared at one offset.
  size_t first = 0;
  while (first < again.size() && again[first] == 0) ++first;
  ASSERT_LT(first + 2, again.size());
  auto at = std::search(tone.begin() + 44100, tone.begin() + 176400, again.begin() + first, again.begin() + first + 64);
  EXPECT_NE(at, tone.begin() + 176400);
  // Reaching the loop end does not count as the end of the sound.
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPlaying());
}

TEST(DirectShowAudioPlayer, SeekPauseRestartAndClone) {
  TempDir dir;
  std::string path = dir.Path() + "/seek.flac";
  std::vector<int16_t> tone = Tone(44100, 2);
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone));
  CaptureRoute route(kStereo);
  MGLDirectShowAudioPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  // A seek before Play must already show in the position and decide where the sound starts: 500 ms
  // is sample 44,100.
  player.SeekPosition(500);
  EXPECT_EQ(player.GetPosition(), 500);
  ASSERT_EQ(player.Play(0), 0);
  std::vector<int16_t> heard = route.Pull(100);
  ASSERT_EQ(heard.size(), 8820u);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), tone.begin() + 44100));
  EXPECT_EQ(player.GetPosition(), 600);

  ASSERT_EQ(player.Pause(), 0);
  EXPECT_TRUE(player.IsPaused());
  // Pulling while paused gives silence and uses up none of the file.
  heard = route.Pull(100);
  EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(player.GetPosition(), 600);
  ASSERT_EQ(player.Restart(), 0);
  EXPECT_FALSE(player.IsPaused());
  heard = route.Pull(100);
  // Playback resumes at 600 ms, which is 600 * 88.2 = 52,920 samples, so the pause lost nothing
  // and repeated nothing.
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), tone.begin() + 52920));

  std::unique_ptr<MirelGL::MGLAudioPlayerInterface> clone(player.ClonePlayer());
  EXPECT_EQ(clone->GetTotalLength(), 1000);
  // The clone starts at the beginning although the original has reached 700 ms by now.
  EXPECT_EQ(clone->GetPosition(), 0);
  player.Stop();
  EXPECT_EQ(player.GetPosition(), 700);  // a stopped graph keeps its place
}

TEST(DirectShowAudioPlayer, RefusalsAndDefaults) {
  TempDir dir;
  std::string junk = dir.Path() + "/junk.flac";
  FILE* f = fopen(junk.c_str(), "wb");
  fputs("not a sound at all", f);
  fclose(f);
  MGLDirectShowAudioPlayer player;
  // The name ends like a sound file, so it is the content that gets it refused.
  EXPECT_EQ(player.Open(Wide(junk).c_str(), 0, nullptr), 1);
  EXPECT_EQ(player.Open(Wide(dir.Path() + "/missing.ogg").c_str(), 0, nullptr), 1);
  // After failed opens the control calls report 1, while the length and frequency getters still
  // answer with defaults.
  EXPECT_EQ(player.Play(0), 1);
  EXPECT_EQ(player.Stop(), 1);
  EXPECT_EQ(player.Pause(), 1);
  float v[2];
  EXPECT_EQ(player.GetVolume(v, 2), 1);
  EXPECT_EQ(player.GetTotalLength(), 0);
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);

  uint8_t bytes[64] = {};
  MSystem::SMemoryReferenceFile memory;
  memory.AttachMemory(bytes, sizeof bytes);
  EXPECT_EQ(player.Create(&memory, false, 0), 1);
  EXPECT_TRUE(MGLDirectShowAudioPlayer().IsKindOf(&MSystem::SProcedure::m_RuntimeClass));
}

TEST(DirectShowAudioPlayer, VolumeAndBalanceReachTheLine) {
  TempDir dir;
  std::string path = dir.Path() + "/tone.flac";
  std::vector<int16_t> tone = Tone(4410, 2);
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone));
  CaptureRoute route(kStereo);
  MGLDirectShowAudioPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  // One value per channel, left then right. They are set before Play and must hold from the first
  // sample on.
  float set[2] = {1.0f, 0.0f};
  ASSERT_EQ(player.SetVolume(set, 2), 0);
  float got[2] = {};
  ASSERT_EQ(player.GetVolume(got, 2), 0);
  EXPECT_FLOAT_EQ(got[0], 1.0f);
  EXPECT_FLOAT_EQ(got[1], 0.0f);
  player.Play(0);
  std::vector<int16_t> heard = route.Pull(50);
  ASSERT_GE(heard.size(), 4000u);
  // Samples are interleaved: even indexes are the left channel, unchanged at full volume, and odd
  // ones the right channel, silent.
  for (size_t i = 0; i < 4000; i += 2) {
    ASSERT_EQ(heard[i], tone[i]) << i;
    ASSERT_EQ(heard[i + 1], 0) << i;
  }
}

// The platform's file decoder under the graph: exact seeks, local files
// only, damaged files read as far as they go.
TEST(AudioFileDecoder, SeeksExactlyAndRefusesUrls) {
  TempDir dir;
  std::string path = dir.Path() + "/seek.flac";
  std::vector<int16_t> tone = Tone(30000, 2);
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone));
  platform::AudioFileDecoder* d = platform::OpenAudioFileDecoder(path.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(platform::AudioFileDecoderLength(d), 30000);
  std::vector<int16_t> got(1000 * 2);
  // Covers the start, the frame after it, both sides of 4096, a place in between, the tail, and a
  // return to the start after the tail was read.
  for (int64_t frame : {0, 1, 4095, 4096, 12345, 29500, 0}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(platform::SeekAudioFile(d, frame));
    uint32_t n = platform::DecodeAudioFile(d, got.data(), 1000);
    // At frame 29,500 only 500 frames are left, so the decoder returns 500 and not the 1000 asked
    // for.
    ASSERT_EQ(n, std::min<int64_t>(1000, 30000 - frame));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n * 2, tone.begin() + frame * 2));
  }
  platform::CloseAudioFileDecoder(d);

  for (const char* url : {"http://127.0.0.1:9/x.flac", "tcp://127.0.0.1:9", "pipe:0"})
    EXPECT_EQ(platform::OpenAudioFileDecoder(url), nullptr) << url;
  EXPECT_EQ(platform::OpenAudioFileDecoder(""), nullptr);

  // Cut in the middle: the frames before the cut, then the end.
  std::string cut = dir.Path() + "/cut.flac";
  {
    FILE* in = fopen(path.c_str(), "rb");
    // Roomy enough for the whole file: even unpacked, 30,000 stereo frames take 120,000 bytes.
    std::vector<char> bytes(200000);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
    fclose(in);
    FILE* out = fopen(cut.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size() / 2, out);
    fclose(out);
  }
  // The cut leaves the head of the file intact, so opening still succeeds and the damage shows
  // only while decoding.
  d = platform::OpenAudioFileDecoder(cut.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<int16_t> all(40000 * 2);
  // Asks for more frames than the whole file held, so the count returned is set by the cut. Where
  // exactly decoding stops is left open; only the first 1000 frames are compared.
  uint32_t n = platform::DecodeAudioFile(d, all.data(), 40000);
  EXPECT_GT(n, 1000u);
  EXPECT_LT(n, 30000u);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2000, tone.begin()));
  // Once the end is reached, a further call gives nothing and does not start over.
  EXPECT_EQ(platform::DecodeAudioFile(d, all.data(), 40000), 0u);
  platform::CloseAudioFileDecoder(d);
}

}  // namespace
