// S3DMeshEditor::Patch: a grid of points in lines and columns, plus extra
// points and extra triangles.
//
// Indexing: grid point (c, l) is c + l * columns; points from lines * columns
// on are extra points. Face f below lines * columns is the grid face anchored
// at grid point f, corners (c, l), (c+1, l), (c, l+1), (c+1, l+1) with wrap;
// it exists when c < face columns and l < face lines (face columns = columns
// with PATCH_WRAP_COLUMNS, columns - 1 without, 0 for an empty grid; lines
// likewise). Faces from lines * columns on are the extra triangles.
//
// Sizes that always hold (tests/mirelglx/render/meshedit/patch_invariants.h
// checks them): every per-point array has the point count (the length of
// the positions); every per-face array lines * columns + triangles; the
// weights point count * layers, layer k starting at k * point count; the
// triangle array three indices per triangle. The sharp-edge set ascends.
// Point p is in group g exactly when the map holds g + 1 at p and p is one of
// g's members.
//
// Face map bytes: 0 no face, 1 forward, 255 reversed; any other non-zero
// value is present and its bit 7 decides the orientation.
// Change flags: positions, face shifters and groups make the face normals
// stale; face maps and shifters mark the faces changed (border list); every
// change marks the patch modified.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_degenerate_set.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"
#include "system/s_array_set.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

struct S3DPrimitiveData;
class S3DVertexBufferInterface;

// One point's attributes on their way between points or patches. The
// weights belong to whoever fills the record.
struct S3DMeshEditorPatchPointData {
  float position[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
  float uv[2] = {0, 0};
  uint32_t colors[2] = {0x00FFFFFF, 0};
  uint32_t nWeights = 0;
  float* pWeights = nullptr;
};

class S3DMeshEditorTypes::Patch : public ZSLObject {
  ZSL_DECLARE_CLASS(Patch, ZSLObject)

 public:
  using PatchPointData = S3DMeshEditorPatchPointData;
  using Group = DegenerateSet::Group;

  static constexpr uint32_t PATCH_WRAP_LINES = 0x1;
  static constexpr uint32_t PATCH_WRAP_COLUMNS = 0x2;
  static constexpr uint32_t PATCH_HIDDEN = 0x4;
  static constexpr uint32_t PATCH_COLLIDER = 0x8;
  static constexpr uint32_t PATCH_NO_COLLIDER = 0x10;
  static constexpr uint32_t PATCH_TRIANGLE_MESH = 0x10000;
  static constexpr uint32_t DEGENERATE_KEEP_NORMALS = DegenerateSet::DEGENERATE_KEEP_NORMALS;

  explicit Patch(SeamList* seams = nullptr);
  ~Patch() override;
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

  // Everything but the seam list, the mesh record and the border sums.
  void CopyFrom(const Patch& source);

  // --- name, mesh record, sizes
  const MSystem::SString& GetName() const { return m_strName; }
  void SetName(const MSystem::SString& name);
  // The mesh data set's record this patch was last written to or read from
  // (not owned; typed by the data set's reader).
  void* GetMeshRecord() const { return m_pMeshRecord; }
  void SetMeshRecord(void* record) { m_pMeshRecord = record; }
  SeamList* GetSeams() const { return m_pSeams; }
  void SetSeams(SeamList* seams) { m_pSeams = seams; }

  uint32_t GetColumns() const { return m_nColumns; }
  uint32_t GetLines() const { return m_nLines; }
  uint32_t GetGridPointCount() const { return m_nLines * m_nColumns; }
  uint32_t GetFaceColumnCount() const;
  uint32_t GetFaceLineCount() const;
  uint32_t GetFaceCount() const { return GetGridPointCount() + GetTriangleCount(); }
  uint32_t GetPointCount() const { return m_arrayPosition.GetLength(); }
  uint32_t GetExtraPointCount() const { return GetPointCount() - GetGridPointCount(); }
  uint32_t GetExtraTriangleCount() const { return m_arrayFaceMap.GetLength() - GetGridPointCount(); }
  uint32_t GetTriangleCount() const { return m_arrayTriangle.GetLength() / 3; }
  uint32_t GetWeightLayerCount() const { return m_nWeightLayers; }

  // --- index helpers
  // column + line x columns, taken in 64 bits: a (column, line) whose index
  // passes 32 bits names no point (all bits set) rather than wrapping onto
  // one.
  uint32_t IndexOf(uint32_t column, uint32_t line) const {
    const uint64_t index = column + uint64_t{line} * m_nColumns;
    return index < 0xFFFFFFFFu ? static_cast<uint32_t>(index) : 0xFFFFFFFFu;
  }
  void ColumnLineOf(uint32_t index, uint32_t* column, uint32_t* line) const;
  bool IsInGrid(int32_t column, int32_t line) const {
    return column >= 0 && line >= 0 && IsInGrid(uint32_t(column), uint32_t(line));
  }
  bool IsInGrid(uint32_t column, uint32_t line) const { return column < m_nColumns && line < m_nLines; }
  // Corners (c, l), (c+1, l), (c, l+1), (c+1, l+1) of the grid face at the
  // point, the next column and line wrapping to 0.
  void GetFaceCorners(uint32_t face, uint32_t out[4]) const;
  void GetFaceCorners(uint32_t column, uint32_t line, uint32_t out[4]) const {
    GetFaceCorners(IndexOf(column, line), out);
  }

  // --- flags
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  void SetTriangleMeshFlag() { m_flags |= PATCH_TRIANGLE_MESH; }
  bool IsWrapLines() const { return (m_flags & PATCH_WRAP_LINES) != 0; }
  bool IsWrapColumns() const { return (m_flags & PATCH_WRAP_COLUMNS) != 0; }
  // Direction 0 the lines, 1 the columns.
  bool IsWrap(int32_t direction) const { return direction ? IsWrapColumns() : IsWrapLines(); }
  int32_t GetLayer() const { return m_iLayer; }
  void SetLayer(int32_t layer) { m_iLayer = layer; }

  bool AreFaceNormalsStale() const { return m_bFaceNormalsStale != 0; }
  bool AreFacesChanged() const { return m_bFacesChanged != 0; }
  bool IsModified() const { return m_bModified != 0; }
  void SetFaceNormalsStale() { m_bFaceNormalsStale = m_bModified = 1; }
  void SetFacesChanged() { m_bFacesChanged = m_bModified = 1; }
  void SetModified() { m_bModified = 1; }
  void ClearModified() { m_bModified = 0; }
  void SetAllChanged() { m_bFaceNormalsStale = m_bFacesChanged = m_bModified = 1; }

  // --- per-point and per-face attributes (writers grow their array)
  float* GetPosition(uint32_t p) { return &m_arrayPosition.GetData()[p].x; }
  const float* GetPosition(uint32_t p) const { return &m_arrayPosition.GetData()[p].x; }
  void SetPosition(uint32_t p, const float xyz[3]);
  void SetPosition(uint32_t c, uint32_t l, const float xyz[3]) { SetPosition(IndexOf(c, l), xyz); }
  float* GetNormal(uint32_t p) { return &m_arrayNormal.GetData()[p].x; }
  const float* GetNormal(uint32_t p) const { return &m_arrayNormal.GetData()[p].x; }
  void SetNormal(uint32_t p, const float xyz[3]);
  float* GetFaceNormal(uint32_t f) { return &m_arrayFaceNormal.GetData()[f].x; }
  const float* GetFaceNormal(uint32_t f) const { return &m_arrayFaceNormal.GetData()[f].x; }
  void SetFaceNormal(uint32_t f, const float xyz[3]);
  float* GetUV(uint32_t p) { return &m_arrayUV.GetData()[p].u; }
  const float* GetUV(uint32_t p) const { return &m_arrayUV.GetData()[p].u; }
  void SetUV(uint32_t p, const float uv[2]);
  S3DColor* GetColor(uint32_t p) { return &m_arrayColor.GetData()[p]; }
  const S3DColor* GetColor(uint32_t p) const { return &m_arrayColor.GetData()[p]; }
  void SetColor(uint32_t p, const S3DColor& color);
  uint8_t GetFaceMap(uint32_t f) const { return m_arrayFaceMap.GetAt(f); }
  void SetFaceMap(uint32_t f, uint8_t value);
  uint8_t GetFaceShifter(uint32_t f) const { return m_arrayFaceShifter.GetAt(f); }
  void SetFaceShifter(uint32_t f, uint8_t value);
  float* GetLayerWeights(uint32_t layer) { return m_arrayWeight.GetData() + size_t{layer} * GetPointCount(); }
  // 0 past the weights (the slot taken in 64 bits, so it cannot wrap back
  // onto another point's weight).
  float GetWeight(uint32_t p, uint32_t layer) const {
    const uint64_t slot = uint64_t{layer} * GetPointCount() + p;
    return slot < m_arrayWeight.GetLength() ? m_arrayWeight[static_cast<uint32_t>(slot)] : 0.0f;
  }
  void SetWeight(uint32_t p, uint32_t layer, float weight);
  void SetWeight(uint32_t c, uint32_t l, uint32_t layer, float weight) { SetWeight(IndexOf(c, l), layer, weight); }
  uint32_t GetDegenerateMap(uint32_t p) const { return DegenMap().GetAt(p); }
  void SetDegenerateMap(uint32_t p, uint32_t value);
  void GetTriangle(uint32_t t, uint32_t out[3]) const;
  uint32_t* GetTriangleData(uint32_t t) { return m_arrayTriangle.GetData() + 3 * size_t{t}; }
  void SetTriangle(uint32_t t, uint32_t a, uint32_t b, uint32_t c);
  // Bit 7 of the border sum of the grid point's border entry: the reversed
  // faces around it prevail. False past the grid or the list.
  bool IsBorderReversed(uint32_t c, uint32_t l) const;

  // The arrays as they stand, for readers that walk them whole.
  const MSystem::SArray<Vector3>& Positions() const { return m_arrayPosition; }
  const MSystem::SArray<Vector3>& Normals() const { return m_arrayNormal; }
  const MSystem::SArray<Vector3>& FaceNormals() const { return m_arrayFaceNormal; }
  const MSystem::SArray<TexCoord>& UVs() const { return m_arrayUV; }
  const MSystem::SArray<S3DColor>& Colors() const { return m_arrayColor; }
  const MSystem::SArray<float>& Weights() const { return m_arrayWeight; }
  const PointPairSet& SharpEdges() const { return m_setEdge; }
  PointPairSet& SharpEdges() { return m_setEdge; }
  const MSystem::SArray<uint8_t>& FaceMaps() const { return m_arrayFaceMap; }
  const MSystem::SArray<uint8_t>& FaceShifters() const { return m_arrayFaceShifter; }
  const MSystem::SArray<int32_t>& BorderPoints() const { return m_arrayBorderPoint; }
  const MSystem::SArray<uint32_t>& BorderIndices() const { return m_arrayBorderIndex; }
  const MSystem::SArray<uint8_t>& BorderSums() const { return m_arrayBorderSum; }
  const MSystem::SArray<uint32_t>& DegenerateMap() const { return DegenMap(); }
  const DegenerateSet& GetDegenerateSet() const { return DegenSet(); }
  const MSystem::SArray<uint32_t>& Triangles() const { return m_arrayTriangle; }

  // --- point data, blending, weight layers, regions
  void GetPointData(PatchPointData& out, uint32_t p) const;
  void SetPointData(uint32_t p, const PatchPointData& data);
  static void BlendPointData(PatchPointData& d, const PatchPointData& s, float t);
  void InsertWeightLayers(uint32_t layer, uint32_t count);
  // Room for the weights of this many layers; false when it cannot be had.
  bool TryReserveWeightLayers(uint32_t layers);
  void RemoveWeightLayers(uint32_t layer, uint32_t count);
  void SwapWeightLayers(uint32_t a, uint32_t b);
  void CopyRegion(const Patch& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  // --- grid queries
  bool IsValidFace(uint32_t f) const;
  bool HasNoFaces() const;
  bool IsGridEdge(uint32_t a, uint32_t b) const;
  bool GetEdgeFaces(uint32_t out[2], uint32_t a, uint32_t b) const;
  bool GetPointNeighbours(MSystem::SArraySet<uint32_t>& set, uint32_t point) const;

  // --- grid editing
  void InsertPoints(uint32_t first, uint32_t count);
  void RemovePoints(uint32_t first, uint32_t count);
  void ShiftPointReferences(uint32_t from, uint32_t to, int32_t delta);
  void InsertFaces(uint32_t first, uint32_t count);
  void RemoveFaces(uint32_t first, uint32_t count);
  void SetSize(uint32_t columns, uint32_t lines);
  void InsertLine(uint32_t index, float t);
  void InsertColumn(uint32_t index, float t);
  void RemoveLine(uint32_t index);
  void RemoveColumn(uint32_t index);
  void SwapLine(uint32_t a, uint32_t b);
  void InsertExtraPoints(const float* positions, uint32_t count);
  void RemoveExtraPoints(uint32_t first, uint32_t count);
  void InsertTriangle(uint32_t position, uint8_t value, const uint32_t corners[3]);
  void RemoveTriangle(uint32_t t);
  int32_t FindTriangleWithPoint(uint32_t point, uint32_t first) const;

  // --- degenerate groups
  const uint32_t* GetDegenerateGroup(Group* out, uint32_t point) const;
  void MakeDegenerateGroup(uint32_t flags, const uint32_t* points, uint32_t count);
  // (column, line) pairs, 2 * count values.
  void MakeDegenerateGroupAt(uint32_t flags, const uint32_t* columnLines, uint32_t count);
  void DissolveDegenerateGroup(uint32_t point);
  void DissolveDegenerateGroup(uint32_t c, uint32_t l) { DissolveDegenerateGroup(IndexOf(c, l)); }
  bool SetDegenerateGroupFlag(uint32_t point, uint32_t flags);
  bool AddDegenerateMembersToSeam(Seam& seam, uint32_t point);
  bool AreLinesDegenerated(bool byColumns, uint32_t a, uint32_t b) const;
  void ShrinkDegeneratedPoints();
  void RemoveSmallDegenerateGroups();
  void ClearDegenerateGroups();
  void RebuildDegenerateMembers();
  bool IsDegenerateSetValid() const;
  // Takes a "degenerate_set" block; groups that do not agree with the map
  // (a member past the points or not mapped to its group, or a point the
  // map puts in a group that does not list it) clear every group, so no
  // stray index reaches the normal pass. False when the block was refused
  // or the groups were cleared.
  bool ReadDegenerateSetBlob(const uint8_t* data, size_t size);
  void WriteDegenerateSetBlob(MSystem::SArray<uint8_t>& out) const { DegenSet().WriteBlob(out); }

  // --- mesh records and triangle loaders (s3d_mesh_editor_patch_records.cpp)
  // Fills the mesh: name, type 4, the points, the extra triangles then two
  // triangles per present grid face, and the patch's seven blocks.
  void WriteMeshRecord(S3DMeshData::Mesh& mesh) const;
  // Rebuilds a fresh patch from a mesh WriteMeshRecord wrote. Every count is
  // checked in 64 bits against the vertex count, the index list and the
  // blocks: a grid or a triangle count the mesh cannot hold leaves the patch
  // empty (but named); triangles and sharp edges with a corner past the
  // points are dropped; groups that disagree with the map are cleared.
  // False when anything was refused, dropped or cleared; a mesh of another
  // type or without "patch_header" is no patch (true, nothing read).
  bool ReadMeshRecord(const S3DMeshData::Mesh& mesh);
  // Kept triangles moved while dropped ones were taken out, over all
  // patches: tests see that dropping is one pass.
  static uint64_t DroppedTriangleMovesForTests();
  // A plain triangle mesh, coincident points with like normals welded.
  void LoadPlainMesh(const S3DMeshData::Mesh& mesh);
  void LoadVertexBuffer(S3DVertexBufferInterface* buffer);
  void LoadTriangleMesh(const S3DPrimitiveData& data);

  // --- render buffers (s3d_mesh_editor_patch_render.cpp); the caller brings
  // the normals and the border list up to date and fills the selected layers
  // Empties the edge pairs, then runs the builder of the edge method.
  void BuildRenderBuffer(PatchRenderBuffer& buffer, const BuildOptions& options) const;
  // One vertex per border point, the normal turned over where the reversed
  // faces around the point prevail.
  void FillSharedVertices(PatchRenderBuffer& buffer) const;
  void BuildSmoothBuffer(PatchRenderBuffer& buffer) const;
  void BuildSplitBuffer(PatchRenderBuffer& buffer, const BuildOptions& options) const;
  void BuildPartialEdgeBuffer(PatchRenderBuffer& buffer, const BuildOptions& options) const;
  // Two triangles per grid face (whatever its face map) and the extra
  // triangles, one vertex per point.
  void BuildTriangleBuffer(PatchRenderBuffer& buffer) const;

  // --- subdivision (s3d_mesh_editor_patch_subdivide.cpp)
  // Makes this fresh patch (bound and with its layers) the resampling of
  // source to columns x lines (method 1 Bezier, else linear), carrying the
  // degenerate groups; new points on a source edge that map lists are
  // recorded in splits. Extra triangles keep their points: corners past the
  // grid move with the extra points, grid corners go to the new grid point
  // at the same place.
  void SubdivideFrom(const Patch& source, uint32_t columns, uint32_t lines, uint32_t method,
                     const SeamEdgeMap* map, MSystem::SArray<SplitRecord>& splits);
  // a moved towards b along the cubic Bezier curve from the points'
  // normals; the other data linearly.
  static void BezierBlendPointData(PatchPointData& a, const PatchPointData& b, float t);

  // --- normals and the border list
  void UpdateFaceNormals();
  void UpdateVertexNormals();
  void UpdateBorderPoints();
  void UpdateNormals() {
    UpdateVertexNormals();
    UpdateBorderPoints();
  }

 private:
  void InterpolatePoint(uint32_t q, uint32_t p, uint32_t n, float t);
  void WriteBufferVertex(PatchRenderBuffer& buffer, uint32_t v, uint32_t p, const float normal[3]) const;
  // Points C0..C3 of the grid face at (c, l).
  void FaceCornerPoints(uint32_t c, uint32_t l, uint32_t out[4]) const;
  bool FitsPoints(uint64_t points) const;
  bool MapAgreesWithGroups() const;
  void CarryGroupAcross(uint32_t q, uint32_t p, uint32_t n);
  void JoinDegenerateEnds(uint32_t first, uint32_t last);
  // The map and the groups with the groups welds dissolved compacted away:
  // every reader and every edit but the weld's own steps go through these.
  void SettleDegenerateGroups() const {
    if (m_degenerateStore.GetDeadCount()) CompactDegenerateGroups();
  }
  void CompactDegenerateGroups() const;
  // The map entry as stored (slot + 1), grown to hold p.
  void SetDegenerateSlot(uint32_t p, uint32_t value);
  MSystem::SArray<uint32_t>& DegenMap() {
    SettleDegenerateGroups();
    return m_degenerateMapStore;
  }
  const MSystem::SArray<uint32_t>& DegenMap() const {
    SettleDegenerateGroups();
    return m_degenerateMapStore;
  }
  DegenerateSet& DegenSet() {
    SettleDegenerateGroups();
    return m_degenerateStore;
  }
  const DegenerateSet& DegenSet() const {
    SettleDegenerateGroups();
    return m_degenerateStore;
  }
  // Fills the line (isLine) or column just inserted at index from its two
  // wrapping neighbours.
  void FillInsertedRow(bool isLine, uint32_t index, float t);

  SeamList* m_pSeams;
  void* m_pMeshRecord = nullptr;
  MSystem::SString m_strName;
  uint32_t m_nColumns = 0;
  uint32_t m_nLines = 0;
  uint32_t m_nWeightLayers = 0;
  int32_t m_iLayer = 0;
  uint8_t m_bFaceNormalsStale = 0;
  uint8_t m_bFacesChanged = 0;
  uint8_t m_bModified = 1;
  uint32_t m_flags = 0;
  MSystem::SArray<Vector3> m_arrayPosition;
  MSystem::SArray<Vector3> m_arrayNormal;
  MSystem::SArray<Vector3> m_arrayFaceNormal;
  MSystem::SArray<TexCoord> m_arrayUV;
  MSystem::SArray<S3DColor> m_arrayColor;
  MSystem::SArray<float> m_arrayWeight;
  PointPairSet m_setEdge;
  MSystem::SArray<uint8_t> m_arrayFaceMap;
  MSystem::SArray<uint8_t> m_arrayFaceShifter;
  MSystem::SArray<int32_t> m_arrayBorderPoint;
  MSystem::SArray<uint32_t> m_arrayBorderIndex;
  MSystem::SArray<uint8_t> m_arrayBorderSum;
  // Point -> group + 1, and the groups. While the set holds dead groups
  // (DissolveDegenerateGroup only marks them, GetDegenerateGroup and
  // MakeDegenerateGroup read and add without compacting) the map holds slot
  // + 1; the accessors above compact first, which gives the numbers and
  // runs that removing each group at once gave, so a weld costs its own
  // points and not every group and map entry of the patch.
  mutable MSystem::SArray<uint32_t> m_degenerateMapStore;
  mutable DegenerateSet m_degenerateStore;
  MSystem::SArray<uint32_t> m_arrayTriangle;
};

}  // namespace MirelGL
