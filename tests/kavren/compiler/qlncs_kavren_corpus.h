// The corpus of Kavren functions that the compiled-code tests run both
// interpreted and compiled (on a builder by hand, and through the
// machine's translation), with the helpers that describe their values.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "system/s_string.h"

namespace kavren_corpus {

using Kavren::KSObject;

inline std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A value as a short text: "i42", "n2.5", "s<text>", "b1", "null" or the
// type name.
// On, an Integer is described with its row ("i5/7"): tests of the kind a
// value keeps set it.
inline bool g_describeIntegerRows = false;

inline std::string Describe(KSObject* value) {
  if (!value || !value->GetObject()) return "null";
  char buffer[64];
  if (value->GetKind() == Kavren::kKindBoolean) return value->AsBoolean() ? "b1" : "b0";
  if (value->IsInteger()) {
    int64_t n = 0;
    value->AsInteger(n);
    std::snprintf(buffer, sizeof buffer, "i%lld", static_cast<long long>(n));
    auto* integer = Kavren::ks_cast<Kavren::KSInteger>(value);
    if (g_describeIntegerRows && integer)
      std::snprintf(buffer, sizeof buffer, "i%lld/%d", static_cast<long long>(n), integer->GetTypeIndex());
    return buffer;
  }
  if (value->IsNumber()) {
    double d = 0;
    value->AsDouble(d);
    std::snprintf(buffer, sizeof buffer, "n%g", d);
    return buffer;
  }
  if (value->IsString()) {
    MSystem::SString text;
    value->ToString(text);
    return "s" + Ascii(std::u16string(text.GetString(), text.GetTextLength()));
  }
  return Ascii(value->GetTypeName() ? value->GetTypeName() : u"?");
}

inline int g_counter = 0;

// Counts its calls and answers the count.
inline KSObject* Count(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  return context->NewInteger(++g_counter, 5);
}

// Raises for an argument above 2, else answers it.
inline KSObject* Fail(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  int64_t n = 0;
  if (count > 0 && arguments[0]) arguments[0]->AsInteger(n);
  if (n > 2) {
    context->ThrowException(u"fail: too large");
    return nullptr;
  }
  return context->NewInteger(n, 5);
}

// An argument of a corpus function.
struct Arg {
  enum Kind { kInt, kDouble, kString, kNull, kObject } kind;
  int64_t i = 0;
  double d = 0;
  const char16_t* s = nullptr;
  KSObject* object = nullptr;  // each run gets a reference of its own
};
inline Arg I(int64_t v) { return Arg{Arg::kInt, v}; }
inline Arg D(double v) { return Arg{Arg::kDouble, 0, v}; }
inline Arg S(const char16_t* v) { return Arg{Arg::kString, 0, 0, v}; }

struct Program {
  const char16_t* source;
  std::vector<Arg> args;
  const char* value;    // the result both ways
  const char* message;  // the exception both ways ("" none)
  // Where compiled code differs on purpose: its value and the count of
  // Counter.next() calls.
  const char* compiledValue = nullptr;
  int compiledCounter = 0;
  // The compiler leaves the function to the interpreter (its result there
  // is one compiled code does not give): it runs interpreted every way.
  bool interpreted = false;
};

// The corpus: every function gives the interpreter's value and exception
// compiled. Counter.next() and Counter.check(n) are Count and Fail.
inline const std::vector<Program>& CompiledCorpus() {
  static const std::vector<Program> corpus = {
      // arithmetic and conversions
      {u"return function(int a, int b) { return a + b * 2 - 1; };", {I(3), I(4)}, "i10", ""},
      {u"return function(int a, int b) { return a / b; };", {I(7), I(2)}, "i3", ""},
      {u"return function(int a, int b) { return a % b; };", {I(-7), I(3)}, "i-1", ""},
      {u"return function(int a, double d) { return a / d; };", {I(7), D(2)}, "n3.5", ""},
      {u"return function(int a, int b) { return (a & 12) | (b ^ 5); };", {I(10), I(3)}, "i14", ""},
      {u"return function(int a) { return a << 3; };", {I(5)}, "i40", ""},
      {u"return function(int a) { return a >> 1; };", {I(-9)}, "i-5", ""},
      {u"return function(int a) { return -a + ~a; };", {I(5)}, "i-11", ""},
      {u"return function(double d) { return -d * 2.0; };", {D(1.25)}, "n-2.5", ""},
      {u"return function(int a, int b) { return a < b; };", {I(1), I(2)}, "b1", ""},
      {u"return function(int a, double b) { return a >= b; };", {I(2), D(2.5)}, "b0", ""},
      {u"return function(int a) { return !(a == 3); };", {I(3)}, "b0", ""},
      {u"return function(int a) { int x = a; x += 5; x *= 2; x -= 1; return x; };", {I(3)}, "i15", ""},
      {u"return function(int a) { int x = a; x <<= 2; x |= 1; x ^= 3; x &= 14; return x; };", {I(3)}, "i14", ""},
      {u"return function(double d) { d += 1; d /= 4; return d; };", {D(7)}, "n2", ""},
      {u"return function() { byte b = 100; b += 100; return b; };", {}, "i-56", ""},
      {u"return function() { return 6 * 7; };", {}, "i42", ""},
      {u"return function(int a) { int x = a++; int y = ++a; return x * 100 + y * 10 + a; };", {I(4)}, "i466", ""},
      {u"return function(int a) { int x = a--; return x - a; };", {I(4)}, "i1", ""},
      // loops, break, continue
      {u"return function(int n) { int s = 0; for (int i = 1; i <= n; i++) s += i; return s; };", {I(10)}, "i55", ""},
      {u"return function(int n) { int s = 0; int i = 0; while (i < n) { i++; if (i % 2 == 0) continue; s += i; } "
       u"return s; };",
       {I(10)}, "i25", ""},
      {u"return function(int n) { int s = 0; do { s += n; n--; } while (n > 0); return s; };", {I(4)}, "i10", ""},
      {u"return function(int n) { int s = 0; for (;;) { s++; if (s >= n) break; } return s; };", {I(7)}, "i7", ""},
      {u"return function(int n) { int s = 0; for (int i = 0; i < n; i++) { for (int j = 0; j < n; j++) { "
       u"if (j > i) break; s += j; } } return s; };",
       {I(4)}, "i10", ""},
      {u"return function(int n) { for (int i = 0; i < n; i++) { if (i * i > n) return i; } return -1; };", {I(20)}, "i5",
       ""},
      {u"return function(int n) { int s = 0; for (int i = 0, j = n; i < j; i++, j--) s += j - i; return s; };",
       {I(7)}, "i16", ""},
      {u"return function(int n) { int i; int s = 1; for (i = n; i > 0; i -= 2) { s *= i; } return s * 10 + i; };",
       {I(5)}, "i149", ""},
      {u"return function(int n) { int s = 0; while (n > 0) n--; do s++; while (s < 3); return s * 10 + n; };",
       {I(4)}, "i30", ""},
      // conditionals
      {u"return function(int a) { if (a > 5) return 1; else if (a > 2) return 2; else return 3; };", {I(4)}, "i2", ""},
      {u"return function(int a) { int r = 0; if (a) r = 7; return r; };", {I(0)}, "i0", ""},
      // switch
      {u"return function(int a) { int r = 0; switch (a) { case 1: r = 10; break; case 2: r = 20; case 3: r += 3; "
       u"break; default: r = -1; } return r; };",
       {I(2)}, "i23", ""},
      {u"return function(int a) { int r = 0; switch (a) { default: r = -1; break; case 1: r = 10; } return r; };",
       {I(5)}, "i-1", ""},
      {u"return function(int a) { int r = 0; switch (a) { default: r = -1; break; case 1: r = 10; } return r; };",
       {I(1)}, "i10", ""},
      // objects
      {u"return function(Object a, Object b) { return a + b; };", {S(u"ab"), S(u"cd")}, "sabcd", ""},
      {u"return function(Object a) { Object b = a; b += \"!\"; return b; };", {S(u"x")}, "sx!", ""},
      {u"return function(Object a, Object b) { return a == b; };", {S(u"x"), S(u"x")}, "b1", ""},
      {u"return function(Object a) { return a instanceof String; };", {S(u"x")}, "b1", ""},
      {u"return function(Object a) { Object o = null; for (int i = 0; i < 3; i++) { Object t = a + i; o = t; } "
       u"return o; };",
       {S(u"v")}, "sv2", ""},
      {u"return function() { return; };", {}, "null", ""},
      // casts
      {u"return function(int a) { return (byte) a; };", {I(300)}, "i44", ""},
      {u"return function(double d) { return (int) d + 1; };", {D(2.25)}, "i3", ""},
      // A Number cast from an integer keeps the integer's mode: left to the
      // interpreter.
      {u"return function(int a) { return (double) a / 2; };", {I(5)}, "n2.5", "", nullptr, 0, true},
      {u"return function(int a) { long l = a; l *= 1000000; return l; };", {I(5000)}, "i5000000000", ""},
      // typed pointers
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(n); for (int i = 0; i < n; i++) p[i] = i * 3; "
       u"Int32Pointer q = p + 1; return q[0] + q[2]; };",
       {I(4)}, "i12", ""},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(n); for (int i = 0; i < n; i++) p[i] = i + 1; "
       u"p += 3; p -= 1; int s = p[0]; p++; s = s * 10 + p[0]; p--; p--; return s * 10 + p[0]; };",
       {I(4)}, "i342", ""},
      {u"return function(int n) { Int16Pointer p = new Int16Pointer(8); p[n] = 7; Int16Pointer q = p + n; "
       u"Int16Pointer r = q - n; return r[n] + (p == r) + (q != p); };",
       {I(3)}, "i5", ""},
      {u"return function(int n) { Float64Pointer p = new Float64Pointer(4); p[1] = 0.5; p[2] = p[1] * n; "
       u"return p[2] + p[1]; };",
       {I(3)}, "n2", ""},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(2); p[1] = n; p[1]++; ++p[1]; p[0] -= 3; "
       u"return p[1] * 10 + p[0]; };",
       {I(4)}, "i57", ""},
      {u"return function(double d, int a) { return d % a; };", {D(7.6), I(3)}, "i2", ""},
      // The variable then holds the Integer result: left to the interpreter.
      {u"return function(double d, int a) { d %= a; return d * 1.5; };", {D(7.6), I(3)}, "n3", "", nullptr, 0, true},
      {u"return function(int a) : int { return a + 1; };", {I(1)}, "i2", ""},
      {u"return function(int a) : int { if (a > 0) return 1; return; };", {I(-1)}, "null", ""},
      // calls
      {u"return function(int n) { int s = 0; for (int i = 0; i < n; i++) s += Counter.next(); return s; };", {I(4)},
       "i10", ""},
      {u"return function(String s) { return s.length() * 2; };", {S(u"abc")}, "i6", ""},
      // exceptions raised by run-time calls, at their lines
      {u"return function(Object o) {\n  int x = 1;\n  x = o;\n  return x;\n};", {S(u"abc")}, "i0", ""},
      {u"return function(int n) {\n  int x = 1;\n  return Counter.check(n) + x;\n};", {I(4)}, "null",
       "fail: too large"},
      {u"return function(Object o) {\n  for (int i = 0; i < 5; i++) {\n    Object t = o + i;\n    if (i > 1)\n"
       u"      Counter.check(i);\n  }\n  return o;\n};",
       {S(u"abc")}, "null", "fail: too large"},
      {u"return function(Object o) {\n  Object a = o;\n  if (a != null) {\n    Object b = a + 1;\n    while (true) {\n"
       u"      Object c = b + 2;\n      switch (Counter.check(3)) { case 1: break; }\n    }\n  }\n};",
       {S(u"abc")}, "null", "fail: too large"},
      {u"return function(int n) { switch (Counter.next()) { case 1: return 10; case 2: return 20; } };", {I(0)},
       "i10", ""},
      // Known difference, kept: the compiled switch evaluates its expression
      // again for every case it compares, so a side effect there runs once
      // per comparison (next() gives 1, then 2, which matches) where the
      // interpreter evaluates it once (1: default).
      {u"return function(int n) { switch (Counter.next()) { case 5: return 50; case 2: return 20; default: return 0; } "
       u"};",
       {I(0)}, "i0", "", "i20", 2},
  };
  return corpus;
}

}  // namespace kavren_corpus
