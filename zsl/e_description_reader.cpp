// The description reader: a forgiving single-pass reader of a practical XML
// subset (elements, attributes, character data with the five named
// entities and numeric references, comments; processing instructions and
// declarations skipped) into an EDescription tree.
//
// - The bytes are decoded whole into UTF-16 first: with the encoding the
//   XML declaration names (double quotes only; an unknown name is
//   Shift-JIS), or the caller's. A UTF-8 byte-order mark at the start is
//   skipped, so that it hides neither the declaration nor the mode that
//   goes with it.
// - White space: line breaks and the indentation at the start of each line
//   are dropped; spaces and tabs after other characters on the same line
//   are kept; characters given by references are always kept.
// - Errors go to OnError and make the result 1; parsing goes on, except
//   that an end tag without '>' ends its element and a result of 1 from a
//   child element ends every enclosing one at once. Warnings go to
//   OnWarning and never change the result.
// - Elements nest at most MSystem::Limits::kMaxDocumentNesting deep, so that no text can exhaust the
//   stack; a deeper element is an error that ends the parse.
#include <cstring>
#include <utility>

#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/e_text_encoder.h"
#include "zsl/e_text_escape.h"
#include "zsl/zsl_heap.h"

namespace {

// Messages (Shift-JIS). A tag or name is put in between the two parts.
const char kMissingBracket[] = "> の閉じ括弧がありません。";
const char kUnmatchedEndTag[] = "> に対応するタグがありません。";
const char kStraySlash[] = "書式中に不正な / 記号を見つけました。";
const char kBadAttributeBefore[] = "> タグに不正なタグ属性 '";
const char kBadAttributeAfter[] = "' が指定されています。";
const char kTooDeep[] = "> 要素の入れ子が深すぎます。";
const char kBadCharacterCode[] = "&#xxx; 構文で文字コードの指定が不正です。\n";
const char kReferenceWithoutSemicolon[] = "&#xxx; 構文がセミコロンで閉じられていません。\n";
const char kEntityWithoutSemicolon[] = "特殊文字の終端はセミコロンで終わらなければなりません。\n";
const char kBareAmpersand[] = "& 記号は &amp; と記述しなければなりません。\n";

// The named entities and their characters (nbsp is a plain space).
struct NamedEntity {
  const char16_t* name;
  char16_t character;
};
const NamedEntity kEntities[] = {
    {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", u' '},
};

const uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

// Characters that token words also run over.
bool IsWordPunctuation(char16_t c) { return c == u'-' || c == u'.' || c == u':'; }

// Reads the declaration's pseudo-attributes (the bytes between "<?xml" and
// "?>") and returns the kind its last "encoding" names, or kind.
int32_t DeclaredKind(const uint8_t* bytes, uint32_t n, int32_t kind) {
  EString declaration(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n));
  EDescription::EStreamXMLString stream;
  stream = declaration.GetString();
  while (!stream.SkipSpace()) {
    uint32_t start = stream.GetPosition();
    stream.SkipToken(nullptr);
    EWideString name = stream.Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream.GetPosition() - start));
    if (stream.ExpectChar(u"=") != u'=') break;
    EWideString value = stream.ExpectChar(u"\"") == u'"' ? stream.ReadToChar(u'"') : stream.ReadNonSpace();
    if (name == u"encoding") kind = zslGetEncodingIndex(EString(value.GetString()).GetString());
  }
  return kind;
}

// ReadToken of the stream. The stream class is final, so its scanning steps
// are called directly here rather than through the base class's reads,
// which reach them through virtual calls.
EWideString ReadToken(EDescription::EStreamXMLString* stream, int32_t* kind = nullptr) {
  if (kind) *kind = EStreamWideString::tokenNone;
  if (stream->SkipSpace()) return EWideString();
  uint32_t start = stream->GetPosition();
  stream->SkipToken(kind);
  return stream->Middle(static_cast<int32_t>(start), static_cast<int32_t>(stream->GetPosition() - start));
}

// The same without a copy: the token's place in the stream's text.
struct Token {
  uint32_t start;
  uint32_t length;
};
Token SkipTokenAt(EDescription::EStreamXMLString* stream, int32_t* kind = nullptr) {
  if (kind) *kind = EStreamWideString::tokenNone;
  if (stream->SkipSpace()) return Token{stream->GetPosition(), 0};
  uint32_t start = stream->GetPosition();
  stream->SkipToken(kind);
  return Token{start, stream->GetPosition() - start};
}

// True when the units equal the tag, ASCII letters compared without case.
bool EqualsNoCase(const EWideString& tag, const char16_t* units, uint32_t n) {
  if (tag.GetLength() != n) return false;
  const char16_t* t = tag.GetString();
  for (uint32_t i = 0; i < n; ++i) {
    char16_t a = t[i], b = units[i];
    if (a == b) continue;
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 0x20);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 0x20);
    if (a != b) return false;
  }
  return true;
}

// ExpectChar of the stream for one character.
bool Expect(EDescription::EStreamXMLString* stream, char16_t c) {
  if (stream->SkipSpace() || stream->PeekChar() != c) return false;
  stream->GetNextChar();
  return true;
}

// Appends n units to the text, growing its block by half again when full,
// as appending one character at a time does.
void AppendUnits(EWideString& text, const char16_t* units, uint32_t n) {
  uint32_t have = text.GetLength();
  uint64_t need = uint64_t{have} + n;
  uint64_t room = need < text.GetCapacity() ? need : need + need / 2 + 1;
  if (room >= UINT32_MAX) room = UINT32_MAX;  // GetBuffer ends the process
  char16_t* at = text.GetBuffer(static_cast<uint32_t>(room));
  memcpy(at + have, units, n * sizeof(char16_t));
  text.ReleaseBuffer(static_cast<int32_t>(need));
}

}  // namespace

// What the reader gathers before a node takes it, kept for a whole parse so
// that its buffers are allocated once:
//   pending   character data not yet made a text node (the data of one level
//             at a time: it is flushed before a child is read)
//   tag       where the start tag being read has its tag
//   pieces    its attributes: name, value, name, value ..., each a run of
//             the stream's text or, for a value changed by decoding, of
//             `decoded`
//   units     the characters of the tag and the pieces with a terminator each
struct EDescription::EReadScratch {
  struct Piece {
    uint32_t start;
    uint32_t length;
    bool decoded;
  };
  EWideString pending;
  EWideString decoded;
  Piece tag = {};
  Piece* pieces = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  size_t units = 0;

  EReadScratch() = default;
  EReadScratch(const EReadScratch&) = delete;
  EReadScratch& operator=(const EReadScratch&) = delete;
  ~EReadScratch() { zslHeapFree(nullptr, pieces, 0); }

  void BeginTag(uint32_t start, uint32_t length) {
    tag = Piece{start, length, false};
    count = 0;
    units = length + 1;
    decoded.ReleaseBuffer(0);
  }
  // False when no room can be had.
  bool Add(Piece piece) {
    if (count == capacity) {
      uint32_t more = capacity ? capacity * 2 : 16;
      void* grown = zslHeapReallocate(nullptr, pieces, size_t{more} * sizeof(Piece), 0);
      if (!grown) return false;
      pieces = static_cast<Piece*>(grown);
      capacity = more;
    }
    pieces[count++] = piece;
    units += size_t{piece.length} + 1;
    return true;
  }
  const char16_t* Units(const Piece& piece, const char16_t* text) const {
    return (piece.decoded ? decoded.GetString() : text) + piece.start;
  }
};

// A string that borrows its characters from a node's text block.
class EDescription::EBorrowedText : public EWideString {
 public:
  void Borrow(char16_t* units, uint32_t length) {
    m_pBuffer = units;
    m_nLength = length;
  }
};

// An attribute entry and its value string, placed in the node's text block
// by TakeStartTag; both borrow their characters from the block too.
class EDescription::EReadAttribute final : public EDescription::EAttribute {
 public:
  EReadAttribute(char16_t* name, uint32_t length) : EAttribute(EWideString(), nullptr) {
    m_pBuffer = name;
    m_nLength = length;
    m_pObject = &m_value;
  }
  ~EReadAttribute() {
    if (m_pObject == &m_value) m_pObject = nullptr;  // not a block of its own
  }
  static void* operator new(size_t, void* place) noexcept { return place; }
  // The memory is the node's text block, freed with the node.
  static void operator delete(void*) noexcept {}
  static void operator delete(void*, void*) noexcept {}

  EBorrowedText m_value;
};

bool EDescription::TakeStartTag(const EReadScratch& scratch, const char16_t* source) {
  const uint32_t count = scratch.count / 2;
  if (m_pText) {
    // A node that already has a text block (a subclass's): plain strings.
    m_wstrTag = EWideString(scratch.Units(scratch.tag, source), static_cast<int32_t>(scratch.tag.length));
    for (uint32_t i = 0; i < count; ++i) {
      const EReadScratch::Piece& n = scratch.pieces[2 * i];
      const EReadScratch::Piece& v = scratch.pieces[2 * i + 1];
      EWideString* value = new EWideString(scratch.Units(v, source), static_cast<int32_t>(v.length));
      if (!value) return false;
      EWideString name(scratch.Units(n, source), static_cast<int32_t>(n.length));
      if (StoreAttribute(name.GetString(), value) != ZSL_SUCCESS) return false;
    }
    return true;
  }
  // The block: the list's slots, the entries, the characters.
  const size_t slots = size_t{count} * sizeof(void*);
  const size_t entries = size_t{count} * sizeof(EReadAttribute);
  char* block = static_cast<char*>(zslHeapAllocate(nullptr, slots + entries + scratch.units * sizeof(char16_t), 0));
  if (!block) return false;
  m_pText = block;
  char16_t* text = reinterpret_cast<char16_t*>(block + slots + entries);
  // Copies a piece with a terminator into the block; returns where it went.
  auto place = [&](const EReadScratch::Piece& piece) {
    char16_t* at = text;
    memcpy(at, scratch.Units(piece, source), piece.length * sizeof(char16_t));
    at[piece.length] = 0;
    text += piece.length + 1;
    return at;
  };
  m_wstrTag.BorrowBuffer(place(scratch.tag), static_cast<int32_t>(scratch.tag.length));
  if (count && m_arrAttributes.GetCount() == 0) m_arrAttributes.BorrowSlots(reinterpret_cast<void**>(block), count);
  char* next = block + slots;
  for (uint32_t i = 0; i < count; ++i) {
    const EReadScratch::Piece& n = scratch.pieces[2 * i];
    const EReadScratch::Piece& v = scratch.pieces[2 * i + 1];
    char16_t* name = place(n);
    char16_t* value = place(v);
    uint32_t insertAt = 0;
    int32_t index = SearchAttribute(name, &insertAt);
    if (index >= 0) {
      // A name given twice keeps the later value.
      EAttribute* entry = m_arrAttributes.GetElementAt(static_cast<uint32_t>(index));
      char* at = reinterpret_cast<char*>(entry);
      if (at >= block + slots && at < block + slots + entries) {
        static_cast<EReadAttribute*>(entry)->m_value.Borrow(value, v.length);
      } else {
        EWideString* copy = new EWideString(value, static_cast<int32_t>(v.length));
        if (!copy) return false;
        ReplaceValue(entry, copy);
      }
      continue;
    }
    EReadAttribute* entry = new (next) EReadAttribute(name, n.length);
    next += sizeof(EReadAttribute);
    entry->m_value.Borrow(value, v.length);
    m_arrAttributes.InsertAt(insertAt, entry);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The reader's stream

EDescription::EStreamXMLString::~EStreamXMLString() = default;

EDescription::EStreamXMLString& EDescription::EStreamXMLString::operator=(const char* text) {
  EStreamWideString::operator=(text);
  return *this;
}

uint32_t EDescription::EStreamXMLString::SkipToChar(char16_t c, int32_t mode) {
  if (mode != modeEscapes || (c != u'"' && c != u'\'')) return EStreamWideString::SkipToChar(c, mode);
  while (m_nPosition < m_nLength) {
    char16_t at = m_pBuffer[m_nPosition];
    if (at == c) break;
    // A backslash takes the next character along, unless the text ends.
    m_nPosition += (at == u'\\' && m_nPosition + 1 < m_nLength) ? 2 : 1;
  }
  return m_nPosition;
}

int32_t EDescription::EStreamXMLString::SkipToken(int32_t* kind) {
  int32_t result = tokenNone;
  if (m_nPosition < m_nLength) {
    char16_t c = m_pBuffer[m_nPosition++];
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
      while (m_nPosition < m_nLength) {
        char16_t d = m_pBuffer[m_nPosition];
        if (IsDelimiterChar(d) && !IsWordPunctuation(d)) break;
        ++m_nPosition;
      }
    }
  }
  if (kind) *kind = result;
  return result;
}

// ---------------------------------------------------------------------------
// Reading

ZSLResult EDescription::ReadDescription(EStreamBuffer* buffer, int32_t mode, int32_t kind) {
  if (!buffer || mode < modeEntities || mode > modeDocument) return ZSL_INVALID_PARAMETER;
  EStreamBuffer::BUFFER all = buffer->GetBuffer(0);
  const uint8_t* bytes = all.pBuffer;
  uint32_t n = all.nLength;
  if (n >= sizeof(kUtf8Mark) && memcmp(bytes, kUtf8Mark, sizeof(kUtf8Mark)) == 0) {
    bytes += sizeof(kUtf8Mark);
    n -= sizeof(kUtf8Mark);
  }
  int32_t parseMode = mode == modeDocument ? modeEscapes : mode;
  if (mode != modeEscapes && n >= 5 && memcmp(bytes, "<?xml", 5) == 0) {
    for (uint32_t i = 5; i + 1 < n; ++i) {
      if (bytes[i] == '?' && bytes[i + 1] == '>') {
        kind = DeclaredKind(bytes + 5, i - 5, kind);
        break;
      }
    }
    parseMode = modeEntities;
  }
  EStreamXMLString stream;
  const char* message = zslDecodeText(stream, bytes, n, kind);
  buffer->SkipBuffer(all.nLength);
  if (message) return ZSLResultFromMessage(message);
  RemoveAllAttributes();
  DeleteAllChildren();
  return Parse(&stream, parseMode);
}

ZSLResult EDescription::Parse(EStreamXMLString* stream, int32_t mode) {
  if (!stream) return ZSL_INVALID_PARAMETER;
  EReadScratch scratch;
  return ParseLevel(stream, mode, 0, scratch);
}

bool EDescription::AddTextNode(const char16_t* text, uint32_t length) {
  EDescription* node = CreateChild();
  if (!node) return false;
  node->m_wstrContents = EWideString(text, static_cast<int32_t>(length));
  AddChild(node);
  return true;
}

ZSLResult EDescription::ParseLevel(EStreamXMLString* stream, int32_t mode, int32_t depth, EReadScratch& scratch) {
  EWideString& pending = scratch.pending;
  bool inLine = false;
  ZSLResult result = ZSL_SUCCESS;
  while (!stream->IsEndOfText()) {
    const char16_t* text = stream->GetString();
    const uint32_t length = stream->GetLength();
    // Character data up to the next markup or reference, a run of kept
    // characters at a time: characters above 0x20, and spaces and tabs after
    // one of them on the same line.
    uint32_t at = stream->GetPosition();
    while (at < length) {
      char16_t c = text[at];
      if (c == u'<' || c == u'&') break;
      if (c > 0x20 || (inLine && (c == u' ' || c == u'\t'))) {
        uint32_t start = at++;
        for (; at < length; ++at) {
          char16_t d = text[at];
          if (d > 0x20 ? d == u'<' || d == u'&' : d != u' ' && d != u'\t') break;
        }
        AppendUnits(pending, text + start, at - start);
        inLine = true;
        continue;
      }
      ++at;
      if (c != u' ' && c != u'\t') inLine = false;
    }
    stream->SetPosition(at);
    if (at >= length) break;
    char16_t c = stream->GetNextChar();
    if (c == u'&') {
      if (Expect(stream, u'#')) {
        int32_t radix = stream->GetNumberRadix();
        if (radix < 0) {
          OnWarning(kBadCharacterCode);
          pending += u"&#";
        } else {
          pending += static_cast<char16_t>(stream->ReadInteger(radix));
          if (!Expect(stream, u';')) OnWarning(kReferenceWithoutSemicolon);
        }
      } else {
        EWideString name = ReadToken(stream);
        const NamedEntity* entity = nullptr;
        for (const NamedEntity& e : kEntities) {
          if (name == e.name) entity = &e;
        }
        if (entity) {
          if (!Expect(stream, u';')) OnWarning(kEntityWithoutSemicolon);
          pending += entity->character;
        } else {
          OnWarning(kBareAmpersand);
          pending += u'&';
          pending += name;
        }
      }
      inLine = true;
      continue;
    }

    // c is '<'.
    if (!pending.IsEmpty()) {
      if (!AddTextNode(pending.GetString(), pending.GetLength())) return ZSL_FAILURE;
      pending.ReleaseBuffer(0);
    }
    char16_t next = stream->SkipSpace() ? u'\0' : stream->PeekChar();
    if (next == u'/') {
      stream->GetNextChar();
      Token name = SkipTokenAt(stream);
      if (EqualsNoCase(m_wstrTag, text + name.start, name.length)) {
        if (Expect(stream, u'>')) return result;
        OnError((EString("</") + EString(text + name.start, static_cast<int32_t>(name.length)) + kMissingBracket)
                    .GetString());
        return ZSL_FAILURE;
      }
      OnError((EString("</") + EString(text + name.start, static_cast<int32_t>(name.length)) + kUnmatchedEndTag)
                  .GetString());
      stream->SkipToChar(u'>', mode);
      result = ZSL_FAILURE;
      continue;
    }
    char16_t mark = next == u'?' || next == u'!' ? stream->GetNextChar() : u'\0';
    if (mark == u'!') {
      uint32_t bang = stream->GetPosition() - 1;
      if (stream->PeekChar() == u'-' && (stream->GetNextChar(), stream->PeekChar() == u'-')) {
        // A comment runs to a '>' after at least two '-'.
        stream->GetNextChar();
        int dashes = 0;
        while (!stream->IsEndOfText()) {
          char16_t d = stream->GetNextChar();
          if (d == u'>' && dashes >= 2) break;
          dashes = d == u'-' ? dashes + 1 : 0;
        }
        EDescription* comment = new EDescription;
        if (!comment) return ZSL_FAILURE;
        comment->m_wstrTag = u"!--";
        comment->m_wstrContents = stream->Middle(static_cast<int32_t>(bang),
                                                 static_cast<int32_t>(stream->GetPosition() - bang));
        AddChild(comment);
        continue;
      }
      stream->SetPosition(bang + 1);
    }
    if (mark != 0) {
      // A processing instruction or a declaration: skipped.
      stream->SkipToChar(u'>', mode);
      Expect(stream, u'>');
      continue;
    }

    // A start tag. Its tag and attributes are gathered in the scratch and
    // then given to the child in one block.
    EDescription* child = CreateChild();
    if (!child) return ZSL_FAILURE;
    Token tag = SkipTokenAt(stream);
    if (tag.length == 1 && text[tag.start] == u'>') {
      delete child;
      continue;
    }
    AddChild(child);
    scratch.BeginTag(tag.start, tag.length);
    bool content = true;
    while (!stream->SkipSpace()) {
      char16_t close = stream->PeekChar();
      if (close == u'>') {
        stream->GetNextChar();
        break;
      }
      if (close == u'/') {
        stream->GetNextChar();
        content = false;
        if (!Expect(stream, u'>')) {
          OnError(kStraySlash);
          result = ZSL_FAILURE;
        }
        break;
      }
      int32_t kind = EStreamWideString::tokenNone;
      Token name = SkipTokenAt(stream, &kind);
      if (kind != EStreamWideString::tokenWord) {
        OnError((EString("<") + EString(text + tag.start, static_cast<int32_t>(tag.length)) +
                 kBadAttributeBefore + EString(text + name.start, static_cast<int32_t>(name.length)) +
                 kBadAttributeAfter)
                    .GetString());
        stream->SkipToChar(u'>', mode);
        result = ZSL_FAILURE;
        break;
      }
      if (!scratch.Add(EReadScratch::Piece{name.start, name.length, false})) return ZSL_FAILURE;
      uint32_t valueStart = 0, valueEnd = 0;
      if (Expect(stream, u'=')) {
        if (Expect(stream, u'"')) {
          valueStart = stream->GetPosition();
          valueEnd = stream->SkipToChar(u'"', mode);
          if (stream->PeekChar() == u'"') stream->GetNextChar();  // the closing quotation mark
        } else {
          stream->SkipSpace();
          valueStart = stream->GetPosition();
          stream->SkipNonSpace();
          valueEnd = stream->GetPosition();
        }
      }
      // Only a value with an escape or a reference changes in decoding.
      const char16_t* value = text + valueStart;
      uint32_t valueLength = valueEnd - valueStart;
      char16_t special = mode == modeEscapes ? u'\\' : u'&';
      bool plain = true;
      for (uint32_t i = 0; i < valueLength && plain; ++i) plain = value[i] != special;
      EReadScratch::Piece piece{valueStart, valueLength, false};
      if (!plain) {
        EWideString changed(value, static_cast<int32_t>(valueLength));
        if (mode == modeEscapes) DecodeEscapes(changed);
        else DecodeEntities(changed);
        piece = EReadScratch::Piece{scratch.decoded.GetLength(), changed.GetLength(), true};
        AppendUnits(scratch.decoded, changed.GetString(), changed.GetLength());
      }
      if (!scratch.Add(piece)) return ZSL_FAILURE;
    }
    if (!child->TakeStartTag(scratch, text)) return ZSL_FAILURE;
    if (!content) continue;
    if (depth >= MSystem::Limits::kMaxDocumentNesting) {
      OnError((EString("<") + EString(child->m_wstrTag.GetString()) + kTooDeep).GetString());
      return ZSL_FAILURE;
    }
    ZSLResult inner = child->ParseLevel(stream, mode, depth + 1, scratch);
    if (inner != ZSL_SUCCESS) return inner;
  }
  if (!pending.IsEmpty()) {
    bool added = AddTextNode(pending.GetString(), pending.GetLength());
    pending.ReleaseBuffer(0);
    if (!added) return ZSL_FAILURE;
  }
  return result;
}
