// Attacks on stores, calls and the unary, pointer, structure and object
// operators: self-assignment, const targets on every path, values that do
// not fit, compile-time calls that raise or compile again, null this,
// numbers at their edges.
#include <climits>
#include <cstring>
#include <thread>

#include "vantor_call_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor_primitive_words.h"

namespace VantorCompilerTest {
namespace vantor_code_store_attack_test {

enum : int32_t { kMinus = 1, kNot = 8, kIncrement = 22, kDecrement = 23, kAssign = 25 };

class VantorCodeStoreAttack : public CallFixture {
 protected:
  void Begin(int32_t frameWords) {
    Restart();
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    C().AddCode(codeFuncEnter, 0, 0, 0, frameWords);
  }
  LContext::CallResult RunReturning(const XValue& value, int32_t code) {
    if (value) {
      C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    } else {
      C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
    }
    C().AddCode(codeFuncLeave);
    C().AddCode(codeReturn);
    return Run(Function(value ? LType(code) : LType()));
  }
  LClass* Counted() {
    if (m_counted) return m_counted;
    auto* counted = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Counted");
    m_vm->m_globalNamespace->AddClassAs(u"Counted", counted);
    LPtr<LClass>::Release(counted);
    m_counted = counted;
    return counted;
  }
  LFunctionObj* Maker() {
    LClass* counted = Counted();
    LFunctionObj* make = MakeFunction(u"make", LType(counted), {});
    make->SetNativeEntry([counted](LContext& context) {
      context.rval = LValue(LType(counted), static_cast<LObject*>(new CountedObj(counted)));
    }, 0);
    return make;
  }
  LClass* m_counted = nullptr;
};

// o = o for an object local holding the only reference, by the exchange
// and by the free-and-move path: the object lives on, nothing leaks.
TEST_F(VantorCodeStoreAttack, SelfAssignedObjectsSurvive) {
  LFunctionObj* make = Maker();
  for (const bool exchange : {true, false}) {
    Begin(2);
    XValue o = Local(u"o", LType(Counted()));
    C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(SlotOf(o) + 1));
    XValue made;
    C().CompileFunctionCall(made, make, {}, nullptr);
    C().StoreValue(o, std::move(made), false);
    C().FlushFreeStack();
    NextStatement();
    XValue same = C().LoadValue(o);
    if (exchange) {
      C().StoreValue(o, std::move(same), false);
    } else {
      C().StoreValue(o, same, false);
      same.reset();
    }
    C().FlushFreeStack();
    EXPECT_EQ(CountOf(codeObjFree), exchange ? 0 : 1);
    // The object is still there: o === o is answered by its word.
    XValue alive = C().CompileObjectOperator(o, 18, C().PushConstObject(LType(Counted()), nullptr, true, false));
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    const auto run = RunReturning(alive, typeBoolean);
    EXPECT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, 1u) << exchange;
    m_context->rval = LValue();
    EXPECT_EQ(g_countedLive.load(), 0) << exchange;
  }
}


// Const targets on every path: refused before any word.
TEST_F(VantorCodeStoreAttack, ConstTargetsAreRefusedOnEveryPath) {
  const LType constInt(typeInt32, modifierConst);
  struct Case {
    XValue target;
    XValue value;
    int32_t error;
  };
  LClass* arrayClass = m_vm->GetArrayClassOf(m_vm->GetIntegerClass());
  const Case cases[] = {
      // *p for a pointer to const int
      {At(LExprValue::exprDerefAddress, constInt, StackOf(PointerTo(constInt)), Int(0)), Int(1), 108},
      // a const structure through its pointer, and by assignment
      {At(LExprValue::exprDerefAddress, LType(m_tvec, modifierConst), StackOf(PointerTo(LType(m_tvec, modifierConst))),
          Int(0)),
       StackOf(PointerTo(LType(m_tvec))), 108},
      // an element of a const array
      {At(LExprValue::exprElementAt, LType(m_vm->GetIntegerClass()), StackOf(LType(arrayClass, modifierConst)), Int(0)),
       Int(1), 110},
      // a const pointer local
      {Local(u"cp", PointerTo(LType(typeInt32), modifierConst)), StackOf(PointerTo(LType(typeInt32))), 108},
  };
  for (const Case& k : cases) {
    NextStatement();
    m_compiler->errors.clear();
    const size_t before = Code().size();
    C().StoreValue(k.target, k.value, false);
    EXPECT_EQ(Errors(), std::vector<int32_t>{k.error}) << &k - cases;
    EXPECT_EQ(Code().size(), before) << &k - cases;
  }
  // AssignStructure on a pointer to a const structure: 108, no word.
  Restart();
  XValue constTarget = StackOf(PointerTo(LType(m_tvec, modifierConst)));
  const size_t before = Code().size();
  C().AssignStructure(constTarget, StackOf(PointerTo(LType(m_tvec))));
  EXPECT_EQ(Errors(), std::vector<int32_t>{108});
  EXPECT_EQ(Code().size(), before + 1);  // the value's chain only
}

// A structure assigned a value it has no ":=" for and that is no TVec:
// reported, nothing called.
TEST_F(VantorCodeStoreAttack, StructureAssignedAForeignValue) {
  for (XValue value : {Int(5), StackOf(LType(m_cmp)), StackOf(PointerTo(LType(typeInt32)))}) {
    Restart();
    XValue target = StackOf(PointerTo(LType(m_tvec)));
    C().AssignStructure(target, value);
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(CountOf(codeCall), 0);
  }
  // The same through the pointer operator's ":=".
  Restart();
  C().CompilePointerOperator(StackOf(PointerTo(LType(m_tvec))), kAssign, Int(7));
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(CountOf(codeCall), 0);
}

// s = s and *p = *p for one TVec: the copy reads what it writes, the
// values stay.
TEST_F(VantorCodeStoreAttack, StructureCopiedOntoItselfKeepsItsValue) {
  Begin(2);
  XValue s = Local(u"s", LType(m_tvec));
  for (int32_t i = 0; i < 3; i++) {
    XValue member = At(LExprValue::exprDerefAddress, LType(typeInt32), StructureRef(s), LExprValue::ConstInteger(4 * i));
    C().StoreValue(At(LExprValue::exprDerefAddress, LType(typeInt32),
                      C().PointerTargetToPointer(C().DecayToPointer(StructureRef(s))), LExprValue::ConstInteger(4 * i)),
                   Int(10 + i), false);
    C().FlushFreeStack();
    NextStatement();
  }
  C().StoreValue(StructureRef(s), StructureRef(s), false);
  C().FlushFreeStack();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  XValue sum = C().CompileStructureOperator(StructureRef(s), 0, Int(0));
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const auto run = RunReturning(sum, typeInt64);
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 33u);
}

// Folds at the edges of the integer words equal the run.
TEST_F(VantorCodeStoreAttack, UnaryFoldsAtTheEdgesEqualTheRun) {
  struct Case {
    int32_t code;
    int32_t op;
    uint64_t word;
  };
  const Case cases[] = {
      {typeInt32, kMinus, uint64_t(int64_t(INT32_MIN))}, {typeInt64, kMinus, uint64_t(INT64_MIN)},
      {typeUint32, kNot, 0},                             {typeUint64, kNot, 0},
      {typeUint64, kMinus, 1},                           {typeInt8, kMinus, uint64_t(int64_t(INT8_MIN))},
      {typeUint16, kMinus, 1},                           {typeInt16, kNot, 0x7FFF},
  };
  for (const Case& k : cases) {
    Restart();
    XValue folded = C().CompileUnaryOperator(k.op, false, std::make_shared<LExprValue>(k.code, k.word, true));
    ASSERT_TRUE(folded && folded->IsConstExpr());
    const uint64_t foldedWord = folded->m_value.m_slot;
    Begin(1);
    XValue pushed = C().PushConstPrimitive(k.code, k.word);
    XValue computed = C().CompileUnaryOperator(k.op, false, std::move(pushed));
    ASSERT_TRUE(Errors().empty());
    const auto run = RunReturning(computed, k.code);
    EXPECT_FALSE(run.exception);
    EXPECT_EQ(foldedWord, run.value.m_slot) << k.code << " " << k.op;
  }
}

// x++ and --x at the ends of the range wrap as the type does.
TEST_F(VantorCodeStoreAttack, StepsAtTheEndsOfTheRangeWrap) {
  struct Case {
    int32_t code;
    int32_t op;
    uint64_t start;
    uint64_t stored;
  };
  const Case cases[] = {
      {typeInt32, kIncrement, uint64_t(INT32_MAX), uint64_t(int64_t(INT32_MIN))},
      {typeInt32, kDecrement, uint64_t(int64_t(INT32_MIN)), uint64_t(INT32_MAX)},
      {typeUint64, kIncrement, UINT64_MAX, 0},
      {typeUint32, kDecrement, 0, UINT32_MAX},
      {typeInt8, kIncrement, 127, uint64_t(int64_t(-128))},
      {typeUint8, kIncrement, 255, 0},
  };
  for (const Case& k : cases) {
    Begin(1);
    XValue x = Local(u"x", LType(k.code));
    C().StoreValue(x, C().PushConstPrimitive(k.code, k.start), false);
    C().FlushFreeStack();
    NextStatement();
    XValue old = C().CompileUnaryOperator(k.op, true, x);
    C().FlushFreeStack();
    ASSERT_TRUE(Errors().empty());
    const auto run = RunReturning(C().LoadValue(x), k.code);
    EXPECT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, k.stored) << k.code << " " << k.op;
  }
}

// A compile-time callee that compiles a compile-time call itself, one that
// raises inside such a nested call, and the contexts after both.
TEST_F(VantorCodeStoreAttack, CompileTimeCallsCompilingAgain) {
  LFunctionObj* inner = MakeFunction(u"inner", LType(typeInt32), {Param(typeInt32)});
  inner->SetNativeEntry([](LContext& context) {
    LNativeArguments arguments(context);
    const int64_t n = arguments.NextInt64();
    if (n < 0) {
      LContext::ThrowRuntimeErrorOnCurrent(9);
      return;
    }
    context.rval = LValue(typeInt32, uint64_t(n * 2));
  }, 1);
  RecordingCompiler* compiler = m_compiler.get();
  // outer(n) = inner(n) + 1, inner folded by the same compiler inside the
  // call; 777 when the nested call left another context current.
  LFunctionObj* outer = MakeFunction(u"outer", LType(typeInt32), {Param(typeInt32)});
  outer->SetNativeEntry([compiler, inner](LContext& context) {
    LNativeArguments arguments(context);
    const int64_t n = arguments.NextInt64();
    LContext* mine = LContext::GetCurrent();
    XValue result;
    compiler->CompileFunctionCall(result, inner, {Int(n)}, nullptr);
    context.rval = LValue(typeInt32, uint64_t(result && result->IsConstExpr() ? result->m_value.m_slot + 1 : 999));
    if (LContext::GetCurrent() != mine) context.rval = LValue(typeInt32, uint64_t(777));
  }, 1);
  LContext* before = LContext::GetCurrent();
  XValue result;
  C().CompileFunctionCall(result, outer, {Int(20)}, nullptr);
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(result && result->IsConstExpr());
  EXPECT_EQ(result->m_value.m_slot, 41u);
  EXPECT_EQ(LContext::GetCurrent(), before);
  Restart();
  C().CompileFunctionCall(result, outer, {Int(-1)}, nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  EXPECT_EQ(LContext::GetCurrent(), before);
  EXPECT_FALSE(m_context->except);
}

// A compile-time callee returning an object: a constant holding it, given
// back with the constant.
TEST_F(VantorCodeStoreAttack, CompileTimeObjectResultsAreGivenBack) {
  LClass* counted = Counted();
  LFunctionObj* make = MakeFunction(u"make", LType(counted), {});
  make->SetNativeEntry([counted](LContext& context) {
    context.rval = LValue(LType(counted), static_cast<LObject*>(new CountedObj(counted)));
  }, 1);
  for (int i = 0; i < 3; i++) {
    XValue result;
    C().CompileFunctionCall(result, make, {}, nullptr);
    ASSERT_TRUE(result && result->IsConstExpr());
    EXPECT_TRUE(result->m_value.m_object);
  }
  EXPECT_EQ(g_countedLive.load(), 0);
}

// A virtual call on a null this: 1 when folded; at run time an exception,
// no crash.
TEST_F(VantorCodeStoreAttack, VirtualCallsOnNull) {
  LFunctionObj* answer = MakeFunction(u"answer", LType(typeInt64), {}, m_cmp);
  answer->SetNativeEntry([](LContext& context) { context.rval = LValue(typeInt64, uint64_t(5)); }, 1);
  const int32_t index = m_cmp->m_functionTable.AppendFunction(u"answer", answer);
  XValue result;
  C().CompileVirtualCall(result, std::make_shared<LExprValue>(LType(m_cmp), nullptr, true, false, 0), m_cmp, index, {});
  EXPECT_EQ(Errors(), std::vector<int32_t>{1});
  Begin(1);
  XValue self = C().PushConstObject(LType(m_cmp), nullptr, false, false);
  answer->m_constExpr = 0;
  C().CompileVirtualCall(result, self, m_cmp, index, {});
  self.reset();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const auto run = RunReturning(result, typeInt64);
  EXPECT_TRUE(run.exception);
}

// Pointer sums whose byte count leaves 32 bits end outside the buffer, on
// a pointer value and on a pointer local's hidden offset, instead of
// wrapping onto its first elements; the fold of a constant ends there too.
// A step before the start and back still returns to it.
TEST_F(VantorCodeStoreAttack, PointerSumsFarOutsideDoNotWrapBack) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  for (int32_t i = 0; i < 4; i++) std::memcpy(buffer->GetBuffer() + 4 * i, &i, 4);
  const LType intPointer = PointerTo(LType(typeInt32));
  struct Case {
    int64_t first, second;  // two sums in a row
    bool raises;
    int32_t read;
  };
  const Case cases[] = {
      {1, 2, false, 3},
      {-1, 1, false, 0},
      {int64_t(1) << 30, 0, true, 0},            // 2^32 bytes on
      {2, (int64_t(1) << 30) - 1, true, 0},      // ends 4 bytes past 2^32
      {(int64_t(1) << 32) + 1, 0, true, 0},      // once 2^34 bytes and one int
      {INT64_MIN, 0, true, 0},                   // a product leaving 64 bits
      {INT64_MAX / 2, INT64_MAX / 2, true, 0},
      {-(int64_t(1) << 30), 0, true, 0},
  };
  for (const Case& k : cases) {
    for (const bool local : {false, true}) {
      Begin(3);
      LPtr<LPointerObj> start(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
      XValue p;
      if (local) {
        p = PointerLocal(u"p", intPointer);
        C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(SlotOf(p->m_spOperand1) + 1));
        C().StoreValue(p->m_spOperand1, C().PushConstObject(intPointer, start.Ptr(), true, false), false);
        C().FlushFreeStack();
        for (const int64_t count : {k.first, k.second}) {
          NextStatement();
          C().CompilePointerOperator(p, 26, C().PushConstPrimitive(typeInt64, uint64_t(count)));
          C().FlushFreeStack();
        }
      } else {
        p = C().PushConstObject(intPointer, start.Ptr(), true, false);
        for (const int64_t count : {k.first, k.second})
          p = C().CompilePointerOperator(p, 0, C().PushConstPrimitive(typeInt64, uint64_t(count)));
      }
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
      XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), p, LExprValue::ConstInteger(0)));
      p.reset();
      const auto run = RunReturning(loaded, typeInt32);
      EXPECT_EQ(bool(run.exception), k.raises) << k.first << " " << k.second << " " << local;
      if (!k.raises && !run.exception) {
        EXPECT_EQ(int32_t(run.value.m_slot), k.read) << k.first << " " << local;
      }
    }
    // Folded over a constant pointer: the same end.
    Restart();
    LPtr<LPointerObj> start(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
    LPtr<LObject>::AddRef(start.Ptr());
    XValue p = std::make_shared<LExprValue>(intPointer, start.Ptr(), true, false, 0);
    for (const int64_t count : {k.first, k.second})
      p = C().CompilePointerOperator(p, 0, std::make_shared<LExprValue>(typeInt64, uint64_t(count), true));
    ASSERT_TRUE(p && p->IsConstExpr());
    EXPECT_EQ(ResolvePointerAddress(p->m_value.m_object.Ptr()) == nullptr, k.raises) << k.first;
  }
}


// p = p + 1 on a pointer local (the value's offset read from the target)
// and a[0] = a[0] on an object array: the stores read before they write.
TEST_F(VantorCodeStoreAttack, StoresReadingTheirOwnTarget) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  for (int32_t i = 0; i < 4; i++) std::memcpy(buffer->GetBuffer() + 4 * i, &i, 4);
  const LType intPointer = PointerTo(LType(typeInt32));
  Begin(3);
  LPtr<LPointerObj> start(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
  XValue p = PointerLocal(u"p", intPointer);
  XValue variable = p->m_spOperand1;
  C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(SlotOf(variable) + 1));
  C().StoreValue(variable, C().PushConstObject(intPointer, start.Ptr(), true, false), false);
  C().FlushFreeStack();
  for (int i = 0; i < 2; i++) {
    NextStatement();
    XValue next = C().CompilePointerOperator(p, 0, Int(1));
    C().StoreValue(variable, std::move(next), false);
    C().FlushFreeStack();
  }
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), p, LExprValue::ConstInteger(0)));
  const auto run = RunReturning(loaded, typeInt32);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 2u);

  // a[0] = a[0] with the array holding the element's only reference.
  LClass* arrayClass = m_vm->GetArrayClassOf(m_vm->GetObjectClass());
  LPtr<LArrayObj> array(new LArrayObj(arrayClass));
  LPtr<LObject>::Release(array->SetElementAt(0, new CountedObj(Counted())));
  for (int i = 0; i < 3; i++) {
    Begin(1);
    XValue object = C().PushConstObject(LType(arrayClass), array.Ptr(), true, true);
    XValue element = At(LExprValue::exprElementAt, LType(m_vm->GetObjectClass()), object, Int(0));
    C().StoreValue(element, element, false);
    element.reset();
    object.reset();
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    const auto stored = RunReturning(nullptr, typeInt32);
    EXPECT_FALSE(stored.exception);
    LPtr<LObject> held(array->GetElementAt(0));
    EXPECT_TRUE(dynamic_cast<CountedObj*>(held.Ptr()));
    EXPECT_EQ(g_countedLive.load(), 1);  // the code keeps the array; the fixture counts the rest
  }
}

// Compile-time calls that raise, on several threads at once: each reports
// its own 97 and finds its own context current afterwards.
TEST_F(VantorCodeStoreAttack, RaisingCompileTimeCallsOnThreads) {
  LFunctionObj* thrower = MakeFunction(u"boom", LType(typeInt32), {Param(typeInt32)});
  thrower->SetNativeEntry([](LContext& context) {
    LNativeArguments arguments(context);
    if (arguments.NextInt64() % 2) {
      LContext::ThrowRuntimeErrorOnCurrent(9);
      return;
    }
    context.rval = LValue(typeInt32, uint64_t(1));
  }, 1);
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      LContext own(m_vm);
      own.SetCurrent();
      RecordingCompiler compiler(m_vm, nullptr);
      compiler.m_pCtx = std::make_shared<LCompiler::Context>();
      for (int32_t i = 0; i < 50; i++) {
        compiler.m_errStatement = 0;
        compiler.errors.clear();
        XValue result;
        compiler.CompileFunctionCall(result, thrower, {Int(i)}, nullptr);
        const bool raised = i % 2;
        if (LContext::GetCurrent() != &own || own.except) wrong++;
        if (raised != (compiler.errors == std::vector<int32_t>{97})) wrong++;
        if (!raised && (!result || result->m_value.m_slot != 1)) wrong++;
      }
      LContext::SetCurrent(nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LContext::GetCurrent(), m_context);
}


// A default object that counts its copies: folded, the call sees one copy
// that is given back; compiled, the code holds one copy as its constant
// and each run hands the callee a copy of that, given back after the run.
TEST_F(VantorCodeStoreAttack, DefaultObjectsAreCopiedOncePerCallAndGivenBack) {
  LClass* counted = Counted();
  LPtr<LObject> fallback(new CountedObj(counted));
  std::atomic<int64_t> seen{0};
  for (const uint8_t constExpr : {uint8_t(1), uint8_t(0)}) {
    LFunctionObj* f = MakeFunction(u"f", LType(typeInt32), {Param(typeInt32), LValue(LType(counted), fallback)});
    f->SetNativeEntry([&seen](LContext& context) {
      LNativeArguments arguments(context);
      const int64_t n = arguments.NextInt64();
      LPtr<LObject> object(arguments.NextObject());
      seen = g_countedLive.load();
      context.rval = LValue(typeInt32, uint64_t(n + (dynamic_cast<CountedObj*>(object.Ptr()) ? 1 : 0)));
    }, constExpr);
    Begin(1);
    XValue result;
    C().CompileFunctionCall(result, f, {constExpr ? Int(4) : C().PushConstPrimitive(typeInt32, 4)}, nullptr);
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    if (constExpr) {
      ASSERT_TRUE(result && result->IsConstExpr());
      EXPECT_EQ(result->m_value.m_slot, 5u);
      EXPECT_EQ(seen.load(), 2);
      EXPECT_EQ(g_countedLive.load(), 1);
      continue;
    }
    C().FlushFreeStack();
    const int64_t held = g_countedLive.load();
    EXPECT_EQ(held, 2);  // the default and the code's constant
    for (int i = 0; i < 3; i++) {
      const auto run = RunReturning(i == 0 ? result : nullptr, typeInt32);
      // The same call again, with a new epilogue.
      m_code->m_code.resize(m_code->m_code.size() - 3);
      EXPECT_FALSE(run.exception);
      if (i == 0) {
        EXPECT_EQ(run.value.m_slot, 5u);
      }
      EXPECT_EQ(seen.load(), held + 1);
      m_context->rval = LValue();
      EXPECT_EQ(g_countedLive.load(), held) << i;
    }
  }
}


// *p = 5 and (*p)++ through a null pointer constant: compiled, and the run
// raises instead of writing.
TEST_F(VantorCodeStoreAttack, StoresThroughANullPointerRaise) {
  const LType intPointer = PointerTo(LType(typeInt32));
  for (const bool step : {false, true}) {
    Begin(1);
    XValue null = C().PushConstObject(intPointer, nullptr, true, false);
    XValue target = C().CompileUnaryOperator(2, false, null);
    null.reset();
    if (step)
      C().CompileUnaryOperator(kIncrement, true, target);
    else
      C().StoreValue(target, Int(5), false);
    target.reset();
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    const auto run = RunReturning(nullptr, typeInt32);
    EXPECT_TRUE(run.exception) << step;
  }
}


// A structure of no members, 0 bytes: copied without a byte and without
// raising, by value between two locals.
TEST_F(VantorCodeStoreAttack, EmptyStructuresCopyNothing) {
  auto* empty = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Empty");
  m_vm->m_globalNamespace->AddClassAs(u"Empty", empty);
  LPtr<LClass>::Release(empty);
  ASSERT_TRUE(empty->AddSuperClass(m_vm->GetStructureClass()));
  empty->UpdateInstanceDataSize();
  empty->CompleteClass();
  ASSERT_EQ(LCompiler::StructureStorageSize(empty), 0);
  Begin(2);
  XValue a = Local(u"a", LType(empty));
  XValue b = Local(u"b", LType(empty));
  C().StoreValue(StructureRef(a), StructureRef(b), false);
  C().FlushFreeStack();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const auto run = RunReturning(nullptr, typeInt32);
  EXPECT_FALSE(run.exception);
}

}  // namespace
}  // namespace VantorCompilerTest
