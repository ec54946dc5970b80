#include "platform/audio_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/sdl_audio_subsystem.h"
#include "platform/sdl_thread_state.h"
#include "platform/text.h"

namespace platform {

struct AudioCaptureDevice {
  SDL_AudioDeviceID id = 0;
  AudioCaptureCallback callback = nullptr;
  void* context = nullptr;
  AudioCaptureFormat format{};
  // Test source: the bytes not yet delivered.
  bool test = false;
  std::vector<uint8_t> pending;
};

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

struct TestSource {
  bool set = false;
  std::vector<std::u16string> lists[2];
  AudioCaptureFormat format{};
  std::vector<uint8_t> pcm;
};

TestSource& Test() {
  static TestSource source;
  return source;
}

// The description PulseAudio (and PipeWire's pulse server) gives a sink's
// monitor source.
bool IsMonitorName(const char* name) { return std::strncmp(name, "Monitor of ", 11) == 0; }

// Takes one reference on the audio subsystem, monitors listed. The caller
// holds Lock().
bool InitAudio() {
  KeepSdlThreadStateTidy();
  return AcquireSdlAudio();
}

// SDL's capture indices of the flow's devices, in listing order. The caller
// holds Lock() and a reference on the subsystem.
std::vector<int> SdlIndices(AudioCaptureFlow flow) {
  std::vector<int> indices;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (!name) continue;
    if (IsMonitorName(name) == (flow == AudioCaptureFlow::monitor)) indices.push_back(i);
  }
  return indices;
}

SDL_AudioFormat SdlFormat(const AudioCaptureFormat& format) {
  if (format.isFloat) return format.bitsPerSample == 32 ? AUDIO_F32LSB : 0;
  switch (format.bitsPerSample) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    case 32: return AUDIO_S32LSB;
    default: return 0;
  }
}

// The obtained spec in the recorders' terms; false for a sample type they
// do not read.
bool FromSdl(const SDL_AudioSpec& spec, AudioCaptureFormat* format) {
  format->sampleRate = static_cast<uint32_t>(spec.freq);
  format->channels = spec.channels;
  switch (spec.format) {
    case AUDIO_F32LSB: format->bitsPerSample = 32, format->isFloat = true; return true;
    case AUDIO_S32LSB: format->bitsPerSample = 32, format->isFloat = false; return true;
    case AUDIO_S16LSB: format->bitsPerSample = 16, format->isFloat = false; return true;
    case AUDIO_U8: format->bitsPerSample = 8, format->isFloat = false; return true;
    default: return false;
  }
}

void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
  auto* device = static_cast<AudioCaptureDevice*>(userdata);
  if (len > 0) device->callback(device->context, stream, static_cast<uint32_t>(len));
}

}  // namespace

bool ListAudioCaptureDevices(AudioCaptureFlow flow, std::vector<std::u16string>* names) {
  names->clear();
  std::lock_guard<std::mutex> lock(Lock());
  if (Test().set) {
    *names = Test().lists[static_cast<int>(flow)];
    return true;
  }
  if (!InitAudio()) return false;
  for (int i : SdlIndices(flow)) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    names->push_back(name ? Utf8ToUtf16(name) : std::u16string());
  }
  ReleaseSdlAudio();
  return true;
}

uint32_t CountAudioCaptureDevices(AudioCaptureFlow flow) {
  std::vector<std::u16string> names;
  ListAudioCaptureDevices(flow, &names);
  return static_cast<uint32_t>(names.size());
}

AudioCaptureDevice* OpenAudioCaptureDevice(AudioCaptureFlow flow, uint32_t index, const AudioCaptureFormat* requested,
                                           AudioCaptureCallback callback, void* context, AudioCaptureFormat* obtained) {
  std::lock_guard<std::mutex> lock(Lock());
  if (Test().set) {
    if (index >= Test().lists[static_cast<int>(flow)].size()) return nullptr;
    auto* device = new AudioCaptureDevice;
    device->test = true;
    device->callback = callback;
    device->context = context;
    device->format = Test().format;
    device->pending = Test().pcm;
    if (obtained) *obtained = device->format;
    return device;
  }
  if (requested && (SdlFormat(*requested) == 0 || requested->isFloat || requested->channels < 1 ||
                    requested->channels > 8 || requested->sampleRate == 0 || requested->sampleRate > INT32_MAX))
    return nullptr;
  if (!InitAudio()) return nullptr;
  const std::vector<int> indices = SdlIndices(flow);
  const char* name = index < indices.size() ? SDL_GetAudioDeviceName(indices[index], 1) : nullptr;
  if (!name) {
    ReleaseSdlAudio();
    return nullptr;
  }
  auto* device = new AudioCaptureDevice;
  device->callback = callback;
  device->context = context;
  SDL_AudioSpec want;
  SDL_zero(want);
  int allowed = 0;
  if (requested) {
    want.freq = static_cast<int>(requested->sampleRate);
    want.format = SdlFormat(*requested);
    want.channels = static_cast<Uint8>(requested->channels);
  } else {
    // Any values: the device's own are taken.
    want.freq = 48000;
    want.format = AUDIO_F32LSB;
    want.channels = 2;
    allowed = SDL_AUDIO_ALLOW_ANY_CHANGE;
  }
  want.samples = 1024;
  want.callback = callback ? &Callback : nullptr;
  want.userdata = device;
  SDL_AudioSpec have;
  SDL_zero(have);
  device->id = SDL_OpenAudioDevice(name, 1, &want, &have, allowed);
  if (device->id && requested) {
    device->format = *requested;
  } else if (device->id && !FromSdl(have, &device->format)) {
    // A sample type outside the four: reopen asking SDL to convert to float.
    SDL_CloseAudioDevice(device->id);
    device->id = SDL_OpenAudioDevice(name, 1, &want, &have,
                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device->id) FromSdl(have, &device->format);
  }
  if (!device->id) {
    delete device;
    ReleaseSdlAudio();
    return nullptr;
  }
  if (obtained) *obtained = device->format;
  return device;
}

bool StartAudioCapture(AudioCaptureDevice* device) {
  if (!device) return false;
  if (device->test) {
    if (device->callback && !device->pending.empty()) {
      std::vector<uint8_t> data;
      data.swap(device->pending);
      device->callback(device->context, data.data(), static_cast<uint32_t>(data.size()));
    }
    return true;
  }
  KeepSdlThreadStateTidy();
  SDL_PauseAudioDevice(device->id, 0);
  return true;
}

void StopAudioCapture(AudioCaptureDevice* device) {
  if (!device || device->test) return;
  KeepSdlThreadStateTidy();
  SDL_PauseAudioDevice(device->id, 1);
  // Pausing takes the device lock, so a callback in progress has ended.
  SDL_LockAudioDevice(device->id);
  SDL_UnlockAudioDevice(device->id);
}

void CloseAudioCaptureDevice(AudioCaptureDevice* device) {
  if (!device) return;
  if (!device->test) {
    std::lock_guard<std::mutex> lock(Lock());
    KeepSdlThreadStateTidy();
    SDL_CloseAudioDevice(device->id);
    ReleaseSdlAudio();
  }
  delete device;
}

uint32_t DequeueAudioCapture(AudioCaptureDevice* device, void* buffer, uint32_t bytes) {
  if (!device || device->callback) return 0;
  if (device->test) {
    const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(device->pending.size()));
    std::memcpy(buffer, device->pending.data(), n);
    device->pending.erase(device->pending.begin(), device->pending.begin() + n);
    return n;
  }
  return SDL_DequeueAudio(device->id, buffer, bytes);
}

uint32_t GetQueuedAudioCaptureSize(AudioCaptureDevice* device) {
  if (!device || device->callback) return 0;
  if (device->test) return static_cast<uint32_t>(device->pending.size());
  return SDL_GetQueuedAudioSize(device->id);
}

void SetAudioCaptureTestSource(const std::vector<std::u16string>& captures, const std::vector<std::u16string>& monitors,
                               const AudioCaptureFormat& format, const std::vector<uint8_t>& pcm) {
  std::lock_guard<std::mutex> lock(Lock());
  Test().set = true;
  Test().lists[0] = captures;
  Test().lists[1] = monitors;
  Test().format = format;
  Test().pcm = pcm;
}

void ClearAudioCaptureTestSource() {
  std::lock_guard<std::mutex> lock(Lock());
  Test() = TestSource{};
}

}  // namespace platform
