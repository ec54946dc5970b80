// The context's word stack: growth, its bounds for Pointers, and the
// stack operations at their edges.
#include <gtest/gtest.h>

#include <memory>

#include "vantor/vantor_stack_buffer.h"

using namespace Vantor;

namespace {

TEST(VantorStackBuffer, NewStackAndGrowth) {
  auto stack = std::make_shared<LStackBuffer>(256);
  EXPECT_EQ(stack->m_capacity, 256u);
  EXPECT_EQ(stack->m_sp, 0);
  EXPECT_EQ(stack->m_tp, -1);
  EXPECT_EQ(stack->m_chain, -1);
  EXPECT_EQ(stack->GetBufferBytes(), 0u);
  for (int64_t i = 0; i < 300; i++) {
    LStackWord word;
    word.integer = i;
    ASSERT_TRUE(stack->PushWord(word));
  }
  EXPECT_EQ(stack->m_capacity, 512u);
  EXPECT_EQ(stack->GetBufferBytes(), 300u * 8);
  EXPECT_EQ(stack->StackAt(0).integer, 299);
  EXPECT_EQ(stack->WordAt(0).integer, 0);
  EXPECT_EQ(stack->WordAt(300).integer, 0);  // beyond the words in use
  EXPECT_EQ(stack->WordAt(-1).integer, 0);
  // A small stack grows to 256 first; new words are zero.
  LStackBuffer small(32);
  ASSERT_TRUE(small.Grow(33));
  EXPECT_EQ(small.m_capacity, 256u);
  ASSERT_TRUE(small.PushZeros(100));
  EXPECT_EQ(small.StackAt(5).bits, 0u);
  small.PopWords(1000);
  EXPECT_EQ(small.m_sp, 0);
  EXPECT_EQ(small.PopWord().bits, 0u);
}

TEST(VantorStackBuffer, GrowthStopsAtTheCap) {
  LStackBuffer stack(16);
  EXPECT_FALSE(stack.Grow(LStackBuffer::kMaxWords + 1));
  EXPECT_EQ(stack.m_capacity, 16u);
  EXPECT_FALSE(stack.PushZeros(UINT32_MAX));
  EXPECT_EQ(stack.m_sp, 0);
  EXPECT_TRUE(stack.Grow(1000));
  EXPECT_EQ(stack.m_capacity, 1024u);
  EXPECT_TRUE(stack.Grow(5));  // not above the capacity: nothing changes
  EXPECT_EQ(stack.m_capacity, 1024u);
}

}  // namespace

#include "vantor/vantor_pointer.h"

namespace {

TEST(VantorStackBuffer, PointersAreBoundedByTheWordsInUse) {
  auto stack = std::make_shared<LStackBuffer>(256);
  ASSERT_TRUE(stack->PushZeros(4));
  auto* pointer = new LPointerObj(nullptr);
  pointer->SetPointer(stack, 0, 0xFFFFFFFF);
  EXPECT_EQ(pointer->GetElementCount(), 32);
  stack->PopWords(2);
  stack->RefreshPointers();
  EXPECT_EQ(pointer->GetElementCount(), 16);
  EXPECT_EQ(pointer->GetPointer(16, 1), nullptr);
  // Growth moves the words; the Pointer follows.
  ASSERT_TRUE(stack->PushZeros(1000));
  EXPECT_EQ(pointer->GetPointer(0, 8), reinterpret_cast<uint8_t*>(stack->m_words));
  LPtr<LPointerObj>::Release(pointer);
}

}  // namespace
