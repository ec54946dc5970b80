#include "common/qlncs/jit/zcs_jit_runtime_helpers.h"

#include <cstring>

#include "common/qlncs/zcs_mirel2_instructions.h"

namespace ZCSMirel2JIT {

namespace {

using ZCSMirel2Processor::AsDouble;
using ZCSMirel2Processor::DoubleBits;

constexpr uint64_t kSignBit = 0x8000000000000000;
constexpr int64_t kMin = INT64_MIN;

inline int64_t S(uint64_t v) { return static_cast<int64_t>(v); }
inline uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
inline uint64_t Truth(bool b) { return b ? ~uint64_t{0} : 0; }
inline uint64_t Sext32(uint64_t v) { return U(static_cast<int32_t>(v)); }

// Shifts by any count: 64 or more shifts everything out.
inline uint64_t Srl(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v >> n; }
inline uint64_t Sra(uint64_t v, uint32_t n) {
  const uint64_t fill = (v & kSignBit) ? ~uint64_t{0} : 0;
  if (n >= 64) return fill;
  return n == 0 ? v : (v >> n) | (fill << (64 - n));
}
inline uint64_t Sll(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }

// --- d, s
void Move(uint64_t* d, const uint64_t* s) noexcept { *d = *s; }
void F2I(uint64_t* d, const uint64_t* s) noexcept { *d = ZCSMirel2Processor::DoubleToInteger(AsDouble(*s)); }
void I2F(uint64_t* d, const uint64_t* s) noexcept { *d = DoubleBits(static_cast<double>(S(*s))); }
void Neg(uint64_t* d, const uint64_t* s) noexcept { *d = 0 - *s; }
void Not(uint64_t* d, const uint64_t* s) noexcept { *d = ~*s; }
void FNeg(uint64_t* d, const uint64_t* s) noexcept { *d = *s ^ kSignBit; }
void Add(uint64_t* d, const uint64_t* s) noexcept { *d += *s; }
void Sub(uint64_t* d, const uint64_t* s) noexcept { *d -= *s; }
void Mul(uint64_t* d, const uint64_t* s) noexcept { *d *= *s; }
void Div(uint64_t* d, const uint64_t* s) noexcept {
  if (*s == 0) return;
  *d = (S(*d) == kMin && S(*s) == -1) ? *d : U(S(*d) / S(*s));
}
void Mod(uint64_t* d, const uint64_t* s) noexcept {
  if (*s == 0) return;
  *d = (S(*d) == kMin && S(*s) == -1) ? 0 : U(S(*d) % S(*s));
}
void And(uint64_t* d, const uint64_t* s) noexcept { *d &= *s; }
void Or(uint64_t* d, const uint64_t* s) noexcept { *d |= *s; }
void Xor(uint64_t* d, const uint64_t* s) noexcept { *d ^= *s; }
// The register count is taken modulo 64.
void SrlR(uint64_t* d, const uint64_t* s) noexcept { *d = Srl(*d, *s & 63); }
void SraR(uint64_t* d, const uint64_t* s) noexcept { *d = Sra(*d, *s & 63); }
void SllR(uint64_t* d, const uint64_t* s) noexcept { *d = Sll(*d, *s & 63); }
void Sx32(uint64_t* d, const uint64_t* s) noexcept { *d = Sext32(*s); }
void Sx16(uint64_t* d, const uint64_t* s) noexcept { *d = U(static_cast<int16_t>(*s)); }
void Sx8(uint64_t* d, const uint64_t* s) noexcept { *d = U(static_cast<int8_t>(*s)); }
// Double arithmetic returns a NaN operand quieted, d's when both are NaN,
// as the SSE2 instruction with d as its destination does; the NaN test is
// made here so that the host compiler's operand order cannot change it.
inline bool IsNaN(uint64_t v) { return (v & ~kSignBit) > 0x7FF0000000000000; }
template <double (*F)(double, double)>
void Real(uint64_t* d, const uint64_t* s) noexcept {
  constexpr uint64_t kQuiet = 0x0008000000000000;
  if (IsNaN(*d))
    *d |= kQuiet;
  else if (IsNaN(*s))
    *d = *s | kQuiet;
  else
    *d = DoubleBits(F(AsDouble(*d), AsDouble(*s)));
}
double DAdd(double a, double b) { return a + b; }
double DSub(double a, double b) { return a - b; }
double DMul(double a, double b) { return a * b; }
double DDiv(double a, double b) { return a / b; }
void MulDQ(uint64_t* d, const uint64_t* s) noexcept {
  *d = uint64_t{static_cast<uint32_t>(*d)} * static_cast<uint32_t>(*s);
}
void IMulDQ(uint64_t* d, const uint64_t* s) noexcept {
  *d = U(int64_t{static_cast<int32_t>(*d)} * static_cast<int32_t>(*s));
}
void DivQD(uint64_t* d, const uint64_t* s) noexcept {
  const uint32_t v = static_cast<uint32_t>(*s);
  if (v) *d /= v;
}
void IDivQD(uint64_t* d, const uint64_t* s) noexcept {
  const int64_t v = static_cast<int32_t>(*s);
  if (v) *d = (S(*d) == kMin && v == -1) ? *d : U(S(*d) / v);
}
void ModQD(uint64_t* d, const uint64_t* s) noexcept {
  const uint32_t v = static_cast<uint32_t>(*s);
  if (v) *d %= v;
}
void IModQD(uint64_t* d, const uint64_t* s) noexcept {
  const int64_t v = static_cast<int32_t>(*s);
  if (v) *d = (S(*d) == kMin && v == -1) ? 0 : U(S(*d) % v);
}
void CmpNe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(*d != *s); }
void CmpEq(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(*d == *s); }
void CmpLt(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(S(*d) < S(*s)); }
void CmpLe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(S(*d) <= S(*s)); }
void CmpGt(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(S(*d) > S(*s)); }
void CmpGe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(S(*d) >= S(*s)); }
void CmpC(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(*d < *s); }
void CmpCz(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(*d <= *s); }
// IEEE: a NaN makes "unequal" true and every other relation false.
void FCmpNe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) != AsDouble(*s)); }
void FCmpEq(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) == AsDouble(*s)); }
void FCmpLt(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) < AsDouble(*s)); }
void FCmpLe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) <= AsDouble(*s)); }
void FCmpGt(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) > AsDouble(*s)); }
void FCmpGe(uint64_t* d, const uint64_t* s) noexcept { *d = Truth(AsDouble(*d) >= AsDouble(*s)); }

// --- d, s, m
void MaskMove(uint64_t* d, const uint64_t* s, const uint64_t* m) noexcept { *d = (*s & *m) | (*d & ~*m); }

// --- d, s, imm: immediate shift counts are not masked, as the
// instructions take them.
void SrlI(uint64_t* d, const uint64_t* s, int32_t imm) noexcept { *d = Srl(*s, static_cast<uint32_t>(imm)); }
void SraI(uint64_t* d, const uint64_t* s, int32_t imm) noexcept { *d = Sra(*s, static_cast<uint32_t>(imm)); }
void SllI(uint64_t* d, const uint64_t* s, int32_t imm) noexcept { *d = Sll(*s, static_cast<uint32_t>(imm)); }
void AddI(uint64_t* d, const uint64_t* s, int32_t imm) noexcept { *d = *s + U(imm); }
void MulI(uint64_t* d, const uint64_t* s, int32_t imm) noexcept { *d = *s * U(imm); }

constexpr RuntimeHelper RR(HelperRR f) { return {HelperShape::RR, f, nullptr, nullptr}; }
constexpr RuntimeHelper RRR(HelperRRR f) { return {HelperShape::RRR, nullptr, f, nullptr}; }
constexpr RuntimeHelper RRI(HelperRRI f) { return {HelperShape::RRI, nullptr, nullptr, f}; }

}  // namespace

constinit const std::array<RuntimeHelper, kRuntimeHelperCount> g_runtimeHelpers = {
    RR(Move),    RRR(MaskMove), RR(F2I),     RR(I2F),    RRI(SrlI),   RRI(SraI),   RRI(SllI),   RRI(AddI),
    RRI(MulI),   RR(Neg),       RR(Not),     RR(FNeg),   RR(Add),     RR(Sub),     RR(Mul),     RR(Div),
    RR(Mod),     RR(And),       RR(Or),      RR(Xor),    RR(SrlR),    RR(SraR),    RR(SllR),    RR(Sx32),
    RR(Sx16),    RR(Sx8),       RR(Real<DAdd>), RR(Real<DSub>), RR(Real<DMul>), RR(Real<DDiv>),    RR(MulDQ),   RR(IMulDQ),
    RR(DivQD),   RR(IDivQD),    RR(ModQD),   RR(IModQD), RR(CmpNe),   RR(CmpEq),   RR(CmpLt),   RR(CmpLe),
    RR(CmpGt),   RR(CmpGe),     RR(CmpC),    RR(CmpCz),  RR(FCmpNe),  RR(FCmpEq),  RR(FCmpLt),  RR(FCmpLe),
    RR(FCmpGt),  RR(FCmpGe),
};

void AddToLowWord(uint64_t* d, const uint64_t* s, int32_t imm) noexcept {
  *d = (*s & 0xFFFFFFFF00000000) | static_cast<uint32_t>(static_cast<uint32_t>(*s) + static_cast<uint32_t>(imm));
}

}  // namespace ZCSMirel2JIT
