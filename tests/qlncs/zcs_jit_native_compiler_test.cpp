#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "platform/jit_arena.h"
#include "support/heap_balance.h"
#include "tests/qlncs/recording_assembler.h"

namespace zcs_jit_native_compiler_test {

using namespace jit_test;
using ZCSMirel2JIT::NativeCompiler;
using Lines = std::vector<std::string>;

// Little-endian instruction bytes.
struct Code {
  std::vector<uint8_t> bytes;
  Code& B(std::initializer_list<int> list) {
    for (int b : list) bytes.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  Code& D(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

constexpr uint32_t kBase = 0x100;  // the function's offset in its code image
constexpr int kRet = 0xD8;

class NativeCompilerTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_committed = platform::JitCommittedBytes();
    main = std::make_unique<X86CodeBuffer>();
    cold = std::make_unique<X86CodeBuffer>();
    mainAsm = std::make_unique<RecordingAssembler>(main.get(), cold.get());
    coldAsm = std::make_unique<RecordingAssembler>(cold.get());
    compiler.SetAssemblers(mainAsm.get(), coldAsm.get());
  }
  void TearDown() override {
    compiler.FreeLabels();
    mainAsm.reset();
    coldAsm.reset();
    main.reset();
    cold.reset();
    EXPECT_EQ(platform::JitCommittedBytes(), m_committed);
    HeapBalancedTest::TearDown();
  }

  // Prescans and compiles the function; false when the prescan rejects it.
  bool Compile(const Code& code) {
    // An allocation of exactly the function's size, so that the sanitizer
    // sees any read past its end (a vector's spare capacity would hide it).
    m_exact = std::make_unique<uint8_t[]>(code.bytes.size());
    std::copy(code.bytes.begin(), code.bytes.end(), m_exact.get());
    m_table.assign(code.bytes.size() + 4, 0);
    compiler.SetFunction(m_exact.get(), m_table.data(), kBase, code.Size());
    mainAsm->log.clear();
    coldAsm->log.clear();
    const bool accepted = compiler.Prescan();
    compiler.Compile();  // does nothing when rejected
    if (accepted) {
      EXPECT_TRUE(compiler.Bound());
    }
    m_code.assign(m_exact.get(), m_exact.get() + code.bytes.size());
    return accepted;
  }
  std::vector<uint32_t> EntryPositions() const {
    std::vector<uint32_t> out;
    for (const auto& e : compiler.Entries()) out.push_back(e.position);
    return out;
  }
  // The emitted main lines of the instruction compiled first (before the
  // "Return" of the trailing ret).
  Lines FirstInstruction() const {
    Lines lines = mainAsm->Emitted();
    auto ret = std::find(lines.begin(), lines.end(), "Return");
    return Lines(lines.begin(), ret);
  }

  std::unique_ptr<X86CodeBuffer> main, cold;
  std::unique_ptr<RecordingAssembler> mainAsm, coldAsm;
  NativeCompiler compiler;
  std::vector<uint8_t> m_code, m_table;  // the code as the compiler left it
  std::unique_ptr<uint8_t[]> m_exact;
  size_t m_committed = 0;
};

// Every row: one instruction followed by ret; what the main assembler emits
// for it through the defaults, and the exit stub it gets.
struct Row {
  Code code;
  Lines main;
  Lines cold;  // the stub lines before the ret's entry (empty: none)
};

TEST_F(NativeCompilerTest, InstructionsReachTheHelpersWithTheirNumbersAndOperands) {
  const Row rows[] = {
      {Code().B({0x90, 1, 2}), {"RR h0 1 2"}, {}},
      {Code().B({0x97, 1, 2, 3}), {"RRR h1 1 2 3"}, {}},
      {Code().B({0x92, 1, 2}), {"RR h2 1 2"}, {}},
      {Code().B({0x93, 1, 2}), {"RR h3 1 2"}, {}},
      // Immediate counts reach the helper unmasked.
      {Code().B({0x94, 1, 2, 70}), {"RRI h4 1 2 70"}, {}},
      {Code().B({0x95, 1, 2, 255}), {"RRI h5 1 2 255"}, {}},
      {Code().B({0x96, 1, 2, 63}), {"RRI h6 1 2 63"}, {}},
      {Code().B({0x98, 1, 2}).D(-5), {"RRI h7 1 2 -5"}, {}},
      {Code().B({0x99, 1, 2}).D(7), {"RRI h8 1 2 7"}, {}},
      // sp moves in its low half, and is checked after any move.
      {Code().B({0x9A}).D(-16), {"RRI low+ 8 8 -16", "StackCheck 0"}, {"Status 0x1", "Exit 0x105"}},
      {Code().B({0x9A}).D(16), {"RRI low+ 8 8 16", "StackCheck 0"}, {"Status 0x1", "Exit 0x105"}},
      {Code().B({0x9A}).D(0), {"RRI low+ 8 8 0", "StackCheck 0"}, {"Status 0x1", "Exit 0x105"}},
      {Code().B({0x9B, 3}).D(0x11223344).D(0x55667788), {"MoveImm64 3 0x11223344 0x55667788"}, {}},
      {Code().B({0x9C, 3}), {"RR h9 3 3"}, {}},
      {Code().B({0x9D, 3}), {"RR h10 3 3"}, {}},
      {Code().B({0x9E, 3}), {"RR h11 3 3"}, {}},
      {Code().B({0xA3, 1, 2}), {"Divisor64 2", "RR h15 1 2"}, {"Status 0x1000", "Exit 0x100"}},
      {Code().B({0xA4, 1, 2}), {"Divisor64 2", "RR h16 1 2"}, {"Status 0x1000", "Exit 0x100"}},
      {Code().B({0xA8, 1, 2}), {"RR h20 1 2"}, {}},
      {Code().B({0xBB, 1, 2}), {"Divisor32 2", "RR h33 1 2"}, {"Status 0x1000", "Exit 0x100"}},
      {Code().B({0xBD, 1, 2}), {"Divisor32 2", "RR h35 1 2"}, {"Status 0x1000", "Exit 0x100"}},
      // Memory: base r3 in bits 3-6 of the mode byte; a fault exits at the
      // instruction itself.
      {Code().B({0x81, 3 << 3, 4}).D(16), {"Address 3 -1 0 16 24", "LoadSlot 4 0 16 0"}, {"Status 0x100", "Exit 0x100"}},
      {Code().B({0x80, (3 << 3) | 5, 4}), {"Address 3 -1 0 0 4", "LoadSlot 4 0 0 5"}, {"Status 0x100", "Exit 0x100"}},
      {Code().B({0x83, 0x80 | (3 << 3) | 1, 0x80 | 6, 4}).D(-8),
       {"Address 3 6 3 -8 -4", "LoadSlot 4 0 -8 1"},
       {"Status 0x100", "Exit 0x100"}},
      {Code().B({0x85, (3 << 3) | 2, 4}).D(2), {"Address 3 -1 0 2 4", "StoreSlot 4 0 2 2"}, {"Status 0x200", "Exit 0x100"}},
      {Code().B({0xDC, 4}), {"Push 4 1"}, {"Status 0x1", "Exit 0x100"}},
      {Code().B({0xDE, 4, 3}), {"Push 4 3"}, {"Status 0x1", "Exit 0x100"}},
      {Code().B({0xDD, 4}), {"Pop 4 1"}, {"Status 0x100", "Exit 0x100"}},
      {Code().B({0xE0, 0x05, 7}), {}, {}},  // the base pins nothing and emits nothing
      {Code().B({0xE0, 0x00, 7}), {}, {}},
      {Code().B({0xFE}), {}, {}},
  };
  for (const Row& row : rows) {
    Code code = row.code;
    code.B({kRet});
    ASSERT_TRUE(Compile(code)) << row.main.front();
    EXPECT_EQ(FirstInstruction(), row.main) << (row.main.empty() ? "" : row.main.front());
    // The cold log: the instruction's stub lines, then the entry stubs.
    Lines stub;
    for (const std::string& line : coldAsm->Emitted()) {
      if (line == "Entry") break;
      stub.push_back(line);
    }
    EXPECT_EQ(stub, row.cold) << (row.main.empty() ? "" : row.main.front());
  }
}

TEST_F(NativeCompilerTest, TwoRegisterOperationsUseHelpers12To49InOpcodeOrder) {
  struct Range {
    int firstOpcode, lastOpcode, firstHelper;
  } ranges[] = {{0xA0, 0xA2, 12}, {0xA5, 0xAD, 17}, {0xB0, 0xB3, 26}, {0xB8, 0xB9, 30}, {0xC0, 0xCD, 36}};
  for (const Range& r : ranges)
    for (int op = r.firstOpcode; op <= r.lastOpcode; ++op) {
      ASSERT_TRUE(Compile(Code().B({op, 5, 6, kRet})));
      EXPECT_EQ(FirstInstruction(), Lines{"RR h" + std::to_string(r.firstHelper + op - r.firstOpcode) + " 5 6"})
          << std::hex << op;
    }
  for (int op = 0xBA; op <= 0xBD; ++op) {
    ASSERT_TRUE(Compile(Code().B({op, 5, 6, kRet})));
    EXPECT_EQ(FirstInstruction(), (Lines{"Divisor32 6", "RR h" + std::to_string(32 + op - 0xBA) + " 5 6"}));
  }
}

TEST_F(NativeCompilerTest, GroupInstructionsCallTheInterpretersRoutines) {
  using namespace ZCSMirel2Processor;
  int compiled = 0;
  for (int group = 0xE1; group <= 0xE5; ++group)
    for (int sub = 0; sub < 256; ++sub) {
      Code code;
      code.B({group, sub, 4, 6});
      if (group == 0xE3 || group == 0xE5) code.B({9});
      code.B({kRet});
      ASSERT_TRUE(Compile(code));
      char name[8];
      std::snprintf(name, sizeof name, "E%X:%02X", group & 0xF, sub);
      const bool hasRoutine = group == 0xE1   ? g_mathOps[sub] != nullptr
                              : group == 0xE2 ? g_packedOps[sub] != nullptr
                              : group == 0xE3 ? g_packedShiftOps[sub] != nullptr
                              : group == 0xE4 ? g_floatOps[sub] != nullptr
                                              : g_vectorOps[sub] != nullptr;
      if (!hasRoutine) {
        // Leaves with the invalid instruction raised, as the interpreter.
        EXPECT_EQ(FirstInstruction(), (Lines{"Status 0x800", "Exit 0x100"})) << name;
        continue;
      }
      ++compiled;
      const Lines lines = FirstInstruction();
      ASSERT_EQ(lines.size(), 1u) << name;
      // Shared routines may answer to another sub-opcode's name.
      const std::string shape = group == 0xE3 ? "RRI " : group == 0xE4 ? "RR2 " : group == 0xE5 ? "CRRI " : "RR ";
      EXPECT_EQ(lines[0].rfind(shape, 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(" 4 6"), std::string::npos) << lines[0];
    }
  EXPECT_GT(compiled, 100);
}

TEST_F(NativeCompilerTest, AdjacentEvenOperationsFuseIntoPairs) {
  struct Case {
    Code code;
    bool fused;
  } cases[] = {
      // Two int64 loads from [r3 + 16] and [r3 + 24].
      {Code().B({0x81, 3 << 3, 4}).D(16).B({0x81, 3 << 3, 5}).D(24), true},
      {Code().B({0x81, 3 << 3, 5}).D(16).B({0x81, 3 << 3, 6}).D(24), false},
      {Code().B({0x81, 3 << 3, 4}).D(16).B({0x81, 3 << 3, 5}).D(32), false},
      {Code().B({0x81, (3 << 3) | 1, 4}).D(16).B({0x81, (3 << 3) | 1, 5}).D(24), false},  // not int64
      // A load that replaces the next one's base is not fused.
      {Code().B({0x81, 4 << 3, 4}).D(16).B({0x81, 4 << 3, 5}).D(24), false},
      {Code().B({0x80, 3 << 3, 4}).B({0x81, 3 << 3, 5}).D(8), true},
      {Code().B({0x84, 3 << 3, 4}).B({0x85, 3 << 3, 5}).D(8), true},
      // A uint32 load and "move r(d + 1), #zero": r240 may have been
      // written, so the move is no zero extension.
      {Code().B({0x81, (3 << 3) | 5, 4}).D(16).B({0x90, 5, 240}), false},
      {Code().B({0x81, (3 << 3) | 5, 4}).D(16).B({0x90, 5, 241}), false},
      {Code().B({0xA0, 2, 4, 0xA0, 3, 5}), true},
      {Code().B({0xA0, 2, 4, 0xA0, 3, 6}), false},
      {Code().B({0x94, 2, 4, 9, 0x94, 3, 5, 9}), true},
      {Code().B({0x94, 2, 4, 9, 0x94, 3, 5, 8}), false},
      {Code().B({0xA8, 2, 7, 0xA8, 3, 7}), true},
      // The first shift changes the shared count.
      {Code().B({0xA8, 2, 2, 0xA8, 3, 2}), false},
      {Code().B({0x97, 2, 4, 6, 0x97, 3, 5, 7}), true},
      {Code().B({0x97, 2, 4, 254, 0x97, 3, 5, 255}), true},
      {Code().B({0xA3, 2, 4, 0xA3, 3, 5}), false},  // division takes no pair
  };
  for (const Case& c : cases) {
    Code code = c.code;
    code.B({kRet});
    ASSERT_TRUE(Compile(code));
    // Fused, both instructions are one operation: every line of theirs
    // comes before the registers are invalidated, and the ret follows.
    const Lines& log = mainAsm->log;
    auto invalidate = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Invalidate", 0) == 0; });
    auto next = std::find_if(invalidate, log.end(), [](const std::string& l) {
      return l.rfind("Invalidate", 0) && l.rfind("Flush", 0) && l.rfind("Forget", 0);
    });
    // Stores write no register: their slot access carries the mark.
    const bool pairMark = std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find(" pair") != std::string::npos;
    });
    EXPECT_EQ(pairMark || (next != log.end() && *next == "Return"), c.fused) << FirstInstruction().front();
  }
}

TEST_F(NativeCompilerTest, AJumpTargetBetweenTwoInstructionsPreventsTheirFusion) {
  // cjump r1 over nothing to the second load: a label between the two.
  Code code;
  code.B({0xD3, 1}).D(7).B({0x81, 3 << 3, 4}).D(16).B({0x81, 3 << 3, 5}).D(24).B({kRet});
  ASSERT_TRUE(Compile(code));
  const Lines lines = mainAsm->Emitted();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Address", 0) == 0; }),
            2);
  EXPECT_FALSE(mainAsm->Has("LoadSlot 4 0 16 0 pair"));
}

// A push of one register and the call right after it, and "add.sp 8" and
// the push or pop right after it, reach the assembler as one operation
// when it offers them, and only then; a label between, a push of sp or
// another "add.sp" amount keeps them apart.
TEST_F(NativeCompilerTest, StackFormsFuseOnlyWhenNothingStandsBetween) {
  struct Case {
    const char* what;
    Code code;
    bool offered;
    const char* expected;  // the start of a line that must be emitted
    const char* absent;    // the start of a line that must not be
  };
  const Case cases[] = {
      {"push then call", Code().B({0xDC, 4, 0xD4}).D(8).B({kRet, kRet}), true, "PushArgumentAndReturn 4", "Push 4 1"},
      {"push then call, not offered", Code().B({0xDC, 4, 0xD4}).D(8).B({kRet, kRet}), false, "Push 4 1",
       "PushArgumentAndReturn"},
      {"push then a call that is a label", Code().B({0xD3, 1}).D(2).B({0xDC, 4, 0xD4}).D(14).B({kRet, kRet}), true,
       "Push 4 1", "PushArgumentAndReturn"},
      {"add.sp 8 then push", Code().B({0x9A}).D(8).B({0xDC, 4, kRet}), true, "DropSlotAndPush 4", "Push 4 1"},
      {"add.sp 8 then pop", Code().B({0x9A}).D(8).B({0xDD, 5, kRet}), true, "DropSlotAndPop 5", "Pop 5 1"},
      {"add.sp 8 then push sp", Code().B({0x9A}).D(8).B({0xDC, 8, kRet}), true, "Push 8 1", "DropSlotAndPush"},
      {"add.sp 16 then push", Code().B({0x9A}).D(16).B({0xDC, 4, kRet}), true, "Push 4 1", "DropSlotAndPush"},
      {"add.sp 8 then push, not offered", Code().B({0x9A}).D(8).B({0xDC, 4, kRet}), false, "Push 4 1",
       "DropSlotAndPush"},
  };
  for (const Case& c : cases) {
    mainAsm->fuseStackForms = c.offered;
    ASSERT_TRUE(Compile(c.code)) << c.what;
    const Lines lines = mainAsm->Emitted();
    auto has = [&](const char* start) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has(c.expected)) << c.what;
    EXPECT_FALSE(has(c.absent)) << c.what;
  }
}

TEST_F(NativeCompilerTest, PackedShiftPairsKeepTheCountRegister) {
  // Word and dword shifts by a register count.
  for (int sub : {0x20, 0x21, 0x28, 0x29, 0x30, 0x31}) {
    ASSERT_TRUE(Compile(Code().B({0xE2, sub, 2, 7, 0xE2, sub, 3, 7, kRet})));
    const Lines lines = FirstInstruction();
    ASSERT_EQ(lines.size(), 2u) << sub;
    EXPECT_NE(lines[0].find(" 2 7"), std::string::npos) << sub;
    EXPECT_NE(lines[1].find(" 3 7"), std::string::npos) << sub;
  }
  // Other packed operations advance both registers.
  ASSERT_TRUE(Compile(Code().B({0xE2, 0x00, 2, 4, 0xE2, 0x00, 3, 5, kRet})));
  const Lines other = FirstInstruction();
  ASSERT_EQ(other.size(), 2u);
  EXPECT_NE(other[1].find(" 3 5"), std::string::npos);
}

TEST_F(NativeCompilerTest, CallsEndTheirBlockAndTheNextInstructionIsAnEntry) {
  Code code;
  code.B({0x90, 1, 2}).B({0xD4}).D(0x40).B({0x90, 3, 4, 0x90, 5, 6, kRet});
  ASSERT_TRUE(Compile(code));
  EXPECT_EQ(EntryPositions(), (std::vector<uint32_t>{0, 8}));
  EXPECT_TRUE(mainAsm->Has("PushReturn 0x108"));
  EXPECT_TRUE(mainAsm->Has("Exit 0x40"));
  // The push's overflow exits at the call itself.
  EXPECT_TRUE(coldAsm->Has("Exit 0x103"));
  // ret and register jumps store no ip.
  EXPECT_TRUE(mainAsm->Has("Exit"));
  // No stub ever ORs 0 into the status.
  for (const auto& line : coldAsm->log) EXPECT_NE(line, "Status 0x0");
}

TEST_F(NativeCompilerTest, EntriesAreFourBytesApartAndNotInTheLastFourBytes) {
  // Two branch targets 3 bytes apart (positions 12 and 15): one entry.
  Code code;
  code.B({0xD3, 1}).D(6);   // 0: -> 12
  code.B({0xD3, 1}).D(3);   // 6: -> 15
  code.B({0x90, 1, 2});     // 12
  code.B({0x90, 3, 4});     // 15
  code.B({0x90, 5, 6});     // 18
  code.B({0xD8});           // 21
  ASSERT_TRUE(Compile(code));
  EXPECT_EQ(EntryPositions(), (std::vector<uint32_t>{0, 12, 18}));
  // A target in the last 4 bytes gets no entry.
  Code tail;
  tail.B({0xD3, 1}).D(4).B({0x90, 1, 2, 0xFE}).B({0x90, 3, 4});  // 0: -> 10; end at 13
  ASSERT_TRUE(Compile(tail));
  EXPECT_EQ(EntryPositions(), (std::vector<uint32_t>{0}));
  tail.B({0xFE});  // 10 + 4 <= 14
  ASSERT_TRUE(Compile(tail));
  EXPECT_EQ(EntryPositions(), (std::vector<uint32_t>{0, 10}));
  // Compile writes nothing into the code image; the driver patches.
  EXPECT_EQ(m_code, tail.bytes);
}

TEST_F(NativeCompilerTest, BackwardJumpsAloneCheckForInterrupts) {
  struct Case {
    Code code;
    int checks;
  } cases[] = {
      {Code().B({0x90, 1, 2}).B({0xD0}).D(-8).B({kRet}), 1},
      {Code().B({0xD0}).D(1).B({0xFE, kRet}), 0},
      {Code().B({0x90, 1, 2}).B({0xD2, 1}).D(-9).B({kRet}), 1},
      {Code().B({0xD3, 1}).D(0).B({kRet}), 0},
      {Code().B({0xD1, 4, kRet}), 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Compile(c.code));
    const Lines lines = mainAsm->Emitted();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "InterruptCheck"), c.checks) << c.code.Size();
  }
}

TEST_F(NativeCompilerTest, BpWritesReloadTheFrameBaseUnlessRetFollows) {
  struct Case {
    Code code;
    int reloads;
  } cases[] = {
      {Code().B({0x90, 9, 8, 0x88, 0, 4}).D(-8).B({0x90, 9, 4, kRet}), 1},
      {Code().B({0x90, 9, 8, 0x88, 0, 4}).D(-8).B({0x90, 9, 4, 0x90, 1, 2, kRet}), 2},
      // pop of r8 to r11 writes bp.
      {Code().B({0x90, 9, 8, 0x88, 0, 4}).D(-8).B({0xDF, 8, 4, 0x90, 1, 2, kRet}), 2},
      {Code().B({0x90, 9, 8, 0x88, 0, 4}).D(-8).B({0xDF, 10, 4, 0x90, 1, 2, kRet}), 1},
      {Code().B({0x90, 9, 8, 0x88, 0, 4}).D(-8).B({0xDF, 6, 3, 0x90, 1, 2, kRet}), 1},
      {Code().B({0x90, 9, 8, 0x90, 1, 2, kRet}), 0},  // no bp-relative access
      // An indexed access is checked where it runs, not with the frame.
      {Code().B({0x90, 9, 8, 0x89, 0, 4, 5}).D(-100000).B({0x90, 9, 4, 0x90, 1, 2, kRet}), 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Compile(c.code));
    const Lines lines = mainAsm->Emitted();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Base 3 9", 0) == 0; }),
              c.reloads)
        << c.code.Size();
    for (const std::string& line : lines) {
      if (line.rfind("Base 3 9", 0) == 0) {
        EXPECT_EQ(line, "Base 3 9 -8 0");
      }
    }
    // The reloads' checks raise nothing; the bp-relative access still
    // raises the read fault where it runs.
    if (c.reloads) {
      EXPECT_TRUE(coldAsm->Has("Status 0x100"));
    }
  }
}

TEST_F(NativeCompilerTest, IndexedLocalsUseTheStackBlockAndExitAtTheInstruction) {
  Code code;
  code.B({0x90, 9, 8});
  code.B({0x89, (2 << 5) | 1, 7, 4}).D(12);  // load int32 r4, [bp + r7 << 2 + 12]
  code.B({0x8B, (3 << 5) | 0, 7, 4}).D(-16);
  code.B({kRet});
  ASSERT_TRUE(Compile(code));
  EXPECT_TRUE(mainAsm->Has("Address " + std::to_string(ZCSMirel2JIT::kStackFrameBase) + " 7 2 12 16"));
  EXPECT_TRUE(mainAsm->Has("Address " + std::to_string(ZCSMirel2JIT::kStackFrameBase) + " 7 3 -16 -8"));
  EXPECT_TRUE(coldAsm->Has("Exit 0x103"));
  EXPECT_TRUE(coldAsm->Has("Exit 0x10B"));
}

TEST_F(NativeCompilerTest, UnsafeFunctionsAreRejectedAndLeftUntouched) {
  struct Case {
    const char* why;
    Code code;
  } cases[] = {
      {"jump before the start", Code().B({0xD0}).D(-6).B({kRet})},
      {"jump to the end", Code().B({0xD0}).D(1).B({kRet})},
      {"jump far past the end", Code().B({0xD0}).D(0x7FFFFFFF).B({kRet})},
      {"jump into an instruction", Code().B({0xD3, 1}).D(1).B({0x90, 1, 2, kRet})},
      {"instruction crosses the end", Code().B({0x90, 1, 2, 0x81, 0x18})},
      {"undefined opcode", Code().B({0x90, 1, 2, 0x11, kRet})},
      {"already patched", Code().B({0xFF, kRet})},
      {"push past r255", Code().B({0xDE, 250, 7, kRet})},
      {"pop past r255", Code().B({0xDF, 255, 2, kRet})},
      {"pair operation at r255", Code().B({0xE4, 0x20, 255, 2, kRet})},
      {"local before any bp write", Code().B({0x88, 0, 4}).D(8).B({0x90, 9, 8, kRet})},
      {"local and no bp write", Code().B({0x8A, 0, 4}).D(8).B({kRet})},
      {"branch over the bp write", Code().B({0xD3, 1}).D(3).B({0x90, 9, 8}).B({0x88, 0, 4}).D(8).B({kRet})},
      {"branch over the bp write to an indexed local",
       Code().B({0xD3, 1}).D(3).B({0x90, 9, 8}).B({0x8B, 0, 5, 4}).D(8).B({kRet})},
      {"indexed local before any bp write", Code().B({0x89, 0, 5, 4}).D(8).B({0x90, 9, 8, kRet})},
      {"local that writes bp from bp", Code().B({0x88, 0, 9}).D(8).B({kRet})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Compile(c.code)) << c.why;
    EXPECT_TRUE(compiler.Rejected()) << c.why;
    EXPECT_TRUE(compiler.Entries().empty()) << c.why;
    EXPECT_TRUE(mainAsm->log.empty()) << c.why;
    EXPECT_TRUE(coldAsm->log.empty()) << c.why;
    EXPECT_EQ(m_code, c.code.bytes) << c.why;
  }
  // A backward branch to before the bp write is fine: it runs the write again.
  EXPECT_TRUE(Compile(Code().B({0xFE, 0x90, 9, 8}).B({0x88, 0, 4}).D(8).B({0xD3, 1}).D(-17).B({kRet})));
}

TEST_F(NativeCompilerTest, PairsNeverReachPastTheEnd) {
  // A 0x80 and 0x81 pair is 3 + 7 bytes: with 2 + 7 + 3 bytes left the
  // second instruction is cut off and the function is refused; the
  // pairing test itself reads no byte past the end.
  Code cut;
  cut.B({0x90, 1, 2, 0x80, 3 << 3, 4, 0x81, 3 << 3, 5});
  EXPECT_FALSE(Compile(cut));
  Code whole;
  whole.B({0x80, 3 << 3, 4, 0x81, 3 << 3, 5}).D(8);
  ASSERT_TRUE(Compile(whole));
  EXPECT_TRUE(mainAsm->Has("LoadSlot 4 0 0 0 pair"));
  // The pairing test on its own, with the second instruction cut short.
  ZCSMirel2Processor::DECODED_INSTRUCTION d{};
  ZCSMirel2Processor::g_decoderRoutines[0x80](&d, whole.bytes.data());
  compiler.SetFunction(whole.bytes.data(), m_table.data(), kBase, 9);
  EXPECT_FALSE(compiler.CanFuse(d, whole.bytes.data()));
  compiler.SetFunction(whole.bytes.data(), m_table.data(), kBase, 10);
  EXPECT_TRUE(compiler.CanFuse(d, whole.bytes.data()));
}

TEST_F(NativeCompilerTest, EveryJumpIsBoundToItsTarget) {
  Code code;
  code.B({0x90, 1, 2});     // 0
  code.B({0xD3, 1}).D(-9);  // 3: -> 0
  code.B({0xD0}).D(3);      // 9: -> 17
  code.B({0x90, 1, 2});     // 14
  code.B({0x90, 1, 2});     // 17
  code.B({kRet});           // 20
  ASSERT_TRUE(Compile(code));
  ASSERT_EQ(compiler.labels.count(0), 1u);
  ASSERT_EQ(compiler.labels.count(17), 1u);
  for (uint32_t target : {0u, 17u}) {
    const auto& label = compiler.labels.at(target);
    ASSERT_NE(label.address, nullptr);
    ASSERT_EQ(label.fixups.size(), 1u);
    int32_t rel;
    std::memcpy(&rel, label.fixups[0], 4);
    EXPECT_EQ(label.fixups[0] + 4 + rel, label.address);
  }
}

}  // namespace

namespace zcs_jit_native_compiler_test {

TEST_F(NativeCompilerTest, EveryAcceptedInstructionCompilesThroughTheDefaults) {
  // Each opcode with operand bytes that keep registers low and jumps short.
  int accepted = 0;
  for (int op = 0x80; op <= 0xFF; ++op) {
    for (int variant = 0; variant < 4; ++variant) {
      Code code;
      code.B({0x90, 9, 8});  // bp first, so that locals are allowed
      code.B({op});
      const uint32_t length = ZCSMirel2Processor::g_instructionLength[op];
      for (uint32_t i = 1; i < length; ++i) code.B({(variant * 37 + static_cast<int>(i) * 2) & 0x3E});
      if (op == 0xD0 || op == 0xD2 || op == 0xD3 || op == 0xD4) {
        // A short forward jump to the ret.
        code.bytes.erase(code.bytes.end() - 4, code.bytes.end());
        code.D(0);
      }
      code.B({kRet});
      if (!Compile(code)) continue;
      ++accepted;
      EXPECT_TRUE(compiler.Bound()) << std::hex << op;
      EXPECT_FALSE(main->Failed());
      EXPECT_FALSE(cold->Failed());
      // Something reaches the code: a call, an exit or the entry.
      EXPECT_FALSE(mainAsm->Emitted().empty()) << std::hex << op;
      EXPECT_EQ(EntryPositions().front(), 0u);
    }
  }
  EXPECT_GT(accepted, 300);
}

// Random byte strings: whatever the prescan accepts compiles with every
// fix-up bound, entries at instruction starts 4 apart and before the last 4
// bytes; nothing is read outside the function (the sanitizer watches the
// exactly sized code).
TEST_F(NativeCompilerTest, RandomCodeNeverEscapesItsFunction) {
  std::mt19937 random(98);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Code code;
    const int n = 1 + static_cast<int>(random() % 48);
    for (int i = 0; i < n; ++i) {
      const uint32_t r = random();
      // Mostly opcodes and small operands; jumps get small displacements.
      code.B({static_cast<int>(r % 5 ? 0x80 + (r >> 8) % 0x80 : (r >> 8) % 16)});
    }
    if (!Compile(code)) continue;
    ++accepted;
    EXPECT_TRUE(compiler.Bound());
    std::vector<bool> starts(code.Size(), false);
    ZCSMirel2Processor::DECODED_INSTRUCTION d{};
    for (uint32_t p = 0; p < code.Size(); p += d.length) {
      starts[p] = true;
      ZCSMirel2Processor::g_decoderRoutines[code.bytes[p]](&d, code.bytes.data() + p);
    }
    int64_t last = -4;
    for (uint32_t p : EntryPositions()) {
      EXPECT_TRUE(starts[p]);
      EXPECT_GE(int64_t{p} - last, 4);
      EXPECT_LE(p + 4, code.Size());
      last = p;
    }
    for (const auto& [position, label] : compiler.labels)
      EXPECT_TRUE(label.fixups.empty() || label.address) << position;
  }
  EXPECT_GT(accepted, 50);
}

TEST(Mirel2AssemblerFixups, BindOnlyWithinThirtyTwoBits) {
  uint8_t field[4] = {1, 2, 3, 4};
  EXPECT_TRUE(ZCSMirel2JIT::Mirel2Assembler::PatchRel32(field, field + 4 + 100));
  int32_t rel;
  std::memcpy(&rel, field, 4);
  EXPECT_EQ(rel, 100);
  EXPECT_TRUE(ZCSMirel2JIT::Mirel2Assembler::PatchRel32(field, field + 4 - 0x80000000LL));
  const uint8_t before[4] = {field[0], field[1], field[2], field[3]};
  EXPECT_FALSE(ZCSMirel2JIT::Mirel2Assembler::PatchRel32(field, field + 4 + 0x80000000LL));
  EXPECT_FALSE(ZCSMirel2JIT::Mirel2Assembler::PatchRel32(field, field + 4 - 0x80000001LL));
  EXPECT_EQ(std::memcmp(field, before, 4), 0);
  EXPECT_FALSE(ZCSMirel2JIT::Mirel2Assembler::PatchRel32(nullptr, field));
}

TEST_F(NativeCompilerTest, CompilerAndAssemblersLiveInTheEnginesHeap) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  auto* compiler2 = new NativeCompiler;
  auto* assembler = new RecordingAssembler(main.get());
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before + 2);
  delete assembler;
  delete compiler2;
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace

namespace zcs_jit_native_compiler_test {

TEST_F(NativeCompilerTest, JumpsBindAcrossChunksAndToThemselves) {
  // A jump to itself.
  ASSERT_TRUE(Compile(Code().B({0xD0}).D(-5)));
  EXPECT_EQ(std::count(mainAsm->log.begin(), mainAsm->log.end(), "InterruptCheck"), 1);
  const auto& self = compiler.labels.at(0);
  ASSERT_EQ(self.fixups.size(), 1u);
  int32_t rel;
  std::memcpy(&rel, self.fixups[0], 4);
  EXPECT_EQ(self.fixups[0] + 4 + rel, self.address);

  // A function whose code spans several chunks, jumping from its start to
  // its end and back.
  Code big;
  big.B({0xD3, 1}).D(0);  // 0: -> 6
  const int count = 70000;
  for (int i = 0; i < count; ++i) big.B({0xA0, 2, 3});
  const int32_t back = -static_cast<int32_t>(big.Size() + 5);
  big.B({0xD0}).D(back);  // -> 0
  big.B({kRet});
  ASSERT_TRUE(Compile(big));
  EXPECT_NE(main->Head()->next, nullptr);
  EXPECT_FALSE(main->Failed());
  for (uint32_t target : {0u, 6u}) {
    const auto& label = compiler.labels.at(target);
    ASSERT_EQ(label.fixups.size(), 1u);
    std::memcpy(&rel, label.fixups[0], 4);
    EXPECT_EQ(label.fixups[0] + 4 + rel, label.address) << target;
  }
}

TEST_F(NativeCompilerTest, FinishCodeFinishesBothBuffersAndReportsFailure) {
  ASSERT_TRUE(Compile(Code().B({0x90, 1, 2, kRet})));
  EXPECT_TRUE(mainAsm->FinishCode());
  EXPECT_TRUE(main->Finished());
  EXPECT_TRUE(cold->Finished());
  // A buffer that failed while the function was compiled.
  X86CodeBuffer failing;
  platform::FailNextJitCommits(1);
  RecordingAssembler assembler(&failing);
  assembler.Move(1, 2, false);
  platform::FailNextJitCommits(0);
  EXPECT_TRUE(failing.Failed());
  EXPECT_FALSE(assembler.FinishCode());
}

TEST_F(NativeCompilerTest, ASecondCompilationLeavesTheFirstCodesJumpsAlone) {
  Code code;
  code.B({0x90, 1, 2}).B({0xD0}).D(-8).B({kRet});
  ASSERT_TRUE(Compile(code));
  const Fixup first = compiler.labels.at(0).fixups.at(0);
  int32_t before;
  std::memcpy(&before, first, 4);
  compiler.Compile();
  EXPECT_TRUE(compiler.Bound());
  EXPECT_EQ(compiler.labels.at(0).fixups.size(), 1u);
  int32_t after;
  std::memcpy(&after, first, 4);
  EXPECT_EQ(after, before);
}

}  // namespace
