// Local variables in the slots of a function's stack frame, and the table
// of one scope's variables, chained to the enclosing scope's table. The
// tables of nested scopes share one frame: a nested table's slots follow
// those of all its ancestors.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vantor/vantor_expr_value.h"

namespace Vantor {

class LLocalVar : public LExprValue {
 public:
  enum Storage : int32_t {
    storageValue = 1,      // one slot: a primitive or a fetch_addr object
    storageObject = 2,     // an object reference in two slots
    storagePointer = 3,    // a pointer in three slots
    storageBuffer = 4,     // a structure or data array by value
  };

  // The variable itself: a non-constant of its type, marked a variable.
  LLocalVar(const LType& type, int32_t storage, int32_t offset) : LExprValue(type, nullptr, false, false, 0), m_storage(storage), m_offset(offset) {
    m_flagVariable = true;
  }

  int32_t m_storage;
  int32_t m_offset;  // slot index from the frame base
  // Set for this (and its pointer's offset word): filled by the call, never
  // assigned.
  bool m_flagInitialized = false;
  // For a fetch_addr pointer: the largest end (offset + size) of the
  // accesses made through it.
  uint32_t m_nFetchAddrRange = 0;
  int32_t m_word3 = -1;
};

class LLocalVarArray {
 public:
  using SharedVar = std::shared_ptr<LLocalVar>;

  explicit LLocalVarArray(std::shared_ptr<LLocalVarArray> parent = {}) : m_parent(std::move(parent)) {}
  LLocalVarArray(const LLocalVarArray&) = default;
  LLocalVarArray& operator=(const LLocalVarArray&) = default;
  // Releases the chain of enclosing tables without recursion: scopes nest
  // as deep as the source does.
  ~LLocalVarArray();

  // The sum of the counts of every enclosing table.
  int64_t GetBase() const;

  // A new variable at the next free frame offset. A pointer also registers
  // a long at its offset + 2 (the pointer's offset slot). Null, with nothing
  // changed, when its slots would take the frame past the machine's stack
  // (2^24 words; a structure or data array too large for any frame);
  // AddLocalVar then names nothing.
  SharedVar AllocLocalVar(const LType& type);
  SharedVar AddLocalVar(const std::u16string& name, const LType& type);
  // A name already present keeps its offset.
  void SetLocalVarName(const std::u16string& name, const SharedVar& variable);
  // A one- or two-slot variable at index + base; the count is untouched.
  SharedVar PutLocalVarAt(int32_t index, const LType& type);

  // In this table only (enclosing tables are not searched).
  SharedVar GetLocalVarAs(const std::u16string& name) const;
  SharedVar GetLocalVarAt(int32_t offset) const;
  // The first name mapped to the offset, or null.
  const std::u16string* GetLocalVarNameAt(int32_t offset) const;
  int32_t GetLocalVarOffset(const LLocalVar* variable) const;
  bool HasFetchAddrObject() const;
  bool IsSubsetOf(const LLocalVarArray& other, bool exact) const;
  // Adds the other's count and its entries; entries present keep theirs.
  void MergeFrom(const LLocalVarArray& other);
  // The copy a code point keeps: no parent, the count and both maps, the
  // variables shared.
  std::shared_ptr<LLocalVarArray> MakeSnapshot() const;
  // Keeps at most count slots (none for a count below zero), dropping the
  // names and variables past them.
  void Truncate(int32_t count);

  std::shared_ptr<LLocalVarArray> m_parent;
  int32_t m_count = 0;
  std::map<int32_t, SharedVar> m_variables;
  std::map<std::u16string, int32_t> m_names;
};

}  // namespace Vantor
