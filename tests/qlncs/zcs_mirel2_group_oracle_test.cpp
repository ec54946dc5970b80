// The second-level routines against the processor's own SSE2 instructions
// on random register values: packed integer arithmetic, comparisons,
// multiplies, unpacks and packs, shifts below the lane width, shuffles, and
// the single-precision operations and conversions. Rows whose rule differs
// from a plain SSE2 instruction (counts modulo the lane width, exact
// reciprocals, clamped word conversion) are compared with their own rule.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"

namespace zcs_mirel2_group_oracle_test {

using namespace ZCSMirel2Processor;

// Random operands go through two paths that must agree bit for bit: an operation taken from a
// dispatch table by its sub-opcode, and an oracle built from intrinsics or inline assembly. Values
// makes the operands, In and Floats load them into vector registers, and Out and OutHigh bring the
// oracle's result back as 64-bit halves. Tables of rows pair sub-opcodes with oracles, so the
// tests mostly loop over rows and then over operands. In the oracles the first operand stands for
// rd and the second for rs. Generators have fixed seeds, so a failure can be repeated.
constexpr int kValues = 100000;

// --- random registers with the values that matter often enough

class Values {
 public:
  explicit Values(uint32_t seed) : m_random(seed) {}

  // Draws the kind of content first, then the content. One draw in four is spread over byte
  // boundaries, one over word boundaries and one over a pair of singles, so lane operations of
  // different widths all meet their edge cases.
  uint64_t Next() {
    switch (m_random() % 4) {
      case 0:
        // The generator yields 32 bits, so this case leaves the upper half zero. That gives
        // operands whose high lanes are empty.
        return m_random();
      case 1:
        return Lanes8();
      case 2:
        return uint64_t{Single()} << 32 | Single();
      default:
        return Lanes16();
    }
  }

 private:
  uint64_t Lanes8() {
    static constexpr uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    // About half the bytes come from the boundary list and the rest are uniform. The modulus 7 in
    // the loop is the list's length and must change with it.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= uint64_t{m_random() % 2 ? kBytes[m_random() % 7] : static_cast<uint8_t>(m_random())} << (8 * i);
    return v;
  }
  uint64_t Lanes16() {
    static constexpr uint16_t kWords[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF,
                                          0x0100, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    // Built like Lanes8 with 16-bit lanes: lane i lands at bit 16 * i, and the modulus 10 must
    // match the length of kWords.
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= uint64_t{m_random() % 2 ? kWords[m_random() % 10] : static_cast<uint16_t>(m_random())} << (16 * i);
    return v;
  }
  // Specials, small integers and halves, ordinary and extreme magnitudes.
  uint32_t Single() {
    static constexpr uint32_t kSpecial[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
                                            0x7F800001, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x4F000000, 0xCF000000,
                                            0x46FFFE00, 0xC7000000, 0x3F000000, 0xBFC00000};
    switch (m_random() % 4) {
      case 0:
        // The modulus must stay equal to the number of entries in kSpecial.
        return kSpecial[m_random() % 16];
      case 1:
        // The cast to a signed type comes before the subtraction, so the range is -1000 to 1000.
        // Halved, that gives -500 to 500 in steps of 0.5, which supplies exact ties for the
        // rounding conversions.
        return SingleBits(static_cast<float>(static_cast<int32_t>(m_random() % 2001) - 1000) / 2);
      case 2:
        // The mantissa part runs from -50 to just under 50. The exponent is computed unsigned and
        // wraps before it becomes an int: a draw of 5 gives 5 - 20, which arrives as -15.
        // Exponents therefore run from -20 to 19.
        return SingleBits(std::ldexp(static_cast<float>(m_random() % 100000) / 1000 - 50, m_random() % 40 - 20));
      default:
        return static_cast<uint32_t>(m_random());
    }
  }
  std::mt19937 m_random;
};

// The upper 64 bits of the vector become zero, so an oracle must take its result from the low half
// alone.
inline __m128i In(uint64_t v) { return _mm_cvtsi64_si128(static_cast<long long>(v)); }
// The intrinsic takes the high half first, hence the swapped arguments.
inline __m128i In(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
inline uint64_t Out(__m128i v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(v)); }
// Copies the high half into the low one, because the extraction in Out reads the low 64 bits.
inline uint64_t OutHigh(__m128i v) { return Out(_mm_unpackhi_epi64(v, v)); }
// SSE2 has no packed integer "not equal", "less or equal" or "greater or equal"; the tables get
// them by inverting the opposite comparison.
inline __m128i Not(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi32(-1)); }

// --- 0xE2 against SSE2 on the low 64 bits

using IntegerOracle = __m128i (*)(__m128i, __m128i);

// The intrinsics are inline only: lambdas give the tables addresses.
#define SSE2_INTEGER(expr) [](__m128i a, __m128i b) -> __m128i { return expr; }
// A lambda without captures converts to a plain function pointer, which is what the oracle fields
// hold. The parameter names a and b are part of the contract, since the table expressions refer to
// them.
#define SSE_FLOAT(expr) [](__m128 a, __m128 b) -> __m128 { return expr; }
// rd's lanes then rs's, packed.
#define SSE2_PACK(f) SSE2_INTEGER(f(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(a, b)))

// A plain struct: a vector type's attributes are lost as a template argument.
struct IntegerCase {
  // Indexes both g_packedOps and g_packedMnemonics, and also seeds the row's generator.
  uint8_t sub;
  IntegerOracle oracle;
};
// Operand order matters for the subtractions, orderings and unpacks: a is rd, b is rs. Out keeps
// 64 bits, so 0x90 is judged on the low four bytes of each operand interleaved, a's byte first.
// For the packs both operands are first joined into one vector; packing that vector with itself
// puts rd's narrowed lanes and then rs's in the low half.
const IntegerCase kIntegerOracles[] = {
    {0x00, SSE2_INTEGER(_mm_adds_epu8(a, b))},
    {0x01, SSE2_INTEGER(_mm_adds_epi8(a, b))},
    {0x02, SSE2_INTEGER(_mm_add_epi8(a, b))},
    {0x03, SSE2_INTEGER(_mm_adds_epu16(a, b))},
    {0x04, SSE2_INTEGER(_mm_adds_epi16(a, b))},
    {0x05, SSE2_INTEGER(_mm_add_epi16(a, b))},
    {0x06, SSE2_INTEGER(_mm_add_epi32(a, b))},
    {0x10, SSE2_INTEGER(_mm_subs_epu8(a, b))},
    {0x11, SSE2_INTEGER(_mm_subs_epi8(a, b))},
    {0x12, SSE2_INTEGER(_mm_sub_epi8(a, b))},
    {0x13, SSE2_INTEGER(_mm_subs_epu16(a, b))},
    {0x14, SSE2_INTEGER(_mm_subs_epi16(a, b))},
    {0x15, SSE2_INTEGER(_mm_sub_epi16(a, b))},
    {0x16, SSE2_INTEGER(_mm_sub_epi32(a, b))},
    {0x40, SSE2_INTEGER(Not(_mm_cmpeq_epi8(a, b)))},
    {0x41, SSE2_INTEGER(Not(_mm_cmpeq_epi16(a, b)))},
    {0x42, SSE2_INTEGER(Not(_mm_cmpeq_epi32(a, b)))},
    {0x48, SSE2_INTEGER(_mm_cmpeq_epi8(a, b))},
    {0x49, SSE2_INTEGER(_mm_cmpeq_epi16(a, b))},
    {0x4A, SSE2_INTEGER(_mm_cmpeq_epi32(a, b))},
    {0x50, SSE2_INTEGER(_mm_cmplt_epi8(a, b))},
    {0x51, SSE2_INTEGER(_mm_cmplt_epi16(a, b))},
    {0x52, SSE2_INTEGER(_mm_cmplt_epi32(a, b))},
    {0x58, SSE2_INTEGER(Not(_mm_cmpgt_epi8(a, b)))},
    {0x59, SSE2_INTEGER(Not(_mm_cmpgt_epi16(a, b)))},
    {0x5A, SSE2_INTEGER(Not(_mm_cmpgt_epi32(a, b)))},
    {0x60, SSE2_INTEGER(_mm_cmpgt_epi8(a, b))},
    {0x61, SSE2_INTEGER(_mm_cmpgt_epi16(a, b))},
    {0x62, SSE2_INTEGER(_mm_cmpgt_epi32(a, b))},
    {0x68, SSE2_INTEGER(Not(_mm_cmplt_epi8(a, b)))},
    {0x69, SSE2_INTEGER(Not(_mm_cmplt_epi16(a, b)))},
    {0x6A, SSE2_INTEGER(Not(_mm_cmplt_epi32(a, b)))},
    {0x80, SSE2_INTEGER(_mm_mullo_epi16(a, b))},
    {0x81, SSE2_INTEGER(_mm_mulhi_epi16(a, b))},
    {0x82, SSE2_INTEGER(_mm_mulhi_epu16(a, b))},
    {0x83, SSE2_INTEGER(_mm_madd_epi16(a, b))},
    {0x90, SSE2_INTEGER(_mm_unpacklo_epi8(a, b))},
    {0x91, SSE2_INTEGER(_mm_unpacklo_epi16(a, b))},
    {0x92, SSE2_INTEGER(_mm_unpacklo_epi32(a, b))},
    {0xA0, SSE2_PACK(_mm_packs_epi16)},
    {0xA1, SSE2_PACK(_mm_packus_epi16)},
    {0xA2, SSE2_PACK(_mm_packs_epi32)},
};

TEST(GroupOracleTest, PackedIntegersMatchSse2) {
  for (const auto& [sub, oracle] : kIntegerOracles) {
    SCOPED_TRACE(g_packedMnemonics[sub]);
    // Seeding by sub-opcode gives a row the same operands whatever rows are added or removed
    // around it.
    Values values(sub);
    int wrong = 0;
    // Mismatches are reported without ending the test, and a row is left after five of them, so
    // one broken operation neither floods the log nor hides the rows after it.
    for (int i = 0; i < kValues && wrong < 5; ++i) {
      const uint64_t a = values.Next(), b = values.Next();
      // The operation overwrites rd in place, so a is kept apart for the oracle and for the
      // failure message.
      uint64_t rd = a;
      g_packedOps[sub](&rd, &b);
      const uint64_t expected = Out(oracle(In(a), In(b)));
      if (rd != expected) {
        ++wrong;
        ADD_FAILURE() << std::hex << a << " " << b << ": " << rd << " instead of " << expected;
      }
    }
  }
}

// Counts below the lane width, in a register (0xE2) and as imm8 (0xE3).
using ShiftOracle = __m128i (*)(__m128i, __m128i);
struct ShiftCase {
  // registerSub indexes g_packedOps, where the count is read through the rs pointer. immediateSub
  // indexes g_packedShiftOps, which takes a separate source and the count as a number.
  uint8_t registerSub, immediateSub;
  // The lane width in bits, used as the modulus that brings a count into range.
  unsigned width;
  // These intrinsics read the count from the low 64 bits of b as one number for all lanes. At or
  // above the lane width they clear the lanes or fill them with the sign, so callers must reduce
  // the count first.
  ShiftOracle oracle;
};
const ShiftCase kShifts[] = {
    {0x20, 0x00, 16, SSE2_INTEGER(_mm_srl_epi16(a, b))}, {0x21, 0x01, 32, SSE2_INTEGER(_mm_srl_epi32(a, b))},
    {0x28, 0x08, 16, SSE2_INTEGER(_mm_sra_epi16(a, b))}, {0x29, 0x09, 32, SSE2_INTEGER(_mm_sra_epi32(a, b))},
    {0x30, 0x10, 16, SSE2_INTEGER(_mm_sll_epi16(a, b))}, {0x31, 0x11, 32, SSE2_INTEGER(_mm_sll_epi32(a, b))},
};

TEST(GroupOracleTest, ShiftsBelowTheLaneWidthMatchSse2) {
  for (const ShiftCase& shift : kShifts) {
    SCOPED_TRACE(g_packedMnemonics[shift.registerSub]);
    Values values(shift.width + shift.registerSub);
    std::mt19937 counts(shift.registerSub);
    for (int i = 0; i < kValues; ++i) {
      const uint64_t a = values.Next();
      // Counts come from their own generator and stay in 0 to width - 1, where the processor and
      // the tested rule agree.
      const uint32_t n = counts() % shift.width;
      const uint64_t expected = Out(shift.oracle(In(a), In(n)));
      uint64_t rd = a;
      const uint64_t count = n;
      g_packedOps[shift.registerSub](&rd, &count);
      // The immediate form must build its result from the source a; starting rd2 at zero exposes a
      // form that shifts the old destination instead.
      uint64_t rd2 = 0;
      g_packedShiftOps[shift.immediateSub](&rd2, &a, n);
      ASSERT_EQ(rd, expected) << std::hex << a << " by " << std::dec << n;
      ASSERT_EQ(rd2, expected) << std::hex << a << " by " << std::dec << n;
    }
  }
}

// The count is taken modulo the lane width (an MMX shift would clear or
// fill the lanes): by a register, only rs's low 16 or 32 bits take part.
TEST(GroupOracleTest, ShiftCountsAreModuloTheLaneWidth) {
  Values values(7);
  std::mt19937 counts(8);
  for (const ShiftCase& shift : kShifts) {
    SCOPED_TRACE(g_packedMnemonics[shift.registerSub]);
    for (int i = 0; i < 1000; ++i) {
      const uint64_t a = values.Next();
      // All 64 bits are random, so bits above the count field are normally set and must have no
      // effect. Both widths are powers of two, so the remainder depends on the lowest bits alone:
      // a count of 0x100000013 shifts 16-bit lanes by 3 and 32-bit lanes by 19.
      const uint64_t count = uint64_t{counts()} << 32 | counts();
      const uint64_t expected = Out(shift.oracle(In(a), In(count % shift.width)));
      uint64_t rd = a;
      g_packedOps[shift.registerSub](&rd, &count);
      ASSERT_EQ(rd, expected);
      // Covers the whole immediate byte, well past both widths: 20 shifts 16-bit lanes by 4 but
      // 32-bit lanes by 20.
      const uint32_t imm8 = counts() % 256;
      rd = 0;
      g_packedShiftOps[shift.immediateSub](&rd, &a, imm8);
      ASSERT_EQ(rd, Out(shift.oracle(In(a), In(imm8 % shift.width))));
    }
  }
}

// --- shuffles: each of the 256 immediates

template <int I>
__m128i ShuffleWords(__m128i v) {
  // The intrinsic needs its immediate at compile time, so the value has to be a template
  // parameter. The upper four words pass through unchanged and are not looked at.
  return _mm_shufflelo_epi16(v, I);
}
template <int I>
__m128i ShuffleLanes(__m128i v) {
  return _mm_shuffle_epi32(v, I);
}
using Shuffle = __m128i (*)(__m128i);
// Wraps the array because a function cannot return a bare array, and the builders below have to
// return one.
struct Shuffles {
  Shuffle at[256];
  Shuffle operator[](uint32_t i) const { return at[i]; }
};
template <int... I>
constexpr Shuffles WordShuffles(std::integer_sequence<int, I...>) {
  // Expands to one instance per integer in the sequence, in order, so entry n is the shuffle with
  // immediate n. The outer braces are for the struct, the inner ones for its array.
  return {{ShuffleWords<I>...}};
}
template <int... I>
constexpr Shuffles LaneShuffles(std::integer_sequence<int, I...>) {
  return {{ShuffleLanes<I>...}};
}

TEST(GroupOracleTest, ShufflesMatchSse2) {
  const auto words = WordShuffles(std::make_integer_sequence<int, 256>());
  const auto lanes = LaneShuffles(std::make_integer_sequence<int, 256>());
  Values values(20);
  for (uint32_t imm = 0; imm < 256; ++imm) {
    for (int i = 0; i < 200; ++i) {
      const uint64_t a = values.Next(), pair[2] = {values.Next(), values.Next()};
      uint64_t rd = 0;
      g_packedShiftOps[0x20](&rd, &a, imm);
      ASSERT_EQ(rd, Out(words[imm](In(a))));
      uint64_t out[2] = {};
      // The shuffle gets a null context, so it must work from its operands and immediate alone.
      // VmaskmoveMatchesSse2 has to pass a real one.
      g_vectorOps[0x01](nullptr, out, pair, imm);
      const __m128i expected = lanes[imm](In(pair[0], pair[1]));
      ASSERT_EQ(out[0], Out(expected));
      ASSERT_EQ(out[1], OutHigh(expected));
    }
  }
}

// --- 0xE4: scalars on lane f0, vectors on pairs

using FloatOracle = __m128 (*)(__m128, __m128);

// Reinterprets the bits without converting them: low holds lanes 0 and 1, high holds lanes 2 and
// 3.
inline __m128 Floats(uint64_t low, uint64_t high) { return _mm_castsi128_ps(In(low, high)); }

// Scalars take rs's lane 0 and keep rd's other lanes.
template <__m128 (*F)(__m128)>
__m128 ScalarOfSource(__m128 a, __m128 b) {
  // F works on all four lanes of b, but just lane 0 of its result replaces lane 0 of a.
  return _mm_move_ss(a, F(b));
}
// A real division, since the processor's reciprocal instruction gives an approximation and the
// tested operation must be exact to rounding.
__m128 Reciprocal(__m128 b) { return _mm_div_ps(_mm_set1_ps(1.0f), b); }
__m128 Sqrt(__m128 b) { return _mm_sqrt_ps(b); }
// Clears the sign bit as a bit operation, so a NaN keeps its payload and a signalling one is not
// made quiet.
__m128 Absolute(__m128 b) { return _mm_and_ps(b, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
// 1 / sqrt in double, rounded once to single.
__m128 ReciprocalSquareRoot(__m128 b) {
  // The widening reads two singles at a time, so lanes 2 and 3 are first moved down for the second
  // half.
  const __m128d low = _mm_cvtps_pd(b), high = _mm_cvtps_pd(_mm_movehl_ps(b, b));
  const __m128d one = _mm_set1_pd(1.0);
  return _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(one, _mm_sqrt_pd(low))),
                       _mm_cvtpd_ps(_mm_div_pd(one, _mm_sqrt_pd(high))));
}
template <__m128 (*F)(__m128)>
__m128 OfSource(__m128, __m128 b) {
  // Fits a one-operand function to the two-operand oracle signature; rd's old value plays no part
  // in the result.
  return F(b);
}

struct FloatCase {
  uint8_t sub;
  FloatOracle oracle;
  // Says how rd's upper 64 bits are judged: against the oracle when true, against their old value
  // when false.
  bool vector;
};
// Minimum and maximum return the second operand when either is NaN or both are zeros, so a and b
// may not be swapped there. Sub-opcode 0x04 needs the extra move because the scalar square root
// passes on the upper lanes of its own operand, which would be rs's rather than rd's.
const FloatCase kFloatCases[] = {
    {0x00, SSE_FLOAT(_mm_add_ss(a, b)), false},
    {0x01, SSE_FLOAT(_mm_sub_ss(a, b)), false},
    {0x02, SSE_FLOAT(_mm_mul_ss(a, b)), false},
    {0x03, SSE_FLOAT(_mm_div_ss(a, b)), false},
    {0x04, SSE_FLOAT(_mm_move_ss(a, _mm_sqrt_ss(b))), false},
    {0x05, ScalarOfSource<Reciprocal>, false},
    {0x06, ScalarOfSource<ReciprocalSquareRoot>, false},
    {0x07, ScalarOfSource<Absolute>, false},
    {0x08, SSE_FLOAT(_mm_max_ss(a, b)), false},
    {0x09, SSE_FLOAT(_mm_min_ss(a, b)), false},
    {0x10, SSE_FLOAT(_mm_add_ps(a, b)), true},
    {0x11, SSE_FLOAT(_mm_sub_ps(a, b)), true},
    {0x12, SSE_FLOAT(_mm_mul_ps(a, b)), true},
    {0x13, SSE_FLOAT(_mm_div_ps(a, b)), true},
    {0x14, OfSource<Sqrt>, true},
    {0x15, OfSource<Reciprocal>, true},
    {0x16, OfSource<ReciprocalSquareRoot>, true},
    {0x17, OfSource<Absolute>, true},
    {0x18, SSE_FLOAT(_mm_max_ps(a, b)), true},
    {0x19, SSE_FLOAT(_mm_min_ps(a, b)), true},
    {0x20, SSE_FLOAT(_mm_cmpneq_ps(a, b)), true},
    {0x21, SSE_FLOAT(_mm_cmpeq_ps(a, b)), true},
    {0x22, SSE_FLOAT(_mm_cmplt_ps(a, b)), true},
    {0x23, SSE_FLOAT(_mm_cmple_ps(a, b)), true},
    {0x24, SSE_FLOAT(_mm_cmpgt_ps(a, b)), true},
    {0x25, SSE_FLOAT(_mm_cmpge_ps(a, b)), true},
    {0x29, SSE_FLOAT(_mm_and_ps(a, b)), true},
    {0x2A, SSE_FLOAT(_mm_or_ps(a, b)), true},
    {0x2B, SSE_FLOAT(_mm_xor_ps(a, b)), true},
};

TEST(GroupOracleTest, SinglePrecisionMatchesSse) {
  for (const FloatCase& row : kFloatCases) {
    SCOPED_TRACE(g_floatMnemonics[row.sub]);
    Values values(100 + row.sub);
    int wrong = 0;
    for (int i = 0; i < kValues && wrong < 5; ++i) {
      const uint64_t a[2] = {values.Next(), values.Next()}, b[2] = {values.Next(), values.Next()};
      uint64_t rd[2] = {a[0], a[1]};
      g_floatOps[row.sub](rd, b);
      const __m128i expected = _mm_castps_si128(row.oracle(Floats(a[0], a[1]), Floats(b[0], b[1])));
      // For a scalar row, lane 1 is still checked through the low half, since the oracle carries
      // it over from a.
      const uint64_t want[2] = {Out(expected), row.vector ? OutHigh(expected) : a[1]};
      if (rd[0] != want[0] || rd[1] != want[1]) {
        ++wrong;
        ADD_FAILURE() << std::hex << a[0] << " " << a[1] << " op " << b[0] << " " << b[1] << ": " << rd[0] << " "
                      << rd[1] << " instead of " << want[0] << " " << want[1];
      }
    }
  }
}

// --- NaN operands: every pair of special singles against the processor's
// instructions written in assembly. A commutative intrinsic such as
// _mm_add_ps may have its operands swapped by the compiler, which changes
// which of two NaNs comes back, so it cannot judge that rule.

#define SSE_ASM(name, instruction)                \
  __m128 name(__m128 a, __m128 b) {               \
    asm(instruction " %1, %0" : "+x"(a) : "x"(b)); \
    return a;                                     \
  }
// In this assembler syntax the destination comes last. The macro ties a to it as both input and
// output, so rd is the instruction's first operand, the one whose NaN wins when both are NaN.
SSE_ASM(AddSs, "addss")
SSE_ASM(SubSs, "subss")
SSE_ASM(MulSs, "mulss")
SSE_ASM(DivSs, "divss")
SSE_ASM(SqrtSs, "sqrtss")
SSE_ASM(MaxSs, "maxss")
SSE_ASM(MinSs, "minss")
SSE_ASM(AddPs, "addps")
SSE_ASM(SubPs, "subps")
SSE_ASM(MulPs, "mulps")
SSE_ASM(DivPs, "divps")
SSE_ASM(MaxPs, "maxps")
SSE_ASM(MinPs, "minps")
SSE_ASM(CmpNePs, "cmpneqps")
SSE_ASM(CmpEqPs, "cmpeqps")
SSE_ASM(CmpLtPs, "cmpltps")
SSE_ASM(CmpLePs, "cmpleps")
__m128 SqrtPs(__m128, __m128 b) {
  // A plain output is enough here, as the instruction writes all four lanes; the scalar form must
  // read a to keep its upper lanes.
  __m128 r;
  asm("sqrtps %1, %0" : "=x"(r) : "x"(b));
  return r;
}
// rd > rs and rd >= rs are rs < rd and rs <= rd.
__m128 CmpGtPs(__m128 a, __m128 b) { return CmpLtPs(b, a); }
// Swapping keeps the result false when an operand is NaN. Inverting "less than" instead would turn
// it true.
__m128 CmpGePs(__m128 a, __m128 b) { return CmpLePs(b, a); }

TEST(GroupOracleTest, NaNOperandsMatchTheProcessor) {
  // Quiet and signalling NaNs of both signs with payloads, infinities,
  // zeros, denormals and ordinary values.
  static constexpr uint32_t kSingles[] = {0x7FC00000, 0xFFC00000, 0x7FC12345, 0xFFC54321, 0x7F800001, 0xFF800001,
                                          0x7FBFFFFF, 0xFFA0000F, 0x7F800000, 0xFF800000, 0x00000000, 0x80000000,
                                          0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x3F800000, 0xC0000000};
  // Reciprocals, absolute values and the bitwise rows are absent, as they have no assembly oracle
  // here.
  const FloatCase cases[] = {
      {0x00, AddSs, false},   {0x01, SubSs, false},   {0x02, MulSs, false},   {0x03, DivSs, false},
      {0x04, SqrtSs, false},  {0x08, MaxSs, false},   {0x09, MinSs, false},   {0x10, AddPs, true},
      {0x11, SubPs, true},    {0x12, MulPs, true},    {0x13, DivPs, true},    {0x14, SqrtPs, true},
      {0x18, MaxPs, true},    {0x19, MinPs, true},    {0x20, CmpNePs, true},  {0x21, CmpEqPs, true},
      {0x22, CmpLtPs, true},  {0x23, CmpLePs, true},  {0x24, CmpGtPs, true},  {0x25, CmpGePs, true},
  };
  for (const FloatCase& row : cases) {
    SCOPED_TRACE(g_floatMnemonics[row.sub]);
    for (const uint32_t x : kSingles) {
      for (const uint32_t y : kSingles) {
        // Lanes of rd: x, 1.0, y, x; of rs: y, x, x, 2.0.
        const uint64_t a[2] = {uint64_t{0x3F800000} << 32 | x, uint64_t{x} << 32 | y};
        // Lane by lane a vector row meets (x, y), (1.0, x), (y, x) and (x, 2.0). So two NaNs meet
        // in both orders, and a lone NaN appears on either side.
        const uint64_t b[2] = {uint64_t{x} << 32 | y, uint64_t{0x40000000} << 32 | x};
        uint64_t rd[2] = {a[0], a[1]};
        g_floatOps[row.sub](rd, b);
        const __m128i expected = _mm_castps_si128(row.oracle(Floats(a[0], a[1]), Floats(b[0], b[1])));
        ASSERT_EQ(rd[0], Out(expected)) << std::hex << x << " " << y;
        ASSERT_EQ(rd[1], row.vector ? OutHigh(expected) : a[1]) << std::hex << x << " " << y;
      }
    }
  }
}

// --- conversions

// Lanes that SSE2 converts without its integer indefinite value are the
// ones whose word conversion is a plain pack; the others clamp by the value.
TEST(GroupOracleTest, ConversionsMatchSse2) {
  Values values(300);
  for (int i = 0; i < kValues; ++i) {
    const uint64_t s[2] = {values.Next(), values.Next()};
    const __m128 f = Floats(s[0], s[1]);
    // Rounds by the current rounding mode; NaN and values outside 32 bits become INT32_MIN. The
    // expected results of both float-to-integer rows and of the word conversion come from this
    // vector.
    const __m128i ints = _mm_cvtps_epi32(f);
    // Random starting contents let the first check for a zero upper half notice an operation that
    // leaves it alone.
    uint64_t rd[2] = {values.Next(), values.Next()};

    g_floatOps[0x30](rd, s);  // dcvt.f2i
    ASSERT_EQ(rd[0], Out(ints));
    ASSERT_EQ(rd[1], 0u);
    g_floatOps[0x31](rd, s);  // dcvt.i2f
    ASSERT_EQ(rd[0], Out(_mm_castps_si128(_mm_cvtepi32_ps(In(s[0])))));
    ASSERT_EQ(rd[1], 0u);
    g_floatOps[0x32](rd, s);  // dcvt.d2f
    ASSERT_EQ(rd[0], Out(_mm_castps_si128(_mm_cvtpd_ps(_mm_castsi128_pd(In(s[0], s[1]))))));
    ASSERT_EQ(rd[1], 0u);
    g_floatOps[0x33](rd, s);  // dcvt.f2d
    const __m128i doubles = _mm_castpd_si128(_mm_cvtps_pd(f));
    ASSERT_EQ(rd[0], Out(doubles));
    ASSERT_EQ(rd[1], OutHigh(doubles));
    g_floatOps[0x35](rd, s);  // vcvt.w2f
    // Sign-extends four words without a dedicated instruction: doubling a word fills its 32-bit
    // lane, and the arithmetic shift keeps the upper copy. 0xFFFE becomes 0xFFFEFFFE and then
    // 0xFFFFFFFE, which is -2.
    const __m128i words = _mm_castps_si128(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(In(s[0]), In(s[0])), 16)));
    ASSERT_EQ(rd[0], Out(words));
    ASSERT_EQ(rd[1], OutHigh(words));
    g_floatOps[0x36](rd, s);  // vcvt.f2i
    ASSERT_EQ(rd[0], Out(ints));
    ASSERT_EQ(rd[1], OutHigh(ints));
    g_floatOps[0x37](rd, s);  // vcvt.i2f
    const __m128i fromInts = _mm_castps_si128(_mm_cvtepi32_ps(In(s[0], s[1])));
    ASSERT_EQ(rd[0], Out(fromInts));
    ASSERT_EQ(rd[1], OutHigh(fromInts));

    // Runs after a conversion that filled both halves of rd, so the upper half normally has
    // something to clear.
    g_floatOps[0x34](rd, s);  // vcvt.f2w
    ASSERT_EQ(rd[1], 0u);
    const int32_t converted[4] = {static_cast<int32_t>(Out(ints)), static_cast<int32_t>(Out(ints) >> 32),
                                  static_cast<int32_t>(OutHigh(ints)), static_cast<int32_t>(OutHigh(ints) >> 32)};
    for (int lane = 0; lane < 4; ++lane) {
      const float x = AsSingle(static_cast<uint32_t>(s[lane / 2] >> (32 * (lane % 2))));
      int32_t want;
      // INT32_MIN is ambiguous: it is the true result for -2^31 and the marker for a failed
      // conversion. A lane of 3e9 converts to the marker, so its sign decides and 32767 is
      // expected, where a plain pack would give -32768. NaN is taken out first because it compares
      // false with everything.
      if (std::isnan(x))
        want = -32768;
      else if (converted[lane] != INT32_MIN || x == -2147483648.0f)
        want = std::clamp(converted[lane], -32768, 32767);
      else
        want = x > 0 ? 32767 : -32768;
      ASSERT_EQ(static_cast<int16_t>(rd[0] >> (16 * lane)), want) << x;
    }
  }
}

// --- 0xE1: the operations that SSE2 has; cvtsd2si gives 0x8000000000000000
// for NaN and out of range, as "fround" and "ffloor" must.
TEST(GroupOracleTest, DoubleOperationsMatchSse2) {
  std::mt19937_64 random(500);
  // The halves are ties for the rounding. The literal ending in 5807 is not representable and
  // becomes 2^63, just out of range; the one ending in 4784 is the largest double below it and
  // must convert.
  const double kSpecial[] = {0.5,
                             1.5,
                             2.5,
                             -0.5,
                             -2.5,
                             0.0,
                             -0.0,
                             9223372036854775807.0,
                             -9223372036854775808.0,
                             9223372036854774784.0,
                             1e300,
                             -1e300,
                             INFINITY,
                             -INFINITY,
                             NAN,
                             -NAN,
                             4.9e-324,
                             -4.9e-324};
  for (int i = 0; i < kValues; ++i) {
    double x;
    switch (i % 3) {
      case 0:
        x = kSpecial[random() % std::size(kSpecial)];
        break;
      case 1:
        // Multiples of 1/8 up to 125000 in size, scaled by 2^-20 to 2^119, fall on both sides of
        // the 64-bit integer limit.
        x = std::ldexp(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 8,
                       static_cast<int>(random() % 140) - 20);
        break;
      default: {
        // Raw bits reach NaN payloads, infinities and subnormals that arithmetic would seldom
        // produce.
        const uint64_t bits = random();
        std::memcpy(&x, &bits, 8);
      }
    }
    const uint64_t rs = DoubleBits(x);
    uint64_t rd = 0;
    g_mathOps[0x0A](&rd, &rs);  // fround
    ASSERT_EQ(rd, static_cast<uint64_t>(_mm_cvtsd_si64(_mm_set_sd(x)))) << x;
    g_mathOps[0x0B](&rd, &rs);  // ffloor
    // The floor is already integral or out of range, so the conversion has nothing left to round.
    ASSERT_EQ(rd, static_cast<uint64_t>(_mm_cvtsd_si64(_mm_set_sd(std::floor(x))))) << x;
    g_mathOps[0x03](&rd, &rs);  // fsqrt
    ASSERT_EQ(rd, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))))))
        << x;
    g_mathOps[0x00](&rd, &rs);  // fabs
    ASSERT_EQ(rd, DoubleBits(std::fabs(x)));
  }
}

TEST(GroupOracleTest, VmaskmoveMatchesSse2) {
  Values values(400);
  // The mask pair is read through the context's registers.
  const auto context = std::make_unique<Context>();
  for (int i = 0; i < kValues; ++i) {
    const uint64_t a[2] = {values.Next(), values.Next()}, b[2] = {values.Next(), values.Next()};
    // Cycles through all register numbers. Clearing and setting the lowest bit gives the pair, so
    // 4 and 5 both name registers 4 and 5.
    const uint32_t m = static_cast<uint32_t>(i % 256);
    context->m_registers[m & 0xFE] = values.Next();
    context->m_registers[m | 1] = values.Next();
    const __m128i mask = In(context->m_registers[m & 0xFE], context->m_registers[m | 1]);
    // A bitwise choice: set mask bits take rs, clear ones keep rd. The and-not intrinsic inverts
    // its first argument, so the mask must come first.
    const __m128i expected = _mm_or_si128(_mm_and_si128(In(b[0], b[1]), mask), _mm_andnot_si128(mask, In(a[0], a[1])));
    uint64_t rd[2] = {a[0], a[1]};
    g_vectorOps[0x00](context.get(), rd, b, m);
    ASSERT_EQ(rd[0], Out(expected));
    ASSERT_EQ(rd[1], OutHigh(expected));
  }
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef SSE2_INTEGER
#undef SSE_FLOAT
#undef SSE2_PACK
#undef SSE_ASM
