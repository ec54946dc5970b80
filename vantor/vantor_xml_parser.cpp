// LXMLDocParser: the reading half (names, attributes, elements, DOCTYPE
// entities and the decoding of texts).
#include "vantor/vantor_xml_parser.h"

#include <utility>
#include <vector>

namespace Vantor {

namespace {

const char16_t kCommentUnclosed[] = u"<!-- に対応する --> が見つかりません";
const char16_t kCDATAUnclosed[] = u"<![CDATA[ に対応する ]]> が見つかりません";
const char16_t kDeclarationUnclosed[] = u"<? に対応する ?> が見つかりません";
const char16_t kNoTagName[] = u"タグ名がありません";
const char16_t kTagUnclosed[] = u"< に対応する > が見つかりません";
const char16_t kNotQuoted[] = u"属性が引用符で囲まれていません";
const char16_t kSubsetUnclosed[] = u"<![DOCTYPE 内 [ に対応する ] が見つかりません";
const char16_t kDoctypeUnclosed[] = u"<![DOCTYPE に対応する > が見つかりません";
const char16_t kTooDeep[] = u"要素の入れ子が深すぎます";
const char16_t kEntityTooLarge[] = u"エンティティの展開が大きすぎます";

struct NamedEntity {
  const char16_t* name;
  char16_t value;
};
// DecodeText tries these after the caller's entity map, so a document that declares its own lt
// replaces the one here. Their values do not count against the entity allowance.
const NamedEntity kNamedEntities[] = {
    {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", 0x00A0},
};

}  // namespace

LXMLDocParser::LXMLDocParser(const LXMLDocParser& other) : LTextFileParser() { *this = other; }

// m_depth is left alone: it counts the ParseContent calls running on this object, and they take
// their own steps back off it when they return.
LXMLDocParser& LXMLDocParser::operator=(const LXMLDocParser& other) {
  if (this == &other) return *this;
  LStringParser::operator=(other);
  m_directory = other.m_directory;
  m_fileName = other.m_fileName;
  m_entities = other.m_entities;
  m_strictText = other.m_strictText;
  m_errorCount = other.m_errorCount;
  m_entityUnits = other.m_entityUnits;
  return *this;
}

void LXMLDocParser::AttachText(const char16_t* text) {
  static_cast<LString&>(*this) = text;
  m_index = 0;
  m_begin = 0;
  m_end = GetLength();
  // Entities and the strict flag return to their defaults here, so a caller that wants its own
  // sets them after attaching the text; what was set before is lost.
  m_entities.clear();
  m_strictText = false;
  m_errorCount = 0;
  m_entityUnits = 0;
}

LXMLNodePtr LXMLDocParser::CreateElement() { return MakeXMLDocument(); }

LXMLNodePtr LXMLDocParser::NewNode() {
  LXMLNodePtr node = CreateElement();
  return node ? node : MakeXMLDocument();
}

// The parent comes by reference from the local variable that made it, so a plain node has a use
// count of 1 here. Passing it by value on the way through ParseContent would raise the count and
// bring the search back for each child.
void LXMLDocParser::Append(const LXMLNodePtr& parent, LXMLNodePtr child) {
  // A parent that no child list holds cannot lie beneath the child: the
  // search is needed only when an override shares the reader's nodes.
  if (parent.use_count() == 1) parent->AppendNewElement(std::move(child));
  else parent->AddElement(child);
}

void LXMLDocParser::OnError(const LString&) { m_errorCount++; }

// Stops and aborts count only outside nested brackets and quotes. A stop is consumed, an abort is
// left for the caller to read. With stop '>', the text [a > b] > c passes the first '>' because
// ']' is still awaited, takes the second and leaves the position before c.
char16_t LXMLDocParser::SkipUntil(const char16_t* stops, const char16_t* aborts) {
  // A '<' or '[' opens a nested skip up to its closer; the closers still
  // awaited are kept here rather than on the call stack.
  std::vector<char16_t> closers;
  if (!PassSpace()) return 0;
  do {
    const char16_t c = CurrentChar();
    // The stops are tested before the openers, which lets ParseDoctype ask for '<' or '[' itself
    // and get it instead of a nested skip.
    if (closers.empty()) {
      if (IsCharInSet(c, stops)) {
        m_index++;
        return c;
      }
      if (IsCharInSet(c, aborts)) return 0;
    } else if (c == closers.back()) {
      m_index++;
      closers.pop_back();
      // In a do loop this jumps to the PassSpace condition, so white space after the closer is
      // passed and the end of the text is noticed.
      continue;
    }
    // A quoted run is passed whole, so brackets inside it open and close nothing. Without its
    // closing quote it takes the rest of the text, and the result is 0.
    if (c == u'"' || c == u'\'') {
      m_index++;
      while (m_index < m_end && (*this)[m_index] != c) m_index++;
      if (m_index < m_end) m_index++;
    } else if (c == u'<') {
      m_index++;
      closers.push_back(u'>');
    } else if (c == u'[') {
      m_index++;
      closers.push_back(u']');
    } else {
      PassToken();
    }
  } while (PassSpace());
  return 0;
}

// A name is one word, or several joined by ':' or '-', with white space around the joints dropped:
// "xs : item" gives "xs:item". An empty result means no name was found, and then nothing but white
// space has been consumed.
LString LXMLDocParser::ParseName(const char16_t* terminators) {
  LString name;
  if (!PassSpace() || IsCharInSet(CurrentChar(), terminators)) return name;
  const uint32_t start = m_index;
  if (NextToken(name) != tokenWord) {
    m_index = start;
    name.clear();
    return name;
  }
  LString word;
  for (;;) {
    if (!PassSpace() || IsCharInSet(CurrentChar(), terminators)) break;
    const uint32_t beforeSeparator = m_index;
    const char16_t separator = HasNextChars(u":-");
    if (!separator) break;
    if (!PassSpace() || IsCharInSet(CurrentChar(), terminators) || NextToken(word) != tokenWord) {
      // A separator with no word after it is not part of the name. For "a->" with terminator '>',
      // the '-' is taken, '>' follows, and the position goes back onto the '-' with "a" as the
      // name.
      m_index = beforeSeparator;
      break;
    }
    name.push_back(separator);
    name += word;
  }
  return name;
}

LString LXMLDocParser::ParseAttributeValue(const char16_t* terminators) {
  if (!PassSpace() || IsCharInSet(CurrentChar(), terminators)) return LString();
  const char16_t quote = HasNextChars(u"\"'");
  // An unquoted value is not consumed. In <t a=b> the attribute a is stored empty with one error;
  // ParseAttributes then reads b as the next name, misses its '=' and reports a second.
  if (!quote) {
    OnError(kNotQuoted);
    return LString();
  }
  const uint32_t from = m_index;
  while (m_index < m_end && (*this)[m_index] != quote) m_index++;
  const uint32_t to = m_index;
  // When the closing quote is missing the value runs to the end of the text. No error is raised
  // here; for an element or a declaration, ParseElement then reports the unclosed tag.
  if (m_index < m_end) m_index++;
  return Decode(data() + from, to - from);
}

void LXMLDocParser::ParseAttributes(LXMLDocument& node, const char16_t* terminators, bool recordOrder) {
  for (;;) {
    if (!PassSpace() || IsCharInSet(CurrentChar(), terminators)) return;
    LString name = ParseName(terminators);
    if (name.empty()) {
      OnError(LString(u"属性の構文エラーです (<") + node.GetTag() + u">タグ内)");
      // Reading must stop here: ParseName put the position back, so another round would meet the
      // same characters and never end. The caller looks for the end of the tag from this point.
      return;
    }
    PassSpace();
    if (CurrentChar() != u'=') {
      OnError(LString(u"<") + node.GetTag() + u"> タグ内 " + name + u" 属性の後ろに = がありません");
      return;
    }
    m_index++;
    LString value = ParseAttributeValue(terminators);
    // The order list must get the name before the next line moves it into the map. A repeated
    // attribute keeps its last value, while the order list names it twice, which the writer
    // tolerates.
    if (recordOrder) node.AddAttrOrder(name.c_str());
    node.SetAttrString(std::move(name), std::move(value));
  }
}

// Runs just after "!DOCTYPE" and builds no node; its result is the entries added to m_entities,
// which apply to texts decoded from then on. Declarations other than ENTITY are skipped up to
// their '>'.
void LXMLDocParser::ParseDoctype() {
  if (SkipUntil(u"[", u">") == u'[') {
    while (m_index < m_end) {
      if (SkipUntil(u"<", u"]>") != u'<') break;
      const char16_t c = CurrentChar();
      if (m_index < m_end) m_index++;
      if (c == u'!' && HasNextString(u"ENTITY")) {
        const LString name = ParseName(nullptr);
        if (!name.empty()) {
          // The value is decoded now, with the entities known so far, so stored values are already
          // expanded and a later reference is a single copy without recursion. What the expansion
          // adds here counts against the allowance too. An external entity (name, then SYSTEM) has
          // no quote at this place: it gives one error and an empty value, and nothing is loaded.
          LString value = ParseAttributeValue(nullptr);
          // emplace keeps an existing entry: the first declaration of a name wins, and so does an
          // entity the caller put in the map beforehand.
          m_entities.emplace(name, std::move(value));
        }
      }
      if (SkipUntil(u">", nullptr) != u'>') OnError(kTagUnclosed);
    }
    if (SkipUntil(u"]", u">") != u']') OnError(kSubsetUnclosed);
  }
  if (SkipUntil(u">", nullptr) != u'>') OnError(kDoctypeUnclosed);
}

// Null does not mean failure: it is also the answer for a DOCTYPE, a blank text, an end tag and
// the end of the text. Callers tell them apart by testing for "</" and the position themselves.
// Apart from an end tag and the end, a null result has moved the position forward, which keeps the
// callers' loops from standing still.
LXMLNodePtr LXMLDocParser::ParseElement() {
  // In strict mode leading white space stays part of the text, so blanks between tags become text
  // nodes of their own.
  if (!m_strictText && !PassSpace()) return nullptr;
  const uint32_t start = m_index;
  if (start >= m_end) return nullptr;
  if (CurrentChar() == u'<') {
    if (start + 1 < m_end && (*this)[start + 1] == u'/') return nullptr;
    m_index++;
    const char16_t next = CurrentChar();
    if (next == u'!') {
      const bool comment = HasNextString(u"!--");
      if (comment || HasNextString(u"![CDATA[")) {
        const uint32_t from = m_index;
        if (!SeekString(comment ? u"-->" : u"]]>")) {
          OnError(comment ? kCommentUnclosed : kCDATAUnclosed);
          return nullptr;
        }
        LXMLNodePtr node = NewNode();
        // Both closers are three units long and the position is just past them. For <!--ab--> from
        // is 4 and m_index 9, so the length is 9 - 3 - 4 = 2. The content is taken raw: references
        // in it are not replaced.
        node->SetText(LString(data() + from, m_index - 3 - from),
                      comment ? LXMLDocument::typeComment : LXMLDocument::typeCDATA);
        return node;
      }
      if (HasNextString(u"!DOCTYPE")) ParseDoctype();
      else SkipUntil(u">", nullptr);
      return nullptr;
    }
    if (next == u'?') {
      m_index++;
      const LString name = ParseName(u"?>");
      LXMLNodePtr node;
      if (!name.empty()) {
        node = NewNode();
        node->SetType(LXMLDocument::typeDeclaration);
        node->SetTag(name.c_str());
        ParseAttributes(*node, u"?>", true);
      }
      PassSpace();
      if (HasNextString(u"?>")) return node;
      OnError(kDeclarationUnclosed);
      return nullptr;
    }
    LString name = ParseName(u">");
    if (name.empty()) {
      OnError(kNoTagName);
      SkipUntil(u">", nullptr);
      return nullptr;
    }
    LXMLNodePtr node = NewNode();
    node->SetType(LXMLDocument::typeElement);
    node->SetTag(std::move(name));
    // The order of an element's attributes is not recorded, so the writer puts them in name order;
    // for declarations it is kept.
    ParseAttributes(*node, u"/>", false);
    PassSpace();
    if (HasNextString(u"/>")) return node;
    if (!HasNextChars(u">")) {
      OnError(kTagUnclosed);
      SkipUntil(u">", nullptr);
      // The node is kept without content: what follows the skipped tag is read as its siblings.
      return node;
    }
    ParseContent(node);
    return node;
  }
  // Text up to the next '<', which stays to be read.
  if (SeekString(u"<")) m_index--;
  LString text = Decode(data() + start, m_index - start);
  if (text.empty()) return nullptr;
  LXMLNodePtr node = NewNode();
  node->SetText(std::move(text), LXMLDocument::typeText);
  return node;
}

// ParseElement and this method call each other once per level, so m_depth, raised here and lowered
// at the single exit, also bounds the call stack.
void LXMLDocParser::ParseContent(const LXMLNodePtr& node) {
  m_depth++;
  while (m_index < m_end) {
    if (std::cmp_greater_equal(m_depth, MSystem::Limits::kMaxDocumentNesting)) {
      // Would the next node open an element one level deeper?
      uint32_t i = m_index;
      if (!m_strictText)
        while (i < m_end && IsCharSpace((*this)[i])) i++;
      // At the limit, texts, comments, CDATA sections and declarations are still read; only the
      // start tag of a deeper element ends the content.
      if (i + 1 < m_end && (*this)[i] == u'<' && !IsCharInSet((*this)[i + 1], u"!?/")) {
        OnError(kTooDeep);
        // The skip must begin on the '<' itself so that this start tag is counted. It also
        // consumes the end tag of the current element, hence the break.
        m_index = i;
        SkipElementContent();
        break;
      }
    }
    if (LXMLNodePtr child = ParseElement()) {
      Append(node, std::move(child));
      continue;
    }
    if (HasNextString(u"</")) {
      const LString end = ParseName(u">");
      // An end tag closes the current element whatever its name. In <a><b></a></b> the first end
      // tag closes b and the second closes a: two errors, and b stays a child of a.
      if (end != node->GetTag())
        OnError(LString(u"<") + node->GetTag() + u"> と </" + end + u"> が対応していません");
      SkipUntil(u">", nullptr);
      break;
    }
  }
  m_depth--;
}

void LXMLDocParser::SkipElementContent() {
  // Counts start and end tags without building anything: comments, CDATA
  // sections, declarations and quoted attribute values are passed whole.
  uint64_t open = 1;
  while (m_index < m_end && SeekString(u"<")) {
    if (HasNextString(u"!--")) {
      SeekString(u"-->");
    } else if (HasNextString(u"![CDATA[")) {
      SeekString(u"]]>");
    } else if (HasNextString(u"?")) {
      SeekString(u"?>");
    } else if (CurrentChar() == u'!') {
      SkipUntil(u">", nullptr);
    } else if (HasNextString(u"/")) {
      SkipUntil(u">", nullptr);
      // For the rest <b><c/></b></a> the count goes from 1 to 2 at b, stays at c, falls to 1 and
      // reaches 0 at the last end tag. Names are not compared.
      if (--open == 0) return;
    } else {
      char16_t last = 0;
      while (m_index < m_end) {
        const char16_t c = (*this)[m_index++];
        if (c == u'>') break;
        if (c == u'"' || c == u'\'') {
          while (m_index < m_end && (*this)[m_index] != c) m_index++;
          if (m_index < m_end) m_index++;
        }
        // After a quoted value c is still the quote, so a value ending in '/' does not make the
        // tag look empty, while "/ >" with a space does.
        if (!IsCharSpace(c)) last = c;
      }
      if (last != u'/') open++;
    }
  }
}

LXMLNodePtr LXMLDocParser::ParseDocument() {
  // Each document starts with the full allowance; entities and the error count carry over from
  // earlier reading.
  m_entityUnits = 0;
  LXMLNodePtr document = NewNode();
  while (m_index < m_end) {
    if (LXMLNodePtr node = ParseElement()) {
      Append(document, std::move(node));
      continue;
    }
    if (HasNextString(u"</")) {
      const LString name = ParseName(nullptr);
      OnError(LString(u"</") + name + u"> に対応するタグがありません");
      // A stray end tag ends the document: the nodes read so far are returned and the rest stays
      // unread at the current position.
      break;
    }
  }
  return document;
}

LString LXMLDocParser::DecodeXMLString(const LString& text, bool strict, const EntityMap& entities) {
  return DecodeXMLString(text.data(), text.size(), strict, entities);
}

LString LXMLDocParser::DecodeXMLString(const char16_t* p, size_t n, bool strict, const EntityMap& entities) {
  return DecodeText(p, n, strict, entities, nullptr);
}

namespace {

// The floor holds up to 262144 units of text, where 16 times the length equals 4194304. The length
// is widened before the multiplication so that a 32-bit size cannot overflow.
uint64_t AllowanceFor(size_t length) {
  const uint64_t scaled = LXMLDocParser::kEntityFactor * uint64_t(length);
  return scaled > LXMLDocParser::kEntityFloor ? scaled : LXMLDocParser::kEntityFloor;
}

}  // namespace

LString LXMLDocParser::DecodeXMLStringBounded(const LString& text, bool strict, const EntityMap& entities) {
  uint64_t allowance = AllowanceFor(text.size());
  return DecodeText(text.data(), text.size(), strict, entities, &allowance);
}

uint64_t LXMLDocParser::EntityAllowance() const { return AllowanceFor(GetLength()); }

LString LXMLDocParser::Decode(const char16_t* p, size_t n) {
  const uint64_t allowance = EntityAllowance();
  // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge remainder
  // once the allowance is passed.
  uint64_t left = m_entityUnits < allowance ? allowance - m_entityUnits : 0;
  const uint64_t before = left;
  bool dropped = false;
  LString text = DecodeText(p, n, m_strictText, m_entities, &left, &dropped);
  m_entityUnits += before - left;
  if (dropped) OnError(kEntityTooLarge);
  return text;
}

LString LXMLDocParser::DecodeText(const char16_t* p, size_t n, bool strict, const EntityMap& entities,
                                  uint64_t* allowance, bool* dropped) {
  size_t i = 0;
  if (!strict) {
    while (n > 0 && p[n - 1] <= 0x20) n--;
    while (i < n && IsCharSpace(p[i])) i++;
  }
  // Most texts hold nothing to replace: one copy.
  size_t plain = i;
  while (plain < n && p[plain] != u'&' && (strict || p[plain] != u'\n')) plain++;
  if (plain == n) return LString(p + i, n - i);
  LString out;
  out.reserve(n - i);
  size_t segment = i;  // start of the text not yet copied
  while (i < n) {
    const char16_t c = p[i];
    if (c == u'&') {
      out.append(p + segment, i - segment);
      const size_t from = i + 1;
      // Without a ';' the name runs to the end of the text, so "a&lt" still gives "a<".
      size_t semicolon = from;
      while (semicolon < n && p[semicolon] != u';') semicolon++;
      if (from < n && p[from] == u'#') {
        const bool hex = from + 1 < n && (p[from + 1] == u'x' || p[from + 1] == u'X');
        const size_t digits = from + 1 + (hex ? 1 : 0);
        const LString number(p + digits, semicolon > digits ? semicolon - digits : 0);
        out.push_back(static_cast<char16_t>(number.AsInteger(nullptr, hex ? 16 : 10) & 0xFFFF));
      } else {
        const LString name(p + from, semicolon - from);
        auto found = entities.find(name);
        if (found != entities.end()) {
          // A dropped reference does not use up the allowance, so a shorter value later in the
          // text may still fit. An inserted value is not scanned again: markup or references
          // within it stay plain characters.
          if (!allowance || found->second.size() <= *allowance) {
            out += found->second;
            if (allowance) *allowance -= found->second.size();
          } else if (dropped) {
            *dropped = true;
          }
        } else {
          for (const NamedEntity& entity : kNamedEntities)
            if (name == entity.name) {
              out.push_back(entity.value);
              break;
            }
        }
      }
      i = semicolon < n ? semicolon + 1 : n;
      segment = i;
    } else if (c == u'\n' && !strict) {
      // The line break and the white space around it are dropped: the lines
      // join directly.
      size_t end = i;
      while (end > segment && p[end - 1] <= 0x20) end--;
      // Trimming stops at segment, so a blank that came from a reference survives: "ab \n cd"
      // gives "abcd", but "&#32;\nb" keeps its space. The writer relies on this when it puts a
      // line break and white-space indent after "&#10;": the reference carries the break, and the
      // layout vanishes on reading.
      out.append(p + segment, end - segment);
      while (i < n && IsCharSpace(p[i])) i++;
      segment = i;
    } else {
      i++;
    }
  }
  out.append(p + segment, n - segment);
  out.OnModified();
  return out;
}

}  // namespace Vantor
