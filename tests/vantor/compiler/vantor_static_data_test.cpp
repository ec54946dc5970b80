// Static data a machine's namespaces lay out is bounded per machine (it is
// committed as it is laid out), with a positioned error past the bound;
// String.integerOf without a precision writes every digit the value needs.
#include <string>

#include "vantor_function_test.h"
#include "vantor/vantor_static_data.h"

namespace VantorCompilerTest {
namespace vantor_static_data_test {

class VantorStaticData : public FunctionFixture {};

TEST_F(VantorStaticData, AMachinesStaticDataIsBounded) {
  // Each fits a namespace; together they pass the machine's bound, in one
  // namespace or spread over several.
  static_assert(kMaxStaticDataBytes == 64 << 20);
  Source(u"byte a[40000000];\nnamespace N { byte b[40000000]; }\n{ put(sizeof(a)); }");
  ASSERT_EQ(Errors(), std::vector<int32_t>{19}) << LString(Text()).ToMultiByte();
  EXPECT_NE(Text().find(u"(3:"), std::u16string::npos) << LString(Text()).ToMultiByte();
  // Within the bound the rest still lays out.
  Source(u"byte c[1000];\n{ c[999] = 7; put(c[999]); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{7});
  // One declaration past the bound on its own.
  Source(u"int d[536870911];\n");
  EXPECT_EQ(Errors(), std::vector<int32_t>{19}) << LString(Text()).ToMultiByte();
}

TEST_F(VantorStaticData, IntegerOfWithoutPrecisionKeepsEveryDigit) {
  Trace().clear();
  Source(u"{ put(String.integerOf(0x7FFFFFFFFFFFFFFF, 0, 2).length()); put(String.integerOf(-1, -5, 2).length()); "
         u"put(String.integerOf(-1, 0, 10).asInteger()); put(String.integerOf(0, 0, 3).length()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{63, 2, -1, 1}));
}

}  // namespace
}  // namespace VantorCompilerTest
