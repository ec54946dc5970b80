// The generic x86-64 assembler: every primitive of the assembler interface
// and inline code for moves, immediate shifts and additions, integer
// additions, subtractions, logic and comparisons, the four double
// operations (in XMM0, the cells kept current), loads and stores, stack and control transfers; the other
// arithmetic keeps the base class's run-time helper calls.
//
// Host registers of compiled code (System V):
//   RBX        the context; VM register r is the 8-byte cell [RBX + 8r]
//   RAX, RDX   scratch (RCX and RSI too, outside helper calls)
//   R12, R13   address slots 0 and 1 (callee-saved: they survive calls)
//   R11        address slot 2 (caller-saved: a helper call drops it)
//   RBP        the frame base, address slot 3: host address of bp's block
//              offset, see below
//   R14        sp's value after a stack form, while the compiler knows it
//   R15        sp's host address in the stack block, with R14
//   RSP        16-byte aligned while native code runs
// Entry stubs are called as void(Context*): they save RBX, RBP, R12, R13,
// R14 and R15 (and 8 bytes more keep RSP aligned); every exit restores them
// and returns to the interpreter.
// Calls and returns inside native code jump into a stub past that prologue
// and stay in the frame of the first entry.
//
// An address slot holds H = W.host + t - lo for its key's VM address A
// (base + index << scale), where W is the translation record of A's
// segment, t = (A.offset - W.base + lo) mod 2^32 and [lo, hi) the byte
// range of its accesses; an access at disp reads [H + disp]. The check
// passes when t < 2^31 and t + (hi - lo) <= W.length (64-bit sum): for a
// single access exactly the interpreter's test (d = offset - base signed
// not negative, d + n <= length) on the 32-bit offset. lo and hi - lo are
// patched into the emitted immediates when a later access widens the range.
#pragma once
#include <cstdint>

#include "common/qlncs/jit/zcs_jit_assembler.h"
#include "common/qlncs/jit/zcs_jit_x86_encoder.h"

namespace ZCSMirel2JIT {

// Patched immediates of a slot's range: AddressRange::patches[i].
// lo added to the offset, lo subtracted from the host, and hi - lo.
enum RangePatch : uint32_t { kPatchLow = 0, kPatchSubLow = 1, kPatchSpan = 2, kRangePatchCount = 3 };
// An access through sp while its host address is held checks lo and hi
// against the stack bounds first: two more patched immediates.
enum HeldRangePatch : uint32_t { kPatchHeldLow = 3, kPatchHeldHigh = 4, kHeldRangePatchCount = 5 };

struct AddressSlot {
  uint8_t valid = 0;
  uint32_t key = 0xFFFFFFFF;
  int32_t hostRegister = 0;
  int32_t keep = 0;
  int32_t age = 0;
  AddressRange range{};
  uint8_t pinned = 0;
  int32_t indexRegister = -1;
};

class X86GenericAssembler : public Mirel2Assembler {
 public:
  // Address slot 3, the frame base.
  static constexpr int32_t kFrameSlot = 3;

  X86GenericAssembler();
  ~X86GenericAssembler() override;

  // --- primitives
  void CallHelperR(const void* routine, uint32_t rA) override;
  void CallHelperRR(const void* routine, uint32_t rA, uint32_t rB) override;
  void CallHelperRR2(const void* routine, uint32_t rA, uint32_t rB) override;
  void CallHelperRRR(const void* routine, uint32_t rA, uint32_t rB, uint32_t rC) override;
  void CallHelperRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) override;
  void CallHelperCRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) override;
  void AfterHelperCall() override;
  void EmitEntry() override;
  void ReloadPinnedBases() override {}
  void EmitExit(int64_t vmAddress) override;
  void StoreInstructionPointer(int64_t vmAddress) override;
  void FlushRegisters() override {}
  void SaveRegistersForCall() override {}
  void FlushRegister(uint32_t) override {}
  void RestoreRegistersAfterCall() override {}
  void ForgetState() override;
  void SyncBlockEdge() override;
  void AssumeBlockStart() override { m_spHeld = true; }
  void OnRegisterStored(uint32_t r) override { InvalidateRegister(r); }
  void DiscardRegisters() override {}
  int32_t GetFrameBaseSlot() override { return kFrameSlot; }
  void InvalidateRegister(uint32_t r) override;
  Fixup LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exitTarget) override;
  void WidenRange(AddressRange* range, int32_t low, int32_t high) override;
  int32_t AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                         Fixup* fixup) override;
  void SetStatus(uint32_t bits) override;
  Fixup EmitStackCheck(int32_t delta, uint8_t* exitTarget) override;
  Fixup EmitDivisorCheck64(uint32_t r, uint8_t* exitTarget) override;
  Fixup EmitDivisorCheck32(uint32_t r, uint8_t* exitTarget) override;
  void LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override;
  void StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override;
  Fixup EmitJump(uint8_t* target) override;
  Fixup EmitBranchOnBit0(uint32_t r, bool jumpIfSet, uint8_t* target) override;
  Fixup JumpIfClear(uint32_t r) override;
  Fixup JumpIfSet(uint32_t r) override;
  Fixup EmitInterruptCheck(uint8_t* target) override;
  bool BindFixup(Fixup fixup, const uint8_t* target) override { return PatchRel32(fixup, target); }

  // --- inline instruction operations
  void Move(uint32_t rD, uint32_t rS, bool pair) override;
  void ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) override;
  void AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) override;
  Fixup AddStackPointer(int64_t vmAddress, int32_t imm) override;
  void MoveImm64(uint32_t rD, uint32_t low32, uint32_t high32) override;
  void JumpRegister(uint32_t r) override;
  void SysCall(uint32_t number) override;
  void SysCallRegister(uint32_t r) override;
  void Return() override;
  Fixup PushReturn(int64_t returnVmAddress) override;
  bool FusesPushAndCall() const override { return true; }
  Fixup PushArgumentAndReturn(uint32_t r, int64_t returnVmAddress) override;
  bool FusesDropAndNext() const override { return true; }
  Fixup DropSlotAndPush(uint32_t r) override;
  Fixup DropSlotAndPop(uint32_t r) override;
  void EnterCallTarget(int64_t targetVmAddress) override;
  bool EnterCompiledTarget(int64_t targetVmAddress, const uint8_t* stub) override;
  void PrepareHostCall(int64_t returnVmAddress) override;
  Fixup TakeCallContinuation() override;
  bool BindCallContinuation(Fixup fixup, const uint8_t* stub) override;
  Fixup Push(uint32_t r, uint32_t count) override;
  // Push of count registers from r into the slots above `below` free ones,
  // all checked as one range.
  Fixup PushAbove(uint32_t r, uint32_t count, uint32_t below);
  Fixup EmitSlotCheck(int32_t bytes);
  Fixup Pop(uint32_t r, uint32_t count) override;
  // The general ways of push and pop, against the stack record.
  Fixup PushChecked(uint32_t r, uint32_t count, uint32_t below);
  Fixup PopChecked(uint32_t r, uint32_t count);
  void EmitHeldSlotCheck(int32_t bytes, Fixup* toSlow);
  void Add(uint32_t rD, uint32_t rS, bool pair) override;
  void Sub(uint32_t rD, uint32_t rS, bool pair) override;
  void And(uint32_t rD, uint32_t rS, bool pair) override;
  void Or(uint32_t rD, uint32_t rS, bool pair) override;
  void Xor(uint32_t rD, uint32_t rS, bool pair) override;
  void AddDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void SubDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void MulDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void DivDouble(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareNE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareEQ(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLT(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareLE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGT(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareGE(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareC(uint32_t rD, uint32_t rS, bool pair) override;
  void CompareCZ(uint32_t rD, uint32_t rS, bool pair) override;

  // --- added operations
  // lo (and unless lowOnly its 64 bits) = register r.
  virtual void LoadRegisterToHost(uint32_t lo, uint32_t hi, uint32_t r, bool lowOnly);
  // rax-style: lo = base + (index << shift) in 64 bits (hi unused on
  // x86-64, kept for the interface); index < 0: base alone.
  virtual void LoadScaledIndex(uint32_t lo, uint32_t hi, uint32_t base, int32_t index, uint32_t shift);
  virtual void StoreHostToRegister(uint32_t r, uint32_t lo, uint32_t hi, bool lowOnly);
  // RAX += lo in 64 bits, then EAX = offset, EDX = segment of the sum.
  void SplitAddress(AddressRange* range);
  // host = the slot value for the VM address in off (offset, zero-extended)
  // and seg (segment), through write-cache record c; returns the check's
  // fix-up. lowAdded: off holds lo already.
  virtual Fixup TranslateAddress(AddressRange* range, uint32_t host, uint32_t off, uint32_t seg, uint32_t c,
                                 bool lowAdded = false);
  // The range check of t (in off, zero-extended) against record's length
  // at context displacement record; scratch is destroyed.
  virtual Fixup EmitRangeCheck(AddressRange* range, uint32_t off, uint32_t scratch, int32_t record,
                               bool subtractBase);
  virtual void CopyDwords(bool dstAligned, uint32_t dstBase, int32_t dstDisp, int32_t dstIndex, uint32_t dstScale,
                          bool srcAligned, uint32_t srcBase, int32_t srcDisp, int32_t srcIndex, uint32_t srcScale,
                          uint32_t count, uint32_t scratch);

  // Entries of the same code segment a direct return may reach; counted
  // by a debug counter in tests (see EnteredStubs).
  static uint64_t EnteredStubs();

  // --- fields, in this order
  uint8_t calleePops = 0;
  int32_t argRegister1 = kRdi;
  int32_t argRegister2 = kRsi;
  int32_t argRegister3 = kRdx;
  int32_t argRegister4 = kRcx;
  int32_t registerArgCount = 4;
  AddressSlot slots[3];

 protected:
  // Writes one instruction to output and returns where it lies.
  uint8_t* Emit(const X86Code& code);
  // Fix-up of the rel32 or imm32 field of an instruction just emitted.
  static Fixup FieldOf(uint8_t* at, const X86Code& code) { return code.field32 < 0 ? nullptr : at + code.field32; }
  Fixup Bound(Fixup fixup, uint8_t* target);
  void CallRoutine(const void* routine);
  void LoadArgumentAddress(uint32_t argument, uint32_t r);
  // The helper calls: arguments from last to first, register or push.
  void CallHelper(const void* routine, const int32_t* kinds, const int64_t* values, uint32_t count);
  // The slot for a new key: the first invalid one, else the oldest unkept.
  int32_t ChooseSlot();
  void AgeSlots();
  // The host address operand of a slot's access at disp.
  X86Operand SlotOperand(int32_t slot, int32_t disp) const;
  // The hint: the write-cache record a base's translations use.
  uint32_t HintFor(uint32_t base) const;
  void EmitRecordRefresh(int32_t w, uint8_t o, uint8_t g);
  // rD = all ones when rD cc rS (64-bit, as cmp sets the flags), else 0;
  // a pair does the same on rD + 1 and rS + 1 after it.
  void CompareToMask(uint32_t rD, uint32_t rS, bool pair, X86Condition cc);
  // rD = rD op rS (64-bit); a pair does the same on rD + 1 and rS + 1.
  void IntegerBinary(uint32_t rD, uint32_t rS, bool pair, X86Alu op);
  // rD = rD op rS on doubles through XMM0; a pair does the same on rD + 1
  // and rS + 1.
  void DoubleBinary(uint32_t rD, uint32_t rS, bool pair, X86SseOp op);
  // sp = its high word | low (zero-extended); scratch is destroyed. R14
  // holds the new value afterwards.
  void StoreSpLow(uint8_t low, uint8_t scratch);
  // r (32 bits) = sp's low word.
  void LoadSpLow(uint8_t r);
  // R15 = sp's host address and the context's stack bounds, from R14.
  void DeriveSpHost();
  // Code for a stack form's general way: out of line when there is an
  // out-of-line buffer (else inline, jumped over), entered by the fix-ups
  // and joining the fast way after it at EndSlowPath.
  CodeBuffer* BeginSlowPath(const Fixup* toSlow, uint32_t count, Fixup* skip);
  void EndSlowPath(CodeBuffer* main, Fixup skip);
  // EAX = an offset in the code segment that runs, ip's offset set to it:
  // jumps into the offset's entry stub past its prologue (native code runs
  // on in the frame it is in) when no status bit or world lock is pending
  // and the entry bitmap marks the offset. Each other case jumps to a
  // fix-up written to notEntry (at most kEnterFixups), where the caller
  // leaves to the interpreter. RAX, RCX and RSI are destroyed, RDX kept.
  static constexpr uint32_t kEnterFixups = 8;
  uint32_t EmitEnterEntry(Fixup* notEntry);
  Fixup EmitHostCall(const uint8_t* inside);
  void EmitHostReturn();

  // The return address of the call being compiled when it may be a host
  // call (-1: none), and the fix-up of its continuation jump.
  int64_t m_hostCallReturn = -1;
  Fixup m_continuation = nullptr;

  // The VM address of the instruction being compiled (-1: unknown), where
  // a failed return leaves ip.
  int64_t m_currentInstruction = -1;
  // R14 holds sp's value, as the stack form that wrote it last left it:
  // the next stack form and address through sp read it from there instead
  // of waiting for the cell's store. Dropped where the state is forgotten
  // and when another instruction writes sp (the stack form itself excepted:
  // m_spWrittenHere, cleared at each instruction). While held, R15 holds
  // sp's host address in the stack block and the context's stack bounds
  // are those of the block (all ones and 0 when sp lies outside it).
  bool m_spHeld = false;
  bool m_spWrittenHere = false;
  // The register whose compare mask the instruction being compiled left
  // in RCX (m_maskHere), and the one the instruction before left there
  // (m_maskHeld; -1: none): a conditional jump on it right after the
  // compare tests RCX instead of reading the cell back, which waited for
  // the cell's store. Dropped where the state is forgotten and by the
  // interrupt test (which uses RCX... and the flags).
  int32_t m_maskHere = -1;
  int32_t m_maskHeld = -1;
  // Records that RCX holds the compare mask of rD (not sp or bp, whose
  // writes emit code of their own after the instruction).
  void NoteCompareMask(uint32_t rD) {
    if (rD != kRegisterSp && rD != kRegisterBp && rD < 256) m_maskHere = static_cast<int32_t>(rD);
  }
  Fixup JumpOnBit0(uint32_t r, bool jumpIfSet);
  // The cells whose value RAX holds, one bit a VM register: set by the
  // templates that load a cell into RAX or store RAX into one, cleared by
  // every other emitted instruction (Emit) and where the state is
  // forgotten. A template reading a cell RAX holds emits no load: in
  // straight code a register's value stays in RAX from the instruction that
  // wrote it to the next that reads it, instead of waiting for the cell's
  // store each time.
  uint64_t m_raxCells[4] = {};
  bool RaxHolds(uint32_t r) const { return r < 256 && (m_raxCells[r >> 6] >> (r & 63) & 1); }
  // RAX = cell r (64 bits), unless it holds it already.
  void LoadCellToRax(uint32_t r);
  // Cell r = RAX; RAX holds r besides what it held.
  void StoreRaxToCell(uint32_t r);

 public:
  void SetInstructionAddress(int64_t vmAddress) override {
    m_currentInstruction = vmAddress;
    m_spWrittenHere = false;
    m_maskHeld = m_maskHere;
    m_maskHere = -1;
  }
};

}  // namespace ZCSMirel2JIT
