/*
 * Scans a wide text from a moving position: callers load or assign a text, then take words,
 * tokens, lines and numbers from it. The Skip methods move the position, and the text-reading
 * methods note where they began, let a Skip method run and return the span it passed. The number
 * readers share BeginNumber, which asks GetNumberRadix when no radix is given, and then gather the
 * digits themselves. LoadTextFile collects the raw bytes first and leaves DecodeLoadedText to
 * choose an encoding, with the ANSI code page as the fallback.
 */
#include "zsl/e_stream_wide_string.h"

#include <cstring>

#include "zsl/e_text_encoder.h"

#include "zsl/zsl_file_object.h"

ZSL_IMPLEMENT_CLASS(EStreamWideString)

namespace {

bool IsDecimalDigit(char16_t c) { return c >= '0' && c <= '9'; }

// The radix letters a number may end with; a reader consumes them.
bool IsRadixLetter(char16_t c) {
  switch (c) {
    case 'B': case 'b': case 'H': case 'h': case 'O': case 'o': case 'T': case 't': return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

EStreamWideString::EStreamWideString() { SetCharacterSets(kDefaultDelimiters, kDefaultTokens); }

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) {
  SetCharacterSets(kDefaultDelimiters, kDefaultTokens);
}

EStreamWideString::EStreamWideString(const char16_t* text) : EWideString(text) {
  SetCharacterSets(kDefaultDelimiters, kDefaultTokens);
}

EStreamWideString::EStreamWideString(const char16_t* text, int32_t n) : EWideString(text, n) {
  SetCharacterSets(kDefaultDelimiters, kDefaultTokens);
}

EStreamWideString::EStreamWideString(const char* text, int32_t n) : EWideString(text, n) {
  SetCharacterSets(kDefaultDelimiters, kDefaultTokens);
}

EStreamWideString::EStreamWideString(const EStreamWideString& source)
    : EWideString(source), m_nPosition(source.m_nPosition) {
  SetCharacterSets(source.m_bitsDelimiter, kDefaultTokens);
}

EStreamWideString::~EStreamWideString() = default;

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& source) {
  // Without this test, self-assignment would have memcpy copy the set arrays onto themselves,
  // which is undefined.
  if (&source != this) {
    EWideString::operator=(source);
    m_nPosition = source.m_nPosition;
    SetCharacterSets(source.m_bitsDelimiter, source.m_bitsToken);
  }
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const EWideString& text) {
  EWideString::operator=(text);
  // The old position could lie past the end of the new text, so it has to be reset along with it.
  m_nPosition = 0;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const char16_t* text) {
  EWideString::operator=(text);
  m_nPosition = 0;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const char* text) {
  EWideString::operator=(text);
  m_nPosition = 0;
  return *this;
}

// The set arrays have no initializers, so each constructor must come through here before
// IsDelimiterChar or IsTokenChar reads them.
void EStreamWideString::SetCharacterSets(const uint32_t delimiters[4], const uint32_t tokens[4]) {
  memcpy(m_bitsDelimiter, delimiters, sizeof(m_bitsDelimiter));
  memcpy(m_bitsToken, tokens, sizeof(m_bitsToken));
}

void EStreamWideString::ResetText() {
  ReserveBuffer(15);
  // Element 0 is the text's one character and element 1 the terminator behind it. IsEndOfText is
  // therefore false after a reset, until SkipSpace passes the 0 as a blank.
  m_pBuffer[0] = 0;
  m_pBuffer[1] = 0;
  m_nLength = 1;
  m_nPosition = 0;
}

// ---------------------------------------------------------------------------
// Characters and tokens

char16_t EStreamWideString::ExpectChar(const char16_t* characters) {
  // Skipped blanks stay skipped even when no character matches, unlike in PassToken, which
  // restores the position from before them.
  if (SkipSpace() || !characters) return 0;
  char16_t c = m_pBuffer[m_nPosition];
  for (const char16_t* p = characters; *p; ++p) {
    if (*p == c) {
      ++m_nPosition;
      return c;
    }
  }
  return 0;
}

bool EStreamWideString::PassToken(const char16_t* text) {
  uint32_t start = m_nPosition;
  if (ReadToken() == text) return true;
  m_nPosition = start;
  return false;
}

bool EStreamWideString::SkipSpace() {
  while (m_nPosition < m_nLength && m_pBuffer[m_nPosition] <= 0x20) ++m_nPosition;
  return m_nPosition >= m_nLength;
}

bool EStreamWideString::NextLine() {
  while (m_nPosition < m_nLength) {
    char16_t c = m_pBuffer[m_nPosition++];
    if (c != '\r' && c != '\n') continue;
    // CR LF and LF CR are one line end.
    char16_t pair = c == '\r' ? u'\n' : u'\r';
    // At most one partner is taken, so CR LF CR LF counts as two line ends and LF LF as two, which
    // keeps empty lines apart.
    if (m_nPosition < m_nLength && m_pBuffer[m_nPosition] == pair) ++m_nPosition;
    break;
  }
  return m_nPosition >= m_nLength;
}

bool EStreamWideString::SkipNonSpace() {
  while (m_nPosition < m_nLength && m_pBuffer[m_nPosition] > 0x20) ++m_nPosition;
  return m_nPosition >= m_nLength;
}

uint32_t EStreamWideString::SkipToChar(char16_t c, int32_t) {
  while (m_nPosition < m_nLength && m_pBuffer[m_nPosition] != c) ++m_nPosition;
  return m_nPosition;
}

int32_t EStreamWideString::SkipToken(int32_t* kind) {
  int32_t result = tokenNone;
  if (m_nPosition < m_nLength) {
    char16_t c = m_pBuffer[m_nPosition++];
    // The token set is tested first because the default token characters are delimiters too;
    // otherwise "((" would be passed as one delimiter run. With the default sets, "a+=(" splits
    // into "a", "+=" and "(".
    if (IsTokenChar(c)) {
      result = tokenSymbol;
    } else if (IsDelimiterChar(c)) {
      result = tokenDelimiter;
      while (m_nPosition < m_nLength) {
        char16_t d = m_pBuffer[m_nPosition];
        if (d <= 0x20 || !IsDelimiterChar(d) || IsTokenChar(d)) break;
        ++m_nPosition;
      }
    } else {
      result = tokenWord;
      while (m_nPosition < m_nLength && !IsDelimiterChar(m_pBuffer[m_nPosition])) ++m_nPosition;
    }
  }
  if (kind) *kind = result;
  return result;
}

// Goes through the virtual one-argument overload, so a derived class that overrides that one
// changes this one as well.
int32_t EStreamWideString::SkipToken() { return SkipToken(nullptr); }

EWideString EStreamWideString::ReadNonSpace() {
  if (SkipSpace()) return EWideString();
  uint32_t start = m_nPosition;
  SkipNonSpace();
  return Middle(static_cast<int32_t>(start), static_cast<int32_t>(m_nPosition - start));
}

EWideString EStreamWideString::ReadToChar(char16_t c, int32_t mode) {
  uint32_t start = m_nPosition;
  SkipToChar(c, mode);
  uint32_t end = m_nPosition;
  // SkipToChar may have stopped at the end of the text instead of at c, so the character is
  // checked before it is consumed. The returned span ends before c either way.
  if (end < m_nLength && m_pBuffer[end] == c) ++m_nPosition;
  return Middle(static_cast<int32_t>(start), static_cast<int32_t>(end - start));
}

EWideString EStreamWideString::ReadToken(int32_t* kind) {
  if (kind) *kind = tokenNone;
  if (SkipSpace()) return EWideString();
  uint32_t start = m_nPosition;
  SkipToken(kind);
  return Middle(static_cast<int32_t>(start), static_cast<int32_t>(m_nPosition - start));
}

// ---------------------------------------------------------------------------
// Numbers

// The number's digits run over hexadecimal digits and one '.'; the letter
// after the run, or the run's last character, names the radix. The digits
// before the run's last character must be below it (a 'B' ending the run is
// the radix letter itself, not a digit).
int32_t EStreamWideString::GetNumberRadix() {
  uint32_t start = m_nPosition;
  int32_t radix = -1;
  // The single-pass loop lets each break fall through to the line that restores the position, so
  // the scan only looks ahead.
  do {
    if (SkipSpace()) break;
    char16_t c = GetNextChar();
    if (c == '+' || c == '-') {
      if (SkipSpace()) break;
      c = GetNextChar();
    }
    // A number has to begin with a decimal digit or a point: "0FFH" is hexadecimal, while "FFH" is
    // no number and can be read as a word.
    if (!IsDecimalDigit(c) && c != '.') break;
    int maxBefore = -1;  // the largest digit before the run's last character
    char16_t last = c;
    bool point = c == '.';
    uint32_t runLength = 1;
    while (m_nPosition < m_nLength) {
      char16_t next = m_pBuffer[m_nPosition];
      bool isPoint = next == '.' && !point;
      if (HexDigitValue(next) < 0 && !isPoint) break;
      // Only the character before the newest one is counted, because the newest may turn out to be
      // a closing 'B'. For "101B" the run is all four characters, maxBefore is 1 and last is 'B'.
      if (HexDigitValue(last) > maxBefore) maxBefore = HexDigitValue(last);
      last = next;
      point = point || isPoint;
      ++runLength;
      ++m_nPosition;
    }
    if (runLength == 1 && last == '.') break;
    // The character that ended the run; the run's last one at the end.
    char16_t after = m_nPosition < m_nLength ? m_pBuffer[m_nPosition] : last;
    // The letters after the run are tested before a 'B' inside it, so "10BH" is hexadecimal
    // although "10B" alone is binary.
    if (maxBefore < 8 && (after == 'O' || after == 'o')) {
      radix = 8;
    } else if (maxBefore < 10 && (after == 'T' || after == 't')) {
      radix = 10;
    } else if (maxBefore < 16 && (after == 'H' || after == 'h')) {
      radix = 16;
    } else if (maxBefore < 2 && (last == 'B' || last == 'b')) {
      radix = 2;
    } else if (IsDecimalDigit(last) || last == '.') {
      // Plain decimal. "12" gives 0, but "1A5" has maxBefore 10 and no suffix, so it gives -1.
      radix = maxBefore < 10 ? 0 : -1;
    }
  } while (false);
  m_nPosition = start;
  return radix;
}

// The start of a number: the radix (from its suffix when 0 is given), an
// optional sign, and its first character. False, with the position put
// back, when there is no number.
bool EStreamWideString::BeginNumber(int32_t* radix, bool* negative, char16_t* first) {
  uint32_t start = m_nPosition;
  if (*radix == 0) {
    *radix = GetNumberRadix();
    // GetNumberRadix has already put the position back, so there is nothing to restore here.
    if (*radix < 0) return false;
    if (*radix == 0) *radix = 10;
  }
  if (SkipSpace()) {
    m_nPosition = start;
    return false;
  }
  char16_t c = GetNextChar();
  *negative = false;
  if (c == '+' || c == '-') {
    *negative = c == '-';
    // Blanks are allowed between sign and digits, so "- 5" reads as -5; a sign with nothing after
    // it is no number.
    if (SkipSpace()) {
      m_nPosition = start;
      return false;
    }
    c = GetNextChar();
  }
  *first = c;
  // True does not promise a digit: with a radix given by the caller, the first character is
  // unchecked, and the readers find out through their digits flag.
  return true;
}

int64_t EStreamWideString::ReadInteger(int32_t radix) {
  uint32_t start = m_nPosition;
  bool negative;
  char16_t c;
  if (!BeginNumber(&radix, &negative, &c)) return 0;
  uint64_t value = 0;
  bool digits = false;
  bool stopped = false;  // a character after the digits ended the number
  for (;;) {
    int digit = HexDigitValue(c);
    if (digit < 0 || digit >= radix) {
      stopped = true;
      break;
    }
    // Unsigned arithmetic makes a number that is too long wrap modulo 2^64 instead of overflowing
    // a signed type. "12H" gives 1 * 16 + 2 = 18.
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    digits = true;
    // Leaving here keeps stopped false: the last character was a digit, so the step back below
    // must not happen.
    if (m_nPosition >= m_nLength) break;
    c = GetNextChar();
  }
  if (!digits) {
    m_nPosition = start;
    return 0;
  }
  // The character that ended the number has already been consumed. A radix letter stays consumed,
  // whatever the radix; anything else is given back, so after "12," the position is at the comma.
  // In radix 16 a 'B' never gets here, being a digit.
  if (stopped && !IsRadixLetter(c)) --m_nPosition;
  return static_cast<int64_t>(negative ? 0 - value : value);
}

// "0FFFFFFFFH" is 4294967295 in 64 bits and comes back as -1.
int32_t EStreamWideString::ReadInteger32(int32_t radix) { return static_cast<int32_t>(ReadInteger(radix)); }

double EStreamWideString::ReadReal(int32_t radix) {
  uint32_t start = m_nPosition;
  bool negative;
  char16_t c;
  if (!BeginNumber(&radix, &negative, &c)) return 0;
  double value = 0;
  double weight = 1;
  bool point = false;
  bool digits = false;
  bool stopped = false;
  for (;;) {
    // Only the first point is accepted; a second one has no digit value and ends the number.
    if (c == '.' && !point) {
      point = true;
    } else {
      int digit = HexDigitValue(c);
      if (digit < 0 || digit >= radix) {
        stopped = true;
        break;
      }
      if (point) {
        // Each place after the point weighs 1/radix of the one before. For "1.8H" the weight
        // becomes 1/16, so the 8 adds 0.5 and the result is 1.5.
        weight /= radix;
        value += digit * weight;
      } else {
        value = value * radix + digit;
      }
      // A point does not count as a digit, so a lone "." reads as 0 with the position restored.
      digits = true;
    }
    if (m_nPosition >= m_nLength) break;
    c = GetNextChar();
  }
  if (!digits) {
    m_nPosition = start;
    return 0;
  }
  if (stopped && !IsRadixLetter(c)) --m_nPosition;
  return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Loading

void EStreamWideString::SetAnsiText(const char* bytes, uint32_t n) {
  // The qualified assignment leaves m_nPosition alone; both callers set it to 0 afterwards.
  EWideString::operator=(EWideString(bytes, static_cast<int32_t>(n)));
}

void EStreamWideString::DecodeLoadedText(EString& bytes, const char* encoding) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.GetString());
  uint32_t skip = 0;
  // The length is tested before the three bytes are looked at. When the caller names an encoding,
  // the mark is not dropped and goes to the decoder with the rest.
  if (!encoding && bytes.GetLength() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    skip = 3;
    encoding = "utf-8";
  }
  const char* data = bytes.GetString() + skip;
  uint32_t n = bytes.GetLength() - skip;
  int32_t kind = encoding ? zslGetEncodingIndex(encoding) : DetectEncoding(data, n);
  bool decoded = false;
  if (kind >= 0) {
    // The old text can go before decoding because data points into bytes, a separate string.
    FreeString();
    decoded = zslDecodeText(*this, data, n, kind) == nullptr;
  }
  // Reached for a negative kind and for a decoder that returned a message; the assignment replaces
  // anything a failed attempt left in the text.
  if (!decoded) SetAnsiText(data, n);
  m_nPosition = 0;
}

// The three loaders instantiate the header's templates for ZSLFileObject, which that header only
// forward-declares, so this file has to include its full definition.
ZSLResult EStreamWideString::LoadTextFile(ZSLFileObject* file, const char* encoding) {
  return LoadTextFileFrom(file, encoding);
}
ZSLResult EStreamWideString::LoadAnsiTextFile(ZSLFileObject* file) { return LoadAnsiTextFileFrom(file); }
ZSLResult EStreamWideString::LoadUTF16TextFile(ZSLFileObject* file) { return LoadUTF16TextFileFrom(file); }
