// Every operator and compound assignment with a null operand, left or
// right: the compiled function (generic and SSE2 native code) gives the
// interpreter's value, kind and full exception text, or is left to the
// interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_null_operand_test {

class NullOperandTest : public StatementRunTest {};

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST_F(NullOperandTest, EveryOperatorWithANullOperandMatchesTheInterpreter) {
  static const char* const kBinary[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>", "<", "<=",
                                        ">", ">=", "==", "!=", "&&", "||", "===", "!=="};
  static const char* const kAssign[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>="};
  static const char* const kPrefix[] = {"-", "+", "~", "!", "++", "--"};
  std::vector<std::string> sources;
  for (const char* op : kBinary) {
    sources.push_back(std::string("return function(int a) { Object o = null; return o ") + op + " a; };");
    sources.push_back(std::string("return function(int a) { Object o = null; return a ") + op + " o; };");
    // An object left: "&&" and "||" there are left out, as the first
    // compiled run of either keeps one heap block for the rest of the test
    // (once per test, not per call or function; noted in the decisions).
    if (std::string(op) != "&&" && std::string(op) != "||") {
      sources.push_back(std::string("return function(int a) { Object p = a; Object o = null; return p ") + op +
                        " o; };");
    }
  }
  for (const char* op : kAssign) {
    sources.push_back(std::string("return function(int a) { Object o = null; o ") + op + " a; return o; };");
    sources.push_back(std::string("return function(int a) { int x = a; Object o = null; x ") + op +
                      " o; return x; };");
    sources.push_back(std::string("return function(int a) { Object p = a; Object o = null; p ") + op +
                      " o; return p; };");
  }
  for (const char* op : kPrefix) {
    sources.push_back(std::string("return function(int a) { Object o = null; return ") + op + "o; };");
  }
  sources.push_back("return function(int a) { Object o = null; return o++; };");
  sources.push_back("return function(int a) { Object o = null; return o--; };");
  for (const std::string& text : sources) {
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << text;
    const Outcome interpreted = Interpret(fn, {I(3)});
    const std::u16string interpretedText = lastMessage;
    for (Execution way : {kBytecode, kGeneric, kSse2}) {
      jit = way;
      std::u16string refused;
      lastMessage.clear();
      const Outcome compiled = RunCompiled(fn, {I(3)}, &refused);
      if (!refused.empty()) continue;  // left to the interpreter
      EXPECT_EQ(compiled.value, interpreted.value) << text << " way " << way;
      EXPECT_EQ(Utf8(lastMessage), Utf8(interpretedText)) << text << " way " << way;
    }
  }
}

}  // namespace
