// The float and vector groups: single-precision scalars and 4-float vectors, and
// the moves and shuffles of 128-bit register pairs.
//
// A register holds two singles, f0 in the low 32 bits; a pair (rN, rN + 1)
// holds four, lanes 0 and 1 in rN. The ".32" scalars change only rd's low
// half. Results are those of the SSE instructions: a NaN operand comes back
// quieted (rd's when both are NaN), max and min answer rs when the operands
// are unordered or equal, and the square root and both reciprocals are the
// exact values rounded once to single (computed in double, which rounds
// them correctly). Float-to-integer conversions round in the current mode
// (to nearest, ties to even) and give 0x80000000 for NaN or out of range.
#include <cmath>

#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"

namespace ZCSMirel2Processor {

namespace {

// These are also the bits of INT32_MIN, so an exact -2147483648 and a failed conversion give the
// same result.
constexpr uint32_t kIntegerIndefinite = 0x80000000;

inline float Low(uint64_t v) { return AsSingle(static_cast<uint32_t>(v)); }
inline float High(uint64_t v) { return AsSingle(static_cast<uint32_t>(v >> 32)); }
// high is widened before the shift, as shifting a 32-bit value by 32 is undefined. Join(1, 2)
// gives 0x0000000200000001.
inline uint64_t Join(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }
inline uint64_t JoinSingles(float low, float high) { return Join(SingleBits(low), SingleBits(high)); }

struct Quad {
  float lane[4];
};
// Copies all four lanes out of the registers, so a routine can finish reading before StorePair
// overwrites any of them.
inline Quad LoadPair(const uint64_t* r) { return {{Low(r[0]), High(r[0]), Low(r[1]), High(r[1])}}; }
inline void StorePair(uint64_t* r, const Quad& q) {
  r[0] = JoinSingles(q.lane[0], q.lane[1]);
  r[1] = JoinSingles(q.lane[2], q.lane[3]);
}

// Sets the top mantissa bit and keeps sign and payload: 0x7F800001 becomes 0x7FC00001. Call it
// only on a NaN, since it would turn 1.0 (0x3F800000) into 1.5.
inline float Quiet(float x) { return AsSingle(SingleBits(x) | 0x00400000); }

// --- lane operations (a is rd's lane, b rs's)

template <float (*F)(float, float)>
float Arithmetic(float a, float b) {
  // Testing a first lets rd's payload win when both are NaN; left to the C++ operator, the choice
  // would depend on how the operands are ordered in the machine instruction. A NaN that F itself
  // makes, as from infinity minus infinity, passes through as it is.
  if (std::isnan(a)) return Quiet(a);
  if (std::isnan(b)) return Quiet(b);
  return F(a, b);
}
float Add(float a, float b) { return a + b; }
float Sub(float a, float b) { return a - b; }
float Mul(float a, float b) { return a * b; }
float Div(float a, float b) { return a / b; }
// Kept out of Arithmetic because a NaN on either side must make the comparison false and hand back
// b. Max(NaN, 2) is 2 but Max(2, NaN) is NaN, so swapping the operands or using std::fmax changes
// results.
float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

// The unnamed first operand gives the one-operand functions the signature that Scalar and Vector
// expect.
float SquareRoot(float, float b) { return static_cast<float>(std::sqrt(static_cast<double>(b))); }
float Reciprocal(float, float b) { return DoubleToSingle(1.0 / static_cast<double>(b)); }
float ReciprocalSquareRoot(float, float b) { return DoubleToSingle(1.0 / std::sqrt(static_cast<double>(b))); }
// Works on the bits, so -0 becomes +0 and a NaN loses its sign but keeps its payload.
float Absolute(float, float b) { return AsSingle(SingleBits(b) & 0x7FFFFFFF); }

// Makes a lane mask: all ones where R holds, else zero. All ones is a NaN pattern when held as a
// float, so the result must only be moved, never computed with, until StorePair turns it back into
// bits. Such a mask can then drive vand or vmaskmove.
template <bool (*R)(float, float)>
float Compare(float a, float b) {
  return AsSingle(R(a, b) ? 0xFFFFFFFF : 0);
}
// The one comparison that is true when a lane is NaN; the five below it are false then.
bool Ne(float a, float b) { return !(a == b); }
bool Eq(float a, float b) { return a == b; }
bool Lt(float a, float b) { return a < b; }
bool Le(float a, float b) { return a <= b; }
bool Gt(float a, float b) { return a > b; }
bool Ge(float a, float b) { return a >= b; }

uint32_t SingleToInteger(float f) {
  const float r = std::nearbyint(f);
  // The upper bound is strict because 2147483648 does not fit in int32_t, while -2147483648 does.
  // The test is written as a negation so that a NaN, which fails both comparisons, is caught
  // before the undefined cast.
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return kIntegerIndefinite;
  return static_cast<uint32_t>(static_cast<int32_t>(r));
}
// Rounded, then clamped to a signed word; NaN gives -32768.
uint32_t SingleToWord(float f) {
  // Must come first: a NaN would pass both clamps below and reach the cast.
  if (std::isnan(f)) return 0x8000;
  const float r = std::nearbyint(f);
  if (r >= 32767.0f) return 0x7FFF;
  if (r <= -32768.0f) return 0x8000;
  // The trip through uint16_t stops sign extension: -1 gives 0xFFFF, not 0xFFFFFFFF, which would
  // spill into the neighbouring words when SinglesToWords ORs them together.
  return static_cast<uint16_t>(static_cast<int16_t>(r));
}
// Reads the bits as signed, so 0xFFFFFFFF gives -1. Beyond 2^24 not every integer has an exact
// single: 16777217 becomes 16777216 when rounding to nearest.
inline float IntegerToSingle(uint32_t v) { return static_cast<float>(static_cast<int32_t>(v)); }

// --- routines

template <float (*F)(float, float)>
void Scalar(uint64_t* rd, const uint64_t* rs) noexcept {
  *rd = (*rd & 0xFFFFFFFF00000000) | SingleBits(F(Low(*rd), Low(*rs)));
}

// Applies F lane by lane. Both pairs are loaded before anything is stored, so rd and rs may be the
// same pair or overlap by one register.
template <float (*F)(float, float)>
void Vector(uint64_t* rd, const uint64_t* rs) noexcept {
  const Quad a = LoadPair(rd), b = LoadPair(rs);
  Quad r;
  for (int i = 0; i < 4; ++i) r.lane[i] = F(a.lane[i], b.lane[i]);
  StorePair(rd, r);
}

template <uint64_t (*F)(uint64_t, uint64_t)>
void Bitwise(uint64_t* rd, const uint64_t* rs) noexcept {
  // Both halves are computed before either is written. With rd = r5 and rs = r4, writing rd[0]
  // first would change rs[1], which is also r5.
  const uint64_t low = F(rd[0], rs[0]), high = F(rd[1], rs[1]);
  rd[0] = low;
  rd[1] = high;
}
uint64_t Take(uint64_t, uint64_t b) { return b; }
uint64_t And(uint64_t a, uint64_t b) { return a & b; }
uint64_t Or(uint64_t a, uint64_t b) { return a | b; }
uint64_t Xor(uint64_t a, uint64_t b) { return a ^ b; }

// Reads one source register and clears the second destination register, so nothing stale stays in
// lanes 2 and 3.
void SinglesToIntegers2(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t s = *rs;
  rd[0] = Join(SingleToInteger(Low(s)), SingleToInteger(High(s)));
  rd[1] = 0;
}
void IntegersToSingles2(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t s = *rs;
  rd[0] = JoinSingles(IntegerToSingle(static_cast<uint32_t>(s)), IntegerToSingle(static_cast<uint32_t>(s >> 32)));
  rd[1] = 0;
}
void DoublesToSingles2(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t low = rs[0], high = rs[1];
  rd[0] = JoinSingles(DoubleToSingle(AsDouble(low)), DoubleToSingle(AsDouble(high)));
  rd[1] = 0;
}
void SinglesToDoubles2(uint64_t* rd, const uint64_t* rs) noexcept {
  // The copy matters when rd is rs: the first store would overwrite the high single before it is
  // converted.
  const uint64_t s = *rs;
  rd[0] = DoubleBits(static_cast<double>(Low(s)));
  rd[1] = DoubleBits(static_cast<double>(High(s)));
}
void SinglesToWords(uint64_t* rd, const uint64_t* rs) noexcept {
  const Quad q = LoadPair(rs);
  uint64_t r = 0;
  // Lanes 1, -1, 40000 and 0 pack to 0x00007FFFFFFF0001, the third clamped to 0x7FFF.
  for (int i = 0; i < 4; ++i) r |= uint64_t{SingleToWord(q.lane[i])} << (16 * i);
  rd[0] = r;
  rd[1] = 0;
}
void WordsToSingles(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t s = *rs;
  Quad r;
  // The cast to int16_t drops the words above and restores the sign, so 0xFFFF gives -1. Every
  // word is exact as a single.
  for (int i = 0; i < 4; ++i) r.lane[i] = static_cast<float>(static_cast<int16_t>(s >> (16 * i)));
  StorePair(rd, r);
}
void SinglesToIntegers4(uint64_t* rd, const uint64_t* rs) noexcept {
  const Quad q = LoadPair(rs);
  const uint64_t low = Join(SingleToInteger(q.lane[0]), SingleToInteger(q.lane[1]));
  const uint64_t high = Join(SingleToInteger(q.lane[2]), SingleToInteger(q.lane[3]));
  rd[0] = low;
  rd[1] = high;
}
void IntegersToSingles4(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t s0 = rs[0], s1 = rs[1];
  rd[0] = JoinSingles(IntegerToSingle(static_cast<uint32_t>(s0)), IntegerToSingle(static_cast<uint32_t>(s0 >> 32)));
  rd[1] = JoinSingles(IntegerToSingle(static_cast<uint32_t>(s1)), IntegerToSingle(static_cast<uint32_t>(s1 >> 32)));
}

// Pair rd = (pair rs AND M) OR (pair rd AND NOT M), M the pair that starts
// at the even register m AND 0xFE.
void MaskMove(Context* context, uint64_t* rd, const uint64_t* rs, uint32_t m) noexcept {
  // The AND keeps the index at 254 or below, so mask[1] is at most register 255. Selection is bit
  // by bit; a mask from a vcmp picks whole lanes.
  const uint64_t* mask = &context->m_registers[m & 0xFE];
  const uint64_t low = (rs[0] & mask[0]) | (rd[0] & ~mask[0]);
  const uint64_t high = (rs[1] & mask[1]) | (rd[1] & ~mask[1]);
  rd[0] = low;
  rd[1] = high;
}
void ShuffleSingles(Context*, uint64_t* rd, const uint64_t* rs, uint32_t imm8) noexcept {
  const uint64_t s[2] = {rs[0], rs[1]};
  uint32_t lane[4];
  for (unsigned i = 0; i < 4; ++i) {
    // Two bits of imm8 name the source lane for each result lane: the upper one picks the
    // register, the lower one its half. 0xE4 leaves the order as it is and 0x1B reverses it. Bits
    // above the low eight are ignored.
    const unsigned from = imm8 >> (2 * i) & 3;
    lane[i] = static_cast<uint32_t>(s[from >> 1] >> (32 * (from & 1)));
  }
  rd[0] = Join(lane[0], lane[1]);
  rd[1] = Join(lane[2], lane[3]);
}

// --- tables

template <typename R>
struct Row {
  // The index into each 256-entry table; a uint8_t cannot run past the end.
  uint8_t sub;
  const char* name;
  R routine;
  bool pairs;
};

// A sub without a row keeps a null routine. If two rows shared a sub, the later would silently
// win, so keep them distinct.
template <typename R, size_t N>
constexpr std::array<R, 256> RoutinesOf(const Row<R> (&rows)[N]) {
  std::array<R, 256> t{};
  for (const Row<R>& row : rows) t[row.sub] = row.routine;
  return t;
}
template <typename R, size_t N>
constexpr std::array<const char*, 256> NamesOf(const Row<R> (&rows)[N]) {
  std::array<const char*, 256> t{};
  for (const Row<R>& row : rows) t[row.sub] = row.name;
  return t;
}
// A sub without a row reads as false, the same as a scalar.
template <typename R, size_t N>
constexpr std::array<bool, 256> PairsOf(const Row<R> (&rows)[N]) {
  std::array<bool, 256> t{};
  for (const Row<R>& row : rows) t[row.sub] = row.pairs;
  return t;
}

constexpr bool kScalar = false;
constexpr bool kPairs = true;

// The routine, mnemonic and pair flag tables are all built from these rows, so an instruction is
// added or changed here alone. The vector form of each scalar sits 0x10 above it: fadd.32 is 0x00,
// vadd.32 is 0x10.
constexpr Row<GroupRoutine> kFloatRows[] = {
    {0x00, "fadd.32", Scalar<Arithmetic<Add>>, kScalar},
    {0x01, "fsub.32", Scalar<Arithmetic<Sub>>, kScalar},
    {0x02, "fmul.32", Scalar<Arithmetic<Mul>>, kScalar},
    {0x03, "fdiv.32", Scalar<Arithmetic<Div>>, kScalar},
    {0x04, "fsqrt.32", Scalar<SquareRoot>, kScalar},
    {0x05, "frcp.32", Scalar<Reciprocal>, kScalar},
    {0x06, "frsqrt.32", Scalar<ReciprocalSquareRoot>, kScalar},
    {0x07, "fabs.32", Scalar<Absolute>, kScalar},
    {0x08, "fmax.32", Scalar<Max>, kScalar},
    {0x09, "fmin.32", Scalar<Min>, kScalar},
    {0x10, "vadd.32", Vector<Arithmetic<Add>>, kPairs},
    {0x11, "vsub.32", Vector<Arithmetic<Sub>>, kPairs},
    {0x12, "vmul.32", Vector<Arithmetic<Mul>>, kPairs},
    {0x13, "vdiv.32", Vector<Arithmetic<Div>>, kPairs},
    {0x14, "vsqrt.32", Vector<SquareRoot>, kPairs},
    {0x15, "vrcp.32", Vector<Reciprocal>, kPairs},
    {0x16, "vrsqrt.32", Vector<ReciprocalSquareRoot>, kPairs},
    {0x17, "vabs.32", Vector<Absolute>, kPairs},
    {0x18, "vmax.32", Vector<Max>, kPairs},
    {0x19, "vmin.32", Vector<Min>, kPairs},
    {0x20, "vcmp.ne.32", Vector<Compare<Ne>>, kPairs},
    {0x21, "vcmp.eq.32", Vector<Compare<Eq>>, kPairs},
    {0x22, "vcmp.lt.32", Vector<Compare<Lt>>, kPairs},
    {0x23, "vcmp.le.32", Vector<Compare<Le>>, kPairs},
    {0x24, "vcmp.gt.32", Vector<Compare<Gt>>, kPairs},
    {0x25, "vcmp.ge.32", Vector<Compare<Ge>>, kPairs},
    {0x28, "vmove", Bitwise<Take>, kPairs},
    {0x29, "vand", Bitwise<And>, kPairs},
    {0x2A, "vor", Bitwise<Or>, kPairs},
    {0x2B, "vxor", Bitwise<Xor>, kPairs},
    {0x30, "dcvt.f2i", SinglesToIntegers2, kPairs},
    {0x31, "dcvt.i2f", IntegersToSingles2, kPairs},
    {0x32, "dcvt.d2f", DoublesToSingles2, kPairs},
    {0x33, "dcvt.f2d", SinglesToDoubles2, kPairs},
    {0x34, "vcvt.f2w", SinglesToWords, kPairs},
    {0x35, "vcvt.w2f", WordsToSingles, kPairs},
    {0x36, "vcvt.f2i", SinglesToIntegers4, kPairs},
    {0x37, "vcvt.i2f", IntegersToSingles4, kPairs},
};

// These routines have their own type because they need a third operand: a mask register number or
// an immediate, and the context to find that register.
constexpr Row<VectorRoutine> kVectorRows[] = {
    {0x00, "vmaskmove", MaskMove, kPairs},
    {0x01, "vshuf.32", ShuffleSingles, kPairs},
};

constexpr std::array<bool, 256> kFloatPairs = PairsOf(kFloatRows);
constexpr std::array<bool, 256> kVectorPairs = PairsOf(kVectorRows);

}  // namespace

// constinit makes the build fail unless the table is filled at compile time, so static
// initializers elsewhere can read it in any order.
constinit const std::array<GroupRoutine, 256> g_floatOps = RoutinesOf(kFloatRows);
constinit const std::array<VectorRoutine, 256> g_vectorOps = RoutinesOf(kVectorRows);
constinit const std::array<const char*, 256> g_floatMnemonics = NamesOf(kFloatRows);
constinit const std::array<const char*, 256> g_vectorMnemonics = NamesOf(kVectorRows);

const char* GroupMnemonic(uint32_t prefix, uint32_t sub) {
  // Indexed by prefix minus kOpFence, so the order must follow the prefix values. The assertion
  // below checks only how many tables there are, not their order.
  static constexpr const std::array<const char*, 256>* kTables[6] = {&g_fenceMnemonics,  &g_mathMnemonics,
                                                                     &g_packedMnemonics, &g_packedShiftMnemonics,
                                                                     &g_floatMnemonics,  &g_vectorMnemonics};
  static_assert(kOpVector - kOpFence + 1 == std::size(kTables), "one table per group prefix, in order");
  // Null comes back for a prefix or sub out of range, and also for a sub in range that has no
  // name.
  if (prefix < kOpFence || prefix > kOpVector || sub > 0xFF) return nullptr;
  return (*kTables[prefix - kOpFence])[sub];
}

// False also covers unlisted subs and the other groups, so it does not show that an instruction
// exists or is scalar.
bool UsesRegisterPairs(uint32_t prefix, uint32_t sub) {
  if (sub > 0xFF) return false;
  if (prefix == kOpFloat) return kFloatPairs[sub];
  if (prefix == kOpVector) return kVectorPairs[sub];
  return false;
}

}  // namespace ZCSMirel2Processor
