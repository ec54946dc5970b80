/*
 * Keeps an array of heap elements in tag order so that lookups can bisect. Setting a value tries
 * the end of the array first, then searches, and either replaces the value in the element found or
 * inserts a new element at the index the search reports. The caller's destroy function deletes
 * replaced and removed values, while the elements are deleted here. Changing the tag of a stored
 * element would break the order that the bisection relies on.
 */
#include "system/s_str_sort_object_array.h"

#include "platform/process.h"

namespace MSystem {

namespace {

// Tag against key: negative, zero or positive.
int32_t CompareTag(const SString& tag, const char16_t* key) {
  if (!key) return tag.GetLength() == 0 ? 0 : 1;
  const char16_t* units = tag.GetString();
  uint32_t n = tag.GetLength();
  uint32_t i = 0;
  for (; i < n && key[i]; ++i)
    if (units[i] != key[i]) return units[i] < key[i] ? -1 : 1;
  if (i < n) return 1;        // the key is a prefix of the tag
  return key[i] ? -1 : 0;     // the tag is a prefix of the key
}

}  // namespace

void* SStrSortElement::operator new(size_t size) noexcept {
  void* block = SBlockPool::Allocate(size);
  if (!block) platform::FatalExit("MSystem::SString: 文字列のメモリを確保できません。", 3);
  return block;
}

int32_t SStrSortArrayCore::FindIndex(const char16_t* key, uint32_t* insertAt) const {
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(GetLength()) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t order = CompareTag(GetData()[mid]->m_strTag, key);
    if (order < 0) {
      lo = mid + 1;
    } else if (order > 0) {
      hi = mid - 1;
    } else {
      if (insertAt) *insertAt = static_cast<uint32_t>(mid);
      return mid;
    }
  }
  // Now lo is the first index whose tag sorts after key: with tags a, c, e and key d the search
  // ends with lo at 2.
  if (insertAt) *insertAt = static_cast<uint32_t>(lo);
  return -1;
}

uint32_t SStrSortArrayCore::SetValue(const char16_t* key, void* value, SObjectDeleter destroy) {
  // Keys that arrive in order (a reader filling the array) go to the end
  // without a search.
  uint32_t n = GetLength();
  // An equal last tag is not less, so it goes on to the search and is replaced, not doubled.
  if (n == 0 || CompareTag(GetData()[n - 1]->m_strTag, key) < 0) return InsertAt(n, key, value);
  uint32_t at = 0;
  int32_t found = FindIndex(key, &at);
  if (found >= 0) {
    SStrSortElement* element = GetData()[found];
    // Setting the pointer already held must not delete it, because it is stored again below.
    if (element->m_pValue && element->m_pValue != value) destroy(element->m_pValue);
    element->m_pValue = value;
    return at;
  }
  return InsertAt(at, key, value);
}

uint32_t SStrSortArrayCore::InsertValue(const char16_t* key, void* value) {
  uint32_t at = 0;
  FindIndex(key, &at);
  return InsertAt(at, key, value);
}

uint32_t SStrSortArrayCore::InsertAt(uint32_t at, const char16_t* key, void* value) {
  SStrSortElement* element = new SStrSortElement{SString(key), value};
  if (at == GetLength()) {
    Add(element);
    return at;
  }
  return Insert(at, element);
}

void SStrSortArrayCore::RemoveBetween(uint32_t i, uint32_t n, SObjectDeleter destroy) {
  if (i >= GetLength()) return;
  // Compared by subtraction because i + n could wrap for a large n.
  if (n > GetLength() - i) n = GetLength() - i;
  for (uint32_t k = i; k < i + n; ++k) {
    SStrSortElement* element = GetData()[k];
    GetData()[k] = nullptr;
    if (!element) continue;
    if (element->m_pValue) destroy(element->m_pValue);
    delete element;
  }
  SArray<SStrSortElement*>::RemoveBetween(i, n);
}

}  // namespace MSystem
