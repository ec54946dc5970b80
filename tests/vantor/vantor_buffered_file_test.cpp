// Files held in a byte buffer: reading, writing past the end, 32-bit
// positions near their limit, and the write-back to a backing file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_trace.h"


namespace vantor_buffered_file_test {
using Vantor::LBufferedFile;
using Vantor::LPureFile;

// A backing file that records the calls made on it and may write short.
class BackingFile : public LPureFile {
 public:
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // The inner min keeps the subtraction from wrapping when the position lies past the end; such
    // a read yields 0 bytes.
    size_t n = std::min<size_t>(bytes, m_bytes.size() - std::min(m_position, m_bytes.size()));
    if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return static_cast<uint32_t>(n);
  }
  // Overwrites from the position on and extends the file when the data runs past its end. The
  // position must not exceed the size, since replace throws beyond it.
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_calls += "write;";
    // A limit below the request imitates a device that accepts only part: with 2, "abcde" over
    // "0123456789" leaves "ab23456789".
    uint32_t n = std::min(bytes, m_writeLimit);
    m_bytes.replace(m_position, std::min<size_t>(n, m_bytes.size() - m_position),
                    static_cast<const char*>(data), n);
    m_position += n;
    return n;
  }
  void Flush() override {}
  void Seek(int64_t position) override {
    m_calls += "seek" + std::to_string(position) + ";";
    m_position = static_cast<size_t>(position);
  }
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return static_cast<int64_t>(m_position); }
  int64_t GetLength() override { return static_cast<int64_t>(m_bytes.size()); }
  // Cuts at the current position, so after a write it removes whatever old bytes follow the new
  // ones.
  void Truncate() override {
    m_calls += "truncate;";
    m_bytes.resize(m_position);
  }
  void GetFilePath(Vantor::LString& path) override { path.clear(); }
  Vantor::LDirectory* GetDirectory() override { return nullptr; }

  std::string m_bytes;
  size_t m_position = 0;
  uint32_t m_writeLimit = UINT32_MAX;
  // One string for all recorded calls, so a single comparison checks their order as well as their
  // number. Reads are not recorded.
  std::string m_calls;
};

std::string BufferText(const LBufferedFile& file) {
  const auto& buffer = file.GetBuffer();
  // The length is passed explicitly because the buffer may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer->GetBuffer()), buffer->GetBufferBytes());
}

// The sink is a free function, so its texts are gathered here. A test has to clear the list before
// it counts them.
std::vector<std::string> g_traced;
void CollectTrace(const std::string& text) { g_traced.push_back(text); }


TEST(VantorBufferedFile, ReadWriteAndPositions) {
  LBufferedFile file(Vantor::modeReadWrite);
  EXPECT_TRUE(file.IsSeekable());
  EXPECT_EQ(file.GetLength(), 0);
  EXPECT_EQ(file.GetDirectory(), nullptr);
  // A write past the end leaves a gap of zeros.
  file.Seek(10);
  EXPECT_EQ(file.Write("abc", 3), 3u);
  EXPECT_EQ(file.GetLength(), 13);
  EXPECT_EQ(file.GetPosition(), 13);
  EXPECT_TRUE(file.IsModified());
  EXPECT_EQ(BufferText(file), std::string(10, '\0') + "abc");

  char bytes[8];
  file.Seek(11);
  // From 11 only two of the 13 bytes remain, so a request for 8 is cut to 2.
  EXPECT_EQ(file.Read(bytes, 8), 2u);
  EXPECT_EQ(std::string(bytes, 2), "bc");
  file.Seek(100);  // past the end: allowed, nothing to read
  EXPECT_EQ(file.Read(bytes, 8), 0u);

  // Skips before the start stop at 0, even for INT64_MIN, which has no positive counterpart.
  // Forward only the low 32 bits count: 5 + 0x100000002 = 0x100000007, which gives 7.
  struct SkipCase {
    uint32_t from;
    int64_t distance;
    int64_t to;
  } skips[] = {{3, -5, 0}, {3, -3, 0}, {3, -2, 1}, {3, 2, 5}, {0, INT64_MIN, 0}, {5, 0x100000002LL, 7}};
  for (const SkipCase& c : skips) {
    file.Seek(c.from);
    file.Skip(c.distance);
    EXPECT_EQ(file.GetPosition(), c.to) << c.from << " " << c.distance;
  }
  file.Seek(0x1'0000'0004LL);  // the low 32 bits
  EXPECT_EQ(file.GetPosition(), 4);

  // Truncation, also past the end (zero-filled).
  file.Truncate();
  EXPECT_EQ(file.GetLength(), 4);
  file.Seek(6);
  file.Truncate();
  // The file was cut to 4 bytes of the old gap and then extended to 6, so it holds zeros
  // throughout.
  EXPECT_EQ(BufferText(file), std::string(6, '\0'));
}

TEST(VantorBufferedFile, ModesLimitAccess) {
  auto buffer = std::make_shared<Vantor::LArrayBufStorage>("data", 4);
  LBufferedFile reader(Vantor::modeRead, nullptr, u"p", buffer);
  EXPECT_EQ(reader.Write("x", 1), 0u);
  reader.Seek(1);
  // Truncation in read mode does nothing and does not mark the file as modified.
  reader.Truncate();
  EXPECT_EQ(reader.GetLength(), 4);
  EXPECT_FALSE(reader.IsModified());
  Vantor::LString path;
  reader.GetFilePath(path);
  EXPECT_EQ(path, u"p");

  LBufferedFile writer(Vantor::modeWrite, nullptr, nullptr, buffer);
  char bytes[4];
  EXPECT_EQ(writer.Read(bytes, 4), 0u);
  EXPECT_EQ(writer.Write("D", 1), 1u);
  EXPECT_EQ(BufferText(reader), "Data");  // one buffer, shared
  // A null source or a count of 0 transfers nothing, and the same goes for a null target when
  // reading.
  EXPECT_EQ(writer.Write(nullptr, 3), 0u);
  EXPECT_EQ(writer.Write("x", 0), 0u);
  EXPECT_EQ(reader.Read(nullptr, 3), 0u);
}

TEST(VantorBufferedFile, WritesNearThe32BitLimitAreRefusedWhole) {
  LBufferedFile file(Vantor::modeReadWrite);
  ASSERT_EQ(file.Write("seed", 4), 4u);
  std::vector<char> block(0x20, 'x');
  // In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and look like a small write. 0x7FFFFFF0 + 0x20
  // = 0x80000010 does not wrap but is refused as well.
  struct Case {
    uint32_t position;
    uint32_t bytes;
  } cases[] = {{0xFFFFFFF0u, 0x20}, {0xFFFFFFFFu, 1}, {0x7FFFFFF0u, 0x20}, {0u, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    file.Seek(c.position);
    // The last case asks for more bytes than the source holds: the cap
    // refuses it before anything is read.
    EXPECT_EQ(file.Write(block.data(), c.bytes), 0u) << std::hex << c.position;
    EXPECT_EQ(file.GetLength(), 4);
    EXPECT_EQ(file.GetPosition(), c.position);
  }
  EXPECT_EQ(BufferText(file), "seed");
}

TEST(VantorBufferedFile, OtherBuffersKeepTheirSize) {
  char memory[4] = {'a', 'b', 'c', 'd'};
  // The alias works on the caller's memory, which therefore has to outlive the file.
  auto alias = std::make_shared<Vantor::LArrayBufAlias>(memory, 4);
  LBufferedFile file(Vantor::modeReadWrite, nullptr, nullptr, alias);
  file.Seek(2);
  EXPECT_EQ(file.Write("XY", 2), 2u);
  // The position is now 4, the end of the memory, and a buffer of this kind cannot grow.
  EXPECT_EQ(file.Write("Z", 1), 0u);
  file.Seek(1);
  file.Truncate();
  EXPECT_EQ(file.GetLength(), 4);
  EXPECT_EQ(std::string(memory, 4), "abXY");
  EXPECT_FALSE(file.LoadFrom(std::make_shared<LBufferedFile>(Vantor::modeRead)));

  // Loading a file from itself keeps its bytes.
  auto self = std::make_shared<LBufferedFile>(Vantor::modeReadWrite);
  self->Write("keep", 4);
  EXPECT_FALSE(self->LoadFrom(self));
  EXPECT_EQ(BufferText(*self), "keep");
}

TEST(VantorBufferedFile, WritesFromItsOwnBytes) {
  LBufferedFile file(Vantor::modeReadWrite);
  ASSERT_EQ(file.Write("abcd", 4), 4u);
  // The source lies in the buffer that the write makes grow.
  const uint8_t* own = file.GetBuffer()->GetBuffer();
  // Growing may move the bytes that own points to, so the write must not read through the old
  // address afterwards.
  EXPECT_EQ(file.Write(own, 4), 4u);
  file.Seek(2);
  // Source and target overlap by six bytes. A plain forward copy would reread bytes it had just
  // written and give "ababababab".
  EXPECT_EQ(file.Write(file.GetBuffer()->GetBuffer(), 8), 8u);
  EXPECT_EQ(BufferText(file), "ababcdabcd");
}

TEST(VantorBufferedFile, WriteBackAtDestruction) {
  // Only read: the backing file is left alone.
  auto backing = std::make_shared<BackingFile>();
  backing->m_bytes = "original";
  {
    LBufferedFile file(Vantor::modeReadWrite, nullptr, nullptr, nullptr, backing);
    ASSERT_TRUE(file.LoadFrom(backing));
    char bytes[8];
    EXPECT_EQ(file.Read(bytes, 8), 8u);
  }
  // Loading does not count as a modification, so destruction writes nothing.
  EXPECT_EQ(backing->m_calls, "");

  // Written: seek to the start, one write of the whole buffer, truncation.
  {
    LBufferedFile file(Vantor::modeReadWrite, nullptr, nullptr, nullptr, backing);
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(backing->m_calls, "seek0;write;truncate;");
  // The write alone would leave "newginal"; the truncation after it removes the old tail.
  EXPECT_EQ(backing->m_bytes, "new");

  // Shortened only: the shorter file is written back too.
  backing->m_calls.clear();
  {
    auto buffer = std::make_shared<Vantor::LArrayBufStorage>("newer", 5);
    LBufferedFile file(Vantor::modeReadWrite, nullptr, nullptr, buffer, backing);
    file.Seek(2);
    file.Truncate();
  }
  EXPECT_EQ(backing->m_bytes, "ne");

  // A short write is traced and does not cut the backing file.
  backing->m_bytes = "0123456789";
  // Only two of the five bytes will be accepted.
  backing->m_writeLimit = 2;
  backing->m_calls.clear();
  g_traced.clear();
  Vantor::LTraceSink saved = Vantor::SetTraceSink(CollectTrace);
  {
    LBufferedFile file(Vantor::modeWrite, nullptr, nullptr, nullptr, backing);
    ASSERT_TRUE(file.Write("abcde", 5));
  }
  // The sink is restored after the scope because the trace comes from the destructor of the file.
  Vantor::SetTraceSink(saved);
  // No truncation follows a short write, so the old bytes after position 2 are kept.
  EXPECT_EQ(backing->m_calls, "seek0;write;");
  EXPECT_EQ(backing->m_bytes, "ab23456789");
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_NE(g_traced[0].find("2 of 5"), std::string::npos);
}

TEST(VantorBufferedFile, WriteBackThroughASystemFile) {
  TempDir dir;
  std::string native = dir.Path() + "/back.bin";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is opened again.
  std::ofstream(native, std::ios::binary) << "a much longer original text";
  // Widens each byte to one char16_t, which is right only for an ASCII path.
  std::u16string path(native.begin(), native.end());
  auto backing = Vantor::OpenFile(path.c_str(), Vantor::modeReadWrite);
  ASSERT_TRUE(backing);
  {
    LBufferedFile file(Vantor::modeReadWrite, nullptr, path.c_str(), nullptr, backing);
    ASSERT_TRUE(file.LoadFrom(backing));
    EXPECT_EQ(file.GetLength(), 27);
    file.Seek(2);
    file.Truncate();
    // The position stays at 2 after the cut, so the mark follows "a " and the file ends with 3
    // bytes.
    EXPECT_EQ(file.Write("!", 1), 1u);
  }
  // Gives up the test's reference to the backing file before the result is read through another
  // stream.
  backing.reset();
  std::ifstream in(native, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a !");
}

}  // namespace vantor_buffered_file_test
