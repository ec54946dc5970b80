// Text forms of values and colour packing (s3d_composer_value_text.h).
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

#include <cmath>

#include "system/s_string_parser.h"

namespace MirelGL {

namespace {

// "%f": six decimals, written by SetNumber (no process locale).
constexpr int32_t kFixedDecimals = 6;

// Reads up to count numbers; returns how many were read.
uint32_t ReadReals(double* out, uint32_t count, const char16_t* text) {
  if (!text) return 0;
  MSystem::SStringParser parser(text);
  uint32_t n = 0;
  // Reading stops at count, so text after the last wanted number is not looked at: "1 2 3 4" read
  // as a vector gives 1, 2, 3.
  while (n < count) {
    // Decimal only: "12h" or "10b" are no numbers of another radix here.
    int32_t numberClass = parser.IsNumber(MSystem::SStringParser::ctrlNoRadixPostfix);
    if (numberClass == MSystem::SStringParser::numberInvalid) break;
    out[n++] = parser.NextReal(numberClass);
  }
  return n;
}

void AppendFixed(MSystem::SString& out, double value) {
  MSystem::SString number;
  number.SetNumber(value, kFixedDecimals);
  out += number;
}

void FormatFixedList(MSystem::SString& out, const double* values, uint32_t count) {
  out.SetString(u"");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) out.AppendChar(u' ');
    AppendFixed(out, values[i]);
  }
}

uint32_t ColorByte(double value) {
  // Narrowing comes before rounding and can decide a tie: 0.50000001 becomes 0.5f and rounds to 0,
  // where the double would have rounded to 1.
  float f = static_cast<float>(value);
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(f)) return 0;
  if (f <= 0.0f) return 0;
  if (f >= 255.0f) return 255;
  return static_cast<uint32_t>(std::nearbyint(f));  // the default mode rounds ties to even
}

}  // namespace

bool ParseMatrixText(S3DMatrix& out, const char16_t* text) {
  double values[9];
  if (ReadReals(values, 9, text) != 9) return false;
  // Row by row: value 5 goes to m[1][2]. The local array keeps out unchanged unless all nine
  // numbers were read.
  for (int i = 0; i < 9; ++i) out.m[i / 3][i % 3] = values[i];
  return true;
}

bool ParseVectorText(S3DVector& out, const char16_t* text) {
  double values[3];
  if (ReadReals(values, 3, text) != 3) return false;
  out.x = values[0];
  out.y = values[1];
  out.z = values[2];
  return true;
}

bool ParseScalarText(double& out, const char16_t* text) { return ReadReals(&out, 1, text) == 1; }

bool ParseIntegerText(int32_t& out, const char16_t* text) {
  int64_t value = 0;
  // The range is tested in 64 bits before the cast, and out keeps its old value on failure.
  if (!ParseWholeNumberText(value, text) || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool ParseWholeNumberText(int64_t& out, const char16_t* text) {
  if (!text) return false;
  // Accumulated as a negative number, which holds INT64_MIN as well.
  int64_t n = 0;
  bool negative = false, signs = true, digits = false;
  for (const char16_t* p = text; *p; ++p) {
    const char16_t c = *p;
    if (c >= u'0' && c <= u'9') {
      const int digit = c - u'0';
      // Tests for overflow before the multiplication. With n at -922337203685477580, digit 8
      // passes and gives INT64_MIN exactly; digit 9 makes the bound -922337203685477579, so the
      // text is refused.
      if (n < (INT64_MIN + digit) / 10) return false;
      n = n * 10 - digit;
      digits = true;
      signs = false;
    } else if ((c == u'-' || c == u'+') && signs) {
      negative = c == u'-';
      signs = false;
    } else if (c > 32) {
      // A second sign, or a sign after a digit, ends here too. Blanks fall through without a
      // trace, so "1 2" reads as 12.
      return false;
    }
  }
  // INT64_MIN has no positive counterpart, so without a minus sign the negation below would
  // overflow.
  if (!digits || (!negative && n == INT64_MIN)) return false;
  out = negative ? n : -n;
  return true;
}

int64_t S3DReadAttrWholeNumber(MSystem::SXMLDocument& element, const char16_t* name, int64_t def, bool* malformed) {
  const MSystem::SString* text = element.GetAttribute(name);
  if (!text) return def;
  int64_t value = 0;
  if (ParseWholeNumberText(value, text->GetString())) return value;
  // The flag is set but never cleared here, so one flag can gather the result of several reads;
  // the caller starts it at false.
  if (malformed) *malformed = true;
  return def;
}

bool ParseBooleanText(bool& out, const char16_t* text) {
  if (!text) return false;
  if (MSystem::SString::CompareText(text, u"true") == 0) {
    out = true;
    return true;
  }
  if (MSystem::SString::CompareText(text, u"false") == 0) {
    out = false;
    return true;
  }
  return false;
}

bool ParseRealsText(double* out, uint32_t count, const char16_t* text) { return ReadReals(out, count, text) == count; }

// Takes the nine elements as one run, row by row, the order in which ParseMatrixText stores them.
void FormatMatrixText(MSystem::SString& out, const S3DMatrix& value) { FormatFixedList(out, &value.m[0][0], 9); }

void FormatVectorText(MSystem::SString& out, const S3DVector& value) {
  const double values[3] = {value.x, value.y, value.z};
  FormatFixedList(out, values, 3);
}

void FormatScalarText(MSystem::SString& out, double value) { out.SetNumber(value, 0); }

void FormatIntegerText(MSystem::SString& out, int32_t value) { out.SetInteger(value, 0, 10); }

void FormatBooleanText(MSystem::SString& out, bool value) { out.SetString(value ? u"true" : u"false"); }

void FormatRealsText(MSystem::SString& out, const double* values, uint32_t count) {
  out.SetString(u"");
  MSystem::SString number;
  for (uint32_t i = 0; i < count; ++i) {
    if (i) out.AppendChar(u' ');
    // Zero decimals selects the automatic form, unlike the fixed six of FormatFixedList.
    number.SetNumber(values[i], 0);
    out += number;
  }
}

uint32_t& S3DColorFromVector(uint32_t& out, const S3DVector& value) {
  // (255, 128, 0) packs to 0xFF8000. ColorByte never exceeds 255, so no channel spills into its
  // neighbour.
  out = ColorByte(value.x) << 16 | ColorByte(value.y) << 8 | ColorByte(value.z);
  return out;
}

S3DVector& S3DVectorFromColor(S3DVector& out, uint32_t color) {
  // The shift binds tighter than the mask, so each byte is moved down first; the top byte of color
  // is ignored.
  out.x = static_cast<double>(color >> 16 & 0xFF);
  out.y = static_cast<double>(color >> 8 & 0xFF);
  out.z = static_cast<double>(color & 0xFF);
  return out;
}

}  // namespace MirelGL
