// The XML model file's text forms.
#include "common/mirelgl/modelfile/s3d_xml_model_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {
namespace XMLModelFormat {

// The codes used here are the even ones, and IndicesPerPrimitive gives 1, 2 and 3 indices for 0, 2
// and 4.
const MSystem::KEYWORD_ENTRY primitiveTypes[] = {{u"point", 0}, {u"line", 2}, {u"triangle", 4}, {nullptr, 0}};
// Each flag is a bit of its own, so several keywords can be combined in one mask: physics with
// track_pos is 0x101.
const MSystem::KEYWORD_ENTRY boneFlags[] = {
    {u"physics", 0x1}, {u"no_collision", 0x10}, {u"track_pos", 0x100}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY ikFlags[] = {{u"min_bent", 0x1},       {u"max_bent", 0x2},
                                          {u"bend_direction", 0x4}, {u"parent_axis", 0x8},
                                          {u"ik_terminate", 0x8000}, {nullptr, 0}};

uint32_t IndicesPerPrimitive(int32_t type) {
  // An odd code has the same count as the even code before it, so 4 and 5 both give 3.
  static constexpr uint32_t kIndices[6] = {1, 1, 2, 2, 3, 3};
  return type >= 0 && type < 6 ? kIndices[type] : 3;
}

namespace {


// A token of a number list: ASCII units up to the next white space, at
// most 63 of them (longer tokens are no number of ours and end the list).
struct Tokens {
  // Both pointers run over the caller's string without a copy, so that string must stay alive and
  // unchanged while tokens are read. A null text becomes an empty range, and the first Next
  // returns false.
  const char16_t* p;
  const char16_t* end;
  char token[64];
  uint32_t length = 0;
  explicit Tokens(const MSystem::SString* text)
      : p(text && text->GetString() ? text->GetString() : u""),
        end(p + (text && text->GetString() ? text->GetTextLength() : 0)) {}
  static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
  // Once this has returned false the position may be in the middle of a rejected token, so a
  // caller must stop there; another call could return the token's tail as a number.
  bool Next() {
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) return false;
    length = 0;
    while (p < end && !IsSpace(*p)) {
      // The 64th character is refused because the last place in the array is kept for the
      // terminator.
      if (length == 63 || *p >= 128) return false;
      token[length++] = static_cast<char>(*p++);
    }
    // The parsers rely on this zero: strpbrk stops at it, and looking at the second character of a
    // one-character token stays within the token.
    token[length] = 0;
    return true;
  }
};

}  // namespace

uint32_t FormatReal(char16_t* buffer, double value) {
  char text[40];
  uint32_t n = 0;
  // NaN has no text the reader takes; infinities go out as a number that
  // reads back as infinite in a float.
  if (std::isnan(value) || value == 0.0) {
    // Negative zero compares equal to 0.0 and ends up here too, so its sign is not written.
    std::memcpy(text, "0.00000000", 10);
    n = 10;
  } else if (std::isinf(value)) {
    const char* s = value < 0 ? "-1.00000000e+99" : "1.00000000e+99";
    n = static_cast<uint32_t>(std::strlen(s));
    std::memcpy(text, s, n);
  } else {
    char raw[40];
    const auto r = std::to_chars(raw, raw + sizeof raw, value, std::chars_format::scientific, 8);
    const char* e = static_cast<const char*>(std::memchr(raw, 'e', static_cast<size_t>(r.ptr - raw)));
    const uint32_t mantissa = static_cast<uint32_t>(e - raw);
    std::memcpy(text, raw, mantissa);
    n = mantissa;
    int exponent = 0;
    // from_chars takes a minus sign but no plus sign, so the plus is stepped over. Going through
    // an integer also drops leading zeros: 1234.5 gives "1.23450000e+03" in raw and
    // "1.23450000e+3" in the result.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
    // Clamping keeps the exponent to two digits, so a value takes at most 15 units. Only numbers
    // far outside the float range are changed by it.
    if (exponent > 99) exponent = 99;
    if (exponent < -99) exponent = -99;
    if (exponent != 0) {
      text[n++] = 'e';
      text[n++] = exponent > 0 ? '+' : '-';
      const auto w = std::to_chars(text + n, text + sizeof text, exponent > 0 ? exponent : -exponent);
      n = static_cast<uint32_t>(w.ptr - text);
    }
  }
  for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(text[i]);
  return n;
}

// The text is gathered in one buffer and appended once: appending piece by
// piece to a growing text copies it again and again.
uint32_t FormatRealList(MSystem::SString& out, const float* values, uint32_t n, uint32_t k) {
  if (!values) n = 0;
  std::vector<char16_t> text;
  // 24 units cover the longest value, 15 units, with its leading space and a line feed.
  text.resize(size_t{n} * 24 + 1);
  size_t used = 0;
  uint32_t onLine = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (onLine > 0) text[used++] = u' ';
    used += FormatReal(text.data() + used, values[i]);
    // With n 5 and k 3 the text is three values and a line feed, then two values with no separator
    // after them, and 2 is returned.
    if (++onLine == k) {
      text[used++] = u'\n';
      onLine = 0;
    }
  }
  if (used) out.Append(text.data(), static_cast<uint32_t>(used));
  return onLine;
}

void FormatIntegerList(MSystem::SString& out, const uint32_t* values, uint32_t n) {
  if (!values || !n) return;
  // The largest value, 4294967295, has ten digits, and one more unit holds its separator.
  std::vector<char16_t> text(size_t{n} * 11);
  size_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + 15, values[i]);
    for (const char* d = digits; d < r.ptr; ++d) text[used++] = static_cast<char16_t>(*d);
    text[used++] = (i % 9 == 8) ? u'\n' : u' ';
  }
  out.Append(text.data(), static_cast<uint32_t>(used));
}

void FormatColorList(MSystem::SString& out, const uint32_t* words, uint32_t n) {
  if (!words || !n) return;
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // Two words of at most eight digits, each with one separator, make 18 units per vertex.
  std::vector<char16_t> text(size_t{n} * 18);
  size_t used = 0;
  for (uint32_t v = 0; v < n; ++v) {
    for (uint32_t j = 0; j < 2; ++j) {
      const uint32_t w = words[2 * size_t{v} + j];
      // 0x00FF8000 is written as FF8000 and 0x80FF8000 as 80FF8000; ParseHexList gets the same
      // word back from either.
      const uint32_t digits = (w >> 24) ? 8 : 6;
      for (uint32_t d = digits; d-- > 0;) text[used++] = kHex[(w >> (4 * d)) & 0xF];
      text[used++] = (j == 1 && v % 4 == 3) ? u'\n' : u' ';
    }
  }
  out.Append(text.data(), static_cast<uint32_t>(used));
}

void FormatMatrix(MSystem::SString& out, const S4DFloatMatrix& matrix) {
  // The elements go out in storage order, the order in which ParseMatrixText copies them back.
  FormatRealList(out, &matrix.m[0][0], 16, 16);
}

uint32_t ParseRealList(const MSystem::SString* text, uint32_t max, std::vector<float>& out) {
  out.clear();
  Tokens tokens(text);
  while (out.size() < max && tokens.Next()) {
    double v = 0.0;
    // from_chars rejects a leading plus sign, so it is skipped here.
    const char* begin = tokens.token + (tokens.token[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(begin, tokens.token + tokens.length, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range: an infinity or a zero of that sign.
      const bool negative = tokens.token[0] == '-';
      // from_chars leaves v alone when the number is out of range, so the sign of the exponent
      // decides: 1e-999 becomes zero and 1e999 infinity.
      const char* e = std::strpbrk(tokens.token, "eE");
      const bool tiny = e && e[1] == '-';
      v = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (r.ec != std::errc() || r.ptr != tokens.token + tokens.length) {
      // A token must be a number to its last character: "1 2 3x 4" yields two values, and the 4 is
      // not reached.
      break;
    }
    out.push_back(static_cast<float>(v));
  }
  return static_cast<uint32_t>(out.size());
}

uint32_t ParseIntegerList(const MSystem::SString* text, uint32_t max, std::vector<uint32_t>& out) {
  out.clear();
  Tokens tokens(text);
  while (out.size() < max && tokens.Next()) {
    const char* begin = tokens.token + (tokens.token[0] == '+' ? 1 : 0);
    bool negative = false;
    // An unsigned from_chars takes no minus sign, so it is removed here and applied by wrapping
    // below: -1 is stored as 0xFFFFFFFF.
    if (*begin == '-') {
      negative = true;
      ++begin;
    }
    uint64_t v = 0;
    const auto r = std::from_chars(begin, tokens.token + tokens.length, v);
    if (r.ec != std::errc() || r.ptr != tokens.token + tokens.length) break;
    out.push_back(static_cast<uint32_t>(negative ? 0 - v : v));
  }
  return static_cast<uint32_t>(out.size());
}

uint32_t ParseHexList(const MSystem::SString* text, uint32_t max, std::vector<uint32_t>& out) {
  out.clear();
  Tokens tokens(text);
  while (out.size() < max && tokens.Next()) {
    const char* begin = tokens.token;
    // from_chars does not know the 0x prefix in base 16 and would stop at the x.
    if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) begin += 2;
    // Only the low 32 bits count: longer numbers keep their last 8 digits.
    const char* end = tokens.token + tokens.length;
    // Sixteen digits are the most that fit the 64 bits of v. The cast then cuts the value, so
    // 1FFFFFFFF is stored as FFFFFFFF.
    if (end - begin > 16) break;
    uint64_t v = 0;
    const auto r = std::from_chars(begin, end, v, 16);
    if (r.ec != std::errc() || r.ptr != end) break;
    out.push_back(static_cast<uint32_t>(v));
  }
  return static_cast<uint32_t>(out.size());
}

void ParseMatrixText(const MSystem::SString* text, S4DFloatMatrix& matrix) {
  std::vector<float> values;
  // A short list is discarded whole, so the matrix never mixes read elements with old ones. Values
  // after the 16th are ignored.
  if (ParseRealList(text, 16, values) < 16) {
    matrix = S4DFloatMatrix();
    return;
  }
  std::memcpy(&matrix.m[0][0], values.data(), 16 * sizeof(float));
}

MSystem::SString* FindListValue(MSystem::SXMLDocument& element, const char16_t* name) {
  // An attribute that is found wins, and a child element of the same name is then not looked at.
  if (MSystem::SString* value = element.GetAttribute(name)) return value;
  return FindChildText(element, name);
}

MSystem::SString* FindChildText(MSystem::SXMLDocument& element, const char16_t* name) {
  MSystem::SXMLDocument* child = element.GetChildTag(MSystem::SXMLDocument::tagElement, name);
  // Text split into several nodes, for instance by a comment between two parts, counts as absent
  // instead of being read in part.
  if (!child || child->GetChildCount() != 1) return nullptr;
  MSystem::SXMLDocument* only = child->GetChildAt(0);
  if (!only) return nullptr;
  const int32_t type = only->GetTagType();
  if (type != MSystem::SXMLDocument::tagText && type != MSystem::SXMLDocument::tagCDATA) return nullptr;
  // The caller gets a pointer to the node's own string, not a copy, so it must not be used after
  // the node is gone.
  return const_cast<MSystem::SString*>(&only->GetText());
}

void ReadPhysicsMaterial(MSystem::SXMLDocument& element, S3DBonePhysicsParameters& parameters) {
  // The reset comes before Read so that nothing the caller's object held earlier remains where the
  // element has no attribute for it.
  parameters = S3DBonePhysicsParameters();
  parameters.Read(element);
}

}  // namespace XMLModelFormat
}  // namespace MirelGL
