// The scene sprite's item-sprite registry: registration, ray and proximity
// hit tests over the frame's snapshots, and 3D pointer messages.
#include <cmath>

#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"

namespace MirelGL {

namespace {

S3DVector Cross(const S3DVector& a, const S3DVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const S3DVector& a, const S3DVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of being divided by 0, so a collapsed plane or an
// empty direction gives dot products of 0 further on.
S3DVector Normalised(const S3DVector& v) {
  const double length = v.Length();
  return length > 0.0 ? v / length : v;
}

// The plane of an entry's snapshot: axes a and b, unit normal n, |a x b|.
struct Plane {
  S3DVector a, b, n;
  double length;
  explicit Plane(const S3DMatrix& m) {
    a = m * S3DVector{1.0, 0.0, 0.0};
    b = m * S3DVector{0.0, 1.0, 0.0};
    n = Cross(a, b);
    length = n.Length();
    n = Normalised(n);
  }
  // Plane coordinates of v (relative to the plane's origin).
  MGLDoublePoint Coordinates(const S3DVector& v) const {
    // Solves v = x*a + y*b for axes of any length and angle: v x b leaves x times a x b, and a x v
    // leaves y times it. With a = (2,0,0), b = (0,1,0) and v = (4,3,0) the dots are 4 and 6,
    // length is 2, and the result is (2, 3).
    return {Dot(n, Cross(v, b)) / length, Dot(n, Cross(a, v)) / length};
  }
};

}  // namespace

S3DSceneItemSprite* S3DSceneSprite::EntrySprite(const RegistryEntry* entry) {
  MSystem::SObject* target = entry ? entry->reference.GetTarget() : nullptr;
  return target ? S3DSceneItemSprite::FromObject(target) : nullptr;
}

void S3DSceneSprite::ClearRegistry() {
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) delete m_registry[i];
  m_registry.Clear();
  // A new generation makes every stamp kept by AddItemSpriteOnce stale, so the sprites can
  // register again. The count steps over kNotRegistered, since a sprite stamped with that value
  // would otherwise pass as registered.
  if (++m_nRegistryGeneration == kNotRegistered) m_nRegistryGeneration = 0;
}

void S3DSceneSprite::AddItemSpriteOnce(S3DSceneItemSprite* sprite, uint64_t* registered) {
  if (!sprite || !registered) return;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
    // With generation 7, a sprite stamped kNotRegistered is stamped 7 and added; a second call
    // finds 7 and returns. Once ClearRegistry has moved on to 8 the sprite is added again.
    if (*registered == m_nRegistryGeneration) return;
    *registered = m_nRegistryGeneration;
  }
  AddItemSprite(sprite);
}

void S3DSceneSprite::AddItemSprite(S3DSceneItemSprite* sprite) {
  if (!sprite) return;
  RegistryEntry* entry = new RegistryEntry;
  // The entry's operator new is noexcept, so a failed allocation shows up here as null and not as
  // an exception.
  if (!entry) return;
  // Only the reference is set here. Matrix and position keep their zero defaults, and with those
  // the ray test passes over an entry that needs a plane, its normal being zero.
  entry->reference.SetReference(static_cast<MGLSprite*>(sprite));
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  m_registry.Add(entry);
}

void S3DSceneSprite::ReleaseItemSpritesExcept(S3DSceneItemSprite* sprite) {
  MSystem::SObject* keep = sprite ? static_cast<MSystem::SObject*>(static_cast<MGLSprite*>(sprite)) : nullptr;
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    RegistryEntry* entry = m_registry[i];
    // The entry itself stays in the array. The lock is recursive, so a sprite called from a hit
    // test may get here on the same thread, and the index of that loop must remain valid.
    if (entry->reference.GetTarget() != keep) entry->reference.ReleaseReference();
  }
}

void S3DSceneSprite::ReleaseItemSprite(S3DSceneItemSprite* sprite) {
  if (!sprite) return;
  MSystem::SObject* target = static_cast<MSystem::SObject*>(static_cast<MGLSprite*>(sprite));
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    RegistryEntry* entry = m_registry[i];
    if (entry->reference.GetTarget() == target) entry->reference.ReleaseReference();
  }
}

uint32_t S3DSceneSprite::GetRegistryLength() {
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  // Entries whose target has died are counted too, so GetRegisteredSprite can return null for an
  // index below this length.
  return m_registry.GetLength();
}

S3DSceneItemSprite* S3DSceneSprite::GetRegisteredSprite(uint32_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  return index < m_registry.GetLength() ? EntrySprite(m_registry[index]) : nullptr;
}

MGLSprite* S3DSceneSprite::HitTestItemSprites(MGLDoublePoint* point, double* distance, const S3DVector& direction,
                                              const S3DVector& origin, bool wantChild) {
  if (!point) return nullptr;
  MGLSprite* result = nullptr;
  MGLDoublePoint resultPoint{};
  double best = kFarDistance;
  const S3DVector d = Normalised(direction);
  // The scene lock first: a frame holds it while its item sprites register
  // (registry lock), and the sprites' own searches below take their lock
  // (the scene's by default); the other order would deadlock with a frame.
  SyncLock scene(this);
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    RegistryEntry* entry = m_registry[i];
    MSystem::SObject* target = entry->reference.GetTarget();
    MGLSprite* sprite = target ? zsl_cast<MGLSprite>(target) : nullptr;
    if (!sprite) continue;
    S3DSceneItemSprite* item = S3DSceneItemSprite::FromObject(target);
    if (item && item->GetDisplayMode() == S3DSceneItemSprite::displayScreen) {
      // An overlay on the screen is tested with the incoming point, not with the ray. *point is
      // written only after the loop, so each overlay sees the caller's value.
      MGLDoublePoint copy = *point;
      if (item->GlobalToLocal(&copy)) {
        const MGLDoublePoint local = copy;
        MGLSprite* hit = item->GetHitSpriteAt(&copy);
        // Children only, as below: with none hit, the overlay's own pixels.
        if (!hit && item->IsHitSprite(local.x, local.y)) hit = item, copy = local;
        if (hit) {
          result = hit;
          resultPoint = copy;
          // Distance 0 puts the overlay before every plane with t > 0. A later overlay that is hit
          // still replaces this one.
          best = 0.0;
        }
      }
      continue;
    }
    const Plane plane(entry->matrix);
    const double nd = Dot(plane.n, d);
    // This also drops planes whose axes have collapsed: their normal is zero, so nd is 0 and
    // Coordinates never divides by a zero length.
    if (std::fabs(nd) < kParallelLimit) continue;
    // d has unit length, so t is a true distance. The sign of the normal cancels: for a plane at z
    // = 5 and a ray from the origin along +z, n = (0,0,1) gives 5 / 1 and n = (0,0,-1) gives -5 /
    // -1.
    const double t = Dot(plane.n, entry->position - origin) / nd;
    if (t < 0.0) continue;
    // At equal distance the entry registered later wins.
    if (result && t > best) continue;
    MGLDoublePoint p = plane.Coordinates(origin + d * t - entry->position);
    if (!sprite->MGLSprite::GlobalToLocal(&p)) continue;
    if (!wantChild && sprite->IsHitSprite(p.x, p.y)) {
      result = sprite;
      resultPoint = p;
      best = t;
      continue;
    }
    // The search gets a copy because it may change the point, while p is still needed for the
    // target's own test and result.
    MGLDoublePoint copy = p;
    MGLSprite* hit = sprite->GetHitSpriteAt(&copy);
    // The sprites' own search gives children only: with none hit, the
    // deepest sprite under the point is the target itself.
    if (!hit && wantChild && sprite->IsHitSprite(p.x, p.y)) hit = sprite, copy = p;
    if (!hit) continue;
    result = wantChild ? hit : sprite;
    resultPoint = wantChild ? copy : p;
    best = t;
  }
  if (result) {
    *point = resultPoint;
    if (distance) *distance = best;
  }
  return result;
}

S3DSceneItemSprite* S3DSceneSprite::HitTestItemSpritesNear(MGLDoublePoint* point, double* distance,
                                                           const S3DVector& q, double* maxDistance) {
  double limit = maxDistance ? *maxDistance : kFarDistance;
  S3DSceneItemSprite* result = nullptr;
  MGLDoublePoint resultPoint{};
  double best = 0.0;
  SyncLock scene(this);  // before the registry lock, as in HitTestItemSprites
  MSystem::SCriticalSection::AutoLock lock(&m_csRegistry);
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    RegistryEntry* entry = m_registry[i];
    S3DSceneItemSprite* item = EntrySprite(entry);
    if (!item || item->GetDisplayMode() == S3DSceneItemSprite::displayScreen) continue;
    const Plane plane(entry->matrix);
    // Signed distance from the plane; q counts on both sides, since only its absolute value is
    // compared.
    const double s = Dot(plane.n, q - entry->position);
    // Written as a negated <= so that a NaN distance is rejected as well.
    if (!(std::fabs(s) <= limit)) continue;
    MGLDoublePoint p = plane.Coordinates(q - plane.n * s - entry->position);
    if (!item->MGLSprite::GlobalToLocal(&p)) continue;
    bool hit = item->IsHitSprite(p.x, p.y);
    // A point outside the sprite's own area can still hit its form.
    if (!hit)
      if (MGLBasicForm* form = item->GetForm()) hit = form->HitTest(S2DFloatVector{float(p.x), float(p.y)});
    if (!hit) continue;
    // Each hit narrows the limit: after one at 4, an entry at 6 fails and another at 4 takes over.
    limit = best = std::fabs(s);
    resultPoint = p;
    result = item;
  }
  if (result) {
    if (maxDistance) *maxDistance = limit;
    if (distance) *distance = best;
    if (point) *point = resultPoint;
  }
  return result;
}

void S3DSceneSprite::DispatchPointer(PointerState* state, const S3DVector& q) {
  if (!state) return;
  MGLDoublePoint point{};
  // The search narrows the limit it is given, so it gets a local copy and the pointer's
  // hoverDistance stays as set.
  double distance = 0.0, hover = state->hoverDistance;
  S3DSceneItemSprite* hit = HitTestItemSpritesNear(&point, &distance, q, &hover);
  // The id fills the low 16 bits below the marker bit: pointer 3 gives 0x4000003.
  const uint64_t flags = uint64_t(state->pointerId) | kPointerMessageFlag;
  // A message may delete its sprite or the other one (a button that closes
  // its panel): a reference of its own tells whether the hit one still
  // lives before each further message.
  MSystem::SSyncReference held(hit ? static_cast<MGLSprite*>(hit) : nullptr);
  auto alive = [&] { return hit && held.GetTarget() != nullptr; };
  MSystem::SObject* current = state->GetTarget();
  S3DSceneItemSprite* previous = current ? S3DSceneItemSprite::FromObject(current) : nullptr;
  if (hit != previous) {
    if (previous) previous->OnMouseLeave(flags);
    state->SetReference(alive() ? static_cast<MGLSprite*>(hit) : nullptr);
    // A press never carries over to another sprite. The one left behind gets the leave message and
    // no button-up.
    state->pressed = false;
  }
  if (!alive()) return;
  hit->OnMouseMove(point.x, point.y, flags);
  if (!alive()) {
    state->pressed = false;
    return;
  }
  // Press and release are sent once per crossing. With pressDistance 2, distances 5, 2, 1, 3 give
  // a move each time, a press at 2 and a release at 3.
  if (distance <= state->pressDistance && !state->pressed) {
    hit->OnMouseButtonDown(point.x, point.y, flags);
    state->pressed = alive();
  } else if (distance > state->pressDistance && state->pressed) {
    hit->OnMouseButtonUp(point.x, point.y, flags);
    state->pressed = false;
  }
}

}  // namespace MirelGL
