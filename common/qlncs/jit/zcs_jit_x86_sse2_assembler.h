// The SSE2 assembler: the generic x86-64 assembler with a cache of VM
// registers in XMM0 to XMM7, so that a run of instructions works in host
// registers and touches the context only to load, evict, write back before
// a call or exit, or forget at a jump target.
//
// Each XMM register has two 64-bit halves (records 2x and 2x + 1) and one
// shape, its XmmKind: a scalar kind holds register r in the low half, a
// pair kind the pair (r, r + 1), r even, low and high. VM register r is the
// cell [RBX + 8r]; pairs are moved with aligned 128-bit moves (the register
// file is 16-byte aligned).
//
// Operations that the generic assembler emits on the context cells (its
// inline templates, checks that may leave native code, address
// translations that may call the refill routine, pushes and pops) first
// write the cache back and afterwards drop what they wrote, so the context
// is always current wherever code may leave or read it.
#pragma once
#include <cstdint>

#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"

namespace ZCSMirel2JIT {

enum XmmKind : uint32_t { XmmInt64 = 0, XmmDouble = 1, XmmInt128 = 2, XmmDouble2 = 3, XmmFloat4 = 4 };

struct XmmHalf {
  uint8_t valid = 0;
  uint8_t modified = 0;
  int32_t vmRegister = -1;
  int32_t index = 0;
  int32_t useCount = 0;
  int32_t age = 0;
  XmmKind kind = XmmInt64;
};

// The shared 16-byte constants, by their place in the pool.
enum XmmConstant : uint32_t {
  kSignMask64, kAbsMask64, kLowDwordBias, kShiftMask15, kShiftMask31, kShiftMask63, kAbsMaskFloat, kAbsMaskFloat4,
  kXmmConstantCount
};

class X86SSE2Assembler : public X86GenericAssembler {
 public:
  X86SSE2Assembler();
  ~X86SSE2Assembler() override;

  // --- cache slots
  void FlushRegisters() override;
  void SaveRegistersForCall() override;
  void FlushRegister(uint32_t r) override;
  void RestoreRegistersAfterCall() override;
  void ForgetState() override;
  void OnRegisterStored(uint32_t r) override;
  void DiscardRegisters() override;

  // --- memory and transfers
  void LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override;
  void StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override;
  void LoadRegisterToHost(uint32_t lo, uint32_t hi, uint32_t r, bool lowOnly) override;
  void LoadScaledIndex(uint32_t lo, uint32_t hi, uint32_t base, int32_t index, uint32_t shift) override;
  void StoreHostToRegister(uint32_t r, uint32_t lo, uint32_t hi, bool lowOnly) override;
  void CopyDwords(bool dstAligned, uint32_t dstBase, int32_t dstDisp, int32_t dstIndex, uint32_t dstScale,
                  bool srcAligned, uint32_t srcBase, int32_t srcDisp, int32_t srcIndex, uint32_t srcScale,
                  uint32_t count, uint32_t scratch) override;

  // --- generic code on the context cells, with the cache written back
  Fixup LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exitTarget) override;
  int32_t AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                         Fixup* fixup) override;
  Fixup EmitStackCheck(int32_t delta, uint8_t* exitTarget) override;
  Fixup EmitDivisorCheck64(uint32_t r, uint8_t* exitTarget) override;
  Fixup EmitDivisorCheck32(uint32_t r, uint8_t* exitTarget) override;
  Fixup EmitBranchOnBit0(uint32_t r, bool jumpIfSet, uint8_t* target) override;
  void Move(uint32_t rD, uint32_t rS, bool pair) override;
  void ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) override;
  Fixup AddStackPointer(int64_t vmAddress, int32_t imm) override;
  void MoveImm64(uint32_t rD, uint32_t low32, uint32_t high32) override;
  void JumpRegister(uint32_t r) override;
  void SysCallRegister(uint32_t r) override;
  Fixup PushReturn(int64_t returnVmAddress) override;
  Fixup PushArgumentAndReturn(uint32_t r, int64_t returnVmAddress) override;
  Fixup DropSlotAndPush(uint32_t r) override;
  Fixup DropSlotAndPop(uint32_t r) override;

  // --- inline integer and double operations (the rest keep the helpers)
  void Negate(uint32_t r) override;
  void Not(uint32_t r) override;
  void NegateDouble(uint32_t r) override;
  void Add(uint32_t rD, uint32_t rS, bool pair) override;
  void Sub(uint32_t rD, uint32_t rS, bool pair) override;
  void Mul(uint32_t rD, uint32_t rS, bool pair) override;
  void MulImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) override;
  void And(uint32_t rD, uint32_t rS, bool pair) override;
  void Or(uint32_t rD, uint32_t rS, bool pair) override;
  void Xor(uint32_t rD, uint32_t rS, bool pair) override;
  void SignExtend32(uint32_t rD, uint32_t rS) override;
  void SignExtend16(uint32_t rD, uint32_t rS) override;
  void SignExtend8(uint32_t rD, uint32_t rS) override;
  void AddDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void SubDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void MulDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void DivDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void MaskMove(uint32_t rD, uint32_t rS, uint32_t rM, bool pair) override;
  void ShiftRightLogical(uint32_t rD, uint32_t rCount, bool pair) override;
  void ShiftRightArith(uint32_t rD, uint32_t rCount, bool pair) override;
  void ShiftLeft(uint32_t rD, uint32_t rCount, bool pair) override;
  void MulU32(uint32_t rD, uint32_t rS) override;
  void MulI32(uint32_t rD, uint32_t rS) override;
  Fixup DivU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) override;
  Fixup DivI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) override;
  Fixup ModU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) override;
  Fixup ModI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) override;
  void CompareNE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareEQ(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLT(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGT(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareC(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareCZ(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareNEDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareEQDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLTDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLEDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGTDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGEDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void ConvertF2I(uint32_t rD, uint32_t rS) override;
  void ConvertI2F(uint32_t rD, uint32_t rS) override;
  void MathOp(uint32_t sub, uint32_t rD, uint32_t rS) override;
  void PackedOp(uint32_t sub, uint32_t rD, uint32_t rS, bool pair) override;
  void PackedShiftImm(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8, bool pair) override;
  void FloatOp(uint32_t sub, uint32_t rD, uint32_t rS) override;
  void VectorOp(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8) override;
  Fixup Push(uint32_t r, uint32_t count) override;
  Fixup Pop(uint32_t r, uint32_t count) override;

  // --- the cache (public for the tests)
  int32_t AcquireXmm(uint32_t r, XmmKind kind, bool load);
  int32_t FindCachedXmm(uint32_t r, XmmKind kind, bool load);
  int32_t AllocateXmm(XmmKind kind);
  int32_t ChooseVictimXmm() const;
  void WriteBackXmm(int32_t x, bool keep);
  void ReloadXmm(int32_t x);
  void TouchXmm(int32_t x, XmmKind kind);
  void ReleaseXmm(int32_t x, XmmKind kind);
  void FreeXmm(int32_t x);
  void MarkXmmModified(int32_t x);
  // True when no XMM register holds rD or rS and rS holds an integer.
  bool UncachedInteger(uint32_t rD, uint32_t rS) const;
  int32_t FindHalf(uint32_t r) const;
  // The constant's 16 bytes in the code buffer, made on first use (null
  // when the buffer failed).
  const uint8_t* Constant(XmmConstant c);
  // A 16-byte constant of one instruction.
  const uint8_t* InstructionConstant(uint64_t low, uint64_t high);

  static bool IsPairKind(XmmKind k) { return k >= XmmInt128; }
  static XmmKind ScalarForm(XmmKind k) { return k == XmmDouble || k == XmmDouble2 ? XmmDouble : XmmInt64; }
  static XmmKind PairForm(XmmKind k) {
    return k == XmmInt64 || k == XmmInt128 ? XmmInt128 : k == XmmDouble || k == XmmDouble2 ? XmmDouble2 : XmmFloat4;
  }

  // --- fields, in this order
  uint32_t registerKind[256] = {};
  XmmHalf xmmHalves[16];
  const uint8_t* constantPool[kXmmConstantCount] = {};

 protected:
  // Emits the load or store of a kind between XMM x and register r's cell.
  void EmitLoadKind(int32_t x, XmmKind kind, uint32_t r);
  void EmitStoreKind(int32_t x, XmmKind kind, uint32_t r);
  // Writes everything back and then frees the registers that generic code
  // wrote to the context (first, first + 1 ... count of them).
  void DropCached(uint32_t first, uint32_t count);
  // The memory operand of an access through an address slot: a pending
  // index is used once, the checked range widened to hold it.
  X86Operand SlotAccess(int32_t slot, int32_t disp, int32_t size);
  // d = d op s on (rD, rS), as one 128-bit instruction for an even pair.
  void Binary(uint32_t rD, uint32_t rS, bool pair, X86SseOp scalarOp, X86SseOp pairOp, XmmKind scalarKind);
  void ShiftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair, uint8_t extension);
  void SignExtend(uint32_t rD, uint32_t rS, X86Width from);
  // rD = all ones when rD cc rS (64-bit compare), else 0; each lane of a
  // pair. A register compared with itself gives its fixed result unread.
  void CompareInt(uint32_t rD, uint32_t rS, bool pair, X86Condition cc, bool selfResult);
  // CMPSD/CMPPD with predicate; swap compares rS with rD (greater as less).
  void CompareDouble(uint32_t rD, uint32_t rS, bool pair, uint8_t predicate, bool swap);
  void RegisterShift(uint32_t rD, uint32_t rCount, bool pair, uint8_t opcode);
  Fixup Divide32(uint8_t* exitTarget, uint32_t rD, uint32_t rS, bool isSigned, bool remainder);
  // The old path for shapes not handled inline: the generic template on
  // the context cells.
  bool EvenPair(uint32_t rD, uint32_t rS) const { return !(rD & 1) && !(rS & 1) && rD < 255 && rS < 255; }
  // The XmmFloat4 register of the pair holding r, made and loaded when the
  // pair is not cached.
  int32_t Float4PairOf(uint32_t r);
  void MoveIntoHalf(uint32_t rD, uint32_t rS, int32_t h);
  void PackedCountShift(uint8_t opcode, XmmConstant mask, uint32_t rD, uint32_t rS, bool pair);
  void InvalidSubOperation();
  // The reciprocals, reciprocal square roots and conversions of the
  // single-precision group; false when not handled here.
  bool FloatSpecial(uint32_t sub, uint32_t rD, uint32_t rS);
};

}  // namespace ZCSMirel2JIT
