// ZRIAnimationPlayer: plays an MZI movie with its sound in a window.
//
// The reader side (ZRIAnimation) decodes frames into image buffers made
// here and hands decoded sound blocks to PushSoundData; the stream side
// (EWaveStreamBuffer) lends those blocks to a sound device, which asks for
// the next one on its own thread. The play loop runs on the caller's
// thread, draws each frame and keeps it in step with the sound clock,
// waiting or skipping ahead to preloaded key frames.
//
// Invariants: the sound queue holds prepared blocks not yet on the device
// and is changed only under the device's lock; "sound playing" is set
// while a block is on the device (and while a seek refills the queue). The
// clock is 64-bit in samples and milliseconds, so long movies keep sync.
// The stop request is the only state another thread writes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "kolmo/zri_animation.h"
#include "legacy/sound/e_wave_out_device.h"
#include "legacy/sound/e_wave_stream_buffer.h"
#include "legacy/window/zgl_draw_image.h"
#include "platform/window.h"

class ZRIAnimationPlayer : public ZRIAnimation, public EWaveStreamBuffer {
 public:
  using ZSLBaseClass = ZRIAnimation;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using ZRIAnimation::operator new;
  using ZRIAnimation::operator delete;

  // Play results and flags.
  static constexpr int32_t kPlayDone = 0, kPlayNoFrame = 1, kPlayStopped = 4;
  static constexpr uint32_t kPlayProcessMessages = 0x1, kPlayNoDrop = 0x4;

  ZRIAnimationPlayer();
  ~ZRIAnimationPlayer() override;

  // Reader hooks.
  ZGL_IMAGE_INFO* CreateImageBuffer(uint32_t format, int32_t width, int32_t height, uint32_t depth) override;
  void DeleteImageBuffer(ZGL_IMAGE_INFO* buffer) override;
  // False without a device, or for channels outside 1 ... 8, bits other
  // than 8 or 16, or a rate of 0.
  bool OpenSoundDevice(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample) override;
  void CloseSoundDevice() override;
  void PushSoundData(void* buffer, uint32_t bytes) override;
  void PlaySound() override;
  void StopSound() override;

  // Stream hooks (the device's thread).
  void OnBufferDone(WAVEHDR* header, const void* data, uint32_t length) override;
  WAVEHDR* GetNextBuffer(EWaveOutDevice* output) override;

  virtual ZSLResult OpenMovie(ZSLFileObject* file, EWaveOutDevice* device, int32_t preloadCount, uint32_t flags);
  virtual int32_t Play(uint32_t lastFrame, platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size,
                       uint32_t flags, ZGLDrawImage* drawImage);
  virtual int32_t PlayToEnd(platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size,
                            uint32_t flags, ZGLDrawImage* drawImage) {
    return Play(GetFrameCount(), window, x, y, size, flags, drawImage);
  }
  virtual void Stop() { m_bStopRequest = true; }
  // A negative frame is frame 0.
  virtual void SetStopFrame(int32_t frame) { m_nStopFrame = frame < 0 ? 0u : static_cast<uint32_t>(frame); }
  virtual int32_t DrawFrame(platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size,
                            ZGLDrawImage* drawImage, const ZGL_IMAGE_INFO* frame, uint32_t waitMs);
  virtual int32_t ProcessMessages();
  virtual int32_t Wait(uint32_t milliseconds);

  // Milliseconds of playback: from the device's position when it has
  // moved, else from the clock since Play started.
  uint64_t GetPlaybackTime();
  void DropQueuedSound();

  // The millisecond clock (the tick count unless a test gives another).
  void SetClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }
  // Frames shown by the last Play, in order (for inspection).
  const std::vector<uint32_t>& ShownFrames() const { return m_shown; }
  uint32_t GetStopFrame() const { return m_nStopFrame; }
  bool IsSoundOpen() const { return GetFormat() != nullptr && m_pDevice != nullptr; }
  uint32_t QueuedSoundCount();

 protected:
  uint32_t Now() const;
  // The device's position since playback began, in samples.
  uint64_t DevicePosition();
  // Starts the first queued block; the device's lock is held.
  void StartFirstLocked();
  const ZGL_IMAGE_INFO* CurrentFrameBuffer() const;

  EWaveOutDevice* m_pDevice = nullptr;
  std::vector<WAVEHDR*> m_queue;
  uint32_t m_nStartTime = 0;
  uint32_t m_nStopFrame = 0;
  uint64_t m_nSoundBase = 0;
  uint64_t m_nPositionOrigin = 0;  // the device's position when playback began
  uint64_t m_nSamplesWritten = 0;
  std::atomic<bool> m_bPlaying{false};
  std::atomic<bool> m_bStopRequest{false};
  std::function<uint32_t()> m_clock;
  std::vector<uint32_t> m_shown;
};
