#include "common/mirelgl/mgl_avi_image_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "avi_builder.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"


namespace mgl_avi_image_decoder_test {
using namespace MirelGL;
using avi_test::Movie;
using test_support::FrameImage;
using test_support::MemoryFile;

// Every frame of the image against the movie's pixels.
void ExpectFrames(FrameImage& image, const Movie& movie, uint32_t count, uint32_t firstFrame = 0) {
  ASSERT_EQ(image.GetFrameCount(), count);
  uint32_t bytes = movie.bits / 8;
  for (uint32_t f = 0; f < count; ++f)
    for (int32_t y = 0; y < movie.height; ++y)
      for (int32_t x = 0; x < movie.width; ++x)
        for (uint32_t c = 0; c < bytes; ++c)
          ASSERT_EQ(image.Pixel(f, x, y)[c], Movie::Sample(firstFrame + f, x, y, c))
              << "frame " << f << " at " << x << ", " << y << " byte " << c;
}

TEST(AVIImageDecoder, NamesAndTypes) {
  MGLAVIImageDecoder decoder;
  EXPECT_TRUE(decoder.IsSupportedExtension(u"AVI"));
  EXPECT_TRUE(decoder.IsSupportedMIMEType(u"Video/AVI"));
  EXPECT_FALSE(decoder.IsSupportedExtension(u"avix"));
}

TEST(AVIImageDecoder, LimitKeepsTheWholeDuration) {
  Movie movie;
  movie.frames = 100;
  MemoryFile file(movie.Build());
  FrameImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 10), 0);
  ExpectFrames(image, movie, 10);
  EXPECT_EQ(image.duration, 4000);  // 100 frames at 25 a second
  EXPECT_EQ(image.locks, 0);
  EXPECT_EQ(image.GetSelectedFrame(nullptr), 0u);
}

TEST(AVIImageDecoder, FormatsAndLimits) {
  struct Case {
    uint32_t bits, frames, limit, expected;
    uint32_t format;
  } cases[] = {
      {24, 5, 0, 5, formatRGB},
      {24, 5, 50, 5, formatRGB},
      {32, 4, 0, 4, formatARGB},
      {32, 6, 2, 2, formatARGB},
  };
  for (const Case& c : cases) {
    Movie movie;
    movie.bits = c.bits;
    movie.frames = c.frames;
    movie.width = 7;  // rows padded to four bytes
    MemoryFile file(movie.Build());
    FrameImage image;
    MGLAVIImageDecoder decoder;
    ASSERT_EQ(decoder.DecodeImage(&image, &file, c.limit), 0);
    ExpectFrames(image, movie, c.expected);
    MGLImageInfo info;
    image.GetImageInfo(&info);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.depth, c.bits);
  }
}

TEST(AVIImageDecoder, RejectedFilesLeaveTheImageAlone) {
  avi_test::Bytes notRiff;
  notRiff.str("RIFX").u32(4).str("AVI ");
  avi_test::Bytes wave;
  wave.str("RIFF").u32(4).str("WAVE");
  Movie noMovie;
  avi_test::Bytes built = noMovie.Build();
  // "movi" renamed: no frame data.
  for (size_t i = 0; i + 4 <= built.size(); ++i)
    if (std::memcmp(&built[i], "movi", 4) == 0) std::memcpy(&built[i], "mova", 4);
  for (const avi_test::Bytes* bytes : {&notRiff, &wave, &built}) {
    MemoryFile file(*bytes);
    FrameImage image;
    MGLAVIImageDecoder decoder;
    EXPECT_EQ(decoder.DecodeImage(&image, &file, 0), 1);
    EXPECT_EQ(image.creates, 0);
  }
}

TEST(AVIImageDecoder, RateZeroGivesNoDuration) {
  Movie movie;
  movie.rate = 0;
  MemoryFile file(movie.Build());
  FrameImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  EXPECT_EQ(image.duration, 0);
  MGLWindowsAVIReader reader;
  file.Seek(0, 0);
  ASSERT_EQ(reader.Open(&file, false), 0);
  // The reader falls back on the main header's frame time (1 s here).
  EXPECT_EQ(reader.GetVideoDuration(), 5000u);
}

TEST(AVIImageDecoder, UnknownCodecAndFailedLocksGiveOne) {
  Movie unknown;
  unknown.compression = 0x44434241;  // "ABCD"
  unknown.handler = "ABCD";
  MemoryFile file(unknown.Build());
  FrameImage image;
  MGLAVIImageDecoder decoder;
  EXPECT_EQ(decoder.DecodeImage(&image, &file, 0), 1);
  EXPECT_EQ(image.GetFrameCount(), 5u);  // the frames stay
  EXPECT_EQ(image.locks, 0);

  Movie plain;
  MemoryFile again(plain.Build());
  FrameImage unlockable;
  unlockable.failLocks = true;
  EXPECT_EQ(decoder.DecodeImage(&unlockable, &again, 0), 1);
}

TEST(AVIImageDecoder, FrameCountCappedByTheChunksPresent) {
  Movie movie;
  movie.frames = 3;
  avi_test::Bytes bytes = movie.Build();
  // The headers claim a million frames; the file holds three.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], "strh", 4) == 0) {
      size_t length = i + 8 + 32;
      bytes[length] = 0x40, bytes[length + 1] = 0x42, bytes[length + 2] = 0x0F;
    }
  MemoryFile file(bytes);
  FrameImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ExpectFrames(image, movie, 3);
}

TEST(WindowsAVIReader, SegmentsAndInterleavedChunks) {
  Movie movie;
  movie.frames = 9;
  movie.segments = 3;
  movie.audio = true;
  avi_test::Bytes bytes = movie.Build();
  bytes.str("garbage after the last segment");
  MemoryFile file(bytes);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  EXPECT_EQ(reader.GetSegmentCount(), 4u);
  FrameImage image;
  MGLAVIImageDecoder decoder;
  file.Seek(0, 0);
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ExpectFrames(image, movie, 9);

  // A damaged form word of an "AVIX" segment fails the open.
  avi_test::Bytes damaged = movie.Build();
  for (size_t i = 0; i + 4 <= damaged.size(); ++i)
    if (std::memcmp(&damaged[i], "AVIX", 4) == 0) {
      damaged[i + 3] = 'Y';
      break;
    }
  MemoryFile bad(damaged);
  MGLWindowsAVIReader second;
  EXPECT_EQ(second.Open(&bad, false), 1);
}

TEST(WindowsAVIReader, SeekFrameThroughKeyFrames) {
  Movie movie;
  movie.frames = 40;
  movie.keyEvery = 10;
  MemoryFile file(movie.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  EXPECT_EQ(reader.GetIndexedFrameCount(), 40u);
  FrameImage image;
  ASSERT_EQ(image.CreateImage(movie.width, movie.height, formatRGB, 24, 0), 0);
  MGLImageInfo info;
  auto readOne = [&](uint32_t expected) {
    void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
    ASSERT_EQ(reader.ReadFrame(info, pixels), 0);
    image.UnlockBuffer(MGLImageObject::lockWrite);
    EXPECT_EQ(image.Pixel(0, 0, 0)[0], expected);
  };
  ASSERT_EQ(reader.SeekFrame(25), 0);
  EXPECT_EQ(reader.GetCurrentFrame(), 25u);
  readOne(25);
  ASSERT_EQ(reader.SeekFrame(13), 0);  // backwards to a non-key frame
  readOne(13);
  ASSERT_EQ(reader.SeekFrame(30), 0);  // a key frame: positioned directly
  readOne(30);
  EXPECT_EQ(reader.SeekFrame(4000000000u), 1);
}

// Every prefix of a movie and bytes overwritten in its headers: an error
// or frames, never a fault (the sanitizers watch).
TEST(WindowsAVIReader, TruncatedAndCorruptedFiles) {
  Movie movie;
  movie.frames = 3;
  movie.segments = 2;
  movie.audio = true;
  avi_test::Bytes full = movie.Build();
  auto tryAll = [](const std::vector<uint8_t>& bytes) {
    MemoryFile file(bytes);
    FrameImage image;
    MGLAVIImageDecoder decoder;
    decoder.DecodeImage(&image, &file, 0);
    EXPECT_EQ(image.locks, 0);
  };
  for (size_t n = 0; n < full.size(); n += n < 400 ? 1 : 7) tryAll(std::vector<uint8_t>(full.begin(), full.begin() + n));
  for (size_t at = 0; at < 330 && at < full.size(); ++at) {
    for (uint8_t v : {0x00, 0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bytes = full;
      bytes[at] = v;
      tryAll(bytes);
    }
  }
}

// An empty video chunk is a dropped frame: it counts, and shows the
// picture before it; with nothing before it, the frame stays as created.
TEST(AVIImageDecoder, DroppedFramesRepeatThePictureBefore) {
  for (bool index : {true, false}) {
    SCOPED_TRACE(index ? "with index" : "without index");
    Movie movie;
    movie.frames = 6;
    movie.index = index;
    movie.dropped = {2, 3};
    MemoryFile file(movie.Build());
    FrameImage image;
    MGLAVIImageDecoder decoder;
    ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
    ASSERT_EQ(image.GetFrameCount(), 6u);
    for (uint32_t f = 0; f < 6; ++f) {
      const uint32_t shown = f == 2 || f == 3 ? 1 : f;
      EXPECT_EQ(image.Pixel(f, 3, 2)[0], Movie::Sample(shown, 3, 2, 0)) << f;
      EXPECT_EQ(image.Pixel(f, 3, 2)[2], Movie::Sample(shown, 3, 2, 2)) << f;
    }

    movie.dropped = {0};
    MemoryFile first(movie.Build());
    FrameImage nothingBefore;
    EXPECT_EQ(decoder.DecodeImage(&nothingBefore, &first, 0), 1);
    ASSERT_EQ(nothingBefore.GetFrameCount(), 6u);
    EXPECT_EQ(nothingBefore.Pixel(0, 3, 2)[0], 0);
    EXPECT_EQ(nothingBefore.Pixel(1, 3, 2)[0], Movie::Sample(1, 3, 2, 0));
  }
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg makes an MJPEG movie of its test pattern and the same frames raw:
// the decoded frames stay near their source.
TEST(AVIImageDecoder, MotionJpegNearItsSource) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  std::string avi = dir.Path() + "/mjpeg.avi", raw = dir.Path() + "/source.bgr";
  std::string source = "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 3 ";
  ASSERT_EQ(std::system(("ffmpeg -v error -y " + source + "-c:v mjpeg -q:v 2 " + avi).c_str()), 0);
  ASSERT_EQ(std::system(("ffmpeg -v error -y " + source + "-f rawvideo -pix_fmt bgr24 " + raw).c_str()), 0);
  std::vector<uint8_t> expected = ReadFileBytes(raw);
  ASSERT_EQ(expected.size(), 3u * 64 * 48 * 3);
  MemoryFile file(ReadFileBytes(avi));
  FrameImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 3u);
  EXPECT_EQ(image.duration, 300);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  EXPECT_EQ(info.depth, 24u);
  for (uint32_t f = 0; f < 3; ++f) {
    uint64_t error = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x)
        for (int32_t c = 0; c < 3; ++c)
          error += uint64_t(std::abs(int(image.Pixel(f, x, y)[c]) - int(expected[((f * 48 + y) * 64 + x) * 3 + c])));
    EXPECT_LT(double(error) / (64 * 48 * 3), 8.0) << "frame " << f;
  }
}

}  // namespace

#include "common/mirelgl/mgl_image.h"

namespace mgl_avi_image_decoder_test {

// The general image as the decoder's target: frames, duration, pixels.
TEST(AVIImageDecoder, IntoTheGeneralImage) {
  Movie movie;
  movie.frames = 4;
  MemoryFile file(movie.Build());
  MGLImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), 4u);
  EXPECT_EQ(image.GetTotalTime(), 160);
  for (uint32_t f = 0; f < 4; ++f) {
    ASSERT_EQ(image.SelectFrame(f, 0), 0);
    MGLImageBuffer record;
    MGLImageBufferLock lock(&image, record, MGLImageObject::lockRead);
    ASSERT_TRUE(lock.IsLocked());
    const uint8_t* p = record.pixels + int64_t(record.info.pitchLine) * 3 + record.info.pitchPixel * 5;
    EXPECT_EQ(p[0], Movie::Sample(f, 5, 3, 0));
    EXPECT_EQ(p[1], Movie::Sample(f, 5, 3, 1));
    EXPECT_EQ(p[2], Movie::Sample(f, 5, 3, 2));
  }
}

}  // namespace

#include "support/test_data.h"

namespace mgl_avi_image_decoder_test {

// ffmpeg's decode of movies it wrote (tests/data/interop, made by
// make_interop.py): every frame as blue, green, red rows, top row first,
// with dropped frames shown again.
struct PeerMovie {
  const char* name;
  int32_t width, height;
  uint32_t frames;
};

// The frames of the movie through the image decoder and through the reader
// alone, each against ffmpeg's pixels; the largest difference of a sample.
void ExpectPeerFrames(const PeerMovie& m) {
  SCOPED_TRACE(m.name);
  const std::string data = ReadTestData(std::string("interop/") + m.name);
  const std::string expected = ReadTestData(std::string("interop/") + m.name + ".bgr");
  const size_t frameBytes = size_t(m.width) * size_t(m.height) * 3;
  ASSERT_EQ(expected.size(), frameBytes * m.frames);
  auto compare = [&](const char* route, uint32_t f, auto pixel) {
    int worst = 0, off = 0;
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) {
        const uint8_t* p = pixel(x, y);
        const auto* e = reinterpret_cast<const uint8_t*>(expected.data()) + f * frameBytes + (size_t(y) * m.width + x) * 3;
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(e[c])));
        worst = std::max(worst, d);
        off += d != 0;
      }
    EXPECT_EQ(worst, 0) << route << " frame " << f << ": " << off << " pixels differ";
  };

  MemoryFile file(std::vector<uint8_t>(data.begin(), data.end()));
  FrameImage image;
  MGLAVIImageDecoder decoder;
  ASSERT_EQ(decoder.DecodeImage(&image, &file, 0), 0);
  ASSERT_EQ(image.GetFrameCount(), m.frames);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  ASSERT_EQ(info.depth, 24u);
  for (uint32_t f = 0; f < m.frames; ++f)
    compare("image decoder", f, [&](int32_t x, int32_t y) { return image.Pixel(f, x, y); });

  MemoryFile again(std::vector<uint8_t>(data.begin(), data.end()));
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&again, false), 0);
  MGLImageInfo format;
  ASSERT_EQ(reader.GetImageFormat(&format), 0);
  ASSERT_EQ(format.width, m.width);
  ASSERT_EQ(format.height, m.height);
  std::vector<uint8_t> pixels(size_t(format.pitchLine) * size_t(format.height));
  for (uint32_t f = 0; f < m.frames; ++f) {
    ASSERT_EQ(reader.ReadFrame(format, pixels.data()), 0) << f;
    compare("reader", f, [&](int32_t x, int32_t y) {
      return pixels.data() + int64_t(format.pitchLine) * y + int64_t(format.pitchPixel) * x;
    });
  }
}

// MJPEG frames decode as ffmpeg decodes them: chroma of 4:2:0, 4:2:2 and 4:4:4
// frames, full range and the limited range a frame declares, odd sides.
TEST(AVIImageDecoder, MotionJpegFramesAsFfmpegDecodesThem) {
  for (const PeerMovie& m :
       {PeerMovie{"mjpeg_420.avi", 64, 48, 2}, PeerMovie{"mjpeg_422.avi", 64, 48, 2},
        PeerMovie{"mjpeg_default.avi", 64, 48, 2}, PeerMovie{"mjpeg_420_limited.avi", 64, 48, 2},
        PeerMovie{"mjpeg_420_odd.avi", 61, 45, 2}})
    ExpectPeerFrames(m);
}

// ffmpeg stores a dropped frame as an empty chunk and an empty index entry;
// players (ffmpeg's frame-rate filter too) show the picture before it again.
TEST(AVIImageDecoder, DroppedFramesAsFfmpegShowsThem) {
  for (const PeerMovie& m : {PeerMovie{"dropped_mjpeg.avi", 32, 24, 6}, PeerMovie{"dropped_raw.avi", 32, 24, 6}})
    ExpectPeerFrames(m);
}

}  // namespace

namespace mgl_avi_image_decoder_test {

// A movie's frames through the image decoder: the result, and each frame's
// bytes (empty when the decode made no frames).
struct Decoded {
  int32_t result = 1;
  std::vector<std::vector<uint8_t>> frames;
};
Decoded DecodeMovie(const std::vector<uint8_t>& bytes) {
  MemoryFile file(bytes);
  FrameImage image;
  MGLAVIImageDecoder decoder;
  Decoded d;
  d.result = decoder.DecodeImage(&image, &file, 0);
  EXPECT_EQ(image.locks, 0);
  MGLImageInfo info;
  image.GetImageInfo(&info);
  for (uint32_t f = 0; f < image.GetFrameCount(); ++f) {
    std::vector<uint8_t> frame;
    for (int32_t y = 0; y < info.height; ++y)
      for (int32_t x = 0; x < info.width; ++x) {
        const uint8_t* p = image.Pixel(f, x, y);
        frame.insert(frame.end(), p, p + 3);
      }
    d.frames.push_back(frame);
  }
  return d;
}

// ffmpeg's movie with a dropped frame, its index lying (an offset past the
// end, a size of 2^31 or more, 0 for a chunk with data) in each entry in
// turn: the chunks are read as they stand, every frame as in the intact
// movie. A frame whose data is no JPEG picture makes the result 1 and
// leaves the other frames as they are; one cut short decodes as far as
// it goes.
TEST(AVIImageDecoder, LyingIndexAndBrokenFrames) {
  const std::string data = ReadTestData("interop/dropped_mjpeg.avi");
  const std::vector<uint8_t> intact(data.begin(), data.end());
  const Decoded base = DecodeMovie(intact);
  ASSERT_EQ(base.result, 0);
  ASSERT_EQ(base.frames.size(), 6u);
  size_t idx = 0, movi = 0;
  for (size_t i = 0; i + 4 <= intact.size(); ++i) {
    if (std::memcmp(&intact[i], "idx1", 4) == 0) idx = i + 8;
    if (!movi && std::memcmp(&intact[i], "movi", 4) == 0) movi = i;
  }
  ASSERT_NE(idx, 0u);
  ASSERT_NE(movi, 0u);
  auto get32 = [](const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
  };
  for (uint32_t k = 0; k < 6; ++k) {
    struct Lie {
      uint32_t field;  // 8: offset, 12: size
      uint32_t value;
    } lies[] = {{8, 0x7FFFFFF0u}, {8, 0xFFFFFFF0u}, {8, uint32_t(intact.size())}, {12, 0x80000000u},
                {12, 0xFFFFFFFFu}, {12, 0x7FFFFFFFu}, {12, 0}};
    for (const Lie& lie : lies) {
      SCOPED_TRACE(testing::Message() << "entry " << k << " field " << lie.field << " = " << lie.value);
      std::vector<uint8_t> b = intact;
      put32(b, idx + 16 * k + lie.field, lie.value);
      const Decoded d = DecodeMovie(b);
      EXPECT_EQ(d.result, 0);
      EXPECT_TRUE(d.frames == base.frames);
    }
  }
  // Frames 0, 1, 2 and 4 hold pictures (3 is dropped and repeats 2).
  for (uint32_t k : {0u, 1u, 2u, 4u}) {
    const size_t at = movi + get32(intact, idx + 16 * k + 8) + 8;
    const uint32_t n = get32(intact, idx + 16 * k + 12);
    ASSERT_EQ(get32(intact, at - 4), n);
    std::vector<uint8_t> garbage = intact, cut = intact;
    for (uint32_t i = 0; i < n; ++i) garbage[at + i] = uint8_t(i * 37 + 11);
    for (uint32_t i = n / 2; i < n; ++i) cut[at + i] = 0;
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(testing::Message() << "frame " << k << (form ? " cut short" : " not a picture"));
      const Decoded d = DecodeMovie(form ? cut : garbage);
      EXPECT_EQ(d.result, form ? 0 : 1);
      ASSERT_EQ(d.frames.size(), 6u);
      for (uint32_t f = 0; f < 6; ++f) {
        const bool touched = f == k || (k == 2 && f == 3);
        EXPECT_TRUE(touched || d.frames[f] == base.frames[f]) << f;
      }
    }
  }
}

}  // namespace
