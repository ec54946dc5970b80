// The x86-64 instruction encoder of the JIT: one host instruction at a
// time into a small record, without any library.
//
// An instruction is laid out as
//   [F0 lock] [66 | F2 | F3] [REX 0100WRXB] opcode (1 to 3 bytes)
//   [ModRM mod:reg:rm] [SIB scale:index:base] [disp8 | disp32] [imm8 | imm16 | imm32 | imm64]
// Rules that always hold:
//   - a memory operand with base RSP or R12 takes a SIB byte; base RBP or
//     R13 always carries a displacement (disp8 0 at least); without a base
//     the operand is [disp32] through a SIB byte with no base and no index
//     (mod 00, rm 101 would mean RIP-relative in 64-bit mode);
//   - RSP is never an index;
//   - a RIP-relative displacement counts from the end of the whole
//     instruction, a trailing immediate included: it and every rel32 are
//     resolved by PlaceAt once the instruction's address is known;
//   - byte operations on registers 4 to 7 carry a REX prefix so that they
//     name SPL, BPL, SIL and DIL and not AH to BH.
#pragma once
#include <cstdint>

namespace ZCSMirel2JIT {

// x86-64 general registers, by their encoding.
enum X86Register : uint8_t {
  kRax, kRcx, kRdx, kRbx, kRsp, kRbp, kRsi, kRdi,
  kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15,
};
constexpr uint8_t kNoRegister = 0xFF;
// The base of a RIP-relative memory operand.
constexpr uint8_t kRipBase = 0xFE;

enum class X86Width : uint8_t { k8, k16, k32, k64 };

// Condition codes, the low nibble of Jcc, SETcc and CMOVcc.
enum X86Condition : uint8_t {
  kCondO, kCondNO, kCondB, kCondAE, kCondE, kCondNE, kCondBE, kCondA,
  kCondS, kCondNS, kCondP, kCondNP, kCondL, kCondGE, kCondLE, kCondG,
};

// The eight arithmetic operations of opcodes 00 to 3F and of group 1.
enum class X86Alu : uint8_t { kAdd, kOr, kAdc, kSbb, kAnd, kSub, kXor, kCmp };
// Group 2 shifts and rotations (the ModRM reg field).
enum class X86Shift : uint8_t { kRol = 0, kRor = 1, kShl = 4, kShr = 5, kSar = 7 };
// Group 3 unary operations (the ModRM reg field of F6/F7).
enum class X86Unary : uint8_t { kNot = 2, kNeg = 3, kMul = 4, kImul = 5, kDiv = 6, kIdiv = 7 };

// A register or a memory operand: [base + index << scale + disp], or
// [rip + target - end of instruction] with base kRipBase.
struct X86Operand {
  bool memory = false;
  uint8_t reg = kNoRegister;  // the register, or the memory operand's base
  uint8_t index = kNoRegister;
  uint8_t scale = 0;          // 0 to 3: the index is shifted left by it
  int32_t disp = 0;
  const void* target = nullptr;  // RIP-relative only

  static X86Operand Reg(uint8_t r) { return {false, r, kNoRegister, 0, 0, nullptr}; }
  static X86Operand Mem(uint8_t base, int32_t disp = 0) { return {true, base, kNoRegister, 0, disp, nullptr}; }
  static X86Operand Mem(uint8_t base, uint8_t index, uint8_t scale, int32_t disp) {
    return {true, base, index, scale, disp, nullptr};
  }
  static X86Operand Rip(const void* target) { return {true, kRipBase, kNoRegister, 0, 0, target}; }
};

// One encoded instruction.
struct X86Code {
  static constexpr uint32_t kMaxLength = 15;
  uint8_t bytes[16] = {};
  uint8_t length = 0;
  // Offset of the 32-bit immediate or rel32 field, -1 when there is none:
  // the place a fix-up or a patch writes.
  int8_t field32 = -1;
  // Offset of the 64-bit immediate of MovImm64Fixed, -1 when none.
  int8_t field64 = -1;
  // Unresolved fields: a RIP-relative disp32 at ripAt and a rel32 at
  // relAt (-1: none), resolved by PlaceAt.
  int8_t ripAt = -1;
  int8_t relAt = -1;
  const void* ripTarget = nullptr;
  const void* relTarget = nullptr;
  bool invalid = false;  // an operand the processor cannot encode

  // Resolves the RIP-relative and rel32 fields for an instruction that
  // will start at address; false when a distance does not fit 32 bits
  // (the field is then left 0). A null rel32 target stays 0 for a fix-up.
  bool PlaceAt(const uint8_t* address);
};

// Each function encodes one instruction; w is the operand width.
namespace X86 {

// mov r, rm / mov rm, r (widths 8 to 64).
X86Code MovLoad(X86Width w, uint8_t r, const X86Operand& rm);
X86Code MovStore(X86Width w, const X86Operand& rm, uint8_t r);
inline X86Code MovRR(X86Width w, uint8_t d, uint8_t s) { return MovStore(w, X86Operand::Reg(d), s); }
// The shortest mov of a constant into r: 32-bit forms zero- or
// sign-extend where that gives the 64-bit value.
X86Code MovImm(X86Width w, uint8_t r, uint64_t imm);
// mov r64, imm64 always in its 10-byte form, its immediate patchable.
X86Code MovImm64Fixed(uint8_t r, uint64_t imm);
// mov rm, imm (imm sign-extended to 64 bits for width 64).
X86Code MovStoreImm(X86Width w, const X86Operand& rm, int32_t imm);
// movsx / movsxd / movzx r64, rm of width from (8, 16 or 32; movzx 8 or 16).
X86Code Movsx(uint8_t r, X86Width from, const X86Operand& rm);
X86Code Movzx(uint8_t r, X86Width from, const X86Operand& rm);
X86Code Lea(uint8_t r, const X86Operand& m);

// op rm, r / op r, rm / op rm, imm. An immediate that fits 8 bits takes
// the short form unless imm32 is set (a patchable immediate).
X86Code AluStore(X86Alu op, X86Width w, const X86Operand& rm, uint8_t r);
X86Code AluLoad(X86Alu op, X86Width w, uint8_t r, const X86Operand& rm);
X86Code AluImm(X86Alu op, X86Width w, const X86Operand& rm, int32_t imm, bool imm32 = false, bool lock = false);
X86Code Test(X86Width w, const X86Operand& rm, uint8_t r);
X86Code TestImm(X86Width w, const X86Operand& rm, int32_t imm);
// Shifts by an immediate count (the count byte as given) or by CL.
X86Code ShiftImm(X86Shift op, X86Width w, const X86Operand& rm, uint8_t count);
X86Code ShiftCl(X86Shift op, X86Width w, const X86Operand& rm);
X86Code Unary(X86Unary op, X86Width w, const X86Operand& rm);
X86Code Imul(X86Width w, uint8_t r, const X86Operand& rm);
X86Code ImulImm(X86Width w, uint8_t r, const X86Operand& rm, int32_t imm);
// cdq (32) / cqo (64): sign of the accumulator into rdx.
X86Code SignExtendAccumulator(X86Width w);
X86Code Setcc(X86Condition cc, const X86Operand& rm);
X86Code Cmovcc(X86Condition cc, X86Width w, uint8_t r, const X86Operand& rm);

X86Code Push(uint8_t r);
X86Code Pop(uint8_t r);
// rel32 transfers; a null target leaves the field 0 for a later fix-up.
X86Code CallRel(const void* target);
X86Code JmpRel(const void* target);
X86Code Jcc(X86Condition cc, const void* target);
X86Code CallIndirect(const X86Operand& rm);
X86Code JmpIndirect(const X86Operand& rm);
X86Code Ret();

// Legacy SSE / SSE2: [prefix] [REX] 0F opcode ModRM [imm8]; prefix is 0,
// 0x66, 0xF2 or 0xF3; opcode is one byte after 0F, or two (0x38xx,
// 0x3Axx) after 0F. reg is an XMM register, a general register or an
// opcode extension, as the instruction says; wide sets REX.W.
X86Code Sse(uint8_t prefix, uint16_t opcode, uint8_t reg, const X86Operand& rm, bool wide = false);
X86Code SseImm(uint8_t prefix, uint16_t opcode, uint8_t reg, const X86Operand& rm, uint8_t imm8, bool wide = false);

}  // namespace X86

// The SSE and SSE2 instructions by {prefix, opcode}, for X86::Sse.
struct X86SseOp {
  uint8_t prefix;
  uint16_t opcode;
};
namespace X86Sse {
constexpr X86SseOp kMovsdLoad{0xF2, 0x10}, kMovsdStore{0xF2, 0x11};
constexpr X86SseOp kMovssLoad{0xF3, 0x10}, kMovssStore{0xF3, 0x11};
constexpr X86SseOp kMovqLoad{0xF3, 0x7E}, kMovqStore{0x66, 0xD6};
constexpr X86SseOp kMovdqaLoad{0x66, 0x6F}, kMovdqaStore{0x66, 0x7F};
constexpr X86SseOp kMovdquLoad{0xF3, 0x6F}, kMovdquStore{0xF3, 0x7F};
// movd/movq xmm, r (wide: 64) and r, xmm (the xmm is reg, the general
// register rm).
constexpr X86SseOp kMovToXmm{0x66, 0x6E}, kMovFromXmm{0x66, 0x7E};
constexpr X86SseOp kCvtss2sd{0xF3, 0x5A}, kCvtsd2ss{0xF2, 0x5A};
constexpr X86SseOp kCvtsi2sd{0xF2, 0x2A}, kCvttsd2si{0xF2, 0x2C}, kCvtsd2si{0xF2, 0x2D};
constexpr X86SseOp kAddsd{0xF2, 0x58}, kMulsd{0xF2, 0x59}, kSubsd{0xF2, 0x5C}, kDivsd{0xF2, 0x5E};
constexpr X86SseOp kMinsd{0xF2, 0x5D}, kMaxsd{0xF2, 0x5F}, kSqrtsd{0xF2, 0x51};
constexpr X86SseOp kAddss{0xF3, 0x58}, kMulss{0xF3, 0x59}, kSubss{0xF3, 0x5C}, kDivss{0xF3, 0x5E};
constexpr X86SseOp kUcomisd{0x66, 0x2E}, kComisd{0x66, 0x2F};
constexpr X86SseOp kCmpsd{0xF2, 0xC2}, kCmppd{0x66, 0xC2};
constexpr X86SseOp kAndpd{0x66, 0x54}, kAndnpd{0x66, 0x55}, kOrpd{0x66, 0x56}, kXorpd{0x66, 0x57};
constexpr X86SseOp kAddpd{0x66, 0x58}, kMulpd{0x66, 0x59}, kSubpd{0x66, 0x5C}, kDivpd{0x66, 0x5E};
constexpr X86SseOp kAddps{0x00, 0x58}, kMulps{0x00, 0x59}, kSubps{0x00, 0x5C}, kDivps{0x00, 0x5E};
constexpr X86SseOp kCvtps2pd{0x00, 0x5A}, kCvtpd2ps{0x66, 0x5A};
constexpr X86SseOp kCvtdq2pd{0xF3, 0xE6}, kCvttpd2dq{0x66, 0xE6};
constexpr X86SseOp kPaddb{0x66, 0xFC}, kPaddw{0x66, 0xFD}, kPaddd{0x66, 0xFE}, kPaddq{0x66, 0xD4};
constexpr X86SseOp kPsubb{0x66, 0xF8}, kPsubw{0x66, 0xF9}, kPsubd{0x66, 0xFA}, kPsubq{0x66, 0xFB};
constexpr X86SseOp kPaddsb{0x66, 0xEC}, kPaddsw{0x66, 0xED}, kPaddusb{0x66, 0xDC}, kPaddusw{0x66, 0xDD};
constexpr X86SseOp kPsubsb{0x66, 0xE8}, kPsubsw{0x66, 0xE9}, kPsubusb{0x66, 0xD8}, kPsubusw{0x66, 0xD9};
constexpr X86SseOp kPmullw{0x66, 0xD5}, kPmulhw{0x66, 0xE5}, kPmuludq{0x66, 0xF4};
constexpr X86SseOp kPand{0x66, 0xDB}, kPandn{0x66, 0xDF}, kPor{0x66, 0xEB}, kPxor{0x66, 0xEF};
constexpr X86SseOp kPcmpeqb{0x66, 0x74}, kPcmpeqw{0x66, 0x75}, kPcmpeqd{0x66, 0x76};
constexpr X86SseOp kPcmpgtb{0x66, 0x64}, kPcmpgtw{0x66, 0x65}, kPcmpgtd{0x66, 0x66};
constexpr X86SseOp kPunpcklqdq{0x66, 0x6C}, kPunpckldq{0x66, 0x62}, kPackssdw{0x66, 0x6B};
constexpr X86SseOp kPshufd{0x66, 0x70};
// Shifts by an immediate: the reg field is the extension (2 srl, 4 sra,
// 6 sll; 3 and 7 the whole-register byte shifts of 0x73).
constexpr X86SseOp kShiftW{0x66, 0x71}, kShiftD{0x66, 0x72}, kShiftQ{0x66, 0x73};
constexpr X86SseOp kPsrlw{0x66, 0xD1}, kPsrld{0x66, 0xD2}, kPsrlq{0x66, 0xD3};
constexpr X86SseOp kPsraw{0x66, 0xE1}, kPsrad{0x66, 0xE2};
constexpr X86SseOp kPsllw{0x66, 0xF1}, kPslld{0x66, 0xF2}, kPsllq{0x66, 0xF3};
}  // namespace X86Sse

namespace X86 {
inline X86Code Sse(X86SseOp op, uint8_t reg, const X86Operand& rm, bool wide = false) {
  return Sse(op.prefix, op.opcode, reg, rm, wide);
}
inline X86Code SseImm(X86SseOp op, uint8_t reg, const X86Operand& rm, uint8_t imm8, bool wide = false) {
  return SseImm(op.prefix, op.opcode, reg, rm, imm8, wide);
}
}  // namespace X86

}  // namespace ZCSMirel2JIT
