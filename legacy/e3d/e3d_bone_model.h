// E3DBonePolygonModel: a polygon model whose source vertices and normals are
// bent by a tree of bone joints, with its named poses, pose animations and
// cloth morphs.
//
// Rules that always hold between operations:
// - bindVertices/bindNormals have vertexCount/normalCount entries (the bind
//   pose); ApplyBones restores the source tables from them and then lets
//   every bone move its own range in place, children before parents, roots
//   in order.
// - A bone's ranges are checked against the model's tables where the model
//   is known: ReadJoint refuses a range past them, and a bone whose range
//   does not fit the tables of the moment (a later "model   " record may
//   shrink them) moves nothing.
// - Joint trees read from a file are at most kMaxJointDepth deep; names and
//   counts are bounded by the bytes left in the record; a short read fails.
// - Every write of joints, poses, animations and cloth morphs is checked.
// - A weight counts as full from the bit pattern 0x3F7FF000 up (signed
//   compare); exactly +0.0 leaves its vertex unbound.
// - Cloth morphs attached to the model point into its source tables: they
//   are re-attached after the tables are reallocated.
#pragma once
#include <cstdint>

#include "legacy/e3d/e3d_heap_table.h"
#include "legacy/e3d/e3d_model_joint.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "legacy/e3d/zgl_cloth_model_morph.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"

class ZMCFile;
class ZSLFileObject;

class E3DBonePolygonModel : public E3DPolygonModel {
  ZSL_DECLARE_CLASS(E3DBonePolygonModel, E3DPolygonModel)
 public:
  static constexpr int32_t kFullWeightBits = 0x3F7FF000;
  static constexpr uint32_t kMaxJointDepth = 256;
  static bool IsFullWeight(float w);
  static bool IsUnbound(float w);

  class E3DBoneJoint : public E3DModelJoint {
    ZSL_DECLARE_CLASS(E3DBoneJoint, E3DModelJoint)
   public:
    E3DBoneJoint();
    ~E3DBoneJoint() override;

    E3DModelJoint* CreateJoint() const override;
    void UpdateRootTransform() override;
    // A bone never composes its parent's transform.
    void UpdateTransform(const E3DModelJoint* parent) override;
    // The deformation of the subtree on the bone model's source tables.
    void TransformModel(E3DPolygonModel* model) const override;

    void Clear();
    // 0, or 1 (range unchanged) for a range that wraps or a heap that
    // cannot supply its tables.
    int32_t SetVertexRange(uint32_t first, uint32_t count);
    int32_t SetNormalRange(uint32_t first, uint32_t count);
    // This joint or the first of its subtree (depth first) named name.
    E3DBoneJoint* FindJoint(const EWideString& name);
    // Ranges must end at or below the limits; depth counts this joint.
    ZSLResult ReadJoint(ZSLFileObject* file, uint32_t vertexLimit = UINT32_MAX, uint32_t normalLimit = UINT32_MAX,
                        uint32_t depth = 1);
    ZSLResult WriteJoint(ZSLFileObject* file) const;
    void DeformVertices(E3DPolygonModel* model, uint32_t index, uint32_t count) const;
    void DeformNormals(E3DPolygonModel* model, uint32_t index, uint32_t count) const;

    EWideString name;
    float pivot[3] = {0.0f, 0.0f, 0.0f};
    uint8_t allVerticesFull = 0;
    uint8_t allNormalsFull = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexSpan = 0;
    E3DHeapTable<float> vertexWeights;
    mutable E3DHeapTable<E3D_FLOAT_VECTOR> vertexScratch;
    uint32_t firstNormal = 0;
    uint32_t normalSpan = 0;
    E3DHeapTable<float> normalWeights;
    mutable E3DHeapTable<E3D_FLOAT_VECTOR> normalScratch;

   private:
    void TransformOwnRanges(E3DPolygonModel* model) const;
  };

  // One bone's target in a pose: 80 bytes, stored as they stand.
  struct POSE_ENTRY {
    uint8_t flags;  // bit 0: pose animations ignore the entry
    uint8_t reserved[15];
    float rotation[4];  // w, x, y, z
    float position[3];
    uint8_t reserved2[36];
    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };

  struct E3DQuaternion {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    void FromMatrix(const E3D_FLOAT_MATRIX& m);
    E3D_FLOAT_MATRIX ToMatrix() const;
    void Normalize();
  };

  // Bezier curves of points of N floats: 3n + 1 points hold n segments.
  template <int N>
  class E3DCurve {
   public:
    E3DCurve() = default;
    E3DCurve(const E3DCurve&) = delete;
    E3DCurve& operator=(const E3DCurve& other);
    // 0, or 1 when the heap cannot supply the points (curve unchanged).
    int32_t SetCount(uint32_t n);
    uint32_t GetCount() const { return m_count; }
    // Grows the curve to index + 1 points when needed; null without room.
    float* GetPoint(uint32_t index);
    // Leaves out untouched on a curve of fewer than 4 points.
    void Evaluate(double t, float* out) const;
    uint32_t LocateSegment(double* t) const;
    void SetTwoPoints(const float* p0, const float* p1, double a, double b);
    void SetThreePoints(const float* p0, const float* p1, const float* p2, double a, double b, double c, double d);
    void AppendPoint(const float* p, uint32_t k, double s, double tau);

   private:
    E3DHeapTable<float> m_points;
    uint32_t m_count = 0;
  };
  typedef E3DCurve<3> E3DVectorCurve;
  typedef E3DCurve<4> E3DQuaternionCurve;

  // Bone name -> pose entry, sorted; an equal name goes before the equal
  // ones there.
  class E3DPose : public EWStrTagArray<POSE_ENTRY> {
   public:
    E3DPose() = default;
    E3DPose(const E3DPose& other);
    E3DPose& operator=(const E3DPose& other);
    void Insert(const EWideString& name, const POSE_ENTRY& entry);
    ZSLResult ReadPose(ZSLFileObject* file);
    ZSLResult WritePose(ZSLFileObject* file) const;
  };

  class E3DPoseAnimationEntry : public EWideString {
   public:
    double smoothness = 0.0;
    uint32_t duration = 0;
  };

  class E3DBoneAnimation {
   public:
    E3DBoneAnimation() = default;
    E3DBoneAnimation(const E3DBoneAnimation& other);
    E3DBoneAnimation& operator=(const E3DBoneAnimation&) = delete;
    uint32_t GetTotalDuration() const;
    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }

    E3DBoneJoint* joint = nullptr;
    ENumArray<uint32_t> keyDurations;
    E3DQuaternionCurve rotationCurve;
    E3DVectorCurve positionCurve;
    double lastSmoothness = 0.0;
    uint32_t keyTotal = 0;  // the sum of keyDurations (wrapping), kept while compiling
  };

  class E3DPoseAnimation : public ZSLObject {
    ZSL_DECLARE_CLASS(E3DPoseAnimation, ZSLObject)
   public:
    E3DPoseAnimation() = default;
    ~E3DPoseAnimation() override;
    E3DPoseAnimation(const E3DPoseAnimation&) = delete;
    E3DPoseAnimation& operator=(const E3DPoseAnimation& other);

    void Clear();
    ZSLResult ClearBoneAnimations();
    ZSLResult ReadPoseAnimation(ZSLFileObject* file);
    ZSLResult WritePoseAnimation(ZSLFileObject* file) const;
    ZSLResult CompileBoneAnimations(E3DBonePolygonModel* model);
    ZSLResult ApplyAt(uint32_t time);
    // The curve parameter of time over durations (0 .. 1).
    static double CurveParameter(const ENumArray<uint32_t>& durations, uint32_t time);

    EWideString name;
    EObjArray<E3DPoseAnimationEntry> entries;
    EWStrTagArray<E3DBoneAnimation> boneAnimations;
    uint32_t totalTime = 0;
  };

  // What a cloth morph makes of one primitive of the model.
  struct CLOTH_MESH_ENTRY {
    enum : uint32_t { kindCollider = 0, kindCloth = 1 };  // else cloth hung by distance
    uint32_t kind = 0;
    uint32_t meshIndex = 0;
    E3D_PRIMITIVE_HEADER* meshCopy = nullptr;  // while attached
    ClothCollisionMesh* collider = nullptr;    // kind 0, while attached
    uint32_t parameters[3] = {0, 0, 0};
    ZGL_CLOTH_PARAMETERS clothParameters{};  // word 5: ancestorLevels
    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };
  static constexpr uint32_t kClothMeshEntryBytes = 64;

  class E3DClothMorph : public ZSLObject {
    ZSL_DECLARE_CLASS(E3DClothMorph, ZSLObject)
   public:
    E3DClothMorph() = default;
    ~E3DClothMorph() override;
    E3DClothMorph(const E3DClothMorph&) = delete;
    E3DClothMorph& operator=(const E3DClothMorph&) = delete;

    // seed: the gusts' generator start (null: the millisecond clock).
    ZSLResult Attach(E3DBonePolygonModel* model, const uint32_t* seed = nullptr);
    ZSLResult Detach();
    ZSLResult Clear();
    ZSLResult SetColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count);
    ZSLResult RefreshColliders();
    ZSLResult Simulate(const ZGL_CLOTH_MORPH_STEP* step);
    ZSLResult FollowBone(const ZGL_CLOTH_MORPH_STEP* step);
    ZSLResult ReadClothMorph(ZSLFileObject* file);
    ZSLResult WriteClothMorph(ZSLFileObject* file) const;
    uint32_t GetColliderRecordCount() const { return colliderRecords.Count(); }
    const ZGL_CLOTH_COLLIDER* GetColliderRecords() const { return colliderRecords.Data(); }

    E3DBoneJoint* joint = nullptr;
    ZGL_CLOTH_MODEL_MORPH* morphObject = nullptr;
    EWideString boneName;
    EObjArray<CLOTH_MESH_ENTRY> meshes;

   private:
    // The records last given to the cloth object (memory only: the
    // collider is a pointer).
    E3DHeapTable<ZGL_CLOTH_COLLIDER> colliderRecords;
  };

  class E3DClothMorphModelSet : public EObjArray<E3DClothMorph> {
    ZSL_DECLARE_CLASS(E3DClothMorphModelSet, EPtrArray)
   public:
    E3DClothMorphModelSet() = default;
    E3DClothMorphModelSet(const E3DClothMorphModelSet& other);
    E3DClothMorphModelSet& operator=(const E3DClothMorphModelSet& other);

    ZSLResult ReadClothMorphs(ZSLFileObject* file);
    ZSLResult WriteClothMorphs(ZSLFileObject* file) const;
    ZSLResult Clear();
    ZSLResult DetachAll();
    ZSLResult AttachAll(E3DBonePolygonModel* model, const uint32_t* seed = nullptr);
    ZSLResult SetColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count);
    ZSLResult RefreshColliders();
    // The model's source tables moved from the old blocks given: attached
    // mesh copies point at the same entries of the new ones; a morph with
    // a mesh no longer inside them is detached.
    void FollowTables(const E3D_FLOAT_VECTOR* oldVertices, const E3D_FLOAT_VECTOR* oldNormals,
                      const E3DBonePolygonModel* model);
    ZSLResult SimulateCloth(const ZGL_CLOTH_MORPH_STEP* step);
    ZSLResult FollowBoneCloth(const ZGL_CLOTH_MORPH_STEP* step);
    E3DClothMorph* FindClothMorph(const EWideString& name, int32_t* index = nullptr) const;
  };

  E3DBonePolygonModel() = default;
  ~E3DBonePolygonModel() override;

  ZSLResult ReadModelFile(ZSLFileObject* file) override;
  ZSLResult ReadExtendedRecord(ZMCFile* file, uint32_t tagLow, uint32_t tagHigh) override;
  ZSLResult WriteExtendedRecords(ZMCFile* file) override;
  void DeleteContents() override;
  int32_t SetVertexCount(uint32_t n) override;
  int32_t SetNormalCount(uint32_t n) override;
  void CommitVertices(uint32_t index, uint32_t count) override;
  void CommitNormals(uint32_t index, uint32_t count) override;
  virtual void ApplyBones();

  // Writes the bind pose (and leaves the source tables in it).
  ZSLResult WriteModelFile(ZSLFileObject* file);

  E3DBoneJoint* FindJoint(const EWideString& name) const;
  E3DPose* FindPose(const EWideString& name) const;
  E3DPoseAnimation* FindPoseAnimation(const EWideString& name, int32_t* index = nullptr) const;
  E3DClothMorph* FindClothMorph(const EWideString& name, int32_t* index = nullptr) const;
  ZSLResult AttachClothMorphs(const uint32_t* seed = nullptr);
  ZSLResult SetClothColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count);
  ZSLResult SimulateCloth(const ZGL_CLOTH_MORPH_STEP* step);

  EObjArray<E3DBoneJoint> joints;
  E3DClothMorphModelSet clothMorphs;
  EWStrTagArray<E3DPose> poses;
  EWStrTagArray<E3DPoseAnimation> poseAnimations;
  E3DHeapTable<E3D_FLOAT_VECTOR> bindVertices;
  E3DHeapTable<E3D_FLOAT_VECTOR> bindNormals;
};
