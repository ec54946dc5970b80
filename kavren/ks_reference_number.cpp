// Reference numbers: one element of a buffer read and written in place.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_byte_image.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

// The element's value is never kept in the object: the methods below go through GetAddress to the
// buffer's bytes each time, so a change made through one reference is seen by others to the same
// offset.
ZSL_IMPLEMENT_NAMED_CLASS(KSReferenceNumber, "Kavren::KSReferenceNumber")

namespace {


// A single rounded to a 32-bit integer in the current rounding mode; NaN
// and values outside the range give the minimum.
int32_t RoundFloatToInt32(float value) {
  // The NaN test has to come first: a NaN fails both range comparisons and would reach the cast,
  // which is undefined for it.
  if (std::isnan(value)) return INT32_MIN;
  // Widened to double because 2147483647 has no exact float; as a float the limit would become
  // 2147483648 and let that value through to an overflowing cast. 3e9 gives -2147483648, and 2.5
  // gives 2 under the default round-to-even mode.
  double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

// Signed overflow is undefined in C++, so the sum is formed unsigned, where it wraps: the maximum
// plus 1 gives the minimum. The two functions below do the same.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSubtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMultiply(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Plain functions so that they can be passed to Arithmetic next to their integer counterparts.
double RealAdd(double a, double b) { return a + b; }
double RealSubtract(double a, double b) { return a - b; }
double RealMultiply(double a, double b) { return a * b; }

// The shift count is the low 8 bits; 64 to 255 shift everything out.
int64_t ShiftLeft(int64_t v, int64_t count) {
  // C++ leaves shifts of 64 or more undefined, hence the separate answer for them. A count of 256
  // masks to 0 and leaves the value as it is; -1 masks to 255 and gives 0.
  uint32_t n = static_cast<uint32_t>(count) & 255;
  return n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << n);
}
int64_t ShiftRight(int64_t v, int64_t count) {
  uint32_t n = static_cast<uint32_t>(count) & 255;
  // The sign fills from the left, so shifting everything out leaves -1 for a negative value and 0
  // otherwise.
  return n >= 64 ? (v < 0 ? -1 : 0) : v >> n;
}
int64_t ShiftRightUnsigned(int64_t v, int64_t count) {
  uint32_t n = static_cast<uint32_t>(count) & 255;
  return n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) >> n);
}
int64_t BitAnd(int64_t a, int64_t b) { return a & b; }
int64_t BitOr(int64_t a, int64_t b) { return a | b; }
int64_t BitXor(int64_t a, int64_t b) { return a ^ b; }

// Callers such as OpBitNot and BitDecrement-style updates depend on this null check or on their
// own; without a context there is no result object.
KSObject* NewInteger64(KSContext* context, int64_t value) {
  return context ? context->NewInteger(value, kIntegerInt64) : nullptr;
}

// Raises the division error over any pending exception.
KSObject* DivisionByZero(KSContext* context) {
  if (context) context->SetException(context->NewException(kMessageDivisionByZero));
  return nullptr;
}

}  // namespace

// Takes over one reference to the holder without adding its own; the destructor gives it back. A
// caller that wants to keep its reference must add one first, as Clone does.
KSReferenceNumber::KSReferenceNumber(KSClass* cls, KSArrayBuffer* holder, uint64_t offset, int32_t code)
    : KSObject(cls, kKindReferenceNumber, 0), m_nElementType(code), m_pHolder(holder), m_nOffset(offset) {}

KSReferenceNumber::~KSReferenceNumber() { ReleaseWithoutContext(m_pHolder); }

// Takes over the caller's reference to the new holder. The old one is released last, when the
// fields already describe the new target.
void KSReferenceNumber::SetTarget(KSArrayBuffer* holder, uint64_t offset, int32_t code) {
  KSArrayBuffer* old = m_pHolder;
  m_pHolder = holder;
  m_nOffset = offset;
  m_nElementType = code;
  ReleaseWithoutContext(old);
}

uint8_t* KSReferenceNumber::GetAddress() const {
  // Only codes from 0 up to, but not including, kElementObject are looked up; any other code
  // counts as size 0 and gives null, like a missing holder. Callers must test the result before
  // each access.
  uint32_t size = m_nElementType >= 0 && m_nElementType < kElementObject ? GetElementTypeSize(m_nElementType) : 0;
  return m_pHolder && size ? m_pHolder->AddressOf(m_nOffset, size) : nullptr;
}

// Answers false, leaving the value untouched, when the element has no address or an unhandled
// type. The cast to the element's own width decides the sign: the byte FF reads as 255 from a
// uint8 and as -1 from an int8.
bool KSReferenceNumber::ReadInteger(int64_t& value) const {
  const uint8_t* bytes = GetAddress();
  if (!bytes) return false;
  switch (m_nElementType) {
    case kElementUint8: value = bytes[0]; break;
    case kElementInt8: value = static_cast<int8_t>(bytes[0]); break;
    case kElementUint16: value = static_cast<uint16_t>(LoadLittleEndian(bytes, 2)); break;
    case kElementInt16: value = static_cast<int16_t>(LoadLittleEndian(bytes, 2)); break;
    case kElementUint32: value = static_cast<uint32_t>(LoadLittleEndian(bytes, 4)); break;
    case kElementInt32: value = static_cast<int32_t>(LoadLittleEndian(bytes, 4)); break;
    case kElementInt64: value = static_cast<int64_t>(LoadLittleEndian(bytes, 8)); break;
    case kElementFloat32:
      // A float32 is limited to the 32-bit range even though the result is 64 bits wide; a float64
      // uses the 64-bit conversion.
      value = RoundFloatToInt32(FloatOfBits(static_cast<uint32_t>(LoadLittleEndian(bytes, 4))));
      break;
    case kElementFloat64: value = RoundToInt64(DoubleOfBits(LoadLittleEndian(bytes, 8))); break;
    default: return false;
  }
  return true;
}

bool KSReferenceNumber::WriteInteger(int64_t value) {
  uint8_t* bytes = GetAddress();
  if (!bytes) return false;
  switch (m_nElementType) {
    case kElementFloat32: StoreLittleEndian(bytes, 4, BitsOfFloat(static_cast<float>(value))); break;
    case kElementFloat64: StoreLittleEndian(bytes, 8, BitsOfDouble(static_cast<double>(value))); break;
    // Integer elements keep just their low bytes, with no range check: 300 (hex 12C) stored in a
    // uint8 leaves 44.
    default: StoreLittleEndian(bytes, GetElementTypeSize(m_nElementType), static_cast<uint64_t>(value)); break;
  }
  return true;
}

bool KSReferenceNumber::ReadDouble(double& value) const {
  const uint8_t* bytes = GetAddress();
  if (!bytes) return false;
  switch (m_nElementType) {
    case kElementFloat32: value = FloatOfBits(static_cast<uint32_t>(LoadLittleEndian(bytes, 4))); return true;
    case kElementFloat64: value = DoubleOfBits(LoadLittleEndian(bytes, 8)); return true;
    default: break;
  }
  // Integer elements go through ReadInteger. Values beyond 2^53 may lose their low bits here:
  // 9007199254740993 becomes 9007199254740992.
  int64_t integer;
  if (!ReadInteger(integer)) return false;
  value = static_cast<double>(integer);
  return true;
}

bool KSReferenceNumber::WriteDouble(double value) {
  uint8_t* bytes = GetAddress();
  if (!bytes) return false;
  switch (m_nElementType) {
    case kElementFloat32: StoreLittleEndian(bytes, 4, BitsOfFloat(static_cast<float>(value))); return true;
    case kElementFloat64: StoreLittleEndian(bytes, 8, BitsOfDouble(value)); return true;
    // Rounded to 64 bits first, then cut to the element's width by WriteInteger, so 300.0 in a
    // uint8 also leaves 44.
    default: return WriteInteger(RoundToInt64(value));
  }
}

const char16_t* KSReferenceNumber::GetTypeName() { return u"ReferenceNumber"; }

// The answer is this same object with no reference added.
KSObject* KSReferenceNumber::CastToClass(KSClass* cls) {
  return m_pClass && cls && m_pClass->IsDerivedFrom(cls) ? this : nullptr;
}

KSObject* KSReferenceNumber::CastToTypeName(const char16_t* name) {
  if (!name) return nullptr;
  static const char16_t kOwn[] = u"ReferenceNumber";
  // The length is compared first, so a longer name that merely begins with these 15 characters
  // does not match. This name is accepted even without a class; other names need the class chain.
  if (std::char_traits<char16_t>::length(name) == 15 && std::char_traits<char16_t>::compare(name, kOwn, 15) == 0)
    return this;
  return m_pClass && m_pClass->IsDerivedFromName(name) ? this : nullptr;
}

// The two kinds exclude each other: IsNumber is true for floating elements only, so an integer
// element answers false to it. Both go by the type code and work without a holder.
bool KSReferenceNumber::IsInteger() { return !IsFloating(); }
bool KSReferenceNumber::IsNumber() { return IsFloating(); }
bool KSReferenceNumber::IsString() { return false; }
bool KSReferenceNumber::IsObject() { return false; }
bool KSReferenceNumber::AsInteger(int64_t& value) { return ReadInteger(value); }
bool KSReferenceNumber::AsDouble(double& value) { return ReadDouble(value); }

// An element that cannot be read counts as false.
bool KSReferenceNumber::AsBoolean() {
  if (IsFloating()) {
    double value;
    return ReadDouble(value) && value != 0.0;  // a NaN is true
  }
  int64_t value;
  return ReadInteger(value) && value != 0;
}

bool KSReferenceNumber::ToString(SString& text) {
  if (IsFloating()) {
    double value;
    if (!ReadDouble(value)) return false;
    text.SetNumber(value, 0);
    return true;
  }
  int64_t value;
  if (!ReadInteger(value)) return false;
  text.SetInteger(value, 0, 10);
  return true;
}

// Stricter than OpEqual, because the kinds must agree: an int32 element holding 1 does not equal a
// real 1.0 here, while OpEqual compares both as doubles and finds them equal. Null equals a
// reference that has no holder.
bool KSReferenceNumber::Equals(KSObject* other) {
  if (!other) return m_pHolder == nullptr;
  if (other->IsInteger()) {
    int64_t a, b;
    return !IsFloating() && ReadInteger(a) && other->AsInteger(b) && a == b;
  }
  double a, b;
  return IsFloating() && ReadDouble(a) && other->AsDouble(b) && a == b;
}

void KSReferenceNumber::ResetForReuse(KSContext* context) {
  KSArrayBuffer* old = m_pHolder;
  // The field is cleared before the release, so this object no longer points at the buffer while
  // its reference is given back. The element type stays as it was.
  m_pHolder = nullptr;
  m_nOffset = 0;
  ReleaseValue(context, old);
  KSObject::ResetForReuse(context);
}

// The copy refers to the same element, so writing through either one changes both. Duplicate
// instead makes an independent value. The reference added here is the one the constructor takes
// over.
KSObject* KSReferenceNumber::Clone(KSContext*) {
  if (!m_pHolder) return nullptr;
  AddRef(m_pHolder);
  auto* copy = new KSReferenceNumber(m_pClass, m_pHolder, m_nOffset, m_nElementType);
  if (!copy) ReleaseWithoutContext(m_pHolder);
  return copy;
}

KSObject* KSReferenceNumber::Duplicate(KSContext* context) {
  if (!context) return nullptr;
  if (IsFloating()) {
    double value;
    return ReadDouble(value) ? context->NewNumber(value) : nullptr;
  }
  int64_t value;
  return ReadInteger(value) ? NewInteger64(context, value) : nullptr;
}

KSObject* KSReferenceNumber::OpUnaryPlus(KSContext* context) { return Duplicate(context); }

KSObject* KSReferenceNumber::OpNegate(KSContext* context) {
  if (!context) return nullptr;
  if (IsFloating()) {
    double value;
    return ReadDouble(value) ? context->NewNumber(-value) : nullptr;
  }
  int64_t value;
  // Subtracting from 0 with wrapping keeps the 64-bit minimum defined: it negates to itself.
  return ReadInteger(value) ? NewInteger64(context, WrapSubtract(0, value)) : nullptr;
}

KSObject* KSReferenceNumber::OpBitNot(KSContext* context) {
  int64_t value;
  // Works on the widened 64-bit value, so a uint8 holding 5 gives -6, not 250.
  return ReadInteger(value) ? NewInteger64(context, ~value) : nullptr;
}

KSObject* KSReferenceNumber::OpIncrement(KSContext* context) {
  int64_t value;
  if (!ReadInteger(value)) return nullptr;
  // The result is the element as stored (an int8 127 gives -128).
  WriteInteger(WrapAdd(value, 1));
  return ReadInteger(value) ? NewInteger64(context, value) : nullptr;
}

KSObject* KSReferenceNumber::OpDecrement(KSContext* context) {
  int64_t value;
  if (!ReadInteger(value)) return nullptr;
  WriteInteger(WrapSubtract(value, 1));
  // Read back after the store for the same reason as in OpIncrement: a uint8 0 becomes -1, is
  // stored as FF and gives 255.
  return ReadInteger(value) ? NewInteger64(context, value) : nullptr;
}

// Integer arithmetic is used only when both sides are integers; otherwise both are read as
// doubles, so an int32 7 plus 0.5 gives 7.5. The element is not changed, and the integer result is
// 64 bits wide: an int32 2147483647 plus 1 gives 2147483648.
KSObject* KSReferenceNumber::Arithmetic(KSContext* context, KSObject* operand, IntegerOperation integer,
                                        RealOperation real) {
  if (!context || !operand) return nullptr;
  if (!IsFloating() && operand->IsInteger()) {
    int64_t a, b;
    if (!ReadInteger(a) || !operand->AsInteger(b)) return nullptr;
    return NewInteger64(context, integer(a, b));
  }
  double a, b;
  if (!ReadDouble(a) || !operand->AsDouble(b)) return nullptr;
  return context->NewNumber(real(a, b));
}

KSObject* KSReferenceNumber::OpMultiply(KSContext* context, KSObject* operand) {
  return Arithmetic(context, operand, WrapMultiply, RealMultiply);
}
KSObject* KSReferenceNumber::OpAdd(KSContext* context, KSObject* operand) {
  return Arithmetic(context, operand, WrapAdd, RealAdd);
}
KSObject* KSReferenceNumber::OpSubtract(KSContext* context, KSObject* operand) {
  return Arithmetic(context, operand, WrapSubtract, RealSubtract);
}

KSObject* KSReferenceNumber::OpDivide(KSContext* context, KSObject* operand) {
  if (!context || !operand) return nullptr;
  if (!IsFloating() && operand->IsInteger()) {
    int64_t a, b;
    if (!ReadInteger(a) || !operand->AsInteger(b)) return nullptr;
    if (b == 0) return DivisionByZero(context);
    // The minimum divided by -1 wraps to itself.
    return NewInteger64(context, b == -1 ? WrapSubtract(0, a) : a / b);
  }
  double a, b;
  if (!ReadDouble(a) || !operand->AsDouble(b)) return nullptr;
  return context->NewNumber(a / b);
}

KSObject* KSReferenceNumber::OpModulo(KSContext* context, KSObject* operand) {
  int64_t a, b;
  if (!context || !operand || !operand->AsInteger(b)) return nullptr;
  if (!ReadInteger(a)) return nullptr;
  if (b == 0) return DivisionByZero(context);
  // The remainder by -1 is answered directly, since the minimum % -1 is undefined in C++ and can
  // trap. The sign follows the left side: -7 % 3 gives -1.
  return NewInteger64(context, b == -1 ? 0 : a % b);
}

// Both sides are converted to 64-bit integers, whatever the element's width. A uint8 128 shifted
// left by 1 gives 256, and an int8 -1 is sign-extended before an unsigned right shift, so shifting
// it by 60 gives 15.
KSObject* KSReferenceNumber::BitOperation(KSContext* context, KSObject* operand, IntegerOperation operation) {
  int64_t a, b;
  if (!context || !operand || !operand->AsInteger(b) || !ReadInteger(a)) return nullptr;
  return NewInteger64(context, operation(a, b));
}

KSObject* KSReferenceNumber::OpShiftLeft(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, ShiftLeft);
}
KSObject* KSReferenceNumber::OpShiftRight(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, ShiftRight);
}
KSObject* KSReferenceNumber::OpShiftRightUnsigned(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, ShiftRightUnsigned);
}
KSObject* KSReferenceNumber::OpBitAnd(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, BitAnd);
}
KSObject* KSReferenceNumber::OpBitOr(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, BitOr);
}
KSObject* KSReferenceNumber::OpBitXor(KSContext* context, KSObject* operand) {
  return BitOperation(context, operand, BitXor);
}

// Answers -1, 0 or 1 for the order, 2 when a side is missing or cannot be read, and 3 when
// unordered. Callers must sort out 2 and 3 before testing the sign, as both are greater than 0.
int32_t KSReferenceNumber::Compare(KSObject* operand) {
  if (!operand) return 2;
  if (!IsFloating() && operand->IsInteger()) {
    int64_t a, b;
    if (!ReadInteger(a) || !operand->AsInteger(b)) return 2;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  double a, b;
  if (!ReadDouble(a) || !operand->AsDouble(b)) return 2;
  if (a < b) return -1;
  if (a > b) return 1;
  return a == b ? 0 : 3;  // 3: unordered (a NaN)
}

// The 2 is turned into a null result first. Excluding 3 then makes every comparison with a NaN
// false; without that, the tests for greater and greater-or-equal would pass.
#define KS_REFERENCE_COMPARISON(Name, Test)                                    \
  KSObject* KSReferenceNumber::Name(KSContext* context, KSObject* operand) {   \
    int32_t order = Compare(operand);                                          \
    if (order == 2 || !context) return nullptr;                                \
    return context->NewBoolean(order != 3 && (Test) ? 1 : 0);                 \
  }

KS_REFERENCE_COMPARISON(OpEqual, order == 0)
KS_REFERENCE_COMPARISON(OpGreaterEqual, order >= 0)
KS_REFERENCE_COMPARISON(OpGreater, order > 0)
KS_REFERENCE_COMPARISON(OpLessEqual, order <= 0)
KS_REFERENCE_COMPARISON(OpLess, order < 0)

#undef KS_REFERENCE_COMPARISON

KSObject* KSReferenceNumber::OpNotEqual(KSContext* context, KSObject* operand) {
  int32_t order = Compare(operand);
  if (order == 2 || !context) return nullptr;
  // Written apart from the macro because an unordered result must count as not equal: 3 gives true
  // here.
  return context->NewBoolean(order != 0 ? 1 : 0);
}

KSObject* KSReferenceNumber::OpAssign(KSContext* context, KSObject* value) {
  if (!GetAddress()) {
    // An exception already pending is kept, so the first error is the one reported; DivisionByZero
    // replaces it instead.
    if (context && !context->HasException())
      context->ThrowException(u"ヌルポインタへの代入です", u"NullPointerException");
    return nullptr;
  }
  bool written = false;
  if (IsFloating()) {
    double x;
    // The conversion must succeed before anything is written, so a null or unconvertible value
    // leaves the element as it was.
    written = value && value->AsDouble(x) && WriteDouble(x);
  } else if (m_nElementType == kElementInt64 && value && value->IsNumber() && !value->IsInteger()) {
    // A real into a 64-bit element keeps all of its integer part; a
    // Number's own integer conversion would give only its low 32 bits.
    double x;
    written = value->AsDouble(x) && WriteDouble(x);
  } else {
    int64_t v;
    written = value && value->AsInteger(v) && WriteInteger(v);
  }
  if (!written) {
    if (context && !context->HasException()) context->ThrowException(u"バッファへ書き込めないオブジェクトです");
    return nullptr;
  }
  // The result is the reference itself, with one added reference for the caller to release.
  return AddRef(this);
}

}  // namespace Kavren
