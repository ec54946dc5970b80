// MGLImageSystemMemory: the store (key 16) that gives a buffer without
// pixel memory of its own (a device-only buffer) a block of system memory
// to lock. Its layout copies the buffer's, with packed lines
// (pitchLine = pitchPixel x width); Flush re-reads the layout and grows the
// block when it is too small (the old content is not kept). It goes with a
// re-layout and outlives any image object.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer_interface.h"

namespace MirelGL {

class MGLImageSystemMemory : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLImageSystemMemory, MGLImageBufferInterface)
 public:
  MGLImageSystemMemory();
  ~MGLImageSystemMemory() override;

  int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  // 0; 1 when the layout is too large for one block or memory runs out
  // (the store then has no memory).
  int32_t Flush(MGLImageBuffer* buffer) override;
  int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Invalidate() override;
  bool IsReleasedWithImage(MGLImageObject* image) override;

  const MGLImageInfo& GetInfo() const { return m_info; }
  uint8_t* GetPixels() const { return m_pixels; }

 private:
  MGLImageInfo m_info;
  uint8_t* m_pixels = nullptr;
  uint64_t m_capacity = 0;
};

// The memory a buffer's pixels are read and written in: its own pixels
// (*info the buffer's layout), else those of the system-memory store on
// its own chain after a Flush (*info the store's layout). Null when
// neither exists.
void* mglGetImageBufferMemory(MGLImageBuffer* buffer, MGLImageInfo* info);
// The same, creating and attaching the store when it is missing.
void* mglPrepareImageBufferMemory(MGLImageBuffer* buffer, MGLImageInfo* info);

}  // namespace MirelGL
