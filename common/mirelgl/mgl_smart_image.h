// MGLSmartImage: the image object over one image buffer in system memory.
//
// The buffer is owned (this image holds one of its references) or borrowed.
// Locks: every successful LockBuffer takes one reference of the root's
// pixel block and every UnlockBuffer gives one back, so a re-layout or
// release by another holder never frees pixels that a lock still uses.
// The blocks held are kept as a short list of {block, count} (more than one
// entry only when the root's block changed while locked), changed under
// MSystem::g_csmutexGlobal together with the lock count; destruction gives
// back whatever is still held. A buffer without pixel memory is locked for
// writing through a system-memory store (key 16) attached to it.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_object.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLSmartImage : public MGLImageObject {
  ZSL_DECLARE_CLASS(MGLSmartImage, MGLImageObject)
 public:
  MGLSmartImage() = default;
  // Takes over one reference of the buffer.
  explicit MGLSmartImage(MGLImageBuffer* buffer);
  ~MGLSmartImage() override;

  // Both replace the buffer, releasing the old one when owned: the first
  // takes over one reference, the second only borrows.
  void AttachBuffer(MGLImageBuffer* buffer);
  void BorrowBuffer(MGLImageBuffer* buffer);
  bool IsBufferOwned() const { return m_bOwned; }
  int32_t GetLockCount() const;

  int32_t SelectFrame(uint32_t iFrame, int32_t iSide) override;
  int32_t GetImageInfo(MGLImageInfo* info) override;
  uint32_t GetPaletteTable(uint32_t* table, uint32_t count) override;
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) override;
  int32_t FlushBuffer(int32_t mode) override;
  int32_t UnlockBuffer(int32_t mode) override;
  int32_t ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide) override;
  MGLImageObject* NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) override;
  int32_t NormalizeToTexture(uint64_t flags) override;
  int32_t NormalizeToMipmapTexture(uint64_t flags) override;
  int32_t NormalizeToRenderTarget(uint64_t flags) override;
  int32_t DenormalizeForTexture(uint64_t flags) override;
  // 0; 1 when the buffer could not be made (no buffer is left then).
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) override;
  void ReleaseBuffer() override;
  uint64_t GetBufferFlags() override;
  uint32_t SetPaletteTable(const uint32_t* table, uint32_t count) override;
  void SetImageOrigin(int32_t x, int32_t y) override;
  void SetAnimationDuration(int64_t msec) override;
  int32_t NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width, int32_t height) override;
  MGLImageObject* NewAnimationReference(MGLImageRect* rects, uint32_t count) override;
  int32_t GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) override;
  MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) override;
  int32_t ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) override;
  MGLImageBufferInterface* FindBufferInterface(uint32_t key, MGLImageRect* rect, bool ownLevelOnly) override;
  bool AttachBufferInterface(MGLImageBufferInterface* store, bool toRoot) override;
  bool DetachBufferInterface(MGLImageBufferInterface* store) override;
  int32_t InvalidateBufferInterfaces(const MGLImageRect* rect) override;
  void FlushBufferInterfaces() override;
  int32_t ReloadFromBufferInterface(uint32_t key) override;
  int32_t RemoveBufferInterface(uint32_t key) override;
  int32_t RemoveAllBufferInterfaces() override;
  int32_t NotifyBufferInterfaces(uintptr_t value) override;
  MGLImageBuffer* GetBuffer() override;

 protected:
  // Replaces the buffer (old released when owned).
  void SetBuffer(MGLImageBuffer* buffer, bool owned);
  // The image object of a root buffer kept by its holder store (key 4),
  // made and attached when missing.
  static MGLImageObject* HolderImageOf(MGLImageBuffer* root);
  // The texture bits c cleared in the buffer and its root, and every store
  // of both destroyed.
  static void ClearTextureBits(MGLImageBuffer* buffer, uint32_t c);

  MGLImageBuffer* m_pBuffer = nullptr;
  bool m_bOwned = false;
  int32_t m_nLockCount = 0;
  MGLImageRect m_rectLocked;

 private:
  struct HeldBlock {
    void* block;
    int32_t count;
  };
  MSystem::SArray<HeldBlock> m_held;
};

}  // namespace MirelGL
