// Geodesic spheres and the truncated solids made from them.
//
// PolyhedronSphere: vertices on (or near) the unit sphere, triangles of
// three vertex indices, and per vertex a neighbour record {count, up to 6
// vertex indices} of the vertices it shares an edge with. Links are kept
// symmetric (LinkVertices adds both ways) and a record never holds more
// than 6 neighbours: a full record takes no more. Each Subdivide splits
// every triangle into four and pushes the edge midpoints onto the sphere:
// after n steps from the icosahedron there are 10 x 4^n + 2 vertices (the
// 12 first ones with 5 neighbours, every other with 6) and 20 x 4^n
// triangles.
//
// PolyhedronFaces: the truncated solid, one face per vertex (a pentagon or
// hexagon through the points a third of the way to each neighbour, corners
// running so the face normal points outward) followed by one hexagon per
// triangle. Face record: 88 bytes, {corner count, centre, 6 corners}.
//
// Both render flat-shaded into a vertex buffer as one kind-4 primitive
// buffer; an optional colouring callback sees the vertices before they are
// added. Triangles or faces whose indices or counts lie outside their
// arrays (a mesh editor's data) are skipped, never read through.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

struct PolyhedronTriangle {
  uint32_t a, b, c;
};

struct PolyhedronNeighbours {
  static constexpr uint32_t kMaxNeighbours = 6;
  uint32_t count;
  uint32_t vertex[kMaxNeighbours];
};

struct PolyhedronFace {
  static constexpr uint32_t kMaxCorners = 6;
  uint32_t countCorner;
  S3DFloatVector vCenter;
  S3DFloatVector vCorners[kMaxCorners];
};
static_assert(sizeof(PolyhedronNeighbours) == 28);
static_assert(sizeof(PolyhedronFace) == 88);

// Colours the vertices of a polyhedron before they are added.
class PolyhedronColoring {
 public:
  // Once, with the whole triangle mesh.
  virtual void ColorTriangles(S4DFloatVector* pvVertex, S4DFloatVector* pvNormal, S2DFloatVector* pvUV,
                              S3DColor* pColor, uint32_t countVertex) = 0;
  // Once per face, with its corners and then its centre (count + 1).
  virtual void ColorFace(S4DFloatVector* pvVertex, S4DFloatVector* pvNormal, S2DFloatVector* pvUV, S3DColor* pColor,
                         uint32_t countVertex, const PolyhedronFace& face) = 0;

 protected:
  ~PolyhedronColoring() = default;
};

// Returns the slot of vertex in the record, or -1.
int32_t FindNeighbour(const PolyhedronNeighbours& record, uint32_t vertex);
// Appends vertex unless present or the record is full.
void AddNeighbour(PolyhedronNeighbours& record, uint32_t vertex);

class PolyhedronSphere {
 public:
  // The largest triangle count a subdivision may make (8 steps from the
  // icosahedron): beyond it the rendered buffers pass what one vertex
  // buffer block can hold.
  static constexpr uint32_t kMaxTriangles = 20u << 16;

  PolyhedronSphere() = default;
  ~PolyhedronSphere();
  PolyhedronSphere(const PolyhedronSphere&) = delete;
  PolyhedronSphere& operator=(const PolyhedronSphere&) = delete;

  void CreateIcosahedron();
  // One step; false (nothing changed) when the result would pass
  // kMaxTriangles or memory runs out.
  bool Subdivide();
  // b into a's neighbours and a into b's, each unless present; indices past
  // the table are ignored.
  void LinkVertices(uint32_t a, uint32_t b);
  // 3 x triangles flat-shaded vertices; the vertex buffer's result, 1 for
  // no triangles, no vertex buffer or a buffer refused.
  int32_t RenderTriangles(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring);

  MSystem::SArray<S3DFloatVector> m_vertices;
  MSystem::SArray<PolyhedronTriangle> m_triangles;
  MSystem::SArray<PolyhedronNeighbours> m_neighbours;
  MSystem::SArray<PolyhedronNeighbours> m_previousNeighbours;
  MSystem::SArray<PolyhedronNeighbours> m_edgeMidpoints;
};

class PolyhedronFaces : public MSystem::SArray<PolyhedronFace> {
 public:
  // Replaces the faces by the truncated faces of the sphere; false (faces
  // emptied) when memory runs out. Vertices with fewer than 3 neighbours
  // make no face.
  bool BuildFaces(const PolyhedronSphere& sphere);
  // Every face as its corners and centre (7 vertices and 18 indices
  // allocated per face); the vertex buffer's result, 1 as RenderTriangles.
  int32_t RenderFaces(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring);
};

class S3DPolyhedronMesh : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DPolyhedronMesh, ZSLObject)
 public:
  static constexpr uint32_t kMaxSubdivisions = 8;

  S3DPolyhedronMesh() = default;
  ~S3DPolyhedronMesh() override;

  // The icosahedron subdivided that many times, truncated when asked;
  // false for more than kMaxSubdivisions (the mesh left as it was) or when
  // memory runs out (the mesh as far as it came).
  bool CreatePolyhedron(uint32_t countSubdivision, bool fTruncated);
  int32_t RenderPolyhedron(S3DVertexBufferInterface* vb, PolyhedronColoring* coloring);

  const PolyhedronSphere& GetSphere() const { return m_sphere; }
  const PolyhedronFaces& GetFaces() const { return m_faces; }
  bool IsTruncated() const { return m_fTruncated != 0; }

 private:
  int32_t m_fTruncated = 0;
  PolyhedronSphere m_sphere;
  PolyhedronFaces m_faces;
};

}  // namespace MirelGL
