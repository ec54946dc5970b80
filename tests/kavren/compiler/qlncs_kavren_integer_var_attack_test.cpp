// "var" locals the compiler keeps as 64-bit integers, attacked: the ways
// such a local may be shared, handed on or read, the 64-bit edges of its
// operators, narrower typed integers given to object locals, and the
// repeated compiles of functions whose locals are given up (alone, in a
// module with others, many in one module). Every row runs interpreted and
// compiled (bytecode, generic and SSE2 native code, a loaded module) with
// the same value, Integer row, message and exception line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_integer_var_attack_test {

class IntegerVarAttackTest : public StatementRunTest {
 protected:
  void SetUp() override {
    StatementRunTest::SetUp();
    g_describeIntegerRows = true;
  }
  void TearDown() override {
    g_describeIntegerRows = false;
    StatementRunTest::TearDown();
  }
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  static std::string Function(const std::string& body) { return "return function(int a, double d) { " + body + " };"; }
  // Interpreted against every compiled way; how many compiled ways ran.
  int Compare(const std::string& text, const std::vector<Arg>& args) {
    const std::u16string source = Wide(text);
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << text;
    if (!fn) return 0;
    const Outcome interpreted = Interpret(fn, args);
    int ran = 0;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;  // left to the interpreter
      ++ran;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << text << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << text;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << text;
    }
    return ran;
  }
  void CompareAll(const char* const* rows, size_t count) {
    const std::vector<Arg> argumentSets[] = {{I(5), D(2.5)}, {I(2147483647), D(-0.75)}, {I(-1), D(0)}, {I(64), D(1)}};
    for (size_t i = 0; i < count; ++i)
      for (const std::vector<Arg>& args : argumentSets) Compare(Function(rows[i]), args);
  }
  // The compiler's counts of one bytecode compile of the body, and
  // whether it was left to the interpreter.
  void Counts(const std::string& body, int* integers, int* attempts, bool* refused) {
    const std::u16string source = Wide(Function(body));
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << body;
    *refused = !CompileOnly(fn->GetPrimaryPrototype(), {}).empty();
    *integers = compiler->GetIntegerVarCount();
    *attempts = compiler->GetAttemptCount();
  }
};

// The local handed on, shared, read by members, calls, switches, logic
// and natives that throw.
TEST_F(IntegerVarAttackTest, SharedHandedOnAndReadLocalsGiveTheInterpretersResults) {
  const char* const rows[] = {
      // "===" compares the interpreter's objects.
      "var i = 5; return i === 5;",
      "var i = 5; return 5 === i;",
      "var i = 5; return i === i;",
      "var i = 5; return i !== i;",
      "var i = 5; return i !== 5;",
      "var i = 5; var j = 5; return i === j;",
      "var i = 5; return i === a;",
      "var i = 5; return a === i;",
      "var i = 5; return (i + 0) === 5;",
      "long l = 5; return l === 5;",
      "long l = 5; return l === l;",
      "int k = 5; return k === 5;",
      "long l = 5; long m = 5; return l === m;",
      "return a === a;",
      "return a === 5;",
      "var i = 5; return i == null;",
      "var i = 5; return i != null;",
      "var i = 5; return i == \"5\";",
      // The prefix "++" gives the variable itself, which "=" shares.
      "var i = 5; var j = 0; j = ++i; i++; return j * 10 + i;",
      "var i = 5; var j = ++i; i++; return j * 10 + i;",
      "var i = 5; var j = --i; i++; return j * 10 + i;",
      "var i = 5; var j = ++i; j++; return j * 10 + i;",
      "var i = 5; var j = 0; j = --i; j++; return j * 10 + i;",
      "var i = 5; return ++i + i;",
      "var i = 5; return (++i) * 10 + (++i);",
      "var i = 5; return ++i;",
      "var i = 5; var j = ++(++i); j++; return j * 10 + i;",
      "var i = 5; return (++i) === i;",
      "var i = 5; for (var k = 0; k < 3; ++k) ++i; return i;",
      // Other values of the local handed to another variable.
      "var i = 5; var j = 0; j = i++; i++; return j * 10 + i;",
      "var i = 5; var j = (i += 1); i++; return j * 10 + i;",
      "var i = 5; var j = (i = 7); i++; return j * 10 + i;",
      "var i = 5; var j = 0; j = (i = 7); j++; return j * 10 + i;",
      "var i = 5; var j = 0; j = (i *= 2); j++; return j * 10 + i;",
      "var i = 5; var j = (i++); j++; return j * 10 + i;",
      "var i = 5; var j = +i; j++; return j * 10 + i;",
      "var i = 5; var j = (i); j++; return j * 10 + i;",
      "var i = 5; var j = -(-i); j++; return j * 10 + i;",
      "var i = 5, j = i; i++; return j * 10 + i;",
      "var i = 5; var j = 0; j = i = 7; j++; return j * 10 + i;",
      "var i = 5; return i = 7;",
      "var i = 5; Int32Pointer p = new Int32Pointer(8); p[i] = i; return p[i] "
      "+ i;",
      // Members, switches, logic, natives.
      "var i = 5; return i.toString();",
      "var i = 5; var t = \"\" + i.toString(); i++; return t + i;",
      "var i = 5; switch (i) { case 5: return 1; case 6: return 2; } return 3;",
      "var i = 6; switch (i) { case \"6\": return 1; default: return 2; } "
      "return 3;",
      "var i = 5; return i && 7;",
      "var i = 5; return i || 7;",
      "var i = 0; return i || d;",
      "var i = 5; var j = 0; j = a > 0 && i; i++; return j;",
      "var i = 5; return Math.abs(i) + i;",
      "var i = 5; return Math.max(i, 2.5);",
      "var i = 5; return Math.max(i, a);",
      "var i = 1; var r = Counter.check(i); i++; return r * 10 + i;",
      "var i = 1; for (;;) { i++; Counter.check(i); } return i;",
      "var i = 5; i = Counter.next(); i++; return i;",
      "var i = 5; return (int)i;",
      "var i = 5; return (double)i;",
      // Typed values given to the local.
      "var x = 1; x = a + x; x++; return x;",
      "var x = 1; x = a - x; x--; return x;",
      "var x = 2; x = a * x; return x;",
      "var x = 2; x = a << x; return x;",
      "var x = 2; x = a & x; x += 2147483647; return x;",
      "var x = 2; x = a / x; return x;",
      "var x = 0; x = d > 0 ? 1 : 2; x++; return x;",
      "var x = 0; x = (long)a; x++; return x;",
      "var x = 0; x = (int)x; x++; return x;",
      "var x = 1; x = -a; x--; return x;",
      "var x = 1; x = ~a; x--; return x;",
      "var x = 1; x = a++; x++; return x;",
      "var x = 1; x = ++a; x++; return x;",
      "var x = 1; x = (a += 1); x++; return x;",
      "var x = 1; x = x + (a < 3); return x;",
      "var x = 7; x = x > a; return x;",
      "var x = 7; long l = 3; x = l + a; x++; return x;",
      "var x = 7; long l = 9223372036854775807; x = l; x++; return x;",
      "var s = 2147483640; for (var i = 0; i < 20; i++) s++; return s;",
      "var s = 0; do { s += 3; } while (s < 10); return s;",
  };
  CompareAll(rows, sizeof rows / sizeof *rows);
}

// Overflow at the 64-bit edges, division and remainder of the lowest
// integer by -1 and 0, shifts by 63, 64, more and negative counts.
TEST_F(IntegerVarAttackTest, SixtyFourBitEdgesGiveTheInterpretersResults) {
  const char* const rows[] = {
      "var m = -9223372036854775807 - 1; m--; return m;",
      "var m = -9223372036854775807 - 1; return -m;",
      "var m = -9223372036854775807 - 1; var h = -1; return m / h;",
      "var m = -9223372036854775807 - 1; var h = -1; return m % h;",
      "var m = -9223372036854775807 - 1; return m % -1;",
      "var m = -9223372036854775807 - 1; m %= -1; return m;",
      "var m = -9223372036854775807 - 1; m /= -1; return m;",
      "var m = -9223372036854775807 - 1; var h = -1; m %= h; return m;",
      "var m = -9223372036854775807 - 1; var h = -1; m /= h; return m;",
      "var m = -9223372036854775807 - 1; var h = 0; return m % h;",
      "var m = -9223372036854775807 - 1; var h = 0; m /= h; return m;",
      "var m = -9223372036854775807 - 1; return m * -1;",
      "var m = -9223372036854775807 - 1; return m / a;",
      "var m = 9223372036854775807; return m + 1;",
      "var m = 9223372036854775807; m += m; return m;",
      "var m = 3037000500; return m * m;",
      "var g = 1; var h = 63; return g << h;",
      "var g = 1; var h = 64; return g << h;",
      "var g = 1; var h = -1; return g << h;",
      "var g = -1; var h = 64; return g >> h;",
      "var g = -1; var h = 63; return g >>> h;",
      "var g = -1; var h = 255; return g >> h;",
      "var g = -1; var h = 256; return g << h;",
      "var g = -1; return g >>> 64;",
      "var g = -8; return g >>> 1;",
      "var g = 5; g <<= 64; return g;",
      "var g = 5; g >>= -1; return g;",
      "var g = 5; g >>>= 65; return g;",
      "var g = 1; return g << a;",
      "var g = -1; return g >> a;",
      "var g = -1; return g >>> a;",
      "var g = -9223372036854775807 - 1; g >>= 63; return g;",
      "var g = -9223372036854775807 - 1; g >>>= 63; return g;",
  };
  CompareAll(rows, sizeof rows / sizeof *rows);
}

// Members, scopes, loops with break and continue, exceptions out of
// natives and operators (their lines), kinds mixed into the local.
TEST_F(IntegerVarAttackTest, LoopsThrowsAndMixedKindsGiveTheInterpretersResults) {
  const char* const rows[] = {
      "var i = 5; i.x = 1; return i;",
      "var i = 5; return i.x;",
      "var i = 5; return i[0];",
      "var i = 5; (i)++; return i;",
      "var i = 5; ++(i); return i;",
      "var i = 5; return a > 0 ? (d > 0 ? 1 : i) : 2;",
      "var i = 5; var j = a > 0 ? 1 : 2; return i + j;",
      "var i = 5; return a > 0 && i > 3;",
      "var i = 5; switch (a) { case 5: i = 7; break; default: i = 9; } return i;",
      "var i = 5; switch (i + 0) { case 5: i++; case 6: i++; break; } return i;",
      "var i = 5; var j = 64; i <<= j; return i;",
      "var i = 5; var j = -1; i >>= j; return i;",
      "var i = -5; var j = 65; i >>>= j; return i;",
      "var s = 0; s = s; s++; return s;",
      "var i = 5; i = (i); return i;",
      "var i = 5; return (i = 3, i);",
      "var i; i = 5; i++; return i;",
      "var i = 5; { var j = 0.5; i += 1; } return i;",
      "var s = 0; for (var k = 0; k < 5; k++) { var t = k * 2; s += t; } return s;",
      "var s = 0; for (var k = 0; k < 5; k++) { var t = 0; t += k; if (k == 3) t = 0.5; s += 1; } return s;",
      "var s = 0; for (var k = 0; k < 10; k++) { if (k == 3) continue; if (k == 7) break; s += k; } return s;",
      "var s = 0;\nfor (var k = 0; k < 10; k++) {\n s += Counter.check(k);\n}\nreturn s;",
      "var s = 0;\nvar k = 0;\nwhile (true) {\n k++;\n s = s + 100 / (3 - k);\n}\nreturn s;",
      "var s = 9223372036854775807;\ns++;\nreturn s / 0;",
      "var s = 1; s = Counter.next() + s; s++; return s;",
      "var s = 1; s = s + Counter.next(); return s;",
      "var s = 1; s += Counter.next(); s++; return s;",
      "var s = 1; s += Counter.check(s); return s;",
      "var s = 1; Object o = s + 1; s++; return o;",
      "var s = 1; boolean t = s; return t;",
      "var s = 0; boolean t = s; return t;",
      "var s = 2; if (s) return s; return 0;",
      "var s = 2; while (s) s--; return s;",
      "var s = 3; return !s;",
      "var s = -9223372036854775807 - 1; return ~s;",
      "var s = 3; var t = 0; t = s + 0; t++; return s * 10 + t;",
      "var s = 1; for (var k = 0; k < 70; k++) s = s * 2; return s;",
      "var s = 1; for (var k = 0; k < 70; k++) s *= 3; return s;",
      "var s = 0; s -= -9223372036854775807 - 1; return s;",
      "var s = 5; s %= 0; return s;",
      "var s = 5; s /= 0; return s;",
      "var s = 5; s %= 2.5; return s;",
      "var s = 5; s /= 2.5; return s;",
      "var s = 5; s &= true; return s;",
      "var s = -5; s = s / 2; return s * 10 + (s % 2);",
      "var s = -7; return s % 3;",
      "var s = 7; return s % -3;",
      "var s = 5; return s / 2.0;",
      "var s = 9007199254740993; return s == 9007199254740992.0;",
      "var s = 9007199254740993; return s < 9007199254740992.0;",
      "var s = 5; return s + d;",
      "var s = 5; s = d; return s;",
      "var s = 5; return Math.floor(s);",
      "var s = 5; return Math.min(s, -s);",
      "var s = 5; return Math.abs(-9223372036854775807 - 1 + s * 0);",
      // Elements set from values past 32 bits, "?:" of a number and a truth value, steps in
      // one expression, a declaration inside a case, the intrinsics.
      "var x = 0; x = a > 0 ? 1 : true; return x;",
      "var x = 0; x = a > 0 ? true : 1; return x;",
      "var x = 0; x = a > 0 ? 1 : 2; x++; return x;",
      "var x = 1; return x == true;",
      "var x = -1; return x == true;",
      "var x = 5; return x++ + x;",
      "var x = 5; x = x++ + x; return x;",
      "var x = 5; return x++;",
      "switch (a) { case 5: var t = 1; t++; return t; default: var u = 2; return u; }",
      "var x = 5; x = Math.abs(x - 10); x++; return x;",
      "var x = -9223372036854775807 - 1; x = Math.abs(x); return x;",
      "var x = 5; x = Math.max(x, 3); x++; return x;",
      "var x = 5; x = Math.max(x, 3.5); return x;",
      "var x = 5; x = Math.floor(x); x++; return x;",
  };
  CompareAll(rows, sizeof rows / sizeof *rows);
}

// An untyped variable given another variable keeps that variable's
// holder interpreted: the other's later assignments show through it, and
// its own steps and compound assignments write through to a typed one.
// Compiled, such a function is left to the interpreter; one whose
// variables are not changed so compiles.
TEST_F(IntegerVarAttackTest, AVarGivenAnotherVariableSeesItsLaterChanges) {
  const char* const rows[] = {
      "var q = 255; var r = 0; r = q; q = 5; return r;",
      "var q = 255; var r = q; q = 5; return r;",
      "var q = 255; var r = 0; r = (q += 1); q = 7; return r;",
      "var q = 255; var r = 0; r = ++q; q = 7; return r;",
      "var q = 255; var r = 0; r = (q = 8); q = 7; return r;",
      "var q = 255; var r = 0; r = q++; q = 7; return r;",
      "var q = 255; var r = 0; r = (q); q = 7; return r;",
      "var q = 255; var r = 0; r = (q, q); q = 7; return r;",
      "var q = 255; var r = 0; r = q; r = 7; return q;",
      "var q = 255; var r = 0; r = q; q += 7; return r;",
      "var q = 255; var r = 0; r = q; q++; return r;",
      "var q = 255; Object r = 0; r = q; q = 7; return r;",
      "Object q = 255; var r = 0; r = q; q = 7; return r;",
      "var q = 255; var r = 0; var s = 0; r = q; s = r; s = 1; return q;",
      "var q = 255; var r = 0; r = a > 0 ? q : 1; q = 7; return r;",
      "var q = 255; var r = 0; r = q; q = 0.5; return r;",
      "var q = 255; var r = 0; r = q; q = a; return r;",
      "var q = 255; var r = 0; r = (q += 1); q = r + 1; return r;",
      "var q = 255; q = q++; return q;",
      "var q = 255; var r = 0; r = q; q = q++; return r;",
      "var q = 255; var r = 0; var p = 0; p = (r = q); q = q++; return p;",
      "var p = 1; var r = 0; r = (p *= a); p = 5; return r;",
      "var p = 1; var r = 0; r = (p *= a); p++; return r;",
      "var q = 5; var p = 0; p = (q += 2); q++; return p;",
      "long l = 5; var x = 0; x = l; l = 9; return x;",
      "long l = 5; var x = 0; x = l; l++; return x;",
      "int v = 5; var x = v; x++; return v;",
      "var x = 0; x = a; x++; return x;",
      "var x = 0; x = a; a = 3; return x;",
      "var s = 0; for (var k = 0; k < 3; k++) { var t = 0; t = k; s += t; } return s;",
      "var s = 0; for (var k = 0; k < 3; k++) { s = d; s += k; } return s + d;",
  };
  CompareAll(rows, sizeof rows / sizeof *rows);
  // An element of typed memory is a reference to it interpreted.
  const char* const elements[] = {
      "Int32Pointer p = new Int32Pointer(4); p[2] = 3; var v = 0; v = p[2]; v++; return p[2] + 0;",
      "Int32Pointer p = new Int32Pointer(4); p[2] = 3; var v = 0; v = p[2]; p[2] = 9; return v + 0;",
      "Int32Pointer p = new Int32Pointer(4); p[2] = 3; Object v = 0; v = p[2]; p[2] = 9; return v + 0;",
      "Int64Pointer p = new Int64Pointer(4); p[1] = 3; var v = p[1]; p[1] = 9; return v + 0;",
      "Int64Pointer p = new Int64Pointer(4); p[1] = 3; var v = 0; v = p[1] + 0; p[1] = 9; return v + 0;",
  };
  CompareAll(elements, sizeof elements / sizeof *elements);
  struct Row {
    const char* body;
    bool refused;
  };
  const Row kept[] = {
      {"var q = 255; var r = 0; r = q; q = 5; return r;", true},
      {"var x = 0; x = a; x++; return x;", true},
      {"var q = 255; var r = 0; r = q; q++; return r;", false},
      {"var q = 255; var r = 0; r = q; r = 7; return q;", false},
      {"var x = 0; x = a; return x + 1;", false},
      {"Int64Pointer p = new Int64Pointer(4); p[1] = 3; var v = p[1]; p[1] = 9; return v + 0;", true},
      {"Int64Pointer p = new Int64Pointer(4); p[1] = 3; var v = 0; v = p[1] + 0; p[1] = 9; return v + 0;", false},
  };
  for (const Row& row : kept) {
    int integers = -1, attempts = -1;
    bool refused = false;
    Counts(row.body, &integers, &attempts, &refused);
    EXPECT_EQ(refused, row.refused) << row.body;
  }
}

// The shapes that shared the local's Integer or compared it as an object
// give the local up (a compile more); the others keep it.
TEST_F(IntegerVarAttackTest, ALocalSharedOrComparedAsAnObjectIsGivenUp) {
  struct Row {
    const char* body;
    int integers;
    int attempts;
    bool refused;  // left to the interpreter
  };
  const Row rows[] = {
      {"var i = 5; var j = 0; j = ++i; i++; return j * 10 + i;", 0, 3, false},
      // j is given up too: "--" of the object local i is an object.
      {"var i = 5; var j = --i; i++; return j * 10 + i;", 0, 3, false},
      {"var i = 5; return ++i + i;", 1, 1, false},
      {"var i = 5; for (var k = 0; k < 3; ++k) ++i; return i;", 2, 1, false},
      // Given up, then "===" of an object and a number stays interpreted.
      {"var i = 5; return i === 5;", 0, 3, true},
      {"var i = 5; return 5 !== i;", 0, 3, true},
      {"var i = 5; return i == 5;", 1, 1, false},
  };
  for (const Row& row : rows) {
    int integers = -1, attempts = -1;
    bool refused = false;
    Counts(row.body, &integers, &attempts, &refused);
    EXPECT_EQ(integers, row.integers) << row.body;
    EXPECT_EQ(attempts, row.attempts) << row.body;
    EXPECT_EQ(refused, row.refused) << row.body;
  }
}

// An object local given a narrower typed integer holds an Integer of that
// row compiled, as interpreted: its "++" wraps at the row's width. An
// integer operator's result is the 64-bit row in both.
TEST_F(IntegerVarAttackTest, NarrowIntegersKeepTheirRowInObjectLocals) {
  struct Kind {
    const char* name;
    const char* top;
    const char* bottom;
  };
  const Kind kinds[] = {{"byte", "127", "-128"},
                        {"short", "32767", "-32768"},
                        {"char", "65535", "0"},
                        {"int", "2147483647", "-2147483648"},
                        {"long", "9223372036854775807", "-9223372036854775807 - 1"}};
  const char* const shapes[] = {
      "T v = TOP; var x = 0; x = v; x++; return x;",
      "T v = BOTTOM; var x = 0; x = v; x--; return x;",
      "T v = TOP; var x = v; x++; return x;",
      "T v = TOP; Object x = 0; x = v; x++; return x;",
      "T v = TOP; var x = 0; x = v; x += 1; return x;",
      "T v = TOP; var x = 0; x = v; x = x + 1; return x;",
      "T v = TOP; var x = 0; x = v; x *= 2; return x;",
      "T v = TOP; var x = 0; x = -v; x--; return x;",
      "T v = TOP; var x = 0; x = ~v; x--; return x;",
      "T v = TOP; var x = 0; x = v++; x++; return x;",
      "T v = TOP; return v;",
      "T v = TOP; v++; return v;",
      "T v = BOTTOM; v--; return v;",
      "T v = TOP; var x = 0; x = (T)5; x = v; x++; return x;",
      "var x = 0; x = (T)TOP; x++; return x;",
      "T v = TOP; var x = 0; x = v + 0; x++; return x;",
      "T v = TOP; var x = 0; x = v & v; x++; return x;",
      "T v = TOP; return v + v;",
      "T v = TOP; return v * v;",
      "T v = BOTTOM; return v - 1;",
      "T v = TOP; return v >>> 1;",
      "T v = TOP; T w = v + v; return w;",
      "T v = TOP; var x = 0; x = v + v; x++; return x;",
      "T v = TOP; Object o = v; Object p = o + 1; return p;",
      "T v = TOP; return Counter.check(v);",
  };
  for (const Kind& kind : kinds)
    for (const char* shape : shapes) {
      std::string body = shape;
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"TOP", kind.top}, {"BOTTOM", kind.bottom}, {"T", kind.name}})
        for (size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, key.size(), value);
      Compare(Function(body), {I(5), D(2.5)});
    }
}

// A body of n "var" locals each given a real (one given up per compile)
// and one that stays an integer as long as integer locals are inferred.
std::string GivenUpBody(int n) {
  std::string body = "var keep = 1; ";
  for (int i = 0; i < n; ++i) body += "var p" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  body += "for (var k = 0; k < 3; k++) { keep++; ";
  for (int i = 0; i < n; ++i) body += "p" + std::to_string(i) + " += a; ";
  body += "} ";
  for (int i = 0; i < n; ++i) body += "p" + std::to_string(i) + " += d; ";
  // keep never meets an object, which would give it up as well.
  body += "if (keep != 4) return 0; return p0";
  for (int i = 1; i < n; ++i) body += " + p" + std::to_string(i);
  return body + ";";
}

// The code from the offset on, each naked call's number replaced by its
// name (numbers taken by dropped code stay taken).
std::vector<std::u16string> CodeFrom(ZCSMirel2::ExecutableModuleMaker& maker, uint32_t from) {
  std::vector<uint8_t> bytes(maker.GetCodePosition() - from);
  if (!bytes.empty()) maker.m_streamCode.ReadAt(from, bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<std::u16string> out;
  size_t next = 0;
  for (uint32_t i = 0; i < maker.m_arrayNakedReference.GetLength(); ++i) {
    const uint32_t at = maker.m_arrayNakedReference[i];
    if (at < from || at - from + 4 > bytes.size()) continue;
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(next), bytes.begin() + (at - from));
    uint32_t number = 0;
    std::memcpy(&number, bytes.data() + (at - from), 4);
    const MSystem::SString* name = maker.m_arrayNakedFunction.GetAt(number);
    out.emplace_back(name ? name->GetString() : u"?");
    next = at - from + 4;
  }
  out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(next), bytes.end());
  return out;
}

// Every record of the builder lies inside its code.
void ExpectRecordsInsideTheCode(ZCSMirel2::ExecutableModuleMaker& maker, const std::string& what) {
  const uint32_t end = maker.GetCodePosition();
  for (uint32_t i = 0; i < maker.m_arraySourcePosition.GetLength(); ++i)
    EXPECT_LT(maker.m_arraySourcePosition[i].offsetCode, end) << what;
  for (ZCSMirel2::ExecutableModule::OffsetList* list :
       {&maker.m_arrayCodeRelocation, &maker.m_arrayGlobalRelocation, &maker.m_arrayConstRelocation,
        &maker.m_arraySharedRelocation, &maker.m_arrayClassReference, &maker.m_arrayNakedReference})
    for (uint32_t i = 0; i < list->GetLength(); ++i) EXPECT_LT((*list)[i], end) << what;
  for (auto* table : {&maker.m_tableFunctionReference, &maker.m_tableGlobalReference, &maker.m_tableConstReference,
                      &maker.m_tableSharedReference})
    for (uint32_t i = 0; i < table->GetLength(); ++i)
      for (uint32_t j = 0; j < table->GetValueAt(i).GetLength(); ++j) EXPECT_LT(table->GetValueAt(i)[j], end) << what;
}

// One local given up per compile: after four compiles with integer locals
// the fifth keeps every "var" local an object, with the code, records and
// results of a compile under the option; no compile keeps heap blocks.
TEST_F(IntegerVarAttackTest, TheFifthCompileIsPlainAndTheDroppedCompilesLeaveNothing) {
  for (int n = 1; n <= 6; ++n) {
    const std::string body = GivenUpBody(n);
    SCOPED_TRACE(body);
    const std::u16string source = Wide(Function(body));
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr);
    std::vector<uint32_t> blocks;
    std::vector<std::u16string> code, plain;
    for (int round = 0; round < 3; ++round) {
      for (const bool objects : {false, true}) {
        NewBuilder();
        if (objects) compiler->SetOptions(compiler->GetOptions() | Kavren::KSCompiler::kOptionObjectVarLocals);
        const uint32_t from = maker->GetCodePosition();
        MSystem::SParserErrorLogger logger;
        ASSERT_TRUE(compiler->CompileFunction(nullptr, fn->GetPrimaryPrototype(), &logger));
        EXPECT_EQ(logger.GetErrorCount(), 0u);
        ExpectRecordsInsideTheCode(*maker, body);
        if (objects) {
          plain = CodeFrom(*maker, from);
          EXPECT_EQ(compiler->GetAttemptCount(), 1);
        } else {
          code = CodeFrom(*maker, from);
          EXPECT_EQ(compiler->GetAttemptCount(), std::min(n, 4) + 1);
          EXPECT_EQ(compiler->GetIntegerVarCount(),
                    n < 4 ? 2 : 0);  // keep and k
        }
      }
      if (n >= 4) {
        EXPECT_TRUE(code == plain);
      }
      NewBuilder();  // the compiles' builders gone
      blocks.push_back(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks);
    }
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_EQ(blocks[2], blocks[0]);
    for (const std::vector<Arg>& args : {std::vector<Arg>{I(5), D(2.5)}, std::vector<Arg>{I(2147483647), D(-1)}})
      EXPECT_EQ(Compare(Function(body), args), 4);
  }
}

// Functions compiled one after another into one module, each needing
// several compiles or none: dropping a function's code keeps its
// neighbours', and each runs from the loaded module with the
// interpreter's result; the option compiles each once.
TEST_F(IntegerVarAttackTest, FunctionsCompiledAgainInOneModuleKeepTheirNeighbours) {
  const std::string bodies[] = {
      "var s = 0; for (var i = 0; i < 10; i++) s += i; return s;",
      GivenUpBody(2),
      "var s = 7; s = s * a; return s;",
      GivenUpBody(5),
      GivenUpBody(1),
      "var x = 0; x = a; return x + 1;",
      "var i = 5; var j = 0; j = ++i; i++; return j * 10 + i;",
      "var s = 0; for (var i = 0; i < 4; i++) { s += i; if (i == 2) s = s + "
      "0.5; } return s;",
  };
  const std::vector<Arg> args = {I(2147483647), D(0.25)};
  std::vector<Kavren::KSFunctionObject*> functions;
  std::vector<Outcome> interpreted;
  for (const std::string& body : bodies) {
    const std::u16string source = Wide(Function(body));
    functions.push_back(FunctionOf(source.c_str()));
    ASSERT_NE(functions.back(), nullptr) << body;
    interpreted.push_back(Interpret(functions.back(), args));
  }
  for (const bool objects : {false, true}) {
    auto module = std::make_unique<ZCSMirel2::ExecutableModuleMaker>();
    module->InitializeHeader();
    auto translator = std::make_unique<Kavren::KSCompiler>(ks, module.get());
    if (objects) translator->SetOptions(translator->GetOptions() | Kavren::KSCompiler::kOptionObjectVarLocals);
    int attempts = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
      const std::u16string name = u"f" + Wide(std::to_string(i));
      module->BeginFunction(name.c_str());
      MSystem::SParserErrorLogger logger;
      ASSERT_TRUE(translator->CompileFunction(nullptr, functions[i]->GetPrimaryPrototype(), &logger)) << bodies[i];
      module->EndFunction();
      attempts += translator->GetAttemptCount();
      ExpectRecordsInsideTheCode(*module, bodies[i]);
    }
    EXPECT_EQ(attempts, objects ? 8 : 1 + 3 + 1 + 5 + 2 + 2 + 3 + 3);
    ASSERT_EQ(module->FinishImages(), 0u);
    auto machine = std::make_unique<KavrenMachine>();
    ASSERT_EQ(machine->LoadModule(module.get(), -1), nullptr);
    // Last to first: each entry found by its name, each run alone. The
    // first round warms the run-time's first-use blocks; the second keeps
    // none.
    uint32_t blocks = 0;
    for (int round = 0; round < 2; ++round) {
      if (round == 1) blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      for (size_t i = functions.size(); i-- > 0;) {
        const std::u16string name = u"f" + Wide(std::to_string(i));
        const uint64_t entry = machine->FindFunction(name.c_str());
        ASSERT_NE(entry, 0u) << bodies[i];
        std::vector<KSObject*> arguments = Make(args);
        std::vector<uint64_t> words;
        for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
        ZCSMirel2::ThreadObject* thread = machine->LockSystemContext();
        ASSERT_NE(thread, nullptr);
        thread->m_pKavrenContext = ks;
        const char16_t* text = thread->CallFunction(entry, words.data(), static_cast<uint32_t>(words.size()));
        EXPECT_EQ(text, nullptr) << bodies[i];
        auto* result =
            text
                ? nullptr
                : reinterpret_cast<KSObject*>(static_cast<uintptr_t>(thread->m_registers[ZCSMirel2Processor::REG_ACC]));
        thread->m_pKavrenContext = nullptr;
        machine->UnlockSystemContext(thread);
        EXPECT_EQ(Describe(result), interpreted[i].value) << bodies[i] << (objects ? " (objects)" : "");
        EXPECT_EQ(Ascii(TakeMessage()), interpreted[i].message) << bodies[i];
        ks->ReleaseObject(result);
        for (KSObject* a : arguments) ks->ReleaseObject(a);
      }
    }
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
  }
}

// Bodies of "var" locals over the attack shapes: prefix and postfix steps
// handed to another local, chained and compound assignments as values,
// narrow typed values (new ones: typed locals are never handed on bare,
// whose sharing the interpreter keeps), shifts and divisions by locals at
// the 64-bit edges, "===", natives that throw, loops with break and
// continue.
class AttackBodyGenerator {
 public:
  explicit AttackBodyGenerator(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 11) {}
  std::u16string Function() {
    m_loops = 0;
    std::string body = "byte b = " + Pick({"127", "-128", "5"}) + "; short h = " + Pick({"32767", "-32768"}) +
                       "; char c = 65535; int n = " + Pick({"2147483647", "-2147483648", "a"}) +
                       "; long l = " + Pick({"9223372036854775807", "-9223372036854775807 - 1", "3"}) + "; ";
    body += "var p = " + Literal() + "; var q = " + Literal() + "; var r = " + Literal() + "; ";
    const int statements = 3 + static_cast<int>(Next(4));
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
  std::string Pick(std::initializer_list<const char*> options) { return *(options.begin() + Next(options.size())); }
  std::string Literal() {
    return Pick({"0", "1", "-1", "63", "64", "65", "255", "2147483647", "9223372036854775807",
                 "(-9223372036854775807 - 1)", "0.5"});
  }
  std::string Local() { return Pick({"p", "q", "r"}); }
  std::string Statement(int depth) {
    switch (depth > 1 && m_loops < 2 ? Next(12) : depth > 0 ? Next(10) : Next(8)) {
      case 0:
        return Local() +
               Pick({" = ",
                     " += ", " -= ", " *= ", " /= ", " %= ", " &= ", " |= ", " ^= ", " <<= ", " >>= ", " >>>= "}) +
               Expression(2) + "; ";
      case 1:
        return Local() + Pick({"++; ", "--; "});
      case 2:
        return Local() + " = " + Pick({"++", "--"}) + Local() + "; ";
      case 3:
        return Local() + " = " + Local() + Pick({"++; ", "--; "});
      case 4:
        return Local() + " = (" + Local() + Pick({" += ", " = ", " *= "}) + Expression(1) + "); ";
      case 5:
        return Local() + " = " + Pick({"-b", "~h", "-c", "~n", "-l", "b + h", "c * n", "n + 1", "l - 1"}) + "; ";
      case 6:
        return "if (" + Expression(1) + ") " + Local() + " = " + Expression(1) + "; ";
      case 7:
        return Local() + " = Counter.check(" + Pick({"1", "2", "3", "a"}) + ") + " + Local() + "; ";
      case 8:
        return "if (" + Expression(2) + ") { " + Statement(depth - 1) + "} else { " + Statement(depth - 1) + "} ";
      case 9:
        return Local() + " = " + Local() + "; ";
      default: {
        const std::string i = "i" + std::to_string(m_loops++);
        return "for (var " + i + " = 0; " + i + " < " + std::to_string(2 + Next(6)) + "; " + i + "++) { " +
               Statement(depth - 1) + "if (" + i + " == " + std::to_string(Next(5)) + ") " +
               Pick({"break; ", "continue; ", ""}) + Statement(0) + "} ";
      }
    }
  }
  std::string Leaf() {
    return Pick({"p", "q", "r",  "a",  "d",  "b",    "h",    "c",         "n",        "l",
                 "0", "1", "-1", "64", "63", "0.25", "true", "(p === q)", "(p == q)", "(-9223372036854775807 - 1)"});
  }
  std::string Expression(int depth) {
    if (depth == 0 || Next(3) == 0) return Leaf();
    if (Next(8) == 0) return "(" + Pick({"-", "~", "!"}) + Expression(depth - 1) + ")";
    return "(" + Expression(depth - 1) + " " +
           Pick({"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>", "<", ">=", "==", "!="}) + " " +
           Expression(depth - 1) + ")";
  }
  uint64_t m_state;
  int m_loops = 0;
};

TEST_F(IntegerVarAttackTest, RandomAttackBodiesGiveTheInterpretersResultsCompiled) {
  const SeededCounts counts = CompareSeeded<AttackBodyGenerator>(
      {101, 124, 60, {{I(5), D(2.5)}, {I(-1), D(-0.75)}, {I(2147483647), D(1e10)}}, 4, true});
  // Bodies that hand a changed local to another are left interpreted.
  EXPECT_GT(counts.compared, 100);
}

}  // namespace qlncs_kavren_integer_var_attack_test
