// The handlers of the primary opcodes and the general load and store
// routines.
//
// A handler runs with status 0 (the loop stops at any bit) and with the
// whole instruction inside the code image (the loop checks it), reads its
// operands at code image + ip.offset and advances ip itself. A faulting
// instruction sets its bit and changes nothing: no register, no memory, not
// ip. Only "add.sp" raises its bits after it has moved sp and ip.
//
// All arithmetic is on uint64_t, so nothing overflows a signed type; shifts
// of 64 or more and INT64_MIN / -1 are handled before the host operation.
#include <cmath>
#include <cstring>
#include <limits>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"

namespace ZCSMirel2Processor {

std::atomic<const uint8_t*> g_pNativeCodeBase{nullptr};

uint64_t DoubleToInteger(double d) {
  const double r = std::nearbyint(d);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0x8000000000000000;
  return static_cast<uint64_t>(static_cast<int64_t>(r));
}

namespace {

using ZCSMirel2::OffsetOf;
using ZCSMirel2::SegmentOf;

constexpr uint64_t kSignBit = 0x8000000000000000;
constexpr char16_t kInvalidInstructionPointerText[] = u"命令ポインタが不正です";

// --- operands

inline const uint8_t* Code(const Context* c) { return c->m_pCodeImage + c->m_ip.offset; }
inline uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Sext32(const uint8_t* p) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(U32(p)))); }
inline uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Advance(Context* c, uint32_t length) { c->m_ip.offset += length; }
inline uint32_t SpLow(const Context* c) { return static_cast<uint32_t>(c->m_registers[REG_SP]); }
inline void SetSpLow(Context* c, uint32_t low) {
  c->m_registers[REG_SP] = (c->m_registers[REG_SP] & 0xFFFFFFFF00000000) | low;
}
// Replaces both halves of ip; a new code segment raises the far jump.
inline void JumpFar(Context* c, uint64_t target) {
  const uint32_t old = c->m_ip.segment;
  c->SetIP(target);
  if (c->m_ip.segment != old) c->OrStatus(STATUS_FAR_JUMP);
}

// --- width codes

inline uint64_t Widen(uint32_t w, uint64_t raw) {
  switch (w) {
    case 1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)));
    case 2: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)));
    case 3: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw)));
    case 4: {
      const uint32_t bits = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &bits, 4);
      return DoubleBits(static_cast<double>(f));
    }
    case 5: return static_cast<uint32_t>(raw);
    case 6: return static_cast<uint16_t>(raw);
    case 7: return static_cast<uint8_t>(raw);
    default: return raw;
  }
}
inline uint64_t Narrow(uint32_t w, uint64_t value) {
  if (w != 4) return value;
  const float f = DoubleToSingle(AsDouble(value));
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
// Copies of a fixed size per width: a copy of a variable size would be a
// library call on every access.
template <uint32_t N>
inline uint64_t ReadBytes(const uint8_t* host) {
  uint64_t raw = 0;
  std::memcpy(&raw, host, N);
  return raw;
}
inline uint64_t ReadWidth(uint32_t w, const uint8_t* host) {
  // The words and the unsigned bytes first, without the table jump.
  if (w == 0) return ReadBytes<8>(host);
  if (w == 7) return ReadBytes<1>(host);
  switch (kWidthBytes[w]) {
    case 8: return Widen(w, ReadBytes<8>(host));
    case 4: return Widen(w, ReadBytes<4>(host));
    case 2: return Widen(w, ReadBytes<2>(host));
    default: return Widen(w, ReadBytes<1>(host));
  }
}
inline void WriteWidth(uint32_t w, uint8_t* host, uint64_t value) {
  if (w == 0) return std::memcpy(host, &value, 8), void();
  if (w == 7) return std::memcpy(host, &value, 1), void();
  const uint64_t raw = Narrow(w, value);
  switch (kWidthBytes[w]) {
    case 8: std::memcpy(host, &raw, 8); break;
    case 4: std::memcpy(host, &raw, 4); break;
    case 2: std::memcpy(host, &raw, 2); break;
    default: std::memcpy(host, &raw, 1); break;
  }
}

// --- general load and store routines

template <uint32_t W>
uint64_t LoadRoutineW(Context* c, uint64_t address) noexcept {
  const uint32_t segment = SegmentOf(address);
  const uint32_t offset = OffsetOf(address);
  BlockRecord* record = &c->m_cacheRead[segment & 3];
  uint8_t* host = nullptr;
  if (record->segment == segment || c->m_refill(c, record, offset, segment))
    host = RecordAddress(*record, offset, kWidthBytes[W]);
  if (!host) {
    c->OrStatus(STATUS_READ_FAULT);
    return 0;
  }
  return ReadWidth(W, host);
}

template <uint32_t W>
void StoreRoutineW(Context* c, uint64_t address, uint64_t value) noexcept {
  const uint32_t segment = SegmentOf(address);
  const uint32_t offset = OffsetOf(address);
  BlockRecord* record = &c->m_cacheWrite[segment & 3];
  uint8_t* host = nullptr;
  if (record->segment == segment || c->m_refill(c, record, offset, segment))
    host = RecordAddress(*record, offset, kWidthBytes[W]);
  if (!host) {
    c->OrStatus(STATUS_WRITE_FAULT);
    return;
  }
  WriteWidth(W, host, value);
}

// The standard routine's hit, without the call: true when the context uses
// the standard routine of the width and the record of the segment holds the
// access. Anything else (a miss, a fault, a replaced routine) goes through
// the context's routine, which then decides.
// kStandard: the caller knows the routines are the standard ones.
template <bool kStandard = false>
inline bool LoadThroughCache(Context* c, uint32_t w, uint64_t address, uint64_t& value) {
  const uint32_t segment = SegmentOf(address);
  const BlockRecord& record = c->m_cacheRead[segment & 3];
  if (record.segment != segment || (!kStandard && c->m_load[w] != g_loadRoutines[w])) return false;
  const uint8_t* host = RecordAddress(record, OffsetOf(address), kWidthBytes[w]);
  if (!host) return false;
  value = ReadWidth(w, host);
  return true;
}

template <bool kStandard = false>
inline bool StoreThroughCache(Context* c, uint32_t w, uint64_t address, uint64_t value) {
  const uint32_t segment = SegmentOf(address);
  const BlockRecord& record = c->m_cacheWrite[segment & 3];
  if (record.segment != segment || (!kStandard && c->m_store[w] != g_storeRoutines[w])) return false;
  uint8_t* host = RecordAddress(record, OffsetOf(address), kWidthBytes[w]);
  if (!host) return false;
  WriteWidth(w, host, value);
  return true;
}

// --- memory: 0x80 to 0x8B

// Bit 2: store; bit 1: index byte; bit 0: displacement.
// The step at p: its length, or 0 when it faults (nothing changed then).
// The loop runs it inline with its own ip.
// sp is sp's value (the loop keeps its own copy of it).
template <uint8_t OP, bool kStandard = false>
[[gnu::always_inline]] inline uint32_t MemoryStep(Context* c, const uint8_t* p, uint64_t sp) {
  constexpr bool kStore = (OP & 4) != 0;
  constexpr bool kIndexed = (OP & 2) != 0;
  constexpr bool kDisplaced = (OP & 1) != 0;
  const uint8_t mode = p[1];
  const uint32_t base = (mode >> 3) & 15;
  uint64_t address = base == REG_SP ? sp : c->m_registers[base];
  uint32_t at = 2;
  if constexpr (kIndexed) {
    const uint8_t index = p[2];
    const uint32_t scale = (mode >> 7) << 1 | index >> 7;
    address += c->m_registers[index & 127] << scale;
    at = 3;
  }
  const uint8_t reg = p[at];
  if constexpr (kDisplaced) address += Sext32(p + at + 1);
  const uint32_t w = mode & 7;
  if constexpr (kStore) {
    if (!StoreThroughCache<kStandard>(c, w, address, c->m_registers[reg])) {
      c->m_store[w](c, address, c->m_registers[reg]);
      if (c->GetStatus() & STATUS_WRITE_FAULT) return 0;
    }
  } else {
    uint64_t value;
    if (!LoadThroughCache<kStandard>(c, w, address, value)) {
      value = c->m_load[w](c, address);
      if (c->GetStatus() & STATUS_READ_FAULT) return 0;
    }
    c->m_registers[reg] = value;
  }
  return 3 + kIndexed + 4 * kDisplaced;
}

template <uint8_t OP>
void OpMemory(Context* c) {
  if (const uint32_t n = MemoryStep<OP>(c, Code(c), c->m_registers[REG_SP])) Advance(c, n);
}

// 0x88 to 0x8B: bit 1 store, bit 0 scaled index byte.
template <uint8_t OP>
[[gnu::always_inline]] inline uint32_t LocalStep(Context* c, const uint8_t* p) {
  constexpr bool kStore = (OP & 2) != 0;
  constexpr bool kIndexed = (OP & 1) != 0;
  const uint8_t form = p[1];
  uint32_t offset = static_cast<uint32_t>(c->m_registers[REG_BP]);
  uint32_t at = 2;
  if constexpr (kIndexed) {
    offset += static_cast<uint32_t>(c->m_registers[p[2]]) << (form >> 5);
    at = 3;
  }
  const uint8_t reg = p[at];
  offset += U32(p + at + 1);
  const uint32_t w = form & 7;
  uint8_t* host = RecordAddress(c->m_stack, offset, kWidthBytes[w]);
  if (!host) {
    c->OrStatus(kStore ? STATUS_WRITE_FAULT : STATUS_READ_FAULT);
    return 0;
  }
  if constexpr (kStore)
    WriteWidth(w, host, c->m_registers[reg]);
  else
    c->m_registers[reg] = ReadWidth(w, host);
  return 7 + kIndexed;
}

template <uint8_t OP>
void OpLocal(Context* c) {
  if (const uint32_t n = LocalStep<OP>(c, Code(c))) Advance(c, n);
}

// --- stack

// The host address of bytes at sp.low = low inside the stack block, or null.
// The offset itself must lie below the length (an empty count included).
inline uint8_t* StackAt(Context* c, uint32_t low, uint64_t bytes) {
  const uint32_t off = low - c->m_stack.base;
  if (off >= c->m_stack.length || off + bytes > c->m_stack.length) return nullptr;
  return c->m_stack.host + off;
}

// Pushes one slot; false (0x1 set) when the stack block is full.
inline bool PushSlot(Context* c, uint64_t value) {
  const uint32_t low = SpLow(c) - 8;
  uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_STACK_EXTENSION);
    return false;
  }
  std::memcpy(host, &value, 8);
  SetSpLow(c, low);
  return true;
}

// Pops one slot; false (0x100 set) outside the block.
inline bool PopSlot(Context* c, uint64_t& value) {
  const uint32_t low = SpLow(c);
  uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_READ_FAULT);
    return false;
  }
  std::memcpy(&value, host, 8);
  SetSpLow(c, low + 8);
  return true;
}

void OpPush(Context* c) {
  if (PushSlot(c, c->m_registers[Code(c)[1]])) Advance(c, 2);
}

void OpPop(Context* c) {
  uint64_t value;
  if (!PopSlot(c, value)) return;
  c->m_registers[Code(c)[1]] = value;
  Advance(c, 2);
}

void OpPushRange(Context* c) {
  const uint8_t* p = Code(c);
  const uint32_t first = p[1], n = p[2];
  // A range past r255 would reach the handler table behind the registers.
  if (first + n > 256) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  const uint32_t low = SpLow(c) - 8 * n;
  // No slot needs no room: sp may be the empty stack's top, which no growth
  // (downwards, sp kept) would ever bring below the length.
  uint8_t* host = n ? StackAt(c, low, 8 * n) : nullptr;
  if (n ? !host : low - c->m_stack.base > c->m_stack.length) {
    c->OrStatus(STATUS_STACK_EXTENSION);
    return;
  }
  if (n) std::memcpy(host, &c->m_registers[first], 8 * n);
  SetSpLow(c, low);
  Advance(c, 3);
}

void OpPopRange(Context* c) {
  const uint8_t* p = Code(c);
  const uint32_t first = p[1], n = p[2];
  if (first + n > 256) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  const uint32_t low = SpLow(c);
  uint8_t* host = StackAt(c, low, 8 * n);
  if (!host) {
    c->OrStatus(STATUS_READ_FAULT);
    return;
  }
  if (n) std::memcpy(&c->m_registers[first], host, 8 * n);
  SetSpLow(c, low + 8 * n);
  Advance(c, 3);
}

// Moves sp; the caller advances ip by 5 before the bits count.
[[gnu::always_inline]] inline void AddSpStep(Context* c, const uint8_t* p) {
  SetSpLow(c, SpLow(c) + U32(p + 1));
  const uint32_t off = SpLow(c) - c->m_stack.base;
  uint32_t bits = 0;
  if (off > c->m_stack.length) bits |= STATUS_STACK_EXTENSION;
  if (off & 7) bits |= STATUS_MISALIGNED_STACK;
  if (bits) c->OrStatus(bits);
}

void OpAddSp(Context* c) {
  const uint8_t* p = Code(c);
  Advance(c, 5);
  AddSpStep(c, p);
}

// --- control

void OpJump(Context* c) { c->m_ip.offset += 5 + U32(Code(c) + 1); }
void OpJumpRegister(Context* c) { JumpFar(c, c->m_registers[Code(c)[1]]); }

template <bool kWhenSet>
void OpConditionalJump(Context* c) {
  const uint8_t* p = Code(c);
  const bool set = (c->m_registers[p[1]] & 1) != 0;
  c->m_ip.offset += 6 + (set == kWhenSet ? U32(p + 2) : 0);
}

void OpCall(Context* c) {
  const uint32_t target = U32(Code(c) + 1);
  const uint64_t back = uint64_t{c->m_ip.segment} << 32 | static_cast<uint32_t>(c->m_ip.offset + 5);
  if (PushSlot(c, back)) c->m_ip.offset = target;
}

void OpCallRegister(Context* c) {
  const uint64_t target = c->m_registers[Code(c)[1]];
  const uint64_t back = uint64_t{c->m_ip.segment} << 32 | static_cast<uint32_t>(c->m_ip.offset + 2);
  if (PushSlot(c, back)) JumpFar(c, target);
}

void OpRet(Context* c) {
  uint64_t target;
  if (PopSlot(c, target)) JumpFar(c, target);
}

void OpSyscall(Context* c) {
  c->m_numberSystemCall = U32(Code(c) + 1);
  Advance(c, 5);
  c->OrStatus(STATUS_SYSTEM_CALL);
}

void OpSyscallRegister(Context* c) {
  c->m_numberSystemCall = static_cast<uint32_t>(c->m_registers[Code(c)[1]]);
  Advance(c, 2);
  c->OrStatus(STATUS_SYSTEM_CALL);
}

void OpFence(Context* c) { Advance(c, 3); }

// The second-level groups: a sub-opcode without a routine, and a pair
// operation whose rd or rs is r255 (its pair would reach past the
// registers), are invalid and change nothing.
inline bool PairsFit(const uint8_t* p) { return p[2] != 255 && p[3] != 255; }

template <const std::array<GroupRoutine, 256>& kTable, uint8_t kPrefix>
void OpGroup(Context* c) {
  const uint8_t* p = Code(c);
  const GroupRoutine routine = kTable[p[1]];
  // Of these groups only 0xE4 has pair operations.
  if (!routine || (kPrefix == 0xE4 && UsesRegisterPairs(kPrefix, p[1]) && !PairsFit(p))) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  routine(&c->m_registers[p[2]], &c->m_registers[p[3]]);
  Advance(c, 4);
}

void OpPackedShiftGroup(Context* c) {
  const uint8_t* p = Code(c);
  const PackedShiftRoutine routine = g_packedShiftOps[p[1]];
  if (!routine) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  routine(&c->m_registers[p[2]], &c->m_registers[p[3]], p[4]);
  Advance(c, 5);
}

void OpVectorGroup(Context* c) {
  const uint8_t* p = Code(c);
  const VectorRoutine routine = g_vectorOps[p[1]];
  if (!routine || !PairsFit(p)) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  routine(c, &c->m_registers[p[2]], &c->m_registers[p[3]], p[4]);
  Advance(c, 5);
}

void OpMachineInterrupt(Context* c) { c->OrStatus(STATUS_MACHINE_INTERRUPT); }
void OpNop(Context* c) { Advance(c, 1); }

// Enters compiled code only at a position the compiler recorded.
void OpNativeEntry(Context* c) {
  const uint32_t at = c->m_ip.offset;
  const uint8_t* base = g_pNativeCodeBase.load(std::memory_order_acquire);
  // The table has the code block's capacity, at least the length rounded up
  // to 16: the 4 bytes of an entry must lie inside that.
  const uint64_t capacity = (uint64_t{c->m_lengthCode} + 15) & ~uint64_t{15};
  if (!base || !c->m_pNativeEntry || !c->m_pEntryBitmap || at >= c->m_lengthCode || at + uint64_t{4} > capacity ||
      !(c->m_pEntryBitmap[at >> 3] >> (at & 7) & 1)) {
    c->OrStatus(STATUS_INVALID_INSTRUCTION);
    return;
  }
  reinterpret_cast<NativeEntry>(const_cast<uint8_t*>(base) + U32(c->m_pNativeEntry + at))(c);
}

void OpObjectMode(Context* c) { c->OrStatus(STATUS_OBJECT_MODE); }
void OpInvalid(Context* c) { c->OrStatus(STATUS_INVALID_INSTRUCTION); }

// --- register operations

void OpMove(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = c->m_registers[p[2]];
  Advance(c, 3);
}

void OpMoveImmediate(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = U64(p + 2);
  Advance(c, 10);
}

void OpDoubleToInteger(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = DoubleToInteger(AsDouble(c->m_registers[p[2]]));
  Advance(c, 3);
}

void OpIntegerToDouble(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = DoubleBits(static_cast<double>(static_cast<int64_t>(c->m_registers[p[2]])));
  Advance(c, 3);
}

inline uint64_t ShiftRightLogical(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v >> n; }
inline uint64_t ShiftRightArithmetic(uint64_t v, uint32_t n) {
  const uint64_t fill = (v & kSignBit) ? ~uint64_t{0} : 0;
  if (n >= 64) return fill;
  if (n == 0) return v;
  return (v >> n) | (fill << (64 - n));
}
inline uint64_t ShiftLeft(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }

// 0x94 to 0x96: rd = rs shifted by imm8.
template <uint64_t (*F)(uint64_t, uint32_t)>
void OpShiftImmediate(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = F(c->m_registers[p[2]], p[3]);
  Advance(c, 4);
}

// 0xA8 to 0xAA: the count is masked to 6 bits.
template <uint64_t (*F)(uint64_t, uint32_t)>
void OpShiftRegister(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = F(c->m_registers[p[1]], static_cast<uint32_t>(c->m_registers[p[2]] & 63));
  Advance(c, 3);
}

void OpMaskMove(Context* c) {
  const uint8_t* p = Code(c);
  const uint64_t mask = c->m_registers[p[3]];
  uint64_t& rd = c->m_registers[p[1]];
  rd = (c->m_registers[p[2]] & mask) | (rd & ~mask);
  Advance(c, 4);
}

void OpAddImmediate(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = c->m_registers[p[2]] + Sext32(p + 3);
  Advance(c, 7);
}

void OpMulImmediate(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = c->m_registers[p[2]] * Sext32(p + 3);
  Advance(c, 7);
}

template <uint64_t (*F)(uint64_t)>
void OpUnary(Context* c) {
  uint64_t& rd = c->m_registers[Code(c)[1]];
  rd = F(rd);
  Advance(c, 2);
}
uint64_t Neg(uint64_t v) { return 0 - v; }
uint64_t Not(uint64_t v) { return ~v; }
uint64_t FNeg(uint64_t v) { return v ^ kSignBit; }

// Two-register forms rd = rd op rs; false from op means division by zero.
template <bool (*F)(uint64_t&, uint64_t)>
void OpBinary(Context* c) {
  const uint8_t* p = Code(c);
  uint64_t result = c->m_registers[p[1]];
  if (!F(result, c->m_registers[p[2]])) {
    c->OrStatus(STATUS_ZERO_DIVIDE);
    return;
  }
  c->m_registers[p[1]] = result;
  Advance(c, 3);
}

inline int64_t S(uint64_t v) { return static_cast<int64_t>(v); }
inline uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
constexpr int64_t kMin = INT64_MIN;

bool Add(uint64_t& a, uint64_t b) { return a += b, true; }
bool Sub(uint64_t& a, uint64_t b) { return a -= b, true; }
bool Mul(uint64_t& a, uint64_t b) { return a *= b, true; }
bool Div(uint64_t& a, uint64_t b) {
  if (!b) return false;
  a = (S(a) == kMin && S(b) == -1) ? a : U(S(a) / S(b));
  return true;
}
bool Mod(uint64_t& a, uint64_t b) {
  if (!b) return false;
  a = (S(a) == kMin && S(b) == -1) ? 0 : U(S(a) % S(b));
  return true;
}
bool And(uint64_t& a, uint64_t b) { return a &= b, true; }
bool Or(uint64_t& a, uint64_t b) { return a |= b, true; }
bool Xor(uint64_t& a, uint64_t b) { return a ^= b, true; }
bool SignExtend32(uint64_t& a, uint64_t b) { return a = U(static_cast<int32_t>(b)), true; }
bool SignExtend16(uint64_t& a, uint64_t b) { return a = U(static_cast<int16_t>(b)), true; }
bool SignExtend8(uint64_t& a, uint64_t b) { return a = U(static_cast<int8_t>(b)), true; }

// A NaN operand comes back quieted, a's when both are NaN, as SSE2 with a
// as destination and as compiled code's helpers: tested here, so that the
// host compiler's operand order (it may swap a commutative sum) cannot
// choose the payload.
template <double (*F)(double, double)>
bool Real(uint64_t& a, uint64_t b) {
  constexpr uint64_t kSign = 0x8000000000000000, kQuiet = 0x0008000000000000, kInfinity = 0x7FF0000000000000;
  if ((a & ~kSign) > kInfinity) {
    a |= kQuiet;
  } else if ((b & ~kSign) > kInfinity) {
    a = b | kQuiet;
  } else {
    a = DoubleBits(F(AsDouble(a), AsDouble(b)));
  }
  return true;
}
double FAdd(double a, double b) { return a + b; }
double FSub(double a, double b) { return a - b; }
double FMul(double a, double b) { return a * b; }
double FDiv(double a, double b) { return a / b; }

bool MulDQ(uint64_t& a, uint64_t b) {
  a = uint64_t{static_cast<uint32_t>(a)} * static_cast<uint32_t>(b);
  return true;
}
bool IMulDQ(uint64_t& a, uint64_t b) {
  a = U(int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b));
  return true;
}
bool DivQD(uint64_t& a, uint64_t b) {
  const uint32_t d = static_cast<uint32_t>(b);
  if (!d) return false;
  a /= d;
  return true;
}
bool IDivQD(uint64_t& a, uint64_t b) {
  const int64_t d = static_cast<int32_t>(b);
  if (!d) return false;
  a = (S(a) == kMin && d == -1) ? a : U(S(a) / d);
  return true;
}
bool ModQD(uint64_t& a, uint64_t b) {
  const uint32_t d = static_cast<uint32_t>(b);
  if (!d) return false;
  a %= d;
  return true;
}
bool IModQD(uint64_t& a, uint64_t b) {
  const int64_t d = static_cast<int32_t>(b);
  if (!d) return false;
  a = (S(a) == kMin && d == -1) ? 0 : U(S(a) % d);
  return true;
}

inline uint64_t Truth(bool b) { return b ? ~uint64_t{0} : 0; }
template <bool (*F)(uint64_t, uint64_t)>
bool Compare(uint64_t& a, uint64_t b) {
  a = Truth(F(a, b));
  return true;
}
bool Ne(uint64_t a, uint64_t b) { return a != b; }
bool Eq(uint64_t a, uint64_t b) { return a == b; }
bool Lt(uint64_t a, uint64_t b) { return S(a) < S(b); }
bool Le(uint64_t a, uint64_t b) { return S(a) <= S(b); }
bool Gt(uint64_t a, uint64_t b) { return S(a) > S(b); }
bool Ge(uint64_t a, uint64_t b) { return S(a) >= S(b); }
bool Below(uint64_t a, uint64_t b) { return a < b; }
bool BelowOrEqual(uint64_t a, uint64_t b) { return a <= b; }
// IEEE comparisons: a NaN makes != true and every other relation false.
bool FNe(uint64_t a, uint64_t b) { return AsDouble(a) != AsDouble(b); }
bool FEq(uint64_t a, uint64_t b) { return AsDouble(a) == AsDouble(b); }
bool FLt(uint64_t a, uint64_t b) { return AsDouble(a) < AsDouble(b); }
bool FLe(uint64_t a, uint64_t b) { return AsDouble(a) <= AsDouble(b); }
bool FGt(uint64_t a, uint64_t b) { return AsDouble(a) > AsDouble(b); }
bool FGe(uint64_t a, uint64_t b) { return AsDouble(a) >= AsDouble(b); }

// --- tables

constexpr std::array<uint8_t, 256> MakeLengths() {
  std::array<uint8_t, 256> t{};
  for (auto& n : t) n = 1;
  const uint8_t memory[8] = {3, 7, 4, 8, 3, 7, 4, 8};
  for (int i = 0; i < 8; ++i) t[0x80 + i] = memory[i];
  t[0x88] = 7, t[0x89] = 8, t[0x8A] = 7, t[0x8B] = 8;
  t[0x90] = 3, t[0x92] = 3, t[0x93] = 3, t[0x94] = 4, t[0x95] = 4, t[0x96] = 4, t[0x97] = 4;
  t[0x98] = 7, t[0x99] = 7, t[0x9A] = 5, t[0x9B] = 10, t[0x9C] = 2, t[0x9D] = 2, t[0x9E] = 2;
  for (int i = 0xA0; i <= 0xAD; ++i) t[i] = 3;
  for (int i = 0xB0; i <= 0xB3; ++i) t[i] = 3;
  for (int i = 0xB8; i <= 0xBD; ++i) t[i] = 3;
  for (int i = 0xC0; i <= 0xCD; ++i) t[i] = 3;
  t[0xD0] = 5, t[0xD1] = 2, t[0xD2] = 6, t[0xD3] = 6, t[0xD4] = 5, t[0xD5] = 2, t[0xD6] = 5, t[0xD7] = 2;
  t[0xD8] = 1, t[0xDC] = 2, t[0xDD] = 2, t[0xDE] = 3, t[0xDF] = 3;
  t[0xE0] = 3, t[0xE1] = 4, t[0xE2] = 4, t[0xE3] = 5, t[0xE4] = 4, t[0xE5] = 5;
  return t;
}

constexpr std::array<Handler, 256> MakeHandlers() {
  std::array<Handler, 256> t{};
  for (int i = 0; i < 0x80; ++i) t[i] = OpObjectMode;
  for (int i = 0x80; i < 0x100; ++i) t[i] = OpInvalid;
  t[0x80] = OpMemory<0x80>, t[0x81] = OpMemory<0x81>, t[0x82] = OpMemory<0x82>, t[0x83] = OpMemory<0x83>;
  t[0x84] = OpMemory<0x84>, t[0x85] = OpMemory<0x85>, t[0x86] = OpMemory<0x86>, t[0x87] = OpMemory<0x87>;
  t[0x88] = OpLocal<0x88>, t[0x89] = OpLocal<0x89>, t[0x8A] = OpLocal<0x8A>, t[0x8B] = OpLocal<0x8B>;
  t[0x90] = OpMove, t[0x92] = OpDoubleToInteger, t[0x93] = OpIntegerToDouble;
  t[0x94] = OpShiftImmediate<ShiftRightLogical>, t[0x95] = OpShiftImmediate<ShiftRightArithmetic>;
  t[0x96] = OpShiftImmediate<ShiftLeft>, t[0x97] = OpMaskMove, t[0x98] = OpAddImmediate;
  t[0x99] = OpMulImmediate, t[0x9A] = OpAddSp, t[0x9B] = OpMoveImmediate;
  t[0x9C] = OpUnary<Neg>, t[0x9D] = OpUnary<Not>, t[0x9E] = OpUnary<FNeg>;
  t[0xA0] = OpBinary<Add>, t[0xA1] = OpBinary<Sub>, t[0xA2] = OpBinary<Mul>, t[0xA3] = OpBinary<Div>;
  t[0xA4] = OpBinary<Mod>, t[0xA5] = OpBinary<And>, t[0xA6] = OpBinary<Or>, t[0xA7] = OpBinary<Xor>;
  t[0xA8] = OpShiftRegister<ShiftRightLogical>, t[0xA9] = OpShiftRegister<ShiftRightArithmetic>;
  t[0xAA] = OpShiftRegister<ShiftLeft>;
  t[0xAB] = OpBinary<SignExtend32>, t[0xAC] = OpBinary<SignExtend16>, t[0xAD] = OpBinary<SignExtend8>;
  t[0xB0] = OpBinary<Real<FAdd>>, t[0xB1] = OpBinary<Real<FSub>>, t[0xB2] = OpBinary<Real<FMul>>;
  t[0xB3] = OpBinary<Real<FDiv>>;
  t[0xB8] = OpBinary<MulDQ>, t[0xB9] = OpBinary<IMulDQ>, t[0xBA] = OpBinary<DivQD>;
  t[0xBB] = OpBinary<IDivQD>, t[0xBC] = OpBinary<ModQD>, t[0xBD] = OpBinary<IModQD>;
  t[0xC0] = OpBinary<Compare<Ne>>, t[0xC1] = OpBinary<Compare<Eq>>, t[0xC2] = OpBinary<Compare<Lt>>;
  t[0xC3] = OpBinary<Compare<Le>>, t[0xC4] = OpBinary<Compare<Gt>>, t[0xC5] = OpBinary<Compare<Ge>>;
  t[0xC6] = OpBinary<Compare<Below>>, t[0xC7] = OpBinary<Compare<BelowOrEqual>>;
  t[0xC8] = OpBinary<Compare<FNe>>, t[0xC9] = OpBinary<Compare<FEq>>, t[0xCA] = OpBinary<Compare<FLt>>;
  t[0xCB] = OpBinary<Compare<FLe>>, t[0xCC] = OpBinary<Compare<FGt>>, t[0xCD] = OpBinary<Compare<FGe>>;
  t[0xD0] = OpJump, t[0xD1] = OpJumpRegister, t[0xD2] = OpConditionalJump<false>;
  t[0xD3] = OpConditionalJump<true>, t[0xD4] = OpCall, t[0xD5] = OpCallRegister;
  t[0xD6] = OpSyscall, t[0xD7] = OpSyscallRegister, t[0xD8] = OpRet;
  t[0xDC] = OpPush, t[0xDD] = OpPop, t[0xDE] = OpPushRange, t[0xDF] = OpPopRange;
  t[0xE0] = OpFence, t[0xE1] = OpGroup<g_mathOps, 0xE1>, t[0xE2] = OpGroup<g_packedOps, 0xE2>;
  t[0xE3] = OpPackedShiftGroup, t[0xE4] = OpGroup<g_floatOps, 0xE4>, t[0xE5] = OpVectorGroup;
  t[0xFD] = OpMachineInterrupt, t[0xFE] = OpNop, t[0xFF] = OpNativeEntry;
  return t;
}

}  // namespace

const std::array<uint8_t, 256> g_instructionLength = MakeLengths();
static_assert([] {
  for (uint8_t n : MakeLengths())
    if (n > kMaxInstructionLength) return false;
  return true;
}());
const std::array<Handler, 256> g_handlers = MakeHandlers();
const std::array<LoadRoutine, 8> g_loadRoutines = {LoadRoutineW<0>, LoadRoutineW<1>, LoadRoutineW<2>,
                                                   LoadRoutineW<3>, LoadRoutineW<4>, LoadRoutineW<5>,
                                                   LoadRoutineW<6>, LoadRoutineW<7>};
const std::array<StoreRoutine, 8> g_storeRoutines = {StoreRoutineW<0>, StoreRoutineW<1>, StoreRoutineW<2>,
                                                     StoreRoutineW<3>, StoreRoutineW<4>, StoreRoutineW<5>,
                                                     StoreRoutineW<6>, StoreRoutineW<7>};

// --- the loop

namespace {

// The opcodes the loop runs inline, in the order of its label table (slot
// 0 is the call through the context's table).
constexpr uint8_t kInlineOps[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B,
                                  0x90, 0x98, 0x99, 0x9A, 0x9B, 0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7,
                                  0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                  0xD0, 0xD2, 0xD3, 0xD4, 0xD8, 0xDC, 0xDD, 0xFE,
                                  0x94, 0x95, 0x96, 0xB0, 0xB1, 0xB2, 0xB3};
constexpr std::array<uint8_t, 256> MakeInlineSlots() {
  std::array<uint8_t, 256> t{};
  for (uint8_t i = 0; i < std::size(kInlineOps); ++i) t[kInlineOps[i]] = static_cast<uint8_t>(i + 1);
  return t;
}
constexpr std::array<uint8_t, 256> kInlineSlot = MakeInlineSlots();

}  // namespace

// True when the context's handlers of the inline opcodes and its load and
// store routines are the standard ones (tests and tools may replace
// entries). Another opcode's replaced handler needs no test here: the loop
// calls it through the table and goes on checking after it. (A comparison
// of the whole tables took 8 % of a host call.)
bool HasStandardTables(const Context* c) {
  bool differs = false;
  for (const uint8_t op : kInlineOps) differs |= c->m_handlers[op] != g_handlers[op];
  for (uint32_t w = 0; w < 8; ++w)
    differs |= (c->m_load[w] != g_loadRoutines[w]) | (c->m_store[w] != g_storeRoutines[w]);
  return !differs;
}

// Threaded dispatch (each instruction ends in its own indirect jump). ip,
// the code image and its length live in locals: ip goes back to the
// context before any handler runs and when the loop ends, and the locals
// are read again after a handler (it may have moved ip or entered native
// code). The inline forms do what the handlers above do, fault for fault.
//
// A replaced handler is always called: with the standard entries (checked
// once as the loop starts) an opcode goes straight to its inline form;
// otherwise, and for the rest of the run once a replaced handler has run
// (it may have replaced others), each instruction goes through a check of
// its table entry first, and loads and stores through their handlers.
// The standard handlers change no table.
uint32_t RunInstructions(Context* c) {
  static const void* const kLabels[] = {
      &&call_handler,
      &&memory80, &&memory81, &&memory82, &&memory83, &&memory84, &&memory85, &&memory86, &&memory87,
      &&local88, &&local89, &&local8A, &&local8B,
      &&move, &&add_immediate, &&mul_immediate, &&add_sp, &&move_immediate,
      &&add, &&sub, &&mul, &&bit_and, &&bit_or, &&bit_xor,
      &&ne, &&eq, &&lt, &&le, &&gt, &&ge, &&below, &&below_or_equal,
      &&jump, &&jump_if_clear, &&jump_if_set, &&call, &&ret, &&push, &&pop, &&nop,
      &&shift_right, &&shift_right_arithmetic, &&shift_left, &&fadd, &&fsub, &&fmul, &&fdiv};
  static_assert(std::size(kInlineOps) + 1 == std::size(kLabels), "one label per inline opcode");
  // Opcode to label, with the standard tables; and every opcode to the
  // check, without.
  static const std::array<const void*, 256> kDirect = [] {
    std::array<const void*, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = kLabels[kInlineSlot[i]];
    return t;
  }();
  static const void* const kCheckLabel = &&check_entry;
  static const std::array<const void*, 256> kChecked = [] {
    std::array<const void*, 256> t{};
    t.fill(kCheckLabel);
    return t;
  }();
  const void* const* dispatch = HasStandardTables(c) ? kDirect.data() : kChecked.data();
  uint64_t* const r = c->m_registers;
  uint32_t ip = c->m_ip.offset;
  const uint8_t* code = c->m_pCodeImage;
  uint32_t length = c->m_lengthCode;
  // Below this offset a whole instruction of the longest form fits.
  uint32_t safeEnd = length >= kMaxInstructionLength ? length - (kMaxInstructionLength - 1) : 0;
  uint64_t sp = r[REG_SP];
  const uint8_t* p;
  uint8_t op;
  uint32_t flags;

#define QLNCS_RELOAD()                                                                                \
  do {                                                                                                \
    ip = c->m_ip.offset;                                                                              \
    code = c->m_pCodeImage;                                                                           \
    length = c->m_lengthCode;                                                                         \
    safeEnd = length >= kMaxInstructionLength ? length - (kMaxInstructionLength - 1) : 0;             \
  } while (0)
  // The mask is re-read before every instruction, so the processor-wide
  // lock stops this context within one instruction. Only an instruction
  // that lies wholly inside the code image runs.
#define QLNCS_NEXT()                                                                                  \
  do {                                                                                                \
    flags = c->m_status.load() | maskGlobalInterrupt.load();                                          \
    if (flags) goto leave;                                                                            \
    if (ip >= safeEnd) goto near_end;                                                                 \
    p = code + ip;                                                                                    \
    op = *p;                                                                                          \
    goto* dispatch[op];                                                                               \
  } while (0)
  // The loop's copy of sp: the stack forms and the accesses through sp
  // compute with it, so that they need not wait for the store of the
  // previous one. Every use first compares it with the register (off the
  // computation's path: the branch is predicted) and takes the register
  // when another instruction or a handler has written sp.
#define QLNCS_SYNC_SP()                                                                               \
  do {                                                                                                \
    if (__builtin_expect(r[REG_SP] != sp, 0)) sp = r[REG_SP];                                         \
  } while (0)
#define QLNCS_SET_SP_LOW(low)                                                                         \
  do {                                                                                                \
    sp = (sp & 0xFFFFFFFF00000000) | (low);                                                           \
    r[REG_SP] = sp;                                                                                   \
  } while (0)
  // A step that answers its length, or 0 for a fault.
#define QLNCS_STEP(step)                                                                              \
  do {                                                                                                \
    ip += step(c, p);                                                                                 \
    QLNCS_NEXT();                                                                                     \
  } while (0)
#define QLNCS_BINARY(expression)                                                                      \
  do {                                                                                                \
    const uint64_t a = r[p[1]], b = r[p[2]];                                                          \
    r[p[1]] = (expression);                                                                           \
    ip += 3;                                                                                          \
    QLNCS_NEXT();                                                                                     \
  } while (0)

  // The double operations, NaN rules and all (they cannot fault).
#define QLNCS_REAL(operation)                                                                         \
  do {                                                                                                \
    uint64_t a = r[p[1]];                                                                             \
    Real<operation>(a, r[p[2]]);                                                                      \
    r[p[1]] = a;                                                                                      \
    ip += 3;                                                                                          \
    QLNCS_NEXT();                                                                                     \
  } while (0)

  QLNCS_NEXT();

near_end: {
  const uint32_t left = length - ip;
  if (ip >= length || (left < kMaxInstructionLength && left < g_instructionLength[code[ip]])) {
    c->m_ip.offset = ip;
    c->SetErrorMessage(kInvalidInstructionPointerText);
    flags = c->m_status.load() | maskGlobalInterrupt.load();
    goto leave;
  }
  p = code + ip;
  op = *p;
  goto* dispatch[op];
}

check_entry:
  // Loads and stores would use the standard routines inline.
  if ((op >= 0x80 && op <= 0x87) || c->m_handlers[op] != g_handlers[op]) goto call_handler;
  goto* kDirect[op];

call_handler: {
  c->m_ip.offset = ip;
  const Handler handler = c->m_handlers[op];
  handler(c);
  if (handler != g_handlers[op]) dispatch = kChecked.data();
  QLNCS_RELOAD();
  QLNCS_NEXT();
}

memory80:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x80, true>(c, p, sp);
  QLNCS_NEXT();
memory81:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x81, true>(c, p, sp);
  QLNCS_NEXT();
memory82:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x82, true>(c, p, sp);
  QLNCS_NEXT();
memory83:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x83, true>(c, p, sp);
  QLNCS_NEXT();
memory84:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x84, true>(c, p, sp);
  QLNCS_NEXT();
memory85:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x85, true>(c, p, sp);
  QLNCS_NEXT();
memory86:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x86, true>(c, p, sp);
  QLNCS_NEXT();
memory87:
  QLNCS_SYNC_SP();
  ip += MemoryStep<0x87, true>(c, p, sp);
  QLNCS_NEXT();
local88: QLNCS_STEP(LocalStep<0x88>);
local89: QLNCS_STEP(LocalStep<0x89>);
local8A: QLNCS_STEP(LocalStep<0x8A>);
local8B: QLNCS_STEP(LocalStep<0x8B>);
add_sp: {
  // As AddSpStep, on the loop's sp.
  QLNCS_SYNC_SP();
  QLNCS_SET_SP_LOW(static_cast<uint32_t>(sp) + U32(p + 1));
  ip += 5;
  const uint32_t off = static_cast<uint32_t>(sp) - c->m_stack.base;
  uint32_t bits = 0;
  if (off > c->m_stack.length) bits |= STATUS_STACK_EXTENSION;
  if (off & 7) bits |= STATUS_MISALIGNED_STACK;
  if (bits) c->OrStatus(bits);
  QLNCS_NEXT();
}

move:
  r[p[1]] = r[p[2]];
  ip += 3;
  QLNCS_NEXT();
add_immediate:
  r[p[1]] = r[p[2]] + Sext32(p + 3);
  ip += 7;
  QLNCS_NEXT();
mul_immediate:
  r[p[1]] = r[p[2]] * Sext32(p + 3);
  ip += 7;
  QLNCS_NEXT();
move_immediate:
  r[p[1]] = U64(p + 2);
  ip += 10;
  QLNCS_NEXT();

add: QLNCS_BINARY(a + b);
sub: QLNCS_BINARY(a - b);
mul: QLNCS_BINARY(a * b);
bit_and: QLNCS_BINARY(a & b);
bit_or: QLNCS_BINARY(a | b);
bit_xor: QLNCS_BINARY(a ^ b);
ne: QLNCS_BINARY(Truth(Ne(a, b)));
eq: QLNCS_BINARY(Truth(Eq(a, b)));
lt: QLNCS_BINARY(Truth(Lt(a, b)));
le: QLNCS_BINARY(Truth(Le(a, b)));
gt: QLNCS_BINARY(Truth(Gt(a, b)));
ge: QLNCS_BINARY(Truth(Ge(a, b)));
below: QLNCS_BINARY(Truth(Below(a, b)));
below_or_equal: QLNCS_BINARY(Truth(BelowOrEqual(a, b)));

jump:
  ip += 5 + U32(p + 1);
  QLNCS_NEXT();
jump_if_clear:
  ip += 6 + ((r[p[1]] & 1) == 0 ? U32(p + 2) : 0);
  QLNCS_NEXT();
jump_if_set:
  ip += 6 + ((r[p[1]] & 1) != 0 ? U32(p + 2) : 0);
  QLNCS_NEXT();
call: {
  // A full stack raises 0x1 and leaves ip on the call.
  QLNCS_SYNC_SP();
  const uint32_t low = static_cast<uint32_t>(sp) - 8;
  uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_STACK_EXTENSION);
    QLNCS_NEXT();
  }
  const uint64_t back = uint64_t{c->m_ip.segment} << 32 | static_cast<uint32_t>(ip + 5);
  std::memcpy(host, &back, 8);
  QLNCS_SET_SP_LOW(low);
  ip = U32(p + 1);
  QLNCS_NEXT();
}
ret: {
  QLNCS_SYNC_SP();
  const uint32_t low = static_cast<uint32_t>(sp);
  const uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_READ_FAULT);
    QLNCS_NEXT();
  }
  uint64_t target;
  std::memcpy(&target, host, 8);
  QLNCS_SET_SP_LOW(low + 8);
  ip = static_cast<uint32_t>(target);
  // Another code segment: both halves of ip change and the far jump stops
  // the loop.
  if (static_cast<uint32_t>(target >> 32) != c->m_ip.segment) {
    c->m_ip.segment = static_cast<uint32_t>(target >> 32);
    c->OrStatus(STATUS_FAR_JUMP);
  }
  QLNCS_NEXT();
}
push: {
  QLNCS_SYNC_SP();
  const uint32_t low = static_cast<uint32_t>(sp) - 8;
  uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_STACK_EXTENSION);
    QLNCS_NEXT();
  }
  const uint64_t value = r[p[1]];
  std::memcpy(host, &value, 8);
  QLNCS_SET_SP_LOW(low);
  ip += 2;
  QLNCS_NEXT();
}
pop: {
  QLNCS_SYNC_SP();
  const uint32_t low = static_cast<uint32_t>(sp);
  const uint8_t* host = StackAt(c, low, 8);
  if (!host) {
    c->OrStatus(STATUS_READ_FAULT);
    QLNCS_NEXT();
  }
  uint64_t value;
  std::memcpy(&value, host, 8);
  QLNCS_SET_SP_LOW(low + 8);
  // A pop into sp itself: the popped value wins (the next use of sp takes
  // it from the register).
  r[p[1]] = value;
  ip += 2;
  QLNCS_NEXT();
}
nop:
  ip += 1;
  QLNCS_NEXT();
shift_right:
  r[p[1]] = ShiftRightLogical(r[p[2]], p[3]);
  ip += 4;
  QLNCS_NEXT();
shift_right_arithmetic:
  r[p[1]] = ShiftRightArithmetic(r[p[2]], p[3]);
  ip += 4;
  QLNCS_NEXT();
shift_left:
  r[p[1]] = ShiftLeft(r[p[2]], p[3]);
  ip += 4;
  QLNCS_NEXT();
fadd: QLNCS_REAL(FAdd);
fsub: QLNCS_REAL(FSub);
fmul: QLNCS_REAL(FMul);
fdiv: QLNCS_REAL(FDiv);

leave:
  c->m_ip.offset = ip;
  return flags;

#undef QLNCS_BINARY
#undef QLNCS_REAL
#undef QLNCS_STEP
#undef QLNCS_SYNC_SP
#undef QLNCS_SET_SP_LOW
#undef QLNCS_NEXT
#undef QLNCS_RELOAD
}

}  // namespace ZCSMirel2Processor
