/*
 * Implements the script's numeric values: a number that is held either as a 32-bit integer or as a
 * double, a boolean, and an integer with a fixed width. Conversions between them go through
 * AsInteger and AsDouble, which answer through a reference and return whether the value could be
 * read. Assignment and comparison ask the other value through these calls, so they need not know
 * its class. RoundToInt64 and CutToIntegerType hold the shared rounding and width rules. Setters
 * answer 0 for success and 1 for a value that did not convert cleanly, while OpAssign answers a
 * new reference to the target, or null when it refuses.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"

#include <cmath>

#include "kavren/ks_context.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSNumber, "Kavren::KSNumber")
ZSL_IMPLEMENT_NAMED_CLASS(KSBoolean, "Kavren::KSBoolean")
ZSL_IMPLEMENT_NAMED_CLASS(KSInteger, "Kavren::KSInteger")

namespace {

// The mask selects the bits that are kept as they are. The sign bit, where there is one, is spread
// over all higher bits; zero turns that off.
struct IntegerTypeRow {
  int32_t bits;
  uint64_t mask;
  uint64_t signBit;
};

// The integer type table, one row per index.
constexpr IntegerTypeRow kIntegerTypes[kIntegerTypeCount] = {
    {1, 0, 1},
    {8, 0x7F, 0x80},
    {8, 0xFF, 0},
    {16, 0x7FFF, 0x8000},
    {16, 0xFFFF, 0},
    {32, 0x7FFFFFFF, 0x80000000},
    {32, 0xFFFFFFFF, 0},
    {64, ~uint64_t{0}, 0},
};

bool SameText(const char16_t* a, const char16_t* b) { return a && SString::CompareText(a, b) == 0; }

}  // namespace

// Wraps a value to a type's width without branching on sign. With the row {8, 0x7F, 0x80}, 200 is
// 0xC8: the mask leaves 0x48, and 0 - 0x80 sets bit 7 and everything above, giving -56. With {8,
// 0xFF, 0}, 300 becomes 44. An index outside the table counts as the 64-bit type.
int64_t CutToIntegerType(int64_t value, int32_t type) {
  if (type < 0 || type >= kIntegerTypeCount) type = kIntegerInt64;
  const IntegerTypeRow& row = kIntegerTypes[type];
  // Unsigned, so that the subtraction from 0 wraps in a defined way.
  uint64_t v = static_cast<uint64_t>(value);
  return static_cast<int64_t>((v & row.mask) | (0 - (v & row.signBit)));
}

int64_t RoundToInt64(double value) {
  // Written as a negated range test so that NaN, which fails both comparisons, is caught too. The
  // upper bound is excluded because 2^63 itself does not fit; casting such a value would be
  // undefined.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
  // Follows the current rounding mode; in the default one, halves go to the even neighbour: 2.5
  // gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(value));
}

// ---------------------------------------------------------------------------
// Number

const char16_t* KSNumber::GetTypeName() { return u"Number"; }
KSObject* KSNumber::CastToTypeName(const char16_t* name) { return SameText(name, u"Number") ? this : nullptr; }
bool KSNumber::IsInteger() { return m_bIntegerMode != 0; }
bool KSNumber::IsNumber() { return true; }
bool KSNumber::IsObject() { return false; }

bool KSNumber::AsInteger(int64_t& value) {
  // A double is rounded and then reduced to its low 32 bits, read as signed: 4294967297.0 gives 1.
  // NaN becomes INT64_MIN, whose low half is 0.
  if (m_bIntegerMode)
    value = m_nValue;
  else
    value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(RoundToInt64(m_dValue))));
  return true;
}

bool KSNumber::AsDouble(double& value) {
  value = m_bIntegerMode ? m_nValue : m_dValue;
  return true;
}

// NaN counts as true; only zero is false.
bool KSNumber::AsBoolean() { return m_bIntegerMode ? m_nValue != 0 : m_dValue != 0.0 || std::isnan(m_dValue); }

bool KSNumber::ToString(SString& text) {
  if (m_bIntegerMode)
    text.SetInteger(m_nValue);
  else
    text.SetNumber(m_dValue, 0);
  return true;
}

bool KSNumber::Equals(KSObject* other) {
  if (!other) return false;
  if (auto* number = ks_cast<KSNumber>(other)) {
    // Two numbers held in different modes are unequal, whatever their values.
    if (number->m_bIntegerMode != m_bIntegerMode) return false;
    return m_bIntegerMode ? number->m_nValue == m_nValue : number->m_dValue == m_dValue;
  }
  double value;
  double mine = m_bIntegerMode ? m_nValue : m_dValue;
  return other->AsDouble(value) && value == mine;
}

int32_t KSNumber::SetInteger(int64_t value) {
  // -2147483648 falls outside this range and is stored through the double path, like larger
  // magnitudes. Beyond 2^53 a double can no longer hold each integer: 9007199254740993 becomes
  // 9007199254740992.
  if (value >= -2147483647 && value <= 2147483647)
    SetInt32(static_cast<int32_t>(value));
  else
    SetDoubleValue(static_cast<double>(value));
  return 0;
}

int32_t KSNumber::SetDouble(double value) {
  SetDoubleValue(value);
  return 0;
}

int32_t KSNumber::SetString(const char16_t* text) {
  bool failed = false;
  // The value is overwritten even when the text fails to parse; only the result tells the caller.
  SetDoubleValue(SString(text ? text : u"").AsNumber(&failed));
  return failed ? 1 : 0;
}

KSObject* KSNumber::Duplicate(KSContext* context) {
  // Going through a double loses nothing, as integer mode holds at most 32 bits.
  double value = m_bIntegerMode ? m_nValue : m_dValue;
  return context ? context->NewNumber(value) : new KSNumber(m_pClass, value);
}

KSObject* KSNumber::OpAssign(KSContext* context, KSObject* value) {
  int64_t integer;
  double real;
  // IsInteger has to be asked first: a number in double mode also answers AsInteger, but rounded,
  // so 1.5 would be stored as 2.
  if (value && value->IsInteger() && value->AsInteger(integer)) {
    // The whole 64-bit value: integer mode within 32 bits, a double beyond.
    SetInteger(integer);
  } else if (value && value->AsDouble(real)) {
    SetDoubleValue(real);
  } else {
    // The target keeps its old value. Without a context, the null result is the only sign of
    // failure.
    if (context) context->ThrowException(kMessageNotANumber);
    return nullptr;
  }
  return AddRef(this);
}

KSObject* KSNumber::CloneForSerialization(KSContext* context) { return Duplicate(context); }

// ---------------------------------------------------------------------------
// Boolean

const char16_t* KSBoolean::GetTypeName() { return u"Boolean"; }

// A boolean passes for a Number as well as for a Boolean.
KSObject* KSBoolean::CastToTypeName(const char16_t* name) {
  return SameText(name, u"Boolean") || SameText(name, u"Number") ? this : nullptr;
}

bool KSBoolean::AsInteger(int64_t& value) {
  // True converts to -1, not 1, and AsDouble agrees with this.
  value = m_nValue ? -1 : 0;
  return true;
}

bool KSBoolean::AsDouble(double& value) {
  value = m_nValue ? -1.0 : 0.0;
  return true;
}

bool KSBoolean::ToString(SString& text) {
  text = m_nValue ? u"true" : u"false";
  return true;
}

bool KSBoolean::Equals(KSObject* other) {
  // The object taken is counted, so it is released only after its value has been read. Only
  // another boolean can be equal, and truth is compared rather than the stored integers.
  KSObject* object = TakeReferredObject(other);
  auto* boolean = ks_cast<KSBoolean>(object);
  bool equal = boolean && (boolean->m_nValue != 0) == (m_nValue != 0);
  ReleaseWithoutContext(object);
  return equal;
}

KSObject* KSBoolean::Duplicate(KSContext* context) {
  return context ? context->NewBoolean(m_nValue != 0) : new KSBoolean(m_pClass, m_nValue != 0);
}

KSObject* KSBoolean::OpAssign(KSContext*, KSObject* value) {
  // No value is refused: null is stored as false, anything else by its own AsBoolean.
  SetInt32(value && value->AsBoolean() ? 1 : 0);
  return AddRef(this);
}

// ---------------------------------------------------------------------------
// Integer

KSInteger::KSInteger(KSClass* cls, int64_t value, int32_t type)
    : KSObject(cls, kKindInteger, 0),
      m_nValue(CutToIntegerType(value, type)),
      m_nType(type >= 0 && type < kIntegerTypeCount ? type : kIntegerInt64) {}

void KSInteger::SetTypeIndex(int32_t type) {
  m_nType = type >= 0 && type < kIntegerTypeCount ? type : kIntegerInt64;
  // Cuts with the index just set, so the order matters. Narrowing is final: 300 cut to {8, 0xFF,
  // 0} is 44 and stays 44 when the type is widened again.
  m_nValue = CutToIntegerType(m_nValue, m_nType);
}

namespace {

// A stray index (as a deserialised one may be) counts as the 64-bit row.
const IntegerTypeRow& RowOf(int32_t type) {
  return kIntegerTypes[type >= 0 && type < kIntegerTypeCount ? type : kIntegerInt64];
}

}  // namespace

bool KSInteger::IsSignedType() const { return RowOf(m_nType).signBit != 0; }
int32_t KSInteger::GetBitCount() const { return RowOf(m_nType).bits; }

const char16_t* KSInteger::GetTypeName() { return u"Integer"; }
KSObject* KSInteger::CastToTypeName(const char16_t* name) { return SameText(name, u"Integer") ? this : nullptr; }
bool KSInteger::IsInteger() { return true; }
bool KSInteger::IsNumber() { return false; }
bool KSInteger::IsObject() { return false; }

bool KSInteger::AsInteger(int64_t& value) {
  value = m_nValue;
  return true;
}

bool KSInteger::AsDouble(double& value) {
  value = static_cast<double>(m_nValue);
  return true;
}

bool KSInteger::AsBoolean() { return m_nValue != 0; }

bool KSInteger::ToString(SString& text) {
  text.SetInteger(m_nValue);
  return true;
}

bool KSInteger::Equals(KSObject* other) {
  if (!other) return false;
  // Compared as 64-bit integers, since doubles would make 9007199254740992 and 9007199254740993
  // equal. The type index plays no part: 5 in 8 bits equals 5 in 64.
  if (other->IsInteger()) {
    int64_t value;
    return other->AsInteger(value) && value == m_nValue;
  }
  double value;
  return other->AsDouble(value) && value == static_cast<double>(m_nValue);
}

int32_t KSInteger::SetInteger(int64_t value) {
  SetValue(value);
  return 0;
}

int32_t KSInteger::SetDouble(double value) {
  int64_t rounded = RoundToInt64(value);
  SetValue(rounded);
  // Reports a lost fraction although the rounded value is stored: 2.5 stores 2 and answers 1. NaN
  // compares unequal to everything and so answers 1 too.
  return static_cast<double>(rounded) != value ? 1 : 0;
}

int32_t KSInteger::SetString(const char16_t* text) {
  bool failed = false;
  SetValue(SString(text ? text : u"").AsInteger(10, true, &failed));
  return failed ? 1 : 0;
}

KSObject* KSInteger::Duplicate(KSContext* context) {
  if (!context) return new KSInteger(m_pClass, m_nValue, m_nType);
  // A copy keeps its integer type whatever the context's options say.
  uint32_t old = context->ModifyOptions(0, 1);
  KSObject* copy = context->NewInteger(m_nValue, m_nType);
  // Puts option bit 0 back only if it was set before; otherwise both arguments are 0 and nothing
  // changes.
  context->ModifyOptions(old & 1, 0);
  return copy;
}

KSObject* KSInteger::OpAssign(KSContext* context, KSObject* value) {
  int64_t integer;
  // Checked before anything is stored, so a refused value leaves this integer as it was.
  if (!value || !value->AsInteger(integer)) {
    if (context) context->ThrowException(kMessageNotAnInteger);
    return nullptr;
  }
  SetValue(integer);
  return AddRef(this);
}

KSObject* KSInteger::CloneForSerialization(KSContext* context) { return Duplicate(context); }

}  // namespace Kavren
