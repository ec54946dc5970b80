// S3DModelPose: one pose of a boned model, four name-sorted tables of
// entries plus meta information, read from and written to a text and a
// binary form.
//
// Rules that always hold:
//  - the four tables own their entries; removing an element or destroying
//    the pose deletes the entry with all its arrays;
//  - storing an entry always inserts a new element (before an equal key),
//    never replaces one, so a key may appear more than once;
//  - every change of a table drops the bound model, so the next application
//    rebuilds the cached lookups (the cached members below belong to the
//    application code; this file only empties them);
//  - every table operation but the element count runs under the pose lock,
//    which is recursive;
//  - the use count changes only atomically; ReleaseUse deletes the pose
//    when the count it found was 1 or less.
// Virtual slots after SObject's: the seventeen file operations, in the
// order declared below.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MSystem {
class SChunkFile;
class SFileInterface;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class S3DMaterial;
class S3DModelBuffer;
class S3DModelBoneSpace;

// Entry records live on the default ZSL heap.
struct S3DPoseRecord {
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// The pose of one bone. The fields from rotation to original_matrix are
// the joint's body (stored as one block by the binary file).
struct JointPose : S3DPoseRecord {
  static constexpr uint32_t flagOriginalMatrix = 0x01;

  S3DQuaternion rotation{1.0, 0.0, 0.0, 0.0};
  S3DVector scale{1.0, 1.0, 1.0};
  S3DVector offset;
  S3DVector bone_handle;  // kept and written, not applied
  double z_rotation = 0.0;  // degrees; kept and written, not applied
  double phys_blend = 1.0;
  uint32_t flags = 0;
  S4DFloatMatrix original_matrix;  // identity; kept and written, not applied
  bool disabled = false;
  // One element per frame; empty when the value is static.
  MSystem::SArray<S4DFloatMatrix> matrix_frames;
  MSystem::SArray<S3DQuaternion> rotation_frames;
  MSystem::SArray<S3DVector> offset_frames;
  MSystem::SArray<S3DVector> scale_frames;
  MSystem::SArray<float> phys_blend_frames;

  JointPose() = default;
  JointPose(const JointPose&) = default;  // the arrays copy deeply
  JointPose& operator=(const JointPose&) = default;
};

// The morph state of one mesh.
struct MorphTarget : S3DPoseRecord {
  bool disabled = false;
  MSystem::SString target;
  MSystem::SObjectArray<MSystem::SString> target_names;
  // Frame f, name i at f * target_names count + i.
  MSystem::SArray<float> weights;

  MorphTarget() = default;
  MorphTarget(const MorphTarget& other);
  MorphTarget& operator=(const MorphTarget&) = delete;
};

// The visibility of one mesh.
struct MeshSelector : S3DPoseRecord {
  bool disabled = false;
  bool visible = false;  // used when sequence is empty
  MSystem::SArray<uint8_t> sequence;  // one per frame, non-zero shows

  MeshSelector() = default;
  MeshSelector(const MeshSelector&) = default;
  MeshSelector& operator=(const MeshSelector&) = default;
};

// The material of one mesh.
struct MaterialSelector : S3DPoseRecord {
  bool disabled = false;
  MSystem::SObjectArray<MSystem::SString> material_names;
  // Resolved from material_names for the bound model; not owned.
  MSystem::SPointerArray<S3DMaterial> materials;
  MSystem::SArray<int32_t> sequence;  // indices into material_names, per frame

  MaterialSelector() = default;
  MaterialSelector(const MaterialSelector& other);
  MaterialSelector& operator=(const MaterialSelector&) = delete;
};

class S3DModelPose : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DModelPose, MSystem::SObject)
 public:
  struct MetaInfo {
    uint32_t reserved = 0;
    uint32_t duration = 0;     // milliseconds
    uint32_t frame_ratio = 0;  // frames per second, 16.16
  };
  static_assert(sizeof(MetaInfo) == 12, "the meta information is stored as 12 bytes");

  // The binary file's format word and description.
  static constexpr uint32_t kFileFormat = 0x03001300;
  static constexpr const char* kFileDescription = "Quillon4 pose binary file";

  // Cached application result: one record per (entry, group member).
  struct ExpandedEntry {
    uint32_t entry;
    uint32_t member;
    const void* group;
    const void* groupMember;
  };
  // Cached application result: a morph entry bound to one mesh.
  struct MorphBinding : S3DPoseRecord {
    uint32_t count = 0;
    int32_t target = -1;
    MSystem::SArray<int32_t> indices;
    MSystem::SArray<float> weights;
    const void* meshRange = nullptr;
    const void* mesh = nullptr;
  };

  // Where a time falls among the frames of an array.
  struct FramePosition {
    int32_t first = 0;
    int32_t second = 0;
    double fraction = 0.0;
  };
  // A joint entry's state at one time.
  struct JointState {
    S3DMatrixDecomposition decomposition;
    S3DVector offset;
    double physBlend = 1.0;
  };

  S3DModelPose() = default;
  S3DModelPose(const S3DModelPose& other);
  S3DModelPose& operator=(const S3DModelPose&) = delete;
  ~S3DModelPose() override;

  // --- file slots (binary form); 0 or 1 unless said otherwise
  virtual int32_t LoadPose(const char16_t* path);
  virtual int32_t ReadPose(MSystem::SFileInterface* file);
  virtual int32_t ReadPoseChunks(MSystem::SChunkFile* file);
  virtual int32_t ReadMetaInfoChunk(MSystem::SChunkFile* file);
  virtual int32_t ReadJointPoseChunk(MSystem::SChunkFile* file);
  virtual int32_t ReadMorphTargetChunk(MSystem::SChunkFile* file);
  virtual int32_t ReadMeshSelectorChunk(MSystem::SChunkFile* file);
  virtual int32_t ReadMaterialSelectorChunk(MSystem::SChunkFile* file);
  // Always 0: the record is skipped.
  virtual int32_t ReadUnknownChunk(MSystem::SChunkFile* file);
  // Writes a temporary file beside path that replaces path only when the
  // whole pose was written.
  virtual int32_t SavePose(const char16_t* path);
  virtual int32_t WritePose(MSystem::SFileInterface* file);
  virtual int32_t WritePoseChunks(MSystem::SChunkFile* file);
  virtual int32_t WriteMetaInfoChunk(MSystem::SChunkFile* file);
  virtual int32_t WriteJointPoseChunk(MSystem::SChunkFile* file);
  virtual int32_t WriteMorphTargetChunk(MSystem::SChunkFile* file);
  virtual int32_t WriteMeshSelectorChunk(MSystem::SChunkFile* file);
  virtual int32_t WriteMaterialSelectorChunk(MSystem::SChunkFile* file);

  // --- text form
  // 1 when the document cannot be read or has no "pose" element (the pose
  // is then unchanged), else 0.
  int32_t LoadPoseXML(const char16_t* path);
  // Clears, then reads every child in document order; always 0.
  int32_t ReadPoseXML(MSystem::SXMLDocument* element);
  int32_t ReadMetaXML(MSystem::SXMLDocument* element);
  // Each inserts one entry under its "id"; 1 when the entry is rejected.
  int32_t ReadJointPoseXML(MSystem::SXMLDocument* element);
  int32_t ReadMorphTargetXML(MSystem::SXMLDocument* element);
  int32_t ReadMeshSelectorXML(MSystem::SXMLDocument* element);
  int32_t ReadMaterialSelectorXML(MSystem::SXMLDocument* element);
  // Like SavePose, through a temporary file; 1 when saving fails.
  int32_t SavePoseXML(const char16_t* path);
  // Appends the pose's children to element; 0.
  int32_t WritePoseXML(MSystem::SXMLDocument* element);

  // --- whole pose
  void CopyFrom(const S3DModelPose& other);
  void Clear();
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  MetaInfo GetMetaInfo();
  void SetMetaInfo(const MetaInfo& info);
  void ResetPoseTarget();
  void RemoveDisabledEntries();
  void CompactJointPoses();
  void RenameMeshEntries(const char16_t* oldName, const char16_t* newName);
  // Merges the morph, mesh-selector and material-selector entries of count
  // source meshes into those of the target mesh, then removes the sources'
  // entries (every entry under a source name; a source named as the target
  // is passed over). Nothing changes for a count of 0 or no target.
  void MergeMeshEntries(const char16_t* target, const char16_t* const* sources, uint32_t count);

  // --- use count
  int32_t AddUse();
  int32_t ReleaseUse();
  int32_t DecrementUse();
  int32_t GetUseCount() const { return __atomic_load_n(&m_nUseCount, __ATOMIC_ACQUIRE); }

  // --- joint poses
  uint32_t GetJointPoseCount() const { return m_joints.GetLength(); }
  const char16_t* GetJointPoseNameAt(uint32_t i);
  JointPose* GetJointPoseAt(uint32_t i);
  JointPose* GetJointPoseAs(const char16_t* name);
  JointPose* SetJointPoseAs(const char16_t* name, JointPose* entry);
  void RemoveJointPoseAt(uint32_t i);
  void RemoveJointPoseAs(const char16_t* name);
  void RemoveAllJointPoses();
  void RemoveDisabledJointPoses();

  // --- morph targets
  uint32_t GetMorphTargetCount() const { return m_morphs.GetLength(); }
  const char16_t* GetMorphTargetNameAt(uint32_t i);
  MorphTarget* GetMorphTargetAt(uint32_t i);
  MorphTarget* GetMorphTargetAs(const char16_t* name);
  MorphTarget* SetMorphTargetAs(const char16_t* name, MorphTarget* entry);
  void RemoveMorphTargetAt(uint32_t i);
  void RemoveMorphTargetAs(const char16_t* name);
  void RemoveAllMorphTargets();
  void RemoveDisabledMorphTargets();

  // --- mesh selectors
  uint32_t GetMeshSelectorCount() const { return m_meshSelectors.GetLength(); }
  const char16_t* GetMeshSelectorNameAt(uint32_t i);
  MeshSelector* GetMeshSelectorAt(uint32_t i);
  MeshSelector* GetMeshSelectorAs(const char16_t* name);
  MeshSelector* SetMeshSelectorAs(const char16_t* name, MeshSelector* entry);
  void RemoveMeshSelectorAt(uint32_t i);
  void RemoveMeshSelectorAs(const char16_t* name);
  void RemoveAllMeshSelectors();
  void RemoveDisabledMeshSelectors();

  // --- material selectors
  uint32_t GetMaterialSelectorCount() const { return m_materialSelectors.GetLength(); }
  const char16_t* GetMaterialSelectorNameAt(uint32_t i);
  MaterialSelector* GetMaterialSelectorAt(uint32_t i);
  MaterialSelector* GetMaterialSelectorAs(const char16_t* name);
  MaterialSelector* SetMaterialSelectorAs(const char16_t* name, MaterialSelector* entry);
  void RemoveMaterialSelectorAt(uint32_t i);
  void RemoveMaterialSelectorAs(const char16_t* name);
  void RemoveAllMaterialSelectors();
  void RemoveDisabledMaterialSelectors();

  // --- application to a model (under the pose lock throughout)
  // Blends the pose over the model's state at rate (in [0, 1]) at time
  // (seconds). Nothing happens below 1e-8; mesh and material selectors
  // apply only from 0.99999 on.
  void ApplyPoseTo(S3DModelBuffer* model, double rate = 1.0, double time = 0.0);
  // The same relative to the model's state: bone matrices multiplied (by
  // the bones' transform mode), offsets added, morph weights added.
  void ProductPoseTo(S3DModelBuffer* model, double rate = 1.0, double time = 0.0);
  // Builds the cached lookups for model unless they are built for it.
  void SetPoseTarget(S3DModelBuffer* model);
  // The frame pair and fraction of time among frames frames of the pose's
  // duration; a time that is not finite or far outside is clamped.
  FramePosition GetFramePosition(double time, uint32_t frames);
  void EvaluateJointPose(JointState& out, const JointPose& entry, double time);
  void ApplyJointPoses(double rate, double time);
  void ProductJointPoses(double rate, double time);
  void ApplyMorphTargets(S3DModelBuffer* model, bool product, double time, double rate);
  // The record's weights for the entry at time (record.count of them).
  void EvaluateMorphWeights(MorphBinding& record, const MorphTarget& entry, double time);
  void ApplyMeshSelectors(double time, S3DModelBuffer* model);
  bool GetMeshSelectorValue(const MeshSelector& entry, double time);
  void ApplyMaterialSelectors(double time, S3DModelBuffer* model);

  // --- recording and clips
  // (duration x frame_ratio + 65535) / 65536000.
  uint32_t GetFrameCount();
  // Entries that leave a model as it is for every enabled entry of other
  // this pose lacks; morph entries also gain other's target names. 0.
  int32_t AddNeutralEntriesFor(S3DModelPose& other);
  static constexpr uint32_t restJoints = 0x1;
  static constexpr uint32_t restMorphs = 0x2;
  static constexpr uint32_t restMeshSelectors = 0x4;
  // Entries from the model's current state for names this pose lacks. 0.
  int32_t AddRestEntriesFromModel(S3DModelBuffer* model, uint32_t flags);
  S3DModelPose* SetFrameCount(uint32_t n);
  void PrepareSingleFrame();
  // Frame d (of time) of every entry source shares becomes the blend of
  // this pose at time and source at sourceTime. 0.
  int32_t RecordFrameFrom(S3DModelPose& source, double time, double sourceTime, double rate);
  // Adds frames first to last (last < 0: to the end) of every source entry.
  int32_t ExtractClip(S3DModelPose& source, int32_t first, int32_t last);

  // The model the cached lookups were built for; null when unbound or when
  // that model has been deleted.
  S3DModelBuffer* GetBoundModel() const { return m_boundLink.GetTarget() ? m_pBoundModel : nullptr; }
  MSystem::SCriticalSection& GetLock() { return m_lock; }

 protected:
  // Only the application code sets it (and so lets a test see it dropped).
  // The model is also held by a reference that its deletion clears, so a
  // new model at a dead one's address is not taken for it.
  void SetBoundModel(S3DModelBuffer* model);

 private:
  template <class T>
  using Table = MSystem::SStrSortObjectArray<T>;

  template <class T>
  static void CopyTable(Table<T>& to, const Table<T>& from);
  template <class T>
  void RemoveDisabled(Table<T>& table);
  // Drops the bound model and the cached arrays (not the materials).
  void DropCachedArrays();
  // Whether every cached mesh range is still the one the model's table
  // holds under its name (compared, never followed: a group table handed
  // out earlier may have been changed without the model seeing it).
  bool CachedRangesStillHeld(const S3DModelBuffer* model);

  MetaInfo m_meta;
  Table<JointPose> m_joints;
  Table<MorphTarget> m_morphs;
  Table<MeshSelector> m_meshSelectors;
  Table<MaterialSelector> m_materialSelectors;
  // Cached application result.
  S3DModelBuffer* m_pBoundModel = nullptr;
  MSystem::SSyncReference m_boundLink;
  uint64_t m_nBoundGeneration = 0;
  MSystem::SPointerArray<S3DModelBoneSpace> m_bones;
  MSystem::SObjectArray<MorphBinding> m_morphBindings;
  MSystem::SArray<ExpandedEntry> m_expandedMorphs;
  MSystem::SArray<ExpandedEntry> m_expandedMeshSelectors;
  MSystem::SArray<ExpandedEntry> m_expandedMaterialSelectors;
  MSystem::SArray<const void*> m_meshSelectorRanges;
  MSystem::SArray<const void*> m_materialSelectorRanges;
  MSystem::SCriticalSection m_lock;
  int32_t m_nUseCount = 0;
};

}  // namespace MirelGL
