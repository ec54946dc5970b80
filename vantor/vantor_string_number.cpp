// LString: numbers to text and back, placeholder formatting and replacement
// by match. The formats are fixed: scripts and stored texts depend on them.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "vantor/vantor_numeric.h"
#include "vantor/vantor_string.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

namespace {

constexpr int kNumberBuffer = 128;

// The decimal digits of u (at least one) at out; returns the count.
int WriteDecimal(char16_t* out, uint64_t u) {
  char16_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  return n;
}

}  // namespace

namespace {

// The digits of magnitude in the radix, most significant first: as many as
// the value needs, or count when count is above 0 (zeros in front, or the
// lowest digits kept). A radix known at compile time divides by multiplying.
template <class Radix>
int WriteDigits(char16_t* out, uint64_t magnitude, int count, Radix radix) {
  const uint64_t r = radix;
  if (count <= 0) {
    // One pass from the lowest digit into the end of a scratch buffer.
    char16_t digits[64];
    int n = 0;
    do {
      const uint32_t d = static_cast<uint32_t>(magnitude % r);
      digits[63 - n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + (d - 10));
      magnitude /= r;
    } while (magnitude != 0);
    std::copy(digits + 64 - n, digits + 64, out);
    return n;
  }
  for (int i = count - 1; i >= 0; i--) {
    const uint32_t d = static_cast<uint32_t>(magnitude % r);
    out[i] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + (d - 10));
    magnitude /= r;
  }
  return count;
}

}  // namespace

LString& LString::IntegerOf(int64_t value, int32_t prec, int32_t radix) {
  // A radix without digits of its own (the script passes it unchecked) is
  // taken as 10.
  if (radix < 2 || radix > 36) radix = 10;
  char16_t buffer[kNumberBuffer];
  int length = 0;
  bool negative = value < 0;
  // The magnitude is unsigned, so the most negative value has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (negative) buffer[length++] = u'-';
  const int count = prec > 0 ? std::min(prec, 80) - (negative ? 1 : 0) : 0;
  if (prec > 0 && count <= 0) {
    // "-" alone: a precision of 1 for a negative value leaves no digit.
  } else if (radix == 10) {
    length += WriteDigits(buffer + length, magnitude, count, std::integral_constant<uint64_t, 10>());
  } else {
    length += WriteDigits(buffer + length, magnitude, count, static_cast<uint64_t>(radix));
  }
  assign(buffer, static_cast<size_t>(length));
  OnModified();
  return *this;
}

int64_t LString::AsInteger(bool* has, int32_t radix) const {
  // Wrapping arithmetic, unsigned: there is no overflow test.
  uint64_t value = 0;
  bool digits = false, signSeen = false, negative = false;
  for (char16_t c : *this) {
    int32_t d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    if (d >= 0 && d < radix) {
      value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
      digits = true;
      continue;
    }
    if (!digits && !signSeen) {
      if (c == u'-') signSeen = negative = true;
      else if (c == u'+') signSeen = true;
      else if (c > 0x20) break;
    } else if (digits || c > 0x20) {
      break;
    }
  }
  if (has) *has = digits;
  return static_cast<int64_t>(negative ? 0 - value : value);
}

LString& LString::NumberOf(double value, int32_t prec, bool exponent) {
  char16_t buffer[kNumberBuffer];
  int length = 0;
  // NaN, infinities and values too large for 64-bit fixed point are "nan".
  auto nan = [this]() -> LString& {
    assign(u"nan");
    OnModified();
    return *this;
  };
  if (!std::isfinite(value)) return nan();
  if (value < 0) {
    buffer[length++] = u'-';
    value = -value;
  }
  int places = prec <= 0 ? 9 : std::min(prec, 16);
  int64_t e = 0;
  if (value != 0 && exponent) {
    double f = std::floor(std::log10(value));
    if (f > static_cast<double>(prec / 2) || f < static_cast<double>(-(prec / 4))) {
      e = static_cast<int64_t>(f);
      // Below 1e-308 the scale itself would be infinite (and the text
      // "nan"): it is applied in two steps there.
      if (e < -300) value = value * 1e300 * std::pow(10.0, static_cast<double>(-e - 300));
      else value = value * std::pow(10.0, static_cast<double>(-e));
      places = std::max(places, 9);
    }
  }
  int64_t scale = 1;
  for (int i = 0; i < places; i++) scale *= 10;
  int64_t g = DoubleToInt64(value * static_cast<double>(scale) + 0.5);
  int64_t u = g / scale;
  if (u < 0) return nan();
  int64_t w = DoubleToInt64((value - static_cast<double>(u)) * static_cast<double>(scale) + 0.5);
  // Where value x scale rounded below the integer part, the fraction comes
  // to a whole unit or more: it carries into the integer part rather than
  // being written as a digit above 9.
  if (w >= scale) {
    u += w / scale;
    w %= scale;
  }
  length += WriteDecimal(buffer + length, static_cast<uint64_t>(u));
  buffer[length++] = u'.';
  for (int written = 0; w > 0 && written < places; written++) {
    scale /= 10;
    int64_t digit = w / scale;
    buffer[length++] = static_cast<char16_t>(u'0' + digit);
    w -= digit * scale;
  }
  if (e != 0) {
    buffer[length++] = u'E';
    buffer[length++] = e < 0 ? u'-' : u'+';
    length += WriteDecimal(buffer + length, static_cast<uint64_t>(e < 0 ? -e : e));
  }
  assign(buffer, static_cast<size_t>(length));
  OnModified();
  return *this;
}

double LString::AsNumber(bool* has) const {
  double m = 0.0, weight = 0.1, x = 0.0, exponentSign = 1.0;
  bool digits = false, point = false, inExponent = false, signSeen = false, negative = false;
  size_t n = size();
  for (size_t i = 0; i < n; i++) {
    char16_t c = (*this)[i];
    bool startExponent = false;
    if (c >= u'0' && c <= u'9') {
      double d = c - u'0';
      if (inExponent) x = x * 10 + d;
      else if (point) m += d * weight, weight *= 0.1;
      else m = m * 10 + d;
      digits = true;
      continue;
    }
    if (!digits && !signSeen && !inExponent) {
      if (c == u'-') signSeen = negative = true;
      else if (c == u'+') signSeen = true;
      else if (c > 0x20) break;
    } else if (!digits) {
      if (!inExponent && (c == u'E' || c == u'e')) startExponent = true;
      else if (c > 0x20) break;
    } else {
      if (inExponent) break;
      if (!point && c == u'.') point = true;
      else if (c == u'E' || c == u'e') startExponent = true;
      else break;
    }
    if (startExponent) {
      inExponent = true;
      if (i + 1 < n && ((*this)[i + 1] == u'+' || (*this)[i + 1] == u'-')) {
        exponentSign = (*this)[i + 1] == u'+' ? 1.0 : -1.0;
        i++;
      }
    }
  }
  if (has) *has = digits;
  return std::pow(10.0, exponentSign * x) * (negative ? -m : m);
}

LString LString::Format(const char16_t* format, const std::function<LString(const LString&)>& lookup) {
  LString text(format);
  LString result;
  size_t c = 0, n = text.size();
  for (;;) {
    size_t open = text.find(u"%(", c, 2);
    if (open == npos) break;
    result.append(text, c, open - c);
    c = open + 2;
    size_t close = text.find(u')', c);
    if (close == npos) break;
    result.append(lookup(LString(text.substr(c, close - c))));
    c = close + 1;
  }
  // An unterminated "%(" is dropped and the text after it kept.
  result.append(text, c, n - c);
  return result;
}

LString LString::Format(const char16_t* format, const std::vector<LString>& values) {
  return Format(format, [&values](const LString& name) {
    int64_t index = name.AsInteger(nullptr, 10);
    return index >= 0 && static_cast<uint64_t>(index) < values.size() ? values[static_cast<size_t>(index)] : LString();
  });
}

LString LString::Format(const char16_t* format, const std::map<LString, LString>& values) {
  return Format(format, [&values](const LString& name) {
    auto found = values.find(name);
    return found == values.end() ? LString() : found->second;
  });
}

LString LString::Replace(const std::function<bool(LStringParser&)>& match,
                         const std::function<LString(const LString&)>& replacement) const {
  LString result;
  if (empty()) return result;
  LStringParser parser(*this);
  uint32_t c = 0, d = 0, end = parser.GetEnd();
  for (;;) {
    // A match that does not move the index forward (an empty key) counts
    // as none, so the walk always ends.
    if (match(parser) && parser.GetIndex() > d) {
      uint32_t index = std::min(parser.GetIndex(), end);
      result.append(parser, c, d - c);
      result.append(replacement(LString(parser.substr(d, index - d))));
      d = c = index;
    } else {
      if (d >= end) break;
      parser.SeekIndex(++d);
    }
    if (d >= end) break;
  }
  if (c < size()) result.append(*this, c, npos);
  return result;
}

}  // namespace Vantor
