// LStringParser: white space, tokens, delimited texts, escapes and lines.
#include "vantor/vantor_string_parser.h"

#include <algorithm>
#include <vector>

namespace Vantor {

// Separators: U+0000-U+002F, U+003A-U+003E, U+005B-U+005E, U+0060,
// U+007B-U+007F (all ASCII punctuation but '?', '@' and '_').
const uint32_t LStringParser::s_separatorMask[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
// Single tokens: " ' ( ) , ; < > [ ] { }
const uint32_t LStringParser::s_singleTokenMask[4] = {0x00000000, 0x58001384, 0x28000000, 0x28000000};

namespace {

// Tried in this order when the current character is a single token.
const char16_t* const kMultiSymbols[] = {u">>=", u"<<=", u">>", u"<<", u"<=", u">="};

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Valid only for characters that IsHexDigit accepts. The tests rely on digits, capitals and small
// letters following each other in that order.
int HexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c <= u'F') return c - u'A' + 10;
  return c - u'a' + 10;
}

// A count of 0 means that the text ends at its first zero unit. Only a count above 0 lets zero
// units be part of the input.
size_t InputLength(const char16_t* text, uint32_t count) {
  if (count) return count;
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

}  // namespace

LStringParser::LStringParser(const char16_t* text) : LString(text), m_end(GetLength()) {}

LStringParser::LStringParser(const LString& text) : LString(text), m_end(GetLength()) {}

LStringParser& LStringParser::operator=(const LStringParser& other) {
  if (this == &other) return *this;
  std::u16string::operator=(other);
  // The order matters: OnModified resets the range to the whole new text, so the other parser's
  // index and range have to be copied after it.
  OnModified();
  m_index = other.m_index;
  m_begin = other.m_begin;
  m_end = other.m_end;
  return *this;
}

// A changed text makes the old range meaningless, so it becomes the whole text again. The index
// keeps its place unless the text is now shorter than that.
void LStringParser::OnModified() {
  m_begin = 0;
  m_end = GetLength();
  if (m_index > m_end) m_index = m_end;
}

void LStringParser::SetRange(uint32_t begin, uint32_t end) {
  m_begin = std::min(begin, GetLength());
  m_end = std::min(end, GetLength());
  // Pulls the index into the new range. The end is applied last, so it wins if begin lies above
  // end.
  m_index = std::max(m_index, m_begin);
  m_index = std::min(m_index, m_end);
}

uint32_t LStringParser::SkipIndex(int32_t delta) {
  // The negation is done in 64 bits because the lowest int32_t has no positive counterpart.
  // Otherwise a negative delta is added as an unsigned value that wraps: index 10 and delta -3
  // give 7. A forward step is not limited to m_end.
  if (delta < 0 && static_cast<uint32_t>(-static_cast<int64_t>(delta)) > m_index) m_index = 0;
  else m_index += static_cast<uint32_t>(delta);
  return m_index;
}

bool LStringParser::PassSpace() {
  while (m_index < m_end) {
    if (!IsCharSpace((*this)[m_index])) return true;
    m_index++;
  }
  return false;
}

bool LStringParser::PassSpaceInLine() {
  while (m_index < m_end) {
    char16_t c = (*this)[m_index];
    if (!IsCharSpace(c)) return true;
    m_index++;
    // The line feed is already passed here, so after false the index stands at the start of the
    // next line or at the end of the range.
    if (c == u'\n') return false;
  }
  return false;
}

char16_t LStringParser::CheckNextChars(const char16_t* set) {
  // PassSpace runs first, so white space is passed even when the answer is 0.
  if (!PassSpace() || !set || !*set) return 0;
  char16_t c = CurrentChar();
  return IsCharInSet(c, set) ? c : 0;
}

char16_t LStringParser::HasNextChars(const char16_t* set) {
  char16_t c = CheckNextChars(set);
  if (c) m_index++;
  return c;
}

bool LStringParser::IsCharInSet(char16_t c, const char16_t* set) {
  if (!set) return false;
  for (; *set; set++)
    if (*set == c) return true;
  return false;
}

// Compares at the index itself, without passing white space, and moves only after a full match. A
// null or empty text matches without moving.
bool LStringParser::HasNextString(const char16_t* text) {
  if (!text) return true;
  uint32_t i = m_index;
  for (; *text; text++, i++)
    if (i >= m_end || (*this)[i] != *text) return false;
  m_index = i;
  return true;
}

bool LStringParser::SeekString(const char16_t* text) {
  if (!text || !*text) return true;
  size_t m = 0;
  while (text[m]) m++;
  // Testing m_index < m_end first keeps the subtraction from wrapping.
  if (m_index < m_end && m <= m_end - m_index) {
    size_t found = find(text, m_index, m);
    // find searches to the end of the string, not of the range, so a match reaching beyond m_end
    // has to be refused here.
    if (found != npos && found + m <= m_end) {
      m_index = static_cast<uint32_t>(found + m);
      return true;
    }
  }
  m_index = m_end;
  return false;
}

// Expects the index on a character inside the range, as PassSpace leaves it after true. At least
// one character is always passed, which keeps loops such as PassExpression's moving.
int32_t LStringParser::PassToken() {
  char16_t c = CurrentChar();
  if (c < 128 && IsCharSeparator(c)) {
    if (IsCharSingleToken(c)) {
      // HasNextString takes the first symbol that fits, so ">>=" has to stand before ">>" in the
      // table; otherwise it would be split in two.
      for (const char16_t* symbol : kMultiSymbols)
        if (HasNextString(symbol)) return tokenSymbol;
      m_index++;
      return tokenSymbol;
    }
    // A run of other punctuation is one symbol ("+=", "::", "+-").
    m_index++;
    while (m_index < m_end) {
      char16_t d = (*this)[m_index];
      if (d <= 0x20 || d >= 0x80 || !IsCharSeparator(d) || IsCharSingleToken(d)) break;
      m_index++;
    }
    return tokenSymbol;
  }
  // A word or number runs up to white space or a separator. As "." is a separator, "1.5" is three
  // tokens: "1", "." and "5". The first character alone decides the kind.
  m_index++;
  while (m_index < m_end) {
    char16_t d = (*this)[m_index];
    if (IsCharSpace(d) || IsCharSeparator(d)) break;
    m_index++;
  }
  return IsCharNumber(c) ? tokenNumber : tokenWord;
}

int32_t LStringParser::NextToken(LString& token) {
  if (!PassSpace()) {
    token.clear();
    token.OnModified();
    return tokenNothing;
  }
  uint32_t start = m_index;
  int32_t kind = PassToken();
  token.assign(*this, start, m_index - start);
  token.OnModified();
  return kind;
}

bool LStringParser::HasNextToken(const char16_t* text) {
  uint32_t saved = m_index;
  LString token;
  if (NextToken(token) != tokenNothing && token == text) return true;
  // Also takes back the white space that NextToken passed. Whole tokens are compared, so "in" does
  // not match before "int".
  m_index = saved;
  return false;
}

bool LStringParser::IsValidSymbolName(const char16_t* text) {
  if (!text || !*text || IsCharNumber(*text)) return false;
  for (; *text; text++)
    if (IsCharSpace(*text) || IsCharSeparator(*text) || IsCharSingleToken(*text)) return false;
  return true;
}

char16_t LStringParser::NextStringTermBy(LString& text, const std::function<bool(char16_t)>& isTerminator) {
  uint32_t start = m_index;
  while (m_index < m_end) {
    char16_t c = (*this)[m_index];
    if (isTerminator(c)) {
      // The terminator is passed and returned but is not part of the text.
      text.assign(*this, start, m_index - start);
      text.OnModified();
      m_index++;
      return c;
    }
    m_index++;
  }
  // The index may already stand beyond the range, and then m_end - start would wrap; the text is
  // empty in that case.
  if (start < m_end) text.assign(*this, start, m_end - start);
  else text.clear();
  text.OnModified();
  return 0;
}

char16_t LStringParser::NextStringTermBySpace(LString& text) {
  return NextStringTermBy(text, [](char16_t c) { return IsCharSpace(c); });
}

char16_t LStringParser::NextStringTermByChars(LString& text, const char16_t* terminators) {
  return NextStringTermBy(text, [terminators](char16_t c) { return IsCharInSet(c, terminators); });
}

char16_t LStringParser::NextLine(LString& line) {
  char16_t c = NextStringTermByChars(line, u"\r\n");
  // CR LF counts as one break and is reported as a line feed, while a lone CR is returned as
  // itself. "a\r\nb" gives "a" with a line feed, then "b" with 0.
  if (c == u'\r' && CurrentChar() == u'\n') {
    m_index++;
    return u'\n';
  }
  return c;
}

bool LStringParser::PassEnclosedString(char16_t closing, const char16_t* stops) {
  bool quoted = closing == u'\'' || closing == u'"';
  while (m_index < m_end) {
    char16_t c = (*this)[m_index];
    // The index stays on the closing character, and callers step over it themselves. The test
    // comes before the one for stops, so a character in both closes.
    if (c == closing) return true;
    if (stops && IsCharInSet(c, stops)) return false;
    if (c == u'\\' && quoted) {
      // Passes the backslash here and the character behind it below, so an escaped quote does not
      // close the text. Between other delimiters a backslash is an ordinary character.
      if (++m_index >= m_end) return false;
    }
    m_index++;
  }
  return false;
}

bool LStringParser::NextEnclosedString(LString& text, char16_t closing, const char16_t* stops) {
  uint32_t start = m_index;
  bool found = PassEnclosedString(closing, stops);
  uint32_t stop = std::min(m_index, m_end);
  // The text excludes the closing character and keeps its escapes undecoded. When none is found,
  // it holds what was passed, and the index stays at the stop character or the end.
  if (start < stop) text.assign(*this, start, stop - start);
  else text.clear();
  text.OnModified();
  if (found) m_index++;
  return found;
}

char16_t LStringParser::PassExpression(const char16_t* terminators, const char16_t* stops) {
  // Each open bracket is a nested pass with its own terminator and stop
  // sets, whose result is not examined. The nesting is kept on a list of
  // its own rather than the call stack, so any depth of brackets is passed.
  struct Pass {
    const char16_t* terminators;
    const char16_t* stops;
  };
  std::vector<Pass> passes{{terminators, stops}};
  while (PassSpace()) {
    // The reference is invalid once passes grows, so it must not be used after a push_back below.
    const Pass& pass = passes.back();
    char16_t c = CurrentChar();
    // Only the innermost pass is asked, so in "f(a;b);" with terminator ";" the first semicolon is
    // passed as a plain token and the second one ends the expression.
    if (IsCharInSet(c, pass.terminators)) {
      m_index++;
      if (passes.size() == 1) return c;
      passes.pop_back();
      continue;
    }
    if (IsCharInSet(c, pass.stops)) {
      // A stop character is not passed. For a nested pass the loop looks at it again with the
      // outer sets: in "{(a}" the brace first ends the open parenthesis and then closes the block.
      // For the outermost pass the result is 0, as at the end of the range.
      if (passes.size() == 1) return 0;
      passes.pop_back();
      continue;
    }
    switch (c) {
      case u'"':
      case u'\'':
        // An unterminated quote ends at the line break, left in place.
        m_index++;
        if (PassEnclosedString(c, u"\r\n")) m_index++;
        break;
      case u'(':
        m_index++;
        passes.push_back({u")", u"}"});
        break;
      case u'[':
        m_index++;
        passes.push_back({u"]", u"}"});
        break;
      case u'{':
        m_index++;
        passes.push_back({u"}", u""});
        break;
      default:
        PassToken();
        break;
    }
  }
  return 0;
}

char16_t LStringParser::PassStatement() {
  // The opening brace is a terminator here, so it is returned instead of being nested. For "if (x)
  // { y; }" the first pass ends behind "{" and the second behind "}", which is the result.
  char16_t c = PassExpression(u";{", nullptr);
  if (c == u'{') return PassExpression(u"}", nullptr);
  return c;
}

LString LStringParser::GetFileName() const { return LString(); }

std::shared_ptr<LDirectory> LStringParser::GetDirectory() const { return nullptr; }

LString LStringParser::EncodeStringLiteral(const char16_t* text, uint32_t count) {
  LString result;
  if (!text) return result;
  size_t n = InputLength(text, count);
  // Start of the characters not yet copied. Plain ones are only counted over and are appended as
  // one run before the next escape or at the end.
  size_t run = 0;
  // What would continue the escape just written: hexadecimal digits after
  // \xHH, octal digits after \0. Such a character is written as \xHH too,
  // so that the text decodes back.
  enum { none, afterHex, afterOctal } pending = none;
  for (size_t i = 0; i < n; i++) {
    char16_t c = text[i];
    // U+0001 followed by "A" becomes \x01\x41, since \x01A would be read as one number. Likewise
    // U+0000 followed by "7" becomes \0\x37.
    bool continues = (pending == afterHex && IsHexDigit(c)) || (pending == afterOctal && c >= u'0' && c <= u'7');
    if (!continues && c >= 0x20 && c != u'"' && c != u'\'' && c != u'\\') {
      pending = none;
      continue;
    }
    result.append(text + run, i - run);
    run = i + 1;
    pending = none;
    switch (c) {
      case 0x07: result.append(u"\\a"); break;
      case 0x08: result.append(u"\\b"); break;
      case 0x09: result.append(u"\\t"); break;
      case 0x0A: result.append(u"\\n"); break;
      case 0x0B: result.append(u"\\v"); break;
      case 0x0C: result.append(u"\\f"); break;
      case 0x0D: result.append(u"\\r"); break;
      case u'\\': result.append(u"\\\\"); break;
      case u'"': result.append(u"\\\""); break;
      case u'\'': result.append(u"\\'"); break;
      case 0x00:
        result.append(u"\\0");
        pending = afterOctal;
        break;
      default: {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        // Two digits are enough: only control characters without a letter of their own and the
        // digits that would continue an escape get here, all below 0x80.
        char16_t escape[4] = {u'\\', u'x', kHex[c >> 4 & 15], kHex[c & 15]};
        result.append(escape, 4);
        pending = afterHex;
        break;
      }
    }
  }
  result.append(text + run, n - run);
  return result;
}

LString LStringParser::DecodeStringLiteral(const char16_t* text, uint32_t count) {
  LString result;
  if (!text) return result;
  size_t n = InputLength(text, count);
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (i < n && text[i] != u'\\') i++;
    result.append(text + run, i - run);
    if (i >= n) break;
    if (++i >= n) {
      // A backslash that ends the input has nothing to escape and is kept.
      result.push_back(u'\\');
      break;
    }
    char16_t e = text[i++];
    if (e >= u'0' && e <= u'7') {
      uint32_t v = e - u'0';
      while (i < n && text[i] >= u'0' && text[i] <= u'7') v = v * 8 + (text[i++] - u'0');
      result.push_back(static_cast<char16_t>(v));
    } else if (e == u'x' || e == u'X') {
      uint32_t v = 0;
      while (i < n && IsHexDigit(text[i])) v = v * 16 + static_cast<uint32_t>(HexValue(text[i++]));
      result.push_back(static_cast<char16_t>(v));
    } else {
      static const char16_t kLetters[] = u"abtnvfr?\\\"'";
      // Runs parallel to kLetters: a new escape needs an entry at the same position in both.
      static const char16_t kCodes[] = {7, 8, 9, 10, 11, 12, 13, 63, 92, 34, 39};
      size_t k = 0;
      while (kLetters[k] && kLetters[k] != e) k++;
      if (kLetters[k]) {
        result.push_back(kCodes[k]);
      } else {
        // An unknown escape is kept as written, backslash included.
        result.push_back(u'\\');
        result.push_back(e);
      }
    }
  }
  return result;
}

LStringParser::LineInfo LStringParser::FindLineContainingIndexAt(uint32_t index, char16_t separator) const {
  LineInfo info = {0, 0, 0};
  int64_t line = 1, start = 0;
  size_t n = size();
  for (size_t i = 0; i < n; i++) {
    if (i >= index) {
      info = {line, start, static_cast<int64_t>(n)};
      size_t j = find(separator, i);
      if (j != npos) info.end = static_cast<int64_t>(j + 1);
      return info;
    }
    if ((*this)[i] == separator) {
      line++;
      start = static_cast<int64_t>(i + 1);
    }
  }
  // Reached when index is at or beyond the length, also for an empty text. The result is then all
  // zeros, which no found line has, as lines count from 1.
  return info;
}

}  // namespace Vantor
