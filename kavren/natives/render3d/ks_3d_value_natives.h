// Record helpers and the natives that the matrix and quaternion classes
// share: "equals", "clone" and "copy"/"add"/"sub"/"mul" on a record that
// holds an engine value, read and written by bytes. Included by the class
// files of this folder only.
//
// R names the class: `R::Value` is the engine value its record holds (the
// record is sizeof(Value) bytes) and `R::kScriptName` its script name.
#pragma once
#include <cstdint>
#include <cstring>

#include "kavren/natives/render3d/ks_3d_value_classes.h"

namespace Kavren::Value3D {

template <class T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}
template <class T>
void Store(uint8_t* bytes, const T& value) {
  std::memcpy(bytes, &value, sizeof(T));
}
inline const uint8_t* ArgumentBytes(KSObject** arguments, int32_t count, uint32_t index, uint32_t size) {
  return KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetBufferPointer(index, size);
}
inline double ArgumentNumber(KSObject** arguments, int32_t count, uint32_t index) {
  return KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetNumber(index, 0.0);
}

template <class R>
uint8_t* RecordOf(KSContext* context, KSObject* self) {
  return Check3DValueThis(context, self, R::kScriptName, sizeof(typename R::Value));
}

template <class R>
KSObject* Equals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  using V = typename R::Value;
  const uint8_t* record = RecordOf<R>(context, self);
  const uint8_t* other = record ? ArgumentBytes(arguments, count, 0, sizeof(V)) : nullptr;
  return context->NewBoolean(other && Load<V>(record) == Load<V>(other) ? 1 : 0);
}

template <class R>
KSObject* Clone(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = RecordOf<R>(context, self);
  return record ? New3DValue(context, R::kScriptName, record, sizeof(typename R::Value)) : nullptr;
}

enum class Op { kCopy, kAdd, kSub, kMul };
inline constexpr const char16_t* kOpNames[] = {u"copy", u"add", u"sub", u"mul"};

template <class R, Op O>
KSObject* Combine(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  using V = typename R::Value;
  uint8_t* record = RecordOf<R>(context, self);
  if (!record) return nullptr;
  const uint8_t* other = ArgumentBytes(arguments, count, 0, sizeof(V));
  if (!other) return RaiseInvalid3DArgument(context, R::kScriptName, kOpNames[static_cast<int>(O)]);
  V a = Load<V>(record);
  const V b = Load<V>(other);  // a copy: m.mul(m) is allowed
  if constexpr (O == Op::kCopy) a = b;
  if constexpr (O == Op::kAdd) a += b;
  if constexpr (O == Op::kSub) a -= b;
  if constexpr (O == Op::kMul) a *= b;
  Store(record, a);
  return ReturnSelf(self);
}

}  // namespace Kavren::Value3D
