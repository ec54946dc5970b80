// SceneInstancingItem from scripts over a multi-model item with three own
// instances: base rotation and zoom (recomputed only on a change), the own
// list by unsigned index (insert clamps, removal and reads out of range do
// nothing), temporary instances with their count checked once, and the
// instance-list lock held across calls (levels per thread, a task's levels
// given back when it ends). The heaps' counts come back after every test
// (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "tests/vantor/bindings/scene/instancing_binding_support.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_instancing_item_test {

using MirelGL::S3DColor;
using MirelGL::S3DMultiModelSerializer;
using MirelGL::S4DFloatMatrix;
using Member = MirelGL::S3DItemInstancingSerializer;

using instancing_binding::Items;
using instancing_binding::MultiNative;
using instancing_binding::PlainNative;
using instancing_binding::Reached;
using instancing_binding::RecordTrace;
using instancing_binding::Traced;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// An item that has no instance lists, under the instancing class.
void NotInstancingNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneInstancingItem", Reached().plain);
}

constexpr char16_t kInstancing[] =
    u"native Quillon4.SceneMultiModel multi();\n"
    u"native Quillon4.SceneItem plain();\n"
    u"native Quillon4.SceneInstancingItem notInstancing();\n"
    u"int t[16]; int rec[2]; double q[4]; double z[3];\n"
    u"long count() { return multi().getStaticInstanceCount(); }\n"
    u"long insertAt(long index) { t[0] = 1065353216; t[5] = 1065353216; t[10] = 1065353216; t[3] = 100 + (int)index; rec[1] = 5; multi().insertStaticInstanceAt((int)index, t, rec);\n"
    u"  return count(); }\n"
    u"long removeAt(long index) { multi().removeStaticInstanceAt((int)index); return count(); }\n"
    u"long readAt(long index) { t[0] = 7; rec[0] = 7; return multi().getStaticInstanceAt((int)index, t, rec) ? 1 : 0; }\n"
    u"long transform() { capture(t, 64); return 0; }\n"
    u"long record() { capture(rec, 8); return 0; }\n"
    u"long rotation() { capture(multi().getBaseRotation(), 32); return 0; }\n"
    u"long zoom() { capture(multi().getBaseZoom(), 24); return 0; }\n"
    u"long turn(long quarter) { q[0] = quarter == 0 ? 1.0 : 0.7071067811865476; q[1] = 0.0; q[2] = 0.0;\n"
    u"  q[3] = quarter == 0 ? 0.0 : 0.7071067811865476; multi().setBaseRotation(q); return 0; }\n"
    u"long grow() { z[0] = 2.0; z[1] = 3.0; z[2] = 4.0; multi().setBaseZoom(z); return 0; }\n"
    u"long shortTurn() { uint8 s[31]; multi().setBaseRotation(s); return 0; }\n"
    u"long shortGrow() { uint8 s[23]; multi().setBaseZoom(s); return 0; }\n"
    u"long shortRead() { uint8 s[63]; return multi().getStaticInstanceAt(0, s, rec) ? 1 : 0; }\n"
    u"long shortInsert() { uint8 s[7]; multi().insertStaticInstanceAt(0, t, s); return 0; }\n"
    u"long nullInsert() { multi().insertStaticInstanceAt(0, null, rec); return 0; }\n"
    u"long temporary(long n) { uint8 tt[128]; uint8 rr[16]; multi().addTemporaryInstances(tt, rr, n, plain()); return 0; }\n"
    u"long temporaryShort(long n) { uint8 tt[100]; uint8 rr[16]; multi().addTemporaryInstances(tt, rr, n, null); return 0; }\n"
    u"long temporaryNoRecords() { uint8 tt[128]; multi().addTemporaryInstances(tt, null, 0, null); return 0; }\n"
    u"long droppedSource() { uint8 tt[64]; uint8 rr[8]; for (int i = 0; i < 64; i++) tt[i] = 0;\n"
    u"  Quillon4.SceneLight light = new Quillon4.SceneLight(); multi().addTemporaryInstances(tt, rr, 1, light);\n"
    u"  light = null; return 0; }\n"
    u"long pick(long i) { Quillon4.SceneItemInstanceRef r = new Quillon4.SceneItemInstanceRef(multi(), (int)i);\n"
    u"  return r.getInstanceIndex(); }\n"
    u"long foreignThis() { return notInstancing().getStaticInstanceCount(); }\n"
    u"void lockOnce() { multi().lockInstancing(); }\n"
    u"void unlockOnce() { multi().unlockInstancing(); }\n"
    u"void lockTwiceUnlockOnce() { multi().lockInstancing(); multi().lockInstancing(); multi().unlockInstancing(); }\n";

// Whether another thread takes the list's lock at once (and lets it go).
bool FreeForAnotherThread(Member& member) {
  bool taken = false;
  std::thread([&] {
    taken = member.GetLock().TryLock();
    if (taken) member.Unlock();
  }).join();
  return taken;
}

class InstancingScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_saved = SetTraceSink(RecordTrace);
    Traced().clear();
    Reached().multi = new S3DMultiModelSerializer;  // one instance from the start
    {
      Member::ScopedLock hold(List());
      for (uint32_t i = 1; i < 3; i++) List()->InsertInstance(i, At(float(i)), S3DColor{0xFFFFFFFFu, i}, nullptr);
    }
    Reached().plain = new MirelGL::S3DBulletItemSerializer;
    m_vm->AddNativeFunction(u"multi", MultiNative);
    m_vm->AddNativeFunction(u"plain", PlainNative);
    m_vm->AddNativeFunction(u"notInstancing", NotInstancingNative);
    Script(kInstancing);
  }
  void TearDown() override {
    while (List()->GetLock().GetLockCount() > 0) List()->Unlock();
    delete Reached().multi;
    delete Reached().plain;
    Reached() = Items();
    SetTraceSink(m_saved);
    StructureScript::TearDown();
  }
  static Member* List() { return Reached().multi->GetInstancingSerializer(); }
  static S4DFloatMatrix At(float x) {
    S4DFloatMatrix m;
    m.m[0][3] = x;
    return m;
  }
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::string RaisedWith(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    return ExceptionText(Run(Global(name), &value, 1));
  }
  double DoubleAt(size_t index) {
    double value = -999.0;
    if (Captured().size() >= 8 * (index + 1)) std::memcpy(&value, Captured().data() + 8 * index, 8);
    return value;
  }
  uint32_t Generated() {
    Member::ScopedLock hold(List());
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* c = nullptr;
    return List()->GetGeneratedInstances(m, c);
  }
  // The first column of instance 0's linear part, as the script reads it.
  std::vector<float> FirstColumnOfInstance0() {
    EXPECT_EQ(Value(u"readAt", 0), 1);
    Value(u"transform");
    return {FloatAt(Captured().data(), 0), FloatAt(Captured().data(), 4), FloatAt(Captured().data(), 8)};
  }
  // Runs a global function as a task of its own to its end.
  void RunAsTask(const char16_t* name) {
    LPtr<LTaskObj> task(new LTaskObj(m_vm->GetTaskClass()));
    LFunctionObj* function = Global(name);
    ASSERT_NE(function, nullptr);
    task->BeginCall(function);
    for (int i = 0; i < 1000 && !task->ContinueCall(20);) i++;
    ASSERT_TRUE(task->IsFinished());
    EXPECT_FALSE(task->GetUnhandledException());
  }

  LTraceSink m_saved = nullptr;
};

TEST_F(InstancingScript, InsertClampsRemoveAndReadOutOfRangeDoNothing) {
  EXPECT_EQ(Value(u"count"), 3);
  EXPECT_EQ(Value(u"insertAt", 1000), 4);
  EXPECT_EQ(Value(u"readAt", 3), 1);
  Value(u"transform");
  EXPECT_EQ(WordAt(Captured().data(), 3), 1100u) << "appended as the fourth";
  Value(u"record");
  EXPECT_EQ(WordAt(Captured().data(), 1), 5u);
  // The index map names the new instance at its place, not at 1000.
  EXPECT_EQ(List()->GetIndexMapEntry(3), 3);
  EXPECT_EQ(Value(u"insertAt", -1), 5) << "a negative index appends too";
  EXPECT_EQ(Value(u"removeAt", 5), 5) << "at the count: nothing";
  EXPECT_EQ(Value(u"removeAt", -1), 5);
  for (int64_t index : {5, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(Value(u"readAt", index), 0) << index;
    Value(u"transform");
    EXPECT_EQ(WordAt(Captured().data(), 0), 7u) << "untouched";
  }
  EXPECT_EQ(Value(u"readAt", 1), 1);
  Value(u"record");
  EXPECT_EQ(WordAt(Captured().data(), 1), 1u);
  EXPECT_EQ(Value(u"removeAt", 0), 4);
  EXPECT_EQ(Value(u"readAt", 0), 1);
  Value(u"record");
  EXPECT_EQ(WordAt(Captured().data(), 1), 1u) << "the next one moved down";
}

TEST_F(InstancingScript, ARotationSetAgainRecomputesNothing) {
  Value(u"rotation");
  const double identity[] = {1.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(DoubleAt(i), identity[i]) << i;
  Value(u"zoom");
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(DoubleAt(i), 1.0) << i;
  Value(u"turn", 1);
  Value(u"rotation");
  EXPECT_EQ(DoubleAt(3), 0.7071067811865476);
  // A new first instance keeps its own linear part as given; the matrices
  // are computed again only when the rotation changes.
  Value(u"insertAt", 0);
  const std::vector<float> given = FirstColumnOfInstance0();
  EXPECT_EQ(given, (std::vector<float>{1.0f, 0.0f, 0.0f}));
  Value(u"turn", 1);
  EXPECT_EQ(FirstColumnOfInstance0(), given) << "the same rotation: no recompute";
  // A change recomputes: the quarter turn about z comes back in.
  Value(u"turn", 0);
  Value(u"turn", 1);
  const std::vector<float> turned = FirstColumnOfInstance0();
  EXPECT_NEAR(turned[0], 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(turned[1]), 1.0f, 1e-6f);
  Value(u"turn", 0);
  Value(u"grow");
  Value(u"zoom");
  EXPECT_EQ(DoubleAt(0), 2.0);
  EXPECT_EQ(DoubleAt(2), 4.0);
  for (const char16_t* name : {u"shortTurn", u"shortGrow"}) EXPECT_EQ(RaisedWith(name, 0), kNullText);
  Value(u"zoom");
  EXPECT_EQ(DoubleAt(1), 3.0) << "unchanged";
}

TEST_F(InstancingScript, MissingPointersAndAForeignThisRaise) {
  for (const char16_t* name : {u"shortRead", u"shortInsert", u"nullInsert", u"foreignThis"})
    EXPECT_EQ(RaisedWith(name, 0), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Value(u"count"), 3) << "nothing inserted";
}

// The count is read once, from its slot: the Pointers are sized by the
// value the engine then receives.
TEST_F(InstancingScript, TemporaryInstancesAreCheckedByTheCountTheEngineGets) {
  EXPECT_EQ(Value(u"temporary", 2), 0);
  EXPECT_EQ(Generated(), 2u);
  EXPECT_EQ(Value(u"temporary", 0), 0) << "0: nothing added, the Pointers present";
  EXPECT_EQ(Generated(), 2u);
  const int64_t refused[] = {3, -1, (int64_t(1) << 32) + 1, INT64_MIN, int64_t(1) << 40};
  for (int64_t count : refused) {
    EXPECT_EQ(RaisedWith(u"temporary", count), kNullText) << count;
    EXPECT_EQ(Generated(), 2u) << count;
  }
  EXPECT_EQ(RaisedWith(u"temporaryShort", 2), kNullText);
  EXPECT_EQ(RaisedWith(u"temporaryNoRecords", 0), kNullText) << "a count of 0 still needs both";
  EXPECT_EQ(Generated(), 2u);
  EXPECT_EQ(Value(u"count"), 3) << "temporary instances are no own ones";
  // Outside generated mode the reads are of the own list, temporary
  // instances before it or not.
  ASSERT_FALSE(List()->IsGeneratedMode());
  EXPECT_EQ(Value(u"readAt", 1), 1);
  Value(u"record");
  EXPECT_EQ(WordAt(Captured().data(), 1), 1u);
  Value(u"transform");
  EXPECT_EQ(FloatAt(Captured().data(), 3), 1.0f);
}

// A temporary instance names its source item: a script that drops its
// source right after the call leaves the item naming a live object, which
// a pick of that instance then reaches.
TEST_F(InstancingScript, ATemporaryInstancesSourceLivesWhileTheItemNamesIt) {
  Value(u"droppedSource");
  const uint32_t own = List()->GetInstanceCount();
  MirelGL::S3DSceneComposer::ItemSerializer* source = nullptr;
  int32_t sourceIndex = -1;
  {
    Member::ScopedLock hold(List());
    ASSERT_EQ(List()->ResetIndexMap(), own + 1) << "the item's own and the temporary one";
    source = List()->GetInstanceSource(sourceIndex, own);
  }
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(sourceIndex, 0);
  EXPECT_NE(source->GetKeyword(), nullptr) << "the source is alive";
  for (int64_t index = 0; index <= int64_t(own); ++index) Value(u"pick", index);
}

TEST_F(InstancingScript, TwoLevelsLessOneStayHeldAgainstAnotherThread) {
  Value(u"lockTwiceUnlockOnce");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 1);
  EXPECT_FALSE(FreeForAnotherThread(*List())) << "a second thread waits";
  Value(u"unlockOnce");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  Value(u"unlockOnce");  // one more than was locked: nothing
  EXPECT_TRUE(FreeForAnotherThread(*List()));
}

TEST_F(InstancingScript, AnUnlockFromAnotherThreadReleasesNothing) {
  Value(u"lockOnce");
  std::thread([this] { Value(u"unlockOnce"); }).join();
  EXPECT_EQ(List()->GetLock().GetLockCount(), 1);
  EXPECT_FALSE(FreeForAnotherThread(*List()));
  // The engine's own level on this thread is no script's either.
  List()->Lock();
  Value(u"unlockOnce");
  Value(u"unlockOnce");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 1);
  List()->Unlock();
  EXPECT_TRUE(FreeForAnotherThread(*List()));
}

TEST_F(InstancingScript, ATaskEndingWithTheLockHeldGivesItBackWithATrace) {
  RunAsTask(u"lockOnce");
  EXPECT_EQ(List()->GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(*List()));
  size_t lines = 0;
  for (const std::string& line : Traced())
    if (line.find("1 level(s) of a SceneInstancingItem lock; released") != std::string::npos) lines++;
  EXPECT_EQ(lines, 1u);
  RunAsTask(u"lockTwiceUnlockOnce");
  EXPECT_TRUE(FreeForAnotherThread(*List()));
}

}  // namespace
}  // namespace VantorCompilerTest
