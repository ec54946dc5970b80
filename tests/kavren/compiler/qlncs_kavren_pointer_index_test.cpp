// Elements of typed pointers read and written by an index known only at
// run time: an index below 0 or from 2^32 on, or one whose scaled offset
// would carry into the pointer's mapping word, raises the interpreter's
// exception compiled too (the same value, message and line), every way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_pointer_index_test {

class PointerIndexTest : public StatementRunTest {};

TEST_F(PointerIndexTest, IndicesOutsideThirtyTwoBitsRaiseTheInterpretersException) {
  struct Row {
    const char* body;
    bool raises;
  };
  const Row rows[] = {
      {"Int32Pointer p = new Int32Pointer(4); long i = 4294967296; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = 4294967297; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = -4294967296; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = -1; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = 9223372036854775807; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = -9223372036854775807 - 1; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); var i = 4294967296; return p[i];", true},
      {"Int32Pointer p = new Int32Pointer(4); return p[a];", true},  // a is -1
      {"Int32Pointer p = new Int32Pointer(4); p[2] = 7; long i = 4294967298; p[i] = 3; return p[2];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = 4294967296; p[i] += 3; return p[0];", true},
      {"Int32Pointer p = new Int32Pointer(4); long i = 4294967296; p[i]++; return p[0];", true},
      // In range, but the scaled offset passes 2^32.
      {"Float64Pointer f = new Float64Pointer(4); long i = 2147483648; return f[i];", true},
      {"Int16Pointer h = new Int16Pointer(4); long i = 4294967295; return h[i];", true},
      // An index reaching 2^32 in a loop: that pass raises (the index
      // wrapped into the pointer's mapping word before).
      {"Int32Pointer p = new Int32Pointer(4); var s = 0; for (long i = 0; i < 3; i++) "
       "{ s += 1; p[i * 4294967296] = s; } return s;", true},
      {"Int32Pointer p = new Int32Pointer(4); var s = 0; for (var i = 4294967294; i < 4294967297; i++) "
       "{ s += 1; p[(i - 4294967294) * 2147483648] = s; } return s;", true},
      {"Int32Pointer p = new Int32Pointer(4); var s = 0; for (long i = 0; i < 4; i++) p[i] = i * 3; "
       "for (long i = 0; i < 4; i++) s += p[i]; return s;", false},
      {"Int32Pointer p = new Int32Pointer(4); long i = 3; p[i] = 9; return p[i] + p[3];", false},
      // A pointer moved before its start by arithmetic: reading it raises.
      {"Int32Pointer p = new Int32Pointer(4); var q = p - 1; return q[0];", true},
      {"Int32Pointer p = new Int32Pointer(4); var q = p + 5; return q[0];", true},
      {"Int32Pointer p = new Int32Pointer(4); var q = p - 1; q[0] = 3; return p[0];", true},
      {"Int32Pointer p = new Int32Pointer(4); long n = 5; var q = p + n; return 1;", true},
      {"Int32Pointer p = new Int32Pointer(4); long n = -1; var q = p + n; return 1;", true},
      {"Int32Pointer p = new Int32Pointer(4); long n = 1; var q = p - n; return 1;", true},
      {"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 1; q -= 2; return 1;", true},
      {"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 3; q += 2; return 1;", true},
      {"Int32Pointer p = new Int32Pointer(4); var s = 0; Int32Pointer q = p; "
       "for (var i = 0; i < 6; i++) { s += 1; q += 1; } return s;", true},
      // Moves the window allows.
      {"Int32Pointer p = new Int32Pointer(4); var q = p + 2; q[1] = 5; return p[3];", false},
      {"Int32Pointer p = new Int32Pointer(4); long n = 4; var q = p + n; return 1;", false},
      {"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 3; q -= 3; q[0] = 4; return p[0];", false},
      // A negative constant index raises in the interpreter: left there.
      {"Int32Pointer p = new Int32Pointer(4); return p[-1];", true},
  };
  for (const Row& row : rows) {
    const std::string text = std::string("return function(int a, double d) { ") + row.body + " };";
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << row.body;
    const std::vector<Arg> args = {I(-1), D(1)};
    const Outcome interpreted = Interpret(fn, args);
    EXPECT_EQ(!interpreted.message.empty(), row.raises) << row.body;
    int ran = 0;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;  // left to the interpreter
      ++ran;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << row.body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << row.body;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << row.body;
    }
    // Only the negative constant is left to the interpreter.
    EXPECT_EQ(ran, std::string(row.body).find("p[-1]") == std::string::npos ? 4 : 0) << row.body;
  }
}

}  // namespace qlncs_kavren_pointer_index_test
