// Math's constants and functions.
#include "kavren/ks_math.h"

#include <cmath>

#include "kavren/ks_context.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_number.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Gives scripts a set of mathematical constants and functions as members of one class object.
// DefineMembers creates the two constants, then binds each script name to a native function
// through AddNativeFunction. When called, a native reads its arguments as doubles, computes, and
// wraps the outcome in a new number object; rounding alone yields an integer object. The natives
// keep no state between calls and ignore both the user word and the object they are called on.
KS_IMPLEMENT_OWNER_CLASS(KSMathClass, KSClass, "Kavren::KSMathClass")

namespace {

using Args = KSContext::SArgList;

// The count must not be negative: the cast would turn -1 into 4294967295. The fallback 0.0 matches
// the "= 0" defaults in the parameter texts of kRows.
double Arg(KSObject** arguments, int32_t count, uint32_t index) {
  return Args(arguments, static_cast<uint32_t>(count)).GetNumber(index, 0.0);
}

// A null context gives null, though the macro-made callers have already read their arguments by
// then.
KSObject* Result(KSContext* context, double value) { return context ? context->NewNumber(value) : nullptr; }

// Half to even in the double range itself, as the 64-bit rounding does
// inside its range: NaN, infinities and doubles past 2^63 are kept (the
// 64-bit rounding gives INT64_MIN for them), and so is the sign of zero.
double RintOf(double a) { return std::nearbyint(a); }

// A value past the long range gives the nearest end of it (the 64-bit
// rounding gives INT64_MIN for both ends); NaN keeps INT64_MIN.
int64_t RoundOf(double a) {
  // The bound is 2^63, since INT64_MAX has no exact double. The largest double below it, 2^63 -
  // 1024, still fits an int64_t. NaN fails the comparison and goes on to RoundToInt64.
  if (a >= 9223372036854775808.0) return INT64_MAX;
  return RoundToInt64(a);
}

}  // namespace

#define KS_MATH_UNARY(Name, expression)                                                        \
  KSObject* Name(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) { \
    const double a = Arg(arguments, count, 0);                                                 \
    return Result(context, expression);                                                        \
  }
// The expression sees the arguments as a and b, in script order: atan2(1, 0) has y = 1 and x = 0
// and gives pi/2. In max and min a comparison with NaN is false, so b is returned: max(NaN, 1) is
// 1, max(1, NaN) is NaN.
#define KS_MATH_BINARY(Name, expression)                                                       \
  KSObject* Name(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) { \
    const double a = Arg(arguments, count, 0);                                                 \
    const double b = Arg(arguments, count, 1);                                                 \
    return Result(context, expression);                                                        \
  }

KS_MATH_UNARY(MathAbs, std::fabs(a))
KS_MATH_UNARY(MathAcos, std::acos(a))
KS_MATH_UNARY(MathAsin, std::asin(a))
KS_MATH_UNARY(MathAtan, std::atan(a))
KS_MATH_BINARY(MathAtan2, std::atan2(a, b))
KS_MATH_UNARY(MathCos, std::cos(a))
KS_MATH_UNARY(MathSin, std::sin(a))
KS_MATH_UNARY(MathTan, std::tan(a))
KS_MATH_UNARY(MathLog, std::log(a))
KS_MATH_UNARY(MathLog10, std::log10(a))
KS_MATH_BINARY(MathMax, a > b ? a : b)
KS_MATH_BINARY(MathMin, a < b ? a : b)
KS_MATH_BINARY(MathPow, std::pow(a, b))
KS_MATH_UNARY(MathSqrt, std::sqrt(a))
KS_MATH_UNARY(MathFloor, std::floor(a))
KS_MATH_UNARY(MathRint, RintOf(a))

#undef KS_MATH_UNARY
#undef KS_MATH_BINARY

KSObject* MathRound(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  return context ? context->NewInteger(RoundOf(Arg(arguments, count, 0)), 7) : nullptr;
}

void KSMathClass::DefineMembers(KSContext* context) {
  if (!context) return;
  context->CreateNumberMember(this, u"E", std::exp(1.0), kAttributeConst);
  context->CreateNumberMember(this, u"PI", 3.141592653589793, kAttributeConst);
  struct Row {
    const char16_t* name;
    const char16_t* parameters;
    KSNativeFunction function;
  };
  // The order of parameters in each text must match the indexes the native reads, 0 then 1.
  static const Row kRows[] = {
      {u"abs", u"double a = 0", MathAbs},           {u"acos", u"double a = 0", MathAcos},
      {u"asin", u"double a = 0", MathAsin},         {u"atan", u"double a = 0", MathAtan},
      {u"atan2", u"double y = 0, double x = 0", MathAtan2}, {u"cos", u"double a = 0", MathCos},
      {u"sin", u"double a = 0", MathSin},           {u"tan", u"double a = 0", MathTan},
      {u"log", u"double a = 0", MathLog},           {u"log10", u"double a = 0", MathLog10},
      {u"max", u"double a = 0, double b = 0", MathMax}, {u"min", u"double a = 0, double b = 0", MathMin},
      {u"pow", u"double a = 0, double b = 0", MathPow}, {u"sqrt", u"double a = 0", MathSqrt},
      {u"floor", u"double a = 0", MathFloor},       {u"rint", u"double a = 0", MathRint},
  };
  MSystem::SParserErrorTracer tracer;
  // A row whose text fails defines nothing, and the loop goes on to the next.
  for (const Row& row : kRows) AddNativeFunction(context, &tracer, row.name, u"double", row.parameters, row.function, 0);
  // Kept out of the table because its return type is long, while the loop passes double for every
  // row.
  AddNativeFunction(context, &tracer, u"round", u"long", u"double a = 0", MathRound, 0);
}

}  // namespace Kavren
