// Instance references and their snapshot records (see the header).
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"

#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DItemInstanceRef, "MirelGL::S3DItemInstanceRef")

namespace {

using Member = S3DItemInstancingSerializer;
using Info = S3DItemInstancingSerializer::InstanceInfo;
using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;

Member* MemberOf(ItemSerializer* item) {
  auto* instancing = S3DInstancingInterfaceOf<S3DInstancingItemInterface>(item);
  return instancing ? instancing->GetInstancingSerializer() : nullptr;
}

S3DInstancingEntryInterface* EnabledEntry(Controller* c) {
  if (!c || (c->GetControllerFlags() & Controller::ctrlDisabled)) return nullptr;
  return S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(c);
}

uint32_t CountOf(S3DInstancingEntryInterface* entry) {
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  return entry->GetInstances(m, c);
}

// Draw layers whose items take part in the scene's static collision.
constexpr int32_t kStaticCollisionLayerCount = 11;

// An item drawn on a static layer is in the static collision set: its
// scene builds that set again once the item or its instance is gone.
void InvalidateStaticCollisionOf(ItemSerializer* item) {
  if (!item || !item->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass)) return;
  S3DScene::Item* sceneItem = static_cast<S3DSceneComposer::ItemCommonSerializer*>(item)->GetItem();
  if (!sceneItem) return;
  const int32_t layer = sceneItem->GetDrawLayer();
  if (layer < 0 || layer >= kStaticCollisionLayerCount) return;
  if (S3DScene* scene = sceneItem->GetScene()) scene->InvalidateStaticCollision();
}

// The sub-composition item a composition was made by (its attached item),
// or null.
S3DSubCompositionSerializer* OwningSubComposition(S3DSceneComposer::Composition* composition) {
  S3DScene::Item* attached = composition ? composition->GetAttachedItem() : nullptr;
  if (!attached || !attached->IsKindOf(&S3DSubCompositionSerializer::m_RuntimeClass)) return nullptr;
  return static_cast<S3DSubCompositionSerializer*>(attached);
}

// Whether a composition made by a sub-composition item is one of its live
// instances or its main instance.
bool IsLiveInstance(S3DSceneComposer::Composition* composition, S3DSubCompositionSerializer* owner) {
  return owner->IsValidInstance(composition) || owner->GetMainInstance() == composition;
}

// Still in a scene: in a parent space of a composition that is no released
// instance (its items keep their spaces in the pool or the released list),
// or a composition that is a live instance.
bool IsInScene(ItemSerializer* item) {
  if (item->GetParentSpace()) {
    auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item->GetComposition());
    S3DSubCompositionSerializer* owner = OwningSubComposition(composition);
    return !owner || IsLiveInstance(composition, owner);
  }
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item);
  S3DSubCompositionSerializer* owner = OwningSubComposition(composition);
  return owner && IsLiveInstance(composition, owner);
}

// A whole item inside an instance of a sub-composition item takes that
// instance with it: the instance is queued for release by its item.
// Otherwise the item leaves its parent space at its composition's next
// flush of the removal queues (a space on the space list, else the item
// list).
bool QueueWholeItemRemoval(ItemSerializer* item) {
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item->GetComposition());
  if (S3DSubCompositionSerializer* owner = OwningSubComposition(composition)) {
    if (!owner->IsValidInstance(composition)) return false;
    owner->DelayReleaseInstance(composition);
    return true;
  }
  S3DSceneComposer::SpaceSerializer* parent = item->GetParentSpace();
  if (!parent || !composition) return false;
  composition->PostDelayRemoveItem(parent, item);
  return true;
}

constexpr int32_t kMaxPushHops = 64;  // items pushing into each other in a ring

// Lets go of the index object under the member's lock (a removal on another
// thread deletes it under that lock), then of the item. The lock is taken
// only while the item still answers that member: a controller of the item
// holding a reference to it goes in the item's base destruction, after the
// member (and its index objects) went.
void ReleaseUnder(Member::InstanceRef& ref, Member* member) {
  {
    ItemSerializer* item = ref.GetRefItem();
    Member::ScopedLock hold(item && member && MemberOf(item) == member ? member : nullptr);
    ref.m_refIndex.SetReference(nullptr);
  }
  ref.Release();
}

}  // namespace

// ---- snapshot record

bool Info::IsEqual(const InstanceInfo& o) const {
  if (m_kind != o.m_kind) return false;
  if (m_kind == kindNone) return true;
  if (m_pItem != o.m_pItem) return false;
  if (m_kind == kindItem) return true;
  if (m_kind == kindEntry && m_iController != o.m_iController) return false;
  return m_iInstance == o.m_iInstance;
}

MSystem::SObject* Info::GetIndexObject() const {
  switch (m_kind) {
    case kindOwn: return m_pInstancing ? m_pInstancing->GetRefIndex(m_iInstance) : nullptr;
    case kindItem: return m_pItem;
    case kindEntry: {
      Controller* c = m_pItem && m_iController >= 0 ? m_pItem->GetController(uint32_t(m_iController)) : nullptr;
      if (c && !S3DInstancingInterfaceOf<S3DInstancingEntryEditInterface>(c)) return c;
      if (!m_pInstancing) return nullptr;
      return m_pInstancing->GetRefIndex(m_iPick >= 0 ? m_pInstancing->GetIndexMapEntry(uint32_t(m_iPick)) : -1);
    }
    default: return nullptr;
  }
}

int32_t Info::ResolvePick(ItemSerializer* item, uint32_t pick, S3DColliderHitObject* hit) {
  for (int32_t hop = 0; hop < kMaxPushHops; ++hop) {
    Init();
    m_pHit = hit;
    if (!item) return 0;
    Member* m = MemberOf(item);
    if (!m) {
      if (!item->GetComposition()) return 0;
      m_kind = kindItem;
      m_pItem = item;
      return kindItem;
    }
    Member::ScopedLock hold(m);
    const int32_t v = m->GetIndexMapEntry(pick);
    if (v < 0) return 0;
    const uint32_t own = m->GetInstanceCount();
    if (uint32_t(v) < own) {
      m_kind = kindOwn;
      m_pInstancing = m;
      m_pItem = item;
      m_iInstance = v;
      m_iPick = int32_t(pick);
      m->GetInstance(uint32_t(v), m_matInstance, m_color);
      return kindOwn;
    }
    int32_t sourceIndex = -1;
    bool gone = false;
    ItemSerializer* source = m->GetInstanceSource(sourceIndex, pick, &gone);
    // The instance of an item deleted since it pushed, or of one taken out
    // of its composition (a delayed removal keeps it alive), names nothing.
    if (gone || (source && source != item && !source->GetComposition())) {
      Init();
      return 0;
    }
    if (!source || source == item) {
      int64_t r = int64_t(v) - own;
      for (uint32_t i = 0; i < item->GetControllerCount(); ++i) {
        S3DInstancingEntryInterface* entry = EnabledEntry(item->GetController(i));
        if (!entry) continue;
        const S4DFloatMatrix* em = nullptr;
        const S3DColor* ec = nullptr;
        const uint32_t n = entry->GetInstances(em, ec);
        if (r < n) {
          m_kind = kindEntry;
          m_pInstancing = m;
          m_pItem = item;
          m_pEntry = entry;
          m_iController = int32_t(i);
          m_iInstance = int32_t(r);
          m_iPick = sourceIndex;
          if (em) m_matInstance = em[r];
          if (ec) m_color = ec[r];
          return kindEntry;
        }
        r -= n;
      }
      return 0;
    }
    if (!MemberOf(source)) {
      if (!source->GetComposition()) return 0;
      m_kind = kindItem;
      m_pItem = source;
      return kindItem;
    }
    // A pushed instance: resolve it in the item that pushed it.
    item = source;
    pick = uint32_t(sourceIndex);
  }
  Init();
  return 0;
}

int32_t Info::ResolveHit(S3DColliderHitObject* hit) {
  ZSLObject* object = hit ? hit->pOwner : nullptr;
  auto* item = object ? static_cast<ItemSerializer*>(object->DynamicCast(&ItemSerializer::m_RuntimeClass)) : nullptr;
  if (!item && object) {
    if (auto* body = static_cast<S3DPhysicsScene::Object*>(object->DynamicCast(&S3DPhysicsScene::Object::m_RuntimeClass))) {
      ZSLObject* owner = body->GetOwnerObject();
      item = owner ? static_cast<ItemSerializer*>(owner->DynamicCast(&ItemSerializer::m_RuntimeClass)) : nullptr;
    }
  }
  if (!item) {
    Init();
    return 0;
  }
  return ResolvePick(item, uint32_t(hit->nUserValue), hit);
}

int32_t Info::GetMemberIndex(int32_t n) const {
  if (m_kind == kindOwn) return n;
  if (m_kind != kindEntry || !m_pInstancing || !m_pItem) return 0;
  int64_t b = m_pInstancing->GetInstanceCount();
  for (int32_t i = 0; i < m_iController && uint32_t(i) < m_pItem->GetControllerCount(); ++i)
    if (S3DInstancingEntryInterface* e = EnabledEntry(m_pItem->GetController(uint32_t(i)))) b += CountOf(e);
  b += n;
  return b > INT32_MAX ? INT32_MAX : int32_t(b);
}

bool Info::Adjust(Member* member, uint32_t index, bool insert) {
  if (!member || member != m_pInstancing) return false;
  int64_t at = index;
  if (m_kind == kindEntry) {
    if (m_iController == -1 || !m_pItem) return false;
    int64_t r = at - member->GetInstanceCount();
    if (r < 0) return false;
    bool found = false;
    for (uint32_t i = 0; i < m_pItem->GetControllerCount(); ++i) {
      S3DInstancingEntryInterface* e = EnabledEntry(m_pItem->GetController(i));
      if (!e) continue;
      if (e == m_pEntry) {
        m_iController = int32_t(i);
        found = true;
        break;
      }
      const uint32_t n = CountOf(e);
      if (r < n) return false;  // inside another supplier's range
      r -= n;
    }
    if (!found) return false;
    at = r;
  } else if (m_kind != kindOwn) {
    return false;
  }
  if (m_iInstance == -1) return false;
  const int32_t before = m_iInstance;
  if (insert) {
    if (m_iInstance >= at) ++m_iInstance;
  } else if (m_iInstance == at) {
    m_iInstance = -1;
  } else if (m_iInstance > at) {
    --m_iInstance;
  }
  m_iPick = -1;
  return m_iInstance != before;
}

bool Info::AdjustForInsert(Member* member, uint32_t index) { return Adjust(member, index, true); }
bool Info::AdjustForRemove(Member* member, uint32_t index) { return Adjust(member, index, false); }

bool Info::GetGlobalSnapshot(S3DVector& position, S3DMatrix& matrix) const {
  if (m_kind == kindNone || !m_pItem) return false;
  S3DMatrix g;
  S3DVector p;
  m_pItem->GetGlobalTransform(g, p);
  if (m_kind == kindItem) {
    position = p;
    matrix = g;
    return true;
  }
  const S4DFloatMatrix& s = m_matInstance;
  position = p + g * S3DVector{s.m[0][3], s.m[1][3], s.m[2][3]};
  matrix = g * S3DMatrix(s.GetLinearPart());
  return true;
}

// ---- the reference pair

// Each link is read and linked under one global-lock section (the
// references' own assignment): an index record or item that another
// thread deletes in between would otherwise be linked after its death.
void Member::InstanceRef::Assign(const InstanceRef& other) {
  m_refIndex = other.m_refIndex;
  m_refItem = other.m_refItem;
}

void Member::InstanceRef::Release() {
  m_refIndex.SetReference(nullptr);
  const MSystem::SSectionHold global(MSystem::g_csmutexGlobal);
  m_refItem.SetReference(nullptr);
}

Member::RefIndex* Member::InstanceRef::RefIndexOf() const {
  MSystem::SObject* target = m_refIndex.GetTarget();
  return target ? static_cast<RefIndex*>(target->DynamicCast(&RefIndex::m_RuntimeClass)) : nullptr;
}

int32_t Member::InstanceRef::GetInstanceIndex() const {
  const RefIndex* r = RefIndexOf();
  return r ? r->m_nIndex : -1;
}

void Member::InstanceRef::SetFromInfo(const InstanceInfo& info) {
  m_refIndex.SetReference(info.GetIndexObject());
  m_refItem = info.m_pItem;
}

bool Member::InstanceRef::GetInstanceLocal(S4DFloatMatrix& matrix, S3DColor& color, const InstanceInfo& info) const {
  if (!m_refIndex.GetTarget() || !GetRefItem() || GetRefItem() != info.m_pItem) return false;
  {
    // The index object is resolved under the member's lock: a removal on
    // another thread deletes it under that lock.
    ScopedLock hold(info.m_pInstancing);
    if (const RefIndex* r = RefIndexOf()) {
      if (!info.m_pInstancing || r->m_nIndex < 0) return false;
      return info.m_pInstancing->GetInstanceAt(uint32_t(r->m_nIndex), matrix, color);
    }
  }
  if (info.m_kind == InstanceInfo::kindItem) {
    matrix = S4DFloatMatrix();
    color = S3DColor{0xFFFFFFFFu, 0};
    return true;
  }
  if (info.m_kind == InstanceInfo::kindEntry) {
    auto* entry = S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(m_refIndex.GetTarget());
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* c = nullptr;
    if (!entry || entry->GetInstances(m, c) == 0 || !m) return false;
    matrix = m[0];
    color = c ? c[0] : S3DColor{0xFFFFFFFFu, 0};
    return true;
  }
  return false;
}

bool Member::InstanceRef::GetInstanceGlobal(S3DMatrix& matrix, S3DVector& position, S3DColor& color,
                                            const InstanceInfo& info) const {
  S4DFloatMatrix local;
  S3DColor instanceColor;
  if (!GetInstanceLocal(local, instanceColor, info)) return false;
  S3DMatrix g;
  S3DVector p;
  ItemSerializer* item = GetRefItem();
  item->GetGlobalTransform(g, p);
  matrix = g * S3DMatrix(local.GetLinearPart());
  position = g * S3DVector{local.m[0][3], local.m[1][3], local.m[2][3]} + p;
  item->GetItemColor(color);
  color *= instanceColor;
  return true;
}

void Member::MakeInstanceRef(InstanceRef& out, ItemSerializer* item, int32_t index) {
  out.m_refIndex.SetReference(GetRefIndex(index));
  out.m_refItem = item;
}

// ---- the reference object

S3DItemInstanceRef::S3DItemInstanceRef(const S3DItemInstanceRef& other)
    : MSystem::SObject(), InstanceRef(other), m_info(other.m_info) {}

constexpr int32_t kMaxResolveAttempts = 8;  // edits racing every attempt: an empty reference

// Resolution and link are two lock sections (a resolution hands the lock
// from member to member and takes none twice): an own instance that another
// thread moved in between would be linked by the index of another
// instance than the snapshot's. Under the link's lock the pick must still
// name the resolved index, else the pick is resolved again; the index
// object is taken and held under that lock, so a removal cannot delete it
// in between.
S3DItemInstanceRef::S3DItemInstanceRef(ItemSerializer* item, uint32_t pick) {
  for (int32_t attempt = 0; attempt < kMaxResolveAttempts; ++attempt) {
    if (!m_info.ResolvePick(item, pick, nullptr)) return;
    Member* member = m_info.m_pInstancing;
    Member::ScopedLock hold(member);
    if (m_info.m_kind == InstanceInfo::kindOwn) {
      const int32_t v = member->GetIndexMapEntry(uint32_t(m_info.m_iPick));
      if (v != m_info.m_iInstance || uint32_t(v) >= member->GetInstanceCount()) continue;
      member->GetInstance(uint32_t(v), m_info.m_matInstance, m_info.m_color);
    }
    SetFromInfo(m_info);
    return;
  }
  m_info.Init();
}

S3DItemInstanceRef::S3DItemInstanceRef(S3DColliderHitObject* hit) {
  if (!m_info.ResolveHit(hit)) return;
  Member::ScopedLock hold(m_info.m_pInstancing);
  SetFromInfo(m_info);
}

S3DItemInstanceRef& S3DItemInstanceRef::operator=(const S3DItemInstanceRef& other) {
  if (this != &other) {
    Assign(other);
    m_info = other.m_info;
  }
  return *this;
}

S3DItemInstanceRef::~S3DItemInstanceRef() { ReleaseUnder(*this, m_info.m_pInstancing); }

Member* S3DItemInstanceRef::GuardingMember() const {
  ItemSerializer* item = GetRefItem();
  Member* member = m_info.m_pInstancing;
  return item && member && MemberOf(item) == member ? member : nullptr;
}

bool S3DItemInstanceRef::IsInstance() const {
  Member::ScopedLock hold(GuardingMember());
  return InstanceRef::IsInstance();
}

int32_t S3DItemInstanceRef::GetInstanceIndex() const {
  Member::ScopedLock hold(GuardingMember());
  return InstanceRef::GetInstanceIndex();
}

// An item still stands in a scene while it has a parent space.
bool S3DItemInstanceRef::CorrectInstance() {
  bool ok = false;
  ItemSerializer* item = GetRefItem();
  if (m_refIndex.GetTarget() && item && item == m_info.m_pItem && IsInScene(item)) {
    // The index object is resolved under the member's lock (see
    // GetInstanceLocal).
    Member::ScopedLock hold(m_info.m_pInstancing);
    const Member::RefIndex* r = RefIndexOf();
    switch (m_info.m_kind) {
      case InstanceInfo::kindOwn:
        if (m_info.m_iInstance == -1 || !m_info.m_pInstancing) break;
        m_info.m_pHit = nullptr;
        m_info.m_iPick = -1;
        if (r) {
          m_info.m_iInstance = r->m_nIndex;
          m_info.m_pInstancing->GetInstance(uint32_t(r->m_nIndex), m_info.m_matInstance, m_info.m_color);
        }
        ok = true;
        break;
      case InstanceInfo::kindEntry: {
        if (m_info.m_iController == -1 || m_info.m_iInstance == -1 || item->GetControllerCount() == 0) break;
        int32_t at = -1;
        for (uint32_t i = 0; i < item->GetControllerCount(); ++i)
          if (S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(item->GetController(i)) == m_info.m_pEntry)
            at = int32_t(i);
        if (at < 0) break;
        m_info.m_iController = at;
        m_info.m_pHit = nullptr;
        m_info.m_iPick = -1;
        if (r) m_info.m_iInstance = r->m_nIndex;
        const S4DFloatMatrix* em = nullptr;
        const S3DColor* ec = nullptr;
        const uint32_t n = m_info.m_pEntry->GetInstances(em, ec);
        if (m_info.m_iInstance >= 0 && uint32_t(m_info.m_iInstance) < n) {
          if (em) m_info.m_matInstance = em[m_info.m_iInstance];
          if (ec) m_info.m_color = ec[m_info.m_iInstance];
        }
        ok = true;
        break;
      }
      default:
        m_info.m_pHit = nullptr;
        ok = true;
        break;
    }
  }
  if (!ok) ReleaseUnder(*this, m_info.m_pInstancing);
  return ok;
}

bool S3DItemInstanceRef::DeleteInstance() {
  if (!m_refIndex.GetTarget()) return false;
  ItemSerializer* item = GetRefItem();
  Member* m = m_info.m_pInstancing;
  bool ok = false;
  InvalidateStaticCollisionOf(item);
  // The hit the reference came from names the instance no more.
  if (m_info.m_pHit) {
    m_info.m_pHit->pOwner = nullptr;
    m_info.m_pHit->nUserValue = 0;
    m_info.m_pHit = nullptr;
  }
  if (m_info.m_kind == InstanceInfo::kindOwn && m && item) {
    Member::ScopedLock hold(m);
    const Member::RefIndex* r = RefIndexOf();
    if (r && r->m_nIndex >= 0) {
      m->RemoveInstance(uint32_t(r->m_nIndex), item);
      ok = true;
    }
  } else if (m_info.m_kind == InstanceInfo::kindEntry && m && item && m_info.m_iController >= 0) {
    Member::ScopedLock hold(m);
    // The supplier is found again by its address (controllers before it may
    // have gone or come since the pick): the recorded position may now hold
    // another controller, which must not be removed.
    int32_t at = -1;
    for (uint32_t i = 0; i < item->GetControllerCount() && at < 0; ++i)
      if (S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(item->GetController(i)) == m_info.m_pEntry)
        at = int32_t(i);
    if (at >= 0) m_info.m_iController = at;
    // The member-wide index is taken before the supplier changes.
    const int32_t b = m_info.GetMemberIndex(m_info.m_iInstance);
    Controller* c = at >= 0 ? item->GetController(uint32_t(at)) : nullptr;
    if (c) {
      if (auto* edit = S3DInstancingInterfaceOf<S3DInstancingEntryEditInterface>(c))
        edit->RemoveEntryInstance(uint32_t(m_info.m_iInstance));
      else
        item->RemoveController(uint32_t(m_info.m_iController));
      if (b >= 0) {
        m->ShiftForRemove(uint32_t(b));
        for (uint32_t i = 0; i < item->GetControllerCount(); ++i)
          if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(item->GetController(i)))
            p->OnRemoveInstance(m, uint32_t(b));
      }
      ok = true;
    }
  } else if (m_info.m_kind == InstanceInfo::kindItem && item) {
    ok = QueueWholeItemRemoval(item);
  }
  if (ok) ReleaseUnder(*this, m);
  return ok;
}

}  // namespace MirelGL
