// Code a hostile file could hold, run on the bench: addresses at the edges
// of blocks and of the 64-bit space, register ranges, control transfers to
// the ends of the image and extreme operands. Every row either runs to its
// stop or faults with nothing changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_hostile_code_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

constexpr uint32_t kStop = STATUS_MACHINE_INTERRUPT;
constexpr uint32_t kTop = ProcessorBench::kStackBase + ProcessorBench::kStackLength;

class HostileCodeTest : public ProcessorTest {
 protected:
  // Runs the code followed by 0xFD: kStop when it ran through, else the
  // fault, in which case nothing may have changed.
  uint32_t RunChecked(CodeWriter code) {
    code.B({0xFD});
    bench->Load(code);
    const Snapshot before(*bench);
    const uint32_t status = bench->Run();
    if (status != kStop) { EXPECT_TRUE(Snapshot(*bench) == before); }
    return status;
  }
};

TEST_F(HostileCodeTest, ZeroCountPushOnAnEmptyStackNeedsNoRoom) {
  // A zero-count push moves nothing; asking the owner for room could never
  // end, as growth keeps sp at the block's top.
  const struct {
    const char* name;
    uint32_t sp;
    uint32_t status;
  } rows[] = {
      {"at the top", kTop, kStop},
      {"inside", kTop - 8, kStop},
      {"at the base", ProcessorBench::kStackBase, kStop},
      {"above the top", kTop + 8, STATUS_STACK_EXTENSION},
      {"below the base", ProcessorBench::kStackBase - 8, STATUS_STACK_EXTENSION},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, row.sp);
    for (uint8_t first : {uint8_t{0}, uint8_t{255}}) {
      EXPECT_EQ(RunChecked(CodeWriter().B({0xDE, first, 0})), row.status);
      EXPECT_EQ(bench->SpLow(), row.sp);
      C().SetStatus(0);
    }
  }
}

// One instruction, its registers before, the status it ends with and one
// register it must hold when it ran through.
struct EdgeRow {
  const char* name;
  std::vector<uint8_t> code;
  std::vector<std::pair<uint8_t, uint64_t>> registers;
  uint32_t status;
  uint8_t checked;
  uint64_t value;
};

std::vector<uint8_t> Imm32(std::vector<uint8_t> bytes, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return bytes;
}

constexpr uint64_t kOnes = ~uint64_t{0};
constexpr uint64_t kMin = uint64_t{1} << 63;
uint64_t N(int64_t v) { return static_cast<uint64_t>(v); }

TEST_F(HostileCodeTest, EdgeOperandRows) {
  const uint32_t end = ProcessorBench::kDataBase + ProcessorBench::kDataLength;
  const uint64_t last = bench->DataAddress(end - 8);  // the last whole slot
  const uint64_t data0 = bench->DataAddress(0);
  std::memcpy(bench->DataHost(end - 8), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  const EdgeRow rows[] = {
      // 8 bytes at each of the last 7 bytes of the block, by base, index and displacement.
      {"load64 at end-7", {0x80, 0 | 3 << 3, 1}, {{3, last + 1}}, STATUS_READ_FAULT, 0, 0},
      {"load64 at end-1", {0x80, 0 | 3 << 3, 1}, {{3, last + 7}}, STATUS_READ_FAULT, 0, 0},
      {"store64 at end-4", Imm32({0x85, 0 | 3 << 3, 1}, 4), {{3, last}}, STATUS_WRITE_FAULT, 0, 0},
      {"load32 at end-3", {0x82, 1 | 3 << 3, 4, 1}, {{3, last}, {4, 5}}, STATUS_READ_FAULT, 0, 0},
      {"load32 at end-4", {0x82, 1 | 3 << 3, 4, 1}, {{3, last}, {4, 4}}, kStop, 1, 0x08070605},
      {"load64 at the last slot", {0x80, 0 | 3 << 3, 1}, {{3, last}}, kStop, 1, 0x0807060504030201},
      // 64-bit address arithmetic that wraps past 2^64 back into the block.
      {"index x8 wraps to the base", {0x83, 0 | 3 << 3 | 0x80, 4 | 0x80, 1, 0, 0, 0, 0},
       {{3, last}, {4, uint64_t{1} << 61}}, kStop, 1, 0x0807060504030201},
      {"base of all ones plus index", {0x82, 7 | 3 << 3, 4, 1}, {{3, kOnes}, {4, last + 1}}, kStop, 1, 1},
      // Displacement -1 from offset 0 lands in the segment below, at its top.
      {"displacement below offset 0", Imm32({0x81, 7 | 3 << 3, 1}, 0xFFFFFFFF), {{3, data0}},
       STATUS_READ_FAULT, 0, 0},
      {"displacement past offset 2^32-1", Imm32({0x81, 7 | 3 << 3, 1}, 1),
       {{3, bench->DataAddress(0xFFFFFFFF)}}, STATUS_READ_FAULT, 0, 0},
      // The local forms add in 32 bits: bp.low near both ends.
      {"local bp 0xFFFFFFFF + 1", Imm32({0x88, 0, 1}, 1), {{REG_BP, 0xFFFFFFFF}}, STATUS_READ_FAULT, 0, 0},
      {"local bp 0xFFFFFFF0 wraps inside", Imm32({0x88, 7, 1}, ProcessorBench::kStackBase + 0x10),
       {{REG_BP, 0xFFFFFFF0}}, kStop, 1, 0},
      {"local bp 0 + base", Imm32({0x8A, 0, 1}, ProcessorBench::kStackBase), {{REG_BP, 0}, {1, 7}}, kStop, 1, 7},
      {"local index scale 7 wraps", Imm32({0x89, 0 | 7 << 5, 5, 1}, 0),
       {{REG_BP, ProcessorBench::kStackBase}, {5, 0x02000000}, {1, 9}}, kStop, 1, 0},
      {"local last 7 bytes", Imm32({0x88, 0, 1}, ProcessorBench::kStackLength - 1),
       {{REG_BP, ProcessorBench::kStackBase}}, STATUS_READ_FAULT, 0, 0},
      // Shifts.
      {"srl imm 255", {0x94, 1, 2, 255}, {{2, kOnes}}, kStop, 1, 0},
      {"sra imm 255 positive", {0x95, 1, 2, 255}, {{2, 5}}, kStop, 1, 0},
      {"sll imm 63", {0x96, 1, 2, 63}, {{2, 3}}, kStop, 1, kMin},
      {"sll imm 64", {0x96, 1, 2, 64}, {{2, 3}}, kStop, 1, 0},
      {"sra by register 2^63 is unshifted", {0xA9, 1, 2}, {{1, N(-8)}, {2, kMin}}, kStop, 1, N(-8)},
      {"srl by register 2^64-1 is 63", {0xA8, 1, 2}, {{1, kMin}, {2, kOnes}}, kStop, 1, 1},
      // Division by zero and by -1 in every width.
      {"div by 0", {0xA3, 1, 2}, {{1, kMin}, {2, 0}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"mod by 0", {0xA4, 1, 2}, {{1, 1}, {2, 0}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"div.qd by a divisor with only high bits", {0xBA, 1, 2}, {{1, 9}, {2, 0x100000000}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"idiv.qd by high bits only", {0xBB, 1, 2}, {{1, 9}, {2, 0xFFFFFFFF00000000}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"mod.qd by high bits only", {0xBC, 1, 2}, {{1, 9}, {2, 0x100000000}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"imod.qd by high bits only", {0xBD, 1, 2}, {{1, 9}, {2, 0x100000000}}, STATUS_ZERO_DIVIDE, 0, 0},
      {"div by -1", {0xA3, 1, 2}, {{1, 5}, {2, kOnes}}, kStop, 1, N(-5)},
      {"idiv.qd INT64_MIN+1 by -1", {0xBB, 1, 2}, {{1, kMin + 1}, {2, 0xFFFFFFFF}}, kStop, 1, kOnes >> 1},
      {"div.qd all ones by 1", {0xBA, 1, 2}, {{1, kOnes}, {2, 1}}, kStop, 1, kOnes},
      // Float to integer of the special values.
      {"cvt.f2i -0", {0x92, 1, 2}, {{2, kMin}}, kStop, 1, 0},
      {"cvt.f2i smallest subnormal", {0x92, 1, 2}, {{2, 1}}, kStop, 1, 0},
      {"cvt.f2i negative subnormal", {0x92, 1, 2}, {{2, kMin | 1}}, kStop, 1, 0},
      {"cvt.f2i -inf", {0x92, 1, 2}, {{2, 0xFFF0000000000000}}, kStop, 1, kMin},
      {"cvt.f2i signalling NaN", {0x92, 1, 2}, {{2, 0x7FF0000000000001}}, kStop, 1, kMin},
      {"cvt.f2i negative NaN payload", {0x92, 1, 2}, {{2, 0xFFF8DEADBEEF0001}}, kStop, 1, kMin},
      {"cvt.f2i largest below 2^63", {0x92, 1, 2}, {{2, 0x43DFFFFFFFFFFFFF}}, kStop, 1, 0x7FFFFFFFFFFFFC00},
      {"cvt.f2i -2^63 - 2048", {0x92, 1, 2}, {{2, 0xC3E0000000000001}}, kStop, 1, kMin},
      // Registers at the top of the file.
      {"push r255 n 1", {0xDE, 255, 1}, {}, kStop, 0, 0},
      {"push r255 n 2", {0xDE, 255, 2}, {}, STATUS_INVALID_INSTRUCTION, 0, 0},
      {"pop r0 n 255 from a short stack", {0xDF, 0, 255}, {}, STATUS_READ_FAULT, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    C().ResetRegisters();
    std::memset(bench->stack->GetBuffer(), 0, ProcessorBench::kStackLength);
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, kTop - 16);
    for (const auto& [r, v] : row.registers) bench->R(r) = v;
    CodeWriter code;
    for (uint8_t b : row.code) code.B({b});
    ASSERT_EQ(g_instructionLength[row.code[0]], row.code.size());
    EXPECT_EQ(RunChecked(code), row.status);
    if (row.status == kStop && row.checked) { EXPECT_EQ(bench->R(row.checked), row.value); }
    C().SetStatus(0);
  }
}

TEST_F(HostileCodeTest, ControlToTheImageEdges) {
  // Each program ends in a stop, a fault or the invalid-pointer message;
  // the message leaves ip at the refused position.
  const struct {
    const char* name;
    CodeWriter code;
    uint32_t status;
    uint32_t ip;
  } rows[] = {
      {"empty image", CodeWriter(), STATUS_MESSAGE, 0},
      {"one byte of a 3-byte op", CodeWriter().B({0x80}), STATUS_MESSAGE, 0},
      {"one 0xFF byte", CodeWriter().B({0xFF}), STATUS_INVALID_INSTRUCTION, 0},
      {"0xFF as the image's last byte", CodeWriter().B({0xFE, 0xFE, 0xFF}), STATUS_INVALID_INSTRUCTION, 2},
      {"fifteen nops then the end", CodeWriter().B({0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
                                                   0xFE, 0xFE, 0xFE, 0xFE, 0xFE}),
       STATUS_MESSAGE, 15},
      {"jump to length - 1 on a whole op", CodeWriter().B({0xD0}).D(0).B({0xFD}), kStop, 5},
      {"jump to length - 1 on a cut op", CodeWriter().B({0xD0}).D(0).B({0x9B}), STATUS_MESSAGE, 5},
      {"jump back past offset 0", CodeWriter().B({0xD0}).D(0xFFFFFFF0), STATUS_MESSAGE, 0xFFFFFFF5},
      {"conditional jump to length", CodeWriter().B({0xD3, REG_ONE}).D(0), STATUS_MESSAGE, 6},
      {"call to length", CodeWriter().B({0xD4}).D(5), STATUS_MESSAGE, 5},
      {"call to 0xFFFFFFFF", CodeWriter().B({0xD4}).D(0xFFFFFFFF), STATUS_MESSAGE, 0xFFFFFFFF},
      // ret to a forged address in the same segment, past the end.
      {"ret to a forged offset", CodeWriter().B({0xDC, 1, 0xD8}), STATUS_MESSAGE, 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    C().ResetRegisters();
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, kTop);
    bench->R(1) = MakeAddress(bench->codeSegment, 1000);
    bench->Load(row.code);
    EXPECT_EQ(bench->Run(), row.status);
    EXPECT_EQ(C().m_ip.offset, row.ip);
    EXPECT_EQ(C().m_ip.segment, bench->codeSegment);
    C().SetErrorMessage(nullptr);
    C().SetStatus(0);
  }
}

TEST_F(HostileCodeTest, CallsAndReturnsAtTheStackEnds) {
  // sp with room for exactly one slot: the call goes, a second one waits.
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + 8);
  bench->Load(CodeWriter().B({0xD4}).D(5).B({0xD4}).D(0));
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
  EXPECT_EQ(C().m_ip.offset, 5u);
  EXPECT_EQ(bench->SpLow(), ProcessorBench::kStackBase);
  // ret from the last slot of the block returns; one slot higher faults.
  C().SetStatus(0);
  bench->Load(CodeWriter().B({0xD8, 0xFD}));
  const uint64_t back = MakeAddress(bench->codeSegment, 1);
  std::memcpy(bench->stack->GetBuffer() + ProcessorBench::kStackLength - 8, &back, 8);
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, kTop - 8);
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(bench->SpLow(), kTop);
  C().SetStatus(0);
  C().SetIP(MakeAddress(bench->codeSegment, 0));
  EXPECT_EQ(bench->Run(), STATUS_READ_FAULT);
  // sp below the base by less than a slot: a push has no room.
  C().SetStatus(0);
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + 4);
  bench->Load(CodeWriter().B({0xDC, 1}));
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
}

}  // namespace
