/*
 * Reads boxed integers, reals, strings and string buffers as numbers, text, expression text or
 * elements, and copies them. The bool results tell whether a reading worked, which can fail for
 * text read as a number. A plain string is shared instead of copied. A string buffer can change in
 * place, so its text is used under its own lock, and is copied out first where it goes into
 * another string or object.
 */
#include "vantor/vantor_boxed_values.h"

#include <charconv>
#include <cmath>

#include "vantor/vantor_native_arguments.h"

#include "vantor/vantor_numeric.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_scoped_locks.h"

namespace Vantor {

bool LIntegerObj::AsInteger(int64_t& value) {
  value = m_value;
  return true;
}

bool LIntegerObj::AsDouble(double& value) {
  // Beyond 2 to the power of 53 the nearest double is taken: 9007199254740993 reads as
  // 9007199254740992.
  value = static_cast<double>(m_value);
  return true;
}

bool LIntegerObj::AsString(LString& text) {
  text.IntegerOf(m_value, 0, 10);
  return true;
}

bool LDoubleObj::AsInteger(int64_t& value) {
  value = DoubleToInt64(m_value);
  return true;
}

bool LDoubleObj::AsDouble(double& value) {
  value = m_value;
  return true;
}

bool LDoubleObj::AsString(LString& text) {
  FormatNumberText(text, m_value, 14);
  return true;
}

bool LDoubleObj::AsExpression(LString& text, int32_t, int32_t options) {
  if (options & kExpressionExactReals)
    FormatExactReal(text, m_value);
  else
    FormatNumberText(text, m_value, 14);
  return true;
}

// std::to_chars without a precision gives the shortest text that reads back as the same double, so
// 0.1 stays "0.1". Infinities and NaN have no digits to write and take the path of
// FormatNumberText.
void FormatExactReal(LString& text, double value) {
  if (!std::isfinite(value)) {
    FormatNumberText(text, value, 14);
    return;
  }
  char digits[40];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  std::u16string out(digits, written.ec == std::errc() ? written.ptr : digits);
  // A long run of whole digits is written with an exponent: as a word of
  // more than 64 bits it would not read as a number at all.
  if (out.find_first_of(u".e") == std::u16string::npos && out.size() > 16) {
    // 12345678901234568 has 17 digits and becomes "1.2345678901234568e+16". The length tested
    // above includes a minus sign.
    written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    out.assign(digits, written.ec == std::errc() ? written.ptr : digits);
  }
  // A literal is a real only with a point right after its whole digits
  // ("1e+22" reads as 1 and a stray word): "1.0e+22", "123.0".
  if (out.find(u'.') == std::u16string::npos) {
    const size_t exponent = out.find(u'e');
    out.insert(exponent == std::u16string::npos ? out.size() : exponent, u".0");
  }
  text = std::move(out);
}

// For a value that is a number, the text "nan" from NumberOf means that it could not be written at
// that precision. Lower ones are then tried in turn, from 13 down to 0 for a precision of 14, and
// from 16 for one above 17. If none works, the result for the asked precision stands.
void FormatNumberText(LString& text, double value, int32_t precision) {
  if (std::isinf(value)) {
    text = std::u16string(value < 0 ? u"-inf" : u"inf");
    return;
  }
  text.NumberOf(value, precision, true);
  if (std::isnan(value) || text != u"nan") return;
  for (int32_t lower = std::min(precision, 17) - 1; lower >= 0; lower--) {
    text.NumberOf(value, lower, true);
    if (text != u"nan") return;
  }
  text.NumberOf(value, precision, true);
}

void LIntegerObj::method_init(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LIntegerObj> self = arguments.NextReceiver<LIntegerObj>();
  if (!self) return;
  self->m_value = arguments.NextInt64();
}

void LDoubleObj::method_init(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LDoubleObj> self = arguments.NextReceiver<LDoubleObj>();
  if (!self) return;
  self->m_value = arguments.NextDouble();
}

bool LStringObj::AsInteger(int64_t& value) {
  bool has = false;
  // value is overwritten even when false is returned, so callers must test the result before using
  // it.
  value = m_text.AsInteger(&has, 10);
  return has;
}

bool LStringObj::AsDouble(double& value) {
  bool has = false;
  value = m_text.AsNumber(&has);
  return has;
}

bool LStringObj::AsString(LString& text) {
  text = m_text;
  return true;
}

// The base method takes no lock itself, so the hold here covers the whole reading of the text.
bool LStringBufObj::AsInteger(int64_t& value) {
  const ZSLLockHold<LStringBufObj> hold(this);
  return LStringObj::AsInteger(value);
}

bool LStringBufObj::AsDouble(double& value) {
  const ZSLLockHold<LStringBufObj> hold(this);
  return LStringObj::AsDouble(value);
}

bool LStringBufObj::AsString(LString& text) {
  // A copy first: the text may be this object's own.
  ZSLLockHold<LStringBufObj> hold(this);
  LString copy(m_text);
  hold.Unlock();
  text = copy;
  return true;
}

// Makes a new object, since method_init can write m_value in place and a shared one would show the
// change to both holders.
LObject* LIntegerObj::CloneObject() { return new LIntegerObj(m_class, m_value); }

LObject* LIntegerObj::DuplicateObject() { return new LIntegerObj(m_class, m_value); }

LObject* LDoubleObj::CloneObject() { return new LDoubleObj(m_class, m_value); }

LObject* LDoubleObj::DuplicateObject() { return new LDoubleObj(m_class, m_value); }

namespace {

// The literal is finished in a local string before text is assigned, so text and value may be the
// same string.
void StringLiteral(LString& text, const LString& value) {
  std::u16string literal = u"\"";
  literal += LStringParser::EncodeStringLiteral(value.c_str(), static_cast<uint32_t>(value.size()));
  literal += u'"';
  text = literal;
}

LObject* CodeUnitObject(LClass* stringClass, const LString& text, int64_t index) {
  // The cast turns -1 into the largest 64-bit value, so one test refuses negative and too large
  // indices. The class serves only to find the machine; for "A" and index 0 the object holds 65.
  if (static_cast<uint64_t>(index) >= text.size()) return nullptr;
  LVirtualMachine* machine = MachineOf(stringClass);
  return new LIntegerObj(machine ? machine->GetIntegerClass() : nullptr, text[static_cast<size_t>(index)]);
}

}  // namespace

bool LStringObj::AsExpression(LString& text, int32_t, int32_t) {
  StringLiteral(text, m_text);
  return true;
}

int64_t LStringObj::GetElementCount() { return static_cast<int64_t>(m_text.size()); }

LObject* LStringObj::GetElementAt(int64_t index) { return CodeUnitObject(m_class, m_text, index); }

void LStringObj::GetElementTypeAt(LType& type, int64_t) { type = LType(typeUint32); }

// The caller receives a reference of its own, as with a real copy. LStringBufObj overrides this,
// because sharing would let a change to one buffer show in the other.
LObject* LStringObj::CloneObject() {
  LPtr<LObject>::AddRef(this);
  return this;
}

LObject* LStringObj::DuplicateObject() { return CloneObject(); }

bool LStringBufObj::AsExpression(LString& text, int32_t, int32_t) {
  ZSLLockHold<LStringBufObj> hold(this);
  LString copy(m_text);
  hold.Unlock();
  StringLiteral(text, copy);
  return true;
}

int64_t LStringBufObj::GetElementCount() {
  const ZSLLockHold<LStringBufObj> hold(this);
  return static_cast<int64_t>(m_text.size());
}

LObject* LStringBufObj::GetElementAt(int64_t index) {
  ZSLLockHold<LStringBufObj> hold(this);
  const bool inside = static_cast<uint64_t>(index) < m_text.size();
  const char16_t unit = inside ? m_text[static_cast<size_t>(index)] : 0;
  hold.Unlock();
  // Tested apart from unit, because 0 may also be a real code unit inside the text.
  if (!inside) return nullptr;
  LVirtualMachine* machine = MachineOf(m_class);
  return new LIntegerObj(machine ? machine->GetIntegerClass() : nullptr, unit);
}

LObject* LStringBufObj::SetElementAt(int64_t index, LObject* object) {
  int64_t value = 0;
  // The value is read before the lock is taken, as object may itself be a string buffer that locks
  // in AsInteger. object is returned in all cases and stays the caller's to release.
  if (!object || !object->AsInteger(value)) return object;
  const ZSLLockHold<LStringBufObj> hold(this);
  // The low 16 bits are kept, so 65601 stores 65. An index outside the text changes nothing and
  // raises no exception.
  if (static_cast<uint64_t>(index) < m_text.size()) m_text[static_cast<size_t>(index)] = static_cast<char16_t>(value);
  return object;
}

LObject* LStringBufObj::CloneObject() {
  ZSLLockHold<LStringBufObj> hold(this);
  LString copy(m_text);
  hold.Unlock();
  return new LStringBufObj(m_class, copy);
}

LObject* LStringBufObj::DuplicateObject() { return CloneObject(); }

}  // namespace Vantor
