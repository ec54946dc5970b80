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
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"

namespace ZCSMirel2Processor {

std::atomic<const uint8_t*> g_pNativeCodeBase{nullptr};

float OutOfRangeToSingle(double d) {
  constexpr double kHalfWay = 0x1.ffffffp+127;  // 2^128 - 2^103
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // The mode shows in two narrowings of d's sign that need rounding: a
  // quarter of a unit above 1 goes up only toward d's infinity, three
  // quarters stay at 1 only toward zero (or the other infinity). The
  // operands are volatile so that the conversions run here, in the mode.
  const double sign = std::signbit(d) ? -1.0 : 1.0;
  volatile double quarter = sign * (1.0 + 0x1p-25);
  volatile double threeQuarters = sign * (1.0 + 0x3p-25);
  const bool towardOwnInfinity = std::fabs(static_cast<float>(quarter)) > 1.0f;
  const bool towardZero = std::fabs(static_cast<float>(threeQuarters)) == 1.0f;
  float magnitude;
  if (towardOwnInfinity) {
    magnitude = kInfinity;
  } else if (towardZero) {
    magnitude = kMax;
  } else {
    magnitude = std::fabs(d) >= kHalfWay ? kInfinity : kMax;
  }
  return std::signbit(d) ? -magnitude : magnitude;
}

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

// The host address of the slot at sp.low = low inside the stack block, or
// null: off + 8 within the length also puts off below it.
inline uint8_t* StackSlot(Context* c, uint32_t low) {
  const uint32_t off = low - c->m_stack.base;
  if (uint64_t{off} + 8 > c->m_stack.length) return nullptr;
  return c->m_stack.host + off;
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
[[gnu::always_inline]] inline uint64_t ReadWidth(uint32_t w, const uint8_t* host) {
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
[[gnu::always_inline]] inline void WriteWidth(uint32_t w, uint8_t* host, uint64_t value) {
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
[[gnu::always_inline]] inline bool LoadThroughCache(Context* c, uint32_t w, uint64_t address, uint64_t& value) {
  const uint32_t segment = SegmentOf(address);
  const BlockRecord& record = c->m_cacheRead[segment & 3];
  if (record.segment != segment || (!kStandard && c->m_load[w] != g_loadRoutines[w])) return false;
  const uint8_t* host = RecordAddress(record, OffsetOf(address), kWidthBytes[w]);
  if (!host) return false;
  value = ReadWidth(w, host);
  return true;
}

template <bool kStandard = false>
[[gnu::always_inline]] inline bool StoreThroughCache(Context* c, uint32_t w, uint64_t address, uint64_t value) {
  const uint32_t segment = SegmentOf(address);
  const BlockRecord& record = c->m_cacheWrite[segment & 3];
  if (record.segment != segment || (!kStandard && c->m_store[w] != g_storeRoutines[w])) return false;
  uint8_t* host = RecordAddress(record, OffsetOf(address), kWidthBytes[w]);
  if (!host) return false;
  WriteWidth(w, host, value);
  return true;
}

// --- memory: the load and store forms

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
  // A word at sp (the mode's low seven bits: width code 0, base sp) lies in
  // the stack block, which push and pop reach without the cache; elsewhere
  // the cache and the routines decide.
  if constexpr (kStandard && !kIndexed) {
    if ((mode & 0x7F) == REG_SP << 3) {
      const uint64_t at = kDisplaced ? sp + Sext32(p + 3) : sp;
      if (SegmentOf(at) == c->m_stack.segment) {
        if (uint8_t* host = StackSlot(c, OffsetOf(at))) {
          if constexpr (kStore)
            std::memcpy(host, &c->m_registers[p[2]], 8);
          else
            std::memcpy(&c->m_registers[p[2]], host, 8);
          return 3 + 4 * kDisplaced;
        }
      }
    }
  }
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

// The bp-relative forms: bit 1 store, bit 0 scaled index byte.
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
  uint8_t* host = StackSlot(c, low);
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
  uint8_t* host = StackSlot(c, low);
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
  // Of these groups only the single-precision one has pair operations.
  if (!routine || (kPrefix == kOpFloat && UsesRegisterPairs(kPrefix, p[1]) && !PairsFit(p))) {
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

// srl, sra, sll with imm8: rd = rs shifted by imm8.
template <uint64_t (*F)(uint64_t, uint32_t)>
void OpShiftImmediate(Context* c) {
  const uint8_t* p = Code(c);
  c->m_registers[p[1]] = F(c->m_registers[p[2]], p[3]);
  Advance(c, 4);
}

// srl, sra, sll by a register: the count is masked to 6 bits.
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

// The handlers the list names that are instances of the templates above.
constexpr Handler OpShiftRightLogicalImmediate = OpShiftImmediate<ShiftRightLogical>;
constexpr Handler OpShiftRightArithmeticImmediate = OpShiftImmediate<ShiftRightArithmetic>;
constexpr Handler OpShiftLeftImmediate = OpShiftImmediate<ShiftLeft>;
constexpr Handler OpNegate = OpUnary<Neg>, OpNot = OpUnary<Not>, OpRealNegate = OpUnary<FNeg>;
constexpr Handler OpAdd = OpBinary<Add>, OpSub = OpBinary<Sub>, OpMul = OpBinary<Mul>, OpDiv = OpBinary<Div>;
constexpr Handler OpMod = OpBinary<Mod>, OpAnd = OpBinary<And>, OpOr = OpBinary<Or>, OpXor = OpBinary<Xor>;
constexpr Handler OpShiftRightLogical = OpShiftRegister<ShiftRightLogical>;
constexpr Handler OpShiftRightArithmetic = OpShiftRegister<ShiftRightArithmetic>;
constexpr Handler OpShiftLeft = OpShiftRegister<ShiftLeft>;
constexpr Handler OpSignExtend32 = OpBinary<SignExtend32>, OpSignExtend16 = OpBinary<SignExtend16>,
                  OpSignExtend8 = OpBinary<SignExtend8>;
constexpr Handler OpRealAdd = OpBinary<Real<FAdd>>, OpRealSub = OpBinary<Real<FSub>>,
                  OpRealMul = OpBinary<Real<FMul>>, OpRealDiv = OpBinary<Real<FDiv>>;
constexpr Handler OpMulUnsigned32 = OpBinary<MulDQ>, OpMulSigned32 = OpBinary<IMulDQ>;
constexpr Handler OpDivUnsigned32 = OpBinary<DivQD>, OpDivSigned32 = OpBinary<IDivQD>;
constexpr Handler OpModUnsigned32 = OpBinary<ModQD>, OpModSigned32 = OpBinary<IModQD>;
constexpr Handler OpCompareNotEqual = OpBinary<Compare<Ne>>, OpCompareEqual = OpBinary<Compare<Eq>>,
                  OpCompareLess = OpBinary<Compare<Lt>>, OpCompareLessEqual = OpBinary<Compare<Le>>,
                  OpCompareGreater = OpBinary<Compare<Gt>>, OpCompareGreaterEqual = OpBinary<Compare<Ge>>,
                  OpCompareBelow = OpBinary<Compare<Below>>, OpCompareBelowEqual = OpBinary<Compare<BelowOrEqual>>;
constexpr Handler OpRealCompareNotEqual = OpBinary<Compare<FNe>>, OpRealCompareEqual = OpBinary<Compare<FEq>>,
                  OpRealCompareLess = OpBinary<Compare<FLt>>, OpRealCompareLessEqual = OpBinary<Compare<FLe>>,
                  OpRealCompareGreater = OpBinary<Compare<FGt>>,
                  OpRealCompareGreaterEqual = OpBinary<Compare<FGe>>;
constexpr Handler OpJumpIfClear = OpConditionalJump<false>, OpJumpIfSet = OpConditionalJump<true>;
constexpr Handler OpMathGroup = OpGroup<g_mathOps, kOpMath>, OpPackedGroup = OpGroup<g_packedOps, kOpPacked>,
                  OpFloatGroup = OpGroup<g_floatOps, kOpFloat>;

constexpr std::array<uint8_t, 256> MakeLengths() {
  std::array<uint8_t, 256> t{};
  for (uint32_t op = 0; op < 256; ++op) t[op] = static_cast<uint8_t>(InstructionLength(static_cast<uint8_t>(op)));
  return t;
}

constexpr std::array<Handler, 256> MakeHandlers() {
  std::array<Handler, 256> t{};
  // The bytes below the first row switch to object mode.
  for (int i = 0; i < kOpLoad; ++i) t[i] = OpObjectMode;
  for (int i = kOpLoad; i < 0x100; ++i) t[i] = OpInvalid;
#define ZCS_MIREL2_HANDLER(name, code, mnemonic, length, form, handler) t[code] = handler;
  ZCS_MIREL2_OPCODES(ZCS_MIREL2_HANDLER)
#undef ZCS_MIREL2_HANDLER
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

// The opcodes the loop runs inline and their labels, in the order of its
// label table (slot 0 is the call through the context's table).
#define QLNCS_INLINE_OPCODES(X)                                                                       \
  X(Load, memory80) X(LoadDisplaced, memory81) X(LoadIndexed, memory82)                               \
  X(LoadIndexedDisplaced, memory83) X(Store, memory84) X(StoreDisplaced, memory85)                    \
  X(StoreIndexed, memory86) X(StoreIndexedDisplaced, memory87)                                        \
  X(LoadLocal, local88) X(LoadLocalIndexed, local89) X(StoreLocal, local8A)                           \
  X(StoreLocalIndexed, local8B)                                                                       \
  X(Move, move) X(AddImmediate, add_immediate) X(MulImmediate, mul_immediate) X(AddSp, add_sp)        \
  X(MoveImmediate, move_immediate)                                                                    \
  X(Add, add) X(Sub, sub) X(Mul, mul) X(And, bit_and) X(Or, bit_or) X(Xor, bit_xor)                   \
  X(CompareNotEqual, ne) X(CompareEqual, eq) X(CompareLess, lt) X(CompareLessEqual, le)               \
  X(CompareGreater, gt) X(CompareGreaterEqual, ge) X(CompareBelow, below)                             \
  X(CompareBelowEqual, below_or_equal)                                                                \
  X(Jump, jump) X(JumpIfFalse, jump_if_clear) X(JumpIfTrue, jump_if_set) X(Call, call) X(Return, ret) \
  X(Push, push) X(Pop, pop) X(Nop, nop)                                                               \
  X(ShiftRightLogicalImmediate, shift_right) X(ShiftRightArithmeticImmediate, shift_right_arithmetic) \
  X(ShiftLeftImmediate, shift_left) X(RealAdd, fadd) X(RealSub, fsub) X(RealMul, fmul) X(RealDiv, fdiv)
#define QLNCS_INLINE_OPCODE(name, label) kOp##name,
constexpr uint8_t kInlineOps[] = {QLNCS_INLINE_OPCODES(QLNCS_INLINE_OPCODE)};
#undef QLNCS_INLINE_OPCODE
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
#define QLNCS_INLINE_LABEL(name, label) &&label,
  static const void* const kLabels[] = {&&call_handler, QLNCS_INLINE_OPCODES(QLNCS_INLINE_LABEL)};
#undef QLNCS_INLINE_LABEL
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
  // A run's later entries (after a system call) keep what its first found.
  const bool standard = c->m_standardTablesSeen == 2 || HasStandardTables(c);
  if (c->m_standardTablesSeen != 0) c->m_standardTablesSeen = standard ? 2 : 1;
  const void* const* dispatch = standard ? kDirect.data() : kChecked.data();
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
    goto* dispatch[*p];                                                                               \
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
  goto* dispatch[*p];
}

check_entry:
  // Loads and stores would use the standard routines inline. (The opcode is
  // read again from p here and below: a copy kept for these two rare ways
  // would cost every instruction a move.)
  op = *p;
  if ((op >= kOpLoad && op <= kOpStoreIndexedDisplaced) || c->m_handlers[op] != g_handlers[op]) goto call_handler;
  goto* kDirect[op];

call_handler: {
  op = *p;
  c->m_ip.offset = ip;
  const Handler handler = c->m_handlers[op];
  handler(c);
  if (handler != g_handlers[op]) {
    dispatch = kChecked.data();
    if (c->m_standardTablesSeen != 0) c->m_standardTablesSeen = 1;
  }
  QLNCS_RELOAD();
  QLNCS_NEXT();
}

memory80:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpLoad, true>(c, p, sp);
  QLNCS_NEXT();
memory81:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpLoadDisplaced, true>(c, p, sp);
  QLNCS_NEXT();
memory82:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpLoadIndexed, true>(c, p, sp);
  QLNCS_NEXT();
memory83:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpLoadIndexedDisplaced, true>(c, p, sp);
  QLNCS_NEXT();
memory84:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpStore, true>(c, p, sp);
  QLNCS_NEXT();
memory85:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpStoreDisplaced, true>(c, p, sp);
  QLNCS_NEXT();
memory86:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpStoreIndexed, true>(c, p, sp);
  QLNCS_NEXT();
memory87:
  QLNCS_SYNC_SP();
  ip += MemoryStep<kOpStoreIndexedDisplaced, true>(c, p, sp);
  QLNCS_NEXT();
local88: QLNCS_STEP(LocalStep<kOpLoadLocal>);
local89: QLNCS_STEP(LocalStep<kOpLoadLocalIndexed>);
local8A: QLNCS_STEP(LocalStep<kOpStoreLocal>);
local8B: QLNCS_STEP(LocalStep<kOpStoreLocalIndexed>);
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
  uint8_t* host = StackSlot(c, low);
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
  const uint8_t* host = StackSlot(c, low);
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
  uint8_t* host = StackSlot(c, low);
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
  const uint8_t* host = StackSlot(c, low);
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
#undef QLNCS_INLINE_OPCODES
}

}  // namespace ZCSMirel2Processor
