// The bullet store: firing, the step, hit tests, collision rendering and
// the listener calls.
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"

#include <cstring>
#include <utility>

#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/zsl_stub.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"

namespace MirelGL {

using Store = S3DBulletItemInterface;
using BulletRecord = Store::BulletRecord;

namespace {

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
S3DVector ToDouble(const S3DFloatVector& v) { return S3DVector{v.x, v.y, v.z}; }
float Dot(const S3DFloatVector& a, const S3DFloatVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
S3DFloatVector Add(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
S3DFloatVector Sub(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// An alpha of 0..255 from a fraction: NaN and values out of range (a
// document's fade time of NaN, a pre-alpha of 1e300) saturate instead of
// converting out of the integer's range.
int32_t AlphaOf(double fraction) {
  const double a = fraction * 255.0;
  if (!(a > 0.0)) return 0;
  return a < 255.0 ? static_cast<int32_t>(a) : 255;
}

// Releases a bullet's counted source object.
void DropSource(Store::BulletSource* source) {
  if (source && source->m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete source;
}

}  // namespace

ZSLRuntimeClass S3DBulletItemInterface::m_RuntimeClass = {"MirelGL::S3DBulletItemInterface", nullptr, nullptr};

S3DBulletItemInterface* S3DBulletItemInterface::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, m_RuntimeClass.m_pszClassName) == 0 ? this
                                                                                                          : nullptr;
}

S3DBulletItemInterface* S3DBulletItemInterface::FromObject(ZSLObject* object) {
  // An object that carries a store hands the store part out as its cast
  // for the store's record (the bullet item does): it is not a ZSLObject.
  return object ? reinterpret_cast<S3DBulletItemInterface*>(object->DynamicCast(&m_RuntimeClass)) : nullptr;
}

S3DBulletItemInterface::S3DBulletItemInterface() = default;

S3DBulletItemInterface::~S3DBulletItemInterface() {
  ClearBullets();
  m_bullets.FreeStorage();
  m_listeners.FreeStorage();
}

template <class F>
void S3DBulletItemInterface::ForEachListener(F f) {
  // The list may change inside a call (a listener detached by its own
  // event, or another): its length is read on every step, and the walk
  // goes on after the called listener wherever it now stands (after its
  // old place when it left), so no listener misses the event.
  for (uint32_t i = 0; i < m_listeners.GetLength(); ++i) {
    BulletListener* listener = m_listeners[i];
    if (!listener) continue;
    f(listener);
    if (i < m_listeners.GetLength() && m_listeners[i] == listener) continue;
    const int32_t at = m_listeners.IndexOf(listener);
    i = at >= 0 ? static_cast<uint32_t>(at) : i - 1;  // unsigned wrap: the next step is 0
  }
}

// --- firing

uint64_t S3DBulletItemInterface::RecordBytes(int32_t trackCount) {
  const uint64_t capacity = trackCount > 0 ? static_cast<uint64_t>(trackCount) : 0;
  return sizeof(BulletRecord) + (capacity + 1) * sizeof(S3DVector);
}

BulletRecord* S3DBulletItemInterface::AllocateBullet() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t capacity = m_nMaxTrackCount > 0 ? m_nMaxTrackCount : 0;
  const uint64_t bytes = RecordBytes(capacity);
  if (!SceneLimits::WithinBudget(m_nLiveBytes.load(std::memory_order_relaxed), 1, bytes,
                                 SceneLimits::kBulletStoreBudget)) {
    m_nRefused.fetch_add(1, std::memory_order_relaxed);
    if (!m_fBudgetReported) {
      m_fBudgetReported = true;
      OnBulletBudgetExceeded();
    }
    return nullptr;
  }
  const size_t size = static_cast<size_t>(bytes);
  void* block = zsl_stub_malloc(size);
  if (!block) return nullptr;
  m_nLiveBytes.fetch_add(bytes, std::memory_order_relaxed);
  std::memset(block, 0, size);
  BulletRecord* bullet = static_cast<BulletRecord*>(block);
  bullet->nTrackCapacity = capacity;
  if (m_nNextId == 0) m_nNextId = 1;
  bullet->id = m_nNextId;
  m_nNextId = m_nNextId == UINT32_MAX ? 1 : m_nNextId + 1;
  return bullet;
}

BulletRecord* S3DBulletItemInterface::FireBullet(const S3DVector& position, const S3DVector& velocity, float thickness,
                                                 BulletSource* source, Vantor::LObject* script) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Room first: a full heap refuses the bullet instead of ending the
  // process (the array's plain growth does that).
  const uint32_t length = m_bullets.GetLength();
  if (length == m_bullets.GetCapacity()) {
    const uint64_t grown = uint64_t{length} + length / 2 + 8;
    if (grown > UINT32_MAX / sizeof(BulletRecord*) || !m_bullets.TryReserve(static_cast<uint32_t>(grown)))
      return nullptr;
  }
  BulletRecord* bullet = AllocateBullet();
  if (!bullet) return nullptr;
  bullet->vHead = position;
  bullet->Track()[0] = position;
  bullet->vVelocity = velocity;
  bullet->alpha = 255;
  bullet->pSource = source;
  bullet->pScript = script;
  bullet->fpLife = static_cast<float>(m_fpBulletLife);
  bullet->fpBaseThickness = bullet->fpThickness = thickness;
  if (source) source->m_nRefCount.fetch_add(1, std::memory_order_relaxed);
  if ((m_nFlags & flagLaser) && m_fpLaserPreTime > 0.0) {
    bullet->flags |= bulletGuide;
    bullet->fpThickness = static_cast<float>(m_fpLaserPreThickness * thickness);
    bullet->alpha = AlphaOf(m_fpLaserPreAlpha);
  }
  m_bullets.Add(bullet);
  if (!(bullet->flags & bulletGuide)) {
    // A listener that clears the store here frees the new bullet too: the
    // caller gets no record.
    const uint32_t clears = m_nClearCount;
    NotifyBulletFired(bullet);
    if (m_nClearCount != clears) return nullptr;
  }
  return bullet;
}

void S3DBulletItemInterface::FireBullets(const S3DVector* positions, const S3DVector* velocities,
                                         const float* thicknesses, BulletSource* const* sources, uint32_t n) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint64_t wanted = uint64_t{m_bullets.GetLength()} + n;
  if (wanted > m_bullets.GetCapacity() && wanted <= UINT32_MAX - kFireReserveStep) {
    const uint64_t rounded = (wanted + kFireReserveStep - 1) / kFireReserveStep * kFireReserveStep;
    if (!m_bullets.TryReserve(static_cast<uint32_t>(rounded))) return;
  }
  for (uint32_t i = 0; i < n; ++i)
    FireBullet(positions[i], velocities[i], thicknesses[i], sources ? sources[i] : nullptr, nullptr);
}

void S3DBulletItemInterface::FreeBullet(BulletRecord* bullet) {
  if (!bullet) return;
  const int32_t n = bullet->nAttachments < kMaxAttachments ? bullet->nAttachments : kMaxAttachments;
  for (int32_t i = 0; i < n; ++i) delete bullet->pAttachments[i];
  DropSource(bullet->pSource);
  Vantor::LPtr<Vantor::LObject>::Release(bullet->pScript);
  m_nLiveBytes.fetch_sub(RecordBytes(bullet->nTrackCapacity), std::memory_order_relaxed);
  zsl_stub_free(bullet);
}

void S3DBulletItemInterface::ClearBullets() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The array is emptied first: a destructor of an attachment that asks
  // the store sees no freed bullet. Its storage is taken, not copied: a
  // clear frees memory, so it must not need any (a failing allocation
  // would end the process).
  MSystem::SPointerArray<BulletRecord> bullets(std::move(m_bullets));
  m_bullets.Clear();
  ++m_nClearCount;
  for (uint32_t i = 0; i < bullets.GetLength(); ++i) FreeBullet(bullets[i]);
}

void S3DBulletItemInterface::SetMaxTrackCount(int32_t count) {
  // The current value changes nothing and takes no lock (it is checked
  // again under the locks).
  if (count <= 0 || count > kTrackCountLimit || count == m_nMaxTrackCount) return;
  // The bullets go under the scene lock, then the store's. The store's lock
  // is not held while the scene lock is waited for, nor the scene lock
  // while the store's is: a listener may take the scene lock inside the
  // store's, so a busy store is waited for alone and the pair taken again.
  for (;;) {
    S3DScene::LockGlobal(-1);
    if (m_lock.TryLock()) break;
    S3DScene::UnlockGlobal();
    m_lock.Lock();
    m_lock.Unlock();
  }
  if (count != m_nMaxTrackCount) {
    m_nMaxTrackCount = count;
    // Records of the old size cannot hold the new track (each record still
    // knows its own size, so none is ever overrun).
    ClearBullets();
    // A new record size: the budget's refusals are worth a report again.
    m_fBudgetReported = false;
  }
  m_lock.Unlock();
  S3DScene::UnlockGlobal();
}

// --- listeners and bullets

void S3DBulletItemInterface::AddBulletListener(BulletListener* listener) {
  if (!listener) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  m_listeners.Add(listener);
}

void S3DBulletItemInterface::RemoveBulletListener(BulletListener* listener) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t i = m_listeners.IndexOf(listener);
  if (i >= 0) m_listeners.RemoveAt(static_cast<uint32_t>(i));
}

uint32_t S3DBulletItemInterface::GetBulletListenerCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_listeners.GetLength();
}

S3DBulletItemInterface::BulletListener* S3DBulletItemInterface::GetBulletListener(uint32_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_listeners.GetAt(index);
}

bool S3DBulletItemInterface::IsBulletAlive(const BulletRecord* bullet) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return bullet && m_bullets.IndexOf(bullet) >= 0;
}

uint32_t S3DBulletItemInterface::GetBulletCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_bullets.GetLength();
}

BulletRecord* S3DBulletItemInterface::GetBullet(uint32_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_bullets.GetAt(index);
}

void S3DBulletItemInterface::NotifyBulletFired(BulletRecord* bullet) {
  ForEachListener([&](BulletListener* l) { l->OnFireBullet(this, bullet); });
}

S3DSceneComposer::ItemSerializer* S3DBulletItemInterface::HitSerializerOf(S3DCollision::MeshCollision* topEntry) {
  ZSLObject* owner = topEntry ? topEntry->pOwner : nullptr;
  if (!owner) return nullptr;
  if (auto* serializer = zsl_cast<S3DSceneComposer::ItemSerializer>(owner)) return serializer;
  if (auto* object = zsl_cast<S3DPhysicsScene::Object>(owner))
    return zsl_cast<S3DSceneComposer::ItemSerializer>(object->GetOwnerObject());
  return nullptr;
}

void S3DBulletItemInterface::NotifyBulletHit(S3DCollision::MeshCollision* entry, const S3DFloatVector& point,
                                             const S3DFloatVector& normal, BulletRecord* bullet, int32_t track) {
  S3DSceneComposer::ItemSerializer* serializer = HitSerializerOf(entry);
  ForEachListener([&](BulletListener* l) { l->OnHitBullet(this, serializer, entry, point, normal, bullet, track); });
}

bool S3DBulletItemInterface::AttachBulletInstance(BulletRecord* bullet, ZSLObject* object) {
  if (!bullet || !object || bullet->nAttachments >= kMaxAttachments || bullet->nAttachments < 0) return false;
  // The bullet deletes each attachment once: an object it holds already,
  // or its counted source (shared with other bullets), would be deleted
  // twice or under them.
  if (object == bullet->pSource) return false;
  for (int32_t i = 0; i < bullet->nAttachments; ++i)
    if (bullet->pAttachments[i] == object) return false;
  bullet->pAttachments[bullet->nAttachments++] = object;
  return true;
}

ZSLObject* S3DBulletItemInterface::FindBulletInstance(BulletRecord* bullet, const ZSLRuntimeClass* rc) {
  if (!bullet) return nullptr;
  const int32_t n = bullet->nAttachments < kMaxAttachments ? bullet->nAttachments : kMaxAttachments;
  for (int32_t i = 0; i < n; ++i)
    if (bullet->pAttachments[i] && bullet->pAttachments[i]->IsKindOf(rc)) return bullet->pAttachments[i];
  return nullptr;
}

void S3DBulletItemInterface::PushTrackPoint(BulletRecord* bullet, const S3DVector& point) {
  int32_t count = bullet->nTrackCount + 1;
  if (count > bullet->nTrackCapacity) {
    count = bullet->nTrackCapacity;
    bullet->flags |= bulletTrackFull;
  }
  bullet->nTrackCount = count;
  S3DVector* track = bullet->Track();
  for (int32_t k = count - 1; k >= 0; --k) track[k + 1] = track[k];
  bullet->vHead = track[0] = point;
  bullet->flags |= bulletMoved;
}

void S3DBulletItemInterface::StartFadeOut(BulletRecord* bullet) {
  if (bullet->flags & bulletFading) return;
  bullet->flags = (bullet->flags | bulletFading) & ~bulletHitInterval;
  bullet->fpPhaseTime = 0.0f;
}

void S3DBulletItemInterface::StartHitInterval(BulletRecord* bullet) {
  if (bullet->flags & (bulletFading | bulletHitInterval)) return;
  bullet->flags |= bulletHitInterval;
  bullet->fpPhaseTime = 0.0f;
}

// --- the step

int32_t S3DBulletItemInterface::MoveBullet(BulletRecord* bullet, double dt) {
  if (bullet->flags & (bulletMoved | bulletKill)) return 0;
  S3DVector* track = bullet->Track();
  if (bullet->flags & bulletStopping) {
    if (bullet->nTrackCount <= 3) return 2;
    --bullet->nTrackCount;
    bullet->flags |= bulletTrackFull | bulletMoved;
    return 1;
  }
  if (m_nFlags & flagLaser) {
    if (bullet->nTrackCapacity >= 1) {
      S3DVector direction;
      bullet->vVelocity.GetNormalized(direction);
      if (!(bullet->flags & kPhaseBits)) bullet->fpBeamLength = static_cast<float>(m_fpBeamMaxLength);
      bullet->nTrackCount = 1;
      track[1] = bullet->vHead;
      track[0] = bullet->vHead + direction * bullet->fpBeamLength;
      bullet->flags |= bulletBeamPlaced;
    }
    const double age = bullet->fpAge;
    const double base = bullet->fpBaseThickness;
    if (age < m_fpLaserPreTime) {
      bullet->flags |= bulletGuide;
      bullet->fpThickness = static_cast<float>(m_fpLaserPreThickness * base);
      bullet->alpha = AlphaOf(m_fpLaserPreAlpha);
    } else if (age < m_fpLaserPreTime + m_fpLaserFlashTime) {
      const double k = 1.0 - (age - m_fpLaserPreTime) / m_fpLaserFlashTime;
      bullet->fpThickness = static_cast<float>((1.0 + k * (m_fpLaserFlashThickness - 1.0)) * base);
      bullet->alpha = 255;
    } else {
      bullet->fpThickness = static_cast<float>(base);
      bullet->alpha = 255;
    }
    bullet->flags |= bulletMoved;
    return 1;
  }
  if (m_nFlags & flagDirection) {
    const float speed = static_cast<float>(bullet->vVelocity.Length());
    if (bullet->nTrackCapacity >= 1 && speed > 0.0f) {
      bullet->nTrackCount = 1;
      bullet->fpBeamLength += speed;
      track[1] = bullet->vHead;
      track[0] = bullet->vHead + bullet->vVelocity * (1.0 / speed) * bullet->fpBeamLength;
      bullet->flags |= bulletBeamPlaced;
    }
    bullet->flags |= bulletMoved;
    return 1;
  }
  PushTrackPoint(bullet, bullet->vHead + bullet->vVelocity * dt);
  return 1;
}

int32_t S3DBulletItemInterface::BulletHitList::Find(const S3DCollision::MeshCollision* top) {
  const uint32_t n = hits.GetLength();
  if (n <= kLinearHits) {
    for (uint32_t i = 0; i < n; ++i)
      if (hits[i].pTopEntry == top) return static_cast<int32_t>(i);
    return -1;
  }
  // Entries past the first keep their top entry, so the index only grows.
  for (; nIndexed < n; ++nIndexed) index.emplace(hits[nIndexed].pTopEntry, nIndexed);
  const auto it = index.find(top);
  return it == index.end() ? -1 : static_cast<int32_t>(it->second);
}

void S3DBulletItemInterface::BulletHitList::Reset() {
  hits.Clear();
  if (nIndexed) index.clear();  // a clear of an empty map still walks its buckets
  nIndexed = 0;
}

S3DVector S3DBulletItemInterface::ToScene(const S3DVector& p) const { return m_stepMatrix * p + m_stepPosition; }

void S3DBulletItemInterface::InitHitRecord(S3DColliderHitInfo& info, S3DColliderHitInfo::Callback callback) {
  info.SetHitUserClasses(m_nColliderClasses);
  info.SetHitSceneClasses(0);
  info.pfnCallback = callback;
  info.pCallbackContext = &m_hitList;
}

int32_t S3DBulletItemInterface::SegmentHitCallback(S3DColliderHitInfo* info, const S3DFloatVector* point,
                                                   const S3DFloatVector* normal, S3DCollision::MeshCollision* entry,
                                                   int32_t) {
  BulletHitList& list = *static_cast<BulletHitList*>(info->pCallbackContext);
  S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, *info, entry);
  const S3DFloatVector n = object.matRotation * *normal;
  if (Dot(n, list.vDirection) >= 0.0f) return 1;  // a surface facing along the motion
  const S3DFloatVector p = Add(object.matRotation * *point, object.vTranslation);
  const int32_t at = list.Find(object.pEntry);
  if (at >= 0) {
    list.hits[static_cast<uint32_t>(at)].ptHit = p;  // the segment keeps the last point of an object
    list.hits[static_cast<uint32_t>(at)].vNormal = n;
    return 0;
  }
  const BulletHit hit{entry, object.pEntry, p, n, list.iTrack};
  if (list.pInterface->m_nFlags & flagMultiHit) {
    list.hits.Add(hit);
  } else {
    if (list.hits.GetLength() == 0) list.hits.SetLength(1);
    list.hits[0] = hit;
  }
  return 0;
}

int32_t S3DBulletItemInterface::SphereHitCallback(S3DColliderHitInfo* info, const S3DFloatVector* point,
                                                  const S3DFloatVector* normal, S3DCollision::MeshCollision* entry,
                                                  int32_t) {
  BulletHitList& list = *static_cast<BulletHitList*>(info->pCallbackContext);
  S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, *info, entry);
  S3DFloatVector n = object.matRotation * *normal;
  if (n.Length() > 0.0) n.Normalize();
  if (Dot(n, list.vDirection) >= 0.1f) return 1;
  if (list.Find(object.pEntry) >= 0) return 2;  // the sphere keeps the first
  list.hits.Add(BulletHit{entry, object.pEntry, Add(object.matRotation * *point, object.vTranslation), n, list.iTrack});
  return (list.pInterface->m_nFlags & flagMultiHit) ? 2 : 0;
}

bool S3DBulletItemInterface::HitTestBullet(S3DCollider* collider, BulletRecord* bullet, float radius) {
  m_hitList.Reset();
  m_hitList.iTrack = 0;
  m_hitList.pInterface = this;
  if (!collider) return false;
  const S3DVector* track = bullet->Track();
  const int32_t count = bullet->nTrackCount < bullet->nTrackCapacity ? bullet->nTrackCount : bullet->nTrackCapacity;
  if (count >= 1) {
    const S3DVector a = ToScene(track[1]);
    const S3DVector b = ToScene(track[0]);
    m_hitList.vDirection = ToFloat(b - a).Normalize();
    S3DColliderHitInfo info;
    InitHitRecord(info, &SegmentHitCallback);
    // The crossing is looked for along the segment only (the record's
    // distance bounds the walk, which would otherwise follow the whole ray).
    info.fpDistance = static_cast<float>((b - a).Length());
    collider->IsSegmentCrossing(a, b, radius, info);
  }
  const int32_t n = m_nColliderTrackCount < count ? m_nColliderTrackCount : count;
  for (int32_t i = 0; i < n && ((m_nFlags & flagMultiHit) || m_hitList.hits.GetLength() == 0); ++i) {
    m_hitList.iTrack = i;
    const S3DVector point = ToScene(track[i]);
    m_hitList.vDirection = ToFloat(point - ToScene(track[i + 1])).Normalize();
    S3DColliderHitInfo info;
    InitHitRecord(info, &SphereHitCallback);
    collider->IsHitAgainstSphere(point, radius, info);
  }
  return m_hitList.hits.GetLength() != 0;
}

void S3DBulletItemInterface::NotifyBulletHits(BulletRecord* bullet) {
  const S3DFloatMatrix inverse = S3DFloatMatrix(m_stepMatrix).Inverse();
  const S3DFloatVector offset = ToFloat(m_stepPosition);
  // The listeners may fire bullets, which can run a nested hit test of no
  // kind here, but they may call NotifyBulletHit: the records are copied.
  const uint32_t n = m_hitList.hits.GetLength();
  MSystem::SArray<BulletHit> hits(m_hitList.hits);
  // Every hit's serializer is found before the first listener call: a
  // listener may remove an object hit later in the list, and its entry's
  // owner is then no object to ask.
  MSystem::SPointerArray<S3DSceneComposer::ItemSerializer> serializers;
  serializers.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) serializers[i] = HitSerializerOf(hits[i].pTopEntry);
  for (uint32_t i = 0; i < n; ++i) {
    const BulletHit& hit = hits[i];
    const S3DFloatVector point = inverse * Sub(hit.ptHit, offset);
    const S3DFloatVector normal = inverse * hit.vNormal;
    S3DSceneComposer::ItemSerializer* serializer = serializers[i];
    ForEachListener([&](BulletListener* l) {
      l->OnHitBullet(this, serializer, hit.pTopEntry, point, normal, bullet, hit.iTrack);
    });
  }
}

void S3DBulletItemInterface::UpdateBullets(S3DCollider* collider, const S3DMatrix& matrix, const S3DVector& position,
                                           float dt) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // A step asked for from inside the step (a listener's, on this thread:
  // others wait for the lock) would free records the outer step holds.
  if (m_fStepping) return;
  m_fStepping = true;
  if (m_nFlags & flagTransform) {
    m_stepMatrix = matrix;
    m_stepPosition = position;
  } else {
    m_stepMatrix = S3DMatrix();
    m_stepPosition = S3DVector{};
  }
  ForEachListener([&](BulletListener* l) { l->OnPreUpdateBullets(this, dt, m_bullets.GetData(), m_bullets.GetLength()); });
  ForEachListener([&](BulletListener* l) { l->OnUpdateBullets(this, dt, m_bullets.GetData(), m_bullets.GetLength()); });

  bool removedAny = false;
  // A listener that clears the store inside the step (ClearBullets, or a
  // new track length) frees the record in hand and every other: the step
  // ends there.
  const uint32_t clears = m_nClearCount;
  for (uint32_t i = 0; i < m_bullets.GetLength(); ++i) {
    BulletRecord* bullet = m_bullets[i];
    if (!bullet) continue;
    bool remove = false;
    // 1. movement
    if (!(bullet->flags & (bulletMoved | bulletKill))) {
      remove = MoveBullet(bullet, dt) == 2;
    } else if (bullet->flags & bulletKill) {
      remove = true;
    } else if (bullet->flags & bulletStopping) {
      if (bullet->nTrackCount <= 3) {
        remove = true;
      } else {
        --bullet->nTrackCount;
        bullet->flags |= bulletTrackFull;
      }
    }
    if (!remove) {
      // 2. hit test
      if (!(bullet->flags & kPhaseBits) && (m_nFlags & flagCollider) &&
          HitTestBullet(collider, bullet, m_fpColliderRadius * bullet->fpThickness)) {
        if (m_nFlags & (flagPierce | flagLaser))
          StartHitInterval(bullet);
        else
          bullet->flags |= bulletStopping;
        NotifyBulletHits(bullet);
        if (m_nClearCount != clears) break;
        if ((m_nFlags & (flagDirection | flagLaser)) && m_hitList.hits.GetLength() && bullet->nTrackCapacity >= 1) {
          // The beam ends at the first hit (brought back to bullet space).
          S3DVector direction;
          bullet->vVelocity.GetNormalized(direction);
          const S3DVector hit =
              m_stepMatrix.Inverse() * (ToDouble(m_hitList.hits[0].ptHit) - m_stepPosition);
          bullet->fpBeamLength = static_cast<float>((hit - bullet->vHead).InnerProduct(direction));
          bullet->Track()[0] = bullet->vHead + direction * bullet->fpBeamLength;
        }
      }
      // 3. timers
      bullet->fpAge += dt;
      bullet->fpPhaseTime += dt;
      bullet->flags &= ~kStepBits;
      // 4. end of a laser's guide
      if ((bullet->flags & bulletGuide) && bullet->fpAge >= m_fpLaserPreTime) {
        bullet->flags &= ~(bulletGuide | kStepBits);
        bullet->alpha = 255;
        bullet->fpThickness = static_cast<float>(m_fpLaserFlashThickness * bullet->fpBaseThickness);
        NotifyBulletFired(bullet);
        if (m_nClearCount != clears) break;
      }
      // 5. end of a hit interval
      if ((bullet->flags & bulletHitInterval) && bullet->fpPhaseTime >= m_fpHitInterval)
        bullet->flags &= ~bulletHitInterval;
      // 6. end of life
      if (!(bullet->flags & bulletFading) && bullet->fpAge >= bullet->fpLife) {
        bullet->flags = (bullet->flags | bulletFading) & ~bulletHitInterval;
        bullet->fpPhaseTime = 0.0f;
      }
      // 7. fading
      if (bullet->flags & bulletFading) {
        if (bullet->fpPhaseTime >= m_fpBulletFadeout)
          remove = true;
        else
          bullet->alpha = AlphaOf(1.0 - bullet->fpPhaseTime / m_fpBulletFadeout);
      }
    }
    if (remove) {
      // A listener may have moved the array meanwhile: the slot is found
      // again by its record.
      const int32_t at = i < m_bullets.GetLength() && m_bullets[i] == bullet ? static_cast<int32_t>(i)
                                                                              : m_bullets.IndexOf(bullet);
      FreeBullet(bullet);
      if (at >= 0) m_bullets[static_cast<uint32_t>(at)] = nullptr;
      removedAny = true;
    }
  }
  if (removedAny) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_bullets.GetLength(); ++i)
      if (m_bullets[i]) m_bullets[kept++] = m_bullets[i];
    m_bullets.SetLength(kept);
  }
  m_fStepping = false;
}

// --- rendering

void S3DBulletItemInterface::RenderBulletCollision(void* context, S3DCollision* set) {
  if (!set || !(m_nFlags & flagCollision) || m_nColliderTrackCount == 0) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  set->PushTransformation();
  if (!(m_nFlags & flagTransform)) {
    set->SetMatrixTransformation(S3DMatrix(), S3DVector{});
    set->SetUserClassesMask(m_nCollisionClasses);
  }
  ForEachListener([&](BulletListener* l) {
    l->OnRenderBulletCollision(context, set, this, m_bullets.GetData(), m_bullets.GetLength());
  });
  MSystem::SArray<S4DFloatVector> points;
  for (uint32_t i = 0; i < m_bullets.GetLength(); ++i) {
    BulletRecord* bullet = m_bullets[i];
    if (!bullet) continue;
    if (bullet->flags & bulletSkipCollision) {
      bullet->flags &= ~bulletSkipCollision;
      continue;
    }
    if (bullet->flags & kNoCollisionBits) continue;
    int32_t n = bullet->nTrackCount < m_nColliderTrackCount ? bullet->nTrackCount : m_nColliderTrackCount;
    if (n > bullet->nTrackCapacity + 1) n = bullet->nTrackCapacity + 1;
    const float radius = m_fpColliderRadius * bullet->fpThickness;
    if (n < 2) {
      set->SetCurrentThickness(0.0f);
      set->AddSolidSphere(ToFloat(bullet->vHead), radius, static_cast<int32_t>(i));
    } else {
      S4DFloatVector* p = points.GetBuffer(static_cast<uint32_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        const S3DVector& v = bullet->Track()[k];
        p[k] = S4DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 1.0f};
      }
      set->SetCurrentThickness(radius);
      set->AddIndexedPrimitive(nullptr, 0, primitiveLineStrip, 0, static_cast<uint32_t>(n), p, nullptr, nullptr,
                               nullptr, nullptr);
    }
  }
  set->PopTransformation();
}

void S3DBulletItemInterface::RenderBullets(void* context) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  ForEachListener([&](BulletListener* l) { l->OnRenderBullets(context, this, m_bullets.GetData(), m_bullets.GetLength()); });
}

// --- listener and controller classes

ZSL_IMPLEMENT_NAMED_CLASS(S3DBulletItemInterface::BulletSource, "MirelGL::S3DBulletItemInterface::BulletSource")
ZSL_IMPLEMENT_NAMED_CLASS(S3DBulletItemInterface::BulletListener, "MirelGL::S3DBulletItemInterface::BulletListener")

ZSLRuntimeClass S3DBulletItemInterface::BulletController::m_RuntimeClass = {
    "MirelGL::S3DBulletItemInterface::BulletController", &S3DSceneComposer::Controller::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DBulletItemInterface::BulletController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletItemInterface::BulletController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletItemInterface::BulletController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

ZSLObject* S3DBulletItemInterface::BulletController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &BulletListener::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<BulletListener*>(this));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<Controller*>(this)) : nullptr;
}

S3DBulletItemInterface::BulletController::~BulletController() = default;

}  // namespace MirelGL
