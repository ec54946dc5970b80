// Native calls: the signatures every native binding follows, the built-in
// naked-call rows, and the conversion of import names to export names.
//
// The naked-call table is made of blocks of rows {converted name without
// the "zcs_nakedcall_" prefix, function}, each block sorted by unsigned
// UTF-16 units (checked at compile time), that each library adds at static
// initialisation. A name is looked up in every block.
#pragma once
#include <cstdint>
#include <string>

#include "common/qlncs/zcs_mirel2_native_rows.h"

namespace ZCSMirel2 {

// (calling context, argument slots) -> null, or the text of an exception.
using NakedFunction = const char16_t* (*)(ZCSMirel2Processor::Context* context, uint64_t* arguments);

struct NakedCallRow {
  const char16_t* name;  // "MSystem_Thread_Wait" form
  NakedFunction function;
};

struct NakedCallRowBlock {
  const NakedCallRow* rows;
  uint32_t count;
  NakedCallRowBlock* next;
};

template <uint32_t N>
constexpr bool NakedRowsAreSorted(const NakedCallRow (&rows)[N]) {
  for (uint32_t i = 1; i < N; ++i)
    if (CompareRowName(rows[i - 1].name, rows[i].name) >= 0) return false;
  return true;
}

bool AddNakedCallRows(NakedCallRowBlock& block);
// The function of the row with that converted name, or null.
NakedFunction FindNakedCallEntry(const char16_t* convertedName);

// Every ':' written as '_', a pair "::" as one '_'.
std::u16string ConvertImportName(const char16_t* name);

class VirtualMachine;

// The argument slots a naked function may read from arguments on: those up
// to the end of the context's stack block, or, for the shell's padded copy,
// the stack slots it holds. Past them a function must not read.
uint32_t CountArgumentSlots(const ZCSMirel2Processor::Context* context, const uint64_t* arguments);
// The UTF-16 text at a VM address, up to its terminator or the end of its
// block, whichever comes first; false (and the text empty) when the address
// does not translate for 2 bytes.
bool ReadVMText(VirtualMachine* machine, uint64_t address, std::u16string& text);

}  // namespace ZCSMirel2

#define ZCS_ADD_NAKED_CALL_ROWS(rows)                                                                \
  static_assert(::ZCSMirel2::NakedRowsAreSorted(rows), "naked-call rows must be sorted by name");    \
  static ::ZCSMirel2::NakedCallRowBlock rows##Block{rows, sizeof(rows) / sizeof(rows[0]), nullptr}; \
  [[maybe_unused]] static const bool rows##Added = ::ZCSMirel2::AddNakedCallRows(rows##Block);
