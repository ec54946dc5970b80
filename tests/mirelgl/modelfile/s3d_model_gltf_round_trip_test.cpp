// glTF files read, written as the engine's standard and XML model files
// and read back: the meshes of every kind, the default material, morph
// targets named outside the BMP and the poses arrive as imported.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "support/test_data.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_round_trip_test {

using namespace gltf_test;

// Points, lines and triangles, the triangles twice without material, and
// morph targets named by the mesh with names outside the BMP.
Blob EveryMeshKind() {
  Glb g;
  g.Material({{"name", "mat"}});
  // Adds new accessors on each call, so the primitives share no data. mode is glTF's: 0 points, 1
  // lines, 4 triangles. The first target lifts vertex 0 by 1 in y, the second moves vertex 1 by 2
  // in z.
  auto primitive = [&g](int mode, int material, std::vector<uint32_t> indices) {
    json p = {{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0})}}},
              {"indices", g.Indices(indices)},
              {"mode", mode},
              {"targets", json::array({{{"POSITION", g.Vec3({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
                                       {{"POSITION", g.Vec3({0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0})}}})}};
    // Without the member the primitive takes glTF's default material, which must come back as a
    // real one: ExpectSameModel wants a pMaterial on every mesh.
    if (material >= 0) p["material"] = material;
    return p;
  };
  // Four indices make two lines, and the triangle primitives hold two triangles and one. Each
  // target name is one four-byte UTF-8 character, so two UTF-16 units; the names differ in the
  // last byte alone, and so only in the second unit, which cutting a pair in half would lose.
  json mesh = {{"name", "Shapes"},
               {"primitives", json::array({primitive(0, 0, {0, 1, 2, 3}), primitive(1, 0, {0, 1, 2, 3}),
                                           primitive(4, -1, {0, 1, 2, 2, 1, 3}), primitive(4, -1, {3, 2, 1})})},
               {"extras", {{"targetNames", {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"}}}}};
  g.Scene({g.Node({{"name", "n"}, {"mesh", g.Add("meshes", mesh)}})});
  return g.Bytes();
}

Blob Fixture(const std::string& name) {
  const std::string bytes = ReadTestData("mirelgl/gltf/" + name);
  return Blob(bytes.begin(), bytes.end());
}

class GLTFRoundTripTest : public HeapBalancedTest {
 protected:
  // The codecs are cleared before the base class's SetUp and started after it, and cleared again
  // before its TearDown, so whatever they hold is taken and given back between the two base calls.
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
};

std::vector<std::u16string> MorphNames(const S3DModelBuffer& model) {
  std::vector<std::u16string> names;
  const auto& targets = model.GetMorphTargets();
  for (uint32_t i = 0; i < targets.GetLength(); ++i) names.emplace_back(targets.GetData()[i]->m_strTag.GetString());
  return names;
}

// Counts are asserted before the loops because these index both models by a's count. A failed
// ASSERT returns from this function only, so the caller still deletes both models.
void ExpectSameModel(S3DModelBuffer& a, S3DModelBuffer& b, const std::string& what) {
  ASSERT_EQ(a.GetPrimitiveRecordCount(), b.GetPrimitiveRecordCount()) << what;
  for (int32_t i = 0; i < int32_t(a.GetPrimitiveRecordCount()); ++i) {
    const auto* x = a.GetPrimitiveRecord(i);
    const auto* y = b.GetPrimitiveRecord(i);
    ASSERT_TRUE(x && y) << what << " " << i;
    EXPECT_EQ(x->typePrimitive, y->typePrimitive) << what << " " << i;
    ASSERT_EQ(x->countVertex, y->countVertex) << what << " " << i;
    EXPECT_EQ(x->indices.GetLength(), y->indices.GetLength()) << what << " " << i;
    // The files keep a mesh's targets in name order: the same names, in
    // any order (poses name their targets).
    std::multiset<std::u16string> xs, ys;
    // Multisets keep repeated names, so a target that was lost or doubled shows even if another
    // has the same name.
    for (uint32_t k = 0; k < x->morphTargetNames.GetLength(); ++k) xs.insert(x->morphTargetNames.GetAt(k)->GetString());
    for (uint32_t k = 0; k < y->morphTargetNames.GetLength(); ++k) ys.insert(y->morphTargetNames.GetAt(k)->GetString());
    EXPECT_EQ(xs, ys) << what << " " << i;
    ASSERT_TRUE(x->pMaterial && y->pMaterial) << what << " " << i;
    for (uint32_t v = 0; v < x->countVertex; ++v) {
      // Each mesh's vertices start at its own iFirstPosition, which may differ between the models;
      // v counts within the mesh.
      const S4DFloatVector* p = a.GetPosition(uint32_t(x->iFirstPosition) + v);
      const S4DFloatVector* q = b.GetPosition(uint32_t(y->iFirstPosition) + v);
      ASSERT_TRUE(p && q) << what;
      EXPECT_NEAR(p->x, q->x, 1e-6) << what << " " << i << " " << v;
      EXPECT_NEAR(p->y, q->y, 1e-6) << what << " " << i << " " << v;
      EXPECT_NEAR(p->z, q->z, 1e-6) << what << " " << i << " " << v;
    }
  }
  // The model's own list, unlike the names of each mesh above, must also keep its order.
  EXPECT_EQ(MorphNames(a), MorphNames(b)) << what;
  const auto names = MorphNames(a);
  for (const std::u16string& name : names) {
    const auto* x = a.GetMorphTargetAs(name.c_str());
    const auto* y = b.GetMorphTargetAs(name.c_str());
    ASSERT_TRUE(x && y) << what;
    ASSERT_EQ(x->positionDeltas.GetLength(), y->positionDeltas.GetLength()) << what;
    for (uint32_t v = 0; v < x->positionDeltas.GetLength(); ++v) {
      EXPECT_NEAR(x->positionDeltas[v].y, y->positionDeltas[v].y, 1e-6) << what;
      EXPECT_NEAR(x->positionDeltas[v].z, y->positionDeltas[v].z, 1e-6) << what;
    }
  }
  // A default material added again while saving or loading would raise b's count.
  EXPECT_EQ(a.GetMaterialLibrary().GetMaterialCount(), b.GetMaterialLibrary().GetMaterialCount()) << what;
  S3DModelPoseLibrary& pa = a.GetPoseLibrary();
  S3DModelPoseLibrary& pb = b.GetPoseLibrary();
  ASSERT_EQ(pa.GetPoseCount(), pb.GetPoseCount()) << what;
  // Poses are paired by position, so their order must survive too, and the duration is compared
  // exactly: neither format may round it.
  for (uint32_t i = 0; i < pa.GetPoseCount(); ++i) {
    S3DModelPose* x = pa.GetPoseAt(i);
    S3DModelPose* y = pb.GetPoseAt(i);
    ASSERT_TRUE(x && y) << what;
    EXPECT_EQ(x->GetJointPoseCount(), y->GetJointPoseCount()) << what << " pose " << i;
    EXPECT_EQ(x->GetMorphTargetCount(), y->GetMorphTargetCount()) << what << " pose " << i;
    EXPECT_EQ(x->GetMetaInfo().duration, y->GetMetaInfo().duration) << what << " pose " << i;
  }
}

TEST_F(GLTFRoundTripTest, ImportedModelsSurviveBothEngineFormats) {
  const struct {
    const char* name;
    Blob bytes;
  } files[] = {
      {"every mesh kind", EveryMeshKind()},
      {"blender_skin.glb", Fixture("blender_skin.glb")},
      {"blender_shapes.glb", Fixture("blender_shapes.glb")},
      {"generated_sparse_normalized.glb", Fixture("generated_sparse_normalized.glb")},
  };
  for (const auto& f : files) {
    for (bool xml : {false, true}) {
      const std::string what = std::string(f.name) + (xml ? " xml" : " std");
      // A new import for each format, so that nothing the first saver does to a model can reach
      // the second run.
      auto* model = new S3DModelBuffer;
      {
        // The importer and its input end with this block, so the saver works on a model that has
        // to stand without them.
        RecordingImporter importer;
        test_support::MemoryFile in(f.bytes);
        ASSERT_EQ(importer.ReadModel(model, &in), 0) << what;
      }
      test_support::MemoryFile out;
      int32_t written;
      if (xml) {
        S3DStdXMLModelSaver saver;
        written = saver.WriteModel(&out, model);
      } else {
        S3DStdModelSaver saver;
        written = saver.WriteModel(&out, model);
      }
      // From here on the checks let the test go on, because a fatal one would return before the
      // deletes at the end of the loop.
      EXPECT_EQ(written, 0) << what;
      const Blob bytes = out.Contents();
      auto* back = new S3DModelBuffer;
      test_support::MemoryFile in(bytes);
      int32_t read;
      if (xml) {
        S3DStdXMLModelLoader loader;
        read = loader.ReadModel(back, &in);
      } else {
        S3DStdModelLoader loader;
        read = loader.ReadModel(back, &in);
      }
      EXPECT_EQ(read, 0) << what;
      ExpectSameModel(*model, *back, what);
      delete back;
      delete model;
    }
  }
}

}  // namespace
}  // namespace MirelGL
