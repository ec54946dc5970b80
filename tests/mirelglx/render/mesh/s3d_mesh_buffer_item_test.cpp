// The mesh-buffer item: slots and their counts, modes and what marks the
// meshes changed, mesh and instance properties (sizes, refusals, slots past
// the count), the static merge of the controllers' meshes, the collision
// classes and the instance alpha threshold, and the particle frames.
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "platform/clock.h"
#include "system/s_thread.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_buffer_item_test {

using Item = S3DMeshBufferItemSerializer;
using Mesh = S3DMeshData::Mesh;

// A triangle of V = I = 3 at x offset dx.
Mesh* Triangle(float dx) {
  Mesh* m = new Mesh;
  m->m_primitiveType = 4;
  m->m_primitiveCount = 1;
  m->m_vertexCount = m->m_indexCount = 3;
  const S4DFloatVector p[3] = {{dx, 0, 0, 0}, {dx + 1, 0, 0, 0}, {dx, 1, 0, 0}};
  for (uint32_t i = 0; i < 3; ++i) {
    m->m_positions.Add(p[i]);
    m->m_indices.Add(i);
  }
  return m;
}

std::vector<unsigned char> BlockOf(S3DMeshData& set) {
  MSystem::SArray<unsigned char> bytes;
  const uint32_t size = set.WriteToBytes(bytes);
  return std::vector<unsigned char>(bytes.GetData(), bytes.GetData() + size);
}

// Writes one triangle into the first buffer when asked to generate.
class TriangleController : public S3DMeshController {
 public:
  TriangleController() : S3DMeshController(u"triangle") {}
  int generated = 0, updated = 0;
  void GenerateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const* buffers,
                    uint32_t) override {
    ++generated;
    S3DPrimitiveBufferScope scope(buffers[0], 4, 3, 3);
    if (scope.GetAllocateResult() != 0) return;
    const S4DFloatVector p[3] = {{0, 0, 5, 0}, {1, 0, 5, 0}, {0, 1, 5, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
      scope.Buffer().pvVertex[i] = p[i];
      scope.Buffer().pIndexedList[i] = i;
    }
    scope.Add(nullptr, 0);
  }
  void UpdateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) override {
    ++updated;
  }
};

class MeshBufferItemTest : public HeapBalancedTest {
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

TEST_F(MeshBufferItemTest, SlotCountsAreHeldToOneToFourAndNamesStay) {
  EXPECT_EQ(item->GetMaterialCount(), 1);
  EXPECT_EQ(std::u16string(item->GetTypeName()), u"Quillon4.SceneMeshBuffer");
  EXPECT_EQ(std::u16string(item->GetPropertyKey(Item::propCullingAngleGap)), u"culling_angle_gap");
  EXPECT_EQ(item->GetPropertyCount(), 44u);
  EXPECT_EQ(item->GetItemFlags() & S3DScene::Item::itemUpdateFrame, S3DScene::Item::itemUpdateFrame);
  EXPECT_EQ(item->GetLayerMask() & 0xCu, 0xCu);
  const struct {
    int32_t set, count;
  } counts[] = {{0, 1}, {9, 4}, {3, 3}, {-5, 1}, {2, 2}};
  for (const auto& c : counts) {
    item->SetInteger(Item::propMaterialCount, c.set);
    EXPECT_EQ(item->GetInteger(Item::propMaterialCount), c.count) << c.set;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(item->GetMeshDataAt(slot) != nullptr, slot < uint32_t(c.count));
      EXPECT_EQ(item->GetVertexBufferAt(slot) != nullptr, slot < uint32_t(c.count));
    }
  }
  EXPECT_EQ(item->GetVertexBufferAt(1)->GetBufferControlFlags(), 3u);
  item->SetInteger(Item::propMaterialCount, 3);
  item->SetString(Item::propMaterial2, u"lib#gold");
  item->SetMaterialCount(1);
  EXPECT_EQ(std::u16string(item->GetString(Item::propMaterial2)), u"lib#gold");
  EXPECT_EQ(std::u16string(item->GetMaterialNameAt(2)), u"lib#gold");
  // The editor sees the properties of the slots that exist.
  const struct {
    uint32_t index;
    bool atOne, atThree;
  } enabled[] = {{Item::propMaterial, true, true},    {Item::propMaterial1, false, true},
                 {Item::propMeshData1, false, true},  {Item::propMaterial3, false, false},
                 {Item::propMeshData3, false, false}, {8, false, false}};
  for (const auto& e : enabled) EXPECT_EQ(item->IsPropertyEnabled(e.index), e.atOne) << e.index;
  item->SetMaterialCount(3);
  for (const auto& e : enabled) EXPECT_EQ(item->IsPropertyEnabled(e.index), e.atThree) << e.index;
}

TEST_F(MeshBufferItemTest, OnlyANewModeOrMeshMarksTheMeshesChanged) {
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_FALSE(item->IsMeshChanged());
  EXPECT_EQ(std::u16string(item->GetString(Item::propDynamicMesh)), u"dynamic");
  item->SetString(Item::propDynamicMesh, u"dynamic");
  EXPECT_FALSE(item->IsMeshChanged());
  item->SetString(Item::propDynamicMesh, u"Static");  // no such name
  EXPECT_FALSE(item->IsMeshChanged());
  item->SetString(Item::propDynamicMesh, u"static");
  EXPECT_TRUE(item->IsMeshChanged());
  EXPECT_EQ(item->GetMeshMode(), Item::meshStatic);
  // A reload (apply mode 3) and a request mark them too, and the reload
  // starts the generated instances afresh.
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_FALSE(item->IsMeshChanged());
  const float position[4] = {0, 0, 0, 0};
  item->AddBillboards(1, position, nullptr, nullptr, nullptr, nullptr, nullptr);
  item->ApplyParameters(0.0, 3);
  EXPECT_TRUE(item->IsMeshChanged());
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  EXPECT_EQ(item->GetInstancing().GetGeneratedInstances(matrices, colors), 0u);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  item->RequestMeshUpdate();
  EXPECT_TRUE(item->IsMeshChanged());
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender2);  // no scene: no render list
  MSystem::SObjectArray<MSystem::SString> names;
  ASSERT_TRUE(item->GetChoiceList(Item::propSortingMethod, names));
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_EQ(std::u16string(names.GetAt(1)->GetString()), u"only_transparenct");
}

TEST_F(MeshBufferItemTest, StaticModeMergesTheControllersMeshesIntoOnePrimitivePerSlot) {
  S3DMeshData source;
  source.AppendMesh(Triangle(10));
  item->SetString(Item::propMeshData, source.GetText());
  auto* controller = new TriangleController;
  ASSERT_GE(item->AddController(controller), 0);
  item->SetString(Item::propDynamicMesh, u"static");
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(controller->generated, 1);
  S3DVertexBuffer* vb = item->GetVertexBufferAt(0);
  ASSERT_EQ(vb->GetMeshCount(), 1u);
  S4DFloatVector positions[6];
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = positions;
  ASSERT_EQ(vb->GetMeshInfoAt(info, 0, 6), 0);
  EXPECT_EQ(info.countVertex, 6u);
  EXPECT_EQ(positions[0].x, 10.0f);  // the static mesh first
  EXPECT_EQ(positions[5].z, 5.0f);   // then the controller's
  // Nothing changed: the next frames keep the buffer as it is.
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(controller->generated, 1);
  EXPECT_EQ(vb->GetMeshCount(), 1u);
  // The prerender pass updates in "updatable" mode, generates in "dynamic".
  item->SetString(Item::propDynamicMesh, u"updatable");
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  EXPECT_EQ(controller->updated, 1);
  item->SetString(Item::propDynamicMesh, u"dynamic");
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  EXPECT_EQ(controller->generated, 2);
  uint32_t vertices = 0;
  for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
    S3DVertexBufferInterface::MeshInfo counts{};
    ASSERT_EQ(vb->GetMeshInfoAt(counts, int32_t(i), 0), 0);
    vertices += counts.countVertex;
  }
  EXPECT_EQ(vertices, 6u);  // refilled with the static mesh, then generated once more
  // Detaching a mesh controller marks the meshes.
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  item->SetString(Item::propDynamicMesh, u"static");
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_FALSE(item->IsMeshChanged());
  delete item->DetachController(0);
  EXPECT_TRUE(item->IsMeshChanged());
}

TEST_F(MeshBufferItemTest, MeshBlocksAnswerTheirSizesAndRefusalsKeepTheSet) {
  S3DMeshData editorSet;
  editorSet.SetHeader({S3DMeshData::kEditorFormat, 0});
  editorSet.AppendMesh(Triangle(0));
  std::vector<unsigned char> block = BlockOf(editorSet);
  ASSERT_EQ(item->SetVectorX(Item::propMeshData, block.data(), uint32_t(block.size())), block.size());
  const uint32_t whole = item->GetVectorX(nullptr, 0, Item::propMeshData);
  EXPECT_EQ(whole, block.size());
  uint32_t header[4] = {};
  ASSERT_EQ(item->GetVectorX(header, 16, Item::propMeshData), 16u);
  EXPECT_EQ(header[0], 0x200u);  // the item's own format, whatever was read
  EXPECT_EQ(header[2], whole - 16);
  std::vector<unsigned char> back(whole);
  EXPECT_EQ(item->GetVectorX(back.data(), whole - 1, Item::propMeshData), 0u);
  ASSERT_EQ(item->GetVectorX(back.data(), whole, Item::propMeshData), whole);
  EXPECT_EQ(std::memcmp(back.data() + 4, block.data() + 4, whole - 4), 0);  // all but the format word
  // A refused block answers 0 and keeps the mesh.
  std::vector<unsigned char> bad = block;
  bad[0] = 0x00;
  bad[1] = 0x01;  // format 0x100
  EXPECT_EQ(item->SetVectorX(Item::propMeshData, bad.data(), uint32_t(bad.size())), 0u);
  EXPECT_EQ(item->GetMeshDataAt(0)->GetMeshCount(), 1u);
  // Slots past the count: empty text, no bytes, nothing stored.
  for (uint32_t index : {Item::propMeshData1, Item::propMeshData2, Item::propMeshData3}) {
    EXPECT_EQ(std::u16string(item->GetString(index)), u"");
    EXPECT_EQ(item->GetVectorX(nullptr, 0, index), 0u);
    EXPECT_EQ(item->GetVectorX(header, 16, index), 0u);
    EXPECT_EQ(item->SetVectorX(index, block.data(), uint32_t(block.size())), 0u);
    item->SetString(index, editorSet.GetText());
  }
  item->SetMaterialCount(4);
  EXPECT_EQ(item->GetMeshDataAt(3)->GetMeshCount(), 0u);
}

TEST_F(MeshBufferItemTest, InstanceBlocksNeedTheirFormatAndTheRecordsTheirCountAnnounces) {
  S4DFloatMatrix m;
  item->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  item->GetInstancing().InsertInstance(1, m, S3DColor{0x80FFFFFFu, 0}, nullptr);
  const uint32_t whole = item->GetVectorX(nullptr, 0, Item::propInstancing);
  ASSERT_EQ(whole, 20u + 72u * 2);
  std::vector<unsigned char> block(whole);
  ASSERT_EQ(item->GetVectorX(block.data(), whole, Item::propInstancing), whole);
  uint32_t header[4];
  ASSERT_EQ(item->GetVectorX(header, 16, Item::propInstancing), 16u);
  EXPECT_EQ(header[0], 0x100u);
  EXPECT_EQ(header[2], 4u + 72u * 2);
  auto withWord = [&](size_t at, uint32_t w) {
    std::vector<unsigned char> b = block;
    std::memcpy(b.data() + at, &w, 4);
    return b;
  };
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    uint32_t size;
  } refused[] = {
      {"format 0x101", withWord(0, 0x101), whole},
      {"short of the records", block, whole - 1},
      {"size word under 4", withWord(8, 2), whole},
      {"size word not of the count", withWord(8, 4 + 72), whole},
      {"count past the size word", withWord(16, 3), whole},
      {"header only", block, 16},
  };
  for (const auto& r : refused) EXPECT_EQ(item->SetVectorX(Item::propInstancing, r.bytes.data(), r.size), 0u) << r.name;
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 2u);
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, block.data(), whole), whole);
}

TEST_F(MeshBufferItemTest, CollisionClassesAndTheInstanceAlphaThreshold) {
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  item->SetString(Item::propMeshData, source.GetText());
  item->SetBoolean(Item::propEnableCollider, true);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  const uint64_t layers = item->GetLayerMask() | (1u << (item->GetDrawLayer() & 31));
  const struct {
    uint32_t classes;
    uint64_t mask;
  } words[] = {{0, layers}, {1u << 9, layers | (uint64_t{1} << 31)}, {1u << 10, layers | (uint64_t{1} << 32)},
               {0x7FF, layers | (uint64_t{0x7FF} << 22)}};
  for (const auto& w : words) {
    item->SetInteger(Item::propColliderClasses, int32_t(w.classes));
    item->RebuildCollision();
    EXPECT_EQ(item->GetCollision().GetClassMask(), w.mask) << w.classes;
    EXPECT_EQ(uint32_t(item->GetCollision().GetClassMask()) >> 22, w.classes & 0x3FF);
    EXPECT_EQ(uint32_t(item->GetCollision().GetClassMask() >> 32), w.classes >> 10);
  }
  item->SetBoolean(Item::propEnableInstancing, true);
  S4DFloatMatrix m;
  const uint32_t alphas[] = {255, 254, 0, 255};
  for (uint32_t i = 0; i < 4; ++i)
    item->GetInstancing().InsertInstance(i, m, S3DColor{(alphas[i] << 24) | 0xFFFFFFu, 0}, nullptr);
  const struct {
    int32_t threshold;
    std::vector<int32_t> users;
  } cases[] = {{255, {0, 3}}, {254, {0, 1, 3}}, {0, {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    item->SetInteger(Item::propCollisionAlpha, c.threshold);
    S3DCollision scene;
    item->OnItemRenderCollision(nullptr, &scene);
    std::vector<int32_t> users;
    for (uint32_t i = 0; i < scene.GetEntryCount(); ++i) users.push_back(scene.GetColliderEntry(i)->nUserValue);
    EXPECT_EQ(users, c.users) << c.threshold;
  }
  // Without the collider nothing is added.
  item->SetBoolean(Item::propEnableCollider, false);
  S3DCollision scene;
  item->OnItemRenderCollision(nullptr, &scene);
  EXPECT_EQ(scene.GetEntryCount(), 0u);
}

// The scene class bits are the layer mask's and the draw layer's own, and a
// draw layer outside 0-21 has none (cut to five bits, 32 set layer 0's).
TEST_F(MeshBufferItemTest, DrawLayersWithoutASceneBitAddNone) {
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  item->SetString(Item::propMeshData, source.GetText());
  item->SetBoolean(Item::propEnableCollider, true);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  const uint64_t word = item->GetLayerMask() & ((1u << 22) - 1);
  const struct {
    int32_t layer;
    uint64_t bit;
  } cases[] = {{0, 1u}, {9, 1u << 9}, {21, 1u << 21}, {22, 0}, {31, 0}, {32, 0}, {41, 0}, {53, 0},
               {63, 0}, {-1, 0}, {-23, 0}, {-2147483647 - 1, 0}};
  int32_t classes = 0;
  for (const auto& c : cases) {
    item->SetDrawLayer(c.layer);
    item->SetInteger(Item::propColliderClasses, classes ^= 1);  // marks the collision stale
    item->RebuildCollision();
    EXPECT_EQ(item->GetCollision().GetClassMask() & ((uint64_t{1} << 22) - 1), word | c.bit) << c.layer;
  }
}

// Rows of the 3 x 3 part and the translation, against matrices worked by
// hand from the column steps.
TEST_F(MeshBufferItemTest, ParticleFramesFollowDirectionRollAndScales) {
  const float position[4] = {1, 2, 3, 0};
  const float forward[4] = {0, 0, 1, 0};
  const float rolled[4] = {0, 0, 1, static_cast<float>(3.14159265358979323846 / 2)};
  const float up[4] = {0, 1, 0, 0};
  const float aspect = 3.0f;
  const struct {
    const char* name;
    const float* orientation;
    float first;
    const float* second;
    float rows[3][3];
  } cases[] = {
      {"no direction", nullptr, 2.0f, &aspect, {{6, 0, 0}, {0, 2, 0}, {0, 0, 2}}},
      {"along z", forward, 1.0f, nullptr, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      // Column 0 becomes column 1, column 1 minus column 0.
      {"along z rolled a quarter", rolled, 1.0f, nullptr, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      // Pitched up: column 2 along +y, column 1 along -z.
      {"straight up", up, 1.0f, nullptr, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S4DFloatMatrix out;
    Item::ParticleTransform(out, position, c.first, c.second, c.orientation);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.m[i][j], c.rows[i][j], 1e-6) << i << "," << j;
      EXPECT_EQ(out.m[i][3], position[i]);
    }
    EXPECT_EQ(out.m[3][3], 1.0f);
  }
  // The billboards become generated instances with their records.
  const float positions[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  const S3DColor colors[2] = {{0x11223344u, 0}, {0x55667788u, 1}};
  item->AddBillboards(2, positions, nullptr, colors, nullptr, nullptr, nullptr);
  item->AddBillboards(1, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* records = nullptr;
  ASSERT_EQ(item->GetInstancing().GetGeneratedInstances(matrices, records), 3u);
  EXPECT_EQ(matrices[1].m[2][3], 6.0f);
  EXPECT_EQ(records[1].rgbMul, 0x55667788u);
  EXPECT_EQ(records[2].rgbMul, 0xFFFFFFFFu);
  // Particle matrices: the 3 x 3 part given, the position its trail's first.
  const float points[12] = {0, 0, 0, 0, 7, 8, 9, 0, 1, 1, 1, 0};
  const S3DParticleRenderTarget::Trail trails[1] = {{1, 2, 5}};
  const float turn[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  item->AddInstances(1, points, trails, nullptr, nullptr, turn);
  ASSERT_EQ(item->GetInstancing().GetGeneratedInstances(matrices, records), 4u);
  EXPECT_EQ(matrices[3].m[0][1], -1.0f);
  EXPECT_EQ(matrices[3].m[1][0], 1.0f);
  EXPECT_EQ(matrices[3].m[0][3], 7.0f);
  EXPECT_EQ(matrices[3].m[2][3], 9.0f);
  // The inverse transform takes the item's position back to the origin.
  item->SetLocalMatrix(S3DMatrix(0, -2, 0, 2, 0, 0, 0, 0, 2));
  item->SetLocalPosition(S3DVector{1, 2, 3});
  S3DMatrix inverse;
  S3DVector back;
  item->GetInverseTransform(inverse, back);
  const S3DVector origin = inverse * S3DVector{1, 2, 3} + back;
  EXPECT_NEAR(origin.x, 0.0, 1e-12);
  EXPECT_NEAR(origin.y, 0.0, 1e-12);
  EXPECT_NEAR(origin.z, 0.0, 1e-12);
  EXPECT_NEAR(back.x, -1.0, 1e-12);  // -(M^-1 t): M^-1 = (0, 0.5, 0; -0.5, 0, 0; 0, 0, 0.5)
  EXPECT_NEAR(back.y, 0.5, 1e-12);
  EXPECT_NEAR(back.z, -1.5, 1e-12);
  double seconds = 5;
  EXPECT_FALSE(item->GetAnimationDuration(seconds));
  EXPECT_EQ(seconds, 0.0);
  EXPECT_EQ(item->GetFrameCount(), 1);
  EXPECT_TRUE(item->IsInstanceTarget());
  // Both interfaces are reached by the cast, each by its own part.
  ZSLObject* root = static_cast<S3DScene::Item*>(item);
  EXPECT_EQ(root->DynamicCast(&S3DParticleRenderTarget::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(item)));
  EXPECT_EQ(root->DynamicCast(&S3DInstancingItemInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(item)));
  EXPECT_EQ(Item::FromObject(root->DynamicCast(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass)), item);
}

// Records the draws an item hands it: {material, buffer, instances}.
class DrawRecorder : public S3DSoftwareRenderer {
 public:
  struct Draw {
    S3DMaterial* material;
    S3DVertexBufferInterface* vb;
    int32_t instances;
  };
  std::vector<Draw> draws;
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t, S3DVertexBufferInterface* vb, int32_t, int32_t,
                          int32_t nInstancing, const S4DFloatMatrix*, const S3DColor*) override {
    draws.push_back({material, vb, nInstancing});
    return 0;
  }
};

// Each visible slot with a material is drawn once, or once per instance
// list; a material whose pass mask meets the pass is skipped, and with
// instancing but no instances nothing is drawn.
TEST_F(MeshBufferItemTest, DrawingFollowsMasksMaterialsAndInstances) {
  S3DMaterial a, b, masked;
  S3DSurfaceAttribute attribute;
  attribute.flagsShading = uint64_t{0x2} << 32;  // second pass mask bit 1
  masked.SetSurfaceAttribute(attribute);
  item->SetMaterialCount(4);
  item->SetMaterialAt(&a, u"a", 0);
  item->SetMaterialAt(&b, u"b", 1);
  item->SetMaterialAt(&masked, u"masked", 3);  // slot 2 has none
  auto drawn = [&](int32_t passA, int32_t passB) {
    DrawRecorder recorder;
    item->OnItemRenderModel(nullptr, &recorder, passA, passB);
    std::vector<std::pair<S3DMaterial*, int32_t>> out;
    for (const auto& d : recorder.draws) out.push_back({d.material, d.instances});
    return out;
  };
  using Drawn = std::vector<std::pair<S3DMaterial*, int32_t>>;
  EXPECT_EQ(drawn(0, 0), (Drawn{{&a, 0}, {&b, 0}, {&masked, 0}}));
  EXPECT_EQ(drawn(0, 0x2), (Drawn{{&a, 0}, {&b, 0}}));
  item->SetInteger(Item::propVisibleMask, 0x2);
  EXPECT_EQ(drawn(0, 0), (Drawn{{&b, 0}}));
  item->SetBoolean(Item::propEnableInstancing, true);
  EXPECT_EQ(drawn(0, 0), Drawn{});
  S4DFloatMatrix m;
  item->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  item->GetInstancing().InsertInstance(1, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  const float position[4] = {0, 0, 0, 0};
  item->AddBillboards(1, position, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(drawn(0, 0), (Drawn{{&b, 2}, {&b, 1}}));  // own, then generated
}

// Slot materials from the composer's libraries: the own table, a linked
// library by "library#material" and by the whole name; each found one
// becomes its buffer's default material, a missing one leaves the slot
// without one.
class MeshBufferMaterialTest : public HeapBalancedTest {};

TEST_F(MeshBufferMaterialTest, SlotMaterialsResolveThroughTheComposersLibraries) {
  S3DMaterial plain, gold;
  S3DMaterialLibrary linked;
  linked.SetLibraryName(u"lib");
  ASSERT_EQ(linked.AddMaterialAs(u"gold", &gold), 0);
  {
    composer_test::TestComposer composer;
    S3DMaterialLibrary& own = composer.GetAssets().GetStoreMaterialLibrary();
    ASSERT_EQ(own.AddMaterialAs(u"plain", &plain), 0);
    own.AddReferenceLibrary(&linked);
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* item = new Item;
    composition->AddItemChildOf(composition, item, u"mesh");
    item->SetMaterialCount(4);
    const struct {
      uint32_t index;
      const char16_t* name;
      S3DMaterial* found;
    } slots[] = {{Item::propMaterial, u"plain", &plain},
                 {Item::propMaterial1, u"lib#gold", &gold},
                 {Item::propMaterial2, u"gold", &gold},
                 {Item::propMaterial3, u"other#gold", nullptr}};
    for (const auto& c : slots) item->SetString(c.index, c.name);
    for (uint32_t slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(item->GetMaterialAt(slot), slots[slot].found) << slot;
      EXPECT_EQ(item->GetVertexBufferAt(slot)->GetDefaultMaterial(), slots[slot].found) << slot;
    }
    // Renaming to nothing leaves the slot without material.
    item->SetString(Item::propMaterial, u"");
    EXPECT_EQ(item->GetMaterialAt(0), nullptr);
    MSystem::SObjectArray<MSystem::SString> names;
    ASSERT_TRUE(item->GetChoiceList(Item::propMaterial, names));
    ASSERT_GE(names.GetLength(), 1u);
    EXPECT_EQ(std::u16string(names.GetAt(0)->GetString()), u"plain");
    delete composition;
  }
}

// The thunder controller, a mesh controller now, lays its ribbons into the
// item's first buffer at the prerender pass of the dynamic mode.
TEST_F(MeshBufferItemTest, TheThunderControllerGeneratesIntoTheFirstBuffer) {
  auto* thunder = new S3DThunderMeshController;
  thunder->SetScalar(1, 0.0);  // no bolts of its own
  const S3DVector line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  thunder->AddBolt(line, 3, 100000);
  ASSERT_GE(item->AddController(thunder), 0);
  item->SetMaterialCount(2);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetVertexBufferAt(0)->GetMeshCount(), 0u);
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  EXPECT_GE(item->GetVertexBufferAt(0)->GetMeshCount(), 1u);
  EXPECT_EQ(item->GetVertexBufferAt(1)->GetMeshCount(), 0u);
}

// The frame on one thread, mesh texts, particles and instances from
// another: every step runs under the item's lock, so each frame sees one
// whole mesh set and the instance lists stay whole.
TEST_F(MeshBufferItemTest, FramesAndEditsOnTwoThreadsKeepTheBuffersWhole) {
  auto* controller = new TriangleController;
  ASSERT_GE(item->AddController(controller), 0);
  S3DMeshData one, two;
  one.AppendMesh(Triangle(0));
  two.AppendMesh(Triangle(0));
  two.AppendMesh(Triangle(1));
  const std::u16string texts[2] = {one.GetText(), two.GetText()};
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    const float position[4] = {0, 0, 0, 0};
    S4DFloatMatrix m;
    const S3DColor white{0xFFFFFFFFu, 0};
    for (int i = 0; !stop && i < 400; ++i) {
      item->SetString(Item::propMeshData, texts[i & 1].c_str());
      item->AddBillboards(1, position, nullptr, nullptr, nullptr, nullptr, nullptr);
      item->AddInstances(&m, &white, 1, nullptr);
    }
  });
  for (int frame = 0; frame < 200; ++frame) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
    MSystem::SCriticalSection::AutoLock hold(&item->GetLock());
    S3DVertexBuffer* vb = item->GetVertexBufferAt(0);
    uint32_t vertices = 0;
    for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
      S3DVertexBufferInterface::MeshInfo counts{};
      ASSERT_EQ(vb->GetMeshInfoAt(counts, int32_t(i), 0), 0);
      vertices += counts.countVertex;
    }
    // No static triangle yet, or one or two, and the controller's.
    EXPECT_TRUE(vertices == 3 || vertices == 6 || vertices == 9) << vertices;
  }
  stop = true;
  editor.join();
  EXPECT_EQ(controller->generated, 200);
}

// The data set's parameter helpers round-trip through a mesh property.
TEST_F(MeshBufferItemTest, MeshSetsTravelThroughTheParameterHelpers) {
  S3DMeshData source;
  source.AppendMesh(Triangle(3));
  source.AppendMesh(Triangle(4));
  const uint32_t taken = source.WriteToParameter(*item, Item::propMeshData);
  EXPECT_EQ(taken, item->GetVectorX(nullptr, 0, Item::propMeshData));
  EXPECT_EQ(taken, 16u + 32u + 2 * 112u);  // header, directory of two, two triangles
  S3DMeshData back;
  ASSERT_TRUE(back.ReadFromParameter(*item, Item::propMeshData));
  ASSERT_EQ(back.GetMeshCount(), 2u);
  EXPECT_EQ(back.GetMeshAt(1)->m_positions[0].x, 4.0f);
  EXPECT_EQ(std::u16string(back.GetText()), std::u16string(source.GetText()));
  EXPECT_FALSE(back.ReadFromParameter(*item, Item::propMeshData2));  // no such slot: no data
  EXPECT_EQ(back.GetMeshCount(), 2u);
  EXPECT_EQ(std::u16string(item->GetGroupCaption(2)), u"複数描画");
  EXPECT_EQ(item->GetGroupCaption(3), nullptr);
}

// A cyclic matrix controller with "instance_rot" turns the instances' base
// rotation (under the instance list's lock) and leaves the item's own.
TEST_F(MeshBufferItemTest, InstanceRotationSetsTheBaseRotationOfTheInstances) {
  auto* ctl = new S3DCyclicMatrixController;
  ASSERT_GE(item->AddController(ctl), 0);
  ctl->SetString(1, u"no");
  ctl->SetScalar(6, 90);  // degrees a second about y
  ctl->SetBoolean(4, true);
  ctl->OnTimer(nullptr, item, 1000);
  S3DMatrix base;
  item->GetMatrix(base, Item::propInstanceRotate);
  EXPECT_NEAR(base.m[0][0], std::cos(ctl->GetAngle()), 1e-9);
  EXPECT_NEAR(base.m[0][2], std::sin(ctl->GetAngle()), 1e-9);
  EXPECT_GT(std::fabs(base.m[0][2]), 1e-3);  // a real turn
  const S3DMatrix identity;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(item->GetRotation().m[i][j], identity.m[i][j]);
}


// ---- hostile meshes, properties and threads

// A mesh of V positions and the given indices (any value), of a type.
Mesh* MeshOf(int32_t type, std::vector<S4DFloatVector> positions, std::vector<uint32_t> indices) {
  Mesh* m = new Mesh;
  m->m_primitiveType = type;
  m->m_primitiveCount = static_cast<int32_t>(indices.size() / 3);
  m->m_vertexCount = static_cast<uint32_t>(positions.size());
  m->m_indexCount = static_cast<uint32_t>(indices.size());
  for (const S4DFloatVector& p : positions) m->m_positions.Add(p);
  for (uint32_t i : indices) m->m_indices.Add(i);
  return m;
}

// Puts the hostile mesh of the test into the first buffer when asked.
class HostileController : public S3DMeshController {
 public:
  HostileController() : S3DMeshController(u"hostile") {}
  const Mesh* mesh = nullptr;
  void Write(S3DVertexBufferInterface* const* buffers, uint32_t count) {
    if (!mesh || count == 0) return;
    S3DPrimitiveBufferScope scope(buffers[0], mesh->m_primitiveType, mesh->m_indexCount, mesh->m_vertexCount);
    if (scope.GetAllocateResult() != 0) return;
    for (uint32_t i = 0; i < mesh->m_vertexCount && scope.Buffer().pvVertex; ++i)
      scope.Buffer().pvVertex[i] = mesh->m_positions[i];
    for (uint32_t i = 0; i < mesh->m_indexCount && scope.Buffer().pIndexedList; ++i)
      scope.Buffer().pIndexedList[i] = mesh->m_indices[i];
    scope.Add(nullptr, 0);
  }
  void GenerateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override {
    Write(buffers, count);
  }
  void UpdateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override {
    Write(buffers, count);
  }
};

// Every hostile mesh, from the static set and from a controller, through
// every mode and every step of the frame (refill, generation, merge,
// collision with and without instances, drawing): no step reads past what
// the mesh holds.
TEST_F(MeshBufferItemTest, HostileMeshesGoThroughEveryPathOfTheFrame) {
  const float nan = std::nanf(""), inf = INFINITY;
  const std::vector<S4DFloatVector> tri = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  struct Case {
    const char* name;
    int32_t type;
    std::vector<S4DFloatVector> positions;
    std::vector<uint32_t> indices;
  } const cases[] = {
      {"an index past the vertices", 4, tri, {0, 1, 1000000}},
      {"the largest index", 4, tri, {0xFFFFFFFFu, 1, 2}},
      {"indices not a whole triangle", 4, tri, {0, 1, 2, 0}},
      {"indices without vertices", 4, {}, {0, 1, 2}},
      {"vertices without indices", 4, tri, {}},
      {"a degenerate triangle", 4, {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}}, {0, 1, 2}},
      {"NaN and infinite positions", 4, {{nan, 0, 0, 0}, {inf, -inf, 0, 0}, {0, nan, inf, 0}}, {0, 1, 2}},
      {"a negative type", -1, tri, {0, 1, 2}},
      {"a huge type", 0x7FFFFFFF, tri, {0, 1, 2}},
      {"an unknown type", 99, tri, {0, 1, 2}},
  };
  const char16_t* modes[] = {u"static", u"updatable", u"dynamic"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char16_t* mode : modes) {
      SCOPED_TRACE(std::string(mode, mode + std::char_traits<char16_t>::length(mode)));
      Item* target = new Item;
      S3DMeshData source;
      source.AppendMesh(MeshOf(c.type, c.positions, c.indices));
      source.AppendMesh(Triangle(2));
      target->SetString(Item::propMeshData, source.GetText());
      auto* controller = new HostileController;
      controller->mesh = source.GetMeshAt(0);
      ASSERT_GE(target->AddController(controller), 0);
      target->SetString(Item::propDynamicMesh, mode);
      target->SetBoolean(Item::propEnableCollider, true);
      S3DMaterial material;
      target->SetMaterialAt(&material, u"m", 0);
      for (int round = 0; round < 2; ++round) {
        target->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
        target->OnPrepareToRender(0, 0);
        target->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
        target->RebuildCollision();
        S3DCollision scene;
        target->OnItemRenderCollision(nullptr, &scene);
        DrawRecorder recorder;
        target->OnItemRenderModel(nullptr, &recorder, 0, 0);
        target->SetBoolean(Item::propEnableInstancing, true);
        S4DFloatMatrix m;
        target->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
        target->RequestMeshUpdate();
      }
      S3DCollision scene;
      target->OnItemRenderCollision(nullptr, &scene);
      controller->mesh = nullptr;
      delete static_cast<S3DScene::Item*>(target);
    }
  }
}

// Every own property with a null text, a null buffer, a short buffer and
// values out of range: nothing is stored that breaks a later frame.
TEST_F(MeshBufferItemTest, NullTextsShortBuffersAndOutOfRangeValuesAreHarmless) {
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  item->SetString(Item::propMeshData, source.GetText());
  const std::u16string text = item->GetString(Item::propMeshData);
  for (uint32_t index = Item::kFirstOwnProperty; index < Item::kFirstOwnProperty + Item::kOwnPropertyCount + 3;
       ++index) {
    SCOPED_TRACE(index);
    item->SetString(index, nullptr);
    item->SetString(index, u"");
    item->SetString(index, u"\U0001F600\xD800");
    EXPECT_EQ(item->SetVectorX(index, nullptr, 100), 0u);
    // The binary ones refuse a block shorter than a header and answer no
    // part of theirs into a buffer of another size.
    const bool binary = index == Item::propMeshData || index == Item::propMeshData1 ||
                        index == Item::propMeshData2 || index == Item::propMeshData3 || index == Item::propInstancing;
    unsigned char small[8] = {};
    if (binary) {
      EXPECT_EQ(item->SetVectorX(index, small, sizeof small), 0u);
      EXPECT_EQ(item->GetVectorX(small, sizeof small, index), 0u);
    }
    item->SetInteger(index, INT32_MIN);
    item->SetInteger(index, INT32_MAX);
    item->SetScalar(index, std::nan(""));
    item->SetScalar(index, -INFINITY);
  }
  EXPECT_GE(item->GetMaterialCount(), 1);
  EXPECT_LE(item->GetMaterialCount(), 4);
  item->SetMaterialCount(4);
  for (int round = 0; round < 2; ++round) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnPrepareToRender(0, 0);
    item->RebuildCollision();
    DrawRecorder recorder;
    item->OnItemRenderModel(nullptr, &recorder, 0, 0);
  }
  // A second load of the same text, then a write -> read -> write.
  item->SetString(Item::propMeshData, text.c_str());
  item->SetString(Item::propMeshData, text.c_str());
  EXPECT_EQ(std::u16string(item->GetString(Item::propMeshData)), text);
  const uint32_t whole = item->GetVectorX(nullptr, 0, Item::propMeshData);
  std::vector<unsigned char> block(whole);
  ASSERT_EQ(item->GetVectorX(block.data(), whole, Item::propMeshData), whole);
  EXPECT_EQ(item->SetVectorX(Item::propMeshData3, block.data(), whole), whole);
  EXPECT_EQ(std::u16string(item->GetString(Item::propMeshData3)), text);
}

// Slot counts, material names and the frame on three threads: the slot
// arrays are changed and read only under the item's lock, materials
// resolved included.
TEST_F(MeshBufferItemTest, SlotCountsChangedOnTwoThreadsWhileFramesRun) {
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  const std::u16string text = source.GetText();
  item->SetBoolean(Item::propEnableCollider, true);
  std::atomic<bool> stop{false};
  auto resize = [&](int32_t a, int32_t b) {
    for (int i = 0; !stop && i < 300; ++i) {
      item->SetInteger(Item::propMaterialCount, (i & 1) ? a : b);
      item->SetString(Item::propMaterial2, (i & 2) ? u"lib#gold" : u"silver");
      item->SetString(Item::propMeshData1, text.c_str());
    }
  };
  std::thread first(resize, 1, 4), second(resize, 4, 2);
  for (int frame = 0; frame < 150; ++frame) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnPrepareToRender(0, 0);
    S3DCollision scene;
    item->OnItemRenderCollision(nullptr, &scene);
    DrawRecorder recorder;
    item->OnItemRenderModel(nullptr, &recorder, 0, 0);
    (void)item->GetString(Item::propMeshData1);
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_GE(item->GetMaterialCount(), 1);
}

// "instance_rot" with NaN and infinite speeds while another thread
// replaces the instance list and collects the collision: the turn goes in
// under the list's lock, the list stays whole, and a finite speed set
// afterwards gives a finite base rotation again.
TEST_F(MeshBufferItemTest, InstanceRotationWithBadSpeedsWhileTheListIsReplaced) {
  auto* ctl = new S3DCyclicMatrixController;
  ASSERT_GE(item->AddController(ctl), 0);
  ctl->SetString(1, u"no");
  ctl->SetBoolean(4, true);
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  item->SetString(Item::propMeshData, source.GetText());
  item->SetBoolean(Item::propEnableCollider, true);
  item->SetBoolean(Item::propEnableInstancing, true);
  S4DFloatMatrix m;
  item->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  item->GetInstancing().InsertInstance(1, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  auto blockOf = [&] {
    std::vector<unsigned char> block(item->GetVectorX(nullptr, 0, Item::propInstancing));
    EXPECT_EQ(item->GetVectorX(block.data(), uint32_t(block.size()), Item::propInstancing), block.size());
    return block;
  };
  const std::vector<unsigned char> two = blockOf();
  item->GetInstancing().InsertInstance(2, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  const std::vector<unsigned char> three = blockOf();
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; !stop && i < 300; ++i) {
      const std::vector<unsigned char>& block = (i & 1) ? two : three;
      EXPECT_EQ(item->SetVectorX(Item::propInstancing, block.data(), uint32_t(block.size())), block.size());
      S3DCollision scene;
      item->OnItemRenderCollision(nullptr, &scene);
      EXPECT_LE(scene.GetEntryCount(), 3u);
    }
  });
  const double speeds[] = {std::nan(""), INFINITY, -INFINITY, 1e308, 90};
  for (int t = 0; t < 300; ++t) {
    ctl->SetScalar(6, speeds[t % 5]);
    ctl->OnTimer(nullptr, item, 10 * t);
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  }
  stop = true;
  editor.join();
  const uint32_t n = item->GetInstancing().GetInstanceCount();
  EXPECT_TRUE(n == 2 || n == 3) << n;
  ctl->SetScalar(6, 90);
  ctl->OnTimer(nullptr, item, 1000);
  S3DMatrix base;
  item->GetMatrix(base, Item::propInstanceRotate);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(base.m[i][j])) << i << j;
}

// Removes itself (and adds a triangle controller) from inside its own
// generation, then writes its mesh: the removal waits for the walk to end.
// Controllers live in the engine's heap, out of the sanitizer's sight: the
// destructor tells whether it ran inside a call.
class SelfRemovingController : public TriangleController {
 public:
  static inline std::atomic<int> s_inCall{0}, s_deletedInCall{0}, s_calls{0};
  ~SelfRemovingController() override {
    if (s_inCall) ++s_deletedInCall;
  }
  void GenerateMesh(S3DScene* scene, S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override {
    ++s_inCall;
    ++s_calls;
    item->RemoveController(static_cast<uint32_t>(item->IndexOfController(this)));
    item->AddController(new TriangleController);
    if (!s_deletedInCall) TriangleController::GenerateMesh(scene, item, buffers, count);
    --s_inCall;
  }
  void UpdateMesh(S3DScene* scene, S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                  uint32_t count) override {
    GenerateMesh(scene, item, buffers, count);
  }
};

// Controllers removed and added from inside a generation and from another
// thread while frames generate: no controller is deleted during its call
// or while the walk may still reach it.
TEST_F(MeshBufferItemTest, ControllersRemovedDuringGenerationLiveUntilTheWalkEnds) {
  const char16_t* modes[] = {u"dynamic", u"updatable", u"static"};
  for (const char16_t* mode : modes) {
    SCOPED_TRACE(std::string(mode, mode + std::char_traits<char16_t>::length(mode)));
    while (item->GetControllerCount()) item->RemoveController(0);
    ASSERT_GE(item->AddController(new SelfRemovingController), 0);
    item->SetString(Item::propDynamicMesh, mode);
    item->RequestMeshUpdate();
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
    item->RequestMeshUpdate();
    item->OnPrepareToRender(0, 0);
    EXPECT_EQ(SelfRemovingController::s_deletedInCall, 0);
    item->ProcessPendingControllers();
    for (uint32_t i = 0; i < item->GetControllerCount(); ++i)
      EXPECT_EQ(dynamic_cast<SelfRemovingController*>(item->GetController(i)), nullptr) << i;
  }
  SelfRemovingController::s_deletedInCall = 0;
  // The removal and the addition asked for during one generation are
  // resolved before the next: the removed controller is not called again,
  // the added one is.
  while (item->GetControllerCount()) item->RemoveController(0);
  ASSERT_GE(item->AddController(new SelfRemovingController), 0);
  item->SetString(Item::propDynamicMesh, u"dynamic");
  SelfRemovingController::s_calls = 0;
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  EXPECT_EQ(SelfRemovingController::s_calls, 1);
  ASSERT_EQ(item->GetControllerCount(), 1u);
  auto* added = dynamic_cast<TriangleController*>(item->GetController(0));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->generated, 1);

  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; !stop && i < 300; ++i) {
      item->AddController(new TriangleController);
      if (item->GetControllerCount() > 2) item->RemoveController(0);
    }
  });
  for (int frame = 0; frame < 300; ++frame) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
    item->OnPrepareToRender(0, 0);
  }
  stop = true;
  editor.join();
}

// The hostile meshes drawn for real by the software renderer into a small
// target, once and per instance (NaN and huge instance matrices among
// them): the rasteriser never reads past what a mesh holds.
TEST_F(MeshBufferItemTest, HostileMeshesDrawnByTheSoftwareRenderer) {
  // The renderer's workers are stock threads, kept for the process: given
  // back before each count (the item made again after the first).
  delete static_cast<S3DScene::Item*>(item);
  MSystem::SThread::ReleaseStockThreads();
  m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  item = new Item;
  const float nan = std::nanf(""), inf = INFINITY;
  S3DMeshData source;
  const std::vector<S4DFloatVector> tri = {{0, 0, 10, 0}, {8, 0, 10, 0}, {0, 8, 10, 0}};
  source.AppendMesh(MeshOf(4, tri, {0, 1, 1000000}));
  source.AppendMesh(MeshOf(4, tri, {0xFFFFFFFFu, 1, 2, 0}));
  source.AppendMesh(MeshOf(4, {{nan, 0, 10, 0}, {inf, -inf, 10, 0}, {0, nan, inf, 0}}, {0, 1, 2}));
  source.AppendMesh(MeshOf(4, tri, {0, 1, 2}));
  item->SetString(Item::propMeshData, source.GetText());
  S3DSurfaceAttribute attribute;
  S3DMaterial material(attribute);
  item->SetMaterialAt(&material, u"m", 0);
  auto draw = [&] {
    std::unique_ptr<MGLImage> target(new MGLImage), zbuffer(new MGLImage);
    ASSERT_EQ(target->CreateImage(16, 16, formatARGB, 32, 0), 0);
    ASSERT_EQ(zbuffer->CreateImage(16, 16, formatARGB, 32, 0), 0);
    S3DSoftwareRenderer renderer;
    const float screen[3] = {0.0f, 0.0f, 10.0f};
    renderer.SetProjectionScreen(screen, 1.0, 1.0);
    ASSERT_EQ(renderer.AttachTargetImage(target.get(), zbuffer.get(), nullptr), 0);
    renderer.Begin3DRenderer(0);
    item->OnItemRenderModel(nullptr, &renderer, 0, 0);
    renderer.End3DRenderer(0);
    renderer.Finish();
    renderer.DetachTargetImage();
  };
  const char16_t* modes[] = {u"static", u"dynamic"};
  for (const char16_t* mode : modes) {
    item->SetString(Item::propDynamicMesh, mode);
    for (bool instanced : {false, true}) {
      SCOPED_TRACE(instanced);
      item->SetBoolean(Item::propEnableInstancing, instanced);
      if (instanced && item->GetInstancing().GetInstanceCount() == 0) {
        S4DFloatMatrix m, bad;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) bad.m[i][j] = (i + j) & 1 ? nan : 1e30f;
        item->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
        item->GetInstancing().InsertInstance(1, bad, S3DColor{0xFFFFFFFFu, 0}, nullptr);
      }
      item->RequestMeshUpdate();
      item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      draw();
    }
  }
  MSystem::SThread::ReleaseStockThreads();
}

// The frame step and the prepare event on two threads (instances collected
// by both, controllers called by both): every path takes the controller
// list's lock before the item's, so neither waits on the other for good.
// A watchdog ends the process if they do.
TEST_F(MeshBufferItemTest, FrameStepAndPrepareOnTwoThreadsNeverWaitOnEachOther) {
  auto* controller = new TriangleController;
  ASSERT_GE(item->AddController(controller), 0);
  item->SetString(Item::propDynamicMesh, u"dynamic");
  std::atomic<int> done{0};
  std::thread watchdog([&] {
    for (int waited = 0; done < 2; ++waited) {
      if (waited > 2000) {
        std::fprintf(stderr, "frame step and prepare event wait on each other\n");
        std::abort();
      }
      platform::Sleep(10);
    }
  });
  std::thread preparer([&] {
    for (int i = 0; i < 300; ++i) item->OnPrepareToRender(0, 0);
    ++done;
  });
  for (int frame = 0; frame < 300; ++frame) {
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
  }
  ++done;
  preparer.join();
  watchdog.join();
}

// A slot's own set written into and read from its own property (a set
// merged into itself through the item): the meshes stay as they were.
TEST_F(MeshBufferItemTest, ASlotSetReadFromAndWrittenToItsOwnProperty) {
  S3DMeshData source;
  source.AppendMesh(Triangle(1));
  source.AppendMesh(Triangle(2));
  item->SetString(Item::propMeshData, source.GetText());
  S3DMeshData* own = item->GetMeshDataAt(0);
  const std::u16string text = own->GetText();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(own->WriteToParameter(*item, Item::propMeshData), item->GetVectorX(nullptr, 0, Item::propMeshData));
    EXPECT_TRUE(own->ReadFromParameter(*item, Item::propMeshData));
    item->SetString(Item::propMeshData, item->GetString(Item::propMeshData));
  }
  ASSERT_EQ(item->GetMeshDataAt(0)->GetMeshCount(), 2u);
  EXPECT_EQ(std::u16string(item->GetString(Item::propMeshData)), text);
}

// Sorting and culling with NaN, infinite and reversed limits over NaN and
// huge instances, drawn from the render list and collided: every sort and
// cull mode keeps the render list inside the instance list.
TEST_F(MeshBufferItemTest, SortingAndCullingWithBadLimitsOverBadInstances) {
  S3DMeshData source;
  source.AppendMesh(Triangle(0));
  item->SetString(Item::propMeshData, source.GetText());
  S3DSurfaceAttribute attribute;
  S3DMaterial material(attribute);
  item->SetMaterialAt(&material, u"m", 0);
  item->SetBoolean(Item::propEnableInstancing, true);
  item->SetBoolean(Item::propEnableCollider, true);
  const float nan = std::nanf("");
  for (int i = 0; i < 40; ++i) {
    S4DFloatMatrix m;
    m.m[0][3] = i % 3 == 0 ? nan : i % 3 == 1 ? 1e38f : -float(i);
    m.m[2][3] = i % 4 == 0 ? -INFINITY : float(i);
    item->GetInstancing().InsertInstance(uint32_t(i), m, S3DColor{(uint32_t(i * 7) << 24) | 0xFFFFFFu, 0}, nullptr);
  }
  const double limits[][4] = {{std::nan(""), std::nan(""), std::nan(""), std::nan("")},
                              {INFINITY, -INFINITY, -1e308, 1e308},
                              {100, 1, 0, -90},
                              {0, 0, 0, 0}};
  const char16_t* sorts[] = {u"no_sorting", u"only_transparenct", u"all_items"};
  const char16_t* culls[] = {u"no_culling", u"by_z", u"by_frustum"};
  S3DScene scene;
  for (const auto& l : limits) {
    item->SetScalar(Item::propCullingNearZ, l[0]);
    item->SetScalar(Item::propCullingFarZ, l[1]);
    item->SetScalar(Item::propCullingOffset, l[2]);
    item->SetScalar(Item::propCullingAngleGap, l[3]);
    for (const char16_t* sort : sorts) {
      for (const char16_t* cull : culls) {
        item->SetString(Item::propSortingMethod, sort);
        item->SetString(Item::propCullingMethod, cull);
        item->OnUpdateFrame(&scene);
        item->OnItemRenderEvent(&scene, S3DScene::phasePrerender2);
        DrawRecorder recorder;
        item->OnItemRenderModel(&scene, &recorder, 0, 0);
        for (const auto& d : recorder.draws) EXPECT_LE(d.instances, 40);
        S3DCollision collision;
        item->OnItemRenderCollision(&scene, &collision);
        EXPECT_LE(collision.GetEntryCount(), 40u);
      }
    }
  }
}

// Written into a composition element, read into a new item, written again:
// every slot's meshes (every array kind, the editor format in one), the
// material names, the mode and the instance list come back, and the second
// element is the first.
TEST_F(MeshBufferItemTest, AnItemWrittenReadAndWrittenAgainKeepsEverySlot) {
  composer_test::TestComposer composer;
  item->SetMaterialCount(3);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    S3DMeshData set;
    if (slot == 1) set.SetHeader({S3DMeshData::kEditorFormat, 0});
    Mesh* m = Triangle(float(slot));
    m->m_name = slot == 2 ? u"\U0001F600" : u"tri";
    for (uint32_t i = 0; i < 3; ++i) {
      m->m_normals.Add(S4DFloatVector{0, 0, 1, 0});
      m->m_texCoords.Add(S2DFloatVector{0.5f, 0.5f});
      m->m_colors.Add(S3DColor{0xFF00FF00u, 0});
    }
    const unsigned char bytes[5] = {9, 8, 7, 6, 5};
    m->SetAttribute(u"ex_attr0", bytes, 5);
    set.AppendMesh(m);
    item->SetString(Item::propMeshData + 2 * slot, set.GetText());
    item->SetString(Item::propMaterial + 2 * slot, slot == 1 ? u"lib#\u91d1" : u"plain");
  }
  item->SetString(Item::propDynamicMesh, u"updatable");
  S4DFloatMatrix m;
  item->GetInstancing().InsertInstance(0, m, S3DColor{0xFFFFFFFFu, 0}, nullptr);
  item->GetInstancing().SaveInstanceText();
  MSystem::SXMLDocument element;
  ASSERT_EQ(item->WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* root = nullptr;
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
  ASSERT_NE(root, nullptr);
  Item* second = new Item;
  ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *root), 0);
  EXPECT_EQ(second->GetMaterialCount(), 3);
  EXPECT_EQ(second->GetMeshMode(), Item::meshUpdatable);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(std::u16string(second->GetString(Item::propMeshData + 2 * slot)),
              std::u16string(item->GetString(Item::propMeshData + 2 * slot)));
    EXPECT_EQ(std::u16string(second->GetMaterialNameAt(slot)), std::u16string(item->GetMaterialNameAt(slot)));
  }
  EXPECT_EQ(second->GetMeshDataAt(1)->GetHeader()->format, S3DMeshData::kEditorFormat);
  EXPECT_EQ(second->GetInstancing().GetInstanceCount(), 1u);
  MSystem::SXMLDocument again;
  ASSERT_EQ(second->WriteElement(0, again, 0), 0);
  EXPECT_EQ(composer_test::XmlText(again), text);
  delete static_cast<S3DScene::Item*>(second);
}

// An instance supplier that records, whenever its instances are gathered,
// whether the item's instance list is held by the gathering thread (another
// thread then cannot take it).
class LockProbeController : public S3DSceneComposer::Controller, public S3DInstancingEntryInterface {
  ZSL_DECLARE_CLASS(LockProbeController, S3DSceneComposer::Controller)
 public:
  LockProbeController() : Controller(u"lock_probe") {}
  using Controller::operator new;
  using Controller::operator delete;
  S3DItemInstancingSerializer* list = nullptr;
  int gathered = 0, unheld = 0;
  uint32_t GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) override {
    ++gathered;
    bool taken = false;
    std::thread other([&] {
      taken = list->GetLock().TryLock();
      if (taken) list->GetLock().Unlock();
    });
    other.join();
    if (taken) ++unheld;
    matrices = &m_matrix;
    colors = &m_color;
    return 1;
  }

 private:
  S4DFloatMatrix m_matrix;
  S3DColor m_color{0xFFFFFFFFu, 0};
};
S3D_IMPLEMENT_INSTANCING_MIXIN(LockProbeController, "LockProbeController", nullptr, S3DInstancingEntryInterface)

// Every gathering of the generated instances, the reload step's (apply
// mode 3) included, runs under the instance list's lock, so a frame drawing
// them on another thread never sees the lists half rebuilt.
TEST_F(MeshBufferItemTest, InstancesAreGatheredUnderTheListsLockOnEveryPath) {
  auto* probe = new LockProbeController;
  probe->list = &item->GetInstancing();
  ASSERT_GE(item->AddController(probe), 0);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  item->OnPrepareToRender(0, 0);
  item->ApplyParameters(0.0, 3);
  EXPECT_GE(probe->gathered, 3);
  EXPECT_EQ(probe->unheld, 0);
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  EXPECT_EQ(item->GetInstancing().GetGeneratedInstances(matrices, colors), 1u);
}
}  // namespace
}  // namespace MirelGL
