// Function expressions and closures, calls through function values, and
// the messages of the call operator and of function expressions.
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_function_expr_test {

using VantorFunctionExpr = FunctionFixture;

// The call gives 1 * 100 + 3 * 10 + 4 = 134. Had the closure read x at the time of the call, the
// assignment of 9 would make it 194.
TEST_F(VantorFunctionExpr, CapturesAreTakenWhenTheClosureIsMade) {
  LFunctionObj* function = Statements(
      u"long x = 3; long y = 4;"
      u"auto f = function [x, y] (long n) : long { return n * 100 + x * 10 + y; };"
      u"x = 9; return f(1);");
  EXPECT_EQ(Result(function), 134u);
}

TEST_F(VantorFunctionExpr, ClosuresWithoutCapturesAndTheirClasses) {
  LFunctionObj* function = Statements(
      u"auto f = function () : long { return 5; };"
      u"auto g = function () : long { return 5; };"
      u"return f() + g();");
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  EXPECT_EQ(Result(function), 10u);
  // Two equal expressions make two closure classes, both of the plain
  // function class of their signature, each with an argument-less
  // constructor.
  std::vector<LClass*> made;
  // The operand of a push.new word is the class to instantiate, so collecting these operands
  // yields the closure classes in the order the expressions were compiled.
  for (const Word& word : function->m_code->m_code)
    if (word.code == codePushNew) made.push_back(static_cast<LClass*>(word.imop.pointer));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  for (LClass* closure : made) {
    ASSERT_NE(closure->GetSuperClass(), nullptr);
    EXPECT_EQ(closure->GetSuperClass()->m_name, u"Function<long()>");
    const std::vector<LFunctionObj*> constructors = Methods(closure, u"<init>");
    ASSERT_EQ(constructors.size(), 1u);
    EXPECT_TRUE(constructors[0]->m_prototype->m_arguments.empty());
  }
}

// The string is captured ahead of k but never read, so k is only right if the object takes its
// proper place among the captures. f(1) uses the default and gives 1 + 10 + 2 = 13, f(1, 1) gives
// 4, and together they make 17.
TEST_F(VantorFunctionExpr, CapturedObjectsAndParametersReachTheBody) {
  LFunctionObj* function = Statements(
      u"String s = \"abc\"; long k = 2;"
      u"auto f = function [s, k] (long a, long b = 10) : long { return a + b + k; };"
      u"return f(1) + f(1, 1);");
  EXPECT_EQ(Result(function), 17u);
}

TEST_F(VantorFunctionExpr, CallsThroughAFunctionValue) {
  LFunctionObj* function = Statements(u"Function<long(long)> g = null; return g(1);");
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  const std::vector<int32_t> codes = CodesOf(function);
  // The argument, then a copy of g on top, then call.func.
  const auto call = std::find(codes.begin(), codes.end(), codeCallFunc);
  ASSERT_NE(call, codes.end());
  // Guards the look back from the call: without preceding words, call - 1 would step before the
  // start of the list.
  ASSERT_GE(call - codes.begin(), 3);
  EXPECT_EQ(*(call - 1), codePushSlot);
  // The search stops at the call, so getting call back means that no such word came before it. The
  // argument must have been moved into place by then.
  EXPECT_NE(std::find(codes.begin(), call, codeMoveAp), call);
  EXPECT_EQ(std::find(codes.begin(), codes.end(), codeCallVirtual), codes.end());
  // A null function value raises when called.
  EXPECT_TRUE(Run(function).exception);
}

TEST_F(VantorFunctionExpr, StructureMethodsAreCalledDirectlyAndClassMethodsVirtually) {
  // Only the generated code matters here; the function is never run, so the null pointer p does no
  // harm.
  LFunctionObj* direct = Statements(u"TVec* p = null; p.copy(p, 12); return 0;");
  ASSERT_NE(direct, nullptr) << m_messages.ToMultiByte();
  EXPECT_NE(CountOfIn(direct, codeCall), 0);
  EXPECT_EQ(CountOfIn(direct, codeCallVirtual), 0);

  LClass* cls = ScriptClass(u"Shape");
  MakeFunction(u"m", LType(), {Param(typeDouble)}, cls);
  MakeFunction(u"m", LType(), {Param(typeInt32)}, cls);
  LFunctionTable::AddResult added;
  // The two functions made last are taken from the end of m_functions and added in the order they
  // were made, double before int. That order matters, because an int also converts to double and a
  // search that took the first acceptable overload would choose the wrong one.
  cls->AddFunction(added, u"m", m_functions[m_functions.size() - 2].Ptr());
  cls->AddFunction(added, u"m", m_functions.back().Ptr());
  cls->CompleteClass();
  // m(x) with an int x: the exact overload wins over the first acceptable.
  LFunctionObj* virtualCall = Statements(u"int x = 1; m(x); return 0;", LType(typeInt64), cls);
  ASSERT_NE(virtualCall, nullptr) << m_messages.ToMultiByte();
  std::u16string line;
  for (const std::u16string& text : Lines(virtualCall))
    if (text.find(u"call.virtual") != std::u16string::npos) line = text;
  ASSERT_FALSE(line.empty());
  // Keeps substr(48, 4) within the string, since a start beyond its end throws. The note with the
  // callee's signature is expected to begin at that column of the listing.
  ASSERT_GE(line.size(), 48u);
  EXPECT_EQ(line.substr(48, 4), u"  ; ") << LString(line).ToMultiByte();
  EXPECT_NE(line.find(u"m: void(int)"), std::u16string::npos) << LString(line).ToMultiByte();
}

TEST_F(VantorFunctionExpr, PrivateMethodsAreEligibleOnlyInsideTheirClass) {
  LClass* cls = ScriptClass(u"Vault");
  LFunctionObj* open = MakeFunction(u"open", LType(), {Param(typeInt32)}, cls, accessPrivate);
  LFunctionObj* wide = MakeFunction(u"open", LType(), {Param(typeInt32), Param(typeInt32)}, cls, accessPrivate);
  LFunctionTable::AddResult added;
  cls->AddFunction(added, u"open", open);
  cls->AddFunction(added, u"open", wide);
  cls->CompleteClass();
  // Passing the class as the owner compiles the statement as one of its methods, so the private
  // overloads are eligible. The next statement has no owner and is refused with 101 for the same
  // call.
  EXPECT_NE(Statements(u"open(1); return 0;", LType(typeInt64), cls), nullptr) << m_messages.ToMultiByte();

  EXPECT_EQ(Statements(u"Vault v = null; v.open(1); return 0;"), nullptr);
  EXPECT_TRUE(HasMessage(101));
  EXPECT_NE(m_messages.find(u"Vault.open: void(int)"), std::u16string::npos) << m_messages.ToMultiByte();
  EXPECT_NE(m_messages.find(u"Vault.open: void(int,int)"), std::u16string::npos);

  // The candidates are listed even when the statement already failed.
  Restart();
  // Puts the compiler in the state of a statement that has already reported an error. Message 101
  // may then be held back, so both outcomes are accepted below, but the two candidate lines must
  // appear either way.
  C().m_errStatement = 56;
  XValue result;
  const std::vector<int32_t> indices = *cls->m_functionTable.FindVariation(u"open");
  C().CompileClassMethodCall(result, nullptr, cls, indices, {Int(1)});
  EXPECT_TRUE(Errors().empty() || Errors() == std::vector<int32_t>{101});
  int32_t candidates = 0;
  // Counts only lines that begin with the qualified name; a match further along in a line adds
  // nothing.
  for (const auto& text : m_compiler->lines) candidates += text.find(u"Vault.open: ") == 0;
  EXPECT_EQ(candidates, 2);
}

// The code may stand anywhere among the messages, so follow-up errors are allowed. Where a case
// gives a text, it must appear too, which pins down the name or word the message complains about.
TEST_F(VantorFunctionExpr, MessagesOfCallsAndFunctionExpressions) {
  struct Case {
    const char16_t* text;
    int32_t code;
    const char16_t* said;
  };
  const Case cases[] = {
      {u"return 5(1);", 52, nullptr},
      {u"long a = 1; auto f = function [a.b] () {}; return 0;", 96, nullptr},
      {u"auto f = function [q] () {}; return 0;", 56, u"'q'"},
      {u"auto f = function() const {}; return 0;", 31, u"function()const"},
      {u"auto f = function() Bar {}; return 0;", 55, u"'Bar'"},
      {u"auto f = function {}; return 0;", 103, u"'function'"},
      {u"auto f = function() { return 0;", 62, nullptr},
      {u"auto f = function() : long return 1; ; return 0;", 105, nullptr},
      {u"auto f = function(long a long b) {}; return 0;", 79, nullptr},
      // A word where an operator should stand is the expression's own
      // message; a terminator there is the list's.
      {u"auto f = function(long a) : long { return a; }; return f(1 2);", 85, u"'2'"},
      {u"auto f = function(long a) : long { return a; }; return f(1 ; 2);", 79, nullptr},
      {u"auto f = function(long a) : long { return a; }; return f(\"x\");", 98, nullptr},
      {u"auto f = function() : long { return nothing; }; return 0;", 56, u"nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Statements(c.text), nullptr);
    EXPECT_TRUE(HasMessage(c.code)) << m_messages.ToMultiByte();
    if (c.said) {
      EXPECT_NE(m_messages.find(c.said), std::u16string::npos) << m_messages.ToMultiByte();
    }
  }
}

// A comma before the closing bracket adds no argument. f(1, 2,) is 12 and f(3,) takes the default
// for 30 + 7 = 37, so the sum is 12 * 100 + 37 = 1237.
TEST_F(VantorFunctionExpr, ArgumentListsEndAtTheirBracket) {
  LFunctionObj* function = Statements(
      u"auto f = function(long a, long b = 7) : long { return a * 10 + b; };"
      u"return f(1, 2,) * 100 + f(3,);");
  EXPECT_EQ(Result(function), 1237u);
}

// Naming a class after const ties the closure's signature to that class as a const method. Without
// the class name the same form is error 31, as the table of messages above shows.
TEST_F(VantorFunctionExpr, AConstFunctionExpressionIsAMethodOfItsClass) {
  LClass* cls = ScriptClass(u"Owner");
  cls->CompleteClass();
  LFunctionObj* function = Statements(u"auto f = function() const Owner : long { return 1; }; return 0;");
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  // Points into the function's own code, so it is valid only while that code is unchanged. The
  // source holds one function expression, so there is one push.new to find.
  const Word* made = nullptr;
  for (const Word& word : function->m_code->m_code)
    if (word.code == codePushNew) made = &word;
  ASSERT_NE(made, nullptr);
  auto* closure = dynamic_cast<LFunctionClass*>(static_cast<LClass*>(made->imop.pointer));
  ASSERT_NE(closure, nullptr);
  ASSERT_TRUE(closure->m_prototype);
  EXPECT_EQ(closure->m_prototype->m_ownerClass, cls);
  EXPECT_TRUE(closure->m_prototype->IsConstMethod());
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_function_expr_test {

// Calls an operator's function in method form, with the left operand as the object and one
// argument as the right. A missing object gives 54, any count other than one gives 98, and a const
// object is refused with 94 when the operator isn't marked const-safe.
TEST_F(VantorFunctionExpr, OperatorFunctionsCalledAsMethods) {
  LBinaryOperator* minus = m_cmp->FindBinaryOperator(1, LType(m_cmp), 3);
  ASSERT_NE(minus, nullptr);
  // A copy, so that constSafe can be changed from case to case without touching the operator
  // registered in the class.
  LBinaryOperator record = *minus;
  const auto callee = [&](const LBinaryOperator* definition) {
    auto value = std::make_shared<LExprValue>(LType(m_vm->GetFunctionClass()), nullptr, true, false,
                                              LExprValue::exprOperatorDef);
    value->m_pOperatorDef = definition;
    return value;
  };
  struct Case {
    bool self;
    bool constSelf;
    uint8_t constSafe;
    size_t arguments;
    std::vector<int32_t> errors;
  };
  const Case cases[] = {
      {true, false, 1, 1, {}},
      {false, false, 1, 1, {54}},
      {true, false, 1, 0, {98}},
      {true, false, 1, 2, {98}},
      {true, true, 0, 1, {94}},
  };
  for (const Case& c : cases) {
    // The cases have no text to show, so the position in the table identifies a failure. The loop
    // variable must stay a reference for this subtraction to work.
    SCOPED_TRACE(int(&c - cases));
    Restart();
    PushNest(CodeNest::nestBlock);
    record.constSafe = c.constSafe;
    XValue self = c.self ? Local(u"self", LType(m_cmp, c.constSelf ? modifierConst : 0u)) : nullptr;
    if (self) VarOf(self)->m_flagInitialized = true;
    std::vector<XValue> arguments;
    // Two names limit a case to at most two arguments; a larger count would need more entries
    // here.
    const char16_t* names[] = {u"first", u"second"};
    for (size_t i = 0; i < c.arguments; i++) arguments.push_back(Local(names[i], LType(m_cmp)));
    XValue result;
    C().CompileMethodCall(result, self, callee(&record), arguments);
    EXPECT_EQ(Errors(), c.errors);
    if (c.errors.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->m_value.m_type.m_code, typeInt64);
    }
    // The values refer to locals declared in the block opened above, so they are let go before
    // that block is popped.
    result.reset();
    arguments.clear();
    self.reset();
    PopNest();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
