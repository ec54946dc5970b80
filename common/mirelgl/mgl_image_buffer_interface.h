// Stores that mirror an image buffer elsewhere (system memory, a DIB
// section, a texture), chained on the buffer record they belong to.
//
// A buffer's chain starts at MGLImageBuffer::interfaces and follows
// m_pNext; the store attached last is first. The chain is changed and
// walked only under MSystem::g_csmutexGlobal, and that lock is never held
// while a store runs: a walk takes a hold on each store it will call
// (m_nHolds, under the lock), leaves the lock, makes the calls and drops the
// holds. A store removed while held is unlinked at once and destroyed by the
// last hold's release, so no call ever reaches a destroyed store.
//
// Broadcasts go to the buffer's own stores and then, for a view, to its
// root's stores with rectangles moved by the view's placement. The result
// of a broadcast is the last non-zero result of a store, and where a root
// is consulted the root's result stands (for Invalidate: the root's when
// non-zero, else the buffer's).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLImageObject;

// Keys of the library's own stores.
// The unlit materials of the 3D layer (MGLImageNoShadeMaterialInterface).
constexpr uint32_t mglStoreKeyNoShadeMaterial = 3;
constexpr uint32_t mglStoreKeyImageObject = 4;
constexpr uint32_t mglStoreKeySystemMemory = 16;
constexpr uint32_t mglStoreKeyDIBSection = 256;

class MGLImageBufferInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLImageBufferInterface, ZSLObject)
 public:
  explicit MGLImageBufferInterface(uint32_t key = 0) : m_nKey(key) {}
  MGLImageBufferInterface(const MGLImageBufferInterface&) = delete;
  MGLImageBufferInterface& operator=(const MGLImageBufferInterface&) = delete;
  ~MGLImageBufferInterface() override;

  // The whole buffer changed; value is passed on. Base: InvalidateRect
  // (buffer, null).
  virtual int32_t InvalidateAll(MGLImageBuffer* buffer, uintptr_t value);
  // A rectangle (null: all) of the buffer changed.
  virtual int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) = 0;
  // Bring the store up to date from the buffer.
  virtual int32_t Flush(MGLImageBuffer* buffer) = 0;
  // Copy the store's content back into the buffer.
  virtual int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) = 0;
  // The store's own copy is stale.
  virtual int32_t Invalidate() = 0;
  // Delete this store when the buffer is re-laid out. Base: true.
  virtual bool IsReleasedOnRelayout(MGLImageBuffer* buffer);
  // Delete this store when that image object is destroyed.
  virtual bool IsReleasedWithImage(MGLImageObject* image) = 0;

  MGLImageBufferInterface* GetNext() const { return m_pNext; }
  uint32_t GetKey() const { return m_nKey; }

 protected:
  MGLImageBufferInterface* m_pNext = nullptr;  // chain link
  uint32_t m_nKey;
  uint32_t m_nReserved = 0;

 private:
  friend struct MGLImageBufferChain;
  int32_t m_nHolds = 0;     // walks about to call this store (global lock)
  bool m_bDoomed = false;   // unlinked for destruction while held
};

// Chain operations on a buffer record.
// The store goes to the front of the buffer's chain (or of its root's).
void mglAttachImageBufferInterface(MGLImageBuffer* buffer, MGLImageBufferInterface* store, bool toRoot = false);
// Unlinks the store without destroying it; searches the buffer's chain and
// then its root's. True when found.
bool mglDetachImageBufferInterface(MGLImageBuffer* buffer, MGLImageBufferInterface* store);
// Unlinks and destroys the first store with the key on the buffer's own
// chain; true when one was found.
bool mglRemoveImageBufferInterface(MGLImageBuffer* buffer, uint32_t key);
// Finds a store by key on the buffer's chain (rect {0, 0, width, height})
// or, unless ownLevelOnly, on its root's (rect the buffer's placement).
// With flush, the store found is flushed (outside the lock) before it is
// returned. Null when none.
MGLImageBufferInterface* mglFindImageBufferInterface(MGLImageBuffer* buffer, uint32_t key, MGLImageRect* rect,
                                                     bool ownLevelOnly, bool flush = false);
// Broadcasts.
int32_t mglInvalidateImageBufferRect(MGLImageBuffer* buffer, const MGLImageRect* rect);
int32_t mglReloadImageBufferRect(MGLImageBuffer* buffer, const MGLImageRect* rect);
int32_t mglInvalidateAllImageBuffer(MGLImageBuffer* buffer, uintptr_t value);
int32_t mglFlushImageBufferInterfaces(MGLImageBuffer* buffer);
int32_t mglInvalidateImageBufferStores(MGLImageBuffer* buffer);
// Unlinks and destroys the stores of the buffer's own chain for which
// IsReleasedOnRelayout (buffer) answers true; returns how many.
int32_t mglPruneImageBufferInterfacesOnRelayout(MGLImageBuffer* buffer);
// The same with IsReleasedWithImage (image).
int32_t mglPruneImageBufferInterfacesWithImage(MGLImageBuffer* buffer, MGLImageObject* image);
// Unlinks and destroys every store of the buffer's own chain.
int32_t mglDeleteAllImageBufferInterfaces(MGLImageBuffer* buffer);

}  // namespace MirelGL
