// sp's host address against stack records that describe no memory, blocks
// at the ends of the 32-bit offsets and of tiny sizes, and stacks changed
// by the host between runs: the interpreter against both back ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_sp_host_attack_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// M byte of a word access through sp.
constexpr uint8_t kThroughSp = 8 << 3;
// A segment no object of the bench has.
constexpr uint32_t kNoSegment = 0x00ABCDEF;

CodeWriter& End(CodeWriter& w) { return w.B({0xD6}).D(0x77); }

struct FormCase {
  const char* what;
  CodeWriter code;
};

// Every stack form and access through sp, first thing in the program
// (sp's host address from the entry), and after a general write of sp
// (from the derivation inline).
std::vector<FormCase> Forms() {
  std::vector<FormCase> out;
  for (const bool written : {false, true}) {
    const uint32_t at = written ? 3 : 0;
    const auto Form = [&](const char* what, const CodeWriter& form) {
      CodeWriter w;
      if (written) w.B({0x90, 8, 8});
      for (const uint8_t b : form.Bytes()) w.B({b});
      out.push_back(FormCase{what, End(w)});
    };
    Form("push", CodeWriter().B({0xDC, 16}));
    Form("push range", CodeWriter().B({0xDE, 16, 2}));
    Form("pop", CodeWriter().B({0xDD, 16}));
    Form("pop range of none", CodeWriter().B({0xDF, 16, 0}));
    Form("load below sp", CodeWriter().B({0x81, kThroughSp, 16}).D(0u - 8));
    Form("load at sp", CodeWriter().B({0x81, kThroughSp, 16}).D(0));
    Form("store below sp", CodeWriter().B({0x85, kThroughSp, 16}).D(0u - 8));
    Form("byte load just below sp", CodeWriter().B({0x81, kThroughSp | 7, 16}).D(0u - 1));
    Form("byte store far below sp", CodeWriter().B({0x85, kThroughSp | 3, 16}).D(0u - 4096));
    Form("add.sp 8 then push", CodeWriter().B({0x9A}).D(8).B({0xDC, 16}));
    Form("add.sp -8", CodeWriter().B({0x9A}).D(0u - 8).B({0xDC, 16}));
    // Calls to the system call right after them.
    Form("call", CodeWriter().B({0xD4}).D(at + 5));
    Form("push and call", CodeWriter().B({0xDC, 16}).B({0xD4}).D(at + 7));
  }
  return out;
}

class SpHostRecordTest : public jit_test::DifferentialTest {};

// sp in a segment that no block answers for: the stack record is the
// failed lookup's (no host, length 0, base 0). With sp's offset at 0 it
// lies "in" that empty record; just above 0 a push or a byte just below sp
// lands on the last host address. Nothing may be read or written.
TEST_F(SpHostRecordTest, StackFormsWithSpInASegmentWithoutMemoryFaultAsInterpreted) {
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const FormCase& form : Forms()) {
      for (const uint32_t offset : {0u, 1u, 7u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(std::string(sse2 ? "SSE2 " : "generic ") + form.what + ", offset " + std::to_string(offset));
        Compare(form.code,
                [&](ProcessorBench& b) {
                  b.R(8) = ZCSMirel2::MakeAddress(kNoSegment, offset);
                  b.R(16) = 0x1111;
                  b.R(17) = 0x2222;
                },
                "");
      }
    }
  }
}

// A second block for sp, of any size and place; its bytes come back in
// registers (the bench compares only its own stack block).
struct SmallBlock {
  const char* what;
  uint32_t length;
  uint32_t base;
};
constexpr SmallBlock kSmallBlocks[] = {
    {"8 bytes", 8, 0x2000},
    {"16 bytes at base 0", 16, 0},
    {"empty", 0, 0x2000},
    {"8 bytes ending 8 below 2^32", 8, 0xFFFFFFF0u},
    {"8 bytes ending 1 below 2^32", 8, 0xFFFFFFF7u},
    {"8 bytes ending at 2^32", 8, 0xFFFFFFF8u},
    {"64 bytes at base 0", 64, 0},
};

// Pushes, accesses at and around sp, calls and returns, pops past the top:
// the run stops at the first fault, wherever sp started.
CodeWriter SmallBlockProgram() {
  CodeWriter w;
  w.B({0xDC, 16}).B({0xDC, 17});                     // 0: push r16; push r17
  w.B({0x81, kThroughSp, 20}).D(0);                  // 4: r20 = [sp]
  w.B({0x81, kThroughSp, 21}).D(8);                  // 11: r21 = [sp + 8]
  w.B({0x85, kThroughSp | 3, 18}).D(15);             // 18: byte [sp + 15] = r18
  w.B({0x81, kThroughSp | 7, 22}).D(0u - 1);         // 25: r22 = byte [sp - 1]
  w.B({0xD4}).D(42);                                 // 32: call 42
  w.B({0xD0}).D(8);                                  // 37: jump 50
  w.B({0x81, kThroughSp, 23}).D(0).B({0xD8});        // 42: r23 = [sp]; ret
  w.B({0xDD, 24}).B({0xDD, 25}).B({0xDF, 26, 2});    // 50: pop r24; pop r25; pop r26, r27
  w.B({0x9A}).D(0u - 8).B({0xDD, 28});               // 57: add.sp -8; pop r28
  return End(w);
}

TEST_F(SpHostRecordTest, SmallBlocksAndBlocksAtTheEndsOfTheOffsetsAgreeWithTheInterpreter) {
  const CodeWriter code = SmallBlockProgram();
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const SmallBlock& block : kSmallBlocks) {
      for (const int64_t at : {int64_t{block.length}, int64_t{block.length} - 8, int64_t{8}, int64_t{0}, int64_t{-8},
                               int64_t{block.length} + 8}) {
        SCOPED_TRACE(std::string(sse2 ? "SSE2, " : "generic, ") + block.what + ", sp at " + std::to_string(at));
        Compare(code,
                [&](ProcessorBench& b) {
                  auto* own = new ZCSMirel2::BufferObject;
                  own->Allocate(block.length, block.base);
                  const uint32_t segment = ZCSMirel2::SegmentOf(b.vm.RegisterObject(own, ZCSMirel2::kKindLocal));
                  b.R(8) = ZCSMirel2::MakeAddress(segment, static_cast<uint32_t>(block.base + at));
                  b.R(16) = 0x1111;
                  b.R(17) = 0x2222;
                  b.R(18) = 0x33;
                },
                "");
      }
    }
  }
}

// sum(n) = n + sum(n - 1) on a stack block of 64 bytes that the host grows
// downwards at each stack fault (the used top copied to the new block's
// end, the base lowered, the memory elsewhere), each run resumed on a new
// thread: native code takes sp's host address afresh from the moved block
// at every entry, and ends with the sum and sp at the top.
class SpHostGrowthTest : public HeapBalancedTest {};

TEST_F(SpHostGrowthTest, RecursionOnAStackGrownAndMovedByTheHostResumedOnOtherThreads) {
  CodeWriter w;
  w.B({0xDC, 5}).B({0xD4}).D(17).B({0x9A}).D(8);  // 0: push n; call sum; drop n
  End(w);                                          // 12
  w.B({0x81, kThroughSp, 1}).D(8);                 // 17: sum: r1 = n
  w.B({0x90, 3, 1}).B({0xC0, 3, 6});               // 24: r3 = n != 0
  w.B({0xD2, 3}).D(30);                            // 30: to 66 when n == 0
  w.B({0x98, 4, 1}).D(static_cast<uint32_t>(-1));  // 36: r4 = n - 1
  w.B({0xDC, 4}).B({0xD4}).D(17).B({0x9A}).D(8);   // 43: push; call sum; drop
  w.B({0x81, kThroughSp, 1}).D(8);                 // 55: r1 = n
  w.B({0xA0, 0, 1}).B({0xD8});                     // 62: acc += n; ret
  w.B({0x9B, 0}).Q(0).B({0xD8});                   // 66: acc = 0; ret
  ASSERT_EQ(w.Size(), 77u);
  constexpr uint32_t kTop = 0x40000004;
  for (const bool sse2 : {false, true}) {
    for (const uint64_t n : {uint64_t{100}, uint64_t{3000}}) {
      SCOPED_TRACE(std::string(sse2 ? "SSE2" : "generic") + ", n " + std::to_string(n));
      auto bench = std::make_unique<ProcessorBench>();
      uint32_t length = 64;
      bench->stack->Allocate(length, kTop - length);
      const uint64_t top = ZCSMirel2::MakeAddress(bench->stackSegment, kTop);
      bench->R(8) = top;
      bench->R(5) = n;
      bench->R(6) = 0;
      bench->Load(w);
      bench->RefreshStack();
      jit_test::NativeImage image;
      image.sse2 = sse2;
      ASSERT_TRUE(image.Compile(*bench));
      const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
      uint32_t status = 0, grown = 0;
      for (uint32_t runs = 0; runs < 64; ++runs) {
        std::thread runner([&] { status = bench->Run(); });
        runner.join();
        if (status != ZCSMirel2Processor::STATUS_STACK_EXTENSION) break;
        const std::vector<uint8_t> used(bench->stack->GetBuffer(), bench->stack->GetBuffer() + length);
        const uint32_t grownLength = 2 * length;
        ASSERT_EQ(bench->stack->Allocate(grownLength, kTop - grownLength), 0u);
        std::memcpy(bench->stack->GetBuffer() + length, used.data(), length);
        length = grownLength;
        ++grown;
        bench->context->ClearStatus(ZCSMirel2Processor::STATUS_STACK_EXTENSION);
        bench->RefreshStack();
      }
      EXPECT_GT(grown, 2u);
      EXPECT_GT(ZCSMirel2JIT::X86GenericAssembler::EnteredStubs(), entered + grown);
      EXPECT_EQ(status, ZCSMirel2Processor::STATUS_SYSTEM_CALL);
      EXPECT_EQ(bench->context->m_numberSystemCall, 0x77u);
      EXPECT_EQ(bench->R(0), n * (n + 1) / 2);
      EXPECT_EQ(bench->R(8), top);
      image.Clear();
    }
  }
}

}  // namespace zcs_jit_sp_host_attack_test
