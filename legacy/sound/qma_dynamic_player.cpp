// The QMA dynamic player; see qma_dynamic_player.h.
#include "legacy/sound/qma_dynamic_player.h"

#include <algorithm>
#include <cstring>

#include "platform/message_queue.h"
#include "platform/waitable.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"
#include "zsl/zsl_scoped_locks.h"

ZSL_IMPLEMENT_CLASS(QMADynamicPlayer)

namespace {

// Open returns these through Message: the file could not be opened, it holds no sound information,
// the decoder could not be initialised.
const char kZRIOpenFailed[] = "ZRI ファイルを開けませんでした。";
const char kNoSoundInfo[] = "ファイルに音声情報が含まれていません。";
const char kDecoderFailed[] = "QMA デコーダの初期化に失敗しました。";

ZSLResult Message(const char* text) { return ZSLResultFromMessage(text); }

// A manual-reset event set or reset to a state.
void SetEvent(ZSLEventObject& event, bool state) {
  if (state)
    event.Set();
  else
    event.Reset();
}

}  // namespace

QMADynamicPlayer::~QMADynamicPlayer() { Close(); }

// A unit of no samples still asks for one byte, because DecodeUnit takes a null block as a
// failure. An override needs a matching FreeSoundBuffer, which also releases the blocks that
// DecodeUnit and DecodeAndDrop give up.
void* QMADynamicPlayer::AllocateSoundBuffer(uint32_t bytes) { return zslHeapAllocate(nullptr, bytes ? bytes : 1, 0); }

void QMADynamicPlayer::FreeSoundBuffer(void* buffer) {
  if (buffer) zslHeapFree(nullptr, buffer, 0);
}

QMADecoder* QMADynamicPlayer::CreateDecoder() { return new QMADecoder; }

// --- key points ---

const QMADynamicPlayer::EKeyPoint* QMADynamicPlayer::FindKeyPoint(uint32_t sample) {
  // SeekUnit and ReadNextUnit call this while the same thread may already hold the lock, so the
  // lock must allow being taken again by its holder.
  ZSLSectionHold lock(m_lock);
  const EKeyPoint* found = nullptr;
  const uint32_t n = m_keyPoints.GetCount();
  // The last point at or before sample (by halving), when the sample is
  // not beyond the last point.
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (m_keyPoints.GetAt(mid)->m_nFirstSample <= sample)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0) {
    const EKeyPoint* at = m_keyPoints.GetAt(lo - 1);
    // Beyond the last point there may be nearer lead units not yet seen, so only an exact hit
    // counts there. With points at 0, 4096 and 8192, sample 5000 gives the one at 4096, 8192 gives
    // the last, and 9000 gives null, which makes SeekUnit scan on.
    if (at->m_nFirstSample == sample || lo < n) found = at;
  }
  return found;
}

void QMADynamicPlayer::AddKeyPoint(uint32_t sample, uint64_t position) {
  ZSLSectionHold lock(m_lock);
  m_keyPoints.Add(new EKeyPoint(sample, position));
}

// --- reading ---

int32_t QMADynamicPlayer::EnterUnit(QMABlockHeader* header, uint64_t* recordPosition, uint64_t* codedBytes) {
  *recordPosition = m_file.GetLargePosition();
  // The position was taken before the descent, so a seek back to it lets the same record be
  // entered again.
  if (m_file.DescendFile(kZRITagSoundStream) != ZSL_SUCCESS) return unitEnd;
  const uint64_t length = m_file.GetLargeLength();
  uint8_t bytes[QMABlockHeader::kSize];
  // A record too short for its header would wrap the coded length.
  if (length < QMABlockHeader::kSize || m_file.Read(bytes, sizeof bytes) != sizeof bytes) {
    m_file.AscendFile();
    return unitDamaged;
  }
  header->Load(bytes);
  // ReadNextUnit narrows the coded length to 32 bits, so a longer one is refused here. The record
  // is left on each damaged path, as callers ascend only after unitEntered.
  if (header->sampleCount > kQMAUnitSampleLimit || length - QMABlockHeader::kSize > UINT32_MAX) {
    m_file.AscendFile();
    return unitDamaged;
  }
  *codedBytes = length - QMABlockHeader::kSize;
  return unitEntered;
}

QMADynamicPlayer::EPreloadBuffer* QMADynamicPlayer::ReadNextUnit(uint32_t* position) {
  QMABlockHeader header{};
  uint64_t record = 0, coded = 0;
  bool wrapped = false;
  for (;;) {
    const int32_t entered = EnterUnit(&header, &record, &coded);
    if (entered == unitEntered) break;
    // A damaged record ends the reading without a wrap. Position 0 at the end means that nothing
    // came before it, and a second end after a wrap means that the start gives nothing either;
    // both would otherwise loop for ever.
    if (entered == unitDamaged || *position == 0 || wrapped) return nullptr;
    // Marks the stream's end. With lead units at 0 and 8192 and the end at 12288, a later seek to
    // 10000 finds the point at 8192 without a scan, since it is no longer beyond the last point.
    if (FindKeyPoint(*position) == nullptr) AddKeyPoint(*position, record);
    *position = 0;
    m_file.SeekLarge(0, ZSLFileObject::seekStart);
    wrapped = true;
  }
  auto* unit = new EPreloadBuffer;
  unit->m_nFirstSample = *position;
  unit->m_header = header;
  bool ok = unit->Create(static_cast<uint32_t>(coded)) == ZSL_SUCCESS;
  // Read in slices, so a record that claims more than arrives costs only
  // what arrives.
  uint8_t slice[4096];
  for (uint64_t left = coded; ok && left;) {
    // 10000 coded bytes are read as 4096, 4096 and 1808.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof slice));
    ok = m_file.Read(slice, n) == n && unit->Write(slice, n) == n;
    left -= n;
  }
  m_file.AscendFile();
  if (!ok) {
    delete unit;
    return nullptr;
  }
  // The writes left the position at the end of the unit; the decoder reads from its start.
  unit->Seek(0, ZSLFileObject::seekStart);
  // On later rounds of the cyclic stream the point is found already, so it is not added twice.
  if (header.IsKeyBlock() && FindKeyPoint(*position) == nullptr) AddKeyPoint(*position, record);
  return unit;
}

uint32_t QMADynamicPlayer::CountUnits() {
  if (!m_bOpen || HasThread()) return 0;
  ZSLSectionHold lock(m_lock);
  const uint64_t at = m_file.GetLargePosition();
  m_file.SeekLarge(0, ZSLFileObject::seekStart);
  uint32_t units = 0;
  QMABlockHeader header{};
  uint64_t record = 0, coded = 0;
  // A damaged record ends the count just as the end of the stream does.
  while (EnterUnit(&header, &record, &coded) == unitEntered) {
    m_file.AscendFile();
    ++units;
  }
  // m_nReadPosition is not touched here, so the file must return to the place that belongs to it.
  m_file.SeekLarge(static_cast<int64_t>(at), ZSLFileObject::seekStart);
  return units;
}

// --- the queue ---

void QMADynamicPlayer::UpdateEventsLocked() {
  // The caller holds the lock, so the events change together with the queue. At a capacity of 8,
  // eight units set not-empty and full and reset not-full; taking one sets not-full and resets
  // full.
  const uint32_t n = m_queue.GetCount();
  SetEvent(m_queueNotEmpty, n > 0);
  SetEvent(m_queueNotFull, n < m_nCapacity);
  SetEvent(m_queueFull, n >= m_nCapacity);
}

bool QMADynamicPlayer::PushUnit(EPreloadBuffer* unit) {
  ZSLSectionHold lock(m_lock);
  // On false the unit still belongs to the caller; on true it belongs to the queue and may be
  // popped at once.
  const bool room = m_queue.GetCount() < m_nCapacity;
  if (room) {
    m_queue.Add(unit);
    UpdateEventsLocked();
  }
  return room;
}

QMADynamicPlayer::EPreloadBuffer* QMADynamicPlayer::PopUnit() {
  if (!m_bOpen) return nullptr;
  if (!HasThread()) {
    // Without a thread the queue is topped up before each pop. If reading fails, the units already
    // queued are still handed out before null is returned.
    while (GetQueuedCount() < kCallerQueue && GetQueuedCount() < m_nCapacity) {
      EPreloadBuffer* unit = ReadNextUnit(&m_nReadPosition);
      if (unit == nullptr) break;
      m_nReadPosition += unit->m_header.sampleCount;
      PushUnit(unit);
    }
  } else {
    // The wait is made without the lock, which the thread needs in PushUnit. The thread's end also
    // wakes it, and the index is not looked at: units left by an ended thread are still popped,
    // and only an empty queue gives null.
    const platform::Handle both[] = {m_queueNotEmpty.GetHandle(), m_thread.GetHandle()};
    size_t index = 2;
    if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED) return nullptr;
  }
  ZSLSectionHold lock(m_lock);
  EPreloadBuffer* unit = nullptr;
  if (m_queue.GetCount() > 0) {
    unit = m_queue.GetAt(0);
    // Takes the unit out without deleting it; the caller now owns it.
    m_queue.RemoveBetween(0, 1);
    UpdateEventsLocked();
  }
  return unit;
}

uint32_t QMADynamicPlayer::GetQueuedCount() {
  ZSLSectionHold lock(m_lock);
  const uint32_t n = m_queue.GetCount();
  return n;
}

uint32_t QMADynamicPlayer::GetQueuedFirstSample(uint32_t index) {
  ZSLSectionHold lock(m_lock);
  const EPreloadBuffer* unit = m_queue.GetAt(index);
  const uint32_t first = unit ? unit->m_nFirstSample : UINT32_MAX;
  return first;
}

uint32_t QMADynamicPlayer::GetKeyPointCount() {
  ZSLSectionHold lock(m_lock);
  const uint32_t n = m_keyPoints.GetCount();
  return n;
}

uint32_t QMADynamicPlayer::GetKeyPointSample(uint32_t index) {
  ZSLSectionHold lock(m_lock);
  const EKeyPoint* point = m_keyPoints.GetAt(index);
  const uint32_t first = point ? point->m_nFirstSample : UINT32_MAX;
  return first;
}

// --- decoding ---

void* QMADynamicPlayer::DecodeUnit(EPreloadBuffer* unit, uint32_t* bytes) {
  // 4096 samples of 16-bit stereo need 4096 * 4 = 16384 bytes.
  const uint64_t size = uint64_t{unit->m_header.sampleCount} * FrameBytes();
  if (size > UINT32_MAX) return nullptr;
  void* block = AllocateSoundBuffer(static_cast<uint32_t>(size));
  if (block == nullptr) return nullptr;
  unit->Seek(0, ZSLFileObject::seekStart);
  m_pContext->AttachFile(unit);
  const int32_t result = m_pDecoder->DecodeSound(m_pContext, unit->m_header, block);
  // The caller deletes the unit soon after, so the context must not keep pointing at it.
  m_pContext->AttachFile(nullptr);
  if (result != 0) {
    FreeSoundBuffer(block);
    return nullptr;
  }
  if (bytes) *bytes = static_cast<uint32_t>(size);
  return block;
}

// Run for what the decoding leaves in the decoder: the units that follow a lead unit build on it.
// A failed decode is passed over, as FreeSoundBuffer accepts null.
void QMADynamicPlayer::DecodeAndDrop(EPreloadBuffer* unit) { FreeSoundBuffer(DecodeUnit(unit, nullptr)); }

// Runs on the preload thread, or on the caller when there is none, as it moves the file position.
// On success the unit holding the sample is first in the queue, with the decoder brought up to it,
// and *position is the first sample of the next unit to read.
void QMADynamicPlayer::SeekUnit(uint32_t sample, uint32_t* position) {
  ZSLSectionHold lock(m_lock);
  // Inside the queue: from the last lead unit at or before the one holding
  // the sample.
  int32_t holding = -1, lead = -1;
  for (uint32_t i = 0; i < m_queue.GetCount() && holding < 0; ++i) {
    const EPreloadBuffer* unit = m_queue.GetAt(i);
    if (unit->m_header.IsKeyBlock()) lead = static_cast<int32_t>(i);
    if (unit->Holds(sample)) holding = static_cast<int32_t>(i);
  }
  // With units of 4096 samples at 0 (lead), 4096, 8192 (lead) and 12288, sample 13000 gives
  // holding 3 and lead 2: two units are dropped, the third is decoded and the fourth stays. The
  // file and *position are left alone, since reading goes on behind the queue's last unit.
  if (holding >= 0 && lead >= 0) {
    for (int32_t i = 0; i < lead; ++i) m_queue.RemoveAt(0);
    for (int32_t i = lead; i < holding; ++i) {
      EPreloadBuffer* unit = m_queue.GetAt(0);
      m_queue.RemoveBetween(0, 1);
      DecodeAndDrop(unit);
      delete unit;
    }
    UpdateEventsLocked();
    return;
  }
  m_queue.RemoveAll();
  UpdateEventsLocked();

  const EKeyPoint* found = FindKeyPoint(sample);
  uint32_t startSample = 0;
  uint64_t startRecord = 0;
  if (found) {
    startSample = found->m_nFirstSample;
    startRecord = found->m_nPosition;
  } else {
    // Scan the records by their headers from the last key point, noting
    // the lead units; the last lead unit at or before the sample is where
    // decoding starts.
    const uint32_t n = m_keyPoints.GetCount();
    uint32_t at = 0;
    if (n > 0) {
      at = m_keyPoints.GetAt(n - 1)->m_nFirstSample;
      m_file.SeekLarge(static_cast<int64_t>(m_keyPoints.GetAt(n - 1)->m_nPosition), ZSLFileObject::seekStart);
      startSample = at;
      startRecord = m_keyPoints.GetAt(n - 1)->m_nPosition;
    } else {
      m_file.SeekLarge(0, ZSLFileObject::seekStart);
    }
    bool reached = false;
    for (;;) {
      QMABlockHeader header{};
      uint64_t record = 0, coded = 0;
      if (EnterUnit(&header, &record, &coded) != unitEntered) break;
      // Only the header was read; leaving the record skips its coded bytes, and nothing is decoded
      // during the scan.
      m_file.AscendFile();
      // Done before the test for the sample, so a lead unit that holds the sample itself becomes
      // the start.
      if (header.IsKeyBlock()) {
        if (FindKeyPoint(at) == nullptr) AddKeyPoint(at, record);
        startSample = at;
        startRecord = record;
      }
      // A unit at 8192 with 4096 samples covers 8192 to 12287, so 12288 goes on to the next one.
      // The sum is 64-bit so that it cannot wrap.
      if (uint64_t{at} + header.sampleCount > sample) {
        reached = true;
        break;
      }
      at += header.sampleCount;
    }
    if (!reached) {
      // Beyond the stream: nothing queued; reading goes on from here.
      *position = at;
      return;
    }
  }
  m_file.SeekLarge(static_cast<int64_t>(startRecord), ZSLFileObject::seekStart);
  *position = startSample;
  for (;;) {
    const uint32_t before = *position;
    EPreloadBuffer* unit = ReadNextUnit(position);
    if (unit == nullptr) break;
    // ReadNextUnit sets *position to 0 when it wraps, so a first sample below the one expected
    // shows the wrap.
    if (unit->m_nFirstSample < before) {
      // Wrapped round: the sample is beyond the stream.
      delete unit;
      m_file.SeekLarge(0, ZSLFileObject::seekStart);
      *position = 0;
      break;
    }
    *position += unit->m_header.sampleCount;
    if (unit->Holds(sample)) {
      // The queue was emptied above, so there is room without asking PushUnit.
      m_queue.Add(unit);
      UpdateEventsLocked();
      break;
    }
    DecodeAndDrop(unit);
    delete unit;
  }
}

void* QMADynamicPlayer::SeekSound(uint32_t sample, uint32_t* bytes, uint32_t* offset) {
  if (!m_bOpen) return nullptr;
  if (HasThread()) {
    // The thread sets this event through the posted pointer once SeekUnit is finished. Waiting on
    // the thread as well keeps the call from hanging when the thread has ended; that case gives
    // null.
    ZSLEventObject done;
    if (done.CreateManualEvent(0) != ZSL_SUCCESS) return nullptr;
    if (!m_thread.PostThreadMessage(kSeekMessage, sample, reinterpret_cast<intptr_t>(&done))) return nullptr;
    const platform::Handle both[] = {done.GetHandle(), m_thread.GetHandle()};
    size_t index = 2;
    if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED || index != 0)
      return nullptr;
  } else {
    SeekUnit(sample, &m_nReadPosition);
  }
  EPreloadBuffer* unit = PopUnit();
  if (unit == nullptr) return nullptr;
  void* block = nullptr;
  // After a seek beyond the stream the next unit comes from its start and does not hold the
  // sample; it is dropped and null returned.
  if (unit->Holds(sample)) {
    uint32_t size = 0;
    block = DecodeUnit(unit, &size);
    if (block) {
      if (bytes) *bytes = size;
      // For sample 10000 in a unit that starts at 8192, with 4-byte frames, this is 1808 * 4 =
      // 7232.
      if (offset) *offset = (sample - unit->m_nFirstSample) * FrameBytes();
    }
  }
  delete unit;
  return block;
}

void* QMADynamicPlayer::DecodeNextUnit(uint32_t* bytes) {
  EPreloadBuffer* unit = PopUnit();
  if (unit == nullptr) return nullptr;
  // The unit is already out of the queue, so after a failed decode the next call goes on with the
  // one behind it.
  void* block = DecodeUnit(unit, bytes);
  delete unit;
  return block;
}

bool QMADynamicPlayer::IsNextUnitAtStart() {
  if (!m_bOpen) return false;
  if (!HasThread()) {
    // Only looks ahead: a unit is read if none is queued, and it stays queued for the next pop.
    if (GetQueuedCount() == 0) {
      EPreloadBuffer* unit = ReadNextUnit(&m_nReadPosition);
      if (unit) {
        m_nReadPosition += unit->m_header.sampleCount;
        PushUnit(unit);
      }
    }
  } else {
    const platform::Handle both[] = {m_queueNotEmpty.GetHandle(), m_thread.GetHandle()};
    size_t index = 2;
    if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED) return false;
  }
  ZSLSectionHold lock(m_lock);
  const EPreloadBuffer* first = m_queue.GetAt(0);
  const bool atStart = first != nullptr && first->m_nFirstSample == 0;
  return atStart;
}

// --- the preload thread ---

uint32_t QMADynamicPlayer::PreloadThreadProc(ZSLThread*, uintptr_t value) {
  auto* self = reinterpret_cast<QMADynamicPlayer*>(value);
  qlnResetFPU();
  // Open returns only after the queue has been full, which comes later than this, so a seek posted
  // afterwards finds the message queue in place.
  platform::EnsureMessageQueue();
  // The file position and the read position before the pending unit (a
  // unit read after the wrap starts at 0 while those stand at the end).
  uint32_t position = 0, positionBefore = 0;
  uint64_t before = self->m_file.GetLargePosition();
  EPreloadBuffer* pending = self->ReadNextUnit(&position);
  // Ends when the stream gives no further unit; callers waiting on the thread handle are woken by
  // that.
  while (pending) {
    const platform::Handle room[] = {self->m_queueNotFull.GetHandle()};
    // Stays 1 when a message, not room in the queue, ends the wait.
    size_t index = 1;
    platform::WaitForAnyOrMessage(room, 1, platform::kInfinite, &index);
    if (pending && index == 0) {
      // Counted before the push: once queued, the caller may take and
      // delete the unit at once.
      const uint32_t count = pending->m_header.sampleCount;
      if (self->PushUnit(pending)) {
        position += count;
        pending = nullptr;
      }
    }
    platform::ThreadMessage message;
    // Looked for on each round, even when there was room, so a seek or quit need not wait until
    // the queue is full.
    if (platform::PeekMessage(&message, nullptr, 0, 0, true)) {
      if (message.message == kQuitMessage || message.message == platform::WM_QUIT) {
        // The pending unit is not in the queue, so Close would not reach it.
        delete pending;
        return 0;
      }
      if (message.message == kSeekMessage) {
        // The file already stands behind the pending unit. If SeekUnit is served from the queue,
        // reading goes on from the current place, and without stepping back this unit would be
        // missing from the sequence.
        if (pending) {
          // Put back: the unit is read again after the seek if it is next.
          self->m_file.SeekLarge(static_cast<int64_t>(before), ZSLFileObject::seekStart);
          position = positionBefore;
          delete pending;
          pending = nullptr;
        }
        self->SeekUnit(static_cast<uint32_t>(message.wParam), &position);
        // Set only after the seek, so that SeekSound pops the unit it asked for.
        if (auto* done = reinterpret_cast<ZSLEventObject*>(message.lParam)) done->Set();
      }
    }
    if (pending == nullptr) {
      before = self->m_file.GetLargePosition();
      positionBefore = position;
      pending = self->ReadNextUnit(&position);
    }
  }
  return 0;
}

// --- open and close ---

ZSLResult QMADynamicPlayer::Open(ZSLFileObject* file, int32_t preload) {
  // Comes before the checks, so a refused call also leaves the player closed.
  Close();
  if (preload < -1 || preload > static_cast<int32_t>(kMaxQueue)) return ZSL_FAILURE;
  if (file == nullptr || m_file.Open(file, 2) != ZSL_SUCCESS) {
    Close();
    return Message(kZRIOpenFailed);
  }
  if (!(m_file.m_dwReadFlags & ZRIFile::readSoundInfo)) {
    Close();
    return Message(kNoSoundInfo);
  }
  m_pDecoder = CreateDecoder();
  if (m_pDecoder == nullptr || m_pDecoder->Initialize(m_file.m_soundInfo) != 0 || FrameBytes() == 0) {
    Close();
    return Message(kDecoderFailed);
  }
  m_pContext = new KolmoDecodeContext;
  m_nCapacity = preload == 0 ? kThreadQueue : preload < 0 ? kCallerQueue : static_cast<uint32_t>(preload);
  m_queue.SetSize(0, m_nCapacity);
  // The events start in the state of an empty queue: not full, nothing to take, room to add.
  if (m_queueFull.CreateManualEvent(0) != ZSL_SUCCESS || m_queueNotEmpty.CreateManualEvent(0) != ZSL_SUCCESS ||
      m_queueNotFull.CreateManualEvent(1) != ZSL_SUCCESS) {
    Close();
    return ZSL_FAILURE;
  }
  m_bOpen = true;
  if (preload < 0) {
    m_nReadPosition = 0;
    // A stream without a readable unit still opens in this mode; the first decode then gives null.
    if (EPreloadBuffer* unit = ReadNextUnit(&m_nReadPosition)) {
      m_nReadPosition += unit->m_header.sampleCount;
      PushUnit(unit);
    }
    return ZSL_SUCCESS;
  }
  if (m_thread.Begin(0, 0, PreloadThreadProc, reinterpret_cast<uintptr_t>(this)) != ZSL_SUCCESS) {
    Close();
    return ZSL_FAILURE;
  }
  // Even a file of a single unit fills the queue, since the stream is read round and round. If the
  // thread ends first, the stream was empty or damaged and Open fails.
  const platform::Handle both[] = {m_queueFull.GetHandle(), m_thread.GetHandle()};
  size_t index = 2;
  if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED || index != 0) {
    Close();
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

void QMADynamicPlayer::Close() {
  // The thread uses the file, the queue and the events, so it must have ended before any of them
  // is closed. Open calls this after partial failures too, so each step has to cope with members
  // not yet set up.
  if (HasThread()) {
    m_thread.PostThreadMessage(kQuitMessage, 0, 0);
    m_thread.WaitForExit(platform::kInfinite, nullptr);
    m_thread.Close();
  }
  m_bOpen = false;
  m_queueFull.Close();
  m_queueNotEmpty.Close();
  m_queueNotFull.Close();
  ZSLSectionHold lock(m_lock);
  m_queue.RemoveAll();
  m_keyPoints.RemoveAll();
  // Released before the decoder, context and file go; with the thread ended, only the caller still
  // uses them.
  lock.Unlock();
  if (m_pDecoder) m_pDecoder->Delete();
  delete m_pDecoder;
  m_pDecoder = nullptr;
  delete m_pContext;
  m_pContext = nullptr;
  m_file.Close();
  m_nCapacity = 0;
  m_nReadPosition = 0;
}
