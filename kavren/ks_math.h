// The script class "Math": the constants E and PI and the static functions
// of double arithmetic. The functions are named so that a compiler can
// recognise them by their entries.
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"
#include "kavren/ks_object.h"

namespace Kavren {

class KSMathClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSMathClass(KSClass* cls, const char16_t* name = u"Math", uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

#define KS_MATH_FUNCTION(Name) \
  KSObject* Name(KSContext* context, uintptr_t data, KSObject* self, KSObject** arguments, int32_t count);
KS_MATH_FUNCTION(MathAbs)
KS_MATH_FUNCTION(MathAcos)
KS_MATH_FUNCTION(MathAsin)
KS_MATH_FUNCTION(MathAtan)
KS_MATH_FUNCTION(MathAtan2)
KS_MATH_FUNCTION(MathCos)
KS_MATH_FUNCTION(MathSin)
KS_MATH_FUNCTION(MathTan)
KS_MATH_FUNCTION(MathLog)
KS_MATH_FUNCTION(MathLog10)
KS_MATH_FUNCTION(MathMax)
KS_MATH_FUNCTION(MathMin)
KS_MATH_FUNCTION(MathPow)
KS_MATH_FUNCTION(MathSqrt)
KS_MATH_FUNCTION(MathFloor)
KS_MATH_FUNCTION(MathRint)
KS_MATH_FUNCTION(MathRound)
#undef KS_MATH_FUNCTION

}  // namespace Kavren
