// MGLSpriteMovie: a sprite that plays a movie file through an owned media
// player. It forwards the playback operations, tells the player where on
// the window the video shows, draws the current frame when painted, hears
// the player's new frames and end of movie, and saves its playback state
// with the sprite tree. Scripts know it as "MovieSprite".
//
// Locking: the player calls OnUpdateFrame and OnEndOfStream from its own
// playback thread, holding its own lock, and OnUpdateFrame takes the sprite
// lock. The player is given the sprite's lock as its sync mutex, which its
// thread takes first, so both sides take the two locks in one order; a
// lock set on the sprite after opening is only tried by the frame
// notification, which skips the frame when it is held. Stopping or deleting
// the player waits for that thread, so every path that does (StopMovie,
// CloseMovieFile, the destructor) first lets go of every level of the
// sprite lock the caller holds and takes them again afterwards.
// The playback operations of different threads run one at a time under
// m_playLock, taken with the sprite lock let go and before it, so none
// deletes or restarts the player under another's use (the playback thread
// never takes it).
//
// Stream form after the sprite's: the movie path (32-bit count of UTF-16
// units, the units), state flags (bit 0 playing, bit 1 paused, bit 4
// loop), the volume-line mask, the position (8 bytes), eight 32-bit float
// volumes, loop start and loop end (8 bytes each), little-endian.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLWindowSprite;

class MGLSpriteMovie : public MGLSprite, public MGLMediaPlayerFrameNotification {
  ZSL_DECLARE_CLASS(MGLSpriteMovie, MGLSprite)
 public:
  // State flags of the stream form.
  static constexpr uint32_t kStatePlaying = 0x1;
  static constexpr uint32_t kStatePaused = 0x2;
  static constexpr uint32_t kStateLoop = 0x10;
  static constexpr uint32_t kVolumeChannels = 8;
  // The view flags the player is given: painted by the window, or drawn
  // by the player itself (direct draw).
  static constexpr uint32_t kViewFlagsPainted = 2;
  static constexpr uint32_t kViewFlagsDirect = 0;

  MGLSpriteMovie() = default;
  MGLSpriteMovie(const MGLSpriteMovie&) = delete;
  MGLSpriteMovie& operator=(const MGLSpriteMovie&) = delete;
  ~MGLSpriteMovie() override;

  MGLObject* Duplicate() override;
  // 0, or 1 on a short write; the sprite's own error is returned as it is.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  ZSLResult Reset() override;
  void Paint(MGLPaintContextInterface* context, const Virtual3DParam* parent3D, int32_t eye) override;
  bool GetRectangle(MGLImageRect* rect) override;
  const char* GetScriptBaseName() override;
  const char* GetScriptClassName() override;

  // From the player's playback thread.
  void OnUpdateFrame(MGLMediaPlayerInterface* player) override;
  void OnEndOfStream(MGLMediaPlayerInterface* player) override;

  // All 0 on success; 1 (false, 0) without a player.
  int32_t OpenMovieFile(const char16_t* path);
  int32_t CloseMovieFile();
  // Bit 0: the player draws the video itself (direct draw).
  int32_t PlayMovie(int64_t flags);
  int32_t StopMovie();
  int32_t PauseMovie();
  int32_t RestartMovie();
  int32_t SetMovieLoop(bool loop, int64_t loopStart = -1, int64_t loopEnd = -1);
  // The loop flag; start and end into the outputs given.
  bool IsMovieLoop(int64_t* loopStart, int64_t* loopEnd) const;
  int32_t SetVolume(const float* volumes, uint32_t count);
  int32_t GetVolume(float* volumes, uint32_t count);
  // Adds line (line & 31) to the player's volume lines; Reset goes back to
  // lines 0 and 1.
  int32_t SetVolumeLine(int32_t line);
  int32_t ResetVolumeLines();
  bool IsMoviePlaying();
  bool IsMoviePaused();
  uint32_t GetMovieFrequency();
  int64_t GetMovieLength();
  int64_t GetMoviePosition();
  void SeekMovie(int64_t position);
  MGLSize GetMovieSize() const { return m_sizeVideo; }
  bool HasEndedOfDuration() const { return m_bEnded.load(); }
  void ResetEndOfDuration() { m_bEnded = false; }
  // Gives the player the video's place on the window (with a player).
  void UpdateVideoView();

  MGLMediaPlayer* GetPlayer() const { return m_bHasPlayer ? m_pPlayer : nullptr; }
  const MSystem::SString& GetMoviePath() const { return m_strPath; }
  MGLWindowSprite* GetHostWindowSprite() const { return m_pHostWindow; }
  // {x, y, width, height} in window coordinates at the last update.
  MGLImageRect GetVideoView() const { return m_rectView; }
  bool IsDirectDraw() const { return m_bDirectDraw; }

 private:
  // {left, top, width, height} of the video mapped up to the root.
  MGLImageRect VideoRectangle();
  // The audio part of the player (its volume lines), or null.
  MGLAudioPlayer* AudioPart() const;
  // Deletes a detached player with the caller's sprite lock let go.
  void DeletePlayerUnlocked(MGLMediaPlayer* player);

  MGLMediaPlayer* m_pPlayer = nullptr;
  bool m_bHasPlayer = false;
  // One playback operation at a time (counted: Open calls Close).
  MSystem::SCriticalSection m_playLock;
  // The sprite lock the player was given as its sync mutex.
  MSystem::SSharableMutex* m_pPlayerLock = nullptr;
  MSystem::SString m_strPath;
  std::atomic<bool> m_bEnded{false};
  bool m_bWasPlaying = false;
  bool m_bWasPaused = false;
  bool m_bDirectDraw = false;
  int32_t m_nLoop = 0;
  int64_t m_nLoopStart = 0;
  int64_t m_nLoopEnd = 0;
  MGLSize m_sizeVideo;
  MGLWindowSprite* m_pHostWindow = nullptr;
  MGLImageRect m_rectView{0, 0, 0, 0};
};

}  // namespace MirelGL
