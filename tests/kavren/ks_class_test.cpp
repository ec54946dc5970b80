/*
 * Checks how a class object takes its base and interfaces, passes members and methods on, creates
 * instances, casts values and resets itself. Tests get their classes from Make, and the array made
 * keeps the reference to each until TearDown. A refused operation returns normally and leaves a
 * pending exception in ctx, which TakeMessage reads and clears. A base has to be set before
 * Initialize, because Initialize gives a class without one its default base.
 */
#include "kavren/ks_class.h"

#include <gtest/gtest.h>

#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"


namespace ks_class_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

class ClassTest : public MachineTest {
 protected:
  // Pass false for define when a base is to be set afterwards: a class that is already initialized
  // has Object as base and refuses another. The array owns the reference, so callers must not
  // release the result.
  KSClass* Make(const char16_t* name, bool define = true) {
    auto* cls = new KSClass(ctx->GetClassClass(), name, 0);
    if (define) cls->Initialize(ctx);
    made.Add(cls);
    return cls;
  }
  void TearDown() override {
    // Members of all the classes are cleared before any class is released. Classes may hold each
    // other through their members, and such references would keep them alive past the second loop.
    for (uint32_t i = 0; i < made.GetLength(); ++i) made[i]->ClearMembers();
    for (uint32_t i = 0; i < made.GetLength(); ++i) ctx->ReleaseObject(made[i]);
    made.FreeStorage();
    MachineTest::TearDown();
  }
  // Gives an empty text when nothing is pending. Clearing the exception keeps one refusal from
  // showing up in the next check.
  std::u16string TakeMessage() {
    std::u16string message = PendingMessage(ctx);
    ctx->ClearException();
    return message;
  }
  MSystem::SPointerArray<KSClass> made;
};

TEST_F(ClassTest, AClassGetsObjectAsBaseAndObjectNone) {
  KSClass* a = Make(u"A");
  EXPECT_EQ(a->GetBaseClass(), ctx->GetObjectClass());
  EXPECT_TRUE(a->IsDefined());
  EXPECT_EQ(a->GetKind(), kKindClass);
  EXPECT_EQ(ctx->GetObjectClass()->GetBaseClass(), nullptr);
  EXPECT_EQ(a->CastToTypeName(u"Class"), a);
  EXPECT_EQ(a->CastToTypeName(u"Object"), a);  // the class object's class derives from Object
  // The cast asks what the class object itself is, which is an instance of Class. The type it
  // describes does not count, so its own name gives null.
  EXPECT_EQ(a->CastToTypeName(u"A"), nullptr);
  EXPECT_EQ(std::u16string(a->GetTypeName()), u"A");
}

TEST_F(ClassTest, BaseClassFailuresLeaveTheClassAsItWas) {
  KSClass* b = Make(u"B");
  KSClass* a = Make(u"A", false);
  a->SetBaseClass(ctx, b);
  a->Initialize(ctx);
  EXPECT_EQ(a->GetBaseClass(), b);

  KSClass* c = Make(u"C");
  // A already has B as base, so a second base is refused, and the check below shows that B stays
  // in place.
  a->SetBaseClass(ctx, c);
  EXPECT_EQ(TakeMessage(), u"クラスの多重派生は出来ません");
  EXPECT_EQ(a->GetBaseClass(), b);

  KSClass* loose = Make(u"L", false);
  // The class is undefined as well as its own base. The message names the cycle, so that test
  // comes before the one for an undefined base.
  loose->SetBaseClass(ctx, loose);
  EXPECT_EQ(TakeMessage(), u"派生元クラスが循環しています");
  EXPECT_EQ(loose->GetBaseClass(), nullptr);
  // B gets A (which derives from B) as base: the other direction.
  KSClass* bare = Make(u"Bare", false);
  KSClass* onBare = Make(u"OnBare", false);
  onBare->SetBaseClass(ctx, ctx->GetObjectClass());
  onBare->Initialize(ctx);
  bare->AddInterface(ctx, onBare);
  EXPECT_EQ(TakeMessage(), u"");  // the interface is defined: accepted
  // Bare already has OnBare as interface, so this would close a loop. Bare is undefined too, yet
  // the cycle is again what gets reported.
  onBare->AddInterface(ctx, bare);
  EXPECT_EQ(TakeMessage(), u"実装インターフェースが循環しています");

  KSClass* undefined = Make(u"U", false);
  // The refused call above left this class without a base, so the attempt gets past the test for
  // multiple bases and fails on the undefined one.
  loose->SetBaseClass(ctx, undefined);
  EXPECT_EQ(TakeMessage(), u"派生元クラスが未定義です");
  EXPECT_EQ(loose->GetBaseClass(), nullptr);
}

TEST_F(ClassTest, ACycleThroughTheBaseChainIsRefusedBothWays) {
  KSClass* b = Make(u"B");
  KSClass* a = Make(u"A", false);
  a->SetBaseClass(ctx, b);
  a->Initialize(ctx);
  // b already has Object as base, so the first test is the multiple one;
  // a class without base that a already derives from shows the cycle.
  KSClass* root = Make(u"R", false);
  KSClass* child = Make(u"Child", false);
  child->SetBaseClass(ctx, root);  // refused: root is undefined
  EXPECT_EQ(TakeMessage(), u"派生元クラスが未定義です");
  root->SetBaseClass(ctx, ctx->GetObjectClass());
  root->Initialize(ctx);
  // The same call as the refused one above. It works now because root has been initialized and the
  // refusal left child without a base.
  child->SetBaseClass(ctx, root);
  child->Initialize(ctx);
  // Never initialized: the derivation checks below already work once the base is set. The chain is
  // F, Child, R, Object, so B is not on it.
  auto* fresh = new KSClass(ctx->GetClassClass(), u"F", 0);
  made.Add(fresh);
  fresh->SetBaseClass(ctx, child);
  EXPECT_TRUE(fresh->IsDerivedFrom(root));
  EXPECT_TRUE(fresh->IsDerivedFromName(u"R"));
  EXPECT_FALSE(fresh->IsDerivedFromName(u"B"));
  // The other direction: Object (no base) given a class derived from it.
  ctx->GetObjectClass()->SetBaseClass(ctx, a);
  EXPECT_EQ(TakeMessage(), u"派生元クラスが循環しています");
  EXPECT_EQ(ctx->GetObjectClass()->GetBaseClass(), nullptr);
  // The shortest cycle: a class as its own base; also written as a
  // declaration.
  KSClass* self = Make(u"Self", false);
  self->SetBaseClass(ctx, self);
  EXPECT_EQ(TakeMessage(), u"派生元クラスが循環しています");
  EXPECT_EQ(self->GetBaseClass(), nullptr);
  // The script form must end in the same message, which RunScript returns with a leading
  // exclamation mark.
  EXPECT_EQ(kavren_test::RunScript(ctx, u"class A extends A { } return 1;"), u"!派生元クラスが循環しています");
}

TEST_F(ClassTest, PrivateMembersOfABaseBecomeInheritedAndStayHidden) {
  KSClass* base = Make(u"Base");
  auto* prototype = new KSGenericObject(base, kKindGenericObject, 0);
  // CreateMember returns a reference of its own, used here to set the access and then released.
  // The prototype goes on holding the member.
  KSObject* secret = prototype->CreateMember(ctx, u"secret", ctx->NewInteger(1, kIntegerInt64));
  secret->SetAttributes(kAccessPrivate);
  ctx->ReleaseObject(secret);
  ctx->ReleaseObject(prototype->CreateMember(ctx, u"open", ctx->NewInteger(2, kIntegerInt64)));
  base->SetPrototypeObject(ctx, prototype);

  // The base's prototype is complete by now. The derived class gets a copy of it, so members have
  // to be in place before the base is set.
  KSClass* derived = Make(u"Derived", false);
  derived->SetBaseClass(ctx, base);
  derived->Initialize(ctx);
  KSObject* copy = derived->GetPrototypeObject();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, prototype);
  EXPECT_EQ(copy->GetClass(), derived);
  KSObject* inherited = copy->GetMember(ctx, u"secret");
  // Only the copy's access changes. The original keeps kAccessPrivate, which is why the base's own
  // scope further down still finds the member.
  EXPECT_EQ(inherited->GetAttributes() & kAccessMask, static_cast<uint32_t>(kAccessInheritedPrivate));
  ctx->ReleaseObject(inherited);

  // A method scope of the derived class (level 2) over an instance.
  KSObject* instance = derived->NewInstance(ctx, nullptr);
  EXPECT_EQ(instance->GetClass(), derived);
  KSObject* scope = ctx->NewNamespace(instance, kAccessPrivate, nullptr);
  // A private scope admits private members but not inherited private ones, so the lookup gives
  // null, while the public member beside it is found.
  EXPECT_EQ(scope->GetMember(ctx, u"secret"), nullptr);
  KSObject* open = scope->GetMember(ctx, u"open");
  EXPECT_EQ(ObjectText(open), u"2");
  ctx->ReleaseObject(open);
  // The base's own scope sees its private member.
  KSObject* baseInstance = base->NewInstance(ctx, nullptr);
  // The same access level as the scope above, but over an instance of the base, where the member
  // is still plainly private.
  KSObject* baseScope = ctx->NewNamespace(baseInstance, kAccessPrivate, nullptr);
  KSObject* visible = baseScope->GetMember(ctx, u"secret");
  EXPECT_NE(visible, nullptr);
  for (KSObject* o : {visible, baseScope, baseInstance, scope, instance}) ctx->ReleaseObject(o);
}

TEST_F(ClassTest, MethodsAreInheritedAsCopiesOwnedByTheDerivedClass) {
  KSClass* base = Make(u"Base");
  auto* constructor = new KSFunctionObject(ctx->GetFunctionClass());
  constructor->SetName(u"<init>");
  constructor->SetOwnerClass(base);
  ASSERT_TRUE(base->GetMethodTable().Insert(u"<init>", constructor));
  KSClass* derived = Make(u"Derived", false);
  // The methods are copied by this call itself, since Derived is never initialized here. The
  // constructor therefore had to be in the base's table first.
  derived->SetBaseClass(ctx, base);
  KSObject* copy = derived->GetMethod(u"<init>");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, constructor);
  // The copy belongs to Derived although the original was given Base as owner, so the owner is set
  // anew for each inheriting class.
  EXPECT_EQ(static_cast<KSFunctionObject*>(copy)->GetOwnerClass(), derived);
  EXPECT_EQ(derived->GetConstructor(), copy);
  // The finaliser is Object's built-in one, inherited through the base.
  ASSERT_NE(derived->GetFinalizer(), nullptr);
  EXPECT_NE(derived->GetFinalizer()->GetPrimaryPrototype()->GetCallback(), nullptr);
  ctx->ReleaseObject(copy);
  // RemoveMethod returns 0 when it removed the method and 1 when there was none by that name.
  EXPECT_EQ(derived->RemoveMethod(ctx, u"<init>"), 0);
  EXPECT_EQ(derived->RemoveMethod(ctx, u"<init>"), 1);
  EXPECT_EQ(derived->GetMethod(u"missing"), nullptr);
}

TEST_F(ClassTest, NestedClassesKnowTheirFullName) {
  KSClass* outer = Make(u"Outer");
  auto* inner = new KSClass(ctx->GetClassClass(), u"Inner", 0);
  // The outer class takes over the new reference, so inner is not added to made. The call returns
  // the same object with a further reference, released below.
  KSObject* member = outer->CreateMember(ctx, u"Inner", inner);
  ASSERT_EQ(member, inner);
  ctx->ReleaseObject(member);
  MSystem::SString name;
  EXPECT_EQ(Text(inner->GetFullName(name)), u"Outer.Inner");
  EXPECT_EQ(Text(outer->GetFullName(name)), u"Outer");
  EXPECT_EQ(inner->GetOuterClass(), outer);
}

TEST_F(ClassTest, InstancesNullsAndCasts) {
  KSClass* a = Make(u"A");
  KSClass* b = Make(u"B");
  // No prototype, no constructor: a dynamic object of the class.
  KSObject* instance = a->NewInstance(ctx, nullptr);
  EXPECT_EQ(instance->GetKind(), kKindDynamicObject);
  EXPECT_EQ(instance->GetClass(), a);
  EXPECT_TRUE(a->IsAssignable(nullptr, 0));
  EXPECT_TRUE(a->IsAssignable(instance, 0));
  EXPECT_FALSE(b->IsAssignable(instance, 0));
  // Casting null does not give null back: the result is a pointer object that carries the class as
  // its type and refers to nothing. It still counts as assignable to that class.
  KSObject* typedNull = a->CastValue(ctx, nullptr, 0);
  auto* pointer = ks_cast<KSPointer>(typedNull);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->GetType(), a);
  EXPECT_EQ(pointer->GetObject(), nullptr);
  EXPECT_TRUE(a->IsAssignable(typedNull, 0));
  // A cast that succeeds returns the same object with one more reference, so the list at the end
  // releases it twice, as same and as instance.
  KSObject* same = a->CastValue(ctx, instance, 0);
  EXPECT_EQ(same, instance);
  // A cast that fails gives null and raises nothing, which the last check of this test confirms.
  EXPECT_EQ(b->CastValue(ctx, instance, 0), nullptr);
  EXPECT_EQ(instance->CastToClass(ctx->GetObjectClass()), instance);
  EXPECT_EQ(instance->CastToTypeName(u"Object"), instance);
  EXPECT_EQ(instance->CastToClass(b), nullptr);
  KSObject* nullValue = b->NewNullValue(ctx);
  EXPECT_EQ(static_cast<KSPointer*>(nullValue)->GetType(), b);
  for (KSObject* o : {nullValue, same, typedNull, instance}) ctx->ReleaseObject(o);
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(ClassTest, VarTakesAnything) {
  KSClass* var = ctx->GetVarClass();
  KSObject* value = ctx->NewInteger(3, kIntegerInt64);
  EXPECT_TRUE(var->IsAssignable(value, 0));
  KSObject* cast = var->CastValue(ctx, value, 0);
  EXPECT_EQ(cast, value);
  // An instance of var is a pointer with neither object nor type, unlike the typed null that an
  // ordinary class gives.
  KSObject* made = var->NewInstance(ctx, nullptr);
  ASSERT_NE(ks_cast<KSPointer>(made), nullptr);
  EXPECT_EQ(made->GetObject(), nullptr);
  EXPECT_EQ(static_cast<KSPointer*>(made)->GetType(), nullptr);
  for (KSObject* o : {made, cast, value}) ctx->ReleaseObject(o);
}

TEST_F(ClassTest, NamespacesLookUpOwnWithThenOuter) {
  KSObject* outer = ctx->NewObject();
  ctx->ReleaseObject(outer->CreateMember(ctx, u"x", ctx->NewString(u"outer")));
  ctx->ReleaseObject(outer->CreateMember(ctx, u"y", ctx->NewString(u"outer y")));
  auto* with = new KSGenericObject(nullptr, kKindGenericObject, 0);
  ctx->ReleaseObject(with->CreateMember(ctx, u"x", ctx->NewString(u"with")));
  KSObject* hidden = with->CreateMember(ctx, u"y", ctx->NewString(u"protected y"));
  hidden->SetAttributes(kAccessProtected);
  ctx->ReleaseObject(hidden);
  // The scope keeps its own reference to the with object, so the test may release it straight
  // away. The public level makes lookups pass over the protected y.
  KSObject* scope = ctx->NewNamespace(with, kAccessPublic, outer);
  ctx->ReleaseObject(with);
  KSObject* x = scope->GetMember(ctx, u"x");
  KSObject* y = scope->GetMember(ctx, u"y");
  EXPECT_EQ(ObjectText(x), u"with");
  EXPECT_EQ(ObjectText(y), u"outer y");  // the protected one is filtered
  // Creates the member in the scope itself, not in the with object. The same name gave "with" a
  // moment ago and now gives "own", so the scope's own members come first.
  ctx->ReleaseObject(scope->CreateMember(ctx, u"x", ctx->NewString(u"own")));
  KSObject* own = scope->GetMember(ctx, u"x");
  EXPECT_EQ(ObjectText(own), u"own");
  for (KSObject* o : {own, x, y, scope}) ctx->ReleaseObject(o);
}

TEST_F(ClassTest, ResetForReuseKeepsTheNameAndTheDefinedFlag) {
  KSClass* base = Make(u"Base");
  KSClass* a = Make(u"A", false);
  a->SetBaseClass(ctx, base);
  a->Initialize(ctx);
  ctx->ReleaseObject(a->CreateMember(ctx, u"k", ctx->NewInteger(1, kIntegerInt64)));
  // The base and the members go, but the class still counts as defined, so other code that checks
  // IsDefined sees no change.
  a->ResetForReuse(ctx);
  EXPECT_EQ(a->GetBaseClass(), nullptr);
  EXPECT_EQ(a->GetElementCount(), 0);
  EXPECT_TRUE(a->IsDefined());
  EXPECT_EQ(Text(a->GetName()), u"A");
}

}  // namespace

#include "kavren/ks_core_classes.h"

namespace ks_class_test {

TEST_F(ClassTest, EngineObjectClassesDeriveFromNativeObject) {
  auto* image = new RGenericNativeObjectClass(ctx->GetClassClass(), u"Image");
  made.Add(image);
  image->Initialize(ctx);
  EXPECT_TRUE(image->IsDefined());
  // No base was set, yet the result is NativeObject and not Object: this class brings its own
  // default, and Object is reached through it.
  EXPECT_EQ(image->GetBaseClass(), vm->FindClass(u"NativeObject"));
  EXPECT_TRUE(image->IsDerivedFromName(u"Object"));
  EXPECT_FALSE(image->AcceptsNativeObject(nullptr));
  auto* typed = new KSIntegerClass(ctx->GetClassClass(), u"short", kIntegerInt16);
  made.Add(typed);
  // The integer type comes from the constructor and can be read although this class was never
  // initialized.
  EXPECT_EQ(typed->GetIntegerType(), kIntegerInt16);
  EXPECT_EQ(static_cast<KSTypedArrayPointerClass*>(vm->FindClass(u"Int32Pointer"))->GetElementType(), 5);
}

}  // namespace
