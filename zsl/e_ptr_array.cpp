/*
 * Manages one heap block of pointer slots: SetSize is where the array grows, and SetAt, Add and
 * OpenGap reach it when they need more slots. Inserting opens a gap and then fills it, while
 * removing closes the gap and keeps the block. Only pointers are copied, moved or dropped here, so
 * deleting the elements is left to the derived templates. Running out of memory or of 32-bit
 * counts ends the process, so callers get no error to check.
 */
#include "zsl/e_ptr_array.h"
#include "zsl/e_ptr_array_work.h"

#include "platform/process.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EPtrArray)

namespace {

[[noreturn]] void OutOfMemory() { platform::FatalExit("EPtrArray::AllocBuffer: 配列のメモリを確保できません。", 3); }

// The smallest multiple of step above n.
uint32_t RoundToStep(uint32_t n, uint32_t step) {
  // An exact multiple still gains a full step: with step 4, both 8 and 9 give 12. The step must
  // not be 0, which the callers ensure by using 1 instead.
  uint64_t slots = uint64_t{n} + step - n % step;
  if (slots > UINT32_MAX) OutOfMemory();
  return static_cast<uint32_t>(slots);
}

// A range of a source array: count -1 means to its end; clipped to it.
uint32_t ClipRange(uint32_t sourceCount, int32_t first, int32_t count) {
  // From 10 elements, first 8 with count 5 yields 2; a start outside the source yields 0.
  if (first < 0 || static_cast<uint32_t>(first) >= sourceCount) return 0;
  uint32_t rest = sourceCount - static_cast<uint32_t>(first);
  return (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : static_cast<uint32_t>(count);
}

}  // namespace

void* EPtrArray::AllocateElement(size_t size) {
  void* p = zslHeapAllocate(nullptr, size, 0);
  if (!p) OutOfMemory();
  return p;
}

void EPtrArray::FreeElement(void* p) { zslHeapFree(nullptr, p, 0); }

EPtrArray::EPtrArray(const EPtrArray& source, int32_t first, int32_t count)
    : ZSLObject(source), m_nGrowth(source.m_nGrowth) {
  uint32_t n = ClipRange(source.m_nCount, first, count);
  if (n == 0) return;
  uint32_t step = m_nGrowth ? m_nGrowth : n / 2;
  // With automatic growth, copying 10 elements uses step 5 and allocates 15 slots. Both arrays
  // then hold the same pointers.
  AllocBuffer(RoundToStep(n, step ? step : 1));
  memcpy(m_ppItems, source.m_ppItems + first, n * sizeof(void*));
  m_nCount = n;
}

EPtrArray::~EPtrArray() { zslHeapFree(nullptr, m_ppItems, 0); }

void EPtrArray::AllocBuffer(uint32_t n) {
  if (n == 0) {
    FreeBuffer();
    return;
  }
  void** items = static_cast<void**>(zslHeapReallocate(nullptr, m_ppItems, size_t{n} * sizeof(void*), 0));
  if (!items) OutOfMemory();
  m_ppItems = items;
  m_nCapacity = n;
  // Slots cut off here are forgotten without deleting what they point to.
  if (m_nCount > n) m_nCount = n;
}

void EPtrArray::FreeBuffer() {
  zslHeapFree(nullptr, m_ppItems, 0);
  m_ppItems = nullptr;
  m_nCapacity = 0;
  m_nCount = 0;
}

void EPtrArray::SetSize(uint32_t n, uint32_t step) {
  if (step) {
    m_nGrowth = step;
  } else {
    // The automatic step comes from the count before growing: a full array of 8 adding one more
    // uses step 4 and gets 12 slots.
    step = m_nGrowth ? m_nGrowth : m_nCount / 2;
    if (step == 0) step = 1;
  }
  if (!m_ppItems || m_nCapacity < n) AllocBuffer(RoundToStep(n, step));
  // Slots past the count may hold pointers left by earlier removals, so they are cleared before
  // they come into use.
  if (n > m_nCount) memset(m_ppItems + m_nCount, 0, (n - m_nCount) * sizeof(void*));
  m_nCount = n;
}

void EPtrArray::SetAt(uint32_t index, void* p) {
  if (index >= m_nCount) {
    // Here index + 1 would wrap to 0 and empty the array.
    if (index == UINT32_MAX) OutOfMemory();
    SetSize(index + 1);
  }
  m_ppItems[index] = p;
}

int32_t EPtrArray::Add(void* p) {
  uint32_t index = m_nCount;
  if (m_nCount < m_nCapacity) {
    // No clearing is needed, as the slot is overwritten at once.
    ++m_nCount;
  } else {
    SetSize(m_nCount + 1);
  }
  m_ppItems[index] = p;
  return static_cast<int32_t>(index);
}

// Makes n null slots at index, moving what was there up; an index past the
// end leaves null slots between.
namespace {
// Counts per thread the slots that OpenGap shifts; RemoveBetween does not add to it.
thread_local uint64_t t_slotsMoved = 0;
}  // namespace

uint64_t PtrArraySlotsMovedForTests() { return t_slotsMoved; }

void EPtrArray::OpenGap(uint32_t index, uint32_t n) {
  uint32_t oldCount = m_nCount;
  uint64_t newCount = uint64_t{index > oldCount ? index : oldCount} + n;
  if (newCount > UINT32_MAX) OutOfMemory();
  SetSize(static_cast<uint32_t>(newCount));
  if (index < oldCount) {
    // Slots moved up leave their old pointers behind in the gap, so the caller must fill all n
    // slots.
    memmove(m_ppItems + index + n, m_ppItems + index, (oldCount - index) * sizeof(void*));
    t_slotsMoved += oldCount - index;
  }
}

void EPtrArray::InsertAt(uint32_t index, void* p) {
  OpenGap(index, 1);
  m_ppItems[index] = p;
}

void EPtrArray::InsertArray(uint32_t index, const EPtrArray& source, int32_t first, int32_t count) {
  uint32_t n = ClipRange(source.m_nCount, first, count);
  if (n == 0) return;
  if (&source == this) {
    // The gap would move the range being copied.
    EPtrArray copy(source, first, static_cast<int32_t>(n));
    InsertArray(index, copy, 0, -1);
    return;
  }
  OpenGap(index, n);
  memcpy(m_ppItems + index, source.m_ppItems + first, n * sizeof(void*));
}

void EPtrArray::MoveFrom(uint32_t index, EPtrArray& source) {
  if (&source == this) return;
  InsertArray(index, source, 0, -1);
  // Dropping the slots without deleting leaves each element with a single holder.
  source.RemoveBetween(0, source.m_nCount);
}

void EPtrArray::RemoveBetween(uint32_t index, uint32_t n) {
  if (index >= m_nCount) return;
  // Compared by subtraction, since index + n could wrap.
  if (n > m_nCount - index) n = m_nCount - index;
  memmove(m_ppItems + index, m_ppItems + index + n, (m_nCount - index - n) * sizeof(void*));
  m_nCount -= n;
}

int32_t EPtrArray::Find(const void* p) const {
  for (uint32_t i = 0; i < m_nCount; ++i)
    if (m_ppItems[i] == p) return static_cast<int32_t>(i);
  return -1;
}

void EPtrArray::Swap(uint32_t i, uint32_t j) {
  if (i >= m_nCount || j >= m_nCount) return;
  void* p = m_ppItems[i];
  m_ppItems[i] = m_ppItems[j];
  m_ppItems[j] = p;
}
