// Every sub-operation of the groups 0xE1 to 0xE5 that has a routine,
// compiled by the generic x86-64 assembler, against the interpreter over
// the edge values of integers, doubles, shift counts and lane saturation.
// One program per sub-operation applies it to many register pairs, each
// pair on registers of its own, once apart (no fusion) and once as
// adjacent even/odd pairs (fused where the compiler fuses).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_group_tables_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using namespace ZCSMirel2Processor;

std::vector<uint64_t> EdgeValues() {
  std::vector<uint64_t> v = {0,
                             1,
                             ~uint64_t{0},
                             0x7FFFFFFF,
                             0xFFFFFFFF80000000ull,
                             uint64_t{1} << 32,
                             0x7FFFFFFFFFFFFFFFull,
                             0x8000000000000000ull,
                             0x123456789ABCDEF0ull,
                             // Lane saturation edges: bytes, words and dwords at their limits.
                             0x7F80FF007F80FF00ull,
                             0x7FFF8000FFFF0001ull,
                             0x800000007FFFFFFFull,
                             0x0101010101010101ull};
  const double doubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, INFINITY, -INFINITY,
                            std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                            9223372036854775808.0, -9223372036854775808.0};
  for (double d : doubles) v.push_back(vm_test::Bits(d));
  v.push_back(0x7FF8000000000000ull);  // quiet NaN
  v.push_back(0x7FF0000000000001ull);  // signalling NaN
  // Single-precision pairs in both halves: 1.5f | -2.5f, NaN | inf.
  v.push_back(0x3FC00000C0200000ull);
  v.push_back(0x7FC000007F800000ull);
  return v;
}

bool HasRoutine(uint8_t group, uint8_t sub) {
  switch (group) {
    case 0xE1: return g_mathOps[sub] != nullptr;
    case 0xE2: return g_packedOps[sub] != nullptr;
    case 0xE3: return g_packedShiftOps[sub] != nullptr;
    case 0xE4: return g_floatOps[sub] != nullptr;
    default: return g_vectorOps[sub] != nullptr;
  }
}

// Each table runs with the generic and with the SSE2 assemblers.
class GroupTablesTest : public jit_test::DifferentialTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DifferentialTest::SetUp();
    image.sse2 = GetParam();
  }
  // Runs one program: for each case k, `op sub d s [tail]` with d and s
  // set from the value list.
  void RunCases(uint8_t group, uint8_t sub, bool adjacent, uint8_t tail, const std::vector<uint64_t>& values) {
    struct Case {
      uint8_t d, s;
      uint64_t dv, sv;
    };
    std::vector<Case> cases;
    // Registers 16 to 239 (240 and up are constants).
    const uint32_t stride = adjacent ? 4 : 3;
    for (uint32_t k = 0; 16 + stride * k + 3 < 240 && k < values.size() * 3; ++k) {
      Case c{};
      c.d = static_cast<uint8_t>(16 + stride * k);
      c.s = static_cast<uint8_t>(c.d + (adjacent ? 2 : 1));
      c.dv = values[k % values.size()];
      c.sv = values[(k * 7 + 3 + k / values.size()) % values.size()];
      cases.push_back(c);
    }
    CodeWriter w;
    const uint32_t length = g_instructionLength[group];
    for (const Case& c : cases) {
      w.B({group, sub, c.d, c.s});
      if (length == 5) w.B({tail});
    }
    w.B({0xD6}).D(0x77);
    auto set = [&cases, &values](ProcessorBench& b) {
      for (const Case& c : cases) {
        b.R(c.d) = c.dv;
        b.R(c.s) = c.sv;
        // The pair operations' second registers.
        b.R(c.d + 1u) = ~c.sv;
        if (c.s + 1u != c.d) b.R(c.s + 1u) = values[(c.d * 5u) % values.size()];
      }
    };
    char label[64];
    snprintf(label, sizeof label, "group %02X sub %02X%s imm %u", group, sub, adjacent ? " adjacent" : "", tail);
    Compare(w, set, label);
  }
};

TEST_P(GroupTablesTest, EverySubOperationAgreesWithTheInterpreter) {
  const std::vector<uint64_t> values = EdgeValues();
  const uint8_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 255};
  int covered = 0;
  for (uint8_t group = 0xE1; group <= 0xE5; ++group) {
    for (int sub = 0; sub < 256; ++sub) {
      if (!HasRoutine(group, static_cast<uint8_t>(sub))) continue;
      ++covered;
      if (group == 0xE3) {
        for (uint8_t n : kCounts) RunCases(group, static_cast<uint8_t>(sub), false, n, values);
        RunCases(group, static_cast<uint8_t>(sub), true, 3, values);
      } else {
        for (bool adjacent : {false, true}) RunCases(group, static_cast<uint8_t>(sub), adjacent, 1, values);
        if (group == 0xE5) {
          for (uint8_t b : {0, 2, 7, 255}) RunCases(group, static_cast<uint8_t>(sub), false, b, values);
        }
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(covered, 0);
}

// Register shifts by a count register (the packed word and dword shifts)
// over every count edge, the count in the low byte and with high bits set.
TEST_P(GroupTablesTest, RegisterCountShiftsAgreeOverTheCountEdges) {
  const uint8_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 255};
  const std::vector<uint64_t> values = EdgeValues();
  for (int sub = 0x20; sub <= 0x37; ++sub) {
    if (!HasRoutine(0xE2, static_cast<uint8_t>(sub))) continue;
    for (uint8_t n : kCounts) {
      for (uint64_t high : {uint64_t{0}, uint64_t{0xFFFFFFFF00000000ull}}) {
        CodeWriter w;
        for (uint32_t k = 0; k < values.size(); ++k) w.B({0xE2, static_cast<uint8_t>(sub), static_cast<uint8_t>(16 + 2 * k), 200});
        w.B({0xD6}).D(0x77);
        auto set = [&values, n, high](ProcessorBench& b) {
          for (uint32_t k = 0; k < values.size(); ++k) b.R(16 + 2 * k) = values[k];
          b.R(200) = high | n;
        };
        char label[64];
        snprintf(label, sizeof label, "sub %02X count %u high %llx", sub, n, static_cast<unsigned long long>(high));
        Compare(w, set, label);
      }
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Assemblers, GroupTablesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse2" : "Generic"; });

}  // namespace
