// The 77 instructions of the machine as data: one row per operation code
// {code, mnemonic template, operand template, flags}, indexed by the code.
// The emitters name codes by the constants below (the interpreter's handler
// names with "code" in front); the lister expands the templates.
//
// Rules that always hold: row i has code i; codes 77 and above are never
// emitted (codeInvalid is the first of them); the "cpop" count of the
// conditional jumps is the 16 bits of bytes 2-3 (sop2 low, op3 high).
#pragma once
#include <cstdint>

#include "vantor/compiler/vantor_code_buffer.h"

namespace Vantor {

enum LInstructionCode : uint8_t {
#define VANTOR_INSTRUCTION(name) code##name,
#include "vantor/vantor_instruction_list.h"
#undef VANTOR_INSTRUCTION
};
static_assert(codeInvalid == 77, "77 instructions, then the invalid codes");

// Flags of an instruction row.
enum LInstructionFlag : uint32_t {
  instrPopCount = 0x01,    // imm is a count of words popped
  instrCpop = 0x02,        // bytes 2-3 hold a second pop count
  instrArgument = 0x04,    // push ap[imm]; read by nobody
  instrSlotImop = 0x08,    // imop.i names a frame slot
  instrSlotImm = 0x10,     // imm names a frame slot
  instrSlotSop1 = 0x20,    // sop1 names a frame slot
  instrVirtualCall = 0x40, // calls imop.cls's function table at imm
  instrSlotMask = instrSlotImop | instrSlotImm | instrSlotSop1,
};

struct LInstructionDesc {
  int32_t code;
  const char16_t* mnemonic;
  const char16_t* operands;
  uint32_t flags;
};

inline constexpr int32_t kInstructionCount = 77;
extern const LInstructionDesc g_instructionTable[kInstructionCount];

// The row of code, or null for 77 and above.
inline const LInstructionDesc* GetInstructionDesc(uint32_t code) {
  return code < static_cast<uint32_t>(kInstructionCount) ? &g_instructionTable[code] : nullptr;
}

inline uint16_t GetCpop(const LCodeBuffer::Word& word) {
  return static_cast<uint16_t>(word.sop2 | (static_cast<uint32_t>(word.op3) << 8));
}
inline void SetCpop(LCodeBuffer::Word& word, uint16_t count) {
  word.sop2 = static_cast<uint8_t>(count & 0xFF);
  word.op3 = static_cast<uint8_t>(count >> 8);
}

}  // namespace Vantor
