// MirelGL::S3DMeshEditorObject: the concrete editor items and tools hold, a
// mesh editor that is its own editing interface, with the build options,
// a picking collision set of its visible patches, the tools' selection and
// the saved form of the editor as a mesh-data set.
//
// Invariants:
// - m_iCurrentPatch / m_iCurrentLayer name the same patch / weight layer
//   across removals, swaps and insertions made through the object (-1 when
//   it is gone).
// - Every collision entry's user value is the index of its patch in this
//   editor; the picking filter accepts only values below the patch count.
// - m_meshData is refreshed lazily: reads write the records first when the
//   editor's data is dirty; loads rebuild the editor and leave it as it was
//   when the text or block is refused.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"

namespace MirelGL {

class S3DMeshEditorObject : public S3DMeshEditorInterface, public S3DMeshEditor {
 public:
  using ZSLBaseClass = S3DMeshEditorInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  // True for this class, the interface, the editor and ZSLObject.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The editor base for S3DMeshEditor, else the interface base.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  using S3DMeshEditorInterface::operator new;
  using S3DMeshEditorInterface::operator delete;

  // The first patch face a segment hits.
  struct HitResult {
    Patch* pPatch = nullptr;
    uint32_t iFace = 0;
    float position[3] = {};
    float normal[3] = {};
    float uv[2] = {};
    uint32_t color[2] = {};
  };
  static constexpr uint32_t HIT_SKIP_HOLES = 0x1;
  static constexpr uint32_t HIT_SKIP_BACK_FACES = 0x2;

  S3DMeshEditorObject();
  ~S3DMeshEditorObject() override;

  // --- the interface
  const S3DMeshEditor* GetEditor() const override { return this; }
  S3DMeshEditor* GetEditor() override { return this; }
  int32_t UpdateMesh() override { return 0; }
  S3DMaterial* GetMaterial(uint32_t slot) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  using S3DMeshEditorInterface::AddPatch;
  using S3DMeshEditorInterface::ChangeDegeneratedPointFlag;
  using S3DMeshEditorInterface::CreatePatch;
  using S3DMeshEditorInterface::GetPatchAt;
  using S3DMeshEditorInterface::GetPatchCount;
  using S3DMeshEditorInterface::IndexOfPatch;
  using S3DMeshEditorInterface::InsertPatchAt;
  using S3DMeshEditorInterface::ShrinkPoints;
  void RemovePatchAt(uint32_t index) override;
  void SwapPatchOrder(uint32_t a, uint32_t b) override;

  // --- the editor
  void Update(const BuildOptions& options) override;
  void InsertWeightLayer(uint32_t index, const char16_t* name) override;
  void RemoveWeightLayers(uint32_t index, uint32_t count) override;
  void SwapWeightLayers(uint32_t a, uint32_t b) override;

  // --- the object
  BuildOptions* GetOptions() { return &m_options; }
  void SetOptions(const BuildOptions& options) { m_options = options; }
  void SetLinkedInterface(S3DMeshEditorInterface* linked) { m_pLinkedInterface = linked; }
  int32_t GetCurrentPatch() const { return m_iCurrentPatch; }
  void SetCurrentPatch(int32_t index) { m_iCurrentPatch = index; }
  int32_t GetCurrentLayer() const { return m_iCurrentLayer; }
  void SetCurrentLayer(int32_t index) { m_iCurrentLayer = index; }
  bool IsCollisionStale() const { return m_bCollisionStale != 0; }
  void RebuildCollision();
  // The centre of the collision set's box; its diagonal length.
  double GetBoundingSphere(S3DVector& centre);
  // excluded: count patches never hit; flags HIT_SKIP_HOLES,
  // HIT_SKIP_BACK_FACES.
  bool HitTest(const S3DVector& from, const S3DVector& to, uint32_t flags, HitResult& result,
               Patch* const* excluded, uint32_t count, float radius);
  // The face of triangle t of the patch's triangle buffer (two per grid
  // face, then the extra triangles).
  static uint32_t TriangleToFace(const Patch& patch, uint32_t t);

  const char16_t* GetMeshText();
  bool WriteMeshBlock(void* buffer, uint32_t size, uint32_t directorySize);
  uint32_t MeasureMeshBlock(uint32_t& directorySize);
  // False, the editor unchanged, when the text or its records are refused.
  bool SetMeshText(const char16_t* text);
  bool ReadMeshBlock(const void* block, uint32_t size);
  S3DMeshData& GetMeshData() { return m_meshData; }

  // --- selection (s3d_mesh_editor_object_selection.cpp)
  // The point set is primary; linked points, faces, holes, edges, lines,
  // the weight maps (one per patch, in patch order) and the bounds are
  // derived from it by the updates. The patch set keeps its entries and
  // takes newly met patches at its tail (unsorted) after an update.
  SelectSet* GetSelectPoints() { return &m_selPoints; }
  SelectSet* GetSelectLinkedPoints() { return &m_selLinkedPoints; }
  EdgeSet* GetSelectEdges() { return &m_selEdges; }
  FaceSet* GetSelectFaces() { return &m_selFaces; }
  FaceSet* GetSelectHoles() { return &m_selHoles; }
  LineSet* GetSelectLines() { return &m_selLines; }
  meshedit::PatchSet* GetSelectPatches() { return &m_selPatches; }
  const float* GetSelectMin() const { return m_vSelMin; }
  const float* GetSelectMax() const { return m_vSelMax; }
  const float* GetSelectUVMin() const { return m_vSelUVMin; }
  const float* GetSelectUVMax() const { return m_vSelUVMax; }
  // Null when the index is not below the number of maps.
  const float* GetSelectWeightMap(uint32_t patchIndex) const;
  uint32_t GetSelectWeightMapLength(uint32_t patchIndex) const;
  const SelectPoint* GetFirstSelectPoint() const { return m_selPoints.GetLength() ? &m_selPoints[0] : nullptr; }
  const PatchLine* GetFirstSelectLine() const { return m_selLines.GetLength() ? &m_selLines[0] : nullptr; }
  int32_t GetUserValue() const { return m_nUserValue; }
  void SetUserValue(int32_t value) { m_nUserValue = value; }
  ZSLObject* GetAttachment() const { return m_pAttached; }
  // Deletes an owned attachment it replaces; the attached object itself
  // again only changes the owns flag.
  void SetAttachment(ZSLObject* object, uint8_t owns);

  // Set copies the argument; Add appends, sorts and drops equal keys; Remove
  // drops the keys of a sorted argument. Neither derives anything: the
  // caller runs the matching update.
  void SetSelectPoints(const SelectSet& set);
  void AddSelectPoints(const SelectSet& set);
  void RemoveSelectPoints(const SelectSet& set);
  void SetSelectEdges(const EdgeSet& set);
  void AddSelectEdges(const EdgeSet& set);
  void RemoveSelectEdges(const EdgeSet& set);
  void SetSelectFaces(const FaceSet& set);
  void AddSelectFaces(const FaceSet& set);
  void RemoveSelectFaces(const FaceSet& set);
  void SetSelectLines(const LineSet& set);
  void AddSelectLines(const LineSet& set);
  void RemoveSelectLines(const LineSet& set);
  void SetSelectPatches(const meshedit::PatchSet& set);
  void AddSelectPatches(const meshedit::PatchSet& set);
  void RemoveSelectPatches(const meshedit::PatchSet& set);
  // Each makes the whole selection agree with its own kind, which it keeps
  // as given (sorted, without duplicates).
  void UpdateSelectByPoints();
  void UpdateSelectByEdges();
  void UpdateSelectByFaces();
  void UpdateSelectByLines();
  void UpdateSelectByPatches();
  // Empties every set but the holes and drops the weight maps; the bounds
  // keep their values until the next update.
  void ClearSelect();
  void SetSelectPointsFromEdges();
  void SetSelectPointsFromFaces();
  void SetSelectPointsFromLines();
  void SetSelectPointsFromPatches();
  // The first edge entry of the patch with the point at either end, else
  // 0xFFFFFFFF.
  uint32_t FindSelectEdgeAt(const Patch* patch, uint32_t point) const;
  void UpdateSelectWeightMaps();
  void UpdateSelectBounds();

  // --- face and line tools (s3d_mesh_editor_sweep.cpp, _faces.cpp,
  // _lines.cpp, _line_split.cpp, _loop_cut.cpp). Edits that linked editors
  // repeat go through the target (a bridge or this object); a null target
  // means this object.

  // A closed rim in walking order, its first point repeated as the last.
  class PointLoop : public MSystem::SArray<PatchPoint> {
   public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };
  using LoopList = MSystem::SObjectArray<PointLoop>;
  struct GridOrigin {
    uint32_t column = 0;
    uint32_t line = 0;
  };
  using LineArray = MSystem::SArray<PatchLine>;

  static MSystem::SString SuffixedName(const Patch* source, const char16_t* suffix);
  void SweepSelectFaces(bool withBack, S3DMeshEditorInterface* target);
  void GetFaceBoundaryLoops(LoopList& loops, const FaceSet& faces) const;
  void OrientFaceLoops(LoopList& loops, const FaceSet& faces) const;
  static void OrientFaceLoop(PointLoop& loop, const FaceSet& faces);
  static bool GetLoopLine(PatchLine& out, const PointLoop& loop);
  static bool IsPatchFullySelected(const Patch* patch, const FaceSet& faces);
  // A new patch (not in the editor) holding the smallest rectangle of the
  // source grid around its selected grid faces, or null.
  Patch* CopySelectedFaces(GridOrigin& origin, const Patch* source, const FaceSet& faces);
  static void RemoveSelectedFaces(Patch* patch, const FaceSet& faces);

  void FlipFaces(const FaceSet& faces, S3DMeshEditorInterface* listener);
  void DeleteFaces(const FaceSet& faces, S3DMeshEditorInterface* listener);
  void ToggleFaceShifter(const FaceSet& faces, S3DMeshEditorInterface* listener);
  static void SetFaceMapOutside(Patch* patch, uint8_t value, const FaceSet& faces);
  void SeparateFaces(const FaceSet& faces, S3DMeshEditorInterface* target);
  uint32_t ReverseLineOrder(const PatchPointers& patches, S3DMeshEditorInterface* target);

  void WeldLines(const PatchLine& a, const PatchLine& b, uint32_t flag, bool deleteBetween, const PointSet& excluded,
                 S3DMeshEditorInterface* listener);
  bool AreLinesWelded(const LineArray& lines) const;
  void MergeLines(const LineArray& lines, S3DMeshEditorInterface* target);
  void RemoveLines(const LineArray& lines, S3DMeshEditorInterface* target);
  void HatchLine(const PatchLine& line, S3DMeshEditorInterface* target);

  // A split point and the segment it may slide along (start: its place when
  // split; end: the neighbour it slides towards).
  struct SegmentRecord {
    Patch* pPatch;
    uint32_t iPoint;
    float start[3];
    float end[3];
  };
  using SegmentArray = MSystem::SArray<SegmentRecord>;
  using SelectPointArray = MSystem::SArray<SelectPoint>;
  void SplitSelectLine(SegmentArray& segments, SelectPointArray& points, bool bothSides, bool cut,
                       S3DMeshEditorInterface* target);
  void MoveSegmentPoints(const SegmentArray& segments, double distance, const SelectSet& updated,
                         S3DMeshEditorInterface* listener);

  // A line (direction 0) or column (1) to insert at index, t from the line
  // before it towards the line that had the index.
  struct CutLine {
    uint32_t iDirection;
    uint32_t iIndex;
    Patch* pPatch;
    double t;
  };
  using CutLineArray = MSystem::SArray<CutLine>;
  using EdgeArray = MSystem::SArray<PatchEdge>;
  static bool GetCutLineOfEdge(CutLine& out, const PatchEdge& edge, double t);
  bool CollectCutLines(CutLineArray& records, const PatchEdge& edge, double t) const;
  static uint32_t CountCutLinesOfPatch(const CutLineArray& records, const Patch* patch);
  static uint32_t IndexOfEdge(const EdgeArray& edges, const PatchEdge& edge);
  static void ShiftPointsForLine(PointSet& points, const Patch* patch, uint32_t index);
  static void ShiftPointsForColumn(PointSet& points, const Patch* patch, uint32_t index);
  void PreviewCutLine(MSystem::SArray<S4DFloatVector>& out, const CutLine& record, bool snap) const;
  void ApplyCutLine(PointSet& points, const CutLine& record, S3DMeshEditorInterface* target);
  void LoopCut(PointSet& points, const CutLineArray& records, S3DMeshEditorInterface* target);

  // --- point edits of the selection (s3d_mesh_editor_object_point_edits.cpp)
  // listener: told what changed (normally a bridge, which repeats welds and
  // vertex changes on linked editors); welds go through it when given, else
  // through this object. Entries of patches the editor no longer holds are
  // passed by.
  // {mode: 0 any two points, 1 same line, 2 same column, other same patch;
  // distance}.
  struct MergeDistanceParam {
    uint32_t mode = 0;
    float distance = 0.0f;
  };
  // {component: 0 x, 1 y, 2 z, 3 u, 4 v; mode: 0 minimum, 1 maximum,
  // 2 middle, other the value}.
  struct AlignPointsParam {
    uint32_t component = 0;
    uint32_t mode = 0;
    float value = 0.0f;
  };
  // Linked points: p -> M p + t, blended by weight (w <= 0 stays, w >= 1 the
  // full move); welded points re-aligned.
  void MoveSelectPoints(const S3DFloatMatrix& matrix, const S3DFloatVector& translation,
                        S3DMeshEditorInterface* listener);
  // Selected points: (u, v) -> the upper 2 x 2 of M applied, plus offset.
  void MoveSelectUVs(const S3DFloatMatrix& matrix, const float offset[2], S3DMeshEditorInterface* listener);
  uint32_t GetSelectPointFlags() const;
  void SetSelectPointFlag(uint32_t flag, S3DMeshEditorInterface* listener);
  void ShrinkSelectPoints(uint32_t flag, S3DMeshEditorInterface* listener);
  void MergeSelectPointsByDistance(const MergeDistanceParam& param, uint32_t flag, S3DMeshEditorInterface* listener);
  void UntiShrinkSelectPoints(S3DMeshEditorInterface* listener);
  void AlignSelectPoints(const AlignPointsParam& param, S3DMeshEditorInterface* listener);
  void SetSelectColor(uint32_t color, S3DMeshEditorInterface* listener);
  void SetSelectColor2(uint32_t color, S3DMeshEditorInterface* listener);
  void SetSelectAlpha(uint32_t alpha, S3DMeshEditorInterface* listener);
  void SetSelectAlpha2(uint32_t alpha, S3DMeshEditorInterface* listener);
  void SetSelectWeight(uint32_t layer, float value);
  // Integer averages over the linked points; false when there are none.
  bool GetSelectColor(uint8_t out[3]) const;
  bool GetSelectColor2(uint8_t out[3]) const;
  bool GetSelectAlpha(uint8_t* out) const;
  bool GetSelectAlpha2(uint8_t* out) const;
  bool GetSelectWeight(uint32_t layer, float* out) const;
  // An extra point shared by several extra triangles gets one copy for each
  // triangle after the first.
  void SplitSelectTrianglePoints();

  // --- texture-coordinate mapping (s3d_mesh_editor_object_uv_mapping.cpp)
  // Projects or unfolds every patch (with the selected-only flag, those with
  // a selected point), then lays the islands out on material 0's texture:
  // each scaled to fit and centred, or packed side by side. Every change is
  // reported to iface (this object when null) by NotifyUpdateVertex.
  void MapUV(const UVMappingParam& request, S3DMeshEditorInterface* iface);
  // Modes 0-2 project, 3-5 unfold; false when no point was mapped.
  bool ProjectPatchUV(Patch* patch, UVBounds& bounds, const UVMappingParam& request, S3DMeshEditorInterface* iface);
  bool UnfoldPatchUV(Patch* patch, UVBounds& bounds, const UVMappingParam& request, S3DMeshEditorInterface* iface);
  // uv -> (u su + ou, v sv + ov) for the patch's mapped points; the bounds
  // likewise.
  void ScalePatchUV(Patch* patch, UVBounds& bounds, float su, float sv, float ou, float ov,
                    const UVMappingParam& request, S3DMeshEditorInterface* iface);
  // The texture size MapUV lays islands out on: material 0's first texture
  // image (or the first slot holding one), else 1 x 1.
  void GetMappingTextureSize(S3DMeshEditorInterface* iface, int32_t* width, int32_t* height);

  // Selection of the tools.
  SelectSet m_selPoints;
  SelectSet m_selLinkedPoints;
  EdgeSet m_selEdges;
  FaceSet m_selFaces;
  FaceSet m_selHoles;
  LineSet m_selLines;
  meshedit::PatchSet m_selPatches;
  meshedit::WeightMapList m_arrayPointMaps;
  float m_vSelMin[3] = {}, m_vSelMax[3] = {};
  float m_vSelUVMin[2] = {}, m_vSelUVMax[2] = {};
  int32_t m_nUserValue = 0;
  ZSLObject* m_pAttached = nullptr;
  uint8_t m_bOwnsAttached = 0;

  // The picking filter's context and the filter (non-zero rejects).
  struct HitContext {
    double u[3];
    uint32_t flags;
    Patch* const* excluded;
    uint32_t count;
    const S3DMeshEditor* editor;
  };
  static int32_t HitFilter(S3DColliderHitInfo* info, const S3DFloatVector* point, const S3DFloatVector* normal,
                           S3DCollision::MeshCollision* entry, int32_t triangle);

 private:
  void RefreshMeshData();
  // Loads a text (or, for a null text, a block) when its records load.
  bool LoadMeshData(const char16_t* text, const void* block, uint32_t size);

  BuildOptions m_options;
  uint8_t m_bCollisionStale = 0;
  uint8_t m_bForwarding = 0;
  S3DCollision m_collision;
  int32_t m_iCurrentPatch = -1;
  int32_t m_iCurrentLayer = -1;
  S3DMeshData m_meshData;
  S3DMeshEditorInterface* m_pLinkedInterface = nullptr;
};

}  // namespace MirelGL
