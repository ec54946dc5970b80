// MSystem::SSortedStringArray: an owning array of strings kept in the order
// they were added (a string's position is its number and never changes
// while the array only grows) beside an index of those positions sorted by
// text.
//
// Text order: UTF-16 units compared in turn as unsigned 16-bit values, a
// text that is a prefix of another first; a null text equals the empty one.
// Invariant: while the index is not marked dirty it holds every position
// exactly once, in text order. Removal marks it dirty; the next search that
// needs it rebuilds it.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {

class SSortedStringArray : public SObjectArray<SString> {
 public:
  SSortedStringArray() = default;
  SSortedStringArray(const SSortedStringArray&) = delete;
  SSortedStringArray& operator=(const SSortedStringArray&) = delete;
  ~SSortedStringArray() = default;

  // The index position of a string equal to text (the first equal one the
  // bisection probes), or where text would be inserted. The index must be
  // up to date (RebuildIndex).
  uint32_t FindPosition(const char16_t* text) const;
  // The position (number) of a string equal to text, or -1; rebuilds a
  // dirty index first.
  int32_t Find(const char16_t* text);
  // Rebuilds a dirty index from every string and clears the flag.
  void RebuildIndex();
  // Appends the string (taken over; null counts as the empty string) and
  // enters its position at its sorted place; returns the position.
  uint32_t Add(SString* text);
  // Appends the string (taken over) without entering it in the index,
  // which is marked dirty: a run of appends costs one sort at the next
  // search, where each Add shifts the index. Returns the position.
  uint32_t Append(SString* text);
  // Deletes count strings from position on and closes the gap ((0, all)
  // empties the array).
  void RemoveAt(uint32_t position, uint32_t count = 1);

  bool IsIndexDirty() const { return m_bIndexDirty; }
  const SArray<uint32_t>& GetIndex() const { return m_index; }

  // Text order as above: negative, zero or positive.
  static int32_t CompareText(const SString* a, const char16_t* b);

 private:
  SArray<uint32_t> m_index;
  bool m_bIndexDirty = false;
};

}  // namespace MSystem
