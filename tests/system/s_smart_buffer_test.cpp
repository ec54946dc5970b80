/*
 * Exercises an in-memory file that keeps its bytes in 16384-byte blocks and makes a block only
 * when a write reaches it. The tests mix calls that use the current position (Seek, Read, Write)
 * with calls that take an offset, and check length, position and block pointers after them. Two
 * small streams log the size of each call, which shows where WriteTo and ReadFrom cut a transfer.
 * Duplicates share the blocks present at the time of copying but keep their own length.
 */
#include "system/s_smart_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system_lock_support.h"

namespace s_smart_buffer_test {

using MSystem::SSmartBuffer;

class SystemSmartBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGlobalLock(); }
};

// The string is cut to the count the buffer reports, so a read past the end comes back shorter. A
// '?' left in it would show a byte that was counted but not stored.
std::string ReadAt(const SSmartBuffer& buffer, uint32_t offset, uint32_t n) {
  std::string out(n, '?');
  out.resize(buffer.ReadAt(offset, out.data(), n));
  return out;
}

// A sink that takes at most `room` bytes in all and logs each write.
class LimitedOut : public MSystem::SOutputStream {
 public:
  explicit LimitedOut(size_t room) : m_room(room) {}
  uint32_t Write(const void* data, uint32_t bytes) override {
    // n is capped by the room left, so data_ can't outgrow m_room and the subtraction can't wrap.
    // A full sink returns 0, and that call is logged too.
    size_t n = std::min<size_t>(bytes, m_room - data_.size());
    data_.append(static_cast<const char*>(data), n);
    writes.push_back(static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
  }
  std::string data_;
  std::vector<uint32_t> writes;

 private:
  size_t m_room;
};

class PatternIn : public MSystem::SInputStream {
 public:
  explicit PatternIn(size_t size) : m_size(size) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    size_t n = std::min<size_t>(bytes, m_size - m_pos);
    // 251 doesn't divide the block size, so a byte that lands one block off has a different value.
    for (size_t i = 0; i < n; ++i) static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>((m_pos + i) % 251);
    m_pos += n;
    // Logs the size asked for, not the size delivered, so the final read that returns 0 is visible
    // as well.
    reads.push_back(bytes);
    return static_cast<uint32_t>(n);
  }
  std::vector<uint32_t> reads;

 private:
  size_t m_size, m_pos = 0;
};

TEST_F(SystemSmartBufferTest, AWriteFarOutMakesOnlyItsBlock) {
  SSmartBuffer* buffer = new SSmartBuffer;
  // Offset 40000 lies in block 2, which covers 32768 to 49151.
  ASSERT_EQ(buffer->Seek(40000, 0), 40000u);  // no upper limit
  EXPECT_EQ(buffer->Read(nullptr, 0), 0u);
  EXPECT_EQ(buffer->Write("x", 1), 1u);
  EXPECT_EQ(buffer->GetLength(), 40001u);
  EXPECT_EQ(buffer->GetBlock(0), nullptr);
  EXPECT_EQ(buffer->GetBlock(1), nullptr);
  ASSERT_NE(buffer->GetBlock(2), nullptr);
  EXPECT_EQ(buffer->GetBlock(2)->GetLength(), 16384u);
  EXPECT_EQ(ReadAt(*buffer, 0, 40000), std::string(40000, '\0'));
  // The length is given because the literal starts with a zero byte. Only two of the ten bytes
  // asked for lie before the end at 40001.
  EXPECT_EQ(ReadAt(*buffer, 39999, 10), std::string("\0x", 2));
  EXPECT_EQ(ReadAt(*buffer, 40001, 10), "");
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(buffer)->GetClassName(), "MSystem::SSmartBuffer");
  // Origin 2 counts from the end: 40001 - 1 = 40000. Origin 1 counts from the position, and 40000
  // - 50000 stops at 0.
  EXPECT_EQ(buffer->Seek(-1, 2), 40000u);
  EXPECT_EQ(buffer->Seek(-50000, 1), 0u);
  buffer->Seek(100, 0);
  EXPECT_EQ(buffer->SetEndOfFile(), 0);
  EXPECT_EQ(buffer->GetLength(), 100u);
  EXPECT_NE(buffer->GetBlock(2), nullptr);  // blocks stay
  delete buffer;
}

TEST_F(SystemSmartBufferTest, TransfersSplitAtBlockBoundaries) {
  SSmartBuffer buffer;
  std::string data(50000, '\0');
  // i * 7 alone repeats every 256 bytes and would look the same in each block; the shifted term
  // changes it every 512 bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  EXPECT_EQ(buffer.WriteAt(100, data.data(), 50000), 50000u);
  EXPECT_EQ(buffer.GetPosition(), 0u);
  EXPECT_EQ(buffer.GetLength(), 50100u);
  EXPECT_EQ(ReadAt(buffer, 100, 50000), data);
  EXPECT_EQ(ReadAt(buffer, 0, 100), std::string(100, '\0'));
  // WriteTo writes block by block and stops at a sink that takes nothing.
  LimitedOut all(1u << 20);
  EXPECT_EQ(buffer.WriteTo(&all, -1), 50100);
  // 3 * 16384 + 948 = 50100.
  EXPECT_EQ(all.writes, (std::vector<uint32_t>{16384, 16384, 16384, 948}));
  EXPECT_EQ(all.data_.substr(100), data);
  LimitedOut small(20000);
  // The sink takes 16384 bytes, then 3616 of the second block, and is full before the limit of
  // 30000.
  EXPECT_EQ(buffer.WriteTo(&small, 30000), 20000);
  // A missing block ends WriteTo.
  SSmartBuffer sparse;
  sparse.WriteAt(40000, "y", 1);
  LimitedOut none(1u << 20);
  EXPECT_EQ(sparse.WriteTo(&none), 0);
  // ReadFrom fills from offset 0, never a read across a block end.
  PatternIn in(20000);
  EXPECT_EQ(buffer.ReadFrom(&in), 20000);
  // The second read gets only 3616 bytes, so the third asks for the rest of block 1, 16384 - 3616
  // = 12768, and gets 0.
  EXPECT_EQ(in.reads, (std::vector<uint32_t>{16384, 16384, 12768}));
  EXPECT_EQ(buffer.GetLength(), 20000u);
  EXPECT_EQ(static_cast<unsigned char>(ReadAt(buffer, 16384, 1)[0]), 16384 % 251);
}

TEST_F(SystemSmartBufferTest, CopiesShareOnlyTheBlocksThatExisted) {
  SSmartBuffer buffer;
  buffer.Write("hello", 5);
  MSystem::SFileInterface* duplicate = buffer.Duplicate();
  SSmartBuffer* copy = MSystem::zsl_file_cast<SSmartBuffer>(static_cast<MSystem::SFileOpener*>(duplicate));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 5u);
  EXPECT_EQ(copy->GetLength(), 5u);
  EXPECT_EQ(copy->GetBlock(0), buffer.GetBlock(0));
  buffer.WriteAt(0, "J", 1);
  EXPECT_EQ(ReadAt(*copy, 0, 5), "Jello");
  copy->WriteAt(1, "E", 1);
  EXPECT_EQ(ReadAt(buffer, 0, 5), "JEllo");
  // A block made afterwards by one of them is its own.
  copy->WriteAt(20000, "z", 1);
  // Offset 20000 falls in block 1, which only the copy now has; the copy's growth leaves this
  // length alone.
  EXPECT_EQ(buffer.GetBlock(1), nullptr);
  EXPECT_EQ(buffer.GetLength(), 5u);
  // The shared block outlives the buffer that made it.
  buffer.Clear();
  EXPECT_EQ(buffer.GetLength(), 0u);
  EXPECT_EQ(ReadAt(*copy, 0, 5), "JEllo");
  delete duplicate;
}

TEST_F(SystemSmartBufferTest, PositionsStayBelow4GiB) {
  SSmartBuffer buffer;
  EXPECT_EQ(buffer.Seek(INT64_MAX, 0), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.Seek(-3, 1), 0xFFFFFFFCu);
  // Only 3 bytes fit between 0xFFFFFFFC and the highest position, 0xFFFFFFFF.
  EXPECT_EQ(buffer.Write("abcdef", 6), 3u);  // cut short, never wrapped
  EXPECT_EQ(buffer.GetLength(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.GetPosition(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.Write("g", 1), 0u);
  EXPECT_EQ(ReadAt(buffer, 0xFFFFFFFCu, 8), "abc");
  EXPECT_EQ(buffer.GetBlock(0), nullptr);
}

}  // namespace
