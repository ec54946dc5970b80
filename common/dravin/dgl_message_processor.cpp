// The message processor: the window, the message flow, the log, the skip
// and auto modes, the selectors and the saved state. Voices are in
// dgl_message_voices.cpp, characters and configuration in
// dgl_message_characters.cpp.
#include "common/dravin/dgl_message_processor.h"

#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module_manager.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dgl_ticks.h"
#include "common/dravin/dgl_variables_processor.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "system/s_system.h"

namespace DravinGL {

// Shows script messages in a UIMessage window, waits for the player to move on, and offers choices
// through a UISelector. The epic_ tag handlers are called again while they return EPIC_WAIT; what
// a waiting tag has done so far sits in the thread's local storage, and the storage is removed
// when the tag ends. The name, face, text and mode masks are mirrored in members, so SaveState can
// write them and LoadState followed by ResetState can put them back on a window. OnFrame does the
// work that belongs to no tag: ended voice fades, the put-off face clear, the wait indicator and
// the scene skip jump. m_voiceLock guards the message log as well as the fading voices.
ZSL_IMPLEMENT_NAMED_CLASS(DGLMessageProcessor, "DravinGL::DGLMessageProcessor")
ZSL_IMPLEMENT_NAMED_CLASS(DGLMessageProcessor::UIMessage, "DravinGL::DGLMessageProcessor::UIMessage")
ZSL_IMPLEMENT_NAMED_CLASS(DGLMessageProcessor::UISelector, "DravinGL::DGLMessageProcessor::UISelector")

EpicFunctionEntry* DGLMessageProcessor::s_pFirstEpicFunction = nullptr;

// Linked in reverse so that the list runs in the processor's tag order.
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, end_selector)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, add_menu_item)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, begin_selector)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, scene_skip)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, keep_skip)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, disable_skip)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, enable_skip)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_clear)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_sync)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_pause)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_clear_face)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_set_face)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_show_window)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, msg_window_id)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, voice_sync)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, voice_stop)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, voices)
EPIC_FUNCTION_ENTRY(DGLMessageProcessor, voice)

const MSystem::KEYWORD_ENTRY DGLMessageProcessor::s_skipKindWords[] = {
    {u"time", 0x1}, {u"message", 0x2}, {u"effect", 0x4}, {u"event", 0x8},
    {u"all", 0xF},  {u"0", 0},         {u"no", 0},       {nullptr, 0}};
// The values are 1 << mode, the bits tested in m_nDisableButton. "all" is the sum of the four
// words before it, 0x1 + 0x2 + 0x4 + 0x10 = 0x17, so bit 0x8 stays out of it.
const MSystem::KEYWORD_ENTRY DGLMessageProcessor::s_modeWords[] = {
    {u"auto", 0x1}, {u"skip", 0x2}, {u"fast_skip", 0x4}, {u"key_skip", 0x10}, {u"all", 0x17}, {nullptr, 0}};

namespace {

// The cast is unchecked: the handlers below are listed for DGLMessageProcessor, so the processor
// they are given has to be one.
DGLMessageProcessor* Self(DGLEpicProcessor* processor) { return static_cast<DGLMessageProcessor*>(processor); }

bool Has(MSystem::SXMLDocument* element, const char16_t* name) { return element->GetAttribute(name) != nullptr; }

// Read marks are kept by module title and message index. A thread without a title gets "", so the
// lookup is never given null.
const char16_t* ModuleTitle(DGLThread* thread) {
  const char16_t* title = thread->GetCurrentModuleTitle();
  return title ? title : u"";
}

// An effect time as the window takes it: a negative time is none, and
// one past 32 bits the longest there is, before and after the skip modes.
int32_t EffectTime(DGLKernel* kernel, int64_t time) {
  // The inner clamp runs before the kernel sees the time: -5 becomes 0 and 3000000000 becomes
  // 2147483647. The outer one bounds what the kernel gives back, so the cast to int32_t cannot
  // change the value.
  auto clamp = [](int64_t t) { return t < 0 ? 0 : t > INT32_MAX ? int64_t{INT32_MAX} : t; };
  return static_cast<int32_t>(clamp(kernel->AdjustWaitTime(clamp(time), DGL_SKIP_EFFECT)));
}

// A wait's saved start tick, now when it has none.
int64_t StartTick(MSystem::SXMLDocument* storage, const char16_t* name, int64_t now) {
  return SavedStartTick(storage, name, now, now);
}

// A selector timeout as the selector takes it: 32 bits, one past them the
// longest there is (cut to 32 bits, 2^32 + 5 ms became 5 ms), a negative
// one none.
int32_t SelectorTimeout(int64_t milliseconds) {
  return static_cast<int32_t>(milliseconds < 0 ? 0 : milliseconds > INT32_MAX ? int64_t{INT32_MAX} : milliseconds);
}

// The two-language attribute: the English one for an English reader.
const char16_t* LanguageAttribute(const char16_t* english, const char16_t* plain) {
  return MSystem::g_languageTarget == MSystem::LANGUAGE_ENGLISH ? english : plain;
}

}  // namespace

DGLMessageProcessor::DGLMessageProcessor() : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"message") {}

// The voice arrays hold plain pointers, so the players are deleted by hand before the arrays are
// cleared. The selector is let go before the window it came from, and the characters' references
// are given up last.
DGLMessageProcessor::~DGLMessageProcessor() {
  m_menuItems.RemoveAll();
  m_log.RemoveAll();
  for (uint32_t i = 0; i < m_playingVoices.GetLength(); ++i) delete m_playingVoices[i];
  for (uint32_t i = 0; i < m_fadingVoices.GetLength(); ++i) delete m_fadingVoices[i];
  m_playingVoices.Clear();
  m_fadingVoices.Clear();
  m_selector.ReleaseReference();
  m_window.ReleaseReference();
  Character::Hold(m_pWindowCharacter, nullptr);
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i) m_characters[i]->Release();
  m_characters.Clear();
}

// m_pWindowCharacter holds a reference to the character last given to the window in ShowMessage.
// It is dropped here only when no window is left; a change to another window keeps it until the
// next message.
void DGLMessageProcessor::SetWindow(UIMessage* window) {
  m_window = window;
  if (!window) Character::Hold(m_pWindowCharacter, nullptr);
}

// The log shares m_voiceLock with the voices, so a count read here may be out of date once the
// lock is released.
uint32_t DGLMessageProcessor::GetLogCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
  return m_log.GetLength();
}

// The lock covers the lookup alone. The entry still belongs to the log and leaves it when
// ShowMessage trims the log or when OnStart or LoadState empties it.
DGLMessageProcessor::MessageLogEntry* DGLMessageProcessor::GetLogEntry(uint32_t i) {
  MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
  return m_log.GetAt(i);
}

// Null without a kernel. The read mark methods then report "not read" and store nothing.
DGLVariablesProcessor* DGLMessageProcessor::FindVariables() {
  return m_pKernel ? m_pKernel->FindVariablesProcessor() : nullptr;
}

// --- message flow

void DGLMessageProcessor::ClearMessageState() {
  if (UIMessage* window = GetWindow()) {
    window->SetWaitIndicator(WAIT_NONE);
    window->ClearName();
    window->ClearMessage(0);
    window->ClearFace();
  }
  // The members are emptied together with the window, since SaveState writes the members and not
  // what the window shows.
  m_strName = u"";
  m_strFace = u"";
  m_strMessage = u"";
  // The face is already cleared above, so nothing is left for the next OnFrame to clear.
  m_bFaceClearPending = false;
}

// Replaces the whole text and finishes its display at once, so a text restored by ResetState is
// not played out again. Null counts as empty and just clears the message.
void DGLMessageProcessor::SetMessageText(const char16_t* text) {
  m_strMessage = text ? text : u"";
  if (UIMessage* window = GetWindow()) {
    window->ClearMessage(0);
    if (!m_strMessage.IsEmpty()) {
      window->DisplayMessage(m_strMessage.GetString());
      window->FinishMessage();
    }
  }
}

// Returns whether the message had been read before this call, and marks it if not. At the first
// meeting the skip and fast skip modes are switched off where the flags ask for it; the key skip
// mode is left alone. For index 7 of a module the first call returns false and the second true.
bool DGLMessageProcessor::MarkMessageRead(const char16_t* moduleTitle, uint32_t index) {
  DGLVariablesProcessor* variables = FindVariables();
  if (!variables) return false;
  if (variables->IsReadMarked(moduleTitle, index)) return true;
  if (UIMessage* window = GetWindow()) {
    if (m_nMessageFlags & kFlagStopSkipNoRead) window->SetMode(MODE_SKIP, false);
    if (m_nMessageFlags & kFlagStopFastSkipNoRead) window->SetMode(MODE_FAST_SKIP, false);
  }
  variables->SetReadMark(moduleTitle, index);
  return false;
}

// Unlike MarkMessageRead, this neither sets the mark nor touches the skip modes, so a menu item
// can ask without side effects.
bool DGLMessageProcessor::IsMessageRead(const char16_t* moduleTitle, uint32_t index) {
  DGLVariablesProcessor* variables = FindVariables();
  return variables && variables->IsReadMarked(moduleTitle, index);
}

void DGLMessageProcessor::SetMessageRead(const char16_t* moduleTitle, uint32_t index) {
  if (DGLVariablesProcessor* variables = FindVariables()) variables->SetReadMark(moduleTitle, index);
}

// The member is set even without a window, so that ResetState can show or hide the window it finds
// later.
void DGLMessageProcessor::SetWindowShown(bool show) {
  if (UIMessage* window = GetWindow()) window->ShowWindow(show, 0);
  m_bWindowShown = show;
}

void DGLMessageProcessor::SetFace(const char16_t* face) {
  m_strFace = face ? face : u"";
  if (UIMessage* window = GetWindow()) {
    if (!m_strFace.IsEmpty())
      window->DisplayFace(m_strFace.GetString());
    else
      window->ClearFace();
  }
  // A clear asked for earlier would otherwise remove the new face at the next OnFrame.
  m_bFaceClearPending = false;
}

void DGLMessageProcessor::SetName(const char16_t* name) {
  m_strName = name ? name : u"";
  if (UIMessage* window = GetWindow()) {
    if (!m_strName.IsEmpty())
      window->DisplayName(m_strName.GetString());
    else
      window->ClearName();
  }
}

// Puts one message on the window, starts its voices and adds it to the log. It does not wait; that
// is left to WaitMessageEnd.
void DGLMessageProcessor::ShowMessage(DGLThread* thread, DGLCode* element) {
  const int64_t index = element->GetAttrInteger(u"index", -1);
  const int32_t charIndex = static_cast<int32_t>(element->GetAttrInteger(u"char_idx", -1));
  // Has to come before the skip modes are looked at below: an unread message may switch them off,
  // and then its voices are played. Without an index (-1) the message counts as unread and no mark
  // is made.
  const bool alreadyRead = index >= 0 && MarkMessageRead(ModuleTitle(thread), static_cast<uint32_t>(index));
  Character* character = FindCharacterByIndex(charIndex);
  if (!character) {
    const MSystem::SString* id = element->GetAttribute(u"char_id");
    character = FindCharacterById(id ? id->GetString() : nullptr);
  }
  UIMessage* window = GetWindow();
  // Without a window there is no voice and no log entry, but the read mark above has been made.
  if (!window) return;
  // Without add_msg the old text goes first. With it the new text is added to m_strMessage, so a
  // save holds the whole text on the window.
  if (element->GetAttrInteger(u"add_msg", 0) == 0) {
    window->ClearMessage(0);
    m_strMessage = u"";
  }
  if (!window->IsVisible()) {
    window->ShowWindow(true, EffectTime(m_pKernel, m_nWindowFadeTime));
    m_bWindowShown = true;
  }
  // The new reference is taken before the window is given the pointer.
  Character::Hold(m_pWindowCharacter, character);
  window->SetCharacter(character, alreadyRead);
  // Without a face attribute the face is left as it is. With one, a clear still pending from the
  // message before is cancelled, so the window goes straight from the old face to the new one.
  if (const MSystem::SString* face = element->GetAttribute(u"face")) {
    m_strFace = ExpandText(thread, face->GetString());
    window->DisplayFace(m_strFace.GetString());
    m_bFaceClearPending = false;
  }
  MSystem::SString name;
  // The element's own name wins, then the character's name for the current language. An English
  // reader gets name_en or the character's name, not the plain name attribute. With neither, the
  // name is cleared.
  const MSystem::SString* nameAttr = element->GetAttribute(LanguageAttribute(u"name_en", u"name"));
  if (nameAttr && !nameAttr->IsEmpty())
    name = ExpandText(thread, nameAttr->GetString());
  else if (character) {
    const MSystem::SString& own = character->GetNameFor(MSystem::g_languageTarget);
    if (!own.IsEmpty()) name = ExpandText(thread, own.GetString());
  }
  if (!name.IsEmpty()) {
    window->DisplayName(name.GetString());
    m_strName = name;
  } else {
    window->ClearName();
    m_strName = u"";
  }
  MessageLogEntry* entry = new MessageLogEntry;
  Character::Hold(entry->character, character);
  if (const MSystem::SString* voices = element->GetAttribute(u"voices")) {
    MSystem::SObjectArray<Voice> held;
    bool handed = false;
    const bool skipping = IsSkipModeOn();
    uint32_t start = 0;
    const uint32_t length = voices->GetTextLength();
    // Splits the list at each bar. For "a|b" (length 3) the first round takes 0 to 1 and the
    // second 2 to 3; start is then 4 and the loop ends. Because of the <=, a list that ends in a
    // bar gives one more piece of length 0.
    while (start <= length) {
      int32_t bar = voices->Find(u'|', start);
      const uint32_t end = bar < 0 ? length : static_cast<uint32_t>(bar);
      MSystem::SString piece = ExpandText(thread, voices->Middle(start, static_cast<int32_t>(end - start)).GetString());
      // The file is logged even while skipping, when it is not played, so the log entry still
      // knows its voices.
      entry->voiceFiles.Add(new MSystem::SString(piece));
      if (!skipping) {
        Voice* voice = new Voice;
        PlayVoice(*voice, piece.GetString(), kVoicePrepare);
        held.Add(voice);
        handed = true;
      }
      start = end + 1;
    }
    // The new voices are prepared first and the old ones stopped after that, so the old voice is
    // not cut while the new files are still being opened. While skipping nothing was prepared, and
    // the old voices are not stopped here.
    if (handed) {
      StopAllVoices(0);
      for (uint32_t i = 0; i < held.GetLength(); ++i)
        if (held[i]->Get()) StartVoice(*held[i]);
    }
  }
  const MSystem::SString* textAttr = element->GetAttribute(LanguageAttribute(u"text_en", u"text"));
  // An English reader gets the plain text where text_en is missing or empty, so a message without
  // a translation is still shown.
  if (!textAttr || textAttr->IsEmpty()) textAttr = element->GetAttribute(u"text");
  MSystem::SString text;
  if (textAttr) text = ExpandText(thread, textAttr->GetString());
  window->DisplayMessage(textAttr ? text.GetString() : nullptr);
  if (!text.IsEmpty()) m_strMessage += text;
  // The entry gets this message's text alone, while m_strMessage may also hold the text of earlier
  // messages joined by add_msg.
  entry->face = m_strFace;
  entry->name = name;
  entry->text = text;
  const bool skipOn = window->IsModeOn(MODE_SKIP), fastOn = window->IsModeOn(MODE_FAST_SKIP);
  if ((m_nMessageFlags & kFlagSaveInLog) && !((m_nMessageFlags & kFlagNoSaveInSkip) && skipOn) &&
      !((m_nMessageFlags & kFlagNoSaveInFastSkip) && fastOn)) {
    // Saved after the members were updated, so the state kept in the entry already includes this
    // message. The two skip flags leave the save out while their mode is on; the entry itself is
    // logged either way.
    entry->save = new MSystem::SXMLDocument;
    entry->save->SetTag(u"save");
    m_pKernel->SaveState(entry->save);
  }
  // Taken only now, so the kernel's save above runs without m_voiceLock held.
  MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
  // From here the log owns the entry. A log limit of 0 or less means no limit.
  m_log.Add(entry);
  // A limit lowered since the last message trims the whole excess now.
  while (m_nLogLimit > 0 && m_log.GetLength() >= static_cast<uint32_t>(m_nLogLimit)) m_log.RemoveAt(0);
}

// The waiting half of epic_msg and epic_msg_pause, called until it returns EPIC_NEXT. The storage
// must already have tick_start. This method adds tick_done_msg, when auto mode first finds the
// text fully shown, and clicked, when the player has moved on and just the text's fade-out
// remains.
int32_t DGLMessageProcessor::WaitMessageEnd(DGLThread* thread, DGLCode* element, MSystem::SXMLDocument* storage) {
  UIMessage* window = GetWindow();
  const int64_t now = thread->GetTime();
  auto dismiss = [&] {
    if (window) {
      window->ClearName();
      window->ClearMessage(0);
    }
    m_strFace = u"";
    m_strName = u"";
    m_strMessage = u"";
    // The face is cleared at the next OnFrame and not here, so a following message that brings its
    // own face can replace it without a gap.
    m_bFaceClearPending = true;
  };
  // The storage has to go: the next tag with the same storage name would find tick_start in it and
  // take itself for already started, so its message would not be shown. The storage must not be
  // used after this.
  auto finish = [&] {
    m_bClickWaitShown = false;
    thread->RemoveLocalStorage(storage);
    return EPIC_NEXT;
  };
  // Reached on the calls after the one that began the text's fade-out. The members are emptied
  // once the window has stopped clearing. A skip during the fade clears the window at once through
  // dismiss.
  if (Has(storage, u"clicked")) {
    m_bClickWaitShown = false;
    bool faded = false;
    if (!window || !window->IsClearingMessage()) {
      if (window) window->ClearName();
      m_strFace = u"";
      m_strName = u"";
      m_strMessage = u"";
      m_bFaceClearPending = true;
      faded = true;
    }
    if (thread->IsSkipPermitted(DGL_SKIP_MESSAGE) && m_pKernel->IsSkipping(DGL_SKIP_MESSAGE)) {
      m_pKernel->OnSkipped(DGL_SKIP_MESSAGE);
      dismiss();
      return finish();
    }
    return faded ? finish() : EPIC_WAIT;
  }
  // A timeout of 0 or less is none. With tick_start 1000 and a timeout of 3000, the message moves
  // on from tick 4000.
  const int64_t timeout = element->GetAttrInteger(u"timeout", -1);
  const int64_t tickStart = StartTick(storage, u"tick_start", now);
  // Capped sums: a timeout of 2^63-1 ("never") does not wrap into the past.
  bool advance = timeout > 0 && now >= TickSum(tickStart, timeout);
  // Auto mode waits for three things: the window's auto wait time since the start, kAutoMinimumMs
  // since the text was fully shown, and the end of the voices. With a start at 1000, a wait time
  // of 2000 and text that ends at 5000, the first is met at 3000, so the minimum after 5000
  // decides.
  if (window && window->IsModeOn(MODE_AUTO) && !window->IsDisplayingMessage()) {
    if (!Has(storage, u"tick_done_msg")) storage->SetAttrInteger(u"tick_done_msg", now);
    const int64_t done = StartTick(storage, u"tick_done_msg", now);
    if (now >= TickSum(tickStart, static_cast<int64_t>(window->GetAutoWaitTime())) &&
        now >= TickSum(done, kAutoMinimumMs) && !IsAnyVoicePlaying())
      advance = true;
  }
  // The thread has to permit the skip as well as the kernel report one. OnSkipped uses up the
  // click, unless keep_skip holds it, so the same click does not also count on the next call.
  if (thread->IsSkipPermitted(DGL_SKIP_MESSAGE) && m_pKernel->IsSkipping(DGL_SKIP_MESSAGE)) {
    m_pKernel->OnSkipped(DGL_SKIP_MESSAGE);
    advance = true;
  }
  if (window && !window->IsDisplayingMessage()) m_bClickWaitShown = true;
  if (!advance) return EPIC_WAIT;
  // The first advance on a text still being shown just completes it; another one is needed to
  // leave the message.
  if (window && window->IsDisplayingMessage()) {
    window->FinishMessage();
    return EPIC_WAIT;
  }
  // Set before the fade-out returns EPIC_WAIT, so that the next call goes to the branch above and
  // does not start the fade again.
  storage->SetAttrInteger(u"clicked", 1);
  const bool skipping = IsSkipModeOn();
  if (window && element->GetAttrInteger(u"keep_msg", 0) == 0) {
    const int64_t fadeout = element->GetAttrInteger(u"fadeout", 0);
    // The fade-out is left out while skipping; the message is then dismissed at once and the tag
    // ends in this call.
    if (!skipping && fadeout > 0) {
      window->ClearMessage(EffectTime(m_pKernel, fadeout));
      return EPIC_WAIT;
    }
    dismiss();
  }
  if (element->GetAttrInteger(u"keep_voice", 0) == 0)
    StopAllVoices(skipping ? 0 : EffectTime(m_pKernel, kVoiceFadeMs));
  return finish();
}

// --- skip and auto modes

bool DGLMessageProcessor::IsSkipModeOn() {
  UIMessage* window = GetWindow();
  if (!window) return false;
  // A mode counts only while its button is enabled: with 0x2 in m_nDisableButton, MODE_SKIP is
  // ignored even if the window has it on.
  for (int32_t mode : {MODE_SKIP, MODE_FAST_SKIP, MODE_KEY_SKIP})
    if (window->IsModeOn(mode) && !(m_nDisableButton & (1u << mode))) return true;
  return false;
}

// The window keeps its own enabled states, so this has to run after each change of
// m_nDisableButton and after a change of window. With m_nDisableButton at 0x6, skip and fast skip
// are disabled while auto and key skip stay enabled. Scene skip does not follow the mask but
// m_bSceneSkip.
void DGLMessageProcessor::ApplyButtonStates() {
  UIMessage* window = GetWindow();
  if (!window) return;
  for (int32_t mode = 0; mode <= MODE_KEY_SKIP; ++mode) window->EnableMode(mode, !(m_nDisableButton & (1u << mode)));
  window->EnableMode(MODE_SCENE_SKIP, m_bSceneSkip);
}

bool DGLMessageProcessor::IsWindowModeOn(int32_t mode) {
  UIMessage* window = GetWindow();
  return window && window->IsModeOn(mode);
}

// Tells whether a wait of this kind is to end now. The kinds 0 to 3 are time, message, effect and
// event, so a message tests bit 0x2. A kind in m_nDisableSkip is refused before anything else,
// even for the key skip.
bool DGLMessageProcessor::IsSkipping(int32_t kind) {
  const uint32_t bit = 1u << (kind & 31);
  if (m_nDisableSkip & bit) return false;
  if (UIMessage* window = GetWindow()) {
    const bool known = kind >= 0 && kind <= 3;
    if (!(m_nDisableButton & 0x10) && window->IsModeOn(MODE_KEY_SKIP)) return true;
    // Fast skip and skip end just the kinds whose flag is set, found by shifting the first kind's
    // flag by kind. That shift is meant for 0 to 3, hence the known test. Key skip above needs no
    // flag and ends other kinds too.
    if (known && !(m_nDisableButton & 0x4) && window->IsModeOn(MODE_FAST_SKIP) &&
        (m_nMessageFlags & (kFlagFastSkipEndsKind << kind)))
      return true;
    if (known && !(m_nDisableButton & 0x2) && window->IsModeOn(MODE_SKIP) &&
        (m_nMessageFlags & (kFlagSkipEndsKind << kind)))
      return true;
  }
  // With no mode ending the wait, a click does, unless clicks are disabled for this kind. This
  // works without a window as well.
  if (!(m_nDisableClickSkip & bit)) return IsClickOn(0);
  return false;
}

// Called after a wait was ended by a skip. If a click was on, it may also switch off auto, skip or
// fast skip, as the flags say. The click has to be read before the reset at the end.
void DGLMessageProcessor::OnSkipped(int32_t kind) {
  if (IsClickOn(0)) {
    if (UIMessage* window = GetWindow()) {
      if (m_nMessageFlags & kFlagClickCancelAuto) window->SetMode(MODE_AUTO, false);
      if (m_nMessageFlags & kFlagClickCancelSkip) window->SetMode(MODE_SKIP, false);
      if (m_nMessageFlags & kFlagClickCancelFastSkip) window->SetMode(MODE_FAST_SKIP, false);
    }
  }
  // The click is used up unless keep_skip holds it for this kind. With m_nKeepClickSkip at 0x2, a
  // click that ended a message stays on and may end the next wait too.
  if (!(m_nKeepClickSkip & (1u << (kind & 31)))) ResetClick(0);
}

// Shortens a time while a skip mode is on: fast skip and key skip make it 0, plain skip leaves
// m_nSkipEffectSpeed percent of it. With 25, a time of 1000 becomes 25000 / 100 = 250. The time
// should not be negative, because it is taken as unsigned.
int64_t DGLMessageProcessor::AdjustWaitTime(int64_t time, int32_t) {
  if (!IsSkipModeOn()) return time;
  // Not null here, since IsSkipModeOn is false without a window.
  UIMessage* window = GetWindow();
  if (!(m_nDisableButton & 0x4) && window->IsModeOn(MODE_FAST_SKIP)) return 0;
  if (!(m_nDisableButton & 0x10) && window->IsModeOn(MODE_KEY_SKIP)) return 0;
  // Unsigned 32-bit arithmetic, as the effect times are.
  return static_cast<uint32_t>(static_cast<uint32_t>(time) * static_cast<uint32_t>(m_nSkipEffectSpeed)) / 100u;
}

// --- selectors

void DGLMessageProcessor::OpenSelector() {
  if (UIMessage* window = GetWindow()) m_selector = window->GetSelector();
  UISelector* selector = GetOpenSelector();
  if (!selector) return;
  selector->BeginItems();
  for (uint32_t i = 0; i < m_menuItems.GetLength(); ++i) {
    MenuItem* item = m_menuItems[i];
    // The selector is given a pointer into m_menuItems, so the items have to outlive its use of
    // them. epic_end_selector releases the selector before it empties the list.
    selector->AddItem(item->text.GetString(), item->value, item->history, &item->element);
  }
  selector->Open();
  m_bSelectorActive = true;
}

// --- processor hooks

void DGLMessageProcessor::OnFrame() {
  // Finished voice fades end first.
  for (;;) {
    // One ended player is taken off the list under the lock, then ended with the lock released.
    // The list may change in between, so the search starts again from the front until a round
    // finds none.
    VoicePlayer* ended = nullptr;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
      for (uint32_t i = 0; i < m_fadingVoices.GetLength(); ++i) {
        VoicePlayer* player = m_fadingVoices[i];
        MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer();
        // A fade is over when the player has no audio, has stopped, or its volume no longer moves.
        if (!audio || !(audio->IsPlaying() && audio->IsVolumeFading())) {
          m_fadingVoices.RemoveAt(i);
          ended = player;
          break;
        }
      }
    }
    if (!ended) break;
    EndVoice(ended);
  }
  UIMessage* window = GetWindow();
  if (m_bFaceClearPending) {
    if (window) window->ClearFace();
    m_bFaceClearPending = false;
  }
  if (window) {
    // Skip wins over auto, and auto over the click mark, which WaitMessageEnd sets once the text
    // is fully shown.
    int32_t indicator = WAIT_NONE;
    if (IsSkipModeOn())
      indicator = WAIT_SKIP;
    else if (window->IsModeOn(MODE_AUTO))
      indicator = WAIT_AUTO;
    else if (m_bClickWaitShown)
      indicator = WAIT_CLICK;
    if (indicator != window->GetWaitIndicator()) window->SetWaitIndicator(indicator);
    // The player has pressed scene skip: the thread that set it is interrupted and sent to the
    // label. The offer is withdrawn only if the interrupt was queued (0); otherwise the mode stays
    // on and the next frame tries again.
    if (m_bSceneSkip && window->IsModeOn(MODE_SCENE_SKIP) && m_pKernel) {
      DGLThread* target = m_pKernel->FindThreadById(static_cast<uint32_t>(m_nSceneSkipThread));
      if (target && target->QueueInterrupt(nullptr, m_strSceneSkipLabel.GetString(), false) == 0) {
        m_bSceneSkip = false;
        window->SetMode(MODE_SCENE_SKIP, false);
        window->EnableMode(MODE_SCENE_SKIP, false);
      }
    }
    window->OnFrame();
  }
  if (UISelector* selector = GetOpenSelector()) selector->OnFrame();
}

// Puts the default window, its modes and the masks back to their start values and empties the log.
// The window is chosen first, because the later steps act on it, and the masks are zeroed before
// ApplyButtonStates hands them over.
void DGLMessageProcessor::OnStart() {
  SetWindow(GetMessageWindow(nullptr));
  m_strWindowId = u"";
  if (UIMessage* window = GetWindow()) {
    window->ShowWindow(false, 0);
    for (int32_t mode = 0; mode <= MODE_SCENE_SKIP; ++mode) window->SetMode(mode, false);
    window->EnableMode(MODE_SCENE_SKIP, false);
  }
  m_bFaceClearPending = m_bClickWaitShown = false;
  m_nDisableSkip = m_nDisableClickSkip = m_nKeepClickSkip = m_nDisableButton = 0;
  m_bSceneSkip = false;
  m_bWindowShown = false;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
    m_log.RemoveAll();
  }
  ClearMessageState();
  ApplyButtonStates();
}

// The window may still be fading when this returns, but it already counts as hidden. The text and
// the modes are kept, whereas OnClear hides at once and switches the modes off.
void DGLMessageProcessor::OnFadeOut(int32_t milliseconds) {
  UIMessage* window = GetWindow();
  if (window && window->IsVisible()) window->ShowWindow(false, milliseconds);
  m_bWindowShown = false;
}

void DGLMessageProcessor::OnClear() {
  if (UIMessage* window = GetWindow()) {
    window->ShowWindow(false, 0);
    for (int32_t mode = 0; mode <= MODE_SCENE_SKIP; ++mode) window->SetMode(mode, false);
    window->EnableMode(MODE_SCENE_SKIP, false);
  }
  m_bWindowShown = false;
}

int32_t DGLMessageProcessor::SaveState(MSystem::SXMLDocument* element, DGLKernel*) {
  element->SetAttrHexInteger(u"disable_skip", m_nDisableSkip);
  element->SetAttrHexInteger(u"disable_click_skip", m_nDisableClickSkip);
  element->SetAttrHexInteger(u"keep_click_skip", m_nKeepClickSkip);
  element->SetAttrHexInteger(u"disable_button", m_nDisableButton);
  element->SetAttrInteger(u"enable_scene_skip", m_bSceneSkip ? 1 : 0);
  element->SetAttrInteger(u"scene_skip_thread", m_nSceneSkipThread);
  element->SetAttrString(u"jump_scene_skip", m_strSceneSkipLabel.GetString());
  element->SetAttrString(u"msg_window_id", m_strWindowId.GetString());
  UIMessage* window = GetWindow();
  // Taken from the window itself and not from m_bWindowShown, so without a window 0 is saved.
  element->SetAttrInteger(u"show_msg_window", window && window->IsVisible() ? 1 : 0);
  element->SetAttrString(u"face", m_strFace.GetString());
  element->SetAttrString(u"name", m_strName.GetString());
  element->SetAttrString(u"message", m_strMessage.GetString());
  element->SetAttrInteger(u"selector", m_bSelectorActive ? 1 : 0);
  element->SetAttrInteger(u"sel_timeout", m_nSelectorTimeout);
  element->SetAttrString(u"sel_target", m_strResultTarget.GetString());
  MSystem::SXMLDocument* items = element->GetOrAddElement(u"selector");
  // GetOrAddElement may return an element that is already filled; its old items would otherwise be
  // saved along with the new ones.
  items->GetChildren().RemoveAll();
  for (uint32_t i = 0; i < m_menuItems.GetLength(); ++i) {
    const MenuItem* item = m_menuItems[i];
    // The copy carries the tag's raw attributes, among them msg_index, which LoadState reads back.
    // The text and jump are then overwritten with their expanded forms, because LoadState does not
    // expand them.
    MSystem::SXMLDocument* copy = new MSystem::SXMLDocument(item->element);
    copy->SetTag(u"menu_item");
    copy->SetAttrString(u"text", item->text.GetString());
    copy->SetAttrString(u"jump", item->jump.GetString());
    copy->SetAttrInteger(u"value", item->value);
    copy->SetAttrInteger(u"history", item->history ? 1 : 0);
    items->AddChild(copy);
  }
  return 0;
}

// Fills the members only; ResetState has to follow to bring them to the window. A missing mask or
// string keeps its present value, while scene skip, the shown window and the open selector fall
// back to off.
int32_t DGLMessageProcessor::LoadState(MSystem::SXMLDocument* element, DGLKernel*) {
  m_nDisableSkip = static_cast<uint32_t>(element->GetAttrHexInteger(u"disable_skip", m_nDisableSkip));
  m_nDisableClickSkip = static_cast<uint32_t>(element->GetAttrHexInteger(u"disable_click_skip", m_nDisableClickSkip));
  m_nKeepClickSkip = static_cast<uint32_t>(element->GetAttrHexInteger(u"keep_click_skip", m_nKeepClickSkip));
  m_nDisableButton = static_cast<uint32_t>(element->GetAttrHexInteger(u"disable_button", m_nDisableButton));
  m_bSceneSkip = element->GetAttrInteger(u"enable_scene_skip", 0) != 0;
  m_nSceneSkipThread = static_cast<int32_t>(element->GetAttrInteger(u"scene_skip_thread", m_nSceneSkipThread));
  m_strSceneSkipLabel = element->GetAttrString(u"jump_scene_skip", m_strSceneSkipLabel.GetString());
  m_strWindowId = element->GetAttrString(u"msg_window_id", m_strWindowId.GetString());
  m_bWindowShown = element->GetAttrInteger(u"show_msg_window", 0) != 0;
  m_strFace = element->GetAttrString(u"face", m_strFace.GetString());
  // Saved state is outside input: a face outside the game's files
  // (absolute, a drive or URL, a ".." step) is not opened.
  if (!m_strFace.IsEmpty() && !DGLModuleManager::IsAcceptableSavedName(m_strFace.GetString())) {
    if (m_pKernel) {
      MSystem::SString text(u"DGLMessageProcessor:error:saved face refused: ");
      text += m_strFace;
      m_pKernel->Trace(text.GetString());
    }
    m_strFace = u"";
  }
  m_strName = element->GetAttrString(u"name", m_strName.GetString());
  m_strMessage = element->GetAttrString(u"message", m_strMessage.GetString());
  m_bSelectorActive = element->GetAttrInteger(u"selector", 0) != 0;
  m_nSelectorTimeout = SelectorTimeout(element->GetAttrInteger(u"sel_timeout", m_nSelectorTimeout));
  m_strResultTarget = element->GetAttrString(u"sel_target", m_strResultTarget.GetString());
  m_menuItems.RemoveAll();
  if (MSystem::SXMLDocument* items = element->GetChildTag(MSystem::SXMLDocument::tagElement, u"selector")) {
    for (uint32_t i = 0; i < items->GetChildCount(); ++i) {
      MSystem::SXMLDocument* child = items->GetChildAt(i);
      if (child->GetTagType() != MSystem::SXMLDocument::tagElement || child->GetTagName() != u"menu_item") continue;
      MenuItem* item = new MenuItem;
      item->text = child->GetAttrString(u"text", u"");
      item->jump = child->GetAttrString(u"jump", u"");
      item->value = static_cast<int32_t>(child->GetAttrInteger(u"value", 0));
      // The default of 0 is the same as in epic_add_menu_item, so an item without msg_index comes
      // back as it was.
      item->messageIndex = static_cast<int32_t>(child->GetAttrInteger(u"msg_index", 0));
      item->history = child->GetAttrInteger(u"history", 0) != 0;
      item->element.CopyFrom(*child);
      m_menuItems.Add(item);
    }
  }
  MSystem::SCriticalSection::AutoLock lock(&m_voiceLock);
  m_log.RemoveAll();
  return 0;
}

int32_t DGLMessageProcessor::ResetState(DGLKernel*) {
  // Copied first, since ClearMessageState below empties these members.
  const MSystem::SString face = m_strFace, name = m_strName, message = m_strMessage;
  // The window has to be found before the rest: the clear, the button states, the visibility and
  // the texts all go to it.
  SetWindow(GetMessageWindow(m_strWindowId.GetString()));
  ClearMessageState();
  ApplyButtonStates();
  if (UIMessage* window = GetWindow()) window->ShowWindow(m_bWindowShown, 0);
  SetFace(face.GetString());
  SetName(name.GetString());
  SetMessageText(message.GetString());
  // A selector saved open without items has nothing to show.
  if (m_bSelectorActive && m_menuItems.GetLength() != 0)
    OpenSelector();
  else
    m_bSelectorActive = false;
  return 0;
}

// --- tags

int32_t DGLMessageProcessor::epic_msg_window_id(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  const MSystem::SString* id = element->GetAttribute(u"id");
  if (id && !id->IsEmpty()) {
    const MSystem::SString expanded = self->ExpandText(thread, id->GetString());
    // Naming the present window again changes nothing, so its message stays.
    if (expanded == self->m_strWindowId) return EPIC_NEXT;
    // Clears the old window while it is still the current one; the call further down clears the
    // new one, which may hold an earlier message.
    self->ClearMessageState();
    self->m_strWindowId = expanded;
    self->SetWindow(self->GetMessageWindow(expanded.GetString()));
  } else {
    if (self->m_strWindowId.IsEmpty()) return EPIC_NEXT;
    self->ClearMessageState();
    self->m_strWindowId = u"";
    self->SetWindow(self->GetMessageWindow(nullptr));
  }
  self->ClearMessageState();
  self->ApplyButtonStates();
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_msg_show_window(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  (void)thread;
  UIMessage* window = self->GetWindow();
  const bool show = element->GetAttrInteger(u"show", 1) != 0;
  if (!window || window->IsVisible() == show) return EPIC_NEXT;
  // When hiding, the message is cleared first, so it does not come back when the window is next
  // shown.
  if (!show) self->ClearMessageState();
  const int64_t time = element->GetAttrInteger(u"time", kDefaultWindowFadeMs);
  window->ShowWindow(show, EffectTime(self->m_pKernel, time));
  self->m_bWindowShown = show;
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_msg_set_face(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  const MSystem::SString* face = element->GetAttribute(u"face");
  UIMessage* window = self->GetWindow();
  if (!window || !face) return EPIC_NEXT;
  self->m_strFace = self->ExpandText(thread, face->GetString());
  window->DisplayFace(self->m_strFace.GetString());
  self->m_bFaceClearPending = false;
  return EPIC_NEXT;
}

// The window loses the face at the next OnFrame, unless a new face is set before that. The member
// is emptied now, so a save made in between has no face.
int32_t DGLMessageProcessor::epic_msg_clear_face(DGLEpicProcessor* processor, DGLThread*, DGLCode*) {
  DGLMessageProcessor* self = Self(processor);
  self->m_bFaceClearPending = true;
  self->m_strFace = u"";
  return EPIC_NEXT;
}

// The first call shows the message, the later ones just wait; tick_start in the storage tells them
// apart. The first call also goes on into the wait, unless the tag is async.
int32_t DGLMessageProcessor::epic_msg(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"msg");
  if (!Has(storage, u"tick_start")) {
    storage->SetAttrInteger(u"tick_start", thread->GetTime());
    self->ShowMessage(thread, element);
    if (element->GetAttrInteger(u"async", 0) != 0) {
      thread->RemoveLocalStorage(storage);
      return EPIC_NEXT;
    }
    // Drops a click made before the message appeared, which would otherwise act on it at once. Bit
    // 0x2, the message kind, is how keep_skip holds such a click.
    if (!(self->m_nKeepClickSkip & 0x2)) self->ResetClick(0);
  }
  return self->WaitMessageEnd(thread, element, storage);
}

// Waits like epic_msg but shows nothing new. It has its own storage name, so its start tick is not
// mixed up with that of a message.
int32_t DGLMessageProcessor::epic_msg_pause(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"msg_pause");
  if (!Has(storage, u"tick_start")) {
    storage->SetAttrInteger(u"tick_start", thread->GetTime());
    const int64_t index = element->GetAttrInteger(u"index", -1);
    if (index >= 0) self->MarkMessageRead(ModuleTitle(thread), static_cast<uint32_t>(index));
    if (!(self->m_nKeepClickSkip & 0x2)) self->ResetClick(0);
  }
  return self->WaitMessageEnd(thread, element, storage);
}

// Waits until the voices and the text display have ended, or the timeout has passed. With a start
// at 1000 and a timeout of 500 it goes on at 1500 at the latest; 0 or less sets no limit. Without
// a window it does not wait, even if a voice is playing.
int32_t DGLMessageProcessor::epic_msg_sync(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"msg_sync");
  const int64_t now = thread->GetTime();
  if (!Has(storage, u"tick_start")) storage->SetAttrInteger(u"tick_start", now);
  const int64_t timeout = element->GetAttrInteger(u"timeout", -1);
  const int64_t start = StartTick(storage, u"tick_start", now);
  UIMessage* window = self->GetWindow();
  if ((timeout <= 0 || now < TickSum(start, timeout)) && window &&
      (self->IsAnyVoicePlaying() || window->IsDisplayingMessage()))
    return EPIC_WAIT;
  thread->RemoveLocalStorage(storage);
  return EPIC_NEXT;
}

// Clears the name and the text; the face stays.
int32_t DGLMessageProcessor::epic_msg_clear(DGLEpicProcessor* processor, DGLThread*, DGLCode*) {
  DGLMessageProcessor* self = Self(processor);
  self->m_strName = u"";
  if (UIMessage* window = self->GetWindow()) window->ClearName();
  self->SetMessageText(u"");
  return EPIC_NEXT;
}

// Takes the named bits out of the disable masks: with m_nDisableSkip at 0xF, sys="effect" leaves
// 0xB. A missing attribute gives 0 and changes nothing.
int32_t DGLMessageProcessor::epic_enable_skip(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  self->m_nDisableSkip &= ~static_cast<uint32_t>(element->GetAttrFlags(u"sys", s_skipKindWords, 0));
  self->m_nDisableClickSkip &= ~static_cast<uint32_t>(element->GetAttrFlags(u"click", s_skipKindWords, 0));
  self->m_nDisableButton &= ~static_cast<uint32_t>(element->GetAttrFlags(u"button", s_modeWords, 0));
  self->ApplyButtonStates();
  return EPIC_NEXT;
}

// The counterpart of epic_enable_skip: the bits are added to those already set, so 0x2 with
// "effect" becomes 0x6.
int32_t DGLMessageProcessor::epic_disable_skip(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  self->m_nDisableSkip |= static_cast<uint32_t>(element->GetAttrFlags(u"sys", s_skipKindWords, 0));
  self->m_nDisableClickSkip |= static_cast<uint32_t>(element->GetAttrFlags(u"click", s_skipKindWords, 0));
  self->m_nDisableButton |= static_cast<uint32_t>(element->GetAttrFlags(u"button", s_modeWords, 0));
  self->ApplyButtonStates();
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_keep_skip(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  // Replaces the whole mask instead of adding to it. When nothing is kept any more, a click still
  // held is dropped, so that it does not end the next wait.
  self->m_nKeepClickSkip = static_cast<uint32_t>(element->GetAttrFlags(u"flags", s_skipKindWords, 0));
  if (self->m_nKeepClickSkip == 0) self->ResetClick(0);
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_scene_skip(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  const MSystem::SString* jump = element->GetAttribute(u"jump");
  if (jump && !jump->IsEmpty()) {
    self->m_bSceneSkip = true;
    self->m_strSceneSkipLabel = *jump;
    // The label belongs to this thread, so OnFrame needs its id to know which thread to interrupt.
    self->m_nSceneSkipThread = static_cast<int32_t>(thread->GetThreadId());
  } else {
    self->m_bSceneSkip = false;
    self->m_strSceneSkipLabel = u"";
  }
  if (UIMessage* window = self->GetWindow()) {
    // Switched off first, so that a press left from an earlier scene does not trigger the new jump
    // at once.
    window->SetMode(MODE_SCENE_SKIP, false);
    window->EnableMode(MODE_SCENE_SKIP, self->m_bSceneSkip);
  }
  return EPIC_NEXT;
}

// Starts a new list; items of an earlier selector are dropped. The timeout is 0, meaning none,
// unless given.
int32_t DGLMessageProcessor::epic_begin_selector(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  self->m_menuItems.RemoveAll();
  self->m_strResultTarget = element->GetAttrString(u"result_target", u"");
  self->m_nSelectorTimeout = SelectorTimeout(element->GetAttrInteger(u"timeout", 0));
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_add_menu_item(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLMessageProcessor* self = Self(processor);
  if (const MSystem::SString* cond = element->GetAttribute(u"cond"))
    if (!self->EvaluateCondition(thread, element, cond->GetString(), true)) return EPIC_NEXT;
  MenuItem* item = new MenuItem;
  item->text = self->ExpandText(thread, element->GetAttrString(u"text", u"").GetString());
  item->jump = self->ExpandText(thread, element->GetAttrString(u"jump", u"").GetString());
  // The default value is the number of items added so far: 0, 1, 2 and so on. An item refused by
  // its condition is not counted, so later defaults move down by one.
  item->value = static_cast<int32_t>(element->GetAttrInteger(u"value", self->m_menuItems.GetLength()));
  item->messageIndex = static_cast<int32_t>(element->GetAttrInteger(u"msg_index", 0));
  // Tells the selector whether this choice was taken before; epic_end_selector sets the mark when
  // it is chosen. A negative msg_index turns this off.
  item->history = item->messageIndex >= 0 &&
                  self->IsMessageRead(ModuleTitle(thread), static_cast<uint32_t>(item->messageIndex));
  item->element.CopyFrom(*element);
  self->m_menuItems.Add(item);
  return EPIC_NEXT;
}

// Runs the selector through the states in its storage: start while it is open, then selected or
// timeout while it closes. The result is used only after the closing has ended. Without items the
// tag is passed over.
int32_t DGLMessageProcessor::epic_end_selector(DGLEpicProcessor* processor, DGLThread* thread, DGLCode*) {
  DGLMessageProcessor* self = Self(processor);
  if (self->m_menuItems.GetLength() == 0) {
    self->m_bSelectorActive = false;
    return EPIC_NEXT;
  }
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"end_selector");
  const int64_t now = thread->GetTime();
  if (!Has(storage, u"tick_start")) {
    storage->SetAttrInteger(u"tick_start", now);
    storage->SetAttrString(u"state", u"start");
    self->OpenSelector();
  }
  UISelector* selector = self->GetOpenSelector();
  // With no selector to ask, the script goes on as if nothing had been chosen.
  if (!selector) {
    thread->RemoveLocalStorage(storage);
    self->m_bSelectorActive = false;
    return EPIC_NEXT;
  }
  if (storage->GetAttrString(u"state", u"") == u"start") {
    if (self->m_nSelectorTimeout > 0) {
      // With a timeout of 5000 and a start at 1000, tick 6200 gives 5200: the state becomes
      // timeout, the value is cut to 5000 for a full gauge, and the selector closes. A negative
      // difference is shown as 0.
      int64_t elapsed = TickDifference(now, StartTick(storage, u"tick_start", now));
      if (elapsed > self->m_nSelectorTimeout) {
        storage->SetAttrString(u"state", u"timeout");
        elapsed = self->m_nSelectorTimeout;
      }
      selector->SetTimeGauge(static_cast<uint32_t>(elapsed < 0 ? 0 : elapsed), self->m_nSelectorTimeout);
      if (elapsed >= self->m_nSelectorTimeout) {
        selector->Close();
        return EPIC_WAIT;
      }
    }
    int32_t value = 0;
    // A selection is not taken while the selector is still opening or closing.
    if (!selector->IsTransiting() && selector->GetSelection(&value)) {
      selector->Close();
      storage->SetAttrString(u"state", u"selected");
      storage->SetAttrInteger(u"selected", value);
    }
    return EPIC_WAIT;
  }
  if (selector->IsTransiting()) return EPIC_WAIT;
  int32_t result = EPIC_NEXT;
  // After a timeout this part is passed over: no jump, no read mark, and the result target is left
  // unchanged.
  if (storage->GetAttrString(u"state", u"") == u"selected") {
    const int64_t value = storage->GetAttrInteger(u"selected", 0);
    for (uint32_t i = 0; i < self->m_menuItems.GetLength(); ++i) {
      const MenuItem* item = self->m_menuItems[i];
      // The first item with the chosen value decides, so items that share a value act as the first
      // of them.
      if (item->value != value) continue;
      if (item->messageIndex >= 0)
        self->SetMessageRead(ModuleTitle(thread), static_cast<uint32_t>(item->messageIndex));
      // EPIC_JUMPED is returned only if the jump worked (0); without a label, or if it failed, the
      // script goes on after the tag.
      if (!item->jump.IsEmpty() && thread->JumpToLabel(item->jump.GetString(), 0) == 0) result = EPIC_JUMPED;
      break;
    }
    // The result target is evaluated to a script value, which then receives the chosen value,
    // whether or not a jump was made.
    if (!self->m_strResultTarget.IsEmpty()) {
      ScriptValue target = self->EvaluateValue(thread, self->m_strResultTarget.GetString());
      if (!target.IsNull()) target.SetInteger(value);
    }
  }
  // The window gets its selector back before the items and our own reference go, since the
  // selector was filled with pointers into those items.
  if (UIMessage* window = self->GetWindow()) window->ReleaseSelector(selector);
  self->m_menuItems.RemoveAll();
  self->m_selector.ReleaseReference();
  self->m_bSelectorActive = false;
  thread->RemoveLocalStorage(storage);
  return result;
}

}  // namespace DravinGL
