// The second-level groups 0xE0 to 0xE5 through the interpreter: the edge
// cases of each group as one table, invalid sub-opcodes, and pair
// operations that would reach past r255.
#include "common/qlncs/zcs_mirel2_group_operations.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_group_operations_test {

using namespace vm_test;

constexpr uint64_t kOnes = 0xFFFFFFFFFFFFFFFF;
constexpr uint64_t kMin = 0x8000000000000000;
constexpr uint32_t kStop = STATUS_MACHINE_INTERRUPT;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

uint64_t N(int64_t v) { return static_cast<uint64_t>(v); }
uint32_t F(float f) { return SingleBits(f); }
// Two singles in one register, f0 low.
uint64_t F2(float f0, float f1) { return uint64_t{F(f1)} << 32 | F(f0); }

using Registers = std::vector<std::pair<uint8_t, uint64_t>>;

struct GroupRow {
  const char* name;
  std::vector<uint8_t> code;
  Registers before;
  Registers after;
};

// rd is r2 (and r3 for pairs), rs r4 (and r5) unless a row says otherwise.
const GroupRow kRows[] = {
    // 0xE1: double maths
    {"fabs", {0xE1, 0x00, 2, 4}, {{4, Bits(-2.5)}}, {{2, Bits(2.5)}}},
    {"fpow is rd to the power rs", {0xE1, 0x02, 2, 4}, {{2, Bits(2.0)}, {4, Bits(10.0)}}, {{2, Bits(1024.0)}}},
    {"fround 0.5 ties to even", {0xE1, 0x0A, 2, 4}, {{4, Bits(0.5)}}, {{2, 0}}},
    {"fround 1.5", {0xE1, 0x0A, 2, 4}, {{4, Bits(1.5)}}, {{2, 2}}},
    {"fround -2.5", {0xE1, 0x0A, 2, 4}, {{4, Bits(-2.5)}}, {{2, N(-2)}}},
    {"fround NaN", {0xE1, 0x0A, 2, 4}, {{4, Bits(kNaN)}}, {{2, kMin}}},
    {"fround 2^63 is out of range", {0xE1, 0x0A, 2, 4}, {{4, Bits(9223372036854775808.0)}}, {{2, kMin}}},
    {"fround -infinity", {0xE1, 0x0A, 2, 4}, {{4, Bits(-INFINITY)}}, {{2, kMin}}},
    {"ffloor -1.5", {0xE1, 0x0B, 2, 4}, {{4, Bits(-1.5)}}, {{2, N(-2)}}},
    {"ffloor 2.99", {0xE1, 0x0B, 2, 4}, {{4, Bits(2.99)}}, {{2, 2}}},
    {"ffloor NaN", {0xE1, 0x0B, 2, 4}, {{4, Bits(kNaN)}}, {{2, kMin}}},
    {"ffloor 1e300", {0xE1, 0x0B, 2, 4}, {{4, Bits(1e300)}}, {{2, kMin}}},
    // 0xE2: packed integers
    {"padd.ub saturates", {0xE2, 0x00, 2, 4}, {{2, 0x01F0}, {4, 0x0120}}, {{2, 0x02FF}}},
    {"padd.sb saturates", {0xE2, 0x01, 2, 4}, {{2, 0x8070}, {4, 0xFF20}}, {{2, 0x807F}}},
    {"padd.b wraps", {0xE2, 0x02, 2, 4}, {{2, 0xF0}, {4, 0x20}}, {{2, 0x10}}},
    {"padd.b keeps lanes apart", {0xE2, 0x02, 2, 4}, {{2, kOnes}, {4, 0x0101010101010101}}, {{2, 0}}},
    {"padd.d wraps", {0xE2, 0x06, 2, 4}, {{2, 0x7FFFFFFF7FFFFFFF}, {4, 0x0000000100000001}}, {{2, 0x8000000080000000}}},
    {"psub.uw clamps at 0", {0xE2, 0x13, 2, 4}, {{2, 0x0001}, {4, 0x0002}}, {{2, 0}}},
    {"psub.sw saturates", {0xE2, 0x14, 2, 4}, {{2, 0x8000}, {4, 0x0001}}, {{2, 0x8000}}},
    {"psub.w wraps", {0xE2, 0x15, 2, 4}, {{2, 0x8000}, {4, 0x0001}}, {{2, 0x7FFF}}},
    {"psll.w by 17 shifts by 1", {0xE2, 0x30, 2, 4}, {{2, 0x0001000200038001}, {4, 17}}, {{2, 0x0002000400060002}}},
    {"psrl.w by 16 keeps the lanes", {0xE2, 0x20, 2, 4}, {{2, 0x8001}, {4, 16}}, {{2, 0x8001}}},
    {"psrl.d counts only modulo 32", {0xE2, 0x21, 2, 4}, {{2, 0x80000000}, {4, 0xFFFFFFE1}}, {{2, 0x40000000}}},
    {"psra.w by 15", {0xE2, 0x28, 2, 4}, {{2, 0x80004000}, {4, 15}}, {{2, 0xFFFF0000}}},
    {"pcmp.lt.sb is signed", {0xE2, 0x50, 2, 4}, {{2, 0x7F80}, {4, 0x807F}}, {{2, 0x00FF}}},
    {"pcmp.ge.sd", {0xE2, 0x6A, 2, 4}, {{2, 0x80000000FFFFFFFF}, {4, 0x7FFFFFFFFFFFFFFF}}, {{2, 0x00000000FFFFFFFF}}},
    {"pmul.hsw", {0xE2, 0x81, 2, 4}, {{2, 0x8000}, {4, 0x8000}}, {{2, 0x4000}}},
    {"pmadd.wd of the most negative words wraps",
     {0xE2, 0x83, 2, 4},
     {{2, 0x80008000}, {4, 0x80008000}},
     {{2, 0x80000000}}},
    {"punpack.lbw", {0xE2, 0x90, 2, 4}, {{2, 0x0000000044332211}, {4, 0x00000000DDCCBBAA}}, {{2, 0xDD44CC33BB22AA11}}},
    {"pcvt.swb of 0x0100", {0xE2, 0xA0, 2, 4}, {{2, 0xFF80'0100}, {4, 0}}, {{2, 0x80'7F}}},
    {"pcvt.uswb of -1", {0xE2, 0xA1, 2, 4}, {{2, 0x0100'FFFF}, {4, 0x0080}}, {{2, 0x0000'0080'0000'FF00}}},
    {"pcvt.sdw", {0xE2, 0xA2, 2, 4}, {{2, 0x80000000'00010000}, {4, 0x00000005}}, {{2, 0x0000'0005'8000'7FFF}}},
    {"packed rd = rs", {0xE2, 0x02, 2, 2}, {{2, 0x0102}}, {{2, 0x0204}}},
    // 0xE3: shifts by imm8 and the word shuffle
    {"psrl.w imm 17 is by 1", {0xE3, 0x00, 2, 4, 17}, {{4, 0x00020004}}, {{2, 0x00010002}}},
    {"psra.d imm 33 is by 1", {0xE3, 0x09, 2, 4, 33}, {{4, 0x80000000}}, {{2, 0xC0000000}}},
    {"psll.d imm 32 keeps the lanes", {0xE3, 0x11, 2, 4, 32}, {{4, 0x1234}}, {{2, 0x1234}}},
    {"pshuf.w reverses", {0xE3, 0x20, 2, 4, 0x1B}, {{4, 0x4444333322221111}}, {{2, 0x1111222233334444}}},
    {"pshuf.w in place", {0xE3, 0x20, 2, 2, 0x00}, {{2, 0x4444333322221111}}, {{2, 0x1111111111111111}}},
    // 0xE4: single precision
    {"fadd.32 keeps rd's upper half",
     {0xE4, 0x00, 2, 4},
     {{2, F2(1.5f, 7.0f)}, {4, F2(2.0f, 9.0f)}},
     {{2, F2(3.5f, 7.0f)}}},
    {"fsqrt.32", {0xE4, 0x04, 2, 4}, {{2, F2(0, 7.0f)}, {4, F2(2.0f, 0)}}, {{2, F2(std::sqrt(2.0f), 7.0f)}}},
    {"frcp.32 is exact", {0xE4, 0x05, 2, 4}, {{4, F2(3.0f, 0)}}, {{2, 0x3EAAAAAB}}},
    {"frcp.32 of 0 is infinity", {0xE4, 0x05, 2, 4}, {{4, F2(-0.0f, 0)}}, {{2, F(-INFINITY)}}},
    {"frcp.32 of a denormal overflows", {0xE4, 0x05, 2, 4}, {{4, 1}}, {{2, F(INFINITY)}}},
    {"frsqrt.32", {0xE4, 0x06, 2, 4}, {{4, F2(4.0f, 0)}}, {{2, F(0.5f)}}},
    {"fmax.32 with NaN in rd gives rs", {0xE4, 0x08, 2, 4}, {{2, F2(kNaNf, 0)}, {4, F2(2.0f, 0)}}, {{2, F(2.0f)}}},
    {"fmin.32 of +0 and -0 gives rs", {0xE4, 0x09, 2, 4}, {{2, F2(0.0f, 0)}, {4, F2(-0.0f, 0)}}, {{2, F(-0.0f)}}},
    {"vcmp.ne.32 of a NaN lane",
     {0xE4, 0x20, 2, 4},
     {{2, F2(kNaNf, 1.0f)}, {3, F2(1.0f, 1.0f)}, {4, F2(kNaNf, 1.0f)}, {5, F2(2.0f, 1.0f)}},
     {{2, 0x00000000FFFFFFFF}, {3, 0x00000000FFFFFFFF}}},
    {"vcmp.eq.32 of a NaN lane",
     {0xE4, 0x21, 2, 4},
     {{2, F2(kNaNf, 1.0f)}, {4, F2(kNaNf, 1.0f)}},
     {{2, 0xFFFFFFFF00000000}}},
    {"vadd.32",
     {0xE4, 0x10, 2, 4},
     {{2, F2(1, 2)}, {3, F2(3, 4)}, {4, F2(10, 20)}, {5, F2(30, 40)}},
     {{2, F2(11, 22)}, {3, F2(33, 44)}}},
    {"vmove of overlapping pairs", {0xE4, 0x28, 2, 3}, {{2, 1}, {3, 2}, {4, 3}}, {{2, 2}, {3, 3}, {4, 3}}},
    {"dcvt.f2i 2.5 clears rd + 1",
     {0xE4, 0x30, 2, 4},
     {{3, kOnes}, {4, F2(2.5f, -3.5f)}},
     {{2, 0xFFFFFFFC'00000002}, {3, 0}}},
    {"dcvt.f2i out of range", {0xE4, 0x30, 2, 4}, {{4, F2(3e9f, kNaNf)}}, {{2, 0x80000000'80000000}}},
    {"dcvt.d2f of 1e300 is infinity",
     {0xE4, 0x32, 2, 4},
     {{4, Bits(1e300)}, {5, Bits(-0.5)}},
     {{2, F2(INFINITY, -0.5f)}, {3, 0}}},
    {"dcvt.f2d", {0xE4, 0x33, 2, 4}, {{4, F2(0.5f, -2.0f)}}, {{2, Bits(0.5)}, {3, Bits(-2.0)}}},
    {"vcvt.f2w clamps",
     {0xE4, 0x34, 2, 4},
     {{3, kOnes}, {4, F2(1e10f, kNaNf)}, {5, F2(-1e10f, 2.5f)}},
     {{2, 0x0002'8000'8000'7FFF}, {3, 0}}},
    {"vcvt.w2f", {0xE4, 0x35, 2, 4}, {{4, 0x7FFF'8000'FFFF'0001}}, {{2, F2(1, -1)}, {3, F2(-32768, 32767)}}},
    {"vcvt.f2i",
     {0xE4, 0x36, 2, 4},
     {{4, F2(-0.5f, 1.5f)}, {5, F2(-2147483648.0f, 2147483648.0f)}},
     {{2, 0x00000002'00000000}, {3, 0x80000000'80000000}}},
    // 0xE5: register pairs
    {"vmaskmove m = 7 takes r6 and r7",
     {0xE5, 0x00, 2, 4, 7},
     {{2, 0x1111}, {3, 0x2222}, {4, 0xAAAA}, {5, 0xBBBB}, {6, 0x00FF}, {7, 0xFF00}},
     {{2, 0x11AA}, {3, 0xBB22}}},
    {"vshuf.32 reads before it writes",
     {0xE5, 0x01, 2, 2, 0x1B},
     {{2, 0x11111111'00000000}, {3, 0x33333333'22222222}},
     {{2, 0x22222222'33333333}, {3, 0x00000000'11111111}}},
};

class GroupTest : public ProcessorTest {
 protected:
  // Runs the code followed by 0xFD; true when it stopped there.
  bool RunToStop(const std::vector<uint8_t>& bytes) {
    CodeWriter code;
    for (uint8_t b : bytes) code.B({b});
    code.B({0xFD});
    bench->Load(code);
    return bench->Run() == kStop && C().m_ip.offset == bytes.size();
  }
};

TEST_F(GroupTest, EdgeCases) {
  for (const GroupRow& row : kRows) {
    SCOPED_TRACE(row.name);
    C().Initialize(C().m_registers[REG_SP]);
    for (const auto& [r, v] : row.before) bench->R(r) = v;
    ASSERT_EQ(row.code.size(), g_instructionLength[row.code[0]]);
    ASSERT_TRUE(RunToStop(row.code));
    for (const auto& [r, v] : row.after) EXPECT_EQ(bench->R(r), v) << "r" << int{r};
  }
}

TEST_F(GroupTest, FatanIsTheAngleOfThePoint) {
  bench->R(2) = Bits(1.0);
  bench->R(4) = Bits(-1.0);
  ASSERT_TRUE(RunToStop({0xE1, 0x09, 2, 4}));
  EXPECT_DOUBLE_EQ(AsDouble(bench->R(2)), 3 * M_PI / 4);
  bench->R(2) = Bits(-0.0);
  bench->R(4) = Bits(-1.0);
  ASSERT_TRUE(RunToStop({0xE1, 0x09, 2, 4}));
  EXPECT_DOUBLE_EQ(AsDouble(bench->R(2)), -M_PI);
}

TEST_F(GroupTest, NegativeSquareRootsAreNaN) {
  bench->R(4) = Bits(-4.0);
  ASSERT_TRUE(RunToStop({0xE1, 0x03, 2, 4}));
  EXPECT_TRUE(std::isnan(AsDouble(bench->R(2))));
  bench->R(4) = F(-4.0f);
  ASSERT_TRUE(RunToStop({0xE4, 0x04, 2, 4}));
  EXPECT_TRUE(std::isnan(AsSingle(static_cast<uint32_t>(bench->R(2)))));
}

TEST_F(GroupTest, SubOpcodesWithoutAnOperationAreInvalid) {
  const std::vector<uint8_t> codes[] = {
      {0xE1, 0x0C, 2, 4}, {0xE2, 0x07, 2, 4}, {0xE2, 0xFF, 2, 4},    {0xE3, 0x02, 2, 4, 1},
      {0xE4, 0x0A, 2, 4}, {0xE4, 0x38, 2, 4}, {0xE5, 0x02, 2, 4, 0},
  };
  for (const auto& code : codes) {
    SCOPED_TRACE(testing::PrintToString(code));
    C().Initialize(C().m_registers[REG_SP]);
    bench->Load(std::vector<uint8_t>(code));
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
}

TEST_F(GroupTest, FencesOnlyAdvance) {
  for (uint32_t sub : {0x00u, 0x04u, 0x77u, 0xFFu}) {
    C().Initialize(C().m_registers[REG_SP]);
    bench->Load(std::vector<uint8_t>{0xE0, static_cast<uint8_t>(sub), 200, 0xFD});
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), kStop);
    EXPECT_EQ(C().m_ip.offset, 3u);
    Snapshot after(*bench);
    after.ip = before.ip;
    EXPECT_TRUE(after == before);
  }
}

// Every pair operation with rd or rs = r255 would reach the handler table
// behind the registers: invalid, nothing changed. Scalars at r255 run.
TEST_F(GroupTest, PairsAtR255AreInvalid) {
  int pairs = 0;
  for (uint32_t prefix : {0xE4u, 0xE5u}) {
    for (uint32_t sub = 0; sub < 256; ++sub) {
      const bool defined = prefix == 0xE4 ? g_floatOps[sub] != nullptr : g_vectorOps[sub] != nullptr;
      if (!defined) continue;
      for (const auto& [rd, rs] : {std::pair{255, 4}, std::pair{4, 255}, std::pair{255, 255}}) {
        SCOPED_TRACE(testing::Message() << std::hex << prefix << " " << sub << " rd " << std::dec << rd << " rs "
                                        << rs);
        C().Initialize(C().m_registers[REG_SP]);
        std::vector<uint8_t> code = {static_cast<uint8_t>(prefix), static_cast<uint8_t>(sub), static_cast<uint8_t>(rd),
                                     static_cast<uint8_t>(rs)};
        if (prefix == 0xE5) code.push_back(6);
        code.push_back(0xFD);
        bench->Load(code);
        const Snapshot before(*bench);
        const std::array<Handler, 256> handlers = std::to_array(C().m_handlers);
        const uint32_t status = bench->Run();
        EXPECT_TRUE(std::to_array(C().m_handlers) == handlers);
        if (UsesRegisterPairs(prefix, sub)) {
          ++pairs;
          EXPECT_EQ(status, STATUS_INVALID_INSTRUCTION);
          EXPECT_TRUE(Snapshot(*bench) == before);
        } else {
          EXPECT_EQ(status, kStop);
        }
      }
    }
  }
  EXPECT_EQ(pairs, 3 * (28 + 2));
}

TEST_F(GroupTest, VmaskmoveMaskPairMayBeR254AndR255) {
  bench->R(2) = 0x1111;
  bench->R(3) = 0x2222;
  bench->R(4) = 0xAAAA;
  bench->R(5) = 0xBBBB;
  bench->R(254) = 0xF000;
  bench->R(255) = 0x000F;
  ASSERT_TRUE(RunToStop({0xE5, 0x00, 2, 4, 255}));
  EXPECT_EQ(bench->R(2), 0xA111u);
  EXPECT_EQ(bench->R(3), 0x222Bu);
}

}  // namespace
