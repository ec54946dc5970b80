// SceneItemInstanceRef and SceneInstancingItem under attack: handles kept
// past their item's death, handles assigned to themselves and in cycles,
// handles read while another thread removes and inserts their instances,
// handles made while another thread rotates the list, lock levels taken in
// one task and given back in another, a task ending with nested levels and
// the item deleted while a script holds its lock. The heaps' counts come
// back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/vantor/bindings/scene/instancing_binding_support.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_instance_ref_attack_test {

using MirelGL::S3DColor;
using MirelGL::S3DItemInstanceRef;
using MirelGL::S3DMultiModelSerializer;
using MirelGL::S3DSceneComposer;
using MirelGL::S4DFloatMatrix;
using Member = MirelGL::S3DItemInstancingSerializer;

using instancing_binding::RecordTrace;
using instancing_binding::Traced;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

S3DMultiModelSerializer*& Multi() {
  static S3DMultiModelSerializer* multi = nullptr;
  return multi;
}
void MultiNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneMultiModel",
                                      static_cast<S3DSceneComposer::Parameter*>(Multi()));
}
// Deletes the item the script reaches (one outside the composition) and
// puts a new one in its place, often at the same address.
void ReplaceItem() {
  delete Multi();
  Multi() = new S3DMultiModelSerializer;
}
void ReplaceNative(LContext&) { ReplaceItem(); }

constexpr char16_t kAttack[] =
    u"native Quillon4.SceneMultiModel multi();\n"
    u"native void replace();\n"
    u"Quillon4.SceneItemInstanceRef a; Quillon4.SceneItemInstanceRef b; Quillon4.SceneItemInstanceRef c;\n"
    u"int m[16]; int r[2];\n"
    u"long make(long index) { a = new Quillon4.SceneItemInstanceRef(multi(), (int)index);\n"
    u"  b = new Quillon4.SceneItemInstanceRef(a); return a.getInstanceIndex(); }\n"
    // Every question to a: 1 empty, 2 instance, 4 matrix written, 8 refItem,
    // 16 equal to b; the index in the hundreds (+1).
    u"long probe() { long bits = 0; if (a.isEmpty()) bits += 1; if (a.isInstance()) bits += 2;\n"
    u"  m[0] = 7; r[0] = 7; if (a.getInstanceMatrix(m, r)) bits += 4; if (a.getRefItem() != null) bits += 8;\n"
    u"  if (a.isEqual(b)) bits += 16; return bits + 100 * (a.getInstanceIndex() + 1); }\n"
    u"long untouched() { return m[0] == 7 && r[0] == 7 ? 1 : 0; }\n"
    u"long correct() { return a.correctInstance() ? 1 : 0; }\n"
    u"long remove() { return a.deleteInstance() ? 1 : 0; }\n"
    u"long selfAssign() { Quillon4.SceneItemInstanceRef x = (a := a); x = (b := b);\n"
    u"  return (x == b ? 1 : 0) + (a.isEqual(b) ? 10 : 0) + 100 * a.getInstanceIndex(); }\n"
    u"long cycle(long rounds) { c = new Quillon4.SceneItemInstanceRef(multi(), 2);\n"
    u"  for (int i = 0; i < rounds; i++) { a := b; b := a; a := c; c := a; b := c; c := b; }\n"
    u"  return (a.isEqual(c) ? 1 : 0) + (b.isEqual(c) ? 10 : 0) + 100 * b.getInstanceIndex(); }\n"
    u"long selfCopy() { a = new Quillon4.SceneItemInstanceRef(a); return a.getInstanceIndex(); }\n"
    u"long spin(long rounds) { long seen = 0; for (int i = 0; i < rounds; i++) {\n"
    u"    a = new Quillon4.SceneItemInstanceRef(multi(), 1);\n"
    u"    for (int j = 0; j < 8; j++) { if (a.isInstance()) seen++; seen += a.getInstanceIndex(); a.isEqual(b); } }\n"
    u"  return seen; }\n"
    u"void lockOnce() { multi().lockInstancing(); }\n"
    u"void unlockOnce() { multi().unlockInstancing(); }\n"
    u"void lockThrice() { multi().lockInstancing(); multi().lockInstancing(); multi().lockInstancing(); }\n"
    u"void lockAndFail() { multi().lockInstancing(); multi().lockInstancing(); Quillon4.SceneItemInstanceRef n = null; n.isEmpty(); }\n"
    u"void lockAndReplace() { multi().lockInstancing(); multi().lockInstancing(); replace(); multi().lockInstancing(); }\n";

class InstanceRefAttack : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_saved = SetTraceSink(RecordTrace);
    Traced().clear();
    m_composition = new S3DSceneComposer::Composition(&m_composer, &m_info, nullptr, 0);
    Multi() = new S3DMultiModelSerializer;  // one instance from the start
    m_composition->AddItemChildOf(m_composition, Multi(), u"multi");
    for (uint32_t i = 1; i < 3; i++) Insert(i, i);
    m_vm->AddNativeFunction(u"multi", MultiNative);
    m_vm->AddNativeFunction(u"replace", ReplaceNative);
    Script(kAttack);
  }
  void TearDown() override {
    if (m_loose) {
      while (List()->GetLock().GetLockCount() > 0) List()->Unlock();
      delete Multi();
    }
    Multi() = nullptr;
    delete m_composition;
    SetTraceSink(m_saved);
    StructureScript::TearDown();
  }
  static Member* List() { return Multi()->GetInstancingSerializer(); }
  // An instance whose record's second word is id, at index.
  static void Insert(uint32_t index, uint32_t id) {
    Member::ScopedLock hold(List());
    S4DFloatMatrix at;
    at.m[0][3] = float(id);
    List()->InsertInstance(index, at, S3DColor{0xFFFFFFFFu, id}, Multi());
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  void RunAsTask(const char16_t* name, bool raises = false) {
    LPtr<LTaskObj> task(new LTaskObj(m_vm->GetTaskClass()));
    LFunctionObj* function = Global(name);
    ASSERT_NE(function, nullptr);
    task->BeginCall(function);
    for (int i = 0; i < 1000 && !task->ContinueCall(20);) i++;
    ASSERT_TRUE(task->IsFinished());
    EXPECT_EQ(bool(task->GetUnhandledException()), raises);
  }
  size_t TraceLines(const std::string& part) {
    size_t lines = 0;
    for (const std::string& line : Traced())
      if (line.find(part) != std::string::npos) lines++;
    return lines;
  }

  composer_test::TestComposer m_composer;
  S3DSceneComposer::CompositionInfo m_info;
  S3DSceneComposer::Composition* m_composition = nullptr;
  LTraceSink m_saved = nullptr;
  bool m_loose = false;  // the item the script reaches is the test's own
};

Member* InstanceRefAttackList() { return Multi()->GetInstancingSerializer(); }

// Whether another thread takes the list's lock at once (and lets it go).
bool FreeForAnotherThread(Member& member) {
  bool taken = false;
  std::thread([&] {
    taken = member.GetLock().TryLock();
    if (taken) member.Unlock();
  }).join();
  return taken;
}

// Handles on an item that is deleted (as a reload of its composition
// deletes it) answer as empty handles, write nothing and delete nothing.
TEST_F(InstanceRefAttack, HandlesKeptPastTheirItemsDeathAreEmpty) {
  EXPECT_EQ(Value(u"make", 1), 1);
  EXPECT_EQ(Value(u"probe"), 200 + 2 + 4 + 8 + 16);
  ASSERT_EQ(m_composition->RemoveChild(m_composition, Multi()), 0);  // deleted
  Multi() = new S3DMultiModelSerializer;  // what the script reaches now
  m_loose = true;
  EXPECT_EQ(Value(u"probe"), 0 + 1 + 16) << "empty, equal to the other empty one, index -1";
  EXPECT_EQ(Value(u"untouched"), 1);
  EXPECT_EQ(Value(u"correct"), 0);
  EXPECT_EQ(Value(u"remove"), 0);
  EXPECT_EQ(List()->GetInstanceCount(), 1u) << "the new item is untouched";
  // A copy of an empty handle is empty; a new one on the new item works.
  EXPECT_EQ(Value(u"selfCopy"), -1);
  EXPECT_EQ(Value(u"make", 0), 0);
}

// a := a and cycles of assignments leave every handle on what was last
// assigned into it; the heap counts come back at the end (the fixture).
TEST_F(InstanceRefAttack, SelfAssignmentAndAssignmentCyclesKeepTheirTargets) {
  Value(u"make", 1);
  EXPECT_EQ(Value(u"selfAssign"), 1 + 10 + 100);
  EXPECT_EQ(Value(u"cycle", 50), 1 + 10 + 200);
  EXPECT_EQ(Value(u"selfCopy"), 2) << "a copy of itself is the same handle";
  Insert(0, 9);
  EXPECT_EQ(Value(u"selfAssign"), 1 + 10 + 300) << "they follow the insert";
}

// Runs edit rounds on another thread (bounded: each insert leaves one more
// entry in the item's index map) while probe runs on this one. The editor
// goes on past its rounds until the probe has run a few times, so the two
// overlap however the threads are scheduled (a loaded machine could run
// every round before the probe's first); twenty times the rounds at most.
template <class Edit, class Probe>
void WhileEditing(int rounds, Edit edit, Probe probe) {
  constexpr int kLeastProbes = 32;
  std::atomic<bool> done{false};
  std::atomic<int> probes{0};
  std::thread editor([&] {
    for (int round = 0; round < rounds || (probes.load() < kLeastProbes && round < 20 * rounds); round++) {
      Member::ScopedLock hold(InstanceRefAttackList());
      edit(uint32_t(round));
    }
    done = true;
  });
  while (!done) {
    probe();
    probes++;
  }
  editor.join();
}

// Handles asked for their index while another thread removes and inserts
// their instance (deleting its index record under the list's lock): each
// question reads the record under that lock, never after its deletion
// (the sanitized build checks).
TEST_F(InstanceRefAttack, HandlesReadWhileAnotherThreadDeletesTheirInstance) {
  Value(u"make", 1);
  const auto edit = [](uint32_t) {
    List()->RemoveInstance(1, Multi());
    List()->InsertInstance(1, S4DFloatMatrix(), S3DColor{0xFFFFFFFFu, 0}, Multi());
  };
  WhileEditing(300, edit, [&] { Value(u"spin", 20); });
  // Only instance 1 is ever edited: a handle on it reads 1 or, once its
  // instance went, -1.
  int strange = 0;
  WhileEditing(3000, edit, [&] {
    S3DItemInstanceRef handle(Multi(), 1);
    for (int i = 0; i < 64; i++) {
      const int32_t index = handle.GetInstanceIndex();
      if (index != 1 && index != -1) strange++;
      handle.IsInstance();
    }
  });
  EXPECT_EQ(strange, 0);
  EXPECT_EQ(List()->GetInstanceCount(), 3u);
}

// A handle made on pick 0 while another thread puts a new instance first
// and drops the last over and over names the instance it took its
// snapshot of: under the list's lock
// the instance it links to has the record the snapshot holds.
TEST_F(InstanceRefAttack, AHandleMadeDuringEditsLinksTheInstanceOfItsSnapshot) {
  int mismatched = 0;
  int linked = 0;
  WhileEditing(
      3000,
      [](uint32_t round) {
        S4DFloatMatrix at;
        at.m[0][3] = float(round);
        List()->InsertInstance(0, at, S3DColor{0xFFFFFFFFu, 10 + round}, Multi());
        List()->RemoveInstance(List()->GetInstanceCount() - 1, Multi());
      },
      [&] {
        S3DItemInstanceRef handle(Multi(), 0);
        Member::ScopedLock hold(List());
        S4DFloatMatrix matrix;
        S3DColor record{};
        if (!handle.GetInstanceMatrix(matrix, record)) return;
        linked++;
        if (record.rgbAdd != handle.GetInfo().m_color.rgbAdd) mismatched++;
      });
  EXPECT_GT(linked, 0);
  EXPECT_EQ(mismatched, 0) << "of " << linked;
}

// Levels are a task's own: another task on the same thread cannot give
// back a level this code took, and a task's nested levels all go back at
// its end with one trace line.
TEST_F(InstanceRefAttack, LockLevelsBelongToTheTaskThatTookThem) {
  Value(u"lockOnce");
  RunAsTask(u"unlockOnce");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 1) << "another task released nothing";
  Value(u"unlockOnce");
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  RunAsTask(u"lockThrice");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  EXPECT_EQ(TraceLines("3 level(s) of a SceneInstancingItem lock; released"), 1u);
  // A task ended by an exception gives its levels back too.
  RunAsTask(u"lockAndFail", true);
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  EXPECT_EQ(TraceLines("2 level(s) of a SceneInstancingItem lock; released"), 1u);
}

// The item is deleted (and another made, often at its address) while the
// task holds its lock: the task's end leaves the new item alone, and the
// level it took on the new item goes back.
TEST_F(InstanceRefAttack, AnItemDeletedWhileATaskHoldsItsLock) {
  ASSERT_EQ(m_composition->DetachChild(m_composition, Multi()), 0);
  m_loose = true;
  RunAsTask(u"lockAndReplace");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  EXPECT_EQ(TraceLines("1 level(s) of a SceneInstancingItem lock; released"), 1u);
  // The same without a task: the dead item's levels are never matched.
  Value(u"lockOnce");
  ReplaceItem();
  Value(u"unlockOnce");
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
