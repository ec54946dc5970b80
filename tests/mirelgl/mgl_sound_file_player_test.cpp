// The QMA sound file reader: record order and the wrap to the start, the
// key-point table, seeks inside the read-ahead, from a known key point and
// beyond the table, and files it refuses. The files are lossless, so the
// PCM of every record is known exactly; their coder state runs from key
// record to key record, so a seek that skipped the decoding of the records
// before its target would show in the samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_sound_file_player.h"
#include "qma_test_file.h"

namespace mgl_sound_file_player_test {

using Kolmo::MGLSoundFilePlayer;
using qma_test::SeekCountingFile;

constexpr uint32_t kRecords = 10;
constexpr uint32_t kRecordFrames = 1000;

struct TenRecords {
  TenRecords() : counts(kRecords, kRecordFrames) {
    pcm = qma_test::Signal(kRecords * kRecordFrames, 2);
    qma_test::Options options;
    options.channels = 2;
    bytes = qma_test::WriteFile(pcm, counts, options);
  }
  // The frames [first, first + n) as bytes.
  std::vector<uint8_t> Frames(uint64_t first, uint64_t n) const {
    std::vector<uint8_t> out(n * 4);
    std::memcpy(out.data(), pcm.data() + first * 2, out.size());
    return out;
  }
  std::vector<int16_t> pcm;
  std::vector<uint32_t> counts;
  codec_test::Bytes bytes;
};

const TenRecords& Fixture() {
  static const TenRecords fixture;
  return fixture;
}

std::vector<uint8_t> Tail(const uint8_t* data, const MSystem::SArray<uint8_t>& block, uint32_t offset) {
  EXPECT_LE(offset, block.GetLength());
  return std::vector<uint8_t>(data + offset, data + block.GetLength());
}

TEST(SoundFilePlayer, ReadsRecordsInOrderAndWrapsToTheFirst) {
  const TenRecords& f = Fixture();
  SeekCountingFile file(f.bytes);
  MGLSoundFilePlayer reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  EXPECT_EQ(reader.GetChannelCount(), 2u);
  EXPECT_EQ(reader.GetSamplesPerSecond(), 44100u);
  EXPECT_EQ(reader.GetBitsPerSample(), 16u);
  EXPECT_EQ(reader.GetTotalSampleCount(), kRecords * kRecordFrames);
  MSystem::SArray<uint8_t> block;
  for (uint32_t r = 0; r < kRecords; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(reader.IsAtStart(), r == 0);
    uint8_t* data = reader.DecodeNext(block);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Tail(data, block, 0), f.Frames(r * kRecordFrames, kRecordFrames));
  }
  EXPECT_TRUE(reader.IsAtStart());
  uint8_t* again = reader.DecodeNext(block);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Tail(again, block, 0), f.Frames(0, kRecordFrames));
  // Key records 0, 4, 8 and the end of the sound.
  ASSERT_EQ(reader.GetKeyPointCount(), 4u);
  const uint64_t keys[] = {0, 4000, 8000, 10000};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(reader.GetKeyPointAt(i).sample, keys[i]);
}

TEST(SoundFilePlayer, DecodeAtStartAfterOpenReadsOn) {
  const TenRecords& f = Fixture();
  SeekCountingFile file(f.bytes);
  MGLSoundFilePlayer reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  const int seeksAfterOpen = file.backwardSeeks;
  MSystem::SArray<uint8_t> block;
  uint32_t offset = 99;
  uint8_t* data = reader.DecodeAt(0, block, &offset);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(Tail(data, block, 0), f.Frames(0, kRecordFrames));
  EXPECT_EQ(file.backwardSeeks, seeksAfterOpen);
}

// Seeks in every way the reader finds a record: read ahead, from a key
// point in the table, beyond the table, and back to before the cursor.
TEST(SoundFilePlayer, SeeksReturnTheRecordWithTheFrameOffset) {
  const TenRecords& f = Fixture();
  struct Step {
    uint32_t nextsBefore;  // DecodeNext calls before the seek
    uint64_t frame;
  };
  const Step steps[] = {{0, 250}, {3, 3100}, {0, 6789}, {5, 1500}, {0, 9999}, {2, 4000}, {6, 2001}, {1, 5432}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.nextsBefore << " " << s.frame);
    SeekCountingFile file(f.bytes);
    MGLSoundFilePlayer reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MSystem::SArray<uint8_t> block;
    for (uint32_t i = 0; i < s.nextsBefore; ++i) ASSERT_NE(reader.DecodeNext(block), nullptr);
    uint32_t offset = 0;
    uint8_t* data = reader.DecodeAt(s.frame, block, &offset);
    ASSERT_NE(data, nullptr);
    const uint64_t start = s.frame / kRecordFrames * kRecordFrames;
    EXPECT_EQ(offset, (s.frame - start) * 4);
    EXPECT_EQ(Tail(data, block, 0), f.Frames(start, kRecordFrames));
    // Reading on continues with the records after the target.
    uint8_t* next = reader.DecodeNext(block);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Tail(next, block, 0), f.Frames((start + kRecordFrames) % (kRecords * kRecordFrames), kRecordFrames));
  }
}

TEST(SoundFilePlayer, SeekInsideTheReadAheadNeverRepositions) {
  const TenRecords& f = Fixture();
  SeekCountingFile file(f.bytes);
  MGLSoundFilePlayer reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  MSystem::SArray<uint8_t> block;
  for (int i = 0; i < 3; ++i) ASSERT_NE(reader.DecodeNext(block), nullptr);
  // Record 3 is the one read ahead.
  const int before = file.backwardSeeks;
  const int readsBefore = file.reads;
  uint32_t offset = 0;
  uint8_t* data = reader.DecodeAt(3500, block, &offset);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(offset, 2000u);
  EXPECT_EQ(Tail(data, block, offset), f.Frames(3500, 500));
  EXPECT_EQ(file.backwardSeeks, before);
  EXPECT_GT(file.reads, readsBefore);  // only record 4, read on
}

TEST(SoundFilePlayer, PositionsOutsideTheSoundGiveNothing) {
  const TenRecords& f = Fixture();
  for (uint64_t frame : {uint64_t{10000}, uint64_t{10001}, uint64_t{1} << 40}) {
    SeekCountingFile file(f.bytes);
    MGLSoundFilePlayer reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MSystem::SArray<uint8_t> block;
    uint32_t offset = 0;
    EXPECT_EQ(reader.DecodeAt(frame, block, &offset), nullptr) << frame;
    // The reader still serves a position inside the sound.
    uint8_t* data = reader.DecodeAt(7777, block, &offset);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Tail(data, block, offset), f.Frames(7777, 223));
  }
}

TEST(SoundFilePlayer, EmptySoundOpensAndYieldsNothing) {
  const codec_test::Bytes bytes = qma_test::WriteFile({}, {});
  SeekCountingFile file(bytes);
  MGLSoundFilePlayer reader;
  ASSERT_EQ(reader.Open(&file, false), 0);
  MSystem::SArray<uint8_t> block;
  EXPECT_FALSE(reader.IsAtStart());
  EXPECT_EQ(reader.DecodeNext(block), nullptr);
  uint32_t offset = 0;
  EXPECT_EQ(reader.DecodeAt(0, block, &offset), nullptr);
}

// Offsets into the fixture: the 64-byte container header, "Header  " with
// its records, then "Stream  " and the records.
size_t FindTag(const codec_test::Bytes& bytes, const char* tag, size_t from = 0) {
  return bytes.find(std::string(tag, 8), from);
}

TEST(SoundFilePlayer, RefusesFilesItCannotRead) {
  const TenRecords& f = Fixture();
  struct Case {
    const char* name;
    codec_test::Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"no record file", codec_test::Bytes(200, 'x')});
  cases.push_back({"cut in the header", f.bytes.substr(0, 90)});
  {
    codec_test::Bytes b = f.bytes;
    b[FindTag(b, "SoundInf")] = 'X';
    cases.push_back({"no sound information", b});
  }
  {
    codec_test::Bytes b = f.bytes;
    const size_t at = FindTag(b, "SoundInf") + 16 + 12;  // channel count
    b[at] = 3;
    cases.push_back({"three channels", b});
  }
  {
    codec_test::Bytes b = f.bytes;
    const size_t at = FindTag(b, "SoundStm") + 8;
    std::memset(&b[at], 0, 8);
    b[at] = 5;  // a body shorter than its header
    cases.push_back({"record under 8 bytes", b});
  }
  {
    codec_test::Bytes b = f.bytes;
    const size_t at = FindTag(b, "SoundStm") + 16 + 4;
    std::memset(&b[at], 0xFF, 4);  // 4 Gi samples
    cases.push_back({"sample count over the cap", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An owned file stays the caller's when the open fails.
    auto* file = new SeekCountingFile(c.bytes);
    MGLSoundFilePlayer reader;
    EXPECT_EQ(reader.Open(file, true), 1);
    MSystem::SArray<uint8_t> block;
    EXPECT_EQ(reader.DecodeNext(block), nullptr);
    EXPECT_FALSE(reader.IsAtStart());
    delete file;
  }
}

// A file whose first record lost its key flag: no key point lies at or
// below the records before the first key record (4), so a seek there
// decodes from the start of the stream, whatever was read before.
TEST(SoundFilePlayer, SeekWithoutAKeyPointBelowStartsFromTheStream) {
  const TenRecords& f = Fixture();
  // The first record's key flag lost, then every record's (the records that
  // were coded as key records then no longer decode: only the first four
  // are asked for in that file).
  std::vector<codec_test::Bytes> files;
  for (int lost : {1, 10}) {
    codec_test::Bytes bytes = f.bytes;
    size_t at = FindTag(bytes, "SoundStm");
    for (int k = 0; k < lost && at != std::string::npos; ++k, at = FindTag(bytes, "SoundStm", at + 8))
      bytes[at + 16 + 1] = static_cast<char>(bytes[at + 16 + 1] & ~1);
    files.push_back(bytes);
  }
  struct Step {
    size_t file;
    uint32_t nextsBefore;
    uint64_t frame;
  };
  const Step steps[] = {{0, 0, 1000}, {0, 0, 2500}, {0, 0, 3999}, {0, 6, 1500}, {0, 9, 0},
                        {0, 2, 3100}, {0, 5, 600},  {1, 0, 2500}, {1, 4, 1500}, {1, 3, 999}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.file << " " << s.nextsBefore << " " << s.frame);
    const codec_test::Bytes& bytes = files[s.file];
    SeekCountingFile file(bytes);
    MGLSoundFilePlayer reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MSystem::SArray<uint8_t> block;
    for (uint32_t i = 0; i < s.nextsBefore; ++i) ASSERT_NE(reader.DecodeNext(block), nullptr);
    uint32_t offset = 0;
    uint8_t* data = reader.DecodeAt(s.frame, block, &offset);
    ASSERT_NE(data, nullptr);
    const uint64_t start = s.frame / kRecordFrames * kRecordFrames;
    EXPECT_EQ(offset, (s.frame - start) * 4);
    EXPECT_EQ(Tail(data, block, 0), f.Frames(start, kRecordFrames));
    uint8_t* next = reader.DecodeNext(block);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Tail(next, block, 0), f.Frames((start + kRecordFrames) % (kRecords * kRecordFrames), kRecordFrames));
  }
}

// Damage after the first record: every call ends, nothing is read out of
// bounds, and a cut file still hands out its whole records.
TEST(SoundFilePlayer, DamagedLaterRecordsEndTheSound) {
  const TenRecords& f = Fixture();
  std::vector<codec_test::Bytes> files;
  for (size_t cut : {f.bytes.size() - 1, f.bytes.size() * 2 / 3, FindTag(f.bytes, "SoundStm", 200) + 20})
    files.push_back(f.bytes.substr(0, cut));
  {
    codec_test::Bytes b = f.bytes;
    const size_t second = FindTag(b, "SoundStm", FindTag(b, "SoundStm") + 8);
    for (size_t i = second + 40; i < second + 60; ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
    files.push_back(b);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    SeekCountingFile file(files[k]);
    MGLSoundFilePlayer reader;
    ASSERT_EQ(reader.Open(&file, false), 0);
    MSystem::SArray<uint8_t> block;
    uint8_t* first = reader.DecodeNext(block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Tail(first, block, 0), f.Frames(0, kRecordFrames));
    for (int i = 0; i < 30; ++i) reader.DecodeNext(block);
    uint32_t offset = 0;
    for (uint64_t frame : {9500, 4200, 100}) reader.DecodeAt(frame, block, &offset);
  }
}

}  // namespace
