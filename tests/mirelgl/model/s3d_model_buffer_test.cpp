// The model buffer: its tables and the reference-model redirection,
// markers, physics materials and states, watermarks, bounds, drawing with
// the placement, the view test, device commits, instances, clearing and
// copies.
#include "common/mirelgl/model/s3d_model_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_buffer_test {

using namespace MirelGL;
using ModelTest::ExpectNear;
using ModelTest::Grid;

// Copies the characters so that EXPECT_EQ compares contents instead of addresses. Null becomes
// "(null)", because building a std::u16string from a null pointer is undefined; a missing name
// then shows up as an ordinary mismatch.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// Gives each test a fresh model. The model is created after the base class's SetUp and deleted
// before its TearDown, so its whole lifetime lies inside whatever the base class does around a
// test. Objects local to a test body are already destroyed by the time TearDown deletes the model.
class ModelBufferTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Registers the bone in two independent places: the name table, through AddBoneAs, and the tree,
  // through AddSpace. A null parent hangs it from the root bone. The tests never delete a bone
  // made here; the two deleted by hand further down were put in the tree but not in the table.
  static S3DModelBoneSpace* Bone(S3DModelBuffer* m, const char16_t* name, S3DModelBoneSpace* parent,
                                 S3DVector position = {}) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(m);
    bone->SetLocalPosition(position);
    m->AddBoneAs(name, bone);
    (parent ? parent : &m->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // Builds triangles that share no vertices: index i is simply i, so 2 triangles give 6 positions
  // and 6 indices. The positions double as normals. A failing ASSERT here returns from this helper
  // alone, and the calling test goes on.
  static void AddTriangles(S3DModelBuffer* m, uint32_t triangles, float z = 0.0f) {
    const auto p = Grid(3 * triangles, z);
    std::vector<uint32_t> index(3 * triangles);
    for (uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    ASSERT_EQ(m->AddIndexedTriangleList(nullptr, 0, triangles, 3 * triangles, p.data(), p.data(), nullptr, nullptr,
                                        index.data()),
              0);
  }
  // The marker is handed to AddMarkerAs and not deleted by the tests afterwards. The differing
  // radii let a test tell which marker it got back.
  static S3DModelData::MarkerInfo* Marker(float radius) {
    auto* marker = new S3DModelData::MarkerInfo;
    marker->radius = radius;
    return marker;
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(ModelBufferTest, MarkerAccessorsStopAtTheCount) {
  // Added as b, then a, yet read back below with a at index 0: the table is ordered by name, not
  // by insertion.
  model->AddMarkerAs(u"b", Marker(2));
  model->AddMarkerAs(u"a", Marker(1));
  ASSERT_EQ(model->GetMarkerCount(), 2u);
  EXPECT_EQ(Text(model->GetMarkerIdentityAt(0)), u"a");
  EXPECT_EQ(model->GetMarkerAt(1)->radius, 2.0f);
  EXPECT_EQ(model->GetMarkerAs(u"a")->radius, 1.0f);
  // Index 2 equals the count, the first one past the end. Both accessors answer null there, as the
  // lookup of an unknown name does.
  EXPECT_EQ(model->GetMarkerIdentityAt(2), nullptr);
  EXPECT_EQ(model->GetMarkerAt(2), nullptr);
  EXPECT_EQ(model->GetMarkerAs(u"c"), nullptr);
  const S3DModelData::MarkerInfo defaults;
  EXPECT_EQ(defaults.collider_index, -1);
  EXPECT_EQ(defaults.q0, 1.0f);
  EXPECT_EQ(defaults.dz, 1.0f);
  EXPECT_EQ(defaults.length, 1.0f);
}

TEST_F(ModelBufferTest, BoneTableNamesItsBonesAndFindsThemBack) {
  S3DModelBoneSpace* a = Bone(model, u"arm", nullptr);
  S3DModelBoneSpace* b = Bone(model, u"back", a);
  EXPECT_EQ(model->GetBoneAs(u"arm"), a);
  EXPECT_EQ(Text(a->GetName()), u"arm");
  // Looks up the table entry from the bone pointer, the reverse of GetBoneAs. The root bone is
  // part of the model but has no table entry, so it yields null.
  const MSystem::SStrSortElement* entry = model->GetBoneIdentityOf(b);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Text(entry->m_strTag.GetString()), u"back");
  EXPECT_EQ(model->GetBoneIdentityOf(&model->GetRootBone()), nullptr);
  EXPECT_TRUE(model->HasBones());
  // The flags go on the nested bone, two levels below the root, so a reset that reached no further
  // than the root's direct children would fail here.
  b->SetFlags(3, 0);
  model->ResetBoneTree();
  EXPECT_EQ(b->GetFlags(), 0u);
  EXPECT_FALSE(model->HasPhysicsBones());
  // The model's answer is checked after an explicit RefreshPhysicsFlag, first with the bone flag
  // set and then with it cleared. The refresh must therefore be able to lower the flag again, not
  // just raise it.
  b->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  model->RefreshPhysicsFlag();
  EXPECT_TRUE(model->HasPhysicsBones());
  b->SetBoneFlags(0);
  model->RefreshPhysicsFlag();
  EXPECT_FALSE(model->HasPhysicsBones());
  EXPECT_FALSE(model->IsBoneMatrixDirty());
  model->InvalidateBoneMatrices();
  EXPECT_TRUE(model->IsBoneMatrixDirty());
}

TEST_F(ModelBufferTest, PhysicsMaterialsReachTheirBonesAndOnlyExistingEntries) {
  S3DModelBoneSpace* hair = Bone(model, u"hair", nullptr);
  S3DModelBoneSpace* tail = Bone(model, u"tail", nullptr);
  S3DModelBoneSpace* plain = Bone(model, u"plain", nullptr);
  hair->SetPhysicsMaterialName(u"soft");
  // Differs from the other bone's material name in case alone. Setting "soft" must leave this bone
  // untouched, so names are matched case-sensitively.
  tail->SetPhysicsMaterialName(u"Soft");
  S3DBonePhysicsParameters p;
  p.elasticity = 0.25;
  p.ex_flags1 = 0x10000;
  model->SetPhysicsMaterial(u"soft", p);
  EXPECT_EQ(hair->GetPhysicsParameters().elasticity, 0.25);
  EXPECT_EQ(hair->GetPhysicsParameters().ex_flags1, 0x10000u);
  // Still the elasticity the bone had before the call, since nothing has been set on it yet.
  EXPECT_EQ(tail->GetPhysicsParameters().elasticity, 0.9);
  // Setting parameters for a name without a table entry reaches the matching bones but does not
  // create the entry.
  EXPECT_EQ(model->GetPhysicsMaterialCount(), 0u);
  // A null name matches bones without a material name.
  model->SetPhysicsMaterial(nullptr, p);
  EXPECT_EQ(plain->GetPhysicsParameters().elasticity, 0.25);

  // With an entry in place, the same setter updates both the entry and the bones that carry its
  // name. Hardness is the witness, because it was not changed in the earlier calls.
  model->AddPhysicsMaterialAs(u"Soft", new S3DModelBuffer::PhysicsMaterial);
  p.hardness = 0.75;
  model->SetPhysicsMaterial(u"Soft", p);
  EXPECT_EQ(model->GetPhysicsMaterialAs(u"Soft")->hardness, 0.75);
  EXPECT_EQ(tail->GetPhysicsParameters().hardness, 0.75);

  // Removing the entry also erases the material name from the bones that used it. The bone named
  // "soft" keeps its own, by the same case-sensitive match.
  model->RemovePhysicsMaterial(u"Soft");
  EXPECT_EQ(model->GetPhysicsMaterialCount(), 0u);
  EXPECT_TRUE(tail->GetPhysicsMaterialName().IsEmpty());
  EXPECT_EQ(Text(hair->GetPhysicsMaterialName().GetString()), u"soft");
}

TEST_F(ModelBufferTest, PhysicsStatesCopyByNameAndExport) {
  S3DModelBoneSpace* a = Bone(model, u"a", nullptr);
  S3DModelBoneSpace* b = Bone(model, u"b", nullptr);
  // This second model has bone a but no bone b, so the copy below has one bone to match and one to
  // leave alone.
  S3DModelBuffer other;
  S3DModelBoneSpace* oa = Bone(&other, u"a", nullptr);
  S3DBonePhysicsState state = oa->GetPhysicsState();
  state.velocity = S3DVector{1, 2, 3};
  state.contactCountdown = 4;
  // The state was changed in a local copy, so it has to be written back before the bone sees it.
  oa->SetPhysicsState(state);
  model->CopyBonePhysicsState(other.GetBoneTable());
  EXPECT_EQ(a->GetPhysicsState().contactCountdown, 4);
  // A bone without a namesake in the source table keeps its state.
  EXPECT_EQ(b->GetPhysicsState().contactCountdown, 0);

  MSystem::SStrSortObjectArray<S3DBonePhysicsState> states;
  model->ExportBonePhysicsState(states);
  // The export holds one state per named bone, including b, which the first copy did not touch.
  // Its velocity for a shows that the earlier copy carried more than the countdown.
  ASSERT_EQ(states.GetLength(), 2u);
  ExpectNear(states.Find(u"a")->velocity, S3DVector{1, 2, 3});
  states.Find(u"b")->contactCountdown = 2;
  // The same call also accepts an exported array, so states can be taken out, edited by name and
  // put back. Here b finally receives a value, 2.
  model->CopyBonePhysicsState(states);
  EXPECT_EQ(b->GetPhysicsState().contactCountdown, 2);
}

TEST_F(ModelBufferTest, CommittedRangesMoveTheWatermarkPastThem) {
  ASSERT_EQ(model->SetPositionCount(10), 0);
  // Positions created by growing the pool read as zero, including the last one.
  EXPECT_EQ(*model->GetPosition(9), S4DFloatVector{});
  struct Row {
    uint32_t watermark, first, count, expected;
  };
  // Each row gives the starting watermark, the committed range and the watermark expected
  // afterwards. A range moves it only if it starts at or below the watermark and ends beyond it.
  // For {3, 2, 3} the range covers 2 to 4 and the result is 5. For {4, 2, 30} the end, 32, is cut
  // to the pool size of 10.
  const Row rows[] = {
      {0, 2, 3, 0},    // watermark before first: unchanged
      {3, 2, 3, 5},    // inside: first + count
      {2, 2, 3, 5},    // at first
      {4, 2, 30, 10},  // clamped to the pool
      {7, 2, 3, 7},    // already past the range
      {10, 10, 5, 10}, // first outside the pool
  };
  for (const Row& row : rows) {
    // The watermark is put at row.watermark by updating a record that
    // starts there (or at 7, then committing up to it).
    S3DModelBuffer m;
    m.SetPositionCount(10);
    m.SetNormalCount(10);
    const auto p = Grid(10);
    const uint32_t index[] = {0, 1, 2};
    // The vertex pointers point into the model's own pools, so the record starts at that pool
    // index instead of appending new vertices. With 4, the triangle occupies 4, 5 and 6. The start
    // is capped at 7, the last index from which three vertices still fit in a pool of ten.
    ASSERT_EQ(m.AddIndexedTriangleList(nullptr, 0, 1, 3, m.GetPosition(row.watermark < 8 ? row.watermark : 7),
                                       m.GetNormal(row.watermark < 8 ? row.watermark : 7), nullptr, nullptr, index),
              0);
    // Raises both watermarks to the end of the pools first, so that the drop caused by the
    // following update can be seen.
    m.CommitPositions(0, 10);
    m.CommitNormals(0, 10);
    // Rewriting the record's vertices pulls both watermarks back to the record's first vertex,
    // which is how the loop places them.
    ASSERT_EQ(m.UpdateIndexedTriangleList(0, 0, 1, 3, p.data(), p.data(), nullptr, nullptr, nullptr), 0);
    const uint32_t lowered = row.watermark < 8 ? row.watermark : 7;
    ASSERT_EQ(m.GetPositionWatermark(), lowered);
    // Needed for the row with watermark 10, which the update alone cannot produce: it lands on 7,
    // and committing 7 with a count of 3 brings it to 10.
    if (row.watermark >= 8) {
      m.CommitPositions(lowered, row.watermark - lowered);
      m.CommitNormals(lowered, row.watermark - lowered);
    }
    ASSERT_EQ(m.GetPositionWatermark(), row.watermark);
    // The step under test; everything before it in the loop only puts the watermarks where the row
    // wants them.
    m.CommitPositions(row.first, row.count);
    m.CommitNormals(row.first, row.count);
    EXPECT_EQ(m.GetPositionWatermark(), row.expected) << row.watermark << " " << row.first << " " << row.count;
    EXPECT_EQ(m.GetNormalWatermark(), row.expected);
  }
}

TEST_F(ModelBufferTest, MeshAndBoneBounds) {
  // The extremes are spread over the vertices: the smallest x, y and z come from three different
  // points, so the bounds must be taken per component.
  const std::vector<S4DFloatVector> p = {{-1, 2, 0, 1}, {3, -4, 5, 1}, {0, 0, -6, 1}};
  const uint32_t index[] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, index), 0);
  S3DFloatVector lo, hi;
  ASSERT_TRUE(model->GetMeshBounds(lo, hi, 0));
  EXPECT_EQ(lo.x, -1.0f);
  EXPECT_EQ(lo.y, -4.0f);
  EXPECT_EQ(lo.z, -6.0f);
  EXPECT_EQ(hi.x, 3.0f);
  EXPECT_EQ(hi.y, 2.0f);
  EXPECT_EQ(hi.z, 5.0f);
  // A pool cut short: the bounds cover what is left.
  ASSERT_EQ(model->SetPositionCount(2), 0);
  ASSERT_TRUE(model->GetMeshBounds(lo, hi, 0));
  // The third vertex, with z of -6, is gone; the remaining z values are 0 and 5.
  EXPECT_EQ(lo.z, 0.0f);
  ASSERT_EQ(model->SetPositionCount(0), 0);
  EXPECT_FALSE(model->GetMeshBounds(lo, hi, 0));
  // hi.x was 3 from the earlier call, so a failed query also overwrites the outputs with zero
  // instead of leaving old values behind.
  EXPECT_EQ(hi.x, 0.0f);
  // Mesh 5 does not exist, which is reported the same way as a mesh without positions.
  EXPECT_FALSE(model->GetMeshBounds(lo, hi, 5));

  S3DVector min, max;
  // A model with no bones but the root gives a box collapsed to the origin.
  model->GetBoneBounds(min, max);
  ExpectNear(min, S3DVector{});
  ExpectNear(max, S3DVector{});
  S3DModelBoneSpace* a = Bone(model, u"a", nullptr, S3DVector{2, 1, 1});
  // The handle counts as a second point of the bone, relative to its position: (2, 1, 1) plus (0,
  // 3, 0) gives (2, 4, 1), the expected maximum. The minimum stays at the origin although neither
  // of these points lies there, so the box also takes in the root.
  a->SetBoneHandle(S3DVector{0, 3, 0});
  model->GetBoneBounds(min, max);
  ExpectNear(min, S3DVector{});
  ExpectNear(max, S3DVector{2, 4, 1});
}

TEST_F(ModelBufferTest, RenderingPlacesTheModelBetweenPushAndPop) {
  AddTriangles(model, 2);
  S3DModelBoneSpace& placement = model->GetPlacementSpace();
  placement.SetLocalMatrix(S3DMatrix(2, 2, 2));
  placement.SetLocalPosition(S3DVector{1, 0, 0});
  // The offset is added to the placement's position, not scaled by the matrix of 2: (1, 0, 0) and
  // (0, 0, 5) must arrive as (1, 0, 5).
  placement.SetBoneOffset(S3DVector{0, 0, 5});
  // Marked dirty on purpose, so that the check after drawing shows that rendering brings the bone
  // matrices up to date.
  model->InvalidateBoneMatrices();
  ModelTest::LoggingTarget target;
  EXPECT_EQ(model->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  // The least that can be logged is push, append, one draw and pop. The placement must be appended
  // after the push and before the draw, and the pop must come last, or it would leak into whatever
  // is drawn next.
  ASSERT_GE(target.log.size(), 4u);
  EXPECT_EQ(target.log.front(), "push");
  EXPECT_EQ(target.log[1], "append");
  EXPECT_EQ(target.log.back(), "pop");
  EXPECT_EQ(target.MeshesDrawn(), 1u);
  ExpectNear(target.appendedMatrix, S3DMatrix(2, 2, 2));
  ExpectNear(target.appendedPosition, S3DVector{1, 0, 5});
  EXPECT_FALSE(model->IsBoneMatrixDirty());
  EXPECT_EQ(model->RenderBufferTo(nullptr, 0, 0, 0, -1, 0, nullptr, nullptr), 3);
}

TEST_F(ModelBufferTest, ViewTestWidensTheRadiusAroundThePlacedCentre) {
  AddTriangles(model, 1);
  S3DFloatVector centre;
  const double radius = model->GetRenderVertexBuffer()->GetCircumscribedSphere(centre);
  ASSERT_GT(radius, 0.0);
  model->GetPlacementSpace().SetLocalPosition(S3DVector{10, 0, 0});
  model->GetPlacementSpace().SetBoneOffset(S3DVector{0, 20, 0});
  ModelTest::SphereContext context;
  // The context returns a preset answer and records the sphere it was asked about, so both the
  // question and the passing on of the answer can be checked.
  context.answer = false;
  EXPECT_FALSE(model->IsModelIntoView(&context, 0.5, 2.0));
  ASSERT_TRUE(context.asked);
  // Position and offset both shift the mesh's own centre: x by 10 and y by 20.
  ExpectNear(context.askedCentre, S3DVector{centre.x + 10.0, centre.y + 20.0, centre.z}, 1e-6);
  // The first margin is relative and the second absolute: the radius grows by half of itself, then
  // by 2.
  EXPECT_NEAR(context.askedRadius, 1.5 * radius + 2.0, 1e-9);
  context.answer = true;
  EXPECT_TRUE(model->IsModelIntoView(&context, 0.0, 0.0));
  // Without a context there is nothing to ask, and the model counts as not in view.
  EXPECT_FALSE(model->IsModelIntoView(nullptr, 0.0, 0.0));
}

TEST_F(ModelBufferTest, DeviceCommitsGoThroughTheRenderBuffer) {
  AddTriangles(model, 1);
  ModelTest::CommitDevice device;
  EXPECT_EQ(model->CommitToDevice(&device, 250), 0);
  // Both sides are brought to the same interface type before comparing, since the addresses of
  // different base subobjects of one object can differ.
  EXPECT_EQ(static_cast<S3DVertexBufferInterface*>(device.committed), model->GetRenderVertexBuffer());
  EXPECT_EQ(device.commitTimeout, 250);
  EXPECT_EQ(model->ReleaseDeviceResources(&device), 0);
  EXPECT_EQ(static_cast<S3DVertexBufferInterface*>(device.released), model->GetRenderVertexBuffer());
  // The release takes no timeout from the caller; the device is given 1. The commit above passes
  // the caller's 250 through unchanged.
  EXPECT_EQ(device.releaseTimeout, 1);
  EXPECT_EQ(model->CommitToDevice(nullptr, 0), 3);
}

TEST_F(ModelBufferTest, OwnerItemIsOnlyAnItem) {
  auto* item = new S3DScene::Item;
  auto* space = new S3DScene::Space;
  model->SetOwnerItem(item);
  EXPECT_EQ(model->GetOwnerItem(), item);
  delete item;  // the reference lets go with it
  EXPECT_EQ(model->GetOwnerItem(), nullptr);
  model->SetOwnerItem(space);
  // A Space is not accepted as an owner item, so the getter answers null even though the setter
  // took the pointer.
  EXPECT_EQ(model->GetOwnerItem(), nullptr);
  model->SetOwnerItem(nullptr);
  // The model does not own what it is given here, so the test deletes it, after taking the
  // reference off the model.
  delete space;
}

TEST_F(ModelBufferTest, TablesOfAnInstanceAreThoseOfItsReference) {
  // A local that is destroyed before TearDown deletes the model, so the instance outlives its
  // reference model.
  S3DModelBuffer source;
  AddTriangles(&source, 1);
  AddTriangles(&source, 1, 1.0f);
  auto* group = new S3DModelBuffer::MeshGroup;
  group->iFirstMesh = 1;
  group->countMesh = 1;
  group->centre[2] = 4.5;
  source.AddMeshGroupAs(u"body", group);
  source.AddMarkerAs(u"hand", Marker(3));
  auto* division = new S3DModelBuffer::MeshDivision;
  division->AddName(u"upper");
  division->AddName(u"lower");
  source.AddMeshDivisionAs(u"div", division);

  ASSERT_EQ(model->AttachReferenceModel(&source), 0);
  EXPECT_EQ(model->GetReferenceModel(), &source);
  EXPECT_EQ(model->GetMeshGroupAs(u"body"), group);
  // Mesh 1 is covered by the group of exactly one mesh in the source. The general search follows
  // the reference model, while the "own" variant looks in the instance's table and finds nothing.
  EXPECT_EQ(model->FindSingleMeshGroup(1), group);
  EXPECT_EQ(model->FindOwnSingleMeshGroup(1), nullptr);
  EXPECT_EQ(model->GetMarkerAs(u"hand")->radius, 3.0f);
  EXPECT_EQ(model->GetMarkerCount(), 1u);
  // Redirection holds for writing too: a marker added through the instance ends up in the source,
  // raising its count to 2.
  model->AddMarkerAs(u"foot", Marker(4));
  EXPECT_EQ(source.GetMarkerCount(), 2u);
  EXPECT_EQ(model->GetMeshDivisionAs(u"div"), division);

  MSystem::SObjectArray<MSystem::SString> names;
  names.Add(new MSystem::SString(u"UPPER"));
  names.Add(new MSystem::SString(u"LOWER"));
  // MapName finds the name's position among the division's names and returns the entry at that
  // position in the given list: "lower" is at 1, so "LOWER". An unknown name comes back unchanged,
  // and so does a known one whose position is past the end of the list, as after the removal
  // below.
  EXPECT_EQ(Text(division->MapName(names, u"lower")), u"LOWER");
  EXPECT_EQ(Text(division->MapName(names, u"side")), u"side");
  names.RemoveAt(1);
  EXPECT_EQ(Text(division->MapName(names, u"lower")), u"lower");

  // An instance of an instance reads the first model's tables.
  S3DModelBuffer second;
  // The reference is resolved to the end of the chain at attach time, so the getter names the
  // source and not the model in between.
  ASSERT_EQ(second.AttachReferenceModel(model), 0);
  EXPECT_EQ(second.GetReferenceModel(), &source);
  // Loops and self-references are refused.
  EXPECT_EQ(source.AttachReferenceModel(model), 3);
  // Attaching a model to itself and attaching null give the same error code as a loop, 3.
  EXPECT_EQ(model->AttachReferenceModel(model), 3);
  EXPECT_EQ(model->AttachReferenceModel(nullptr), 3);
}

TEST_F(ModelBufferTest, InstanceSharesGeometryChainsLibrariesAndCopiesBones) {
  S3DModelBuffer source;
  AddTriangles(&source, 1);
  AddTriangles(&source, 2, 1.0f);
  S3DModelBoneSpace* arm = Bone(&source, u"arm", nullptr, S3DVector{1, 0, 0});
  S3DModelBoneSpace* nameless = new S3DModelBoneSpace;  // in the tree, not in the table
  nameless->SetLocalPosition(S3DVector{0, 1, 0});
  nameless->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  arm->AddSpace(nameless);
  S3DModelBoneSpace* other = new S3DModelBoneSpace;
  source.GetRootBone().AddSpace(other);
  // Binds the second record to the arm, so that the translation of bindings to the instance's own
  // bones can be checked later.
  source.GetPrimitiveRecord(1)->boneBindings.Add(S3DModelBuffer::BoneBinding{arm, S4DFloatMatrix(), S4DFloatMatrix()});

  ASSERT_EQ(model->AttachReferenceModel(&source), 0);
  // One device buffer draws both.
  ModelTest::LoggingTarget target;
  EXPECT_EQ(model->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(target.MeshesDrawn(), 2u);
  EXPECT_EQ(model->GetMeshCount(), 2u);
  EXPECT_EQ(source.GetMeshCount(), 2u);

  // The instance has its own libraries, with the source's as parents. Its material library must
  // nevertheless resolve textures through the instance's texture library, not directly through the
  // source's.
  EXPECT_EQ(model->GetTextureLibrary().GetParentLibrary(), &source.GetTextureLibrary());
  EXPECT_EQ(model->GetMaterialLibrary().GetParentLibrary(), &source.GetMaterialLibrary());
  EXPECT_EQ(model->GetPoseLibrary().GetParentLibrary(), &source.GetPoseLibrary());
  EXPECT_EQ(model->GetMaterialLibrary().GetTextureLibrary(), &model->GetTextureLibrary());

  // Two bones that had no table entry in the source are counted as well: attaching gives them
  // generated names and puts them in the instance's table.
  ASSERT_EQ(model->GetBoneCount(), 3u);
  S3DModelBoneSpace* copiedArm = model->GetBoneAs(u"arm");
  ASSERT_NE(copiedArm, nullptr);
  EXPECT_NE(copiedArm, arm);
  EXPECT_EQ(copiedArm->GetParentBone(), &model->GetRootBone());
  EXPECT_EQ(copiedArm->GetOwnerSpace(), &model->GetRootBone());
  EXPECT_EQ(copiedArm->GetOwnerModel(), model);
  ExpectNear(copiedArm->GetLocalPosition(), S3DVector{1, 0, 0});
  // The numbers follow a depth-first walk: arm, then its child as bone1, then the root's second
  // child as bone2. Going level by level would swap the last two.
  S3DModelBoneSpace* bone1 = model->GetBoneAs(u"bone1");
  S3DModelBoneSpace* bone2 = model->GetBoneAs(u"bone2");
  ASSERT_NE(bone1, nullptr);
  ASSERT_NE(bone2, nullptr);
  EXPECT_EQ(bone1->GetParentBone(), copiedArm);
  EXPECT_EQ(Text(bone1->GetName()), u"bone1");
  ExpectNear(bone1->GetLocalPosition(), S3DVector{0, 1, 0});
  EXPECT_EQ(bone2->GetParentBone(), &model->GetRootBone());
  // The flag comes from the unnamed bone below the arm, and attaching sets it without a separate
  // RefreshPhysicsFlag.
  EXPECT_TRUE(model->HasPhysicsBones());

  // Records without geometry, bindings translated to the copies.
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(1);
  const S3DModelBuffer::PrimitiveRecord* s = source.GetPrimitiveRecord(1);
  EXPECT_EQ(r->countPrimitive, 2u);
  EXPECT_EQ(r->countVertex, 6u);
  // The record keeps the source's first position, an index into the source's pool, while the
  // instance's own pool stays empty.
  EXPECT_EQ(r->iFirstPosition, s->iFirstPosition);
  EXPECT_EQ(r->indices.GetLength(), 0u);
  EXPECT_EQ(s->indices.GetLength(), 6u);
  ASSERT_EQ(r->boneBindings.GetLength(), 1u);
  EXPECT_EQ(r->boneBindings[0].pBone, copiedArm);
  EXPECT_EQ(model->GetPositionCount(), 0u);

  // The shared geometry is the reference model's: the instance neither adds
  // to it nor rebuilds or updates it, and commits it as the reference's.
  const auto before = ModelTest::ReadMesh(source.GetRenderVertexBuffer(), 1);
  const auto p = Grid(3);
  const uint32_t index[] = {0, 1, 2};
  // Adding and updating are refused with 1 on an instance, whereas Rebuild reports success and
  // changes nothing.
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, index), 1);
  EXPECT_EQ(model->UpdateIndexedTriangleList(1, 0, 2, 6, p.data(), nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(model->Rebuild(), 0);
  EXPECT_EQ(source.GetMeshCount(), 2u);
  EXPECT_EQ(ModelTest::ReadMesh(source.GetRenderVertexBuffer(), 1), before);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 2u);
  ModelTest::CommitDevice device;
  EXPECT_EQ(model->CommitToDevice(&device, 5), 0);
  EXPECT_EQ(static_cast<S3DVertexBufferInterface*>(device.committed), source.GetRenderVertexBuffer());
  EXPECT_EQ(model->ReleaseDeviceResources(&device), 0);
  // Releasing through the instance succeeds without reaching the device, so other users of the
  // shared buffer keep their resources.
  EXPECT_EQ(device.released, nullptr);

  // Cleared, the instance becomes a model of its own that records and draws.
  model->Clear();
  EXPECT_EQ(model->GetReferenceModel(), nullptr);
  EXPECT_EQ(model->GetMeshCount(), 0u);
  EXPECT_EQ(source.GetMeshCount(), 2u);
  // This call would have been refused while the reference was attached; its success shows that
  // Clear also ended the sharing.
  AddTriangles(model, 1);
  EXPECT_EQ(model->GetMeshCount(), 1u);
  ModelTest::LoggingTarget again;
  EXPECT_EQ(model->RenderBufferTo(&again, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(again.MeshesDrawn(), 1u);
  // Bones outside the bone table belong to whoever made them.
  delete nameless;
  delete other;
}

TEST_F(ModelBufferTest, ClearKeepsMarkersPlacementDocumentsAndFlags) {
  AddTriangles(model, 2);
  model->AddMarkerAs(u"m", Marker(1));
  model->GetPlacementSpace().SetLocalPosition(S3DVector{1, 2, 3});
  model->GetMetaInfo().SetContents(u"meta");
  model->GetSceneElement().SetContents(u"scene");
  model->InvalidateBoneMatrices();
  S3DModelBoneSpace* bone = Bone(model, u"b", nullptr);
  bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  model->RefreshPhysicsFlag();
  auto* material = new S3DMaterial;
  ASSERT_GE(model->GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
  auto* group = new S3DModelBuffer::MeshGroup;
  model->AddMeshGroupAs(u"g", group);
  model->AddMorphTargetAs(u"t", new S3DModelBuffer::MorphTarget);
  model->AddPhysicsMaterialAs(u"p", new S3DModelBuffer::PhysicsMaterial);
  model->AddMeshDivisionAs(u"d", new S3DModelBuffer::MeshDivision);

  model->Clear();
  EXPECT_EQ(model->GetMarkerCount(), 1u);
  ExpectNear(model->GetPlacementSpace().GetLocalPosition(), S3DVector{1, 2, 3});
  EXPECT_NE(model->GetMetaInfo().GetChildCount(), 0u);
  EXPECT_NE(model->GetSceneElement().GetChildCount(), 0u);
  EXPECT_TRUE(model->IsBoneMatrixDirty());
  // The flag outlasts the bones it came from: Clear leaves it as RefreshPhysicsFlag last found it,
  // although the bone count below is 0.
  EXPECT_TRUE(model->HasPhysicsBones());
  // Mesh divisions survive although mesh groups are removed.
  EXPECT_NE(model->GetMeshDivisionAs(u"d"), nullptr);

  EXPECT_EQ(model->GetMeshCount(), 0u);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  EXPECT_EQ(model->GetPositionCount(), 0u);
  EXPECT_EQ(model->GetNormalCount(), 0u);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 0);
  EXPECT_EQ(model->GetMeshGroupAs(u"g"), nullptr);
  EXPECT_EQ(model->GetMorphTargetAs(u"t"), nullptr);
  EXPECT_EQ(model->GetPhysicsMaterialCount(), 0u);
  EXPECT_EQ(model->GetBoneCount(), 0u);
  EXPECT_FALSE(model->HasBones());
  EXPECT_EQ(model->GetPositionWatermark(), 0u);
  // The emptied material library must still point at this model's texture library, or materials
  // added later could not find their textures.
  EXPECT_EQ(model->GetMaterialLibrary().GetTextureLibrary(), &model->GetTextureLibrary());
}

TEST_F(ModelBufferTest, CopyTakesGeometryAndBonesButNotMarkersOrDocuments) {
  AddTriangles(model, 2);
  model->AddMarkerAs(u"m", Marker(1));
  model->GetMetaInfo().SetContents(u"meta");
  auto* group = new S3DModelBuffer::MeshGroup;
  group->countMesh = 1;
  model->AddMeshGroupAs(u"g", group);
  model->AddMeshGroupAs(u"g", new S3DModelBuffer::MeshGroup);  // a second one of the same name
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 2;
  target->weights.SetLength(2);
  model->AddMorphTargetAs(u"t", target);
  model->AddPhysicsMaterialAs(u"p", new S3DModelBuffer::PhysicsMaterial);
  S3DModelBoneSpace* bone = Bone(model, u"b", nullptr, S3DVector{0, 0, 7});
  bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  bone->SetBoneOffset(S3DVector{1, 0, 0});
  // The children are added as z, then a, the reverse of their order in the name table. A copy that
  // walked the table instead of the tree would swap them.
  S3DModelBoneSpace* z = Bone(model, u"z", bone, S3DVector{0, 1, 0});
  S3DModelBoneSpace* a = Bone(model, u"a", bone, S3DVector{0, 2, 0});
  model->GetPrimitiveRecord(0)->boneBindings.Add(S3DModelBuffer::BoneBinding{z, S4DFloatMatrix(), S4DFloatMatrix()});
  model->RefreshPhysicsFlag();
  // Leaves the source dirty, to show below that the copy does not take over this state, although
  // it does take over the physics flag.
  model->InvalidateBoneMatrices();

  S3DModelBuffer copy(*model);
  // The copied bones hang as their sources do, children in the same order,
  // and the copied bindings name the copies.
  S3DModelBoneSpace* cb = copy.GetBoneAs(u"b");
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->GetParentBone(), &copy.GetRootBone());
  ASSERT_EQ(cb->GetChildBoneCount(), 2u);
  EXPECT_EQ(cb->GetChildBoneAt(0), copy.GetBoneAs(u"z"));
  EXPECT_EQ(cb->GetChildBoneAt(1), copy.GetBoneAs(u"a"));
  S3DMatrix m1, m2;
  S3DVector v1, v2;
  // Compares the complete transformation of a grandchild of the root, which depends on the
  // parent's position and offset as well as its own. A wrong parent or a lost offset would show
  // here.
  a->CalcBoneTransformation(m1, v1);
  copy.GetBoneAs(u"a")->CalcBoneTransformation(m2, v2);
  ExpectNear(v2, v1);
  ASSERT_EQ(copy.GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(copy.GetPrimitiveRecord(0)->boneBindings[0].pBone, copy.GetBoneAs(u"z"));
  EXPECT_EQ(copy.GetMarkerCount(), 0u);
  EXPECT_EQ(copy.GetMetaInfo().GetChildCount(), 0u);
  EXPECT_FALSE(copy.IsBoneMatrixDirty());
  EXPECT_TRUE(copy.HasPhysicsBones());
  ASSERT_EQ(copy.GetPrimitiveRecordCount(), 1u);
  EXPECT_NE(copy.GetPrimitiveRecord(0), model->GetPrimitiveRecord(0));
  EXPECT_EQ(copy.GetPrimitiveRecord(0)->indices.GetLength(), 6u);
  EXPECT_EQ(copy.GetPositionCount(), 6u);
  ASSERT_EQ(copy.GetMeshGroups().GetLength(), 2u);
  // The group added first, marked by a countMesh of 1, is expected at index 1, behind the one
  // added later under the same name.
  EXPECT_EQ(copy.GetMeshGroups().GetValueAt(1)->countMesh, 1u);  // the order of equal names kept
  EXPECT_NE(copy.GetMorphTargetAs(u"t"), target);
  EXPECT_EQ(copy.GetMorphTargetAs(u"t")->weights.GetLength(), 2u);
  EXPECT_NE(copy.GetPhysicsMaterialAs(u"p"), nullptr);
  S3DModelBoneSpace* copied = copy.GetBoneAs(u"b");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, bone);
  EXPECT_EQ(Text(copied->GetName()), u"b");
  EXPECT_EQ(copied->GetOwnerModel(), &copy);
  ExpectNear(copied->GetLocalPosition(), S3DVector{0, 0, 7});
  EXPECT_EQ(copy.GetMaterialLibrary().GetTextureLibrary(), &copy.GetTextureLibrary());
  // The copy has records and pools but no meshes in its render buffer. Rebuild must run before it
  // has anything to draw, and it then yields the same mesh as the source.
  EXPECT_EQ(copy.GetMeshCount(), 0u);
  ASSERT_EQ(copy.Rebuild(), 0);
  EXPECT_EQ(ModelTest::ReadMesh(copy.GetRenderVertexBuffer(), 0), ModelTest::ReadMesh(model->GetRenderVertexBuffer(), 0));
}

TEST_F(ModelBufferTest, KindTestsAndClassName) {
  EXPECT_STREQ(model->GetClassName(), "MirelGL::S3DModelBuffer");
  EXPECT_TRUE(model->IsKindOf(&S3DVertexBuffer::m_RuntimeClass));
  EXPECT_TRUE(model->IsKindOf(&S3DVertexVariantBuffer::m_RuntimeClass));
  // Goes up to the common base through one interface and back down to another, so the cast has to
  // find the right subobject at run time. The comparison converts the model pointer to the same
  // interface.
  ZSLObject* object = static_cast<S3DRenderBufferInterface*>(model);
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(object), model);
}

}  // namespace
