// The scene item: placement, colour, the two drawing passes and its saved
// form.
#include <cstring>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_file_interface.h"

namespace MirelGL {

// Places an item in the scene, works out its colour, draws it in the render and collision passes,
// and saves it as one fixed record. The local transform sits in a frame made of the parent space's
// global transform and a base transform kept in the item, so global values are found by going up
// through the parents. The owner is a separate reference: it leads to the scene and so to the
// lock. Both passes push a transformation, place the item, draw and pop, and listeners are called
// along the way.
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Item, "MirelGL::S3DScene::Item")

static_assert(sizeof(S3DScene::LocalTransform) == 120, "the saved local transform is 120 bytes");

S3DColor S3DScene::LocalTransform::GetColorRecord() const {
  // Transparency runs the other way from alpha: 55 gives 200, and values outside 0 to 255 are
  // clamped. The top byte of the stored colour is dropped in favour of this alpha.
  const int32_t alpha = transparency <= 0 ? 255 : transparency >= 255 ? 0 : 255 - transparency;
  return S3DColor{(color & 0x00FFFFFFu) | static_cast<uint32_t>(alpha) << 24, colorAdd};
}

// The owner is not copied, so the copy does not count as belonging to the original's space. The
// listener pointer is, so both items report to the same listener.
S3DScene::Item::Item(const Item& other)
    : S3DPhysicsScene::Object(other),
      m_parent(other.m_parent),
      m_pListener(other.m_pListener),
      m_pwszName(other.m_pwszName),
      m_local(other.m_local),
      m_nDrawLayer(other.m_nDrawLayer),
      m_nRenderOption(other.m_nRenderOption),
      m_nFlags(other.m_nFlags),
      m_nLayerMask(other.m_nLayerMask) {}

S3DScene::Item::~Item() {
  // This test only saves taking the lock; the owner is read again under it, since another thread
  // may have cleared it in between.
  if (m_owner.GetTarget()) {
    LockGlobal(-1);
    if (Space* owner = GetOwnerSpace()) {
      owner->Forget(this);
      // The scene keeps the frame's first camera as a plain pointer, which would dangle if this
      // item were that camera.
      if (S3DScene* scene = owner->GetScene()) scene->ForgetFrameCamera(this);
    }
    UnlockGlobal();
  }
  m_parent.ReleaseReference();
  m_owner.ReleaseReference();
}

// The casts check nothing, so m_parent must only ever refer to a Space.
S3DScene::Space* S3DScene::Item::GetParentSpace() const {
  return static_cast<Space*>(static_cast<MGLObject*>(m_parent.GetTarget()));
}

S3DScene::Space* S3DScene::Item::GetOwnerSpace() const {
  return static_cast<Space*>(static_cast<MGLObject*>(m_owner.GetTarget()));
}

S3DScene* S3DScene::Item::GetScene() const {
  Space* owner = GetOwnerSpace();
  return owner ? owner->GetScene() : nullptr;
}

S3DScene::ItemEventListener* S3DScene::Item::SetEventListener(ItemEventListener* listener) {
  ItemEventListener* previous = m_pListener;
  m_pListener = listener;
  return previous;
}

// Gives the frame the local transform is measured in. With a parent at (10, 0, 0) and a base at
// (0, 5, 0), both unrotated, it lies at (10, 5, 0). Without a parent, or with itemNoParent, it is
// the identity and the base is left out too.
void S3DScene::Item::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  Space* parent = GetParentSpace();
  if (!parent || (m_nFlags & itemNoParent)) {
    matrix.SetIdentity();
    position = S3DVector{0.0, 0.0, 0.0};
    return;
  }
  S3DMatrix mp;
  S3DVector vp;
  parent->GetGlobalTransform(mp, vp);
  position = vp + mp * m_basePosition;
  matrix = mp * m_baseMatrix;
}

void S3DScene::Item::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  // A camera-relative item has no fixed place in the world, so its local values are returned as
  // they are.
  if (!m_parent.GetTarget() || (m_nFlags & kCameraRelative)) {
    matrix = m_local.matrix;
    position = m_local.position;
    return;
  }
  S3DMatrix q;
  S3DVector v;
  GetParentTransform(q, v);
  position = v + q * m_local.position;
  matrix = q * m_local.matrix;
}

S3DVector S3DScene::Item::GetPosition() {
  S3DMatrix m;
  S3DVector p;
  GetGlobalTransform(m, p);
  return p;
}

void S3DScene::Item::SetPosition(const S3DVector& position) {
  if (GetParentSpace() && !(m_nFlags & itemNoParent)) {
    S3DMatrix m;
    S3DVector v;
    GetParentTransform(m, v);
    // Solves the equation of GetGlobalTransform for the local position: in an unrotated frame at
    // (10, 0, 0), a global (12, 0, 0) is stored as (2, 0, 0).
    m_local.position = m.Inverse() * (position - v);
  } else {
    m_local.position = position;
  }
}

S3DFloatQuaternion S3DScene::Item::GetOrientation() {
  S3DMatrix m;
  S3DVector p;
  GetGlobalTransform(m, p);
  // Through the single-precision matrix, as the physics scene reads it.
  return S3DFloatQuaternion(S3DQuaternion(S3DMatrix(S3DFloatMatrix(m))));
}

// Builds the matrix in double precision, then takes the parent's frame out of it so that frame
// times local gives the wanted rotation. As the length is not divided out, (2, 0, 0, 0) gives four
// times the identity.
void S3DScene::Item::SetOrientation(const S3DFloatQuaternion& q) {
  const double q0 = q.q0, q1 = q.q1, q2 = q.q2, q3 = q.q3;
  // Not normalised: a quaternion of norm n gives n^2 times a rotation.
  const S3DMatrix r(q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
                    2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1),
                    2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
  S3DMatrix m;
  S3DVector v;
  GetParentTransform(m, v);
  m_local.matrix = m.Inverse() * r;
}

void S3DScene::Item::SetLocalMatrix(const S3DMatrix& matrix) {
  m_local.matrix = matrix;
  // The flag records that the matrix was set through this call; SetOrientation changes the matrix
  // without it.
  m_local.setFlags |= LocalTransform::setMatrix;
}

void S3DScene::Item::SetLocalPosition(const S3DVector& position) {
  m_local.position = position;
  m_local.setFlags |= LocalTransform::setPosition;
}

void S3DScene::Item::GetColor(S3DColor& color) {
  const S3DColor own = m_local.GetColorRecord();
  Space* parent = GetParentSpace();
  if (!parent) {
    color = own;
    return;
  }
  // The parent's colour goes in first and the item's own is multiplied onto it, so colours compose
  // from the outermost space inwards.
  S3DColor composed{0x00FFFFFF, 0};
  parent->GetColor(composed);
  composed *= own;
  color = composed;
}

// Expresses the global transform in another frame: a global (12, 0, 0) seen from an unrotated
// frame at (10, 0, 0) becomes (2, 0, 0).
void S3DScene::Item::GetGlobalTransformWith(S3DMatrix& matrix, S3DVector& position, const S3DMatrix& frame,
                                           const S3DVector& origin) {
  S3DMatrix g;
  S3DVector v;
  GetGlobalTransform(g, v);
  const S3DMatrix inverse = frame.Inverse();
  matrix = inverse * g;
  position = inverse * (v - origin);
}

void S3DScene::Item::GetGlobalTransformFor(S3DMatrix& matrix, S3DVector& position, Space* space) {
  if (!space) {
    GetGlobalTransform(matrix, position);
    return;
  }
  S3DMatrix f;
  S3DVector o;
  space->GetGlobalTransform(f, o);
  GetGlobalTransformWith(matrix, position, f, o);
}

void S3DScene::Item::ChangeParentSpace(Space* space) {
  // Null stands for the owner space, so it must not match a missing parent here; the test is
  // repeated once the owner has been filled in.
  if (space && space == GetParentSpace()) return;
  S3DMatrix p;
  S3DVector v;
  // The old frame has to be taken before the reference changes, because it is computed through the
  // current parent.
  GetParentTransform(p, v);
  if (!space) space = GetOwnerSpace();
  if (space == GetParentSpace()) return;
  if (space) {
    S3DMatrix f;
    S3DVector o;
    space->GetGlobalTransform(f, o);
    const S3DMatrix inverse = f.Inverse();
    // The new base is the old frame as seen from the new space, so the item does not move when the
    // parent changes. An old frame at (10, 0, 0) and a space at (4, 0, 0) give a base of (6, 0,
    // 0), with no rotation.
    p = inverse * p;
    v = inverse * (v - o);
  }
  m_parent.SetReference(space);
  m_baseMatrix = p;
  m_basePosition = v;
}

// Unlike ChangeParentSpace this clears the base, so the local transform is kept and the item may
// jump to another global place.
void S3DScene::Item::ResetParentSpace(Space* space) {
  if (!space) space = GetOwnerSpace();
  m_parent.SetReference(space);
  m_baseMatrix.SetIdentity();
  m_basePosition = S3DVector{0.0, 0.0, 0.0};
}

void S3DScene::Item::OnTimer(S3DScene*, uint32_t) {}

void S3DScene::Item::OnUpdateFrame(S3DScene*) {}
void S3DScene::Item::OnLeavingSpace(Space*) {}

void S3DScene::Item::NotifyEvent0(intptr_t value) {
  if (m_pListener) m_pListener->OnItemEvent0(value);
}

void S3DScene::Item::OnPrepareToRender(intptr_t a, intptr_t b) {
  if (m_pListener) m_pListener->OnPrepareToRender(a, b);
}

void S3DScene::Item::OnRenderEvent(S3DScene* scene, int32_t layer) {
  if (m_pListener) m_pListener->OnItemRenderEvent(scene, layer);
}

// On false the outputs are untouched and the caller must append the local transform itself.
// Without a scene the plain local values are used.
bool S3DScene::Item::CameraRelativeTransform(S3DScene* scene, S3DMatrix& matrix, S3DVector& position) const {
  if (!(m_nFlags & kCameraRelative)) return false;
  matrix = m_local.matrix;
  position = m_local.position;
  if (scene) scene->PlaceCameraRelative(m_nFlags, matrix, position);
  return true;
}

void S3DScene::Item::Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  if (!(m_nFlags & itemRender) || !context) return;
  // Every way out from here must pop once, or the items drawn after this one would inherit its
  // transform.
  context->PushTransformation();
  // The item's own colour record: the buffer composes it with what is
  // already on its stack.
  const S3DColor color = m_local.GetColorRecord();
  const int32_t transparency = m_local.transparency;
  S3DMatrix m;
  S3DVector p;
  if (CameraRelativeTransform(scene, m, p)) {
    // Set rather than append: the camera-relative transform is already complete, so the parents'
    // transforms on the stack must not be applied again.
    context->SetMatrixTransformation(m, p, &color, transparency);
  } else {
    context->AppendMatrixTransformation(m_local.matrix, m_local.position, &color, transparency);
    // Runs once the item's transform is on the context, which the test is handed. An item that
    // fails is popped and neither drawn nor reported to the listener; camera-relative items skip
    // the test.
    if (scene && scene->FailsDistanceTest(context, (m_nFlags & itemNearTest) != 0, (m_nFlags & itemFarTest) != 0)) {
      context->PopTransformation();
      return;
    }
  }
  context->SetOptionalFeature(7, m_nRenderOption, nullptr, 0);
  if (m_pListener) m_pListener->BeforeItemRenderModel(scene, context, a, b);
  // The base Draw is what calls OnItemRenderModel, so an override that does not call it leaves the
  // listener with just the calls before and after.
  Draw(scene, context, a, b);
  if (m_pListener) m_pListener->AfterItemRenderModel(scene, context, a, b);
  context->PopTransformation();
}

void S3DScene::Item::RenderCollision(S3DScene* scene, S3DCollision* collector) {
  if (!(m_nFlags & itemCollision) || !collector) return;
  collector->PushTransformation();
  S3DMatrix m;
  S3DVector p;
  if (CameraRelativeTransform(scene, m, p))
    collector->SetMatrixTransformation(m, p);
  else
    collector->AppendMatrixTransformation(m_local.matrix, m_local.position);
  DrawCollision(scene, collector);
  // The listener is called before the pop, so shapes it adds are placed in the item's own frame.
  if (m_pListener) m_pListener->OnItemRenderCollision(scene, collector);
  collector->PopTransformation();
}

void S3DScene::Item::DrawCollision(S3DScene*, S3DCollision*) {}

void S3DScene::Item::Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  if (m_pListener) m_pListener->OnItemRenderModel(scene, context, a, b);
}

// Lock and Unlock each look the scene up afresh. The item must keep its owner between the two, or
// they would act on different locks.
int32_t S3DScene::Item::Lock(int64_t timeoutMs, int64_t reserved) {
  if (S3DScene* scene = GetScene()) return scene->Lock(timeoutMs, reserved);
  return LockGlobal(timeoutMs);
}

int32_t S3DScene::Item::Unlock() {
  if (S3DScene* scene = GetScene()) return scene->Unlock();
  return UnlockGlobal();
}

int32_t S3DScene::Item::GetLockCount() {
  if (S3DScene* scene = GetScene()) return scene->GetLockCount();
  return GetGlobalLockCount();
}

// Saved form: the local transform (reserved bytes 0), the draw layer, the
// flags. A draw layer outside the scene's layers is refused on reading.
void S3DScene::Item::PutSavedPart(uint8_t* bytes) const {
  // Works on a copy so that the reserved bytes are written as 0 without changing the item. The
  // structure is stored as it lies in memory, so reordering its fields would change the saved
  // form.
  LocalTransform saved = m_local;
  saved.reserved = 0;
  std::memcpy(bytes, &saved, sizeof saved);
  std::memcpy(bytes + 120, &m_nDrawLayer, 4);
  std::memcpy(bytes + 124, &m_nFlags, 4);
}

bool S3DScene::Item::TakeSavedPart(const uint8_t* bytes) {
  int32_t layer;
  std::memcpy(&layer, bytes + 120, 4);
  // The layer is checked before any member is written, so a refused record leaves the item as it
  // was.
  if (!IsPhase(layer)) return false;
  std::memcpy(&m_local, bytes, sizeof m_local);
  m_local.reserved = 0;
  m_nDrawLayer = layer;
  std::memcpy(&m_nFlags, bytes + 124, 4);
  return true;
}

ZSLResult S3DScene::Item::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  uint8_t bytes[kSavedBytes];
  PutSavedPart(bytes);
  // The record goes out in one call, and a partial write counts as failure.
  return file->Write(bytes, kSavedBytes) == kSavedBytes ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult S3DScene::Item::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  uint8_t bytes[kSavedBytes];
  // A short read leaves the item unchanged, but the bytes that were read are gone from the file's
  // current position.
  if (file->Read(bytes, kSavedBytes) != kSavedBytes) return ZSL_FAILURE;
  return TakeSavedPart(bytes) ? ZSL_SUCCESS : ZSL_FAILURE;
}

}  // namespace MirelGL
