// The caps of the render layers: WithinCap's compare across integer types
// (no sign or width mixing lets a value slip past), and the one line a
// refusal writes to the owner's output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/mirelglx/render/s3d_limits.h"
#include "tests/support/heap_balance.h"

namespace s3d_limits_test {

using namespace MirelGL;

// The owner's output: every line written, in order.
class RecordingReport : public SceneLimits::CapReport {
 public:
  std::vector<std::u16string> lines;
  void WriteCapLine(const char16_t* line) override { lines.push_back(line ? line : u""); }
};

TEST(WithinCapTest, TheCompareIsExactAcrossSignsAndWidths) {
  struct Case {
    const char* what;
    bool got;
    bool within;
  } const cases[] = {
      {"at the cap", SceneLimits::WithinCap(4096u, SceneLimits::kMaxThunderBolts), true},
      {"one past", SceneLimits::WithinCap(4097u, SceneLimits::kMaxThunderBolts), false},
      {"zero", SceneLimits::WithinCap(0, SceneLimits::kMaxColorLevels), true},
      // A signed cap against an unsigned count past INT32_MAX: a plain
      // compare would turn the cap unsigned, this one does not wrap either.
      {"unsigned count past a signed cap", SceneLimits::WithinCap(0x80000000u, SceneLimits::kMaxColorLevels), false},
      {"all ones against a signed cap", SceneLimits::WithinCap(0xFFFFFFFFu, int32_t{256}), false},
      // A negative count is within every cap: the lower bound is the caller's.
      {"negative", SceneLimits::WithinCap(-1, SceneLimits::kMaxParticles), true},
      {"most negative 64-bit", SceneLimits::WithinCap(INT64_MIN, uint32_t{1}), true},
      {"64-bit count past a 32-bit cap", SceneLimits::WithinCap(uint64_t{1} << 32, UINT32_MAX), false},
      {"64-bit all ones", SceneLimits::WithinCap(UINT64_MAX, SceneLimits::kMaxEffectorGridVertices), false},
      {"64-bit cap", SceneLimits::WithinCap(uint64_t{1} << 20, SceneLimits::kMaxEffectorGridVertices), true},
      // 65536 x 65537 wraps to 65536 in 32 bits, which is within 2^24; the
      // caller hands the product over in 64 bits, which is not.
      {"32-bit product (wrapped)",
       SceneLimits::WithinCap(uint32_t(uint32_t{65536} * uint32_t{65537}), MeshLimits::kMaxPrimitiveVertices), true},
      {"64-bit product", SceneLimits::WithinCap(uint64_t{65536} * 65537, MeshLimits::kMaxPrimitiveVertices), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.within) << c.what;
}

TEST(WithinCapTest, CapsAreUsableInConstantExpressions) {
  static_assert(SceneLimits::WithinCap(SceneLimits::kMaxImportDepth, SceneLimits::kMaxImportDepth));
  static_assert(!SceneLimits::WithinCap(SceneLimits::kMaxImportDepth + 1, SceneLimits::kMaxImportDepth));
  // The one cap of one fact: every import walk stops at the same depth.
  static_assert(SceneLimits::kMaxImportDepth == 32);
  static_assert(MeshBudget::kMaxPoints == MeshLimits::kMaxPrimitiveVertices);
}

class WithinCapReportTest : public HeapBalancedTest {};

TEST_F(WithinCapReportTest, ARefusalWritesOneLineAndAPassWritesNone) {
  struct Case {
    const char* what;
    uint64_t n;
    uint64_t cap;
    bool within;
    const char16_t* line;  // null: none
  } const cases[] = {
      {"within", 10, 10, true, nullptr},
      {"past", 11, 10, false, u"frames: 11 is past its cap of 10"},
      {"past in 64 bits", uint64_t{1} << 40, 1u << 20, false, u"frames: 1099511627776 is past its cap of 1048576"},
      {"all 64 bits", UINT64_MAX, 0, false, u"frames: 18446744073709551615 is past its cap of 0"},
  };
  for (const Case& c : cases) {
    RecordingReport report;
    EXPECT_EQ(SceneLimits::WithinCap(c.n, c.cap, u"frames", &report), c.within) << c.what;
    if (!c.line) {
      EXPECT_TRUE(report.lines.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(report.lines.size(), 1u) << c.what;
    EXPECT_EQ(report.lines[0], c.line) << c.what;
  }
}

TEST_F(WithinCapReportTest, WithoutAReportOrANameTheRefusalStands) {
  EXPECT_FALSE(SceneLimits::WithinCap(5, 4, u"frames", nullptr));
  RecordingReport report;
  EXPECT_FALSE(SceneLimits::WithinCap(5, 4, nullptr, &report));
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(report.lines[0], u"a count: 5 is past its cap of 4");
}

}  // namespace s3d_limits_test
