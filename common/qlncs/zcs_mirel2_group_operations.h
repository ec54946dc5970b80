// The second-level operations of the group prefixes (kOpFence to kOpVector
// in zcs_mirel2_opcodes.h): one routine table and one mnemonic table per
// group, indexed by the sub-opcode.
//
//   kOpFence       sub r          fences and hints: mnemonics only
//   kOpMath        sub rd rs      double maths            g_mathOps
//   kOpPacked      sub rd rs      packed integers         g_packedOps
//   kOpPackedShift sub rd rs imm8 packed shifts by imm8   g_packedShiftOps
//   kOpFloat       sub rd rs      single precision        g_floatOps
//   kOpVector      sub rd rs b    register-pair moves     g_vectorOps
//
// A null routine is no operation (the interpreter raises
// STATUS_INVALID_INSTRUCTION). Routines
// get the addresses of the VM registers rd and rs; they read every operand
// before they write, so rd and rs may be the same register or overlapping
// pairs. A pair operation (UsesRegisterPairs) reaches rd + 1 and rs + 1:
// whoever calls it must first make sure that neither rd nor rs is r255.
// Compiled code calls the same tables, so the routines are plain noexcept
// functions.
#pragma once
#include <array>
#include <cstdint>

namespace ZCSMirel2Processor {

class Context;

// Math, packed, float: (address of rd, address of rs).
using GroupRoutine = void (*)(uint64_t* rd, const uint64_t* rs) noexcept;
// Packed shift: (address of rd, address of rs, imm8).
using PackedShiftRoutine = void (*)(uint64_t* rd, const uint64_t* rs, uint32_t imm8) noexcept;
// Vector: (context, address of rd, address of rs, fifth byte).
using VectorRoutine = void (*)(Context* context, uint64_t* rd, const uint64_t* rs, uint32_t b) noexcept;

// The math group's sub-opcodes (its rows are in zcs_mirel2_packed_operations.cpp).
enum MathOperation : uint8_t {
  kMathAbs = 0x00,
  kMathLog = 0x01,
  kMathPow = 0x02,
  kMathSqrt = 0x03,
  kMathSin = 0x04,
  kMathCos = 0x05,
  kMathTan = 0x06,
  kMathAsin = 0x07,
  kMathAcos = 0x08,
  kMathAtan = 0x09,
  kMathRound = 0x0A,
  kMathFloor = 0x0B,
};

extern const std::array<GroupRoutine, 256> g_mathOps;
extern const std::array<GroupRoutine, 256> g_packedOps;
extern const std::array<PackedShiftRoutine, 256> g_packedShiftOps;
extern const std::array<GroupRoutine, 256> g_floatOps;
extern const std::array<VectorRoutine, 256> g_vectorOps;

// The names of the sub-opcodes, null where the group has none.
extern const std::array<const char*, 256> g_fenceMnemonics;
extern const std::array<const char*, 256> g_mathMnemonics;
extern const std::array<const char*, 256> g_packedMnemonics;
extern const std::array<const char*, 256> g_packedShiftMnemonics;
extern const std::array<const char*, 256> g_floatMnemonics;
extern const std::array<const char*, 256> g_vectorMnemonics;

// The name of sub-opcode sub of a group prefix, or null.
const char* GroupMnemonic(uint32_t prefix, uint32_t sub);
// True when the operation of the prefix and sub-opcode works on the
// register pairs (rd, rd + 1) and (rs, rs + 1).
bool UsesRegisterPairs(uint32_t prefix, uint32_t sub);

}  // namespace ZCSMirel2Processor
