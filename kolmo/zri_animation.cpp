// The old layer's movie reader; layout and rules in zri_animation.h.
#include "kolmo/zri_animation.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_scoped_locks.h"

// Turns a movie's records into decoded frames and sound. ReadNextRecord puts frame and palette
// records into memory buffers and deals with sound blocks in passing; the buffers wait in m_queue
// until AdvanceFrames takes them through TakeNextBuffer and decodes them with DecodeFrame. Records
// are read by the calling thread or, when Open was given a positive preload count, by a preload
// thread that is sent seeks as messages. m_lock guards the queue and the two key point lists, and
// two manual events tell the sides whether the queue has buffers or room. Open must succeed before
// frames can be advanced, and it ends by seeking to frame 0.
ZSL_IMPLEMENT_CLASS(ZRIAnimation)

namespace {

const char kFileOpenFailed[] = "ファイルヘッダを開けませんでした。";
const char kDecoderFailed[] = "デコーダーの初期化に失敗しました。";

// The result carries the address of a static text instead of a number, so it stays valid after the
// call. Open can return this or ZSL_FAILURE; callers should compare with ZSL_SUCCESS.
ZSLResult Message(const char* text) { return reinterpret_cast<ZSLResult>(text); }

// Thread messages of the preload thread.
constexpr uint32_t kSeekMessage = platform::WM_USER;
// The seek and sound messages carry a frame number in wParam and the waiting poster's event in
// lParam; the quit message carries neither.
constexpr uint32_t kSoundMessage = platform::WM_USER + 1;
constexpr uint32_t kQuitMessage = platform::WM_USER + 2;

constexpr uint32_t kSideBySide = 0x10000000;
constexpr uint32_t kDifference = 0x2;
// Stays set in m_nDecodeFlags from the first skipped frame until a key frame has been decoded.
constexpr uint32_t kSkipping = 0x100;

// Every record is at least its 16-byte head.
constexpr uint64_t kSmallestRecord = 16;

// Tags are eight raw bytes and need no terminating zero; a null tag matches nothing.
bool SameTag(const uint8_t* a, const char* b) { return a && std::memcmp(a, b, 8) == 0; }

}  // namespace

bool ZRIAnimation::EPreloadBuffer::Is(const char* t) const { return std::memcmp(tag, t, 8) == 0; }

ZRIAnimation::ZRIAnimation() = default;

// A virtual call made from a destructor reaches this class's version, so a derived class that
// replaces hooks used by Close has to call Close in its own destructor.
ZRIAnimation::~ZRIAnimation() { Close(); }

// --- hooks ---

ZGL_IMAGE_INFO* ZRIAnimation::CreateImageBuffer(uint32_t format, int32_t width, int32_t height, uint32_t depth) {
  if (width <= 0 || height <= 0 || depth == 0 || depth > 32) return nullptr;
  // A side-by-side image is decoded at twice its record's width: the lines
  // hold the full width.
  const uint64_t pitch = (uint64_t(width) * depth / 8 + 3) & ~uint64_t{3};
  // The pitch is already fixed here, so only the visible width halves: 640 pixels at 32 bits keep
  // 2560 bytes a line while width becomes 320.
  if (format & kSideBySide) width /= 2;
  // A side-by-side width of 1 has just become 0.
  if (width <= 0) return nullptr;
  const uint64_t bytes = pitch * uint64_t(height);
  const uint32_t entries = depth <= 8 ? 1u << depth : 0;
  if (bytes > kMaxImageBytes) return nullptr;
  // Header, palette and pixels share one block, in that order, so a single free releases the
  // image. At 8 bits the palette takes 256 entries, 1024 bytes.
  const size_t total = sizeof(ZGL_IMAGE_INFO) + size_t{entries} * 4 + bytes;
  auto* info = static_cast<ZGL_IMAGE_INFO*>(zslHeapAllocate(nullptr, total, 0));
  if (info == nullptr) return nullptr;
  std::memset(info, 0, total);
  info->size = ZGL_IMAGE_INFO_PLAIN;
  info->formatFlags = format;
  // A null palette marks an image deeper than 8 bits; ApplyRecord tests for it before copying.
  info->palette = entries ? reinterpret_cast<uint32_t*>(info + 1) : nullptr;
  info->paletteCount = entries;
  info->pixels = reinterpret_cast<uint8_t*>(info + 1) + size_t{entries} * 4;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = depth;
  info->pitch = static_cast<int32_t>(pitch);
  info->imageBytes = static_cast<int32_t>(bytes);
  return info;
}

void ZRIAnimation::DeleteImageBuffer(ZGL_IMAGE_INFO* buffer) {
  if (buffer) zslHeapFree(nullptr, buffer, 0);
}

KolmoDecoder* ZRIAnimation::CreateImageDecoder() { return new KolmoDecoder; }
QMADecoder* ZRIAnimation::CreateSoundDecoder() { return new QMADecoder; }
// Refusing the device keeps m_bSoundReady false, so sound blocks are counted but not decoded until
// a derived class supplies a device.
bool ZRIAnimation::OpenSoundDevice(uint32_t, uint32_t, uint32_t) { return false; }
void ZRIAnimation::CloseSoundDevice() {}
// Ownership of the buffer passes to this hook; without a device it is released at once.
void ZRIAnimation::PushSoundData(void* buffer, uint32_t) { DeleteSoundBuffer(buffer); }
void* ZRIAnimation::AllocateSoundBuffer(uint32_t bytes) { return zslHeapAllocate(nullptr, bytes ? bytes : 1, 0); }
void ZRIAnimation::DeleteSoundBuffer(void* buffer) {
  if (buffer) zslHeapFree(nullptr, buffer, 0);
}

void ZRIAnimation::PlaySound() {
  if (!m_bSoundReady) return;
  // With a preload thread, the thread itself turns playing on when it takes
  // the message, so no block it is reading then is handed on uncut.
  if (m_pThread) {
    // Returns only when the thread has run SeekSound or has ended.
    PostSeek(kSoundMessage, m_nCurrentFrame);
  } else {
    m_bSoundPlaying = true;
    SeekSound(m_nCurrentFrame);
  }
}

// Only the flag changes: later blocks still advance the sample counter but are no longer decoded,
// and buffers already pushed are left to the device.
void ZRIAnimation::StopSound() { m_bSoundPlaying = false; }

// --- queries ---

uint32_t ZRIAnimation::BufferCount() const {
  uint32_t n = 0;
  for (ZGL_IMAGE_INFO* b : m_buffers) n += b != nullptr;
  return n;
}

const ZGL_IMAGE_INFO* ZRIAnimation::GetCurrentImage() const {
  // The interpolated copies in 3 and 4 are looked at before reference 1, so the copy wins when
  // both hold the current frame. Buffer 0 is the fallback, also when no number matches.
  for (int i : {4, 3, 2, 1})
    if (m_buffers[i] && m_bufferFrame[i] == static_cast<int32_t>(m_nCurrentFrame)) return m_buffers[i];
  return m_buffers[0];
}

const uint32_t* ZRIAnimation::GetCurrentPalette() const {
  if (!m_buffers[0]) return nullptr;
  return m_buffers[m_nCurrentBuffer] ? m_buffers[m_nCurrentBuffer]->palette : nullptr;
}

bool ZRIAnimation::IsKeyFrame(uint32_t frame) const {
  const uint32_t interval = GetKeyFrameInterval();
  // Interval 10 gives key frames 0, 10, 20; interval 0 leaves frame 0 as the only one and must be
  // tested before the division.
  return interval == 1 || frame == 0 || (interval != 0 && frame % interval == 0);
}

uint32_t ZRIAnimation::FrameToTime(uint32_t frame) const {
  const uint32_t count = GetFrameCount();
  // The product is formed in 64 bits, since frame times total time can pass 32 bits. The result
  // rounds down: frame 1 of 30 in 1000 ms is 33 ms.
  return count ? static_cast<uint32_t>(uint64_t{frame} * GetTotalTime() / count) : 0;
}

uint32_t ZRIAnimation::TimeToFrame(uint32_t ms) const {
  const uint32_t total = GetTotalTime();
  // Rounds down as well, so a round trip can land one frame early: 33 ms of that 30-frame, 1000 ms
  // movie gives 990 / 1000, frame 0.
  return total ? static_cast<uint32_t>(uint64_t{ms} * GetFrameCount() / total) : 0;
}

int32_t ZRIAnimation::GetFrameKind(const EPreloadBuffer* buffer) const {
  if (buffer == nullptr) return kindNone;
  if (buffer->Is(kZRITagImageFrame)) return kindKey;
  if (!buffer->Is(kZRITagDiffFrame)) return kindNone;
  if (!Lossy()) return kindForward;
  auto* self = const_cast<EPreloadBuffer*>(buffer);
  const uint8_t* data = self->GetBuffer();
  // In a lossy movie a bit in the second data byte tells the two difference kinds apart; a record
  // shorter than two bytes counts as forward.
  return self->GetLength() >= 2 && (data[1] & 0x02) ? kindBidirectional : kindForward;
}

size_t ZRIAnimation::SoundKeyPointCount() {
  ZSLSectionHold lock(m_lock);
  const size_t n = m_soundKeyPoints.size();
  return n;
}

size_t ZRIAnimation::FrameKeyPointCount() {
  ZSLSectionHold lock(m_lock);
  const size_t n = m_frameKeyPoints.size();
  return n;
}

// Tells how many frames can be passed over on the way to time ms, by finding the last key frame
// among the queued buffers within that distance.
uint32_t ZRIAnimation::GetSkippableFrames(uint32_t ms) {
  const uint32_t t = TimeToFrame(ms);
  if (t <= m_nCurrentFrame) return 0;
  const uint32_t d = t - m_nCurrentFrame;
  // The answer when no key frame is queued in range. With a reorder count of 3, a distance of 3
  // gives 3, a distance of 2 gives 1 and a distance of 4 gives 0.
  uint32_t start = 0;
  if (Lossy() && m_nReorderCount >= 0) {
    if (d == static_cast<uint32_t>(m_nReorderCount)) start = d;
    else if (d < static_cast<uint32_t>(m_nReorderCount)) start = d - 1;
  }
  ZSLSectionHold lock(m_lock);
  const size_t upto = std::min<size_t>(m_queue.size(), d);
  // Searches backwards so the latest key frame wins. Palettes in front of it are not counted: with
  // a key frame at index 3 behind two frames and a palette, the result is 2.
  for (size_t i = upto; i-- > 0;) {
    if (m_queue[i]->Is(kZRITagImageFrame)) {
      uint32_t frames = 0;
      for (size_t j = 0; j < i; ++j) frames += GetFrameKind(m_queue[j]) != kindNone;
      return frames;
    }
  }
  return start;
}

// --- key points ---

namespace {

// The first key point whose key is not below value.
std::vector<ZRIAnimation::EKeyPoint>::iterator Find(std::vector<ZRIAnimation::EKeyPoint>& points, uint32_t value) {
  // Binary search, so both lists must stay sorted by key; the two Add methods insert at the place
  // found here.
  return std::lower_bound(points.begin(), points.end(), value,
                          [](const ZRIAnimation::EKeyPoint& p, uint32_t v) { return p.key < v; });
}

}  // namespace

void ZRIAnimation::AddFrameKeyPoint(uint32_t frame, uint32_t sound, uint64_t position) {
  ZSLSectionHold lock(m_lock);
  auto it = Find(m_frameKeyPoints, frame);
  // A frame read again after a seek is already listed, and its first entry is kept.
  if (it == m_frameKeyPoints.end() || it->key != frame) m_frameKeyPoints.insert(it, EKeyPoint{frame, sound, position});
}

void ZRIAnimation::AddSoundKeyPoint(uint32_t sound, uint32_t frame, uint64_t position) {
  ZSLSectionHold lock(m_lock);
  auto it = Find(m_soundKeyPoints, sound);
  if (it == m_soundKeyPoints.end() || it->key != sound) m_soundKeyPoints.insert(it, EKeyPoint{sound, frame, position});
}

void ZRIAnimation::NoteFrameRead() {
  // The counter is the index of the frame still to come. With interval 10, reading frame 9 makes
  // it 10 and stores the present file position for frame 10. Callers must ascend from the record
  // first, or the position would lie inside it.
  const uint32_t next = ++m_nReadCounter;
  if (IsKeyFrame(next)) AddFrameKeyPoint(next, m_nSoundCounter, m_file.GetLargePosition());
}

// --- reading ---

void ZRIAnimation::ReadSoundBlock(uint64_t position, bool decode, uint32_t cutFrom) {
  uint8_t bytes[QMABlockHeader::kSize];
  if (m_file.Read(bytes, sizeof bytes) != sizeof bytes) return;
  QMABlockHeader h{};
  h.Load(bytes);
  // Taken before the counter moves, so the key is the block's first sample; the position is that
  // of the record's head, which lets SeekSound descend into it again.
  if (h.IsKeyBlock()) AddSoundKeyPoint(m_nSoundCounter, m_nReadCounter, position);
  const QMASoundInfo& s = m_file.m_soundInfo;
  const uint32_t start = m_nSoundCounter;
  // Advances even when the block is not decoded, because sound key points and cuts are measured in
  // samples from the start of the stream.
  m_nSoundCounter += h.sampleCount;
  if (!decode || !m_bSoundReady || !m_bSoundPlaying || m_pSoundDecoder == nullptr) return;
  // A block longer than any writer makes is dropped unread.
  if (h.sampleCount == 0 || h.sampleCount > kMaxSoundBlockSamples) return;
  // One sample across the channels: 16-bit stereo gives 4 bytes.
  const uint32_t frameBytes = (s.bitsPerSample / 8) * s.channelCount;
  const uint32_t bytesAll = frameBytes * h.sampleCount;
  // The check repeats the product in 64 bits, so a size that wrapped above is turned away before
  // it reaches the allocation.
  if (frameBytes == 0 || uint64_t{frameBytes} * h.sampleCount > UINT32_MAX) return;
  void* buffer = AllocateSoundBuffer(bytesAll);
  if (buffer == nullptr) return;
  // Blocks before the target are decoded all the same: the next block
  // codes against their tables and overlap.
  if (m_pSoundDecoder->DecodeSound(m_pSoundContext, h, buffer) != 0 || m_nSoundCounter <= cutFrom) {
    DeleteSoundBuffer(buffer);
    return;
  }
  // The target lies inside this block. With a start of 1000, 500 samples and a cut at 1200, the
  // first 200 samples are dropped and 300 are pushed.
  if (cutFrom > start) {
    const uint32_t skip = (cutFrom - start) * frameBytes;
    // The remainder needs a block of its own, because the receiver frees what it is given from its
    // first byte.
    void* rest = AllocateSoundBuffer(bytesAll - skip);
    if (rest) {
      std::memcpy(rest, static_cast<uint8_t*>(buffer) + skip, bytesAll - skip);
      PushSoundData(rest, bytesAll - skip);
    }
    DeleteSoundBuffer(buffer);
    return;
  }
  PushSoundData(buffer, bytesAll);
}

// Returns the next frame or palette record as a buffer the caller owns, or null at the end of the
// data. The loop is bounded, so a long run of other records also ends in null.
ZRIAnimation::EPreloadBuffer* ZRIAnimation::ReadNextRecord() {
  for (uint32_t i = 0; i < kMaxSkippedRecords; ++i) {
    const uint64_t position = m_file.GetLargePosition();
    if (m_file.DescendFile(nullptr) != ZSL_SUCCESS) return nullptr;
    const uint8_t* tag = m_file.GetRecordTag();
    const bool frame = SameTag(tag, kZRITagImageFrame) || SameTag(tag, kZRITagDiffFrame);
    if (frame || SameTag(tag, kZRITagPalette)) {
      const uint64_t length = m_file.GetLargeLength();
      EPreloadBuffer* b = new EPreloadBuffer;
      std::memcpy(b->tag, tag, 8);
      // For a palette this is the index of the frame that follows it, which SeekToKeyFrame uses to
      // match a palette to its key frame.
      b->frameIndex = m_nReadCounter;
      bool ok = length <= kMaxRecordBytes && b->Create(static_cast<uint32_t>(length)) == ZSL_SUCCESS;
      if (ok && length) {
        // Read in slices so a record that claims more than arrives costs
        // only what arrives.
        uint8_t slice[4096];
        uint64_t left = length;
        while (ok && left) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof slice));
          ok = m_file.Read(slice, n) == n && b->Write(slice, n) == n;
          left -= n;
        }
      }
      m_file.AscendFile();
      if (!ok) {
        delete b;
        // An unreadable frame still counts, or the later frames would get indexes one too low.
        if (frame) NoteFrameRead();
        continue;
      }
      b->Seek(0, ZSLFileObject::seekStart);
      if (frame) NoteFrameRead();
      return b;
    }
    if (SameTag(tag, kZRITagSoundStream)) ReadSoundBlock(position, true, m_nSoundCut);
    m_file.AscendFile();
  }
  return nullptr;
}

// Takes ownership of the buffer. The limit is not enforced here: a buffer beyond it is still
// queued, and only the room event is reset.
void ZRIAnimation::QueueBuffer(EPreloadBuffer* buffer) {
  ZSLSectionHold lock(m_lock);
  m_queue.push_back(buffer);
  m_queueNotEmpty.Set();
  if (m_queue.size() >= m_nPreloadLimit) m_queueHasRoom.Reset();
}

void ZRIAnimation::RefillQueue() {
  while (true) {
    ZSLSectionHold lock(m_lock);
    const bool full = m_queue.size() >= m_nPreloadLimit;
    // The file is read without the lock held; QueueBuffer takes it again for the insertion.
    lock.Unlock();
    if (full) return;
    EPreloadBuffer* b = ReadNextRecord();
    if (b == nullptr) return;
    QueueBuffer(b);
  }
}

bool ZRIAnimation::OnThread() const {
  return m_pThread != nullptr && m_pThread->GetThreadId() == platform::CurrentThreadId32();
}

// Bidirectional frames are stored ahead of the later reference they need, so that reference is
// pulled out from behind them. From B1 B2 P3 it takes P3 and sets the reorder count to 2; the next
// two takes then yield B1 and B2. The caller must hold m_lock.
ZRIAnimation::EPreloadBuffer* ZRIAnimation::TakeReference() {
  for (size_t i = 0; i < m_queue.size(); ++i) {
    if (Lossy() && GetFrameKind(m_queue[i]) == kindBidirectional) continue;
    EPreloadBuffer* b = m_queue[i];
    m_queue.erase(m_queue.begin() + static_cast<ptrdiff_t>(i));
    m_nReorderCount = static_cast<int32_t>(i);
    return b;
  }
  return nullptr;
}

ZRIAnimation::EPreloadBuffer* ZRIAnimation::TakeNextBuffer() {
  // Only the side that owns file reading may call ReadNextRecord: the preload thread if there is
  // one, otherwise the caller.
  const bool reading = m_pThread == nullptr || OnThread();
  // QueueBuffer and the key point methods lock again below this hold, so m_lock has to be
  // re-entrant on one thread.
  ZSLSectionHold lock(m_lock);
  if (reading && m_queue.size() < m_nPreloadLimit) {
    if (EPreloadBuffer* b = ReadNextRecord()) QueueBuffer(b);
  }
  EPreloadBuffer* taken = nullptr;
  // A count of 0 means the next reference must be found first, a positive count means that many
  // buffers come from the front, and -1, used for movies that are not lossy, keeps plain file
  // order.
  if (m_nReorderCount == 0) {
    while ((taken = TakeReference()) == nullptr) {
      if (reading) {
        EPreloadBuffer* b = ReadNextRecord();
        if (b == nullptr) break;
        QueueBuffer(b);
        continue;
      }
      // The thread has to read further: let it past the limit and wait,
      // with a time limit, until it queues more or ends.
      const size_t had = m_queue.size();
      m_queueHasRoom.Set();
      // The thread needs the lock to queue a buffer, so waiting with it held would stall both
      // sides.
      lock.Unlock();
      const platform::Handle handles[] = {m_pThread->GetHandle()};
      // With buffers present the not-empty event is already set and would not wait, so the
      // thread's handle alone gives a 1 ms pause. With an empty queue this is just a poll, and the
      // wait below does the waiting.
      bool ended = platform::WaitForAny(handles, 1, had == 0 ? 0 : 1, nullptr) == platform::WAIT_SIGNALLED;
      if (!ended && had == 0) {
        const platform::Handle both[] = {m_queueNotEmpty.GetHandle(), m_pThread->GetHandle()};
        size_t index = 0;
        ended = platform::WaitForAny(both, 2, 5, &index) == platform::WAIT_SIGNALLED && index == 1;
      }
      lock.Relock();
      // Reaching the end is final only if nothing was queued during the wait; otherwise the new
      // buffers are searched first.
      if (ended || (m_bEndReached && m_queue.size() == had)) break;
    }
  } else if (!m_queue.empty()) {
    taken = m_queue.front();
    m_queue.erase(m_queue.begin());
    if (m_nReorderCount > 0) --m_nReorderCount;
  } else if (m_pThread != nullptr && !reading) {
    // Wait for the thread's next buffer, or its end.
    while (m_queue.empty() && !m_bEndReached) {
      m_queueHasRoom.Set();
      lock.Unlock();
      const platform::Handle both[] = {m_queueNotEmpty.GetHandle(), m_pThread->GetHandle()};
      size_t index = 0;
      const bool ended = platform::WaitForAny(both, 2, 5, &index) == platform::WAIT_SIGNALLED && index == 1;
      lock.Relock();
      if (ended) break;
    }
    if (!m_queue.empty()) {
      taken = m_queue.front();
      m_queue.erase(m_queue.begin());
      if (m_nReorderCount > 0) --m_nReorderCount;
    }
  }
  // Brings both events back in line with the queue after the take.
  if (m_queue.empty()) m_queueNotEmpty.Reset();
  if (m_queue.size() < m_nPreloadLimit) {
    m_queueHasRoom.Set();
    if (reading) {
      // Replaces the buffer just taken, so an unthreaded queue stays filled during play.
      if (EPreloadBuffer* b = ReadNextRecord()) QueueBuffer(b);
    }
  }
  return taken;
}

void ZRIAnimation::EmptyQueue() {
  ZSLSectionHold lock(m_lock);
  for (EPreloadBuffer* b : m_queue) delete b;
  m_queue.clear();
  m_queueNotEmpty.Reset();
  m_queueHasRoom.Set();
}

// --- decoding ---

void ZRIAnimation::ApplyRecord(EPreloadBuffer* buffer) {
  if (!buffer->Is(kZRITagPalette) || m_buffers[0] == nullptr || m_buffers[0]->palette == nullptr) return;
  ZGL_IMAGE_INFO* first = m_buffers[0];
  // A short record changes only the first entries, 64 bytes being 16 of them, and a long one is
  // cut to the palette's size.
  const uint32_t bytes = std::min<uint32_t>(buffer->GetLength(), 4 * first->paletteCount);
  std::memcpy(first->palette, buffer->GetBuffer(), bytes);
  for (int i = 1; i < 5; ++i)
    if (m_buffers[i] && m_buffers[i]->palette && m_buffers[i]->paletteCount == first->paletteCount)
      std::memcpy(m_buffers[i]->palette, first->palette, 4 * size_t{first->paletteCount});
}

ZSLResult ZRIAnimation::DecodeFrame(EPreloadBuffer* buffer, uint32_t extraFlags) {
  const int32_t kind = GetFrameKind(buffer);
  if (kind == kindNone) {
    ApplyRecord(buffer);
    return ZSL_SUCCESS;
  }
  // extraFlags hold for this call alone, while the bits in m_nDecodeFlags last from frame to
  // frame.
  uint32_t flags = (extraFlags | (m_bLineOrder ? 1u : 0u)) | m_nDecodeFlags;
  uint32_t e;
  if (kind == kindKey) {
    // Buffers 0 and 1 take turns: m_nCurrentBuffer names the newest reference and the other holds
    // the older one, which the new frame overwrites.
    e = m_nCurrentBuffer ^ 1;
    m_nCurrentBuffer = e;
    flags &= ~kDifference;
    m_pImageDecoder->SetReferenceImages(nullptr, nullptr);
  } else if (kind == kindForward) {
    // Must come before the flip, while m_nCurrentBuffer still names the frame this one is coded
    // against.
    m_pImageDecoder->SetReferenceImages(m_buffers[m_nCurrentBuffer], nullptr);
    e = m_nCurrentBuffer ^ 1;
    m_nCurrentBuffer = e;
    flags |= kDifference;
  } else {
    // Passes the older reference first, then the newest. The result goes to buffer 2, so both
    // references survive for further bidirectional frames.
    m_pImageDecoder->SetReferenceImages(m_buffers[m_nCurrentBuffer ^ 1], m_buffers[m_nCurrentBuffer]);
    e = 2;
    flags |= kDifference;
  }
  ZGL_IMAGE_INFO* target = m_buffers[e];
  if (target == nullptr) return ZSL_FAILURE;
  // Reference 0 pairs with buffer 3 and reference 1 with buffer 4; a bidirectional frame uses its
  // own buffer 2. In a movie that is not lossy, 3 and 4 are null.
  const uint32_t interpolation = e == 0 ? 3 : e == 1 ? 4 : 2;
  m_pImageDecoder->SetInterpolationTarget(m_buffers[interpolation]);
  buffer->Seek(0, ZSLFileObject::seekStart);
  m_pImageContext->AttachFile(buffer);
  const int32_t result = m_pImageDecoder->DecodeImage(*target, m_pImageContext, flags);
  // The callers delete the buffer after this call, so the context must not keep it attached.
  m_pImageContext->AttachFile(nullptr);
  m_pImageDecoder->SetReferenceImages(nullptr, nullptr);
  if (m_buffers[interpolation] && m_pImageDecoder->HasInterpolationTarget())
    m_bufferFrame[interpolation] = static_cast<int32_t>(buffer->frameIndex);
  m_bufferFrame[e] = static_cast<int32_t>(buffer->frameIndex);
  if (kind == kindKey) m_nDecodeFlags &= ~(kDifference | kSkipping);
  return static_cast<ZSLResult>(static_cast<uint32_t>(result));
}

// Passes over skip frames and decodes the one after them, so AdvanceFrames(0) shows the next frame
// and going from 12 to 17 takes a skip of 4.
ZSLResult ZRIAnimation::AdvanceFrames(uint32_t skip) {
  if (m_pImageDecoder == nullptr) return ZSL_FAILURE;
  m_bRanOut = false;
  std::vector<EPreloadBuffer*> kept;
  for (uint32_t taken = 0; taken < skip;) {
    EPreloadBuffer* b = TakeNextBuffer();
    if (b == nullptr) break;
    const int32_t kind = GetFrameKind(b);
    if (kind == kindNone) {
      // Palettes take effect even while skipping and do not use up the skip count.
      ApplyRecord(b);
      delete b;
      continue;
    }
    ++taken;
    if (kind == kindBidirectional)
      delete b;  // nothing refers to it
    else
      kept.push_back(b);
  }
  EPreloadBuffer* target = nullptr;
  while ((target = TakeNextBuffer()) != nullptr && GetFrameKind(target) == kindNone) {
    ApplyRecord(target);
    delete target;
  }
  // The skip ran into the end with references kept: the last of them is
  // the last frame, decoded and shown like any target.
  const bool atEnd = target == nullptr && !kept.empty();
  // If 3 frames were to be skipped but only two references were left, the second of them becomes
  // the target.
  if (atEnd) {
    target = kept.back();
    kept.pop_back();
  }
  if (target == nullptr) {
    // A lossy movie shows one reference behind the newest decoded one:
    // at the end of the data that newest reference is the last frame,
    // still to be shown.
    const int32_t newest = m_bufferFrame[m_nCurrentBuffer];
    if (Lossy() && newest > static_cast<int32_t>(m_nCurrentFrame)) {
      m_nCurrentFrame = static_cast<uint32_t>(newest);
      return ZSL_SUCCESS;
    }
    m_bRanOut = true;
    const uint32_t count = GetFrameCount();
    m_nCurrentFrame = count ? count - 1 : 0;
    m_bufferFrame[m_nCurrentBuffer] = static_cast<int32_t>(m_nCurrentFrame);
    return ZSL_SUCCESS;
  }
  const int32_t targetKind = GetFrameKind(target);
  // A key frame needs no earlier picture, so the skipped references can go undecoded. A lossy
  // movie is left out because it shows one reference late.
  if (!Lossy() && targetKind == kindKey) {
    for (EPreloadBuffer* b : kept) delete b;
    kept.clear();
  }
  // kept.size() stands for no key frame found.
  size_t lastKey = kept.size();
  for (size_t i = 0; i < kept.size(); ++i)
    if (GetFrameKind(kept[i]) == kindKey) lastKey = i;
  // References before the last key frame can be dropped. The exception is a lossy bidirectional
  // target right after that key frame: in I P I B, the B also needs the P as its older reference,
  // so the whole chain is decoded.
  if (lastKey < kept.size()) {
    if (!Lossy()) {
      for (size_t i = 0; i < lastKey; ++i) delete kept[i];
      kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(lastKey));
    } else if (!(lastKey + 1 == kept.size() && targetKind == kindBidirectional)) {
      DecodeFrame(kept[lastKey], kSkipping);
      for (size_t i = 0; i <= lastKey; ++i) delete kept[i];
      kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(lastKey + 1));
    }
  }
  // Each remaining frame has to be decoded, as the next one is coded against it. The flag is set
  // inside the loop because decoding a key frame clears it.
  for (EPreloadBuffer* b : kept) {
    m_nDecodeFlags |= kSkipping;
    DecodeFrame(b, 0);
    delete b;
  }
  if (skip > 0) m_nDecodeFlags |= kSkipping;
  const ZSLResult result = DecodeFrame(target, 0);
  delete target;
  // Lossy references are decoded ahead of their turn, so a new one brings the older one on screen.
  // For I0 B1 B2 P3, decoding P3 shows 0, then B1 and B2 show 1 and 2, and the next reference
  // shows 3.
  int32_t shown;
  if (!Lossy() || atEnd)
    shown = m_bufferFrame[m_nCurrentBuffer];
  else if (targetKind == kindBidirectional)
    shown = m_bufferFrame[2];
  else
    shown = m_bufferFrame[m_nCurrentBuffer ^ 1];
  // Before the second reference has been decoded there is no older one.
  if (shown < 0) shown = m_bufferFrame[m_nCurrentBuffer];
  m_nCurrentFrame = shown < 0 ? 0 : static_cast<uint32_t>(shown);
  return result == ZSL_SUCCESS ? ZSL_SUCCESS : result;
}

// Leaves the next frame buffer, queued or read, at the given key frame. With a preload thread it
// must run on that thread, since it moves the file.
ZSLResult ZRIAnimation::SeekToKeyFrame(uint32_t frame) {
  m_nSoundCut = 0;
  ZSLSectionHold lock(m_lock);
  while (!m_queue.empty()) {
    EPreloadBuffer* b = m_queue.front();
    if (b->Is(kZRITagImageFrame) && b->frameIndex == frame) break;
    // A palette stored before the key frame belongs to it and would be lost with the discarded
    // buffers.
    if (b->Is(kZRITagPalette) && b->frameIndex == frame) ApplyRecord(b);
    delete b;
    m_queue.erase(m_queue.begin());
  }
  const bool empty = m_queue.empty();
  if (empty) {
    m_queueNotEmpty.Reset();
    m_queueHasRoom.Set();
  }
  lock.Unlock();
  // If the key frame was still queued, the file already stands behind the queued records and is
  // not moved.
  if (empty) {
    lock.Relock();
    auto it = Find(m_frameKeyPoints, frame);
    const bool found = it != m_frameKeyPoints.end() && it->key == frame;
    const EKeyPoint point = found ? *it : EKeyPoint{};
    lock.Unlock();
    if (found) {
      m_file.SeekLarge(static_cast<int64_t>(point.position), ZSLFileObject::seekStart);
      // Both counters must match the new position, because frame indexes and sound key points are
      // derived from them.
      m_nReadCounter = frame;
      m_nSoundCounter = point.other;
    } else {
      // Forward over the records, noting key points; the scan wraps to the
      // start once and gives up when it comes round again.
      bool wrapped = false;
      while (m_nReadCounter != frame) {
        const uint64_t position = m_file.GetLargePosition();
        if (m_file.DescendFile(nullptr) != ZSL_SUCCESS) {
          if (wrapped) return ZSL_FAILURE;
          wrapped = true;
          m_nReadCounter = 0;
          m_nSoundCounter = 0;
          m_file.SeekLarge(0, ZSLFileObject::seekStart);
          continue;
        }
        const uint8_t* tag = m_file.GetRecordTag();
        if (SameTag(tag, kZRITagImageFrame) || SameTag(tag, kZRITagDiffFrame)) {
          m_file.AscendFile();
          NoteFrameRead();
          continue;
        }
        // The block header alone is read, to keep the sample counter right during the scan.
        if (SameTag(tag, kZRITagSoundStream)) ReadSoundBlock(position, false, 0);
        m_file.AscendFile();
      }
    }
  }
  // A lossy movie needs its first reference decoded ahead: the following AdvanceFrames(0) decodes
  // the second one and shows this key frame.
  if (Lossy()) {
    m_nReorderCount = 0;
    EPreloadBuffer* key = TakeNextBuffer();
    if (key == nullptr) return ZSL_FAILURE;
    DecodeFrame(key, 0);
    delete key;
  }
  return ZSL_SUCCESS;
}

// --- the preload thread ---

ZSLResult ZRIAnimation::PostSeek(uint32_t message, uint32_t value) {
  // The thread gets a pointer to this local event, so the wait below has no time limit and ends
  // only when the event is set or the thread has ended.
  ZSLEventObject done;
  if (done.CreateManualEvent(0) != ZSL_SUCCESS) return ZSL_FAILURE;
  // Failure is preset; the thread stores its own result before it sets the event.
  m_nPostedResult = ZSL_FAILURE;
  if (!m_pThread->PostThreadMessage(message, value, reinterpret_cast<intptr_t>(&done))) return ZSL_FAILURE;
  const platform::Handle both[] = {done.GetHandle(), m_pThread->GetHandle()};
  size_t index = 2;
  if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED || index != 0)
    return ZSL_FAILURE;
  return m_nPostedResult;
}

uint32_t ZRIAnimation::PreloadThreadProc(ZSLThread*, uintptr_t value) {
  auto* self = reinterpret_cast<ZRIAnimation*>(value);
  // A thread message can only be posted to a thread with a message queue, so the queue must exist
  // before m_bThreadStarted lets Open post the first seek.
  platform::EnsureMessageQueue();
  self->m_nReadCounter = 0;
  self->m_nSoundCounter = 0;
  self->AddFrameKeyPoint(0, 0, self->m_file.GetLargePosition());
  self->m_bThreadStarted = true;
  self->m_queueHasRoom.Set();
  EPreloadBuffer* held = nullptr;
  uint64_t heldPosition = 0;
  uint32_t heldCounter = 0, heldSound = 0;
  for (;;) {
    // One record is read ahead and held outside the queue, along with the position and counters
    // from before it, so that it can be given back.
    if (held == nullptr && !self->m_bEndReached) {
      heldCounter = self->m_nReadCounter;
      heldSound = self->m_nSoundCounter;
      heldPosition = self->m_file.GetLargePosition();
      held = self->ReadNextRecord();
      if (held == nullptr) self->m_bEndReached = true;
    }
    const platform::Handle room[] = {self->m_queueHasRoom.GetHandle()};
    size_t index = 1;
    // The wait is kept short, 5 ms with a record in hand and 20 ms without, and both the room
    // event and the messages are checked afterwards whatever ended it.
    platform::WaitForAnyOrMessage(room, held ? 1 : 0, held ? 5 : 20, &index);
    if (held && platform::IsEventSet(room[0])) {
      self->QueueBuffer(held);
      held = nullptr;
    }
    platform::ThreadMessage message;
    while (platform::PeekMessage(&message, nullptr, 0, 0, true)) {
      auto* done = reinterpret_cast<ZSLEventObject*>(message.lParam);
      if (message.message == kQuitMessage || message.message == platform::WM_QUIT) {
        // The held record is not in the queue, so Close would not release it.
        delete held;
        return 0;
      }
      if (message.message == kSeekMessage) {
        // The file is set back to before the held record. If the key frame is found in the queue,
        // reading then continues with this record instead of losing it.
        if (held) {
          self->m_file.SeekLarge(static_cast<int64_t>(heldPosition), ZSLFileObject::seekStart);
          // Put back with the record: its frame and the sound before it.
          self->m_nReadCounter = heldCounter;
          self->m_nSoundCounter = heldSound;
          delete held;
          held = nullptr;
        }
        // A seek can make records available again after the end was reached.
        self->m_bEndReached = false;
        self->m_nPostedResult = self->SeekToKeyFrame(static_cast<uint32_t>(message.wParam));
        if (done) done->Set();
      } else if (message.message == kSoundMessage) {
        self->m_bEndReached = false;
        self->m_bSoundPlaying = true;
        self->SeekSound(static_cast<uint32_t>(message.wParam));
        self->m_nPostedResult = ZSL_SUCCESS;
        if (done) done->Set();
      }
    }
  }
}

// --- open and close ---

ZSLResult ZRIAnimation::Open(ZSLFileObject* source, int32_t preloadCount, uint32_t flags) {
  // Opening again starts from a clean state. Later failures return with some members already
  // created; the next Close releases them.
  Close();
  if (source == nullptr || m_file.Open(source, 2) != ZSL_SUCCESS || !(m_file.m_dwReadFlags & ZRIFile::readImageInfo))
    return Message(kFileOpenFailed);
  const ZRIImageInfo& image = m_file.m_imageInfo;
  m_pImageDecoder = CreateImageDecoder();
  if (m_pImageDecoder == nullptr || m_pImageDecoder->Initialize(image) != 0) return Message(kDecoderFailed);
  m_pImageContext = new KolmoDecodeContext;

  m_bSoundReady = false;
  if (m_file.m_dwReadFlags & ZRIFile::readSoundInfo) {
    m_pSoundDecoder = CreateSoundDecoder();
    if (m_pSoundDecoder && m_pSoundDecoder->Initialize(m_file.m_soundInfo) == 0) {
      m_pSoundContext = new KolmoDecodeContext;
      // Sound is decoded straight from the movie file, at the point where ReadSoundBlock has just
      // read the block header.
      m_pSoundContext->AttachFile(&m_file);
      const QMASoundInfo& s = m_file.m_soundInfo;
      if (OpenSoundDevice(s.channelCount, s.samplesPerSecond, s.bitsPerSample)) m_bSoundReady = true;
    }
  }
  m_nDecodeFlags = flags;
  m_bLineOrder = (flags & 1) != 0;

  // A lossy movie uses two references, one bidirectional picture and two interpolation targets;
  // other movies need just the two alternating buffers.
  const uint32_t buffers = Lossy() ? 5 : 2;
  const int32_t height = image.height < 0 ? -image.height : image.height;
  // 24-bit movies are decoded into 32-bit pixels.
  const uint32_t depth = image.bitsPerPixel == 24 ? 32 : image.bitsPerPixel;
  for (uint32_t i = 0; i < buffers; ++i) {
    m_buffers[i] = CreateImageBuffer(image.formatType, image.width, height, depth);
    if (m_buffers[i] == nullptr) return ZSL_FAILURE;
  }
  for (int32_t& f : m_bufferFrame) f = -1;

  // Widened first, because negating the smallest 32-bit value would overflow.
  const int64_t a = preloadCount;
  // The sign selects the mode and the size is the queue limit: 8 preloads on a thread, -8 queues 8
  // buffers without one, and 0 uses the default limit, also without one.
  const int64_t limit = a >= 1 ? a : a < 0 ? -a : kDefaultPreload;
  if (limit > kMaxPreload) return ZSL_FAILURE;
  m_nPreloadLimit = static_cast<uint32_t>(limit);
  // No more key points than the file holds records.
  const uint64_t records = m_file.GetLargeLength() / kSmallestRecord + 1;
  // The frame count comes from the file, so the reservation is also bounded by what the file
  // length could hold.
  const size_t reserve = static_cast<size_t>(std::min<uint64_t>(GetFrameCount(), records));
  m_queue.reserve(m_nPreloadLimit);
  m_frameKeyPoints.reserve(std::min<size_t>(reserve, 1u << 16));
  m_soundKeyPoints.reserve(std::min<size_t>(reserve, 1u << 16));

  if (m_queueNotEmpty.CreateManualEvent(0) != ZSL_SUCCESS || m_queueHasRoom.CreateManualEvent(0) != ZSL_SUCCESS)
    return ZSL_FAILURE;
  m_nCurrentFrame = 0;
  m_nCurrentBuffer = 0;
  m_nReorderCount = Lossy() ? 0 : -1;
  m_bEndReached = false;

  if (preloadCount < 1) {
    m_nReadCounter = 0;
    m_nSoundCounter = 0;
    AddFrameKeyPoint(0, 0, m_file.GetLargePosition());
    RefillQueue();
  } else {
    m_bThreadStarted = false;
    m_pThread = new PreloadThread;
    if (m_pThread->Begin(0, 0, &PreloadThreadProc, reinterpret_cast<uintptr_t>(this)) != ZSL_SUCCESS) {
      delete m_pThread;
      m_pThread = nullptr;
      return ZSL_FAILURE;
    }
    // The start signal: the thread may fill the queue (and reset the
    // event) before this side looks, so the flag decides.
    const platform::Handle both[] = {m_queueHasRoom.GetHandle(), m_pThread->GetHandle()};
    while (!m_bThreadStarted) {
      size_t index = 2;
      // Index 1 means the thread ended before it signalled its start.
      if (platform::WaitForAny(both, 2, 1, &index) == platform::WAIT_SIGNALLED && index == 1) return ZSL_FAILURE;
    }
    // Give the thread a moment to fill the queue.
    const uint32_t start = platform::TickCount();
    // The room event is reset once the queue is full, which ends the loop. The unsigned tick
    // difference stays right when the counter wraps.
    while (m_queueHasRoom.Wait(0) == ZSL_SUCCESS && !m_bEndReached && platform::TickCount() - start < 500)
      platform::Sleep(1);
  }
  return SeekToBeginning() == ZSL_SUCCESS ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZRIAnimation::SeekToBeginning() {
  if (m_pThread) {
    if (PostSeek(kSeekMessage, 0) != ZSL_SUCCESS) return ZSL_FAILURE;
  } else {
    if (SeekToKeyFrame(0) != ZSL_SUCCESS) return ZSL_FAILURE;
    // Reading goes on from where the seek left the file, so the queue can only be refilled after
    // it.
    RefillQueue();
  }
  return AdvanceFrames(0);
}

ZSLResult ZRIAnimation::SeekToFrame(uint32_t frame) {
  if (m_pImageDecoder == nullptr) return ZSL_FAILURE;
  const uint32_t count = GetFrameCount();
  // A target at or past the end is the last frame.
  if (count != 0 && frame >= count) frame = count - 1;
  const uint32_t c = m_nCurrentFrame;
  const uint32_t interval = GetKeyFrameInterval();
  if (frame == c) return ZSL_SUCCESS;
  // Inside one key frame interval it is enough to go forward. With interval 10, 12 to 17 advances
  // directly, while 17 to 23 goes through key frame 20.
  if (frame > c && (interval == 0 || frame / interval == c / interval)) return AdvanceFrames(frame - c - 1);
  // Playing does not resume after such a seek; PlaySound has to be called again.
  if (m_bSoundPlaying) {
    StopSound();
    m_bSoundPlaying = false;
  }
  const uint32_t k = interval ? frame - frame % interval : 0;
  const ZSLResult seek = m_pThread ? PostSeek(kSeekMessage, k) : SeekToKeyFrame(k);
  if (seek != ZSL_SUCCESS) return ZSL_FAILURE;
  if (!m_pThread) RefillQueue();
  // Decodes the key frame itself; the next call covers the rest. For frame 23 with key frame 20 it
  // skips 2 and shows 23.
  if (AdvanceFrames(0) != ZSL_SUCCESS) return ZSL_FAILURE;
  if (k < frame && AdvanceFrames(frame - k - 1) != ZSL_SUCCESS) return ZSL_FAILURE;
  return ZSL_SUCCESS;
}

void ZRIAnimation::SeekSound(uint32_t frame) {
  if (!m_bSoundReady || !m_bSoundPlaying) return;
  // The frame's start in samples: 2000 ms at 44100 samples a second gives 88200.
  const uint32_t s =
      static_cast<uint32_t>(uint64_t{FrameToTime(frame)} * m_file.m_soundInfo.samplesPerSecond / 1000);
  // Blocks not yet read may still lie before the target: reading ahead cuts them too.
  m_nSoundCut = s;
  ZSLSectionHold lock(m_lock);
  auto it = Find(m_soundKeyPoints, s);
  if (it == m_soundKeyPoints.end() || it->key != s) {
    if (it == m_soundKeyPoints.begin()) return;  // no key sound block read before the target yet
    // The search gave the first key point after the target, so the one before it is the nearest
    // block where decoding can start.
    --it;
  }
  const EKeyPoint point = *it;
  lock.Unlock();
  // Records up to this position have been read before. The sound in them is decoded again, but
  // their frames are not queued a second time.
  const uint64_t back = m_file.GetLargePosition();
  const uint32_t frames = m_nReadCounter, sound = m_nSoundCounter;
  m_nSoundCounter = point.key;
  m_nReadCounter = point.other;
  m_file.SeekLarge(static_cast<int64_t>(point.position), ZSLFileObject::seekStart);
  while (m_file.GetLargePosition() < back) {
    const uint64_t position = m_file.GetLargePosition();
    if (m_file.DescendFile(nullptr) != ZSL_SUCCESS) break;
    const uint8_t* tag = m_file.GetRecordTag();
    const bool frameRecord = SameTag(tag, kZRITagImageFrame) || SameTag(tag, kZRITagDiffFrame);
    if (SameTag(tag, kZRITagSoundStream)) ReadSoundBlock(position, true, s);
    m_file.AscendFile();
    // Keeps the frame counter right for key points noted on the way; frames already listed are not
    // added twice.
    if (frameRecord) NoteFrameRead();
  }
  // Reading goes on where it was.
  m_file.SeekLarge(static_cast<int64_t>(back), ZSLFileObject::seekStart);
  m_nReadCounter = frames;
  m_nSoundCounter = sound;
}

void ZRIAnimation::Close() {
  if (m_pThread) {
    // The thread uses the file, the queue and the sound decoder, so it must have ended before they
    // are released.
    m_pThread->PostThreadMessage(kQuitMessage, 0, 0);
    m_pThread->WaitForExit(ZSL_INFINITE, nullptr);
    delete m_pThread;
    m_pThread = nullptr;
  }
  ZSLSectionHold lock(m_lock);
  for (EPreloadBuffer* b : m_queue) delete b;
  m_queue.clear();
  m_frameKeyPoints.clear();
  m_soundKeyPoints.clear();
  lock.Unlock();
  m_queueNotEmpty.Close();
  m_queueHasRoom.Close();
  for (uint32_t i = 0; i < 5; ++i) {
    DeleteImageBuffer(m_buffers[i]);
    // Members are reset as they are released, so Close can run again, as it does from Open and the
    // destructor.
    m_buffers[i] = nullptr;
    m_bufferFrame[i] = -1;
  }
  if (m_pImageDecoder) m_pImageDecoder->Delete();
  delete m_pImageDecoder;
  m_pImageDecoder = nullptr;
  if (m_pSoundDecoder) m_pSoundDecoder->Delete();
  delete m_pSoundDecoder;
  m_pSoundDecoder = nullptr;
  delete m_pImageContext;
  m_pImageContext = nullptr;
  delete m_pSoundContext;
  m_pSoundContext = nullptr;
  if (m_bSoundReady) CloseSoundDevice();
  m_bSoundReady = false;
  m_bSoundPlaying = false;
  m_bEndReached = false;
  m_nCurrentFrame = 0;
  m_nCurrentBuffer = 0;
  m_nPreloadLimit = 0;
  // Closed last, since the sound context released above was attached to this file.
  m_file.Close();
}
