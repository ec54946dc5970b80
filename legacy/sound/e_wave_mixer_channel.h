// WAVE_MIXER_CHANNEL: one stream's state in a mixing server. It belongs to
// its stream (EWaveStreamBuffer::m_pMixerChannel), which deletes it when it
// goes or changes format; a server only lists it while it plays.
#pragma once
#include <cstdint>

#include "legacy/sound/e_wave_stream_buffer.h"

class EWaveMixingServer;

struct WAVE_MIXER_CHANNEL {
  EWaveMixingServer* server = nullptr;
  EWaveStreamBuffer* stream = nullptr;
  // The stream's format; PCM of the same channels and rate (16 bits) in
  // place of a compressed one.
  WAVEFORMATEX format{};
  uint32_t paused = 0;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;
};
