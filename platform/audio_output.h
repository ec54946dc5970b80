// Audio output through SDL's audio subsystem: the stand-in for the sound
// device and its primary buffer.
//
// An AudioOutputSystem is one reference on SDL's audio subsystem (the
// driver named by SDL_AUDIODRIVER, else SDL's choice). An AudioOutputDevice
// is an output device opened on it in a given linear PCM format; it stays
// paused (nothing is queued) and only fixes the format the mixer runs at.
// SDL converts whatever it must, so a device's format is always the one
// asked for. Every function may be called from any thread; one lock
// serialises them.
#pragma once
#include <cstdint>

namespace platform {

struct AudioOutputFormat {
  uint32_t sampleRate;
  uint16_t channels;       // 1 to 8
  uint16_t bitsPerSample;  // 8 (unsigned), 16 or 32 (signed)
};

struct AudioOutputSystem;
struct AudioOutputDevice;

// Null when no audio driver starts.
AudioOutputSystem* OpenAudioOutputSystem();
// The driver's name ("dummy", "pulseaudio", ...); empty for null.
const char* GetAudioOutputDriverName(const AudioOutputSystem* system);
void CloseAudioOutputSystem(AudioOutputSystem* system);

// Null when the format is not one of those above or no device opens.
AudioOutputDevice* OpenAudioOutputDevice(AudioOutputSystem* system, const AudioOutputFormat& format);
// Reopens the device in another format; on failure the device keeps the
// format it had and false is returned.
bool SetAudioOutputFormat(AudioOutputDevice* device, const AudioOutputFormat& format);
AudioOutputFormat GetAudioOutputFormat(const AudioOutputDevice* device);
void CloseAudioOutputDevice(AudioOutputDevice* device);

}  // namespace platform
