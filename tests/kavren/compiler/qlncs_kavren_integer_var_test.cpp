// "var" locals the compiler keeps as 64-bit integers: each row runs
// interpreted and compiled (bytecode, generic and SSE2 native code) with
// the same value, kind and exception, and names how many of its locals
// the code keeps as integers and how many compiles it took (a local whose
// value or use would leave the interpreter's Integer is given up and the
// function compiled again). A seeded differential runs generated bodies
// of "var" locals over loops, mixed kinds, text and calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_integer_var_test {

class IntegerVarTest : public StatementRunTest {
 protected:
  // Interpreted against every compiled way; the compiler's counts of the
  // bytecode compile.
  // A row left to the interpreter (refused) is compared with nothing.
  void Compare(const std::u16string& source, const std::vector<Arg>& args, int* integers, int* attempts,
               bool refusedToo = false) {
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << Ascii(source);
    const Outcome interpreted = Interpret(fn, args);
    for (Execution way : {kBytecode, kGeneric, kSse2}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (way == kBytecode) {
        *integers = compiler->GetIntegerVarCount();
        *attempts = compiler->GetAttemptCount();
      }
      if (refusedToo) {
        EXPECT_EQ(Ascii(refused), "(silent)") << Ascii(source);
        continue;
      }
      ASSERT_EQ(Ascii(refused), "") << Ascii(source);
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << Ascii(source) << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << Ascii(source);
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << Ascii(source);
    }
  }
};

TEST_F(IntegerVarTest, IntegerLocalsGiveTheInterpretersValuesAndAreGivenUpWhereTheKindChanges) {
  struct Row {
    const char* body;
    int integers;  // "var" locals kept as integers
    int attempts;
    bool refused = false;  // left to the interpreter
  };
  const Row rows[] = {
      {"var s = 0; for (var i = 1; i <= 100; i++) s += i; return s;", 2, 1},
      {"var n = 0; while (n < 5) n = n + 1; return n;", 1, 1},
      // 64-bit wrap, as the Integer's operators wrap.
      {"var s = 4611686018427387904; s = s * 2; s = s * 2; return s;", 1, 1},
      {"var m = 9223372036854775807; m++; return m;", 1, 1},
      {"var i = 2147483647; i++; return i;", 1, 1},
      {"var g = -9223372036854775807 - 1; return g / -1;", 1, 1},
      {"var g = 7; var h = 0; return g / h;", 2, 1},
      {"var g = 7; var h = 0; return g % h;", 2, 1},
      {"var g = 1; return (g << 70) + (g << 63) + (-8 >> g);", 1, 1},
      {"var g = 5; var h = -g; var c = ~h; return g * 100 + h * 10 + c;", 3, 1},
      {"var x = 0; x += a; x *= 3; return x;", 1, 1},
      {"var t = 3; return t < 2.5;", 1, 1},
      {"var t = 3; if (t) return !t; return 1;", 1, 1},
      // An exception mid-loop: the value, message and line of the
      // interpreter, every object released.
      {"var s = 0; for (var i = 0; i < 10; i++) s += 100 / (5 - i); return s;", 2, 1},
      // A real, a truth value, a text, an object or an int parameter given
      // to a local, or a local in a branch of "?:", gives it up.
      {"var s = 0; s += 0.5; return s;", 0, 2},
      // A local combined with an object is given up too (here i, with s
      // an object local after its first attempt).
      {"var s = 0; for (var i = 0; i < 12; i++) { s += i; if (i == 8) s = s + 0.5; } return s;", 0, 3},
      // s keeps d's holder interpreted, and "+=" writes through it.
      {"var s = 0; for (var i = 0; i < 12; i++) { s += i; if (i == 10) s = d; } return s;", 0, 4, true},
      {"var i = 0; i = true; return i;", 0, 2},
      {"var t = 5; t += true; return t;", 0, 2},
      {"var s = 1; var u = s + \"x\"; return u;", 0, 3},
      // A text joined with the integer reads its value: s stays an integer.
      {"var s = 1; var u = \"x\" + s; return u;", 1, 2},
      {"var g = 3; var h = 2.5; return g < h;", 0, 3},
      {"var g = 3; var h = 1; return g > 2 ? g : h;", 0, 3},
      {"var g = 3; var h = g > 2 ? 5 : 7; return g + h;", 2, 1},
      {"var x = 0; x = a; return x;", 0, 2},
      // A local handed on as an object: the interpreter's variable holds
      // its own Integer.
      {"var i = 5; var j = i; i++; return j * 10 + i;", 0, 3},
      {"var i = 5; var j = 0; j = i; j += 2; return j * 10 + i;", 0, 3},
      {"var i = 5; var j = i + 0; i++; return j * 10 + i;", 2, 1},
      {"var i = 5; long j = i; i++; return j * 10 + i;", 1, 1},
      {"var i = 5; Object o = i; i++; return o * 10 + i;", 0, 2},
      {"Int32Pointer p = new Int32Pointer(4); var s = 0; for (var i = 0; i < 4; i++) p[i] = i; "
       "for (var i = 0; i < 4; i++) s += p[i]; return s;", 3, 1},
  };
  const std::vector<Arg> argumentSets[] = {{I(5), D(2.5)}, {I(2147483647), D(-0.75)}};
  for (const Row& row : rows) {
    for (const std::vector<Arg>& args : argumentSets) {
      const std::string text = std::string("return function(int a, double d) { ") + row.body + " };";
      int integers = -1, attempts = -1;
      Compare(std::u16string(text.begin(), text.end()), args, &integers, &attempts, row.refused);
      EXPECT_EQ(integers, row.integers) << row.body;
      EXPECT_EQ(attempts, row.attempts) << row.body;
    }
  }
}

// Compiled with "var" locals as objects only (the option), a function has
// one attempt and keeps no integer local.
TEST_F(IntegerVarTest, TheOptionKeepsEveryVarLocalAnObject) {
  Kavren::KSFunctionObject* fn = FunctionOf(u"return function() { var s = 0; s += 2; return s; };");
  ASSERT_NE(fn, nullptr);
  for (const bool objects : {false, true}) {
    NewBuilder();
    if (objects) compiler->SetOptions(compiler->GetOptions() | Kavren::KSCompiler::kOptionObjectVarLocals);
    MSystem::SParserErrorLogger logger;
    EXPECT_TRUE(compiler->CompileFunction(nullptr, fn->GetPrimaryPrototype(), &logger));
    EXPECT_EQ(logger.GetErrorCount(), 0u);
    EXPECT_EQ(compiler->GetIntegerVarCount(), objects ? 0 : 1);
    EXPECT_EQ(compiler->GetAttemptCount(), 1);
  }
}

class VarBodyGenerator {
 public:
  explicit VarBodyGenerator(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 3) {}
  std::u16string Function() {
    m_loops = 0;
    std::string body = "var p = " + Literal() + "; var q = " + Literal() + "; var r = " + Literal() + "; ";
    const int statements = 2 + static_cast<int>(Next(3));
    for (int i = 0; i < statements; ++i) body += Statement(2);
    const std::string text = "return function(int a, double d) { " + body + "return " + Expression(2) + "; };";
    return std::u16string(text.begin(), text.end());
  }

 private:
  uint64_t Next(uint64_t n) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state % n;
  }
  std::string Literal() {
    static const char* const kLiterals[] = {"0", "1", "-3", "7", "2147483647", "4611686018427387904", "0.5"};
    return kLiterals[Next(sizeof kLiterals / sizeof *kLiterals)];
  }
  std::string Local() {
    static const char* const kLocals[] = {"p", "q", "r"};
    return kLocals[Next(3)];
  }
  std::string Statement(int depth) {
    // One loop at the outer level, a few passes: the bench serves a
    // bounded number of run-time calls, which object locals make many of.
    switch (depth > 1 && m_loops == 0 ? Next(8) : depth > 0 ? Next(5) : Next(4)) {
      case 0: {
        static const char* const kAssign[] = {" = ", " += ", " -= ", " *= ", " /= ", " %= ", " &= ", " |= ",
                                              " ^= ", " <<= ", " >>= "};
        return Local() + kAssign[Next(11)] + Expression(2) + "; ";
      }
      case 1: {
        static const char* const kStep[] = {"++; ", "--; "};
        return Local() + kStep[Next(2)];
      }
      case 2: return Local() + " = " + Local() + " + " + Expression(1) + "; ";
      case 3: return "if (" + Expression(1) + ") " + Local() + " = " + Expression(1) + "; ";
      case 4:
        return "if (" + Expression(2) + ") { " + Statement(depth - 1) + "} else { " + Statement(depth - 1) + "} ";
      case 5: {
        // A loop whose body may change a local's kind after many passes.
        const std::string i = "i" + std::to_string(m_loops++);
        return "for (var " + i + " = 0; " + i + " < " + std::to_string(2 + Next(9)) + "; " + i + "++) { " +
               Statement(depth - 1) + "if (" + i + " == " + std::to_string(Next(8)) + ") " + Statement(0) + "} ";
      }
      case 6: {
        const std::string k = "k" + std::to_string(m_loops++);
        return "var " + k + " = " + std::to_string(Next(8)) + "; while (" + k + " > 0) { " + k + "--; " +
               Statement(depth - 1) + "} ";
      }
      default: return Local() + " = Math.abs(" + Expression(1) + "); ";
    }
  }
  std::string Leaf() {
    static const char* const kLeaves[] = {"p", "q", "r", "a", "d", "0", "1", "-1", "3", "0.25", "true",
                                          "2147483647", "(p < q)", "\"t\"", "(a > 0 ? p : q)"};
    return kLeaves[Next(sizeof kLeaves / sizeof *kLeaves)];
  }
  std::string Expression(int depth) {
    if (depth == 0 || Next(3) == 0) return Leaf();
    static const char* const kBinary[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>",
                                          "<", "<=", ">", ">=", "==", "!="};
    if (Next(6) == 0) return "(-" + Expression(depth - 1) + ")";
    return "(" + Expression(depth - 1) + " " + kBinary[Next(16)] + " " + Expression(depth - 1) + ")";
  }
  uint64_t m_state;
  int m_loops = 0;
};

TEST_F(IntegerVarTest, RandomVarBodiesGiveTheInterpretersResultsCompiled) {
  const SeededCounts counts = CompareSeeded<VarBodyGenerator>(
      {21, 28, 100, {{I(5), D(2.5)}, {I(-3), D(-0.75)}, {I(2147483647), D(1e10)}}, 5, false});
  EXPECT_GT(counts.compared, 100);
  // Most bodies keep some local an integer.
  EXPECT_GT(counts.keptIntegers, 50);
}

}  // namespace qlncs_kavren_integer_var_test
