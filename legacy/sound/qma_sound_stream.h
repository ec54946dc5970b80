// QMASoundStream: an EWaveSound whose sound is the QMA stream of a ZRI
// file, decoded by its QMADynamicPlayer. Mode 0 streams from the file (a
// preload thread reads ahead), mode 1 from a copy of the file in memory,
// mode 2 decodes everything at Open and plays as an EWaveSound. The file's
// description gives the loop points ("rewind-point", "end-loop-point", or
// "a,b" in "rewind-point").
//
// Invariants:
//  - while streaming, every decoded piece lent to the output is a copy on
//    the engine heap listed in the block table (sorted by address) until
//    its OnBufferDone; the released event is set exactly while the table is
//    empty;
//  - Stop, Close and the destructor free nothing an output may still read:
//    they stop the stream and wait until every lent piece has come back
//    (the outputs return all of them on StopStream);
//  - lock order as in EWaveSound: the output's lock, then the sound lock;
//    the player's lock is innermost.
#pragma once
#include <cstdint>
#include <vector>

#include "legacy/sound/e_wave_sound.h"
#include "legacy/sound/qma_dynamic_player.h"

class QMASoundStream : public EWaveSound {
  ZSL_DECLARE_CLASS(QMASoundStream, EWaveSound)
 public:
  enum : int32_t { modeStreamFile = 0, modeStreamMemory = 1, modeDecoded = 2 };
  // Mode 2 data above this many bytes is refused.
  static constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 31;

  explicit QMASoundStream(EWaveOutDevice* output = nullptr);
  ~QMASoundStream() override;

  WAVEHDR* GetNextBuffer(EWaveOutDevice* output) override;
  void OnBufferDone(WAVEHDR* header, const void* data, uint32_t length) override;
  ZSLResult ShareSound(EWaveSound* other) override;
  ZSLResult PlayFrom(int32_t loopStart, bool loop, platform::Handle endEvent, uint32_t leadMs,
                     uint32_t start) override;
  ZSLResult PlayRange(uint32_t start, int32_t end, bool loop, int32_t loopStart) override;
  ZSLResult Stop() override;

  // 0 or a message.
  ZSLResult Open(ZSLFileObject* file, int32_t mode);
  void Close();

  int32_t GetMode() const { return m_nMode; }
  uint32_t GetRewindPoint() const { return m_nRewindPoint; }
  uint32_t GetEndLoopPoint() const { return m_nEndLoopPoint; }
  uint32_t GetLentBlockCount();
  const EMemoryFile* GetMemoryFile() const { return m_pMemoryFile; }
  QMADynamicPlayer& GetPlayer() { return m_player; }

 private:
  // The player on file (preload as QMADynamicPlayer::Open), loop points and
  // format from it; 0 or the open message.
  ZSLResult OpenPlayer(ZSLFileObject* file, int32_t preload);
  ZSLResult DecodeWhole();
  // Ends the streaming part: stops, waits for the lent pieces, closes the
  // player and drops the memory file and the duplicate.
  void CloseStreaming();
  // A copy of bytes [offset, offset + length) of block, listed as lent (the
  // block is freed); null when out of memory. Sound lock held.
  uint8_t* LendCopy(void* block, uint32_t offset, uint32_t length);
  bool IsStreaming() const { return m_nMode != modeDecoded; }
  uint32_t FrameBytes() const { return GetFormat() ? GetFormat()->nBlockAlign : 0; }
  void WaitForReleased();

  QMADynamicPlayer m_player;
  EMemoryFile* m_pMemoryFile = nullptr;
  uint8_t* m_pFileBytes = nullptr;  // mode 1: the file's bytes, counted
  ZSLFileObject* m_pDuplicate = nullptr;  // a shared stream's source, owned
  uint32_t m_nRewindPoint = 0;
  uint32_t m_nEndLoopPoint = 0;
  ZSLEventObject m_released;
  std::vector<uint8_t*> m_lent;  // sorted by address
  int32_t m_nMode = modeDecoded;
};
