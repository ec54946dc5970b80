// The frame, through two test wrapper classes over one engine type:
// "Gizmo" has a null-this text, "Knob" has none.
#include "kavren/natives/ks_native_frame.h"

#include <gtest/gtest.h>

#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "natives_test_support.h"
#include "system/s_host_handle_table.h"
#include "system/s_parser_error.h"


namespace ks_native_frame_test {
using namespace Kavren;
using kavren_test::ScriptCase;
using natives_test::NativesMachineTest;

// The engine type behind both script classes. It counts constructions and destructions so that
// tests can prove that wrappers neither leak nor delete twice. The destructor touches nothing but
// the counter, so whatever peer points to stays alive.
class Gizmo : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Gizmo, MSystem::SObject)
 public:
  // The counters are static and outlive a test, so SetUp sets them back to zero. Each test that
  // compares them sees its own objects only.
  Gizmo() { ++s_created; }
  ~Gizmo() override { ++s_deleted; }
  int32_t value = 0;
  // The 16 bytes that lockBuffer exposes to scripts. They live inside the object, so a view of
  // them must stop working when the Gizmo dies.
  uint8_t bytes[16] = {};
  // Not owned: the peer may be deleted elsewhere, and whoever deletes it must also clear this
  // pointer, or peer() would wrap freed memory.
  Gizmo* peer = nullptr;
  static inline int s_created = 0;
  static inline int s_deleted = 0;
};
ZSL_IMPLEMENT_CLASS(Gizmo)

// Owned by a smart object but no SObject: no receiver, never a crash.
class Foreign : public ZSLObject {};

// The second text and the exception class apply to a null receiver only. Other wrong receivers get
// the mismatch text built from the first name and the receiver form.
const KSWrapperReceiver kGizmoReceiver = {u"Gizmo", u"null ポインタから Gizmo メソッドを呼び出しています",
                                          u"NullPointerException"};
// With no null text, a null receiver is reported like any other mismatch, as "this が Knob ではありません"
// with the class Exception.
const KSWrapperReceiver kKnobReceiver = {u"Knob", nullptr, nullptr};

// Shared receiver check of the Gizmo methods that report in the form "Gizmo.getValue 関数の this が
// ...". It returns null when the receiver does not hold a Gizmo, with an exception pending, so a
// caller must return at once without using the result.
Gizmo* GizmoThis(KSContext* context, KSObject* self, const char16_t* member) {
  return CheckWrapperThisAs<Gizmo>(context, self, kGizmoReceiver, KSReceiverForm::kQualifiedFunction, member);
}

// Native side of "<init>". The wrapper is checked before the Gizmo is allocated, so a wrong
// receiver leaves nothing to free.
KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Gizmo");
  if (!wrapper) return nullptr;
  auto* gizmo = new Gizmo;
  // A missing argument falls back to 0. new Gizmo(7) stores 7.
  gizmo->value = KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetInteger(0, 0);
  // Gives the Gizmo to the wrapper as its owner, so dispose() or the wrapper's end deletes it.
  // SetNativeReference, used further down, lends the object instead.
  wrapper->SetNativeObject(gizmo);
  return nullptr;
}

// Null is returned in the failure case only as a placeholder, since the exception raised by the
// check is what the script sees.
KSObject* GetValue(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  Gizmo* gizmo = GizmoThis(context, self, u"getValue");
  return gizmo ? NewSigned32(context, gizmo->value) : nullptr;
}

// Uses the kQualified form, whose text lacks the word 関数. A disposed receiver therefore gives
// "Gizmo.setValue の this が ...", unlike getValue.
KSObject* SetValue(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (Gizmo* gizmo = CheckWrapperThisAs<Gizmo>(context, self, kGizmoReceiver, KSReceiverForm::kQualified, u"setValue"))
    gizmo->value = KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetInteger(0, 0);
  return nullptr;
}

// Adds to the stored value and returns the new sum: new Gizmo(1).add(2) gives 3, and add() without
// an argument gives 1 + 42 = 43.
KSObject* Add(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Gizmo* gizmo = GizmoThis(context, self, u"add");
  if (!gizmo) return nullptr;
  // The fallback is the declared default, the class constant.
  gizmo->value += KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetInteger(0, 42);
  return NewSigned32(context, gizmo->value);
}

// ReturnSelf hands the receiver back with one more reference, which the caller has to release like
// any other result.
KSObject* Self(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  return GizmoThis(context, self, u"self") ? ReturnSelf(self) : nullptr;
}

// The result is a new wrapper on each call, and it borrows the peer. A null peer reaches the
// script as null.
KSObject* Peer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  Gizmo* gizmo = GizmoThis(context, self, u"peer");
  return gizmo ? WrapEngineObject(context, gizmo->peer, u"Gizmo") : nullptr;
}

// Two failures in one call: the script sees the first.
KSObject* FailTwice(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  // Passing null instead of the receiver forces the null-this exception. RaiseOnce then finds it
  // pending and must leave it in place, so the second text never shows.
  GizmoThis(context, nullptr, u"failTwice");
  return RaiseOnce(context, u"二つ目");
}

// Exposes the bytes of the Gizmo as a Uint8 pointer without copying them. The view is registered
// under the engine object, which lets unlockBuffer or the deletion of the Gizmo cut it off while a
// script still holds the pointer.
KSObject* LockBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  Gizmo* gizmo = GizmoThis(context, self, u"lockBuffer");
  if (!gizmo) return nullptr;
  // Runs after the check because self may be null, and the check has refused that by now.
  auto* wrapper = ks_cast<KSNativeObject>(self->GetObject());
  KSArrayBuffer* view = KSEngineMemoryViews::NewView(context, gizmo, wrapper, gizmo->bytes, sizeof gizmo->bytes);
  return view ? context->NewTypedArrayPointer(view, kElementUint8, 0, -1) : nullptr;
}

// Revokes by engine object and not by pointer: after two calls of lockBuffer, one unlockBuffer
// ends both views.
KSObject* UnlockBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (Gizmo* gizmo = GizmoThis(context, self, u"unlockBuffer")) KSEngineMemoryViews::RevokeViewsOf(gizmo);
  return nullptr;
}

// No form or member is passed, so a mismatch gives the bare text "this が Knob ではありません". It reads
// the same engine type as GetValue and differs in its receiver texts.
KSObject* KnobValue(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  Gizmo* gizmo = CheckWrapperThisAs<Gizmo>(context, self, kKnobReceiver);
  return gizmo ? NewSigned32(context, gizmo->value) : nullptr;
}

// answer has a second use as the default in the parameter text of add, so changing it also changes
// the 42 expected there and the sum 42 + -5 = 37 in the script cases.
const KSNativeConstant kConstants[] = {{u"answer", 42}, {u"negative", -5}};
const KSNativeStringConstant kStringConstants[] = {{u"label", u"ギズモ"}};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"int value", Construct, 0}};
// Two rows are wrong on purpose: broken names an unknown result type, and brokenParameters has a
// parameter text that does not parse. Each must cost one error and its own member while the rows
// after them are still declared. A further faulty row would change the expected count of 2.
const KSNativeMember kMethods[] = {
    {u"getValue", u"int", u"", GetValue, kMemberConst},
    {u"setValue", nullptr, u"int v", SetValue, 0},
    {u"broken", u"NoSuchType", u"", GetValue, kMemberConst},
    {u"brokenParameters", u"int", u"int int", GetValue, 0},
    {u"add", u"int", u"int v = Gizmo.answer", Add, 0},
    {u"self", u"Gizmo", u"", Self, kMemberConst},
    {u"peer", u"Gizmo", u"", Peer, kMemberConst},
    {u"lockBuffer", u"Uint8Pointer", u"", LockBuffer, 0},
    {u"unlockBuffer", nullptr, u"", UnlockBuffer, 0},
};
// Called on the class itself, as Gizmo.failTwice(), with no instance.
const KSNativeMember kStatics[] = {{u"failTwice", nullptr, u"", FailTwice, 0}};

// "Gizmo.Info": a record class whose instances are copies of a plain
// object with default members.
class KSGizmoInfoClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSGizmoInfoClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
  // The members set here on the prototype are the starting values of each instance. Writing i.size
  // = 3 changes that instance only, and a second one still reads 16.
  void DefineMembers(KSContext* context) override {
    KSObject* prototype = SetRecordPrototype(this, context);
    context->CreateIntegerMember(prototype, u"size", 16, 0);
    context->CreateStringMember(prototype, u"name", u"info", 0);
  }
};
// The string is the runtime class name that GetClassName returns, with the outer class spelled
// out. A test compares it literally.
KS_IMPLEMENT_OWNER_CLASS(KSGizmoInfoClass, KSClass, "Kavren::KSGizmoClass::KSGizmoInfoClass")

class KSGizmoClass : public KSWrapperClassOf<Gizmo> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<Gizmo>::KSWrapperClassOf;
  // Runs when the machine initializes its pending classes. The constants come before the methods
  // because the parameter text of add refers to Gizmo.answer, which has to exist when its default
  // is worked out.
  void DefineMembers(KSContext* context) override {
    MSystem::SParserErrorLogger errors;
    SetWrapperPrototype(this, context);
    DeclareNestedClass(this, context, new KSGizmoInfoClass(context->GetClassClass(), u"Info"));
    DeclareConstants(this, context, kConstants, RowCount(kConstants));
    DeclareStringConstants(this, context, kStringConstants, RowCount(kStringConstants));
    DeclareConstructors(this, context, &errors, kConstructors, RowCount(kConstructors));
    DeclareMethods(this, context, &errors, kMethods, RowCount(kMethods));
    DeclareStaticFunctions(this, context, &errors, kStatics, RowCount(kStatics));
    // Copied out because the logger dies with this call. The value is overwritten each time the
    // class is defined, so it does not add up over tests.
    s_errors = static_cast<int32_t>(errors.GetErrorCount());
  }
  static inline int32_t s_errors = 0;
};
// Names RGenericNativeObjectClass as the base record, not the KSWrapperClassOf template that the
// class derives from in C++. IsKindOf follows these records.
KS_IMPLEMENT_OWNER_CLASS(KSGizmoClass, RGenericNativeObjectClass, "Kavren::KSGizmoClass")

const KSNativeMember kKnobMethods[] = {{u"getValue", u"int", u"", KnobValue, kMemberConst}};

// Derived in the script from Gizmo: inherits its constructor and members.
class KSKnobClass : public KSDerivedClassOf<KSWrapperClassOf<Gizmo>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  // The base is given by its script name, u"Gizmo", so a class of that name has to be registered
  // in the same machine.
  KSKnobClass(KSClass* cls, const char16_t* name) : KSDerivedClassOf(cls, name, u"Gizmo") {}
  // Declares getValue alone. That one hides the inherited method and reports with Knob's texts,
  // while the constructor and add still come from Gizmo.
  void DefineMembers(KSContext* context) override {
    MSystem::SParserErrorTracer tracer;
    SetWrapperPrototype(this, context);
    DeclareMethods(this, context, &tracer, kKnobMethods, RowCount(kKnobMethods));
  }
};
KS_IMPLEMENT_OWNER_CLASS(KSKnobClass, RGenericNativeObjectClass, "Kavren::KSKnobClass")

class NativeFrame : public NativesMachineTest {
 protected:
  // The base SetUp has to run first, since it provides the machine and the context used here.
  // Registering only queues the classes; InitializePendingClasses then defines them, and Gizmo is
  // registered ahead of Knob, which derives from it.
  void SetUp() override {
    NativesMachineTest::SetUp();
    Gizmo::s_created = Gizmo::s_deleted = 0;
    gizmoClass = new KSGizmoClass(ctx->GetClassClass(), u"Gizmo");
    vm->RegisterClass(gizmoClass, 0);
    vm->RegisterClass(new KSKnobClass(ctx->GetClassClass(), u"Knob"), 0);
    vm->InitializePendingClasses();
  }
  // Calls the method with the receiver as C++ gives it; the pending text
  // ("!" first) or the result's text.
  std::u16string Call(KSClass* cls, KSObject* self, const char16_t* method) {
    // The result is released here, but a pending exception stays so that the caller can also look
    // at its class. The caller must clear it before the next call, or the old text would be
    // reported again.
    bool matched = false;
    KSObject* result = ctx->CallMethodOfClass(self, cls, method, nullptr, 0, 0, &matched);
    std::u16string text = ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    ctx->ReleaseObject(result);
    return text;
  }
  // Gives the script class name of the pending exception, or an empty text when there is none.
  std::u16string PendingClass() {
    KSObject* pending = ctx->GetPendingException();
    return pending && pending->GetClass() ? pending->GetClass()->GetName().GetString() : u"";
  }
  KSClass* gizmoClass = nullptr;
};

// Checks the runtime records of the class objects, the outcome of the faulty declarations and the
// type test for engine objects.
TEST_F(NativeFrame, ClassRecordsAndKinds) {
  EXPECT_STREQ(gizmoClass->GetClassName(), "Kavren::KSGizmoClass");
  EXPECT_TRUE(gizmoClass->IsKindOf(&RGenericNativeObjectClass::m_RuntimeClass));
  EXPECT_TRUE(gizmoClass->IsKindOf(&KSClass::m_RuntimeClass));
  KSObject* asObject = gizmoClass;
  // A class object is also a namespace at the same address. It is no structured pointer class, in
  // contrast to Point below.
  EXPECT_EQ(asObject->DynamicCast(&KSNamespace::m_RuntimeClass), static_cast<ZSLObject*>(asObject));
  EXPECT_EQ(asObject->DynamicCast(&KSStructuredPointerClass::m_RuntimeClass), nullptr);
  EXPECT_NE(asObject->DynamicCast(&KSScriptOwner::m_RuntimeClass), nullptr);
  KSClass* point = vm->FindClass(u"Point");
  ASSERT_NE(point, nullptr);
  EXPECT_STREQ(point->GetClassName(), "Kavren::KSPointClass");
  EXPECT_NE(ks_cast<KSStructuredPointerClass>(point), nullptr);
  // Every declaration but the two broken ones arrived.
  EXPECT_EQ(KSGizmoClass::s_errors, 2);
  // A skipped declaration leaves no member behind, not even one without a result type.
  KSObject* broken = gizmoClass->GetMethod(u"broken");
  EXPECT_EQ(broken, nullptr);
  ctx->ReleaseObject(broken);
  // The constant is the default value of add's parameter.
  auto* add = static_cast<KSFunctionObject*>(gizmoClass->GetMethod(u"add"));
  ASSERT_NE(add, nullptr);
  // Prototype 0 is the only form declared for add. Its default must hold the constant's value 42,
  // not the text "Gizmo.answer".
  KSFunctionPrototype* prototype = add->GetPrototype(0);
  ASSERT_NE(prototype, nullptr);
  int64_t fallback = 0;
  ASSERT_NE(prototype->GetDefaultValue(0), nullptr);
  EXPECT_TRUE(prototype->GetDefaultValue(0)->AsInteger(fallback));
  EXPECT_EQ(fallback, 42);
  EXPECT_TRUE(prototype->IsConstMethod() == false);
  ctx->ReleaseObject(add);
  // Acceptance goes by the runtime type of the engine object: a Gizmo passes, while a plain
  // SObject and null are refused. The class does not take over the objects, so the test deletes
  // them.
  auto* gizmo = new Gizmo;
  auto* foreign = new MSystem::SObject;
  EXPECT_TRUE(gizmoClass->AcceptsNativeObject(gizmo));
  EXPECT_FALSE(gizmoClass->AcceptsNativeObject(foreign));
  EXPECT_FALSE(gizmoClass->AcceptsNativeObject(nullptr));
  delete gizmo;
  delete foreign;
}

// Each row runs one script and compares the text of its result, with "!" in front of an
// exception's text. new Gizmo() does not fail but leaves a wrapper without an engine object: its
// native pointer is 0 and getValue refuses it, just as after dispose().
TEST_F(NativeFrame, MembersConstantsAndConstructorsFromScript) {
  const ScriptCase cases[] = {
      {u"return new Gizmo(7).getValue();", u"7"},
      {u"var g = new Gizmo(7); g.setValue(9); return g.getValue();", u"9"},
      {u"return Gizmo.answer + Gizmo.negative;", u"37"},
      {u"return Gizmo.label;", u"ギズモ"},
      {u"var i = new Gizmo.Info(); var j = new Gizmo.Info(); i.size = 3; return \"\" + i.size + \",\" + j.size + \",\" + j.name;",
       u"3,16,info"},
      {u"Gizmo.answer = 1;", u"!const オブジェクトへの代入です"},
      {u"int f(int v = Gizmo.answer) { return v; } return f();", u"42"},
      {u"return new Gizmo(1).add();", u"43"},
      {u"return new Gizmo(1).add(2);", u"3"},
      // Skipped declarations leave the rest of the class working.
      {u"new Gizmo(1).broken();", u"!broken メンバが見つかりません"},
      {u"return new Gizmo(5).self().getValue();", u"5"},
      {u"new Gizmo(1, 2, 3);", u"!構築関数の呼び出しで引数がプロトタイプに一致しません"},
      {u"return new Gizmo().getNativePointer();", u"0"},
      {u"new Gizmo().getValue();", u"!Gizmo.getValue 関数の this が Gizmo ではありません"},
      {u"var g = new Gizmo(3); g.dispose(); return g.getValue();", u"!Gizmo.getValue 関数の this が Gizmo ではありません"},
      {u"var g = new Gizmo(3); g.dispose(); g.setValue(1);", u"!Gizmo.setValue の this が Gizmo ではありません"},
      {u"const var g = new Gizmo(3); return g.getValue();", u"3"},
      {u"const var g = new Gizmo(3); g.setValue(4);", u"!const ポインタから非 const な関数を呼び出しています"},
      {u"Gizmo.failTwice();", u"!null ポインタから Gizmo メソッドを呼び出しています"},
      {u"return new Gizmo(2).queryObject(Knob).getValue();", u"2"},
      {u"return new Gizmo(2).queryObject(Point) == null;", u"true"},
      // Knob derives from Gizmo: its constructor and methods, its own texts.
      {u"var k = new Knob(4); return k.getValue() + k.add(1);", u"9"},
      {u"var k = new Knob(4); k.dispose(); k.getValue();", u"!this が Knob ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
  // Every engine object an owning wrapper made died with it.
  EXPECT_GT(Gizmo::s_created, 10);
  // Holds for the disposed objects too: a second deletion at the wrapper's end would push
  // s_deleted above s_created, and a leak would leave it below.
  EXPECT_EQ(Gizmo::s_deleted, Gizmo::s_created);
}

// Covers the four texts and the check for types that are script objects themselves, with no engine
// object behind a wrapper.
TEST_F(NativeFrame, TheFourReceiverFormsAndOwnInstanceTypes) {
  struct Row {
    KSReceiverForm form;
    const char16_t* text;
  } rows[] = {
      {KSReceiverForm::kQualifiedFunction, u"File.canExecute 関数の this が File ではありません"},
      {KSReceiverForm::kQualified, u"File.canExecute の this が File ではありません"},
      {KSReceiverForm::kMemberOnly, u"canExecute の this が File ではありません"},
      {KSReceiverForm::kBare, u"this が File ではありません"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kavren_test::Text(FormatReceiverError(row.form, u"File", u"canExecute")), row.text);
    // An own instance type (here the buffer type) checks its receiver the same way.
    KSObject* plain = ctx->NewObject();
    // The names in the text come from the arguments, not from the C++ type, which is why a buffer
    // check can speak of File.
    EXPECT_EQ(CheckOwnThis<KSArrayBuffer>(ctx, plain, row.form, u"File", u"canExecute"), nullptr);
    EXPECT_EQ(kavren_test::PendingMessage(ctx), row.text);
    ctx->ClearException();
    ctx->ReleaseObject(plain);
  }
  auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  // The member name may be null here because the bare form does not print it.
  EXPECT_EQ(CheckOwnThis<KSArrayBuffer>(ctx, buffer, KSReceiverForm::kBare, u"File", nullptr), buffer);
  EXPECT_FALSE(ctx->HasException());
  ctx->ReleaseObject(buffer);
  KSObject* info = gizmoClass->FindClassMember(u"Info");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->GetClassName(), "Kavren::KSGizmoClass::KSGizmoInfoClass");
  // Declaring a nested class sets its outer class and also defines it, so it is ready without
  // being registered on its own.
  EXPECT_EQ(ks_cast<KSClass>(info)->GetOuterClass(), gizmoClass);
  EXPECT_TRUE(ks_cast<KSClass>(info)->IsDefined());
  ctx->ReleaseObject(info);
}

// Builds receivers that look right to the class but hold the wrong thing. foreignOwner owns an
// object that is no SObject, otherType borrows an SObject that is no Gizmo, and plain is no
// wrapper at all. All three must end in the mismatch text.
TEST_F(NativeFrame, ReceiversThatAreNoWrapperOfTheType) {
  KSClass* knob = vm->FindClass(u"Knob");
  ASSERT_NE(knob, nullptr);
  auto* foreignOwner = new KSNativeObject(nullptr, gizmoClass);
  foreignOwner->SetNativeObject(new Foreign);
  auto* otherType = new KSNativeObject(nullptr, gizmoClass);
  auto* plainEngine = new MSystem::SObject;
  // Lent only, so the wrapper does not delete plainEngine. The test does that at the end, after
  // the wrapper has been released.
  otherType->SetNativeReference(plainEngine);
  KSObject* plain = ctx->NewObject();
  struct Row {
    KSClass* cls;
    KSObject* self;
    const char16_t* text;
    const char16_t* exceptionClass;
  } rows[] = {
      {gizmoClass, nullptr, u"!null ポインタから Gizmo メソッドを呼び出しています", u"NullPointerException"},
      {knob, nullptr, u"!this が Knob ではありません", u"Exception"},
      {gizmoClass, foreignOwner, u"!Gizmo.getValue 関数の this が Gizmo ではありません", u"Exception"},
      {gizmoClass, otherType, u"!Gizmo.getValue 関数の this が Gizmo ではありません", u"Exception"},
      {gizmoClass, plain, u"!Gizmo.getValue 関数の this が Gizmo ではありません", u"Exception"},
  };
  int index = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(Call(row.cls, row.self, u"getValue"), row.text) << index;
    EXPECT_EQ(PendingClass(), row.exceptionClass) << index;
    ctx->ClearException();
    ++index;
  }
  // A pending exception is kept: nothing new is raised.
  ctx->ThrowException(u"先の例外");
  // plain would fail the check as well, yet the earlier text survives, because raising never
  // replaces a pending exception.
  EXPECT_EQ(Call(gizmoClass, plain, u"getValue"), u"!先の例外");
  ctx->ClearException();
  for (KSObject* object : {static_cast<KSObject*>(foreignOwner), static_cast<KSObject*>(otherType), plain})
    ctx->ReleaseObject(object);
  delete plainEngine;
}

TEST_F(NativeFrame, ReturnedEngineObjectsAreBorrowedWrappersThatCompareEqual) {
  auto* shared = new Gizmo;
  shared->value = 11;
  const ScriptCase cases[] = {
      {u"var g = new Gizmo(1); return g.peer() == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
  // NewInstance makes the wrapper without running a constructor, so "<init>" is called by hand
  // before the Gizmo inside can be fetched.
  KSObject* owner = gizmoClass->NewInstance(ctx, nullptr);
  ASSERT_NE(owner, nullptr);
  KSObject* one = ctx->NewInteger(1, 7);
  KSObject* arguments[] = {one};
  ctx->ReleaseObject(ctx->CallMethodOfClass(owner, gizmoClass, u"<init>", arguments, 1, 0, nullptr));
  auto* ownerGizmo = zsl_cast<Gizmo>(KSNativeObject::GetNativeObjectOf(owner));
  ASSERT_NE(ownerGizmo, nullptr);
  ownerGizmo->peer = shared;
  KSObject* first = ctx->CallMethodOfClass(owner, gizmoClass, u"peer", nullptr, 0, 0, nullptr);
  KSObject* second = ctx->CallMethodOfClass(owner, gizmoClass, u"peer", nullptr, 0, 0, nullptr);
  ASSERT_TRUE(first && second);
  // Two wrappers are made for one engine object. Equals compares what they wrap, so scripts see
  // them as the same.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->Equals(second));
  EXPECT_FALSE(ks_cast<KSNativeObject>(first)->IsOwningNativeObject());
  EXPECT_EQ(first->GetClass(), gizmoClass);
  // The handle is the same for both, resolves only as a Gizmo, and is no
  // address.
  KSObject* handleA = ctx->CallMethodOfClass(first, gizmoClass, u"getNativePointer", nullptr, 0, 0, nullptr);
  KSObject* handleB = ctx->CallMethodOfClass(second, gizmoClass, u"getNativePointer", nullptr, 0, 0, nullptr);
  int64_t a = 0, b = 0;
  ASSERT_TRUE(handleA->AsInteger(a) && handleB->AsInteger(b));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, 0);
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve<Gizmo>(static_cast<uint32_t>(a)), shared);
  // The slot is in use, but a Gizmo is no KSNativeObject, so the wrong type gives null instead of
  // a miscast pointer.
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve(static_cast<uint32_t>(a), &KSNativeObject::m_RuntimeClass),
            nullptr);
  // The wrappers borrow: the engine deletes, the wrappers empty.
  delete shared;
  // The peer is a raw pointer and now dangles, so it is cleared before owner is used again.
  ownerGizmo->peer = nullptr;
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve<Gizmo>(static_cast<uint32_t>(a)), nullptr);
  EXPECT_EQ(Call(gizmoClass, first, u"getValue"), u"!Gizmo.getValue 関数の this が Gizmo ではありません");
  ctx->ClearException();
  // A member that returns its receiver leaves one more reference.
  const int32_t before = owner->GetRefCount();
  KSObject* same = ctx->CallMethodOfClass(owner, gizmoClass, u"self", nullptr, 0, 0, nullptr);
  EXPECT_EQ(same, owner);
  EXPECT_EQ(owner->GetRefCount(), before + 1);
  // same and owner are one object, released twice on purpose: once for the reference returned by
  // self() and once for the test's own.
  for (KSObject* object : {same, first, second, handleA, handleB, one, owner}) ctx->ReleaseObject(object);
  EXPECT_EQ(Gizmo::s_deleted, Gizmo::s_created);
}

// Covers the two ways in which script arguments become engine data: a number looked up as a
// handle, and a structure copied into a plain record.
TEST_F(NativeFrame, NumbersAndRecordsFromArguments) {
  auto* gizmo = new Gizmo;
  auto* other = new MSystem::SObject;
  const uint32_t handle = MSystem::SHostHandleTable::Global().Register(gizmo);
  const uint32_t otherHandle = MSystem::SHostHandleTable::Global().Register(other);
  EXPECT_EQ(EngineObjectOfHandle<Gizmo>(handle), gizmo);
  // Numbers that are no current handle of a Gizmo: null.
  const int64_t forged[] = {0, -1, otherHandle, int64_t{handle} + (int64_t{1} << 32), INT64_MIN,
                            static_cast<int64_t>(reinterpret_cast<uintptr_t>(gizmo))};
  // Adding 2^32 to a valid handle keeps its low 32 bits, so a lookup that cut the number to 32
  // bits first would wrongly find the Gizmo. The object's own address must not work either.
  for (int64_t value : forged) EXPECT_EQ(EngineObjectOfHandle<Gizmo>(value), nullptr) << value;
  delete gizmo;
  // Deleting the object is enough to end its handle, with no explicit call to unregister it.
  EXPECT_EQ(EngineObjectOfHandle<Gizmo>(handle), nullptr);
  delete other;

  // The record takes 16 bytes. The rectangle supplies that many; the point is too short, argument
  // 2 is null and index 3 lies past the end of the list.
  struct Record {
    int32_t x, y, w, h;
  } record = {1, 2, 3, 4};
  KSObject* rect = NewRectValue(ctx, 5, 6, 7, 8);
  KSObject* point = ctx->NewObjectByClassName(u"Point", 1);
  KSObject* arguments[] = {rect, point, nullptr};
  KSContext::SArgList args(arguments, 3);
  EXPECT_FALSE(CopyRecordArgument(args, 1, record));  // 8 bytes only
  EXPECT_FALSE(CopyRecordArgument(args, 2, record));
  EXPECT_FALSE(CopyRecordArgument(args, 3, record));
  // A refused copy must leave the record as it was, so x still has its initial 1.
  EXPECT_EQ(record.x, 1);
  ASSERT_TRUE(CopyRecordArgument(args, 0, record));
  // All four fields arrived: 5 + 6 + 7 + 8 = 26, against 10 for the initial values.
  EXPECT_EQ(record.x + record.y + record.w + record.h, 26);
  ctx->ReleaseObject(rect);
  ctx->ReleaseObject(point);
}

// A pointer that a script keeps after unlockBuffer or dispose() must raise the range error on
// reading and writing, because the bytes it was made for may be gone.
TEST_F(NativeFrame, RevokedViewsRefuseEveryAccess) {
  const ScriptCase cases[] = {
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); p[3] = 7; return \"\" + p[3] + \",\" + p.length();", u"7,16"},
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); g.unlockBuffer(); return p[0];", u"!指標が範囲外です"},
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); g.unlockBuffer(); p[0] = 1;", u"!指標が範囲外です"},
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); g.dispose(); return p[15];", u"!指標が範囲外です"},
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); g.dispose(); p[15] = 2;", u"!指標が範囲外です"},
      {u"var g = new Gizmo(1); var p = g.lockBuffer(); var q = g.lockBuffer(); g.unlockBuffer(); return q[0];",
       u"!指標が範囲外です"},
  };
  ExpectResults(cases, RowCount(cases));
  // The first script never unlocks, so its view has to leave the table when its objects die.
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);

  // The engine object's deletion revokes a view whose wrapper only borrows.
  auto* gizmo = new Gizmo;
  gizmo->bytes[2] = 5;
  // This wrapper borrows, so the test keeps the right to delete the Gizmo underneath it.
  KSObject* wrapper = WrapEngineObject(ctx, gizmo, u"Gizmo");
  KSObject* view = ctx->CallMethodOfClass(wrapper, gizmoClass, u"lockBuffer", nullptr, 0, 0, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 1u);
  EXPECT_EQ(ctx->GetIntegerElement(view, 2, -1, nullptr), 5);
  delete gizmo;
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
  bool failed = false;
  // The fallback -1 and the failed flag show that the byte 5 is no longer reached, although
  // wrapper and view are both still alive.
  EXPECT_EQ(ctx->GetIntegerElement(view, 2, -1, &failed), -1);
  EXPECT_TRUE(failed);
  // Writing through the dead view must not touch the freed bytes. The exception state is cleared
  // so that the next read starts fresh.
  ctx->SetIntegerElement(view, 2, 9);
  ctx->ClearException();
  EXPECT_EQ(ctx->GetIntegerElement(view, 2, -1, nullptr), -1);
  ctx->ReleaseObject(view);
  ctx->ReleaseObject(wrapper);
}

}  // namespace
