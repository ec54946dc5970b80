// The instruction decoder: one instruction of VM code described without
// running it (length, operation class, the registers it reads and writes)
// and, on request, listed as text.
//
// A decoder routine reads only the bytes of its own instruction (at most
// g_instructionLength[opcode], one byte for an undefined opcode), so a
// caller that walks code checks that many bytes are left before it calls.
// The compiler calls the routine table directly.
#pragma once
#include <array>
#include <cstdint>

namespace ZCSMirel2Processor {

// Operation classes.
constexpr uint32_t DECODED_LOAD = 0;
constexpr uint32_t DECODED_STORE = 1;
constexpr uint32_t DECODED_LOAD_IMMEDIATE = 2;
constexpr uint32_t DECODED_MOVE = 3;
constexpr uint32_t DECODED_CONVERT = 4;
constexpr uint32_t DECODED_REGISTER_IMMEDIATE = 5;
constexpr uint32_t DECODED_THREE_REGISTERS = 6;
constexpr uint32_t DECODED_TWO_REGISTERS = 7;
constexpr uint32_t DECODED_ONE_REGISTER = 8;
constexpr uint32_t DECODED_FLOW = 9;
constexpr uint32_t DECODED_OTHER = 10;
constexpr uint32_t DECODED_UNDEFINED = 11;

// flags: input, asks for the texts (cleared on return); output, the
// instruction pushes or pops registers.
constexpr uint32_t DECODE_WANT_TEXT = 0x10000;
constexpr uint32_t DECODED_PUSHES = 0x10;
constexpr uint32_t DECODED_POPS = 0x20;

struct DECODED_INSTRUCTION {
  uint32_t flags;
  uint32_t kind;
  uint32_t length;
  int32_t regA;     // first source or base register, -1 when none
  int32_t regB;     // index register or second source, -1 when none
  int32_t regC;     // stored register of the indexed stores, -1 when none
  int32_t regDest;  // destination register, -1 when none
  uint32_t reserved;
  char textMnemonic[32];
  char textOperands[64];
};
static_assert(sizeof(DECODED_INSTRUCTION) == 128);

using DecoderRoutine = void (*)(DECODED_INSTRUCTION* record, const uint8_t* code) noexcept;

// The decoder routine of each primary opcode.
extern const std::array<DecoderRoutine, 256> g_decoderRoutines;
// The mnemonic of each primary opcode: null for the undefined ones, empty
// for the group prefixes (kOpFence to kOpVector).
extern const std::array<const char*, 256> g_opcodeMnemonics;

// Calls the routine of the opcode byte at code.
void DecodeInstruction(DECODED_INSTRUCTION* record, const uint8_t* code) noexcept;

// The listing name of a register ("acc", "sp", "#zero", ... or "r%d").
const char* RegisterName(uint32_t r, char (&buffer)[8]) noexcept;

}  // namespace ZCSMirel2Processor
