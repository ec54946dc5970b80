// The assembler interface of the JIT: the abstract code generator that the
// native compiler drives, one virtual operation per VM instruction family.
//
// Two layers:
//   - primitives (CallHelperR to BindFixup): helper calls, entry and exit,
//     status bits, jumps, fix-ups, checks and the address slots through
//     which VM memory is reached; pure here, a derived assembler supplies
//     them;
//   - instruction operations (Load to VectorOp): each has a default that
//     uses only primitives, calling a run-time helper or a second-level
//     routine on the registers held in the context. A derived assembler
//     overrides those it can emit inline.
//
// Jumps are connected only by fix-ups: an operation that emits a
// conditional or unconditional jump returns the host address of its 32-bit
// displacement (null: no jump); BindFixup later writes target - (fix-up + 4)
// into it. An operation given a non-null exitTarget binds its fix-up itself.
//
// Memory addressed with base kStackFrameBase is the stack block of the
// context: the VM offset is (low word of bp) + (low word of the index <<
// scale) + disp in 32 bits, checked against the context's stack block, as
// the interpreter's bp-relative forms compute it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/qlncs/jit/zcs_jit_runtime_helpers.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"

namespace ZCSMirel2JIT {

class CodeBuffer;

using Fixup = uint8_t*;

// A checked byte range of an address slot, and the places in emitted code
// whose bounds a widening must patch.
struct AddressRange {
  int32_t low;
  int32_t high;
  uint32_t patchCount;
  Fixup patches[6];
};

// The base register of the bp-relative forms (see above).
constexpr uint32_t kStackFrameBase = 0x100 | ZCSMirel2Processor::REG_BP;
constexpr uint32_t kRegisterSp = ZCSMirel2Processor::REG_SP;
constexpr uint32_t kRegisterBp = ZCSMirel2Processor::REG_BP;

// Memory type codes and their access sizes.
inline constexpr const uint32_t (&kTypeBytes)[8] = ZCSMirel2Processor::kWidthBytes;

class Mirel2Assembler {
 public:
  Mirel2Assembler();
  virtual ~Mirel2Assembler();
  Mirel2Assembler(const Mirel2Assembler&) = delete;
  Mirel2Assembler& operator=(const Mirel2Assembler&) = delete;
  // On the default ZSL heap; out of memory gives a null object.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  virtual void Reserved1(int32_t, int32_t) {}
  virtual void Reserved2(int32_t, int32_t) {}
  virtual void Reserved3(int32_t, int32_t) {}
  virtual void Reserved4(int32_t, int32_t) {}

  // --- primitives
  virtual void CallHelperR(const void* routine, uint32_t rA) = 0;
  virtual void CallHelperRR(const void* routine, uint32_t rA, uint32_t rB) = 0;
  virtual void CallHelperRR2(const void* routine, uint32_t rA, uint32_t rB) = 0;
  virtual void CallHelperRRR(const void* routine, uint32_t rA, uint32_t rB, uint32_t rC) = 0;
  virtual void CallHelperRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) = 0;
  virtual void CallHelperCRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) = 0;
  virtual void AfterHelperCall() = 0;
  virtual void EmitEntry() = 0;
  virtual void ReloadPinnedBases() = 0;
  // Stores vmAddress as ip's offset (nothing for -1) and leaves native code.
  virtual void EmitExit(int64_t vmAddress) = 0;
  virtual void FlushRegisters() = 0;
  virtual void SaveRegistersForCall() = 0;
  virtual void FlushRegister(uint32_t r) = 0;
  virtual void RestoreRegistersAfterCall() = 0;
  virtual void ForgetState() = 0;
  // Block edges: before a jump to a label and before a label's code,
  // SyncBlockEdge makes what the assembler keeps across edges current;
  // AssumeBlockStart (after ForgetState, where a block starts) takes it as
  // current there, as every way into a block start has synced it.
  virtual void SyncBlockEdge() {}
  virtual void AssumeBlockStart() {}
  virtual void OnRegisterStored(uint32_t r) = 0;
  virtual void DiscardRegisters() = 0;
  virtual int32_t GetFrameBaseSlot() = 0;
  virtual void InvalidateRegister(uint32_t r) = 0;
  // The range record may be the caller's local (EmitFrameBase's is): an
  // assembler that keeps a slot's range copies it, never the pointer.
  virtual Fixup LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exitTarget) = 0;
  virtual void WidenRange(AddressRange* range, int32_t low, int32_t high) = 0;
  virtual int32_t AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                                 Fixup* fixup) = 0;
  // ORs bits into the context's status word; nothing for 0.
  virtual void SetStatus(uint32_t bits) = 0;
  // Jumps when sp + delta lies outside the stack block: its offset from
  // the block's base (low words, unsigned) exceeds the block's length.
  virtual Fixup EmitStackCheck(int32_t delta, uint8_t* exitTarget) = 0;
  virtual Fixup EmitDivisorCheck64(uint32_t r, uint8_t* exitTarget) = 0;
  virtual Fixup EmitDivisorCheck32(uint32_t r, uint8_t* exitTarget) = 0;
  virtual void LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) = 0;
  virtual void StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) = 0;
  virtual Fixup EmitJump(uint8_t* target) = 0;
  virtual Fixup EmitBranchOnBit0(uint32_t r, bool jumpIfSet, uint8_t* target) = 0;
  virtual Fixup EmitInterruptCheck(uint8_t* target) = 0;
  // Writes target - (fixup + 4) into the displacement; false when the
  // distance does not fit 32 bits (nothing is written).
  virtual bool BindFixup(Fixup fixup, const uint8_t* target) = 0;
  // The VM address of the instruction whose code follows (the compiler
  // tells it before each one), for exits that must name it.
  virtual void SetInstructionAddress(int64_t) {}
  // Writes ip (its low 32 bits) without leaving native code.
  virtual void StoreInstructionPointer(int64_t) {}

  // --- operations with defaults over the primitives
  virtual Fixup EmitFrameBase(int32_t low, int32_t high, uint8_t* exitTarget);
  virtual Fixup LoadAddressed(uint32_t r, uint32_t base, int32_t index, uint32_t scale, int32_t disp, uint32_t type,
                              bool pair);
  virtual Fixup StoreAddressed(uint32_t r, uint32_t base, int32_t index, uint32_t scale, int32_t disp,
                               uint32_t type, bool pair);

  // --- instruction operations
  virtual Fixup Load(uint8_t* exitTarget, uint32_t form, uint32_t type, uint32_t r, uint32_t base, int32_t index,
                     uint32_t scale, int32_t disp, bool pair);
  virtual Fixup Store(uint8_t* exitTarget, uint32_t form, uint32_t type, uint32_t r, uint32_t base, int32_t index,
                      uint32_t scale, int32_t disp, bool pair);
  virtual Fixup LoadLocal(uint8_t* exitTarget, bool indexed, uint32_t type, uint32_t r, int32_t index,
                          uint32_t scale, int32_t disp, bool pair);
  virtual Fixup StoreLocal(uint8_t* exitTarget, bool indexed, uint32_t type, uint32_t r, int32_t index,
                           uint32_t scale, int32_t disp, bool pair);
  virtual void Move(uint32_t rD, uint32_t rS, bool pair);
  virtual void MaskMove(uint32_t rD, uint32_t rS, uint32_t rM, bool pair);
  virtual void ConvertF2I(uint32_t rD, uint32_t rS);
  virtual void ConvertI2F(uint32_t rD, uint32_t rS);
  // Counts are the instruction's byte, not masked: 64 or more shifts
  // everything out.
  virtual void ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair);
  virtual void ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair);
  virtual void ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair);
  virtual void AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair);
  virtual void MulImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair);
  virtual Fixup AddStackPointer(int64_t vmAddress, int32_t imm);
  virtual void MoveImm64(uint32_t rD, uint32_t low32, uint32_t high32) = 0;
  virtual void Negate(uint32_t r);
  virtual void Not(uint32_t r);
  virtual void NegateDouble(uint32_t r);
  virtual void Add(uint32_t rD, uint32_t rS, bool pair);
  virtual void Sub(uint32_t rD, uint32_t rS, bool pair);
  virtual void Mul(uint32_t rD, uint32_t rS, bool pair);
  virtual Fixup Div(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual Fixup Mod(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual void And(uint32_t rD, uint32_t rS, bool pair);
  virtual void Or(uint32_t rD, uint32_t rS, bool pair);
  virtual void Xor(uint32_t rD, uint32_t rS, bool pair);
  virtual void ShiftRightLogical(uint32_t rD, uint32_t rCount, bool pair);
  virtual void ShiftRightArith(uint32_t rD, uint32_t rCount, bool pair);
  virtual void ShiftLeft(uint32_t rD, uint32_t rCount, bool pair);
  virtual void SignExtend32(uint32_t rD, uint32_t rS);
  virtual void SignExtend16(uint32_t rD, uint32_t rS);
  virtual void SignExtend8(uint32_t rD, uint32_t rS);
  virtual void AddDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void SubDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void MulDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void DivDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void MulU32(uint32_t rD, uint32_t rS);
  virtual void MulI32(uint32_t rD, uint32_t rS);
  virtual Fixup DivU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual Fixup DivI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual Fixup ModU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual Fixup ModI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  virtual void CompareNE(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareEQ(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareLT(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareLE(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareGT(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareGE(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareC(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareCZ(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareNEDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareEQDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareLTDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareLEDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareGTDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual void CompareGEDouble(uint32_t rD, uint32_t rS, bool pair);
  virtual Fixup Jump();
  virtual void JumpRegister(uint32_t r) = 0;
  virtual Fixup JumpIfClear(uint32_t r);
  virtual Fixup JumpIfSet(uint32_t r);
  virtual void SysCall(uint32_t number) = 0;
  virtual void SysCallRegister(uint32_t r) = 0;
  virtual void Return() = 0;
  virtual Fixup PushReturn(int64_t returnVmAddress) = 0;
  // A push of one register and the call right after it as one: both slots
  // checked as one range, r's value (as before the push) above the return
  // address. Only when FusesPushAndCall; the fix-up is taken when the two
  // slots do not fit.
  virtual bool FusesPushAndCall() const { return false; }
  virtual Fixup PushArgumentAndReturn(uint32_t, int64_t returnVmAddress) { return PushReturn(returnVmAddress); }
  // Whether "add.sp 8" and a push or pop of one register after it are
  // compiled as one (DropSlotAndPush, DropSlotAndPop).
  virtual bool FusesDropAndNext() const { return false; }
  // "add.sp 8" and the push of one register (not sp) after it as one: sp
  // stays where it was and r goes into the slot at sp, when that slot lies
  // in the stack block and sp is aligned; else the fix-up is taken.
  virtual Fixup DropSlotAndPush(uint32_t) { return nullptr; }
  // "add.sp 8" and the pop of one register (not sp) after it as one: r
  // from the slot at sp + 8 and sp 16 higher, when that slot lies in the
  // stack block and sp is aligned; else the fix-up is taken.
  virtual Fixup DropSlotAndPop(uint32_t) { return nullptr; }
  // After a call's PushReturn: goes on at the call's target in the code
  // segment that runs. The default leaves native code with ip there, and
  // the interpreter goes on (through the target's native entry when it has
  // one).
  virtual void EnterCallTarget(int64_t targetVmAddress) { EmitExit(targetVmAddress); }
  // The same for a target whose entry stub this compilation has made
  // already (the bitmap marks it whenever this code runs): false when the
  // assembler cannot reach the stub, and nothing was emitted.
  virtual bool EnterCompiledTarget(int64_t, const uint8_t*) { return false; }
  // Before EnterCallTarget or EnterCompiledTarget: the call's return
  // address has an entry stub in this compilation, so the call may be a
  // host call whose return comes straight back here. TakeCallContinuation
  // then answers the fix-up of the jump into that stub (null when the
  // assembler made no host call), which BindCallContinuation binds once
  // the stub exists.
  virtual void PrepareHostCall(int64_t) {}
  virtual Fixup TakeCallContinuation() { return nullptr; }
  virtual bool BindCallContinuation(Fixup fixup, const uint8_t* stub) { return BindFixup(fixup, stub); }
  virtual Fixup Push(uint32_t r, uint32_t count) = 0;
  virtual Fixup Pop(uint32_t r, uint32_t count) = 0;
  virtual Fixup PinBase(uint32_t slot, uint32_t r);
  virtual void UnpinBase(uint32_t slot, uint32_t r);
  virtual void MathOp(uint32_t sub, uint32_t rD, uint32_t rS);
  virtual void PackedOp(uint32_t sub, uint32_t rD, uint32_t rS, bool pair);
  virtual void PackedShiftImm(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8, bool pair);
  virtual void FloatOp(uint32_t sub, uint32_t rD, uint32_t rS);
  virtual void VectorOp(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8);

  // Finishes the main and the out-of-line buffer, each when present; false
  // when either failed.
  bool FinishCode();

  // Writes target - (fixup + 4) at fixup when it fits 32 bits (for
  // derived BindFixup).
  static bool PatchRel32(Fixup fixup, const uint8_t* target);

  // --- fields, in this order
  uint8_t unchecked = 0;
  CodeBuffer* output = nullptr;
  CodeBuffer* mainBuffer = nullptr;
  CodeBuffer* outOfLineBuffer = nullptr;
  const RuntimeHelper* helpers;
  const ZCSMirel2Processor::GroupRoutine* mathOps;
  const ZCSMirel2Processor::GroupRoutine* packedOps;
  const ZCSMirel2Processor::PackedShiftRoutine* packedShiftOps;
  const ZCSMirel2Processor::GroupRoutine* floatOps;
  const ZCSMirel2Processor::VectorRoutine* vectorOps;
  uint8_t pinnedSlotOf[256];
  int32_t pinnedRegister[2];

 protected:
  const void* Helper(uint32_t n) const { return helpers[n].routine(); }
  // helper n on (rD, rS), and on (rD + 1, rS + 1) for a pair.
  void HelperRR(uint32_t n, uint32_t rD, uint32_t rS, bool pair);
  void HelperRRI(uint32_t n, uint32_t rD, uint32_t rS, int32_t imm, bool pair);
  // The register shifts: a pair shifts rD + 1 by the same count.
  void HelperShift(uint32_t n, uint32_t rD, uint32_t rCount, bool pair);
  Fixup Divide(uint32_t n, bool wide, uint8_t* exitTarget, uint32_t rD, uint32_t rS);
  Fixup BindTo(Fixup fixup, uint8_t* exitTarget);
  // Drops the pins of the slot and of the register.
  void Unbind(uint32_t slot, uint32_t r);
};

}  // namespace ZCSMirel2JIT
