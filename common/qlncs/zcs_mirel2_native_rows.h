// The built-in new-object table: blocks of rows {converted class name,
// function}, each block sorted by UTF-16 code units, that each library
// adds at static initialisation. A name is looked up in every block.
#pragma once
#include <cstdint>

namespace ZCSMirel2Processor {
class Context;
}

namespace ZCSMirel2 {

class Object;

using NewObjectFunction = Object* (*)(ZCSMirel2Processor::Context* context, uint32_t classNumber);

struct NewObjectRow {
  const char16_t* name;  // "MSystem_Buffer" form
  NewObjectFunction function;
};

struct NewObjectRowBlock {
  const NewObjectRow* rows;
  uint32_t count;
  NewObjectRowBlock* next;
};

// Unsigned 16-bit unit order, a prefix before its extensions.
constexpr int CompareRowName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}
template <uint32_t N>
constexpr bool RowsAreSorted(const NewObjectRow (&rows)[N]) {
  for (uint32_t i = 1; i < N; ++i)
    if (CompareRowName(rows[i - 1].name, rows[i].name) >= 0) return false;
  return true;
}

// Links a block into the table (static initialisation); returns true.
bool AddNewObjectRows(NewObjectRowBlock& block);
// The function of the row with that converted name, or null.
NewObjectFunction FindNewObjectEntry(const char16_t* convertedName);

}  // namespace ZCSMirel2

// Adds a static, compile-time-checked array of rows to the table.
#define ZCS_ADD_NEW_OBJECT_ROWS(rows)                                                               \
  static_assert(::ZCSMirel2::RowsAreSorted(rows), "new-object rows must be sorted by name");        \
  static ::ZCSMirel2::NewObjectRowBlock rows##Block{rows, sizeof(rows) / sizeof(rows[0]), nullptr}; \
  [[maybe_unused]] static const bool rows##Added = ::ZCSMirel2::AddNewObjectRows(rows##Block);
