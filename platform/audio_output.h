// Audio output through SDL's audio subsystem: the stand-in for the sound
// device and its primary buffer.
//
// An AudioOutputSystem is one reference on SDL's audio subsystem (the
// driver named by SDL_AUDIODRIVER, else SDL's choice). An AudioOutputDevice
// is an output device opened on it in a given linear PCM format (the
// primary format); SDL converts whatever it must, so a device's format is
// always the one asked for. Every function may be called from any thread;
// one lock serialises opening and closing.
//
// Sound buffers are the software stand-in for secondary buffers: a block of
// PCM in its own format, with a cursor, played once or looped, with a
// volume and a pan in hundredths of decibels. The device's callback mixes
// every playing buffer: it converts the buffer to the device format (an
// SDL_AudioStream when the formats differ, a plain copy when they agree),
// scales each side by 10^(v/2000) (the pan attenuates the other side; 0 dB
// and pan 0 leave the samples exact), and adds them with saturation. A
// buffer played once stops at its end with its cursor at 0. A buffer is
// never lost. One mixing lock guards every buffer and the device's list of
// them; the callback holds it while it mixes.
//
// A pumped device stops mixing on SDL's thread (it writes silence there);
// PumpAudioOutput then runs the same mixing code for a given number of
// frames, so that tests step the output frame-exactly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// Buffers still made on the device stay valid but play no more.
void CloseAudioOutputDevice(AudioOutputDevice* device);

// Buffer formats: 8 (unsigned), 16, 24 or 32 bits (signed), 1 to 8
// channels. Null for another format, no device or a size of 0.
struct AudioBuffer;
AudioBuffer* CreateAudioBuffer(AudioOutputDevice* device, const AudioOutputFormat& format, uint32_t bytes);
void ReleaseAudioBuffer(AudioBuffer* buffer);
uint32_t GetAudioBufferSize(const AudioBuffer* buffer);
// Copies bytes into the buffer at offset; false when the range does not fit.
bool WriteAudioBuffer(AudioBuffer* buffer, uint32_t offset, const void* data, uint32_t bytes);
// Plays from the cursor; a looped buffer wraps to 0 at its end.
bool PlayAudioBuffer(AudioBuffer* buffer, bool looped);
void StopAudioBuffer(AudioBuffer* buffer);
bool IsAudioBufferPlaying(const AudioBuffer* buffer);
// The byte offset the mixer reads next.
bool GetAudioBufferCursor(const AudioBuffer* buffer, uint32_t* cursor);
// false when the cursor lies past the end.
bool SetAudioBufferCursor(AudioBuffer* buffer, uint32_t cursor);
// Hundredths of decibels: volume -10000..0, pan -10000 (left only) ..
// 10000 (right only); values outside are clamped.
void SetAudioBufferVolume(AudioBuffer* buffer, int32_t volume, int32_t pan);
void GetAudioBufferVolume(const AudioBuffer* buffer, int32_t* volume, int32_t* pan);

// Test pump (see above).
void SetAudioOutputPumped(AudioOutputDevice* device, bool pumped);
// Mixes frames frames of the device format into out.
void PumpAudioOutput(AudioOutputDevice* device, void* out, uint32_t frames);

// Block queue: blocks of the device's own format, played one after the
// other on top of the mixed buffers (the stand-in for a wave device's
// header queue). A block's bytes stay the caller's and must live until the
// block is returned: done(context, tag) is called for each, in order, when
// its last frame is mixed or when ResetAudioBlocks drops it; it runs under
// the mixing lock (on the mixing thread, or in ResetAudioBlocks's caller)
// and must only hand the tag on. The gain word holds the left side in its
// low 16 bits and the right side in its high 16 bits (0xFFFF is unity and
// leaves the samples exact; mono takes the larger side). The position
// counts the block frames mixed since the device opened or was reset;
// paused blocks make no progress. Closing the device returns nothing: reset
// first.
using AudioBlockDone = void (*)(void* context, void* tag);
void SetAudioBlockCallback(AudioOutputDevice* device, AudioBlockDone done, void* context);
// False without a device, for 0 bytes or a size not a whole frame count.
bool QueueAudioBlock(AudioOutputDevice* device, const void* data, uint32_t bytes, void* tag);
// Returns every queued block through the callback before it returns and
// sets the position to 0.
void ResetAudioBlocks(AudioOutputDevice* device);
void PauseAudioBlocks(AudioOutputDevice* device, bool paused);
uint64_t GetAudioBlockPosition(const AudioOutputDevice* device);
void SetAudioBlockGain(AudioOutputDevice* device, uint32_t gainWord);
uint32_t GetAudioBlockGain(const AudioOutputDevice* device);

// The output devices SDL lists. Each id is a fixed 128-bit hash of the
// device's name (XXH3-128, its canonical bytes), so it stays the same for
// the same device across runs; it must never change. With withDefault, the
// first entry is the default device, without an id. False when the audio
// subsystem does not start.
struct AudioOutputEndpoint {
  std::string name;  // UTF-8
  bool hasId;
  uint8_t id[16];
};
bool ListAudioOutputDevices(bool withDefault, std::vector<AudioOutputEndpoint>* devices);

}  // namespace platform
