// Wrappers of engine objects: equality, ownership, listener notices,
// copies, attachments and the NativeObject methods.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"
#include "system/s_host_handle_table.h"

namespace ks_native_object_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;

// An engine object that listens to its wrappers and records what it hears
// (with whether it was still reachable through the wrapper) and its end.
class Engine : public MSystem::SObject, public KSNativeObject::ObjectListener {
 public:
  // Lives outside the engine object, so a test can still read it after the engine is deleted.
  struct Log {
    std::vector<std::string> events;
    bool deleted = false;
  };
  explicit Engine(Log* log) : m_pLog(log) {}
  ~Engine() override { m_pLog->deleted = true; }

  // Both operators forward to SObject, so that taking and freeing the memory stay a matching pair.
  static void* operator new(size_t size) noexcept { return MSystem::SObject::operator new(size); }
  static void operator delete(void* block) noexcept { MSystem::SObject::operator delete(block); }

  // The listener is the second base, so its address differs from that of the SObject part. Casting
  // through ObjectListener first yields the pointer that belongs to the requested class; other
  // requests go to SObject.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &KSNativeObject::ObjectListener::m_RuntimeClass)
      return static_cast<ZSLObject*>(static_cast<KSNativeObject::ObjectListener*>(this));
    return MSystem::SObject::DynamicCast(rc);
  }
  void OnReleaseReference(KSNativeObject* wrapper) override { Note("reference", wrapper); }
  void OnReleaseOwnership(KSNativeObject* wrapper) override { Note("ownership", wrapper); }

  KSNativeObject* lastWrapper = nullptr;

 private:
  void Note(const char* what, KSNativeObject* wrapper) {
    // Kept for comparing addresses. Once the wrapper is released, this pointer must not be
    // followed.
    lastWrapper = wrapper;
    // A plus sign in the log means the wrapper still led to this object when the notice came, a
    // minus sign that the link was already cut.
    const bool reachable = wrapper->GetNativeObject() == static_cast<MSystem::SObject*>(this);
    m_pLog->events.push_back(std::string(what) + (reachable ? "+" : "-"));
  }
  Log* m_pLog;
};

// A class of engine objects accepting one given engine object.
class ProbeClass : public RGenericNativeObjectClass {
 public:
  ProbeClass(KSClass* cls) : RGenericNativeObjectClass(cls, u"Probe") {}
  // The null check matters while accepted is unset: without it a null object would match the null
  // member and be accepted.
  bool AcceptsNativeObject(MSystem::SObject* object) override { return object && object == accepted; }
  MSystem::SObject* accepted = nullptr;
};

class NativeObjectTest : public MachineTest {
 protected:
  KSClass* NativeClass() { return vm->GetBuiltinClass(kBuiltinNativeObject); }
};

TEST_F(NativeObjectTest, WrappersOfOneEngineObjectAreEqualUntilItDies) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  // The constructor makes a wrapper that refers to the engine object without owning it, so the
  // test has to delete the engine itself.
  auto* first = new KSNativeObject(engine, NativeClass());
  auto* second = new KSNativeObject(engine, NativeClass());
  auto* empty = new KSNativeObject(nullptr, NativeClass());
  KSObject* number = ctx->NewInteger(1, 7);
  EXPECT_TRUE(first->Equals(second));
  EXPECT_TRUE(first->Equals(first));
  EXPECT_FALSE(first->Equals(nullptr));
  EXPECT_FALSE(first->Equals(empty));
  EXPECT_FALSE(first->Equals(number));
  // A wrapper without an engine object counts as equal to null.
  EXPECT_TRUE(empty->Equals(nullptr));
  // The pointer takes over one reference, and second is released separately at the end, so it
  // needs an extra one here.
  KSObject* pointer = ctx->NewPointer(KSObject::AddRef(second), nullptr);
  EXPECT_TRUE(first->Equals(pointer));
  EXPECT_FALSE(first->IsOwningNativeObject());

  delete engine;  // the engine's own end clears the references
  // The wrappers outlive the engine and turn into empty ones, equal to null and to each other.
  EXPECT_EQ(first->GetNativeObject(), nullptr);
  EXPECT_TRUE(first->Equals(nullptr));
  EXPECT_TRUE(first->Equals(empty));
  for (KSObject* object : {static_cast<KSObject*>(first), static_cast<KSObject*>(second),
                           static_cast<KSObject*>(empty), number, pointer})
    ctx->ReleaseObject(object);
  // The engine died before its wrappers were released, so there was nobody left to notify.
  EXPECT_TRUE(log.events.empty());
}

TEST_F(NativeObjectTest, ReleasingAReferringWrapperNoticesFirst) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  auto* wrapper = new KSNativeObject(engine, NativeClass());
  ctx->ReleaseObject(wrapper);
  // The notice comes while the wrapper still reaches the engine, so a listener may look at it one
  // last time.
  EXPECT_EQ(log.events, (std::vector<std::string>{"reference+"}));
  EXPECT_EQ(engine->lastWrapper, wrapper);
  EXPECT_FALSE(log.deleted);
  // The wrapper has unlinked itself, so the engine can be deleted without finding a stale
  // reference.
  EXPECT_EQ(engine->GetFirstReference(), nullptr);
  delete engine;
}

// An engine object a library or skin owns (no listener), counting what
// reaches it while its owner's delete runs; the destructor first lets its
// wrapper go on another thread, as a script thread may at that moment.
class Borrowed : public MSystem::SObject {
 public:
  ~Borrowed() override {
    // Set first, so that the counters below record what arrives from the start of the delete and
    // ignore ordinary use before it.
    dying = true;
    // The release runs inside the destructor body, where virtual calls still reach the overrides
    // of this class; later they would go to the base and not be counted. The join keeps the object
    // in place until the other thread is done and makes the plain counter fit to read. That thread
    // has no context and passes null.
    if (KSNativeObject* w = wrapper) std::thread([w] { KSObject::ReleaseValue(nullptr, w); }).join();
    // The counter vanishes with the object, so its value is copied out to the test.
    if (reachedOut) *reachedOut = reached;
  }
  static void* operator new(size_t size) noexcept { return MSystem::SObject::operator new(size); }
  static void operator delete(void* block) noexcept { MSystem::SObject::operator delete(block); }

  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    reached += dying ? 1 : 0;
    return MSystem::SObject::DynamicCast(rc);
  }
  void OnReleasedLastReference() override { reached += dying ? 1 : 0; }

  KSNativeObject* wrapper = nullptr;
  int* reachedOut = nullptr;
  bool dying = false;
  int reached = 0;
};

// A borrowing wrapper let go while the owner deletes its engine object:
// the release only unlinks its reference, touching nothing of the object.
TEST_F(NativeObjectTest, ABorrowingWrapperLetGoDuringTheOwnersDeleteOnlyUnlinks) {
  // Starts at -1, so a destructor that failed to report could not pass for a count of 0.
  int reached = -1;
  auto* borrowed = new Borrowed;
  borrowed->wrapper = new KSNativeObject(borrowed, NativeClass());
  borrowed->reachedOut = &reached;
  delete borrowed;
  EXPECT_EQ(reached, 0);
}

TEST_F(NativeObjectTest, OwnedObjectsGoWithTheLastReferenceUnlessDetached) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  auto* wrapper = new KSNativeObject(nullptr, NativeClass());
  // SetNativeObject makes the wrapper an owner, unlike handing the object to the constructor.
  wrapper->SetNativeObject(static_cast<MSystem::SObject*>(engine));
  EXPECT_TRUE(wrapper->IsOwningNativeObject());
  EXPECT_EQ(wrapper->GetNativeObject(), engine);
  KSObject* copy = wrapper->Duplicate(ctx);
  ctx->ReleaseObject(wrapper);
  EXPECT_FALSE(log.deleted);  // the copy shares the ownership
  ctx->ReleaseObject(copy);
  EXPECT_TRUE(log.deleted);
  // Each owning wrapper gives its own notice, so there are two, and the engine was still reachable
  // at both because it is deleted after the last of them.
  EXPECT_EQ(log.events, (std::vector<std::string>{"ownership+", "ownership+"}));

  Engine::Log kept;
  auto* second = new Engine(&kept);
  wrapper = new KSNativeObject(nullptr, NativeClass());
  wrapper->SetNativeObject(static_cast<MSystem::SObject*>(second));
  // Detaching empties the wrapper and hands the ownership back to the caller, so the test deletes
  // the engine itself.
  EXPECT_EQ(wrapper->DetachNativeObject(), second);
  EXPECT_EQ(wrapper->GetNativeObject(), nullptr);
  EXPECT_TRUE(wrapper->Equals(nullptr));
  ctx->ReleaseObject(wrapper);
  EXPECT_FALSE(kept.deleted);
  delete second;
}

TEST_F(NativeObjectTest, SettingTheObjectOfValues) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  KSObject* pointer = ctx->NewPointer(nullptr, nullptr);
  // The pointer refers to nothing yet, so a new wrapper is created and placed in it. A number or a
  // null value has no room for one and is refused.
  EXPECT_TRUE(KSNativeObject::SetNativeObjectOf(pointer, engine));
  EXPECT_EQ(KSNativeObject::GetNativeObjectOf(pointer), engine);
  // Borrowed from the pointer, which keeps the wrapper alive until it is released below.
  auto* wrapper = ks_cast<KSNativeObject>(pointer->GetObject());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->GetKind(), kKindOther);
  KSObject* number = ctx->NewNumber(1.0);
  EXPECT_FALSE(KSNativeObject::SetNativeObjectOf(number, engine));
  EXPECT_FALSE(KSNativeObject::SetNativeObjectOf(nullptr, engine));
  EXPECT_EQ(KSNativeObject::GetNativeObjectOf(number), nullptr);
  EXPECT_EQ(KSNativeObject::GetNativeObjectOf(nullptr), nullptr);

  // A plain object given to a value that refuses it is deleted.
  Engine::Log refused;
  EXPECT_FALSE(KSNativeObject::SetPlainObjectOf(number, static_cast<MSystem::SObject*>(new Engine(&refused))));
  EXPECT_TRUE(refused.deleted);
  Engine::Log owned;
  // The wrapper already in the pointer is used again and now owns the new engine. The earlier
  // engine was merely referred to, so it lives on and is deleted at the end.
  EXPECT_TRUE(KSNativeObject::SetPlainObjectOf(pointer, static_cast<MSystem::SObject*>(new Engine(&owned))));
  EXPECT_TRUE(wrapper->IsOwningNativeObject());
  // Releasing the pointer releases its wrapper, and that in turn deletes the owned engine. The
  // variable wrapper is dead from here on.
  ctx->ReleaseObject(pointer);
  EXPECT_TRUE(owned.deleted);
  ctx->ReleaseObject(number);
  delete engine;
}

TEST_F(NativeObjectTest, CopiesShareTheObjectAndMembersButNotAttachments) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  auto* wrapper = new KSNativeObject(engine, NativeClass());
  ctx->ReleaseObject(wrapper->CreateMember(ctx, u"size", ctx->NewInteger(3, 7)));
  KSObject* attached = ctx->NewString(u"kept");
  wrapper->AddAttachment(attached);
  // One reference is the test's own, the other was added by the attachment.
  EXPECT_EQ(attached->GetRefCount(), 2);
  // Duplicate and Clone have to pass the same checks.
  for (bool clone : {false, true}) {
    KSObject* copy = clone ? wrapper->Clone(ctx) : wrapper->Duplicate(ctx);
    auto* native = ks_cast<KSNativeObject>(copy);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->GetNativeObject(), engine);
    EXPECT_EQ(native->GetClass(), NativeClass());
    EXPECT_EQ(native->GetAttachmentCount(), 0);
    KSObject* member = native->GetMember(ctx, u"size");
    EXPECT_EQ(kavren_test::ObjectText(member), u"3");
    ctx->ReleaseObject(member);
    ctx->ReleaseObject(copy);
  }
  ctx->ReleaseObject(wrapper);
  // The wrapper gave up its attachment reference when it ended, and the copies had added none.
  EXPECT_EQ(attached->GetRefCount(), 1);
  ctx->ReleaseObject(attached);
  delete engine;
}

TEST_F(NativeObjectTest, Attachments) {
  Engine::Log log;
  auto* engine = new Engine(&log);
  auto* wrapper = new KSNativeObject(nullptr, NativeClass());
  auto* inner = new KSNativeObject(engine, NativeClass());
  std::vector<KSObject*> strings;
  for (int i = 0; i < 20; ++i) {
    strings.push_back(ctx->NewString(u"s"));
    wrapper->AddAttachment(strings.back());
  }
  wrapper->AddAttachment(inner);
  // The 20 strings and the inner wrapper make 21.
  EXPECT_EQ(wrapper->GetAttachmentCount(), 21);
  EXPECT_EQ(wrapper->FindAttachmentOf(engine), inner);
  EXPECT_EQ(wrapper->FindAttachedListener(), nullptr);
  // The listener class is shared by all wrappers, so it is set back to null below, or it would
  // carry over into other tests. The inner wrapper is the one attachment of this class, since the
  // rest are strings.
  KSNativeObject::SetAttachedListenerClass(&KSNativeObject::m_RuntimeClass);
  EXPECT_EQ(wrapper->FindAttachedListener(), inner);
  KSNativeObject::SetAttachedListenerClass(nullptr);
  wrapper->RemoveAttachmentOf(ctx, engine);
  EXPECT_EQ(wrapper->FindAttachmentOf(engine), nullptr);
  wrapper->RemoveAttachment(ctx, strings[3]);
  // One attachment went by its engine object and one by its own pointer, so 21 becomes 19.
  EXPECT_EQ(wrapper->GetAttachmentCount(), 19);
  // Removal drops the attachment's reference and leaves the test's own, so the string can still be
  // used.
  EXPECT_EQ(strings[3]->GetRefCount(), 1);
  wrapper->ClearAttachments(ctx);
  EXPECT_EQ(wrapper->GetAttachmentCount(), 0);
  for (KSObject* s : strings) {
    EXPECT_EQ(s->GetRefCount(), 1);
    ctx->ReleaseObject(s);
  }
  // The test still holds its own reference to the inner wrapper, although its attachment was
  // removed above.
  ctx->ReleaseObject(inner);
  ctx->ReleaseObject(wrapper);
  delete engine;
}

TEST_F(NativeObjectTest, NativeObjectMethods) {
  // A wrapper made by a script has no engine object, and its handle reads as 0.
  EXPECT_EQ(RunScript(ctx, u"return new NativeObject().getNativePointer();"), u"0");
  // Disposing an empty wrapper raises nothing, and a query on it gives null even for its own
  // class.
  EXPECT_EQ(RunScript(ctx, u"var n = new NativeObject(); n.dispose(); return n.queryObject(NativeObject) == null;"),
            u"true");

  // The machine takes the class over on registration, so the test does not release it.
  auto* probe = new ProbeClass(ctx->GetClassClass());
  vm->RegisterClass(probe, 0);
  vm->InitializePendingClasses();
  ASSERT_TRUE(probe->IsDefined());
  EXPECT_TRUE(probe->IsDerivedFrom(NativeClass()));
  KSObject* instance = probe->NewInstance(ctx, nullptr);
  ASSERT_NE(ks_cast<KSNativeObject>(instance), nullptr);
  EXPECT_EQ(instance->GetClass(), probe);
  ctx->ReleaseObject(instance);

  Engine::Log log;
  auto* engine = new Engine(&log);
  auto* wrapper = new KSNativeObject(nullptr, probe);
  wrapper->SetNativeObject(static_cast<MSystem::SObject*>(engine));
  bool matched = false;
  KSObject* pointer = ctx->CallMethod(wrapper, u"getNativePointer", nullptr, 0, 0, &matched);
  int64_t address = 0;
  ASSERT_NE(pointer, nullptr);
  EXPECT_TRUE(pointer->AsInteger(address));
  // A handle of the engine object, never its address.
  EXPECT_NE(address, static_cast<int64_t>(reinterpret_cast<uintptr_t>(static_cast<MSystem::SObject*>(engine))));
  // Registering the same object again gives the handle it already has, and the lookup below leads
  // from the handle back to the object.
  EXPECT_EQ(address, MSystem::SHostHandleTable::Global().Register(engine));
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve<MSystem::SObject>(static_cast<uint32_t>(address)),
            static_cast<MSystem::SObject*>(engine));
  ctx->ReleaseObject(pointer);

  KSObject* arguments[] = {probe};
  KSObject* refused = ctx->CallMethod(wrapper, u"queryObject", arguments, 1, 0, &matched);
  // The class accepts nothing until accepted is set, so the query gives null although the wrapper
  // holds an engine object.
  EXPECT_EQ(refused, nullptr);
  probe->accepted = engine;
  KSObject* second = ctx->CallMethod(wrapper, u"queryObject", arguments, 1, 0, &matched);
  auto* native = ks_cast<KSNativeObject>(second);
  ASSERT_NE(native, nullptr);
  // A successful query makes a new wrapper of the asked class, which becomes a further owner of
  // the same engine.
  EXPECT_NE(native, wrapper);
  EXPECT_EQ(native->GetClass(), probe);
  EXPECT_EQ(native->GetNativeObject(), engine);
  EXPECT_TRUE(native->IsOwningNativeObject());
  ctx->ReleaseObject(wrapper);
  EXPECT_FALSE(log.deleted);  // the second wrapper shares the ownership
  // The second wrapper is the last owner by now, so dispose deletes the engine at once. The
  // wrapper itself stays valid but empty until its own release.
  KSObject* none = ctx->CallMethod(second, u"dispose", nullptr, 0, 0, &matched);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(log.deleted);
  EXPECT_EQ(native->GetNativeObject(), nullptr);
  ctx->ReleaseObject(second);
}

}  // namespace
