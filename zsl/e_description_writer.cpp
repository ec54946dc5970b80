// The description writer: a tree as XML text, one indented line per node,
// lines ended by CR LF, in one of four byte encodings.
//
// Output per node (T = indent tabs):
//   element without children      T<tag attrs/>
//   element holding one text      T<tag attrs>text</tag>      (text without
//     node (no children, no CR/LF)                              CR and LF)
//   other element                 T<tag attrs>, children at indent + 1,
//                                 T</tag>
//   text node                     T text; after an inner LF's reference
//                                 the text goes on on a new line behind T
//   empty tag with children       children at the same indent (the root)
//   comment                       T< contents (stored as "!--...-->"),
//                                 children at the same indent
// - Character data escapes < > " & as entities and every character up to
//   U+0020 as a decimal reference, so the reader, which drops line breaks
//   and indentation, gives back every character.
// - An attribute that would bring the line to 80 - indent units or more
//   goes on a continuation line: T, a space, then the attribute with its
//   own leading space.
// - Lines are built as UTF-16 and encoded in large pieces: every encoding
//   here is stateless across a CR LF, so this gives the bytes of line-by-line
//   encoding. The bytes gather in a stream buffer that goes to the caller's
//   sink whenever it grows past kFlushBytes; a sink that takes fewer bytes
//   than offered ends the write with ZSL_FAILURE.
#include <cstring>

#include "platform/process.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/e_text_encoder.h"
#include "zsl/e_text_escape.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_heap.h"

namespace {

constexpr int32_t kLineWidth = 80;
// Wide text is encoded once this many units are gathered.
constexpr uint32_t kEncodeUnits = 16384;
constexpr uint32_t kFlushBytes = 65536;

// The encoding names of the declaration, by kind.
const char* const kDeclaredNames[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp"};

[[noreturn]] void OutOfMemory();

// A growing UTF-16 buffer on the default heap.
class WideBuilder {
 public:
  WideBuilder() = default;
  WideBuilder(const WideBuilder&) = delete;
  WideBuilder& operator=(const WideBuilder&) = delete;
  ~WideBuilder() { zslHeapFree(nullptr, m_pText, 0); }

  uint32_t GetLength() const { return m_nLength; }
  const char16_t* GetText() const { return m_pText; }
  void Clear() { m_nLength = 0; }

  char16_t* Extend(uint32_t n) {
    if (m_nCapacity - m_nLength < n) Grow(n);
    char16_t* at = m_pText + m_nLength;
    m_nLength += n;
    return at;
  }
  void Append(char16_t c) {
    if (m_nLength == m_nCapacity) Grow(1);
    m_pText[m_nLength++] = c;
  }
  void Append(const char16_t* text, uint32_t n) {
    if (n) memcpy(Extend(n), text, n * sizeof(char16_t));
  }
  void Append(const EWideString& text) { Append(text.GetString(), text.GetLength()); }
  void AppendAscii(const char* text) {
    while (*text) Append(static_cast<char16_t>(*text++));
  }
  void AppendTabs(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Append(u'\t');
  }

 private:
  void Grow(uint32_t n) {
    uint64_t capacity = uint64_t{m_nCapacity} * 2;
    if (capacity < uint64_t{m_nLength} + n) capacity = uint64_t{m_nLength} + n;
    if (capacity < 256) capacity = 256;
    if (capacity > UINT32_MAX / sizeof(char16_t)) OutOfMemory();
    void* text = zslHeapReallocate(nullptr, m_pText, capacity * sizeof(char16_t), 0);
    if (!text) OutOfMemory();
    m_pText = static_cast<char16_t*>(text);
    m_nCapacity = static_cast<uint32_t>(capacity);
  }

  char16_t* m_pText = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nCapacity = 0;
};

void OutOfMemory() { platform::FatalExit("EDescription::WriteDescription: メモリを確保できません。", 3); }

}  // namespace

// The state of one WriteDescription call.
class EDescription::EWriter {
 public:
  // Bytes go to the sink write, or stay in buffer when there is none.
  EWriter(WriteBytes write, void* context, EStreamBuffer* buffer, int32_t kind)
      : m_pfnWrite(write), m_pContext(context), m_bytes(buffer ? *buffer : m_ownBytes), m_nKind(kind) {}

  // Writes ASCII bytes as they are (the declaration).
  void WriteAscii(const char* text) {
    EncodeLines();
    m_bytes.Write(text, static_cast<uint32_t>(strlen(text)));
  }
  // Ends a line: encodes gathered lines once there are enough.
  void EndLine() {
    m_line.AppendAscii("\r\n");
    if (m_line.GetLength() >= kEncodeUnits) EncodeLines();
  }
  ZSLResult Finish() {
    EncodeLines();
    SendBytes(0);
    return m_result;
  }
  bool Failed() const { return m_result != ZSL_SUCCESS; }

  // Appends text XML-escaped to the line; with indent >= 0 an inner LF's
  // reference is followed by CR LF and indent tabs.
  void AppendText(const EWideString& text, int32_t indent) {
    AppendEntities(text.GetString(), text.GetLength(), indent);
  }
  // Appends an attribute value escaped for mode 1 (backslashes) or 0
  // (entities) once room is made: room(units) is called first with the
  // escaped length, and may end the line.
  template <class Room>
  void AppendValue(const EWideString& value, int32_t mode, Room room) {
    if (mode == modeEscapes) {
      m_escaped = value;
      EncodeEscapes(m_escaped);
      room(uint64_t{m_escaped.GetLength()});
      m_line.Append(m_escaped);
      return;
    }
    uint64_t units = zslEntitiesLength(value.GetString(), value.GetLength(), -1);
    room(units);
    char16_t* at = m_line.Extend(Units(units));
    zslWriteEntities(at, value.GetString(), value.GetLength(), -1);
  }

  WideBuilder m_line;

 private:
  static uint32_t Units(uint64_t units) {
    if (units > UINT32_MAX / sizeof(char16_t)) OutOfMemory();
    return static_cast<uint32_t>(units);
  }
  void AppendEntities(const char16_t* text, uint32_t n, int32_t indent) {
    char16_t* at = m_line.Extend(Units(zslEntitiesLength(text, n, indent)));
    zslWriteEntities(at, text, n, indent);
  }
  void EncodeLines() {
    if (m_line.GetLength() == 0) return;
    zslEncodeText(m_bytes, m_line.GetText(), m_line.GetLength(), m_nKind);
    m_line.Clear();
    SendBytes(kFlushBytes);
  }
  // Hands the gathered bytes to the sink once more than threshold are there.
  void SendBytes(uint32_t threshold) {
    if (!m_pfnWrite || m_result != ZSL_SUCCESS || m_bytes.GetLength() <= threshold) return;
    while (m_bytes.GetLength() > 0) {
      EStreamBuffer::BUFFER piece = m_bytes.GetBuffer(kFlushBytes);
      uint32_t written = m_pfnWrite(m_pContext, piece.pBuffer, piece.nLength);
      if (written != piece.nLength) {
        m_result = ZSL_FAILURE;
        return;
      }
      m_bytes.SkipBuffer(written);
    }
  }

  WriteBytes m_pfnWrite;
  void* m_pContext;
  EStreamBuffer m_ownBytes;
  EStreamBuffer& m_bytes;
  int32_t m_nKind;
  EWideString m_escaped;
  ZSLResult m_result = ZSL_SUCCESS;
};

void EDescription::WriteNode(EWriter& writer, int32_t indent, int32_t mode) const {
  if (writer.Failed()) return;
  WideBuilder& line = writer.m_line;
  int32_t childIndent = indent;
  if (m_wstrTag.IsEmpty()) {
    if (m_arrChildren.GetCount() == 0) {
      line.AppendTabs(indent);
      writer.AppendText(m_wstrContents, indent);
      writer.EndLine();
      return;
    }
  } else if (IsComment()) {
    line.AppendTabs(indent);
    line.Append(u'<');
    line.Append(m_wstrContents);
    writer.EndLine();
  } else {
    childIndent = indent + 1;
    uint32_t lineStart = line.GetLength();
    line.AppendTabs(indent);
    line.Append(u'<');
    line.Append(m_wstrTag);
    for (uint32_t i = 0; i < m_arrAttributes.GetCount(); ++i) {
      const EAttribute* attribute = m_arrAttributes.GetElementAt(i);
      const EWideString& name = attribute->GetTag();
      writer.AppendValue(*attribute->m_pObject, mode, [&](uint64_t valueLength) {
        int64_t width = int64_t{name.GetLength()} + 4 + static_cast<int64_t>(valueLength) +
                        (line.GetLength() - lineStart);
        if (width >= kLineWidth - indent) {
          writer.EndLine();
          lineStart = line.GetLength();
          line.AppendTabs(indent);
          line.Append(u' ');
        }
        line.Append(u' ');
        line.Append(name);
        line.Append(u'=');
        line.Append(u'"');
      });
      line.Append(u'"');
    }
    const EDescription* only = m_arrChildren.GetCount() == 1 ? m_arrChildren.GetAt(0) : nullptr;
    if (m_arrChildren.GetCount() == 0) {
      line.AppendAscii("/>");
      writer.EndLine();
      return;
    }
    if (only && only->m_wstrTag.IsEmpty() && only->m_arrChildren.GetCount() == 0 &&
        only->m_wstrContents.Find(u'\n') < 0 && only->m_wstrContents.Find(u'\r') < 0) {
      line.Append(u'>');
      writer.AppendText(only->m_wstrContents, -1);
      line.AppendAscii("</");
      line.Append(m_wstrTag);
      line.Append(u'>');
      writer.EndLine();
      return;
    }
    line.Append(u'>');
    writer.EndLine();
  }
  for (uint32_t i = 0; i < m_arrChildren.GetCount(); ++i) m_arrChildren.GetAt(i)->WriteNode(writer, childIndent, mode);
  if (!m_wstrTag.IsEmpty() && !IsComment()) {
    line.AppendTabs(indent);
    line.AppendAscii("</");
    line.Append(m_wstrTag);
    line.Append(u'>');
    writer.EndLine();
  }
}

ZSLResult EDescription::Write(WriteBytes write, void* context, EStreamBuffer* buffer, int32_t indent, int32_t mode,
                              int32_t kind) const {
  if (kind < 0 || kind > 3) return ZSLResultFromMessage(kInvalidEncodingMessage);
  if (indent < 0) indent = 0;
  EWriter writer(write, context, buffer, kind);
  if (mode == 2) {
    writer.WriteAscii("<?xml version=\"1.0\" encoding=\"");
    writer.WriteAscii(kDeclaredNames[kind]);
    writer.WriteAscii("\"?>\r\n");
    mode = 0;
  }
  WriteNode(writer, indent, mode);
  return writer.Finish();
}

ZSLResult EDescription::WriteDescription(WriteBytes write, void* context, int32_t indent, int32_t mode,
                                         int32_t kind) const {
  if (!write) return ZSL_INVALID_PARAMETER;
  return Write(write, context, nullptr, indent, mode, kind);
}

ZSLResult EDescription::WriteDescription(EStreamBuffer* buffer, int32_t indent, int32_t mode, int32_t kind) const {
  if (!buffer) return ZSL_INVALID_PARAMETER;
  return Write(nullptr, nullptr, buffer, indent, mode, kind);
}

ZSLResult EDescription::WriteDescription(ZSLFileObject* file, int32_t indent, int32_t mode, int32_t kind) const {
  if (!file) return ZSL_INVALID_PARAMETER;
  return Write(
      [](void* context, const void* bytes, uint32_t n) { return static_cast<ZSLFileObject*>(context)->Write(bytes, n); },
      file, nullptr, indent, mode, kind);
}
