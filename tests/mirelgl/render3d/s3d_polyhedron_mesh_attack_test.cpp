// Hostile polyhedra: colouring callbacks that change the faces or the
// sphere being rendered.
#include <gtest/gtest.h>

#include "common/mirelgl/render3d/s3d_polyhedron_mesh.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "support/heap_balance.h"

namespace s3d_polyhedron_mesh_attack_test {

using namespace MirelGL;

// Renders a polyhedron while its colouring callback changes the very arrays being walked.
// MeddlingColoring is given either the faces, to free or rebuild, or the sphere, to create again.
// The render must look at the current lengths after each callback and must still return 0.
class PolyhedronMeshAttackTest : public HeapBalancedTest {};

// On its first face (or triangle list) empties or rebuilds what is being
// rendered.
class MeddlingColoring : public PolyhedronColoring {
 public:
  void ColorTriangles(S4DFloatVector*, S4DFloatVector*, S2DFloatVector*, S3DColor*, uint32_t) override {
    // Shrinks the sphere from 80 triangles to 20 while its render is still running.
    if (sphere) sphere->CreateIcosahedron();
  }
  void ColorFace(S4DFloatVector*, S4DFloatVector*, S2DFloatVector*, S3DColor*, uint32_t n,
                 const PolyhedronFace& face) override {
    ++calls;
    // A face passes its corners plus one centre vertex. Stale or freed face data would show up
    // here as an impossible count.
    if (face.countCorner < 3 || face.countCorner > 6 || n != face.countCorner + 1) bad = true;
    // Only the first call meddles; later ones just count and check.
    if (calls != 1 || !faces) return;
    if (rebuildFrom)
      faces->BuildFaces(*rebuildFrom);
    else
      faces->FreeStorage();
  }
  PolyhedronFaces* faces = nullptr;
  const PolyhedronSphere* rebuildFrom = nullptr;
  PolyhedronSphere* sphere = nullptr;
  int calls = 0;
  bool bad = false;
};

TEST_F(PolyhedronMeshAttackTest, ColouringThatEmptiesOrShrinksTheFacesEndsTheRender) {
  PolyhedronSphere small;
  small.CreateIcosahedron();
  struct Case {
    const char* name;
    const PolyhedronSphere* rebuildFrom;
  } cases[] = {{"faces freed", nullptr}, {"faces rebuilt from a smaller sphere", &small}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolyhedronSphere s;
    s.CreateIcosahedron();
    ASSERT_TRUE(s.Subdivide());
    PolyhedronFaces faces;
    ASSERT_TRUE(faces.BuildFaces(s));
    MeddlingColoring coloring;
    coloring.faces = &faces;
    coloring.rebuildFrom = c.rebuildFrom;
    S3DVertexBuffer vb;
    EXPECT_EQ(faces.RenderFaces(&vb, &coloring), 0);
    EXPECT_FALSE(coloring.bad);
    // The smaller solid has 12 + 20 = 32 faces, so no more calls may follow; after a free the
    // first call is the last.
    EXPECT_LE(coloring.calls, c.rebuildFrom ? 32 : 1);
    faces.FreeStorage();
  }
  // The sphere rebuilt from its own triangle callback: what was written is added.
  PolyhedronSphere s;
  s.CreateIcosahedron();
  ASSERT_TRUE(s.Subdivide());
  MeddlingColoring coloring;
  coloring.sphere = &s;
  S3DVertexBuffer vb;
  EXPECT_EQ(s.RenderTriangles(&vb, &coloring), 0);
  EXPECT_EQ(s.m_triangles.GetLength(), 20u);
}

}  // namespace
