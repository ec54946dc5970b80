// Fuzzes the old layer's media loader over a stream: byte 0 picks the
// start offset within the data (0..3, the bytes before it junk) and the
// PSD frame limit (-1, 0, 1, 2) for a direct PSD read; the rest is the
// file, tried as ZRI, BMP, PSD and through the system codecs. What loads
// is saved as BMP and PSD and read back.
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/image/zgl_media_loader.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kolmoInitializeTransformTables(), true);
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint32_t offset = data[0] & 3;
  if (offset > bytes.size()) return 0;
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  file.Seek(int32_t(offset), ZSLFileObject::seekStart);
  ZGLMediaLoader loader;
  if (loader.LoadMediaStream(&file, 0, 0) == 0 && loader.GetInfo() != nullptr) {
    for (int kind = 0; kind < 2; ++kind) {
      EMemoryFile out;
      if (out.Create(4096) != ZSL_SUCCESS) break;
      if ((kind == 0 ? loader.SaveBMP(&out) : loader.SavePSD(&out)) != 0) continue;
      std::vector<uint8_t> saved(out.GetBuffer(), out.GetBuffer() + out.GetLength());
      EMemoryFile in;
      in.Attach(saved.data(), static_cast<uint32_t>(saved.size()));
      ZGLMediaLoader again;
      again.LoadMediaStream(&in, 0, 0);
    }
    uint8_t* pixels = nullptr;
    if (uint8_t* dib = loader.CreatePackedDIB(&pixels)) {
      ZGLMediaLoader again;
      again.SetFromDIB(dib, pixels, 0);
      zslHeapFree(zslGetGlobalHeap(), dib, 0);
    }
  }
  const int32_t limits[] = {-1, 0, 1, 2};
  file.Seek(int32_t(offset), ZSLFileObject::seekStart);
  loader.LoadPSD(&file, 0, 0, limits[(data[0] >> 2) & 3], (data[0] & 0x10) ? 4096 : 0);
  return 0;
}
