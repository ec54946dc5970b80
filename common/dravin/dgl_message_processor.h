// DravinGL::DGLMessageProcessor: the "message" processor. It owns what a
// reader sees and hears as dialogue: the current message window (reached
// only through UIMessage), the face, name and text shown, the message
// log, the characters, the voices, the skip and auto modes and the choice
// menus (shown through UISelector). It is abstract: a concrete processor
// gives the windows and the click state.
//
// Invariants:
// - Characters are shared and counted: the table, log entries, voice
//   players and the window's current character each hold a count, so a
//   second configuration leaves every earlier holder valid.
// - The voice lock (recursive) guards the playing and fading voice lists
//   and the log; listeners are called with it released, and a voice player
//   is taken out of its list before the lock is released to notify, so a
//   listener that stops voices again never meets it.
// - A voice player is in at most one list; prepared voices (flag
//   kVoicePrepare) live only in the Voice references holding them.
// - Waiting tags keep their progress in the thread's local storage under
//   their own tag name, removed on every path that ends the tag.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"
#include "kolmo/mgl_sound_format.h"
#include "system/s_array.h"
#include "system/s_block_pool.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_usage_matcher.h"
#include "system/s_xml_document.h"

namespace MirelGL {
class MGLAudioPlayer;
}  // namespace MirelGL

namespace DravinGL {

class DGLVariablesProcessor;

class DGLMessageProcessor : public DGLEpicFuncProcessor {
  ZSL_DECLARE_CLASS(DGLMessageProcessor, DGLEpicFuncProcessor)
 public:
  // Message flag word.
  enum : uint32_t {
    kFlagStopSkipNoRead = 0x1,
    kFlagStopFastSkipNoRead = 0x100,
    kFlagStopSkipSelector = 0x2000,
    kFlagSaveInLog = 0x1000,
    kFlagNoSaveInSkip = 0x2000,
    kFlagNoSaveInFastSkip = 0x4000,
    kFlagClickCancelAuto = 0x10000,
    kFlagClickCancelSkip = 0x20000,
    kFlagClickCancelFastSkip = 0x40000,
    kFlagSkipEndsKind = 0x2,       // << kind: mode 1 ends waits of that kind
    kFlagFastSkipEndsKind = 0x200, // << kind: mode 2 ends waits of that kind
    kDefaultMessageFlags = 0x71E1E,
  };
  // Window modes (bit = 1 << mode).
  enum : int32_t { MODE_AUTO = 0, MODE_SKIP = 1, MODE_FAST_SKIP = 2, MODE_SCENE_SKIP = 3, MODE_KEY_SKIP = 4 };
  enum : int32_t { WAIT_NONE = 0, WAIT_CLICK = 1, WAIT_AUTO = 2, WAIT_SKIP = 3 };
  static constexpr int32_t kDefaultWindowFadeMs = 300;
  static constexpr int32_t kDefaultLogLimit = 256;
  static constexpr int32_t kVolumeLineBase = 7;
  static constexpr int32_t kVoiceFadeMs = 300;
  static constexpr int32_t kVoiceStopFadeMs = 500;
  static constexpr int64_t kAutoMinimumMs = 1000;
  static constexpr int32_t kVoicePrepare = 0x10;
  static constexpr uint32_t kVoiceFixedLines = 0x43;

  // One speaking character; shared by the table and every holder.
  class Character {
   public:
    Character() = default;
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
      if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    static void Hold(Character*& slot, Character* character) {
      if (character) character->AddRef();
      if (slot) slot->Release();
      slot = character;
    }
    static void* operator new(size_t size) noexcept { return MSystem::SBlockPool::Allocate(size); }
    static void operator delete(void* block) noexcept { MSystem::SBlockPool::Free(block); }

    void Load(MSystem::SXMLDocument* element);
    // The name for the language, else "name".
    const MSystem::SString& GetNameFor(int32_t language) const;
    bool MatchesVoiceFile(const char16_t* name) const;
    bool MatchesBsFile(const char16_t* name) const;

    int32_t index = 0;
    MSystem::SString id;
    MSystem::SString name;
    MSystem::SString names[2];  // by language: 0 "jp", 1 "en"
    bool hasName[2] = {false, false};
    MSystem::SString faceFileLead;
    MSystem::SString bsFileLead;
    MSystem::SString voiceFileLead;
    MSystem::SObjectArray<MSystem::SUsageMatcher> bsFileFilters;
    MSystem::SObjectArray<MSystem::SUsageMatcher> voiceFileFilters;
    MSystem::SObjectArray<MSystem::SUsageMatcher> voiceFileExceptions;
    int32_t volumeLine = 0;
    uint32_t textColor = 0xFFFFFFFFu;
    uint32_t borderColor = 0xFF000000u;
    uint32_t shadowColor = 0x80000000u;

   private:
    ~Character() = default;
    std::atomic<int32_t> m_nRefs{1};
  };

  struct MessageLogEntry {
    MessageLogEntry() = default;
    MessageLogEntry(const MessageLogEntry&) = delete;
    MessageLogEntry& operator=(const MessageLogEntry&) = delete;
    ~MessageLogEntry() {
      Character::Hold(character, nullptr);
      delete save;
    }
    Character* character = nullptr;  // held
    MSystem::SString face;
    MSystem::SString name;
    MSystem::SString text;
    MSystem::SObjectArray<MSystem::SString> voiceFiles;
    MSystem::SXMLDocument* save = nullptr;
  };

  class UISelector;

  class UIMessage : public MSystem::SObject {
    ZSL_DECLARE_CLASS(UIMessage, MSystem::SObject)
   public:
    virtual void OnFrame() = 0;
    virtual bool IsVisible() = 0;
    virtual void ShowWindow(bool show, int32_t fadeMs) = 0;
    virtual bool IsTransiting() = 0;
    virtual void FinishTransition() = 0;
    virtual void SetCharacter(Character* character, bool alreadyRead) = 0;
    virtual void DisplayFace(const char16_t* file) = 0;
    virtual void DisplayName(const char16_t* name) = 0;
    virtual void DisplayMessage(const char16_t* text) = 0;
    virtual bool IsDisplayingMessage() = 0;
    virtual uint32_t GetAutoWaitTime() = 0;
    virtual void FinishMessage() = 0;
    virtual const char16_t* GetDisplayedText() = 0;
    virtual void ClearFace() = 0;
    virtual void ClearName() = 0;
    virtual void ClearMessage(int32_t fadeMs) = 0;
    virtual bool IsClearingMessage() = 0;
    virtual void SetWaitIndicator(int32_t kind) = 0;
    virtual int32_t GetWaitIndicator() = 0;
    virtual bool IsModeOn(int32_t mode) = 0;
    virtual void SetMode(int32_t mode, bool on) = 0;
    virtual void EnableMode(int32_t mode, bool enabled) = 0;
    virtual UISelector* GetSelector() = 0;
    virtual void ReleaseSelector(UISelector* selector) = 0;
  };

  class UISelector : public MSystem::SObject {
    ZSL_DECLARE_CLASS(UISelector, MSystem::SObject)
   public:
    virtual void BeginItems() = 0;
    virtual void AddItem(const char16_t* text, int32_t value, bool history, MSystem::SXMLDocument* element) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void OnFrame() = 0;
    virtual bool IsTransiting() = 0;
    virtual void SetTimeGauge(uint32_t elapsedMs, int32_t timeoutMs) = 0;
    virtual bool GetSelection(int32_t* value) = 0;
  };

  struct MenuItem {
    MSystem::SString text;
    MSystem::SString jump;
    int32_t value = 0;
    int32_t messageIndex = 0;
    bool history = false;
    MSystem::SXMLDocument element;
  };

  struct VoiceMark {
    MSystem::SString name;
    int64_t pos = 0;
    int64_t length = 0;
  };

  // Marks sorted by name (code-unit order); an equal name goes before the
  // marks already there, and both stay.
  class VoiceMarkTable {
   public:
    void Insert(const char16_t* name, int64_t pos, int64_t length);
    const VoiceMark* Find(const char16_t* name) const;
    uint32_t GetCount() const { return m_marks.GetLength(); }
    const VoiceMark* GetAt(uint32_t i) const { return m_marks.GetAt(i); }
    void Clear() { m_marks.RemoveAll(); }
    // Clears, then inserts every "mark" child of a "marks" element.
    void LoadMarks(MSystem::SXMLDocument* marks);
    // 0 when the file was read and holds a "marks" element.
    int32_t LoadFile(const char16_t* path);

   private:
    uint32_t LowerBound(const char16_t* name) const;
    MSystem::SObjectArray<VoiceMark> m_marks;
  };

  // A loudness curve of a recording: one level (0 to 1) per slice.
  class VoiceLevelEnvelope {
   public:
    void Clear();
    // False unless source is an audio buffer reader holding samples in a
    // depth the converter reads (8, 16, 24 or 32 bits) with at least one
    // byte per frame; the levels are left cleared then.
    bool Compute(double sliceSeconds, ZSLObject* source);
    float GetLevel(uint64_t position) const;
    float GetLevelAt(uint32_t index) const { return index < m_levels.GetLength() ? m_levels[index] : 0.0f; }
    uint32_t GetLevelCount() const { return m_levels.GetLength(); }
    uint32_t GetSamplesPerLevel() const { return m_nSamplesPerLevel; }
    const MirelGL::MGLSoundFormat& GetFormat() const { return m_format; }

   private:
    MSystem::SArray<float> m_levels;
    MirelGL::MGLSoundFormat m_format{0, 0, 0, 0};
    uint32_t m_nSamplesPerLevel = 0;
  };

  class VoicePlayer : public MSystem::SObject {
    ZSL_DECLARE_CLASS(VoicePlayer, MSystem::SObject)
   public:
    VoicePlayer(MirelGL::MGLAudioPlayer* player, const char16_t* file, Character* character,
                VoiceMarkTable* marks, int32_t flags);
    ~VoicePlayer() override;
    VoicePlayer(const VoicePlayer&) = delete;
    VoicePlayer& operator=(const VoicePlayer&) = delete;

    MirelGL::MGLAudioPlayer* GetAudioPlayer() const { return m_pAudio; }
    const MSystem::SString& GetFile() const { return m_strFile; }
    Character* GetCharacter() const { return m_pCharacter; }
    int32_t GetFlags() const { return m_nFlags; }
    VoiceMarkTable* GetMarkTable() const { return m_pMarks; }
    const VoiceMark* FindMark(const char16_t* name) const { return m_pMarks ? m_pMarks->Find(name) : nullptr; }
    void SetAudioPlayer(MirelGL::MGLAudioPlayer* player);
    // A prepared voice that was never started belongs to its references:
    // the last one gone deletes it. Started ones belong to the lists.
    void OnReleasedLastReference() override;

    int32_t started = 0;

   private:
    MirelGL::MGLAudioPlayer* m_pAudio;
    MSystem::SString m_strFile;
    Character* m_pCharacter = nullptr;  // held
    VoiceMarkTable* m_pMarks;
    int32_t m_nFlags;
  };

  // A reference to a voice player; queries on an ended voice answer as
  // for a missing one.
  class Voice : public MSystem::SSmartReference<VoicePlayer> {
   public:
    using MSystem::SSmartReference<VoicePlayer>::SSmartReference;
    using MSystem::SSmartReference<VoicePlayer>::operator=;
    bool IsPlaying() const;
    int32_t GetSampleFrequency() const;
    int64_t GetPosition() const;
    MirelGL::MGLAudioPlayer* GetAudioPlayer() const;
    Character* GetCharacter() const;
    VoiceMarkTable* GetMarkTable() const;
    const VoiceMark* FindMark(const char16_t* name) const;
  };

  // Other processors that follow the voices derive from this as well.
  class VoiceListener {
   public:
    virtual ~VoiceListener() = default;
    virtual void OnVoiceCreated(Voice&) {}
    virtual void OnVoiceVolume(Voice&, float volume[2]) { (void)volume; }
    virtual void OnVoicePlay(Voice&) {}
    virtual void OnVoiceStop(Voice&) {}
  };

  DGLMessageProcessor();
  ~DGLMessageProcessor() override;

  // --- processor hooks
  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel* kernel) override;
  void LoadConfiguration(MSystem::SXMLDocument* configuration) override;
  void OnFrame() override;
  void OnStart() override;
  void OnFadeOut(int32_t milliseconds) override;
  void OnClear() override;
  bool IsSkipping(int32_t kind) override;
  void OnSkipped(int32_t kind) override;
  int64_t AdjustWaitTime(int64_t time, int32_t kind) override;

  // --- voices
  virtual Voice& PlayVoice(Voice& out, const char16_t* file, int32_t flags);
  virtual void PlayVoices(const char16_t** files, uint32_t count, int32_t flags);
  virtual void StopAllVoices(int32_t fadeMs);
  virtual bool IsVoicePlaying(const Voice& voice);
  virtual bool IsAnyVoicePlaying();
  virtual bool IsVoiceMarkReached(const char16_t* mark);
  virtual int32_t SetVoiceVolume(const Voice& voice, double left, double right);
  virtual int32_t StartVoice(const Voice& voice);
  virtual int32_t StopVoice(const Voice& voice, int32_t fadeMs);
  virtual VoicePlayer* CreateVoicePlayer(const char16_t* path, Character* character, int32_t flags);
  virtual void OnVoiceCreated(const Voice& voice);
  virtual void OnVoiceVolume(const Voice& voice, float volume[2]);
  virtual void OnVoicePlay(const Voice& voice);
  virtual void OnVoiceStop(const Voice& voice);

  // --- window and clicks
  virtual UIMessage* GetMessageWindow(const char16_t* id) = 0;
  virtual uint32_t GetMessageFlags() { return m_nMessageFlags; }
  virtual bool IsClickOn(int32_t index) = 0;
  virtual void ResetClick(int32_t index) = 0;

  // --- characters
  void LoadCharacters(MSystem::SXMLDocument* element);
  Character* FindCharacterByIndex(int32_t index);
  Character* FindCharacterById(const char16_t* id);
  Character* FindCharacterByVoiceFile(const char16_t* name);
  Character* FindCharacterByBsFile(const char16_t* name);
  uint32_t GetCharacterCount() const { return m_characters.GetLength(); }

  // --- message flow
  void ClearMessageState();
  void SetMessageText(const char16_t* text);
  bool MarkMessageRead(const char16_t* moduleTitle, uint32_t index);
  bool IsMessageRead(const char16_t* moduleTitle, uint32_t index);
  void SetMessageRead(const char16_t* moduleTitle, uint32_t index);
  void SetWindowShown(bool show);
  void SetFace(const char16_t* face);
  void SetName(const char16_t* name);
  bool IsSkipModeOn();
  void ApplyButtonStates();
  bool IsWindowModeOn(int32_t mode);
  void OpenSelector();
  void ShowMessage(DGLThread* thread, DGLCode* element);
  int32_t WaitMessageEnd(DGLThread* thread, DGLCode* element, MSystem::SXMLDocument* storage);

  // --- state seen by tests and the standard processor
  UIMessage* GetWindow() const { return m_window.Get(); }
  UISelector* GetOpenSelector() const { return m_selector.Get(); }
  uint32_t GetLogCount();
  MessageLogEntry* GetLogEntry(uint32_t i);
  const MSystem::SString& GetStoredFace() const { return m_strFace; }
  const MSystem::SString& GetStoredName() const { return m_strName; }
  const MSystem::SString& GetStoredMessage() const { return m_strMessage; }
  uint32_t GetMenuItemCount() const { return m_menuItems.GetLength(); }
  const MenuItem* GetMenuItem(uint32_t i) const { return m_menuItems.GetAt(i); }
  int32_t GetSkipEffectSpeed() const { return m_nSkipEffectSpeed; }
  int32_t GetWindowFadeTime() const { return m_nWindowFadeTime; }
  int32_t GetLogLimit() const { return m_nLogLimit; }
  int32_t GetVolumeLineBase() const { return m_nVolumeLineBase; }
  uint32_t GetDisableSkip() const { return m_nDisableSkip; }
  uint32_t GetDisableClickSkip() const { return m_nDisableClickSkip; }
  uint32_t GetKeepClickSkip() const { return m_nKeepClickSkip; }
  uint32_t GetDisableButton() const { return m_nDisableButton; }
  bool IsSceneSkipEnabled() const { return m_bSceneSkip; }
  uint32_t GetPlayingVoiceCount();
  uint32_t GetFadingVoiceCount();
  bool IsFaceClearPending() const { return m_bFaceClearPending; }

  static const MSystem::KEYWORD_ENTRY s_skipKindWords[];
  static const MSystem::KEYWORD_ENTRY s_modeWords[];

  static EpicFunctionEntry* s_pFirstEpicFunction;

#define DGL_MESSAGE_TAG(tag) \
  static int32_t epic_##tag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);
  DGL_MESSAGE_TAG(voice)
  DGL_MESSAGE_TAG(voices)
  DGL_MESSAGE_TAG(voice_stop)
  DGL_MESSAGE_TAG(voice_sync)
  DGL_MESSAGE_TAG(msg_window_id)
  DGL_MESSAGE_TAG(msg_show_window)
  DGL_MESSAGE_TAG(msg_set_face)
  DGL_MESSAGE_TAG(msg_clear_face)
  DGL_MESSAGE_TAG(msg_pause)
  DGL_MESSAGE_TAG(msg_sync)
  DGL_MESSAGE_TAG(msg)
  DGL_MESSAGE_TAG(msg_clear)
  DGL_MESSAGE_TAG(enable_skip)
  DGL_MESSAGE_TAG(disable_skip)
  DGL_MESSAGE_TAG(keep_skip)
  DGL_MESSAGE_TAG(scene_skip)
  DGL_MESSAGE_TAG(begin_selector)
  DGL_MESSAGE_TAG(add_menu_item)
  DGL_MESSAGE_TAG(end_selector)
#undef DGL_MESSAGE_TAG

 protected:
  DGLVariablesProcessor* FindVariables();
  // Calls fn on every processor of the kernel that follows voices.
  template <class Fn>
  void ForEachListener(Fn fn);
  // Takes the player out of the playing list (under the lock) and reports
  // whether it was there.
  bool TakeFromPlaying(VoicePlayer* player);
  // Notifies the stop with the lock released, then deletes the player.
  void EndVoice(VoicePlayer* player);
  void SetWindow(UIMessage* window);

  MSystem::SPointerArray<Character> m_characters;  // each held
  uint32_t m_nMessageFlags = kDefaultMessageFlags;
  int32_t m_nSkipEffectSpeed = 0;
  int32_t m_nWindowFadeTime = kDefaultWindowFadeMs;
  int32_t m_nLogLimit = kDefaultLogLimit;
  int32_t m_nVolumeLineBase = kVolumeLineBase;
  MSystem::SCriticalSection m_voiceLock;
  MSystem::SPointerArray<VoicePlayer> m_playingVoices;  // owned
  MSystem::SPointerArray<VoicePlayer> m_fadingVoices;   // owned
  MSystem::SString m_strWindowId;
  MSystem::SSmartReference<UIMessage> m_window;
  Character* m_pWindowCharacter = nullptr;  // held while the window shows its message
  bool m_bFaceClearPending = false;
  bool m_bClickWaitShown = false;
  uint32_t m_nDisableSkip = 0;
  uint32_t m_nDisableClickSkip = 0;
  uint32_t m_nKeepClickSkip = 0;
  uint32_t m_nDisableButton = 0;
  bool m_bSceneSkip = false;
  int32_t m_nSceneSkipThread = 0;
  MSystem::SString m_strSceneSkipLabel;
  bool m_bWindowShown = false;
  MSystem::SString m_strFace;
  MSystem::SString m_strName;
  MSystem::SString m_strMessage;
  MSystem::SObjectArray<MessageLogEntry> m_log;
  bool m_bSelectorActive = false;
  int32_t m_nSelectorTimeout = -1;
  MSystem::SString m_strResultTarget;
  MSystem::SObjectArray<MenuItem> m_menuItems;
  MSystem::SSmartReference<UISelector> m_selector;
};

}  // namespace DravinGL
