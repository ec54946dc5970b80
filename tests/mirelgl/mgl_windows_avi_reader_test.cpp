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
#include <functional>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "avi_builder.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"


namespace mgl_windows_avi_reader_test {
using namespace MirelGL;
using avi_test::Bytes;
using avi_test::Chunk;
using avi_test::List;
using avi_test::Movie;
using test_support::MemoryFile;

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
  // A negative chunk size inside "movi" stops the frame scan; "idx1" is
  // still reached past "movi" by the list's size.
  {
    Bytes bad = movi;
    bad.str("JUNK").u32(0x80000000u);
    Bytes index;
    index.str("00db").u32(0x10).u32(4).u32(24);
    MemoryFile memory(Avi(streams, bad, Chunk("idx1", index)));
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexEntryCount(), 1u);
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

namespace mgl_windows_avi_reader_test {

// A video stream ("00dc", 24-byte frames) and a PCM stream (block alignment
// 2) interleaved unevenly: one to three audio chunks of varying sizes
// before each frame, an unlisted odd-sized "JUNK" chunk now and then, and an "idx1"
// with offsets from the "movi" type word or from the file's start.
struct Interleaved {
  Bytes file;
  std::vector<Bytes> frames;
  Bytes pcm;  // every audio byte in file order
};

Interleaved MakeInterleaved(uint32_t frameCount, bool absoluteOffsets) {
  Interleaved out;
  Bytes movi, index;
  uint32_t offset = 4;
  std::vector<std::pair<size_t, uint32_t>> entries;  // index byte of the offset, movi-relative offset
  auto add = [&](const char* id, const Bytes& data, bool listed) {
    if (listed) {
      index.str(id).u32(0x10);
      entries.emplace_back(index.size(), offset);
      index.u32(offset).u32(uint32_t(data.size()));
    }
    Bytes c = Chunk(id, data);
    offset += uint32_t(c.size());
    movi.add(c);
  };
  for (uint32_t f = 0; f < frameCount; ++f) {
    for (uint32_t a = 0; a <= f % 3; ++a) {
      Bytes pcm;
      for (uint32_t i = 0; i < 6 + 4 * a + 2 * (f % 5); ++i) pcm.u8(uint8_t(f * 16 + a * 4 + i));
      out.pcm.add(pcm);
      add("01wb", pcm, true);
    }
    if (f % 4 == 1) add("JUNK", Payload(0, 5), false);
    Bytes frame = Payload(uint8_t(f + 1), 24);
    out.frames.push_back(frame);
    add("00dc", frame, true);
  }
  Bytes streams = Stream("vids", 4, BitmapFormat(4)).add(Stream("auds", 0, WaveFormat(1, 16)));
  out.file = Avi(streams, movi, Chunk("idx1", index));
  if (absoluteOffsets) {
    size_t moviType = Find(out.file, "movi");
    size_t indexData = Find(out.file, "idx1") + 8;
    for (auto [at, relative] : entries) {
      uint32_t absolute = uint32_t(moviType + relative);
      for (int i = 0; i < 4; ++i) out.file[indexData + at + i] = uint8_t(absolute >> (8 * i));
    }
  }
  return out;
}

using Table = std::vector<std::pair<int64_t, int64_t>>;
Table TableOf(const MGLWindowsAVIReader& reader) {
  Table t;
  int64_t position, samples;
  for (uint32_t i = 0; reader.GetFramePosition(i, &position, &samples); ++i) t.emplace_back(position, samples);
  return t;
}

// The table a scan of the same file builds, its index renamed away.
Table ScannedTable(Bytes file, uint64_t frame) {
  file[Find(file, "idx1")] = 'x';
  MemoryFile memory(file);
  MGLWindowsAVIReader reader;
  EXPECT_EQ(reader.Open(&memory, false), 0);
  EXPECT_EQ(reader.GetIndexEntryCount(), 0u);
  reader.SeekFrame(frame);
  return TableOf(reader);
}

TEST(WindowsAVIReaderIndex, TableFromTheIndexEqualsTheScan) {
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute offsets" : "offsets from movi");
    Interleaved movie = MakeInterleaved(17, absolute);
    const Table scanned = ScannedTable(movie.file, 16);
    ASSERT_EQ(scanned.size(), 17u);
    EXPECT_GT(scanned.back().second, 0);

    MemoryFile memory(movie.file);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexedFramePositionCount(), 17u);
    // The table still grows only as far as a seek asks.
    ASSERT_EQ(reader.SeekFrame(5), 0);
    EXPECT_EQ(TableOf(reader), Table(scanned.begin(), scanned.begin() + 6));
    ASSERT_EQ(reader.SeekFrame(16), 0);
    EXPECT_EQ(TableOf(reader), scanned);
    EXPECT_EQ(reader.ReadStreamChunk(true), 0);
    EXPECT_EQ(reader.GetLastChunkSize(), 24u);
    EXPECT_EQ(reader.ReadStreamChunk(true), 1);
    // A seek past the indexed frames scans on and fails at the end.
    EXPECT_EQ(reader.SeekFrame(20), 1);
    const Table whole = ScannedTable(movie.file, 20);
    EXPECT_EQ(TableOf(reader), whole);
    EXPECT_EQ(whole.size(), 18u);

    // Frames read one by one confirm the index's entries.
    MemoryFile again(movie.file);
    MGLWindowsAVIReader player;
    ASSERT_EQ(player.Open(&again, false), 0);
    test_support::FrameImage image;
    ASSERT_EQ(image.CreateImage(4, 2, formatRGB, 24, 0), 0);
    MGLImageInfo info;
    void* pixels = image.LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
    for (uint32_t f = 0; f < 17; ++f) {
      ASSERT_EQ(player.ReadFrame(info, pixels), 0) << f;
      EXPECT_EQ(static_cast<uint8_t*>(pixels)[0], f + 1);
      EXPECT_EQ(player.GetIndexedFramePositionCount(), 16u - f);
    }
    image.UnlockBuffer(MGLImageObject::lockWrite);
    EXPECT_EQ(TableOf(player), whole);
  }
}

TEST(WindowsAVIReaderIndex, AnIndexThatDisagreesIsNotTrusted) {
  Interleaved movie = MakeInterleaved(12, false);
  const Table scanned = ScannedTable(movie.file, 11);
  const size_t index = Find(movie.file, "idx1") + 8;
  const uint32_t entries = uint32_t((movie.file.size() - index) / 16);
  std::vector<uint32_t> video;  // entry numbers of the frames
  for (uint32_t e = 0; e < entries; ++e)
    if (std::memcmp(&movie.file[index + e * 16], "00dc", 4) == 0) video.push_back(e);
  ASSERT_EQ(video.size(), 12u);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool tableAtOpen;
  } cases[] = {
      // Frame 10's entry names another video id: found when the seek to
      // frame 11 checks that chunk, and the scan takes over.
      {"id of frame 10", [&](Bytes& f) { f[index + video[10] * 16 + 1] = '1'; }, true},
      // A middle frame listed 2 bytes short leaves a gap no chunk fits.
      {"length of frame 4", [&](Bytes& f) { f[index + video[4] * 16 + 12] = 22; }, false},
      // Offsets that match neither base.
      {"offsets shifted",
       [&](Bytes& f) {
         for (uint32_t e = 0; e < entries; ++e) f[index + e * 16 + 8] += 2;
       },
       false},
      // Two entries out of file order.
      {"order", [&](Bytes& f) { std::swap_ranges(&f[index + 16], &f[index + 32], &f[index + 32]); }, false},
      // A listed "rec " list.
      {"rec list", [&](Bytes& f) { std::memcpy(&f[index + 5 * 16], "rec ", 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = movie.file;
    c.damage(file);
    MemoryFile memory(file);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexedFramePositionCount() != 0, c.tableAtOpen);
    ASSERT_EQ(reader.SeekFrame(11), 0);
    EXPECT_EQ(TableOf(reader), scanned);
    EXPECT_EQ(reader.GetIndexedFramePositionCount(), 0u);
  }
}

TEST(WindowsAVIReaderIndex, IndexBehindAMovieListOfTheWrongSize) {
  Interleaved movie = MakeInterleaved(6, false);
  const size_t entries = (movie.file.size() - Find(movie.file, "idx1") - 8) / 16;
  size_t list = Find(movie.file, "movi") - 8;
  // "movi" claims 20 bytes more than it holds (the walk through it still
  // meets "idx1"), or 6 bytes less (the skip lands inside the last chunk).
  for (int delta : {20, -6}) {
    SCOPED_TRACE(delta);
    Bytes file = movie.file;
    uint32_t size = uint32_t(file[list + 4] | (file[list + 5] << 8) | (file[list + 6] << 16)) + uint32_t(delta);
    for (int i = 0; i < 4; ++i) file[list + 4 + i] = uint8_t(size >> (8 * i));
    MemoryFile memory(file);
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(&memory, false), 0);
    EXPECT_EQ(reader.GetIndexEntryCount(), entries);
    EXPECT_EQ(ReadAll(reader, true).size(), 6u);
  }
}

TEST(WindowsAVIReaderAudio, BothFacesAndPCMDelivery) {
  Interleaved movie = MakeInterleaved(9, false);
  MemoryFile memory(movie.file);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&memory, false), 0);

  MGLAudioInputStream* audio = &reader;
  MGLVideoInputStream* video = &reader;
  EXPECT_STREQ(reader.GetClassName(), "MirelGL::MGLWindowsAVIReader");
  EXPECT_EQ(MGLWindowsAVIReader::m_RuntimeClass.m_pBaseClass, &MGLAudioInputStream::m_RuntimeClass);
  EXPECT_EQ(zsl_cast<MGLAudioInputStream>(static_cast<ZSLObject*>(audio)), audio);
  EXPECT_EQ(zsl_cast<MGLVideoInputStream>(static_cast<ZSLObject*>(audio)), video);
  EXPECT_EQ(zsl_cast<MGLAudioInputStream>(static_cast<ZSLObject*>(video)), audio);
  EXPECT_TRUE(video->IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_FALSE(reader.IsKindOf(&MGLAudioOutputStream::m_RuntimeClass));

  MGLSoundFormat format = {};
  ASSERT_EQ(audio->GetAudioFormat(&format), 0);
  EXPECT_EQ(format.frequency, 8000u);
  EXPECT_EQ(format.channels, 1u);
  EXPECT_EQ(format.bitsPerSample, 16u);
  EXPECT_EQ(audio->GetAudioLength(), 2u);  // the stream header's length field
  MGLMediaOptionalInfo info;
  info.m_nFlags = 7;
  EXPECT_EQ(audio->GetAudioOptionalInfo(&info), 0);
  EXPECT_EQ(info.m_nFlags, 0u);

  // Every audio byte in order, in reads that cross chunk ends.
  Bytes got;
  uint8_t buffer[14];
  for (uint32_t n; (n = audio->ReadAudio(buffer, 7)) > 0;) got.insert(got.end(), buffer, buffer + n * 2);
  EXPECT_EQ(got, movie.pcm);

  // Delivery restarts at the first audio chunk behind the chosen frame:
  // sample 0 goes back to the start.
  ASSERT_EQ(audio->SeekAudio(0), 0);
  ASSERT_EQ(audio->ReadAudio(buffer, 3), 3u);
  EXPECT_TRUE(std::equal(buffer, buffer + 6, movie.pcm.begin()));
}

TEST(WindowsAVIReaderAudio, NoAudioOrNoPCM) {
  Movie plain;
  MemoryFile memory(plain.Build());
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(&memory, false), 0);
  MGLSoundFormat format;
  uint8_t buffer[8];
  EXPECT_EQ(reader.GetAudioFormat(&format), 1);
  EXPECT_EQ(reader.GetAudioLength(), 0u);
  EXPECT_EQ(reader.ReadAudio(buffer, 4), 0u);
  EXPECT_EQ(reader.SeekAudio(0), 1);
  // A compressed audio stream: no PCM to hand out without its converter.
  Bytes streams = Stream("vids", 4, BitmapFormat(4)).add(Stream("auds", 0, WaveFormat(0x55, 18)));
  MemoryFile mp3(Avi(streams, Chunk("01wb", Payload(3, 8)).add(Chunk("00dc", Payload(1, 24)))));
  ASSERT_EQ(reader.Open(&mp3, false), 0);
  EXPECT_TRUE(reader.HasAudioStream());
  EXPECT_EQ(reader.GetAudioFormat(&format), 1);
  EXPECT_EQ(reader.ReadAudio(buffer, 4), 0u);
  // PCM whose block alignment is not channels x bits / 8 (here 200 for one
  // 16-bit channel) would overrun a buffer sized by the reported format.
  Bytes wide = WaveFormat(1, 16);
  wide[12] = 200;
  MemoryFile odd(Avi(Stream("vids", 4, BitmapFormat(4)).add(Stream("auds", 0, wide)),
                     Chunk("01wb", Payload(3, 400)).add(Chunk("00dc", Payload(1, 24)))));
  ASSERT_EQ(reader.Open(&odd, false), 0);
  EXPECT_TRUE(reader.HasAudioStream());
  EXPECT_EQ(reader.GetAudioFormat(&format), 1);
  EXPECT_EQ(reader.ReadAudio(buffer, 4), 0u);
}

}  // namespace
