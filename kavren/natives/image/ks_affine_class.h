// "Affine": the 2D affine transform of six floats, laid out as the
// engine's MGLAffine {a11, a21, a12, a22, a13, a23}. Its methods read and
// write `this` and Affine arguments by member name (so any object with the
// six members works; a missing member reads 0), and Vector2D operands as
// the Vector2D class does (a structure's two floats, else "x" and "y").
#pragma once

#include "common/mirelgl/mgl_affine.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSAffineClass : public KSStructuredPointerClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSStructuredPointerClass::KSStructuredPointerClass;
  void DefineMembers(KSContext* context) override;

  // The six members by name into affine (a missing one is 0).
  static void ReadAffine(KSContext* context, MirelGL::MGLAffine& affine, KSObject* value);
  static void WriteAffine(KSContext* context, KSObject* value, const MirelGL::MGLAffine& affine);
};

}  // namespace Kavren
