// MirelGL::MGLAudioDecodingPlayer: the engine's own audio file player. It
// takes a decoder from the registry and plays through an embedded
// MGLSoundPlayer, either
//  - static (sourceKind 1): the whole sound decoded at open time into a
//    shared, reference-counted sample buffer and written to the output as
//    one static buffer; clones share the buffer, so it lives as long as
//    the last player that uses it; or
//  - streaming (3: from an in-memory copy of the encoded file, itself
//    shared with clones; 4: from the file): decoded block by block in
//    OnStream, which the output calls from its own thread, through a
//    threading decoder that decodes the next block ahead.
//
// `lock` guards `pcm`, `pendingOffset`, `position` and the decoder while
// streaming; OnStream holds it, and calls Stop only after leaving it. The
// loop region [loopStart, loopEnd) is never empty once SetLoop has run with
// loop set: an inverted or empty region falls back to the end of the sound.
//
// Faces: MGLAudioPlayerInterface (first, the object's identity),
// MGLAudioBufferReader, MGLAudioInputStream (reading without playing) and
// MGLSoundPlayerListener (the output's refill).
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_buffer_reader.h"
#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/mgl_media_streams.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_memory_file.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

// Bytes shared by a player and its clones; deleted with the last reference.
class MGLSharedSoundBytes : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSharedSoundBytes, MSystem::SObject)
 public:
  MGLSharedSoundBytes() { HearLastReference(); }
  void OnReleasedLastReference() override { delete this; }
  MSystem::SArray<uint8_t> bytes;
};

class MGLAudioDecodingPlayer : public MGLAudioPlayerInterface,
                               public MGLAudioBufferReader,
                               public MGLAudioInputStream,
                               public MGLSoundPlayerListener {
 public:
  using ZSLBaseClass = MGLAudioPlayerInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLAudioPlayerInterface::operator new;
  using MGLAudioPlayerInterface::operator delete;

  enum SourceKind : int64_t { sourceClosed = 0, sourceStatic = 1, sourceMemory = 3, sourceFile = 4 };
  static constexpr uint32_t kDefaultStaticLimit = 4194304;
  // The largest sound a forced static open (flags 1) decodes into memory.
  static constexpr uint64_t kMaxStaticBytes = 256ull << 20;

  MGLAudioDecodingPlayer();
  ~MGLAudioDecodingPlayer() override;
  MGLAudioDecodingPlayer(const MGLAudioDecodingPlayer&) = delete;
  MGLAudioDecodingPlayer& operator=(const MGLAudioDecodingPlayer&) = delete;

  int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) override;
  MGLAudioPlayerInterface* ClonePlayer() override;
  int32_t Close() override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override { return paused; }
  uint32_t GetSampleFrequency() override { return format.frequency; }
  int64_t GetTotalLength() override { return totalLength; }
  int64_t GetPosition() override;
  void SeekPosition(int64_t frame) override;
  MGLAudioInputStream* GetAudioStream() override { return this; }
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override { syncMutex = mutex; }

  virtual int32_t PrepareOutput();
  void SetStaticLimit(uint32_t bytes) { staticLimit = bytes; }
  uint32_t GetStaticLimit() const { return staticLimit; }
  int64_t GetSourceKind() const { return sourceKind; }
  MGLSoundPlayer& GetOutput() { return output; }

  // Input-stream face.
  int32_t GetAudioFormat(MGLSoundFormat* format) override;
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetAudioLength() override { return static_cast<uint64_t>(totalLength); }
  uint32_t ReadAudio(void* buffer, uint32_t frames) override;
  int32_t SeekAudio(uint64_t frame) override;

  // Buffer-reader face.
  int32_t GetFormat(MGLSoundFormat* format) override { return GetAudioFormat(format); }
  uint32_t GetBufferLength() override;
  uint32_t ReadBuffer(void* destination, uint32_t offset, uint32_t bytes) override;
  bool SetBufferObserver(MGLAudioBufferObserver* observer) override;

  // Listener face.
  int32_t OnStream(MGLSoundPlayerInterface* player) override;

 private:
  int32_t FinishOpening(int64_t flags);
  bool IsStreaming() const { return sourceKind == sourceMemory || sourceKind == sourceFile; }
  uint32_t FrameBytes() const { return static_cast<uint32_t>(format.GetFrameBytes()); }
  MSystem::SFileInterface* HeldFile() const;
  // The decoded samples of a static sound (null otherwise).
  const uint8_t* StaticData() const;
  uint32_t StaticLength() const;
  void CopyInfo(const MGLAudioOptionalInfo& from);

  int64_t sourceKind = sourceClosed;
  MSystem::SString path;
  MSystem::SSyncReference fileRef;  // the file's opener part
  MGLAudioDecoderInterface* decoder = nullptr;
  bool ownsDecoder = false;
  int64_t position = 0;
  MGLSoundFormat format = {};
  MGLAudioOptionalInfo info = {};
  MSystem::SString infoTexts[4];  // title, vocal player, composer, arranger
  int64_t totalLength = 0;
  MSystem::SCriticalSection lock;
  MSystem::SArray<uint8_t> pcm;  // streaming: the block being delivered
  uint32_t pendingOffset = 0;
  uint32_t readCarry = 0;  // ReadAudio: bytes of a cut frame before `pcm`
  MSystem::SSmartReference<MGLSharedSoundBytes> samples;      // static: the whole sound
  MSystem::SSmartReference<MGLSharedSoundBytes> encodedCopy;  // kind 3
  MSystem::SMemoryReferenceFile memoryFile;
  uint32_t staticLimit = kDefaultStaticLimit;
  MGLAudioBufferObserver* observer = nullptr;
  MSystem::SSharableMutex* syncMutex = MSystem::g_mutexGlobal;
  MGLSoundPlayer output;
  float volumes[16];
  bool prepared = false;
  // Changed by Stop on the output's thread at the end of a stream too.
  std::atomic<bool> playing{false};
  std::atomic<bool> paused{false};
  bool looping = false;
  int64_t playBase = 0;
  int64_t delivered = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  // The frames the static output holds [loadedStart, loadedEnd).
  int64_t loadedStart = 0;
  int64_t loadedEnd = 0;
};

}  // namespace MirelGL
