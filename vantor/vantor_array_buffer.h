// Byte buffers: what files are read into and script Pointer objects point
// into.
//
// LArrayBuffer keeps the head of the list of Pointer objects attached to it
// and the spin lock over that list (1 held, 0 free). Buffers are shared
// through standard shared pointers; the last share frees the buffer. Sizes
// are 32-bit: an owning buffer never grows beyond kMaxBufferBytes, and a
// failed growth is the failure of the operation that asked for it.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <vector>

#include "vantor/vantor_limits.h"
#include "vantor/vantor_object.h"

namespace Vantor {

class LPointerObj;
class LArrayBufAlias;

class LArrayBuffer : public Object {
 public:
  LArrayBuffer() = default;
  LArrayBuffer(const LArrayBuffer&) : Object() {}
  ~LArrayBuffer() override = default;

  virtual uint8_t* GetBuffer() = 0;
  virtual uint32_t GetBufferBytes() = 0;
  // The flag that a revocable buffer raises when its memory is gone (null:
  // the buffer is never revoked).
  virtual const std::atomic<bool>* GetRevokedFlag() const { return nullptr; }
  // The buffer as a revocable alias (null: owning storage, never revoked).
  virtual LArrayBufAlias* GetRevocable() { return nullptr; }

  // The spin lock over the list of attached pointers.
  void LockList() {
    while (m_listLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockList() { m_listLock.store(0, std::memory_order_release); }
  // Has every attached Pointer re-read the storage address and size; run
  // after the storage moved or changed size.
  void RefreshPointers();

  // Written under the list lock by atomic stores; RefreshPointers reads it
  // first without the lock.
  LPointerObj* m_pFirstPointer = nullptr;
  std::atomic<int32_t> m_listLock{0};
};

// Owns its bytes.
class LArrayBufStorage : public LArrayBuffer, public std::vector<uint8_t> {
 public:
  LArrayBufStorage() = default;
  // bytes zero bytes; above the cap or without memory the storage is empty.
  explicit LArrayBufStorage(size_t bytes);
  // A copy of bytes bytes at data (empty on the same failures).
  LArrayBufStorage(const void* data, size_t bytes);
  LArrayBufStorage(const LArrayBufStorage& other);

  uint8_t* GetBuffer() override { return data(); }
  uint32_t GetBufferBytes() override { return static_cast<uint32_t>(size()); }

  // Resizes to bytes (new bytes zero); false, with the size unchanged, above
  // the cap or when memory runs out.
  bool SetBufferBytes(size_t bytes);
  // Grows the capacity to at least bytes without changing the size; when
  // the bytes moved, every attached Pointer re-reads the address. False
  // above the cap or when memory runs out (nothing changed).
  bool Reserve(size_t bytes);
};

// Memory owned by whoever makes the alias, who keeps it alive as long, or
// revokes the alias first. Revoking (from any thread) empties it under the
// list lock and raises m_revoked; a Pointer over an alias reads that flag
// before it trusts the address it cached, so it fails its bounds checks
// from then on even before its owning thread refreshes it. A revoked alias
// stays revoked.
//
// A flag read alone leaves a window: a reader on the script's thread that
// saw the flag clear may still be copying when another thread revokes and
// frees the memory. Every read or write through an alias therefore runs
// inside an access (BeginAccess .. EndAccess), and Revoke returns only when
// no access is open, so the owner frees its memory after the last one
// ended. Both sides use sequentially consistent operations: either the
// reader sees the flag, or the revoker sees the reader's count. An access
// covers one memory operation and never calls out (no lock, no engine
// call, no revocation inside), so Revoke never waits on its own thread.
class LArrayBufAlias : public LArrayBuffer {
 public:
  LArrayBufAlias(void* address, int32_t bytes) : m_address(static_cast<uint8_t*>(address)), m_bytes(bytes) {}

  uint8_t* GetBuffer() override { return IsRevoked() ? nullptr : m_address; }
  uint32_t GetBufferBytes() override { return IsRevoked() || m_bytes < 0 ? 0 : static_cast<uint32_t>(m_bytes); }

  // Null data and size 0, once every open access ended; with refresh (the
  // thread that owns the Pointers) every attached Pointer re-reads them at
  // once.
  void Revoke(bool refresh);
  const std::atomic<bool>* GetRevokedFlag() const override { return &m_revoked; }
  LArrayBufAlias* GetRevocable() override { return this; }
  bool IsRevoked() const { return m_revoked.load(std::memory_order_acquire); }

  // Opens an access; false (nothing open) once revoked.
  bool BeginAccess() {
    m_accesses.fetch_add(1, std::memory_order_seq_cst);
    if (!m_revoked.load(std::memory_order_seq_cst)) return true;
    EndAccess();
    return false;
  }
  void EndAccess() { m_accesses.fetch_sub(1, std::memory_order_release); }

  uint8_t* m_address;
  int32_t m_bytes;
  std::atomic<bool> m_revoked{false};
  std::atomic<int32_t> m_accesses{0};
};

// One memory operation through a buffer: for an alias, an open access
// (which the buffer's share held here keeps valid); for owning storage,
// nothing. A scope that failed to open allows no access.
class LBufferAccess {
 public:
  LBufferAccess() = default;
  ~LBufferAccess() { End(); }
  LBufferAccess(const LBufferAccess&) = delete;
  LBufferAccess& operator=(const LBufferAccess&) = delete;

  // Opens the access on buffer (null: nothing to open, allowed); false once
  // the buffer was revoked.
  bool Begin(const std::shared_ptr<LArrayBuffer>& buffer) {
    End();
    LArrayBufAlias* alias = buffer ? buffer->GetRevocable() : nullptr;
    if (!alias) return true;
    if (!alias->BeginAccess()) return false;
    m_alias = alias;
    m_keep = buffer;
    return true;
  }
  void End() {
    if (!m_alias) return;
    m_alias->EndAccess();
    m_alias = nullptr;
    m_keep.reset();
  }

 private:
  LArrayBufAlias* m_alias = nullptr;
  std::shared_ptr<LArrayBuffer> m_keep;
};

}  // namespace Vantor
