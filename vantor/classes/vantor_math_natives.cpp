// The Math class: static functions over doubles and 64-bit integers, the
// constants PI and E, and a process-wide random generator.
#include "vantor/classes/vantor_math_natives.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

#include "vantor/classes/vantor_standard_classes.h"
#include "platform/calendar.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_class.h"

namespace Vantor {

namespace {

struct MathRandom {
  std::mutex lock;
  std::mt19937 generator;
};

MathRandom& Random() {
  static std::once_flag created;
  static MathRandom* random = nullptr;
  std::call_once(created, [] {
    random = new MathRandom;  // lives to the end of the process
    uint32_t seed = 0;
    if (!platform::CryptoRandom32(&seed)) seed = static_cast<uint32_t>(std::random_device{}());
    random->generator.seed(seed);
  });
  return *random;
}

void ReturnDouble(LContext& context, double value) {
  context.rval = LValue(typeDouble, std::bit_cast<uint64_t>(value));
}
void ReturnLong(LContext& context, int64_t value) { context.rval = LValue(typeInt64, static_cast<uint64_t>(value)); }

// The functions of one double that are the library's own.
template <double (*F)(double)>
void UnaryDouble(LContext& context) {
  LNativeArguments arguments(context);
  ReturnDouble(context, F(arguments.NextDouble()));
}

double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Floor(double x) { return std::floor(x); }
// Halves away from zero.
double Round(double x) { return std::round(x); }

void math_pow(LContext& context) {
  LNativeArguments arguments(context);
  const double x = arguments.NextDouble();
  ReturnDouble(context, std::pow(x, arguments.NextDouble()));
}

void math_atan2(LContext& context) {
  LNativeArguments arguments(context);
  const double y = arguments.NextDouble();
  ReturnDouble(context, std::atan2(y, arguments.NextDouble()));
}

void math_absLong(LContext& context) {
  LNativeArguments arguments(context);
  // Two's complement without overflow: the most negative value stays itself.
  const uint64_t x = static_cast<uint64_t>(arguments.NextInt64());
  ReturnLong(context, static_cast<int64_t>(static_cast<int64_t>(x) < 0 ? 0 - x : x));
}

void math_absDouble(LContext& context) {
  LNativeArguments arguments(context);
  ReturnDouble(context, std::fabs(arguments.NextDouble()));
}

// max and min: the first argument unless the second compares beyond it
// (an ordered comparison, false with a NaN).
void math_maxLong(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t x = arguments.NextInt64(), y = arguments.NextInt64();
  ReturnLong(context, y > x ? y : x);
}

void math_maxDouble(LContext& context) {
  LNativeArguments arguments(context);
  const double x = arguments.NextDouble(), y = arguments.NextDouble();
  ReturnDouble(context, y > x ? y : x);
}

void math_minLong(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t x = arguments.NextInt64(), y = arguments.NextInt64();
  ReturnLong(context, y < x ? y : x);
}

void math_minDouble(LContext& context) {
  LNativeArguments arguments(context);
  const double x = arguments.NextDouble(), y = arguments.NextDouble();
  ReturnDouble(context, x > y ? y : x);
}

// clamp: the low bound first, then the high one, so l > h gives h.
void math_clampLong(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t x = arguments.NextInt64(), l = arguments.NextInt64(), h = arguments.NextInt64();
  const int64_t t = l > x ? l : x;
  ReturnLong(context, t > h ? h : t);
}

void math_clampDouble(LContext& context) {
  LNativeArguments arguments(context);
  const double x = arguments.NextDouble(), l = arguments.NextDouble(), h = arguments.NextDouble();
  const double t = l > x ? l : x;
  ReturnDouble(context, t > h ? h : t);
}

void math_random(LContext& context) {
  LNativeArguments arguments(context);
  const double x = arguments.NextDouble();
  double result = NextMathRandom() * x;
  // r < 1, but r * x may round to x itself: the range stays open at x.
  if (result == x && x != 0 && std::isfinite(x)) result = std::nextafter(x, 0.0);
  ReturnDouble(context, result);
}

constexpr uint32_t ce = 1;  // evaluable at compile time

const LNativeFuncDesc kMathStatics[] = {
    {u"sqrt", UnaryDouble<Sqrt>, ce, u"public static", u"double", u"double x", u"平方根を返します", nullptr},
    {u"pow", math_pow, ce, u"public static", u"double", u"double x, double y", u"x の y 乗を返します", nullptr},
    {u"exp", UnaryDouble<Exp>, ce, u"public static", u"double", u"double x", u"e の x 乗を返します", nullptr},
    {u"log", UnaryDouble<Log>, ce, u"public static", u"double", u"double x", u"自然対数を返します", nullptr},
    {u"log10", UnaryDouble<Log10>, ce, u"public static", u"double", u"double x", u"常用対数を返します", nullptr},
    {u"sin", UnaryDouble<Sin>, ce, u"public static", u"double", u"double x", u"正弦を返します（ラジアン）", nullptr},
    {u"cos", UnaryDouble<Cos>, ce, u"public static", u"double", u"double x", u"余弦を返します", nullptr},
    {u"tan", UnaryDouble<Tan>, ce, u"public static", u"double", u"double x", u"正接を返します", nullptr},
    {u"asin", UnaryDouble<Asin>, ce, u"public static", u"double", u"double x", u"逆正弦を返します", nullptr},
    {u"acos", UnaryDouble<Acos>, ce, u"public static", u"double", u"double x", u"逆余弦を返します", nullptr},
    {u"atan", UnaryDouble<Atan>, ce, u"public static", u"double", u"double x", u"逆正接を返します", nullptr},
    {u"atan2", math_atan2, ce, u"public static", u"double", u"double y, double x",
     u"(x, y) の象限で y/x の逆正接を返します", nullptr},
    {u"floor", UnaryDouble<Floor>, ce, u"public static", u"double", u"double x", u"x 以下の最大の整数値を返します",
     nullptr},
    {u"round", UnaryDouble<Round>, ce, u"public static", u"double", u"double x",
     u"最も近い整数値を返します（0.5 は 0 から遠い方へ）", nullptr},
    {u"abs", math_absLong, ce, u"public static", u"long", u"long x", u"絶対値を返します", nullptr},
    {u"abs", math_absDouble, ce, u"public static", u"double", u"double x", u"絶対値を返します", nullptr},
    {u"max", math_maxLong, ce, u"public static", u"long", u"long x, long y", u"大きい方を返します", nullptr},
    {u"max", math_maxDouble, ce, u"public static", u"double", u"double x, double y", u"大きい方を返します", nullptr},
    {u"min", math_minLong, ce, u"public static", u"long", u"long x, long y", u"小さい方を返します", nullptr},
    {u"min", math_minDouble, ce, u"public static", u"double", u"double x, double y", u"小さい方を返します", nullptr},
    {u"clamp", math_clampLong, ce, u"public static", u"long", u"long x, long l, long h",
     u"x を [l, h] の範囲に収めます", nullptr},
    {u"clamp", math_clampDouble, ce, u"public static", u"double", u"double x, double l, double h",
     u"x を [l, h] の範囲に収めます", nullptr},
    {u"random", math_random, 0, u"public static", u"double", u"double x", u"[0, x) の一様乱数を返します", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

const LNativeVariableDesc kMathVariables[] = {
    {u"PI", u"public static const", u"double", u"3.14159265358979323846", nullptr, u"円周率"},
    {u"E", u"public static const", u"double", u"2.71828182845904523536", nullptr, u"自然対数の底"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

double NextMathRandom() {
  MathRandom& random = Random();
  std::lock_guard<std::mutex> hold(random.lock);
  const uint32_t u1 = static_cast<uint32_t>(random.generator());
  const uint32_t u2 = static_cast<uint32_t>(random.generator());
  return (static_cast<double>(u2) * 2097152.0 + static_cast<double>(u1 >> 11)) * (1.0 / 9007199254740992.0);
}

void SeedMathRandom(uint32_t seed) {
  MathRandom& random = Random();
  std::lock_guard<std::mutex> hold(random.lock);
  random.generator.seed(seed);
}

void LMathClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{nullptr, kMathStatics, kMathVariables, nullptr, nullptr});
}

}  // namespace Vantor
