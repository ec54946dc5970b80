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

constexpr const char* kWidthText[8] = {"64", "int32", "int16", "int8", "float", "uint32", "uint16", "uint8"};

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

// 0x80 to 0x87: bit 2 store, bit 1 index byte, bit 0 displacement.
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

// 0x88 to 0x8B: bit 1 store, bit 0 scaled index byte; the base is "bp".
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

// 0xE1 to 0xE4: sub rd rs (0xE3 with imm8). Each writes rd from rs (and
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
  for (int i = 0x80; i <= 0x83; ++i) t[i] = "load";
  for (int i = 0x84; i <= 0x87; ++i) t[i] = "store";
  t[0x88] = t[0x89] = "load";
  t[0x8A] = t[0x8B] = "store";
  t[0x90] = "move", t[0x92] = "cvt.f2i", t[0x93] = "cvt.i2f", t[0x94] = "srl", t[0x95] = "sra", t[0x96] = "sll";
  t[0x97] = "maskmove", t[0x98] = "add", t[0x99] = "mul", t[0x9A] = "add.sp", t[0x9B] = "move";
  t[0x9C] = "neg", t[0x9D] = "not", t[0x9E] = "fneg";
  const char* const kA[] = {"add", "sub", "mul", "div", "mod",       "and",       "or",
                            "xor", "srl", "sra", "sll", "mov.sx.dq", "mov.sx.wq", "mov.sx.bq"};
  for (int i = 0; i < 14; ++i) t[0xA0 + i] = kA[i];
  const char* const kB[] = {"fadd", "fsub", "fmul", "fdiv"};
  for (int i = 0; i < 4; ++i) t[0xB0 + i] = kB[i];
  const char* const kB8[] = {"mul.dq", "imul.dq", "div.qd", "idiv.qd", "mod.qd", "imod.qd"};
  for (int i = 0; i < 6; ++i) t[0xB8 + i] = kB8[i];
  const char* const kC[] = {"cmp.ne", "cmp.eq",  "cmp.lt",  "cmp.le",  "cmp.gt",  "cmp.ge",  "cmp.c",
                            "cmp.cz", "fcmp.ne", "fcmp.eq", "fcmp.lt", "fcmp.le", "fcmp.gt", "fcmp.ge"};
  for (int i = 0; i < 14; ++i) t[0xC0 + i] = kC[i];
  t[0xD0] = t[0xD1] = "jump";
  t[0xD2] = "cnjump", t[0xD3] = "cjump";
  t[0xD4] = t[0xD5] = "call";
  t[0xD6] = t[0xD7] = "syscall";
  t[0xD8] = "ret";
  t[0xDC] = t[0xDE] = "push";
  t[0xDD] = t[0xDF] = "pop";
  for (int i = 0xE0; i <= 0xE5; ++i) t[i] = "";
  t[0xFE] = "nop";
  return t;
}

constexpr std::array<DecoderRoutine, 256> MakeDecoderRoutines() {
  std::array<DecoderRoutine, 256> t{};
  for (auto& r : t) r = DecodeUndefined;
  t[0x80] = DecodeMemory<0x80>, t[0x81] = DecodeMemory<0x81>, t[0x82] = DecodeMemory<0x82>;
  t[0x83] = DecodeMemory<0x83>, t[0x84] = DecodeMemory<0x84>, t[0x85] = DecodeMemory<0x85>;
  t[0x86] = DecodeMemory<0x86>, t[0x87] = DecodeMemory<0x87>;
  t[0x88] = DecodeLocal<0x88>, t[0x89] = DecodeLocal<0x89>, t[0x8A] = DecodeLocal<0x8A>, t[0x8B] = DecodeLocal<0x8B>;
  t[0x90] = DecodeFromSource<DECODED_MOVE>;
  t[0x92] = t[0x93] = t[0xAB] = t[0xAC] = t[0xAD] = DecodeFromSource<DECODED_CONVERT>;
  t[0x94] = t[0x95] = t[0x96] = DecodeShiftImmediate;
  t[0x97] = DecodeMaskMove;
  t[0x98] = t[0x99] = DecodeImmediate32;
  t[0x9A] = DecodeImmediateOnly<DECODED_OTHER>;
  t[0x9B] = DecodeMoveImmediate;
  t[0x9C] = t[0x9D] = t[0x9E] = DecodeOneRegister;
  for (int i = 0xA0; i <= 0xAA; ++i) t[i] = DecodeTwoRegisters;
  for (int i = 0xB0; i <= 0xB3; ++i) t[i] = DecodeTwoRegisters;
  for (int i = 0xB8; i <= 0xBD; ++i) t[i] = DecodeTwoRegisters;
  for (int i = 0xC0; i <= 0xCD; ++i) t[i] = DecodeTwoRegisters;
  t[0xD0] = t[0xD4] = t[0xD6] = DecodeImmediateOnly<DECODED_FLOW>;
  t[0xD1] = t[0xD5] = t[0xD7] = DecodeFlowRegister;
  t[0xD2] = t[0xD3] = DecodeConditionalJump;
  t[0xD8] = DecodeReturn;
  t[0xDC] = DecodePush, t[0xDD] = DecodePop, t[0xDE] = DecodeRange<true>, t[0xDF] = DecodeRange<false>;
  t[0xE0] = DecodeFence;
  t[0xE1] = t[0xE2] = t[0xE4] = DecodeGroup<4>;
  t[0xE3] = DecodeGroup<5>;
  t[0xE5] = DecodeVectorGroup;
  t[0xFE] = DecodeNop;
  return t;
}

}  // namespace

constinit const std::array<const char*, 256> g_opcodeMnemonics = MakeMnemonics();
constinit const std::array<DecoderRoutine, 256> g_decoderRoutines = MakeDecoderRoutines();

void DecodeInstruction(DECODED_INSTRUCTION* record, const uint8_t* code) noexcept {
  g_decoderRoutines[code[0]](record, code);
}

const char* RegisterName(uint32_t r, char (&buffer)[8]) noexcept {
  static constexpr const char* kLow[16] = {"acc", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           "sp",  "bp",    "tp",    nullptr, nullptr, "xp",    "yp",    "zp"};
  static constexpr const char* kConstants[16] = {"#zero", "#one",  "#fill", "#ffffffff", "#ffff", "#ff",
                                                 nullptr, nullptr, nullptr, "#1.0",      "#pi"};
  const char* name = nullptr;
  if (r < 16)
    name = kLow[r];
  else if (r >= 240 && r < 256)
    name = kConstants[r - 240];
  if (name) return name;
  std::snprintf(buffer, sizeof buffer, "r%u", r & 0xFF);
  return buffer;
}

}  // namespace ZCSMirel2Processor
