// EWaveSound: a sound held in memory (read from a RIFF WAVE file, copied,
// attached or shared) that plays once or looped through one output; and
// E3DSoundEffect, whose left and right volumes follow a position in space.
//
// Play state: the read position is the next sample handed out; a pass runs
// from pass start to end, then (looping) from loop start to end again.
// Loop start < end always holds while the loop flag is set (a range that is
// not one plays without loop). Samples before the pass sum the completed
// passes, so a position from the output maps back into the sound.
//
// Data: bytes a sound read or copied are counted; ShareSound takes a
// count, so a sound that shares them plays on after the other's Release.
// Attached bytes stay the caller's.
//
// Lock order: an output's lock, then the sound lock; never two sound locks. Outputs call
// GetNextBuffer and OnBufferDone holding their own lock; so the sound never
// calls into its output while it holds the sound lock, except from inside
// those call-backs (where the output's lock is held already).
#pragma once
#include <cstdint>

#include "legacy/sound/e_wave_out_device.h"
#include "zsl/zsl_file_object.h"

class EWaveSound : public EWaveStreamBuffer {
  ZSL_DECLARE_CLASS(EWaveSound, EWaveStreamBuffer)
 public:
  static constexpr uint32_t kPieceSamples = 4096;
  static constexpr uint32_t kPlayLeadMs = 33;

  explicit EWaveSound(EWaveOutDevice* output = nullptr) : m_pOutput(output) {}
  ~EWaveSound() override;

  WAVEHDR* GetNextBuffer(EWaveOutDevice* output) override;
  void OnBufferDone(WAVEHDR* header, const void* data, uint32_t length) override;

  virtual ZSLResult Release();
  virtual ZSLResult ShareSound(EWaveSound* other);
  virtual ZSLResult Play(bool loop, platform::Handle endEvent);
  virtual ZSLResult PlayLoop(int32_t loopStart, bool loop, platform::Handle endEvent);
  virtual ZSLResult PlayFrom(int32_t loopStart, bool loop, platform::Handle endEvent, uint32_t leadMs, uint32_t start);
  virtual ZSLResult PlayRange(uint32_t start, int32_t end, bool loop, int32_t loopStart);
  virtual ZSLResult Stop();
  virtual ZSLResult Pause();
  virtual ZSLResult Restart();
  virtual ZSLResult SetLoop(int32_t loopStart, int32_t end, bool loop);
  virtual ZSLResult GetVolume(float* left, float* right);
  virtual ZSLResult SetVolume(float left, float right);

  // A failed read leaves the sound empty.
  ZSLResult ReadWaveFile(ZSLFileObject* file);
  ZSLResult WriteWaveFile(ZSLFileObject* file);
  ZSLResult SetWaveData(const WAVEFORMATEX* format, const void* data, uint32_t length);
  ZSLResult AttachWaveData(const WAVEFORMATEX* format, void* data, uint32_t length);
  void SetDevice(EWaveOutDevice* output);
  EWaveOutDevice* GetDevice() const { return m_pOutput; }
  // The end of playback posts message (this sound, param) to window on thread.
  void SetNotification(uint32_t threadId, void* window, uint32_t message, intptr_t param);

  uint32_t GetPlayingPosition();
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  bool IsPlaying() const { return m_fPlaying != 0; }
  bool IsLooping() const { return m_fLoop != 0; }
  uint32_t GetDataLength() const { return m_nDataLength; }
  const uint8_t* GetData() const { return m_pData; }
  bool OwnsData() const { return m_fOwnsData != 0; }
  uint32_t GetSampleCount() const;
  uint32_t GetLoopStart() const { return m_nLoopStart; }
  uint32_t GetLoopEnd() const { return m_nLoopEnd; }
  uint32_t GetPieceSamples() const { return m_nPieceSamples; }

 protected:
  // Sound bytes counted by the sounds that hold them: made with a count of
  // one, freed by the last drop (null is ignored); null when out of memory.
  static uint8_t* NewSharedBytes(uint64_t bytes);
  static void RetainSharedBytes(uint8_t* bytes);
  static void DropSharedBytes(uint8_t* bytes);
  ZSLResult ReadWaveChunks(ZSLFileObject* file);
  // Keeps start < end for a loop; else the loop flag is cleared.
  void SetLoopRange(int32_t loopStart, uint32_t end, bool loop);
  // A playing sound stops before it plays anew (the sound lock not held).
  void StopForPlay();
  // Plays the first header (the sound lock not held).
  ZSLResult PlayFirst(WAVEHDR* header, uint32_t leadMs);

  EWaveOutDevice* m_pOutput;
  platform::Handle m_hEndEvent = platform::kNoHandle;
  uint32_t m_dwNotifyThread = 0;
  void* m_hNotifyWindow = nullptr;
  uint32_t m_nNotifyMessage = 0;
  intptr_t m_nNotifyParam = 0;
  uint8_t m_fPlaying = 0;
  uint8_t m_fEnded = 0;
  uint8_t m_fLoop = 0;
  uint8_t m_fOwnsData = 0;
  // The data is another sound's, counted (it stays while this holds it).
  uint8_t m_fSharesData = 0;
  // Set by a stop until the next play: no further piece is handed out.
  uint8_t m_fStopped = 0;
  uint32_t m_nDataLength = 0;
  uint8_t* m_pData = nullptr;
  // Bytes the "fmt " chunk is written with: the file's own count when
  // read, else 16 for PCM and 18 + cbSize for others.
  uint32_t m_nFileFormatSize = 0;
  uint32_t m_nLoopStart = 0;
  uint32_t m_nLoopEnd = 0;
  uint32_t m_nReadPosition = 0;
  uint32_t m_nPieceSamples = kPieceSamples;
  uint32_t m_nPassStart = 0;
  WAVEHDR* m_pCurrentHeader = nullptr;
  uint64_t m_nSamplesBeforePass = 0;
  ZSLCriticalSection m_lock;
};

class E3DSoundEffect : public EWaveSound {
  ZSL_DECLARE_CLASS(E3DSoundEffect, EWaveSound)
 public:
  struct Vector {
    float x, y, z;
  };
  explicit E3DSoundEffect(EWaveOutDevice* output = nullptr) : EWaveSound(output) {}

  // Below zero or no number: ignored (it would turn the gains negative or
  // make them numbers of nothing).
  void SetReferenceDistance(double distance) {
    if (distance >= 0) m_dReferenceDistance = distance;
  }
  void SetPosition(const Vector& position, bool updateMotion);
  void SetMotion(const Vector& motion) { m_motion = motion; }
  // Left and right gains from the position; 0.
  ZSLResult UpdateEffect();
  const Vector& GetPosition() const { return m_position; }
  const Vector& GetMotion() const { return m_motion; }

 private:
  double m_dReferenceDistance = 1.0;
  Vector m_position{0, 0, 0};
  Vector m_motion{0, 0, 0};
};
