// The operators, serialised forms and XML forms of Number, Integer and
// Boolean. Integer arithmetic wraps on unsigned 64 bits, so no operand
// pair is undefined behaviour; results come from the context's creation
// operations (and so from its recycle caches).
#include <cmath>
#include <cstring>
#include <limits>

#include "kavren/ks_byte_image.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "kavren/ks_string.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace Kavren {

using MSystem::SString;

namespace {


int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSubtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMultiply(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The shift count is the low 8 bits; 64 to 255 shift everything out.
int64_t ShiftLeft(int64_t v, int64_t count) {
  uint32_t n = static_cast<uint32_t>(count) & 255;
  return n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << n);
}
int64_t ShiftRight(int64_t v, int64_t count) {
  uint32_t n = static_cast<uint32_t>(count) & 255;
  return n >= 64 ? (v < 0 ? -1 : 0) : v >> n;
}
int64_t ShiftRightUnsigned(int64_t v, int64_t count) {
  uint32_t n = static_cast<uint32_t>(count) & 255;
  return n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) >> n);
}

bool OperandInteger(KSObject* operand, int64_t& value) { return operand && operand->AsInteger(value); }
bool OperandDouble(KSObject* operand, double& value) { return operand && operand->AsDouble(value); }
bool OperandIsInteger(KSObject* operand) { return operand && operand->IsInteger(); }

KSObject* NewBooleanOf(KSContext* context, bool truth) {
  return context ? context->NewBoolean(truth ? 1 : 0) : nullptr;
}
KSObject* NewInteger64(KSContext* context, int64_t value) {
  return context ? context->NewInteger(value, kIntegerInt64) : nullptr;
}
KSObject* NewDouble(KSContext* context, double value) { return context ? context->NewNumber(value) : nullptr; }

// This value's text followed by the operand's; null when the operand has
// none or the result is too long (beyond the cap, or more than the heap
// gives: the buffer is reserved first, as a refused growth ends the process).
KSObject* ConcatenateText(KSContext* context, KSObject* self, KSObject* operand) {
  SString left;
  SString right;
  if (!context || !self->ToString(left) || !operand->ToString(right)) return nullptr;
  int64_t total = int64_t{left.GetTextLength()} + right.GetTextLength();
  if (total > kMaxStringUnits || !KSCompileBudget::Take(static_cast<uint64_t>(total))) return nullptr;
  KSObject* result = context->NewString(nullptr);
  auto* string = ks_cast<KSString>(result);
  if (!string || !string->GetText().TryReserve(static_cast<uint32_t>(total) + 1)) {
    context->ReleaseObject(result);
    return nullptr;
  }
  // Up to a zero unit, as the text was handed on before.
  string->GetText().SetString(left.GetString());
  string->GetText() += right.GetString();
  return result;
}

enum class Compare { kEqual, kNotEqual, kGreaterEqual, kGreater, kLessEqual, kLess };

template <class T>
bool Test(Compare how, T a, T b) {
  switch (how) {
    case Compare::kEqual:
      return a == b;
    case Compare::kNotEqual:
      return a != b;
    case Compare::kGreaterEqual:
      return a >= b;
    case Compare::kGreater:
      return a > b;
    case Compare::kLessEqual:
      return a <= b;
    case Compare::kLess:
      return a < b;
  }
  return false;
}

bool ReadExactly(MSystem::SFileInterface* file, uint8_t* bytes, uint32_t count) {
  return file && file->Read(bytes, count) == count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Number (and Boolean, which inherits all but assignment)

namespace {

KSObject* CompareNumber(KSContext* context, KSNumber* self, KSObject* operand, int32_t stored, Compare how) {
  if (self->IsIntegerMode() && OperandIsInteger(operand)) {
    int64_t w;
    if (!operand->AsInteger(w)) return nullptr;
    return NewBooleanOf(context, Test<int64_t>(how, stored, w));
  }
  double a;
  double b;
  if (!self->AsDouble(a) || !OperandDouble(operand, b)) return nullptr;
  return NewBooleanOf(context, Test<double>(how, a, b));
}

}  // namespace

KSObject* KSNumber::OpUnaryPlus(KSContext* context) { return Duplicate(context); }

KSObject* KSNumber::OpNegate(KSContext* context) {
  if (m_bIntegerMode) return NewInteger64(context, -int64_t{m_nValue});
  return NewDouble(context, -m_dValue);
}

KSObject* KSNumber::OpBitNot(KSContext* context) {
  int64_t v;
  AsInteger(v);
  return NewInteger64(context, ~int64_t{Low32(v)});
}

KSObject* KSNumber::OpIncrement(KSContext*) {
  int64_t v;
  AsInteger(v);
  SetInt32(static_cast<int32_t>(static_cast<uint32_t>(v) + 1u));
  return AddRef(this);
}

KSObject* KSNumber::OpDecrement(KSContext*) {
  int64_t v;
  AsInteger(v);
  SetInt32(static_cast<int32_t>(static_cast<uint32_t>(v) - 1u));
  return AddRef(this);
}

KSObject* KSNumber::OpMultiply(KSContext* context, KSObject* operand) {
  if (m_bIntegerMode && OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapMultiply(m_nValue, w)) : nullptr;
  }
  double a;
  double b;
  if (!AsDouble(a) || !OperandDouble(operand, b)) return nullptr;
  return NewDouble(context, a * b);
}

KSObject* KSNumber::OpDivide(KSContext* context, KSObject* operand) {
  double a;
  double b;
  if (!AsDouble(a) || !OperandDouble(operand, b)) return nullptr;
  return NewDouble(context, a / b);
}

KSObject* KSNumber::OpModulo(KSContext* context, KSObject* operand) {
  int64_t a;
  int64_t b;
  if (!AsInteger(a) || !OperandInteger(operand, b)) return nullptr;
  if (b == 0) {
    // Replaces an exception that is pending.
    if (context) context->SetException(context->NewException(kMessageDivisionByZero));
    return nullptr;
  }
  return NewInteger64(context, b == -1 ? 0 : a % b);
}

KSObject* KSNumber::OpAdd(KSContext* context, KSObject* operand) {
  if (m_bIntegerMode && OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapAdd(m_nValue, w)) : nullptr;
  }
  if (operand && operand->IsString()) return ConcatenateText(context, this, operand);
  double a;
  double b;
  if (!AsDouble(a) || !OperandDouble(operand, b)) return nullptr;
  return NewDouble(context, a + b);
}

KSObject* KSNumber::OpSubtract(KSContext* context, KSObject* operand) {
  if (m_bIntegerMode && OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapSubtract(m_nValue, w)) : nullptr;
  }
  double a;
  double b;
  if (!AsDouble(a) || !OperandDouble(operand, b)) return nullptr;
  return NewDouble(context, a - b);
}

#define KS_NUMBER_INTEGER_OPERATOR(Name, expression)                  \
  KSObject* KSNumber::Name(KSContext* context, KSObject* operand) {   \
    int64_t a;                                                        \
    int64_t b;                                                        \
    if (!AsInteger(a) || !OperandInteger(operand, b)) return nullptr; \
    return NewInteger64(context, expression);                         \
  }
KS_NUMBER_INTEGER_OPERATOR(OpShiftLeft, ShiftLeft(a, b))
KS_NUMBER_INTEGER_OPERATOR(OpShiftRight, ShiftRight(a, b))
KS_NUMBER_INTEGER_OPERATOR(OpShiftRightUnsigned, ShiftRightUnsigned(a, b))
KS_NUMBER_INTEGER_OPERATOR(OpBitAnd, a& b)
KS_NUMBER_INTEGER_OPERATOR(OpBitOr, a | b)
KS_NUMBER_INTEGER_OPERATOR(OpBitXor, a ^ b)
#undef KS_NUMBER_INTEGER_OPERATOR

KSObject* KSNumber::OpEqual(KSContext* c, KSObject* o) { return CompareNumber(c, this, o, m_nValue, Compare::kEqual); }
KSObject* KSNumber::OpNotEqual(KSContext* c, KSObject* o) {
  return CompareNumber(c, this, o, m_nValue, Compare::kNotEqual);
}
KSObject* KSNumber::OpGreaterEqual(KSContext* c, KSObject* o) {
  return CompareNumber(c, this, o, m_nValue, Compare::kGreaterEqual);
}
KSObject* KSNumber::OpGreater(KSContext* c, KSObject* o) {
  return CompareNumber(c, this, o, m_nValue, Compare::kGreater);
}
KSObject* KSNumber::OpLessEqual(KSContext* c, KSObject* o) {
  return CompareNumber(c, this, o, m_nValue, Compare::kLessEqual);
}
KSObject* KSNumber::OpLess(KSContext* c, KSObject* o) { return CompareNumber(c, this, o, m_nValue, Compare::kLess); }

int32_t KSNumber::SerializeObject(KSContext*, MSystem::SFileInterface* file) {
  if (!file) return 1;
  uint8_t bytes[9];
  bytes[0] = m_bIntegerMode ? 1 : 0;
  uint32_t size = 5;
  if (m_bIntegerMode) {
    StoreLittleEndian(bytes + 1, 4, static_cast<uint32_t>(m_nValue));
  } else {
    StoreLittleEndian(bytes + 1, 8, BitsOfDouble(m_dValue));
    size = 9;
  }
  return file->Write(bytes, size) == size ? 0 : 1;
}

int32_t KSNumber::DeserializeObject(KSContext*, MSystem::SFileInterface* file) {
  uint8_t bytes[8];
  if (!ReadExactly(file, bytes, 1)) return 1;
  if (bytes[0] != 0) {
    if (!ReadExactly(file, bytes, 4)) return 1;
    SetInt32(static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(bytes, 4))));
  } else {
    if (!ReadExactly(file, bytes, 8)) return 1;
    SetDoubleValue(DoubleOfBits(LoadLittleEndian(bytes, 8)));
  }
  return 0;
}

int32_t KSNumber::SerializeToXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  if (m_bIntegerMode) {
    element->SetAttrString(u"type", u"int32");
    element->SetAttrInteger(u"int32", m_nValue);
  } else {
    element->SetAttrString(u"type", u"double");
    element->SetAttrReal(u"double", m_dValue);
  }
  return 0;
}

namespace {

// The words the text writer gives a real that is no finite number; the
// decimal reader takes none of them.
bool ReadNonFiniteWord(const MSystem::SString* text, double& value) {
  if (!text) return false;
  if (text->Compare(u"NAN") == 0)
    value = std::numeric_limits<double>::quiet_NaN();
  else if (text->Compare(u"INF") == 0)
    value = std::numeric_limits<double>::infinity();
  else if (text->Compare(u"-INF") == 0)
    value = -std::numeric_limits<double>::infinity();
  else
    return false;
  return true;
}

}  // namespace

int32_t KSNumber::DeserializeFromXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  if (element->GetAttrString(u"type", u"").Compare(u"int32") == 0) {
    SetInt32(Low32(element->GetAttrInteger(u"int32", 0)));
    return 0;
  }
  double value = 0.0;
  if (!ReadNonFiniteWord(element->GetAttribute(u"double"), value)) value = element->GetAttrReal(u"double", 0.0);
  SetDoubleValue(value);
  return 0;
}

int32_t KSNumber::CopyMembersFrom(KSContext* context, KSObject* source) {
  KSObject::ReleaseValue(context, OpAssign(context, source));
  return 0;
}

int32_t KSBoolean::SerializeToXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  element->SetAttrString(u"boolean", m_nValue ? u"true" : u"false");
  return 0;
}

int32_t KSBoolean::DeserializeObject(KSContext* context, MSystem::SFileInterface* file) {
  int32_t result = KSNumber::DeserializeObject(context, file);
  // A body in double mode, or with another integer than 0 or 1, would
  // leave a Boolean whose text, truth and integer disagree.
  SetInt32(KSNumber::AsBoolean() ? 1 : 0);
  return result;
}

int32_t KSBoolean::DeserializeFromXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  SString* text = element->GetAttribute(u"boolean");
  SetInt32(text && text->Compare(u"true") == 0 ? 1 : 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Integer

namespace {

KSObject* CompareInteger(KSContext* context, int64_t v, KSObject* operand, Compare how) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    if (!operand->AsInteger(w)) return nullptr;
    return NewBooleanOf(context, Test<int64_t>(how, v, w));
  }
  double b;
  if (!OperandDouble(operand, b)) return nullptr;
  return NewBooleanOf(context, Test<double>(how, static_cast<double>(v), b));
}

}  // namespace

KSObject* KSInteger::OpUnaryPlus(KSContext* context) { return Duplicate(context); }

KSObject* KSInteger::OpNegate(KSContext* context) {
  return context ? context->NewInteger(WrapSubtract(0, m_nValue), m_nType) : nullptr;
}

KSObject* KSInteger::OpBitNot(KSContext* context) {
  return context ? context->NewInteger(~m_nValue, m_nType) : nullptr;
}

KSObject* KSInteger::OpIncrement(KSContext*) {
  SetValue(WrapAdd(m_nValue, 1));
  return AddRef(this);
}

KSObject* KSInteger::OpDecrement(KSContext*) {
  SetValue(WrapSubtract(m_nValue, 1));
  return AddRef(this);
}

KSObject* KSInteger::OpMultiply(KSContext* context, KSObject* operand) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapMultiply(m_nValue, w)) : nullptr;
  }
  double b;
  return OperandDouble(operand, b) ? NewDouble(context, static_cast<double>(m_nValue) * b) : nullptr;
}

KSObject* KSInteger::OpDivide(KSContext* context, KSObject* operand) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    if (!operand->AsInteger(w)) return nullptr;
    if (w == 0) {
      if (context) context->ThrowException(kMessageDivisionByZero);
      return nullptr;
    }
    // The minimum divided by -1 wraps to itself.
    return NewInteger64(context, w == -1 ? WrapSubtract(0, m_nValue) : m_nValue / w);
  }
  double b;
  return OperandDouble(operand, b) ? NewDouble(context, static_cast<double>(m_nValue) / b) : nullptr;
}

KSObject* KSInteger::OpModulo(KSContext* context, KSObject* operand) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    if (!operand->AsInteger(w)) return nullptr;
    if (w == 0) {
      if (context) context->ThrowException(kMessageDivisionByZero);
      return nullptr;
    }
    return NewInteger64(context, w == -1 ? 0 : m_nValue % w);
  }
  double b;
  return OperandDouble(operand, b) ? NewDouble(context, std::fmod(static_cast<double>(m_nValue), b)) : nullptr;
}

KSObject* KSInteger::OpAdd(KSContext* context, KSObject* operand) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapAdd(m_nValue, w)) : nullptr;
  }
  if (operand && operand->IsString()) return ConcatenateText(context, this, operand);
  double b;
  return OperandDouble(operand, b) ? NewDouble(context, static_cast<double>(m_nValue) + b) : nullptr;
}

KSObject* KSInteger::OpSubtract(KSContext* context, KSObject* operand) {
  if (OperandIsInteger(operand)) {
    int64_t w;
    return operand->AsInteger(w) ? NewInteger64(context, WrapSubtract(m_nValue, w)) : nullptr;
  }
  double b;
  return OperandDouble(operand, b) ? NewDouble(context, static_cast<double>(m_nValue) - b) : nullptr;
}

#define KS_INTEGER_BIT_OPERATOR(Name, expression)                    \
  KSObject* KSInteger::Name(KSContext* context, KSObject* operand) { \
    int64_t a = m_nValue;                                            \
    int64_t b;                                                       \
    if (!OperandInteger(operand, b)) return nullptr;                 \
    return NewInteger64(context, expression);                        \
  }
KS_INTEGER_BIT_OPERATOR(OpShiftLeft, ShiftLeft(a, b))
KS_INTEGER_BIT_OPERATOR(OpShiftRight, ShiftRight(a, b))
KS_INTEGER_BIT_OPERATOR(OpShiftRightUnsigned, ShiftRightUnsigned(a, b))
KS_INTEGER_BIT_OPERATOR(OpBitAnd, a& b)
KS_INTEGER_BIT_OPERATOR(OpBitOr, a | b)
KS_INTEGER_BIT_OPERATOR(OpBitXor, a ^ b)
#undef KS_INTEGER_BIT_OPERATOR

KSObject* KSInteger::OpEqual(KSContext* c, KSObject* o) { return CompareInteger(c, m_nValue, o, Compare::kEqual); }
KSObject* KSInteger::OpNotEqual(KSContext* c, KSObject* o) {
  return CompareInteger(c, m_nValue, o, Compare::kNotEqual);
}
KSObject* KSInteger::OpGreaterEqual(KSContext* c, KSObject* o) {
  return CompareInteger(c, m_nValue, o, Compare::kGreaterEqual);
}
KSObject* KSInteger::OpGreater(KSContext* c, KSObject* o) { return CompareInteger(c, m_nValue, o, Compare::kGreater); }
KSObject* KSInteger::OpLessEqual(KSContext* c, KSObject* o) {
  return CompareInteger(c, m_nValue, o, Compare::kLessEqual);
}
KSObject* KSInteger::OpLess(KSContext* c, KSObject* o) { return CompareInteger(c, m_nValue, o, Compare::kLess); }

int32_t KSInteger::SerializeObject(KSContext*, MSystem::SFileInterface* file) {
  if (!file) return 1;
  uint8_t bytes[12];
  StoreLittleEndian(bytes, 8, static_cast<uint64_t>(m_nValue));
  StoreLittleEndian(bytes + 8, 4, static_cast<uint32_t>(m_nType));
  return file->Write(bytes, sizeof bytes) == sizeof bytes ? 0 : 1;
}

int32_t KSInteger::DeserializeObject(KSContext*, MSystem::SFileInterface* file) {
  uint8_t bytes[12];
  if (!ReadExactly(file, bytes, sizeof bytes)) return 1;
  // Stored as read; the type's accessors treat a stray index as 64-bit.
  m_nValue = static_cast<int64_t>(LoadLittleEndian(bytes, 8));
  m_nType = static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(bytes + 8, 4)));
  return 0;
}

int32_t KSInteger::SerializeToXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  element->SetAttrHexInteger(u"int64", m_nValue);
  element->SetAttrInteger(u"type", m_nType);
  return 0;
}

int32_t KSInteger::DeserializeFromXML(KSContext*, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  m_nValue = element->GetAttrHexInteger(u"int64", 0);
  m_nType = Low32(element->GetAttrInteger(u"type", 0));
  return 0;
}

int32_t KSInteger::CopyMembersFrom(KSContext* context, KSObject* source) {
  KSObject::ReleaseValue(context, OpAssign(context, source));
  return 0;
}

}  // namespace Kavren
