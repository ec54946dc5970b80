// The fence, math, packed and packed-shift groups: fences (names only),
// double maths, packed integers on the lanes of one register and packed
// shifts by an immediate.
//
// A register holds eight bytes, four words or two 32-bit lanes, lane 0 in
// the lowest bits. Lane arithmetic runs on uint64_t (lanes are at most 32
// bits wide, so nothing overflows) or, for signed lanes, on int64_t of the
// sign-extended lanes; the result is cut back to the lane. Shift counts are
// taken modulo the lane width, so no host shift reaches the width.
#include <algorithm>
#include <cmath>

#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"

namespace ZCSMirel2Processor {

namespace {

// --- lanes

template <unsigned W>
constexpr uint64_t kLaneMask = (uint64_t{1} << W) - 1;

template <unsigned W>
inline uint64_t Lane(uint64_t v, unsigned i) {
  return v >> (W * i) & kLaneMask<W>;
}
template <unsigned W>
inline int64_t Signed(uint64_t lane) {
  return static_cast<int64_t>(lane << (64 - W)) >> (64 - W);
}
template <unsigned W>
constexpr int64_t kSignedMin = -(int64_t{1} << (W - 1));
template <unsigned W>
constexpr int64_t kSignedMax = (int64_t{1} << (W - 1)) - 1;

// Lane by lane F(a lane, b lane), each result cut to the lane.
template <unsigned W, uint64_t (*F)(uint64_t, uint64_t)>
inline uint64_t MapLanes(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 64 / W; ++i) r |= (F(Lane<W>(a, i), Lane<W>(b, i)) & kLaneMask<W>) << (W * i);
  return r;
}

inline uint64_t Clamp(int64_t v, int64_t low, int64_t high) { return static_cast<uint64_t>(std::clamp(v, low, high)); }

template <unsigned W>
uint64_t AddUnsignedSaturated(uint64_t x, uint64_t y) {
  return std::min(x + y, kLaneMask<W>);
}
template <unsigned W>
uint64_t AddSignedSaturated(uint64_t x, uint64_t y) {
  return Clamp(Signed<W>(x) + Signed<W>(y), kSignedMin<W>, kSignedMax<W>);
}
uint64_t AddWrapping(uint64_t x, uint64_t y) { return x + y; }
uint64_t SubUnsignedSaturated(uint64_t x, uint64_t y) { return x < y ? 0 : x - y; }
template <unsigned W>
uint64_t SubSignedSaturated(uint64_t x, uint64_t y) {
  return Clamp(Signed<W>(x) - Signed<W>(y), kSignedMin<W>, kSignedMax<W>);
}
uint64_t SubWrapping(uint64_t x, uint64_t y) { return x - y; }

// Comparisons of signed lanes: all ones when true.
template <unsigned W, bool (*R)(int64_t, int64_t)>
uint64_t CompareLanes(uint64_t x, uint64_t y) {
  return R(Signed<W>(x), Signed<W>(y)) ? kLaneMask<W> : 0;
}
bool Ne(int64_t a, int64_t b) { return a != b; }
bool Eq(int64_t a, int64_t b) { return a == b; }
bool Lt(int64_t a, int64_t b) { return a < b; }
bool Le(int64_t a, int64_t b) { return a <= b; }
bool Gt(int64_t a, int64_t b) { return a > b; }
bool Ge(int64_t a, int64_t b) { return a >= b; }

uint64_t MulLow(uint64_t x, uint64_t y) { return x * y; }
uint64_t MulHighSigned(uint64_t x, uint64_t y) { return static_cast<uint64_t>(Signed<16>(x) * Signed<16>(y) >> 16); }
uint64_t MulHighUnsigned(uint64_t x, uint64_t y) { return x * y >> 16; }

// rd = rd op rs, lane by lane.
template <unsigned W, uint64_t (*F)(uint64_t, uint64_t)>
void Packed(uint64_t* rd, const uint64_t* rs) noexcept {
  *rd = MapLanes<W, F>(*rd, *rs);
}

// --- shifts: a lane x by n < W

template <unsigned W>
uint64_t ShiftRightLogical(uint64_t x, unsigned n) {
  return x >> n;
}
template <unsigned W>
uint64_t ShiftRightArithmetic(uint64_t x, unsigned n) {
  return static_cast<uint64_t>(Signed<W>(x) >> n);
}
template <unsigned W>
uint64_t ShiftLeft(uint64_t x, unsigned n) {
  return x << n;
}

template <unsigned W, uint64_t (*F)(uint64_t, unsigned)>
uint64_t ShiftLanes(uint64_t v, unsigned n) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 64 / W; ++i) r |= (F(Lane<W>(v, i), n) & kLaneMask<W>) << (W * i);
  return r;
}

// The count is rs's low 16 (words) or 32 bits (32-bit lanes) modulo the
// lane width, that is rs AND (W - 1).
template <unsigned W, uint64_t (*F)(uint64_t, unsigned)>
void ShiftByRegister(uint64_t* rd, const uint64_t* rs) noexcept {
  *rd = ShiftLanes<W, F>(*rd, static_cast<unsigned>(*rs & (W - 1)));
}
template <unsigned W, uint64_t (*F)(uint64_t, unsigned)>
void ShiftByImmediate(uint64_t* rd, const uint64_t* rs, uint32_t imm8) noexcept {
  *rd = ShiftLanes<W, F>(*rs, imm8 & (W - 1));
}

void ShuffleWords(uint64_t* rd, const uint64_t* rs, uint32_t imm8) noexcept {
  const uint64_t s = *rs;
  uint64_t r = 0;
  for (unsigned i = 0; i < 4; ++i) r |= Lane<16>(s, imm8 >> (2 * i) & 3) << (16 * i);
  *rd = r;
}

// 32-bit lane i = the signed sum of the products of words 2i and 2i + 1.
void MultiplyAdd(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t a = *rd, b = *rs;
  uint64_t r = 0;
  for (unsigned i = 0; i < 2; ++i) {
    const int64_t sum = Signed<16>(Lane<16>(a, 2 * i)) * Signed<16>(Lane<16>(b, 2 * i)) +
                        Signed<16>(Lane<16>(a, 2 * i + 1)) * Signed<16>(Lane<16>(b, 2 * i + 1));
    r |= (static_cast<uint64_t>(sum) & kLaneMask<32>) << (32 * i);
  }
  *rd = r;
}

// The low lanes of rd and rs interleaved, rd's first.
template <unsigned W>
void UnpackLow(uint64_t* rd, const uint64_t* rs) noexcept {
  const uint64_t a = *rd, b = *rs;
  uint64_t r = 0;
  for (unsigned i = 0; i < 32 / W; ++i) r |= Lane<W>(a, i) << (2 * W * i) | Lane<W>(b, i) << (2 * W * i + W);
  *rd = r;
}

// The signed W-bit lanes of rd (low half of the result) and of rs (high
// half), each clamped to [low, high] and narrowed to W / 2 bits.
template <unsigned W, int64_t kLow, int64_t kHigh>
void Pack(uint64_t* rd, const uint64_t* rs) noexcept {
  constexpr unsigned kN = 64 / W;
  const uint64_t source[2] = {*rd, *rs};
  uint64_t r = 0;
  for (unsigned half = 0; half < 2; ++half)
    for (unsigned i = 0; i < kN; ++i)
      r |= (Clamp(Signed<W>(Lane<W>(source[half], i)), kLow, kHigh) & kLaneMask<W / 2>) << (W / 2 * (kN * half + i));
  *rd = r;
}

// --- double maths

template <double (*F)(double)>
void MathUnary(uint64_t* rd, const uint64_t* rs) noexcept {
  *rd = DoubleBits(F(AsDouble(*rs)));
}
double Log(double x) { return std::log(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }

void MathAbs(uint64_t* rd, const uint64_t* rs) noexcept { *rd = *rs & 0x7FFFFFFFFFFFFFFF; }
void MathPow(uint64_t* rd, const uint64_t* rs) noexcept { *rd = DoubleBits(std::pow(AsDouble(*rd), AsDouble(*rs))); }
// The angle of the point (x = rs, y = rd).
void MathAtan(uint64_t* rd, const uint64_t* rs) noexcept { *rd = DoubleBits(std::atan2(AsDouble(*rd), AsDouble(*rs))); }
void MathRound(uint64_t* rd, const uint64_t* rs) noexcept { *rd = DoubleToInteger(AsDouble(*rs)); }
void MathFloor(uint64_t* rd, const uint64_t* rs) noexcept { *rd = DoubleToInteger(std::floor(AsDouble(*rs))); }

// --- tables

template <typename R>
struct Row {
  uint8_t sub;
  const char* name;
  R routine;
};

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

constexpr Row<GroupRoutine> kFenceRows[] = {
    {0x00, "mfence", nullptr},       {0x04, "prefetch.tlb0", nullptr}, {0x05, "prefetch.tlb1", nullptr},
    {0x08, "unfetch.tlb0", nullptr}, {0x09, "unfetch.tlb1", nullptr},
};

constexpr Row<GroupRoutine> kMathRows[] = {
    {kMathAbs, "fabs", MathAbs},           {kMathLog, "flog", MathUnary<Log>},    {kMathPow, "fpow", MathPow},
    {kMathSqrt, "fsqrt", MathUnary<Sqrt>}, {kMathSin, "fsin", MathUnary<Sin>},    {kMathCos, "fcos", MathUnary<Cos>},
    {kMathTan, "ftan", MathUnary<Tan>},    {kMathAsin, "fasin", MathUnary<Asin>}, {kMathAcos, "facos", MathUnary<Acos>},
    {kMathAtan, "fatan", MathAtan},        {kMathRound, "fround", MathRound},     {kMathFloor, "ffloor", MathFloor},
};

constexpr Row<GroupRoutine> kPackedRows[] = {
    {0x00, "padd.ub", Packed<8, AddUnsignedSaturated<8>>},
    {0x01, "padd.sb", Packed<8, AddSignedSaturated<8>>},
    {0x02, "padd.b", Packed<8, AddWrapping>},
    {0x03, "padd.uw", Packed<16, AddUnsignedSaturated<16>>},
    {0x04, "padd.sw", Packed<16, AddSignedSaturated<16>>},
    {0x05, "padd.w", Packed<16, AddWrapping>},
    {0x06, "padd.d", Packed<32, AddWrapping>},
    {0x10, "psub.ub", Packed<8, SubUnsignedSaturated>},
    {0x11, "psub.sb", Packed<8, SubSignedSaturated<8>>},
    {0x12, "psub.b", Packed<8, SubWrapping>},
    {0x13, "psub.uw", Packed<16, SubUnsignedSaturated>},
    {0x14, "psub.sw", Packed<16, SubSignedSaturated<16>>},
    {0x15, "psub.w", Packed<16, SubWrapping>},
    {0x16, "psub.d", Packed<32, SubWrapping>},
    {0x20, "psrl.w", ShiftByRegister<16, ShiftRightLogical<16>>},
    {0x21, "psrl.d", ShiftByRegister<32, ShiftRightLogical<32>>},
    {0x28, "psra.w", ShiftByRegister<16, ShiftRightArithmetic<16>>},
    {0x29, "psra.d", ShiftByRegister<32, ShiftRightArithmetic<32>>},
    {0x30, "psll.w", ShiftByRegister<16, ShiftLeft<16>>},
    {0x31, "psll.d", ShiftByRegister<32, ShiftLeft<32>>},
    {0x40, "pcmp.ne.sb", Packed<8, CompareLanes<8, Ne>>},
    {0x41, "pcmp.ne.sw", Packed<16, CompareLanes<16, Ne>>},
    {0x42, "pcmp.ne.sd", Packed<32, CompareLanes<32, Ne>>},
    {0x48, "pcmp.eq.sb", Packed<8, CompareLanes<8, Eq>>},
    {0x49, "pcmp.eq.sw", Packed<16, CompareLanes<16, Eq>>},
    {0x4A, "pcmp.eq.sd", Packed<32, CompareLanes<32, Eq>>},
    {0x50, "pcmp.lt.sb", Packed<8, CompareLanes<8, Lt>>},
    {0x51, "pcmp.lt.sw", Packed<16, CompareLanes<16, Lt>>},
    {0x52, "pcmp.lt.sd", Packed<32, CompareLanes<32, Lt>>},
    {0x58, "pcmp.le.sb", Packed<8, CompareLanes<8, Le>>},
    {0x59, "pcmp.le.sw", Packed<16, CompareLanes<16, Le>>},
    {0x5A, "pcmp.le.sd", Packed<32, CompareLanes<32, Le>>},
    {0x60, "pcmp.gt.sb", Packed<8, CompareLanes<8, Gt>>},
    {0x61, "pcmp.gt.sw", Packed<16, CompareLanes<16, Gt>>},
    {0x62, "pcmp.gt.sd", Packed<32, CompareLanes<32, Gt>>},
    {0x68, "pcmp.ge.sb", Packed<8, CompareLanes<8, Ge>>},
    {0x69, "pcmp.ge.sw", Packed<16, CompareLanes<16, Ge>>},
    {0x6A, "pcmp.ge.sd", Packed<32, CompareLanes<32, Ge>>},
    {0x80, "pmul.lw", Packed<16, MulLow>},
    {0x81, "pmul.hsw", Packed<16, MulHighSigned>},
    {0x82, "pmul.husw", Packed<16, MulHighUnsigned>},
    {0x83, "pmadd.wd", MultiplyAdd},
    {0x90, "punpack.lbw", UnpackLow<8>},
    {0x91, "punpack.lwd", UnpackLow<16>},
    {0x92, "punpack.ldq", UnpackLow<32>},
    {0xA0, "pcvt.swb", Pack<16, -128, 127>},
    {0xA1, "pcvt.uswb", Pack<16, 0, 255>},
    {0xA2, "pcvt.sdw", Pack<32, -32768, 32767>},
};

constexpr Row<PackedShiftRoutine> kPackedShiftRows[] = {
    {0x00, "psrl.w", ShiftByImmediate<16, ShiftRightLogical<16>>},
    {0x01, "psrl.d", ShiftByImmediate<32, ShiftRightLogical<32>>},
    {0x08, "psra.w", ShiftByImmediate<16, ShiftRightArithmetic<16>>},
    {0x09, "psra.d", ShiftByImmediate<32, ShiftRightArithmetic<32>>},
    {0x10, "psll.w", ShiftByImmediate<16, ShiftLeft<16>>},
    {0x11, "psll.d", ShiftByImmediate<32, ShiftLeft<32>>},
    {0x20, "pshuf.w", ShuffleWords},
};

}  // namespace

constinit const std::array<GroupRoutine, 256> g_mathOps = RoutinesOf(kMathRows);
constinit const std::array<GroupRoutine, 256> g_packedOps = RoutinesOf(kPackedRows);
constinit const std::array<PackedShiftRoutine, 256> g_packedShiftOps = RoutinesOf(kPackedShiftRows);
constinit const std::array<const char*, 256> g_fenceMnemonics = NamesOf(kFenceRows);
constinit const std::array<const char*, 256> g_mathMnemonics = NamesOf(kMathRows);
constinit const std::array<const char*, 256> g_packedMnemonics = NamesOf(kPackedRows);
constinit const std::array<const char*, 256> g_packedShiftMnemonics = NamesOf(kPackedShiftRows);

}  // namespace ZCSMirel2Processor
