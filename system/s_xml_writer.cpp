// Writing an SXMLDocument tree as XML text.
//
// Lines end with CR LF and are indented by one tab per depth (none below
// depth 1). Lines gather as UTF-16 and are encoded and written in large
// pieces at line ends; every encoding here is stateless across a CR LF, so
// the bytes equal those of line-by-line writing. A stream that takes fewer
// bytes than offered fails the write: nothing more is written and the
// result is 1. An element whose tag is no XML name is left out with its
// children (written, it would make the whole text unreadable) and the
// result is 1 as well; the rest is written.
#include <cstring>

#include "system/s_smart_buffer.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"

namespace MSystem {

namespace {

// An attribute whose line would reach this width starts a new line.
constexpr uint32_t kLineWidth = 80;
// Pending text is encoded and written once this many units gather.
constexpr uint32_t kFlushUnits = 16384;

}  // namespace

namespace {

// A growing run of UTF-16 units. The array's length is its zero-filled
// capacity; `m_nUsed` counts the units written, so appending copies without
// clearing first.
class UnitSink {
 public:
  uint32_t GetLength() const { return m_nUsed; }
  const char16_t* GetData() const { return m_units.GetData(); }
  char16_t Last() const { return m_units.GetData()[m_nUsed - 1]; }
  void Clear() { m_nUsed = 0; }
  void Reserve(uint32_t n) {
    if (n > m_units.GetLength()) m_units.SetLength(n);
  }
  void Append(const char16_t* s, uint32_t n) {
    if (!n) return;
    if (n > m_units.GetLength() - m_nUsed) m_units.SetLength(m_nUsed + n);  // grows by the amortised rule
    memcpy(m_units.GetData() + m_nUsed, s, n * sizeof(char16_t));
    m_nUsed += n;
  }
  void Append(char16_t unit) {
    if (m_nUsed == m_units.GetLength()) m_units.SetLength(m_nUsed + 1);
    m_units.GetData()[m_nUsed++] = unit;
  }

 private:
  SArray<char16_t> m_units;
  uint32_t m_nUsed = 0;
};

// Units written as they stand by EscapeInto: above U+00A0, or visible ASCII
// other than < > " &.
bool IsPlain(char16_t c) { return c > 0xA0 || (c >= 33 && c < 0xA0 && c != u'<' && c != u'>' && c != u'"' && c != u'&'); }

// EscapeText appending to units; the output so far counts as this text's
// output only from `start` on.
void EscapeInto(UnitSink& units, const char16_t* text, uint32_t length, int32_t depth) {
  uint32_t start = units.GetLength();
  uint32_t i = 0;
  while (i < length) {
    uint32_t run = i;
    while (run < length && IsPlain(text[run])) ++run;
    if (run > i) {
      units.Append(text + i, run - i);
      i = run;
      if (i >= length) break;
    }
    char16_t c = text[i];
    if (c >= 33) {
      switch (c) {
        case u'<': units.Append(u"&lt;", 4); break;
        case u'>': units.Append(u"&gt;", 4); break;
        case u'"': units.Append(u"&quot;", 6); break;
        case u'&': units.Append(u"&amp;", 5); break;
        default: units.Append(u"&nbsp;", 6); break;  // U+00A0
      }
    } else if (c == u' ' && units.GetLength() > start && units.Last() > 32 && i + 1 < length && text[i + 1] > 32) {
      // A single space between two visible characters stays as it is.
      units.Append(c);
    } else {
      char16_t reference[8];
      uint32_t n = 0;
      reference[n++] = u'&';
      reference[n++] = u'#';
      if (c >= 10) reference[n++] = static_cast<char16_t>(u'0' + c / 10);
      reference[n++] = static_cast<char16_t>(u'0' + c % 10);
      reference[n++] = u';';
      units.Append(reference, n);
      // Multi-line text stays readable; the reader drops these breaks.
      if (c == u'\n' && i + 1 < length && depth >= 0) {
        units.Append(u"\r\n", 2);
        for (int32_t k = 0; k < depth; ++k) units.Append(u'\t');
      }
    }
    ++i;
  }
}

// XML's name start characters in the BMP (a colon included), as ranges.
bool IsNameStart(char32_t c) {
  return c == u':' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCharacter(char32_t c) {
  return IsNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool SXMLDocument::IsValidName(const char16_t* name, uint32_t length) {
  if (!name || length == 0) return false;
  for (uint32_t i = 0; i < length; ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;  // half of a pair
    }
    if (!(i == 0 ? IsNameStart(c) : IsNameCharacter(c))) return false;
  }
  return true;
}

class SXMLDocument::Emitter {
 public:
  Emitter(SOutputStream* stream, int32_t encoding) : m_pStream(stream), m_nEncoding(encoding) {
    m_text.Reserve(kFlushUnits + 256);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void Put(const char16_t* text, uint32_t n) { m_text.Append(text, n); }
  void Put(const SString& text) { Put(text.GetString(), text.GetTextLength()); }
  void Put(const char16_t* text) { Put(text, SString::GetTextLength(text)); }
  void PutUnit(char16_t unit) { m_text.Append(unit); }
  void Indent(int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) PutUnit(u'\t');
  }
  // CR LF; the line is complete.
  void EndLine() {
    Put(u"\r\n", 2);
    if (m_text.GetLength() >= kFlushUnits) Flush();
    m_nLineStart = m_text.GetLength();
  }
  uint32_t LineLength() const { return m_text.GetLength() - m_nLineStart; }

  // 0, or 1 once a write came up short.
  int32_t Flush() {
    if (m_text.GetLength() && !m_bFailed) {
      int32_t count = EncodeText(m_bytes, m_nEncoding, m_text.GetData(), static_cast<int32_t>(m_text.GetLength()));
      if (count > 0) {
        uint32_t written = m_pStream ? m_pStream->Write(m_bytes.GetData(), static_cast<uint32_t>(count)) : 0;
        if (written != static_cast<uint32_t>(count)) m_bFailed = true;
      }
    }
    m_text.Clear();
    m_nLineStart = 0;
    return m_bFailed ? 1 : 0;
  }
  bool IsFailed() const { return m_bFailed; }
  // An element was left out: the write goes on but answers 1.
  void NoteLeftOut() { m_bLeftOut = true; }
  int32_t GetResult() const { return m_bFailed || m_bLeftOut ? 1 : 0; }

  // Escapes text into the line directly.
  void PutEscaped(const char16_t* text, uint32_t n, int32_t depth) { EscapeInto(m_text, text, n, depth); }
  // Escapes text into the scratch array, emptied first.
  UnitSink& Escaped(const SString& text) {
    m_scratch.Clear();
    EscapeInto(m_scratch, text.GetString(), text.GetTextLength(), -1);
    return m_scratch;
  }

 private:
  SOutputStream* m_pStream;
  int32_t m_nEncoding;
  UnitSink m_text;
  SArray<unsigned char> m_bytes;
  UnitSink m_scratch;
  uint32_t m_nLineStart = 0;
  bool m_bFailed = false;
  bool m_bLeftOut = false;
};

void SXMLDocument::EscapeText(SString& out, const char16_t* text, uint32_t length, int32_t depth) {
  UnitSink units;
  EscapeInto(units, text, length, depth);
  out.SetString(units.GetData() ? units.GetData() : u"", static_cast<int32_t>(units.GetLength()));
}

void SXMLDocument::Emit(Emitter& out, int32_t depth) const {
  if (out.IsFailed()) return;
  switch (m_nTagType) {
    case tagElement: {
      if (!IsValidName(m_strTag.GetString(), m_strTag.GetTextLength())) {
        out.NoteLeftOut();  // with its children: the rest stays readable
        return;
      }
      out.Indent(depth);
      out.PutUnit(u'<');
      out.Put(m_strTag);
      bool any = false;
      for (uint32_t i = 0; i < m_attributes.GetLength(); ++i) {
        const SStrSortElement* element = m_attributes[i];
        const AttributeValue* value = element ? static_cast<const AttributeValue*>(element->m_pValue) : nullptr;
        if (!value) continue;
        const SString& name = element->m_strTag;
        UnitSink& escaped = out.Escaped(value->m_strText);
        if (depth >= 0 && any &&
            name.GetTextLength() + escaped.GetLength() + out.LineLength() + 5 >= kLineWidth) {
          out.EndLine();
          out.Indent(depth);
          out.Put(u"  ", 2);
        }
        out.PutUnit(u' ');
        out.Put(name);
        out.Put(u"=\"", 2);
        out.Put(escaped.GetData(), escaped.GetLength());
        out.PutUnit(u'"');
        any = true;
      }
      uint32_t count = m_children.GetLength();
      const SXMLDocument* only = count == 1 ? m_children[0] : nullptr;
      if (!count) {
        out.Put(u"/>", 2);
        out.EndLine();
      } else if (only && only->m_nTagType == tagText && only->m_strText.Find(u'\n') < 0) {
        out.PutUnit(u'>');
        out.PutEscaped(only->m_strText.GetString(), only->m_strText.GetTextLength(), -1);
        out.Put(u"</", 2);
        out.Put(m_strTag);
        out.PutUnit(u'>');
        out.EndLine();
      } else {
        out.PutUnit(u'>');
        out.EndLine();
        EmitChildren(out, depth + 1);
        out.Indent(depth);
        out.Put(u"</", 2);
        out.Put(m_strTag);
        out.PutUnit(u'>');
        out.EndLine();
      }
      break;
    }
    case tagText: {
      out.Indent(depth);
      out.PutEscaped(m_strText.GetString(), m_strText.GetTextLength(), depth);
      out.EndLine();
      break;
    }
    case tagCDATA:
    case tagComment: {
      bool cdata = m_nTagType == tagCDATA;
      const char16_t* close = cdata ? u"]]>" : u"-->";
      out.Put(cdata ? u"<![CDATA[" : u"<!--");
      // The closing mark inside the text is written with its '>' escaped.
      const char16_t* s = m_strText.GetString();
      uint32_t n = m_strText.GetTextLength();
      uint32_t from = 0;
      for (uint32_t i = 0; i + 3 <= n; ++i) {
        if (s[i] == close[0] && s[i + 1] == close[1] && s[i + 2] == close[2]) {
          out.Put(s + from, i + 2 - from);
          out.Put(u"&gt;", 4);
          from = i + 3;
          i += 2;
        }
      }
      out.Put(s + from, n - from);
      out.Put(close, 3);
      out.EndLine();
      break;
    }
    default:
      EmitChildren(out, depth);
      break;
  }
}

void SXMLDocument::EmitChildren(Emitter& out, int32_t depth) const {
  for (uint32_t i = 0; i < m_children.GetLength() && !out.IsFailed(); ++i)
    if (const SXMLDocument* child = m_children[i]) child->Emit(out, depth);
}

int32_t SXMLDocument::WriteElement(SOutputStream* stream, int32_t depth, int32_t encoding) {
  Emitter out(stream, encoding);
  Emit(out, depth);
  out.Flush();
  return out.GetResult();
}

int32_t SXMLDocument::WriteChildren(SOutputStream* stream, int32_t depth, int32_t encoding) {
  Emitter out(stream, encoding);
  EmitChildren(out, depth);
  out.Flush();
  return out.GetResult();
}

int32_t SXMLDocument::WriteDocument(SOutputStream* stream) {
  Emitter out(stream, encodingUTF8);
  out.Put(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  out.EndLine();
  Emit(out, 0);
  out.Flush();
  return out.GetResult();
}

int32_t SXMLDocument::SaveToFile(const char16_t* path) {
  SFileInterface* file = MSystem::OpenFile(path, openCreate | openWrite | openCreateDirectories);
  if (!file) return 1;
  int32_t result = WriteDocument(static_cast<SOutputStream*>(file));
  delete file;
  return result;
}

int32_t SXMLDocument::WriteToString(SString& text) {
  SSmartBuffer buffer;
  Emitter out(static_cast<SOutputStream*>(&buffer), encodingUTF8);
  Emit(out, 0);
  out.Flush();
  const int32_t result = out.GetResult();
  buffer.Seek(0, 0);
  SStringParser parser;
  parser.ReadTextFile(static_cast<SInputStream*>(&buffer), encodingUTF8);
  text = parser.GetOwnString();
  return result;
}

}  // namespace MSystem
