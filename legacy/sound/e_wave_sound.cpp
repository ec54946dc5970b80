/*
 * Holds one wave sound, read from a RIFF file, copied, attached or shared with another sound, and
 * plays it through an output. Playing queues a first header; the output then calls GetNextBuffer
 * for each further piece and OnBufferDone for each finished one, and the sound ends when its
 * latest header finishes with nothing left to follow. Copied bytes carry a reference count, so
 * sharing sounds can be released in any order. Where both locks are needed, the output's comes
 * before the sound's, and streams are stopped with neither held. The 3D effect turns a position
 * and its motion into a left and a right gain.
 */
#include "legacy/sound/e_wave_sound.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "legacy/sound/e_sound_lock.h"
#include "legacy/sound/e_wave_mixing_server.h"
#include "platform/message_queue.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EWaveSound)
ZSL_IMPLEMENT_CLASS(E3DSoundEffect)

namespace {

const char kHeaderReadFailed[] = "音声ヘッダの読みこみに失敗しました。";
const char kBadHeader[] = "無効な音声ヘッダです。";
const char kFormatReadFailed[] = "音声フォーマットの読み込みに失敗しました。";
const char kBadDataHeader[] = "無効な音声データヘッダです。";
const char kDataReadFailed[] = "音声データの読み込みに失敗しました。";

// The shortest "fmt " chunk read: the PCM record without cbSize.
constexpr uint32_t kMinFormatChunk = 16;

// The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach its
// sign bit. Bytes 10 27 00 00 in hex give 10000.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// PCM is written without cbSize; other formats need the full record and the extra bytes cbSize
// counts.
uint32_t FileFormatSize(const WAVEFORMATEX* f) {
  return f->wFormatTag == WAVE_FORMAT_PCM ? kMinFormatChunk : sizeof(WAVEFORMATEX) + f->cbSize;
}

// Bytes left in the file from its position.
uint64_t Remaining(ZSLFileObject* file) {
  const uint64_t length = file->GetLargeLength(), position = file->GetLargePosition();
  // A position at or past the end gives 0 instead of a wrapped, huge difference.
  return length > position ? length - position : 0;
}

// Reads chunk headers until id; skips others with their pad byte. False
// for a short header or a chunk that runs past the file.
bool FindChunk(ZSLFileObject* file, const char* id, uint32_t* count) {
  // On success the file stands at the first byte of the chunk's content. The size of the chunk
  // found is not compared with the file here; callers do that.
  for (;;) {
    uint8_t h[8];
    if (file->Read(h, 8) != 8) return false;
    *count = Le32(h + 4);
    if (std::memcmp(h, id, 4) == 0) return true;
    // A chunk of 5 bytes skips 6. The sum is 64-bit because 0xFFFFFFFF plus its pad byte would
    // wrap to 0 in 32 bits.
    const uint64_t skip = uint64_t{*count} + (*count & 1);
    if (skip > Remaining(file)) return false;
    file->SeekLarge(static_cast<int64_t>(skip), ZSLFileObject::seekCurrent);
  }
}

// The count in front of shared sound bytes; the bytes follow at 16.
constexpr size_t kSharedHead = 16;
// Valid only for pointers from NewSharedBytes; attached data has no count in front of it.
std::atomic<uint32_t>* SharedCount(uint8_t* bytes) {
  return reinterpret_cast<std::atomic<uint32_t>*>(bytes - kSharedHead);
}

}  // namespace

// The new count of 1 belongs to the caller. A request for 0 bytes still returns a usable pointer,
// so an empty sound differs from a failed allocation.
uint8_t* EWaveSound::NewSharedBytes(uint64_t bytes) {
  if (bytes > SIZE_MAX - kSharedHead) return nullptr;
  auto* block = static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), kSharedHead + bytes, 0));
  if (!block) return nullptr;
  new (block) std::atomic<uint32_t>(1);
  return block + kSharedHead;
}

void EWaveSound::RetainSharedBytes(uint8_t* bytes) {
  // Relaxed order is enough for adding: the caller already has a counted reference that keeps the
  // block alive.
  if (bytes) SharedCount(bytes)->fetch_add(1, std::memory_order_relaxed);
}

void EWaveSound::DropSharedBytes(uint8_t* bytes) {
  // fetch_sub returns the old value, so 1 means this was the last reference. The acquire-release
  // order makes other threads' use of the bytes finish before the block is freed.
  if (!bytes || SharedCount(bytes)->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  SharedCount(bytes)->~atomic();
  zslHeapFree(zslGetGlobalHeap(), bytes - kSharedHead, 0);
}

EWaveSound::~EWaveSound() { Release(); }

uint32_t EWaveSound::GetSampleCount() const {
  const WAVEFORMATEX* f = GetFormat();
  // Counts whole blocks only: 1003 bytes at 4 bytes per block are 250 samples.
  return f && f->nBlockAlign ? m_nDataLength / f->nBlockAlign : 0;
}

// Empties the sound in a fixed order: mark it stopped so that GetNextBuffer gives no more pieces,
// stop the output, detach from its headers, and only then let go of the bytes those headers point
// at.
ZSLResult EWaveSound::Release() {
  bool stop = false;
  {
    ESoundLock lock(this);
    stop = m_fPlaying && m_pOutput;
    m_fPlaying = 0;
    m_fStopped = 1;
  }
  // Outside the sound lock: the output's lock comes first.
  if (stop) m_pOutput->StopStream(this);
  // Headers the output keeps (a plain device frees none) name this no more.
  if (m_pOutput) m_pOutput->ForgetStream(this);
  ESoundLock lock(this);
  SetFormat(nullptr);
  // Attached data belongs to the caller and is only forgotten; counted bytes lose this sound's
  // reference.
  if (m_fOwnsData || m_fSharesData) DropSharedBytes(m_pData);
  m_pData = nullptr;
  m_nDataLength = 0;
  m_fOwnsData = 0;
  m_fSharesData = 0;
  m_nFileFormatSize = 0;
  m_pCurrentHeader = nullptr;
  return 0;
}

ZSLResult EWaveSound::ReadWaveFile(ZSLFileObject* file) {
  Release();
  if (!file) return ZSL_INVALID_PARAMETER;
  // The chunks are read in a separate function so that its sound lock is gone before Release,
  // which takes the output's lock first.
  const ZSLResult r = ReadWaveChunks(file);
  // A failed read leaves the sound empty, not holding a part of the file.
  if (r != 0) Release();
  return r;
}

// The search only moves forward, so "fmt " has to come before "data". On failure it may leave a
// partly filled sound, which ReadWaveFile clears.
ZSLResult EWaveSound::ReadWaveChunks(ZSLFileObject* file) {
  ESoundLock lock(this);
  uint8_t head[12];
  if (file->Read(head, 12) != 12) return ZSLResultFromMessage(kHeaderReadFailed);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return ZSLResultFromMessage(kBadHeader);
  uint32_t count = 0;
  if (!FindChunk(file, "fmt ", &count)) return ZSLResultFromMessage(kBadHeader);
  // Tested before the record is allocated, so a damaged size cannot ask for more memory than the
  // file has bytes.
  if (count < kMinFormatChunk || count > Remaining(file)) return ZSLResultFromMessage(kFormatReadFailed);
  // At least a whole record: a 16-byte chunk gets cbSize 0.
  std::vector<uint8_t> record(std::max<uint32_t>(count, sizeof(WAVEFORMATEX)), 0);
  if (file->Read(record.data(), count) != count) return ZSLResultFromMessage(kFormatReadFailed);
  // The writer puts no pad byte after an odd record, other writers do: a
  // zero byte is the pad, anything else starts the next chunk's id.
  if (count & 1) {
    uint8_t pad = 0;
    if (file->Read(&pad, 1) == 1 && pad != 0) file->SeekLarge(-1, ZSLFileObject::seekCurrent);
  }
  auto* format = reinterpret_cast<WAVEFORMATEX*>(record.data());
  // A 17-byte chunk fills only half of cbSize, so that half value is discarded.
  if (count < sizeof(WAVEFORMATEX)) format->cbSize = 0;
  // Extra bytes only as far as the chunk holds them.
  if (count >= sizeof(WAVEFORMATEX) && format->cbSize > count - sizeof(WAVEFORMATEX))
    format->cbSize = static_cast<uint16_t>(count - sizeof(WAVEFORMATEX));
  // Without a block size there is no conversion between bytes and samples.
  if (format->nBlockAlign == 0 || format->nChannels == 0) return ZSLResultFromMessage(kFormatReadFailed);
  if (SetFormat(format) != 0) return ZSLResultFromMessage(kFormatReadFailed);
  // Keeps the chunk's size as read, so WriteWaveFile writes a format chunk of the same length.
  m_nFileFormatSize = count;
  if (!FindChunk(file, "data", &count)) return ZSLResultFromMessage(kBadDataHeader);
  if (count > Remaining(file)) return ZSLResultFromMessage(kDataReadFailed);
  m_pData = NewSharedBytes(count);
  if (!m_pData) return ZSLResultFromMessage(kDataReadFailed);
  // Set before the read, so that after a short read Release knows it has bytes to drop.
  m_fOwnsData = 1;
  m_nDataLength = count;
  if (file->Read(m_pData, count) != count) return ZSLResultFromMessage(kDataReadFailed);
  return 0;
}

ZSLResult EWaveSound::WriteWaveFile(ZSLFileObject* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  ESoundLock lock(this);
  const WAVEFORMATEX* f = GetFormat();
  if (!f) return ZSL_FAILURE;
  // The stored record, zero-padded to the size the chunk is written with.
  std::vector<uint8_t> record(std::max(m_nFileFormatSize, GetFormatSize()), 0);
  std::memcpy(record.data(), f, GetFormatSize());
  uint8_t riff[12], fmt[8], data[8];
  std::memcpy(riff, "RIFF", 4);
  // 20 is "WAVE" (4) plus two chunk headers (8 each). A 16-byte format and 1000 data bytes give
  // 1036, the file length without the first 8 bytes.
  PutLe32(riff + 4, m_nDataLength + m_nFileFormatSize + 20);
  std::memcpy(riff + 8, "WAVE", 4);
  std::memcpy(fmt, "fmt ", 4);
  PutLe32(fmt + 4, m_nFileFormatSize);
  std::memcpy(data, "data", 4);
  PutLe32(data + 4, m_nDataLength);
  const struct {
    const void* bytes;
    uint32_t n;
  } writes[] = {{riff, 12}, {fmt, 8}, {record.data(), m_nFileFormatSize}, {data, 8}, {m_pData, m_nDataLength}};
  // Empty parts are skipped, which also covers a null data pointer. A short write ends the loop,
  // leaving the parts before it in the file.
  for (const auto& w : writes)
    if (w.n && file->Write(w.bytes, w.n) != w.n) return ZSL_FAILURE;
  return 0;
}

// Copies the data, so the caller may free its own afterwards. It must not point into this sound's
// bytes, which Release lets go before the copy.
ZSLResult EWaveSound::SetWaveData(const WAVEFORMATEX* format, const void* data, uint32_t length) {
  Release();
  if (!format || (!data && length)) return ZSL_INVALID_PARAMETER;
  ESoundLock lock(this);
  m_pData = NewSharedBytes(length);
  if (!m_pData) return ZSL_FAILURE;
  if (length) std::memcpy(m_pData, data, length);
  m_fOwnsData = 1;
  m_nDataLength = length;
  SetFormat(format);
  m_nFileFormatSize = FileFormatSize(format);
  return 0;
}

// Keeps the pointer without copying or counting: the caller's data must stay valid until this
// sound is released or given other data.
ZSLResult EWaveSound::AttachWaveData(const WAVEFORMATEX* format, void* data, uint32_t length) {
  Release();
  if (!format || (!data && length)) return ZSL_INVALID_PARAMETER;
  ESoundLock lock(this);
  m_pData = static_cast<uint8_t*>(data);
  m_nDataLength = length;
  m_fOwnsData = 0;
  SetFormat(format);
  m_nFileFormatSize = FileFormatSize(format);
  return 0;
}

ZSLResult EWaveSound::ShareSound(EWaveSound* other) {
  Release();
  if (!other || other == this) return ZSL_INVALID_PARAMETER;
  // One sound lock at a time: two sounds sharing each other from two
  // threads must not wait for each other. The bytes the other owns or
  // shares are counted, so they outlive its Release while this plays.
  std::vector<uint8_t> format;
  uint8_t* data;
  uint32_t length, fileFormatSize;
  bool counted;
  {
    ESoundLock theirs(other);
    if (!other->GetFormat()) return ZSL_FAILURE;
    const auto* f = reinterpret_cast<const uint8_t*>(other->GetFormat());
    // A private copy, because the other sound may drop its format as soon as its lock is released.
    format.assign(f, f + other->GetFormatSize());
    data = other->m_pData;
    length = other->m_nDataLength;
    fileFormatSize = other->m_nFileFormatSize;
    counted = other->m_fOwnsData || other->m_fSharesData;
    // Counted while the other sound is locked, before it can drop its own reference. Attached
    // bytes have no count, so their owner must keep them for both sounds.
    if (counted) RetainSharedBytes(data);
  }
  ESoundLock lock(this);
  SetFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
  m_nFileFormatSize = fileFormatSize;
  m_pData = data;
  m_nDataLength = length;
  m_fOwnsData = 0;
  m_fSharesData = counted;
  return 0;
}

void EWaveSound::SetDevice(EWaveOutDevice* output) {
  if (output == m_pOutput) return;
  // Stops on the old output while m_pOutput still names it, and before the sound lock is taken,
  // since stopping and ForgetStream need the output's lock.
  Stop();
  if (m_pOutput) m_pOutput->ForgetStream(this);
  ESoundLock lock(this);
  if (m_pMixerChannel) DeleteWaveMixerChannel(m_pMixerChannel);
  m_pMixerChannel = nullptr;
  m_pOutput = output;
}

void EWaveSound::SetNotification(uint32_t threadId, void* window, uint32_t message, intptr_t param) {
  ESoundLock lock(this);
  m_dwNotifyThread = threadId;
  m_hNotifyWindow = window;
  m_nNotifyMessage = message;
  m_nNotifyParam = param;
}

// A negative start, as Play passes, means 0. Looping is turned off for an empty range such as 500
// to 500, where a pass would have no samples. Callers hold the sound lock.
void EWaveSound::SetLoopRange(int32_t loopStart, uint32_t end, bool loop) {
  m_nLoopStart = loopStart > 0 ? static_cast<uint32_t>(loopStart) : 0;
  m_nLoopEnd = end;
  m_fLoop = loop && m_nLoopStart < m_nLoopEnd;
}

WAVEHDR* EWaveSound::GetNextBuffer(EWaveOutDevice* output) {
  ESoundLock lock(this);
  // Stopped: the completions of the stop ask for no further piece.
  if (m_fStopped) return nullptr;
  if (m_nReadPosition >= m_nLoopEnd) {
    if (!m_fLoop) {
      m_fEnded = 1;
      return nullptr;
    }
    // Adds the length of the pass just handed out. Starting at 2000 with a loop from 4000 to
    // 10000, the sum is 8000 after the first pass and 14000 after the second.
    m_nSamplesBeforePass += m_nLoopEnd - m_nPassStart;
    m_nReadPosition = m_nPassStart = m_nLoopStart;
  }
  if (!GetFormat() || !output) return nullptr;
  const uint32_t o = SamplesToBytes(m_nReadPosition);
  uint32_t bytes;
  // A full PCM piece is cut only if it fits before the end: with 1000-sample pieces a range of
  // 2500 goes out as 1000, 1000 and 500. Other formats go out whole up to the end. The 64-bit sum
  // cannot wrap.
  if (GetFormat()->wFormatTag == WAVE_FORMAT_PCM && uint64_t{m_nReadPosition} + m_nPieceSamples <= m_nLoopEnd) {
    bytes = SamplesToBytes(m_nPieceSamples);
    m_nReadPosition += m_nPieceSamples;
  } else {
    const uint32_t endBytes = std::min(SamplesToBytes(m_nLoopEnd), m_nDataLength);
    bytes = endBytes > o ? endBytes - o : 0;
    m_nReadPosition = m_nLoopEnd;
  }
  WAVEHDR* header = bytes && o < m_nDataLength ? output->AllocateBuffer(this, m_pData + o, std::min(bytes, m_nDataLength - o)) : nullptr;
  // Nothing to play or no header: marking the end lets the completion of the last queued header
  // finish the play.
  if (!header) {
    m_fEnded = 1;
    return nullptr;
  }
  m_pCurrentHeader = header;
  return header;
}

void EWaveSound::OnBufferDone(WAVEHDR* header, const void*, uint32_t) {
  ESoundLock lock(this);
  // Two headers can be queued, so an earlier one may finish after the end is marked. Only the
  // latest handed out ends the play.
  if (header != m_pCurrentHeader || !m_fEnded) return;
  m_fPlaying = 0;
  m_fEnded = 0;
  m_pCurrentHeader = nullptr;
  // The window message is posted, not sent, so the completion does not wait for its receiver.
  if (m_hEndEvent != platform::kNoHandle) platform::SetEvent(m_hEndEvent);
  if (m_hNotifyWindow)
    platform::PostWindowMessage(m_dwNotifyThread, m_hNotifyWindow, m_nNotifyMessage, reinterpret_cast<uintptr_t>(this),
                                m_nNotifyParam);
}

ZSLResult EWaveSound::Play(bool loop, platform::Handle endEvent) { return PlayFrom(-1, loop, endEvent, kPlayLeadMs, 0); }

ZSLResult EWaveSound::PlayLoop(int32_t loopStart, bool loop, platform::Handle endEvent) {
  // The qualified name picks this class's PlayFrom even for an object of a derived class.
  return EWaveSound::PlayFrom(loopStart, loop, endEvent, kPlayLeadMs, 0);
}

void EWaveSound::StopForPlay() {
  bool playing;
  {
    ESoundLock lock(this);
    playing = m_fPlaying != 0;
    if (playing) m_fStopped = 1;
  }
  // Outside the sound lock, because StopStream waits for completions that take this lock
  // themselves.
  if (playing) m_pOutput->StopStream(this);
}

ZSLResult EWaveSound::PlayFirst(WAVEHDR* header, uint32_t leadMs) {
  ZSLResult r;
  if (auto* server = zsl_cast<EWaveMixingServer>(m_pOutput))
    r = server->PlayBufferWithLead(this, header, leadMs);
  else
    r = m_pOutput->PlayBuffer(this, header);
  ESoundLock lock(this);
  // Both callers hold the output's lock here, so on a plain device the completion of a very short
  // sound cannot clear the flag before it is set.
  m_fPlaying = r == 0;
  return r;
}

ZSLResult EWaveSound::PlayFrom(int32_t loopStart, bool loop, platform::Handle endEvent, uint32_t leadMs,
                               uint32_t start) {
  if (!m_pOutput || !m_pData || !GetFormat()) return 1;
  // Comes before the output lock below, since StopStream waits for the task thread, which may need
  // that lock.
  StopForPlay();
  // The output's lock first: its call-backs take the sound lock inside it.
  EOutputLock output(m_pOutput);
  uint32_t o;
  {
    ESoundLock lock(this);
    const uint32_t samples = BytesToSamples(m_nDataLength);
    if (start > GetSampleCount()) start = 0;
    SetLoopRange(loopStart, samples, loop);
    m_fEnded = 0;
    m_fStopped = 0;
    m_hEndEvent = endEvent;
    m_nPassStart = start;
    // Set to the end because the first header covers everything from start. The next GetNextBuffer
    // therefore either begins a loop pass or marks the end.
    m_nReadPosition = samples;
    m_nPieceSamples = kPieceSamples;
    m_pCurrentHeader = nullptr;
    m_nSamplesBeforePass = 0;
    o = SamplesToBytes(start);
    if (o >= m_nDataLength) o = 0;
  }
  // The whole rest of the sound is the first header.
  WAVEHDR* header = m_pOutput->AllocateBuffer(this, m_pData + o, m_nDataLength - o);
  if (!header) return 1;
  {
    ESoundLock lock(this);
    // Set before PlayFirst, because PlayBuffer asks for the following piece at once and
    // GetNextBuffer then puts its header here.
    m_pCurrentHeader = header;
  }
  return PlayFirst(header, leadMs);
}

// Plays part of the sound in pieces, the first one included. A negative end means the end of the
// sound, and a start past it goes back to 0.
ZSLResult EWaveSound::PlayRange(uint32_t start, int32_t end, bool loop, int32_t loopStart) {
  if (!m_pOutput || !m_pData || !GetFormat()) return 1;
  StopForPlay();
  EOutputLock output(m_pOutput);
  {
    ESoundLock lock(this);
    const uint32_t samples = BytesToSamples(m_nDataLength);
    if (start > GetSampleCount()) start = 0;
    const uint32_t last = end < 0 ? samples : std::min(static_cast<uint32_t>(end), samples);
    SetLoopRange(loopStart, last, loop);
    m_fEnded = 0;
    m_fStopped = 0;
    m_nReadPosition = m_nPassStart = start;
    // An eighth of a second, 5512 samples at 44100 per second. At least 1, so that each piece
    // moves the read position on.
    m_nPieceSamples = std::max<uint32_t>(GetFormat()->nSamplesPerSec / 8, 1);
    m_pCurrentHeader = nullptr;
    m_nSamplesBeforePass = 0;
  }
  WAVEHDR* header = GetNextBuffer(m_pOutput);
  // An empty range is no error: there is nothing to play.
  if (!header) return 0;
  return PlayFirst(header, kPlayLeadMs);
}

ZSLResult EWaveSound::Stop() {
  if (!m_pOutput) return 1;
  bool playing;
  {
    ESoundLock lock(this);
    playing = m_fPlaying != 0;
    m_fPlaying = 0;
    m_fStopped = 1;
  }
  // A sound that is not playing leaves the output alone, where a plain device would reset its
  // whole queue.
  if (!playing) return 0;
  const ZSLResult r = m_pOutput->StopStream(this);
  m_fPaused = 0;
  return r;
}

ZSLResult EWaveSound::Pause() {
  if (!m_pOutput) return 1;
  return m_fPlaying ? m_pOutput->PauseStream(this) : 0;
}

ZSLResult EWaveSound::Restart() {
  if (!m_pOutput) return 1;
  return m_fPlaying ? m_pOutput->RestartStream(this) : 0;
}

// Can change the loop during play: GetNextBuffer uses the new range for its next piece, while
// pieces already queued play on.
ZSLResult EWaveSound::SetLoop(int32_t loopStart, int32_t end, bool loop) {
  ESoundLock lock(this);
  const uint32_t samples = BytesToSamples(m_nDataLength);
  SetLoopRange(loopStart, end < 0 ? samples : std::min(static_cast<uint32_t>(end), samples), loop);
  return 0;
}

ZSLResult EWaveSound::GetVolume(float* left, float* right) {
  if (left) *left = m_fVolume[0];
  if (right) *right = m_fVolume[1];
  return 0;
}

ZSLResult EWaveSound::SetVolume(float left, float right) {
  const float pair[2] = {left, right};
  // The output stores the pair in m_fVolume and scales it by its master volume.
  if (m_pOutput) m_pOutput->SetStreamVolume(this, pair);
  return 0;
}

uint32_t EWaveSound::GetPlayingPosition() {
  if (!m_pOutput) return 0;
  const uint64_t p = m_pOutput->GetPlayingPosition(this);
  ESoundLock lock(this);
  const uint64_t b = m_nSamplesBeforePass;
  if (p >= b) return static_cast<uint32_t>(p - b + m_nPassStart);
  // Pieces are handed out ahead, so a new pass may be counted while the last one is still heard.
  // With b 8000, p 7000 and a loop from 4000 to 10000, the position is 1000 before the end: 9000.
  if (m_nLoopStart < m_nLoopEnd) return static_cast<uint32_t>(m_nLoopEnd - (b - p) % (m_nLoopEnd - m_nLoopStart));
  return static_cast<uint32_t>(p);
}

void E3DSoundEffect::SetPosition(const Vector& position, bool updateMotion) {
  if (updateMotion)
    m_motion = Vector{position.x - m_position.x, position.y - m_position.y, position.z - m_position.z};
  m_position = position;
}

ZSLResult E3DSoundEffect::UpdateEffect() {
  const double px = m_position.x, py = m_position.y, pz = m_position.z;
  // A position that is no number says nothing: the gains stay as they are.
  if (std::isnan(px) || std::isnan(py) || std::isnan(pz)) return 0;
  const double d = std::sqrt(px * px + py * py + pz * pz);
  // A motion that is not finite counts as none.
  const bool moving = std::isfinite(m_motion.x) && std::isfinite(m_motion.y) && std::isfinite(m_motion.z);
  float pair[2] = {1.0f, 1.0f};
  if (!std::isfinite(d)) {
    // Infinitely far away: silent.
    pair[0] = pair[1] = 0.0f;
  } else if (d > 0) {
    // At the listener (d = 0) the direction is unknown: both sides full.
    const double g = d > m_dReferenceDistance ? m_dReferenceDistance / d : 1.0;
    // The point one more motion step ahead; its distance d2 makes a sound that moves away quieter.
    const double qx = px + (moving ? m_motion.x : 0), qy = py + (moving ? m_motion.y : 0),
                 qz = pz + (moving ? m_motion.z : 0);
    const double d2 = std::sqrt(qx * qx + qy * qy + qz * qz);
    // The test keeps h from exceeding 1 and avoids dividing by a d2 of 0. At (3, 0, 4) with
    // reference distance 2 and no motion, d is 5, g is 0.4 and h is 0.4; with motion (3, 0, 4), d2
    // is 10 and h is 0.2.
    const double h = d2 > d * g ? d / d2 * g : 1.0;
    // The sideways share of the direction, from -1 at full left to 1 at full right. With x 0.6 and
    // h 0.4 the pair is 0.16 and 0.64; a side can reach 2, which SetStreamVolume caps after
    // scaling.
    const double x = px / d;
    pair[0] = static_cast<float>((1 - x) * h);
    pair[1] = static_cast<float>((1 + x) * h);
  }
  if (m_pOutput) {
    m_pOutput->SetStreamVolume(this, pair);
  } else {
    // With no output to store the pair, it is kept here directly.
    m_fVolume[0] = pair[0];
    m_fVolume[1] = pair[1];
  }
  return 0;
}
