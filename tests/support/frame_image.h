// A small multi-frame image object for codec tests: one root buffer per
// frame, a selected frame, the duration given at creation, and a count of
// open locks (every test checks that the codec unlocked what it locked).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"

namespace test_support {

// Holds one owned buffer per frame and routes the buffer, info and lock calls to the selected one.
// CreateBuffer must succeed before frames can be selected, locked or read; calling it again
// releases the old frames first. Locks are counted across all frames together, so a balanced codec
// leaves the count at zero.
class FrameImage : public MirelGL::MGLImageObject {
 public:
  FrameImage() = default;
  ~FrameImage() override { Drop(); }

  MirelGL::MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MirelGL::MGLImageInfo& info, uint64_t flags, uint32_t frames, int64_t msec) override {
    Drop();
    ++creates;
    // A request for 0 frames still makes one.
    for (uint32_t i = 0; i < (frames ? frames : 1); ++i) {
      MirelGL::MGLImageBuffer* b = MirelGL::mglAllocateImageBuffer(info, MirelGL::mglMakeBufferFlags(flags));
      if (!b) {
        // A failure part way leaves no frames at all, and the duration keeps its earlier value.
        Drop();
        return 1;
      }
      // Zeroed so that pixels the codec never writes compare the same in every run.
      if (b->pixels) std::memset(b->pixels, 0, size_t(b->info.pitchLine) * size_t(b->info.height));
      m_frames.push_back(b);
    }
    duration = msec;
    return 0;
  }
  uint64_t GetBufferFlags() override { return m_frames.empty() ? 0 : MirelGL::mglGetImageBufferFlags(Current()); }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t msec) override { duration = msec; }
  int32_t GetReferenceRectOfAtlas(MirelGL::MGLImageRect*, uint32_t) override { return 1; }
  uint32_t GetFrameCount() override { return uint32_t(m_frames.size()); }
  int64_t GetTotalTime() override { return duration; }
  int32_t SelectFrame(uint32_t frame, int32_t) override {
    // A refused index leaves the earlier selection in place.
    if (frame >= m_frames.size()) return 1;
    m_selected = frame;
    return 0;
  }
  uint32_t GetSelectedFrame(int32_t* side) override {
    if (side) *side = 0;
    return m_selected;
  }
  MirelGL::MGLImageBuffer* GetBuffer() override { return m_frames.empty() ? nullptr : Current(); }
  int32_t GetImageInfo(MirelGL::MGLImageInfo* info) override {
    if (m_frames.empty()) return 1;
    *info = Current()->info;
    return 0;
  }
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect* rect) override {
    // Failed locks return before the count goes up, so they need no unlock.
    if (m_frames.empty() || !Current()->pixels || failLocks) return nullptr;
    MirelGL::MGLImageBuffer* b = Current();
    MirelGL::MGLImageBuffer view;
    // A null rect locks the whole frame.
    if (!view.InitView(b, rect ? *rect : MirelGL::MGLImageRect(0, 0, b->info.width, b->info.height))) return nullptr;
    *info = view.info;
    ++locks;
    return view.pixels;
  }
  int32_t UnlockBuffer(int32_t) override {
    // An unlock without an open lock is an error and never drives the count below zero.
    if (locks <= 0) return 1;
    --locks;
    return 0;
  }

  MirelGL::MGLImageBuffer* Frame(uint32_t i) { return m_frames[i]; }
  uint8_t* Pixel(uint32_t frame, int32_t x, int32_t y) {
    MirelGL::MGLImageBuffer* b = m_frames[frame];
    // With pitchLine 16 and pitchPixel 4, x = 2, y = 1 gives byte 24; the 64-bit products avoid
    // int32_t overflow.
    return b->pixels + int64_t(b->info.pitchLine) * y + int64_t(b->info.pitchPixel) * x;
  }

  int32_t locks = 0;
  int32_t creates = 0;
  int64_t duration = 0;
  bool failLocks = false;

 private:
  // Needs at least one frame; callers check for that first.
  MirelGL::MGLImageBuffer* Current() { return m_frames[m_selected]; }
  void Drop() {
    for (MirelGL::MGLImageBuffer* b : m_frames) MirelGL::mglReleaseImageBuffer(b);
    m_frames.clear();
    // Keeps the index valid for the next, perhaps shorter, set of frames.
    m_selected = 0;
  }
  std::vector<MirelGL::MGLImageBuffer*> m_frames;
  uint32_t m_selected = 0;
};

}  // namespace test_support
