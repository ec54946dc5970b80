// Hostile function sources: every cut of a source, deep nesting of function
// expressions and initialiser lists, huge parameter and argument lists.
#include <cstring>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_function_attack_test {

using VantorFunctionAttack = FunctionFixture;

TEST_F(VantorFunctionAttack, EveryCutOfASourceCompilesWithoutHarm) {
  const auto source = [](const std::u16string& f, const std::u16string& g) {
    return u"long " + f + u"(long a, long b = 2) { return a * 10 + b; }\n" + u"long " + g +
           u"(long n) { auto h = function [n] (long m) : long { return m + n; }; return h(" + f + u"(n)); }\n" +
           u"{ put(" + g + u"(1)); }";
  };
  const std::u16string text = source(u"f", u"g");
  for (size_t cut = 0; cut <= text.size(); cut++) {
    SCOPED_TRACE(cut);
    Source(text.substr(0, cut));
    for (LFunctionObj* function : {Global(u"f"), Global(u"g")}) {
      // A function is either callable or has no code at all.
      if (function && function->m_code) {
        EXPECT_FALSE(function->m_code->m_code.empty());
      }
    }
  }
  // The whole text still works on the same machine (under names of its
  // own: the cut heads stay registered, and an earlier overload wins).
  Trace().clear();
  const std::u16string renamed = source(u"p", u"q");
  Source(renamed);
  EXPECT_EQ(Trace(), std::vector<int64_t>{13}) << LString(Text()).ToMultiByte();
}

TEST_F(VantorFunctionAttack, DeepNestingIsBounded) {
  // Function expressions nested far beyond the bound.
  std::u16string nested;
  const int depth = 2000;
  for (int i = 0; i < depth; i++) nested += u"auto f = function() {";
  for (int i = 0; i < depth; i++) nested += u"};";
  EXPECT_EQ(Statements(nested + u"return 0;"), nullptr);
  EXPECT_FALSE(m_messages.empty());

  // Initialiser lists nested far beyond the bound.
  Restart();
  std::u16string lists(100000, u'[');
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
  LStringParser arrays(LString(lists).c_str());
  LType type;
  LStringParser typeText(u"int[2][2][2][2]");
  ASSERT_TRUE(typeText.NextTypeExpr(type, true, m_vm, nullptr, true, true));
  C().ParseConstInitializer(arrays, type, pointer.Ptr(), nullptr, u";");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorFunctionAttack, HugeParameterAndArgumentLists) {
  const int count = 3000;
  std::u16string parameters;
  std::u16string arguments;
  for (int i = 0; i < count; i++) {
    if (i) {
      parameters += u", ";
      arguments += u", ";
    }
    parameters += u"long a" + std::u16string(LString().IntegerOf(int64_t(i)));
    arguments += u"1";
  }
  Source(u"long wide(" + parameters + u") { return a0 + a" + std::u16string(LString().IntegerOf(int64_t(count - 1))) +
         u"; }\n{ put(wide(" + arguments + u")); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{2});
  ASSERT_NE(Global(u"wide"), nullptr);
  EXPECT_EQ(Global(u"wide")->m_prototype->m_arguments.size(), size_t(count));
}

TEST_F(VantorFunctionAttack, BrokenBodiesAndHeads) {
  struct Case {
    const char16_t* text;
  };
  const Case cases[] = {
      {u"long f1("},
      {u"long f2(long a"},
      {u"long f3(long a) {"},
      {u"long f4(long a) { return a; "},
      {u"long f5(long a) : {"},
      {u"long f6(long a) { return function( ; }"},
      {u"long f7() { return f7(); }"},
      {u"void f8() { auto g = function [g] () {}; }"},
      {u"long f9(long a = \"x\") { return a; }"},
      {u"long f10(long a, long a) { return a; }"},
      {u"long f11() const { return 1; }"},
      {u"int operator"},
      {u"int operator +"},
      {u"void f12() { f12(1, 2, 3); }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(c.text);
  }
  // Calling what came out raises or returns; it never runs broken code.
  for (const char16_t* name : {u"f1", u"f2", u"f3", u"f4", u"f5", u"f6", u"f8", u"f9", u"f12"}) {
    LFunctionObj* function = Global(name);
    if (!function || function->m_code) continue;
    LValue argument(typeInt64, 1);
    EXPECT_TRUE(Run(function, &argument, function->m_prototype->m_arguments.empty() ? 0 : 1).exception)
        << LString(name).ToMultiByte();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
