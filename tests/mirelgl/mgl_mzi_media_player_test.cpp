// The MZI media player over movies written by the MZI output stream: state
// rules, the playback clock, loops, the listener, presentation into a
// window and DrawVideo's scale, clones.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_mzi_media_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "mzi_test_movie.h"
#include "paint_recorder.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"

namespace mgl_mzi_media_player_test {

using MirelGL::MGLMediaPlayerFrameNotification;
using MirelGL::MGLMediaPlayerInterface;
using MirelGL::MGLMZIMediaPlayer;
using mzi_test::MovieSpec;
using test_support::Eventually;

// Records each frame made current with the time it came, and each end.
class FrameLog : public MGLMediaPlayerFrameNotification {
 public:
  // Runs on the player's side while the test thread may be reading the log, so the entry is added
  // under the mutex. The cast down holds because this file registers the log with
  // MGLMZIMediaPlayer objects only.
  void OnUpdateFrame(MGLMediaPlayerInterface* player) override {
    auto* mzi = static_cast<MGLMZIMediaPlayer*>(player);
    std::lock_guard<std::mutex> hold(mutex);
    frames.push_back({mzi->GetCurrentFrame(), MSystem::GetMillisecondTicks()});
  }
  // The counter is atomic, so a test can poll it without taking the mutex.
  void OnEndOfStream(MGLMediaPlayerInterface*) override { ++ends; }

  struct Entry {
    uint64_t frame;
    uint64_t ticks;
  };
  // Hands back a copy made under the lock, so the caller can walk the entries while playback still
  // adds new ones.
  std::vector<Entry> Frames() {
    std::lock_guard<std::mutex> hold(mutex);
    return frames;
  }
  std::mutex mutex;
  std::vector<Entry> frames;
  std::atomic<int> ends{0};
};

// A window that counts the presentation requests it gets.
class CountingWindow : public MirelGL::MGLAbstractWindow {
 public:
  int32_t PostUpdate(const MirelGL::MGLImageRect*) override {
    ++posted;
    return 0;
  }
  int32_t UpdateWindow(UpdateParameter*) override {
    ++updated;
    return 0;
  }
  // Stores the argument before raising the count, so a reader that sees a count above zero also
  // sees an argument that was passed. The null result gives the player nothing to paint into; the
  // test looks at the request alone.
  MirelGL::S3DRenderContext* GetRenderContext(uint64_t reserved) override {
    lastContextArgument = reserved;
    ++contexts;
    return nullptr;
  }
  void* GetWindowHandle() override { return nullptr; }
  std::atomic<int> posted{0}, updated{0}, contexts{0};
  std::atomic<uint64_t> lastContextArgument{0};
};

// 300 ms over 6 frames makes 50 ms a frame, short enough for tests that wait for the end.
MovieSpec ShortSpec() {
  MovieSpec spec;
  spec.frames = 6;
  spec.durationMs = 300;
  return spec;
}

// 3000 ms over 30 frames makes 100 ms a frame, so positions convert to frame numbers by dividing
// by 100.
MovieSpec LongSpec() {
  MovieSpec spec;
  spec.frames = 30;
  spec.durationMs = 3000;
  spec.keyInterval = 10;
  return spec;
}

// Writes a movie on first request and keeps it for later tests. Specs with equal frame count,
// duration, sound rate and width share one movie, whatever their other fields say. The returned
// reference holds only until a call adds another movie, because the growing vector may move its
// elements.
const codec_test::Bytes& Movie(const MovieSpec& spec) {
  static std::vector<std::pair<std::string, codec_test::Bytes>> made;
  std::string key = std::to_string(spec.frames) + "/" + std::to_string(spec.durationMs) + "/" +
                    std::to_string(spec.soundRate) + "/" + std::to_string(spec.width);
  for (auto& [k, bytes] : made)
    if (k == key) return bytes;
  made.emplace_back(key, mzi_test::WriteMovie(spec));
  return made.back().second;
}

// Opens the movie in a player through a memory file the player owns.
void CreateOn(MGLMZIMediaPlayer& player, const codec_test::Bytes& bytes) {
  // A failed assertion leaves this helper but not the test that called it, so the calling test
  // runs on with a closed player.
  ASSERT_FALSE(bytes.empty());
  // Allocated with new because the true passed to Create hands the file to the player once it
  // accepts the movie.
  auto* file = new codec_test::MemoryFile(bytes);
  ASSERT_EQ(player.Create(file, true, 0), 0);
}

struct MZIPlayer : ::testing::Test {
  // A player with sound opens the shared output on first use; it is closed
  // again so that later tests start the audio driver they ask for.
  void TearDown() override { MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound(); }
  // A fixture member is built before the test body and destroyed after TearDown, so the dummy
  // driver is set for as long as a player may open or close the output.
  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
};

// Walks one player through states 0 (no movie), 1 (movie open, stopped) and 2 (started). A call
// that does not fit the state answers 1 and a call that takes effect answers 0.
TEST_F(MZIPlayer, StatesAnswerOneWhereTheyDoNotApply) {
  MGLMZIMediaPlayer player;
  EXPECT_EQ(player.GetState(), 0);
  EXPECT_EQ(player.Play(0), 1);
  EXPECT_EQ(player.Stop(), 1);
  EXPECT_EQ(player.Pause(), 1);
  EXPECT_EQ(player.Restart(), 1);
  MirelGL::MGLSize size;
  EXPECT_EQ(player.GetVideoSize(&size), 1);
  EXPECT_EQ(player.DrawVideo(nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(player.GetSampleFrequency(), 1000u);

  const MovieSpec spec = LongSpec();
  CreateOn(player, Movie(spec));
  EXPECT_EQ(player.GetState(), 1);
  EXPECT_EQ(player.GetTotalLength(), int64_t(spec.durationMs));
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_EQ(size.w, spec.width);
  // The sign of the height is left open, only its size has to match the spec.
  EXPECT_EQ(std::abs(size.h), spec.height);
  EXPECT_EQ(player.Stop(), 1);
  EXPECT_EQ(player.Restart(), 1);
  EXPECT_EQ(player.Play(7), 0);
  EXPECT_EQ(player.GetState(), 2);
  EXPECT_TRUE(player.IsPlaying());
  // A second Play is refused while the first still runs, and Restart is refused as well because
  // the player is not paused.
  EXPECT_EQ(player.Play(0), 1);
  EXPECT_EQ(player.Restart(), 1);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.GetState(), 0);
  EXPECT_FALSE(player.IsPlaying());
}

// Reaching the end clears IsPlaying but leaves the state at 2. Play therefore keeps answering 1
// until Stop brings the player back to state 1.
TEST_F(MZIPlayer, PlayAfterTheEndAnswersOneUntilStop) {
  MGLMZIMediaPlayer player;
  const MovieSpec spec = ShortSpec();
  CreateOn(player, Movie(spec));
  FrameLog log;
  player.SetNotificationListener(&log);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("the movie to end", [&] { return !player.IsPlaying(); }));
  EXPECT_EQ(player.GetState(), 2);
  // The last of the 6 frames, number 5, stays on show. It starts at 5 x 50 = 250 ms, which is the
  // position Stop is expected to keep below.
  EXPECT_EQ(player.GetCurrentFrame(), spec.frames - 1);
  EXPECT_EQ(log.ends.load(), 1);
  EXPECT_EQ(player.Play(0), 1);
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_EQ(player.GetPosition(), int64_t(player.FrameToTime(spec.frames - 1)));  // Stop keeps the position
  EXPECT_EQ(player.Play(0), 0);
  EXPECT_EQ(player.Stop(), 0);
  // Setting a listener returns the one it replaces. The log is declared after the player and so is
  // destroyed before it, which is why it has to be taken off here.
  EXPECT_EQ(player.SetNotificationListener(nullptr), &log);
}

TEST_F(MZIPlayer, PauseAndRestartKeepPlaying) {
  MGLMZIMediaPlayer player;
  CreateOn(player, Movie(LongSpec()));
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("a few frames", [&] { return player.GetCurrentFrame() >= 3; }));
  ASSERT_EQ(player.Pause(), 0);
  EXPECT_TRUE(player.IsPaused());
  // A paused player still counts as playing; IsPaused is what tells the two apart.
  EXPECT_TRUE(player.IsPlaying());
  const uint64_t paused = player.GetCurrentFrame();
  // 250 ms covers two whole frame periods of 100 ms, so a player that ignored the pause would have
  // moved on to a later frame.
  platform::Sleep(250);
  EXPECT_EQ(player.GetCurrentFrame(), paused);
  // Pausing twice is refused and leaves the pause in place for the Restart below.
  EXPECT_EQ(player.Pause(), 1);
  ASSERT_EQ(player.Restart(), 0);
  EXPECT_FALSE(player.IsPaused());
  EXPECT_TRUE(player.IsPlaying());
  ASSERT_TRUE(Eventually("frames after the pause", [&] { return player.GetCurrentFrame() > paused; }));
  // It continued from the frame on show, not from a clock that ran on.
  EXPECT_LE(player.GetCurrentFrame(), paused + 3);
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MZIPlayer, SeekToZeroRestartsTheClock) {
  MGLMZIMediaPlayer player;
  CreateOn(player, Movie(LongSpec()));
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("frame 8", [&] { return player.GetCurrentFrame() >= 8; }));
  // Read before the seek, which restarts the player's clock inside: read
  // after it, a busy machine could put this reading later than that start.
  const uint64_t at = MSystem::GetMillisecondTicks();
  player.SeekPosition(0);
  // Playback goes on between the seek and this reading, so up to frame 2 is accepted. That leaves
  // just under 300 ms for a slow machine, while a seek without effect would still show frame 8 or
  // later.
  EXPECT_LE(player.GetCurrentFrame(), 2u);
  EXPECT_TRUE(player.IsPlaying());
  // The wait has to take real time. If the clock had run on from frame 8, the condition would hold
  // at once and the elapsed time checked below would be close to zero.
  ASSERT_TRUE(Eventually("frame 3 again", [&] { return player.GetCurrentFrame() >= 3; }));
  // Frame 3 is due 300 ms after the seek, never before.
  EXPECT_GE(MSystem::GetMillisecondTicks() - at + 5, 200u);
  player.Stop();

  // Stopped: only the position moves.
  player.SeekPosition(1500);
  // 1500 ms at 100 ms a frame is frame 15. The seek moves the position without starting playback.
  EXPECT_EQ(player.GetCurrentFrame(), 15u);
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MZIPlayer, LoopEndIsNeverPassedAndEachPassEnds) {
  MGLMZIMediaPlayer player;
  const MovieSpec spec = LongSpec();  // 100 ms a frame
  CreateOn(player, Movie(spec));
  FrameLog log;
  player.SetNotificationListener(&log);
  // The region runs from 0 up to but not including 2000 ms, so frame 19 is the last one that may
  // appear.
  ASSERT_EQ(player.SetLoop(true, 0, 2000), 0);
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("two passes", [&] { return log.ends.load() >= 2; }));
  // Stopping and taking the listener off come before the log is evaluated, so the entries no
  // longer change.
  player.Stop();
  player.SetNotificationListener(nullptr);
  uint64_t highest = 0;
  for (const auto& e : log.Frames()) highest = std::max(highest, e.frame);
  EXPECT_LT(highest, 20u);  // 2000 ms is frame 20: never shown
  // The bound is 15 rather than 19 because a busy machine may skip frames. It still shows that a
  // pass ran well past the middle of the region.
  EXPECT_GE(highest, 15u);
}

TEST_F(MZIPlayer, AnInvertedLoopRegionKeepsNoLoopEnd) {
  MGLMZIMediaPlayer player;
  const MovieSpec spec = ShortSpec();
  CreateOn(player, Movie(spec));
  FrameLog log;
  player.SetNotificationListener(&log);
  // In none of these regions does the end lie after the start. SetLoop still answers 0 and keeps
  // the start as given, but stores -1 for the end. The last pair, 0 and 0, is the one in force
  // when Play is called.
  const int64_t regions[][2] = {{1000, 500}, {200, 200}, {0, 0}};
  for (const auto& r : regions) {
    ASSERT_EQ(player.SetLoop(true, r[0], r[1]), 0);
    int64_t start = 0, end = 0;
    EXPECT_TRUE(player.GetLoop(&start, &end));
    EXPECT_EQ(start, r[0]);
    EXPECT_EQ(end, -1);
  }
  // Looping over the whole movie: one end per pass, not one per step.
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("the first pass", [&] { return log.ends.load() >= 1; }));
  // 100 ms is a third of a 300 ms pass, so one or two ends are expected by now and the limit of 3
  // leaves some room. A loop end kept at 0 would report an end at every step and go far beyond it.
  platform::Sleep(100);
  player.Stop();
  player.SetNotificationListener(nullptr);
  EXPECT_LE(log.ends.load(), 3);
}

TEST_F(MZIPlayer, FramesComeAtTheirTimes) {
  MGLMZIMediaPlayer player;
  const MovieSpec spec = LongSpec();
  CreateOn(player, Movie(spec));
  FrameLog log;
  player.SetNotificationListener(&log);
  // Read before Play, so the player's own clock cannot have started earlier. The times measured
  // from here can come out too long but not too short, which keeps the check for early frames
  // fair.
  const uint64_t start = MSystem::GetMillisecondTicks();
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("frame 12", [&] { return player.GetCurrentFrame() >= 12; }));
  player.Stop();
  player.SetNotificationListener(nullptr);
  const auto frames = log.Frames();
  // Frame 12 being on show does not promise an entry for every frame before it, so a handful is
  // enough to judge the timing.
  ASSERT_GE(frames.size(), 5u);
  // Never early; late by at most a frame period, but for a few frames a
  // loaded machine holds up. The lateness is counted from the least late
  // frame: a player thread that a loaded machine starts late delays every
  // frame alike.
  const int64_t period = int64_t(spec.durationMs / spec.frames);
  int64_t least = INT64_MAX;
  for (const auto& e : frames) {
    const int64_t due = int64_t(player.FrameToTime(e.frame));
    const int64_t came = int64_t(e.ticks - start);
    // 2 ms are allowed for the coarseness of the millisecond ticks.
    EXPECT_GE(came + 2, due) << "frame " << e.frame << " came early";
    least = std::min(least, came - due);
  }
  size_t onTime = 0;
  for (const auto& e : frames)
    if (int64_t(e.ticks - start) - int64_t(player.FrameToTime(e.frame)) - least <= period) ++onTime;
  // Three quarters of the frames must be on time, in whole numbers: of 13 logged frames, 10 are
  // needed, since 4 x 10 = 40 reaches 3 x 13 = 39 and 4 x 9 = 36 does not.
  EXPECT_GE(onTime * 4, frames.size() * 3);
}

// Flag bit 1 asks for PostUpdate and bit 2 for UpdateWindow, and 3 asks for both. With neither bit
// set the player requests a render context to draw into by itself.
TEST_F(MZIPlayer, PresentationFollowsTheViewFlags) {
  const MovieSpec spec = ShortSpec();
  struct Case {
    uint32_t flags;
    bool posts, updates, draws;
  };
  const Case cases[] = {{0, false, false, true}, {1, true, false, false}, {2, false, true, false},
                        {3, true, true, false}};
  for (const Case& c : cases) {
    MGLMZIMediaPlayer player;
    CreateOn(player, Movie(spec));
    CountingWindow window;
    MirelGL::MGLImageRect view{0, 0, 64, 64};
    ASSERT_EQ(player.SetVideoView(&window, &view, c.flags, 0), 0);
    ASSERT_EQ(player.Play(0), 0);
    ASSERT_TRUE(Eventually("the end", [&] { return !player.IsPlaying(); }));
    player.Stop();
    // Only whether a request came is compared, not how many, since the number of frames presented
    // depends on the machine's load.
    EXPECT_EQ(window.posted.load() > 0, c.posts) << c.flags;
    EXPECT_EQ(window.updated.load() > 0, c.updates) << c.flags;
    EXPECT_EQ(window.contexts.load() > 0, c.draws) << c.flags;
    if (c.draws) {
      // The player's own drawing passes all bits set, which sets it apart from other requests for
      // the context.
      EXPECT_EQ(window.lastContextArgument.load(), ~uint64_t{0});
    }
  }
}

TEST_F(MZIPlayer, DrawVideoScalesTheFrameIntoTheRectangle) {
  MGLMZIMediaPlayer player;
  const MovieSpec spec = ShortSpec();
  CreateOn(player, Movie(spec));
  PaintRecorder recorder;
  const MirelGL::MGLImageRect dst{10, 20, 64, 16};
  // Create alone leaves a frame that can be drawn; Play has not been called. The recorder notes
  // the paint call instead of carrying it out.
  ASSERT_EQ(player.DrawVideo(&recorder, &dst, MirelGL::paintSmoothStretch, 77), 0);
  ASSERT_EQ(recorder.draws.size(), 1u);
  const RecordedDraw& d = recorder.draws[0];
  EXPECT_EQ(d.param.nFlags, uint32_t(MirelGL::paintSmoothStretch));
  EXPECT_EQ(d.param.nTransparency, 77);
  // The scale is rectangle size over frame size: 64 / 32 = 2 across and 16 / 32 = 0.5 down. The
  // rectangle's origin, 10 and 20, becomes the translation in a13 and a23.
  EXPECT_FLOAT_EQ(d.affine.a11, 2.0f);
  EXPECT_FLOAT_EQ(d.affine.a22, 0.5f);
  EXPECT_FLOAT_EQ(d.affine.a12, 0.0f);
  EXPECT_FLOAT_EQ(d.affine.a21, 0.0f);
  EXPECT_FLOAT_EQ(d.affine.a13, 10.0f);
  EXPECT_FLOAT_EQ(d.affine.a23, 20.0f);
  EXPECT_EQ(d.image, player.GetCurrentImage());

  // Into an image: each pixel of the double-size picture is the frame's.
  MirelGL::MGLImage target;
  ASSERT_EQ(target.CreateImage(64, 64, MirelGL::formatARGB, 32, 0), 0);
  MirelGL::MGLPaintContext context;
  ASSERT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
  // Without smoothing each frame pixel becomes a plain 2 x 2 block. Smoothing would blend
  // neighbours and spoil the comparison at x / 2 and y / 2.
  context.SetPaintFlags(MirelGL::paintUnsmoothStretch);
  const MirelGL::MGLImageRect whole{0, 0, 64, 64};
  ASSERT_EQ(player.DrawVideo(&context, &whole, 0, 0), 0);
  context.DetachTargetImage();
  MirelGL::MGLImageBuffer drawn, frame;
  MirelGL::MGLImageBufferLock drawnLock(&target, drawn, MirelGL::MGLImageObject::lockRead);
  MirelGL::MGLImageBufferLock frameLock(player.GetCurrentImage(), frame, MirelGL::MGLImageObject::lockRead);
  ASSERT_TRUE(drawnLock.IsLocked());
  ASSERT_TRUE(frameLock.IsLocked());
  int mismatches = 0;
  // A step of 3 visits even and odd coordinates alike, so both halves of the 2 x 2 blocks are
  // sampled. Target pixel (15, 9), for one, is compared with frame pixel (7, 4).
  for (int y = 0; y < 64; y += 3)
    for (int x = 0; x < 64; x += 3) {
      const uint8_t* a = drawn.pixels + y * drawn.info.pitchLine + x * 4;
      const uint8_t* b = frame.pixels + (y / 2) * frame.info.pitchLine + (x / 2) * 4;
      // The fourth byte is left out, and a difference of up to 2 in a colour byte is accepted.
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(a[k]) - int(b[k])) > 2) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(MZIPlayer, ClonesShareTheMovieNotTheState) {
  MGLMZIMediaPlayer closed;
  MSystem::SSharableMutex own;
  closed.SetSyncMutex(&own);
  // The caller owns the clone and deletes it through the interface type it is returned as.
  std::unique_ptr<MirelGL::MGLAudioPlayerInterface> emptyClone(closed.ClonePlayer());
  auto* empty = static_cast<MGLMZIMediaPlayer*>(emptyClone.get());
  EXPECT_EQ(empty->GetState(), 0);
  // A mutex set by hand passes to the clone, whereas the clone of a player without one uses the
  // global mutex, as checked further down.
  EXPECT_EQ(empty->GetSyncMutex(), &own);

  MGLMZIMediaPlayer player;
  const MovieSpec spec = LongSpec();
  CreateOn(player, Movie(spec));
  // Moves the original to frame 12, so that frame 0 in the clone shows the position was not
  // carried over.
  player.SeekPosition(1200);
  std::unique_ptr<MirelGL::MGLAudioPlayerInterface> clone(player.ClonePlayer());
  auto* copy = static_cast<MGLMZIMediaPlayer*>(clone.get());
  EXPECT_EQ(copy->GetState(), 1);
  EXPECT_EQ(copy->GetTotalLength(), int64_t(spec.durationMs));
  EXPECT_EQ(copy->GetCurrentFrame(), 0u);
  EXPECT_EQ(copy->GetSyncMutex(), MSystem::g_mutexGlobal);
  EXPECT_TRUE(copy->IsKindOf(&Kolmo::MGLMovieFilePlayer::m_RuntimeClass));
  EXPECT_TRUE(copy->IsKindOf(&MirelGL::MGLAudioPlayerInterface::m_RuntimeClass));
  // The player has several base classes, so a pointer to one of them may differ from a pointer to
  // another. The lookup that starts from the media player interface must arrive at the same
  // SProcedure part as the direct cast.
  EXPECT_EQ(MSystem::SProcedure::FromObject(static_cast<MirelGL::MGLMediaPlayerInterface*>(copy)), static_cast<MSystem::SProcedure*>(copy));
}

TEST_F(MZIPlayer, OpenByPathAndRefusedFiles) {
  TempDir dir;
  const std::string moviePath = dir.Path() + "/movie.mzi";
  const std::string junkPath = dir.Path() + "/junk.mzi";
  const codec_test::Bytes& bytes = Movie(ShortSpec());
  std::ofstream(moviePath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(junkPath, std::ios::binary) << "not a movie at all";
  // Widens byte by byte, which is right for plain ASCII paths only.
  auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };

  MGLMZIMediaPlayer player;
  EXPECT_EQ(player.Open(u16(moviePath).c_str(), 0, nullptr), 0);
  EXPECT_EQ(player.GetState(), 1);
  EXPECT_EQ(player.Open(u16(junkPath).c_str(), 0, nullptr), 1);
  // Opening a file that is refused also closes the movie that was open before, so the state drops
  // from 1 to 0.
  EXPECT_EQ(player.GetState(), 0);
  EXPECT_EQ(player.Open(u16(dir.Path() + "/missing.mzi").c_str(), 0, nullptr), 1);
  EXPECT_EQ(player.Open(nullptr, 0, nullptr), 1);

  // A refused file stays with the caller, even when ownership was offered.
  codec_test::MemoryFile junk(codec_test::Bytes(40, 0x5A));
  EXPECT_EQ(player.Create(&junk, true, 0), 1);
  // Create may have moved the read position, so the file is rewound before its first byte shows
  // that the object is still alive and readable.
  junk.Seek(0, 0);
  uint8_t first = 0;
  EXPECT_EQ(junk.Read(&first, 1), 1u);
  EXPECT_EQ(first, 0x5A);
  // Truncated movies are refused or play without harm.
  for (size_t cut : {bytes.size() / 5, bytes.size() / 2, bytes.size() - 7}) {
    codec_test::Bytes part(bytes.begin(), bytes.begin() + cut);
    auto* file = new codec_test::MemoryFile(part);
    // A refused file still belongs to the test and is deleted here; an accepted one belongs to the
    // player and must not be.
    if (player.Create(file, true, 0) != 0) {
      delete file;
      continue;
    }
    ASSERT_EQ(player.Play(0), 0);
    ASSERT_TRUE(Eventually("the truncated movie to end", [&] { return !player.IsPlaying(); }));
    player.Close();
  }
}

TEST_F(MZIPlayer, SoundGoesThroughTheQueue) {
  MovieSpec spec = ShortSpec();
  spec.soundRate = 22050;
  spec.durationMs = 600;
  spec.frames = 12;
  MGLMZIMediaPlayer player;
  CreateOn(player, Movie(spec));
  // HasSound can be asked once the movie is open. Without an output the rest of the test has
  // nothing to observe.
  if (!player.HasSound()) GTEST_SKIP() << "no sound output here";
  ASSERT_EQ(player.Play(0), 0);
  ASSERT_TRUE(Eventually("the end", [&] { return !player.IsPlaying(); }));
  EXPECT_FALSE(player.IsSoundDelivered());
  EXPECT_EQ(player.GetQueuedSoundBuffers(), 0u);
  ASSERT_EQ(player.Stop(), 0);
  // Stop keeps the position at the end of the movie, so the next Play needs this seek to have
  // sound left to deliver.
  player.SeekPosition(0);
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(Eventually("sound delivery", [&] { return player.IsSoundDelivered(); }));
  float half[2] = {0.5f, 0.5f}, got[2] = {};
  EXPECT_EQ(player.SetVolume(half, 2), 0);
  EXPECT_EQ(player.GetVolume(got, 2), 0);
  EXPECT_NEAR(got[0], 0.5f, 0.01f);
  ASSERT_EQ(player.Stop(), 0);

  // Looping with sound: each pass stops and restarts the output.
  FrameLog log;
  player.SetNotificationListener(&log);
  // An end of -1 loops over the whole movie.
  player.SetLoop(true, 0, -1);
  player.SeekPosition(0);
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(Eventually("three passes", [&] { return log.ends.load() >= 3; }));
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(player.Stop(), 0);
  player.SetNotificationListener(nullptr);
  player.Close();
}

}  // namespace

namespace mgl_mzi_media_player_test {

// The streams are readers separate from playback: reading a frame from one leaves the player's
// position alone, and a closed player has none to give.
TEST_F(MZIPlayer, StreamsReadTheMovieOverACopyOfTheFile) {
  MGLMZIMediaPlayer closed;
  EXPECT_EQ(closed.GetAudioStream(), nullptr);
  EXPECT_EQ(closed.GetVideoStream(), nullptr);

  MGLMZIMediaPlayer player;
  const MovieSpec spec = LongSpec();
  CreateOn(player, Movie(spec));
  player.SeekPosition(900);
  MirelGL::MGLVideoInputStream* video = player.GetVideoStream();
  ASSERT_NE(video, nullptr);
  // Asking again returns the same stream rather than a new one.
  EXPECT_EQ(player.GetVideoStream(), video);
  MirelGL::MGLAudioInputStream* audio = player.GetAudioStream();
  ASSERT_NE(audio, nullptr);
  // Sound and video come from a single object seen through two interfaces, so casting the audio
  // side to the video class must give the very same object.
  EXPECT_EQ(static_cast<ZSLObject*>(audio)->DynamicCast(&MirelGL::MGLVideoInputStream::m_RuntimeClass),
            static_cast<ZSLObject*>(video));
  EXPECT_EQ(video->GetVideoLength(), spec.frames);
  MirelGL::MGLSoundFormat format;
  EXPECT_EQ(audio->GetAudioFormat(&format), 1);  // a movie without sound
  // The stream reads from the start while the player stays where it was.
  MirelGL::MGLImageInfo info;
  ASSERT_EQ(video->GetImageFormat(&info), 0);
  // The stream's own description is turned into the layout of the buffer below: 4 bytes a pixel,
  // rows packed without gaps and a positive pitch, so that ReadFrame fills exactly width x height
  // x 4 bytes.
  info.format = MirelGL::formatRGB;
  info.depth = 32;
  info.width = spec.width;
  info.height = spec.height;
  info.pitchPixel = 4;
  info.pitchLine = spec.width * 4;
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  ASSERT_EQ(video->ReadFrame(info, pixels.data()), 0);
  EXPECT_EQ(mzi_test::IdentifyFrame(spec, pixels.data(), spec.width * 4), 0);
  // 900 ms is frame 9, while the stream has just delivered frame 0.
  EXPECT_EQ(player.GetCurrentFrame(), 9u);
  player.ReleaseVideoStream(video);
  player.ReleaseAudioStream(audio);
  player.Close();
  EXPECT_EQ(player.GetVideoStream(), video);  // lives as long as the player
}

}  // namespace
