/*
 * Moves a cursor over a wide text and cuts lines, words, tokens, quoted texts and bracketed
 * elements out of it. The text is the parser's own string or units borrowed from elsewhere; in
 * both cases the reading goes through one cached pointer, length and position. A typical reader
 * notes the position, lets a skipping or seeking method advance it, and copies the span between
 * the two through AssignSpan. The cache does not follow the own string by itself, so ReadOwnString
 * has to run after that string changes, and borrowed units must stay alive while they are read.
 */
#include "system/s_string_parser.h"

#include "system/s_byte_buffer.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_limits.h"
#include "system/s_text_encoding.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

ZSLRuntimeClass SStringParser::m_RuntimeClass = {"MSystem::SStringParser", &ZSLObject::m_RuntimeClass, nullptr};

namespace {


// Whatever is neither ( nor [ yields }, so callers must pass an opening bracket.
char16_t ClosingBracket(char16_t open) { return open == u'(' ? u')' : open == u'[' ? u']' : u'}'; }

// Folds the 26 ASCII letters and nothing else: q (0x71) becomes Q (0x51), while an accented letter
// passes through unchanged.
char16_t FoldAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

}  // namespace

// --- construction and runtime class

SStringParser::SStringParser(const SStringParser& other)
    : ZSLObject(), SString(static_cast<const SString&>(other)) {
  // A source with a string of its own makes the new parser read its own base string. Otherwise
  // just the pointer and length are taken over, so the borrowed units must outlive both parsers.
  if (!SString::IsNull()) {
    ReadOwnString();
  } else {
    m_pText = other.m_pText;
    m_nTextLength = other.m_nTextLength;
  }
  // The new parser reads the whole own string, whose length may differ from the stretch the source
  // was reading, hence the clamp.
  m_nPosition = other.m_nPosition <= m_nTextLength ? other.m_nPosition : m_nTextLength;
  m_nMark = other.m_nMark;
  SetFileName(other.m_pszFileName);
}

SStringParser::SStringParser(const SString& text) : SString(text) { ReadOwnString(); }

SStringParser::SStringParser(const char16_t* text, int32_t n) : SString(text, n) { ReadOwnString(); }

SStringParser::SStringParser(const char* text) : SString(text) { ReadOwnString(); }

SStringParser::~SStringParser() { ReleaseFileName(); }

SStringParser& SStringParser::operator=(const SStringParser& other) {
  if (this == &other) return *this;
  if (!other.SString::IsNull()) {
    SString::operator=(static_cast<const SString&>(other));
    ReadOwnString();
    // ReadOwnString has just set the position to 0, so the source's position can be put in place
    // only after it.
    m_nPosition = other.m_nPosition <= m_nTextLength ? other.m_nPosition : m_nTextLength;
  } else {
    AttachParser(other);
  }
  return *this;
}

const ZSLRuntimeClass* SStringParser::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* SStringParser::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool SStringParser::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || rc == &ZSLObject::m_RuntimeClass || rc == &SString::m_RuntimeClass;
}

ZSLObject* SStringParser::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass || rc == &ZSLObject::m_RuntimeClass) return this;
  // The record is matched by its name pointer, not by the characters of the name. The inner
  // static_cast moves the pointer to the SString part of the object, so the result must be cast
  // back to SString* before use.
  if (rc && rc->m_pszClassName == SString::m_RuntimeClass.m_pszClassName)
    return reinterpret_cast<ZSLObject*>(static_cast<SString*>(this));
  return nullptr;
}

// --- text and state

void SStringParser::ReadOwnString() {
  // Changing the string may move its buffer, so the pointer and length are fetched again and the
  // cursor starts over. A null string gives length 0, which keeps the bounds tests from ever
  // touching the null pointer.
  m_pText = SString::IsNull() ? nullptr : SString::GetData();
  m_nTextLength = m_pText ? SString::GetTextLength() : 0;
  m_nPosition = 0;
  m_nMark = 0;
}

void SStringParser::ReleaseFileName() {
  if (m_pszFileName) zsl_stub_free(m_pszFileName);
  m_pszFileName = nullptr;
}

// Needed after the string was changed through GetOwnString, because the cached pointer and length
// still describe the earlier contents.
void SStringParser::AttachOwnString() { ReadOwnString(); }

void SStringParser::AttachParser(const SStringParser& other) {
  if (this == &other) return;
  // The own string is given up because the units are now shared with the other parser. They are
  // not copied, so whoever holds them must keep them alive and unchanged in place.
  FreeBuffer();
  m_pText = other.m_pText;
  m_nTextLength = other.m_nTextLength;
  m_nPosition = other.m_nPosition;
  m_nMark = other.m_nMark;
}

uint32_t SStringParser::AttachString(const SString& text) {
  const char16_t* units = text.IsNull() ? nullptr : text.GetData();
  uint32_t length = text.GetTextLength();
  // When the argument is this parser's own string, freeing the buffer would destroy the units
  // about to be read, so it is kept. Pointer and length were fetched before this step for the same
  // reason.
  if (&text != this) FreeBuffer();
  m_pText = units;
  m_nTextLength = units ? length : 0;
  m_nPosition = 0;
  m_nMark = 0;
  return m_nTextLength;
}

uint32_t SStringParser::AttachString(const SString& text, uint32_t start, int32_t end) {
  const char16_t* units = text.IsNull() ? nullptr : text.GetData();
  uint32_t length = units ? text.GetTextLength() : 0;
  if (&text != this) FreeBuffer();
  // A negative or too large end means the end of the text, and a reversed range becomes empty.
  // With 10 units, start 4 and end -1 give length 6; start 8 and end 3 give stop 8 and length 0.
  // Positions then count from start, not from the beginning of the string.
  uint32_t stop = end < 0 || static_cast<uint32_t>(end) > length ? length : static_cast<uint32_t>(end);
  if (start > length) start = length;
  if (stop < start) stop = start;
  m_pText = units ? units + start : nullptr;
  m_nTextLength = stop - start;
  m_nPosition = 0;
  m_nMark = 0;
  ReleaseFileName();
  return m_nTextLength;
}

void SStringParser::AttachText(const char16_t* text, int32_t n) {
  FreeBuffer();
  m_pText = text;
  // A negative n asks for the length to be measured, which needs a zero-terminated text; a count
  // of 0 or more is taken as given and needs no terminator.
  m_nTextLength = text ? (n < 0 ? SString::GetTextLength(text) : static_cast<uint32_t>(n)) : 0;
  m_nPosition = 0;
  m_nMark = 0;
}

void SStringParser::Detach() {
  FreeBuffer();
  m_pText = nullptr;
  m_nTextLength = 0;
  m_nPosition = 0;
  m_nMark = 0;
}

void SStringParser::SetText(const SString& text) {
  // Assigning is skipped when the argument is the own string, but the cache is still refreshed and
  // the cursor set back to 0.
  if (&text != this) SString::operator=(text);
  ReadOwnString();
}

void SStringParser::SetText(const char16_t* text, int32_t n) {
  SetString(text, n);
  ReadOwnString();
}

void SStringParser::SetText(const char* text, int32_t n) {
  SetMultiByte(text, n);
  ReadOwnString();
}

void SStringParser::SetFileName(const char16_t* name) {
  // The copy is made before the old name is released, so the name passed in may be the parser's
  // current one. If the allocation fails, the parser ends up with no name.
  char16_t* copy = nullptr;
  if (name) {
    size_t n = SString::GetTextLength(name);
    copy = static_cast<char16_t*>(zsl_stub_malloc((n + 1) * sizeof(char16_t)));
    if (copy) zslMoveMemory(copy, name, (n + 1) * sizeof(char16_t));
  }
  ReleaseFileName();
  m_pszFileName = copy;
}

uint32_t SStringParser::SetPosition(uint32_t i) {
  // A position past the end becomes the end itself; the result tells the caller where the cursor
  // really landed.
  m_nPosition = i < m_nTextLength ? i : m_nTextLength;
  return m_nPosition;
}

SString SStringParser::Span(uint32_t start, uint32_t end) const {
  SString out;
  AssignSpan(out, start, end);
  return out;
}

void SStringParser::AssignSpan(SString& out, uint32_t start, uint32_t end) const {
  // Clamping the end first makes the single comparison below enough for both a reversed span and a
  // start past the end. Either gives an empty text.
  if (end > m_nTextLength) end = m_nTextLength;
  if (start >= end) {
    out.SetString(u"", 0);
    return;
  }
  out.SetString(m_pText + start, static_cast<int32_t>(end - start));
}

SString SStringParser::SubString(uint32_t start, int32_t count) {
  if (start >= m_nTextLength) return SString();
  uint32_t rest = m_nTextLength - start;
  // The count is compared with what is left rather than added to start first, so a huge count
  // cannot wrap around. A negative count takes the rest.
  uint32_t n = count < 0 || static_cast<uint32_t>(count) > rest ? rest : static_cast<uint32_t>(count);
  return Span(start, start + n);
}

SString SStringParser::GetStringFrom(uint32_t start) {
  // The unit at the position itself is excluded, so the result is what has been read since start.
  // A start at or after the position gives an empty string.
  if (start < m_nTextLength && start < m_nPosition) return Span(start, m_nPosition);
  return SString();
}

SString SStringParser::GetMarkedString() {
  SString out = GetStringFrom(m_nMark);
  // Moving the mark up makes successive calls return adjacent pieces of the text, with no unit
  // lost or repeated.
  m_nMark = m_nPosition;
  return out;
}

bool SStringParser::SeekString(const char16_t* text) {
  if (!text || !text[0]) return false;
  uint32_t n = SString::GetTextLength(text);
  if (n > m_nTextLength) return false;
  // The cursor stops on the first unit of the match, not behind it, so a second call finds the
  // same match unless the caller advances. Without a match the position stays as it was.
  for (uint32_t i = m_nPosition; i + n <= m_nTextLength; ++i) {
    uint32_t k = 0;
    while (k < n && m_pText[i + k] == text[k]) ++k;
    if (k == n) {
      m_nPosition = i;
      return true;
    }
  }
  return false;
}

bool SStringParser::SeekAnyCharacter(const char16_t* units) {
  for (uint32_t i = m_nPosition; i < m_nTextLength; ++i) {
    if (IsUnitIn(m_pText[i], units)) {
      m_nPosition = i;
      return true;
    }
  }
  return false;
}

// --- lines

uint32_t SStringParser::PassLine() {
  while (m_nPosition < m_nTextLength) {
    char16_t unit = m_pText[m_nPosition++];
    if (unit == u'\r') {
      // CR followed by LF counts as one break; without this look ahead the LF would be reported as
      // an extra empty line.
      if (CurrentChar() == u'\n' && m_nPosition < m_nTextLength) {
        ++m_nPosition;
        return kLineBreakCRLF;
      }
      return 13;
    }
    if (unit == u'\n') return 10;
  }
  return 0;
}

uint32_t SStringParser::ReadLine(SString& out) {
  uint32_t start = m_nPosition;
  uint32_t code = PassLine();
  // The position is already behind the break, so the line includes it; the returned code tells how
  // many units to cut off.
  AssignSpan(out, start, m_nPosition);
  return code;
}

SString SStringParser::NextLine(uint32_t* code) {
  SString out;
  uint32_t result = ReadLine(out);
  if (code) *code = result;
  return out;
}

int32_t SStringParser::GetLineAt(uint32_t index, uint32_t* lineStart) {
  if (index > m_nTextLength) index = m_nTextLength;
  int32_t breaks = 0;
  uint32_t start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    char16_t unit = m_pText[i];
    if (unit == u'\r') {
      if (i + 1 < index && m_pText[i + 1] == u'\n') ++i;
    } else if (unit != u'\n') {
      continue;
    }
    ++breaks;
    start = i + 1;
  }
  if (lineStart) *lineStart = start;
  return breaks + 1;
}

int32_t SStringParser::GetLineString(SString& out, uint32_t& index) {
  uint32_t start = 0;
  uint32_t at = index < m_nTextLength ? index : m_nTextLength;
  int32_t line = GetLineAt(at, &start);
  uint32_t saved = m_nPosition;
  // PassLine works on the cursor, so it is borrowed to find the end of the line and put back
  // afterwards. The caller's reading position does not change.
  m_nPosition = start;
  PassLine();
  AssignSpan(out, start, m_nPosition);
  m_nPosition = saved;
  index = at - start + 1;
  return line;
}

// --- white space, tokens and elements

bool SStringParser::IsUnitIn(char16_t unit, const char16_t* units) {
  // Zero is what CurrentChar returns at the end of the text, so refusing it keeps the end from
  // matching a set.
  if (!units || unit == 0) return false;
  for (; *units; ++units)
    if (*units == unit) return true;
  return false;
}

bool SStringParser::SkipSpace() {
  while (m_nPosition < m_nTextLength && IsSpaceUnit(m_pText[m_nPosition])) ++m_nPosition;
  // The result says whether a unit is left to read, which is why callers use it as their end test.
  return m_nPosition < m_nTextLength;
}

void SStringParser::SeekSpace() {
  while (m_nPosition < m_nTextLength && !IsSpaceUnit(m_pText[m_nPosition])) ++m_nPosition;
}

void SStringParser::SeekCharacter(char16_t unit, uint32_t flags) {
  // Backslash escaping is on for both kinds of quote unless its flag turns it off; for other units
  // a backslash is ordinary. Doubling applies to the double quote alone, and on request.
  bool escapes = (unit == u'"' && !(flags & ctrlNoEscInDQuote)) || (unit == u'\'' && !(flags & ctrlNoEscInQuote));
  bool doubled = unit == u'"' && (flags & ctrlEscCSVInDQuote);
  while (m_nPosition < m_nTextLength) {
    char16_t c = m_pText[m_nPosition];
    if (escapes && c == u'\\') {
      // The escaped unit is stepped over unseen, so an escaped quote does not end the search. A
      // backslash as the last unit would carry the cursor past the end without the clamp.
      m_nPosition = m_nPosition + 2 <= m_nTextLength ? m_nPosition + 2 : m_nTextLength;
      continue;
    }
    if (c == unit) {
      if (doubled && UnitAt(m_nPosition + 1) == u'"' && m_nPosition + 1 < m_nTextLength) {
        m_nPosition += 2;
        continue;
      }
      return;
    }
    ++m_nPosition;
  }
}

int32_t SStringParser::SkipToken() {
  if (m_nPosition >= m_nTextLength) return tokenInvalid;
  // One unit is consumed before its class is known, so each call before the end advances and loops
  // over tokens terminate.
  char16_t unit = m_pText[m_nPosition++];
  if (IsSpaceUnit(unit)) return tokenInvalid;
  if (IsSpecialMark(unit)) return tokenSpecialMark;
  if (IsDelimiter(unit)) {
    // Special marks and white space are delimiters too and must be tested here, or they would be
    // swallowed by the run. "a+=b;" splits into "a", "+=", "b" and ";", with classes 0, 1, 0 and
    // 2.
    while (m_nPosition < m_nTextLength) {
      char16_t c = m_pText[m_nPosition];
      if (!IsDelimiter(c) || IsSpecialMark(c) || IsSpaceUnit(c)) break;
      ++m_nPosition;
    }
    return tokenPunctuation;
  }
  while (m_nPosition < m_nTextLength && !IsDelimiter(m_pText[m_nPosition])) ++m_nPosition;
  return tokenNormal;
}

void SStringParser::SkipElement(uint32_t flags) { SkipElements(nullptr, true, flags); }

void SStringParser::SkipElementsUntil(const char16_t* units, uint32_t flags) { SkipElements(units, false, flags); }

// The recursive definition: an element is a quoted text, a bracket with the
// elements up to its closing bracket, or a token; elements until a set stop
// at white space followed by a member or the end. Here each open bracket
// pushes its closing bracket instead of recursing.
void SStringParser::SkipElements(const char16_t* units, bool single, uint32_t flags) {
  SArray<char16_t> open;
  for (;;) {
    uint32_t depth = open.GetLength();
    if (depth > 0) {
      char16_t closing = open[depth - 1];
      // The end of the text closes an open bracket just as its closing unit does: PassCharIn then
      // passes nothing, but the bracket is still popped, so the loop ends on unbalanced input.
      if (!SkipSpace() || CurrentChar() == closing) {
        const char16_t set[2] = {closing, 0};
        PassCharIn(set);
        open.SetLength(depth - 1);
        if (depth == 1 && single) return;
        continue;
      }
    } else if (!single) {
      // The set is consulted only outside brackets and only between elements. In "f(a;b); c" with
      // the set ";" the first semicolon is skipped as a token inside the bracket and the second
      // one stops the scan.
      if (!SkipSpace() || IsUnitIn(CurrentChar(), units)) return;
    }
    SkipSpace();
    char16_t unit = CurrentChar();
    if (unit == u'\'' || unit == u'"') {
      ++m_nPosition;
      SeekCharacter(unit, flags);
      const char16_t set[2] = {unit, 0};
      PassCharIn(set);
    } else if (unit == u'(' || unit == u'[' || unit == u'{') {
      ++m_nPosition;
      open.Add(ClosingBracket(unit));
      continue;
    } else {
      // A closing bracket that does not match the innermost open one also lands here and is
      // skipped as an ordinary token, leaving the stack as it is.
      SkipToken();
    }
    if (single && open.GetLength() == 0) return;
  }
}

int32_t SStringParser::NextToken(SString& out) {
  if (!SkipSpace()) {
    out.FreeBuffer();
    return tokenInvalid;
  }
  uint32_t start = m_nPosition;
  int32_t type = SkipToken();
  AssignSpan(out, start, m_nPosition);
  return type;
}

SString SStringParser::NextTokenString(int32_t* tokenClass) {
  SString out;
  int32_t type = NextToken(out);
  if (tokenClass) *tokenClass = type;
  return out;
}

bool SStringParser::NextStringTermBySpace(SString& out) {
  if (!SkipSpace()) {
    out.FreeBuffer();
    return false;
  }
  uint32_t start = m_nPosition;
  SeekSpace();
  AssignSpan(out, start, m_nPosition);
  return true;
}

SString SStringParser::NextWord() {
  SString out;
  NextStringTermBySpace(out);
  return out;
}

char16_t SStringParser::ReadUntilChar(SString& out, char16_t unit, uint32_t flags) {
  uint32_t start = m_nPosition;
  // Leading white space is kept, since nothing is skipped before start was noted. The unit itself
  // is left out of the result but passed; a return of 0 means the text ended first.
  SeekCharacter(unit, flags);
  AssignSpan(out, start, m_nPosition);
  const char16_t set[2] = {unit, 0};
  return PassCharIn(set);
}

SString SStringParser::NextUntilChar(char16_t unit, uint32_t flags, char16_t* passed) {
  SString out;
  char16_t result = ReadUntilChar(out, unit, flags);
  if (passed) *passed = result;
  return out;
}

bool SStringParser::ReadWordOrQuoted(SString& out, uint32_t flags) {
  // The quote that opened the text is also the one that closes it, so the other kind may appear
  // inside. The result excludes the quotes and keeps escapes undecoded; empty quotes still count
  // as a successful read.
  char16_t quote = PassCharIn(u"\"'");
  if (quote) {
    ReadUntilChar(out, quote, flags);
    return true;
  }
  return NextStringTermBySpace(out);
}

SString SStringParser::NextWordOrQuoted(uint32_t flags) {
  SString out;
  ReadWordOrQuoted(out, flags);
  return out;
}

bool SStringParser::ReadElement(SString& out, uint32_t flags) {
  if (!SkipSpace()) {
    out.FreeBuffer();
    return false;
  }
  uint32_t start = m_nPosition;
  SkipElement(flags);
  AssignSpan(out, start, m_nPosition);
  return true;
}

SString SStringParser::NextElement(uint32_t flags) {
  SString out;
  ReadElement(out, flags);
  return out;
}

char16_t SStringParser::ReadUntil(SString& out, const char16_t* units, uint32_t flags) {
  if (!SkipSpace()) {
    out.FreeBuffer();
    return 0;
  }
  uint32_t start = m_nPosition;
  // White space before the stopping unit belongs to the result: "ab ; c" read until ";" gives "ab
  // " with the blank.
  SkipElementsUntil(units, flags);
  AssignSpan(out, start, m_nPosition);
  return PassCharIn(units);
}

SString SStringParser::NextUntil(const char16_t* units, uint32_t flags, char16_t* passed) {
  SString out;
  char16_t result = ReadUntil(out, units, flags);
  if (passed) *passed = result;
  return out;
}

// --- literals

char16_t SStringParser::PassCharIn(const char16_t* units) {
  // Leading white space stays passed even when the next unit is not in the set.
  if (!SkipSpace()) return 0;
  char16_t unit = m_pText[m_nPosition];
  if (!IsUnitIn(unit, units)) return 0;
  ++m_nPosition;
  return unit;
}

bool SStringParser::PassString(const char16_t* text) {
  SkipSpace();
  if (!text) return true;
  // The position moves only after the whole text has matched, so on failure just the white space
  // before it has been passed. The test against the length comes first because the text may have
  // no terminator.
  uint32_t k = 0;
  for (; text[k]; ++k)
    if (m_nPosition + k >= m_nTextLength || m_pText[m_nPosition + k] != text[k]) return false;
  m_nPosition += k;
  return true;
}

bool SStringParser::PassStringNoCase(const char16_t* text) {
  SkipSpace();
  if (!text) return true;
  uint32_t k = 0;
  for (; text[k]; ++k)
    if (m_nPosition + k >= m_nTextLength || FoldAscii(m_pText[m_nPosition + k]) != FoldAscii(text[k])) return false;
  m_nPosition += k;
  return true;
}

bool SStringParser::HasNextToken(const char16_t* text) {
  // A matching token is consumed; otherwise the cursor returns to before the white space, so
  // alternatives can be tried one after another.
  uint32_t saved = m_nPosition;
  SString token = NextTokenString(nullptr);
  if (token.Compare(text ? text : u"") == 0) return true;
  m_nPosition = saved;
  return false;
}

// --- text files

// A text file named by a path is a regular file (a FIFO, device or folder
// is refused when opened, never waited on), read up to the length it had
// when opened, so a file appended to meanwhile is not followed; one longer
// than a buffer holds is refused unread.
int32_t SStringParser::LoadTextFile(const char16_t* path, int32_t encoding) {
  SFileInterface* file = MSystem::OpenFile(path, openRead | openShareRead | openRegularOnly);
  if (!file) return 1;
  const uint64_t length = file->GetLength();
  // The limit is checked on the 64-bit length, before the cast to int32_t below could cut it.
  if (length > Limits::kMaxWholeBlockBytes) {
    delete file;
    return 1;
  }
  SByteBuffer bytes;
  bytes.ReadFrom(static_cast<SInputStream*>(file), int32_t(length));
  int32_t result = ReadTextFile(static_cast<SInputStream*>(&bytes), encoding);
  // ReadTextFile is virtual and an override may fail, so the name is recorded only once the text
  // has been read.
  if (result == 0) SetFileName(path);
  delete file;
  return result;
}

int32_t SStringParser::ReadTextFile(SInputStream* stream, int32_t encoding) {
  SByteBuffer bytes;
  if (stream) bytes.ReadTextFrom(stream);
  const unsigned char* data = bytes.SByteBuffer::Bytes::GetData();
  int32_t count = static_cast<int32_t>(bytes.SByteBuffer::Bytes::GetLength());
  if (encoding == -1) {
    // Detection needs at least one byte. An empty input, or one whose encoding is not recognized,
    // is decoded as UTF-8.
    encoding = count > 0 ? DetectTextEncoding(data, count) : encodingUTF8;
    if (encoding == -1) encoding = encodingUTF8;
  }
  DecodeText(*this, encoding, data, count);
  // Decoding wrote into the own string behind the cache, so the pointer, length and cursor must be
  // renewed here.
  ReadOwnString();
  return 0;
}

}  // namespace MSystem
