// The text join and the empty "{}" literal at their edges: reals the
// interpreter writes in its own ways, texts held twice and grown after,
// appends, long loops, and "{}" in every place a value is read. Each row
// runs interpreted and compiled every way with the same value, message
// and line, and every compiled run gives back the heap blocks it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_join_attack_test {

class JoinAttackTest : public StatementRunTest {
 protected:
  // Interpreted, then every compiled way after one uncounted warming run;
  // the number of compiled runs compared.
  int Compare(const std::string& body, bool moduleOnly = false) {
    const std::u16string source = u"return function(int a) {\n" + std::u16string(body.begin(), body.end()) + u"\n};";
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const std::vector<Arg> args = {I(3)};
    const Outcome interpreted = Interpret(fn, args);
    jit = moduleOnly ? kModule : kBytecode;
    std::u16string refused;
    countBlocks = false;
    RunCompiled(fn, args, &refused);
    countBlocks = true;
    int runs = 0;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      // The bench answers a bounded number of run-time calls: a long
      // loop runs through a module only.
      if (moduleOnly && way != kModule) continue;
      jit = way;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;
      ++runs;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << body;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << body;
    }
    return runs;
  }
};

TEST_F(JoinAttackTest, JoinsAtTheirEdges) {
  const char* const rows[] = {
      // reals the interpreter writes its own ways
      "double d = 1e308; d = d * 10; d = d - d; return \"n\" + d;",
      "double d = 5e-324; return \"d\" + d;",
      "double d = 2.2250738585072014e-308; d = d / 3; return \"d\" + d;",
      "double d = 1e-7; return \"d\" + d;",
      "double d = 0.000001; return \"d\" + d;",
      "double d = 1e20; return \"d\" + d;",
      "double d = 123456789012345680000.0; return \"d\" + d;",
      "double d = 0.1; d = d + 0.2; return \"d\" + d;",
      "double d = -1e-300; d = d * 1e-300; return \"d\" + d;",
      "float f = 1e-7; return \"f\" + f;",
      // elements of real pointers, mixed expressions
      "Float64Pointer p = new Float64Pointer(1); p[0] = 0.1; return \"d\" + p[0];",
      "Float64Pointer p = new Float64Pointer(1); p[0] = 3; return \"d\" + p[0];",
      "Float32Pointer p = new Float32Pointer(1); p[0] = 0.1; return \"f\" + p[0];",
      "int n = 3; return \"k\" + (n * 1.5);",
      "int n = 4; return \"k\" + (n * 0.5);",
      "int n = 3; return \"k\" + (n / 2);",
      "int n = 3; return \"k\" + (n > 2 ? 1 : 2.5);",
      "var i = 3; return \"k\" + (i + 0.5) + (i - 3);",
      "char c = 65; c++; return \"c\" + c;",
      // the number on the left, compound forms
      "var i = 5; return i + \"k\";",
      "int n = 5; return n + \"k\" + n;",
      "var t = \"k\"; var i = -9223372036854775807 - 1; t += i; return t;",
      "String t = \"k\"; double d = 2.5; t += d; t = t + d; return t;",
      "var t = \"\"; var i = 0; while (i < 4) { t = t + i; i++; } return t;",
      // a joined text held twice, then one holder grown
      "var i = 1; var x = \"k\" + i; var y = x; y += \"z\"; return x + \"|\" + y;",
      "var i = 1; var x = \"k\" + i; var y = x; x += i; return x + \"|\" + y;",
      "var i = 7; var x = \"k\" + i; var y = x; y = y + i; x = x + i; return x + \"|\" + y;",
      "var i = 2; var arr = [\"k\" + i]; var x = arr[0]; x += \"w\"; return arr[0] + \"|\" + x;",
      // characters outside the BMP, a text of one surrogate
      "String s = \"\\uD834\"; int n = 0; return s + n;",
      // the integer local past its row's end, or given another kind after
      ("var i = 9223372036854775806; var t = \"\"; for (var k = 0; k < 3; k++) { t = t + (\"k\" + i); i++; }\n"
       "return t;"),
      "var i = 1; var t = \"k\" + i; i = 0.5; t = t + i; return t;",
      "var i = 1; var t = \"k\" + i; i = \"s\"; t = t + i; return t;",
      "int n = 2147483647; n++; return \"k\" + n;",
      // long chains and joins nested in joins, many values live at once
      ("var i = 1; int j = 2; double d = 0.5; long l = -4; byte b = 9;\n"
       "return \"a\" + i + \"b\" + j + \"c\" + d + \"d\" + l + \"e\" + b + \"f\" + (i + j) + \"g\" + (d * 4) + "
       "\"h\" + (l - i) + (\"i\" + (\"j\" + (\"k\" + i)));"),
      ("var i = 5; var t = 0; for (var k = 0; k < 6; k++) { var x = \"k\" + k; var y = x + i; var z = \"z\" + (i * k);\n"
       "if (y == \"k35\") t = t + 100; if (z == \"z25\") t = t + 10; t = t + 1; } return t;"),
      "int n = 2; return \"k\" + Counter.check(n + (\"x\" + n == \"x2\" ? 1 : 0));",
      // the right side raising before the join
      "int n = 4;\nreturn \"k\" + Counter.check(n) + n;",
  };
  int compiled = 0;
  for (const char* row : rows) compiled += Compare(row) > 0;
  EXPECT_GT(compiled, 15);
  // Long loops, every join's text let go.
  const char* const loops[] = {
      "var t = 0; for (var i = 0; i < 100000; i++) { if ((\"k\" + i) == \"k99999\") t = i + 0; } return t;",
      "var t = \"\"; for (int i = 0; i < 100000; i++) t = \"k\" + i; return t;",
      "var t = 0; for (var i = 0; i < 100000; i++) { var m = {}; m.v = i; t += m.v; } return t;",
  };
  for (const char* row : loops) EXPECT_GT(Compare(row, true), 0) << "never compiled: " << row;
}

TEST_F(JoinAttackTest, EmptyHashLiteralsInEveryPlace) {
  const char* const rows[] = {
      "var m = {}; return m;",
      "return {};",
      "var x = [{}, {}]; x[0].a = 1; return x[1].a;",
      "var x = [{}]; return x[0];",
      "var m = a > 2 ? {} : null; return m;",
      "var m = a > 5 ? null : {}; m.k = 4; return m.k;",
      "var m = {}; var n = {}; return m == n;",
      "var m = {}; var n = m; n.q = 3; return m.q;",
      "var m = {}; m.x = {}; m.x.y = 5; return m.x.y;",
      "var m = {}; m[\"k\" + a] = {}; return m[\"k3\"];",
      "var m = {}; m.a = 1; m.b = 2; var t = 0; for (var k in m) t++; return t;",
      "var m = {}; m.a = 1; m.b = \"two\"; var t = \"\"; for (var k in m) t += k; return t;",
      "var m = {}; m.a = 1; m.b = 2; var t = 0; foreach (var v in m) t += v; return t;",
      "var m = {}; return m.length;",
      "var m = {}; return m instanceof Object;",
      "var m = {}; return \"\" + m;",
      "var m = {}; return m + 1;",
      "Object m = ({}); return m;",
      "var m = {}; m = {}; return m;",
      "for (var i = 0; i < 8; i++) { var m = {}; m.v = i; } return a;",
      "return {} == {};",
      "throw {};",
      "return Counter.check({});",
      "var m = {}; return m.a.b;",
      "var m = {}; m[{}] = 1; return m;",
      "var m = {}; return m[\"\" + {}];",
      // empty blocks, not literals
      "{} return a;",
      "{}; return a;",
      "if (a > 1) {} return a;",
      "if (a > 1) {} else {} return a;",
      "while (a < 0) {} return a;",
      "for (var i = 0; i < 3; i++) {} return a;",
      "do {} while (false); return a;",
      "var m = 1; if (a > 1) { {} } return m;",
  };
  // Those in an array literal, a ternary, a "for in" and a block of
  // their own are left to the interpreter.
  int compiled = 0;
  for (const char* row : rows) compiled += Compare(row) > 0;
  EXPECT_GE(compiled, 20);
}

}  // namespace qlncs_kavren_join_attack_test
namespace qlncs_kavren_join_attack_test {
TEST_F(JoinAttackTest, JoinsInAContextWhoseIntegersAreNumbers) {
  ks->ModifyOptions(1, 0);
  const char* const rows[] = {
      "var i = 7; return \"k\" + i;",
      "var i = 9223372036854775807; return \"k\" + i;",
      "int n = -2147483647 - 1; return \"n\" + n;",
      "double d = 2.5; return \"d\" + d;",
      "var t = \"\"; for (var i = 0; i < 5; i++) t = \"k\" + i; return t;",
      "return \"a\" + a;",
  };
  int compiled = 0;
  for (const char* row : rows) compiled += Compare(row) > 0;
  ks->ModifyOptions(0, 1);
  EXPECT_GT(compiled, 0);
}
}  // namespace qlncs_kavren_join_attack_test
