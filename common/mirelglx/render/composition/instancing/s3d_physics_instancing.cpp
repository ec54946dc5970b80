// The physics instancing controller (see the header).
#include "common/mirelglx/render/composition/instancing/s3d_physics_instancing.h"

#include <cmath>
#include <iterator>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Member = S3DItemInstancingSerializer;
using Interface = S3DOPhysicsDynamicInstancingInterface;
using Controller = S3DOPhysicsInstancingController;

ZSL_IMPLEMENT_NAMED_CLASS(S3DOPhysicsDynamicInstancingInterface, "MirelGL::S3DOPhysicsDynamicInstancingInterface")
S3D_IMPLEMENT_INSTANCING_MIXIN(S3DOPhysicsInstancingController, "MirelGL::S3DOPhysicsInstancingController",
                               []() -> ZSLObject* {
                                 // The class reaches ZSLObject through two bases, the controller
                                 // and the dynamic instancing interface, so the cast names the
                                 // controller path; a plain conversion would be ambiguous.
                                 return static_cast<S3DSceneComposer::Controller*>(new S3DOPhysicsInstancingController);
                               },
                               S3DOPhysicsDynamicInstancingInterface)

namespace {

// Upper bound on the picks AddMeshSpheres makes from a mesh, however many vertices it has. It
// keeps the sphere list that all actors share short.
constexpr uint32_t kMaxMeshSpheres = 24;

// The instancing member of an item, or null when the item does not offer the instancing interface.
// The callers that send notifications test for that null first.
Member* MemberOf(ItemSerializer* item) {
  auto* instancing = S3DInstancingInterfaceOf<S3DInstancingItemInterface>(item);
  return instancing ? instancing->GetInstancingSerializer() : nullptr;
}

// Gives null for a null item and for a model object that is not a model buffer, so marker and
// vertex look-ups can simply be skipped.
S3DModelBuffer* ModelBufferOf(ItemSerializer* item) {
  ZSLObject* model = item ? item->GetModelObject() : nullptr;
  return model && model->IsKindOf(&S3DModelBuffer::m_RuntimeClass) ? dynamic_cast<S3DModelBuffer*>(model) : nullptr;
}

// In doubles: the squares of float coordinates beyond 1.8e19 overflow.
float Length(float x, float y, float z) {
  const double a = x, b = y, c = z;
  return float(std::sqrt(a * a + b * b + c * c));
}

// Rotation of a float quaternion (w, x, y, z) without scale.
S3DMatrix RotationOf(const S3DFloatQuaternion& q) {
  // The quaternion is not normalised here, so it has to be of unit length: (2, 0, 0, 0) would put
  // 4 on the diagonal. The matrix acts on column vectors; w = x = 0.7071 gives a quarter turn that
  // carries y to z.
  const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
  return S3DMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
                   w * w - x * x + y * y - z * z, 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
                   w * w - x * x - y * y + z * z);
}

// R diag(s) base, in doubles.
S3DMatrix ShapeMatrix(const Interface::Actor& a, const S3DFloatMatrix& base) {
  S3DMatrix m = RotationOf(a.m_qOrientation);
  const double s[3] = {a.m_vScale.x, a.m_vScale.y, a.m_vScale.z};
  // Scaling column j by s[j] multiplies by the diagonal matrix from the right. The actor's scale
  // therefore works along its own axes, before the rotation turns them.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] *= s[j];
  S3DMatrix b;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.m[i][j] = base.m[i][j];
  return m * b;
}

// The marker's sphere {model-space position, size scaled by its transform}.
Interface::Sphere MarkerSphere(const S3DModelBuffer& model, const S3DModelData::MarkerInfo* marker) {
  S3DVector position{0, 0, 0};
  float radius = 0.0f;
  // The identity matrix and zero offset keep the result in model space, which is where the shared
  // collider spheres live. One list can then serve actors with different positions and scales.
  model.CalcMarkerMatrix(position, radius, S3DMatrix(), S3DVector{0, 0, 0}, marker);
  return Interface::Sphere{float(position.x), float(position.y), float(position.z), radius};
}

}  // namespace

// ---- the interface

Interface::S3DOPhysicsDynamicInstancingInterface() = default;

// Both lists own their actors. An actor moves from the active list to the free list and is never
// left in both, so no pointer is deleted twice.
Interface::~S3DOPhysicsDynamicInstancingInterface() {
  for (uint32_t i = 0; i < m_arrayActor.GetLength(); ++i) delete m_arrayActor[i];
  for (uint32_t i = 0; i < m_arrayFreeActor.GetLength(); ++i) delete m_arrayFreeActor[i];
}

// Hands out the internal arrays without copying them. The pointers hold until the list next
// changes, so a reader on another thread needs the item member's lock for as long as it uses them.
uint32_t Interface::GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) {
  matrices = m_arrayInstanceMatrix.GetData();
  colors = m_arrayInstanceColor.GetData();
  return m_arrayInstanceMatrix.GetLength();
}

// The three lists run in parallel, so an index must leave all of them together. A null actor entry
// is removed as well and counts as removed; an index past the end returns false.
bool Interface::RemoveEntryInstance(uint32_t index) {
  bool removed = false;
  if (index < m_arrayActor.GetLength()) {
    // The actor is parked rather than deleted, because the physics scene may still refer to it
    // from the last registration. RegisterActors deletes it later under the collision lock.
    if (Actor* a = m_arrayActor[index]) m_arrayFreeActor.Add(a);
    m_arrayActor.RemoveAt(index);
    removed = true;
  }
  if (index < m_arrayInstanceMatrix.GetLength()) m_arrayInstanceMatrix.RemoveAt(index);
  if (index < m_arrayInstanceColor.GetLength()) m_arrayInstanceColor.RemoveAt(index);
  return removed;
}

Interface::Actor* Interface::CreateActor() { return new Actor(OwnerObject()); }

// Appends one matrix, one colour and one actor per input and returns the index of the first new
// one. With null matrices nothing is added and the current length comes back. The input must not
// lie in this object's own matrix list: Add may move that storage while m still refers to it.
uint32_t Interface::CreateActors(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count) {
  const uint32_t before = m_arrayActor.GetLength();
  if (!matrices) return before;
  for (uint32_t i = 0; i < count; ++i) {
    const S4DFloatMatrix& m = matrices[i];
    m_arrayInstanceMatrix.Add(m);
    m_arrayInstanceColor.Add(colors ? colors[i] : S3DColor{0xFFFFFFFFu, 0});
    Actor* a = CreateActor();
    // Actors point at the shared parameters and the shared sphere array instead of holding copies.
    // A changed weight or friction thus reaches existing actors at once, but the sphere pointer
    // and count have to be handed out again when that array changes, as RebuildColliderSpheres
    // does.
    a->m_pProperty = &m_params;
    a->m_pSpheres = m_arrayColliderSphere.GetData();
    a->m_nSphereCount = m_arrayColliderSphere.GetLength();
    a->m_vPosition = S3DVector{m.m[0][3], m.m[1][3], m.m[2][3]};
    // Previous and current placement start out equal, here and for the orientation below, so a new
    // actor shows no movement on its first step.
    a->m_vPrevPosition = a->m_vPosition;
    // Columns to unit axes (a zero column gives the unit axis), lengths to
    // the scale. Lengths are taken in doubles: squares of float columns
    // beyond 1.8e19 overflow, and the orientation came from a zero matrix.
    // A column that is not finite counts as a zero column.
    S3DFloatMatrix r;
    float scale[3];
    for (int j = 0; j < 3; ++j) {
      const double x = m.m[0][j], y = m.m[1][j], z = m.m[2][j];
      double l = std::sqrt(x * x + y * y + z * z);
      // The length is also tested after narrowing: a column (3e38, 3e38, 0) has length 4.2e38,
      // finite as a double but infinite as a float, and so counts as zero.
      if (!std::isfinite(l) || !std::isfinite(float(l))) l = 0.0;
      scale[j] = float(l);
      // Column 0 = (0, 3, 0) gives scale 3 and the axis (0, 1, 0). A column of length 5e-9 gets
      // the default axis but keeps its tiny scale, so the division never works with a near-zero
      // length.
      for (int k = 0; k < 3; ++k) r.m[k][j] = l > 1e-8 ? float(double(m.m[k][j]) / l) : (k == j ? 1.0f : 0.0f);
    }
    a->m_qOrientation.SetMatrix(r);
    a->m_qPrevOrientation = a->m_qOrientation;
    a->m_vScale = S3DFloatVector{scale[0], scale[1], scale[2]};
    m_arrayActor.Add(a);
  }
  return before;
}

// Turns the actors' global placements back into matrices relative to the item, whose transform is
// g and p. With g = 2 times the identity, p = (10, 0, 0) and an actor at (14, 0, 0), the
// translation becomes (2, 0, 0) and the shape is halved, so that drawing through the item restores
// both.
void Interface::UpdateInstanceMatrices(const S3DMatrix& g, const S3DVector& p) {
  const S3DMatrix ginv = g.Inverse();
  for (uint32_t i = 0; i < m_arrayActor.GetLength() && i < m_arrayInstanceMatrix.GetLength(); ++i) {
    const Actor* a = m_arrayActor[i];
    // A null entry keeps its last matrix, and the numbering of the entries after it does not
    // change.
    if (!a) continue;
    // The base matrix is applied here and not stored in the actor, so a new rotation or zoom
    // property shows at the next update without creating the actors again.
    const S3DMatrix l = ginv * ShapeMatrix(*a, m_matBase);
    const S3DVector t = ginv * (a->m_vPosition - p);
    S4DFloatMatrix& out = m_arrayInstanceMatrix[i];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.m[r][c] = float(l.m[r][c]);
    out.m[0][3] = float(t.x);
    out.m[1][3] = float(t.y);
    out.m[2][3] = float(t.z);
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
  }
}

// Works under the collision lock from start to end: parked actors are deleted, the active ones are
// added to the physics scene, and then, if enabled, their shapes go into the collision set as
// obstacles.
void Interface::RegisterActors(S3DPhysicsScene* physics) {
  if (!physics) return;
  S3DCollision& set = physics->GetCollision();
  physics->LockCollision();
  // This is where parked actors die during normal running. It comes before the active ones are
  // added, and under the lock, so that nobody walking the physics scene through that lock meets a
  // half-deleted actor.
  for (uint32_t i = 0; i < m_arrayFreeActor.GetLength(); ++i) delete m_arrayFreeActor[i];
  m_arrayFreeActor.Clear();
  for (uint32_t i = 0; i < m_arrayActor.GetLength(); ++i)
    if (m_arrayActor[i]) physics->AddActor(m_arrayActor[i]);
  if (m_fActorCollision && m_arrayActor.GetLength() != 0) {
    // The set's classes and owner are given back afterwards: the shapes
    // that others add next are not the actors'.
    const uint32_t savedClasses = set.GetUserClassesMask();
    ZSLObject* savedOwner = set.GetMeshUserData();
    // The matrix set for the actors below is undone by the matching pop, so later shapes do not
    // inherit the last actor's placement.
    set.PushTransformation();
    set.SetUserClassesMask(uint32_t(m_iColliderClassMask));
    set.BeginBatchBuild();
    for (uint32_t i = 0; i < m_arrayActor.GetLength(); ++i) {
      Actor* a = m_arrayActor[i];
      if (!a) continue;
      // Shapes added from here on carry this actor as their owner, so it has to be attached before
      // any shape of the actor is added.
      set.AttachMeshUserData(a);
      // The collision centre, radius and size are in model space; this matrix brings them to the
      // actor's place, with the same shape matrix that the drawn instance uses.
      set.SetMatrixTransformation(ShapeMatrix(*a, m_matBase), a->m_vPosition);
      switch (m_iCollisionShape) {
        case shapeMesh:
          // The mesh goes through the physics scene and not straight into the set. Without a built
          // collider the actor gets no shape. As in the other cases, the list index goes along as
          // the shape's number, and skipped null entries leave gaps instead of shifting it.
          if (m_pMeshCollider) physics->AddColliderObject(a, m_pMeshCollider, nullptr, int32_t(i));
          break;
        case shapeSphere: set.AddSolidSphere(m_vCollisionCenter, m_fCollisionRadius, int32_t(i)); break;
        case shapeCube: set.AddSolidCube(m_vCollisionCenter, m_vCollisionSize, int32_t(i)); break;
        default: break;
      }
    }
    set.EndBatchBuild();
    set.PopTransformation();
    set.SetUserClassesMask(savedClasses);
    set.AttachMeshUserData(savedOwner);
  }
  physics->UnlockCollision();
}

// Empties the lists but deletes nothing: the actors wait in the free list for the next
// RegisterActors or the destructor. No notification is sent from here; ClearActors adds that.
void Interface::ReleaseAllActors() {
  for (uint32_t i = m_arrayActor.GetLength(); i-- > 0;)
    if (m_arrayActor[i]) m_arrayFreeActor.Add(m_arrayActor[i]);
  m_arrayActor.Clear();
  m_arrayInstanceMatrix.Clear();
  m_arrayInstanceColor.Clear();
}

// Approximates a box by nine spheres, with h as half the edge lengths. For h = (1, 2, 2) the
// diagonal is 3, so the corner radius r is 0.003; the centre sphere has radius 1, the smallest
// half edge, and the corner spheres sit at 0.997, 1.997 and 1.997 from the centre.
void Interface::AddCubeSpheres(MSystem::SArray<Sphere>& out, const S3DFloatVector& c, const S3DFloatVector& h) {
  const float r = 0.001f * Length(h.x, h.y, h.z);
  out.Add(Sphere{c.x, c.y, c.z, std::fmin(h.x, std::fmin(h.y, h.z))});
  static const float kSigns[8][3] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, 1},  {-1, 1, -1},
                                     {1, -1, 1}, {1, -1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  for (const auto& s : kSigns)
    out.Add(Sphere{c.x + (h.x - r) * s[0], c.y + (h.y - r) * s[1], c.z + (h.z - r) * s[2], r});
}

// Picks a few vertices that outline the mesh: first the one farthest from the origin, then again
// and again the one with the best mix of distance and new direction. After picking (2, 0, 0), the
// point (1, 1, 0) has cosine 0.707 and weight 0.293 * 1.414 = 0.41, so (0, 1, 0) with its full
// weight of 1 goes first.
void Interface::AddMeshSpheres(MSystem::SArray<Sphere>& out, const S3DFloatVector* points, uint32_t n) {
  if (!points || n == 0) return;
  struct Candidate {
    uint32_t index;
    float length, inverse, similarity, weight;
  };
  MSystem::SArray<Candidate> c;
  c.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    const float l = Length(points[i].x, points[i].y, points[i].z);
    // The weight starts as the plain distance, which makes the first pick the farthest point. A
    // point at the origin gets inverse 0 instead of a division by zero; its cosine to any pick is
    // then 0 and its weight stays 0.
    c[i] = Candidate{i, l, l < 1e-8f ? 0.0f : 1.0f / l, 0.0f, l};
  }
  uint32_t picked = 0;
  for (uint32_t k = 0; k < kMaxMeshSpheres && k < n; ++k) {
    if (c[k].similarity > 0.99999f) break;
    uint32_t best = k;
    for (uint32_t j = k + 1; j < n; ++j)
      if (c[j].weight > c[best].weight) best = j;
    // Swapping the choice into slot k keeps the picks at the front, in order, and the remaining
    // candidates behind them. On equal weights the lower slot wins, since the comparison is
    // strict.
    const Candidate chosen = c[best];
    c[best] = c[k];
    c[k] = chosen;
    ++picked;
    const S3DFloatVector& p = points[chosen.index];
    for (uint32_t j = k + 1; j < n; ++j) {
      const S3DFloatVector& q = points[c[j].index];
      const float m = (p.x * q.x + p.y * q.y + p.z * q.z) * chosen.inverse * c[j].inverse;
      // Similarity holds the largest cosine to any pick so far, so a later pick can lower a weight
      // but never raise it. It starts at 0, which leaves points at a right angle or facing away at
      // their full distance.
      if (m > c[j].similarity) {
        c[j].similarity = m;
        c[j].weight = std::fmin(1.0f - m, 1.0f) * c[j].length;
      }
    }
  }
  if (picked == 0) return;
  // Slot 0 holds the first pick, the farthest point, so the radius is a thousandth of the mesh's
  // reach: 0.002 for a farthest vertex at distance 2.
  const float r = 0.001f * c[0].length;
  for (uint32_t k = 0; k < picked; ++k) {
    const S3DFloatVector& p = points[c[k].index];
    out.Add(Sphere{p.x, p.y, p.z, r});
  }
}

// ---- the controller

const MSystem::KEYWORD_ENTRY Controller::kShapeNames[] = {
    {u"mesh", shapeMesh}, {u"sphere", shapeSphere}, {u"cube", shapeCube}, {nullptr, 0}};
// The position in this table is the marker type number that RebuildColliderSpheres compares with
// the model's markers, so the order must not change.
const char16_t* const Controller::kMarkerTypeNames[5] = {u"position", u"bone_collider", u"collision", u"collider",
                                                         u"effector"};

namespace {

// The constructor adds these rows in order, and a property is addressed by its place. A row
// inserted or moved here must be matched in the prop constants that the getters and setters switch
// on.
const PROPERTY_DESCRIPTOR kPhysicsProperties[] = {
    {u"instancing", typeBinary, 0x81, u"インスタンス", nullptr, 0, 1},
    {u"rotation", typeRotation, 0x1, u"回転", nullptr, 0, 1},
    {u"zoom", typeZoom, 0x1, u"拡大", nullptr, 0, 1},
    {u"reflect_instance", typeBoolean, 0x1, u"動的インスタンス通知",
     u"他の PotentialInstancing コントローラーに動的に生成したインスタンスを通知する。\n"
     u"※その場合、他の Instancing も動的通知に対応して整合性が取れる必要があるため、通常はインスタンスを生成するコントローラーはこのコントローラー単独でのみ使用する。",
     0, 1},
    {u"no_rotation", typeBoolean, 0x1001, u"回転無効", u"物理演算で回転を禁止する", 0, 1},
    {u"no_move", typeBoolean, 0x1001, u"移動無効", u"物理演算で移動を禁止する", 0, 1},
    {u"weight", typeScalar, 0x1001, u"質量", u"物理演算でのオブジェクトの質量", 0, 1},
    {u"rot_weight", typeScalar, 0x1001, u"回転質量比",
     u"物理演算でのトルクに影響する質量比率（大きい方が回転しづらい）", 0, 1},
    {u"volume", typeScalar, 0x1001, u"空間比重", u"物理演算での空間媒質流の影響を与えるパラメータ", 0, 1},
    {u"stillFriction", typeScalar, 0x1001, u"静止摩擦力",
     u"この力以上でスリップする。\n動摩擦係数は(係る力)／(静止摩擦力)×(摩擦抵抗係数)で決定する。", 0, 1},
    {u"resistance", typeScalar, 0x1001, u"摩擦抵抗係数", u"動摩擦力を計算するための係数。", 0, 1},
    {u"elasticity", typeScalar, 0x1001, u"弾性率", nullptr, 0, 1},
    {u"actor_collision", typeBoolean, 0x2001, u"物理当たり判定", u"インスタンスに物理演算用当たり判定を設定する", 0, 1},
    {u"collision_shape", typeSelector, 0x201d, u"当たり判定形状", nullptr, 0, 1},
    {u"collision_center", typePosition, 0x2001, u"当たり判定中心", nullptr, 0, 1},
    {u"collision_radius", typeScalar, 0x2001, u"当たり判定半径", nullptr, 0, 1},
    {u"collision_size", typeZoom, 0x2001, u"当たり判定サイズ", nullptr, 0, 1},
    {u"collider_marker_type", typeSelector, 0x300d, u"コライダ・マーカー", nullptr, 0, 1},
    {u"collider_foot_marker", typeSelector, 0x3005, u"接地用マーカー", nullptr, 0, 1},
    {u"collider_class_mask", typeInteger, 0x3021, u"コライダ・クラスマスク", nullptr, 0, 1},
    {u"valid_box", typeBoolean, 0x4001, u"有効領域外で削除", u"有効領域外に出た時に自動的に削除する", 0, 1},
    {u"valid_box_min", typePosition, 0x4001, u"有効領域最小値", nullptr, 0, 1},
    {u"valid_box_max", typePosition, 0x4001, u"有効領域最大値", nullptr, 0, 1},
};

// Narrows without a check; SetVector has already refused values that do not fit a float.
S3DFloatVector ToFloat(const S3DVector& v) { return S3DFloatVector{float(v.x), float(v.y), float(v.z)}; }
S3DVector ToDouble(const S3DFloatVector& v) { return S3DVector{v.x, v.y, v.z}; }

}  // namespace

Controller::S3DOPhysicsInstancingController() : S3DSceneComposer::Controller(u"physics_instance") {
  ReserveProperties(static_cast<uint32_t>(std::size(kPhysicsProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kPhysicsProperties) AddProperty(d);
  m_nFlags |= ctrlItemFlagAfterUpdate | ctrlRenderCollision;
}

Controller::~S3DOPhysicsInstancingController() = default;

// The object new actors are created with: the item when the controller is attached, otherwise the
// controller itself. The inner cast picks the interface's ZSLObject base, as there are two.
ZSLObject* Controller::OwnerObject() {
  ItemSerializer* item = GetOwnerSerializer();
  return item ? static_cast<ZSLObject*>(item) : static_cast<ZSLObject*>(static_cast<Interface*>(this));
}

S3DMatrix& Controller::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index != propRotation) return out = S3DMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = m_matRotation.m[i][j];
  return out;
}

S3DVector& Controller::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case propZoom: return out = ToDouble(m_vZoom);
    case propCenter: return out = ToDouble(m_vCollisionCenter);
    case propSize: return out = ToDouble(m_vCollisionSize);
    case propValidMin: return out = ToDouble(m_vValidMin);
    case propValidMax: return out = ToDouble(m_vValidMax);
    default: return out = S3DVector{0, 0, 0};
  }
}

double Controller::GetScalar(uint32_t index) {
  switch (index) {
    case propWeight: return m_params.fpWeight;
    case propRotWeight: return m_params.fpRotationWeight;
    case propVolume: return m_params.fpVolume;
    case propStillFriction: return m_params.fpStaticFriction;
    case propResistance: return m_params.fpFrictionResistance;
    case propElasticity: return m_params.fpElasticity;
    case propRadius: return m_fCollisionRadius;
    default: return 0.0;
  }
}

int32_t Controller::GetInteger(uint32_t index) { return index == propClassMask ? m_iColliderClassMask : 0; }

bool Controller::GetBoolean(uint32_t index) {
  using P = S3DPhysicsScene::ActorProperty;
  switch (index) {
    case propReflect: return m_fReflectInstance;
    case propNoRotation: return (m_params.nFlags & P::flagNoRotation) != 0;
    case propNoMove: return (m_params.nFlags & P::flagNoMove) != 0;
    case propActorCollision: return m_fActorCollision;
    case propValidBox: return m_fValidBox;
    default: return false;
  }
}

// Instance text and foot marker name are returned as pointers into their own storage, and both
// locks end with the call. A caller should copy the text before anything can set the property
// again.
const char16_t* Controller::GetString(uint32_t index) {
  // The placement list and the foot marker's name are read by the frame
  // update and the collider build under the owner's lock; a setter on
  // another thread replaces them under it.
  S3DControllerStateLock hold(this);
  Member::ScopedLock own(&m_instancing);
  switch (index) {
    case propInstancing: return m_instancing.GetInstanceText();
    case propShape: return MSystem::GetKeywordOfValue(kShapeNames, m_iCollisionShape);
    case propMarkerType:
      return m_iMarkerType >= 0 && m_iMarkerType < 5 ? kMarkerTypeNames[m_iMarkerType] : u"nothing";
    case propFootMarker: return m_strFootMarker.GetString();
    default: return nullptr;
  }
}

uint32_t Controller::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index != propInstancing) return 0;
  S3DControllerStateLock hold(this);
  Member::ScopedLock own(&m_instancing);
  return m_instancing.GetBinaryProperty(buffer, size);
}

// A matrix with a value that does not fit a float is dropped whole, leaving the old rotation. An
// accepted one must refresh the base matrix, which UpdateInstanceMatrices and RegisterActors read
// instead of the rotation.
void Controller::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (!SceneLimits::FitsFloatReals(&value.m[0][0], 9)) return;
  if (index != propRotation) return;
  m_matRotation = S3DFloatMatrix(value);
  UpdateBaseMatrix();
}

// Zoom goes into the base matrix at once. Centre and size merely mark the collider spheres as
// outdated, and the next PrepareCollision rebuilds them; the valid box is read straight from its
// fields and needs no rebuild.
void Controller::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FitsFloatVector(value)) return;
  switch (index) {
    case propZoom:
      m_vZoom = ToFloat(value);
      UpdateBaseMatrix();
      return;
    case propCenter:
      m_vCollisionCenter = ToFloat(value);
      m_fCollidersDirty = true;
      return;
    case propSize:
      m_vCollisionSize = ToFloat(value);
      m_fCollidersDirty = true;
      return;
    case propValidMin: m_vValidMin = ToFloat(value); return;
    case propValidMax: m_vValidMax = ToFloat(value); return;
    default: return;
  }
}

// The physical values land in the parameter block that the actors point to, so they need no
// rebuild. The radius is the exception, because it is copied into a collider sphere.
void Controller::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::FitsFloat(value)) return;
  const float v = float(value);
  switch (index) {
    case propWeight: m_params.fpWeight = v; return;
    case propRotWeight: m_params.fpRotationWeight = v; return;
    case propVolume: m_params.fpVolume = v; return;
    case propStillFriction: m_params.fpStaticFriction = v; return;
    case propResistance: m_params.fpFrictionResistance = v; return;
    case propElasticity: m_params.fpElasticity = v; return;
    case propRadius:
      m_fCollisionRadius = v;
      m_fCollidersDirty = true;
      return;
    default: return;
  }
}

void Controller::SetInteger(uint32_t index, int32_t value) {
  if (index == propClassMask) m_iColliderClassMask = value;
}

void Controller::SetBoolean(uint32_t index, bool value) {
  using P = S3DPhysicsScene::ActorProperty;
  switch (index) {
    case propReflect: m_fReflectInstance = value; return;
    case propNoRotation:
      m_params.nFlags = value ? (m_params.nFlags | P::flagNoRotation) : (m_params.nFlags & ~uint32_t(P::flagNoRotation));
      return;
    case propNoMove:
      m_params.nFlags = value ? (m_params.nFlags | P::flagNoMove) : (m_params.nFlags & ~uint32_t(P::flagNoMove));
      return;
    case propActorCollision: m_fActorCollision = value; return;
    case propValidBox: m_fValidBox = value; return;
    default: return;
  }
}

void Controller::SetString(uint32_t index, const char16_t* text) {
  // The controller's state lock comes first, then the instancing member's, in the same order as in
  // the other locked accessors. Keep that order, or two threads could each wait for the other's
  // lock.
  S3DControllerStateLock hold(this);
  Member::ScopedLock own(&m_instancing);
  switch (index) {
    case propInstancing: m_instancing.DecodeInstanceText(text); return;
    case propShape:
      // The current shape is passed as the fallback, so an unknown keyword leaves it as it was.
      m_iCollisionShape = int32_t(MSystem::GetKeywordValue(kShapeNames, text, m_iCollisionShape));
      m_fMeshDirty = true;
      // The shape decides the collider spheres just when no marker type is chosen; with markers in
      // use the spheres do not depend on it.
      if (m_iMarkerType == -1) m_fCollidersDirty = true;
      return;
    case propMarkerType: {
      // Null, unknown text and "nothing" all end up as -1, which means that the spheres come from
      // the collision shape instead of from markers.
      int32_t type = -1;
      for (int32_t i = 0; text && i < 5; ++i)
        if (MSystem::SString(kMarkerTypeNames[i]) == text) type = i;
      if (type != m_iMarkerType) m_fCollidersDirty = true;
      m_iMarkerType = type;
      return;
    }
    case propFootMarker:
      // Null counts as the empty name here. Setting the same name again returns early and so costs
      // no rebuild.
      if (!(m_strFootMarker != (text ? text : u""))) return;
      m_strFootMarker.SetString(text);
      m_fCollidersDirty = true;
      return;
    default: return;
  }
}

uint32_t Controller::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != propInstancing) return 0;
  S3DControllerStateLock hold(this);
  Member::ScopedLock own(&m_instancing);
  return m_instancing.SetBinaryProperty(buffer, size);
}

bool Controller::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propShape) {
    for (const MSystem::KEYWORD_ENTRY* e = kShapeNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  if (index == propMarkerType) {
    for (const char16_t* name : kMarkerTypeNames) out.Add(new MSystem::SString(name));
    // This name is not in the type table. SetString finds no match for it and so selects -1, and
    // GetString shows -1 by the same word.
    out.Add(new MSystem::SString(u"nothing"));
    return true;
  }
  if (index == propFootMarker) {
    S3DModelBuffer* model = ModelBufferOf(GetOwnerSerializer());
    if (!model) return false;
    // Markers without a name are left out of the choices, since the foot marker is stored and
    // looked up by name.
    for (uint32_t i = 0; i < model->GetMarkerCount(); ++i)
      if (const char16_t* name = model->GetMarkerIdentityAt(i)) out.Add(new MSystem::SString(name));
    return true;
  }
  return false;
}

bool Controller::IsPropertyEnabled(uint32_t index) {
  if (index == propCenter) return m_iCollisionShape == shapeSphere || m_iCollisionShape == shapeCube;
  if (index == propRadius) return m_iCollisionShape == shapeSphere;
  if (index == propSize) return m_iCollisionShape == shapeCube;
  return true;
}

const char16_t* Controller::GetGroupCaption(uint32_t category) {
  static const char16_t* const kCaptions[] = {u"インスタンス", u"物性", u"被当たり判定形状", u"当たり判定点", u"有効領域"};
  return category < std::size(kCaptions) ? kCaptions[category] : kCaptions[0];
}

// Multiplies the rotation's columns by the zoom, so the zoom acts first, along the model's axes.
// With a quarter turn about z and zoom (2, 1, 1), the model's x direction is doubled and then
// points along y.
void Controller::UpdateBaseMatrix() {
  S3DFloatMatrix m = m_matRotation;
  const float z[3] = {m_vZoom.x, m_vZoom.y, m_vZoom.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] *= z[j];
  m_matBase = m;
}

// The number that this controller's first instance has within the item: the member's count plus
// what the enabled controllers before this one supply. With 5 in the member and 3 from an earlier
// controller the base is 8, so actor 2 is instance 10.
uint32_t Controller::GetBaseIndex(ItemSerializer* item) {
  Member* member = MemberOf(item);
  uint32_t base = member ? member->GetInstanceCount() : 0;
  if (!item) return base;
  for (uint32_t i = 0; i < item->GetControllerCount(); ++i) {
    S3DSceneComposer::Controller* c = item->GetController(i);
    // Stops before this controller's own list is counted, so the base is the same before and after
    // its actors are added or removed.
    if (c == static_cast<S3DSceneComposer::Controller*>(this)) break;
    if (!c || (c->GetControllerFlags() & ctrlDisabled)) continue;
    if (auto* entry = S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(c)) {
      const S4DFloatMatrix* m = nullptr;
      const S3DColor* col = nullptr;
      base += entry->GetInstances(m, col);
    }
  }
  return base;
}

// Drops all actors and, if reflecting is on, reports each removal to the item's controllers,
// disabled ones included. The old count has to be read before the release empties the list.
void Controller::ClearActors(ItemSerializer* item) {
  const uint32_t old = m_arrayActor.GetLength();
  ReleaseAllActors();
  Member* member = m_fReflectInstance ? MemberOf(item) : nullptr;
  if (!member || old == 0) return;
  // Reset already holds this lock when it calls here, so the member's lock must allow the same
  // thread to take it again.
  Member::ScopedLock hold(member);
  const uint32_t b = GetBaseIndex(item);
  // Reports from the last to the first, so a removal does not shift the numbers still to come:
  // base 8 with 3 actors reports 10, 9, 8.
  for (uint32_t i = old; i-- > 0;)
    for (uint32_t k = 0; k < item->GetControllerCount(); ++k)
      if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(item->GetController(k)))
        p->OnRemoveInstance(member, b + i);
}

uint32_t Controller::AddActors(ItemSerializer* item, const S4DFloatMatrix* matrices, const S3DColor* colors,
                               uint32_t count) {
  // All actors are created before the first notification, so a listener that asks for the
  // instances sees the full list. With null matrices nothing is created, and the length test below
  // keeps the loop from reporting anything.
  const uint32_t first = CreateActors(matrices, colors, count);
  Member* member = m_fReflectInstance ? MemberOf(item) : nullptr;
  if (!member || count == 0) return first;
  Member::ScopedLock hold(member);
  const uint32_t b = GetBaseIndex(item);
  for (uint32_t i = 0; i < count && first + i < m_arrayInstanceMatrix.GetLength(); ++i)
    for (uint32_t k = 0; k < item->GetControllerCount(); ++k)
      if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(item->GetController(k)))
        p->OnInsertInstance(member, first + b + i, m_arrayInstanceMatrix[first + i], m_arrayInstanceColor[first + i]);
  return first;
}

// The supplied list changes under the member's lock, as the timer step
// rewrites it: the item's collection reads it on a frame job.
void Controller::Reset(ItemSerializer* item) {
  Member::ScopedLock hold(MemberOf(item));
  // Clearing comes first, so listeners see the old instances leave before the new ones arrive
  // under the same numbers.
  ClearActors(item);
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  // The start placements come from this controller's own instancing property, not from the item's
  // member. An empty list simply leaves the controller without actors.
  const uint32_t n = m_instancing.GetOwnInstances(m, c);
  AddActors(item, m, c, n);
}

// Removes one actor and closes the gap in the item's numbering. The index must be valid: the
// result of the list removal is not looked at, so the shift and the notifications would go out for
// a wrong index too.
void Controller::RemoveActor(uint32_t index) {
  ItemSerializer* item = GetOwnerSerializer();
  Member::ScopedLock hold(MemberOf(item));  // see Reset
  RemoveEntryInstance(index);
  Member* member = m_fReflectInstance ? MemberOf(item) : nullptr;
  if (!member) return;
  const uint32_t b = GetBaseIndex(item);
  // The member's own records are shifted before the controllers hear of the removal, so a listener
  // that reads the member finds the new numbering.
  member->ShiftForRemove(index + b);
  for (uint32_t k = 0; k < item->GetControllerCount(); ++k)
    if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(item->GetController(k)))
      p->OnRemoveInstance(member, index + b);
}

void Controller::RebuildColliderSpheres(ItemSerializer* item) {
  // Remembered to tell whether the actors' pointers and counts are out of date after the rebuild.
  // New values written into the same storage with the same length reach the actors through the
  // pointers they already have.
  const Sphere* storage = m_arrayColliderSphere.GetData();
  const uint32_t length = m_arrayColliderSphere.GetLength();
  m_arrayColliderSphere.Clear();
  S3DModelBuffer* model = ModelBufferOf(item);
  const S3DModelData::MarkerInfo* foot = nullptr;
  if (model && !m_strFootMarker.IsEmpty()) {
    foot = model->GetMarkerAs(m_strFootMarker.GetString());
    // When found, the foot marker's sphere is always the first in the list, whichever way the
    // other spheres are chosen.
    if (foot) m_arrayColliderSphere.Add(MarkerSphere(*model, foot));
  }
  if (m_iMarkerType == -1) {
    switch (m_iCollisionShape) {
      case shapeSphere:
        m_arrayColliderSphere.Add(
            Sphere{m_vCollisionCenter.x, m_vCollisionCenter.y, m_vCollisionCenter.z, m_fCollisionRadius});
        break;
      case shapeCube: AddCubeSpheres(m_arrayColliderSphere, m_vCollisionCenter, m_vCollisionSize); break;
      case shapeMesh:
        if (model) {
          MSystem::SArray<S3DFloatVector> points;
          // Vertices are taken in model space, without the base matrix, like the marker spheres.
          for (uint32_t i = 0; i < model->GetPositionCount(); ++i)
            if (const S4DFloatVector* p = model->GetPosition(i)) points.Add(S3DFloatVector{p->x, p->y, p->z});
          AddMeshSpheres(m_arrayColliderSphere, points.GetData(), points.GetLength());
        }
        break;
      default: break;
    }
  } else if (model) {
    for (uint32_t i = 0; i < model->GetMarkerCount(); ++i) {
      const S3DModelData::MarkerInfo* marker = model->GetMarkerAt(i);
      // The foot marker is skipped because it was added above; if it had the chosen type as well,
      // its sphere would otherwise appear twice.
      if (marker && marker != foot && marker->type == m_iMarkerType)
        m_arrayColliderSphere.Add(MarkerSphere(*model, marker));
    }
  }
  if (m_arrayColliderSphere.GetData() != storage || m_arrayColliderSphere.GetLength() != length)
    for (uint32_t i = 0; i < m_arrayActor.GetLength(); ++i)
      if (Actor* a = m_arrayActor[i]) {
        a->m_pSpheres = m_arrayColliderSphere.GetData();
        a->m_nSphereCount = m_arrayColliderSphere.GetLength();
      }
  m_fCollidersDirty = false;
}

// Brings the mesh collider up to date after a shape change. The flag is cleared even if the shape
// is not the mesh, since SetString raises it again when the shape is next set.
void Controller::UpdateCollisionMesh(ItemSerializer* item) {
  if (!m_fMeshDirty) return;
  m_fMeshDirty = false;
  if (m_iCollisionShape != shapeMesh) return;
  ZSLObject* model = item ? item->GetModelObject() : nullptr;
  // The same model object means that the collision mesh is already built, so switching from mesh
  // to sphere and back costs nothing.
  if (model == m_pMeshModel) return;
  m_pMeshModel = model;
  auto* vb = model ? zsl_cast<S3DVertexBufferInterface>(model) : nullptr;
  if (!vb) {
    // A model without a vertex buffer interface leaves no collider, and RegisterActors then adds
    // no mesh shape for its actors.
    m_pMeshCollider = nullptr;
    return;
  }
  m_collision.ClearBuffer();
  m_collision.BeginBatchBuild();
  vb->RenderBufferTo(&m_collision, 0, 0, 0, int32_t(vb->GetMeshCount()), 0, nullptr, nullptr);
  m_collision.EndBatchBuild();
  // The collider is this controller's own collision object and is not copied here, so its buffer
  // may be rebuilt but must outlive its use by the physics scene.
  m_pMeshCollider = static_cast<S3DCollider*>(&m_collision);
}

void Controller::PrepareCollision(ItemSerializer* item) {
  UpdateCollisionMesh(item);
  if (m_fCollidersDirty) RebuildColliderSpheres(item);
  if (!m_fValidBox) return;
  // The walk reads the actor list, which a reference's deletion on another
  // thread changes under the same lock.
  Member::ScopedLock hold(MemberOf(GetOwnerSerializer()));
  // Walks backwards because RemoveActor closes the gap: going forwards, the actor that moves into
  // slot i would be passed over.
  for (uint32_t i = m_arrayActor.GetLength(); i-- > 0;) {
    const Actor* a = m_arrayActor[i];
    // The limits are compared with the actor's global position, without the item's transform. An
    // actor exactly on a limit stays; a null entry is cleared away with those outside.
    const bool outside = !a || a->m_vPosition.x < m_vValidMin.x || a->m_vPosition.y < m_vValidMin.y ||
                         a->m_vPosition.z < m_vValidMin.z || a->m_vPosition.x > m_vValidMax.x ||
                         a->m_vPosition.y > m_vValidMax.y || a->m_vPosition.z > m_vValidMax.z;
    if (outside) RemoveActor(i);
  }
}

// Writes the actors' current placement into the instance list. Without an item the transform stays
// at identity and zero, so the matrices hold the global placement.
void Controller::OnTimer(void*, ItemSerializer* serializer, uint32_t) {
  ItemSerializer* item = serializer ? serializer : GetOwnerSerializer();
  S3DMatrix g;
  S3DVector p{0, 0, 0};
  if (item) item->GetGlobalTransform(g, p);
  // The item's collection may read the supplied list on a frame job.
  Member::ScopedLock hold(MemberOf(item));
  UpdateInstanceMatrices(g, p);
}

void Controller::OnUpdateFrame(ItemSerializer* serializer, double, intptr_t mode) {
  // Mode 3 starts over from the placement list and discards where the actors have moved to. In
  // other modes nothing happens here, and the matrices follow the actors through OnTimer.
  if (mode == 3) Reset(serializer ? serializer : GetOwnerSerializer());
}

void Controller::RenderCollision(S3DScene* scene, ItemSerializer* serializer, S3DCollision*) {
  // Preparation must come before registration: it drops actors outside the valid box and refreshes
  // the mesh collider and sphere pointers that registration passes on. It runs even without a
  // scene, and parked actors then wait for a later call.
  PrepareCollision(serializer ? serializer : GetOwnerSerializer());
  if (scene) RegisterActors(&scene->GetPhysicsRoot());
}

}  // namespace MirelGL
