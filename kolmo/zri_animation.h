// ZRIAnimation: the old layer's reader of MZI movies and multi-frame ZRI
// files (zri_records.h) through ZRIFile, decoding with KolmoDecoder and
// QMADecoder.
//
// Records of "Stream  " are read ahead into preload buffers (memory files
// holding one record body), by a preload thread (preload count > 0) or on
// the caller's thread. Sound blocks are decoded as they are read and handed
// to PushSoundData; frames and palettes are queued. Frame and sound key
// points ({frame, sound position, container position} and {sound position,
// frame, container position}) are noted as records are read, so seeks can
// jump back to key frames.
//
// Image buffers: 0 and 1 hold the two newest reference frames
// (alternating, currentBuffer the newest), 2 the bidirectional frame, 3 and
// 4 the smoothed display copies of 0 and 1; lossless movies have 0 and 1
// only. Lossy movies store each bidirectional frame before the reference
// frame after it: the reader takes that reference first (reorderCount
// counts the bidirectional frames left in front of it), so R0 B1 B2 R3 is
// decoded R0 R3 B1 B2 and the shown frame runs one reference behind the
// newest decoded one.
//
// Limits kept against damaged files: a record body is read only when the
// file holds it and it is at most kMaxRecordBytes; a sound block decodes
// at most kMaxSoundBlockSamples frames; image buffers hold at most
// kMaxImageBytes; preload counts beyond kMaxPreload fail the open; key
// points reserve no more than the file can hold records for. Seek targets
// are clamped below the frame count and a forward scan wraps at most once.
//
// Threads: the caller's and the preload thread. `lock` guards the queue
// and the key points; the container, the contexts, the decoders, the image
// buffers and the read counters belong to the preload thread while it
// runs: the caller reaches them only through posted seeks, waiting for
// their event.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_decoder.h"
#include "kolmo/qma_codec.h"
#include "zsl/e_memory_file.h"
#include "zsl/zri_file.h"
#include "zsl/zsl_thread.h"

class ZRIAnimation : public ZSLObject {
  ZSL_DECLARE_CLASS(ZRIAnimation, ZSLObject)
 public:
  static constexpr uint32_t kDefaultPreload = 30;
  static constexpr uint32_t kMaxPreload = 4096;
  static constexpr uint64_t kMaxRecordBytes = 0x10000000;
  // The longest block a writer makes (64 MiB of 16-bit stereo).
  static constexpr uint32_t kMaxSoundBlockSamples = kQMAUnitSampleLimit;
  static constexpr uint64_t kMaxImageBytes = 0x4000000;
  static constexpr uint32_t kMaxSkippedRecords = 1024;
  enum : int32_t { kindNone = -1, kindKey = 0, kindForward = 1, kindBidirectional = 2 };

  class EKeyPoint {
   public:
    uint32_t key;       // frame index / sound position
    uint32_t other;     // sound position / frame index
    uint64_t position;  // container position inside "Stream  "
  };

  class EPreloadBuffer : public EMemoryFile {
   public:
    uint32_t frameIndex = 0;
    char tag[8] = {};
    bool Is(const char* t) const;
  };

  ZRIAnimation();
  ~ZRIAnimation() override;

  // Hooks, in slot order.
  virtual ZGL_IMAGE_INFO* CreateImageBuffer(uint32_t format, int32_t width, int32_t height, uint32_t depth);
  virtual void DeleteImageBuffer(ZGL_IMAGE_INFO* buffer);
  virtual KolmoDecoder* CreateImageDecoder();
  virtual QMADecoder* CreateSoundDecoder();
  virtual bool OpenSoundDevice(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample);
  virtual void CloseSoundDevice();
  virtual void PushSoundData(void* buffer, uint32_t bytes);
  virtual void* AllocateSoundBuffer(uint32_t bytes);
  virtual void DeleteSoundBuffer(void* buffer);
  virtual void PlaySound();
  virtual void StopSound();

  // 0, 1, or one of the two message texts.
  ZSLResult Open(ZSLFileObject* file, int32_t preloadCount, uint32_t flags);
  void Close();
  ZSLResult AdvanceFrames(uint32_t skip);
  ZSLResult SeekToFrame(uint32_t frame);

  uint32_t GetCurrentFrameIndex() const { return m_nCurrentFrame; }
  // True when the last AdvanceFrames found no further frame to show (the
  // stream ended before the header's frame count); the last frame of a
  // lossy movie is still shown by the call that reaches the end.
  bool RanOutOfFrames() const { return m_bRanOut; }
  const ZGL_IMAGE_INFO* GetCurrentImage() const;
  const uint32_t* GetCurrentPalette() const;
  uint32_t GetKeyFrameInterval() const { return m_file.m_fileHeader.keyFrameInterval; }
  uint32_t GetFrameCount() const { return m_file.m_fileHeader.frameCount; }
  uint32_t GetTotalTime() const { return m_file.m_fileHeader.totalTime; }
  bool IsKeyFrame(uint32_t frame) const;
  uint32_t FrameToTime(uint32_t frame) const;
  uint32_t TimeToFrame(uint32_t ms) const;
  int32_t GetFrameKind(const EPreloadBuffer* buffer) const;
  uint32_t GetSkippableFrames(uint32_t ms);
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  // State for inspection.
  uint32_t PreloadLimit() const { return m_nPreloadLimit; }
  bool HasThread() const { return m_pThread != nullptr; }
  int32_t ReorderCount() const { return m_nReorderCount; }
  uint32_t BufferCount() const;
  int32_t BufferFrame(uint32_t i) const { return i < 5 ? m_bufferFrame[i] : -1; }
  const ZGL_IMAGE_INFO* Buffer(uint32_t i) const { return i < 5 ? m_buffers[i] : nullptr; }
  size_t SoundKeyPointCount();
  size_t FrameKeyPointCount();
  const ZRIFile& File() const { return m_file; }

 protected:
  bool m_bLineOrder = false;
  bool m_bSoundReady = false;
  std::atomic<bool> m_bSoundPlaying{false};
  ZRIFile m_file;
  uint32_t m_nDecodeFlags = 0;

 private:
  class PreloadThread : public ZSLThread {
   public:
    ~PreloadThread() override { WaitUntilThreadEnds(); }
  };
  static uint32_t PreloadThreadProc(ZSLThread* thread, uintptr_t self);

  bool Lossy() const { return m_file.m_imageInfo.transformation != Kolmo::kZRITransformLossless; }
  bool OnThread() const;
  EPreloadBuffer* ReadNextRecord();
  void QueueBuffer(EPreloadBuffer* buffer);
  EPreloadBuffer* TakeNextBuffer();
  // The first queued buffer that is not a bidirectional frame (any in
  // lossless movies), taken out; null when none.
  EPreloadBuffer* TakeReference();
  void ApplyRecord(EPreloadBuffer* buffer);
  ZSLResult DecodeFrame(EPreloadBuffer* buffer, uint32_t extraFlags);
  ZSLResult SeekToBeginning();
  ZSLResult SeekToKeyFrame(uint32_t frame);
  ZSLResult PostSeek(uint32_t message, uint32_t value);
  void SeekSound(uint32_t frame);
  void AddFrameKeyPoint(uint32_t frame, uint32_t sound, uint64_t position);
  void AddSoundKeyPoint(uint32_t sound, uint32_t frame, uint64_t position);
  // After a frame record: the key point of the next frame when it is a key
  // frame.
  void NoteFrameRead();
  // Reads a sound block's header and decodes or skips it; the container
  // stands inside the record.
  void ReadSoundBlock(uint64_t position, bool decode, uint32_t cutFrom);
  void EmptyQueue();
  void RefillQueue();

  KolmoDecodeContext* m_pImageContext = nullptr;
  KolmoDecodeContext* m_pSoundContext = nullptr;
  KolmoDecoder* m_pImageDecoder = nullptr;
  QMADecoder* m_pSoundDecoder = nullptr;
  uint32_t m_nCurrentFrame = 0;
  uint32_t m_nCurrentBuffer = 0;
  bool m_bRanOut = false;
  int32_t m_nReorderCount = -1;
  ZGL_IMAGE_INFO* m_buffers[5] = {};
  int32_t m_bufferFrame[5] = {-1, -1, -1, -1, -1};
  PreloadThread* m_pThread = nullptr;
  uint32_t m_nReadCounter = 0;
  uint32_t m_nSoundCounter = 0;
  // The sample playback started at: blocks read ahead before it are not handed on.
  uint32_t m_nSoundCut = 0;
  std::atomic<bool> m_bEndReached{false};
  std::atomic<bool> m_bThreadStarted{false};
  uint32_t m_nPreloadLimit = 0;
  std::vector<EPreloadBuffer*> m_queue;
  ZSLEventObject m_queueNotEmpty;
  ZSLEventObject m_queueHasRoom;
  std::vector<EKeyPoint> m_frameKeyPoints;
  std::vector<EKeyPoint> m_soundKeyPoints;
  ZSLCriticalSection m_lock;
  ZSLResult m_nPostedResult = 0;
};
