// Binary operators on pointers (arithmetic scaled by the element size,
// comparisons of fetched addresses, the offset form of pointer locals,
// folding), on structures (their own operators with their address as this,
// assignment by copy) and on objects (identity, class records at the
// caller's access level, ":=" as a plain store).
#include "vantor_call_fixture.h"
#include "vantor/vantor_array_buffer.h"

namespace VantorCompilerTest {
namespace vantor_code_object_test {

// Compiles binary operators straight through the fixture's compiler, without any source text, and
// checks what comes out: the error numbers, the emitted code words and the type of the result. An
// operand built by the fixture goes through Binary(), and the tests then look for the chosen
// routine in the last operator word or for a call word. Cases in one test are kept apart by
// Restart(), because the expected error lists are exact and describe a single compilation. One
// pointer test also runs its code to prove that the moved offset reads the right element.
enum : int32_t { kAdd = 0, kSub = 1, kEq = 11, kLess = 14, kSame = 17, kAssign = 24, kStructAssign = 25, kAddTo = 26 };

class VantorCodeObject : public CallFixture {
 protected:
  // Operands are taken by value and moved on, so a temporary belongs to the compiler call alone,
  // while a caller passing a named value such as p keeps its own reference and can use it
  // afterwards.
  XValue Binary(XValue left, int32_t op, XValue right) {
    return C().CompileBinaryOperator(std::move(left), op, std::move(right), nullptr);
  }
  // Null when no operator word was emitted, which is why tests assert it before reading through
  // it. The result points into the code list, so read it before compiling anything more.
  const Word* Operator() const {
    const Word* found = nullptr;
    // The scan runs to the end without a break, so the last match wins over operator words from
    // earlier steps.
    for (const Word& word : Code())
      if (word.code == codeOperator2) found = &word;
    return found;
  }
  // The element size handed to the last operator word.
  int64_t LastExtra() const {
    // Stays 0 when no codeMoveExImm word exists, which cannot be mistaken for the sizes expected
    // here (4, 8 and 12).
    int64_t extra = 0;
    for (const Word& word : Code())
      if (word.code == codeMoveExImm) extra = int64_t(word.imop.word);
    return extra;
  }
  // The position counts bytes, not elements. Without a buffer the constant keeps its pointer type
  // but holds a null object, which the folding test uses for its error case.
  XValue ConstPointer(const LType& element, const std::shared_ptr<LArrayBuffer>& buffer, uint32_t position) {
    LClass* cls = m_vm->GetPointerClassOf(element);
    LObject* pointer = buffer ? new LPointerObj(cls, buffer, position) : nullptr;
    return std::make_shared<LExprValue>(LType(cls), pointer, true, false, LExprValue::exprValue);
  }
};

TEST_F(VantorCodeObject, PointerArithmeticScalesByTheElementSize) {
  struct Case {
    LType element;
    int32_t op;
    int64_t size;
  };
  // The structure row uses minus on purpose: plus on a pointer to m_tvec picks the structure's own
  // TVecPlus and would not reach OpPointerAdd.
  const Case cases[] = {{LType(typeInt32), kAdd, 4}, {LType(typeDouble), kAdd, 8}, {LType(m_tvec), kSub, 12}};
  for (const Case& k : cases) {
    Restart();
    XValue result = Binary(StackOf(PointerTo(k.element)), k.op, Int(1));
    ASSERT_TRUE(Errors().empty());
    ASSERT_TRUE(Operator());
    EXPECT_EQ(Operator()->imop.pointer, reinterpret_cast<void*>(k.op == kAdd ? OpPointerAdd : OpPointerSub));
    EXPECT_EQ(LastExtra(), k.size);
    // Compares class objects by identity, so asking twice for the pointer class of one element
    // type must give the same object.
    EXPECT_EQ(result->m_value.m_type.m_class, PointerTo(k.element).m_class);
  }
  // No pointer differences; no ordering.
  const LType intPointer = PointerTo(LType(typeInt32));
  Restart();
  // 92 is the error for an undefined operator. The form of the left operand matters: the same
  // subtraction starting from a pointer local is refused with 124 instead.
  Binary(StackOf(intPointer), kSub, StackOf(intPointer));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  Restart();
  Binary(PointerLocal(u"p", intPointer), kSub, StackOf(intPointer));
  EXPECT_EQ(Errors(), std::vector<int32_t>{124});
  Restart();
  Binary(StackOf(intPointer), kLess, StackOf(intPointer));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
}

TEST_F(VantorCodeObject, PointerComparisonsCompareFetchedAddresses) {
  const LType intPointer = PointerTo(LType(typeInt32));
  XValue result = Binary(StackOf(intPointer), kEq, std::make_shared<LExprValue>());
  // The streamed Errors()[0] is evaluated only when the assertion fails, so an empty list is not
  // indexed.
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  int32_t fetches = 0;
  // Both operands have to be turned into plain addresses, one fetch per side, before the integer
  // comparison can answer for them.
  for (const Word& word : Code()) fetches += word.code == codePushFieldAddr;
  EXPECT_EQ(fetches, 2);
  ASSERT_TRUE(Operator());
  EXPECT_EQ(Operator()->imop.pointer, reinterpret_cast<void*>(OpIntEqual));
  EXPECT_EQ(result->m_value.m_type.m_code, typeBoolean);
}

TEST_F(VantorCodeObject, CompoundStepsOnPointerLocalsMoveTheOffsetOnly) {
  const LType intPointer = PointerTo(LType(typeInt32));
  m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
  // Three frame words for one pointer local: the pointer object at slot, its chain at slot + 1 and
  // the hidden offset at slot + 2.
  C().AddCode(codeFuncEnter, 0, 0, 0, 3);
  XValue p = PointerLocal(u"p", intPointer);
  // p is the offset form; its first operand is the variable holding the base object. The initial
  // store goes to that variable, the compound step to p.
  XValue variable = p->m_spOperand1;
  const int32_t slot = SlotOf(variable);
  C().AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(slot + 1));
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  // Element i holds the value i, so the number read at the end tells which element the pointer
  // reached.
  for (int32_t i = 0; i < 4; i++) std::memcpy(buffer->GetBuffer() + 4 * i, &(i), 4);
  LPtr<LPointerObj> start(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
  C().StoreValue(variable, C().PushConstObject(intPointer, start.Ptr(), true, false), false);
  C().FlushFreeStack();
  // The setup above stores into the frame too, so only words from here on belong to the compound
  // step.
  const size_t mark = Code().size();
  XValue moved = Binary(p, kAddTo, Int(2));
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(Operator());
  EXPECT_EQ(Operator()->imop.pointer, reinterpret_cast<void*>(OpPointerValueAdd));
  EXPECT_EQ(LastExtra(), 4);
  std::vector<int32_t> stored;
  // Either kind of slot write counts, so a step that also rewrote the base or its chain would add
  // an entry and fail the comparison.
  for (size_t i = mark; i < Code().size(); i++)
    if (Code()[i].code == codeStoreSlot || Code()[i].code == codeExchangeSlot) stored.push_back(int32_t(Code()[i].imop.integer));
  EXPECT_EQ(stored, std::vector<int32_t>{slot + 2});  // the base is left alone
  EXPECT_EQ(moved->m_kind, LExprValue::exprAddress);
  C().FlushFreeStack();
  // Reads at constant offset 0 from p, so the distance comes from the hidden offset alone: 2
  // elements of 4 bytes give byte 8, where the value 2 lies.
  XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), p, LExprValue::ConstInteger(0)));
  // The result has to reach the return value before codeFuncLeave, while its stack index still
  // applies.
  C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, typeInt32, Stack().GetCount());
  C().AddCode(codeFuncLeave);
  C().AddCode(codeReturn);
  ASSERT_TRUE(Errors().empty());
  const auto run = Run(Function());
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 2u);  // the third int
}

TEST_F(VantorCodeObject, ConstantPointersFold) {
  auto buffer = std::make_shared<LArrayBufStorage>(32);
  // Starts at byte 4 and moves 3 ints of 4 bytes, 4 + 12 = 16, with no word emitted.
  XValue folded = Binary(ConstPointer(LType(typeInt32), buffer, 4), kAdd, Int(3));
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(folded->IsConstExpr());
  auto* moved = dynamic_cast<LPointerObj*>(folded->m_value.m_object.Ptr());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->m_offset, 16);

  Restart();
  Binary(ConstPointer(LType(typeInt32), nullptr, 0), kAdd, Int(1));
  EXPECT_EQ(Errors(), std::vector<int32_t>{35});
  Restart();
  // The buffer is present here, so 93 comes from using a constant as the target of a compound
  // step, not from a null pointer as in the case before.
  Binary(ConstPointer(LType(typeInt32), buffer, 0), kAddTo, Int(2));
  EXPECT_EQ(Errors(), std::vector<int32_t>{93});
}

TEST_F(VantorCodeObject, StructurePointersOfferTheirOwnOperators) {
  XValue pointer = StackOf(PointerTo(LType(m_tvec)));
  Binary(pointer, kAdd, Int(1));
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(Operator());
  EXPECT_EQ(Operator()->imop.pointer, reinterpret_cast<void*>(TVecPlus));
  EXPECT_EQ(Operator()->sop1, 2);  // the pointer and its chain, then the int

  Restart();
  // With modifierFetchAddr on the pointer type the same addition is refused with 114.
  Binary(StackOf(PointerTo(LType(m_tvec), modifierFetchAddr)), kAdd, Int(1));
  EXPECT_EQ(Errors(), std::vector<int32_t>{114});

  // ":=" without an operator: the structure's "copy" with the target as this.
  Restart();
  Binary(StackOf(PointerTo(LType(m_tvec))), kStructAssign, StackOf(PointerTo(LType(m_tvec))));
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const Word* call = Find(codeCall);
  ASSERT_TRUE(call);
  auto* copy = static_cast<LFunctionObj*>(call->imop.pointer);
  EXPECT_EQ(std::u16string(copy->m_name), u"copy");
}

TEST_F(VantorCodeObject, StructureAssignmentsNeedACopyAndAWritableTarget) {
  auto* bare = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"TBare");
  m_vm->m_globalNamespace->AddClassAs(u"TBare", bare);
  // Drops the reference from new; the namespace keeps the class alive for the uses below.
  LPtr<LClass>::Release(bare);
  ASSERT_TRUE(bare->AddSuperClass(m_vm->GetStructureClass()));
  bare->m_prototypeArrangement.AddMember(u"v", LType(typeInt32));
  // Comes after AddMember so that the instance size takes in v.
  bare->UpdateInstanceDataSize();
  bare->CompleteClass();
  struct Case {
    LType target;
    int32_t error;
  };
  // One row per refusal: a structure without a "copy" function, a const target, and a pointer
  // whose element is no structure.
  const Case cases[] = {
      {PointerTo(LType(bare)), 102},
      {PointerTo(LType(m_tvec, modifierConst)), 108},
      {PointerTo(LType(typeInt32)), 35},
  };
  for (const Case& k : cases) {
    Restart();
    XValue target = StackOf(k.target);
    XValue result = C().AssignStructure(target, StackOf(k.target));
    EXPECT_EQ(Errors(), std::vector<int32_t>{k.error}) << &k - cases;
    // A refused assignment still hands back the target, so the caller has a value to go on with.
    EXPECT_EQ(result, target);
    EXPECT_EQ(CountOf(codeCall), 0);
    if (k.error == 102) {
      EXPECT_TRUE(Said(u"'copy' : 適合する関数が見つかりません (TBare)"));
    }
  }
}

TEST_F(VantorCodeObject, StructureStoresCopyTheirStorage) {
  XValue s = Local(u"s", LType(m_tvec));
  XValue t = Local(u"t", LType(m_tvec));
  // Storing one structure reference into another emits a copy operator over the whole 12 bytes of
  // storage, where ":=" between structure pointers calls the "copy" function.
  C().StoreValue(StructureRef(s), StructureRef(t), false);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_TRUE(Operator());
  EXPECT_EQ(Operator()->imop.pointer, reinterpret_cast<void*>(OpCopyStructure));
  EXPECT_EQ(Operator()->op3, kAssign);
  EXPECT_EQ(LastExtra(), 12);
}

TEST_F(VantorCodeObject, StructureOperatorsPassTheAddressAsThis) {
  XValue s = Local(u"s", LType(m_tvec));
  Binary(StructureRef(s), kAdd, LExprValue::ConstInteger(1));
  ASSERT_TRUE(Errors().empty());
  // The order is the calling order: the address of s and its chain stand for this, then the
  // argument, then the operator. The constant 1 gets its push word only once the operator's
  // parameter type is known.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushStackPointer, codePushChain, codePushImop, codeOperator2}));
  EXPECT_EQ(Code()[0].imop.integer, SlotOf(s));
  EXPECT_EQ(Code()[2].op3, typeInt32);  // 1 in the record's type
  EXPECT_EQ(Code()[3].imop.pointer, reinterpret_cast<void*>(TVecPlus));

  // A const structure and a non-const "+": 94, compiled all the same.
  Restart();
  XValue c = Local(u"c", LType(m_tvec, modifierConst));
  Binary(StructureRef(c), kAdd, Int(1));
  EXPECT_EQ(Errors(), std::vector<int32_t>{94});
  EXPECT_TRUE(Operator());
}

TEST_F(VantorCodeObject, ObjectComparisonsFallBackToIdentity) {
  auto* plain = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Plain");
  m_vm->m_globalNamespace->AddClassAs(u"Plain", plain);
  LPtr<LClass>::Release(plain);
  ASSERT_TRUE(plain->AddSuperClass(m_vm->GetObjectClass()));
  struct Case {
    LClass* cls;
    int32_t op;
    const void* routine;
  };
  // Operator 11 prefers the class's own routine and falls back to identity without one. Operator
  // 17 compares identity even for m_cmp, and its own equality is not negated to serve operator 12.
  const Case cases[] = {{plain, kEq, reinterpret_cast<void*>(OpObjectEqual)},
                        {m_cmp, kEq, reinterpret_cast<void*>(CmpEqual)},
                        {plain, kSame, reinterpret_cast<void*>(OpObjectEqual)},
                        {m_cmp, kSame, reinterpret_cast<void*>(OpObjectEqual)},
                        {m_cmp, 12, reinterpret_cast<void*>(OpObjectNotEqual)}};
  for (const Case& k : cases) {
    Restart();
    XValue result = Binary(StackOf(LType(k.cls)), k.op, StackOf(LType(k.cls)));
    ASSERT_TRUE(Errors().empty()) << &k - cases << " " << Errors()[0];
    ASSERT_TRUE(Operator());
    EXPECT_EQ(Operator()->imop.pointer, k.routine) << &k - cases;
    EXPECT_EQ(result->m_value.m_type.m_code, typeBoolean);
  }
  // ":=" without a record: 177 at level 3 with the full name, then a store.
  Restart();
  XValue a = Local(u"a", LType(plain));
  XValue b = Local(u"b", LType(plain));
  // A missing ":=" is only a warning for objects, so compilation goes on and ends in an ordinary
  // slot store.
  Binary(a, kStructAssign, b);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{177});
  EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{3});
  EXPECT_TRUE(Said(u"Plain.operator := は定義されていないので = 演算子として実行します"));
  EXPECT_EQ(Code().back().code, codeExchangeSlot);
  // Folded over a null constant: 1.
  Restart();
  Binary(std::make_shared<LExprValue>(LType(plain), nullptr, true, false, 0), kSame, Int(0));
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorCodeObject, PrivateOperatorsOnlyInsideTheirClass) {
  // Outside the class a private operator is reported as undefined, with no hint that it exists.
  Binary(StackOf(LType(m_cmp)), kSub, StackOf(LType(m_cmp)));
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  EXPECT_TRUE(Said(u"'-' は定義されていない演算子です"));

  // In a method of Cmp (its "this" in the nests) the private "-" is found.
  Restart();
  PushNest(CodeNest::nestBlock);
  // A local named "this" in the current nest is what GetThisClass() finds, and the access levels
  // checked below follow from it.
  Local(u"this", LType(m_cmp));
  EXPECT_EQ(C().GetThisClass(), m_cmp);
  EXPECT_EQ(C().AccessLevelOf(m_cmp), 3);
  EXPECT_EQ(C().AccessLevelOf(m_vm->GetObjectClass()), 2);
  EXPECT_EQ(C().AccessLevelOf(m_tvec), 1);
  Binary(StackOf(LType(m_cmp)), kSub, StackOf(LType(m_cmp)));
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  // The private "-" compiles to a function call, so it is looked up as a call word and not through
  // Operator().
  const Word* call = Find(codeCall);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->imop.pointer, m_cmpMinus);
  PopNest();
}

}  // namespace
}  // namespace VantorCompilerTest
