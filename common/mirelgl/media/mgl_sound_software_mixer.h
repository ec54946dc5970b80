// MirelGL::MGLSoundSoftwareMixer: combines input lines into one PCM stream
// in its own format. It has no thread: its owner calls Mix at its own pace
// and reads the mixed bytes with ReadOutput.
//
// The lock (recursive) guards the line list and the output queue. Mix holds
// it while it calls each line's Read, and a line takes its own lock inside
// Read: always the mixer's lock first. A line may leave the list (or leave
// another line) from inside its Read; lines added during a Mix join the
// next one. The mixer neither owns its lines nor refers to them: a line
// removes itself before it goes away.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLSoundMixerInputInterface {
 public:
  virtual ~MGLSoundMixerInputInterface() = default;
  // The format of the bytes Read delivers.
  virtual const MGLSoundFormat* GetFormat() = 0;
  // Fills up to bytes bytes; returns how many were written.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
};

// Work arrays of one Mix call, shared by its lines; they only grow.
struct MGLSoundMixScratch {
  MSystem::SArray<int16_t> converted;  // the line in 16 bits
  MSystem::SArray<int16_t> mapped;     // in the output's channels
  MSystem::SArray<int16_t> resampled;  // at the output's length
  MSystem::SArray<int16_t> output;     // 16-bit image of a non-16-bit block
  MSystem::SArray<uint8_t> raw;        // a line's bytes as read
};

// Adds inFrames frames of in (inFmt) into outFrames frames of out (outFmt)
// with 16-bit saturation, converting, remapping and stretching as needed;
// a non-16-bit output block is rounded to 16-bit precision. Returns
// outFrames.
uint32_t MixInput(MGLSoundMixScratch& scratch, const MGLSoundFormat& outFmt, void* out, uint32_t outFrames,
                  const MGLSoundFormat& inFmt, const void* in, uint32_t inFrames);

class MGLSoundSoftwareMixer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSoundSoftwareMixer, MSystem::SObject)
 public:
  // Blocks above this many bytes are not mixed (a Mix call far too long).
  static constexpr uint64_t kMaxBlockBytes = 0x10000000;

  MGLSoundSoftwareMixer() = default;
  ~MGLSoundSoftwareMixer() override;

  // No lock: called before the first Mix.
  void SetFormat(const MGLSoundFormat& format) { m_format = format; }
  MGLSoundFormat* GetFormat() { return &m_format; }
  // Appends the line unless it is already there.
  void AddInput(MGLSoundMixerInputInterface* line);
  // Removes every occurrence.
  void RemoveInput(MGLSoundMixerInputInterface* line);
  // Mixes milliseconds x frequency / 1000 frames of every line into one
  // block appended to the output queue (silence where no line plays).
  void Mix(uint32_t milliseconds);
  uint32_t GetOutputLength();
  uint32_t ReadOutput(void* buffer, uint32_t bytes);

  uint32_t GetInputCount();

 private:
  MGLSoundFormat m_format = {};
  MSystem::SQueueBuffer m_output;
  MSystem::SPointerArray<MGLSoundMixerInputInterface> m_lines;
  MSystem::SCriticalSection m_lock;
};

}  // namespace MirelGL
