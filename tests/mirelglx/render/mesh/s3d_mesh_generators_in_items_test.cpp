// Every generator as a controller of a mesh-buffer item in each of its
// modes (static, updatable, dynamic), through the item's frame and its
// prerender pass, twice: every slot holds the same triangles in every mode
// and every frame (static merges them into one list, in order), none with
// an index past its vertices, and the heaps balance.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "mesh_capture.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_generators_in_items_test {

class MeshGeneratorsInItemsTest : public HeapBalancedTest {};

// The corners of every triangle of a buffer, in drawing order.
std::vector<S4DFloatVector> Triangles(S3DVertexBufferInterface* vb) {
  std::vector<S4DFloatVector> corners;
  for (const mesh_test::CapturedMesh& m : mesh_test::CaptureAll(vb)) {
    EXPECT_EQ(m.type, 4);
    for (uint32_t i : m.indices) {
      EXPECT_LT(i, m.VertexCount());
      if (i < m.VertexCount()) corners.push_back(m.positions[i]);
    }
  }
  return corners;
}

bool Same(const std::vector<S4DFloatVector>& a, const std::vector<S4DFloatVector>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
  return true;
}

TEST_F(MeshGeneratorsInItemsTest, EveryGeneratorGivesTheSameTrianglesInEveryModeAndFrame) {
  struct Case {
    const char* name;
    std::function<S3DSceneComposer::Controller*()> make;
  };
  const Case cases[] = {
      {"polyhedron", [] { return new S3DPolyhedronMeshController; }},
      {"geodesic", [] {
         auto* c = new S3DPolyhedronMeshController;
         c->SetString(0, S3DPolyhedronMeshController::kShapeNames[S3DPolyhedronMeshController::kShapeCount - 1]);
         c->SetString(9, u"curved");
         return c;
       }},
      {"standard", [] { return new S3DStandardMeshController; }},
      {"cascade", [] { return new S3DCascadePlaneMeshController; }},
      {"tree", [] { return new S3DTreeMeshBuilderController; }},
  };
  S3DSurfaceAttribute attribute;
  S3DMaterial material(attribute);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<S4DFloatVector> first[2];
    for (const char16_t* mode : {u"dynamic", u"updatable", u"static"}) {
      SCOPED_TRACE(std::string(mode[0] == u's' ? "static" : mode[0] == u'u' ? "updatable" : "dynamic"));
      auto* item = new S3DMeshBufferItemSerializer;
      item->SetMaterialCount(2);
      item->SetMaterialAt(&material, u"m", 0);
      item->SetMaterialAt(&material, u"m", 1);
      item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, mode);
      ASSERT_GE(item->AddController(k.make()), 0);
      for (int frame = 0; frame < 2; ++frame) {
        item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
        item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
        for (uint32_t slot = 0; slot < 2; ++slot) {
          const std::vector<S4DFloatVector> corners = Triangles(item->GetVertexBufferAt(slot));
          if (first[slot].empty()) first[slot] = corners;
          EXPECT_TRUE(Same(corners, first[slot])) << "frame " << frame << " slot " << slot;
        }
      }
      EXPECT_FALSE(first[0].empty());
      delete static_cast<S3DScene::Item*>(item);
    }
    if (std::string(k.name) == "tree") {
      EXPECT_FALSE(first[1].empty());  // the leaves
    }
  }
}

}  // namespace
}  // namespace MirelGL
