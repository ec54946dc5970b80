/*
 * Turns tagged description text into a list of name and value entries and back, and reads typed
 * values out of that list. Parsing replaces the whole list; formatting walks it in order and
 * doubles each line-start "#" that parsing halves again. The typed getters share one path: they
 * find the first entry with a table name, run a fresh parser over its value, and report a missing
 * or malformed value through the return code. They change nothing in the list, so they can be
 * called in any order.
 */
#include "kolmo/zri_tag_list.h"

#include <cstring>

#include "system/s_string_parser.h"

namespace {

using MSystem::SString;
using MSystem::SStringParser;

// Either half of a CR LF pair ends a line, so in "\r\n#" the "#" is at a line start, and so is one
// after a lone CR or LF.
bool IsLineStart(const char16_t* text, uint32_t i) { return i == 0 || text[i - 1] == u'\n' || text[i - 1] == u'\r'; }

// Reads a decimal integer at the parser's position; false when none.
bool ReadInteger(SStringParser& parser, int64_t& value) {
  // Success is judged by the number class, not the value, since 0 is a valid number. value is
  // overwritten even on failure.
  int32_t numberClass;
  value = parser.ReadInteger(&numberClass, SStringParser::ctrlNoRadixPostfix);
  return numberClass != SStringParser::numberInvalid;
}

}  // namespace

void ZRITagList::ParseText(const char16_t* text) {
  Clear();
  if (!text) return;
  SStringParser parser(text);
  const char16_t* units = parser.GetText();
  uint32_t length = parser.GetTextLength();
  if (parser.CurrentChar() != u'#') {
    // Plain text is taken whole, from its first unit, as a single entry.
    auto* entry = new ZRITagEntry;
    entry->name = kZRITagNames[zriTagComment];
    entry->value.SetString(units, static_cast<int32_t>(length));
    m_entries.Add(entry);
    return;
  }
  while (!parser.IsEnd()) {
    parser.SkipSpace();
    if (parser.CurrentChar() != u'#') break;
    parser.NextChar();
    auto* entry = new ZRITagEntry;
    m_entries.Add(entry);
    uint32_t start = parser.GetPosition();
    parser.SeekSpace();
    // The name ends at the first space; PassLine then drops whatever else stands on that line.
    entry->name.SetString(units + start, static_cast<int32_t>(parser.GetPosition() - start));
    parser.PassLine();
    uint32_t mark = parser.GetPosition();
    for (;;) {
      uint32_t line = parser.GetPosition();
      bool end = parser.IsEnd();
      if (!end && units[line] == u'#' && parser.UnitAt(line + 1) == u'#' && IsLineStart(units, line)) {
        // For "a\r\n##b" the part "a\r\n" is appended and mark moves to the second "#", so the
        // value becomes "a\r\n#b".
        entry->value.Append(units + mark, line - mark);
        mark = line + 1;  // the second "#" is the value's
        parser.SetPosition(line + 1);
        parser.PassLine();
        continue;
      }
      if (end || units[line] == u'#') {
        // The parser stays on the single "#", where the outer loop picks up the next tag.
        entry->value.Append(units + mark, line - mark);
        break;
      }
      parser.PassLine();
    }
  }
}

void ZRITagList::FormatText(SString& out) const {
  out.FreeBuffer();
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    const ZRITagEntry* entry = m_entries[i];
    out.AppendChar(u'#');
    out += entry->name;
    out += u"\r\n";
    // Every "#" at a line start of the value is doubled, so that it cannot
    // be read as the next tag.
    const char16_t* value = entry->value.GetString();
    uint32_t length = entry->value.GetTextLength();
    for (uint32_t k = 0; k < length; ++k) {
      if (value[k] == u'#' && IsLineStart(value, k)) out.AppendChar(u'#');
      out.AppendChar(value[k]);
    }
    // The test looks at the whole output, so an empty value gets no blank line: the name's own
    // line break already ends the text. A value "abc" gains a break and is read back as "abc\r\n".
    uint32_t n = out.GetTextLength();
    if (n < 2 || out.GetCharAt(n - 2) != u'\r' || out.GetCharAt(n - 1) != u'\n') out += u"\r\n";
  }
}

ZRITagEntry* ZRITagList::AddTag(int32_t index, const char16_t* value) {
  if (index < 0 || index >= zriTagCount) return nullptr;
  auto* entry = new ZRITagEntry;
  entry->name = kZRITagNames[index];
  entry->value = value ? value : u"";
  m_entries.Add(entry);
  return entry;
}

ZRITagEntry* ZRITagList::FindTag(const char16_t* name) const {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    ZRITagEntry* entry = m_entries[i];
    const char16_t* have = entry->name.GetString();
    uint32_t k = 0;
    while (have[k] && have[k] == name[k]) ++k;
    // The scan stops at the first difference or at the end of the stored name, so equal units here
    // mean both strings ended together. "track" against "tracks" stops at 0 versus "s" and does
    // not match.
    if (have[k] == name[k]) return entry;
  }
  return nullptr;
}

const SString* ZRITagList::FindValue(const char16_t* name) const {
  ZRITagEntry* entry = FindTag(name);
  return entry ? &entry->value : nullptr;
}

const SString* ZRITagList::FindValue(int32_t index) const {
  return index >= 0 && index < zriTagCount ? FindValue(kZRITagNames[index]) : nullptr;
}

int64_t ZRITagList::GetTrackNumber() const {
  const SString* value = FindValue(zriTagTrack);
  if (!value) return -1;
  SStringParser parser(*value);
  int64_t number;
  return ReadInteger(parser, number) ? number : -1;
}

int32_t ZRITagList::GetReleaseDate(ZRIReleaseDate& date) const {
  const SString* value = FindValue(zriTagReleaseDate);
  if (!value) return 1;
  std::memset(&date, 0, sizeof(date));
  SStringParser parser(*value);
  // A failure part way leaves the words read so far: "1999/5" sets year and month, then returns 1.
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      parser.SkipSpace();
      if (parser.NextChar() != u'/') return 1;
    }
    int64_t number;
    if (!ReadInteger(parser, number)) return 1;
    date.words[k] = static_cast<uint16_t>(number);
  }
  return 0;
}

int64_t ZRITagList::GetRewindPoint(uint32_t n) const {
  const SString* value = FindValue(zriTagRewindPoint);
  if (!value) return -1;
  SStringParser parser(*value);
  // Skips n commas: for n = 2 in "10,20,30" two are passed and 30 is read. Text that ends sooner
  // gives -1.
  for (uint32_t passed = 0; passed < n;) {
    if (parser.IsEnd()) return -1;
    if (parser.NextChar() == u',') ++passed;
  }
  int64_t number;
  return ReadInteger(parser, number) ? number : -1;
}

int64_t ZRITagList::GetEndLoopPoint() const {
  const SString* value = FindValue(zriTagEndLoopPoint);
  // Only a missing tag falls back to the rewind points; a tag that holds no number gives -1.
  if (!value) return GetRewindPoint(1);
  SStringParser parser(*value);
  int64_t number;
  return ReadInteger(parser, number) ? number : -1;
}

int32_t ZRITagList::GetHotSpot(int32_t& x, int32_t& y) const {
  const SString* value = FindValue(zriTagHotSpot);
  if (!value) return 1;
  x = y = 0;
  SStringParser parser(*value);
  int64_t number;
  if (!ReadInteger(parser, number)) return 1;
  x = static_cast<int32_t>(number);
  parser.SkipSpace();
  // On failure here x keeps the number read and y stays 0.
  if (parser.NextChar() != u',' || !ReadInteger(parser, number)) return 1;
  y = static_cast<int32_t>(number);
  return 0;
}

int32_t ZRITagList::GetResolution() const {
  const SString* value = FindValue(zriTagResolution);
  if (!value) return -1;
  SStringParser parser(*value);
  int32_t numberClass;
  double number = parser.ReadReal(&numberClass, SStringParser::ctrlNoRadixPostfix);
  if (numberClass == SStringParser::numberInvalid) return -1;
  // "1.5" gives 150. The range is tested before the cast because converting an out-of-range double
  // is undefined, and the negated form of the test also refuses NaN.
  double scaled = number * 100;
  // Out-of-range values are refused rather than converted.
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return -1;
  return static_cast<int32_t>(scaled);
}
