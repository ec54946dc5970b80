/*
 * Mixes playing sound buffers and a queue of caller-owned sample blocks into one SDL output
 * stream. SDL's audio thread enters through Callback, or the caller pulls through PumpAudioOutput;
 * both run Mix, which sums what Pull takes from each buffer and what MixBlocks takes from the
 * queue, then clamps the sums into the device format. Two locks divide the work: Lock() serialises
 * opening, closing and listing through SDL, and MixLock() guards the state the mixer reads. Where
 * both are held, Lock() is taken first. SDL devices are closed without MixLock(), because closing
 * waits for a callback that may itself be waiting for it.
 */
#include "platform/audio_output.h"

#include <SDL.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/sdl_audio_subsystem.h"
#include "platform/sdl_thread_state.h"

namespace platform {

// Stands for one successful AcquireSdlAudio, which CloseAudioOutputSystem gives back.
struct AudioOutputSystem {
  std::string driver;
};

struct AudioOutputDevice {
  // 0 while no SDL device is open, which closing and reopening check for.
  SDL_AudioDeviceID id = 0;
  AudioOutputFormat format = {};
  // While set, the SDL callback plays silence and leaves the mixing to PumpAudioOutput.
  bool pumped = false;
  // Not owned: the buffers outlive the device, and closing it clears their back pointers.
  std::vector<AudioBuffer*> buffers;
  // 64 bits wide, so many full-scale 32-bit samples can be added without overflow; clamping waits
  // until the end.
  std::vector<int64_t> sums;    // one mixing pass, per sample
  std::vector<uint8_t> pulled;  // one buffer's share, device format
  // The block queue (see the header).
  struct Block {
    // Borrowed from the caller and read during mixing, so it has to stay valid until the block is
    // finished or the queue is reset.
    const uint8_t* data;
    uint32_t bytes;
    // Bytes already mixed; a block can stretch over several mixing passes.
    uint32_t offset;
    void* tag;
  };
  // Plays from the front, one block straight after the other within a single pass.
  std::deque<Block> blocks;
  AudioBlockDone blockDone = nullptr;
  void* blockContext = nullptr;
  bool blocksPaused = false;
  // Frames mixed from the queue since the last reset. It stands still while paused or while the
  // queue is empty.
  uint64_t blockPosition = 0;
  // Left gain in the low 16 bits, right gain in the high 16, with 0xFFFF for full volume.
  uint32_t blockGain = 0xFFFFFFFFu;
  // Tags of blocks that ended in the current pass, reported once the output has been written.
  std::vector<void*> finished;
};

// Sample memory plus play state. The cursor counts bytes in the buffer's own format, whatever the
// device format is.
struct AudioBuffer {
  AudioOutputDevice* device = nullptr;  // null once the device closed
  AudioOutputFormat format = {};
  std::vector<uint8_t> data;
  uint32_t frameBytes = 0;
  uint32_t cursor = 0;
  bool playing = false;
  bool looping = false;
  bool draining = false;  // the end is in the converter, the cursor at 0 next
  int32_t volume = 0;
  int32_t pan = 0;
  SDL_AudioStream* stream = nullptr;  // when the formats differ
  // The device format the converter was built for. Pull compares it with the current one and
  // rebuilds the converter after a format change.
  AudioOutputFormat streamTarget = {};
  // Since the converter last started: source frames put in, device bytes
  // taken out, and (while draining) the bytes the source makes in all.
  uint64_t putFrames = 0;
  uint64_t gotBytes = 0;
  uint64_t expectedBytes = 0;
  std::vector<uint8_t> widened;  // 24-bit samples as 32-bit for the converter
};

namespace {

// Taken by functions that open, close or list SDL devices. When MixLock() is needed too, it comes
// second; the reverse order could deadlock.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Guards every buffer and each device's buffer list, format and pump flag.
std::mutex& MixLock() {
  static std::mutex lock;
  return lock;
}

// Frames per callback, about 21 ms at 48000 Hz, which is also how coarsely cursors and block ends
// move.
constexpr Uint16 kDeviceFrames = 1024;
// Source frames handed to a converter at a time.
constexpr uint32_t kConvertFrames = 1024;

// Equal formats let Pull copy bytes directly without a converter.
bool SameFormat(const AudioOutputFormat& a, const AudioOutputFormat& b) {
  return a.sampleRate == b.sampleRate && a.channels == b.channels && a.bitsPerSample == b.bitsPerSample;
}

// 0 marks a bit depth that is not supported, and ValidFormat relies on that.
SDL_AudioFormat SdlFormat(uint16_t bits) {
  switch (bits) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    case 24:  // widened to 32 bits before conversion
    case 32: return AUDIO_S32LSB;
    default: return 0;
  }
}

// 24-bit samples are accepted for buffers only, since Put widens them. The mixer reads and writes
// a depth other than 8 or 16 as four bytes, so a 24-bit device would not work with it.
bool ValidFormat(const AudioOutputFormat& format, bool buffer) {
  if (format.bitsPerSample == 24 && !buffer) return false;
  return SdlFormat(format.bitsPerSample) != 0 && format.channels >= 1 && format.channels <= 8 &&
         format.sampleRate != 0 && format.sampleRate <= INT32_MAX;
}

void Mix(AudioOutputDevice* device, uint8_t* out, uint32_t frames);

// Runs on SDL's audio thread, so anything that holds MixLock() for long delays the sound.
void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
  auto* device = static_cast<AudioOutputDevice*>(userdata);
  std::lock_guard<std::mutex> lock(MixLock());
  const uint32_t frameBytes = uint32_t{device->format.channels} * device->format.bitsPerSample / 8;
  if (device->pumped || frameBytes == 0) {
    // Silence for unsigned 8-bit samples is the midpoint 0x80; zero would be a full negative
    // swing.
    std::memset(stream, device->format.bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(len));
    return;
  }
  Mix(device, stream, static_cast<uint32_t>(len) / frameBytes);
}

// 0 on failure. The caller holds Lock().
SDL_AudioDeviceID OpenDevice(AudioOutputDevice* device, const AudioOutputFormat& format) {
  if (!ValidFormat(format, false)) return 0;
  KeepSdlThreadStateTidy();
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = static_cast<int>(format.sampleRate);
  want.format = SdlFormat(format.bitsPerSample);
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = kDeviceFrames;
  want.callback = &Callback;
  want.userdata = device;
  SDL_AudioSpec have;
  // No changes are allowed, so SDL converts where the hardware differs and the callback gets
  // exactly the format Mix works in.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  // SDL opens devices paused. From here the callback can run, so the device's format must be set
  // before OpenDevice is called.
  if (id) SDL_PauseAudioDevice(id, 0);
  return id;
}

// Gains of the two sides for a volume and pan in hundredths of decibels.
void Gains(int32_t volume, int32_t pan, double* left, double* right) {
  // A volume of -600 is -6 dB and gives about 0.501; 0 or more gives full level.
  const double v = volume >= 0 ? 1.0 : std::pow(10.0, volume / 2000.0);
  // Pan lowers only the side it points away from: with volume 0 and pan 600 the left gain is about
  // 0.501 and the right stays 1.
  const double attenuated = pan == 0 ? v : v * std::pow(10.0, -std::abs(pan) / 2000.0);
  *left = pan <= 0 ? v : attenuated;
  *right = pan <= 0 ? attenuated : v;
  // The lowest volume means true silence, where the formula would still give 0.00001.
  if (volume <= -10000) *left = *right = 0.0;
}

// Returns a signed value centred on zero, so samples can be summed directly. 8-bit samples are
// stored unsigned and lose their offset of 128.
int64_t LoadSample(const uint8_t* p, uint16_t bits) {
  switch (bits) {
    case 8: return int64_t{p[0]} - 128;
    case 16: return static_cast<int16_t>(p[0] | (p[1] << 8));
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Undoes LoadSample and limits the sum to the range of the format: 40000 becomes 32767 in 16 bits,
// and 200 becomes 127 in 8 bits, stored as 255.
void StoreSample(uint8_t* p, uint16_t bits, int64_t v) {
  switch (bits) {
    case 8: p[0] = static_cast<uint8_t>(std::clamp<int64_t>(v, -128, 127) + 128); break;
    case 16: {
      const int16_t s = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
      std::memcpy(p, &s, 2);
      break;
    }
    default: {
      const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
      std::memcpy(p, &s, 4);
    }
  }
}

// Drops what the converter holds; the next bytes start a new run.
void ClearConverter(AudioBuffer* b) {
  // The counters restart with the converter, as the length worked out at the end of a run is based
  // on them.
  b->draining = false;
  b->putFrames = b->gotBytes = b->expectedBytes = 0;
  if (b->stream) SDL_AudioStreamClear(b->stream);
}

// Rewinds as well as stopping, so the next play starts from the beginning.
void StopAtEnd(AudioBuffer* b) {
  b->playing = false;
  b->cursor = 0;
  ClearConverter(b);
}

// Hands the converter frames of the buffer's format from `from`.
bool Put(AudioBuffer* b, const uint8_t* from, uint32_t n) {
  // Counted before widening, while n is still in source bytes. Silence put in during draining is
  // counted too, but by then expectedBytes has been fixed.
  b->putFrames += n / b->frameBytes;
  if (b->format.bitsPerSample == 24) {
    // Each 3-byte sample moves into the upper three bytes of a 32-bit one, which keeps its level:
    // 0x123456 becomes 0x12345600. 3072 bytes in make 4096 out.
    b->widened.resize(size_t{n} / 3 * 4);
    for (uint32_t i = 0; i < n / 3; ++i) {
      const uint32_t v =
          (uint32_t{from[3 * i]} << 8) | (uint32_t{from[3 * i + 1]} << 16) | (uint32_t{from[3 * i + 2]} << 24);
      std::memcpy(b->widened.data() + 4 * i, &v, 4);
    }
    from = b->widened.data();
    n = n / 3 * 4;
  }
  return SDL_AudioStreamPut(b->stream, from, static_cast<int>(n)) == 0;
}

// Up to bytes of the buffer in its own format from the cursor, wrapping
// when looped; 0 at the end of a buffer played once.
uint32_t Take(AudioBuffer* b, uint32_t bytes, const uint8_t** from) {
  // Gives one unbroken piece and never crosses the end, so callers loop to wrap. With 1000 bytes,
  // the cursor at 900 and 200 wanted, the first call gives 100 and the next, when looped, 100 from
  // the start.
  const uint32_t size = static_cast<uint32_t>(b->data.size());
  if (b->cursor >= size) {
    if (!b->looping) return 0;
    b->cursor = 0;
  }
  uint32_t n = std::min(bytes, size - b->cursor);
  *from = b->data.data() + b->cursor;
  b->cursor += n;
  return n;
}

// The buffer's next bytes in the device format, at most want; advances the
// cursor and stops the buffer at its end.
uint32_t Pull(AudioOutputDevice* device, AudioBuffer* b, uint8_t* out, uint32_t want) {
  // Less than one whole frame cannot be played, so the buffer is stopped at once.
  if (b->data.size() < b->frameBytes) {
    StopAtEnd(b);
    return 0;
  }
  // Direct path: a short loop may wrap many times within one pass, and a buffer played once
  // returns less than asked at its end.
  if (SameFormat(b->format, device->format)) {
    uint32_t done = 0;
    while (done < want) {
      const uint8_t* from;
      uint32_t n = Take(b, want - done, &from);
      if (n == 0) break;
      std::memcpy(out + done, from, n);
      done += n;
    }
    // Stops in the same pass that copied the last byte, so the buffer does not stay marked as
    // playing for another one.
    if (!b->looping && b->cursor >= b->data.size()) StopAtEnd(b);
    return done;
  }
  // Builds the converter on first use and again after the device format changed. What the old
  // converter still held is lost.
  if (!b->stream || !SameFormat(b->streamTarget, device->format)) {
    if (b->stream) SDL_FreeAudioStream(b->stream);
    b->stream = SDL_NewAudioStream(SdlFormat(b->format.bitsPerSample), static_cast<Uint8>(b->format.channels),
                                   static_cast<int>(b->format.sampleRate), SdlFormat(device->format.bitsPerSample),
                                   static_cast<Uint8>(device->format.channels),
                                   static_cast<int>(device->format.sampleRate));
    b->streamTarget = device->format;
    ClearConverter(b);
    // The buffer adds nothing to this pass but stays playing, and the next pass tries again.
    if (!b->stream) return 0;
  }
  const uint32_t deviceFrameBytes = uint32_t{device->format.channels} * device->format.bitsPerSample / 8;
  // Feeds source data until the converter can supply the whole request. Once draining, the source
  // has no more to give and this is skipped.
  while (!b->draining && SDL_AudioStreamAvailable(b->stream) < static_cast<int>(want)) {
    const uint8_t* from;
    const uint32_t n = Take(b, kConvertFrames * b->frameBytes, &from);
    if (n == 0) {
      // The end of a buffer played once. The converter holds back a tail
      // that its flush does not give up: silence pushes it out, and the
      // output stops at the length the source makes.
      b->draining = true;
      // The output length the source should make, rounded to the nearest frame. 1000 frames from
      // 44100 to 48000 Hz give 1088.
      const uint64_t frames = (b->putFrames * device->format.sampleRate + b->format.sampleRate / 2) / b->format.sampleRate;
      b->expectedBytes = frames * deviceFrameBytes;
      break;
    }
    if (!Put(b, from, n)) break;
  }
  // Can span several passes, hence the running gotBytes. The request is cut to what is left, so
  // the silence used for pushing is not played as part of the sound.
  if (b->draining) {
    const uint64_t left = b->expectedBytes > b->gotBytes ? b->expectedBytes - b->gotBytes : 0;
    if (left < want) want = static_cast<uint32_t>(left);
    // In the buffer's own format, since it goes through Put like real samples.
    std::vector<uint8_t> silence(size_t{kConvertFrames} * b->frameBytes, b->format.bitsPerSample == 8 ? 0x80 : 0);
    // The limit of 64 rounds keeps the audio thread from looping forever if the converter never
    // yields enough.
    for (int i = 0; i < 64 && SDL_AudioStreamAvailable(b->stream) < static_cast<int>(want); ++i)
      if (!Put(b, silence.data(), static_cast<uint32_t>(silence.size()))) break;
  }
  int got = want ? SDL_AudioStreamGet(b->stream, out, static_cast<int>(want)) : 0;
  if (got < 0) got = 0;
  b->gotBytes += static_cast<uint32_t>(got);
  // The buffer ends here only when its converted tail is out, so it still counts as playing while
  // draining.
  if (b->draining && b->gotBytes >= b->expectedBytes) StopAtEnd(b);
  return static_cast<uint32_t>(got);
}

// Adds queued blocks to the sums at their gain; finished tags are kept for
// the callback.
void MixBlocks(AudioOutputDevice* device, uint32_t frames) {
  // Blocks stay queued and the position stands still, so resuming continues at the same frame.
  if (device->blocksPaused) return;
  const AudioOutputFormat& df = device->format;
  const uint32_t sampleBytes = df.bitsPerSample / 8u;
  const uint32_t frameBytes = sampleBytes * df.channels;
  const int64_t left = device->blockGain & 0xFFFF, right = device->blockGain >> 16;
  // A mono device has no sides and takes the louder of the two gains.
  const int64_t gains[2] = {df.channels == 1 ? std::max(left, right) : left, df.channels == 1 ? std::max(left, right) : right};
  uint32_t done = 0;
  while (done < frames && !device->blocks.empty()) {
    AudioOutputDevice::Block& b = device->blocks.front();
    // Whole frames that fit both the rest of the pass and the rest of the block.
    const uint32_t n = std::min(frames - done, (b.bytes - b.offset) / frameBytes);
    for (uint32_t i = 0; i < n * df.channels; ++i) {
      int64_t s = LoadSample(b.data + b.offset + size_t{i} * sampleBytes, df.bitsPerSample);
      // Channels after the second use the right gain.
      const int64_t g = gains[std::min<uint32_t>(i % df.channels, 1)];
      // Full gain skips the scaling and leaves the sample exact. At 0x8000 a sample of 1000
      // becomes 500.
      if (g != 0xFFFF) s = s * g / 0xFFFF;
      device->sums[size_t{done} * df.channels + i] += s;
    }
    b.offset += n * frameBytes;
    done += n;
    device->blockPosition += n;
    // Less than a frame left counts as finished. This also keeps the loop moving when n is 0,
    // because the block is then removed.
    if (b.bytes - b.offset < frameBytes) {
      // Without a callback there is nobody to tell, so the tag is dropped with the block.
      if (device->blockDone) device->finished.push_back(b.tag);
      device->blocks.pop_front();
    }
  }
}

// Makes one pass of output. The caller holds MixLock(), and out needs room for the given number of
// frames in the device format.
void Mix(AudioOutputDevice* device, uint8_t* out, uint32_t frames) {
  const AudioOutputFormat& df = device->format;
  const uint32_t sampleBytes = df.bitsPerSample / 8u;
  const size_t samples = size_t{frames} * df.channels;
  // Starting from zero means a buffer that gives too little, or nothing, leaves silence in the
  // rest.
  device->sums.assign(samples, 0);
  device->pulled.resize(samples * sampleBytes);
  for (AudioBuffer* b : device->buffers) {
    if (!b->playing) continue;
    const uint32_t got = Pull(device, b, device->pulled.data(), static_cast<uint32_t>(samples * sampleBytes));
    double left, right;
    Gains(b->volume, b->pan, &left, &right);
    const uint32_t n = got / sampleBytes;
    for (uint32_t i = 0; i < n; ++i) {
      int64_t s = LoadSample(device->pulled.data() + size_t{i} * sampleBytes, df.bitsPerSample);
      const uint32_t channel = i % df.channels;
      // Channels beyond the first two have no side and take the louder gain, as does a mono
      // device.
      const double gain = df.channels == 1 ? std::max(left, right) : channel == 0 ? left : channel == 1 ? right : std::max(left, right);
      if (gain != 1.0) s = std::llround(static_cast<double>(s) * gain);
      device->sums[i] += s;
    }
  }
  MixBlocks(device, frames);
  // Clamped once after everything is added, so loud parts that cancel each other out do not
  // distort.
  for (size_t i = 0; i < samples; ++i) StoreSample(out + i * sampleBytes, df.bitsPerSample, device->sums[i]);
  // Called when the output is complete but still under MixLock(). The callback must not call
  // functions here that take this lock, such as QueueAudioBlock, since the mutex is not recursive.
  for (void* tag : device->finished) device->blockDone(device->blockContext, tag);
  device->finished.clear();
}

}  // namespace

AudioOutputSystem* OpenAudioOutputSystem() {
  std::lock_guard<std::mutex> lock(Lock());
  KeepSdlThreadStateTidy();
  if (!AcquireSdlAudio()) return nullptr;
  const char* name = SDL_GetCurrentAudioDriver();
  // Gives the acquisition back, so a failed open leaves nothing held.
  if (!name) {
    ReleaseSdlAudio();
    return nullptr;
  }
  return new AudioOutputSystem{name};
}

const char* GetAudioOutputDriverName(const AudioOutputSystem* system) { return system ? system->driver.c_str() : ""; }

void CloseAudioOutputSystem(AudioOutputSystem* system) {
  if (!system) return;
  std::lock_guard<std::mutex> lock(Lock());
  KeepSdlThreadStateTidy();
  ReleaseSdlAudio();
  delete system;
}

AudioOutputDevice* OpenAudioOutputDevice(AudioOutputSystem* system, const AudioOutputFormat& format) {
  if (!system) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  auto* device = new AudioOutputDevice;
  // Set before OpenDevice, as the audio thread may start mixing before that call returns.
  device->format = format;
  device->id = OpenDevice(device, format);
  if (device->id) return device;
  delete device;
  return nullptr;
}

// Returns true only when the new format is in use. On failure it tries to go back to the old one
// and still returns false. Buffers and queued blocks stay attached either way.
bool SetAudioOutputFormat(AudioOutputDevice* device, const AudioOutputFormat& format) {
  if (!device) return false;
  std::lock_guard<std::mutex> lock(Lock());
  if (!ValidFormat(format, false)) return false;
  // The old device closes first (no callback runs after it): a driver may
  // offer only one at a time.
  const AudioOutputFormat old = device->format;
  // Done without MixLock(): SDL waits here for a running callback, and that callback needs the
  // lock.
  if (device->id) SDL_CloseAudioDevice(device->id);
  {
    std::lock_guard<std::mutex> mix(MixLock());
    // Changed before the reopening so that the first callback already mixes in the new format.
    // MixLock() is needed because PumpAudioOutput may run on another thread.
    device->format = format;
  }
  device->id = OpenDevice(device, format);
  if (device->id) return true;
  {
    std::lock_guard<std::mutex> mix(MixLock());
    device->format = old;
  }
  device->id = OpenDevice(device, old);
  return false;
}

AudioOutputFormat GetAudioOutputFormat(const AudioOutputDevice* device) {
  if (!device) return AudioOutputFormat{};
  std::lock_guard<std::mutex> mix(MixLock());
  return device->format;
}

void CloseAudioOutputDevice(AudioOutputDevice* device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(Lock());
  KeepSdlThreadStateTidy();
  // After this no SDL callback can reach the device, so it can be deleted below. MixLock() is
  // taken only afterwards, for the same reason as in SetAudioOutputFormat.
  if (device->id) SDL_CloseAudioDevice(device->id);
  std::lock_guard<std::mutex> mix(MixLock());
  // Buffers are detached and not freed: each still needs its own ReleaseAudioBuffer, and playing
  // it now fails. Blocks still queued are dropped without a callback; calling ResetAudioBlocks
  // first reports them.
  for (AudioBuffer* b : device->buffers) {
    b->device = nullptr;
    b->playing = false;
  }
  delete device;
}

AudioBuffer* CreateAudioBuffer(AudioOutputDevice* device, const AudioOutputFormat& format, uint32_t bytes) {
  if (!device || bytes == 0 || !ValidFormat(format, true)) return nullptr;
  auto* b = new AudioBuffer;
  b->format = format;
  b->frameBytes = uint32_t{format.channels} * format.bitsPerSample / 8;
  // Starts out as silence, which for 8-bit samples is 0x80.
  b->data.assign(bytes, format.bitsPerSample == 8 ? 0x80 : 0);
  std::lock_guard<std::mutex> mix(MixLock());
  b->device = device;
  // From here the mixer can see the buffer, so it is filled in completely beforehand.
  device->buffers.push_back(b);
  return b;
}

void ReleaseAudioBuffer(AudioBuffer* buffer) {
  if (!buffer) return;
  {
    std::lock_guard<std::mutex> mix(MixLock());
    // Null when the device was closed first; then there is no list to leave.
    if (AudioOutputDevice* device = buffer->device)
      device->buffers.erase(std::remove(device->buffers.begin(), device->buffers.end(), buffer), device->buffers.end());
  }
  // Outside the lock, because the mixer can no longer find the buffer once it is off the list.
  if (buffer->stream) SDL_FreeAudioStream(buffer->stream);
  delete buffer;
}

uint32_t GetAudioBufferSize(const AudioBuffer* buffer) {
  return buffer ? static_cast<uint32_t>(buffer->data.size()) : 0;
}

bool WriteAudioBuffer(AudioBuffer* buffer, uint32_t offset, const void* data, uint32_t bytes) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  // Written as a subtraction so that large values cannot wrap. In a buffer of 1000 bytes, offset
  // 900 with 200 bytes is refused, while offset 1000 with 0 bytes is allowed.
  if (offset > buffer->data.size() || bytes > buffer->data.size() - offset) return false;
  if (bytes) std::memcpy(buffer->data.data() + offset, data, bytes);
  return true;
}

bool PlayAudioBuffer(AudioBuffer* buffer, bool looped) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  if (!buffer->device) return false;
  // A stopped buffer starts with an empty converter from its current cursor. One already playing
  // goes on without a break and only its looping changes.
  if (!buffer->playing) ClearConverter(buffer);
  buffer->playing = true;
  buffer->looping = looped;
  return true;
}

// Keeps the cursor, so a later play resumes from there and not from the start.
void StopAudioBuffer(AudioBuffer* buffer) {
  if (!buffer) return;
  std::lock_guard<std::mutex> mix(MixLock());
  buffer->playing = false;
  ClearConverter(buffer);
}

bool IsAudioBufferPlaying(const AudioBuffer* buffer) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  return buffer->playing;
}

// While the converted tail is still playing this reports the end of the buffer.
bool GetAudioBufferCursor(const AudioBuffer* buffer, uint32_t* cursor) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  *cursor = buffer->draining ? static_cast<uint32_t>(buffer->data.size()) : buffer->cursor;
  return true;
}

bool SetAudioBufferCursor(AudioBuffer* buffer, uint32_t cursor) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  // The very end is a valid position: a looped buffer wraps from it, and one played once stops in
  // the next pass.
  if (cursor > buffer->data.size()) return false;
  buffer->cursor = cursor;
  // Converted samples from the old position would otherwise be heard before the new ones.
  ClearConverter(buffer);
  return true;
}

void SetAudioBufferVolume(AudioBuffer* buffer, int32_t volume, int32_t pan) {
  if (!buffer) return;
  std::lock_guard<std::mutex> mix(MixLock());
  // Limits both values to the range Gains expects; no amplification is possible.
  buffer->volume = std::clamp(volume, -10000, 0);
  buffer->pan = std::clamp(pan, -10000, 10000);
}

void GetAudioBufferVolume(const AudioBuffer* buffer, int32_t* volume, int32_t* pan) {
  std::lock_guard<std::mutex> mix(MixLock());
  *volume = buffer ? buffer->volume : 0;
  *pan = buffer ? buffer->pan : 0;
}

// Switches who drives the mixing. The SDL device keeps running and plays silence while pumped is
// set.
void SetAudioOutputPumped(AudioOutputDevice* device, bool pumped) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  device->pumped = pumped;
}

// Mixes whether or not pumped is set, and moves the same cursors as the SDL callback. Without the
// flag both would take turns using up the sound.
void PumpAudioOutput(AudioOutputDevice* device, void* out, uint32_t frames) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  Mix(device, static_cast<uint8_t*>(out), frames);
}

// Taking the lock means that no pass is using the old pair once this returns. The callback later
// runs on whichever thread mixes or resets.
void SetAudioBlockCallback(AudioOutputDevice* device, AudioBlockDone done, void* context) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  device->blockDone = done;
  device->blockContext = context;
}

bool QueueAudioBlock(AudioOutputDevice* device, const void* data, uint32_t bytes, void* tag) {
  if (!device || !data || bytes == 0) return false;
  std::lock_guard<std::mutex> mix(MixLock());
  const uint32_t frameBytes = uint32_t{device->format.channels} * device->format.bitsPerSample / 8;
  // Only whole frames are accepted, measured in the device format at this moment.
  if (frameBytes == 0 || bytes % frameBytes != 0) return false;
  device->blocks.push_back({static_cast<const uint8_t*>(data), bytes, 0, tag});
  return true;
}

void ResetAudioBlocks(AudioOutputDevice* device) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  std::deque<AudioOutputDevice::Block> blocks;
  // The queue is emptied before any tag is reported, so the mixer's state is already consistent
  // when the callbacks run. They are called under MixLock(), in queue order, and include a block
  // that was partly played.
  blocks.swap(device->blocks);
  device->blockPosition = 0;
  if (device->blockDone)
    for (const AudioOutputDevice::Block& b : blocks) device->blockDone(device->blockContext, b.tag);
}

void PauseAudioBlocks(AudioOutputDevice* device, bool paused) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  device->blocksPaused = paused;
}

uint64_t GetAudioBlockPosition(const AudioOutputDevice* device) {
  if (!device) return 0;
  std::lock_guard<std::mutex> mix(MixLock());
  return device->blockPosition;
}

void SetAudioBlockGain(AudioOutputDevice* device, uint32_t gainWord) {
  if (!device) return;
  std::lock_guard<std::mutex> mix(MixLock());
  device->blockGain = gainWord;
}

uint32_t GetAudioBlockGain(const AudioOutputDevice* device) {
  if (!device) return 0;
  std::lock_guard<std::mutex> mix(MixLock());
  return device->blockGain;
}

bool ListAudioOutputDevices(bool withDefault, std::vector<AudioOutputEndpoint>* devices) {
  // Cleared first, so the list is empty and not stale when the audio system cannot be opened.
  devices->clear();
  std::lock_guard<std::mutex> lock(Lock());
  KeepSdlThreadStateTidy();
  // Held just for the listing and released at the end, so no open AudioOutputSystem is needed.
  if (!AcquireSdlAudio()) return false;
  if (withDefault) {
    AudioOutputEndpoint entry{};
    char* name = nullptr;
    SDL_AudioSpec spec;
    // The entry is added even when SDL cannot name the default device; it then has no name, and
    // its hasId is not set here in either case.
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
      entry.name = name;
      // SDL allocates this name for the caller, unlike the one from SDL_GetAudioDeviceName below.
      SDL_free(name);
    }
    devices->push_back(entry);
  }
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (!name) continue;
    AudioOutputEndpoint entry{};
    entry.name = name;
    entry.hasId = true;
    XXH128_canonical_t canonical;
    // The id is a hash of the name, since SDL's index can change as devices come and go. The
    // canonical form has a fixed byte order, so a name gives the same 16 bytes on any machine.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(name, std::strlen(name)));
    std::memcpy(entry.id, canonical.digest, 16);
    devices->push_back(entry);
  }
  ReleaseSdlAudio();
  return true;
}

}  // namespace platform
