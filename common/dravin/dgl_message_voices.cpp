// The message processor's voices: voice players on the audio layer, their
// mark tables (".wmk" beside the voice), the playing and fading lists, the
// listeners and the voice tags.
#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_message_processor.h"
#include "common/dravin/dgl_thread.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"

namespace DravinGL {

// Plays, fades and ends spoken lines. PlayVoice finds the character from the file name, has
// CreateVoicePlayer open the audio and load the marks beside it, then sets the volume, lists the
// player as playing and tells the listeners. StopVoice and StopAllVoices take a player out of the
// playing list and either move it to the fading list or pass it to EndVoice, which notifies and
// deletes. Ownership follows the started field: before it is set the references own the player,
// afterwards the lists do. The script tags at the end are thin callers of these operations.
ZSL_IMPLEMENT_NAMED_CLASS(DGLMessageProcessor::VoicePlayer, "DravinGL::DGLMessageProcessor::VoicePlayer")

using AutoLock = MSystem::SCriticalSection::AutoLock;

// --- mark table

uint32_t DGLMessageProcessor::VoiceMarkTable::LowerBound(const char16_t* name) const {
  // Finds the first mark whose name is not less than the given one. With a, b, b, c and the name
  // b, the range 0 to 4 narrows to 2, then 1, then low rises to 1, the first b. A name beyond all
  // marks gives the count, so callers must check the result before indexing.
  uint32_t low = 0, high = m_marks.GetLength();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (MSystem::SString::CompareText(m_marks[mid]->name.GetString(), name) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void DGLMessageProcessor::VoiceMarkTable::Insert(const char16_t* name, int64_t pos, int64_t length) {
  VoiceMark* mark = new VoiceMark;
  mark->name = name ? name : u"";
  mark->pos = pos;
  mark->length = length;
  // Inserting at the lower bound keeps the order the binary search relies on. It also puts a
  // repeated name in front, so Find returns the mark inserted last. A null name is stored as the
  // empty one.
  m_marks.InsertAt(LowerBound(mark->name.GetString()), mark);
}

const DGLMessageProcessor::VoiceMark* DGLMessageProcessor::VoiceMarkTable::Find(const char16_t* name) const {
  const uint32_t at = LowerBound(name ? name : u"");
  // The lower bound is only the place where the name would stand, so both the range and the
  // equality must be tested.
  if (at < m_marks.GetLength() && m_marks[at]->name == (name ? name : u"")) return m_marks[at];
  return nullptr;
}

void DGLMessageProcessor::VoiceMarkTable::LoadMarks(MSystem::SXMLDocument* marks) {
  // Clearing comes before the null test, so a null element leaves an empty table rather than the
  // old marks.
  Clear();
  if (!marks) return;
  for (uint32_t i = 0; i < marks->GetChildCount(); ++i) {
    MSystem::SXMLDocument* mark = marks->GetChildAt(i);
    if (mark->GetTagType() != MSystem::SXMLDocument::tagElement || mark->GetTagName() != u"mark") continue;
    // A mark without a pos attribute gets 0.
    Insert(mark->GetAttrString(u"name", u"").GetString(), mark->GetAttrInteger(u"pos", 0),
           mark->GetAttrInteger(u"length", 0));
  }
}

int32_t DGLMessageProcessor::VoiceMarkTable::LoadFile(const char16_t* path) {
  MSystem::SXMLDocument document;
  // Both failures return before LoadMarks runs, so the table keeps its earlier content.
  if (document.ReadDocument(path, nullptr) != 0) return 1;
  MSystem::SXMLDocument* marks = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"marks");
  if (!marks) return 1;
  LoadMarks(marks);
  return 0;
}

// --- voice player and voice

DGLMessageProcessor::VoicePlayer::VoicePlayer(MirelGL::MGLAudioPlayer* player, const char16_t* file,
                                              Character* character, VoiceMarkTable* marks, int32_t flags)
    : m_pAudio(player), m_strFile(file ? file : u""), m_pMarks(marks), m_nFlags(flags) {
  // The player takes over the audio player and the mark table and deletes them itself, while the
  // character is shared and only counted.
  Character::Hold(m_pCharacter, character);
  HearLastReference();
}

DGLMessageProcessor::VoicePlayer::~VoicePlayer() {
  delete m_pMarks;
  delete m_pAudio;
  Character::Hold(m_pCharacter, nullptr);
}

void DGLMessageProcessor::VoicePlayer::OnReleasedLastReference() {
  // A started player is deleted by the code that takes it off its list; deleting it here as well
  // would free it twice.
  if (!started) delete this;
}

void DGLMessageProcessor::VoicePlayer::SetAudioPlayer(MirelGL::MGLAudioPlayer* player) {
  // Setting the same audio player again must do nothing, or the next line would delete the object
  // about to be kept. Null is accepted and leaves the voice without audio, which is why the
  // queries test for it.
  if (player == m_pAudio) return;
  delete m_pAudio;
  m_pAudio = player;
}

bool DGLMessageProcessor::Voice::IsPlaying() const {
  MirelGL::MGLAudioPlayer* audio = GetAudioPlayer();
  return audio && audio->IsPlaying();
}
int32_t DGLMessageProcessor::Voice::GetSampleFrequency() const {
  MirelGL::MGLAudioPlayer* audio = GetAudioPlayer();
  // Without audio the rate is 1 rather than 0, so a position divided by it stays defined and gives
  // 0.
  return audio ? static_cast<int32_t>(audio->GetSampleFrequency()) : 1;
}
int64_t DGLMessageProcessor::Voice::GetPosition() const {
  MirelGL::MGLAudioPlayer* audio = GetAudioPlayer();
  return audio ? audio->GetPosition() : 0;
}
MirelGL::MGLAudioPlayer* DGLMessageProcessor::Voice::GetAudioPlayer() const {
  VoicePlayer* player = Get();
  return player ? player->GetAudioPlayer() : nullptr;
}
DGLMessageProcessor::Character* DGLMessageProcessor::Voice::GetCharacter() const {
  VoicePlayer* player = Get();
  return player ? player->GetCharacter() : nullptr;
}
DGLMessageProcessor::VoiceMarkTable* DGLMessageProcessor::Voice::GetMarkTable() const {
  VoicePlayer* player = Get();
  return player ? player->GetMarkTable() : nullptr;
}
const DGLMessageProcessor::VoiceMark* DGLMessageProcessor::Voice::FindMark(const char16_t* name) const {
  VoicePlayer* player = Get();
  return player ? player->FindMark(name) : nullptr;
}

// --- processor operations

template <class Fn>
void DGLMessageProcessor::ForEachListener(Fn fn) {
  // Listeners are found among the kernel's processors on each call, so there is no list to
  // register with. VoiceListener is unrelated to the processor base class, hence the dynamic cast;
  // processors that don't derive from it are passed over.
  if (!m_pKernel) return;
  int32_t position = 0;
  while (DGLEpicProcessor* processor = m_pKernel->FindProcessor(&DGLEpicProcessor::m_RuntimeClass, position))
    if (auto* listener = dynamic_cast<VoiceListener*>(processor)) fn(listener);
}

uint32_t DGLMessageProcessor::GetPlayingVoiceCount() {
  AutoLock lock(&m_voiceLock);
  return m_playingVoices.GetLength();
}

uint32_t DGLMessageProcessor::GetFadingVoiceCount() {
  AutoLock lock(&m_voiceLock);
  return m_fadingVoices.GetLength();
}

DGLMessageProcessor::VoicePlayer* DGLMessageProcessor::CreateVoicePlayer(const char16_t* path, Character* character,
                                                                         int32_t flags) {
  auto* audio = new MirelGL::MGLAudioPlayer;
  // Voices stream: decoded while playing, never loaded whole.
  if (audio->Open(path, MirelGL::MGLAudioPlayerInterface::modeOpenDynamicRead, nullptr) != 0) {
    delete audio;
    return nullptr;
  }
  const MSystem::SString file(path);
  int32_t slash = -1;
  for (uint32_t i = 0; i < file.GetTextLength(); ++i)
    if (file.GetCharAt(i) == u'\\' || file.GetCharAt(i) == u'/') slash = static_cast<int32_t>(i);
  int32_t dot = file.GetTextLength();
  // Only a dot after the last separator counts as the extension. "v/a.b.qma" gives "v/a.b.wmk",
  // and "v1.2/line", having no dot in its last part, gives "v1.2/line.wmk".
  for (int32_t i = static_cast<int32_t>(file.GetTextLength()) - 1; i > slash; --i)
    if (file.GetCharAt(static_cast<uint32_t>(i)) == u'.') {
      dot = i;
      break;
    }
  MSystem::SString marksPath = file.Left(static_cast<uint32_t>(dot));
  marksPath += u".wmk";
  auto* marks = new VoiceMarkTable;
  if (marks->LoadFile(marksPath.GetString()) != 0) {
    // Having no mark file is not an error: the voice plays with a null table and FindMark finds
    // nothing.
    delete marks;
    marks = nullptr;
  }
  return new VoicePlayer(audio, path, character, marks, flags);
}

DGLMessageProcessor::Voice& DGLMessageProcessor::PlayVoice(Voice& out, const char16_t* file, int32_t flags) {
  // The reference is emptied first, so every early return hands back an empty voice instead of the
  // previous one.
  out.ReleaseReference();
  if (!file) return out;
  MSystem::SString path(file);
  int32_t slash = -1, dot = -1;
  for (uint32_t i = 0; i < path.GetTextLength(); ++i) {
    const char16_t unit = path.GetCharAt(i);
    // A separator resets the dot, so one in a folder name is not taken for an extension.
    if (unit == u'\\' || unit == u'/') slash = static_cast<int32_t>(i), dot = -1;
    if (unit == u'.') dot = static_cast<int32_t>(i);
  }
  // "line" becomes "line.qma" and so does "line.", while a name with an extension keeps it.
  if (dot < 0 || dot + 1 == static_cast<int32_t>(path.GetTextLength())) path += dot < 0 ? u".qma" : u"qma";
  const MSystem::SString name = path.Middle(static_cast<uint32_t>(slash + 1));
  Character* character = FindCharacterByVoiceFile(name.GetString());
  VoicePlayer* player = CreateVoicePlayer(path.GetString(), character, flags);
  if (!player) return out;
  out = player;
  OnVoiceCreated(out);
  if (MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer()) {
    // Listeners may change both channels in place before they are applied, and this happens before
    // Play so the first sound already has the right volume.
    float volume[2] = {1.0f, 1.0f};
    OnVoiceVolume(out, volume);
    audio->SetVolume(volume, 2);
  }
  bool started = false;
  {
    AutoLock lock(&m_voiceLock);
    // A prepared voice enters no list and stays unstarted, so it lives only as long as a reference
    // to it, until StartVoice.
    if (!(flags & kVoicePrepare)) {
      m_playingVoices.Add(player);
      if (MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer()) audio->Play(0);
      player->started = 1;
      started = true;
    }
  }
  if (started) OnVoicePlay(out);
  return out;
}

void DGLMessageProcessor::PlayVoices(const char16_t** files, uint32_t count, int32_t flags) {
  for (uint32_t i = 0; i < count; ++i) {
    // This reference ends with each round; the voice plays on because the playing list owns a
    // started player.
    Voice voice;
    PlayVoice(voice, files[i], flags);
  }
}

bool DGLMessageProcessor::TakeFromPlaying(VoicePlayer* player) {
  AutoLock lock(&m_voiceLock);
  const int32_t at = m_playingVoices.IndexOf(player);
  // False means the player was not in the playing list, so only a caller that gets true may go on
  // to end it.
  if (at < 0) return false;
  m_playingVoices.RemoveAt(static_cast<uint32_t>(at));
  return true;
}

void DGLMessageProcessor::EndVoice(VoicePlayer* player) {
  // The player is in no list now: a listener stopping voices from the
  // notification cannot reach it, so it is deleted exactly once.
  Voice voice(player);
  OnVoiceStop(voice);
  delete player;
}

void DGLMessageProcessor::StopAllVoices(int32_t fadeMs) {
  if (fadeMs < 0) fadeMs = 0;  // a negative fade stops at once
  // The lock is taken anew for each voice because EndVoice must run without it. The list is read
  // again every round, so a voice that a listener starts meanwhile is stopped too. Voices already
  // fading are left to finish.
  for (;;) {
    VoicePlayer* player = nullptr;
    {
      AutoLock lock(&m_voiceLock);
      const uint32_t n = m_playingVoices.GetLength();
      if (n == 0) return;
      player = m_playingVoices[n - 1];
      m_playingVoices.RemoveAt(n - 1);
      if (fadeMs != 0) {
        const float silence[2] = {0.0f, 0.0f};
        if (MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer())
          audio->BeginFadeVolume(silence, 2, static_cast<uint32_t>(fadeMs));
        m_fadingVoices.Add(player);
        continue;
      }
    }
    EndVoice(player);
  }
}

int32_t DGLMessageProcessor::StopVoice(const Voice& voice, int32_t fadeMs) {
  if (fadeMs < 0) fadeMs = 0;  // a negative fade stops at once
  VoicePlayer* player = voice.Get();
  if (!player) return 1;
  {
    AutoLock lock(&m_voiceLock);
    const int32_t at = m_playingVoices.IndexOf(player);
    // Prepared and already fading voices are not in the playing list, so they are refused with 1
    // and left as they are.
    if (at < 0) return 1;
    m_playingVoices.RemoveAt(static_cast<uint32_t>(at));
    if (fadeMs != 0) {
      const float silence[2] = {0.0f, 0.0f};
      if (MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer())
        audio->BeginFadeVolume(silence, 2, static_cast<uint32_t>(fadeMs));
      m_fadingVoices.Add(player);
      return 0;
    }
  }
  EndVoice(player);
  return 0;
}

bool DGLMessageProcessor::IsVoicePlaying(const Voice& voice) {
  AutoLock lock(&m_voiceLock);
  VoicePlayer* player = voice.Get();
  return player && m_playingVoices.IndexOf(player) >= 0 && player->GetAudioPlayer() &&
         player->GetAudioPlayer()->IsPlaying();
}

bool DGLMessageProcessor::IsAnyVoicePlaying() {
  AutoLock lock(&m_voiceLock);
  // Fading voices are not looked at, so a wait on this does not last through a fade-out.
  for (uint32_t i = 0; i < m_playingVoices.GetLength(); ++i) {
    MirelGL::MGLAudioPlayer* audio = m_playingVoices[i]->GetAudioPlayer();
    if (audio && audio->IsPlaying()) return true;
  }
  return false;
}

bool DGLMessageProcessor::IsVoiceMarkReached(const char16_t* mark) {
  AutoLock lock(&m_voiceLock);
  bool anyPlaying = false;
  for (uint32_t i = 0; i < m_playingVoices.GetLength(); ++i) {
    VoicePlayer* player = m_playingVoices[i];
    MirelGL::MGLAudioPlayer* audio = player->GetAudioPlayer();
    if (!audio || !audio->IsPlaying()) continue;
    anyPlaying = true;
    const VoiceMark* found = player->FindMark(mark);
    // The comparison is unsigned, so a negative mark position turns into a huge one and is not
    // reached by playback.
    if (found && static_cast<uint64_t>(audio->GetPosition()) >= static_cast<uint64_t>(found->pos)) return true;
  }
  // With nothing playing the mark counts as reached, so a script waiting for a misspelt mark goes
  // on once the voices end.
  return !anyPlaying;
}

int32_t DGLMessageProcessor::SetVoiceVolume(const Voice& voice, double left, double right) {
  AutoLock lock(&m_voiceLock);
  VoicePlayer* player = voice.Get();
  if (!player || !player->GetAudioPlayer()) return 1;
  float volume[2] = {static_cast<float>(left), static_cast<float>(right)};
  OnVoiceVolume(voice, volume);
  player->GetAudioPlayer()->SetVolume(volume, 2);
  return 0;
}

int32_t DGLMessageProcessor::StartVoice(const Voice& voice) {
  VoicePlayer* player = voice.Get();
  {
    AutoLock lock(&m_voiceLock);
    // A fading player is refused, since adding it would put it in both lists.
    if (!player || !player->GetAudioPlayer() || m_fadingVoices.IndexOf(player) >= 0) return 1;
    // A voice that is already playing is not added twice, but Play is called and the listeners are
    // told again.
    if (m_playingVoices.IndexOf(player) < 0) m_playingVoices.Add(player);
    player->GetAudioPlayer()->Play(0);
    player->started = 1;
  }
  OnVoicePlay(voice);
  return 0;
}

void DGLMessageProcessor::OnVoiceCreated(const Voice& voice) {
  MirelGL::MGLAudioPlayer* audio = voice.GetAudioPlayer();
  Character* character = voice.GetCharacter();
  if (audio && character) {
    audio->SetVolumeLineMask(kVoiceFixedLines |
                             (1u << (static_cast<uint32_t>(character->volumeLine + m_nVolumeLineBase) & 31u)));  // applies the line volumes too
  }
  Voice& shared = const_cast<Voice&>(voice);
  ForEachListener([&](VoiceListener* listener) { listener->OnVoiceCreated(shared); });
}

void DGLMessageProcessor::OnVoiceVolume(const Voice& voice, float volume[2]) {
  Voice& shared = const_cast<Voice&>(voice);
  ForEachListener([&](VoiceListener* listener) { listener->OnVoiceVolume(shared, volume); });
}

void DGLMessageProcessor::OnVoicePlay(const Voice& voice) {
  Voice& shared = const_cast<Voice&>(voice);
  ForEachListener([&](VoiceListener* listener) { listener->OnVoicePlay(shared); });
}

void DGLMessageProcessor::OnVoiceStop(const Voice& voice) {
  Voice& shared = const_cast<Voice&>(voice);
  ForEachListener([&](VoiceListener* listener) { listener->OnVoiceStop(shared); });
}

// --- voice tags

int32_t DGLMessageProcessor::epic_voice(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  auto* self = static_cast<DGLMessageProcessor*>(processor);
  // Earlier voices stop even when the tag has no src.
  self->StopAllVoices(0);
  const MSystem::SString* src = element->GetAttribute(u"src");
  Voice voice;
  if (src) {
    const MSystem::SString file = self->ExpandText(thread, src->GetString());
    self->PlayVoice(voice, file.GetString(), 0);
  }
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_voices(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  auto* self = static_cast<DGLMessageProcessor*>(processor);
  MSystem::SObjectArray<MSystem::SString> files;
  MSystem::SPointerArray<const char16_t> texts;
  for (int64_t i = 0;; ++i) {
    MSystem::SString name(u"src");
    name += MSystem::SString(i, 0, 10);
    const MSystem::SString* src = element->GetAttribute(name.GetString());
    // Numbering starts at src0 and ends at the first gap: with src0, src1 and src3, only two files
    // play.
    if (!src) break;
    files.Add(new MSystem::SString(self->ExpandText(thread, src->GetString())));
  }
  // These pointers refer into the strings held by files, so files must outlive the PlayVoices
  // call.
  for (uint32_t i = 0; i < files.GetLength(); ++i) texts.Add(files[i]->GetString());
  self->StopAllVoices(0);
  self->PlayVoices(texts.GetData(), texts.GetLength(), 0);
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_voice_stop(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  auto* self = static_cast<DGLMessageProcessor*>(processor);
  self->StopAllVoices(static_cast<int32_t>(element->GetAttrInteger(u"fadeout", kVoiceStopFadeMs)));
  return EPIC_NEXT;
}

int32_t DGLMessageProcessor::epic_voice_sync(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  auto* self = static_cast<DGLMessageProcessor*>(processor);
  const MSystem::SString* id = element->GetAttribute(u"id");
  // Skipping needs both the thread's permission and a kernel that is skipping. Without an id the
  // voices are cut off at once; with one, only the wait ends and they play on.
  if (thread->IsSkipPermitted(DGL_SKIP_EVENT) && self->m_pKernel->IsSkipping(DGL_SKIP_EVENT)) {
    if (!id) self->StopAllVoices(0);
    self->m_pKernel->OnSkipped(DGL_SKIP_EVENT);
    return EPIC_NEXT;
  }
  // No progress is stored for this tag: each pass asks the voices afresh.
  if (!id) return self->IsAnyVoicePlaying() ? EPIC_WAIT : EPIC_NEXT;
  return self->IsVoiceMarkReached(id->GetString()) ? EPIC_NEXT : EPIC_WAIT;
}

}  // namespace DravinGL
