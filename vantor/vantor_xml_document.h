// The XML tree of the Vantor standard library: one node class for the
// document, elements, declarations, texts, CDATA sections and comments,
// told apart by the type code.
//
// Invariants:
// - Nodes are held only through shared pointers made by MakeXMLDocument
//   (node and count in one block of the Vantor object heap, so
//   Object::LiveBlocks counts them). A node keeps no pointer to its parent;
//   one node may sit in several child lists.
// - The child graph never has a cycle: AddElement, InsertElement and
//   CopyFrom refuse a node that is the target or holds the target somewhere
//   beneath it, and the child list is reached only through them (and the
//   reader, which appends unchecked only to a node no list holds).
// - The attribute map orders names by unsigned code units; the order list
//   is only a hint for the writer and may name absent or repeated names.
// - A null child is never stored.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vantor/vantor_string.h"

namespace Vantor {

class LXMLDocument;

using LXMLNodePtr = std::shared_ptr<LXMLDocument>;

// Standard allocator over the Vantor object heap.
template <class T>
struct LObjectAllocator {
  using value_type = T;
  LObjectAllocator() = default;
  template <class U>
  LObjectAllocator(const LObjectAllocator<U>&) {}
  T* allocate(size_t n) {
    void* block = Object::operator new(n * sizeof(T));
    // As for the other standard containers: no memory ends the process.
    if (!block) std::abort();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { Object::operator delete(block); }
  template <class U>
  bool operator==(const LObjectAllocator<U>&) const { return true; }
};

class LXMLDocument : public Object {
 public:
  enum NodeType : int32_t {
    typeDocument = 0,
    typeElement = 1,
    typeDeclaration = 2,
    typeText = 3,
    typeCDATA = 4,
    typeComment = 5,
  };

  using AttributeMap = std::map<LString, LString>;

  LXMLDocument() = default;
  explicit LXMLDocument(const char16_t* tag);
  LXMLDocument(int32_t type, const char16_t* text);
  // Children shared, not duplicated; the order list starts empty.
  LXMLDocument(const LXMLDocument& other);
  // Releases the subtree without recursion, so any depth frees on a flat
  // stack.
  ~LXMLDocument() override;

  // Type, tag, text and attributes replaced by other's, the child list by a
  // copy of other's; the own order list stays. False, nothing changed, when
  // one of other's children is this node or holds it.
  bool CopyFrom(const LXMLDocument& other);
  LXMLDocument& operator=(const LXMLDocument& other) {
    CopyFrom(other);
    return *this;
  }

  int32_t GetType() const { return m_type; }
  void SetType(int32_t type) { m_type = type; }
  const LString& GetTag() const { return m_tag; }
  void SetTag(const char16_t* tag) { m_tag = tag; }
  void SetTag(LString&& tag) { m_tag = std::move(tag); }
  const LString& GetText() const { return m_text; }
  void SetText(const char16_t* text) { m_text = text; }
  void SetText(const char16_t* text, int32_t type) {
    m_type = type;
    m_text = text;
  }
  void SetText(LString&& text, int32_t type) {
    m_type = type;
    m_text = std::move(text);
  }
  AttributeMap& GetAttributes() { return m_attributes; }
  const AttributeMap& GetAttributes() const { return m_attributes; }
  std::vector<LString>& GetAttrOrder() { return m_attrOrder; }
  const std::vector<LString>& GetAttrOrder() const { return m_attrOrder; }

  bool HasAttribute(const char16_t* name) const;
  // The name stays in the order list.
  bool RemoveAttribute(const char16_t* name);
  void RemoveAllAttributes();
  LString GetAttrString(const char16_t* name, const char16_t* def) const;
  int64_t GetAttrInteger(const char16_t* name, int64_t def, int32_t radix = 10) const;
  int64_t GetAttrInteger(const char16_t* name, int32_t def, int32_t radix = 10) const {
    return GetAttrInteger(name, static_cast<int64_t>(def), radix);
  }
  double GetAttrNumber(const char16_t* name, double def) const;
  void SetAttrString(const char16_t* name, const char16_t* value);
  void SetAttrString(LString&& name, LString&& value) {
    m_attributes.insert_or_assign(std::move(name), std::move(value));
  }
  void SetAttrInteger(const char16_t* name, int64_t value, int32_t radix = 10);
  void SetAttrInteger(const char16_t* name, int32_t value, int32_t radix = 10) {
    SetAttrInteger(name, static_cast<int64_t>(value), radix);
  }
  void SetAttrNumber(const char16_t* name, double value);
  void AddAttrOrder(const char16_t* name) { m_attrOrder.emplace_back(name ? name : u""); }

  // Indices are unsigned: a negative one is past the end.
  uint32_t GetElementCount() const { return static_cast<uint32_t>(m_children.size()); }
  // The children, read only.
  const std::vector<LXMLNodePtr>& GetElements() const { return m_children; }
  LXMLNodePtr GetElementAt(uint32_t index) const;
  LXMLNodePtr GetTagAs(const char16_t* tag, uint32_t start = 0) const;
  LXMLNodePtr CreateTagAs(const char16_t* tag, uint32_t start = 0);
  int32_t FindElement(int32_t type, const char16_t* tag, uint32_t start = 0) const;
  int32_t FindElementPtr(const LXMLDocument* node) const;
  LString GetTextElement(uint32_t start = 0) const;
  // False, nothing changed, for null or for a node that is this one or
  // holds it beneath it.
  bool AddElement(const LXMLNodePtr& node);
  bool InsertElement(uint32_t index, const LXMLNodePtr& node);
  void RemoveElementAt(uint32_t index);
  void RemoveAllElements();
  // Tags separated by '>'; null for a null or empty path, a step that finds
  // nothing or an empty last segment.
  LXMLNodePtr GetTagPathAs(const char16_t* path) const;
  LXMLNodePtr CreateTagPathAs(const char16_t* path);

  // True when target is node or lies anywhere beneath it.
  static bool Contains(const LXMLDocument* node, const LXMLDocument* target);

 private:
  friend class LXMLDocParser;
  // For the reader only, when no child list holds this node (so node
  // cannot hold it either).
  void AppendNewElement(LXMLNodePtr node) { m_children.push_back(std::move(node)); }

  template <class Step>
  LXMLNodePtr WalkPath(const char16_t* path, Step step) const;

  int32_t m_type = typeDocument;
  LString m_tag;
  LString m_text;
  AttributeMap m_attributes;
  std::vector<LString> m_attrOrder;
  std::vector<LXMLNodePtr> m_children;
};

// Every node is made here: node and count in one block of the object heap.
template <class... Args>
LXMLNodePtr MakeXMLDocument(Args&&... args) {
  return std::allocate_shared<LXMLDocument>(LObjectAllocator<LXMLDocument>(), std::forward<Args>(args)...);
}

}  // namespace Vantor
