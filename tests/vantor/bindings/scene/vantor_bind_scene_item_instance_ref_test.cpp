// SceneItemInstanceRef from scripts over a multi-model item with three
// instances in a composition, a plain item of the same composition and an
// item inside a sub-composition instance: handles made from an index,
// copied and assigned, following inserts, emptied by a delete and by a
// failed correction, whole-item handles, and arguments that are no handle
// or item. The heaps' counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/composition/sub_composition_test_support.h"
#include "tests/vantor/bindings/scene/instancing_binding_support.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "zsl/zsl_heap.h"

namespace Vantor::Binding {
void Quillon4_SceneItemInstanceRef_init_1(LContext& context);
}

namespace VantorCompilerTest {
namespace vantor_bind_scene_item_instance_ref_test {

using MirelGL::S3DItemInstanceRef;
using MirelGL::S3DMultiModelSerializer;
using MirelGL::S3DSceneComposer;
using Member = MirelGL::S3DItemInstancingSerializer;

using instancing_binding::AsParameter;
using instancing_binding::Items;
using instancing_binding::MultiNative;
using instancing_binding::PlainNative;
using instancing_binding::Reached;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

void InsideNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneMultiModel", AsParameter(Reached().inside));
}
// Script objects whose engine objects are of the wrong class.
void StrangerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", Reached().stranger);
}
void StrangerRefNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItemInstanceRef", Reached().plain);
}
// The constructor called again on a handle that has one already.
void ReinitNative(LContext& context) { Vantor::Binding::Quillon4_SceneItemInstanceRef_init_1(context); }

constexpr char16_t kRefs[] =
    u"native Quillon4.SceneMultiModel multi();\n"
    u"native Quillon4.SceneMultiModel inside();\n"
    u"native Quillon4.SceneItem plain();\n"
    u"native Quillon4.SceneItem stranger();\n"
    u"native Quillon4.SceneItemInstanceRef strangerRef();\n"
    u"native void reinit(Quillon4.SceneItemInstanceRef r, Quillon4.SceneItem item, int index);\n"
    u"Quillon4.SceneItemInstanceRef a; Quillon4.SceneItemInstanceRef b; Quillon4.SceneItemInstanceRef c;\n"
    u"int m[16]; int r[2];\n"
    u"long at(long index) { a = new Quillon4.SceneItemInstanceRef(multi(), (int)index); return 0; }\n"
    u"long both(long index) { a = new Quillon4.SceneItemInstanceRef(multi(), (int)index);\n"
    u"  b = new Quillon4.SceneItemInstanceRef(multi(), (int)index); return a.isEqual(b) ? 1 : 0; }\n"
    u"long copy() { b = new Quillon4.SceneItemInstanceRef(a); return a.isEqual(b) ? 1 : 0; }\n"
    u"long empty() { return (a.isEmpty() ? 1 : 0) + (b != null && b.isEmpty() ? 10 : 0); }\n"
    u"long index() { return a.getInstanceIndex(); }\n"
    u"long indexB() { return b.getInstanceIndex(); }\n"
    u"long instance() { return a.isInstance() ? 1 : 0; }\n"
    u"long matrix() { m[0] = 7; r[0] = 7; return a.getInstanceMatrix(m, r) ? 1 : 0; }\n"
    u"long matrixOf() { capture(m, 64); return 0; }\n"
    u"long recordOf() { capture(r, 8); return 0; }\n"
    u"long remove() { return a.deleteInstance() ? 1 : 0; }\n"
    u"long correct() { return a.correctInstance() ? 1 : 0; }\n"
    u"long release() { a.releaseRef(); return a.isEmpty() ? 1 : 0; }\n"
    u"long equal() { return a.isEqual(b) ? 1 : 0; }\n"
    u"long assign() { Quillon4.SceneItemInstanceRef x = (a := b); return x == a ? 1 : 0; }\n"
    u"long assignB(long index) { c = new Quillon4.SceneItemInstanceRef(multi(), (int)index); b := c; return 0; }\n"
    u"long whole() { a = new Quillon4.SceneItemInstanceRef(plain(), 0); return 0; }\n"
    u"long refItem() { Quillon4.SceneItem item = a.getRefItem(); return item == null ? 0 : 1; }\n"
    u"long ofInside() { a = new Quillon4.SceneItemInstanceRef(inside(), 0); return a.isEmpty() ? 0 : 1; }\n"
    u"long again(long index) { reinit(a, multi(), (int)index); return a.getInstanceIndex(); }\n"
    u"long nullItem() { a = new Quillon4.SceneItemInstanceRef((Quillon4.SceneItem)null, 0); return 0; }\n"
    u"long nullSource() { a = new Quillon4.SceneItemInstanceRef((Quillon4.SceneItemInstanceRef)null); return 0; }\n"
    u"long foreignItem() { a = new Quillon4.SceneItemInstanceRef(stranger(), 0); return 0; }\n"
    u"long foreignSource() { a = new Quillon4.SceneItemInstanceRef(strangerRef()); return 0; }\n"
    u"long foreignAssign() { a := strangerRef(); return 0; }\n"
    u"long foreignEqual() { return a.isEqual(strangerRef()) ? 1 : 0; }\n"
    u"long lightItem() { a = new Quillon4.SceneItemInstanceRef(new Quillon4.SceneLight(), 0); return a.isEmpty() ? 1 : 0; }\n"
    u"long nullAssign() { a := (Quillon4.SceneItemInstanceRef)null; return 0; }\n"
    u"long nullEqual() { return a.isEqual(null) ? 1 : 0; }\n"
    u"long shortMatrix() { uint8 s[63]; return a.getInstanceMatrix(s, r) ? 1 : 0; }\n"
    u"long shortRecord() { uint8 s[7]; return a.getInstanceMatrix(m, s) ? 1 : 0; }\n"
    u"long copies(long rounds) { c = new Quillon4.SceneItemInstanceRef(multi(), 0);\n"
    u"  for (int i = 0; i < rounds; i++) { a = new Quillon4.SceneItemInstanceRef(multi(), 1);\n"
    u"    b = new Quillon4.SceneItemInstanceRef(a); c := a; b := c; } return 0; }\n";

class InstanceRefScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_composition = new S3DSceneComposer::Composition(&m_composer, &m_info, nullptr, 0);
    Reached().multi = new S3DMultiModelSerializer;  // one instance from the start
    m_composition->AddItemChildOf(m_composition, Reached().multi, u"multi");
    for (float x : {1.0f, 2.0f}) Insert(uint32_t(x), x);
    auto* plain = new MirelGL::S3DBulletItemSerializer;
    m_composition->AddItemChildOf(m_composition, plain, u"plain");
    Reached().plain = plain;
    m_vm->AddNativeFunction(u"multi", MultiNative);
    m_vm->AddNativeFunction(u"inside", InsideNative);
    m_vm->AddNativeFunction(u"plain", PlainNative);
    m_vm->AddNativeFunction(u"reinit", ReinitNative);
    m_vm->AddNativeFunction(u"stranger", StrangerNative);
    m_vm->AddNativeFunction(u"strangerRef", StrangerRefNative);
    Reached().stranger = new S3DItemInstanceRef;
    Script(kRefs);
  }
  void TearDown() override {
    delete m_document;
    delete m_composition;
    delete Reached().stranger;
    Reached() = Items();
    StructureScript::TearDown();
  }
  // An instance at x inserted at index.
  static void Insert(uint32_t index, float x) {
    Member* member = Reached().multi->GetInstancingSerializer();
    Member::ScopedLock hold(member);
    MirelGL::S4DFloatMatrix at;
    at.m[0][3] = x;
    member->InsertInstance(index, at, MirelGL::S3DColor{0x80FFFFFFu, uint32_t(index)}, Reached().multi);
  }
  uint32_t Count() const { return Reached().multi->GetInstancingSerializer()->GetInstanceCount(); }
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
  composer_test::TestComposer m_composer;
  S3DSceneComposer::CompositionInfo m_info;
  S3DSceneComposer::Composition* m_composition = nullptr;
  subcomp_test::Document* m_document = nullptr;
};

TEST_F(InstanceRefScript, AnIndexBeyondTheInstancesGivesAnEmptyHandle) {
  ASSERT_EQ(Count(), 3u);
  for (int64_t index : {5, 3, -1}) {
    SCOPED_TRACE(index);
    Value(u"at", index);
    EXPECT_EQ(Value(u"empty") & 1, 1);
    EXPECT_EQ(Value(u"index"), -1);
    EXPECT_EQ(Value(u"instance"), 0);
    EXPECT_EQ(Value(u"matrix"), 0);
    Value(u"matrixOf");
    EXPECT_EQ(WordAt(Captured().data(), 0), 7u) << "nothing written";
    EXPECT_EQ(Value(u"remove"), 0);
    EXPECT_EQ(Value(u"correct"), 0);
  }
  EXPECT_EQ(Count(), 3u);
}

TEST_F(InstanceRefScript, HandlesOnOneInstanceAreEqualAndFollowAnInsertBeforeIt) {
  EXPECT_EQ(Value(u"both", 1), 1);
  EXPECT_EQ(Value(u"instance"), 1);
  EXPECT_EQ(Value(u"index"), 1);
  Insert(0, 9.0f);
  EXPECT_EQ(Value(u"index"), 2);
  EXPECT_EQ(Value(u"indexB"), 2);
  EXPECT_EQ(Value(u"equal"), 1);
  // The matrix and record are the instance's, read at its new place.
  EXPECT_EQ(Value(u"matrix"), 1);
  Value(u"matrixOf");
  EXPECT_EQ(FloatAt(Captured().data(), 3), 1.0f);
  Value(u"recordOf");
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x80FFFFFFu);
  EXPECT_EQ(WordAt(Captured().data(), 1), 1u);
  // A copy is one more handle on it.
  EXPECT_EQ(Value(u"copy"), 1);
  EXPECT_EQ(Value(u"indexB"), 2);
  EXPECT_EQ(Value(u"correct"), 1) << "in a composition";
}

TEST_F(InstanceRefScript, DeletingThroughOneHandleEmptiesEveryHandleOnIt) {
  Value(u"both", 1);
  EXPECT_EQ(Value(u"remove"), 1);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Value(u"empty"), 11);
  EXPECT_EQ(Value(u"indexB"), -1);
  EXPECT_EQ(Value(u"remove"), 0) << "an empty handle deletes nothing";
  EXPECT_EQ(Count(), 2u);
  // Two empty handles are equal.
  EXPECT_EQ(Value(u"equal"), 1);
  Value(u"at", 7);
  EXPECT_EQ(Value(u"equal"), 1);
}

TEST_F(InstanceRefScript, AssignmentCopiesIntoThisAndAnswersIt) {
  Value(u"both", 0);
  Value(u"at", 2);
  EXPECT_EQ(Value(u"equal"), 0);
  EXPECT_EQ(Value(u"assign"), 1) << "the result is a itself";
  EXPECT_EQ(Value(u"equal"), 1);
  EXPECT_EQ(Value(u"index"), 0);
  // A later assignment into b leaves a as it was.
  Value(u"assignB", 2);
  EXPECT_EQ(Value(u"indexB"), 2);
  EXPECT_EQ(Value(u"index"), 0);
  EXPECT_EQ(Value(u"equal"), 0);
  // releaseRef changes nothing.
  EXPECT_EQ(Value(u"release"), 0);
  EXPECT_EQ(Value(u"index"), 0);
}

TEST_F(InstanceRefScript, AWholeItemHandleGivesTheIdentityAndRecordMinusOneZero) {
  Value(u"whole");
  EXPECT_EQ(Value(u"empty") & 1, 0);
  EXPECT_EQ(Value(u"instance"), 0);
  EXPECT_EQ(Value(u"index"), -1);
  EXPECT_EQ(Value(u"refItem"), 1);
  EXPECT_EQ(Value(u"matrix"), 1);
  Value(u"matrixOf");
  ASSERT_EQ(Captured().size(), 64u);
  for (size_t row = 0; row < 4; row++)
    for (size_t column = 0; column < 4; column++)
      EXPECT_EQ(FloatAt(Captured().data(), row * 4 + column), row == column ? 1.0f : 0.0f) << row << column;
  Value(u"recordOf");
  EXPECT_EQ(int32_t(WordAt(Captured().data(), 0)), -1);
  EXPECT_EQ(WordAt(Captured().data(), 1), 0u);
  EXPECT_EQ(Value(u"correct"), 1);
  // Deleting a whole item queues its removal from its space.
  EXPECT_EQ(Value(u"remove"), 1);
  EXPECT_EQ(Value(u"empty") & 1, 1);
  EXPECT_EQ(m_composition->GetQueuedRemovalCount(), 1u);
  EXPECT_EQ(Value(u"refItem"), 0) << "the emptied handle names no item";
}

TEST_F(InstanceRefScript, AHandleInAReleasedSubCompositionInstanceCorrectsToEmpty) {
  m_document = new subcomp_test::Document;
  MirelGL::S3DSubCompositionSerializer* owner = m_document->Item();
  ASSERT_NE(owner, nullptr);
  S3DSceneComposer::Composition* instance = owner->CreateInstance();
  ASSERT_NE(instance, nullptr);
  Reached().inside = new S3DMultiModelSerializer;
  instance->AddItemChildOf(instance, Reached().inside, u"inside");
  EXPECT_EQ(Value(u"ofInside"), 1);
  EXPECT_EQ(Value(u"correct"), 1) << "a live instance";
  owner->DelayReleaseInstance(instance);
  owner->ProcessPendingReleases();
  ASSERT_FALSE(owner->IsValidInstance(instance));
  EXPECT_EQ(Value(u"correct"), 0);
  EXPECT_EQ(Value(u"empty") & 1, 1);
}

TEST_F(InstanceRefScript, AHandleOutsideAnySceneCorrectsToEmpty) {
  // The item leaves its composition: its handle no longer fits a scene.
  Value(u"at", 1);
  auto* loose = new S3DMultiModelSerializer;
  Reached().multi = loose;
  for (float x : {1.0f, 2.0f}) Insert(uint32_t(x), x);
  Value(u"at", 1);
  EXPECT_EQ(Value(u"index"), 1);
  EXPECT_EQ(Value(u"correct"), 0);
  EXPECT_EQ(Value(u"empty") & 1, 1);
  delete loose;
}

// A handle constructed a second time lets its first holder go: the engine
// heap holds as many blocks as after the first construction (the item
// keeps one index record per instance asked for, made on first demand).
TEST_F(InstanceRefScript, AHandleConstructedTwiceLeavesNothingBehind) {
  Value(u"at", 1);
  const uint32_t once = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(Value(u"again", 1), 1);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, once) << round;
  }
  EXPECT_EQ(Value(u"again", 2), 2) << "the new handle is the one in use";
}

// Handles made, copied and assigned while another thread removes and
// inserts the instance they name (deleting its index record): no fault and
// nothing waits forever (the sanitized build checks).
TEST_F(InstanceRefScript, HandlesCopiedWhileAnotherThreadDeletesTheirInstance) {
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    Member* member = Reached().multi->GetInstancingSerializer();
    // Bounded: each round leaves one more unused entry in the item's map.
    for (int round = 0; round < 10000 && !stop; round++) {
      {
        Member::ScopedLock hold(member);
        member->RemoveInstance(1, Reached().multi);
        MirelGL::S4DFloatMatrix at;
        member->InsertInstance(1, at, MirelGL::S3DColor{0xFFFFFFFFu, 0}, Reached().multi);
      }
      std::this_thread::yield();
    }
  });
  Value(u"copies", 1000);
  stop = true;
  editor.join();
  EXPECT_EQ(Count(), 3u);
}

TEST_F(InstanceRefScript, ArgumentsThatAreNoHandleOrItemRaiseAndAttachNothing) {
  Value(u"at", 1);
  for (const char16_t* name : {u"nullItem", u"nullSource", u"foreignItem", u"foreignSource"}) {
    EXPECT_EQ(RaisedWith(name, 0), kNullText) << LString(name).ToMultiByte();
    // a keeps the handle it had.
    EXPECT_EQ(Value(u"index"), 1) << LString(name).ToMultiByte();
  }
  for (const char16_t* name :
       {u"nullAssign", u"foreignAssign", u"nullEqual", u"foreignEqual", u"shortMatrix", u"shortRecord"}) {
    EXPECT_EQ(RaisedWith(name, 0), kNullText) << LString(name).ToMultiByte();
    EXPECT_EQ(Value(u"index"), 1) << LString(name).ToMultiByte();
  }
  // An item that is no instancing item and in no composition is an item
  // still: no exception, an empty handle.
  EXPECT_EQ(Value(u"lightItem"), 1);
}

}  // namespace
}  // namespace VantorCompilerTest
