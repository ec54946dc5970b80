/*
 * Checks three stream classes against files held in memory: a paged buffer over a source file, a
 * queue whose position stays at its front, and a stream that one thread fills while another reads.
 * Pattern makes bytes that can be made again for comparison, Source puts them in a file and
 * Contents copies a file's bytes out, so a test can compare what a class returns with what has
 * reached the file below it. The buffer and the stream are handed plain pointers to those files,
 * so the files must outlive them. In the threaded tests results are read after the join.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/virtual_memory.h"
#include "zsl/e_file_mapped_buffer.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_stream_file_buffer.h"
#include "zsl/e_sync_stream_file.h"

namespace e_mapped_stream_files_test {

constexpr uint32_t kPage = EFileMappedBuffer::kPageSize;

// Depends on index and seed alone, so expected data can be made anew. Adding i >> 9 keeps
// neighbouring stretches of 512 bytes from being equal. With seed 1, byte 1 is 131 + 7 = 138.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return out;
}

// A source file in memory holding the given bytes.
std::unique_ptr<EMemoryFile> Source(const std::vector<uint8_t>& bytes) {
  auto file = std::make_unique<EMemoryFile>();
  file->Create(static_cast<uint32_t>(bytes.size()));
  file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing leaves the position at the end, so it is put back before the file is handed on.
  file->Seek(0, ZSLFileObject::seekStart);
  return file;
}
// Copies the whole file whatever its position, so later writes do not change the result.
std::vector<uint8_t> Contents(EMemoryFile& file) {
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST(FileMappedBufferTest, WithoutASourceThePagesHoldTheFile) {
  EFileMappedBuffer buffer;
  std::vector<uint8_t> data = Pattern(300000);
  EXPECT_EQ(buffer.Write(data.data(), 300000), 300000u);
  EXPECT_EQ(buffer.GetLoadedPages(), 2u);
  EXPECT_EQ(buffer.GetLargeLength(), 300000u);
  EXPECT_EQ(buffer.SeekLarge(299995, 0), 299995u);
  uint8_t out[10];
  EXPECT_EQ(buffer.Read(out, 10), 5u);
  EXPECT_EQ(std::memcmp(out, data.data() + 299995, 5), 0);
  std::vector<uint8_t> back(300000);
  buffer.Seek(0, 0);
  EXPECT_EQ(buffer.Read(back.data(), 300000), 300000u);
  EXPECT_EQ(back, data);

  EXPECT_EQ(buffer.Seek(-5, 0), 0u);  // before the start: 0
  EXPECT_EQ(buffer.Seek(10, 2), 300010u);
  EXPECT_EQ(buffer.GetLargeLength(), 300000u);  // seeking does not extend
  // Reading past the end gives nothing and leaves the position at 300010, from which the next seek
  // of -20 reaches 299990.
  EXPECT_EQ(buffer.Read(out, 10), 0u);
  EXPECT_EQ(buffer.Seek(-20, 1), 299990u);  // 32-bit distances are sign-extended
  // A write far out costs one page, not a table up to it.
  EXPECT_EQ(buffer.SeekLarge(int64_t{1} << 50, 0), uint64_t{1} << 50);
  EXPECT_EQ(buffer.Write("xyz", 3), 3u);
  EXPECT_EQ(buffer.GetLargeLength(), (uint64_t{1} << 50) + 3);
  EXPECT_EQ(buffer.GetLoadedPages(), 3u);
  // The 32-bit length cannot hold this size and stops at its largest value; GetLargeLength gives
  // the true one.
  EXPECT_EQ(buffer.GetLength(), UINT32_MAX);
  // Truncating drops the pages past the end.
  buffer.SeekLarge(100, 0);
  // The file is cut at the current position, so the seek before it chooses the new length. Byte 99
  // is in page 0, the one page that stays.
  EXPECT_EQ(buffer.SetEndOfFile(), ZSL_SUCCESS);
  EXPECT_EQ(buffer.GetLargeLength(), 100u);
  EXPECT_EQ(buffer.GetLoadedPages(), 1u);
}

TEST(FileMappedBufferTest, EvictionWritesDirtyPagesBackFirst) {
  std::vector<uint8_t> data = Pattern(3 * kPage + 1000);
  auto source = Source(data);
  EFileMappedBuffer buffer;
  buffer.Attach(source.get());
  EXPECT_EQ(buffer.GetLargeLength(), data.size());
  // With room for one page, touching page 1 forces page 0 out, and its changes have to be written
  // to the source first.
  buffer.SetPageLimit(1);
  buffer.SeekLarge(10, 0);
  EXPECT_EQ(buffer.Write("page zero", 9), 9u);
  EXPECT_EQ(std::memcmp(source->GetBuffer() + 10, data.data() + 10, 9), 0);  // not yet written back
  uint8_t out[4];
  buffer.SeekLarge(kPage + 5, 0);
  EXPECT_EQ(buffer.Read(out, 4), 4u);
  EXPECT_EQ(std::memcmp(out, data.data() + kPage + 5, 4), 0);
  EXPECT_FALSE(buffer.IsPageLoaded(0));
  EXPECT_TRUE(buffer.IsPageLoaded(1));
  EXPECT_EQ(std::memcmp(source->GetBuffer() + 10, "page zero", 9), 0);
  // Page 0 comes back from the source with the written bytes.
  char again[9];
  buffer.SeekLarge(10, 0);
  EXPECT_EQ(buffer.Read(again, 9), 9u);
  EXPECT_EQ(std::memcmp(again, "page zero", 9), 0);
}

TEST(FileMappedBufferTest, EvictionPrefersTheOldestCleanPage) {
  std::vector<uint8_t> data = Pattern(4 * kPage);
  auto source = Source(data);
  EFileMappedBuffer buffer;
  buffer.Attach(source.get());
  // One page fewer than the source has, so reading the fourth page forces a choice between a dirty
  // page and two clean ones.
  buffer.SetPageLimit(3);
  uint8_t byte;
  buffer.SeekLarge(0, 0);
  buffer.Write("D", 1);  // page 0 dirty, the oldest
  buffer.SeekLarge(kPage, 0);
  buffer.Read(&byte, 1);  // page 1 clean
  buffer.SeekLarge(2 * kPage, 0);
  buffer.Read(&byte, 1);  // page 2 clean
  buffer.SeekLarge(3 * kPage, 0);
  buffer.Read(&byte, 1);  // evicts page 1: clean and older than 2
  EXPECT_TRUE(buffer.IsPageLoaded(0));
  EXPECT_FALSE(buffer.IsPageLoaded(1));
  EXPECT_TRUE(buffer.IsPageLoaded(2));
  // The written byte is still in memory alone, because page 0 was passed over although it is the
  // oldest.
  EXPECT_EQ(source->GetBuffer()[0], data[0]);
  // Every loaded page dirty: the oldest dirty one goes.
  for (uint32_t page : {2u, 3u}) {
    buffer.SeekLarge(uint64_t{page} * kPage, 0);
    buffer.Write("D", 1);
  }
  buffer.SeekLarge(kPage, 0);
  buffer.Read(&byte, 1);
  EXPECT_FALSE(buffer.IsPageLoaded(0));
  EXPECT_EQ(source->GetBuffer()[0], 'D');
}

TEST(FileMappedBufferTest, DirtyPagesReachTheSourceOnDetachAttachAndDestruction) {
  std::vector<uint8_t> data = Pattern(kPage + 100);
  // Way 0 detaches, way 1 attaches another source and way 2 does neither, which leaves the work to
  // the destructor at the end of the inner scope.
  for (int way = 0; way < 3; ++way) {
    auto source = Source(data);
    auto other = Source(Pattern(10));
    {
      EFileMappedBuffer buffer;
      buffer.Attach(source.get());
      buffer.SeekLarge(kPage + 98, 0);
      // The source ends at kPage + 100 and the write at kPage + 102, so writing back must make the
      // source two bytes longer, not just change it.
      EXPECT_EQ(buffer.Write("WXYZ", 4), 4u);  // two bytes past the old end
      if (way == 0) buffer.Detach();
      if (way == 1) buffer.Attach(other.get());
    }
    std::vector<uint8_t> expected = data;
    expected.resize(kPage + 102);
    std::memcpy(expected.data() + kPage + 98, "WXYZ", 4);
    EXPECT_EQ(Contents(*source), expected) << way;
  }
}

TEST(FileMappedBufferTest, FailedCommitsRetryAfterAnEviction) {
  auto source = Source(Pattern(2 * kPage));
  EFileMappedBuffer buffer;
  buffer.Attach(source.get());
  uint8_t byte;
  buffer.Read(&byte, 1);
  // Page 0 is loaded and clean. The commit for page 1 fails once, page 0 is dropped to make room,
  // and the second try succeeds.
  platform::FailNextCommits(1);
  buffer.SeekLarge(kPage, 0);
  EXPECT_EQ(buffer.Read(&byte, 1), 1u);  // page 0 made room
  EXPECT_FALSE(buffer.IsPageLoaded(0));
  // Without a source a failed commit ends the write early.
  EFileMappedBuffer bare;
  platform::FailNextCommits(1);
  // With no source the pages are the file itself, so none can be dropped for a retry. The write
  // reports 0 bytes; the one planned failure is then used up and the same write goes through.
  EXPECT_EQ(bare.Write("abc", 3), 0u);
  EXPECT_EQ(bare.Write("abc", 3), 3u);
}

TEST(FileMappedBufferTest, DirectAccess) {
  EFileMappedBuffer buffer;
  std::vector<uint8_t> data = Pattern(kPage + 50);
  buffer.Write(data.data(), static_cast<uint32_t>(data.size()));
  // The size goes in as the number wanted and comes back as the number available at the returned
  // address.
  uint32_t size = 16;
  uint8_t* p = buffer.GetReadBuffer(100, size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(p, data.data() + 100, 16), 0);
  size = 200;  // spans the pages and runs past the length
  p = buffer.GetReadBuffer(kPage - 100, size);
  ASSERT_NE(p, nullptr);
  // 100 bytes are left in the first page and 50 in the second, which gives 150 of the 200 asked
  // for.
  EXPECT_EQ(size, 150u);
  EXPECT_EQ(std::memcmp(p, data.data() + kPage - 100, 150), 0);
  size = 5;
  // Exactly at the end there is nothing to show: null, and a size of 0.
  EXPECT_EQ(buffer.GetReadBuffer(kPage + 50, size), nullptr);
  EXPECT_EQ(size, 0u);

  // A write buffer inside one page extends the length at commit.
  p = buffer.GetWriteBuffer(kPage + 40, 20);
  ASSERT_NE(p, nullptr);
  std::memset(p, 'w', 20);
  buffer.CommitBuffer(30);  // at most the size asked
  // The commit of 30 is cut to the 20 asked for, so the length becomes kPage + 40 + 20.
  EXPECT_EQ(buffer.GetLargeLength(), kPage + 60u);
  // One across pages is a copy that reaches the pages at commit.
  p = buffer.GetWriteBuffer(kPage - 2, 4);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "ABCD", 4);
  // Three of the four bytes are committed. They land at kPage - 2, kPage - 1 and kPage, and the
  // byte at kPage + 1 keeps its old value, as the last check shows.
  buffer.CommitBuffer(3);
  buffer.ReleaseBuffer();
  char out[5] = {};
  buffer.SeekLarge(kPage - 2, 0);
  buffer.Read(out, 4);
  EXPECT_EQ(std::string(out, 4), std::string("ABC") + static_cast<char>(data[kPage + 1]));
}

TEST(FileMappedBufferTest, DuplicateSeesTheSourceOnly) {
  auto source = Source(Pattern(1000));
  EFileMappedBuffer buffer;
  buffer.Attach(source.get());
  // This write stays in a page of the first buffer. The copy reads the source, so it sees the old
  // bytes, and it starts at 0 although the first buffer stands at 3.
  buffer.Write("new", 3);
  std::unique_ptr<ZSLFileObject> copy(buffer.Duplicate());
  EXPECT_EQ(copy->GetLength(), 1000u);
  EXPECT_EQ(copy->GetPosition(), 0u);
  uint8_t out[3];
  EXPECT_EQ(copy->Read(out, 3), 3u);
  EXPECT_NE(std::memcmp(out, "new", 3), 0);
  // Without a source there is nothing to share: the copy is an empty file and not null, and it
  // outlives the temporary it came from.
  std::unique_ptr<ZSLFileObject> empty(EFileMappedBuffer().Duplicate());
  EXPECT_EQ(empty->GetLength(), 0u);
}

TEST(StreamFileBufferTest, SeeksDiscardFromTheFront) {
  struct Case {
    int32_t distance, origin;
    std::string rest;
  } cases[] = {{2, 0, "cdef"}, {2, 1, "cdef"}, {0, 2, ""}, {-2, 2, "ef"}, {-3, 0, "abcdef"}, {100, 0, ""}, {5, 2, ""}};
  for (const Case& c : cases) {
    EStreamFileBuffer queue;
    EXPECT_EQ(queue.Write("abcdef", 6), 6u);
    EXPECT_EQ(queue.GetLength(), 6u);
    EXPECT_EQ(queue.Seek(c.distance, c.origin), 0u);
    EXPECT_EQ(queue.GetPosition(), 0u);
    char out[8];
    uint32_t n = queue.Read(out, 8);
    EXPECT_EQ(std::string(out, n), c.rest) << c.distance << "/" << c.origin;
  }
  EStreamFileBuffer queue;
  EXPECT_EQ(queue.GetOpenFlags(), 6u);
  EXPECT_EQ(queue.SetEndOfFile(), ZSL_FAILURE);
  queue.Write("x", 1);
  std::unique_ptr<ZSLFileObject> copy(queue.Duplicate());
  EXPECT_EQ(copy->GetLength(), 0u);
  EXPECT_TRUE(queue.IsKindOf(&ZSLFileObject::m_RuntimeClass));
  EXPECT_TRUE(queue.IsKindOf(&EStreamBuffer::m_RuntimeClass));
  // The object is reached through two bases, so the cast names EStreamBuffer first to pick the
  // address that DynamicCast must return for that class.
  EXPECT_EQ(queue.DynamicCast(&EStreamBuffer::m_RuntimeClass), static_cast<ZSLObject*>(static_cast<EStreamBuffer*>(&queue)));
  EXPECT_STREQ(queue.GetClassName(), "EStreamFileBuffer");
}

TEST(SyncStreamFileTest, AReaderGetsWhatWasWrittenWhenTheStreamEnds) {
  ESyncStreamFile stream;
  stream.BeginStream(ESyncStreamFile::kUnknownLength, nullptr);
  std::vector<uint8_t> data = Pattern(40);
  stream.Write(data.data(), 40);
  uint32_t got = 0;
  uint8_t out[100];
  std::thread reader([&] { got = stream.Read(out, 100); });
  // Gives the reader time to block: 40 bytes are there, 100 are wanted and the length is unknown,
  // so the read waits for EndStream. The result is the same if the reader starts late.
  platform::Sleep(30);
  stream.EndStream();
  reader.join();
  EXPECT_EQ(got, 40u);
  EXPECT_EQ(std::memcmp(out, data.data(), 40), 0);
  EXPECT_EQ(stream.GetOpenFlags(), ZSLFileObject::modeRead);
  EXPECT_EQ(stream.Read(out, 100), 0u);
}

TEST(SyncStreamFileTest, SpooledBlocksLeaveMemory) {
  auto spool = std::make_unique<EMemoryFile>();
  // Declared before the stream, so it is destroyed after it; the stream keeps its blocks there.
  spool->Create(0);
  ESyncStreamFile stream;
  stream.BeginStream(65536, spool.get());
  EXPECT_EQ(stream.GetLength(), 65536u);
  std::vector<uint8_t> data = Pattern(65536);
  // The writes do not line up with the blocks of 65536 / 4 = 16384 bytes, so some are split
  // between two. The last one is 536 bytes long.
  for (uint32_t at = 0; at < 65536; at += 1000) stream.Write(data.data() + at, std::min<uint32_t>(1000, 65536 - at));
  ASSERT_EQ(stream.GetBlockCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(stream.IsBlockSpooled(i)) << i;
  EXPECT_EQ(Contents(*spool), data);
  // Reading brings each block back while it is read.
  std::vector<uint8_t> back(65536);
  // 20000 bytes use up block 0 and go 3616 bytes into block 1. The finished block leaves memory
  // again and the one being read stays.
  EXPECT_EQ(stream.Read(back.data(), 20000), 20000u);
  EXPECT_TRUE(stream.IsBlockSpooled(0));
  EXPECT_FALSE(stream.IsBlockSpooled(1));
  // The copy starts at the stream's position but keeps its own, so reading the stream to its end
  // does not move it.
  std::unique_ptr<ZSLFileObject> copy(stream.Duplicate());
  EXPECT_EQ(copy->GetLength(), 65536u);
  EXPECT_EQ(copy->GetPosition(), 20000u);
  stream.EndStream();
  // After the end a read gives what is left, 65536 - 20000 = 45536 bytes, instead of waiting for
  // the rest of the 50000.
  EXPECT_EQ(stream.Read(back.data() + 20000, 50000), 45536u);
  EXPECT_EQ(back, data);
  std::vector<uint8_t> copied(65536);
  copy->Seek(0, 0);
  EXPECT_EQ(copy->Read(copied.data(), 65536), 65536u);
  EXPECT_EQ(copied, data);
}

TEST(SyncStreamFileTest, WriterAndReaderRunTogether) {
  auto spool = std::make_unique<EMemoryFile>();
  spool->Create(0);
  ESyncStreamFile stream;
  stream.BeginStream(ESyncStreamFile::kUnknownLength, spool.get());
  std::vector<uint8_t> data = Pattern(200000, 3);
  std::thread writer([&] {
    // The steps are 1, 8, 57, 400, 2801, 1608 and so on, so writes end at ever different places
    // within the blocks. The last one is cut to what is left.
    for (uint32_t at = 0, step = 1; at < data.size(); at += step, step = step * 7 % 9000 + 1) {
      stream.Write(data.data() + at, std::min<uint32_t>(step, static_cast<uint32_t>(data.size()) - at));
      if (step % 5 == 0) platform::Sleep(0);
    }
    // The reading loop stops when Read returns 0, which happens only once the stream has ended;
    // without this call it would wait for ever.
    stream.EndStream();
  });
  std::vector<uint8_t> back;
  uint8_t buffer[3001];
  while (uint32_t n = stream.Read(buffer, sizeof(buffer))) back.insert(back.end(), buffer, buffer + n);
  writer.join();
  EXPECT_EQ(back, data);
  EXPECT_EQ(stream.GetLength(), 200000u);
}

TEST(SyncStreamFileTest, SeekWaitsForTheBytes) {
  ESyncStreamFile stream;
  stream.BeginStream(ESyncStreamFile::kUnknownLength, nullptr);
  stream.Write("0123456789", 10);
  EXPECT_EQ(stream.Seek(4, 0), 4u);
  uint32_t position = 0;
  // Only 10 bytes are there, so a seek to 50 has to wait. The 60 bytes written next bring the
  // total to 70 and let it finish.
  std::thread seeker([&] { position = stream.Seek(50, 0); });
  platform::Sleep(20);
  std::vector<uint8_t> more(60, 'x');
  stream.Write(more.data(), 60);
  seeker.join();
  EXPECT_EQ(position, 50u);
  // From here on a seek past the last byte returns at once instead of waiting for more.
  stream.EndStream();
  EXPECT_EQ(stream.Seek(100, 0), 50u);  // the end came first: the position stays
  // From the end of 70 bytes, 5 back is 65.
  EXPECT_EQ(stream.Seek(-5, 2), 65u);
  EXPECT_EQ(stream.GetLength(), 70u);
}

}  // namespace
