// Values compiled code keeps in host registers within a block (a register
// in RAX from its writer to its next reader, a compare's mask in RCX for
// the jump right after it, sp in R14 across block edges), each driven to
// the place where the host register no longer holds it: the compiled run
// must agree with the interpreter's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_jit_block_values_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

class BlockValuesTest : public jit_test::DifferentialTest {};

// The bench's stack top, where sp starts.
uint64_t StackTop(const ProcessorBench& b) {
  return ZCSMirel2::MakeAddress(b.stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
}

// rel32 of a jump of `length` bytes at `at` to `to`.
uint32_t Rel(uint32_t at, uint32_t length, uint32_t to) { return to - (at + length); }

CodeWriter End(CodeWriter c) { return c.B({0xD6}).D(1); }  // syscall 1: the run stops

TEST_F(BlockValuesTest, HostRegistersGiveWayWhereTheyNoLongerHoldTheValue) {
  struct Case {
    const char* name;
    CodeWriter code;
    void (*prepare)(ProcessorBench&);
  };
  auto none = [](ProcessorBench&) {};
  // r1 in RAX, then a push (RAX takes sp) before r1 is read.
  CodeWriter afterPush;
  afterPush.B({0x9B, 1}).Q(5).B({0xDC, 1}).B({0x90, 2, 1}).B({0xA0, 2, 1});
  // RAX holds r4 = r1 + 3, not r1: the move of r1 loads it.
  CodeWriter otherRegister;
  otherRegister.B({0x9B, 1}).Q(7).B({0x98, 4, 1}).D(3).B({0x90, 5, 1}).B({0x98, 5, 5}).D(1);
  // A register written twice in a row and read: the second value.
  CodeWriter rewritten;
  rewritten.B({0x9B, 1}).Q(7).B({0x98, 3, 1}).D(1).B({0x9B, 3}).Q(100).B({0x90, 6, 3}).B({0xA0, 6, 1});
  // A compare into r3, then a jump on r4: the jump reads r4's cell.
  CodeWriter otherJump;
  otherJump.B({0x9B, 1}).Q(1).B({0x9B, 2}).Q(2).B({0x9B, 4}).Q(0).B({0xC2, 3, 2});  // 0..32: r3 = r2 < r1 = 0
  otherJump.B({0xD3, 4}).D(10);                                                     // 33: to 49 when r4
  otherJump.B({0x9B, 0}).Q(111);                                                    // 39: acc = 111
  otherJump.B({0xD6}).D(1);                                                         // 49 or on
  // The jump after a compare is a branch target too: reached by the first
  // jump (r4 set), r3 is its old value, not the compare's mask.
  auto labelled = [](uint64_t r4) {
    CodeWriter c;
    c.B({0x9B, 1}).Q(1).B({0x9B, 2}).Q(2).B({0x9B, 4}).Q(r4);  // 0..29
    c.B({0xD3, 4}).D(Rel(30, 6, 39));                          // 30: to 39 when r4
    c.B({0xC2, 3, 1});                                         // 36: r3 = r3 < r1 (0 < 1: all ones)
    c.B({0xD3, 3}).D(Rel(39, 6, 55));                          // 39: to 55 when r3
    c.B({0x9B, 0}).Q(111);                                     // 45
    c.B({0xD6}).D(1);                                          // 55
    return c;
  };
  // sp written by a move, then a label reached by falling into it and by
  // a backward jump after another such move: the push at the label uses
  // the sp of the moves.
  CodeWriter spMoved;
  spMoved.B({0x90, 5, 8}).B({0x98, 5, 5}).D(static_cast<uint32_t>(-32));  // 0: r5 = sp - 32
  spMoved.B({0x9B, 6}).Q(3);                                              // 10: r6 = 3
  spMoved.B({0x90, 8, 5});                                                // 20: sp = r5
  spMoved.B({0x98, 1, 1}).D(1);                                           // 23: top: r1 += 1
  spMoved.B({0xDC, 1});                                                   // 30: push r1
  spMoved.B({0x98, 5, 5}).D(static_cast<uint32_t>(-16));                  // 32: r5 -= 16
  spMoved.B({0x90, 8, 5});                                                // 39: sp = r5
  spMoved.B({0x98, 6, 6}).D(static_cast<uint32_t>(-1));                   // 42: r6 -= 1
  spMoved.B({0x90, 7, 6}).B({0xC0, 7, 240});                              // 49: r7 = r6 != 0
  spMoved.B({0xD3, 7}).D(Rel(55, 6, 23));                                 // 55: to 23 while r7
  spMoved.B({0xDC, 6});                                                   // 61: push r6
  // "add.sp" off an 8-byte boundary, and by 0 with sp off one.
  CodeWriter spUneven, spZero;
  spUneven.B({0x9A}).D(static_cast<uint32_t>(-8)).B({0x9A}).D(static_cast<uint32_t>(-4)).B({0xDC, 1});
  spZero.B({0x9A}).D(0).B({0xDC, 1});
  const Case cases[] = {
      {"after a push", End(afterPush), none},
      {"another register", End(otherRegister), none},
      {"written twice", End(rewritten), none},
      {"a jump on another register", otherJump, [](ProcessorBench& b) { b.R(3) = 5; }},
      {"a labelled jump, reached by a branch", labelled(1), none},
      {"a labelled jump, fallen into", labelled(0), none},
      {"sp moved across block edges", End(spMoved), none},
      {"add.sp off the boundary", End(spUneven), none},
      {"add.sp by 0 off the boundary", End(spZero), [](ProcessorBench& b) { b.R(8) = StackTop(b) - 4; }},
  };
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const Case& c : cases) Compare(c.code, c.prepare, std::string(c.name) + (sse2 ? " (SSE2)" : ""));
  }
}

}  // namespace zcs_jit_block_values_test
