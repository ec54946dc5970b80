// Generic objects, native holders and exceptions: named elements with
// declared types, instance data from the class's default image, copies and
// clones, and the flags under threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor_test_machine.h"


namespace vantor_generic_obj_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

class VantorGenericObj : public BalancedTest {
 protected:
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  // A class with the fields int n = 7 and double d = 0.25 by value.
  LClass* ClassWithFields(const char16_t* name) {
    auto* cls = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), name));
    cls->m_superClass = m_vm->GetObjectClass();
    auto& layout = cls->m_prototypeArrangement;
    layout.AddMember(u"n", LType(typeInt32));
    layout.AddMember(u"d", LType(typeDouble));
    auto image = layout.GetBuffer();
    const int32_t n = 7;
    const double d = 0.25;
    std::memcpy(image->data(), &n, 4);
    std::memcpy(image->data() + 8, &d, 8);
    return cls;
  }
  LObject* Integer(int64_t value) { return new LIntegerObj(m_vm->GetIntegerClass(), value); }
  TestMachine m_vm;
};


TEST_F(VantorGenericObj, ElementsByNameWithTypesPerIndex) {
  LPtr<LGenericObj> object(new LGenericObj(m_vm->GetObjectClass()));
  EXPECT_EQ(object->SetElementAs(u"b", Integer(2)), nullptr);
  EXPECT_EQ(object->SetElementAs(u"a", new LStringObj(m_vm->GetStringClass(), u"x")), nullptr);
  EXPECT_EQ(object->FindElementAs(u"a"), 1);
  EXPECT_EQ(object->GetIntegerAs(u"b", 0), 2);
  LString name;
  EXPECT_TRUE(object->GetElementNameAt(name, 1));
  EXPECT_EQ(name, u"a");

  // Types: a missing entry reads as the object type without class; past the
  // element count nothing is stored.
  LType type;
  object->GetElementTypeAt(type, 1);
  EXPECT_TRUE(type.IsPlainObject());
  object->SetElementTypeAs(u"a", LType(m_vm->GetStringClass(), modifierConst));
  object->GetElementTypeAt(type, 1);
  EXPECT_EQ(type.m_class, m_vm->GetStringClass());
  EXPECT_EQ(object->m_elementTypes.size(), 2u);
  object->GetElementTypeAt(type, 0);
  EXPECT_TRUE(type.IsPlainObject());
  object->SetElementTypeAt(2, LType(typeInt32));
  object->SetElementTypeAt(-1, LType(typeInt32));
  EXPECT_EQ(object->m_elementTypes.size(), 2u);
  object->GetElementTypeAs(type, u"missing");
  EXPECT_TRUE(type.IsPlainObject());

  // Removing an element moves the types after it down.
  object->RemoveAt(0);
  object->GetElementTypeAs(type, u"a");
  EXPECT_EQ(type.m_class, m_vm->GetStringClass());
  EXPECT_EQ(object->m_elementTypes.size(), 1u);
  object->RemoveAll();
  EXPECT_EQ(object->GetElementCount(), 0);
  EXPECT_TRUE(object->m_elementTypes.empty());
}

TEST_F(VantorGenericObj, InstanceDataComesFromTheDefaultImage) {
  LClass* cls = ClassWithFields(u"Fields");
  LPtr<LGenericObj> object(new LGenericObj(cls));
  ASSERT_TRUE(object->m_instanceData);
  EXPECT_EQ(object->m_instanceData->size(), 16u);
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 7);
  EXPECT_EQ(object->GetDoubleAs(u"d", 0), 0.25);
  object->SetIntegerAs(u"n", 9);
  object->SetDoubleAs(u"d", 1.5);
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 9);
  EXPECT_EQ(object->GetElementCount(), 0);  // fields are no elements
  EXPECT_EQ(object->GetPointerAs(u"d", 8), object->m_instanceData->data() + 8);
  EXPECT_EQ(object->GetPointerAs(u"d", 9), nullptr);
  // The image is the class's own: the object changed only its copy.
  int32_t n = 0;
  std::memcpy(&n, cls->m_prototypeArrangement.m_buffer->data(), 4);
  EXPECT_EQ(n, 7);

  // The buffer pointer is made once and kept.
  LPtr<LPointerObj> first(object->GetBufferPointer());
  LPtr<LPointerObj> second(object->GetBufferPointer());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Ptr(), second.Ptr());
  EXPECT_EQ(first->m_class, m_vm->GetPointerClass());
  EXPECT_EQ(first->m_upper, 16u);

  // Growing the class: the instance data grows, the new bytes from the image.
  cls->m_prototypeArrangement.AddMember(u"m", LType(typeInt32));
  auto image = cls->m_prototypeArrangement.GetBuffer();
  image->at(16) = 0x2A;
  object->UpdateInstanceData();
  EXPECT_EQ(object->m_instanceData->size(), 24u);
  EXPECT_EQ(object->GetIntegerAs(u"m", 0), 0x2A);
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 9);
  // The kept pointer follows the grown storage.
  EXPECT_EQ(first->m_data, object->m_instanceData->data());

  // A class without fields gives no instance data and no pointer.
  LPtr<LGenericObj> bare(new LGenericObj(m_vm->GetObjectClass()));
  EXPECT_FALSE(bare->m_instanceData);
  EXPECT_EQ(bare->GetBufferPointer(), nullptr);
  bare->UpdateInstanceData();
  EXPECT_FALSE(bare->m_instanceData);
}

TEST_F(VantorGenericObj, ClonesOwnTheirElementsAndDuplicatesShareThem) {
  LClass* cls = ClassWithFields(u"Fields");
  LPtr<LGenericObj> object(new LGenericObj(cls));
  LPtr<LObject> inner(new LGenericObj(m_vm->GetObjectClass()));
  LPtr<LObject>::AddRef(inner.Ptr());
  object->SetElementAs(u"inner", inner.Ptr());
  object->SetElementAs(u"none", nullptr);
  object->SetElementTypeAt(0, LType(m_vm->GetObjectClass()));
  object->SetIntegerAs(u"n", 11);

  LPtr<LObject> clone(object->CloneObject());
  auto* copy = dynamic_cast<LGenericObj*>(clone.Ptr());
  ASSERT_NE(copy, nullptr);
  LPtr<LObject> clonedInner(copy->GetElementAs(u"inner"));
  EXPECT_NE(clonedInner.Ptr(), inner.Ptr());
  EXPECT_EQ(inner->m_refCount.load(), 2);
  EXPECT_EQ(copy->FindElementAs(u"none"), 1);
  EXPECT_EQ(copy->GetIntegerAs(u"n", 0), 11);
  EXPECT_NE(copy->m_instanceData, object->m_instanceData);
  LType type;
  copy->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_class, m_vm->GetObjectClass());

  LPtr<LObject> duplicate(object->DuplicateObject());
  LPtr<LObject> sharedInner(duplicate->GetElementAs(u"inner"));
  EXPECT_EQ(sharedInner.Ptr(), inner.Ptr());
  EXPECT_EQ(duplicate->GetIntegerAs(u"n", 0), 11);

  // An object that holds itself clones without end: the clone holds itself.
  LPtr<LGenericObj> loop(new LGenericObj(m_vm->GetObjectClass()));
  LPtr<LObject>::AddRef(loop.Ptr());
  loop->SetElementAs(u"self", loop.Ptr());
  LPtr<LObject> loopClone(loop->CloneObject());
  ASSERT_TRUE(loopClone);
  LPtr<LObject> loopSelf(loopClone->GetElementAs(u"self"));
  EXPECT_EQ(loopSelf.Ptr(), loopClone.Ptr());
  loopSelf.Reset();
  // Breaking the cycles lets the fixture's balance see everything freed.
  loop->ReleaseContents();
  static_cast<LGenericObj*>(loopClone.Ptr())->ReleaseContents();
}

TEST_F(VantorGenericObj, NativeHoldersShareTheirNativeObject) {
  struct Native : Vantor::Object {
    explicit Native(int* destroyed) : m_destroyed(destroyed) {}
    ~Native() override { ++*m_destroyed; }
    int* m_destroyed;
  };
  int destroyed = 0;
  LPtr<LNativeObj> holder(new LNativeObj(m_vm->GetNativeObjectClass()));
  holder->SetNativeObject(std::make_shared<Native>(&destroyed));
  LPtr<LObject> clone(holder->CloneObject());
  LPtr<LObject> duplicate(holder->DuplicateObject());
  std::shared_ptr<Object> seen;
  LPtr<LArrayObj> array(new LArrayObj(m_vm->GetArrayClass()));
  LPtr<LObject>::AddRef(clone.Ptr());
  array->SetElementAt(0, clone.Ptr());
  array->SetElementAt(1, new LObject(nullptr));
  array->GetNativeObjectAt(seen, 0);
  EXPECT_EQ(seen, holder->m_native);
  array->GetNativeObjectAt(seen, 1);
  EXPECT_FALSE(seen);
  holder->ReleaseContents();
  LNativeObj::SetNativeObject(duplicate.Ptr(), nullptr);
  LNativeObj::SetNativeObject(array.Ptr(), nullptr);  // not a holder: nothing
  EXPECT_EQ(destroyed, 0);
  LNativeObj::SetNativeObject(clone.Ptr(), nullptr);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(VantorGenericObj, ExceptionsPrintAsTheirConstruction) {
  LPtr<LNamespace> app(new LNamespace(m_vm.Ptr(), m_vm.Global(), nullptr, u"app"));
  auto* err = m_vm.Keep(new LExceptionClass(m_vm.Ptr(), app.Ptr(), m_vm->GetClassClass(), u"Err"));
  err->m_superClass = m_vm->GetExceptionClass();
  LPtr<LExceptionObj> exception(new LExceptionObj(err, u"say \"hi\"\nnow"));
  LString text;
  EXPECT_TRUE(exception->AsString(text));
  EXPECT_EQ(text, u"say \"hi\"\nnow");
  LObject::ToExpression(text, exception.Ptr());
  EXPECT_EQ(text, u"new app.Err(\"say \\\"hi\\\"\\nnow\")");
  EXPECT_FALSE(exception->m_thrown);
  EXPECT_EQ(exception->m_thrownPosition, 0u);
  LPtr<LExceptionObj> empty(new LExceptionObj(m_vm->GetExceptionClass(), nullptr));
  LObject::ToExpression(text, empty.Ptr());
  EXPECT_EQ(text, u"new Exception(\"\")");
  // A clone is a copy sharing the elements.
  LPtr<LObject>::AddRef(app.Ptr());
  exception->SetElementAs(u"where", app.Ptr());
  LPtr<LObject> clone(exception->CloneObject());
  LPtr<LObject> where(clone->GetElementAs(u"where"));
  EXPECT_EQ(where.Ptr(), app.Ptr());
  EXPECT_EQ(static_cast<LExceptionObj*>(clone.Ptr())->m_message, exception->m_message);
}

TEST_F(VantorGenericObj, ThreadsStoringAndReadingOneMapKeepExactCounts) {
  LPtr<LGenericObj> map(new LGenericObj(m_vm->GetObjectClass()));
  std::vector<LPtr<LObject>> values;
  for (int i = 0; i < 8; i++) values.emplace_back(Integer(i));
  for (int i = 0; i < 4; i++) map->SetElementAs(std::u16string(1, char16_t(u'a' + i)), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      const std::u16string name(1, char16_t(u'a' + t % 4));
      for (int i = 0; i < 100000; i++) {
        LPtr<LObject>::AddRef(values[t].Ptr());
        LPtr<LObject>::Release(map->SetElementAs(name, values[t].Ptr()));
        LPtr<LObject> read(map->GetElementAt(i % 4));
        if (i % 64 == 0) map->SetElementTypeAt(i % 4, LType(typeIntegerObj));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int32_t held = 0;
  for (int i = 0; i < 4; i++) {
    LPtr<LObject> element(map->GetElementAt(i));
    ASSERT_TRUE(element);
    held += 1;
  }
  int32_t total = 0;
  for (auto& value : values) total += value->m_refCount.load() - 1;
  EXPECT_EQ(total, held);
  EXPECT_EQ(map->GetElementCount(), 4);
}

TEST_F(VantorGenericObj, DeepChainsCloneWithoutDeepeningTheStack) {
  // head -> n1 -> n2 -> ... : a script can build any depth.
  LPtr<LGenericObj> head(new LGenericObj(m_vm->GetObjectClass()));
  LGenericObj* tail = head.Ptr();
  for (int i = 0; i < 200000; i++) {
    auto* next = new LGenericObj(m_vm->GetObjectClass());
    tail->SetElementAs(u"next", next);
    tail = next;
  }
  LPtr<LObject> clone(head->CloneObject());
  ASSERT_TRUE(clone);
  LPtr<LObject> first(clone->GetElementAs(u"next"));
  LPtr<LObject> original(head->GetElementAs(u"next"));
  EXPECT_NE(first.Ptr(), original.Ptr());
  first.Reset();
  original.Reset();
  // Every node of the clone is a new one, down to the end of the chain.
  int64_t depth = 0;
  LPtr<LObject>::AddRef(head.Ptr());
  LPtr<LObject> from(head.Ptr());
  for (LPtr<LObject> at = clone; at; depth++) {
    ASSERT_TRUE(from);
    ASSERT_NE(at.Ptr(), from.Ptr()) << depth;
    at = LPtr<LObject>(at->GetElementAs(u"next"));
    from = LPtr<LObject>(from->GetElementAs(u"next"));
  }
  EXPECT_EQ(depth, 200001);
  // Dropping the heads frees both chains without nested releases.
  clone.Reset();
  head.Reset();
}

TEST_F(VantorGenericObj, ThreadsAskingForTheBufferPointerShareOne) {
  LClass* cls = ClassWithFields(u"Fields");
  for (int round = 0; round < 20; round++) {
    LPtr<LGenericObj> object(new LGenericObj(cls));
    std::vector<LPointerObj*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) threads.emplace_back([&, t] { seen[t] = object->GetBufferPointer(); });
    for (auto& thread : threads) thread.join();
    for (LPointerObj* pointer : seen) EXPECT_EQ(pointer, seen[0]);
    EXPECT_EQ(seen[0]->m_refCount.load(), 9);
    for (LPointerObj* pointer : seen) LPtr<LPointerObj>::Release(pointer);
  }
}


std::vector<std::string> g_releaseLog;

class LoggedClass : public LClass {
 public:
  using LClass::LClass;
  ~LoggedClass() override { g_releaseLog.push_back("class"); }
};

// Logs its last release; it leaves its class alone, so a class freed too
// early shows in the log rather than as a use after free.
class LoggedInstance : public LGenericObj {
 public:
  using LGenericObj::LGenericObj;
  void Dispose() override { g_releaseLog.push_back("instance"); }
};


// Releases nested inside a release keep the order of nested calls: an
// instance held deep inside the first element goes before a class held by
// the second, as it does when each release runs to its end.
TEST_F(VantorGenericObj, NestedReleasesRunBeforeLaterSiblings) {
  for (bool asArray : {false, true}) {
    g_releaseLog.clear();
    auto* cls = new LoggedClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Logged");
    cls->m_superClass = m_vm->GetObjectClass();
    auto* outer = new LGenericObj(m_vm->GetObjectClass());
    outer->SetElementAs(u"inner", new LoggedInstance(cls));
    // The holder's elements: [outer, cls].
    LPtr<LArrayObj> holder;
    if (asArray) {
      holder = new LArrayObj(m_vm->GetArrayClass());
      holder->SetElementAt(0, outer);
      holder->SetElementAt(1, cls);
    } else {
      holder = new LGenericObj(m_vm->GetObjectClass());
      holder->SetElementAs(u"a", outer);
      holder->SetElementAs(u"b", cls);
    }
    holder.Reset();
    EXPECT_EQ(g_releaseLog, (std::vector<std::string>{"instance", "class"})) << asArray;
  }
}

// A cycle through several objects clones into a cycle of clones: nothing in
// the clone leads back into the original, so changing one leaves the other.
TEST_F(VantorGenericObj, CyclesCloneIntoCyclesOfClones) {
  // a -> b -> c -> a, and c -> b.
  std::vector<LGenericObj*> nodes;
  std::vector<LPtr<LObject>> originals;
  for (int i = 0; i < 3; i++) {
    nodes.push_back(new LGenericObj(m_vm->GetObjectClass()));
    originals.emplace_back(nodes.back());
  }
  for (int i = 0; i < 3; i++) {
    LPtr<LObject>::AddRef(nodes[(i + 1) % 3]);
    nodes[i]->SetElementAs(u"next", nodes[(i + 1) % 3]);
    nodes[i]->SetIntegerAs(u"id", i);
  }
  LPtr<LObject>::AddRef(nodes[1]);
  nodes[2]->SetElementAs(u"back", nodes[1]);

  LPtr<LObject> clone(nodes[0]->CloneObject());
  ASSERT_TRUE(clone);
  std::vector<LPtr<LObject>> clones{clone};
  for (int i = 1; i <= 3; i++) clones.emplace_back(clones.back()->GetElementAs(u"next"));
  EXPECT_EQ(clones[3].Ptr(), clones[0].Ptr());
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(clones[i].Ptr(), static_cast<LObject*>(nodes[i])) << i;
    EXPECT_EQ(clones[i]->GetIntegerAs(u"id", -1), i);
  }
  LPtr<LObject> back(clones[2]->GetElementAs(u"back"));
  EXPECT_EQ(back.Ptr(), clones[1].Ptr());
  clones[1]->SetIntegerAs(u"id", 7);
  EXPECT_EQ(nodes[1]->GetIntegerAs(u"id", -1), 1);
  back.Reset();

  // Breaking the cycles lets the fixture's balance see everything freed.
  for (auto& node : clones) static_cast<LGenericObj*>(node.Ptr())->ReleaseContents();
  for (LGenericObj* node : nodes) node->ReleaseContents();
}

// One thread brings the instance data up while another asks for its pointer
// and drops it: the data is taken and put back under the name flag (a race
// that the thread sanitizer shows, and a use after free when the drop wins).
TEST_F(VantorGenericObj, InstanceDataGrowsWhileAnotherThreadDropsIt) {
  LClass* cls = ClassWithFields(u"Fields");
  for (int round = 0; round < 300; round++) {
    LPtr<LGenericObj> object(new LGenericObj(cls));
    object->ReleaseContents();
    std::thread grow([&] { object->UpdateInstanceData(); });
    std::thread drop([&] {
      LPtr<LPointerObj> pointer(object->GetBufferPointer());
      object->ReleaseContents();
    });
    grow.join();
    drop.join();
    // Whoever won, the object is whole: its data, if any, is a full image.
    object->UpdateInstanceData();
    ASSERT_TRUE(object->m_instanceData);
    EXPECT_EQ(object->m_instanceData->size(), 16u);
    EXPECT_EQ(object->GetIntegerAs(u"n", 0), 7);
  }
}

}  // namespace vantor_generic_obj_test
