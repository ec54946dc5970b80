// What the natives of classes holding a native object share: the receiver
// read with its native object of the expected type (NullPointerException
// when it holds none), and the result setters.
#pragma once
#include <bit>
#include <memory>

#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::NativeFrame {

inline void ThrowNull(LContext& context) {
  context.ThrowException(kNullPointerMessage, kNullPointerClass);
}

// Reads the receiver into object and its native object into native; false
// (after raising NullPointerException) when it holds no T.
template <class T>
bool TakeReceiver(LContext& context, LNativeArguments& arguments, LPtr<LObject>& object, std::shared_ptr<T>& native) {
  object = LPtr<LObject>(arguments.NextObject());
  if (auto* holder = dynamic_cast<LNativeObj*>(object.Ptr()))
    native = std::dynamic_pointer_cast<T>(holder->GetNativeObject());
  if (!native) ThrowNull(context);
  return bool(native);
}

inline void ReturnBoolean(LContext& context, bool value) { context.rval = LValue(typeBoolean, value ? 1 : 0); }
inline void ReturnLong(LContext& context, int64_t value) { context.rval = LValue(typeInt64, uint64_t(value)); }
inline void ReturnDouble(LContext& context, double value) {
  context.rval = LValue(typeDouble, std::bit_cast<uint64_t>(value));
}
inline void ReturnString(LContext& context, const LString& text) { context.rval = LValue(context.NewString(text)); }
// The receiver itself, with one more reference.
inline void ReturnObject(LContext& context, const LPtr<LObject>& object) {
  LObject* p = object.Ptr();
  LPtr<LObject>::AddRef(p);
  context.rval = LValue(p);
}

}  // namespace Vantor::NativeFrame
