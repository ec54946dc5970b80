// Calls: the argument layout with defaults and its stops, the checks of
// this and of fetch_addr pointers, the result after the call word, calls
// folded at compile time (also virtual ones) in a context of their own, and
// the deprecation warning.
#include <thread>

#include "vantor_call_fixture.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace vantor_code_call_test {

class VantorCodeCall : public CallFixture {
 protected:
  // sum(int a, int b = 2): a + b, evaluable at compile time when constExpr.
  LFunctionObj* Sum(uint8_t constExpr, uint32_t modifiers = accessPublic) {
    LFunctionObj* f = MakeFunction(u"sum", LType(typeInt32), {Param(typeInt32), Param(typeInt32, 2)}, nullptr,
                                   modifiers);
    f->SetNativeEntry([](LContext& context) {
      LNativeArguments arguments(context);
      const int64_t a = arguments.NextInt64();
      const int64_t b = arguments.NextInt64();
      context.rval = LValue(typeInt32, uint64_t(a + b));
    }, constExpr);
    return f;
  }
};

TEST_F(VantorCodeCall, ArgumentsAreLaidOutWithTheirDefaults) {
  XValue result;
  C().CompileFunctionCall(result, Sum(0), {LExprValue::ConstInteger(1)}, nullptr);
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codeMoveAp, codePushImop, codePushImop, codeCall, codePopFree,
                                           codePushRval}));
  EXPECT_EQ(Code()[0].imm, 0);
  EXPECT_EQ(Code()[1].imop.word, 1u);
  EXPECT_EQ(Code()[2].imop.word, 2u);
  EXPECT_EQ(Code()[3].imop.pointer, m_functions.back().Ptr());
  EXPECT_EQ(Code()[4].imm, 2);  // the arguments go after the call
  ASSERT_TRUE(result);
  EXPECT_EQ(result->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(C().GetStackIndex(result), 0);

  // Run: the returned value is the sum.
  Restart();
  XValue sum;
  XValue seven = C().PushConstPrimitive(typeInt32, 7);
  C().CompileFunctionCall(sum, Sum(0), {seven}, nullptr);
  seven.reset();
  C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(sum)), 0, typeInt32, Stack().GetCount());
  C().AddCode(codeReturn);
  const auto run = Run(Function());
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 9u);

  // A void callee leaves no result word.
  Restart();
  XValue none;
  C().CompileFunctionCall(none, MakeFunction(u"v", LType(), {}), {}, nullptr);
  EXPECT_EQ(CountOf(codePushRval), 0);
  EXPECT_TRUE(none && none->IsConstExpr() && none->m_value.m_type.IsPlainObject());
}

// Object defaults and object constants reach the callee as objects the
// caller's stack owns: a run leaves no object behind (the fixture's count).
TEST_F(VantorCodeCall, ObjectArgumentsAreOwnedByTheCallersStack) {
  LPtr<LObject> text(new LStringObj(m_vm->GetStringClass(), u"default"));
  LFunctionObj* f = MakeFunction(u"f", LType(typeInt32), {Param(typeInt32), LValue(LType(m_vm->GetStringClass()), text)});
  f->SetNativeEntry([](LContext& context) {
    LNativeArguments arguments(context);
    arguments.NextInt64();
    context.rval = LValue(typeInt32, uint64_t(arguments.NextString().size()));
  }, 0);
  XValue result;
  C().CompileFunctionCall(result, f, {StackInt()}, nullptr);
  C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(result)), 0, typeInt32, Stack().GetCount());
  C().AddCode(codeReturn);
  ASSERT_TRUE(Errors().empty());
  // The word the stack int stands for.
  m_code->m_code.insert(m_code->m_code.begin(), MakeWord(codePushImop, 0, 0, typeInt32, 0, 3));
  for (int i = 0; i < 3; i++) {
    const auto run = Run(Function());
    EXPECT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, 7u);
  }
}

TEST_F(VantorCodeCall, LayoutStopsBeforeAnyWord) {
  // A position without default: 103, no "move ap".
  LFunctionObj* noDefault = MakeFunction(u"g", LType(), {ObjectParam(LType())});
  EXPECT_FALSE(C().PushCallArguments(*noDefault->m_prototype, {}, nullptr));
  EXPECT_EQ(Errors(), std::vector<int32_t>{103});
  EXPECT_EQ(CountOf(codeMoveAp), 0);

  // Methods: without this 54; a non-const method on a const object 95, a
  // const one compiles; a structure method through fetch_addr 115.
  LFunctionObj* plain = MakeFunction(u"m", LType(), {}, m_cmp);
  LFunctionObj* constant = MakeFunction(u"k", LType(), {}, m_cmp, accessPublic | modifierConst);
  LFunctionObj* member = MakeFunction(u"s", LType(), {}, m_tvec);
  struct Case {
    LFunctionObj* function;
    bool self;
    LType type;
    int32_t error;
  };
  const Case cases[] = {
      {plain, false, LType(), 54},
      {plain, true, LType(m_cmp, modifierConst), 95},
      {constant, true, LType(m_cmp, modifierConst), 0},
      {member, true, PointerTo(LType(m_tvec), modifierFetchAddr), 115},
  };
  for (const Case& k : cases) {
    Restart();
    XValue result;
    C().CompileFunctionCall(result, k.function, {}, k.self ? StackOf(k.type) : nullptr);
    if (k.error) {
      EXPECT_EQ(Errors(), std::vector<int32_t>{k.error}) << &k - cases;
      EXPECT_EQ(CountOf(codeMoveAp), 0);
      EXPECT_EQ(CountOf(codeCall), 0);
    } else {
      EXPECT_TRUE(Errors().empty());
      EXPECT_EQ(CountOf(codeCall), 1);
    }
  }
  EXPECT_TRUE(Said(u"fetch_addr ポインタから構造体のメンバ関数を呼び出すことはできません"));
}

TEST_F(VantorCodeCall, FetchAddrPointersWarnAndStopNothing) {
  LFunctionObj* take = MakeFunction(u"t", LType(), {ObjectParam(PointerTo(LType(typeInt32), modifierFetchAddr))});
  XValue result;
  C().CompileFunctionCall(result, take, {StackOf(PointerTo(LType(typeInt32), modifierFetchAddr))}, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{116});
  EXPECT_EQ(CountOf(codeCall), 1);

  // A fetch_addr local declared in an enclosing nest: 163 at level 1, once
  // per call.
  Restart();
  Local(u"f", PointerTo(LType(typeInt32), modifierFetchAddr));
  Local(u"g", PointerTo(LType(typeInt32), modifierFetchAddr));
  PushNest(CodeNest::nestBlock);
  for (int i = 0; i < 2; i++) C().CompileFunctionCall(result, MakeFunction(u"v", LType(), {}), {}, nullptr);
  EXPECT_EQ(m_compiler->warnings, (std::vector<int32_t>{163, 163}));
  EXPECT_EQ(m_compiler->warningLevels, (std::vector<int32_t>{1, 1}));
  PopNest();
}

TEST_F(VantorCodeCall, ArgumentsThatDoNotFitAreReported) {
  XValue result;
  XValue self = StackOf(LType(m_cmp));
  C().CompileFunctionCall(result, Sum(1), {Int(1), Int(2), Int(3)}, self);
  EXPECT_EQ(Errors(), std::vector<int32_t>{98});
  EXPECT_TRUE(Said(u"'sum' : 関数の引数が適合しません (int,int,int)"));
  EXPECT_EQ(result, self);
  EXPECT_EQ(CountOf(codeMoveAp), 0);
  // A missing argument record: 35, nothing laid out.
  Restart();
  C().CompileFunctionCall(result, Sum(0), {StackInt(), nullptr}, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{35});
  EXPECT_EQ(CountOf(codeMoveAp), 0);
  Restart();
  C().CompileFunctionCall(result, nullptr, {}, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{98});
  Restart();
  C().CompileVirtualCall(result, StackOf(LType(m_cmp)), m_cmp, 1 << 30, {});
  EXPECT_EQ(Errors(), std::vector<int32_t>{98});
  EXPECT_TRUE(Code().size() <= 1u);  // the chain of the this value only
  // A constructor is shown by its class's name.
  Restart();
  LFunctionObj* init = MakeFunction(u"<init>", LType(), {}, m_cmp);
  C().CompileFunctionCall(result, init, {Int(1)}, nullptr);
  EXPECT_TRUE(Said(u"'Cmp'"));
}

TEST_F(VantorCodeCall, CompileTimeCallsFoldOverConstants) {
  XValue result;
  LContext* before = LContext::GetCurrent();
  C().CompileFunctionCall(result, Sum(1), {Int(40), Int(2)}, nullptr);
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(result && result->IsConstExpr());
  EXPECT_EQ(result->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(result->m_value.m_slot, 42u);
  EXPECT_EQ(LContext::GetCurrent(), before);

  // One argument on the stack: the pushes and the call.
  Restart();
  C().CompileFunctionCall(result, Sum(1), {StackInt()}, nullptr);
  EXPECT_EQ(CountOf(codeCall), 1);
  EXPECT_EQ(CountOf(codeMoveAp), 1);

  // A callee that throws: 97 with the exception's class, and the context
  // before the call is current again.
  Restart();
  LFunctionObj* thrower = MakeFunction(u"boom", LType(typeInt32), {});
  thrower->SetNativeEntry([](LContext&) { LContext::ThrowRuntimeErrorOnCurrent(9); }, 1);
  C().CompileFunctionCall(result, thrower, {}, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  EXPECT_TRUE(Said(u"ArithmeticException"));
  EXPECT_EQ(LContext::GetCurrent(), before);
  EXPECT_FALSE(m_context->except);
}

// Compile-time calls on several threads at once: each thread's current
// context is its own before and after every call.
TEST_F(VantorCodeCall, CompileTimeCallsOnThreadsKeepEachThreadsContext) {
  LFunctionObj* sum = Sum(1);
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      RecordingCompiler compiler(m_vm, nullptr);
      compiler.m_pCtx = std::make_shared<LCompiler::Context>();
      for (int32_t i = 0; i < 100; i++) {
        XValue result;
        compiler.CompileFunctionCall(result, sum, {Int(t), Int(i)}, nullptr);
        if (!result || result->m_value.m_slot != uint64_t(t + i) || LContext::GetCurrent() != nullptr ||
            !compiler.errors.empty())
          wrong++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LContext::GetCurrent(), m_context);
}

TEST_F(VantorCodeCall, VirtualCallsFoldWithTheFunctionAtTheIndex) {
  LFunctionObj* answer = MakeFunction(u"answer", LType(typeInt64), {Param(typeInt32)}, m_cmp);
  answer->SetNativeEntry([](LContext& context) {
    LNativeArguments arguments(context);
    LPtr<LObject> self(arguments.NextObject());  // a new reference
    const int64_t n = arguments.NextInt64();
    context.rval = LValue(typeInt64, uint64_t(self ? 100 + n : -1));
  }, 1);
  const int32_t index = m_cmp->m_functionTable.AppendFunction(u"answer", answer);
  LPtr<LObject> object(new LObject(m_cmp));
  auto self = std::make_shared<LExprValue>(LType(m_cmp), object.Ptr(), true, false, 0);
  LPtr<LObject>::AddRef(object.Ptr());
  XValue result;
  C().CompileVirtualCall(result, self, m_cmp, index, {Int(5)});
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(result && result->IsConstExpr());
  EXPECT_EQ(result->m_value.m_slot, 105u);

  // A constant this of another class: 125 with the class's full name; a
  // const one for a method that is not: 95.
  Restart();
  LPtr<LObject> other(new LObject(m_vm->GetObjectClass()));
  LPtr<LObject>::AddRef(other.Ptr());
  C().CompileVirtualCall(result, std::make_shared<LExprValue>(LType(m_vm->GetObjectClass()), other.Ptr(), true, false, 0),
                         m_cmp, index, {Int(5)});
  EXPECT_EQ(Errors(), std::vector<int32_t>{125});
  EXPECT_TRUE(Said(u"Cmp"));
  Restart();
  LPtr<LObject>::AddRef(object.Ptr());
  C().CompileVirtualCall(result, std::make_shared<LExprValue>(LType(m_cmp, modifierConst), object.Ptr(), true, false, 0),
                         m_cmp, index, {Int(5)});
  EXPECT_EQ(Errors(), std::vector<int32_t>{95});

  // Not constant: call.virtual with the class and the index.
  Restart();
  C().CompileVirtualCall(result, StackOf(LType(m_cmp)), m_cmp, index, {Int(5)});
  const Word* call = Find(codeCallVirtual);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->imop.pointer, m_cmp);
  EXPECT_EQ(call->imm, index);
}

TEST_F(VantorCodeCall, DeprecatedCalleesWarnOncePerCall) {
  for (const bool folded : {true, false}) {
    for (const int32_t level : {3, 2}) {
      Restart();
      m_compiler->m_nWarningLevel = level;
      XValue result;
      C().CompileFunctionCall(result, Sum(1, accessPublic | modifierDeprecated),
                              {folded ? Int(1) : StackInt()}, nullptr);
      EXPECT_EQ(m_compiler->lines.size(), level == 3 ? 1u : 0u) << folded << level;
      EXPECT_EQ(CountOf(codeCall), folded ? 0 : 1);
    }
  }
}

TEST_F(VantorCodeCall, VariationsPreferAnExactMatchInListOrder) {
  LFunctionTable table;
  const int32_t wide = table.AppendFunction(u"f", MakeFunction(u"f", LType(), {Param(typeInt64)}));
  const int32_t exact = table.AppendFunction(u"f", MakeFunction(u"f", LType(), {Param(typeInt32)}));
  const int32_t hidden =
      table.AppendFunction(u"f", MakeFunction(u"f", LType(), {Param(typeInt16)}, m_cmp, accessPrivate));
  struct Case {
    std::vector<LType> types;
    LClass* owner;
    uint32_t access;
    int32_t index;
  };
  const Case cases[] = {
      {{LType(typeInt32)}, nullptr, 1, exact},  {{LType(typeInt8)}, nullptr, 1, wide},
      {{LType(typeInt16)}, nullptr, 1, wide},   {{LType(typeInt16)}, nullptr, 3, hidden},
      {{LType(typeInt8)}, m_cmp, 3, hidden},    {{LType(typeDouble)}, nullptr, 3, -1},
      {{}, nullptr, 1, wide},  // defaults fill the missing argument
  };
  for (const Case& k : cases)
    EXPECT_EQ(table.FindCallableFunction(u"f", k.types, k.owner, k.access), k.index) << &k - cases;
  EXPECT_EQ(table.FindCallableFunction(u"g", {}, nullptr, 3), -1);
  EXPECT_EQ(std::u16string(LCompiler::TypeListText({LType(typeInt32), LType(m_cmp), LType(typeDouble)})),
            u"int,Cmp,double");
}

TEST_F(VantorCodeCall, CompoundAssignmentsStoreIntoTheirTarget) {
  XValue x = Local(u"x", LType(typeInt32));
  XValue result = C().CompileBinaryOperator(x, 26, Int(1), nullptr);
  EXPECT_EQ(result, x);
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(Code().back().code, codeStoreSlot);
  EXPECT_EQ(Code().back().imop.integer, SlotOf(x));
}

}  // namespace
}  // namespace VantorCompilerTest
