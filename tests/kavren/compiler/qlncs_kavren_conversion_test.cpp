// Conversions, references and assignments of the Kavren compiler's operands:
// the instructions written (through the decoder's listing) and the values
// and reference counts when the code runs.
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"

#include "kavren/ks_core_classes.h"
#include "kavren/ks_string.h"
#include "kavren/ks_structure.h"

namespace qlncs_kavren_conversion_test {

using kavren_test::CompiledRunTest;
using Kavren::KSCompiler;
using Kavren::KSObject;

class ConversionTest : public CompiledRunTest {
 protected:
  Kavren::KSClass* Builtin(Kavren::KSBuiltinClass slot) { return ks->GetBuiltinClass(slot); }
  // A function begun with a value of the class in the first temporary
  // (after NewBuilder: operands live with their compiler).
  KSCompiler::Operand* BeginWithValue(KSCompiler::Operand& operand, Kavren::KSClass* cls, uint64_t bits) {
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    const int32_t t = compiler->AllocateTemporary();
    maker->EmitLoadImmediate(static_cast<uint8_t>(t), bits);
    operand.SetRegister(cls, t);
    return &operand;
  }
  // Returns the operand's register from the function and runs it.
  uint64_t ReturnAndRun(KSCompiler::Operand& operand) {
    maker->EmitMove(KSCompiler::kAcc, static_cast<uint8_t>(operand.reg));
    compiler->ReleaseOperand(operand);
    compiler->EmitReturn(KSCompiler::kAcc);
    compiler->EndFunction();
    bench->R(0) = 0x5A5A;
    EXPECT_TRUE(Run());
    return bench->R(0);
  }
  static uint64_t Bits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    return bits;
  }
  Kavren::KSFunctionPrototype m_prototype;
};

// Each cast emits only what the source type does not already guarantee.
TEST_F(ConversionTest, IntegerRealAndBooleanCastsEmitOnlyWhatTheSourceNeeds) {
  auto* index0 = new Kavren::KSIntegerClass(Builtin(Kavren::kBuiltinClass), u"bit", 0);
  auto* uint32Class = new Kavren::KSIntegerClass(Builtin(Kavren::kBuiltinClass), u"uint32", 6);
  struct Case {
    Kavren::KSClass* from;
    int32_t fromType;  // -2: the class's own
    uint64_t bits;
    Kavren::KSClass* to;
    const char* emitted;  // the instruction lines, "" for none
    uint64_t result;
  };
  const Case cases[] = {
      {Builtin(Kavren::kBuiltinInt), -2, 300, Builtin(Kavren::kBuiltinByte), "mov.sx.bq r16,r16\n", 44},
      {Builtin(Kavren::kBuiltinInt), -2, ~uint64_t{0}, Builtin(Kavren::kBuiltinChar), "and r16,#ffff\n", 65535},
      {Builtin(Kavren::kBuiltinByte), -2, ~uint64_t{4}, Builtin(Kavren::kBuiltinShort), "", ~uint64_t{4}},
      {Builtin(Kavren::kBuiltinByte), KSCompiler::kTypeUint8, 200, Builtin(Kavren::kBuiltinChar), "", 200},
      {Builtin(Kavren::kBuiltinByte), -2, ~uint64_t{0}, Builtin(Kavren::kBuiltinChar), "and r16,#ffff\n", 65535},
      {Builtin(Kavren::kBuiltinInt), -2, uint64_t{1} << 40 | 7, Builtin(Kavren::kBuiltinInt), "mov.sx.dq r16,r16\n", 7},
      {Builtin(Kavren::kBuiltinChar), -2, 9, uint32Class, "", 9},
      {Builtin(Kavren::kBuiltinShort), -2, ~uint64_t{0}, uint32Class, "and r16,#ffffffff\n", 0xFFFFFFFFu},
      {Builtin(Kavren::kBuiltinDouble), -2, Bits(2.7), Builtin(Kavren::kBuiltinBoolean), "fcmp.ne r16,#zero\n",
       ~uint64_t{0}},
      {Builtin(Kavren::kBuiltinDouble), -2, Bits(0.0), index0, "fcmp.ne r16,#zero\n", 0},
      {Builtin(Kavren::kBuiltinDouble), -2, Bits(-2.0), Builtin(Kavren::kBuiltinInt),
       "cvt.f2i r16,r16\nmov.sx.dq r16,r16\n", ~uint64_t{1}},
      {Builtin(Kavren::kBuiltinInt), -2, 5, Builtin(Kavren::kBuiltinBoolean), "cmp.ne r16,#zero\n", ~uint64_t{0}},
      {Builtin(Kavren::kBuiltinBoolean), -2, ~uint64_t{0}, Builtin(Kavren::kBuiltinBoolean), "", ~uint64_t{0}},
      {Builtin(Kavren::kBuiltinLong), -2, 3, Builtin(Kavren::kBuiltinDouble), "cvt.i2f r16,r16\n", Bits(3.0)},
      {Builtin(Kavren::kBuiltinFloat), -2, Bits(1.5), Builtin(Kavren::kBuiltinDouble), "", Bits(1.5)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    BeginWithValue(operand, c.from, c.bits);
    if (c.fromType != -2) operand.typeCode = c.fromType;
    const uint32_t before = maker->GetCodePosition();
    ASSERT_TRUE(compiler->CastOperand(operand, c.to, true)) << i;
    EXPECT_EQ(List(before), c.emitted) << i;
    EXPECT_EQ(operand.klass, c.to) << i;
    EXPECT_GE(operand.typeCode, 0) << i;
    EXPECT_EQ(ReturnAndRun(operand), c.result) << i;
  }
  // A boolean operand made a truth value: no comparison.
  NewBuilder();
  KSCompiler::Operand truth(compiler);
  BeginWithValue(truth, Builtin(Kavren::kBuiltinBoolean), ~uint64_t{0});
  const uint32_t before = maker->GetCodePosition();
  ASSERT_TRUE(compiler->ConvertToBoolean(truth));
  EXPECT_EQ(List(before), "");
  ks->ReleaseObject(index0);
  ks->ReleaseObject(uint32Class);
}

// Truth values of constants are made at compile time; of objects at run
// time, without a check (the function does not raise).
TEST_F(ConversionTest, TruthValuesOfConstantsAndObjects) {
  struct Case {
    KSObject* constant;
    uint64_t result;
  };
  for (const Case& c : {Case{ks->NewInteger(0, 7), 0}, Case{ks->NewString(u"x"), ~uint64_t{0}},
                        Case{nullptr, 0}}) {
    NewBuilder();
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    KSCompiler::Operand operand(compiler);
    operand.SetConstant(c.constant);
    ks->ReleaseObject(c.constant);
    ASSERT_TRUE(compiler->ConvertToBoolean(operand));
    EXPECT_EQ(operand.constant, nullptr);
    EXPECT_EQ(operand.klass, Builtin(Kavren::kBuiltinBoolean));
    EXPECT_EQ(ReturnAndRun(operand), c.result);
  }
  KSObject* held = ks->NewInteger(3, 7);
  NewBuilder();
  KSCompiler::Operand object(compiler);
  BeginWithValue(object, ks->GetObjectClass(), reinterpret_cast<uintptr_t>(held));
  ASSERT_TRUE(compiler->ConvertToBoolean(object));
  EXPECT_EQ(ReturnAndRun(object), ~uint64_t{0});
  EXPECT_EQ(runtimeCalls[u"__nks_operator_boolean"], 1);
  EXPECT_EQ(held->GetRefCount(), 1);
  ks->ReleaseObject(held);
}

// Up-casts of structure pointers: a null pointer stays null, another moves
// to the base's offset; unrelated structures are refused.
TEST_F(ConversionTest, StructureCastsKeepNullAndMoveByTheBaseOffset) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(
      u"struct P { long x; long y; } struct Q { double q; } struct S extends P, Q { int s; } "
      u"struct U { int u; } return [S, Q, U];");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
  Kavren::KSCodeStream code(script, 0, -1);
  KSObject* list = ks->RunCode(code, nullptr);
  script->Release();
  ASSERT_NE(list, nullptr);
  Kavren::KSStructuredPointerClass* classes[3] = {};
  for (int64_t i = 0; i < 3; ++i) {
    KSObject* element = list->GetElementAt(ks, i);
    classes[i] = Kavren::ks_cast<Kavren::KSStructuredPointerClass>(element ? element->GetObject() : nullptr);
    ks->ReleaseObject(element);
  }
  ks->ReleaseObject(list);
  Kavren::KSStructuredPointerClass *s = classes[0], *q = classes[1], *u = classes[2];
  ASSERT_TRUE(s && q && u);
  ASSERT_EQ(s->OffsetOf(q), 16);
  for (const uint64_t address : {uint64_t{0}, uint64_t{0x700000040}}) {
    NewBuilder();
    KSCompiler::Operand pointer(compiler);
    BeginWithValue(pointer, s, address);
    ASSERT_TRUE(pointer.isPointer);
    ASSERT_TRUE(compiler->CastOperand(pointer, q, false));
    EXPECT_EQ(pointer.klass, q);
    EXPECT_EQ(ReturnAndRun(pointer), address ? address + 16 : 0);
  }
  // Down again only when explicit. The operand goes before the next
  // builder deletes its compiler.
  {
    NewBuilder();
    KSCompiler::Operand down(compiler);
    BeginWithValue(down, q, 0x700000050);
    ASSERT_TRUE(compiler->CastOperand(down, s, true));
    EXPECT_EQ(ReturnAndRun(down), 0x700000040u);
  }
  for (const bool isExplicit : {false, true}) {
    NewBuilder();
    KSCompiler::Operand unrelated(compiler);
    BeginWithValue(unrelated, isExplicit ? u : q, 0x700000050);
    EXPECT_FALSE(compiler->CastOperand(unrelated, isExplicit ? static_cast<Kavren::KSClass*>(q) : s, isExplicit));
    EXPECT_EQ(TakeMessage(), std::u16string(isExplicit ? u"Q" : u"S") + u" へキャストできません");
  }
}

// Pointer locals: the reference word always holds the mapped object's
// handle word; a pointer into the object the local already maps costs no
// reference, null releases the old one, another object swaps them.
TEST_F(ConversionTest, PointerAssignmentsCountReferencesOncePerMappedObject) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  auto* buffer = new Kavren::KSArrayBuffer(Builtin(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  Kavren::KSClass* uint8Pointer = Builtin(Kavren::kBuiltinUint8Pointer);
  KSObject* pointer = ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, 0, 16, uint8Pointer);
  ASSERT_NE(pointer, nullptr);
  enum Value { kSameObject, kNull, kOtherObject };
  struct Case {
    Value value;
    int adds;      // "__nks_add_ptr_ref" calls
    int releases;  // "__nks_release_ptr_ref" calls, the function's exit included
    bool zero;     // the local ends as 0
  };
  for (const Case& c : {Case{kSameObject, 0, 1, false}, Case{kNull, 0, 1, true}, Case{kOtherObject, 1, 3, false}}) {
    NewBuilder();
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    KSCompiler::LocalVariable* p = compiler->DeclareLocal(u"p", uint8Pointer);
    KSCompiler::LocalVariable* other = compiler->DeclareLocal(u"q", uint8Pointer);
    maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(pointer));
    compiler->InitLocalFromRegister(p, 20);
    if (c.value == kOtherObject)
      compiler->InitLocalFromRegister(other, 20);  // a second mapping
    else
      compiler->InitLocalEmpty(other);
    {
      KSCompiler::Operand target(compiler), value(compiler);
      target.SetLocalVariable(p);
      if (c.value == kNull) {
        value.SetConstant(nullptr);
      } else {
        // A borrowed pointer 4 bytes into the object the local maps.
        const int32_t t = compiler->AllocateTemporary();
        compiler->LoadLocal(c.value == kOtherObject ? other : p, static_cast<uint8_t>(t));
        value.SetRegister(uint8Pointer, t);
        value.offset = 4;
      }
      ASSERT_TRUE(compiler->CompileAssignment(target, value)) << c.value;
      compiler->ReleaseOperand(value);
      compiler->ReleaseOperand(target);
    }
    compiler->LoadLocal(p, KSCompiler::kAcc);
    compiler->EmitReturn(KSCompiler::kAcc);
    compiler->EndFunction();
    ASSERT_TRUE(Run()) << c.value;
    EXPECT_EQ(TakeMessage(), u"") << c.value;
    EXPECT_EQ(runtimeCalls[u"__nks_add_ptr_ref"], c.adds) << c.value;
    EXPECT_EQ(runtimeCalls[u"__nks_release_ptr_ref"], c.releases) << c.value;
    if (c.zero)
      EXPECT_EQ(bench->R(0), 0u);
    else
      EXPECT_EQ(ZCSMirel2::OffsetOf(bench->R(0)) & 0xFF, 4u) << c.value;
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers) << c.value;
    EXPECT_EQ(buffer->GetRefCount(), 1) << c.value;  // the pointer's
  }
  ks->ReleaseObject(pointer);
}

// "x = x" on an object local: the run-time cast's result holds the object
// while the local's old reference goes, so it stays alive; the local's new
// reference is released when the function leaves.
TEST_F(ConversionTest, SelfAssignmentOfAnObjectLocalKeepsTheObject) {
  KSObject* held = ks->NewString(u"kept");
  KSObject::AddRef(held);  // the local's reference word
  compiler->BeginFunction(nullptr, &m_prototype, nullptr);
  KSCompiler::LocalVariable* x = compiler->DeclareLocal(u"x", Builtin(Kavren::kBuiltinString));
  ASSERT_TRUE(x->holdsReference);
  maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(held));
  compiler->InitLocalFromRegister(x, 20);
  maker->EmitStore(20, KSCompiler::kWidth64, KSCompiler::kBp, x->referenceOffset);
  {
    KSCompiler::Operand target(compiler), value(compiler);
    target.SetLocalVariable(x);
    value.SetLocalVariable(x);
    ASSERT_TRUE(compiler->CompileAssignment(target, value));
    compiler->ReleaseOperand(value);
    compiler->ReleaseOperand(target);
  }
  compiler->LoadLocal(x, KSCompiler::kAcc);
  compiler->EmitReturn(KSCompiler::kAcc);
  compiler->EndFunction();
  ASSERT_TRUE(Run());
  EXPECT_EQ(TakeMessage(), u"");
  EXPECT_EQ(bench->R(0), reinterpret_cast<uintptr_t>(held));
  EXPECT_EQ(runtimeCalls[u"__nks_cast_object"], 1);
  EXPECT_EQ(held->GetRefCount(), 1);
  ks->ReleaseObject(held);
}

// A const target is refused; a value read at run time into a primitive
// local is converted to the local's kind.
TEST_F(ConversionTest, AssignmentsToPrimitiveLocals) {
  compiler->BeginFunction(nullptr, &m_prototype, nullptr);
  KSCompiler::LocalVariable* d = compiler->DeclareLocal(u"d", Builtin(Kavren::kBuiltinDouble));
  KSCompiler::LocalVariable* i = compiler->DeclareLocal(u"i", Builtin(Kavren::kBuiltinInt));
  {
    KSCompiler::Operand target(compiler), value(compiler);
    target.SetLocalVariable(d);
    KSObject* seven = ks->NewInteger(7, 5);
    value.SetConstant(seven);
    ks->ReleaseObject(seven);
    value.SetClass(Builtin(Kavren::kBuiltinInt));
    ASSERT_TRUE(compiler->CompileAssignment(target, value));
    compiler->ReleaseOperand(value);
  }
  {
    KSCompiler::Operand target(compiler), value(compiler);
    target.SetLocalVariable(i);
    value.SetLocalVariable(d);
    ASSERT_TRUE(compiler->CompileAssignment(target, value));
    compiler->ReleaseOperand(value);
  }
  compiler->LoadLocal(d, 20);
  compiler->LoadLocal(i, KSCompiler::kAcc);
  compiler->EmitReturn(KSCompiler::kAcc);
  compiler->EndFunction();
  ASSERT_TRUE(Run());
  EXPECT_EQ(bench->R(0), 7u);
  EXPECT_NE(List(0).find("cvt.i2f"), std::string::npos);
  EXPECT_NE(List(0).find("cvt.f2i"), std::string::npos);

  KSCompiler::LocalVariable* c = compiler->DeclareLocal(u"c", Builtin(Kavren::kBuiltinInt));
  c->attributes |= KSCompiler::kAttributeConst;
  KSCompiler::Operand target(compiler), value(compiler);
  target.SetLocalVariable(c);
  value.SetLocalVariable(i);
  EXPECT_FALSE(compiler->CompileAssignment(target, value));
  EXPECT_EQ(TakeMessage(), u"代入先が const 修飾されています");
}

// Every use of a String constant makes its own object, owned by its
// operand and given back with it.
TEST_F(ConversionTest, AStringConstantUsedTwiceMakesTwoObjects) {
  compiler->BeginFunction(nullptr, &m_prototype, nullptr);
  KSObject* text = ks->NewString(u"abc");
  KSCompiler::Operand first(compiler), second(compiler);
  for (KSCompiler::Operand* operand : {&first, &second}) {
    operand->SetConstant(text);
    ASSERT_TRUE(compiler->RealiseOperand(*operand, false));
    EXPECT_EQ(operand->releaseRegister, operand->reg);
    EXPECT_EQ(operand->constant, nullptr);
  }
  ks->ReleaseObject(text);
  const int32_t same = compiler->AllocateTemporary();
  maker->EmitMove(static_cast<uint8_t>(same), static_cast<uint8_t>(first.reg));
  maker->EmitBytes3(0xC1, static_cast<uint8_t>(same), static_cast<uint8_t>(second.reg));  // cmp.eq
  compiler->ReleaseOperand(first);
  compiler->ReleaseOperand(second);
  maker->EmitMove(KSCompiler::kAcc, static_cast<uint8_t>(same));
  compiler->EmitReturn(KSCompiler::kAcc);
  compiler->EndFunction();
  ASSERT_TRUE(Run());
  EXPECT_EQ(TakeMessage(), u"");
  EXPECT_EQ(runtimeCalls[u"__nks_new_String"], 2);
  EXPECT_EQ(runtimeCalls[u"__nks_release_ref"], 2);
  EXPECT_EQ(bench->R(0), 0u);  // two different objects
}

// Constants that cannot be immediates are refused with their messages.
TEST_F(ConversionTest, ConstantsThatCannotBeImmediatesAreRefused) {
  compiler->BeginFunction(nullptr, &m_prototype, nullptr);
  KSObject* text = ks->NewString(u"x");
  KSObject* array = ks->NewArray(4, nullptr);
  struct Case {
    KSObject* constant;
    Kavren::KSClass* cls;
    const char16_t* message;
  };
  for (const Case& c : {Case{array, Builtin(Kavren::kBuiltinInt), u"不正な整数即値です"},
                        Case{array, Builtin(Kavren::kBuiltinDouble), u"不正な数値即値です"},
                        Case{text, Builtin(Kavren::kBuiltinUint8Pointer), u"不正なポインタ即値です"},
                        Case{array, nullptr, u"不正なオブジェクト即値です"}}) {
    KSCompiler::Operand operand(compiler);
    operand.SetConstant(c.constant);
    if (c.cls) operand.SetClass(c.cls);
    EXPECT_FALSE(compiler->RealiseOperand(operand, false));
    EXPECT_EQ(TakeMessage(), c.message);
    EXPECT_EQ(compiler->GetTemporaryCount(), 0);
  }
  ks->ReleaseObject(text);
  ks->ReleaseObject(array);
}

// Unboxing and boxing at run time: numbers and typed pointers go to their
// machine values and back, each reference given back exactly once.
TEST_F(ConversionTest, UnboxAndBoxRoundTrips) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  KSObject* number = ks->NewInteger(41, 7);
  {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    BeginWithValue(operand, Builtin(Kavren::kBuiltinInteger), reinterpret_cast<uintptr_t>(number));
    operand.typeCode = KSCompiler::kTypeObject;  // an Integer object, borrowed
    ASSERT_TRUE(compiler->UnboxOperand(operand));
    EXPECT_EQ(operand.typeCode, KSCompiler::kTypeInt64);
    ASSERT_TRUE(compiler->BoxOperand(operand));
    EXPECT_EQ(operand.typeCode, KSCompiler::kTypeObject);
    EXPECT_GE(operand.releaseRegister, 0);
    ASSERT_TRUE(compiler->UnboxOperand(operand));
    EXPECT_EQ(ReturnAndRun(operand), 41u);
    EXPECT_EQ(TakeMessage(), u"");
    EXPECT_EQ(runtimeCalls[u"__nks_new_integer"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_realize_integer"], 2);
    EXPECT_EQ(runtimeCalls[u"__nks_release_ref"], 1);  // the boxed one
    EXPECT_EQ(number->GetRefCount(), 1);
  }
  {
    // An object in memory (an lvalue): its word is loaded before unboxing.
    NewBuilder();
    const uint64_t word = reinterpret_cast<uintptr_t>(number);
    std::memcpy(bench->DataHost(vm_test::ProcessorBench::kDataBase + 8), &word, 8);
    KSCompiler::Operand operand(compiler);
    BeginWithValue(operand, Builtin(Kavren::kBuiltinInteger), bench->DataAddress(vm_test::ProcessorBench::kDataBase));
    operand.typeCode = KSCompiler::kTypeObject;
    operand.isLValue = true;
    operand.offset = 8;
    ASSERT_TRUE(compiler->UnboxOperand(operand));
    EXPECT_FALSE(operand.isLValue);
    EXPECT_EQ(ReturnAndRun(operand), 41u);
    EXPECT_EQ(TakeMessage(), u"");
  }
  auto* buffer = new Kavren::KSArrayBuffer(Builtin(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  Kavren::KSClass* int32Pointer = Builtin(Kavren::kBuiltinInt32Pointer);
  KSObject* pointer = ks->NewTypedArrayPointer(buffer, Kavren::kElementInt32, 4, 12, int32Pointer);
  ASSERT_NE(pointer, nullptr);
  {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    BeginWithValue(operand, int32Pointer, reinterpret_cast<uintptr_t>(pointer));
    operand.typeCode = KSCompiler::kTypeObject;
    operand.isPointer = false;  // the pointer object, not yet a machine pointer
    ASSERT_TRUE(compiler->UnboxOperand(operand));
    EXPECT_TRUE(operand.isPointer);
    EXPECT_EQ(operand.typeCode, KSCompiler::kTypeInt32);
    EXPECT_FALSE(operand.ownsObjectReference);
    // A pointer cast only to uint8 pointers.
    EXPECT_FALSE(compiler->CastOperand(operand, Builtin(Kavren::kBuiltinInt16Pointer), true));
    EXPECT_EQ(TakeMessage(), u"Int16Pointer へキャストできません");
    ASSERT_TRUE(compiler->CastOperand(operand, Builtin(Kavren::kBuiltinUint8Pointer), true));
    EXPECT_EQ(operand.typeCode, KSCompiler::kTypeUint8);
    ASSERT_TRUE(compiler->BoxOperand(operand));
    ASSERT_TRUE(compiler->ConvertToBoolean(operand));
    EXPECT_EQ(ReturnAndRun(operand), ~uint64_t{0});
    EXPECT_EQ(TakeMessage(), u"");
    EXPECT_EQ(runtimeCalls[u"__nks_realize_pointer"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_new_pointer"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_release_ptr_ref"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_release_ref"], 1);
  }
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  EXPECT_EQ(buffer->GetRefCount(), 1);
  EXPECT_EQ(pointer->GetRefCount(), 1);
  ks->ReleaseObject(pointer);
  ks->ReleaseObject(number);
}

// A reference of the operand's own, a run-time clone for a copy, and the
// compile-time cast of a constant.
TEST_F(ConversionTest, HeldReferencesCopiesAndConstantCasts) {
  KSObject* text = ks->NewString(u"abc");
  {
    KSCompiler::Operand operand(compiler), copy(compiler);
    BeginWithValue(operand, Builtin(Kavren::kBuiltinString), reinterpret_cast<uintptr_t>(text));
    ASSERT_TRUE(compiler->HoldReference(operand));
    EXPECT_EQ(operand.releaseRegister, operand.reg);
    ASSERT_TRUE(compiler->CopyOperand(copy, operand));
    EXPECT_NE(copy.reg, operand.reg);
    EXPECT_EQ(copy.releaseRegister, copy.reg);
    compiler->ReleaseOperand(copy);
    EXPECT_EQ(ReturnAndRun(operand), reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(runtimeCalls[u"__nks_add_ref"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_clone_object"], 1);
    EXPECT_EQ(runtimeCalls[u"__nks_release_ref"], 2);
    EXPECT_EQ(text->GetRefCount(), 1);
  }
  ks->ReleaseObject(text);

  NewBuilder();
  compiler->BeginFunction(nullptr, &m_prototype, nullptr);
  KSCompiler::Operand constant(compiler);
  KSObject* value = ks->NewInteger(300, 5);
  constant.SetConstant(value);
  ks->ReleaseObject(value);
  constant.SetClass(Builtin(Kavren::kBuiltinInt));
  const uint32_t before = maker->GetCodePosition();
  ASSERT_TRUE(compiler->CastOperand(constant, Builtin(Kavren::kBuiltinByte), true));
  EXPECT_EQ(maker->GetCodePosition(), before);
  int64_t folded = 0;
  ASSERT_NE(constant.constant, nullptr);
  EXPECT_TRUE(constant.constant->AsInteger(folded));
  EXPECT_EQ(folded, 44);
  EXPECT_EQ(constant.typeCode, KSCompiler::kTypeInt8);
  // Something that is neither an lvalue nor an object cannot be assigned.
  KSCompiler::Operand target(compiler), source(compiler);
  const int32_t t = compiler->AllocateTemporary();
  target.SetRegister(Builtin(Kavren::kBuiltinInt), t);
  source.SetRegister(Builtin(Kavren::kBuiltinInt), t);
  EXPECT_FALSE(compiler->CompileAssignment(target, source));
  EXPECT_EQ(TakeMessage(), u"代入先が左辺式ではありません");
}

// Class and function constants become host addresses; a function's added
// reference belongs to the operand and goes with it.
TEST_F(ConversionTest, ClassAndFunctionConstantsAreHostAddresses) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(u"return function() { };");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
  Kavren::KSCodeStream code(script, 0, -1);
  KSObject* function = ks->RunCode(code, nullptr);
  script->Release();
  ASSERT_NE(function, nullptr);
  const int32_t count = function->GetRefCount();
  struct Case {
    KSObject* constant;
    int adds;
  };
  for (const Case& c : {Case{Builtin(Kavren::kBuiltinString), 0}, Case{function, 1}}) {
    NewBuilder();
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    KSCompiler::Operand operand(compiler);
    operand.SetConstant(c.constant);
    ASSERT_TRUE(compiler->RealiseOperand(operand, false));
    EXPECT_EQ(operand.releaseRegister, c.adds ? operand.reg : -1);
    EXPECT_EQ(ReturnAndRun(operand), reinterpret_cast<uintptr_t>(c.constant));
    EXPECT_EQ(runtimeCalls[u"__nks_add_ref"], c.adds);
    EXPECT_EQ(runtimeCalls[u"__nks_release_ref"], c.adds);
  }
  EXPECT_EQ(function->GetRefCount(), count);
  ks->ReleaseObject(function);
  EXPECT_EQ(compiler->ClassOfTypeCode(KSCompiler::kTypeUint8), Builtin(Kavren::kBuiltinChar));
  EXPECT_EQ(compiler->ClassOfTypeCode(KSCompiler::kTypeUint32), Builtin(Kavren::kBuiltinLong));
  EXPECT_EQ(compiler->ClassOfTypeCode(KSCompiler::kTypeObject), ks->GetObjectClass());
  EXPECT_EQ(KSCompiler::TypeCodeOfElement(Kavren::kElementInt32), KSCompiler::kTypeInt32);
  EXPECT_EQ(KSCompiler::TypeCodeOfElement(9), KSCompiler::kTypeObject);
}

// An object of no numeric class assigned to a primitive local is converted
// at run time; the converted value survives the exception check after the
// conversion, and a value that cannot be converted leaves the function with
// the object's reference given back.
TEST_F(ConversionTest, ObjectsAssignedToPrimitiveLocalsConvertAtRunTime) {
  struct Case {
    KSObject* value;
    Kavren::KSBuiltinClass local;
    uint64_t result;
    const char16_t* message;
  };
  for (const Case& c : {Case{ks->NewInteger(12, 7), Kavren::kBuiltinInt, 12, u""},
                        Case{ks->NewInteger(12, 7), Kavren::kBuiltinDouble, Bits(12.0), u""},
                        Case{ks->NewArray(2, nullptr), Kavren::kBuiltinInt, 0, u"整数へ変換できません"}}) {
    KSObject::AddRef(c.value);  // the operand's reference
    NewBuilder();
    {
      KSCompiler::Operand value(compiler), target(compiler);
      BeginWithValue(value, ks->GetObjectClass(), reinterpret_cast<uintptr_t>(c.value));
      value.releaseRegister = value.reg;
      KSCompiler::LocalVariable* local = compiler->DeclareLocal(u"v", Builtin(c.local));
      target.SetLocalVariable(local);
      ASSERT_TRUE(compiler->CompileAssignment(target, value));
      compiler->ReleaseOperand(value);
      compiler->LoadLocal(local, KSCompiler::kAcc);
    }
    compiler->EmitReturn(KSCompiler::kAcc);
    compiler->EndFunction();
    ASSERT_TRUE(Run());
    EXPECT_EQ(bench->R(0), c.result);
    EXPECT_EQ(TakeMessage(), c.message);
    EXPECT_EQ(c.value->GetRefCount(), 1);
    ks->ReleaseObject(c.value);
  }
}

// An object in a register (not an lvalue) is assigned through its own "="
// at run time; the target then owns the assignment's result.
TEST_F(ConversionTest, AnObjectValueIsAssignedThroughItsOwnOperator) {
  KSObject* text = ks->NewString(u"ab");
  KSObject::AddRef(text);  // the target's reference
  {
    KSCompiler::Operand target(compiler), value(compiler);
    BeginWithValue(target, Builtin(Kavren::kBuiltinString), reinterpret_cast<uintptr_t>(text));
    target.releaseRegister = target.reg;
    KSObject* seven = ks->NewInteger(7, 5);
    value.SetConstant(seven);
    ks->ReleaseObject(seven);
    value.SetClass(Builtin(Kavren::kBuiltinInt));
    ASSERT_TRUE(compiler->CompileAssignment(target, value));
    EXPECT_EQ(target.releaseRegister, target.reg);
    compiler->ReleaseOperand(value);
    EXPECT_EQ(ReturnAndRun(target), reinterpret_cast<uintptr_t>(text));
  }
  EXPECT_EQ(TakeMessage(), u"");
  EXPECT_EQ(runtimeCalls[u"__nks_operator_move"], 1);
  EXPECT_EQ(std::u16string(Kavren::ks_cast<Kavren::KSString>(text)->GetText().GetString()), u"7");
  EXPECT_EQ(text->GetRefCount(), 1);
  ks->ReleaseObject(text);
}

}  // namespace
