// Collider: the two collision tests on anything that answers the collider
// cast (collision sets, scenes, models).
//
// The generated opening resolves the receiver as S3DCollider; no lock (the
// Kavren natives have no collider class; a test reads what it is given).
// Both tests read their own arguments: an Array and a result structure
// are no engine objects an opening reads.
//
// The class mask of a test: bits 0-21 the scene classes' low 22 bits,
// 22-53 the user classes' low 32 bits, 54-63 all set. The sphere test
// collects every hit through a callback that appends a new
// "Quillon4.Collider.Result" to the array and goes on while the array
// holds fewer elements than the maximum (compared unsigned: 0 stops after
// one result, -1 never). A result whose "htinf" holds fewer than 144 bytes
// is left unchanged (the hit copy would have nowhere to write).
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_class.h"

#include "openings/quillon4_Collider.h"

namespace Vantor::Binding::ColliderBody {

using MirelGL::S3DCollider;
using MirelGL::S3DColliderHitInfo;
using MirelGL::S3DFloatVector;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kVectorBytes = 24;
constexpr const char16_t* kResultPath = u"Quillon4.Collider.Result";
constexpr uint64_t kCarriedBits = uint64_t{0x3FF} << 54;

S3DVector ReadVector(const uint8_t* bytes) {
  S3DVector v;
  std::memcpy(static_cast<void*>(&v), bytes, kVectorBytes);
  return v;
}

uint64_t ClassMask(int64_t user, int64_t scene) {
  return (uint64_t(scene) & MirelGL::kSceneClassMask) | (uint64_t(uint32_t(user)) << MirelGL::kUserClassShift) |
         kCarriedBits;
}

// Whether the result can take the hit copy.
bool HasHitBlock(LObject& result) { return result.GetPointerAs(u"htinf", Structure::kHitInfoBytes) != nullptr; }

struct Collection {
  LVirtualMachine* machine;
  LClass* resultClass;
  LArrayObj* results;
  uint32_t maximum;
  bool found;
};

S3DFloatVector Transform(const MirelGL::S3DFloatMatrix& m, const S3DFloatVector& v, const S3DFloatVector* offset) {
  S3DFloatVector out{m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
                     m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
                     m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
  if (offset) {
    out.x += offset->x;
    out.y += offset->y;
    out.z += offset->z;
  }
  return out;
}

// The candidate callback: 0 accepts (and ends the test), anything else
// passes on to the next candidate.
int32_t CollectHit(S3DColliderHitInfo* info, const S3DFloatVector* point, const S3DFloatVector* normal,
                   MirelGL::S3DCollision::MeshCollision* entry, int32_t index) {
  auto* collection = static_cast<Collection*>(info->pCallbackContext);
  MirelGL::S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, *info, entry);
  S3DColliderHitInfo copy(*info);
  copy.ptHit = Transform(object.matRotation, *point, &object.vTranslation);
  copy.vNormal = Transform(object.matRotation, *normal, nullptr);
  copy.matObject = object.matRotation;
  copy.vObjectPos = object.vTranslation;
  copy.nUserValue = object.nUserValue;
  copy.nPrimitive = object.pEntry ? object.pEntry->nPrimitive : -1;
  copy.iPrimitive = index;
  copy.pHitEntry = object.pEntry;
  copy.pHitSubEntry = nullptr;
  LObject* result = collection->resultClass->NewInstance();
  if (!result) return 0;
  WriteHitInfo(collection->machine, *result, copy);
  LPtr<LObject>::Release(collection->results->SetElementAt(collection->results->GetElementCount(), result));
  collection->found = true;
  return uint64_t(collection->results->GetElementCount()) < uint64_t(collection->maximum) ? 2 : 0;
}

}  // namespace

// Hand: an Array the hits are appended to.
void isHitAgainstSphere(LContext& context, Self& collider, LNativeArguments& arguments) {
  const uint8_t* centre = arguments.NextPointer(kVectorBytes);
  if (!centre) {
    ThrowNull(context);
    return;
  }
  const float radius = arguments.NextFloat();
  LPtr<LArrayObj> results = arguments.NextArray();
  if (!results) {
    ThrowNull(context);
    return;
  }
  const uint32_t maximum = uint32_t(arguments.NextInt32());
  const int64_t user = arguments.NextInt64();
  const int64_t scene = arguments.NextInt64();
  LClass* resultClass = FindClass(context, kResultPath);
  if (!resultClass) {
    ReturnBoolean(context, false);
    return;
  }
  Collection collection{context.m_pVM, resultClass, results.Ptr(), maximum, false};
  S3DColliderHitInfo info;
  info.maskInclude = ClassMask(user, scene);
  info.pfnCallback = &CollectHit;
  info.pCallbackContext = &collection;
  collider.IsHitAgainstSphere(ReadVector(centre), radius, info);
  ReturnBoolean(context, collection.found);
}

// Hand: the result is a structure, no engine object.
void isSegmentCrossing(LContext& context, Self& collider, LNativeArguments& arguments) {
  const uint8_t* start = arguments.NextPointer(kVectorBytes);
  const uint8_t* end = start ? arguments.NextPointer(kVectorBytes) : nullptr;
  if (!end) {
    ThrowNull(context);
    return;
  }
  const float radius = arguments.NextFloat();
  LPtr<LObject> result(arguments.NextObject());
  if (!result) {
    ThrowNull(context);
    return;
  }
  const int64_t user = arguments.NextInt64();
  const int64_t scene = arguments.NextInt64();
  const S3DVector a = ReadVector(start), b = ReadVector(end);
  S3DColliderHitInfo info;
  info.maskInclude = ClassMask(user, scene);
  // Only hits on the segment count.
  info.fpDistance = float(std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z)));
  const bool hit = collider.IsSegmentCrossing(a, b, radius, info);
  if (hit && HasHitBlock(*result)) WriteHitInfo(context.m_pVM, *result, info);
  ReturnBoolean(context, hit);
}

}  // namespace Vantor::Binding::ColliderBody
