// The dynamic model item: its animator list, model and collision settings,
// pose updates and drawing. The physics step is in
// s3d_dynamic_model_item_physics.cpp.
#include "common/mirelgl/model/s3d_dynamic_model_item.h"

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DDynamicModelItem, "MirelGL::S3DDynamicModelItem")

namespace {

// The item's lock for a scope.
using ItemLock = MSystem::SObjectLockHold<S3DScene::Item>;

// The model buffer's own object root is its render buffer's: casts go
// through it.
S3DModelBuffer* AsModelBuffer(ZSLObject* object) {
  ZSLObject* cast = object ? object->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DModelBuffer*>(static_cast<S3DRenderBufferInterface*>(cast)) : nullptr;
}

MSystem::SObject* ObjectOf(S3DModelBuffer* model) { return static_cast<S3DRenderBufferInterface*>(model); }

}  // namespace

S3DDynamicModelItem::S3DDynamicModelItem() {
  m_nDrawLayer = kItemKind;
  m_nFlags |= itemUpdateFrame;
}

S3DDynamicModelItem::~S3DDynamicModelItem() {
  {
    ItemLock lock(this);
    DeleteAnimators(m_pListener != nullptr);
    m_animators.FreeStorage();
  }
  m_nFlags &= ~(itemRender | itemCollision);
  ForgetModelBuffer();
  m_model.ReleaseReference();
  m_collisionModel.ReleaseReference();
}

S3DModelBuffer* S3DDynamicModelItem::GetModelBuffer() const {
  return AsModelBuffer(GetModel());
}

void S3DDynamicModelItem::ForgetModelBuffer() {
  if (MSystem::SObject* target = m_ownedModelBuffer.GetTarget()) {
    S3DModelBuffer* model = AsModelBuffer(target);
    if (model && model->GetOwnerItem() == this) model->SetOwnerItem(nullptr);
  }
  m_ownedModelBuffer.ReleaseReference();
}

// ---------------------------------------------------------------- slots

void S3DDynamicModelItem::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  if (m_fAutoAnimate) UpdateAnimators(scene, elapsedMs);
  if (m_fPhysicsEnabled && elapsedMs != 0) {
    AddPhysicsTime(elapsedMs);
    if (scene) scene->OnTimersNotified(GetOwnerSpace());
  }
}

void S3DDynamicModelItem::OnUpdateFrame(S3DScene*) {
  if (S3DModelBuffer* model = GetModelBuffer()) UpdatePose(model);
}

void S3DDynamicModelItem::Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) {
  if (S3DModelBuffer* model = GetModelBuffer()) {
    ItemLock lock(this);
    const ZSLLockHold<S3DModelBuffer> modelLock(model);
    if (model->IsBoneMatrixDirty()) model->UpdateBoneMatrices();
  }
  ModelItem::Draw(scene, rc, a, b);
}

void S3DDynamicModelItem::SetModel(ZSLObject* object) {
  ForgetModelBuffer();
  ModelItem::SetModel(object);
  S3DModelBuffer* model = AsModelBuffer(object);
  if (!model) return;
  m_nFlags |= itemTimer | itemUpdateFrame;
  model->SetOwnerItem(static_cast<S3DScene::Item*>(this));
  m_ownedModelBuffer.SetReference(ObjectOf(model));
}

void S3DDynamicModelItem::ReleaseModel() {
  {
    ItemLock lock(this);
    if (m_animators.GetLength()) DeleteAnimators(m_pListener != nullptr);
  }
  m_nFlags &= ~(itemRender | itemCollision);
  ForgetModelBuffer();
  m_model.ReleaseReference();
  m_collisionModel.ReleaseReference();
}

bool S3DDynamicModelItem::BuildCollision() {
  m_collision.ClearBuffer();
  m_fCollisionBuilt = false;
  if (ZSLObject* model = GetCollisionModel()) {
    StampCollisionClasses();
    AddGeometryOf(model, m_collision);
    m_fCollisionBuilt = true;
  }
  S3DModelBuffer* model = GetModelBuffer();
  if (!m_nMarkerCollisionKinds || !model) return m_fCollisionBuilt;
  StampCollisionClasses();
  // Markers are placed in the item's own space, as the collision model's
  // geometry: the placement above the bones.
  const S3DModelBoneSpace& placement = model->GetPlacementSpace();
  m_collision.PushTransformation();
  m_collision.AppendMatrixTransformation(placement.GetLocalMatrix(), placement.GetLocalPosition());
  for (int32_t kind = 0; kind < S3DModelData::MarkerInfo::kTypeCount; ++kind)
    if (m_nMarkerCollisionKinds & (uint32_t{1} << kind)) model->AddMarkerColliders(&m_collision, kind, nullptr, 0, nullptr);
  m_collision.PopTransformation();
  m_fCollisionBuilt = true;
  return true;
}

void S3DDynamicModelItem::DrawCollision(S3DScene* scene, S3DCollision* set) {
  ModelItem::DrawCollision(scene, set);
  S3DModelBuffer* model = GetModelBuffer();
  if (!set || !model || !(m_physics.flags & physicsSceneCollision) || set == &m_physicsCollision ||
      set == &m_collision)
    return;
  ItemLock lock(this);
  uint32_t added = 0;
  const uint32_t bits = FillPhysicsCollision(model, kBonePhysicsClass, &added);
  if (!added) return;
  set->SetUserClassesMask(bits);
  set->AddColliderObject(&m_physicsCollision, nullptr, 0);
}

uint32_t S3DDynamicModelItem::FillPhysicsCollision(S3DModelBuffer* model, uint32_t userClasses, uint32_t* added) {
  m_physicsCollision.ClearBuffer();
  m_physicsCollision.ResetTransformation();
  m_physicsCollision.SetUserClassesMask(userClasses);
  uint32_t count = 0, bits = 0;
  const uint32_t n = model->GetMarkerCount();
  for (uint32_t i = 0; i < n; ++i) {
    const S3DModelData::MarkerInfo* marker = model->GetMarkerAt(i);
    if (!marker || marker->type != kPhysicsMarkerKind) continue;
    const uint32_t before = m_physicsCollision.GetEntryCount();
    bits |= model->AddMarkerCollider(&m_physicsCollision, marker, kPhysicsMarkerSegments);
    if (m_physicsCollision.GetEntryCount() > before) ++count;
  }
  *added = count;
  return bits;
}

// ---------------------------------------------------------------- notifications

void S3DDynamicModelItem::NotifyAnimatorsUpdated() {
  if (m_pListener) m_pListener->OnAnimatorsUpdated(this);
}

void S3DDynamicModelItem::NotifyAnimatorAttached(PoseAnimator* animator) {
  if (m_pListener) m_pListener->OnAnimatorAttached(this, animator);
}

void S3DDynamicModelItem::NotifyAnimatorDetached(PoseAnimator* animator, int32_t reason) {
  if (m_pListener) m_pListener->OnAnimatorDetached(this, animator, reason);
}

void S3DDynamicModelItem::TellDetached(PoseAnimator* animator, int32_t reason) {
  // A listener that removes or detaches the animator it is being told of
  // is not told again (it would be told without end).
  if (m_leaving.IndexOf(animator) >= 0) return;
  m_leaving.Add(animator);
  NotifyAnimatorDetached(animator, reason);
  const int32_t i = m_leaving.IndexOf(animator);
  if (i >= 0) m_leaving.RemoveAt(static_cast<uint32_t>(i));
}

bool S3DDynamicModelItem::SetAnimatorListener(AnimatorListener* listener) {
  ItemLock lock(this);
  m_pListener = listener;
  return true;
}

bool S3DDynamicModelItem::RemoveAnimatorListener(AnimatorListener* listener) {
  ItemLock lock(this);
  if (listener != m_pListener) return false;
  m_pListener = nullptr;
  return true;
}

// ---------------------------------------------------------------- animators

uint32_t S3DDynamicModelItem::GetLayerIndex(int32_t layer) {
  ItemLock lock(this);
  const uint32_t n = m_animators.GetLength();
  for (uint32_t i = 0; i < n; ++i)
    if (const PoseAnimator* a = m_animators[i]; a && a->GetLayer() >= layer) return i;
  return n;
}

void S3DDynamicModelItem::AddAnimator(PoseAnimator* animator) {
  if (!animator) return;
  ItemLock lock(this);
  if (m_animators.IndexOf(animator) >= 0) return;
  m_animators.InsertAt(GetLayerIndex(animator->GetLayer()), animator);
  NotifyAnimatorAttached(animator);
}

bool S3DDynamicModelItem::RemoveAnimator(PoseAnimator* animator) {
  if (!animator) return false;
  ItemLock lock(this);
  if (m_animators.IndexOf(animator) < 0) return false;
  TellDetached(animator, detachRemoved);
  // The listener may have taken it out already.
  const int32_t i = m_animators.IndexOf(animator);
  if (i >= 0) m_animators.RemoveAt(static_cast<uint32_t>(i));
  return true;
}

void S3DDynamicModelItem::DeleteAnimators(bool notify) {
  if (notify && m_animators.GetLength()) {
    // The listener may take animators out from its notice, closing the
    // list up: each one listed now is told of while it is still listed.
    MSystem::SPointerArray<PoseAnimator> listed;
    for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
      if (PoseAnimator* a = m_animators[i]) listed.Add(a);
    for (uint32_t i = 0; i < listed.GetLength(); ++i)
      if (m_animators.IndexOf(listed[i]) >= 0) TellDetached(listed[i], detachRemoved);
  }
  m_animators.RemoveAll();
}

void S3DDynamicModelItem::RemoveAllAnimators() {
  ItemLock lock(this);
  DeleteAnimators(m_pListener != nullptr);
}

S3DDynamicModelItem::PoseAnimator* S3DDynamicModelItem::DetachAnimator(PoseAnimator* animator) {
  if (!animator) return nullptr;
  ItemLock lock(this);
  if (m_animators.IndexOf(animator) < 0) return nullptr;
  TellDetached(animator, detachDetached);
  const int32_t i = m_animators.IndexOf(animator);
  if (i < 0) return nullptr;  // the listener removed (and deleted) it
  m_animators.GetData()[i] = nullptr;  // out without deleting
  m_animators.RemoveAt(static_cast<uint32_t>(i));
  return animator;
}

S3DDynamicModelItem::PoseAnimator* S3DDynamicModelItem::FindAnimator(int32_t layer) {
  ItemLock lock(this);
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
    if (PoseAnimator* a = m_animators[i]; a && a->GetLayer() == layer) return a;
  return nullptr;
}

uint32_t S3DDynamicModelItem::GetAnimatorCount() {
  ItemLock lock(this);
  return m_animators.GetLength();
}

S3DDynamicModelItem::PoseAnimator* S3DDynamicModelItem::GetAnimatorAt(uint32_t index) {
  ItemLock lock(this);
  return m_animators.GetAt(index);
}

void S3DDynamicModelItem::FinishAnimators() {
  ItemLock lock(this);
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
    if (PoseAnimator* a = m_animators[i]) a->Finish(this);
  if (S3DModelBuffer* model = GetModelBuffer()) {
    UpdatePose(model);
    UpdateGlobalTransform();
  }
}

void S3DDynamicModelItem::StopAnimators() {
  ItemLock lock(this);
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
    if (PoseAnimator* a = m_animators[i]) a->Stop(this);
}

void S3DDynamicModelItem::RemoveDiscardableAnimators() {
  ItemLock lock(this);
  for (uint32_t i = 0; i < m_animators.GetLength();) {
    PoseAnimator* a = m_animators[i];
    if (!a || !a->IsDiscardable()) {
      ++i;
      continue;
    }
    TellDetached(a, detachDiscarded);
    // Gone already when the listener took it out; slot i then holds the next.
    // Found in front of slot i, the listener took animators out in front of
    // it: the next one is in its slot.
    const int32_t j = m_animators.IndexOf(a);
    if (j >= 0) {
      m_animators.RemoveAt(static_cast<uint32_t>(j));
      if (static_cast<uint32_t>(j) < i) i = static_cast<uint32_t>(j);
    }
  }
}

bool S3DDynamicModelItem::HasDiscardableAnimator() {
  ItemLock lock(this);
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
    if (PoseAnimator* a = m_animators[i]; a && a->IsDiscardable()) return true;
  return false;
}

void S3DDynamicModelItem::UpdateAnimators(S3DScene* scene, uint32_t elapsedMs) {
  ItemLock lock(this);
  if (!m_animators.GetLength()) {
    S3DModelBuffer* model = GetModelBuffer();
    if (model && HasPhysics(model)) {
      NotifyAnimatorsUpdated();
      if (scene) scene->OnTimersNotified(GetOwnerSpace());
    }
    return;
  }
  // A follow-on inserted by an Update moves the animators behind it one
  // slot on; the ones pushed past the first n wait for the next tick.
  const uint32_t n = m_animators.GetLength();
  for (uint32_t c = 0; c < n && c < m_animators.GetLength(); ++c) {
    PoseAnimator* a = m_animators[c];
    if (!a || !a->Update(this, elapsedMs)) continue;
    // a may have left the list (and died) through the listener while it
    // inserted a follow-on: only what is still listed is ours to delete.
    if (m_animators.IndexOf(a) < 0) continue;
    TellDetached(a, detachFinished);
    const int32_t j = m_animators.IndexOf(a);
    if (j < 0) continue;
    m_animators.GetData()[j] = nullptr;
    delete a;
    // The listener took animators out in front of it: the list moved one
    // slot towards the front, and slot c holds the next one.
    if (static_cast<uint32_t>(j) < c) --c;
  }
  // Close up the emptied slots, keeping the order.
  uint32_t kept = 0;
  PoseAnimator** slots = m_animators.GetData();
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i)
    if (slots[i]) slots[kept++] = slots[i];
  for (uint32_t i = kept; i < m_animators.GetLength(); ++i) slots[i] = nullptr;
  m_animators.SetLength(kept);
  NotifyAnimatorsUpdated();
  if (scene) scene->OnTimersNotified(GetOwnerSpace());
}

void S3DDynamicModelItem::ApplyAnimators(S3DModelBuffer* model) {
  ItemLock lock(this);
  // The list is read afresh after every Apply: an animator of another
  // class may change it from there.
  for (uint32_t i = 0; i < m_animators.GetLength(); ++i) {
    const uint32_t n = m_animators.GetLength();
    PoseAnimator** slots = m_animators.GetData();
    if (!slots[i]) continue;
    uint32_t lowest = i;
    for (uint32_t k = i + 1; k < n; ++k)
      if (slots[k] && slots[k]->GetLayer() < slots[lowest]->GetLayer()) lowest = k;
    PoseAnimator* a = slots[lowest];
    slots[lowest] = slots[i];
    slots[i] = a;
    a->Apply(model);
  }
}

// ---------------------------------------------------------------- model and collision settings

// Rebuilt for null too: the detached model's geometry must leave the set.
void S3DDynamicModelItem::AttachCollisionModel(ZSLObject* object) { SetCollisionModel(object, true); }

void S3DDynamicModelItem::SetMarkerCollision(uint32_t kinds) {
  if (kinds == m_nMarkerCollisionKinds) return;
  m_nMarkerCollisionKinds = kinds;
  BuildCollision();
}

void S3DDynamicModelItem::AddPhysicsTime(uint32_t ms) {
  ItemLock lock(this);
  const uint64_t sum = uint64_t{m_nPhysicsTime} + ms;
  m_nPhysicsTime = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

void S3DDynamicModelItem::CopyFrom(S3DDynamicModelItem* other) {
  if (!other || other == this) return;
  // Both lists are read and changed: both locks, in address order.
  S3DDynamicModelItem* first = this < other ? this : other;
  S3DDynamicModelItem* second = this < other ? other : this;
  ItemLock lockFirst(first);
  ItemLock lockSecond(second);
  m_local = other->m_local;
  m_nDrawLayer = other->m_nDrawLayer;
  m_nFlags = other->m_nFlags;
  ForgetModelBuffer();
  m_model.SetReference(other->m_model.GetTarget());
  if (S3DModelBuffer* model = GetModelBuffer()) m_ownedModelBuffer.SetReference(ObjectOf(model));
  m_collisionModel.SetReference(other->m_collisionModel.GetTarget());
  m_animators.RemoveAll();
  for (uint32_t i = 0; i < other->m_animators.GetLength(); ++i)
    if (PoseAnimator* a = other->m_animators[i])
      if (PoseAnimator* copy = a->Duplicate()) m_animators.Add(copy);
  m_motion = other->m_motion;
  m_nPhysicsTime = other->m_nPhysicsTime;
}

}  // namespace MirelGL
