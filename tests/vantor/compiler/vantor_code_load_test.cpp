// Loads of local variables, references through pointers and elements, the
// pointers made from references, and stack copies of values.
#include <cstring>

#include "vantor_code_emit_test.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {
namespace vantor_code_load_test {

// Feeds hand-built expression values to the emitter's load, duplicate and pointer-making calls and
// compares what they leave behind: the emitted words, the compile-time stack, the error numbers
// and the returned value. The fixture supplies the operands, and the tests pass them to C() and
// then read Code(), Stack() and Errors(). Nothing is executed here, so the expectations concern
// emitted words and compile-time results. Code, stack and errors pile up within a test, so word
// indices and stack counts depend on the order of the calls, and tests with several cases start a
// new statement and clear the errors where a case must be judged alone.
class VantorCodeLoad : public EmitFixture {
 protected:
  // The returned value is the variable itself: FindLocalVarOf matches it by identity, so a test
  // has to pass on this very pointer and not a copy of the expression.
  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  LType IntPointer() { return LType(m_vm->GetPointerClassOf(LType(typeInt32))); }
  LStructureClass* NewStructure(const char16_t* name, int32_t ints) {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, s);
    // Drops the creating reference once the namespace holds the class. The pointer used below and
    // returned is therefore borrowed, and callers must not release it.
    LPtr<LClass>::Release(s);
    EXPECT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
    // Names count up from f0 by one character, so three ints give f0, f1 and f2; more than ten
    // would run past the digits. The members must be in place before the size is updated below:
    // three ints make the 12 bytes that the structure load expects.
    for (int32_t i = 0; i < ints; i++) s->m_prototypeArrangement.AddMember(u"f" + std::u16string(1, char16_t(u'0' + i)), LType(typeInt32));
    s->UpdateInstanceDataSize();
    s->CompleteClass();
    return s;
  }
  // An address (kind 6) or the storage at one (kind 7) of base + offset.
  static XValue At(int32_t kind, const LType& type, XValue base, XValue offset) {
    // Constant only when the base is constant and the offset is constant or absent; a null base
    // gives false. This has to be worked out before SetKindWith, because both operands are moved
    // away there.
    const bool constant = base && base->IsConstExpr() && (!offset || offset->IsConstExpr());
    auto value = std::make_shared<LExprValue>(type, nullptr, constant, false, LExprValue::exprValue);
    value->SetKindWith(kind, std::move(base), std::move(offset));
    return value;
  }
  // A constant Pointer over buffer at position.
  XValue ConstPointer(const std::shared_ptr<LArrayBuffer>& buffer, uint32_t position) {
    LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
    // The new object goes into the expression value with its creating reference, so no release
    // follows here.
    auto* pointer = new LPointerObj(cls, buffer, position);
    return std::make_shared<LExprValue>(LType(cls), pointer, true, false, LExprValue::exprValue);
  }
};

TEST_F(VantorCodeLoad, LocalVariablesLoadByTheirStorage) {
  LClass* point = NewStructure(u"Point", 3);
  LType fetched(m_vm->GetObjectClass(), modifierFetchAddr);
  XValue number = Local(u"n", LType(typeInt32, modifierConst));
  XValue object = Local(u"o", LType(m_vm->GetObjectClass()));
  XValue raw = Local(u"r", fetched);
  XValue structure = Local(u"s", LType(point));
  const int32_t slots[] = {C().FindLocalVarOf(number), C().FindLocalVarOf(object), C().FindLocalVarOf(raw),
                           C().FindLocalVarOf(structure)};
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 1);
  EXPECT_EQ(C().GetLocalVarAt(slots[1]).get(), object.get());
  EXPECT_EQ(C().FindLocalVarOf(std::make_shared<LExprValue>(*number)), -1);  // a copy is no variable
  EXPECT_EQ(C().GetLocalVarAt(99), nullptr);

  XValue n = C().LoadValue(number);
  EXPECT_FALSE(n->m_value.m_type.IsConst());
  EXPECT_FALSE(n->m_flagVariable);
  XValue o = C().LoadValue(object);
  XValue r = C().LoadValue(raw);
  XValue s = C().LoadValue(structure);
  // Each kind of storage has its own sequence. The int is a bare push; the object is pushed, gains
  // a reference and takes a chain slot; the fetched local is pushed raw, with neither; the
  // structure is not copied, but a chained pointer to its 12 bytes (three ints) in the frame is
  // pushed.
  const std::vector<Word> expected = {
      MakeWord(codePushSlot, 0, 0, typeInt32, 0, uint64_t(slots[0])),
      MakeWord(codePushSlot, 0, 0, typeObject, 0, uint64_t(slots[1])),
      MakeWord(codeAddRef),
      MakeWord(codePushChain),
      MakeWord(codePushSlot, 0, 0, typeObject, 0, uint64_t(slots[2])),
      MakeWord(codePushStackPointer, 0, 0, 0, 12, uint64_t(slots[3])),
      MakeWord(codePushChain),
  };
  ASSERT_EQ(Code().size(), expected.size());
  // Whole words are compared byte for byte, so a stray value in an operand that the instruction
  // does not use fails as well.
  for (size_t i = 0; i < expected.size(); i++)
    EXPECT_EQ(std::memcmp(&Code()[i], &expected[i], sizeof(Word)), 0) << "word " << i;
  EXPECT_EQ(s->m_value.m_type.GetPointedStructureClass(), point);
  // Indices count down from the top of the stack, starting at 0. The four loads fill 1 + 2 + 1 + 2
  // = 6 slots, which puts the first one at 5.
  EXPECT_EQ(C().GetStackIndex(n), 5);  // int, object + chain, raw, pointer + chain
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeLoad, ConstantOffsetsEndInTheImmOfOneLoad) {
  XValue p = Local(u"p", IntPointer());
  const int32_t slot = C().FindLocalVarOf(p);
  // *((p + 4) + 8): the storage at an address over an address.
  XValue inner = At(LExprValue::exprAddress, IntPointer(), p, LExprValue::ConstInteger(4));
  XValue reference = At(LExprValue::exprDerefAddress, LType(typeInt32), inner, LExprValue::ConstInteger(8));
  // The constants are added at compile time, 4 + 8 = 12, and the pointer is read straight from its
  // frame slot. No intermediate address is pushed, which is why a single word is left.
  XValue loaded = C().LoadValue(reference);
  ASSERT_EQ(Code().size(), 1u);
  const Word expected = MakeWord(codeLoadFrame, 0, 0, typeInt32, 12, uint64_t(slot));
  EXPECT_EQ(std::memcmp(&Code()[0], &expected, sizeof(Word)), 0);
  EXPECT_EQ(loaded->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(C().GetStackIndex(loaded), 0);
  EXPECT_EQ(Stack().GetCount(), 1);  // primitives are not chained

  // The same through a pointer on the stack: 38 over its index.
  XValue onStack = StackObject();
  onStack->m_value.m_type = IntPointer();
  XValue second = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeUint16), onStack, LExprValue::ConstInteger(6)));
  ASSERT_EQ(Code().size(), 3u);  // the chain of the stack object, then the load
  EXPECT_EQ(Code()[2].code, codeLoadStack);
  // The chain slot lies on top of the stack object, so the pointer itself is at index 1.
  EXPECT_EQ(Code()[2].sop1, 1);
  EXPECT_EQ(Code()[2].op3, typeUint16);
  EXPECT_EQ(Code()[2].imm, 6);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeLoad, FetchedLocalsLoadRawAndWidenTheirRange) {
  LType fetchedInt(m_vm->GetPointerClassOf(LType(typeInt32)), modifierFetchAddr);
  XValue f = Local(u"f", fetchedInt);
  auto variable = C().GetLocalVarAt(C().FindLocalVarOf(f));
  ASSERT_TRUE(variable);
  // The 4-byte reads end at 4, 16 and 8. The range must keep the largest end, 12 + 4 = 16; the
  // smaller offset comes last to show that a later load does not shrink it.
  for (int64_t offset : {0, 12, 4}) {
    C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), f, LExprValue::ConstInteger(offset)));
  }
  EXPECT_EQ(variable->m_nFetchAddrRange, 16u);
  ASSERT_EQ(Code().size(), 3u);
  EXPECT_EQ(Code()[1].code, codeLoadRawFrame);
  EXPECT_EQ(Code()[1].imm, 12);
  EXPECT_TRUE(m_compiler->warnings.empty());
}

TEST_F(VantorCodeLoad, ConstantPointersReadAtCompileTimeInsideTheirBuffer) {
  auto buffer = std::make_shared<LArrayBufStorage>(12);
  const int32_t numbers[3] = {-7, 1234567, 42};
  std::memcpy(buffer->GetBuffer(), numbers, sizeof(numbers));
  struct Case {
    uint32_t position;
    int64_t offset;
    bool inside;
    int64_t value;
  };
  // A 4-byte read is inside when position + offset + 4 is at most 12. 0 + 8 + 4 = 12 just fits; 12
  // + 0 and 8 + 4 both start at the end, once by position and once by offset; 10 + 4 = 14 starts
  // inside but runs over.
  const Case cases[] = {{4, 0, true, 1234567}, {0, 8, true, 42}, {0, 0, true, -7},
                        {12, 0, false, 0},     {8, 4, false, 0}, {10, 0, false, 0}};
  for (const Case& c : cases) {
    NextStatement();
    m_compiler->errors.clear();
    auto alias = std::make_shared<LType::Alias>();
    LType aliased(typeInt32, 0, alias);
    XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, aliased, ConstPointer(buffer, c.position),
                                     LExprValue::ConstInteger(c.offset)));
    // Holds for both outcomes: a folded read needs no code, and a refused one must not leave a
    // run-time load behind.
    EXPECT_TRUE(Code().empty());
    if (c.inside) {
      EXPECT_TRUE(Errors().empty()) << c.position;
      EXPECT_TRUE(loaded->IsConstExpr());
      EXPECT_EQ(loaded->m_value.AsInteger(), c.value);
      EXPECT_EQ(loaded->m_value.m_type.GetAlias(), alias);  // the alias is kept
    } else {
      EXPECT_EQ(Errors(), std::vector<int32_t>{1}) << c.position;  // and no read past the end
    }
  }
  // A constant pointer reference (kind 1) of a double.
  NextStatement();
  auto doubles = std::make_shared<LArrayBufStorage>(8);
  const double half = 0.5;
  std::memcpy(doubles->GetBuffer(), &half, 8);
  XValue base = ConstPointer(doubles, 0);
  // With this kind the pointer object is itself the reference, without base and offset operands,
  // so the value's type has to be the type read and no longer the pointer type. The object still
  // belongs to an int pointer class; the read follows the expression's type and takes eight bytes.
  base->m_kind = LExprValue::exprDeref;
  base->m_value.m_type = LType(typeDouble);
  XValue d = C().LoadValue(base);
  // The slot holds the raw bits of the double, so they are reinterpreted, not converted.
  EXPECT_DOUBLE_EQ(std::bit_cast<double>(d->m_value.m_slot), 0.5);
  // A null constant pointer.
  NextStatement();
  m_compiler->errors.clear();
  auto null = std::make_shared<LExprValue>(IntPointer(), nullptr, true, false, LExprValue::exprValue);
  // The null pointer counts as a constant, so the load is settled at compile time. It must end in
  // the same error as a read outside the buffer, without touching an object.
  C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), null, LExprValue::ConstInteger(0)));
  EXPECT_EQ(Errors(), std::vector<int32_t>{1});
}

TEST_F(VantorCodeLoad, ReferencesToOtherObjectsAreRefused) {
  XValue p = Local(u"p", IntPointer());
  XValue reference = At(LExprValue::exprDerefAddress, LType(m_vm->GetStringClass()), p, LExprValue::ConstInteger(0));
  // A refused load hands back the operand it was given and not null, so a caller can carry on with
  // a usable value after error 89.
  EXPECT_EQ(C().LoadValue(reference), reference);
  EXPECT_EQ(Errors(), std::vector<int32_t>{89});
  EXPECT_TRUE(Code().empty());
}

TEST_F(VantorCodeLoad, ElementsFoldOverConstantsAndLoadOtherwise) {
  LClass* arrayClass = m_vm->GetArrayClassOf(m_vm->GetIntegerClass());
  auto* array = new LArrayObj(arrayClass);
  // The elements hold 10, 11 and 12, so index 2 folds to 12 below.
  for (int64_t i = 0; i < 3; i++) LPtr<LObject>::Release(array->SetElementAt(i, new LIntegerObj(m_vm->GetIntegerClass(), 10 + i)));
  auto constant = std::make_shared<LExprValue>(LType(arrayClass), array, true, true, LExprValue::exprValue);
  LType elementType(m_vm->GetIntegerClass(), modifierConst);

  auto element = std::make_shared<LExprValue>(elementType, nullptr, false, false, LExprValue::exprValue);
  element->SetKindWith(LExprValue::exprElementAt, constant, LExprValue::ConstInteger(2));
  XValue folded = C().LoadValue(element);
  ASSERT_TRUE(folded->IsConstExpr());
  // The folded element takes the share flag over from its container: set here, because the array
  // was built with it, and clear in the keyed test, where the map was built without it.
  EXPECT_TRUE(folded->m_flagShareObject);
  EXPECT_FALSE(folded->m_value.m_type.IsConst());
  int64_t held = 0;
  ASSERT_TRUE(folded->m_value.m_object->AsInteger(held));
  EXPECT_EQ(held, 12);
  EXPECT_TRUE(Code().empty());

  // A stack object at a long index on the stack: 63, both slots released.
  XValue object = StackObject();
  object->m_value.m_type = LType(arrayClass);
  auto index = std::make_shared<LExprValue>(typeInt64, 0, false);
  C().PushExprValue(index);
  const size_t before = Code().size();
  // Both operands are moved in, so this test no longer holds them. The stack is object, chain
  // slot, index from the bottom up, which gives the indices 2 and 0; afterwards those three are
  // gone and the result with its own chain slot makes the count of 2.
  XValue loaded = C().LoadElementAt(LType(m_vm->GetIntegerClass()), std::move(object), std::move(index));
  ASSERT_EQ(Code().size(), before + 2);
  EXPECT_EQ(Code()[before].code, codePushElementAt);
  EXPECT_EQ(Code()[before].sop1, 2);  // the object below its chain slot
  EXPECT_EQ(Code()[before].sop2, 0);
  EXPECT_EQ(Code()[before].imm, 3);
  EXPECT_EQ(Code()[before + 1].code, codePushChain);
  EXPECT_EQ(Stack().GetCount(), 2);

  // A fetched address, a primitive and a null constant have no elements.
  struct Refused {
    XValue object;
    int32_t error;
  };
  // The first two fail on their type with 122. The third has a proper array type but no object
  // behind it, so it gets 1, the error for null constants.
  const Refused refused[] = {
      {std::make_shared<LExprValue>(LType(m_vm->GetObjectClass(), modifierFetchAddr), nullptr, false, false, 0), 122},
      {LExprValue::ConstInteger(3), 122},
      {std::make_shared<LExprValue>(LType(arrayClass), nullptr, true, false, 0), 1},
  };
  for (const Refused& r : refused) {
    NextStatement();
    m_compiler->errors.clear();
    XValue result = C().LoadElementAt(LType(typeObject), r.object, LExprValue::ConstInteger(0));
    // The result has the type code of the refused object, not of the requested element; the
    // integer case tells the two apart.
    EXPECT_EQ(result->m_value.m_type.m_code, r.object->m_value.m_type.m_code);
    EXPECT_EQ(Errors(), std::vector<int32_t>{r.error});
  }
}

TEST_F(VantorCodeLoad, KeyedElementsFoldByText) {
  LClass* mapClass = m_vm->GetMapClass();
  ASSERT_TRUE(mapClass);
  LPtr<LObject> map(new LMapObj(mapClass));
  LPtr<LObject>::Release(map->SetElementAs(u"k", new LIntegerObj(m_vm->GetIntegerClass(), 5)));
  LObject* held = map.Ptr();
  // The expression value takes over one reference and the smart pointer releases its own at the
  // end of the test. Without this extra one, both would give up the same reference.
  LPtr<LObject>::AddRef(held);
  auto constant = std::make_shared<LExprValue>(LType(mapClass), held, true, false, LExprValue::exprValue);
  XValue folded = C().LoadElementAs(LType(m_vm->GetIntegerClass()), constant,
                                    LExprValue::ConstString(m_vm, LString(u"k")));
  ASSERT_TRUE(folded->IsConstExpr()) << Errors().size();
  EXPECT_FALSE(folded->m_flagShareObject);
  int64_t value = 0;
  ASSERT_TRUE(folded->m_value.m_object->AsInteger(value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(Code().empty());
}

TEST_F(VantorCodeLoad, BufferPointersOfLocalsStackValuesAndConstants) {
  XValue object = Local(u"o", LType(m_vm->GetObjectClass()));
  XValue number = Local(u"n", LType(typeInt32));
  XValue fromLocal = C().MakeBufferPointer(object);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushFrameBufferPointer, codePushChain}));
  EXPECT_EQ(fromLocal->m_value.m_type.m_code, typePointer);
  XValue stack = StackObject();
  C().MakeBufferPointer(stack);
  // Words 0 and 1 come from the local and word 2 is the stack object's own chain, so the new
  // pointer starts at word 3. Its chain word makes five in all, and the constant and the refused
  // primitives below must not add to that.
  EXPECT_EQ(Code()[3].code, codePushBufferPointer);
  EXPECT_EQ(Code()[3].sop1, 1);

  auto buffer = std::make_shared<LArrayBufStorage>(4);
  XValue constant = C().MakeBufferPointer(ConstPointer(buffer, 2));
  EXPECT_TRUE(constant->IsConstExpr());
  EXPECT_TRUE(constant->m_value.m_type.IsPointer());
  EXPECT_EQ(Code().size(), 5u);

  C().MakeBufferPointer(number);
  EXPECT_EQ(Errors(), std::vector<int32_t>{119});
  // Clears the first refusal, so that the second 119 is known to come from the integer constant
  // and not from the variable.
  NextStatement();
  m_compiler->errors.clear();
  C().MakeBufferPointer(LExprValue::ConstInteger(1));
  EXPECT_EQ(Errors(), std::vector<int32_t>{119});
  EXPECT_EQ(Code().size(), 5u);
}

TEST_F(VantorCodeLoad, DuplicatesAreUnchainedCopies) {
  XValue number = Local(u"n", LType(typeInt32));
  XValue object = Local(u"o", LType(m_vm->GetObjectClass()));
  C().DuplicateValue(number, true);
  C().DuplicateValue(object, true);
  XValue stack = StackObject();
  const size_t before = Code().size();
  XValue copy = C().DuplicateValue(stack, true);
  C().DuplicateValue(LExprValue::ConstInteger(9), false);
  // The one chain word belongs to StackObject, not to a copy. Duplicated objects gain a reference
  // but no chain slot, unlike the same local when it is loaded.
  const std::vector<int32_t> expected = {codePushSlot, codePushSlot, codeAddRef, codePushChain,
                                         codePushStack, codeAddRef, codePushImop};
  EXPECT_EQ(Codes(), expected);
  EXPECT_EQ(Code()[before].sop1, 1);  // the object below its chain slot
  // The constant 9 was pushed after the copy and lies on top of it.
  EXPECT_EQ(C().GetStackIndex(copy), 1);
  EXPECT_EQ(Stack().GetCount(), 6);  // n, o, stack + chain, copy, 9: no chain slot for the copies

  XValue element = std::make_shared<LExprValue>(LType(typeObject), nullptr, false, false, LExprValue::exprValue);
  element->SetKindWith(LExprValue::exprElementAt, stack, LExprValue::ConstInteger(0));
  // An element reference is neither loaded nor copied: the same value comes back with error 152,
  // so it has to be loaded before it can be duplicated.
  EXPECT_EQ(C().DuplicateValue(element, false), element);
  EXPECT_EQ(Errors(), std::vector<int32_t>{152});
}

TEST_F(VantorCodeLoad, DuplicatedAddressesAddTheirOffsetIntoTheBaseCopy) {
  XValue base = StackObject();
  base->m_value.m_type = IntPointer();
  auto offset = std::make_shared<LExprValue>(typeInt64, 0, false);
  C().PushExprValue(offset);
  XValue address = At(LExprValue::exprAddress, IntPointer(), base, offset);
  const size_t before = Code().size();
  XValue copy = C().DuplicateValue(address, true);
  // Before the call the stack holds base, chain slot and offset, so the base is copied from index
  // 2. The offset is then added to that copy, and the sum is moved into the copy's slot, leaving
  // one new value on top.
  const std::vector<Word> expected = {
      MakeWord(codePushStack, 2),
      MakeWord(codeMoveExImm, 0, 0, typeInt64, 0, 1),
      PointerWord(codeOperator2, reinterpret_cast<void*>(&OpPointerAdd)),
      MakeWord(codeMoveStack, 0, 1, 0, 1),
  };
  ASSERT_EQ(Code().size(), before + expected.size());
  Word op = expected[2];
  // PointerWord is given no stack operands, so the second one is set by hand: with the base copy
  // on top, the offset lies one below it, at index 1.
  op.sop2 = 1;
  for (size_t i = 0; i < expected.size(); i++) {
    const Word& want = i == 2 ? op : expected[i];
    EXPECT_EQ(std::memcmp(&Code()[before + i], &want, sizeof(Word)), 0) << i;
  }
  EXPECT_EQ(C().GetStackIndex(copy), 0);
  // The copy is a plain pointer value with the offset already inside, no longer an address made of
  // two operands.
  EXPECT_EQ(copy->m_kind, LExprValue::exprValue);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeLoad, ReferencesBecomePointers) {
  XValue number = Local(u"n", LType(typeInt16));
  XValue pointer = C().MakePointerTo(number);
  ASSERT_EQ(Code().size(), 2u);
  EXPECT_EQ(Code()[0].code, codePushStackPointer);
  // The immediate is the byte size of the storage pointed to: 2 for an int16.
  EXPECT_EQ(Code()[0].imm, 2);
  EXPECT_EQ(pointer->m_value.m_type.GetReferredType().m_code, typeInt16);

  LClass* ints = m_vm->GetDataArrayClassOf(LType(typeInt32), {4});
  XValue array = Local(u"a", LType(ints));
  XValue decayed = C().MakePointerTo(array);
  // The array decays to a pointer to its element type, but the extent stays that of the whole
  // array, 4 * 4 = 16 bytes.
  EXPECT_EQ(Code()[2].imm, 16);
  EXPECT_EQ(decayed->m_value.m_type.GetReferredType().m_code, typeInt32);

  // A reference through a pointer on the stack is that pointer, retyped.
  XValue held = StackObject();
  held->m_kind = LExprValue::exprDeref;
  held->m_value.m_type = LType(typeInt32);
  // The same value object comes back, changed in place, so whoever else holds it sees the new kind
  // and type too.
  EXPECT_EQ(C().MakePointerTo(held), held);
  EXPECT_EQ(held->m_kind, LExprValue::exprValue);
  EXPECT_EQ(held->m_value.m_type.GetReferredType().m_code, typeInt32);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeLoad, AddressesOfOperandsKeepOneLongOffset) {
  XValue p = Local(u"p", IntPointer());
  XValue address = At(LExprValue::exprAddress, IntPointer(), At(LExprValue::exprAddress, IntPointer(), p, LExprValue::ConstInteger(4)),
                      LExprValue::ConstInteger(8));
  XValue prepared = C().PrepareOperandValue(address, true);
  ASSERT_EQ(prepared->m_kind, LExprValue::exprAddress);
  // The nested address is flattened onto the local itself, which stays unloaded. Only the summed
  // offset, 4 + 8 = 12, is pushed as a 64-bit value, hence the single word.
  EXPECT_EQ(prepared->m_spOperand1, p);
  ASSERT_TRUE(prepared->m_spOperand2);
  EXPECT_EQ(prepared->m_spOperand2->m_value.m_type.m_code, typeInt64);
  EXPECT_EQ(C().GetStackIndex(prepared->m_spOperand2), 0);
  ASSERT_EQ(Code().size(), 1u);
  EXPECT_EQ(Code()[0].code, codePushImop);
  EXPECT_EQ(Code()[0].imop.integer, 12);

  // Offsets without index: the constant; with none at all: 0.
  XValue none;
  EXPECT_EQ(C().MakeOffsetValue(none, 5)->m_value.AsInteger(), 5);
  EXPECT_EQ(C().MakeOffsetValue(LExprValue::ConstInteger(3), 5)->m_value.AsInteger(), 8);
  // With no index and a zero constant the result is still a real int64 constant and not null, so
  // callers can use it without a test.
  XValue zero = C().MakeOffsetValue(none, 0);
  EXPECT_TRUE(zero->IsConstExpr());
  EXPECT_EQ(zero->m_value.m_type.m_code, typeInt64);
  EXPECT_EQ(zero->m_value.AsInteger(), 0);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace VantorCompilerTest
