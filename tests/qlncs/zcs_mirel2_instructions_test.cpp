// The primary opcodes, row by row: register operations, memory by width
// code, the local forms, the stack, jumps and calls, and every opcode's
// behaviour when it faults.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_instructions_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

// kOnes is also -1 in two's complement and the value the compare rows expect for true. kMin is
// INT64_MIN, whose negation does not fit in 64 bits, which is why the division and negation rows
// use it.
constexpr uint64_t kOnes = 0xFFFFFFFFFFFFFFFF;
constexpr uint64_t kMin = 0x8000000000000000;
constexpr uint32_t kStop = STATUS_MACHINE_INTERRUPT;
const uint64_t kNaN = Bits(std::numeric_limits<double>::quiet_NaN());
// Conversion to unsigned is modulo 2^64, so N(-3) is 0xFFFFFFFFFFFFFFFD. The tables can then state
// signed operands while registers stay unsigned.
uint64_t N(int64_t v) { return static_cast<uint64_t>(v); }

// Two ways to run a piece of code: RunToStop for code that must finish normally, RunCode for code
// whose final status is the point of the test.
class InstructionTest : public ProcessorTest {
 protected:
  // Runs the code followed by 0xFD; true when it stopped there.
  bool RunToStop(CodeWriter code) {
    // The size is taken before the stop byte goes on, so end is the offset of the 0xFD itself. An
    // instruction that moved ip by the wrong length would stop elsewhere or with another status,
    // and the comparison below would fail. The writer is passed by value, so the caller's copy
    // does not gain the extra byte.
    const uint32_t end = code.Size();
    code.B({0xFD});
    bench->Load(code);
    // The status is compared whole and not masked, so an additional status bit next to the stop
    // also counts as failure.
    return bench->Run() == kStop && C().m_ip.offset == end;
  }
  // Runs the code; the status it stopped with.
  uint32_t RunCode(const CodeWriter& code) {
    // No stop byte is appended here: the code is expected to end the run by itself, usually with a
    // fault.
    bench->Load(code);
    return bench->Run();
  }
};

// --- two-register forms: rd = rd op rs

struct BinaryRow {
  // One row is one run: rd goes into r1, rs into r2, and result is what r1 must hold afterwards.
  // The name labels a failure through SCOPED_TRACE.
  const char* name;
  uint8_t opcode;
  uint64_t rd, rs, result;
};

// Register shift counts use their low six bits: 64 acts as 0, 65 as 1, 127 as 63. The .dq products
// take the low halves, so 0xFFFFFFFF squared gives 0xFFFFFFFE00000001 whatever the high halves
// hold. INT64_MIN / -1 would be 2^63, which does not fit, so the rows pin the quotient to
// INT64_MIN and the remainder to 0. cmp.c compares unsigned: 1 is below -1, because -1 reads as
// the largest value. With a NaN operand, fcmp.ne is true and the other five compares are false.
const BinaryRow kBinaryRows[] = {
    {"add", 0xA0, 2, 3, 5},
    {"add wraps", 0xA0, kOnes, 1, 0},
    {"sub", 0xA1, 2, 3, kOnes},
    {"mul low bits", 0xA2, 0x100000000, 0x100000000, 0},
    {"mul signed", 0xA2, N(-3), 5, N(-15)},
    {"div truncates", 0xA3, N(-7), 2, N(-3)},
    {"div negative divisor", 0xA3, 7, N(-2), N(-3)},
    {"div INT64_MIN by -1", 0xA3, kMin, N(-1), kMin},
    {"mod dividend sign", 0xA4, N(-7), 2, N(-1)},
    {"mod positive dividend", 0xA4, 7, N(-2), 1},
    {"mod INT64_MIN by -1", 0xA4, kMin, N(-1), 0},
    {"and", 0xA5, 0xF0F0, 0xFF00, 0xF000},
    {"or", 0xA6, 0xF0F0, 0xFF00, 0xFFF0},
    {"xor", 0xA7, 0xF0F0, 0xFF00, 0x0FF0},
    {"srl by register 64 is unshifted", 0xA8, kMin, 64, kMin},
    {"srl by register 63", 0xA8, kMin, 63, 1},
    {"sra by register", 0xA9, N(-8), 1, N(-4)},
    {"sra by register 127 masks to 63", 0xA9, kMin, 127, kOnes},
    {"sll by register 65 masks to 1", 0xAA, 1, 65, 2},
    {"mov.sx.dq", 0xAB, 7, 0x1280000000, 0xFFFFFFFF80000000},
    {"mov.sx.wq", 0xAC, 7, 0x18000, 0xFFFFFFFFFFFF8000},
    {"mov.sx.bq", 0xAD, 7, 0x17F, 0x7F},
    {"fadd", 0xB0, Bits(1.5), Bits(2.25), Bits(3.75)},
    {"fsub", 0xB1, Bits(1.5), Bits(2.25), Bits(-0.75)},
    {"fmul", 0xB2, Bits(1.5), Bits(-2.0), Bits(-3.0)},
    {"fdiv by zero is infinity", 0xB3, Bits(1.0), Bits(0.0), Bits(std::numeric_limits<double>::infinity())},
    // NaN operands come back quieted, rd's when both are NaN, whatever the
    // operation and the operand order.
    {"fadd two NaNs gives rd's", 0xB0, 0x7FF8000000000001, 0xFFF8000000000002, 0x7FF8000000000001},
    {"fmul two NaNs gives rd's", 0xB2, 0xFFF8000000000003, 0x7FF8000000000004, 0xFFF8000000000003},
    {"fsub signalling rd is quieted", 0xB1, 0x7FF0000000000005, 0x7FF8000000000006, 0x7FF8000000000005},
    {"fdiv NaN rs is quieted", 0xB3, Bits(2.0), 0x7FF0000000000007, 0x7FF8000000000007},
    {"mul.dq full product", 0xB8, 0x12345678FFFFFFFF, 0xABCDEF00FFFFFFFF, 0xFFFFFFFE00000001},
    {"imul.dq full product", 0xB9, 0x80000000, 0x80000000, 0x4000000000000000},
    {"imul.dq signed", 0xB9, 0xFFFFFFFF, 0x7FFFFFFF, N(-0x7FFFFFFF)},
    {"div.qd", 0xBA, uint64_t{1} << 40, 2, uint64_t{1} << 39},
    {"div.qd uses rs.low", 0xBA, 100, 0x500000004, 25},
    {"div.qd unsigned dividend", 0xBA, kOnes, 0xFFFFFFFF, 0x100000001},
    {"idiv.qd", 0xBB, N(-10), 3, N(-3)},
    {"idiv.qd sign-extends rs.low", 0xBB, 10, 0xFFFFFFFE, N(-5)},
    {"idiv.qd INT64_MIN by -1", 0xBB, kMin, 0xFFFFFFFF, kMin},
    {"mod.qd", 0xBC, (uint64_t{1} << 40) + 5, 7, ((uint64_t{1} << 40) + 5) % 7},
    {"imod.qd", 0xBD, N(-10), 3, N(-1)},
    {"imod.qd INT64_MIN by -1", 0xBD, kMin, 0xFFFFFFFF, 0},
    {"cmp.ne", 0xC0, N(-1), 0, kOnes},
    {"cmp.eq", 0xC1, N(-1), 0, 0},
    {"cmp.lt -1 0", 0xC2, N(-1), 0, kOnes},
    {"cmp.le", 0xC3, N(-1), 0, kOnes},
    {"cmp.gt", 0xC4, N(-1), 0, 0},
    {"cmp.ge equal", 0xC5, 5, 5, kOnes},
    {"cmp.c -1 0", 0xC6, N(-1), 0, 0},
    {"cmp.c", 0xC6, 1, N(-1), kOnes},
    {"cmp.cz equal", 0xC7, 5, 5, kOnes},
    {"fcmp.ne NaN", 0xC8, kNaN, kNaN, kOnes},
    {"fcmp.eq NaN", 0xC9, kNaN, kNaN, 0},
    {"fcmp.lt NaN", 0xCA, kNaN, Bits(1.0), 0},
    {"fcmp.le NaN", 0xCB, Bits(1.0), kNaN, 0},
    {"fcmp.gt NaN", 0xCC, kNaN, Bits(1.0), 0},
    {"fcmp.ge NaN", 0xCD, kNaN, kNaN, 0},
    {"fcmp.lt", 0xCA, Bits(-1.0), Bits(2.0), kOnes},
    {"fcmp.eq signed zeros", 0xC9, Bits(-0.0), Bits(0.0), kOnes},
    {"fcmp.ne equal", 0xC8, Bits(2.0), Bits(2.0), 0},
};

TEST_F(InstructionTest, BinaryRows) {
  for (const BinaryRow& row : kBinaryRows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a newly initialised context. The current sp is handed back in, so the
    // stack position carries over from row to row.
    C().Initialize(C().m_registers[REG_SP]);
    bench->R(1) = row.rd;
    bench->R(2) = row.rs;
    // ASSERT ends the whole table at a row that never reaches its stop, since its registers would
    // mean nothing. A wrong result further down uses EXPECT, so the remaining rows still run.
    ASSERT_TRUE(RunToStop(CodeWriter().B({row.opcode, 1, 2})));
    EXPECT_EQ(bench->R(1), row.result);
    // The source register must come through untouched, which catches a handler that writes to the
    // wrong operand.
    EXPECT_EQ(bench->R(2), row.rs);
  }
}

TEST_F(InstructionTest, DivisionByZeroChangesNothing) {
  const uint8_t divisions[] = {0xA3, 0xA4, 0xBA, 0xBB, 0xBC, 0xBD};
  // For opcodes from 0xBA up the divisor is 0x700000000, nonzero as 64 bits but zero in its low
  // 32. A handler that tested the whole register would miss the fault and then divide by zero.
  for (uint8_t op : divisions) {
    SCOPED_TRACE(op);
    C().Initialize(C().m_registers[REG_SP]);
    bench->R(1) = 1234;
    // The .qd forms see only rs.low.
    bench->R(2) = op >= 0xBA ? 0x700000000 : 0;
    bench->Load(CodeWriter().B({op, 1, 2, 0xFD}));
    // Taken after Load, so that the changes made by loading do not count as changes made by the
    // instruction.
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_ZERO_DIVIDE);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
}

// --- forms with other operands: r1, r2, r3 set, r1 checked

struct CodeRow {
  // Here the row carries the complete encoding without a stop byte, because these forms differ in
  // length and operands. All three registers are set even where the form ignores them.
  const char* name;
  std::vector<uint8_t> code;
  uint64_t r1, r2, r3, result;
};

// Appends v lowest byte first: 0xFFFFFFFE becomes FE FF FF FF. The head is a by-value copy, so a
// braced list can be passed straight from a table row.
std::vector<uint8_t> Imm32(std::vector<uint8_t> head, uint32_t v) {
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return head;
}
// The eight-byte counterpart: 0x0123456789ABCDEF starts with EF and ends with 01. Behind the
// two-byte head of opcode 0x9B this makes a ten-byte instruction.
std::vector<uint8_t> Imm64(std::vector<uint8_t> head, uint64_t v) {
  for (int i = 0; i < 8; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return head;
}

// Immediate shift counts are not masked as register counts are: 64 or more clears a logical shift
// and leaves sra with copies of the sign bit. cvt.f2i gives INT64_MIN for NaN and for values out
// of range; 2^63 is one past the largest int64, while -2^63 fits and has that same pattern as its
// true result. maskmove takes rs where the mask has ones and keeps rd elsewhere: (0x2222 & 0x0F0F)
// | (0x1111 & 0xF0F0) = 0x1212.
const CodeRow kCodeRows[] = {
    {"move", {0x90, 1, 2}, 0, 42, 0, 42},
    {"cvt.f2i 2.5 ties to even", {0x92, 1, 2}, 0, Bits(2.5), 0, 2},
    {"cvt.f2i 3.5", {0x92, 1, 2}, 0, Bits(3.5), 0, 4},
    {"cvt.f2i -2.5", {0x92, 1, 2}, 0, Bits(-2.5), 0, N(-2)},
    {"cvt.f2i NaN", {0x92, 1, 2}, 0, kNaN, 0, kMin},
    {"cvt.f2i 1e300", {0x92, 1, 2}, 0, Bits(1e300), 0, kMin},
    {"cvt.f2i -1e300", {0x92, 1, 2}, 0, Bits(-1e300), 0, kMin},
    {"cvt.f2i 2^63", {0x92, 1, 2}, 0, Bits(9223372036854775808.0), 0, kMin},
    {"cvt.f2i -2^63", {0x92, 1, 2}, 0, Bits(-9223372036854775808.0), 0, kMin},
    {"cvt.f2i infinity", {0x92, 1, 2}, 0, Bits(std::numeric_limits<double>::infinity()), 0, kMin},
    {"cvt.i2f", {0x93, 1, 2}, 0, N(-3), 0, Bits(-3.0)},
    {"srl immediate 64", {0x94, 1, 2, 64}, 0, kOnes, 0, 0},
    {"srl immediate 4", {0x94, 1, 2, 4}, 0, 0xF0, 0, 0xF},
    {"sra immediate 70 of a negative", {0x95, 1, 2, 70}, 0, N(-5), 0, kOnes},
    {"sra immediate 70 of a positive", {0x95, 1, 2, 70}, 0, 5, 0, 0},
    {"sra immediate 0", {0x95, 1, 2, 0}, 0, N(-5), 0, N(-5)},
    {"sra immediate 63", {0x95, 1, 2, 63}, 0, kMin, 0, kOnes},
    {"sll immediate 64", {0x96, 1, 2, 64}, 0, 1, 0, 0},
    {"sll immediate 255", {0x96, 1, 2, 255}, 0, 1, 0, 0},
    {"sll immediate 63", {0x96, 1, 2, 63}, 0, 1, 0, kMin},
    {"maskmove", {0x97, 1, 2, 3}, 0x1111, 0x2222, 0x0F0F, 0x1212},
    {"add immediate sign-extends", Imm32({0x98, 1, 2}, 0xFFFFFFFF), 0, 0, 0, kOnes},
    {"mul immediate", Imm32({0x99, 1, 2}, 0xFFFFFFFE), 0, 3, 0, N(-6)},
    {"move imm64", Imm64({0x9B, 1}, 0x0123456789ABCDEF), 0, 0, 0, 0x0123456789ABCDEF},
    {"neg", {0x9C, 1}, 5, 0, 0, N(-5)},
    {"neg INT64_MIN", {0x9C, 1}, kMin, 0, 0, kMin},
    {"not", {0x9D, 1}, 0, 0, 0, kOnes},
    {"fneg", {0x9E, 1}, Bits(1.5), 0, 0, Bits(-1.5)},
    {"fence group is a three-byte no-op", {0xE0, 0x77, 1}, 9, 0, 0, 9},
    {"nop", {0xFE}, 9, 0, 0, 9},
};

TEST_F(InstructionTest, CodeRows) {
  for (const CodeRow& row : kCodeRows) {
    SCOPED_TRACE(row.name);
    C().Initialize(C().m_registers[REG_SP]);
    bench->R(1) = row.r1;
    bench->R(2) = row.r2;
    bench->R(3) = row.r3;
    CodeWriter code;
    for (uint8_t b : row.code) code.B({b});
    // Checks the row against the length table before it runs, so a missing or extra byte in a row
    // is reported as that and not as a puzzling wrong result.
    ASSERT_EQ(code.Size(), g_instructionLength[row.code[0]]);
    ASSERT_TRUE(RunToStop(code));
    EXPECT_EQ(bench->R(1), row.result);
  }
}

// --- memory by width code

struct LoadRow {
  // The width code goes into the low three bits of the mode byte, with the base register number
  // from bit 3 up: uint8 through r3 is 7 | 3 << 3 = 0x1F.
  const char* name;
  uint32_t width;
  uint64_t stored;  // little-endian bytes at the address
  uint64_t result;
};

// Codes 1 to 3 sign-extend, 5 to 7 zero-extend, and 4 widens a single to a double, so 0x3FC00000
// (1.5) becomes 0x3FF8000000000000. The uint8 row stores 0xFF80 so that a load reading one byte
// too many would show the FF.
const LoadRow kLoadRows[] = {
    {"64", 0, 0x8877665544332211, 0x8877665544332211},
    {"int32", 1, 0x80000000, 0xFFFFFFFF80000000},
    {"int16", 2, 0x8000, 0xFFFFFFFFFFFF8000},
    {"int8 of 0x80", 3, 0x80, 0xFFFFFFFFFFFFFF80},
    {"float 1.5", 4, 0x3FC00000, 0x3FF8000000000000},
    {"uint32", 5, 0x80000000, 0x80000000},
    {"uint16", 6, 0x8000, 0x8000},
    {"uint8 of 0x80", 7, 0xFF80, 0x80},
};

TEST_F(InstructionTest, LoadRowsByWidthCode) {
  for (const LoadRow& row : kLoadRows) {
    SCOPED_TRACE(row.name);
    std::memcpy(bench->DataHost(0x120), &row.stored, 8);
    // The base lies 0x10 below the stored bytes, so the load finds them only if the displacement
    // is added: 0x110 + 0x10 = 0x120.
    bench->R(3) = bench->DataAddress(0x110);
    bench->R(1) = 0;
    // load r1 = width at [r3 + 0x10]
    ASSERT_TRUE(RunToStop(CodeWriter().B({0x81, static_cast<uint8_t>(row.width | 3 << 3), 1}).D(0x10)));
    EXPECT_EQ(bench->R(1), row.result);
  }
}

struct StoreRow {
  // The expected value covers all eight bytes and not just the stored width, so a store that
  // writes too much fails as surely as one that writes the wrong value.
  const char* name;
  uint32_t width;
  uint64_t value;
  uint64_t written;  // the 8 bytes at the address afterwards, from 0xAA fill
};

// Signed and unsigned codes of one width write the same bytes. Narrowing to a single rounds to
// nearest, ties to even: 0x1.ffffffp+127 lies exactly between the largest single and 2^128 and
// becomes infinity, while the next double below it rounds down to 7F7FFFFF.
const StoreRow kStoreRows[] = {
    {"64", 0, 0x0102030405060708, 0x0102030405060708},
    {"int32", 1, 0x0102030405060708, 0xAAAAAAAA05060708},
    {"int16", 2, 0x0102030405060708, 0xAAAAAAAAAAAA0708},
    {"int8", 3, 0x0102030405060708, 0xAAAAAAAAAAAAAA08},
    {"float 0.1", 4, Bits(0.1), 0xAAAAAAAA3DCCCCCD},
    {"float 1e300 is infinity", 4, Bits(1e300), 0xAAAAAAAA7F800000},
    {"float -1e300", 4, Bits(-1e300), 0xAAAAAAAAFF800000},
    {"float largest single", 4, Bits(0x1.fffffep+127), 0xAAAAAAAA7F7FFFFF},
    {"float below the half-way point", 4, Bits(0x1.fffffefffffffp+127), 0xAAAAAAAA7F7FFFFF},
    {"float at the half-way point", 4, Bits(0x1.ffffffp+127), 0xAAAAAAAA7F800000},
    {"float NaN stays NaN", 4, 0x7FF8000000000000, 0xAAAAAAAA7FC00000},
    {"uint32", 5, 0x0102030405060708, 0xAAAAAAAA05060708},
    {"uint16", 6, 0x0102030405060708, 0xAAAAAAAAAAAA0708},
    {"uint8", 7, 0x0102030405060708, 0xAAAAAAAAAAAAAA08},
};

TEST_F(InstructionTest, StoreRowsByWidthCode) {
  for (const StoreRow& row : kStoreRows) {
    SCOPED_TRACE(row.name);
    // The fill is renewed for each row; otherwise bytes left by a wider store of an earlier row
    // would stand where 0xAA is expected.
    std::memset(bench->DataHost(0x120), 0xAA, 8);
    bench->R(3) = bench->DataAddress(0x120);
    bench->R(1) = row.value;
    ASSERT_TRUE(RunToStop(CodeWriter().B({0x84, static_cast<uint8_t>(row.width | 3 << 3), 1})));
    uint64_t written;
    std::memcpy(&written, bench->DataHost(0x120), 8);
    EXPECT_EQ(written, row.written);
  }
}

TEST_F(InstructionTest, IndexAndScaleUseWholeRegisters) {
  std::memcpy(bench->DataHost(0x130), "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  // base r3 + (r100 << 3) + 0x10: M = uint8, r3, bit 7; X = r100, bit 7.
  bench->R(3) = bench->DataAddress(0x110);
  // Both top bits set give a shift of 3, so the address is 0x110 + (2 << 3) + 0x10 = 0x130, where
  // the first byte is 0x11.
  bench->R(100) = 2;
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x83, 7 | 3 << 3 | 0x80, 100 | 0x80, 1}).D(0x10)));
  EXPECT_EQ(bench->R(1), 0x11u);
  // A negative index reaches below the base in 64-bit arithmetic.
  bench->R(3) = bench->DataAddress(0x140);
  // -16 is 0xFFFFFFFFFFFFFFF0 in the register, and adding it wraps to 0x140 - 0x10 = 0x130. An
  // index cut to 32 bits and zero-extended would carry into the segment half instead.
  bench->R(100) = N(-16);
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x82, 0 | 3 << 3, 100, 1})));
  EXPECT_EQ(bench->R(1), 0x8877665544332211u);
  // M.bit7 alone gives scale 2.
  bench->R(3) = bench->DataAddress(0x130);
  // The scale is a shift count: 1 << 2 = 4, so the store lands at 0x134. r1 still holds
  // 0x8877665544332211 from the load above, whose lowest byte, 0x11, is written first.
  bench->R(100) = 1;
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x86, 0 | 3 << 3 | 0x80, 100, 1})));  // store at +4
  EXPECT_EQ(bench->DataHost(0x134)[0], 0x11);
}

TEST_F(InstructionTest, MemoryFaultsChangeNothing) {
  const uint32_t end = ProcessorBench::kDataBase + ProcessorBench::kDataLength;
  bench->R(3) = bench->DataAddress(end - 1);
  bench->R(1) = 5;
  // Reading the final byte must work first. The two-byte forms below use the same address, so
  // their faults come from the one byte that lies past the end.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x80, 7 | 3 << 3, 1})));  // the last byte
  // The first two forms cross the end of the block through r3. The other two go through r4, which
  // this test never sets.
  const uint32_t cases[][2] = {{0x80, 6 | 3 << 3}, {0x84, 6 | 3 << 3}, {0x80, 0 | 4 << 3}, {0x84, 0 | 4 << 3}};
  for (const auto& form : cases) {
    // Packs both bytes into one readable number: 0x80 with mode byte 30 shows as 128030.
    SCOPED_TRACE(form[0] * 1000 + form[1]);
    bench->Load(CodeWriter().B({static_cast<uint8_t>(form[0]), static_cast<uint8_t>(form[1]), 1}));
    const Snapshot before(*bench);
    const uint32_t expected = form[0] == 0x80 ? STATUS_READ_FAULT : STATUS_WRITE_FAULT;
    EXPECT_EQ(bench->Run(), expected);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
}

// A cache entry whose segment matches has the last word on the range; a miss on length is a fault
// and not a reason to look the block up again.
TEST_F(InstructionTest, MatchingSegmentOutOfRangeFaultsWithoutRefill) {
  const uint32_t seg = bench->dataSegment;
  // The entry is planted with length 4 although the real block is longer. The byte at base + 4
  // therefore exists, and a refill would make the load succeed.
  C().m_cacheRead[seg & 3] = {seg, ProcessorBench::kDataBase, 4, 0, bench->DataHost(ProcessorBench::kDataBase)};
  bench->R(3) = bench->DataAddress(ProcessorBench::kDataBase + 4);
  EXPECT_EQ(RunCode(CodeWriter().B({0x80, 7 | 3 << 3, 1})), STATUS_READ_FAULT);
  // A length still at 4 shows that the planted entry was not replaced on the way to the fault.
  EXPECT_EQ(C().m_cacheRead[seg & 3].length, 4u);
}

TEST_F(InstructionTest, CollidingSegmentRefills) {
  const uint32_t seg = bench->dataSegment;
  // Flipping bit 2 changes the segment number but not its low two bits, so the planted entry sits
  // in the same slot as the wanted one. Its host pointer is null, so an access that skipped the
  // segment comparison could not return the 0x5A stored below.
  C().m_cacheRead[seg & 3] = {seg ^ 4, 0, 0x10000, 0, nullptr};
  *bench->DataHost(0x104) = 0x5A;
  bench->R(3) = bench->DataAddress(0x104);
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x80, 7 | 3 << 3, 1})));
  EXPECT_EQ(bench->R(1), 0x5Au);
  // After the load the slot must describe the segment that was asked for, with the block's full
  // length.
  EXPECT_EQ(C().m_cacheRead[seg & 3].segment, seg);
  EXPECT_EQ(C().m_cacheRead[seg & 3].length, ProcessorBench::kDataLength);
}

TEST_F(InstructionTest, SegmentZeroAfterAFlushMisses) {
  C().FlushAddressCache();
  // The address is segment 0, offset 0. A flushed slot must not pass for a valid entry of segment
  // 0, which a slot holding plain zeros could do.
  bench->R(3) = 0;
  EXPECT_EQ(RunCode(CodeWriter().B({0x80, 7 | 3 << 3, 1})), STATUS_READ_FAULT);
  EXPECT_EQ(RunCode(CodeWriter().B({0x84, 7 | 3 << 3, 1})), STATUS_WRITE_FAULT);
}

// --- the local forms against the stack record

TEST_F(InstructionTest, LocalFormsAddressTheStackBlock) {
  // bp is set 0x10 above the block's base, so buffer offsets in the checks are displacement plus
  // 0x10: the store at bp + 8 lands at 0x18.
  const uint32_t base = ProcessorBench::kStackBase;
  // bp's high half is not consulted.
  bench->R(REG_BP) = 0xDEADBEEF00000000u | (base + 0x10);
  // The low byte is 0x80, so the int8 load back must sign-extend it, while the later uint8 load of
  // the same byte must give plain 0x80.
  bench->R(1) = 0xFFFFFFFFFFFFFF80;
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x8A, 0, 1}).D(8)));  // 64 at bp + 8
  EXPECT_EQ(bench->stack->GetBuffer()[0x18], 0x80);
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x88, 3, 2}).D(8)));  // int8 back
  EXPECT_EQ(bench->R(2), 0xFFFFFFFFFFFFFF80u);
  // bp + (r5.low << 3) - 8 with r5 = {junk, 2}: shift in bits 5-7.
  bench->R(5) = 0x7777777700000002;
  // The address is 0x10 + (2 << 3) - 8 = 0x18 in the buffer, the slot written above. The junk in
  // r5's high half must not take part.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x89, 7 | 3 << 5, 5, 4}).D(0xFFFFFFF8)));
  EXPECT_EQ(bench->R(4), 0x80u);
  // Without the -8 the same index reaches 0x10 + 0x10 = 0x20, and an int32 store puts r1's low
  // byte there.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x8B, 1 | 3 << 5, 5, 1}).D(0)));
  EXPECT_EQ(bench->stack->GetBuffer()[0x20], 0x80);
}

TEST_F(InstructionTest, LocalFormsOutsideTheStackFault) {
  const uint32_t base = ProcessorBench::kStackBase;
  // With bp at the block's base, a displacement equals an offset into the block. 0xFFFFFFFF is
  // then one byte below it, and kStackLength - 7 leaves seven bytes for an eight-byte access.
  bench->R(REG_BP) = base;
  const struct {
    std::vector<uint8_t> code;
    uint32_t status;
  } rows[] = {
      {Imm32({0x88, 0, 1}, 0xFFFFFFFF), STATUS_READ_FAULT},
      {Imm32({0x88, 0, 1}, ProcessorBench::kStackLength - 7), STATUS_READ_FAULT},
      {Imm32({0x8A, 0, 1}, ProcessorBench::kStackLength - 7), STATUS_WRITE_FAULT},
      {Imm32({0x8A, 6, 1}, ProcessorBench::kStackLength), STATUS_WRITE_FAULT},
  };
  for (const auto& row : rows) {
    bench->Load(row.code);
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), row.status);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
  // The last slot is inside.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0x88, 0, 1}).D(ProcessorBench::kStackLength - 8)));
}

// --- stack

TEST_F(InstructionTest, PushAndPopRangesKeepRegisterOrder) {
  bench->R(1) = 11, bench->R(2) = 22, bench->R(3) = 33;
  const uint32_t top = bench->SpLow();
  ASSERT_TRUE(RunToStop(CodeWriter().B({0xDE, 1, 3})));
  // Three registers of eight bytes each move sp down by 24.
  EXPECT_EQ(bench->SpLow(), top - 24);
  uint64_t slots[3];
  std::memcpy(slots, bench->stack->GetBuffer() + ProcessorBench::kStackLength - 24, 24);
  // The lowest register of the range ends up at the lowest address, so the slots read upwards as
  // r1, r2, r3.
  EXPECT_EQ(slots[0], 11u);
  EXPECT_EQ(slots[2], 33u);
  // Popping into r5 to r7 shows that the range is given by its first register and a count, with no
  // tie to the registers that were pushed.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0xDF, 5, 3})));
  EXPECT_EQ(bench->R(5), 11u);
  EXPECT_EQ(bench->R(7), 33u);
  EXPECT_EQ(bench->SpLow(), top);
  ASSERT_TRUE(RunToStop(CodeWriter().B({0xDC, 2, 0xDD, 9})));
  EXPECT_EQ(bench->R(9), 22u);
}

TEST_F(InstructionTest, PushOnAFullStackWaitsForGrowth) {
  // With sp at the block's lowest address not one byte is free below it, so even a single push
  // needs more stack.
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase);  // exactly full
  bench->R(1) = 0x99;
  bench->Load(CodeWriter().B({0xDC, 1, 0xFD}));
  const Snapshot before(*bench);
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
  EXPECT_TRUE(Snapshot(*bench) == before);
  // The owner grows the stack downwards and refreshes the record.
  ASSERT_EQ(bench->stack->Allocate(2 * ProcessorBench::kStackLength,
                                   ProcessorBench::kStackBase - ProcessorBench::kStackLength),
            0u);
  // Pushes work from the context's record of the stack block, so the record has to follow the new
  // base and buffer before the run goes on.
  bench->RefreshStack();
  C().ClearStatus(STATUS_STACK_EXTENSION);
  // There is no Load here: ip still points at the push that could not complete, so running again
  // retries that same instruction.
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(bench->SpLow(), ProcessorBench::kStackBase - 8);
  uint64_t slot;
  // The new block starts kStackLength lower, so the old base is now at buffer offset kStackLength
  // and the pushed slot lies eight bytes before it.
  std::memcpy(&slot, bench->stack->GetBuffer() + ProcessorBench::kStackLength - 8, 8);
  EXPECT_EQ(slot, 0x99u);
}

TEST_F(InstructionTest, RangePushNeedsRoomForEverySlot) {
  // Sixteen bytes hold two slots, but the range below asks for three. The snapshot shows that the
  // first two are not pushed before the shortage is noticed; a range of two then fits exactly.
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + 16);
  bench->Load(CodeWriter().B({0xDE, 1, 3}));
  const Snapshot before(*bench);
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
  EXPECT_TRUE(Snapshot(*bench) == before);
  C().ClearStatus(STATUS_STACK_EXTENSION);
  ASSERT_TRUE(RunToStop(CodeWriter().B({0xDE, 1, 2})));
}

TEST_F(InstructionTest, PopAndRetOutsideTheBlockFault) {
  // A single pop, a range pop and ret all read from the stack, and with sp at the block's end
  // there is nothing above it to read.
  const std::vector<uint8_t> forms[] = {{0xDD, 1}, {0xDF, 1, 2}, {0xD8}};
  for (const auto& code : forms) {
    SCOPED_TRACE(code[0]);
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
    bench->Load(code);
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_READ_FAULT);
    EXPECT_TRUE(Snapshot(*bench) == before);
    C().ClearStatus(STATUS_READ_FAULT);
  }
  // Two slots asked with one left.
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength - 8);
  // Eight bytes remain and the range needs sixteen, so the check has to cover the whole range and
  // not just its first slot.
  bench->Load(CodeWriter().B({0xDF, 1, 2}));
  EXPECT_EQ(bench->Run(), STATUS_READ_FAULT);
}

TEST_F(InstructionTest, RegisterRangesPastR255AreInvalid) {
  for (uint8_t op : {uint8_t{0xDE}, uint8_t{0xDF}}) {
    // 250 + 10 = 260 runs past the 256 registers. The form is refused as an invalid instruction
    // before the stack or any register is touched.
    bench->Load(CodeWriter().B({op, 250, 10}));
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
    EXPECT_TRUE(Snapshot(*bench) == before);
    C().ClearStatus(STATUS_INVALID_INSTRUCTION);
  }
  // r246 to r255 is the last whole range.
  ASSERT_TRUE(RunToStop(CodeWriter().B({0xDE, 246, 10, 0xDF, 246, 10})));
  // Push and pop of the same range must give every register its old value back; the pattern
  // compared is the double nearest to pi.
  EXPECT_EQ(bench->R(REG_DOUBLE_PI), 0x400921FB54442D18u);
}

TEST_F(InstructionTest, AddSpMovesFirstThenReports) {
  const uint32_t top = bench->SpLow();
  bench->Load(CodeWriter().B({0x9A}).D(0xFFFFFFFC));  // -4
  EXPECT_EQ(bench->Run(), STATUS_MISALIGNED_STACK);
  // Unlike the pushes, this form is not undone when it reports: sp has moved and ip is past the
  // five-byte instruction, so a resumed run does not apply the adjustment twice.
  EXPECT_EQ(bench->SpLow(), top - 4);
  EXPECT_EQ(C().m_ip.offset, 5u);
  C().ClearStatus(STATUS_MISALIGNED_STACK);
  // sp is still at top - 4 from the step before, so adding 12 gives top + 8: a multiple of eight
  // again, but above the end of the block.
  bench->Load(CodeWriter().B({0x9A}).D(12));  // past the block's end, aligned again
  EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
  EXPECT_EQ(bench->SpLow(), top + 8);
  C().ClearStatus(STATUS_STACK_EXTENSION);
  // No carry into the high half.
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, 0xFFFFFFF8);
  bench->Load(CodeWriter().B({0x9A}).D(16));
  // The status is ignored because the subject here is the arithmetic: 0xFFFFFFF8 + 16 wraps to 8
  // in the low half, and the segment must stay as it was.
  bench->Run();
  EXPECT_EQ(bench->R(REG_SP), MakeAddress(bench->stackSegment, 8));
}

// --- control

// Lets a handler run a number of times, then stops the loop.
int g_stepsLeft = 0;
// Stands in for one handler of a context and passes each step on to the real one. g_stepsLeft must
// be set to at least 1 beforehand, since the stop is raised when the count comes down to exactly
// zero.
void CountedJump(Context* c) {
  // The real handler comes from the global table; the context's own table holds this function for
  // the opcode, and going through that would recurse without end. The opcode is read before the
  // handler moves ip.
  g_handlers[c->m_pCodeImage[c->m_ip.offset]](c);
  if (--g_stepsLeft == 0) c->OrStatus(kStop);
}

TEST_F(InstructionTest, JumpMinusFiveLoopsOnItself) {
  // Displacements count from the next instruction: the jump sits at 1 and is five bytes long, so 1
  // + 5 - 5 leads back to 1.
  bench->Load(CodeWriter().B({0xFE, 0xD0}).D(static_cast<uint32_t>(-5)));
  C().m_handlers[0xD0] = CountedJump;
  // The loop has no exit of its own, so the count is what ends the run; after 100 rounds ip must
  // still be at the jump.
  g_stepsLeft = 100;
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(C().m_ip.offset, 1u);
}

TEST_F(InstructionTest, ConditionalJumpsTestBitZero) {
  // These jumps are six bytes long, so a taken one with displacement 10 lands at 16 and the other
  // falls through to 6. The value 2 is nonzero with bit 0 clear, which tells a test of that bit
  // from a test against zero: 0xD2 jumps on it, 0xD3 does not.
  const struct {
    uint8_t op;
    uint64_t r1;
    uint32_t target;
  } rows[] = {{0xD2, 2, 16}, {0xD2, 3, 6}, {0xD3, 3, 16}, {0xD3, 2, 6}};
  for (const auto& row : rows) {
    bench->R(1) = row.r1;
    CodeWriter code;
    code.B({row.op, 1}).D(10);
    while (code.Size() < 20) code.B({0xFD});
    bench->Load(code);
    EXPECT_EQ(bench->Run(), kStop);
    EXPECT_EQ(C().m_ip.offset, row.target);
  }
}

TEST_F(InstructionTest, CallIsAbsoluteInTheImage) {
  // The operand is 16 for all three positions, reached forwards from 0 and 3 and backwards from
  // 20. A target relative to ip would differ each time.
  for (uint32_t at : {0u, 3u, 20u}) {
    std::vector<uint8_t> code(30, 0xFD);
    code[at] = 0xD4;
    code[at + 1] = 16;
    code[at + 2] = code[at + 3] = code[at + 4] = 0;
    // sp goes back to the top for each position, so the return address is found in the block's
    // last slot every time.
    bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
    bench->Load(code);
    C().m_ip.offset = at;
    EXPECT_EQ(bench->Run(), kStop);
    EXPECT_EQ(C().m_ip.offset, 16u);
    uint64_t slot;
    std::memcpy(&slot, bench->stack->GetBuffer() + ProcessorBench::kStackLength - 8, 8);
    // The pushed address carries the code segment as well as the offset of the next instruction,
    // so ret can restore the whole ip.
    EXPECT_EQ(slot, MakeAddress(bench->codeSegment, at + 5));
  }
}

TEST_F(InstructionTest, RetReturnsAfterTheCall) {
  // call 8; fd fd fd; (8:) ret
  bench->Load(CodeWriter().B({0xD4}).D(8).B({0xFD, 0xFD, 0xFD, 0xD8}));
  EXPECT_EQ(bench->Run(), kStop);
  EXPECT_EQ(C().m_ip.offset, 5u);
  // Call and ret must balance, leaving sp at the block's end where it began.
  EXPECT_EQ(bench->SpLow(), ProcessorBench::kStackBase + ProcessorBench::kStackLength);
}

TEST_F(InstructionTest, RegisterJumpsRaiseTheFarJumpOnANewSegment) {
  bench->R(1) = MakeAddress(bench->codeSegment, 3);
  // The jump goes to offset 3 and skips the no-op at 2, so the stop there shows that the
  // register's offset was used.
  bench->Load(CodeWriter().B({0xD1, 1, 0xFE, 0xFD}));
  EXPECT_EQ(bench->Run(), kStop);  // same segment: no far jump
  EXPECT_EQ(C().m_ip.offset, 3u);
  bench->R(1) = MakeAddress(bench->dataSegment, 7);
  bench->Load(CodeWriter().B({0xD1, 1}));
  EXPECT_EQ(bench->Run(), STATUS_FAR_JUMP);
  // ip already holds the complete target when the status is raised, though no code of the other
  // segment has run.
  EXPECT_EQ(C().GetIP(), bench->R(1));
  C().ClearStatus(STATUS_FAR_JUMP);
  // call rs pushes {ip.low + 2, ip.high} and raises the far jump.
  bench->Load(CodeWriter().B({0xFE, 0xD5, 1}));
  // r1 still names the data segment, so the call is far as well. It starts at 1 and is two bytes
  // long, which makes the saved offset 3.
  EXPECT_EQ(bench->Run(), STATUS_FAR_JUMP);
  uint64_t slot;
  std::memcpy(&slot, bench->stack->GetBuffer() + ProcessorBench::kStackLength - 8, 8);
  EXPECT_EQ(slot, MakeAddress(bench->codeSegment, 3));
  C().ClearStatus(STATUS_FAR_JUMP);
  // ret to the host sentinel.
  std::memcpy(bench->stack->GetBuffer() + ProcessorBench::kStackLength - 8, &kHostReturnSentinel, 8);
  bench->Load(CodeWriter().B({0xD8}));
  EXPECT_EQ(bench->Run(), STATUS_FAR_JUMP);
  EXPECT_EQ(C().GetIP(), kHostReturnSentinel);
}

TEST_F(InstructionTest, CallOnAFullStackChangesNothing) {
  bench->R(REG_SP) = MakeAddress(bench->stackSegment, ProcessorBench::kStackBase);
  // r1 names another segment, so a far jump would be reported if the register call went ahead
  // before checking for room.
  bench->R(1) = MakeAddress(bench->dataSegment, 0);
  for (const std::vector<uint8_t>& code : {Imm32({0xD4}, 0), std::vector<uint8_t>{0xD5, 1}}) {
    bench->Load(code);
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_STACK_EXTENSION);
    EXPECT_TRUE(Snapshot(*bench) == before);
    C().ClearStatus(STATUS_STACK_EXTENSION);
  }
}

TEST_F(InstructionTest, SyscallRecordsTheNumberAndMovesOn) {
  bench->Load(CodeWriter().B({0xD6}).D(0x1234));
  EXPECT_EQ(bench->Run(), STATUS_SYSTEM_CALL);
  EXPECT_EQ(C().m_numberSystemCall, 0x1234u);
  // ip is past the instruction when the status appears, so a resumed run continues behind the call
  // and does not repeat it.
  EXPECT_EQ(C().m_ip.offset, 5u);
  C().ClearStatus(STATUS_SYSTEM_CALL);
  // The expected number is 0x55: the register form takes the low half and drops the rest.
  bench->R(7) = 0xAAAAAAAA00000055;
  bench->Load(CodeWriter().B({0xD7, 7}));
  EXPECT_EQ(bench->Run(), STATUS_SYSTEM_CALL);
  EXPECT_EQ(C().m_numberSystemCall, 0x55u);
  EXPECT_EQ(C().m_ip.offset, 2u);
}

TEST_F(InstructionTest, GroupsWithoutRoutinesAreInvalid) {
  // 0xE1 itself is a defined opcode, as IsUndefined leaves it out. It is this second byte that has
  // nothing behind it, and ip must stay on the instruction.
  bench->Load(CodeWriter().B({0xE1, 0x0C, 1, 2}));
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
  EXPECT_EQ(C().m_ip.offset, 0u);
}

// --- ip outside the image, stray native entries

TEST_F(InstructionTest, JumpToTheImageEndIsAnInvalidInstructionPointer) {
  // The jump is the entire image of five bytes, so displacement 0 leads to offset 5, the first one
  // outside. The jump itself completes; the bad ip is caught when the next instruction is due.
  bench->Load(CodeWriter().B({0xD0}).D(0));
  EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
  EXPECT_EQ(C().m_ip.offset, 5u);
  // The text says that the instruction pointer is invalid.
  EXPECT_EQ(std::u16string(C().m_pszException), u"命令ポインタが不正です");
  C().SetErrorMessage(nullptr);
  bench->Load(CodeWriter().B({0xD0}).D(1000));
  EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
  // 5 + 1000: ip keeps the bad target and is not clamped to the image.
  EXPECT_EQ(C().m_ip.offset, 1005u);
}

TEST_F(InstructionTest, CutLastInstructionIsNotRun) {
  bench->R(2) = 5;
  // The no-op runs and ip moves to 1. The add needs offsets 1 to 7 but the image ends after 6, so
  // it must be refused before its missing byte is read, with r1 unchanged.
  bench->Load(CodeWriter().B({0xFE, 0x98, 1, 2, 1, 0, 0}));  // add.imm cut after 6 of 7 bytes
  EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
  EXPECT_EQ(C().m_ip.offset, 1u);
  EXPECT_EQ(bench->R(1), 0u);
  C().SetErrorMessage(nullptr);
  bench->Load(CodeWriter().B({0x9B, 1}).D(0));  // move imm64 with 4 of 8 bytes
  EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
  EXPECT_EQ(C().m_ip.offset, 0u);
}

TEST_F(InstructionTest, EmptyImageRunsNothing) {
  // With no bytes at all, offset 0 is already outside the image.
  bench->Load(CodeWriter());
  EXPECT_EQ(bench->Run(), STATUS_MESSAGE);
}

TEST_F(InstructionTest, StrayNativeEntryIsInvalid) {
  // No entry table has been set for this context, so a 0xFF byte has nothing to lead to and must
  // leave everything as it was.
  bench->Load(CodeWriter().B({0xFF, 0xFD}));
  const Snapshot before(*bench);
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
  EXPECT_TRUE(Snapshot(*bench) == before);
}

// A native routine has to move ip itself. One byte is enough here, as the 0xFF that leads to it is
// one byte long.
void NativeAddOne(Context* c) {
  c->m_registers[REG_ACC] += 1;
  c->m_ip.offset += 1;
}

TEST_F(InstructionTest, RecordedNativeEntryIsCalled) {
  // Native entries are offsets from this base. With the routine's own address as the base, the
  // zero offsets in the table lead straight to it.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(&NativeAddOne);
  const uint8_t table[16] = {};  // offset 0 at every position
  // One bit for each code position, lowest bit first: 0x1 records position 0, and 0x3 below adds
  // position 1.
  uint8_t bitmap[1] = {0x1};  // position 0 only
  g_pNativeCodeBase.store(base);
  bench->Load(CodeWriter().B({0xFF, 0xFF, 0xFD}));
  C().m_pNativeEntry = table;
  C().m_pEntryBitmap = bitmap;
  // The first 0xFF is entered and adds one. The second sits at a position without a bit, so it is
  // invalid even though the table holds an offset for it.
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);  // position 1 is not recorded
  EXPECT_EQ(C().m_ip.offset, 1u);
  EXPECT_EQ(bench->R(REG_ACC), 1u);
  C().ClearStatus(STATUS_INVALID_INSTRUCTION);
  bitmap[0] = 0x3;
  C().m_ip.offset = 0;
  EXPECT_EQ(bench->Run(), kStop);
  // The accumulator kept the 1 from the first run, and this run enters both positions: 1 + 2 = 3.
  EXPECT_EQ(bench->R(REG_ACC), 3u);
  // Without a table nothing is entered.
  C().m_pNativeEntry = nullptr;
  C().ClearStatus(kStop);
  C().m_ip.offset = 0;
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
  // The base is global to the process and must not outlive the test. The checks above are EXPECT
  // and do not return early, so this line is reached after a failed one too.
  g_pNativeCodeBase.store(nullptr);
}

// --- every opcode

bool IsUndefined(uint32_t op) {
  // Covers opcodes from 0x80 up; those below are handled by their own status in the sweep. The
  // ranges add up to 42, and the sweep checks that count.
  return (op >= 0x8C && op <= 0x8F) || op == 0x91 || op == 0x9F || op == 0xAE || op == 0xAF ||
         (op >= 0xB4 && op <= 0xB7) || op == 0xBE || op == 0xBF || op == 0xCE || op == 0xCF ||
         (op >= 0xD9 && op <= 0xDB) || (op >= 0xE6 && op <= 0xFC);
}

TEST_F(InstructionTest, SweepOfAllOpcodes) {
  int undefined = 0;
  for (uint32_t op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    C().Initialize(MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength));
    C().m_pMachine = &bench->vm;
    bench->RefreshStack();
    // Registers 1 to 9 hold small values, r2 is 0 (a zero divisor); base
    // registers r0 to r15 name no block, so every general access faults.
    for (uint32_t r = 1; r < 8; ++r) bench->R(r) = r == 2 ? 0 : r;
    bench->Load(CodeWriter().B({static_cast<uint8_t>(op), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFD}));
    const Snapshot before(*bench);
    // The handler is called directly and not through Run, so exactly one instruction executes and
    // its status and state can be examined on their own.
    C().m_handlers[op](&C());
    const uint32_t status = C().GetStatus();
    const Snapshot after(*bench);
    if (op < 0x80) {
      EXPECT_EQ(status, STATUS_OBJECT_MODE);
    } else if (IsUndefined(op)) {
      ++undefined;
      EXPECT_EQ(status, STATUS_INVALID_INSTRUCTION);
    }
    // These are the statuses after which nothing may have changed. Far jump, system call and
    // misaligned stack are left out, because those are reported after ip or sp has moved.
    constexpr uint32_t kFaults = STATUS_STACK_EXTENSION | STATUS_OBJECT_MODE | STATUS_READ_FAULT |
                                 STATUS_WRITE_FAULT | STATUS_INVALID_INSTRUCTION | STATUS_ZERO_DIVIDE;
    if (op == 0x9A) {
      EXPECT_EQ(C().m_ip.offset, 5u);  // "add.sp" has moved sp and ip before it reports
    } else if (status & kFaults) {
      EXPECT_TRUE(after == before) << "a faulting form changed something";
    } else if (op != 0xFD && op != 0xD0 && op != 0xD2 && op != 0xD3 && op != 0xD4 && op != 0xD1 && op != 0xD5 &&
               op != 0xD8) {
      // Everything else moved ip on by its length.
      EXPECT_EQ(C().m_ip.offset, g_instructionLength[op]);
    }
  }
  // A fixed total, so that a change to the ranges in IsUndefined that alters their size has to be
  // made here as well.
  EXPECT_EQ(undefined, 42);
}

}  // namespace

namespace zcs_mirel2_instructions_test {

using namespace vm_test;

class NativeEntryTest : public ProcessorTest {};

// Leaves ip alone, so the offset at the stop tells which entry was called.
void NativeStop(Context* c) { c->OrStatus(STATUS_MACHINE_INTERRUPT); }

TEST_F(NativeEntryTest, EntryPastTheRoundedTableIsInvalid) {
  // Sixteen bytes of code: the table holds sixteen, so an entry at 13 to 15
  // would be read past it.
  std::vector<uint8_t> code(16, 0xFE);
  code[12] = 0xFF;
  code[13] = 0xFF;
  bench->Load(code);
  const uint8_t table[16] = {};
  // Positions 12 and 13 are bits 4 and 5 of the second byte, hence 0x30.
  const uint8_t bitmap[2] = {0x00, 0x30};  // positions 12 and 13
  g_pNativeCodeBase.store(reinterpret_cast<const uint8_t*>(&NativeStop));
  C().m_pNativeEntry = table;
  C().m_pEntryBitmap = bitmap;
  EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
  // An entry takes four bytes, so position 12 uses table bytes 12 to 15 and just fits.
  EXPECT_EQ(C().m_ip.offset, 12u);
  C().SetStatus(0);
  C().m_ip.offset = 13;
  // Position 13 is recorded in the bitmap, but its entry would need bytes 13 to 16 of a
  // sixteen-byte table. The bitmap alone must not be enough to enter it.
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
  g_pNativeCodeBase.store(nullptr);
}

}  // namespace
