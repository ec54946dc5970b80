// Number, number-list and comma-separated-value readers of SStringParser.
//
// A number class's low byte is its radix (0 meaning 10); 0x100 marks a C
// style prefix form and 0x200 a real number. IsNumber only looks (the
// position is restored on every path); the readers pass what they read.
// Integers wrap modulo 2^64; the exponent of a real is decimal in every
// radix. Nothing here allocates except the strings of the CSV readers.
#include <charconv>
#include <cmath>

#include "system/s_string_parser.h"
#include "system/s_text_encoding.h"

namespace MSystem {

namespace {

bool IsDecimal(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

bool IsLetterDigit(char16_t unit) { return (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f'); }

// Valid only for units that IsLetterDigit accepts. Setting bit 0x20 folds the case: B (0x42)
// becomes b (0x62), which gives 1 + 10 = 11.
int32_t LetterValue(char16_t unit) { return (unit | 0x20) - u'a' + 10; }

bool IsHexDigit(char16_t unit) { return IsDecimal(unit) || IsLetterDigit(unit); }

// The suffix letter of radix 2, 8, 10 or 16 (either case).
bool IsSuffixOf(char16_t unit, int32_t radix) {
  // Setting bit 0x20 turns a capital letter into its small form, so one comparison covers both
  // cases.
  char16_t folded = unit | 0x20;
  switch (radix) {
    case 2:
      return folded == u'b';
    case 8:
      return folded == u'o';
    case 10:
      return folded == u't';
    case 16:
      return folded == u'h';
    default:
      return false;
  }
}

bool IsLineEnd(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// 10^exponent times value; a zero stays zero however large the exponent.
double ScaleDecimal(double value, int32_t exponent) {
  // With a large exponent the power is infinite, and zero times infinity would be NaN instead of
  // 0.
  if (value == 0) return value;
  return value * std::pow(10.0, static_cast<double>(exponent));
}

}  // namespace

// Scans the shape of the number ahead and returns the class that NextInteger or NextReal needs to
// read it. The Restore object puts the position back when the method returns, whichever exit is
// taken.
int32_t SStringParser::IsNumber(uint32_t flags) {
  uint32_t saved = m_nPosition;
  struct Restore {
    SStringParser* parser;
    uint32_t position;
    ~Restore() { parser->m_nPosition = position; }
  } restore{this, saved};

  if (!SkipSpace()) return numberInvalid;
  char16_t unit = NextChar();
  if (unit == u'+' || unit == u'-') {
    if (!SkipSpace()) return numberInvalid;
    unit = NextChar();
  }
  // A number has to begin with a decimal digit, so a hexadecimal one starting with a letter needs
  // a leading zero: "0FFh" is a number, "FFh" is a word.
  if (!IsDecimal(unit)) return numberInvalid;

  bool cStyle = flags & ctrlCStyleNumber;
  int32_t numberClass = numberDefault;
  if (cStyle && unit == u'0') {
    char16_t next = CurrentChar();
    // The prefix alone settles the class; the digits behind it are not looked at.
    if (next == u'x' || next == u'X') return numberStyleHex;
    numberClass = numberStyleOct;
  }
  int32_t largest = unit - u'0';
  char16_t last = unit;
  bool real = false;
  while (!IsEnd()) {
    char16_t c = CurrentChar();
    // In C style this test must precede the digit test, because e is also a hexadecimal digit and
    // would otherwise be taken as one.
    if (cStyle && (c == u'e' || c == u'E')) return numberFlagReal;
    if (IsHexDigit(c)) {
      int32_t value = IsDecimal(c) ? c - u'0' : LetterValue(c);
      if (value > largest) largest = value;
    } else if (c == u'.') {
      // A second point ends the number, so "1.2.3" is judged by its "1.2".
      if (real) break;
      real = true;
    } else if (c == u'H' || c == u'h' || c == u'T' || c == u't' || c == u'O' || c == u'o') {
      // These suffix letters are not hexadecimal digits and so end the scan. The suffix b needs no
      // place here: it is a hexadecimal digit, and it counts as a suffix only if it turns out to
      // be the last unit.
      last = c;
      break;
    } else {
      break;
    }
    last = c;
    ++m_nPosition;
  }
  if (cStyle) {
    if (real) return numberFlagReal;
    // A leading zero meant octal only provisionally. "017" stays octal, while "019" has the
    // largest digit 9 and falls back to decimal.
    if (numberClass == numberStyleOct && largest > 7) numberClass = numberDefault;
  }
  if (!(flags & ctrlNoRadixPostfix)) {
    // The last unit scanned decides the radix: "1Ah" ends in h and gives 16, "101b" ends in b and
    // gives 2, and "12" ends in a digit and keeps its class.
    switch (last | 0x20) {
      case u'h':
        numberClass = numberRadix16;
        break;
      case u't':
        numberClass = numberRadix10;
        break;
      case u'o':
        numberClass = numberRadix8;
        break;
      case u'b':
        numberClass = numberRadix2;
        break;
      default:
        break;
    }
  }
  // The radix stays in the low byte beside the real flag, so "1.8h" yields 0x210.
  return real ? numberClass | numberFlagReal : numberClass;
}

int64_t SStringParser::NextInteger(int32_t numberClass) {
  // A return of 0 may mean a zero, the end of the text or a unit that is no digit, and that unit
  // has then been passed. ReadInteger asks IsNumber first to tell these apart.
  if (!SkipSpace()) return 0;
  int32_t low = numberClass & numberRadixMask;
  uint64_t radix = low == 0 ? 10 : static_cast<uint64_t>(low);
  // Letters count as digits for radix 16 alone; in the other radices they end the number, which
  // leaves a suffix such as b or t to be handled after the loop.
  bool letters = low == 16;
  char16_t unit = NextChar();
  bool negative = false;
  if (unit == u'+' || unit == u'-') {
    negative = unit == u'-';
    if (!SkipSpace()) return 0;
    unit = NextChar();
  }
  uint64_t value;
  if (IsDecimal(unit)) {
    value = unit - u'0';
  } else if (letters && IsLetterDigit(unit)) {
    value = LetterValue(unit);
  } else {
    return 0;
  }
  // The x is no digit, so the loop would stop at it and return 0. Once it is passed, "0x1F" goes
  // on as 0, 1, then 1 * 16 + 15 = 31.
  if (numberClass == numberStyleHex && unit == u'0' && (CurrentChar() == u'x' || CurrentChar() == u'X')) ++m_nPosition;
  while (!IsEnd()) {
    char16_t c = CurrentChar();
    uint64_t digit;
    if (IsDecimal(c) && static_cast<uint64_t>(c - u'0') < radix) {
      digit = c - u'0';
    } else if (letters && IsLetterDigit(c)) {
      digit = LetterValue(c);
    } else {
      break;
    }
    // Unsigned arithmetic is used so that too many digits wrap instead of overflowing a signed
    // value.
    value = value * radix + digit;
    ++m_nPosition;
  }
  // Only a plain radix class can have come from a suffix letter. The default and C style classes
  // leave a following letter in the text.
  if ((numberClass == 2 || numberClass == 8 || numberClass == 10 || numberClass == 16) &&
      IsSuffixOf(CurrentChar(), numberClass) && !IsEnd())
    ++m_nPosition;
  // The negation is also done unsigned, so the magnitude 2^63 can be negated without signed
  // overflow.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

int64_t SStringParser::ReadInteger(int32_t* numberClass, uint32_t flags) {
  // When no number follows, the position is left untouched, leading white space included. The
  // class is the caller's means of telling that case from a zero.
  int32_t found = IsNumber(flags);
  if (numberClass) *numberClass = found;
  return found == numberInvalid ? 0 : NextInteger(found);
}

double SStringParser::NextReal(int32_t numberClass) {
  int32_t low = numberClass & numberRadixMask;
  int32_t radix = low == 0 ? 10 : low;
  if (!SkipSpace()) return 0;
  char16_t unit = NextChar();
  double sign = 1;
  if (unit == u'+' || unit == u'-') {
    if (unit == u'-') sign = -1;
    if (!SkipSpace()) return 0;
    unit = NextChar();
  }
  if (!IsDecimal(unit)) return 0;
  // Two results are built side by side: this running sum, which serves every radix, and the
  // gathered decimal text, which replaces the sum at the end if it can be read in full.
  double sum = unit - u'0';
  // A decimal text is also gathered as ASCII and read correctly rounded:
  // summing digit by digit drifts by units in the last place (0.375 read
  // back one bit high). Past the buffer the summed value stands.
  char decimal[800];
  uint32_t length = 0;
  bool exact = radix == 10;
  auto keep = [&](char c) {
    if (length < sizeof(decimal)) decimal[length++] = c;
    else exact = false;
  };
  // The sign is kept out of the gathered text and applied to the final value instead.
  keep(static_cast<char>(unit));
  if (numberClass == numberStyleHex && unit == u'0') {
    if (IsEnd()) return 0;
    if (CurrentChar() == u'x' || CurrentChar() == u'X') ++m_nPosition;
  }
  bool fraction = false;
  double place = 1;
  while (!IsEnd()) {
    char16_t c = CurrentChar();
    int32_t digit;
    if (IsDecimal(c) && c - u'0' < radix) {
      digit = c - u'0';
    } else if (radix == 16 && IsLetterDigit(c)) {
      digit = LetterValue(c);
    } else if (c == u'.' && !fraction) {
      fraction = true;
      keep('.');
      ++m_nPosition;
      continue;
    } else {
      break;
    }
    keep(static_cast<char>(u'0' + digit));
    if (fraction) {
      // Each digit after the point is worth one radix step less. For "1.8h" place becomes 1/16,
      // and 1 + 8 * 1/16 gives 1.5.
      place /= radix;
      sum += digit * place;
    } else {
      sum = sum * radix + digit;
    }
    ++m_nPosition;
  }
  char16_t ended = CurrentChar();
  // In radix 16 the loop above has already taken an e as a digit, so an exponent can follow only
  // in the other radices.
  if (!IsEnd() && (ended == u'e' || ended == u'E')) {
    ++m_nPosition;
    bool negativeExponent = false;
    if (CurrentChar() == u'+' || CurrentChar() == u'-') {
      negativeExponent = CurrentChar() == u'-';
      ++m_nPosition;
    }
    // Saturates rather than overflowing: any such exponent is infinite or 0.
    int32_t exponent = 0;
    while (!IsEnd() && IsDecimal(CurrentChar())) {
      // The last step allowed starts from at most 99999999 and gives at most 999999999, which fits
      // an int32_t and the 12 places of digits. Further digits are still passed so that they are
      // not left in the text.
      if (exponent < 100000000) exponent = exponent * 10 + (CurrentChar() - u'0');
      ++m_nPosition;
    }
    sum = ScaleDecimal(sum, negativeExponent ? -exponent : exponent);
    char digits[12];
    uint32_t count = 0;
    // The digits come out lowest first and are copied back in reverse below. The count test makes
    // an exponent of 0 still write one digit, so "1e" is gathered as "1e0".
    for (int32_t rest = exponent; count == 0 || rest; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
    keep('e');
    if (negativeExponent) keep('-');
    while (count) keep(digits[--count]);
  }
  if (exact) {
    double value = 0;
    // The result counts only if the whole gathered text was consumed; a partly read text would
    // silently give another value.
    std::from_chars_result read = std::from_chars(decimal, decimal + length, value);
    // Out of range keeps the summed value: infinite or 0 as before.
    if (read.ec == std::errc() && read.ptr == decimal + length) sum = value;
  }
  // Removing the real flag leaves the bare radix to compare with: 0x210 becomes 16, so the h of
  // "1.8h" is passed.
  int32_t plain = numberClass & ~numberFlagReal;
  if ((plain == 2 || plain == 8 || plain == 10 || plain == 16) && !IsEnd() && IsSuffixOf(CurrentChar(), plain))
    ++m_nPosition;
  // Multiplying at the end also preserves the sign of a negative zero.
  return sum * sign;
}

double SStringParser::ReadReal(int32_t* numberClass, uint32_t flags) {
  int32_t found = IsNumber(flags);
  if (numberClass) *numberClass = found;
  return found == numberInvalid ? 0 : NextReal(found);
}

// --- arrays

uint32_t SStringParser::NextIntegerArray(int64_t* values, uint32_t n, uint32_t flags, const char16_t* separators) {
  for (uint32_t i = 0; i < n; ++i) {
    int32_t numberClass = IsNumber(flags);
    if (numberClass == numberInvalid) return i;
    values[i] = NextInteger(numberClass);
    // A null separator set means the numbers just follow one another. After the last wanted value
    // no separator is passed, so it remains for the caller.
    if (i + 1 < n && separators && !PassCharIn(separators)) return i;
  }
  return n;
}

uint32_t SStringParser::NextHexIntegerArray(int64_t* values, uint32_t n, const char16_t* separators) {
  for (uint32_t i = 0; i < n; ++i) {
    // Tests the unit directly rather than through IsNumber, which would reject a value starting
    // with a letter. "FF" is therefore read as 255 here, whereas a sign ends the list.
    if (!SkipSpace() || !IsHexDigit(CurrentChar())) return i;
    values[i] = NextInteger(numberRadix16);
    if (i + 1 < n && separators && !PassCharIn(separators)) return i;
  }
  return n;
}

uint32_t SStringParser::NextRealArray(double* values, uint32_t n, uint32_t flags, const char16_t* separators) {
  for (uint32_t i = 0; i < n; ++i) {
    int32_t numberClass = IsNumber(flags);
    if (numberClass == numberInvalid) return i;
    values[i] = NextReal(numberClass);
    // As with integers, a separator is asked for only between values, never after the nth.
    if (i + 1 < n && separators && !PassCharIn(separators)) return i;
  }
  return n;
}

// --- comma-separated values

int32_t SStringParser::ReadCSVLine(SObjectArray<SString>& fields) {
  // Earlier fields are dropped even when nothing is left to read. A blank line also gives no
  // fields, so a caller looping over records should test IsEnd rather than the field count.
  fields.RemoveAll();
  int32_t error = 0;
  while (!IsEnd()) {
    char16_t unit = CurrentChar();
    if (IsLineEnd(unit)) {
      ++m_nPosition;
      if (unit == u'\r' && !IsEnd() && CurrentChar() == u'\n') ++m_nPosition;
      return error;
    }
    // A comma met here has no field text before it, so it stands for an empty field. In "a,,b" the
    // first comma is passed together with "a", and the second one adds the empty field.
    if (unit == u',') {
      ++m_nPosition;
      fields.Add(new SString(u"", 0));
      continue;
    }
    uint32_t start = m_nPosition;
    if (unit == u'"') {
      ++m_nPosition;
      // The search stops at neither commas nor line ends, so a quoted field may hold both and one
      // record may span several lines. A doubled quote is stepped over as a pair.
      SeekCharacter(u'"', ctrlEscCSVInDQuote);
      if (IsEnd())
        error = 1;
      else
        ++m_nPosition;
      SString* field = new SString;
      // The span begins at the opening quote, so the quotes stay in the field.
      // ParseCommaSeparatedValues relies on that to recognize which fields need decoding.
      AssignSpan(*field, start, m_nPosition);
      fields.Add(field);
      // Units between the closing quote and the next comma or line end set the error and are
      // skipped below; the remaining fields are still read.
      if (!IsEnd() && CurrentChar() != u',' && !IsLineEnd(CurrentChar())) error = 1;
    } else {
      while (!IsEnd() && CurrentChar() != u',' && !IsLineEnd(CurrentChar())) ++m_nPosition;
      SString* field = new SString;
      AssignSpan(*field, start, m_nPosition);
      fields.Add(field);
    }
    while (!IsEnd() && CurrentChar() != u',' && !IsLineEnd(CurrentChar())) ++m_nPosition;
    if (!IsEnd() && CurrentChar() == u',') ++m_nPosition;
  }
  return error;
}

int32_t SStringParser::ParseCommaSeparatedValues(SObjectArray<SString>& fields) {
  int32_t error = ReadCSVLine(fields);
  for (uint32_t i = 0; i < fields.GetLength(); ++i) {
    SString* field = fields[i];
    if (!field || field->GetCharAt(0) != u'"') continue;
    // The length test keeps a field of one lone quote from having that same quote removed twice.
    // The closing quote goes before the opening one, and decoding sees just the text between them.
    if (field->GetTextLength() >= 2 && field->GetCharFromEnd(0) == u'"') field->ChopRight(1);
    field->RemoveFirstChar();
    DecodeCSVString(*field);
  }
  return error;
}

int32_t SStringParser::ParseCommaSeparatedValues(SObjectArray<SString>& fields, const char16_t* text, int32_t count) {
  SStringParser parser;
  // The text is read in place for the duration of the call; a negative count means it is
  // zero-terminated and gets measured.
  parser.AttachText(text, count);
  return parser.ParseCommaSeparatedValues(fields);
}

int32_t SStringParser::ParseCommaSeparatedValues(SObjectArray<SString>& fields, const char16_t* text) {
  // This overload goes through a parser with a string of its own and takes the text up to its
  // terminating zero.
  SStringParser parser(text);
  return parser.ParseCommaSeparatedValues(fields);
}

}  // namespace MSystem
