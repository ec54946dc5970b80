// The checked-in archive tests/data/qiv/fixtures.qiv, made by
// tools/make_qiv_fixtures from the stored formats alone: the reader reads
// every entry, and the writer's block shuffle gives the same record.
#include <gtest/gtest.h>

#include <string>

#include "support/test_data.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"

namespace kolmo_archive_fixture_test {

// The generator's contents (same recipe, same seeds).
std::string FixtureData(size_t n, uint32_t seed) {
  // The unsigned arithmetic wraps modulo 2^32, and the top byte is kept because the low bits of
  // such a generator repeat after short periods. With seed 7 the first state is 7 * 1664525 +
  // 1013904223 = 1025555898, so the first byte is 0x3D.
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// The text is exactly 40 characters without its NUL. WrongKeysFailTheChecks uses it with the last
// character changed, so a difference of one byte must be enough for a refusal.
const char kShuffleKey[] = "forty bytes of shuffle key: 0123456789AB";

struct Case {
  const char* folder;
  const char* name;
  // Null and the empty string must read crypt32.bin alike, hence its two cases.
  const char* password;
  std::string data;
};

class KolmoArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = ReadTestData("qiv/fixtures.qiv");
    ASSERT_FALSE(bytes.empty());
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(archive.Open(&file, nullptr), ZSL_SUCCESS);
  }
  // Declared before file and archive so that it is destroyed after them: the memory given to
  // Attach must outlast its users.
  std::string bytes;
  EMemoryFile file;
  KolmoArchive archive;
};

TEST_F(KolmoArchiveFixture, ReaderReadsEveryEntryStreamedAndLoaded) {
  const Case cases[] = {
      {"", "raw.txt", nullptr, "Plain text stored as it is.\n"},
      {"sub", "raw2.txt", nullptr, FixtureData(300, 7)},
      {"", "crypt32.bin", nullptr, FixtureData(45, 11)},
      {"", "crypt32.bin", "", FixtureData(45, 11)},
      {"", "shuffle.bin", kShuffleKey, FixtureData(100, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(archive.ChangeDirectory(c.folder), ZSL_SUCCESS);
    // Seven does not divide a 32-byte shuffle block, so the 100 bytes of shuffle.bin come as 14
    // reads of 7 and one of 2, some across a block edge. 4096 takes each of these entries in one
    // read.
    for (uint32_t block : {7u, 4096u}) {
      ASSERT_EQ(archive.OpenEntry(c.name, c.password, 1), ZSL_SUCCESS);
      EXPECT_EQ(archive.GetLength(), c.data.size());
      std::string all, part(block, '\0');
      while (uint32_t n = archive.Read(part.data(), block)) all.append(part.data(), n);
      EXPECT_EQ(archive.CloseEntry(), ZSL_SUCCESS);
      EXPECT_TRUE(all == c.data) << "streamed in " << block;
    }
    ASSERT_EQ(archive.OpenEntry(c.name, c.password, 0), ZSL_SUCCESS);
    std::string all(archive.GetLength(), '\0');
    EXPECT_EQ(archive.Read(all.data(), static_cast<uint32_t>(all.size())), all.size());
    EXPECT_EQ(archive.CloseEntry(), ZSL_SUCCESS);
    EXPECT_TRUE(all == c.data) << "loaded";
  }
}

TEST_F(KolmoArchiveFixture, WrongKeysFailTheChecks) {
  // Opened with 0, so the wrong key has to be noticed by OpenEntry itself, before any Read.
  ASSERT_EQ(archive.OpenEntry("crypt32.bin", "not empty", 0), ZSL_FAILURE);
  ASSERT_EQ(archive.OpenEntry("shuffle.bin", "forty bytes of shuffle key: 0123456789AC", 0), ZSL_FAILURE);
}

// The shuffle record is the fixture's last: the writer's archive of the same
// single entry ends with the same bytes.
TEST_F(KolmoArchiveFixture, WriterShufflesAsTheGenerator) {
  const std::string data = FixtureData(100, 13);
  KolmoArchive::EDirectory root;
  KolmoArchive::FILE_INFO info;
  info.SetName("shuffle.bin");
  info.encoding = KolmoArchive::encodeBlockShuffle;
  root.AddEntry(info);
  EMemoryFile out;
  out.Create(0);
  KolmoArchive writer;
  ASSERT_EQ(writer.Open(&out, &root), ZSL_SUCCESS);
  ASSERT_EQ(writer.OpenEntry("shuffle.bin", kShuffleKey, 0), ZSL_SUCCESS);
  ASSERT_EQ(writer.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
  ASSERT_EQ(writer.CloseEntry(), ZSL_SUCCESS);
  ASSERT_EQ(writer.Close(), ZSL_SUCCESS);

  // 100 bytes fill three 32-byte blocks and part of a fourth, so the record is 16 + 128 + 4 = 148
  // bytes.
  const size_t record = 16 + 4 * 32 + 4;  // tag and length, 4 blocks, checksum
  // Both lengths are checked first because the subtractions below would wrap on a shorter buffer.
  ASSERT_GE(out.GetLength(), record);
  ASSERT_GE(bytes.size(), record);
  std::string written(reinterpret_cast<const char*>(out.GetBuffer()) + out.GetLength() - record, record);
  EXPECT_TRUE(written == bytes.substr(bytes.size() - record));
}

}  // namespace
