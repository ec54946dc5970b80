#include "system/s_queue_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace s_queue_buffer_test {

using MSystem::SQueueBuffer;

std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) >> 2);
  return s;
}

// A stream that hands out its bytes and logs the size of every read.
class LoggedIn : public MSystem::SInputStream {
 public:
  explicit LoggedIn(std::string data) : m_data(std::move(data)) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    size_t n = std::min<size_t>(bytes, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    reads.push_back(static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
  }
  std::vector<uint32_t> reads;

 private:
  std::string m_data;
  size_t m_pos = 0;
};

std::string ReadAll(SQueueBuffer& queue) {
  std::string out(queue.GetQueuedBytes(), '\0');
  EXPECT_EQ(queue.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
  return out;
}

TEST(SystemQueueBufferTest, WritesFillTheLastChunkBeforeMakingAnother) {
  SQueueBuffer queue;
  std::string data = Pattern(5000);
  EXPECT_EQ(queue.Write(data.data(), 5000), 5000u);
  ASSERT_EQ(queue.GetChunkCount(), 1u);
  EXPECT_EQ(queue.GetChunkCapacity(0), 5056u);
  EXPECT_EQ(queue.Write("0123456789", 10), 10u);
  EXPECT_EQ(queue.GetChunkCount(), 1u);
  EXPECT_EQ(queue.GetLength(), 5010u);
  // Small writes start chunks of 1,024 bytes; a write that overflows spills.
  SQueueBuffer small;
  small.Write("abc", 3);
  EXPECT_EQ(small.GetChunkCapacity(0), 1024u);
  std::string more = Pattern(1500, 2);
  small.Write(more.data(), 1500);
  EXPECT_EQ(small.GetChunkCount(), 2u);
  EXPECT_EQ(small.GetChunkCapacity(1), 1024u);  // the 479 bytes past the first chunk
  EXPECT_EQ(ReadAll(small), "abc" + more);
  EXPECT_EQ(small.GetChunkCount(), 0u);
}

TEST(SystemQueueBufferTest, PeekMergesChunksAndConsumeTakesThePendingRead) {
  SQueueBuffer queue;
  std::string a = Pattern(1024, 1), b = Pattern(1024, 2), c = Pattern(2000, 3);
  // Three separate chunks: each reservation lands in a new chunk while a
  // read is pending.
  for (const std::string* part : {&a, &b, &c}) {
    uint32_t none = 0;
    queue.PeekContiguous(none);
    unsigned char* space = queue.PutBuffer(static_cast<uint32_t>(part->size()));
    std::memcpy(space, part->data(), part->size());
    queue.CommitBuffer(static_cast<uint32_t>(part->size()));
  }
  ASSERT_EQ(queue.GetChunkCount(), 3u);
  uint32_t n = 3000;
  unsigned char* front = queue.PeekContiguous(n);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(n, 3000u);
  std::string all = a + b + c;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(front), 3000), all.substr(0, 3000));
  queue.ConsumeBuffer(-1);
  EXPECT_EQ(queue.GetLength(), 1048u);
  EXPECT_EQ(ReadAll(queue), all.substr(3000));

  // Peeking more than is queued lowers n; an empty queue gives null and 0.
  queue.Write("xyz", 3);
  n = 100;
  EXPECT_NE(queue.PeekContiguous(n), nullptr);
  EXPECT_EQ(n, 3u);
  queue.ConsumeBuffer(2);  // at most the pending read
  queue.ConsumeBuffer(5);  // nothing is pending any more
  EXPECT_EQ(ReadAll(queue), "z");
  n = 10;
  EXPECT_EQ(queue.PeekContiguous(n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(SystemQueueBufferTest, ReservationsCountOnlyWhatIsCommitted) {
  SQueueBuffer queue;
  EXPECT_EQ(queue.PutBuffer(0), nullptr);
  unsigned char* space = queue.PutBuffer(100);
  ASSERT_NE(space, nullptr);
  std::memset(space, 'r', 100);
  EXPECT_EQ(queue.GetLength(), 0u);
  queue.CommitBuffer(40);
  EXPECT_EQ(queue.GetLength(), 40u);
  queue.CommitBuffer(40);  // the other 60 bytes were dropped
  EXPECT_EQ(queue.GetLength(), 40u);
  // Write commits an open reservation in full first.
  std::memset(queue.PutBuffer(5), 's', 5);
  queue.Write("t", 1);
  EXPECT_EQ(ReadAll(queue), std::string(40, 'r').append("sssss").append("t"));
  // Read ends an open reservation: nothing of it appears later.
  queue.PutBuffer(8);
  char out[4];
  EXPECT_EQ(queue.Read(out, 4), 0u);
  queue.CommitBuffer(8);
  EXPECT_EQ(queue.GetLength(), 0u);
}

TEST(SystemQueueBufferTest, StreamInputComesInPiecesOf1024) {
  SQueueBuffer queue;
  std::string data = Pattern(2500);
  LoggedIn in(data);
  EXPECT_EQ(queue.ReadFrom(&in), 2500);
  EXPECT_EQ(in.reads, (std::vector<uint32_t>{1024, 1024, 452, 0}));
  EXPECT_EQ(ReadAll(queue), data);

  LoggedIn limited(data);
  EXPECT_EQ(queue.ReadFrom(&limited, 1500), 1500);
  EXPECT_EQ(limited.reads, (std::vector<uint32_t>{1024, 476}));
  queue.Clear();

  LoggedIn text(std::string("abc\x1A" "def"));
  EXPECT_EQ(queue.ReadTextFrom(&text), 3);
  EXPECT_EQ(ReadAll(queue), "abc");
  EXPECT_EQ(queue.ReadFrom(nullptr), 0);
}

TEST(SystemQueueBufferTest, FileFaceIsAQueue) {
  SQueueBuffer queue;
  queue.Write("data", 4);
  EXPECT_FALSE(queue.IsSeekable());
  EXPECT_EQ(queue.Seek(2, 0), 0u);
  EXPECT_EQ(queue.GetPosition(), 0u);
  EXPECT_EQ(queue.SetEndOfFile(), 1);
  EXPECT_EQ(queue.GetLength(), 4u);
  MSystem::SFileInterface* copy = queue.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLength(), 0u);
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(copy)->GetClassName(), "MSystem::SQueueBuffer");
  EXPECT_NE(MSystem::zsl_file_cast<SQueueBuffer>(static_cast<MSystem::SFileOpener*>(copy)), nullptr);
  delete copy;
  queue.Clear();
  EXPECT_EQ(queue.GetLength(), 0u);
  EXPECT_EQ(queue.GetChunkCount(), 0u);
}

// Long random sequences of every operation beside a plain byte deque: the
// bytes handed out and the counts agree at every step. Byte values count up
// through every byte ever offered, so a lost, doubled or moved byte shows.
TEST(SystemQueueBufferTest, AgreesWithAByteDequeOnRandomSequences) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    SQueueBuffer queue;
    std::deque<unsigned char> model;
    uint32_t pendingRead = 0;
    uint32_t pendingWrite = 0;
    unsigned char reservedBase = 0;
    unsigned char next = 0;
    auto sizeOf = [&]() -> uint32_t {
      switch (random() % 4) {
        case 0: return random() % 8;
        case 1: return random() % 1100;
        case 2: return 1000 + random() % 100;
        default: return random() % 6000;
      }
    };
    // The model's side of CommitBuffer(k) on the open reservation.
    auto commitModel = [&](uint32_t k) {
      k = std::min(k, pendingWrite);
      for (uint32_t i = 0; i < k; ++i) model.push_back(static_cast<unsigned char>(reservedBase + i));
      pendingWrite = 0;
    };
    for (int step = 0; step < 4000; ++step) {
      switch (random() % 6) {
        case 0: {  // Write (commits an open reservation first)
          commitModel(pendingWrite);
          uint32_t n = random() % 2 ? sizeOf() : random() % 64;
          std::vector<unsigned char> data(n);
          for (auto& b : data) b = next++;
          ASSERT_EQ(queue.Write(data.data(), n), n);
          model.insert(model.end(), data.begin(), data.end());
          break;
        }
        case 1: {  // PutBuffer, filled (replaces an open reservation)
          uint32_t n = sizeOf();
          unsigned char* space = queue.PutBuffer(n);
          ASSERT_EQ(space == nullptr, n == 0);
          reservedBase = next;
          for (uint32_t i = 0; i < n; ++i) space[i] = next++;
          pendingWrite = n;
          break;
        }
        case 2: {  // CommitBuffer
          uint32_t n = random() % 2 ? pendingWrite : sizeOf();
          commitModel(n);
          queue.CommitBuffer(n);
          break;
        }
        case 3: {  // PeekContiguous; a merge ends a reservation, so commit first
          if (pendingWrite) {
            queue.CommitBuffer(pendingWrite);
            commitModel(pendingWrite);
          }
          uint32_t n = sizeOf();
          uint32_t want = std::min<uint32_t>(n, static_cast<uint32_t>(model.size()));
          unsigned char* front = queue.PeekContiguous(n);
          ASSERT_EQ(n, want);
          ASSERT_EQ(front == nullptr, model.empty());
          for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(front[i], model[i]) << "seed " << seed << " step " << step;
          pendingRead = n;
          break;
        }
        case 4: {  // ConsumeBuffer
          int32_t n = random() % 3 == 0 ? -1 : static_cast<int32_t>(sizeOf());
          uint32_t k = n < 0 ? pendingRead : std::min<uint32_t>(n, pendingRead);
          queue.ConsumeBuffer(n);
          model.erase(model.begin(), model.begin() + k);
          pendingRead = 0;
          break;
        }
        default: {  // Read (ends both pendings)
          uint32_t n = sizeOf();
          std::vector<unsigned char> out(n);
          uint32_t want = std::min<uint32_t>(n, static_cast<uint32_t>(model.size()));
          ASSERT_EQ(queue.Read(out.data(), n), want);
          for (uint32_t i = 0; i < want; ++i) ASSERT_EQ(out[i], model[i]) << "seed " << seed << " step " << step;
          model.erase(model.begin(), model.begin() + want);
          pendingRead = pendingWrite = 0;
          break;
        }
      }
      ASSERT_EQ(queue.GetLength(), model.size()) << "seed " << seed << " step " << step;
    }
    queue.CommitBuffer(pendingWrite);
    commitModel(pendingWrite);
    std::string rest = ReadAll(queue);
    ASSERT_EQ(rest.size(), model.size());
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(rest[i]), model[i]);
  }
}

}  // namespace
