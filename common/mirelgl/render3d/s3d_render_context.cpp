/*
 * Implements the default behaviour shared by 3D render contexts and a proxy context that forwards
 * calls to another context, its device. The shared part builds camera matrices, projects points,
 * culls spheres, copies targets and sets a context up for drawing a shadow map, working through
 * the context's own virtual getters and setters. The proxy may own its device or merely point at
 * it, and refuses a device that would close a loop or be deleted by the swap. It remembers
 * projection, parallax and target images itself, so that settings made before a device exists
 * reach it at AttachTargetImage. Changing the device clears the remembered targets, so they have
 * to be attached again.
 */
#include "common/mirelgl/render3d/s3d_render_context.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_multi_image.h"
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "system/s_critical_section.h"
#include "system/s_synchronism.h"
#include "system/s_trace.h"
#include "system/zsl_stub.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DRenderContext, "MirelGL::S3DRenderContext")

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// ---- S3DRenderContextInterface ----

ZSLRuntimeClass S3DRenderContextInterface::m_RuntimeClass = {"MirelGL::S3DRenderContextInterface",
                                                            &MGLPaintContextInterface::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DRenderContextInterface::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DRenderContextInterface::GetClassName() const { return GetRuntimeClass()->m_pszClassName; }

// The runtime class chain records a single parent, so the second base, S3DRenderBufferInterface,
// has to be compared by hand here and in DynamicCast.
bool S3DRenderContextInterface::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DRenderBufferInterface::m_RuntimeClass;
}

ZSLObject* S3DRenderContextInterface::DynamicCast(const ZSLRuntimeClass* rc) {
  // Each branch converts through the base that was asked for, because the two bases sit at
  // different addresses inside the object. A caller casting the result down to that base needs the
  // matching pointer.
  if (rc == &S3DRenderBufferInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLPaintContextInterface*>(this))
                                              : nullptr;
}

namespace {

// Post-multiplies the two rotations that carry d onto +z: about x by the
// elevation, then about y by the heading; each skipped when its length is
// too small to give a direction. The lengths come from hypot, so far-apart
// points (squares beyond the double range) still give a rotation.
void AimAlong(S3DMatrix& m, const S3DVector& d) {
  // The heading is measured in the x-z plane. For d = (3, 0, 4) horizontal and length are both 5,
  // so the x turn gets (0, 1) and the y turn gets (-0.6, 0.8). A vertical d has horizontal 0 and
  // gets the x turn alone.
  const double horizontal = std::hypot(d.x, d.z);
  const double length = std::hypot(d.y, horizontal);
  if (length > 1e-10) m.RotateOnX(-d.y / length, horizontal / length);
  if (horizontal > 1e-10) m.RotateOnY(-d.x / horizontal, d.z / horizontal);
}

// Also serves to reject NaN, which would slip through ordinary range comparisons.
bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Sets this matrix to the rotation that looks from eye to target with up towards the top of the
// screen, and returns through camera the vector to hand to SetCamera with it. Only the rotation is
// stored in the matrix.
S3DMatrix& S3DMatrix::SetCameraAngle(S3DVector& camera, const S3DVector& target, const S3DVector& eye,
                                     const S3DVector& up) {
  S3DMatrix& matrix = *this;
  matrix.SetIdentity();
  AimAlong(matrix, target - eye);
  // Roll: turn the up vector's screen projection onto -y.
  const double f = matrix.m[0][0] * up.x + matrix.m[0][1] * up.y + matrix.m[0][2] * up.z;
  // f and l are the x and y of the up vector after the aim rotation, found by multiplying it with
  // the first two rows.
  const double l = matrix.m[1][0] * up.x + matrix.m[1][1] * up.y + matrix.m[1][2] * up.z;
  const double m = std::hypot(f, l);
  // An up vector along the line of sight has no screen projection, so there is no roll to derive
  // and the aim rotation is kept as it is.
  if (m > 1e-8) {
    const double lr = -l / m;
    const double fr = -f / m;
    // Multiplying from the left makes the roll act after the aim, and it leaves z alone, so the
    // target stays on the z axis. With f = 3 and l = 4, m is 5, lr is -0.8 and fr is -0.6; the up
    // vector then lands on x = -0.8*3 + 0.6*4 = 0 and y = -0.6*3 - 0.8*4 = -5.
    matrix = S3DMatrix(lr, -fr, 0, fr, lr, 0, 0, 0, 1) * matrix;
  }
  // The eye is rotated too, because a camera point is computed as matrix * p - camera. That equals
  // matrix * (p - eye), which puts the eye at the origin.
  camera = matrix * eye;
  return *this;
}

// Copies colour, depth or both from another context's targets to this one's. The result is 0 as
// soon as one of the copies succeeds, so a caller who needs both cannot tell from it that one was
// skipped; 1 means nothing was copied and 3 means no source.
int32_t S3DRenderContextInterface::CopyTargetImage(S3DRenderContextInterface* other, uint32_t which, int32_t x,
                                                   int32_t y, const MGLImageRect* rect) {
  if (!other) return 3;
  // The source has to complete its pending drawing before its images are read.
  other->Finish();
  if (which == 0) which = kS3DCopyColor | kS3DCopyDepth;
  int32_t copied = 0;
  if (which & kS3DCopyColor) {
    MGLImageObject* to = GetTargetImage();
    MGLImageObject* from = other->GetTargetImage();
    // A pair sharing one image is skipped, since copying an image onto itself is not wanted; such
    // a pair does not count as copied.
    if (to && from && to != from && to->CopyImage(from, x, y, rect) == 0) ++copied;
  }
  if (which & kS3DCopyDepth) {
    MGLImageObject* to = GetTargetZBuffer();
    MGLImageObject* from = other->GetTargetZBuffer();
    if (to && from && to != from && to->CopyImage(from, x, y, rect) == 0) ++copied;
  }
  return copied ? 0 : 1;
}

namespace {

// The camera coordinates of a local point and what the projection needs.
struct ProjectionState {
  // screen holds the projection centre in pixels in its first two entries and the screen distance
  // in the third. A distance of 0 selects parallel projection. The initial values stay in force if
  // a getter writes nothing, as its result is not looked at.
  float screen[3] = {0.0f, 0.0f, 0.0f};
  double zScale = 1.0;
  double pixelAspect = 1.0;
  S3DMatrix camera;
  S3DVector cameraVector;
  S3DMatrix model;
  S3DVector position;
};

ProjectionState ReadProjection(S3DRenderContextInterface* rc) {
  ProjectionState s;
  rc->GetProjectionScreen(s.screen, s.zScale, s.pixelAspect);
  rc->GetCamera(s.camera, s.cameraVector);
  // The getter hands out colour and transparency along with the matrix; neither matters for
  // geometry, so both are dropped.
  S3DColor color{};
  int32_t transparency = 0;
  rc->GetMatrixTransformation(s.model, s.position, color, transparency);
  return s;
}

S3DVector CameraPoint(const ProjectionState& s, const S3DVector& p) {
  // The order is local to world by the model matrix and position, then world to camera by the
  // rotation, and last the subtraction of the already rotated eye.
  return s.camera * (s.model * p + s.position) - s.cameraVector;
}

}  // namespace

// Tells whether a sphere given in local coordinates may touch the viewport. The perspective test
// works plane by plane, so a sphere just beyond a corner of the view can still be reported as
// visible, but the answer false means it lies wholly beyond one plane.
bool S3DRenderContextInterface::IsSphereIntoView(const S3DVector& vLocalPos, double radius) {
  MGLImageRect view;
  GetViewPort(&view);
  const ProjectionState s = ReadProjection(this);
  const S3DVector c = CameraPoint(s, vLocalPos);
  const double cx = s.screen[0];
  const double cy = s.screen[1];
  // Parallel projection has no dependence on depth, so the sphere becomes a box in pixels that is
  // compared with the viewport. A box that just touches the edge counts as in view.
  if (s.screen[2] == 0.0f) {
    const double k = s.zScale;
    const double x = c.x * k / s.pixelAspect + cx;
    const double halfWidth = radius * k / s.pixelAspect;
    const double y = c.y * k + cy;
    const double halfHeight = radius * k;
    if (x + halfWidth < view.x || x - halfWidth > double(view.x) + view.w) return false;
    if (y + halfHeight < view.y || y - halfHeight > double(view.y) + view.h) return false;
    return true;
  }
  // Five planes through the eye bound the view: behind the eye, top, bottom, left and right, with
  // normals pointing outwards. Each side normal is the edge test multiplied out by depth. For the
  // left edge, c.x * h / (c.z * aspect) + cx < view.x becomes -h * c.x + (view.x - cx) * aspect *
  // c.z > 0.
  const double h = float(s.zScale * s.screen[2]);
  const S3DVector normals[5] = {
      {0.0, 0.0, -1.0},
      {0.0, -h, view.y - cy},
      {0.0, h, -(double(view.y) + view.h - cy)},
      {-h, 0.0, (view.x - cx) * s.pixelAspect},
      {h, 0.0, -(double(view.x) + view.w - cx) * s.pixelAspect},
  };
  bool haveInverse = false;
  S3DMatrix inverse;
  for (S3DVector n : normals) {
    const double length = n.Length();
    // A zero normal can arise when h is 0 and a viewport edge runs through the centre. It stays
    // zero, gives distance 0 and so excludes nothing.
    if (length > 0.0) n *= 1.0 / length;
    // d is the signed distance of the centre from the plane, positive outside. With h = 320, cx =
    // 320, view.x = 0 and aspect 1, the left normal is about (-0.707, 0, -0.707), and a centre at
    // (-30, 0, 10) gives 21.21 - 7.07 = 14.14.
    const double d = c.InnerProduct(n);
    // Written as a negation so that a NaN distance also passes on to the next plane; a doubtful
    // sphere is kept rather than culled.
    if (!(d > 0.0)) continue;
    if (!haveInverse) {
      // The inverse is needed only when the centre is outside some plane, so it is worked out at
      // the first such plane and reused for the rest.
      inverse.SetInverse(s.camera * s.model);
      haveInverse = true;
    }
    // The radius is in local units, so the step from the plane to the centre is taken back to
    // local space before the two are compared. In the example above, with an unscaled model,
    // radius 14 is out of view and radius 15 is not.
    if (radius < (inverse * (n * d)).Length()) return false;
  }
  return true;
}

// Projects a local point to pixels. vProjPos is written only on success, so after false it still
// holds what the caller had in it. fpLimit has no effect in parallel projection.
bool S3DRenderContextInterface::GetProjectedPosition(S2DVector& vProjPos, const S3DVector& vLocalPos, double fpLimit) {
  const ProjectionState s = ReadProjection(this);
  const S3DVector c = CameraPoint(s, vLocalPos);
  if (!Finite(c)) return false;
  double k = s.zScale;
  const double z = s.screen[2];
  if (z != 0.0) {
    if (c.z <= 0.0) return false;
    // The limit applies to the offset from the centre before zScale and aspect. Multiplying by
    // c.z, known to be positive here, avoids dividing by a tiny depth first, and the negated form
    // refuses NaN as well.
    if (!(std::fabs(c.x * z) <= c.z * fpLimit) || !(std::fabs(c.y * z) <= c.z * fpLimit)) return false;
    // With z = 500, zScale = 1 and a camera point (2, 1, 10), k is 50. For aspect 1 and a centre
    // of (320, 240) the result is (420, 290).
    k = z / c.z * s.zScale;
  }
  const double x = c.x * k / s.pixelAspect + s.screen[0];
  const double y = c.y * k + s.screen[1];
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  vProjPos.x = x;
  vProjPos.y = y;
  return true;
}

int32_t S3DRenderContextInterface::FlushAndSignal(uint32_t flags, MSystem::SSynchronism* event) {
  const int32_t result = (flags & 0x1) ? Finish() : Flush();
  // The event is signalled after the flush has returned and whatever its result was, so a waiting
  // thread is released even when the flush failed.
  if (event) event->Signal();
  return result;
}

int32_t S3DRenderContextInterface::ReservedOperation(uint32_t, uint32_t) { return 0; }

int32_t S3DRenderContextInterface::InvokeProcedure(Procedure function, void* user) {
  // The procedure runs at once on the calling thread, and its own result is returned; 1 also
  // stands for a null procedure.
  return function ? function(this, user) : 1;
}

S3DRenderDevice* S3DRenderContextInterface::GetRenderDevice(uint64_t) { return nullptr; }

// A context without support answers 1. The proxy's SetRenderDevice takes a nonzero answer as the
// cue to switch to a renderer made by the render device.
int32_t S3DRenderContextInterface::SetRenderDevice(S3DRenderDevice*, uint32_t, uint32_t) { return 1; }

void S3DRenderContextInterface::SetCameraAngleVector(const S3DVector& target, const S3DVector& eye,
                                                     const S3DVector& up) {
  S3DMatrix matrix;
  S3DVector camera;
  matrix.SetCameraAngle(camera, target, eye, up);
  SetCamera(matrix, camera);
}

// Takes a roll in degrees in place of an up vector. The roll about z is put in the matrix first
// and AimAlong multiplies on the right, so the roll acts last, on the aimed view. With roll = 90
// an aimed point (1, 0, z) goes to (0, 1, z).
void S3DRenderContextInterface::SetCameraAngle(const S3DVector& target, const S3DVector& eye, double roll) {
  const double radians = roll * (kPi / 180.0);
  S3DMatrix matrix(std::cos(radians), -std::sin(radians), 0, std::sin(radians), std::cos(radians), 0, 0, 0, 1);
  AimAlong(matrix, target - eye);
  SetCamera(matrix, matrix * eye);
}

// Makes local coordinates mean camera coordinates. With model matrix inv(C) and position inv(C) *
// v, the camera step gives C * (inv(C) * p + inv(C) * v) - v = p. It reads the camera of the
// moment, so it has to be called again after the camera changes.
void S3DRenderContextInterface::SetInverseCameraTransformation(const S3DColor* color, int32_t transparency) {
  S3DMatrix camera;
  S3DVector vector;
  GetCamera(camera, vector);
  S3DMatrix inverse;
  inverse.SetInverse(camera);
  SetMatrixTransformation(inverse, inverse * vector, color, transparency);
}

// ---- ShadowMapInfo ----

namespace {

S4DFloatVector ToFloat4(const S3DVector& v) { return {float(v.x), float(v.y), float(v.z), 0.0f}; }

S3DVector ToDouble3(const S4DFloatVector& v) { return {v.x, v.y, v.z}; }

// Column i of an inverted camera matrix is camera axis i expressed in world space, which is how
// the shadow map code uses it.
S3DVector Column(const S3DMatrix& m, int i) { return {m.m[0][i], m.m[1][i], m.m[2][i]}; }

}  // namespace

// Places a virtual camera at the light, records its geometry in this object and applies it to the
// context. For a directional light a is the distance to stand back from the target and b the world
// size of a pixel; c and d are the wanted near and far depths, e and f exponents of two, g and h
// extra turns in degrees.
int32_t S3DRenderContextInterface::ShadowMapInfo::SetShadowMappingInfo(
    S3DRenderContextInterface* context, const S3DLightEntry& light, const S3DVector& target, const MGLSize& size,
    double zScreen, double a, double b, double c, double d, double e, double f, double g, double h) {
  // A null context leaves the recorded values untouched. Any later failure leaves them at their
  // defaults.
  if (!context) return 3;
  *this = ShadowMapInfo();
  const double halfWidth = size.w / 2.0;
  const double halfHeight = size.h / 2.0;
  S3DVector position;
  S3DVector direction;
  double scale = 1.0;
  switch (light.typeLight & lightTypeMask) {
    case lightTypeVector:
      direction = ToDouble3(light.vecDirection);
      direction.Normalize();
      position = target - direction * a;
      // A directional light has parallel rays, so the caller's screen distance is overridden with
      // 0, the value that selects parallel projection.
      zScreen = 0.0;
      // With b = 0.5 the scale is 2, so one world unit covers two pixels. A b of 0 gives an
      // infinite scale, which the finite check below turns down.
      scale = 1.0 / b;
      break;
    case lightTypePoint:
    case lightTypeSpot:
      position = ToDouble3(light.vecPosition);
      // A point light shines all round and has to be aimed at the target; a spot light brings its
      // own direction.
      direction = (light.typeLight & lightTypeMask) == lightTypePoint ? target - position
                                                                       : ToDouble3(light.vecDirection);
      if (direction.Length() > 0.0) direction.Normalize();
      break;
    default:
      return 1;
  }
  S3DMatrix matrix;
  // The extra tilt and turn go in before the aim, so they act after it, in the camera's own axes.
  if (g != 0.0 || h != 0.0) {
    const double tilt = g * (kPi / 180.0);
    const double turn = h * (kPi / 180.0);
    const double sg = std::sin(tilt), cg = std::cos(tilt), sh = std::sin(turn), ch = std::cos(turn);
    matrix = S3DMatrix(ch, -sh * sg, sh * cg, 0, cg, sg, -sh, -ch * sg, ch * cg);
  }
  AimAlong(matrix, direction);
  S3DMatrix inverse;
  inverse.SetInverse(matrix);
  const S3DVector axisX = Column(inverse, 0);
  const S3DVector axisY = Column(inverse, 1);
  // Half the map's width and height back along the two axes from the light position, counted at
  // one unit per pixel.
  const S3DVector corner = position - axisX * halfWidth - axisY * halfHeight;
  // In the directional case zScreen is 0 by now, so a positive c yields a near depth of 0 here.
  double zNear = std::min(c, zScreen / 4.0);
  const double quarter = (target - position).Length() / 4.0;
  // The near plane must not come too close to the target. With c = 10, zScreen = 512 and a target
  // 20 away, the first choice is 10, quarter is 5, and the near depth becomes 5. The term d * 1e-6
  // keeps it above zero for a positive d when target and light coincide.
  if (c > quarter) zNear = std::max(quarter, d * 1e-6);
  // A projection built from values that are not finite draws nothing
  // sensible and would leave the context in a state no renderer can use.
  if (!Finite(position) || !Finite(direction) || !std::isfinite(scale) || !std::isfinite(zScreen) ||
      !std::isfinite(zNear) || !std::isfinite(d) || !Finite(corner) || !std::isfinite(float(std::pow(2.0, e))) ||
      !std::isfinite(float(std::pow(2.0, f)))) {
    *this = ShadowMapInfo();
    // The context has not been touched yet, so its projection, clip range and camera stay as they
    // were. The two gaps are checked after narrowing to float because they are stored that way: 2
    // to the power 200 fits a double but not a float.
    return 1;
  }
  vLight = ToFloat4(position);
  vRay = ToFloat4(Column(inverse, 2));
  vAxisX = ToFloat4(axisX);
  vAxisY = ToFloat4(axisY);
  // vTarget receives the map corner worked out above, not the target argument.
  vTarget = ToFloat4(corner);
  // The exponents allow fine steps near zero: e = -3 gives a gap of 0.125.
  fpFixErrorGap = float(std::pow(2.0, e));
  fpVarErrorGap = float(std::pow(2.0, f));
  zPersScreen = float(zScreen);
  zPersScale = float(scale);
  zPersNear = float(zNear);
  zPersFar = float(d);
  const float screen[3] = {float(halfWidth), float(halfHeight), zPersScreen};
  context->SetProjectionScreen(screen, zPersScale, 1.0);
  context->SetZClipRange(zPersNear, zPersFar);
  // The camera vector is the rotated position, the same form SetCameraAngle produces.
  context->SetCamera(matrix, matrix * position);
  return 0;
}

// The stored axes are the columns of the inverse camera matrix, so inverting them gives back the
// rotation that was passed to SetCamera, to within float precision.
void S3DRenderContextInterface::ShadowMapInfo::GetCameraMatrix(S3DMatrix& matrix) const {
  const S3DMatrix axes(vAxisX.x, vAxisY.x, vRay.x, vAxisX.y, vAxisY.y, vRay.y, vAxisX.z, vAxisY.z, vRay.z);
  matrix.SetInverse(axes);
}

// ---- S3DRenderContext ----

S3DRenderContext::S3DRenderContext(int32_t kind) : S3DRenderContext(NewRenderContext(kind), true) {}

// m_bOwned is never set without a device, so a null from NewRenderContext simply leaves a context
// that has no device.
S3DRenderContext::S3DRenderContext(S3DRenderContextInterface* device, bool owned)
    : m_pDevice(device), m_bOwned(device && owned) {}

// The device is deleted only when owned, but the two holders belong to this context in either
// case.
S3DRenderContext::~S3DRenderContext() {
  DropDevice();
  delete m_pTargetHolder;
  delete m_pZBufferHolder;
}

bool S3DRenderContext::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (S3DRenderContextInterface::IsKindOf(rc)) return true;
  // A proxy also answers for the kind of its device, so callers can ask it about the real renderer
  // behind it. The comparison with this stops endless recursion when the device is the context
  // itself.
  return m_pDevice && m_pDevice != this && m_pDevice->IsKindOf(rc);
}

ZSLObject* S3DRenderContext::DynamicCast(const ZSLRuntimeClass* rc) {
  // This context's own classes come first. The result may otherwise lie in the device, a different
  // object from the one asked, and lives no longer than that device.
  if (ZSLObject* own = S3DRenderContextInterface::DynamicCast(rc)) return own;
  return m_pDevice && m_pDevice != this ? m_pDevice->DynamicCast(rc) : nullptr;
}

// Wraps a multi image in an MGLImage kept by this context and returns other images as they are.
// The holder is created on first need and reused, so the returned pointer belongs to the context
// and its content changes with a later call.
MGLImageObject* S3DRenderContext::PresentImage(MGLImage*& holder, MGLImageObject* image) {
  MGLMultiImage* multi = image ? zsl_cast<MGLMultiImage>(image) : nullptr;
  if (!multi) {
    // Nothing stays shown through the holder.
    if (holder) holder->Attach(nullptr);
    return image;
  }
  if (!holder) holder = new MGLImage;
  if (!holder) return image;
  holder->Attach(multi);
  return holder;
}

// Resets the ownership flag with the pointer, so a second call has nothing to delete.
void S3DRenderContext::DropDevice() {
  if (m_bOwned) delete m_pDevice;
  m_pDevice = nullptr;
  m_bOwned = false;
}

// The new context belongs to the caller. Kind 3 can give null.
S3DRenderContextInterface* S3DRenderContext::NewRenderContext(int32_t kind) {
  switch (kind) {
    case 2:
      return new S3DSoftwareBufferedRenderer;
    case 3: {
      // The OpenGL buffered renderer of the process's first OpenGL context,
      // made while the chain cannot lose it; none without a context.
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      MGLOpenGLContext* first = MGLOpenGLContext::m_pChainFirst;
      return first ? first->NewRenderer() : nullptr;
    }
    default:
      // Every other kind is the standard context, each over a render kernel
      // of its own.
      return new MGLStandardRenderContext;
  }
}

namespace {

// The proxy a context is, or null.
S3DRenderContext* AsProxy(S3DRenderContextInterface* rc) {
  // The cast relies on IsKindOf being true only for objects that really are S3DRenderContext. A
  // different class that forwarded the question to an inner context, as this one does, would break
  // it.
  return rc && rc->IsKindOf(&S3DRenderContext::m_RuntimeClass) ? static_cast<S3DRenderContext*>(rc) : nullptr;
}

}  // namespace

bool S3DRenderContext::ContextLeadsTo(const S3DRenderContextInterface* context,
                                      const S3DRenderContextInterface* target, uint32_t depth) {
  if (!context) return false;
  // A chain longer than the limit is reported as leading to the target. That makes the caller
  // refuse it and also ends the walk if the chain already loops somewhere that does not include
  // the target.
  if (context == target || depth > kMaxChainDepth) return true;
  const S3DRenderContext* proxy = AsProxy(const_cast<S3DRenderContextInterface*>(context));
  return proxy && proxy->LeadsTo(target, depth + 1);
}

bool S3DRenderContext::LeadsTo(const S3DRenderContextInterface* target, uint32_t depth) const {
  return m_pDevice != this && ContextLeadsTo(m_pDevice, target, depth);
}

bool S3DRenderContext::ContextDeletes(const S3DRenderContextInterface* context,
                                      const S3DRenderContextInterface* target, uint32_t depth) {
  // Owned chains never close (a cycle is refused before it is made), so
  // they are followed to their end, however deep.
  if (!context) return false;
  if (context == target) return true;
  const S3DRenderContext* proxy = AsProxy(const_cast<S3DRenderContextInterface*>(context));
  return proxy && proxy->DeletesWithIt(target, depth + 1);
}

// Follows owned links only: a device that is merely pointed at survives the deletion of this
// context, and so does what lies behind it.
bool S3DRenderContext::DeletesWithIt(const S3DRenderContextInterface* target, uint32_t depth) const {
  return m_bOwned && m_pDevice != this && ContextDeletes(m_pDevice, target, depth);
}

// The answer for a context that owns nothing besides m_pDevice.
bool S3DRenderContext::ClashesWithOwned(const S3DRenderContextInterface*, bool) const { return false; }

// Replaces the device, with null allowed to leave none. The refusals come before the first change,
// so after a 3 the old device and targets are intact. Passing the current device again deletes
// nothing and just changes who owns it.
int32_t S3DRenderContext::SetRenderContext(S3DRenderContextInterface* device, bool owned) {
  // A proxy chain leading back here would pass every call round for ever
  // and, owned, delete itself twice.
  if (ContextLeadsTo(device, this, 0)) return 3;
  // A context the owned chain being let go would delete with it.
  if (device && device != m_pDevice && m_bOwned) {
    const S3DRenderContext* previous = AsProxy(m_pDevice);
    // If this context owns proxy A and A owns B, switching to B is refused, because dropping A
    // would delete B just before it is stored.
    if (previous && previous->DeletesWithIt(device, 1)) return 3;
  }
  // One this context owns besides (a hybrid's secondary) and would delete
  // again.
  if (device && device != m_pDevice && ClashesWithOwned(device, owned)) return 3;
  if (device != m_pDevice) DropDevice();
  m_pDevice = device;
  m_bOwned = device && owned;
  ClearTargetState();
  return 0;
}

// Pointer and link are set as a pair, since ForgetGoneTargets replaces the pointer with what its
// link stores.
void S3DRenderContext::KeepTargets(MGLImageObject* target, MGLImageObject* zbuffer) {
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  m_targetLink.Set(target);
  m_zbufferLink.Set(zbuffer);
}

void S3DRenderContext::ForgetGoneTargets() {
  if (m_targetLink.Refresh()) m_pTarget = m_targetLink.Stored();
  if (m_zbufferLink.Refresh()) m_pZBuffer = m_zbufferLink.Stored();
}

// The holders are emptied but kept allocated, ready for PresentImage to fill again.
void S3DRenderContext::ClearTargetState() {
  KeepTargets(nullptr, nullptr);
  if (m_pTargetHolder) m_pTargetHolder->Attach(nullptr);
  if (m_pZBufferHolder) m_pZBufferHolder->Attach(nullptr);
}

MGLImageObject* S3DRenderContext::GetTargetImage() {
  if (!m_pDevice) return nullptr;
  // Has to run before the stored pointer is used, so that an image that has gone is not handed
  // out.
  ForgetGoneTargets();
  // The caller gets back the very image it attached, not the object the device was given. Only
  // when none is kept is the device asked.
  if (m_pTarget) return m_pTarget;
  return PresentImage(m_pTargetHolder, m_pDevice->GetTargetImage());
}
MGLImageObject* S3DRenderContext::GetTargetZBuffer() {
  if (!m_pDevice) return nullptr;
  ForgetGoneTargets();
  if (m_pZBuffer) return m_pZBuffer;
  return PresentImage(m_pZBufferHolder, m_pDevice->GetTargetZBuffer());
}
int32_t S3DRenderContext::GetViewPort(MGLImageRect* rect) { return m_pDevice ? m_pDevice->GetViewPort(rect) : 3; }

namespace {

// The image object an image stands for; null stays null without a trace.
MGLImageObject* ObjectOf(MGLImageObject* image) { return image ? image->GetImageObject() : nullptr; }

}  // namespace

int32_t S3DRenderContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                            const MGLImageRect* view) {
  if (!m_pDevice) return 3;
  // The images are kept before the device has answered, so GetTargetImage returns them even if the
  // attach fails.
  KeepTargets(target, zbuffer);
  MGLImageObject* t = ObjectOf(target);
  // An image with no object behind it is traced and reaches the device as null; the attach still
  // goes on.
  if (target && !t) MSystem::Trace("failed to GetImageObject for target at %s::AttachTargetImage\n", TraceName());
  MGLImageObject* z = ObjectOf(zbuffer);
  if (zbuffer && !z)
    MSystem::Trace("failed to GetImageObject for z buffer at %s::AttachTargetImage\n", TraceName());
  // The device starts from what was set on this context (a new device
  // may not have seen it).
  if (m_bProjectionSet) m_pDevice->SetProjectionScreen(m_vScreen, m_zScale, m_pixelAspect);
  if (m_bParallaxSet) m_pDevice->SetParallax(m_xParallax, m_zFocusRate, m_xScreenDelta);
  // The view number is sent on each attach, while projection and parallax are sent only once
  // somebody has set them.
  m_pDevice->SelectParallaxView(m_nParallaxView);
  return m_pDevice->AttachTargetImage(t, z, view);
}

int32_t S3DRenderContext::DetachTargetImage() {
  // The remembered images are forgotten even when there is no device to detach from.
  ClearTargetState();
  return m_pDevice ? m_pDevice->DetachTargetImage() : 3;
}

int32_t S3DRenderContext::AppendTransformation(const MGLAffine& a, int32_t t) {
  return m_pDevice ? m_pDevice->AppendTransformation(a, t) : 3;
}
int32_t S3DRenderContext::SetTransformation(const MGLAffine& a, int32_t t) {
  return m_pDevice ? m_pDevice->SetTransformation(a, t) : 3;
}
int32_t S3DRenderContext::CurrentAffine(MGLAffine* a) { return m_pDevice ? m_pDevice->CurrentAffine(a) : 3; }
int32_t S3DRenderContext::CurrentTransparency() { return m_pDevice ? m_pDevice->CurrentTransparency() : 0; }
int32_t S3DRenderContext::PushTransformation() { return m_pDevice ? m_pDevice->PushTransformation() : 3; }
int32_t S3DRenderContext::PopTransformation() { return m_pDevice ? m_pDevice->PopTransformation() : 3; }
int32_t S3DRenderContext::ResetTransformation() { return m_pDevice ? m_pDevice->ResetTransformation() : 3; }
void S3DRenderContext::SetPaintFlags(uint64_t flags) {
  if (m_pDevice) m_pDevice->SetPaintFlags(flags);
}
uint64_t S3DRenderContext::GetPaintFlags() { return m_pDevice ? m_pDevice->GetPaintFlags() : 0; }
int32_t S3DRenderContext::FillClearTarget(uint32_t argb, uint64_t flags) {
  return m_pDevice ? m_pDevice->FillClearTarget(argb, flags) : 3;
}
int32_t S3DRenderContext::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                                        uint64_t flags) {
  return m_pDevice ? m_pDevice->FillRectangle(x, y, w, h, argb, z, flags) : 3;
}
int32_t S3DRenderContext::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                      uint64_t flags) {
  return m_pDevice ? m_pDevice->FillPolygon(points, count, argb, z, flags) : 3;
}
int32_t S3DRenderContext::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  if (!m_pDevice) return 3;
  MGLImageObject* object = ObjectOf(image);
  // A null image is passed on as null; only an image that has no object behind it stops the call
  // with 1.
  if (image && !object) {
    MSystem::Trace("failed to GetImageObject at %s::DrawImage\n", TraceName());
    return 1;
  }
  return m_pDevice->DrawImage(param, object, clip);
}
int32_t S3DRenderContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                   int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                   const MGLImageRect* clip) {
  if (!m_pDevice) return 3;
  MGLImageObject* object = ObjectOf(image);
  // The trace's missing space is the system's own text.
  if (image && !object) MSystem::Trace("failed to GetImageObjectat %s::DrawMesh\n", TraceName());
  // A mesh whose image has no object is still drawn, with a null image, where DrawImage would
  // return early.
  return m_pDevice->DrawMesh(dst, src, width, height, param, object, clip);
}
int32_t S3DRenderContext::DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                                     const MGLImageRect* clips) {
  // The array is handed on as it is, with no GetImageObject step for its entries.
  return m_pDevice ? m_pDevice->DrawImages(count, params, images, clips) : 3;
}
int32_t S3DRenderContext::Flush() { return m_pDevice ? m_pDevice->Flush() : 3; }
int32_t S3DRenderContext::Finish() { return m_pDevice ? m_pDevice->Finish() : 3; }

// Stores the values first, so they are kept for a device set later; that is why having no device
// counts as success here. A null screen keeps the three earlier screen values, and the device is
// then given those.
int32_t S3DRenderContext::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  m_bProjectionSet = true;
  if (screen) {
    m_vScreen[0] = screen[0];
    m_vScreen[1] = screen[1];
    m_vScreen[2] = screen[2];
  }
  m_zScale = zScale;
  m_pixelAspect = pixelAspect;
  return m_pDevice ? m_pDevice->SetProjectionScreen(m_vScreen, zScale, pixelAspect) : 0;
}

// Kept and replayed by AttachTargetImage in the same way as the projection.
int32_t S3DRenderContext::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  m_bParallaxSet = true;
  m_xParallax = xParallax;
  m_zFocusRate = zFocusRate;
  m_xScreenDelta = xScreenDelta;
  return m_pDevice ? m_pDevice->SetParallax(xParallax, zFocusRate, xScreenDelta) : 0;
}

int32_t S3DRenderContext::SelectParallaxView(int32_t view) {
  m_nParallaxView = view;
  return m_pDevice ? m_pDevice->SelectParallaxView(view) : 0;
}

int32_t S3DRenderContext::CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                                     const MGLImageRect* rect) {
  if (!source) return 3;
  if (!m_pDevice) return 1;
  // The base version runs on this context rather than on the device, so the copy goes to the
  // images this context reports as its targets.
  return S3DRenderContextInterface::CopyTargetImage(source, mode, x, y, rect);
}

int32_t S3DRenderContext::AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) {
  return m_pDevice ? m_pDevice->AttachMultiTargetImages(images, count) : 3;
}
MGLImageObject* const* S3DRenderContext::GetMultiTargetImages(uint32_t* count) {
  if (m_pDevice) return m_pDevice->GetMultiTargetImages(count);
  // The count is cleared as well, so a caller looping over it does not touch the null array.
  if (count) *count = 0;
  return nullptr;
}
int32_t S3DRenderContext::GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) {
  // The device has the last word; the stored values answer only while there is none.
  if (m_pDevice) return m_pDevice->GetProjectionScreen(screen, zScale, pixelAspect);
  if (screen) {
    screen[0] = m_vScreen[0];
    screen[1] = m_vScreen[1];
    screen[2] = m_vScreen[2];
  }
  zScale = m_zScale;
  pixelAspect = m_pixelAspect;
  return 0;
}
bool S3DRenderContext::GetPerspectiveMatrix(S4DFloatMatrix& matPers) {
  return m_pDevice && m_pDevice->GetPerspectiveMatrix(matPers);
}
void S3DRenderContext::SetPerspectiveMatrix(int32_t view, const S4DFloatMatrix& matPers, bool flag) {
  if (m_pDevice) m_pDevice->SetPerspectiveMatrix(view, matPers, flag);
}
void S3DRenderContext::EnablePerspectiveMatrix(bool flag) {
  if (m_pDevice) m_pDevice->EnablePerspectiveMatrix(flag);
}
void S3DRenderContext::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  // Unlike the projection, the camera is not remembered here. One set while there is no device is
  // lost.
  if (m_pDevice) m_pDevice->SetCamera(matCamera, vCamera);
}
void S3DRenderContext::GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) {
  if (m_pDevice) {
    m_pDevice->GetCamera(matCamera, vCamera);
  } else {
    matCamera.SetIdentity();
    vCamera = S3DVector();
  }
}
bool S3DRenderContext::IsSphereIntoView(const S3DVector& vLocalPos, double radius) {
  // Without a device nothing counts as in view, so a caller that culls by this draws nothing.
  return m_pDevice && m_pDevice->IsSphereIntoView(vLocalPos, radius);
}
bool S3DRenderContext::GetProjectedPosition(S2DVector& vProjPos, const S3DVector& vLocalPos, double fpLimit) {
  return m_pDevice && m_pDevice->GetProjectedPosition(vProjPos, vLocalPos, fpLimit);
}
void S3DRenderContext::SetZClipRange(double zMin, double zMax) {
  if (m_pDevice) m_pDevice->SetZClipRange(zMin, zMax);
}
int32_t S3DRenderContext::SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) {
  return m_pDevice ? m_pDevice->SetLightEntries(pLights, countLights) : 3;
}
int32_t S3DRenderContext::SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth,
                                       const ShadowMapInfo& infShadowMap, MGLImageObject* second) {
  // Both images are resolved to their objects first; a null one stays null.
  return m_pDevice ? m_pDevice->SetShadowMap(idLight, ObjectOf(pShadowDepth), infShadowMap, ObjectOf(second)) : 3;
}
void S3DRenderContext::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  if (m_pDevice) m_pDevice->SetFog(rgbFog, zFogNear, zFogFar);
}
void S3DRenderContext::EnableFog(bool flag) {
  if (m_pDevice) m_pDevice->EnableFog(flag);
}
int32_t S3DRenderContext::SetRayTracingParameter(const void* parameter) {
  return m_pDevice ? m_pDevice->SetRayTracingParameter(parameter) : 3;
}
int32_t S3DRenderContext::SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) {
  return m_pDevice ? m_pDevice->SetEnvironmentMappingImage(ObjectOf(image), flags) : 3;
}
int32_t S3DRenderContext::SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) {
  return m_pDevice ? m_pDevice->SetEnvironmentMappingMatrix(matrix) : 3;
}
int32_t S3DRenderContext::GetRenderingCapacity(void* record) {
  return m_pDevice ? m_pDevice->GetRenderingCapacity(record) : 3;
}
int32_t S3DRenderContext::SetRenderingBufferSize(const MGLSize& size) {
  return m_pDevice ? m_pDevice->SetRenderingBufferSize(size) : 3;
}
int32_t S3DRenderContext::Begin3DRenderer(uint64_t flags) { return m_pDevice ? m_pDevice->Begin3DRenderer(flags) : 3; }
int32_t S3DRenderContext::End3DRenderer(uint64_t flags) { return m_pDevice ? m_pDevice->End3DRenderer(flags) : 3; }
int32_t S3DRenderContext::InvokeProcedure(Procedure function, void* user) {
  // Passing the call down means the procedure receives the innermost context as its argument, not
  // this proxy. The base version, which passes this one, is used only when there is no device.
  return m_pDevice ? m_pDevice->InvokeProcedure(function, user) : S3DRenderContextInterface::InvokeProcedure(function, user);
}
S3DRenderDevice* S3DRenderContext::GetRenderDevice(uint64_t reserved) {
  return m_pDevice ? m_pDevice->GetRenderDevice(reserved) : nullptr;
}
// Offers the render device to the current device first and returns its answer on success. A null
// render device is never used to make a renderer, so its result is final.
int32_t S3DRenderContext::SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2) {
  if (m_pDevice) {
    const int32_t result = m_pDevice->SetRenderDevice(device, reserved1, reserved2);
    if (result == 0 || !device) return result;
  } else if (!device) {
    return 1;
  }
  // A device the render device cannot use: its own renderer takes over. The
  // current one stays when the render device makes none.
  S3DRenderContextInterface* renderer = device->NewRenderer();
  if (!renderer) return 1;
  // The new renderer is owned by this context. The switch clears the targets, so AttachTargetImage
  // must follow, and that call also sends the remembered projection to the new renderer.
  return SetRenderContext(renderer, true) == 0 ? 0 : 1;
}

void S3DRenderContext::SetShadingFlag(uint64_t flags) {
  if (m_pDevice) m_pDevice->SetShadingFlag(flags);
}
uint64_t S3DRenderContext::GetShadingFlag() { return m_pDevice ? m_pDevice->GetShadingFlag() : 0; }
void S3DRenderContext::AttachCustomShader(MSystem::SObject* shader) {
  if (m_pDevice) m_pDevice->AttachCustomShader(shader);
}
MSystem::SObject* S3DRenderContext::GetCustomShader() { return m_pDevice ? m_pDevice->GetCustomShader() : nullptr; }
void S3DRenderContext::AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color,
                                                  int32_t transparency) {
  if (m_pDevice) m_pDevice->AppendMatrixTransformation(mat, pos, color, transparency);
}
void S3DRenderContext::SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color,
                                               int32_t transparency) {
  if (m_pDevice) m_pDevice->SetMatrixTransformation(mat, pos, color, transparency);
}
void S3DRenderContext::GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color,
                                               int32_t& transparency) {
  if (m_pDevice) {
    m_pDevice->GetMatrixTransformation(mat, pos, color, transparency);
    return;
  }
  mat.SetIdentity();
  pos = S3DVector();
  // All four outputs are written in this branch too, so a caller never reads unset values.
  color = S3DColor{0xFFFFFFFFu, 0};
  transparency = 0;
}
void S3DRenderContext::SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) {
  if (m_pDevice) m_pDevice->SetCustomShaderUniform(id, type, data, count);
}
void S3DRenderContext::ResetCustomShaderUniform() {
  if (m_pDevice) m_pDevice->ResetCustomShaderUniform();
}
void S3DRenderContext::SetOffsetBorderColor(uint32_t rgbColor) {
  if (m_pDevice) m_pDevice->SetOffsetBorderColor(rgbColor);
}
void S3DRenderContext::SetOffsetBorderCoefficient(float c1, float c2) {
  if (m_pDevice) m_pDevice->SetOffsetBorderCoefficient(c1, c2);
}
int32_t S3DRenderContext::SetOptionalFeature(int32_t feature, int32_t param1, const void* p, uint32_t size) {
  // Without a device the optional features answer 1, where the drawing calls answer 3.
  return m_pDevice ? m_pDevice->SetOptionalFeature(feature, param1, p, size) : 1;
}
int32_t S3DRenderContext::GetOptionalFeature(int32_t feature, int32_t param1, void* p, uint32_t size) {
  return m_pDevice ? m_pDevice->GetOptionalFeature(feature, param1, p, size) : 1;
}
int32_t S3DRenderContext::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                                 uint32_t countVertex, const S4DFloatVector* vVertex,
                                                 const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                 const S3DColor* color, const uint32_t* pIndex) {
  // The vertex, index and colour pointers go straight through with no copy made here, so how long
  // they must stay valid is decided by the device.
  return m_pDevice ? m_pDevice->AddIndexedTriangleList(material, nFlags, countTriangle, countVertex, vVertex, vNormal,
                                                       vUV, color, pIndex)
                   : 3;
}
int32_t S3DRenderContext::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                           const S2DFloatVector* vUV, const S3DColor* color) {
  return m_pDevice ? m_pDevice->AddTriangleStrip(material, nFlags, countTriangle, vVertex, vNormal, vUV, color) : 3;
}
int32_t S3DRenderContext::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                              uint32_t countIndex, uint32_t countVertex,
                                              const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                              const S2DFloatVector* vUV, const S3DColor* color,
                                              const uint32_t* pIndex) {
  return m_pDevice ? m_pDevice->AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex, countVertex, vVertex,
                                                    vNormal, vUV, color, pIndex)
                   : 3;
}
// A null vertex buffer is passed on as null, and what it means is left to the device.
int32_t S3DRenderContext::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb,
                                          int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                          const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) {
  // A vertex-buffer proxy is handed on as the buffer inside it.
  return m_pDevice ? m_pDevice->AddVertexBuffer(material, nFlags, vb ? vb->GetRenderVertexBuffer() : nullptr, iFirst,
                                                iEnd, nInstancing, pMatrixInstance, pColorInstance)
                   : 3;
}
// Ownership leaves the caller in both cases. With no device to take the object it is deleted on
// the spot, so it must not be used after this call.
void S3DRenderContext::AddTemporaryObject(ZSLObject* object) {
  if (m_pDevice)
    m_pDevice->AddTemporaryObject(object);
  else
    delete object;
}

}  // namespace MirelGL
