// The AVI reader's container side: segments, stream records, chunk ids,
// the index and the frame-position table; libavformat checks where each
// chunk lies in ffmpeg-made files.
#include "common/mirelgl/media/mgl_windows_avi_reader.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "avi_builder.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace MirelGL;
using avi_test::Bytes;
using avi_test::Chunk;
using avi_test::List;
using avi_test::Movie;
using test_support::MemoryFile;

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

Bytes MainHeader(uint32_t bytes = 56) {
  Bytes b;
  b.u32(40000).u32(0).u32(0).u32(0x10).u32(2).u32(0).u32(2).u32(0).u32(4).u32(2);
  b.resize(bytes, 0);
  return b;
}
Bytes StreamHeader(const std::string& type, uint32_t width) {
  Bytes b;
  b.str(type).u32(0).u32(0).u16(0).u16(0).u32(0).u32(1).u32(25).u32(0).u32(2);
  b.u32(0).u32(0).u32(0).u16(0).u16(0).u16(width).u16(2);
  return b;
}
Bytes BitmapFormat(int32_t width, uint32_t bytes = 40) {
  Bytes b;
  b.u32(40).u32(width).u32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  b.resize(bytes, 0);
  return b;
}
// WAVEFORMAT(EX): tag, 1 channel, 8000 Hz, block alignment 2, 16 bits.
Bytes WaveFormat(uint16_t tag, uint32_t bytes, uint16_t extra = 0) {
  Bytes b;
  b.u16(tag).u16(1).u32(8000).u32(16000).u16(2).u16(16).u16(extra);
  b.resize(bytes, 0);
  return b;
}
Bytes Stream(const std::string& type, uint32_t width, const Bytes& format) {
  return List("strl", Chunk("strh", StreamHeader(type, width)).add(Chunk("strf", format)));
}
Bytes Riff(const std::string& form, const Bytes& body) {
  Bytes inner;
  inner.str(form).add(body);
  return Chunk("RIFF", inner);
}
Bytes Avi(const Bytes& streams, const Bytes& movi, const Bytes& tail = Bytes(), const Bytes& avih = MainHeader()) {
  return Riff("AVI ", List("hdrl", Chunk("avih", avih).add(streams)).add(List("movi", movi)).add(tail));
}
Bytes Payload(uint8_t v, size_t n) {
  Bytes b;
  b.resize(n, v);
  return b;
}

// Header positions and sizes of the chunks a stream delivers.
using Chunks = std::vector<std::pair<int64_t, uint32_t>>;
Chunks ReadAll(MGLWindowsAVIReader& reader, bool video) {
  Chunks out;
  while (out.size() < 10000 && reader.ReadStreamChunk(video) == 0)
    out.emplace_back(reader.GetLastChunkPosition(), reader.GetLastChunkSize());
  return out;
}

size_t Find(const Bytes& b, const char* text, size_t from = 0) {
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], text, 4) == 0) return i;
  return b.size();
}

TEST(WindowsAVIReaderContainer, FirstStreamsAndRecognisedIds) {
  Bytes streams = Stream("vids", 4, BitmapFormat(4));
  streams.add(Stream("vids", 8, BitmapFormat(8)));  // a second video stream: dropped
  streams.add(Stream("auds", 0, WaveFormat(1, 16)));
  streams.add(Stream("txts", 0, Bytes()));
  Bytes movi = Chunk("00dc", Payload(1, 24));
  movi.add(Chunk("02dc", Payload(2, 24)));  // never video, never audio
  movi.add(Chunk("01wb", Payload(3, 6)));
  movi.add(List("rec ", Chunk("00db", Payload(4, 24))));  // a list is skipped whole
  movi.add(Chunk("00db", Payload(5, 10)));
  Bytes file = Avi(streams, movi);
  MemoryFile memory(file);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&memory, false), 0);
  ASSERT_TRUE(reader.HasVideoStream());
  ASSERT_TRUE(reader.HasAudioStream());
  EXPECT_EQ(reader.GetVideoStreamHeader()->frame[2], 4);
  EXPECT_EQ(reader.GetMainHeader().totalFrames, 2u);
  EXPECT_EQ(reader.GetSegmentCount(), 2u);
  EXPECT_EQ(reader.GetIndexedFrameCount(), 0u);  // no "idx1"
  EXPECT_EQ(reader.GetKeyFrame(1), 1u);

  size_t first = Find(file, "00dc"), audio = Find(file, "01wb"), last = Find(file, "00db", Find(file, "00db") + 1);
  EXPECT_EQ(ReadAll(reader, true), (Chunks{{int64_t(first), 24u}, {int64_t(last), 10u}}));
  EXPECT_EQ(ReadAll(reader, false), (Chunks{{int64_t(audio), 6u}}));
}

// A format block shorter than the structure read drops its stream, as if
// it were absent; a later stream of the kind is then the first one.
TEST(WindowsAVIReaderContainer, ShortFormatsDropTheirStream) {
  struct Case {
    const char* name;
    Bytes format;
    bool kept;
  } cases[] = {
      {"PCM WAVEFORMAT", WaveFormat(1, 16), true},
      {"PCM cut short", WaveFormat(1, 14), false},
      {"ADPCM without cbSize", WaveFormat(2, 16), false},
      {"ADPCM shorter than cbSize", WaveFormat(2, 20, 32), false},
      {"ADPCM with its extra bytes", WaveFormat(2, 50, 32), true},
      {"extensible as WAVEFORMATEX", WaveFormat(0xFFFE, 18), false},
      {"extensible whole", WaveFormat(0xFFFE, 40, 22), true},
  };
  for (const Case& c : cases) {
    MemoryFile memory(Avi(Stream("auds", 0, c.format), Chunk("01wb", Payload(0, 4))));
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0) << c.name;
    EXPECT_EQ(reader.HasAudioStream(), c.kept) << c.name;
  }
  Bytes streams = Stream("vids", 4, BitmapFormat(4, 39));
  streams.add(Stream("vids", 6, BitmapFormat(6)));
  MemoryFile memory(Avi(streams, Chunk("00db", Payload(0, 36))));
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&memory, false), 0);
  ASSERT_TRUE(reader.HasVideoStream());
  EXPECT_EQ(reader.GetVideoStreamHeader()->frame[2], 6);
}

TEST(WindowsAVIReaderContainer, DamagedHeadersAndSizes) {
  Bytes streams = Stream("vids", 4, BitmapFormat(4));
  Bytes movi = Chunk("00db", Payload(1, 24));
  // An "avih" shorter than the main header fails the open.
  {
    MemoryFile memory(Avi(streams, movi, Bytes(), MainHeader(40)));
    MGLWindowsAVIReader reader;
    EXPECT_EQ(reader.Open(&memory, false), 1);
  }
  // A "strf" above 64 KiB keeps its head and is skipped whole.
  {
    MemoryFile memory(Avi(Stream("vids", 4, BitmapFormat(4, 70000)), movi));
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_TRUE(reader.HasVideoStream());
    EXPECT_EQ(ReadAll(reader, true).size(), 1u);
  }
  // A "strf" that claims more than the file holds: an error or an open.
  {
    Bytes file = Avi(streams, movi);
    size_t at = Find(file, "strf");
    file[at + 4] = 0xF0, file[at + 5] = 0xFF, file[at + 6] = 0xFF, file[at + 7] = 0x7F;
    MemoryFile memory(file);
    MGLWindowsAVIReader reader;
    int32_t result = reader.Open(&memory, false);
    EXPECT_TRUE(result == 0 || result == 1);
    if (result == 0) ReadAll(reader, true);
  }
  // "idx1" claiming 4 GiB holds the entries present only.
  {
    Bytes index;
    index.str("00db").u32(0x10).u32(4).u32(24);
    Bytes file = Avi(streams, movi, Chunk("idx1", index));
    size_t at = Find(file, "idx1");
    file[at + 4] = 0xF0, file[at + 5] = 0xFF, file[at + 6] = 0xFF, file[at + 7] = 0xFF;
    MemoryFile memory(file);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexEntryCount(), 1u);
    EXPECT_EQ(reader.GetIndexedFrameCount(), 1u);
  }
  // A negative chunk size stops the walk to "idx1" and the frame scan.
  {
    Bytes bad = movi;
    bad.str("JUNK").u32(0x80000000u);
    Bytes index;
    index.str("00db").u32(0x10).u32(4).u32(24);
    MemoryFile memory(Avi(streams, bad, Chunk("idx1", index)));
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexEntryCount(), 0u);
    EXPECT_EQ(ReadAll(reader, true).size(), 1u);
  }
  // Not a RIFF file, and a RIFF of another form.
  for (const char* form : {"WAVE", "AVI2"}) {
    MemoryFile memory(Riff(form, Payload(0, 40)));
    MGLWindowsAVIReader reader;
    EXPECT_EQ(reader.Open(&memory, false), 1) << form;
  }
  MemoryFile notRiff(Payload('x', 64));
  MGLWindowsAVIReader reader;
  EXPECT_EQ(reader.Open(&notRiff, false), 1);
  EXPECT_EQ(reader.Open(u"/nonexistent/quillon/none.avi"), 1);
}

TEST(WindowsAVIReaderContainer, SeekBuildsTheTableLazily) {
  Movie movie;
  movie.frames = 20;
  movie.audio = true;
  MemoryFile memory(movie.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&memory, false), 0);
  EXPECT_EQ(reader.GetFramePositionCount(), 1u);
  ASSERT_EQ(reader.SeekFrame(10), 0);
  EXPECT_EQ(reader.GetFramePositionCount(), 11u);
  EXPECT_EQ(reader.GetCurrentFrame(), 10u);
  test_support::FrameImage image;
  ASSERT_EQ(image.CreateImage(movie.width, movie.height, formatRGB, 24, 0), 0);
  MGLImageInfo info;
  void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
  ASSERT_EQ(reader.ReadFrame(info, pixels), 0);
  image.UnlockBuffer(MGLImageObject::lockWrite);
  EXPECT_EQ(image.Pixel(0, 0, 0)[0], 10);
  EXPECT_EQ(reader.GetFramePositionCount(), 12u);
  // Frames past the end fail and keep the table to the frames present.
  EXPECT_EQ(reader.SeekFrame(100), 1);
  EXPECT_EQ(reader.GetFramePositionCount(), 21u);
}

TEST(WindowsAVIReaderContainer, KeyFramesFromTheIndex) {
  Movie movie;
  movie.frames = 12;
  movie.keyEvery = 5;
  Bytes file = movie.Build();
  size_t index = Find(file, "idx1") + 8;
  {
    MemoryFile memory(file);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    for (auto [frame, key] : {std::pair{0, 0}, {4, 0}, {5, 5}, {7, 5}, {11, 10}, {12, 12}, {40, 40}})
      EXPECT_EQ(reader.GetKeyFrame(frame), uint64_t(key)) << frame;
  }
  {
    // Entry 5 pointing past the file is no key frame.
    Bytes moved = file;
    moved[index + 5 * 16 + 8 + 3] = 0x7F;
    MemoryFile memory(moved);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetKeyFrame(7), 0u);
    EXPECT_EQ(reader.GetKeyFrame(11), 10u);
  }
  {
    // The first video entry without the flag: every frame is its own key.
    Bytes unflagged = file;
    unflagged[index + 4] = 0;
    MemoryFile memory(unflagged);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    for (uint64_t frame : {1u, 4u, 7u, 11u}) EXPECT_EQ(reader.GetKeyFrame(frame), frame);
  }
}

// "AVI " then an "AVIX" segment starting beyond 4 GiB: a sparse file whose
// first segment ends in a 4 GiB "JUNK" chunk.
TEST(WindowsAVIReaderContainer, SegmentBeyondFourGiB) {
  Movie movie;
  movie.frames = 6;
  movie.segments = 2;
  Bytes whole = movie.Build();
  size_t second = Find(whole, "RIFF", 4);
  Bytes first, rest;
  first.insert(first.end(), whole.begin(), whole.begin() + ptrdiff_t(second));
  rest.insert(rest.end(), whole.begin() + ptrdiff_t(second), whole.end());
  // Grow the first segment to 0xFFFFFFFE bytes with a "JUNK" tail.
  const uint64_t riffSize = 0xFFFFFFFEull;
  uint64_t junk = riffSize + 8 - first.size() - 8;
  Bytes head = first;
  head[4] = 0xFE, head[5] = head[6] = head[7] = 0xFF;
  head.str("JUNK").u32(uint32_t(junk));
  TempDir dir;
  std::string path = dir.Path() + "/big.avi";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.seekp(std::streamoff(riffSize + 8));
    out.write(reinterpret_cast<const char*>(rest.data()), std::streamsize(rest.size()));
    ASSERT_TRUE(out.good());
  }
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  ASSERT_EQ(reader.GetSegmentCount(), 3u);
  EXPECT_EQ(reader.GetSegment(1), int64_t(riffSize + 8));
  EXPECT_EQ(reader.GetSegment(2), int64_t(riffSize + 8 + rest.size()));
  test_support::FrameImage image;
  ASSERT_EQ(image.CreateImage(movie.width, movie.height, formatRGB, 24, 0), 0);
  MGLImageInfo info;
  auto readOne = [&](uint32_t expected) {
    void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
    ASSERT_EQ(reader.ReadFrame(info, pixels), 0) << expected;
    image.UnlockBuffer(MGLImageObject::lockWrite);
    EXPECT_EQ(image.Pixel(0, 0, 0)[0], expected);
  };
  for (uint32_t f = 0; f < 6; ++f) readOne(f);
  // Back into the first segment, then forward into the far one again.
  ASSERT_EQ(reader.SeekFrame(1), 0);
  readOne(1);
  ASSERT_EQ(reader.SeekFrame(4), 0);
  readOne(4);
  EXPECT_EQ(reader.GetFramePositionCount(), 7u);
  EXPECT_EQ(reader.SeekFrame(7), 1);
}

// libavformat's packets (header position, size) per stream.
bool OraclePackets(const std::string& path, Chunks* video, Chunks* audio) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return false;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) video->emplace_back(packet->pos, uint32_t(packet->size));
    if (type == AVMEDIA_TYPE_AUDIO) audio->emplace_back(packet->pos, uint32_t(packet->size));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return true;
}

TEST(WindowsAVIReaderContainer, ChunksMatchLibavformat) {
  for (const char* name : {"avi/raw_pcm.avi", "avi/mjpeg_pcm.avi"}) {
    std::string path = TestDataPath(name).string();
    Chunks videoExpected, audioExpected;
    ASSERT_TRUE(OraclePackets(path, &videoExpected, &audioExpected)) << name;
    // libavformat's AVI packets give the position of their first data
    // byte, behind the 8-byte chunk header.
    for (Chunks* list : {&videoExpected, &audioExpected})
      for (auto& packet : *list) packet.first -= 8;
    ASSERT_EQ(videoExpected.size(), 12u) << name;
    ASSERT_FALSE(audioExpected.empty()) << name;
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(Wide(path).c_str()), 0) << name;
    EXPECT_EQ(reader.GetIndexedFrameCount(), 12u);
    // Both streams read in turn: each keeps its own next-search position.
    Chunks video, audio;
    for (bool more = true; more;) {
      more = false;
      if (reader.ReadStreamChunk(true) == 0) {
        video.emplace_back(reader.GetLastChunkPosition(), reader.GetLastChunkSize());
        more = true;
      }
      if (reader.ReadStreamChunk(false) == 0) {
        audio.emplace_back(reader.GetLastChunkPosition(), reader.GetLastChunkSize());
        more = true;
      }
    }
    EXPECT_EQ(video, videoExpected) << name;
    EXPECT_EQ(audio, audioExpected) << name;
  }
}

}  // namespace
