// The second-level operations of the prefixes 0xE0 to 0xE5: one routine
// table and one mnemonic table per group, indexed by the sub-opcode.
//
//   0xE0 sub r          fences and hints: mnemonics only, no routines
//   0xE1 sub rd rs      double maths            g_mathOps
//   0xE2 sub rd rs      packed integers         g_packedOps
//   0xE3 sub rd rs imm8 packed shifts by imm8   g_packedShiftOps
//   0xE4 sub rd rs      single precision        g_floatOps
//   0xE5 sub rd rs b    register-pair moves     g_vectorOps
//
// A null routine is no operation (the interpreter raises 0x800). Routines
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

// 0xE1, 0xE2, 0xE4: (address of rd, address of rs).
using GroupRoutine = void (*)(uint64_t* rd, const uint64_t* rs) noexcept;
// 0xE3: (address of rd, address of rs, imm8).
using PackedShiftRoutine = void (*)(uint64_t* rd, const uint64_t* rs, uint32_t imm8) noexcept;
// 0xE5: (context, address of rd, address of rs, fifth byte).
using VectorRoutine = void (*)(Context* context, uint64_t* rd, const uint64_t* rs, uint32_t b) noexcept;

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

// The name of sub-opcode sub of the prefix 0xE0 to 0xE5, or null.
const char* GroupMnemonic(uint32_t prefix, uint32_t sub);
// True when the operation of the prefix and sub-opcode works on the
// register pairs (rd, rd + 1) and (rs, rs + 1).
bool UsesRegisterPairs(uint32_t prefix, uint32_t sub);

}  // namespace ZCSMirel2Processor
