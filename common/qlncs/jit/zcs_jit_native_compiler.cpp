#include "common/qlncs/jit/zcs_jit_native_compiler.h"

#include <algorithm>
#include <cstring>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "zsl/zsl_heap.h"

namespace ZCSMirel2JIT {

namespace {

using ZCSMirel2Processor::DECODED_INSTRUCTION;
using ZCSMirel2Processor::g_instructionLength;

constexpr uint32_t kReadFault = 0x100;
constexpr uint32_t kWriteFault = 0x200;
constexpr uint32_t kStackExtension = 0x1;
constexpr uint32_t kZeroDivide = 0x1000;
constexpr uint8_t kOpRet = 0xD8;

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
    case 0x80: case 0x84: return {p[2], 0};
    case 0x81: case 0x85: case 0x88: case 0x8A: return {p[2], 3};
    case 0x82: case 0x86: return {p[3], 0};
    default: return {p[3], 4};  // 0x83, 0x87, 0x89, 0x8B
  }
}
// Registers a memory form reads for its address.
bool AddressUses(const uint8_t* p, uint32_t r) {
  const uint8_t op = p[0];
  if (op >= 0x88) return r == 9 || ((op & 1) && r == p[2]);
  if (r == ((p[1] >> 3) & 15u)) return true;
  return (op & 2) && r == (p[2] & 0x7Fu);
}
bool IsLoad(uint8_t op) { return (op >= 0x80 && op <= 0x83) || op == 0x88 || op == 0x89; }

// True when the group instruction has a routine (the interpreter raises
// 0x800 for one without).
bool GroupHasRoutine(const uint8_t* p) {
  using namespace ZCSMirel2Processor;
  switch (p[0]) {
    case 0xE1: return g_mathOps[p[1]] != nullptr;
    case 0xE2: return g_packedOps[p[1]] != nullptr;
    case 0xE3: return g_packedShiftOps[p[1]] != nullptr;
    case 0xE4: return g_floatOps[p[1]] != nullptr;
    case 0xE5: return g_vectorOps[p[1]] != nullptr;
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
  if (op == 0xDF) {
    // pop of p[2] registers from p[1]; the decoder has refused a range
    // past r255.
    for (uint32_t r = p[1]; r < uint32_t{p[1]} + p[2] && r < 256; ++r) out[n++] = static_cast<uint16_t>(r);
  } else if (d.regDest >= 0) {
    out[n++] = static_cast<uint16_t>(d.regDest);
    if ((op == 0xE4 || op == 0xE5) && d.regDest < 255) out[n++] = static_cast<uint16_t>(d.regDest + 1);
  }
  switch (op) {
    case 0x9A: case 0xD4: case 0xD5: case 0xD8: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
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
    if (op == 0xD5 && at[1] == kRegisterSp) return Reject();
    // "pop sp" takes the whole popped value as sp; compiled pops write the
    // registers first and sp's low word after, as a range pop does.
    if (op == 0xDD && at[1] == kRegisterSp) return Reject();
    // An access whose last byte lies past INT32_MAX from its base has no
    // 32-bit checked range: the interpreter runs it.
    if (op >= 0x80 && op <= 0x8B) {
      const MemoryOperands m = MemoryForm(at);
      if (m.dispAt && int64_t{I32(at + m.dispAt)} + kTypeBytes[at[1] & 7] > INT32_MAX) return Reject();
    }
    if (op >= 0x88 && op <= 0x8B) {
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
        case 0xD0:
          branches.push_back({p, next + I32(at + 1)});
          break;
        case 0xD2: case 0xD3:
          branches.push_back({p, next + I32(at + 2)});
          break;
      }
      if (op != 0xD2 && op != 0xD3 && next < length) LabelAt(static_cast<uint32_t>(next));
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
  if (op1 >= 0x80 && op1 <= 0x8B) {
    // The same form, or a form without displacement followed by the same
    // form with one (0x80/0x81, 0x82/0x83, 0x84/0x85, 0x86/0x87).
    const bool plusDisp = op1 < 0x88 && (op1 & 1) == 0 && op2 == op1 + 1;
    if (op1 != op2 && !plusDisp) return false;
    if (op1 == op2 && op1 != 0x81 && op1 != 0x83 && op1 != 0x85 && op1 != 0x87 && op1 < 0x88) return false;
    if (a[1] != b[1] || (a[1] & 7) != 0) return false;
    const bool indexed = op1 < 0x88 ? (op1 & 2) != 0 : (op1 & 1) != 0;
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
    case 0x90: case 0xA0: case 0xA1: case 0xA2: case 0xA5: case 0xA6: case 0xA7:
    case 0xB0: case 0xB1: case 0xB2: case 0xB3:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]);
    case 0x94: case 0x95: case 0x96:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && a[3] == b[3];
    case 0x97:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]);
    case 0x98: case 0x99:
      return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]) && I32(a + 3) == I32(b + 3);
    case 0xA8: case 0xA9: case 0xAA:
      // The first shift must not change the shared count.
      return EvenAdjacent(a[1], b[1]) && a[2] == b[2] && a[2] != a[1];
    case 0xE2: {
      if (a[1] != b[1] || a[1] > 0x87 || !GroupHasRoutine(a)) return false;
      const uint8_t sub = a[1];
      if ((sub >= 0x38 && sub <= 0x3F) || (sub >= 0x70 && sub <= 0x7F)) return false;
      if (sub >= 0x20 && sub <= 0x37) return EvenAdjacent(a[2], b[2]) && a[3] == b[3] && a[3] != a[2];
      return EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]);
    }
    case 0xE3:
      return a[1] == b[1] && GroupHasRoutine(a) && EvenAdjacent(a[2], b[2]) && EvenAdjacent(a[3], b[3]) &&
             a[4] == b[4];
  }
  if (op1 >= 0xC0 && op1 <= 0xCD) return EvenAdjacent(a[1], b[1]) && EvenAdjacent(a[2], b[2]);
  return false;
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

  // Group instructions without a routine, and opcodes without a row, leave
  // native code at this instruction with the invalid-instruction status.
  const bool known = GroupHasRoutine(at);
  switch (known ? op : 0) {
    case 0x80: BindAccessExit(m.Load(nullptr, 0, type, b2, base, -1, 0, 0, pair), kReadFault, here, pair, op); return false;
    case 0x81: BindAccessExit(m.Load(nullptr, 1, type, b2, base, -1, 0, I32(at + 3), pair), kReadFault, here, pair, op); return false;
    case 0x82: BindAccessExit(m.Load(nullptr, 2, type, b3, base, memIndex, memScale, 0, pair), kReadFault, here, pair, op); return false;
    case 0x83:
      BindAccessExit(m.Load(nullptr, 3, type, b3, base, memIndex, memScale, I32(at + 4), pair), kReadFault, here, pair, op);
      return false;
    case 0x84: BindAccessExit(m.Store(nullptr, 0, type, b2, base, -1, 0, 0, pair), kWriteFault, here, pair, op); return false;
    case 0x85: BindAccessExit(m.Store(nullptr, 1, type, b2, base, -1, 0, I32(at + 3), pair), kWriteFault, here, pair, op); return false;
    case 0x86: BindAccessExit(m.Store(nullptr, 2, type, b3, base, memIndex, memScale, 0, pair), kWriteFault, here, pair, op); return false;
    case 0x87:
      BindAccessExit(m.Store(nullptr, 3, type, b3, base, memIndex, memScale, I32(at + 4), pair), kWriteFault, here, pair, op);
      return false;
    case 0x88: BindAccessExit(m.LoadLocal(nullptr, false, type, b2, -1, 0, I32(at + 3), pair), kReadFault, here, pair, op); return false;
    case 0x89:
      BindAccessExit(m.LoadLocal(nullptr, true, type, b3, static_cast<int32_t>(b2), b1 >> 5, I32(at + 4), pair), kReadFault,
               here, pair, op);
      return false;
    case 0x8A: BindAccessExit(m.StoreLocal(nullptr, false, type, b2, -1, 0, I32(at + 3), pair), kWriteFault, here, pair, op); return false;
    case 0x8B:
      BindAccessExit(m.StoreLocal(nullptr, true, type, b3, static_cast<int32_t>(b2), b1 >> 5, I32(at + 4), pair), kWriteFault,
               here, pair, op);
      return false;
    case 0x90: m.Move(b1, b2, pair); return false;
    case 0x92: m.ConvertF2I(b1, b2); return false;
    case 0x93: m.ConvertI2F(b1, b2); return false;
    // The count byte as the instruction has it: 64 and more shift all out.
    case 0x94: m.ShiftRightLogicalImm(b1, b2, b3, pair); return false;
    case 0x95: m.ShiftRightArithImm(b1, b2, b3, pair); return false;
    case 0x96: m.ShiftLeftImm(b1, b2, b3, pair); return false;
    case 0x97: m.MaskMove(b1, b2, b3, pair); return false;
    case 0x98: m.AddImm(b1, b2, I32(at + 3), pair); return false;
    case 0x99: m.MulImm(b1, b2, I32(at + 3), pair); return false;
    case 0x9A: BindExit(m.AddStackPointer(here, I32(at + 1)), kStackExtension, next); return false;
    case 0x9B: m.MoveImm64(b1, static_cast<uint32_t>(I32(at + 2)), static_cast<uint32_t>(I32(at + 6))); return false;
    case 0x9C: m.Negate(b1); return false;
    case 0x9D: m.Not(b1); return false;
    case 0x9E: m.NegateDouble(b1); return false;
    case 0xA0: m.Add(b1, b2, pair); return false;
    case 0xA1: m.Sub(b1, b2, pair); return false;
    case 0xA2: m.Mul(b1, b2, pair); return false;
    case 0xA5: m.And(b1, b2, pair); return false;
    case 0xA6: m.Or(b1, b2, pair); return false;
    case 0xA7: m.Xor(b1, b2, pair); return false;
    case 0xA8: m.ShiftRightLogical(b1, b2, pair); return false;
    case 0xA9: m.ShiftRightArith(b1, b2, pair); return false;
    case 0xAA: m.ShiftLeft(b1, b2, pair); return false;
    case 0xAB: m.SignExtend32(b1, b2); return false;
    case 0xAC: m.SignExtend16(b1, b2); return false;
    case 0xAD: m.SignExtend8(b1, b2); return false;
    case 0xB0: m.AddDouble(b1, b2, pair); return false;
    case 0xB1: m.SubDouble(b1, b2, pair); return false;
    case 0xB2: m.MulDouble(b1, b2, pair); return false;
    case 0xB3: m.DivDouble(b1, b2, pair); return false;
    case 0xB8: m.MulU32(b1, b2); return false;
    case 0xB9: m.MulI32(b1, b2); return false;
    case 0xA3: case 0xA4: case 0xBA: case 0xBB: case 0xBC: case 0xBD: {
      uint8_t* exit = ColdPosition();
      switch (op) {
        case 0xA3: m.Div(exit, b1, b2); break;
        case 0xA4: m.Mod(exit, b1, b2); break;
        case 0xBA: m.DivU32(exit, b1, b2); break;
        case 0xBB: m.DivI32(exit, b1, b2); break;
        case 0xBC: m.ModU32(exit, b1, b2); break;
        default: m.ModI32(exit, b1, b2); break;
      }
      ExitStub(kZeroDivide, here);
      return false;
    }
    case 0xC0: m.CompareNE(b1, b2, pair); return false;
    case 0xC1: m.CompareEQ(b1, b2, pair); return false;
    case 0xC2: m.CompareLT(b1, b2, pair); return false;
    case 0xC3: m.CompareLE(b1, b2, pair); return false;
    case 0xC4: m.CompareGT(b1, b2, pair); return false;
    case 0xC5: m.CompareGE(b1, b2, pair); return false;
    case 0xC6: m.CompareC(b1, b2, pair); return false;
    case 0xC7: m.CompareCZ(b1, b2, pair); return false;
    case 0xC8: m.CompareNEDouble(b1, b2, pair); return false;
    case 0xC9: m.CompareEQDouble(b1, b2, pair); return false;
    case 0xCA: m.CompareLTDouble(b1, b2, pair); return false;
    case 0xCB: m.CompareLEDouble(b1, b2, pair); return false;
    case 0xCC: m.CompareGTDouble(b1, b2, pair); return false;
    case 0xCD: m.CompareGEDouble(b1, b2, pair); return false;
    case 0xD0: case 0xD2: case 0xD3: {
      const int32_t disp = I32(at + (op == 0xD0 ? 1 : 2));
      m.FlushRegisters();
      if (disp < 0) BackwardJumpCheck(here);
      Fixup fixup = op == 0xD0 ? m.Jump() : op == 0xD2 ? m.JumpIfClear(b1) : m.JumpIfSet(b1);
      if (fixup) LabelAt(static_cast<uint32_t>(int64_t{p} + d.length + disp)).fixups.push_back(fixup);
      return false;
    }
    case 0xD1:
      m.FlushRegisters();
      BackwardJumpCheck(here);
      m.JumpRegister(b1);
      m.EmitExit(-1);
      return false;
    case 0xD4: {
      m.FlushRegisters();
      Fixup fixup = m.PushReturn(next);
      m.FlushRegisters();
      // A call back to an entry of this function (a recursion, a loop's
      // head) jumps to the stub made for it.
      const auto target = static_cast<uint32_t>(I32(at + 1));
      const Entry* entry = nullptr;
      if (target >= baseOffset && target - baseOffset < length)
        for (const Entry& e : m_entries)
          if (e.position == target - baseOffset) entry = &e;
      if (!entry || !m.EnterCompiledTarget(target, entry->stub)) m.EnterCallTarget(target);
      BindExit(fixup, kStackExtension, here);
      return true;
    }
    case 0xD5: {
      m.FlushRegisters();
      Fixup fixup = m.PushReturn(next);
      m.JumpRegister(b1);
      m.FlushRegisters();
      m.EmitExit(-1);
      BindExit(fixup, kStackExtension, here);
      return true;
    }
    case 0xD6: m.SysCall(static_cast<uint32_t>(I32(at + 1))); m.FlushRegisters(); m.EmitExit(next); return true;
    case 0xD7: m.SysCallRegister(b1); m.FlushRegisters(); m.EmitExit(next); return true;
    case 0xD8: m.Return(); m.FlushRegisters(); m.EmitExit(-1); return true;
    case 0xDC: BindExit(m.Push(b1, 1), kStackExtension, here); return false;
    case 0xDE: BindExit(m.Push(b1, b2), kStackExtension, here); return false;
    case 0xDD: BindExit(m.Pop(b1, 1), kReadFault, here); return false;
    case 0xDF: BindExit(m.Pop(b1, b2), kReadFault, here); return false;
    case 0xE0:
      if (b1 == 0x04 || b1 == 0x05)
        BindExit(m.PinBase(b1 & 1, b2), kReadFault, here);
      else if (b1 == 0x08 || b1 == 0x09)
        m.UnpinBase(b1 & 1, b2);
      return false;
    case 0xE1: m.MathOp(b1, b2, b3); return false;
    case 0xE2: m.PackedOp(b1, b2, b3, pair); return false;
    case 0xE3: m.PackedShiftImm(b1, b2, b3, byte(4), pair); return false;
    case 0xE4: m.FloatOp(b1, b2, b3); return false;
    case 0xE5: m.VectorOp(b1, b2, b3, byte(4)); return false;
    case 0xFE: return false;
    default:
      // The interpreter raises the invalid instruction here, ip on it. The
      // exit raises it too: a plain exit at an entry position would come
      // straight back through the entry, for ever.
      m.FlushRegisters();
      m.SetStatus(ZCSMirel2Processor::STATUS_INVALID_INSTRUCTION);
      m.EmitExit(here);
      return true;
  }
}

void NativeCompiler::Compile() {
  m_entries.clear();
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
      m.ForgetState();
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
      const bool takesPair = (op >= 0x80 && op <= 0x8B) || op == 0x90 || (op >= 0x94 && op <= 0x99) ||
                             (op >= 0xA0 && op <= 0xAA && op != 0xA3 && op != 0xA4) ||
                             (op >= 0xB0 && op <= 0xB3) || (op >= 0xC0 && op <= 0xCD) || op == 0xE2 || op == 0xE3;
      pair = takesPair;
    }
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
      if (after >= length || code[after] != kOpRet) {
        // A frame that does not fit the stack block (yet: a prologue sets
        // bp before "add.sp" grows the stack) is no fault of the bp write:
        // the interpreter runs on and faults only where an access does.
        m.EmitFrameBase(frameLow, frameHigh, ColdPosition());
        ExitStub(0, next);
      }
      frameBaseSet = 1;
    }
    if (blockEnd) m.ForgetState();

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
          // entry runs in the interpreter's own handler (its 0xFF byte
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
}

}  // namespace ZCSMirel2JIT
