#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "support/process_maps.h"

namespace zcs_jit_code_buffer_test {

using ZCSMirel2JIT::CodeBuffer;
using ZCSMirel2JIT::CodeChunk;
using ZCSMirel2JIT::X86CodeBuffer;

// Every chunk record and arena page a test made is gone when it ends.
class CodeBufferTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_committed = platform::JitCommittedBytes();
  }
  void TearDown() override {
    platform::FailNextJitCommits(0);
    EXPECT_EQ(platform::JitCommittedBytes(), m_committed);
    HeapBalancedTest::TearDown();
  }
  size_t m_committed = 0;
};

void Emit(CodeBuffer& b, std::initializer_list<uint8_t> bytes) {
  b.Write(std::data(bytes), static_cast<uint32_t>(bytes.size()));
}

void Bind(uint8_t* fixup, const uint8_t* target) {
  const int32_t rel = static_cast<int32_t>(target - (fixup + 4));
  std::memcpy(fixup, &rel, 4);
}

int Chunks(const CodeBuffer& b) {
  int n = 0;
  for (const CodeChunk* c = b.Head(); c; c = c->next) ++n;
  return n;
}

TEST_F(CodeBufferTest, CodeRunsOnThroughTheLinkAndEarlierJumpsReachLaterChunks) {
  auto* buffer = new X86CodeBuffer;
  EXPECT_STREQ(buffer->GetClassName(), "ZCSMirel2JIT::CodeBuffer");
  EXPECT_EQ(Chunks(*buffer), 0);
  // int f(int n): n == 0 jumps (a jump written before any link) to code in
  // the second chunk; otherwise counts the adds it falls through.
  uint8_t* entry = buffer->GetPosition();
  Emit(*buffer, {0x31, 0xC0});        // xor eax, eax
  Emit(*buffer, {0x85, 0xFF});        // test edi, edi
  uint8_t* jz = buffer->GetPosition() + 2;
  Emit(*buffer, {0x0F, 0x84, 0, 0, 0, 0});  // jz far
  int adds = 0;
  while (Chunks(*buffer) < 2) {
    Emit(*buffer, {0x83, 0xC0, 0x01});  // add eax, 1
    ++adds;
  }
  // The buffer and its two chunk records live in the engine's heap.
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used + 3);
  const CodeChunk* first = buffer->Head();
  EXPECT_LE(first->usable - first->used - first->reserved, CodeBuffer::kDefaultMargin);
  EXPECT_EQ(first->start[first->used - 5], 0xE9);
  Emit(*buffer, {0xC3});  // ret
  uint8_t* far = buffer->GetPosition();
  Emit(*buffer, {0xB8, 0x34, 0x12, 0, 0});  // mov eax, 0x1234
  Emit(*buffer, {0xC3});
  Bind(jz, far);
  ASSERT_FALSE(buffer->Failed());
  ASSERT_TRUE(buffer->Finish());
  for (const CodeChunk* c = buffer->Head(); c; c = c->next) EXPECT_EQ(test_support::PermissionsAt(c->start), "r-xp");
  EXPECT_TRUE(test_support::WritableExecutableMappings().empty());
  auto f = reinterpret_cast<int (*)(int)>(entry);
  EXPECT_EQ(f(1), adds);
  EXPECT_EQ(f(0), 0x1234);
  delete buffer;
}

TEST_F(CodeBufferTest, DataIsAlignedAndNeverMeetsCode) {
  X86CodeBuffer buffer(0x1000);
  std::vector<std::pair<uint8_t*, uint32_t>> data;
  const uint32_t alignments[] = {1, 4, 16, 64, 256};
  for (int i = 0; i < 400; ++i) {
    Emit(buffer, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
    const uint32_t alignment = alignments[i % 5];
    const uint32_t size = 1 + (i * 7) % 40;
    uint8_t* d = buffer.AllocateData(size, alignment);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % alignment, 0u);
    std::memset(d, 0xAB, size);
    data.push_back({d, size});
  }
  ASSERT_FALSE(buffer.Failed());
  EXPECT_GT(Chunks(buffer), 2);
  for (const CodeChunk* c = buffer.Head(); c; c = c->next) {
    EXPECT_LE(uint64_t{c->used} + c->reserved, c->usable);
    // Code holds only the nops and the links.
    const uint32_t code = c->next ? c->used - CodeBuffer::kLinkBytes : c->used;
    for (uint32_t i = 0; i < code; ++i) ASSERT_EQ(c->start[i], 0x90) << i;
    if (c->next) {
      EXPECT_EQ(c->start[code], 0xE9);
    }
  }
  for (auto [d, size] : data)
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(d[i], 0xAB);
}

TEST_F(CodeBufferTest, OversizedOrMisalignedDataFailsTheBuffer) {
  struct Case {
    uint32_t size, alignment;
  } cases[] = {{0x2000, 16}, {16, 3}, {16, 0}, {16, 8192}, {0xFFFFFFF0, 16}};
  for (const Case& c : cases) {
    X86CodeBuffer buffer(0x1000);
    Emit(buffer, {0x90});
    buffer.AllocateData(c.size, c.alignment);
    EXPECT_TRUE(buffer.Failed()) << c.size << " " << c.alignment;
    EXPECT_FALSE(buffer.Finish());
  }
}

TEST_F(CodeBufferTest, FailedChunksAreReportedAndNothingIsWrittenOutside) {
  // No first chunk, then no second chunk.
  for (int chunksBefore : {0, 1}) {
    X86CodeBuffer buffer(0x1000);
    if (chunksBefore) Emit(buffer, {0x90});
    platform::FailNextJitCommits(1);
    for (int i = 0; i < 2000; ++i) Emit(buffer, {0x90, 0x90, 0x90});
    EXPECT_TRUE(buffer.Failed());
    EXPECT_EQ(Chunks(buffer), chunksBefore);
    // Positions of a failed buffer lie in no chunk, so fix-ups bound there
    // touch no code.
    EXPECT_FALSE(buffer.Contains(buffer.GetPosition(), 4));
    EXPECT_NE(buffer.AllocateData(16, 16), nullptr);
    EXPECT_FALSE(buffer.Finish());
  }
}

TEST_F(CodeBufferTest, WritesAfterFinishOrLongerThanAllowedFail) {
  X86CodeBuffer finished;
  Emit(finished, {0xC3});
  ASSERT_TRUE(finished.Finish());
  EXPECT_FALSE(finished.Grow());  // its link would be written into read-execute code
  EXPECT_TRUE(finished.Failed());
  EXPECT_EQ(Chunks(finished), 1);
  Emit(finished, {0x90});  // would fault on a read-execute page
  EXPECT_TRUE(finished.Failed());

  X86CodeBuffer empty;
  empty.Write(nullptr, 0);  // nothing to write
  EXPECT_FALSE(empty.Failed());

  X86CodeBuffer longWrite;
  std::vector<uint8_t> bytes(CodeBuffer::kMaxWrite + 1, 0x90);
  longWrite.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_TRUE(longWrite.Failed());

  // A margin too small for the longest write and the link is raised.
  X86CodeBuffer noMargin(0x1000, 0);
  for (int i = 0; i < 3000; ++i) Emit(noMargin, {0x90, 0x90, 0x90});
  EXPECT_FALSE(noMargin.Failed());

  X86CodeBuffer longest(0x1000);
  bytes.pop_back();
  for (int i = 0; i < 300; ++i) longest.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_FALSE(longest.Failed());
  EXPECT_TRUE(longest.Finish());
}

TEST_F(CodeBufferTest, ThreadsBuildRunAndFreeBuffersAtOnce) {
  // Each thread makes buffers of its own while the others free theirs: the
  // arena hands every run to one buffer only.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 20; ++round) {
        X86CodeBuffer buffer(0x1000);
        uint8_t* entry = buffer.GetPosition();
        const int value = t * 1000 + round;
        for (int i = 0; i < 300; ++i) Emit(buffer, {0x90, 0x90, 0x90, 0x90, 0x90});
        const uint8_t mov[5] = {0xB8, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0};
        buffer.Write(mov, 5);
        Emit(buffer, {0xC3});
        if (!buffer.Finish() || reinterpret_cast<int (*)()>(entry)() != value) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A buffer that takes its pages through its own operations releases them
// through its own FreePages.
class CountingBuffer : public X86CodeBuffer {
 public:
  CountingBuffer(int* allocated, int* freed) : X86CodeBuffer(0x1000), m_allocated(allocated), m_freed(freed) {}
  ~CountingBuffer() override { ReleaseChunks(); }
  void* AllocatePages(uint32_t* size) override {
    ++*m_allocated;
    return X86CodeBuffer::AllocatePages(size);
  }
  void FreePages(void* address, uint32_t size) override {
    ++*m_freed;
    X86CodeBuffer::FreePages(address, size);
  }

 private:
  int* m_allocated;
  int* m_freed;
};

TEST_F(CodeBufferTest, OverriddenPageOperationsAllocateAndFreeEveryChunk) {
  int allocated = 0, freed = 0;
  {
    CountingBuffer buffer(&allocated, &freed);
    for (int i = 0; i < 3000; ++i) Emit(buffer, {0x90, 0x90, 0x90});
    EXPECT_GT(Chunks(buffer), 2);
    EXPECT_EQ(allocated, Chunks(buffer));
  }
  EXPECT_EQ(freed, allocated);
}

}  // namespace
