// S3DModelBuffer: the container of one 3D model.
//
// It is a vertex buffer: every primitive goes, as for any vertex buffer,
// to the device vertex buffer it forwards to (m_pTarget, an
// S3DRenderVertexBuffer it normally owns). On top of that it keeps its own
// record of every primitive (PrimitiveRecord, index = the device's mesh
// index), shared position and normal pools, the texture, material and pose
// libraries, bones, markers, mesh groups, morph targets, mesh divisions, a
// physics material palette and the model's XML side data.
//
// Rules that always hold:
//  - Record i describes the device's mesh i: an add or update that the
//    device would refuse (an index at or above the vertex count, no
//    positions, a type outside 0-5) is refused before a record is made or
//    changed; a primitive of no vertices makes neither.
//  - A record's vertex range [first position, first position + vertex
//    count) lies inside the position pool when it is made (likewise for
//    normals); a range that a later SetPositionCount cut short is padded
//    with zeros wherever it is handed on, never read past the pool.
//  - With a reference model, the mesh-group, morph-target, mesh-division
//    and marker lookups read the reference model's tables; inserts into
//    the mesh-division and marker tables go there too. The bone table is
//    always the model's own.
//  - Every bone-table entry's bone names itself by pointing at the
//    entry's key (UpdateBoneNames).
//
// The model's operations take no lock; callers that share a model take its
// lock around their use (Lock, Unlock).
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/model/s3d_model_bake.h"
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/model/s3d_material_library.h"
// The pose type is complete wherever the pose library removes poses.
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DCollider;
class S3DCollision;
struct S3DColliderHitInfo;
class S3DRenderDevice;
class S3DModelLoaderInterface;
}  // namespace MirelGL

namespace MSystem {
class SChunkFile;
class SFileInterface;
}  // namespace MSystem

namespace MirelGL {

struct MGLImageRect;
struct MGLSize;

class S3DModelBuffer : public S3DVertexBuffer {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Flag of the add operations: triangles whose face normal opposes their
  // vertex normals are turned round.
  static constexpr uint32_t renderFixWinding = 0x800;

  // A bone bound to a primitive, with its two matrices.
  struct BoneBinding {
    S3DModelBoneSpace* pBone = nullptr;
    S4DFloatMatrix matrixA;
    S4DFloatMatrix matrixB;
  };

  // The model's copy of one primitive.
  class PrimitiveRecord : public S3DModelRecord {
   public:
    PrimitiveRecord() = default;
    PrimitiveRecord(const PrimitiveRecord& other);
    PrimitiveRecord& operator=(const PrimitiveRecord&) = delete;
    ~PrimitiveRecord();

    // The binding whose bone is that bone, or -1.
    int32_t FindBoneBinding(const S3DModelBoneSpace* bone) const;
    // The name's index (exact; null matches an empty name), or -1.
    int32_t FindMorphTargetName(const char16_t* name) const;

    S3DMaterial* pMaterial = nullptr;
    int32_t typePrimitive = primitiveTriangle;
    uint32_t countPrimitive = 0;
    uint32_t countSubList[4] = {0, 0, 0, 0};
    uint32_t nDensityFlags = 0xFFFFFFFFu;  // second value of SetSubMeshDensity
    float fpDensity = 4.0f;                // first value
    uint32_t countVertex = 0;
    uint32_t countExtendAttribute = 0;
    int32_t iFirstPosition = -1;
    int32_t iFirstNormal = -1;
    MSystem::SArray<S2DFloatVector> uvs;
    MSystem::SArray<S3DColor> colors;
    MSystem::SArray<uint32_t> indices;
    MSystem::SArray<uint32_t> subIndices[4];
    MSystem::SArray<uint32_t> extendAttributes;  // the words as given
    MSystem::SArray<BoneBinding> boneBindings;
    MSystem::SObjectArray<MSystem::SString> morphTargetNames;
    MSystem::SArray<int32_t> morphingTargets;
    MSystem::SArray<float> morphingWeights;
    uint32_t nApplicationWord = 0;
  };

  // A named run of consecutive meshes; the centre is the model files'
  // further value, kept as read.
  struct MeshGroup : S3DModelRecord {
    uint32_t iFirstMesh = 0;
    uint32_t countMesh = 0;
    double centre[3] = {0.0, 0.0, 0.0};
  };

  struct MorphTarget : S3DModelRecord {
    MorphTarget() = default;
    MorphTarget(const MorphTarget& other) = default;
    uint32_t countVertex = 0;
    MSystem::SArray<S4DFloatVector> positionDeltas;
    MSystem::SArray<S4DFloatVector> normalDeltas;
    MSystem::SArray<S2DFloatVector> uvDeltas;
    MSystem::SArray<S3DColor> colorDeltas;
    MSystem::SArray<float> weights;
  };

  // A "mesh_div" record, the group of meshes under one name: its members
  // in order and the group's list of morph target names with its sorted
  // index. A member names its mesh and lists its own morph target names,
  // position for position with the group's list.
  class MeshDivision : public S3DModelRecord {
   public:
    struct Position : S3DModelRecord {
      uint32_t index = 0;
    };
    struct Member : S3DModelRecord {
      MSystem::SString meshName;
      MSystem::SObjectArray<MSystem::SString> targetNames;
    };
    // Appends a member for the mesh name; the member (null without memory).
    Member* AddMember(const char16_t* meshName);
    uint32_t GetMemberCount() const { return m_members.GetLength(); }
    Member* GetMemberAt(uint32_t i) const { return m_members.GetAt(i); }
    // Appends a name (and its index entry); its position.
    uint32_t AddName(const char16_t* name);
    uint32_t GetNameCount() const { return m_names.GetLength(); }
    const MSystem::SString* GetNameAt(uint32_t i) const { return m_names.GetAt(i); }
    // list[i] when the name is in the index at position i, the record's
    // name i equals it and i is inside the list; else the name itself.
    const char16_t* MapName(const MSystem::SObjectArray<MSystem::SString>& list, const char16_t* name) const;

   private:
    MSystem::SObjectArray<MSystem::SString> m_names;
    MSystem::SStrSortObjectArray<Position> m_index;
    MSystem::SObjectArray<Member> m_members;
  };

  // A palette entry: the parameters under their name.
  using PhysicsMaterial = S3DBonePhysicsParameters;

  S3DModelBuffer();
  // A copy of the model: records, pools, libraries, groups, morph
  // targets, reference, physics flag, palette and bones copied; markers,
  // divisions, owner item and documents empty. A copy of an instance is an
  // instance of the same reference model, drawing its geometry.
  explicit S3DModelBuffer(const S3DModelBuffer& other);
  S3DModelBuffer& operator=(const S3DModelBuffer&) = delete;
  ~S3DModelBuffer() override;

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  // ---- Libraries ----
  S3DTextureLibrary& GetTextureLibrary() { return m_textures; }
  S3DMaterialLibrary& GetMaterialLibrary() { return m_materials; }
  S3DModelPoseLibrary& GetPoseLibrary() { return m_poses; }

  // ---- Tables ----
  // Inserts bone under name (the table owns it); the index.
  uint32_t AddBoneAs(const char16_t* name, S3DModelBoneSpace* bone);
  S3DModelBoneSpace* GetBoneAs(const char16_t* name) const { return m_bones.Find(name); }
  // The bone-table entry holding bone (its key is the name), or null.
  const MSystem::SStrSortElement* GetBoneIdentityOf(const S3DModelBoneSpace* bone) const;
  uint32_t GetBoneCount() const { return m_bones.GetLength(); }
  S3DModelBoneSpace* GetBoneAt(uint32_t i) const { return i < m_bones.GetLength() ? m_bones.GetValueAt(i) : nullptr; }
  MeshGroup* GetMeshGroupAs(const char16_t* name) const { return TableModel()->m_meshGroups.Find(name); }
  // A group of one mesh starting at iMesh, in the reference model's table
  // when one is set.
  MeshGroup* FindSingleMeshGroup(int32_t iMesh) const { return TableModel()->FindOwnSingleMeshGroup(iMesh); }
  // The same in the own table always.
  MeshGroup* FindOwnSingleMeshGroup(int32_t iMesh) const;
  uint32_t AddMeshGroupAs(const char16_t* name, MeshGroup* group) {
    TablesChanged();
    return m_meshGroups.Insert(name, group);
  }
  // The table handed out for changes: counted as changed.
  MSystem::SStrSortObjectArray<MeshGroup>& GetMeshGroups() {
    TablesChanged();
    return m_meshGroups;
  }
  const MSystem::SStrSortObjectArray<MeshGroup>& GetMeshGroups() const { return m_meshGroups; }
  // The own tables as they stand (the model files' writers walk them).
  const MSystem::SStrSortObjectArray<MorphTarget>& GetMorphTargets() const { return m_morphTargets; }
  const MSystem::SStrSortObjectArray<MeshDivision>& GetMeshDivisions() const { return m_meshDivisions; }
  const MSystem::SStrSortObjectArray<PhysicsMaterial>& GetPhysicsMaterials() const { return m_physicsMaterials; }
  MorphTarget* AddMorphTargetAs(const char16_t* name, MorphTarget* target);
  MorphTarget* GetMorphTargetAs(const char16_t* name) const { return TableModel()->m_morphTargets.Find(name); }
  MeshDivision* GetMeshDivisionAs(const char16_t* name) const { return TableModel()->m_meshDivisions.Find(name); }
  uint32_t AddMeshDivisionAs(const char16_t* name, MeshDivision* division) {
    TableModel()->TablesChanged();
    return TableModel()->m_meshDivisions.Insert(name, division);
  }
  uint32_t GetMarkerCount() const { return TableModel()->m_markers.GetLength(); }
  const char16_t* GetMarkerIdentityAt(uint32_t index) const;
  S3DModelData::MarkerInfo* GetMarkerAs(const char16_t* name) const { return TableModel()->m_markers.Find(name); }
  S3DModelData::MarkerInfo* GetMarkerAt(uint32_t index) const;
  uint32_t AddMarkerAs(const char16_t* name, S3DModelData::MarkerInfo* marker) {
    return TableModel()->m_markers.Insert(name, marker);
  }

  // Changes whenever bones, mesh records, mesh groups, divisions or the
  // reference model (or the reference model's tables) change, so cached
  // lookups into them (a pose's binding) know to be made again.
  uint64_t GetTableGeneration() const {
    return (uint64_t{m_nTableGeneration} << 32) + (m_pReferenceModel ? m_pReferenceModel->m_nTableGeneration : 0u);
  }
  void TablesChanged() { ++m_nTableGeneration; }

  // ---- Owner item, flags, bones ----
  // Any object may be attached; GetOwnerItem answers it only when it is an item.
  void SetOwnerItem(MSystem::SObject* item);
  S3DScene::Item* GetOwnerItem() const;
  bool IsBoneMatrixDirty() const { return m_fBoneMatrixDirty != 0; }
  // Clears the flag only (the skinning clears it when it has updated).
  void ClearBoneMatrixDirty() { m_fBoneMatrixDirty = 0; }
  void InvalidateBoneMatrices() { m_fBoneMatrixDirty = 1; }
  bool HasPhysicsBones() const { return m_fPhysics != 0; }
  bool HasBones() const { return m_rootBone.GetSpaceCount() != 0; }
  void ResetBoneTree();
  S3DModelBoneSpace& GetPlacementSpace() { return m_placement; }
  const S3DModelBoneSpace& GetPlacementSpace() const { return m_placement; }
  S3DModelBoneSpace& GetRootBone() { return m_rootBone; }
  S3DModelBuffer* GetReferenceModel() const { return m_pReferenceModel; }
  MSystem::SXMLDocument& GetMetaInfo() { return m_metaInfo; }
  MSystem::SXMLDocument& GetSceneElement() { return m_sceneElement; }

  // ---- Physics materials ----
  void SetPhysicsMaterial(const char16_t* name, const S3DBonePhysicsParameters& parameters);
  void RemovePhysicsMaterial(const char16_t* name);
  uint32_t AddPhysicsMaterialAs(const char16_t* name, PhysicsMaterial* entry) {
    return m_physicsMaterials.SetAs(name, entry);
  }
  PhysicsMaterial* GetPhysicsMaterialAs(const char16_t* name) const { return m_physicsMaterials.Find(name); }
  uint32_t GetPhysicsMaterialCount() const { return m_physicsMaterials.GetLength(); }
  void CopyBonePhysicsState(const MSystem::SStrSortObjectArray<S3DModelBoneSpace>& otherBones);
  void CopyBonePhysicsState(const MSystem::SStrSortObjectArray<S3DBonePhysicsState>& states);
  void ExportBonePhysicsState(MSystem::SStrSortObjectArray<S3DBonePhysicsState>& states) const;
  const MSystem::SStrSortObjectArray<S3DModelBoneSpace>& GetBoneTable() const { return m_bones; }

  // ---- Device resources ----
  int32_t CommitToDevice(S3DRenderDevice* device, int64_t timeoutMs);
  int32_t ReleaseDeviceResources(S3DRenderDevice* device);

  // ---- Pools and records ----
  int32_t SetPositionCount(uint32_t n);
  int32_t SetNormalCount(uint32_t n);
  uint32_t GetPositionCount() const { return m_positions.GetLength(); }
  uint32_t GetNormalCount() const { return m_normals.GetLength(); }
  S4DFloatVector* GetPosition(uint32_t i) { return i < m_positions.GetLength() ? &m_positions[i] : nullptr; }
  S4DFloatVector* GetNormal(uint32_t i) { return i < m_normals.GetLength() ? &m_normals[i] : nullptr; }
  // The element index of a pointer to an element of the pool; -1 for null,
  // a pointer outside or one not on an element's start.
  int32_t IndexOfPosition(const S4DFloatVector* p) const { return IndexIn(m_positions, p); }
  int32_t IndexOfNormal(const S4DFloatVector* p) const { return IndexIn(m_normals, p); }
  uint32_t GetPositionWatermark() const { return m_nPositionWatermark; }
  uint32_t GetNormalWatermark() const { return m_nNormalWatermark; }
  void CommitPositions(uint32_t first, uint32_t count);
  void CommitNormals(uint32_t first, uint32_t count);
  uint32_t GetPrimitiveRecordCount() const { return m_records.GetLength(); }
  PrimitiveRecord* GetPrimitiveRecord(int32_t index) const;
  bool GetMeshBounds(S3DFloatVector& min, S3DFloatVector& max, const PrimitiveRecord* record) const;
  bool GetMeshBounds(S3DFloatVector& min, S3DFloatVector& max, int32_t iMesh) const;
  void GetBoneBounds(S3DVector& min, S3DVector& max) const;

  // ---- Instances and rebuilding ----
  // Makes this model an instance of model (0; 3 for null, this model, a
  // model that is an instance of this one, or while this model is itself
  // the reference of instances, which draw its device buffer; 1 when no
  // device buffer could be made for the shared geometry). An instance
  // outliving its reference model may only be cleared or deleted.
  int32_t AttachReferenceModel(S3DModelBuffer* model);
  void RefreshPhysicsFlag();
  void UpdateBoneNames();
  // Everything but markers, divisions, placement, documents, owner item
  // and flags dropped.
  void Clear();
  // The device rebuilt from the records.
  int32_t Rebuild();
  void ApplyMorphTargets();
  // The readers' name for ApplyMorphTargets: each record's listed morph
  // meshes (and their per-vertex weights) handed to the device.
  void ApplyMorphMeshes() { ApplyMorphTargets(); }
  void FixWinding(PrimitiveRecord* record);
  // ---- Editing (no lock taken, nothing resubmitted unless said: callers
  // hold the model lock and Rebuild afterwards) ----
  // Renumbers every vertex datum through map (old count entries, each the
  // vertex's new index or 0xFFFFFFFF to drop it): the pools, the meshes'
  // ranges, UVs, colours, extended attributes, index and sub-index lists,
  // morph targets and weight maps. 0; 3 (nothing changed) when the old count
  // is not the pool's length or an entry repeats or is not below the new
  // count; 1 for an instance or when memory runs out.
  int32_t RemapVertices(const uint32_t* map, uint32_t oldCount, uint32_t newCount);
  // Drops every vertex that no primitive uses (triangle lists through their
  // indices, strips through their triangles; every vertex of other types).
  // 0, or RemapVertices' failure.
  int32_t RemoveUnusedVertices();
  // Every bone's map trimmed, its bindings to missing meshes dropped and
  // its range widened to the meshes it stays bound to.
  void UpdateBoneWeightRanges();
  // The record removed (its vertices stay); bone bindings and mesh groups
  // renumbered.
  void RemoveMeshAt(uint32_t index);
  // The mesh removed with the vertices no other mesh covers and the morph
  // targets no other mesh lists. 1 for an index naming no record.
  int32_t DeleteMesh(uint32_t index);
  // The meshes of the material (lists and strips) merged into the first.
  int32_t MergeMeshesOfMaterial(S3DMaterial* material);
  // The listed meshes merged into the first, then Rebuild. 0 (also for
  // fewer than two); 1 when the materials differ or for an instance; 3 for
  // a null list, an index naming no record or repeated, a mesh that is no
  // triangle list or strip, or one sharing vertices with another mesh.
  int32_t MergeMeshes(const uint32_t* list, uint32_t count);
  // The target's five arrays moved by offset entries (zeros in front, or
  // entries dropped from the front) and resized to length. 0; 3 for null,
  // 1 when memory runs out (the target unchanged).
  static int32_t ShiftMorphTarget(MorphTarget* target, int32_t offset, uint32_t length);
  // Triangles of every triangle list turned where their face opposes
  // their vertex normals; changed meshes resubmitted; the number changed.
  uint32_t FixWindingOfAllMeshes();
  void FlipMesh(uint32_t index, bool negateNormals);
  // Normals of coincident vertices of meshes [first, first + count)
  // averaged in greedy groups; the vertices changed.
  uint32_t SmoothNormals(uint32_t first, uint32_t count, double maxDistance, double minCosine, bool limitToRange,
                         bool matchUV);
  // Bone weights of groups of three or more coincident vertices made
  // equal; the vertices changed.
  uint32_t UnifyBoneWeights(uint32_t first, uint32_t count, double maxDistance);
  // 1 when a group of the new name exists or none of the old one.
  int32_t RenameMeshGroup(const char16_t* oldName, const char16_t* newName);
  bool IsImageUsedByMaterials(const MGLImageObject* image) const;
  bool IsMaterialUsedByMeshes(const S3DMaterial* material) const;
  bool IsMorphTargetListed(const char16_t* name) const;

  // ---- Poses taken from the model ----
  // For every bone that other has under the same name: its bone offset and
  // local matrix copied. The bone-matrix-dirty flag is raised.
  void CopyBonePoseFrom(S3DModelBuffer* other);
  // The pose's cached lookups dropped, then (under the pose lock) a joint
  // entry per bone, a morph entry per mesh group with morph targets and a
  // mesh selector per mesh group written from the model's current state.
  void CapturePose(S3DModelPose* pose);
  // The mesh-selector step of CapturePose alone, without the pose lock.
  void CaptureMeshVisibility(S3DModelPose* pose);
  // Frame n of every animated entry the model can fill, the root bones
  // placed by (rootMatrix, rootOffset) (identity and zero for null); frame
  // 0 also becomes the still pose. Arrays shorter than n + 1 stay. 0.
  int32_t RecordPoseFrame(S3DModelPose* pose, uint32_t n, const S3DMatrix* rootMatrix, const S3DVector* rootOffset);
  // Removes the joint entries of bones the model lacks and of physics
  // bones that the pose leaves wholly to physics.
  void PrunePhysicsJoints(S3DModelPose* pose);

  // ---- Splitting ----
  // Vertex sets are bit arrays over one mesh's vertices (bit i = vertex
  // first + i); names lists receive the names of the groups made.
  using NameList = MSystem::SObjectArray<MSystem::SString>;
  struct SplitByBonesParameters {
    uint32_t maxBones = 0;     // bones a part may use (at least 2)
    uint32_t minVertices = 0;  // vertices worth a part of their own
  };
  // A new mesh (and group of the name) made of the selected vertices and the
  // triangles all of whose vertices are selected; with moveMorphs the morph
  // targets touching the selection move to it. 1 for an index naming no
  // triangle list, a set longer than the mesh, no vertex selected or an
  // instance. The device is left to Rebuild.
  int32_t ExtractSubMesh(const char16_t* name, uint32_t index, const S3DBitArray& vertices, bool moveMorphs);
  // A name no group uses stays; else the first free name followed by 1 to
  // 9999 (unchanged when all are taken).
  void MakeUniqueGroupName(MSystem::SString& name) const;
  int32_t ExtractNamedSubMesh(NameList& names, uint32_t index, const char16_t* name, const S3DBitArray& vertices,
                              bool moveMorphs);
  // 1 for an index naming no triangle list; 3 for fewer than 2 bones.
  int32_t SplitMeshByBones(NameList& names, uint32_t index, const SplitByBonesParameters& parameters);
  // 1 for an index naming no triangle list or a split needing more than
  // 2^26 distance records; 3 for a part size of 0.
  int32_t SplitMeshIntoClusters(NameList& names, uint32_t index, uint32_t trianglesPerPart);
  // One pass in order: a triangle with a vertex in the set adds all three.
  static void GrowSetOverTriangles(S3DBitArray& set, const uint32_t* indices, uint32_t triangles);
  // Bit i set where the target's influence i is at least 1e-8.
  static void GetMorphTargetTouchedSet(const MorphTarget& target, S3DBitArray& set);

  // ---- Markers ----
  // One marker drawn (at its bone, tagged with bit base + collider index
  // when that index is 0 to 15); the marker bits used.
  uint32_t DrawMarker(S3DRenderContextInterface* rc, const S3DModelData::MarkerInfo* marker, int32_t base);
  // The markers of a type (-1 every type), only the named one for a
  // non-empty name; the number drawn, their bits ORed into *bits.
  uint32_t DrawMarkers(S3DRenderContextInterface* rc, int32_t type, const char16_t* name, int32_t base,
                       uint32_t* bits);
  // The marker's shape added to the set under its current transformation,
  // placed as drawn but in the bones' own space (the chain of bone
  // transforms below the placement space): a sphere, a cube (s the full
  // size) or a tube cut into segments pieces (0 counts as 1). The set's
  // user class bits stamped on what was added; 0 when nothing was.
  uint32_t AddMarkerCollider(S3DCollision* set, const S3DModelData::MarkerInfo* marker, uint32_t segments);
  // The markers of a kind (-1 every kind), only the one of exactly that name
  // for a non-empty name; the number added, their class bits ORed into
  // *flags.
  uint32_t AddMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* name, uint32_t segments,
                              uint32_t* flags);
  // The same for every marker whose name begins with lead (every name for
  // a null or empty lead).
  uint32_t AddLeadMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* lead, uint32_t segments,
                                  uint32_t* flags);
  // Both: the exact name, or with lead the names that begin with it.
  uint32_t AddMatchingMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* name, bool lead,
                                      uint32_t segments, uint32_t* flags);
  // P += M T, M = M B (the bone's transform), P += M (x, y, z),
  // M = M R(q) diag(s); the position P and the radius cbrt|det M| radius.
  void CalcMarkerMatrix(S3DVector& position, float& radius, S3DMatrix& m, S3DVector& p,
                        const S3DModelData::MarkerInfo* marker) const;
  // The same on copies: the caller's matrix and position stay.
  void CalcMarkerMatrix(S3DVector& position, float& radius, const S3DMatrix& m, const S3DVector& p,
                        const S3DModelData::MarkerInfo* marker) const;
  // The target's sphere test at the marker's position and radius.
  bool TestMarker(S3DCollider* target, S3DColliderHitInfo& info, const S3DMatrix& m, const S3DVector& p,
                  const S3DModelData::MarkerInfo* marker) const;
  // The global transform of the marker's bone; identity and zero without.
  void GetMarkerBoneMatrix(S3DMatrix& m, S3DVector& t, const S3DModelData::MarkerInfo* marker) const;
  // Every child with an "id" read as a marker into the marker table. 0.
  int32_t ReadMarkersXML(const MSystem::SXMLDocument& element);
  // node becomes "markers" with one element per marker, "id" its name.
  int32_t WriteMarkersXML(MSystem::SXMLDocument& node);

  // ---- Model files (s3d_model_buffer_files.cpp) ----
  // The import record kept in the "meta_info" element. Its pointers lead
  // into the model's meta information and stay valid until that next
  // changes (SetImportInfo, a load, the model's destruction).
  struct ImportInfo {
    static constexpr uint32_t flagImport = 0x1;   // the import values are present
    static constexpr uint32_t flagEditLog = 0x2;  // the edit log is present
    uint32_t flags = 0;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    float scale_z = 1.0f;
    const char16_t* src_file = nullptr;
    MSystem::SXMLDocument* edit_log = nullptr;
  };
  // The file at path read in place of the model's content, its reader
  // chosen by the file name's extension when no type is given, else as
  // ReadModel chooses. 0; 1 when nothing opens the path (model unchanged);
  // else the reader's result (what it read stays). A failure writes one
  // debug line naming the path and the reason.
  int32_t LoadModel(const char16_t* path, const char16_t* type);
  // The open file read in place of the model's content: the reader of the
  // MIME type (ASCII case ignored), the standard reader for none or an
  // unknown one. 1 (model unchanged) when the type's reader cannot be made.
  int32_t ReadModel(MSystem::SFileInterface* file, const char16_t* type);
  // Written to a temporary file beside path that replaces it only when the
  // writer succeeded; written in place where the two names are not known
  // to lie in one folder or the replacing is refused. Without a type the
  // format is the one LoadModel reads under the path's extension; 1 with
  // no file for an extension whose reader has no writer. 1 when nothing
  // opens the path, else the writer's result. A failure writes one debug
  // line naming the path and the reason.
  int32_t SaveModel(const char16_t* path, const char16_t* type, const char16_t* imageType);
  // The XML model file for "application/x-xmlmdf" (ASCII case ignored),
  // else the standard file; imageType (none when null or empty) the format
  // of the stored textures. The writer's result.
  int32_t WriteModel(MSystem::SFileInterface* file, const char16_t* type, const char16_t* imageType);
  // Partial readers and writers of the bone tree, each through a reader or
  // writer of its own. ReadBones and ReadBonesXML replace every bone;
  // ReadBonePhysicsXML changes the bones the element names. The reader's
  // or writer's result (1 for null).
  int32_t ReadBones(MSystem::SChunkFile* file);
  int32_t ReadBonesXML(MSystem::SXMLDocument* element);
  int32_t ReadBonePhysicsXML(MSystem::SXMLDocument* element);
  int32_t WriteBones(MSystem::SChunkFile* file);
  // node becomes an element "bone" holding the bones (mode 1: physics
  // bones only).
  int32_t WriteBonesXML(MSystem::SXMLDocument* node, uint32_t mode = 0);
  // The record from "meta_info" (defaults first): 0; 1 when the meta
  // information holds no "meta_info" element.
  int32_t GetImportInfo(ImportInfo& info);
  // The record written into "meta_info" (made when missing). 0.
  int32_t SetImportInfo(const ImportInfo& info);

  // ---- Skinning ----
  // Per record with bone bindings: M = B G A for each bound bone (G its
  // global transform), divided by M[3][3] (a zero element counts as 1),
  // handed to the device as rotation rows and translations. The dirty
  // flag is cleared. 0, or the first device failure.
  virtual int32_t UpdateBoneMatrices();
  // The records' bone bindings made again from the bones' mesh bindings,
  // the weights handed to the device, then UpdateBoneMatrices' result.
  // The device keeps a mesh's bone layout once given: when it refuses the
  // new one, or a record lost its bones, a model that is not an instance
  // is rebuilt whole (Rebuild's result).
  virtual int32_t RebuildSkinning();
  // The readers' name for RebuildSkinning, after they added bones, weight
  // tables and mesh matrices or linked the hierarchy.
  int32_t FinishBones() { return RebuildSkinning(); }
  // Binds bone and its descendant bones to the records they cover
  // wholly; a physics bone sets the physics flag.
  void BindBonesToMeshes(S3DModelBoneSpace* bone);
  // The count arrays of n weights, one per bound bone in binding order,
  // handed to the device: dense for at most 16 bones (unless the GL
  // device asks for layers), else as layers of (weight, bone) per vertex.
  int32_t SetMeshBoneWeights(int32_t iMesh, const float* const* weights, uint32_t count, uint32_t n);
  // An instance drawing through a variant of its reference model's
  // buffer brings that variant up to date.
  int32_t UpdateReferenceVariant();

  // ---- Environment meshes and material atlases ----
  // A skybox: the panorama rendered into a "skybox" texture of 4 x 2 cells
  // of faceSize texels, its material and a 12-triangle cube seen from
  // inside, s wide each way from the origin, under the mesh group "skybox".
  // 0; 1 when the panorama cannot be read; 3 for a face size below 2 or
  // above 4096, a null panorama or a size that is not finite. An instance
  // builds into its reference model, whose geometry it draws.
  int32_t BuildSkybox(double size, double rotation, int32_t faceSize, MGLImageObject* panorama);
  // An octahedron textured by the panorama's mapSize x mapSize octahedral
  // map ("octmap"), 8 triangles or 32 subdivided, mesh group "octahedron".
  // Results as BuildSkybox, with 3 for a map size below 2 or above 16384.
  int32_t BuildOctahedronMap(double size, int32_t mapSize, MGLImageObject* panorama, bool subdivide);
  // The listed materials become the first one, their textures packed per
  // kind into new atlas textures and the meshes' texture coordinates
  // moved onto them. 0; 1 for a count of 0; 3 (nothing changed) for null
  // materials or an atlas side above 16384.
  int32_t MergeMaterialsIntoAtlas(S3DMaterial* const* materials, uint32_t count, const char16_t* frontPrefix,
                                  const char16_t* backPrefix);
  // One atlas image (size w x h) of one texture kind, the front or back
  // slots of each material j painted over placed[j] from the texels of
  // texels[j]; null when the image cannot be made.
  static MGLImageObject* BuildAtlasImage(MGLSize size, S3DMaterial* const* materials, const MGLImageRect* placed,
                                         const MGLImageRect* texels, int32_t kind, bool back, uint32_t count);

  // ---- Baking ----
  // Every texel of the target found on the mesh through its texture
  // coordinates (texel units) gets the colour, optionally lit, of what the
  // segment along the surface normal hits in the collider; the luminous
  // and normal-map images, when given, the hit's luminous colour and its
  // tangent-space normal. 0; 1 on bad images or when the listener stopped
  // it. Every image is unlocked again.
  int32_t ProjectMeshTexture(const S3DTextureProjectionParameter& param, S3DCollider* collider,
                             S3DBakeProgressListener* listener);
  // 1 with one sample appended to the area when (u, v) lies in a UV
  // triangle of the mesh (an indexed triangle list with positions,
  // normals, texture coordinates and indices); else 0.
  int32_t FindSurfaceSample(S3DSurfaceSampleArea& area, int32_t iMesh, double u, double v) const;
  // The sample at the weights (w1, w2) of triangle t. 0; 1 for a mesh that
  // is not an indexed triangle list with that triangle, or that lacks
  // positions, normals or texture coordinates.
  int32_t GetSurfaceSampleAt(int32_t iMesh, int32_t iTriangle, float w1, float w2, S3DSurfaceSample& out) const;
  // Per-vertex occlusion and bounce colours of a mesh of a vertex buffer
  // by rays over each vertex's hemisphere, stored as the mesh's colour
  // transforms. The update's result (0); 1 without a buffer, an unreadable
  // mesh or one without colours, or when the listener stopped it (mesh
  // unchanged), or without normals; 3 for no rays.
  static int32_t BakeGlobalIllumination(const S3DGlobalIlluminationParameter& param, S3DCollider* collider,
                                        S3DBakeProgressListener* listener);

  // ---- Vertex buffer slots ----
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                 const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                 const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                           const S3DColor* color) override;
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                  uint32_t countVertex) override;
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override;
  int32_t FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) override;
  int32_t UpdateIndexedTriangleList(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, uint32_t countVertex,
                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                    const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                    const uint32_t* pIndex) override;
  int32_t UpdateTriangleStrip(int32_t iMesh, uint32_t nFlags, uint32_t countTriangle, const S4DFloatVector* vVertex,
                              const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                              const S3DColor* pColor) override;
  int32_t UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex, uint32_t countVertex,
                                     const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                     const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                     const uint32_t* pIndex) override;
  int32_t UpdateSubIndexedTriangleList(int32_t iMesh, int32_t iSubList, uint32_t nReserved, uint32_t countTriangle,
                                       const uint32_t* pIndex) override;
  int32_t SetExtendVertexAttribute(int32_t iMesh, uint32_t nWordsPerVertex, uint32_t countVertex,
                                   const uint32_t* pData) override;
  int32_t SetSubMeshDensity(int32_t iMesh, float fpDensity, uint32_t flags) override;
  int32_t SetMorphingApplication(int32_t iMesh, const int32_t* pTarget, const float* pApplication,
                                 uint32_t nTargetCount) override;
  int32_t RenderBufferTo(S3DRenderBufferInterface* target, uint32_t maskLow, uint32_t maskHigh, int32_t iFirst,
                         int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                         const S3DColor* pColorInstance) override;
  bool IsModelIntoView(S3DRenderContextInterface* rc, double scale, double margin) override;
  void ClearBuffer() override { Clear(); }

 private:
  // The model emptied for a reader to fill (see ReadModel).
  void PrepareForReading();
  // PrepareForReading, the loader, then the bone names and the root's
  // physics state brought up to date; the loader's result.
  int32_t ReadWithLoader(S3DModelLoaderInterface& loader, MSystem::SFileInterface* file);
  // SaveModel without its debug line.
  int32_t SaveModelFile(const char16_t* path, const char16_t* type, const char16_t* imageType);
  // After a partial bone read: bindings made again when the reader
  // failed, names, physics flag and the root's physics state.
  int32_t FinishBoneRead(int32_t result);
  // The "meta_info" element of the meta information, or null.
  MSystem::SXMLDocument* FindMetaInfoElement();
  // How many of the record's morph targets the device is given (the
  // first ones).
  uint32_t MorphTargetsKept(const PrimitiveRecord& record) const;
  struct HandedOutBuffer {
    void* block;
    uint32_t countIndex;
    uint32_t countVertex;
  };
  struct BoneCopy {
    const S3DModelBoneSpace* source;
    S3DModelBoneSpace* copy;
  };

  // A record's triangles, texture coordinates, positions and normals for
  // the surface searches; false unless it is an indexed triangle list
  // with all four.
  struct TriangleMeshView;
  bool GetTriangleMeshView(int32_t iMesh, TriangleMeshView& view) const;
  const S3DModelBuffer* TableModel() const { return m_pReferenceModel ? m_pReferenceModel : this; }
  S3DModelBuffer* TableModel() { return m_pReferenceModel ? m_pReferenceModel : this; }
  static int32_t IndexIn(const MSystem::SArray<S4DFloatVector>& pool, const S4DFloatVector* p);
  // The record's first element in the pool: shared when p's range lies
  // wholly inside the pool, else the n elements appended; -1 for null.
  static int32_t TakeVertices(MSystem::SArray<S4DFloatVector>& pool, const S4DFloatVector* p, uint32_t n);
  // The range [first, first + n) of the pool, or a scratch copy padded
  // with zeros where the pool ends; null for first -1.
  static const S4DFloatVector* PoolRange(const MSystem::SArray<S4DFloatVector>& pool, int32_t first, uint32_t n,
                                         MSystem::SArray<S4DFloatVector>& scratch);
  static void OverwritePool(MSystem::SArray<S4DFloatVector>& pool, int32_t first, uint32_t n,
                            const S4DFloatVector* source, uint32_t& watermark);
  int32_t RecordPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t type, uint32_t countPrimitive,
                          uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                          const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color,
                          const uint32_t* pIndex, PrimitiveRecord** made);
  void ForwardedVertices(const PrimitiveRecord* record, const S4DFloatVector*& vVertex,
                         const S4DFloatVector*& vNormal, const S2DFloatVector*& vUV, const S3DColor*& color) const;
  template <class T>
  const T* CopyIfInPools(const T* p, uint64_t n, MSystem::SArray<T>& scratch) const;
  void UpdateRecord(PrimitiveRecord* record, bool strip, uint32_t countIndex, const S4DFloatVector* vVertex,
                    const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap, const S3DColor* pColor,
                    const uint32_t* pIndex);
  void CopyBoneTree(const S3DModelBuffer* source, const S3DModelBoneSpace* from, S3DModelBoneSpace* to,
                    MSystem::SArray<BoneCopy>& map);
  static void SortBoneMap(MSystem::SArray<BoneCopy>& map);
  void LinkCopiedBones(const S3DModelBuffer& other);
  void DeleteAllBones();
  static S3DModelBoneSpace* FindCopy(const MSystem::SArray<BoneCopy>& map, const S3DModelBoneSpace* source);
  void RenewDeviceBuffer();
  // The triangles turned where their face opposes their vertex normals.
  uint32_t TurnOpposedTriangles(PrimitiveRecord* record);
  // A strip or an unindexed triangle list made an indexed list.
  static bool ToIndexedTriangleList(PrimitiveRecord* record);
  // The record's own arrays handed to the device again (normals and, with
  // withIndices, the index list).
  void ResubmitMesh(uint32_t index, bool withNormals, bool withIndices);

  MSystem::SObjectArray<PrimitiveRecord> m_records;
  MSystem::SArray<S4DFloatVector> m_positions;
  MSystem::SArray<S4DFloatVector> m_normals;
  uint32_t m_nPositionWatermark = 0;
  uint32_t m_nNormalWatermark = 0;
  S3DTextureLibrary m_textures;
  S3DMaterialLibrary m_materials;
  S3DModelPoseLibrary m_poses;
  MSystem::SStrSortObjectArray<MeshGroup> m_meshGroups;
  MSystem::SStrSortObjectArray<MorphTarget> m_morphTargets;
  MSystem::SStrSortObjectArray<MeshDivision> m_meshDivisions;
  MSystem::SStrSortObjectArray<S3DModelData::MarkerInfo> m_markers;
  S3DModelBuffer* m_pReferenceModel = nullptr;
  uint8_t m_fBoneMatrixDirty = 0;
  uint32_t m_nTableGeneration = 0;
  uint8_t m_fPhysics = 0;
  // Set while Rebuild skins meshes it has just made.
  uint8_t m_fFreshSkinning = 0;
  MSystem::SStrSortObjectArray<PhysicsMaterial> m_physicsMaterials;
  S3DModelBoneSpace m_placement;
  S3DModelBoneSpace m_rootBone;
  MSystem::SStrSortObjectArray<S3DModelBoneSpace> m_bones;
  MSystem::SSyncReference m_ownerItem;
  MSystem::SXMLDocument m_metaInfo;
  MSystem::SXMLDocument m_sceneElement;
  MSystem::SCriticalSection m_lock;
  MSystem::SArray<HandedOutBuffer> m_handedOut;
  // Models whose reference model this is: they draw this model's device
  // buffer, which it may then not give up by becoming an instance itself.
  // Instances on several threads, each under its own lock, attach to one
  // reference at once: the count is atomic.
  std::atomic<uint32_t> m_nInstances{0};
  // The reference model while it lives (cleared when it is deleted), so an
  // instance outliving it does not count itself off a deleted model.
  MSystem::SSyncReference m_referenceLink;
  void LeaveReferenceModel();
};

}  // namespace MirelGL
