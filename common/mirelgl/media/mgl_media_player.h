// MirelGL::MGLMediaPlayer: the movie player of applications, the movie
// sprite and the scripts. It holds one concrete player and forwards the
// whole media player contract to it, answering a fixed default without one.
//
// Choosing the concrete player: a media player without one tries the
// engine's own MZI player first; an owned player that refuses the media is
// replaced by the fallback player, and when that refuses it too the media
// player is left empty with the first player's code. An attached player
// that is not owned is never replaced by a failing open.
//
// Sound: the embedded MGLAudioPlayer `m_audio` is the volume front. Its
// source is the concrete player (never owned by it) while media is open;
// its line mask, channel volumes and fades are the media player's, so line
// volumes and fades reach the movie's sound like any other sound's.
//
// The front end has no lock of its own. Fade passes and line changes may
// call the concrete player's SetVolume from other threads, so every path
// that deletes the concrete player first takes `m_audio` out of the playing
// list and drops its source (which waits for a pass still inside it).
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_media_player_interface.h"

namespace MirelGL {

class MGLMediaPlayer : public MGLMediaPlayerInterface {
  ZSL_DECLARE_CLASS(MGLMediaPlayer, MGLMediaPlayerInterface)
 public:
  // The line a new media player joins when it plays ("lineComposition").
  static constexpr int32_t kDefaultVolumeLine = MGLAudioPlayer::lineComposition;

  MGLMediaPlayer() = default;
  // Over a given player, owned; the volume front uses it without owning it.
  explicit MGLMediaPlayer(MGLMediaPlayerInterface* player);
  MGLMediaPlayer(const MGLMediaPlayer&) = delete;
  MGLMediaPlayer& operator=(const MGLMediaPlayer&) = delete;
  ~MGLMediaPlayer() override;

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
  bool IsPaused() override;
  uint32_t GetSampleFrequency() override;
  int64_t GetTotalLength() override;
  int64_t GetPosition() override;
  void SeekPosition(int64_t position) override;
  MGLAudioInputStream* GetAudioStream() override;
  void ReleaseAudioStream(MGLAudioInputStream* stream) override;
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override;
  int32_t GetVideoSize(MGLSize* size) override;
  int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                       uint32_t flags2) override;
  int32_t DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                    uint32_t drawParam) override;
  MGLMediaPlayerFrameNotification* SetNotificationListener(MGLMediaPlayerFrameNotification* listener) override;
  MGLVideoInputStream* GetVideoStream() override;
  void ReleaseVideoStream(MGLVideoInputStream* stream) override;
  using MGLAudioPlayerInterface::GetVolume;
  using MGLAudioPlayerInterface::SetVolume;

  // A new front end over a new camera capture player (no device open);
  // its capture face is the player's dynamic cast to
  // MGLVideoCaptureInterface.
  static MGLMediaPlayer* CreateVideoCapturePlayer();

  // Replaces the concrete player (an owned one is deleted) and points the
  // volume front at the new one; returns it.
  MGLMediaPlayerInterface* AttachPlayer(MGLMediaPlayerInterface* player, bool own);
  MGLMediaPlayerInterface* GetPlayer() const { return m_pPlayer; }
  bool OwnsPlayer() const { return m_ownPlayer; }

  // The line joined on the next Play (taken modulo 32).
  void SetPlayVolumeLine(int32_t line) { m_nVolumeLine = line; }
  int32_t GetPlayVolumeLine() const { return m_nVolumeLine; }

 private:
  // Drops the volume front's source and deletes an owned concrete player.
  void DropPlayer();
  // Ends a successful open: the volume front follows the concrete player.
  int32_t Opened();

  MGLMediaPlayerInterface* m_pPlayer = nullptr;
  bool m_ownPlayer = false;
  MGLAudioPlayer m_audio;
  int32_t m_nVolumeLine = kDefaultVolumeLine;
};

}  // namespace MirelGL
