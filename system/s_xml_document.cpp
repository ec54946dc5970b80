// The node model of SXMLDocument: contents, children, attributes with their
// typed caches, keyword and flag attributes, paths and deep copies.
#include "system/s_xml_document.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace MSystem {

// The chain of this record leads through SObject only; the parser error interface is a member
// object, not a base, so IsKindOf and DynamicCast each treat it as a separate case.
ZSLRuntimeClass SXMLDocument::m_RuntimeClass = {"MSystem::SXMLDocument", &SObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* SXMLDocument::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SXMLDocument::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Has to say yes to the same classes for which DynamicCast gives a pointer, so the extra test here
// and the one there must change together.
bool SXMLDocument::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &SParserErrorInterface::m_RuntimeClass;
}
// For the receiver's record the result is the error part, to be read as an
// SParserErrorInterface*.
ZSLObject* SXMLDocument::DynamicCast(const ZSLRuntimeClass* rc) {
  // The pointer leads into a member of this node, so it is valid only as long as the node lives,
  // and deleting through it would be wrong.
  if (rc == &SParserErrorInterface::m_RuntimeClass)
    return reinterpret_cast<ZSLObject*>(static_cast<SParserErrorInterface*>(&m_errorReceiver));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

// A noexcept operator new may return null, and the new expression then yields null without running
// the constructor. Ending the process here is what lets MakeAttribute and CopyFrom use a new
// record without testing it.
void* SXMLDocument::AttributeValue::operator new(size_t size) noexcept {
  void* block = SBlockPool::Allocate(size);
  if (!block) platform::FatalExit("MSystem::SString: 文字列のメモリを確保できません。", 3);
  return block;
}

// The receiver has no class chain to walk: the one record it answers to is the interface's own,
// and for others the result is null.
SParserErrorInterface* SXMLDocument::ErrorReceiver::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc == &SParserErrorInterface::m_RuntimeClass ? this : nullptr;
}

namespace {


// Exact equality of a string and a terminated text (null = empty). The
// string may hold U+0000, which must not carry the walk past the text's end.
bool SameText(const SString& s, const char16_t* text) {
  // The length, not a terminator, bounds the string. "ab" followed by U+0000 has length 3 and
  // differs from the text "ab", because text[2] is already the terminator when the third unit is
  // compared.
  uint32_t n = s.GetTextLength();
  const char16_t* a = s.GetString();
  if (!text) return n == 0;
  for (uint32_t i = 0; i < n; ++i)
    if (text[i] == 0 || a[i] != text[i]) return false;
  // Reading text[n] stays inside the text, since the loop has seen n units of it that are not
  // zero. A longer text such as "abc" against "ab" fails here.
  return text[n] == 0;
}

}  // namespace

// --- construction ------------------------------------------------------

SXMLDocument::SXMLDocument() = default;

// The SObject part is default-constructed and takes nothing from the other node; the contents come
// from CopyFrom.
SXMLDocument::SXMLDocument(const SXMLDocument& other) : SObject() { CopyFrom(other); }

SXMLDocument::~SXMLDocument() {
  // The subtree goes here, inside one batch of frees.
  SBlockPool::FreeBatch batch;
  // The destructors of the members run after this body, when the local batch has already ended.
  // That is why the arrays and strings are emptied by hand here instead of being left to them.
  delete m_pAttached;
  m_pAttached = nullptr;
  m_children.RemoveAll();
  m_children.FreeStorage();
  m_attributes.RemoveAll();
  m_attributes.FreeStorage();
  m_strText.FreeBuffer();
  m_strTag.FreeBuffer();
}

SXMLDocument* SXMLDocument::CreateElement() { return new SXMLDocument; }

// Makes the node a bare document again, freeing storage as well as contents. The attached object
// is deleted too, while m_pElementClass keeps its value. The batch is declared first so that it
// spans the frees below.
void SXMLDocument::Clear() {
  SBlockPool::FreeBatch batch;
  m_nTagType = tagDocument;
  m_strTag.FreeBuffer();
  m_strText.FreeBuffer();
  m_attributes.RemoveAll();
  m_attributes.FreeStorage();
  m_children.RemoveAll();
  m_children.FreeStorage();
  delete m_pAttached;
  m_pAttached = nullptr;
}

// Looks at the tag, text, attributes and children only. The node type and an attached object do
// not count, so an element with an empty name and no contents is empty as well.
bool SXMLDocument::IsEmpty() const {
  return m_strTag.IsEmpty() && m_strText.IsEmpty() && !m_attributes.GetLength() && !m_children.GetLength();
}

// Makes a deep copy by recursion, one level for each level of the tree. Nodes and attribute
// records are newly made, so the two trees share none of them. The attached object is not copied:
// this node keeps the one it has.
void SXMLDocument::CopyFrom(const SXMLDocument& source) {
  if (&source == this) return;
  m_nTagType = source.m_nTagType;
  m_strTag = source.m_strTag;
  m_strText = source.m_strText;

  uint32_t n = source.m_attributes.GetLength();
  // The attribute array is first brought to the source's length, by cutting the tail or adding
  // null slots, so that the loop can copy index by index. This keeps the source's order without a
  // lookup by name.
  if (m_attributes.GetLength() > n) m_attributes.RemoveBetween(n, m_attributes.GetLength() - n);
  while (m_attributes.GetLength() < n) m_attributes.Add(nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const SStrSortElement* from = source.m_attributes[i];
    if (!from) continue;
    SStrSortElement*& slot = m_attributes[i];
    if (!slot) {
      slot = new SStrSortElement{SString(), nullptr};
    } else {
      delete static_cast<AttributeValue*>(slot->m_pValue);
      // Cleared at once because the source attribute may have no value record; the slot would
      // otherwise keep a pointer to the deleted one.
      slot->m_pValue = nullptr;
    }
    slot->m_strTag = from->m_strTag;
    if (const auto* value = static_cast<const AttributeValue*>(from->m_pValue)) {
      auto* copy = new AttributeValue;
      // The flags travel with the cached numbers they vouch for, so a number already parsed in the
      // source is not parsed again in the copy.
      copy->m_nFlags = value->m_nFlags;
      copy->m_nInteger = value->m_nInteger;
      copy->m_nHexInteger = value->m_nHexInteger;
      copy->m_rReal = value->m_rReal;
      copy->m_strText = value->m_strText;
      slot->m_pValue = copy;
    }
  }

  m_pElementClass = source.m_pElementClass;

  n = source.m_children.GetLength();
  m_children.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    const SXMLDocument* child = source.m_children[i];
    SXMLDocument* copy = nullptr;
    if (child) {
      copy = CreateElement();
      copy->CopyFrom(*child);
    }
    // Assigning to a slot does not free the node it held, so the old child is deleted here. A null
    // child in the source leaves a null slot, which is why walks over the children test for null.
    if (m_children[i] && m_children[i] != copy) delete m_children[i];
    m_children[i] = copy;
  }
}

// --- contents ------------------------------------------------------------

void SXMLDocument::SetTag(const char16_t* name) {
  // Naming a node also makes it an element, whatever type it had before. A null name is stored as
  // the empty one.
  m_nTagType = tagElement;
  m_strTag.SetString(name ? name : u"");
}

void SXMLDocument::SetText(const char16_t* text, int32_t tagType) {
  m_nTagType = tagType;
  m_strText.SetString(text ? text : u"");
}

// The node takes ownership: the object is deleted when another replaces it, on Clear and in the
// destructor. Setting the same object again must do nothing, or it would be deleted and then kept.
void SXMLDocument::SetAttachedObject(ZSLObject* object) {
  if (object == m_pAttached) return;
  delete m_pAttached;
  m_pAttached = object;
}

// The child belongs to this node from here on, and is returned so that a caller can go on filling
// it.
SXMLDocument* SXMLDocument::AddChild(SXMLDocument* child) {
  m_children.Add(child);
  return child;
}

// Gives the text of the first text or CDATA node among the direct children, or null if there is
// none. The string is the child's own, so the pointer must not outlive that child.
SString* SXMLDocument::GetContents() {
  for (uint32_t i = 0; i < m_children.GetLength(); ++i) {
    SXMLDocument* child = m_children[i];
    if (child && (child->m_nTagType == tagText || child->m_nTagType == tagCDATA)) return &child->m_strText;
  }
  return nullptr;
}

// Replaces the text of the first untagged text child only. CDATA children are passed over and
// further text children keep their text, so this does not clear the element's other contents.
// Without such a child a new one is appended.
SXMLDocument* SXMLDocument::SetContents(const char16_t* text) {
  for (uint32_t i = 0; i < m_children.GetLength(); ++i) {
    SXMLDocument* child = m_children[i];
    if (child && child->m_nTagType == tagText && child->m_strTag.IsEmpty()) {
      child->m_strText.SetString(text ? text : u"");
      return child;
    }
  }
  return AddContents(text);
}

SXMLDocument* SXMLDocument::AddContents(const char16_t* text) {
  SXMLDocument* child = CreateElement();
  child->SetText(text, tagText);
  return AddChild(child);
}

// Joins the text below the node in document order. An element holding "x", a child element holding
// "y" and then "z" gives "xyz". Node types other than document, element, text and CDATA add
// nothing.
SString SXMLDocument::GetContentsText() const {
  SString out;
  switch (m_nTagType) {
    case tagDocument:
    case tagElement:
      for (uint32_t i = 0; i < m_children.GetLength(); ++i)
        if (const SXMLDocument* child = m_children[i]) out += child->GetContentsText();
      break;
    case tagText:
    case tagCDATA:
      out = m_strText;
      break;
    default:
      break;
  }
  return out;
}

// --- children ----------------------------------------------------------

int32_t SXMLDocument::FindChildTag(int32_t tagType, const char16_t* name, int32_t start) const {
  // A negative start means the first child, and a start past the end gives -1. To go on after a
  // hit, pass its index plus one.
  if (start < 0) start = 0;
  for (uint32_t i = static_cast<uint32_t>(start); i < m_children.GetLength(); ++i) {
    const SXMLDocument* child = m_children[i];
    if (child && child->m_nTagType == tagType && SameText(child->m_strTag, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

SXMLDocument* SXMLDocument::GetChildTag(int32_t tagType, const char16_t* name) const {
  int32_t i = FindChildTag(tagType, name, 0);
  return i < 0 ? nullptr : m_children[static_cast<uint32_t>(i)];
}

// A null name works as the empty one both in the search and in SetTag, so a second call finds the
// element the first one added.
SXMLDocument* SXMLDocument::GetOrAddElement(const char16_t* name) {
  if (SXMLDocument* found = GetChildTag(tagElement, name)) return found;
  SXMLDocument* child = CreateElement();
  child->SetTag(name);
  return AddChild(child);
}

// --- attributes --------------------------------------------------------

SString* SXMLDocument::GetAttribute(const char16_t* name) const {
  AttributeValue* value = m_attributes.Find(name);
  return value ? &value->m_strText : nullptr;
}

// An existing record is returned unchanged, with its old text and flags. Each setter that calls
// this therefore overwrites the text and assigns the flags anew.
SXMLDocument::AttributeValue* SXMLDocument::MakeAttribute(const char16_t* name) {
  if (AttributeValue* value = m_attributes.Find(name)) return value;
  auto* value = new AttributeValue;
  m_attributes.SetAt(name ? name : u"", value);
  return value;
}

SString SXMLDocument::GetAttrString(const char16_t* name, const char16_t* def) const {
  if (const SString* text = GetAttribute(name)) return *text;
  return SString(def ? def : u"");
}

// The first successful read stores the number and sets its flag; later reads return it without
// parsing. A failed read stores nothing, so the caller's default is never cached and another call
// may pass a different one.
int64_t SXMLDocument::GetAttrInteger(const char16_t* name, int64_t def) {
  AttributeValue* value = m_attributes.Find(name);
  if (!value) return def;
  if (value->m_nFlags & AttributeValue::flagInteger) return value->m_nInteger;
  bool failed = false;
  int64_t n = value->m_strText.AsInteger(10, true, &failed);
  if (failed) return def;
  value->m_nInteger = n;
  value->m_nFlags |= AttributeValue::flagInteger;
  return n;
}

// Has a cache of its own because the same text means different numbers in the two bases: "10" is
// 10 for GetAttrInteger and 16 here.
int64_t SXMLDocument::GetAttrHexInteger(const char16_t* name, int64_t def) {
  AttributeValue* value = m_attributes.Find(name);
  if (!value) return def;
  if (value->m_nFlags & AttributeValue::flagHexInteger) return value->m_nHexInteger;
  bool failed = false;
  int64_t n = value->m_strText.AsInteger(16, false, &failed);
  if (failed) return def;
  value->m_nHexInteger = n;
  value->m_nFlags |= AttributeValue::flagHexInteger;
  return n;
}

namespace {

// Reals of attributes go through the standard conversions, which round
// correctly and know no locale: decimal text gives the nearest double, and
// the shortest text that gives a double back is what is written (at most
// 24 characters; the buffer is the bound of to_chars).
constexpr size_t kRealTextMax = 64;

// The text as ASCII without surrounding blanks and a leading '+' (one
// sign only: "+-1" is not taken); false when it holds anything else. Any
// length: a decimal text may carry more digits than a double needs, and
// they still decide its rounding.
bool RealText(const SString& text, std::string& out) {
  const char16_t* p = text.GetData();
  uint32_t begin = 0, end = text.GetLength();
  while (begin < end && p[begin] <= 32) ++begin;
  while (end > begin && p[end - 1] <= 32) --end;
  // std::from_chars takes no leading plus sign, so it is dropped here. The next unit is tested
  // because "+-1" would otherwise turn into "-1" and be accepted.
  if (begin < end && p[begin] == u'+') {
    ++begin;
    if (begin < end && (p[begin] == u'+' || p[begin] == u'-')) return false;
  }
  out.clear();
  out.reserve(end - begin);
  for (uint32_t i = begin; i < end; ++i) {
    // Checked before the narrowing to char, which could turn a wider unit into an ASCII digit:
    // U+0131 cut to eight bits is "1".
    if (p[i] > 127) return false;
    out.push_back(static_cast<char>(p[i]));
  }
  return !out.empty();
}

// The nearest double of a decimal text; false when the standard form does
// not take the whole text (the engine's own reading decides then).
bool ParseReal(const SString& text, double& value) {
  std::string ascii;
  if (!RealText(text, ascii)) return false;
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  double parsed = 0;
  // Success needs the whole text to be used: "1.5x" parses as 1.5 but stops before the last
  // character and is refused. On failure value is left untouched.
  const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
  // NaN and infinities are the engine's own reading's to refuse or take.
  if (error != std::errc() || end != last || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// The shortest text that reads back as value; false for NaN and infinities
// (the engine's own forms).
bool FormatReal(double value, SString& text) {
  // Leaves text alone when it returns false, so SetAttrReal keeps what SetNumber wrote for NaN and
  // infinities.
  if (!std::isfinite(value)) return false;
  char buffer[kRealTextMax];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return false;
  char16_t wide[kRealTextMax];
  const int32_t n = static_cast<int32_t>(end - buffer);
  for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(buffer[i]);
  text.SetString(wide, n);
  return true;
}

}  // namespace

// Tries the correctly rounding conversion first and falls back to AsNumber for texts it refuses;
// the default is returned only when both fail. The result is cached like the integers, under its
// own flag.
double SXMLDocument::GetAttrReal(const char16_t* name, double def) {
  AttributeValue* value = m_attributes.Find(name);
  if (!value) return def;
  if (value->m_nFlags & AttributeValue::flagReal) return value->m_rReal;
  double r = 0;
  if (!ParseReal(value->m_strText, r)) {
    bool failed = false;
    r = value->m_strText.AsNumber(&failed);
    if (failed) return def;
  }
  value->m_rReal = r;
  value->m_nFlags |= AttributeValue::flagReal;
  return r;
}

// The parser first classifies the number, and that class tells NextInteger how to read it. Nothing
// is cached, so each call parses the text again.
int64_t SXMLDocument::GetAttrLiteralInteger(const char16_t* name, int64_t def) const {
  const SString* text = GetAttribute(name);
  if (!text) return def;
  SStringParser parser;
  parser.AttachString(*text);
  int32_t numberClass = parser.IsNumber(SStringParser::ctrlCStyleNumber);
  if (numberClass == SStringParser::numberInvalid) return def;
  return parser.NextInteger(numberClass);
}

double SXMLDocument::GetAttrLiteralReal(const char16_t* name, double def) const {
  const SString* text = GetAttribute(name);
  if (!text) return def;
  SStringParser parser;
  parser.AttachString(*text);
  int32_t numberClass = parser.IsNumber(0);
  if (numberClass == SStringParser::numberInvalid) return def;
  return parser.NextReal(numberClass);
}

// The table ends at the entry with a null keyword. The whole text must equal a keyword exactly,
// the first match wins, and a text that matches none gives the default.
int64_t SXMLDocument::GetAttrKeyword(const char16_t* name, const KEYWORD_ENTRY* table, int64_t def) const {
  const SString* text = GetAttribute(name);
  if (!text || !table) return def;
  for (uint32_t i = 0; table[i].pwszKeyword; ++i)
    if (SameText(*text, table[i].pwszKeyword)) return table[i].nValue;
  return def;
}

// The default stands only for a missing attribute. A text that is empty or holds only unknown
// words gives 0, since unknown words are skipped without notice.
int64_t SXMLDocument::GetAttrFlags(const char16_t* name, const KEYWORD_ENTRY* table, int64_t def) const {
  const SString* text = GetAttribute(name);
  if (!text) return def;
  int64_t flags = 0;
  SStringParser parser;
  parser.AttachString(*text);
  while (parser.SkipSpace()) {
    uint32_t start = parser.GetPosition();
    parser.SkipToken();
    uint32_t n = parser.GetPosition() - start;
    const char16_t* word = parser.GetText() + start;
    for (uint32_t i = 0; table && table[i].pwszKeyword; ++i) {
      const char16_t* keyword = table[i].pwszKeyword;
      uint32_t k = 0;
      while (k < n && keyword[k] && keyword[k] == word[k]) ++k;  // a word may hold U+0000
      // Both lengths must agree: the word "rea" stops at k = 3 with "read" not yet ended, and
      // "reads" stops at k = 4, short of n = 5. The loop goes on after a match, so entries with
      // the same keyword add up.
      if (k == n && !keyword[n]) flags |= table[i].nValue;
    }
    parser.PassCharIn(u",|");
  }
  return flags;
}

void SXMLDocument::SetAttrString(const char16_t* name, const char16_t* text) {
  AttributeValue* value = MakeAttribute(name);
  value->m_strText.SetString(text ? text : u"");
  // Assigning the flags, not adding to them, drops the cached numbers of the old text; they would
  // otherwise be returned by the next numeric read.
  value->m_nFlags = AttributeValue::flagText;
}

void SXMLDocument::SetAttrInteger(const char16_t* name, int64_t value) {
  AttributeValue* record = MakeAttribute(name);
  record->m_strText.SetInteger(value, 0, 10);
  record->m_nInteger = value;
  // Text and number are set together, so the next GetAttrInteger needs no parsing, while
  // hexadecimal and real values cached from the old text lose their flags.
  record->m_nFlags = AttributeValue::flagText | AttributeValue::flagInteger;
}

void SXMLDocument::SetAttrHexInteger(const char16_t* name, int64_t value) {
  AttributeValue* record = MakeAttribute(name);
  record->m_strText.SetHexInteger(static_cast<uint64_t>(value), 0);
  record->m_nHexInteger = value;
  record->m_nFlags = AttributeValue::flagText | AttributeValue::flagHexInteger;
}

void SXMLDocument::SetAttrReal(const char16_t* name, double value) {
  AttributeValue* record = MakeAttribute(name);
  // The engine's own text where it reads back as the value (files keep
  // their look), else the shortest text that does.
  record->m_strText.SetNumber(value, 0);
  double back = 0;
  // The bytes are compared, not the values, because 0.0 == -0.0 would let a lost sign pass. A text
  // "0.3" for the sum 0.1 + 0.2 reads back as a different double, so "0.30000000000000004" is
  // written instead.
  if (std::isfinite(value) && !(ParseReal(record->m_strText, back) && std::memcmp(&back, &value, sizeof back) == 0))
    FormatReal(value, record->m_strText);
  record->m_rReal = value;
  record->m_nFlags = AttributeValue::flagText | AttributeValue::flagReal;
}

// A value without a keyword removes the attribute and returns 1, so no older keyword stays behind
// to be read as the current value.
int32_t SXMLDocument::SetAttrKeyword(const char16_t* name, const KEYWORD_ENTRY* table, int64_t value) {
  if (const char16_t* keyword = GetKeywordOfValue(table, value)) {
    SetAttrString(name, keyword);
    return 0;
  }
  RemoveAttribute(name);
  return 1;
}

// Takes entries in table order, each claiming its bits from the rest. With A=1, B=2 and AB=3 the
// value 3 becomes "A B"; with AB listed first it becomes "AB", so combined entries belong before
// their parts.
int32_t SXMLDocument::SetAttrFlags(const char16_t* name, const KEYWORD_ENTRY* table, int64_t value) {
  SString text;
  int64_t rest = value;
  for (uint32_t i = 0; table && table[i].pwszKeyword; ++i) {
    int64_t bits = table[i].nValue;
    if (bits == 0) {
      // Only a value of 0 gets here with nothing left: the entry names it.
      if (rest == 0) {
        text = table[i].pwszKeyword;
        break;
      }
      continue;
    }
    if ((rest & bits) == bits) {
      if (!text.IsEmpty()) text.AppendChar(u' ');
      text += table[i].pwszKeyword;
      rest &= ~bits;
      if (rest == 0) break;
    }
  }
  SetAttrString(name, text.GetString());
  // The attribute is written even when bits are left over. With A=1 and B=2 the value 5 stores "A"
  // and returns 1, because 4 has no name.
  return rest == 0 ? 0 : 1;
}

// A name that is not there is ignored, which lets SetAttrKeyword call this without checking.
void SXMLDocument::RemoveAttribute(const char16_t* name) {
  int32_t i = m_attributes.FindIndex(name);
  if (i >= 0) m_attributes.RemoveAt(static_cast<uint32_t>(i));
}

void SXMLDocument::RemoveAllAttributes() { m_attributes.RemoveAll(); }

// --- paths ---------------------------------------------------------------

namespace {

// Splits a backslash path: each call gives the next segment; false at the end.
class PathWalker {
 public:
  explicit PathWalker(const char16_t* path) { m_parser.AttachText(path ? path : u"", -1); }
  bool Next(SString& segment) {
    if (m_done) return false;
    uint32_t start = m_parser.GetPosition();
    m_parser.SeekCharacter(u'\\', 0);
    segment.SetString(m_parser.GetText() + start, static_cast<int32_t>(m_parser.GetPosition() - start));
    // No backslash after the segment means it was the last one. It is still returned, and only the
    // next call gives false. An empty path therefore yields one empty segment, not none.
    if (!m_parser.PassCharIn(u"\\")) m_done = true;
    return true;
  }
  // Tells about the segment just returned by Next, so it must be asked after that call and not
  // before it.
  bool IsLast() const { return m_done; }

 private:
  SStringParser m_parser;
  bool m_done = false;
};

}  // namespace

// Follows the first matching element at each level and stops with null at the first segment that
// has none. Nothing is created on the way.
SXMLDocument* SXMLDocument::FindElementByPath(const char16_t* path) {
  PathWalker walker(path);
  SString segment;
  SXMLDocument* node = this;
  while (node && walker.Next(segment)) node = node->GetChildTag(tagElement, segment.GetString());
  return node;
}

// Missing elements are added level by level, so for "a\b" with neither present, a is added here
// and b inside it, and b is returned. Where several children share a name, the first one is used.
SXMLDocument* SXMLDocument::GetOrAddElementByPath(const char16_t* path) {
  PathWalker walker(path);
  SString segment;
  SXMLDocument* node = this;
  while (walker.Next(segment)) {
    if (walker.IsLast()) return node->GetOrAddElement(segment.GetString());
    SXMLDocument* child = node->GetChildTag(tagElement, segment.GetString());
    if (!child) {
      child = node->CreateElement();
      child->SetTag(segment.GetString());
      node->AddChild(child);
    }
    node = child;
  }
  return node;
}

// All segments but the last must name elements. The last is tried as an attribute first, then as a
// child element, so an attribute hides an element of the same name.
SString* SXMLDocument::FindValueByPath(const char16_t* path) {
  PathWalker walker(path);
  SString segment;
  SXMLDocument* node = this;
  while (walker.Next(segment)) {
    if (!walker.IsLast()) {
      node = node->GetChildTag(tagElement, segment.GetString());
      if (!node) return nullptr;
      continue;
    }
    if (AttributeValue* value = node->m_attributes.Find(segment.GetString())) return &value->m_strText;
    SXMLDocument* element = node->GetChildTag(tagElement, segment.GetString());
    // An element counts as a value only if its single child is text or CDATA; an empty one, or one
    // with mixed contents, gives null.
    if (element && element->m_children.GetLength() == 1) {
      SXMLDocument* only = element->m_children[0];
      if (only && (only->m_nTagType == tagText || only->m_nTagType == tagCDATA)) return &only->m_strText;
    }
    return nullptr;
  }
  return nullptr;
}

SString SXMLDocument::GetStringByPath(const char16_t* path, const char16_t* def) {
  if (const SString* text = FindValueByPath(path)) return *text;
  return SString(def ? def : u"");
}

// The default is for a path that leads to no value. A text that is no number does not bring it
// back, since no failure flag is asked for; the hexadecimal and real forms below work alike, and
// none of them caches.
int64_t SXMLDocument::GetIntegerByPath(const char16_t* path, int64_t def) {
  const SString* text = FindValueByPath(path);
  return text ? text->AsInteger(10, true, nullptr) : def;
}

int64_t SXMLDocument::GetHexIntegerByPath(const char16_t* path, int64_t def) {
  const SString* text = FindValueByPath(path);
  return text ? text->AsInteger(16, true, nullptr) : def;
}

double SXMLDocument::GetRealByPath(const char16_t* path, double def) {
  const SString* text = FindValueByPath(path);
  return text ? text->AsNumber(nullptr) : def;
}

}  // namespace MSystem
