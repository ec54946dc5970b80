/*
 * Keeps the linked list of new-object blocks and finds a function by converted class name, with a
 * binary search inside each block, the most recently added block first.
 */
#include "common/qlncs/zcs_mirel2_native_rows.h"

namespace ZCSMirel2 {

namespace {
// Constant-initialised, so blocks added before this file's own
// initialisation are kept.
NewObjectRowBlock* g_pNewObjectBlocks = nullptr;
}  // namespace

bool AddNewObjectRows(NewObjectRowBlock& block) {
  // The block itself becomes the list node, so it must outlive every lookup and be added only
  // once.
  block.next = g_pNewObjectBlocks;
  g_pNewObjectBlocks = &block;
  return true;
}

NewObjectFunction FindNewObjectEntry(const char16_t* convertedName) {
  if (!convertedName) return nullptr;
  for (const NewObjectRowBlock* block = g_pNewObjectBlocks; block; block = block->next) {
    // Signed bounds let hi start at -1 for an empty block, which skips the search.
    int64_t lo = 0, hi = int64_t{block->count} - 1;
    while (lo <= hi) {
      int64_t mid = (lo + hi) >> 1;
      int d = CompareRowName(block->rows[mid].name, convertedName);
      if (d == 0) return block->rows[mid].function;
      if (d < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  return nullptr;
}

}  // namespace ZCSMirel2
