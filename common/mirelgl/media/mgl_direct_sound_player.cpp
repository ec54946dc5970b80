/*
 * Opens the shared audio output device on demand and plays PCM through one device buffer per
 * player, holding either a whole sound or a stream in two halves. Open only records the format;
 * WriteStatic or PrepareStream then creates the buffer and Play starts it. For a stream, Play lets
 * the listener pre-fill the halves through Write, and a notification thread follows the cursor
 * with TrackHalf and calls the listener again each round. g_csmutexGlobal guards the device,
 * m_bufferMutex the halves, and m_callbackMutex the listener while it is being called.
 */
#include "common/mirelgl/media/mgl_direct_sound_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/lock.h"
#include "platform/text.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/s_thread.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLDirectSoundPlayer, "MirelGL::MGLDirectSoundPlayer")

platform::AudioOutputSystem* MGLDirectSoundPlayer::m_idsound = nullptr;
platform::AudioOutputDevice* MGLDirectSoundPlayer::m_idsbPrimary = nullptr;

namespace {

// Set when GetPrimaryDevice's open failed; under g_csmutexGlobal.
bool s_defaultOpenFailed = false;

// A factor of 0.000001 would be -12000 in hundredths of a decibel, beyond the -10000 floor.
// Treating anything smaller as silence also keeps log10 away from zero.
constexpr float kSilentFactor = 0.000001f;

// NaN gives the lower bound, and clamping comes before the cast so that the conversion stays in
// range. -602.06 becomes -602.
int32_t TruncClamp(double v, int32_t lo, int32_t hi) {
  if (v != v) return lo;
  v = std::trunc(v);
  return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

int32_t Enumerate(bool withDefault, MSystem::SObjectArray<MGLSoundDeviceId>& ids,
                  MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<platform::AudioOutputEndpoint> devices;
  if (!platform::ListAudioOutputDevices(withDefault, &devices)) return 1;
  for (const platform::AudioOutputEndpoint& device : devices) {
    MGLSoundDeviceId* id = nullptr;
    if (device.hasId) {
      id = new MGLSoundDeviceId;
      std::memcpy(id->bytes, device.id, 16);
    }
    // A device without an id adds a null entry, so ids and names keep matching indexes.
    ids.Add(id);
    names.Add(new MSystem::SString(platform::Utf8ToUtf16(device.name.c_str()).c_str()));
  }
  return 0;
}

}  // namespace

// Both inputs are in hundredths of a decibel, and a positive pan attenuates the left side. Volume
// -602 with pan 602 gives about 0.25 left and 0.5 right. Values below -9999 become exactly zero.
void MGLDecibelsToVolumeFactors(int32_t volume, int32_t pan, float* left, float* right) {
  const double v = volume >= 0 ? 1.0 : volume < -9999 ? 0.0 : std::pow(10.0, volume / 2000.0);
  const int32_t attenuation = -std::abs(pan);
  const double side = pan == 0 ? 1.0 : attenuation < -9999 ? 0.0 : std::pow(10.0, attenuation / 2000.0);
  const float full = static_cast<float>(v), attenuated = static_cast<float>(v * side);
  *left = pan <= 0 ? full : attenuated;
  *right = pan <= 0 ? attenuated : full;
}

void MGLVolumeFactorsToDecibels(float left, float right, int32_t* volume, int32_t* pan) {
  // NaN counts as silence, so it cannot reach the comparisons and logarithms below.
  if (left != left) left = 0.0f;
  if (right != right) right = 0.0f;
  const float m = std::max(left, right);
  if (m < kSilentFactor) {
    *volume = -10000;
    *pan = 0;
    return;
  }
  *volume = TruncClamp(std::log10(static_cast<double>(m)) * 2000.0, -10000, 0);
  const double r = std::min(left, right) / static_cast<double>(m);
  const int sign = right < left ? 1 : -1;
  // One side is silent: the pan goes fully to the other, 10000 when it is the left that is silent.
  if (r < kSilentFactor)
    *pan = sign < 0 ? 10000 : -10000;
  else
    *pan = TruncClamp(std::log10(r) * 2000.0 * sign, -10000, 10000);
}

// --- the device -------------------------------------------------------------

int32_t MGLDirectSoundPlayer::InitializeDirectSound(const MGLSoundFormat& format) {
  if (format.frequency == 0 || format.channels == 0 || format.channels > UINT16_MAX ||
      format.bitsPerSample > UINT16_MAX)
    return 1;
  const platform::AudioOutputFormat wanted{format.frequency, static_cast<uint16_t>(format.channels),
                                           static_cast<uint16_t>(format.bitsPerSample)};
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  // An explicit call forgets an earlier failure, so GetPrimaryDevice may try again.
  s_defaultOpenFailed = false;
  // An open device is kept and only its format changes.
  if (m_idsbPrimary) return platform::SetAudioOutputFormat(m_idsbPrimary, wanted) ? 0 : 1;
  if (!m_idsound) m_idsound = platform::OpenAudioOutputSystem();
  if (!m_idsound) return 1;
  m_idsbPrimary = platform::OpenAudioOutputDevice(m_idsound, wanted);
  if (m_idsbPrimary) return 0;
  // Without a device the subsystem is of no use: both stay unset.
  platform::CloseAudioOutputSystem(m_idsound);
  m_idsound = nullptr;
  return 1;
}

int32_t MGLDirectSoundPlayer::InitializeDefault() {
  return InitializeDirectSound({MGLSoundFormat::formatLinearPCM, 44100, 2, 16});
}

platform::AudioOutputDevice* MGLDirectSoundPlayer::GetPrimaryDevice() {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  // One failed default open is remembered, so later buffer requests return null at once without
  // trying the device each time. InitializeDirectSound and ReleaseDirectSound clear the mark.
  if (!m_idsbPrimary && !s_defaultOpenFailed) s_defaultOpenFailed = InitializeDefault() != 0;
  return m_idsbPrimary;
}

int32_t MGLDirectSoundPlayer::ReleaseDirectSound() {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  s_defaultOpenFailed = false;
  // The device goes before the subsystem it was opened from.
  platform::CloseAudioOutputDevice(m_idsbPrimary);
  m_idsbPrimary = nullptr;
  platform::CloseAudioOutputSystem(m_idsound);
  m_idsound = nullptr;
  return 0;
}

int32_t MGLDirectSoundPlayer::EnumerateDevices(MSystem::SObjectArray<MGLSoundDeviceId>& ids,
                                               MSystem::SObjectArray<MSystem::SString>& names) {
  return Enumerate(true, ids, names);
}

int32_t MGLDirectSoundPlayer::EnumerateEndpoints(MSystem::SObjectArray<MGLSoundDeviceId>& ids,
                                                 MSystem::SObjectArray<MSystem::SString>& names) {
  return Enumerate(false, ids, names);
}

// --- the player -------------------------------------------------------------

MGLDirectSoundPlayer::MGLDirectSoundPlayer() {
  m_bufferMutex.Create();
  m_callbackMutex.Create();
}

MGLDirectSoundPlayer::~MGLDirectSoundPlayer() { Close(); }

bool MGLDirectSoundPlayer::CreateBuffer(uint32_t bytes) {
  const platform::AudioOutputFormat format{m_waveFormat.nSamplesPerSec, m_waveFormat.nChannels,
                                           m_waveFormat.wBitsPerSample};
  // Held over both the lookup and the creation, so the device cannot be released between them.
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  platform::AudioOutputDevice* device = GetPrimaryDevice();
  if (!device) return false;
  m_buffer = platform::CreateAudioBuffer(device, format, bytes);
  return m_buffer != nullptr;
}

// No device is touched here. Two channels of 16 bits at 44100 Hz give a frame of 4 bytes and
// 176400 bytes per second.
int32_t MGLDirectSoundPlayer::Open(const MGLSoundFormat* format) {
  Close();
  // Formats come from files: refuse what would divide by zero or cannot be
  // described.
  if (!format || format->frequency == 0 || format->channels == 0 || format->channels > UINT16_MAX) return 1;
  const uint32_t bits = format->bitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 1;
  // Computed in 64 bits so that the range checks see the true products before they are narrowed.
  const uint64_t align = uint64_t{format->channels} * (bits / 8);
  if (align > UINT16_MAX || align * format->frequency > UINT32_MAX) return 1;
  m_waveFormat.wFormatTag = 1;  // PCM
  m_waveFormat.nChannels = static_cast<uint16_t>(format->channels);
  m_waveFormat.nSamplesPerSec = format->frequency;
  m_waveFormat.nBlockAlign = static_cast<uint16_t>(align);
  m_waveFormat.nAvgBytesPerSec = static_cast<uint32_t>(align * format->frequency);
  m_waveFormat.wBitsPerSample = static_cast<uint16_t>(bits);
  m_waveFormat.cbSize = 0;
  return 0;
}

int32_t MGLDirectSoundPlayer::Close() {
  // The thread is ended before m_bufferMutex is taken, because its listener may be inside Write
  // waiting for that mutex. The wave format survives Close, which WriteStatic and PrepareStream
  // rely on when they call it first.
  StopNotify();
  MSystem::SMutexHold lock(&m_bufferMutex);
  if (m_buffer) {
    platform::StopAudioBuffer(m_buffer);
    platform::ReleaseAudioBuffer(m_buffer);
    m_buffer = nullptr;
  }
  for (Half& half : m_halves) {
    half.data.FreeStorage();
    half.writePos = 0;
  }
  m_writeHalf = 0;
  m_playHalf = -1;
  m_streaming = m_playing = m_paused = false;
  return 0;
}

int32_t MGLDirectSoundPlayer::WriteStatic(const void* data, uint32_t bytes) {
  Close();
  const uint32_t align = m_waveFormat.nBlockAlign;
  // Less than one frame has no first frame to copy.
  if (align == 0 || bytes < align || uint64_t{bytes} + align > UINT32_MAX) return 1;
  // The buffer is one frame longer than the data, and the first frame is stored twice. 400 bytes
  // of 4-byte frames make 404, with the sound starting at offset 4. That keeps cursor 0 free to
  // mean not playing, which Play and IsPlaying depend on.
  const uint32_t size = bytes + align;
  if (!CreateBuffer(size)) return 1;
  MSystem::SMutexHold lock(&m_bufferMutex);
  m_streaming = false;
  Half& half = m_halves[0];
  half.data.SetLength(size);
  std::memcpy(half.data.GetData(), data, align);
  std::memcpy(half.data.GetData() + align, data, bytes);
  half.writePos = size;
  platform::SetAudioBufferCursor(m_buffer, align);
  Upload(0, size);
  return 0;
}

int32_t MGLDirectSoundPlayer::PrepareStream(uint32_t bytes) {
  Close();
  const uint64_t requested = bytes ? bytes : kDefaultStreamBytes;
  // Rounds the total up to a multiple of 16 with each half a multiple of 8: a request of 1000
  // gives halves of 504, 1008 in all.
  const uint64_t halfSize = ((requested + 15) / 2) & ~uint64_t{7};
  if (m_waveFormat.nBlockAlign == 0 || 2 * halfSize > UINT32_MAX) return 1;
  m_halfSize = static_cast<uint32_t>(halfSize);
  if (!CreateBuffer(2 * m_halfSize)) return 1;
  MSystem::SMutexHold lock(&m_bufferMutex);
  m_streaming = true;
  ResetHalves();
  return 0;
}

// Only the memory copies are silenced here; Play uploads them. A playHalf of -1 tells TrackHalf
// that no half is being played yet.
void MGLDirectSoundPlayer::ResetHalves() {
  for (Half& half : m_halves) {
    half.data.SetLength(m_halfSize);
    std::memset(half.data.GetData(), SilenceByte(), m_halfSize);
    half.writePos = 0;
  }
  m_writeHalf = 0;
  m_playHalf = -1;
  m_playedBase = 0;
}

// Offset and length run over both halves laid end to end. With halves of 504, offset 400 and
// length 200 write 104 bytes from the first and 96 from the second. A static sound has an empty
// second half, so only the first takes part.
void MGLDirectSoundPlayer::Upload(uint32_t offset, uint32_t length) {
  uint32_t base = 0;
  for (Half& half : m_halves) {
    const uint32_t halfLength = half.Length();
    if (length > 0 && offset < halfLength) {
      const uint32_t n = std::min(length, halfLength - offset);
      platform::WriteAudioBuffer(m_buffer, base + offset, half.data.GetData() + offset, n);
      length -= n;
      offset = 0;
    } else {
      offset -= std::min(offset, halfLength);
    }
    base += halfLength;
  }
}

int32_t MGLDirectSoundPlayer::TrackHalf(int32_t* half, uint32_t* offset) {
  uint32_t cursor;
  if (!platform::GetAudioBufferCursor(m_buffer, &cursor)) return 1;
  if (!m_streaming) {
    *half = 0;
    *offset = cursor;
    return 0;
  }
  // Callers may already hold this mutex, as GetPlayingPosition does, so it has to be recursive.
  MSystem::SMutexHold lock(&m_bufferMutex);
  int32_t i = 0;
  while (i < 1 && cursor >= m_halves[i].Length()) cursor -= m_halves[i++].Length();
  *half = i;
  *offset = cursor;
  if (m_playHalf == -1 || m_playHalf == i) return 0;
  // The cursor has left playHalf: it plays silence until new data comes.
  Half& left = m_halves[m_playHalf];
  // Silencing the half just left means a late listener is heard as a gap and not as old sound
  // repeating. Setting writePos to 0 opens it to Write again. Only one change of half is noticed
  // per call, so calls must come more often than a half lasts.
  std::memset(left.data.GetData(), SilenceByte(), left.Length());
  left.writePos = 0;
  Upload(static_cast<uint32_t>(m_playHalf) * m_halfSize, left.Length());
  m_playHalf = i;
  // Returning to the first half completes one round of the ring: with halves of 504 the base grows
  // by 1008.
  if (i == 0) m_playedBase += 2 * uint64_t{m_halfSize};
  return 0;
}

// Returns the bytes taken, which may be fewer than offered. Zero also stands for no stream buffer
// or for a mutex that could not be had in time.
uint32_t MGLDirectSoundPlayer::Write(const void* data, uint32_t bytes) {
  if (!m_buffer || !m_streaming) return 0;
  if (m_bufferMutex.Wait(kWriteWaitMs) != 0) return 0;
  uint32_t pos = m_halves[m_writeHalf].writePos;
  if (m_playing) {
    int32_t half;
    uint32_t offset;
    if (TrackHalf(&half, &offset) == 0 && m_writeHalf == m_playHalf) {
      // Never just ahead of the cursor: about one millisecond of lead.
      const uint32_t align = m_waveFormat.nBlockAlign;
      // At offset 100 with 4-byte frames at 44100 Hz, the lead is 100 + 172 = 272, and the next
      // line moves it to the following frame boundary, 276.
      uint64_t lead = offset + uint64_t{m_waveFormat.nSamplesPerSec} * align / 1024;
      lead = lead - lead % align + align;
      // Capped at the end of the half, from where the loop below tries to move on to the other
      // one.
      if (pos < lead) pos = static_cast<uint32_t>(std::min<uint64_t>(lead, m_halves[m_writeHalf].Length()));
    }
  }
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t accepted = 0;
  while (accepted < bytes) {
    Half& half = m_halves[m_writeHalf];
    if (pos < half.Length()) {
      const uint32_t n = std::min(bytes - accepted, half.Length() - pos);
      std::memcpy(half.data.GetData() + pos, from + accepted, n);
      half.writePos = pos + n;
      Upload(static_cast<uint32_t>(m_writeHalf) * m_halfSize + pos, n);
      accepted += n;
      pos += n;
      continue;
    }
    const int32_t other = 1 - m_writeHalf;
    // The other half is refused while it is playing or already full, and the rest of the data
    // stays with the caller. During the pre-fill playHalf is -1, so both halves can fill.
    if (other == m_playHalf || m_halves[other].writePos >= m_halves[other].Length()) break;
    m_writeHalf = other;
    pos = m_halves[other].writePos;
  }
  m_bufferMutex.Release();
  return accepted;
}

int32_t MGLDirectSoundPlayer::Play(int64_t flags) {
  if (!m_buffer) return 1;
  const uint32_t align = m_waveFormat.nBlockAlign;
  if (!m_streaming) {
    if (m_playing) platform::StopAudioBuffer(m_buffer);
    m_playing = m_looping = m_paused = false;
    m_looping = (flags & playLoop) != 0;
    uint32_t cursor = 0;
    platform::GetAudioBufferCursor(m_buffer, &cursor);
    // Cursor 0 means the start, so playback steps over the doubled first frame. Any other
    // position, such as one set by SeekPosition, is kept.
    if (cursor == 0) platform::SetAudioBufferCursor(m_buffer, align);
    if (!platform::PlayAudioBuffer(m_buffer, m_looping)) return 1;
    m_playing = true;
    m_playedBase = 0;
    return 0;
  }
  if (m_playing) return 1;
  StopNotify();
  MSystem::LockSystem(-1);
  {
    MSystem::SMutexHold lock(&m_bufferMutex);
    ResetHalves();
  }
  // The count includes the level taken above, so after RelockSystem the single UnlockSystem on
  // each way out leaves the caller with the levels it came with.
  const int32_t levels = MSystem::UnlockAllSystem();
  // The pre-fill: the listener runs with exactly one level of the global
  // mutex, and never under bufferMutex.
  m_bufferMutex.Wait(-1);
  for (; m_pListener && m_halves[0].writePos < m_halves[0].Length();) {
    const uint32_t before = m_halves[0].writePos;
    m_bufferMutex.Release();
    MSystem::LockSystem(-1);
    CallListener();
    MSystem::UnlockSystem();
    m_bufferMutex.Wait(-1);
    // A listener that adds nothing ends the pre-fill; without this the loop would never finish at
    // the end of the data.
    if (m_halves[0].writePos == before) break;
  }
  m_bufferMutex.Release();
  MSystem::RelockSystem(levels);
  m_playing = m_looping = m_paused = false;
  bool played;
  {
    MSystem::SMutexHold lock(&m_bufferMutex);
    // Both halves go out, silence included, since ResetHalves changed only the memory copies and
    // the device buffer may still hold earlier sound.
    Upload(0, 2 * m_halfSize);
    platform::SetAudioBufferCursor(m_buffer, 0);
    // Set before the start so that the first TrackHalf can tell when the cursor leaves the first
    // half.
    m_playHalf = 0;
    played = platform::PlayAudioBuffer(m_buffer, true);
  }
  if (!played) {
    MSystem::UnlockSystem();
    return 1;
  }
  m_playing = true;
  m_playedBase = 0;
  if (m_pListener) StartNotify();
  MSystem::UnlockSystem();
  return 0;
}

// Stopping a player that is not playing returns 1. A static sound goes back to cursor 0, from
// where the next Play starts at its first frame.
int32_t MGLDirectSoundPlayer::Stop() {
  if (!m_buffer) return 1;
  StopNotify();
  if (!m_playing) return 1;
  platform::StopAudioBuffer(m_buffer);
  if (!m_streaming) platform::SetAudioBufferCursor(m_buffer, 0);
  MSystem::SMutexHold lock(&m_bufferMutex);
  m_writeHalf = 0;
  m_playHalf = -1;
  m_playing = m_paused = false;
  return 0;
}

int32_t MGLDirectSoundPlayer::Pause() {
  if (!m_buffer || !m_playing || m_paused) return 1;
  // Ended first so that the thread does not ask for more data while the position is being saved.
  StopNotify();
  if (m_streaming) {
    int32_t half = 0;
    uint32_t offset = 0;
    TrackHalf(&half, &offset);
    m_pausePosition = static_cast<uint32_t>(half) * m_halfSize + offset;
  } else {
    uint32_t cursor = 0;
    platform::GetAudioBufferCursor(m_buffer, &cursor);
    // Cursor 0 is saved as the last frame, 404 - 4 = 400 for a 404-byte buffer, so that Restart
    // does not begin the sound again.
    m_pausePosition = cursor ? cursor : platform::GetAudioBufferSize(m_buffer) - m_waveFormat.nBlockAlign;
  }
  platform::StopAudioBuffer(m_buffer);
  m_paused = true;
  return 0;
}

int32_t MGLDirectSoundPlayer::Restart() {
  if (!m_buffer || !m_playing || !m_paused) return 1;
  platform::SetAudioBufferCursor(m_buffer, m_pausePosition);
  // A stream always loops because its buffer is a ring; a static sound loops only if Play was
  // asked to.
  if (!platform::PlayAudioBuffer(m_buffer, m_streaming || m_looping)) return 1;
  m_paused = false;
  if (m_streaming && m_pListener) StartNotify();
  return 0;
}

int32_t MGLDirectSoundPlayer::GetVolume(float* volumes, uint32_t channels) {
  if (!m_buffer) return 1;
  int32_t volume = 0, pan = 0;
  platform::GetAudioBufferVolume(m_buffer, &volume, &pan);
  float left, right;
  // The factors are worked back from the device's whole hundredths of a decibel, so they can
  // differ slightly from those set.
  MGLDecibelsToVolumeFactors(volume, pan, &left, &right);
  if (channels >= 1) volumes[0] = left;
  if (channels >= 2) volumes[1] = right;
  return 0;
}

int32_t MGLDirectSoundPlayer::SetVolume(const float* volumes, uint32_t channels) {
  if (!m_buffer) return 1;
  // No channels means full volume, a single one drives both sides, and those past the second are
  // ignored.
  float left = 1.0f, right = 1.0f;
  if (channels == 1) left = right = volumes[0];
  if (channels >= 2) left = volumes[0], right = volumes[1];
  int32_t volume, pan;
  MGLVolumeFactorsToDecibels(left, right, &volume, &pan);
  platform::SetAudioBufferVolume(m_buffer, volume, pan);
  return 0;
}

bool MGLDirectSoundPlayer::IsPlaying() {
  if (!m_buffer || !m_playing) return false;
  // A stream, a loop or a paused sound counts as playing until Stop or Close. For a single static
  // run the cursor decides, with 0 meaning that it is not playing.
  if (m_streaming || m_paused || m_looping) return true;
  uint32_t cursor = 0;
  if (!platform::GetAudioBufferCursor(m_buffer, &cursor)) return false;
  return cursor != 0 && cursor < platform::GetAudioBufferSize(m_buffer);
}

int64_t MGLDirectSoundPlayer::GetPlayingPosition() {
  if (!m_buffer) return 0;
  MSystem::SMutexHold lock(&m_bufferMutex);
  const uint32_t align = m_waveFormat.nBlockAlign;
  if (align == 0) return 0;
  if (m_paused) return static_cast<int64_t>((m_playedBase + m_pausePosition) / align);
  int32_t half;
  uint32_t offset;
  if (TrackHalf(&half, &offset) != 0) return 0;
  // The result is in frames: base 1008, second half of 504, offset 96 and 4-byte frames give 1608
  // / 4 = 402.
  return static_cast<int64_t>((m_playedBase + uint64_t{static_cast<uint32_t>(half)} * m_halfSize + offset) / align);
}

int32_t MGLDirectSoundPlayer::SeekPosition(int64_t offset) {
  MSystem::SMutexHold lock(&m_bufferMutex);
  if (!m_buffer || m_streaming || offset < 0 || offset > UINT32_MAX - m_waveFormat.nBlockAlign) return 1;
  // The offset is in bytes of the caller's data, and one frame is added for the doubled first one:
  // offset 0 sets cursor 4.
  return platform::SetAudioBufferCursor(m_buffer, static_cast<uint32_t>(offset) + m_waveFormat.nBlockAlign) ? 0 : 1;
}

MGLSoundPlayerListener* MGLDirectSoundPlayer::SetListener(MGLSoundPlayerListener* listener) {
  // Waits for a request in progress: the listener given up is not called
  // once this returns (its owner may free it then).
  MSystem::SMutexHold callback(&m_callbackMutex);
  // Taken after m_callbackMutex, the same order as when a listener calls Write. The reverse could
  // deadlock with it.
  MSystem::SMutexHold lock(&m_bufferMutex);
  return MGLSoundPlayerInterface::SetListener(listener);
}

void MGLDirectSoundPlayer::CallListener() {
  MSystem::SMutexHold callback(&m_callbackMutex);
  if (MGLSoundPlayerListener* listener = m_pListener) listener->OnStream(this);
}

// --- the notification thread ------------------------------------------------

void MGLDirectSoundPlayer::StartNotify() {
  if (m_notifying) {
    // A thread that was told to stop by its own listener has to end first.
    if (!m_stopRequested || m_notifyThread == platform::CurrentThreadTag()) return;
    FinishNotify();
  }
  if (m_stopEvent.Create(0) != 0 || m_endedEvent.Create(0) != 0) return;
  m_stopRequested = false;
  // Set before the thread starts and taken back if it cannot be started, so that StopNotify does
  // not wait for a thread that never ran.
  m_notifying = true;
  if (!MSystem::SThread::RunOnStockThread(&NotifyProcedure, this)) {
    m_notifying = false;
    m_stopEvent.Close();
    m_endedEvent.Close();
  }
}

void MGLDirectSoundPlayer::StopNotify() {
  if (!m_notifying) return;
  m_stopRequested = true;
  m_stopEvent.SetSignal();
  // From the thread itself: it ends once its listener returns.
  if (m_notifyThread == platform::CurrentThreadTag()) return;
  FinishNotify();
}

void MGLDirectSoundPlayer::FinishNotify() {
  // The loop still uses both events until it signals this one, so they are closed only afterwards.
  m_endedEvent.Wait(-1);
  m_stopEvent.Close();
  m_endedEvent.Close();
  m_notifyThread = 0;
  m_notifying = false;
}

void MGLDirectSoundPlayer::NotifyProcedure(void* player) { static_cast<MGLDirectSoundPlayer*>(player)->NotifyLoop(); }

void MGLDirectSoundPlayer::NotifyLoop() {
  m_notifyThread = platform::CurrentThreadTag();
  uint32_t period = kNotifyPeriodMs;
  const uint32_t align = m_waveFormat.nBlockAlign, frequency = m_waveFormat.nSamplesPerSec;
  if (align && frequency) {
    // The period is cut to the length of one half so that TrackHalf does not miss a change: 504
    // bytes of 4-byte frames at 44100 Hz last 2 ms after rounding down. It is at least 1.
    const uint64_t halfMs = uint64_t{m_halfSize / align} * 1000 / frequency;
    if (halfMs < period) period = halfMs ? static_cast<uint32_t>(halfMs) : 1;
  }
  // A result of 4 runs another round, and any other ends the loop.
  while (m_stopEvent.Wait(period) == 4) {
    // The wait is short so that a busy mutex does not keep the thread from looking at the stop
    // event again.
    if (m_bufferMutex.Wait(10) != 0) continue;
    int32_t half;
    uint32_t offset;
    const bool tracked = TrackHalf(&half, &offset) == 0;
    m_bufferMutex.Release();
    // Called with m_bufferMutex released, so other threads can use the buffer while the listener
    // prepares its data.
    if (tracked) CallListener();
  }
  // The loop's last use of the object: FinishNotify may close the events from here on.
  m_endedEvent.SetSignal();
}

}  // namespace MirelGL
