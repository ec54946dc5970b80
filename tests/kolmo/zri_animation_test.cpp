// The old layer's movie reader over movies of the old writer: preload
// modes, the frame order of lossless and lossy movies, seeks, sound and key
// points, and damaged or cut files.
#include "kolmo/zri_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <time.h>

#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zri_animation_writer.h"
#include "zri_test_images.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_bytes.h"

namespace zri_animation_test {

using namespace Kolmo;

class ZRIAnimationTest : public kolmo_test::TransformTablesTest {};

constexpr int32_t kW = 40, kH = 24;

std::vector<uint8_t> Scene(int k) { return kolmo_test::WaveScene(kW, kH, 2 * k, k); }

struct MovieSpec {
  bool lossy = false;
  uint32_t interval = 0;
  uint32_t frames = 4;
  bool sound = false;
  uint32_t sequence = 0;
  uint32_t soundFrames = 735;  // written before each frame
  uint32_t claimedFrames = 0;  // a header that claims this many frames
};

std::vector<uint8_t> MakeMovie(const MovieSpec& s) {
  const ZRIImageInfo i = kolmo_test::MovieHeader(s.lossy, kW, kH);
  EMemoryFile file;
  file.Create(0);
  ZRIAnimationWriter w;
  EXPECT_EQ(w.Open(&file), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginFileHeader(s.interval), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(i), ZSL_SUCCESS);
  if (s.sound) {
    EXPECT_EQ(w.WriteSoundInfo(kolmo_test::MovieSoundHeader()), ZSL_SUCCESS);
  }
  if (s.sequence) {
    std::vector<ZRISequenceEntry> e(s.sequence, ZRISequenceEntry{0, 100});
    EXPECT_EQ(w.WriteSequence(e.data(), s.sequence), ZSL_SUCCESS);
  }
  EXPECT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginStream(), ZSL_SUCCESS);
  std::vector<int16_t> pcm(2 * size_t{s.soundFrames});
  for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(3000 * std::sin(k * 0.05));
  for (uint32_t f = 0; f < s.frames; ++f) {
    if (s.sound) {
      EXPECT_EQ(w.WriteSound(pcm.data(), s.soundFrames), ZSL_SUCCESS);
    }
    std::vector<uint8_t> px = Scene(static_cast<int>(f));
    EXPECT_EQ(w.WriteImageFrame(kolmo_test::PlainZgl(i, px)), ZSL_SUCCESS);
  }
  EXPECT_EQ(w.EndStream(s.frames * 100), ZSL_SUCCESS);
  w.Close();
  std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  if (s.claimedFrames) {
    // "FileHdr " body: version, flags, key interval, frame count, time.
    for (size_t i = 0; i + 32 <= bytes.size(); ++i)
      if (std::memcmp(bytes.data() + i, "FileHdr ", 8) == 0) {
        for (int k = 0; k < 4; ++k) bytes[i + 16 + 12 + k] = static_cast<uint8_t>(s.claimedFrames >> (8 * k));
        break;
      }
  }
  return bytes;
}

// Largest difference of the shown image's colour bytes from frame f's scene.
int Distance(const ZGL_IMAGE_INFO* image, uint32_t f) {
  const std::vector<uint8_t> scene = Scene(static_cast<int>(f));
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(image->pixels[y * image->pitch + x * 4 + c]) - int(scene[(size_t(y) * kW + x) * 3 + c])));
  return worst;
}

// Opens a movie of pictures only into file, up to its first frame.
void BeginPictureOnly(ZRIAnimationWriter& w, EMemoryFile& file, uint32_t interval, const ZRIImageInfo& i) {
  file.Create(0);
  ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
  ASSERT_EQ(w.BeginFileHeader(interval), ZSL_SUCCESS);
  ASSERT_EQ(w.WriteImageInfo(i), ZSL_SUCCESS);
  ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
}

struct Reader {
  std::vector<uint8_t> bytes;
  EMemoryFile file;
  explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

TEST_F(ZRIAnimationTest, PreloadCounts) {
  const struct {
    int32_t count;
    uint32_t limit;
    bool thread;
  } cases[] = {{0, 30, false}, {-8, 8, false}, {8, 8, true}, {1, 1, true}};
  const std::vector<uint8_t> movie = MakeMovie(MovieSpec{});
  for (const auto& c : cases) {
    Reader r(movie);
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, c.count, 0), ZSL_SUCCESS) << c.count;
    EXPECT_EQ(a.PreloadLimit(), c.limit);
    EXPECT_EQ(a.HasThread(), c.thread);
    EXPECT_EQ(a.GetCurrentFrameIndex(), 0u);
  }
  Reader r(movie);
  ZRIAnimation a;
  EXPECT_EQ(a.Open(&r.file, 5000, 0), ZSL_FAILURE);
  a.Close();
  r.file.Seek(0, ZSLFileObject::seekStart);
  EXPECT_EQ(a.Open(&r.file, INT32_MIN, 0), ZSL_FAILURE);
}

// The reader closed (or destroyed) while its thread reads ahead and while
// seeks run: nothing hangs and nothing is left behind.
TEST_F(ZRIAnimationTest, ClosingWhileTheThreadReads) {
  const std::vector<uint8_t> movie = MakeMovie(MovieSpec{true, 3, 12, true});
  for (int round = 0; round < 20; ++round) {
    Reader r(movie);
    auto* a = new ZRIAnimation;
    ASSERT_EQ(a->Open(&r.file, 1 + round % 3, round & 1), ZSL_SUCCESS);
    if (round % 4 == 1) a->AdvanceFrames(2);
    if (round % 4 == 2) a->SeekToFrame(7);
    if (round % 4 == 3) a->PlaySound();
    if (round % 2) a->Close();
    delete a;
  }
}

TEST_F(ZRIAnimationTest, LosslessMoviesShowEveryFrameExactly) {
  for (int32_t preload : {0, 3}) {
    Reader r(MakeMovie(MovieSpec{false, 0, 6}));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    EXPECT_EQ(a.BufferCount(), 2u);
    EXPECT_EQ(a.ReorderCount(), -1);
    for (uint32_t f = 0; f < 6; ++f) {
      ASSERT_EQ(a.GetCurrentFrameIndex(), f);
      EXPECT_EQ(Distance(a.GetCurrentImage(), f), 0) << f;
      EXPECT_EQ(a.AdvanceFrames(0), ZSL_SUCCESS);
    }
    EXPECT_EQ(a.GetCurrentFrameIndex(), 5u);  // the end stays on the last frame
  }
}

// Grey and 32-bit lossless movies: frames whose difference the writer
// cannot form are key frames, never differences the reader would add.
TEST_F(ZRIAnimationTest, LosslessMoviesOfEveryDepthPlayExactly) {
  for (uint32_t bpp : {8u, 32u}) {
    const ZRIImageInfo i =
        kolmo_test::CodecHeader(kZRITransformLossless, kZRIArchitectureGamma, bpp == 8 ? 2 : 0x04000001, bpp, kW, kH);
    EMemoryFile file;
    ZRIAnimationWriter w;
    ASSERT_NO_FATAL_FAILURE(BeginPictureOnly(w, file, 0, i));
    const size_t bytes = size_t{kW} * kH * (bpp / 8);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 4; ++f) {
      std::vector<uint8_t> px(bytes);
      for (size_t k = 0; k < bytes; ++k) px[k] = uint8_t(k / 7 + 3 * f + (bpp == 32 && k % 4 == 3 ? 200 : 0));
      frames.push_back(px);
      ZGL_IMAGE_INFO z{};
      z.formatFlags = i.formatType;
      z.pixels = frames.back().data();
      z.width = kW;
      z.height = kH;
      z.bitsPerPixel = bpp;
      z.pitch = kW * static_cast<int32_t>(bpp / 8);
      z.imageBytes = z.pitch * kH;
      ASSERT_EQ(w.WriteImageFrame(z), ZSL_SUCCESS);
    }
    ASSERT_EQ(w.EndStream(400), ZSL_SUCCESS);
    w.Close();
    Reader r(std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
    for (uint32_t f = 0; f < 4; ++f) {
      ASSERT_EQ(a.GetCurrentFrameIndex(), f);
      const ZGL_IMAGE_INFO* image = a.GetCurrentImage();
      const size_t line = size_t{kW} * (bpp / 8);
      for (int y = 0; y < kH; ++y)
        ASSERT_EQ(0, std::memcmp(image->pixels + y * image->pitch, frames[f].data() + y * line, line)) << bpp << " " << f;
      a.AdvanceFrames(0);
    }
  }
}

// Side by side: the record is half as wide as the decoded lines.
TEST_F(ZRIAnimationTest, SideBySideMoviesDecodeIntoWholeLines) {
  for (bool lossy : {false, true}) {
    const ZRIImageInfo i = kolmo_test::MovieHeader(lossy, kW, kH, 0x10000001, kZRIArchitectureGamma);
    EMemoryFile file;
    ZRIAnimationWriter w;
    ASSERT_NO_FATAL_FAILURE(BeginPictureOnly(w, file, 0, i));
    for (int f = 0; f < 4; ++f) {
      std::vector<uint8_t> px = Scene(f);
      ZGL_IMAGE_INFO z{};
      z.formatFlags = i.formatType;
      z.pixels = px.data();
      z.width = kW / 2;
      z.height = kH;
      z.bitsPerPixel = 24;
      z.pitch = kW * 3;
      z.imageBytes = z.pitch * kH;
      ASSERT_EQ(w.WriteImageFrame(z), ZSL_SUCCESS);
    }
    ASSERT_EQ(w.EndStream(400), ZSL_SUCCESS);
    w.Close();
    Reader r(std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
    for (uint32_t f = 0; f < 4; ++f) {
      ASSERT_EQ(a.GetCurrentFrameIndex(), f);
      EXPECT_EQ(a.GetCurrentImage()->width, kW / 2);
      EXPECT_LE(Distance(a.GetCurrentImage(), f), lossy ? 40 : 0) << f;
      a.AdvanceFrames(0);
    }
  }
}

TEST_F(ZRIAnimationTest, LossyMoviesReorderBidirectionalFrames) {
  for (int32_t preload : {0, 8}) {
    Reader r(MakeMovie(MovieSpec{true, 0, 7}));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    EXPECT_EQ(a.BufferCount(), 5u);
    ASSERT_EQ(a.GetCurrentFrameIndex(), 0u);
    EXPECT_LT(Distance(a.GetCurrentImage(), 0), 40);
    for (uint32_t f = 1; f < 7; ++f) {
      ASSERT_EQ(a.AdvanceFrames(0), ZSL_SUCCESS);
      ASSERT_EQ(a.GetCurrentFrameIndex(), f) << preload;
      if (f % 3 != 0) {
        EXPECT_EQ(a.GetCurrentImage(), a.Buffer(2)) << f;
      }
      EXPECT_LT(Distance(a.GetCurrentImage(), f), 40) << f;
    }
  }
}

TEST_F(ZRIAnimationTest, SeeksWithinAndAcrossGroups) {
  const uint32_t order[] = {6, 2, 3, 9, 0, 7, 7, 4, 1};
  for (int32_t preload : {0, -2, 4}) {
    Reader r(MakeMovie(MovieSpec{false, 4, 10}));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    for (uint32_t f : order) {
      ASSERT_EQ(a.SeekToFrame(f), ZSL_SUCCESS) << f;
      ASSERT_EQ(a.GetCurrentFrameIndex(), f) << preload;
      EXPECT_EQ(Distance(a.GetCurrentImage(), f), 0) << f;
    }
  }
  for (int32_t preload : {0, 4}) {
    Reader r(MakeMovie(MovieSpec{true, 3, 10}));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    for (uint32_t f : order) {
      ASSERT_EQ(a.SeekToFrame(f), ZSL_SUCCESS) << f;
      ASSERT_EQ(a.GetCurrentFrameIndex(), f) << preload;
      EXPECT_LT(Distance(a.GetCurrentImage(), f), 40) << f;
    }
  }
}

TEST_F(ZRIAnimationTest, TargetsPastTheEndEndAtOnce) {
  // The header claims 20 frames; the stream holds 5.
  for (int32_t preload : {0, 4}) {
    MovieSpec spec{false, 2, 5};
    spec.claimedFrames = 20;
    Reader r(MakeMovie(spec));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    EXPECT_EQ(a.GetFrameCount(), 20u);
    EXPECT_EQ(a.SeekToFrame(15), ZSL_FAILURE);
    EXPECT_EQ(a.SeekToFrame(100000), ZSL_FAILURE);
    EXPECT_EQ(a.SeekToFrame(2), ZSL_SUCCESS);
    EXPECT_EQ(Distance(a.GetCurrentImage(), 2), 0);
  }
}

class SoundReader : public ZRIAnimation {
 public:
  bool OpenSoundDevice(uint32_t channels, uint32_t rate, uint32_t bits) override {
    opened = channels == 2 && rate == 22050 && bits == 16;
    return true;
  }
  void PushSoundData(void* buffer, uint32_t bytes) override {
    pushed += bytes;
    DeleteSoundBuffer(buffer);
  }
  bool opened = false;
  uint64_t pushed = 0;
};

TEST_F(ZRIAnimationTest, MoviesPlayWithTheirSound) {
  for (bool lossy : {false, true}) {
    for (int32_t preload : {0, 4}) {
      Reader r(MakeMovie(MovieSpec{lossy, 0, 7, true}));
      SoundReader a;
      ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
      EXPECT_TRUE(a.opened);
      a.PlaySound();
      for (int i = 0; i < 8; ++i) a.AdvanceFrames(0);
      a.Close();
      // PlaySound replays the blocks read ahead from the key block at the
      // start; every block is handed on once.
      EXPECT_EQ(a.pushed, 7u * 735 * 4) << lossy << preload;
    }
  }
}

// Skipping onto the last frame: the skip reaches the end of the data with
// references still to decode, and the last of them is the frame shown.
TEST_F(ZRIAnimationTest, SkippingOntoTheLastFrameShowsIt) {
  for (uint32_t interval : {3u, 0u, 1u}) {
    const std::vector<uint8_t> movie = MakeMovie(MovieSpec{true, interval, 9});
    for (int32_t preload : {0, 2}) {
      for (uint32_t start : {0u, 2u, 6u}) {
        Reader r(movie);
        ZRIAnimation a;
        ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
        ASSERT_EQ(a.SeekToFrame(start), ZSL_SUCCESS);
        ASSERT_EQ(a.AdvanceFrames(7 - start), ZSL_SUCCESS);
        EXPECT_EQ(a.GetCurrentFrameIndex(), 8u);
        EXPECT_LT(Distance(a.GetCurrentImage(), 8), 25) << interval << " " << preload << " " << start;
        // A seek onto it within its group does the same.
        ASSERT_EQ(a.SeekToFrame(start), ZSL_SUCCESS);
        ASSERT_EQ(a.SeekToFrame(8), ZSL_SUCCESS);
        EXPECT_LT(Distance(a.GetCurrentImage(), 8), 25) << interval << " " << preload << " " << start;
      }
    }
  }
}

// Stepping through a lossy movie one frame at a time reaches every frame,
// the last one too, before the reader says it ran out: any length, any
// key-frame interval, with and without the preload thread.
TEST_F(ZRIAnimationTest, SteppingThroughLossyMoviesShowsEveryFrame) {
  for (uint32_t frames : {1u, 2u, 3u, 4u, 5u, 7u, 9u}) {
    for (uint32_t interval : {0u, 3u, 4u}) {
      const std::vector<uint8_t> movie = MakeMovie(MovieSpec{true, interval, frames});
      for (int32_t preload : {0, 3}) {
        SCOPED_TRACE(testing::Message() << frames << " frames, interval " << interval << ", preload " << preload);
        Reader r(movie);
        ZRIAnimation a;
        ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
        EXPECT_EQ(a.GetFrameCount(), frames);
        std::vector<uint32_t> shown{a.GetCurrentFrameIndex()};
        EXPECT_LT(Distance(a.GetCurrentImage(), shown.back()), 40);
        for (uint32_t guard = 0; guard < 2 * frames; ++guard) {
          if (a.AdvanceFrames(0) != ZSL_SUCCESS || a.RanOutOfFrames()) break;
          shown.push_back(a.GetCurrentFrameIndex());
          EXPECT_LT(Distance(a.GetCurrentImage(), shown.back()), 40) << shown.back();
        }
        std::vector<uint32_t> all(frames);
        for (uint32_t f = 0; f < frames; ++f) all[f] = f;
        EXPECT_EQ(shown, all);
      }
    }
  }
}

// Keeps the sound it is handed, in order.
class PcmReader : public SoundReader {
 public:
  void PushSoundData(void* buffer, uint32_t bytes) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    pcm.insert(pcm.end(), p, p + bytes);
    SoundReader::PushSoundData(buffer, bytes);
  }
  std::vector<uint8_t> pcm;
};

// Sound started after a seek: the blocks from the sound key point up to
// the target are decoded too, so the lapped coder reaches the target in
// the state a plain playback has there, and the samples are the same.
TEST_F(ZRIAnimationTest, SoundAfterASeekMatchesPlainPlayback) {
  MovieSpec spec{false, 3, 9, true};
  spec.soundFrames = 1000;  // frame f starts at sample f * 2205, inside a block
  const std::vector<uint8_t> movie = MakeMovie(spec);
  // Either way the whole movie is read ahead when the sound starts: blocks
  // read after PlaySound are handed on whole.
  for (int32_t preload : {0, 30}) {
    std::vector<uint8_t> whole;
    {
      Reader r(movie);
      PcmReader a;
      ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
      a.PlaySound();
      for (int i = 0; i < 10; ++i) a.AdvanceFrames(0);
      a.Close();
      whole = a.pcm;
    }
    ASSERT_EQ(whole.size(), 9000u * 4);
    for (uint32_t frame : {1u, 2u, 4u}) {
      Reader r(movie);
      PcmReader a;
      ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
      ASSERT_EQ(a.SeekToFrame(frame), ZSL_SUCCESS);
      a.PlaySound();
      for (int i = 0; i < 10; ++i) a.AdvanceFrames(0);
      a.Close();
      const size_t from = size_t{frame} * 2205 * 4;
      ASSERT_EQ(a.pcm.size(), whole.size() - from) << frame << " " << preload;
      EXPECT_TRUE(std::equal(a.pcm.begin(), a.pcm.end(), whole.begin() + static_cast<ptrdiff_t>(from)))
          << frame << " " << preload;
    }
  }
}

// A file whose reads take a while, so the preload thread is still reading
// when the sound is started.
class SlowMemoryFile : public EMemoryFile {
 public:
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const timespec t{0, 300 * 1000};
    nanosleep(&t, nullptr);
    return EMemoryFile::Read(buffer, bytes);
  }
};

// Sound started while the preload thread reads ahead after a seek: the
// blocks it reads then come after the target and only once, as without
// the thread.
TEST_F(ZRIAnimationTest, SoundStartedWhileThePreloadThreadReadsIsCutAtTheTarget) {
  MovieSpec spec{false, 3, 9, true};
  spec.soundFrames = 1000;
  std::vector<uint8_t> movie = MakeMovie(spec);
  std::vector<uint8_t> whole;
  {
    Reader r(movie);
    PcmReader a;
    ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
    a.PlaySound();
    for (int i = 0; i < 10; ++i) a.AdvanceFrames(0);
    a.Close();
    whole = a.pcm;
  }
  const size_t from = size_t{2} * 2205 * 4;
  for (int round = 0; round < 4; ++round) {
    SlowMemoryFile file;
    file.Attach(movie.data(), static_cast<uint32_t>(movie.size()));
    PcmReader a;
    ASSERT_EQ(a.Open(&file, 30, 0), ZSL_SUCCESS);
    ASSERT_EQ(a.SeekToFrame(2), ZSL_SUCCESS);
    a.PlaySound();
    for (int i = 0; i < 10; ++i) a.AdvanceFrames(0);
    a.Close();
    ASSERT_EQ(a.pcm.size(), whole.size() - from) << round;
    EXPECT_TRUE(std::equal(a.pcm.begin(), a.pcm.end(), whole.begin() + static_cast<ptrdiff_t>(from))) << round;
  }
}

// Writers make sound blocks of up to kQMAMaxRecordSamples frames: a movie
// whose frames are far apart carries long blocks, and they play whole.
TEST_F(ZRIAnimationTest, LongSoundBlocksBetweenFramesPlay) {
  MovieSpec spec{false, 0, 2, true};
  spec.soundFrames = 0x100000 + 4096;
  const std::vector<uint8_t> movie = MakeMovie(spec);
  for (int32_t preload : {0, 2}) {
    Reader r(movie);
    SoundReader a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    a.PlaySound();
    for (int i = 0; i < 3; ++i) a.AdvanceFrames(0);
    a.Close();
    EXPECT_EQ(a.pushed, 2ull * spec.soundFrames * 4) << preload;
  }
}

TEST_F(ZRIAnimationTest, SoundKeyPointsAreAddedOnce) {
  Reader r(MakeMovie(MovieSpec{false, 2, 6, true}));
  ZRIAnimation a;
  ASSERT_EQ(a.Open(&r.file, -2, 0), ZSL_SUCCESS);
  for (int i = 0; i < 6; ++i) a.AdvanceFrames(0);
  const size_t sound = a.SoundKeyPointCount(), frames = a.FrameKeyPointCount();
  EXPECT_EQ(sound, 3u);  // after frames 0, 2 and 4
  EXPECT_EQ(frames, 4u);  // 0, 2, 4 and 6 (after the last record)
  ASSERT_EQ(a.SeekToFrame(0), ZSL_SUCCESS);
  for (int i = 0; i < 6; ++i) a.AdvanceFrames(0);
  EXPECT_EQ(a.SoundKeyPointCount(), sound);
  EXPECT_EQ(a.FrameKeyPointCount(), frames);
}

// A seek past the key points read so far scans forward from where the
// reader stands: a record the preload thread read ahead and put back must
// not count its sound twice, or the key points of the sound move.
TEST_F(ZRIAnimationTest, ScanningSeeksKeepSoundPositions) {
  MovieSpec spec{false, 3, 12, true};
  spec.soundFrames = 100;
  const std::vector<uint8_t> movie = MakeMovie(spec);
  for (int32_t preload : {0, 1, 2}) {
    Reader r(movie);
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    ASSERT_EQ(a.SeekToFrame(9), ZSL_SUCCESS);
    EXPECT_EQ(Distance(a.GetCurrentImage(), 9), 0);
    ASSERT_EQ(a.SeekToFrame(0), ZSL_SUCCESS);
    for (int i = 0; i < 12; ++i) a.AdvanceFrames(0);
    // Key sound blocks lead frames 0, 3, 6 and 9.
    EXPECT_EQ(a.SoundKeyPointCount(), 4u) << preload;
    EXPECT_EQ(a.FrameKeyPointCount(), 5u) << preload;
  }
}

// A stream with frame 0, n records of another kind, then frame 1.
std::vector<uint8_t> WithFiller(const std::vector<uint8_t>& movie, uint32_t n) {
  // Take the movie's frames apart: header + "Stream  " records.
  Reader r(movie);
  ZMCFile c;
  EXPECT_EQ(c.Open(&r.file, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(c.DescendFile(kZRITagHeader), ZSL_SUCCESS);
  std::vector<uint8_t> header(c.GetLength());
  c.Read(header.data(), static_cast<uint32_t>(header.size()));
  c.AscendFile();
  EXPECT_EQ(c.DescendFile(kZRITagStream), ZSL_SUCCESS);
  std::vector<std::vector<uint8_t>> frames;
  while (c.DescendFile(nullptr) == ZSL_SUCCESS) {
    std::vector<uint8_t> body(c.GetLength());
    c.Read(body.data(), static_cast<uint32_t>(body.size()));
    frames.push_back(body);
    c.AscendFile();
  }
  c.Close();
  EMemoryFile out;
  out.Create(0);
  ZMCFile w;
  uint8_t h[ZMC_HEADER_SIZE];
  ZMCFile::SetFileHeader(h, kZRIFileFormat, kZRIDescriptions[zriKindImage]);
  EXPECT_EQ(w.Open(&out, h), ZSL_SUCCESS);
  w.DescendFile(kZRITagHeader);
  w.Write(header.data(), static_cast<uint32_t>(header.size()));
  w.AscendFile();
  w.DescendFile(kZRITagStream);
  for (size_t i = 0; i < frames.size(); ++i) {
    w.DescendFile(kZRITagImageFrame);
    w.Write(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
    w.AscendFile();
    if (i == 0)
      for (uint32_t k = 0; k < n; ++k) {
        w.DescendFile("filler  ");
        w.AscendFile();
      }
  }
  w.Close();
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

TEST_F(ZRIAnimationTest, LongRunsOfOtherRecordsEndTheData) {
  // Two key frames of a lossless movie with every frame a key frame. One
  // read gives up after 1024 other records and reports the end; the next
  // read goes on from there.
  const std::vector<uint8_t> movie = MakeMovie(MovieSpec{false, 1, 2});
  for (uint32_t filler : {1000u, 20000u}) {
    Reader r(WithFiller(movie, filler));
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
    ASSERT_EQ(a.AdvanceFrames(0), ZSL_SUCCESS);
    EXPECT_EQ(a.GetCurrentFrameIndex(), 1u);
    EXPECT_EQ(Distance(a.GetCurrentImage(), 1) == 0, filler < 1024) << filler;
    for (int i = 0; i < 30; ++i) a.AdvanceFrames(0);
    EXPECT_TRUE(Distance(a.Buffer(0), 1) == 0 || Distance(a.Buffer(1), 1) == 0) << filler;
  }
}

TEST_F(ZRIAnimationTest, TimeAndKeyFrameQueries) {
  Reader r(MakeMovie(MovieSpec{false, 3, 7}));
  ZRIAnimation a;
  ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
  EXPECT_EQ(a.GetTotalTime(), 700u);
  EXPECT_EQ(a.GetKeyFrameInterval(), 3u);
  const struct {
    uint32_t frame;
    bool key;
    uint32_t time;
  } frames[] = {{0, true, 0}, {1, false, 100}, {3, true, 300}, {5, false, 500}, {6, true, 600}};
  for (const auto& f : frames) {
    EXPECT_EQ(a.IsKeyFrame(f.frame), f.key) << f.frame;
    EXPECT_EQ(a.FrameToTime(f.frame), f.time);
    EXPECT_EQ(a.TimeToFrame(f.time + 50), f.frame);
  }
  // Skippable: up to the last queued key frame before the target time.
  EXPECT_EQ(a.GetSkippableFrames(0), 0u);
  EXPECT_EQ(a.GetSkippableFrames(650), 5u);  // frames 1..5 queued before key frame 6
  EXPECT_EQ(a.GetSkippableFrames(350), 2u);  // frames 1, 2 before key frame 3
}

// An 8-bit movie with palettes: each "Palette " record reaches every buffer
// before the frames after it.
TEST_F(ZRIAnimationTest, PalettesReachEveryBuffer) {
  const ZRIImageInfo i = kolmo_test::CodecHeader(kZRITransformLossless, kZRIArchitectureGamma, 1, 8, 16, 8);
  EMemoryFile file;
  ZRIAnimationWriter w;
  ASSERT_NO_FATAL_FAILURE(BeginPictureOnly(w, file, 1, i));
  std::vector<uint8_t> px(128, 7);
  ZGL_IMAGE_INFO z{};
  z.formatFlags = 1;
  z.pixels = px.data();
  z.width = 16;
  z.height = 8;
  z.bitsPerPixel = 8;
  z.pitch = 16;
  for (uint32_t f = 0; f < 3; ++f) {
    std::vector<uint32_t> palette(256, 0x00102030u + f);
    ASSERT_EQ(w.WritePalette(palette.data(), 256), ZSL_SUCCESS);
    ASSERT_EQ(w.WriteImageFrame(z), ZSL_SUCCESS);
  }
  ASSERT_EQ(w.EndStream(300), ZSL_SUCCESS);
  w.Close();
  Reader r(std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
  ZRIAnimation a;
  ASSERT_EQ(a.Open(&r.file, 0, 0), ZSL_SUCCESS);
  EXPECT_EQ(a.File().m_fileHeader.containedFlags & zriContainsPalette, zriContainsPalette);
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_EQ(a.GetCurrentFrameIndex(), f);
    ASSERT_NE(a.GetCurrentPalette(), nullptr);
    EXPECT_EQ(a.GetCurrentPalette()[255], 0x00102030u + f);
    EXPECT_EQ(a.Buffer(0)->palette[0], a.Buffer(1)->palette[0]);
    EXPECT_EQ(a.GetCurrentImage()->pixels[5], 7);
    a.AdvanceFrames(0);
  }
}

TEST_F(ZRIAnimationTest, CutAndDamagedFilesFailCleanly) {
  const std::vector<uint8_t> movie = MakeMovie(MovieSpec{true, 3, 7, true});
  const size_t step = std::max<size_t>(1, movie.size() / 97);
  for (size_t cut = 0; cut < movie.size(); cut += step) {
    for (int32_t preload : {0, 2}) {
      Reader r(std::vector<uint8_t>(movie.begin(), movie.begin() + static_cast<ptrdiff_t>(cut)));
      SoundReader a;
      a.Open(&r.file, preload, 0);
      a.PlaySound();
      a.AdvanceFrames(2);
      a.SeekToFrame(1);
      a.SeekToFrame(6);
      a.SeekToFrame(0);
    }
  }
  // Record lengths and sample counts that claim far more than the file.
  for (size_t at = 64; at + 8 <= movie.size(); at += step) {
    std::vector<uint8_t> damaged = movie;
    zslStore32(damaged.data() + at, 0x7FFFFFF0u);
    Reader r(damaged);
    SoundReader a;
    a.Open(&r.file, 0, 0);
    a.PlaySound();
    a.AdvanceFrames(3);
    a.SeekToFrame(5);
  }
}

}  // namespace

namespace zri_animation_test {

// Odd step sequences on a lossy movie: stepping past the end keeps the
// last frame and says so each time; a seek back and on to the end, or a
// skip beyond it, shows the last frame again.
TEST_F(ZRIAnimationTest, StepsPastTheEndOfALossyMovieKeepItsLastFrame) {
  const std::vector<uint8_t> movie = MakeMovie(MovieSpec{true, 0, 7});
  for (int32_t preload : {0, 3}) {
    SCOPED_TRACE(preload);
    Reader r(movie);
    ZRIAnimation a;
    ASSERT_EQ(a.Open(&r.file, preload, 0), ZSL_SUCCESS);
    for (uint32_t f = 1; f < 7; ++f) ASSERT_EQ(a.AdvanceFrames(0), ZSL_SUCCESS);
    EXPECT_FALSE(a.RanOutOfFrames());
    ASSERT_EQ(a.GetCurrentFrameIndex(), 6u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a.AdvanceFrames(0), ZSL_SUCCESS);
      EXPECT_TRUE(a.RanOutOfFrames());
      EXPECT_EQ(a.GetCurrentFrameIndex(), 6u);
      EXPECT_LT(Distance(a.GetCurrentImage(), 6), 40);
    }
    ASSERT_EQ(a.SeekToFrame(2), ZSL_SUCCESS);
    EXPECT_LT(Distance(a.GetCurrentImage(), 2), 40);
    ASSERT_EQ(a.AdvanceFrames(100), ZSL_SUCCESS);
    EXPECT_EQ(a.GetCurrentFrameIndex(), 6u);
    EXPECT_LT(Distance(a.GetCurrentImage(), 6), 40);
  }
}

}  // namespace
