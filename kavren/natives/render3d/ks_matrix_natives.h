// What the Matrix3D and Matrix4D classes share beyond the value natives:
// the product with a vector of their size and the in-place operations.
// Included by those two class files only.
//
// R as in ks_3d_value_natives.h, with `R::Vector` the vector a product
// takes and gives and `R::kVectorName` its script name.
#pragma once
#include <cstdint>

#include "kavren/natives/render3d/ks_3d_value_natives.h"

namespace Kavren::Value3D {

template <class R>
KSObject* MulVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  using V = typename R::Vector;
  const uint8_t* record = RecordOf<R>(context, self);
  if (!record) return nullptr;
  const uint8_t* v = ArgumentBytes(arguments, count, 0, sizeof(V));
  if (!v) return RaiseInvalid3DArgument(context, R::kScriptName, u"mul");
  const V r = Load<typename R::Value>(record) * Load<V>(v);
  return New3DValue(context, R::kVectorName, &r, sizeof r);
}

// An operation on the matrix with no structure argument, stored back;
// answers the matrix itself.
template <class R, void (*Apply)(typename R::Value&, KSObject**, int32_t)>
KSObject* InPlace(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  using M = typename R::Value;
  uint8_t* record = RecordOf<R>(context, self);
  if (!record) return nullptr;
  M m = Load<M>(record);
  Apply(m, arguments, count);
  Store(record, m);
  return ReturnSelf(self);
}

}  // namespace Kavren::Value3D
