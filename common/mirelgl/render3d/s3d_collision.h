// S3DCollision: a collision set. It is a render buffer that, besides
// recording every primitive, makes one collision entry (MeshCollision) per
// primitive and per added solid or nested collider, and keeps the entries
// in a tree of bounding spheres that queries descend.
//
// Rules that always hold:
//   - entries, tree nodes and triangle data are carved from the render
//     buffer's stack buffer and go only as a whole (ClearBuffer, the
//     destructor); the arrays of the set live on the engine heap;
//   - every entry copies the set's class mask, thickness and mesh user data
//     when it is made; later changes do not touch existing entries;
//   - primitive mark n is the index in the entry list of primitive n's
//     first entry;
//   - tree (binary, every node may carry an entry and still have children):
//     after every refit a node's sphere encloses its entry's sphere and its
//     children's, inflated by 0.01 % per merge; nodes made during a batch
//     build wait in the pending list and are not in the tree until the
//     outermost EndBatchBuild;
//   - every building operation holds the render buffer's recursive lock for
//     its whole run; queries do not lock (no building while querying: from
//     another thread it is the caller's fault, from a callback of a query
//     of the same set it is refused).
//
// Triangle data of a typeTriangles entry: blocks of four triangles, 20 rows
// of four floats (row r, lane k = value r of triangle 4 b + k):
//   0-2 A, 3-5 B, 6-8 C (stored order: a rotation of the source order so
//   that BC is the longest edge), 9-11 unit normal of (B - A) x (C - A),
//   12 |AB|, 13 |AC|, 14 |BC|, 15-16 cos and sin at B, 17-18 at C, 19 the
//   rotation index (32-bit integer 0, 1, 2).
// Groups of 1 << (shift + 2) consecutive triangles have bounding spheres,
// four to a block of four rows (x, y, z, radius). A triangle with an index
// outside the vertices or a corner that is not a finite number is stored
// degenerate (all corners at the origin, normal 0) so numbering stays and
// it hits nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DCollision : public S3DRenderBuffer, public S3DCollider {
 public:
  using ZSLBaseClass = S3DRenderBuffer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  // True for this class, the render buffer's classes and S3DCollider.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The collider sub-object for S3DCollider, else as the render buffer.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The set an answer of DynamicCast for anything but S3DCollider stands
  // for (null stays null).
  static S3DCollision* FromCast(ZSLObject* object) {
    S3DVertexBufferInterface* buffer = S3DVertexBufferInterface::FromCast(object);
    return buffer ? static_cast<S3DCollision*>(static_cast<S3DRenderBuffer*>(buffer)) : nullptr;
  }

  enum EntryType : int32_t {
    typeTriangles = 0,
    typeCollider = 1,
    typeSphere = 2,
    typeCube = 3,
    typeLineList = 4,
    typeLineStrip = 5,
    typePointList = 6,
  };

  static constexpr uint64_t kInitialClassMask = 0x400000u;  // user class 0 only

  struct alignas(16) TriangleBlock {
    float v[20][4];
    int32_t Rotation(int lane) const;
  };
  struct alignas(16) GroupSphereBlock {
    float v[4][4];  // x, y, z, radius
  };
  // Four boxes of a tree over an entry's triangle blocks: rows lo x, y, z,
  // hi x, y, z and the widening factor of the loosest triangle below.
  struct alignas(16) BoxBlock {
    float v[8][4];
  };

  struct MeshCollision;

  struct SphereNode {
    S3DVector vCenter;
    double fpRadius;
    MeshCollision* pEntry;
    SphereNode* pParent;
    SphereNode* pChildren[2];
  };

  struct MeshCollision {
    int32_t type;
    S3DVector vPosition;
    S3DFloatMatrix matRotation;  // entry space to set space
    S3DFloatMatrix matInverse;   // set space to entry space
    float fpScale;               // set units to entry units
    bool fConformal;
    S3DFloatVector vLocalCenter;
    float fpLocalRadius;
    float fpThickness;
    SphereNode* pLeafNode;
    int32_t nGroupShift;
    GroupSphereBlock* pGroupSpheres;
    TriangleBlock* pTriangleBlocks;
    // The box tree over the triangle blocks (mglBuildCollisionBoxes); null
    // when none was made: rays then scan every group.
    BoxBlock* pBoxBlocks;
    S3DCollider* pCollider;
    int32_t nUserValue;
    int32_t nPrimitive;
    RenderEntry* pPrimitive;
    uint32_t count;
    // Three indices per triangle (the primitive's own list, or one made for
    // an unindexed list or a strip); typeTriangles only.
    const uint32_t* pTriangleIndex;
    ZSLObject* pOwner;
    uint64_t maskClasses;

    // Sphere of the entry in set space: centre R c + p, radius
    // r max(|R (1, 1, 1)|, |R|) with |R| the Frobenius norm, which
    // encloses the entry under any R.
    void GetSetSphere(S3DVector& centre, double& radius) const;
    // The set-space centre of the local sphere.
    S3DVector GetSetCenter() const;
  };

  // A stand-alone collider for one triangle mesh in its own space: a single
  // typeTriangles entry with the identity transformation, its group
  // spheres and triangle blocks in one 16-byte aligned heap block. Queries
  // run the entry's tests directly (no filter, no culling, no identifiers).
  // A set nesting it keeps a plain pointer: it must outlive the set.
  class MeshObject : public S3DCollider, public MeshCollision {
    ZSL_DECLARE_CLASS(MeshObject, S3DCollider)
   public:
    MeshObject();
    ~MeshObject() override;
    MeshObject(const MeshObject&) = delete;
    MeshObject& operator=(const MeshObject&) = delete;
    // 0; 1 when positions or indices are missing for a non-zero count or
    // the block cannot be had (the object is then empty).
    int32_t Create(uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* positions,
                   const uint32_t* indices);
    // 1, unchanged, when the triangle count differs from the created one.
    // Create, UpdateVertices and Release from a callback of one of the
    // object's own queries are refused (1, or nothing done).
    int32_t UpdateVertices(uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* positions,
                           const uint32_t* indices);
    void Release();

    bool GetBoundingSphere(S3DVector& centre, double& radius) override;
    // False without triangles (an empty object touches nothing).
    bool IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
    bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
    bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                           S3DColliderHitInfo& info) override;

   private:
    void SetLocalSphere(uint32_t countVertex, const S4DFloatVector* positions);
    void FreeBlock();
    void* m_pBlock = nullptr;
  };

  // AddSolid's descriptor: kind 0 collider, 1 sphere, 2 cube.
  struct SolidDescriptor {
    int32_t kind;
    S3DCollider* pCollider;
    const S3DFloatVector* pCenter;
    float fpRadius;
    const S3DFloatVector* pHalfExtents;
  };

  S3DCollision();
  ~S3DCollision() override;

  // Building.
  // 0; 1 for a null collider, the set itself or a set that holds this one
  // somewhere below (queries would recurse without end); 1 as well when
  // the entry's sphere would not be finite.
  int32_t AddColliderObject(S3DCollider* collider, const S4DFloatMatrix* matrix, int32_t nUserValue);
  // 1 when radius is not above 0, or the entry's sphere would not be
  // finite (centre, radius or the current transformation).
  int32_t AddSolidSphere(const S3DFloatVector& centre, float radius, int32_t nUserValue);
  // 1 when a half extent is below 1e-8 in absolute value, or the entry's
  // sphere would not be finite.
  int32_t AddSolidCube(const S3DFloatVector& centre, const S3DFloatVector& halfExtents, int32_t nUserValue);
  // 1 when radius is not above 0, else AddIndexedPrimitive's result.
  int32_t AddSolidTubeList(const S3DFloatVector* points, uint32_t count, float radius);
  int32_t AddSolid(const SolidDescriptor& descriptor, int32_t nUserValue);
  void BeginBatchBuild();
  void EndBatchBuild();
  float GetCurrentThickness() const { return m_fpThickness; }
  void SetCurrentThickness(float thickness) { m_fpThickness = thickness; }
  uint32_t GetSceneClassesMask() const { return static_cast<uint32_t>(m_maskClasses & kSceneClassMask); }
  void SetSceneClassesMask(uint32_t mask) {
    m_maskClasses = (m_maskClasses & ~kSceneClassMask) | (uint64_t{mask} & kSceneClassMask);
  }
  uint32_t GetUserClassesMask() const { return static_cast<uint32_t>(m_maskClasses >> kUserClassShift); }
  void SetUserClassesMask(uint32_t mask) {
    m_maskClasses = (m_maskClasses & ~kUserClassMask) | (uint64_t{mask} << kUserClassShift);
  }
  uint64_t GetClassMask() const { return m_maskClasses; }
  // The whole class word (scene bits, user bits and the carried ones).
  void SetClassMask(uint64_t word) { m_maskClasses = word; }
  // An owner that is an SObject is followed: once it dies the set and the
  // entries made under it read none (tests never hand out a dead owner).
  void AttachMeshUserData(ZSLObject* owner);
  ZSLObject* GetMeshUserData() const { return m_pMeshUserData; }
  MeshCollision* GetPrimitiveEntry(int32_t nPrimitive);
  // Entries of the tree, in tree order, sharing a bit with include and
  // none with exclude.
  void CollectEntriesByClass(MSystem::SArray<MeshCollision*>& out, uint64_t maskExclude, uint64_t maskInclude);

  uint32_t GetEntryCount() const { return m_colliderEntries.GetLength(); }
  MeshCollision* GetColliderEntry(uint32_t i) { return i < m_colliderEntries.GetLength() ? m_colliderEntries[i] : nullptr; }
  SphereNode* GetTreeRoot() const { return m_pRoot; }
  int32_t GetBatchDepth() const { return m_nBatchDepth; }
  uint32_t GetPendingCount() const { return m_pendingNodes.GetLength(); }

  // Tree.
  void InsertEntry(MeshCollision* entry);
  void RebuildTree();
  bool ValidateTree();
  static void RefitNode(SphereNode* node);
  static void RefitToRoot(SphereNode* node);

  // Triangle scans (entry space, single precision); the SSE form runs when
  // the processor word has the SSE bit, and both give the same results.
  static bool HitSphereTriangles(MeshCollision* entry, const S3DFloatVector& centre, float radius,
                                 S3DColliderHitInfo& info, uint32_t first);
  static bool CrossRayTriangles(MeshCollision* entry, const S3DFloatVector& origin, const S3DFloatVector& end,
                                float radius, S3DColliderHitInfo& info);
  static bool IsInsideTriangles(const MeshCollision* entry, const S3DVector& point, double radius);
  static bool HitSphereTrianglesPlain(MeshCollision* entry, const S3DFloatVector& centre, float radius,
                                      S3DColliderHitInfo& info, uint32_t first);
  static bool HitSphereTrianglesSSE(MeshCollision* entry, const S3DFloatVector& centre, float radius,
                                    S3DColliderHitInfo& info, uint32_t first);
  static bool CrossRayTrianglesPlain(MeshCollision* entry, const S3DFloatVector& origin, const S3DFloatVector& end,
                                     float radius, S3DColliderHitInfo& info);
  static bool CrossRayTrianglesSSE(MeshCollision* entry, const S3DFloatVector& origin, const S3DFloatVector& end,
                                   float radius, S3DColliderHitInfo& info);

  // One contact of CollectSphereContacts (set space; index: the triangle
  // for meshes, the segment or point for lines and points, else 0).
  struct ContactRecord {
    uint32_t index = 0;
    MeshCollision* pEntry = nullptr;  // the outermost entry
    S3DFloatVector ptHit;
    S3DFloatVector vNormal;
  };
  // Walks the contacts of one entry (and of the entries nested below it)
  // one by one; rotation and translation map the current entry's space to
  // the space the cursor started in.
  struct ContactCursor {
    S3DFloatMatrix matRotation;
    S3DFloatVector vTranslation;
    MeshCollision* pEntry = nullptr;
    S3DFloatVector vCenter;
    float fpRadius = 0.0f;
    uint32_t iNext = 0;
  };

  // Contacts of the sphere with every entry it touches, appended to out:
  // mode 0 every accepted contact (one per triangle entry), mode 1 at most
  // one per entry, mode 2 at most one per entry and per owner (mesh user
  // data, when not null). True when out grew.
  bool CollectSphereContacts(MSystem::SArray<ContactRecord>& out, const S3DVector& centre, int32_t mode,
                             uint64_t maskInclude, uint64_t maskExclude, float radius);
  // One step of each walk on a single entry (set-space query, no filter);
  // the crossing form takes the set-space length of the segment.
  static bool TouchSphereEntry(MeshCollision* entry, const S3DVector& centre, float radius, S3DColliderHitInfo& info);
  static bool HitSphereEntry(MeshCollision* entry, const S3DVector& centre, float radius, S3DColliderHitInfo& info);
  static bool CrossSegmentEntry(MeshCollision* entry, const S3DVector& start, const S3DVector& end, double length,
                                float radius, S3DColliderHitInfo& info);
  // ptHit, vNormal, matObject and vObjectPos from entry's space to the
  // set's space.
  static void TransformHitToParent(S3DColliderHitInfo& info, const MeshCollision* entry);
  // Moves the cursor into entry: centre given in the cursor's current
  // space; the radius is the cursor's, scaled into the entry's units.
  static void SetContactCursor(ContactCursor& cursor, MeshCollision* entry, const S3DFloatVector& centre);
  // The next contact of the cursor's entry (point and normal in the
  // cursor's starting space); false when there is none.
  static bool NextCursorContact(ContactCursor& cursor, S3DColliderHitInfo& info);
  static void FillHitFromCursor(const ContactCursor& transformation, S3DColliderHitInfo& info,
                                const S3DFloatVector& point, const S3DFloatVector& normal, MeshCollision* entry,
                                uint32_t index);

  // Nested colliders are not searched below this many enclosing entries
  // (sets nested into each other would recurse without end).
  static constexpr uint32_t kMaxNesting = 64;

  // Collider slots.
  bool GetBoundingSphere(S3DVector& centre, double& radius) override;
  bool IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                         S3DColliderHitInfo& info) override;

  // Render buffer slots the set overrides.
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                              const S2DFloatVector* vUV, const S3DColor* color, const uint32_t* pIndex) override;
  bool AddEntryData(RenderEntry* entry, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                    const S2DFloatVector* vUV, const S3DColor* color) override;
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst = 0,
                          int32_t iEnd = -1, int32_t nInstancing = 0, const S4DFloatMatrix* pMatrixInstance = nullptr,
                          const S3DColor* pColorInstance = nullptr) override;
  // Heap blocks as the vertex buffer interface hands them out (no lock is
  // left held).
  int32_t AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                  uint32_t countVertex) override;
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override;
  int32_t FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) override;
  int32_t UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex, uint32_t countVertex,
                                     const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                     const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                     const uint32_t* pIndex) override;
  void ClearBuffer() override;
  void ReleaseAllDeviceResources() override {}

  // True while the calling thread runs a query of this set (a callback is
  // being called from it): building operations then refuse (1, or nothing
  // done) instead of changing the tree and entries the walk is reading.
  bool IsQueriedOnThisThread() const { return IsQueriedOnThisThread(this); }
  // The same for any collider object (the mesh object's queries mark it
  // too); QueryScope marks object for the scope's life.
  static bool IsQueriedOnThisThread(const void* object);
  struct QueryScope {
    const void* pObject;
    QueryScope* pPrevious;
    explicit QueryScope(const void* object);
    ~QueryScope();
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;
  };

  // The entry transformation from a render-buffer transformation (null:
  // identity).
  static void SetEntryTransform(MeshCollision* entry, const S3DMatrix* matrix, const S3DVector* offset);

 private:
  struct StateRecord {
    ZSLObject* pMeshUserData;
    // Follows pMeshUserData when it is an SObject (null otherwise): a
    // saved owner that died meanwhile is not restored. Owned by the record.
    MSystem::SSyncReference* pLink;
    float fpThickness;
    uint64_t maskClasses;
  };
  // The saved owner, or null when it was followed and has died.
  static ZSLObject* SavedOwner(const StateRecord& record);
  void DropStates();

  MeshCollision* NewEntry(int32_t type, int32_t nUserValue);
  // True when collider is this set or nests it at some depth (read without
  // the nested sets' locks, as their bounding spheres are).
  bool Reaches(S3DCollider* collider) const;
  // Entry transform from the current transformation (none: identity).
  void SetCurrentTransform(MeshCollision* entry);
  void MakePrimitiveEntry(RenderEntry* primitive);
  // Triangle corners of a strip entry, through its indices when it has
  // them (see the definition).
  bool ExpandStripIndices(uint32_t* out, uint32_t count, const RenderEntry* primitive);
  SphereNode* NewNode();
  void InsertNode(SphereNode* node);
  // Pair merging of list's nodes (in place); the built root or null.
  SphereNode* BuildByPairMerging(MSystem::SArray<SphereNode*>& list);
  void PlaceAtSlot(SphereNode* q, int slot, SphereNode* node);
  void MakeSibling(SphereNode* q, SphereNode* node);
  void ReplaceChild(SphereNode* parent, SphereNode* oldChild, SphereNode* newChild);

  // Follows an object that an entry or the set names and clears the field
  // naming it when the object dies, so that every reader sees none.
  template <class T>
  class FieldLink : public MSystem::SSyncReference {
   public:
    explicit FieldLink(T** field) : m_field(field) {}
    void OnTargetDeleted() override { *m_field = nullptr; }

   private:
    T** m_field;
  };
  // A link of field to object (nothing for null); kept until the entries
  // go (ClearBuffer, the set's end).
  template <class T>
  void LinkField(T** field, MSystem::SObject* object);

  SphereNode* m_pRoot = nullptr;
  MSystem::SArray<MeshCollision*> m_colliderEntries;
  MSystem::SArray<uint32_t> m_primitiveMarks;
  MSystem::SArray<uint32_t> m_scratchIndices;
  MSystem::SArray<SphereNode*> m_pendingNodes;
  int32_t m_nBatchDepth = 0;
  ZSLObject* m_pMeshUserData = nullptr;
  uint64_t m_maskClasses = kInitialClassMask;
  float m_fpThickness = 0.0f;
  MSystem::SArray<StateRecord> m_stateStack;
  // Entry owners and colliders are links here, since entries live in the
  // scratch stack without destructors; declared last, so they go first.
  MSystem::SObjectArray<MSystem::SSyncReference> m_entryLinks;
  FieldLink<ZSLObject> m_meshUserLink{&m_pMeshUserData};
};

// Group shift of a mesh of count triangles: floor(ln(count / 16) / ln 2 /
// 2), at least -2 (groups of one); 0 for no triangles.
int32_t mglCollisionGroupShift(uint32_t count);
// Triangle blocks ceil(count / 4) and group-sphere blocks for count
// triangles under shift.
uint32_t mglCollisionTriangleBlockCount(uint32_t count);
// The normal n under R kept perpendicular to the surface: two tangents of n
// transformed by R, crossed and normalised.
S3DFloatVector mglTransformNormal(const S3DFloatVector& n, const S3DFloatMatrix& r);
uint32_t mglCollisionGroupBlockCount(uint32_t count, int32_t shift);
// Clears and fills both arrays from positions (four floats each, countVertex
// of them) and three indices per triangle.
// Box blocks of the tree over `count` triangles, and its build from the
// triangle blocks (after mglBuildCollisionTriangles).
uint32_t mglCollisionBoxBlockCount(uint32_t count);
void mglBuildCollisionBoxes(S3DCollision::BoxBlock* boxes, const S3DCollision::TriangleBlock* blocks, uint32_t count);
void mglBuildCollisionTriangles(S3DCollision::GroupSphereBlock* groups, S3DCollision::TriangleBlock* blocks,
                                int32_t shift, uint32_t count, const S4DFloatVector* positions, uint32_t countVertex,
                                const uint32_t* indices);

}  // namespace MirelGL
