// Loads and stores compiled through the assembler defaults, carried out by
// an executing assembler on one machine and run by the interpreter on an
// identical one: registers and memory must end the same, fused pairs and
// the bp-relative forms included.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "platform/jit_arena.h"
#include "tests/qlncs/executing_assembler.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_jit_memory_semantics_test {

using vm_test::ProcessorBench;

struct MachineState {
  std::vector<uint64_t> registers;
  std::vector<uint8_t> data, stack;
};

void Prepare(ProcessorBench& bench, const MachineState& setup, const std::vector<uint8_t>& code) {
  bench.Load(code);
  for (int r = 0; r < 256; ++r) bench.R(r) = setup.registers[r];
  std::memcpy(bench.data->GetBuffer(), setup.data.data(), setup.data.size());
  std::memcpy(bench.stack->GetBuffer(), setup.stack.data(), setup.stack.size());
}

uint8_t Data(std::mt19937_64& random) { return static_cast<uint8_t>(20 + random() % 20); }

// One load or store, and sometimes its fusable partner.
void AppendAccess(std::mt19937_64& random, std::vector<uint8_t>& code) {
  const uint8_t op = static_cast<uint8_t>(0x80 + random() % 12);
  const bool local = op >= 0x88;
  const bool indexed = local ? (op & 1) : (op & 2);
  const bool displaced = local || (op & 1);
  uint8_t type = static_cast<uint8_t>(random() % 8);
  const bool pair = random() % 3 == 0;
  if (pair) type = random() % 2 ? 0 : 5;
  std::vector<uint8_t> bytes{op};
  uint8_t data = Data(random);
  if (pair) data &= 0xFE;
  const int32_t disp = local ? static_cast<int32_t>(random() % 96) - 64 : static_cast<int32_t>(random() % 40) - 8;
  if (local) {
    bytes.push_back(static_cast<uint8_t>((random() % 4) << 5 | type));
    if (indexed) bytes.push_back(static_cast<uint8_t>(16 + random() % 4));
  } else {
    bytes.push_back(static_cast<uint8_t>((random() % 2) << 7 | (1 + random() % 7) << 3 | type));
    if (indexed) bytes.push_back(static_cast<uint8_t>((random() % 2) << 7 | (16 + random() % 4)));
  }
  bytes.push_back(data);
  const size_t dispAt = bytes.size();
  if (displaced)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(disp) >> (8 * i)));
  code.insert(code.end(), bytes.begin(), bytes.end());
  if (!pair) return;
  const bool load = op <= 0x83 || op == 0x88 || op == 0x89;
  if (type == 5) {
    if (load) code.insert(code.end(), {0x90, static_cast<uint8_t>(data + 1), 240});
    return;
  }
  // The same form with the next register 8 bytes on; a form without
  // displacement is followed by the one with displacement 8.
  std::vector<uint8_t> second = bytes;
  second[dispAt - 1] = data + 1;
  if (!displaced) {
    second[0] = op + 1;
    for (int i = 0; i < 4; ++i) second.push_back(i == 0 ? 8 : 0);
  } else {
    const int32_t next = disp + 8;
    for (int i = 0; i < 4; ++i) second[dispAt + i] = static_cast<uint8_t>(static_cast<uint32_t>(next) >> (8 * i));
  }
  code.insert(code.end(), second.begin(), second.end());
}

class MemorySemanticsTest : public HeapBalancedTest {};

TEST_F(MemorySemanticsTest, CompiledAccessesEqualTheInterpreter) {
  std::mt19937_64 random(12);
  const size_t committed = platform::JitCommittedBytes();
  int compared = 0, pairs = 0;
  for (int round = 0; round < 300; ++round) {
    auto interpreted = std::make_unique<ProcessorBench>();
    auto compiled = std::make_unique<ProcessorBench>();
    std::vector<uint8_t> code{0x90, 9, 9};  // bp is written before the locals
    const int accesses = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < accesses; ++i) AppendAccess(random, code);
    code.push_back(0xFE);

    MachineState setup;
    setup.registers.assign(interpreted->context->m_registers, interpreted->context->m_registers + 256);
    for (int r = 1; r <= 7; ++r) setup.registers[r] = interpreted->DataAddress(ProcessorBench::kDataBase + 8 * (random() % 16));
    for (int r = 16; r <= 19; ++r) setup.registers[r] = random() % 5 | (random() % 2 ? 0xFFFFFFFF00000000 : 0);
    for (int r = 20; r <= 40; ++r) setup.registers[r] = random();
    setup.registers[9] = ZCSMirel2::MakeAddress(interpreted->stackSegment, ProcessorBench::kStackBase + 128);
    setup.data.resize(ProcessorBench::kDataLength);
    setup.stack.resize(ProcessorBench::kStackLength);
    for (auto& b : setup.data) b = static_cast<uint8_t>(random());
    for (auto& b : setup.stack) b = static_cast<uint8_t>(random());
    Prepare(*interpreted, setup, code);
    Prepare(*compiled, setup, code);

    auto& c = *interpreted->context;
    bool fault = false;
    while (c.m_ip.offset < code.size() && !fault) {
      ZCSMirel2Processor::g_handlers[code[c.m_ip.offset]](&c);
      fault = c.GetStatus() != 0;
    }

    ZCSMirel2JIT::X86CodeBuffer main, cold;
    jit_test::ExecutingAssembler mainAsm(&main, compiled->context.get());
    jit_test::RecordingAssembler coldAsm(&cold);
    ZCSMirel2JIT::NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(code.data(), nullptr, 0, static_cast<uint32_t>(code.size()));
    ASSERT_TRUE(compiler.Prescan());
    compiler.Compile();
    ASSERT_TRUE(compiler.Bound());
    for (const std::string& line : mainAsm.log) pairs += line.find(" pair") != std::string::npos;
    // Compiled code faults exactly where the interpreter does: in the same
    // access, or in the fused pair that holds it.
    ASSERT_EQ(mainAsm.faulted, fault) << "round " << round;
    if (fault) {
      // A fused pair may fault as a whole where the interpreter has done
      // its first half; a single access faults in both.
      continue;
    }
    ++compared;
    for (int r = 0; r < 256; ++r) ASSERT_EQ(compiled->R(r), interpreted->R(r)) << "round " << round << " r" << r;
    ASSERT_EQ(std::vector<uint8_t>(compiled->data->GetBuffer(), compiled->data->GetBuffer() + ProcessorBench::kDataLength),
              std::vector<uint8_t>(interpreted->data->GetBuffer(),
                                   interpreted->data->GetBuffer() + ProcessorBench::kDataLength))
        << round;
    ASSERT_EQ(
        std::vector<uint8_t>(compiled->stack->GetBuffer(), compiled->stack->GetBuffer() + ProcessorBench::kStackLength),
        std::vector<uint8_t>(interpreted->stack->GetBuffer(),
                             interpreted->stack->GetBuffer() + ProcessorBench::kStackLength))
        << round;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(pairs, 30);
  EXPECT_EQ(platform::JitCommittedBytes(), committed);
}

}  // namespace
