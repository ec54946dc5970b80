// The mesh-editor item under hostile use: every own property with null and
// odd texts, null and short buffers, extreme integers and non-finite reals;
// meshes of non-finite points through the whole frame; modifiers that hand
// back null or the item's own editor; a controller list changed between
// frames. Nothing crashes, the heaps balance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_hostile_test {

using namespace editor_item_test;

class MeshEditorItemHostileTest : public HeapBalancedTest {};

TEST_F(MeshEditorItemHostileTest, NullTextsShortBuffersAndOutOfRangeValuesAreHarmless) {
  auto* item = new Item;
  AddGrid(item->GetEditorObject(), 3, 3);
  const char16_t* texts[] = {nullptr, u"", u"\U0001F600", u"\xD800", u"triangle\n", u"#", u"lib#", u"#mat"};
  const int32_t integers[] = {0, -1, 1, 8, 9, 0x7FFFFFFF, -2147483647 - 1};
  const double reals[] = {0.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e-320};
  unsigned char buffer[64] = {};
  for (uint32_t index = 0; index < item->GetPropertyCount() + 2; ++index) {
    SCOPED_TRACE(index);
    if (index == 0) continue;  // the name
    for (const char16_t* text : texts) {
      item->SetString(index, text);
      item->GetString(index);
    }
    for (int32_t value : integers) {
      item->SetInteger(index, value);
      item->GetInteger(index);
    }
    for (double value : reals) {
      item->SetScalar(index, value);
      item->GetScalar(index);
    }
    item->SetBoolean(index, true);
    item->SetBoolean(index, false);
    item->GetBoolean(index);
    for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 64u}) {
      item->GetVectorX(buffer, size, index);
      item->SetVectorX(index, buffer, size);
      item->SetVectorX(index, nullptr, size);
    }
    item->GetVectorX(nullptr, 0, index);
    MSystem::SObjectArray<MSystem::SString> choices;
    item->GetChoiceList(index, choices);
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  }
  item->SetBoolean(Item::propEnableColliderAll, true);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  S3DCollision scene;
  item->OnItemRenderCollision(nullptr, &scene);
  DrawRecorder recorder;
  item->OnItemRenderModel(nullptr, &recorder, 0, 0);
  delete static_cast<S3DScene::Item*>(item);
}

TEST_F(MeshEditorItemHostileTest, NonFinitePointsGoThroughEveryPathOfTheFrame) {
  auto* item = new Item;
  Patch* patch = AddGrid(item->GetEditorObject(), 4, 4);
  const float bad[][3] = {{NAN, 0, 0}, {INFINITY, -INFINITY, 0}, {1e38f, -1e38f, 1e38f}, {0, NAN, NAN}};
  for (uint32_t i = 0; i < 4; ++i) patch->SetPosition(i * 5, bad[i]);
  item->GetEditorObject().SetModified();
  item->GetEditorObject().InsertWeightLayer(0, u"nowhere");
  item->SetBoolean(Item::propEnableBone, true);
  item->SetBoolean(Item::propEnableCollider, true);
  item->SetBoolean(Item::propEnableColliderAll, true);
  for (const auto& [horz, vert] : {std::pair{1, 1}, {3, 2}, {-1, 8}}) {
    item->SetInteger(Item::propDivHorz, horz);
    item->SetInteger(Item::propDivVert, vert);
    item->SetInteger(Item::propColDivHorz, vert);
    item->SetInteger(Item::propColDivVert, horz);
    for (bool ahead : {false, true}) {
      item->SetBoolean(Item::propDivAhead, ahead);
      item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      S3DCollision scene;
      item->OnItemRenderCollision(nullptr, &scene);
      DrawRecorder recorder;
      item->OnItemRenderModel(nullptr, &recorder, 0, 0);
      EXPECT_EQ(recorder.draws.size(), 1u);
    }
  }
  item->SetBoolean(Item::propFreezeMesh, true);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_TRUE(item->IsFrozenBuilt());
  delete static_cast<S3DScene::Item*>(item);
}

// Hands back what a test asks: null, the own editor (the source) or a
// shifted working mesh.
class HandingBackModifier : public S3DMeshModifierController {
 public:
  enum Kind { kNull, kSource, kShift };
  explicit HandingBackModifier(Kind kind) : S3DMeshModifierController(MeshModifierKeywords::kMirror), m_kind(kind) {}
  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override {
    if (m_kind == kNull) return nullptr;
    if (m_kind == kSource) return const_cast<S3DMeshEditor*>(source);
    for (uint32_t i = 0; i < work->GetPatchCount(); ++i) work->GetPatchAt(i)->GetPosition(0)[0] += 1.0f;
    work->SetModified();
    return work;
  }

 private:
  Kind m_kind;
};

// Mended (decided): a modifier handing back null or the own editor leaves
// the working copy in place; taking the own editor back made the next
// modifier copy again, and the first copy was lost (the heap count fails)
// while the own editor stayed the working mesh.
TEST_F(MeshEditorItemHostileTest, AModifierHandingBackNullOrTheOwnEditorKeepsTheCopy) {
  for (auto kind : {HandingBackModifier::kNull, HandingBackModifier::kSource}) {
    auto* item = new Item;
    AddGrid(item->GetEditorObject(), 2, 2);
    item->AddController(new HandingBackModifier(HandingBackModifier::kShift));
    item->AddController(new HandingBackModifier(kind));
    item->AddController(new HandingBackModifier(HandingBackModifier::kShift));
    item->ProcessPendingControllers();
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(item->GetLastCopyCount(), 1u) << kind;
    EXPECT_EQ(item->GetEditor()->GetPatchAt(0)->GetPosition(0)[0], 0.0f) << kind;
    delete static_cast<S3DScene::Item*>(item);
  }
}

TEST_F(MeshEditorItemHostileTest, ControllersRemovedAndAddedBetweenFrames) {
  auto* item = new Item;
  AddGrid(item->GetEditorObject(), 2, 2);
  for (int frame = 0; frame < 12; ++frame) {
    if (frame % 3 == 0) {
      item->AddController(new HandingBackModifier(HandingBackModifier::kShift));
    }
    if (frame % 4 == 3 && item->GetControllerCount()) item->RemoveController(0u);
    if (frame == 7 && item->GetController(0)) item->GetController(0)->SetControllerEnabled(false);
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  }
  delete static_cast<S3DScene::Item*>(item);
}

// Particles and instancing items add instances from their own thread while
// the scene's thread collects, draws and collides: every draw sees whole
// lists (the sanitized build checks the arrays), and the heaps balance.
TEST_F(MeshEditorItemHostileTest, InstancesAddedOnAnotherThreadWhileFramesRun) {
  auto* item = new Item;
  AddGrid(item->GetEditorObject(), 3, 3);
  item->SetBoolean(Item::propEnableColliderAll, true);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  std::atomic<bool> stop{false};
  std::thread adder([&] {
    const float positions[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    S4DFloatMatrix m;
    m.SetIdentity();
    const S3DColor color{0xFFFFFFFFu, 0};
    while (!stop.load()) {
      item->AddBillboards(2, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
      item->AddInstances(&m, &color, 1, nullptr);
    }
  });
  for (int frame = 0; frame < 200; ++frame) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    DrawRecorder recorder;
    item->OnItemRenderModel(nullptr, &recorder, 0, 0);
    for (const auto& d : recorder.draws) EXPECT_GE(d.instances, 1);
    S3DCollision scene;
    item->OnItemRenderCollision(nullptr, &scene);
  }
  stop.store(true);
  adder.join();
  delete static_cast<S3DScene::Item*>(item);
}

}  // namespace
}  // namespace MirelGL
