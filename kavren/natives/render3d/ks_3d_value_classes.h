// The 3D value structures: "Vector3D" {x, y, z}, "Vector3D4" (derived
// from Vector3D, adding w) in floats, and "Color3D" {rgbMul, rgbAdd}, the
// colour transform of two packed 0xAARRGGBB words.
//
// The records have the layouts of the engine's float values
// (S3DFloatVector, S4DFloatVector, S3DColor), and the methods apply the
// engine operations to them in place. Operands are read by bytes only:
// `this` must be a structure value with the record's size available from
// its position, an argument any buffer value with that many bytes; the
// class of either does not matter.
#pragma once

#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

KS_NATIVE_CLASS(KSVector3DClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSColor3DClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSQuaternionClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSMatrix3DClass, KSStructuredPointerClass)
KS_NATIVE_CLASS(KSMatrix4DClass, KSStructuredPointerClass)

// Vector3D4 derives from the machine's Vector3D class when it is
// initialised: the fields and members are inherited, then "copy", "add"
// and "sub" are dropped for the four-float forms.
class KSVector3D4Class : public KSStructuredPointerClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSStructuredPointerClass::KSStructuredPointerClass;
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;
};

// The structure receiver of these classes: the record when `this` is a
// structure value with size bytes at its position, else null after
// raising "X の this ポインタが有効ではありません" (too short) or
// "this が X ではありません" (no structure value).
uint8_t* Check3DValueThis(KSContext* context, KSObject* self, const char16_t* scriptName, uint32_t size);
// "X.m 関数の引数が不正です"; null for the native to return.
KSObject* RaiseInvalid3DArgument(KSContext* context, const char16_t* scriptName, const char16_t* method);
// A new one-element structure of the class holding a copy of size bytes,
// or null.
KSObject* New3DValue(KSContext* context, const char16_t* scriptName, const void* bytes, uint32_t size);

}  // namespace Kavren
