/*
 * Plays small movies through the whole player, from opening a file or stream to the frames and end
 * notices that reach a listener. Recorder copies each presented picture with its position, and the
 * picture test compares those copies with a separate FFmpeg decode of the same file. Other tests
 * cover looping, sound without video, streams and archive members, refused input, and stopping or
 * seeking while frames are waiting. Frames arrive on another thread than the test's, so shared
 * results are locked or atomic, and most waits poll for a condition.
 */
#include "common/mirelgl/media/mgl_ds_render_media_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "audio_capture_route.h"
#include "avi_builder.h"
#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "platform/audio_file_decoder.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "system/s_smart_buffer.h"
#include "system/s_synchronism.h"
#include "tests/zsl/qiv_builder.h"
#include "zsl/mgl_archive_file.h"
#include "tests/mirelgl/codec_test_support.h"

namespace mgl_ds_render_media_player_test {

using MirelGL::MGLDSRenderMediaPlayer;
using MirelGL::MGLImage;
using MirelGL::MGLImageInfo;
using MirelGL::MGLMediaPlayerFrameNotification;
using MirelGL::MGLMediaPlayerInterface;
using Filter = MGLDSRenderMediaPlayer::Filter;
using test_support::Eventually;

std::string Fixture(const std::string& name) { return TestDataPath("movie/" + name).string(); }
std::u16string WideFixture(const std::string& name) { return audio_test::Wide(Fixture(name)); }

// The first video stream decoded directly and turned into BGR0 rows as the
// back end does (the same scaling flags), one picture per frame.
std::vector<std::vector<uint8_t>> DirectDecode(const std::string& path, int* width, int* height) {
  // Stays empty when the file cannot be opened. The caller's check for at least 20 frames then
  // fails the test before any picture is compared.
  std::vector<std::vector<uint8_t>> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(fmt, nullptr);
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
  // The thread count takes effect when the codec is opened, so it has to be set before
  // avcodec_open2.
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  SwsContext* sws = nullptr;
  auto take = [&] {
    // One packet can yield no frame or several, so frames are taken until the decoder has none
    // ready.
    while (avcodec_receive_frame(ctx, f) == 0) {
      *width = f->width;
      *height = f->height;
      // The scaler is kept from frame to frame and built anew when the size or pixel format
      // changes.
      sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                 AV_PIX_FMT_BGR0, platform::kVideoScaleFlags, nullptr, nullptr, nullptr);
      std::vector<uint8_t> out(static_cast<size_t>(f->width) * f->height * 4);
      uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
      int strides[4] = {f->width * 4, 0, 0, 0};
      sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
      frames.push_back(std::move(out));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    // Packets of other streams, such as the sound of the AVI, are skipped.
    if (pkt->stream_index == stream) avcodec_send_packet(ctx, pkt);
    // av_read_frame hands over a reference with each packet, which has to be given back whether or
    // not the packet was used.
    av_packet_unref(pkt);
    take();
  }
  // A null packet drains the decoder. Without it, frames held back for reordering would be missing
  // at the end.
  avcodec_send_packet(ctx, nullptr);
  take();
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return frames;
}

// Keeps each presented frame's picture (BGR of each pixel) by its position,
// and counts the ends.
class Recorder : public MGLMediaPlayerFrameNotification {
 public:
  void OnUpdateFrame(MGLMediaPlayerInterface* p) override {
    // The cast holds because the tests here attach a Recorder to no other kind of player.
    auto* player = static_cast<MGLDSRenderMediaPlayer*>(p);
    Filter* sink = player->GetRenderer();
    // Held until the method returns, so the picture cannot be replaced while it is copied. The
    // image lock is taken before m, so code that holds m must not call anything that needs the
    // image.
    MSystem::SCriticalSection::AutoLock hold(&sink->GetImageLock());
    MGLImageInfo info;
    MGLImage& image = sink->GetFrameImage();
    void* pixels = image.LockBuffer(&info, MGLImage::lockRead, nullptr);
    if (!pixels) return;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < info.height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(pixels) + static_cast<int64_t>(y) * info.pitchLine;
      // Copies the first three bytes of each pixel and leaves out a fourth, whose value has no
      // meaning in BGR0.
      for (int x = 0; x < info.width; ++x) rgb.insert(rgb.end(), row + x * info.pitchPixel, row + x * info.pitchPixel + 3);
    }
    image.UnlockBuffer(MGLImage::lockRead);
    // Read before m is taken, so that no call into the player is made under the recorder's own
    // mutex.
    const int64_t position = player->GetPosition();
    std::lock_guard<std::mutex> lock(m);
    frames.push_back({position, std::move(rgb)});
    if (position > maxPosition) maxPosition = position;
  }
  void OnEndOfStream(MGLMediaPlayerInterface*) override { ++ends; }
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(m);
    return frames.size();
  }

  // Guards frames and maxPosition. The count of ends is atomic and is read without it.
  std::mutex m;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> frames;
  int64_t maxPosition = 0;
  std::atomic<int> ends{0};
};

// Plays the movie until its first frame, then takes the player's sync mutex
// and gives the next frames time to arrive and wait for it.
void PlayAndHoldSyncMutex(MGLDSRenderMediaPlayer& player, Recorder& recorder, MSystem::SSharableMutex** held) {
  // The ASSERT macros return from this helper alone, not from the test, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. They also need a void function, which is why the mutex comes back
  // through a pointer. The caller has to release it.
  player.SetNotificationListener(&recorder);
  ASSERT_EQ(0, player.Open(WideFixture("mpeg4_3s.mp4").c_str(), 0, nullptr));
  ASSERT_EQ(0, player.Play(0));
  ASSERT_TRUE(Eventually("a frame", [&] { return recorder.FrameCount() > 0; }));
  *held = player.GetSyncMutex();
  ASSERT_EQ(0, (*held)->Wait(-1));
  // Frames are 50 ms apart, so three are due in this time, and the decode thread should by now be
  // waiting for the mutex.
  platform::Sleep(150);
}

std::vector<uint8_t> Bgr(const std::vector<uint8_t>& bgr0) {
  std::vector<uint8_t> out;
  // Adding to i, rather than subtracting from the size, keeps an empty buffer from wrapping
  // around: 3 < 1 is false and nothing is copied. For 8 bytes the loop takes i = 0 and 4.
  for (size_t i = 0; i + 3 < bgr0.size() + 1; i += 4) out.insert(out.end(), bgr0.begin() + i, bgr0.begin() + i + 3);
  return out;
}

TEST(MGLDSRenderMediaPlayer, FramesEqualADirectDecode) {
  struct {
    const char* file;
    int64_t frameMs;
    bool sound;
  } cases[] = {{"mpeg4_3s.mp4", 50, false}, {"mjpeg_pcm.avi", 50, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.file);
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> expected = DirectDecode(Fixture(c.file), &w, &h);
    // Also catches a failed direct decode, which would leave nothing to compare with.
    ASSERT_GE(expected.size(), 20u);
    audio_test::CaptureRoute route({0, 8000, 1, 16});
    MGLDSRenderMediaPlayer player;
    Recorder recorder;
    player.SetNotificationListener(&recorder);
    ASSERT_EQ(0, player.Open(WideFixture(c.file).c_str(), 0, nullptr));
    ASSERT_EQ(0, player.Play(0));
    // At most about a second of playing. Twelve frames are enough, and fewer will do on a slow
    // machine, down to the five asked for below.
    for (int i = 0; i < 100; ++i) {
      // The sound is the clock: it runs as fast as it is pulled.
      if (c.sound) route.Pull(10);
      platform::Sleep(10);
      std::lock_guard<std::mutex> lock(recorder.m);
      if (recorder.frames.size() >= 12) break;
    }
    // Stopped before m is taken, so a callback that still needs m can finish.
    player.Stop();
    std::lock_guard<std::mutex> lock(recorder.m);
    ASSERT_GE(recorder.frames.size(), 5u);
    for (auto& [position, rgb] : recorder.frames) {
      // Rounds the position to the nearest frame: 149 gives (149 + 25) / 50 = 3, and so does 151.
      // Using the position instead of the order of arrival keeps the comparison right when late
      // frames were dropped.
      const size_t index = static_cast<size_t>((position + c.frameMs / 2) / c.frameMs);
      ASSERT_LT(index, expected.size());
      EXPECT_EQ(Bgr(expected[index]), rgb) << "frame at " << position;
    }
  }
}

TEST(MGLDSRenderMediaPlayer, LoopEndStopsEachPass) {
  MGLDSRenderMediaPlayer player;
  Recorder recorder;
  player.SetNotificationListener(&recorder);
  ASSERT_EQ(0, player.Open(WideFixture("mpeg4_3s.mp4").c_str(), 0, nullptr));
  EXPECT_EQ(3000, player.GetTotalLength());
  EXPECT_EQ(3000, player.GetStopTime());
  player.SetLoop(true, 0, 1500);
  EXPECT_EQ(1500, player.GetStopTime());
  ASSERT_EQ(0, player.Play(0));
  // The end is reported once per pass, so two ends show that the player went back to the start and
  // played on.
  EXPECT_TRUE(Eventually("two passes", [&] { return recorder.ends >= 2; }));
  EXPECT_TRUE(player.IsPlaying());
  player.Stop();
  // Frames start every 50 ms, so the last one before the loop end is at 1450. The lower bound
  // leaves room for two lost frames, and 1500 itself must not be shown.
  EXPECT_LT(recorder.maxPosition, 1500);
  EXPECT_GE(recorder.maxPosition, 1350);

  player.SetLoop(false, 0, 0);
  EXPECT_EQ(3000, player.GetStopTime());
  player.SetLoop(true, 0, 1500);
  // An end of -1 stands for the end of the movie and replaces the 1500 set just before.
  player.SetLoop(true, 0, -1);
  EXPECT_EQ(3000, player.GetStopTime());
}

TEST(MGLDSRenderMediaPlayer, SoundOnlyEndsThroughPolling) {
  audio_test::CaptureRoute route({0, 8000, 1, 16});
  MGLDSRenderMediaPlayer player;
  Recorder recorder;
  player.SetNotificationListener(&recorder);
  ASSERT_EQ(0, player.Open(WideFixture("tone.wav").c_str(), 0, nullptr));
  EXPECT_EQ(500, player.GetTotalLength());
  // No video: no size, nothing to draw.
  MirelGL::MGLSize size{7, 7};
  // A movie without video is not an error here: the call succeeds and writes 0 over the 7s, while
  // DrawVideo returns 1.
  EXPECT_EQ(0, player.GetVideoSize(&size));
  EXPECT_EQ(0, size.w);
  EXPECT_EQ(0, size.h);
  MirelGL::MGLImageRect rect{0, 0, 10, 10};
  EXPECT_EQ(1, player.DrawVideo(nullptr, &rect, 0, 0));
  ASSERT_EQ(0, player.Play(0));
  EXPECT_TRUE(player.IsPlaying());
  // The sound moves on as it is pulled, so the loop needs no sleep. The bound keeps a missed end
  // from hanging the test.
  for (int i = 0; i < 100 && player.IsPlaying(); ++i) route.Pull(20);
  EXPECT_FALSE(player.IsPlaying());
  // By the time IsPlaying turns false, the listener must have been told of the end exactly once.
  EXPECT_EQ(1, recorder.ends.load());
}

TEST(MGLDSRenderMediaPlayer, StopByTheSyncMutexHolderAmidFrames) {
  MGLDSRenderMediaPlayer player;
  Recorder recorder;
  MSystem::SSharableMutex* mutex = nullptr;
  ASSERT_NO_FATAL_FAILURE(PlayAndHoldSyncMutex(player, recorder, &mutex));
  // Taken while the mutex is held, so no frame can be presented between this count and Stop.
  const size_t before = recorder.FrameCount();
  // Stop is called with the mutex still held. It must return although a frame is waiting for that
  // mutex, and the waiting frame must be given up, not presented.
  EXPECT_EQ(0, player.Stop());
  EXPECT_EQ(before, recorder.FrameCount());
  mutex->Release();
  EXPECT_FALSE(player.IsPlaying());
}

// The seek joins the decode thread while that thread waits for the mutex
// the seeker holds: the frame is given up, and playing goes on from the
// new place.
TEST(MGLDSRenderMediaPlayer, SeekByTheSyncMutexHolderAmidFrames) {
  MGLDSRenderMediaPlayer player;
  Recorder recorder;
  MSystem::SSharableMutex* mutex = nullptr;
  ASSERT_NO_FATAL_FAILURE(PlayAndHoldSyncMutex(player, recorder, &mutex));
  player.SeekPosition(2000);
  // Counted before the release, so frames beyond this number come from after the seek.
  const size_t before = recorder.FrameCount();
  mutex->Release();
  ASSERT_TRUE(Eventually("a frame from the new place", [&] {
    std::lock_guard<std::mutex> lock(recorder.m);
    // Up to 100 ms before the target is accepted, which is two frames of this movie.
    return recorder.frames.size() > before && recorder.frames.back().first >= 1900;
  }, 10000));
  EXPECT_EQ(0, player.Stop());
  // The recorder is declared after the player and so is destroyed first. Taking it off leaves the
  // player no pointer to it.
  player.SetNotificationListener(nullptr);
}

// An uncompressed AVI keeps its rows bottom-up as a DIB does: the frames
// come out top-down all the same, and the sink takes them.
TEST(MGLDSRenderMediaPlayer, BottomUpDibFramesDecodeTopDown) {
  TempDir dir;
  avi_test::Movie movie;  // 6 x 4, 24 bits, red 8y, green 8x, blue the frame
  const avi_test::Bytes bytes = movie.Build();
  const std::string file = dir.Path() + "/dib.avi";
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // decoder opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  platform::VideoFileDecoder* decoder = platform::OpenVideoFileDecoder(file.c_str());
  ASSERT_NE(decoder, nullptr);
  for (uint32_t f = 0; f < 2; ++f) {
    platform::VideoFileFrame frame;
    ASSERT_EQ(1, platform::DecodeVideoFileFrame(decoder, &frame));
    EXPECT_EQ(frame.layout, platform::VideoLayout::bgr24);
    ASSERT_EQ(frame.width, 6);
    ASSERT_EQ(frame.height, 4);
    // A row has 6 * 3 = 18 bytes of pixels, but may be followed by padding, so the pitch can be
    // larger.
    ASSERT_GE(frame.pitch, 18);
    EXPECT_EQ(frame.length, frame.pitch * 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const uint8_t* p = frame.data + y * frame.pitch + x * 3;
        EXPECT_EQ(p[0], f) << x << "," << y;
        EXPECT_EQ(p[1], 8 * x) << x << "," << y;
        // The movie's red value is 8 times the row counted from the top. Rows passed on in stored
        // order would put 24 instead of 0 in the top line.
        EXPECT_EQ(p[2], 8 * y) << x << "," << y;
      }
  }
  platform::CloseVideoFileDecoder(decoder);

  MGLDSRenderMediaPlayer player;
  ASSERT_EQ(0, player.Open(audio_test::Wide(file).c_str(), 0, nullptr));
  MirelGL::MGLSize size;
  ASSERT_EQ(0, player.GetVideoSize(&size));
  EXPECT_EQ(size, MirelGL::MGLSize(6, 4));
}

TEST(MGLDSRenderMediaPlayer, EngineStreamPlaysByCreate) {
  MGLDSRenderMediaPlayer player;
  Recorder recorder;
  player.SetNotificationListener(&recorder);
  // The test does not delete the file, which goes to Create together with the flag true.
  auto* file = new codec_test::MemoryFile(ReadTestData("movie/mpeg4_3s.mp4"));
  ASSERT_EQ(0, player.Create(file, true, 0));
  EXPECT_EQ(3000, player.GetTotalLength());
  // A stream has no file name, so the path stays empty even though the movie is open.
  EXPECT_TRUE(player.GetMediaPath().IsEmpty());
  ASSERT_EQ(0, player.Play(0));
  EXPECT_TRUE(Eventually("frames", [&] {
    std::lock_guard<std::mutex> lock(recorder.m);
    return recorder.frames.size() >= 3;
  }));
  MirelGL::MGLSize size;
  EXPECT_EQ(0, player.GetVideoSize(&size));
  EXPECT_EQ(32, size.w);
  EXPECT_EQ(24, size.h);

  // Not a plain file: the clone has nothing open, and there is no AVI reader.
  auto* clone = static_cast<MGLDSRenderMediaPlayer*>(player.ClonePlayer());
  EXPECT_FALSE(clone->HasGraph());
  // The clone has no graph but shares the sync mutex, so one holder can keep both players still.
  // The player goes on being used after the clone is deleted.
  EXPECT_EQ(player.GetSyncMutex(), clone->GetSyncMutex());
  delete clone;
  EXPECT_EQ(nullptr, player.GetAudioStream());
  EXPECT_EQ(nullptr, player.GetVideoStream());
  player.Close();
}

TEST(MGLDSRenderMediaPlayer, ArchiveMemberPlaysByCreateNotByPath) {
  const std::string movie = ReadTestData("movie/mpeg4_3s.mp4");
  qiv_test::Bytes bytes = qiv_test::Archive({qiv_test::File("movie.mp4", movie)});
  auto* buffer = new MSystem::SSmartBuffer;
  buffer->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing leaves the position at the end of the buffer, so it is moved back to the start before
  // the archive is read.
  buffer->Seek(0, 0);
  // Declared before the player, so the archive is still there for its member while the player
  // closes.
  Kolmo::MGLArchiveFile archive;
  ASSERT_EQ(0, archive.Open(buffer, true, 0, nullptr));
  MSystem::SFileInterface* member = archive.OpenFile(u"movie.mp4", 0);
  ASSERT_NE(nullptr, member);

  MGLDSRenderMediaPlayer player;
  // The member has no path of this system.
  EXPECT_EQ(1, player.Open(u"movie.mp4", 0, nullptr));
  Recorder recorder;
  player.SetNotificationListener(&recorder);
  // The same player takes the member after the failed Open, so a refused path leaves nothing
  // behind that blocks a later Create.
  ASSERT_EQ(0, player.Create(member, true, 0));
  EXPECT_EQ(3000, player.GetTotalLength());
  ASSERT_EQ(0, player.Play(0));
  EXPECT_TRUE(Eventually("frames", [&] {
    std::lock_guard<std::mutex> lock(recorder.m);
    return recorder.frames.size() >= 3;
  }));
  player.Close();
}

TEST(MGLDSRenderMediaPlayer, RefusedInputs) {
  // One player goes through all the refusals, so each call also shows that the one before left it
  // usable. A result of 1 means failure.
  MGLDSRenderMediaPlayer player;
  EXPECT_EQ(1, player.Create(nullptr, true, 0));
  EXPECT_EQ(1, player.Open(u"no/such/archive.qiv/movie.mp4", 0, nullptr));
  // 300 equal bytes match no media format, so this fails when the content is examined, unlike the
  // null file above.
  auto* junk = new codec_test::MemoryFile(std::string(300, 'j'));
  EXPECT_EQ(1, player.Create(junk, true, 0));
  MirelGL::MGLSize size{5, 5};
  EXPECT_EQ(1, player.GetVideoSize(&size));
  // The size is cleared even though the call fails, so a caller that ignores the result does not
  // go on with old numbers.
  EXPECT_EQ(0, size.w);
  MirelGL::MGLImageRect rect{0, 0, 10, 10};
  EXPECT_EQ(1, player.DrawVideo(nullptr, &rect, 0, 0));
  EXPECT_EQ(1, player.Play(0));
  EXPECT_EQ(1, player.Stop());
  EXPECT_EQ(0, player.GetPosition());
}

TEST(MGLDSRenderMediaPlayer, CloseMidPlay) {
  MGLDSRenderMediaPlayer player;
  ASSERT_EQ(0, player.Open(WideFixture("mpeg4_3s.mp4").c_str(), 0, nullptr));
  ASSERT_EQ(0, player.Play(0));
  // Long enough for a couple of 50 ms frames, so that Close meets a running decode and not a
  // player about to start.
  platform::Sleep(120);
  EXPECT_EQ(0, player.Close());
  EXPECT_FALSE(player.IsPlaying());
  // The length falls from 3000 to 0, since Close drops the movie and does not merely stop it.
  EXPECT_EQ(0, player.GetTotalLength());
}

TEST(MGLDSRenderMediaPlayer, KindAndFrontEndFallback) {
  MGLDSRenderMediaPlayer player;
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLMediaPlayerInterface::m_RuntimeClass));
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioPlayerInterface::m_RuntimeClass));
  EXPECT_STREQ("MirelGL::MGLDSRenderMediaPlayer", player.GetClassName());

  MirelGL::MGLMediaPlayer front;
  ASSERT_EQ(0, front.Open(WideFixture("mpeg4_3s.mp4").c_str(), 0, nullptr));
  EXPECT_EQ(3000, front.GetTotalLength());
  // The front end counts 1000 positions a second, which fits the length of 3000 for a movie of
  // three seconds.
  EXPECT_EQ(1000u, front.GetSampleFrequency());
  front.Close();
}

}  // namespace
