// References to single instances of instancing items: the pair of engine
// references (index object, item) that the engine clears when their targets
// die, the snapshot record of what they pointed at, and S3DItemInstanceRef,
// the object scripts and editors hold.
//
// Rules that hold throughout:
// - Record kinds: 0 nothing, 1 the whole item, 2 an instance supplied by an
//   entry controller of the item, 3 an own instance of the item.
// - The index object is a RefIndex of the member (kind 3, edited entries),
//   the supplying controller (plain entries) or the item (kind 1); deleting
//   it empties the reference.
// - Resolution, correction and deletion hold the member's lock while they
//   read or change its lists; following an instance pushed by another item
//   hands the lock from one member to the next.
// - Every operation answers false, 0, -1 or null for an empty reference or
//   one that no longer matches its snapshot.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "system/s_object.h"

namespace MirelGL {

struct S3DItemInstancingSerializer::InstanceInfo {
  enum : int32_t { kindNone = 0, kindItem = 1, kindEntry = 2, kindOwn = 3 };

  int32_t m_kind = kindNone;
  S3DColliderHitObject* m_pHit = nullptr;  // the caller's, kept alive until corrected or deleted
  S3DItemInstancingSerializer* m_pInstancing = nullptr;
  S3DSceneComposer::ItemSerializer* m_pItem = nullptr;
  S3DInstancingEntryInterface* m_pEntry = nullptr;
  int32_t m_iController = 0;
  int32_t m_iInstance = 0;
  int32_t m_iPick = 0;
  S4DFloatMatrix m_matInstance;
  S3DColor m_color{0xFFFFFFFFu, 0};

  void Init() { *this = InstanceInfo(); }
  bool IsEqual(const InstanceInfo& other) const;
  bool IsEmpty() const { return m_kind == kindNone || !m_pItem; }
  bool IsInstance() const { return m_pItem && (m_kind == kindEntry || m_kind == kindOwn); }
  // The object the index reference should hold for this record, or null.
  MSystem::SObject* GetIndexObject() const;
  // Resolves pick number n of the item's member (from a hit or a script
  // call); the result is the kind found, 0 for none.
  int32_t ResolvePick(S3DSceneComposer::ItemSerializer* item, uint32_t pick, S3DColliderHitObject* hit);
  // The hit's object as an item (or the item owning a physics object), and
  // the hit's user value as the pick number.
  int32_t ResolveHit(S3DColliderHitObject* hit);
  // Keep the record in step with an edit of its member; true when the
  // record changed (no caller relies on it).
  bool AdjustForInsert(S3DItemInstancingSerializer* member, uint32_t index);
  bool AdjustForRemove(S3DItemInstancingSerializer* member, uint32_t index);
  // The member-wide index of instance n of the record's supplier or list.
  int32_t GetMemberIndex(int32_t n) const;
  // The snapshot in scene space: false for kind 0 or without an item.
  bool GetGlobalSnapshot(S3DVector& position, S3DMatrix& matrix) const;

 private:
  bool Adjust(S3DItemInstancingSerializer* member, uint32_t index, bool insert);
};

class S3DItemInstancingSerializer::InstanceRef {
 public:
  InstanceRef() = default;
  InstanceRef(const InstanceRef& other) { Assign(other); }
  InstanceRef& operator=(const InstanceRef& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  void Assign(const InstanceRef& other);
  bool IsEmpty() const { return m_refIndex.GetTarget() == nullptr; }
  bool IsEqual(const InstanceRef& other) const { return m_refIndex.GetTarget() == other.m_refIndex.GetTarget(); }
  void Release();
  S3DSceneComposer::ItemSerializer* GetRefItem() const { return m_refItem.Get(); }
  bool IsInstance() const { return RefIndexOf() != nullptr; }
  int32_t GetInstanceIndex() const;
  void SetFromInfo(const InstanceInfo& info);
  bool GetInstanceLocal(S4DFloatMatrix& matrix, S3DColor& color, const InstanceInfo& info) const;
  bool GetInstanceGlobal(S3DMatrix& matrix, S3DVector& position, S3DColor& color, const InstanceInfo& info) const;

  MSystem::SSyncReference m_refIndex;
  MSystem::SSmartReference<S3DSceneComposer::ItemSerializer> m_refItem;

 protected:
  RefIndex* RefIndexOf() const;
};

class S3DItemInstanceRef : public MSystem::SObject, public S3DItemInstancingSerializer::InstanceRef {
  ZSL_DECLARE_CLASS(S3DItemInstanceRef, MSystem::SObject)
 public:
  using InstanceInfo = S3DItemInstancingSerializer::InstanceInfo;

  S3DItemInstanceRef() = default;
  S3DItemInstanceRef(const S3DItemInstanceRef& other);
  // The instance of pick number n of the item (or the item itself).
  S3DItemInstanceRef(S3DSceneComposer::ItemSerializer* item, uint32_t pick);
  // The instance a collision hit names.
  explicit S3DItemInstanceRef(S3DColliderHitObject* hit);
  S3DItemInstanceRef& operator=(const S3DItemInstanceRef& other);
  ~S3DItemInstanceRef() override;

  // The index object read under the member's lock (a removal on another
  // thread deletes it under that lock).
  bool IsInstance() const;
  int32_t GetInstanceIndex() const;

  // Refreshes the snapshot; a failure empties the reference.
  bool CorrectInstance();
  bool GetInstanceMatrix(S4DFloatMatrix& matrix, S3DColor& color) const {
    return GetInstanceLocal(matrix, color, m_info);
  }
  // Removes the instance (an edited entry's instance, or the supplying
  // controller of a plain entry); the reference is empty afterwards.
  bool DeleteInstance();
  const InstanceInfo& GetInfo() const { return m_info; }

 private:
  // The member whose lock guards the index object: the record's member
  // while the referenced item still answers it, else null.
  S3DItemInstancingSerializer* GuardingMember() const;

  InstanceInfo m_info;
};

}  // namespace MirelGL
