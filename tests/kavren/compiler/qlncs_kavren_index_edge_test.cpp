// Typed-pointer elements read and written at the edges of the index
// checks: every element size, indices of every integer kind at -1, 2^31,
// 2^32 - 1, 2^32 and the 64-bit ends, offsets that reach 2^32 with a
// sub-pointer's displacement, and loops that step over the edge. Each row
// runs interpreted and compiled (every way) with the same value, message
// and line, and gives back every heap block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_index_edge_test {

class IndexEdgeTest : public StatementRunTest {
 protected:
  // The interpreter's outcome against every compiled way; how many ran.
  int Compare(const std::string& body, const std::vector<Arg>& args) {
    const std::string text = "return function(int a) {\n" + body + "\n};";
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const Outcome interpreted = Interpret(fn, args);
    EXPECT_NE(interpreted.message, "") << "the interpreter raised nothing: " << body;
    int ran = 0;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;  // left to the interpreter
      ++ran;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << body;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << body;
    }
    return ran;
  }
};

TEST_F(IndexEdgeTest, EveryElementSizeAndIndexKindRaisesAtTheEdges) {
  struct Pointer {
    const char* name;
    int size;
  };
  const Pointer pointers[] = {{"Int8Pointer", 1},    {"Uint8Pointer", 1},  {"Int16Pointer", 2},
                              {"Uint16Pointer", 2},  {"Int32Pointer", 4},  {"Uint32Pointer", 4},
                              {"Int64Pointer", 8},   {"Float32Pointer", 4}, {"Float64Pointer", 8}};
  struct Access {
    const char* text;
    // The smallest element whose offset reaches 2^32 (an offset inside 32
    // bits past the buffer's end is the memory fault compiled code keeps).
    int size;
  };
  // The index's declaration and the element access (p is the pointer);
  // a is -1.
  const Access accesses[] = {
      {"int i = -1; return p[i];", 1},
      {"int i = a; p[i] = 1; return 0;", 1},
      {"short i = -1; return p[i];", 1},
      {"byte i = -1; return p[i];", 1},
      {"var i = -1; return p[i];", 1},
      {"return p[a];", 1},
      {"return p[a * 2];", 1},
      {"p[a] += 1; return 0;", 1},
      {"p[a]++; return 0;", 1},
      {"long i = 4294967295; return p[i];", 2},
      {"long i = 4294967295; p[i] = 2; return 0;", 2},
      {"long i = 4294967296; return p[i];", 1},
      {"long i = 2147483648; return p[i];", 2},
      {"long i = a + 4294967297; return p[i];", 1},
      {"return p[a + 4294967297];", 1},
      {"p[a + 4294967296] = 3; return 0;", 2},
      {"long i = a; i = i * 2147483648; return p[i];", 1},
      {"long i = a; i = i * -2147483648; return p[i];", 2},
      {"long i = -9223372036854775807 - 1; return p[i];", 1},
      {"long i = 9223372036854775807; return p[i];", 1},
      // A sub-pointer moved far on by a displacement, then indexed.
      {"var q = p + 1; long i = 4294967295; return q[i];", 1},
      {"var s = 0; for (long i = 4294967290; i < 4294967300; i++) { s++; p[i] = s; } return s;", 2},
      {"var s = 0; for (int i = 1; i > -3; i--) { s++; p[i] = s; } return s;", 1},
  };
  for (const Pointer& pointer : pointers) {
    for (const Access& access : accesses) {
      if (pointer.size < access.size) continue;
      const std::string name = pointer.name;
      const std::string body = name + " p = new " + name + "(4);\n" + access.text;
      // A real element stepped by "++" is left to the interpreter.
      const bool left = name.find("Float") == 0 && std::string(access.text).find("p[a]++") == 0;
      EXPECT_EQ(Compare(body, {I(-1)}), left ? 0 : 4) << body;
    }
  }
}

}  // namespace qlncs_kavren_index_edge_test
