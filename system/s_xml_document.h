// MSystem::SXMLDocument: one class for the whole XML tree — document,
// element, text, CDATA section and comment are all nodes of it.
//
// A node holds its tag type (0 document, 1 element, 2 text, 3 CDATA,
// 4 comment), a tag name (elements only), a text (text, CDATA, comment),
// an optional owned attached object, its attributes and its children.
// Rules that always hold:
//  - attribute names are unique and kept in ascending order of their UTF-16
//    units (a prefix first), so lookup is a binary search;
//  - an attribute's cache bits (2 decimal, 4 hexadecimal, 8 real) are set
//    only with a value read from or written as its current text; setting
//    the text drops them (flags 1);
//  - a node owns its attached object, attributes and children; children
//    come from CreateElement, so derived node classes build trees of their
//    own class when parsing and copying.
//
// The node is its own receiver of parser diagnostics: the error part traces
// errors as "xml parser error: <message>". (A C++ class cannot derive from
// both ZSLObject and the tracer, whose DynamicCast slots differ only in
// their return type, so the part is a member that forwards its type
// questions to the node.)
//
// A read builds its tree inside an SBlockPool scope: nodes, attribute
// records and their texts are carved from shared chunks instead of one heap
// block each. Nothing else changes for callers: any node or attribute may
// still be taken out, kept or deleted on its own.
//
// Reading (ReadDocument, ParseText) is tolerant: it reports Japanese
// messages and goes on. Element nesting is limited to
// MSystem::Limits::kMaxDocumentNesting levels and
// entity replacements to eight units per unit of input (at least 4 Mi);
// input beyond either limit is refused with one error. Writing produces CR LF lines, tab
// indentation and an escaping the reader reverses; the first short write of
// the output stream makes the write return 1 (nothing more is written); an
// element whose tag is no XML name is left out with its children and the
// write returns 1 as well.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_limits.h"
#include "system/s_block_pool.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "system/s_parser_error.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "system/s_string_parser.h"

namespace MSystem {

// A keyword table ends with an entry whose keyword is null.
struct KEYWORD_ENTRY {
  const char16_t* pwszKeyword;
  int64_t nValue;
};

// The value of the first entry whose keyword equals word exactly; its index
// through index. No match (or a null word): def, and index -1.
int64_t GetKeywordValue(const KEYWORD_ENTRY* table, const char16_t* word, int64_t def, int32_t* index = nullptr);
// The keyword of the first entry with that value; null when none.
const char16_t* GetKeywordOfValue(const KEYWORD_ENTRY* table, int64_t value);
// The Windows virtual-key code of a key name (ASCII case folded); 0 when
// the name is not in the table.
uint32_t GetVirtualKeyCode(const char16_t* name);

class SXMLDocument : public SObject {
  ZSL_DECLARE_CLASS(SXMLDocument, SObject)
 public:
  enum : int32_t {
    tagDocument = 0,
    tagElement = 1,
    tagText = 2,
    tagCDATA = 3,
    tagComment = 4,
  };
  struct AttributeValue {
    enum : uint32_t {
      flagText = 1,
      flagInteger = 2,
      flagHexInteger = 4,
      flagReal = 8,
    };
    uint32_t m_nFlags = flagText;
    int64_t m_nInteger = 0;
    int64_t m_nHexInteger = 0;
    double m_rReal = 0;
    SString m_strText;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept { SBlockPool::Free(block); }
  };
  using AttributeArray = SStrSortObjectArray<AttributeValue>;
  using EntityTable = SStrSortObjectArray<SString>;

  // The node's own receiver of parser reports.
  class ErrorReceiver : public SParserErrorTracer {
   public:
    explicit ErrorReceiver(SXMLDocument* node) : m_pNode(node) {}
    const ZSLRuntimeClass* GetRuntimeClass() const override { return m_pNode->GetRuntimeClass(); }
    const char* GetClassName() const override { return m_pNode->GetClassName(); }
    bool IsKindOf(const ZSLRuntimeClass* rc) const override { return m_pNode->IsKindOf(rc); }
    SParserErrorInterface* DynamicCast(const ZSLRuntimeClass* rc) override;
    const char* GetTracerName() const override { return "xml parser"; }
    SXMLDocument* GetNode() const { return m_pNode; }

   private:
    SXMLDocument* m_pNode;
  };

  SXMLDocument();
  SXMLDocument(const SXMLDocument& other);
  SXMLDocument& operator=(const SXMLDocument& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~SXMLDocument() override;

  // Slot 6: a new empty node of this node's class.
  virtual SXMLDocument* CreateElement();

  // Nodes (derived ones too) come from SBlockPool: carved from chunks while
  // a read builds the tree, heap blocks otherwise. Out of memory gives a
  // null node, as for every engine object.
  static void* operator new(size_t size) noexcept { return SBlockPool::Allocate(size); }
  static void* operator new(size_t, void* address) noexcept { return address; }
  static void* operator new(size_t size, const char*, int) noexcept { return SBlockPool::Allocate(size); }
  static void operator delete(void* block) noexcept { SBlockPool::Free(block); }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* block, const char*, int) noexcept { SBlockPool::Free(block); }

  SParserErrorInterface* GetErrorReceiver() { return &m_errorReceiver; }
  const ZSLRuntimeClass* GetElementClass() const { return m_pElementClass; }

  void Clear();
  void CopyFrom(const SXMLDocument& source);
  bool IsEmpty() const;

  // --- node contents
  int32_t GetTagType() const { return m_nTagType; }
  const SString& GetTagName() const { return m_strTag; }
  const SString& GetText() const { return m_strText; }
  void SetTag(const char16_t* name);
  void SetText(const char16_t* text, int32_t tagType);
  ZSLObject* GetAttachedObject() const { return m_pAttached; }
  void SetAttachedObject(ZSLObject* object);
  SString* GetContents();
  SXMLDocument* SetContents(const char16_t* text);
  SXMLDocument* AddContents(const char16_t* text);
  SString GetContentsText() const;

  // --- children
  uint32_t GetChildCount() const { return m_children.GetLength(); }
  SXMLDocument* GetChildAt(uint32_t i) const { return m_children.GetAt(i); }
  SObjectArray<SXMLDocument>& GetChildren() { return m_children; }
  // Appends a child (ownership passes to this node); returns it.
  SXMLDocument* AddChild(SXMLDocument* child);
  int32_t FindChildTag(int32_t tagType, const char16_t* name, int32_t start = 0) const;
  SXMLDocument* GetChildTag(int32_t tagType, const char16_t* name) const;
  SXMLDocument* GetOrAddElement(const char16_t* name);

  // --- attributes
  AttributeArray& GetAttributes() { return m_attributes; }
  const AttributeArray& GetAttributes() const { return m_attributes; }
  SString* GetAttribute(const char16_t* name) const;
  SString GetAttrString(const char16_t* name, const char16_t* def) const;
  int64_t GetAttrInteger(const char16_t* name, int64_t def);
  int64_t GetAttrHexInteger(const char16_t* name, int64_t def);
  int64_t GetAttrLiteralInteger(const char16_t* name, int64_t def) const;
  double GetAttrReal(const char16_t* name, double def);
  double GetAttrLiteralReal(const char16_t* name, double def) const;
  int64_t GetAttrKeyword(const char16_t* name, const KEYWORD_ENTRY* table, int64_t def) const;
  int64_t GetAttrFlags(const char16_t* name, const KEYWORD_ENTRY* table, int64_t def) const;
  void SetAttrString(const char16_t* name, const char16_t* text);
  void SetAttrInteger(const char16_t* name, int64_t value);
  void SetAttrHexInteger(const char16_t* name, int64_t value);
  void SetAttrReal(const char16_t* name, double value);
  int32_t SetAttrKeyword(const char16_t* name, const KEYWORD_ENTRY* table, int64_t value);
  int32_t SetAttrFlags(const char16_t* name, const KEYWORD_ENTRY* table, int64_t value);
  void RemoveAttribute(const char16_t* name);
  void RemoveAllAttributes();

  // --- backslash paths
  SXMLDocument* FindElementByPath(const char16_t* path);
  SXMLDocument* GetOrAddElementByPath(const char16_t* path);
  SString* FindValueByPath(const char16_t* path);
  SString GetStringByPath(const char16_t* path, const char16_t* def);
  int64_t GetIntegerByPath(const char16_t* path, int64_t def);
  int64_t GetHexIntegerByPath(const char16_t* path, int64_t def);
  double GetRealByPath(const char16_t* path, double def);

  // --- reading: 0, or 1 when an error was reported (or nothing opened)
  int32_t ReadDocument(const char16_t* path, SParserErrorInterface* receiver);
  // receiver null: the node's own.
  int32_t ReadDocument(SInputStream* stream, SParserErrorInterface* receiver);
  int32_t ParseText(const char16_t* text, SParserErrorInterface* receiver, int32_t length = -1);

  // --- writing: 0, or 1 when the file cannot be opened or took fewer bytes
  // than offered
  int32_t SaveToFile(const char16_t* path);
  int32_t WriteDocument(SOutputStream* stream);
  int32_t WriteToString(SString& text);
  int32_t WriteElement(SOutputStream* stream, int32_t depth, int32_t encoding);
  int32_t WriteChildren(SOutputStream* stream, int32_t depth, int32_t encoding);

  // The writer's escaping (out is replaced) and the reader's entity
  // resolution (in place).
  static void EscapeText(SString& out, const char16_t* text, uint32_t length, int32_t depth);
  static void ResolveEntities(SString& text, const EntityTable& entities);
  // Whether the units form an XML name (a name start character, then name
  // characters; a character outside the BMP as its surrogate pair). The
  // writer leaves out an element whose tag is none (its text would not be
  // XML) and answers 1.
  static bool IsValidName(const char16_t* name, uint32_t length);

  // The state of one read, handed to every parsing step.
  struct ParseContext {
    ParseContext(SStringParser& p, EntityTable& e, SParserErrorInterface& r) : parser(p), entities(e), receiver(r) {}
    SStringParser& parser;
    EntityTable& entities;
    SParserErrorInterface& receiver;
    int32_t depth = 0;
    bool tooDeep = false;
    // The parser is a plain SStringParser (no overridden steps), so words
    // may be scanned in its text directly.
    bool plainParser = false;
    // Scratch strings reused across steps, so a read does not allocate them
    // per element.
    SString name;
    SString token;
    SString endName;
    SArray<char16_t> lines;  // a text node's lines being joined
    // Where a search for each closing mark already failed: none follows
    // there, so a later search from that point on fails at once (malformed
    // input cannot make the read quadratic).
    uint32_t noMarkFrom[4] = {~0u, ~0u, ~0u, ~0u};
    // Units that entity replacements may still add; once spent, one error
    // is reported and references stay as written.
    uint64_t expansionBudget = 0;
    bool expansionExhausted = false;
  };
  int32_t ParseElementContents(ParseContext& context);
  int32_t ParseNode(ParseContext& context);
  int32_t ParseTagName(ParseContext& context);
  // ParseTagName into another string (the end tag's name).
  static int32_t ReadTagName(ParseContext& context, SString& name);
  int32_t ParseAttributes(ParseContext& context);
  static int32_t ParseAttrValue(ParseContext& context, SString& value);
  static int32_t ParseMarkupDeclaration(ParseContext& context);
  // ResolveEntities within the read's expansion budget; the error count.
  static int32_t ResolveEntities(SString& text, ParseContext& context);

 protected:
  // Derived node classes store their own record here.
  void SetElementClass(const ZSLRuntimeClass* rc) { m_pElementClass = rc; }

 private:
  class Emitter;
  void Emit(Emitter& out, int32_t depth) const;
  void EmitChildren(Emitter& out, int32_t depth) const;
  int32_t ParseDecoded(SStringParser& parser, SParserErrorInterface& receiver);
  AttributeValue* MakeAttribute(const char16_t* name);

  ErrorReceiver m_errorReceiver{this};
  int32_t m_nTagType = tagDocument;
  SString m_strTag;
  SString m_strText;
  ZSLObject* m_pAttached = nullptr;
  AttributeArray m_attributes;
  SObjectArray<SXMLDocument> m_children;
  const ZSLRuntimeClass* m_pElementClass = &m_RuntimeClass;
};

}  // namespace MSystem
