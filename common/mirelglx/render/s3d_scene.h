// S3DScene: the scene tree's node records as far as models and their bones
// use them.
//
// Space: a node of the scene tree. Its pair relative to the parent is
// (local matrix, position), mapping p to local * p + position; a parent
// pair (Mp, Tp) composes with a child pair (M, T) as (Mp M, Mp T + Tp).
// The child list does not own its spaces (the bones of a model belong to
// the model's bone table); AddChild sets the child's parent link, and a
// space leaving the tree is taken out of its parent's list by its
// destructor. The name pointer is not owned either: whoever names the
// space keeps the text alive (a model points it at its bone-table key).
// LocalShader, SpaceInfo and DrawLayerEffector: further bases of spaces
// that draw (bones keep them); they carry no behaviour here.
// Item: a space that shows something in a scene; models are drawn by
// their owner item. Its lock is recursive; an item that locks its model
// too takes its own lock first. ModelItem (s3d_scene_model_item.h) draws
// a model and contributes its collision set.
// The scene itself is a collider over its items; the queries over them are
// the live scene's, the base answers that there is nothing to hit. A space
// belongs to the scene its root space is attached to (SetScene).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DScene : public S3DCollider {
  ZSL_DECLARE_CLASS(S3DScene, S3DCollider)
 public:
  class Space;
  class Item;
  class ModelItem;

  // What a timer step hands to the items: told when something in the
  // scene changed (a space tells it too after its pending procedures).
  class TimerContext {
   public:
    virtual ~TimerContext() = default;
    virtual void NotifySceneChanged() {}
  };

  S3DScene() = default;
  S3DScene(const S3DScene&) = delete;
  S3DScene& operator=(const S3DScene&) = delete;
  ~S3DScene() override;

  // Nothing to hit in the base scene.
  bool GetBoundingSphere(S3DVector& centre, double& radius) override;
  bool IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                         S3DColliderHitInfo& info) override;

  // Local shading of a space (its own runtime-class record, so that bones
  // answer the kind test for it); no operations here.
  class LocalShader {
   public:
    static ZSLRuntimeClass m_RuntimeClass;
    LocalShader() = default;
    LocalShader(const LocalShader&) = default;
    LocalShader& operator=(const LocalShader&) = default;
    virtual ~LocalShader();
  };

  // What a space tells the scene about itself: the parent it was hung on.
  class SpaceInfo {
   public:
    SpaceInfo() = default;
    SpaceInfo(const SpaceInfo&) = default;
    SpaceInfo& operator=(const SpaceInfo&) = default;
    virtual ~SpaceInfo();
    Space* GetInfoParent() const { return m_pInfoParent; }
    void SetInfoParent(Space* parent) { m_pInfoParent = parent; }

   private:
    Space* m_pInfoParent = nullptr;
  };

  // Draw-layer selection of a space; no operations here.
  class DrawLayerEffector {
   public:
    DrawLayerEffector() = default;
    DrawLayerEffector(const DrawLayerEffector&) = default;
    DrawLayerEffector& operator=(const DrawLayerEffector&) = default;
    virtual ~DrawLayerEffector();
  };

  class Space : public MGLObject {
    ZSL_DECLARE_CLASS(Space, MGLObject)
   public:
    Space() = default;
    // Leaves the parent's child list and detaches the children (they are
    // not deleted).
    ~Space() override;
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;

    // The space's pair composed with every parent's: scene coordinates.
    virtual void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position);
    // The vector of GetGlobalTransform.
    virtual S3DVector GetGlobalPosition();

    const S3DMatrix& GetLocalMatrix() const { return m_matLocal; }
    void SetLocalMatrix(const S3DMatrix& matrix) { m_matLocal = matrix; }
    const S3DVector& GetPosition() const { return m_vPosition; }
    void SetPosition(const S3DVector& position) { m_vPosition = position; }

    Space* GetParentSpace() const { return m_pParent; }
    // Hangs the space under parent as AddChild does (a parent that would
    // close a loop is refused and nothing changes); null takes it out of
    // its parent's list. Links and lists stay in step, so every walk up
    // the parents or down the children ends.
    void SetParentSpace(Space* parent);
    // Appends child (taken out of a previous parent's list) and makes
    // this its parent. A null child, this space or one of its ancestors is
    // refused (false): the tree would become a loop.
    bool AddChild(Space* child);
    // Takes child out of the list and clears its parent link; false when
    // it is not a child of this space.
    bool RemoveChild(Space* child);
    // Every child's parent link cleared, the list emptied.
    void DetachAllChildren();
    uint32_t GetChildCount() const { return m_children.GetLength(); }
    Space* GetChildAt(uint32_t index) const { return m_children.GetAt(index); }

    uint32_t GetSpaceFlags() const { return m_nSpaceFlags; }
    void SetSpaceFlags(uint32_t flags) { m_nSpaceFlags = flags; }
    const char16_t* GetName() const { return m_pwszName; }
    void SetName(const char16_t* name) { m_pwszName = name; }
    // The scene of the root space above (this one included); null when the
    // root is attached to none. SetScene attaches a space (the scene does
    // not own it and must outlive the attachment).
    S3DScene* GetScene() const;
    void SetScene(S3DScene* scene) { m_pScene = scene; }

   protected:
    S3DMatrix m_matLocal;
    S3DVector m_vPosition;
    Space* m_pParent = nullptr;
    MSystem::SPointerArray<Space> m_children;
    uint32_t m_nSpaceFlags = 0;
    const char16_t* m_pwszName = nullptr;
    S3DScene* m_pScene = nullptr;
  };

  class Item : public Space {
    ZSL_DECLARE_CLASS(Item, Space)
   public:
    // Item flags.
    static constexpr uint32_t itemModel = 0x1;
    static constexpr uint32_t itemCollisionModel = 0x2;
    static constexpr uint32_t itemModelBuffer = 0x4;
    static constexpr uint32_t itemBoned = 0x8;
    // The scene classes an item's kind flags may use.
    static constexpr uint32_t kKindFlagMask = 0x3FFFFF;

    Item() = default;
    ~Item() override;

    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    // The calling thread's depth in the item's lock.
    int GetLockCount() const { return m_lock.GetLockCount(); }

    int32_t GetItemKind() const { return m_nItemKind; }
    void SetItemKind(int32_t kind) { m_nItemKind = kind; }
    uint32_t GetItemFlags() const { return m_nItemFlags; }
    void SetItemFlags(uint32_t flags) { m_nItemFlags = flags; }
    // Kept to the 22 scene class bits.
    uint32_t GetKindFlags() const { return m_nKindFlags; }
    void SetKindFlags(uint32_t flags) { m_nKindFlags = flags & kKindFlagMask; }
    uint32_t GetCategoryBits() const { return m_nCategoryBits; }
    void SetCategoryBits(uint32_t bits) { m_nCategoryBits = bits; }

    // Every frame, from the space's timer step; empty here.
    virtual void OnTimer(TimerContext* context, uint32_t elapsedMs);
    // The item's update after the timer step; empty here.
    virtual void OnUpdate();

   protected:
    int32_t m_nItemKind = 0;
    uint32_t m_nItemFlags = 0;
    uint32_t m_nKindFlags = 0;
    uint32_t m_nCategoryBits = 0;
    MSystem::SCriticalSection m_lock;
  };
};

}  // namespace MirelGL
