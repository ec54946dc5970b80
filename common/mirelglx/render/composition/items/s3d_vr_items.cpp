// The VR items (s3d_vr_items.h).
#include "common/mirelglx/render/composition/items/s3d_vr_items.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/window/mgl_cursor_image.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "platform/window_cursor.h"
#include "platform/window_icon.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"

namespace MirelGL {

namespace {

// Hand numbers index the two-element arrays of S3DVRItemSetSpace, so only 0 and 1 pass. The
// parameter is unsigned: a -1 handed in becomes a huge number and is refused by the same test.
bool IsHand(uint32_t hand) { return hand <= 1; }

// The dynamic camera a camera is, or null (its camera root answers the
// cast; zsl_cast cannot name a class of two roots).
S3DDynamicCamera* AsDynamicCamera(S3DScene::Camera* camera) {
  ZSLObject* cast = camera ? camera->DynamicCast(&S3DDynamicCamera::m_RuntimeClass) : nullptr;
  // The pointer DynamicCast returns belongs to the camera root, so the way down goes through
  // S3DScene::Camera first. Taking another root here would give a wrong address.
  return cast ? static_cast<S3DDynamicCamera*>(static_cast<S3DScene::Camera*>(cast)) : nullptr;
}

S3DMatrix ToDouble(const S3DFloatMatrix& m) { return S3DMatrix(m); }

S3DVector ToVector(const float v[3]) { return S3DVector{v[0], v[1], v[2]}; }
S3DVector ToVector3(const double v[3]) { return S3DVector{v[0], v[1], v[2]}; }

// Scales v to length 1, for example (0, 3, 4) to (0, 0.6, 0.8). A zero vector comes back unchanged
// instead of being divided by zero, so callers may still get a vector without a direction.
S3DVector Normalized(const S3DVector& v) {
  const double l = v.Length();
  return l > 0.0 ? v * (1.0 / l) : v;
}

S3DVector Cross(const S3DVector& a, const S3DVector& b) {
  return S3DVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const S3DVector& a, const S3DVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Single-precision helpers of the beam.
struct F3 {
  float x, y, z;
};
// Rows times column vector, with no translation: the same order as in S3DMatrix products such as q
// * aim, where the right-hand factor acts first.
F3 Mul(const S3DFloatMatrix& m, const F3& v) {
  return F3{m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
F3 Unit(const float v[3]) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated comparison also catches a NaN length. Such a vector is passed on as it is, and the
  // finite tests in AddBeam then stop the triangle.
  if (!(l > 0.0f)) return F3{v[0], v[1], v[2]};
  return F3{v[0] / l, v[1] / l, v[2] / l};
}
F3 Add(const F3& a, const F3& b, float k) { return F3{a.x + k * b.x, a.y + k * b.y, a.z + k * b.z}; }
S4DFloatVector Four(const F3& v) { return S4DFloatVector{v.x, v.y, v.z, 0.0f}; }

}  // namespace

// ---- S3DCameraHMDPosition ----

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCameraHMDPosition, "MirelGL::S3DCameraHMDPosition",
                                       []() -> ZSLObject* { return new S3DCameraHMDPosition; })

S3DCameraHMDPosition::S3DCameraHMDPosition() : CameraController(u"camera_hmd_position") {}

S3DCameraHMDPosition::~S3DCameraHMDPosition() = default;

// Folds the producer's address into the 32-bit key its view pair is stored under on the camera:
// the high half is XORed into the low half, so 0x123456780 gives 0x23456780 ^ 1 = 0x23456781.
// Whoever looks the pair up has to build the key the same way.
uint32_t S3DCameraHMDPosition::ViewPairKeyOf(const MGLVRViewProducer* producer) {
  const uint64_t address = reinterpret_cast<uintptr_t>(producer);
  return static_cast<uint32_t>(address ^ (address >> 32));
}

// A head sample is taken as a reset only when it is a rotation or a point:
// one bad sample (no number, or a matrix without inverse, which inverts to
// zero) would hold every later frame's view, collapsed or frozen, until the
// next reset.
bool S3DCameraHMDPosition::IsRotationSample(const S3DFloatMatrix& m) {
  for (const auto& row : m.m)
    for (float v : row)
      if (!std::isfinite(v)) return false;
  // The determinant, expanded along the first row. The products are formed in double, because
  // three large but finite floats multiplied together could overflow single precision.
  const double det = double(m.m[0][0]) * (double(m.m[1][1]) * m.m[2][2] - double(m.m[1][2]) * m.m[2][1]) +
                     double(m.m[0][1]) * (double(m.m[1][2]) * m.m[2][0] - double(m.m[1][0]) * m.m[2][2]) +
                     double(m.m[0][2]) * (double(m.m[1][0]) * m.m[2][1] - double(m.m[1][1]) * m.m[2][0]);
  // A rotation gives 1. The absolute value lets a mirrored matrix (-1) through as well: what is
  // asked for here is a usable inverse, not orthogonality.
  return std::fabs(det) >= kMinimumDeterminant && std::isfinite(det);
}

bool S3DCameraHMDPosition::IsPointSample(const float p[3]) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Makes the present head pose the neutral one. The inverse of the saved orientation becomes the
// reference, so an unmoved head gives orientation * reference = identity in ApplyToCamera.
// Orientation and position are checked separately: a pose with only one valid part resets only
// that part.
void S3DCameraHMDPosition::ResetOrientation() {
  MSystem::SSystemHold lock;
  if ((m_poseHead.flags & S3DVRPose::validOrientation) && IsRotationSample(m_poseHead.orientation))
    m_reference.SetInverse(m_poseHead.orientation);
  if ((m_poseHead.flags & S3DVRPose::validPosition) && IsPointSample(m_poseHead.position))
    for (int i = 0; i < 3; ++i) m_origin[i] = m_poseHead.position[i];
}

// Takes only the origin point anew and leaves m_reference alone, so the place is centred again
// while the forward direction stays.
void S3DCameraHMDPosition::ResetPosition() {
  MSystem::SSystemHold lock;
  if ((m_poseHead.flags & S3DVRPose::validPosition) && IsPointSample(m_poseHead.position))
    for (int i = 0; i < 3; ++i) m_origin[i] = m_poseHead.position[i];
}

// Answers false and leaves the arguments untouched until ApplyToCamera has run once with a
// producer and a camera. GetReferenceView relies on this to fall back to the camera's live
// vectors.
bool S3DCameraHMDPosition::GetCameraVectors(S3DVector& eye, S3DVector& target, S3DVector& up) {
  MSystem::SSystemHold lock;
  if (!m_bCameraSeen) return false;
  eye = m_vEye;
  target = m_vTarget;
  up = m_vUp;
  return true;
}

bool S3DCameraHMDPosition::HasSeenCamera() {
  MSystem::SSystemHold lock;
  return m_bCameraSeen;
}

// Takes the camera's live view, puts it on the floor height if asked, adds the head's rotation and
// offset, and writes the result back. It then gives the camera a transform and projection offsets
// for each eye. Without a producer or a camera nothing is changed.
void S3DCameraHMDPosition::ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) {
  MGLVRViewProducer* producer = m_pProducer;
  if (!producer || !camera) return;
  S3DVector eye = camera->GetLiveEye(), target = camera->GetLiveTarget(), up = camera->GetLiveTop();
  S3DFloatMatrix reference;
  float originPoint[3];
  {
    // Under the lock the resets and readers take (the application's thread).
    MSystem::SSystemHold lock;
    m_bCameraSeen = true;
    // The vectors are saved before floor and head alter them. GetReferenceView applies the floor
    // and level rules itself, and must not find the head's motion already in them.
    m_vEye = eye;
    m_vTarget = target;
    m_vUp = up;
    // Reference and origin are copied while the lock is held, so the calculation below runs
    // without it and cannot meet a half-written matrix from a reset.
    reference = m_reference;
    for (int i = 0; i < 3; ++i) originPoint[i] = m_origin[i];
  }
  if ((m_nModeFlags & modeFloor) && !(m_nModeFlags & modePositionToOrigin)) {
    const double h = producer->IsFloorOrigin() ? 0.0 : m_fpFloorHeight;
    // Eye and target move by the same amount, which keeps the viewing direction: with h = 0, an
    // eye at 1.5 and a target at 1.0 become 0 and -0.5. The target has to go first, because the
    // difference needs the old eye.y.
    target.y += h - eye.y;
    eye.y = h;
  }
  S3DVRPose head = producer->GetHeadPose();
  // A sample that is no rotation or no point (a runtime's glitch) moves
  // nothing this frame: no tracking origin is sent, the saved head pose
  // stays and the camera keeps its own view.
  if (IsRotationSample(head.orientation) && IsPointSample(head.position)) {
    S3DVRPose origin;
    origin.flags = 0;
    if (m_nModeFlags & modeRotationToOrigin) {
      // The head's turn goes into the tracking origin here. Its orientation is then set to the
      // identity, so that the same turn is not applied to the camera again further down.
      origin.orientation = head.orientation * reference;
      head.orientation.SetIdentity();
    }
    if (m_nModeFlags & modePositionToOrigin) {
      const float y = static_cast<float>(eye.y);
      // Column 1 of the origin's orientation is its up axis, and the eye height is taken off along
      // it. Unrotated, a head at (0, 1.7, 0) with eye.y = 1.5 gives an origin of (0, 0.2, 0). The
      // orientation must therefore be settled before this step.
      for (int r = 0; r < 3; ++r) origin.position[r] = head.position[r] - origin.orientation.m[r][1] * y;
      for (float& p : head.position) p = 0.0f;
    }
    {
      // What is saved is the pose left after the two origin modes took their share, so the resets
      // work from an identity rotation or a zero position when those modes are on.
      MSystem::SSystemHold lock;
      m_poseHead = head;
    }
    producer->SetTrackingOrigin(origin);
    // Rotation and offset are relative to the last reset: a head at (0.1, 1.7, 0) with the origin
    // point at (0, 1.6, 0) moves the camera by (0.1, 0.1, 0).
    const S3DMatrix rotation = ToDouble(head.orientation * reference);
    const S3DVector offset{double(head.position[0]) - originPoint[0], double(head.position[1]) - originPoint[1],
                           double(head.position[2]) - originPoint[2]};
    const uint32_t level = (m_nModeFlags & modeLevel) ? 1u : 0u;
    S3DDynamicCamera::MoveCamera(eye, target, up, rotation, offset, level, level);
  }
  // Stands outside the sample test on purpose of effect: after a rejected sample the floor height
  // set above still reaches the camera.
  camera->SetLiveView(eye, target, up);

  S3DScene::ScreenProjection q;
  // A null scene fails the cast and the test below it, so q then keeps its initial values. A scene
  // sprite is asked for the projection it uses with this producer, which may differ from the
  // scene's own.
  if (auto* sprite = dynamic_cast<S3DSceneSprite*>(scene))
    sprite->GetScreenProjectionFor(q, producer);
  else if (scene)
    scene->GetProjection(q);
  S3DScene::ViewTransform pair[2];
  for (int e = 0; e < 2; ++e) {
    MGLVRViewProducer::EyeTransform t;
    MGLVRViewProducer::EyeProjection p;
    producer->GetEyeTransform(e, &t);
    producer->GetEyeProjection(e, &p);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pair[e].matrix.m[r][c] = t.m[r][c];
    // The fourth column of the eye transform is its translation; the three before it were copied
    // as the rotation.
    pair[e].position = S3DVector{t.m[0][3], t.m[1][3], t.m[2][3]};
    // The eye's projection is stored as a difference from the scene's: a centre of 660 against a
    // scene centre of 640 is kept as +20. The offsets are therefore only right together with the
    // projection q they were taken from.
    pair[e].offsets[0] = p.centreX - q.x;
    pair[e].offsets[1] = p.centreY - q.y;
    pair[e].offsets[2] = p.screenDistance - q.focal;
    pair[e].offsets[3] = p.pixelAspect - q.aspect;
  }
  camera->SetViewPair(ViewPairKeyOf(producer), pair);
}

// ---- S3DVRControllerModelSerializer ----

ZSLRuntimeClass S3DVRControllerModelSerializer::m_RuntimeClass = {
    "MirelGL::S3DVRControllerModelSerializer", &S3DSceneComposer::ModelSerializer::m_RuntimeClass,
    []() -> ZSLObject* {
      // The object is handed out through its ModelItem root, the same one DynamicCast answers
      // with, so a ZSLObject pointer from either place has the same address.
      auto* made = new S3DVRControllerModelSerializer;  // the engine heap's new: null when refused
      return made ? static_cast<S3DScene::ModelItem*>(made) : nullptr;
    }};
const ZSLRuntimeClass* S3DVRControllerModelSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DVRControllerModelSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The class has two base chains, but m_RuntimeClass links only to the model one. The common
// serializer's chain has to be asked separately.
bool S3DVRControllerModelSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
// Each chain is answered with the pointer of its own root, since the two lie at different
// addresses in the object. A class found in both chains is answered through ModelItem, because
// that test comes first.
ZSLObject* S3DVRControllerModelSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::ModelItem*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  return nullptr;
}

S3DVRControllerModelSerializer::S3DVRControllerModelSerializer() {
  // The flags are added to those the base constructor set; assigning kItemFlags alone would drop
  // them.
  S3DScene::ModelItem::SetItemFlags(S3DScene::ModelItem::GetItemFlags() | kItemFlags);
  S3DScene::ModelItem::SetDrawLayer(kDrawLayer);
  S3DScene::ModelItem::SetRenderOption(kRenderPriority);
}

S3DVRControllerModelSerializer::~S3DVRControllerModelSerializer() = default;

// The device number selects the pose and the controller number the buttons and model state; the
// producer counts them separately. The change shows from the next OnTimer on.
void S3DVRControllerModelSerializer::SetTrackedDevice(MGLVRViewProducer* producer, int32_t device,
                                                      int32_t controller) {
  m_pProducer = producer;
  m_nDevice = device;
  m_nController = controller;
}

void S3DVRControllerModelSerializer::SetBeamParameters(const BeamParameters& record) {
  m_beam = record;
  MSystem::SSystemHold lock;
  // The length starts again at the new maximum. While a pointer is on, PointerStep sets it in
  // every step, shortened to what the ray hits.
  SetBeamLength(record.maxLength);
}

// Works out anew in each step whether the hand is tracked. Tracking starts as false, so every
// return before it is set leaves Draw with neither model nor beam to show.
void S3DVRControllerModelSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  ModelSerializer::OnTimer(scene, elapsedMs);
  m_bTracked = false;
  // Only the model the producer reports in this step is held: one it no
  // longer reports (no render model, no state, no pose) may be freed.
  m_pRenderModel = nullptr;
  MGLVRViewProducer* producer = m_pProducer;
  if (!producer) return;
  // GetDevicePose answers an invalid pose for a device it has none for.
  const S3DVRPose pose = producer->GetDevicePose(m_nDevice);
  constexpr uint32_t kBoth = S3DVRPose::validOrientation | S3DVRPose::validPosition;
  // The comparison with kBoth asks for both bits; testing for non-zero would accept a pose that
  // has a position but no orientation.
  if ((pose.flags & kBoth) != kBoth) return;
  bool active = false;
  {
    // The returned pointer leads to the producer's own record, so it is read only while the
    // producer is locked, and just the one flag is carried out of the block.
    const ZSLLockHold<MGLVRViewProducer> hold(producer);
    if (const MGLVRViewProducer::CONTROLLER_STATE* state = producer->GetControllerState(m_nController))
      active = (state->flags & MGLVRViewProducer::CONTROLLER_STATE::flagButtonsValid) != 0;
  }
  if (!active) return;
  m_bTracked = true;
  MGLVRViewProducer::ControllerModelState state;
  // A failure here leaves the hand tracked, but without a render model and with the aiming pose of
  // an earlier step.
  if (producer->GetControllerState(m_nController, &state) != 0) return;
  if (state.kind == MGLVRViewProducer::ControllerModelState::kindRenderModel) {
    // The producer's model, read anew every step: never ours to delete.
    m_pRenderModel = state.renderModel;
    // A render model can take the tracking back even though pose and buttons were valid. Other
    // kinds of state leave it as it is.
    if (!(state.flags & MGLVRViewProducer::ControllerModelState::flagTracked)) m_bTracked = false;
  }
  // Rotation and offset are replaced only by valid parts; otherwise the last aiming pose keeps
  // steering the beam.
  if (state.aimingPose.flags & S3DVRPose::validOrientation) m_aimRotation = state.aimingPose.orientation;
  if (state.aimingPose.flags & S3DVRPose::validPosition)
    for (int i = 0; i < 3; ++i) m_aimOffset[i] = state.aimingPose.position[i];
}

// A model set on the item itself is preferred to the one the producer reports. Untracked hands get
// only the base item's drawing.
void S3DVRControllerModelSerializer::Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) {
  if (!m_bTracked) {
    S3DScene::Item::Draw(scene, rc, a, b);
    return;
  }
  if (S3DScene::ModelItem::GetModel()) {
    S3DScene::ModelItem::Draw(scene, rc, a, b);
  } else {
    S3DModelBuffer* model = m_pRenderModel;
    if (rc && model && model->IsModelIntoView(rc, 0.5, 1.0)) {
      SavedRenderState saved;
      ApplyRenderState(rc, saved);
      // The model scale lives between push and pop, so neither the base item's drawing nor the
      // beam after it is scaled. State and transformation are undone in the reverse of the order
      // they were set up.
      rc->PushTransformation();
      MGLVRViewProducer* producer = m_pProducer;
      const double s = producer ? producer->GetModelScale() : 1.0;
      rc->AppendMatrixTransformation(S3DMatrix(s, s, s), S3DVector{0.0, 0.0, 0.0}, nullptr, 0);
      model->RenderBufferTo(rc, uint32_t(a) | m_nRenderFlags[0], uint32_t(b) | m_nRenderFlags[1], 0, -1, 0,
                            nullptr, nullptr);
      rc->PopTransformation();
      RestoreRenderState(rc, saved);
    }
    S3DScene::Item::Draw(scene, rc, a, b);
  }
  // Reached only for a tracked hand, and also when there is no model at all: the beam does not
  // depend on one.
  if (m_bBeamOn && rc) AddBeam(rc, b);
}

// Builds a thin triangle in the item's own coordinates, with its tip at the far end and its short
// side across widthAxis at startDistance. With direction (0, 0, 1), width axis (1, 0, 0), no aim
// rotation or offset, start 0.1, length 5 and width 0.02, the tip lies at z = 5 and the corners at
// x = ±0.01, z = 0.1.
void S3DVRControllerModelSerializer::ComputeBeam(S4DFloatVector positions[3], S4DFloatVector& normal) const {
  const BeamParameters& p = m_beam;
  const F3 d = Mul(m_aimRotation, Unit(p.direction));
  const F3 w = Mul(m_aimRotation, Unit(p.widthAxis));
  const F3 o{m_aimOffset[0], m_aimOffset[1], m_aimOffset[2]};
  const F3 base = Add(o, d, p.startDistance);
  // The beam length counts from the aiming point, so the start distance is taken off. A hit at
  // 0.05 with a start of 0.1 would give -0.05 and turn the triangle round; minLength prevents
  // that.
  const float l = std::max(GetBeamLength() - p.startDistance, p.minLength);
  positions[0] = Four(Add(base, d, l));
  positions[1] = Four(Add(base, w, p.width * 0.5f));
  positions[2] = Four(Add(base, w, -(p.width * 0.5f)));
  // The cross product d x w: direction (0, 0, 1) and width axis (1, 0, 0) give (0, 1, 0). It has
  // unit length only when the two axes are perpendicular, as it is not normalised again.
  normal = S4DFloatVector{d.y * w.z - d.z * w.y, d.z * w.x - d.x * w.z, d.x * w.y - d.y * w.x, 0.0f};
}

void S3DVRControllerModelSerializer::AddBeam(S3DRenderContextInterface* rc, int32_t b) {
  S4DFloatVector positions[3];
  S4DFloatVector normal;
  ComputeBeam(positions, normal);
  // Parameters or an aiming pose that are no numbers give no triangle to
  // draw: none is handed to the renderer.
  for (const S4DFloatVector& v : positions)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
  if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z)) return;
  // Made only after the finite tests, so their returns have nothing to free. Each drawing makes
  // its own material, because the context takes this one over below.
  auto* material = new S3DMaterial;
  if (!material) return;
  S3DSurfaceAttribute front = material->SurfaceAttribute();
  front.flagsShading = shadingZBufferNoWrite | shadingHintPriority2;
  // All three channels of rgbMul get 255 minus the colour's top byte: 0x80204060 has 128 there, so
  // k is 127 and rgbMul 0x7F7F7F, while rgbAdd takes the colour itself.
  const uint32_t k = 255u - (m_beam.color >> 24);
  front.colorBase.rgbMul = k | k << 8 | k << 16;
  front.colorBase.rgbAdd = m_beam.color;
  material->SetSurfaceAttribute(front);
  material->NotifyModified();
  const S4DFloatVector normals[3] = {normal, normal, normal};
  static const uint32_t kIndices[3] = {0, 1, 2};
  // The buffer deletes the material when it clears what it recorded.
  rc->AddTemporaryObject(material);
  rc->AddIndexedPrimitive(material, uint32_t(b), primitiveTriangle, 3, 3, positions, normals, nullptr, nullptr,
                          kIndices);
}

// ---- S3DVRHandController ----

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DVRHandController, "MirelGL::S3DVRHandController",
                                       []() -> ZSLObject* { return new S3DVRHandController; })

S3DVRHandController::S3DVRHandController() : Controller(u"vr_hand_controller") {
  // The cursor sits exactly at the hit point as a child of the hit sprite. Being disabled and
  // transparent to hits, it does not get in the way of the sprite below it.
  m_cursor.ModifyUIFlag(MGLSprite::uiFlagDisabled | MGLSprite::uiFlagHitTransparent, MGLSprite::uiFlagKeyFocus);
  m_cursor.ChangePriority(kCursorPriority);
}

S3DVRHandController::~S3DVRHandController() {
  // The cursor is ours: a sprite it was put into lets it go first.
  if (MGLSprite* parent = m_cursor.GetParent()) parent->DetachChild(&m_cursor);
  // The image is a member like the cursor. Letting it go here means the cursor never refers to an
  // image that was destroyed first.
  m_cursor.AttachImage(nullptr, nullptr);
  for (InputEventRecord*& slot : m_inputMap) {
    delete slot;
    slot = nullptr;
  }
}

void S3DVRHandController::SetTrackedDevice(MGLVRViewProducer* producer, int32_t device, int32_t controller) {
  m_pProducer = producer;
  m_nDevice = device;
  m_nController = controller;
}

void S3DVRHandController::LoadArrowCursor() {
  MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(platform::LoadStandardCursor(platform::kCursorArrow));
  if (!buffer) return;
  // Zero means success. On failure the cursor keeps whatever it had attached, and the buffer is
  // released in both cases.
  if (m_cursorImage.CreateImageFrom(buffer, MGLImageObject::bufferOnMemory) == 0)
    m_cursor.AttachImage(&m_cursorImage, nullptr);
  mglReleaseImageBuffer(buffer);
}

// Stores an own copy of the event, made before the lock is taken, so a refused allocation leaves
// the old entry in place. m_nInputSlots is one past the highest button used: setting button 5 in
// an empty map makes it 6.
int32_t S3DVRHandController::SetInputMap(uint32_t button, const MGLVirtualInput::InputEvent& event) {
  if (button >= kInputMapSlots) return 1;
  auto* copy = new InputEventRecord(event);
  if (!copy) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_csInputMap);
  delete m_inputMap[button];
  m_inputMap[button] = copy;
  m_nInputSlots = std::max(m_nInputSlots, button + 1);
  return 0;
}

// Copies the event out under the lock. OnTimer can then send it without holding the lock, and a
// SetInputMap from another thread may delete the record meanwhile. An empty slot answers 1 and
// leaves out as it was.
int32_t S3DVRHandController::GetInputMap(uint32_t button, MGLVirtualInput::InputEvent& out) {
  if (button >= kInputMapSlots) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_csInputMap);
  if (button >= m_nInputSlots || !m_inputMap[button]) return 1;
  out = *m_inputMap[button];
  return 0;
}

// Clearing an empty slot succeeds too. The slot count may grow here and is not reduced, which is
// why GetInputMap also tests the slot for null.
int32_t S3DVRHandController::ClearInputMap(uint32_t button) {
  if (button >= kInputMapSlots) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_csInputMap);
  delete m_inputMap[button];
  m_inputMap[button] = nullptr;
  m_nInputSlots = std::max(m_nInputSlots, button + 1);
  return 0;
}

void S3DVRHandController::AddPanel(const PointerPanel& record) {
  MSystem::SSystemHold lock;
  // A sprite has at most one panel: adding it again replaces the geometry and renews the reference
  // at the same index.
  const int32_t at = FindPanel(record.sprite);
  if (at >= 0) {
    m_panels[uint32_t(at)] = record;
    *m_panelSprites[uint32_t(at)] = record.sprite;
    return;
  }
  // m_panels and m_panelSprites run in parallel, index by index. The reference is allocated before
  // either array is touched, so a refusal cannot leave them with different lengths.
  auto* held = new MSystem::SSmartReference<MGLSprite>(record.sprite);
  if (!held) return;  // the heap refused: no panel without its reference
  m_panels.Add(record);
  m_panelSprites.Add(held);
}

void S3DVRHandController::RemovePanel(MGLSprite* sprite) {
  MSystem::SSystemHold lock;
  const int32_t at = FindPanel(sprite);
  if (at < 0) return;
  m_panels.RemoveAt(uint32_t(at));
  m_panelSprites.RemoveAt(uint32_t(at));
}

void S3DVRHandController::ClearPanels() {
  MSystem::SSystemHold lock;
  m_panels.Clear();
  m_panelSprites.RemoveAll();
}

// Callers hold the system lock. The pointer is only compared, not followed, so the panel of a
// sprite that has died can still be found and removed.
int32_t S3DVRHandController::FindPanel(MGLSprite* sprite) {
  for (uint32_t i = 0; i < m_panels.GetLength(); ++i)
    if (m_panels[i].sprite == sprite) return int32_t(i);
  return -1;
}

// Describes a screen-sized plane at z = focal. u and v are the steps for one pixel, scaled so that
// they keep their apparent size at the eye's screen distance: focal 800, scale 1 and distance 400
// give a step of 2, and a centre of 320 puts the left edge at x = -640.
void S3DVRHandController::MakeScreenPanel(PointerPanel& out, MGLVRViewProducer* producer, MGLSprite* sprite,
                                          const S3DScene::ScreenProjection& projection, const float centre[2],
                                          const float scale[2]) {
  MGLVRViewProducer::EyeProjection eye;
  if (producer) producer->GetEyeProjection(0, &eye);
  const float z = projection.focal;
  const float distance = eye.screenDistance;
  const float e = z * scale[0] / distance;
  const float f = z * scale[1] / distance;
  out.sprite = sprite;
  out.origin[0] = -centre[0] * e;
  out.origin[1] = -centre[1] * f;
  out.origin[2] = z;
  out.u[0] = e;
  out.u[1] = 0.0;
  out.u[2] = 0.0;
  out.v[0] = 0.0;
  out.v[1] = f;
  out.v[2] = 0.0;
}

// Finds the nearest panel the ray meets, and the point in the sprite's own coordinates. The caller
// must hold the system lock, since the panel list is walked here without taking it.
MGLSprite* S3DVRHandController::HitTestPanels(S3DScene* scene, MGLDoublePoint* point, double* distance,
                                              const S3DVector& direction, const S3DVector& origin) {
  // The panel camera comes first, then the scene's current camera, then its main one. With none of
  // them the ray is used as given.
  S3DScene::Camera* camera = m_refPanelCamera.Get();
  if (!camera && scene) camera = zsl_cast<S3DScene::Camera>(scene->GetCurrentCamera());
  if (!camera && scene) camera = scene->GetMainCamera();
  S3DVector d = direction, o = origin;
  if (camera) {
    S3DMatrix m;
    S3DVector p;
    S3DScene::GetCameraTransform(m, p, camera);
    // Panels are described in camera coordinates, so the ray is brought there. The direction takes
    // only the matrix; the origin is a point and is shifted as well.
    d = m * d;
    o = m * o - p;
  }
  // With a unit direction, t below is a true distance, which PointerStep can compare with the hit
  // on the item sprites and use as the beam length.
  d = Normalized(d);
  MGLSprite* result = nullptr;
  double best = 0.0;
  for (uint32_t i = 0; i < m_panels.GetLength(); ++i) {
    const PointerPanel& panel = m_panels[i];
    // A sprite deleted while listed: its panel is gone with it.
    MGLSprite* sprite = panel.sprite ? m_panelSprites[i]->Get() : nullptr;
    if (panel.sprite && !sprite) continue;
    const S3DVector g = ToVector3(panel.origin), u = ToVector3(panel.u), v = ToVector3(panel.v);
    S3DVector n = Cross(u, v);
    // The length is kept from before the normalisation: it is the area spanned by u and v, needed
    // to turn the hit point into steps of u and v.
    const double length = n.Length();
    if (length > 0.0) n = n * (1.0 / length);
    const double nd = Dot(n, d);
    // Skips a ray that runs parallel to the panel. It also skips a panel whose u and v span no
    // area: n is then zero, and the divisions by nd and length are not reached.
    if (std::fabs(nd) < 1e-8) continue;
    // Solves n · (o + t d - g) = 0 for t. A panel at z = 4 and a ray from z = 1 straight along z
    // give t = 3; a negative t lies behind the hand.
    const double t = Dot(n, g - o) / nd;
    // A ray or panel that is no number (a device pose from outside) meets
    // nothing: NaN fails every comparison and would pass the tests below.
    if (!(t >= 0.0) || !std::isfinite(t) || (result && t > best)) continue;
    const S3DVector r = o + d * t - g;
    // Splits r into steps along u and v, which need not be perpendicular. With u = (2, 0, 0), v =
    // (0, 2, 0) and r = (6, 4, 0) the length is 4, and the point becomes 12 / 4 = 3 and 8 / 4 = 2.
    MGLDoublePoint local{Dot(n, Cross(r, v)) / length, Dot(n, Cross(u, r)) / length};
    if (!std::isfinite(local.x) || !std::isfinite(local.y)) continue;
    if (sprite) sprite->MGLSprite::GlobalToLocal(&local);
    if (point) *point = local;
    result = sprite;
    best = t;
    if (distance) *distance = t;
  }
  return result;
}

// Reads buttons and pose, moves the item to the pose, runs the pointer, and last sends the mapped
// events of the buttons that changed.
void S3DVRHandController::OnTimer(void* context, ItemSerializer* serializer, uint32_t) {
  MGLVRViewProducer* producer = m_pProducer;
  if (!producer) return;
  // Kept before the new state overwrites it, as changes are found by comparing the two: 0101
  // before and 0110 now differ in 0011, so button 0 was released and button 1 pressed.
  const uint64_t previous = m_nButtons;
  S3DVRPose pose;
  {
    // State and pose are read under one hold, so they belong to the same moment, and the state
    // record cannot change while it is read.
    const ZSLLockHold<MGLVRViewProducer> hold(producer);
    // Another controller number finds no entry: no button is pressed.
    const MGLVRViewProducer::CONTROLLER_STATE* state = producer->GetControllerState(m_nController);
    m_nButtons = state ? state->buttons : 0;
    pose = producer->GetDevicePose(m_nDevice);
  }
  auto* item = dynamic_cast<S3DSceneComposer::CommonSerializer*>(serializer);
  if (!item) return;
  // The item is moved before PointerStep, which takes the ray from the item's global transform. An
  // invalid part leaves the item where it was in that respect.
  if (pose.flags & S3DVRPose::validOrientation) item->SetMatrix(1, ToDouble(pose.orientation));
  if (pose.flags & S3DVRPose::validPosition) item->SetVector(0, ToVector(pose.position));
  constexpr uint32_t kBoth = S3DVRPose::validOrientation | S3DVRPose::validPosition;
  MGLVirtualInput* input = m_pVirtualInput;
  if (m_bPointerOn && (pose.flags & kBoth) == kBoth)
    PointerStep(producer, input, static_cast<S3DScene*>(context), serializer, previous);
  const uint64_t changed = previous ^ m_nButtons;
  if (!changed || !input) return;
  for (uint32_t l = 0; l < kInputMapSlots; ++l) {
    if (!(changed >> l & 1)) continue;
    MGLVirtualInput::InputEvent event;
    // Buttons without an entry are passed over. The event is a copy, so no map lock is held while
    // the input handles it.
    if (GetInputMap(l, event) != 0) continue;
    if (m_nButtons >> l & 1)
      input->OnInputDown(event);
    else
      input->OnInputUp(event);
  }
}

// Casts the aiming ray, takes the nearer of item sprites and panels, fits the beam to it, and
// sends the leave, move and button messages. It runs in every timer step while the pointer is on
// and the pose is complete.
void S3DVRHandController::PointerStep(MGLVRViewProducer* producer, MGLVirtualInput* input, S3DScene* scene,
                                      ItemSerializer* serializer, uint64_t previous) {
  S3DMatrix q;
  S3DVector t;
  serializer->GetGlobalTransform(q, t);
  S3DMatrix aim;
  S3DVector a{0.0, 0.0, 0.0};
  MGLVRViewProducer::ControllerModelState state;
  if (producer->GetControllerState(m_nController, &state) == 0) {
    if (state.aimingPose.flags & S3DVRPose::validOrientation) aim = ToDouble(state.aimingPose.orientation);
    if (state.aimingPose.flags & S3DVRPose::validPosition) a = ToVector(state.aimingPose.position);
  }
  // The aiming pose is relative to the hand, so it acts first and the hand's global transform
  // after it. The origin is built likewise: the offset is turned by q, then moved by t.
  const S3DVector d = (q * aim) * ToVector(m_settings.direction);
  const S3DVector o = t + q * a;
  MGLDoublePoint p1, p2;
  double t1 = 0.0, t2 = 0.0;
  MGLSprite* hit1 = nullptr;
  if (auto* sprite = dynamic_cast<S3DSceneSprite*>(scene)) hit1 = sprite->HitTestItemSprites(&p1, &t1, d, o, false);
  MGLSprite* hit = nullptr;
  MGLDoublePoint p;
  {
    // The hold covers the panel list and the beam length, both of which other threads may change.
    // It ends before any message goes to a sprite.
    MSystem::SSystemHold lock;
    MGLSprite* hit2 = HitTestPanels(scene, &p2, &t2, d, o);
    double distance = 0.0;
    // A panel wins only when strictly nearer: with an item sprite at 2.0, a panel at 1.5 is taken
    // and one at 2.0 is not.
    if (hit2 && (!hit1 || t2 < t1)) {
      hit = hit2;
      p = p2;
      distance = t2;
    } else if (hit1) {
      hit = hit1;
      p = p1;
      distance = t1;
    }
    if (auto* model = dynamic_cast<S3DVRControllerModelSerializer*>(serializer)) {
      const float maximum = model->GetBeamParameters()->maxLength;
      // The beam ends on what it hits, but never beyond its maximum: with a maximum of 5, a hit at
      // 3 gives 3 and a hit at 7 gives 5. Without a hit the full length returns.
      model->SetBeamLength(hit ? std::min(static_cast<float>(distance), maximum) : maximum);
    }
  }
  // Only the low 16 bits of the configured flags are used, so settings cannot reach the higher
  // bits that are added here and in ProcessButton.
  const uint64_t flags = (m_settings.mouseFlags & 0xFFFF) | kMouseEventFlag;
  // The hit is read back through the reference after every message: a
  // message may delete the sprite it was sent to.
  if (hit != GetCurrentHit()) {
    // The new hit is held while the old one hears that the ray left: that
    // message may delete the new one too (then nothing is hit).
    const MSystem::SSmartReference<MGLSprite> next(hit);
    if (MGLSprite* old = GetCurrentHit()) {
      old->OnMouseLeave(flags);
      // The old sprite is looked up again, since its leave message may have deleted it; only one
      // that is still there is asked to give the cursor up.
      if (MGLSprite* stillThere = GetCurrentHit(); stillThere && m_cursor.GetParent())
        stillThere->DetachChild(&m_cursor);
    }
    if (hit && !next.Get()) {
      hit = nullptr;
      p = MGLDoublePoint{0.0, 0.0};
    }
    if (m_bAttachCursor && hit) hit->AddChild(&m_cursor);
    m_refCurrentHit = hit;
  }
  // p is in the hit sprite's coordinates, and these fit the cursor because it was made a child of
  // that sprite just above.
  m_cursor.SetPosition(p.x, p.y);
  if (MGLSprite* current = GetCurrentHit()) current->OnMouseMove(p.x, p.y, flags);
  // The counts come from the caller's settings; the cap keeps the loops to four codes per side
  // whatever was stored.
  const uint32_t left = std::min(m_settings.leftCount, 4u), right = std::min(m_settings.rightCount, 4u);
  for (uint32_t i = 0; i < left; ++i)
    ProcessButton(input, p, previous, m_settings.leftCodes[i], 0, kKeyMouseLeft, flags);
  for (uint32_t i = 0; i < right; ++i)
    ProcessButton(input, p, previous, m_settings.rightCodes[i], 1, kKeyMouseRight, flags);
}

// Turns one changed controller button into a left or right mouse button. The hit sprite is asked
// first; only when it does not take the message, or nothing is hit, does the virtual input get the
// event.
void S3DVRHandController::ProcessButton(MGLVirtualInput* input, const MGLDoublePoint& p, uint64_t previous,
                                        uint32_t code, uint32_t side, int64_t key, uint64_t flags) {
  // Shifting a 64-bit value by 64 or more is undefined, so such a code counts as no button.
  if (code >= 64) return;
  const uint64_t bit = uint64_t{1} << code;
  // Compares this one bit before and after, so a button held down sends nothing further.
  if ((m_nButtons & bit) == (previous & bit)) return;
  const uint64_t g = flags | (side ? kRightButtonFlag : 0);
  const MGLVirtualInput::InputEvent event(MGLVirtualInput::deviceMouse, 0, key);
  MGLSprite* current = GetCurrentHit();
  if (m_nButtons & bit) {
    if (current && current->OnMouseButtonDown(p.x, p.y, g)) return;
    if (input) input->OnInputDown(event);
  } else {
    if (current && current->OnMouseButtonUp(p.x, p.y, g)) return;
    if (input) input->OnInputUp(event);
  }
}

// ---- S3DVRItemSetSpace ----

ZSLRuntimeClass S3DVRItemSetSpace::m_RuntimeClass = {
    "MirelGL::S3DVRItemSetSpace", &S3DCameraRelativeSpace::m_RuntimeClass, []() -> ZSLObject* {
      auto* made = new S3DVRItemSetSpace;  // null when the heap refuses it
      return made ? static_cast<S3DScene::Space*>(made) : nullptr;
    }};
const ZSLRuntimeClass* S3DVRItemSetSpace::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DVRItemSetSpace::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DVRItemSetSpace::IsKindOf(const ZSLRuntimeClass* rc) const {
  // This class is tested directly and everything above it is left to the base, whose answer covers
  // the remaining chain.
  return rc == &m_RuntimeClass || S3DCameraRelativeSpace::IsKindOf(rc);
}
ZSLObject* S3DVRItemSetSpace::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  return S3DCameraRelativeSpace::DynamicCast(rc);
}

// Makes both hands with their controllers. The heap may refuse either, which leaves a null
// reference; this is why the methods below test what GetHandItem and GetHandController return.
S3DVRItemSetSpace::S3DVRItemSetSpace() {
  for (int i = 0; i < 2; ++i) {
    auto* hand = new S3DVRControllerModelSerializer;
    if (!hand) continue;
    m_hands[i] = static_cast<S3DScene::ModelItem*>(hand);
    if (auto* controller = new S3DVRHandController) {
      m_controllers[i] = controller;
      hand->AddController(controller);
    }
    static_cast<S3DScene::Space*>(this)->AddItem(hand);
  }
}

S3DVRItemSetSpace::~S3DVRItemSetSpace() {
  for (int i = 0; i < 2; ++i) {
    // The plain pointer is fetched before the references are released, because GetHandItem reads
    // it through m_hands. The item is deleted last, when no reference here points to it any more.
    S3DVRControllerModelSerializer* hand = GetHandItem(uint32_t(i));
    m_controllers[i].ReleaseReference();
    m_hands[i].ReleaseReference();
    delete static_cast<S3DScene::ModelItem*>(hand);
  }
  // The relation controller was put on the camera for this space only: it
  // goes with it (else every space made on a camera leaves one behind).
  RemoveRelationController();
}

// Null for a bad hand number and for a hand that was not made or has gone. The downcast holds
// because the constructor puts only controller model items into m_hands.
S3DVRControllerModelSerializer* S3DVRItemSetSpace::GetHandItem(uint32_t hand) const {
  if (!IsHand(hand)) return nullptr;
  S3DScene::ModelItem* item = m_hands[hand].Get();
  return item ? static_cast<S3DVRControllerModelSerializer*>(item) : nullptr;
}

S3DVRHandController* S3DVRItemSetSpace::GetHandController(uint32_t hand) const {
  return IsHand(hand) ? m_controllers[hand].Get() : nullptr;
}

// Goes through the reference, so it answers null when the camera's controller is no longer there.
S3DCameraRelationController* S3DVRItemSetSpace::GetRelationController() const {
  return zsl_cast<S3DCameraRelationController>(m_relation.GetTarget());
}

void S3DVRItemSetSpace::SetViewProducer(MGLVRViewProducer* producer) {
  // The lock makes the change of producer one step for both hands. Hand 0 gets device and
  // controller 0, hand 1 gets 1.
  S3DSceneComposer::ItemSerializer::Lock();
  m_pProducer = producer;
  for (uint32_t i = 0; i < 2; ++i) {
    if (S3DVRControllerModelSerializer* item = GetHandItem(i)) item->SetTrackedDevice(producer, int32_t(i), int32_t(i));
    if (S3DVRHandController* controller = GetHandController(i))
      controller->SetTrackedDevice(producer, int32_t(i), int32_t(i));
  }
  S3DSceneComposer::ItemSerializer::Unlock();
}

void S3DVRItemSetSpace::SetVirtualInput(MGLVirtualInput* input) {
  for (uint32_t i = 0; i < 2; ++i)
    if (S3DVRHandController* controller = GetHandController(i)) controller->SetVirtualInput(input);
}

void S3DVRItemSetSpace::SetPanelCamera(S3DScene::Camera* camera) {
  for (uint32_t i = 0; i < 2; ++i)
    if (S3DVRHandController* controller = GetHandController(i)) controller->SetPanelCamera(camera);
}

// Each hand's controller keeps its own list of panels, so additions and removals go to both to
// keep the hands alike.
void S3DVRItemSetSpace::AddPanel(const PointerPanel& record) {
  for (uint32_t i = 0; i < 2; ++i)
    if (S3DVRHandController* controller = GetHandController(i)) controller->AddPanel(record);
}

void S3DVRItemSetSpace::RemovePanel(MGLSprite* sprite) {
  for (uint32_t i = 0; i < 2; ++i)
    if (S3DVRHandController* controller = GetHandController(i)) controller->RemovePanel(sprite);
}

void S3DVRItemSetSpace::ClearPanels() {
  for (uint32_t i = 0; i < 2; ++i)
    if (S3DVRHandController* controller = GetHandController(i)) controller->ClearPanels();
}

void S3DVRItemSetSpace::SetDrawLayer(uint32_t hand, int32_t layer) {
  if (S3DVRControllerModelSerializer* item = GetHandItem(hand)) item->S3DScene::ModelItem::SetDrawLayer(layer);
}

int32_t S3DVRItemSetSpace::GetDrawLayer(uint32_t hand) {
  S3DVRControllerModelSerializer* item = GetHandItem(hand);
  // A missing hand reports the layer a new hand item starts with.
  return item ? item->S3DScene::ModelItem::GetDrawLayer() : S3DVRControllerModelSerializer::kDrawLayer;
}

void S3DVRItemSetSpace::SetVisible(uint32_t hand, bool visible) {
  S3DVRControllerModelSerializer* item = GetHandItem(hand);
  if (!item) return;
  const uint32_t flags = item->S3DScene::ModelItem::GetItemFlags();
  // Bit 0 is the visibility; the other flags stay as they are, so hiding an item with flags 0x5
  // leaves 0x4.
  item->S3DScene::ModelItem::SetItemFlags(visible ? flags | 0x1 : flags & ~0x1u);
}

bool S3DVRItemSetSpace::IsVisible(uint32_t hand) {
  S3DVRControllerModelSerializer* item = GetHandItem(hand);
  return item && (item->S3DScene::ModelItem::GetItemFlags() & 0x1);
}

int32_t S3DVRItemSetSpace::SetPointerSettings(uint32_t hand, const PointerSettings& record) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  controller->SetPointerSettings(record);
  return 0;
}

int32_t S3DVRItemSetSpace::GetPointerSettings(uint32_t hand, PointerSettings& out) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  controller->GetPointerSettings(out);
  return 0;
}

int32_t S3DVRItemSetSpace::EnablePointer(uint32_t hand, bool on) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  controller->EnablePointer(on);
  // The cursor image is loaded on each enabling, not in the constructor. Switching the pointer off
  // leaves the image attached.
  if (on) controller->LoadArrowCursor();
  return 0;
}

bool S3DVRItemSetSpace::IsPointerEnabled(uint32_t hand) {
  S3DVRHandController* controller = GetHandController(hand);
  return controller && controller->IsPointerEnabled();
}

void S3DVRItemSetSpace::SetAttachCursor(uint32_t hand, bool attach) {
  if (S3DVRHandController* controller = GetHandController(hand)) controller->SetAttachCursor(attach);
}

S3DVRItemSetSpace::BeamParameters* S3DVRItemSetSpace::GetBeamParameters(uint32_t hand) {
  S3DVRControllerModelSerializer* item = GetHandItem(hand);
  return item ? item->GetBeamParameters() : nullptr;
}

void S3DVRItemSetSpace::SetBeamParameters(uint32_t hand, const BeamParameters& record) {
  if (S3DVRControllerModelSerializer* item = GetHandItem(hand)) item->SetBeamParameters(record);
}

bool S3DVRItemSetSpace::IsBeamOn(uint32_t hand) {
  S3DVRControllerModelSerializer* item = GetHandItem(hand);
  return item && item->IsBeamOn();
}

void S3DVRItemSetSpace::SetBeamOn(uint32_t hand, bool on) {
  if (S3DVRControllerModelSerializer* item = GetHandItem(hand)) item->SetBeamOn(on);
}

int32_t S3DVRItemSetSpace::SetInputMap(uint32_t hand, uint32_t button, const MGLVirtualInput::InputEvent& event) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  if (button < S3DVRHandController::kInputMapSlots) controller->SetInputMap(button, event);
  return 0;
}

int32_t S3DVRItemSetSpace::GetInputMap(uint32_t hand, uint32_t button, MGLVirtualInput::InputEvent& out) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  // Three outcomes reach the caller: kBadHand for the hand, 1 for a button out of range or without
  // an entry, and 0 with the event filled in.
  return controller->GetInputMap(button, out);
}

int32_t S3DVRItemSetSpace::ClearInputMap(uint32_t hand, uint32_t button) {
  S3DVRHandController* controller = GetHandController(hand);
  if (!controller) return kBadHand;
  if (button >= S3DVRHandController::kInputMapSlots) return 1;
  controller->ClearInputMap(button);
  return 0;
}

// Takes the relation controller off the camera that owns it and then drops the reference. If the
// controller has already gone, only the reference is left to look after.
void S3DVRItemSetSpace::RemoveRelationController() {
  if (S3DCameraRelationController* old = GetRelationController()) {
    if (S3DSceneComposer::ItemSerializer* owner = old->GetOwnerSerializer()) {
      // The owner removes by index, so the controller's present place is looked up just before; a
      // negative answer means it is no longer in the list.
      const int32_t at = owner->IndexOfController(old);
      if (at >= 0) owner->RemoveController(uint32_t(at));
    }
  }
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The target is asked for again under the global lock, because the removal above may have ended
  // the controller and cleared the reference.
  if (m_relation.GetTarget()) m_relation.ReleaseReference();
}

// Answers the first HMD controller on the camera, or null for no camera or no such controller.
S3DCameraHMDPosition* S3DVRItemSetSpace::FindHMDPosition(S3DDynamicCamera* camera) {
  if (!camera) return nullptr;
  const int32_t at = camera->FindControllerByClass(&S3DCameraHMDPosition::m_RuntimeClass, 0);
  if (at < 0) return nullptr;
  return zsl_cast<S3DCameraHMDPosition>(camera->GetController(uint32_t(at)));
}

void S3DVRItemSetSpace::SetReferenceCamera(S3DScene::Camera* camera, const char16_t* name, uint32_t modified) {
  S3DCameraRelativeSpace::SetReferenceCamera(camera, name, modified);
  // The old relation goes before the new camera is looked at. A camera that is null or not dynamic
  // therefore ends up with none, and a dynamic one never carries two from this space.
  RemoveRelationController();
  auto* dynamic = camera ? AsDynamicCamera(camera) : nullptr;
  if (!dynamic) return;
  auto* relation = new S3DCameraRelationController;
  if (!relation) return;
  // Linked before it is added, so the camera never holds a relation controller without its space.
  relation->SetLinkedSpace(this);
  // A negative index means the camera did not take the controller, which then still belongs to
  // this method and is deleted here. Once added, only a reference to it is kept.
  if (dynamic->AddController(relation) < 0) {
    delete relation;
    return;
  }
  m_relation.SetReference(relation);
}

// With an HMD controller on the camera, the view is built from the vectors before head motion, so
// the space follows the camera's place and heading and does not swing with the wearer's head.
void S3DVRItemSetSpace::GetReferenceView(S3DMatrix& matrix, S3DVector& position, S3DScene::Camera* camera) {
  auto* dynamic = camera ? AsDynamicCamera(camera) : nullptr;
  // A null dynamic camera gives a null hmd, so past the test below dynamic can be used without
  // another check.
  S3DCameraHMDPosition* hmd = FindHMDPosition(dynamic);
  if (!hmd) {
    S3DCameraRelativeSpace::GetReferenceView(matrix, position, camera);
    return;
  }
  S3DMatrix m;
  S3DVector p;
  dynamic->S3DScene::Camera::GetParentTransform(m, p);
  S3DVector e, t, u;
  // Before the first ApplyToCamera there are no saved vectors, and the live ones contain no head
  // motion from it yet.
  if (!hmd->GetCameraVectors(e, t, u)) {
    e = dynamic->GetLiveEye();
    t = dynamic->GetLiveTarget();
    u = dynamic->GetLiveTop();
  }
  const uint32_t mode = hmd->GetModeFlags();
  if (mode & S3DCameraHMDPosition::modeFloor) {
    MGLVRViewProducer* producer = m_pProducer;
    const double h = !producer || producer->IsFloorOrigin() ? 0.0 : hmd->GetFloorHeight();
    // Eye and target shift together, target first, as in ApplyToCamera. An eye at 1.2 and a target
    // at 1.0 with h = 0 become 0 and -0.2.
    t.y += h - e.y;
    e.y = h;
  }
  if (mode & S3DCameraHMDPosition::modeLevel) {
    // Levelling comes after the floor step, because it copies the eye's final height. The up
    // vector is set upright but keeps its sign, so a camera hanging upside down stays so.
    t.y = e.y;
    u = u.y < 0.0 ? S3DVector{0.0, -1.0, 0.0} : S3DVector{0.0, 1.0, 0.0};
  }
  // Eye and target are points and take the parent's position; up is a direction and takes only the
  // matrix.
  const S3DVector eye = m * e + p, target = m * t + p, up = m * u;
  matrix.SetCameraAngle(position, target, eye, up);
}

}  // namespace MirelGL
