// Untyped parameters kept as 64-bit integers behind a kind check at the
// entry: a function whose untyped parameters arrive as plain Integers of
// the 64-bit row runs its integer paths inline, any other argument (a
// narrower typed Integer, a real, a text, null, an object) takes the plain
// body. Each row runs interpreted and compiled every way (bytecode,
// generic and SSE2 native code, a loaded module) with the same value,
// kind, exception and line, the heap balanced, and counts which body the
// arguments took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_guarded_parameter_test {

class GuardedParameterTest : public StatementRunTest {
 protected:
  void SetUp() override {
    StatementRunTest::SetUp();
    g_describeIntegerRows = true;
  }
  void TearDown() override {
    g_describeIntegerRows = false;
    for (KSObject* o : m_plain) ks->ReleaseObject(o);
    m_plain.clear();
    StatementRunTest::TearDown();
  }
  // A plain Integer of the 64-bit row, as a "var" variable given an
  // integer holds it (I() makes one of the 32-bit row).
  Arg P(int64_t v) {
    KSObject* o = ks->NewInteger(v, Kavren::kIntegerInt64);
    m_plain.push_back(o);
    m_values.push_back(v);
    Arg a{Arg::kObject};
    a.object = o;
    return a;
  }
  Arg Null() { return Arg{Arg::kNull}; }
  // Interpreted against every compiled way. guarded: the parameters the
  // compile keeps as integers; the kind checks that answered a plain
  // Integer and another kind over the compiled runs.
  struct Result {
    int guarded = -1;
    uint64_t plain = 0, other = 0;
    bool refused = false;
  };
  Result Compare(const std::string& text, const std::vector<Arg>& args) {
    Result result;
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << text;
    if (!fn) return result;
    SCOPED_TRACE(text);
    ResetPlain();
    const Outcome interpreted = Interpret(fn, args);
    const std::vector<int64_t> left = PlainNow();
    {
      // The first compiled run of some object operations keeps blocks.
      jit = kBytecode;
      countBlocks = false;
      std::u16string refused;
      ResetPlain();
      RunCompiled(fn, args, &refused);
      countBlocks = true;
    }
    const uint64_t plain = KavrenPlainIntegerArgumentsForTests();
    const uint64_t other = KavrenOtherArgumentsForTests();
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      ResetPlain();
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (refused.empty()) {
        EXPECT_EQ(PlainNow(), left) << "way " << way;
      }
      if (way == kBytecode) result.guarded = compiler->GetGuardedParameterCount();
      if (!refused.empty()) {
        result.refused = true;
        continue;
      }
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << text << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << text;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << text;
    }
    result.plain = KavrenPlainIntegerArgumentsForTests() - plain;
    result.other = KavrenOtherArgumentsForTests() - other;
    return result;
  }
  // The plain arguments' values back as made (a "++" on a parameter steps
  // the caller's Integer in place), and what the last run left in them.
  void ResetPlain() {
    for (size_t i = 0; i < m_plain.size(); ++i) static_cast<Kavren::KSInteger*>(m_plain[i])->SetValue(m_values[i]);
  }
  std::vector<int64_t> PlainNow() const {
    std::vector<int64_t> now;
    for (KSObject* o : m_plain) now.push_back(static_cast<Kavren::KSInteger*>(o)->GetValue());
    return now;
  }
  std::vector<KSObject*> m_plain;
  std::vector<int64_t> m_values;
};

// Bodies whose untyped parameters stay integers (guarded 2), and the
// argument kinds that take the plain body: each row runs with plain
// Integers (the inline paths, wrap and raises included) and with every
// other kind of argument.
TEST_F(GuardedParameterTest, PlainIntegersRunInlineAndEveryOtherKindTakesThePlainBody) {
  const char* const bodies[] = {
      "return a * b + a - b;",
      "return a < b ? 1 : 2;",
      "if (a == b) return 0; return a > b ? 1 : -1;",
      "var s = 0; for (var i = 0; i < a && i < 40; i++) s += i * b; return s;",
      "var s = 0; var i = 0; while (i < 50 && i < a) { s -= b; i++; } return s;",
      "return a / b;",
      "return a % b + (a << b) + (a >> 3) + (a & b) + (a | 1) + (a ^ b);",
      "var x = a + 0; return -x + ~b;",
      "return a + 0.25;",
  };
  struct ArgumentSet {
    std::vector<Arg> args;
    bool plain;  // both arguments plain Integers
  };
  const ArgumentSet sets[] = {
      {{P(7), P(3)}, true},
      {{P(-5), P(0)}, true},  // divisions by zero raise
      {{P(9223372036854775807), P(2)}, true},  // the 64-bit wrap
      {{P(-9223372036854775807 - 1), P(-1)}, true},
      {{I(7), P(3)}, false},  // a typed narrower Integer row
      {{P(7), D(2.5)}, false},
      {{S(u"x"), P(3)}, false},
      {{P(7), Null()}, false},
  };
  for (const char* body : bodies) {
    for (const ArgumentSet& set : sets) {
      const Result r = Compare(std::string("return function(a, b) { ") + body + " };", set.args);
      EXPECT_FALSE(r.refused) << body;
      EXPECT_EQ(r.guarded, 2) << body;
      // Four compiled runs: every check answered plain, or a check refused
      // each run (the first refused argument ends the checks).
      if (set.plain) {
        EXPECT_EQ(r.plain, 8u) << body;
        EXPECT_EQ(r.other, 0u) << body;
      } else {
        EXPECT_EQ(r.other, 4u) << body;
      }
    }
  }
  // A parameter returned bare may hand back the caller's own object (an
  // array's element): given up, and "a + b" with it, so the plain body
  // only; both ways the interpreter's value.
  for (const ArgumentSet& set : sets) {
    const Result r = Compare("return function(a, b) { a = a + b; return a; };", set.args);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(r.guarded, 0);
    EXPECT_EQ(r.plain + r.other, 0u);
  }
}

// Where the interpreter's parameter shares the caller's Integer or hands
// it on, or script code may run while it is held, the parameter is given
// up, and with it the guarded body (its object operations are run-time
// calls): the results, and what the run leaves in the caller's Integer
// ("++" steps it in place), are the interpreter's.
TEST_F(GuardedParameterTest, HoldersAndScriptCodeKeepTheParameterAnObject) {
  struct Row {
    const char* body;
    int guarded = 0;  // parameters kept
  };
  const Row rows[] = {
      // "++", "--" and compound assignments change the caller's Integer.
      {"a++; return a + b;"},
      {"--b; return a + b;"},
      {"a++; return b;"},
      {"a += 2; return a;"},
      {"b *= 3; return a + b;"},
      {"var j = ++a; j++; return a * 10 + j;"},
      // Handed on: the interpreter's own object goes on.
      {"var x = a; x++; return a * 10 + x;"},
      {"var x = 0; x = b; x++; return b * 10 + x;"},
      {"return a === b;"},
      {"Object o = a; return o;"},
      {"var m = {}; m.k = a; return m.k + b;"},
      // Calls and object operators may run script code.
      {"return Counter.next() + a + b;"},
      {"var s = \"\" + a; return s + b;"},
      // The kind changes mid-loop: given up, the plain body.
      {"for (var i = 0; i < 6; i++) { if (i == 3) a = 2.5; b = b + a; } return b;"},
      {"for (var i = 0; i < 6; i++) { if (i == 3) a = \"t\"; b = a + b; } return b;"},
      {"for (var i = 0; i < 6; i++) { if (i == 3) a = null; } return a;", 1},  // b
      {"if (a > b) a = true; return a;"},
      {"return a > b ? a : b;"},
  };
  for (const Row& row : rows) {
    for (const std::vector<Arg>& args : {std::vector<Arg>{P(7), P(3)}, std::vector<Arg>{P(-2), P(5)},
                                         std::vector<Arg>{I(4), D(1.5)}}) {
      const Result r = Compare(std::string("return function(a, b) { ") + row.body + " };", args);
      if (r.refused) continue;  // left to the interpreter, as before
      EXPECT_EQ(r.guarded, row.guarded) << row.body;
    }
  }
}

// A typed parameter beside untyped ones is bound as before; an exception
// raised by an inline operation leaves with the interpreter's message and
// line, every object released (the fixture's heap count).
TEST_F(GuardedParameterTest, TypedParametersAndRaisesInsideTheGuardedBody) {
  struct Row {
    const char* source;
    std::vector<Arg> args;
    bool guarded;      // the compile keeps a parameter an integer
    bool plainArgs;    // the arguments take the guarded body
  };
  const char* const loop =
      "return function(int n, a, String t) { var s = 0;\n for (var i = 0; i < n; i++)\n s += a / (3 - i);\n "
      "return s; };";
  const char* const modulo = "return function(a, double d) { var s = a + 0;\n s = s % (a - 7);\n return s + d; };";
  const char* const held =
      "return function(a, b) { Object o = new Object(); int k = 0;\n k = a / b;\n return k; };";
  const Row rows[] = {
      {loop, {I(5), P(6), S(u"z")}, true, true},  // raises at the third pass
      {loop, {I(2), P(6), S(u"z")}, true, true},
      {loop, {I(5), I(6), S(u"z")}, true, false},
      {modulo, {P(7), D(0.5)}, true, true},  // raises: 7 % 0
      {modulo, {P(9), D(0.5)}, true, true},
      {modulo, {D(7.5), D(0.5)}, true, false},
      // new Object() is a call: the plain body only.
      {held, {P(1), P(0)}, false, false},
      {held, {P(6), P(3)}, false, false},
  };
  for (const Row& row : rows) {
    const Result r = Compare(row.source, row.args);
    EXPECT_FALSE(r.refused) << row.source;
    EXPECT_EQ(r.guarded > 0, row.guarded) << row.source;
    if (!row.guarded) continue;
    EXPECT_EQ(r.plain > 0, row.plainArgs) << row.source;
    EXPECT_EQ(r.other > 0, !row.plainArgs) << row.source;
  }
}

// Generated bodies over untyped parameters and "var" locals: arithmetic,
// comparisons, bit operators, loops and branches, locals and parameters
// given reals, texts and null mid-loop, with plain Integers at the 64-bit
// ends, narrower ones, reals, texts and null as arguments.
class ParameterBodyGenerator {
 public:
  explicit ParameterBodyGenerator(uint64_t seed) : m_state(seed * 0xA24BAED4963EE407ull + 11) {}
  std::u16string Function() {
    m_loops = 0;
    std::string body = "var p = " + Leaf() + "; ";
    const int statements = 1 + static_cast<int>(Next(4));
    for (int i = 0; i < statements; ++i) body += Statement(2);
    const std::string text = "return function(a, b) {\n" + body + "\nreturn " + Expression(2) + " + (" +
                             Condition() + " ? 1 : 0); };";
    return std::u16string(text.begin(), text.end());
  }

 private:
  uint64_t Next(uint64_t n) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state % n;
  }
  std::string Name() {
    static const char* const kNames[] = {"a", "b", "p"};
    return kNames[Next(3)];
  }
  // Mostly integers; now and then a kind that gives a parameter up (a
  // real, a signed zero, a text, null, a truth value).
  std::string Leaf() {
    static const char* const kIntegers[] = {"a", "b", "p", "a", "b", "0", "1", "-3", "7", "9223372036854775807"};
    static const char* const kOthers[] = {"0.5", "\"t\"", "null", "(a < b)", "(p == b)", "true", "-0.0", "0.0"};
    if (Next(12) == 0) return kOthers[Next(sizeof kOthers / sizeof *kOthers)];
    return kIntegers[Next(sizeof kIntegers / sizeof *kIntegers)];
  }
  // Leaves may be truth values, signed zeros, texts and null: "%" and "/"
  // of them meet the interpreter's raises.
  std::string Expression(int depth) {
    if (depth == 0 || Next(3) == 0) return Leaf();
    static const char* const kBinary[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"};
    return "(" + Expression(depth - 1) + " " + kBinary[Next(10)] + " " + Expression(depth - 1) + ")";
  }
  std::string Condition() {
    static const char* const kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
    return Expression(1) + " " + kCompare[Next(6)] + " " + Expression(1);
  }
  // "a = a" and "a = p" too: a variable given another keeps its holder
  // interpreted, and such functions are left to the interpreter.
  static std::string Assign(const std::string& name, const std::string& value) {
    return name + " = " + value + "; ";
  }
  std::string Statement(int depth) {
    switch (depth > 1 && m_loops == 0 ? Next(7) : Next(5)) {
      case 0: return Assign(Name(), Expression(2));
      case 1: return "p += " + Expression(1) + "; ";
      case 2: return "if (" + Condition() + ") " + Assign(Name(), Expression(1));
      case 3: return Name() + " = " + Name() + " - " + Expression(1) + "; ";
      case 4:
        return "if (" + Condition() + ") { " + Statement(depth - 1) + "} else { " + Statement(depth - 1) + "} ";
      default: {
        const std::string i = "i" + std::to_string(m_loops++);
        return "for (var " + i + " = 0; " + i + " < " + std::to_string(2 + Next(7)) + "; " + i + "++) { " +
               Statement(depth - 1) + "if (" + i + " == " + std::to_string(Next(6)) + ") " + Statement(0) + "} ";
      }
    }
  }
  uint64_t m_state;
  int m_loops = 0;
};

TEST_F(GuardedParameterTest, RandomBodiesOverUntypedParametersGiveTheInterpretersResultsEveryWay) {
  const std::vector<Arg> argumentSets[] = {{P(5), P(2)},
                                           {P(-3), P(9)},
                                           {P(9223372036854775807), P(-1)},
                                           {P(-9223372036854775807 - 1), P(63)},
                                           {I(4), P(2)},
                                           {P(6), D(-0.75)},
                                           {S(u"x"), P(1)},
                                           {P(3), P(-64)},
                                           {Null(), P(4)},
                                           {P(2), Null()}};
  int compared = 0, guarded = 0;
  const uint64_t plainBefore = KavrenPlainIntegerArgumentsForTests();
  for (uint64_t seed = 31; seed <= 40; ++seed) {
    ParameterBodyGenerator generator(seed);
    for (int n = 0; n < 50; ++n) {
      const std::u16string source = generator.Function();
      Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
      ASSERT_NE(fn, nullptr) << Ascii(source);
      const std::vector<Arg>& args = argumentSets[n % (sizeof argumentSets / sizeof *argumentSets)];
      SCOPED_TRACE(Ascii(source));
      const Outcome interpreted = Interpret(fn, args);
      {
        // The first compiled run of some object operations keeps blocks.
        jit = kBytecode;
        countBlocks = false;
        std::u16string refused;
        RunCompiled(fn, args, &refused);
        countBlocks = true;
      }
      for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
        if (way != kBytecode && way != kModule && n % 3 != 0) continue;
        jit = way;
        std::u16string refused;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        if (!refused.empty()) break;  // left to the interpreter
        ++compared;
        if (way == kBytecode && compiler->GetGuardedParameterCount() > 0) ++guarded;
        EXPECT_EQ(compiled.value, interpreted.value) << "seed " << seed << " #" << n << " way " << way << "\n"
                                                     << listing;
        EXPECT_EQ(compiled.message, interpreted.message) << "seed " << seed << " #" << n << " way " << way;
        EXPECT_EQ(compiled.line, interpreted.line) << "seed " << seed << " #" << n << " way " << way;
      }
    }
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(guarded, 60);
  // Runs that went into a guarded body with plain Integers.
  EXPECT_GT(KavrenPlainIntegerArgumentsForTests() - plainBefore, 100u);
}

}  // namespace qlncs_kavren_guarded_parameter_test
