/*
 * Exercises an arena that hands out 16-byte aligned pieces of pooled blocks and gives a request
 * above half the block size a large block of its own. Pieces are not freed singly: Reset starts
 * over with the pooled blocks, and RewindTo steps back within the current one. The tests judge
 * this from the addresses returned and from GetTotalSize, which counts whole blocks rather than
 * bytes handed out.
 */
#include "system/s_stack_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "../support/heap_balance.h"
#include "platform/virtual_memory.h"
#include "system/zsl_stub.h"

namespace s_stack_buffer_test {

using MSystem::SStackBuffer;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class StackBufferTest : public HeapBalancedTest {};

TEST_F(StackBufferTest, SmallAllocationsAreAlignedAndPacked) {
  SStackBuffer buffer;
  EXPECT_EQ(buffer.GetBlockSize(), 4096u);
  // No block exists until the first Allocate.
  EXPECT_EQ(buffer.GetTotalSize(), 0u);
  void* a = buffer.Allocate(1);
  void* b = buffer.Allocate(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Address(a) % 16, 0u);
  // Sizes round up to 16, so one byte takes 16 and 17 bytes take 32. A request for 0 bytes still
  // gets the next free address.
  EXPECT_EQ(Address(b), Address(a) + 16);
  void* c = buffer.Allocate(17);
  EXPECT_EQ(Address(c), Address(b) + 16);
  EXPECT_EQ(Address(buffer.Allocate(0)), Address(c) + 32);
  EXPECT_EQ(buffer.GetTotalSize(), 4096u);
  std::memset(c, 0xAB, 17);  // usable memory (ASan checks the bounds)
}

TEST_F(StackBufferTest, HalfTheBlockIsPooledAndMoreGetsALargeBlock) {
  SStackBuffer buffer;
  void* pooled = buffer.Allocate(2048);
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(buffer.GetTotalSize(), 4096u);
  void* large = buffer.Allocate(2049);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(Address(large) % 16, 0u);
  // A large block counts with the exact size asked for plus 16 bytes, without rounding.
  EXPECT_EQ(buffer.GetTotalSize(), 4096u + 2049 + 16);
  std::memset(large, 1, 2049);
  // The pooled block still serves: 2,048 more bytes would not fit after the
  // first (offset 16 + 2,048 + 2,048 > 4,096), so a second block is made.
  void* next = buffer.Allocate(2048);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(buffer.GetTotalSize(), 2 * 4096u + 2049 + 16);
  buffer.Reset();
  EXPECT_EQ(buffer.GetTotalSize(), 2 * 4096u);  // large blocks freed, pooled kept
}

TEST_F(StackBufferTest, ResetReusesTheSameAddresses) {
  SStackBuffer buffer;
  void* first = buffer.Allocate(100);
  // 100 bytes round up to 112, so the first block holds 62 of these pieces and later ones 63 each;
  // 200 pieces need four blocks. The second round must walk through the same four.
  for (int i = 0; i < 200; ++i) ASSERT_NE(buffer.Allocate(64), nullptr);
  uint64_t total = buffer.GetTotalSize();
  EXPECT_EQ(buffer.Reset(), 0);
  EXPECT_EQ(buffer.Allocate(100), first);
  for (int i = 0; i < 200; ++i) ASSERT_NE(buffer.Allocate(64), nullptr);
  EXPECT_EQ(buffer.GetTotalSize(), total);  // a steady workload stops allocating
}

TEST_F(StackBufferTest, RewindWorksOnlyInTheCurrentBlock) {
  SStackBuffer buffer;
  buffer.SetBlockSize(256);
  // 128 is exactly half of 256, so this piece is still pooled.
  void* early = buffer.Allocate(128);
  void* a = buffer.Allocate(64);  // first block: 16 + 128 + 64 = 208
  // 208 + 64 = 272 is more than 256.
  void* b = buffer.Allocate(64);  // does not fit: second block
  void* c = buffer.Allocate(32);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(buffer.GetTotalSize(), 512u);
  EXPECT_EQ(buffer.RewindTo(a), 1);      // earlier block: nothing changes
  EXPECT_EQ(buffer.RewindTo(early), 1);
  // The piece directly follows c, which proves that the two refused rewinds did not move the fill
  // mark.
  EXPECT_EQ(buffer.Allocate(32), static_cast<uint8_t*>(c) + 32);
  EXPECT_EQ(buffer.RewindTo(c), 0);
  EXPECT_EQ(buffer.Allocate(16), c);
  // After the 16 bytes at c the used part ends at this very address, so it is refused although it
  // lies inside the block.
  EXPECT_EQ(buffer.RewindTo(static_cast<uint8_t*>(c) + 16), 1);  // past the used part
  // Going back to b also gives up c, which came after it.
  EXPECT_EQ(buffer.RewindTo(b), 0);
  EXPECT_EQ(buffer.Allocate(8), b);
  EXPECT_EQ(buffer.RewindTo(nullptr), 1);
}

TEST_F(StackBufferTest, BlockSizeRule) {
  struct Case {
    uint32_t given, expected;
  } cases[] = {{0, 256}, {100, 256}, {255, 256}, {256, 256}, {257, 272}, {1000, 1008}, {1008, 1008}, {4096, 4096}};
  // Sizes below 256 are raised to 256, others rounded up to a multiple of 16: 257 becomes 272. The
  // total after one small piece shows that the block really has that size.
  for (const Case& c : cases) {
    SStackBuffer buffer;
    buffer.SetBlockSize(c.given);
    EXPECT_EQ(buffer.GetBlockSize(), c.expected) << c.given;
    ASSERT_NE(buffer.Allocate(1), nullptr);
    EXPECT_EQ(buffer.GetTotalSize(), c.expected) << c.given;
  }
}

TEST_F(StackBufferTest, OutOfMemoryGivesNullAndStaysUsable) {
  SStackBuffer buffer;
  // The hook is global, so it must be put back before anything else needs memory.
  void* (*saved)(size_t) = zsl_stub_malloc;
  zsl_stub_malloc = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(buffer.Allocate(16), nullptr);
  // 16 bytes would need a pooled block and 10000 a large one, so both paths meet the failure.
  EXPECT_EQ(buffer.Allocate(10000), nullptr);
  zsl_stub_malloc = saved;
  void* p = buffer.Allocate(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Address(p) % 16, 0u);
  // The failed attempts added nothing to the total.
  EXPECT_EQ(buffer.GetTotalSize(), 4096u);
  // A request too large for any memory fails cleanly.
  EXPECT_EQ(buffer.Allocate(SIZE_MAX - 4), nullptr);
}

TEST_F(StackBufferTest, RuntimeClass) {
  SStackBuffer buffer;
  EXPECT_STREQ(buffer.GetClassName(), "MSystem::SStackBuffer");
  EXPECT_TRUE(buffer.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(buffer.IsKindOf(&ZSLObject::m_RuntimeClass));
}

}  // namespace
