// The scene's collider operations, item queries, camera set-up, view
// mapping and sound start.
//
// View coordinates: v = V p - c, V the view rotation of the current camera
// and c = V eye (the camera position), so the eye is the origin, z points
// at the target and -y along the camera's top. None of these operations
// takes a lock of its own but the camera setters, which take the scene
// lock.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_sound_item.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

namespace {

// (c, r) grown to enclose (c2, r2).
void MergeSphere(S3DVector& centre, double& radius, const S3DVector& centre2, double radius2) {
  const S3DVector diff = centre2 - centre;
  const double d = diff.Length();
  const S3DVector u = d > 0.0 ? diff * (1.0 / d) : diff;
  const double farEdge = std::max(radius, d + radius2);
  const double nearEdge = std::min(-radius, d - radius2);
  centre += u * ((farEdge + nearEdge) / 2.0);
  radius = (farEdge - nearEdge) / 2.0;
}

// The record as the item queries start it.
void ResetHit(S3DColliderHitInfo& info) {
  info.matObject = S3DFloatMatrix();
  info.vObjectPos = S3DFloatVector();
  info.fpDistance = 1e16f;
  info.pHitEntry = nullptr;
  info.pHitSubEntry = nullptr;
  info.nPrimitive = -1;
  info.iPrimitive = -1;
}

S3DVector Cross(const S3DVector& a, const S3DVector& b) {
  S3DVector out;
  a.ExteriorProduct(out, b);
  return out;
}

}  // namespace

// ---- Collider operations ----

bool S3DScene::GetBoundingSphere(S3DVector& centre, double& radius) {
  S3DCollider* const sets[3] = {&m_staticCollision, &m_dynamicCollision, &m_physicsRoot.GetCollision()};
  bool any = false;
  for (S3DCollider* set : sets) {
    S3DVector c;
    double r;
    if (!set->GetBoundingSphere(c, r)) continue;
    if (!any) {
      centre = c;
      radius = r;
      any = true;
    } else {
      MergeSphere(centre, radius, c, r);
    }
  }
  return any;
}

bool S3DScene::IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  return m_physicsRoot.GetCollision().IsTouchingSphere(centre, radius, info) ||
         m_staticCollision.IsTouchingSphere(centre, radius, info) ||
         m_dynamicCollision.IsTouchingSphere(centre, radius, info);
}

bool S3DScene::IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  return m_staticCollision.IsHitAgainstSphere(centre, radius, info) ||
         m_dynamicCollision.IsHitAgainstSphere(centre, radius, info) ||
         m_physicsRoot.GetCollision().IsHitAgainstSphere(centre, radius, info);
}

bool S3DScene::IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                                 S3DColliderHitInfo& info) {
  // Every set is asked: each keeps a crossing only when it is nearer than
  // what the record holds.
  bool any = m_physicsRoot.GetCollision().IsSegmentCrossing(start, end, radius, info);
  any = m_staticCollision.IsSegmentCrossing(start, end, radius, info) || any;
  any = m_dynamicCollision.IsSegmentCrossing(start, end, radius, info) || any;
  return any;
}

void S3DScene::ForgetCollisionOwners(Item* const* items, uint32_t count) {
  S3DCollision* const sets[3] = {&m_staticCollision, &m_dynamicCollision, &m_physicsRoot.GetCollision()};
  if (!count || !(sets[0]->GetEntryCount() || sets[1]->GetEntryCount() || sets[2]->GetEntryCount())) return;
  // Many items (a space cleared) are looked up in a sorted copy.
  MSystem::SArray<const ZSLObject*> sorted;
  if (count > 8) {
    sorted.SetLength(count);
    if (sorted.GetLength() != count) return;
    for (uint32_t i = 0; i < count; ++i) sorted[i] = items[i];
    std::sort(sorted.GetData(), sorted.GetData() + count);
  }
  auto leaving = [&](const ZSLObject* owner) {
    if (!owner) return false;
    if (count > 8) return std::binary_search(sorted.GetData(), sorted.GetData() + count, owner);
    for (uint32_t i = 0; i < count; ++i)
      if (static_cast<const ZSLObject*>(items[i]) == owner) return true;
    return false;
  };
  // Under the scene lock, which the collision pass holds while it fills
  // the sets.
  Lock(-1, -1);
  for (S3DCollision* set : sets)
    for (uint32_t i = 0, n = set->GetEntryCount(); i < n; ++i)
      if (S3DCollision::MeshCollision* entry = set->GetColliderEntry(i))
        if (leaving(entry->pOwner)) entry->pOwner = nullptr;
  Unlock();
  sorted.FreeStorage();
}

// ---- Item queries ----

S3DScene::Item* S3DScene::FindItemAtSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  ResetHit(info);
  if (!IsHitAgainstSphere(centre, radius, info) || !info.pHitEntry || !info.pHitEntry->pOwner) return nullptr;
  Item* item = zsl_cast<Item>(info.pHitEntry->pOwner);
  return item ? item : &m_physicsRoot;
}

S3DScene::Item* S3DScene::FindItemAtPoint(const S3DVector& point, float radius, S3DColliderHitInfo& info) {
  S3DCollision::MeshCollision* node = info.pHitEntry;
  if (!node) return nullptr;
  ResetHit(info);
  if (!S3DCollision::TouchSphereEntry(node, point, radius, info)) return nullptr;
  if (!info.pHitEntry) info.pHitEntry = node;
  S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, info, info.pHitEntry);
  info.matObject = object.matRotation;
  info.vObjectPos = object.vTranslation;
  return zsl_cast<Item>(info.pHitEntry->pOwner);
}

S3DScene::Item* S3DScene::FindItemOnSegment(const S3DVector& from, const S3DVector& to, float thickness,
                                            S3DColliderHitInfo& info) {
  info.fpDistance = float((to - from).Length());
  info.pHitEntry = nullptr;
  info.pHitSubEntry = nullptr;
  if (!IsSegmentCrossing(from, to, thickness, info) || !info.pHitEntry || !info.pHitEntry->pOwner) return nullptr;
  Item* item = zsl_cast<Item>(info.pHitEntry->pOwner);
  return item ? item : &m_physicsRoot;
}

// ---- Cameras ----

void S3DScene::SetMainCamera(Camera* camera) {
  Lock(-1, -1);
  m_mainCamera.SetReference(camera);
  Unlock();
}

void S3DScene::DetachCamera(Camera* camera) {
  if (!camera) return;
  Lock(-1, -1);
  if (m_mainCamera.GetTarget() == camera) m_mainCamera.ReleaseReference();
  if (m_listenerCamera.GetTarget() == camera) m_listenerCamera.ReleaseReference();
  Unlock();
}

S3DScene::Camera* S3DScene::GetMainCamera() const { return m_mainCamera.Get(); }

S3DScene::Camera* S3DScene::GetListenerCamera() const {
  if (Camera* listener = m_listenerCamera.Get()) return listener;
  return m_mainCamera.Get();
}

namespace {

// The view of a camera from (eye, target, top) in its parent's frame.
S3DVector DeriveView(S3DMatrix& view, S3DVector& position, S3DMatrix& parent, S3DScene::Camera* camera,
                     const S3DVector& eye, const S3DVector& target, const S3DVector& top) {
  S3DVector offset;
  camera->GetParentTransform(parent, offset);
  const S3DVector globalEye = parent * eye + offset;
  view.SetCameraAngle(position, parent * target + offset, globalEye, parent * top);
  return globalEye;
}

}  // namespace

void S3DScene::ForgetFrameCamera(const Item* item) {
  // The view stays as the camera left it; only the pointer goes.
  MSystem::SSectionHold lock(m_csList);
  if (m_pCurrentCamera == item) m_pCurrentCamera = nullptr;
  if (m_pFirstCamera && static_cast<const Item*>(m_pFirstCamera) == item) m_pFirstCamera = nullptr;
}

void S3DScene::SetCurrentCamera(Camera* camera) {
  m_pCurrentCamera = camera;
  if (!camera) {
    m_vOriginOffset = S3DVector{};
    return;
  }
  S3DVector offset;
  camera->GetParentTransform(m_matCameraParent, offset);
  m_vTarget = m_matCameraParent * camera->Camera::GetCameraTarget() + offset;
  m_vEye = m_matCameraParent * camera->Camera::GetCameraPosition() + offset;
  m_vTop = m_matCameraParent * camera->Camera::GetCameraTop();
  m_matView.SetCameraAngle(m_vCamera, m_vTarget, m_vEye, m_vTop);
  m_matInverseView.SetInverse(m_matView);
  m_vOriginOffset = m_fOriginAtCamera ? -m_vEye : S3DVector{};
}

S3DVector S3DScene::GetCameraTransform(S3DMatrix& matrix, S3DVector& position, Camera* camera) {
  matrix.SetIdentity();
  position = S3DVector{};
  if (!camera) return S3DVector{};
  S3DMatrix parent;
  return DeriveView(matrix, position, parent, camera, camera->Camera::GetCameraPosition(),
                    camera->Camera::GetCameraTarget(), camera->Camera::GetCameraTop());
}

S3DVector S3DScene::GetItemCameraTransform(S3DMatrix& matrix, S3DVector& position, Camera* camera) {
  matrix.SetIdentity();
  position = S3DVector{};
  if (!camera) return S3DVector{};
  S3DMatrix parent;
  return DeriveView(matrix, position, parent, camera, camera->GetCameraPosition(), camera->GetCameraTarget(),
                    camera->GetCameraTop());
}

void S3DScene::PointToView(S3DVector& point) const { point = m_matView * point - m_vCamera; }

// ---- View mapping ----

void S3DScene::ProjectToScreen(S2DVector& screen, const S3DVector& viewPoint) const {
  screen = m_currentProjection.Project(viewPoint);
}

void S3DScene::ProjectToScreenScaled(S2DVector& screen, S2DVector& scales, const S3DVector& viewPoint) const {
  screen = m_currentProjection.ProjectScaled(viewPoint, scales);
}

namespace {

// The view-space ray through a screen point: from the eye through the
// point on the plane at the focal distance, unit length; under a parallel
// projection (focal distance 0, view x = (screen x - centre x) x aspect /
// scale at any depth) along the view axis from that point on the eye's
// plane, as the projection maps it.
struct ViewRay {
  S3DVector start;
  S3DVector direction;
};

ViewRay MakeViewRay(const S3DScreenProjection& p, const S2DVector& screen) {
  const double dx = (screen.x - p.x) * double(p.aspect), dy = screen.y - p.y;
  if (p.focal == 0.0f) return ViewRay{S3DVector{dx / double(p.scale), dy / double(p.scale), 0.0}, {0.0, 0.0, 1.0}};
  S3DVector ray{dx, dy, double(p.scale) * double(p.focal)};
  if (ray.Length() > 0.0) ray.Normalize();
  return ViewRay{S3DVector{}, ray};
}

}  // namespace

void S3DScene::GetScreenRay(S3DVector& direction, S3DVector& origin, const S2DVector& screen,
                            Camera* camera) const {
  S3DMatrix view;
  S3DVector position;
  origin = GetCameraTransform(view, position, camera);
  S3DMatrix inverse;
  inverse.SetInverse(view);
  const ViewRay ray = MakeViewRay(m_currentProjection, screen);
  direction = inverse * ray.direction;
  origin += inverse * ray.start;
}

void S3DScene::ScreenToPlane(S2DVector& point, Camera* camera, Space* space, const S3DVector& origin,
                             const S3DVector& axisU, const S3DVector& axisV) const {
  S3DMatrix frame;
  S3DVector frameOffset;
  if (space) space->GetGlobalTransform(frame, frameOffset);
  S3DMatrix view;
  S3DVector camPosition;
  GetCameraTransform(view, camPosition, camera);
  const S3DMatrix toView = view * frame;
  const ViewRay viewRay = MakeViewRay(m_currentProjection, point);
  // The plane's origin seen from the ray's start.
  const S3DVector o = view * (frame * origin + frameOffset) - camPosition - viewRay.start;
  const S3DVector u = toView * axisU;
  const S3DVector v = toView * axisV;
  const S3DVector& ray = viewRay.direction;
  const S3DVector uv = Cross(u, v);
  S3DVector n = uv;
  n.Normalize();
  const double facing = n.InnerProduct(ray);
  const double area = uv.InnerProduct(n);
  if (std::fabs(facing) < 1e-8 || area == 0.0) {
    point = S2DVector{0.0, 0.0};
    return;
  }
  const double t = n.InnerProduct(o) / facing;
  const S3DVector q = ray * t - o;
  point.x = Cross(q, v).InnerProduct(n) / area;
  point.y = Cross(u, q).InnerProduct(n) / area;
}

bool S3DScene::IsSphereInView(const S3DMatrix& matrix, const S3DVector& centre, const ScreenRectangle& rectangle,
                              double radius) const {
  S3DVector c = centre;
  PointToView(c);
  const S3DScreenProjection& p = m_currentProjection;
  const double z = double(p.scale) * double(p.focal);
  const double aspect = p.aspect;
  // The rectangle's corners on the plane at the focal distance.
  const double left = (rectangle.x - p.x) * aspect, right = (rectangle.x + rectangle.width - p.x) * aspect;
  const double top = rectangle.y - p.y, bottom = rectangle.y + rectangle.height - p.y;
  // Each plane: outward normal and offset; a point lies w = n . c - offset
  // outside it.
  S3DVector normals[5];
  double offsets[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  normals[0] = S3DVector{0.0, 0.0, -1.0};  // behind the eye
  if (p.focal == 0.0f) {
    // A parallel projection (view x = (screen x - centre x) x aspect /
    // scale at any depth): the side planes stand on the rectangle's edges
    // along the view axis, not through the eye.
    const double scale = p.scale;
    const double x0 = left / scale, x1 = right / scale, y0 = top / scale, y1 = bottom / scale;
    normals[1] = S3DVector{-1.0, 0.0, 0.0};
    offsets[1] = -std::min(x0, x1);
    normals[2] = S3DVector{1.0, 0.0, 0.0};
    offsets[2] = std::max(x0, x1);
    normals[3] = S3DVector{0.0, -1.0, 0.0};
    offsets[3] = -std::min(y0, y1);
    normals[4] = S3DVector{0.0, 1.0, 0.0};
    offsets[4] = std::max(y0, y1);
  } else {
    const S3DVector inside{(left + right) / 2.0, (top + bottom) / 2.0, z};
    const S3DVector corners[4] = {{left, top, z}, {right, top, z}, {right, bottom, z}, {left, bottom, z}};
    for (int i = 0; i < 4; ++i) {
      S3DVector n = Cross(corners[i], corners[(i + 1) % 4]);
      n.Normalize();
      if (n.InnerProduct(inside) > 0.0) n = -n;
      normals[i + 1] = n;
    }
  }
  S3DMatrix inverse;
  inverse.SetInverse(matrix);
  for (int i = 0; i < 5; ++i) {
    const double w = normals[i].InnerProduct(c) - offsets[i];
    if (w > 0.0 && (inverse * (normals[i] * w)).Length() > radius) return false;
  }
  return true;
}

bool S3DScene::IsBeyondVisibleFar(Item* item) const {
  if (!item) return false;
  S3DVector p = item->GetPosition();
  PointToView(p);
  return p.Length() >= m_fpVisibleFar;
}

bool S3DScene::IsWithinVisibleNear(Item* item) const {
  if (!item) return false;
  S3DVector p = item->GetPosition();
  PointToView(p);
  return p.Length() <= m_fpVisibleNear;
}

void S3DScene::ItemPointToView(Item* item, S3DVector& point) const {
  if (item) {
    const LocalTransform& local = item->GetLocalTransform();
    point = local.matrix * point + local.position;
    point = item->GetBaseMatrix() * point + item->GetBasePosition();
    for (Space* s = item->GetOwnerSpace(); s; s = s->GetOwnerSpace()) {
      const LocalTransform& t = s->GetLocalTransform();
      point = t.matrix * point + t.position;
    }
  }
  PointToView(point);
}

void S3DScene::SpacePointToView(Space* space, S3DVector& point) const {
  for (Space* s = space; s; s = s->GetOwnerSpace()) {
    const LocalTransform& t = s->GetLocalTransform();
    point = t.matrix * point + t.position;
  }
  PointToView(point);
}

// ---- Sound ----

int32_t S3DScene::PlaySoundItem(SoundItem* item, int64_t flags) {
  if (!item) return 1;
  // Held for the call: a release on another thread cannot delete it here.
  const MSystem::SSmartReference<MGLAudioPlayerInterface> held = item->HoldAudioPlayer();
  MGLAudioPlayerInterface* player = held.Get();
  if (!player) return 1;
  if (Camera* camera = GetListenerCamera()) item->UpdateVolume(camera);
  return player->Play(flags);
}

}  // namespace MirelGL
