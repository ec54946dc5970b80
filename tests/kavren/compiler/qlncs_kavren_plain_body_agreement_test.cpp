// Operators and assignments of the plain body (parameters and "var" locals
// held as objects) where compiled code once differed from the interpreter:
// an object local given a bare variable or itself, a truth value "%" a
// truth value, comparisons with null and undefined, and a real divided by
// an integer zero. Each row runs interpreted and compiled every way
// (bytecode, generic and SSE2 native code, a loaded module) with the same
// value, kind, message and line and the heap balanced, or is left to the
// interpreter where the row says it may be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_plain_body_agreement_test {

class PlainBodyAgreementTest : public StatementRunTest {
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
  Arg Null() { return Arg{Arg::kNull}; }
  // A plain Integer of the 64-bit row (I() makes one of the 32-bit row).
  Arg P(int64_t v) {
    KSObject* o = ks->NewInteger(v, Kavren::kIntegerInt64);
    m_plain.push_back(o);
    Arg a{Arg::kObject};
    a.object = o;
    return a;
  }
  // A truth value of its own for each use (the fixture counts each
  // argument's references).
  Arg Truth(bool value) {
    KSObject* o = ks->NewBoolean(value ? 1 : 0);
    m_plain.push_back(o);
    Arg a{Arg::kObject};
    a.object = o;
    return a;
  }
  std::vector<KSObject*> m_plain;
  // Interpreted against every compiled way; true when at least one way
  // compiled (the others then compiled too).
  bool Compare(const std::string& text, const std::vector<Arg>& args) {
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << text;
    if (!fn) return false;
    SCOPED_TRACE(text);
    const Outcome interpreted = Interpret(fn, args);
    {
      // The first compiled run of some object operations keeps blocks.
      jit = kBytecode;
      countBlocks = false;
      std::u16string refused;
      RunCompiled(fn, args, &refused);
      countBlocks = true;
    }
    bool compiledAny = false;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) {
        EXPECT_FALSE(compiledAny) << "way " << way << " refused: " << Ascii(refused);
        continue;
      }
      compiledAny = true;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way;
    }
    return compiledAny;
  }
};

// An untyped variable (a parameter, a "var" local) given another variable,
// or itself, keeps that variable's holder in the interpreter: a later
// assignment to either shows through both. Such functions are left to the
// interpreter where the other variable changes; the rest compile.
TEST_F(PlainBodyAgreementTest, AVariableGivenAnotherKeepsItsHolder) {
  struct Row {
    const char* body;
    bool compiles;
  };
  const Row rows[] = {
      {"var p = a + 0; a = p; p = a - a; return a;", false},
      {"var p = a + 0; a = p; p = a - a; return p;", false},
      {"var p = a + 0; a = p; return a * 2 + p;", true},  // neither changes after
      {"a = b; b = 7; return a;", false},
      {"a = a; return a;", false},
      {"if (b) a = a; a = 3; return a;", false},
      {"var p = 0.5; p = a; a = p; return p;", false},
      {"var p = 0; p = a; a = 2; return p;", false},
  };
  const std::vector<Arg> sets[] = {{P(3), P(5)}, {D(2.5), P(0)}, {I(4), D(1.5)}, {S(u"x"), P(1)}};
  for (const Row& row : rows) {
    for (const std::vector<Arg>& args : sets) {
      EXPECT_EQ(Compare(std::string("return function(a, b) { ") + row.body + " };", args), row.compiles)
          << row.body;
    }
  }
}

// "==" and "!=" with null or undefined on either side: a variable's holder
// compares null with null, a value (a literal, an operator's result) applies
// its own operator, which raises for a number against null, and undefined
// compares with nothing. The other comparisons raise as the interpreter's.
TEST_F(PlainBodyAgreementTest, ComparisonsWithNullAndUndefinedOnEitherSide) {
  const char* const bodies[] = {
      "return 1 != a;", "return 1 == a;", "return 0.5 != a;", "return 0.5 == a;", "return \"t\" == a;",
      "return null != a;", "return null == a;", "return a != null;", "return a == null;", "return a != b;",
      "return a == b;", "return undefined != a;", "return undefined == a;", "return a != undefined;",
      "return a == undefined;", "return (b + 1) != a;", "return (b * 2) == a;", "return (b + 1) == null;",
      "var p = null; return (b + 1) == p;", "var p = 1; return p != a;", "return (a == b) == a;",
      "return 1 < a;", "return a >= 1;", "return 2 <= a;", "return a > b;",
  };
  const std::vector<Arg> sets[] = {{Null(), P(0)}, {P(3), Null()}, {Null(), Null()}, {P(3), P(3)},
                                   {D(2.5), I(0)}, {S(u"t"), P(1)}};
  for (const char* body : bodies) {
    for (const std::vector<Arg>& args : sets) Compare(std::string("return function(a, b) { ") + body + " };", args);
  }
}

// Truth values in "%" and reals and integers divided by zero, in every
// form (operator, compound assignment, literal and run-time divisors): the
// interpreter's value or its division message.
TEST_F(PlainBodyAgreementTest, TruthValuesInModuloAndDivisionsByZero) {
  const char* const bodies[] = {
      "var t = a < b; return t % t;", "return (a < b) % (a > b);", "var t = a < b; var u = a > b; t %= u; return t;",
      "return a % b;", "return a / 0;", "return a % 0;", "return a / 0.0;", "return a % 0.0;",
      "var z = 0; return a / z;", "var z = 0; return a % z;", "a /= 0; return a;", "a %= 0; return a;",
      "a /= b; return a;", "a %= b; return a;", "var s = a + 0; s /= b; return s;", "return a / (b - b);",
      "return b / 0.0;",
  };
  const std::vector<Arg> sets[] = {{P(3), P(5)},    {P(5), P(0)}, {D(2.5), P(0)}, {D(-0.0), I(0)},
                                   {I(7), D(0.0)},  {D(2.5), D(-0.0)}, {Truth(true), Truth(true)},
                                   {Truth(false), Truth(false)}};
  for (const char* body : bodies) {
    for (const std::vector<Arg>& args : sets) Compare(std::string("return function(a, b) { ") + body + " };", args);
  }
}

}  // namespace qlncs_kavren_plain_body_agreement_test
