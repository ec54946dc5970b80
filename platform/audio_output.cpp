#include "platform/audio_output.h"

#include <SDL.h>

#include <mutex>
#include <string>

namespace platform {

struct AudioOutputSystem {
  std::string driver;
};

struct AudioOutputDevice {
  SDL_AudioDeviceID id;
  AudioOutputFormat format;
};

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

constexpr Uint16 kDeviceFrames = 1024;

bool ToSpec(const AudioOutputFormat& format, SDL_AudioSpec* spec) {
  SDL_AudioFormat sdlFormat;
  switch (format.bitsPerSample) {
    case 8: sdlFormat = AUDIO_U8; break;
    case 16: sdlFormat = AUDIO_S16LSB; break;
    case 32: sdlFormat = AUDIO_S32LSB; break;
    default: return false;
  }
  if (format.channels < 1 || format.channels > 8 || format.sampleRate == 0 || format.sampleRate > INT32_MAX)
    return false;
  SDL_zero(*spec);
  spec->freq = static_cast<int>(format.sampleRate);
  spec->format = sdlFormat;
  spec->channels = static_cast<Uint8>(format.channels);
  spec->samples = kDeviceFrames;
  spec->callback = nullptr;  // a queued device: silent while nothing is queued
  return true;
}

// 0 on failure. The caller holds the lock.
SDL_AudioDeviceID OpenDevice(const AudioOutputFormat& format) {
  SDL_AudioSpec want;
  if (!ToSpec(format, &want)) return 0;
  SDL_AudioSpec have;
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

}  // namespace

AudioOutputSystem* OpenAudioOutputSystem() {
  std::lock_guard<std::mutex> lock(Lock());
  // The program keeps its own signal handling.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  const char* name = SDL_GetCurrentAudioDriver();
  if (!name) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return new AudioOutputSystem{name};
}

const char* GetAudioOutputDriverName(const AudioOutputSystem* system) { return system ? system->driver.c_str() : ""; }

void CloseAudioOutputSystem(AudioOutputSystem* system) {
  if (!system) return;
  std::lock_guard<std::mutex> lock(Lock());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  delete system;
}

AudioOutputDevice* OpenAudioOutputDevice(AudioOutputSystem* system, const AudioOutputFormat& format) {
  if (!system) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  SDL_AudioDeviceID id = OpenDevice(format);
  return id ? new AudioOutputDevice{id, format} : nullptr;
}

bool SetAudioOutputFormat(AudioOutputDevice* device, const AudioOutputFormat& format) {
  if (!device) return false;
  std::lock_guard<std::mutex> lock(Lock());
  // The old device closes first: a driver may offer only one at a time.
  SDL_CloseAudioDevice(device->id);
  SDL_AudioDeviceID id = OpenDevice(format);
  if (id) {
    device->id = id;
    device->format = format;
    return true;
  }
  device->id = OpenDevice(device->format);
  return false;
}

AudioOutputFormat GetAudioOutputFormat(const AudioOutputDevice* device) {
  return device ? device->format : AudioOutputFormat{};
}

void CloseAudioOutputDevice(AudioOutputDevice* device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(Lock());
  if (device->id) SDL_CloseAudioDevice(device->id);
  delete device;
}

}  // namespace platform
