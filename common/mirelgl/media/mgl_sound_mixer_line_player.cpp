/*
 * Feeds a software mixer with one sound by pull: Read drains the source queue, runs the bytes
 * through the filters into the output queue and scales what it hands over. When the source runs
 * short, Refill tops it up, either with the rest of a static copy or by calling the listener,
 * which answers through Write. WriteStatic and PrepareStream choose between these two sources;
 * Play and Stop attach the line to the mixer and detach it. Open comes first, since frame sizes
 * and filter formats derive from its format.
 */
#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"

#include <cmath>
#include <cstring>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundMixerLinePlayer, "MirelGL::MGLSoundMixerLinePlayer")

namespace {

using Lock = MSystem::SCriticalSection::AutoLock;

constexpr int64_t kMaxGain16 = 16 * 65536;  // a factor of 16.0
// 1.0 in units of 1/256: 8-bit sound can be turned down but not up, so gains from 0 to this limit
// need no clamp.
constexpr int64_t kMaxGain8 = 256;

int64_t RoundGain(double v, int64_t limit) {
  // NaN fails both range checks below and would reach the cast, which is undefined for it.
  if (v != v) return 0;
  double r = std::nearbyint(v);
  if (r >= static_cast<double>(limit)) return limit;
  if (r <= -static_cast<double>(INT32_MAX)) return -INT32_MAX;
  return static_cast<int64_t>(r);
}

}  // namespace

MGLSoundMixerLinePlayer::MGLSoundMixerLinePlayer(MSystem::SObject* mixer) {
  m_mixer.SetReference(mixer);
}

MGLSoundMixerLinePlayer::~MGLSoundMixerLinePlayer() {
  // Detaches first, so that the mixer stops pulling before the queues go away.
  Stop();
  Lock lock(&m_lock);
  m_source.Clear();
  m_output.Clear();
}

int32_t MGLSoundMixerLinePlayer::Open(const MGLSoundFormat* format) {
  Lock lock(&m_lock);
  m_format = format ? *format : MGLSoundFormat{};
  m_played = 0;
  m_opened = true;
  // Filters added before Open get their format here, later ones on being added.
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i)
    if (m_filters[i]) m_filters[i]->SetFormat(&m_format);
  return 0;
}

int32_t MGLSoundMixerLinePlayer::Close() {
  // Runs before the lock is taken: Read locks the mixer, then the line, and the reverse order here
  // could deadlock.
  if (m_playing) Stop();
  Lock lock(&m_lock);
  m_source.Clear();
  m_output.Clear();
  m_opened = false;
  m_static = false;
  m_staticData.SetLength(0);
  return 0;
}

int32_t MGLSoundMixerLinePlayer::WriteStatic(const void* data, uint32_t bytes) {
  Lock lock(&m_lock);
  m_source.Clear();
  m_played = 0;
  m_static = true;
  // Looping stays off until Play sets it from its flags.
  m_loop = false;
  m_staticData.SetLength(bytes);
  if (bytes) std::memcpy(m_staticData.GetData(), data, bytes);
  m_staticPosition = 0;
  return 0;
}

int32_t MGLSoundMixerLinePlayer::PrepareStream(uint32_t) {
  Lock lock(&m_lock);
  m_source.Clear();
  m_played = 0;
  // From here on Refill asks the listener for data.
  m_static = false;
  m_staticData.SetLength(0);
  return 0;
}

uint32_t MGLSoundMixerLinePlayer::Write(const void* data, uint32_t bytes) {
  Lock lock(&m_lock);
  return m_source.Write(data, bytes);
}

int32_t MGLSoundMixerLinePlayer::Play(int64_t flags) {
  m_playing = true;
  m_loop = (flags & playLoop) != 0;
  if (MGLSoundSoftwareMixer* mixer = m_mixer.Get()) mixer->AddInput(this);
  return 0;
}

int32_t MGLSoundMixerLinePlayer::Stop() {
  m_playing = false;
  if (MGLSoundSoftwareMixer* mixer = m_mixer.Get()) mixer->RemoveInput(this);
  return 0;
}

int32_t MGLSoundMixerLinePlayer::Pause() {
  // The line stays attached and its queues keep their bytes, so after Restart Read goes on where
  // it left off.
  m_paused = true;
  return 0;
}

int32_t MGLSoundMixerLinePlayer::Restart() {
  m_paused = false;
  return 0;
}

int32_t MGLSoundMixerLinePlayer::GetVolume(float* volumes, uint32_t channels) {
  for (uint32_t c = 0; c < channels; ++c) volumes[c] = c < 2 ? m_volumes[c].load() : 0.0f;
  return 0;
}

int32_t MGLSoundMixerLinePlayer::SetVolume(const float* volumes, uint32_t channels) {
  for (uint32_t c = 0; c < channels && c < 2; ++c) m_volumes[c] = volumes[c];
  return 0;
}

int32_t MGLSoundMixerLinePlayer::SeekPosition(int64_t offset) {
  // Callers pass a byte offset, as to every sound player: the static
  // position counts frames.
  Lock lock(&m_lock);
  const int64_t frameBytes = static_cast<int64_t>(m_format.GetFrameBytes());
  if (offset < 0 || frameBytes <= 0) return 1;
  // With 4-byte frames offset 10 gives frame 2. The range is not checked here: Refill treats a
  // position past the data as the end.
  m_staticPosition = static_cast<uint32_t>(offset / frameBytes);
  return 0;
}

MGLSoundPlayerListener* MGLSoundMixerLinePlayer::SetListener(MGLSoundPlayerListener* listener) {
  Lock lock(&m_lock);
  return MGLSoundPlayerInterface::SetListener(listener);
}

uint32_t MGLSoundMixerLinePlayer::AddFilter(MGLSoundFilterInterface* filter) {
  Lock lock(&m_lock);
  if (m_opened && filter) filter->SetFormat(&m_format);
  return m_filters.Add(filter);
}

uint32_t MGLSoundMixerLinePlayer::InsertFilter(uint32_t index, MGLSoundFilterInterface* filter) {
  Lock lock(&m_lock);
  if (m_opened && filter) filter->SetFormat(&m_format);
  // An index past the end appends.
  return m_filters.InsertAt(index < m_filters.GetLength() ? index : m_filters.GetLength(), filter);
}

void MGLSoundMixerLinePlayer::RemoveFilter(MGLSoundFilterInterface* filter) {
  Lock lock(&m_lock);
  int32_t i = m_filters.IndexOf(filter);
  // Removes one entry, so a filter added twice stays in the chain once. The chain runs under this
  // same lock, so no Read is inside it during the removal.
  if (i >= 0) m_filters.RemoveAt(static_cast<uint32_t>(i));
}

void MGLSoundMixerLinePlayer::RemoveFilterAt(uint32_t index) {
  Lock lock(&m_lock);
  if (index < m_filters.GetLength()) m_filters.RemoveAt(index);
}

void MGLSoundMixerLinePlayer::RemoveAllFilters() {
  Lock lock(&m_lock);
  m_filters.SetLength(0);
}

uint32_t MGLSoundMixerLinePlayer::GetFilterCount() {
  Lock lock(&m_lock);
  return m_filters.GetLength();
}

void MGLSoundMixerLinePlayer::ApplyVolume(void* data, uint32_t bytes) const {
  const uint32_t channels = m_format.channels;
  const uint64_t frameBytes = m_format.GetFrameBytes();
  if (frameBytes == 0) return;
  const uint64_t frames = bytes / frameBytes;
  const double v0 = m_volumes[0].load(), v1 = m_volumes[1].load();
  if (m_format.bitsPerSample == 16) {
    const int64_t gain01[2] = {RoundGain(v0 * 65536.0, kMaxGain16), RoundGain(v1 * 65536.0, kMaxGain16)};
    // Channels from the third on get the mean of both volumes: 1.0 and 0.5 give 49152, three
    // quarters of 65536, so a sample of 1000 becomes 750.
    const int64_t gainRest = RoundGain((v0 + v1) * 32768.0, kMaxGain16);
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint64_t k = 0; k < frames; ++k)
      for (uint32_t c = 0; c < channels; ++c, p += 2) {
        int16_t s;
        std::memcpy(&s, p, 2);
        int64_t v = (int64_t{s} * (c < 2 ? gain01[c] : gainRest)) >> 16;
        s = static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
        std::memcpy(p, &s, 2);
      }
  } else if (m_format.bitsPerSample == 8) {
    const int64_t gain01[2] = {RoundGain(v0 * 256.0, kMaxGain8), RoundGain(v1 * 256.0, kMaxGain8)};
    const int64_t gainRest = RoundGain((v0 + v1) * 128.0, kMaxGain8);
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint64_t k = 0; k < frames; ++k)
      for (uint32_t c = 0; c < channels; ++c, ++p)
        *p = static_cast<uint8_t>((((int64_t{*p} - 128) * (c < 2 ? gain01[c] : gainRest)) >> 8) + 128);
  }
}

bool MGLSoundMixerLinePlayer::Refill(uint32_t frameBytes) {
  if (m_static) {
    if (frameBytes == 0) return false;
    uint32_t length;
    uint64_t start;
    {
      Lock lock(&m_lock);
      length = m_staticData.GetLength();
      start = uint64_t{m_staticPosition} * frameBytes;
    }
    // The position is a frame index: 1000 bytes of 4-byte frames end at position 250, where start
    // equals length.
    if (start >= length) {
      if (!m_loop) {
        // Called after the scope above has released the line's lock, because Stop enters the
        // mixer.
        Stop();
        return false;
      }
      start = 0;
    }
    Lock lock(&m_lock);
    length = m_staticData.GetLength();  // unchanged unless WriteStatic ran meanwhile
    if (start < length) m_source.Write(m_staticData.GetData() + start, static_cast<uint32_t>(length - start));
    // The whole rest was queued at once, so the position moves to the end; the next refill then
    // either stops or loops.
    m_staticPosition = length / frameBytes;
    return true;
  }
  MGLSoundPlayerListener* listener;
  {
    Lock lock(&m_lock);
    listener = m_pListener;
  }
  if (!listener) return false;
  listener->OnStream(this);
  return true;
}

uint32_t MGLSoundMixerLinePlayer::Read(void* buffer, uint32_t bytes) {
  const uint64_t frameBytes64 = m_format.GetFrameBytes();
  // A frame size beyond 32 bits counts as 0, which keeps the played position still and makes a
  // static Refill fail.
  const uint32_t frameBytes = frameBytes64 <= UINT32_MAX ? static_cast<uint32_t>(frameBytes64) : 0;
  if (bytes == 0 || m_paused) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t remaining = bytes, total = 0;
  MSystem::SArray<uint8_t> work;
  for (;;) {
    work.SetLength(remaining);
    std::memset(work.GetData(), 0, remaining);
    uint32_t got;
    {
      Lock lock(&m_lock);
      uint32_t length = m_source.Read(work.GetData(), remaining);
      for (uint32_t i = 0; i < m_filters.GetLength(); ++i) {
        MGLSoundFilterInterface* filter = m_filters[i];
        if (!filter) continue;
        filter->Input(work.GetData(), length);
        uint32_t ready = filter->GetOutputLength();
        // A filter may hold more than was put in, so the work buffer grows to take all of it.
        if (ready > work.GetLength()) {
          uint32_t old = work.GetLength();
          work.SetLength(ready);
          std::memset(work.GetData() + old, 0, ready - old);
        }
        length = filter->Output(work.GetData(), ready);
      }
      // Keeps what the filters yield beyond this request for the next pass or call.
      m_output.Write(work.GetData(), length);
      got = m_output.Read(out, remaining);
      // Scaling comes last, on delivered bytes only, so a volume change also reaches sound already
      // waiting in the output queue.
      ApplyVolume(out, got);
    }
    total += got;
    if (frameBytes) m_played += got / frameBytes;
    if (got >= remaining) break;
    // A request for 4000 bytes that finds 1000 goes round again for the other 3000, behind those
    // already delivered.
    out += got;
    remaining -= got;
    if (remaining < frameBytes) break;
    if (!Refill(frameBytes)) break;
    Lock lock(&m_lock);
    // Refill also returns true when the listener wrote nothing or a looped sound is empty; without
    // this check the loop would never end.
    if (m_source.GetQueuedBytes() == 0) break;
  }
  return total;
}

}  // namespace MirelGL
