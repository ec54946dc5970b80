// The stack forms compiled code checks as one ("push r; call", "add.sp 8"
// and the push or pop after it) at every place of sp: misaligned, across
// both ends of the block, below and above it; reached in the middle from
// a computed jump and a return address; with a call target outside the
// image and a call to itself that fills the stack. A recursion made of
// these pairs is resumed after each stack fault with a grown stack, as the
// owner does, so that a pair's first half run on the fault path is never
// run twice nor lost. Random programs of the pairs and their neighbours.
// Each on the interpreter and both back ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/cpu_clock.h"
#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_fused_stack_edges_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using ZCSMirel2Processor::STATUS_MISALIGNED_STACK;
using ZCSMirel2Processor::STATUS_STACK_EXTENSION;

constexpr uint8_t kSpWord = 0 | 8 << 3;  // mode byte: a word at sp

struct Form {
  const char* what;
  CodeWriter code;
};

std::vector<Form> Forms() {
  std::vector<Form> out;
  {
    // 0: push r4; 2: call 17; 7: add.sp 8; 12: the end; 17: f adds its
    // argument to r0 and returns.
    CodeWriter w;
    w.B({0xDC, 4}).B({0xD4}).D(17).B({0x9A}).D(8).B({0xD6}).D(0x77);
    w.B({0x81, kSpWord, 1}).D(8).B({0xA0, 0, 1}).B({0xD8});
    out.push_back({"push r4 then call", w});
  }
  {
    CodeWriter w;
    w.B({0xDC, 8}).B({0xD4}).D(17).B({0x9A}).D(8).B({0xD6}).D(0x77);
    w.B({0x81, kSpWord, 1}).D(8).B({0xA0, 0, 1}).B({0xD8});
    out.push_back({"push sp then call", w});
  }
  {
    CodeWriter w;
    w.B({0x9A}).D(8).B({0xDD, 4}).B({0xDD, 5}).B({0xD6}).D(0x77);
    out.push_back({"add.sp 8, pop, pop", w});
  }
  {
    CodeWriter w;
    w.B({0x9A}).D(8).B({0xDC, 4}).B({0x9A}).D(8).B({0xDD, 5});
    w.B({0x81, kSpWord, 6}).D(0).B({0xD6}).D(0x77);
    out.push_back({"two fused pairs back to back", w});
  }
  {
    // Forms that stand alone: a push of sp after "add.sp 8", other amounts.
    CodeWriter w;
    w.B({0x9A}).D(8).B({0xDC, 8}).B({0x9A}).D(0).B({0x9A}).D(16).B({0xDD, 5});
    w.B({0x9A}).D(~15u).B({0xD6}).D(0x77);
    out.push_back({"add.sp 8 then push sp, add.sp 0, 16 and -16", w});
  }
  {
    // sp moved into the data block (r3: the same low word there) by a
    // general instruction: the stack forms keep to the stack block, the
    // accesses through sp go to the data block.
    CodeWriter w;
    w.B({0x90, 8, 3}).B({0xDC, 4}).B({0xD4}).D(20).B({0x9A}).D(8).B({0xD6}).D(0x77);
    w.B({0x81, kSpWord, 1}).D(8).B({0xA0, 0, 1}).B({0xD8});
    out.push_back({"sp in another block, push then call", w});
  }
  {
    CodeWriter w;
    w.B({0x90, 8, 3}).B({0x9A}).D(8).B({0xDD, 5}).B({0x80, kSpWord, 6}).B({0x9A}).D(8).B({0xDC, 5});
    w.B({0xD6}).D(0x77);
    out.push_back({"sp in another block, add.sp 8 then pop and push", w});
  }
  {
    // The pushed register was last written as a double (held in an XMM
    // register by the SSE2 back end): 0: fmul r4, r4; 3: push r4; 5: call
    // 20; 10: add.sp 8; 15: the end; 20: f; then fadd r4, r4; add.sp 8;
    // push r4 in f.
    CodeWriter w;
    w.B({0xB2, 4, 4}).B({0xDC, 4}).B({0xD4}).D(20).B({0x9A}).D(8).B({0xD6}).D(0x77);
    w.B({0x81, kSpWord, 1}).D(8).B({0xB0, 4, 4}).B({0x9A}).D(~7u).B({0x9A}).D(8).B({0xDC, 4}).B({0xDD, 6});
    w.B({0xA0, 0, 1}).B({0xD8});
    out.push_back({"a double pushed, before a call and after add.sp 8", w});
  }
  {
    // The call's target lies outside the image.
    CodeWriter w;
    w.B({0xDC, 4}).B({0xD4}).D(0x7FFFFFF0).B({0xD6}).D(0x77);
    out.push_back({"push then a call outside the image", w});
  }
  {
    // 0: push r4; 2: call 0: calls itself until the stack is full.
    CodeWriter w;
    w.B({0xDC, 4}).B({0xD4}).D(0);
    out.push_back({"push then a call to itself", w});
  }
  {
    // 0: jump r5 (to 7, the push of the pair at 2); 9: a word at sp.
    CodeWriter w;
    w.B({0xD1, 5}).B({0x9A}).D(8).B({0xDC, 4}).B({0x81, kSpWord, 6}).D(0).B({0xD6}).D(0x77);
    out.push_back({"computed jump between add.sp and push", w});
  }
  {
    // 0: call 17; 5: add.sp 8; 10: pop r4; 12: end; 17: g moves its
    // return address on by 5, to the pop in the middle of the pair.
    CodeWriter w;
    w.B({0xD4}).D(17).B({0x9A}).D(8).B({0xDD, 4}).B({0xD6}).D(0x77);
    w.B({0xDD, 6}).B({0x98, 6, 6}).D(5).B({0xDC, 6}).B({0xD8});
    out.push_back({"return between add.sp and pop", w});
  }
  return out;
}

// Where the stack block lies.
struct Place {
  const char* what;
  uint32_t base;
};
constexpr Place kPlaces[] = {
    {"at its place", ProcessorBench::kStackBase},
    {"ending at 2^32", 0u - ProcessorBench::kStackLength},
    // A block read back from a saved state may start anywhere.
    {"at a base that is no multiple of 8", ProcessorBench::kStackBase + 4},
};
// sp this many bytes below the block's top: aligned and not, near both
// ends, at the base, below it.
constexpr uint32_t kBelowTop[] = {0,
                                  4,
                                  8,
                                  12,
                                  20,
                                  24,
                                  ProcessorBench::kStackLength - 20,
                                  ProcessorBench::kStackLength - 12,
                                  ProcessorBench::kStackLength - 8,
                                  ProcessorBench::kStackLength - 4,
                                  ProcessorBench::kStackLength,
                                  ProcessorBench::kStackLength + 4,
                                  ProcessorBench::kStackLength + 8};

class FusedStackEdgesTest : public jit_test::DifferentialTest {};

TEST_F(FusedStackEdgesTest, EveryPlaceOfSpAgreesWithTheInterpreterOnBothBackEnds) {
  for (const Form& form : Forms()) {
    for (const Place& place : kPlaces) {
      for (const uint32_t below : kBelowTop) {
        for (const bool sse2 : {false, true}) {
          image.sse2 = sse2;
          const uint32_t sp = place.base + ProcessorBench::kStackLength - below;
          Compare(form.code,
                  [&](ProcessorBench& b) {
                    b.stack->Allocate(ProcessorBench::kStackLength, place.base);
                    for (uint32_t i = 0; i + 8 <= ProcessorBench::kStackLength; i += 8) {
                      const uint64_t v = 0xB000000000000000ull | i;
                      std::memcpy(b.stack->GetBuffer() + i, &v, 8);
                    }
                    b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, sp);
                    b.R(0) = 100;
                    b.R(4) = 0x0102030405060708ull;
                    b.R(5) = ZCSMirel2::MakeAddress(b.codeSegment, 7);
                    b.R(3) = ZCSMirel2::MakeAddress(b.dataSegment, sp);
                  },
                  std::string(form.what) + ", sp " + std::to_string(below) + " below the top, stack " + place.what +
                      (sse2 ? ", SSE2" : ", generic"));
        }
      }
    }
  }
}

// f(n) at 5: at n = 0 it returns; else it keeps r6 (push r6), sets r6 to
// n - 1, calls f(n - 1) (push r1; call), drops the argument and takes r6
// back (add.sp 8; pop r6), adds r6 to r0 and puts r1 back; then stores r0
// through a slot it frees and takes again (add.sp -8; add.sp 8; push r0;
// pop r2). main at 69: push r1; call f; add.sp 8; the end.
CodeWriter PairRecursion() {
  CodeWriter w;
  w.B({0xD0}).D(64);                    // 0: jump 69
  w.B({0x90, 3, 1});                    // 5: r3 = r1
  w.B({0xC2, 3, 5});                    // 8: r3 = r3 < r5 (r5 = 1)
  w.B({0xD3, 3}).D(51);                 // 11: n = 0 -> 68
  w.B({0x98, 1, 1}).D(~0u);             // 17: r1 -= 1
  w.B({0xDC, 6});                       // 24: push r6
  w.B({0x90, 6, 1});                    // 26: r6 = r1
  w.B({0xDC, 1}).B({0xD4}).D(5);        // 29: push r1; 31: call f
  w.B({0x9A}).D(8).B({0xDD, 6});        // 36: add.sp 8; 41: pop r6
  w.B({0xA0, 0, 6});                    // 43: r0 += r6
  w.B({0x98, 1, 1}).D(1);               // 46: r1 += 1
  w.B({0x9A}).D(~7u).B({0x9A}).D(8);    // 53: add.sp -8; 58: add.sp 8
  w.B({0xDC, 0}).B({0xDD, 2});          // 63: push r0; 65: pop r2
  w.B({0xD8});                          // 67: ret
  w.B({0xD8});                          // 68: ret
  w.B({0xDC, 1}).B({0xD4}).D(5);        // 69: push r1; 71: call f
  w.B({0x9A}).D(8).B({0xD6}).D(0x77);   // 76: add.sp 8; 81: the end
  return w;
}

// What the owner does on a stack fault: the block grows downwards by its
// length, its words kept at their offsets; a misaligned sp's bit is let go.
void Grow(ProcessorBench& b) {
  const uint32_t length = b.stack->GetLength();
  const uint32_t base = b.stack->GetBase();
  const std::vector<uint8_t> words(b.stack->GetBuffer(), b.stack->GetBuffer() + length);
  b.stack->Allocate(2 * length, base - length);
  std::memcpy(b.stack->GetBuffer() + length, words.data(), length);
}

class PairRecursionTest : public jit_test::DifferentialTest {
 protected:
  // Runs until the end, growing the stack at each stack fault and going on
  // after a misaligned sp's stop; the status of the last run.
  uint32_t RunResumed(ProcessorBench& b, const char* who, uint32_t* faults) {
    uint32_t status = 0;
    for (int round = 0; round < 1000; ++round) {
      status = BoundedRun(b, who);
      if (status != STATUS_STACK_EXTENSION && status != STATUS_MISALIGNED_STACK) return status;
      if (status == STATUS_STACK_EXTENSION) {
        ++*faults;
        Grow(b);
      }
      b.context->SetStatus(0);
      b.RefreshStack();
    }
    return status;
  }
};

struct RecursionRow {
  const char* what;
  uint32_t depth;
  uint32_t room;  // bytes below sp in the first block
};
constexpr RecursionRow kRecursionRows[] = {
    {"fits", 5, 200},
    {"fills the block once", 12, 200},
    {"fills it again and again", 40, 64},
    {"argument only fits", 12, 16},
    {"nothing fits", 12, 0},
    {"misaligned sp", 12, 60},
    {"misaligned, one slot", 12, 12},
};

TEST_F(PairRecursionTest, StackFaultsInsideTheFusedPairsResumeWithoutLossOrRepeat) {
  const CodeWriter code = PairRecursion();
  for (const RecursionRow& row : kRecursionRows) {
    for (const uint32_t base : {ProcessorBench::kStackBase, ProcessorBench::kStackBase + 4}) {
      for (const bool sse2 : {false, true}) {
        image.sse2 = sse2;
        SCOPED_TRACE(std::string(row.what) + (base % 8 ? ", base no multiple of 8" : "") +
                     (sse2 ? ", SSE2" : ", generic"));
        const uint32_t spAtStart = base + row.room;
        for (ProcessorBench* b : {oracle.get(), jit.get()}) {
          b->context->ResetRegisters();
          b->stack->Allocate(ProcessorBench::kStackLength, base);
          b->R(8) = ZCSMirel2::MakeAddress(b->stackSegment, spAtStart);
          b->R(0) = 0;
          b->R(1) = row.depth;
          b->R(5) = 1;
          b->R(6) = 1000;
          b->Load(code);
          b->RefreshStack();
        }
        m_note.clear();
        ASSERT_TRUE(image.Compile(*jit));
        uint32_t oracleFaults = 0, jitFaults = 0;
        const uint32_t expected = RunResumed(*oracle, "interpreter", &oracleFaults);
        const uint32_t got = RunResumed(*jit, "native", &jitFaults);
        EXPECT_EQ(m_note, "");
        EXPECT_EQ(expected, ZCSMirel2Processor::STATUS_SYSTEM_CALL);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(jitFaults, oracleFaults);
        if (row.depth * 32 > row.room) {
          EXPECT_GT(oracleFaults, 0u);
        }
        // r1 and r6 taken back at every level; r0 the sum of the r6 each
        // level took back: 1000 at the top, then n - 1 down to 1.
        EXPECT_EQ(oracle->R(1), row.depth);
        EXPECT_EQ(oracle->R(6), 1000u);
        EXPECT_EQ(oracle->R(0), 1000 + uint64_t{row.depth} * (row.depth - 1) / 2);
        EXPECT_EQ(static_cast<uint32_t>(oracle->R(8)), spAtStart);
        for (uint32_t r = 0; r < 256; ++r) EXPECT_EQ(jit->R(r), oracle->R(r)) << "r" << r;
        EXPECT_EQ(jit->context->GetIP(), oracle->context->GetIP());
        ASSERT_EQ(jit->stack->GetLength(), oracle->stack->GetLength());
        EXPECT_EQ(std::memcmp(jit->stack->GetBuffer(), oracle->stack->GetBuffer(), jit->stack->GetLength()), 0);
      }
    }
  }
}

// Random programs made of the fused pairs and what stands next to them:
// "push r; call f", "add.sp 8" then a push or pop, the same with a label
// (a conditional jump's target) on the second instruction, "add.sp" of
// other amounts, pushes and pops alone, words at sp, sp moved by a general
// instruction; functions that read their argument at sp + 8 and give back
// a register they kept with "add.sp 8; pop r".
class FusedPairGenerator {
 public:
  explicit FusedPairGenerator(uint64_t seed) : m_rng(seed) {}

  CodeWriter Make() {
    // 0: jump over the functions to main.
    const uint32_t functions = 1 + Pick(3);
    std::vector<std::vector<uint8_t>> bodies(functions);
    for (uint32_t f = functions; f-- > 0;) {
      m_callable = f + 1;  // later functions only: no recursion
      CodeWriter w;
      // Keeps r6 below the argument's copy, gives it back at the end.
      w.B({0xDC, 6}).B({0x81, kSpWord, 6}).D(16);
      const uint32_t count = Pick(4);
      for (uint32_t i = 0; i < count; ++i) Chunk(w);
      w.B({0xA0, 0, 6}).B({0x9A}).D(~7u).B({0x9A}).D(8).B({0xDD, 6}).B({0xD8});
      bodies[f] = w.Bytes();
    }
    m_starts.assign(functions, 0);
    uint32_t at = 5;
    for (uint32_t f = 0; f < functions; ++f) {
      m_starts[f] = at;
      at += static_cast<uint32_t>(bodies[f].size());
    }
    CodeWriter out;
    out.B({0xD0}).D(at - 5);
    for (uint32_t f = 0; f < functions; ++f) Append(out, Patched(bodies[f]));
    m_callable = 0;
    CodeWriter main;
    const uint32_t count = 3 + Pick(16);
    for (uint32_t i = 0; i < count; ++i) Chunk(main);
    main.B({0xD6}).D(0x77);
    Append(out, Patched(main.Bytes()));
    return out;
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  uint8_t Reg() { return Pick(8) ? static_cast<uint8_t>(16 + Pick(8)) : uint8_t{9}; }
  static void Append(CodeWriter& w, const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) w.B({b});
  }
  // A call is written as 0xD4, the function's number and CA FE 7E until
  // the functions are laid out.
  std::vector<uint8_t> Patched(std::vector<uint8_t> bytes) const {
    for (size_t at = 0; at + 5 <= bytes.size(); ++at) {
      if (bytes[at] != 0xD4 || bytes[at + 2] != 0xCA || bytes[at + 3] != 0xFE || bytes[at + 4] != 0x7E) continue;
      const uint32_t target = m_starts[bytes[at + 1]];
      for (int k = 0; k < 4; ++k) bytes[at + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
    }
    return bytes;
  }
  void Call(CodeWriter& w) {
    const uint32_t f = m_callable + Pick(static_cast<uint32_t>(m_starts.size()) - m_callable);
    w.B({0xD4, static_cast<uint8_t>(f), 0xCA, 0xFE, 0x7E});
  }
  void Chunk(CodeWriter& w) {
    const uint8_t r = Reg(), s = Reg();
    const bool canCall = m_callable < m_starts.size();
    switch (Pick(10)) {
      case 0:
        w.B({0xDC, Pick(6) ? r : uint8_t{8}});
        if (canCall) Call(w);
        w.B({0x9A}).D(8);
        break;
      case 1: w.B({0x9A}).D(8).B({0xDC, r}); break;
      case 2: w.B({0x9A}).D(8).B({0xDD, r}); break;
      case 3: {
        // A conditional jump (taken or not) to the second instruction of
        // what would be a pair: 0: cjump r2 to 11; 6: add.sp 8; 11: pop.
        w.B({0xD3, 2}).D(5).B({0x9A}).D(8).B({static_cast<uint8_t>(Pick(2) ? 0xDC : 0xDD), r});
        break;
      }
      case 4: {
        static const int32_t kAmounts[] = {-8, -16, 16, 4, -4, 0};
        w.B({0x9A}).D(static_cast<uint32_t>(kAmounts[Pick(std::size(kAmounts))]));
        break;
      }
      case 5: w.B({static_cast<uint8_t>(Pick(2) ? 0xDC : 0xDD), r}); break;
      case 6: w.B({static_cast<uint8_t>(Pick(2) ? 0x81 : 0x85), kSpWord, r}).D(8 * Pick(3)); break;
      case 7: w.B({0x98, 8, 8}).D(Pick(2) ? 8u : ~7u); break;  // sp moved generally
      case 8: w.B({0xB2, r, s}); break;                        // a double into r
      default:
        w.B({0xDC, r});
        if (canCall) Call(w);
        w.B({0x9A}).D(8).B({0xDD, s});
        break;
    }
  }
  std::mt19937_64 m_rng;
  std::vector<uint32_t> m_starts;
  uint32_t m_callable = 0;
};

TEST_F(FusedStackEdgesTest, RandomProgramsOfFusedPairsAgreeOnBothBackEnds) {
  runBoundMs = 200;
  uint32_t compiled = 0, failures = 0;
  const uint64_t start = test_support::ThreadCpuMs();
  for (uint64_t seed = 1; seed <= 1500 && failures < 5; ++seed) {
    if (test_support::ThreadCpuMs() - start > 4000) break;  // processor time
    const CodeWriter code = FusedPairGenerator(seed).Make();
    const Place& place = kPlaces[seed % std::size(kPlaces)];
    std::mt19937_64 values(seed * 6151);
    // sp from 64 bytes below the top down to the base, misaligned now and
    // then.
    const uint32_t below = 8 * static_cast<uint32_t>(values() % 30) + (values() % 5 ? 0 : 4);
    uint64_t v[8];
    for (uint64_t& x : v) x = values() % 3 ? values() : values() % 64;
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      const bool same = Same(code, [&](ProcessorBench& b) {
        b.stack->Allocate(ProcessorBench::kStackLength, place.base);
        b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, place.base + ProcessorBench::kStackLength - below);
        b.R(2) = seed & 1;
        b.R(9) = b.R(8) - 32;
        for (uint32_t i = 0; i < 8; ++i) b.R(16 + i) = v[i];
      });
      if (m_note.find("not compiled") != std::string::npos || m_note.find("no entry") != std::string::npos) continue;
      if (m_note.find("interpreter run stopped") != std::string::npos) continue;
      ++compiled;
      if (!same) {
        ++failures;
        std::string hex;
        char b[4];
        for (const uint8_t x : code.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
        ADD_FAILURE() << "seed " << seed << (sse2 ? " SSE2" : " generic") << ", stack " << place.what << ", sp "
                      << below << " below the top: " << hex << Difference();
      }
    }
  }
  EXPECT_GT(compiled, 100u);
}

}  // namespace zcs_jit_fused_stack_edges_test
