// Collision: a collision set scripts build (spheres, boxes, tube chains,
// other colliders), tested through Collider.
//
// The receiver resolves through the set's render-buffer part (it has two
// SObject bases). Vectors are 24-byte Pointers of three doubles, narrowed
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

namespace Vantor::Binding {

using MirelGL::S3DCollision;
using MirelGL::S3DFloatVector;

namespace {

constexpr int64_t kVectorBytes = 24;
constexpr int64_t kPointBytes = 12;
constexpr int64_t kMatrixBytes = 64;
static_assert(sizeof(S3DFloatVector) == kPointBytes);
static_assert(sizeof(MirelGL::S4DFloatMatrix) == kMatrixBytes);
constexpr uint64_t kSceneBits = 0x3FFFFF;
constexpr int kUserShift = 22;
// The tube list's count word (this is word 0).
constexpr int32_t kTubeCountWord = 2;

template <class Call>
void WithSet(LContext& context, Call call) {
  LNativeArguments arguments(context);
  // A set resolves as a vertex buffer first (two ZSLObject bases).
  auto buffer = ResolveThis<MirelGL::S3DVertexBufferInterface>(arguments);
  if (!buffer) return;
  if (!buffer->IsKindOf(&S3DCollision::m_RuntimeClass)) {
    ThrowNull(context);
    return;
  }
  call(arguments, *static_cast<S3DCollision*>(buffer.object));
}

// Three doubles narrowed to floats.
S3DFloatVector Narrow(const uint8_t* bytes) {
  double v[3];
  std::memcpy(v, bytes, sizeof v);
  return S3DFloatVector{float(v[0]), float(v[1]), float(v[2])};
}

}  // namespace

void Quillon4_Collision_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (self) self->AttachOwned(static_cast<MirelGL::S3DRenderBufferInterface*>(new S3DCollision));
}

void Quillon4_Collision_getCurrentThickness(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) { ReturnDouble(context, double(set.GetCurrentThickness())); });
}

void Quillon4_Collision_setCurrentThickness(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) { set.SetCurrentThickness(arguments.NextFloat()); });
}

void Quillon4_Collision_attachMeshUserData(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    std::shared_ptr<LReference> reference = ReferenceFrom(arguments.NextNativeObject());
    if (!reference) {
      ThrowNull(context);
      return;
    }
    // The engine object itself, not a script-made object's holder.
    MSystem::SObject* target = reference->GetTarget();
    ZSLObject* object = target;
    if (target && target->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass))
      object = static_cast<MSystem::SSmartObject*>(target)->GetObject();
    set.AttachMeshUserData(object);
  });
}

void Quillon4_Collision_getMeshUserData(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) {
    ZSLObject* data = set.GetMeshUserData();
    using Parameter = MirelGL::S3DSceneComposer::Parameter;
    if (!data || !data->IsKindOf(&Parameter::m_RuntimeClass)) {
      ReturnNull(context);
      return;
    }
    auto* parameter = static_cast<Parameter*>(data);
    LClass* cls = GetParameterClass(context.m_pVM, parameter);
    LObject* object = cls ? NewEngineObject(cls, parameter) : nullptr;
    if (object)
      context.rval = LValue(object);
    else
      ReturnNull(context);
  });
}

void Quillon4_Collision_setSceneClassesMask(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    const uint64_t mask = uint32_t(arguments.NextInt32());
    set.SetClassMask((set.GetClassMask() & ~kSceneBits) | (mask & kSceneBits));
  });
}

void Quillon4_Collision_getSceneClassesMask(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) {
    ReturnInteger(context, uint32_t(set.GetClassMask() & kSceneBits));
  });
}

void Quillon4_Collision_setUserClassesMask(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    // Bits 22-53 the mask, 54-63 cleared, the scene bits kept.
    const uint64_t mask = uint32_t(arguments.NextInt32());
    set.SetClassMask((set.GetClassMask() & kSceneBits) | (mask << kUserShift));
  });
}

void Quillon4_Collision_getUserClassesMask(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) {
    ReturnInteger(context, uint32_t(set.GetClassMask() >> kUserShift));
  });
}

void Quillon4_Collision_addSolidSphere(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    const uint8_t* centre = arguments.NextPointer(kVectorBytes);
    if (!centre) {
      ThrowNull(context);
      return;
    }
    const float radius = arguments.NextFloat();
    const int32_t value = arguments.NextInt32();
    ReturnBoolean(context, set.AddSolidSphere(Narrow(centre), radius, value) == 0);
  });
}

void Quillon4_Collision_addSolidCube(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    const uint8_t* centre = arguments.NextPointer(kVectorBytes);
    const uint8_t* extents = centre ? arguments.NextPointer(kVectorBytes) : nullptr;
    if (!extents) {
      ThrowNull(context);
      return;
    }
    const int32_t value = arguments.NextInt32();
    ReturnBoolean(context, set.AddSolidCube(Narrow(centre), Narrow(extents), value) == 0);
  });
}

void Quillon4_Collision_addSolidTubeList(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    const int64_t count = int64_t(int32_t(arguments.PeekInt64(kTubeCountWord)));
    const uint8_t* points = arguments.NextPointer(RequireBytes(count, kPointBytes));
    if (!points) {
      ThrowNull(context);
      return;
    }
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
  });
}

void Quillon4_Collision_addColliderObject(LContext& context) {
  WithSet(context, [&](LNativeArguments& arguments, S3DCollision& set) {
    auto collider = ResolveArg<MirelGL::S3DCollider>(arguments);
    if (!collider) {
      ThrowNull(context);
      return;
    }
    // Under 64 bytes (or none): the set's current drawing transformation.
    LObject* given = arguments.PeekObject(arguments.m_next);
    const uint8_t* bytes = given ? arguments.NextPointer(kMatrixBytes) : nullptr;
    if (!given) arguments.m_next++;
    MirelGL::S4DFloatMatrix matrix;
    if (bytes) std::memcpy(static_cast<void*>(&matrix), bytes, kMatrixBytes);
    const int32_t value = arguments.NextInt32();
    ReturnBoolean(context, set.AddColliderObject(collider.object, bytes ? &matrix : nullptr, value) == 0);
  });
}

void Quillon4_Collision_beginBatchBuild(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) { set.BeginBatchBuild(); });
}

void Quillon4_Collision_endBatchBuild(LContext& context) {
  WithSet(context, [&](LNativeArguments&, S3DCollision& set) { set.EndBatchBuild(); });
}

}  // namespace Vantor::Binding
