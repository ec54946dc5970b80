// The sound processor and its play lists (see dgl_sound_processor.h).
#include "common/dravin/dgl_sound_processor.h"

#include <cmath>
#include <cstdio>

#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module_manager.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dravin_limits.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "platform/clock.h"
#include "system/s_xml_document.h"

namespace DravinGL {

using MirelGL::MGLAudioPlayer;

// Plays sounds on numbered channels for script tags and direct calls, and carries each channel's
// state through saving and loading. A tag handler finds or creates a channel, which opens either
// one audio player or a play list and starts it. OnFrame then drives what happens later: it moves
// finished lists to their next track and deletes detached players whose fade is over. Channels own
// their player and list until DetachPlayer hands the player to the fading list, so a fade can
// outlive its channel. Both collections share one lock, which methods take again while calling
// each other and which must therefore stay recursive.
ZSL_IMPLEMENT_NAMED_CLASS(DGLSoundProcessor, "DravinGL::DGLSoundProcessor")

EpicFunctionEntry* DGLSoundProcessor::s_pFirstEpicFunction = nullptr;

EPIC_FUNCTION_ENTRY(DGLSoundProcessor, sound_play)
EPIC_FUNCTION_ENTRY(DGLSoundProcessor, sound_stop)
EPIC_FUNCTION_ENTRY(DGLSoundProcessor, sound_volume)
EPIC_FUNCTION_ENTRY(DGLSoundProcessor, sound_wait)

namespace {

// Lines 0 to 6, named by the processor itself.
const char16_t* const kFixedLineNames[] = {u"total", u"total2", u"composition", u"system",
                                           u"music", u"sound",  u"voice"};

// Used in both directions, by SaveState to write the mode and by LoadState to read it, so these
// words are part of the saved format. Changing one would leave older saved states with an unknown
// word.
const MSystem::KEYWORD_ENTRY kLoopKeywords[] = {{u"no", DGLSoundProcessor::loopNo},
                                                {u"force", DGLSoundProcessor::loopForce},
                                                {u"auto", DGLSoundProcessor::loopAuto},
                                                {nullptr, 0}};

const MSystem::KEYWORD_ENTRY kPlayOrderKeywords[] = {{u"in_order", DGLSoundProcessor::PlayList::PLAY_IN_ORDER},
                                                     {u"reverse", DGLSoundProcessor::PlayList::PLAY_REVERSE},
                                                     {u"random", DGLSoundProcessor::PlayList::PLAY_RANDOM},
                                                     {nullptr, 0}};

// Passes a null parent through as null, so lookups can be nested and one test at the end covers a
// missing element at any depth.
MSystem::SXMLDocument* ChildElement(MSystem::SXMLDocument* parent, const char16_t* name) {
  return parent ? parent->GetChildTag(MSystem::SXMLDocument::tagElement, name) : nullptr;
}

bool IsElementNamed(MSystem::SXMLDocument* node, const char16_t* name) {
  return node && node->GetTagType() == MSystem::SXMLDocument::tagElement && node->GetTagName().Compare(name) == 0;
}

// The extension of the path's last part, lower-cased ASCII.
MSystem::SString Extension(const MSystem::SString& path) {
  // A separator resets the dot, so only the last path part counts: "a.b/song" gives an empty
  // extension and "a.b/song.QMA" gives "qma". A path ending in a dot also gives an empty one.
  const char16_t* text = path.GetString();
  int64_t dot = -1;
  for (uint32_t i = 0; i < path.GetTextLength(); ++i) {
    if (text[i] == u'/' || text[i] == u'\\')
      dot = -1;
    else if (text[i] == u'.')
      dot = i;
  }
  MSystem::SString ext;
  if (dot < 0) return ext;
  for (uint32_t i = uint32_t(dot) + 1; i < path.GetTextLength(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    ext.AppendChar(c);
  }
  return ext;
}

uint32_t LineBit(int64_t line) { return 1u << (uint32_t(uint64_t(line)) & 31u); }

uint32_t DefaultClock(void*) { return platform::TickCount(); }

// A volume attribute; one that is no finite number ("1e309" reads as an
// infinity) counts as absent, as a text that is no number does.
double ReadVolume(MSystem::SXMLDocument* element, const char16_t* name, double def) {
  const double volume = element->GetAttrReal(name, def);
  return std::isfinite(volume) ? volume : def;
}

}  // namespace

// ---- Play lists ----

bool DGLSoundProcessor::PlayList::ReadPlayList(const char16_t* path) {
  MSystem::SXMLDocument document;
  if (!path || document.ReadDocument(path, nullptr) != 0) return false;
  return ReadPlayList(&document);
}

// Tracks are appended to those already held, so a second read extends the list. A document with an
// empty "seq" still succeeds, with no tracks.
bool DGLSoundProcessor::PlayList::ReadPlayList(MSystem::SXMLDocument* document) {
  MSystem::SXMLDocument* seq = ChildElement(ChildElement(ChildElement(document, u"smil"), u"body"), u"seq");
  if (!seq) return false;
  // The current order is passed as the fallback, so a list without this attribute keeps
  // PLAY_IN_ORDER from the field's initial value.
  m_nPlayOrder = int32_t(seq->GetAttrKeyword(u"play_order", kPlayOrderKeywords, m_nPlayOrder));
  for (uint32_t i = 0; i < seq->GetChildCount(); ++i) {
    MSystem::SXMLDocument* media = seq->GetChildAt(i);
    if (!IsElementNamed(media, u"media")) continue;
    const MSystem::SString* src = media->GetAttribute(u"src");
    if (!src) continue;
    auto* track = new MSystem::SString(*src);
    if (track) m_tracks.Add(track);
  }
  return true;
}

// ---- Channels ----

DGLSoundProcessor::Channel::Channel(DGLSoundProcessor* owner) : m_pOwner(owner) {
  m_randomizer.Seed(owner->ReadClock());
}

// Destroys the player even in the middle of a fade. A player that should fade to the end has to be
// taken out with DetachPlayer first.
DGLSoundProcessor::Channel::~Channel() {
  delete m_pPlayer;
  delete m_pPlayList;
}

// Drops the previous player and list before trying the new path, so a failure leaves the channel
// empty rather than on its old sound. Volume, line mask and loop mode are kept and carried over to
// the new sound. A play list is only read here; its first player is created when a track starts.
bool DGLSoundProcessor::Channel::Open(const char16_t* path) {
  delete m_pPlayer;
  m_pPlayer = nullptr;
  delete m_pPlayList;
  m_pPlayList = nullptr;
  m_bPlaying = false;
  m_nTrack = 0;
  m_nFailedTracks = 0;
  // Stored before anything can fail, and as the caller gave it, without the extension added below.
  // This is the text SaveState writes.
  m_strPath = MSystem::SString(path ? path : u"");
  const MSystem::SString ext = Extension(m_strPath);
  if (ext.Compare(u"xml") == 0 || ext.Compare(u"wpl") == 0) {
    auto* list = new PlayList;
    if (!list) return false;
    if (!list->ReadPlayList(m_strPath.GetString())) {
      delete list;
      return false;
    }
    m_pPlayList = list;
    return true;
  }
  MSystem::SString file(m_strPath);
  if (ext.GetTextLength() == 0) {
    const uint32_t n = file.GetTextLength();
    // The length test comes first because n - 1 would wrap for an empty path. "bgm" and "bgm."
    // both become "bgm.qma".
    if (n == 0 || file.GetString()[n - 1] != u'.') file += u".";
    file += u"qma";
  }
  auto* player = new MGLAudioPlayer;
  if (!player) return false;
  if (player->Open(file.GetString(), 0, nullptr) != 0) {
    delete player;
    return false;
  }
  m_pPlayer = player;
  // The mask and volumes may have been set while the channel had no player, so the new one is
  // given the stored values here.
  m_pPlayer->SetVolumeLineMask(m_nLineMask | kFixedLineMask);
  const float volumes[2] = {float(m_left), float(m_right)};
  m_pPlayer->SetVolume(volumes, 2);
  return true;
}

void DGLSoundProcessor::Channel::ApplyVolume() {
  if (!m_pPlayer) return;
  // Setting the mask recomputes the player's output volumes.
  m_pPlayer->SetVolumeLineMask(m_nLineMask | kFixedLineMask);
  const float volumes[2] = {float(m_left), float(m_right)};
  m_pPlayer->SetVolume(volumes, 2);
}

// The target is stored at once, even for a fade. A list track that starts while the fade is
// running therefore begins at the target volume, not at the point the fade had reached.
void DGLSoundProcessor::Channel::SetVolume(double left, double right, uint32_t fadeMs) {
  m_left = left;
  m_right = right;
  if (!m_pPlayer) return;
  const float volumes[2] = {float(left), float(right)};
  if (fadeMs == 0)
    m_pPlayer->SetVolume(volumes, 2);
  else
    m_pPlayer->BeginFadeVolume(volumes, 2, fadeMs);
}

// The stored mask stays free of the fixed bits, which are added only on the way to the player: 16
// goes out as 16 | 3 = 19, while SaveState writes 16.
void DGLSoundProcessor::Channel::SetVolumeLines(uint32_t mask) {
  m_nLineMask = mask;
  if (m_pPlayer) m_pPlayer->SetVolumeLineMask(m_nLineMask | kFixedLineMask);
}

// loopAuto makes neither call, so the player keeps whatever loop setting it has. List tracks do
// not come through here, because repeating a list is the work of NextTrack.
void DGLSoundProcessor::Channel::ApplyLoop() {
  if (!m_pPlayer) return;
  if (m_nLoop == loopNo) m_pPlayer->SetLoop(false, -1, -1);
  if (m_nLoop == loopForce) m_pPlayer->SetLoop(true, -1, -1);
}

// Starts a pass over the list at the end its order calls for. With no tracks it returns before the
// playing flag is set, so the channel stays stopped.
void DGLSoundProcessor::Channel::StartList() {
  const uint32_t n = m_pPlayList->GetTrackCount();
  if (n == 0) return;
  // Each pass counts its own failures. NextTrack compares this count with the number of tracks to
  // see whether a whole pass failed.
  m_nFailedTracks = 0;
  switch (m_pPlayList->GetPlayOrder()) {
    case PlayList::PLAY_REVERSE: PlayTrack(int32_t(n - 1)); break;
    case PlayList::PLAY_RANDOM:
      m_randomizer.Seed(m_pOwner->ReadClock());
      PlayTrack(int32_t(m_randomizer.Next(n)));
      break;
    default: PlayTrack(0); break;
  }
  // Set even if the first track did not open: the flag keeps NextTrack active, and the next frame
  // moves on to the following track.
  m_bPlaying = true;
}

// Does nothing while the flag is set, so a running sound is not restarted. Open and Stop clear the
// flag.
void DGLSoundProcessor::Channel::Play() {
  if (m_bPlaying) return;
  if (m_pPlayList) {
    StartList();
    return;
  }
  if (!m_pPlayer) return;
  ApplyLoop();
  if (m_pPlayer->Play(0) == 0) m_bPlaying = true;
}

int32_t DGLSoundProcessor::Channel::PlayTrack(int32_t index) {
  // Stored before the track is looked up, so the position moves on past a track that fails and
  // NextTrack does not try the same one again.
  m_nTrack = index;
  // The cast turns a negative index, which a saved "current" can hold, into a huge one: -1 becomes
  // 4294967295, GetTrack returns null and the current player is left alone.
  const char16_t* track = m_pPlayList ? m_pPlayList->GetTrack(uint32_t(index)) : nullptr;
  if (!track) return 1;
  delete m_pPlayer;
  m_pPlayer = new MGLAudioPlayer;
  if (!m_pPlayer) return 1;
  // The track's text is opened as written; the default extension that Open adds for a single file
  // is not applied to list entries.
  int32_t result = m_pPlayer->Open(track, 0, nullptr);
  if (result == 0) {
    ApplyVolume();
    result = m_pPlayer->Play(0);
  }
  // One success sets the count back to zero, so it reaches the track count only through an
  // unbroken run of failures.
  m_nFailedTracks = result == 0 ? 0 : m_nFailedTracks + 1;
  return result;
}

bool DGLSoundProcessor::Channel::IsPlaying() {
  // Between two tracks the player has ended but the list has not, so the flag alone decides for a
  // list. A single file's flag stays set after its sound ends, so there the player is asked too.
  if (m_pPlayList) return m_bPlaying;
  return m_bPlaying && m_pPlayer && m_pPlayer->IsPlaying();
}

// Ownership passes to the caller, which must delete the player or give it to AddFadingPlayer.
MGLAudioPlayer* DGLSoundProcessor::Channel::DetachPlayer() {
  MGLAudioPlayer* player = m_pPlayer;
  m_pPlayer = nullptr;
  return player;
}

// With a fade the player keeps sounding after the channel counts as stopped. The caller should
// then detach it, since a later Open or the destructor would delete it before the fade ends.
void DGLSoundProcessor::Channel::Stop(uint32_t fadeMs) {
  if (!m_bPlaying) return;
  if (m_pPlayer) {
    if (fadeMs > 0) {
      const float silence[2] = {0.0f, 0.0f};
      m_pPlayer->BeginFadeVolume(silence, 2, fadeMs);
    } else {
      m_pPlayer->Stop();
    }
  }
  // Also keeps NextTrack from starting another track once this player falls silent.
  m_bPlaying = false;
}

// Called for each channel on every frame, and acts only when a playing list has no sounding
// player. At most one track is tried per call, so a run of bad files is spread over several
// frames.
void DGLSoundProcessor::Channel::NextTrack() {
  if (!m_bPlaying || !m_pPlayList || (m_pPlayer && m_pPlayer->IsPlaying())) return;
  const int32_t n = int32_t(m_pPlayList->GetTrackCount());
  if (n == 0) {
    m_bPlaying = false;
    return;
  }
  switch (m_pPlayList->GetPlayOrder()) {
    case PlayList::PLAY_RANDOM:
      // Never ending, but a whole pass of tracks that do not open stops
      // the channel rather than opening a file every frame.
      if (m_nFailedTracks >= uint32_t(n)) {
        m_bPlaying = false;
        m_pOwner->Trace("DGLSoundProcessor:error:no track of the play list can be played: ", &m_strPath);
        return;
      }
      PlayTrack(int32_t(m_randomizer.Next(uint32_t(n))));
      return;
    case PlayList::PLAY_REVERSE:
      // With three tracks the reverse order goes 2, 1, 0 and then leaves the switch, where the
      // loop mode decides whether a new pass starts.
      if (m_nTrack > 0) {
        PlayTrack(m_nTrack - 1);
        return;
      }
      break;
    default:
      if (m_nTrack + 1 < n) {
        PlayTrack(m_nTrack + 1);
        return;
      }
      break;
  }
  if (m_nLoop == loopForce) {
    // A whole pass in which no track opened would start again every
    // frame: the channel stops instead.
    if (m_nFailedTracks >= uint32_t(n)) {
      m_bPlaying = false;
      m_pOwner->Trace("DGLSoundProcessor:error:no track of the play list can be played: ", &m_strPath);
      return;
    }
    const bool playing = m_bPlaying;
    m_bPlaying = false;
    StartList();
    m_bPlaying = playing;
    return;
  }
  m_bPlaying = false;
}

// The position is written only while the channel plays, and "current" only for a list. LoadState
// reads the same attributes, so the two have to change together.
void DGLSoundProcessor::Channel::SaveState(MSystem::SXMLDocument* element) {
  element->SetAttrString(u"file", m_strPath.GetString());
  if (m_pPlayList) element->SetAttrInteger(u"current", m_nTrack);
  element->SetAttrKeyword(u"loop", kLoopKeywords, m_nLoop);
  element->SetAttrHexInteger(u"vol_lines", m_nLineMask);
  element->SetAttrReal(u"vol_left", m_left);
  element->SetAttrReal(u"vol_right", m_right);
  if (IsPlaying()) {
    element->SetAttrInteger(u"play", 1);
    if (m_pPlayer) element->SetAttrInteger(u"pos", m_pPlayer->GetPosition());
  }
}

void DGLSoundProcessor::Channel::LoadState(MSystem::SXMLDocument* element) {
  // The settings are read before Open, which passes mask and volumes to the new player. Current
  // values serve as defaults, so a missing attribute changes nothing.
  m_nLoop = int32_t(element->GetAttrKeyword(u"loop", kLoopKeywords, m_nLoop));
  m_nLineMask = uint32_t(element->GetAttrHexInteger(u"vol_lines", m_nLineMask));
  m_left = ReadVolume(element, u"vol_left", m_left);
  m_right = ReadVolume(element, u"vol_right", m_right);
  const MSystem::SString file = element->GetAttrString(u"file", u"");
  // Saved state is outside input: as with saved module names, a file
  // outside the game's folder (absolute, a drive or URL, a ".." step) is
  // not opened and the channel stays empty.
  if (file.GetTextLength() != 0 && !DGLModuleManager::IsAcceptableSavedName(file.GetString())) {
    m_pOwner->Trace("DGLSoundProcessor:error:saved sound file refused: ", &file);
    return;
  }
  // The result needs no check: after a failure both the player and the list are null, and the
  // steps below do nothing.
  Open(file.GetString());
  if (m_pPlayList) {
    PlayTrack(int32_t(element->GetAttrInteger(u"current", 0)));
    // A list whose track starts plays on: it advances and holds waits.
    if (m_pPlayer && m_pPlayer->IsPlaying()) m_bPlaying = true;
  }
  if (element->GetAttrInteger(u"play", 0) != 0 && m_pPlayer) {
    // Seeking comes before Play so that the sound resumes at the saved position. For a list,
    // PlayTrack has already created the player for the saved track.
    m_pPlayer->SeekPosition(element->GetAttrInteger(u"pos", 0));
    // A loop set on a single track would keep its player busy, and NextTrack would not get to move
    // the list on.
    if (!m_pPlayList) ApplyLoop();
    if (m_pPlayer->Play(0) == 0) m_bPlaying = true;
  }
}

// ---- The processor ----

DGLSoundProcessor::DGLSoundProcessor() : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"sound") {
  for (uint32_t i = 0; i < sizeof kFixedLineNames / sizeof kFixedLineNames[0]; ++i)
    m_lineNames[i] = MSystem::SString(kFixedLineNames[i]);
}

DGLSoundProcessor::~DGLSoundProcessor() {
  DeleteAllChannels();
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_fading.GetLength(); ++i) delete m_fading[i];
  m_fading.SetLength(0);
}

uint32_t DGLSoundProcessor::ReadClock() { return (m_pfnClock ? m_pfnClock : &DefaultClock)(m_pClockContext); }

// Without a kernel the message is dropped, so the processor can be used on its own.
void DGLSoundProcessor::Trace(const char* narrowText, const MSystem::SString* detail) {
  if (!m_pKernel) return;
  MSystem::SString text;
  text.AppendMultiByte(narrowText);
  if (detail) text += *detail;
  text += u"\n";
  m_pKernel->Trace(text.GetString());
}

// Returns null both for an index outside the array and for an unused slot, and creates nothing.
// GetChannel is the variant that creates.
DGLSoundProcessor::Channel* DGLSoundProcessor::FindChannel(int64_t index) const {
  return index >= 0 && uint64_t(index) < m_channels.GetLength() ? m_channels[uint32_t(index)] : nullptr;
}

// Creates the channel on first use, so volume, loop or lines can be set before a file is opened.
// On an empty array, index 5 adds six slots and fills only the last.
DGLSoundProcessor::Channel* DGLSoundProcessor::GetChannel(int64_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Checked before the array grows, so a wild index from a script cannot make it allocate a slot
  // for each number up to that index.
  if (index < 0 || index > kMaxSoundChannel) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(index));
    MSystem::SString detail;
    detail.AppendMultiByte(digits);
    Trace("DGLSoundProcessor:error:sound channel out of range: ", &detail);
    return nullptr;
  }
  if (Channel* channel = FindChannel(index)) return channel;
  while (m_channels.GetLength() <= uint64_t(index)) m_channels.Add(nullptr);
  auto* channel = new Channel(this);
  m_channels.GetData()[uint32_t(index)] = channel;
  return channel;
}

bool DGLSoundProcessor::OpenChannel(int64_t index, const char16_t* path) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Channel* channel = GetChannel(index);
  return channel && channel->Open(path);
}

void DGLSoundProcessor::SetChannelVolume(int64_t index, double left, double right) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Channel* channel = GetChannel(index)) channel->SetVolume(left, right, 0);
}

void DGLSoundProcessor::FadeChannelVolume(int64_t index, uint32_t fadeMs, double left, double right) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Channel* channel = GetChannel(index)) channel->SetVolume(left, right, fadeMs);
}

void DGLSoundProcessor::SetChannelLoop(int64_t index, int32_t mode) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Channel* channel = GetChannel(index)) channel->SetLoop(mode);
}

void DGLSoundProcessor::SetChannelVolumeLines(int64_t index, uint32_t mask) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Channel* channel = GetChannel(index)) channel->SetVolumeLines(mask);
}

void DGLSoundProcessor::PlayChannel(int64_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Channel* channel = GetChannel(index)) channel->Play();
}

void DGLSoundProcessor::StopChannel(int64_t index, uint32_t fadeMs) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Channel* channel = GetChannel(index);
  if (!channel) return;
  channel->Stop(fadeMs);
  // Without a fade the stopped player stays in the channel and can be played again. After a fade
  // it is gone: a single file must be opened anew, while a list creates its next player when
  // played.
  if (fadeMs > 0)
    if (MGLAudioPlayer* player = channel->DetachPlayer()) AddFadingPlayer(player);
}

void DGLSoundProcessor::StopAllChannels(uint32_t fadeMs) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_channels.GetLength(); ++i)
    if (m_channels[i]) StopChannel(i, fadeMs);
}

void DGLSoundProcessor::DeleteChannel(int64_t index) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Channel* channel = FindChannel(index);
  if (!channel) return;
  // The slot is emptied, not removed, because the position in the array is the channel number and
  // removal would renumber the channels after it.
  m_channels.GetData()[uint32_t(index)] = nullptr;
  delete channel;
}

void DGLSoundProcessor::DeleteAllChannels() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_channels.GetLength(); ++i) delete m_channels[i];
  m_channels.SetLength(0);
}

void DGLSoundProcessor::AddFadingPlayer(MGLAudioPlayer* player) {
  if (!player) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  m_fading.Add(player);
}

// The fixed lines lie below the accepted range and cannot be renamed. A null name empties the
// entry, which FindVolumeLine then passes over.
bool DGLSoundProcessor::SetVolumeLineName(int64_t index, const char16_t* name) {
  if (index < kMinVolumeLines || index > kMaxVolumeLines) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(index));
    MSystem::SString detail;
    detail.AppendMultiByte(digits);
    Trace("DGLSoundProcessor:error:volume line out of range: ", &detail);
    return false;
  }
  m_lineNames[index] = MSystem::SString(name ? name : u"");
  return true;
}

int32_t DGLSoundProcessor::FindVolumeLine(const char16_t* name) const {
  if (!name) return -1;
  for (uint32_t i = 0; i < kLineNames; ++i)
    if (m_lineNames[i].GetTextLength() != 0 && m_lineNames[i].Compare(name) == 0) return int32_t(i);
  return -1;
}

const char16_t* DGLSoundProcessor::GetVolumeLineName(uint32_t line) const {
  return line < kLineNames ? m_lineNames[line].GetString() : nullptr;
}

void DGLSoundProcessor::LoadConfiguration(MSystem::SXMLDocument* configuration) {
  MSystem::SXMLDocument* lines = ChildElement(ChildElement(configuration, u"sound"), u"volume_lines");
  if (!lines) return;
  for (uint32_t i = 0; i < lines->GetChildCount(); ++i) {
    MSystem::SXMLDocument* line = lines->GetChildAt(i);
    if (!IsElementNamed(line, u"line")) continue;
    const MSystem::SString id = line->GetAttrString(u"id", u"");
    if (id.GetTextLength() == 0) continue;
    // Configured numbers start at the first line after the fixed ones; the
    // sum saturates, so a number at the end of 64 bits is refused, not wrapped.
    const int64_t num = line->GetAttrInteger(u"num", 0);
    SetVolumeLineName(num <= INT64_MAX - kMinVolumeLines ? num + kMinVolumeLines : INT64_MAX, id.GetString());
  }
}

void DGLSoundProcessor::OnFrame() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Runs backwards because RemoveAt moves the later entries down; going forwards would skip the
  // entry after each removed one.
  for (uint32_t i = m_fading.GetLength(); i-- > 0;) {
    MGLAudioPlayer* player = m_fading[i];
    // A player stays only while it is both sounding and fading. One that ends during its fade, or
    // reaches the end of the fade, is deleted here.
    if (player && player->IsPlaying() && player->IsVolumeFading()) continue;
    delete player;
    m_fading.RemoveAt(i);
  }
  for (uint32_t i = 0; i < m_channels.GetLength(); ++i)
    if (Channel* channel = m_channels[i]) channel->NextTrack();
}

// A negative time becomes 0, an immediate stop, instead of turning into a huge unsigned fade. The
// channels themselves remain.
void DGLSoundProcessor::OnFadeOut(int32_t milliseconds) { StopAllChannels(milliseconds > 0 ? uint32_t(milliseconds) : 0); }

// Ends fading players as well as channels, so sounds already detached are also cut off.
void DGLSoundProcessor::OnClear() {
  DeleteAllChannels();
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_fading.GetLength(); ++i) delete m_fading[i];
  m_fading.SetLength(0);
}

// Only channels are saved. Players on the fading list belong to no channel, and their sounds do
// not come back after a load.
int32_t DGLSoundProcessor::SaveState(MSystem::SXMLDocument* element, DGLKernel*) {
  if (!element) return 0;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_channels.GetLength(); ++i) {
    Channel* channel = m_channels[i];
    if (!channel) continue;
    MSystem::SXMLDocument* child = element->CreateElement();
    if (!child) continue;
    child->SetTag(u"channel");
    channel->SaveState(child);
    child->SetAttrInteger(u"index", i);
    element->AddChild(child);
  }
  return 0;
}

int32_t DGLSoundProcessor::LoadState(MSystem::SXMLDocument* element, DGLKernel*) {
  // Comes before the null test, so loading with no element still leaves the processor empty.
  OnClear();
  if (!element) return 0;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element->GetChildAt(i);
    if (!IsElementNamed(child, u"channel")) continue;
    // A child without "index" goes to channel 0. If two children name the same channel, the later
    // one is loaded over the earlier.
    if (Channel* channel = GetChannel(child->GetAttrInteger(u"index", 0))) channel->LoadState(child);
  }
  return 0;
}

// ---- Tags ----

namespace {
DGLSoundProcessor* Self(DGLEpicProcessor* processor) { return static_cast<DGLSoundProcessor*>(processor); }

// Clamps instead of truncating: -5 gives 0 and 5000000000 gives 4294967295, where a plain cast
// would turn the latter into 705032704.
uint32_t Milliseconds(int64_t value) { return value < 0 ? 0 : value > UINT32_MAX ? UINT32_MAX : uint32_t(value); }
}  // namespace

// Replaces whatever the channel holds. The lock is held from start to finish, so OnFrame cannot
// see the channel half set up. If the new file does not open, the old sound still fades out and
// the channel stays empty.
int32_t DGLSoundProcessor::epic_sound_play(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLSoundProcessor* p = Self(processor);
  MSystem::SCriticalSection::AutoLock lock(&p->m_lock);
  Channel* channel = p->GetChannel(element->GetAttrInteger(u"channel", 0));
  if (!channel) return EPIC_NEXT;
  if (channel->IsPlaying()) {
    // The old sound fades out beside the new one.
    channel->Stop(kReplacedFadeMs);
    // The player must leave the channel before Open, which deletes the one it finds. It can be
    // null when a list is between tracks.
    if (MGLAudioPlayer* old = channel->DetachPlayer()) p->AddFadingPlayer(old);
  }
  const MSystem::SString* src = element->GetAttribute(u"src");
  MSystem::SString path = src ? *src : MSystem::SString();
  // Expansion is done only with a kernel; without one the attribute text is used as the path.
  if (src && p->GetKernel()) path = p->ExpandText(thread, src->GetString());
  if (!channel->Open(path.GetString())) return EPIC_NEXT;
  const double volume = ReadVolume(element, u"volume", 1.0);
  // Both sides are set outright, so a volume given earlier by sound_volume does not carry over;
  // without the attribute it returns to 1.0.
  channel->m_left = channel->m_right = volume;
  channel->ApplyVolume();
  int32_t line = 4;
  if (const MSystem::SString* name = element->GetAttribute(u"line")) {
    line = p->FindVolumeLine(name->GetString());
    if (line < 0) {
      MSystem::SString detail(u"'");
      detail += *name;
      detail += u"'";
      p->Trace("undefined sound volume line id: ", &detail);
      line = 4;
    }
  }
  channel->m_nLineMask = LineBit(line);
  channel->ApplyVolume();
  channel->m_nLoop = element->GetAttrInteger(u"loop", 0) != 0 ? loopForce : loopNo;
  // Open has cleared the playing flag, so Play does not return early here.
  channel->Play();
  return EPIC_NEXT;
}

int32_t DGLSoundProcessor::SoundStop(DGLThread*, DGLCode* element) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int64_t index = element->GetAttrInteger(u"channel", 0);
  if (index < 0 || index > kMaxSoundChannel) {
    GetChannel(index);  // traces
    return EPIC_NEXT;
  }
  // Tested first because StopChannel would create the missing channel only for it to be deleted
  // again.
  if (!FindChannel(index)) return EPIC_NEXT;
  StopChannel(index, Milliseconds(element->GetAttrInteger(u"fadeout", 0)));
  // Must follow StopChannel, which has by then moved a fading player to the fading list; deleting
  // first would cut the sound off. The channel's volume, lines and loop mode go with it, so its
  // next use starts from the defaults.
  DeleteChannel(index);
  return EPIC_NEXT;
}

int32_t DGLSoundProcessor::epic_sound_stop(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->SoundStop(t, e);
}

int32_t DGLSoundProcessor::epic_sound_volume(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  DGLSoundProcessor* p = Self(processor);
  const double volume = ReadVolume(element, u"volume", 1.0);
  // Goes through GetChannel, so an unused channel is created and keeps the volume for a later
  // OpenChannel.
  p->FadeChannelVolume(element->GetAttrInteger(u"channel", 0), Milliseconds(element->GetAttrInteger(u"fade", 0)),
                       volume, volume);
  return EPIC_NEXT;
}

// Does not block; each call reports whether the channel still plays at that moment. A list looped
// by force keeps the answer at EPIC_WAIT until it is stopped, skipped or has no playable track.
int32_t DGLSoundProcessor::SoundWait(DGLThread* thread, DGLCode* element) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int64_t index = element->GetAttrInteger(u"channel", 0);
  if (index < 0 || index > kMaxSoundChannel) {
    GetChannel(index);  // traces
    return EPIC_NEXT;
  }
  Channel* channel = FindChannel(index);
  if (!channel) return EPIC_NEXT;
  // Skipping needs both the thread's permission and the kernel's skip state; otherwise the wait
  // goes on as usual.
  if (thread && m_pKernel && thread->IsSkipPermitted(DGL_SKIP_EVENT) && m_pKernel->IsSkipping(DGL_SKIP_EVENT)) {
    if (channel->IsPlaying() && channel->m_pPlayer) channel->m_pPlayer->Stop();
    // Cleared even when there is no player, so a list between tracks does not start its next one
    // on the following frame.
    channel->m_bPlaying = false;
    m_pKernel->OnSkipped(DGL_SKIP_EVENT);
    return EPIC_NEXT;
  }
  return channel->IsPlaying() ? EPIC_WAIT : EPIC_NEXT;
}

int32_t DGLSoundProcessor::epic_sound_wait(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->SoundWait(t, e);
}

}  // namespace DravinGL
