// The AVI reader's decoding faces: compressed video through the platform
// decoder (seeking by key frames), compressed and extensible sound to
// 16-bit PCM checked against what ffmpeg decodes from the same files, and
// frames and headers that do not add up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi_builder.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "support/memory_file.h"
#include "support/test_data.h"


namespace mgl_windows_avi_reader_decode_test {
using namespace MirelGL;
using avi_test::Bytes;
using avi_test::Movie;
using test_support::MemoryFile;

std::vector<uint8_t> Load(const std::string& name) {
  std::string s = ReadTestData(name);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A 32-bit destination of the reader's frame size.
struct Frame {
  MGLImageInfo info;
  std::vector<uint8_t> pixels;
  explicit Frame(MGLWindowsAVIReader& reader, uint8_t fill = 0) {
    MGLImageInfo f;
    reader.GetImageFormat(&f);
    info.format = formatARGB;
    info.depth = 32;
    info.width = f.width;
    info.height = f.height;
    info.pitchPixel = 4;
    info.pitchLine = f.width * 4;
    pixels.assign(size_t(info.pitchLine) * f.height, fill);
  }
  int32_t Read(MGLWindowsAVIReader& reader) { return reader.ReadFrame(info, pixels.data()); }
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, &pixels[size_t(y) * info.pitchLine + x * 4], 4);
    return v;
  }
};

std::vector<int16_t> ReadAllAudio(MGLWindowsAVIReader& reader, uint32_t channels) {
  std::vector<int16_t> out;
  std::vector<int16_t> block(1000 * channels);
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t n = reader.ReadAudio(block.data(), 1000);
    out.insert(out.end(), block.begin(), block.begin() + n * channels);
    if (n < 1000) break;
  }
  return out;
}

std::vector<int16_t> Samples(const std::string& name) {
  std::vector<uint8_t> b = Load(name);
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}


TEST(WindowsAVIReaderDecode, SeekFrameDecodesFromTheKeyFrame) {
  MemoryFile file(Load("avi/ima_adpcm.avi"));
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  MGLImageInfo format;
  ASSERT_EQ(reader.GetImageFormat(&format), 0);
  EXPECT_EQ(format.format, formatRGB);
  EXPECT_EQ(format.depth, 24u);
  EXPECT_EQ(format.width, 64);
  // Every frame read in order is the reference.
  std::vector<std::vector<uint8_t>> frames;
  for (Frame f(reader); f.Read(reader) == 0;) frames.push_back(f.pixels);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_NE(frames[24], frames[25]);
  EXPECT_EQ(reader.GetKeyFrame(25), 20u);
  EXPECT_EQ(reader.GetKeyFrame(13), 10u);

  MGLWindowsAVIReader seeking;
  file.Seek(0, 0);
  ASSERT_EQ(seeking.Open(&file, false), 0);
  Frame f(seeking);
  ASSERT_EQ(seeking.SeekFrame(25), 0);
  EXPECT_EQ(seeking.GetCurrentFrame(), 25u);
  ASSERT_EQ(f.Read(seeking), 0);
  EXPECT_EQ(f.pixels, frames[25]);
  // Backwards to a frame that is no key frame: decoded on from frame 10.
  ASSERT_EQ(seeking.SeekFrame(13), 0);
  ASSERT_EQ(f.Read(seeking), 0);
  EXPECT_EQ(f.pixels, frames[13]);
  // A key frame itself is only positioned at.
  ASSERT_EQ(seeking.SeekFrame(10), 0);
  ASSERT_EQ(f.Read(seeking), 0);
  EXPECT_EQ(f.pixels, frames[10]);
  // Past the last frame: the end of the data is still a position, one beyond not.
  EXPECT_EQ(seeking.SeekFrame(30), 0);
  EXPECT_EQ(f.Read(seeking), 1);
  EXPECT_EQ(seeking.SeekFrame(31), 1);
}

TEST(WindowsAVIReaderDecode, CompressedSoundEqualsFfmpeg) {
  MemoryFile file(Load("avi/ima_adpcm.avi"));
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  EXPECT_TRUE(reader.HasAudioConverter());
  MGLSoundFormat format;
  ASSERT_EQ(reader.GetAudioFormat(&format), 0);
  EXPECT_EQ(format.format, 0u);
  EXPECT_EQ(format.frequency, 22050u);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.bitsPerSample, 16u);
  // The converter keeps the step arithmetic of the format's reference
  // decoder, libavcodec multiplies: they agree within a few steps.
  std::vector<int16_t> expected = Samples("avi/ima_adpcm.s16");
  std::vector<int16_t> got = ReadAllAudio(reader, 2);
  ASSERT_EQ(got.size(), expected.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
  EXPECT_LE(worst, 64);
  // Back to the start: the same sound again, converted from a fresh state.
  ASSERT_EQ(reader.SeekAudio(0), 0);
  std::vector<int16_t> again = ReadAllAudio(reader, 2);
  EXPECT_EQ(again, got);
}

TEST(WindowsAVIReaderDecode, ExtensibleFloatThroughConverterOrReader) {
  std::vector<int16_t> expected = Samples("avi/float_ext.s16");
  ASSERT_FALSE(expected.empty());
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "reader's own conversion" : "converter");
    MGLWindowsAVIReader::RefuseAudioConverterForTesting(refuse);
    MemoryFile file(Load("avi/float_ext.avi"));
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MGLWindowsAVIReader::RefuseAudioConverterForTesting(false);
    EXPECT_EQ(reader.HasAudioConverter(), !refuse);
    EXPECT_EQ(reader.ConvertsSamples(), refuse);
    MGLSoundFormat format;
    ASSERT_EQ(reader.GetAudioFormat(&format), 0);
    EXPECT_EQ(format.channels, 3u);
    EXPECT_EQ(format.bitsPerSample, 16u);
    std::vector<int16_t> got = ReadAllAudio(reader, 3);
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(WindowsAVIReaderDecode, TopDownFramesKeepTheirRowOrder) {
  // ffmpeg stores raw BGR rows top-down (negative height).
  MemoryFile file(Load("avi/float_ext.avi"));
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  ASSERT_TRUE(reader.HasOutputFormat());
  Frame f(reader);
  ASSERT_EQ(f.Read(reader), 0);
  // testsrc: the colour bars in the top rows, not the bottom ones.
  MemoryFile again(Load("avi/float_ext.avi"));
  std::vector<uint8_t> raw = Load("avi/float_ext.avi");
  size_t at = 0;
  for (size_t i = 0; i + 4 <= raw.size(); ++i)
    if (std::memcmp(&raw[i], "00dc", 4) == 0 && i > 0x1000) {
      at = i + 8;
      break;
    }
  ASSERT_NE(at, 0u);
  for (int32_t y : {0, 23})
    for (int32_t x : {0, 17, 31}) {
      const uint8_t* p = &raw[at + size_t(y) * 96 + x * 3];
      uint32_t bgr = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
      EXPECT_EQ(f.At(x, y) & 0xFFFFFF, bgr) << x << "," << y;
    }
}

TEST(WindowsAVIReaderDecode, ShortFrameChunksGiveTheRowsTheyHold) {
  Movie movie;
  movie.frames = 1;
  movie.index = false;
  Bytes b = movie.Build();
  size_t at = 0;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], "00db", 4) == 0) at = i;
  ASSERT_NE(at, 0u);
  const uint32_t stride = movie.Stride();
  for (uint32_t bytes : {2 * stride + 3, 0u}) {
    SCOPED_TRACE(bytes);
    Bytes cut = b;
    cut[at + 4] = uint8_t(bytes);
    cut[at + 5] = uint8_t(bytes >> 8);
    MemoryFile file(cut);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    Frame f(reader, 0xEE);
    if (bytes == 0) {
      EXPECT_EQ(f.Read(reader), 1);
      continue;
    }
    ASSERT_EQ(f.Read(reader), 0);
    // The two stored rows are the image's last two: shown as rows 0 and 1.
    for (int32_t x = 0; x < movie.width; ++x) {
      EXPECT_EQ(f.At(x, 0) & 0xFFFFFF, uint32_t(Movie::Sample(0, x, 2, 2)) << 16 |
                                           uint32_t(Movie::Sample(0, x, 2, 1)) << 8 | Movie::Sample(0, x, 2, 0));
      EXPECT_EQ(f.At(x, 1) & 0xFF00, uint32_t(Movie::Sample(0, x, 3, 1)) << 8);
      EXPECT_EQ(f.At(x, 2), 0xEEEEEEEEu);
    }
  }
}

TEST(WindowsAVIReaderDecode, PaletteOfEightBitFrames) {
  Movie movie;
  movie.bits = 8;
  movie.frames = 1;
  Bytes b = movie.Build();
  // The builder writes no colour table: add 256 entries to "strf", entry i
  // being {blue i, green 255 - i, red 7}.
  size_t strf = 0;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], "strf", 4) == 0) strf = i;
  ASSERT_NE(strf, 0u);
  Bytes table;
  for (uint32_t i = 0; i < 256; ++i) table.u8(i).u8(255 - i).u8(7).u8(0);
  b.insert(b.begin() + strf + 8 + 40, table.begin(), table.end());
  auto grow = [&](size_t pos, uint32_t by) {
    uint32_t v = uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
    v += by;
    for (int k = 0; k < 4; ++k) b[pos + k] = uint8_t(v >> (8 * k));
  };
  grow(strf + 4, 1024);  // strf
  grow(4, 1024);         // RIFF
  for (size_t i = 0; i < strf; ++i)
    if (std::memcmp(&b[i], "LIST", 4) == 0) grow(i + 4, 1024);  // hdrl, strl
  MemoryFile file(b);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  Frame f(reader);
  ASSERT_EQ(f.Read(reader), 0);
  for (int32_t x = 0; x < movie.width; ++x) {
    uint32_t index = Movie::Sample(0, x, 1, 0);  // one byte a pixel: blue's sample
    EXPECT_EQ(f.At(x, 1) & 0xFFFFFF, (7u << 16) | ((255 - index) << 8) | index) << x;
  }
}

TEST(WindowsAVIReaderDecode, DurationsAndDivisions) {
  Movie ntsc;
  ntsc.rate = 30000;
  ntsc.scale = 1001;
  ntsc.frames = 300;
  ntsc.width = 2;
  ntsc.height = 1;
  MemoryFile a(ntsc.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&a, false), 0);
  EXPECT_EQ(reader.GetVideoDuration(), 10010u);

  // Rate 0: the main header's frame time (40 ms) times the length.
  Movie zero;
  zero.rate = 0;
  Bytes b = zero.Build();
  b[32] = 0x40, b[33] = 0x9C, b[34] = 0, b[35] = 0;  // avih: 40000 us a frame
  MemoryFile z(b);
  ASSERT_EQ(reader.Open(&z, false), 0);
  EXPECT_EQ(reader.GetVideoDuration(), 200u);

  // Sound but a video of no duration: no frame to seek the sound to.
  std::vector<uint8_t> movie = Load("avi/ima_adpcm.avi");
  size_t strh = 0;
  for (size_t i = 0; i + 4 <= movie.size() && !strh; ++i)
    if (std::memcmp(&movie[i], "strh", 4) == 0) strh = i;
  ASSERT_NE(strh, 0u);
  std::memset(&movie[strh + 8 + 32], 0, 4);  // the video stream's length
  MemoryFile s(movie);
  ASSERT_EQ(reader.Open(&s, false), 0);
  EXPECT_EQ(reader.GetVideoDuration(), 0u);
  EXPECT_EQ(reader.SeekAudio(0), 1);
  EXPECT_EQ(reader.SeekAudio(1000), 1);
}

TEST(WindowsAVIReaderDecode, HostileVideoHeadersGiveNoFormat) {
  struct Case {
    int32_t width, height;
    uint32_t bits;
  } cases[] = {{0, 4, 24}, {-6, 4, 24}, {6, 0, 24}, {1 << 20, 1 << 20, 24}, {6, 4, 0}, {6, 4, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
    Movie movie;
    movie.frames = 1;
    Bytes b = movie.Build();
    size_t strf = 0;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
      if (std::memcmp(&b[i], "strf", 4) == 0) strf = i;
    Bytes patch;
    patch.u32(uint32_t(c.width)).u32(uint32_t(c.height)).u16(1).u16(c.bits);
    std::copy(patch.begin(), patch.end(), b.begin() + strf + 12);
    MemoryFile file(b);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MGLImageInfo info;
    EXPECT_EQ(reader.GetImageFormat(&info), 1);
    std::vector<uint8_t> pixels(6 * 4 * 4);
    info = MGLImageInfo();
    info.format = formatARGB, info.depth = 32, info.width = 6, info.height = 4, info.pitchPixel = 4;
    info.pitchLine = 24;
    EXPECT_EQ(reader.ReadFrame(info, pixels.data()), 1);
    EXPECT_EQ(reader.SeekFrame(0), 0);
  }
  // Compressed frames nobody decodes are never read as rows.
  Movie unknown;
  unknown.compression = 0x44434241;  // "ABCD"
  unknown.handler = "ABCD";
  MemoryFile file(unknown.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  Frame f(reader);
  EXPECT_EQ(f.Read(reader), 1);
}

}  // namespace mgl_windows_avi_reader_decode_test
