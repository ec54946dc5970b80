#include "common/qlncs/jit/zcs_jit_native_compiler.h"

#include <algorithm>
#include <cstring>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "zsl/zsl_heap.h"

namespace ZCSMirel2JIT {

namespace {

using ZCSMirel2Processor::DECODED_INSTRUCTION;
using ZCSMirel2Processor::g_instructionLength;

using namespace ZCSMirel2Processor;

inline int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline bool EvenAdjacent(uint32_t first, uint32_t second) { return (first & 1) == 0 && second == first + 1; }

// The data register of a load or store form, and where its displacement
// is (0 for none).
struct MemoryOperands {
  uint32_t data;
  uint32_t dispAt;
};
MemoryOperands MemoryForm(const uint8_t* p) {
  switch (p[0]) {
    case kOpLoad: case kOpStore: return {p[2], 0};
    case kOpLoadDisplaced: case kOpStoreDisplaced: case kOpLoadLocal: case kOpStoreLocal: return {p[2], 3};
    case kOpLoadIndexed: case kOpStoreIndexed: return {p[3], 0};
    default: return {p[3], 4};  // indexed with displacement, bp-relative indexed
  }
}
// Registers a memory form reads for its address.
bool AddressUses(const uint8_t* p, uint32_t r) {
  const uint8_t op = p[0];
  if (IsLocalOpcode(op)) return r == REG_BP || ((op & 1) && r == p[2]);
  if (r == ((p[1] >> 3) & 15u)) return true;
  return (op & 2) && r == (p[2] & 0x7Fu);
}
bool IsLoad(uint8_t op) {
  return (op >= kOpLoad && op <= kOpLoadIndexedDisplaced) || op == kOpLoadLocal || op == kOpLoadLocalIndexed;
}

// True when the group instruction has a routine (the interpreter raises
// the invalid instruction for one without).
bool GroupHasRoutine(const uint8_t* p) {
  using namespace ZCSMirel2Processor;
  switch (p[0]) {
    case kOpMath: return g_mathOps[p[1]] != nullptr;
    case kOpPacked: return g_packedOps[p[1]] != nullptr;
    case kOpPackedShift: return g_packedShiftOps[p[1]] != nullptr;
    case kOpFloat: return g_floatOps[p[1]] != nullptr;
    case kOpVector: return g_vectorOps[p[1]] != nullptr;
  }
  return true;
}

}  // namespace

void* NativeCompiler::operator new(size_t size) noexcept { return zslHeapAllocate(zslGetGlobalHeap(), size, 0); }
void NativeCompiler::operator delete(void* pointer) noexcept {
  if (pointer) zslHeapFree(zslGetGlobalHeap(), pointer, 0);
}

void NativeCompiler::SetAssemblers(Mirel2Assembler* main, Mirel2Assembler* cold) {
  mainAssembler = main;
  coldAssembler = cold;
}

void NativeCompiler::SetFunction(const uint8_t* codeStart, uint8_t* table, uint32_t base, uint32_t bytes) {
  code = codeStart;
  entryTable = table;
  baseOffset = base;
  length = bytes;
}

uint32_t NativeCompiler::WrittenRegisters(const DECODED_INSTRUCTION& d, const uint8_t* p, uint16_t* out) {
  uint32_t n = 0;
  const uint8_t op = p[0];
  if (op == kOpPopRange) {
    // pop of p[2] registers from p[1]; the decoder has refused a range
    // past r255.
    for (uint32_t r = p[1]; r < uint32_t{p[1]} + p[2] && r < 256; ++r) out[n++] = static_cast<uint16_t>(r);
  } else if (d.regDest >= 0) {
    out[n++] = static_cast<uint16_t>(d.regDest);
    if ((op == kOpFloat || op == kOpVector) && d.regDest < 255) out[n++] = static_cast<uint16_t>(d.regDest + 1);
  }
  switch (op) {
    case kOpAddSp: case kOpCall: case kOpCallRegister: case kOpReturn:
    case kOpPush: case kOpPop: case kOpPushRange: case kOpPopRange:
      out[n++] = kRegisterSp;
  }
  return n;
}

void NativeCompiler::WidenFrame(int64_t low, int64_t high) {
  // Kept in 32 bits; a displacement near the int32 edge widens to the edge.
  low = std::max<int64_t>(low, INT32_MIN);
  high = std::min<int64_t>(high, INT32_MAX);
  if (!frameRangeValid) {
    frameRangeValid = 1;
    frameLow = static_cast<int32_t>(low);
    frameHigh = static_cast<int32_t>(high);
    return;
  }
  frameLow = std::min(frameLow, static_cast<int32_t>(low));
  frameHigh = std::max(frameHigh, static_cast<int32_t>(high));
}

bool NativeCompiler::Prescan() {
  labels.clear();
  m_entries.clear();
  frameRangeValid = 0;
  rejected = 0;
  if (!code) return Reject();
  std::vector<uint8_t> starts(length, 0);
  struct Branch {
    uint32_t from;
    int64_t target;
  };
  std::vector<Branch> branches;
  int64_t firstBpWrite = -1;
  bool locals = false;
  uint16_t written[258];
  DECODED_INSTRUCTION d{};
  for (uint32_t p = 0; p < length;) {
    const uint8_t* at = code + p;
    // The decoder reads the whole instruction: it must lie in the function.
    if (uint64_t{p} + g_instructionLength[at[0]] > length) return Reject();
    d.flags = 0;
    ZCSMirel2Processor::g_decoderRoutines[at[0]](&d, at);
    if (d.kind == ZCSMirel2Processor::DECODED_UNDEFINED || d.length == 0 || uint64_t{p} + d.length > length)
      return Reject();
    starts[p] = 1;
    const uint8_t op = at[0];
    // "call sp" jumps to sp as it was before the return address went on
    // the stack; compiled, the jump would read sp after the push.
    if (op == kOpCallRegister && at[1] == kRegisterSp) return Reject();
    // "pop sp" takes the whole popped value as sp; compiled pops write the
    // registers first and sp's low word after, as a range pop does.
    if (op == kOpPop && at[1] == kRegisterSp) return Reject();
    // An access whose last byte lies past INT32_MAX from its base has no
    // 32-bit checked range: the interpreter runs it.
    if (op >= kOpLoad && op <= kOpStoreLocalIndexed) {
      const MemoryOperands m = MemoryForm(at);
      if (m.dispAt && int64_t{I32(at + m.dispAt)} + kTypeBytes[at[1] & 7] > INT32_MAX) return Reject();
    }
    if (op >= kOpLoadLocal && op <= kOpStoreLocalIndexed) {
      // A bp-relative access needs the frame base of an earlier bp write.
      if (firstBpWrite < 0) return Reject();
      locals = true;
      // The frame range covers the accesses without an index; an indexed
      // one is checked where it runs.
      if (!(op & 1)) {
        const int64_t disp = I32(at + 3);
        WidenFrame(disp, disp + kTypeBytes[at[1] & 7]);
      }
    }
    if (d.kind == ZCSMirel2Processor::DECODED_FLOW) {
      const int64_t next = int64_t{p} + d.length;
      switch (op) {
        case kOpJump:
          branches.push_back({p, next + I32(at + 1)});
          break;
        case kOpJumpIfFalse: case kOpJumpIfTrue:
          branches.push_back({p, next + I32(at + 2)});
          break;
      }
      if (op != kOpJumpIfFalse && op != kOpJumpIfTrue && next < length) LabelAt(static_cast<uint32_t>(next));
    }
    if (firstBpWrite < 0) {
      const uint32_t n = WrittenRegisters(d, at, written);
      if (std::find(written, written + n, kRegisterBp) != written + n) firstBpWrite = p;
    }
    p += d.length;
  }
  for (const Branch& b : branches) {
    if (b.target < 0 || b.target >= length || !starts[b.target]) return Reject();
    // A jump from before the first bp write past it would reach bp-relative
    // code without a frame base.
    if (locals && b.from < firstBpWrite && b.target > firstBpWrite) return Reject();
    LabelAt(static_cast<uint32_t>(b.target));
  }
  return true;
}

uint8_t* NativeCompiler::ColdPosition() { return coldAssembler->output->GetPosition(); }
uint8_t* NativeCompiler::MainPosition() { return mainAssembler->output->GetPosition(); }

void NativeCompiler::ExitStub(uint32_t status, int64_t vmAddress) {
  if (status) coldAssembler->SetStatus(status);
  coldAssembler->EmitExit(vmAddress);
}

void NativeCompiler::BindExit(Fixup fixup, uint32_t status, int64_t vmAddress) {
  if (!fixup) return;
  if (!mainAssembler->BindFixup(fixup, ColdPosition())) m_bound = false;
  ExitStub(status, vmAddress);
}

// A fused pair of accesses is checked as one range; when that fails, the
// first access may still be in range (a pair across a block's end). The
// interpreter then does the first and faults on the second, so the first
// instruction runs in the interpreter's own handler, which raises the fault
// itself where it has one, and native code leaves with ip where it put it.
void NativeCompiler::BindAccessExit(Fixup fixup, uint32_t status, int64_t vmAddress, bool pair, uint8_t opcode) {
  if (!pair) return BindExit(fixup, status, vmAddress);
  if (!fixup) return;
  if (!mainAssembler->BindFixup(fixup, ColdPosition())) m_bound = false;
  Mirel2Assembler& cold = *coldAssembler;
  cold.StoreInstructionPointer(vmAddress);
  cold.CallHelperCRRI(reinterpret_cast<const void*>(ZCSMirel2Processor::g_handlers[opcode]), 0, 0, 0);
  cold.AfterHelperCall();
  cold.EmitExit(-1);
}

void NativeCompiler::BackwardJumpCheck(int64_t here) {
  mainAssembler->EmitInterruptCheck(ColdPosition());
  coldAssembler->EmitExit(here);
}

bool NativeCompiler::CanFuse(const DECODED_INSTRUCTION& first, const uint8_t* a) {
  const uint64_t p = static_cast<uint64_t>(a - code);
  const uint32_t l1 = first.length;
  if (p + l1 >= length) return false;
  const uint8_t* b = a + l1;
  // Both instructions lie in the function.
  if (p + l1 + g_instructionLength[b[0]] > length) return false;
  const uint8_t op1 = a[0], op2 = b[0];

  // A uint32 load and "move r(d + 1), #zero" are not fused: r240 is
  // writable, so the move copies whatever it holds, not always zero.
  if (op1 >= kOpLoad && op1 <= kOpStoreLocalIndexed) {
    // The same form, or a form without displacement followed by the same
    // form with one (load, load indexed, store, store indexed).
    const bool plusDisp = op1 < kOpLoadLocal && (op1 & 1) == 0 && op2 == op1 + 1;
    if (op1 != op2 && !plusDisp) return false;
    if (op1 == op2 && op1 != kOpLoadDisplaced && op1 != kOpLoadIndexedDisplaced && op1 != kOpStoreDisplaced &&
        op1 != kOpStoreIndexedDisplaced && op1 < kOpLoadLocal)
      return false;
    if (a[1] != b[1] || (a[1] & 7) != 0) return false;
    const bool indexed = op1 < kOpLoadLocal ? (op1 & 2) != 0 : (op1 & 1) != 0;
    if (indexed && a[2] != b[2]) return false;
    const MemoryOperands m1 = MemoryForm(a), m2 = MemoryForm(b);
    if (!EvenAdjacent(m1.data, m2.data)) return false;
    const int64_t d1 = m1.dispAt ? I32(a + m1.dispAt) : 0;
    if (int64_t{I32(b + m2.dispAt)} != d1 + 8) return false;
    // The first load must not change the second one's address.
    return !(IsLoad(op1) && AddressUses(b, m1.data));
  }
  if (op1 != op2) return false;
  switch (op1) {
    case kOpMove: case kOpAdd: case kOpSub: case kOpMul: case kOpAnd: case kOpOr: case kOpXor:
    case kOpRealAdd: case kOpRealSub: case kOpRealMul: case kOpRealDiv:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]);
    case kOpShiftRightLogicalImmediate: case kOpShiftRightArithmeticImmediate: case kOpShiftLeftImmediate:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && a[3] == b[3];
    case kOpMaskMove:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]);
    case kOpAddImmediate: case kOpMulImmediate:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && I32(a + 3) == I32(b + 3);
    case kOpShiftRightLogical: case kOpShiftRightArithmetic: case kOpShiftLeft:
      // The first shift must not change the shared count.
      return EvenAdjacent(a[1], b[1]) && a[2] == b[2] && a[2] != a[1];
    case kOpPacked: {
      if (a[1] != b[1] || a[1] > 0x87 || !GroupHasRoutine(a)) return false;
      const uint8_t sub = a[1];
      if ((sub >= 0x38 && sub <= 0x3F) || (sub >= 0x70 && sub <= 0x7F)) return false;
      if (sub >= 0x20 && sub <= 0x37) return EvenAdjacent(a[2], b[2]) && a[3] == b[3] && a[3] != a[2];
      return EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]);
    }
    case kOpPackedShift:
      return a[1] == b[1] && GroupHasRoutine(a) && EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]) &&
             a[4] == b[4];
  }
  if (op1 >= kOpCompareNotEqual && op1 <= kOpRealCompareGreaterEqual)
    return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]);
  return false;
}

// The call at p after its return address was pushed (the push's fix-up is
// kept for the caller to bind).
void NativeCompiler::EmitCall(uint32_t p, Fixup pushFixup) {
  Mirel2Assembler& m = *mainAssembler;
  m_callFixup = pushFixup;
  m.FlushRegisters();
  // The return address starts a block, so it gets an entry stub unless
  // it lies within 4 bytes of the function's end (the call itself is 5
  // bytes long, so the last entry is far enough): then the call may be
  // a host call that its callee's return comes straight back to.
  const uint32_t returnPosition = p + kCallLength;
  const int64_t next = int64_t{baseOffset} + returnPosition;
  if (uint64_t{returnPosition} + 4 <= length) m.PrepareHostCall(next);
  // A call back to an entry of this function (a recursion, a loop's
  // head) jumps to the stub made for it.
  const auto target = static_cast<uint32_t>(I32(code + p + 1));
  const Entry* entry = nullptr;
  if (target >= baseOffset && target - baseOffset < length)
    for (const Entry& e : m_entries)
      if (e.position == target - baseOffset) entry = &e;
  if (!entry || !m.EnterCompiledTarget(target, entry->stub)) m.EnterCallTarget(target);
  if (Fixup continuation = m.TakeCallContinuation()) m_continuations.emplace_back(returnPosition, continuation);
}

bool NativeCompiler::EmitInstruction(const DECODED_INSTRUCTION& d, uint32_t p, bool pair) {
  Mirel2Assembler& m = *mainAssembler;
  const uint8_t* at = code + p;
  const uint8_t op = at[0];
  const int64_t here = int64_t{baseOffset} + p;
  const int64_t next = here + d.length;
  // Operand bytes beyond the instruction read as 0: the function may end
  // right after it.
  auto byte = [&](uint32_t i) -> uint32_t { return i < d.length ? at[i] : 0; };
  const uint32_t b1 = byte(1), b2 = byte(2), b3 = byte(3);
  const uint32_t type = b1 & 7;
  const uint32_t base = (b1 >> 3) & 15;
  const uint32_t memScale = (b1 >> 7) * 2 + (b2 >> 7);
  const int32_t memIndex = static_cast<int32_t>(b2 & 0x7F);

  constexpr uint32_t kRead = STATUS_READ_FAULT, kWrite = STATUS_WRITE_FAULT;

  // Group instructions without a routine, and opcodes without a row, leave
  // native code at this instruction with the invalid-instruction status.
  // Every row of the instruction list has its case here: a row added
  // without one fails the build.
  const bool known = GroupHasRoutine(at);
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
  switch (static_cast<Opcode>(known ? op : 0)) {
    case kOpLoad:
      BindAccessExit(m.Load(nullptr, 0, type, b2, base, -1, 0, 0, pair), kRead, here, pair, op);
      return false;
    case kOpLoadDisplaced:
      BindAccessExit(m.Load(nullptr, 1, type, b2, base, -1, 0, I32(at + 3), pair), kRead, here, pair, op);
      return false;
    case kOpLoadIndexed:
      BindAccessExit(m.Load(nullptr, 2, type, b3, base, memIndex, memScale, 0, pair), kRead, here, pair, op);
      return false;
    case kOpLoadIndexedDisplaced:
      BindAccessExit(m.Load(nullptr, 3, type, b3, base, memIndex, memScale, I32(at + 4), pair), kRead, here, pair, op);
      return false;
    case kOpStore:
      BindAccessExit(m.Store(nullptr, 0, type, b2, base, -1, 0, 0, pair), kWrite, here, pair, op);
      return false;
    case kOpStoreDisplaced:
      BindAccessExit(m.Store(nullptr, 1, type, b2, base, -1, 0, I32(at + 3), pair), kWrite, here, pair, op);
      return false;
    case kOpStoreIndexed:
      BindAccessExit(m.Store(nullptr, 2, type, b3, base, memIndex, memScale, 0, pair), kWrite, here, pair, op);
      return false;
    case kOpStoreIndexedDisplaced:
      BindAccessExit(m.Store(nullptr, 3, type, b3, base, memIndex, memScale, I32(at + 4), pair), kWrite, here, pair, op);
      return false;
    case kOpLoadLocal:
      BindAccessExit(m.LoadLocal(nullptr, false, type, b2, -1, 0, I32(at + 3), pair), kRead, here, pair, op);
      return false;
    case kOpLoadLocalIndexed:
      BindAccessExit(m.LoadLocal(nullptr, true, type, b3, static_cast<int32_t>(b2), b1 >> 5, I32(at + 4), pair), kRead,
               here, pair, op);
      return false;
    case kOpStoreLocal:
      BindAccessExit(m.StoreLocal(nullptr, false, type, b2, -1, 0, I32(at + 3), pair), kWrite, here, pair, op);
      return false;
    case kOpStoreLocalIndexed:
      BindAccessExit(m.StoreLocal(nullptr, true, type, b3, static_cast<int32_t>(b2), b1 >> 5, I32(at + 4), pair), kWrite,
               here, pair, op);
      return false;
    case kOpMove: m.Move(b1, b2, pair); return false;
    case kOpConvertToInteger: m.ConvertF2I(b1, b2); return false;
    case kOpConvertToReal: m.ConvertI2F(b1, b2); return false;
    // The count byte as the instruction has it: 64 and more shift all out.
    case kOpShiftRightLogicalImmediate: m.ShiftRightLogicalImm(b1, b2, b3, pair); return false;
    case kOpShiftRightArithmeticImmediate: m.ShiftRightArithImm(b1, b2, b3, pair); return false;
    case kOpShiftLeftImmediate: m.ShiftLeftImm(b1, b2, b3, pair); return false;
    case kOpMaskMove: m.MaskMove(b1, b2, b3, pair); return false;
    case kOpAddImmediate: m.AddImm(b1, b2, I32(at + 3), pair); return false;
    case kOpMulImmediate: m.MulImm(b1, b2, I32(at + 3), pair); return false;
    case kOpAddSp:
      if (pair) {
        // Fused with the push or pop after it: when the slot does not fit or
        // sp is misaligned, "add.sp" runs in the interpreter's handler
        // (raising what it raises) and the interpreter goes on at the next.
        const uint32_t r = at[d.length + 1];
        const Fixup fixup = at[d.length] == kOpPush ? m.DropSlotAndPush(r) : m.DropSlotAndPop(r);
        BindAccessExit(fixup, STATUS_STACK_EXTENSION, here, true, kOpAddSp);
        return false;
      }
      BindExit(m.AddStackPointer(here, I32(at + 1)), STATUS_STACK_EXTENSION, next);
      return false;
    case kOpMoveImmediate:
      m.MoveImm64(b1, static_cast<uint32_t>(I32(at + 2)), static_cast<uint32_t>(I32(at + 6)));
      return false;
    case kOpNegate: m.Negate(b1); return false;
    case kOpNot: m.Not(b1); return false;
    case kOpRealNegate: m.NegateDouble(b1); return false;
    case kOpAdd: m.Add(b1, b2, pair); return false;
    case kOpSub: m.Sub(b1, b2, pair); return false;
    case kOpMul: m.Mul(b1, b2, pair); return false;
    case kOpAnd: m.And(b1, b2, pair); return false;
    case kOpOr: m.Or(b1, b2, pair); return false;
    case kOpXor: m.Xor(b1, b2, pair); return false;
    case kOpShiftRightLogical: m.ShiftRightLogical(b1, b2, pair); return false;
    case kOpShiftRightArithmetic: m.ShiftRightArith(b1, b2, pair); return false;
    case kOpShiftLeft: m.ShiftLeft(b1, b2, pair); return false;
    case kOpSignExtend32: m.SignExtend32(b1, b2); return false;
    case kOpSignExtend16: m.SignExtend16(b1, b2); return false;
    case kOpSignExtend8: m.SignExtend8(b1, b2); return false;
    case kOpRealAdd: m.AddDouble(b1, b2, pair); return false;
    case kOpRealSub: m.SubDouble(b1, b2, pair); return false;
    case kOpRealMul: m.MulDouble(b1, b2, pair); return false;
    case kOpRealDiv: m.DivDouble(b1, b2, pair); return false;
    case kOpMulUnsigned32: m.MulU32(b1, b2); return false;
    case kOpMulSigned32: m.MulI32(b1, b2); return false;
    case kOpDiv: case kOpMod: case kOpDivUnsigned32: case kOpDivSigned32: case kOpModUnsigned32:
    case kOpModSigned32: {
      uint8_t* exit = ColdPosition();
      switch (op) {
        case kOpDiv: m.Div(exit, b1, b2); break;
        case kOpMod: m.Mod(exit, b1, b2); break;
        case kOpDivUnsigned32: m.DivU32(exit, b1, b2); break;
        case kOpDivSigned32: m.DivI32(exit, b1, b2); break;
        case kOpModUnsigned32: m.ModU32(exit, b1, b2); break;
        default: m.ModI32(exit, b1, b2); break;
      }
      ExitStub(STATUS_ZERO_DIVIDE, here);
      return false;
    }
    case kOpCompareNotEqual: m.CompareNE(b1, b2, pair); return false;
    case kOpCompareEqual: m.CompareEQ(b1, b2, pair); return false;
    case kOpCompareLess: m.CompareLT(b1, b2, pair); return false;
    case kOpCompareLessEqual: m.CompareLE(b1, b2, pair); return false;
    case kOpCompareGreater: m.CompareGT(b1, b2, pair); return false;
    case kOpCompareGreaterEqual: m.CompareGE(b1, b2, pair); return false;
    case kOpCompareBelow: m.CompareC(b1, b2, pair); return false;
    case kOpCompareBelowEqual: m.CompareCZ(b1, b2, pair); return false;
    case kOpRealCompareNotEqual: m.CompareNEDouble(b1, b2, pair); return false;
    case kOpRealCompareEqual: m.CompareEQDouble(b1, b2, pair); return false;
    case kOpRealCompareLess: m.CompareLTDouble(b1, b2, pair); return false;
    case kOpRealCompareLessEqual: m.CompareLEDouble(b1, b2, pair); return false;
    case kOpRealCompareGreater: m.CompareGTDouble(b1, b2, pair); return false;
    case kOpRealCompareGreaterEqual: m.CompareGEDouble(b1, b2, pair); return false;
    case kOpJump: case kOpJumpIfFalse: case kOpJumpIfTrue: {
      const int32_t disp = I32(at + (op == kOpJump ? 1 : 2));
      m.FlushRegisters();
      m.SyncBlockEdge();
      if (disp < 0) BackwardJumpCheck(here);
      Fixup fixup = op == kOpJump ? m.Jump() : op == kOpJumpIfFalse ? m.JumpIfClear(b1) : m.JumpIfSet(b1);
      if (fixup) LabelAt(static_cast<uint32_t>(int64_t{p} + d.length + disp)).fixups.push_back(fixup);
      return false;
    }
    case kOpJumpRegister:
      m.FlushRegisters();
      BackwardJumpCheck(here);
      m.JumpRegister(b1);
      m.EmitExit(-1);
      return false;
    case kOpCall: {
      m.FlushRegisters();
      EmitCall(p, m.PushReturn(next));
      BindExit(m_callFixup, STATUS_STACK_EXTENSION, here);
      return true;
    }
    case kOpCallRegister: {
      m.FlushRegisters();
      Fixup fixup = m.PushReturn(next);
      m.JumpRegister(b1);
      m.FlushRegisters();
      m.EmitExit(-1);
      BindExit(fixup, STATUS_STACK_EXTENSION, here);
      return true;
    }
    case kOpSysCall: m.SysCall(static_cast<uint32_t>(I32(at + 1))); m.FlushRegisters(); m.EmitExit(next); return true;
    case kOpSysCallRegister: m.SysCallRegister(b1); m.FlushRegisters(); m.EmitExit(next); return true;
    case kOpReturn: m.Return(); m.FlushRegisters(); m.EmitExit(-1); return true;
    case kOpPush:
      if (pair) {
        // Fused with the call after it: when the two slots do not fit, the
        // push runs in the interpreter's handler (it may fit alone) and the
        // interpreter goes on at the call.
        m.FlushRegisters();
        EmitCall(p + d.length, m.PushArgumentAndReturn(b1, next + kCallLength));
        BindAccessExit(m_callFixup, STATUS_STACK_EXTENSION, here, true, kOpPush);
        return true;
      }
      BindExit(m.Push(b1, 1), STATUS_STACK_EXTENSION, here);
      return false;
    case kOpPushRange: BindExit(m.Push(b1, b2), STATUS_STACK_EXTENSION, here); return false;
    case kOpPop: BindExit(m.Pop(b1, 1), STATUS_READ_FAULT, here); return false;
    case kOpPopRange: BindExit(m.Pop(b1, b2), STATUS_READ_FAULT, here); return false;
    case kOpFence:
      if (b1 == 0x04 || b1 == 0x05)
        BindExit(m.PinBase(b1 & 1, b2), STATUS_READ_FAULT, here);
      else if (b1 == 0x08 || b1 == 0x09)
        m.UnpinBase(b1 & 1, b2);
      return false;
    case kOpMath: m.MathOp(b1, b2, b3); return false;
    case kOpPacked: m.PackedOp(b1, b2, b3, pair); return false;
    case kOpPackedShift: m.PackedShiftImm(b1, b2, b3, byte(4), pair); return false;
    case kOpFloat: m.FloatOp(b1, b2, b3); return false;
    case kOpVector: m.VectorOp(b1, b2, b3, byte(4)); return false;
    case kOpNop: return false;
    // Never here: the decoder lists these as undefined, so Prescan has
    // refused the function.
    case kOpMachineInterrupt:
    case kOpNativeEntry:
    default:
      // The interpreter raises the invalid instruction here, ip on it. The
      // exit raises it too: a plain exit at an entry position would come
      // straight back through the entry, for ever.
      m.FlushRegisters();
      m.SetStatus(ZCSMirel2Processor::STATUS_INVALID_INSTRUCTION);
      m.EmitExit(here);
      return true;
  }
#pragma GCC diagnostic pop
}

void NativeCompiler::Compile() {
  m_entries.clear();
  m_continuations.clear();
  m_bound = true;
  if (rejected || !mainAssembler || !coldAssembler) return;
  Mirel2Assembler& m = *mainAssembler;
  Mirel2Assembler& cold = *coldAssembler;
  // A second compilation of the function binds only its own jumps.
  for (auto& [position, label] : labels) {
    label.address = nullptr;
    label.fixups.clear();
  }
  m.ForgetState();
  m.AssumeBlockStart();
  cold.ForgetState();
  frameBaseSet = 0;
  int64_t lastEntry = -1;
  bool blockStart = true;
  uint16_t written[258];
  DECODED_INSTRUCTION d{};
  DECODED_INSTRUCTION second{};
  bool fallsThrough = false;
  for (uint32_t p = 0; p < length;) {
    auto label = labels.find(p);
    if (label != labels.end()) {
      m.FlushRegisters();
      m.SyncBlockEdge();
      m.ForgetState();
      m.AssumeBlockStart();
      label->second.address = MainPosition();
      blockStart = true;
    }
    uint8_t* const k = MainPosition();
    const uint8_t* at = code + p;
    d.flags = 0;
    ZCSMirel2Processor::g_decoderRoutines[at[0]](&d, at);
    const uint32_t l = d.length;
    // CanFuse checks that both instructions lie in the function.
    bool pair = !labels.count(p + l) && CanFuse(d, at);
    // Only these operations take a pair; the rest compile the second
    // instruction on its own.
    if (pair) {
      const uint8_t op = at[0];
      const bool takesPair = IsMemoryOpcode(op) || op == kOpMove ||
                             (op >= kOpShiftRightLogicalImmediate && op <= kOpMulImmediate) ||
                             (op >= kOpAdd && op <= kOpShiftLeft && op != kOpDiv && op != kOpMod) ||
                             (op >= kOpRealAdd && op <= kOpRealDiv) ||
                             (op >= kOpCompareNotEqual && op <= kOpRealCompareGreaterEqual) || op == kOpPacked ||
                             op == kOpPackedShift;
      pair = takesPair;
    }
    // A push of one register and the call right after it.
    if (!pair && at[0] == kOpPush && m.FusesPushAndCall() && !labels.count(p + l) && uint64_t{p} + l < length &&
        at[l] == kOpCall && uint64_t{p} + l + kCallLength <= length)
      pair = true;
    // "add.sp 8" and a push or pop of one register other than sp (a push of
    // sp pushes the moved sp) right after it.
    if (!pair && at[0] == kOpAddSp && l == 5 && I32(at + 1) == 8 && m.FusesDropAndNext() && !labels.count(p + l) &&
        uint64_t{p} + l + 2 <= length && (at[l] == kOpPush || at[l] == kOpPop) && at[l + 1] != kRegisterSp)
      pair = true;
    const int64_t here = int64_t{baseOffset} + p;
    uint32_t fusedLength = 0;
    if (pair) {
      second.flags = 0;
      ZCSMirel2Processor::g_decoderRoutines[at[l]](&second, at + l);
      fusedLength = second.length;
    }
    const int64_t next = here + l + fusedLength;
    const bool frameBaseBefore = frameBaseSet != 0;
    m.SetInstructionAddress(here);
    const bool blockEnd = EmitInstruction(d, p, pair);

    // Register bookkeeping: every written register (and the fused second
    // instruction's) is invalidated; a new bp re-establishes the frame base.
    uint32_t n = WrittenRegisters(d, at, written);
    if (pair) n += WrittenRegisters(second, at + l, written + n);
    bool writesBp = false;
    for (uint32_t i = 0; i < n; ++i) {
      m.InvalidateRegister(written[i]);
      writesBp |= written[i] == kRegisterBp;
    }
    if (writesBp && frameRangeValid) {
      const uint32_t after = p + l + fusedLength;
      if (after >= length || code[after] != kOpReturn) {
        // A frame that does not fit the stack block (yet: a prologue sets
        // bp before "add.sp" grows the stack) is no fault of the bp write:
        // the interpreter runs on and faults only where an access does.
        m.EmitFrameBase(frameLow, frameHigh, ColdPosition());
        ExitStub(0, next);
      }
      frameBaseSet = 1;
    }
    if (blockEnd) {
      m.ForgetState();
      m.AssumeBlockStart();
    }

    // Entry point.
    if (blockStart) {
      if ((lastEntry >= 0 && int64_t{p} - lastEntry < 4) || uint64_t{p} + 4 > length) {
        m.FlushRegisters();
        m.ForgetState();
      } else {
        m_entries.push_back({p, ColdPosition()});
        lastEntry = p;
        cold.EmitEntry();
        Fixup frameFixup = nullptr;
        if (frameBaseBefore && frameRangeValid) frameFixup = cold.EmitFrameBase(frameLow, frameHigh, nullptr);
        cold.EmitJump(k);
        if (frameFixup) {
          // The frame does not fit the stack block: the accesses it covers
          // may never run, so this is no fault. The instruction at the
          // entry runs in the interpreter's own handler (its native-entry byte
          // would lead back here) and the interpreter goes on after it.
          if (!cold.BindFixup(frameFixup, ColdPosition())) m_bound = false;
          cold.CallHelperCRRI(reinterpret_cast<const void*>(ZCSMirel2Processor::g_handlers[at[0]]), 0, 0, 0);
          cold.AfterHelperCall();
          cold.EmitExit(-1);
        }
        blockStart = false;
      }
    }
    if (blockEnd) blockStart = true;
    fallsThrough = !blockEnd;
    p += l + fusedLength;
  }
  // A function whose last instruction runs on leaves native code at the
  // byte after it, where the interpreter goes on; without this exit the
  // processor would run into whatever the code buffer holds next.
  if (fallsThrough) {
    m.FlushRegisters();
    m.EmitExit(int64_t{baseOffset} + length);
  }
  for (auto& [position, label] : labels) {
    for (Fixup fixup : label.fixups)
      if (!label.address || !m.BindFixup(fixup, label.address)) m_bound = false;
  }
  for (const auto& [position, fixup] : m_continuations) {
    const Entry* entry = nullptr;
    for (const Entry& e : m_entries)
      if (e.position == position) entry = &e;
    if (!entry || !m.BindCallContinuation(fixup, entry->stub)) m_bound = false;
  }
}

}  // namespace ZCSMirel2JIT
