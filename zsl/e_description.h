// EDescription, the old layer's XML element tree. One node type serves the
// whole document: the root (empty tag) holds the top-level nodes; below it
// every node is an element, a text node or a comment.
//
// Layout and rules of a node:
//   m_pParent        the node whose children list holds this one; null for a
//                    root and a node not yet added. Never cleared on detach.
//   m_wstrTag        element name; empty for the root and text nodes; "!--"
//                    for a comment
//   m_wstrContents   text of a text node, or the whole comment of a comment
//                    node ("!--" + text + "-->"); empty for elements
//   m_arrAttributes  owned {name, value} entries, ascending by name compared
//                    as unsigned UTF-16 units (case-sensitive, a prefix
//                    first); each name at most once; a value is never null
//   m_arrChildren    owned child nodes in document order; never null slots
//   m_pText          null, or one block on the default heap holding what
//                    the reader found in the node's start tag: the slots
//                    of the attribute list, the attribute entries with
//                    their value strings and the characters of the tag,
//                    the names and the values,
//                    which the node's strings borrow. Freed with the node,
//                    after its attributes; a string that is changed copies
//                    its text out first, and a value replaced is left in
//                    the block.
// - Deleting a node deletes its subtree; the parent is not told (removal from
//   a parent's list is done by the parent's operations).
// - Every node an operation creates comes from CreateChild, so a subclass
//   gets nodes of its own class; CreateChild gives null when the heap is
//   exhausted and the operation then reports failure, leaving the tree as
//   it was or with the nodes made so far.
// - Child lookup by tag compares ASCII letters without case; a null tag
//   matches the first node with an empty tag (a text node).
//
// The reader is in e_description_reader.cpp, the writer in
// e_description_writer.cpp, the path and value operations in
// e_description_path.cpp.
#pragma once
#include <cstdint>

#include "system/s_limits.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/e_string.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

class EStreamBuffer;
class ZSLFileObject;

class EDescription : public ZSLObject {
  ZSL_DECLARE_CLASS(EDescription, ZSLObject)

 public:
  typedef EWStrTagArray<EWideString> EAttributeArray;
  typedef EAttributeArray::Element EAttribute;
  // Orders two children for SortChildren: true places b before a.
  typedef bool (*CompareChildren)(const EDescription* a, const EDescription* b, const char16_t* tag,
                                  const char16_t* name);

  EDescription();
  // A deep copy (see CopyFrom); the nodes are EDescriptions.
  EDescription(const EDescription& other);
  EDescription& operator=(const EDescription&) = delete;
  ~EDescription() override;

  // A new empty node of the tree's own class, or null.
  virtual EDescription* CreateChild();
  // Reader errors and warnings (Shift-JIS texts); empty hooks here.
  virtual ZSLResult OnError(const char* message);
  virtual ZSLResult OnWarning(const char* message);
  // Typed attributes; a getter gives its default when the attribute is
  // absent or cannot be read as the type.
  virtual int32_t GetInteger(const char16_t* name, int32_t defaultValue) const;
  virtual int32_t GetHexInteger(const char16_t* name, int32_t defaultValue) const;
  virtual double GetReal(const char16_t* name, double defaultValue) const;
  virtual EWideString GetString(const char16_t* name, const char16_t* defaultValue = nullptr) const;
  // Setters replace an attribute of the same name or insert one at its
  // sorted place; ZSL_FAILURE (and no change) when the value cannot be had.
  virtual ZSLResult SetInteger(const char16_t* name, int32_t value);
  virtual ZSLResult SetHexInteger(const char16_t* name, uint32_t value);
  virtual ZSLResult SetReal(const char16_t* name, double value);
  virtual ZSLResult SetString(const char16_t* name, const char16_t* value);

  // The texts the setters store: decimal for -32768..32768, otherwise eight
  // hexadecimal digits and "H" (a "0" in front from 0xA0000000 up, so that
  // the text starts with a digit); SetHexInteger's eight digits alone.
  static EWideString IntegerText(int32_t value);
  static EWideString HexIntegerText(uint32_t value);

  // Tag, contents, attributes and children become copies of other's. On
  // failure the node is unchanged.
  ZSLResult CopyFrom(const EDescription& other);
  // Contents, attributes (by name) and children (each into the first child
  // of the same tag, else into a new one) of other are merged into this
  // node; the tag stays.
  ZSLResult Merge(const EDescription& other);

  EDescription* GetParent() const { return m_pParent; }
  const EWideString& GetTag() const { return m_wstrTag; }
  void SetTag(const char16_t* tag) { m_wstrTag = tag; }
  const EWideString& GetContents() const { return m_wstrContents; }
  void SetContents(const char16_t* contents) { m_wstrContents = contents; }
  // Makes the node a comment: tag "!--", contents "!--" + text + "-->".
  void SetComment(const char16_t* text);
  bool IsComment() const { return m_wstrTag == u"!--"; }
  bool IsText() const { return m_wstrTag.IsEmpty(); }

  // Attributes; a null name is the empty name.
  int32_t GetAttributeCount() const { return static_cast<int32_t>(m_arrAttributes.GetCount()); }
  // Index in the sorted list, or -1.
  int32_t FindAttribute(const char16_t* name) const;
  // Copies; empty for an index out of range.
  EWideString GetAttributeName(int32_t index) const;
  EWideString GetAttributeValue(int32_t index) const;
  // The stored value of name, or null; valid until the attribute changes.
  const EWideString* FindAttributeValue(const char16_t* name) const;
  void RemoveAttributeAt(int32_t index);
  void RemoveAttribute(const char16_t* name);
  void RemoveAllAttributes();

  // Children.
  int32_t GetChildCount() const { return static_cast<int32_t>(m_arrChildren.GetCount()); }
  // Null for an index out of range.
  EDescription* GetChildAt(int32_t index) const;
  // The first child at or after start with that tag, or -1.
  int32_t FindChildIndex(int32_t start, const char16_t* tag) const;
  // That child with *next its index + 1, or null with *next -1.
  EDescription* GetChild(int32_t start, const char16_t* tag, int32_t* next = nullptr) const;
  // The first child from start (of that tag, or any with a null tag) whose
  // attribute name equals value exactly when both are given.
  EDescription* FindNextChild(int32_t start, const char16_t* name, const char16_t* value, const char16_t* tag,
                              int32_t* next = nullptr) const;
  // The first child of that tag, created and appended when missing; null
  // when it cannot be created.
  EDescription* GetOrCreateChild(const char16_t* tag);
  // The node becomes this node's child (at the end, or at index clamped to
  // [0, count]); a null node is ignored.
  void AddChild(EDescription* node);
  void InsertChild(int32_t index, EDescription* node);
  // Removes the child from the list without deleting it; null when out of
  // range. The node keeps its parent pointer.
  EDescription* DetachChildAt(int32_t index);
  void DeleteChildAt(int32_t index);
  void DeleteAllChildren();

  class EStreamXMLString;

  // Reading and writing modes: 0 attribute values with XML entities, 1 with
  // backslash escapes, 2 a whole document (with its XML declaration).
  enum : int32_t {
    modeEntities = 0,
    modeEscapes = 1,
    modeDocument = 2,
  };
  // The result for an encoding kind the reader or writer cannot handle.
  static const char kInvalidEncodingMessage[];

  // Reads the unread bytes of the buffer (all of them are consumed) into
  // this node, after deleting its attributes and children. Mode 0 parses
  // attribute values with entities, 1 with backslash escapes, 2 with
  // entities when the text opens with an XML declaration and with escapes
  // otherwise; modes 0 and 2 take the encoding from the declaration. kind is
  // the encoding without one (0 Shift-JIS, 1 UTF-8, 2 ISO-2022-JP, 3 EUC-JP,
  // 4 UTF-16LE). A UTF-8 byte-order mark at the start is skipped. Returns 0,
  // 1 after a syntax error (reported through OnError; the tree holds what
  // was read), or the invalid-encoding message (the tree untouched).
  ZSLResult ReadDescription(EStreamBuffer* buffer, int32_t mode, int32_t kind);
  // Appends the nodes found from the stream's position up to this node's
  // end tag or the end of the text. 0, or 1 after an error.
  ZSLResult Parse(EStreamXMLString* stream, int32_t mode);

  // Where the writer sends its bytes: returns how many it took; fewer than
  // offered fails the write.
  typedef uint32_t (*WriteBytes)(void* context, const void* bytes, uint32_t n);
  // Writes this node and its subtree as XML: indent tabs before the node's
  // own lines, mode 2 first writes the declaration, kind 0 Shift-JIS,
  // 1 UTF-8, 2 ISO-2022-JP, 3 EUC-JP. ZSL_FAILURE when the sink took fewer
  // bytes than offered; the invalid-encoding message for another kind.
  ZSLResult WriteDescription(WriteBytes write, void* context, int32_t indent, int32_t mode, int32_t kind) const;
  // The same, appending to a stream buffer.
  ZSLResult WriteDescription(EStreamBuffer* buffer, int32_t indent, int32_t mode, int32_t kind) const;
  // The same, through the file's writes from its current position.
  ZSLResult WriteDescription(ZSLFileObject* file, int32_t indent, int32_t mode, int32_t kind) const;

  // Path operations: tags separated by '\'; empty segments are ignored, an
  // empty path is the node itself.
  EDescription* FindPath(const char16_t* path) const;
  EDescription* CreatePath(const char16_t* path);
  // The text of the first child tagged tag (of this node for a null tag):
  // the contents of its first child when that is a text node without
  // children; empty otherwise.
  EWideString GetChildText(const char16_t* tag) const;
  // Stores text as that text; 1 when the first child is an element, or has
  // children, and nothing changes.
  ZSLResult SetChildText(const char16_t* tag, const char16_t* text);
  // A value at a path and a name: the attribute name of the node at the
  // path, else the text of its first child tagged name.
  EWideString GetPathValue(const char16_t* path, const char16_t* name) const;
  // The value read as a number of the text stream's syntax (a radix letter
  // H, O, T or B after the digits); the default when it is none.
  int32_t GetPathInteger(const char16_t* path, const char16_t* name, int32_t defaultValue) const;
  double GetPathReal(const char16_t* path, const char16_t* name, double defaultValue) const;
  // Appends the value's bytes, stored as Base64, to the buffer: 0 (nothing
  // for an empty value), or 1 for a bad character or a cut group.
  ZSLResult GetPathBinary(EStreamBuffer* buffer, const char16_t* path, const char16_t* name) const;
  // Short values (at most 32 characters, none below U+0020) become an
  // attribute, others the text of a child element name.
  ZSLResult SetPathValue(const char16_t* path, const char16_t* name, const char16_t* value);
  ZSLResult SetPathInteger(const char16_t* path, const char16_t* name, int32_t value);
  ZSLResult SetPathReal(const char16_t* path, const char16_t* name, double value);
  // The bytes as Base64 text, without line breaks.
  ZSLResult SetPathBinary(const char16_t* path, const char16_t* name, const void* bytes, uint32_t count);
  // Selection sort of the children (not stable); a null compare orders by
  // tag, or by the attribute name when one is given, sorting only the
  // children tagged tag when a tag is given.
  void SortChildren(const char16_t* tag, const char16_t* name, CompareChildren compare);
  static bool DefaultCompare(const EDescription* a, const EDescription* b, const char16_t* tag,
                             const char16_t* name);

 protected:
  struct EReadScratch;
  class EReadAttribute;
  class EBorrowedText;
  ZSLResult ParseLevel(EStreamXMLString* stream, int32_t mode, int32_t depth, EReadScratch& scratch);
  // Makes the start tag gathered in scratch this node's tag and attributes,
  // in one block; false when the block cannot be had.
  bool TakeStartTag(const EReadScratch& scratch, const char16_t* source);
  // Appends a text node; false when it cannot be made.
  bool AddTextNode(const char16_t* text, uint32_t length);

  class EWriter;
  ZSLResult Write(WriteBytes write, void* context, EStreamBuffer* buffer, int32_t indent, int32_t mode,
                  int32_t kind) const;
  void WriteNode(EWriter& writer, int32_t indent, int32_t mode) const;

  // Stores value (owned; null when its allocation failed) under name.
  ZSLResult StoreAttribute(const char16_t* name, EWideString* value);
  // The same, taking over the name's text for a new entry.
  ZSLResult StoreAttribute(EWideString&& name, EWideString* value);
  const EAttribute* GetAttributeEntry(int32_t index) const;
  // The index of name in the sorted list, or -1 with *insertAt the index
  // that keeps the order.
  int32_t SearchAttribute(const char16_t* name, uint32_t* insertAt) const;
  // Puts value in the entry's place and deletes the old one (unless it
  // lives in m_pText).
  void ReplaceValue(EAttribute* entry, EWideString* value);
  // True when other is this node, one of its ancestors or descendants.
  bool IsRelated(const EDescription& other) const;
  ZSLResult MergeUnrelated(const EDescription& other);

  // The attribute list, whose slots may lie in the node's text block (a
  // node as read); they move to a block of their own when the list grows.
  class EAttributeList : public EAttributeArray {
   public:
    EAttributeList() = default;
    ~EAttributeList() override;
    void AllocBuffer(uint32_t n) override;
    void FreeBuffer() override;
    // Uses the n slots at `slots`, which the list does not own; the list is
    // emptied first.
    void BorrowSlots(void** slots, uint32_t n);

   private:
    bool m_bBorrowedSlots = false;
  };

  EDescription* m_pParent = nullptr;
  EWideString m_wstrTag;
  EWideString m_wstrContents;
  EAttributeList m_arrAttributes;
  EObjArray<EDescription> m_arrChildren;
  void* m_pText = nullptr;
};

// The reader's text stream: its tokens also run over '-', '.' and ':'
// inside words, and in mode 1 a quoted text ends only at an unescaped
// quotation mark.
class EDescription::EStreamXMLString final : public EStreamWideString {
 public:
  EStreamXMLString() = default;
  ~EStreamXMLString() override;
  // The text converted from the ANSI code page; position 0.
  EStreamXMLString& operator=(const char* text);

  uint32_t SkipToChar(char16_t c, int32_t mode = 0) override;
  int32_t SkipToken(int32_t* kind) override;
  using EStreamWideString::SkipToken;
};
