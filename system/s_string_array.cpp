/*
 * Sorts an array of string pointers in place, ascending by Compare, using selection and swapping
 * only pointers; null entries are skipped and keep their slots.
 */
#include "system/s_string.h"

namespace MSystem {

template <>
void SObjectArray<SString>::Sort() {
  SString** items = this->GetData();
  uint32_t n = this->GetLength();
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (!items[i]) continue;
    uint32_t best = i;
    for (uint32_t k = i + 1; k < n; ++k)
      if (items[k] && items[k]->Compare(*items[best]) < 0) best = k;
    if (best != i) {
      SString* swap = items[i];
      items[i] = items[best];
      items[best] = swap;
    }
  }
}

}  // namespace MSystem
