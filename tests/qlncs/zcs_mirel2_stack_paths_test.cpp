// The loop's short ways through the stack block, each driven to the way it
// falls back to: words at sp against the block's edges, other widths and
// other blocks, slots that straddle an edge, returns outside the image, and
// a recursion that fills the stack or is stopped at its deepest call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_stack_paths_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

constexpr uint32_t kStop = STATUS_MACHINE_INTERRUPT;
constexpr uint32_t kBase = ProcessorBench::kStackBase;
constexpr uint32_t kEnd = ProcessorBench::kStackBase + ProcessorBench::kStackLength;

// M byte of a memory form: width code, base register.
constexpr uint8_t Mode(uint8_t width, uint8_t base) { return static_cast<uint8_t>(width | base << 3); }

class StackPathTest : public ProcessorTest {
 protected:
  uint64_t StackWord(uint32_t low) {
    uint64_t v;
    std::memcpy(&v, bench->stack->GetBuffer() + (low - kBase), 8);
    return v;
  }
  void SetStackWord(uint32_t low, uint64_t v) { std::memcpy(bench->stack->GetBuffer() + (low - kBase), &v, 8); }
  void SetSp(uint32_t segment, uint32_t low) { bench->R(REG_SP) = MakeAddress(segment, low); }
  // Every stack word names its offset in its low byte.
  void FillStack() {
    for (uint32_t off = 0; off < ProcessorBench::kStackLength; off += 8)
      SetStackWord(kBase + off, 0x1122334455667700 | off);
  }
};

// --- loads and stores based on sp

struct SpAccessRow {
  const char* name;
  uint8_t op;         // 0x81 load or 0x85 store, both displaced
  uint8_t width;      // width code
  bool inData;        // sp in the data block instead of the stack
  uint32_t spLow;
  int32_t displacement;
  uint32_t status;    // 0: runs to the stop
  uint64_t expected;  // r1 after a load; the word written by a store
};

TEST_F(StackPathTest, SpAccessRows) {
  constexpr uint32_t kData = ProcessorBench::kDataBase;
  constexpr uint32_t kDataEnd = kData + ProcessorBench::kDataLength;
  const SpAccessRow rows[] = {
      {"word inside", 0x81, 0, false, kBase + 0x40, 8, 0, 0x1122334455667748},
      {"last word", 0x81, 0, false, kEnd - 8, 0, 0, 0x11223344556677F8},
      {"first word", 0x81, 0, false, kBase + 8, -8, 0, 0x1122334455667700},
      {"word over the end", 0x81, 0, false, kEnd - 8, 4, STATUS_READ_FAULT, 0},
      {"word at the end", 0x81, 0, false, kEnd, 0, STATUS_READ_FAULT, 0},
      {"word below the base", 0x81, 0, false, kBase, -8, STATUS_READ_FAULT, 0},
      {"word across the base", 0x81, 0, false, kBase, -4, STATUS_READ_FAULT, 0},
      {"signed byte", 0x81, 3, false, kBase + 0x47, 0, 0, 0xFFFFFFFFFFFFFF80},
      {"unsigned half", 0x81, 6, false, kBase + 0x46, 0, 0, 0x8077},
      {"word in another block", 0x81, 0, true, kData + 8, 8, 0, 0xA0A1A2A3A4A5A6A7},
      {"word past another block", 0x81, 0, true, kDataEnd - 4, 0, STATUS_READ_FAULT, 0},
      {"store inside", 0x85, 0, false, kBase + 0x40, 8, 0, 0x0102030405060708},
      {"store last word", 0x85, 0, false, kEnd - 16, 8, 0, 0x0102030405060708},
      {"store over the end", 0x85, 0, false, kEnd - 8, 1, STATUS_WRITE_FAULT, 0},
      {"store below the base", 0x85, 0, false, kBase + 4, -8, STATUS_WRITE_FAULT, 0},
      {"store byte", 0x85, 7, false, kBase + 0x48, 0, 0, 0x08},
      {"store in another block", 0x85, 0, true, kData, 16, 0, 0x0102030405060708},
  };
  for (const SpAccessRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The data block holds one word at kData + 16.
    FillStack();
    bench->stack->GetBuffer()[0x47] = 0x80;
    bench->stack->GetBuffer()[0x46] = 0x77;
    std::memset(bench->data->GetBuffer(), 0, ProcessorBench::kDataLength);
    const uint64_t dataWord = 0xA0A1A2A3A4A5A6A7;
    std::memcpy(bench->DataHost(kData + 16), &dataWord, 8);
    SetSp(row.inData ? bench->dataSegment : bench->stackSegment, row.spLow);
    bench->R(1) = row.op == 0x85 ? 0x0102030405060708 : 0;
    CodeWriter code;
    code.B({row.op, Mode(row.width, REG_SP), 1}).D(static_cast<uint32_t>(row.displacement)).B({0xFD});
    bench->Load(code);
    const Snapshot before(*bench);
    const uint32_t status = bench->Run();
    if (row.status) {
      EXPECT_EQ(status, row.status);
      EXPECT_TRUE(Snapshot(*bench) == before);
      continue;
    }
    ASSERT_EQ(status, kStop);
    EXPECT_EQ(C().m_ip.offset, 7u);
    const uint32_t at = row.spLow + static_cast<uint32_t>(row.displacement);
    if (row.op == 0x81) {
      EXPECT_EQ(bench->R(1), row.expected);
    } else if (row.inData) {
      uint64_t v;
      std::memcpy(&v, bench->DataHost(at), 8);
      EXPECT_EQ(v, row.expected);
    } else if (row.width == 0) {
      EXPECT_EQ(StackWord(at), row.expected);
    } else {
      EXPECT_EQ(bench->stack->GetBuffer()[at - kBase], row.expected);
      EXPECT_EQ(bench->stack->GetBuffer()[at - kBase + 1], 0x77);  // the next byte kept
    }
  }
}

// A block at the same offsets as the stack: its words are its own, not the
// stack's, though both records would hold the offset.
TEST_F(StackPathTest, WordAtSpInAnotherBlockAtTheStacksOffsets) {
  auto* twin = new ZCSMirel2::BufferObject;
  twin->Allocate(ProcessorBench::kStackLength, kBase);
  std::memset(twin->GetBuffer(), 0x5A, ProcessorBench::kStackLength);
  const uint32_t twinSegment = ZCSMirel2::SegmentOf(bench->vm.RegisterObject(twin, ZCSMirel2::kKindLocal));
  ASSERT_NE(twinSegment, bench->stackSegment);
  FillStack();
  SetSp(twinSegment, kBase + 0x18);
  bench->R(1) = 0x0102030405060708;
  bench->Load(CodeWriter().B({0x81, Mode(0, REG_SP), 2}).D(8).B({0x85, Mode(0, REG_SP), 1}).D(0).B({0xFD}));
  ASSERT_EQ(bench->Run(), kStop);
  EXPECT_EQ(bench->R(2), 0x5A5A5A5A5A5A5A5Au);
  uint64_t written;
  std::memcpy(&written, twin->GetBuffer() + 0x18, 8);
  EXPECT_EQ(written, 0x0102030405060708u);
  EXPECT_EQ(StackWord(kBase + 0x18), 0x1122334455667718u);
  EXPECT_EQ(StackWord(kBase + 0x20), 0x1122334455667720u);
}

// --- one slot against the block's edges

struct SlotEdgeRow {
  const char* name;
  std::vector<uint8_t> code;
  uint32_t spLow;
  uint32_t status;
};

TEST_F(StackPathTest, SlotsThatStraddleAnEdgeChangeNothing) {
  const SlotEdgeRow rows[] = {
      {"push across the base", {0xDC, 1}, kBase + 4, STATUS_STACK_EXTENSION},
      {"call across the base", {0xD4, 0, 0, 0, 0}, kBase + 4, STATUS_STACK_EXTENSION},
      {"push above the block", {0xDC, 1}, kEnd + 8, STATUS_STACK_EXTENSION},
      {"push below the block", {0xDC, 1}, kBase - 8, STATUS_STACK_EXTENSION},
      {"pop across the end", {0xDD, 1}, kEnd - 4, STATUS_READ_FAULT},
      {"ret across the end", {0xD8}, kEnd - 4, STATUS_READ_FAULT},
      {"pop below the block", {0xDD, 1}, kBase - 8, STATUS_READ_FAULT},
      {"ret below the block", {0xD8}, kBase - 4, STATUS_READ_FAULT},
  };
  bench->R(1) = 0x99;
  for (const SlotEdgeRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetSp(bench->stackSegment, row.spLow);
    bench->Load(row.code);
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), row.status);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
  // The slots just inside both edges are taken.
  SetSp(bench->stackSegment, kBase + 8);
  bench->Load(CodeWriter().B({0xDC, 1, 0xFD}));
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(StackWord(kBase), 0x99u);
  SetSp(bench->stackSegment, kEnd - 8);
  SetStackWord(kEnd - 8, 0x77);
  bench->Load(CodeWriter().B({0xDD, 2, 0xFD}));
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(bench->R(2), 0x77u);
  EXPECT_EQ(bench->SpLow(), kEnd);
}

// --- returns to addresses outside the image

TEST_F(StackPathTest, RetOutsideTheImageIsAnInvalidInstructionPointer) {
  // ret; nop; then a 10-byte move cut by the image's end.
  const CodeWriter code = CodeWriter().B({0xD8, 0xFE, 0x9B, 1, 0, 0});
  for (const uint32_t target : {6u, 1000u, 0xFFFFFFF0u, 2u}) {
    SCOPED_TRACE(target);
    SetSp(bench->stackSegment, kEnd - 8);
    SetStackWord(kEnd - 8, MakeAddress(bench->codeSegment, target));
    bench->Load(code);
    EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
    EXPECT_EQ(C().m_ip.offset, target);
    EXPECT_EQ(bench->SpLow(), kEnd);
    EXPECT_EQ(std::u16string(C().m_pszException), u"命令ポインタが不正です");
    C().SetErrorMessage(nullptr);
  }
}

// --- recursion

// f: counts the calls below it in r0, r1 is the depth left; at depth 0 it
// stops the machine (0xFD leaves ip on itself).
CodeWriter Recursion() {
  CodeWriter c;
  c.B({0x90, 3, 1});             // 0: r3 = r1
  c.B({0xC2, 3, 5});             // 3: r3 = r3 < r5 (r5 = 1)
  c.B({0xD3, 3}).D(43 - 12);     // 6: depth 0 -> 43
  c.B({0x98, 1, 1}).D(~0u);      // 12: r1 -= 1
  c.B({0xDC, 1});                // 19: push r1
  c.B({0xD4}).D(0);              // 21: call f
  c.B({0xDD, 1});                // 26: pop r1
  c.B({0x98, 1, 1}).D(1);        // 28: r1 += 1
  c.B({0x98, 0, 0}).D(1);        // 35: r0 += 1
  c.B({0xD8});                   // 42: ret
  c.B({0xFD});                   // 43: stop
  c.B({0xD8});                   // 44: ret
  return c;
}

TEST_F(StackPathTest, RecursionStoppedAtItsDeepestCallGoesOn) {
  for (const uint64_t depth : {1u, 7u, 15u}) {
    SCOPED_TRACE(depth);
    bench->R(0) = 0, bench->R(1) = depth, bench->R(5) = 1;
    SetSp(bench->stackSegment, kEnd - 8);
    SetStackWord(kEnd - 8, kHostReturnSentinel);
    bench->Load(Recursion());
    ASSERT_EQ(bench->Run(), kStop);
    EXPECT_EQ(C().m_ip.offset, 43u);
    EXPECT_EQ(bench->R(1), 0u);
    EXPECT_EQ(bench->SpLow(), kEnd - 8 - 16 * depth);
    // The host takes the stop and lets it go on past the 0xFD.
    C().ClearStatus(kStop);
    C().m_ip.offset = 44;
    EXPECT_EQ(bench->Run(), STATUS_FAR_JUMP);
    EXPECT_EQ(C().GetIP(), kHostReturnSentinel);
    EXPECT_EQ(bench->R(0), depth);
    EXPECT_EQ(bench->R(1), depth);
    EXPECT_EQ(bench->SpLow(), kEnd);
  }
}

TEST_F(StackPathTest, RecursionThatFillsTheStackWaitsAtTheCall) {
  // 31 free slots below the sentinel: 15 levels of two slots, then the
  // sixteenth level's push takes the last one and its call finds none.
  bench->R(0) = 0, bench->R(1) = 100, bench->R(5) = 1;
  SetSp(bench->stackSegment, kEnd - 8);
  SetStackWord(kEnd - 8, kHostReturnSentinel);
  bench->Load(Recursion());
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
  EXPECT_EQ(C().m_ip.offset, 21u);
  EXPECT_EQ(bench->SpLow(), kBase);
  EXPECT_EQ(bench->R(1), 84u);
  EXPECT_EQ(StackWord(kBase), 84u);
  EXPECT_EQ(StackWord(kBase + 8), MakeAddress(bench->codeSegment, 26));
  EXPECT_EQ(bench->R(0), 0u);
}

}  // namespace zcs_mirel2_stack_paths_test
