// Values addressed by a backslash path of tags and a name. A value lives as
// an attribute of the element at the path when it is short and has no
// control character, else as the text of a child element of that name (the
// writer encodes control characters there, so long and multi-line values
// survive a round trip). SetPathValue moves a value between the two forms.
#include "zsl/e_base64.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_wide_string.h"

namespace {

// Values up to this many characters, none below U+0020, are attributes.
constexpr uint32_t kShortValueLength = 32;

// Calls visit(segment) for each non-empty segment of a '\'-separated path
// and stops when it returns false; false then.
template <class Visit>
bool ForEachSegment(const char16_t* path, Visit visit) {
  if (!path) return true;
  for (const char16_t* p = path; *p;) {
    const char16_t* end = p;
    while (*end && *end != u'\\') ++end;
    if (end > p && !visit(EWideString(p, static_cast<int32_t>(end - p)))) return false;
    p = *end ? end + 1 : end;
  }
  return true;
}

bool IsShortValue(const char16_t* value) {
  if (!value) return true;
  uint32_t n = 0;
  for (; value[n]; ++n) {
    if (n >= kShortValueLength || value[n] < 0x20) return false;
  }
  return true;
}

// The text of a node: the contents of its first child when that child is a
// text node without children.
const EWideString* TextOf(const EDescription* node) {
  const EDescription* first = node ? node->GetChildAt(0) : nullptr;
  if (!first || !first->GetTag().IsEmpty() || first->GetChildCount() != 0) return nullptr;
  return &first->GetContents();
}

}  // namespace

EDescription* EDescription::FindPath(const char16_t* path) const {
  const EDescription* node = this;
  bool found = ForEachSegment(path, [&node](const EWideString& tag) {
    node = node->GetChildAt(node->FindChildIndex(0, tag));
    return node != nullptr;
  });
  return found ? const_cast<EDescription*>(node) : nullptr;
}

EDescription* EDescription::CreatePath(const char16_t* path) {
  EDescription* node = this;
  bool made = ForEachSegment(path, [&node](const EWideString& tag) {
    node = node->GetOrCreateChild(tag);
    return node != nullptr;
  });
  return made ? node : nullptr;
}

EWideString EDescription::GetChildText(const char16_t* tag) const {
  const EDescription* node = tag ? GetChildAt(FindChildIndex(0, tag)) : this;
  const EWideString* text = TextOf(node);
  return text ? *text : EWideString();
}

ZSLResult EDescription::SetChildText(const char16_t* tag, const char16_t* text) {
  EDescription* node = tag ? GetOrCreateChild(tag) : this;
  if (!node) return ZSL_FAILURE;
  EDescription* first = node->GetChildAt(0);
  if (!first) {
    EDescription* textNode = CreateChild();
    if (!textNode) return ZSL_FAILURE;
    textNode->SetContents(text);
    node->AddChild(textNode);
    return ZSL_SUCCESS;
  }
  if (!first->GetTag().IsEmpty() || first->GetChildCount() != 0) return ZSL_FAILURE;
  first->SetContents(text);
  return ZSL_SUCCESS;
}

EWideString EDescription::GetPathValue(const char16_t* path, const char16_t* name) const {
  const EDescription* node = FindPath(path);
  if (!node) return EWideString();
  if (const EWideString* value = node->FindAttributeValue(name)) return *value;
  const EDescription* child = name ? node->GetChildAt(node->FindChildIndex(0, name)) : node;
  const EWideString* text = TextOf(child);
  return text ? *text : EWideString();
}

int32_t EDescription::GetPathInteger(const char16_t* path, const char16_t* name, int32_t defaultValue) const {
  EStreamWideString value(GetPathValue(path, name));
  int32_t radix = value.GetNumberRadix();
  return radix < 0 ? defaultValue : static_cast<int32_t>(value.ReadInteger(radix));
}

double EDescription::GetPathReal(const char16_t* path, const char16_t* name, double defaultValue) const {
  EStreamWideString value(GetPathValue(path, name));
  int32_t radix = value.GetNumberRadix();
  return radix < 0 ? defaultValue : value.ReadReal(radix);
}

ZSLResult EDescription::GetPathBinary(EStreamBuffer* buffer, const char16_t* path, const char16_t* name) const {
  if (!buffer) return ZSL_INVALID_PARAMETER;
  EWideString value = GetPathValue(path, name);
  if (value.IsEmpty()) return ZSL_SUCCESS;
  EString text(value.GetString());
  return zslDecodeBase64(*buffer, text.GetString(), static_cast<int32_t>(text.GetLength()));
}

ZSLResult EDescription::SetPathValue(const char16_t* path, const char16_t* name, const char16_t* value) {
  EDescription* node = CreatePath(path);
  if (!node) return ZSL_FAILURE;
  if (IsShortValue(value)) {
    // The value leaves its text form: the child that held it goes, unless it
    // holds more than a text or carries attributes of its own.
    int32_t at = node->FindChildIndex(0, name);
    EDescription* child = node->GetChildAt(at);
    if (child && child->GetChildCount() <= 1) {
      child->DeleteAllChildren();
      if (child->GetAttributeCount() == 0) node->DeleteChildAt(at);
    }
    return node->SetString(name, value);
  }
  node->RemoveAttribute(name);
  EDescription* target = name ? node->GetOrCreateChild(name) : node;
  if (!target) return ZSL_FAILURE;
  EDescription* first = target->GetChildAt(0);
  if (!first) {
    EDescription* textNode = target->CreateChild();
    if (!textNode) return ZSL_FAILURE;
    textNode->SetContents(value);
    target->AddChild(textNode);
    return ZSL_SUCCESS;
  }
  if (!first->GetTag().IsEmpty() || first->GetChildCount() != 0) return node->SetString(name, value);
  first->SetContents(value);
  return ZSL_SUCCESS;
}

ZSLResult EDescription::SetPathInteger(const char16_t* path, const char16_t* name, int32_t value) {
  return SetPathValue(path, name, IntegerText(value));
}

ZSLResult EDescription::SetPathReal(const char16_t* path, const char16_t* name, double value) {
  return SetPathValue(path, name, EWideString(value));
}

ZSLResult EDescription::SetPathBinary(const char16_t* path, const char16_t* name, const void* bytes, uint32_t count) {
  EString text;
  zslEncodeBase64(bytes, text, count);
  return SetPathValue(path, name, EWideString(text.GetString()));
}

// ---------------------------------------------------------------------------
// Sorting

bool EDescription::DefaultCompare(const EDescription* a, const EDescription* b, const char16_t* tag,
                                  const char16_t* name) {
  if (tag && (a->m_wstrTag != tag || b->m_wstrTag != tag)) return false;
  if (name) {
    const EWideString* first = a->FindAttributeValue(name);
    const EWideString* second = b->FindAttributeValue(name);
    if (first && second) return first->Compare(*second) > 0;
    return second != nullptr && first == nullptr;
  }
  return a->m_wstrTag.Compare(b->m_wstrTag) > 0;
}

void EDescription::SortChildren(const char16_t* tag, const char16_t* name, CompareChildren compare) {
  if (!compare) compare = DefaultCompare;
  uint32_t count = m_arrChildren.GetCount();
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint32_t choice = i;
    for (uint32_t j = i + 1; j < count; ++j) {
      if (compare(m_arrChildren.GetAt(choice), m_arrChildren.GetAt(j), tag, name)) choice = j;
    }
    m_arrChildren.Swap(i, choice);
  }
}
