#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/zcs_mirel2_context.h"

namespace ZCSMirel2JIT {

namespace {

using ZCSMirel2Processor::Context;
using M = X86Operand;
using W = X86Width;

// Context displacements of the fields compiled code uses.
constexpr int32_t kIpOffset = offsetof(Context, m_ip);
constexpr int32_t kIpSegment = offsetof(Context, m_ip) + 4;
constexpr int32_t kStatus = offsetof(Context, m_status);
constexpr int32_t kSysCallNumber = offsetof(Context, m_numberSystemCall);
constexpr int32_t kStack = offsetof(Context, m_stack);
constexpr int32_t kCacheRead = offsetof(Context, m_cacheRead);
constexpr int32_t kCacheWrite = offsetof(Context, m_cacheWrite);
constexpr int32_t kNativeEntry = offsetof(Context, m_pNativeEntry);
constexpr int32_t kLengthCode = offsetof(Context, m_lengthCode);
constexpr int32_t kEntryBitmap = offsetof(Context, m_pEntryBitmap);
constexpr int32_t kRefill = offsetof(Context, m_refill);
constexpr int32_t kNativeStackBase = offsetof(Context, m_nativeStackBase);
constexpr int32_t kNativeStackLow = offsetof(Context, m_nativeStackLow);
constexpr int32_t kNativeStackEnd = offsetof(Context, m_nativeStackEnd);
constexpr int32_t kRecordSize = sizeof(ZCSMirel2Processor::BlockRecord);
// Fields of a block record.
constexpr int32_t kRecSegment = offsetof(ZCSMirel2Processor::BlockRecord, segment);
constexpr int32_t kRecBase = offsetof(ZCSMirel2Processor::BlockRecord, base);
constexpr int32_t kRecLength = offsetof(ZCSMirel2Processor::BlockRecord, length);
constexpr int32_t kRecHost = offsetof(ZCSMirel2Processor::BlockRecord, host);
constexpr int32_t kSpLow = 8 * 8;
// The derivation of sp's host address: 26 instructions.
constexpr uint32_t kDeriveCount = 26;
// The host a stack record without memory (a failed lookup, a block never
// allocated) stands for: R15 stays far from both ends of the address
// space, so that no check's sum wraps past the bounds, and the block
// counts as empty.
constexpr uint64_t kNoStackHost = uint64_t{1} << 62;
// The host stack native calls may take below the base: 16 bytes a call
// (the expected return offset and the return address), so 2048 nested
// host calls; deeper calls jump, as without host calls.
constexpr int32_t kHostCallBytes = 32 * 1024;

constexpr uint32_t kSlotRegisters[3] = {kR12, kR13, kR11};
constexpr uint32_t kNoIndexKey = 0xFF;
// The key bit of the bp-relative indexed form (stack block, 32-bit sum).
constexpr uint32_t kFrameKeyBit = 1u << 24;

std::atomic<uint64_t> g_enteredStubs{0};

M Cell(uint32_t r, int32_t extra = 0) { return M::Mem(kRbx, static_cast<int32_t>(8 * r) + extra); }
M Ctx(int32_t disp) { return M::Mem(kRbx, disp); }

// R15 = the stack block's host + sp's offset in it (low word - base, mod
// 2^32) from R14 = sp, and the context's low and end bounds: the block's
// host and host + length while the offset lies in [0, length], base +
// length stays below 2^32 (no offset wraps sp's low word, so a move of sp
// inside the block is a 64-bit addition on R14) and sp's high word is the
// block's segment (an access through sp then lies in the block when its
// host range does), else all ones and 0: then every check against them
// fails and the stack form or access takes its general way. A record
// without host memory stands for an empty block at kNoStackHost.
// Destroys RAX, RCX, RDX, RSI, RDI and R8.
uint32_t DerivationCodes(X86Code* out) {
  const X86Code codes[kDeriveCount] = {
      X86::MovRR(W::k32, kRax, kR14),
      X86::AluLoad(X86Alu::kSub, W::k32, kRax, Ctx(kStack + kRecBase)),
      X86::AluImm(X86Alu::kOr, W::k64, M::Reg(kRdi), -1),
      X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kR8), kR8),
      X86::MovLoad(W::k64, kRcx, Ctx(kStack + kRecHost)),
      X86::MovLoad(W::k32, kRdx, Ctx(kStack + kRecLength)),
      X86::MovImm(W::k64, kRsi, kNoStackHost),
      X86::Test(W::k64, M::Reg(kRcx), kRcx),
      X86::Cmovcc(kCondE, W::k64, kRcx, M::Reg(kRsi)),
      X86::Cmovcc(kCondE, W::k32, kRdx, M::Reg(kR8)),
      X86::Lea(kR15, M::Mem(kRcx, kRax, 0, 0)),
      X86::Lea(kRdx, M::Mem(kRcx, kRdx, 0, 0)),
      X86::AluLoad(X86Alu::kCmp, W::k32, kRax, Ctx(kStack + kRecLength)),
      X86::Cmovcc(kCondA, W::k64, kRcx, M::Reg(kRdi)),
      X86::Cmovcc(kCondA, W::k64, kRdx, M::Reg(kR8)),
      X86::MovLoad(W::k32, kRsi, Ctx(kStack + kRecBase)),
      X86::AluLoad(X86Alu::kAdd, W::k32, kRsi, Ctx(kStack + kRecLength)),
      X86::Cmovcc(kCondB, W::k64, kRcx, M::Reg(kRdi)),
      X86::Cmovcc(kCondB, W::k64, kRdx, M::Reg(kR8)),
      X86::MovRR(W::k64, kRsi, kR14),
      X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(kRsi), 32),
      X86::AluLoad(X86Alu::kCmp, W::k32, kRsi, Ctx(kStack + kRecSegment)),
      X86::Cmovcc(kCondNE, W::k64, kRcx, M::Reg(kRdi)),
      X86::Cmovcc(kCondNE, W::k64, kRdx, M::Reg(kR8)),
      X86::MovStore(W::k64, Ctx(kNativeStackLow), kRcx),
      X86::MovStore(W::k64, Ctx(kNativeStackEnd), kRdx)};
  for (uint32_t i = 0; i < kDeriveCount; ++i) out[i] = codes[i];
  return kDeriveCount;
}

// The derivation at an entry from the interpreter, as DerivationCodes
// emits it: the stack bounds into the context, sp's host address answered
// for R15. It raises the debug count of entered stubs too.
uintptr_t EnterNativeStack(Context* c) {
  g_enteredStubs.fetch_add(1, std::memory_order_relaxed);
  const ZCSMirel2Processor::BlockRecord& stack = c->m_stack;
  const uint64_t sp = c->m_registers[kRegisterSp];
  const uint32_t off = static_cast<uint32_t>(sp) - stack.base;
  const bool memory = stack.host != nullptr;
  const uintptr_t host = memory ? reinterpret_cast<uintptr_t>(stack.host) : uintptr_t{kNoStackHost};
  const bool inside = off <= stack.length && uint64_t{stack.base} + stack.length < (uint64_t{1} << 32) &&
                      static_cast<uint32_t>(sp >> 32) == stack.segment;
  c->m_nativeStackLow = inside ? host : ~uintptr_t{0};
  c->m_nativeStackEnd = inside ? host + (memory ? stack.length : 0) : 0;
  return host + off;
}

// The entry stub's prologue: six pushes and 8 bytes (RSP 16-byte aligned),
// RBX = context, the host stack base stored, R14 = sp, and R15 and the
// stack bounds derived from it by a call (the prologue is one write of at
// most CodeBuffer::kMaxWrite bytes, too short for the derivation itself).
constexpr uint32_t kPrologueCount = 14;

uint32_t PrologueCodes(X86Code* out, uint8_t argRegister) {
  const X86Code head[9] = {X86::Push(kRbx),
                           X86::Push(kRbp),
                           X86::Push(kR12),
                           X86::Push(kR13),
                           X86::Push(kR14),
                           X86::Push(kR15),
                           X86::AluImm(X86Alu::kSub, W::k64, M::Reg(kRsp), 8),
                           X86::MovRR(W::k64, kRbx, argRegister),
                           X86::MovStore(W::k64, Ctx(kNativeStackBase), kRsp)};
  uint32_t n = 0;
  for (const X86Code& code : head) out[n++] = code;
  out[n++] = X86::MovLoad(W::k64, kR14, Cell(kRegisterSp));
  out[n++] = X86::MovRR(W::k64, kRdi, kRbx);
  out[n++] = X86::MovImm64Fixed(kRax, reinterpret_cast<uint64_t>(&EnterNativeStack));
  out[n++] = X86::CallIndirect(M::Reg(kRax));
  out[n++] = X86::MovRR(W::k64, kR15, kRax);
  return n;
}

// The prologue's length: calls and returns inside native code enter a
// stub that many bytes after its start.
uint32_t StubPrologueBytes() {
  static const uint32_t bytes = [] {
    X86Code codes[kPrologueCount + 1];
    uint32_t length = 0;
    const uint32_t n = PrologueCodes(codes, kRdi);
    for (uint32_t i = 0; i < n; ++i) length += codes[i].length;
    return length;
  }();
  return bytes;
}

uint32_t KeyOf(uint32_t base, int32_t index, uint32_t scale) {
  const uint32_t i = index < 0 ? kNoIndexKey : static_cast<uint32_t>(index) & 0xFF;
  return (base & 0xFF) | i << 8 | (scale & 3) << 16 | (base & 0x100 ? kFrameKeyBit : 0);
}

}  // namespace

X86GenericAssembler::X86GenericAssembler() {
  for (int i = 0; i < 3; ++i) slots[i].hostRegister = static_cast<int32_t>(kSlotRegisters[i]);
}

X86GenericAssembler::~X86GenericAssembler() = default;

uint64_t X86GenericAssembler::EnteredStubs() { return g_enteredStubs.load(std::memory_order_relaxed); }

uint8_t* X86GenericAssembler::Emit(const X86Code& code) {
  assert(!code.invalid);
  for (uint64_t& cells : m_raxCells) cells = 0;
  uint8_t* at = output->GetPosition();
  X86Code placed = code;
  // A distance that does not fit leaves the field 0; the buffers lie in one
  // arena, so only a failed buffer's scratch area can be that far.
  placed.PlaceAt(at);
  output->Write(placed.bytes, placed.length);
  return at;
}

void X86GenericAssembler::LoadCellToRax(uint32_t r) {
  if (RaxHolds(r)) return;
  Emit(X86::MovLoad(W::k64, kRax, Cell(r)));
  if (r < 256) m_raxCells[r >> 6] |= uint64_t{1} << (r & 63);
}

void X86GenericAssembler::StoreRaxToCell(uint32_t r) {
  uint64_t held[4];
  std::memcpy(held, m_raxCells, sizeof held);
  Emit(X86::MovStore(W::k64, Cell(r), kRax));
  std::memcpy(m_raxCells, held, sizeof held);
  if (r < 256) m_raxCells[r >> 6] |= uint64_t{1} << (r & 63);
}

Fixup X86GenericAssembler::Bound(Fixup fixup, uint8_t* target) {
  if (fixup && target) BindFixup(fixup, target);
  return fixup;
}

// --- helper calls

void X86GenericAssembler::CallRoutine(const void* routine) {
  // Helpers live in the executable, beyond rel32 reach of the arena.
  Emit(X86::MovImm64Fixed(kRax, reinterpret_cast<uint64_t>(routine)));
  Emit(X86::CallIndirect(M::Reg(kRax)));
}

// Argument kinds: 0 a register cell's address, 1 an immediate, 2 the context.
void X86GenericAssembler::CallHelper(const void* routine, const int32_t* kinds, const int64_t* values,
                                     uint32_t count) {
  const int32_t registers[4] = {argRegister1, argRegister2, argRegister3, argRegister4};
  uint32_t pushed = 0;
  for (uint32_t i = count; i-- > 0;) {
    const bool inRegister = static_cast<int32_t>(i) < registerArgCount;
    const auto reg = static_cast<uint8_t>(inRegister ? registers[i] : kRax);
    switch (kinds[i]) {
      case 0: Emit(X86::Lea(reg, Cell(static_cast<uint32_t>(values[i])))); break;
      case 1: Emit(X86::MovImm(W::k32, reg, static_cast<uint32_t>(values[i]))); break;
      default: Emit(X86::MovRR(W::k64, reg, kRbx)); break;
    }
    if (!inRegister) {
      Emit(X86::Push(reg));
      ++pushed;
    }
  }
  CallRoutine(routine);
  if (pushed && !calleePops) Emit(X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRsp), static_cast<int32_t>(8 * pushed)));
  AfterHelperCall();
}

void X86GenericAssembler::CallHelperR(const void* routine, uint32_t rA) {
  const int32_t kinds[2] = {0, 0};
  const int64_t values[2] = {rA, rA};
  CallHelper(routine, kinds, values, 2);
}

void X86GenericAssembler::CallHelperRR(const void* routine, uint32_t rA, uint32_t rB) {
  const int32_t kinds[2] = {0, 0};
  const int64_t values[2] = {rA, rB};
  CallHelper(routine, kinds, values, 2);
}

void X86GenericAssembler::CallHelperRR2(const void* routine, uint32_t rA, uint32_t rB) {
  CallHelperRR(routine, rA, rB);
}

void X86GenericAssembler::CallHelperRRR(const void* routine, uint32_t rA, uint32_t rB, uint32_t rC) {
  const int32_t kinds[3] = {0, 0, 0};
  const int64_t values[3] = {rA, rB, rC};
  CallHelper(routine, kinds, values, 3);
}

void X86GenericAssembler::CallHelperRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) {
  const int32_t kinds[3] = {0, 0, 1};
  const int64_t values[3] = {rA, rB, imm};
  CallHelper(routine, kinds, values, 3);
}

void X86GenericAssembler::CallHelperCRRI(const void* routine, uint32_t rA, uint32_t rB, int32_t imm) {
  const int32_t kinds[4] = {2, 0, 0, 1};
  const int64_t values[4] = {0, rA, rB, imm};
  CallHelper(routine, kinds, values, 4);
}

// A call destroys the caller-saved R11 of slot 2; R12 and R13 survive.
void X86GenericAssembler::AfterHelperCall() {
  DiscardRegisters();
  slots[2].valid = 0;
  slots[2].keep = 0;
}

// --- entry and exit

void X86GenericAssembler::EmitEntry() {
  // Return address, six pushes and 8 bytes: 64 bytes, RSP stays 16-byte
  // aligned. The debug count of entered stubs (racy by design: only
  // "above 0" and growth matter) counts entries from the interpreter only:
  // the count used to be raised at every call and return inside native
  // code too, a read-modify-write chain through one memory word on every
  // transition.
  X86Code prologue[kPrologueCount + 1];
  const uint32_t n = PrologueCodes(prologue, static_cast<uint8_t>(argRegister1));
  // One write, so that no chunk link splits it: native code that enters a
  // stub directly (a call or a return) comes in StubPrologueBytes() after
  // its start, in the frame it runs in, with RBX the context already.
  uint8_t bytes[kPrologueCount * 16];
  uint32_t length = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const X86Code& code = prologue[i];
    assert(!code.invalid && length + code.length <= sizeof bytes);
    std::memcpy(bytes + length, code.bytes, code.length);
    length += code.length;
  }
  assert(length == StubPrologueBytes() && length <= CodeBuffer::kMaxWrite);
  output->Write(bytes, length);
}

void X86GenericAssembler::StoreInstructionPointer(int64_t vmAddress) {
  Emit(X86::MovStoreImm(W::k32, Ctx(kIpOffset), static_cast<int32_t>(vmAddress)));
}

void X86GenericAssembler::EmitExit(int64_t vmAddress) {
  if (vmAddress >= 0) StoreInstructionPointer(vmAddress);
  // Host calls may have frames below the base: the exit drops them all.
  Emit(X86::MovLoad(W::k64, kRsp, Ctx(kNativeStackBase)));
  Emit(X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRsp), 8));
  Emit(X86::Pop(kR15));
  Emit(X86::Pop(kR14));
  Emit(X86::Pop(kR13));
  Emit(X86::Pop(kR12));
  Emit(X86::Pop(kRbp));
  Emit(X86::Pop(kRbx));
  Emit(X86::Ret());
}

// sp's low word from low (a 32-bit result: its upper half is zero), its
// high word kept, in one 64-bit store: a 64-bit read of sp soon after (an
// address through sp) then takes the value from the store buffer, where a
// 32-bit store under it would stall the read until the store retires.
void X86GenericAssembler::StoreSpLow(uint8_t low, uint8_t scratch) {
  // The high word alone: sp XOR its zero-extended low word.
  if (m_spHeld) {
    Emit(X86::MovRR(W::k32, scratch, kR14));
    Emit(X86::AluStore(X86Alu::kXor, W::k64, M::Reg(scratch), kR14));
  } else {
    Emit(X86::MovLoad(W::k64, scratch, Cell(kRegisterSp)));
    Emit(X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(scratch), 32));
    Emit(X86::ShiftImm(X86Shift::kShl, W::k64, M::Reg(scratch), 32));
  }
  Emit(X86::AluStore(X86Alu::kOr, W::k64, M::Reg(scratch), low));
  Emit(X86::MovStore(W::k64, Cell(kRegisterSp), scratch));
  Emit(X86::MovRR(W::k64, kR14, scratch));
  m_spHeld = true;
  m_spWrittenHere = true;
}

void X86GenericAssembler::LoadSpLow(uint8_t r) {
  if (m_spHeld)
    Emit(X86::MovRR(W::k32, r, kR14));
  else
    Emit(X86::MovLoad(W::k32, r, Cell(kRegisterSp)));
}

// --- address slots

void X86GenericAssembler::ForgetState() {
  for (AddressSlot& s : slots)
    if (!s.keep) s.valid = 0;
  m_spHeld = false;
  m_maskHere = m_maskHeld = -1;
  for (uint64_t& cells : m_raxCells) cells = 0;
}

// R14 holds sp at every block edge: where it may not, it is loaded from
// sp's cell (current: the caller flushed the registers first). Every way
// into an entry stub's code past its prologue has just written sp through
// StoreSpLow (a call's push of its return address, a return's pop), and
// the prologue loads it: so a block start takes sp from R14 and its first
// access through sp does not wait for the cell's store.
// R15 and the stack bounds are derived from R14 wherever R14 is loaded
// from the cell: held, both describe sp as it is.
void X86GenericAssembler::SyncBlockEdge() {
  if (m_spHeld) return;
  Emit(X86::MovLoad(W::k64, kR14, Cell(kRegisterSp)));
  DeriveSpHost();
  m_spHeld = true;
}

void X86GenericAssembler::DeriveSpHost() {
  X86Code codes[kDeriveCount];
  const uint32_t n = DerivationCodes(codes);
  for (uint32_t i = 0; i < n; ++i) Emit(codes[i]);
  // RCX no longer holds a compare's mask.
  m_maskHere = m_maskHeld = -1;
}

CodeBuffer* X86GenericAssembler::BeginSlowPath(const Fixup* toSlow, uint32_t count, Fixup* skip) {
  *skip = nullptr;
  CodeBuffer* main = nullptr;
  if (outOfLineBuffer) {
    main = output;
    output = outOfLineBuffer;
  } else {
    const X86Code jmp = X86::JmpRel(nullptr);
    *skip = FieldOf(Emit(jmp), jmp);
  }
  for (uint32_t i = 0; i < count; ++i) BindFixup(toSlow[i], output->GetPosition());
  return main;
}

void X86GenericAssembler::EndSlowPath(CodeBuffer* main, Fixup skip) {
  if (main) {
    Emit(X86::JmpRel(main->GetPosition()));
    output = main;
  }
  BindFixup(skip, output->GetPosition());
  for (uint64_t& cells : m_raxCells) cells = 0;
}

void X86GenericAssembler::InvalidateRegister(uint32_t r) {
  // The stack form that wrote sp through StoreSpLow holds it still.
  if (r == kRegisterSp && !m_spWrittenHere) m_spHeld = false;
  for (AddressSlot& s : slots) {
    if (!s.valid || s.pinned) continue;
    const uint32_t base = s.key & 0xFF, index = s.key >> 8 & 0xFF;
    // The frame form reads bp besides its index.
    const bool readsBp = (s.key & kFrameKeyBit) && r == kRegisterBp;
    if (base == r || (index != kNoIndexKey && index == r) || readsBp) {
      s.valid = 0;
      s.keep = 0;
    }
  }
}

void X86GenericAssembler::WidenRange(AddressRange* range, int32_t low, int32_t high) {
  if (low < range->low) range->low = low;
  if (high > range->high) range->high = high;
  const int32_t values[kHeldRangePatchCount] = {
      range->low, range->low, static_cast<int32_t>(uint32_t(range->high) - uint32_t(range->low)), range->low,
      range->high};
  for (uint32_t i = 0; i < range->patchCount && i < kHeldRangePatchCount; ++i)
    if (range->patches[i]) std::memcpy(range->patches[i], &values[i], 4);
}

void X86GenericAssembler::AgeSlots() {
  for (AddressSlot& s : slots) ++s.age;
}

int32_t X86GenericAssembler::ChooseSlot() {
  for (int32_t i = 0; i < 3; ++i)
    if (!slots[i].valid) return i;
  int32_t best = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (!slots[i].keep && (best < 0 || slots[i].age > slots[best].age)) best = i;
  return best < 0 ? 2 : best;
}

uint32_t X86GenericAssembler::HintFor(uint32_t base) const {
  const uint32_t c = base & 3;
  if (!(base & 2) && slots[c].valid && slots[c].pinned) return c | 2;
  return c;
}

X86Operand X86GenericAssembler::SlotOperand(int32_t slot, int32_t disp) const {
  if (slot == kFrameSlot) return M::Mem(kRbp, disp);
  const AddressSlot& s = slots[slot];
  if (s.indexRegister >= 0)
    return M::Mem(static_cast<uint8_t>(s.hostRegister), static_cast<uint8_t>(s.indexRegister), 0, disp);
  return M::Mem(static_cast<uint8_t>(s.hostRegister), disp);
}

void X86GenericAssembler::LoadRegisterToHost(uint32_t lo, uint32_t, uint32_t r, bool lowOnly) {
  if (r == kRegisterSp && m_spHeld)
    Emit(X86::MovRR(lowOnly ? W::k32 : W::k64, static_cast<uint8_t>(lo), kR14));
  else
    Emit(X86::MovLoad(lowOnly ? W::k32 : W::k64, static_cast<uint8_t>(lo), Cell(r)));
}

void X86GenericAssembler::StoreHostToRegister(uint32_t r, uint32_t lo, uint32_t, bool lowOnly) {
  Emit(X86::MovStore(lowOnly ? W::k32 : W::k64, Cell(r), static_cast<uint8_t>(lo)));
}

void X86GenericAssembler::LoadScaledIndex(uint32_t lo, uint32_t hi, uint32_t base, int32_t index, uint32_t shift) {
  if (index < 0) {
    LoadRegisterToHost(lo, hi, base, false);
    return;
  }
  FlushRegister(base);
  LoadRegisterToHost(lo, hi, static_cast<uint32_t>(index), false);
  if (shift) Emit(X86::ShiftImm(X86Shift::kShl, W::k64, M::Reg(static_cast<uint8_t>(lo)), static_cast<uint8_t>(shift)));
  Emit(X86::AluLoad(X86Alu::kAdd, W::k64, static_cast<uint8_t>(lo), Cell(base)));
}

// off (EAX here) holds t on entry: (offset - base + lo) mod 2^32,
// zero-extended. Fails unless t < 2^31 and t + span <= length.
Fixup X86GenericAssembler::EmitRangeCheck(AddressRange* range, uint32_t off, uint32_t scratch, int32_t record,
                                          bool subtractBase) {
  const auto o = static_cast<uint8_t>(off), s = static_cast<uint8_t>(scratch);
  if (subtractBase) Emit(X86::AluLoad(X86Alu::kSub, W::k32, o, Ctx(record + kRecBase)));
  // s = t + span (64-bit); o = all ones when t >= 2^31.
  Emit(X86::MovRR(W::k64, s, o));
  const X86Code span = X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(s), 0, true);
  uint8_t* at = Emit(span);
  range->patches[kPatchSpan] = FieldOf(at, span);
  Emit(X86::ShiftImm(X86Shift::kShl, W::k64, M::Reg(o), 32));
  Emit(X86::ShiftImm(X86Shift::kSar, W::k64, M::Reg(o), 63));
  Emit(X86::AluStore(X86Alu::kOr, W::k64, M::Reg(s), o));
  Emit(X86::MovLoad(W::k32, o, Ctx(record + kRecLength)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, s, M::Reg(o)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  return FieldOf(Emit(ja), ja);
}

// RAX = base + index * scale (64-bit) on entry. Adds lo in 64 bits, as the
// interpreter adds the displacement before it takes the segment, and
// leaves EAX = offset (zero-extended), EDX = segment of the sum.
void X86GenericAssembler::SplitAddress(AddressRange* range) {
  const X86Code addLow = X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRax), range->low, true);
  range->patches[kPatchLow] = FieldOf(Emit(addLow), addLow);
  Emit(X86::MovRR(W::k64, kRdx, kRax));
  Emit(X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(kRdx), 32));
  Emit(X86::MovRR(W::k32, kRax, kRax));
}

// In: EAX = offset (zero-extended), EDX = segment. Out: host register set,
// EAX and EDX destroyed. The fast path compares W's segment; the cold path
// refreshes W from the read cache (refilled through the context's routine
// when its record is another segment's) and joins.
Fixup X86GenericAssembler::TranslateAddress(AddressRange* range, uint32_t host, uint32_t off, uint32_t seg,
                                            uint32_t c, bool lowAdded) {
  const auto h = static_cast<uint8_t>(host), o = static_cast<uint8_t>(off), g = static_cast<uint8_t>(seg);
  const int32_t w = kCacheWrite + static_cast<int32_t>(c) * kRecordSize;
  range->patchCount = kRangePatchCount;
  if (c != ~0u) {
    Emit(X86::AluLoad(X86Alu::kCmp, W::k32, g, Ctx(w + kRecSegment)));
    CodeBuffer* main = output;
    Fixup toJoin = nullptr;
    if (outOfLineBuffer) {
      Emit(X86::Jcc(kCondNE, outOfLineBuffer->GetPosition()));
      output = outOfLineBuffer;
    } else {
      // No out-of-line buffer: the refresh lies inline, jumped over.
      const X86Code je = X86::Jcc(kCondE, nullptr);
      toJoin = FieldOf(Emit(je), je);
    }
    EmitRecordRefresh(w, o, g);
    if (outOfLineBuffer) {
      const X86Code back = X86::JmpRel(nullptr);
      toJoin = FieldOf(Emit(back), back);
      output = main;
    }
    BindFixup(toJoin, output->GetPosition());
  }
  // t = (offset - W.base + lo) mod 2^32; host = W.host + t - lo. With
  // lowAdded the offset holds lo already (SplitAddress).
  const int32_t rec = c == ~0u ? kStack : w;
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, o, Ctx(rec + kRecBase)));
  if (!lowAdded) {
    const X86Code addLow = X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(o), range->low, true);
    range->patches[kPatchLow] = FieldOf(Emit(addLow), addLow);
  }
  Emit(X86::MovLoad(W::k64, h, Ctx(rec + kRecHost)));
  Emit(X86::AluStore(X86Alu::kAdd, W::k64, M::Reg(h), o));
  // sub with the sign-extended lo: right for lo = INT32_MIN too.
  const X86Code subLow = X86::AluImm(X86Alu::kSub, W::k64, M::Reg(h), range->low, true);
  range->patches[kPatchSubLow] = FieldOf(Emit(subLow), subLow);
  Fixup check = EmitRangeCheck(range, off, kRdx, rec, false);
  WidenRange(range, range->low, range->high);
  return check;
}

// Copies the read-cache record of segment g into the write-cache record at
// w, refilling it through the context's routine when it holds another
// segment. A failed refill leaves a record of length 0: the check rejects
// it.
void X86GenericAssembler::EmitRecordRefresh(int32_t w, uint8_t o, uint8_t g) {
  Emit(X86::MovRR(W::k32, kRcx, g));
  Emit(X86::AluImm(X86Alu::kAnd, W::k32, M::Reg(kRcx), 3));
  Emit(X86::Lea(kRcx, M::Mem(kRcx, kRcx, 1, 0)));
  Emit(X86::Lea(kRcx, M::Mem(kRbx, kRcx, 3, kCacheRead)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, g, M::Mem(kRcx, kRecSegment)));
  const X86Code je = X86::Jcc(kCondE, nullptr);
  uint8_t* jeAt = Emit(je);
  // The routine may destroy every caller-saved register; the offset, the
  // segment, the record and slot 2's host are live. Four pushes keep RSP
  // aligned.
  Emit(X86::Push(o));
  Emit(X86::Push(g));
  Emit(X86::Push(kRcx));
  Emit(X86::Push(kR11));
  Emit(X86::MovRR(W::k64, kRdi, kRbx));
  Emit(X86::MovRR(W::k64, kRsi, kRcx));
  Emit(X86::MovRR(W::k32, kRcx, g));
  Emit(X86::MovRR(W::k32, kRdx, o));
  Emit(X86::CallIndirect(Ctx(kRefill)));
  Emit(X86::Pop(kR11));
  Emit(X86::Pop(kRcx));
  Emit(X86::Pop(g));
  Emit(X86::Pop(o));
  BindFixup(FieldOf(jeAt, je), output->GetPosition());
  for (int32_t i = 0; i < kRecordSize; i += 8) {
    Emit(X86::MovLoad(W::k64, kRsi, M::Mem(kRcx, i)));
    Emit(X86::MovStore(W::k64, Ctx(w + i), kRsi));
  }
}

Fixup X86GenericAssembler::LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exitTarget) {
  if (slot == kFrameSlot) {
    // The frame base: bp's offset in the stack block.
    Emit(X86::MovLoad(W::k32, kRax, Cell(base & 0xFF)));
    return Bound(TranslateAddress(range, kRbp, kRax, kRdx, ~0u), exitTarget);
  }
  AddressSlot& s = slots[slot];
  LoadScaledIndex(kRax, kRdx, base, -1, 0);
  s.range = *range;
  SplitAddress(&s.range);
  Fixup fixup = TranslateAddress(&s.range, static_cast<uint32_t>(s.hostRegister), kRax, kRdx, HintFor(base), true);
  AgeSlots();
  s.valid = 1;
  s.key = KeyOf(base, -1, 0);
  s.age = 0;
  s.keep = 0;
  s.indexRegister = -1;
  return Bound(fixup, exitTarget);
}

int32_t X86GenericAssembler::AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                                            Fixup* fixup) {
  *fixup = nullptr;
  if (base == kStackFrameBase && index < 0) return kFrameSlot;
  const uint32_t key = KeyOf(base, index, scale);
  // A slot of the same key whose checked range holds the access needs no
  // code. One whose range does not hold it is translated again, checked
  // where this access runs: widening the earlier check would fault the
  // earlier instruction for this one's range, unlike the interpreter.
  int32_t i = -1;
  for (int32_t k = 0; k < 3; ++k) {
    AddressSlot& s = slots[k];
    if (!s.valid || s.key != key) continue;
    if (low >= s.range.low && high <= s.range.high) {
      AgeSlots();
      s.age = 0;
      return k;
    }
    i = k;
  }
  if (i < 0) i = ChooseSlot();
  AddressSlot& s = slots[i];
  s.range = AddressRange{low, high, 0, {}};
  if (base == kStackFrameBase) {
    // bp's low word + (the index's low word << scale), 32-bit, in the
    // stack block.
    Emit(X86::MovLoad(W::k32, kRax, Cell(static_cast<uint32_t>(index))));
    if (scale) Emit(X86::ShiftImm(X86Shift::kShl, W::k32, M::Reg(kRax), static_cast<uint8_t>(scale)));
    Emit(X86::AluLoad(X86Alu::kAdd, W::k32, kRax, Cell(kRegisterBp)));
    *fixup = TranslateAddress(&s.range, static_cast<uint32_t>(s.hostRegister), kRax, kRdx, ~0u);
  } else if (base == kRegisterSp && index < 0 && m_spHeld) {
    // sp's host address with the range inside the block's bounds (they
    // fail unless sp lies in the block, in its segment); else the general
    // translation, whose check faults as before.
    const auto h = static_cast<uint8_t>(s.hostRegister);
    Fixup toSlow[2];
    Emit(X86::MovRR(W::k64, kRcx, kR15));
    const X86Code addLow = X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRcx), low, true);
    s.range.patches[kPatchHeldLow] = FieldOf(Emit(addLow), addLow);
    Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackLow)));
    const X86Code jb = X86::Jcc(kCondB, nullptr);
    toSlow[0] = FieldOf(Emit(jb), jb);
    Emit(X86::MovRR(W::k64, kRcx, kR15));
    const X86Code addHigh = X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRcx), high, true);
    s.range.patches[kPatchHeldHigh] = FieldOf(Emit(addHigh), addHigh);
    Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackEnd)));
    const X86Code ja = X86::Jcc(kCondA, nullptr);
    toSlow[1] = FieldOf(Emit(ja), ja);
    Emit(X86::MovRR(W::k64, h, kR15));
    Fixup skip = nullptr;
    CodeBuffer* main = BeginSlowPath(toSlow, 2, &skip);
    // Already out of line: the record refresh stays inline here.
    CodeBuffer* const outOfLine = outOfLineBuffer;
    outOfLineBuffer = nullptr;
    LoadScaledIndex(kRax, kRdx, base, index, scale);
    SplitAddress(&s.range);
    *fixup = TranslateAddress(&s.range, static_cast<uint32_t>(h), kRax, kRdx, HintFor(base), true);
    outOfLineBuffer = outOfLine;
    EndSlowPath(main, skip);
    s.range.patchCount = kHeldRangePatchCount;
    WidenRange(&s.range, s.range.low, s.range.high);
  } else {
    LoadScaledIndex(kRax, kRdx, base, index, scale);
    SplitAddress(&s.range);
    *fixup = TranslateAddress(&s.range, static_cast<uint32_t>(s.hostRegister), kRax, kRdx,
                              index < 0 ? HintFor(base) : base & 3, true);
  }
  AgeSlots();
  s.valid = 1;
  s.key = key;
  s.keep = 0;
  s.age = 0;
  s.pinned = 0;
  s.indexRegister = -1;
  return i;
}

// --- status, checks and jumps

void X86GenericAssembler::SetStatus(uint32_t bits) {
  if (bits) Emit(X86::AluImm(X86Alu::kOr, W::k32, Ctx(kStatus), static_cast<int32_t>(bits), true, true));
}

// EAX = sp's low word + delta, EDX = its offset in the stack block.
Fixup X86GenericAssembler::EmitStackCheck(int32_t delta, uint8_t* exitTarget) {
  LoadSpLow(kRax);
  if (delta) Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), delta));
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, kRdx, Ctx(kStack + kRecLength)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  return Bound(FieldOf(Emit(ja), ja), exitTarget);
}

Fixup X86GenericAssembler::EmitDivisorCheck64(uint32_t r, uint8_t* exitTarget) {
  Emit(X86::MovLoad(W::k64, kRax, Cell(r)));
  Emit(X86::Test(W::k64, M::Reg(kRax), kRax));
  SaveRegistersForCall();
  const X86Code jz = X86::Jcc(kCondE, nullptr);
  return Bound(FieldOf(Emit(jz), jz), exitTarget);
}

Fixup X86GenericAssembler::EmitDivisorCheck32(uint32_t r, uint8_t* exitTarget) {
  Emit(X86::MovLoad(W::k32, kRax, Cell(r)));
  Emit(X86::Test(W::k32, M::Reg(kRax), kRax));
  SaveRegistersForCall();
  const X86Code jz = X86::Jcc(kCondE, nullptr);
  return Bound(FieldOf(Emit(jz), jz), exitTarget);
}

Fixup X86GenericAssembler::EmitJump(uint8_t* target) {
  const X86Code jmp = X86::JmpRel(nullptr);
  return Bound(FieldOf(Emit(jmp), jmp), target);
}

Fixup X86GenericAssembler::EmitBranchOnBit0(uint32_t r, bool jumpIfSet, uint8_t* target) {
  Emit(X86::TestImm(W::k8, Cell(r), 1));
  const X86Code j = X86::Jcc(jumpIfSet ? kCondNE : kCondE, nullptr);
  return Bound(FieldOf(Emit(j), j), target);
}

// Right after a compare into r, RCX holds r's mask (all ones or 0): the
// jump tests it there. The cell is written all the same.
Fixup X86GenericAssembler::JumpOnBit0(uint32_t r, bool jumpIfSet) {
  const bool held = m_maskHeld >= 0 && static_cast<uint32_t>(m_maskHeld) == r;
  FlushRegisters();
  if (!held) return EmitBranchOnBit0(r, jumpIfSet, nullptr);
  Emit(X86::Test(W::k64, M::Reg(kRcx), kRcx));
  const X86Code j = X86::Jcc(jumpIfSet ? kCondNE : kCondE, nullptr);
  return FieldOf(Emit(j), j);
}

Fixup X86GenericAssembler::JumpIfClear(uint32_t r) { return JumpOnBit0(r, false); }
Fixup X86GenericAssembler::JumpIfSet(uint32_t r) { return JumpOnBit0(r, true); }

// The global mask lies in the executable: read through a 64-bit address.
Fixup X86GenericAssembler::EmitInterruptCheck(uint8_t* target) {
  m_maskHere = m_maskHeld = -1;
  Emit(X86::MovLoad(W::k32, kRax, Ctx(kStatus)));
  Emit(X86::MovImm64Fixed(kRdx, reinterpret_cast<uint64_t>(&ZCSMirel2Processor::maskGlobalInterrupt)));
  Emit(X86::AluLoad(X86Alu::kOr, W::k32, kRax, M::Mem(kRdx)));
  const X86Code jnz = X86::Jcc(kCondNE, nullptr);
  return Bound(FieldOf(Emit(jnz), jnz), target);
}

// --- loads and stores

void X86GenericAssembler::LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) {
  type &= 7;
  if (slot != kFrameSlot) {
    const int32_t size = static_cast<int32_t>(kTypeBytes[type]) * (pair && type == 0 ? 2 : 1);
    WidenRange(&slots[slot].range, disp, disp + size);
  }
  const M a = SlotOperand(slot, disp);
  switch (type) {
    case 0: Emit(X86::MovLoad(W::k64, kRax, a)); break;
    case 1: Emit(X86::Movsx(kRax, W::k32, a)); break;
    case 2: Emit(X86::Movsx(kRax, W::k16, a)); break;
    case 3: Emit(X86::Movsx(kRax, W::k8, a)); break;
    case 4:
      // The float widened to a double, as the interpreter converts it.
      OnRegisterStored(r);
      Emit(X86::Sse(X86Sse::kCvtss2sd, 0, a));
      Emit(X86::Sse(X86Sse::kMovsdStore, 0, Cell(r)));
      return;
    case 5: Emit(X86::MovLoad(W::k32, kRax, a)); break;
    case 6: Emit(X86::Movzx(kRax, W::k16, a)); break;
    default: Emit(X86::Movzx(kRax, W::k8, a)); break;
  }
  StoreRaxToCell(r);
  if (!pair || r >= 255) return;
  if (type == 5) {
    Emit(X86::MovStoreImm(W::k64, Cell(r + 1), 0));
  } else if (type == 0) {
    Emit(X86::MovLoad(W::k64, kRax, SlotOperand(slot, disp + 8)));
    Emit(X86::MovStore(W::k64, Cell(r + 1), kRax));
  }
}

void X86GenericAssembler::StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) {
  type &= 7;
  if (slot != kFrameSlot) {
    const int32_t size = static_cast<int32_t>(kTypeBytes[type]) * (pair && type == 0 ? 2 : 1);
    WidenRange(&slots[slot].range, disp, disp + size);
  }
  const M a = SlotOperand(slot, disp);
  switch (type) {
    case 0: LoadCellToRax(r); Emit(X86::MovStore(W::k64, a, kRax)); break;
    case 1: case 5: Emit(X86::MovLoad(W::k32, kRax, Cell(r))); Emit(X86::MovStore(W::k32, a, kRax)); break;
    case 2: case 6: Emit(X86::MovLoad(W::k32, kRax, Cell(r))); Emit(X86::MovStore(W::k16, a, kRax)); break;
    case 3: case 7: Emit(X86::MovLoad(W::k32, kRax, Cell(r))); Emit(X86::MovStore(W::k8, a, kRax)); break;
    default:
      // The double narrowed to a float, as the interpreter rounds it.
      FlushRegister(r);
      Emit(X86::Sse(X86Sse::kMovsdLoad, 0, Cell(r)));
      Emit(X86::Sse(X86Sse::kCvtsd2ss, 0, M::Reg(0)));
      Emit(X86::Sse(X86Sse::kMovssStore, 0, a));
      OnRegisterStored(r);
      return;
  }
  if (pair && type == 0 && r < 255) {
    Emit(X86::MovLoad(W::k64, kRax, Cell(r + 1)));
    Emit(X86::MovStore(W::k64, SlotOperand(slot, disp + 8), kRax));
  }
}

void X86GenericAssembler::CopyDwords(bool, uint32_t dstBase, int32_t dstDisp, int32_t dstIndex, uint32_t dstScale,
                                     bool, uint32_t srcBase, int32_t srcDisp, int32_t srcIndex, uint32_t srcScale,
                                     uint32_t count, uint32_t scratch) {
  auto operand = [](uint32_t base, int32_t index, uint32_t scale, int32_t disp) {
    return index < 0 ? M::Mem(static_cast<uint8_t>(base), disp)
                     : M::Mem(static_cast<uint8_t>(base), static_cast<uint8_t>(index), static_cast<uint8_t>(scale),
                              disp);
  };
  const auto s = static_cast<uint8_t>(scratch);
  uint32_t i = 0;
  // Whole 64-bit words first, then a last dword.
  for (; i + 2 <= count; i += 2) {
    Emit(X86::MovLoad(W::k64, s, operand(srcBase, srcIndex, srcScale, srcDisp + static_cast<int32_t>(4 * i))));
    Emit(X86::MovStore(W::k64, operand(dstBase, dstIndex, dstScale, dstDisp + static_cast<int32_t>(4 * i)), s));
  }
  if (i < count) {
    Emit(X86::MovLoad(W::k32, s, operand(srcBase, srcIndex, srcScale, srcDisp + static_cast<int32_t>(4 * i))));
    Emit(X86::MovStore(W::k32, operand(dstBase, dstIndex, dstScale, dstDisp + static_cast<int32_t>(4 * i)), s));
  }
}

// --- register operations

void X86GenericAssembler::Move(uint32_t rD, uint32_t rS, bool pair) {
  if (rD == rS) return;
  LoadCellToRax(rS);
  StoreRaxToCell(rD);
  if (pair && rD < 255 && rS < 255) {
    LoadCellToRax(rS + 1);
    StoreRaxToCell(rD + 1);
  }
}

// Shifts by the instruction's count byte: 64 or more shifts everything out
// (the sign for an arithmetic shift right).
void X86GenericAssembler::ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    if (count >= 64) {
      Emit(X86::MovStoreImm(W::k64, Cell(rD + k), 0));
      continue;
    }
    LoadCellToRax(rS + k);
    if (count) Emit(X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(kRax), static_cast<uint8_t>(count)));
    StoreRaxToCell(rD + k);
  }
}

void X86GenericAssembler::ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    LoadCellToRax(rS + k);
    const uint32_t n = count >= 64 ? 63 : count;
    if (n) Emit(X86::ShiftImm(X86Shift::kSar, W::k64, M::Reg(kRax), static_cast<uint8_t>(n)));
    StoreRaxToCell(rD + k);
  }
}

void X86GenericAssembler::ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    if (count >= 64) {
      Emit(X86::MovStoreImm(W::k64, Cell(rD + k), 0));
      continue;
    }
    LoadCellToRax(rS + k);
    if (count) Emit(X86::ShiftImm(X86Shift::kShl, W::k64, M::Reg(kRax), static_cast<uint8_t>(count)));
    StoreRaxToCell(rD + k);
  }
}

void X86GenericAssembler::AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    LoadCellToRax(rS + k);
    // The immediate is sign-extended to 64 bits: a negative one borrows.
    Emit(X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRax), imm));
    StoreRaxToCell(rD + k);
  }
}

// sp moves in its low word first; the check follows for every immediate,
// as the interpreter raises 0x1 for sp past either end after any move.
// A sp left off an 8-byte boundary raises 0x2000 (and 0x1 when outside as
// well) and leaves after the instruction right here, as the interpreter
// stops there: its restart reads the stack block from sp again, which
// compiled code, keeping its stack record, would not.
Fixup X86GenericAssembler::AddStackPointer(int64_t vmAddress, int32_t imm) {
  SyncBlockEdge();
  LoadSpLow(kRax);
  if (imm) {
    Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), imm));
    StoreSpLow(kRax, kRdx);
  }
  // The offset from the block's base must be a multiple of 8 (a block read
  // back from a saved state may start at any offset). EAX is the new low
  // word: testing it does not wait for the store.
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::TestImm(W::k32, M::Reg(kRdx), 7));
  const X86Code aligned = X86::Jcc(kCondE, nullptr);
  uint8_t* alignedAt = Emit(aligned);
  SetStatus(ZCSMirel2Processor::STATUS_MISALIGNED_STACK);
  const Fixup outside = EmitStackCheck(0, nullptr);
  EmitExit(vmAddress + 5);
  BindFixup(outside, output->GetPosition());
  SetStatus(ZCSMirel2Processor::STATUS_STACK_EXTENSION);
  EmitExit(vmAddress + 5);
  BindFixup(FieldOf(alignedAt, aligned), output->GetPosition());
  const Fixup outsideAfter = EmitStackCheck(0, nullptr);
  // sp lies in its block here: its host address from the new offset.
  if (imm) DeriveSpHost();
  m_spHeld = true;
  m_spWrittenHere = true;
  return outsideAfter;
}

void X86GenericAssembler::MoveImm64(uint32_t rD, uint32_t low32, uint32_t high32) {
  Emit(X86::MovImm(W::k64, kRax, uint64_t{high32} << 32 | low32));
  StoreRaxToCell(rD);
}

void X86GenericAssembler::CompareToMask(uint32_t rD, uint32_t rS, bool pair, X86Condition cc) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    LoadCellToRax(rD + k);
    Emit(X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kRcx), kRcx));
    Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRax, Cell(rS + k)));
    Emit(X86::Setcc(cc, M::Reg(kRcx)));
    Emit(X86::Unary(X86Unary::kNeg, W::k64, M::Reg(kRcx)));
    Emit(X86::MovStore(W::k64, Cell(rD + k), kRcx));
    OnRegisterStored(rD + k);
  }
  if (!(pair && rD < 255 && rS < 255)) NoteCompareMask(rD);
}

void X86GenericAssembler::IntegerBinary(uint32_t rD, uint32_t rS, bool pair, X86Alu op) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    LoadCellToRax(rD + k);
    Emit(X86::AluLoad(op, W::k64, kRax, Cell(rS + k)));
    StoreRaxToCell(rD + k);
    OnRegisterStored(rD + k);
  }
}

void X86GenericAssembler::Add(uint32_t rD, uint32_t rS, bool pair) { IntegerBinary(rD, rS, pair, X86Alu::kAdd); }
void X86GenericAssembler::Sub(uint32_t rD, uint32_t rS, bool pair) { IntegerBinary(rD, rS, pair, X86Alu::kSub); }
void X86GenericAssembler::And(uint32_t rD, uint32_t rS, bool pair) { IntegerBinary(rD, rS, pair, X86Alu::kAnd); }
void X86GenericAssembler::Or(uint32_t rD, uint32_t rS, bool pair) { IntegerBinary(rD, rS, pair, X86Alu::kOr); }
void X86GenericAssembler::Xor(uint32_t rD, uint32_t rS, bool pair) { IntegerBinary(rD, rS, pair, X86Alu::kXor); }

// SSE2 with the destination first quiets a NaN operand and gives the
// destination's when both are NaN, as the interpreter.
void X86GenericAssembler::DoubleBinary(uint32_t rD, uint32_t rS, bool pair, X86SseOp op) {
  for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
    Emit(X86::Sse(X86Sse::kMovsdLoad, 0, Cell(rD + k)));
    Emit(X86::Sse(op, 0, Cell(rS + k)));
    Emit(X86::Sse(X86Sse::kMovsdStore, 0, Cell(rD + k)));
    OnRegisterStored(rD + k);
  }
}

void X86GenericAssembler::AddDouble(uint32_t rD, uint32_t rS, bool pair) { DoubleBinary(rD, rS, pair, X86Sse::kAddsd); }
void X86GenericAssembler::SubDouble(uint32_t rD, uint32_t rS, bool pair) { DoubleBinary(rD, rS, pair, X86Sse::kSubsd); }
void X86GenericAssembler::MulDouble(uint32_t rD, uint32_t rS, bool pair) { DoubleBinary(rD, rS, pair, X86Sse::kMulsd); }
void X86GenericAssembler::DivDouble(uint32_t rD, uint32_t rS, bool pair) { DoubleBinary(rD, rS, pair, X86Sse::kDivsd); }

void X86GenericAssembler::CompareNE(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondNE); }
void X86GenericAssembler::CompareEQ(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondE); }
void X86GenericAssembler::CompareLT(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondL); }
void X86GenericAssembler::CompareLE(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondLE); }
void X86GenericAssembler::CompareGT(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondG); }
void X86GenericAssembler::CompareGE(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondGE); }
void X86GenericAssembler::CompareC(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondB); }
void X86GenericAssembler::CompareCZ(uint32_t rD, uint32_t rS, bool pair) { CompareToMask(rD, rS, pair, kCondBE); }

// --- control transfers

void X86GenericAssembler::JumpRegister(uint32_t r) {
  Emit(X86::MovLoad(W::k64, kRax, Cell(r)));
  Emit(X86::MovRR(W::k64, kRdx, kRax));
  Emit(X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(kRdx), 32));
  Emit(X86::MovStore(W::k32, Ctx(kIpOffset), kRax));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, kRdx, Ctx(kIpSegment)));
  const X86Code je = X86::Jcc(kCondE, nullptr);
  uint8_t* at = Emit(je);
  Emit(X86::MovStore(W::k32, Ctx(kIpSegment), kRdx));
  SetStatus(ZCSMirel2Processor::STATUS_FAR_JUMP);
  BindFixup(FieldOf(at, je), output->GetPosition());
}

void X86GenericAssembler::SysCall(uint32_t number) {
  Emit(X86::MovStoreImm(W::k32, Ctx(kSysCallNumber), static_cast<int32_t>(number)));
  SetStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
}

void X86GenericAssembler::SysCallRegister(uint32_t r) {
  Emit(X86::MovLoad(W::k32, kRax, Cell(r)));
  Emit(X86::MovStore(W::k32, Ctx(kSysCallNumber), kRax));
  SetStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
}

// Pops the return address and continues there: straight into the entry
// stub when the target is an entry (the bitmap marks it) of the code
// segment that runs, else out to the interpreter with ip set. A pop outside
// the stack block raises 0x100 with ip on the return, as the interpreter.
void X86GenericAssembler::Return() {
  FlushRegisters();
  // R14 still holds sp: the pop takes it from there instead of waiting for
  // the cell's store.
  const bool spHeld = m_spHeld;
  ForgetState();
  m_spHeld = spHeld;
  SyncBlockEdge();
  // The slot at sp's host address, below the block's end.
  Emit(X86::Lea(kRcx, M::Mem(kR15, 8)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackEnd)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  const Fixup toSlow = FieldOf(Emit(ja), ja);
  Emit(X86::MovRR(W::k64, kR15, kRcx));
  Emit(X86::Lea(kR14, M::Mem(kR14, 8)));
  Emit(X86::MovStore(W::k64, Cell(kRegisterSp), kR14));
  // Otherwise the interpreter's test against the stack record, and the
  // address derived again.
  Fixup skip = nullptr;
  CodeBuffer* main = BeginSlowPath(&toSlow, 1, &skip);
  LoadSpLow(kRax);
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::Lea(kRcx, M::Mem(kRdx, 8)));
  Emit(X86::MovLoad(W::k32, kRsi, Ctx(kStack + kRecLength)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, M::Reg(kRsi)));
  const X86Code toFault = X86::Jcc(kCondA, nullptr);
  uint8_t* faultAt = Emit(toFault);
  Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), 8));
  StoreSpLow(kRax, kRsi);
  DeriveSpHost();
  EndSlowPath(main, skip);
  m_spHeld = true;
  m_spWrittenHere = true;
  Emit(X86::MovLoad(W::k64, kRax, M::Mem(kR15, -8)));
  Emit(X86::MovRR(W::k64, kRdx, kRax));
  Emit(X86::ShiftImm(X86Shift::kShr, W::k64, M::Reg(kRdx), 32));
  Emit(X86::MovRR(W::k32, kRax, kRax));
  Emit(X86::MovStore(W::k32, Ctx(kIpOffset), kRax));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, kRdx, Ctx(kIpSegment)));
  const X86Code toFar = X86::Jcc(kCondNE, nullptr);
  uint8_t* farAt = Emit(toFar);
  EmitHostReturn();
  Fixup notEntry[kEnterFixups];
  const uint32_t notEntryCount = EmitEnterEntry(notEntry);
  // FAULT
  BindFixup(FieldOf(faultAt, toFault), output->GetPosition());
  SetStatus(ZCSMirel2Processor::STATUS_READ_FAULT);
  EmitExit(m_currentInstruction);
  // FAR: another segment, then as NOTENTRY.
  BindFixup(FieldOf(farAt, toFar), output->GetPosition());
  SetStatus(ZCSMirel2Processor::STATUS_FAR_JUMP);
  uint8_t* notEntryTarget = output->GetPosition();
  for (uint32_t i = 0; i < notEntryCount; ++i) BindFixup(notEntry[i], notEntryTarget);
  Emit(X86::MovStore(W::k32, Ctx(kIpSegment), kRdx));
}

uint32_t X86GenericAssembler::EmitEnterEntry(Fixup* notEntry) {
  uint32_t notEntryCount = 0;
  auto exitIf = [&](X86Condition cc) {
    const X86Code j = X86::Jcc(cc, nullptr);
    notEntry[notEntryCount++] = FieldOf(Emit(j), j);
  };
  // A return or a call may close a loop (push; ret, or a call and return
  // cycle) that never branches backward: it makes the backward branch's
  // interrupt test before it enters a stub, and leaves to the interpreter,
  // which stops at the target, when a status bit or the world lock is
  // pending.
  Emit(X86::MovLoad(W::k32, kRcx, Ctx(kStatus)));
  Emit(X86::MovImm64Fixed(kRsi, reinterpret_cast<uint64_t>(&ZCSMirel2Processor::maskGlobalInterrupt)));
  Emit(X86::AluLoad(X86Alu::kOr, W::k32, kRcx, M::Mem(kRsi)));
  exitIf(kCondNE);
  // The offset must lie in the code block with its 4 table bytes inside
  // the table's capacity (the length rounded up to 16), as the 0xFF
  // handler demands, and the bitmap must mark it.
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, kRax, Ctx(kLengthCode)));
  exitIf(kCondAE);
  Emit(X86::MovLoad(W::k32, kRcx, Ctx(kLengthCode)));
  Emit(X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRcx), 15));
  Emit(X86::AluImm(X86Alu::kAnd, W::k64, M::Reg(kRcx), -16));
  Emit(X86::Lea(kRsi, M::Mem(kRax, 4)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRsi, M::Reg(kRcx)));
  exitIf(kCondA);
  Emit(X86::MovLoad(W::k64, kRsi, Ctx(kEntryBitmap)));
  Emit(X86::Test(W::k64, M::Reg(kRsi), kRsi));
  exitIf(kCondE);
  Emit(X86::MovRR(W::k32, kRcx, kRax));
  Emit(X86::ShiftImm(X86Shift::kShr, W::k32, M::Reg(kRcx), 3));
  Emit(X86::Movzx(kRsi, W::k8, M::Mem(kRsi, kRcx, 0, 0)));
  Emit(X86::MovRR(W::k32, kRcx, kRax));
  Emit(X86::AluImm(X86Alu::kAnd, W::k32, M::Reg(kRcx), 7));
  Emit(X86::ShiftCl(X86Shift::kShr, W::k32, M::Reg(kRsi)));
  Emit(X86::TestImm(W::k32, M::Reg(kRsi), 1));
  exitIf(kCondE);
  // The bitmap exists only with a table and a code base: both non-null.
  Emit(X86::MovImm64Fixed(kRsi, reinterpret_cast<uint64_t>(&ZCSMirel2Processor::g_pNativeCodeBase)));
  Emit(X86::MovLoad(W::k64, kRsi, M::Mem(kRsi)));
  Emit(X86::Test(W::k64, M::Reg(kRsi), kRsi));
  exitIf(kCondE);
  Emit(X86::MovLoad(W::k64, kRcx, Ctx(kNativeEntry)));
  Emit(X86::Test(W::k64, M::Reg(kRcx), kRcx));
  exitIf(kCondE);
  // The stub past its prologue: the frame of this run stays, its saved
  // registers are the host's as at the first entry.
  Emit(X86::MovLoad(W::k32, kRax, M::Mem(kRcx, kRax, 0, 0)));
  Emit(X86::Lea(kRax, M::Mem(kRax, kRsi, 0, static_cast<int32_t>(StubPrologueBytes()))));
  if (m_hostCallReturn >= 0) {
    const Fixup deep = EmitHostCall(nullptr);
    BindFixup(deep, output->GetPosition());
  }
  Emit(X86::JmpIndirect(M::Reg(kRax)));
  return notEntryCount;
}

void X86GenericAssembler::PrepareHostCall(int64_t returnVmAddress) {
  m_hostCallReturn = returnVmAddress;
  m_continuation = nullptr;
}

Fixup X86GenericAssembler::TakeCallContinuation() {
  const Fixup continuation = m_continuation;
  m_hostCallReturn = -1;
  m_continuation = nullptr;
  return continuation;
}

bool X86GenericAssembler::BindCallContinuation(Fixup fixup, const uint8_t* stub) {
  return BindFixup(fixup, stub + StubPrologueBytes());
}

// A host call into the stub (past its prologue; null: the address in
// RAX) under a frame of the expected return offset, while the host frames
// below the base take less than kHostCallBytes: the callee's return comes
// back here when it returns to that offset, predicted by the processor's
// return stack, and jumps into the return address's stub (the
// continuation, bound by the compiler). Answers the fix-up taken when the
// host frames are too deep, where the caller jumps as before. RCX is
// destroyed.
Fixup X86GenericAssembler::EmitHostCall(const uint8_t* inside) {
  // Too deep when RSP + kHostCallBytes reaches the base (RSP lies below
  // it): one compare with the base in memory.
  Emit(X86::Lea(kRcx, M::Mem(kRsp, kHostCallBytes)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackBase)));
  const X86Code jbe = X86::Jcc(kCondBE, nullptr);
  const Fixup deep = FieldOf(Emit(jbe), jbe);
  // push imm32 (sign-extended; the return compares the low 32 bits).
  X86Code push;
  push.bytes[0] = 0x68;
  const auto offset = static_cast<uint32_t>(m_hostCallReturn);
  for (int i = 0; i < 4; ++i) push.bytes[1 + i] = static_cast<uint8_t>(offset >> (8 * i));
  push.length = 5;
  Emit(push);
  if (inside) {
    const X86Code call = X86::CallRel(nullptr);
    BindFixup(FieldOf(Emit(call), call), inside);
  } else {
    Emit(X86::CallIndirect(M::Reg(kRax)));
  }
  const X86Code jmp = X86::JmpRel(nullptr);
  m_continuation = FieldOf(Emit(jmp), jmp);
  return deep;
}

// EAX = the popped return offset, RDX its segment (the running one): when
// a host call's frame lies on top of the host stack (RSP below the base)
// and expects this offset, and no status bit or world lock is pending,
// returns to that call (dropping its expected offset). Anything else goes
// on to the entry tests. RCX and RSI are destroyed.
void X86GenericAssembler::EmitHostReturn() {
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRsp, Ctx(kNativeStackBase)));
  const X86Code atBase = X86::Jcc(kCondE, nullptr);
  uint8_t* atBaseAt = Emit(atBase);
  Emit(X86::AluLoad(X86Alu::kCmp, W::k32, kRax, M::Mem(kRsp, 8)));
  const X86Code other = X86::Jcc(kCondNE, nullptr);
  uint8_t* otherAt = Emit(other);
  Emit(X86::MovLoad(W::k32, kRcx, Ctx(kStatus)));
  Emit(X86::MovImm64Fixed(kRsi, reinterpret_cast<uint64_t>(&ZCSMirel2Processor::maskGlobalInterrupt)));
  Emit(X86::AluLoad(X86Alu::kOr, W::k32, kRcx, M::Mem(kRsi)));
  const X86Code pending = X86::Jcc(kCondNE, nullptr);
  uint8_t* pendingAt = Emit(pending);
  X86Code ret;  // ret 8
  ret.bytes[0] = 0xC2;
  ret.bytes[1] = 8;
  ret.bytes[2] = 0;
  ret.length = 3;
  Emit(ret);
  uint8_t* after = output->GetPosition();
  BindFixup(FieldOf(atBaseAt, atBase), after);
  BindFixup(FieldOf(otherAt, other), after);
  BindFixup(FieldOf(pendingAt, pending), after);
}

// ip is the target already: the interpreter would find it there.
void X86GenericAssembler::EnterCallTarget(int64_t targetVmAddress) {
  StoreInstructionPointer(targetVmAddress);
  Emit(X86::MovImm(W::k32, kRax, static_cast<uint32_t>(targetVmAddress)));
  Fixup notEntry[kEnterFixups];
  const uint32_t notEntryCount = EmitEnterEntry(notEntry);
  uint8_t* exit = output->GetPosition();
  for (uint32_t i = 0; i < notEntryCount; ++i) BindFixup(notEntry[i], exit);
  EmitExit(-1);
}

// Only the interrupt test remains of the checks: the stub is this code's
// own, its entry marked in the bitmap while the code can run at all.
bool X86GenericAssembler::EnterCompiledTarget(int64_t targetVmAddress, const uint8_t* stub) {
  const uint8_t* inside = stub + StubPrologueBytes();
  const uint8_t* at = output->GetPosition();
  // The jump's distance from about here (the buffers lie in one arena).
  const int64_t distance = inside - at;
  if (distance < INT32_MIN / 2 || distance > INT32_MAX / 2) return false;
  StoreInstructionPointer(targetVmAddress);
  Emit(X86::MovLoad(W::k32, kRcx, Ctx(kStatus)));
  Emit(X86::MovImm64Fixed(kRsi, reinterpret_cast<uint64_t>(&ZCSMirel2Processor::maskGlobalInterrupt)));
  Emit(X86::AluLoad(X86Alu::kOr, W::k32, kRcx, M::Mem(kRsi)));
  const X86Code jnz = X86::Jcc(kCondNE, nullptr);
  uint8_t* pending = Emit(jnz);
  if (m_hostCallReturn >= 0) {
    const Fixup deep = EmitHostCall(inside);
    BindFixup(deep, output->GetPosition());
  }
  const X86Code jmp = X86::JmpRel(nullptr);
  if (!BindFixup(FieldOf(Emit(jmp), jmp), inside)) return false;
  BindFixup(FieldOf(pending, jnz), output->GetPosition());
  EmitExit(-1);
  return true;
}

// The slot below sp takes {return offset, code segment}.
Fixup X86GenericAssembler::PushReturn(int64_t returnVmAddress) {
  const Fixup fixup = PushAbove(~0u, 0, 1);
  Emit(X86::MovStoreImm(W::k32, M::Mem(kRcx), static_cast<int32_t>(returnVmAddress)));
  Emit(X86::MovLoad(W::k32, kRax, Ctx(kIpSegment)));
  Emit(X86::MovStore(W::k32, M::Mem(kRcx, 4), kRax));
  return fixup;
}

// r in the upper slot, the return address in the lower one, one check.
Fixup X86GenericAssembler::PushArgumentAndReturn(uint32_t r, int64_t returnVmAddress) {
  const Fixup fixup = PushAbove(r, 1, 1);
  Emit(X86::MovStoreImm(W::k32, M::Mem(kRcx), static_cast<int32_t>(returnVmAddress)));
  Emit(X86::MovLoad(W::k32, kRax, Ctx(kIpSegment)));
  Emit(X86::MovStore(W::k32, M::Mem(kRcx, 4), kRax));
  return fixup;
}

// As the interpreter: the n slots below sp must lie inside the block
// (offset - base + 8n <= length, 64-bit, so both ends are checked); no slot
// needs sp's offset at most the length. RCX is left at the host address
// of the new top.
Fixup X86GenericAssembler::Push(uint32_t r, uint32_t count) { return PushAbove(r, count, 0); }

Fixup X86GenericAssembler::PushAbove(uint32_t r, uint32_t count, uint32_t below) {
  const uint32_t slots = count + below;
  const auto bytes = static_cast<int32_t>(8 * slots);
  SyncBlockEdge();
  // The new top at or above the block's base: sp lies in the block, so the
  // slots below it do.
  Emit(X86::Lea(kRcx, M::Mem(kR15, -bytes)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackLow)));
  const X86Code jb = X86::Jcc(kCondB, nullptr);
  const Fixup toSlow = FieldOf(Emit(jb), jb);
  if (r != ~0u && count)
    CopyDwords(true, kRcx, static_cast<int32_t>(8 * below), -1, 0, true, kRbx, static_cast<int32_t>(8 * r), -1, 0,
               2 * count, kRsi);
  if (bytes) {
    Emit(X86::MovRR(W::k64, kR15, kRcx));
    Emit(X86::Lea(kR14, M::Mem(kR14, -bytes)));
    Emit(X86::MovStore(W::k64, Cell(kRegisterSp), kR14));
  }
  Fixup skip = nullptr;
  CodeBuffer* main = BeginSlowPath(&toSlow, 1, &skip);
  const Fixup fault = PushChecked(r, count, below);
  DeriveSpHost();
  Emit(X86::MovRR(W::k64, kRcx, kR15));
  EndSlowPath(main, skip);
  m_spHeld = true;
  m_spWrittenHere = true;
  return fault;
}

// The push against the stack record, as the interpreter tests it.
Fixup X86GenericAssembler::PushChecked(uint32_t r, uint32_t count, uint32_t below) {
  const uint32_t slots = count + below;
  LoadSpLow(kRax);
  Emit(X86::AluImm(X86Alu::kSub, W::k32, M::Reg(kRax), static_cast<int32_t>(8 * slots)));
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::Lea(kRcx, M::Mem(kRdx, static_cast<int32_t>(8 * slots))));
  Emit(X86::MovLoad(W::k32, kRsi, Ctx(kStack + kRecLength)));
  if (slots == 0) Emit(X86::MovRR(W::k64, kRcx, kRdx));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, M::Reg(kRsi)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  const Fixup fixup = FieldOf(Emit(ja), ja);
  Emit(X86::MovLoad(W::k64, kRcx, Ctx(kStack + kRecHost)));
  Emit(X86::AluStore(X86Alu::kAdd, W::k64, M::Reg(kRcx), kRdx));
  // The registers as they were (sp among them), then sp's low word.
  if (r != ~0u && count)
    CopyDwords(true, kRcx, static_cast<int32_t>(8 * below), -1, 0, true, kRbx, static_cast<int32_t>(8 * r), -1, 0,
               2 * count, kRsi);
  StoreSpLow(kRax, kRdx);
  return fixup;
}

// The slot at sp (offset + 8 <= length, 64-bit) with sp aligned: then the
// drop stays inside the block and the push has its room. sp itself is not
// written.
Fixup X86GenericAssembler::DropSlotAndPush(uint32_t r) {
  SyncBlockEdge();
  Fixup toSlow[2];
  EmitHeldSlotCheck(8, toSlow);
  Emit(X86::MovLoad(W::k64, kRsi, Cell(r)));
  Emit(X86::MovStore(W::k64, M::Mem(kR15), kRsi));
  Fixup skip = nullptr;
  CodeBuffer* main = BeginSlowPath(toSlow, 2, &skip);
  const Fixup outside = EmitSlotCheck(8);
  Emit(X86::MovLoad(W::k64, kRcx, Ctx(kStack + kRecHost)));
  Emit(X86::MovLoad(W::k64, kRsi, Cell(r)));
  Emit(X86::MovStore(W::k64, M::Mem(kRcx, kRdx, 0, 0), kRsi));
  EndSlowPath(main, skip);
  // sp has not moved: R14 and R15 hold it still.
  m_spHeld = true;
  m_spWrittenHere = true;
  return outside;
}

// With sp held: its offset (R15 - the block's host) a multiple of 8 and
// the bytes from sp inside the block; each failure (or bounds that fail
// every check) jumps to one of the two fix-ups. RCX = R15 + bytes, RDX
// destroyed.
void X86GenericAssembler::EmitHeldSlotCheck(int32_t bytes, Fixup* toSlow) {
  Emit(X86::MovRR(W::k64, kRdx, kR15));
  Emit(X86::AluLoad(X86Alu::kSub, W::k64, kRdx, Ctx(kNativeStackLow)));
  Emit(X86::TestImm(W::k32, M::Reg(kRdx), 7));
  const X86Code jnz = X86::Jcc(kCondNE, nullptr);
  toSlow[0] = FieldOf(Emit(jnz), jnz);
  Emit(X86::Lea(kRcx, M::Mem(kR15, bytes)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackEnd)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  toSlow[1] = FieldOf(Emit(ja), ja);
}

// The slot at sp + 8 (offset + 16 <= length) with sp aligned: the drop and
// the pop both stay inside the block.
Fixup X86GenericAssembler::DropSlotAndPop(uint32_t r) {
  SyncBlockEdge();
  OnRegisterStored(r);
  Fixup toSlow[2];
  EmitHeldSlotCheck(16, toSlow);
  Emit(X86::MovLoad(W::k64, kRsi, M::Mem(kR15, 8)));
  Emit(X86::MovStore(W::k64, Cell(r), kRsi));
  Emit(X86::Lea(kR15, M::Mem(kR15, 16)));
  Emit(X86::Lea(kR14, M::Mem(kR14, 16)));
  Emit(X86::MovStore(W::k64, Cell(kRegisterSp), kR14));
  Fixup skip = nullptr;
  CodeBuffer* main = BeginSlowPath(toSlow, 2, &skip);
  m_spHeld = true;
  const Fixup outside = EmitSlotCheck(16);
  Emit(X86::MovLoad(W::k64, kRcx, Ctx(kStack + kRecHost)));
  Emit(X86::MovLoad(W::k64, kRsi, M::Mem(kRcx, kRdx, 0, 8)));
  Emit(X86::MovStore(W::k64, Cell(r), kRsi));
  Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), 16));
  StoreSpLow(kRax, kRdx);
  DeriveSpHost();
  EndSlowPath(main, skip);
  m_spHeld = true;
  m_spWrittenHere = true;
  return outside;
}

// EAX = sp's low word, RDX = its offset in the stack block; the fix-up is
// taken when the offset is no multiple of 8 (the block's base need not be
// one) or offset + bytes exceeds the length.
Fixup X86GenericAssembler::EmitSlotCheck(int32_t bytes) {
  LoadSpLow(kRax);
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::TestImm(W::k32, M::Reg(kRdx), 7));
  const X86Code jnz = X86::Jcc(kCondNE, nullptr);
  const Fixup misaligned = FieldOf(Emit(jnz), jnz);
  Emit(X86::Lea(kRcx, M::Mem(kRdx, bytes)));
  Emit(X86::MovLoad(W::k32, kRsi, Ctx(kStack + kRecLength)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, M::Reg(kRsi)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  uint8_t* jaAt = Emit(ja);
  // A misaligned sp jumps to that "ja" with the flags of its TEST (carry
  // and zero clear), so it is taken: both failures leave by one fix-up.
  BindFixup(misaligned, jaAt);
  return FieldOf(jaAt, ja);
}

Fixup X86GenericAssembler::Pop(uint32_t r, uint32_t count) {
  SyncBlockEdge();
  const bool coversSp = count && r <= kRegisterSp && kRegisterSp - r < count;
  for (uint32_t i = 0; i < count; ++i) OnRegisterStored(r + i);
  const auto bytes = static_cast<int32_t>(8 * count);
  // The slots from sp's host address up to the block's end (for no slot,
  // sp's offset below the length).
  Emit(X86::Lea(kRcx, M::Mem(kR15, count ? bytes : 1)));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, Ctx(kNativeStackEnd)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  const Fixup toSlow = FieldOf(Emit(ja), ja);
  if (count) {
    CopyDwords(true, kRbx, static_cast<int32_t>(8 * r), -1, 0, true, kR15, 0, -1, 0, 2 * count, kRsi);
    Emit(X86::MovRR(W::k64, kR15, kRcx));
    if (coversSp) {
      // The popped high word with the new low word, from the old one (R14);
      // the bounds again for the new segment.
      Emit(X86::MovRR(W::k32, kRax, kR14));
      Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), bytes));
      m_spHeld = false;
      StoreSpLow(kRax, kRdx);
      DeriveSpHost();
    } else {
      Emit(X86::Lea(kR14, M::Mem(kR14, bytes)));
      Emit(X86::MovStore(W::k64, Cell(kRegisterSp), kR14));
    }
  }
  Fixup skip = nullptr;
  CodeBuffer* main = BeginSlowPath(&toSlow, 1, &skip);
  // As at the instruction's start: a range over sp takes the popped high
  // word from the cell.
  m_spHeld = true;
  m_spWrittenHere = false;
  const Fixup fault = PopChecked(r, count);
  DeriveSpHost();
  EndSlowPath(main, skip);
  m_spHeld = true;
  m_spWrittenHere = true;
  return fault;
}

// The pop against the stack record, as the interpreter tests it. R14
// holds the old sp.
Fixup X86GenericAssembler::PopChecked(uint32_t r, uint32_t count) {
  LoadSpLow(kRax);
  Emit(X86::MovRR(W::k32, kRdx, kRax));
  Emit(X86::AluLoad(X86Alu::kSub, W::k32, kRdx, Ctx(kStack + kRecBase)));
  Emit(X86::MovLoad(W::k32, kRsi, Ctx(kStack + kRecLength)));
  // The offset below the length, and the slots inside: off + 8n <= length.
  Emit(X86::Lea(kRcx, M::Mem(kRdx, static_cast<int32_t>(count ? 8 * count : 1))));
  Emit(X86::AluLoad(X86Alu::kCmp, W::k64, kRcx, M::Reg(kRsi)));
  const X86Code ja = X86::Jcc(kCondA, nullptr);
  const Fixup fixup = FieldOf(Emit(ja), ja);
  for (uint32_t i = 0; i < count; ++i) OnRegisterStored(r + i);
  Emit(X86::MovLoad(W::k64, kRcx, Ctx(kStack + kRecHost)));
  Emit(X86::AluStore(X86Alu::kAdd, W::k64, M::Reg(kRcx), kRdx));
  if (count) CopyDwords(true, kRbx, static_cast<int32_t>(8 * r), -1, 0, true, kRcx, 0, -1, 0, 2 * count, kRsi);
  // sp's low word from the old one, even when the range popped sp itself.
  Emit(X86::AluImm(X86Alu::kAdd, W::k32, M::Reg(kRax), static_cast<int32_t>(8 * count)));
  StoreSpLow(kRax, kRdx);
  return fixup;
}

}  // namespace ZCSMirel2JIT
