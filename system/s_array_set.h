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
// that sort's choice, not a stable one. It is replayed in O(n log n) by a
// tournament tree over positions that answers "first smallest of the rest"
// and follows the same swaps; no entry is compared on fields outside the key.
// Growth and storage are SArray's (the amortised rule, zero-filled slots).
#pragma once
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
  void Sort() {
    const uint32_t n = this->m_nLength;
    if (n < 2) return;
    T* a = this->GetData();
    // Leaves hold positions still to be placed; an inner node holds the
    // first smallest of its leaves, kEmpty when none is left.
    uint32_t leaves = 1;
    while (leaves < n) leaves <<= 1;
    SArray<uint32_t> tree;
    uint32_t* t = tree.GetBuffer(2 * leaves);
    for (uint32_t i = 0; i < leaves; ++i) t[leaves + i] = i < n ? i : kEmpty;
    for (uint32_t k = leaves - 1; k >= 1; --k) t[k] = Better(a, t[2 * k], t[2 * k + 1]);
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const uint32_t j = t[1];  // the first smallest of [i, n)
      if (j != i) {
        const T held = a[i];
        a[i] = a[j];
        a[j] = held;
        Refresh(a, t, leaves, j);  // j now holds what stood at i
      }
      t[leaves + i] = kEmpty;
      Refresh(a, t, leaves, i);
    }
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
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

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

  // The first smallest of two positions (the earlier one on equal keys).
  static uint32_t Better(const T* a, uint32_t x, uint32_t y) {
    if (x == kEmpty) return y;
    if (y == kEmpty) return x;
    if (a[y] < a[x]) return y;
    if (a[x] < a[y]) return x;
    return x < y ? x : y;
  }
  static void Refresh(const T* a, uint32_t* t, uint32_t leaves, uint32_t position) {
    for (uint32_t k = (leaves + position) >> 1; k >= 1; k >>= 1) t[k] = Better(a, t[2 * k], t[2 * k + 1]);
  }
};

}  // namespace MSystem
