// Hostile programs and modules against the compiled code: garbage bytes
// with random operands, compiled and run against the interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "system/s_system.h"
#include "tests/qlncs/jit_runner.h"
#include "support/cpu_clock.h"

namespace zcs_jit_attack_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// Registers a random operand names: mostly the ones the bench prepares,
// sometimes sp, bp, zp or any register.
uint8_t RandomRegister(std::mt19937_64& rng) {
  static const uint8_t kCommon[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 0};
  return rng() % 8 ? kCommon[rng() % std::size(kCommon)] : static_cast<uint8_t>(rng());
}

// Defined instructions with random operand bytes, any length, then a
// system call that ends the run. Branches and calls mostly aim at an
// instruction start (forward or back), so more functions pass the prescan.
CodeWriter RandomProgram(std::mt19937_64& rng) {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> starts;
  const uint32_t count = 1 + static_cast<uint32_t>(rng() % 12);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t op;
    do op = static_cast<uint8_t>(rng());
    while (!ZCSMirel2Processor::g_opcodeMnemonics[op]);
    starts.push_back(static_cast<uint32_t>(bytes.size()));
    const uint32_t length = ZCSMirel2Processor::g_instructionLength[op];
    bytes.push_back(op);
    for (uint32_t k = 1; k < length; ++k) {
      const uint64_t kind = rng() % 4;
      bytes.push_back(kind == 0 ? RandomRegister(rng) : kind == 1 ? static_cast<uint8_t>(rng() % 16) : static_cast<uint8_t>(rng()));
    }
  }
  const auto end = static_cast<uint32_t>(bytes.size());
  starts.push_back(end);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = starts[i];
    const uint8_t op = bytes[at];
    if (rng() % 4 == 0 || (op != 0xD0 && op != 0xD2 && op != 0xD3 && op != 0xD4)) continue;
    const uint32_t target = starts[rng() % starts.size()];
    const uint32_t field = op == 0xD2 || op == 0xD3 ? 2 : 1;
    const uint32_t value = op == 0xD4 ? target : target - (at + field + 4);
    for (int k = 0; k < 4; ++k) bytes[at + field + k] = static_cast<uint8_t>(value >> (8 * k));
  }
  CodeWriter w;
  for (uint8_t b : bytes) w.B({b});
  w.B({0xD6}).D(0x77);
  return w;
}

class JitAttackTest : public jit_test::DifferentialTest {
 protected:
  void RunGarbage();
};

TEST_F(JitAttackTest, GarbageProgramsAgreeWithTheInterpreter) { RunGarbage(); }

// The same garbage through the SSE2 assemblers' register cache.
TEST_F(JitAttackTest, GarbageProgramsAgreeWithTheInterpreterOnSse2) {
  image.sse2 = true;
  RunGarbage();
}

// A function need not end in a jump or return: the last instruction runs
// on to the byte after the function, where the interpreter goes on (here
// the code's end, an invalid instruction pointer). Compiled code must leave
// there too, not run into whatever its buffer holds next.
TEST_F(JitAttackTest, FunctionsRunningOffTheirEndLeaveLikeTheInterpreter) {
  struct Case {
    const char* what;
    CodeWriter code;
  } cases[] = {
      {"move immediate to r255", CodeWriter().B({0x9B, 0xFF}).Q(0x0700400690FFFFFFull)},
      {"move immediate to r1", CodeWriter().B({0x9B, 1}).Q(0x0700400690FFFFFFull)},
      {"fused add pair", CodeWriter().B({0x98, 16, 1}).D(7).B({0x98, 17, 2}).D(7)},
      {"jump not taken", CodeWriter().B({0x90, 5, 1, 0xD2, 1}).D(static_cast<uint32_t>(-9))},
      {"after a taken forward jump", CodeWriter().B({0xD0}).D(3).B({0x90, 1, 2, 0xA0, 6, 1})},
  };
  for (bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const Case& c : cases) {
      Compare(c.code, [](ProcessorBench& b) { b.R(1) = 5, b.R(2) = ~uint64_t{0}; },
              std::string(c.what) + (sse2 ? " (SSE2)" : ""));
    }
  }
}

// "add.sp" leaving sp off an 8-byte boundary raises 0x2000 (with 0x1 when
// sp also leaves its block) and stops after the instruction, as the
// interpreter stops; compiled code used to go on (here into the push) with
// its stack record as it was. An aligned move still runs on.
TEST_F(JitAttackTest, AStackPointerLeftMisalignedStopsCompiledCodeAsInterpreted) {
  const int32_t moves[] = {-4, -12, 4, 12, -8, 0};
  for (bool sse2 : {false, true}) {
    image.sse2 = sse2;
    for (const int32_t imm : moves) {
      CodeWriter code;
      code.B({0x90, 1, 2}).B({0x9A}).D(static_cast<uint32_t>(imm)).B({0xDC, 1}).B({0xD6}).D(0x77);
      Compare(code, [](ProcessorBench& b) { b.R(2) = 9; },
              "add.sp " + std::to_string(imm) + (sse2 ? " (SSE2)" : ""));
    }
  }
}

void JitAttackTest::RunGarbage() {
  const char* env = std::getenv("QLNCS_JIT_ATTACK_ROUNDS");
  const uint32_t rounds = env ? static_cast<uint32_t>(std::atoi(env)) : 300;
  const char* seedEnv = std::getenv("QLNCS_JIT_ATTACK_SEED");
  std::mt19937_64 rng(seedEnv ? std::strtoull(seedEnv, nullptr, 0) : 12345);
  runBoundMs = 50;
  uint32_t compiled = 0, failures = 0;
  for (uint32_t r = 0; r < rounds && failures < 5; ++r) {
    const CodeWriter w = RandomProgram(rng);
    // sp mostly inside its block, sometimes at either end or beyond.
    static const int32_t kSpOffsets[] = {0, -8, -64, -248, -256, -264, 8, 0x10000, -0x2000};
    const int32_t sp = rng() % 3 ? kSpOffsets[rng() % 3] : kSpOffsets[rng() % std::size(kSpOffsets)];
    const bool spInData = rng() % 16 == 0;
    const bool same = Same(w, [sp, spInData](ProcessorBench& b) {
      b.R(3) = b.DataAddress(ProcessorBench::kDataBase + 16);
      b.R(1) = 5;
      b.R(2) = ~uint64_t{0};
      b.R(4) = b.DataAddress(ProcessorBench::kDataBase);
      b.R(8) = spInData ? b.DataAddress(ProcessorBench::kDataBase + 128) : b.R(8) + static_cast<int64_t>(sp);
      b.R(9) = b.R(8) - 64;
    });
    if (m_note.find("not compiled") != std::string::npos || m_note.find("no entry") != std::string::npos) continue;
    if (m_note.find("stopped") != std::string::npos && m_note.find("interpreter run stopped") != std::string::npos) continue;
    ++compiled;
    // Compiled code does not raise the misalignment bit 0x2000: alone it
    // has no message, and the shell runs on where the interpreter's loop
    // returned with it (the bench does not), so such a round proves nothing.
    unsigned expected = 0, got = 0;
    const size_t at = m_note.find("status: interpreter");
    const bool onlyAlignment = at != std::string::npos &&
                               sscanf(m_note.c_str() + at, "status: interpreter %x, native %x", &expected, &got) == 2 &&
                               (expected & 0x2000) && !(got & 0x2000) && m_note.find("stopped") == std::string::npos;
    if (!same && !onlyAlignment) {
      ++failures;
      std::string hex;
      char b[4];
      for (uint8_t x : w.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
      ADD_FAILURE() << "round " << r << ": " << hex << Difference();
    }
  }
  RecordProperty("compiled", compiled);
  printf("compiled %u of %u\n", compiled, rounds);
}

using ZCSMirel2::ExecutableModule;
using ZCSMirel2::ExecutableModuleMaker;

class JitDriverAttackTest : public HeapBalancedTest {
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

// A counted loop: r1 = 40; loop: r1 += -1; jump-if-set r1 to loop; ret.
void EmitLoop(ExecutableModuleMaker& m, const char16_t* name) {
  m.BeginFunction(name);
  const uint8_t code[] = {
      0x9B, 1, 40, 0, 0, 0, 0, 0, 0, 0,  // 0
      0x98, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF,  // 10
      0xD3, 1, 0xF3, 0xFF, 0xFF, 0xFF,     // 17: to 10
      0xD8,                                // 23
  };
  m.EmitBytes(code, sizeof code);
  m.EndFunction();
}

// Two threads compiling one module at once (two run-time compiles of the
// same module) must neither free one code buffer twice nor leave the
// image with stale 0xFF bytes.
TEST_F(JitDriverAttackTest, CompilingOneModuleFromTwoThreadsAtOnce) {
  ExecutableModuleMaker m;
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) EmitLoop(m, name);
  ASSERT_EQ(m.FinishImages(), 0u);
  const std::vector<uint8_t> original(m.m_imageCode.GetBuffer(), m.m_imageCode.GetBuffer() + m.m_imageCode.GetLength());
  ASSERT_EQ(m.CompileNativeCode(0, 0), 0u);
  const uint32_t alone = m.GetPatchedEntryCount();
  ASSERT_GT(alone, 0u);
  std::vector<uint8_t> patched(m.m_imageCode.GetBuffer(), m.m_imageCode.GetBuffer() + m.m_imageCode.GetLength());
  auto compile = [&m] {
    for (int i = 0; i < 40; ++i) m.CompileNativeCode(0, 0);
  };
  std::thread other(compile);
  compile();
  other.join();
  EXPECT_EQ(m.GetPatchedEntryCount(), alone);
  EXPECT_EQ(std::vector<uint8_t>(m.m_imageCode.GetBuffer(), m.m_imageCode.GetBuffer() + m.m_imageCode.GetLength()),
            patched);
  EXPECT_EQ(std::memcmp(m.m_imageCode.GetCompanion1(), original.data(), original.size()), 0);
}

// Many records lying over one long function that the prescan refuses at
// its end: no byte is scanned again for every record, so the compile time
// stays bound by the image, not records x image. With a refused record on
// the last bytes listed first, the others overlap it after a long free
// prefix; without, each would be prescanned over the same bytes.
TEST_F(JitDriverAttackTest, OverlappingRecordsDoNotMultiplyTheCompileTime) {
  for (const bool tailFirst : {false, true}) {
    ExecutableModuleMaker m;
    m.BeginFunction(u"long");
    for (int i = 0; i < 20000; ++i) m.EmitBytes3(0x90, 1, 2);
    m.EmitBytes3(0xD5, 8, 0);  // a call through sp: the prescan refuses it
    m.EndFunction();
    ASSERT_EQ(m.FinishImages(), 0u);
    const ExecutableModule::FUNCTION_INFO record = *m.m_tableFunction.FindValue(u"long");
    if (tailFirst) {
      ExecutableModule::FUNCTION_INFO tail = record;
      tail.offsetCode += tail.sizeCode - 3;
      tail.sizeCode = 3;
      m.m_tableFunction.SetAt(u"aaa", tail);
    }
    for (int i = 0; i < 4000; ++i) {
      ExecutableModule::FUNCTION_INFO lie = record;
      lie.offsetCode += 3 * (i % 7);
      lie.sizeCode -= 3 * (i % 7);
      const std::u16string name = u"lie" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'A' + i / 676));
      m.m_tableFunction.SetAt(name.c_str(), lie);
    }
    const uint64_t start = test_support::ThreadCpuMs();
    m.CompileNativeCode(0, 0);
    // Processor time; the unbounded scan took seconds here.
    EXPECT_LT(test_support::ThreadCpuMs() - start, 1500u) << tailFirst;
    EXPECT_EQ(m.GetPatchedEntryCount(), 0u);
  }
}

// A huge module: one 1 MiB function of short forward and backward
// branches, and 20000 small functions; both compile within a bound.
TEST_F(JitDriverAttackTest, HugeModulesCompileWithinABound) {
  for (const bool many : {false, true}) {
    ExecutableModuleMaker m;
    if (many) {
      for (int f = 0; f < 20000; ++f) {
        char16_t name[16];
        for (int k = 0; k < 5; ++k) name[k] = static_cast<char16_t>(u'a' + (f >> (3 * k) & 7));
        name[5] = 0;
        m.BeginFunction(name);
        const uint8_t code[] = {0x90, 1, 2, 0xD3, 1, 0xF7, 0xFF, 0xFF, 0xFF, 0xD8};  // a branch back to 0
        m.EmitBytes(code, sizeof code);
        m.EndFunction();
      }
    } else {
      m.BeginFunction(u"huge");
      for (uint32_t at = 0; at < (1u << 20); at += 9) {
        // move r1, r2; jump-if-set r1 back to the move or over the next.
        const uint32_t rel = (at / 9) % 3 == 0 ? static_cast<uint32_t>(-9) : 3;
        const uint8_t code[] = {0x90, 1, 2, 0xD3, 1, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)};
        m.EmitBytes(code, sizeof code);
      }
      m.EmitBytes3(0x90, 1, 2);
      m.EmitBytes3(0x90, 1, 2);
      m.EmitBytes3(0x90, 1, 2);
      m.EmitBytes2(0xD8, 0xD8);
      m.EndFunction();
    }
    ASSERT_EQ(m.FinishImages(), 0u);
    const uint64_t start = test_support::ThreadCpuMs();
    EXPECT_EQ(m.CompileNativeCode(0, 0), 0u);
    const uint64_t took = test_support::ThreadCpuMs() - start;
    printf("compile %s: %llu ms, %u entries\n", many ? "many" : "huge", static_cast<unsigned long long>(took),
           m.GetPatchedEntryCount());
    EXPECT_LT(took, 10000u);
    EXPECT_GT(m.GetPatchedEntryCount(), 0u);
  }
}

}  // namespace
