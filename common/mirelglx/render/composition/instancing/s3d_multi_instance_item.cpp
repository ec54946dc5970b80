// The multi-instance item (see the header).
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/s3d_item_path_reference.h"
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kavren/ks_object.h"

namespace MirelGL {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using Composition = S3DSceneComposer::Composition;
using Member = S3DItemInstancingSerializer;

namespace {

// PushToTarget takes a null result to mean that the item cannot draw particles, and gives up the
// push.
S3DParticleRenderTarget* RenderTargetOf(ItemSerializer* item) {
  return S3DInstancingInterfaceOf<S3DParticleRenderTarget>(item);
}

// Rows of a 3x3 part and a translation as one 4x4 matrix (last row 0 0 0 1).
S4DFloatMatrix Affine(const S3DMatrix& m, const S3DVector& p) {
  // The translation goes into the fourth column, the place from which ConvertToParticles reads an
  // instance's position (m[0][3], m[1][3], m[2][3]). Doubles become floats only here, after the
  // caller has finished its arithmetic.
  return S4DFloatMatrix(float(m.m[0][0]), float(m.m[0][1]), float(m.m[0][2]), float(p.x), float(m.m[1][0]),
                        float(m.m[1][1]), float(m.m[1][2]), float(p.y), float(m.m[2][0]), float(m.m[2][1]),
                        float(m.m[2][2]), float(p.z), 0.0f, 0.0f, 0.0f, 1.0f);
}

// 3x3 product of float rows (the fourth float of each row ignored).
void Multiply3(float out[3][3], const float a[3][3], const float b[3][3]) {
  // out must be a different array from a and b: its elements are written while later ones still
  // read the inputs.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Inverse by cofactors; all zeros when singular.
void Inverse3(float out[3][3], const float a[3][3]) {
  // These three cofactors of the first row serve twice: they give the determinant, and they become
  // the first column of the inverse, since the inverse is the transposed cofactor matrix over the
  // determinant. For diag(2, 4, 5), c00 = 20 and det = 40, so k = 0.025 and out[0][0] = 0.5.
  const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // Only an exact zero or a determinant that is infinite or NaN is turned away. A very small one
  // still passes and gives large elements.
  if (det == 0.0f || !std::isfinite(det)) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = 0.0f;
    return;
  }
  const float k = 1.0f / det;
  out[0][0] = c00 * k;
  out[1][0] = c01 * k;
  out[2][0] = c02 * k;
  out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
}

}  // namespace

// Category 1 ("複数描画"); no help texts, every range 0 to 0.
const PROPERTY_DESCRIPTOR S3DMultiInstanceSerializer::kOwnProperties[kOwnPropertyCount] = {
    {u"instancing_target", typeSelector, 0x1005, u"描画ターゲット", nullptr, 0, 0},
    {u"instancing", typeBinary, 0x1001, u"インスタンス", nullptr, 0, 0},
    {u"instance_rotate", typeRotation, 0x1001, u"回転", nullptr, 0, 0},
    {u"instance_zoom", typeZoom, 0x1001, u"拡大", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DMultiInstanceSerializer::kChain = {&ItemCommonSerializer::kItemChain,
                                                                     kOwnPropertyCount, kOwnProperties};

// The factory hands out the object as its S3DScene::Item base. DynamicCast takes the same route
// for the item chain, and FromObject depends on it to get back to the full type.
ZSLRuntimeClass S3DMultiInstanceSerializer::m_RuntimeClass = {
    "MirelGL::S3DMultiInstanceSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DMultiInstanceSerializer); }};
const ZSLRuntimeClass* S3DMultiInstanceSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DMultiInstanceSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// Both chains (the item root and the serializer root) and the interface.
bool S3DMultiInstanceSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  // DynamicCast tests the same three chains. Keep the two in step, or a class could pass the kind
  // test and then cast to null.
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

// Each chain returns the pointer through its own base, so the address can differ with the class
// asked for. The item chain is tested first, so a class found on several chains gives the
// S3DScene::Item route.
ZSLObject* S3DMultiInstanceSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  if (S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(this));
  return nullptr;
}

// Asking for this class's own record makes DynamicCast answer from its first branch, through
// S3DScene::Item. The casts here walk that route backwards. Another route down from ZSLObject
// would give a wrong pointer. Null goes in and comes out as null.
S3DMultiInstanceSerializer* S3DMultiInstanceSerializer::FromObject(ZSLObject* object) {
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<S3DMultiInstanceSerializer*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root)))
              : nullptr;
}

// The flag and the layer bit are added to what the base constructor set, not put in its place. The
// bit is that of kPushLayer, the one layer on which OnItemRenderEvent pushes to the target.
S3DMultiInstanceSerializer::S3DMultiInstanceSerializer() : ItemBasicSerializer(u"multi_instance", &kChain) {
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemUpdateFrame);
  SetLayerMask(GetLayerMask() | (1u << kPushLayer));
}

S3DMultiInstanceSerializer::~S3DMultiInstanceSerializer() = default;

const char16_t* S3DMultiInstanceSerializer::GetTypeName() { return u"Quillon4.SceneMultiInstance"; }

// ---- properties

S3DMatrix& S3DMultiInstanceSerializer::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index != propInstanceRotate) return ItemBasicSerializer::GetMatrix(out, index);
  // The rotation of the base quaternion as it stands (not normalised).
  const S3DQuaternion& q = m_instancing.GetBaseRotation();
  // A quaternion of length s gives the rotation scaled by s squared: (2, 0, 0, 0) yields 4 on the
  // diagonal. With w = z = 0.7071 the first row is about (0, -1, 0) and the second (1, 0, 0), a
  // quarter turn about z.
  const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
  out = S3DMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
                  w * w - x * x + y * y - z * z, 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
                  w * w - x * x - y * y + z * z);
  return out;
}

S3DVector& S3DMultiInstanceSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == propInstanceZoom) return out = m_instancing.GetBaseScale();
  return ItemBasicSerializer::GetVector(out, index);
}

const char16_t* S3DMultiInstanceSerializer::GetString(uint32_t index) {
  if (index == propTarget) return m_strTarget.GetString();
  if (index == propInstancing) {
    Member::ScopedLock hold(&m_instancing);
    return m_instancing.GetInstanceText();
  }
  return ItemBasicSerializer::GetString(index);
}

uint32_t S3DMultiInstanceSerializer::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index != propInstancing) return ItemBasicSerializer::GetVectorX(buffer, size, index);
  Member::ScopedLock hold(&m_instancing);
  return m_instancing.GetBinaryProperty(buffer, size);
}

void S3DMultiInstanceSerializer::SetMatrix(uint32_t index, const S3DMatrix& value) {
  // The test comes before the index is looked at, so a matrix with an infinite or NaN element is
  // dropped without notice for the base class's properties too. It reads the nine elements as one
  // run starting at m[0][0].
  if (!SceneLimits::FiniteReals(&value.m[0][0], 9)) return;
  if (index != propInstanceRotate) return ItemBasicSerializer::SetMatrix(index, value);
  Member::ScopedLock hold(&m_instancing);
  m_instancing.SetBaseRotation(S3DQuaternion(value));
}

void S3DMultiInstanceSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  if (index != propInstanceZoom) return ItemBasicSerializer::SetVector(index, value);
  Member::ScopedLock hold(&m_instancing);
  m_instancing.SetBaseScale(value);
}

void S3DMultiInstanceSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index == propTarget) {
    if (!(m_strTarget != (text ? text : u""))) return;  // the same text: no second resolution
    // The text must be stored before ResolveTarget, which reads the path from m_strTarget.
    m_strTarget.SetString(text);
    ResolveTarget();
    return;
  }
  if (index == propInstancing) {
    Member::ScopedLock hold(&m_instancing);
    m_instancing.DecodeInstanceText(text);
    return;
  }
  ItemBasicSerializer::SetString(index, text);
}

uint32_t S3DMultiInstanceSerializer::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != propInstancing) return ItemBasicSerializer::SetVectorX(index, buffer, size);
  Member::ScopedLock hold(&m_instancing);
  return m_instancing.SetBinaryProperty(buffer, size);
}

bool S3DMultiInstanceSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propTarget) return ItemBasicSerializer::GetChoiceList(index, out);
  // With no composition, or one of another type, the cast gives null: out stays as it came and the
  // answer is still true. Otherwise the list gets the two kinds of item that PushToTarget can
  // feed, instancing items first.
  if (auto* composition = dynamic_cast<Composition*>(GetComposition())) {
    composition->EnumerateItemPaths(out, &S3DInstancingItemInterface::m_RuntimeClass, nullptr);
    composition->EnumerateItemPaths(out, &S3DParticleRenderTarget::m_RuntimeClass, nullptr);
  }
  return true;
}

bool S3DMultiInstanceSerializer::IsPropertyEnabled(uint32_t index) {
  // Indices 7 to 11 and 15 to 17 are off, both ends included; 12 to 14 between them stay on.
  return !((index >= 7 && index <= 11) || (index >= 15 && index <= 17));
}

const char16_t* S3DMultiInstanceSerializer::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : category == 1 ? u"複数描画" : nullptr;
}

uint32_t S3DMultiInstanceSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Bit 0x2 in the flags asks for the target path to be resolved again. The same bit in the result
  // reports that this did not succeed, on top of whatever the base returned.
  if ((flags & 0x2) && !ResolveTarget()) result |= 0x2;
  return result;
}

// ---- target

bool S3DMultiInstanceSerializer::ResolveTarget() { return ResolveItemPath(this, m_strTarget, m_refTarget); }

// Sets the reference and the text together without a look-up, unlike SetString, which finds the
// item from the text. The caller must pass a path that fits the item, because a later
// ResolveTarget goes by the text.
void S3DMultiInstanceSerializer::SetTarget(ItemSerializer* item, const char16_t* path) {
  m_refTarget.SetReference(item ? static_cast<MSystem::SObject*>(item) : nullptr);
  m_strTarget.SetString(path);
}

// The downcast is unchecked, so m_refTarget may hold nothing but an ItemSerializer, which is what
// SetTarget puts there.
ItemSerializer* S3DMultiInstanceSerializer::GetTarget() const {
  MSystem::SObject* target = m_refTarget.GetTarget();
  return target ? static_cast<ItemSerializer*>(target) : nullptr;
}

// ---- what falls through to the target

namespace {

// Multi-instance items may name each other as targets in a ring: the walk
// through targets stops after this many.
constexpr int kMaxTargetHops = 64;

}  // namespace

S3DSceneScriptInstance* S3DMultiInstanceSerializer::FindScriptInstance(const char16_t* className) {
  // Each item's own controllers through the one look-up every item
  // serializer has, then the target's.
  S3DMultiInstanceSerializer* at = this;
  for (int hop = 0; at && hop < kMaxTargetHops; ++hop) {
    // The qualified name runs ItemSerializer's own look-up with no virtual dispatch, so this step
    // covers one item and the loop alone moves on to targets.
    if (S3DSceneScriptInstance* found = at->ItemSerializer::FindScriptInstance(0, className)) return found;
    ItemSerializer* target = at->GetTarget();
    // An item that targets itself ends the walk at once. Longer rings end by the hop count: with A
    // and B naming each other, each is searched 32 times before the result is null.
    if (!target || target == static_cast<ItemSerializer*>(at)) return nullptr;
    S3DMultiInstanceSerializer* next = FromObject(target);
    // Another kind of target answers from its own controllers.
    if (!next) return target->FindScriptInstance(0, className);
    at = next;
  }
  return nullptr;
}

Kavren::KSObject* S3DMultiInstanceSerializer::GetScriptKSObject(const char16_t* className) {
  if (S3DSceneScriptInstance* script = FindScriptInstance(className)) return script->GetKavrenObject();
  return nullptr;
}

// Follows targets as FindScriptInstance does, but asks nothing of the multi-instance items on the
// way: the first target of another kind supplies the model. A chain that ends without one, or runs
// past the hop limit, gives null.
ZSLObject* S3DMultiInstanceSerializer::GetModelObject() {
  S3DMultiInstanceSerializer* at = this;
  for (int hop = 0; hop < kMaxTargetHops; ++hop) {
    ItemSerializer* target = at->GetTarget();
    if (!target || target == static_cast<ItemSerializer*>(at)) return nullptr;
    S3DMultiInstanceSerializer* next = FromObject(target);
    if (!next) return target->GetModelObject();
    at = next;
  }
  return nullptr;
}

// ---- instancing item

void S3DMultiInstanceSerializer::AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                                              ItemSerializer* source) {
  // Other items reach this from their PushToTarget, which has let go of its own list lock by then,
  // so taking this one cannot close a circle of waiting locks.
  Member::ScopedLock hold(&m_instancing);
  m_instancing.AddGeneratedInstances(matrices, colors, count, source);
}

// ---- frame steps

void S3DMultiInstanceSerializer::OnUpdateFrame(S3DScene* scene) {
  S3DScene::Item::OnUpdateFrame(scene);
  // The suppliers are walked under the item's lock, taken before the
  // list's as every dispatch takes them: none is deleted under the walk.
  ControllerWalk walk(*this);
  Member::ScopedLock hold(&m_instancing);
  // Clearing comes before collecting so that each update starts from an empty generated list
  // instead of adding to the last one.
  m_instancing.ClearGeneratedInstances();
  m_instancing.CollectInstances(this);
}

void S3DMultiInstanceSerializer::OnUpdateFrame(double time, intptr_t mode) {
  ItemBasicSerializer::OnUpdateFrame(time, mode);
  // Only mode 3 rebuilds the lists and tells the controllers; for other modes the base class's
  // work is all that happens.
  if (mode != 3) return;
  ControllerWalk walk(*this);
  Member::ScopedLock hold(&m_instancing);
  m_instancing.ClearGeneratedInstances();
  m_instancing.CollectInstances(this);
  m_instancing.ResetIndexMap();
  BuildSourceList();
  // The controllers are called with the list lock still held. The pointers they get lead into the
  // source arrays, which the next BuildSourceList clears and fills again, so they must not be kept
  // after the call.
  for (uint32_t i = 0; i < GetControllerCount(); ++i)
    if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(GetController(i)))
      p->OnInstancesUpdated(m_arraySourceMatrix.GetData(), m_arraySourceColor.GetData(),
                            m_arraySourceMatrix.GetLength());
}

void S3DMultiInstanceSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  if (layer == kPushLayer && (S3DScene::Item::GetItemFlags() & 0x1)) PushToTarget();
}

// Joins own and generated instances into two parallel arrays, own ones first, the order
// BuildRenderList uses. With 3 own and 2 generated, the generated ones land at 3 and 4; in
// generated mode the own ones are left out and they land at 0 and 1. The caller must hold the lock
// of m_instancing, since the pointers m and c lead into its lists.
void S3DMultiInstanceSerializer::BuildSourceList() {
  m_arraySourceMatrix.Clear();
  m_arraySourceColor.Clear();
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  if (!m_instancing.IsGeneratedMode()) {
    const uint32_t n = m_instancing.GetOwnInstances(m, c);
    for (uint32_t i = 0; i < n; ++i) {
      m_arraySourceMatrix.Add(m[i]);
      m_arraySourceColor.Add(c[i]);
    }
  }
  const uint32_t g = m_instancing.GetGeneratedInstances(m, c);
  for (uint32_t i = 0; i < g; ++i) {
    m_arraySourceMatrix.Add(m[i]);
    m_arraySourceColor.Add(c[i]);
  }
}

// Returns true only when instances were handed over. No target, the item itself as target, a
// target of neither kind and an empty list all give false.
bool S3DMultiInstanceSerializer::PushToTarget() {
  ItemSerializer* target = GetTarget();
  if (!target || target == static_cast<ItemSerializer*>(this)) return false;
  auto* instancing = S3DInstancingInterfaceOf<S3DInstancingItemInterface>(target);
  // A target that offers both interfaces is treated as an instancing item; the particle path is
  // only tried when that one is absent.
  S3DParticleRenderTarget* particles = instancing ? nullptr : RenderTargetOf(target);
  if (!instancing && !particles) return false;
  const bool asInstances = particles && particles->IsInstanceTarget();
  // A second push (another view's thread) would resize the arrays the
  // target is reading.
  std::lock_guard<std::mutex> pushing(m_pushLock);
  uint32_t n = 0;
  {
    // The frame's lists are read under the member's lock into this item's
    // own arrays, which only its render event uses; the target is called
    // after the lock is let go, so items pushing into each other never
    // hold both locks.
    Member::ScopedLock hold(&m_instancing);
    m_instancing.ResetIndexMap();
    BuildSourceList();
    n = m_arraySourceMatrix.GetLength();
    // Leaving here releases both locks. It also ensures at least one element below, where the
    // first particle matrix is dereferenced to get a float pointer.
    if (n == 0) return false;
    ComposeColors();
    if (instancing)
      TransformToTarget(target);
    else
      ConvertToParticles(particles, !asInstances);
  }
  if (instancing) {
    instancing->AddInstances(m_arrayTargetMatrix.GetData(), m_arrayTargetColor.GetData(), n, this);
    return true;
  }
  const float* positions = GetParticlePositions();
  if (asInstances) {
    m_arrayParticleTrail.SetLength(n);
    // One entry per instance, all with 1 in the middle: for n = 3 they are {0, 1, 0}, {1, 1, 1}
    // and {2, 1, 2}.
    for (uint32_t i = 0; i < n; ++i) m_arrayParticleTrail[i] = {i, 1, i};
    particles->AddInstances(n, positions, m_arrayParticleTrail.GetData(), nullptr, m_arrayTargetColor.GetData(),
                            &m_arrayParticleMatrix.GetData()->m[0][0]);
  } else {
    // The sizes are filled because ConvertToParticles was called with billboards set to the
    // opposite of asInstances. The two choices must stay tied together.
    particles->AddBillboards(n, positions, nullptr, m_arrayTargetColor.GetData(), m_arrayParticleSize.GetData(),
                             GetParticleOrientations(), nullptr);
  }
  return true;
}

// The item colour is the outer transform of every instance's colour.
void S3DMultiInstanceSerializer::ComposeColors() {
  // Full multiplier and zero offset are the neutral colour, the same that BuildRenderList gives
  // instances without colours.
  S3DColor item{0xFFFFFFFFu, 0};
  GetItemColor(item);
  const uint32_t n = m_arraySourceColor.GetLength();
  m_arrayTargetColor.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    S3DColor c = item;
    c *= m_arraySourceColor[i];
    m_arrayTargetColor[i] = c;
  }
}

// This item's transform in the target's frame: (Gt^-1 G, Gt^-1 (P - Pt)).
void S3DMultiInstanceSerializer::TransformToTarget(ItemSerializer* target) {
  // A point x of this item is G x + P in global space and Gt^-1 (G x + P - Pt) in the target's
  // frame. Example: this item unrotated at x = 10, the target at x = 4 with scale 2. Then t scales
  // by 0.5 and shifts by 3, so an instance at x = 2 lands at 4, which is (12 - 4) / 2.
  S3DMatrix g, gt;
  S3DVector p, pt;
  GetGlobalTransform(g, p);
  target->GetGlobalTransform(gt, pt);
  const S3DMatrix inv = gt.Inverse();
  // The positions are subtracted in double before Affine narrows to float, so two items close
  // together but far from the origin keep their small distance.
  const S4DFloatMatrix t = Affine(inv * g, inv * (p - pt));
  const uint32_t n = m_arraySourceMatrix.GetLength();
  m_arrayTargetMatrix.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) m_arrayTargetMatrix[i] = t * m_arraySourceMatrix[i];
}

// Splits each instance into the separate arrays a particle target takes: matrix, position,
// orientation and, for billboards, size. The item and target transforms are merged once in double,
// then applied to the instances in float.
void S3DMultiInstanceSerializer::ConvertToParticles(S3DParticleRenderTarget* target, bool billboards) {
  S3DMatrix g, q;
  S3DVector p, qt;
  GetGlobalTransform(g, p);
  target->GetInverseTransform(q, qt);
  const S3DMatrix rd = q * g;
  const S3DVector od = q * p + qt;
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = float(rd.m[i][j]);
  const float o[3] = {float(od.x), float(od.y), float(od.z)};
  const uint32_t n = m_arraySourceMatrix.GetLength();
  m_arrayParticleMatrix.SetLength(n);
  m_arrayParticlePosition.SetLength(n);
  m_arrayParticleOrientation.SetLength(n);
  // Without billboards this array keeps its earlier length and contents; PushToTarget does not
  // pass it on in that case.
  if (billboards) m_arrayParticleSize.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    const S4DFloatMatrix& s = m_arraySourceMatrix[i];
    float mm[3][3], l[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) mm[a][b] = s.m[a][b];
    // l is the instance's rotation and scale in the target's frame. The translation is left out
    // here and goes through r and o into the position.
    Multiply3(l, r, mm);
    S3DFloatMatrix& out = m_arrayParticleMatrix[i];
    Float4& pos = m_arrayParticlePosition[i];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) out.m[a][b] = l[a][b];
      out.m[a][3] = 0.0f;
      pos.v[a] = r[a][0] * s.m[0][3] + r[a][1] * s.m[1][3] + r[a][2] * s.m[2][3] + o[a];
    }
    // The third column of l is where the instance's z axis points. It is not normalised, so it
    // carries the z scale: an unrotated instance scaled by 3 gives (0, 0, 3) when r is the
    // identity.
    const float dx = l[0][2], dy = l[1][2], dz = l[2][2];
    float angle = 0.0f;
    if (billboards) {
      const float sxz = std::sqrt(dx * dx + dz * dz);
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      float bt[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      float sn = 0.0f, cs = 1.0f;
      // For a direction straight up or down the horizontal part vanishes and the turn about y is
      // undefined. sn = 0 and cs = 1 then stand, which avoids a division by zero and keeps the x
      // axis fixed.
      if (sxz > 1e-10f) {
        sn = dx / sxz;
        cs = dz / sxz;
        const float turn[3][3] = {{cs, 0, sn}, {0, 1, 0}, {-sn, 0, cs}};
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) bt[a][b] = turn[a][b];
      }
      if (d > 1e-10f) {
        // sp and cp are the sine and cosine of the elevation. The third column of the matrix below
        // works out to (dx, dy, dz) / d, so bt is the rotation that takes z onto the instance's
        // direction without any roll.
        const float sp = dy / d, cp = sxz / d;
        const float turn[3][3] = {{cs, -sn * sp, sn * cp}, {0, cp, sp}, {-sn, -cs * sp, cs * cp}};
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) bt[a][b] = turn[a][b];
      }
      float inv[3][3], nrm[3][3];
      // Undoing bt takes the facing out of l and leaves roll and scale. The first column of nrm is
      // then the instance's x axis seen in the facing plane: its angle is the roll, its length the
      // size. A quarter turn about z with scale 2 gives the column (0, 2, 0), so angle is pi/2 and
      // size 2. The y scale has no part in the size.
      Inverse3(inv, bt);
      Multiply3(nrm, inv, l);
      angle = std::atan2(nrm[1][0], nrm[0][0]);
      m_arrayParticleSize[i] = std::sqrt(nrm[0][0] * nrm[0][0] + nrm[1][0] * nrm[1][0]);
    }
    m_arrayParticleOrientation[i] = Float4{{dx, dy, dz, angle}};
  }
}

}  // namespace MirelGL
