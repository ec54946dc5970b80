// MirelGL::S3DMeshEditor: the editable mesh, a list of patches with the
// seam list that welds points of different patches and the named weight
// layers whose values every patch holds per point.
//
// Invariants:
// - The layer count is the length of m_arrayLayerName; m_arrayLayerInfo is
//   as long (ReadMeshRecords makes them so for any input).
// - A patch in m_arrayPatch is bound to m_seams and, once inserted, holds
//   as many weight layers as the editor (InsertPatchAt fits it; reading
//   the records fits every patch read).
// - Every seam point names a patch of this editor; a removed patch leaves
//   the seams first.
// - m_bModified: the geometry changed (Update recomputes normals and welds
//   seams); m_bDataDirty: the saved records are stale. "Both change flags"
//   means both set to 1.
//
// Records (s3d_mesh_editor_records.cpp): one S3DMeshData::Mesh per patch in
// a set of format 0x210, the editor's "mesh_info" and "seams_set" on the
// first. "mesh_info" (little-endian words):
//   0  16 (offset of the layer records) | 4  0 | 8  n (names)
//   12 16 + 80 r (offset of the names; r records)
//   16 r x 80-byte WeightLayerInfo | names, UTF-16 each with a 0 unit.
// Reading builds a second editor and swaps it in only when every block
// passed its checks, so a bad set leaves this editor as it was.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

class S3DMaterial;
class S3DMeshData;
class S3DVertexBufferInterface;

class S3DMeshEditor : public ZSLObject, public S3DMeshEditorTypes {
  ZSL_DECLARE_CLASS(S3DMeshEditor, ZSLObject)

 public:
  static constexpr uint32_t WEIGHT_LAYER_BONE = WeightLayerInfo::WEIGHT_LAYER_BONE;


  // A listed point of CreatePatchFromPoints / CopyPointAttributes.
  struct PointRecord {
    uint32_t iPatch;
    uint32_t iPoint;
    uint32_t word;
  };

  // A texture-coordinate mapping request (the editor object's MapUV).
  struct UVMappingParam {
    static constexpr uint32_t MODE_PLANAR = 0, MODE_CYLINDRICAL = 1, MODE_SPHERICAL = 2;
    static constexpr uint32_t MODE_GRID = 3, MODE_REFERENCE_CROSS = 4, MODE_BEST_PLANE = 5;
    uint32_t m_mode = 0;
    uint32_t m_axis = 2;          // 0 x, 1 y, 2 z (projections)
    float m_centre[3] = {0, 0, 0};  // of the cylindrical and spherical projections
    float m_matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float m_translation[3] = {0, 0, 0};
    uint8_t m_bPack = 0;          // islands packed with the area allocator
    uint8_t m_bPoleHandling = 0;  // reference cross: a fan around a collapsed edge
    uint8_t m_bSelectedOnly = 0;
    uint8_t m_bUseTransform = 0;  // positions go through matrix and translation first
  };
  // One island's texture-coordinate bounds, and the mean radius of a
  // cylindrical or spherical projection.
  struct UVBounds {
    float umin = 0, vmin = 0, umax = 0, vmax = 0;
    double distance = 0;
  };

  S3DMeshEditor();
  ~S3DMeshEditor() override;
  S3DMeshEditor(const S3DMeshEditor&) = delete;
  S3DMeshEditor& operator=(const S3DMeshEditor&) = delete;

  // When the geometry changed: every patch's normals and border list, then
  // the seams welded; m_bModified cleared (s3d_mesh_editor_output.cpp).
  virtual void Update(const BuildOptions& options);
  virtual void InsertWeightLayer(uint32_t index, const char16_t* name);
  virtual void RemoveWeightLayers(uint32_t index, uint32_t count);
  virtual void SwapWeightLayers(uint32_t a, uint32_t b);

  void Clear();
  void CopyFrom(const S3DMeshEditor& source);
  // Exchanges the whole content (patches, seams, layers, both flags) with
  // another editor, re-binding every patch to its new seam list.
  void SwapContent(S3DMeshEditor& other);

  // --- patches
  Patch* CreatePatch();
  uint32_t GetPatchCount() const { return m_arrayPatch.GetLength(); }
  Patch* GetPatchAt(uint32_t index) const { return m_arrayPatch.GetAt(index); }
  int32_t IndexOfPatch(const Patch* patch) const { return m_arrayPatch.IndexOf(patch); }
  uint32_t InsertPatchAt(uint32_t index, Patch* patch);
  uint32_t AddPatch(Patch* patch) { return InsertPatchAt(GetPatchCount(), patch); }
  void RemovePatchAt(uint32_t index);
  void RemoveAllPatches();
  void SwapPatchOrder(uint32_t a, uint32_t b);
  SeamList& GetSeams() { return m_seams; }
  const SeamList& GetSeams() const { return m_seams; }
  const meshedit::PatchList& Patches() const { return m_arrayPatch; }

  // --- weight layers
  uint32_t GetWeightLayerCount() const { return m_arrayLayerName.GetLength(); }
  const char16_t* GetWeightLayerName(uint32_t index) const;
  void SetWeightLayerName(uint32_t index, const char16_t* text);
  WeightLayerInfo* GetWeightLayerInfo(uint32_t index) const { return m_arrayLayerInfo.GetAt(index); }
  void SetWeightLayerInfo(uint32_t index, const WeightLayerInfo& info);
  int32_t FindWeightLayer(const char16_t* name) const;
  void GetAttributeLayers(MSystem::SArray<int32_t>& out) const;

  // --- change flags
  void SetModified() { m_bModified = m_bDataDirty = 1; }
  bool IsModified() const { return m_bModified != 0; }
  void SetDataDirty() { m_bDataDirty = 1; }
  bool IsDataDirty() const { return m_bDataDirty != 0; }
  void CheckPatchesModified();

  // --- welded points
  bool GetLinkedPoints(PointSet& out, const PatchPoint& point) const;
  uint32_t GetSeamFlags(const PointSet& points) const;
  void ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag);
  void ShrinkPoints(const PointSet& points, uint32_t flag);
  void UntiShrinkPoint(const PatchPoint& point);
  void MovePointsToCenter(const PointSet& points);
  void AlignLinkedPoints();
  bool IsValid() const;

  // --- moving points and copying attributes
  // matrix: 16 floats, rows of four; only the upper-left 3 x 3 is used.
  void TransformSelectedPoints(const SelectSet& selection, const float matrix[16], const float translation[3]);
  void TransformSelectedUVs(const SelectSet& selection, const float matrix[16], const float offset[2]);
  Patch* CreatePatchFromPoints(const PointRecord* list, uint32_t count) const;
  void CopyPointAttributes(const PointRecord* list, uint32_t count, const Patch& source, uint32_t what, bool reverse);

  // --- bone weights
  void NormalizeBoneWeights();
  void OptimizeBoneWeights();

  // --- update and output (s3d_mesh_editor_output.cpp)
  void WeldSeams(const BuildOptions& options);
  // Every selected patch (mode bit 0 all; bit 1 only PATCH_COLLIDER, else
  // only patches without PATCH_HIDDEN; bit 2 not PATCH_NO_COLLIDER) into the
  // buffer of its output slot with that slot's material; counts[s] the
  // patches written to slot s. Slots past 3 are built, not written.
  void BuildMeshBuffers(S3DVertexBufferInterface* const buffers[4], S3DMaterial* const materials[4],
                        uint32_t counts[4], void* reserved, const BuildOptions& options, uint32_t mode);
  void WriteGridPrimitives(S3DVertexBufferInterface* buffer, S3DMaterial* material, PatchRenderBuffer& render,
                           const BuildOptions& options) const;
  void WriteTrianglePrimitives(S3DVertexBufferInterface* buffer, S3DMaterial* material, const Patch& patch,
                               PatchRenderBuffer& render, const BuildOptions& options) const;

  // --- subdivision (s3d_mesh_editor_subdivide.cpp)
  // The new points of one subdivided patch that lie on welded source edges.
  class SplitList : public MSystem::SArray<SplitRecord> {
   public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };
  // This editor becomes the subdivided copy of source: factors
  // m_divColumns / m_divLines (held to 0..8), method m_divMethod; the seams
  // rebuilt from the new points on welded edges; then Update.
  void Subdivide(const S3DMeshEditor& source, const BuildOptions& options);
  // Wrapping: count x factor; open: factor x (count - 1) + 1; a count of 1
  // or less, or a factor of 1 or less, stays.
  static void GetSubdividedSize(uint32_t* columns, uint32_t* lines, const Patch& patch, uint32_t columnFactor,
                                uint32_t lineFactor);
  void BuildSeamEdgeMap(SeamEdgeMap& map, Patch* patch) const;
  // Welded point pairs tested while seam maps were built, over all
  // editors: tests see that the work per grid edge is linear in the seam.
  static uint64_t SeamPairTestsForTests();
  void LinkSplitPoints(Patch* patch, const SeamEdgeMap& map, const MSystem::SObjectArray<SplitList>& splits);

  // --- selection sets and conversions (s3d_mesh_editor_selection.cpp)
  // Each conversion empties and refills its output; made weights are 1.
  using PatchPointers = MSystem::SArray<Patch*>;
  static void ToPatchPoints(float threshold, PointSet& out, const SelectSet& selection);
  static void ToSelectPoints(SelectSet& out, const PointSet& points);
  static void EdgesToSelectPoints(SelectSet& out, const EdgeSet& edges);
  static void LinesToSelectPoints(SelectSet& out, const LineSet& lines);
  static void FacesToSelectPoints(SelectSet& out, const FaceSet& faces);
  static void SelectAllPoints(SelectSet& out, const PatchPointers& patches);
  static void SelectAllFaces(FaceSet& out, const PatchPointers& patches);
  // The distinct patches in first-seen order.
  static void CollectPatches(PatchPointers& out, const SelectSet& selection);
  static bool EdgeToLine(PatchLine& out, const PatchEdge& edge);
  void CollectPresentFaces(FaceSet& out, const Patch* patch) const;
  void ExpandToLinkedPoints(SelectSet& selection) const;
  void RemoveLinkedDuplicates(SelectSet& selection) const;
  // selection sorted.
  void AnalyzeSelection(FaceSet& faces, FaceSet& holes, EdgeSet& edges, LineSet& lines,
                        const SelectSet& selection) const;
  // Patch pointers to indices in this editor (-1 absent) and back (null
  // past the count); each then sorted.
  void SelectPointsToIndices(SelectSet& set) const;
  void PatchPointsToIndices(PointSet& set) const;
  void SelectPointsFromIndices(SelectSet& set) const;
  void PatchPointsFromIndices(PointSet& set) const;
  // Drops the entries whose patch is not one of this editor's.
  void RemoveForeignPatches(SelectSet& set) const;
  void RemoveForeignPatches(PointSet& set) const;
  void RemoveForeignPatches(FaceSet& set) const;
  void RemoveForeignPatches(EdgeSet& set) const;
  void RemoveForeignPatches(LineSet& set) const;
  // The index a translated set carries in its patch field, and back.
  static Patch* IndexAsPatch(int32_t index) { return reinterpret_cast<Patch*>(static_cast<intptr_t>(index)); }
  static int32_t PatchAsIndex(const Patch* patch) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(patch));
  }

  // --- records and the vertex text form (s3d_mesh_editor_records.cpp)
  void WriteMeshRecords(S3DMeshData& set);
  // False when the set was refused (a block failed its checks): the editor
  // is then unchanged.
  bool ReadMeshRecords(const S3DMeshData& set);
  void ReadPlainMeshRecords(const S3DMeshData& set);
  // record: an S3DMeshData::Mesh.
  void WriteEditorAttributes(void* record) const;
  // False when "mesh_info" or "seams_set" was refused.
  bool ReadEditorAttributes(const void* record);
  void WriteVertexText(MSystem::SXMLDocument& element, const Patch& patch) const;
  Patch* ReadVertexText(MSystem::SXMLDocument& element) const;

  void ClearModified() { m_bModified = 0; }
  void ClearDataDirty() { m_bDataDirty = 0; }

 private:
  void FitPatchLayers(Patch& patch) const;
  // seamIndex: the subdivision's index of the seams' points.
  void BuildSeamEdgeMap(SeamEdgeMap& map, Patch* patch, const void* seamIndex) const;
  // Whether a seam holds the point (the points welded by this subdivision
  // are marked in m_linkedMarks; a point in a group asks the list).
  bool IsOnSeam(const PatchPoint& point);
  void WeldNewPoints(const PointSet& points, uint32_t flag);
  void ClearLayers();
  // Names and records made equally long, then every patch fitted to the
  // layer count (after reading records). False, no patch changed, when the
  // weights of all patches at that count pass the weights budget or cannot
  // be reserved.
  bool ReconcileLayers();

  meshedit::PatchList m_arrayPatch;
  SeamList m_seams;
  MSystem::SObjectArray<MSystem::SString> m_arrayLayerName;
  meshedit::WeightLayerList m_arrayLayerInfo;
  // Working marks of a subdivision (empty otherwise): a byte per point of
  // each patch, set for the points welded by it; m_linkedFirst[i] is patch
  // i's first byte.
  MSystem::SArray<uint32_t> m_linkedFirst;
  MSystem::SArray<uint8_t> m_linkedMarks;
  uint8_t* LinkedMark(const PatchPoint& point);
  void MarkSeamEntries();
  uint8_t m_bModified = 0;
  uint8_t m_bDataDirty = 1;
};

}  // namespace MirelGL
