#include "common/qlncs/jit/zcs_jit_assembler.h"

#include <cstring>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "zsl/zsl_heap.h"

namespace ZCSMirel2JIT {

namespace {

template <class F>
const void* Routine(F f) {
  return reinterpret_cast<const void*>(f);
}

// The second register of a pair; the compiler pairs only even registers,
// so it is never past r255.
inline bool PairFits(uint32_t a, uint32_t b) { return a < 255 && b < 255; }

}  // namespace

Mirel2Assembler::Mirel2Assembler()
    : helpers(g_runtimeHelpers.data()),
      mathOps(ZCSMirel2Processor::g_mathOps.data()),
      packedOps(ZCSMirel2Processor::g_packedOps.data()),
      packedShiftOps(ZCSMirel2Processor::g_packedShiftOps.data()),
      floatOps(ZCSMirel2Processor::g_floatOps.data()),
      vectorOps(ZCSMirel2Processor::g_vectorOps.data()) {
  std::memset(pinnedSlotOf, 0xFF, sizeof pinnedSlotOf);
  pinnedRegister[0] = pinnedRegister[1] = -1;
}

Mirel2Assembler::~Mirel2Assembler() = default;

void* Mirel2Assembler::operator new(size_t size) noexcept { return zslHeapAllocate(zslGetGlobalHeap(), size, 0); }
void Mirel2Assembler::operator delete(void* pointer) noexcept {
  if (pointer) zslHeapFree(zslGetGlobalHeap(), pointer, 0);
}

bool Mirel2Assembler::PatchRel32(Fixup fixup, const uint8_t* target) {
  if (!fixup) return false;
  const int64_t distance = target - (fixup + 4);
  const int32_t rel32 = static_cast<int32_t>(distance);
  if (distance != rel32) return false;
  std::memcpy(fixup, &rel32, 4);
  return true;
}

bool Mirel2Assembler::FinishCode() {
  bool ok = true;
  if (mainBuffer && !mainBuffer->Finish()) ok = false;
  if (outOfLineBuffer && !outOfLineBuffer->Finish()) ok = false;
  return ok;
}

Fixup Mirel2Assembler::BindTo(Fixup fixup, uint8_t* exitTarget) {
  if (fixup && exitTarget) BindFixup(fixup, exitTarget);
  return fixup;
}

void Mirel2Assembler::HelperRR(uint32_t n, uint32_t rD, uint32_t rS, bool pair) {
  FlushRegisters();
  CallHelperRR(Helper(n), rD, rS);
  if (pair && PairFits(rD, rS)) CallHelperRR(Helper(n), rD + 1, rS + 1);
}

void Mirel2Assembler::HelperRRI(uint32_t n, uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  FlushRegisters();
  CallHelperRRI(Helper(n), rD, rS, imm);
  if (pair && PairFits(rD, rS)) CallHelperRRI(Helper(n), rD + 1, rS + 1, imm);
}

void Mirel2Assembler::HelperShift(uint32_t n, uint32_t rD, uint32_t rCount, bool pair) {
  FlushRegisters();
  CallHelperRR(Helper(n), rD, rCount);
  if (pair && PairFits(rD, 0)) CallHelperRR(Helper(n), rD + 1, rCount);
}

Fixup Mirel2Assembler::Divide(uint32_t n, bool wide, uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  FlushRegisters();
  Fixup fixup = wide ? EmitDivisorCheck64(rS, exitTarget) : EmitDivisorCheck32(rS, exitTarget);
  CallHelperRR(Helper(n), rD, rS);
  return fixup;
}

// --- addressed memory

Fixup Mirel2Assembler::EmitFrameBase(int32_t low, int32_t high, uint8_t* exitTarget) {
  const int32_t slot = GetFrameBaseSlot();
  AddressRange range{low, high, 0, {}};
  Fixup fixup = LoadBaseAddress(slot, kRegisterBp, &range, exitTarget);
  WidenRange(&range, low, high);
  return fixup;
}

Fixup Mirel2Assembler::LoadAddressed(uint32_t r, uint32_t base, int32_t index, uint32_t scale, int32_t disp,
                                     uint32_t type, bool pair) {
  const int32_t size = static_cast<int32_t>(kTypeBytes[type & 7]) * (pair && (type & 7) == 0 ? 2 : 1);
  Fixup fixup = nullptr;
  const int32_t slot = AcquireAddress(base, index, scale, disp, disp + size, &fixup);
  LoadFromSlot(r, slot, disp, type, pair);
  return fixup;
}

Fixup Mirel2Assembler::StoreAddressed(uint32_t r, uint32_t base, int32_t index, uint32_t scale, int32_t disp,
                                      uint32_t type, bool pair) {
  const int32_t size = static_cast<int32_t>(kTypeBytes[type & 7]) * (pair && (type & 7) == 0 ? 2 : 1);
  Fixup fixup = nullptr;
  const int32_t slot = AcquireAddress(base, index, scale, disp, disp + size, &fixup);
  StoreToSlot(r, slot, disp, type, pair);
  return fixup;
}

Fixup Mirel2Assembler::Load(uint8_t* exitTarget, uint32_t form, uint32_t type, uint32_t r, uint32_t base,
                            int32_t index, uint32_t scale, int32_t disp, bool pair) {
  if (form < 2) index = -1, scale = 0;
  if (form == 0 || form == 2) disp = 0;
  return BindTo(LoadAddressed(r, base, index, scale, disp, type, pair), exitTarget);
}

Fixup Mirel2Assembler::Store(uint8_t* exitTarget, uint32_t form, uint32_t type, uint32_t r, uint32_t base,
                             int32_t index, uint32_t scale, int32_t disp, bool pair) {
  if (form < 2) index = -1, scale = 0;
  if (form == 0 || form == 2) disp = 0;
  return BindTo(StoreAddressed(r, base, index, scale, disp, type, pair), exitTarget);
}

Fixup Mirel2Assembler::LoadLocal(uint8_t* exitTarget, bool indexed, uint32_t type, uint32_t r, int32_t index,
                                 uint32_t scale, int32_t disp, bool pair) {
  return BindTo(LoadAddressed(r, kStackFrameBase, indexed ? index : -1, indexed ? scale : 0, disp, type, pair),
                exitTarget);
}

Fixup Mirel2Assembler::StoreLocal(uint8_t* exitTarget, bool indexed, uint32_t type, uint32_t r, int32_t index,
                                  uint32_t scale, int32_t disp, bool pair) {
  return BindTo(StoreAddressed(r, kStackFrameBase, indexed ? index : -1, indexed ? scale : 0, disp, type, pair),
                exitTarget);
}

// --- register operations

void Mirel2Assembler::Move(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_MOVE, rD, rS, pair); }

void Mirel2Assembler::MaskMove(uint32_t rD, uint32_t rS, uint32_t rM, bool pair) {
  FlushRegisters();
  CallHelperRRR(Helper(HELPER_MASK_MOVE), rD, rS, rM);
  if (pair && PairFits(rD, rS) && rM < 255) CallHelperRRR(Helper(HELPER_MASK_MOVE), rD + 1, rS + 1, rM + 1);
}

void Mirel2Assembler::ConvertF2I(uint32_t rD, uint32_t rS) { HelperRR(HELPER_F2I, rD, rS, false); }
void Mirel2Assembler::ConvertI2F(uint32_t rD, uint32_t rS) { HelperRR(HELPER_I2F, rD, rS, false); }

void Mirel2Assembler::ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  HelperRRI(HELPER_SRL_IMM, rD, rS, static_cast<int32_t>(count), pair);
}
void Mirel2Assembler::ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  HelperRRI(HELPER_SRA_IMM, rD, rS, static_cast<int32_t>(count), pair);
}
void Mirel2Assembler::ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  HelperRRI(HELPER_SLL_IMM, rD, rS, static_cast<int32_t>(count), pair);
}
void Mirel2Assembler::AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  HelperRRI(HELPER_ADD_IMM, rD, rS, imm, pair);
}
void Mirel2Assembler::MulImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  HelperRRI(HELPER_MUL_IMM, rD, rS, imm, pair);
}

// sp moves first, as the interpreter moves it before it raises the stack
// bit. As the instruction, the move stays in sp's low half (helper 7 would
// carry into the block's half), and sp is checked after every move: one
// upwards may leave the block's top, and a move of 0 may find sp outside.
Fixup Mirel2Assembler::AddStackPointer(int64_t, int32_t imm) {
  FlushRegisters();
  CallHelperRRI(reinterpret_cast<const void*>(&AddToLowWord), kRegisterSp, kRegisterSp, imm);
  return EmitStackCheck(0, nullptr);
}

void Mirel2Assembler::Negate(uint32_t r) { HelperRR(HELPER_NEG, r, r, false); }
void Mirel2Assembler::Not(uint32_t r) { HelperRR(HELPER_NOT, r, r, false); }
void Mirel2Assembler::NegateDouble(uint32_t r) { HelperRR(HELPER_FNEG, r, r, false); }

void Mirel2Assembler::Add(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_ADD, rD, rS, pair); }
void Mirel2Assembler::Sub(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_SUB, rD, rS, pair); }
void Mirel2Assembler::Mul(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_MUL, rD, rS, pair); }
Fixup Mirel2Assembler::Div(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_DIV, true, exitTarget, rD, rS);
}
Fixup Mirel2Assembler::Mod(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_MOD, true, exitTarget, rD, rS);
}
void Mirel2Assembler::And(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_AND, rD, rS, pair); }
void Mirel2Assembler::Or(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_OR, rD, rS, pair); }
void Mirel2Assembler::Xor(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_XOR, rD, rS, pair); }
void Mirel2Assembler::ShiftRightLogical(uint32_t rD, uint32_t rCount, bool pair) {
  HelperShift(HELPER_SRL, rD, rCount, pair);
}
void Mirel2Assembler::ShiftRightArith(uint32_t rD, uint32_t rCount, bool pair) {
  HelperShift(HELPER_SRA, rD, rCount, pair);
}
void Mirel2Assembler::ShiftLeft(uint32_t rD, uint32_t rCount, bool pair) { HelperShift(HELPER_SLL, rD, rCount, pair); }
void Mirel2Assembler::SignExtend32(uint32_t rD, uint32_t rS) { HelperRR(HELPER_SX32, rD, rS, false); }
void Mirel2Assembler::SignExtend16(uint32_t rD, uint32_t rS) { HelperRR(HELPER_SX16, rD, rS, false); }
void Mirel2Assembler::SignExtend8(uint32_t rD, uint32_t rS) { HelperRR(HELPER_SX8, rD, rS, false); }
void Mirel2Assembler::AddDouble(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_FADD, rD, rS, pair); }
void Mirel2Assembler::SubDouble(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_FSUB, rD, rS, pair); }
void Mirel2Assembler::MulDouble(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_FMUL, rD, rS, pair); }
void Mirel2Assembler::DivDouble(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_FDIV, rD, rS, pair); }
void Mirel2Assembler::MulU32(uint32_t rD, uint32_t rS) { HelperRR(HELPER_MUL_DQ, rD, rS, false); }
void Mirel2Assembler::MulI32(uint32_t rD, uint32_t rS) { HelperRR(HELPER_IMUL_DQ, rD, rS, false); }
Fixup Mirel2Assembler::DivU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_DIV_QD, false, exitTarget, rD, rS);
}
Fixup Mirel2Assembler::DivI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_IDIV_QD, false, exitTarget, rD, rS);
}
Fixup Mirel2Assembler::ModU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_MOD_QD, false, exitTarget, rD, rS);
}
Fixup Mirel2Assembler::ModI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide(HELPER_IMOD_QD, false, exitTarget, rD, rS);
}
void Mirel2Assembler::CompareNE(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE, rD, rS, pair); }
void Mirel2Assembler::CompareEQ(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 1, rD, rS, pair); }
void Mirel2Assembler::CompareLT(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 2, rD, rS, pair); }
void Mirel2Assembler::CompareLE(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 3, rD, rS, pair); }
void Mirel2Assembler::CompareGT(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 4, rD, rS, pair); }
void Mirel2Assembler::CompareGE(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 5, rD, rS, pair); }
void Mirel2Assembler::CompareC(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 6, rD, rS, pair); }
void Mirel2Assembler::CompareCZ(uint32_t rD, uint32_t rS, bool pair) { HelperRR(HELPER_CMP_NE + 7, rD, rS, pair); }
void Mirel2Assembler::CompareNEDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE, rD, rS, pair);
}
void Mirel2Assembler::CompareEQDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE + 1, rD, rS, pair);
}
void Mirel2Assembler::CompareLTDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE + 2, rD, rS, pair);
}
void Mirel2Assembler::CompareLEDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE + 3, rD, rS, pair);
}
void Mirel2Assembler::CompareGTDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE + 4, rD, rS, pair);
}
void Mirel2Assembler::CompareGEDouble(uint32_t rD, uint32_t rS, bool pair) {
  HelperRR(HELPER_FCMP_NE + 5, rD, rS, pair);
}

// --- flow

Fixup Mirel2Assembler::Jump() {
  FlushRegisters();
  return EmitJump(nullptr);
}
Fixup Mirel2Assembler::JumpIfClear(uint32_t r) {
  FlushRegisters();
  return EmitBranchOnBit0(r, false, nullptr);
}
Fixup Mirel2Assembler::JumpIfSet(uint32_t r) {
  FlushRegisters();
  return EmitBranchOnBit0(r, true, nullptr);
}

// The two maps stay each other's inverse: a slot holds one register and a
// register one slot, so a pin or unpin drops the old partner of both; a
// stale entry would address one register's memory through another's slot.
void Mirel2Assembler::Unbind(uint32_t slot, uint32_t r) {
  if (pinnedRegister[slot] >= 0) pinnedSlotOf[pinnedRegister[slot]] = 0xFF;
  pinnedRegister[slot] = -1;
  if (pinnedSlotOf[r] != 0xFF) pinnedRegister[pinnedSlotOf[r]] = -1;
  pinnedSlotOf[r] = 0xFF;
}

Fixup Mirel2Assembler::PinBase(uint32_t slot, uint32_t r) {
  slot &= 1, r &= 0xFF;
  Unbind(slot, r);
  pinnedSlotOf[r] = static_cast<uint8_t>(slot);
  pinnedRegister[slot] = static_cast<int32_t>(r);
  return nullptr;
}

void Mirel2Assembler::UnpinBase(uint32_t slot, uint32_t r) { Unbind(slot & 1, r & 0xFF); }

// --- second-level groups

void Mirel2Assembler::MathOp(uint32_t sub, uint32_t rD, uint32_t rS) {
  FlushRegisters();
  CallHelperRR(Routine(mathOps[sub & 0xFF]), rD, rS);
}

void Mirel2Assembler::PackedOp(uint32_t sub, uint32_t rD, uint32_t rS, bool pair) {
  FlushRegisters();
  const void* routine = Routine(packedOps[sub & 0xFF]);
  CallHelperRR(routine, rD, rS);
  if (!pair || !PairFits(rD, rS)) return;
  // Shifts by a register count (0x20 to 0x37: word and dword lanes) shift
  // both halves by the same count, as the pairing test fuses them.
  const bool countShift = sub >= 0x20 && sub <= 0x37;
  CallHelperRR(routine, rD + 1, countShift ? rS : rS + 1);
}

void Mirel2Assembler::PackedShiftImm(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8, bool pair) {
  FlushRegisters();
  const void* routine = Routine(packedShiftOps[sub & 0xFF]);
  CallHelperRRI(routine, rD, rS, static_cast<int32_t>(imm8));
  if (pair && PairFits(rD, rS)) CallHelperRRI(routine, rD + 1, rS + 1, static_cast<int32_t>(imm8));
}

void Mirel2Assembler::FloatOp(uint32_t sub, uint32_t rD, uint32_t rS) {
  FlushRegisters();
  CallHelperRR2(Routine(floatOps[sub & 0xFF]), rD, rS);
}

void Mirel2Assembler::VectorOp(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8) {
  FlushRegisters();
  CallHelperCRRI(Routine(vectorOps[sub & 0xFF]), rD, rS, static_cast<int32_t>(imm8));
}

}  // namespace ZCSMirel2JIT
