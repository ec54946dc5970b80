// typedef and using namespace compiled from sources: aliases usable as
// types, their errors, and the plain names a using brings for the rest of
// its nest only.
#include <string>
#include <vector>

#include "vantor_function_test.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_namespace.h"

namespace VantorCompilerTest {
namespace vantor_typedef_using_test {

class VantorTypedefUsing : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    // A class C with a public static constant k = 7, and a namespace N with
    // a public static constant n = 11.
    m_class = ScriptClass(u"C");
    ASSERT_TRUE(m_class->DefineObjectAs(u"k", LType(typeInt32, accessPublic | modifierStatic | modifierConst),
                                        new LIntegerObj(m_vm->GetIntegerClass(), 7)));
    auto* scope = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"N");
    ASSERT_TRUE(m_vm->m_globalNamespace->AddObjectAs(u"N", scope));
    LPtr<LNamespace>::Release(scope);
    ASSERT_TRUE(scope->DefineObjectAs(u"n", LType(typeInt32, accessPublic | modifierStatic | modifierConst),
                                      new LIntegerObj(m_vm->GetIntegerClass(), 11)));
  }
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors().front(); }

  LClass* m_class = nullptr;
};

TEST_F(VantorTypedefUsing, AnAliasNamesItsType) {
  Source(
      u"typedef Count = long;\n"
      u"typedef Pair = int[2];\n"
      u"Count twice(Count c) { return c * 2; }\n"
      u"put(twice(21)); put(sizeof(Count)); put(sizeof(Pair));");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{42, 8, 8}));
  const LType* alias = m_vm->m_globalNamespace->GetLocalTypeAs(u"Count");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->m_code, typeInt64);
  ASSERT_TRUE(alias->GetAlias());
  EXPECT_EQ(std::u16string(*alias->GetAlias()), u"Count");
}

TEST_F(VantorTypedefUsing, TypedefErrors) {
  struct Case {
    const char16_t* source;
    int32_t code;
  };
  const Case cases[] = {
      {u"typedef T = int; typedef T = long;", 30},
      {u"void f() { typedef T = int; }", 46},
      {u"typedef 1x = int;", 57},
      {u"typedef T int;", 129},
      {u"typedef T = nosuchtype;", 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.source).ToMultiByte());
    Source(std::u16string(c.source) + u"\nlong after() { return 1; }");
    EXPECT_EQ(FirstError(), c.code) << LString(Text()).ToMultiByte();
    // The declaration stops at its ";": what follows still compiles.
    EXPECT_NE(Global(u"after"), nullptr);
    m_vm->m_globalNamespace->m_types.erase(u"T");
    m_vm->m_globalNamespace->m_functions.erase(u"after");
  }
  // A missing ";" passes over what follows up to the next one.
  Source(u"typedef T = int\nlong after() { return 1; } put(1);");
  EXPECT_EQ(FirstError(), 127);
  m_vm->m_globalNamespace->m_types.erase(u"T");
  // The first definition stays.
  Source(u"typedef T = int; typedef T = long; put(sizeof(T));");
  EXPECT_EQ(Errors(), std::vector<int32_t>{30});
  ASSERT_NE(m_vm->m_globalNamespace->GetLocalTypeAs(u"T"), nullptr);
  EXPECT_EQ(m_vm->m_globalNamespace->GetLocalTypeAs(u"T")->m_code, typeInt32);
}

TEST_F(VantorTypedefUsing, UsingMakesStaticsBareNames) {
  Source(u"using namespace C; using namespace N; put(k); put(n);");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{7, 11}));
  // Function bodies declared after it see the names too.
  Trace().clear();
  Source(u"using namespace C;\nlong g() { return k + 1; }\nput(g());");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{8});
  // Without it the names are unknown.
  Source(u"put(k);");
  EXPECT_EQ(FirstError(), 56);
}

TEST_F(VantorTypedefUsing, AUsingInsideABlockEndsWithIt) {
  Source(u"{ using namespace C; put(k); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{7});
  Source(u"{ using namespace C; put(k); }\nput(k);");
  EXPECT_EQ(FirstError(), 56);
  Source(u"long h() { { using namespace N; } return n; }");
  EXPECT_EQ(FirstError(), 56);
}

TEST_F(VantorTypedefUsing, UsingErrors) {
  struct Case {
    const char16_t* source;
    int32_t code;
  };
  const Case cases[] = {
      {u"using namespace 5;", 32},
      {u"using x;", 129},
      {u"using namespace nowhere;", 56},
      {u"using namespace (1 + 2);", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.source).ToMultiByte());
    Source(std::u16string(c.source) + u"\nlong after() { return 1; }");
    EXPECT_EQ(FirstError(), c.code) << LString(Text()).ToMultiByte();
    EXPECT_NE(Global(u"after"), nullptr);
    m_vm->m_globalNamespace->m_functions.erase(u"after");
  }
  // Without its ";" the using is reported, not refused.
  Source(u"using namespace C");
  EXPECT_EQ(Errors(), std::vector<int32_t>{127});
}

}  // namespace
}  // namespace VantorCompilerTest
