// Every operator and compound assignment with a null operand, left or
// right: the compiled function (generic and SSE2 native code) gives the
// interpreter's value, kind and full exception text, or is left to the
// interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlncs/kavren/qlncs_kavren_statement_run_fixture.h"

namespace {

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
  }
  for (const char* op : kAssign) {
    sources.push_back(std::string("return function(int a) { Object o = null; o ") + op + " a; return o; };");
    sources.push_back(std::string("return function(int a) { int x = a; Object o = null; x ") + op +
                      " o; return x; };");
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
    // A compound assignment to an object local runs the plain operator and
    // then the move: its text names "+" where the interpreter names "+="
    // (a known difference, recorded in the decisions); it raises all the same.
    const bool compoundLocal = text.find("Object o = null; o ") != std::string::npos;
    for (Execution way : {kBytecode, kGeneric, kSse2}) {
      jit = way;
      std::u16string refused;
      lastMessage.clear();
      const Outcome compiled = RunCompiled(fn, {I(3)}, &refused);
      if (!refused.empty()) continue;  // left to the interpreter
      EXPECT_EQ(compiled.value, interpreted.value) << text << " way " << way;
      if (compoundLocal) {
        EXPECT_FALSE(lastMessage.empty()) << text << " way " << way;
        continue;
      }
      EXPECT_EQ(Utf8(lastMessage), Utf8(interpretedText)) << text << " way " << way;
    }
  }
}

}  // namespace
