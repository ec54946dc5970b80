/*
 * Turns a printf-style format and its arguments into text in two passes. Collect walks the format
 * first and stores one typed record per argument-taking directive, because a variable argument
 * list can only be read in order and with known types. FormatString then walks the format again
 * and pulls values through the supplier interface. Both passes use ReadDirective, so they agree on
 * where each directive ends and which record belongs to it. A list's read index only moves
 * forward, so records already taken are not served again.
 */
#include "system/s_string_format.h"

#include <cmath>

#include "system/s_string_parser.h"

namespace MSystem {

ZSLRuntimeClass SStringFormatSupplier::m_RuntimeClass = {"MSystem::SStringFormatSupplier", nullptr, nullptr};
ZSLRuntimeClass SStringFormatArgList::m_RuntimeClass = {"SStringFormatArgList", &SStringFormatSupplier::m_RuntimeClass,
                                                        nullptr};

namespace {

// Widths and precisions beyond this are cut to it: a format text cannot
// make the output allocate more than this many units per directive.
constexpr int32_t kMaxFieldWidth = 0x10000;

bool IsFlag(char16_t c) { return c == u' ' || c == u'#' || c == u'+' || c == u'-' || c == u'0'; }
bool IsSizeLetter(char16_t c) { return c == u'L' || c == u'l' || c == u'h'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Clamping after each digit also keeps the next multiplication far from int32 overflow: "99999"
// reaches 99999 on its last digit and becomes 65536.
void AccumulateDigit(int32_t& value, char16_t digit) {
  value = value * 10 + (digit - u'0');
  if (value > kMaxFieldWidth) value = kMaxFieldWidth;
}

// One directive after its '%': flags, width, precision, size letters and
// the conversion (0 at the end of the text).
struct Directive {
  bool zero = false;
  bool longSize = false;
  int32_t width = 0;
  int32_t precision = 0;
  char16_t conversion = 0;
};

// Reads the directive whose first character (already taken) is first;
// next() yields the following units, 0 at the end.
template <class Next>
Directive ReadDirective(char16_t first, Next next) {
  Directive d;
  char16_t c = first;
  // Flags are read before the width, so in "%08d" the 0 sets zero and the 8 becomes the width. The
  // other flags are consumed without effect.
  while (IsFlag(c)) {
    if (c == u'0') d.zero = true;
    c = next();
  }
  while (IsDigit(c)) {
    AccumulateDigit(d.width, c);
    c = next();
  }
  // A '.' without digits leaves precision 0, which is indistinguishable from no precision.
  if (c == u'.') {
    c = next();
    while (IsDigit(c)) {
      AccumulateDigit(d.precision, c);
      c = next();
    }
  }
  while (IsSizeLetter(c)) {
    if (c == u'l' || c == u'L') d.longSize = true;
    c = next();
  }
  d.conversion = c;
  return d;
}

// The output of FormatString, grown by the amortised rule of the arrays
// (a string reserves exactly, which would make long outputs quadratic).
class OutputBuilder {
 public:
  void Append(const char16_t* text, uint32_t n) {
    if (n == 0) return;
    uint32_t at = m_units.GetLength();
    m_units.SetLength(at + n);
    for (uint32_t i = 0; i < n; ++i) m_units[at + i] = text[i];
  }
  void Append(const SString& text) { Append(text.GetString(), text.GetTextLength()); }
  void AppendChar(char16_t unit) { Append(&unit, 1); }
  // A negative n writes nothing, so AppendPadded never cuts a text longer than its width.
  void AppendSpaces(int32_t n) {
    for (int32_t i = 0; i < n; ++i) AppendChar(u' ');
  }
  // A value's text preceded by spaces up to the width.
  void AppendPadded(const SString& text, int32_t width) {
    AppendSpaces(width - static_cast<int32_t>(text.GetTextLength()));
    Append(text);
  }
  // Copies the units and leaves the builder as it was. With nothing appended there may be no
  // storage, hence the null test.
  void MoveTo(SString& out) const { out.SetString(m_units.IsNull() ? u"" : m_units.GetData(), m_units.GetLength()); }

 private:
  SArray<char16_t> m_units;
};

}  // namespace

// --- the argument list

SStringFormatArgList::~SStringFormatArgList() {
  m_arguments.RemoveAll();
  m_arguments.FreeStorage();
}

const ZSLRuntimeClass* SStringFormatArgList::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* SStringFormatArgList::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The two-level class chain is compared directly, without following parent links; a null rc
// matches neither.
bool SStringFormatArgList::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || rc == &SStringFormatSupplier::m_RuntimeClass;
}

SStringFormatArgList* SStringFormatArgList::DynamicCast(const ZSLRuntimeClass* rc) {
  return IsKindOf(rc) ? this : nullptr;
}

// The record is already in the list when it is returned; the caller fills in the one field that
// matches kind.
SStringFormatArgList::Argument* SStringFormatArgList::Append(int32_t kind) {
  Argument* argument = new Argument{kind, 0, 0.0, SString()};
  m_arguments.Add(argument);
  return argument;
}

void SStringFormatArgList::AddInteger(int64_t value) { Append(kindInteger)->integer = value; }

void SStringFormatArgList::AddReal(double value) { Append(kindReal)->real = value; }

// Characters share the integer kind, so a 'A' read back by a %d directive gives 65.
void SStringFormatArgList::AddChar(char16_t unit) { Append(kindInteger)->integer = unit; }

// A null text still adds a record, which keeps the following arguments aligned with their
// directives.
void SStringFormatArgList::AddString(const char16_t* text) { Append(kindString)->text.SetString(text ? text : u""); }

const SStringFormatArgList::Argument* SStringFormatArgList::TakeNext() {
  int32_t index = m_nNextIndex++;
  return index >= 0 ? m_arguments.GetAt(static_cast<uint32_t>(index)) : nullptr;
}

int64_t SStringFormatArgList::GetNextInteger() {
  const Argument* a = TakeNext();
  if (!a) return 0;
  switch (a->kind) {
    case kindInteger:
      return a->integer;
    case kindReal: {
      // Rounded to the nearest; values outside the 64-bit range saturate.
      double r = std::nearbyint(a->real);
      // Only NaN differs from itself. It must be caught here because it would pass both range
      // tests below and reach the cast.
      if (!(r == r)) return 0;
      // As a double this literal rounds to 2^63, the first value past the range, so >= is needed
      // to keep the cast defined.
      if (r >= 9223372036854775807.0) return INT64_MAX;
      if (r <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<int64_t>(r);
    }
    default:
      // Parsing stops at the first bad unit and the failure flag is not requested: "12abc" gives
      // 12, while "abc" gives INT64_MIN, the value AsInteger starts from.
      return a->text.AsInteger(10, true, nullptr);
  }
}

double SStringFormatArgList::GetNextReal() {
  const Argument* a = TakeNext();
  if (!a) return 0;
  switch (a->kind) {
    case kindInteger:
      return static_cast<double>(a->integer);
    case kindReal:
      return a->real;
    default:
      return a->text.AsNumber(nullptr);
  }
}

char16_t SStringFormatArgList::GetNextChar() {
  const Argument* a = TakeNext();
  if (!a) return 0;
  switch (a->kind) {
    case kindInteger:
      return static_cast<char16_t>(a->integer);
    case kindReal: {
      // Truncated to a 32-bit integer; out of range it is 0x80000000, as
      // the processor's conversion gives.
      double t = std::trunc(a->real);
      // The range is tested first because casting an out-of-range double is undefined. NaN fails
      // both comparisons and also becomes INT32_MIN, whose low 16 bits are 0.
      int32_t v = t >= -2147483648.0 && t < 2147483648.0 ? static_cast<int32_t>(t) : INT32_MIN;
      return static_cast<char16_t>(v);
    }
    default:
      return a->text.GetCharAt(0);
  }
}

const char16_t* SStringFormatArgList::GetNextString(SString& out) {
  const Argument* a = TakeNext();
  if (!a) return nullptr;
  switch (a->kind) {
    case kindInteger:
      out.SetInteger(a->integer, 0, 10);
      break;
    case kindReal:
      out.SetNumber(a->real, 0);
      break;
    default:
      out = a->text;
      // Ensures a non-null buffer, since a null result tells the caller that there was no
      // argument.
      if (out.IsNull()) out.SetString(u"", 0);
      break;
  }
  return out.GetData();
}

void SStringFormatArgList::Collect(const char16_t* format, va_list args, bool narrow) {
  if (!format) return;
  const char16_t* p = format;
  while (*p) {
    if (*p++ != u'%') continue;
    // Does not step past the terminator, so repeated calls at the end keep yielding 0.
    auto next = [&p]() -> char16_t { return *p ? *p++ : 0; };
    char16_t first = next();
    if (first == u'%') continue;
    Directive d = ReadDirective(first, next);
    switch (d.conversion) {
      case u'd':
      case u'i':
      case u'o':
      case u'x':
      case u'X':
        // va_arg must name the type actually passed: 'l' or 'L' reads 64 bits, anything else an
        // int. A mismatch would also misread the arguments that follow.
        AddInteger(d.longSize ? static_cast<int64_t>(va_arg(args, long long)) : va_arg(args, int));
        break;
      case u'e':
      case u'f':
      case u'g':
      case u'E':
      case u'G':
        AddReal(va_arg(args, double));
        break;
      case u'c':
      case u'C': {
        // Characters arrive as int through the default argument promotions.
        int value = va_arg(args, int);
        if (narrow)
          AddInteger(static_cast<signed char>(value));
        else
          AddChar(static_cast<char16_t>(value));
        break;
      }
      case u's':
      case u'S':
        if (narrow) {
          const char* text = va_arg(args, const char*);
          Append(kindString)->text.SetMultiByte(text ? text : "");
        } else {
          AddString(va_arg(args, const char16_t*));
        }
        break;
      default:
        // An unknown conversion consumes no argument, so in "%q %d" the number is still the first
        // one.
        break;
    }
    if (d.conversion == 0) return;
  }
}

void SStringFormatArgList::SetArguments(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  SetArgumentsV(format, args);
  va_end(args);
}

void SStringFormatArgList::SetArgumentsV(const char16_t* format, va_list args) {
  va_list copy;
  // Collect advances the copy, leaving the caller's args at its original position. Records are
  // added after those already held.
  va_copy(copy, args);
  Collect(format, copy, false);
  va_end(copy);
}

void SStringFormatArgList::SetArgumentsMultiByte(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetArgumentsMultiByteV(format, args);
  va_end(args);
}

void SStringFormatArgList::SetArgumentsMultiByteV(const char* format, va_list args) {
  if (!format) return;
  // Widening the format lets Collect parse one form only; wide must live until Collect returns.
  SString wide(format);
  va_list copy;
  va_copy(copy, args);
  Collect(wide.GetString(), copy, true);
  va_end(copy);
}

// --- SString::Format

const char16_t* SString::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const char16_t* result = FormatV(format, args);
  va_end(args);
  return result;
}

const char16_t* SString::FormatV(const char16_t* format, va_list args) {
  if (!format) return nullptr;
  SStringFormatArgList list;
  // The arguments are collected before this string is written.
  list.SetArgumentsV(format, args);
  // The parser reads a copy: the format may lie in this string.
  SStringParser parser(format);
  parser.FormatString(*this, list);
  return GetData();
}

// --- SStringParser::FormatString

const char16_t* SStringParser::FormatString(SString& out, SStringFormatSupplier& supplier) {
  // Built apart and copied in at the end, so out may be this parser's text.
  OutputBuilder result;
  m_nPosition = 0;
  // mark is the start of the text not yet written; literal runs are appended in one piece when a
  // '%' or the end is reached.
  uint32_t mark = 0;
  SString value;
  while (!IsEnd()) {
    if (CurrentChar() != u'%') {
      ++m_nPosition;
      continue;
    }
    result.Append(m_pText + mark, m_nPosition - mark);
    ++m_nPosition;
    char16_t first = NextChar();
    mark = m_nPosition;
    if (first == u'%') {
      result.AppendChar(u'%');
      continue;
    }
    Directive d = ReadDirective(first, [this]() { return NextChar(); });
    switch (d.conversion) {
      case u'd':
      case u'i':
      case u'o':
      case u'x':
      case u'X': {
        int32_t radix = d.conversion == u'o' ? 8 : d.conversion == u'x' || d.conversion == u'X' ? 16 : 10;
        int64_t number = supplier.GetNextInteger();
        // With the 0 flag the width becomes an exact digit count including the sign: -42 with
        // "%05d" gives "-0042". Without it spaces go in front: 42 with "%5d" gives three spaces
        // and "42".
        if (d.zero) {
          if (radix == 16)
            value.SetHexInteger(static_cast<uint64_t>(number), d.width);
          else
            value.SetInteger(number, d.width, radix);
          result.Append(value);
        } else {
          if (radix == 16)
            value.SetHexInteger(static_cast<uint64_t>(number), 0);
          else
            value.SetInteger(number, 0, radix);
          result.AppendPadded(value, d.width);
        }
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'E':
      case u'G':
        // All five real conversions share SetNumber. Precision 0 lets it choose up to nine
        // fraction digits or the exponent form; 3.14159 with "%8.2f" gives four spaces and "3.14".
        value.SetNumber(supplier.GetNextReal(), d.precision);
        result.AppendPadded(value, d.width);
        break;
      case u'c':
      case u'C':
        result.AppendChar(supplier.GetNextChar());
        break;
      case u's':
      case u'S':
        // The length is taken from value, so a supplier must return the buffer of the string it
        // was given. Width and precision are not applied to text.
        if (const char16_t* text = supplier.GetNextString(value)) result.Append(text, value.GetTextLength());
        break;
      default:
        if (m_nPosition > mark) result.Append(m_pText + mark, m_nPosition - mark);
        break;
    }
    mark = m_nPosition;
  }
  if (mark < m_nTextLength) result.Append(m_pText + mark, m_nTextLength - mark);
  m_nMark = mark;
  result.MoveTo(out);
  // When out is this parser, MoveTo has just replaced the text being parsed, so the parser must
  // take up its own string again afterwards.
  if (&out == static_cast<SString*>(this)) ReadOwnString();
  return out.GetData();
}

}  // namespace MSystem
