// The canvas audio and movie tracks: decoding ahead of the timeline, the
// fixed-point resampler, pan, silence after the end, the output's partial
// acceptance, the frame of each position and the media switches. Sound goes
// to a recording output installed as the sound player's creator (the route
// the window capture takes); the players and streams are counting doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_tracks.h"
#include "mirelgl/avi_builder.h"
#include "mirelgl/stub_players.h"
#include "mirelgl/wave_builder.h"
#include "support/temp_dir.h"
#include "system/s_thread.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/composition/sub_composition_test_support.h"


namespace s3d_canvas_tracks_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;
using Track = S3DCanvasAudioTrackController;
using Movie = S3DCanvasMovieTrackController;

// What the doubles saw, shared by a resource and its clones.
struct Media {
  MGLSoundFormat format{0, 44100, 2, 16};
  std::vector<uint8_t> pcm;  // the whole audio
  uint64_t videoFrames = 0;
  uint64_t videoMs = 0;
  MGLImageInfo frameFormat;
  std::vector<std::string> log;
  std::vector<uint64_t> audioSeeks, frameSeeks;
  uint32_t frameReads = 0;
  int clones = 0;
  std::string tag = "A";

  uint64_t Frames() const { return format.GetFrameBytes() ? pcm.size() / format.GetFrameBytes() : 0; }
};

class FakeAudioStream : public MGLAudioInputStream {
 public:
  explicit FakeAudioStream(Media* m) : m(m) {}
  int32_t GetAudioFormat(MGLSoundFormat* f) override {
    *f = m->format;
    return 0;
  }
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo*) override { return 1; }
  uint64_t GetAudioLength() override { return m->Frames(); }
  uint32_t ReadAudio(void* buffer, uint32_t frames) override {
    const uint64_t left = m->Frames() > pos ? m->Frames() - pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, left));
    const uint64_t fb = m->format.GetFrameBytes();
    if (n) std::memcpy(buffer, m->pcm.data() + pos * fb, n * fb);
    pos += n;
    return n;
  }
  int32_t SeekAudio(uint64_t frame) override {
    m->audioSeeks.push_back(frame);
    pos = frame;
    return 0;
  }
  Media* m;
  uint64_t pos = 0;
};

class FakeVideoStream : public MGLVideoInputStream {
 public:
  explicit FakeVideoStream(Media* m) : m(m) {}
  int32_t GetImageFormat(MGLImageInfo* info) override {
    *info = m->frameFormat;
    return 0;
  }
  int32_t GetVideoOptionalInfo(MGLMediaOptionalInfo*) override { return 1; }
  uint64_t GetVideoLength() override { return m->videoFrames; }
  uint64_t GetVideoDuration() override { return m->videoMs; }
  int32_t ReadFrame(const MGLImageInfo& info, void* pixels) override {
    ++m->frameReads;
    // The frame number in the first pixel, when the image has one.
    if (info.width > 0 && info.height > 0 && info.depth >= 32) *static_cast<uint32_t*>(pixels) = static_cast<uint32_t>(pos);
    ++pos;
    return 0;
  }
  int32_t SeekFrame(uint64_t frame) override {
    m->frameSeeks.push_back(frame);
    pos = frame;
    return 0;
  }
  Media* m;
  uint64_t pos = 0;
};

// A movie player over Media: one audio and one video stream each.
class FakePlayer : public test_support::StubMediaPlayer {
 public:
  explicit FakePlayer(Media* m) : m(m) {}
  ~FakePlayer() override {
    m->log.push_back("delete " + m->tag);
    delete audio;
    delete video;
  }
  MGLAudioPlayerInterface* ClonePlayer() override {
    ++m->clones;
    m->log.push_back("clone " + m->tag);
    return new FakePlayer(m);
  }
  uint32_t GetSampleFrequency() override { return m->format.frequency; }
  int64_t GetTotalLength() override { return static_cast<int64_t>(m->Frames()); }
  MGLAudioInputStream* GetAudioStream() override {
    if (m->pcm.empty()) return nullptr;
    if (!audio) audio = new FakeAudioStream(m);
    return audio;
  }
  void ReleaseAudioStream(MGLAudioInputStream* s) override {
    m->log.push_back("release audio " + m->tag);
    EXPECT_EQ(s, audio);
    delete audio;
    audio = nullptr;
  }
  MGLVideoInputStream* GetVideoStream() override {
    if (m->videoFrames == 0) return nullptr;
    if (!video) video = new FakeVideoStream(m);
    return video;
  }
  void ReleaseVideoStream(MGLVideoInputStream* s) override {
    m->log.push_back("release video " + m->tag);
    EXPECT_EQ(s, video);
    delete video;
    video = nullptr;
  }
  Media* m;
  FakeAudioStream* audio = nullptr;
  FakeVideoStream* video = nullptr;
};

// The sound output: keeps what it accepts, at most `accept` bytes a write.
struct Recording {
  std::vector<uint8_t> bytes;
  uint32_t accept = UINT32_MAX;
  float volumes[2] = {-1, -1};
  int opens = 0, closes = 0;
};

class RecordingOutput : public MGLSoundPlayerInterface {
 public:
  explicit RecordingOutput(Recording* r) : r(r) {}
  int32_t Open(const MGLSoundFormat*) override {
    ++r->opens;
    return 0;
  }
  int32_t Close() override {
    ++r->closes;
    return 0;
  }
  int32_t WriteStatic(const void*, uint32_t) override { return 1; }
  int32_t PrepareStream(uint32_t) override { return 0; }
  uint32_t Write(const void* data, uint32_t bytes) override {
    const uint32_t n = std::min(bytes, r->accept);
    const auto* p = static_cast<const uint8_t*>(data);
    r->bytes.insert(r->bytes.end(), p, p + n);
    return n;
  }
  int32_t Play(int64_t) override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t Pause() override { return 0; }
  int32_t Restart() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float* v, uint32_t channels) override {
    if (channels == 2) r->volumes[0] = v[0], r->volumes[1] = v[1];
    return 0;
  }
  bool IsPlaying() override { return false; }
  bool IsPaused() override { return false; }
  int64_t GetPlayingPosition() override { return 0; }
  int32_t SeekPosition(int64_t) override { return 0; }
  Recording* r;
};

MGLSoundPlayerInterface* MakeRecordingOutput(void* r) { return new RecordingOutput(static_cast<Recording*>(r)); }

// 16-bit PCM whose sample of frame i, channel c is a function of both.
std::vector<uint8_t> Ramp16(uint64_t frames, uint32_t channels) {
  std::vector<int16_t> s(frames * channels);
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) s[i * channels + c] = static_cast<int16_t>(static_cast<int64_t>((i * 7 + c * 1000) % 30000) - 15000);
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& b, size_t fromByte = 0) {
  std::vector<int16_t> s((b.size() - fromByte) / 2);
  std::memcpy(s.data(), b.data() + fromByte, s.size() * 2);
  return s;
}

class CanvasTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    m_blocks = HeapBlocks();
    MGLSoundPlayer::SetPlayerCreator(&MakeRecordingOutput, &out);
  }
  void TearDown() override {
    MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
    // A scene's frame work runs on stock threads, kept for the process:
    // given back before the count.
    MSystem::SThread::ReleaseStockThreads();
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  Recording out;
  uint32_t m_blocks = 0;
};

// A composition whose item owns the track and whose resources hold the
// media: "snd" as an audio resource, "mov" and "mov2" as movies.
struct Owned {
  TestComposer composer;
  Info info;
  Composition* c = nullptr;
  TestItem* item = new TestItem;
  explicit Owned(S3DSceneComposer::Controller* controller, Media* sound, Media* movie = nullptr,
                 Media* movie2 = nullptr) {
    c = new Composition(&composer, &info, nullptr, 0);
    c->AddItemChildOf(c, item, u"owner");
    item->AddController(controller);
    auto& assets = composer.GetAssets();
    if (sound) assets.AddResource(u"snd", new MGLAudioPlayer(new FakePlayer(sound), true), u"sound", u"", u"", nullptr);
    if (movie) assets.AddResource(u"mov", new MGLMediaPlayer(new FakePlayer(movie)), u"movie", u"", u"", nullptr);
    if (movie2) assets.AddResource(u"mov2", new MGLMediaPlayer(new FakePlayer(movie2)), u"movie", u"", u"", nullptr);
  }
  ~Owned() { delete c; }
};

TEST(SoundFormat, MilliSecondsToSamplesClampsBothEnds) {
  struct Case {
    uint32_t frequency;
    int64_t ms;
    uint64_t samples;
  } cases[] = {
      {44100, 1500, 66150},   {44100, 1600, 70560},   {44100, -1, 0},      {44100, 0, 0},
      {48000, 1, 48},         {44100, 1, 44},         {44100, INT64_MIN, 0},
      {44100, INT64_MAX, UINT64_MAX},  // past 64 bits: clamped
      {1000, INT64_MAX, uint64_t(INT64_MAX)},
  };
  for (const Case& k : cases) {
    const MGLSoundFormat f{0, k.frequency, 2, 16};
    EXPECT_EQ(f.MilliSecToSamples(k.ms), k.samples) << k.frequency << " Hz, " << k.ms << " ms";
  }
}

TEST(CanvasTrackResampler, PitchIsUsedOnlyWhenFiniteAndPositiveAndHeldToItsRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double pitch, used;
  } cases[] = {{1.0, 0.0},    {1.0005, 0.0}, {0.9995, 0.0},       {1.002, 1.002},   {0.0, 0.0},
               {-1.0, 0.0},   {nan, 0.0},    {inf, 0.0},          {-inf, 0.0},      {0.75, 0.75},
               {1e6, 64.0},   {1e-9, 1.0 / 64.0}, {2.0, 2.0}};
  for (const Case& k : cases) EXPECT_EQ(Track::ResamplingPitch(k.pitch), k.used) << k.pitch;
  // No reservation past 64 times the input.
  EXPECT_EQ(Track::ResampledFrames(4410, Track::ResamplingPitch(1e-9)), 4410u * 64);
  EXPECT_EQ(Track::ResampledFrames(4410, Track::ResamplingPitch(1e6)), 68u);
}

TEST(CanvasTrackResampler, LinearMixInFixedPointTruncatesTowardZero) {
  // Stereo frames; the second channel is negative so truncation toward zero
  // shows (-3 .. 0: midpoint -3 + 384 / 256 = -2; 0 .. -3: -384 / 256 = -1).
  const std::vector<int16_t> in = {10, -3, 20, 0, 31, -3, 40, 7};
  struct Case {
    double pitch;
    std::vector<int16_t> out;
  } cases[] = {
      {2.0, {10, -3, 31, -3}},  // every second frame
      {0.5, {10, -3, 15, -2, 20, 0, 25, -1, 31, -3, 35, 2, 40, 7, 40, 7}},  // last frame twice
      {0.75, {10, -3, 17, -1, 25, -1, 33, -1, 40, 7}},
  };
  for (const Case& k : cases) {
    const uint64_t m = Track::ResampledFrames(4, k.pitch);
    std::vector<int16_t> out(m * 2, 12345);
    Track::Resample16(in.data(), 4, 2, k.pitch, out.data());
    EXPECT_EQ(out, k.out) << k.pitch;
  }
}

TEST_F(CanvasTrackTest, PanSetsTheTwoChannelVolumesOfTheOutput) {
  struct Case {
    double pan;
    float left, right;
  } cases[] = {{-1.0, 0.8f, 0.0f}, {0.5, 0.4f, 0.8f}, {0.0, 0.8f, 0.8f}, {3.0, 0.0f, 0.8f}, {-0.25, 0.8f, 0.6f}};
  Media media;
  media.pcm = Ramp16(44100, 2);
  for (const Case& k : cases) {
    out = Recording{};
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propVolume, 0.8);
    track->SetScalar(Track::propPan, k.pan);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    EXPECT_FLOAT_EQ(out.volumes[0], k.left) << k.pan;
    EXPECT_FLOAT_EQ(out.volumes[1], k.right) << k.pan;
  }
}

TEST_F(CanvasTrackTest, AStartSeeksToThePositionAndDecodesATenthOfASecondAhead) {
  Media media;
  media.pcm = Ramp16(44100 * 3, 2);
  auto* track = new Track;
  Owned o(track, &media);
  track->SetString(Track::propMediaSource, u"snd");
  ASSERT_NE(track->GetAudioStream(), nullptr);
  EXPECT_DOUBLE_EQ(track->GetMediaLength(), 3.0);
  double lo = 0, hi = 0;
  track->GetPropertyRange(Track::propSeekPos, lo, hi);
  EXPECT_DOUBLE_EQ(hi, 3.0);
  track->SetScalar(Track::propPitch, 1.0005);  // within 0.001 of 1: unchanged
  track->StartMedia(1.5);
  EXPECT_EQ(media.audioSeeks, std::vector<uint64_t>{66150});
  EXPECT_EQ(track->GetDecodedPosition(), 70560u);
  const std::vector<uint8_t> expected(media.pcm.begin() + 66150 * 4, media.pcm.begin() + 70560 * 4);
  EXPECT_EQ(out.bytes, expected);
  // The next step decodes up to 0.2 s past its position.
  track->SyncMedia(1.55);
  EXPECT_EQ(track->GetDecodedPosition(), 77175u);
  EXPECT_EQ(out.bytes.size(), (77175u - 66150u) * 4);
}

TEST_F(CanvasTrackTest, PitchResamplesSixteenBitAudioOnlyWithAUsablePitch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint32_t bits;
    double pitch;
    bool resampled;
  } cases[] = {{16, 2.0, true}, {16, 0.5, true},  {8, 2.0, false},  {16, 0.0, false},
               {16, -1.0, false}, {16, nan, false}, {16, 1e6, true}};
  for (const Case& k : cases) {
    out = Recording{};
    Media media;
    media.format.bitsPerSample = k.bits;
    media.pcm = Ramp16(8820, 2);  // 16-bit: 0.2 s; 8-bit: 0.4 s
    auto* track = new Track;
    Owned o(track, &media);
    const double before = track->GetScalar(Track::propPitch);
    track->SetScalar(Track::propPitch, k.pitch);
    // Stored as given; a pitch that is no number is refused.
    EXPECT_EQ(track->GetScalar(Track::propPitch), std::isnan(k.pitch) ? before : k.pitch);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    const uint64_t frames = 4410, fb = media.format.GetFrameBytes();
    const std::vector<uint8_t> decoded(media.pcm.begin(), media.pcm.begin() + frames * fb);
    if (!k.resampled) {
      EXPECT_EQ(out.bytes, decoded) << k.bits << " " << k.pitch;
      continue;
    }
    const double pitch = Track::ResamplingPitch(k.pitch);
    std::vector<int16_t> expected(Track::ResampledFrames(frames, pitch) * 2);
    Track::Resample16(reinterpret_cast<const int16_t*>(decoded.data()), frames, 2, pitch, expected.data());
    EXPECT_EQ(Samples(out.bytes), expected) << k.pitch;
    if (k.pitch == 2.0) {
      const std::vector<int16_t> in = Samples(decoded);
      for (size_t f = 0; f < expected.size() / 2; ++f) ASSERT_EQ(expected[f * 2], in[f * 4]) << f;
    }
  }
}

TEST_F(CanvasTrackTest, AudioShorterThanTheRangePlaysToItsEndThenSilence) {
  Media media;
  media.pcm = Ramp16(6615, 2);  // 0.15 s
  auto* track = new Track;
  Owned o(track, &media);
  track->SetString(Track::propMediaSource, u"snd");
  track->StartMedia(0.0);
  track->SyncMedia(0.1);  // to 0.3 s: the last 2205 frames
  EXPECT_EQ(out.bytes, media.pcm);
  track->SyncMedia(0.2);  // to 0.4 s: silence
  EXPECT_EQ(track->GetDecodedPosition(), 17640u);
  ASSERT_EQ(out.bytes.size(), 17640u * 4);
  for (size_t i = media.pcm.size(); i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], 0) << i;
}

TEST_F(CanvasTrackTest, BytesTheOutputRefusesStayQueuedAndAreNeverLost) {
  for (double pitch : {1.0, 0.5}) {
    out = Recording{};
    out.accept = 1000;
    Media media;
    media.pcm = Ramp16(44100, 2);
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propPitch, pitch);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    EXPECT_EQ(out.bytes.size(), 1000u);
    const uint32_t left = pitch == 1.0 ? track->GetQueuedBytes() : track->GetResampledBytes();
    EXPECT_EQ(left, (pitch == 1.0 ? 4410u : 8820u) * 4 - 1000) << pitch;
    // Drained over later writes, the whole stream arrives in order.
    out.accept = UINT32_MAX;
    track->WriteQueued();
    std::vector<int16_t> expected(Track::ResampledFrames(4410, pitch == 1.0 ? 1.0 : pitch) * 2);
    if (pitch == 1.0)
      expected = Samples(std::vector<uint8_t>(media.pcm.begin(), media.pcm.begin() + 4410 * 4));
    else
      Track::Resample16(reinterpret_cast<const int16_t*>(media.pcm.data()), 4410, 2, pitch, expected.data());
    EXPECT_EQ(Samples(out.bytes), expected) << pitch;
  }
}

TEST_F(CanvasTrackTest, StopEmptiesBothQueuesAndCloseReleasesTheStreamBeforeThePlayer) {
  Media media;
  media.pcm = Ramp16(44100, 2);
  auto* track = new Track;
  Owned o(track, &media);
  out.accept = 0;
  track->SetScalar(Track::propPitch, 0.5);
  track->SetString(Track::propMediaSource, u"snd");
  track->StartMedia(0.0);
  EXPECT_TRUE(track->IsOutputOpen());
  EXPECT_GT(track->GetResampledBytes(), 0u);
  track->StopMedia();
  EXPECT_FALSE(track->IsOutputOpen());
  EXPECT_EQ(track->GetQueuedBytes(), 0u);
  EXPECT_EQ(track->GetResampledBytes(), 0u) << "stale speed-changed bytes are dropped";
  EXPECT_EQ(out.closes, 1);
  // After a stop and a start nothing of before reaches the output.
  out.accept = UINT32_MAX;
  track->SetScalar(Track::propPitch, 1.0);
  track->StartMedia(0.5);
  EXPECT_EQ(out.bytes, std::vector<uint8_t>(media.pcm.begin() + 22050 * 4, media.pcm.begin() + 26460 * 4));
  media.log.clear();
  track->CloseAudio();
  EXPECT_EQ(media.log, (std::vector<std::string>{"release audio A", "delete A"}));
  EXPECT_EQ(track->GetPlayer(), nullptr);
  EXPECT_EQ(track->GetMediaLength(), 0.0);
}

TEST_F(CanvasTrackTest, WithoutAResourceTheTrackStaysSilent) {
  Media media;
  media.pcm = Ramp16(100, 2);
  auto* track = new Track;
  Owned o(track, &media);
  for (const char16_t* source : {u"none", u""}) {
    track->SetString(Track::propMediaSource, source);
    track->StartMedia(0.0);
    track->SyncMedia(0.1);
    EXPECT_EQ(track->GetPlayer(), nullptr);
    EXPECT_FALSE(track->IsOutputOpen());
    EXPECT_EQ(out.opens, 0);
    EXPECT_EQ(track->GetMediaLength(), 0.0);
  }
  // Created by keyword and class name, with the 2D placement disabled.
  EXPECT_FALSE(track->IsPropertyEnabled(0));
  EXPECT_FALSE(track->IsPropertyEnabled(4));
  EXPECT_TRUE(track->IsPropertyEnabled(Track::propMediaSource));
}

// ---- movie track ----

Media MovieMedia(bool sound = true) {
  Media m;
  if (sound) m.pcm = Ramp16(44100, 2);
  m.videoFrames = 300;
  m.videoMs = 10000;
  m.frameFormat.format = formatARGB;
  m.frameFormat.depth = 32;
  m.frameFormat.width = 640;
  m.frameFormat.height = 360;
  return m;
}

TEST_F(CanvasTrackTest, MovieFramesFollowThePositionDecodingInOrderAndSeekingOnJumps) {
  Media media = MovieMedia();
  auto* movie = new Movie;
  Owned o(movie, nullptr, &media);
  movie->SetString(Track::propMediaSource, u"mov");
  ASSERT_NE(movie->GetVideoStream(), nullptr);
  EXPECT_EQ(movie->GetCurrentFrame(), 0);  // the seek position's frame
  EXPECT_DOUBLE_EQ(movie->GetMediaLength(), 10.0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Step {
    double seconds;
    int64_t frame;
    std::vector<uint64_t> seeks;  // new seeks
    uint32_t reads;               // new decodes
  } steps[] = {
      {5.0, 150, {150}, 1}, {5.02, 150, {}, 0}, {5.04, 151, {}, 1}, {2.0, 60, {60}, 1},
      {-1.0, 0, {0}, 1},    {2.0, 60, {60}, 1}, {nan, 0, {0}, 1},   {1e300, 0, {}, 0},
      {inf, 0, {}, 0},      {9.999, 299, {299}, 1}, {10.5, 299, {}, 0},
  };
  for (const Step& s : steps) {
    media.frameSeeks.clear();
    const uint32_t reads = media.frameReads;
    movie->ShowFrameAt(s.seconds);
    EXPECT_EQ(movie->GetCurrentFrame(), s.frame) << s.seconds;
    EXPECT_EQ(media.frameSeeks, s.seeks) << s.seconds;
    EXPECT_EQ(media.frameReads - reads, s.reads) << s.seconds;
  }
  uint32_t* first = nullptr;
  MGLImageInfo info;
  first = static_cast<uint32_t*>(movie->GetFrameImage()->LockBuffer(&info, 1, nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, 299u) << "the last decoded frame is in the image";
  movie->GetFrameImage()->UnlockBuffer(1);
}

TEST_F(CanvasTrackTest, AnEndedMovieStaysOnlyWithKeepVisibleAndCropsChooseTheSource) {
  Media media = MovieMedia(false);
  auto* movie = new Movie;
  Owned o(movie, nullptr, &media);
  movie->SetString(Track::propMediaSource, u"mov");
  ASSERT_NE(movie->GetFrameImage(), nullptr);
  struct Case {
    int32_t left, top, right, bottom;
    bool draws;
    MGLImageRect rect;
  } cases[] = {
      {10, 0, 30, 0, true, {10, 0, 600, 360}}, {0, 0, 0, 0, true, {0, 0, 640, 360}},
      {320, 5, 320, 5, false, {}},             {0, 200, 0, 160, false, {}},
      {-10, 0, 0, 0, true, {-10, 0, 650, 360}}, {INT32_MIN, 0, INT32_MIN, 0, false, {}},
  };
  for (const Case& k : cases) {
    movie->SetInteger(Movie::propCutLeft, k.left);
    movie->SetInteger(Movie::propCutTop, k.top);
    movie->SetInteger(Movie::propCutRight, k.right);
    movie->SetInteger(Movie::propCutBottom, k.bottom);
    EXPECT_EQ(movie->GetInteger(Movie::propCutRight), k.right);
    MGLDrawImageParamList list;
    movie->DrawContent(list);
    ASSERT_EQ(list.GetCount(), k.draws ? 1u : 0u) << k.left << "," << k.top << "," << k.right;
    if (!k.draws) continue;
    EXPECT_EQ(list.Images()[0], movie->GetFrameImage());
    EXPECT_FALSE(list.Rects()[0] != k.rect);
    EXPECT_EQ(list.Params()[0].nFlags, uint32_t(paintDelayable | paintSmoothStretch));
  }
  for (int32_t i = Movie::propCutLeft; i <= int32_t(Movie::propCutBottom); ++i) movie->SetInteger(i, 0);
  movie->ShowFrameAt(10.5);
  EXPECT_TRUE(movie->HasEnded());
  struct Keep {
    bool keep;
    uint32_t draws;
  } keeps[] = {{true, 1}, {false, 0}};
  for (const Keep& k : keeps) {
    movie->SetBoolean(Movie::propKeepVisible, k.keep);
    MGLDrawImageParamList list;
    movie->DrawContent(list);
    EXPECT_EQ(list.GetCount(), k.draws) << k.keep;
  }
  movie->ShowFrameAt(9.0);
  EXPECT_FALSE(movie->HasEnded());
  MGLDrawImageParamList list;
  movie->DrawContent(list);
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_TRUE(movie->IsPropertyEnabled(0)) << "a movie is placed in 2D";
}

TEST_F(CanvasTrackTest, MovieSourcesOpenOnceCloseOnEmptyAndSwitchAfterReleasingTheOld) {
  Media a = MovieMedia(), b = MovieMedia();
  b.tag = "B";
  auto* movie = new Movie;
  Owned o(movie, nullptr, &a, &b);
  movie->SetString(Track::propMediaSource, u"mov");
  movie->StartMedia(0.0);
  EXPECT_TRUE(movie->IsOutputOpen());
  EXPECT_EQ(a.clones, 1);
  // The same resource again (the notification path reopens): nothing.
  movie->OpenMedia();
  EXPECT_EQ(a.clones, 1);
  EXPECT_TRUE(movie->IsOutputOpen());
  // Switching: the old streams go before the old player, the output closes.
  a.log.clear();
  movie->SetString(Track::propMediaSource, u"mov2");
  EXPECT_EQ(a.log, (std::vector<std::string>{"release video A", "release audio A", "delete A"}));
  EXPECT_EQ(b.clones, 1);
  EXPECT_FALSE(movie->IsOutputOpen());
  EXPECT_EQ(out.closes, 1);
  EXPECT_NE(movie->GetVideoStream(), nullptr);
  EXPECT_NE(movie->GetAudioStream(), nullptr);
  // An empty source closes video and sound.
  b.log.clear();
  movie->SetString(Track::propMediaSource, u"");
  EXPECT_EQ(b.log, (std::vector<std::string>{"release video B", "release audio B", "delete B"}));
  EXPECT_EQ(movie->GetVideoStream(), nullptr);
  EXPECT_EQ(movie->GetAudioStream(), nullptr);
  EXPECT_EQ(movie->GetFrameImage(), nullptr);
  EXPECT_EQ(movie->GetMediaLength(), 0.0);
}

TEST_F(CanvasTrackTest, TracksAreMadeByTheirClassNames) {
  struct Case {
    const ZSLRuntimeClass* rc;
    const char16_t* keyword;
  } cases[] = {{&Track::m_RuntimeClass, u"audio_track"}, {&Movie::m_RuntimeClass, u"movie_track"}};
  for (const Case& k : cases) {
    ZSLObject* made = k.rc->m_pfnCreateObject();
    ASSERT_NE(made, nullptr);
    auto* c = static_cast<S3DSceneComposer::Controller*>(made);
    EXPECT_EQ(std::u16string(c->GetKeyword()), k.keyword);
    EXPECT_TRUE(c->IsKindOf(&S3DCanvasBasicMediaController::m_RuntimeClass));
    EXPECT_NE(c->DynamicCast(&S3DCanvasSerializer::ImageDrawer::m_RuntimeClass), nullptr);
    delete c;
  }
}

}  // namespace

// ---- composition track ----

namespace s3d_canvas_tracks_test {

using CompTrack = S3DCanvasCompositionTrackController;

// A canvas composition of definition "A" whose item owns the track, and a
// definition "B" (600 frames at 60 per second, 64 x 32) to play.
struct Played {
  TestComposer composer;
  Info* a = new Info;
  Info* b = new Info;
  Composition* c = nullptr;
  TestItem* item = new TestItem;
  CompTrack* track = new CompTrack;
  Played() {
    composer.AddComposition(u"A", a);
    composer.AddComposition(u"B", b);
    b->SetTotalFrames(600);
    b->SetFrameRate(60, 1);
    b->SetScreenSize({64, 32});
    c = new Composition(&composer, a, nullptr, 0);
    c->AddItemChildOf(c, item, u"owner");
    item->AddController(track);
  }
  ~Played() { delete c; }
  uint32_t Draw() {
    MGLDrawImageParamList list;
    track->DrawContent(list);
    return list.GetCount();
  }
};

TEST_F(CanvasTrackTest, ACompositionTrackPlaysAnotherDefinitionButNeverItsOwn) {
  struct Case {
    const char16_t* source;
    bool open;
  } cases[] = {{u"B", true}, {u"A", false}, {u"none", false}, {u"", false}};
  for (const Case& k : cases) {
    Played p;
    p.track->SetString(CompTrack::propMediaSource, k.source);
    EXPECT_EQ(p.track->GetPlayedComposition() != nullptr, k.open) << std::string(k.source, k.source + 1);
    EXPECT_DOUBLE_EQ(p.track->GetMediaLength(), k.open ? 10.0 : 0.0);
    p.track->StartMedia(1.0);
    EXPECT_EQ(p.Draw(), k.open ? 1u : 0u);
    EXPECT_EQ(p.track->GetRenderCount(), k.open ? 1u : 0u);
  }
  // A rate without a denominator leaves the track closed.
  Played p;
  p.b->SetFrameRate(60, 0);
  p.track->SetString(CompTrack::propMediaSource, u"B");
  EXPECT_EQ(p.track->GetPlayedComposition(), nullptr);
  p.track->SyncMedia(2.0);
  EXPECT_EQ(p.Draw(), 0u);
  EXPECT_EQ(p.track->GetMediaLength(), 0.0);
}

// Counts the scene events its serializer passes on, into a record that
// outlives it.
struct SceneEvents {
  int attached = 0, detached = 0;
  S3DScene* scene = nullptr;
};
class SceneEventCounter : public S3DSceneComposer::Controller {
 public:
  explicit SceneEventCounter(SceneEvents& events) : Controller(u"scene_counter"), m_events(events) {}
  void OnAttachScene(S3DSceneComposer::ItemSerializer*, S3DScene* scene, int32_t, int32_t) override {
    ++m_events.attached;
    m_events.scene = scene;
  }
  void OnDetachScene(S3DSceneComposer::ItemSerializer*, S3DScene* scene) override {
    ++m_events.detached;
    m_events.scene = scene;
  }

 private:
  SceneEvents& m_events;
};

// The played composition is let go of the track's scene when closed (it was
// bound to it when opened, before anything could listen).
TEST_F(CanvasTrackTest, ThePlayedCompositionIsDetachedFromTheTracksSceneOnClose) {
  Played p;
  p.track->SetString(CompTrack::propMediaSource, u"B");
  Composition* played = p.track->GetPlayedComposition();
  ASSERT_NE(played, nullptr);
  SceneEvents events;
  auto* item = new TestItem;
  played->AddItemChildOf(played, item, u"probe");
  item->AddController(new SceneEventCounter(events));
  S3DScene* scene = played->GetScene();
  ASSERT_NE(scene, nullptr);
  p.track->SetString(CompTrack::propMediaSource, u"");
  EXPECT_EQ(p.track->GetPlayedComposition(), nullptr);
  EXPECT_EQ(events.attached, 0);
  EXPECT_EQ(events.detached, 1);
  EXPECT_EQ(events.scene, scene);
}

TEST_F(CanvasTrackTest, ACompositionTrackRendersOncePerInRangeStepAndHidesPastTheEnd) {
  Played p;
  p.track->SetScalar(CompTrack::propPlaySpeed, 20.0);
  EXPECT_EQ(p.track->GetScalar(CompTrack::propPlaySpeed), 20.0) << "stored unclamped";
  p.track->SetString(CompTrack::propMediaSource, u"B");
  ASSERT_NE(p.track->GetPlayedComposition(), nullptr);
  EXPECT_EQ(p.track->GetTargetBuildCount(), 1u);
  EXPECT_EQ(p.track->GetColourTarget(0).GetImageSize().w, 64);
  p.track->StartMedia(1.0);
  EXPECT_DOUBLE_EQ(p.track->GetCurrentTime(), 60.0);
  EXPECT_EQ(p.Draw(), 1u);
  EXPECT_EQ(p.track->GetRenderCount(), 1u);
  // Two steps at one position render twice; a draw without a step reuses.
  for (uint32_t renders : {2u, 3u}) {
    p.track->SyncMedia(2.0);
    EXPECT_EQ(p.Draw(), 1u);
    EXPECT_EQ(p.track->GetRenderCount(), renders);
  }
  EXPECT_EQ(p.Draw(), 1u);
  EXPECT_EQ(p.track->GetRenderCount(), 3u);
  // Paused: the frame stays, nothing is rendered again.
  p.track->PauseMedia();
  EXPECT_TRUE(p.track->IsPausedTrack());
  EXPECT_EQ(p.Draw(), 1u);
  EXPECT_EQ(p.track->GetRenderCount(), 3u);
  p.track->ResumeMedia();
  EXPECT_FALSE(p.track->IsPausedTrack());
  // Past the end: hidden unless kept visible, the last frame then.
  p.track->SyncMedia(10.5);
  EXPECT_TRUE(p.track->IsFinished());
  EXPECT_EQ(p.Draw(), 0u);
  p.track->SetBoolean(CompTrack::propKeepVisible, true);
  EXPECT_EQ(p.Draw(), 1u);
  EXPECT_EQ(p.track->GetRenderCount(), 3u);
  // Back in range: shown again.
  p.track->SetBoolean(CompTrack::propKeepVisible, false);
  p.track->SyncMedia(3.0);
  EXPECT_FALSE(p.track->IsFinished());
  EXPECT_EQ(p.Draw(), 1u);
  // Stopped: resuming changes nothing.
  p.track->StopMedia();
  EXPECT_FALSE(p.track->IsPlayingTrack());
  p.track->ResumeMedia();
  EXPECT_FALSE(p.track->IsPlayingTrack());
}

TEST_F(CanvasTrackTest, CompositionTargetsAreRemadeOnlyWhenTheSizeChanges) {
  Played p;
  p.track->SetString(CompTrack::propMediaSource, u"B");
  EXPECT_EQ(p.track->GetTargetBuildCount(), 1u);
  p.track->OpenMedia();  // the same size
  EXPECT_EQ(p.track->GetTargetBuildCount(), 1u);
  p.b->SetScreenSize({32, 16});
  p.track->OpenMedia();
  EXPECT_EQ(p.track->GetTargetBuildCount(), 2u);
  EXPECT_EQ(p.track->GetColourTarget(8).GetImageSize().w, 32);
  EXPECT_EQ(p.track->GetColourTarget(0).GetImageSize().h, 16);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(p.track->GetChoiceList(CompTrack::propMediaSource, names));
  EXPECT_EQ(names.GetLength(), 2u);
}

}  // namespace

namespace s3d_canvas_tracks_test {

TEST_F(CanvasTrackTest, ACompositionOfNoDrawableSizeGetsNoTargetsAndDrawsNothing) {
  struct Case {
    int32_t w, h;
    bool draws;
  } cases[] = {{0, 0, false},     {-5, 5, false}, {20000, 10, false}, {16384, 16385, false},
               {16384, 1, true},  {1, 1, true}};
  for (const Case& k : cases) {
    Played p;
    p.b->SetScreenSize({k.w, k.h});
    p.track->SetString(CompTrack::propMediaSource, u"B");
    ASSERT_NE(p.track->GetPlayedComposition(), nullptr);
    p.track->StartMedia(1.0);
    EXPECT_EQ(p.Draw(), k.draws ? 1u : 0u) << k.w << " x " << k.h;
    EXPECT_EQ(p.track->GetRenderCount(), k.draws ? 1u : 0u) << k.w << " x " << k.h;
    EXPECT_EQ(p.track->GetColourTarget(0).GetImageSize().w, k.draws ? k.w : 0) << k.w << " x " << k.h;
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

TEST_F(CanvasTrackTest, AJumpOfMoreThanASecondSeeksInsteadOfPlayingTheGap) {
  Media media;
  media.pcm = Ramp16(44100 * 10, 2);
  auto* track = new Track;
  Owned o(track, &media);
  track->SetString(Track::propMediaSource, u"snd");
  track->StartMedia(0.0);
  struct Step {
    double seconds;
    std::vector<uint64_t> seeks;  // new seeks
    uint64_t from, to;            // frames written by the step
  } steps[] = {
      {0.5, {}, 4410, 30870},             // in step: decoded on
      {5.0, {220500}, 220500, 229320},    // forward jump: from the position
      {5.05, {}, 229320, 231525},
      {2.0, {88200}, 88200, 97020},       // backward jump
      {2.9, {}, 97020, 136710},           // 0.9 s on: still in step
  };
  for (const Step& s : steps) {
    media.audioSeeks.clear();
    out.bytes.clear();
    track->SyncMedia(s.seconds);
    EXPECT_EQ(media.audioSeeks, s.seeks) << s.seconds;
    EXPECT_EQ(track->GetDecodedPosition(), s.to) << s.seconds;
    ASSERT_EQ(out.bytes.size(), (s.to - s.from) * 4) << s.seconds;
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), media.pcm.begin() + s.from * 4)) << s.seconds;
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

TEST_F(CanvasTrackTest, ManagersCreateTheNewCanvasControllersByKeyword) {
  struct Case {
    const char16_t* keyword;
    const char* className;
    const ZSLRuntimeClass* part;  // the canvas interface it hands out
  } cases[] = {
      {u"audio_track", "MirelGL::S3DCanvasAudioTrackController", &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass},
      {u"movie_track", "MirelGL::S3DCanvasMovieTrackController", &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass},
      {u"comp_track", "MirelGL::S3DCanvasCompositionTrackController",
       &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass},
      {u"canvas_billboard", "MirelGL::S3DCanvasBillboardController",
       &S3DCanvasSerializer::ImageDrawer::m_RuntimeClass},
      {u"canvas_blur_effector", "MirelGL::S3DCanvasBlurEffectController",
       &S3DCanvasSerializer::ImageEffector::m_RuntimeClass},
  };
  S3DCompositionManager manager;
  for (const Case& k : cases) {
    S3DSceneComposer::Controller* made = manager.CreateController(k.keyword);
    ASSERT_NE(made, nullptr) << k.className;
    EXPECT_EQ(std::u16string(made->GetKeyword()), k.keyword);
    EXPECT_STREQ(made->GetClassName(), k.className);
    EXPECT_NE(made->DynamicCast(k.part), nullptr) << k.className;
    delete made;
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

// The output took part of a frame, then the pitch changed: what follows is
// still the one stream, in order, each sample read at a frame boundary.
TEST_F(CanvasTrackTest, APitchChangeAfterAPartialWriteKeepsTheStreamInOrderAndAligned) {
  Media media;
  media.pcm = Ramp16(44100, 2);
  {
    // Unchanged bytes cut mid-frame, then resampled: the cut frame's rest
    // goes out as it is, the resampler starts at the next frame.
    out = Recording{};
    out.accept = 1001;
    auto* track = new Track;
    Owned o(track, &media);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    ASSERT_EQ(out.bytes.size(), 1001u);
    out.accept = UINT32_MAX;
    track->SetScalar(Track::propPitch, 2.0);
    track->WriteQueued();
    std::vector<uint8_t> expected(media.pcm.begin(), media.pcm.begin() + 1004);
    const uint64_t rest = 4410 - 251;
    std::vector<int16_t> resampled(Track::ResampledFrames(rest, 2.0) * 2);
    Track::Resample16(reinterpret_cast<const int16_t*>(media.pcm.data() + 1004), rest, 2, 2.0, resampled.data());
    const auto* r = reinterpret_cast<const uint8_t*>(resampled.data());
    expected.insert(expected.end(), r, r + resampled.size() * 2);
    EXPECT_EQ(out.bytes.size() % 4, 0u);
    EXPECT_EQ(out.bytes, expected);
  }
  {
    // Resampled bytes refused, then the pitch back at 1: they go out before
    // any newly decoded byte.
    out = Recording{};
    out.accept = 1000;
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propPitch, 0.5);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    out.accept = UINT32_MAX;
    track->SetScalar(Track::propPitch, 1.0);
    track->SyncMedia(0.1);  // decodes 4410 .. 13230
    std::vector<int16_t> resampled(Track::ResampledFrames(4410, 0.5) * 2);
    Track::Resample16(reinterpret_cast<const int16_t*>(media.pcm.data()), 4410, 2, 0.5, resampled.data());
    std::vector<uint8_t> expected(resampled.size() * 2);
    std::memcpy(expected.data(), resampled.data(), expected.size());
    expected.insert(expected.end(), media.pcm.begin() + 4410 * 4, media.pcm.begin() + 13230 * 4);
    EXPECT_EQ(track->GetResampledBytes(), 0u);
    EXPECT_EQ(out.bytes, expected);
  }
}

// Headers that lie: no rate, no channels, no sample size, rates and frames
// far past any device. Nothing crashes or hangs, what reaches the output is
// whole frames, and every block is given back.
TEST_F(CanvasTrackTest, AudioWithLyingFormatsPlaysWholeFramesOrNothing) {
  struct Case {
    uint32_t frequency, channels, bits;
  } cases[] = {{0, 2, 16},          {44100, 0, 16}, {44100, 2, 0},   {UINT32_MAX, 2, 16},
               {44100, 65535, 32}, {44100, 2, 24}, {1, 1, 16},      {44100, 3, 16}};
  for (const Case& k : cases) {
    out = Recording{};
    Media media;
    media.format = MGLSoundFormat{0, k.frequency, k.channels, k.bits};
    media.pcm = Ramp16(4410, 2);
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propPitch, 0.5);
    track->SetString(Track::propMediaSource, u"snd");
    (void)track->GetMediaLength();
    track->StartMedia(0.5);
    for (double t : {0.6, 0.1, 100.0, 1e300, -5.0}) track->SyncMedia(t);
    const uint64_t fb = media.format.GetFrameBytes();
    if (fb) {
      EXPECT_EQ(out.bytes.size() % fb, 0u) << k.frequency << " " << k.channels << " " << k.bits;
    }
    track->StopMedia();
    EXPECT_EQ(track->GetQueuedBytes(), 0u);
  }
}

// A video stream whose frame count is past the 63-bit range: frame numbers
// stay whole, non-negative and what was sought.
TEST_F(CanvasTrackTest, AMovieWithAHugeFrameCountGivesNonNegativeFrames) {
  struct Case {
    uint64_t frames, ms;
    double seconds;
  } cases[] = {{UINT64_MAX, 1000, 0.6}, {UINT64_MAX, 1000, 0.9999}, {uint64_t(1) << 63, 1, 0.5},
               {UINT64_MAX, UINT64_MAX, 1e300}, {2, UINT64_MAX, 1e10}};
  for (const Case& k : cases) {
    Media media = MovieMedia(false);
    media.videoFrames = k.frames;
    media.videoMs = k.ms;
    auto* movie = new Movie;
    Owned o(movie, nullptr, &media);
    movie->SetString(Track::propMediaSource, u"mov");
    media.frameSeeks.clear();
    movie->ShowFrameAt(k.seconds);
    EXPECT_GE(movie->GetCurrentFrame(), 0) << k.frames << " " << k.seconds;
    for (uint64_t s : media.frameSeeks) EXPECT_EQ(s, uint64_t(movie->GetCurrentFrame())) << k.frames;
  }
}

// Frame formats no image can have make no frame image; the track still
// runs and draws nothing. (A 0 x 0 frame is a 1 x 1 image.)
TEST_F(CanvasTrackTest, AMovieWhoseFrameFormatLiesDrawsNothing) {
  struct Case {
    int32_t width, height;
    bool draws;
  } cases[] = {{100000, 100000, false}, {-640, 360, false}, {640, -360, false}, {INT32_MAX, 1, false},
               {16384, 8193, false},    {16385, 2, false},   {0, 0, true},        {1, 1, true},
               {16384, 1, true}};
  for (const Case& k : cases) {
    Media media = MovieMedia();
    media.frameFormat.width = k.width;
    media.frameFormat.height = k.height;
    auto* movie = new Movie;
    Owned o(movie, nullptr, &media);
    movie->SetString(Track::propMediaSource, u"mov");
    movie->StartMedia(1.0);
    movie->SyncMedia(1.5);
    MGLDrawImageParamList list;
    movie->DrawContent(list);
    EXPECT_EQ(list.GetCount(), k.draws ? 1u : 0u) << k.width << " x " << k.height;
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

// A reload puts a new movie under the old name, where the old one was
// freed first: the next open plays the new one, not a clone of the old.
TEST_F(CanvasTrackTest, AMovieReloadedUnderItsNameIsOpenedAgain) {
  Media a = MovieMedia(), b = MovieMedia();
  b.tag = "B";
  auto* movie = new Movie;
  Owned o(movie, nullptr, &a);
  movie->SetString(Track::propMediaSource, u"mov");
  MGLMediaPlayer* first = movie->GetMediaResource();
  ASSERT_NE(first, nullptr);
  auto& assets = o.composer.GetAssets();
  assets.RemoveResource(u"mov");
  assets.AddResource(u"mov", new MGLMediaPlayer(new FakePlayer(&b)), u"movie", u"", u"", nullptr);
  movie->OpenMedia();  // the notification after a reload
  EXPECT_EQ(b.clones, 1);
  a.log.clear();
  movie->SetString(Track::propMediaSource, u"");
  EXPECT_TRUE(a.log.empty()) << "no clone of the old movie is left";
}

}  // namespace

namespace s3d_canvas_tracks_test {

// Canvases whose tracks play each other: directly, two levels round, and
// through a sub-composition item. The level that would repeat a
// composition above it stays closed; everything made is given back.
const char kTrackCycles[] =
    "<scene><compositions>"
    "<composition id=\"a\" total_frames=\"600\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<canvas id=\"cv\"><controllers><comp_track id=\"t\"><media_source value=\"b\"/></comp_track>"
    "</controllers></canvas></children></space></composition>"
    "<composition id=\"b\" total_frames=\"600\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<canvas id=\"cv\"><controllers><comp_track id=\"t\"><media_source value=\"a\"/></comp_track>"
    "</controllers></canvas></children></space></composition>"
    "<composition id=\"self\" total_frames=\"600\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<canvas id=\"cv\"><controllers><comp_track id=\"t\"><media_source value=\"self\"/></comp_track>"
    "</controllers></canvas></children></space></composition>"
    "<composition id=\"c\" total_frames=\"600\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<sub_composition id=\"cv\"><ref_composition value=\"d\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"d\" total_frames=\"600\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<canvas id=\"cv\"><controllers><comp_track id=\"t\"><media_source value=\"c\"/></comp_track>"
    "</controllers></canvas></children></space></composition>"
    "</compositions></scene>";

CompTrack* TrackIn(Composition* c) {
  auto* item = c ? dynamic_cast<S3DSceneComposer::ItemSerializer*>(c->FindItemByPath(u"cv")) : nullptr;
  for (uint32_t i = 0; item && i < item->GetControllerCount(); ++i)
    if (auto* t = dynamic_cast<CompTrack*>(item->GetController(i))) return t;
  return nullptr;
}

// The composition the item shows: a track's, or a sub-composition's.
Composition* Shown(Composition* c) {
  if (CompTrack* t = TrackIn(c)) return t->GetPlayedComposition();
  auto* sub = c ? dynamic_cast<S3DSubCompositionSerializer*>(c->FindItemByPath(u"cv")) : nullptr;
  return sub ? sub->GetMainInstance() : nullptr;
}

TEST_F(CanvasTrackTest, TracksThatWouldPlayACompositionAboveThemStayClosed) {
  struct Case {
    const char16_t* top;
    int levels;  // compositions in the chain, the top one included
  } cases[] = {{u"a", 2}, {u"b", 2}, {u"self", 1}, {u"c", 2}, {u"d", 2}};
  for (const Case& k : cases) {
    subcomp_test::Document doc(kTrackCycles);
    Composition* top = doc.Make(k.top);
    ASSERT_NE(top, nullptr);
    int levels = 0;
    Composition* last = nullptr;
    for (Composition* c = top; c && levels < 10; c = Shown(c)) {
      ++levels;
      last = c;
      // A composition made from a document opens its tracks when told the
      // composition changed.
      if (auto* item = dynamic_cast<S3DSceneComposer::ItemSerializer*>(c->FindItemByPath(u"cv")))
        item->Notify(nullptr, 0x1);
    }
    EXPECT_EQ(levels, k.levels) << std::string(k.top, k.top + 1);
    // Reopened (the notification path), a second time: the same answer.
    if (CompTrack* t = TrackIn(last)) {
      t->OpenMedia();
      t->OpenMedia();
      EXPECT_EQ(t->GetPlayedComposition(), nullptr);
      t->StartMedia(0.0);
      t->SyncMedia(1.0);
      MGLDrawImageParamList list;
      t->DrawContent(list);
      EXPECT_EQ(list.GetCount(), 0u);
    }
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

// A second start without a stop (a second run) begins a new stream at its
// position: nothing queued for the first one is played after it.
TEST_F(CanvasTrackTest, ASecondStartPlaysOnlyFromItsOwnPosition) {
  for (double pitch : {1.0, 0.5}) {
    out = Recording{};
    out.accept = 0;
    Media media;
    media.pcm = Ramp16(44100, 2);
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propPitch, pitch);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    out.accept = UINT32_MAX;
    track->StartMedia(0.5);
    std::vector<int16_t> expected(Track::ResampledFrames(4410, pitch == 1.0 ? 1.0 : pitch) * 2);
    if (pitch == 1.0)
      expected = Samples(std::vector<uint8_t>(media.pcm.begin() + 22050 * 4, media.pcm.begin() + 26460 * 4));
    else
      Track::Resample16(reinterpret_cast<const int16_t*>(media.pcm.data() + 22050 * 4), 4410, 2, pitch,
                        expected.data());
    EXPECT_EQ(Samples(out.bytes), expected) << pitch;
    EXPECT_EQ(out.opens - out.closes, 1) << "one output open at a time";
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

// Real wave files whose headers lie, played through the audio resource and
// its decoder: no crash, no hang, whole frames out, every block back.
TEST_F(CanvasTrackTest, WaveFilesWithLyingHeadersPlayWholeFramesOrNothing) {
  namespace wv = wave_test;
  wv::Bytes truncated = wv::Pcm(2, 44100, 16, 4000);
  truncated.resize(30);
  const struct Case {
    const char* name;
    wv::Bytes bytes;
    bool plays;  // the decoder takes it
  } cases[] = {
      {"rate 0", wv::Pcm(2, 0, 16, 4000), false},
      {"no channels", wv::Pcm(0, 44100, 16, 4000), false},
      {"no bits", wv::Pcm(2, 44100, 0, 4000), false},
      {"truncated", truncated, false},
      {"huge rate", wv::Pcm(2, 0xFFFFFFFFu, 16, 4000), true},
      {"data longer than the file",
       wv::Riff({wv::Chunk("fmt ", wv::Format(1, 2, 44100, 16)), wv::Chunk("data", wv::Samples(100), 0x7FFFFFF0)}),
       true},
      {"half a frame at the end", wv::Pcm(2, 44100, 16, 4002), true},
      {"8 bit", wv::Pcm(2, 44100, 8, 4000), true},
      {"24 bit, 3 channels", wv::Pcm(3, 44100, 24, 4500), true},
      {"65535 channels", wv::Pcm(65535, 44100, 16, 4000), true},
  };
  TempDir dir;
  MGLAudioDecoderManager::Initialize();
  for (const Case& k : cases) {
    out = Recording{};
    out.accept = 786420;  // a slow output taking whole frames of every case: the test copies little
    const std::string path = dir.Path() + "/lie.wav";
    wv::WriteFile(path, k.bytes);
    auto* track = new Track;
    Owned o(track, nullptr);
    auto* player = new MGLAudioPlayer;
    const int32_t rc = player->Open(wv::Wide(path).c_str(), 1, nullptr);
    o.composer.GetAssets().AddResource(u"snd", player, u"sound", u"", u"", nullptr);
    track->SetScalar(Track::propPitch, 0.75);
    track->SetString(Track::propMediaSource, u"snd");
    (void)track->GetMediaLength();
    track->StartMedia(0.0);
    for (double t : {0.05, 3.0, 0.0}) track->SyncMedia(t);
    const uint64_t fb = track->GetSoundFormat().GetFrameBytes();
    if (fb) {
      EXPECT_EQ(out.bytes.size() % fb, 0u) << k.name;
    }
    EXPECT_EQ(rc == 0 && track->IsOutputOpen(), k.plays) << k.name;
    if (k.plays) {
      EXPECT_GT(out.bytes.size(), 0u) << k.name;
    }
    track->StopMedia();
    EXPECT_EQ(track->GetQueuedBytes() + track->GetResampledBytes(), 0u) << k.name;
  }
  MGLAudioDecoderManager::Finalize();
}

}  // namespace

namespace s3d_canvas_tracks_test {

// An output that stops taking bytes (a stalled device): the queue stays
// within about a second of audio instead of holding all the timeline
// decodes, and once the output takes bytes again the track plays on near
// the timeline.
TEST_F(CanvasTrackTest, AStalledOutputKeepsTheQueueShort) {
  for (double pitch : {1.0, 0.5}) {
    out = Recording{};
    Media media;
    media.pcm = Ramp16(44100 * 12, 2);
    auto* track = new Track;
    Owned o(track, &media);
    track->SetScalar(Track::propPitch, pitch);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    out.accept = 0;
    const uint32_t second = 44100 * 4;
    for (int step = 1; step <= 100; ++step) {
      track->SyncMedia(step * 0.1);
      ASSERT_LE(track->GetQueuedBytes(), second + second / 2) << pitch << " at " << step * 0.1 << " s";
    }
    out.accept = UINT32_MAX;
    out.bytes.clear();
    track->SyncMedia(10.1);
    track->SyncMedia(10.2);
    EXPECT_GT(out.bytes.size(), 0u) << pitch;
    EXPECT_LE(track->GetDecodedPosition(), uint64_t(10.4 * 44100)) << pitch;
    EXPECT_GE(track->GetDecodedPosition(), uint64_t(9.4 * 44100)) << pitch;
  }
}

}  // namespace

namespace s3d_canvas_tracks_test {

// Switching to another definition of the same size keeps the targets but
// takes the new definition's scene settings (back colour, distances):
// the scene never renders one composition with another's settings.
TEST_F(CanvasTrackTest, ASwitchAtTheSameSizeTakesTheNewDefinitionsSceneSettings) {
  Played p;
  auto* c = new Info;
  p.composer.AddComposition(u"C", c);
  c->SetTotalFrames(600);
  c->SetFrameRate(60, 1);
  c->SetScreenSize({64, 32});
  p.b->SetBackColor(0xFF102030u, true);
  p.b->SetVisibleDistance(0.5, 100.0);
  c->SetBackColor(0xFF405060u, true);
  c->SetVisibleDistance(2.0, 50.0);
  struct Step {
    const char16_t* source;
    uint32_t back;
    double nearDistance;
  } steps[] = {{u"B", 0xFF102030u, 0.5}, {u"C", 0xFF405060u, 2.0}, {u"B", 0xFF102030u, 0.5}};
  for (const Step& s : steps) {
    p.track->SetString(CompTrack::propMediaSource, s.source);
    ASSERT_NE(p.track->GetPlayedComposition(), nullptr);
    uint32_t back = 0;
    p.track->GetScene().GetBackColor(back);
    EXPECT_EQ(back, s.back) << char(s.source[0]);
    EXPECT_DOUBLE_EQ(p.track->GetScene().GetVisibleNearDistance(), s.nearDistance) << char(s.source[0]);
  }
  EXPECT_EQ(p.track->GetTargetBuildCount(), 1u) << "the same size keeps the targets";
}

}  // namespace

namespace s3d_canvas_tracks_test {

// The played definition removed from the composer while the track plays
// it (an editor deleting it, a reload): the track reads no freed
// definition; it draws nothing, has no length, and a reopen finds nothing.
TEST_F(CanvasTrackTest, ADefinitionRemovedWhilePlayingIsNeverRead) {
  Played p;
  p.track->SetString(CompTrack::propMediaSource, u"B");
  ASSERT_NE(p.track->GetPlayedComposition(), nullptr);
  p.track->StartMedia(1.0);
  EXPECT_EQ(p.Draw(), 1u);
  p.composer.RemoveComposition(u"B");
  p.b = nullptr;
  p.track->SyncMedia(2.0);
  EXPECT_EQ(p.Draw(), 0u);
  EXPECT_EQ(p.track->GetMediaLength(), 0.0);
  p.track->PauseMedia();
  p.track->ResumeMedia();
  p.track->StartMedia(0.5);
  p.track->StopMedia();
  EXPECT_EQ(p.Draw(), 0u);
  p.track->OpenMedia();
  EXPECT_EQ(p.track->GetPlayedComposition(), nullptr);
}

}  // namespace

namespace s3d_canvas_tracks_test {

// The sound resource removed while the track plays its clone: the clone
// plays on from its own stream, for a player that decoded the file whole
// and for one that reads it as it plays.
TEST_F(CanvasTrackTest, ASoundResourceRemovedWhilePlayingLeavesTheCloneWhole) {
  namespace wv = wave_test;
  TempDir dir;
  const std::string path = dir.Path() + "/tone.wav";
  const wv::Bytes file = wv::Pcm(2, 44100, 16, 44100 * 4);
  wv::WriteFile(path, file);
  const std::vector<uint8_t> pcm(file.end() - 44100 * 4, file.end());
  MGLAudioDecoderManager::Initialize();
  for (int64_t flags : {int64_t(0), int64_t(1)}) {
    out = Recording{};
    auto* track = new Track;
    Owned o(track, nullptr);
    auto* player = new MGLAudioPlayer;
    ASSERT_EQ(player->Open(wv::Wide(path).c_str(), flags, nullptr), 0);
    o.composer.GetAssets().AddResource(u"snd", player, u"sound", u"", u"", nullptr);
    track->SetString(Track::propMediaSource, u"snd");
    track->StartMedia(0.0);
    o.composer.GetAssets().RemoveResource(u"snd");
    track->SyncMedia(0.1);
    track->SyncMedia(0.3);
    ASSERT_EQ(out.bytes.size(), size_t(22050) * 4) << flags;
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), pcm.begin())) << flags;
    track->OpenMedia();  // the notification after the removal
    EXPECT_EQ(track->GetPlayer(), nullptr) << flags;
  }
  MGLAudioDecoderManager::Finalize();
}

}  // namespace

namespace s3d_canvas_tracks_test {

// Real movie files whose headers lie, through the movie resource and the
// platform's decoder: opened or refused, never a crash; frames stay in the
// count, and every block is given back.
TEST_F(CanvasTrackTest, MovieFilesWithLyingHeadersShowFramesOrNothing) {
  struct Case {
    const char* name;
    uint32_t frames, rate, scale;
    int32_t width, height;
    uint32_t soundRate;
    bool shows;  // an image at 0.12 s (kept visible when the length is 0)
  } cases[] = {
      {"plain", 5, 25, 1, 6, 4, 8000, true},
      {"rate 0", 5, 0, 1, 6, 4, 8000, true},
      {"scale 0", 5, 25, 0, 6, 4, 0, true},
      {"no frames", 0, 25, 1, 6, 4, 0, false},
      {"huge rate", 5, 0xFFFFFFFFu, 1, 6, 4, 0, true},
      {"past the side limit", 2, 25, 1, 40000, 1, 0, false},
  };
  TempDir dir;
  MGLAudioDecoderManager::Initialize();
  for (const Case& k : cases) {
    out = Recording{};
    avi_test::Movie layout;
    layout.frames = k.frames;
    layout.rate = k.rate;
    layout.scale = k.scale;
    layout.width = k.width;
    layout.height = k.height;
    layout.soundRate = k.soundRate;
    const avi_test::Bytes file = layout.Build();
    const std::string path = dir.Path() + "/lie.avi";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    auto* movie = new Movie;
    Owned o(movie, nullptr);
    auto* player = new MGLMediaPlayer;
    const std::string name(k.name);
    (void)player->Open(std::u16string(path.begin(), path.end()).c_str(), 0, nullptr);
    o.composer.GetAssets().AddResource(u"mov", player, u"movie", u"", u"", nullptr);
    movie->SetString(Track::propMediaSource, u"mov");
    (void)movie->GetMediaLength();
    movie->StartMedia(0.0);
    for (double t : {0.04, 0.08, 0.5, -1.0, 1e12, 0.12}) {
      movie->SyncMedia(t);
      MGLDrawImageParamList list;
      movie->DrawContent(list);
      EXPECT_LE(list.GetCount(), 1u) << name;
    }
    MGLDrawImageParamList last;
    movie->DrawContent(last);
    EXPECT_EQ(last.GetCount(), k.shows ? 1u : 0u) << name;
    if (MGLVideoInputStream* video = movie->GetVideoStream()) {
      const uint64_t n = video->GetVideoLength();
      EXPECT_TRUE(movie->GetCurrentFrame() < 0 || uint64_t(movie->GetCurrentFrame()) < n) << name;
    }
    movie->StopMedia();
  }
  MGLAudioDecoderManager::Finalize();
}

}  // namespace

namespace s3d_canvas_tracks_test {

std::u16string WrittenController(S3DSceneComposer::Controller& c) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(c.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

// The new controllers written with hostile values read back to the same
// values and write the same text again: huge and negative numbers, crops
// at the 32-bit ends, sources outside the basic plane, with Shift-JIS
// trail-byte characters or markup characters.
TEST_F(CanvasTrackTest, HostileValuesSurviveWriteReadWrite) {
  const double scalars[] = {1e300, -1e300, 0.0, -2.5, 12345.625, 1e-300};
  const int32_t integers[] = {INT32_MIN, -1, 0, 7, INT32_MAX};
  const char16_t* sources[] = {u"", u"\U0001F600snd", u"\u30BD\u8868\u80FD", u"a\"<&>'b", u"  x  "};
  TestComposer composer;
  Info info;
  auto* composition = new Composition(&composer, &info, nullptr, 0);
  for (size_t i = 0; i < std::size(scalars); ++i) {
    const double v = scalars[i];
    const int32_t n = integers[i % std::size(integers)];
    const char16_t* source = sources[i % std::size(sources)];
    Track a;
    a.SetScalar(Track::propVolume, v);
    a.SetScalar(Track::propPan, -v);
    a.SetScalar(Track::propPitch, v);
    a.SetString(Track::propMediaSource, source);
    Movie m;
    for (uint32_t c = Movie::propCutLeft; c <= Movie::propCutBottom; ++c) m.SetInteger(c, n);
    m.SetBoolean(Movie::propKeepVisible, i % 2 == 0);
    m.SetString(Track::propMediaSource, source);
    CompTrack t;
    t.SetScalar(CompTrack::propPlaySpeed, v);
    t.SetBoolean(CompTrack::propKeepVisible, i % 2 == 1);
    S3DCanvasBlurEffectController b;
    b.SetString(S3DCanvasBlurEffectController::propBlurType, i % 2 ? u"radial" : u"vector");
    for (uint32_t s = S3DCanvasBlurEffectController::propGauss; s <= S3DCanvasBlurEffectController::propBrightness; ++s)
      b.SetScalar(s, v);
    const double pair[2] = {v, -v};
    b.SetVectorX(S3DCanvasBlurEffectController::propDirection, pair, sizeof pair);
    b.SetVectorX(S3DCanvasBlurEffectController::propOffset, pair, sizeof pair);
    Track a2;
    Movie m2;
    CompTrack t2;
    S3DCanvasBlurEffectController b2;
    const struct {
      S3DSceneComposer::Controller* from;
      S3DSceneComposer::Controller* to;
    } pairs[] = {{&a, &a2}, {&m, &m2}, {&t, &t2}, {&b, &b2}};
    for (const auto& p : pairs) {
      MSystem::SXMLDocument element;
      ASSERT_EQ(p.from->WriteElement(0, element, 0), 0);
      const std::u16string first = XmlText(element);
      p.to->ReadElement(&composer, composition, element);
      EXPECT_EQ(WrittenController(*p.to), first) << v << " " << std::string(first.begin(), first.end());
    }
    EXPECT_EQ(a2.GetScalar(Track::propPitch), v);
    EXPECT_EQ(a2.GetScalar(Track::propPan), -v);
    EXPECT_EQ(std::u16string(a2.GetString(Track::propMediaSource)), source);
    EXPECT_EQ(m2.GetInteger(Movie::propCutBottom), n);
    EXPECT_EQ(std::u16string(m2.GetString(Track::propMediaSource)), source);
    EXPECT_EQ(t2.GetScalar(CompTrack::propPlaySpeed), v);
    // Rows a type does not use are not written (the power is the radial's).
    EXPECT_EQ(b2.GetScalar(S3DCanvasBlurEffectController::propPower), i % 2 ? v : 0.25);
    EXPECT_EQ(b2.GetScalar(S3DCanvasBlurEffectController::propGauss), v);
    double back[2] = {0, 0};
    EXPECT_EQ(b2.GetVectorX(back, sizeof back, S3DCanvasBlurEffectController::propOffset), 16u);
    EXPECT_EQ(back[1], -v);
  }
  delete composition;
}

}  // namespace

namespace s3d_canvas_tracks_test {

// At a high pitch the timeline moves more than a second of the media per
// frame while the output plays a fraction of it: that is playing, not a
// jump, so the stream is not sought every frame (which dropped what was
// decoded and left gaps); a jump of more than a second of the output's
// time still seeks.
TEST_F(CanvasTrackTest, AHighPitchPlaysOnWithoutSeekingEveryFrame) {
  Media media;
  media.pcm = Ramp16(44100 * 120, 1);
  media.format.channels = 1;
  auto* track = new Track;
  Owned o(track, &media);
  track->SetScalar(Track::propPitch, 64.0);
  track->SetString(Track::propMediaSource, u"snd");
  track->StartMedia(0.0);
  for (int step = 1; step <= 30; ++step) track->SyncMedia(step * 64.0 / 60.0);
  EXPECT_EQ(media.audioSeeks, std::vector<uint64_t>{0}) << "only the start's";
  EXPECT_EQ(track->GetDecodedPosition(), media.format.MilliSecToSamples(32200));
  track->SyncMedia(32.0 + 100.0);  // 100 s of the media: about 1.6 s of the output
  EXPECT_EQ(media.audioSeeks.size(), 2u);
}

}  // namespace

namespace s3d_canvas_tracks_test {

// Sources named outside the basic plane or with Shift-JIS trail-byte
// characters open what they name, and only that.
TEST_F(CanvasTrackTest, SourcesNamedOutsideTheBasicPlaneOpenWhatTheyName) {
  const char16_t* names[] = {u"\U0001F600\U0001F3AC", u"\u30BD\u8868\u80FD\u5341", u"mov\U00010348"};
  for (const char16_t* name : names) {
    Media media = MovieMedia();
    auto* movie = new Movie;
    Owned o(movie, nullptr);
    o.composer.GetAssets().AddResource(name, new MGLMediaPlayer(new FakePlayer(&media)), u"movie", u"", u"", nullptr);
    movie->SetString(Track::propMediaSource, name);
    EXPECT_NE(movie->GetVideoStream(), nullptr);
    // The same name cut inside its last character names nothing.
    std::u16string cut(name);
    cut.pop_back();
    movie->SetString(Track::propMediaSource, cut.c_str());
    EXPECT_EQ(movie->GetVideoStream(), nullptr);
    Played p;
    auto* named = new Info;
    named->SetTotalFrames(600);
    named->SetFrameRate(60, 1);
    named->SetScreenSize({16, 8});
    p.composer.AddComposition(name, named);
    p.track->SetString(CompTrack::propMediaSource, name);
    EXPECT_NE(p.track->GetPlayedComposition(), nullptr);
  }
}

}  // namespace
