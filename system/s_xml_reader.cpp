// Reading XML text into an SXMLDocument tree.
//
// The whole input is taken into memory, its encoding chosen from a
// declaration on the first line only, converted to UTF-16 once, and parsed
// in place by the tokeniser. Every parsing step returns the number of errors
// it reported; errors do not stop the read. Entity declarations of a DOCTYPE
// live in a table for the one read.
//
// Element nesting is bounded by Limits::kMaxDocumentNesting: the element
// that would go deeper reports one error and the rest of the input is
// skipped, so recursion never grows with the input. Malformed input costs linear time: a failed search
// for a closing mark is not repeated from a later point, and entity
// replacements draw on a budget proportional to the input.
#include <cstdint>
#include <cstring>

#include "system/s_byte_buffer.h"
#include "system/s_file.h"
#include "system/s_queue_buffer.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"

namespace MSystem {

namespace {

// The texts of the two limits of a read.
const char16_t kTooDeepMessage[] = u"要素の入れ子が深すぎます";
const char16_t kExpansionMessage[] = u"実体参照の展開が大きすぎます";

// Entity replacements may add this many units, or 8 per unit of input when
// that is more.
constexpr uint64_t kMinExpansionBudget = 1u << 22;

// The closing marks searched for by the parsing steps.
enum Mark { markComment, markCDATA, markPI, markTagEnd };

// SeekString for a closing mark, remembering where it failed.
bool SeekMark(SXMLDocument::ParseContext& context, Mark mark, const char16_t* text) {
  SStringParser& p = context.parser;
  if (p.GetPosition() >= context.noMarkFrom[mark]) return false;
  if (p.SeekString(text)) return true;
  context.noMarkFrom[mark] = p.GetPosition();
  return false;
}

struct BuiltinEntity {
  const char16_t* name;
  char16_t unit;
};
// No entity for the apostrophe.
const BuiltinEntity kBuiltinEntities[] = {
    {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", 0x00A0},
};

bool IsSpace(char16_t c) { return SStringParser::IsSpaceUnit(c); }

// The end of the word token that starts at text[i] (as the tokeniser's
// SkipToken reads it), or i when no word token starts there.
uint32_t WordEnd(const char16_t* text, uint32_t i, uint32_t end) {
  if (i >= end) return i;
  char16_t c = text[i];
  if (IsSpace(c) || SStringParser::IsSpecialMark(c) || SStringParser::IsDelimiter(c)) return i;
  while (++i < end && !SStringParser::IsDelimiter(text[i])) {
  }
  return i;
}

// Whether key[0, n) sorts after the tag, in the order of the attribute
// arrays (units unsigned, a prefix first).
bool SortsAfter(const SString& tag, const char16_t* key, uint32_t n) {
  const char16_t* units = tag.GetString();
  uint32_t m = tag.GetTextLength();
  for (uint32_t i = 0; i < m && i < n; ++i)
    if (units[i] != key[i]) return units[i] < key[i];
  return m < n;
}

void Report(SXMLDocument::ParseContext& context, const SString& message) {
  context.receiver.OnError(context.parser, message.GetString());
}

void Report(SXMLDocument::ParseContext& context, const char16_t* message) {
  context.receiver.OnError(context.parser, message);
}

}  // namespace

// --- entry points --------------------------------------------------------

// A document named by a path is a regular file (a FIFO, device or folder
// there is refused when opened, never waited on), read up to the length it
// had when opened: a file another program appends to meanwhile is not
// followed, and one longer than a document may be is refused unread.
int32_t SXMLDocument::ReadDocument(const char16_t* path, SParserErrorInterface* receiver) {
  SFileInterface* file = MSystem::OpenFile(path, openRead | openShareRead | openRegularOnly);
  if (!file) return 1;
  const uint64_t length = file->GetLength();
  int32_t result = 1;
  if (length <= Limits::kMaxWholeBlockBytes) {
    SByteBuffer bytes;
    bytes.ReadFrom(static_cast<SInputStream*>(file), int32_t(length));
    result = ReadDocument(static_cast<SInputStream*>(&bytes), receiver);
  }
  delete file;
  return result;
}

int32_t SXMLDocument::ReadDocument(SInputStream* stream, SParserErrorInterface* receiver) {
  SParserErrorInterface& report = receiver ? *receiver : m_errorReceiver;
  SQueueBuffer queue;
  if (stream) queue.ReadFrom(stream, -1);
  uint32_t total = queue.GetQueuedBytes();
  if (!total) {
    Clear();
    return 0;
  }
  SArray<unsigned char> bytes;
  bytes.Reserve((total + 7) & ~7u);
  bytes.SetLength(total);
  queue.Read(bytes.GetData(), total);
  queue.Clear();
  const unsigned char* b = bytes.GetData();

  uint32_t lineLength = 0;
  while (lineLength < total && b[lineLength] != '\r' && b[lineLength] != '\n') ++lineLength;
  uint32_t skip = lineLength > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
  SString line;
  DecodeText(line, encodingUTF8, b + skip, static_cast<int32_t>(lineLength - skip));

  int32_t code = encodingUTF8;
  bool declared = false;
  {
    SStringParser first;
    first.AttachString(line);
    if (first.PassString(u"<?xml")) {
      uint32_t start = first.GetPosition();
      if (first.SeekString(u"?>")) {
        declared = true;
        SStringParser inner;
        inner.AttachText(line.GetString() + start, static_cast<int32_t>(first.GetPosition() - start));
        EntityTable entities;
        ParseContext context{inner, entities, report};
        SXMLDocument declaration;
        declaration.ParseAttributes(context);  // its errors are not counted
        if (const SString* name = declaration.GetAttribute(u"encoding")) {
          code = FindTextEncoding(name->GetString());
          if (code < 0) code = DetectTextEncoding(b, static_cast<int32_t>(total));
          if (code < 0) code = encodingUTF8;
        }
      }
    }
  }

  SStringParser parser;
  SString& text = parser.GetOwnString();
  DecodeText(text, code, b, static_cast<int32_t>(total));
  bytes.FreeStorage();
  parser.AttachOwnString();
  if (declared) {
    uint32_t start = parser.GetPosition();
    if (parser.PassString(u"<?xml") && parser.SeekString(u"?>"))
      parser.SetPosition(parser.GetPosition() + 2);
    else
      parser.SetPosition(start);
  }
  return ParseDecoded(parser, report);
}

int32_t SXMLDocument::ParseText(const char16_t* text, SParserErrorInterface* receiver, int32_t length) {
  SParserErrorInterface& report = receiver ? *receiver : m_errorReceiver;
  SStringParser parser;
  parser.AttachText(text ? text : u"", text ? length : 0);
  return ParseDecoded(parser, report);
}

int32_t SXMLDocument::ParseDecoded(SStringParser& parser, SParserErrorInterface& receiver) {
  Clear();
  // The new tree's nodes and attributes are carved from shared chunks.
  SBlockPool::Scope pool;
  EntityTable entities;
  ParseContext context{parser, entities, receiver};
  context.plainParser = true;
  context.expansionBudget = uint64_t{parser.GetTextLength()} * 8;
  if (context.expansionBudget < kMinExpansionBudget) context.expansionBudget = kMinExpansionBudget;
  return ParseElementContents(context) > 0 ? 1 : 0;
}

// --- parsing steps -------------------------------------------------------

int32_t SXMLDocument::ParseElementContents(ParseContext& context) {
  SStringParser& p = context.parser;
  if (!p.SkipSpace()) return 0;
  int32_t errors = 0;
  while (!p.PassString(u"</")) {
    SXMLDocument* child = CreateElement();
    errors += child->ParseNode(context);
    if (!child->IsEmpty())
      AddChild(child);
    else
      delete child;
    if (!p.SkipSpace()) return errors;
  }
  SString& endName = context.endName;
  errors += ReadTagName(context, endName);
  if (m_strTag.Compare(endName) != 0) {
    SString message(u"<");
    message += m_strTag;
    message += u"> に対応しない </";
    message += endName;
    message += u"> です";
    Report(context, message);
    ++errors;
  }
  if (SeekMark(context, markTagEnd, u">")) {
    p.SetPosition(p.GetPosition() + 1);
  } else {
    SString message(u"</");
    message += endName;
    message += u" が > で閉じられていません";
    Report(context, message);
    ++errors;
  }
  return errors;
}

int32_t SXMLDocument::ParseNode(ParseContext& context) {
  SStringParser& p = context.parser;
  if (!p.SkipSpace()) return 0;
  uint32_t at = p.GetPosition();
  if (p.UnitAt(at) == u'<' && p.UnitAt(at + 1) == u'/') return 0;
  if (p.PassCharIn(u"<")) {
    if (p.CurrentChar() == u'!') {
      struct Section {
        const char16_t* open;
        const char16_t* close;
        const char16_t* message;
        int32_t tagType;
        Mark mark;
      };
      static const Section kSections[] = {
          {u"!--", u"-->", u"<!-- に対応する --> が見つかりません", tagComment, markComment},
          {u"![CDATA[", u"]]>", u"<![CDATA[ に対応する ]]> が見つかりません", tagCDATA, markCDATA},
      };
      for (const Section& section : kSections) {
        if (!p.PassString(section.open)) continue;
        uint32_t start = p.GetPosition();
        if (!SeekMark(context, section.mark, section.close)) {
          Report(context, section.message);
          return 1;
        }
        m_nTagType = section.tagType;
        m_strText.SetString(p.GetText() + start, static_cast<int32_t>(p.GetPosition() - start));
        p.SetPosition(p.GetPosition() + SString::GetTextLength(section.close));
        return 0;
      }
      return ParseMarkupDeclaration(context);
    }
    if (p.CurrentChar() == u'?') {
      if (SeekMark(context, markPI, u"?>")) {
        p.SetPosition(p.GetPosition() + 2);
        return 0;
      }
      Report(context, u"<? に対応する ?> が見つかりません");
      return 1;
    }
    m_nTagType = tagElement;
    int32_t errors = ParseTagName(context);
    errors += ParseAttributes(context);
    if (p.PassString(u">")) {
      if (context.depth >= Limits::kMaxDocumentNesting) {
        // Refused once; the rest of the input is not read.
        if (!context.tooDeep) {
          context.tooDeep = true;
          Report(context, kTooDeepMessage);
          ++errors;
        }
        p.SetPosition(p.GetTextLength());
      } else {
        ++context.depth;
        errors += ParseElementContents(context);
        --context.depth;
      }
    } else if (!p.PassString(u"/>")) {
      Report(context, u"タグを閉じる > が見つかりません");
      ++errors;
    }
    return errors;
  }

  // A text node: the lines up to the next '<', each trimmed at both ends
  // and joined without a separator.
  const char16_t* text = p.GetText();
  uint32_t end = p.GetTextLength();
  uint32_t i = p.GetPosition();
  uint32_t stop = i;
  while (stop < end && text[stop] != u'<') ++stop;
  m_nTagType = tagText;
  // Lines gather in one growing array, so many lines cost linear time.
  SArray<char16_t>& joined = context.lines;
  joined.Clear();
  SString line;
  int32_t errors = 0;
  while (true) {
    while (i < stop && IsSpace(text[i])) ++i;
    if (i >= stop) break;
    uint32_t start = i;
    while (i < stop && text[i] != u'\r' && text[i] != u'\n') ++i;
    if (i < stop) {
      if (text[i] == u'\r' && i + 1 < stop && text[i + 1] == u'\n') ++i;
      ++i;
    }
    uint32_t last = i;
    while (last > start && text[last - 1] <= 32) --last;
    const char16_t* from = text + start;
    uint32_t n = last - start;
    bool hasReference = false;
    for (uint32_t k = 0; k < n && !hasReference; ++k) hasReference = from[k] == u'&';
    if (hasReference) {
      line.SetString(from, static_cast<int32_t>(n));
      errors += ResolveEntities(line, context);
      from = line.GetString();
      n = line.GetTextLength();
    }
    uint32_t old = joined.GetLength();
    joined.SetLength(old + n);
    if (n) memcpy(joined.GetData() + old, from, n * sizeof(char16_t));
  }
  if (joined.GetLength()) m_strText.SetString(joined.GetData(), static_cast<int32_t>(joined.GetLength()));
  p.SetPosition(stop);
  return errors;
}

int32_t SXMLDocument::ReadTagName(ParseContext& context, SString& name) {
  SStringParser& p = context.parser;
  if (context.plainParser && p.SkipSpace()) {
    // One word not followed by a separator: what the steps below read,
    // without the token copies.
    const char16_t* text = p.GetText();
    uint32_t end = p.GetTextLength();
    uint32_t start = p.GetPosition();
    uint32_t wordEnd = WordEnd(text, start, end);
    uint32_t next = wordEnd;
    while (next < end && IsSpace(text[next])) ++next;
    if (wordEnd > start && (next >= end || (text[next] != u':' && text[next] != u'-'))) {
      name.SetString(text + start, static_cast<int32_t>(wordEnd - start));
      p.SetPosition(next);
      return 0;
    }
  }
  auto invalid = [&context](const SString& token) {
    SString message(u"'");
    message += token;
    message += u"' は不正な名前です";
    Report(context, message);
    return 1;
  };
  if (p.NextToken(name) != SStringParser::tokenNormal) return invalid(name);
  SString& word = context.token;
  while (char16_t separator = p.PassCharIn(u":-")) {
    if (p.NextToken(word) != SStringParser::tokenNormal) return invalid(word);
    name.AppendChar(separator);
    name += word;
  }
  return 0;
}

int32_t SXMLDocument::ParseTagName(ParseContext& context) { return ReadTagName(context, m_strTag); }

int32_t SXMLDocument::ParseAttributes(ParseContext& context) {
  SStringParser& p = context.parser;
  int32_t errors = 0;
  SString& name = context.name;
  SString& token = context.token;
  while (p.SkipSpace()) {
    char16_t c = p.CurrentChar();
    if (c == u'/' || c == u'>' || c == u'?') return errors;
    name.SetTextLength(0);
    // A one-word name directly before '=' is taken without the token copies.
    const char16_t* text = p.GetText();
    uint32_t start = p.GetPosition();
    uint32_t wordEnd = context.plainParser ? WordEnd(text, start, p.GetTextLength()) : start;
    bool inText = wordEnd > start && wordEnd < p.GetTextLength() && text[wordEnd] == u'=';
    if (inText) {
      p.SetPosition(wordEnd + 1);
    } else {
      while (true) {
        int32_t tokenClass = p.NextToken(token);
        if (tokenClass != SStringParser::tokenNormal) {
          if (tokenClass == SStringParser::tokenInvalid) {
            Report(context, u"タグ属性解釈中に終端に到達しました");
          } else {
            SString message(u"タグ属性解釈中に \"");
            message += token;
            message += u"\" を発見しました";
            Report(context, message);
          }
          return errors + 1;
        }
        name += token;
        char16_t separator = p.PassCharIn(u"-:=");
        if (separator == u'=') break;
        if (!separator) {
          Report(context, u"タグ属性に = が見つかりません");
          return errors + 1;
        }
        name.AppendChar(separator);
      }
    }
    auto* value = new AttributeValue;
    errors += ParseAttrValue(context, value->m_strText);
    if (inText) {
      const char16_t* key = text + start;
      uint32_t n = wordEnd - start;
      uint32_t count = m_attributes.GetLength();
      // Names in ascending order (as the writer puts them) are appended.
      if (count == 0 || SortsAfter(m_attributes.GetTagAt(count - 1), key, n)) {
        m_attributes.Add(new SStrSortElement{SString(key, static_cast<int32_t>(n)), value});
        continue;
      }
      name.SetString(key, static_cast<int32_t>(n));
    }
    // A repeated name replaces the earlier value.
    m_attributes.SetAt(name.GetString(), value);
  }
  return errors;
}

int32_t SXMLDocument::ParseAttrValue(ParseContext& context, SString& value) {
  SStringParser& p = context.parser;
  int32_t errors = 0;
  char16_t c = p.CurrentChar();
  if (!p.IsEnd() && (c == u'"' || c == u'\'')) {
    const char16_t* text = p.GetText();
    uint32_t end = p.GetTextLength();
    uint32_t start = p.GetPosition() + 1;
    uint32_t i = start;
    bool hasReference = false;
    for (; i < end && text[i] != c; ++i) hasReference |= text[i] == u'&';
    value.SetString(text + start, static_cast<int32_t>(i - start));
    if (i < end) {
      p.SetPosition(i + 1);
    } else {
      p.SetPosition(end);
      Report(context, u"タグ属性がクォーテーションで閉じられていません");
      ++errors;
    }
    // Without a '&' there is nothing to resolve.
    if (!hasReference) return errors;
  } else {
    context.receiver.OnWarning(p, u"タグ属性がクォーテーションで囲まれていません");
    if (p.IsEnd()) {
      value.SetTextLength(0);
    } else if (c == u'+' || c == u'-') {
      uint32_t start = p.GetPosition();
      p.SetPosition(start + 1);
      char16_t next = p.CurrentChar();
      if (!p.IsEnd() && ((next >= u'0' && next <= u'9') || (next >= u'A' && next <= u'Z') ||
                         (next >= u'a' && next <= u'f')))
        p.SkipToken();
      value.SetString(p.GetText() + start, static_cast<int32_t>(p.GetPosition() - start));
    } else {
      p.NextToken(value);
    }
  }
  return errors + ResolveEntities(value, context);
}

int32_t SXMLDocument::ParseMarkupDeclaration(ParseContext& context) {
  SStringParser& p = context.parser;
  int32_t errors = 0;
  int32_t depth = 1;
  while (!p.IsEnd()) {
    char16_t c = p.NextChar();
    if (c == u'<' && p.CurrentChar() == u'!') {
      ++depth;
      if (!p.PassString(u"!ENTITY")) continue;
      SString name = p.NextWord();
      if (name == u">") {
        Report(context, u"<!ENTITY> で定義名が見つかりません");
        ++errors;
        // That '>' closed the declaration.
        if (--depth == 0) break;
        continue;
      }
      p.SkipSpace();
      auto* value = new SString;
      errors += ParseAttrValue(context, *value);
      context.entities.SetAt(name.GetString(), value);
    } else if (c == u'>') {
      if (--depth == 0) break;
    }
  }
  return errors;
}

namespace {

void AppendUnits(SArray<char16_t>& out, const char16_t* s, uint32_t n) {
  if (!n) return;
  uint32_t old = out.GetLength();
  out.SetLength(old + n);
  memcpy(out.GetData() + old, s, n * sizeof(char16_t));
}

// Resolves the references of text in place. With a budget, entity
// replacements stop (false) once they would add more than it holds; the
// references from there on stay as written.
bool Resolve(SString& text, const SXMLDocument::EntityTable& entities, uint64_t* budget) {
  if (text.Find(u'&') < 0) return true;
  const char16_t* s = text.GetString();
  uint32_t n = text.GetTextLength();
  bool withinBudget = true;
  SArray<char16_t> out;
  out.Reserve(n);
  SString name;
  uint32_t i = 0;
  while (i < n) {
    uint32_t amp = i;
    while (amp < n && s[amp] != u'&') ++amp;
    AppendUnits(out, s + i, amp - i);
    if (amp >= n) break;
    uint32_t semi = amp + 1;
    while (semi < n && s[semi] != u';') ++semi;
    if (semi >= n) {
      AppendUnits(out, s + amp, n - amp);
      break;
    }
    uint32_t first = amp + 1;
    uint32_t last = semi;
    while (first < last && s[first] <= 32) ++first;
    while (last > first && s[last - 1] <= 32) --last;
    bool resolved = false;
    if (first == last || s[first] != u'#') {
      name.SetString(s + first, static_cast<int32_t>(last - first));
      if (const SString* replacement = entities.Find(name.GetString())) {
        uint32_t length = replacement->GetTextLength();
        if (budget && length > *budget) {
          // Spent: this and every later replacement stays as written.
          withinBudget = false;
          *budget = 0;
        } else {
          if (budget) *budget -= length;
          AppendUnits(out, replacement->GetString(), length);
          resolved = true;
        }
      } else {
        for (const BuiltinEntity& entity : kBuiltinEntities) {
          if (name == entity.name) {
            AppendUnits(out, &entity.unit, 1);
            resolved = true;
            break;
          }
        }
      }
    } else {
      SStringParser number;
      number.AttachText(s + first + 1, static_cast<int32_t>(last - first - 1));
      number.SkipSpace();
      int32_t numberClass = SStringParser::numberRadix10;
      if (number.CurrentChar() == u'x' || number.CurrentChar() == u'X') {
        number.SetPosition(number.GetPosition() + 1);
        numberClass = SStringParser::numberRadix16;
      }
      // A code point past the BMP becomes its surrogate pair; one no
      // UTF-16 text can hold (past U+10FFFF, negative) stays as written.
      int64_t code = number.NextInteger(numberClass);
      if (code >= 0 && code <= 0xFFFF) {
        char16_t unit = static_cast<char16_t>(code);
        AppendUnits(out, &unit, 1);
        resolved = true;
      } else if (code > 0xFFFF && code <= 0x10FFFF) {
        char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                            static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
        AppendUnits(out, pair, 2);
        resolved = true;
      }
    }
    if (!resolved) AppendUnits(out, s + amp, semi + 1 - amp);
    i = semi + 1;
  }
  text.SetString(out.GetData() ? out.GetData() : u"", static_cast<int32_t>(out.GetLength()));
  return withinBudget;
}

}  // namespace

void SXMLDocument::ResolveEntities(SString& text, const EntityTable& entities) { Resolve(text, entities, nullptr); }

int32_t SXMLDocument::ResolveEntities(SString& text, ParseContext& context) {
  if (context.expansionExhausted) {
    Resolve(text, context.entities, &context.expansionBudget);
    return 0;
  }
  if (Resolve(text, context.entities, &context.expansionBudget)) return 0;
  context.expansionExhausted = true;
  Report(context, kExpansionMessage);
  return 1;
}

}  // namespace MSystem
