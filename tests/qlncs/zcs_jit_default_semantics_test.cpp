// Straight-line register code compiled through the assembler defaults with
// an assembler that carries out each helper call at once: the registers
// must end as the interpreter leaves them, fused pairs included.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "tests/qlncs/executing_assembler.h"

namespace zcs_jit_default_semantics_test {

using namespace ZCSMirel2JIT;
using ZCSMirel2Processor::Context;
using jit_test::ExecutingAssembler;

bool HasRoutine(uint8_t group, uint8_t sub) {
  using namespace ZCSMirel2Processor;
  switch (group) {
    case 0xE1: return g_mathOps[sub];
    case 0xE2: return g_packedOps[sub];
    case 0xE3: return g_packedShiftOps[sub];
    case 0xE4: return g_floatOps[sub];
    default: return g_vectorOps[sub];
  }
}

// One random register instruction (no memory, no flow, no division).
void AppendInstruction(std::mt19937_64& random, std::vector<uint8_t>& code, bool pairFriendly) {
  static const uint8_t kOpcodes[] = {0x90, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9B, 0x9C, 0x9D,
                                     0x9E, 0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
                                     0xAD, 0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xC0, 0xC3, 0xC6, 0xC9, 0xCD,
                                     0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
  const uint8_t op = kOpcodes[random() % std::size(kOpcodes)];
  const uint32_t length = ZCSMirel2Processor::g_instructionLength[op];
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = op;
  auto reg = [&] { return static_cast<uint8_t>(16 + random() % 24); };
  for (uint32_t i = 1; i < length; ++i) bytes[i] = static_cast<uint8_t>(random());
  if (op >= 0xE1) {
    do bytes[1] = static_cast<uint8_t>(random());
    while (!HasRoutine(op, bytes[1]));
    bytes[2] = reg(), bytes[3] = reg();
  } else if (op != 0x9B) {
    for (uint32_t i = 1; i < std::min<uint32_t>(length, op == 0x97 ? 4 : 3); ++i) bytes[i] = reg();
  } else {
    bytes[1] = reg();
  }
  code.insert(code.end(), bytes.begin(), bytes.end());
  // The same instruction on the next registers, as a fusable pair would be.
  if (pairFriendly && op != 0x9B && op < 0xE4) {
    std::vector<uint8_t> second = bytes;
    const size_t first = code.size() - bytes.size();
    // Registers that advance by one in the second instruction, and one that
    // stays (the count of a register shift).
    auto advance = [&](uint32_t i) {
      code[first + i] &= 0xFE;
      second[i] = code[first + i] + 1;
    };
    auto keep = [&](uint32_t i) { second[i] = code[first + i]; };
    if (op >= 0xE1) {
      advance(2);
      // Shifts by a register count share their count register.
      if (op == 0xE2 && bytes[1] >= 0x20 && bytes[1] <= 0x37)
        keep(3);
      else
        advance(3);
    } else {
      advance(1);
      if (op >= 0xA8 && op <= 0xAA)
        keep(2);
      else
        for (uint32_t i = 2; i < std::min<uint32_t>(length, op == 0x97 ? 4 : 3); ++i) advance(i);
    }
    code.insert(code.end(), second.begin(), second.end());
  }
}

std::string Dump(const std::vector<uint8_t>& code, const std::vector<std::string>& log) {
  std::string out = "\ncode:";
  char hex[4];
  for (uint8_t b : code) std::snprintf(hex, sizeof hex, " %02X", b), out += hex;
  out += "\ncalls:";
  for (const std::string& line : log)
    if (line.rfind("Invalidate", 0) && line.rfind("Flush", 0) && line.rfind("Forget", 0)) out += "\n  " + line;
  return out;
}

class DefaultSemanticsTest : public HeapBalancedTest {};

TEST_F(DefaultSemanticsTest, CompiledRegisterCodeEqualsTheInterpreter) {
  std::mt19937_64 random(4);
  const size_t committed = platform::JitCommittedBytes();
  int pairs = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> code;
    for (int i = 0; i < 24; ++i) AppendInstruction(random, code, random() % 2);
    code.push_back(0xFE);

    auto interpreted = std::make_unique<Context>();
    auto compiled = std::make_unique<Context>();
    for (int r = 0; r < 256; ++r) {
      uint64_t v = random();
      if (random() % 3 == 0) v = random() % 70;
      interpreted->m_registers[r] = compiled->m_registers[r] = v;
    }
    // The interpreter, instruction by instruction.
    interpreted->m_pCodeImage = code.data();
    interpreted->m_ip = {0, 0};
    while (interpreted->m_ip.offset < code.size()) {
      ZCSMirel2Processor::g_handlers[code[interpreted->m_ip.offset]](interpreted.get());
      ASSERT_EQ(interpreted->GetStatus(), 0u);
    }
    // The compiler, carrying out its helper calls as it goes.
    X86CodeBuffer main, cold;
    ExecutingAssembler mainAsm(&main, compiled.get());
    jit_test::RecordingAssembler coldAsm(&cold);
    NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(code.data(), nullptr, 0, static_cast<uint32_t>(code.size()));
    ASSERT_TRUE(compiler.Prescan());
    compiler.Compile();
    ASSERT_TRUE(compiler.Bound());
    // Straight-line code leaves only at its end, to the byte after it.
    ASSERT_FALSE(mainAsm.log.empty());
    EXPECT_EQ(mainAsm.log.back(), "Exit " + jit_test::Hex(static_cast<int64_t>(code.size())));
    for (size_t i = 0; i + 1 < mainAsm.log.size(); ++i)
      ASSERT_EQ(mainAsm.log[i].rfind("Exit", 0), std::string::npos) << mainAsm.log[i];
    ZCSMirel2Processor::DECODED_INSTRUCTION d{};
    for (size_t p = 0; p < code.size(); p += d.length) {
      ZCSMirel2Processor::g_decoderRoutines[code[p]](&d, code.data() + p);
      pairs += compiler.CanFuse(d, code.data() + p);
    }
    // The one allowed difference: fadd and fmul of two NaNs may give the
    // other NaN in the interpreter (its host compiler may swap them).
    bool addsDoubles = false;
    for (size_t p = 0; p < code.size(); p += ZCSMirel2Processor::g_instructionLength[code[p]])
      addsDoubles |= code[p] == 0xB0 || code[p] == 0xB2;
    auto isNaN = [](uint64_t v) { return (v & ~(uint64_t{1} << 63)) > 0x7FF0000000000000; };
    for (int r = 0; r < 256; ++r)
      if (!(addsDoubles && isNaN(compiled->m_registers[r]) && isNaN(interpreted->m_registers[r]))) {
        ASSERT_EQ(compiled->m_registers[r], interpreted->m_registers[r])
            << "round " << round << " r" << r << Dump(code, mainAsm.log);
      }
  }
  EXPECT_GT(pairs, 500);
  EXPECT_EQ(platform::JitCommittedBytes(), committed);
}

}  // namespace
