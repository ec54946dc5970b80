// QMADynamicPlayer: decodes the QMA sound of a ZRI-format file unit by unit
// while the file is read. A preload thread (or, without one, the caller)
// reads the "SoundStm" records ahead into a bounded queue; the stream is
// read cyclically, so after the last unit come the first ones again (their
// first samples counted from 0). Lead units met on the way become key
// points, from which a seek decodes forward to any sample.
//
// Invariants:
//  - the queue holds units in stream order (cyclic) and at most its
//    capacity; the three events mirror it: not-empty, not-full, full;
//  - key points are sorted by first sample: one is added only beyond the
//    last one (FindKeyPoint finds nothing there), so they come in stream
//    order; the last may mark the stream's end (its total samples);
//  - with a thread, only the thread reads the file (seeks go to it by
//    message 0x400, quit by 0x401); the caller decodes the units it pops;
//  - a record shorter than its 8-byte unit header, or a unit of more than
//    kQMAUnitSampleLimit samples, reads as the end of the data: a unit
//    header never sizes a buffer beyond 4 MiB.
//
// Lock order: the player lock is the innermost; nothing waits while it is
// held.
#pragma once
#include <cstdint>

#include "kolmo/qma_codec.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zri_file.h"
#include "zsl/zsl_sync_object.h"
#include "zsl/zsl_thread.h"

class QMADynamicPlayer : public ZSLObject {
  ZSL_DECLARE_CLASS(QMADynamicPlayer, ZSLObject)
 public:
  static constexpr uint32_t kThreadQueue = 8;
  static constexpr uint32_t kCallerQueue = 2;
  // Queue lengths beyond this are refused (units are up to 4 MiB each).
  static constexpr uint32_t kMaxQueue = 256;
  static constexpr uint32_t kSeekMessage = 0x400;
  static constexpr uint32_t kQuitMessage = 0x401;

  class EKeyPoint : public ZSLObject {
   public:
    EKeyPoint(uint32_t first, uint64_t position) : m_nFirstSample(first), m_nPosition(position) {}
    uint32_t m_nFirstSample;
    uint64_t m_nPosition;  // of its record in the stream record
  };

  // One coded unit: its bytes after the unit header, readable as a file.
  class EPreloadBuffer : public EMemoryFile {
   public:
    uint32_t m_nFirstSample = 0;
    QMABlockHeader m_header{};
    bool Holds(uint32_t sample) const {
      return sample >= m_nFirstSample && uint64_t{sample} < uint64_t{m_nFirstSample} + m_header.sampleCount;
    }
  };

  QMADynamicPlayer() = default;
  ~QMADynamicPlayer() override;
  QMADynamicPlayer(const QMADynamicPlayer&) = delete;
  QMADynamicPlayer& operator=(const QMADynamicPlayer&) = delete;

  // The block holding sample (its bytes, and the byte offset of the sample
  // in it), or null; the reading goes on after it.
  virtual void* SeekSound(uint32_t sample, uint32_t* bytes, uint32_t* offset);
  // True when the next unit starts at sample 0.
  virtual bool IsNextUnitAtStart();
  // The next block, or null at the end of the thread or on a damaged unit.
  virtual void* DecodeNextUnit(uint32_t* bytes);
  virtual void* AllocateSoundBuffer(uint32_t bytes);
  virtual void FreeSoundBuffer(void* buffer);
  virtual QMADecoder* CreateDecoder();

  // preload 0: a preload thread and a queue of 8; -1: no thread, a queue of
  // 2; n > 0: a thread and a queue of n. 0, 1, or a message.
  ZSLResult Open(ZSLFileObject* file, int32_t preload);
  void Close();

  ZRIFile& GetZRIFile() { return m_file; }
  uint32_t GetChannelCount() const { return m_file.m_soundInfo.channelCount; }
  uint32_t GetFrequency() const { return m_file.m_soundInfo.samplesPerSecond; }
  uint32_t GetBitsPerSample() const { return m_file.m_soundInfo.bitsPerSample; }
  uint32_t GetTotalSampleCount() const { return m_file.m_soundInfo.sampleCount; }
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  // Without a preload thread: the number of "SoundStm" units the file
  // holds, read by their headers (the reading position is kept). 0 with a
  // thread.
  uint32_t CountUnits();

  // For tests: the queued units' first samples, and the key points.
  uint32_t GetQueuedCount();
  uint32_t GetQueuedFirstSample(uint32_t index);
  uint32_t GetKeyPointCount();
  uint32_t GetKeyPointSample(uint32_t index);

 protected:
  // The next unit from the file at *position (its first sample); the
  // caller adds its count. Null when the stream gives none.
  EPreloadBuffer* ReadNextUnit(uint32_t* position);
  // Enters the next "SoundStm" record and reads its unit header (the
  // record stays entered only for unitEntered).
  enum { unitEntered, unitEnd, unitDamaged };
  int32_t EnterUnit(QMABlockHeader* header, uint64_t* recordPosition, uint64_t* codedBytes);
  bool PushUnit(EPreloadBuffer* unit);
  EPreloadBuffer* PopUnit();
  const EKeyPoint* FindKeyPoint(uint32_t sample);
  void AddKeyPoint(uint32_t sample, uint64_t position);
  void SeekUnit(uint32_t sample, uint32_t* position);
  // Decodes the unit into a new block (null on failure); the unit stays.
  void* DecodeUnit(EPreloadBuffer* unit, uint32_t* bytes);
  void DecodeAndDrop(EPreloadBuffer* unit);
  uint32_t FrameBytes() const { return GetChannelCount() * GetBitsPerSample() / 8; }
  bool HasThread() const { return m_thread.GetHandle() != platform::kNoHandle; }
  void UpdateEventsLocked();
  static uint32_t PreloadThreadProc(ZSLThread* thread, uintptr_t self);

  ZRIFile m_file;
  KolmoDecodeContext* m_pContext = nullptr;
  QMADecoder* m_pDecoder = nullptr;
  ZSLThread m_thread;
  EObjArray<EPreloadBuffer> m_queue;
  uint32_t m_nCapacity = 0;
  ZSLEventObject m_queueFull;
  ZSLEventObject m_queueNotEmpty;
  ZSLEventObject m_queueNotFull;
  uint32_t m_nReadPosition = 0;
  EObjArray<EKeyPoint> m_keyPoints;
  ZSLCriticalSection m_lock;
  bool m_bOpen = false;
};
