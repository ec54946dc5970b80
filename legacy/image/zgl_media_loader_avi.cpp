// ZGLMediaLoader's AVI side: every step saved as an uncompressed frame of
// one "vids" stream through the engine's AVI writer.
//
// Time base: scale = the total time, rate = steps x 1,000 (so rate / scale
// is steps a second); a total of 0 counts 66 ms a step, since a scale of 0
// would leave the stream without a frame rate.
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_writer.h"
#include "legacy/image/zgl_media_loader.h"
#include "zsl/zsl_codepage.h"

namespace {

constexpr uint32_t kDefaultStepMs = 66;
constexpr uint32_t kRatePerStep = 1000;

MirelGL::MGLImageInfo FrameInfo(const ZGL_IMAGE_INFO* image) {
  MirelGL::MGLImageInfo info;
  info.format = MirelGL::formatRGB;
  info.depth = image->bitsPerPixel;
  info.width = image->width;
  info.height = image->height;
  info.pitchPixel = int32_t(image->bitsPerPixel / 8);
  info.pitchLine = image->pitch;
  return info;
}

}  // namespace

uintptr_t ZGLMediaLoader::SaveAVI(const char* name) {
  BeginMediaLibrary();
  struct End {
    ~End() { ZGLMediaLoader::EndMediaLibrary(); }
  } end;
  const ZGL_IMAGE_INFO* shown = GetInfo();
  if (name == nullptr || shown == nullptr) return 1;
  std::vector<char16_t> wide(std::strlen(name) + 1, 0);
  zslConvertSJISToWide(name, int32_t(std::strlen(name)), wide.data(), int32_t(wide.size()));
  MirelGL::MGLWindowsAVIWriter avi;
  MirelGL::MGLWindowsAVIWriter* writer = &avi;
  if (writer->Open(wide.data()) != 0) return 1;
  const uint32_t steps = GetStepCount();
  const uint64_t total = GetTotalTime() ? GetTotalTime() : uint64_t(kDefaultStepMs) * steps;
  if (steps == 0 || total > UINT32_MAX || uint64_t(steps) * kRatePerStep > UINT32_MAX) {
    writer->Close();
    return 1;
  }
  writer->SetVideoTimeBase(uint32_t(total), steps * kRatePerStep);
  if (writer->PrepareVideo(FrameInfo(shown), steps, total, nullptr) != 0) {
    writer->Close();
    return 1;
  }
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t frame = GetFrameOfStep(i);
    const ZGL_IMAGE_INFO* f = frame < GetFrameCount() ? GetFrameImage(frame) : nullptr;
    // Frames of another geometry do not fit the stream's format.
    if (f == nullptr || f->width != shown->width || f->height != shown->height ||
        f->bitsPerPixel != shown->bitsPerPixel)
      continue;
    writer->WriteFrame(FrameInfo(f), f->pixels);
  }
  writer->Close();
  return 0;
}
