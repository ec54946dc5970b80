// MirelGL::MGLSoundMixerLinePlayer: a sound output that plays into a
// software mixer instead of a device. It is a player (MGLSoundPlayerInterface)
// and, at the same time, the mixer's input line through which the mixer
// pulls its sound; the data passes its filter chain and then its volume.
//
// The line's lock (recursive) guards the source and output queues, the
// filter list, the static position and the listener. Read runs with the
// mixer's lock held and takes the line's lock only around queue and filter
// work; the listener is called without the line's lock, so it may Write.
// Play and Stop attach and detach the line through the mixer's lock, never
// while holding the line's own. Flags and volumes are read without a lock.
//
// A paused line delivers and consumes nothing. The played position counts
// the frames Read has delivered since Open, WriteStatic or PrepareStream.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_filter_interface.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelgl/media/mgl_sound_software_mixer.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLSoundMixerLinePlayer : public MGLSoundPlayerInterface, public MGLSoundMixerInputInterface {
  ZSL_DECLARE_CLASS(MGLSoundMixerLinePlayer, MGLSoundPlayerInterface)
 public:
  // mixer: the object the player creator passes; a line plays into it only
  // when it is an MGLSoundSoftwareMixer.
  explicit MGLSoundMixerLinePlayer(MSystem::SObject* mixer);
  ~MGLSoundMixerLinePlayer() override;
  MGLSoundMixerLinePlayer(const MGLSoundMixerLinePlayer&) = delete;
  MGLSoundMixerLinePlayer& operator=(const MGLSoundMixerLinePlayer&) = delete;

  int32_t Open(const MGLSoundFormat* format) override;
  int32_t Close() override;
  int32_t WriteStatic(const void* data, uint32_t bytes) override;
  int32_t PrepareStream(uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override { return m_playing; }
  bool IsPaused() override { return m_paused; }
  int64_t GetPlayingPosition() override { return static_cast<int64_t>(m_played.load()); }
  // A byte offset into the static sound, kept as the frame it falls in;
  // 1 before a format or for a negative offset.
  int32_t SeekPosition(int64_t offset) override;
  MGLSoundPlayerListener* SetListener(MGLSoundPlayerListener* listener) override;

  // The line face.
  const MGLSoundFormat* GetFormat() override { return &m_format; }
  uint32_t Read(void* buffer, uint32_t bytes) override;

  // Filters are not owned; one added while the line is open gets its format.
  uint32_t AddFilter(MGLSoundFilterInterface* filter);
  uint32_t InsertFilter(uint32_t index, MGLSoundFilterInterface* filter);
  void RemoveFilter(MGLSoundFilterInterface* filter);
  void RemoveFilterAt(uint32_t index);
  void RemoveAllFilters();
  uint32_t GetFilterCount();

 private:
  // Scales got bytes of whole frames in place by the two volumes.
  void ApplyVolume(void* data, uint32_t bytes) const;
  // Refills the source queue; false when nothing more will come.
  bool Refill(uint32_t frameBytes);

  MSystem::SSmartReference<MGLSoundSoftwareMixer> m_mixer;
  MGLSoundFormat m_format = {};
  MSystem::SCriticalSection m_lock;
  MSystem::SQueueBuffer m_source;
  std::atomic<uint64_t> m_played{0};
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_playing{false};
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_static{false};
  std::atomic<bool> m_loop{false};
  MSystem::SArray<uint8_t> m_staticData;
  uint32_t m_staticPosition = 0;  // frame index of the next frame to queue
  std::atomic<float> m_volumes[2] = {1.0f, 1.0f};
  MSystem::SPointerArray<MGLSoundFilterInterface> m_filters;
  MSystem::SQueueBuffer m_output;
};

}  // namespace MirelGL
