// Data arrays of data arrays indexed one dimension after the other: loads
// and stores with constant and variable indexes, each dimension checked
// against its own bounds, byte offsets that pass the 64-bit range refused.
#include <cstdint>
#include <string>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_nested_data_array_test {

class VantorNestedDataArray : public StatementFixture {
 protected:
  struct Outcome {
    bool compiled = false;
    bool exception = false;
    int64_t value = 0;
    bool balanced = false;
  };
  Outcome Try(const std::u16string& text) {
    Outcome outcome;
    LFunctionObj* function = Statements(text);
    outcome.compiled = function != nullptr;
    if (!function) return outcome;
    LContext::Registers before;
    m_context->SaveRegisters(before);
    const auto run = Run(function);
    LContext::Registers after;
    m_context->SaveRegisters(after);
    outcome.balanced = before.sp == after.sp && before.fp == after.fp;
    outcome.exception = run.exception.Ptr() != nullptr;
    outcome.value = int64_t(run.value.m_slot);
    return outcome;
  }
};

constexpr const char16_t* kGrid = u"int a[2][3] = [[1, 2, 3], [4, 5, 6]]; ";

TEST_F(VantorNestedDataArray, ElementsLoadAndStoreByConstantAndVariableIndexes) {
  const struct {
    const char16_t* text;
    int64_t value;
  } runs[] = {
      {u"return a[1][2];", 6},
      {u"return a[0][0] + a[0][2] * 10 + a[1][0] * 100;", 431},
      {u"long i = 1; long j = 0; return a[i][j];", 4},
      {u"int i = 0; int j = 2; return a[i][j] * 10 + a[j - 1][i];", 34},
      {u"a[0][1] = 9; return a[0][1] + a[1][1];", 14},
      {u"long i = 1; long j = 2; a[i][j] = 70; return a[1][2] + a[0][2];", 73},
      {u"a[1][0] += 5; a[1][1]++; return a[1][0] * 10 + a[1][1];", 96},
      {u"long s = 0; for (int i = 0; i < 2; i++) for (int j = 0; j < 3; j++) s = s * 10 + a[i][j]; return s;",
       123456},
      {u"int* p = a[1]; return p[0] + p[2];", 10},
      // A collection loop walks the rows.
      {u"long s = 0; for (r : a) s = s * 10 + r[2]; return s;", 36},
  };
  for (const auto& run : runs) {
    const std::u16string text = std::u16string(kGrid) + run.text;
    SCOPED_TRACE(LString(text).ToMultiByte());
    const Outcome outcome = Try(text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_FALSE(outcome.exception);
    EXPECT_EQ(outcome.value, run.value);
    EXPECT_TRUE(outcome.balanced);
  }
  // Other element types and three dimensions.
  const struct {
    const char16_t* text;
    int64_t value;
  } others[] = {
      {u"long b[2][2] = [[1, 2], [3, 4]]; long i = 1; b[i][0] = b[0][i] * 100; return b[1][0] + b[1][1];", 204},
      {u"int8 c[3][2] = [[1, 2], [3, 4], [5, 6]]; long i = 2; return c[i][1] * 10 + c[1][i - 1];", 64},
      {u"int d[2][2][2] = [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]; long i = 1; d[i][0][i] = 60; "
       u"return d[1][1][1] * 100 + d[1][0][1] + d[0][i][0];",
       863},
      {u"double e[2][2] = [[0.5, 1.5], [2.5, 3.5]]; long j = 1; return e[j][j] * 2;", 7},
  };
  for (const auto& run : others) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    const Outcome outcome = Try(run.text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_FALSE(outcome.exception);
    EXPECT_EQ(outcome.value, run.value);
    EXPECT_TRUE(outcome.balanced);
  }
}

// Each dimension holds only its own elements: an inner index past its row
// raises rather than reading the next row, and byte offsets that would wrap
// back inside the array raise too.
TEST_F(VantorNestedDataArray, EachDimensionIsCheckedAgainstItsOwnBounds) {
  const char16_t* raising[] = {
      u"long i = 2; return a[i][0];",
      u"long i = -1; return a[i][0];",
      u"long j = 3; return a[0][j];",
      u"long j = -1; return a[1][j];",
      u"long j = 3; a[0][j] = 5; return a[1][0];",
      u"long i = 4611686018427387904; return a[0][i];",
      u"long i = 4611686018427387905; return a[1][i];",
      u"long i = -9223372036854775807 - 1; return a[1][i];",
      u"long i = 3074457345618258603; return a[i][0];",
      u"long i = 1537228672809129302; return a[i][1];",
      u"long i = 4611686018427387904; a[1][i] = 7; return a[0][0];",
  };
  for (const char16_t* body : raising) {
    const std::u16string text = std::u16string(kGrid) + body;
    SCOPED_TRACE(LString(text).ToMultiByte());
    const Outcome outcome = Try(text);
    ASSERT_TRUE(outcome.compiled) << LString(m_messages).ToMultiByte();
    EXPECT_TRUE(outcome.exception) << "read " << outcome.value;
    EXPECT_TRUE(outcome.balanced);
  }
  // Constant indexes past the bounds or the range: refused where compiled,
  // or raising.
  for (const char16_t* body : {u"return a[0][3];", u"return a[2][0];", u"return a[0][4611686018427387904];",
                               u"return a[3074457345618258603][0];", u"a[0][-1] = 3; return a[0][0];"}) {
    const std::u16string text = std::u16string(kGrid) + body;
    SCOPED_TRACE(LString(text).ToMultiByte());
    const Outcome outcome = Try(text);
    EXPECT_TRUE(!outcome.compiled || outcome.exception) << "read " << outcome.value;
  }
}

}  // namespace
}  // namespace VantorCompilerTest
