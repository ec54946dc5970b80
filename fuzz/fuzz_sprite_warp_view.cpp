// The mesh warp filter's and the multi-view secondary buffer's records.
// Input: a byte choosing the reader (even: the mesh warp filter, odd: the
// secondary buffer), then the record. A filter that loads runs a frame tick
// and draws into a small target (small grids only, to keep each run
// short); whatever loads is duplicated, saved and loaded again (a filter
// must load its own record and save the same bytes again). Buffer
// records whose images would take more than kImageBudget bytes are passed
// over: the reader accepts images far larger than a fuzzing run's memory.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"
#include "support/memory_file.h"
#include "system/s_system.h"

namespace {

// One render device for the whole run, as a program keeps its own.
MirelGL::S3DRenderContext* g_context = nullptr;

constexpr uint64_t kImageBudget = uint64_t(256) << 10;

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes the buffer record's images would take (0 when it is too short
// to tell: the reader fails it anyway).
uint64_t RecordImageBytes(const uint8_t* p, size_t size) {
  if (size < 4) return 0;
  const uint32_t flagWord = Word(p);
  const bool wide = flagWord & MirelGL::MGLSprite::Buffer::kStreamFlagWideFlags;
  if (size < (wide ? 36u : 32u)) return 0;
  uint64_t flags = Word(p + 12);
  const uint8_t* q = p + 16;
  if (wide) flags |= uint64_t(Word(q)) << 32, q += 4;
  const uint32_t format = Word(q), depth = Word(q + 4);
  // The left-eye image may be made again at the size stored after it.
  const size_t extra = wide ? 36u : 32u;
  if (size >= extra + 12) {
    const uint64_t left = MirelGL::MGLSprite::Buffer::BufferBytes(int32_t(Word(p + extra + 4)),
                                                                  int32_t(Word(p + extra + 8)), format, depth,
                                                                  flags, false, false);
    if (left > kImageBudget) return UINT64_MAX;
  }
  using Buffer = MirelGL::MGLSprite::Buffer;
  return Buffer::BufferBytes(int32_t(Word(q + 8)), int32_t(Word(q + 12)), format, depth, flags,
                             flagWord & Buffer::kStreamFlagDepth, flagWord & Buffer::kStreamFlagStereo);
}

// The record written again is read back only within the budget as well: a
// buffer whose images were refused may save a size it never had.
template <class T>
void RoundTrip(T& object, bool buffer) {
  MirelGL::MGLObject* copy = object.Duplicate();
  test_support::MemoryFile out;
  out.capacity = 1u << 24;
  if (object.WriteData(&out) == 0) {
    const std::vector<uint8_t> bytes = out.Contents();
    if (!buffer || RecordImageBytes(bytes.data(), bytes.size()) <= kImageBudget) {
      test_support::MemoryFile again(bytes);
      T reread;
      const ZSLResult read = reread.ReadData(&again);
      // A filter reads back whatever it saved, and saves it the same again.
      if (!buffer) {
        if (read != 0) std::abort();
        test_support::MemoryFile second;
        second.capacity = out.capacity;
        if (reread.WriteData(&second) != 0 || second.Contents() != bytes) std::abort();
      }
    }
  }
  delete copy;
}

}  // namespace

// Freed images would otherwise wait in the sanitizer's quarantine (256 MB
// by default), and the free lists of every image size the run meets keep
// their memory: both count against the run's memory limit.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=500";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  g_context = new MirelGL::S3DRenderContext(MirelGL::S3DRenderContext::NewRenderContext(1), true);
  std::atexit([] {
    delete g_context;
    MSystem::Finalize();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data + 1, data + size));
  if ((data[0] & 1) == 0) {
    MirelGL::MGLSpriteFilterMeshWarp filter;
    if (filter.ReadData(&in) != 0) return 0;
    filter.UpdateFilter(nullptr, 16);
    if (int64_t(filter.GetColumns()) * filter.GetRows() <= 256) {
      MirelGL::MGLImage image, target;
      if (image.CreateImage(8, 8, MirelGL::formatARGB, 32, 0) == 0 &&
          target.CreateImage(16, 16, MirelGL::formatARGB, 32, 0) == 0) {
        MirelGL::S3DRenderContext& context = *g_context;
        if (context.AttachTargetImage(&target, nullptr, nullptr) == 0) {
          filter.Draw(&context, MirelGL::MGLPaintParam(), &image);
          context.Finish();
          context.DetachTargetImage();
        }
        filter.ApplyFilter(&context, &image);
        context.Finish();
      }
    }
    RoundTrip(filter, false);
  } else {
    if (RecordImageBytes(data + 1, size - 1) > kImageBudget) return 0;
    MirelGL::MGLSpriteMultiView::SecondaryBuffer buffer;
    if (buffer.ReadData(&in) != 0) return 0;
    RoundTrip(buffer, true);
  }
  return 0;
}
