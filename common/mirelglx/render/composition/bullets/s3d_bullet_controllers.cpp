// The bullet draw, particle, sound and sub-composition controllers.
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"

#include <cmath>
#include <iterator>

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Store = S3DBulletItemInterface;
using BulletRecord = Store::BulletRecord;

namespace {

// Four controllers that answer a bullet store's events: one draws the bullets, one emits
// particles, one plays sounds and one places sub-compositions. Each registers a property table in
// its constructor, and a row's place in that table is the index its getters and setters switch on,
// so rows cannot be moved alone. Target paths are looked up when they are set and again on a
// Notify with bit 0x2; the event calls then work on the resolved targets. The sound and
// sub-composition controllers also attach a holder object to a bullet, whose destructor gives back
// what the bullet was using.
constexpr double kPi = 3.14159265358979323846;

// The spin axes by name; "w" spins nothing.
const MSystem::KEYWORD_ENTRY kAxisNames[] = {
    {u"x", S3DBulletDrawController::axisX},
    {u"y", S3DBulletDrawController::axisY},
    {u"z", S3DBulletDrawController::axisZ},
    {u"w", S3DBulletDrawController::axisW},
    {nullptr, 0},
};

// Every row stores the range 0..1 without the range attribute.
const PROPERTY_DESCRIPTOR kDrawProperties[] = {
    {u"render_target", typeCommand, 0x5, u"描画ターゲット", u"描画ターゲットアイテムを指定します", 0, 1},
    {u"render_position", typeScalar, 0x1, u"描画位置", u"軌道上の描画位置を指定します", 0, 1},
    {u"render_zoom", typeScalar, 0x1, u"描画拡大率", u"拡大比率を指定します", 0, 1},
    {u"enable_rot", typeBoolean, 0x1, u"回転有効", u"回転処理を有効にします", 0, 1},
    {u"rot_for_dir", typeBoolean, 0x1, u"進行方向へ回転", nullptr, 0, 1},
    {u"rot_for_angle", typeDirection, 0x1, u"回転基準方向", u"基準となる回転方向", 0, 1},
    {u"rot_axis", typeSelector, 0xD, u"回転軸", u"回転速度で動的に回転させる場合の回転軸", 0, 1},
    {u"rot_speed", typeScalar, 0x1, u"回転速度", u"回転速度 [deg/sec]", 0, 1},
};

// Narrows without a range check; a caller that stores the result has to test the range first, as
// SetVector of the particle controller does.
S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The vertex of track position p (in steps, 0 the head), within the
// record's own track.
S3DVector TrackPoint(const BulletRecord& b, double position, int32_t& whole) {
  // The count is brought into 0..nTrackCapacity. Vertices 0 to count are then readable, which is
  // one more than count.
  const int32_t count = b.nTrackCount < b.nTrackCapacity ? (b.nTrackCount > 0 ? b.nTrackCount : 0) : b.nTrackCapacity;
  whole = 0;
  // Written as a negated comparison so that NaN takes the head as well, together with negative and
  // tiny positions.
  if (!(position >= 1e-5)) return b.vHead;
  // Limited before the cast, since converting a double outside the integer's range is undefined.
  const double limited = position < 2147483647.0 ? position : 2147483647.0;
  whole = static_cast<int32_t>(limited);
  // Position 2.25 gives whole 2 and f 0.25: three quarters of vertex 2 plus one quarter of vertex
  // 3. whole below count keeps whole + 1 a valid vertex.
  const double f = limited - whole;
  const S3DVector* track = b.Track();
  if (whole < count) return track[whole] * (1.0 - f) + track[whole + 1] * f;
  // Past the track: the oldest valid vertex, and the run after it is empty
  // (whole + 1 never wraps at the integer's end).
  whole = count;
  return track[count];
}

// Adds one vertex as four floats with the last one zero; OnRenderBullets relies on that stride
// when it divides the array length by 4.
void AppendPoint(MSystem::SArray<float>& out, const S3DMatrix& m, const S3DVector& t, const S3DVector& p) {
  const S3DVector q = m * p + t;
  for (float v : {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), 0.0f}) out.Add(v);
}

}  // namespace

ZSLRuntimeClass S3DBulletDrawController::m_RuntimeClass = {
    "MirelGL::S3DBulletDrawController", &Store::BulletController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletDrawController); }};
const ZSLRuntimeClass* S3DBulletDrawController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletDrawController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The runtime class chain names one base per class, so the listener side has to be compared by
// itself.
bool S3DBulletDrawController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

// The cast goes by way of Controller, as in the factory above, so that both yield the same
// ZSLObject base of the object. Other classes, the listener among them, are left to the base.
ZSLObject* S3DBulletDrawController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

// The rows are added in table order, which makes a row's position its property index:
// render_target is 0 and rot_speed is 7.
S3DBulletDrawController::S3DBulletDrawController() : BulletController(u"bullet_drawer") {
  ReserveProperties(static_cast<uint32_t>(std::size(kDrawProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kDrawProperties) AddProperty(d);
}

S3DBulletDrawController::~S3DBulletDrawController() = default;

S3DVector& S3DBulletDrawController::GetVector(S3DVector& out, uint32_t index) {
  if (index == 5) return out = m_vRotForAngle;
  return BulletController::GetVector(out, index);
}

void S3DBulletDrawController::SetVector(uint32_t index, const S3DVector& value) {
  // Infinite and NaN values are dropped and the old value stays, so they cannot spread into the
  // matrices made while drawing.
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == 5)
    m_vRotForAngle = value;
  else
    BulletController::SetVector(index, value);
}

double S3DBulletDrawController::GetScalar(uint32_t index) {
  switch (index) {
    case 1: return m_fpRenderPosition;
    case 2: return m_fpRenderZoom;
    case 7: return m_fpRotSpeed;
    default: return BulletController::GetScalar(index);
  }
}

void S3DBulletDrawController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case 1: m_fpRenderPosition = value; return;
    case 2: m_fpRenderZoom = value; return;
    case 7: m_fpRotSpeed = value; return;
    default: BulletController::SetScalar(index, value); return;
  }
}

bool S3DBulletDrawController::GetBoolean(uint32_t index) {
  if (index == 3) return m_fEnableRot;
  if (index == 4) return m_fRotForDir;
  return BulletController::GetBoolean(index);
}

void S3DBulletDrawController::SetBoolean(uint32_t index, bool value) {
  if (index == 3)
    m_fEnableRot = value;
  else if (index == 4)
    m_fRotForDir = value;
  else
    BulletController::SetBoolean(index, value);
}

const char16_t* S3DBulletDrawController::GetString(uint32_t index) {
  if (index == 0) return m_strTarget.GetString();
  if (index == 6) return MSystem::GetKeywordOfValue(kAxisNames, m_nRotAxis);
  return BulletController::GetString(index);
}

void S3DBulletDrawController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) {
    // An unchanged path returns before the look-up; null compares as the empty text.
    if (!(m_strTarget != (text ? text : u""))) return;
    m_strTarget.SetString(text);
    // The result is not needed here: a path that finds nothing yet is kept and tried again by
    // Notify.
    ResolveRenderTarget();
    return;
  }
  if (index == 6) {
    // The current axis is passed as the default, so an unknown word leaves it as it is; null does
    // the same.
    if (text) m_nRotAxis = static_cast<int32_t>(MSystem::GetKeywordValue(kAxisNames, text, m_nRotAxis));
    return;
  }
  BulletController::SetString(index, text);
}

bool S3DBulletDrawController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    // Without a composition the list stays empty, but the answer is still true because the
    // property does have choices.
    if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
      composition->EnumerateItemPaths(out, &S3DParticleRenderTarget::m_RuntimeClass, nullptr);
    return true;
  }
  if (index == 6) {
    for (const MSystem::KEYWORD_ENTRY* e = kAxisNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  return BulletController::GetChoiceList(index, out);
}

// Replaces the target even when nothing suitable is found, so a stale target does not outlive a
// changed path. An item of another class counts as not found.
bool S3DBulletDrawController::ResolveRenderTarget() {
  S3DSceneComposer::ItemSerializer* item = FindItemByPath(m_strTarget.GetString());
  ZSLObject* cast = item ? item->DynamicCast(&S3DParticleRenderTarget::m_RuntimeClass) : nullptr;
  S3DParticleRenderTarget* target = cast ? static_cast<S3DParticleRenderTarget*>(cast) : nullptr;
  m_target = target;
  return target != nullptr;
}

uint32_t S3DBulletDrawController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  uint32_t result = BulletController::Notify(context, serializer, flags);
  // An empty path is a valid setting and no failure. A path that does not resolve adds bit 0x2 to
  // the base's answer.
  if ((flags & 0x2) && !m_strTarget.IsEmpty() && !ResolveRenderTarget()) result |= 0x2;
  return result;
}

// Takes the target as given, without looking the name up. With a name that is not empty, a later
// Notify with 0x2 resolves that name and replaces this target.
void S3DBulletDrawController::SetRenderTarget(S3DParticleRenderTarget* target, const char16_t* name) {
  m_target = target;
  m_strTarget.SetString(name);
}

// Collects all bullets into parallel arrays in the target's space and hands them over in one call.
// An instance target gets a matrix and a run of track vertices per bullet; another target gets one
// point and a size.
void S3DBulletDrawController::OnRenderBullets(void* context, Store* store, BulletRecord* const* bullets,
                                              uint32_t count) {
  S3DParticleRenderTarget* target = m_target.Get();
  if (!target || !store) return;
  const bool instances = target->IsInstanceTarget();
  // The arrays are members reused from call to call, so the last call's bullets have to be cleared
  // out first.
  m_positions.Clear();
  m_frames.Clear();
  m_colors.Clear();
  m_sizes.Clear();
  m_trails.Clear();
  m_matrices.Clear();

  // T: scene to target space, after the item's transform for bullets in
  // the item's space.
  S3DMatrix tm;
  S3DVector tp;
  target->GetInverseTransform(tm, tp);
  if (store->GetBulletFlags() & Store::flagTransform) {
    S3DMatrix gm;
    S3DVector gp;
    store->GetItemGlobalTransform(gm, gp);
    // Has to come before the next line, because it needs tm without the item's matrix: tm * (gm *
    // x + gp) + tp equals (tm * gm) * x + (tm * gp + tp).
    tp = tm * gp + tp;
    tm = tm * gm;
  }
  double duration = 0.0;
  int32_t frames = 1;
  // A target without an animation leaves frames at 1, and the frame choice below is then skipped.
  if (target->GetAnimationDuration(duration)) {
    frames = target->GetFrameCount();
    // Keeps the divisor of the remainder below at 1 or more.
    if (frames <= 0) frames = 1;
  }
  const float zoom = static_cast<float>(m_fpRenderZoom);
  // The base orientation of an instance: the zoom, turned toward the view.
  S3DMatrix base(m_fpRenderZoom, m_fpRenderZoom, m_fpRenderZoom);
  // One orientation serves all bullets here, so it is worked out before the loop. With rotation
  // enabled, the loop makes a matrix per bullet and base goes unused.
  if (instances && !m_fEnableRot) {
    // context has to be the scene being rendered; it is cast without a check of its class. A null
    // context leaves the plain zoom matrix.
    auto* scene = static_cast<S3DScene*>(context);
    if (scene && scene->GetCurrentCamera()) {
      // The scene keeps the target and the eye through the camera's parent
      // transform already.
      S3DVector view = *scene->GetCameraTarget() - *scene->GetEyePosition();
      view.Normalize();
      S3DFloatMatrix turned;
      turned.SetDiagonal(S3DFloatVector{zoom, zoom, zoom});
      // tm brings the view direction into the target's space, where the instance matrices are
      // used.
      turned.RotateOnVector(ToFloat(tm * view));
      base = S3DMatrix(turned);
    }
  }

  uint32_t emitted = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const BulletRecord* b = bullets[n];
    // Skipped bullets add to none of the arrays, so the arrays stay in step and emitted, not
    // count, is the number to pass on.
    if (!b || (b->flags & Store::bulletStopping)) continue;
    int32_t whole = 0;
    const S3DVector p = TrackPoint(*b, m_fpRenderPosition, whole);
    // Read before the point is appended, so it is the vertex index of this bullet's own point: 12
    // floats already stored make it vertex 3.
    const uint32_t first = m_positions.GetLength() / 4;
    AppendPoint(m_positions, tm, tp, p);
    int32_t frame = 0;
    if (frames > 1 && duration > 0.0) {
      // The nearest frame for the age. With 8 frames over 2 seconds, age 0.7 gives 2.8 and so
      // frame 3; age 2.1 gives 8.4, then 8, which wraps to frame 0.
      const double k = std::nearbyint(b->fpAge / duration * frames);
      // NaN and values too large for the integer fall back to frame 0 before the cast.
      frame = std::isfinite(k) && std::fabs(k) < 2147483647.0 ? static_cast<int32_t>(k) % frames : 0;
      // The remainder of a negative value is negative or zero in C++, so a negative age is moved
      // back into 0..frames - 1.
      if (frame < 0) frame += frames;
    }
    m_frames.Add(frame);
    const uint32_t alpha = b->alpha < 0 ? 0u : (b->alpha > 255 ? 255u : static_cast<uint32_t>(b->alpha));
    // White with the bullet's alpha in the top byte, so the target's own colour is kept: alpha 128
    // gives 0x80FFFFFF.
    m_colors.Add(S3DColor{(alpha << 24) | 0xFFFFFFu, 0});
    if (!instances) {
      // Billboards have no matrix, so zoom and thickness are joined into a single size.
      m_sizes.Add(static_cast<float>(m_fpRenderZoom * b->fpThickness));
    } else {
      S3DMatrix m = base;
      if (m_fEnableRot) {
        // Starts again from the plain zoom. The turns that follow are made in a fixed order
        // (flight direction, spin, base direction), and since rotations do not commute, another
        // order gives another pose.
        m = S3DMatrix(m_fpRenderZoom, m_fpRenderZoom, m_fpRenderZoom);
        if (m_fRotForDir) m.RotateOnVector(b->vVelocity);
        // Degrees per second times age, in radians: 180 deg/sec at age 0.5 is 90 degrees, about
        // 1.571.
        const double angle = b->fpAge * m_fpRotSpeed * kPi / 180.0;
        switch (m_nRotAxis) {
          case axisX: m.RotateOnX(std::sin(angle), std::cos(angle)); break;
          case axisY: m.RotateOnY(std::sin(angle), std::cos(angle)); break;
          case axisZ: m.RotateOnZ(std::sin(angle), std::cos(angle)); break;
          default: break;
        }
        m.RotateOnVector(m_vRotForAngle);
      }
      // The thickness is applied last as a uniform factor, so it does not disturb the turns.
      m *= static_cast<double>(b->fpThickness);
      // Three rows of four floats, the fourth zero: 12 floats per instance.
      for (int r = 0; r < 3; ++r)
        for (float v : {static_cast<float>(m.m[r][0]), static_cast<float>(m.m[r][1]), static_cast<float>(m.m[r][2]), 0.0f})
          m_matrices.Add(v);
      // The run: p, then the track vertices after it, within the record.
      const int32_t trackCount = b->nTrackCount < b->nTrackCapacity ? b->nTrackCount : b->nTrackCapacity;
      // Counts the bullet's own point p, so a run has at least one vertex.
      uint32_t points = 1;
      // Starts at the first vertex behind p. With whole 1 and 4 track vertices, vertices 2, 3 and
      // 4 follow and points ends at 4. Past the end of the track, whole equals the count and
      // nothing is added.
      for (int32_t k = whole + 1; k <= trackCount; ++k, ++points) AppendPoint(m_positions, tm, tp, b->Track()[k]);
      // The runs differ in length, so the target needs first and points to find a bullet's
      // vertices in the shared array.
      m_trails.Add(S3DParticleRenderTarget::Trail{first, points, 0});
    }
    ++emitted;
  }
  // When all bullets were skipped, the target is not called.
  if (!emitted) return;
  if (instances)
    target->AddInstances(emitted, m_positions.GetData(), m_trails.GetData(), m_frames.GetData(), m_colors.GetData(),
                         m_matrices.GetData());
  else
    target->AddBillboards(emitted, m_positions.GetData(), m_frames.GetData(), m_colors.GetData(), m_sizes.GetData(),
                          nullptr, nullptr);
}

// ---------------------------------------------------------------- particle controller

namespace {

// The null keyword ends the table; GetChoiceList walks up to it. The order here is also the order
// in which the choices are listed.
const MSystem::KEYWORD_ENTRY kTimingNames[] = {
    {u"fire", S3DBulletParticleController::timingFire},
    {u"beam_fire", S3DBulletParticleController::timingBeamFire},
    {u"hit", S3DBulletParticleController::timingHit},
    {u"hit_pre", S3DBulletParticleController::timingHitPre},
    {u"hit_no_pre", S3DBulletParticleController::timingHitNoPre},
    {u"flight", S3DBulletParticleController::timingFlight},
    {u"pre_move", S3DBulletParticleController::timingPreMove},
    {nullptr, 0},
};
// One table for three properties: the emission direction, the speed direction and the face
// direction.
const MSystem::KEYWORD_ENTRY kDirectionNames[] = {
    {u"default", S3DBulletParticleController::dirDefault},
    {u"front", S3DBulletParticleController::dirFront},
    {u"back", S3DBulletParticleController::dirBack},
    {u"hit_normal", S3DBulletParticleController::dirHitNormal},
    {u"hit_reflect", S3DBulletParticleController::dirHitReflect},
    {u"option", S3DBulletParticleController::dirOption},
    {nullptr, 0},
};

constexpr uint32_t kSlider = attrConstant | attrUIScalarSlider;
// Eighteen rows, indexes 0 to 17. The switches below and kSelectorRows name these numbers, so a
// row put in the middle shifts the rows after it away from their members.
const PROPERTY_DESCRIPTOR kParticleControllerProperties[] = {
    {u"particle_target", typeCommand, attrConstant | attrStringEnumeration, u"対象パーティクル",
     u"パーティクル生成アイテム", 0, 0},
    {u"gen_count", typeInteger, attrConstant, u"生成数", u"パーティクル生成数[個]\nfight の場合には[個/秒]", 0, 0},
    {u"gen_count_by_thickness", typeScalar, kSlider, u"生成数影響度", u"弾の太さによる生成数影響度", 0, 1},
    {u"timing", typeCommand, attrConstant | attrStringEnumeration, u"生成タイミング",
     u"パーティクルを生成するタイミング", 0, 0},
    {u"flight_tracks", typeInteger, attrConstant, u"有効軌跡",
     u"飛翔中にパーティクルを生成する場合、発生する軌跡の有効節数", 0, 0},
    {u"dir_type", typeCommand, attrConstant | attrStringEnumeration, u"生成向き", u"パーティクルを生成する方向", 0, 0},
    {u"direction", typeDirection, attrConstant, u"生成ベクトル", u"パーティクルを生成する方向ベクトル", 0, 0},
    {u"speed_dir_type", typeCommand, attrConstant | attrStringEnumeration, u"放出速度向き",
     u"パーティクルを放出する方向", 0, 0},
    {u"gen_speed", typeScalar, attrConstant, u"放出速度", u"パーティクルを放出する速度（放出方向成分）", 0, 0},
    {u"gen_speed_scale", typeScalar, attrConstant, u"放出弾速度比", u"パーティクルを放出する速度の弾速度比加算", 0, 0},
    {u"speed_by_thickness", typeScalar, kSlider, u"放出速度影響度",
     u"弾の太さによる放出する速度（パーティクル固有の放射方向）の影響度", 0, 1},
    {u"zoom_scale", typeScalar, attrConstant, u"パーティクル拡大率", u"パーティクルの拡大比率", 0, 0},
    {u"zoom_by_thickness", typeScalar, kSlider, u"パーティクル拡大率影響度", u"弾の太さによるパーティクル拡大率影響度",
     0, 1},
    {u"face_dir_type", typeCommand, attrConstant | attrStringEnumeration, u"パーティクル面向き",
     u"生成するパーティクルの面の向き", 0, 0},
    {u"use_color", typeBoolean, attrConstant | attrDynamicValidation, u"色を指定する", u"パーティクルの色を指定する", 0, 0},
    {u"color_mul", typeColor, attrConstant, u"生成色（乗算）", u"パーティクルの色（乗算）", 0, 0},
    {u"color_add", typeColor, attrConstant, u"生成色（加算）", u"パーティクルの色（加算）", 0, 0},
    {u"color_alpha", typeScalar, kSlider, u"生成不透明度", u"パーティクルの不透明度", 0, 1},
};

// The selector rows: their table and member.
struct SelectorRow {
  // Ties a property index to its word table and, through a pointer to member, to the field that
  // holds the choice. GetString, SetString and GetChoiceList can then treat the four selector rows
  // alike.
  uint32_t index;
  const MSystem::KEYWORD_ENTRY* table;
  int32_t S3DBulletParticleController::*member;
};
const SelectorRow kSelectorRows[] = {
    {3, kTimingNames, &S3DBulletParticleController::m_nTiming},
    {5, kDirectionNames, &S3DBulletParticleController::m_nDirType},
    {7, kDirectionNames, &S3DBulletParticleController::m_nSpeedDirType},
    {13, kDirectionNames, &S3DBulletParticleController::m_nFaceDirType},
};
// Null means that the index is no selector row, and the callers then go on to the base class.
const SelectorRow* FindSelector(uint32_t index) {
  for (const SelectorRow& row : kSelectorRows)
    if (row.index == index) return &row;
  return nullptr;
}

S3DVector ToDouble(const S3DFloatVector& v) { return S3DVector{v.x, v.y, v.z}; }

// One plain generator step on the seed word, stored back.
uint32_t StepSeed(MirelCL::MCLRandomizer& random) {
  // The arithmetic wraps at 32 bits. In such a generator the low bits repeat after short periods,
  // which is why the callers normally shift the word right by 8 before taking a remainder.
  const uint32_t s = random.GetSeed() * 251u + 9685387u;
  random.SetSeed(s);
  return s;
}

}  // namespace

ZSLRuntimeClass S3DBulletParticleController::m_RuntimeClass = {
    "MirelGL::S3DBulletParticleController", &Store::BulletController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletParticleController); }};
const ZSLRuntimeClass* S3DBulletParticleController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletParticleController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletParticleController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

ZSLObject* S3DBulletParticleController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

// Index 0 is the target path and index 17 the opacity; the positions come from the order of the
// table.
S3DBulletParticleController::S3DBulletParticleController() : BulletController(u"bullet_particle") {
  ReserveProperties(static_cast<uint32_t>(std::size(kParticleControllerProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kParticleControllerProperties) AddProperty(d);
}

S3DBulletParticleController::~S3DBulletParticleController() = default;

S3DVector& S3DBulletParticleController::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case 6: return out = ToDouble(m_vDirection);
    // The colour is kept as a packed word and converted to a vector on the way out.
    case 15: return S3DVectorFromColor(out, m_rgbColorMul);
    case 16: return S3DVectorFromColor(out, m_rgbColorAdd);
    default: return BulletController::GetVector(out, index);
  }
}

void S3DBulletParticleController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  uint32_t rgb = 0;
  switch (index) {
    case 6:  // held in single precision
      // A finite double can still be too large for a float. Such a value is ignored and the old
      // direction stays.
      if (SceneLimits::FitsFloatVector(value)) m_vDirection = ToFloat(value);
      return;
    // The top byte holds the opacity of property 17, so setting the colour has to carry it over.
    case 15: m_rgbColorMul = (m_rgbColorMul & 0xFF000000u) | S3DColorFromVector(rgb, value); return;
    case 16: m_rgbColorAdd = S3DColorFromVector(rgb, value); return;
    default: BulletController::SetVector(index, value); return;
  }
}

double S3DBulletParticleController::GetScalar(uint32_t index) {
  switch (index) {
    case 2: return m_fpGenCountByThickness;
    case 8: return m_fpGenSpeed;
    case 9: return m_fpGenSpeedScale;
    case 10: return m_fpSpeedByThickness;
    case 11: return m_fpZoomScale;
    case 12: return m_fpZoomByThickness;
    // The inverse of the setter: the top byte 0..255 is given back as 0..1.
    case 17: return (m_rgbColorMul >> 24) / 255.0;
    default: return BulletController::GetScalar(index);
  }
}

void S3DBulletParticleController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case 2: m_fpGenCountByThickness = value; return;
    case 8: m_fpGenSpeed = value; return;
    case 9: m_fpGenSpeedScale = value; return;
    case 10: m_fpSpeedByThickness = value; return;
    case 11: m_fpZoomScale = value; return;
    case 12: m_fpZoomByThickness = value; return;
    case 17: {
      // 0.5 becomes 127.5, which rounds to 128 under the default rounding mode, so it reads back
      // as about 0.502. The next line limits the result to 0..255: 1.5 gives 255 and a negative
      // value 0.
      const double a = std::nearbyint(value * 255.0);
      const uint32_t alpha = !(a > 0.0) ? 0u : a > 255.0 ? 255u : static_cast<uint32_t>(a);
      m_rgbColorMul = (m_rgbColorMul & 0x00FFFFFFu) | (alpha << 24);
      return;
    }
    default: BulletController::SetScalar(index, value); return;
  }
}

int32_t S3DBulletParticleController::GetInteger(uint32_t index) {
  if (index == 1) return m_nGenCount;
  if (index == 4) return m_nFlightTracks;
  return BulletController::GetInteger(index);
}

// Negative numbers are stored as they come; the event code treats a negative count or track number
// as zero.
void S3DBulletParticleController::SetInteger(uint32_t index, int32_t value) {
  if (index == 1)
    m_nGenCount = value;
  else if (index == 4)
    m_nFlightTracks = value;
  else
    BulletController::SetInteger(index, value);
}

bool S3DBulletParticleController::GetBoolean(uint32_t index) {
  if (index == 14) return m_fUseColor;
  return BulletController::GetBoolean(index);
}

void S3DBulletParticleController::SetBoolean(uint32_t index, bool value) {
  if (index == 14)
    m_fUseColor = value;
  else
    BulletController::SetBoolean(index, value);
}

const char16_t* S3DBulletParticleController::GetString(uint32_t index) {
  if (index == 0) return m_target.GetPath();
  // The member pointer of the row found picks the field, so a new selector needs a row in
  // kSelectorRows and no code here.
  if (const SelectorRow* row = FindSelector(index)) return MSystem::GetKeywordOfValue(row->table, this->*row->member);
  return BulletController::GetString(index);
}

void S3DBulletParticleController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) {
    // The look-up depends on SetPath's answer; when that is false, the target is left alone.
    if (m_target.SetPath(text)) ResolveTarget();
    return;
  }
  // Unlike the spin axis of the draw controller, an unknown word or null does not keep the old
  // choice here.
  if (const SelectorRow* row = FindSelector(index)) {
    // A text outside the table stores index 0.
    this->*row->member = text ? static_cast<int32_t>(MSystem::GetKeywordValue(row->table, text, 0)) : 0;
    return;
  }
  BulletController::SetString(index, text);
}

bool S3DBulletParticleController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
      composition->EnumerateItemPaths(out, &S3DParticleSerializer::m_RuntimeClass, nullptr);
    return true;
  }
  if (const SelectorRow* row = FindSelector(index)) {
    for (const MSystem::KEYWORD_ENTRY* e = row->table; e->pwszKeyword; ++e)
      out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  return BulletController::GetChoiceList(index, out);
}

// The two colours and the opacity can be edited only while use_color is on.
bool S3DBulletParticleController::IsPropertyEnabled(uint32_t index) {
  if (index >= 15 && index <= 17) return m_fUseColor;
  return BulletController::IsPropertyEnabled(index);
}

const char16_t* S3DBulletParticleController::GetGroupCaption(uint32_t) { return u"パーティクル生成"; }

uint32_t S3DBulletParticleController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer,
                                             uint32_t flags) {
  uint32_t result = BulletController::Notify(context, serializer, flags);
  // Bit 0x2 is added to the base's answer when the emitter's path did not resolve.
  if ((flags & 0x2) && !ResolveTarget()) result |= 0x2;
  return result;
}

// Stores the emitter together with its name, without a look-up by path here.
void S3DBulletParticleController::SetTargetParticle(S3DParticleSerializer* emitter, const char16_t* name) {
  m_target.Set(emitter, name);
}

S3DParticleSerializer* S3DBulletParticleController::GetTargetParticle() { return m_target.Get(); }

// Any item at the path counts as found; GetTargetParticle tells whether it
// is an emitter.
bool S3DBulletParticleController::ResolveTarget() { return m_target.Resolve(*this, false); }

// Turns a direction choice into a vector. fallback is the emitter's own setting, used for the
// default choice and for the hit directions when there is no normal. The result keeps the length
// of its source and need not be a unit vector.
S3DFloatVector S3DBulletParticleController::ResolveDirection(int32_t type, const S3DFloatVector& fallback,
                                                            const S3DFloatVector& velocity,
                                                            const S3DFloatVector* normal) const {
  switch (type) {
    case dirFront: return velocity;
    case dirBack: return -velocity;
    case dirHitNormal: return normal ? *normal : fallback;
    case dirHitReflect: {
      if (!normal) return fallback;
      // Works on a normalized copy, because the mirror formula below holds for a unit normal and
      // the caller's vector must stay as it is.
      S3DFloatVector n = *normal;
      n.Normalize();
      S3DFloatVector r = n;
      // Velocity (1, -1, 0) on normal (0, 2, 0): n is (0, 1, 0), the dot product is -1 and r
      // becomes (0, -2, 0), so velocity - r is (1, 1, 0).
      r *= 2.0f * (velocity.x * n.x + velocity.y * n.y + velocity.z * n.z);
      return velocity - r;
    }
    case dirOption: return m_vDirection;
    default: return fallback;
  }
}

void S3DBulletParticleController::OnFireBullet(Store* store, BulletRecord* bullet) {
  if (m_nTiming != timingFire || !bullet) return;
  const S3DFloatVector velocity = ToFloat(bullet->vVelocity);
  // The velocity stands in for the hit normal. With no transform between the spaces, hit_normal
  // then means straight ahead, and hit_reflect turns (3, 0, 0) into (-3, 0, 0).
  EmitForBullet(m_nGenCount > 0 ? static_cast<uint32_t>(m_nGenCount) : 0u, store, bullet, nullptr, &velocity, 0.0f);
}

void S3DBulletParticleController::OnHitBullet(Store* store, S3DSceneComposer::ItemSerializer*,
                                              S3DCollision::MeshCollision*, const S3DFloatVector& point,
                                              const S3DFloatVector& normal, BulletRecord* bullet, int32_t) {
  if (!bullet) return;
  const bool guide = (bullet->flags & Store::bulletGuide) != 0;
  // hit takes both kinds of hit, while hit_pre and hit_no_pre divide them by the bullet's guide
  // flag.
  const bool wanted = m_nTiming == timingHit || (m_nTiming == timingHitPre && guide) ||
                      (m_nTiming == timingHitNoPre && !guide);
  if (!wanted) return;
  // Passing the point puts all the particles at the hit, instead of spreading them along the
  // track.
  EmitForBullet(m_nGenCount > 0 ? static_cast<uint32_t>(m_nGenCount) : 0u, store, bullet, &point, &normal, 0.0f);
}

// Emits while bullets are in flight. The count is a rate per second here: 30 with dt 1/60 asks
// RandomCount for 0.5. That draw is made once, and its result n is the starting count for all
// bullets of the call.
void S3DBulletParticleController::OnUpdateBullets(Store* store, float dt, BulletRecord* const* bullets,
                                                  uint32_t count) {
  if (m_nTiming != timingBeamFire && m_nTiming != timingFlight && m_nTiming != timingPreMove) return;
  S3DParticleSerializer* emitter = GetTargetParticle();
  if (!emitter) return;
  // Held over the draw and the whole loop. EmitForBullet takes the same lock again, so the lock
  // has to admit a thread that already holds it.
  MSystem::SCriticalSection::AutoLock hold(&emitter->GetLock());
  // A negative count is no particles.
  const uint32_t n = emitter->RandomCount(m_nGenCount > 0 ? static_cast<double>(m_nGenCount) * dt : 0.0);
  if (!n) return;
  for (uint32_t i = 0; i < count; ++i) {
    BulletRecord* b = bullets[i];
    if (!b) continue;
    const S3DFloatVector head = ToFloat(b->vHead);
    // beam_fire fixes the position to the bullet's head. flight and pre_move pass no position, so
    // the points are chosen along the track.
    EmitForBullet(n, store, b, m_nTiming == timingBeamFire ? &head : nullptr, nullptr, dt);
  }
}

// Emits the particles of one bullet: it settles number, colour and directions once, then picks a
// point on the track for each particle. position, when given, overrides that point; normal is
// needed by the two hit directions.
void S3DBulletParticleController::EmitForBullet(uint32_t count, Store* store, BulletRecord* bullet,
                                                const S3DFloatVector* position, const S3DFloatVector* normal,
                                                float dt) {
  S3DParticleSerializer* emitter = GetTargetParticle();
  if (!count || !emitter || !bullet) return;
  MSystem::SCriticalSection::AutoLock hold(&emitter->GetLock());
  // pow of a negative base with a fractional exponent is NaN, so the thickness is used without its
  // sign.
  const double th = std::fabs(static_cast<double>(bullet->fpThickness));
  // The exponent sets how far the thickness counts: 10 particles at thickness 4 become 20 with
  // exponent 0.5, and stay 10 with exponent 0.
  uint32_t n = emitter->RandomCount(count * std::pow(th, m_fpGenCountByThickness));
  // Only as many as the emitter has room for: the rest would each cost a
  // draw and an emission that keeps nothing.
  const uint32_t live = emitter->GetParticleCount();
  const uint32_t room =
      SceneLimits::WithinCap(live, SceneLimits::kMaxParticles) ? SceneLimits::kMaxParticles - live : 0u;
  // live at or above the cap makes room 0, so the subtraction above cannot wrap and nothing is
  // emitted.
  if (n > room) n = room;
  if (!n) return;

  S3DColor color{m_rgbColorMul, m_rgbColorAdd};
  bool hasColor = m_fUseColor;
  // A fading bullet fades its particles even when use_color is off; the colour is then plain white
  // with the bullet's alpha.
  if (bullet->alpha < 255) {
    if (!hasColor) color = S3DColor{0xFFFFFFFFu, 0};
    hasColor = true;
    const uint32_t alpha = bullet->alpha < 0 ? 0u : static_cast<uint32_t>(bullet->alpha);
    // The bullet's alpha replaces the opacity chosen and is not multiplied with it: 0xFF102030
    // with alpha 64 becomes 0x40102030.
    color.rgbMul = (color.rgbMul & 0x00FFFFFFu) | (alpha << 24);
  }

  // Frames: the emitter's (local-space particles) and the bullets'.
  S3DMatrix mt;
  S3DVector pt;
  const bool local = (emitter->GetParticleParameter()->flags & S3DParticleSerializer::particleLocalSpace) != 0;
  // The emitter's transform is needed only for particles that live in its space; otherwise mt and
  // pt keep their initial values.
  if (local) emitter->S3DScene::Item::GetGlobalTransform(mt, pt);
  S3DMatrix mb;
  S3DVector pb;
  if (store && (store->GetBulletFlags() & Store::flagTransform)) store->GetItemGlobalTransform(mb, pb);
  if (local) {
    // Chains the bullets' space with the inverse of the emitter's, so that one product below takes
    // a track point straight into the space the particles are kept in.
    const S3DMatrix inv = mt.Inverse();
    pb = inv * (pb - pt);
    mb = inv * mb;
  }
  // A velocity is a direction, so it gets the matrix but not the offset pb.
  const S3DFloatVector vb = ToFloat(mb * bullet->vVelocity);
  const double speed = vb.Length();
  const S3DParticleSerializer::EMISSION_PARAMETER& e = *emitter->GetEmissionParameter();
  // The emitter's own direction, base velocity and face direction are the fallbacks for the
  // default choice of the three selectors.
  const S3DFloatVector d0 = ToFloat(mt * ToDouble(e.direction));
  const S3DFloatVector b0 = ToFloat(mt * ToDouble(e.baseVelocity));
  const S3DFloatVector f0 = ToFloat(mt * ToDouble(emitter->GetParticleParameter()->faceDirection));
  const S3DFloatVector dir = ResolveDirection(m_nDirType, d0, vb, normal);
  const S3DFloatVector speedDir0 = ResolveDirection(m_nSpeedDirType, b0, vb, normal);
  const S3DFloatVector face = ResolveDirection(m_nFaceDirType, f0, vb, normal);

  // The track vertices that may carry particles, within the record's own
  // track; a negative flight_tracks is the head alone.
  int32_t trackCount = bullet->nTrackCount < bullet->nTrackCapacity ? bullet->nTrackCount : bullet->nTrackCapacity;
  // Together with the line above, this keeps the usable track within 0..nTrackCapacity, so vertex
  // 0 remains when there is no history.
  if (trackCount < 0) trackCount = 0;
  const int32_t tracks = m_nFlightTracks > 0 ? m_nFlightTracks : 0;
  // The number of vertices to choose from, the head's vertex included: flight_tracks 3 on a track
  // of 5 gives 4, so k runs from 0 to 3.
  const uint32_t t = static_cast<uint32_t>(tracks < trackCount ? tracks : trackCount) + 1;
  const S3DVector* track = bullet->Track();
  // Zoom and emission speed have separate thickness exponents; an exponent of 0 makes the factor
  // 1.
  const float scale = static_cast<float>(m_fpZoomScale * std::pow(th, m_fpZoomByThickness));
  const float speedScale = static_cast<float>(std::pow(th, m_fpSpeedByThickness));
  MirelCL::MCLRandomizer& random = emitter->GetRandomizer();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s1 = StepSeed(random);
    // The shifted word has 24 bits, too few to reach all vertices once t is 2^24 or more, so the
    // full word is used there. Seed 1 steps to 9685638, shifted 37834; with t = 3 that picks k =
    // 1.
    const uint32_t k = (t >= (1u << 24) ? s1 : s1 >> 8) % t;
    S3DVector p = track[k];
    S3DFloatVector speedDir = speedDir0;
    // The vertex draw above is made in this case too, although its result is not used.
    if (position) {
      p = ToDouble(*position);
    } else if (m_nTiming == timingPreMove) {
      // The way ahead of the point: from vertex k toward the newer vertex k - 1, or, for the head,
      // the distance flown in dt. With velocity 120 and dt 1/60 the head's delta is 2 units long.
      const S3DVector delta = k == 0 ? bullet->vVelocity * dt : track[k - 1] - track[k];
      // u goes from 0 to 0.999 in steps of 0.001, so the end of the segment itself is not reached.
      const double u = ((StepSeed(random) >> 8) % 1000) / 1000.0;
      p = p + delta * u;
      // The speed direction follows the segment the particle was put on, which on a curved path
      // differs from the bullet's present velocity.
      speedDir = ResolveDirection(m_nSpeedDirType, b0, ToFloat(mb * delta), normal);
    } else if (k + 1 < t) {
      // Flight particles go the other way, from vertex k back toward the older vertex k + 1. The
      // last vertex allowed has no segment of its own and is used as it is.
      const S3DVector delta = track[k] - track[k + 1];
      const double u = ((StepSeed(random) >> 8) % 1000) / 1000.0;
      p = p - delta * u;
      // A segment of almost no length has no usable direction, so the one made from the bullet's
      // velocity is kept.
      if (t >= 2 && delta.x * delta.x + delta.y * delta.y + delta.z * delta.z > 1e-7)
        speedDir = ResolveDirection(m_nSpeedDirType, b0, ToFloat(mb * delta), normal);
    }
    // A zero vector has no direction to normalize, so base stays zero in that case.
    if (speedDir.Length() > 0.0) speedDir.Normalize();
    S3DFloatVector base = speedDir;
    // Bullet speed 100 with ratio 0.2 and own speed 5 gives a base speed of 25.
    base *= static_cast<float>(speed * m_fpGenSpeedScale + m_fpGenSpeed);
    // One call per particle, since point and base velocity can differ from one to the next. mb and
    // pb bring the track point into the particles' space.
    emitter->Emit(1, mb * p + pb, &dir, &base, &face, hasColor ? &color : nullptr, scale, 1.0f, speedScale, 0.0f);
  }
}

// ---------------------------------------------------------------- sound controller

namespace {

// Names at the even indexes and volumes at the odd ones, so index / 2 is the slot: 0 fire, 1 hit,
// 2 wind noise.
const PROPERTY_DESCRIPTOR kSoundControllerProperties[] = {
    {u"fire_sound", typeSelector, attrConstant | attrStringEnumeration, u"発射サウンド", nullptr, 0, 0},
    {u"fire_volume", typeScalar, attrConstant | attrUIScalarSlider, u"発射音量", nullptr, 0, 1},
    {u"hit_sound", typeSelector, attrConstant | attrStringEnumeration, u"着弾サウンド", nullptr, 0, 0},
    {u"hit_volume", typeScalar, attrConstant | attrUIScalarSlider, u"着弾音量", nullptr, 0, 1},
    {u"wind_noise_sound", typeSelector, attrConstant | attrStringEnumeration, u"風切り音", nullptr, 0, 0},
    {u"wind_noise_volume", typeScalar, attrConstant | attrUIScalarSlider, u"風切り音量", nullptr, 0, 1},
};

// Null both for a reference whose target is gone and for an item that is no sound item, so the
// callers have a single test to make.
S3DSoundItemSerializer* SoundItemOf(MSystem::SObject* object) {
  return object ? dynamic_cast<S3DSoundItemSerializer*>(object) : nullptr;
}

// q in the sound item's space: Ms^-1 (q - ps).
S3DVector LocalTo(S3DSoundItemSerializer* item, const S3DVector& q) {
  S3DMatrix m;
  S3DVector p;
  static_cast<S3DSceneComposer::ItemSerializer*>(item)->GetGlobalTransform(m, p);
  S3DMatrix inverse;
  inverse.SetInverse(m);
  // The offset is taken off before the inverse matrix is applied, which undoes m * x + p in the
  // reverse order.
  return inverse * (q - p);
}

}  // namespace

ZSLRuntimeClass S3DBulletSoundController::SoundInstancePtr::m_RuntimeClass = {
    "MirelGL::S3DBulletSoundController::SoundInstancePtr", &ZSLObject::m_RuntimeClass, nullptr};

// Either argument may be null, and the holder then has no reference for that part. Both parts are
// references, so the destructor can tell whether the item and the instance are still there.
S3DBulletSoundController::SoundInstancePtr::SoundInstancePtr(S3DSoundItemSerializer* item,
                                                             S3DSoundItemSerializer::Instance* instance) {
  if (item) m_item.SetReference(static_cast<S3DSceneComposer::ItemSerializer*>(item));
  if (instance) m_instance.SetReference(instance);
}

S3DBulletSoundController::SoundInstancePtr::~SoundInstancePtr() {
  if (S3DSoundItemSerializer* item = GetSoundItem()) {
    // Under the item's instance lock, an instance still referred to is one
    // of its own.
    item->LockInstances();
    // Deleting the holder is what stops a bullet's wind noise: the instance is removed from the
    // item that made it.
    if (S3DSoundItemSerializer::Instance* instance = GetInstance()) item->RemoveInstance(instance);
    item->UnlockInstances();
  }
  // Let go after the removal, because GetInstance and GetSoundItem read these references.
  m_instance.ReleaseReference();
  m_item.ReleaseReference();
}

S3DSoundItemSerializer* S3DBulletSoundController::SoundInstancePtr::GetSoundItem() const {
  return SoundItemOf(m_item.GetTarget());
}

ZSLRuntimeClass S3DBulletSoundController::m_RuntimeClass = {
    "MirelGL::S3DBulletSoundController", &Store::BulletController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletSoundController); }};
const ZSLRuntimeClass* S3DBulletSoundController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletSoundController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletSoundController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

ZSLObject* S3DBulletSoundController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

S3DBulletSoundController::S3DBulletSoundController() : BulletController(u"bullet_sound") {
  ReserveProperties(static_cast<uint32_t>(std::size(kSoundControllerProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kSoundControllerProperties) AddProperty(d);
}

S3DBulletSoundController::~S3DBulletSoundController() {
  for (MSystem::SSyncReference& r : m_sounds) r.ReleaseReference();
}

double S3DBulletSoundController::GetScalar(uint32_t index) {
  // 1, 3 and 5 divide to slots 0, 1 and 2; other indexes answer 0 without asking the base.
  return (index == 1 || index == 3 || index == 5) ? m_fpVolume[index / 2] : 0.0;
}

void S3DBulletSoundController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == 1 || index == 3 || index == 5) m_fpVolume[index / 2] = value;
}

const char16_t* S3DBulletSoundController::GetString(uint32_t index) {
  if (index == 0 || index == 2 || index == 4) return m_names[index / 2].GetString();
  return BulletController::GetString(index);
}

void S3DBulletSoundController::SetString(uint32_t index, const char16_t* text) {
  if (index != 0 && index != 2 && index != 4) {
    BulletController::SetString(index, text);
    return;
  }
  MSystem::SString& name = m_names[index / 2];
  // An unchanged name keeps the reference it has and skips the look-up; null compares as empty.
  if (!(name != (text ? text : u""))) return;
  name.SetString(text);
  Resolve(static_cast<int32_t>(index / 2));
}

bool S3DBulletSoundController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  // The volume rows have no list of choices and answer false.
  if (index != 0 && index != 2 && index != 4) return false;
  if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
    composition->EnumerateItemPaths(out, &S3DSoundItemSerializer::m_RuntimeClass, nullptr);
  return true;
}

uint32_t S3DBulletSoundController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer,
                                          uint32_t flags) {
  const uint32_t result = BulletController::Notify(context, serializer, flags);
  // All three names are looked up again, since items may have come or gone. A name that finds
  // nothing does not change the answer, unlike the draw controller's target.
  if (flags & 0x2)
    for (int32_t slot = fireSound; slot <= windSound; ++slot) Resolve(slot);
  return result;
}

void S3DBulletSoundController::Resolve(int32_t slot) {
  // Released first, so an empty name or a failed look-up leaves the slot silent instead of playing
  // the former sound.
  m_sounds[slot].ReleaseReference();
  if (m_names[slot].IsEmpty() || !GetOwnerSerializer() || !GetComposition()) return;
  // An item of any class is stored; SoundItem checks the class when the slot is used.
  if (S3DSceneComposer::ItemSerializer* found = FindItemByPath(m_names[slot].GetString()))
    m_sounds[slot].SetReference(found);
}

// Fills a slot without a look-up. The name is stored beside the item, and a later Notify with 0x2
// resolves the slot from that name again.
void S3DBulletSoundController::SetSoundItem(int32_t slot, S3DSoundItemSerializer* item, const char16_t* name) {
  if (slot < fireSound || slot > windSound) return;
  m_sounds[slot].SetReference(item ? static_cast<S3DSceneComposer::ItemSerializer*>(item) : nullptr);
  m_names[slot].SetString(name);
}

S3DSoundItemSerializer* S3DBulletSoundController::SoundItem(int32_t slot) {
  return SoundItemOf(m_sounds[slot].GetTarget());
}

// Plays the fire sound at the bullet's head and, separately, starts a wind noise that stays with
// the bullet. A missing fire sound does not keep the wind noise from starting.
void S3DBulletSoundController::OnFireBullet(Store* store, BulletRecord* bullet) {
  if (!bullet) return;
  if (S3DSoundItemSerializer* fire = SoundItem(fireSound); fire && m_fpVolume[fireSound] > 0.0)
    fire->CreateAndPlayInstance(m_fpVolume[fireSound], LocalTo(fire, bullet->vHead));
  S3DSoundItemSerializer* wind = SoundItem(windSound);
  if (!wind || !(m_fpVolume[windSound] > 0.0) || !store) return;
  // One wind noise per bullet: a holder that is attached already ends the call.
  if (store->FindBulletInstance(bullet, &SoundInstancePtr::m_RuntimeClass)) return;
  // A bullet without a free slot gets no wind noise at all: nothing is
  // started that could not be held.
  if (bullet->nAttachments >= Store::kMaxAttachments) return;
  // Started at the head; MoveWindNoises shifts it and sets its volume on later updates.
  S3DSoundItemSerializer::Instance* instance =
      wind->CreateAndPlayInstance(m_fpVolume[windSound], LocalTo(wind, bullet->vHead));
  auto* holder = new SoundInstancePtr(wind, instance);
  // Once attached, the holder is the store's to keep. When attaching fails it is still ours, and
  // deleting it takes the instance back out of the item.
  if (!store->AttachBulletInstance(bullet, holder)) delete holder;  // stops the instance again
}

void S3DBulletSoundController::OnHitBullet(Store*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision*,
                                           const S3DFloatVector&, const S3DFloatVector&, BulletRecord* bullet,
                                           int32_t) {
  // At the bullet's head (a laser's muzzle), not at the hit point.
  S3DSoundItemSerializer* hit = SoundItem(hitSound);
  // A hit sound gets no holder: it is started once and not moved with the bullet afterwards.
  if (bullet && hit && m_fpVolume[hitSound] > 0.0)
    hit->CreateAndPlayInstance(m_fpVolume[hitSound], LocalTo(hit, bullet->vHead));
}

void S3DBulletSoundController::OnUpdateBullets(Store* store, float, BulletRecord* const* bullets, uint32_t count) {
  if (!SoundItem(windSound) || !GetOwnerSerializer()) return;
  S3DScene* scene = GetOwnerSerializer()->GetCompositionScene();
  S3DScene::Item* camera = scene ? scene->GetCurrentCamera() : nullptr;
  // The current camera is handled as a plain scene item, so its class is checked before the cast
  // below.
  if (!camera || !camera->IsKindOf(&S3DScene::Camera::m_RuntimeClass)) return;
  S3DMatrix m;
  S3DVector p;
  camera->GetParentTransform(m, p);
  // The camera position is relative to the camera's parent and has to go through the parent's
  // transform, because WindPoint compares it with points in global space.
  MoveWindNoises(store, bullets, count, m * static_cast<S3DScene::Camera*>(camera)->GetCameraPosition() + p);
}

// The point a bullet's wind noise comes from. For a laser it is the point of the beam nearest to
// the camera; otherwise, or when the laser has no second track vertex, it is the head.
S3DVector S3DBulletSoundController::WindPoint(const Store* store, const BulletRecord& bullet, const S3DMatrix& matrix,
                                              const S3DVector& position, const S3DVector& camera) {
  const S3DVector head = matrix * bullet.vHead + position;
  const int32_t track = bullet.nTrackCount < bullet.nTrackCapacity ? bullet.nTrackCount : bullet.nTrackCapacity;
  if (!store || !(store->GetBulletFlags() & Store::flagLaser) || track < 1) return head;
  const S3DVector a = matrix * bullet.Track()[1] + position;  // the muzzle end
  const S3DVector b = matrix * bullet.Track()[0] + position;
  const S3DVector d = b - a;
  const double length = d.Length();
  // Guards the divisions by length below; a beam this short is treated as a point.
  if (!(length > 1e-5)) return head;
  const S3DVector ca = camera - a;
  // The distance along the beam at which the camera projects onto it. For a beam from (0, 0, 0) to
  // (10, 0, 0) and a camera at (4, 3, 0), t is 40 / 10 = 4 and the point is (4, 0, 0). A camera at
  // x = 15 is limited to t = 10, the far end.
  double t = (ca.x * d.x + ca.y * d.y + ca.z * d.z) / length;
  t = t < 0.0 ? 0.0 : (t > length ? length : t);
  return a + d * (t / length);
}

void S3DBulletSoundController::MoveWindNoises(Store* store, BulletRecord* const* bullets, uint32_t count,
                                              const S3DVector& camera) {
  S3DSoundItemSerializer* wind = SoundItem(windSound);
  if (!wind || !store) return;
  S3DMatrix mb;
  S3DVector pb;
  // Asked for once, since the bullets of a store share one transform. Without the flag, mb and pb
  // keep their initial values.
  if (store->GetBulletFlags() & Store::flagTransform) store->GetItemGlobalTransform(mb, pb);
  for (uint32_t i = 0; i < count; ++i) {
    BulletRecord* b = bullets[i];
    if (!b) continue;
    auto* holder = static_cast<SoundInstancePtr*>(store->FindBulletInstance(b, &SoundInstancePtr::m_RuntimeClass));
    // A holder made for another sound item is passed over: after the wind sound is changed,
    // bullets already in flight are no longer moved by this loop.
    if (!holder || holder->GetSoundItem() != wind) continue;
    wind->LockInstances();
    // The instance may have ended since the bullet was fired. The item's lock is held from this
    // test to the last write, so it cannot be removed in between by code that takes the same lock.
    if (wind->HasInstance(holder->GetInstance())) {
      // In the sound item's space, as the fire and hit positions are; the
      // bullet's alpha fades the chosen volume.
      holder->GetInstance()->m_vLocal = LocalTo(wind, WindPoint(store, *b, mb, pb, camera));
      const int32_t alpha = b->alpha < 0 ? 0 : (b->alpha > 255 ? 255 : b->alpha);
      // Volume 0.8 at alpha 128 gives about 0.402, and a bullet that has faded out makes its noise
      // silent.
      holder->GetInstance()->m_fpVolume = m_fpVolume[windSound] * alpha / 255.0;
    }
    wind->UnlockInstances();
  }
}

// ---------------------------------------------------------------- sub-composition controller

namespace {

using Composition = S3DSceneComposer::Composition;
using SubComposition = S3DSubCompositionSerializer;

const MSystem::KEYWORD_ENTRY kOrientationNames[] = {
    {u"identity", S3DBulletSubCompositionController::orientIdentity},
    {u"direction", S3DBulletSubCompositionController::orientDirection},
    {nullptr, 0},
};

constexpr uint32_t kSelector = attrConstant | attrStringEnumeration;
constexpr uint32_t kChoice = attrConstant | attrStringEnumeration | attrUIOnlyEnumeration;
// Rows 0 to 11 are four groups of three (path, orientation, size), so index / 3 is the slot and
// index % 3 the part: row 7 is the orientation of slot 2. Rows 12 to 16 belong to the trail alone.
const PROPERTY_DESCRIPTOR kSubCompositionProperties[] = {
    {u"bullet_subcomp", typeSelector, kSelector, u"弾頭コンポジション", nullptr, 0, 1},
    {u"bullet_matrix", typeSelector, kChoice, u"弾頭向き", nullptr, 0, 1},
    {u"bullet_size", typeZoom, attrConstant, u"弾頭拡大率", nullptr, 0, 1},
    {u"fire_effect_subcomp", typeSelector, kSelector, u"発射効果コンポジション", nullptr, 0, 1},
    {u"fire_effect_matrix", typeSelector, kChoice, u"発射効果向き", nullptr, 0, 1},
    {u"fire_effect_size", typeZoom, attrConstant, u"発射効果拡大率", nullptr, 0, 1},
    {u"hit_effect_subcomp", typeSelector, kSelector, u"着弾効果コンポジション", nullptr, 0, 1},
    {u"hit_effect_matrix", typeSelector, kChoice, u"着弾効果向き", nullptr, 0, 1},
    {u"hit_effect_size", typeZoom, attrConstant, u"着弾効果拡大率", nullptr, 0, 1},
    {u"drop_subcomp", typeSelector, kSelector, u"移動軌跡コンポジション", nullptr, 0, 1},
    {u"drop_matrix", typeSelector, kChoice, u"移動軌跡向き", nullptr, 0, 1},
    {u"drop_size", typeZoom, attrConstant, u"移動軌跡拡大率", nullptr, 0, 1},
    {u"drop_interval", typeScalar, attrConstant, u"移動軌跡間隔", u"移動軌跡に発生するコンポジションの時間間隔[秒]", 0, 1},
    {u"drop_rnd_pos", typePosition, attrConstant, u"移動軌跡位置乱数", nullptr, 0, 1},
    {u"drop_rnd_zoom", typeScalar, attrConstant | attrUIScalarSlider, u"移動軌跡拡大乱数",
     u"移動軌跡に発生するコンポジションの拡大率の乱数影響度", 0, 1},
    {u"drop_rnd_angle1", typePosition, attrConstant, u"移動軌跡回転角乱数1", u"回転のランダム成分 [deg]", 0, 1},
    {u"drop_rnd_angle2", typePosition, attrConstant, u"移動軌跡回転角乱数2", u"回転のランダム成分 [deg]", 0, 1},
};

SubComposition* SubCompositionOf(MSystem::SObject* object) {
  return object ? dynamic_cast<SubComposition*>(object) : nullptr;
}

bool IsRunning(const Composition* instance) {
  // A paused instance counts as not running, so ReleaseFinishedInstances gives it back like one
  // that has ended.
  return instance->IsPlayingComposition() && !instance->IsPausedComposition();
}

// The emitter transform of an event: the bullet item's when its bullets
// live in its space.
void BulletSpace(Store* store, S3DMatrix& m, S3DVector& p) {
  // Both outputs are reset first, so bullets that do not live in the item's space get the neutral
  // transform whatever the caller passed in.
  m = S3DMatrix();
  p = S3DVector{};
  if (store && (store->GetBulletFlags() & Store::flagTransform)) store->GetItemGlobalTransform(m, p);
}

}  // namespace

ZSLRuntimeClass S3DBulletSubCompositionController::Container::m_RuntimeClass = {
    "MirelGL::S3DBulletSubCompositionController::Container", &ZSLObject::m_RuntimeClass, nullptr};

// With an instance, the container registers with the item, because it keeps a bare pointer and has
// to be told when the instance goes. Without an item, it serves just to count the bullet's trail
// drops.
S3DBulletSubCompositionController::Container::Container(SubComposition* item, Composition* instance)
    : m_pInstance(instance) {
  if (!item) return;
  m_item.SetReference(static_cast<S3DSceneComposer::ItemSerializer*>(item));
  if (instance) item->AddInstanceHolder(this);
}

S3DBulletSubCompositionController::Container::~Container() {
  if (SubComposition* item = GetItem()) {
    // Still a holder while it gives the instance back, so a release on
    // another thread meanwhile clears it first.
    if (Composition* instance = m_pInstance.exchange(nullptr)) item->ReleaseInstance(instance);
    // Has to happen before the object is gone, or the item would call a destroyed holder.
    item->RemoveInstanceHolder(this);
  }
  m_item.ReleaseReference();
}

void S3DBulletSubCompositionController::Container::OnInstanceReleased(Composition* instance) {
  Composition* expected = instance;
  // Clears the pointer only if it still holds this very instance; news of another instance of the
  // same item changes nothing.
  m_pInstance.compare_exchange_strong(expected, nullptr);
}

// The item's instances go with it, so the pointer is forgotten without a release call.
void S3DBulletSubCompositionController::Container::OnSubCompositionGone() { m_pInstance = nullptr; }

SubComposition* S3DBulletSubCompositionController::Container::GetItem() const {
  return SubCompositionOf(m_item.GetTarget());
}

ZSLRuntimeClass S3DBulletSubCompositionController::m_RuntimeClass = {
    "MirelGL::S3DBulletSubCompositionController", &Store::BulletController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletSubCompositionController); }};
const ZSLRuntimeClass* S3DBulletSubCompositionController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletSubCompositionController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletSubCompositionController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

ZSLObject* S3DBulletSubCompositionController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

S3DBulletSubCompositionController::S3DBulletSubCompositionController() : BulletController(u"bullet_subcomp") {
  ReserveProperties(static_cast<uint32_t>(std::size(kSubCompositionProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kSubCompositionProperties) AddProperty(d);
  // Just the hit slot is set to identity here; the other slots keep the orientation they are
  // initialized with.
  m_slots[slotHit].orientation = orientIdentity;
  m_random.SetSeed(1);  // never reseeded: controllers made alike draw alike
}

// The items own the listed instances: the lists go without calls.
S3DBulletSubCompositionController::~S3DBulletSubCompositionController() {
  for (uint32_t i = 0; i < m_registered.GetLength(); ++i) {
    // Signs off from the items that still exist, so none of them calls this controller afterwards.
    if (SubComposition* item = SubCompositionOf(m_registered[i]->GetTarget())) item->RemoveInstanceHolder(this);
    // The arrays hold pointers to references made with new in List, so they are deleted one by one
    // before the storage is freed.
    delete m_registered[i];
  }
  m_registered.FreeStorage();
  for (auto& list : m_lists) {
    for (uint32_t i = 0; i < list.GetLength(); ++i) delete list[i].item;
    list.FreeStorage();
  }
  for (Slot& slot : m_slots) slot.target.ReleaseReference();
}

S3DVector& S3DBulletSubCompositionController::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    // Sizes are the third part of each group: 2, 5, 8 and 11 lead to slots 0, 1, 2 and 3.
    case 2: case 5: case 8: case 11: return out = m_slots[index / 3].size;
    case 13: return out = m_vDropRndPos;
    case 15: return out = m_vDropRndAngle1;
    case 16: return out = m_vDropRndAngle2;
    default: return out = S3DVector{};
  }
}

void S3DBulletSubCompositionController::SetVector(uint32_t index, const S3DVector& value) {
  // Non-finite values are refused for sizes and random ranges alike, since both end up in the
  // instances' matrices and positions.
  if (!SceneLimits::FiniteVector(value)) return;
  switch (index) {
    case 2: case 5: case 8: case 11: m_slots[index / 3].size = value; return;
    case 13: m_vDropRndPos = value; return;
    case 15: m_vDropRndAngle1 = value; return;
    case 16: m_vDropRndAngle2 = value; return;
    default: return;
  }
}

double S3DBulletSubCompositionController::GetScalar(uint32_t index) {
  // Interval and zoom spread are the two scalar rows; other indexes answer 0.
  return index == 12 ? m_fpDropInterval : index == 14 ? m_fpDropRndZoom : 0.0;
}

void S3DBulletSubCompositionController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == 12) m_fpDropInterval = value;
  if (index == 14) m_fpDropRndZoom = value;
}

const char16_t* S3DBulletSubCompositionController::GetString(uint32_t index) {
  // The rows from 12 on are numbers and vectors without a text form, and this test also keeps
  // index / 3 within the four slots.
  if (index >= 12) return nullptr;
  if (index % 3 == 0) return m_slots[index / 3].path.GetString();
  if (index % 3 == 1) return MSystem::GetKeywordOfValue(kOrientationNames, m_slots[index / 3].orientation);
  return nullptr;
}

void S3DBulletSubCompositionController::SetString(uint32_t index, const char16_t* text) {
  if (index >= 12) return;
  Slot& slot = m_slots[index / 3];
  if (index % 3 == 0) {
    // Setting the same path again does not look it up a second time.
    if (!(slot.path != (text ? text : u""))) return;
    slot.path.SetString(text);
    ResolveSubComposition(static_cast<int32_t>(index / 3));
  } else if (index % 3 == 1 && text) {
    // An unknown word keeps the slot's orientation, since the present value is passed as the
    // default.
    slot.orientation = static_cast<int32_t>(MSystem::GetKeywordValue(kOrientationNames, text, slot.orientation));
  }
}

bool S3DBulletSubCompositionController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  // Size rows and trail rows have no list of choices.
  if (index >= 12 || index % 3 == 2) return false;
  if (index % 3 == 0) {
    if (auto* composition = dynamic_cast<Composition*>(GetComposition()))
      composition->EnumerateItemPaths(out, &SubComposition::m_RuntimeClass, nullptr);
  } else {
    for (const MSystem::KEYWORD_ENTRY* e = kOrientationNames; e->pwszKeyword; ++e)
      out.Add(new MSystem::SString(e->pwszKeyword));
  }
  return true;
}

uint32_t S3DBulletSubCompositionController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer,
                                                   uint32_t flags) {
  // The slots are resolved before the base sees the notice, and a path that finds nothing is not
  // reported in the answer.
  if (flags & 0x2)
    for (int32_t slot = slotBullet; slot < kSlotCount; ++slot) ResolveSubComposition(slot);
  return BulletController::Notify(context, serializer, flags);
}

void S3DBulletSubCompositionController::ResolveSubComposition(int32_t slot) {
  Slot& s = m_slots[slot];
  // Dropped before the look-up, so a path that no longer resolves turns the slot off. Instances
  // already listed are not affected: their entries refer to the item they came from.
  s.target.ReleaseReference();
  if (s.path.IsEmpty() || !GetOwnerSerializer() || !GetComposition()) return;
  if (S3DSceneComposer::ItemSerializer* found = FindItemByPath(s.path.GetString())) s.target.SetReference(found);
}

void S3DBulletSubCompositionController::SetSubComposition(int32_t slot, SubComposition* item, const char16_t* name) {
  // Slots are used directly as array indexes, so values outside 0..kSlotCount - 1 are ignored.
  if (slot < slotBullet || slot >= kSlotCount) return;
  m_slots[slot].target.SetReference(item ? static_cast<S3DSceneComposer::ItemSerializer*>(item) : nullptr);
  m_slots[slot].path.SetString(name);
}

SubComposition* S3DBulletSubCompositionController::SlotItem(int32_t slot) {
  // Answers null for an empty slot, an item that is gone and an item that is no sub-composition;
  // the callers take all three as a slot that is off.
  return SubCompositionOf(m_slots[slot].target.GetTarget());
}

uint32_t S3DBulletSubCompositionController::GetInstanceListLength(int32_t list) {
  // Instances can be dropped from another thread through OnInstanceReleased, so even a plain
  // length is read under the lock.
  MSystem::SCriticalSection::AutoLock hold(&m_listLock);
  return list >= 0 && list < kListCount ? m_lists[list].GetLength() : 0u;
}

Composition* S3DBulletSubCompositionController::GetListedInstance(int32_t list, uint32_t i) {
  MSystem::SCriticalSection::AutoLock hold(&m_listLock);
  // The bounds and the entry are checked under one lock. The pointer is handed out without
  // ownership.
  return list >= 0 && list < kListCount && i < m_lists[list].GetLength() ? m_lists[list][i].instance : nullptr;
}

// Enters an instance in a list so that it is given back when it has finished. The holder
// registration comes first: a release that happens in between would otherwise not be told to this
// controller.
void S3DBulletSubCompositionController::List(int32_t list, Composition* instance, SubComposition* item) {
  {
    // Registered once per item, before the entry is made.
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    bool known = false;
    uint32_t kept = 0;
    // Packs the array in place while it searches, so references to items that are gone are removed
    // along the way.
    for (uint32_t i = 0; i < m_registered.GetLength(); ++i) {
      MSystem::SObject* target = m_registered[i]->GetTarget();
      if (!target) {  // an item that went
        delete m_registered[i];
        continue;
      }
      known = known || SubCompositionOf(target) == item;
      m_registered[kept++] = m_registered[i];
    }
    m_registered.SetLength(kept);
    if (!known) {
      auto* r = new MSystem::SSyncReference;
      r->SetReference(static_cast<S3DSceneComposer::ItemSerializer*>(item));
      m_registered.Add(r);
      // Called under m_lock but outside m_listLock. OnInstanceReleased runs under the item's lock
      // and takes m_listLock, so calling the item with m_listLock held would take the two in
      // opposite orders and could deadlock.
      item->AddInstanceHolder(this);
    }
  }
  // An entry has a reference object of its own, deleted with the entry, apart from the one kept in
  // m_registered.
  auto* from = new MSystem::SSyncReference;
  from->SetReference(static_cast<S3DSceneComposer::ItemSerializer*>(item));
  MSystem::SCriticalSection::AutoLock hold(&m_listLock);
  m_lists[list].Add(Listed{instance, from});
}

void S3DBulletSubCompositionController::OnInstanceReleased(Composition* instance) {
  // Under the item's lock: only the lists' own lock is taken here.
  MSystem::SCriticalSection::AutoLock hold(&m_listLock);
  // All the lists are searched, because the item reports just the instance and not which list it
  // is in. An instance that is not listed changes nothing.
  for (auto& list : m_lists) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.GetLength(); ++i) {
      if (list[i].instance == instance) {
        delete list[i].item;
        continue;
      }
      list[kept++] = list[i];
    }
    list.SetLength(kept);
  }
}

// Places an instance at the bullet's head, converted from the bullets' space into that of the item
// the instance belongs to. p - gp is taken before the inverse, so r and local together map a
// bullet point into the item's space.
void S3DBulletSubCompositionController::PlaceSubCompositionInstance(Composition* instance, SubComposition* item,
                                                                    const BulletRecord& bullet, const S3DMatrix& m,
                                                                    const S3DVector& p, int32_t orientation,
                                                                    const S3DVector& size) {
  S3DMatrix g;
  S3DVector gp;
  static_cast<S3DSceneComposer::ItemSerializer*>(item)->GetGlobalTransform(g, gp);
  S3DMatrix gi;
  gi.SetInverse(g);
  const S3DMatrix r = gi * m;
  const S3DVector local = gi * (p - gp);
  S3DMatrix o;
  // A zero velocity skips both turns: the identity.
  if (orientation == orientDirection) o.RotateOnVector(bullet.vVelocity);
  // Thickness multiplies the size axis by axis: thickness 2 with size (1, 1, 3) scales by 2, 2 and
  // 6.
  const double s = bullet.fpThickness;
  const double scale[3] = {s * size.x, s * size.y, s * size.z};
  // Scaling the columns stretches the model along its own axes before it is turned, so a long z
  // follows the flight direction.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) o.m[row][col] *= scale[col];
  instance->SetLocalPosition(r * bullet.vHead + local);
  instance->SetLocalMatrix(r * o);
}

void S3DBulletSubCompositionController::Place(Composition* instance, SubComposition* item, int32_t slot,
                                              const BulletRecord& bullet, const S3DMatrix& m, const S3DVector& p) {
  PlaceSubCompositionInstance(instance, item, bullet, m, p, m_slots[slot].orientation, m_slots[slot].size);
}

// Every new effect instance of this controller is taken here, which is what makes the cap hold for
// it. The count is widened to 64 bits before 1 is added, so it cannot wrap. Null means refused,
// and the callers then leave the effect out.
Composition* S3DBulletSubCompositionController::TakeInstance(SubComposition* item) {
  // Each instance is a whole composition: a volley takes at most the cap
  // from one item, whatever its bullet count.
  if (!SceneLimits::WithinCap(uint64_t{item->GetInstanceCount()} + 1, SceneLimits::kMaxBulletEffectInstances)) {
    // A plain tally that orders no other data, so relaxed is enough.
    m_nRefusedInstances.fetch_add(1, std::memory_order_relaxed);
    // The exchange lets a single caller through, so a volley that is refused a thousand times
    // still gives one message.
    if (!m_fInstanceCapReported.exchange(true)) {
      if (S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr)
        composer->OutputError(u"bullet sub-composition: the item's effect instances are at their cap; new effects are refused",
                              nullptr, 0, item->GetName());
    }
    return nullptr;
  }
  return item->CreateInstance();
}

// Places the muzzle effect and gives the bullet its own composition. The muzzle effect goes into a
// list and stays where it was placed; the bullet's instance goes into a container attached to the
// bullet and is moved on each update.
void S3DBulletSubCompositionController::OnFireBullet(Store* store, BulletRecord* bullet) {
  if (!bullet) return;
  S3DMatrix m;
  S3DVector p;
  BulletSpace(store, m, p);
  if (SubComposition* fire = SlotItem(slotFire)) {
    if (Composition* instance = TakeInstance(fire)) {
      Place(instance, fire, slotFire, *bullet, m, p);
      List(listFire, instance, fire);
    }
  }
  // The container is made only when the bullet can hold it, so no
  // instance is taken that nobody would give back.
  if (!store || bullet->nAttachments >= Store::kMaxAttachments) return;
  Container* container = nullptr;
  if (SubComposition* own = SlotItem(slotBullet)) {
    Composition* instance = TakeInstance(own);
    // A refused instance ends the call without a container, so this bullet drops no trail either.
    if (!instance) return;
    Place(instance, own, slotBullet, *bullet, m, p);
    container = new Container(own, instance);
  } else if (SlotItem(slotTrail)) {
    // A bullet with a trail but no composition of its own still needs a container, because the
    // number of drops is counted there.
    container = new Container(nullptr, nullptr);
  }
  // The container's destructor gives the instance back when the store did not take it over.
  if (container && !store->AttachBulletInstance(bullet, container)) delete container;
}

void S3DBulletSubCompositionController::OnHitBullet(Store* store, S3DSceneComposer::ItemSerializer*,
                                                    S3DCollision::MeshCollision*, const S3DFloatVector&,
                                                    const S3DFloatVector&, BulletRecord* bullet, int32_t) {
  SubComposition* hit = SlotItem(slotHit);
  if (!hit || !bullet) return;
  S3DMatrix m;
  S3DVector p;
  BulletSpace(store, m, p);
  // At the bullet's head, not at the reported hit point.
  Composition* instance = TakeInstance(hit);
  if (!instance) return;
  Place(instance, hit, slotHit, *bullet, m, p);
  List(listHit, instance, hit);
}

// Drops one trail instance at the bullet and varies its position, angles and zoom at random. It is
// first placed without variation, so that the random parts can be applied in the bullet's own
// orientation and scale.
void S3DBulletSubCompositionController::DropTrail(SubComposition* trail, Container& container, const BulletRecord& bullet,
                                                  const S3DMatrix& m, const S3DVector& p) {
  Composition* instance = TakeInstance(trail);
  if (!instance) return;
  Place(instance, trail, slotTrail, bullet, m, p);
  const S3DVector lp = instance->GetLocalPosition();
  const S3DMatrix lm = instance->GetLocalMatrix();
  // The draws are made in the order written, which matters because equal seeds are to give equal
  // trails. The first draw goes to z and the third to x.
  const double r1 = m_random.NextSpread(), r2 = m_random.NextSpread(), r3 = m_random.NextSpread();
  const S3DVector offset{r3 * m_vDropRndPos.x, r2 * m_vDropRndPos.y, r1 * m_vDropRndPos.z};
  constexpr double kRadian = 0.017453292519943295;
  const S3DVector a1 = m_vDropRndAngle1 * kRadian;
  const S3DVector a2 = m_vDropRndAngle2 * kRadian;
  double t[6];
  const double limits[6] = {a1.x, a1.y, a1.z, a2.x, a2.y, a2.z};
  // Six more draws, for x, y and z of the first angles and then of the second; a limit of 0
  // switches that axis off but still uses up its draw.
  for (int i = 0; i < 6; ++i) t[i] = m_random.NextSpread() * limits[i];
  S3DMatrix n;
  // The second set of angles is applied first, each set in the order z, y, x. The calls cannot be
  // swapped without changing the pose.
  n.RotateOnZ(std::sin(t[5]), std::cos(t[5]));
  n.RotateOnY(std::sin(t[4]), std::cos(t[4]));
  n.RotateOnX(std::sin(t[3]), std::cos(t[3]));
  n.RotateOnZ(std::sin(t[2]), std::cos(t[2]));
  n.RotateOnY(std::sin(t[1]), std::cos(t[1]));
  n.RotateOnX(std::sin(t[0]), std::cos(t[0]));
  // A draw of 0.5 with a spread of 0.2 scales by 1.1; a spread of 0 leaves the size alone.
  n *= 1.0 + m_random.NextSpread() * m_fpDropRndZoom;
  // lm turns and scales the offset, so a thicker bullet also scatters its trail more widely.
  instance->SetLocalPosition(lp + lm * offset);
  instance->SetLocalMatrix(lm * n);
  List(listTrail, instance, trail);
  // Counted only after a drop was made. One that the cap refused leaves the count as it was, so
  // the next update tries it again.
  ++container.m_nTrailCount;
}

// Drops trails, moves the bullets' own instances and then gives back the listed ones that have
// finished. The last step is done even without a store, so effects end properly when no bullets
// are left.
void S3DBulletSubCompositionController::OnUpdateBullets(Store* store, float, BulletRecord* const* bullets,
                                                        uint32_t count) {
  // DropTrail reaches List, which takes this lock again on the same thread, so the lock has to
  // allow that.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  SubComposition* trail = SlotItem(slotTrail);
  S3DMatrix m;
  S3DVector p;
  BulletSpace(store, m, p);
  for (uint32_t i = 0; store && i < count; ++i) {
    BulletRecord* b = bullets[i];
    if (!b) continue;
    auto* c = static_cast<Container*>(store->FindBulletInstance(b, &Container::m_RuntimeClass));
    if (!c) continue;
    // The count sets the next due age: with interval 0.1 the drops fall due at 0, 0.1 and 0.2. One
    // call makes at most one drop per bullet, so after a long step the missing ones follow one per
    // update. Interval 0 drops at each update.
    if (trail && static_cast<double>(b->fpAge) >= c->m_nTrailCount * m_fpDropInterval) DropTrail(trail, *c, *b, m, p);
    // UseInstance runs the placement under the item's control, and the container's own item is
    // asked, not the slot's, which may have been changed since the bullet was fired.
    if (SubComposition* own = c->GetItem(); own && c->GetInstance())
      own->UseInstance(c->GetInstance(), [&](Composition* instance) { Place(instance, own, slotBullet, *b, m, p); });
  }
  for (auto& list : m_lists) ReleaseFinishedInstances(list);
}

void S3DBulletSubCompositionController::ReleaseFinishedInstances(MSystem::SArray<Listed>& list) {
  // The entries are read under the lists' lock and their items called
  // outside it; a release tells this holder, which drops the entry.
  MSystem::SArray<Composition*> instances;
  // Runs parallel to instances: entry i of both comes from the same list entry.
  MSystem::SArray<SubComposition*> items;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_listLock);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.GetLength(); ++i) {
      // Each entry goes back to the item it came from, whatever the slot
      // names now; an item that went took its instances along (no call).
      SubComposition* item = SubCompositionOf(list[i].item->GetTarget());
      if (!item) {
        // Without its item there is nobody to give the instance back to, so just the entry is
        // dropped.
        delete list[i].item;
        continue;
      }
      instances.Add(list[i].instance);
      items.Add(item);
      list[kept++] = list[i];
    }
    list.SetLength(kept);
  }
  // Gathered during the loop and removed after it, through the same path a normal release takes.
  MSystem::SArray<Composition*> unknown;
  for (uint32_t i = 0; i < instances.GetLength(); ++i) {
    // Set by the callback; it means something only when UseInstance answered true.
    bool running = false;
    if (!items[i]->UseInstance(instances[i], [&](Composition* c) { running = IsRunning(c); }))
      unknown.Add(instances[i]);  // its item released it unseen: dropped without a call
    else if (!running)
      items[i]->ReleaseInstance(instances[i]);
  }
  // For these no release notice will come any more, so the entry is taken out here. It would
  // otherwise be tried again at each update.
  for (uint32_t i = 0; i < unknown.GetLength(); ++i) OnInstanceReleased(unknown[i]);
}

}  // namespace MirelGL
