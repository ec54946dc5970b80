// Audio capture through SDL's audio subsystem: the recorders' input devices.
//
// Two lists of devices, each indexed from 0 in listing order:
//  - capture: the input devices SDL lists (microphones, line inputs);
//  - monitor: the monitor sources of the output sinks, which record what a
//    sink plays (listed by SDL only with SDL_HINT_AUDIO_INCLUDE_MONITORS
//    set, and only on a PulseAudio or PipeWire server). A monitor source is
//    told apart by the description the server gives it ("Monitor of ...").
// Names are UTF-16, converted straight from SDL's UTF-8.
//
// A device opens either in a requested PCM format that SDL keeps (it
// converts from the hardware's), or in the device's own format, reported
// back. Captured data goes to a callback (on SDL's audio thread, about half
// a device buffer at a time) or, without a callback, waits in SDL's queue
// for DequeueAudioCapture.
//
// A test source replaces both lists (and the devices opened from them)
// with fixed names and a fixed PCM stream, so callers can be tested
// without a sound server.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class AudioCaptureFlow { capture = 0, monitor = 1 };

struct AudioCaptureFormat {
  uint32_t sampleRate;
  uint16_t channels;
  uint16_t bitsPerSample;  // 8 (unsigned), 16 or 32 (signed or float)
  bool isFloat;
};

// False when the audio subsystem does not start.
bool ListAudioCaptureDevices(AudioCaptureFlow flow, std::vector<std::u16string>* names);
uint32_t CountAudioCaptureDevices(AudioCaptureFlow flow);

struct AudioCaptureDevice;
using AudioCaptureCallback = void (*)(void* context, const void* data, uint32_t bytes);

// Opens device index of the flow's list. requested non-null: that format
// exactly (integer PCM, 8/16/32 bits, 1..8 channels); null: the device's own
// format. obtained (may be null) receives the format data arrive in.
// callback null: data are queued for DequeueAudioCapture. Null on failure;
// the device starts paused.
AudioCaptureDevice* OpenAudioCaptureDevice(AudioCaptureFlow flow, uint32_t index, const AudioCaptureFormat* requested,
                                           AudioCaptureCallback callback, void* context, AudioCaptureFormat* obtained);
bool StartAudioCapture(AudioCaptureDevice* device);
// No callback runs once this returns.
void StopAudioCapture(AudioCaptureDevice* device);
void CloseAudioCaptureDevice(AudioCaptureDevice* device);
// Bytes taken from the queue of a device opened without a callback.
uint32_t DequeueAudioCapture(AudioCaptureDevice* device, void* buffer, uint32_t bytes);
uint32_t GetQueuedAudioCaptureSize(AudioCaptureDevice* device);

// Test source: with set, the lists are the names given, and every device
// opened delivers pcm once (in format) whatever was requested: to the
// callback on StartAudioCapture, else to DequeueAudioCapture. Cleared by
// ClearAudioCaptureTestSource.
void SetAudioCaptureTestSource(const std::vector<std::u16string>& captures, const std::vector<std::u16string>& monitors,
                               const AudioCaptureFormat& format, const std::vector<uint8_t>& pcm);
void ClearAudioCaptureTestSource();

}  // namespace platform
