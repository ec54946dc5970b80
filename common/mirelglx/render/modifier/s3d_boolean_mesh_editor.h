// S3DBooleanMeshEditor: the mesh operation behind the boolean modifier.
// Editor meshes become triangle work meshes (one buffer per material slot),
// two work meshes are cut along their intersection, every vertex is
// classified inside or outside the other mesh, the cut triangles are
// re-triangulated, the triangles of the asked side kept, and the result is
// written back as triangle patches.
//
// Rules that hold throughout:
// - Cut nodes and chain heads come from the caller's stack buffer, reset
//   before each operation; nothing points into it after the operation.
// - Every walk over chains, regions and polygons is bounded: a triangle
//   whose cut cannot be resolved within the bounds, or whose polygon the
//   triangulator refuses, is left out of the output rather than emitted
//   broken.
// - New vertices take their attributes from the triangle they lie in
//   (barycentric blend; colours by 256-based weights).
// - Segment queries go through a bounding-volume tree of each work mesh's
//   triangles (double precision), never every triangle pair.
// - Operands with faces in one plane (coplanar faces, same or opposite
//   facing), points on the other's surface or edges through the other's
//   sides take the split cut instead: every triangle is cut by the planes
//   of the other's triangles that cross it and, in a shared plane, by the
//   lines of the other's triangles there; each convex piece is judged by its
//   centre (rays) or, lying in the other's face, as on it with the same or
//   the opposite facing. Mend then welds the kept pieces and splits the
//   sides that run past another piece's corner.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "system/s_stack_buffer.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DMaterial;

class S3DBooleanMeshEditor {
 public:
  struct CutNode;
  struct ChainList {
    ChainList* next;
    CutNode* first;
    CutNode* last;
    uint32_t count;
  };

  class MeshWorkBuffer : public ZSLObject {
    ZSL_DECLARE_CLASS(MeshWorkBuffer, ZSLObject)
   public:
    struct Edge {
      uint32_t lo, hi;
      int32_t t1, t2;
    };
    S3DPrimitiveData m_record;
    std::vector<Edge> m_arrayEdge;
    std::vector<ChainList*> m_arrayChain;  // one head per triangle
    std::vector<int8_t> m_arraySide;
    // The first vertex at the very same position: edges and sides are kept
    // by it, so patches that meet at coincident points cut as one surface.
    std::vector<uint32_t> m_canon;
    // The split cut's pieces (three corners each) and their classes.
    std::vector<uint32_t> m_pieces;
    std::vector<int8_t> m_class;
    int8_t& Side(uint32_t v) { return m_arraySide[m_canon[v]]; }
    uint32_t TriangleCount() const { return m_record.m_indexCount / 3; }
    const float* Position(uint32_t v) const { return &m_record.m_positions[v].x; }
  };

  struct CutNode {
    CutNode* next;
    int32_t edge;  // 0, 1, 2 on this triangle's edge; -1 inside it
    MeshWorkBuffer* other;
    int32_t triangle;      // edge point: the other mesh's triangle
    uint32_t lo, hi;       // inside point: the other mesh's edge
    int32_t pair[2];       // and its triangles
    float position[3];
    float u, v;            // in this triangle
  };

  struct Hit {
    double distance;
    MeshWorkBuffer* buffer;
    uint32_t triangle;
    float point[3];
    float normal[3];
    float u, v;
  };

  // One operand: four slots and the index over their triangles.
  struct WorkMesh {
    MeshWorkBuffer* buffers[4] = {};
    struct Item {
      MeshWorkBuffer* buffer;
      uint32_t triangle;
      float lo[3], hi[3];
    };
    struct Node {
      float lo[3], hi[3];
      int32_t left, right;  // children, or -1 for a leaf
      uint32_t begin, count;
    };
    std::vector<Item> items;
    std::vector<Node> nodes;
    float boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};
    bool empty = true;
    bool split = false;  // cut by the split cut (pieces and classes)
    ~WorkMesh();
    void Query(const float p0[3], const float p1[3], double tolerance, std::vector<Hit>& out) const;
    // The items whose boxes meet [lo, hi].
    void Overlapping(const double lo[3], const double hi[3], std::vector<const Item*>& out) const;
  };

  // The stack buffer that supplies cut nodes and chain heads.
  explicit S3DBooleanMeshEditor(MSystem::SStackBuffer& area) : m_area(area) {}

  // Selection word: bit 0 every patch; else bit 1 clear the patches without
  // PATCH_HIDDEN, bit 1 set those with PATCH_COLLIDER; bit 2 leaves out the
  // patches with PATCH_NO_COLLIDER.
  void Build(const S3DMeshEditor& editor, WorkMesh& mesh, const S3DMeshEditor::BuildOptions& options,
             uint32_t selection, S3DMaterial* const materials[4]);
  void Intersect(WorkMesh& a, WorkMesh& b);
  // A mesh that encloses a negative volume (turned inside out) is turned
  // to face out: its triangles' windings and its normals reversed.
  static void FaceOut(WorkMesh& mesh);
  // same, opposite: whether a split mesh keeps its pieces lying in the
  // other's faces of the same and of the opposite facing.
  void Select(WorkMesh& mesh, int32_t keep, bool flip, bool same = false, bool opposite = false);
  // After Select, over the split meshes among the given ones (null ones
  // skipped): corners closer than the weld length take one position, and a
  // side that runs past another kept corner is split there, so the pieces
  // of both operands meet side to side.
  static void Mend(WorkMesh* const meshes[], uint32_t count);
  static void Emit(S3DMeshEditor& editor, WorkMesh& mesh, const char16_t* name, uint32_t flags, int32_t material);

  // Whether a triangle of a lies in the plane of one of b's within the
  // tolerance and overlaps it there.
  static bool Coplanar(const WorkMesh& a, const WorkMesh& b, double tolerance);
  // Coplanar, or a point of either within the tolerance of the other's
  // surface.
  static bool Touching(const WorkMesh& a, const WorkMesh& b, double tolerance);

  // Piece classes of the split cut.
  static constexpr int8_t kOutside = 1, kInside = -1, kOnSame = 2, kOnOpposite = 3;
  // The most pieces one triangle is cut into.
  static constexpr uint32_t kMaxPieces = 4096;

  // Pieces the split cut has tried to cut by a plane (for tests: the cost
  // of the cut).
  static uint64_t PieceCutCount();

  // The largest number of steps of one triangle's chain and region walks.
  static constexpr uint32_t kMaxWalk = 1u << 16;

 private:
  void Pass(WorkMesh& x, WorkMesh& y, double tolerance, double reach);
  void Split(WorkMesh& x, const WorkMesh& y, double tolerance, double snap, double reach);
  // Corners of x's triangles that lie in a plane of y's within the
  // tolerance, not within snap, and overlap them there are moved into that
  // plane (every vertex at the position alike), so faces taken as one plane
  // are one plane and the kept pieces of both meet.
  static void SnapToPlanes(WorkMesh& x, const WorkMesh& y, double tolerance, double snap);
  int8_t Classify(const float p[3], const WorkMesh& other, double reach) const;
  CutNode* NewNode();
  void AddEdgePoint(MeshWorkBuffer& buffer, uint32_t t, CutNode* node);
  void AddInsidePoint(MeshWorkBuffer& buffer, uint32_t t, CutNode* node);
  void SelectBuffer(MeshWorkBuffer& buffer, int32_t keep, bool flip, float tolerance);
  static void SelectPieces(MeshWorkBuffer& buffer, int32_t keep, bool flip, bool same, bool opposite);

  MSystem::SStackBuffer& m_area;
  // Set by Pass where an edge meets the other mesh within the snap length
  // of a side or corner of the triangle it crosses, or of its own end.
  bool m_degenerate = false;
  double m_snap = 0;
};

}  // namespace MirelGL
