// Hostile conversions and operators: folded results against the same value
// run through the machine, at the edges where the two could part.
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "vantor_code_emit_test.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {
namespace vantor_code_cast_attack_test {

class VantorCodeCastAttack : public EmitFixture {
 protected:
  XValue Constant(int32_t code, uint64_t word) { return std::make_shared<LExprValue>(code, word, true); }
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    m_compiler->warningLevels.clear();
    m_compiler->lines.clear();
    NextStatement();
  }
  // Ends the code returning value as code, every word popped; runs it.
  LContext::CallResult Return(int32_t code, const XValue& value) {
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeReturn);
    return Run(Function());
  }
  static std::u16string TextOf(LObject* object) {
    LString text;
    if (object) object->AsString(text);
    return std::u16string(text);
  }
};

// Two booleans added keep the common type boolean and hold 2; converted to
// an integer, the folded value and the run one are the same word.
TEST_F(VantorCodeCastAttack, BooleanSumsConvertAsTheyRun) {
  for (const int32_t to : {typeInt32, typeUint8, typeInt64, typeUint64}) {
    SCOPED_TRACE(to);
    Restart();
    XValue folded = C().CompileBinaryOperator(Constant(typeBoolean, 1), 0, Constant(typeBoolean, 1), nullptr);
    ASSERT_TRUE(folded->IsConstExpr());
    XValue foldedTo = C().CastValueTo(folded, LType(to), true);
    ASSERT_TRUE(foldedTo->IsConstExpr());
    const uint64_t foldedWord = foldedTo->m_value.m_slot;

    Restart();
    XValue a = C().PushConstPrimitive(typeBoolean, 1);
    XValue b = C().PushConstPrimitive(typeBoolean, 1);
    XValue sum = C().CompileBinaryOperator(a, 0, b, nullptr);
    a.reset();
    b.reset();
    XValue ran = C().CastValueTo(sum, LType(to), true);
    ASSERT_TRUE(Errors().empty());
    const auto run = Return(to, ran);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(foldedWord, run.value.m_slot);
  }
}

// A double's text folded at compile time is the text the machine gives the
// same double at run time.
TEST_F(VantorCodeCastAttack, FoldedNumberTextsEqualRunTexts) {
  const double values[] = {0.1, -0.0, 1e300, 1e21, 123456789012345678.0, 5e-324, 2.5,
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                           1.0 / 3.0, 100.0};
  for (double value : values) {
    SCOPED_TRACE(value);
    Restart();
    XValue folded = C().CastValueTo(LExprValue::ConstDouble(value), LType(m_vm->GetStringClass()));
    ASSERT_TRUE(folded->IsConstExpr());
    const std::u16string foldedText = TextOf(folded->m_value.m_object.Ptr());
    Restart();
    XValue pushed = C().PushConstPrimitive(typeDouble, std::bit_cast<uint64_t>(value));
    XValue text = C().CastValueTo(pushed, LType(m_vm->GetStringClass()));
    const auto run = Return(typeObject, text);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(foldedText, TextOf(run.value.m_object.Ptr()));
  }
}

// An element of a constant array at an index past 32 bits: the folded
// element is the one the machine loads.
TEST_F(VantorCodeCastAttack, FoldedElementsAtHugeIndicesEqualRunElements) {
  LClass* integerClass = m_vm->GetIntegerClass();
  LPtr<LArrayObj> array(new LArrayObj(m_vm->GetArrayClassOf(integerClass)));
  for (int64_t i = 0; i < 3; i++)
    LPtr<LObject>::Release(array->SetElementAt(i, new LIntegerObj(integerClass, 10 + i)));
  const LType arrayType(array->m_class);
  for (const int64_t index : {int64_t(1), (int64_t(1) << 32) + 1, int64_t(-4294967295), INT64_MIN + 2}) {
    SCOPED_TRACE(index);
    Restart();
    LPtr<LObject>::AddRef(array.Ptr());
    auto constant = std::make_shared<LExprValue>(arrayType, array.Ptr(), true, true, LExprValue::exprValue);
    XValue folded = C().LoadElementAt(LType(integerClass), constant, Constant(typeInt64, uint64_t(index)));
    ASSERT_TRUE(folded->IsConstExpr());
    const std::u16string foldedText = TextOf(folded->m_value.m_object.Ptr());

    Restart();
    XValue pushed = C().PushConstObject(arrayType, array.Ptr(), true, true);
    XValue i = C().PushConstPrimitive(typeInt64, uint64_t(index));
    XValue element = C().LoadElementAt(LType(integerClass), pushed, i);
    pushed.reset();
    i.reset();
    ASSERT_TRUE(Errors().empty());
    const auto run = Return(typeObject, element);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(foldedText, TextOf(run.value.m_object.Ptr()));
  }
}

// A constant Integer unboxed into an integer type behaves as that type, as
// the same object unboxed at run time does.
TEST_F(VantorCodeCastAttack, UnboxedConstantsCompareAsTheirTarget) {
  LClass* integerClass = m_vm->GetIntegerClass();
  struct Case {
    int64_t boxed;
    int32_t to;
  };
  for (const Case c : {Case{-1, typeUint64}, Case{-1, typeUint32}, Case{300, typeInt8}, Case{200, typeInt8},
                       Case{-2, typeUint8}}) {
    SCOPED_TRACE(c.boxed);
    SCOPED_TRACE(c.to);
    Restart();
    auto constant = std::make_shared<LExprValue>(LType(integerClass), new LIntegerObj(integerClass, c.boxed), true,
                                                 false, LExprValue::exprValue);
    XValue unboxed = C().CastValueTo(constant, LType(c.to), true);
    XValue folded = C().CompileBinaryOperator(unboxed, 16, Constant(typeInt32, 5), nullptr);  // ">"
    ASSERT_TRUE(folded->IsConstExpr());
    const uint64_t foldedWord = folded->m_value.m_slot;

    Restart();
    LPtr<LObject> object(new LIntegerObj(integerClass, c.boxed));
    XValue pushed = C().PushConstObject(LType(integerClass), object.Ptr(), true, false);
    XValue value = C().CastValueTo(pushed, LType(c.to), true);
    pushed.reset();
    XValue compared = C().CompileBinaryOperator(value, 16, Constant(typeInt32, 5), nullptr);
    value.reset();
    ASSERT_TRUE(Errors().empty());
    const auto run = Return(typeBoolean, compared);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(foldedWord, run.value.m_slot);
  }
}

// A null String key: the machine raises NullPointerException, so folding
// reports the null reference instead of looking up the empty name.
TEST_F(VantorCodeCastAttack, NullKeysAreNullReferencesWhenFolded) {
  LClass* integerClass = m_vm->GetIntegerClass();
  LClass* stringClass = m_vm->GetStringClass();
  LPtr<LMapObj> map(new LMapObj(m_vm->GetMapClassOf(integerClass)));
  LPtr<LObject>::Release(map->SetElementAs(u"", new LIntegerObj(integerClass, 5)));
  const LType mapType(map->m_class);
  LPtr<LObject>::AddRef(map.Ptr());
  auto constant = std::make_shared<LExprValue>(mapType, map.Ptr(), true, true, LExprValue::exprValue);
  auto nullKey = std::make_shared<LExprValue>(LType(stringClass), nullptr, true, false, LExprValue::exprValue);
  C().LoadElementAs(LType(integerClass), constant, nullKey);
  EXPECT_EQ(Errors(), std::vector<int32_t>{1});
  EXPECT_TRUE(Code().empty());

  // The same at run time.
  Restart();
  XValue pushed = C().PushConstObject(mapType, map.Ptr(), true, true);
  XValue key = C().PushConstObject(LType(stringClass), nullptr, true, false);
  XValue element = C().LoadElementAs(LType(integerClass), pushed, key);
  pushed.reset();
  key.reset();
  ASSERT_TRUE(Errors().empty());
  const auto run = Return(typeObject, element);
  ASSERT_TRUE(run.exception);
  LString name;
  run.exception->m_class->GetFullName(name);
  EXPECT_EQ(std::u16string(name), u"NullPointerException");
}

// An explicit cast to a narrower integer is used before any store: the cut
// value must be the one compared, folded and at run time, as in C++.
TEST_F(VantorCodeCastAttack, ExplicitNarrowingCutsBeforeTheNextOperator) {
  struct Case {
    int32_t from;
    uint64_t word;
    int32_t to;
    int64_t expected;  // C++: the value of the cast, widened to long
  };
  const Case cases[] = {
      {typeInt64, 0xFFFFFFFFu, typeInt32, -1},
      {typeInt64, 300, typeInt8, 44},
      {typeInt32, uint64_t(-1), typeUint8, 255},
      {typeInt64, 70000, typeUint16, 4464},
      {typeInt64, uint64_t(-129), typeInt8, 127},
      {typeUint64, ~uint64_t(0), typeInt16, -1},
      {typeUint32, 0x80000000u, typeInt16, 0},
      {typeDouble, std::bit_cast<uint64_t>(1e10), typeInt32, 1410065408},
      {typeDouble, std::bit_cast<uint64_t>(3e9), typeInt32, int64_t(int32_t(uint32_t(3000000000u)))},
      {typeDouble, std::bit_cast<uint64_t>(70000.5), typeUint16, 4464},
      {typeDouble, std::bit_cast<uint64_t>(-1.0), typeUint8, 255},
      {typeFloat, std::bit_cast<uint64_t>(-40000.0), typeInt16, 25536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    SCOPED_TRACE(c.to);
    Restart();
    XValue folded = C().CastValueTo(Constant(c.from, c.word), LType(c.to), true);
    XValue foldedEqual = C().CompileBinaryOperator(folded, 11, Constant(typeInt64, uint64_t(c.expected)), nullptr);
    ASSERT_TRUE(foldedEqual->IsConstExpr());
    EXPECT_EQ(foldedEqual->m_value.m_slot, 1u);

    Restart();
    XValue pushed = C().PushConstPrimitive(c.from, c.word);
    XValue cast = C().CastValueTo(pushed, LType(c.to), true);
    pushed.reset();
    XValue equal = C().CompileBinaryOperator(cast, 11, Constant(typeInt64, uint64_t(c.expected)), nullptr);
    cast.reset();
    ASSERT_TRUE(Errors().empty());
    const auto run = Return(typeBoolean, equal);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, 1u);
  }
}

// A constant object without a buffer converted to a void pointer: the
// machine's push.bufptr gives a null Pointer, so the folded value is a null
// pointer constant, not a value that claims a stack slot it never got.
TEST_F(VantorCodeCastAttack, ConstantsWithoutBufferBecomeNullPointers) {
  LClass* integerClass = m_vm->GetIntegerClass();
  const LType voidPointer(m_vm->GetPointerClassOf(LType()));
  struct Case {
    LType type;
    LObject* object;
  };
  const Case cases[] = {{LType(integerClass), new LIntegerObj(integerClass, 5)},
                        {LType(m_vm->GetStringClass()), nullptr}};
  for (const Case& c : cases) {
    Restart();
    ASSERT_EQ(c.type.GetConversion(voidPointer), 6);
    auto constant = std::make_shared<LExprValue>(c.type, c.object, true, false, LExprValue::exprValue);
    XValue pointer = C().CastValueTo(constant, voidPointer, true);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Code().empty());
    ASSERT_TRUE(pointer->IsConstExpr());
    EXPECT_FALSE(pointer->m_value.m_object);
    EXPECT_TRUE(pointer->m_value.m_type.IsPointer());
    // Pushed where code needs it, it is a null Pointer.
    XValue pushed = C().PushConstValue(pointer);
    ASSERT_TRUE(Errors().empty());
    ASSERT_GE(C().GetStackIndex(pushed), 0);
    const auto run = Return(typeObject, pushed);
    ASSERT_FALSE(run.exception);
    EXPECT_FALSE(run.value.m_object);
  }
}

// Random operators over random codes at the edges, the result cast
// explicitly to a random code: the folded word is the run word (and the
// sanitizers stay silent on both sides).
TEST_F(VantorCodeCastAttack, RandomOperatorsThenCastsFoldAsTheyRun) {
  const uint64_t integers[] = {0, 1, uint64_t(-1), uint64_t(INT64_MIN), uint64_t(INT64_MAX), 0x80000000u, 0xFFFFFFFFu,
                               255, 256, uint64_t(-129), 65535, 63, 64, uint64_t(-64), 0x100000001u};
  const double doubles[] = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 5e-324, 1e300, -1e300, 9.2233720368547758e18,
                            1.8446744073709552e19, 4294967295.5, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  const int32_t operators[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
  std::mt19937_64 random(20261219);
  // The word a variable of the code holds for a raw pick.
  const auto wordOf = [&](int32_t code) -> uint64_t {
    const bool floating = code == typeFloat || code == typeDouble;
    uint64_t raw = random() % 4 == 0 ? random() : floating ? std::bit_cast<uint64_t>(doubles[random() % std::size(doubles)])
                                                           : integers[random() % std::size(integers)];
    if (floating && random() % 4 == 0) raw = std::bit_cast<uint64_t>(double(int64_t(random()) >> (random() % 64)));
    switch (code) {
      case typeBoolean: return raw & 1;
      case typeInt8: return uint64_t(int64_t(int8_t(raw)));
      case typeUint8: return uint8_t(raw);
      case typeInt16: return uint64_t(int64_t(int16_t(raw)));
      case typeUint16: return uint16_t(raw);
      case typeInt32: return uint64_t(int64_t(int32_t(raw)));
      case typeUint32: return uint32_t(raw);
      case typeFloat: return std::bit_cast<uint64_t>(double(float(std::bit_cast<double>(raw))));
      default: return raw;
    }
  };
  int32_t compared = 0;
  for (int32_t round = 0; round < 600; round++) {
    const int32_t leftCode = int32_t(random() % 11);
    const int32_t rightCode = int32_t(random() % 11);
    const int32_t op = operators[random() % std::size(operators)];
    const int32_t to = int32_t(1 + random() % 10);
    const uint64_t left = wordOf(leftCode);
    const uint64_t right = wordOf(rightCode);
    SCOPED_TRACE(testing::Message() << leftCode << ":" << left << " op " << op << " " << rightCode << ":" << right
                                    << " -> " << to);
    Restart();
    XValue folded = C().CompileBinaryOperator(Constant(leftCode, left), op, Constant(rightCode, right), nullptr);
    if (!Errors().empty()) continue;  // no row (92) or a division by zero (97)
    folded = C().CastValueTo(folded, LType(to), true);
    if (!Errors().empty()) continue;  // boolean to floating (124)
    ASSERT_TRUE(folded->IsConstExpr());
    const uint64_t foldedWord = folded->m_value.m_slot;

    Restart();
    XValue a = C().PushConstPrimitive(leftCode, left);
    XValue b = C().PushConstPrimitive(rightCode, right);
    XValue result = C().CompileBinaryOperator(a, op, b, nullptr);
    a.reset();
    b.reset();
    XValue cast = C().CastValueTo(result, LType(to), true);
    result.reset();
    ASSERT_TRUE(Errors().empty());
    const auto run = Return(to, cast);
    ASSERT_FALSE(run.exception);
    if (to == typeFloat || to == typeDouble) {
      const double x = std::bit_cast<double>(foldedWord);
      const double y = std::bit_cast<double>(run.value.m_slot);
      if (std::isnan(x) || std::isnan(y)) {
        EXPECT_TRUE(std::isnan(x) && std::isnan(y));
      } else {
        EXPECT_EQ(to == typeFloat ? double(float(x)) : x, to == typeFloat ? double(float(y)) : y);
      }
    } else {
      EXPECT_EQ(foldedWord, run.value.m_slot);
    }
    compared++;
  }
  EXPECT_GT(compared, 300);
}

// A null structure pointer constant cast explicitly between a structure and
// its base at a non-zero offset: the result has the target's type.
TEST_F(VantorCodeCastAttack, NullStructurePointersTakeTheTargetType) {
  const auto structure = [&](const char16_t* name, LType member) {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, s);
    LPtr<LClass>::Release(s);
    s->m_prototypeArrangement.AddMember(u"m", member);
    return s;
  };
  LStructureClass* base = structure(u"NullBase", LType(typeInt32));
  ASSERT_TRUE(base->AddSuperClass(m_vm->GetStructureClass()));
  base->UpdateInstanceDataSize();
  base->CompleteClass();
  LStructureClass* filler = structure(u"NullFiller", LType(typeInt64));
  ASSERT_TRUE(filler->AddSuperClass(m_vm->GetStructureClass()));
  filler->UpdateInstanceDataSize();
  filler->CompleteClass();
  auto* derived = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"NullDerived");
  m_vm->m_globalNamespace->AddClassAs(u"NullDerived", derived);
  LPtr<LClass>::Release(derived);
  ASSERT_TRUE(derived->AddSuperClass(filler));
  ASSERT_TRUE(derived->AddImplementClass(base));
  derived->UpdateInstanceDataSize();
  derived->CompleteClass();
  const int32_t* offset = derived->GetStructureOffset(base);
  ASSERT_TRUE(offset);
  ASSERT_NE(*offset, 0);
  const LType derivedPointer(m_vm->GetPointerClassOf(LType(derived)));
  const LType basePointer(m_vm->GetPointerClassOf(LType(base)));
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up);
    Restart();
    const LType& from = up ? derivedPointer : basePointer;
    const LType& to = up ? basePointer : derivedPointer;
    auto null = std::make_shared<LExprValue>(from, nullptr, true, false, LExprValue::exprValue);
    XValue cast = C().CastValueTo(null, to, true);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Code().empty());
    EXPECT_TRUE(cast->IsConstExpr());
    EXPECT_EQ(cast->m_value.m_type.m_class, to.m_class);
  }
  // Implicitly up, then resolved into a value: still a null constant.
  Restart();
  auto null = std::make_shared<LExprValue>(derivedPointer, nullptr, true, false, LExprValue::exprValue);
  XValue resolved = C().ResolveValue(C().CastValueTo(null, basePointer));
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(Code().empty());
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->IsConstExpr());
  EXPECT_FALSE(resolved->m_value.m_object);
}

// A fetched address cast explicitly to another fetched pointer type is a
// raw address on the stack, no Pointer object: no run-time alignment check
// may read it as one.
TEST_F(VantorCodeCastAttack, FetchedAddressCastsRunWithoutObjectChecks) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  const LType voidPointer(m_vm->GetPointerClassOf(LType()));
  const LType fetchedInt(m_vm->GetPointerClassOf(LType(typeInt32)), modifierFetchAddr);
  LPtr<LPointerObj> held(new LPointerObj(voidPointer.m_class, buffer, 4));
  XValue pushed = C().PushConstObject(voidPointer, held.Ptr(), true, false);
  XValue fetched = C().FetchAddress(pushed, 0, 4, nullptr, false);
  ASSERT_TRUE(fetched->IsFetchAddrType());
  pushed.reset();
  XValue cast = C().CastValueTo(fetched, fetchedInt, true);
  fetched.reset();
  EXPECT_TRUE(Errors().empty());
  for (const Word& word : Code()) EXPECT_NE(word.code, codeCheckAlignStack);
  cast.reset();
  C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
  C().AddCode(codeReturn);
  const auto run = Run(Function());
  EXPECT_FALSE(run.exception);

  // A fetched local with an index on the stack: no frame check either.
  Restart();
  XValue local = m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(
      u"f", LType(voidPointer.m_class, modifierFetchAddr));
  auto index = std::make_shared<LExprValue>(typeInt64, 0, false);
  C().PushExprValue(index);
  auto address = std::make_shared<LExprValue>(local->m_value.m_type, nullptr, false, false, LExprValue::exprValue);
  address->SetKindWith(LExprValue::exprAddress, local, index);
  C().CastValueTo(address, fetchedInt, true);
  EXPECT_TRUE(Errors().empty());
  for (const Word& word : Code()) EXPECT_NE(word.code, codeCheckAlignFrame);
}

// A fetched address plus a constant offset resolved into a value: the sum
// of the raw address and the offset, never push.bufptr over the raw word.
TEST_F(VantorCodeCastAttack, FetchedAddressesResolveByAddition) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  const LType intPointer(m_vm->GetPointerClassOf(LType(typeInt32)));
  LPtr<LPointerObj> held(new LPointerObj(intPointer.m_class, buffer, 4));
  XValue pushed = C().PushConstObject(intPointer, held.Ptr(), true, false);
  XValue fetched = C().FetchAddress(pushed, 0, 12, nullptr, false);
  pushed.reset();
  auto address = std::make_shared<LExprValue>(fetched->m_value.m_type, nullptr, false, false, LExprValue::exprValue);
  address->SetKindWith(LExprValue::exprAddress, fetched, LExprValue::ConstInteger(8));
  fetched.reset();
  XValue resolved = C().ResolveValue(address);
  address.reset();
  EXPECT_TRUE(Errors().empty());
  for (const Word& word : Code()) EXPECT_NE(word.code, codePushBufferPointer);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->IsFetchAddrType());
  // The raw address moved by 8 bytes: the Pointer fetched at 8.
  XValue start = C().FetchAddress(C().PushConstObject(intPointer, held.Ptr(), true, false), 8, 0, nullptr, false);
  XValue same = C().CompileBinaryOperator(resolved, 11, start, nullptr);
  resolved.reset();
  start.reset();
  ASSERT_TRUE(Errors().empty());
  const auto run = Return(typeBoolean, same);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 1u);
}

}  // namespace
}  // namespace VantorCompilerTest
