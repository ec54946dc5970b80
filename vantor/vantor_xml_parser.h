// The lenient XML reader and the writer of the Vantor standard library.
//
// The reader is a text-file parser: it reads its own text from the current
// position. It never throws and never fails as a whole: every syntax error
// goes through OnError (counted by the base) and reading goes on.
// Elements nest at most MSystem::Limits::kMaxDocumentNesting levels; the content of an element at that
// level that would open a deeper one is skipped to the element's end (one
// error). Every other walk (skipping, entity references) keeps its own
// state instead of the call stack.
//
// The writer writes a tree unchanged (no declaration of its own). With an
// indent each node stands on its own "\r\n"-ended line, nested one tab per
// level, and long attribute lists wrap at the width (compared unsigned);
// with a null indent nothing breaks or indents. It writes a document and
// kMaxDocumentNesting levels of elements below it, nothing deeper.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

#include "system/s_limits.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_xml_document.h"

namespace Vantor {

class LOutputStream;

// Where the writer's text goes.
class LXMLTextSink {
 public:
  virtual ~LXMLTextSink() = default;
  virtual void Write(const char16_t* text, size_t length) = 0;
};

class LXMLDocParser : public LTextFileParser {
 public:
  using EntityMap = std::map<LString, LString>;

  LXMLDocParser() = default;
  LXMLDocParser(const char16_t* text) : LTextFileParser(text ? text : u"") {}
  explicit LXMLDocParser(const LStringParser& parser) : LTextFileParser(parser) {}
  LXMLDocParser(const LXMLDocParser& other);
  // Text, position, bounds, file name and directory, entities, flag and
  // error count.
  LXMLDocParser& operator=(const LXMLDocParser& other);
  ~LXMLDocParser() override = default;

  // A fresh reader over text (null counts as empty).
  void AttachText(const char16_t* text);

  bool IsStrictText() const { return m_strictText; }
  void SetStrictText(bool strict) { m_strictText = strict; }
  int32_t GetErrorCount() const { return m_errorCount; }
  EntityMap& GetEntities() { return m_entities; }
  const EntityMap& GetEntities() const { return m_entities; }

  // From the current position; always a document (type 0).
  virtual LXMLNodePtr ParseDocument();
  // The next node, or null (at the end, before an end tag, or for what
  // gives no node).
  virtual LXMLNodePtr ParseElement();
  // The stop character taken, or 0 (an abort reached, or the end). Both
  // lists are zero-terminated and may be null.
  virtual char16_t SkipUntil(const char16_t* stops, const char16_t* aborts);
  virtual LXMLNodePtr CreateElement();
  virtual void OnError(const LString& message);

  LString ParseName(const char16_t* terminators);
  LString ParseAttributeValue(const char16_t* terminators);
  void ParseAttributes(LXMLDocument& node, const char16_t* terminators, bool recordOrder);
  void ParseDoctype();

  static LString DecodeXMLString(const LString& text, bool strict, const EntityMap& entities);
  static LString DecodeXMLString(const char16_t* text, size_t length, bool strict, const EntityMap& entities);
  // As DecodeXMLString, but entity values add at most kEntityFloor units, or
  // kEntityFactor per unit of text where that is more; the references
  // beyond are dropped.
  static LString DecodeXMLStringBounded(const LString& text, bool strict, const EntityMap& entities);
  static constexpr uint64_t kEntityFloor = uint64_t(1) << 22;
  static constexpr uint64_t kEntityFactor = 16;

  // Writing; none of these reads the reader's state. indent may be null.
  static LString EncodeXMLString(const LString& text, const char16_t* indent);
  static void WriteElement(LXMLTextSink& sink, const LXMLDocument* node, int32_t width, const char16_t* indent);
  static void WriteChildren(LXMLTextSink& sink, const LXMLDocument* node, int32_t width, const char16_t* indent);
  static LString FormatTag(const LXMLDocument& node, const char16_t* open, const char16_t* close, int32_t width,
                           const char16_t* indent);
  static LString FormatAttributes(const LXMLDocument& node, uint32_t column, int32_t width, const char16_t* indent);
  static LString SerializeToString(const LXMLDocument* node, int32_t width, const char16_t* indent);
  // Through the stream's own encoding.
  static void WriteElement(LOutputStream& stream, const LXMLDocument* node, int32_t width, const char16_t* indent);
  // UTF-8 without a byte-order mark into the file opened (created or
  // replaced) at path; false when it does not open or any write takes
  // fewer bytes than given.
  static bool SaveToFile(const char16_t* path, const LXMLDocument* node, int32_t width, const char16_t* indent);

 protected:
  EntityMap m_entities;
  bool m_strictText = false;
  int32_t m_errorCount = 0;

 private:
  // DecodeXMLString with the reader's flag and entities, where the units
  // that entity values add count against the reader's allowance: a
  // reference that would pass it is dropped (one error per text).
  LString Decode(const char16_t* text, size_t length);
  // allowance null: no bound.
  static LString DecodeText(const char16_t* text, size_t length, bool strict, const EntityMap& entities,
                            uint64_t* allowance, bool* dropped = nullptr);
  // Units that entity values may still add while reading: at least
  // kEntityFloor, else kEntityFactor times the text's length.
  uint64_t EntityAllowance() const;

  // CreateElement, or a plain node when an override gives none.
  LXMLNodePtr NewNode();
  static void Append(const LXMLNodePtr& parent, LXMLNodePtr child);
  void ParseContent(const LXMLNodePtr& node);
  void SkipElementContent();
  static void WriteNode(LXMLTextSink& sink, const LXMLDocument* node, int32_t width, const char16_t* indent,
                        uint32_t depth);
  static void WriteNodeChildren(LXMLTextSink& sink, const LXMLDocument* node, int32_t width,
                                const char16_t* indent, uint32_t depth);

  // Open elements around the position while reading.
  uint32_t m_depth = 0;
  // Units entity values added since AttachText or ParseDocument began.
  uint64_t m_entityUnits = 0;
};

}  // namespace Vantor
