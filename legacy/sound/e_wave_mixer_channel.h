// WAVE_MIXER_CHANNEL: one stream's state in a mixing server. It belongs to
// its stream (EWaveStreamBuffer::m_pMixerChannel), which deletes it when it
// goes or changes format; a server only lists it while it plays, and a
// channel deleted while listed leaves its server's list first.
//
// Frames: the channel renders output frames (the server's format) from the
// stream's headers, resampling from the channel rate; compressed data goes
// through the platform audio converter to 16-bit PCM first. What it adds to
// each mixing block, before gain, is kept in that block's copy buffer so a
// pause or a volume change can rewrite the frames not yet played.
#pragma once
#include <cstdint>

#include "legacy/sound/e_wave_stream_buffer.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_result.h"

class EWaveMixingServer;

namespace platform {
struct AudioConverter;
struct AudioBuffer;
}

struct WAVE_MIXER_CHANNEL {
  WAVE_MIXER_CHANNEL() = default;
  ~WAVE_MIXER_CHANNEL();
  WAVE_MIXER_CHANNEL(const WAVE_MIXER_CHANNEL&) = delete;
  WAVE_MIXER_CHANNEL& operator=(const WAVE_MIXER_CHANNEL&) = delete;

  // Sets the channel up for a stream of server, first playing header; 0 or
  // a message (the stream has no format, the converter refuses it).
  ZSLResult Initialize(EWaveMixingServer* server, EWaveStreamBuffer* stream, WAVEHDR* header);
  // Reuses the channel when it still suits the server and stream; else 1.
  ZSLResult Reinitialize(EWaveMixingServer* server, EWaveStreamBuffer* stream, WAVEHDR* header);
  // Drops the converter state and stops the sound buffer.
  void Close();
  // DirectSound mode (see EWaveMixingServer).
  void UpdateDirectSoundVolume();
  void StartDirectSound();
  uint64_t GetDirectSoundPosition() const;
  bool FillDirectSoundHalf(uint32_t half, const WAVEFORMATEX* output);
  void ServiceDirectSound();
  // Up to frames output frames: block -1 appends them to the pending output
  // (frames becomes all pending frames; null result); else they go to copy
  // buffer block at offset (frames becomes the count made) and the result
  // is where they start, null when none was made.
  uint8_t* Render(int32_t block, uint32_t offset, uint32_t* frames, const WAVEFORMATEX* output);
  // The copy frames of block from frame first on, back to the front of the
  // pending output (a pause takes them out of the mix).
  void ReturnToPending(int32_t blockFirst, uint32_t firstFrom, int32_t blockSecond, uint32_t secondFrom,
                       const WAVEFORMATEX* output);

  EWaveMixingServer* server = nullptr;
  EWaveStreamBuffer* stream = nullptr;
  bool listed = false;  // in its server's channel list
  WAVEFORMATEX format{};
  uint32_t paused = 0;
  uint64_t startFrame = 0;
  uint8_t* copy[2] = {nullptr, nullptr};
  uint32_t copyCount[2] = {0, 0};
  uint32_t copyCapacity = 0;  // frames of each copy buffer
  uint64_t savedPosition = 0;
  EStreamBuffer pending;
  uint32_t headerOffset = 0;
  WAVEHDR* header = nullptr;
  uint64_t renderedFrames = 0;
  EPtrObjArray<WAVEHDR> queued;
  EPtrObjArray<WAVEHDR> played;
  // DirectSound mode: a looping buffer of two blocks, the half being
  // played and the position of the buffer's start.
  platform::AudioBuffer* soundBuffer = nullptr;
  uint32_t playingHalf = 0;
  uint64_t baseFrame = 0;
  platform::AudioConverter* converter = nullptr;
  WAVEFORMATEX* compressedFormat = nullptr;
  EStreamBuffer decoded;
  EStreamBuffer compressed;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

 private:
  // Source frames for a header-backed render step; 0 when the header is spent.
  uint32_t RenderFromHeader(uint8_t* dst, uint32_t want, const WAVEFORMATEX* output);
  uint32_t RenderFromConverter(uint8_t* dst, uint32_t want, const WAVEFORMATEX* output);
  void FreeBuffers();
  // Frees the converter and the compressed format.
  void CloseConverter();
  // A spent header goes to the played list; the next one becomes current.
  void NextHeader(uint64_t producedSoFar, const WAVEFORMATEX* output);
};
