// LXMLDocParser: the writing half (texts, tags with wrapped attributes,
// nodes and subtrees).
#include <unordered_set>

#include "vantor/vantor_output_stream.h"
#include "vantor/vantor_xml_parser.h"

namespace Vantor {

namespace {

const char16_t kBreak[] = u"\r\n";

// Nodes with children are written down to kMaxDocumentNesting levels below the
// node given, the others one level further: a document and the 256 levels
// of elements the reader keeps, with their texts, are written whole.
constexpr uint32_t kMaxWriteLevel = uint32_t(MSystem::Limits::kMaxDocumentNesting) + 1;

bool HasChildren(int32_t type) { return type == LXMLDocument::typeDocument || type == LXMLDocument::typeElement; }

void Put(LXMLTextSink& sink, const char16_t* text) {
  if (!text) return;
  size_t n = 0;
  while (text[n]) n++;
  if (n) sink.Write(text, n);
}

void Put(LXMLTextSink& sink, const LString& text) {
  if (!text.empty()) sink.Write(text.data(), text.size());
}

void Break(LXMLTextSink& sink, const char16_t* indent) {
  if (indent) sink.Write(kBreak, 2);
}

class StringSink : public LXMLTextSink {
 public:
  explicit StringSink(LString& text) : m_text(text) {}
  void Write(const char16_t* text, size_t length) override { m_text.append(text, length); }

 private:
  LString& m_text;
};

// Gathers the writer's texts and hands them to a stream in large ones;
// remembers whether the file took fewer bytes than the text's UTF-8 form.
class StreamSink : public LXMLTextSink {
 public:
  explicit StreamSink(LOutputStream& stream) : m_stream(stream) {}
  ~StreamSink() override { Flush(); }
  void Write(const char16_t* text, size_t length) override {
    m_pending.append(text, length);
    if (m_pending.size() >= kChunkUnits) Flush(true);
  }
  // A high surrogate at the end may be kept back for the low one that the
  // next text may begin with: the pair is encoded as one code point, as in
  // the text written whole.
  void Flush(bool keepHighSurrogate = false) {
    if (m_pending.empty()) return;
    const char16_t last = m_pending.back();
    const bool keep = keepHighSurrogate && last >= 0xD800 && last < 0xDC00;
    if (keep) m_pending.pop_back();
    if (!m_pending.empty() && m_stream.Write(m_pending) != Utf8Bytes(m_pending)) m_failed = true;
    m_pending.clear();
    if (keep) m_pending.push_back(last);
  }
  bool Failed() const { return m_failed; }

 private:
  static constexpr size_t kChunkUnits = 16384;
  // As the UTF-8 stream encodes: a pair as one code point, an unpaired
  // surrogate as its own value.
  static uint64_t Utf8Bytes(const LString& text) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < text.size(); i++) {
      const char16_t c = text[i];
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        bytes += 4, i++;
      else bytes += 3;
    }
    return bytes;
  }

  LOutputStream& m_stream;
  LString m_pending;
  bool m_failed = false;
};

// Write, create or replace, and make the missing parent folders.
constexpr uint32_t kCreateMode = 0x1A000;

}  // namespace

LString LXMLDocParser::EncodeXMLString(const LString& text, const char16_t* indent) {
  LString out;
  out.reserve(text.size());
  char16_t last = 0;
  const char16_t* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // A run of units copied as they stand: visible ones other than the five
    // marked, and single spaces between visible ones.
    const size_t run = i;
    while (i < n) {
      const char16_t c = p[i];
      if (c > 0x20) {
        // U+FEFF is white space to the reader, which would drop it at the
        // start of a text: it goes as a reference, as the others up to 0x20.
        if (c == u'<' || c == u'>' || c == u'"' || c == u'&' || c == 0x00A0 || c == 0xFEFF) break;
      } else if (!(c == u' ' && (i > run ? p[i - 1] : last) > 0x20 && i + 1 < n && p[i + 1] != 0)) {
        break;
      }
      i++;
    }
    if (i > run) {
      out.append(p + run, i - run);
      last = p[i - 1];
    }
    if (i == n) break;
    const char16_t c = p[i++];
    switch (c) {
      case u'<': out += u"&lt;"; last = c; continue;
      case u'>': out += u"&gt;"; last = c; continue;
      case u'"': out += u"&quot;"; last = c; continue;
      case u'&': out += u"&amp;"; last = c; continue;
      case 0x00A0: out += u"&nbsp;"; last = c; continue;
      default: break;
    }
    char16_t digits[8];
    int count = 0;
    uint32_t value = c;
    do {
      digits[count++] = char16_t(u'0' + value % 10);
      value /= 10;
    } while (value);
    out += u"&#";
    while (count) out.push_back(digits[--count]);
    out.push_back(u';');
    last = u';';
    if (c == u'\n' && indent) {
      out += kBreak;
      out += indent;
      last = 0;
    }
  }
  out.OnModified();
  return out;
}

LString LXMLDocParser::FormatAttributes(const LXMLDocument& node, uint32_t column, int32_t width,
                                        const char16_t* indent) {
  const LXMLDocument::AttributeMap& attributes = node.GetAttributes();
  // Listed names first, each present one once, then the rest in name order.
  std::vector<const LXMLDocument::AttributeMap::value_type*> order;
  std::unordered_set<const void*> placed;
  for (const LString& name : node.GetAttrOrder()) {
    auto found = attributes.find(name);
    if (found != attributes.end() && placed.insert(&*found).second) order.push_back(&*found);
  }
  for (const auto& attribute : attributes)
    if (!placed.count(&attribute)) order.push_back(&attribute);

  const uint64_t limit = static_cast<uint32_t>(width);
  LString out;
  bool firstLine = true;
  size_t lineStart = 0;  // where the current later line began
  for (const auto* attribute : order) {
    const LString value = EncodeXMLString(attribute->second, nullptr);
    if (!out.empty() && indent) {
      const uint64_t line = firstLine ? uint64_t(column) + out.size() : out.size() - lineStart;
      if (attribute->first.size() + value.size() + line > limit) {
        out += kBreak;
        lineStart = out.size();
        out += indent;
        firstLine = false;
      }
    }
    if (!out.empty()) out.push_back(u' ');
    out += attribute->first;
    out += u"=\"";
    out += value;
    out.push_back(u'"');
  }
  out.OnModified();
  return out;
}

LString LXMLDocParser::FormatTag(const LXMLDocument& node, const char16_t* open, const char16_t* close,
                                 int32_t width, const char16_t* indent) {
  LString out(open ? open : u"");
  out += node.GetTag();
  if (!node.GetAttributes().empty()) {
    out.push_back(u' ');
    LString attributeIndent;
    if (indent) attributeIndent = LString(indent) + u"\t";
    out += FormatAttributes(node, out.GetLength(), width, indent ? attributeIndent.c_str() : nullptr);
  }
  if (close) out += close;
  out.OnModified();
  return out;
}

namespace {

// FormatTag written to the sink; without attributes mark, tag and mark apart.
void PutTag(LXMLTextSink& sink, const LXMLDocument& node, const char16_t* open, const char16_t* close,
            int32_t width, const char16_t* indent) {
  if (!node.GetAttributes().empty()) return Put(sink, LXMLDocParser::FormatTag(node, open, close, width, indent));
  Put(sink, open);
  Put(sink, node.GetTag());
  Put(sink, close);
}

}  // namespace

void LXMLDocParser::WriteElement(LXMLTextSink& sink, const LXMLDocument* node, int32_t width,
                                 const char16_t* indent) {
  WriteNode(sink, node, width, indent, 0);
}

void LXMLDocParser::WriteChildren(LXMLTextSink& sink, const LXMLDocument* node, int32_t width,
                                  const char16_t* indent) {
  WriteNodeChildren(sink, node, width, indent, 0);
}

void LXMLDocParser::WriteNodeChildren(LXMLTextSink& sink, const LXMLDocument* node, int32_t width,
                                      const char16_t* indent, uint32_t level) {
  if (!node) return;
  for (const LXMLNodePtr& child : node->GetElements()) WriteNode(sink, child.get(), width, indent, level + 1);
}

void LXMLDocParser::WriteNode(LXMLTextSink& sink, const LXMLDocument* node, int32_t width, const char16_t* indent,
                              uint32_t level) {
  if (!node || level > kMaxWriteLevel || (level == kMaxWriteLevel && HasChildren(node->GetType()))) return;
  switch (node->GetType()) {
    case LXMLDocument::typeDocument:
      WriteNodeChildren(sink, node, width, indent, level);
      break;
    case LXMLDocument::typeElement: {
      const uint32_t count = node->GetElementCount();
      Put(sink, indent);
      if (count == 0) {
        PutTag(sink, *node, u"<", u"/>", width, indent);
        Break(sink, indent);
        break;
      }
      PutTag(sink, *node, u"<", u">", width, indent);
      if (count == 1) {
        // The only child and all beneath it on the same line.
        WriteNodeChildren(sink, node, width, nullptr, level);
      } else {
        Break(sink, indent);
        LString inner;
        if (indent) inner = LString(indent) + u"\t";
        WriteNodeChildren(sink, node, width, indent ? inner.c_str() : nullptr, level);
        Put(sink, indent);
      }
      Put(sink, u"</");
      Put(sink, node->GetTag());
      Put(sink, u">");
      Break(sink, indent);
      break;
    }
    case LXMLDocument::typeDeclaration:
      Put(sink, indent);
      // "<?xml?>" would read as the name "xml?" without its end: a
      // declaration without attributes ends with " ?>".
      PutTag(sink, *node, u"<?", node->GetAttributes().empty() ? u" ?>" : u"?>", width, indent);
      Break(sink, indent);
      break;
    case LXMLDocument::typeText:
      Put(sink, indent);
      Put(sink, EncodeXMLString(node->GetText(), indent));
      Break(sink, indent);
      break;
    case LXMLDocument::typeCDATA:
      Put(sink, indent);
      Put(sink, u"<![CDATA[");
      Put(sink, node->GetText());
      Put(sink, u"]]>");
      Break(sink, indent);
      break;
    case LXMLDocument::typeComment:
      Put(sink, indent);
      Put(sink, u"<!--");
      Put(sink, node->GetText());
      Put(sink, u"-->");
      Break(sink, indent);
      break;
    default:
      break;
  }
}

LString LXMLDocParser::SerializeToString(const LXMLDocument* node, int32_t width, const char16_t* indent) {
  LString text;
  StringSink sink(text);
  WriteElement(sink, node, width, indent);
  text.OnModified();
  return text;
}

}  // namespace Vantor

namespace Vantor {

void LXMLDocParser::WriteElement(LOutputStream& stream, const LXMLDocument* node, int32_t width,
                                 const char16_t* indent) {
  StreamSink sink(stream);
  WriteElement(sink, node, width, indent);
}

bool LXMLDocParser::SaveToFile(const char16_t* path, const LXMLDocument* node, int32_t width,
                               const char16_t* indent) {
  std::shared_ptr<LPureFile> file = DefaultFileOpener(path ? path : u"", kCreateMode);
  if (!file) return false;
  LOutputUTF8Stream stream(file);
  StreamSink sink(stream);
  WriteElement(sink, node, width, indent);
  sink.Flush();
  return !sink.Failed();
}

}  // namespace Vantor
