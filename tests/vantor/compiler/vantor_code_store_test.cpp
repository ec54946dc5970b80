// Stores: the words of each target kind, the checks before any code, the
// exchange of object slots and run results of stores and loads against
// C++, and the counts of objects stored again and again.
#include <bit>
#include <cstring>

#include "vantor_call_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor_primitive_words.h"

namespace VantorCompilerTest {
namespace vantor_code_store_test {

class VantorCodeStore : public CallFixture {};

TEST_F(VantorCodeStore, LocalsStoreByTheirStorage) {
  // 5 into an int local: the constant's push, then the move releasing it.
  XValue n = Local(u"n", LType(typeInt32));
  C().StoreValue(n, LExprValue::ConstInteger(5), false);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeStoreSlot}));
  EXPECT_EQ(Code()[0].op3, typeInt32);
  EXPECT_EQ(Code()[0].imop.word, 5u);
  EXPECT_EQ(Code()[1].imm, 1);
  EXPECT_EQ(Code()[1].imop.integer, SlotOf(n));
  EXPECT_EQ(Stack().GetCount(), 0);

  // One object local into another: loaded, then exchanged; the old object
  // leaves with the released slot and its chain.
  Restart();
  XValue a = Local(u"a", LType(m_vm->GetObjectClass()));
  XValue b = Local(u"b", LType(m_vm->GetObjectClass()));
  C().StoreValue(a, b, false);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushSlot, codeAddRef, codePushChain, codeExchangeSlot}));
  EXPECT_EQ(Code()[3].imm, 2);
  EXPECT_EQ(Code()[3].imop.integer, SlotOf(a));
  EXPECT_EQ(Stack().GetCount(), 0);

  // A value another expression still holds: freed, counted again, moved.
  Restart();
  XValue held = StackObject();
  C().StoreValue(a, held, false);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushChain, codeObjFree, codeAddRef, codeStoreSlot}));
  EXPECT_EQ(Code()[3].imm, 0);
  EXPECT_EQ(C().GetStackIndex(held), 1);  // the slot stays
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeStore, ConstAndFixedTargets) {
  XValue c = Local(u"c", LType(typeInt32, modifierConst));
  C().StoreValue(c, LExprValue::ConstInteger(1), false);
  EXPECT_EQ(Errors(), std::vector<int32_t>{108});
  EXPECT_TRUE(Code().empty());
  Restart();
  C().StoreValue(c, LExprValue::ConstInteger(1), true);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Code().back().code, codeStoreSlot);

  // Not storage at all: 107 before any code.
  Restart();
  C().StoreValue(Int(3), Int(4), false);
  EXPECT_EQ(Errors(), std::vector<int32_t>{107});
  EXPECT_TRUE(Code().empty());

  // this: 108 in a class method, 109 in a structure method; stored anyway.
  struct Case {
    LType type;
    int32_t error;
  };
  const Case cases[] = {{LType(m_cmp), 108}, {PointerTo(LType(m_tvec)), 109}};
  for (const Case& k : cases) {
    Restart();
    PushNest(CodeNest::nestBlock);
    XValue self = Local(u"this", k.type);
    VarOf(self)->m_flagInitialized = true;
    C().StoreValue(self, C().PushConstObject(k.type, nullptr, false, false), false);
    EXPECT_EQ(Errors(), std::vector<int32_t>{k.error});
    EXPECT_TRUE(Find(codeExchangeSlot) || Find(codeStoreSlot));
    PopNest();
  }
}

TEST_F(VantorCodeStore, PointerLocalsTakeBaseAndOffset) {
  const LType intPointer = PointerTo(LType(typeInt32));
  XValue p = Local(u"p", intPointer);
  const int32_t slot = SlotOf(p);
  // A kind-6 value: the offset slot through its own store, then the base;
  // no reset of the offset.
  XValue base = StackOf(intPointer);
  XValue index = StackOf(LType(typeInt64));
  C().StoreValue(p, At(LExprValue::exprAddress, intPointer, base, index), false);
  base.reset();
  index.reset();
  std::vector<int32_t> slots;
  for (const Word& word : Code())
    if (word.code == codeStoreSlot || word.code == codeExchangeSlot) slots.push_back(int32_t(word.imop.integer));
  EXPECT_EQ(slots, (std::vector<int32_t>{slot + 2, slot}));
  EXPECT_EQ(CountOf(codeStoreSlotImop), 0);
  EXPECT_TRUE(Errors().empty());

  // A plain pointer: the base, then the offset slot reset to 0.
  Restart();
  C().StoreValue(p, StackOf(intPointer), false);
  ASSERT_FALSE(Code().empty());
  const Word& last = Code().back();
  EXPECT_EQ(last.code, codeStoreSlotImop);
  EXPECT_EQ(last.imm, slot + 2);
  EXPECT_EQ(last.op3, typeInt64);
  EXPECT_EQ(last.imop.word, 0u);
  EXPECT_TRUE(Errors().empty());

  // The same local seen as base and hidden offset stores the same way.
  Restart();
  XValue seen = At(LExprValue::exprAddress, intPointer, p, C().GetLocalVarAt(slot + 2));
  C().StoreValue(seen, StackOf(intPointer), false);
  ASSERT_FALSE(Code().empty());
  EXPECT_EQ(Code().back().code, codeStoreSlotImop);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeStore, StoresThroughPointersKeepTheirTarget) {
  // *p = 3 for a pointer on the stack: a store word through the stack
  // pointer; the target is still the storage afterwards.
  XValue pointer = StackOf(PointerTo(LType(typeInt32)));
  pointer->m_kind = LExprValue::exprDeref;
  pointer->m_value.m_type = LType(typeInt32);
  C().StoreValue(pointer, Int(3), false);
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(Code().back().code, codeStoreStack);
  EXPECT_EQ(Code().back().sop1, 2);  // the pointer below its chain and the value
  EXPECT_EQ(Code().back().sop2, 0);
  EXPECT_EQ(Code().back().op3, typeInt32);
  EXPECT_EQ(pointer->m_kind, LExprValue::exprDeref);
  EXPECT_EQ(pointer->m_value.m_type.m_code, typeInt32);

  // An object through a pointer is no storage a store may write.
  Restart();
  XValue objects = StackOf(PointerTo(LType(typeInt32)));
  C().StoreValue(At(LExprValue::exprDerefAddress, LType(m_vm->GetStringClass()), objects, Int(0)),
                 StackOf(LType(m_vm->GetStringClass())), false);
  EXPECT_EQ(Errors(), std::vector<int32_t>{107});
}

TEST_F(VantorCodeStore, ElementsConvertFirstAndCheckTheirObject) {
  LClass* arrayClass = m_vm->GetArrayClassOf(m_vm->GetIntegerClass());
  XValue array = StackOf(LType(arrayClass));
  XValue element = At(LExprValue::exprElementAt, LType(m_vm->GetIntegerClass()), array, LExprValue::ConstInteger(1));
  C().StoreValue(element, LExprValue::ConstInteger(5), false);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Code().back().code, codeSetElementAt);
  EXPECT_TRUE(Find(codePushIntegerObject) || Find(codePushObject));

  struct Case {
    XValue object;
    XValue value;
    int32_t error;
  };
  Restart();
  const Case cases[] = {
      {std::make_shared<LExprValue>(LType(arrayClass, modifierConst), nullptr, true, false, 0), Int(1), 110},
      {Int(1), StackOf(LType(arrayClass)), 122},
      {StackOf(LType(arrayClass)), Int(2), 123},
  };
  for (const Case& k : cases) {
    Restart();
    const size_t before = Code().size();
    C().StoreElementAt(k.object, LExprValue::ConstInteger(0), k.value);
    EXPECT_EQ(Errors(), std::vector<int32_t>{k.error});
    EXPECT_EQ(Code().size(), before);
  }
}

TEST_F(VantorCodeStore, FetchedLocalsWidenTheirRangeOverStores) {
  XValue f = Local(u"f", PointerTo(LType(typeInt32), modifierFetchAddr));
  for (int64_t offset : {0, 8, 4}) {
    C().StoreValue(At(LExprValue::exprDerefAddress, LType(typeInt32), f, LExprValue::ConstInteger(offset)), Int(1),
                   false);
  }
  EXPECT_EQ(VarOf(f)->m_nFetchAddrRange, 12u);
  EXPECT_EQ(CountOf(codeStoreRawFrame), 3);
  EXPECT_TRUE(Errors().empty());
}

// Each primitive code stored from a run-time long (double for the floating
// codes) and loaded back through a frame slot, a Pointer buffer and an
// object element equals C++ memcpy of the value (float narrowed).
TEST_F(VantorCodeStore, StoredAndLoadedValuesEqualCxx) {
  LClass* arrayClass = m_vm->GetArrayClassOf(m_vm->GetObjectClass());
  const uint64_t bits = 0xF1E2D3C4B5A69788ull;
  const double number = -1234.56789;
  for (int32_t code = typeBoolean; code <= typeDouble; code++) {
    const bool floating = code >= typeFloat;
    const uint64_t expected = VisitCode(code, [&](auto tag) {
      using T = decltype(tag);
      T value{};
      if constexpr (std::is_floating_point_v<T>) value = T(number);
      else if constexpr (std::is_same_v<T, bool>) value = true;
      else std::memcpy(&value, &bits, sizeof value);
      return WordOf(value);
    });
    for (int route = 0; route < 3; route++) {
      // A boolean has no boxed form; a float is boxed as the double it holds.
      if (route == 2 && (code == typeFloat || code == typeBoolean)) continue;
      Restart();
      m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
      const LType type(code);
      C().AddCode(codeFuncEnter, 0, 0, 0, 2);
      XValue given = floating                ? C().PushConstPrimitive(typeDouble, std::bit_cast<uint64_t>(number))
                     : code == typeBoolean ? C().PushConstPrimitive(typeBoolean, 1)
                                           : C().PushConstPrimitive(typeInt64, bits);
      XValue value = C().CastValueTo(given, type, true);
      given.reset();
      XValue loaded;
      LPtr<LArrayObj> array;
      if (route == 0) {
        XValue slot = Local(u"v", type);
        C().StoreValue(slot, std::move(value), false);
        loaded = C().LoadValue(slot);
      } else if (route == 1) {
        auto buffer = std::make_shared<LArrayBufStorage>(16);
        LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClassOf(type), buffer, 4));
        XValue base = C().PushConstObject(LType(pointer->m_class), pointer.Ptr(), true, false);
        C().StoreValue(At(LExprValue::exprDerefAddress, type, base, LExprValue::ConstInteger(0)), std::move(value),
                       false);
        loaded = C().LoadValue(At(LExprValue::exprDerefAddress, type, base, LExprValue::ConstInteger(0)));
      } else {
        array = LPtr<LArrayObj>(new LArrayObj(arrayClass));
        XValue object = C().PushConstObject(LType(arrayClass), array.Ptr(), true, true);  // this very array
        LClass* box = floating ? m_vm->GetDoubleClass() : m_vm->GetIntegerClass();
        C().StoreValue(At(LExprValue::exprElementAt, LType(box), object, Int(0)), std::move(value), false);
      }
      ASSERT_TRUE(Errors().empty()) << code << " route " << route << " " << (Errors().empty() ? 0 : Errors()[0]);
      if (loaded) {
        C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, uint32_t(code), Stack().GetCount());
      } else {
        C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
      }
      C().AddCode(codeFuncLeave);
      C().AddCode(codeReturn);
      const auto run = Run(Function());
      ASSERT_FALSE(run.exception) << code << " route " << route;
      if (route < 2) {
        EXPECT_EQ(run.value.m_slot, expected) << code << " route " << route;
        continue;
      }
      LPtr<LObject> element(array->GetElementAt(0));
      ASSERT_TRUE(element) << code;
      if (floating) {
        double held = 0;
        ASSERT_TRUE(element->AsDouble(held));
        EXPECT_EQ(held, number);
      } else {
        int64_t held = 0;
        ASSERT_TRUE(element->AsInteger(held));
        EXPECT_EQ(uint64_t(held), expected) << code;
      }
    }
  }
}

// Counting objects stored 10^5 times into one local, by the exchange and by
// the free-and-move path, leave as many objects alive as before.
TEST_F(VantorCodeStore, RepeatedObjectStoresLeaveNoObjectBehind) {
  auto* counted = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Counted");
  m_vm->m_globalNamespace->AddClassAs(u"Counted", counted);
  LPtr<LClass>::Release(counted);
  LFunctionObj* make = MakeFunction(u"make", LType(counted), {});
  make->SetNativeEntry([counted](LContext& context) {
    context.rval = LValue(LType(counted), static_cast<LObject*>(new CountedObj(counted)));
  }, 0);
  for (const bool exchange : {true, false}) {
    Restart();
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    XValue o = Local(u"o", LType(counted));
    XValue n = Local(u"n", LType(typeInt32));
    C().AddCode(codeFuncEnter, 0, 0, 0, 3);
    C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(SlotOf(o) + 1));
    C().StoreValue(n, Int(100000), false);
    auto loop = C().GetCurrentCodePoint(true);
    XValue made;
    C().CompileFunctionCall(made, make, {}, nullptr);
    if (exchange) {
      C().StoreValue(o, std::move(made), false);
    } else {
      C().StoreValue(o, made, false);
      made.reset();
    }
    C().FlushFreeStack();
    XValue left = C().CompileUnaryOperator(23, false, n);
    C().EmitJumpIfTrue(std::move(left), loop);
    C().FlushFreeStack();
    C().AddCode(codeFuncLeave);
    C().AddCode(codeReturn);
    ASSERT_TRUE(Errors().empty());
    EXPECT_EQ(CountOf(exchange ? codeExchangeSlot : codeObjFree), 1);
    {
      const auto run = Run(Function(LType()));
      EXPECT_FALSE(run.exception);
    }
    // The native's last result is still the context's returned value.
    m_context->rval = LValue();
    EXPECT_EQ(g_countedLive.load(), 0) << exchange;
  }
}

}  // namespace
}  // namespace VantorCompilerTest
