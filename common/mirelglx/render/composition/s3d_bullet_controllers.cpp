// The bullet draw controller.
#include "common/mirelglx/render/composition/s3d_bullet_controllers.h"

#include <cmath>
#include <iterator>

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Store = S3DBulletItemInterface;
using BulletRecord = Store::BulletRecord;

namespace {

// Hands the live bullets of a store to a particle render target, as billboards or as instances
// with a run of track points. The target is found by path: SetString and Notify go through
// ResolveRenderTarget, while SetRenderTarget sets it directly. The property accessors fill the
// settings that drawing later reads. For each drawn bullet, OnRenderBullets takes a point from
// TrackPoint, maps it with AppendPoint and adds to parallel scratch arrays, which must stay in
// step with one another. The arrays go to the target in a single call at the end.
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

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The vertex of track position p (in steps, 0 the head), within the
// record's own track.
S3DVector TrackPoint(const BulletRecord& b, double position, int32_t& whole) {
  // The stored count, kept to the capacity and taken as 0 when negative. Vertices are then read
  // from track[0] to track[count], so a count of 4 means five vertices.
  const int32_t count = b.nTrackCount < b.nTrackCapacity ? (b.nTrackCount > 0 ? b.nTrackCount : 0) : b.nTrackCapacity;
  whole = 0;
  // Written as a negated comparison so that a NaN position takes the head too.
  if (!(position >= 1e-5)) return b.vHead;
  // Converting a double beyond the int32_t range is undefined, so the position is held at
  // 2147483647 before the cast.
  const double limited = position < 2147483647.0 ? position : 2147483647.0;
  whole = static_cast<int32_t>(limited);
  const double f = limited - whole;
  const S3DVector* track = b.Track();
  // With position 2.25 and count 4, whole is 2 and f is 0.25, giving track[2] * 0.75 + track[3] *
  // 0.25. The strict comparison keeps whole + 1 within count.
  if (whole < count) return track[whole] * (1.0 - f) + track[whole + 1] * f;
  // Past the track: the oldest valid vertex, and the run after it is empty
  // (whole + 1 never wraps at the integer's end).
  whole = count;
  return track[count];
}

// Maps p by m * p + t and appends it as four floats, the last one 0. OnRenderBullets relies on
// this stride when it divides the length by 4 to count vertices.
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

// The listener interface is matched by address beside the chain of base classes, so a query for it
// is also answered with true. DynamicCast leaves that class to BulletController.
bool S3DBulletDrawController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

// The pointer goes up through Controller, the same path the creator in m_RuntimeClass takes, so
// both hand out the same ZSLObject part.
ZSLObject* S3DBulletDrawController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

S3DBulletDrawController::S3DBulletDrawController() : BulletController(u"bullet_drawer") {
  ReserveProperties(static_cast<uint32_t>(std::size(kDrawProperties)));
  // The accessors test row positions as property indexes: 0 is render_target, 5 is rot_for_angle,
  // 7 is rot_speed. Inserting or moving a row means changing those tests as well.
  for (const PROPERTY_DESCRIPTOR& d : kDrawProperties) AddProperty(d);
}

S3DBulletDrawController::~S3DBulletDrawController() = default;

S3DVector& S3DBulletDrawController::GetVector(S3DVector& out, uint32_t index) {
  if (index == 5) return out = m_vRotForAngle;
  return BulletController::GetVector(out, index);
}

void S3DBulletDrawController::SetVector(uint32_t index, const S3DVector& value) {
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
    // An unchanged path ends here without a new search; null counts as the empty path. A target
    // that turns up later is picked up through Notify.
    if (!(m_strTarget != (text ? text : u""))) return;
    m_strTarget.SetString(text);
    ResolveRenderTarget();
    return;
  }
  if (index == 6) {
    if (text) m_nRotAxis = static_cast<int32_t>(MSystem::GetKeywordValue(kAxisNames, text, m_nRotAxis));
    return;
  }
  BulletController::SetString(index, text);
}

bool S3DBulletDrawController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    // Without a composition the list gets no entries, but the answer is still true.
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

// Finds the item by path and asks it for its render target part through DynamicCast. The reference
// is written in both outcomes, so a failed search does not leave an earlier target in use.
bool S3DBulletDrawController::ResolveRenderTarget() {
  S3DSceneComposer::ItemSerializer* item = FindItemByPath(m_strTarget.GetString());
  ZSLObject* cast = item ? item->DynamicCast(&S3DParticleRenderTarget::m_RuntimeClass) : nullptr;
  S3DParticleRenderTarget* target = cast ? static_cast<S3DParticleRenderTarget*>(cast) : nullptr;
  m_target = target;
  return target != nullptr;
}

// With flag 0x2 and a path set, the target is searched for again, and a failure adds 0x2 to the
// base class's answer. An empty path is not a failure.
uint32_t S3DBulletDrawController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  uint32_t result = BulletController::Notify(context, serializer, flags);
  if ((flags & 0x2) && !m_strTarget.IsEmpty() && !ResolveRenderTarget()) result |= 0x2;
  return result;
}

// Takes both values as given, without a search. A later Notify with 0x2 searches by the name and
// replaces this target with what it finds, or with null; an empty name leaves the target alone.
void S3DBulletDrawController::SetRenderTarget(S3DParticleRenderTarget* target, const char16_t* name) {
  m_target = target;
  m_strTarget.SetString(name);
}

void S3DBulletDrawController::OnRenderBullets(void* context, Store* store, BulletRecord* const* bullets,
                                              uint32_t count) {
  S3DParticleRenderTarget* target = m_target.Get();
  if (!target || !store) return;
  const bool instances = target->IsInstanceTarget();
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
    // The two maps combine to tm * (gm * p + gp) + tp. The translation comes first because the
    // next line overwrites the tm it needs.
    tp = tm * gp + tp;
    tm = tm * gm;
  }
  double duration = 0.0;
  int32_t frames = 1;
  if (target->GetAnimationDuration(duration)) {
    // A count of 0 or less becomes 1, which turns the frame choice below off and keeps the
    // remainder from dividing by 0.
    frames = target->GetFrameCount();
    if (frames <= 0) frames = 1;
  }
  const float zoom = static_cast<float>(m_fpRenderZoom);
  // The base orientation of an instance: the zoom, turned toward the view.
  S3DMatrix base(m_fpRenderZoom, m_fpRenderZoom, m_fpRenderZoom);
  if (instances && !m_fEnableRot) {
    // A cast from void* checks nothing, so context has to be an S3DScene pointer or null. Without
    // a scene or a current camera, base stays the plain zoom.
    auto* scene = static_cast<S3DScene*>(context);
    if (scene && scene->GetCurrentCamera()) {
      // The scene keeps the target and the eye through the camera's parent
      // transform already.
      S3DVector view = *scene->GetCameraTarget() - *scene->GetEyePosition();
      view.Normalize();
      S3DFloatMatrix turned;
      turned.SetDiagonal(S3DFloatVector{zoom, zoom, zoom});
      turned.RotateOnVector(ToFloat(tm * view));
      base = S3DMatrix(turned);
    }
  }

  uint32_t emitted = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const BulletRecord* b = bullets[n];
    // Skipping happens before the first append, so the arrays hold entries for drawn bullets alone
    // and emitted, not count, is their number.
    if (!b || (b->flags & Store::bulletStopping)) continue;
    int32_t whole = 0;
    const S3DVector p = TrackPoint(*b, m_fpRenderPosition, whole);
    // A vertex index, taken before the append. It differs from the bullet's number because runs
    // vary in length: after runs of 5 and 3 vertices the next one starts at 8.
    const uint32_t first = m_positions.GetLength() / 4;
    AppendPoint(m_positions, tm, tp, p);
    int32_t frame = 0;
    if (frames > 1 && duration > 0.0) {
      // With a duration of 2 and 8 frames, age 0.5 gives frame 2, while age 1.9 gives 7.6, which
      // rounds to 8 and wraps to 0.
      const double k = std::nearbyint(b->fpAge / duration * frames);
      // The range is tested before the cast, which is undefined for NaN and for values outside
      // int32_t. The remainder keeps the sign of k, so -1 with 8 frames stays -1 until the next
      // line makes it 7.
      frame = std::isfinite(k) && std::fabs(k) < 2147483647.0 ? static_cast<int32_t>(k) % frames : 0;
      if (frame < 0) frame += frames;
    }
    m_frames.Add(frame);
    // Clamped before the shift: 300 would otherwise lose its high bit and come out as 44.
    const uint32_t alpha = b->alpha < 0 ? 0u : (b->alpha > 255 ? 255u : static_cast<uint32_t>(b->alpha));
    m_colors.Add(S3DColor{(alpha << 24) | 0xFFFFFFu, 0});
    if (!instances) {
      m_sizes.Add(static_cast<float>(m_fpRenderZoom * b->fpThickness));
    } else {
      S3DMatrix m = base;
      if (m_fEnableRot) {
        m = S3DMatrix(m_fpRenderZoom, m_fpRenderZoom, m_fpRenderZoom);
        // The turns are applied in a fixed order: flight direction, spin, then base direction.
        // Rotations do not commute, so swapping them changes the result.
        if (m_fRotForDir) m.RotateOnVector(b->vVelocity);
        // Degrees become radians: 90 degrees per second at age 2 is 180 degrees, or pi. The angle
        // comes from the age alone, so no spin state is kept per bullet.
        const double angle = b->fpAge * m_fpRotSpeed * kPi / 180.0;
        switch (m_nRotAxis) {
          case axisX: m.RotateOnX(std::sin(angle), std::cos(angle)); break;
          case axisY: m.RotateOnY(std::sin(angle), std::cos(angle)); break;
          case axisZ: m.RotateOnZ(std::sin(angle), std::cos(angle)); break;
          default: break;
        }
        m.RotateOnVector(m_vRotForAngle);
      }
      // With the zoom already in the matrix, this gives the same factor as a billboard's size:
      // zoom 2 and thickness 0.5 make 1.
      m *= static_cast<double>(b->fpThickness);
      for (int r = 0; r < 3; ++r)
        for (float v : {static_cast<float>(m.m[r][0]), static_cast<float>(m.m[r][1]), static_cast<float>(m.m[r][2]), 0.0f})
          m_matrices.Add(v);
      // The run: p, then the track vertices after it, within the record.
      const int32_t trackCount = b->nTrackCount < b->nTrackCapacity ? b->nTrackCount : b->nTrackCapacity;
      uint32_t points = 1;
      // Position 1.5 on a track of count 4 leaves whole at 1, so the run is p followed by vertices
      // 2, 3 and 4, and points ends at 4.
      for (int32_t k = whole + 1; k <= trackCount; ++k, ++points) AppendPoint(m_positions, tm, tp, b->Track()[k]);
      m_trails.Add(S3DParticleRenderTarget::Trail{first, points, 0});
    }
    ++emitted;
  }
  if (!emitted) return;
  if (instances)
    target->AddInstances(emitted, m_positions.GetData(), m_trails.GetData(), m_frames.GetData(), m_colors.GetData(),
                         m_matrices.GetData());
  else
    target->AddBillboards(emitted, m_positions.GetData(), m_frames.GetData(), m_colors.GetData(), m_sizes.GetData(),
                          nullptr, nullptr);
}

}  // namespace MirelGL
