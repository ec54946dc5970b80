// S3DSimpleMeshReduction: fewer triangles for an indexed triangle list by
// collapsing vertices onto neighbours. No vertex moves: a collapsed vertex
// is replaced by a neighbour in every triangle using it, and triangles that
// become degenerate die. Vertices on open borders never collapse.
//
// A vertex's flatness error is the sum of its edges' weights; an edge's
// weight sums 1 - n0 . nk over its faces after the first (n0 the first
// face's normal). A pass collapses the candidates whose error is at most
// mean + (strength - 0.5) 2 sd (statistics of Initialize), each onto the
// neighbour whose collapse changes the angles between the faces around it
// the least, and never a vertex another collapse of the pass targeted.
//
// An edge's weight depends only on its face list and those faces' normals,
// a vertex's error on its edge list and those edges' weights: Recompute
// weighs again only the edges a collapse gave a face, a weight or a face
// with a new normal, in one walk of the edge records, and sums again only
// the errors of vertices whose list or edges changed; the rest are what a
// full recomputation gives, bit for bit.
//
// The work area is three arrays indexed by integers: the edge records, the
// vertices' edge lists and the edges' further face lists, each list a run of one
// pool (a vertex's run sized at Initialize for its faces, so the lists lie
// in vertex order). A full list moves to a run of twice the room at the
// pool's end; the old run stays until Release, which frees everything. The
// mesh is read, never written, and must stay alive and unchanged from
// Initialize to Release.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DSimpleMeshReduction : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DSimpleMeshReduction, ZSLObject)
 public:
  using Mesh = S3DRenderBuffer::RenderEntry;

  static constexpr uint32_t kNoEdge = 0xFFFFFFFFu;

  // An edge's first two faces are held in its record (the faces of almost
  // every edge); a third and later ones in its run of the face-list pool.
  struct Edge {
    uint32_t lo;
    uint32_t hi;
    int32_t firstFace;
    int32_t secondFace;
    uint32_t countFace;
    // Room and first entry of the run for the faces after the second.
    uint32_t capacityFace;
    uint32_t faces;
    float weight;
  };
  struct Vertex {
    uint8_t boundary;
    uint8_t touched;
    uint8_t removed;
    float error;
    uint32_t countEdge;
    uint32_t capacityEdge;
    // The first of its edges in the edge-list pool.
    uint32_t edges;
  };
  struct Face {
    uint8_t dead;
    // Set when a collapse changed an index since the normal was computed:
    // the normal of an unchanged face is what a fresh computation gives.
    uint8_t stale;
    float normal[3];
    int32_t index[3];
    uint32_t edges[3];  // kNoEdge where there is none
  };

  S3DSimpleMeshReduction();
  S3DSimpleMeshReduction(const S3DSimpleMeshReduction&) = delete;
  S3DSimpleMeshReduction& operator=(const S3DSimpleMeshReduction&) = delete;
  ~S3DSimpleMeshReduction() override;

  // 0; 1 (nothing changed) for null, a primitive type other than 4, no
  // positions or indices for the index count, an index not below the
  // vertex count, counts whose work area would pass kMaxWorkBytes, or no
  // memory for the work.
  int32_t Initialize(const Mesh* mesh);
  // The work area's budget: records, lists and flags for the vertex and
  // face counts a mesh states, refused before any is reserved (a count
  // that lies would otherwise take and clear gigabytes).
  static constexpr uint64_t kMaxWorkBytes = uint64_t{1} << 32;
  // One pass; the number of collapses. The result list is rebuilt.
  uint32_t ReducePass(double strength);
  // Normals, edge weights, errors and candidates refreshed after a pass
  // (mean and variance stay).
  void Recompute();
  void Release();

  const MSystem::SArray<uint32_t>& GetResult() const { return m_result; }
  const MSystem::SArray<uint32_t>& GetCandidates() const { return m_candidates; }
  double GetMean() const { return m_fpMean; }
  double GetVariance() const { return m_fpVariance; }
  uint32_t GetVertexCount() const { return m_vertices.GetLength(); }
  const Vertex* GetVertexAt(uint32_t i) const { return i < m_vertices.GetLength() ? &m_vertices[i] : nullptr; }
  uint32_t GetFaceCount() const { return m_faces.GetLength(); }
  const Face* GetFaceAt(uint32_t i) const { return i < m_faces.GetLength() ? &m_faces[i] : nullptr; }
  // The edge of the two vertices in the lower one's list, or null.
  const Edge* FindEdge(uint32_t a, uint32_t b) const;
  // The e-th edge of vertex v's list, or null.
  const Edge* GetVertexEdge(uint32_t v, uint32_t e) const;
  uint32_t GetEdgeCount() const { return m_edges.GetLength(); }
  // Partial selection sort: the candidates of error at most threshold
  // first, ascending, the first of equal errors taken first.
  void SortCandidates(float threshold);
  // (p1 - p0) x (p2 - p0), normalised when its length is above 0.
  void ComputeFaceNormal(float normal[3], int32_t i0, int32_t i1, int32_t i2) const;

 private:
  uint32_t FindEdgeIndex(uint32_t lo, uint32_t hi) const;
  // The j-th face of the edge (j below its count).
  int32_t FaceOf(const Edge& edge, uint32_t j) const {
    return j == 0 ? edge.firstFace : j == 1 ? edge.secondFace : m_faceLists[edge.faces + j - 2];
  }
  uint32_t FindOrAddEdge(uint32_t a, uint32_t b, int32_t face);
  bool AddFaceToEdge(uint32_t edge, int32_t face);
  bool AddEdgeToVertex(uint32_t v, uint32_t other, uint32_t edge);
  float CollapseCost(uint32_t v, uint32_t t) const;
  // The neighbour of least CollapseCost (the earlier of equal ones) and
  // the edge to it; false without one. Each face around v gets its present
  // normal once and its normal with v moved to a neighbour once per
  // neighbour, where CollapseCost computes both per edge.
  bool ChooseTarget(uint32_t v, uint32_t& winner, uint32_t& target);
  void CollapseVertex(uint32_t v, uint32_t t);
  void BuildResult();
  void CollectCandidates();
  void SortCandidatesByTree(float threshold);
  void SortCandidatesByKeys(float threshold);
  // The face's normal from its present indices.
  void PresentNormal(float normal[3], const Face& face) const;
  float FaceDot(const float a[3], const float b[3]) const;

  const Mesh* m_pMesh = nullptr;
  MSystem::SArray<uint32_t> m_candidates;
  double m_fpMean = 0.0;
  double m_fpVariance = 0.0;
  MSystem::SArray<Vertex> m_vertices;
  MSystem::SArray<Face> m_faces;
  MSystem::SArray<uint32_t> m_result;
  MSystem::SArray<Edge> m_edges;
  // Per edge: listed while it is in its vertices' lists (a collapse takes
  // it out), dirty when its faces changed since it was last weighed.
  static constexpr uint8_t kEdgeListed = 1, kEdgeDirty = 2;
  MSystem::SArray<uint8_t> m_edgeFlags;
  // Per face, set while Recompute runs when it gave the face a new normal.
  MSystem::SArray<uint8_t> m_faceRenewed;
  // Per vertex: its list or one of its edges' weights changed.
  MSystem::SArray<uint8_t> m_vertexDirty;
  // A collapse (or Initialize) happened since the last Recompute weighed
  // everything, or since the result list was built.
  bool m_unweighed = false;
  bool m_unbuilt = false;
  // An entry of a vertex's edge list: the edge and its other vertex (the
  // vertex itself for an edge of one vertex), so a search reads no edge.
  struct Link {
    uint32_t other;
    uint32_t edge;
  };
  MSystem::SArray<Link> m_edgeLists;
  MSystem::SArray<int32_t> m_faceLists;
  // Scratch of ChooseTarget: the costed edges of a vertex (their two face
  // slots and the dot of the present normals) and the faces around it.
  struct CostedEdge {
    uint32_t slot0, slot1;
    float oldDot;
  };
  struct AroundFace {
    uint32_t face;
    // The neighbour `moved` was computed for (kNoEdge: none yet).
    uint32_t target;
    float moved[3];
  };
  std::vector<CostedEdge> m_costed;
  std::vector<AroundFace> m_around;
};

}  // namespace MirelGL
