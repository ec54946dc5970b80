// The WAVE file reader and writer streams: the reader hands out the WAVE
// decoder's blocks as whole frames, the writer's files read back through
// libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_window_wave_file_reader.h"
#include "common/mirelgl/media/mgl_window_wave_file_writer.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "system/s_memory_file.h"
#include "wave_builder.h"

namespace mgl_wave_file_stream_test {

using MirelGL::MGLSoundFormat;
using MirelGL::MGLWaveFormAudioDecoder;
using MirelGL::MGLWindowWaveFileReader;
using MirelGL::MGLWindowWaveFileWriter;
using wave_test::Bytes;

// Each byte of the path becomes one UTF-16 unit, which gives the right name as long as the test
// data folder's path is plain ASCII.
std::u16string Fixture(const std::string& name) {
  std::string path = TestDataPath("wave/" + name).string();
  return std::u16string(path.begin(), path.end());
}

// The empty braces make the end-of-stream iterator. A file that can't be opened reads as no bytes,
// so callers notice it by the size they check next.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every block of a fresh decoder, end to end, cut to whole frames.
Bytes DecoderBlocks(MGLWaveFormAudioDecoder& decoder, uint32_t frameBytes) {
  Bytes pcm;
  while (uint32_t n = decoder.DecodeNext()) {
    size_t at = pcm.size();
    pcm.resize(at + n);
    decoder.ReadDecodedBuffer(pcm.data() + at, n, 0);
  }
  // The cut comes once, after joining: a block may end inside a frame whose rest opens the next
  // block, and trimming block by block would lose such frames.
  pcm.erase(pcm.end() - static_cast<ptrdiff_t>(pcm.size() % frameBytes), pcm.end());
  return pcm;
}

// Reads in requests of `request` frames until a request comes back short.
Bytes ReadAll(MGLWindowWaveFileReader& reader, uint32_t frameBytes, uint32_t request, uint32_t* lastCount) {
  Bytes out;
  // The 16 spare bytes past the request catch an overrun even when the request is filled
  // completely. 0xEE marks bytes as untouched.
  std::vector<uint8_t> buffer(size_t{request} * frameBytes + 16, 0xEE);
  for (;;) {
    uint32_t got = reader.ReadAudio(buffer.data(), request);
    EXPECT_LE(got, request);
    // Nothing is written past the frames delivered.
    for (size_t i = size_t{got} * frameBytes; i < buffer.size(); ++i)
      if (buffer[i] != 0xEE) {
        ADD_FAILURE() << "byte " << i << " written past " << got << " frames";
        break;
      }
    out.insert(out.end(), buffer.begin(), buffer.begin() + size_t{got} * frameBytes);
    // The frames just delivered overwrote the filler. Without a refill, a shorter read after this
    // one would find them past its own end and report a false overrun.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // Only a short count ends the loop, so a length that is a multiple of the request takes one
    // more read, which gives 0: 10,000 frames in requests of 1,000 are ten full reads and an empty
    // one.
    if (got < request) {
      *lastCount = got;
      return out;
    }
  }
}

// A WAVE image and the memory file over it. bytes is declared before file and so destroyed after
// it, which keeps the attached memory valid for file's whole life. bytes must not be resized once
// attached.
struct MemoryWave {
  explicit MemoryWave(Bytes b) : bytes(std::move(b)) {
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  Bytes bytes;
  MSystem::SMemoryReferenceFile file;
};

// The decoder's own blocks, joined, are the reference. The reader has to give the same bytes
// although 1,000-frame requests need not line up with the blocks of each format.
TEST(WaveFileReader, ThousandFrameRequestsMatchTheDecoderBlocks) {
  for (const char* name : {"pcm8.wav", "pcm16.wav", "pcm24.wav", "pcm32.wav", "list_first.wav", "ima_adpcm.wav",
                           "ms_adpcm.wav", "gsm.wav", "float32.wav", "alaw.wav"}) {
    SCOPED_TRACE(name);
    MGLWaveFormAudioDecoder decoder;
    ASSERT_EQ(decoder.Open(Fixture(name).c_str(), nullptr), 0);
    MGLSoundFormat format;
    ASSERT_EQ(decoder.GetFormat(&format), 0);
    const uint32_t frameBytes = static_cast<uint32_t>(format.GetFrameBytes());
    Bytes expected = DecoderBlocks(decoder, frameBytes);

    MGLWindowWaveFileReader reader;
    ASSERT_EQ(reader.Open(Fixture(name).c_str()), 0);
    MGLSoundFormat got;
    ASSERT_EQ(reader.GetAudioFormat(&got), 0);
    EXPECT_EQ(std::memcmp(&got, &format, sizeof(format)), 0);
    EXPECT_EQ(reader.GetAudioLength(), static_cast<uint64_t>(decoder.GetTotalLength()));
    uint32_t last = 0;
    Bytes read = ReadAll(reader, frameBytes, 1000, &last);
    EXPECT_EQ(read, expected);
    // Bytes become frames first, then the remainder is taken: 10,500 frames would end on a read of
    // 500, an exact multiple of 1,000 on a read of 0.
    EXPECT_EQ(last, expected.size() / frameBytes % 1000);
    EXPECT_EQ(reader.ReadAudio(read.data(), 1), 0u);  // stays at the end
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(reader.GetAudioFormat(&got), 1);
  }
}

TEST(WaveFileReader, BlocksEndingInsideAFrame) {
  // 24-bit stereo: 16,384-byte blocks split frames; the last 5 bytes are
  // no whole frame.
  Bytes data = wave_test::Samples(6 * 10000 + 5);
  MemoryWave m(wave_test::Riff({wave_test::Chunk("fmt ", wave_test::Format(1, 2, 8000, 24)),
                                wave_test::Chunk("data", data)}));
  MGLWindowWaveFileReader reader;
  ASSERT_EQ(reader.Create(&m.file, false), 0);
  // A block here is 2,730 frames and 4 bytes over, so a request of 2,731 has to join two blocks on
  // its very first read, and 7 crosses the borders at changing offsets. The last reads give 0, 4
  // and 1,807 frames.
  for (uint32_t request : {1000u, 7u, 2731u}) {
    SCOPED_TRACE(request);
    // The pass before ran to the end, where 5 bytes make no whole frame. Were they kept across
    // this seek, every frame of the next pass would be shifted.
    ASSERT_EQ(reader.SeekAudio(0), 0);
    uint32_t last = 0;
    Bytes read = ReadAll(reader, 6, request, &last);
    EXPECT_EQ(read, Bytes(data.begin(), data.begin() + 60000));
    EXPECT_EQ(last, 10000 % request);
  }
}

TEST(WaveFileReader, SeekDropsQueuedBytes) {
  Bytes data = wave_test::Samples(4 * 30000);
  // Pcm is given only the size of the data, so the comparison below counts on it filling the chunk
  // with the same bytes that Samples returns.
  MemoryWave m(wave_test::Pcm(2, 44100, 16, data.size()));
  MGLWindowWaveFileReader reader;
  ASSERT_EQ(reader.Create(&m.file, false), 0);
  std::vector<uint8_t> buffer(4 * 1000);
  ASSERT_EQ(reader.ReadAudio(buffer.data(), 10), 10u);  // the rest of a block stays queued
  ASSERT_EQ(reader.SeekAudio(20000), 0);
  ASSERT_EQ(reader.ReadAudio(buffer.data(), 1000), 1000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 4 * 20000));
  // Read as a signed number, UINT64_MAX would be -1 and lie before the start. The empty read that
  // follows shows it is taken as a position past the end.
  ASSERT_EQ(reader.SeekAudio(UINT64_MAX), 0);  // clamped to the end
  EXPECT_EQ(reader.ReadAudio(buffer.data(), 1000), 0u);
  // Frame 29,999 is the last of 30,000, so one frame is left. It also shows that a seek revives a
  // reader that had reached its end.
  ASSERT_EQ(reader.SeekAudio(29999), 0);
  EXPECT_EQ(reader.ReadAudio(buffer.data(), 1000), 1u);

  MirelGL::MGLMediaOptionalInfo info;
  // Set to a non-zero value first, so the 0 found afterwards must have been written by the call.
  info.m_nFlags = 0xFF;
  EXPECT_EQ(reader.GetAudioOptionalInfo(&info), 0);
  EXPECT_EQ(info.m_nFlags, 0u);  // a WAVE file has none

  // A new file starts clean, with nothing of the old one queued.
  ASSERT_EQ(reader.SeekAudio(0), 0);
  // Reading a single frame leaves the rest of its block queued, which gives the next Create
  // something to drop. Kept bytes would show as more than the new file's 100 frames (400 bytes at
  // 4 a frame) and as a wrong first byte.
  ASSERT_EQ(reader.ReadAudio(buffer.data(), 1), 1u);
  MemoryWave other(wave_test::Riff({wave_test::Chunk("fmt ", wave_test::Format(1, 2, 44100, 16)),
                                    wave_test::Chunk("data", Bytes(400, 0x55))}));
  ASSERT_EQ(reader.Create(&other.file, false), 0);
  ASSERT_EQ(reader.ReadAudio(buffer.data(), 1000), 100u);
  EXPECT_EQ(buffer[0], 0x55);
}

TEST(WaveFileReader, RefusalsPassTheDecoderCodesOn) {
  MGLWindowWaveFileReader reader;
  uint8_t buffer[16];
  // With no file open, calls that return a count or length give 0, while SeekAudio, which returns
  // a status, gives 1. Close at the end still succeeds after nothing but refusals.
  EXPECT_EQ(reader.ReadAudio(buffer, 4), 0u);
  EXPECT_EQ(reader.GetAudioLength(), 0u);
  EXPECT_EQ(reader.SeekAudio(0), 1);
  EXPECT_EQ(reader.Open(u"/nonexistent/none.wav"), 1);
  MemoryWave bad(Bytes(64, 'x'));
  EXPECT_EQ(reader.Create(&bad.file, false), 1);
  MemoryWave mp3(wave_test::Riff({wave_test::Chunk("fmt ", wave_test::Format(0x55, 1, 8000, 0)),
                                  wave_test::Chunk("data", Bytes(10))}));
  EXPECT_EQ(reader.Create(&mp3.file, false), 1);
  EXPECT_EQ(reader.Close(), 0);
}

// Keeps the first bytes written and counts the rest: a file that can grow
// past 4 GiB without holding it.
class SparseFile : public test_support::MemoryFile {
 public:
  // What the test looks at after the writer has deleted the file. It is kept outside the file
  // object for that reason and must outlive the writer.
  struct Record {
    uint8_t head[64] = {};
    uint64_t length = 0;
    bool deleted = false;
  };
  explicit SparseFile(Record* record) : m_record(record) {}
  ~SparseFile() override { m_record->deleted = true; }
  uint64_t GetLength() override { return m_record->length; }
  uint64_t GetPosition() override { return m_position; }
  // Method 1 counts from the current position, 2 from the end, and other values from the start. A
  // target before the start becomes 0; one past the end is kept and leaves the length as it is
  // until a write.
  uint64_t Seek(int64_t distance, int32_t method) override {
    int64_t base = method == 1 ? static_cast<int64_t>(m_position) : method == 2 ? static_cast<int64_t>(m_record->length) : 0;
    int64_t to = base + distance;
    m_position = to < 0 ? 0 : static_cast<uint64_t>(to);
    return m_position;
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    // Only bytes that land in the head are read from data. This lets a test ask for nearly 4 GiB
    // from a 64-byte buffer: a write at position 45 reads just its first 19 bytes.
    for (uint64_t i = m_position; i < m_position + bytes && i < sizeof(m_record->head); ++i)
      m_record->head[i] = static_cast<const uint8_t*>(data)[i - m_position];
    m_position += bytes;
    // The length grows only when a write passes the end, so going back to fill in header fields
    // does not change it.
    if (m_position > m_record->length) m_record->length = m_position;
    return bytes;
  }

 private:
  Record* m_record;
  uint64_t m_position = 0;
};

// Little-endian. The top byte is widened to unsigned before its shift, because a value of 0x80 or
// more would otherwise reach the sign bit of int.
uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(WaveFileWriter, WritesTheHeaderAndLibsndfileReadsIt) {
  TempDir dir;
  const std::string path = dir.Path() + "/sub/folder/out.wav";  // missing folders are made
  Bytes samples = wave_test::Samples(4 * 1000);
  {
    MGLWindowWaveFileWriter writer;
    ASSERT_EQ(writer.Open(wave_test::Wide(path).c_str()), 0);
    EXPECT_EQ(writer.WriteAudio(samples.data(), 10), 0u);  // not prepared: nothing written
    MGLSoundFormat format = {MGLSoundFormat::formatLinearPCM, 22050, 2, 16};
    ASSERT_EQ(writer.PrepareAudio(format, -1, nullptr), 0);
    EXPECT_EQ(writer.PrepareAudio(format, -1, nullptr), 1);
    EXPECT_EQ(writer.WriteAudio(samples.data(), 600), 600u);
    // The second write goes on where the first stopped: 600 frames of 4 bytes are 2,400 bytes.
    EXPECT_EQ(writer.WriteAudio(samples.data() + 2400, 400), 400u);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.WriteAudio(samples.data(), 1), 0u);
  }
  Bytes file = ReadFileBytes(path);
  // The 44 bytes are 12 for the RIFF header, 8 + 16 for the format chunk and 8 for the data
  // chunk's own header.
  ASSERT_EQ(file.size(), 44u + samples.size());
  // Despite its name this is the whole expected file, samples included, so the comparison covers
  // the header fields and the data in one go.
  Bytes header = wave_test::Riff({wave_test::Chunk("fmt ", wave_test::Format(1, 2, 22050, 16)),
                                  wave_test::Chunk("data", samples)});
  EXPECT_EQ(file, header);

  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 22050);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 1000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<int16_t> shorts(2000);
  EXPECT_EQ(sf_readf_short(f, shorts.data(), 1000), 1000);
  sf_close(f);
  EXPECT_EQ(std::memcmp(shorts.data(), samples.data(), samples.size()), 0);

  // And back through the reader.
  MGLWindowWaveFileReader reader;
  ASSERT_EQ(reader.Open(wave_test::Wide(path).c_str()), 0);
  Bytes back(samples.size());
  // Asks for twice what the file holds. back has room for 1,000 frames only, so this relies on the
  // reader stopping at the end of the data.
  EXPECT_EQ(reader.ReadAudio(back.data(), 2000), 1000u);
  EXPECT_EQ(back, samples);
}

TEST(WaveFileWriter, OddEightBitMonoHasNoPadByte) {
  TempDir dir;
  const std::string path = dir.Path() + "/odd.wav";
  Bytes samples = wave_test::Samples(1001);
  {
    MGLWindowWaveFileWriter writer;  // destruction closes
    ASSERT_EQ(writer.Open(wave_test::Wide(path).c_str()), 0);
    ASSERT_EQ(writer.PrepareAudio({MGLSoundFormat::formatLinearPCM, 8000, 1, 8}, 1001, nullptr), 0);
    ASSERT_EQ(writer.WriteAudio(samples.data(), 1001), 1001u);
  }
  Bytes file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 44u + 1001u);
  // The file is 1,045 bytes, so the RIFF length is 1,037, and the data length stays at the odd
  // 1,001 frames of one byte.
  EXPECT_EQ(Load32(&file[4]), file.size() - 8);
  EXPECT_EQ(Load32(&file[40]), 1001u);
  EXPECT_EQ(Bytes(file.begin() + 44, file.end()), samples);
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 1001);
  sf_close(f);
}

TEST(WaveFileWriter, FormatBlockFromTheSoundFormat) {
  // The expected block size is channels x bits / 8 with the division last: 2 channels of 12 bits
  // give 24 / 8 = 3, where rounding each sample down first would give 2. 0x10002 channels count as
  // 2, giving 4 bytes.
  struct Case {
    uint32_t channels, bits, frequency;
    uint16_t blockAlign;
    uint32_t bytesPerSecond;
  };
  const Case cases[] = {
      {2, 12, 44100, 3, 3 * 44100},
      {1, 8, 8000, 1, 8000},
      {6, 24, 48000, 18, 18 * 48000},
      {0x10002, 16, 32000, 4, 4 * 32000},  // only the low 16 bits count
      {0, 16, 8000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 1000 + c.bits);
    // The writer deletes the file it is given, so this pointer is good only while the writer holds
    // it. The contents are read before the writer goes out of scope.
    test_support::MemoryFile* file = new test_support::MemoryFile;
    MGLWindowWaveFileWriter writer;
    ASSERT_EQ(writer.Create(file), 0);
    ASSERT_EQ(writer.PrepareAudio({MGLSoundFormat::formatLinearPCM, c.frequency, c.channels, c.bits}, 0, nullptr), 0);
    Bytes bytes = file->Contents();
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1);
    EXPECT_EQ(bytes[22] | bytes[23] << 8, static_cast<int>(c.channels & 0xFFFF));
    EXPECT_EQ(Load32(&bytes[24]), c.frequency);
    EXPECT_EQ(Load32(&bytes[28]), c.bytesPerSecond);
    EXPECT_EQ(bytes[32] | bytes[33] << 8, c.blockAlign);
    EXPECT_EQ(bytes[34] | bytes[35] << 8, static_cast<int>(c.bits));
    uint8_t frame[64] = {};
    // A block size of 0 leaves no frame to write, so the count is 0. The largest case needs 36
    // bytes for its two frames, which the 64-byte buffer covers.
    EXPECT_EQ(writer.WriteAudio(frame, 2), c.blockAlign ? 2u : 0u);
  }
}

TEST(WaveFileWriter, FailuresAndTheFileOwnership) {
  MGLWindowWaveFileWriter writer;
  EXPECT_EQ(writer.Close(), 0);  // no file
  EXPECT_EQ(writer.PrepareAudio({0, 8000, 1, 8}, 0, nullptr), 1);
  EXPECT_EQ(writer.Create(nullptr), 1);
  TempDir dir;
  const std::string blocker = dir.Path() + "/file";
  wave_test::WriteFile(blocker, Bytes(3));
  EXPECT_EQ(writer.Open(wave_test::Wide(blocker + "/under/a.wav").c_str()), 1);  // a file as folder

  // A short header write releases the file.
  SparseFile::Record record;
  test_support::MemoryFile* full = new test_support::MemoryFile;
  // Less than the 12 bytes Create writes at once, so that first write comes back short.
  full->capacity = 5;
  EXPECT_EQ(writer.Create(full), 1);  // deleted by the writer (the leak check sees it)
  SparseFile* sparse = new SparseFile(&record);
  ASSERT_EQ(writer.Create(sparse), 0);
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_TRUE(record.deleted);
  // Without PrepareAudio there is no format or data chunk, only the 12-byte RIFF header. Its
  // length field leaves out the first 8 bytes and so holds 4.
  EXPECT_EQ(record.length, 12u);
  EXPECT_EQ(Load32(record.head + 4), 4u);
}

TEST(WaveFileWriter, DataStopsBeforeTheLengthsWrap) {
  struct Case {
    uint32_t channels, bits;
    uint32_t firstRequest;
    uint32_t firstWritten;
  };
  // The RIFF length covers the data and 36 of the 44 header bytes, and has to fit 32 bits. With
  // 8-bit mono the data can fill it exactly, to 0xFFFFFFFF.
  const uint32_t kMaxData = 0xFFFFFFFFu - 36;
  // The larger formats would wrap a 32-bit byte count: 0x40000000 frames of 4 bytes come to 0,
  // which would look as if it fitted. Cut to whole frames, 1,073,741,814 of them go in, 10 fewer
  // than asked for.
  const Case cases[] = {
      {1, 8, 0xFFFFFFFFu, kMaxData},
      {2, 16, 0x40000000u, kMaxData / 4},
      {2, 24, 0x30000000u, kMaxData / 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    SparseFile::Record record;
    {
      MGLWindowWaveFileWriter writer;
      ASSERT_EQ(writer.Create(new SparseFile(&record)), 0);
      ASSERT_EQ(writer.PrepareAudio({0, 44100, c.channels, c.bits}, -1, nullptr), 0);
      uint8_t frames[64] = {};
      EXPECT_EQ(writer.WriteAudio(frames, 1), 1u);
      // One frame is already in the file, so the request gets only the room that is left. The
      // write after it finds none and returns 0.
      EXPECT_EQ(writer.WriteAudio(frames, c.firstRequest), c.firstWritten - 1);
      EXPECT_EQ(writer.WriteAudio(frames, 1), 0u);
    }
    // Widened to 64 bits before multiplying, since frames x channels x bits passes 32 bits long
    // before the division by 8.
    const uint64_t data = uint64_t{c.firstWritten} * c.channels * c.bits / 8;
    EXPECT_EQ(record.length, 44 + data);
    EXPECT_LE(record.length - 8, 0xFFFFFFFFu);
    EXPECT_EQ(Load32(record.head + 4), record.length - 8);
    EXPECT_EQ(Load32(record.head + 40), data);
  }
}

}  // namespace
