/*
 * Tests EStreamBuffer, a byte queue kept in a chain of heap chunks, by feeding it numbered byte
 * patterns and comparing what comes back with the expected slice. The fixed tests pin exact chunk
 * sizes and the points where chunks are added, joined or freed, while a random test compares the
 * buffer with a std::deque. FakeFile plays both ends of the file transfers. The fixture counts
 * used heap blocks around each of its tests, so a chunk left behind fails the test that lost it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_heap.h"

namespace e_stream_buffer_test {

// The buffers are locals of the test bodies, so their destructors have run by the time TearDown
// compares the count. A buffer that lived longer, such as a fixture member, could still hold
// chunks there and fail the check.
class StreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }
  void TearDown() override { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used); }
  uint32_t m_used = 0;
};

// Bytes 0, 1, 2, ... (mod 251) from start on.
std::vector<uint8_t> Pattern(uint32_t n, uint32_t start = 0) {
  std::vector<uint8_t> bytes(n);
  // The period of 251 does not divide the 4,096-byte block size: byte 4096 of the pattern is 80,
  // not 0. Data shifted by a whole block therefore compares unequal.
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((start + i) % 251);
  return bytes;
}

std::vector<uint32_t> ChunkCapacities(const EStreamBuffer& b) {
  std::vector<uint32_t> out;
  for (const EStreamBuffer::EChunk* c = b.GetFirstChunk(); c; c = c->m_pNext) out.push_back(c->m_nCapacity);
  return out;
}

// A file that hands out a given content and accepts a given number of bytes.
struct FakeFile {
  std::vector<uint8_t> content;
  size_t readPosition = 0;
  std::vector<uint32_t> reads;  // what each Read returned
  std::vector<uint8_t> written;
  // SIZE_MAX stands for no limit. Write takes at most accept minus what it already has, so the
  // subtraction there cannot wrap, provided accept is set before the first write.
  size_t accept = SIZE_MAX;

  uint32_t Read(void* buffer, uint32_t bytes) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes, content.size() - readPosition));
    if (n) memcpy(buffer, content.data() + readPosition, n);
    readPosition += n;
    reads.push_back(n);
    return n;
  }
  uint32_t Write(const void* buffer, uint32_t bytes) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes, accept - written.size()));
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    written.insert(written.end(), p, p + n);
    return n;
  }
};


TEST_F(StreamBufferTest, ChunksComeIn4KiBBlocks) {
  EStreamBuffer b;
  EXPECT_EQ(b.GetFirstChunk(), nullptr);
  std::vector<uint8_t> data = Pattern(5010);
  EXPECT_EQ(b.Write(data.data(), 10), 10u);
  EXPECT_EQ(ChunkCapacities(b), (std::vector<uint32_t>{4096}));
  // The first chunk lacks room for 5,000 more: a second one of 8,192.
  b.Write(data.data() + 10, 5000);
  // Only 4,086 bytes are free in the first chunk, and the 5,000 are not split over it: the new
  // chunk takes them whole, rounded up to two blocks. Splitting would leave 914 bytes, for which
  // 4,096 would do.
  EXPECT_EQ(ChunkCapacities(b), (std::vector<uint32_t>{4096, 8192}));
  EXPECT_EQ(b.GetLength(), 5010u);
  // What fits goes to the last chunk.
  b.Write(data.data(), 3000);
  // The last chunk has 8,192 - 5,000 = 3,192 bytes free, so 3,000 need no third one.
  EXPECT_EQ(ChunkCapacities(b), (std::vector<uint32_t>{4096, 8192}));

  // Room made for a write moves the unread bytes to the front of the block.
  EStreamBuffer c(data.data(), 4000);
  uint8_t sink[3000];
  EXPECT_EQ(c.Read(sink, 3000), 3000u);
  // With 3,000 of 4,000 bytes read, the tail has only 96 bytes free, but moving the 1,000 unread
  // bytes to the front leaves 3,096. So the same chunk serves, and the returned pointer lies just
  // behind them.
  uint8_t* p = c.PutBuffer(3000);
  EXPECT_EQ(p, c.GetFirstChunk()->m_pData + 1000);
  EXPECT_EQ(c.GetFirstChunk()->m_nReadOffset, 0u);
  EXPECT_EQ(c.GetLength(), 1000u);  // nothing counts before Flush
  memcpy(p, data.data(), 3000);
  c.Flush(3000);
  EXPECT_EQ(c.GetLength(), 4000u);
  std::vector<uint8_t> all(4000);
  // Read stops at the 4,000 bytes buffered, which is also the size of the vector. The first 1,000
  // are the moved ones, numbered from 3,000 on.
  EXPECT_EQ(c.Read(all.data(), 5000), 4000u);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 1000), Pattern(1000, 3000));
  EXPECT_EQ(c.GetFirstChunk(), nullptr);

  // A flush beyond the room counts only what the chunk can hold.
  EStreamBuffer d;
  d.PutBuffer(100);
  d.Flush(10000);
  EXPECT_EQ(d.GetLength(), 4096u);
}

TEST_F(StreamBufferTest, ReadFreesChunksAsTheyEmpty) {
  std::vector<uint8_t> data = Pattern(5010);
  EStreamBuffer b(data.data(), 10);
  b.Write(data.data() + 10, 5000);
  const EStreamBuffer::EChunk* second = b.GetFirstChunk()->m_pNext;
  uint8_t out[5010];
  // These 10 bytes are all the first chunk holds, so it is freed at once and the second becomes
  // the head.
  EXPECT_EQ(b.Read(out, 10), 10u);
  EXPECT_EQ(b.GetFirstChunk(), second);
  EXPECT_EQ(b.Read(out + 10, 6000), 5000u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5010), data);
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetFirstChunk(), nullptr);
  EXPECT_EQ(b.Read(out, 10), 0u);
  // The buffer works again after running empty.
  b.Write(data.data(), 3);
  EXPECT_EQ(b.Read(out, 10), 3u);
}

TEST_F(StreamBufferTest, GetBufferGathersWithoutConsuming) {
  std::vector<uint8_t> data = Pattern(5010);
  EStreamBuffer b(data.data(), 10);
  b.Write(data.data() + 10, 5000);

  EStreamBuffer::BUFFER first = b.GetBuffer(6);  // within the first chunk: in place
  EXPECT_EQ(first.nLength, 6u);
  EXPECT_EQ(first.pBuffer, b.GetFirstChunk()->m_pData);

  // A length of 0 asks for everything. The bytes lie in two chunks here, so they have to be joined
  // for one pointer to cover them, yet the length stays at 5,010.
  EStreamBuffer::BUFFER all = b.GetBuffer(0);
  EXPECT_EQ(all.nLength, 5010u);
  EXPECT_EQ(std::vector<uint8_t>(all.pBuffer, all.pBuffer + all.nLength), data);
  EXPECT_EQ(b.GetLength(), 5010u);
  EXPECT_EQ(b.GetBuffer(1 << 20).nLength, 5010u);  // more than buffered: all

  b.SkipBuffer(4000);
  EXPECT_EQ(b.GetLength(), 1010u);
  EStreamBuffer::BUFFER rest = b.GetBuffer(100);
  EXPECT_EQ(std::vector<uint8_t>(rest.pBuffer, rest.pBuffer + 100), Pattern(100, 4000));
  b.SkipBuffer(5000);  // more than there is
  EXPECT_EQ(b.GetLength(), 0u);
  EStreamBuffer::BUFFER none = b.GetBuffer(0);
  EXPECT_EQ(none.pBuffer, nullptr);
  EXPECT_EQ(none.nLength, 0u);
}

TEST_F(StreamBufferTest, GetPointerJoinsRangesAcrossChunks) {
  std::vector<uint8_t> data = Pattern(10);
  EStreamBuffer b(data.data(), 10);
  uint8_t two[2];
  b.Read(two, 2);
  // Offsets count from the first unread byte: after two bytes are read, offset 3 is pattern byte
  // 5.
  uint8_t* p = b.GetPointer(3, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), Pattern(4, 5));

  // A range over three chunks: bytes move into the first chunk and the
  // emptied chunks go.
  std::vector<uint8_t> big = Pattern(9000);
  // The writes of 100, 4,090 and 4,810 bytes each open a chunk, because the one before has only
  // 3,996 and then 6 bytes free.
  EStreamBuffer c(big.data(), 100);
  c.Write(big.data() + 100, 4090);
  c.Write(big.data() + 4190, 4810);
  ASSERT_EQ(ChunkCapacities(c).size(), 3u);
  // The range ends at byte 8,950, so 50 bytes stay in the third chunk. Only the second one
  // empties, which leaves two.
  uint8_t* q = c.GetPointer(50, 8900);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 8900), Pattern(8900, 50));
  EXPECT_EQ(ChunkCapacities(c).size(), 2u);
  EXPECT_EQ(c.GetLength(), 9000u);
  std::vector<uint8_t> out(9000);
  EXPECT_EQ(c.Read(out.data(), 9000), 9000u);
  EXPECT_EQ(out, big);

  // Ranges not entirely buffered: null, and nothing moves.
  EStreamBuffer d(big.data(), 100);
  d.Write(big.data() + 100, 5000);
  // With 5,100 bytes buffered, offset 5,100 is one past the end, and 90 + 5,011 is one too many.
  EXPECT_EQ(d.GetPointer(5100, 1), nullptr);
  EXPECT_EQ(d.GetPointer(90, 5011), nullptr);
  EXPECT_EQ(d.GetPointer(0, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(ChunkCapacities(d), (std::vector<uint32_t>{4096, 8192}));
  uint8_t* last = d.GetPointer(5099, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, big[5099]);
}

TEST_F(StreamBufferTest, UnwriteBytesDropsFromTheEnd) {
  std::vector<uint8_t> data = Pattern(5010);
  EStreamBuffer b(data.data(), 10);
  b.Write(data.data() + 10, 5000);
  b.UnwriteBytes(4995);
  EXPECT_EQ(b.GetLength(), 15u);
  EXPECT_EQ(ChunkCapacities(b).size(), 2u);
  b.UnwriteBytes(5);  // the second chunk empties and goes
  EXPECT_EQ(ChunkCapacities(b), (std::vector<uint32_t>{4096}));
  // These two bytes follow the 10 left in the first chunk, so the read below sees an unbroken
  // pattern of 12.
  b.Write(data.data() + 10, 2);
  uint8_t out[12];
  EXPECT_EQ(b.Read(out, 20), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), Pattern(12));
  b.Write(data.data(), 5);
  b.UnwriteBytes(100);
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetFirstChunk(), nullptr);
}

TEST_F(StreamBufferTest, BehavesAsAQueueUnderMixedOperations) {
  // The fixed seed makes the sequence repeatable, so a failing step fails again at the same place.
  std::mt19937 random(11);
  EStreamBuffer b;
  std::deque<uint8_t> model;
  // Numbering runs on from one write to the next, so a piece lost or swapped at a seam breaks the
  // sequence.
  uint32_t next = 0;
  for (int step = 0; step < 3000; ++step) {
    uint32_t n = random() % 6000;
    switch (random() % 6) {
      case 0:
      case 1: {
        std::vector<uint8_t> bytes = Pattern(n, next);
        next += n;
        b.Write(bytes.data(), n);
        model.insert(model.end(), bytes.begin(), bytes.end());
        break;
      }
      case 2: {
        std::vector<uint8_t> out(n);
        uint32_t got = b.Read(out.data(), n);
        ASSERT_EQ(got, std::min<size_t>(n, model.size()));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, model.begin()));
        model.erase(model.begin(), model.begin() + got);
        break;
      }
      case 3: {
        EStreamBuffer::BUFFER piece = b.GetBuffer(n);
        uint32_t expected = (n == 0 || n > model.size()) ? static_cast<uint32_t>(model.size()) : n;
        ASSERT_EQ(piece.nLength, expected);
        ASSERT_TRUE(std::equal(piece.pBuffer, piece.pBuffer + piece.nLength, model.begin()));
        // The remainder runs from 0 to nLength, so skipping nothing and skipping the whole piece
        // are both possible. The piece is compared before the skip, which may free the chunk it
        // points into.
        uint32_t skip = random() % (piece.nLength + 1);
        b.SkipBuffer(skip);
        model.erase(model.begin(), model.begin() + skip);
        break;
      }
      case 4: {
        // The empty case is split off because a remainder by 0 is undefined. A range that ends
        // exactly at the size is still valid, and so is a count of 0 unless the buffer is empty.
        uint32_t offset = model.empty() ? 0 : random() % model.size();
        uint32_t count = random() % 9000;
        uint8_t* p = b.GetPointer(offset, count);
        if (offset + count > model.size() || model.empty()) {
          ASSERT_EQ(p, nullptr);
        } else {
          ASSERT_NE(p, nullptr);
          ASSERT_TRUE(std::equal(p, p + count, model.begin() + offset));
        }
        break;
      }
      case 5: {
        uint32_t drop = random() % 3000;
        b.UnwriteBytes(drop);
        model.erase(model.end() - std::min<size_t>(drop, model.size()), model.end());
        break;
      }
    }
    ASSERT_EQ(b.GetLength(), model.size());
  }
  b.Clear();
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetFirstChunk(), nullptr);
}

TEST_F(StreamBufferTest, FileTransfersMove8KiBAtATime) {
  const struct {
    uint32_t size;
    // Reading stops after the first read shorter than 8,192. A file of exactly 8,192 bytes
    // therefore needs a second read that returns 0, while 20,000 ends with the short 3,616.
    std::vector<uint32_t> reads;
  } cases[] = {{8192, {8192, 0}}, {20000, {8192, 8192, 3616}}, {0, {0}}, {100, {100}}};
  for (const auto& c : cases) {
    FakeFile in;
    in.content = Pattern(c.size);
    EStreamBuffer b;
    // Two bytes are buffered beforehand to show that the file's content is appended.
    b.Write("ab", 2);
    EXPECT_EQ(b.ReadFromFile(&in), ZSL_SUCCESS);
    EXPECT_EQ(in.reads, c.reads) << c.size;
    EXPECT_EQ(b.GetLength(), c.size + 2);

    FakeFile out;
    EXPECT_EQ(b.WriteToFile(&out), ZSL_SUCCESS);
    EXPECT_EQ(b.GetLength(), 0u);
    std::vector<uint8_t> expected = {'a', 'b'};
    expected.insert(expected.end(), in.content.begin(), in.content.end());
    EXPECT_EQ(out.written, expected);
  }

  // A short write: failure, and what was not written stays buffered.
  std::vector<uint8_t> data = Pattern(20000);
  EStreamBuffer b(data.data(), 20000);
  FakeFile out;
  // The file takes half, so the kept bytes must start at pattern byte 10,000: exactly what was
  // written has left the buffer.
  out.accept = 10000;
  EXPECT_EQ(b.WriteToFile(&out), ZSL_FAILURE);
  EXPECT_EQ(out.written.size(), 10000u);
  EXPECT_EQ(b.GetLength(), 10000u);
  std::vector<uint8_t> rest(10000);
  b.Read(rest.data(), 10000);
  EXPECT_EQ(rest, Pattern(10000, 10000));

  EXPECT_EQ(b.ReadFromFile(static_cast<FakeFile*>(nullptr)), ZSL_INVALID_PARAMETER);
  EXPECT_EQ(b.WriteToFile(static_cast<FakeFile*>(nullptr)), ZSL_INVALID_PARAMETER);
}

TEST(StreamBufferDeathTest, OutOfMemoryEndsTheProcessWithAMessage) {
  // EXPECT_EXIT runs the block in a child process, which must exit with code 3 and name
  // EStreamBuffer on stderr. The test process itself never makes the request for 2 GiB.
  EXPECT_EXIT(
      {
        EStreamBuffer b;
        b.PutBuffer(0x80000000u);
      },
      ::testing::ExitedWithCode(3), "EStreamBuffer");
}

}  // namespace e_stream_buffer_test
