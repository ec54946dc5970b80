// Folded integer operators at the edges of long give what long variables
// holding the same values give at run time: the smallest long divided by
// -1, shifts by 63, 64 and negative counts, wrap past the largest long,
// and the results stored into every integer type.
#include <string>
#include <vector>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_constant_folding_edges_test {

// Runs each expression in two spellings, one over constants and one through long variables, and
// compares what they put, so the expected numbers come from the run itself. Puts empties the
// shared trace before each source, which keeps the two results apart.
class VantorConstantFoldingEdges : public FunctionFixture {
 protected:
  // The error check does not stop the test, but it is needed: two sources that both fail to
  // compile could otherwise match with empty traces.
  std::vector<int64_t> Puts(const std::u16string& text) {
    Trace().clear();
    Source(text);
    EXPECT_TRUE(Errors().empty()) << LString(text).ToMultiByte() << "\n" << LString(Text()).ToMultiByte();
    return Trace();
  }
};

TEST_F(VantorConstantFoldingEdges, EdgesFoldAsLongVariablesRun) {
  struct Case {
    const char16_t* a;
    const char16_t* op;
    const char16_t* b;
  };
  // Written as a subtraction because 9223372036854775808 is one past the largest long. The
  // parentheses keep it one operand; without them "/ -1" would divide only the 1.
  const char16_t* const minLong = u"(-9223372036854775807 - 1)";
  const Case cases[] = {
      {minLong, u"/", u"-1"},         {minLong, u"%", u"-1"},         {minLong, u"*", u"-1"},
      {u"9223372036854775807", u"+", u"1"}, {minLong, u"-", u"1"},    {u"1", u"<<", u"63"},
      {u"1", u"<<", u"64"},           {u"1", u"<<", u"-1"},           {u"-8", u">>", u"63"},
      {u"-8", u">>", u"64"},          {u"-8", u">>", u"-1"},          {u"5000000000", u"*", u"5000000000"},
      {minLong, u"<", u"0"},          {u"9223372036854775807", u">", u"-1"},
      {u"0xFFFFFFFFFFFFFFFF", u"==", u"-1"}, {u"0xFFFFFFFFFFFFFFFF", u"<", u"0"},
      {u"255", u"+", u"1"},           {u"65535", u"*", u"65537"},
  };
  for (const Case& c : cases) {
    const std::u16string a = c.a, op = c.op, b = c.b;
    // A comparison is put as 1 or 0 through an if, other operators put their value. For 1 << 63
    // the pair is "put(1 << 63)" and "x = 1, y = 63, put(x << y)".
    const bool compare = op == u"<" || op == u">" || op == u"==";
    const std::u16string folded = compare ? u"{ if (" + a + u" " + op + u" " + b + u") put(1); else put(0); }"
                                          : u"{ put(" + a + u" " + op + u" " + b + u"); }";
    const std::u16string run = u"{ long x = " + a + u"; long y = " + b + u"; " +
                               (compare ? u"if (x " + op + u" y) put(1); else put(0); }" : u"put(x " + op + u" y); }");
    const std::vector<int64_t> expected = Puts(run);
    EXPECT_EQ(Puts(folded), expected) << LString(folded).ToMultiByte();
  }
}

TEST_F(VantorConstantFoldingEdges, StoresIntoEveryIntegerTypeAsVariablesGive) {
  const char16_t* const types[] = {u"byte", u"short", u"int", u"long", u"uint8", u"uint16", u"uint", u"ulong"};
  const char16_t* const values[] = {u"-1", u"255 + 1", u"-129", u"65536 * 65536 + 3", u"-7 / 2", u"1 << 63"};
  for (const char16_t* type : types) {
    for (const char16_t* value : values) {
      const std::u16string t = type, v = value;
      // Only the store differs between the two sources, since the long x is initialised from the
      // same constant expression. The test k < 0 also shows the sign the stored type gives: 65536
      // * 65536 + 3 is 4294967299, too wide for 32 bits.
      const std::vector<int64_t> folded = Puts(u"{ " + t + u" k = " + v + u"; put(k); if (k < 0) put(1); else put(0); }");
      const std::vector<int64_t> run = Puts(u"{ long x = " + v + u"; " + t + u" k = (" + t +
                                            u")x; put(k); if (k < 0) put(1); else put(0); }");
      EXPECT_EQ(folded, run) << LString(t + u" " + v).ToMultiByte();
    }
  }
}

}  // namespace
}  // namespace VantorCompilerTest
