// Typed locals in a context whose integers are Numbers: literals past 32
// bits, negative ones, the 64-bit edges and the narrow rows stepped past
// their range give the interpreter's value and kind every compiled way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_numbers_mode_local_test {

class NumbersModeLocalTest : public StatementRunTest {
 protected:
  // Interpreted, then every compiled way; the number of compiled runs.
  int Compare(const std::string& body) {
    const std::u16string source = u"return function(int a) {\n" + std::u16string(body.begin(), body.end()) + u"\n};";
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const std::vector<Arg> args = {I(3)};
    const Outcome interpreted = Interpret(fn, args);
    std::u16string refused;
    jit = kBytecode;
    countBlocks = false;
    RunCompiled(fn, args, &refused);
    countBlocks = true;
    int runs = 0;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;
      ++runs;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << body;
    }
    return runs;
  }
};

TEST_F(NumbersModeLocalTest, TypedLocalsGiveTheInterpretersValueAndKind) {
  ks->ModifyOptions(1, 0);
  g_describeIntegerRows = true;
  const char* const rows[] = {
      // literals past 32 bits, negative ones, the 64-bit edges
      "long l = 4294967296; return l;",
      "long l = 4294967297; return l - 4294967296;",
      "long l = 9223372036854775807; return l == 9223372036854775807;",
      "long l = 4294967296; l++; return l - 4294967296;",
      "long l = -4294967296; return l;",
      "long l = -1; return l;",
      "long l = 9223372036854775807; return l;",
      "long l = -9223372036854775807 - 1; return l;",
      "long l = 1; l = 8589934592; return l;",
      "int n = 4294967296; return n;",
      "int n = -2147483647 - 1; return n;",
      "int n = 2147483647; n++; return n;",
      "int n = -2147483647 - 1; n--; return n;",
      "var i = 4294967296; return i;",
      "var i = 9223372036854775807; return i;",
      "uint u = 4294967295; u++; return u;",
      "uint u = 0; u--; return u;",
      "ulong u = 18446744073709551615; return u;",
      "double d = 4294967296; return d;",
      "long l = 4294967296; long m = l * 2; return m;",
      "return 4294967296 * 2 - 8589934591;",
      "var x = 4294967296; x++; return x - 4294967296;",
      "var x = -9223372036854775807 - 1; return x;",
      // the narrow rows stepped past their range
      "byte b = 127; b++; return b;",
      "byte b = -128; b--; return b;",
      "byte b = 127; b = b + 1; return b;",
      "byte b = 127; b += 1; return b;",
      "sbyte b = 127; b++; return b;",
      "ubyte b = 255; b++; return b;",
      "short s = 32767; s++; return s;",
      "short s = -32768; s--; return s;",
      "ushort s = 65535; s++; return s;",
      "char c = 65535; c++; return c;",
      "byte b = 300; return b;",
      "short s = 70000; return s;",
  };
  int compiled = 0;
  for (const char* row : rows) compiled += Compare(row) > 0;
  g_describeIntegerRows = false;
  ks->ModifyOptions(0, 1);
  // Those with a typed integer local are left to the interpreter.
  EXPECT_GT(compiled, 0);
}

}  // namespace qlncs_kavren_numbers_mode_local_test
