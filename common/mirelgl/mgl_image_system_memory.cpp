/*
 * Gives a buffer without pixels of its own a block of system memory and finds that block again on
 * later calls. StoreMemory serves both public functions: it prefers the buffer's own pixels, then
 * an attached store, and makes a store only for mglPrepareImageBufferMemory. A store is usable
 * after a Flush that left it pixels and a positive pitchLine.
 */
#include "common/mirelgl/mgl_image_system_memory.h"

#include "system/zsl_stub.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageSystemMemory, "MirelGL::MGLImageSystemMemory")

MGLImageSystemMemory::MGLImageSystemMemory() : MGLImageBufferInterface(mglStoreKeySystemMemory) {}

MGLImageSystemMemory::~MGLImageSystemMemory() {
  if (m_pixels) zsl_stub_free(m_pixels);
}

int32_t MGLImageSystemMemory::InvalidateRect(MGLImageBuffer*, const MGLImageRect*) { return 0; }
int32_t MGLImageSystemMemory::Reload(MGLImageBuffer*, const MGLImageRect*) { return 0; }
int32_t MGLImageSystemMemory::Invalidate() { return 0; }
bool MGLImageSystemMemory::IsReleasedWithImage(MGLImageObject*) { return false; }

int32_t MGLImageSystemMemory::Flush(MGLImageBuffer* buffer) {
  if (!buffer) return mglResultNothing;
  m_info = buffer->info;
  const int64_t pitchLine = int64_t(m_info.pitchPixel) * m_info.width;
  const uint64_t bytes = pitchLine > 0 && m_info.height > 0 ? uint64_t(pitchLine) * uint64_t(m_info.height) : 0;
  // A pitchLine of 0 marks the store unusable for StoreMemory, even while an older block is still
  // held. A 100 x 50 layout at pitchPixel 4 gives lines of 400 bytes and 20000 bytes in all.
  if (pitchLine > INT32_MAX || bytes > mglImageMaxBlockBytes) {
    m_info.pitchLine = 0;
    return mglResultNothing;
  }
  m_info.pitchLine = int32_t(pitchLine);
  if (bytes > m_capacity) {
    if (m_pixels) zsl_stub_free(m_pixels);
    m_pixels = static_cast<uint8_t*>(zsl_stub_malloc(size_t(bytes)));
    m_capacity = m_pixels ? bytes : 0;
    if (!m_pixels) return mglResultNothing;
  }
  return mglResultOK;
}

namespace {

void* StoreMemory(MGLImageBuffer* buffer, MGLImageInfo* info, bool create) {
  if (!buffer) return nullptr;
  if (buffer->pixels) {
    if (info) *info = buffer->info;
    return buffer->pixels;
  }
  MGLImageRect rect;
  auto* store = zsl_cast<MGLImageSystemMemory>(
      mglFindImageBufferInterface(buffer, mglStoreKeySystemMemory, &rect, true, true));
  if (!store && create) {
    store = new MGLImageSystemMemory;
    if (!store) return nullptr;
    mglAttachImageBufferInterface(buffer, store);
    store->Flush(buffer);
    rect = MGLImageRect(0, 0, buffer->info.width, buffer->info.height);
  }
  if (!store || !store->GetPixels() || store->GetInfo().pitchLine <= 0) return nullptr;
  if (info) *info = store->GetInfo();
  const MGLImageInfo& si = store->GetInfo();
  // The lookup can report an offset in rect, so the result points at that corner: x 2, y 3 with
  // 400-byte lines and 4-byte pixels is byte 1208.
  return store->GetPixels() + int64_t(rect.y) * si.pitchLine + int64_t(rect.x) * si.pitchPixel;
}

}  // namespace

void* mglGetImageBufferMemory(MGLImageBuffer* buffer, MGLImageInfo* info) { return StoreMemory(buffer, info, false); }

void* mglPrepareImageBufferMemory(MGLImageBuffer* buffer, MGLImageInfo* info) {
  return StoreMemory(buffer, info, true);
}

}  // namespace MirelGL
