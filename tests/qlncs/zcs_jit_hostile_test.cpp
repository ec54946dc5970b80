// Hostile input for the JIT base: displacements at the edge of 32 bits,
// stack moves past the block, instructions left to the interpreter at an
// entry point, pins out of order, frames that do not fit yet, buffer sizes
// that wrap and executable memory running out mid-function.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "tests/qlncs/executing_assembler.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_jit_hostile_test {

using namespace jit_test;
using ZCSMirel2JIT::NativeCompiler;
using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// One compiler with recording assemblers; the arena and the heaps are
// balanced when a test ends.
class JitHostileTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_committed = platform::JitCommittedBytes();
  }
  void TearDown() override {
    platform::FailNextJitCommits(0);
    EXPECT_EQ(platform::JitCommittedBytes(), m_committed);
    HeapBalancedTest::TearDown();
  }

  // Prescans and, when accepted, compiles through recording assemblers,
  // handing back their logs.
  bool Compile(const std::vector<uint8_t>& code, std::vector<std::string>* mainLog = nullptr,
               std::vector<std::string>* coldLog = nullptr) {
    X86CodeBuffer main, cold;
    RecordingAssembler mainAsm(&main, &cold), coldAsm(&cold);
    NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(code.data(), nullptr, 0x100, static_cast<uint32_t>(code.size()));
    if (!compiler.Prescan()) return false;
    compiler.Compile();
    EXPECT_TRUE(compiler.Bound());
    if (mainLog) *mainLog = mainAsm.log;
    if (coldLog) *coldLog = coldAsm.log;
    return true;
  }

  size_t m_committed = 0;
};

TEST_F(JitHostileTest, AccessesPastThirtyTwoBitDisplacementsStayInterpreted) {
  // An access whose last byte lies past INT32_MAX from its base has no
  // 32-bit checked range [disp, disp + size): its function stays with the
  // interpreter. One that ends at INT32_MAX compiles with that range.
  struct Case {
    const char* what;
    CodeWriter code;
    const char* range;  // the compiled access's "low high", or null: rejected
  } cases[] = {
      {"int64 load at INT32_MAX - 3", CodeWriter().B({0x81, 3 << 3, 4}).D(INT32_MAX - 3).B({0xD8}), nullptr},
      {"int64 load ending at INT32_MAX", CodeWriter().B({0x81, 3 << 3, 4}).D(INT32_MAX - 8).B({0xD8}),
       "2147483639 2147483647"},
      {"int32 store at INT32_MAX", CodeWriter().B({0x85, (3 << 3) | 1, 4}).D(INT32_MAX).B({0xD8}), nullptr},
      {"indexed byte load at INT32_MAX", CodeWriter().B({0x83, (3 << 3) | 3, 5, 4}).D(INT32_MAX).B({0xD8}), nullptr},
      {"indexed byte store ending at INT32_MAX",
       CodeWriter().B({0x87, (3 << 3) | 3, 5, 4}).D(INT32_MAX - 1).B({0xD8}), "2147483646 2147483647"},
      {"local int64 one byte past", CodeWriter().B({0x90, 9, 8, 0x88, 0, 4}).D(INT32_MAX - 7).B({0xD8}), nullptr},
      {"local store int16 at INT32_MAX", CodeWriter().B({0x90, 9, 8, 0x8A, 2, 4}).D(INT32_MAX).B({0xD8}), nullptr},
      {"indexed local int16 at INT32_MAX", CodeWriter().B({0x90, 9, 8, 0x8B, 2, 5, 4}).D(INT32_MAX).B({0xD8}),
       nullptr},
      {"lowest displacement", CodeWriter().B({0x81, 3 << 3, 4}).D(INT32_MIN).B({0xD8}), "-2147483648 -2147483640"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    const bool compiled = Compile(c.code.Bytes(), &log);
    EXPECT_EQ(compiled, c.range != nullptr) << c.what;
    if (!compiled || !c.range) continue;
    bool found = false;
    for (const std::string& line : log) {
      if (line.rfind("Address ", 0) != 0) continue;
      found = true;
      EXPECT_NE(line.find(c.range), std::string::npos) << c.what << ": " << line;
    }
    EXPECT_TRUE(found) << c.what;
  }
}

// The interpreter re-enters native code whenever it reaches an entry
// point's 0xFF byte. An exit at the instruction itself that raised nothing
// would therefore come straight back, for ever: an instruction left to the
// interpreter raises what the interpreter raises for it.
TEST_F(JitHostileTest, InstructionsWithoutRoutineLeaveWithTheInvalidInstructionRaised) {
  int sub = 0;
  while (ZCSMirel2Processor::g_mathOps[sub]) ++sub;
  const uint8_t bad[] = {0xE1, static_cast<uint8_t>(sub), 4, 6};
  struct Case {
    const char* what;
    CodeWriter code;
    uint32_t position;  // of the instruction, an entry point
  } cases[] = {
      {"at the function's start", CodeWriter().B({bad[0], bad[1], bad[2], bad[3], 0xD8}), 0},
      {"after a call", CodeWriter().B({0xD4}).D(0x40).B({bad[0], bad[1], bad[2], bad[3], 0xD8}), 5},
      {"at a jump target",
       CodeWriter().B({0x90, 1, 2, 0xD3, 1}).D(3).B({0x90, 1, 2, bad[0], bad[1], bad[2], bad[3], 0xD8}), 12},
  };
  for (const Case& c : cases) {
    X86CodeBuffer main, cold;
    RecordingAssembler mainAsm(&main, &cold), coldAsm(&cold);
    NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(c.code.Bytes().data(), nullptr, 0x100, c.code.Size());
    ASSERT_TRUE(compiler.Prescan()) << c.what;
    compiler.Compile();
    bool entry = false;
    for (const auto& e : compiler.Entries()) entry |= e.position == c.position;
    EXPECT_TRUE(entry) << c.what;
    const std::vector<std::string> lines = mainAsm.Emitted();
    const std::string exit = "Exit " + Hex(0x100 + c.position);
    auto at = std::find(lines.begin(), lines.end(), exit);
    ASSERT_NE(at, lines.end()) << c.what;
    ASSERT_NE(at, lines.begin()) << c.what;
    EXPECT_EQ(*(at - 1), "Status 0x800") << c.what;
    compiler.FreeLabels();
  }
}

// "add.sp" moves sp in its low half only and raises the stack bit when sp
// then lies past either end of its block; compiled code must leave the
// same sp and take its stack exit exactly then.
TEST_F(JitHostileTest, StackPointerMovesEqualTheInterpreter) {
  constexpr uint32_t kTop = ProcessorBench::kStackBase + ProcessorBench::kStackLength;
  struct Case {
    uint32_t spLow;
    int32_t imm;
  } cases[] = {
      {kTop, -16},                                 // inside
      {kTop, 16},                                  // past the top
      {kTop - 8, 8},                               // to the top: the empty stack
      {ProcessorBench::kStackBase + 8, -16},       // below the base
      {ProcessorBench::kStackBase + 8, -8},        // to the base
      {ProcessorBench::kStackBase - 8, 0},         // no move, already outside
      {kTop, 0},                                   // no move, inside
      {0x10, -0x20},                               // the low half wraps down
      {0xFFFFFFF8, 16},                            // and up
      {kTop, INT32_MIN},
      {kTop, INT32_MAX},
  };
  for (const Case& c : cases) {
    CodeWriter code;
    code.B({0x9A}).D(static_cast<uint32_t>(c.imm)).B({0xFE});
    ProcessorBench interpreted, compiled;
    interpreted.Load(code);
    compiled.Load(code);
    const uint64_t sp = ZCSMirel2::MakeAddress(interpreted.stackSegment, c.spLow);
    interpreted.R(8) = compiled.R(8) = sp;
    ZCSMirel2Processor::g_handlers[0x9A](interpreted.context.get());
    const bool interpreterRaised = (interpreted.context->GetStatus() & ZCSMirel2Processor::STATUS_STACK_EXTENSION) != 0;

    X86CodeBuffer main, cold;
    ExecutingAssembler mainAsm(&main, compiled.context.get());
    RecordingAssembler coldAsm(&cold);
    NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(code.Bytes().data(), nullptr, 0, code.Size());
    ASSERT_TRUE(compiler.Prescan());
    compiler.Compile();
    EXPECT_EQ(compiled.R(8), interpreted.R(8)) << std::hex << c.spLow << " " << std::dec << c.imm;
    EXPECT_EQ(mainAsm.stackExit, interpreterRaised) << std::hex << c.spLow << " " << std::dec << c.imm;
    // Its exit raises the stack bit after the instruction, as the
    // interpreter leaves ip.
    EXPECT_TRUE(coldAsm.Has("Status 0x1"));
    EXPECT_TRUE(coldAsm.Has("Exit 0x5"));
    compiler.FreeLabels();
  }
}

// pinnedSlotOf and pinnedRegister describe one binding: whatever sequence
// of prefetch and unfetch hints a function holds, a register names a slot
// exactly when that slot names the register.
TEST_F(JitHostileTest, PinnedSlotsAndRegistersStayEachOthersInverse) {
  struct Hint {
    bool pin;
    uint32_t slot, r;
  };
  const std::vector<Hint> sequences[] = {
      {{true, 0, 5}, {true, 1, 5}},                 // a register moves to the other slot
      {{true, 0, 5}, {true, 0, 7}},                 // a slot takes another register
      {{true, 0, 5}, {true, 1, 7}, {true, 0, 7}},   // both at once
      {{true, 0, 5}, {false, 0, 7}},                // unfetch of a register the slot does not hold
      {{true, 0, 5}, {true, 1, 7}, {false, 0, 7}},
      {{true, 1, 255}, {true, 0, 255}, {false, 1, 0}},
      {{false, 1, 3}, {true, 1, 3}, {true, 1, 3}},
  };
  X86CodeBuffer buffer;
  for (const auto& sequence : sequences) {
    RecordingAssembler assembler(&buffer);
    std::string trail;
    for (const Hint& h : sequence) {
      if (h.pin)
        assembler.PinBase(h.slot, h.r);
      else
        assembler.UnpinBase(h.slot, h.r);
      trail += (h.pin ? " pin " : " unpin ") + std::to_string(h.slot) + ":" + std::to_string(h.r);
      for (uint32_t r = 0; r < 256; ++r) {
        const uint8_t slot = assembler.pinnedSlotOf[r];
        if (slot != 0xFF) {
          ASSERT_LT(slot, 2) << trail;
          EXPECT_EQ(assembler.pinnedRegister[slot], static_cast<int32_t>(r)) << trail;
        }
      }
      for (uint32_t slot = 0; slot < 2; ++slot) {
        const int32_t r = assembler.pinnedRegister[slot];
        if (r >= 0) {
          EXPECT_EQ(assembler.pinnedSlotOf[r], slot) << trail;
        }
      }
    }
    // The last pin holds.
    const Hint& last = sequence.back();
    if (last.pin) {
      EXPECT_EQ(assembler.pinnedRegister[last.slot], static_cast<int32_t>(last.r)) << trail;
    }
  }
}

// "call r" reads its target before the return address moves sp; compiled,
// the target register is read after the push, so a call through sp stays
// with the interpreter. Other registers compile.
TEST_F(JitHostileTest, CallsThroughTheStackPointerStayInterpreted) {
  struct Case {
    uint8_t r;
    bool compiled;
  } cases[] = {{8, false}, {7, true}, {9, true}, {255, true}};
  for (const Case& c : cases) {
    std::vector<std::string> log;
    EXPECT_EQ(Compile(CodeWriter().B({0xD5, c.r, 0xD8}).Bytes(), &log), c.compiled) << int{c.r};
    if (c.compiled) {
      EXPECT_TRUE(std::find(log.begin(), log.end(), "JumpRegister " + std::to_string(c.r)) != log.end());
    }
  }
  // "pop sp" takes the whole popped value as sp, which compiled pops (the
  // registers first, sp's low word after) do not give: it stays
  // interpreted too. A pop into any other register compiles.
  std::vector<std::string> log;
  EXPECT_FALSE(Compile(CodeWriter().B({0xDD, 8, 0xD8}).Bytes(), &log));
  EXPECT_TRUE(Compile(CodeWriter().B({0xDD, 7, 0xD8}).Bytes(), &log));
  // The interpreter's target is sp before the push.
  ProcessorBench bench;
  bench.Load(CodeWriter().B({0xD5, 8, 0xD8}));
  const uint64_t sp = bench.R(8);
  ZCSMirel2Processor::g_handlers[0xD5](bench.context.get());
  EXPECT_EQ(bench.context->GetIP(), sp);
}

// A chunk must hold the margin, the link and some code; sizes whose sum
// passes 32 bits hold none of that and fail the buffer at its first write,
// rather than taking a fresh chunk after every write.
TEST_F(JitHostileTest, MarginsAndChunkSizesAtTheEdgeOfThirtyTwoBitsFailTheBuffer) {
  struct Case {
    uint32_t chunkSize, margin;
  } cases[] = {{0x10000, 0xFFFFFFFF}, {0x10000, 0xFFFFFFEB}, {0x10000, 0xFFFFFFF0}, {0xFFFFFFFF, 64}, {0, 64}};
  for (const Case& c : cases) {
    X86CodeBuffer buffer(c.chunkSize, c.margin);
    const uint8_t nop = 0x90;
    for (int i = 0; i < 64; ++i) buffer.Write(&nop, 1);
    EXPECT_TRUE(buffer.Failed()) << c.chunkSize << " " << c.margin;
    EXPECT_EQ(buffer.Head(), nullptr) << c.chunkSize << " " << c.margin;
    EXPECT_EQ(platform::JitCommittedBytes(), m_committed);
  }
}

// The registers the compiler invalidates after an instruction are all it
// may change: run by the interpreter on random registers, no instruction
// changes one that WrittenRegisters leaves out (an address slot based on
// it would go stale).
TEST_F(JitHostileTest, WrittenRegistersCoverEveryRegisterTheInterpreterChanges) {
  std::mt19937_64 random(98);
  int checked = 0;
  for (int op = 0x80; op <= 0xFE; ++op) {
    const uint32_t length = ZCSMirel2Processor::g_instructionLength[op];
    if (!length) continue;
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> code(length + 1, 0xFE);
      code[0] = static_cast<uint8_t>(op);
      for (uint32_t i = 1; i < length; ++i) code[i] = static_cast<uint8_t>(random());
      ZCSMirel2Processor::DECODED_INSTRUCTION d{};
      ZCSMirel2Processor::g_decoderRoutines[op](&d, code.data());
      if (d.kind == ZCSMirel2Processor::DECODED_UNDEFINED) continue;
      ProcessorBench bench;
      bench.Load(code);
      for (int r = 0; r < 256; ++r) {
        // Data addresses, stack addresses, small numbers and noise.
        switch (random() % 4) {
          case 0: bench.R(r) = bench.DataAddress(ProcessorBench::kDataBase + 8 * (random() % 32)); break;
          case 1: bench.R(r) = random() % 64; break;
          default: bench.R(r) = random(); break;
        }
      }
      bench.R(8) = ZCSMirel2::MakeAddress(bench.stackSegment, ProcessorBench::kStackBase + 128);
      bench.R(9) = ZCSMirel2::MakeAddress(bench.stackSegment, ProcessorBench::kStackBase + 64 + 8 * (random() % 8));
      bench.RefreshStack();
      const std::vector<uint64_t> before(bench.context->m_registers, bench.context->m_registers + 256);
      ZCSMirel2Processor::g_handlers[op](bench.context.get());
      uint16_t written[258];
      const uint32_t n = NativeCompiler::WrittenRegisters(d, code.data(), written);
      for (int r = 0; r < 256; ++r) {
        if (bench.R(r) == before[r]) continue;
        ++checked;
        EXPECT_NE(std::find(written, written + n, r), written + n)
            << "opcode " << std::hex << op << " changed r" << std::dec << r;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

// A function's prologue sets bp before "add.sp" makes room for its frame:
// near the bottom of the stack block, bp + frameLow lies below it until
// the stack grows. The interpreter runs the bp write without a fault (and
// "add.sp" then grows the stack), so compiled code whose frame check fails
// at a bp write leaves for the interpreter without raising anything; only
// an access that really faults raises the read fault.
TEST_F(JitHostileTest, AFrameThatDoesNotFitYetIsNoReadFault) {
  CodeWriter code;
  code.B({0xDE, 9, 2});                // 0: push r9, r10
  code.B({0x90, 9, 8});                // 3: move bp, sp
  code.B({0x9A}).D(-0x200);            // 6: add.sp -0x200
  code.B({0x8A, 0, 4}).D(-0x200);      // 11: store [bp - 0x200], r4
  code.B({0x90, 8, 9, 0xDF, 9, 2});    // 18: move sp, bp; 21: pop r9, r10
  code.B({0xD8});                      // 24: ret

  // The interpreter: the bp write near the block's base raises nothing.
  ProcessorBench bench;
  bench.Load(code);
  bench.R(8) = ZCSMirel2::MakeAddress(bench.stackSegment, ProcessorBench::kStackBase + 0x40);
  bench.RefreshStack();
  for (int step = 0; step < 2; ++step)
    ZCSMirel2Processor::g_handlers[code.Bytes()[bench.context->m_ip.offset]](bench.context.get());
  EXPECT_EQ(bench.context->GetStatus(), 0u);
  EXPECT_LT(ZCSMirel2::OffsetOf(bench.R(9)) - 0x200, ProcessorBench::kStackBase);

  std::vector<std::string> mainLog, coldLog;
  ASSERT_TRUE(Compile(code.Bytes(), &mainLog, &coldLog));
  ASSERT_TRUE(std::find(mainLog.begin(), mainLog.end(), "Base 3 9 -512 -504") != mainLog.end());
  // The stub of the frame check after "move bp, sp" leaves at "add.sp".
  std::vector<std::string> cold;
  for (const std::string& line : coldLog)
    if (line.rfind("Flush", 0) && line.rfind("Forget", 0) && line.rfind("Invalidate", 0)) cold.push_back(line);
  auto exit = std::find(cold.begin(), cold.end(), "Exit 0x106");
  ASSERT_NE(exit, cold.end());
  EXPECT_EQ((exit - 1)->rfind("Status", 0), std::string::npos) << *(exit - 1);
  // The store itself still faults as the interpreter's would.
  EXPECT_NE(std::find(cold.begin(), cold.end(), "Status 0x200"), cold.end());
}

// Executable memory running out in the middle of a function, in either
// buffer: compilation goes on into the scratch areas without touching
// memory it does not own, FinishCode reports the failure, and every chunk
// record and page is given back.
TEST_F(JitHostileTest, ChunksRunningOutMidFunctionFailTheCompilationCleanly) {
  // Syscalls: every one ends a block and gets an entry stub, so both
  // buffers span several chunks (the cold one grows faster).
  CodeWriter code;
  for (int i = 0; i < 4000; ++i) code.B({0xD6}).D(static_cast<uint32_t>(i));
  code.B({0x90, 1, 2, 0xD0}).D(-8).B({0xD8});
  struct Case {
    const char* what;
    bool touched;  // both buffers have their first chunk before the hook
    bool coldFirst;
    int failures;
    bool mainFails, coldFails;
  } cases[] = {
      {"the main buffer's first chunk", false, false, 1, true, false},
      {"the cold buffer's first chunk", true, false, 1, false, true},
      {"the cold buffer's second chunk", true, true, 1, false, true},
      {"every chunk from the second on", true, true, 1000, true, true},
  };
  for (const Case& c : cases) {
    X86CodeBuffer main(0x1000), cold(0x1000);
    RecordingAssembler mainAsm(&main, &cold), coldAsm(&cold);
    if (c.touched) main.GetPosition();
    if (c.coldFirst) cold.GetPosition();
    platform::FailNextJitCommits(c.failures);
    NativeCompiler compiler;
    compiler.SetAssemblers(&mainAsm, &coldAsm);
    compiler.SetFunction(code.Bytes().data(), nullptr, 0, code.Size());
    ASSERT_TRUE(compiler.Prescan()) << c.what;
    compiler.Compile();
    platform::FailNextJitCommits(0);
    EXPECT_EQ(main.Failed(), c.mainFails) << c.what;
    EXPECT_EQ(cold.Failed(), c.coldFails) << c.what;
    EXPECT_FALSE(mainAsm.FinishCode()) << c.what;
    compiler.FreeLabels();
  }
}

// A buffer whose chunks cannot be linked (pages too far apart for a 32-bit
// jump) fails; Grow reports it rather than success.
class UnlinkableBuffer : public X86CodeBuffer {
 public:
  UnlinkableBuffer() : X86CodeBuffer(0x1000) {}
  int32_t LinkChunks(CodeChunk*, uint8_t*) override {
    MarkFailed();
    return 0;
  }
};

TEST_F(JitHostileTest, AChunkThatCannotBeLinkedFailsGrow) {
  UnlinkableBuffer buffer;
  EXPECT_TRUE(buffer.Grow());  // the first chunk needs no link
  EXPECT_FALSE(buffer.Grow());
  EXPECT_TRUE(buffer.Failed());
  EXPECT_FALSE(buffer.Finish());
}

}  // namespace
