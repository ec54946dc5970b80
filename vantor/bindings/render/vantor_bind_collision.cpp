// Collision: a collision set scripts build (spheres, boxes, tube chains,
// other colliders), tested through Collider.
//
// The generated opening resolves the receiver as S3DCollision (its cast
// answers through the set's render-buffer part: it has two SObject
// bases); no lock, a set is its builder's alone. Vectors are 24-byte Pointers of three doubles, narrowed
// to floats; tube points are count x 12 bytes of floats, the count read
// once and checked by RequireBytes. The class word is 64 bits: scene bits
// 0-21, user bits 22-53, and setUserClassesMask clears bits 54-63.
//
// The set follows its user data and the colliders of its entries through
// links (render3d/s3d_collision.*): an object that dies reads as none and
// its entries are skipped by every test; the binding keeps nothing alive.
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_numeric.h"

#include "openings/quillon4_Collision.h"

namespace Vantor::Binding {

void Quillon4_Collision_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (self) self->AttachOwned(static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DCollision));
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::CollisionBody {

using MirelGL::S3DFloatVector;

namespace {

constexpr int64_t kPointBytes = 12;
constexpr int64_t kMatrixBytes = 64;
static_assert(sizeof(S3DFloatVector) == kPointBytes);
static_assert(sizeof(MirelGL::S4DFloatMatrix) == kMatrixBytes);
constexpr uint64_t kSceneBits = 0x3FFFFF;
constexpr int kUserShift = 22;
// The tube list's count word (this is word 0).
constexpr int32_t kTubeCountWord = 2;

// Three doubles narrowed to floats.
S3DFloatVector Narrow(const uint8_t* bytes) {
  double v[3];
  std::memcpy(v, bytes, sizeof v);
  return S3DFloatVector{float(v[0]), float(v[1]), float(v[2])};
}

}  // namespace

double getCurrentThickness(LContext&, Self& set) { return double(set.GetCurrentThickness()); }

void setCurrentThickness(LContext&, Self& set, double thickness) { set.SetCurrentThickness(DoubleToFloat(thickness)); }

// Hand: an Object argument, whose reference names the data.
void attachMeshUserData(LContext& context, Self& set, LNativeArguments& arguments) {
  std::shared_ptr<LReference> reference = ReferenceFrom(arguments.NextNativeObject());
  if (!reference) return ThrowNull(context);
  // The engine object itself, not a script-made object's holder.
  MSystem::SObject* target = reference->GetTarget();
  ZSLObject* object = target;
  if (target && target->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass))
    object = static_cast<MSystem::SSmartObject*>(target)->GetObject();
  set.AttachMeshUserData(object);
}

void getMeshUserData(LContext& context, Self& set) {
  ZSLObject* data = set.GetMeshUserData();
  using Parameter = MirelGL::S3DSceneComposer::Parameter;
  if (!data || !data->IsKindOf(&Parameter::m_RuntimeClass)) return ReturnNull(context);
  auto* parameter = static_cast<Parameter*>(data);
  LClass* cls = GetParameterClass(context.m_pVM, parameter);
  LObject* object = cls ? NewEngineObject(cls, parameter) : nullptr;
  if (object)
    context.rval = LValue(object);
  else
    ReturnNull(context);
}

void setSceneClassesMask(LContext&, Self& set, int32_t mask) {
  set.SetClassMask((set.GetClassMask() & ~kSceneBits) | (uint64_t(uint32_t(mask)) & kSceneBits));
}

int64_t getSceneClassesMask(LContext&, Self& set) { return uint32_t(set.GetClassMask() & kSceneBits); }

void setUserClassesMask(LContext&, Self& set, int32_t mask) {
  // Bits 22-53 the mask, 54-63 cleared, the scene bits kept.
  set.SetClassMask((set.GetClassMask() & kSceneBits) | (uint64_t(uint32_t(mask)) << kUserShift));
}

int64_t getUserClassesMask(LContext&, Self& set) { return uint32_t(set.GetClassMask() >> kUserShift); }

bool addSolidSphere(LContext&, Self& set, uint8_t* centre, double radius, int32_t value) {
  return set.AddSolidSphere(Narrow(centre), DoubleToFloat(radius), value) == 0;
}

bool addSolidCube(LContext&, Self& set, uint8_t* centre, uint8_t* extents, int32_t value) {
  return set.AddSolidCube(Narrow(centre), Narrow(extents), value) == 0;
}

// Hand: the later count sizes the earlier Pointer.
void addSolidTubeList(LContext& context, Self& set, LNativeArguments& arguments) {
  const int64_t count = int64_t(int32_t(arguments.PeekInt64(kTubeCountWord)));
  const uint8_t* points = arguments.NextPointer(RequireBytes(count, kPointBytes));
  if (!points) return ThrowNull(context);
  arguments.NextInt32();  // the count, read above
  const float radius = arguments.NextFloat();
  // Copied out of script memory before the engine walks them.
  std::vector<S3DFloatVector> list(static_cast<size_t>(count));
  if (count) std::memcpy(static_cast<void*>(list.data()), points, size_t(count) * kPointBytes);
  const int32_t code = set.AddSolidTubeList(list.data(), uint32_t(count), radius);
  // The thickness takes the radius and keeps it (the engine restores its
  // own around the list).
  if (radius > 0.0f) set.SetCurrentThickness(radius);
  ReturnBoolean(context, code == 0);
}

// Hand: an Object argument (any collider) and a matrix that may be null.
void addColliderObject(LContext& context, Self& set, LNativeArguments& arguments) {
  auto collider = ResolveArg<MirelGL::S3DCollider>(arguments);
  if (!collider) return ThrowNull(context);
  // Under 64 bytes (or none): the set's current drawing transformation.
  LObject* given = arguments.PeekObject(arguments.m_next);
  const uint8_t* bytes = given ? arguments.NextPointer(kMatrixBytes) : nullptr;
  if (!given) arguments.m_next++;
  MirelGL::S4DFloatMatrix matrix;
  if (bytes) std::memcpy(static_cast<void*>(&matrix), bytes, kMatrixBytes);
  const int32_t value = arguments.NextInt32();
  ReturnBoolean(context, set.AddColliderObject(collider.object, bytes ? &matrix : nullptr, value) == 0);
}

void beginBatchBuild(LContext&, Self& set) { set.BeginBatchBuild(); }

void endBatchBuild(LContext&, Self& set) { set.EndBatchBuild(); }

}  // namespace Vantor::Binding::CollisionBody
