// Failure paths and odd inputs, each on a machine of its own, with the
// default heap counted around the whole life of the machine: whatever a
// refused operation made, it gave back.
#include <gtest/gtest.h>

#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"


namespace ks_failure_paths_test {
using namespace Kavren;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::TextSink;

class FailurePaths : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    vm = new KSVirtualMachine;
    vm->Initialize(0);
    ctx = new KSContext(vm, nullptr);
  }
  void TearDown() override {
    delete ctx;
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    HeapBalancedTest::TearDown();
  }
  std::u16string TakeMessage() {
    std::u16string message = PendingMessage(ctx);
    ctx->ClearException();
    return message;
  }

  KSVirtualMachine* vm = nullptr;
  KSContext* ctx = nullptr;
};

TEST_F(FailurePaths, RefusedMemberOperationsGiveEverythingBack) {
  auto* map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  ctx->ReleaseObject(map->SetMember(ctx, u"a", ctx->NewString(u"kept")));
  map->SetFreezeWord(1);
  EXPECT_EQ(map->SetMember(ctx, u"b", ctx->NewObject()), nullptr);
  EXPECT_EQ(TakeMessage(), u"メンバの追加は禁止されています");
  EXPECT_EQ(map->GetMember(ctx, u"b"), nullptr);
  map->SetFreezeWord(2);
  EXPECT_EQ(map->SetMember(ctx, u"a", ctx->NewObject()), nullptr);
  EXPECT_EQ(TakeMessage(), u"メンバの変更は禁止されています");
  map->SetFreezeWord(0);
  map->SetValueClass(ctx->GetExceptionClass());
  EXPECT_EQ(map->SetMember(ctx, u"c", ctx->NewString(u"no")), nullptr);
  EXPECT_EQ(TakeMessage(), u"Exception へ型変換できません");
  map->SetValueClass(nullptr);
  EXPECT_EQ(ObjectText(map), u"{a:\"kept\",}");

  auto* object = new KSGenericObject(nullptr, kKindGenericObject, 0);
  ctx->ReleaseObject(object->CreateMember(ctx, u"x", ctx->NewInteger(1, kIntegerInt64)));
  EXPECT_EQ(object->CreateMember(ctx, u"x", ctx->NewObject()), nullptr);
  EXPECT_EQ(TakeMessage(), u"x は二重定義です");
  EXPECT_EQ(object->SetMember(ctx, u"y", ctx->NewObject()), nullptr);
  EXPECT_EQ(TakeMessage(), u"y は未定義のメンバです");
  ctx->ReleaseObject(object->SetMember(ctx, u"x", nullptr));
  EXPECT_EQ(TakeMessage(), u"null を代入しようとしています");
  // While an exception is pending, further refusals still give the
  // values back.
  ctx->ThrowException(u"first");
  EXPECT_EQ(object->SetMember(ctx, u"z", ctx->NewObject()), nullptr);
  EXPECT_EQ(map->DeleteMember(ctx, u"none"), nullptr);
  EXPECT_EQ(TakeMessage(), u"first");
  ctx->CreateVariable(u"v", ctx->NewObject());  // no frame
  EXPECT_EQ(TakeMessage(), u"名前空間が存在しない為、変数を作成できません");

  KSObject* pointer = ctx->NewPointer(nullptr, ctx->GetExceptionClass());
  EXPECT_EQ(pointer->OpAssign(ctx, object), nullptr);
  EXPECT_FALSE(TakeMessage().empty());
  ctx->ReleaseObject(pointer);
  ctx->ReleaseObject(object);
  ctx->ReleaseObject(map);
}

TEST_F(FailurePaths, ExceptionsByUnknownClassNamesAndBadPaths) {
  ctx->ThrowException(u"m", u"NoSuchException");
  EXPECT_EQ(TakeMessage(), u"m");
  EXPECT_NE(vm->FindClass(u"NoSuchException"), nullptr);
  for (const char16_t* path : {u"", u".", u"::", u"Object.", u"Object::", u"..Object", u"No.Such.Path"})
    EXPECT_EQ(ctx->GetClassByPath(path), nullptr) << std::string(path, path + std::char_traits<char16_t>::length(path));
  EXPECT_EQ(ctx->NewPointerByClassName(u"No.Such"), nullptr);
  EXPECT_FALSE(TakeMessage().empty());
}

// Names outside the BMP and lone surrogates are names like any other: kept,
// sorted by their units, printed and deleted.
TEST_F(FailurePaths, NamesWithSurrogates) {
  const char16_t* names[] = {u"\U0001F600", u"\xD800", u"\xDC00x", u"a\xDBFF", u"\xFFFF", u"a"};
  auto* map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  auto* object = new KSGenericObject(nullptr, kKindGenericObject, 0);
  for (const char16_t* name : names) {
    ctx->ReleaseObject(map->SetMember(ctx, name, ctx->NewInteger(1, kIntegerInt64)));
    ctx->ReleaseObject(object->CreateMember(ctx, name, ctx->NewInteger(1, kIntegerInt64)));
  }
  ASSERT_EQ(map->GetElementCount(), 6);
  const std::u16string order[] = {u"a", u"a\xDBFF", u"\xD800", u"\U0001F600", u"\xDC00x", u"\xFFFF"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(std::u16string(map->GetElementName(i)), order[i]) << i;
    EXPECT_EQ(std::u16string(object->GetElementName(i)), order[i]) << i;
  }
  EXPECT_EQ(ObjectText(map), u"{a:1,a\xDBFF:1,\xD800:1,\U0001F600:1,\xDC00x:1,\xFFFF:1,}");
  TextSink sink;
  map->AppendText(&sink, 2, MSystem::SString());
  object->AppendText(&sink, 2, MSystem::SString());
  EXPECT_GT(sink.Size(), 0u);
  for (const char16_t* name : names) {
    ctx->ReleaseObject(map->DeleteMember(ctx, name));
    ctx->ReleaseObject(object->DeleteMember(ctx, name));
  }
  EXPECT_EQ(map->GetElementCount(), 0);
  EXPECT_EQ(object->GetElementCount(), 0);
  ctx->ReleaseObject(object);
  ctx->ReleaseObject(map);
}

// A finaliser that stores this into a map and raises, as a script
// finaliser may: the object stays whole in the map, its finaliser runs
// once, and everything goes when the map goes.
class StoringFinalizer : public KSGenericObject {
 public:
  StoringFinalizer(KSObject* map, int* runs) : KSGenericObject(nullptr, kKindGenericObject, 0), m_map(map), m_runs(runs) {}
  void Finalize(KSContext* context) override {
    if (!IsFinalized()) {
      ++*m_runs;
      context->ReleaseObject(m_map->SetMember(context, u"back", AddRef(this)));
      context->ThrowException(u"from a finaliser");
    }
    KSGenericObject::Finalize(context);
  }

 private:
  KSObject* m_map;
  int* m_runs;
};

TEST_F(FailurePaths, AFinaliserThatStoresThisInAMapAndRaises) {
  auto* map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  int runs = 0;
  auto* object = new StoringFinalizer(map, &runs);
  ctx->ReleaseObject(object->CreateMember(ctx, u"payload", ctx->NewString(u"kept")));
  ctx->ReleaseObject(object);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(TakeMessage(), u"from a finaliser");
  EXPECT_EQ(ObjectText(map), u"{back:{payload:\"kept\",},}");
  ctx->ReleaseObject(map->DeleteMember(ctx, u"back"));  // now it goes, without a second run
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ctx->HasException());
  ctx->ReleaseObject(map);
}

// Untyped pointers keep a reference assigned to them as it is; assigned a
// value that leads back to themselves ("a = a", or "a = b" where b holds
// a), they would hold themselves and every use would recurse without end.
// They take what the value refers to instead.
TEST_F(FailurePaths, UntypedPointersAssignedThemselvesDoNotLoop) {
  KSObject* object = ctx->NewString(u"target");
  KSObject* a = ctx->NewPointer(KSObject::AddRef(object), nullptr);
  ctx->ReleaseObject(a->OpAssign(ctx, a));  // a = a
  EXPECT_EQ(ObjectText(a), u"target");
  EXPECT_EQ(a->GetObject(), object);

  KSObject* b = ctx->NewPointer(nullptr, nullptr);
  ctx->ReleaseObject(b->OpAssign(ctx, a));  // b = a: b holds the pointer a
  EXPECT_EQ(static_cast<KSPointer*>(b)->GetTarget(), a);
  ctx->ReleaseObject(a->OpAssign(ctx, b));  // a = b, which holds a
  EXPECT_EQ(ObjectText(a), u"target");
  EXPECT_EQ(ObjectText(b), u"target");
  TextSink sink;
  b->AppendText(&sink, 5, MSystem::SString());
  EXPECT_GT(sink.Size(), 0u);

  // A map member assigned itself through its holder.
  auto* map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  ctx->ReleaseObject(map->SetMember(ctx, u"x", KSObject::AddRef(object)));
  KSObject* holder = map->GetMember(ctx, u"x");
  ctx->ReleaseObject(holder->OpAssign(ctx, holder));
  EXPECT_EQ(ObjectText(map), u"{x:\"target\",}");
  for (KSObject* o : {holder, static_cast<KSObject*>(map), b, a, object}) ctx->ReleaseObject(o);
}

// Null names and texts where a name or text is expected: a null name is
// the empty name, a null text the empty text; nothing crashes or leaks.
TEST_F(FailurePaths, NullNamesAndTexts) {
  auto* map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  auto* object = new KSGenericObject(nullptr, kKindGenericObject, 0);
  KSObject* scope = ctx->NewObject();
  for (KSObject* target : {static_cast<KSObject*>(map), static_cast<KSObject*>(object), scope,
                           static_cast<KSObject*>(vm), static_cast<KSObject*>(ctx->GetObjectClass())}) {
    ctx->ReleaseObject(target->GetMember(ctx, nullptr));
    ctx->ReleaseObject(target->CreateMember(ctx, nullptr, ctx->NewString(nullptr)));
    ctx->ReleaseObject(target->SetMember(ctx, nullptr, ctx->NewString(u"x")));
    KSObject* member = target->GetMember(ctx, u"");
    ctx->ReleaseObject(member);
    ctx->ReleaseObject(target->DeleteMember(ctx, nullptr));
    ctx->ClearException();
  }
  EXPECT_EQ(map->GetElementCount(), 0);
  EXPECT_EQ(object->GetElementCount(), 0);
  EXPECT_EQ(vm->FindClass(nullptr), nullptr);
  ctx->ThrowException(nullptr);
  EXPECT_TRUE(ctx->HasException());
  ctx->ClearException();
  ctx->ThrowException(nullptr, u"");
  ctx->ClearException();
  EXPECT_EQ(ctx->GetClassByPath(nullptr), nullptr);
  EXPECT_NE(vm->GetExceptionClass(nullptr), nullptr);
  vm->RegisterClass(nullptr, 1);
  vm->AddIncludePath(nullptr);
  EXPECT_EQ(ctx->NewPointerByClassName(nullptr), nullptr);
  ctx->ClearException();
  ctx->ReleaseObject(ctx->NewException(nullptr));
  ctx->ReleaseObject(ctx->NewException(nullptr, static_cast<const char16_t*>(nullptr)));
  ctx->ReleaseObject(ctx->NewException(nullptr, static_cast<KSClass*>(nullptr)));
  EXPECT_EQ(ctx->CreateInstance(nullptr), nullptr);
  ctx->ClearException();
  for (KSObject* o : {scope, static_cast<KSObject*>(object), static_cast<KSObject*>(map)}) ctx->ReleaseObject(o);
}

// A core class whose table entry is replaced by another class of its name
// stays the one the machine's contexts know, alive until the reset.
TEST_F(FailurePaths, ACoreClassReplacedInTheTableStaysAlive) {
  for (KSBuiltinClass slot : {kBuiltinStructure, kBuiltinFloat64Pointer, kBuiltinArrayBuffer}) {
    KSClass* core = ctx->GetBuiltinClass(slot);
    ASSERT_NE(core, nullptr);
    std::u16string name(core->GetTypeName());
    vm->RegisterClass(new KSClass(ctx->GetClassClass(), name.c_str(), 0), 1);
    EXPECT_NE(vm->FindClass(name.c_str()), core);
    KSContext context(vm, nullptr);
    ASSERT_EQ(context.GetBuiltinClass(slot), core);
    EXPECT_EQ(std::u16string(core->GetTypeName()), name);
  }
  EXPECT_EQ(vm->GetPointerElementType(ctx->GetBuiltinClass(kBuiltinFloat64Pointer)), 8);
}

// Global classes defined again and deleted are kept for their finders
// until the reset, then go.
TEST_F(FailurePaths, GlobalClassesDefinedAgainAndDeleted) {
  for (int i = 0; i < 3; ++i)
    ctx->ReleaseObject(vm->SetMember(ctx, u"G", new KSClass(ctx->GetClassClass(), u"G", 0)));
  KSClass* found = vm->FindClass(u"G");
  ASSERT_NE(found, nullptr);
  ctx->ReleaseObject(vm->DeleteMember(ctx, u"G"));
  EXPECT_EQ(vm->FindClass(u"G"), nullptr);
  EXPECT_EQ(std::u16string(found->GetTypeName()), u"G");  // still whole
  EXPECT_EQ(vm->DeleteMember(ctx, u"G"), nullptr);
}

// A machine derived from a master that is reset and destroyed first keeps
// the classes it took and works with them until its own reset.
TEST_F(FailurePaths, ADerivedMachineOutlivesItsMaster) {
  auto* master = new KSVirtualMachine;
  master->Initialize(0);
  auto* derived = new KSVirtualMachine;
  derived->InitializeFrom(master);
  master->Reset();
  KSObject::ReleaseWithoutContext(master);
  {
    KSContext context(derived, nullptr);
    KSClass* hashMap = derived->FindClass(u"HashMap");
    ASSERT_NE(hashMap, nullptr);
    KSObject* map = context.CreateInstance(hashMap);
    ASSERT_NE(map, nullptr);
    context.ReleaseObject(map->SetMember(&context, u"k", context.NewInteger(3, kIntegerInt64)));
    EXPECT_EQ(ObjectText(map), u"{k:3,}");
    context.ReleaseObject(map);
    context.ThrowException(u"late", u"LateException");
    EXPECT_EQ(PendingMessage(&context), u"late");
    context.ClearException();
    derived->RegisterClass(new KSClass(derived->FindClass(u"Class"), u"Object", 0), 1);
  }
  {
    KSContext context(derived, nullptr);
    KSClass* object = context.GetObjectClass();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::u16string(object->GetTypeName()), u"Object");
    KSObject* instance = context.CreateInstance(object);
    context.ReleaseObject(instance);
  }
  derived->Reset();
  KSObject::ReleaseWithoutContext(derived);
}

}  // namespace
