// EWaveMixingServer: an EWaveOutDevice that plays any number of streams at
// once by mixing them in software into one PCM output (1 or 2 channels, 8
// or 16 bits). Streams talk to it through the device's operations, so a
// sound plays unchanged on either. Modes: waveOut (Open: the two blocks
// queued alternately on the device, the clock their completions plus the
// tick count), stream output (blocks appended to the caller's
// EStreamBuffer, the clock driven by RenderFrames) and timer output (the
// same into an internal buffer that is thrown away, on a clock thread).
//
// Blocks: two mixing blocks of bufferMs x rate / 1000 frames rounded up to
// 4096; block `current` is the one playing, its frames before `consumed`
// are heard. Each block's mixed count says how many frames from its start
// hold the finished mix. A channel's start frame is the output frame its
// sample 0 plays at.
//
// One lock (the device's) guards the channel list, the blocks, the counters,
// the header registry and every channel. Streams are called back
// (GetNextBuffer, OnBufferDone) with it held.
#pragma once
#include <cstdint>

#include "legacy/sound/e_wave_mixer_channel.h"
#include "legacy/sound/e_wave_out_device.h"
#include "zsl/e_stream_buffer.h"

class EWaveMixingServer : public EWaveOutDevice {
  ZSL_DECLARE_CLASS(EWaveMixingServer, EWaveOutDevice)
 public:
  // The lead of PlayBuffer and the mixing look-ahead, in milliseconds.
  static constexpr uint32_t kPlayLeadMs = 66;
  static constexpr uint32_t kMixAheadMs = 33;

  EWaveMixingServer() = default;
  ~EWaveMixingServer() override;

  // DirectSound mode: one looping platform sound buffer of two blocks per
  // channel, no software mixing; the timer refills the halves.
  ZSLResult OpenDirectSound(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels, uint32_t bits);
  bool IsDirectSound() const { return m_mode == Mode::kDirectSound; }
  // The volume and pan (hundredths of decibels) of gains left and right.
  static void DirectSoundVolume(double left, double right, int32_t* volume, int32_t* pan);
  // waveOut mode on the platform device.
  ZSLResult Open(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels, uint32_t bits);
  ZSLResult OpenStreamOutput(EStreamBuffer* output, uint32_t bufferMs, uint32_t periodMs, uint32_t rate,
                             uint32_t channels, uint32_t bits);
  ZSLResult OpenTimerOutput(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels, uint32_t bits);

  void Close() override;
  WAVEHDR* AllocateBuffer(EWaveStreamBuffer* stream, void* data, uint32_t length) override;
  ZSLResult FreeBuffer(WAVEHDR* header) override;
  ZSLResult PlayBuffer(EWaveStreamBuffer* stream, WAVEHDR* header) override {
    return PlayBufferWithLead(stream, header, kPlayLeadMs);
  }
  ZSLResult StopStream(EWaveStreamBuffer* stream) override;
  ZSLResult PauseStream(EWaveStreamBuffer* stream) override;
  ZSLResult RestartStream(EWaveStreamBuffer* stream) override;
  ZSLResult PauseDevice() override;
  ZSLResult RestartDevice() override;
  uint64_t GetPlayingPosition(EWaveStreamBuffer* stream) override;
  ZSLResult SetVolume(const uint32_t* pair) override;
  ZSLResult SetStreamVolume(EWaveStreamBuffer* stream, const float* pair) override;
  uint32_t TaskLoop() override;
  void OnBufferDone(WAVEHDR* header) override;
  // One mixing step (a timer tick).
  virtual void UpdateMixing();

  ZSLResult PlayBufferWithLead(EWaveStreamBuffer* stream, WAVEHDR* header, uint32_t leadMs);
  // Stream output mode: the output clock advances by frames; 1 in any other mode.
  ZSLResult RenderFrames(uint32_t frames);

  uint32_t GetBlockLength() const { return m_nBlockLength; }
  uint32_t GetMixingPeriod() const { return m_nPeriodMs; }
  uint64_t GetPlayedFrames() const { return m_nPlayedFrames; }
  WAVE_MIXER_CHANNEL* FindChannel(EWaveStreamBuffer* stream) const;
  uint32_t GetChannelCount() const { return m_channels.GetCount(); }
  // A channel being deleted leaves the list.
  void ForgetChannel(WAVE_MIXER_CHANNEL* channel);

 protected:
  enum class Mode { kClosed, kWaveOut, kDirectSound, kStreamOutput, kTimerOutput };

  // Checks the request and fills the output format; 0 or a message.
  static ZSLResult MakeFormat(uint32_t rate, uint32_t channels, uint32_t bits, WAVEFORMATEX* format);
  // Block length and buffers for the open format.
  ZSLResult MakeBlocks(uint32_t bufferMs, uint32_t periodMs);
  // The same under the lock, left again before a failure closes the server
  // (closing joins the task thread, which takes the lock on every tick).
  bool MakeBlocksLocked(uint32_t bufferMs, uint32_t periodMs);
  ZSLResult OpenCommon(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels, uint32_t bits);
  // A refused request's message, or 0 once the open mode is closed (the
  // lock not held: the threads of the mode are joined).
  ZSLResult CloseForOpen(uint32_t bufferMs, uint32_t rate, uint32_t channels, uint32_t bits);
  void FreeBlocks();
  // A frame offset into the current block.
  uint32_t GetWritePosition(uint32_t leadMs) const;
  void MixBlock(uint32_t block, int64_t frames);
  void FlushBlock();
  // Renders and mixes channel into block between frames from and to.
  void CatchUp(WAVE_MIXER_CHANNEL* channel, uint32_t block, uint32_t from, uint32_t to);
  // Rewrites the channel's not yet played frames from volume from to volume to.
  void Remix(WAVE_MIXER_CHANNEL* channel, const float* from, const float* to);
  // The same for volumes the mix applies as they stand (within unity).
  void RemixApplied(WAVE_MIXER_CHANNEL* channel, const float* from, const float* to);
  // Reports and frees marked played headers, marks those now heard.
  void ServicePlayed(WAVE_MIXER_CHANNEL* channel);
  void Advance(uint32_t frames);
  void ReleaseHeaderReported(WAVE_MIXER_CHANNEL* channel, WAVEHDR* header);
  // Reports heard headers of a DirectSound channel; a dry one leaves the list.
  void ServiceDirectSoundChannel(WAVE_MIXER_CHANNEL* channel);
  static uint32_t MixingThreadProc(void* server);
  uint32_t MixingLoop();

  Mode m_mode = Mode::kClosed;
  uint32_t m_nBlockLength = 0;
  uint64_t m_nPlayedFrames = 0;
  uint32_t m_nCurrentBlock = 0;
  uint32_t m_nBlockStartTime = 0;
  uint32_t m_nPauseTime = 0;
  uint8_t* m_pBlock[2] = {nullptr, nullptr};
  WAVEHDR m_blockHeader[2];
  uint32_t m_nMixedFrames[2] = {0, 0};
  uint32_t m_nPeriodMs = kMixAheadMs;
  EStreamBuffer* m_pOutput = nullptr;
  uint32_t m_nConsumedFrames = 0;
  bool m_fDevicePaused = false;
  uint8_t m_fOwnsOutput = 0;
  platform::Handle m_hMixingThread = platform::kNoHandle;
  uint32_t m_dwMixingThreadId = 0;
  platform::Handle m_hMixingStarted = platform::kNoHandle;
  EPtrObjArray<WAVE_MIXER_CHANNEL> m_channels;
};
