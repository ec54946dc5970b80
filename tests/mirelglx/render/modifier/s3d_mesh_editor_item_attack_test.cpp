// The mesh-editor item attacked: editor blocks cut short or corrupted at
// every byte, the item saved, read into a fresh item and saved again for
// every primitive kind and method, collider classes over the whole 32-bit
// range, freezing switched on after an unfrozen build, collision meshes
// of a modified item while instances arrive, and modifiers that remove or
// disable controllers while the chain runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"
#include "system/s_thread.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_attack_test {

using namespace editor_item_test;

class MeshEditorItemAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new Item;
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    HeapBalancedTest::TearDown();
  }
  Item* item = nullptr;
};

std::vector<unsigned char> EditorBlock(Item* of) {
  const uint32_t whole = of->GetVectorX(nullptr, 0, Item::propMeshEditor);
  std::vector<unsigned char> block(whole);
  if (whole == 0 || of->GetVectorX(block.data(), whole, Item::propMeshEditor) != whole) block.clear();
  return block;
}

// Moves every point by +1 in x (on the patches the source also has).
class Shift : public S3DMeshModifierController {
 public:
  Shift() : S3DMeshModifierController(MeshModifierKeywords::kDisplacement) {}
  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override {
    ++runs;
    for (uint32_t i = 0; i < work->GetPatchCount() && i < source->GetPatchCount(); ++i) {
      Patch* patch = work->GetPatchAt(i);
      if (patch->GetPointCount() != source->GetPatchAt(i)->GetPointCount()) continue;
      for (uint32_t j = 0; j < patch->GetPointCount(); ++j) patch->GetPosition(j)[0] += 1.0f;
      patch->SetFaceNormalsStale();
    }
    work->SetModified();
    if (onApply) onApply();
    return work;
  }
  int runs = 0;
  std::function<void()> onApply;
};

// The x of the first vertex the part's buffer holds.
float FirstX(Item* of, uint32_t part) {
  S3DVertexBuffer& vb = of->GetPartBuffer(part);
  if (vb.GetMeshCount() == 0) return NAN;
  S3DVertexBufferInterface::MeshInfo info{};
  S4DFloatVector position{};
  info.pvVertex = &position;
  if (vb.GetMeshInfoAt(info, 0, 1) != 0) return NAN;
  return position.x;
}

double CollisionCentreX(Item* of, uint32_t part) {
  S3DVector centre;
  double radius = 0.0;
  if (!of->GetPartCollision(part).GetBoundingSphere(centre, radius)) return NAN;
  return centre.x;
}

// Every cut of a good block and every byte of it turned over: the item
// either takes the block whole or refuses it, the editor staying as it
// was; a refused block never reads as taken.
TEST_F(MeshEditorItemAttackTest, EditorBlocksCutShortOrCorruptAreTakenWholeOrRefused) {
  AddGrid(item->GetEditorObject(), 3, 2);
  AddGrid(item->GetEditorObject(), 2, 2, 4.0f, 1, Patch::PATCH_COLLIDER);
  item->GetEditorObject().InsertWeightLayer(0, u"\U0001F600bone");
  const std::vector<unsigned char> good = EditorBlock(item);
  ASSERT_GT(good.size(), 16u);
  auto* target = new Item;
  AddGrid(target->GetEditorObject(), 2, 2);
  const std::vector<unsigned char> before = EditorBlock(target);
  for (uint32_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_EQ(target->SetVectorX(Item::propMeshEditor, good.data(), cut), 0u) << cut;
    ASSERT_EQ(EditorBlock(target), before) << cut;
  }
  // Lying size words in the header: the length word, huge and short.
  for (uint32_t word : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, uint32_t(good.size()), uint32_t(good.size() - 17)}) {
    std::vector<unsigned char> lying = good;
    std::memcpy(lying.data() + 8, &word, 4);
    const uint32_t taken = target->SetVectorX(Item::propMeshEditor, lying.data(), uint32_t(lying.size()));
    if (taken == 0) {
      EXPECT_EQ(EditorBlock(target), before) << word;
    } else {
      EXPECT_EQ(taken, lying.size());
      ASSERT_EQ(target->SetVectorX(Item::propMeshEditor, before.data(), uint32_t(before.size())), before.size());
    }
  }
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<unsigned char> bad = good;
    bad[at] ^= 0xFF;
    const uint32_t taken = target->SetVectorX(Item::propMeshEditor, bad.data(), uint32_t(bad.size()));
    if (taken == 0) {
      ASSERT_EQ(EditorBlock(target), before) << at;
    } else {
      ASSERT_EQ(taken, bad.size()) << at;
      target->UpdateMesh(static_cast<S3DScene*>(nullptr));  // whatever was taken builds
      EditorBlock(target);
      ASSERT_EQ(target->SetVectorX(Item::propMeshEditor, before.data(), uint32_t(before.size())), before.size());
    }
  }
  EXPECT_EQ(target->SetVectorX(Item::propMeshEditor, good.data(), uint32_t(good.size())), good.size());
  EXPECT_EQ(EditorBlock(target), good);
  delete static_cast<S3DScene::Item*>(target);
}

// The saved properties (not the commands), each read back through its own
// kind: binary, text, integer, boolean, real.
struct Saved {
  std::vector<std::vector<unsigned char>> blocks;
  std::vector<std::u16string> texts;
  std::vector<int32_t> integers;
  std::vector<int> booleans;
  std::vector<double> reals;
  bool operator==(const Saved& o) const {
    return blocks == o.blocks && texts == o.texts && integers == o.integers && booleans == o.booleans &&
           reals == o.reals;
  }
};

Saved Save(Item* of) {
  Saved s;
  for (uint32_t i = 0; i < Item::kOwnPropertyCount; ++i) {
    const PROPERTY_DESCRIPTOR& d = Item::kEditorProperties[i];
    const uint32_t index = Item::propMeshEditor + i;
    if (d.flags & 0x100) continue;
    switch (d.type) {
      case typeBinary: {
        const uint32_t whole = of->GetVectorX(nullptr, 0, index);
        std::vector<unsigned char> block(whole);
        if (whole) {
          EXPECT_EQ(of->GetVectorX(block.data(), whole, index), whole) << index;
        }
        s.blocks.push_back(block);
        const char16_t* text = of->GetString(index);
        s.texts.push_back(text ? text : u"(null)");
        break;
      }
      case typeInteger: s.integers.push_back(of->GetInteger(index)); break;
      case typeBoolean: s.booleans.push_back(of->GetBoolean(index)); break;
      case typeScalar: s.reals.push_back(of->GetScalar(index)); break;
      default: {
        const char16_t* text = of->GetString(index);
        s.texts.push_back(text ? text : u"(null)");
      }
    }
  }
  return s;
}

// Reads the saved form into an item in table order, the blocks in binary
// form (byBinary) or as texts.
void Read(Item* into, Item* from, bool byBinary) {
  for (uint32_t i = 0; i < Item::kOwnPropertyCount; ++i) {
    const PROPERTY_DESCRIPTOR& d = Item::kEditorProperties[i];
    const uint32_t index = Item::propMeshEditor + i;
    if (d.flags & 0x100) continue;
    switch (d.type) {
      case typeBinary:
        if (byBinary) {
          const uint32_t whole = from->GetVectorX(nullptr, 0, index);
          std::vector<unsigned char> block(whole);
          ASSERT_EQ(from->GetVectorX(block.data(), whole, index), whole);
          ASSERT_EQ(into->SetVectorX(index, block.data(), whole), whole) << index;
        } else {
          into->SetString(index, from->GetString(index));
        }
        break;
      case typeInteger: into->SetInteger(index, from->GetInteger(index)); break;
      case typeBoolean: into->SetBoolean(index, from->GetBoolean(index)); break;
      case typeScalar: into->SetScalar(index, from->GetScalar(index)); break;
      default: into->SetString(index, from->GetString(index));
    }
  }
}

TEST_F(MeshEditorItemAttackTest, SavedReadAndSavedAgainIsTheSameForEveryKindAndMode) {
  AddGrid(item->GetEditorObject(), 3, 3);
  AddGrid(item->GetEditorObject(), 2, 2, 4.0f, 3, Patch::PATCH_COLLIDER);
  S4DFloatMatrix m;
  m.SetIdentity();
  m.m[0][3] = 7.0f;
  item->GetInstancing().InsertInstance(1, m, S3DColor{0x80FFFFFFu, 3}, item);
  item->GetInstancing().SaveInstanceText();
  const struct {
    const char16_t* primitive;
    const char16_t* edge;
    const char16_t* div;
    int32_t divHorz, colDiv;
    bool frozen;
  } cases[] = {
      {u"triangle", u"all_smooth", u"bezier", 1, 1, false}, {u"point", u"partial_edge", u"lerp", 8, -1, true},
      {u"line", u"all_div_points", u"bezier", -1, 8, false}, {u"edge", u"all_flat", u"lerp", 0, 0, true},
      {u"odd", u"all_flat", u"bezier", 3, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.primitive, c.primitive + std::char_traits<char16_t>::length(c.primitive)));
    item->SetString(Item::propPrimitiveType, c.primitive);
    item->SetString(Item::propEdgeMethod, c.edge);
    item->SetString(Item::propDivMethod, c.div);
    item->SetInteger(Item::propDivHorz, c.divHorz);
    item->SetInteger(Item::propColDivVert, c.colDiv);
    item->SetBoolean(Item::propFreezeMesh, c.frozen);
    item->SetBoolean(Item::propEdgeByAngle, c.frozen);
    item->SetScalar(Item::propEdgeAngle, c.frozen ? 45.5 : 30.0);
    item->SetInteger(Item::propColliderClasses, c.frozen ? -1 : 0x1234);
    item->SetInteger(Item::propCollisionAlpha, c.frozen ? -7 : 300);
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    const Saved first = Save(item);
    for (bool byBinary : {true, false}) {
      auto* read = new Item;
      Read(read, item, byBinary);
      read->UpdateMesh(static_cast<S3DScene*>(nullptr));
      EXPECT_TRUE(Save(read) == first) << byBinary;
      // And once more from the copy.
      auto* again = new Item;
      Read(again, read, byBinary);
      EXPECT_TRUE(Save(again) == first) << byBinary;
      delete static_cast<S3DScene::Item*>(again);
      delete static_cast<S3DScene::Item*>(read);
    }
  }
}

// The classes take bits 22 to 53 whole, the layer bits stay below.
TEST_F(MeshEditorItemAttackTest, ColliderClassesOverTheWholeWordKeepTheirBits) {
  AddGrid(item->GetEditorObject(), 2, 2);
  item->SetBoolean(Item::propEnableColliderAll, true);
  for (uint32_t classes : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00400000u, 0xFFC00000u}) {
    item->SetInteger(Item::propColliderClasses, static_cast<int32_t>(classes));
    EXPECT_EQ(static_cast<uint32_t>(item->GetInteger(Item::propColliderClasses)), classes);
    item->BuildCollision(item->GetEditorObject());
    const uint64_t mask = item->GetPartCollision(0).GetClassMask();
    EXPECT_EQ(mask >> 22, uint64_t{classes}) << classes;
    EXPECT_EQ(mask & ((1u << 22) - 1), (item->GetLayerMask() | (1u << (item->GetDrawLayer() & 31))) & ((1u << 22) - 1));
    S3DCollision query;
    query.SetClassMask(0x3FFFFF);
    item->OnItemRenderCollision(nullptr, &query);
    EXPECT_EQ(query.GetUserClassesMask(), 0u);  // the query's own classes come back
    EXPECT_EQ(query.GetSceneClassesMask(), 0x3FFFFFu);
    EXPECT_EQ(query.GetEntryCount(), 1u);
  }
}

// Freezing an item already built unfrozen: the next update builds it once
// more and merges each part into one primitive, then no more.
TEST_F(MeshEditorItemAttackTest, FreezingAnItemBuiltUnfrozenMergesItsPartsOnce) {
  AddGrid(item->GetEditorObject(), 3, 3);
  AddGrid(item->GetEditorObject(), 2, 2, 5.0f);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  ASSERT_GT(item->GetPartBuffer(0).GetMeshCount(), 1u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    item->SetBoolean(Item::propFreezeMesh, true);
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(item->GetPartBuffer(0).GetMeshCount(), 1u);
    const uint64_t builds = item->GetBuildCount();
    item->SetBoolean(Item::propFreezeMesh, true);  // the same value again changes nothing
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(item->GetBuildCount(), builds);
    // Unfrozen and edited: separate primitives again.
    item->SetBoolean(Item::propFreezeMesh, false);
    item->MarkForRebuild();
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_GT(item->GetPartBuffer(0).GetMeshCount(), 1u);
  }
}

// Instances arriving after the update (a particle or instancing item later
// in the frame) or replaced through the property do not change the
// collision meshes: a modified item keeps its modified shape for the query,
// frozen or not.
TEST_F(MeshEditorItemAttackTest, InstancesArrivingAfterTheUpdateKeepTheModifiedCollisionShape) {
  for (bool frozen : {false, true}) {
    SCOPED_TRACE(frozen);
    auto* held = new Item;
    AddGrid(held->GetEditorObject(), 2, 2, 0.0f, 0);
    held->AddController(new Shift);
    held->ProcessPendingControllers();
    held->SetBoolean(Item::propEnableColliderAll, true);
    held->SetBoolean(Item::propFreezeMesh, frozen);
    held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    ASSERT_NEAR(CollisionCentreX(held, 0), 1.5, 1e-6);
    S4DFloatMatrix m;
    m.SetIdentity();
    const S3DColor colour{0xFFFFFFFFu, 0};
    held->AddInstances(&m, &colour, 1, nullptr);
    S3DCollision query;
    held->OnItemRenderCollision(nullptr, &query);
    EXPECT_EQ(query.GetEntryCount(), 2u);  // the own instance and the generated one
    EXPECT_NEAR(CollisionCentreX(held, 0), 1.5, 1e-6);
    // The own instances replaced through the property, text and block.
    const std::u16string text = held->GetString(Item::propInstancing);
    held->SetString(Item::propInstancing, text.c_str());
    const uint32_t whole = held->GetVectorX(nullptr, 0, Item::propInstancing);
    std::vector<unsigned char> block(whole);
    ASSERT_EQ(held->GetVectorX(block.data(), whole, Item::propInstancing), whole);
    ASSERT_EQ(held->SetVectorX(Item::propInstancing, block.data(), whole), whole);
    S3DCollision again;
    held->OnItemRenderCollision(nullptr, &again);
    EXPECT_EQ(again.GetEntryCount(), 2u);
    EXPECT_NEAR(CollisionCentreX(held, 0), 1.5, 1e-6);
    delete static_cast<S3DScene::Item*>(held);
  }
}

// An unchanged item that works on a copy without any controller (the
// subdivision ahead of the chain, bones on without bone layers) builds once,
// not every frame; an edit builds once more.
TEST_F(MeshEditorItemAttackTest, AnUnchangedItemBuiltFromACopyIsNotRebuiltEveryFrame) {
  const struct {
    const char* name;
    bool ahead, bones;
  } cases[] = {{"ahead 2 x 2", true, false}, {"bones without layers", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* held = new Item;
    AddGrid(held->GetEditorObject(), 3, 3);
    held->SetBoolean(Item::propDivAhead, c.ahead);
    held->SetInteger(Item::propDivHorz, 2);
    held->SetInteger(Item::propDivVert, 2);
    held->SetBoolean(Item::propEnableBone, c.bones);
    for (int frame = 0; frame < 3; ++frame) held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(held->GetBuildCount(), 1u);
    EXPECT_FALSE(held->GetEditor()->IsModified());
    EXPECT_NE(held->GetPartContent(0), 0u);
    AddGrid(held->GetEditorObject(), 2, 2, 5.0f);
    for (int frame = 0; frame < 3; ++frame) held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(held->GetBuildCount(), 2u);
    EXPECT_EQ(held->GetPartContent(0), 2u);
    delete static_cast<S3DScene::Item*>(held);
  }
}

// A subdivided patch stays in its own part, drawn and collided, whichever
// path subdivides it: for drawing, ahead of the chain, for collision.
TEST_F(MeshEditorItemAttackTest, SubdividedPatchesKeepTheirParts) {
  const struct {
    const char* name;
    bool ahead;
    int32_t div, colDiv;
  } cases[] = {{"drawn", false, 2, 1}, {"ahead", true, 3, 1}, {"collided", false, 1, 2}, {"both", false, 8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* held = new Item;
    AddGrid(held->GetEditorObject(), 3, 3, 0.0f, 0);
    AddGrid(held->GetEditorObject(), 2, 2, 5.0f, 2);
    AddGrid(held->GetEditorObject(), 2, 3, 9.0f, 3);
    held->SetBoolean(Item::propDivAhead, c.ahead);
    held->SetInteger(Item::propDivHorz, c.div);
    held->SetInteger(Item::propDivVert, c.div);
    held->SetInteger(Item::propColDivHorz, c.colDiv);
    held->SetInteger(Item::propColDivVert, c.colDiv);
    held->SetBoolean(Item::propEnableColliderAll, true);
    held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    for (uint32_t part : {0u, 2u, 3u}) {
      EXPECT_EQ(held->GetPartContent(part), 1u) << part;
      EXPECT_EQ(held->GetPartCollisionContent(part), 1u) << part;
    }
    EXPECT_EQ(held->GetPartContent(1), 0u);
    EXPECT_NEAR(CollisionCentreX(held, 2), 5.5, 1e-5);
    delete static_cast<S3DScene::Item*>(held);
  }
}

// A modifier that, while it runs, disables the next one, removes the one
// after, or removes itself: nothing is used after it is gone, the disabled
// one does not run, the heaps balance.
TEST_F(MeshEditorItemAttackTest, ModifiersChangingTheChainWhileItRuns) {
  AddGrid(item->GetEditorObject(), 2, 2);
  auto* first = new Shift;
  auto* second = new Shift;
  auto* third = new Shift;
  auto* fourth = new Shift;
  for (Shift* s : {first, second, third, fourth}) item->AddController(s);
  item->ProcessPendingControllers();
  first->onApply = [&]() {
    second->SetControllerEnabled(false);
    item->RemoveController(static_cast<uint32_t>(item->IndexOfController(third)));
  };
  fourth->onApply = [&]() { item->RemoveController(static_cast<uint32_t>(item->IndexOfController(fourth))); };
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(second->runs, 0);
  item->ProcessPendingControllers();
  EXPECT_EQ(item->GetControllerCount(), 2u);  // the first and the disabled second
  first->onApply = nullptr;
  for (int frame = 0; frame < 2; ++frame) item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(first->runs, 3);
  EXPECT_EQ(second->runs, 0);
}

// The cube [-h, h]^3 around (cx, cy, cz) as six 2 x 2 patches in part 0,
// its points of one opaque colour.
void AddCube(Editor& editor, float h, float cx, float cy, float cz) {
  const float corners[6][4][3] = {
      {{-h, -h, -h}, {h, -h, -h}, {-h, h, -h}, {h, h, -h}}, {{-h, -h, h}, {-h, h, h}, {h, -h, h}, {h, h, h}},
      {{-h, -h, -h}, {-h, h, -h}, {-h, -h, h}, {-h, h, h}}, {{h, -h, -h}, {h, -h, h}, {h, h, -h}, {h, h, h}},
      {{-h, -h, -h}, {-h, -h, h}, {h, -h, -h}, {h, -h, h}}, {{-h, h, -h}, {h, h, -h}, {-h, h, h}, {h, h, h}}};
  for (const auto& face : corners) {
    Patch* patch = editor.CreatePatch();
    patch->SetSize(2, 2);
    for (uint32_t p = 0; p < 4; ++p) {
      const float xyz[3] = {face[p][0] + cx, face[p][1] + cy, face[p][2] + cz};
      patch->SetPosition(p, xyz);
      patch->SetColor(p, S3DColor{0, 0xFF8040u});
    }
    editor.AddPatch(patch);
  }
  editor.SetModified();
}

// Within a step or so per channel (subdivision blends the colours).
bool NearColour(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -3 || d > 3) return false;
  }
  return true;
}

// One frame of a cube item through the software renderer, on every path
// the parts can be built by (plain, frozen and merged, subdivided for
// drawing or ahead of the chain, frozen and subdivided, modified, with a
// second instance): the cube shows where it is, nothing elsewhere.
TEST_F(MeshEditorItemAttackTest, EveryBuildPathDrawsTheCubeInTheSoftwareRenderer) {
  constexpr int32_t kW = 48, kH = 32;
  const struct {
    const char* name;
    bool frozen, ahead, shifted, second;
    int32_t div;
  } cases[] = {{"plain", false, false, false, false, 1},  {"frozen", true, false, false, false, 1},
               {"drawn 3 x 3", false, false, false, false, 3}, {"ahead 2 x 2", false, true, false, false, 2},
               {"frozen 4 x 4", true, false, false, false, 4}, {"shifted", false, false, true, false, 1},
               {"two instances", false, false, false, true, 2}};
  S3DMaterial solid;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* held = new Item;
    held->SetMaterialAt(0, &solid);
    // The front face at z 10, where a point's screen place is its x, y.
    AddCube(held->GetEditorObject(), 4.0f, c.shifted ? 15.0f : 16.0f, 16.0f, 14.0f);
    if (c.shifted) {
      held->AddController(new Shift);
      held->ProcessPendingControllers();
    }
    held->SetBoolean(Item::propFreezeMesh, c.frozen);
    held->SetBoolean(Item::propDivAhead, c.ahead);
    held->SetInteger(Item::propDivHorz, c.div);
    held->SetInteger(Item::propDivVert, c.div);
    if (c.second) {
      S4DFloatMatrix m;
      m.SetIdentity();
      m.m[0][3] = 20.0f;
      held->GetInstancing().InsertInstance(1, m, S3DColor{0xFFFFFFFFu, 0}, held);
    }
    held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    if (c.frozen) {
      EXPECT_EQ(held->GetPartBuffer(0).GetMeshCount(), 1u);
    }
    std::vector<uint32_t> px;
    {
      MGLImage target, depth;
      ASSERT_EQ(target.CreateImage(kW, kH, formatARGB, 32, 0), 0);
      ASSERT_EQ(depth.CreateImage(kW, kH, formatARGB, 32, 0), 0);
      {
        MGLImageBuffer rec;
        MGLImageBufferLock lock(&depth, rec, MGLImageObject::lockReadWrite);
        const float far = 1e30f;
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + x * 4, &far, 4);
      }
      S3DSoftwareRenderer r;
      r.SetWorkerLimit(0);
      const float screen[3] = {0.0f, 0.0f, 10.0f};
      r.SetProjectionScreen(screen, 1.0, 1.0);
      ASSERT_EQ(r.AttachTargetImage(&target, &depth, nullptr), 0);
      held->OnItemRenderModel(nullptr, &r, 0, 0);
      r.Finish();
      r.DetachTargetImage();
      MGLImageBuffer rec;
      MGLImageBufferLock lock(&target, rec, MGLImageObject::lockRead);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          uint32_t v;
          std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + x * 4, 4);
          px.push_back(v);
        }
    }
    auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * kW + size_t(x)] & 0xFFFFFFu; };
    for (const auto& [x, y] : {std::pair{16, 16}, {14, 14}, {18, 18}, {14, 18}, {18, 14}})
      EXPECT_TRUE(NearColour(at(x, y), 0xFF8040u)) << x << "," << y << " " << std::hex << at(x, y);
    for (const auto& [x, y] : {std::pair{2, 2}, {30, 2}, {2, 29}, {16, 25}, {25, 16}})
      EXPECT_EQ(at(x, y), 0u) << x << "," << y;
    if (c.second) {
      EXPECT_TRUE(NearColour(at(36, 16), 0xFF8040u)) << std::hex << at(36, 16);
    } else {
      EXPECT_EQ(at(36, 16), 0u);
    }
    delete static_cast<S3DScene::Item*>(held);
  }
  MSystem::SThread::ReleaseStockThreads();  // the renderer's pooled threads park for good
}

// A material name that resolves to nothing leaves its part undrawn; once
// the material is added, the next resolution (the composer's notice) finds
// it, and the part is drawn with it; removed from the name, the default.
TEST_F(MeshEditorItemAttackTest, AMaterialMissingThenAddedIsFoundAtTheNextResolution) {
  S3DMaterial late, whole;
  S3DMaterialLibrary lib;
  lib.SetLibraryName(u"lib");
  {
    ItemInComposition held;
    held.composer.GetAssets().GetStoreMaterialLibrary().AddReferenceLibrary(&lib);
    Item* in = held.item;
    AddGrid(in->GetEditorObject(), 2, 2, 0.0f, 0);
    AddGrid(in->GetEditorObject(), 2, 2, 0.0f, 1);
    in->SetString(Item::propMaterial0, u"lib#late");
    in->SetString(Item::propMaterial1, u"lib#\U0001F600");
    EXPECT_EQ(in->GetMaterialAt(0), nullptr);
    EXPECT_EQ(in->GetMaterialAt(1), nullptr);
    in->UpdateMesh(static_cast<S3DScene*>(nullptr));
    DrawRecorder none;
    in->OnItemRenderModel(nullptr, &none, 0, 0);
    EXPECT_TRUE(none.draws.empty());
    ASSERT_EQ(lib.AddMaterialAs(u"late", &late), 0);
    ASSERT_EQ(lib.AddMaterialAs(u"\U0001F600", &whole), 0);
    in->Notify(nullptr, 1);
    EXPECT_EQ(in->GetMaterialAt(0), &late);
    EXPECT_EQ(in->GetMaterialAt(1), &whole);
    in->UpdateMesh(static_cast<S3DScene*>(nullptr));
    DrawRecorder drawn;
    in->OnItemRenderModel(nullptr, &drawn, 0, 0);
    ASSERT_EQ(drawn.draws.size(), 2u);
    EXPECT_EQ(drawn.draws[0].material, &late);
    EXPECT_EQ(drawn.draws[1].material, &whole);
    EXPECT_EQ(in->GetPartBuffer(0).GetDefaultMaterial(), &late);
    // A second resolution changes nothing; the empty name is the default.
    in->Notify(nullptr, 1);
    EXPECT_EQ(in->GetMaterialAt(0), &late);
    in->SetString(Item::propMaterial0, u"");
    EXPECT_EQ(in->GetMaterialAt(0), &g_defaultMaterials[0]);
  }
}

// Bone layers whose names resolve to nothing or to odd places (the item
// itself, its own path, empty, non-BMP, paths that climb), weights that
// cancel, are huge or not finite: the blend neither crashes nor moves a
// point whose weights sum to 0; a point weighted only to unresolved bones
// stays.
TEST_F(MeshEditorItemAttackTest, BoneLayersNamingOddPlacesAndOddWeights) {
  ItemInComposition held(u"mesh");
  auto* bone = new S3DSceneComposer::SpaceSerializer;
  held.composition->AddItemChildOf(held.composition, bone, u"\U0001F600");
  bone->SetItemPosition(S3DVector{10.0, 0.0, 0.0});
  S3DMeshEditor& editor = held.item->GetEditorObject();
  Patch* patch = AddGrid(editor, 4, 2);
  const char16_t* names[] = {u"mesh", u"", u"/", u"..", u"../mesh", u"\U0001F600/..", u"\xD800", u"\U0001F600"};
  const uint32_t layers = sizeof names / sizeof names[0];
  for (uint32_t layer = 0; layer < layers; ++layer) {
    editor.InsertWeightLayer(layer, names[layer]);
    S3DMeshEditor::WeightLayerInfo info = *editor.GetWeightLayerInfo(layer);
    info.m_flags |= S3DMeshEditor::WEIGHT_LAYER_BONE;
    editor.SetWeightLayerInfo(layer, info);
  }
  // Point 0: only unresolved layers; 1: +1 and -1 on the bone (sum 0 on it
  // alone after the unresolved ones cancel too); 2: a huge weight; 3: NaN;
  // 4: the bone alone; the rest none.
  for (uint32_t layer = 0; layer + 1 < layers; ++layer) patch->GetLayerWeights(layer)[0] = 1.0f;
  patch->GetLayerWeights(0)[1] = 1.0f;
  patch->GetLayerWeights(1)[1] = -1.0f;
  patch->GetLayerWeights(layers - 1)[2] = 3e38f;
  patch->GetLayerWeights(layers - 1)[3] = NAN;
  patch->GetLayerWeights(layers - 1)[4] = 0.25f;
  S3DMeshEditor copy;
  copy.CopyFrom(editor);
  held.item->ApplyBoneDeformation(copy);
  const Patch* moved = copy.GetPatchAt(0);
  for (uint32_t j : {0u, 1u, 5u, 6u, 7u}) {
    EXPECT_EQ(moved->GetPosition(j)[0], patch->GetPosition(j)[0]) << j;
    EXPECT_EQ(moved->GetPosition(j)[1], patch->GetPosition(j)[1]) << j;
  }
  EXPECT_FLOAT_EQ(moved->GetPosition(4)[0], 10.0f);  // (0, 1) moved fully with the bone
  EXPECT_FLOAT_EQ(moved->GetPosition(2)[0], 12.0f);
  // The whole frame with bones on, twice.
  held.item->SetBoolean(Item::propEnableBone, true);
  held.item->SetBoolean(Item::propEnableColliderAll, true);
  for (int frame = 0; frame < 2; ++frame) held.item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  S3DCollision query;
  held.item->OnItemRenderCollision(nullptr, &query);
  EXPECT_EQ(editor.GetPatchAt(0)->GetPosition(4)[0], 0.0f);  // the own editor untouched
}

// A controller that asks its item for an update while the item updates
// (through the bridge, a second call): the inner call does nothing, the
// outer one finishes; no recursion, one build a frame.
TEST_F(MeshEditorItemAttackTest, AnUpdateAskedForWhileTheItemUpdatesDoesNothing) {
  AddGrid(item->GetEditorObject(), 2, 2);
  auto* reentrant = new Shift;
  item->AddController(reentrant);
  item->ProcessPendingControllers();
  reentrant->onApply = [&]() { item->UpdateMesh(static_cast<S3DScene*>(nullptr)); };
  for (int frame = 0; frame < 2; ++frame) item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(reentrant->runs, 2);
  EXPECT_EQ(item->GetBuildCount(), 2u);
  EXPECT_EQ(FirstX(item, 0), 1.0f);
}

// The item written as its element, read into a fresh item of a composition
// and into the same item again (a reload), and written once more: the same
// text, for every primitive kind and method, factors capped and negative,
// frozen or not, with instances.
TEST_F(MeshEditorItemAttackTest, TheElementWrittenReadAndWrittenAgainIsTheSame) {
  const struct {
    const char16_t* primitive;
    const char16_t* edge;
    int32_t div;
    bool frozen;
  } cases[] = {{u"triangle", u"all_smooth", 1, false}, {u"point", u"partial_edge", 8, true},
               {u"line", u"all_div_points", -1, false}, {u"edge", u"all_flat", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.primitive, c.primitive + std::char_traits<char16_t>::length(c.primitive)));
    ItemInComposition from(u"\U0001F600mesh");
    AddGrid(from.item->GetEditorObject(), 3, 2);
    AddGrid(from.item->GetEditorObject(), 2, 2, 4.0f, 2, Patch::PATCH_COLLIDER);
    from.item->GetEditorObject().InsertWeightLayer(0, u"bone");
    S4DFloatMatrix m;
    m.SetIdentity();
    m.m[1][3] = -3.5f;
    from.item->GetInstancing().InsertInstance(1, m, S3DColor{0x40FFFFFFu, 7}, from.item);
    from.item->GetInstancing().SaveInstanceText();
    from.item->SetString(Item::propPrimitiveType, c.primitive);
    from.item->SetString(Item::propEdgeMethod, c.edge);
    from.item->SetInteger(Item::propDivHorz, c.div);
    from.item->SetInteger(Item::propColDivVert, -c.div);
    from.item->SetBoolean(Item::propFreezeMesh, c.frozen);
    from.item->SetString(Item::propMaterial2, u"lib#\U0001F600");
    from.item->SetInteger(Item::propColliderClasses, -1);
    MSystem::SXMLDocument first;
    ASSERT_EQ(from.item->WriteElement(0, first, 0), 0);
    const std::u16string text = composer_test::XmlText(first);
    ItemInComposition to(u"\U0001F600mesh");
    ASSERT_EQ(to.item->ReadElement(&to.composer, to.composition, to.composition, first), 0);
    to.item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    MSystem::SXMLDocument second;
    ASSERT_EQ(to.item->WriteElement(0, second, 0), 0);
    EXPECT_EQ(composer_test::XmlText(second), text);
    // Read once more into the same item: nothing piles up.
    ASSERT_EQ(to.item->ReadElement(&to.composer, to.composition, to.composition, second), 0);
    MSystem::SXMLDocument third;
    ASSERT_EQ(to.item->WriteElement(0, third, 0), 0);
    EXPECT_EQ(composer_test::XmlText(third), text);
    const S4DFloatMatrix* matrices = nullptr;
    const S3DColor* colours = nullptr;
    EXPECT_EQ(to.item->GetInstancing().GetOwnInstances(matrices, colours), 2u);
    EXPECT_EQ(to.item->GetEditor()->GetPatchCount(), 2u);
  }
}

// The scene bits of the collision meshes: the item's layer word and the bit
// of its draw layer, only for a draw layer that has one (0 to 21); a layer
// number beyond (set directly, 22 to 63 or negative) adds no bit, and never
// one of another layer.
TEST_F(MeshEditorItemAttackTest, DrawLayersWithoutASceneBitAddNone) {
  AddGrid(item->GetEditorObject(), 2, 2);
  item->SetBoolean(Item::propEnableColliderAll, true);
  const uint32_t word = item->GetLayerMask() & ((1u << 22) - 1);
  const struct {
    int32_t layer;
    uint32_t bit;
  } cases[] = {{0, 1u}, {9, 1u << 9}, {21, 1u << 21}, {22, 0}, {31, 0}, {32, 0}, {41, 0}, {53, 0},
               {63, 0}, {-1, 0}, {-23, 0}, {-2147483647 - 1, 0}};
  for (const auto& c : cases) {
    item->SetDrawLayer(c.layer);
    item->BuildCollision(item->GetEditorObject());
    EXPECT_EQ(item->GetPartCollision(0).GetSceneClassesMask(), word | c.bit) << c.layer;
    EXPECT_EQ(item->GetPartCollision(0).GetUserClassesMask(), 1u) << c.layer;
  }
}

// Sorting on, so each frame draws the render list built in the prerender2
// pass, while another thread keeps adding generated instances (particles
// and instancing items) and the scene's thread collects, builds the list,
// draws and collides: every draw sees a whole list, the heaps balance.
TEST_F(MeshEditorItemAttackTest, TheSortedRenderListWhileInstancesArriveFromAnotherThread) {
  AddGrid(item->GetEditorObject(), 3, 3);
  item->SetBoolean(Item::propSortInstance, true);
  item->SetBoolean(Item::propEnableColliderAll, true);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  {
    S3DScene scene;
    std::atomic<bool> stop{false};
    std::thread adder([&] {
      const float positions[12] = {1, 2, 3, 0, 4, 5, 6, 0, -7, 8, 900, 0};
      S4DFloatMatrix m[2];
      m[0].SetIdentity();
      m[1].SetIdentity();
      m[1].m[2][3] = 50.0f;
      const S3DColor colours[2] = {{0xFFFFFFFFu, 0}, {0x10FFFFFFu, 1}};
      while (!stop.load()) {
        item->AddBillboards(3, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
        item->AddInstances(m, colours, 2, nullptr);
      }
    });
    for (int frame = 0; frame < 100; ++frame) {
      item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      item->OnItemRenderEvent(&scene, S3DScene::phasePrerender2);
      DrawRecorder recorder;
      item->OnItemRenderModel(nullptr, &recorder, 0, 0);
      for (const auto& d : recorder.draws) EXPECT_GE(d.instances, 1);
      S3DCollision query;
      item->OnItemRenderCollision(nullptr, &query);
      EXPECT_GE(query.GetEntryCount(), 1u);
    }
    stop.store(true);
    adder.join();
  }
  MSystem::SThread::ReleaseStockThreads();
}

// The bone space the item refers to and deforms by, removed from the
// composition between frames: the reference reads none, the next frame
// leaves the points where they are, a path that resolves again is followed.
TEST_F(MeshEditorItemAttackTest, ABoneSpaceRemovedBetweenFramesIsNotUsed) {
  ItemInComposition held;
  auto* root = new S3DBoneSerializer;
  held.composition->AddItemChildOf(held.composition, root, u"root");
  auto* arm = new S3DBoneSerializer;
  held.composition->AddItemChildOf(root, arm, u"arm");
  arm->SetItemPosition(S3DVector{0.0, 5.0, 0.0});
  S3DMeshEditor& editor = held.item->GetEditorObject();
  Patch* patch = AddGrid(editor, 2, 2);
  editor.InsertWeightLayer(0, u"arm");
  S3DMeshEditor::WeightLayerInfo info = *editor.GetWeightLayerInfo(0);
  info.m_flags |= S3DMeshEditor::WEIGHT_LAYER_BONE;
  editor.SetWeightLayerInfo(0, info);
  for (uint32_t j = 0; j < patch->GetPointCount(); ++j) patch->GetLayerWeights(0)[j] = 1.0f;
  held.item->SetString(Item::propBoneRef, u"arm");
  held.item->SetBoolean(Item::propEnableBone, true);
  ASSERT_EQ(held.item->GetBoneSpace(), static_cast<S3DScene::Space*>(arm));
  S3DMeshEditor moved;
  moved.CopyFrom(editor);
  ASSERT_TRUE(held.item->ApplyBoneDeformation(moved));
  EXPECT_FLOAT_EQ(moved.GetPatchAt(0)->GetPosition(0)[1], 5.0f);
  held.item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  ASSERT_EQ(held.composition->RemoveChild(root, arm), 0);
  EXPECT_EQ(held.item->GetBoneSpace(), nullptr);
  S3DMeshEditor still;
  still.CopyFrom(editor);
  EXPECT_FALSE(held.item->ApplyBoneDeformation(still));
  EXPECT_EQ(still.GetPatchAt(0)->GetPosition(0)[1], 0.0f);
  for (int frame = 0; frame < 2; ++frame) held.item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  held.item->Notify(nullptr, 2);  // the structural notice resolves the path again
  EXPECT_EQ(held.item->GetBoneSpace(), nullptr);
  auto* again = new S3DBoneSerializer;
  held.composition->AddItemChildOf(root, again, u"arm");
  held.item->Notify(nullptr, 2);
  EXPECT_EQ(held.item->GetBoneSpace(), static_cast<S3DScene::Space*>(again));
}

// Factors of 8 x 8 on two patches whose subdivisions, each within what one
// primitive may hold, together pass the cap on subdivided points (for
// drawing, ahead of the chain, for collision): the subdivision is left out
// and the mesh built as it stands, at once and without the memory; under
// the cap it is subdivided.
TEST_F(MeshEditorItemAttackTest, ASubdivisionPastTheCapIsLeftOut) {
  // 366 x 366 points at 8 x 8: 2921 x 2921 each, twice past 2^24.
  constexpr uint32_t kSide = 366;
  constexpr uint64_t kEach = uint64_t{(kSide - 1) * 8 + 1} * ((kSide - 1) * 8 + 1);
  static_assert(kEach <= MeshBudget::kMaxPoints && 2 * kEach > MeshBudget::kMaxPoints);
  const struct {
    const char* name;
    bool ahead;
    int32_t div, colDiv;
  } cases[] = {{"drawn", false, 8, 1}, {"ahead", true, 8, 1}, {"collided", false, 1, 8}};
  auto* held = new Item;
  Patch* big = AddGrid(held->GetEditorObject(), kSide, kSide);
  AddGrid(held->GetEditorObject(), kSide, kSide, 700.0f, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    held->MarkForRebuild();
    held->SetBoolean(Item::propDivAhead, c.ahead);
    held->SetInteger(Item::propDivHorz, c.div);
    held->SetInteger(Item::propDivVert, c.div);
    held->SetInteger(Item::propColDivHorz, c.colDiv);
    held->SetInteger(Item::propColDivVert, c.colDiv);
    held->SetBoolean(Item::propEnableColliderAll, true);
    held->UpdateMesh(static_cast<S3DScene*>(nullptr));
    EXPECT_EQ(held->GetPartContent(0), 1u);
    EXPECT_EQ(held->GetPartContent(1), 1u);
    EXPECT_EQ(held->GetPartCollisionContent(0), 1u);
    EXPECT_EQ(held->GetLastCopyCount(), 0u);  // nothing subdivided ahead
    S3DVertexBufferInterface::MeshInfo info{};
    ASSERT_EQ(held->GetPartBuffer(0).GetMeshInfoAt(info, 0, 0), 0);
    EXPECT_EQ(info.countVertex, big->GetPointCount());  // built as it stands
  }
  delete static_cast<S3DScene::Item*>(held);
  // Under the cap: subdivided.
  auto* small = new Item;
  AddGrid(small->GetEditorObject(), 3, 3);
  small->SetInteger(Item::propDivHorz, 8);
  small->SetInteger(Item::propDivVert, 8);
  small->UpdateMesh(static_cast<S3DScene*>(nullptr));
  S3DVertexBufferInterface::MeshInfo info{};
  ASSERT_EQ(small->GetPartBuffer(0).GetMeshInfoAt(info, 0, 0), 0);
  EXPECT_EQ(info.countVertex, 17u * 17u);
  delete static_cast<S3DScene::Item*>(small);
}

// The notice names the item as it is: a name with a Shift-JIS trail byte
// of 0x5C (表), a character outside the BMP and format directives is
// written as given, once per "InitializeItem".
TEST_F(MeshEditorItemAttackTest, TheNoticeWritesAnOddNameAsGiven) {
  const char16_t name[] = u"\u8868\U0001F600%s%n%%\\";
  ItemInComposition held(name);
  held.item->OnExtendNotify(u"InitializeItem", nullptr, 0, nullptr);
  held.item->OnExtendNotify(u"InitializeItem", nullptr, 0, nullptr);
  const std::u16string line = std::u16string(u"'") + name + u"' \u306f\u30e1\u30c3\u30b7\u30e5\u56fa\u5b9a\u5316\u3055\u308c\u3066\u3044\u307e\u305b\u3093\u3002\n";
  ASSERT_EQ(held.composer.lines.size(), 2u);
  EXPECT_EQ(held.composer.lines[0], line);
  EXPECT_EQ(held.composer.lines[1], line);
}

}  // namespace
}  // namespace MirelGL
