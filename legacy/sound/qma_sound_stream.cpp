// The QMA sound stream; see qma_sound_stream.h.
#include "legacy/sound/qma_sound_stream.h"

#include <algorithm>
#include <cstring>

#include "legacy/sound/e_sound_lock.h"
#include "platform/message_queue.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(QMASoundStream)

namespace {

const char kOpenFailed[] = "QMA ファイルを開けませんでした。";
const char kNoBlock[] = "音声データを取得できませんでした。";

}  // namespace

// The event starts set because nothing is lent yet, so WaitForReleased returns at once on a stream
// that has not played.
QMASoundStream::QMASoundStream(EWaveOutDevice* output) : EWaveSound(output) { m_released.CreateManualEvent(1); }

QMASoundStream::~QMASoundStream() {
  Close();
  m_released.Close();
}

uint32_t QMASoundStream::GetLentBlockCount() {
  ESoundLock lock(this);
  return static_cast<uint32_t>(m_lent.size());
}

// Blocks until the lent table is empty. Call it without the sound lock: OnBufferDone needs that
// lock to remove the last piece and set the event, and it may run on another thread.
void QMASoundStream::WaitForReleased() {
  if (m_released.GetHandle() != platform::kNoHandle) platform::WaitForOne(m_released.GetHandle(), platform::kInfinite);
}

// --- opening ---

ZSLResult QMASoundStream::OpenPlayer(ZSLFileObject* file, int32_t preload) {
  if (m_player.Open(file, preload) != ZSL_SUCCESS) return ZSLResultFromMessage(kOpenFailed);
  const uint32_t total = m_player.GetTotalSampleCount();
  int32_t rewind = 0, end = -1;
  ZRIFile& zri = m_player.GetZRIFile();
  if (zri.m_dwReadFlags & ZRIFile::readDescription) {
    ZRIFile::ETagInfo tags;
    tags.ParseText(zri.m_strDescription.GetString());
    rewind = tags.GetRewindPoint();
    end = tags.GetEndLoopPoint();
  }
  // A missing or negative rewind point becomes 0 and a negative end becomes the total sample
  // count, so without loop points in the description the loop spans the whole sound.
  m_nRewindPoint = rewind > 0 ? static_cast<uint32_t>(rewind) : 0;
  m_nEndLoopPoint = end < 0 ? total : static_cast<uint32_t>(end);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(m_player.GetChannelCount());
  format.nSamplesPerSec = m_player.GetFrequency();
  format.wBitsPerSample = static_cast<uint16_t>(m_player.GetBitsPerSample());
  format.nBlockAlign = static_cast<uint16_t>(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  ESoundLock lock(this);
  SetFormat(nullptr);
  SetFormat(&format);
  return 0;
}

ZSLResult QMASoundStream::DecodeWhole() {
  const uint32_t align = FrameBytes();
  const uint64_t total = m_player.GetTotalSampleCount();
  // The units the file holds bound what it can carry: a crafted total
  // sizes nothing beyond that, nor beyond 2 GiB.
  const uint64_t units = m_player.CountUnits();
  // The product is formed in 64 bits so that a large total cannot wrap to a small size. Past the
  // limit test it is at most 2^31, so the later cast to 32 bits loses nothing.
  const uint64_t bytes = total * align;
  if (align == 0 || bytes > kMaxDecodedBytes || total > units * kQMAUnitSampleLimit)
    return ZSLResultFromMessage(kOpenFailed);
  uint8_t* data = NewSharedBytes(bytes);
  if (!data) return ZSLResultFromMessage(kOpenFailed);
  // Decoding may stop before total samples have come out; the part it does not reach stays zero.
  std::memset(data, 0, bytes);
  uint64_t at = 0;
  uint32_t size = 0, offset = 0;
  void* block = m_player.SeekSound(0, &size, &offset);
  while (block) {
    if (at < bytes && offset < size) {
      // Clips each piece to the room left: with 10000 bytes and pieces of 4096, the copies are
      // 4096, 4096 and 1808 bytes.
      const uint64_t n = std::min<uint64_t>(size - offset, bytes - at);
      std::memcpy(data + at, static_cast<uint8_t*>(block) + offset, n);
      at += n;
    }
    m_player.FreeSoundBuffer(block);
    block = nullptr;
    offset = 0;
    if (m_player.IsNextUnitAtStart()) break;
    block = m_player.DecodeNextUnit(&size);
  }
  ESoundLock lock(this);
  m_pData = data;
  m_nDataLength = static_cast<uint32_t>(bytes);
  m_fOwnsData = 1;
  return 0;
}

// Works with m_nMode at modeDecoded, which Close leaves behind, and stores the new mode only once
// everything has succeeded. A failed open therefore ends closed and not streaming.
ZSLResult QMASoundStream::Open(ZSLFileObject* file, int32_t mode) {
  Close();
  if (file == nullptr || mode < modeStreamFile || mode > modeDecoded) return ZSLResultFromMessage(kOpenFailed);
  ZSLResult r;
  if (mode == modeStreamFile) {
    r = OpenPlayer(file, 0);
  } else {
    const uint64_t length = file->GetLargeLength();
    // Counted bytes: a stream that shares them keeps them after this closes.
    m_pFileBytes = length <= UINT32_MAX ? NewSharedBytes(length) : nullptr;
    bool ok = m_pFileBytes != nullptr;
    file->Seek(0, ZSLFileObject::seekStart);
    for (uint64_t at = 0; ok && at < length;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - at, 16384));
      ok = file->Read(m_pFileBytes + at, n) == n;
      at += n;
    }
    if (!ok) {
      Close();
      return ZSLResultFromMessage(kOpenFailed);
    }
    m_pMemoryFile = new EMemoryFile;
    m_pMemoryFile->Attach(m_pFileBytes, static_cast<uint32_t>(length));
    r = OpenPlayer(m_pMemoryFile, -1);
  }
  if (r == 0 && mode == modeDecoded) {
    r = DecodeWhole();
    // The source is no longer needed, whether decoding worked or not. It goes from the top down:
    // the player, the memory file it reads, then the bytes under that file.
    m_player.Close();
    delete m_pMemoryFile;
    m_pMemoryFile = nullptr;
    DropSharedBytes(m_pFileBytes);
    m_pFileBytes = nullptr;
  }
  if (r != 0) {
    Close();
    return r;
  }
  m_nMode = mode;
  return 0;
}

void QMASoundStream::CloseStreaming() {
  // Stop returns without waiting when m_fPlaying is already clear, which is why the lent table is
  // checked again below.
  if (IsStreaming()) Stop();
  // A piece still lent (an output that has not given it back yet).
  if (GetLentBlockCount() != 0 && m_pOutput) {
    m_pOutput->StopStream(this);
    WaitForReleased();
  }
  m_player.Close();
  delete m_pMemoryFile;
  m_pMemoryFile = nullptr;
  DropSharedBytes(m_pFileBytes);
  m_pFileBytes = nullptr;
  delete m_pDuplicate;
  m_pDuplicate = nullptr;
  m_nMode = modeDecoded;
}

void QMASoundStream::Close() {
  CloseStreaming();
  Release();
}

ZSLResult QMASoundStream::ShareSound(EWaveSound* other) {
  auto* stream = zsl_cast<QMASoundStream>(other);
  // A streaming source is not shared as decoded data: this object gets its own player over the
  // same bytes or over a duplicate of the file, so each of the two keeps its own read position.
  if (stream && stream != this && stream->IsStreaming()) {
    Close();
    ZSLFileObject* source = nullptr;
    if (stream->m_nMode == modeStreamMemory && stream->m_pMemoryFile) {
      // A second memory file over the same bytes, counted: they stay while
      // this reads them, whenever the other closes.
      auto* shared = new EMemoryFile;
      RetainSharedBytes(stream->m_pFileBytes);
      m_pFileBytes = stream->m_pFileBytes;
      shared->Attach(m_pFileBytes, stream->m_pMemoryFile->GetLength());
      m_pMemoryFile = shared;
      source = shared;
    } else {
      ZSLFileObject* original = stream->m_player.GetZRIFile().GetSourceFile();
      m_pDuplicate = original ? original->Duplicate() : nullptr;
      if (!m_pDuplicate) return 1;
      m_pDuplicate->Seek(0, ZSLFileObject::seekStart);
      source = m_pDuplicate;
    }
    const ZSLResult r = OpenPlayer(source, 0);
    if (r != 0) {
      CloseStreaming();
      return r;
    }
    m_nMode = stream->m_nMode == modeStreamMemory ? modeStreamMemory : modeStreamFile;
    return 0;
  }
  CloseStreaming();
  return EWaveSound::ShareSound(other);
}

// --- playing ---

uint8_t* QMASoundStream::LendCopy(void* block, uint32_t offset, uint32_t length) {
  // The block goes back to the player on every path, so callers must not free it. A length of 0
  // gives null just as a failed allocation does, and callers take null as the end of the sound.
  auto* copy = length ? static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), length, 0)) : nullptr;
  if (copy) std::memcpy(copy, static_cast<uint8_t*>(block) + offset, length);
  m_player.FreeSoundBuffer(block);
  if (!copy) return nullptr;
  m_lent.insert(std::upper_bound(m_lent.begin(), m_lent.end(), copy), copy);
  m_released.Reset();
  return copy;
}

ZSLResult QMASoundStream::PlayFrom(int32_t loopStart, bool loop, platform::Handle endEvent, uint32_t leadMs,
                                   uint32_t start) {
  if (!IsStreaming()) {
    if (!m_pData) return 1;
    // A loop that ends before the last sample needs an explicit range. PlayRange takes one but has
    // no event parameter, so the end event is stored first.
    if (loop && m_nEndLoopPoint < GetSampleCount()) {
      m_hEndEvent = endEvent;
      return EWaveSound::PlayRange(0, static_cast<int32_t>(m_nEndLoopPoint), loop, loopStart);
    }
    return EWaveSound::PlayFrom(loopStart, loop, endEvent, leadMs, start);
  }
  if (!m_pOutput) return 1;
  {
    // The sound lock is let go before PlayRange, which takes the output's lock first; holding it
    // across the call would reverse the lock order.
    ESoundLock lock(this);
    m_hEndEvent = endEvent;
  }
  return PlayRange(0, -1, loop, loopStart);
}

ZSLResult QMASoundStream::PlayRange(uint32_t start, int32_t end, bool loop, int32_t loopStart) {
  if (!IsStreaming()) return m_pData ? EWaveSound::PlayRange(start, end, loop, loopStart) : 1;
  if (!m_pOutput) return 1;
  if (m_fPlaying) {
    m_pOutput->StopStream(this);
    WaitForReleased();
  }
  EOutputLock output(m_pOutput);
  uint8_t* copy = nullptr;
  uint32_t length = 0;
  {
    ESoundLock lock(this);
    const uint32_t last = end < 0 ? m_nEndLoopPoint : static_cast<uint32_t>(end);
    SetLoopRange(loopStart < 0 ? static_cast<int32_t>(m_nRewindPoint) : loopStart, last, loop);
    m_nLoopEnd = last;
    m_fEnded = 0;
    m_nReadPosition = m_nPassStart = start;
    m_nSamplesBeforePass = 0;
    m_pCurrentHeader = nullptr;
    uint32_t size = 0, offset = 0;
    void* block = m_player.SeekSound(start, &size, &offset);
    if (!block) return ZSLResultFromMessage(kNoBlock);
    const uint32_t frame = FrameBytes();
    const uint32_t samples = (size - offset) / frame;
    // Clips the first piece to the range: with start 1000, last 1500 and 1024 samples decoded,
    // take is 500 and the read position becomes 1500, so the next request loops or ends. A start
    // at or past last gives 0, since the unsigned difference would wrap.
    const uint32_t take = start < last ? std::min(samples, last - start) : 0;
    m_nReadPosition = start + take;
    length = take * frame;
    copy = LendCopy(block, offset, length);
    if (!copy) {
      m_fEnded = 1;
      return 0;  // nothing to play in the range
    }
    // Set before the piece is queued, because GetNextBuffer supplies nothing while this is clear.
    m_fPlaying = 1;
  }
  WAVEHDR* header = m_pOutput->AllocateBuffer(this, copy, length);
  const ZSLResult r = header ? PlayFirst(header, kPlayLeadMs) : 1;
  if (r != 0) {
    // Never queued, so never given back: take the piece back here.
    ESoundLock lock(this);
    m_fPlaying = 0;
    // The table decides who frees the piece: if it is no longer listed, OnBufferDone has already
    // freed it and a second free must not follow.
    auto it = std::lower_bound(m_lent.begin(), m_lent.end(), copy);
    if (it != m_lent.end() && *it == copy) {
      if (header) m_pOutput->FreeBuffer(header);
      zslHeapFree(zslGetGlobalHeap(), copy, 0);
      m_lent.erase(it);
      if (m_lent.empty()) m_released.Set();
    }
  }
  return r;
}

WAVEHDR* QMASoundStream::GetNextBuffer(EWaveOutDevice* output) {
  if (!IsStreaming()) return EWaveSound::GetNextBuffer(output);
  ESoundLock lock(this);
  if (!m_fPlaying || !output) return nullptr;
  const uint32_t frame = FrameBytes();
  uint8_t* copy = nullptr;
  uint32_t length = 0;
  if (m_nReadPosition < m_nLoopEnd) {
    uint32_t size = 0;
    void* block = m_player.DecodeNextUnit(&size);
    if (block) {
      const uint32_t take = std::min(size / frame, m_nLoopEnd - m_nReadPosition);
      m_nReadPosition += take;
      length = take * frame;
      copy = LendCopy(block, 0, length);
    }
  } else if (m_fLoop && m_nLoopEnd > m_nLoopStart) {
    // The loop test above also keeps the unsigned length m_nLoopEnd - m_nLoopStart from being 0 or
    // wrapping.
    uint32_t size = 0, offset = 0;
    void* block = m_player.SeekSound(m_nLoopStart, &size, &offset);
    if (block) {
      const uint32_t take = std::min((size - offset) / frame, m_nLoopEnd - m_nLoopStart);
      m_nReadPosition = m_nLoopStart + take;
      length = take * frame;
      copy = LendCopy(block, offset, length);
    }
    // Adds the length of the finished pass. For a loop of 1000 to 5000 first played from 0, the
    // sum is 5000 at the first wrap and 9000 at the second, as later passes start at 1000.
    m_nSamplesBeforePass += m_nLoopEnd - m_nPassStart;
    m_nPassStart = m_nLoopStart;
  }
  WAVEHDR* header = copy ? output->AllocateBuffer(this, copy, length) : nullptr;
  if (copy && !header) {
    m_lent.erase(std::find(m_lent.begin(), m_lent.end(), copy));
    zslHeapFree(zslGetGlobalHeap(), copy, 0);
    if (m_lent.empty()) m_released.Set();
  }
  // Playback is not over yet, as earlier pieces may still be sounding; OnBufferDone finishes it
  // when the last of them is back.
  if (!header) m_fEnded = 1;
  return header;
}

void QMASoundStream::OnBufferDone(WAVEHDR* header, const void* data, uint32_t length) {
  {
    ESoundLock lock(this);
    auto it = std::lower_bound(m_lent.begin(), m_lent.end(), static_cast<const uint8_t*>(data));
    // Data that is not in the table was not lent by LendCopy and goes to the base class, after the
    // sound lock has been released.
    if (it != m_lent.end() && *it == data) {
      if (m_pOutput) m_pOutput->FreeBuffer(header);
      zslHeapFree(zslGetGlobalHeap(), *it, 0);
      m_lent.erase(it);
      if (!m_lent.empty()) return;
      // An empty table alone does not end playback: if the output returns the last piece before
      // asking for another, m_fEnded is still clear and the stream goes on.
      m_released.Set();
      // Playback ends once the last piece is back and no more came.
      if (!m_fEnded || !m_fPlaying) return;
      m_fPlaying = 0;
      m_fEnded = 0;
      if (m_hEndEvent != platform::kNoHandle) platform::SetEvent(m_hEndEvent);
      if (m_hNotifyWindow)
        platform::PostWindowMessage(m_dwNotifyThread, m_hNotifyWindow, m_nNotifyMessage,
                                    reinterpret_cast<uintptr_t>(this), m_nNotifyParam);
      return;
    }
  }
  EWaveSound::OnBufferDone(header, data, length);
}

ZSLResult QMASoundStream::Stop() {
  if (!IsStreaming()) return EWaveSound::Stop();
  if (!m_pOutput) return 0;
  bool playing;
  {
    ESoundLock lock(this);
    playing = m_fPlaying != 0;
    // Cleared before StopStream so that GetNextBuffer hands out nothing more and the returning
    // pieces do not signal the end event or post the notification.
    m_fPlaying = 0;
  }
  if (!playing) return 0;
  const ZSLResult r = m_pOutput->StopStream(this);
  // Every lent piece comes back on StopStream (the device's on its task
  // thread): wait for all of them, without a time-out.
  WaitForReleased();
  m_fPaused = 0;
  return r;
}
