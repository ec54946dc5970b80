/*
 * Checks the table of runtime helpers against the interpreter, bit for bit. A helper number is
 * mapped to its opcode and operand shape, then the same operands go to the helper through Call and
 * to the interpreter's handler through Oracle, and Agrees compares the two 64-bit results. Two
 * tests feed this comparison with edge values and with seeded random values. A third compares
 * helpers with results written out by hand, so a mistake shared by both sides would still show,
 * and the last checks the table's shapes and routines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "common/qlncs/jit/zcs_jit_runtime_helpers.h"
#include "common/qlncs/zcs_mirel2_instructions.h"

namespace zcs_jit_runtime_helpers_test {

using namespace ZCSMirel2JIT;
using ZCSMirel2Processor::Context;

// Copies the representation instead of converting the value: Bits(1.0) is 0x3FF0000000000000, and
// Bits(-0.0) is kMin where a cast would give 0.
uint64_t Bits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

constexpr uint64_t kTrue = ~uint64_t{0};
constexpr uint64_t kMin = 0x8000000000000000;
constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFF;
const uint64_t kNaN = Bits(std::numeric_limits<double>::quiet_NaN());
const uint64_t kInf = Bits(std::numeric_limits<double>::infinity());

// Paired with each other as d and s, so each entry serves as an integer, a double, a register
// count and a divisor. 1 << 32 has a zero low word, 0xFFFFFFFF80000000 is the sign-extended
// smallest 32-bit integer, and 9.3e18 lies just beyond 2^63 (about 9.22e18), out of range for a
// signed 64-bit conversion.
const std::vector<uint64_t> kEdgeValues = {0,    1,          kTrue,      kMin,       kMax,        uint64_t{1} << 32,
                                           kMin /* -0.0 */,  kNaN,       kNaN | kMin, kInf,       kInf | kMin,
                                           63,   64,         255,        Bits(1.5),  Bits(-2.5),  0xFFFFFFFF,
                                           0xFFFFFFFF80000000, Bits(9.3e18), Bits(-9.3e18)};
const std::vector<int32_t> kCounts = {0, 1, 63, 64, 255};

// The interpreter's instruction for a helper: opcode and operand shape.
enum class Form { TwoRegisters, OneRegister, MaskMove, ShiftImm8, Imm32 };
struct Instruction {
  uint8_t opcode;
  Form form;
};

Instruction InstructionOf(uint32_t n) {
  switch (n) {
    case 0: return {0x90, Form::TwoRegisters};
    case 1: return {0x97, Form::MaskMove};
    case 2: return {0x92, Form::TwoRegisters};
    case 3: return {0x93, Form::TwoRegisters};
    case 4: case 5: case 6: return {static_cast<uint8_t>(0x94 + n - 4), Form::ShiftImm8};
    case 7: case 8: return {static_cast<uint8_t>(0x98 + n - 7), Form::Imm32};
    case 9: case 10: case 11: return {static_cast<uint8_t>(0x9C + n - 9), Form::OneRegister};
  }
  // Past 11 the opcodes form runs with gaps between them: 12 to 25 give 0xA0 to 0xAD, 26 to 29
  // give 0xB0 to 0xB3, 30 to 35 give 0xB8 to 0xBD, and the rest start at 0xC0. A helper inserted
  // in the middle shifts all later bounds.
  if (n <= 25) return {static_cast<uint8_t>(0xA0 + n - 12), Form::TwoRegisters};
  if (n <= 29) return {static_cast<uint8_t>(0xB0 + n - 26), Form::TwoRegisters};
  if (n <= 35) return {static_cast<uint8_t>(0xB8 + n - 30), Form::TwoRegisters};
  return {static_cast<uint8_t>(0xC0 + n - 36), Form::TwoRegisters};
}

// Runs one instruction of the interpreter on r1 (d), r2 (s), r3 (m).
class Oracle {
 public:
  Oracle() : m_context(new Context) {}
  uint64_t Run(uint32_t n, uint64_t d, uint64_t s, uint64_t m, int32_t imm) {
    const Instruction ins = InstructionOf(n);
    // Opcode, then the register numbers 1, 2 and 3. The immediate forms overwrite the third
    // operand from byte 3 on; a 32-bit immediate ends at byte 6, within the array.
    uint8_t code[8] = {ins.opcode, 1, 2, 3, 0, 0, 0, 0};
    if (ins.form == Form::ShiftImm8) code[3] = static_cast<uint8_t>(imm);
    if (ins.form == Form::Imm32) std::memcpy(code + 3, &imm, 4);
    // The context is reused from run to run, so whatever an instruction reads must be set again
    // here. The code pointer in particular refers to a local array and is good only until Run
    // returns.
    Context& c = *m_context;
    c.m_registers[1] = d;
    c.m_registers[2] = s;
    c.m_registers[3] = m;
    // The operand under test is s, but this form works on r1 alone, so s replaces d there. Call
    // does the same by passing &s twice.
    if (ins.form == Form::OneRegister) c.m_registers[1] = s;
    c.m_pCodeImage = code;
    c.m_ip = {0, 0};
    c.SetStatus(0);
    ZCSMirel2Processor::g_handlers[ins.opcode](&c);
    return c.m_registers[1];
  }

 private:
  std::unique_ptr<Context> m_context;
};

uint64_t Call(uint32_t n, uint64_t d, uint64_t s, uint64_t m, int32_t imm) {
  const RuntimeHelper& h = g_runtimeHelpers[n];
  const Instruction ins = InstructionOf(n);
  if (ins.form == Form::OneRegister) {
    h.rr(&s, &s);  // helpers 9 to 11 run on (r, r)
    return s;
  }
  // The shape selects the signature to call. The parameters are copies, so the helper writes its
  // result into the local d.
  switch (h.shape) {
    case HelperShape::RR: h.rr(&d, &s); break;
    case HelperShape::RRR: h.rrr(&d, &s, &m); break;
    case HelperShape::RRI: h.rri(&d, &s, imm); break;
  }
  return d;
}

// Must stay in step with the ShiftImm8 and Imm32 cases of InstructionOf.
bool HasImmediate(uint32_t n) { return n >= 4 && n <= 8; }

// The helper's result equals the interpreter's: with two NaN operands both
// return d's, quieted.
::testing::AssertionResult Agrees(uint32_t n, uint64_t d, uint64_t s, uint64_t m, int32_t imm, uint64_t helper,
                                  uint64_t interpreter) {
  // Exact equality of bits: a NaN with another sign or payload, or -0.0 in place of +0.0, counts
  // as a difference.
  if (helper == interpreter) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "helper " << n << " d " << std::hex << d << " s " << s << " m " << m
                                       << " imm " << imm << ": " << helper << " against " << interpreter;
}

TEST(RuntimeHelpers, EqualTheInstructionsOnEdgeValues) {
  Oracle oracle;
  for (uint32_t n = 0; n < kRuntimeHelperCount; ++n) {
    const std::vector<int32_t> imms = HasImmediate(n) ? kCounts : std::vector<int32_t>{0};
    for (uint64_t d : kEdgeValues)
      for (uint64_t s : kEdgeValues)
        for (int32_t imm : imms) {
          // Only helper 1 takes the mask; deriving it from both operands varies it without another
          // loop. For d = 1 and s = 1 it is 1 ^ 128 = 129.
          const uint64_t m = d ^ (s << 7);
          ASSERT_TRUE(Agrees(n, d, s, m, imm, Call(n, d, s, m, imm), oracle.Run(n, d, s, m, imm)));
        }
  }
}

TEST(RuntimeHelpers, EqualTheInstructionsOnRandomValues) {
  Oracle oracle;
  // The fixed seed repeats the generator's sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(98);
  auto value = [&] {
    // Four kinds of operand: any 64 bits, doubles scaled down by up to 2^79 so that many have
    // fractions, sign-extended 32-bit integers, and 0 to 129, which covers zero divisors and
    // counts on both sides of 64.
    switch (random() % 4) {
      case 0: return random();
      case 1: return Bits(std::ldexp(static_cast<double>(static_cast<int64_t>(random())), -static_cast<int>(random() % 80)));
      case 2: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(random())));
      default: return random() % 130;
    }
  };
  for (uint32_t n = 0; n < kRuntimeHelperCount; ++n)
    for (int i = 0; i < 100000; ++i) {
      const uint64_t d = value(), s = value(), m = random();
      // Shift immediates are encoded in one byte, while the helper receives the whole int32_t. A
      // count above 255 would be cut for the interpreter only and the two would disagree for no
      // real reason.
      const int32_t imm = n <= 6 ? static_cast<int32_t>(random() % 256) : static_cast<int32_t>(random());
      ASSERT_TRUE(Agrees(n, d, s, m, imm, Call(n, d, s, m, imm), oracle.Run(n, d, s, m, imm)));
    }
}

// The results the instructions define where a host operation would trap
// or be undefined, written out.
TEST(RuntimeHelpers, GiveDefinedResultsAtTheEdges) {
  struct Case {
    uint32_t n;
    uint64_t d, s;
    int32_t imm;
    // For example, 0x1FFFFFFFF as a divisor counts only by its low word 0xFFFFFFFF, and (2^64 - 1)
    // / (2^32 - 1) is 2^32 + 1. A register count of 65 shifts by 1, turning kMin into
    // 0xC000000000000000 arithmetically.
    uint64_t want;
  } cases[] = {
      {HELPER_FNEG, 0, 0, 0, kMin},                  // +0.0 -> -0.0
      {HELPER_FNEG, 0, kNaN, 0, kNaN | kMin},        // NaN: only the sign
      {HELPER_FNEG, 0, kNaN | kMin, 0, kNaN},
      {HELPER_FCMP_NE, kNaN, Bits(1.0), 0, kTrue},
      {HELPER_FCMP_NE, kNaN, kNaN, 0, kTrue},
      {HELPER_FCMP_NE + 1, kNaN, kNaN, 0, 0},
      {HELPER_FCMP_NE + 2, kNaN, Bits(1.0), 0, 0},
      {HELPER_FCMP_NE + 3, Bits(1.0), kNaN, 0, 0},
      {HELPER_FCMP_NE + 4, kNaN, kInf | kMin, 0, 0},
      {HELPER_FCMP_NE + 5, kInf, kNaN, 0, 0},
      {HELPER_FCMP_NE + 1, kMin, 0, 0, kTrue},       // -0.0 == +0.0
      {HELPER_DIV, kMin, kTrue, 0, kMin},            // INT64_MIN / -1 wraps
      {HELPER_MOD, kMin, kTrue, 0, 0},
      {HELPER_IDIV_QD, kMin, 0xFFFFFFFF, 0, kMin},   // the low word sign-extended is -1
      {HELPER_IMOD_QD, kMin, 0xFFFFFFFF, 0, 0},
      {HELPER_IDIV_QD, 100, 0xFFFFFFFD, 0, static_cast<uint64_t>(-33)},  // -3
      {HELPER_IDIV_QD, static_cast<uint64_t>(-100), 0x12345678FFFFFFFD, 0, 33},
      {HELPER_IMOD_QD, static_cast<uint64_t>(-100), 0xFFFFFFFD, 0, static_cast<uint64_t>(-1)},
      {HELPER_DIV_QD, kTrue, 0x1FFFFFFFF, 0, 0x100000001},  // unsigned by the low word only
      {HELPER_SRL_IMM, kTrue, kTrue, 64, 0},          // immediate counts are not masked
      {HELPER_SRA_IMM, 0, kMin, 64, kTrue},
      {HELPER_SRA_IMM, 0, kMax, 255, 0},
      {HELPER_SLL_IMM, 0, 1, 64, 0},
      {HELPER_SLL_IMM, 0, 1, 63, kMin},
      {HELPER_SRL, kTrue, 64, 0, kTrue},              // register counts are
      {HELPER_SRA, kMin, 65, 0, 0xC000000000000000},  // taken modulo 64
      {HELPER_SLL, 1, 0x100000003F, 0, kMin},
      {HELPER_F2I, 0, kNaN, 0, kMin},
      {HELPER_F2I, 0, Bits(1e300), 0, kMin},
      {HELPER_F2I, 0, Bits(2.5), 0, 2},               // to nearest, ties to even
      {HELPER_F2I, 0, Bits(-3.5), 0, static_cast<uint64_t>(-4)},
      {HELPER_FADD, kNaN | kMin, kNaN, 0, kNaN | kMin},  // d's NaN first
      {HELPER_FMUL, kInf, kNaN | 1, 0, kNaN | 1},
      {HELPER_FSUB, 0x7FF0000000000001, kNaN, 0, 0x7FF8000000000001},  // quieted
      {HELPER_DIV, 7, 0, 0, 7},                       // a zero divisor changes nothing
      {HELPER_IMOD_QD, 7, uint64_t{1} << 32, 0, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.n, c.d, c.s, 0, c.imm), c.want) << "helper " << c.n << " d " << c.d;
}

TEST(RuntimeHelpers, TableShapesMatchTheirArguments) {
  for (uint32_t n = 0; n < kRuntimeHelperCount; ++n) {
    // Call trusts this shape when it picks the signature, so a wrong entry would pass the wrong
    // arguments. The one-register helpers are RR too, with both pointers equal.
    const HelperShape want = n == 1 ? HelperShape::RRR : HasImmediate(n) ? HelperShape::RRI : HelperShape::RR;
    EXPECT_EQ(g_runtimeHelpers[n].shape, want) << n;
    EXPECT_NE(g_runtimeHelpers[n].routine(), nullptr) << n;
  }
}

}  // namespace
