// Number conversions of MSystem::SString: integers in radix 2-36 with
// upper-case letter digits, reals with an always-written decimal point and
// an upper-case 'E' exponent.
//
// SetNumber scales the value by 10^precision into a signed 64-bit integer.
// Where the scaled value would not fit (from about 9.22e18), fewer fraction
// digits are written, and when even none fit, the exponent form; so the text
// always reads back as the value rather than "0.0".
#include <cmath>

#include "system/s_string.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

namespace {

// 0-15 for hexadecimal digits, -1 for anything else.
int32_t DigitValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

char16_t DigitUnit(uint32_t value) {
  return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10);
}

// value * 10^p without overflowing the power on the way (subnormal values
// need factors beyond 1e308).
double ScaleByPowerOfTen(double value, int p) {
  while (p > 300) {
    value *= 1e300;
    p -= 300;
  }
  while (p < -300) {
    value *= 1e-300;
    p += 300;
  }
  return value * std::pow(10.0, p);
}

constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
constexpr int kMaxIntegerPrecision = 18;               // 10^18 is the largest power of ten in int64

// The decimal digits of v, written backwards into out; returns their count.
int ReversedDecimal(uint64_t v, char16_t* out) {
  int n = 0;
  do {
    out[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  return n;
}

}  // namespace

int32_t SString::HexDigitValue(char16_t unit) { return DigitValue(unit); }

int64_t SString::AsInteger(int32_t radix, bool allowSign, bool* failed) const {
  uint64_t value = 0x8000000000000000u;
  bool negative = false;
  bool signs = allowSign;
  bool noDigit = true;
  bool failure = false;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = GetData()[i];
    int32_t digit = DigitValue(c);
    if (digit >= 0) {
      if (digit >= radix) {
        failure = true;
        break;
      }
      value = (noDigit ? 0 : value * static_cast<uint64_t>(radix)) + static_cast<uint64_t>(digit);
      noDigit = false;
      signs = false;
    } else if ((c == u'-' || c == u'+') && signs) {
      negative = c == u'-';
      signs = false;
    } else if (c > 32) {
      failure = true;
      break;
    }
  }
  if (failed) *failed = failure || noDigit || m_nLength == 0;
  return static_cast<int64_t>(negative ? 0 - value : value);
}

double SString::AsNumber(bool* failed) const {
  double mantissa = 0;
  double mantissaSign = 1;
  int64_t exponent = 0;
  int64_t exponentSign = 1;
  double scale = 1;
  bool inFraction = false;
  bool inExponent = false;
  bool signs = true;
  bool noDigit = true;
  bool failure = false;
  for (uint32_t i = 0; i < m_nLength; ++i) {
    char16_t c = GetData()[i];
    if (c >= u'0' && c <= u'9') {
      int digit = c - u'0';
      if (inExponent) {
        // Far beyond any double's range already; kept from overflowing.
        if (exponent < 100000) exponent = exponent * 10 + digit;
      } else if (inFraction) {
        scale /= 10;
        mantissa += digit * scale;
      } else {
        mantissa = mantissa * 10 + digit;
      }
      noDigit = false;
      signs = false;
    } else if (c == u'.' && !inFraction && !inExponent) {
      inFraction = true;
    } else if ((c == u'-' || c == u'+') && signs) {
      if (inExponent) {
        exponentSign = c == u'-' ? -1 : 1;
      } else {
        mantissaSign = c == u'-' ? -1 : 1;
      }
      signs = false;
    } else if ((c == u'e' || c == u'E') && !inExponent) {
      inExponent = true;
      inFraction = true;
      signs = true;
    } else if (c > 32) {
      failure = true;
      break;
    }
  }
  if (failed) *failed = failure || noDigit || m_nLength == 0;
  double result = mantissa * mantissaSign;
  // A zero mantissa stays 0 (not 0 * inf) however large the exponent.
  if (inExponent && mantissa != 0) result *= std::pow(10.0, static_cast<double>(exponent * exponentSign));
  return result;
}

SString& SString::SetInteger(int64_t value, int32_t digits, int32_t radix) {
  // Radixes outside 2-36 have no digits of their own; they write decimal.
  if (radix < 2 || radix > 36) radix = 10;
  ReserveKeeping(digits > 71 ? static_cast<uint64_t>(digits) + 1 : 72, nullptr);
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char16_t* out = GetData();
  uint32_t n = 0;
  if (negative) out[n++] = u'-';
  if (digits > 0) {
    uint32_t places = static_cast<uint32_t>(digits) - (negative ? 1 : 0);
    for (uint32_t k = places; k > 0; --k) {
      out[n + k - 1] = DigitUnit(static_cast<uint32_t>(magnitude % static_cast<uint64_t>(radix)));
      magnitude /= static_cast<uint64_t>(radix);
    }
    n += places;
  } else {
    char16_t reversed[64];
    uint32_t count = 0;
    do {
      reversed[count++] = DigitUnit(static_cast<uint32_t>(magnitude % static_cast<uint64_t>(radix)));
      magnitude /= static_cast<uint64_t>(radix);
    } while (magnitude);
    while (count) out[n++] = reversed[--count];
  }
  Terminate(n);
  return *this;
}

SString& SString::SetHexInteger(uint64_t value, int32_t digits) {
  ReserveKeeping(digits < 32 ? 40 : static_cast<uint64_t>(digits) + 1, nullptr);
  char16_t* out = GetData();
  uint32_t n;
  if (digits > 0) {
    n = static_cast<uint32_t>(digits);
  } else {
    n = 1;
    while (n < 16 && (value >> (4 * n))) ++n;
  }
  for (uint32_t k = n; k > 0; --k) {
    out[k - 1] = DigitUnit(static_cast<uint32_t>(value & 15));
    value >>= 4;
  }
  Terminate(n);
  return *this;
}

SString& SString::SetNumber(double value, int32_t digits) {
  char16_t text[64];
  uint32_t n = 0;
  if (std::isnan(value)) {
    SetString(u"NAN");
    return *this;
  }
  if (value < 0) {
    text[n++] = u'-';
    value = -value;
  }
  if (std::isinf(value)) {
    text[n++] = u'I';
    text[n++] = u'N';
    text[n++] = u'F';
    ReserveKeeping(40, nullptr);
    SetString(text, static_cast<int32_t>(n));
    return *this;
  }
  bool fixed = digits > 0;
  int precision = fixed ? digits : 9;
  bool exponentForm = false;
  int e = 0;
  if (!fixed && value != 0) {
    e = static_cast<int>(std::floor(std::log10(value)));
    if (e > 9 || e < -4) {
      exponentForm = true;
      value = ScaleByPowerOfTen(value, -e);
      precision = 12;
    }
  }
  // Fraction digits that fit in the 64-bit scaled value; beyond that, the
  // exponent form.
  int shown = precision < kMaxIntegerPrecision ? precision : kMaxIntegerPrecision;
  while (shown > 0 && ScaleByPowerOfTen(value, shown) + 0.5 >= kInt64Limit) --shown;
  if (ScaleByPowerOfTen(value, shown) + 0.5 >= kInt64Limit) {
    e = static_cast<int>(std::floor(std::log10(value)));
    exponentForm = true;
    value = ScaleByPowerOfTen(value, -e);
    precision = precision < 12 ? precision : 12;
    shown = precision;
  }
  int64_t scale = 1;
  for (int k = 0; k < shown; ++k) scale *= 10;
  int64_t scaled = static_cast<int64_t>(value * static_cast<double>(scale) + 0.5);
  int64_t integer = scaled / scale;

  char16_t reversed[24];
  int count = ReversedDecimal(static_cast<uint64_t>(integer), reversed);
  while (count) text[n++] = reversed[--count];
  text[n++] = u'.';

  double rest = (value - static_cast<double>(integer)) * static_cast<double>(scale) + 0.5;
  int64_t fraction = rest < 0 ? 0 : static_cast<int64_t>(rest);
  if (fraction >= scale) fraction = scale - 1;  // rounding already carried into the integer part
  for (int k = 0; k < shown && (fraction > 0 || fixed); ++k) {
    scale /= 10;
    int64_t digit = fraction / scale;
    text[n++] = static_cast<char16_t>(u'0' + digit);
    fraction -= digit * scale;
  }
  // A fixed width beyond what the 64-bit integer carries is filled with 0.
  uint32_t pad = fixed && !exponentForm ? static_cast<uint32_t>(precision - shown) : 0;
  ReserveKeeping(uint64_t{n} + pad + 8 > 40 ? uint64_t{n} + pad + 8 : 40, nullptr);
  char16_t* out = GetData();
  zslMoveMemory(out, text, size_t{n} * 2);
  for (uint32_t k = 0; k < pad; ++k) out[n++] = u'0';
  if (exponentForm) {
    out[n++] = u'E';
    out[n++] = e < 0 ? u'-' : u'+';
    int count = ReversedDecimal(static_cast<uint64_t>(e < 0 ? -e : e), reversed);
    while (count) out[n++] = reversed[--count];
  }
  Terminate(n);
  return *this;
}

}  // namespace MSystem
