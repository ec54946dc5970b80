// The decoder routines, one per primary opcode (shared by like opcodes),
// and the listing texts.
//
// Every routine first resets the record (length 1, class 10, the four
// register fields -1, the output flags 0x10 and 0x20 cleared); when
// DECODE_WANT_TEXT is set it also clears reserved and both texts and puts
// the opcode's mnemonic in place, then clears the request. It then fills
// the fields of its form. An instruction that the interpreter refuses by
// its registers alone (a pair operation at r255, "push"/"pop" of registers
// past r255) keeps its length and texts but is class 11, as the undefined
// opcodes are: the compiler then leaves its function to the interpreter.
#include "common/qlncs/zcs_mirel2_decoder.h"

#include <cstdio>
#include <cstring>

#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"

namespace ZCSMirel2Processor {

namespace {

constexpr uint32_t kOperandsCapacity = 63;

using Record = DECODED_INSTRUCTION;

inline int32_t I32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}
inline uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// --- text helpers: the operand text stops at 63 characters

void AppendText(Record* d, const char* text) {
  size_t at = std::strlen(d->textOperands);
  while (*text && at < kOperandsCapacity) d->textOperands[at++] = *text++;
  d->textOperands[at] = 0;
}
void AppendRegister(Record* d, uint32_t r) {
  char buffer[8];
  AppendText(d, RegisterName(r, buffer));
}
void AppendSignedByte(Record* d, uint32_t v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(static_cast<int8_t>(v)));
  AppendText(d, buffer);
}
void AppendDecimal(Record* d, int32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v));
  AppendText(d, buffer);
}
// A displacement reads as a signed term: "+8", "-8".
void AppendDisplacement(Record* d, int32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, v < 0 ? "%d" : "+%d", static_cast<int>(v));
  AppendText(d, buffer);
}
void AppendHex64(Record* d, uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%08X%08X", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
  AppendText(d, buffer);
}
void SetMnemonic(Record* d, const char* text) {
  std::strncpy(d->textMnemonic, text, sizeof d->textMnemonic - 1);
  d->textMnemonic[sizeof d->textMnemonic - 1] = 0;
}
void AppendMnemonic(Record* d, const char* text) {
  const size_t at = std::strlen(d->textMnemonic);
  std::strncpy(d->textMnemonic + at, text, sizeof d->textMnemonic - 1 - at);
  d->textMnemonic[sizeof d->textMnemonic - 1] = 0;
}

// Resets the record; true when the texts are wanted.
bool Begin(Record* d, const uint8_t* code) {
  const bool text = (d->flags & DECODE_WANT_TEXT) != 0;
  d->flags &= ~(DECODE_WANT_TEXT | DECODED_PUSHES | DECODED_POPS);
  d->length = 1;
  d->kind = DECODED_OTHER;
  d->regA = d->regB = d->regC = d->regDest = -1;
  if (text) {
    d->reserved = 0;
    std::memset(d->textMnemonic, 0, sizeof d->textMnemonic);
    std::memset(d->textOperands, 0, sizeof d->textOperands);
    if (const char* name = g_opcodeMnemonics[code[0]]) SetMnemonic(d, name);
  }
  return text;
}

void Fill(Record* d, uint32_t kind, uint32_t length, int32_t a, int32_t b, int32_t c, int32_t dest) {
  d->kind = kind;
  d->length = length;
  d->regA = a;
  d->regB = b;
  d->regC = c;
  d->regDest = dest;
}

// --- memory

constexpr const char* kWidthText[8] = {
#define ZCS_MIREL2_WIDTH_TEXT(name, code, bytes, text) text,
    ZCS_MIREL2_WIDTHS(ZCS_MIREL2_WIDTH_TEXT)
#undef ZCS_MIREL2_WIDTH_TEXT
};

// "[base+index*factor+disp]"; index -1 for none.
void AppendAddress(Record* d, uint32_t base, int32_t index, uint32_t factor, bool displaced, int32_t disp) {
  AppendText(d, "[");
  AppendRegister(d, base);
  if (index >= 0) {
    AppendText(d, "+");
    AppendRegister(d, static_cast<uint32_t>(index));
    AppendText(d, "*");
    AppendSignedByte(d, factor);
  }
  if (displaced) AppendDisplacement(d, disp);
  AppendText(d, "]");
}

// The memory forms: bit 2 store, bit 1 index byte, bit 0 displacement.
template <uint8_t OP>
void DecodeMemory(Record* d, const uint8_t* p) noexcept {
  constexpr bool kStore = (OP & 4) != 0;
  constexpr bool kIndexed = (OP & 2) != 0;
  constexpr bool kDisplaced = (OP & 1) != 0;
  const bool text = Begin(d, p);
  const uint8_t mode = p[1];
  const uint32_t base = (mode >> 3) & 15;
  int32_t index = -1;
  uint32_t factor = 1;
  uint32_t at = 2;
  if constexpr (kIndexed) {
    index = p[2] & 127;
    factor = 1u << ((mode >> 7) << 1 | p[2] >> 7);
    at = 3;
  }
  const uint32_t reg = p[at];
  const int32_t disp = kDisplaced ? I32(p + at + 1) : 0;
  const uint32_t length = 3 + kIndexed + 4 * kDisplaced;
  if constexpr (kStore) {
    if constexpr (kIndexed)
      Fill(d, DECODED_STORE, length, base, index, reg, -1);
    else
      Fill(d, DECODED_STORE, length, base, reg, -1, -1);
  } else {
    Fill(d, DECODED_LOAD, length, base, index, -1, reg);
  }
  if (!text) return;
  AppendMnemonic(d, ".");
  AppendMnemonic(d, kWidthText[mode & 7]);
  if constexpr (kStore) {
    AppendAddress(d, base, index, factor, kDisplaced, disp);
    AppendText(d, ",");
    AppendRegister(d, reg);
  } else {
    AppendRegister(d, reg);
    AppendText(d, ",");
    AppendAddress(d, base, index, factor, kDisplaced, disp);
  }
}

// The bp-relative forms: bit 1 store, bit 0 scaled index byte; the base is "bp".
template <uint8_t OP>
void DecodeLocal(Record* d, const uint8_t* p) noexcept {
  constexpr bool kStore = (OP & 2) != 0;
  constexpr bool kIndexed = (OP & 1) != 0;
  const bool text = Begin(d, p);
  const uint8_t form = p[1];
  int32_t index = -1;
  uint32_t at = 2;
  if constexpr (kIndexed) {
    index = p[2];
    at = 3;
  }
  const uint32_t reg = p[at];
  const int32_t disp = I32(p + at + 1);
  const uint32_t length = 7 + kIndexed;
  if constexpr (kStore) {
    if constexpr (kIndexed)
      Fill(d, DECODED_STORE, length, REG_BP, index, reg, -1);
    else
      Fill(d, DECODED_STORE, length, REG_BP, reg, -1, -1);
  } else {
    Fill(d, DECODED_LOAD, length, REG_BP, index, -1, reg);
  }
  if (!text) return;
  AppendMnemonic(d, ".");
  AppendMnemonic(d, kWidthText[form & 7]);
  const uint32_t factor = 1u << (form >> 5);
  if constexpr (kStore) {
    AppendAddress(d, REG_BP, index, factor, true, disp);
    AppendText(d, ",");
    AppendRegister(d, reg);
  } else {
    AppendRegister(d, reg);
    AppendText(d, ",");
    AppendAddress(d, REG_BP, index, factor, true, disp);
  }
}

// --- register forms

void AppendTwoRegisters(Record* d, uint32_t first, uint32_t second) {
  AppendRegister(d, first);
  AppendText(d, ",");
  AppendRegister(d, second);
}

// rd rs with rd = f(rs): move (3) and convert (4).
template <uint32_t kKind>
void DecodeFromSource(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, kKind, 3, p[2], -1, -1, p[1]);
  if (text) AppendTwoRegisters(d, p[1], p[2]);
}

// rd = rd op rs.
void DecodeTwoRegisters(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_TWO_REGISTERS, 3, p[1], p[2], -1, p[1]);
  if (text) AppendTwoRegisters(d, p[1], p[2]);
}

void DecodeShiftImmediate(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_REGISTER_IMMEDIATE, 4, p[2], -1, -1, p[1]);
  if (!text) return;
  AppendTwoRegisters(d, p[1], p[2]);
  AppendText(d, ",");
  AppendSignedByte(d, p[3]);
}

void DecodeImmediate32(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_REGISTER_IMMEDIATE, 7, p[2], -1, -1, p[1]);
  if (!text) return;
  AppendTwoRegisters(d, p[1], p[2]);
  AppendText(d, ",");
  AppendDecimal(d, I32(p + 3));
}

void DecodeMaskMove(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_THREE_REGISTERS, 4, p[2], p[3], -1, p[1]);
  if (!text) return;
  AppendTwoRegisters(d, p[1], p[2]);
  AppendText(d, ",");
  AppendRegister(d, p[3]);
}

void DecodeMoveImmediate(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_LOAD_IMMEDIATE, 10, -1, -1, -1, p[1]);
  if (!text) return;
  AppendRegister(d, p[1]);
  AppendText(d, ",");
  AppendHex64(d, U64(p + 2));
}

void DecodeOneRegister(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_ONE_REGISTER, 2, p[1], -1, -1, p[1]);
  if (text) AppendRegister(d, p[1]);
}

// --- flow and the rest

// An opcode and a 32-bit immediate: jump, call, syscall (9), add.sp (10).
template <uint32_t kKind>
void DecodeImmediateOnly(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, kKind, 5, -1, -1, -1, -1);
  if (text) AppendDecimal(d, I32(p + 1));
}

void DecodeFlowRegister(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_FLOW, 2, p[1], -1, -1, -1);
  if (text) AppendRegister(d, p[1]);
}

void DecodeConditionalJump(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_FLOW, 6, p[1], -1, -1, -1);
  if (!text) return;
  AppendRegister(d, p[1]);
  AppendText(d, ",");
  AppendDisplacement(d, I32(p + 2));
}

void DecodeReturn(Record* d, const uint8_t* p) noexcept {
  Begin(d, p);
  Fill(d, DECODED_FLOW, 1, -1, -1, -1, -1);
}

void DecodePush(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_OTHER, 2, p[1], -1, -1, -1);
  d->flags |= DECODED_PUSHES;
  if (text) AppendRegister(d, p[1]);
}

void DecodePop(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_OTHER, 2, p[1], -1, -1, p[1]);
  d->flags |= DECODED_POPS;
  if (text) AppendRegister(d, p[1]);
}

// Push and pop of registers p[1] to p[1] + n - 1; past r255 the interpreter
// refuses them.
template <bool kPush>
void DecodeRange(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  if constexpr (kPush) {
    Fill(d, DECODED_OTHER, 3, p[1], -1, -1, -1);
    d->flags |= DECODED_PUSHES;
  } else {
    Fill(d, DECODED_OTHER, 3, -1, -1, -1, p[1]);
    d->flags |= DECODED_POPS;
  }
  if (uint32_t{p[1]} + p[2] > 256) d->kind = DECODED_UNDEFINED;
  if (!text) return;
  AppendRegister(d, p[1]);
  AppendText(d, ",");
  AppendDecimal(d, p[2]);
}

// --- groups

void AppendGroupMnemonic(Record* d, const uint8_t* p) {
  const char* name = GroupMnemonic(p[0], p[1]);
  SetMnemonic(d, name ? name : "???");
}

void DecodeFence(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_OTHER, 3, -1, -1, -1, -1);
  if (!text) return;
  AppendGroupMnemonic(d, p);
  AppendRegister(d, p[2]);
}

// The groups: sub rd rs (the packed shifts with imm8). Each writes rd from rs (and
// rd), so rs is named as the source and rd as the destination, which the
// compiler's register bookkeeping needs.
template <uint32_t kLength>
void DecodeGroup(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_OTHER, kLength, p[3], -1, -1, p[2]);
  if (UsesRegisterPairs(p[0], p[1]) && (p[2] == 255 || p[3] == 255)) d->kind = DECODED_UNDEFINED;
  if (!text) return;
  AppendGroupMnemonic(d, p);
  AppendTwoRegisters(d, p[2], p[3]);
  if constexpr (kLength == 5) {
    AppendText(d, ",");
    AppendSignedByte(d, p[4]);
  }
}

void DecodeVectorGroup(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  Fill(d, DECODED_OTHER, 5, p[3], p[4], -1, p[2]);
  if (UsesRegisterPairs(p[0], p[1]) && (p[2] == 255 || p[3] == 255)) d->kind = DECODED_UNDEFINED;
  if (!text) return;
  AppendGroupMnemonic(d, p);
  AppendTwoRegisters(d, p[2], p[3]);
  AppendText(d, ",");
  if (p[1] == 0x00)
    AppendRegister(d, p[4]);
  else
    AppendSignedByte(d, p[4]);
}

void DecodeNop(Record* d, const uint8_t* p) noexcept {
  Begin(d, p);
  Fill(d, DECODED_OTHER, 1, -1, -1, -1, -1);
}

void DecodeUndefined(Record* d, const uint8_t* p) noexcept {
  const bool text = Begin(d, p);
  d->kind = DECODED_UNDEFINED;
  if (text) SetMnemonic(d, "???");
}

// --- tables

constexpr std::array<const char*, 256> MakeMnemonics() {
  std::array<const char*, 256> t{};
  for (uint32_t op = 0; op < 256; ++op) t[op] = kOpcodeInfo[op].mnemonic;
  return t;
}

// The routine of each operand form; the memory forms take the opcode's bits.
#define ZCS_MIREL2_DECODE_Memory(code) DecodeMemory<code>
#define ZCS_MIREL2_DECODE_Local(code) DecodeLocal<code>
#define ZCS_MIREL2_DECODE_Move(code) DecodeFromSource<DECODED_MOVE>
#define ZCS_MIREL2_DECODE_Convert(code) DecodeFromSource<DECODED_CONVERT>
#define ZCS_MIREL2_DECODE_ShiftImmediate(code) DecodeShiftImmediate
#define ZCS_MIREL2_DECODE_MaskMove(code) DecodeMaskMove
#define ZCS_MIREL2_DECODE_Immediate32(code) DecodeImmediate32
#define ZCS_MIREL2_DECODE_StackImmediate(code) DecodeImmediateOnly<DECODED_OTHER>
#define ZCS_MIREL2_DECODE_MoveImmediate(code) DecodeMoveImmediate
#define ZCS_MIREL2_DECODE_OneRegister(code) DecodeOneRegister
#define ZCS_MIREL2_DECODE_TwoRegisters(code) DecodeTwoRegisters
#define ZCS_MIREL2_DECODE_Target(code) DecodeImmediateOnly<DECODED_FLOW>
#define ZCS_MIREL2_DECODE_FlowRegister(code) DecodeFlowRegister
#define ZCS_MIREL2_DECODE_ConditionalJump(code) DecodeConditionalJump
#define ZCS_MIREL2_DECODE_Return(code) DecodeReturn
#define ZCS_MIREL2_DECODE_Push(code) DecodePush
#define ZCS_MIREL2_DECODE_Pop(code) DecodePop
#define ZCS_MIREL2_DECODE_PushRange(code) DecodeRange<true>
#define ZCS_MIREL2_DECODE_PopRange(code) DecodeRange<false>
#define ZCS_MIREL2_DECODE_Fence(code) DecodeFence
#define ZCS_MIREL2_DECODE_Group(code) DecodeGroup<4>
#define ZCS_MIREL2_DECODE_GroupImmediate(code) DecodeGroup<5>
#define ZCS_MIREL2_DECODE_Vector(code) DecodeVectorGroup
#define ZCS_MIREL2_DECODE_Nop(code) DecodeNop
#define ZCS_MIREL2_DECODE_Unlisted(code) DecodeUndefined

constexpr std::array<DecoderRoutine, 256> MakeDecoderRoutines() {
  std::array<DecoderRoutine, 256> t{};
  for (auto& r : t) r = DecodeUndefined;
#define ZCS_MIREL2_DECODER(name, code, mnemonic, length, form, handler) t[code] = ZCS_MIREL2_DECODE_##form(code);
  ZCS_MIREL2_OPCODES(ZCS_MIREL2_DECODER)
#undef ZCS_MIREL2_DECODER
  return t;
}

}  // namespace

constinit const std::array<const char*, 256> g_opcodeMnemonics = MakeMnemonics();
constinit const std::array<DecoderRoutine, 256> g_decoderRoutines = MakeDecoderRoutines();

void DecodeInstruction(DECODED_INSTRUCTION* record, const uint8_t* code) noexcept {
  g_decoderRoutines[code[0]](record, code);
}

const char* RegisterName(uint32_t r, char (&buffer)[8]) noexcept {
  // The named registers lie in r0 to r15 and r240 to r255.
  constexpr uint32_t kHigh = REG_ZERO;
  static constexpr std::array<const char*, 16> kLow = [] {
    std::array<const char*, 16> t{};
    t[REG_ACC] = "acc", t[REG_SP] = "sp", t[REG_BP] = "bp", t[REG_TP] = "tp";
    t[REG_XP] = "xp", t[REG_YP] = "yp", t[REG_ZP] = "zp";
    return t;
  }();
  static constexpr std::array<const char*, 16> kConstants = [] {
    std::array<const char*, 16> t{};
    t[REG_ZERO - kHigh] = "#zero", t[REG_ONE - kHigh] = "#one", t[REG_FILL - kHigh] = "#fill";
    t[REG_FFFFFFFF - kHigh] = "#ffffffff", t[REG_FFFF - kHigh] = "#ffff", t[REG_FF - kHigh] = "#ff";
    t[REG_DOUBLE_ONE - kHigh] = "#1.0", t[REG_DOUBLE_PI - kHigh] = "#pi";
    return t;
  }();
  const char* name = nullptr;
  if (r < kLow.size())
    name = kLow[r];
  else if (r >= kHigh && r < kHigh + kConstants.size())
    name = kConstants[r - kHigh];
  if (name) return name;
  std::snprintf(buffer, sizeof buffer, "r%u", r & 0xFF);
  return buffer;
}

}  // namespace ZCSMirel2Processor
