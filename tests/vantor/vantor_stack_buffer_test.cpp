// The context's word stack: growth, its bounds for Pointers, and the
// stack operations at their edges.
#include <gtest/gtest.h>

#include <memory>

#include "vantor/vantor_stack_buffer.h"


namespace vantor_stack_buffer_test {
using namespace Vantor;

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

namespace vantor_stack_buffer_test {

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

#include "tests/vantor/vantor_test_machine.h"

namespace vantor_stack_buffer_test {

struct GrowthCase {
  uint32_t before;
  uint32_t request;
  uint32_t after;
};

TEST(VantorStackBuffer, GrowthSteps) {
  const GrowthCase cases[] = {
      {64, 64, 64},      // not above the capacity: unchanged
      {64, 65, 256},     // the first step is 256 words at least
      {256, 257, 512},   // doubling
      {300, 1000, 1200},  // doubling from an odd capacity
      {0, 1, 256},       // an empty stack
      {0, 0, 0},
      {300, LStackBuffer::kMaxWords, LStackBuffer::kMaxWords},  // the last doubling stops at the cap
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " for " << c.request);
    LStackBuffer stack(c.before);
    ASSERT_EQ(stack.m_capacity, c.before);
    // Words written before the growth survive it; the new words are zero.
    for (uint32_t i = 0; i < c.before && i < 8; i++) stack.m_words[i].bits = 0xA5A5000000000000u + i;
    ASSERT_TRUE(stack.Grow(c.request));
    EXPECT_EQ(stack.m_capacity, c.after);
    EXPECT_EQ(stack.size(), size_t(c.after) * 8);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(stack.m_words), stack.data());
    for (uint32_t i = 0; i < c.before && i < 8; i++) EXPECT_EQ(stack.m_words[i].bits, 0xA5A5000000000000u + i);
    for (uint32_t i = c.before; i < c.after && i < c.before + 64; i++) EXPECT_EQ(stack.m_words[i].bits, 0u);
    if (c.after > c.before) {
      EXPECT_EQ(stack.m_words[c.after - 1].bits, 0u);
    }
  }
}

// The size Pointers see is the words in use, never the capacity.
TEST(VantorStackBuffer, SizeIsTheWordsInUse) {
  LStackBuffer stack(64);
  EXPECT_EQ(stack.GetBufferBytes(), 0u);
  ASSERT_TRUE(stack.PushZeros(3));
  EXPECT_EQ(stack.GetBufferBytes(), 24u);
  ASSERT_TRUE(stack.Grow(5000));
  EXPECT_EQ(stack.GetBufferBytes(), 24u);
  stack.PopWords(3);
  EXPECT_EQ(stack.GetBufferBytes(), 0u);
  LStackBuffer empty;
  EXPECT_EQ(empty.GetBufferBytes(), 0u);
  EXPECT_EQ(empty.m_capacity, 0u);
}

class VantorStackBufferPointers : public VantorTest::BalancedTest {};

// A Pointer to a slot reads that slot's value after the words moved, and
// a Pointer over the whole stack sees the new top only as far as its cut
// bound allows.
TEST_F(VantorStackBufferPointers, PointerFollowsTheGrowth) {
  auto stack = std::make_shared<LStackBuffer>(64);
  for (int64_t i = 0; i < 40; i++) {
    LStackWord word;
    word.integer = 1000 + i;
    ASSERT_TRUE(stack->PushWord(word));
  }
  auto* slot = new LPointerObj(nullptr);
  slot->SetPointer(stack, 8 * 37, 8);
  auto* whole = new LPointerObj(nullptr);
  whole->SetPointer(stack, 0, 0xFFFFFFFF);
  const uint8_t* before = stack->data();
  ASSERT_TRUE(stack->Grow(100000));
  ASSERT_NE(stack->data(), before);  // large enough a growth to move the words
  EXPECT_EQ(slot->LoadInteger(0, typeInt64), 1037);
  EXPECT_EQ(slot->GetPointer(0, 8), stack->data() + 8 * 37);
  EXPECT_EQ(whole->GetElementCount(), 40 * 8);
  EXPECT_EQ(whole->LoadInteger(8 * 39, typeInt64), 1039);
  EXPECT_EQ(whole->GetPointer(8 * 40, 8), nullptr);  // beyond the top
  // Storing through the Pointer reaches the stack's own word.
  ASSERT_TRUE(slot->StoreInteger(0, typeInt64, -5));
  EXPECT_EQ(stack->WordAt(37).integer, -5);
  LPtr<LPointerObj>::Release(slot);
  LPtr<LPointerObj>::Release(whole);
  EXPECT_EQ(stack->m_pFirstPointer, nullptr);
}

}  // namespace
