#pragma once

#include <cstdint>

#include "system/s_string.h"

namespace Kavren {

// The order of a record's name against a key, as SString::Compare gives
// it, without the call: tables of names are searched for every name a
// script reads.
inline int32_t CompareRecordName(const MSystem::SString& name, const char16_t* key) {
  const uint32_t length = name.GetTextLength();
  if (!key) return length ? 1 : 0;
  const char16_t* units = name.GetString();
  for (uint32_t i = 0; i < length; ++i) {
    const int32_t a = units[i];
    const int32_t b = key[i];
    if (a != b) return a - b;
    if (b == 0) return 1;  // a zero inside the name meets the key's end
  }
  return key[length] ? -1 : 0;
}

// Binary search of a table of counted records sorted by `name` (unsigned
// UTF-16 units, a prefix first; a null key compares as the empty name).
// Answers the record's index with *found true, or where it would go.
template <class Table>
int32_t SearchSortedByName(const Table& table, const char16_t* name, bool* found) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(table.GetLength()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t order = CompareRecordName(table[static_cast<uint32_t>(mid)]->name, name);
    if (order < 0) {
      low = mid + 1;
    } else if (order > 0) {
      high = mid - 1;
    } else {
      *found = true;
      return mid;
    }
  }
  *found = false;
  return low;
}

}  // namespace Kavren
