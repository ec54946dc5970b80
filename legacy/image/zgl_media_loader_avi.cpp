// ZGLMediaLoader's AVI side: the first video stream read through the
// engine's AVI reader (frames converted by it into old-layer buffers:
// 24- and 32-bit streams keep their depth, 8- and 16-bit ones become
// 32-bit, palettes resolved), and every step saved as an uncompressed
// frame of one "vids" stream through the engine's AVI writer (24- and
// 32-bit frames as they are, the others as 32-bit copies).
//
// Frames from the file's format are made only as far as the file can
// back them (see kTrustedFrameBytes).
//
// Time base: scale = the total time, rate = steps x 1,000 (so rate / scale
// is steps a second); a total of 0 counts 66 ms a step, since a scale of 0
// would leave the stream without a frame rate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/media/mgl_windows_avi_writer.h"
#include "legacy/image/zgl_media_loader.h"
#include "simd/zgl_image_buffer.h"
#include "system/s_file_interface.h"
#include "zsl/zsl_codepage.h"

namespace {

constexpr uint32_t kDefaultStepMs = 66;
constexpr uint32_t kRatePerStep = 1000;
// Frames beyond 64 MiB (together) need a byte of the file per 65,536 of
// them, and an uncompressed frame above 64 MiB its own lines in the file,
// so a format that lies about its size takes no large allocation.
constexpr uint64_t kTrustedFrameBytes = uint64_t(64) << 20;
constexpr uint64_t kFrameBytesPerFileByte = 65536;
constexpr uint32_t kOpenRead = MSystem::openRead | MSystem::openShareRead;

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

std::vector<char16_t> Wide(const char* name) {
  std::vector<char16_t> wide(std::strlen(name) + 1, 0);
  zslConvertSJISToWide(name, int32_t(std::strlen(name)), wide.data(), int32_t(wide.size()));
  return wide;
}

}  // namespace

uintptr_t ZGLMediaLoader::LoadAVI(const char* name, uint32_t format, uint32_t bits, int32_t frameLimit,
                                  uint32_t byteLimit) {
  DeleteAnimation();
  if (name == nullptr) return 1;
  // The reader gets the file opened here, whose length bounds the frames.
  MSystem::SFileInterface* opened = MSystem::OpenFile(Wide(name).data(), kOpenRead);
  if (opened == nullptr) return 1;
  const uint64_t fileLength = opened->GetLength();
  MirelGL::MGLWindowsAVIReader reader;
  if (reader.Open(opened, true) != 0 || !reader.HasVideoStream()) return 1;
  MirelGL::MGLImageInfo stream;
  if (reader.GetImageFormat(&stream) != 0) return 1;
  uint64_t n = reader.GetVideoLength();
  if (frameLimit > 0 && uint64_t(frameLimit) < n) n = uint64_t(frameLimit);
  // The whole stream's time, also when the frame limit cuts it.
  SetTotalTime(uint32_t(std::min<uint64_t>(reader.GetVideoDuration(), UINT32_MAX)));
  const uint32_t depth = stream.depth == 24 ? 24 : 32;
  const uint64_t frameBytes =
      uint64_t(std::max(stream.width, 1)) * uint64_t(std::max(stream.height, 1)) * (depth / 8);
  if (frameBytes > kTrustedFrameBytes && !reader.IsCompressed() && fileLength < reader.GetOutputFormat().sizeImage)
    return 1;
  uint64_t madeBytes = 0;
  uint64_t left = byteLimit;
  uintptr_t result = 0;
  for (uint64_t k = 0; k < n; ++k) {
    madeBytes += frameBytes;
    if (madeBytes > kTrustedFrameBytes && fileLength < madeBytes / kFrameBytesPerFileByte) {
      result = 1;
      break;
    }
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(1, stream.width, stream.height, depth, 0);
    if (f == nullptr) {
      result = 1;
      break;
    }
    zglFlipImageRows(f);
    MirelGL::MGLImageInfo target = FrameInfo(f);
    if (reader.ReadFrame(target, f->pixels) != 0) {
      zglDeleteImageBuffer(f);
      result = 1;
      break;
    }
    AddFrame(f);
    AddStep(uint32_t(k));
    if (byteLimit != 0) {
      // The stream's DIB lines, as the decoder delivers them.
      const uint64_t bytes = ((uint64_t(stream.width) * stream.depth + 31) / 8 & ~uint64_t(3)) * uint64_t(stream.height);
      if (bytes >= left) break;
      left -= bytes;
    }
  }
  if (GetFrameCount() == 0) return 1;
  if (result != 0) {
    Rewind();
    return result;
  }
  return Finish(format, bits);
}

uintptr_t ZGLMediaLoader::SaveAVI(const char* name) {
  BeginMediaLibrary();
  struct End {
    ~End() { ZGLMediaLoader::EndMediaLibrary(); }
  } end;
  const ZGL_IMAGE_INFO* shown = GetInfo();
  if (name == nullptr || shown == nullptr) return 1;
  MirelGL::MGLWindowsAVIWriter avi;
  MirelGL::MGLWindowsAVIWriter* writer = &avi;
  if (writer->Open(Wide(name).data()) != 0) return 1;
  // 24- and 32-bit frames go out as they are; the others (palette, grey,
  // 5-5-5) as 32-bit copies: the stream has no palette, and its 16-bit
  // lines would be read as 5-6-5.
  const bool asIs = shown->bitsPerPixel == 24 || shown->bitsPerPixel == 32;
  MirelGL::MGLImageInfo streamFormat = FrameInfo(shown);
  if (!asIs) {
    streamFormat.depth = 32;
    streamFormat.pitchPixel = 4;
    streamFormat.pitchLine = shown->width * 4;
  }
  const uint32_t steps = GetStepCount();
  const uint64_t total = GetTotalTime() ? GetTotalTime() : uint64_t(kDefaultStepMs) * steps;
  if (steps == 0 || total > UINT32_MAX || uint64_t(steps) * kRatePerStep > UINT32_MAX) {
    writer->Close();
    return 1;
  }
  writer->SetVideoTimeBase(uint32_t(total), steps * kRatePerStep);
  if (writer->PrepareVideo(streamFormat, steps, total, nullptr) != 0) {
    writer->Close();
    return 1;
  }
  bool written = true;
  for (uint32_t i = 0; i < steps && written; ++i) {
    const uint32_t frame = GetFrameOfStep(i);
    ZGL_IMAGE_INFO* f = frame < GetFrameCount() ? GetFrameImage(frame) : nullptr;
    // Frames of another geometry do not fit the stream's format.
    if (f == nullptr || f->width != shown->width || f->height != shown->height ||
        f->bitsPerPixel != shown->bitsPerPixel)
      continue;
    if (asIs) {
      written = writer->WriteFrame(FrameInfo(f), f->pixels) == 0;
      continue;
    }
    ZGL_IMAGE_INFO* copy = zglCreateImageBufferView(f, nullptr, 0);  // a 32-bit copy
    written = copy != nullptr && copy->bitsPerPixel == 32 && writer->WriteFrame(FrameInfo(copy), copy->pixels) == 0;
    if (copy) zglDeleteImageBuffer(copy);
  }
  writer->Close();
  // A failed write leaves a cut file: not a saved one.
  return written && !writer->HasWriteFailed() ? 0 : 1;
}
