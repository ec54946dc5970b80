// The generic x86-64 assembler: its emitted code against Capstone, and
// compiled functions against the interpreter on the same inputs.
#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/qlncs/jit/zcs_jit_runtime_helpers.h"
#include "support/heap_balance.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/qlncs/x86_disassembly.h"

namespace zcs_jit_x86_generic_assembler_test {

using namespace ZCSMirel2JIT;
using jit_test::Disassemble;
using jit_test::NativeImage;
using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using vm_test::Snapshot;

// ---------------------------------------------------------------- emitted code

class GenericAssemblerCodeTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    main = std::make_unique<X86CodeBuffer>();
    cold = std::make_unique<X86CodeBuffer>();
    a = new X86GenericAssembler;
    a->output = a->mainBuffer = main.get();
    a->outOfLineBuffer = cold.get();
    mark = main->GetPosition();
  }
  void TearDown() override {
    delete a;
    main.reset();
    cold.reset();
    HeapBalancedTest::TearDown();
  }
  // The main code emitted since the last call, as text.
  std::vector<std::string> Since() {
    uint8_t* now = main->GetPosition();
    const auto d = Disassemble(mark, static_cast<uint32_t>(now - mark), reinterpret_cast<uint64_t>(mark));
    EXPECT_EQ(d.decoded, static_cast<uint32_t>(now - mark));
    mark = now;
    return d.lines;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  std::unique_ptr<X86CodeBuffer> main, cold;
  X86GenericAssembler* a = nullptr;
  uint8_t* mark = nullptr;
};

TEST_F(GenericAssemblerCodeTest, InlineTemplatesEmitTheirInstructions) {
  a->Move(5, 5, false);
  EXPECT_TRUE(Since().empty()) << "a move onto itself emits nothing";
  a->Move(5, 5, true);
  EXPECT_TRUE(Since().empty());

  a->AddImm(1, 2, -5, false);
  EXPECT_EQ(Since(), (std::vector<std::string>{"mov rax, qword ptr [rbx + 0x10]", "add rax, -5",
                                               "mov qword ptr [rbx + 8], rax"}));
  a->ShiftRightArithImm(1, 2, 40, false);
  EXPECT_TRUE(Contains(Since(), "sar rax, 0x28"));
  a->ShiftRightLogicalImm(3, 4, 200, false);
  EXPECT_EQ(Since(), (std::vector<std::string>{"mov qword ptr [rbx + 0x18], 0"}));

  // sp is checked after every move, 0 included (as the interpreter raises
  // 0x1 for sp outside its block after any "add.sp"); a positive move is
  // checked too, for the block's upper end.
  EXPECT_NE(a->AddStackPointer(0, 0), nullptr);
  const auto zero = Since();
  EXPECT_FALSE(Contains(zero, "add dword ptr [rbx + 0x40], 0"));
  ASSERT_FALSE(zero.empty());
  EXPECT_EQ(zero.back().substr(0, 3), "ja ");
  EXPECT_FALSE(Contains(zero, "mov qword ptr [rbx + 0x40], rdx"));
  // A move writes sp whole (the high word kept): a later 64-bit read of sp
  // takes it from the store buffer.
  EXPECT_NE(a->AddStackPointer(0, 16), nullptr);
  const auto sixteen = Since();
  EXPECT_TRUE(Contains(sixteen, "add eax, 0x10"));
  EXPECT_TRUE(Contains(sixteen, "mov qword ptr [rbx + 0x40], rdx"));
  EXPECT_FALSE(Contains(sixteen, "mov dword ptr [rbx + 0x40], eax"));

  a->SetStatus(0);
  EXPECT_TRUE(Since().empty());
  a->SetStatus(0x100);
  EXPECT_EQ(Since(), (std::vector<std::string>{"lock or dword ptr [rbx + 0x1468], 0x100"}));
}

TEST_F(GenericAssemblerCodeTest, AddressSlotsAreKeyedReusedAndWidened) {
  Fixup f1 = nullptr, f2 = nullptr;
  const int32_t s1 = a->AcquireAddress(3, -1, 0, 8, 16, &f1);
  EXPECT_NE(f1, nullptr);
  const auto first = Since();
  // A second access through the same base inside the checked range emits
  // nothing; one outside it is translated and checked again where it runs,
  // so that the earlier instruction never faults for it.
  EXPECT_EQ(a->AcquireAddress(3, -1, 0, 8, 12, &f2), s1);
  EXPECT_EQ(f2, nullptr);
  EXPECT_TRUE(Since().empty());
  const int32_t s2 = a->AcquireAddress(3, -1, 0, -8, 40, &f2);
  EXPECT_EQ(s2, s1);
  EXPECT_NE(f2, nullptr);
  EXPECT_EQ(Since().size(), first.size());
  EXPECT_EQ(a->slots[s1].range.low, -8);
  EXPECT_EQ(a->slots[s1].range.high, 40);
  // A pair of the same instruction widens the range in place.
  a->WidenRange(&a->slots[s1].range, -16, 40);
  int32_t patched;
  std::memcpy(&patched, a->slots[s1].range.patches[kPatchLow], 4);
  EXPECT_EQ(patched, -16);
  std::memcpy(&patched, a->slots[s1].range.patches[kPatchSubLow], 4);
  EXPECT_EQ(patched, -16);
  std::memcpy(&patched, a->slots[s1].range.patches[kPatchSpan], 4);
  EXPECT_EQ(patched, 56);

  // Another index is another key.
  Fixup f3 = nullptr;
  const int32_t s3 = a->AcquireAddress(3, 4, 0, 0, 8, &f3);
  EXPECT_NE(s3, s1);
  EXPECT_NE(f3, nullptr);
  Fixup f4 = nullptr;
  const int32_t s4 = a->AcquireAddress(6, -1, 0, 0, 8, &f4);
  EXPECT_EQ(s4, 2);
  // A helper call drops slot 2 (R11, caller-saved) and keeps 0 and 1.
  a->CallHelperRR(a->helpers[HELPER_ADD].routine(), 1, 2);
  EXPECT_TRUE(a->slots[0].valid);
  EXPECT_TRUE(a->slots[1].valid);
  EXPECT_FALSE(a->slots[2].valid);
  // Writing a register drops the slots that read it.
  a->InvalidateRegister(4);
  EXPECT_FALSE(a->slots[s3].valid);
  EXPECT_TRUE(a->slots[s1].valid);
  // The frame form without index needs no code; bp-relative with an index
  // reads bp, so a bp write drops it.
  Since();
  EXPECT_EQ(a->AcquireAddress(kStackFrameBase, -1, 0, 0, 8, &f4), X86GenericAssembler::kFrameSlot);
  EXPECT_TRUE(Since().empty());
  const int32_t local = a->AcquireAddress(kStackFrameBase, 7, 2, 0, 8, &f4);
  a->InvalidateRegister(kRegisterBp);
  EXPECT_FALSE(a->slots[local].valid);
}

TEST_F(GenericAssemblerCodeTest, HelperCallsFollowTheSystemVConvention) {
  a->CallHelperRRI(a->helpers[HELPER_ADD_IMM].routine(), 3, 4, -1);
  const auto lines = Since();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "mov edx, 0xffffffff");
  EXPECT_EQ(lines[1], "lea rsi, [rbx + 0x20]");
  EXPECT_EQ(lines[2], "lea rdi, [rbx + 0x18]");
  EXPECT_EQ(lines[4], "call rax");
  a->CallHelperCRRI(reinterpret_cast<const void*>(&ZCSMirel2Processor::g_vectorOps), 1, 2, 7);
  const auto c = Since();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0], "mov ecx, 7");
  EXPECT_EQ(c[3], "mov rdi, rbx");
}

// ---------------------------------------------------------------- execution

// Each table runs with the generic and with the SSE2 assemblers.
class GenericAssemblerRunTest : public jit_test::DifferentialTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DifferentialTest::SetUp();
    image.sse2 = GetParam();
  }
};

const uint64_t kIntegers[] = {0,
                              1,
                              ~uint64_t{0},
                              0x7FFFFFFF,
                              0xFFFFFFFF80000000ull,
                              uint64_t{1} << 32,
                              0x7FFFFFFFFFFFFFFFull,
                              0x8000000000000000ull,
                              0x123456789ABCDEF0ull};
const uint8_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 255};

CodeWriter Then(CodeWriter w) { return w.B({0xD6}).D(0x77); }

TEST_P(GenericAssemblerRunTest, InlineRegisterOperationsMatchTheInterpreter) {
  for (uint64_t v : kIntegers) {
    auto set = [v](ProcessorBench& b) {
      b.R(2) = v;
      b.R(3) = ~v;
    };
    Compare(Then(CodeWriter().B({0x90, 1, 2})), set, "move");
    Compare(Then(CodeWriter().B({0x90, 2, 2})), set, "move onto itself");
    for (uint8_t n : kCounts) {
      const std::string c = " by " + std::to_string(n);
      Compare(Then(CodeWriter().B({0x94, 1, 2, n})), set, "srl" + c);
      Compare(Then(CodeWriter().B({0x95, 1, 2, n})), set, "sra" + c);
      Compare(Then(CodeWriter().B({0x96, 1, 2, n})), set, "sll" + c);
    }
    for (int32_t imm : {0, 1, -1, -5, INT32_MAX, INT32_MIN}) {
      Compare(Then(CodeWriter().B({0x98, 1, 2}).D(static_cast<uint32_t>(imm))), set, "add imm " + std::to_string(imm));
    }
    Compare(Then(CodeWriter().B({0x9B, 4}).Q(v)), set, "move imm64");
  }
}

TEST_P(GenericAssemblerRunTest, HelperOperationsMatchTheInterpreter) {
  const double doubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, INFINITY, -INFINITY,
                            std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                            9223372036854775808.0, -9223372036854775808.0};
  std::vector<uint64_t> values(std::begin(kIntegers), std::end(kIntegers));
  for (double d : doubles) values.push_back(vm_test::Bits(d));
  for (uint64_t x : values) {
    for (uint64_t y : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{7}, vm_test::Bits(2.5)}) {
      auto set = [x, y](ProcessorBench& b) {
        b.R(2) = x;
        b.R(3) = y;
      };
      for (uint8_t op : {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB0, 0xB1, 0xB2, 0xB3,
                         0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xC0, 0xC2, 0xC6, 0xC7, 0xC8, 0xCA, 0xCD}) {
        char label[32];
        snprintf(label, sizeof label, "op %02X", op);
        Compare(Then(CodeWriter().B({op, 2, 3})), set, label);
      }
    }
  }
}

// The integer comparisons, additions, subtractions and logic, inline in
// both assemblers: single, on itself, as a fused pair of adjacent
// registers, and after a double operation has left an operand in an XMM
// register of the SSE2 assembler (destination or source).
TEST_P(GenericAssemblerRunTest, IntegerComparisonsAndArithmeticMatchTheInterpreter) {
  for (uint64_t x : kIntegers) {
    for (uint64_t y : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{0x8000000000000000}, x}) {
      auto set = [x, y](ProcessorBench& b) {
        b.R(2) = x;
        b.R(3) = y;
        b.R(4) = y;
        b.R(5) = x;
      };
      for (uint8_t op : {0xA0, 0xA1, 0xA5, 0xA6, 0xA7, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}) {
        char label[32];
        snprintf(label, sizeof label, "op %02X", op);
        Compare(Then(CodeWriter().B({op, 2, 3})), set, label);
        Compare(Then(CodeWriter().B({op, 2, 2})), set, std::string(label) + " on itself");
        Compare(Then(CodeWriter().B({op, 2, 4, op, 3, 5})), set, std::string(label) + " pair");
        Compare(Then(CodeWriter().B({0xB0, 2, 5, op, 2, 3})), set, std::string(label) + " after a double sum");
        Compare(Then(CodeWriter().B({0xB0, 3, 5, op, 2, 3})), set, std::string(label) + " of a double sum");
      }
    }
  }
}

// The four double operations, inline in both assemblers, on quiet and
// signalling NaNs of distinct payloads, zeros of both signs and
// infinities: single and as a fused pair.
TEST_P(GenericAssemblerRunTest, DoubleArithmeticMatchesTheInterpreter) {
  const uint64_t values[] = {0x7FF8000000000001ull, 0x7FF0000000000002ull, 0xFFF0000000000003ull,
                             vm_test::Bits(0.0),    vm_test::Bits(-0.0),   vm_test::Bits(INFINITY),
                             vm_test::Bits(-1.5),   vm_test::Bits(3.0)};
  for (uint64_t x : values) {
    for (uint64_t y : values) {
      auto set = [x, y](ProcessorBench& b) {
        b.R(2) = x;
        b.R(3) = y;
        b.R(4) = y;
        b.R(5) = x;
      };
      for (uint8_t op : {0xB0, 0xB1, 0xB2, 0xB3}) {
        char label[32];
        snprintf(label, sizeof label, "op %02X", op);
        Compare(Then(CodeWriter().B({op, 2, 3})), set, label);
        Compare(Then(CodeWriter().B({op, 2, 4, op, 3, 5})), set, std::string(label) + " pair");
      }
    }
  }
}

// Stack forms keep sp in a host register for the next one: sp written in
// between by other instructions (a move, an addition, a load, a pop into
// sp, a fused pair that holds sp) must be seen by the next stack form and
// by an access through sp.
TEST_P(GenericAssemblerRunTest, StackFormsSeeSpWrittenInBetween) {
  auto set = [](ProcessorBench& b) {
    b.R(5) = ZCSMirel2::MakeAddress(b.stackSegment, ProcessorBench::kStackBase + 128);
    b.R(1) = 0x1111;
    b.R(2) = 0x2222;
    b.R(6) = 0x6666;
  };
  const struct {
    const char* name;
    CodeWriter code;
  } rows[] = {
      {"move", CodeWriter().B({0xDC, 1, 0x90, 8, 5, 0xDC, 2})},
      {"add imm", CodeWriter().B({0xDC, 1, 0x98, 8, 8}).D(16).B({0xDC, 2})},
      {"add", CodeWriter().B({0xDC, 1, 0x9B, 3}).Q(24).B({0xA0, 8, 3, 0xDD, 4})},
      {"load through sp", CodeWriter().B({0xDC, 1, 0x90, 8, 5, 0x81, 8 << 3, 3}).D(0)},
      {"pair", CodeWriter().B({0xDC, 1, 0x90, 8, 5, 0x90, 9, 6, 0xDC, 2})},
      {"load into sp", CodeWriter().B({0xDC, 5, 0x81, 8 << 3, 8}).D(0).B({0xDC, 2, 0x9A}).D(8).B({0xDC, 1})},
      {"add.sp", CodeWriter().B({0xDC, 1, 0x90, 8, 5, 0x9A}).D(8).B({0xDD, 3})},
      {"call", CodeWriter().B({0xDC, 1, 0x90, 8, 5, 0xD4}).D(15).B({0xD6}).D(0x77).B({0xDD, 3, 0xD8})},
  };
  for (const auto& row : rows) Compare(Then(CodeWriter(row.code)), set, row.name);
}

// A call enters its target's compiled code directly, and leaves to the
// interpreter at the target when a status bit is pending or the stack is
// full; a call chain ends in the stack's overflow.
TEST_P(GenericAssemblerRunTest, CallsIntoCompiledCodeMatchTheInterpreter) {
  // 0: call 13; 5: move r1, r2; 8: syscall; 13: the callee "add r2, #1;
  // ret".
  CodeWriter call;
  call.B({0xD4}).D(13).B({0x90, 1, 2}).B({0xD6}).D(0x77).B({0x98, 2, 2}).D(1).B({0xD8});
  for (uint32_t low : {0x1100u, 0x1008u, 0x1000u}) {
    auto at = [low](ProcessorBench& b) { b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, low); };
    Compare(call, at, "call at sp " + std::to_string(low));
  }
  // 0: call 0, for ever: the stack fills.
  Compare(CodeWriter().B({0xD4}).D(0), nullptr, "call chain");
  // The callee is the syscall: its stop is the callee's.
  Compare(CodeWriter().B({0xD4}).D(5).B({0xD6}).D(0x77), nullptr, "call into a syscall");
}

// Loads and stores of every width through a base register at and beyond
// both ends of the data block and through other segments.
TEST_P(GenericAssemblerRunTest, MemoryAccessesMatchTheInterpreterInAndOutOfRange) {
  const int64_t offsets[] = {0, 8, 100, 248, 252, 255, 256, -1, -8, 0x7FFFFF00, -0x100};
  for (uint8_t width = 0; width < 8; ++width) {
    for (int64_t off : offsets) {
      for (int32_t disp : {0, 4, -4, 0x100, INT32_MIN}) {
        auto set = [off](ProcessorBench& b) {
          b.R(3) = b.DataAddress(static_cast<uint32_t>(ProcessorBench::kDataBase + off));
          b.R(4) = 0x0123456789ABCDEFull;
          b.R(5) = 2;
          for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 7);
        };
        const std::string l = "width " + std::to_string(width) + " at " + std::to_string(off) + std::to_string(disp);
        const auto m = static_cast<uint8_t>(width | 3 << 3);
        Compare(Then(CodeWriter().B({0x80, m, 1})), set, "load " + l);
        Compare(Then(CodeWriter().B({0x81, m, 1}).D(static_cast<uint32_t>(disp))), set, "load+d " + l);
        Compare(Then(CodeWriter().B({0x84, m, 4})), set, "store " + l);
        Compare(Then(CodeWriter().B({0x85, m, 4}).D(static_cast<uint32_t>(disp))), set, "store+d " + l);
        // Indexed, scale 4 (M bit 7 and X bit 7 give 2 + 1 = 3: 8).
        Compare(Then(CodeWriter().B({0x83, static_cast<uint8_t>(m | 0x80), 0x85, 1}).D(static_cast<uint32_t>(disp))),
                set, "load indexed " + l);
        Compare(Then(CodeWriter().B({0x87, static_cast<uint8_t>(m | 0x80), 0x85, 4}).D(static_cast<uint32_t>(disp))),
                set, "store indexed " + l);
      }
    }
  }
  // A segment without a block faults; one of another block translates.
  auto other = [](ProcessorBench& b) { b.R(3) = ZCSMirel2::MakeAddress(b.stackSegment, ProcessorBench::kStackBase); };
  Compare(Then(CodeWriter().B({0x80, 3 << 3, 1})), other, "load from the stack's segment");
  auto none = [](ProcessorBench& b) { b.R(3) = ZCSMirel2::MakeAddress(0x07FFFFFF, 0); };
  Compare(Then(CodeWriter().B({0x80, 3 << 3, 1})), none, "load from no block");
  // Two loads through one base: the second widens the first's range.
  auto inside = [](ProcessorBench& b) { b.R(3) = b.DataAddress(ProcessorBench::kDataBase + 128); };
  Compare(Then(CodeWriter().B({0x81, 3 << 3, 1}).D(0).B({0x81, 3 << 3, 2}).D(120)), inside, "widened, inside");
  Compare(Then(CodeWriter().B({0x81, 3 << 3, 1}).D(0).B({0x81, 3 << 3, 2}).D(128)), inside, "widened, past");
}

TEST_P(GenericAssemblerRunTest, LocalAccessesMatchTheInterpreter) {
  for (int64_t bp : {0, 8, 128, 248, 256, -8}) {
    for (int32_t disp : {0, 8, -8, 120, 255}) {
      auto set = [bp](ProcessorBench& b) {
        b.R(5) = ZCSMirel2::MakeAddress(b.stackSegment, static_cast<uint32_t>(ProcessorBench::kStackBase + bp));
        b.R(6) = 3;
        b.R(4) = 0x1122334455667788ull;
      };
      const std::string l = "bp " + std::to_string(bp) + " disp " + std::to_string(disp);
      // move bp, r5; then the local access.
      Compare(Then(CodeWriter().B({0x90, 9, 5, 0x88, 0, 1}).D(static_cast<uint32_t>(disp))), set, "local load " + l);
      Compare(Then(CodeWriter().B({0x90, 9, 5, 0x8A, 1, 4}).D(static_cast<uint32_t>(disp))), set, "local store " + l);
      Compare(Then(CodeWriter().B({0x90, 9, 5, 0x89, 0x40, 6, 1}).D(static_cast<uint32_t>(disp))), set,
              "indexed local load " + l);
    }
  }
}

TEST_P(GenericAssemblerRunTest, StackOperationsCheckBothEndsOfTheBlock) {
  // sp inside, at the top, at the bottom, below and above the block (the
  // last one must not write past the block: the sanitizer would see it).
  for (int64_t sp : {256, 8, 0, 128, -8, 264, 0x10000}) {
    auto set = [sp](ProcessorBench& b) {
      b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, static_cast<uint32_t>(ProcessorBench::kStackBase + sp));
      b.R(1) = 0xAAAA;
      b.R(2) = 0xBBBB;
      b.R(3) = 0xCCCC;
    };
    const std::string l = " at sp " + std::to_string(sp);
    Compare(Then(CodeWriter().B({0xDC, 1})), set, "push" + l);
    Compare(Then(CodeWriter().B({0xDD, 1})), set, "pop" + l);
    Compare(Then(CodeWriter().B({0xDE, 1, 3})), set, "push range" + l);
    Compare(Then(CodeWriter().B({0xDF, 1, 3})), set, "pop range" + l);
    Compare(Then(CodeWriter().B({0xDE, 1, 0})), set, "push none" + l);
    Compare(Then(CodeWriter().B({0xDF, 1, 0})), set, "pop none" + l);
    Compare(Then(CodeWriter().B({0xDE, 7, 2})), set, "push range holding sp" + l);
    Compare(Then(CodeWriter().B({0xDF, 7, 2})), set, "pop range into sp" + l);
    for (int32_t imm : {0, 8, -8, 256, -256, INT32_MIN})
      Compare(Then(CodeWriter().B({0x9A}).D(static_cast<uint32_t>(imm))), set, "add.sp " + std::to_string(imm) + l);
  }
}

TEST_P(GenericAssemblerRunTest, CallsReturnsAndJumpsMatchTheInterpreter) {
  // 0: call 12; 5: move r1, r2 (returned here); 8: syscall; 13 .. : callee
  // "move r2, #one; ret" at 13.
  CodeWriter call;
  call.B({0xD4}).D(13).B({0x90, 1, 2}).B({0xD6}).D(0x77).B({0x90, 2, 241, 0xD8});
  Compare(call, nullptr, "call and return into compiled code");
  // A return to a place that is not an entry leaves with ip set there.
  // 0: push r1; 2: ret; 3: nops; 6: syscall, not an entry (the block
  // starting at 3 lies too close to the entry at 0 to be one).
  CodeWriter notEntry;
  notEntry.B({0xDC, 1, 0xD8, 0xFE, 0xFE, 0xFE}).B({0xD6}).D(0x77);
  auto back = [](ProcessorBench& b) { b.R(1) = ZCSMirel2::MakeAddress(b.codeSegment, 6); };
  Compare(notEntry, back, "return to a place that is no entry");
  // A far jump changes the segment and raises 0x2.
  auto far = [](ProcessorBench& b) { b.R(1) = ZCSMirel2::MakeAddress(b.dataSegment, 4); };
  Compare(Then(CodeWriter().B({0xD1, 1})), far, "far jump");
  // A jump into an operand byte 0xFF of compiled code is no entry: the
  // invalid instruction, ip on that byte.
  CodeWriter intoOperand;
  intoOperand.B({0x9B, 2}).Q(~uint64_t{0}).B({0xD1, 1}).B({0xD6}).D(0x77);
  auto operand = [](ProcessorBench& b) { b.R(1) = ZCSMirel2::MakeAddress(b.codeSegment, 4); };
  Compare(intoOperand, operand, "jump into an operand byte");
  EXPECT_EQ(jit->context->GetStatus() & ZCSMirel2Processor::STATUS_INVALID_INSTRUCTION,
            ZCSMirel2Processor::STATUS_INVALID_INSTRUCTION);
  // A return with sp outside the stack faults at the return.
  auto outside = [](ProcessorBench& b) { b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, 0x20000); };
  Compare(Then(CodeWriter().B({0xFE, 0xFE, 0xFE, 0xFE, 0xD8})), outside, "return outside the stack");
}

// An entry reached while bp holds a frame that does not fit the stack
// block: the bp-relative access the frame covers never runs, so nothing
// faults. The entry's stub runs its first instruction in the interpreter's
// handler and the interpreter goes on (it used to raise a read fault).
TEST_P(GenericAssemblerRunTest, AnEntryWithAFrameThatDoesNotFitRunsOn) {
  CodeWriter code;
  code.B({0x90, 9, 5});            // 0: move bp, r5 (far outside the stack)
  code.B({0xD0}).D(7);             // 3: jump 15
  code.B({0x8A, 1, 4}).D(0);       // 8: store [bp], r4 (never runs)
  code.B({0x90, 1, 2, 0x90, 6, 1});  // 15: move r1, r2; 18: move r6, r1
  code.B({0xD6}).D(0x77);          // 21: syscall
  for (uint32_t bp : {0x7FFF0000u, 0u, ProcessorBench::kStackBase + 0x80}) {
    auto set = [bp](ProcessorBench& b) {
      b.R(5) = ZCSMirel2::MakeAddress(b.stackSegment, bp);
      b.R(2) = 0x1234;
    };
    Compare(code, set, "bp " + std::to_string(bp));
    EXPECT_EQ(jit->context->GetStatus(), ZCSMirel2Processor::STATUS_SYSTEM_CALL);
    EXPECT_EQ(jit->R(6), 0x1234u);
  }
}

INSTANTIATE_TEST_SUITE_P(Assemblers, GenericAssemblerRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse2" : "Generic"; });

}  // namespace
