/*
 * Keeps a tree of nodes, each with a type, a tag, a text, attributes and a list of children held
 * by shared pointers, so one node may sit under several parents. Attaching an existing node first
 * searches its subtree through Contains, which keeps a node from ending up beneath itself; a cycle
 * of shared pointers would never be freed. Lookups by tag run through FindElement, and the path
 * calls repeat such a lookup for one level after another. Null strings are taken as empty ones
 * throughout.
 */
#include "vantor/vantor_xml_document.h"

#include <unordered_set>
#include <utility>

#include "vantor/vantor_boxed_values.h"

namespace Vantor {

namespace {

LString Text(const char16_t* text) { return LString(text ? text : u""); }

}  // namespace

LXMLDocument::LXMLDocument(const char16_t* tag) : m_type(typeElement), m_tag(Text(tag)) {}

LXMLDocument::LXMLDocument(int32_t type, const char16_t* text) : m_type(type), m_text(Text(text)) {}

// The copy is shallow: both nodes share the same child objects, so a change inside a child shows
// under both.
LXMLDocument::LXMLDocument(const LXMLDocument& other)
    : Object(),
      m_type(other.m_type),
      m_tag(other.m_tag),
      m_text(other.m_text),
      m_attributes(other.m_attributes),
      m_children(other.m_children) {}

LXMLDocument::~LXMLDocument() {
  // A child held only here would release its own children in its
  // destructor, one stack level per tree level; instead its children are
  // moved to this list first, so every node ends with an empty list.
  std::vector<LXMLNodePtr> pending = std::move(m_children);
  while (!pending.empty()) {
    // Moved, not copied: a second pointer would keep the count below from ever being 1.
    LXMLNodePtr node = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means that the node dies at the end of this pass, so its children are taken
    // over first. With another owner left, it keeps its children and loses just this reference.
    if (node && node.use_count() == 1) {
      for (LXMLNodePtr& child : node->m_children) pending.push_back(std::move(child));
      node->m_children.clear();
    }
  }
}

// The search uses its own work list, so a deep tree does not use up the call stack. A node counts
// as containing itself.
bool LXMLDocument::Contains(const LXMLDocument* node, const LXMLDocument* target) {
  if (!node || !target) return false;
  if (node == target) return true;
  // Shared subtrees are searched once each, so a tree that shares nodes
  // widely still costs one visit per node.
  std::unordered_set<const LXMLDocument*> seen{node};
  std::vector<const LXMLDocument*> work{node};
  while (!work.empty()) {
    const LXMLDocument* current = work.back();
    work.pop_back();
    for (const LXMLNodePtr& child : current->m_children) {
      if (child.get() == target) return true;
      if (seen.insert(child.get()).second) work.push_back(child.get());
    }
  }
  return false;
}

bool LXMLDocument::CopyFrom(const LXMLDocument& other) {
  if (&other == this) return true;
  // Refused before anything is changed when this node lies beneath other: taking over other's
  // children would then place this node below itself.
  for (const LXMLNodePtr& child : other.m_children)
    if (Contains(child.get(), this)) return false;
  // other may be held only beneath this node: everything is copied before
  // the old child list lets it go.
  LString tag = other.m_tag;
  LString text = other.m_text;
  AttributeMap attributes = other.m_attributes;
  std::vector<LXMLNodePtr> children = other.m_children;
  m_type = other.m_type;
  m_tag = std::move(tag);
  m_text = std::move(text);
  m_attributes = std::move(attributes);
  // The old children move into the local list and are released on return, after the last read of
  // other.
  m_children.swap(children);
  return true;
}

bool LXMLDocument::HasAttribute(const char16_t* name) const { return m_attributes.count(Text(name)) != 0; }

bool LXMLDocument::RemoveAttribute(const char16_t* name) { return m_attributes.erase(Text(name)) != 0; }

void LXMLDocument::RemoveAllAttributes() {
  m_attributes.clear();
  m_attrOrder.clear();
}

LString LXMLDocument::GetAttrString(const char16_t* name, const char16_t* def) const {
  auto found = m_attributes.find(Text(name));
  return found != m_attributes.end() ? found->second : Text(def);
}

// def stands in both for a missing attribute and for a value that does not yield an integer.
int64_t LXMLDocument::GetAttrInteger(const char16_t* name, int64_t def, int32_t radix) const {
  auto found = m_attributes.find(Text(name));
  if (found == m_attributes.end()) return def;
  bool has = false;
  int64_t value = found->second.AsInteger(&has, radix);
  return has ? value : def;
}

double LXMLDocument::GetAttrNumber(const char16_t* name, double def) const {
  auto found = m_attributes.find(Text(name));
  if (found == m_attributes.end()) return def;
  bool has = false;
  double value = found->second.AsNumber(&has);
  return has ? value : def;
}

// A null value stores an empty string; the attribute stays present.
void LXMLDocument::SetAttrString(const char16_t* name, const char16_t* value) {
  m_attributes.insert_or_assign(Text(name), Text(value));
}

void LXMLDocument::SetAttrInteger(const char16_t* name, int64_t value, int32_t radix) {
  m_attributes.insert_or_assign(Text(name), LString().IntegerOf(value, 0, radix));
}

void LXMLDocument::SetAttrNumber(const char16_t* name, double value) {
  // 16 digits where fixed point can hold them, fewer where it would give
  // "nan" for a finite value (1000.5 and up).
  LString text;
  FormatNumberText(text, value, 16);
  m_attributes.insert_or_assign(Text(name), std::move(text));
}

LXMLNodePtr LXMLDocument::GetElementAt(uint32_t index) const {
  return index < m_children.size() ? m_children[index] : nullptr;
}

LXMLNodePtr LXMLDocument::GetTagAs(const char16_t* tag, uint32_t start) const {
  int32_t index = FindElement(typeElement, tag, start);
  return index >= 0 ? m_children[static_cast<uint32_t>(index)] : nullptr;
}

// start limits only the search; a new node goes to the end. With a match at 0 and start 1, a
// second node of the same tag is added.
LXMLNodePtr LXMLDocument::CreateTagAs(const char16_t* tag, uint32_t start) {
  if (LXMLNodePtr found = GetTagAs(tag, start)) return found;
  LXMLNodePtr node = MakeXMLDocument(tag ? tag : u"");
  m_children.push_back(node);
  return node;
}

// The result counts from the first child, not from start: among a, b, a, looking for a from 1
// gives 2.
int32_t LXMLDocument::FindElement(int32_t type, const char16_t* tag, uint32_t start) const {
  const LString wanted = Text(tag);
  for (size_t i = start; i < m_children.size(); i++) {
    const LXMLDocument& child = *m_children[i];
    if (child.m_type == type && child.m_tag == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t LXMLDocument::FindElementPtr(const LXMLDocument* node) const {
  for (size_t i = 0; i < m_children.size(); i++)
    if (m_children[i].get() == node) return static_cast<int32_t>(i);
  return -1;
}

// Takes the first text or CDATA child from start on; later pieces are not joined and child
// elements are not entered.
LString LXMLDocument::GetTextElement(uint32_t start) const {
  for (size_t i = start; i < m_children.size(); i++) {
    const LXMLDocument& child = *m_children[i];
    if (child.m_type == typeText || child.m_type == typeCDATA) return child.m_text;
  }
  return LString();
}

// A node already in the list may be added again and is then listed twice.
bool LXMLDocument::AddElement(const LXMLNodePtr& node) {
  if (!node || Contains(node.get(), this)) return false;
  m_children.push_back(node);
  return true;
}

bool LXMLDocument::InsertElement(uint32_t index, const LXMLNodePtr& node) {
  if (!node || Contains(node.get(), this)) return false;
  // An index past the end appends: with three children, index 7 places the node at 3.
  if (index >= m_children.size()) m_children.push_back(node);
  else m_children.insert(m_children.begin() + index, node);
  return true;
}

void LXMLDocument::RemoveElementAt(uint32_t index) {
  if (index < m_children.size()) m_children.erase(m_children.begin() + index);
}

void LXMLDocument::RemoveAllElements() { m_children.clear(); }

// Splits path at each '>' and hands step one tag per level. For "a>b", step gets "a" on this node,
// then "b" on the node found, which is the result. A null from step ends the walk.
template <class Step>
LXMLNodePtr LXMLDocument::WalkPath(const char16_t* path, Step step) const {
  if (!path || !*path) return nullptr;
  // The walk starts at this node, which no shared pointer of ours holds:
  // the first step is taken on it directly.
  LXMLNodePtr node;
  const char16_t* segment = path;
  for (;;) {
    const char16_t* end = segment;
    while (*end && *end != u'>') end++;
    const LString tag(segment, static_cast<size_t>(end - segment));
    const bool last = !*end;
    // An empty last segment, as in "a>", gives null, while an empty one in the middle is passed to
    // step as an empty tag.
    if (last && tag.empty()) return nullptr;
    node = step(node ? node.get() : const_cast<LXMLDocument*>(this), tag);
    if (!node || last) return node;
    segment = end + 1;
  }
}

LXMLNodePtr LXMLDocument::GetTagPathAs(const char16_t* path) const {
  return WalkPath(path, [](LXMLDocument* node, const LString& tag) { return node->GetTagAs(tag.c_str(), 0); });
}

LXMLNodePtr LXMLDocument::CreateTagPathAs(const char16_t* path) {
  return WalkPath(path, [](LXMLDocument* node, const LString& tag) { return node->CreateTagAs(tag.c_str(), 0); });
}

}  // namespace Vantor
