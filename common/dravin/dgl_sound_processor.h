// DravinGL::DGLSoundProcessor: the "sound" processor. Numbered channels
// (0 to kMaxSoundChannel) each play one audio player or a play list,
// routed through the engine's volume lines; players detached while they
// fade out wait on the fading list until their fade ends.
//
// Invariants:
// - The lock (recursive) guards the channel array, the fading list and the
//   channels they hold; every channel operation and OnFrame take it.
// - A channel's player mask is always its mask | 3: "total" and "total2"
//   apply to every channel. A line number l sets bit (l & 31).
// - The playing flag is set whenever a player or a play list is started
//   (also by LoadState) and cleared when the channel stops.
// - Channel indexes and configured line numbers from scripts and saved
//   state outside their ranges change nothing and are traced once.
// - A saved channel's file is opened only when it names a place inside the
//   game's folder (the rule of saved module names); else one trace.
// - Play lists: "smil" / "body" / "seq" / "media" "src", names compared
//   exactly; a random list none of whose tracks opens in one pass over
//   the list stops its channel (one trace) instead of retrying each frame,
//   and so does a list looped by force none of whose tracks opens in a pass.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"
#include "system/mcl_randomizer.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"

namespace MirelGL {
class MGLAudioPlayer;
}  // namespace MirelGL

namespace DravinGL {

class DGLSoundProcessor : public DGLEpicFuncProcessor {
  ZSL_DECLARE_CLASS(DGLSoundProcessor, DGLEpicFuncProcessor)
 public:
  enum : int32_t { loopNo = 0, loopForce = 1, loopAuto = 2 };
  static constexpr uint32_t kDefaultLineMask = 16;  // line 4, "music"
  static constexpr uint32_t kFixedLineMask = 3;     // "total", "total2"
  static constexpr uint32_t kReplacedFadeMs = 500;
  static constexpr uint32_t kLineNames = 32;

  // The clock the randomizers are seeded from (tests inject one).
  using ClockSource = uint32_t (*)(void* context);

  class PlayList {
   public:
    enum : int32_t { PLAY_IN_ORDER = 0, PLAY_REVERSE = 1, PLAY_RANDOM = 2 };
    // True when the document was read and "smil", "body" and "seq" found.
    bool ReadPlayList(const char16_t* path);
    bool ReadPlayList(MSystem::SXMLDocument* document);
    uint32_t GetTrackCount() const { return m_tracks.GetLength(); }
    const char16_t* GetTrack(uint32_t i) const { return i < m_tracks.GetLength() ? m_tracks[i]->GetString() : nullptr; }
    int32_t GetPlayOrder() const { return m_nPlayOrder; }

    MSystem::SObjectArray<MSystem::SString> m_tracks;
    int32_t m_nPlayOrder = PLAY_IN_ORDER;
  };

  class Channel {
   public:
    Channel(DGLSoundProcessor* owner);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool Open(const char16_t* path);
    void SetVolume(double left, double right, uint32_t fadeMs);
    void SetLoop(int32_t mode) { m_nLoop = mode; }
    void SetVolumeLines(uint32_t mask);
    void Play();
    void Stop(uint32_t fadeMs);
    bool IsPlaying();
    MirelGL::MGLAudioPlayer* DetachPlayer();
    void ApplyVolume();
    // The open's or the start's result: 0 on success.
    int32_t PlayTrack(int32_t index);
    void NextTrack();
    void SaveState(MSystem::SXMLDocument* element);
    void LoadState(MSystem::SXMLDocument* element);

    MirelGL::MGLAudioPlayer* m_pPlayer = nullptr;
    PlayList* m_pPlayList = nullptr;
    bool m_bPlaying = false;
    int32_t m_nTrack = 0;
    MirelCL::MCLRandomizer m_randomizer;
    MSystem::SString m_strPath;
    int32_t m_nLoop = loopNo;
    uint32_t m_nLineMask = kDefaultLineMask;
    double m_left = 1.0;
    double m_right = 1.0;
    // Tracks of a list that failed in a row.
    uint32_t m_nFailedTracks = 0;

   private:
    void ApplyLoop();
    void StartList();
    DGLSoundProcessor* m_pOwner;
  };

  DGLSoundProcessor();
  ~DGLSoundProcessor() override;

  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel*) override { return 0; }
  void LoadConfiguration(MSystem::SXMLDocument* configuration) override;
  void OnFrame() override;
  void OnFadeOut(int32_t milliseconds) override;
  void OnClear() override;

  void SetClockSource(ClockSource clock, void* context) {
    m_pfnClock = clock;
    m_pClockContext = context;
  }
  uint32_t ReadClock();

  // Null (one trace) for an index outside the channels.
  Channel* GetChannel(int64_t index);
  Channel* FindChannel(int64_t index) const;
  bool OpenChannel(int64_t index, const char16_t* path);
  void SetChannelVolume(int64_t index, double left, double right);
  void FadeChannelVolume(int64_t index, uint32_t fadeMs, double left, double right);
  void SetChannelLoop(int64_t index, int32_t mode);
  void SetChannelVolumeLines(int64_t index, uint32_t mask);
  void PlayChannel(int64_t index);
  void StopChannel(int64_t index, uint32_t fadeMs);
  void StopAllChannels(uint32_t fadeMs);
  void DeleteChannel(int64_t index);
  void DeleteAllChannels();
  void AddFadingPlayer(MirelGL::MGLAudioPlayer* player);
  uint32_t GetFadingPlayerCount() const { return m_fading.GetLength(); }
  // False (one trace) for a line outside 7 to 31.
  bool SetVolumeLineName(int64_t index, const char16_t* name);
  // The first line of that name, -1 when none.
  int32_t FindVolumeLine(const char16_t* name) const;
  const char16_t* GetVolumeLineName(uint32_t line) const;

  int32_t SoundStop(DGLThread* thread, DGLCode* element);
  int32_t SoundWait(DGLThread* thread, DGLCode* element);

  void Trace(const char* narrowText, const MSystem::SString* detail = nullptr);

  static EpicFunctionEntry* s_pFirstEpicFunction;

#define DGL_SOUND_TAG(tag) \
  static int32_t epic_##tag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);
  DGL_SOUND_TAG(sound_play)
  DGL_SOUND_TAG(sound_stop)
  DGL_SOUND_TAG(sound_volume)
  DGL_SOUND_TAG(sound_wait)
#undef DGL_SOUND_TAG

 private:
  MSystem::SCriticalSection m_lock;
  MSystem::SPointerArray<Channel> m_channels;
  MSystem::SPointerArray<MirelGL::MGLAudioPlayer> m_fading;
  MSystem::SString m_lineNames[kLineNames];
  ClockSource m_pfnClock = nullptr;
  void* m_pClockContext = nullptr;
};

}  // namespace DravinGL
