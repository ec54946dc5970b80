#pragma once

#include <cstdint>

namespace Kavren {

// Binary search of a table of counted records sorted by `name` (unsigned
// UTF-16 units, a prefix first; a null key compares as the empty name).
// Answers the record's index with *found true, or where it would go.
template <class Table>
int32_t SearchSortedByName(const Table& table, const char16_t* name, bool* found) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(table.GetLength()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t order = table[static_cast<uint32_t>(mid)]->name.Compare(name);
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
