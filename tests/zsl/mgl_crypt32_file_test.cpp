#include "zsl/mgl_crypt32_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kolmo_streams.h"
#include "platform/text.h"
#include "zsl/mgl_crypt32_streams.h"
#include "zsl/zsl_bytes.h"

namespace mgl_crypt32_file_test {

using Kolmo::MGLDecrypt32File;
using Kolmo::MGLDecrypt32FileOpener;
using Kolmo::MGLEncrypt32FileWriter;

// A growable, seekable file over a shared byte vector. It can refuse bytes
// past a limit (a full disk), logs its writes and tells when it is deleted.
class VectorFile : public MSystem::SFileInterface {
 public:
  explicit VectorFile(std::vector<uint8_t>* bytes, size_t limit = SIZE_MAX, bool* deleted = nullptr)
      : m_bytes(bytes), m_limit(limit), m_deleted(deleted) {}
  ~VectorFile() override {
    if (m_deleted) *m_deleted = true;
  }
  MSystem::SFileInterface* Duplicate() override { return new VectorFile(m_bytes, m_limit, m_deleted); }
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_bytes->size(); }
  uint64_t Seek(int64_t distance, int32_t method) override {
    int64_t base = method == 1 ? static_cast<int64_t>(m_at) : method == 2 ? static_cast<int64_t>(m_bytes->size()) : 0;
    m_at = static_cast<size_t>(std::clamp<int64_t>(base + distance, 0, static_cast<int64_t>(m_bytes->size())));
    return m_at;
  }
  uint64_t GetPosition() override { return m_at; }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    size_t n = std::min<size_t>(bytes, m_bytes->size() - m_at);
    if (n) std::memcpy(buffer, m_bytes->data() + m_at, n);
    m_at += n;
    ++reads;
    return static_cast<uint32_t>(n);
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    writes.push_back(bytes);
    size_t n = std::min<size_t>(bytes, m_limit > m_at ? m_limit - m_at : 0);
    if (m_bytes->size() < m_at + n) m_bytes->resize(m_at + n);
    if (n) std::memcpy(m_bytes->data() + m_at, data, n);
    m_at += n;
    return static_cast<uint32_t>(n);
  }
  std::vector<uint32_t> writes;
  int reads = 0;

 private:
  std::vector<uint8_t>* m_bytes;
  size_t m_limit;
  bool* m_deleted;
  size_t m_at = 0;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Writes plain through a writer in pieces of the given size.
std::vector<uint8_t> Encipher(const std::vector<uint8_t>& plain, const char16_t* key, uint32_t piece = 1000) {
  std::vector<uint8_t> bytes;
  MGLEncrypt32FileWriter writer;
  EXPECT_EQ(writer.Open(new VectorFile(&bytes), true, key), 0);
  for (size_t at = 0; at < plain.size(); at += piece) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, plain.size() - at));
    EXPECT_EQ(writer.Write(plain.data() + at, n), n);
  }
  EXPECT_EQ(writer.GetLength(), plain.size());
  EXPECT_EQ(writer.Close(), 0);
  return bytes;
}

std::vector<uint8_t> ReadAll(MSystem::SFileInterface* file, uint32_t piece = 777) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    uint32_t n = file->Read(buffer.data(), piece);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (n == 0) break;
  }
  return out;
}

TEST(MGLCrypt32FileTest, FiveBytesMakeAHeaderAndTwoWords) {
  std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  std::vector<uint8_t> bytes = Encipher(plain, u"key");
  ASSERT_EQ(bytes.size(), 24u + 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "scpd");
  EXPECT_EQ(zslLoad64(bytes.data() + 8), 5u);
  EXPECT_EQ(zslLoad64(bytes.data() + 16), 0u);
  MGLDecrypt32File reader;
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u"key"), 0);
  EXPECT_EQ(reader.GetLength(), 5u);
  EXPECT_TRUE(reader.IsSeekable());
  char out[16];
  EXPECT_EQ(reader.Read(out, sizeof(out)), 5u);
  EXPECT_EQ(std::string(out, 5), "hello");
  EXPECT_EQ(reader.Read(out, sizeof(out)), 0u);
  EXPECT_EQ(reader.Write("x", 1), 0u);
  EXPECT_EQ(reader.SetEndOfFile(), 1);
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(&reader)->GetClassName(), "Kolmo::MGLDecrypt32File");
  reader.Close();
  EXPECT_EQ(reader.GetLength(), 0u);
  EXPECT_EQ(reader.Read(out, sizeof(out)), 0u);
}

TEST(MGLCrypt32FileTest, SeeksClampToThePlainLength) {
  std::vector<uint8_t> plain = RandomBytes(100, 1);
  std::vector<uint8_t> bytes = Encipher(plain, u"");
  EXPECT_EQ(bytes.size(), 24u + 100u);
  MGLDecrypt32File reader;
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u""), 0);
  struct Case {
    int64_t distance;
    int32_t method;
    uint64_t position;
  };
  const Case cases[] = {{-1, 2, 99},  {-200, 1, 0},     {150, 0, 100},       {-5, 1, 95},
                        {10, 1, 100}, {INT64_MIN, 2, 0}, {INT64_MAX, 1, 100}, {7, 0, 7}};
  for (const Case& c : cases) EXPECT_EQ(reader.Seek(c.distance, c.method), c.position);
  uint8_t out[4];
  ASSERT_EQ(reader.Read(out, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(plain.begin() + 7, plain.begin() + 11));
  EXPECT_EQ(reader.GetPosition(), 11u);
}

// Blocks are independent: single bytes at random positions, across the
// 256- and 4,096-byte boundaries of the raw buffer, equal one sequential
// read; so does a duplicate, which starts at 0 and owns its own file.
TEST(MGLCrypt32FileTest, RandomAccessEqualsSequentialReading) {
  std::vector<uint8_t> plain = RandomBytes(3 * 4096 + 250, 2);
  std::vector<uint8_t> bytes = Encipher(plain, u"パスワード", 333);
  ASSERT_EQ(bytes.size(), 24u + ((plain.size() + 3) & ~size_t{3}));
  MGLDecrypt32File reader;
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u"パスワード"), 0);
  EXPECT_EQ(ReadAll(&reader), plain);
  std::mt19937 rng(3);
  std::vector<uint64_t> positions = {0, 255, 256, 4095, 4096, 4097, 8191, 8192, plain.size() - 1, 31, 32};
  for (int i = 0; i < 2000; ++i) positions.push_back(rng() % plain.size());
  for (uint64_t position : positions) {
    ASSERT_EQ(reader.Seek(static_cast<int64_t>(position), 0), position);
    uint8_t byte = 0;
    ASSERT_EQ(reader.Read(&byte, 1), 1u);
    ASSERT_EQ(byte, plain[position]) << position;
  }
  bool deleted = false;
  VectorFile source(&bytes, SIZE_MAX, &deleted);  // not owned by the reader
  MGLDecrypt32File over;
  ASSERT_EQ(over.Open(&source, false, u"パスワード"), 0);
  over.Seek(500, 0);
  MSystem::SFileInterface* copy = over.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(ReadAll(copy, 4096), plain);
  delete copy;  // deletes its own duplicate of the file
  EXPECT_TRUE(deleted);
}

TEST(MGLCrypt32FileTest, AWrongKeyReadsOtherBytes) {
  std::vector<uint8_t> plain = RandomBytes(1000, 4);
  std::vector<uint8_t> bytes = Encipher(plain, u"right");
  MGLDecrypt32File reader;
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u"wrong"), 0);
  std::vector<uint8_t> read = ReadAll(&reader);
  EXPECT_EQ(read.size(), plain.size());
  EXPECT_NE(read, plain);
}

TEST(MGLCrypt32FileTest, ShortOrTruncatedFilesFailCleanly) {
  // A short header fails Open and releases the file.
  std::vector<uint8_t> shortHeader(23, 0);
  bool deleted = false;
  MGLDecrypt32File reader;
  EXPECT_EQ(reader.Open(new VectorFile(&shortHeader, SIZE_MAX, &deleted), true, u"k"), 1);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(reader.GetLength(), 0u);
  EXPECT_EQ(reader.Duplicate(), nullptr);
  EXPECT_EQ(reader.Open(nullptr, true, u"k"), 1);
  // A header that promises more than the file holds: the reads end with
  // the last whole word, without error.
  std::vector<uint8_t> plain = RandomBytes(100, 5);
  std::vector<uint8_t> bytes = Encipher(plain, u"k");
  bytes.resize(24 + 50);
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u"k"), 0);
  EXPECT_EQ(reader.GetLength(), 100u);
  std::vector<uint8_t> read = ReadAll(&reader);
  EXPECT_EQ(read, std::vector<uint8_t>(plain.begin(), plain.begin() + 48));
  zslStore64(bytes.data() + 8, ~uint64_t{0});  // an absurd length
  ASSERT_EQ(reader.Open(new VectorFile(&bytes), true, u"k"), 0);
  EXPECT_EQ(ReadAll(&reader).size(), 48u);
  EXPECT_EQ(reader.Seek(-1, 2), ~uint64_t{0} - 1);
  uint8_t byte;
  EXPECT_EQ(reader.Read(&byte, 1), 0u);
}

TEST(MGLCrypt32FileTest, WriterFlushesIn64KiBPiecesAndPatchesTheHeader) {
  // Closed after nothing: the header alone, length 0.
  std::vector<uint8_t> empty;
  {
    MGLEncrypt32FileWriter writer;
    ASSERT_EQ(writer.Open(new VectorFile(&empty), true, u"k"), 0);
  }
  ASSERT_EQ(empty.size(), 24u);
  EXPECT_EQ(zslLoad64(empty.data() + 8), 0u);

  std::vector<uint8_t> plain = RandomBytes(200000 + 3, 6);
  std::vector<uint8_t> bytes(10, 0xEE);  // the header goes where the file stands
  VectorFile* file = new VectorFile(&bytes);
  file->Seek(10, 0);
  MGLEncrypt32FileWriter writer;
  ASSERT_EQ(writer.Open(file, false, u"k"), 0);
  EXPECT_FALSE(writer.IsSeekable());
  EXPECT_EQ(writer.Read(nullptr, 5), 0u);
  EXPECT_EQ(writer.SetEndOfFile(), 1);
  ASSERT_EQ(writer.Write(plain.data(), 70000), 70000u);
  EXPECT_EQ(file->writes, (std::vector<uint32_t>{24, 65536}));  // the queue passed 65,536
  EXPECT_EQ(writer.Seek(0, 0), 70000u);
  ASSERT_EQ(writer.Write(plain.data() + 70000, static_cast<uint32_t>(plain.size() - 70000)),
            plain.size() - 70000);
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_EQ(file->writes.back(), 24u);  // the header again
  EXPECT_EQ(file->GetPosition(), bytes.size());  // put back to the end
  EXPECT_EQ(bytes.size(), 10 + 24 + plain.size() + 1);
  EXPECT_EQ(zslLoad64(bytes.data() + 18), plain.size());
  file->Seek(10, 0);
  MGLDecrypt32File reader;
  ASSERT_EQ(reader.Open(file, true, u"k"), 0);
  EXPECT_EQ(ReadAll(&reader, 5000), plain);
  // The data is the stream filter's output for the same multiplier.
  std::vector<uint8_t> data(bytes.begin() + 34, bytes.end());
  kolmo_test::MemoryInput in(data);
  Kolmo::MGLDecrypt32InputStream stream(&in);
  stream.InitKey(u"k");
  stream.SetMultiplier(zslLoad32(bytes.data() + 14));
  std::vector<uint8_t> streamed(data.size());
  EXPECT_EQ(stream.Read(streamed.data(), static_cast<uint32_t>(streamed.size())), data.size());
  streamed.resize(plain.size());
  EXPECT_EQ(streamed, plain);
}

// A full disk: Write reports the bytes it took before the failed piece,
// later writes take nothing, Close reports 1.
TEST(MGLCrypt32FileTest, WriterReportsAShortWrite) {
  std::vector<uint8_t> bytes;
  MGLEncrypt32FileWriter writer;
  ASSERT_EQ(writer.Open(new VectorFile(&bytes, 24 + 1000), true, u"k"), 0);
  std::vector<uint8_t> plain = RandomBytes(100000, 7);
  uint32_t taken = writer.Write(plain.data(), static_cast<uint32_t>(plain.size()));
  EXPECT_EQ(taken, 65536u);
  EXPECT_EQ(writer.Write(plain.data(), 10), 0u);
  EXPECT_EQ(writer.Close(), 1);
  // A header that cannot be written fails Open and releases the file.
  bool deleted = false;
  std::vector<uint8_t> none;
  EXPECT_EQ(writer.Open(new VectorFile(&none, 10, &deleted), true, u"k"), 1);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(writer.Write("abc", 3), 0u);
  MSystem::SFileInterface* copy = writer.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Write("abc", 3), 0u);  // unopened
  delete copy;
}

// An opener below a base path; the inner opener hands out files by name.
class MapOpener : public MSystem::SFileOpener {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    std::string name = platform::Utf16ToUtf8(path);
    asked.push_back(name);
    auto found = files.find(name);
    return found == files.end() ? nullptr : new VectorFile(&found->second);
  }
  bool IsExistingFile(const char16_t*) override { return false; }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> asked;
};

TEST(MGLCrypt32FileTest, OpenerDeciphersWhatItOpens) {
  MapOpener* inner = new MapOpener;
  std::vector<uint8_t> plain = RandomBytes(300, 8);
  inner->files["base/a.bin"] = Encipher(plain, u"secret");
  inner->files["base/short.bin"] = std::vector<uint8_t>(10, 0);
  MGLDecrypt32FileOpener opener(u"base", u'/', inner, true, u"secret");
  MSystem::SFileInterface* file = opener.OpenFile(u"a.bin", MSystem::openRead);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(MSystem::zsl_file_cast<MGLDecrypt32File>(static_cast<MSystem::SFileOpener*>(file)), nullptr);
  EXPECT_EQ(ReadAll(file), plain);
  delete file;
  EXPECT_EQ(opener.OpenFile(u"short.bin", MSystem::openRead), nullptr);
  EXPECT_EQ(opener.OpenFile(u"missing.bin", MSystem::openRead), nullptr);
  EXPECT_EQ(inner->asked, (std::vector<std::string>{"base/a.bin", "base/short.bin", "base/missing.bin"}));
}

}  // namespace
