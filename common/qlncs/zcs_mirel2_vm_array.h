// ZCSMirel2::VMArray: an array record as it lies in virtual-machine memory,
// and the resize through which native calls hand texts and other arrays back
// to a bytecode program.
//
// Layout (16 bytes): address (u64, the element buffer's machine address, 0
// before the first allocation), length (i32, elements in use), capacity
// (i32, elements the buffer holds). Resize keeps two rules: the record never
// claims more elements than the host pointer it returns can reach, and a
// refused request (negative count, a byte size past INT32_MAX) leaves the
// record as it was.
#pragma once
#include <cstdint>

namespace ZCSMirel2 {

class StandardVM;

struct VMArray {
  uint64_t address;
  int32_t length;
  int32_t capacity;

  static constexpr uint32_t kRecordSize = 16;

  // Room for count elements of size bytes: the machine reallocates a record
  // that has an address and allocates one that has none; the result is the
  // host pointer of the whole buffer. Null, record unchanged, for a negative
  // count or size, a product above INT32_MAX or no machine. Null, with
  // length and capacity 0, when the machine gives no buffer or one that does
  // not map whole; a non-zero address the machine gave is kept either way.
  // Also null, record unchanged, when the record lies inside the block of
  // its own buffer that a reallocation may move (a program placing the
  // record in its elements).
  void* Resize(int32_t count, int32_t size, StandardVM* machine);

 private:
  bool LiesInOwnBlock(StandardVM* machine) const;
};

static_assert(sizeof(VMArray) == VMArray::kRecordSize);

}  // namespace ZCSMirel2
