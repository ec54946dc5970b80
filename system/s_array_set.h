// MSystem::SArraySet<T>: an SArray kept as a sorted set of records.
//
// T supplies the key order through operator< and key equality through
// operator== (a record may carry fields that take no part in either, as a
// selection point's weight). The set's rules: after Sort + Unique, or when
// built only by InsertSorted, the entries ascend strictly by key; Find,
// InsertSorted and RemovePresent (on the other set) rely on that.
//
// Sort keeps the result of a selection sort exactly: for each position from
// the first, the first smallest remaining entry is swapped in. Which of two
// entries with equal keys ends first (and so survives Unique) is therefore
// that sort's choice, not a stable one. It is replayed in O(n log n) (see
// Sort); no entry is compared on fields outside the key.
// Growth and storage are SArray's (the amortised rule, zero-filled slots).
#pragma once
#include <algorithm>
#include <cstdint>

#include "system/s_array.h"

namespace MSystem {

template <class T>
class SArraySet : public SArray<T> {
  using Base = SArray<T>;

 public:
  SArraySet() = default;
  SArraySet(const SArraySet& other) : Base(other) {}
  SArraySet& operator=(const SArraySet& other) {
    Base::operator=(other);
    return *this;
  }

  // Appends unless an entry with the key is present (linear search); the
  // index of the entry holding the key.
  uint32_t AddUnique(const T& value) {
    for (uint32_t i = 0; i < this->m_nLength; ++i)
      if (At(i) == value) return i;
    return this->Add(value);
  }

  // Ascending, exactly as the selection sort orders equal keys.
  //
  // The selection sort places the keys run by run. While it places the run
  // of the smallest remaining key, the run's members are never moved but by
  // their own placement, so with P the run's positions at the start (sorted)
  // and b the run's first slot, step s swaps slot b + s with P[s]: the
  // members land in the order of their positions, and the entry that stood
  // in slot b + s (of a later run) goes to P[s]. Replaying that run by run
  // needs one grouping sort and a sort of each run's positions.
  void Sort() {
    const uint32_t n = this->m_nLength;
    if (n < 2) return;
    T* a = this->GetData();
    // Entries already in order stay where they are: the first smallest
    // remaining entry is always the one in place.
    uint32_t ordered = 1;
    while (ordered < n && !(a[ordered] < a[ordered - 1])) ++ordered;
    if (ordered == n) return;
    // Three arrays, not one of 3n: past 1,431,655,765 entries 3n would wrap.
    SArray<uint32_t> orders, ats, wheres;
    uint32_t* order = orders.GetBuffer(n);  // entry ids grouped by key
    uint32_t* at = ats.GetBuffer(n);        // slot -> entry id
    uint32_t* where = wheres.GetBuffer(n);  // entry id -> slot
    for (uint32_t i = 0; i < n; ++i) order[i] = at[i] = where[i] = i;
    std::sort(order, order + n, [a](uint32_t x, uint32_t y) { return a[x] < a[y]; });
    SArray<uint32_t> positions;
    for (uint32_t base = 0; base < n;) {
      uint32_t end = base + 1;
      while (end < n && !(a[order[base]] < a[order[end]])) ++end;
      uint32_t* p = positions.GetBuffer(end - base);
      for (uint32_t k = base; k < end; ++k) p[k - base] = where[order[k]];
      std::sort(p, p + (end - base));
      for (uint32_t s = 0; s < end - base; ++s) {
        const uint32_t slot = base + s, from = p[s];
        if (from == slot) continue;
        const uint32_t member = at[from], displaced = at[slot];
        at[slot] = member, where[member] = slot;
        at[from] = displaced, where[displaced] = from;
      }
      base = end;
    }
    SArray<T> sorted;
    T* out = sorted.GetBuffer(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = a[at[i]];
    for (uint32_t i = 0; i < n; ++i) a[i] = out[i];
  }

  // Removes every entry whose key equals the entry before it (the first of
  // each run stays) and shrinks the length.
  void Unique() {
    const uint32_t n = this->m_nLength;
    if (n < 2) return;
    T* a = this->GetData();
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; ++i)
      if (!(a[i] == a[kept - 1])) a[kept++] = a[i];
    this->m_nLength = kept;
  }

  // Removes every entry whose key the sorted set `other` holds.
  void RemovePresent(const SArraySet& other) {
    if (&other == this) {
      this->Clear();
      return;
    }
    T* a = this->GetData();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < this->m_nLength; ++i)
      if (other.Find(a[i]) < 0) a[kept++] = a[i];
    this->m_nLength = kept;
  }

  // Inserts at the sorted place unless the key is present; the index of the
  // entry holding the key.
  uint32_t InsertSorted(const T& value) {
    uint32_t at = LowerBound(value);
    if (at < this->m_nLength && At(at) == value) return at;
    return this->Insert(at, value);
  }

  // The index of an entry with the key, or -1.
  int32_t Find(const T& value) const {
    uint32_t at = LowerBound(value);
    return at < this->m_nLength && At(at) == value ? static_cast<int32_t>(at) : -1;
  }

  // This set becomes a copy of other (an empty other frees the buffer).
  void Copy(const SArraySet& other) { Base::operator=(other); }

 private:
  const T& At(uint32_t i) const { return this->GetData()[i]; }

  // The first index whose entry is not below value.
  uint32_t LowerBound(const T& value) const {
    uint32_t lo = 0, hi = this->m_nLength;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (At(mid) < value) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
};

}  // namespace MSystem
