// The standard model file reader: a hand-assembled model read into exactly
// the expected tables, the section rules (skipped meshes shifting indices,
// primitives, morph meshes, divisions, bones, weights), a texture decoded
// by a registered codec, the registry row, and malformed files: lying
// counts, bad indices, bone cycles, files cut and corrupted at every byte.
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"
#include "tests/mirelgl/modelfile/std_model_test_support.h"

namespace MirelGL {
namespace s3d_std_model_loader_test {

using namespace std_test;
using Record = S3DModelBuffer::PrimitiveRecord;
using Slot = F::TextureSlotRecord::Slot;

// Each test works on one model held by the fixture. The base's SetUp runs before the model is made
// and its TearDown after the model is deleted, so the model's whole life lies within the base's
// span; a derived fixture has to keep that nesting.
class StdLoaderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Gives a loop its next case on an empty model. Pointers to records, bones or materials taken
  // from the old model dangle after this call, so fetch them again from `model`.
  void Renew() {
    delete model;
    model = new S3DModelBuffer;
  }
  // The file and the loader are locals and are gone when this returns, so the checks that follow
  // see only what the model itself holds. The result is the loader's own: the tests expect 0 for a
  // finished read and 1 for a failed one. Read does not replace the model; call Renew first where
  // leftovers of an earlier read would matter.
  int32_t Read(const Blob& bytes) {
    test_support::MemoryFile file(bytes);
    S3DStdModelLoader loader;
    return loader.ReadModel(model, &file);
  }
  // Copies the list into a vector so that gtest can compare and print it. A missing record and a
  // record without indices both give an empty vector, so check the record count first when that
  // difference matters.
  std::vector<uint32_t> Indices(int32_t mesh) const {
    const Record* r = model->GetPrimitiveRecord(mesh);
    if (!r) return {};
    return std::vector<uint32_t>(r->indices.GetData(), r->indices.GetData() + r->indices.GetLength());
  }
  // Every mesh's index lists stay inside its vertices.
  void ExpectIndicesInside(const char* what, size_t at) const {
    // A fatal assertion leaves only this helper, so the calling loop still goes on to its next
    // file; `what` and `at` put the damaged position into the message. A mesh without index lists
    // passes with nothing to check.
    for (uint32_t m = 0; m < model->GetPrimitiveRecordCount(); ++m) {
      const Record* r = model->GetPrimitiveRecord(static_cast<int32_t>(m));
      for (uint32_t k = 0; k < r->indices.GetLength(); ++k) ASSERT_LT(r->indices[k], r->countVertex) << what << at;
      for (const auto& list : r->subIndices)
        for (uint32_t k = 0; k < list.GetLength(); ++k) ASSERT_LT(list[k], r->countVertex) << what << at;
    }
  }
  // Owned by the fixture: made in SetUp, exchanged by Renew and deleted in TearDown. A test that
  // ties it to another model must drop it, through Renew, before that other model goes.
  S3DModelBuffer* model = nullptr;
};

// The sections of one small model, each as the writer would put it.
Node SmallMaterials() {
  // Meshes refer to these surfaces by name, so renaming one here makes the reader drop the meshes
  // that use it. The last argument gives "skin" a back side; "cloth" goes without, so that both
  // outcomes can be checked.
  return Materials({Surface({u"skin"}, 0x2, {}, true), Surface({u"cloth"}, 0x1000, {})});
}

Node SmallMeshes() {
  // The order is part of the data: the morph mesh and the weight maps elsewhere in this model
  // refer to meshes 0 and 2 by number. Sub-index lists 0 and 2 are given and 1 is left out, so a
  // list has to land by its tag and not by its turn.
  return Meshes({
      // Mesh 0: a quad as two triangles, with two sub-index lists and two
      // extended attributes per vertex.
      Mesh(F::tagTriangleList, u"skin", 2, 4, 4,
           {{F::tagIndex, Words({0, 1, 2, 2, 1, 3}), {}, {}},
            {F::tagSubIndex[0], Words({0, 1, 2}), {}, {}},
            {F::tagSubIndex[2], Words({2, 1, 3}), {}, {}},
            {F::tagExtendedAttributes, Floats({1, 2, 3, 4, 5, 6, 7, 8}), {}, {}}},
           F::MeshInfo::flagDensity, 2.5f, 2),
      // Mesh 1: a strip of two triangles.
      Mesh(F::tagTriangleStrip, u"cloth", 2, 4, 5),
      // Mesh 2: ten lines.
      Mesh(F::tagPrimitive, u"cloth", 10, 20, 2,
           {{F::tagIndex, Words({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), {}, {}}}),
  });
}

// Builds two bones and a palette entry. Numbers that name things here, such as a parent, a physics
// material or an effective bone, are positions in the section's string list: 0 "hip", 1 "leg", 2
// "stiff".
Node SmallBones() {
  F::BoneInfo hip = BoneRecord(0, -1);
  hip.position[1] = 1.0f;
  hip.handle[1] = 0.5f;
  hip.flags = F::BoneInfo::flagPhysics | F::BoneInfo::flagOriginalMatrix;
  hip.iPhysicsReference = 2;
  // Steps of 5 through the 16 floats hit the diagonal of a 4 by 4 matrix: 0, 5, 10 and 15.
  for (int k = 0; k < 4; ++k) hip.matrix[5 * k] = 2.0f;
  // Only two fields differ from the defaults. The rest are encoded as they stand, so the test can
  // also see an untouched field come back.
  S3DBonePhysicsParameters stiff;
  stiff.hardness = 0.75;
  stiff.ex_flags2 = 0x1234;
  F::PhysicsMaterialRecord::Encode(stiff, hip.physics);
  // Text 1 is the bone's name and text 0 its parent, which hangs "leg" under "hip". A parent of
  // -1, as "hip" has, means the model's root bone.
  F::BoneInfo leg = BoneRecord(1, 0);
  F::IKParameterRecord ik;
  ik.flags = 0x8000;
  ik.weight = 0.5f;
  ik.maxBent = 90.0f;
  Blob effective = EffectiveBone(0, 0.25);
  Append(effective, EffectiveBone(7, 0.5, 32));  // no such text; 8 bytes beyond 24
  // A palette entry is a 32-bit text number followed by one physics record. Number 2 names it
  // "stiff", the same name the hip refers to, but its values differ from the hip's own record so
  // that the two can be told apart.
  Blob palette;
  Put32(palette, 2);
  Blob physics(F::PhysicsMaterialRecord::size, 0);
  S3DBonePhysicsParameters soft;
  soft.elasticity = 0.125;
  F::PhysicsMaterialRecord::Encode(soft, physics.data());
  Append(palette, physics);
  return {F::tagBones,
          {},
          {Strings({u"hip", u"leg", u"stiff"}),
           {F::tagBone,
            {},
            {{F::tagBoneInfo, Encoded(hip), {}, {}},
             {F::tagIKParameters, Encoded(ik), {}, {}},
             {F::tagEffectivePhysicsBones, effective, {}, {}},
             // Dense over mesh 0.
             {F::tagWeightMap, WeightMap(0, {1.0f, 0.5f, 0.25f, 0.0f}, {}, false, 3.0), {}, {}}},
            {}},
           {F::tagBone,
            {},
            {{F::tagBoneInfo, Encoded(leg), {}, {}},
             // Sparse over mesh 2: vertex 3 only.
             {F::tagWeightMap, WeightMap(2, {0.75f}, {3}, true), {}, {}}},
            {}},
           {F::tagPhysicsPalette, {}, {{F::tagMaterial, palette, {}, {}}}, {}}},
          {}};
}

Node SmallPoses() {
  // The library's own writer produces the chunks inside this section, so this data follows that
  // writer if its layout changes. The assertion can be fatal because the lambda returns nothing.
  return {F::tagPoses, {}, {}, [](MSystem::SChunkFile& w) {
            S3DModelPoseLibrary library;
            library.AddPoseAs(u"walk", new S3DModelPose);
            library.AddPoseAs(u"run", new S3DModelPose);
            ASSERT_EQ(library.WriteLibraryChunks(&w), 0);
          }};
}

// Sections stand after what they refer to: materials before the meshes that name them, meshes
// before the morphs and weight maps that number them, bones before the marker placed on "leg". An
// empty texture section opens the file and an unknown tag closes it, and both have to read without
// an error. The corruption and thread tests use the same file.
std::vector<Node> SmallModel() {
  Blob group;
  // Two words and three doubles make a full record of 32 bytes. The section's second group reuses
  // just the first 8 of them, so both records begin with the same words and yet are found as
  // "body" and "lines": the name follows the record's place in the section, not a number inside
  // it.
  Append(group, Words({0, 2}));
  PutD(group, 1.5);
  PutD(group, 0.0);
  PutD(group, -1.0);
  // A 32-bit word stands before the text in the meta and scene sections, while the marker and
  // cloth sections begin with their text at once. Leaving the word out would shift the document by
  // four bytes.
  Blob meta = Words({0});
  Append(meta, Utf8("<meta author=\"a\"/>"));
  Blob scene = Words({0});
  Append(scene, Utf8("<scene><camera/></scene>"));
  return {
      {F::tagTexture, {}, {}, {}},
      SmallMaterials(),
      SmallMeshes(),
      {F::tagMeshGroups, {}, {Strings({u"body", u"lines"}), {F::tagGroup, group, {}, {}},
                              {F::tagGroup, Blob(group.begin(), group.begin() + 8), {}, {}}}, {}},
      {F::tagMorphMeshes,
       {},
       {Strings({u"smile"}),
        {F::tagMesh,
         {},
         {{F::tagMeshInfo, ListHeader(0, 4, 1, {0}), {}, {}},
          {F::tagVertex, Positions(4, 2.0f), {}, {}},
          {F::tagWeight, Floats({1, 1, 0.5f, 0}), {}, {}}},
         {}}},
       {}},
      {F::tagMeshDivisions,
       {},
       {Strings({u"face", u"smile", u"left", u"smile_l"}),
        {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 1, 1, {1}), {}, {}}, {F::tagDivisionMesh, Words({2, 3}), {}, {}}}, {}}},
       {}},
      SmallBones(),
      {F::tagMarkers, Utf8("<markers><position id=\"tip\" x=\"1\" ref_bone=\"leg\"/></markers>"), {}, {}},
      SmallPoses(),
      {F::tagMetaInfo, meta, {}, {}},
      {F::tagScene, scene, {}, {}},
      {F::tagClothInfo, Utf8("<cloth/>"), {}, {}},
      {"unknown ", {1, 2, 3}, {}, {}},
  };
}

TEST_F(StdLoaderTest, SmallModelReadsIntoExactlyTheExpectedTables) {
  // Fatal, because everything below looks into tables that exist only after a complete read.
  ASSERT_EQ(Read(File(SmallModel())), 0);
  // Materials, with the back side of the first.
  S3DMaterial* skin = model->GetMaterialLibrary().GetMaterialAs(u"skin", true);
  S3DMaterial* cloth = model->GetMaterialLibrary().GetMaterialAs(u"cloth", true);
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 2);
  EXPECT_TRUE(skin->IsEnabledBackSurfaceAttribute());
  EXPECT_FALSE(cloth->IsEnabledBackSurfaceAttribute());
  EXPECT_EQ(skin->SurfaceAttribute().flagsShading, 0x2u);
  // The front's 0x2 together with bit 0x10000, which marks the back side's flags here.
  EXPECT_EQ(skin->BackSurfaceAttribute().flagsShading, 0x10002u);
  EXPECT_EQ(cloth->SurfaceAttribute().flagsShading, 0x1000u);

  // Meshes in file order.
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 3u);
  const Record* list = model->GetPrimitiveRecord(0);
  EXPECT_EQ(list->pMaterial, skin);
  EXPECT_EQ(list->typePrimitive, 4);
  EXPECT_EQ(Indices(0), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  // Counts triangles, not indices: the three indices 0, 1, 2 make one. List 1 was not in the file
  // and stays at 0 although list 2 after it is filled.
  EXPECT_EQ(list->countSubList[0], 1u);
  EXPECT_EQ(list->countSubList[1], 0u);
  EXPECT_EQ(list->countSubList[2], 1u);
  EXPECT_EQ(list->subIndices[2][0], 2u);
  EXPECT_EQ(list->fpDensity, 2.5f);
  ASSERT_EQ(list->countExtendAttribute, 2u);
  float attribute;
  // Copies the bits of the last attribute, since the array's elements are not read as floats
  // directly. Four vertices with two attributes each make 8 elements, so element 7 is the last and
  // holds 8.
  std::memcpy(&attribute, &list->extendAttributes[7], 4);
  EXPECT_EQ(attribute, 8.0f);
  const Record* strip = model->GetPrimitiveRecord(1);
  EXPECT_EQ(strip->typePrimitive, 5);
  EXPECT_EQ(strip->countPrimitive, 2u);
  EXPECT_EQ(strip->pMaterial, cloth);
  const Record* lines = model->GetPrimitiveRecord(2);
  EXPECT_EQ(lines->typePrimitive, 2);
  // Ten lines with two ends each use all 20 indices.
  EXPECT_EQ(lines->indices.GetLength(), 20u);
  EXPECT_EQ(lines->countVertex, 20u);

  // Groups: the second record is short, its centre stays 0.
  ASSERT_NE(model->GetMeshGroupAs(u"body"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->countMesh, 2u);
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->centre[0], 1.5);
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->centre[2], -1.0);
  ASSERT_NE(model->GetMeshGroupAs(u"lines"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"lines")->centre[0], 0.0);

  // The morph mesh, named by mesh 0 and handed to the device.
  const S3DModelBuffer::MorphTarget* smile = model->GetMorphTargetAs(u"smile");
  ASSERT_NE(smile, nullptr);
  EXPECT_EQ(smile->countVertex, 4u);
  EXPECT_EQ(smile->positionDeltas[3].z, 2.0f);
  EXPECT_EQ(smile->weights[2], 0.5f);
  EXPECT_EQ(list->FindMorphTargetName(u"smile"), 0);
  EXPECT_EQ(strip->morphTargetNames.GetLength(), 0u);
  // A target is given by its position in the mesh's own list of morph names, which the line with
  // FindMorphTargetName shows to be 0 for "smile". The 0 returned below shows that the reader also
  // handed the target on and did not merely store it in the table.
  const int32_t targets[] = {0};
  const float full[] = {1.0f};
  EXPECT_EQ(model->SetMorphingApplication(0, targets, full, 1), 0);

  // The division with its entry and split mesh.
  const S3DModelBuffer::MeshDivision* face = model->GetMeshDivisionAs(u"face");
  ASSERT_NE(face, nullptr);
  // The division record is read as: name text 0, one split mesh, one listed name, then text 1,
  // "smile". The split mesh's words 2 and 3 give its own name, "left", and one target for the one
  // listed name, "smile_l". With two listed names a split mesh would need three words.
  ASSERT_EQ(face->GetNameCount(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(face->GetNameAt(0)->GetString()),
               reinterpret_cast<const char*>(u"smile"));
  ASSERT_EQ(face->GetMemberCount(), 1u);
  EXPECT_EQ(face->GetMemberAt(0)->meshName.Compare(u"left"), 0);
  ASSERT_EQ(face->GetMemberAt(0)->targetNames.GetLength(), 1u);
  EXPECT_EQ(face->GetMemberAt(0)->targetNames.GetAt(0)->Compare(u"smile_l"), 0);

  // Bones, their records and the hierarchy.
  ASSERT_EQ(model->GetBoneCount(), 2u);
  S3DModelBoneSpace* hip = model->GetBoneAs(u"hip");
  S3DModelBoneSpace* leg = model->GetBoneAs(u"leg");
  ASSERT_NE(hip, nullptr);
  ASSERT_NE(leg, nullptr);
  EXPECT_EQ(hip->GetParentSpace(), &model->GetRootBone());
  EXPECT_EQ(leg->GetParentBone(), hip);
  EXPECT_EQ(leg->GetOwnerSpace(), hip);
  EXPECT_EQ(hip->GetLocalPosition().y, 1.0);
  EXPECT_EQ(hip->GetBoneHandle().y, 0.5);
  EXPECT_EQ(hip->GetBoneFlags(), F::BoneInfo::flagPhysics | F::BoneInfo::flagOriginalMatrix);
  EXPECT_EQ(hip->GetBindMatrix()->m[1][1], 2.0f);
  EXPECT_EQ(hip->GetPhysicsParameters().hardness, 0.75);
  EXPECT_EQ(hip->GetPhysicsParameters().ex_flags2, 0x1234u);
  // Left alone by SmallBones, so this value shows that fields nobody set survive the trip through
  // the record too.
  EXPECT_EQ(hip->GetPhysicsParameters().attenuation, 0.995);
  EXPECT_EQ(hip->GetPhysicsMaterialName().Compare(u"stiff"), 0);
  EXPECT_EQ(hip->GetIKParameters()->flags, 0x8000u);
  EXPECT_EQ(hip->GetIKParameters()->maxBent, 90.0f);
  ASSERT_EQ(hip->GetEffectiveBoneCount(), 2u);
  EXPECT_EQ(hip->GetEffectiveBoneAt(0)->name.Compare(u"hip"), 0);
  // Text 7 does not exist among three strings. The entry is kept with an empty name and its
  // weight, so the list's length still matches the file. Being 32 bytes long, it also shows that
  // an entry may exceed 24.
  EXPECT_EQ(hip->GetEffectiveBoneAt(1)->name.GetTextLength(), 0u);
  EXPECT_EQ(hip->GetEffectiveBoneAt(1)->weight, 0.5);
  EXPECT_TRUE(model->HasPhysicsBones());
  // The dense map over mesh 0 and the sparse one over mesh 2 (vertex 3 of
  // its 20), each bound with its matrices.
  EXPECT_EQ(hip->GetWeight(1), 0.5f);
  ASSERT_EQ(list->boneBindings.GetLength(), 1u);
  EXPECT_EQ(list->boneBindings[0].pBone, hip);
  // The 3.0 passed as the last argument of the dense weight map ends up here, so the map's
  // matrices belong to the binding of this one mesh and bone.
  EXPECT_EQ(list->boneBindings[0].matrixA.m[0][3], 3.0f);
  // Weights are looked up by vertex number in the whole model, not within a mesh. Vertex 3 of mesh
  // 2 is therefore the mesh's first position plus 3; for mesh 0 the two numbers agree, which is
  // why the hip is asked for plain vertex 1.
  const uint32_t base = static_cast<uint32_t>(lines->iFirstPosition);
  EXPECT_EQ(leg->GetWeight(base + 3), 0.75f);
  EXPECT_EQ(leg->GetWeight(base + 2), 0.0f);
  ASSERT_EQ(lines->boneBindings.GetLength(), 1u);
  EXPECT_EQ(lines->boneBindings[0].pBone, leg);
  EXPECT_EQ(strip->boneBindings.GetLength(), 0u);
  // The palette.
  ASSERT_NE(model->GetPhysicsMaterialAs(u"stiff"), nullptr);
  EXPECT_EQ(model->GetPhysicsMaterialAs(u"stiff")->elasticity, 0.125);
  // The palette entry sets only its elasticity, and the hip's own record has a hardness of 0.75.
  // Finding 0.1 here shows that neither record overwrites the other, although both go by "stiff".
  EXPECT_EQ(model->GetPhysicsMaterialAs(u"stiff")->hardness, 0.1);

  // Markers, poses and the two documents.
  ASSERT_NE(model->GetMarkerAs(u"tip"), nullptr);
  EXPECT_EQ(model->GetMarkerAs(u"tip")->x, 1.0f);
  EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), 2u);
  EXPECT_NE(model->GetPoseLibrary().GetPoseAs(u"walk", true), nullptr);
  EXPECT_NE(model->GetPoseLibrary().GetPoseAs(u"run", true), nullptr);
  ASSERT_NE(model->GetMetaInfo().GetChildTag(MSystem::SXMLDocument::tagElement, u"meta"), nullptr);
  ASSERT_NE(model->GetSceneElement().GetChildTag(MSystem::SXMLDocument::tagElement, u"scene"), nullptr);
  EXPECT_NE(
      model->GetSceneElement().GetChildTag(MSystem::SXMLDocument::tagElement, u"scene")->GetChildTag(
          MSystem::SXMLDocument::tagElement, u"camera"),
      nullptr);
}

TEST_F(StdLoaderTest, HeaderOnlyIsAnEmptyModelAndTheOlderWordReadsTheOlderFormat) {
  EXPECT_EQ(Read(File({})), 0);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 0);
  // The older reader wants a "surfname" list in "surface ": the standard
  // sections mean nothing to it, and its own "surface " fails there.
  EXPECT_EQ(Read(File({SmallMaterials(), SmallMeshes()}, F::formatOlder)), 0);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 0);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  EXPECT_EQ(Read(File({{"surface ", {}, {}, {}}}, F::formatOlder)), 1);
  // Any other word is read as this format.
  Renew();
  EXPECT_EQ(Read(File({SmallMaterials()}, 0x12345678)), 0);
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 2);
  // Four bytes that form no container fail with 1, unlike the header-only file above, which is a
  // valid model with nothing in it.
  const Blob notAContainer = {'n', 'o', 'p', 'e'};
  EXPECT_EQ(Read(notAContainer), 1);
  S3DStdModelLoader loader;
  test_support::MemoryFile empty;
  EXPECT_EQ(loader.ReadModel(nullptr, &empty), 1);
  EXPECT_EQ(loader.ReadModel(model, nullptr), 1);
}

TEST_F(StdLoaderTest, SectionRulesOfTheReader) {
  struct Case {
    const char* what;
    std::vector<Node> chunks;
    // Takes the model as an argument because Renew makes a new one for each case, long after the
    // table was built. A fatal assertion in a check ends that check alone.
    std::function<void(S3DModelBuffer*)> check;
  };
  F::BoneInfo orphan = BoneRecord(0, 1);  // its parent "ghost" has no bone
  // Text 2, "self", is both the bone's name and its parent: the shortest possible cycle.
  F::BoneInfo self = BoneRecord(2, 2);
  const Case cases[] = {
      {"a mesh whose material is missing is not added and later meshes shift",
       {SmallMaterials(),
        Meshes({Mesh(F::tagTriangleStrip, u"absent", 1, 3, 5), Mesh(F::tagTriangleStrip, u"cloth", 1, 3, 5)}),
        {F::tagMorphMeshes, {}, {Strings({u"m"}), {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, 3, 2, {0, 1}), {}, {}}}, {}}}, {}}},
       [](S3DModelBuffer* m) {
         // Later sections number the meshes that were kept, not those in the file. The strip is
         // the second mesh written but becomes record 0, so the morph's mesh list {0, 1} reaches
         // it through the 0.
         ASSERT_EQ(m->GetPrimitiveRecordCount(), 1u);
         EXPECT_EQ(m->GetPrimitiveRecord(0)->pMaterial, m->GetMaterialLibrary().GetMaterialAs(u"cloth", true));
         // Morph mesh index 1 names no mesh any more; index 0 the cloth strip.
         EXPECT_EQ(m->GetPrimitiveRecord(0)->FindMorphTargetName(u"m"), 0);
       }},
      {"primitiv of type 2 with 10 primitives passes 20 indices, and its vertices in order without a list",
       {SmallMaterials(),
        Meshes({Mesh(F::tagPrimitive, u"cloth", 10, 30, 2, {{F::tagIndex, Words(std::vector<uint32_t>(30, 29)), {}, {}}}),
                Mesh(F::tagPrimitive, u"cloth", 10, 20, 2)})},
       [](S3DModelBuffer* m) {
         // Type 2 takes two indices for each primitive, so 10 primitives use the first 20 of the
         // 30 supplied and the surplus is ignored. Each index is 29, still below the mesh's 30
         // vertices; otherwise the mesh would be dropped for its values.
         ASSERT_EQ(m->GetPrimitiveRecordCount(), 2u);
         EXPECT_EQ(m->GetPrimitiveRecord(0)->indices.GetLength(), 20u);
         EXPECT_EQ(m->GetPrimitiveRecord(0)->countPrimitive, 10u);
         EXPECT_EQ(m->GetPrimitiveRecord(1)->indices.GetLength(), 0u);
         EXPECT_EQ(m->GetPrimitiveRecord(1)->countVertex, 20u);
       }},
      {"a morph mesh without meshinfo ends the section with 0 and what was read is applied",
       {SmallMaterials(), SmallMeshes(),
        {F::tagMorphMeshes,
         {},
         {Strings({u"a", u"b"}),
          {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, 4, 1, {0}), {}, {}}}, {}},
          {F::tagMesh, {}, {{F::tagVertex, Positions(4), {}, {}}}, {}},
          {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(1, 4, 1, {0}), {}, {}}}, {}}},
         {}}},
       [](S3DModelBuffer* m) {
         // The middle mesh lacks its info record and ends the section, so "b" is not reached
         // although its own record is complete. The last check shows that the early end does not
         // skip handing "a" to the device.
         EXPECT_NE(m->GetMorphTargetAs(u"a"), nullptr);
         EXPECT_EQ(m->GetMorphTargetAs(u"b"), nullptr);
         const int32_t t[] = {0};
         const float w[] = {1.0f};
         EXPECT_EQ(m->SetMorphingApplication(0, t, w, 1), 0);
       }},
      {"a second division without div_info keeps the first",
       {{F::tagMeshDivisions,
         {},
         {Strings({u"one", u"two"}),
          {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 0, 0, {}), {}, {}}}, {}},
          {F::tagMesh, {}, {{F::tagDivisionMesh, Words({1}), {}, {}}}, {}},
          {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(1, 0, 0, {}), {}, {}}}, {}}},
         {}}},
       [](S3DModelBuffer* m) {
         EXPECT_NE(m->GetMeshDivisionAs(u"one"), nullptr);
         EXPECT_EQ(m->GetMeshDivisionAs(u"two"), nullptr);
       }},
      {"a bone whose parent is missing, or itself, stays outside the hierarchy",
       {{F::tagBones,
         {},
         {Strings({u"orphan", u"ghost", u"self"}), {F::tagBone, {}, {{F::tagBoneInfo, Encoded(orphan), {}, {}}}, {}},
          {F::tagBone, {}, {{F::tagBoneInfo, Encoded(self), {}, {}}}, {}}},
         {}}},
       [](S3DModelBuffer* m) {
         // Both bones are still in the table and can be found by name; they merely have no parent
         // space and do not count among the root's children.
         ASSERT_EQ(m->GetBoneCount(), 2u);
         EXPECT_EQ(m->GetBoneAs(u"orphan")->GetParentSpace(), nullptr);
         EXPECT_EQ(m->GetBoneAs(u"self")->GetParentSpace(), nullptr);
         EXPECT_EQ(m->GetRootBone().GetSpaceCount(), 0u);
       }},
      {"a sparse map {count 1, index 0, 0.5} gives the weights [0.5]",
       {SmallMaterials(), SmallMeshes(),
        {F::tagBones,
         {},
         {Strings({u"b"}),
          {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(0, -1)), {}, {}},
                            {F::tagWeightMap, WeightMap(1, {0.5f}, {0}, true), {}, {}}}, {}}},
         {}}},
       [](S3DModelBuffer* m) {
         S3DModelBoneSpace* b = m->GetBoneAs(u"b");
         ASSERT_NE(b, nullptr);
         // The weight array begins at the first vertex of the mesh it covers, not at vertex 0 of
         // the model. It holds a single value here, and asking past its end gives 0.
         EXPECT_EQ(b->GetWeightBase(), static_cast<uint32_t>(m->GetPrimitiveRecord(1)->iFirstPosition));
         EXPECT_EQ(b->GetWeight(b->GetWeightBase()), 0.5f);
         EXPECT_EQ(b->GetWeight(b->GetWeightBase() + 1), 0.0f);
       }},
      {"a texture without txt_info is skipped",
       {{F::tagTexture, {}, {{F::tagImage, {}, {Strings({u"t"}), {F::tagImageData, {1, 2, 3}, {}, {}}}, {}}}, {}}},
       [](S3DModelBuffer* m) { EXPECT_EQ(m->GetTextureLibrary().GetTextureCount(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    ASSERT_EQ(Read(File(c.chunks)), 0);
    c.check(model);
  }
}

TEST_F(StdLoaderTest, LibrariesGoToTheDataSourceAndBonesStayWithTheModel) {
  auto* source = new S3DModelBuffer;
  // From here on `model` is an instance that leans on `source`. Materials, mesh groups and poses
  // read through it are shared data and land in the source, while bones and the physics palette
  // belong to the instance.
  ASSERT_EQ(model->AttachReferenceModel(source), 0);
  Blob group = Words({0, 1});
  // Pads the two words with three zero doubles to the full 32 bytes of a group record.
  group.resize(32, 0);
  ASSERT_EQ(Read(File({SmallMaterials(), {F::tagMeshGroups, {}, {Strings({u"g"}), {F::tagGroup, group, {}, {}}}, {}},
                       SmallBones(), SmallPoses()})),
            0);
  EXPECT_EQ(source->GetMaterialLibrary().GetMaterialCount(), 2);
  // The instance's own library is asked directly, and the lookup does not reach through to the
  // source.
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialAs(u"skin", true), nullptr);
  EXPECT_NE(source->GetMeshGroupAs(u"g"), nullptr);
  EXPECT_EQ(source->GetPoseLibrary().GetPoseCount(), 2u);
  EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), 0u);
  EXPECT_EQ(source->GetBoneCount(), 0u);
  EXPECT_EQ(model->GetBoneCount(), 2u);
  EXPECT_NE(model->GetPhysicsMaterialAs(u"stiff"), nullptr);
  EXPECT_EQ(source->GetPhysicsMaterialAs(u"stiff"), nullptr);
  Renew();  // the instance goes before its reference model
  delete source;
}

TEST_F(StdLoaderTest, FailingSectionsStopTheReadAndKeepWhatCameBefore) {
  const Blob bone = Encoded(BoneRecord(0, -1));
  // Each entry breaks something its section cannot do without: the string list, well-formed XML, a
  // whole info record, a text number in range (5 or 4 where one string exists) or a promised split
  // mesh. These end the whole read with 1. A missing info record, by contrast, ends only its
  // section, and a count too large for its record costs only that record.
  const Node missing[] = {
      {F::tagMeshGroups, {}, {{F::tagGroup, Words({0, 1}), {}, {}}}, {}},
      {F::tagMorphMeshes, {}, {}, {}},
      {F::tagMeshDivisions, {}, {}, {}},
      {F::tagBones, {}, {{F::tagBone, {}, {{F::tagBoneInfo, bone, {}, {}}}, {}}}, {}},
      {F::tagPoses, {}, {}, {}},
      {F::tagMarkers, Utf8("<markers><unclosed"), {}, {}},
      {F::tagClothInfo, Utf8("<a></b>"), {}, {}},
      {F::tagMetaInfo, Utf8("xxxx<a"), {}, {}},
      {F::tagScene, Utf8("xxxx<"), {}, {}},
      {F::tagMorphMeshes, {}, {Strings({u"m"}), {F::tagMesh, {}, {{F::tagMeshInfo, Words({0, 1}), {}, {}}}, {}}}, {}},
      {F::tagMorphMeshes, {}, {Strings({u"m"}), {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(5, 1, 0, {}), {}, {}}}, {}}}, {}},
      {F::tagMeshDivisions, {}, {Strings({u"d"}), {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 1, 0, {}), {}, {}}}, {}}}, {}},
      {F::tagMeshDivisions, {}, {Strings({u"d"}), {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 0, 1, {4}), {}, {}}}, {}}}, {}},
      {F::tagMeshDivisions,
       {},
       {Strings({u"d"}), {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 1, 0, {}), {}, {}}, {F::tagDivisionMesh, {1, 0}, {}, {}}}, {}}},
       {}},
  };
  for (const Node& section : missing) {
    SCOPED_TRACE(section.tag);
    Renew();
    EXPECT_EQ(Read(File({SmallMaterials(), SmallMeshes(), section, SmallBones()})), 1);
    // What came before stays, what came after is not read.
    EXPECT_EQ(model->GetPrimitiveRecordCount(), 3u);
    EXPECT_EQ(model->GetBoneAs(u"hip"), nullptr);
  }
}

// Files a lying or careless writer could make: the mesh, map or record
// that cannot be right is skipped and nothing else is hurt.
TEST_F(StdLoaderTest, MalformedRecordsAreSkipped) {
  // Puts the mesh under test in front of a sound strip, so all cases share one expectation: the
  // first mesh vanishes and the strip becomes record 0. The strip's one triangle fits its three
  // vertices exactly.
  const auto meshCase = [](std::vector<Node> extra, uint32_t primitives, uint32_t vertices, uint32_t type,
                           const char* tag = F::tagTriangleList, uint32_t attributes = 0) {
    return Meshes({Mesh(tag, u"skin", primitives, vertices, type, extra, 0, 0.0f, attributes),
                   Mesh(F::tagTriangleStrip, u"cloth", 1, 3, 5)});
  };
  struct Case {
    const char* what;
    Node meshes;
  };
  // The false vertex count is written in afterwards, over the info record of the first mesh, so
  // that the vertex data still holds three vertices and only the count lies.
  Node hugeVertices = meshCase({}, 1, 3, 4);
  F::MeshInfo h;
  h.countVertex = 0xFFFFFFFFu;
  h.countPrimitive = 1;
  h.typePrimitive = 4;
  hugeVertices.children[0].children[1].body = Encoded(h);
  // Some of the sums: two triangles without indices want 6 vertices and two in a strip want 4, but
  // there are 3. Three vertices need 6 uv floats and get 3. With 0x40000000 attributes of 4 bytes
  // for each vertex, the size is a multiple of 2^32 and would come out as 0 in 32 bits, so the
  // check has to be made in a wider type or by division.
  const Case cases[] = {
      {"a vertex count of 2^32 - 1 over three vertices", hugeVertices},
      {"a type code of 9", meshCase({}, 1, 3, 9, F::tagPrimitive)},
      {"an index not below the vertex count", meshCase({{F::tagIndex, Words({0, 1, 3}), {}, {}}}, 1, 3, 4)},
      {"a sub-index not below the vertex count",
       meshCase({{F::tagIndex, Words({0, 1, 2}), {}, {}}, {F::tagSubIndex[1], Words({0, 1, 7}), {}, {}}}, 1, 3, 4)},
      {"a short index list", meshCase({{F::tagIndex, Words({0, 1}), {}, {}}}, 1, 3, 4)},
      {"a triangle list without indices past its vertices", meshCase({}, 2, 3, 4)},
      {"a primitive count of 2^32 - 1", meshCase({{F::tagIndex, Words({0, 1, 2}), {}, {}}}, 0xFFFFFFFFu, 3, 4)},
      {"a strip reading past its vertices", meshCase({}, 2, 3, 5, F::tagTriangleStrip)},
      {"a short uv map", meshCase({{F::tagIndex, Words({0, 1, 2}), {}, {}}, {F::tagUV, Floats({0, 0, 1}), {}, {}}}, 1, 3, 4)},
      {"short extended attributes",
       meshCase({{F::tagIndex, Words({0, 1, 2}), {}, {}}, {F::tagExtendedAttributes, Floats({1, 2, 3}), {}, {}}}, 1, 3,
                4, F::tagTriangleList, 0x40000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    ASSERT_EQ(Read(File({SmallMaterials(), c.meshes})), 0);
    ASSERT_EQ(model->GetPrimitiveRecordCount(), 1u);
    // Type 5 identifies the survivor as the strip; the count of 1 alone would not tell which mesh
    // was dropped.
    EXPECT_EQ(model->GetPrimitiveRecord(0)->typePrimitive, 5);
  }
}

TEST_F(StdLoaderTest, LyingCountsInMorphDivisionAndWeightRecordsAreSkipped) {
  // Counts far past their records: nothing large is allocated for them.
  Blob hugeMap = WeightMap(0, {1.0f});
  // Sets the map's second 32-bit word, its count, to 0xFFFFFFFF while the data behind it stays as
  // small as before.
  hugeMap[4] = hugeMap[5] = hugeMap[6] = hugeMap[7] = 0xFF;
  // Mesh 0 has four vertices, so entries 1 and 3 are in range and 4000000000 is not. The bad entry
  // stands in the middle to show that the one after it is still read.
  Blob sparse = WeightMap(0, {0.5f, 0.25f, 0.125f}, {1, 4000000000u, 3}, true);
  const std::vector<Node> file = {
      SmallMaterials(),
      SmallMeshes(),
      {F::tagMorphMeshes,
       {},
       {Strings({u"huge", u"short", u"fine"}),
        {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, 4, 0xFFFFFFFFu, {0}), {}, {}}}, {}},
        {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(1, 0x40000000u, 1, {0}), {}, {}}, {F::tagVertex, Positions(4), {}, {}}}, {}},
        {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(2, 4, 3, {1, 1, 77}), {}, {}}}, {}}},
       {}},
      {F::tagMeshDivisions,
       {},
       {Strings({u"huge", u"shortmesh", u"e", u"s", u"t"}),
        {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(0, 1, 0x40000000u, {2}), {}, {}}}, {}},
        {F::tagMesh, {}, {{F::tagDivisionInfo, ListHeader(1, 1, 2, {2, 2}), {}, {}}, {F::tagDivisionMesh, Words({3, 4}), {}, {}}}, {}}},
       {}},
      {F::tagBones,
       {},
       {Strings({u"b", u"c"}),
        {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(0, -1)), {}, {}}, {F::tagWeightMap, hugeMap, {}, {}},
                          {F::tagWeightMap, Blob(hugeMap.begin(), hugeMap.begin() + 100), {}, {}},
                          {F::tagWeightMap, WeightMap(3, {1.0f}), {}, {}},
                          {F::tagEffectivePhysicsBones, Concat(EffectiveBone(0, 1.0, 20), EffectiveBone(0, 2.0)), {}, {}}}, {}},
        {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(1, -1)), {}, {}}, {F::tagWeightMap, sparse, {}, {}}}, {}}},
       {}},
  };
  ASSERT_EQ(Read(File(file)), 0);
  // "huge" lists far more meshes than its record holds, and "short" claims 0x40000000 vertices but
  // brings positions for four. Each is dropped alone, so "fine" behind them still arrives.
  EXPECT_EQ(model->GetMorphTargetAs(u"huge"), nullptr);
  EXPECT_EQ(model->GetMorphTargetAs(u"short"), nullptr);
  ASSERT_NE(model->GetMorphTargetAs(u"fine"), nullptr);
  // Listed twice, mesh 1 names it once; mesh 77 does not exist.
  EXPECT_EQ(model->GetPrimitiveRecord(1)->morphTargetNames.GetLength(), 1u);
  EXPECT_EQ(model->GetMeshDivisionAs(u"huge"), nullptr);
  // Two listed names call for three words in the split mesh, its own name and two targets, but the
  // record holds two.
  EXPECT_EQ(model->GetMeshDivisionAs(u"shortmesh"), nullptr);
  S3DModelBoneSpace* b = model->GetBoneAs(u"b");
  ASSERT_NE(b, nullptr);
  // None of the three maps gives a weight: one has the false count, one is the same map cut to 100
  // bytes, and one refers to mesh 3 where only 0 to 2 exist.
  EXPECT_EQ(b->GetWeightLength(), 0u);
  // A length field below 24 ends the list.
  EXPECT_EQ(b->GetEffectiveBoneCount(), 0u);
  S3DModelBoneSpace* c = model->GetBoneAs(u"c");
  ASSERT_NE(c, nullptr);
  // The index past the mesh is dropped; the array ends at vertex 3.
  EXPECT_EQ(c->GetWeight(1), 0.5f);
  EXPECT_EQ(c->GetWeight(3), 0.125f);
  // The array is sized by the largest index that is in range, 3, which makes 4 entries, and not by
  // the 4000000000 in the record.
  EXPECT_LE(c->GetWeightLength(), 4u);
}

TEST_F(StdLoaderTest, BoneCyclesAreNeverLinked) {
  // a under b under c under a.
  const std::vector<Node> file = {{F::tagBones,
                                   {},
                                   {Strings({u"a", u"b", u"c", u"root"}),
                                    {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(3, -1)), {}, {}}}, {}},
                                    {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(0, 1)), {}, {}}}, {}},
                                    {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(1, 2)), {}, {}}}, {}},
                                    {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(2, 0)), {}, {}}}, {}}},
                                   {}}};
  ASSERT_EQ(Read(File(file)), 0);
  ASSERT_EQ(model->GetBoneCount(), 4u);
  // Every walk up the parents ends, and the cycle's bones hang under no root.
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    const S3DScene::Space* s = model->GetBoneAs(name);
    uint32_t steps = 0;
    // Four bones and the root allow far fewer than 10 steps upwards, so only a walk going round in
    // a circle can use them all up.
    while (s && steps < 10) {
      s = s->GetParentSpace();
      ++steps;
    }
    EXPECT_LT(steps, 10u);
  }
  // Only the bone named "root" hangs under the root; the three bones of the cycle are in the table
  // but in no tree.
  EXPECT_EQ(model->GetRootBone().GetSpaceCount(), 1u);
  S3DMatrix m;
  S3DVector p;
  // Both calls have to return even for a bone whose recorded parents form a ring; following them
  // without an end would hang the test here.
  model->GetBoneAs(u"a")->CalcBoneTransformation(m, p);
  model->FinishBones();
}

TEST_F(StdLoaderTest, ManyBoneAndMorphSectionsAreFinishedOnce) {
  // Each section binding its bone again to all that came before took time
  // quadratic in the sections; the bones and morphs are finished once.
  constexpr uint32_t kSections = 300, kVertices = 4000;
  std::vector<uint32_t> strip(kVertices);
  // A strip of n vertices holds n - 2 triangles, so 4000 vertices carry exactly 3998.
  std::vector<Node> chunks = {SmallMaterials(), Meshes({Mesh(F::tagTriangleStrip, u"cloth", kVertices - 2, kVertices, 5)})};
  for (uint32_t s = 0; s < kSections; ++s) {
    const std::string n = "b" + std::to_string(s);
    // Bone number s weights vertex s alone, so 300 bones touch 300 different vertices and any of
    // them can be checked by its number, as "b7" is at vertex 7 below.
    chunks.push_back({F::tagBones,
                      {},
                      {Strings({std::u16string(n.begin(), n.end())}),
                       {F::tagBone, {}, {{F::tagBoneInfo, Encoded(BoneRecord(0, -1)), {}, {}},
                                         {F::tagWeightMap, WeightMap(0, {0.5f}, {s}, true), {}, {}}}, {}}},
                      {}});
    chunks.push_back({F::tagMorphMeshes,
                      {},
                      {Strings({u"m" + std::u16string(n.begin(), n.end())}),
                       {F::tagMesh, {}, {{F::tagMeshInfo, ListHeader(0, kVertices, 1, {0}), {}, {}}}, {}}},
                      {}});
  }
  ASSERT_EQ(Read(File(chunks)), 0);
  ASSERT_EQ(model->GetBoneCount(), kSections);
  const Record* mesh = model->GetPrimitiveRecord(0);
  // Exactly one binding for each bone. Binding all earlier bones again after each section would
  // come to 1 + 2 + ... + 300 = 45150 rounds of work, and repeated entries would show up in this
  // count.
  EXPECT_EQ(mesh->boneBindings.GetLength(), kSections);
  EXPECT_EQ(mesh->morphTargetNames.GetLength(), kSections);
  EXPECT_EQ(model->GetBoneAs(u"b7")->GetWeight(7), 0.5f);
  // These morph meshes hold no deltas: the device is given the first 64.
  const int32_t targets[] = {63};
  const float full[] = {1.0f};
  EXPECT_EQ(model->SetMorphingApplication(0, targets, full, 1), 0);
}

TEST_F(StdLoaderTest, CutOrCorruptedAtEveryByteNeverCrashes) {
  const Blob file = File(SmallModel());
  // The first round is an empty file. Read's result is ignored on purpose, since a cut may fail or
  // merely lose sections; what counts is that the read returns and that whatever meshes remain
  // have indices inside their vertices.
  for (size_t cut = 0; cut < file.size(); cut += 3) {
    Renew();
    Read(Blob(file.begin(), file.begin() + cut));
    ExpectIndicesInside("cut at ", cut);
  }
  // The first 64 bytes are left whole, so each damaged file still gets past its opening bytes.
  for (size_t at = 64; at < file.size(); ++at) {
    for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80)}) {
      Blob bad = file;
      // XOR always changes the byte, which storing a fixed value might not. 0xFF turns all its
      // bits and 0x80 just the top one: a 4 becomes 251 or 132. The copy is made afresh each time,
      // so just one byte is wrong in any file.
      bad[at] ^= value;
      Renew();
      Read(bad);
      ExpectIndicesInside("corrupted at ", at);
    }
  }
}

TEST_F(StdLoaderTest, ReadersOnSeveralThreadsEachGetTheirWholeModel) {
  const Blob file = File(SmallModel());
  std::vector<std::thread> threads;
  // The threads share nothing here but the constant bytes and this counter; each builds its own
  // model, file and loader. A good read is counted rather than asserted, and four threads with 25
  // reads each must give 100.
  std::atomic<uint32_t> whole{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&file, &whole] {
      for (int k = 0; k < 25; ++k) {
        auto* own = new S3DModelBuffer;
        test_support::MemoryFile in(file);
        S3DStdModelLoader loader;
        if (loader.ReadModel(own, &in) == 0 && own->GetPrimitiveRecordCount() == 3 && own->GetBoneCount() == 2 &&
            own->GetPrimitiveRecord(0)->boneBindings.GetLength() == 1)
          ++whole;
        delete own;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole.load(), 100u);
}

// A texture the registered bitmap codec decodes, with its flags.
class StdLoaderTextureTest : public StdLoaderTest {
 protected:
  void SetUp() override {
    // Codecs left registered by earlier tests are released before the base's SetUp and new ones
    // set up after it. TearDown releases them before the base finishes, so their memory is taken
    // and given back within the base's span.
    MGLImageDecoderManager::Finalize();
    MGLImageEncoderManager::Finalize();
    StdLoaderTest::SetUp();
    MGLImageDecoderManager::Initialize();
    MGLImageEncoderManager::Initialize();
  }
  void TearDown() override {
    MGLImageDecoderManager::Finalize();
    MGLImageEncoderManager::Finalize();
    StdLoaderTest::TearDown();
  }
  // Makes the picture with the registered encoder, so no image bytes have to be kept in the test.
  // The checks are not fatal because the function returns a value; a failed encoding shows up in
  // the size check of the caller.
  static Blob Bitmap(int32_t w, int32_t h) {
    MGLImage image;
    EXPECT_EQ(image.CreateImage(w, h, formatRGB, 24, 0), 0);
    test_support::MemoryFile out;
    EXPECT_EQ(MGLImageEncoderManager::WriteImage(&out, &image, u"image/bmp", nullptr), 0);
    return out.Contents();
  }
  // The first text is the texture's name and the second, which may be left out, its MIME type.
  static Node Image(const std::vector<std::u16string>& texts, uint32_t flags, const Blob& data) {
    F::TextureInfo info;
    info.flags = flags;
    return {F::tagImage, {}, {Strings(texts), {F::tagTextureInfo, Encoded(info), {}, {}}, {F::tagImageData, data, {}, {}}}, {}};
  }
};

TEST_F(StdLoaderTextureTest, EmbeddedImageDecodesIntoTheLibraryAndSlots) {
  const Blob bmp = Bitmap(6, 3);
  // A bitmap file starts with 14 and 40 bytes of headers, so more than 54 means that pixels were
  // written as well.
  ASSERT_GT(bmp.size(), 54u);
  // Three images: one sound, one with three bytes that no bitmap can be, one without a MIME type.
  // In the material, slot texts count from the surface's own strings: 0 "stone", 1 "wall", 2
  // "missing", and -1 for no texture.
  const std::vector<Node> file = {
      {F::tagTexture,
       {},
       {Image({u"wall", u"image/bmp"}, F::TextureInfo::flagMipmap, bmp), Image({u"broken", u"image/bmp"}, 0, {1, 2, 3}),
        Image({u"plain"}, 0, bmp)},
       {}},
      Materials({Surface({u"stone", u"wall", u"missing"}, 0x1000, {Slot{1, 0, 1.0f, 0.0f}, Slot{2, 3, 0.5f, 0.0f}}, true,
                         {Slot{-1, 0, 0, 0}, Slot{1, 3, 0.25f, 1.0f}})}),
  };
  // The broken image costs only itself; the read still ends with 0 and the image after it is
  // added.
  ASSERT_EQ(Read(File(file)), 0);
  S3DTextureLibrary& textures = model->GetTextureLibrary();
  EXPECT_EQ(textures.GetTextureCount(), 2);
  MGLImageObject* wall = textures.GetTextureAs(u"wall", true);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(textures.GetTextureAs(u"broken", true), nullptr);
  EXPECT_NE(textures.GetTextureAs(u"plain", true), nullptr);
  MGLImageInfo info;
  ASSERT_EQ(wall->GetImageInfo(&info), 0);
  // Lower bounds only, so a texture that loading makes larger than the 6 by 3 picture passes too.
  EXPECT_GE(info.width, 6);
  EXPECT_GE(info.height, 3);
  S3DMaterial* stone = model->GetMaterialLibrary().GetMaterialAs(u"stone", true);
  ASSERT_NE(stone, nullptr);
  // The same object the library holds, not a second copy of the picture.
  EXPECT_EQ(stone->GetTexture(0), wall);
  EXPECT_EQ(stone->GetTextureIdentity(0).Compare(u"wall"), 0);
  EXPECT_EQ(stone->GetTexture(1), nullptr);  // "missing" is no texture
  EXPECT_EQ(stone->GetBackTexture(0), nullptr);
  // Front and back slots are filled independently: the front has its texture in slot 0 and nothing
  // in 1, the back the other way round.
  EXPECT_EQ(stone->GetBackTexture(1), wall);
  EXPECT_EQ(stone->GetBackTextureApplication(1), 0.25f);
}

TEST(StdLoaderRegistry, KindZeroAndItsTextsCreateTheStandardReader) {
  // The three ways to a loader, by kind number, extension and MIME type, must all give the same
  // class. The texts are in unusual case because matching ignores it.
  for (S3DModelLoaderInterface* loader :
       {S3DModelLoaderInterface::CreateLoader(0), S3DModelLoaderInterface::CreateLoaderByExtension(u"MDFX"),
        S3DModelLoaderInterface::CreateLoaderByMimeType(u"Application/X-Mdfx")}) {
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader->GetClassName(), "MirelGL::S3DStdModelLoader");
    EXPECT_TRUE(loader->IsKindOf(&S3DStdModelLoader::m_RuntimeClass));
    EXPECT_TRUE(loader->IsKindOf(&S3DModelLoaderInterface::m_RuntimeClass));
    EXPECT_TRUE(loader->IsKindOf(&ZSLObject::m_RuntimeClass));
    EXPECT_FALSE(loader->IsKindOf(&S3DModelMDFLoader::m_RuntimeClass));
    EXPECT_TRUE(loader->IsSupportedExtension(u"mdfx"));
    // The extension has to match as a whole; "mdf" is only the beginning of "mdfx" and is refused.
    // A null text is a valid question with the answer false.
    EXPECT_FALSE(loader->IsSupportedExtension(u"mdf"));
    EXPECT_FALSE(loader->IsSupportedExtension(nullptr));
    EXPECT_TRUE(loader->IsSupportedMimeType(u"APPLICATION/x-mdfx"));
    EXPECT_FALSE(loader->IsSupportedMimeType(nullptr));
    // The create functions hand the loader over to the caller.
    delete loader;
  }
}

}  // namespace
}  // namespace MirelGL
