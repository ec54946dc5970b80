// The glTF importer beside assimp: GLB files that assimp exports from OBJ
// text (and the tests' own GLB files) import with the vertex, triangle,
// node and mesh counts and the bounding box that assimp's own import of
// the same bytes gives, its box converted into the engine's axes.
#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cfloat>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/test_data.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_peer_test {

using namespace gltf_test;

struct Summary {
  uint64_t vertices = 0, triangles = 0, nodes = 0, meshes = 0;
  float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  void Extend(float x, float y, float z) {
    const float v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      low[i] = std::min(low[i], v[i]);
      high[i] = std::max(high[i], v[i]);
    }
  }
};

void Walk(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, Summary& s, bool count) {
  const aiMatrix4x4 global = parent * node->mTransformation;
  if (count) ++s.nodes;
  for (unsigned k = 0; k < node->mNumMeshes; ++k) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[k]];
    ++s.meshes;
    s.vertices += mesh->mNumVertices;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) s.triangles += mesh->mFaces[f].mNumIndices == 3;
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = global * mesh->mVertices[v];
      s.Extend(p.x, -p.y, -p.z);  // the engine's axes
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) Walk(scene, node->mChildren[c], global, s, true);
}

// assimp's import of GLB bytes, without post-processing. A scene of one
// root node has that node as assimp's root.
bool AssimpSummary(const Blob& bytes, Summary& s) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "glb");
  if (!scene || !scene->mRootNode) return false;
  Walk(scene, scene->mRootNode, aiMatrix4x4(), s, true);
  return true;
}

class GLTFPeerTest : public HeapBalancedTest {
 protected:
  Summary Ours(const Blob& bytes) {
    Summary s;
    auto* model = new S3DModelBuffer;
    RecordingImporter importer;
    test_support::MemoryFile file(bytes);
    EXPECT_EQ(importer.ReadModel(model, &file), 0);
    EXPECT_TRUE(importer.errors.empty());
    s.nodes = model->GetBoneCount();
    s.meshes = model->GetMeshCount();
    for (uint32_t m = 0; m < model->GetMeshCount(); ++m) {
      const auto* r = model->GetPrimitiveRecord(int32_t(m));
      s.vertices += r->countVertex;
      s.triangles += r->typePrimitive == 4 ? r->indices.GetLength() / 3 : 0;
      for (uint32_t i = 0; i < r->countVertex; ++i) {
        const S4DFloatVector* p = model->GetPosition(uint32_t(r->iFirstPosition) + i);
        s.Extend(p->x, p->y, p->z);
      }
    }
    delete model;
    return s;
  }
  // rootAdded: assimp's own root node over a scene of several roots.
  void ExpectSame(const Blob& bytes, bool rootAdded = false) {
    Summary theirs;
    ASSERT_TRUE(AssimpSummary(bytes, theirs));
    const Summary ours = Ours(bytes);
    EXPECT_EQ(ours.vertices, theirs.vertices);
    EXPECT_EQ(ours.triangles, theirs.triangles);
    EXPECT_EQ(ours.nodes + (rootAdded ? 1 : 0), theirs.nodes);
    EXPECT_EQ(ours.meshes, theirs.meshes);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ours.low[i], theirs.low[i], 1e-5) << i;
      EXPECT_NEAR(ours.high[i], theirs.high[i], 1e-5) << i;
    }
  }
};

TEST_F(GLTFPeerTest, GlbExportedByAssimpFromObjText) {
  const std::string objects[] = {
      // A quad of two triangles with normals and texture coordinates.
      "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 -1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
      "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n",
      // Two objects, one a quad face assimp keeps as a polygon of four.
      "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 5 5 5\nv 6 5 5\nv 6 6 5\nv 5 6 7\nf 4 5 6\nf 4 6 7\n",
  };
  for (const std::string& obj : objects) {
    Assimp::Importer reader;
    const aiScene* scene = reader.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
    ASSERT_NE(scene, nullptr) << reader.GetErrorString();
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene, "glb2");
    ASSERT_NE(blob, nullptr) << exporter.GetErrorString();
    const auto* data = static_cast<const uint8_t*>(blob->data);
    ExpectSame(Blob(data, data + blob->size));
  }
}

TEST_F(GLTFPeerTest, TheTestsOwnGlbFiles) {
  Glb g;
  g.Material();
  const int quad = g.Mesh(json::array({json{{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})}}},
                                            {"indices", g.Indices({0, 1, 2, 0, 2, 3}, kUShort)},
                                            {"material", 0}}}));
  const int leaf = g.Node({{"mesh", quad}, {"translation", {0, 0, 4}}, {"rotation", {0, 0.7071068, 0, 0.7071068}}});
  const int mid = g.Node({{"mesh", quad}, {"scale", {2, 1, 1}}, {"children", {leaf}}});
  g.Scene({g.Node({{"translation", {1, 2, 3}}, {"children", {mid}}})});
  ExpectSame(g.Bytes());
}

// The files other tools wrote (tests/data/mirelgl/gltf): assimp's import
// of the same bytes agrees on the geometry at rest.
TEST_F(GLTFPeerTest, FixturesMadeByOtherTools) {
  const struct {
    const char* name;
    bool roots;  // several scene roots
  } files[] = {{"blender_skin.glb", false}, {"blender_shapes.glb", true}, {"assimp_skin.glb", false},
               {"assimp_shapes.glb", false}, {"generated_sparse_normalized.glb", true}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string bytes = ReadTestData(std::string("mirelgl/gltf/") + f.name);
    ASSERT_FALSE(bytes.empty());
    ExpectSame(Blob(bytes.begin(), bytes.end()), f.roots);
  }
}

}  // namespace
}  // namespace MirelGL
