// S3DModelBoneSpace: one bone of a model, a node of the scene tree.
//
// The bone's pair relative to its parent is (local matrix, position + bone
// offset); composing a parent pair (Mp, Tp) with a child pair (M, T) gives
// (Mp M, Mp T + Tp). Model space is the frame of the model's root bone
// space: the walks over parent bones stop at the first parent that is not
// a bone (the root of a model is a bone; a scene space holding the model is
// not).
//
// The bone keeps its weight map and mesh bindings (what it deforms), its
// physics parameters and state, inverse-kinematics parameters and the
// owner model (not owned). Children are found in the space's child list
// by the class cast; the model's bone table owns the bones.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/gl/s3d_bit_array.h"
#include "common/mirelgl/model/s3d_bone_weight_map.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;

// A mesh the bone deforms: the mesh index and two matrices (both identity
// for a binding made from weights).
struct S3DBoneMeshBinding {
  int32_t iMesh = 0;
  S4DFloatMatrix matrix1;
  S4DFloatMatrix matrix2;
};

// Inverse-kinematics parameters of a bone.
struct S3DBoneIKParameters {
  static constexpr uint32_t flagMinBent = 0x1;
  static constexpr uint32_t flagMaxBent = 0x2;
  static constexpr uint32_t flagBendDirection = 0x4;
  static constexpr uint32_t flagParentAxis = 0x8;
  static constexpr uint32_t flagTerminate = 0x8000;

  uint32_t flags = 0;
  float weight = 1.0f;
  float minBent = 0.0f;    // degrees
  float maxBent = 180.0f;  // degrees
  float bendDirection[3] = {0.0f, 0.0f, 0.0f};
};

// A bone whose animated rotation turns this bone's physics rest direction.
struct S3DPhysicsEffectiveBone : S3DModelRecord {
  MSystem::SString name;
  double weight = 0.0;
};

class S3DModelBoneSpace : public S3DScene::Space {
 public:
  using ZSLBaseClass = S3DScene::Space;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  // True for this class, the space and its roots, and LocalShader.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // This for the bone's class, else the space's answer.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Bone flags.
  static constexpr uint32_t flagPhysics = 0x1;
  static constexpr uint32_t flagNoCollision = 0x10;
  static constexpr uint32_t flagTrackPosition = 0x100;
  static constexpr uint32_t flagBindMatrix = 0x200;
  static constexpr uint32_t flagPhysicsHeld = 0x10000;
  // Transform-mode bit read by the pose code.
  static constexpr uint32_t transformModeBit0 = 0x1;

  // Defaults everywhere, no owner; the physics state reset from the pose.
  S3DModelBoneSpace();
  // A new space part (identity, zero position: the caller places it);
  // flags, bind matrix, handle, IK and physics parameters, both rates, the
  // physics state and the owner copied; zero offset, empty material name
  // and effective-bone list; weight map and mesh bindings copied.
  explicit S3DModelBoneSpace(const S3DModelBoneSpace& other);
  S3DModelBoneSpace& operator=(const S3DModelBoneSpace&) = delete;
  ~S3DModelBoneSpace() override;

  // The parent space as a bone, or null.
  S3DModelBoneSpace* GetParentBone() const;
  static S3DModelBoneSpace* AsBone(S3DScene::Space* space);
  // True when bone is a descendant of this one (false for null or self).
  bool IsAncestorOf(const S3DModelBoneSpace* bone) const;

  // ---- Transformations (doubles) ----
  // The model-space pair of the bone; returns the vector.
  S3DVector& CalcBoneTransformation(S3DMatrix& matrix, S3DVector& position) const;
  // Own position plus every ancestor bone's position and offset.
  S3DVector& CalcBoneBasePosition(S3DVector& position) const;
  // Own position plus every ancestor bone's position.
  S3DVector& CalcBoneNormalizedPosition(S3DVector& position) const;
  // The pair up to (not including) ancestor, then M = A M, T = A T + a. A
  // null ancestor (or one off the chain) composes every parent bone.
  void CalcTransformationTo(const S3DModelBoneSpace* ancestor, S3DMatrix& matrix, S3DVector& position,
                            const S3DMatrix& a, const S3DVector& va) const;
  // Model space, then the owner model's placement (its position, not its
  // offset), then the owner item's global transform.
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  S3DVector GetGlobalPosition() override;
  // Makes the model-space pair (M, P) without moving the parent.
  void ApplyTransformation(const S3DMatrix& matrix, const S3DVector& position);
  // The upper 3 x 3 as M, the rows' fourth floats as P.
  void ApplyTransformation(const S3DFloatMatrix& matrix);
  // X = B S D^-1 B^-1 Tr applied as a model-space pair.
  void ApplySkinningMatrix(const S4DFloatMatrix& pose, const S4DFloatMatrix& reference);

  // ---- Accessors ----
  uint32_t GetBoneFlags() const { return m_nBoneFlags; }
  void SetBoneFlags(uint32_t flags) { m_nBoneFlags = flags; }
  const S4DFloatMatrix* GetBindMatrix() const { return &m_matBind; }
  void SetBindMatrix(const S4DFloatMatrix& matrix) { m_matBind = matrix; }
  const S3DVector& GetBoneOffset() const { return m_vBoneOffset; }
  void SetBoneOffset(const S3DVector& offset) { m_vBoneOffset = offset; }
  const S3DVector& GetBoneHandle() const { return m_vBoneHandle; }
  void SetBoneHandle(const S3DVector& handle) { m_vBoneHandle = handle; }
  const S3DBoneIKParameters* GetIKParameters() const { return &m_ik; }
  void SetIKParameters(const S3DBoneIKParameters& ik) { m_ik = ik; }
  const S3DBonePhysicsParameters& GetPhysicsParameters() const { return m_physics; }
  void SetPhysicsParameters(const S3DBonePhysicsParameters& parameters);
  double GetPhysicsRate() const { return m_fpPhysicsRate; }
  void SetPhysicsRate(double rate) { m_fpPhysicsRate = rate; }
  double GetPreviousPhysicsRate() const { return m_fpPreviousPhysicsRate; }
  const MSystem::SString& GetPhysicsMaterialName() const { return m_strPhysicsMaterial; }
  void SetPhysicsMaterialName(const char16_t* name) { m_strPhysicsMaterial.SetString(name ? name : u""); }
  const S3DBonePhysicsState& GetPhysicsState() const { return m_state; }
  void SetPhysicsState(const S3DBonePhysicsState& state);
  S3DModelBuffer* GetOwnerModel() const { return m_pOwnerModel; }
  // The owner becomes model; bindings and weight map emptied.
  void SetOwnerModel(S3DModelBuffer* model);
  // Only the owner pointer (a model taking over copied bones).
  void AdoptOwnerModel(S3DModelBuffer* model) { m_pOwnerModel = model; }
  uint32_t GetTransformMode() const { return m_nTransformMode; }
  void SetTransformMode(uint32_t mode) { m_nTransformMode = mode; }
  S3DBoneWeightMap& GetWeightMap() { return m_weightMap; }
  const S3DBoneWeightMap& GetWeightMap() const { return m_weightMap; }
  // ---- Weights and mesh bindings ----
  // The weight map rebuilt for positions [firstPosition, + count) and
  // normals [firstNormal, + count): widened to every mesh of the model
  // overlapping either range, the count weights written from
  // firstPosition, one binding {mesh, identity, identity} per mesh with a
  // weight above 1e-5 in its range. A null model only clears.
  void SetWeightMap(S3DModelBuffer* model, uint32_t firstPosition, uint32_t firstNormal, uint32_t count,
                    const float* weights);
  // The readers' form: the weight map set as SetWeightMap does, then the
  // mesh bindings emptied, so that the SetMeshMatrices calls that follow
  // name exactly the meshes (and matrices) the bone deforms.
  void SetWeightTable(S3DModelBuffer* model, uint32_t firstVertex, uint32_t firstNormal, uint32_t count,
                      const float* weights);
  // Trims the map and rebuilds map and bindings from what remains (a
  // bone without a model keeps the trimmed map).
  void CompactWeightMap();
  float GetWeight(uint32_t index) const { return m_weightMap.GetWeight(index); }
  // Base and length unchanged (see S3DBoneWeightMap::SetWeight).
  bool SetWeight(float weight, uint32_t index) { return m_weightMap.SetWeight(weight, index); }
  void ReadWeights(float* out, uint32_t first, uint32_t count) const { m_weightMap.Read(first, out, count); }
  uint32_t GetWeightBase() const { return m_weightMap.GetBase(); }
  uint32_t GetWeightLength() const { return m_weightMap.GetLength(); }
  void ExtendRange(uint32_t first, uint32_t length) { m_weightMap.ExtendRange(first, length); }
  uint32_t Write(uint32_t first, const float* values, uint32_t count) {
    return m_weightMap.Write(first, values, count);
  }
  uint32_t Write(const float* values, uint32_t first, uint32_t count) {
    return m_weightMap.Write(first, values, count);
  }
  void Trim() { m_weightMap.Trim(); }
  void Shrink(uint32_t front, uint32_t back) { m_weightMap.Shrink(front, back); }
  float* LockDense(uint32_t first, uint32_t count) { return m_weightMap.LockDense(first, count); }
  void UnlockDense(bool writeBack) { m_weightMap.UnlockDense(writeBack); }
  // Both matrices of the mesh's binding replaced, or a binding appended.
  void SetMeshMatrices(int32_t iMesh, const S4DFloatMatrix& matrix1, const S4DFloatMatrix& matrix2);
  // A copy of the source mesh's (last) binding under the new index, when
  // the new index has none and the source has one.
  void CopyBinding(int32_t iNewMesh, int32_t iSourceMesh);
  const S3DBoneMeshBinding* GetBindings(uint32_t& count) const {
    count = m_bindings.GetLength();
    return m_bindings.GetData();
  }
  // Some vertex of the set (vertex i = position first + i) weighs at
  // least 1e-8.
  bool HasWeightIn(uint32_t first, const S3DBitArray& vertices) const;
  // This bone when HasWeightIn, plus every descendant bone that is.
  uint32_t CountWeightedBones(uint32_t first, const S3DBitArray& vertices) const;
  // Sets the bit of every vertex weighing at least 1e-8; whether any.
  bool MarkWeightedVertices(uint32_t first, S3DBitArray& vertices) const;

  MSystem::SArray<S3DBoneMeshBinding>& GetMeshBindings() { return m_bindings; }
  const MSystem::SArray<S3DBoneMeshBinding>& GetMeshBindings() const { return m_bindings; }
  // The bone's name as the model set it (empty text when none).
  const char16_t* GetBoneName() const { return GetName() ? GetName() : u""; }

  // ---- Physics effective bones ----
  uint32_t GetEffectiveBoneCount() const { return m_effectiveBones.GetLength(); }
  S3DPhysicsEffectiveBone* GetEffectiveBoneAt(uint32_t index) const { return m_effectiveBones.GetAt(index); }
  // The new record's index.
  uint32_t AddEffectiveBone(const char16_t* name, double weight);
  // At index; an index past the count appends. The new record's index.
  uint32_t InsertEffectiveBone(uint32_t index, const char16_t* name, double weight);
  // Exact text; a null name matches a record whose name is empty. -1 when
  // absent.
  int32_t FindEffectiveBone(const char16_t* name) const;
  int32_t FindEffectiveBone(const S3DPhysicsEffectiveBone* record) const;
  void RemoveEffectiveBoneAt(uint32_t index) { m_effectiveBones.RemoveAt(index); }
  void RemoveAllEffectiveBones() { m_effectiveBones.RemoveAll(); }

  // ---- Tree operations ----
  // Own space flags of this bone and every descendant bone to 0.
  void ClearSpaceFlags();
  // Depth-first: each child takes this bone's physics bit and parameters
  // (and, with copyName, a non-empty material name), then passes them on.
  void PropagatePhysicsParameters(bool copyName);
  // This bone and its descendants: previous rate = rate, rate = 1.
  void ResetPhysicsRate();
  // Tip = handle, motion and contact cleared, reference frames from the
  // current pose, for this bone and its descendants.
  void ResetPhysicsState();

  // ---- Inverse kinematics ----
  // IK vectors (bend direction, parent axis) are in the frame of the bone's
  // parent bone. The limit of a bone: cos(maximum bend) with IK flag 0x2,
  // else -1.
  double GetIKLimit() const;
  // On the end bone: bends up to n bones above it so that the effector
  // (offset e in the end bone's frame) reaches target, then turns the end
  // bone toward the model rotation targetMatrix at rate c. a scales the
  // minimum bend and b the twist correction of each further chain bone.
  // Answers BlendModelRotation's result.
  int32_t OperateInverseKinematics(const S3DVector& target, const S3DMatrix& targetMatrix, const S3DVector& e,
                                   double a, double b, double c, uint32_t n);
  // On the end bone: places lower's origin (the elbow) for the effector at
  // effector to reach target, turning lower's parent bone and lower. True
  // when reached without a limit or the minimum bend cutting in.
  bool SolveTwoBones(const S3DVector& target, const S3DMatrix& targetMatrix, const S3DVector& effector,
                     S3DModelBoneSpace* lower, double a, double b);
  // Turns this bone so that other's model origin moves toward target.
  int32_t RotateTowardBone(const S3DModelBoneSpace* other, const S3DVector& target, const S3DMatrix& targetMatrix,
                           double limit, double b);
  // Turns this bone so that the model point from moves toward to; answers
  // SetModelRotationLimited's result.
  int32_t RotateToward(const S3DVector& from, const S3DVector& to, const S3DMatrix& targetMatrix, double limit,
                       double b);
  // Local matrix so that the bone's model matrix becomes m.
  void SetModelRotation(const S3DMatrix& m);
  // The same, with the turn of the handle cut back to the cosine limit:
  // 1 when m was within it, 0 when cut.
  int32_t SetModelRotationLimited(double limit, const S3DMatrix& m);
  // Turns the local rotation toward model rotation m by rate (scale
  // dropped); 0 and nothing done for a rate of 0 or less, else 1.
  int32_t BlendModelRotation(double rate, const S3DMatrix& m);
  // candidate with its twist about axis, relative to reference, taken
  // away by the share b (b <= 0.01: candidate unchanged).
  static S3DMatrix TwistCorrection(const S3DMatrix& reference, const S3DMatrix& candidate, const S3DVector& axis,
                                   double b);

  // ---- Physics step ----
  // Steps this bone and its descendants for the elapsed time x under the
  // parent's model pair (mp, op); parameters are this bone's own (each
  // descendant uses its own). x of 1e-7 or less integrates nothing and
  // only re-aims the physics bones from their stored tips. collision may
  // be null.
  void UpdatePhysics(const S3DBonePhysicsEnvironment& environment, const S3DBonePhysicsParameters& parameters,
                     const S3DMatrix& mp, const S3DVector& op, const S3DBoneCollisionContext* collision,
                     double x);
  // UpdatePhysics from this bone under the identity and a zero origin.
  void UpdatePhysicsTree(const S3DBonePhysicsEnvironment& environment, const S3DBoneCollisionContext* collision,
                         double x);
  // Every descendant's state takes its parent's model pair, starting from
  // (m, o) as this bone's parent pair.
  void SetPhysicsReferenceFrames(const S3DMatrix& m, const S3DVector& o);
  // local = the turn of handle onto tip with the stretch along it, blended
  // with the current local matrix below rate 0.99999 (tip then becomes the
  // blended tip). A zero handle leaves both unchanged.
  static void AimBoneAt(S3DMatrix& local, const S3DVector& handle, double rate, S3DVector& tip);
  // AimBoneAt with this bone's local matrix, handle, rate and state tip.
  void ApplyPhysicsTip();
  // Depth-first (a bone before its children): for each visited bone found
  // in bones[0, count), its first index is appended to indices.
  void CollectBoneIndices(MSystem::SArray<int32_t>& indices, S3DModelBoneSpace* const* bones, uint32_t count) const;
  // Local matrix = M L; each child bone's local matrix (and v, when given)
  // is turned by (M L)^-1 L, so the children keep their model rotation.
  void RotateKeepingChildren(const S3DMatrix& m, S3DVector* v = nullptr);
  // Merges the origin and tip of this bone and its descendants, under the
  // parent pair (Mp, op), into [min, max].
  void ExtendBoneBounds(S3DVector& min, S3DVector& max, const S3DMatrix& mp, const S3DVector& op) const;

  // visit(bone) for this bone and every descendant bone, depth-first, a
  // bone before its children and children in list order. The walk keeps
  // its own stack, so a deep chain of bones does not nest calls.
  template <class Visit>
  void ForEachBone(Visit&& visit) {
    MSystem::SArray<S3DModelBoneSpace*> pending;
    pending.Add(this);
    while (pending.GetLength()) {
      S3DModelBoneSpace* bone = pending[pending.GetLength() - 1];
      pending.SetLength(pending.GetLength() - 1);
      visit(bone);
      for (uint32_t i = bone->m_spaces.GetLength(); i-- > 0;)
        if (S3DModelBoneSpace* child = AsBone(bone->m_spaces[i])) pending.Add(child);
    }
    pending.FreeStorage();
  }
  template <class Visit>
  void ForEachBone(Visit&& visit) const {
    const_cast<S3DModelBoneSpace*>(this)->ForEachBone(
        [&visit](S3DModelBoneSpace* bone) { visit(static_cast<const S3DModelBoneSpace*>(bone)); });
  }

  // Children that are bones (a space may also hold other spaces).
  uint32_t GetChildBoneCount() const;
  // The index-th child that is a bone, or null.
  S3DModelBoneSpace* GetChildBoneAt(uint32_t index) const;
  // Clears the children (detached, not deleted) and the bone's data to
  // the state after construction; the space's matrix and position stay.
  void ClearBone();

 protected:
  uint32_t m_nBoneFlags = 0;
  S4DFloatMatrix m_matBind;
  S3DVector m_vBoneOffset;
  S3DVector m_vBoneHandle;
  S3DBoneIKParameters m_ik;
  S3DBonePhysicsParameters m_physics;
  double m_fpPhysicsRate = 1.0;
  double m_fpPreviousPhysicsRate = 1.0;
  MSystem::SString m_strPhysicsMaterial;
  MSystem::SObjectArray<S3DPhysicsEffectiveBone> m_effectiveBones;
  S3DBonePhysicsState m_state;
  S3DModelBuffer* m_pOwnerModel = nullptr;
  S3DBoneWeightMap m_weightMap;
  MSystem::SArray<S3DBoneMeshBinding> m_bindings;
  uint32_t m_nTransformMode = 0;

 private:
  void ResetPhysicsStateFrom(const S3DMatrix& m, const S3DVector& o);
  // The rest target of the tip: the handle, turned by the effective bones.
  S3DVector PhysicsRestTarget(const S3DMatrix& mp) const;
  // One integration of the tip; mb, ob the bone's model pair.
  void StepPhysicsTip(const S3DBonePhysicsEnvironment& environment, const S3DBonePhysicsParameters& parameters,
                      const S3DMatrix& mp, const S3DVector& op,
                      const S3DMatrix& mb, const S3DVector& ob, const S3DVector& c,
                      const S3DBoneCollisionContext* collision, double x);
};

}  // namespace MirelGL
