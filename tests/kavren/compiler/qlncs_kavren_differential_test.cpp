// A second seeded differential of compiled against interpreted Kavren, over
// longer bodies than the operator differential: narrow and boolean locals,
// if/else, for and while loops, "?:" with operands of mixed kinds, "&&" and
// "||" results and boolean locals used as numbers, and the cases the
// compiler leaves to the interpreter nested inside larger expressions. For
// each function the compiled run gives the interpreter's value (kind
// included) and exception, or the compiler leaves the function to the
// interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_differential_test {

class BodyDifferential {
 public:
  explicit BodyDifferential(uint64_t seed) : m_state(seed * 0xD1B54A32D192ED03ull + 7) {}
  std::u16string Function() {
    m_loops = 0;
    std::string body;
    const int statements = 2 + static_cast<int>(Next(5));
    for (int i = 0; i < statements; ++i) body += Statement(2);
    const std::string text =
        "return function(int a, int b, double d, long l) { int x = a; long y = l; double z = d; "
        "boolean t = a < b; byte c = a; short s = b; char h = 65; float f = d * 0.5; " +
        body + "return " + Expression(3) + "; };";
    return std::u16string(text.begin(), text.end());
  }

 private:
  uint64_t Next(uint64_t n) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state % n;
  }
  std::string Statement(int depth) {
    switch (depth > 0 ? Next(9) : Next(5)) {
      case 0: {
        static const char* const kInt[] = {"x", "y", "c", "s", "h"};
        return std::string(kInt[Next(5)]) + " = " + Expression(2) + "; ";
      }
      case 1: {
        static const char* const kAssign[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>="};
        static const char* const kInt[] = {"x", "y", "c", "s"};
        return std::string(kInt[Next(4)]) + " " + kAssign[Next(11)] + " " + Expression(2) + "; ";
      }
      case 2: {
        // Real locals are given reals (an integer there is a documented
        // difference); "+=" and the like of anything keep them real.
        static const char* const kReal[] = {"z", "f"};
        static const char* const kAssign[] = {" = d + ", " += ", " -= ", " *= ", " /= "};
        return std::string(kReal[Next(2)]) + kAssign[Next(5)] + Expression(2) + "; ";
      }
      case 3: return "t = " + Expression(2) + "; ";
      case 4: {
        static const char* const kStep[] = {"x++; ", "--y; ", "c++; ", "s--; ", "z++; ", "--f; "};
        return kStep[Next(6)];
      }
      case 5: return "if (" + Expression(2) + ") { " + Statement(depth - 1) + "} else { " + Statement(depth - 1) + "} ";
      case 6: {
        const std::string i = "i" + std::to_string(m_loops++);
        return "for (int " + i + " = 0; " + i + " < " + std::to_string(Next(4)) + "; " + i + "++) { " +
               Statement(depth - 1) + Statement(depth - 1) + "} ";
      }
      case 7: {
        const std::string k = "k" + std::to_string(m_loops++);
        return "int " + k + " = " + std::to_string(Next(4)) + "; while (" + k + " > 0) { " + k + "--; " +
               Statement(depth - 1) + "if (" + Expression(1) + ") break; } ";
      }
      default: return "z = " + Expression(1) + " ? 0.5 + " + Expression(2) + " : 0.5 + " + Expression(2) + "; ";
    }
  }
  std::string Leaf() {
    static const char* const kLeaves[] = {
        "a", "b", "d", "l", "x", "y", "z", "t", "c", "s", "h", "f", "0", "1", "-1", "3", "2.5", "-0.5", "1e-300",
        "true", "false", "2147483647", "(a < b)", "(d >= b)", "!t", "(t && a > 0)", "(t || b > 0)",
        "(t ? a : b)", "(t ? d : 0.25 * l)", "(t ? (a < b) : (b < a))", "(x = 3)", "(t = a > b)"};
    return kLeaves[Next(sizeof kLeaves / sizeof *kLeaves)];
  }
  std::string Expression(int depth) {
    if (depth == 0 || Next(4) == 0) return Leaf();
    static const char* const kBinary[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>",
                                          "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
    static const char* const kUnary[] = {"-", "~", "!", "+", "(int) ", "(long) ", "(double) ", "(float) ",
                                         "(byte) ", "(short) ", "(char) ", "(boolean) "};
    switch (Next(4)) {
      case 0: return std::string("(") + kUnary[Next(12)] + "(" + Expression(depth - 1) + "))";
      case 1:
        // Both branches real: a real against an integer branch is a
        // documented difference of kind.
        return "(" + Expression(depth - 1) + " ? 0.5 + " + Expression(depth - 1) + " : 0.5 + " +
               Expression(depth - 1) + ")";
      default:
        return "(" + Expression(depth - 1) + " " + kBinary[Next(19)] + " " + Expression(depth - 1) + ")";
    }
  }
  uint64_t m_state;
  int m_loops = 0;
};

// A suite of its own: the bench is a fixture of this file.
class BodyDifferentialTest : public StatementRunTest {};

TEST_F(BodyDifferentialTest, RandomBodiesWithLoopsAndMixedKindsGiveTheInterpretersResultsCompiled) {
  const std::vector<Arg> argumentSets[] = {{I(5), I(2), D(2.5), I(-7)},
                                           {I(-3), I(0), D(-0.75), I(1)},
                                           {I(2147483647), I(-1), D(1e10), I(0)},
                                           {I(-2147483647 - 1), I(7), D(0.0), I(4294967296)}};
  int compared = 0;
  for (uint64_t seed = 11; seed <= 14; ++seed) {
    BodyDifferential generator(seed);
    for (int n = 0; n < 100; ++n) {
      const std::u16string source = generator.Function();
      Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
      ASSERT_NE(fn, nullptr) << Ascii(source);
      const std::vector<Arg>& args = argumentSets[n % 4];
      const Outcome interpreted = Interpret(fn, args);
      for (Execution way : {kBytecode, kGeneric, kSse2}) {
        if (way != kBytecode && n % 6 != 0) continue;
        jit = way;
        std::u16string refused;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        if (!refused.empty()) break;  // left to the interpreter
        ++compared;
        EXPECT_EQ(compiled.value, interpreted.value)
            << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source);
        EXPECT_EQ(compiled.message, interpreted.message)
            << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source);
      }
    }
  }
  EXPECT_GT(compared, 50);
}

// Bodies over untyped locals whose kinds change as they run: integers,
// reals, texts and null given and appended with "+=" in loops and branches,
// so the in-place appends, the new texts of shared or non-text locals and
// the raises of an operator on null or a text all meet.
class MixedKindDifferential {
 public:
  explicit MixedKindDifferential(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 3) {}
  std::u16string Function() {
    m_loops = 0;
    static const char* const kInit[] = {"0", "1", "7", "2.5", "\"a\"", "\"\"", "a"};
    std::string body = "var p = " + std::string(kInit[Next(7)]) + "; var q = " + kInit[Next(7)] + "; var r = \"\"; ";
    const int statements = 2 + static_cast<int>(Next(4));
    for (int i = 0; i < statements; ++i) body += Statement(2);
    static const char* const kLocal[] = {"p", "q", "r"};
    const std::string text = "return function(int a, int b) {\n" + body + "\nreturn " + kLocal[Next(3)] + "; };";
    return std::u16string(text.begin(), text.end());
  }

 private:
  uint64_t Next(uint64_t n) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state % n;
  }
  std::string Local() {
    static const char* const kLocal[] = {"p", "q", "r"};
    return kLocal[Next(3)];
  }
  std::string Operand() {
    static const char* const kOperand[] = {"a", "b", "1", "-2", "2.5", "\"x\"", "\"yz\"", "(a + 1)", "(b * 0.5)",
                                           "(a < b)", "\"\" + a", "null"};
    return kOperand[Next(sizeof kOperand / sizeof *kOperand)];
  }
  std::string Statement(int depth) {
    switch (depth > 0 ? Next(8) : Next(5)) {
      case 0: case 1: return Local() + " += " + Operand() + "; ";
      case 2: {
        static const char* const kValue[] = {"0", "3", "0.5", "\"t\"", "\"\"", "a", "null"};
        return Local() + " = " + kValue[Next(7)] + "; ";
      }
      case 3: {
        static const char* const kAssign[] = {" -= ", " *= "};
        return Local() + kAssign[Next(2)] + Operand() + "; ";
      }
      case 4: return Local() + " += " + Local() + " + " + Operand() + "; ";
      case 5: return "if (a < b) { " + Statement(depth - 1) + "} else { " + Statement(depth - 1) + "} ";
      default: {
        const std::string i = "i" + std::to_string(m_loops++);
        return "for (var " + i + " = 0; " + i + " < " + std::to_string(1 + Next(5)) + "; " + i + "++) { " +
               Statement(depth - 1) + Statement(depth - 1) + "} ";
      }
    }
  }
  uint64_t m_state;
  int m_loops = 0;
};

TEST_F(BodyDifferentialTest, RandomBodiesOfUntypedLocalsChangingKindGiveTheInterpretersResultsEveryWay) {
  const std::vector<Arg> argumentSets[] = {{I(5), I(2)}, {I(-3), I(9)}, {I(2147483647), I(-1)}};
  int compared = 0;
  for (uint64_t seed = 21; seed <= 24; ++seed) {
    MixedKindDifferential generator(seed);
    for (int n = 0; n < 60; ++n) {
      const std::u16string source = generator.Function();
      Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
      ASSERT_NE(fn, nullptr) << Ascii(source);
      const std::vector<Arg>& args = argumentSets[n % 3];
      const Outcome interpreted = Interpret(fn, args);
      for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
        if (way != kBytecode && way != kModule && n % 4 != 0) continue;
        jit = way;
        std::u16string refused;
        // The first compiled run of some object operations keeps blocks.
        countBlocks = n > 0;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        countBlocks = true;
        if (!refused.empty()) break;  // left to the interpreter
        ++compared;
        EXPECT_EQ(compiled.value, interpreted.value)
            << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source);
        EXPECT_EQ(compiled.message, interpreted.message)
            << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source);
      }
    }
  }
  EXPECT_GT(compared, 100);
}

}  // namespace

namespace qlncs_kavren_differential_test {

// "?:" whose branches are a truth value and a number gives the kind of the
// branch taken, interpreted ("true ? (a > b) : 1" is true, not -1): such a
// conditional is left to the interpreter, unless its value is only the
// condition of a following "?", where both read as zero or not.
class ConditionalKindTest : public StatementRunTest {};

TEST_F(ConditionalKindTest, TruthAndNumberBranchesKeepTheBranchKind) {
  struct Row {
    const char16_t* source;
    bool compiles;
  };
  const Row rows[] = {
      {u"return function(int a, int b) { return true ? (a > b) : 1; };", false},
      {u"return function(int a, int b) { return (a < b) ? 1 : (a > b); };", false},
      {u"return function(int a, int b) { boolean t = a < b; return (a > 0 ? t : b) + 0; };", false},
      {u"return function(int a, int b) { char h = 66; return a > b ? (a > 0 && b > 0) : h; };", false},
      {u"return function(int a, int b) { boolean t = a < b; return a > b ? 3 : t ? 4 : 5; };", true},
      {u"return function(int a, int b) { return a < b ? (a > 0) : b ? 7 : 8; };", true},
  };
  for (const Row& row : rows) {
    Kavren::KSFunctionObject* fn = FunctionOf(row.source);
    ASSERT_NE(fn, nullptr) << Ascii(row.source);
    for (const std::vector<Arg>& args : {std::vector<Arg>{I(5), I(2)}, std::vector<Arg>{I(-1), I(0)}}) {
      const Outcome interpreted = Interpret(fn, args);
      for (Execution way : {kBytecode, kGeneric, kSse2}) {
        jit = way;
        std::u16string refused;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        EXPECT_EQ(refused.empty(), row.compiles) << Ascii(row.source) << " " << Ascii(refused);
        if (refused.empty()) {
          EXPECT_EQ(compiled.value, interpreted.value) << way << " " << Ascii(row.source);
        }
      }
    }
  }
}

}  // namespace
