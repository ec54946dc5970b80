// Names as values: locals before namespace members, constants folded and
// statics read at run time, classes, namespaces, function lists and type
// names, the super class searched, and the warnings of deprecated and
// const-typed names.
#include <string>

#include "vantor_call_fixture.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {
namespace vantor_name_resolution_test {

// Compiles short expressions and inspects the resulting value directly, by its kind, its folded
// constant or its class, together with the error and warning numbers the compiler collected. A
// test first puts names into the VM's namespaces, into a class or among the locals, then calls
// Parse, which restarts the compiler and reads one text. Restarting clears the messages but keeps
// those names, so several Parse calls in one test build on each other. Some tests skip Parse and
// ask EvalConstExpr or LookupInNamespace instead.
class VantorNameResolution : public CallFixture {
 protected:
  // The parser goes first, while everything the base fixture set up still exists.
  void TearDown() override {
    m_parser.reset();
    CallFixture::TearDown();
  }
  // Each call starts with empty error and warning lists, so an expectation after it concerns this
  // text alone.
  XValue Parse(const std::u16string& text) {
    Restart();
    // Held in a member rather than a local, so the parser still exists while the test examines the
    // returned value. The next call replaces it.
    m_parser = std::make_unique<LStringParser>(LString(text.c_str(), text.size()));
    LCurrentCompilerScope current(&C());
    XValue value;
    C().ParseExpression(value, *m_parser, nullptr, nullptr, 1);
    return value;
  }
  // The type is int32 whatever the modifiers are. With modifierConst the name folds, without it
  // the name is a static variable. A failed ASSERT_TRUE leaves only this helper: the test is
  // marked failed but runs on.
  void DefineInteger(LNamespace* scope, const char16_t* name, int64_t value, uint32_t modifiers) {
    ASSERT_TRUE(scope->DefineObjectAs(name, LType(typeInt32, modifiers), new LIntegerObj(m_vm->GetIntegerClass(), value)));
  }
  LNamespace* Global() { return m_vm->m_globalNamespace.Ptr(); }

  std::unique_ptr<LStringParser> m_parser;
};

TEST_F(VantorNameResolution, ConstantsFoldAndLocalsHideThem) {
  DefineInteger(Global(), u"g", 5, modifierConst);
  // Precedence shows in the folded result: 5 * 2 + 1 = 11.
  XValue value = Parse(u"g * 2 + 1");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.AsInteger(), 11);
  EXPECT_TRUE(m_compiler->warnings.empty());
  // The local is int64 while the constant is int32, so the type of the next value tells which of
  // the two was found.
  Local(u"g", LType(typeInt64));
  value = Parse(u"g");
  ASSERT_TRUE(Errors().empty());
  EXPECT_FALSE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt64);
  // Outside any compilation the constant folds too.
  LStringParser parser(u"g - 1");
  LValue folded;
  LCompiler::EvalConstExpr(folded, parser, *m_vm, nullptr, nullptr, 1);
  // 5 - 1 = 4: the local g declared above plays no part in this evaluation.
  EXPECT_EQ(folded.AsInteger(), 4);
}

TEST_F(VantorNameResolution, StaticVariablesAreElementsReadAtRunTime) {
  // Modifiers 0 leave out modifierConst, which is all that separates this name from the folding g
  // of the test before.
  DefineInteger(Global(), u"s", 3, 0);
  XValue value = Parse(u"s");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprElementAt);
  EXPECT_FALSE(value->IsConstExpr());
  // Without a code buffer the index cannot be pushed: not constant.
  LStringParser parser(u"s");
  LValue folded;
  LCompiler::EvalConstExpr(folded, parser, *m_vm, nullptr, nullptr, 1);
  // The failed evaluation shows as a null object in the result.
  EXPECT_TRUE(folded.IsNullObject());
}

TEST_F(VantorNameResolution, ClassesNamespacesFunctionsAndTypeNames) {
  EXPECT_EQ(Parse(u"Cmp")->GetConstClass(), m_cmp);
  EXPECT_TRUE(Errors().empty());
  auto* inner = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Inner");
  ASSERT_TRUE(Global()->AddObjectAs(u"Inner", inner));
  LPtr<LNamespace>::Release(inner);
  EXPECT_TRUE(Parse(u"Inner")->IsKind5WithNamespace());
  LFunctionObj* function = MakeFunction(u"twice", LType(typeInt64), {Param(typeInt64)});
  LPtr<LFunctionObj>::Release(Global()->AddFunctionAs(u"twice", function));
  XValue value = Parse(u"twice");
  ASSERT_TRUE(Errors().empty());
  // A function name stands for a list, since one name can have several overloads.
  EXPECT_TRUE(value->IsKind2WithList());
  EXPECT_EQ(value->m_value.m_type.m_class, m_vm->GetFunctionClass());
  ASSERT_TRUE(Global()->DefineTypeAs(u"ConstCmp", LType(m_cmp, modifierConst)));
  ASSERT_TRUE(Global()->DefineTypeAs(u"Number", LType(typeInt32)));
  // The alias still resolves to the class itself; its const modifier only adds warning 175.
  EXPECT_EQ(Parse(u"ConstCmp")->GetConstClass(), m_cmp);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{175});
  Parse(u"Number");  // a primitive alias is no value
  EXPECT_EQ(Errors(), std::vector<int32_t>{56});
}

TEST_F(VantorNameResolution, DeprecatedConstantsWarnWhereUsed) {
  // Both names carry modifierDeprecated, but only the constant is expected to give warning 167;
  // the static variable is read without one.
  DefineInteger(Global(), u"old", 1, modifierConst | modifierDeprecated);
  DefineInteger(Global(), u"oldStatic", 1, modifierDeprecated);
  Parse(u"old");
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{167});
  Parse(u"oldStatic");
  EXPECT_TRUE(m_compiler->warnings.empty());
}

TEST_F(VantorNameResolution, SuperClassesAndAccess) {
  // A constant of the super class is found through the derived class.
  DefineInteger(m_vm->GetObjectClass(), u"objectConstant", 9, modifierConst);
  // The lookup starts at m_cmp, which has no such name itself, and goes on to Object.
  XValue value = C().LookupInNamespace(u"objectConstant", nullptr, m_cmp, nullptr);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->m_value.AsInteger(), 9);
  // A private constant is skipped from outside the class.
  DefineInteger(m_cmp, u"hidden", 2, modifierConst | 3);
  EXPECT_FALSE(C().LookupInNamespace(u"hidden", nullptr, m_cmp, nullptr));
  // From the class's own code it is there; protected ones from derived code.
  Local(u"this", LType(m_cmp));
  value = C().LookupInNamespace(u"hidden", nullptr, m_cmp, nullptr);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->m_value.AsInteger(), 2);
  // "super" of a class whose super class is Object.
  EXPECT_EQ(LCompiler::ClassOfValue(C().GetSuperValue()), m_vm->GetObjectClass());
  Restart();
  // The new function nest declares no this, so there is no object whose super class could be named
  // and the value is empty.
  m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
  EXPECT_FALSE(C().GetSuperValue());
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_name_resolution_test {

using VantorScopeOperators = VantorNameResolution;

// The alias gives these tests a suite name of their own on the same fixture. A leading :: must
// pass over the local g: the local could not fold, while the constant gives 5 + 1 = 6.
TEST_F(VantorScopeOperators, ScopeNamesMembersOfNamespacesAndClasses) {
  DefineInteger(Global(), u"g", 5, modifierConst);
  Local(u"g", LType(typeInt64));
  XValue value = Parse(u"::g + 1");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.AsInteger(), 6);
  auto* inner = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Inner");
  ASSERT_TRUE(Global()->AddObjectAs(u"Inner", inner));
  // The global namespace keeps the object alive from here on, which is why inner can still be used
  // on the next line.
  LPtr<LNamespace>::Release(inner);
  DefineInteger(inner, u"k", 7, modifierConst);
  // "global::" reaches the same namespace as a leading "::", so this is 7 * 5 = 35.
  value = Parse(u"Inner::k * global::g");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.AsInteger(), 35);
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // A missing member and a token that is no name both give 51, after :: as well as after a dot.
  // The operator cases tell an unclosed bracket (66) from a word that is no operator (48) and from
  // operators that cannot be named this way (50).
  const Case cases[] = {
      {u"::nothing", 51},         {u"Inner::7", 51},           {u"Cmp::operator [", 66},
      {u"Cmp::operator .", 50},   {u"Cmp::operator plus", 48}, {u"Cmp::operator ( )", 50},
      {u"Inner.nothing", 51},     {u"Inner. +", 51},
  };
  for (const Case& c : cases) {
    Parse(c.text);
    // Only the statement's first error is shown.
    ASSERT_FALSE(Errors().empty());
    // The streamed number is the length of the text, for example 9 for "::nothing".
    EXPECT_EQ(Errors().front(), c.error) << std::u16string(c.text).size();
    EXPECT_EQ(m_compiler->lines.size(), 1u);
  }
  // A variable has no scope to look into, so :: after it is refused with 33.
  Local(u"x", LType(typeInt32));
  Parse(u"x::y");
  EXPECT_EQ(Errors(), std::vector<int32_t>{33});
  // On a namespace the dot works like ::, and the constant still folds.
  EXPECT_TRUE(Parse(u"Inner.k")->IsConstExpr());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorScopeOperators, OperatorFunctionsOfAClass) {
  LFunctionObj* at = MakeFunction(u"operator []", LType(typeInt64), {Param(typeInt64)}, m_cmp);
  LFunctionObj* atToo = MakeFunction(u"operator []", LType(typeInt64), {Param(typeInt32)}, m_cmp);
  // Both overloads share one name, and the list must hold them in the order they were appended.
  m_cmp->GetFunctionTable().AppendFunction(u"operator []", at);
  m_cmp->GetFunctionTable().AppendFunction(u"operator []", atToo);
  XValue value = Parse(u"Cmp::operator []");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsKind2WithList());
  EXPECT_EQ(value->m_value.m_type.m_class, m_vm->GetFunctionClass());
  ASSERT_EQ(value->m_pFuncList->m_functions.size(), 2u);
  EXPECT_EQ(value->m_pFuncList->m_functions[0].Ptr(), at);
  EXPECT_EQ(value->m_pFuncList->m_functions[1].Ptr(), atToo);
  // The word form finds the namespace's operator function.
  LFunctionObj* plus = MakeFunction(u"operator +", LType(typeInt64), {Param(typeInt64), Param(typeInt64)});
  LPtr<LFunctionObj>::Release(Global()->AddFunctionAs(u"operator +", plus));
  value = Parse(u"operator +");
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(value->IsKind2WithList());
}

TEST_F(VantorScopeOperators, MemberPointerBindsAFunctionValue) {
  Local(u"obj", LType(m_cmp));
  Local(u"f", LType(typeInt32));
  Local(u"fn", LType(m_vm->GetFunctionClass()));
  // An int32 on the right cannot be bound. The same form with a value of the Function class is
  // accepted, with the object as operand 1 and the function as operand 2.
  XValue value = Parse(u"obj.*f");
  EXPECT_EQ(Errors(), std::vector<int32_t>{53});
  value = Parse(u"obj .* fn");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsKind10WithOperands());
  EXPECT_EQ(value->GetOperand1()->m_value.m_type.m_class, m_cmp);
  EXPECT_EQ(value->GetOperand2()->m_value.m_type.m_class, m_vm->GetFunctionClass());
}

}  // namespace
}  // namespace VantorCompilerTest
