#include "vantor/vantor_array_buffer.h"

#include <cstring>
#include <new>
#include <thread>

#include "vantor/vantor_pointer.h"

namespace Vantor {

void LArrayBuffer::RefreshPointers() {
  // Most buffers have no Pointer attached (a context's stack on every
  // return): no lock then.
  if (!__atomic_load_n(&m_pFirstPointer, __ATOMIC_ACQUIRE)) return;
  LockList();
  for (LPointerObj* pointer = m_pFirstPointer; pointer; pointer = pointer->m_next) pointer->RefreshPointer();
  UnlockList();
}

void LArrayBufAlias::Revoke(bool refresh) {
  LockList();
  m_address = nullptr;
  m_bytes = 0;
  m_revoked.store(true, std::memory_order_seq_cst);
  UnlockList();
  // An access opened before the flag rose may still be copying: the
  // memory stays valid until it ended. Accesses end before their owner
  // raises an exception, so this never waits on a thread that waits for
  // a lock the revoker holds (an engine object's destructor holds the
  // global lock here).
  while (m_accesses.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  if (refresh) RefreshPointers();
}

LArrayBufStorage::LArrayBufStorage(size_t bytes) { SetBufferBytes(bytes); }

LArrayBufStorage::LArrayBufStorage(const void* data, size_t bytes) {
  if (bytes && SetBufferBytes(bytes)) std::memcpy(this->data(), data, bytes);
}

LArrayBufStorage::LArrayBufStorage(const LArrayBufStorage& other)
    : LArrayBuffer(other), std::vector<uint8_t>(static_cast<const std::vector<uint8_t>&>(other)) {}

bool LArrayBufStorage::SetBufferBytes(size_t bytes) {
  if (bytes > kMaxBufferBytes) return false;
  try {
    resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool LArrayBufStorage::Reserve(size_t bytes) {
  if (bytes > kMaxBufferBytes) return false;
  const uint8_t* before = data();
  try {
    reserve(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (data() != before) RefreshPointers();
  return true;
}

}  // namespace Vantor
