/*
 * Finds strings by bisection over m_index, a sorted list of their positions, while the strings
 * themselves stay in arrival order. Add keeps that list current; Append and RemoveAt only set
 * m_bIndexDirty, and RebuildIndex sorts afresh when Find or Add next needs it. FindPosition does
 * not check the flag itself.
 */
#include "system/s_sorted_string_array.h"

#include <algorithm>

namespace MSystem {

int32_t SSortedStringArray::CompareText(const SString* a, const char16_t* b) {
  const char16_t* units = a ? a->GetString() : u"";
  uint32_t n = a ? a->GetTextLength() : 0;
  if (!b) b = u"";
  uint32_t i = 0;
  for (; i < n && b[i]; ++i)
    if (units[i] != b[i]) return units[i] < b[i] ? -1 : 1;
  if (i < n) return 1;
  return b[i] ? -1 : 0;
}

uint32_t SSortedStringArray::FindPosition(const char16_t* text) const {
  int32_t lo = 0;
  // Signed, because an empty array or a text before the first one takes hi to -1. Among b, d, f, a
  // search for e probes d, then f, and ends with lo at 2, the place for e.
  int32_t hi = static_cast<int32_t>(m_index.GetLength()) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t order = CompareText(GetAt(m_index[static_cast<uint32_t>(mid)]), text);
    if (order < 0)
      lo = mid + 1;
    else if (order > 0)
      hi = mid - 1;
    else
      return static_cast<uint32_t>(mid);
  }
  return static_cast<uint32_t>(lo);
}

int32_t SSortedStringArray::Find(const char16_t* text) {
  RebuildIndex();
  uint32_t at = FindPosition(text);
  if (at >= m_index.GetLength()) return -1;
  uint32_t position = m_index[at];
  // FindPosition gives a place for absent texts too, so equality is tested again.
  return CompareText(GetAt(position), text) == 0 ? static_cast<int32_t>(position) : -1;
}

void SSortedStringArray::RebuildIndex() {
  if (!m_bIndexDirty) return;
  const uint32_t n = GetLength();
  m_index.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) m_index[i] = i;
  uint32_t* first = m_index.GetData();
  // A stable sort keeps equal texts in the order they were added.
  std::stable_sort(first, first + n, [this](uint32_t a, uint32_t b) {
    const SString* sb = GetAt(b);
    return CompareText(GetAt(a), sb ? sb->GetString() : u"") < 0;
  });
  m_bIndexDirty = false;
}

uint32_t SSortedStringArray::Add(SString* text) {
  RebuildIndex();
  const char16_t* key = text ? text->GetString() : u"";
  uint32_t at = FindPosition(key);
  uint32_t position = SObjectArray<SString>::Add(text);
  if (at == m_index.GetLength())
    m_index.Add(position);
  else
    m_index.Insert(at, position);
  return position;
}

uint32_t SSortedStringArray::Append(SString* text) {
  const uint32_t position = SObjectArray<SString>::Add(text);
  m_bIndexDirty = true;
  return position;
}

void SSortedStringArray::RemoveAt(uint32_t position, uint32_t count) {
  if (position >= GetLength()) return;
  SObjectArray<SString>::RemoveBetween(position, count);
  // Later strings may have moved down, so entries in m_index can now name the wrong string or
  // none.
  m_bIndexDirty = true;
}

}  // namespace MSystem
