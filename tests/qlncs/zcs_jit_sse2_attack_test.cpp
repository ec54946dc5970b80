// Hostile programs against the SSE2 assembler's XMM register cache: long
// random sequences that use sixteen registers (more than the eight XMM
// registers) as scalars, pairs, doubles and float4, with helper calls,
// system calls, faults, exits and stack moves in the middle of cached
// state, compiled with the SSE2 assemblers and run against the interpreter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "system/s_system.h"
#include "tests/qlncs/vm_test_support.h"
#include "tests/qlncs/jit_runner.h"
#include "support/cpu_clock.h"

namespace zcs_jit_sse2_attack_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

const uint64_t kEdges[] = {0, 1, ~uint64_t{0}, 0x8000, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                           0x3FF8000000000000ull, 0x7FF8000000000001ull, 0x7FF0000000000001ull,
                           0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x0000000000000001ull,
                           0x000FFFFFFFFFFFFFull, 0x43E0000000000000ull, 0xC3E0000000000000ull,
                           0x7FC000007F800000ull, 0xFF8000007FC00001ull, 0x0000000180000000ull,
                           0x4F0000004F000000ull, 0x80000000CF000000ull, 0x0000000100000000ull,
                           0xFFFFFFFF80000000ull, 0x7FFFFFFF, 1ull << 40, 0x3F8000003F800000ull};

class Sse2AttackTest : public jit_test::DifferentialTest {
 protected:
  void SetUp() override {
    DifferentialTest::SetUp();
    image.sse2 = true;
  }

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  // Mostly r16 to r31 (twice the XMM registers), sometimes the constants
  // r240 to r242 as sources, an odd register or a low one.
  uint8_t Reg() {
    if (m_wide && Pick(16) == 0) {
      const uint8_t odd[] = {240, 241, 242, 239, 255, 254, 1, 2, 15, 31};
      return odd[Pick(std::size(odd))];
    }
    return static_cast<uint8_t>(16 + Pick(16));
  }
  uint8_t Src() {
    switch (Pick(12)) {
      case 0: return static_cast<uint8_t>(240 + Pick(3));
      default: return Reg();
    }
  }
  uint8_t Even() { return static_cast<uint8_t>(16 + 2 * Pick(8)); }
  uint8_t PairReg() {
    if (m_wide && Pick(20) == 0) {
      const uint8_t odd[] = {240, 241, 239, 254, 14, 30, 31};
      return odd[Pick(std::size(odd))];
    }
    return Pick(6) ? Even() : Reg();
  }

  static void Access(CodeWriter& w, uint8_t op, uint32_t type, uint32_t r, uint32_t disp) {
    w.B({op, static_cast<uint8_t>(type | 3 << 3), static_cast<uint8_t>(r)}).D(disp);
  }
  uint32_t Disp() {
    switch (Pick(12)) {
      case 0: return Pick(2) ? 0x10000 + Pick(64) : static_cast<uint32_t>(-0x1000 - static_cast<int32_t>(Pick(64)));  // a fault
      case 1: return ProcessorBench::kDataLength - 8 * Pick(3) - Pick(2) * 4;  // at the block's end
      case 2: return static_cast<uint32_t>(-8 * static_cast<int32_t>(Pick(3)));
      default: return 8 * Pick(60) + (Pick(4) ? 0 : 1 + Pick(7));  // misaligned sometimes
    }
  }

  void One(CodeWriter& w) {
    const uint8_t rd = Reg(), rs = Src();
    const uint8_t e = PairReg(), es = PairReg();
    const uint8_t e1 = static_cast<uint8_t>(e + 1), es1 = static_cast<uint8_t>(es + 1);
    uint32_t which = Pick(40);
    if (const char* only = std::getenv("QLNCS_SSE2_ATTACK_ONLY")) which = static_cast<uint32_t>(std::atoi(only));
    if (m_depth && (which == 30 || which == 31)) which = 0;
    switch (which) {
      case 0: case 1: Access(w, 0x81, Pick(8), rd, Disp()); break;
      case 2: Access(w, 0x85, Pick(8), rd, Disp()); break;
      case 3: {
        const uint32_t d = Disp();
        Access(w, 0x81, 0, e, d);
        Access(w, 0x81, 0, e1, d + 8);
        break;
      }
      case 4: {
        const uint32_t d = Disp();
        Access(w, 0x85, 0, e, d);
        Access(w, 0x85, 0, e1, d + 8);
        break;
      }
      case 5:
        Access(w, 0x81, 5, e, Disp());
        w.B({0x90, e1, 240});
        break;
      case 6: w.B({0x90, rd, rs}); break;
      case 7: w.B({0x90, e, es}).B({0x90, e1, es1}); break;
      case 8: {
        const uint8_t ops[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xB0, 0xB1, 0xB2, 0xB3, 0xA8, 0xA9, 0xAA};
        const uint8_t op = ops[Pick(13)];
        w.B({op, e, es});
        if (Pick(2)) w.B({op, e1, op >= 0xA8 && op <= 0xAA ? es : es1});
        break;
      }
      case 9: {
        const uint8_t op = static_cast<uint8_t>(0x94 + Pick(3));
        const uint8_t counts[] = {0, 1, 31, 32, 63, 64, 65, 127, 128, 200, 255};
        const uint8_t c = counts[Pick(11)];
        w.B({op, e, es, c});
        if (Pick(2)) w.B({op, e1, es1, c});
        break;
      }
      case 10: {
        const uint32_t imms[] = {0, 1, 0xFFFFFFFF, 3, 0x80000000, 0x7FFFFFFF, 2};
        const uint8_t op = Pick(2) ? 0x98 : 0x99;
        const uint32_t imm = imms[Pick(7)];
        w.B({op, e, Pick(8) ? es : static_cast<uint8_t>(240 + Pick(3))}).D(imm);
        if (Pick(2)) w.B({op, e1, es1}).D(imm);
        break;
      }
      case 11: w.B({0x9B, rd}).Q(Pick(2) ? m_rng() : kEdges[Pick(std::size(kEdges))]); break;
      case 12: w.B({static_cast<uint8_t>(0x9C + Pick(3)), rd}); break;
      case 13: w.B({static_cast<uint8_t>(0xAB + Pick(3)), rd, rs}); break;
      case 14: w.B({static_cast<uint8_t>(0x92 + Pick(2)), rd, rs}); break;
      case 15: {
        const uint8_t op = static_cast<uint8_t>(0xC0 + Pick(14));
        w.B({op, e, Pick(4) ? es : e});
        if (Pick(2)) w.B({op, e1, es1});
        break;
      }
      case 16: w.B({0x97, e, es, PairReg()}); if (Pick(2)) w.B({0x97, e1, es1, 0}); break;
      case 17: w.B({static_cast<uint8_t>(0xB8 + Pick(6)), rd, rs}); break;  // divisions
      case 18: w.B({static_cast<uint8_t>(0xA3 + Pick(2)), rd, rs}); break;
      case 19: {
        const uint8_t subs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
        w.B({0xE1, subs[Pick(12)], rd, rs});
        break;
      }
      case 20: case 21: {
        const uint8_t sub = static_cast<uint8_t>(Pick(3) ? Pick(0xB0) : m_rng());
        w.B({0xE2, sub, e, sub >= 0x20 && sub <= 0x37 ? rs : es});
        if (Pick(2)) w.B({0xE2, sub, e1, sub >= 0x20 && sub <= 0x37 ? rs : es1});
        break;
      }
      case 22: {
        const uint8_t subs[] = {0x00, 0x01, 0x08, 0x09, 0x10, 0x11, 0x18, 0x19, 0x20, 0x21};
        const uint8_t sub = subs[Pick(10)];
        const auto imm = static_cast<uint8_t>(Pick(2) ? Pick(70) : m_rng());
        w.B({0xE3, sub, e, es, imm});
        if (Pick(2)) w.B({0xE3, sub, e1, es1, imm});
        break;
      }
      case 23: case 24: case 25: {
        const auto sub = static_cast<uint8_t>(Pick(4) ? Pick(0x40) : m_rng());
        w.B({0xE4, sub, e, es});
        break;
      }
      case 26: {
        const auto b = static_cast<uint8_t>(Pick(2) ? 16 + Pick(16) : m_rng());
        w.B({0xE5, static_cast<uint8_t>(Pick(3)), e, es, b});
        break;
      }
      case 27:  // helper-calling and exiting instructions in the middle
        w.B({0xD6}).D(jit_test::kTestNakedNumber);
        break;
      case 28:
        w.B({0xDE, static_cast<uint8_t>(16 + Pick(12)), static_cast<uint8_t>(1 + Pick(4))});
        w.B({0xDF, static_cast<uint8_t>(16 + Pick(12)), static_cast<uint8_t>(1 + Pick(4))});
        break;
      case 29: w.B({0x9A}).D(static_cast<uint32_t>(Pick(2) ? -8 * static_cast<int32_t>(Pick(4)) : 8 * Pick(4))); break;
      case 30: {
        // A conditional jump over the next instruction.
        CodeWriter next;
        ++m_depth;
        One(next);
        --m_depth;
        w.B({static_cast<uint8_t>(0xD2 + Pick(2)), Src()}).D(static_cast<uint32_t>(next.Bytes().size()));
        for (uint8_t b : next.Bytes()) w.B({b});
        break;
      }
      case 31: {
        // A short counted loop: r10 = 3; body; r10 += -1; jump back.
        w.B({0x9B, 10}).Q(3);
        const size_t at = w.Bytes().size();
        CodeWriter body;
        ++m_depth;
        One(body);
        One(body);
        --m_depth;
        for (uint8_t b : body.Bytes()) w.B({b});
        w.B({0x98, 10, 10}).D(0xFFFFFFFF);
        const auto back = static_cast<int32_t>(at) - static_cast<int32_t>(w.Bytes().size() + 6);
        w.B({0xD3, 10}).D(static_cast<uint32_t>(back));
        break;
      }
      case 33: {
        // A pending index: the indexed forms.
        const uint8_t op = static_cast<uint8_t>(Pick(2) ? 0x83 : 0x87);
        const uint32_t scale = Pick(4);
        const auto index = static_cast<uint8_t>(Pick(2) ? 11 : Reg());
        w.B({op, static_cast<uint8_t>(Pick(8) | 3 << 3 | (scale >> 1) << 7), static_cast<uint8_t>(index | (scale & 1) << 7), rd})
            .D(Disp());
        break;
      }
      default: Access(w, 0x81, 0, rd, 8 * Pick(60)); break;
    }
  }

  CodeWriter Make(uint64_t seed, uint32_t length) {
    m_rng.seed(seed);
    // Odd seeds also name r240 to r242, r255, low and odd registers.
    m_wide = (seed & 1) || std::getenv("QLNCS_SSE2_ATTACK_WIDE");
    for (uint64_t& v : m_values) v = Pick(3) ? kEdges[Pick(std::size(kEdges))] : m_rng();
    const uint32_t count = 4 + Pick(length);
    m_chunks.clear();
    for (uint32_t i = 0; i < count; ++i) {
      CodeWriter c;
      One(c);
      m_chunks.push_back(c.Bytes());
    }
    return Join(m_chunks);
  }
  static CodeWriter Join(const std::vector<std::vector<uint8_t>>& chunks) {
    CodeWriter w;
    for (const auto& c : chunks)
      for (uint8_t b : c) w.B({b});
    return w.B({0xD6}).D(0x77);
  }
  // Drops generated pieces while the program still differs.
  CodeWriter Shrink() {
    std::vector<std::vector<uint8_t>> chunks = m_chunks;
    for (size_t i = chunks.size(); i-- > 0;) {
      std::vector<std::vector<uint8_t>> fewer = chunks;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      if (!Agrees(Join(fewer)) && m_note.find("not compiled") == std::string::npos) chunks = fewer;
    }
    return Join(chunks);
  }

  bool Agrees(const CodeWriter& w) {
    return Same(w, [this](ProcessorBench& b) {
      b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
      b.R(9) = b.R(8) - 64;
      b.R(11) = m_values[0] & 7;
      for (uint32_t i = 0; i < 16; ++i) b.R(16 + i) = m_values[i];
      for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 29 + 7);
    });
  }

  static std::string Hex(const CodeWriter& w) {
    std::string hex;
    char b[4];
    for (uint8_t x : w.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
    return hex;
  }

  std::mt19937_64 m_rng;
  uint64_t m_values[16] = {};
  int m_depth = 0;
  std::vector<std::vector<uint8_t>> m_chunks;
  bool m_wide = false;
};

TEST_F(Sse2AttackTest, LongMixedProgramsAgreeWithTheInterpreter) {
  const char* env = std::getenv("QLNCS_SSE2_ATTACK_ROUNDS");
  const uint32_t rounds = env ? static_cast<uint32_t>(std::atoi(env)) : 300;
  const char* seedEnv = std::getenv("QLNCS_SSE2_ATTACK_SEED");
  const uint64_t first = seedEnv ? std::strtoull(seedEnv, nullptr, 0) : 1;
  runBoundMs = 200;
  uint32_t failures = 0, compiled = 0;
  const uint64_t start = test_support::ThreadCpuMs();
  for (uint64_t seed = first; seed < first + rounds && failures < 5; ++seed) {
    if (!env && test_support::ThreadCpuMs() - start > 4000) break;  // processor time
    const char* lengthEnv = std::getenv("QLNCS_SSE2_ATTACK_LENGTH");
    const CodeWriter w = Make(seed, lengthEnv ? static_cast<uint32_t>(std::atoi(lengthEnv)) : 60);
    const unsigned saved = _mm_getcsr();
    if (const char* csr = std::getenv("QLNCS_SSE2_ATTACK_MXCSR")) _mm_setcsr(static_cast<unsigned>(std::strtoul(csr, nullptr, 0)));
    const bool same = Agrees(w);
    _mm_setcsr(saved);
    if (m_note.find("not compiled") != std::string::npos || m_note.find("no entry") != std::string::npos) {
      if (std::getenv("QLNCS_SSE2_ATTACK_VERBOSE")) printf("seed %llu:%s\n", static_cast<unsigned long long>(seed), m_note.c_str());
      continue;
    }
    ++compiled;
    const std::string aligned = image.AlignedAccessNotKnownAligned();
    EXPECT_EQ(aligned, "") << "seed " << seed;
    if (!same) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ": " << Hex(w) << Difference();
    }
  }
  printf("compiled %u\n", compiled);
}

// A fused pair of loads or stores whose first access lies inside the data
// block and whose second crosses its end: the interpreter does the first
// and faults on the second (ip there), on both assemblers.
TEST_F(Sse2AttackTest, APairAcrossTheBlocksEndDoesItsFirstAccess) {
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const uint8_t op : {uint8_t{0x81}, uint8_t{0x85}}) {
      for (const uint32_t disp : {ProcessorBench::kDataLength - 8, ProcessorBench::kDataLength - 12}) {
        CodeWriter w;
        w.B({0xA0, 16, 17}).B({0xA0, 17, 16});  // both cached and modified first
        Access(w, op, 0, 16, disp);
        Access(w, op, 0, 17, disp + 8);
        w.B({0xD6}).D(0x77);
        for (uint64_t& v : m_values) v = 0x0102030405060708ull;
        EXPECT_TRUE(Agrees(w)) << "sse2 " << sse2 << " op " << int{op} << " disp " << disp << Difference();
        EXPECT_EQ(vm_test::Snapshot(*jit).ip & 0xFFFFFFFF, 6u + 7u) << "sse2 " << sse2;
      }
    }
  }
}

// r240 ("#zero") is an ordinary register to the interpreter: a program may
// load into it, and moves, additions and multiplications from it then read
// what it holds.
TEST_F(Sse2AttackTest, AWrittenR240IsReadAsItIs) {
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    CodeWriter w;
    Access(w, 0x81, 0, 240, 8);      // r240 = a value
    Access(w, 0x81, 5, 18, 16);      // a uint32 load into r18...
    w.B({0x90, 19, 240});            // ...then r19 = r240
    w.B({0x98, 20, 240}).D(5);       // r20 = r240 + 5
    w.B({0x99, 21, 240}).D(3);       // r21 = r240 * 3
    w.B({0xA0, 22, 240});            // r22 += r240
    w.B({0xB0, 23, 240});            // r23 += r240 (double)
    w.B({0xD6}).D(0x77);
    for (uint64_t& v : m_values) v = 0x4000000000000000ull;
    EXPECT_TRUE(Agrees(w)) << "sse2 " << sse2 << Difference();
    EXPECT_EQ(jit->R(19), jit->R(240)) << "sse2 " << sse2;
    EXPECT_NE(jit->R(19), 0u) << "sse2 " << sse2;
  }
}

// A loop whose registers live in the XMM cache, stopped by the machine
// interrupt again and again (every backward branch checks it) and resumed
// each time: every stop must find the context current, so the sums come
// out as the interpreter's.
TEST_F(Sse2AttackTest, InterruptsInTheMiddleOfCachedStateLoseNothing) {
  CodeWriter w;
  w.B({0x9B, 16}).Q(200000);
  const size_t loop = w.Bytes().size();
  w.B({0xA0, 18, 16});                          // r18 += r16
  w.B({0x93, 19, 16, 0xB0, 20, 19});            // r20 += double(r16)
  w.B({0xA0, 24, 26, 0xA0, 25, 27});            // a pair addition
  w.B({0xE4, 0x00, 28, 22});                    // a float4 addition
  w.B({0x98, 16, 16}).D(0xFFFFFFFF);            // r16 -= 1
  w.B({0x90, 17, 16, 0xC0, 17, 240});           // r17 = r16 != 0
  const auto back = static_cast<uint32_t>(static_cast<int32_t>(loop) - static_cast<int32_t>(w.Bytes().size() + 6));
  w.B({0xD3, 17}).D(back);
  w.B({0xD6}).D(0x77);
  for (uint32_t i = 0; i < 16; ++i) m_values[i] = 0x3F8000003F800000ull + i;
  m_values[2] = 0;
  m_values[4] = 0;
  m_values[6] = 0x3FF0000000000000ull;
  for (ProcessorBench* b : {oracle.get(), jit.get()}) {
    b->Load(w);
    b->R(3) = b->DataAddress(ProcessorBench::kDataBase);
    for (uint32_t i = 0; i < 16; ++i) b->R(16 + i) = m_values[i];
    b->RefreshStack();
  }
  image.sse2 = true;
  ASSERT_TRUE(image.Compile(*jit));
  const uint32_t expected = oracle->Run();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> ticks{0};
  std::thread interrupter([&] {
    while (!done.load()) {
      if (ticks++) jit->context->OrStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
      for (int k = 0; k < 20; ++k) std::this_thread::yield();
    }
  });
  while (ticks.load() == 0) std::this_thread::yield();
  // One interrupt is pending from the start, so at least one stop happens
  // even when the loop ends before the interrupter thread runs again.
  jit->context->OrStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
  uint32_t got = 0, stops = 0;
  for (;;) {
    got = jit->Run();
    if (!(got & ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT) || stops > 1000000) break;
    ++stops;
    jit->context->ClearStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
  }
  done = true;
  interrupter.join();
  EXPECT_EQ(got & ~ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT, expected);
  EXPECT_GT(stops, 0u);
  printf("%u stops\n", stops);
  for (uint32_t r = 16; r < 32; ++r) EXPECT_EQ(jit->R(r), oracle->R(r)) << "r" << r << " after " << stops << " stops";
}

// Replays one generated seed on both assemblers (for investigation).
TEST_F(Sse2AttackTest, ReplayOneSeed) {
  const char* seedEnv = std::getenv("QLNCS_SSE2_REPLAY_SEED");
  if (!seedEnv) GTEST_SKIP();
  const CodeWriter w = Make(std::strtoull(seedEnv, nullptr, 0), 60);
  if (const char* csr = std::getenv("QLNCS_SSE2_ATTACK_MXCSR")) _mm_setcsr(static_cast<unsigned>(std::strtoul(csr, nullptr, 0)));
  for (const bool sse2 : {false, true}) {
    image.sse2 = sse2;
    const bool same = Agrees(w);
    printf("sse2 %d: %s%s\n", sse2, same ? "same" : "differs", Difference().c_str());
    if (!same) {
      const CodeWriter small = Shrink();
      Agrees(small);
      printf("  shrunk: %s%s\n", Hex(small).c_str(), Difference().c_str());
    }
  }
  _mm_setcsr(0x1F80);
}

class Sse2ThreadsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
};

// Four threads run one module compiled with the SSE2 assemblers at once:
// each context has its own register file, the code keeps nothing of one
// run for another, and every result equals the interpreter's.
TEST_F(Sse2ThreadsTest, ThreadsRunningOneCompiledModuleAgreeWithTheInterpreter) {
  ZCSMirel2::ExecutableModuleMaker module;
  vm_test::TestVM vm;
  module.BeginFunction(u"mix");
  std::vector<uint8_t> code = {
      0x81, ZCSMirel2Processor::REG_SP << 3, 1, 8, 0, 0, 0,  // r1 = n
      0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // acc = 0
      0x93, 2, 240,                                          // r2 = 0.0
  };
  const size_t loop = code.size();
  const std::vector<uint8_t> body = {
      0x93, 16, 1,  0xB2, 16, 16, 0xB0, 2, 16,               // r2 += double(n)^2
      0x90, 18, 1,  0x90, 19, 0,                             // a pair (r18, r19)
      0xA0, 18, 20, 0xA0, 19, 21,                            // pair add
      0x90, 20, 19, 0x90, 21, 18,                            // and back
      0xE4, 0x10, 22, 20, 0xE4, 0x00, 22, 24,                // float4 forms
      0xA7, 0, 22,  0x96, 0, 0, 1,  0xA0, 0, 18,             // acc mixes them in
      0x98, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF,                    // n -= 1
      0x90, 4, 1,   0xC0, 4, 240,                            // r4 = n != 0
  };
  code.insert(code.end(), body.begin(), body.end());
  const auto back = static_cast<uint32_t>(static_cast<int32_t>(loop) - static_cast<int32_t>(code.size() + 6));
  code.insert(code.end(), {0xD3, 4, static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8),
                           static_cast<uint8_t>(back >> 16), static_cast<uint8_t>(back >> 24)});
  code.insert(code.end(), {0x92, 5, 2, 0xA1, 0, 5, 0xD8});
  module.EmitBytes(code.data(), static_cast<uint32_t>(code.size()));
  module.EndFunction();
  ASSERT_EQ(module.FinishImages(), 0u);
  ASSERT_EQ(vm.LoadModule(&module, -1), nullptr);
  const uint64_t counts[] = {20000, 30001, 40002, 50003};
  uint64_t expected[4];
  for (int t = 0; t < 4; ++t) expected[t] = vm.CallFunction(vm.FindFunction(u"mix"), &counts[t], 1);
  ASSERT_EQ(module.CompileNativeCode(0, 0x10), 0u);
  ASSERT_GT(module.GetPatchedEntryCount(), 0u);
  const uint64_t entered = jit_test::X86GenericAssembler::EnteredStubs();
  for (int round = 0; round < 3; ++round) {
    uint64_t got[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] { got[t] = vm.CallFunction(vm.FindFunction(u"mix"), &counts[t], 1); });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], expected[t]) << "thread " << t << " round " << round;
  }
  EXPECT_GT(jit_test::X86GenericAssembler::EnteredStubs(), entered);
}

}  // namespace
