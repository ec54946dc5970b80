// Stack forms that compiled code checks as one: a push of one register
// right before a call (one range with the return address), with room below
// sp for neither slot, for the argument alone, for both and more, the
// argument being sp itself or an ordinary register, the call a label of its
// own or not; and "add.sp 8" followed by a push (the slot at sp) or a pop
// (the slot above it), with sp at
// and around the block's top, below it and misaligned. The stack block lies
// at the ends of the 32-bit offsets too; each on the interpreter and both
// back ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_push_call_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// f: r0 += the argument at [sp + 8]; return.
void Callee(CodeWriter& w) {
  w.B({0x81, 0 | 8 << 3, 1}).D(8);
  w.B({0xA0, 0, 1});
  w.B({0xD8});
}

struct Program {
  const char* what;
  CodeWriter code;
  bool pushesSp;
  bool twoCalls;
};

std::vector<Program> Programs() {
  std::vector<Program> out;
  {
    // 0: push r4; 2: call 17; 7: add.sp 8; 12: end; 17: f.
    CodeWriter w;
    w.B({0xDC, 4}).B({0xD4}).D(17).B({0x9A}).D(8).B({0xD6}).D(0x77);
    Callee(w);
    out.push_back({"push r4 then call", w, false, false});
  }
  {
    CodeWriter w;
    w.B({0xDC, 8}).B({0xD4}).D(17).B({0x9A}).D(8).B({0xD6}).D(0x77);
    Callee(w);
    out.push_back({"push sp then call", w, true, false});
  }
  {
    // 0: push r4; 2: call 17; 7: add.sp 8; 12: push r5; 14: call 29;
    // 19: add.sp 8; 24: end; 29: f. Two calls deep enough to need both
    // slots twice.
    CodeWriter w;
    w.B({0xDC, 4}).B({0xD4}).D(29).B({0x9A}).D(8);
    w.B({0xDC, 5}).B({0xD4}).D(29).B({0x9A}).D(8).B({0xD6}).D(0x77);
    Callee(w);
    out.push_back({"two calls in a row", w, false, true});
  }
  {
    // The call is a jump's target too, so it stands alone: 0: jump if r2
    // is set to 8; 6: push r4; 8: call 23; 13: add.sp 8; 18: end; 23: f.
    CodeWriter w;
    w.B({0xD3, 2}).D(2).B({0xDC, 4}).B({0xD4}).D(23).B({0x9A}).D(8).B({0xD6}).D(0x77);
    Callee(w);
    out.push_back({"call that is a label", w, false, false});
  }
  return out;
}

// Where the stack block lies; sp is set `room` bytes above its base.
struct Place {
  const char* what;
  uint32_t base;
};
constexpr Place kPlaces[] = {
    {"at its place", ProcessorBench::kStackBase},
    {"ending at 2^32", 0u - ProcessorBench::kStackLength},
};
constexpr uint32_t kRooms[] = {0, 8, 16, 24, 40};

class PushCallTest : public jit_test::DifferentialTest {};

TEST_F(PushCallTest, EveryRoomBelowSpAgreesWithTheInterpreterOnBothBackEnds) {
  for (const Place& place : kPlaces) {
    for (const uint32_t room : kRooms) {
      for (const Program& program : Programs()) {
        for (const bool sse2 : {false, true}) {
          image.sse2 = sse2;
          const std::string label = std::string(program.what) + ", room " + std::to_string(room) + ", stack " +
                                    place.what + (sse2 ? ", SSE2" : ", generic");
          Compare(program.code,
                  [&](ProcessorBench& b) {
                    b.stack->Allocate(ProcessorBench::kStackLength, place.base);
                    b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, place.base + room);
                    b.R(0) = 100;
                    b.R(2) = 0;
                    b.R(4) = 7;
                    b.R(5) = 0x123456789ull;
                  },
                  label);
          if (room >= 16) {
            // Both slots fit: the callee saw the argument.
            const uint64_t argument =
                program.pushesSp ? ZCSMirel2::MakeAddress(oracle->stackSegment, place.base + room) : 7;
            const uint64_t expected = 100 + argument + (program.twoCalls ? 0x123456789ull : 0);
            EXPECT_EQ(oracle->R(0), expected) << label;
          }
        }
      }
    }
  }
}

// 0: add.sp 8 (a block start when the program jumps to it); 5 or 11: push or
// pop r; then the end.
struct DropPush {
  const char* what;
  uint8_t opcode;
  uint8_t r;
  bool label;
};
constexpr DropPush kDropPushes[] = {
    {"add.sp then push r4", 0xDC, 4, false},
    {"add.sp then push sp", 0xDC, 8, false},
    {"add.sp at a block start then push r4", 0xDC, 4, true},
    {"add.sp then pop r4", 0xDD, 4, false},
    {"add.sp then pop bp", 0xDD, 9, false},
    {"add.sp at a block start then pop r4", 0xDD, 4, true},
};

CodeWriter DropPushProgram(const DropPush& form) {
  CodeWriter w;
  if (form.label) w.B({0xD3, 2}).D(0);  // a jump to the next instruction
  w.B({0x9A}).D(8).B({form.opcode, form.r});
  // Reads the slot at sp back, so a wrong value or sp shows in r6 as well.
  w.B({0x81, 0 | 8 << 3, 6}).D(0);
  w.B({0xD6}).D(0x77);
  return w;
}

// sp this many bytes below the block's top (beyond the length: below the
// block's base).
constexpr uint32_t kBelowTop[] = {0, 4, 8, 12, 16, 64, ProcessorBench::kStackLength - 4,
                                  ProcessorBench::kStackLength, ProcessorBench::kStackLength + 8};

TEST_F(PushCallTest, AddSpThenPushAgreesWithTheInterpreterAroundTheBlock) {
  for (const Place& place : kPlaces) {
    for (const uint32_t below : kBelowTop) {
      for (const DropPush& form : kDropPushes) {
        for (const bool sse2 : {false, true}) {
          image.sse2 = sse2;
          const uint32_t sp = place.base + ProcessorBench::kStackLength - below;
          const std::string label = std::string(form.what) + ", sp " + std::to_string(below) +
                                    " below the top, stack " + place.what + (sse2 ? ", SSE2" : ", generic");
          Compare(DropPushProgram(form),
                  [&](ProcessorBench& b) {
                    b.stack->Allocate(ProcessorBench::kStackLength, place.base);
                    b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, sp);
                    b.R(2) = 1;
                    b.R(4) = 0x0102030405060708ull;
                    b.R(9) = b.R(8) - 32;
                    // Slot values that tell which slot a pop read.
                    for (uint32_t i = 0; i + 8 <= ProcessorBench::kStackLength; i += 8) {
                      const uint64_t v = 0xA000000000000000ull | i;
                      std::memcpy(b.stack->GetBuffer() + i, &v, 8);
                    }
                  },
                  label);
          if (below >= 16 && below <= 64 && below % 8 == 0 && form.r == 4) {
            const uint32_t offset = ProcessorBench::kStackLength - below;
            EXPECT_EQ(oracle->R(4), form.opcode == 0xDC ? 0x0102030405060708ull : 0xA000000000000000ull | (offset + 8))
                << label;
            EXPECT_EQ(static_cast<uint32_t>(oracle->R(8)), sp + (form.opcode == 0xDC ? 0 : 16)) << label;
          }
        }
      }
    }
  }
}

}  // namespace zcs_jit_push_call_test
