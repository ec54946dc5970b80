// Fuzzes the old layer's image object and animation over a ZRI/MZI file:
// byte 0 picks the path (still, preview, animation, still saved and read
// back) and the preview options, bytes 1 and 2 the preview box (above 250: int edges), byte 3 the
// block after which the progress callback stops the decode (0: never);
// the rest is the file. What loads is saved and read back once more.
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zgl_image.h"
#include "legacy/image/zgl_animation.h"
#include "zsl/e_memory_file.h"

namespace {

// Box sides: the byte itself, or above 250 one of the int edges.
int32_t Side(uint8_t b) {
  const int32_t edges[] = {0, -1, INT32_MIN, INT32_MAX, INT32_MAX - 1};
  return b > 250 ? edges[b - 251] : b;
}

int32_t StopAt(ZGLImage*, uintptr_t stop, uint32_t done, uint32_t) { return stop != 0 && done >= stop ? 1 : 0; }

void SaveAndReload(ZGLImage& image) {
  EMemoryFile out;
  if (out.Create(4096) != ZSL_SUCCESS || image.SaveImage(&out) != 0) return;
  std::vector<uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EMemoryFile in;
  in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ZGLImage again;
  again.LoadImage(&in, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kolmoInitializeTransformTables(), true);
  (void)ready;
  if (size < 4 || size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data + 4, data + size);
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uintptr_t stop = data[3];
  switch (data[0] & 3) {
    case 0:
    case 3: {
      ZGLImage image;
      if (image.LoadImage(&file, StopAt, stop) == 0 && (data[0] & 3) == 3) SaveAndReload(image);
      // A second load into the same object.
      file.Seek(0, ZSLFileObject::seekStart);
      image.LoadImage(&file, nullptr, 0);
      break;
    }
    case 1: {
      ZGLImage image;
      ZGL_SIZE full{};
      if (image.LoadPreviewImage(&file, Side(data[1]), Side(data[2]), (data[0] >> 2) & 7, &full, StopAt, stop) == 0)
        SaveAndReload(image);
      break;
    }
    case 2: {
      ZGLAnimation animation;
      if (animation.LoadAnimation(&file, StopAt, stop) != 0) break;
      (void)animation.GetFrameOfStep(UINT64_MAX);
      (void)animation.GetStepAtTime(UINT64_MAX);
      (void)animation.GetTimeOfStep(UINT64_MAX);
      animation.Rewind();
      EMemoryFile out;
      if (out.Create(4096) != ZSL_SUCCESS || animation.SaveAnimation(&out, (data[0] >> 2) % 3, 0, nullptr) != 0)
        break;
      std::vector<uint8_t> saved(out.GetBuffer(), out.GetBuffer() + out.GetLength());
      EMemoryFile in;
      in.Attach(saved.data(), static_cast<uint32_t>(saved.size()));
      ZGLAnimation again;
      again.LoadAnimation(&in, nullptr, 0);
      break;
    }
  }
  return 0;
}
