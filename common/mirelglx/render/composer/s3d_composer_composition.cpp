// S3DSceneComposer::Composition (s3d_composer_composition.h): the name map,
// paths, removals, the scene look-up, transforms and broadcasts. Playback
// is in s3d_composer_composition_playback.cpp.
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_inverse.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"

namespace MirelGL {

using Composition = S3DSceneComposer::Composition;
using ItemSerializer = S3DSceneComposer::ItemSerializer;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;

namespace {

constexpr char16_t kSeparator = u'\\';

const char16_t* FindChar(const char16_t* p, char16_t c) {
  for (; *p; ++p)
    if (*p == c) return p;
  return nullptr;
}

MSystem::SString Slice(const char16_t* begin, const char16_t* end) {
  MSystem::SString s;
  s.SetString(begin, static_cast<uint32_t>(end - begin));
  return s;
}

// Walks along nested compositions in one direction count their levels
// here, per thread, so a cycle ends after the cap.
thread_local int t_broadcastDepth = 0;

class DepthGuard {
 public:
  DepthGuard() { ++t_broadcastDepth; }
  ~DepthGuard() { --t_broadcastDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return !SceneLimits::WithinCap(t_broadcastDepth, SceneLimits::kMaxCompositionNesting); }
};

}  // namespace

// --- runtime class: own class first, then the space serializer's answers

ZSLRuntimeClass Composition::m_RuntimeClass = {"MirelGL::S3DSceneComposer::Composition",
                                               &SpaceSerializer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* Composition::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Composition::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Composition::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || SpaceSerializer::IsKindOf(rc);
}
ZSLObject* Composition::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  return SpaceSerializer::DynamicCast(rc);
}

// --- life

Composition::Composition(S3DSceneComposer* composer, CompositionInfo* definition, Composition* parent,
                         uint32_t flags)
    : SpaceSerializer(u"composition", &kSpaceChain),
      m_pComposer(composer),
      m_pParent(parent),
      m_definition(definition),
      m_fEmbedded(flags != 0),
      m_nMsPerFrame(kDefaultMsPerFrame) {
  S3DScene::Space::SetFlags(kCompositionFlag, 0);
  if (definition) {
    // A step past the 32-bit range (a huge scale over a small rate) is
    // the longest one, not a wrapped, negative one.
    const uint64_t fps = definition->GetFramesPerSec();
    const uint64_t ms = fps ? uint64_t{1000} * definition->GetFrameScale() / fps : 0;
    m_nMsPerFrame = static_cast<int32_t>(std::min<uint64_t>(ms, INT32_MAX));
  }
}

Composition::~Composition() {
  m_userObject.reset();
  // Requests only: the objects in them are named, children or released.
  m_spaceRemovals.Clear();
  m_itemRemovals.Clear();
  m_names.RemoveAll();
  m_released.RemoveAll();
  m_attachedItem = nullptr;
  m_boundScene = nullptr;
  m_definition = nullptr;
}

S3DSceneComposer::CompositionInfo* Composition::GetDefinition() const { return m_definition.Get(); }

S3DScene::Item* Composition::GetAttachedItem() const { return m_attachedItem.Get(); }

// --- script user object

void Composition::SetUserObject(Vantor::LObject* object) {
  auto record = std::make_unique<UserObject>();
  record->m_kind = UserObject::kindValue;
  record->m_value = Vantor::LValue(object);
  m_userObject = std::move(record);
}

void Composition::SetUserObject(Kavren::KSObject* object, Kavren::KSContext* context) {
  // The reference keeps its context, which releases it.
  m_userObject.reset(new UserObject{UserObject::kindEngineRef, Kavren::ReleaseObjectRef(object, context), {}});
}

void Composition::SetUserObject(const UserObject& record) {
  if (&record == m_userObject.get()) return;
  Kavren::KSObject* object = record.m_engineRef.Get();
  if (object) Kavren::KSObject::AddRef(object);
  m_userObject.reset(
      new UserObject{record.m_kind, Kavren::ReleaseObjectRef(object, record.m_engineRef.GetContext()), record.m_value});
}

Vantor::LPtr<Vantor::LObject> Composition::GetUserObject() const {
  return m_userObject ? m_userObject->m_value.GetObject() : Vantor::LPtr<Vantor::LObject>();
}

// --- scene and transforms

S3DScene* Composition::GetScene() const {
  // The parent is fixed at construction, so the parent chain cannot close
  // a loop (only name maps can) and is walked whole: a composition deeper
  // than the nesting cap still finds its top's scene.
  const Composition* top = this;
  for (const Composition* c = this; c; c = c->m_pParent) {
    if (S3DScene* bound = c->m_boundScene.Get()) return bound;
    top = c;
  }
  // The outermost composition's run-time parents decide.
  return top->S3DScene::Space::GetScene();
}

void Composition::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  SpaceSerializer::GetParentTransform(matrix, position);
}

void Composition::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  // The serializers' loop, which asks this level below.
  SpaceSerializer::GetGlobalTransform(matrix, position);
}

S3DScene::Space* Composition::GetGlobalTransformLevel(S3DMatrix& matrix, S3DVector& position) {
  S3DScene::Item* item = GetAttachedItem();
  if (!item) return SpaceSerializer::GetGlobalTransformLevel(matrix, position);
  // Placed on the item: its global transform, then the base, then the local
  // (the whole answer: the item asks its own parents).
  item->GetGlobalTransformFor(matrix, position, nullptr);
  position = matrix * GetBasePosition() + position;
  matrix = matrix * GetBaseMatrix();
  position = matrix * S3DScene::Space::GetLocalPosition() + position;
  matrix = matrix * S3DScene::Space::GetLocalMatrix();
  return nullptr;
}

S3DVector Composition::GetGlobalPosition() {
  if (!GetAttachedItem()) return SpaceSerializer::GetGlobalPosition();
  S3DMatrix matrix;
  S3DVector position;
  GetGlobalTransform(matrix, position);
  return position;
}

S3DScene::Space* Composition::GetTransformIn(S3DMatrix& matrix, S3DVector& position, S3DScene::Space* space) {
  GetGlobalTransform(matrix, position);
  if (!space) return nullptr;
  S3DMatrix frame;
  S3DVector origin;
  space->GetGlobalTransform(frame, origin);
  S3DMatrix inverse;
  if (!CofactorInverse(frame, inverse)) {
    // No frame to express it in: the zero transform, as the serializers
    // give (0 x NaN would be NaN).
    matrix = S3DMatrix(0.0, 0.0, 0.0);
    position = S3DVector();
    return nullptr;
  }
  matrix = inverse * matrix;
  position = inverse * (position - origin);
  return nullptr;
}

// --- broadcasts

void Composition::BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object) {
  DepthGuard depth;
  if (depth.TooDeep()) return;
  SpaceSerializer::BroadcastPreOrder(argument, record, object);
}

void Composition::BroadcastPostOrder(intptr_t argument, intptr_t argument2) {
  DepthGuard depth;
  if (depth.TooDeep()) return;
  SpaceSerializer::BroadcastPostOrder(argument, argument2);
}

// --- the name map

void Composition::AddItemChildOf(SpaceSerializer* owner, ItemSerializer* object, const char16_t* name) {
  if (!owner || !object) return;
  if (name && *name)
    AddNamedItem(name, object);
  else
    owner->m_children.Add(object);
  SpaceSerializer* target = owner->GetRepresentedSpace() ? owner->GetRepresentedSpace() : owner;
  if (auto* space = dynamic_cast<S3DScene::Space*>(object))
    target->AddSpace(space);
  else if (auto* item = dynamic_cast<S3DScene::Item*>(object))
    target->AddItem(item);
  object->NotifyAll(this);
}

void Composition::AddNamedItem(const char16_t* name, ItemSerializer* object) {
  if (!object) return;
  MSystem::SString unique(name ? name : u"");
  MakeUniqueName(unique);
  object->SetName(unique.GetString());
  m_names.Insert(unique.GetString(), object);
}

namespace {

uint32_t BaseLength(const MSystem::SString& name) {
  // Trailing digits go while more than one character remains.
  uint32_t length = name.GetTextLength();
  const char16_t* text = name.GetString();
  while (length > 1 && text[length - 1] >= u'0' && text[length - 1] <= u'9') --length;
  return length;
}

}  // namespace

void Composition::MakeUniqueName(MSystem::SString& name) const {
  auto isFree = [](const char16_t* candidate, const void* set) {
    const auto& names = *static_cast<const MSystem::SStrSortObjectArray<ItemSerializer>*>(set);
    const int32_t i = names.FindIndex(candidate);
    return i < 0 || !names.GetValueAt(static_cast<uint32_t>(i));
  };
  if (isFree(name.GetString(), &m_names)) return;
  uint64_t& next = m_uniqueFrom.try_emplace(std::u16string(name.GetString(), BaseLength(name)), 1).first->second;
  MakeUniqueNameIn(name, isFree, &m_names, &next);
}

void Composition::ForgetUniqueNameCounts() { m_uniqueFrom.clear(); }

void Composition::MakeUniqueNameIn(MSystem::SString& name, bool (*isFree)(const char16_t*, const void*),
                                   const void* set, uint64_t* next) {
  if (isFree(name.GetString(), set)) return;
  MSystem::SString base;
  base.SetString(name.GetString(), static_cast<int32_t>(BaseLength(name)));
  // A 64-bit counter: the search never runs out and so never hands out a
  // taken name.
  for (uint64_t n = next ? *next : 1;; ++n) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    MSystem::SString candidate(base);
    candidate += MSystem::SString(digits);
    if (isFree(candidate.GetString(), set)) {
      name = candidate;
      if (next) *next = n;
      return;
    }
  }
}

int32_t Composition::FindNameIndexOf(const ItemSerializer* object) const {
  if (!object) return -1;
  for (uint32_t i = 0; i < m_names.GetLength(); ++i)
    if (m_names.GetValueAt(i) == object) return static_cast<int32_t>(i);
  return -1;
}

int32_t Composition::RenameItem(ItemSerializer* object, const char16_t* name) {
  const int32_t own = FindNameIndexOf(object);
  if (own < 0) return 1;
  const int32_t other = m_names.FindIndex(name ? name : u"");
  if (other >= 0 && other != own) return 1;
  m_names.GetData()[own]->m_pValue = nullptr;
  m_names.RemoveAt(static_cast<uint32_t>(own));
  ForgetUniqueNameCounts();
  object->SetName(name);
  m_names.Insert(name ? name : u"", object);
  return 0;
}

void Composition::RemoveName(ItemSerializer* object) {
  const int32_t i = FindNameIndexOf(object);
  if (i < 0) return;
  m_names.GetData()[i]->m_pValue = nullptr;
  m_names.RemoveAt(static_cast<uint32_t>(i));
  ForgetUniqueNameCounts();
}

const char16_t* Composition::GetItemName(ItemSerializer* object) const {
  if (!object || !object->GetName()) return nullptr;
  const int32_t i = FindNameIndexOf(object);
  return i < 0 ? nullptr : m_names.GetTagAt(static_cast<uint32_t>(i)).GetString();
}

// --- paths

ItemSerializer* Composition::FindItemByPath(const char16_t* path) const { return FindByPath(path, 0); }

ItemSerializer* Composition::FindByPath(const char16_t* path, int depth) const {
  const Composition* c = this;
  if (!path) {
    // The entry with the empty name, climbing the parents.
    for (; c && SceneLimits::WithinCap(depth, SceneLimits::kMaxCompositionNesting); c = c->m_pParent, ++depth)
      if (ItemSerializer* hit = c->m_names.Find(u"")) return hit;
    return nullptr;
  }
  for (;;) {
    if (!SceneLimits::WithinCap(depth, SceneLimits::kMaxCompositionNesting)) return nullptr;
    const char16_t* p = path;
    // A leading separator asks the enclosing compositions first. The
    // parent tried with the rest after the first one has tried all that
    // the rest after any later one would try (the same parents, then the
    // same name), so one try stands for the whole run; retrying per
    // separator grows as the binomial of the run's length and the depth.
    if (*p == kSeparator) {
      ++p;
      if (c->m_pParent)
        if (ItemSerializer* hit = c->m_pParent->FindByPath(p, depth + 1)) return hit;
      while (*p == kSeparator) ++p;
    }
    if (!*p) return nullptr;
    const char16_t* sep = FindChar(p + 1, kSeparator);
    if (!sep) {
      if (ItemSerializer* hit = c->m_names.Find(p)) return hit;
    } else {
      MSystem::SString name = Slice(p, sep);
      if (ItemSerializer* hit = c->m_names.Find(name.GetString())) {
        // Only compositions open a level.
        auto* nested = dynamic_cast<Composition*>(hit);
        return nested ? nested->FindByPath(sep + 1, depth + 1) : nullptr;
      }
    }
    // Not here: the same path in the enclosing composition.
    c = c->m_pParent;
    if (!c) return nullptr;
    path = p;
    ++depth;
  }
}

S3DScene::Space* Composition::FindSpace(const char16_t* path) const {
  if (!path) return nullptr;
  const Composition* c = this;
  for (int depth = 0; SceneLimits::WithinCap(depth, SceneLimits::kMaxCompositionNesting); ++depth) {
    const char16_t* p = path;
    while (*p && *p != kSeparator && *p != u'@') ++p;
    MSystem::SString name = Slice(path, p);
    ItemSerializer* hit = c->m_names.Find(name.GetString());
    if (!*p) {
      auto* space = dynamic_cast<SpaceSerializer*>(hit);
      return space ? space->GetRepresentedSpace() : nullptr;
    }
    if (*p == u'@') {
      auto* common = dynamic_cast<ItemCommonSerializer*>(hit);
      auto* model = common ? dynamic_cast<S3DScene::ModelItem*>(common->GetItem()) : nullptr;
      ZSLObject* object = model ? model->GetModel() : nullptr;
      auto* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
      if (!vb || !vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) return nullptr;
      return static_cast<S3DModelBuffer*>(vb)->GetBoneAs(p + 1);
    }
    c = dynamic_cast<Composition*>(hit);
    if (!c) return nullptr;
    path = p + 1;
  }
  return nullptr;
}

void Composition::Enumerate(MSystem::SObjectArray<MSystem::SString>* paths,
                            MSystem::SPointerArray<ItemSerializer>* items, const ZSLRuntimeClass* rc,
                            const char16_t* prefix, int depth) const {
  if (!SceneLimits::WithinCap(depth, SceneLimits::kMaxCompositionNesting)) return;
  for (uint32_t i = 0; i < m_names.GetLength(); ++i) {
    ItemSerializer* object = m_names.GetValueAt(i);
    if (!object) continue;
    const char16_t* name = m_names.GetTagAt(i).GetString();
    MSystem::SString path = prefix && *prefix ? MSystem::SString(prefix).CombinePath(name) : MSystem::SString(name);
    if (!rc || object->IsKindOf(rc)) {
      if (paths) paths->Add(new MSystem::SString(path));
      if (items) items->Add(object);
    }
    if (auto* nested = dynamic_cast<Composition*>(object))
      nested->Enumerate(paths, items, rc, path.GetString(), depth + 1);
  }
}

void Composition::EnumeratePaths(MSystem::SObjectArray<MSystem::SString>& out, const char16_t* prefix) const {
  Enumerate(&out, nullptr, nullptr, prefix, 0);
}

void Composition::EnumerateItemPaths(MSystem::SObjectArray<MSystem::SString>& out, const ZSLRuntimeClass* rc,
                                     const char16_t* prefix) const {
  Enumerate(&out, nullptr, rc, prefix, 0);
}

void Composition::EnumerateItems(MSystem::SPointerArray<ItemSerializer>& out, const ZSLRuntimeClass* rc) const {
  Enumerate(nullptr, &out, rc, nullptr, 0);
}

// --- removals

int32_t Composition::RemoveObject(SpaceSerializer* owner, ItemSerializer* object, Removal how) {
  if (!owner || !object) return 1;
  SpaceSerializer* target = owner->GetRepresentedSpace() ? owner->GetRepresentedSpace() : owner;
  if (auto* space = dynamic_cast<S3DScene::Space*>(object))
    target->RemoveSpace(space);
  else if (auto* item = dynamic_cast<S3DScene::Item*>(object))
    target->RemoveItem(item);
  if (how != Removal::release) {
    // A request left for a deleted object, or for one that now is the
    // caller's, would reach freed memory: requests naming the object or
    // anything it owns (as owner or as object) go.
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    if (m_itemRemovals.GetLength() || m_spaceRemovals.GetLength()) {
      std::unordered_set<const ItemSerializer*> branch;
      CollectBranch(object, branch);
      for (auto* queue : {&m_itemRemovals, &m_spaceRemovals})
        for (uint32_t i = queue->GetLength(); i-- > 0;)
          if (branch.count((*queue)[i].object) || branch.count((*queue)[i].owner)) queue->RemoveAt(i);
    }
  }
  const int32_t named = FindNameIndexOf(object);
  if (named >= 0) {
    if (how != Removal::remove) m_names.GetData()[named]->m_pValue = nullptr;
    m_names.RemoveAt(static_cast<uint32_t>(named));
    ForgetUniqueNameCounts();
  } else {
    const int32_t child = owner->m_children.IndexOf(object);
    if (child < 0) return 1;
    if (how == Removal::remove)
      owner->m_children.RemoveAt(static_cast<uint32_t>(child));
    else
      owner->m_children.MSystem::SArray<ItemSerializer*>::RemoveAt(static_cast<uint32_t>(child));
  }
  if (how == Removal::release) m_released.Add(object);
  return 0;
}

void Composition::CollectBranch(const ItemSerializer* root, std::unordered_set<const ItemSerializer*>& branch) {
  // No depth cap: a request left for an object deeper than a cap would
  // outlive it. The set ends a walk through a name cycle.
  std::vector<const ItemSerializer*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    const ItemSerializer* node = pending.back();
    pending.pop_back();
    if (!branch.insert(node).second) continue;
    if (const auto* space = dynamic_cast<const SpaceSerializer*>(node))
      for (uint32_t i = 0; i < space->GetChildCount(); ++i)
        if (const ItemSerializer* child = space->GetChild(i)) pending.push_back(child);
    if (const auto* nested = dynamic_cast<const Composition*>(node))
      for (uint32_t i = 0; i < nested->m_names.GetLength(); ++i)
        if (const ItemSerializer* named = nested->m_names.GetValueAt(i)) pending.push_back(named);
  }
}

int32_t Composition::RemoveChild(SpaceSerializer* owner, ItemSerializer* object) {
  return RemoveObject(owner, object, Removal::remove);
}

int32_t Composition::ReleaseChild(SpaceSerializer* owner, ItemSerializer* object) {
  return RemoveObject(owner, object, Removal::release);
}

int32_t Composition::DetachChild(SpaceSerializer* owner, ItemSerializer* object) {
  return RemoveObject(owner, object, Removal::detach);
}

void Composition::PostDelayRemoveItem(SpaceSerializer* owner, ItemSerializer* object) {
  if (!object) return;
  auto* space = dynamic_cast<S3DScene::Space*>(object);
  QueueRemoval(space ? m_spaceRemovals : m_itemRemovals, {owner, object, space});
}

void Composition::QueueRemoval(MSystem::SArray<RemovalRequest>& queue, const RemovalRequest& request) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < queue.GetLength(); ++i)
    if (queue[i].owner == request.owner && queue[i].object == request.object) return;
  queue.Add(request);
}

void Composition::FlushQueue(MSystem::SArray<RemovalRequest>& queue) {
  for (uint32_t i = 0; i < queue.GetLength(); ++i) {
    const RemovalRequest r = queue[i];
    RemoveObject(r.owner, r.object, Removal::release);
  }
  queue.Clear();
}

void Composition::FlushRemovalQueues() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Items first, so that none is taken from a space already gone.
  FlushQueue(m_itemRemovals);
  FlushQueue(m_spaceRemovals);
}

uint32_t Composition::GetQueuedRemovalCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_itemRemovals.GetLength() + m_spaceRemovals.GetLength();
}

}  // namespace MirelGL
