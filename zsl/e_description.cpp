/*
 * Implements a node of an XML tree: attributes sorted by name, owned children, and the copying and
 * merging of whole subtrees. Typed setters turn a value into text and pass it to StoreAttribute,
 * which finds its place by binary search; typed getters look the text up and convert it back. A
 * node filled by the reader keeps attribute slots, entries and values inside the block m_pText, so
 * growing the list, replacing a value and destroying the node must treat that memory apart from
 * ordinary allocations. Copy and merge recurse over the children.
 */
#include "zsl/e_description.h"

#include <cstring>
#include <utility>

#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EDescription)

const char EDescription::kInvalidEncodingMessage[] = "不正な文字エンコーディングが指定されました。";

namespace {

// A string over a caller's text, for lookups that need no copy; a null text
// is the empty name.
EWideString Borrowed(const char16_t* text) {
  // The key points at the caller's text, which must therefore outlive it.
  EWideString key;
  key.BorrowBuffer(const_cast<char16_t*>(text ? text : u""));
  return key;
}

}  // namespace

EDescription::EDescription() = default;

// CreateChild is virtual, but while this constructor runs it resolves to EDescription's version,
// even when a subclass object is being built.
EDescription::EDescription(const EDescription& other) : ZSLObject(other) { CopyFrom(other); }

// Member destructors run after this body, so the list is emptied by hand here; left to its own
// destructor, it would reach for its entries after the block was freed.
EDescription::~EDescription() {
  // The attribute entries read with the node live in its text block.
  m_arrAttributes.RemoveAll();
  zslHeapFree(nullptr, m_pText, 0);
}

EDescription* EDescription::CreateChild() { return new EDescription; }

ZSLResult EDescription::OnError(const char*) { return ZSL_SUCCESS; }

ZSLResult EDescription::OnWarning(const char*) { return ZSL_SUCCESS; }

// ---------------------------------------------------------------------------
// Typed attributes

int32_t EDescription::GetInteger(const char16_t* name, int32_t defaultValue) const {
  const EWideString* text = FindAttributeValue(name);
  if (!text) return defaultValue;
  int32_t radix = text->GetRadix(false);
  if (radix < 0) return defaultValue;
  bool error = false;
  int32_t value = text->ToInteger(radix, true, &error);
  return error ? defaultValue : value;
}

int32_t EDescription::GetHexInteger(const char16_t* name, int32_t defaultValue) const {
  const EWideString* text = FindAttributeValue(name);
  // Radix 16 is passed outright because SetHexInteger stores bare digits, with no letter to tell
  // the radix by.
  return text ? text->ToInteger(16, false, nullptr) : defaultValue;
}

double EDescription::GetReal(const char16_t* name, double defaultValue) const {
  const EWideString* text = FindAttributeValue(name);
  if (!text) return defaultValue;
  int32_t radix = text->GetRadix(true);
  if (radix < 0) return defaultValue;
  bool error = false;
  double value = text->ToReal(radix, &error);
  return error ? defaultValue : value;
}

EWideString EDescription::GetString(const char16_t* name, const char16_t* defaultValue) const {
  const EWideString* text = FindAttributeValue(name);
  return text ? *text : EWideString(defaultValue);
}

// The argument's type picks the notation: the signed value gives decimal, the unsigned bits eight
// hexadecimal digits. 40000 becomes "00009C40H"; -32769 has the bits 0xFFFF7FFF, above the
// 0xA0000000 limit, and becomes "0FFFF7FFFH".
EWideString EDescription::IntegerText(int32_t value) {
  if (value >= -32768 && value <= 32768) return EWideString(value);
  uint32_t bits = static_cast<uint32_t>(value);
  EWideString text;
  if (bits >= 0xA0000000u) text = u"0";
  text += EWideString(bits);
  text += u'H';
  return text;
}

EWideString EDescription::HexIntegerText(uint32_t value) { return EWideString(value); }

ZSLResult EDescription::SetInteger(const char16_t* name, int32_t value) {
  return StoreAttribute(name, new EWideString(IntegerText(value)));
}

ZSLResult EDescription::SetHexInteger(const char16_t* name, uint32_t value) {
  return StoreAttribute(name, new EWideString(HexIntegerText(value)));
}

ZSLResult EDescription::SetReal(const char16_t* name, double value) {
  return StoreAttribute(name, new EWideString(value));
}

ZSLResult EDescription::SetString(const char16_t* name, const char16_t* value) {
  return StoreAttribute(name, new EWideString(value ? value : u""));
}

// ---------------------------------------------------------------------------
// Attributes

EDescription::EAttributeList::~EAttributeList() { RemoveAll(); }

// Borrowed slots cannot be resized or freed by the base class, as they are part of a larger block.
// The list is first reset to empty, so that the base allocates afresh, and then the slot pointers
// are copied over. Growing 3 borrowed slots to 8 copies 3 pointers; the entries themselves do not
// move.
void EDescription::EAttributeList::AllocBuffer(uint32_t n) {
  if (!m_bBorrowedSlots) {
    EAttributeArray::AllocBuffer(n);
    return;
  }
  void** slots = m_ppItems;
  uint32_t count = m_nCount < n ? m_nCount : n;
  m_ppItems = nullptr;
  m_nCapacity = 0;
  m_nCount = 0;
  m_bBorrowedSlots = false;
  if (n == 0) return;
  EAttributeArray::AllocBuffer(n);
  memcpy(m_ppItems, slots, count * sizeof(void*));
  m_nCount = count;
}

// Borrowed slots are merely forgotten; their memory goes when m_pText is freed.
void EDescription::EAttributeList::FreeBuffer() {
  if (!m_bBorrowedSlots) {
    EAttributeArray::FreeBuffer();
    return;
  }
  m_ppItems = nullptr;
  m_nCapacity = 0;
  m_nCount = 0;
  m_bBorrowedSlots = false;
}

// The list starts empty with room for n entries, and the slots must stay valid for as long as it
// uses them.
void EDescription::EAttributeList::BorrowSlots(void** slots, uint32_t n) {
  RemoveAll();
  m_ppItems = slots;
  m_nCapacity = n;
  m_nCount = 0;
  m_bBorrowedSlots = true;
}

// Expects a non-null name, and writes *insertAt just when the name is absent. With names a, c, e,
// a search for d looks at c, then e, and ends with low = 2, the index between them.
int32_t EDescription::SearchAttribute(const char16_t* name, uint32_t* insertAt) const {
  int64_t low = 0;
  // Signed 64-bit arithmetic lets an empty list give high = -1, which skips both the shortcut and
  // the loop.
  int64_t high = static_cast<int64_t>(m_arrAttributes.GetCount()) - 1;
  // Written documents list attributes in order: a name after the last one
  // needs no search.
  if (high >= 0 && m_arrAttributes.GetElementAt(static_cast<uint32_t>(high))->GetTag().Compare(name) < 0) {
    low = high + 1;
  }
  // Entries below low sort before the name and entries above high sort after it, so low is the
  // insertion index once the two cross.
  while (low <= high) {
    int64_t middle = (low + high) >> 1;
    int order = m_arrAttributes.GetElementAt(static_cast<uint32_t>(middle))->GetTag().Compare(name);
    if (order > 0) {
      high = middle - 1;
    } else if (order < 0) {
      low = middle + 1;
    } else {
      return static_cast<int32_t>(middle);
    }
  }
  *insertAt = static_cast<uint32_t>(low);
  return -1;
}

// Takes ownership of value. The old value is recognised by its address: inside m_pText it was
// never a separate allocation, and deleting it would corrupt the heap.
void EDescription::ReplaceValue(EAttribute* entry, EWideString* value) {
  EWideString* old = entry->m_pObject;
  entry->m_pObject = value;
  const char* text = static_cast<const char*>(m_pText);
  const char* at = reinterpret_cast<const char*>(old);
  // A value read with the node stays in its text block until the node goes.
  if (text && at >= text && at < text + zslHeapGetLength(nullptr, text)) return;
  delete old;
}

// Owns value from here on. For a name already present, the entry and its stored name stay and just
// the value changes, which keeps names unique and the order intact.
ZSLResult EDescription::StoreAttribute(const char16_t* name, EWideString* value) {
  if (!value) return ZSL_FAILURE;
  if (!name) name = u"";
  uint32_t insertAt = 0;
  int32_t index = SearchAttribute(name, &insertAt);
  if (index >= 0) {
    ReplaceValue(m_arrAttributes.GetElementAt(static_cast<uint32_t>(index)), value);
  } else {
    const EWideString key = Borrowed(name);
    m_arrAttributes.InsertAt(insertAt, new EAttribute(key, value));  // a copy of the name
  }
  return ZSL_SUCCESS;
}

// The name is moved from after the search has read it, and then only for a new entry; when the
// name already exists, the caller's string is left as it was.
ZSLResult EDescription::StoreAttribute(EWideString&& name, EWideString* value) {
  if (!value) return ZSL_FAILURE;
  uint32_t insertAt = 0;
  int32_t index = SearchAttribute(name, &insertAt);
  if (index >= 0) {
    ReplaceValue(m_arrAttributes.GetElementAt(static_cast<uint32_t>(index)), value);
  } else {
    m_arrAttributes.InsertAt(insertAt, new EAttribute(std::move(name), value));
  }
  return ZSL_SUCCESS;
}

const EDescription::EAttribute* EDescription::GetAttributeEntry(int32_t index) const {
  return index >= 0 ? m_arrAttributes.GetElementAt(static_cast<uint32_t>(index)) : nullptr;
}

int32_t EDescription::FindAttribute(const char16_t* name) const {
  int32_t index = -1;
  m_arrAttributes.GetAt(Borrowed(name), &index);
  return index;
}

const EWideString* EDescription::FindAttributeValue(const char16_t* name) const {
  return m_arrAttributes.GetAt(Borrowed(name));
}

EWideString EDescription::GetAttributeName(int32_t index) const {
  const EAttribute* entry = GetAttributeEntry(index);
  return entry ? EWideString(entry->GetTag()) : EWideString();
}

EWideString EDescription::GetAttributeValue(int32_t index) const {
  const EAttribute* entry = GetAttributeEntry(index);
  return entry ? EWideString(*entry->m_pObject) : EWideString();
}

void EDescription::RemoveAttributeAt(int32_t index) {
  // The qualified call selects removal by index, since the array's own RemoveAt takes a name, as
  // in RemoveAttribute.
  if (index >= 0) m_arrAttributes.EObjArray<EAttribute>::RemoveAt(static_cast<uint32_t>(index));
}

void EDescription::RemoveAttribute(const char16_t* name) { m_arrAttributes.RemoveAt(Borrowed(name)); }

void EDescription::RemoveAllAttributes() { m_arrAttributes.RemoveAll(); }

// ---------------------------------------------------------------------------
// Node fields

void EDescription::SetComment(const char16_t* text) {
  m_wstrTag = u"!--";
  // Overwrites the contents before text is read, so text must not point into this node's own
  // contents.
  m_wstrContents = u"!--";
  m_wstrContents += text;
  m_wstrContents += u"-->";
}

// ---------------------------------------------------------------------------
// Children

EDescription* EDescription::GetChildAt(int32_t index) const {
  return index >= 0 ? m_arrChildren.GetAt(static_cast<uint32_t>(index)) : nullptr;
}

int32_t EDescription::FindChildIndex(int32_t start, const char16_t* tag) const {
  uint32_t count = m_arrChildren.GetCount();
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < count; ++i) {
    const EWideString& childTag = m_arrChildren.GetAt(i)->m_wstrTag;
    if (tag ? childTag.CompareNoCase(tag) == 0 : childTag.IsEmpty()) return static_cast<int32_t>(i);
  }
  return -1;
}

// To walk all matches, pass *next back as start and stop at null: a start of -1 counts as 0 and
// would begin again at the first child.
EDescription* EDescription::GetChild(int32_t start, const char16_t* tag, int32_t* next) const {
  int32_t index = FindChildIndex(start, tag);
  if (next) *next = index < 0 ? -1 : index + 1;
  return GetChildAt(index);
}

EDescription* EDescription::FindNextChild(int32_t start, const char16_t* name, const char16_t* value,
                                          const char16_t* tag, int32_t* next) const {
  for (int32_t at = start;; ++at) {
    if (tag) {
      // Jumps to the next child with the tag; if the attribute test below then fails, the loop's
      // ++at resumes just after it.
      at = FindChildIndex(at, tag);
      if (at < 0) break;
    }
    EDescription* child = GetChildAt(at);
    if (!child) break;
    if (!name || !value || child->GetString(name, nullptr) == value) {
      if (next) *next = at + 1;
      return child;
    }
  }
  if (next) *next = -1;
  return nullptr;
}

EDescription* EDescription::GetOrCreateChild(const char16_t* tag) {
  EDescription* child = GetChildAt(FindChildIndex(0, tag));
  if (child) return child;
  child = CreateChild();
  if (!child) return nullptr;
  child->SetTag(tag);
  AddChild(child);
  return child;
}

// This node now owns the child and will delete it. A node still listed under another parent must
// be detached there first, or both lists would own it.
void EDescription::AddChild(EDescription* node) {
  if (!node) return;
  node->m_pParent = this;
  m_arrChildren.Add(node);
}

void EDescription::InsertChild(int32_t index, EDescription* node) {
  if (!node) return;
  int32_t count = GetChildCount();
  if (index < 0) index = 0;
  if (index > count) index = count;
  node->m_pParent = this;
  m_arrChildren.InsertAt(static_cast<uint32_t>(index), node);
}

// RemoveBetween drops the slot without deleting the node, unlike the RemoveAt used by
// DeleteChildAt, so the caller becomes the owner.
EDescription* EDescription::DetachChildAt(int32_t index) {
  EDescription* child = GetChildAt(index);
  if (child) m_arrChildren.RemoveBetween(static_cast<uint32_t>(index), 1);
  return child;
}

void EDescription::DeleteChildAt(int32_t index) {
  if (index >= 0) m_arrChildren.RemoveAt(static_cast<uint32_t>(index));
}

void EDescription::DeleteAllChildren() { m_arrChildren.RemoveAll(); }

// ---------------------------------------------------------------------------
// Whole-tree operations

ZSLResult EDescription::CopyFrom(const EDescription& other) {
  if (&other == this) return ZSL_SUCCESS;
  // Everything is copied aside before this node's lists are emptied: other
  // may lie below this node and die with its old children.
  EAttributeArray attributes;
  // The source list is already sorted and free of duplicates, so appending in order keeps both
  // rules without a search.
  for (int32_t i = 0; i < other.GetAttributeCount(); ++i) {
    const EAttribute* entry = other.GetAttributeEntry(i);
    EWideString* value = new EWideString(*entry->m_pObject);
    if (!value) return ZSL_FAILURE;
    attributes.Add(new EAttribute(entry->GetTag(), value));
  }
  EObjArray<EDescription> children;
  for (int32_t i = 0; i < other.GetChildCount(); ++i) {
    EDescription* node = CreateChild();
    if (!node) return ZSL_FAILURE;
    node->m_pParent = this;
    // Added before its own subtree is copied, so that a failure below deletes the partial node
    // together with the local list.
    children.Add(node);
    if (node->CopyFrom(*other.GetChildAt(i)) != ZSL_SUCCESS) return ZSL_FAILURE;
  }
  EWideString tag(other.m_wstrTag);
  EWideString contents(other.m_wstrContents);
  // The failure returns all lie above this line, so a failed copy leaves the old lists in place.
  m_arrAttributes.RemoveAll();
  m_arrChildren.RemoveAll();
  m_arrAttributes.MoveFrom(0, attributes);
  m_arrChildren.MoveFrom(0, children);
  m_wstrTag = std::move(tag);
  m_wstrContents = std::move(contents);
  return ZSL_SUCCESS;
}

// Climbs the parent pointers from both nodes instead of searching subtrees, so the cost is the two
// depths, not the size of the tree.
bool EDescription::IsRelated(const EDescription& other) const {
  for (const EDescription* node = this; node; node = node->m_pParent) {
    if (node == &other) return true;
  }
  for (const EDescription* node = other.m_pParent; node; node = node->m_pParent) {
    if (node == this) return true;
  }
  return false;
}

ZSLResult EDescription::Merge(const EDescription& other) {
  if (!IsRelated(other)) return MergeUnrelated(other);
  // Merging a node into its own subtree, or an ancestor into a descendant,
  // would feed on the nodes it creates: merge from a copy instead.
  EDescription copy;
  if (copy.CopyFrom(other) != ZSL_SUCCESS) return ZSL_FAILURE;
  return MergeUnrelated(copy);
}

// The other node wins on conflicts: a=1, b=2 merged with b=3, c=4 gives a=1, b=3, c=4, and
// contents are replaced even by empty ones. A failure part way leaves what was merged so far.
ZSLResult EDescription::MergeUnrelated(const EDescription& other) {
  m_wstrContents = other.m_wstrContents;
  for (int32_t i = 0; i < other.GetAttributeCount(); ++i) {
    const EAttribute* entry = other.GetAttributeEntry(i);
    if (StoreAttribute(entry->GetTag(), new EWideString(*entry->m_pObject)) != ZSL_SUCCESS) return ZSL_FAILURE;
  }
  for (int32_t i = 0; i < other.GetChildCount(); ++i) {
    const EDescription* source = other.GetChildAt(i);
    // The lookup also sees children added earlier in this loop: two "item" children of other, with
    // none here, end up merged into one new "item".
    EDescription* target = GetChildAt(FindChildIndex(0, source->m_wstrTag));
    if (!target) {
      target = CreateChild();
      if (!target) return ZSL_FAILURE;
      target->m_wstrTag = source->m_wstrTag;
      AddChild(target);
    }
    // Needs no new relation check: when two nodes are unrelated, their subtrees share no node.
    if (target->MergeUnrelated(*source) != ZSL_SUCCESS) return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}
