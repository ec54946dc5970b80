// Capstone in the tests: disassembles emitted x86-64 code into
// "mnemonic operands" lines (Intel syntax) to check what the JIT wrote.
#pragma once
#include <capstone/capstone.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jit_test {

struct Disassembly {
  std::vector<std::string> lines;
  std::vector<uint32_t> sizes;
  // Bytes that decoded as instructions; less than the length given means
  // an invalid instruction stopped the walk.
  uint32_t decoded = 0;
  // For each line, the target of its RIP-relative operand (0: none).
  std::vector<uint64_t> ripTargets;
  // Instructions of a set newer than SSE2 (SSE3 onwards, AVX ...), by
  // Capstone's instruction groups.
  std::vector<std::string> aboveSse2;
};

inline bool AboveSse2Group(uint8_t group) {
  switch (group) {
    case X86_GRP_SSE3: case X86_GRP_SSSE3: case X86_GRP_SSE41: case X86_GRP_SSE42: case X86_GRP_SSE4A:
    case X86_GRP_AVX: case X86_GRP_AVX2: case X86_GRP_AVX512: case X86_GRP_FMA: case X86_GRP_FMA4:
    case X86_GRP_F16C: case X86_GRP_XOP: case X86_GRP_BMI: case X86_GRP_BMI2: case X86_GRP_AES:
    case X86_GRP_SHA: case X86_GRP_ADX:
      return true;
    default:
      return false;
  }
}

inline Disassembly Disassemble(const uint8_t* bytes, uint32_t length, uint64_t address) {
  Disassembly out;
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return out;
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = nullptr;
  const size_t count = cs_disasm(handle, bytes, length, address, 0, &insn);
  for (size_t i = 0; i < count; ++i) {
    std::string line = insn[i].mnemonic;
    if (insn[i].op_str[0]) line += std::string(" ") + insn[i].op_str;
    out.lines.push_back(line);
    out.sizes.push_back(insn[i].size);
    out.decoded += insn[i].size;
    uint64_t rip = 0;
    const cs_x86& x86 = insn[i].detail->x86;
    for (int k = 0; k < x86.op_count; ++k)
      if (x86.operands[k].type == X86_OP_MEM && x86.operands[k].mem.base == X86_REG_RIP)
        rip = insn[i].address + insn[i].size + static_cast<uint64_t>(x86.operands[k].mem.disp);
    out.ripTargets.push_back(rip);
    for (int g = 0; g < insn[i].detail->groups_count; ++g)
      if (AboveSse2Group(insn[i].detail->groups[g])) {
        out.aboveSse2.push_back(line);
        break;
      }
  }
  cs_free(insn, count);
  cs_close(&handle);
  return out;
}

}  // namespace jit_test
