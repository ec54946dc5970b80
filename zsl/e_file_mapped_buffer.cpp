/*
 * Gives random access to a source file object through pages of memory, loaded on first use;
 * without a source the pages themselves are the storage. Reads, writes and direct buffers get
 * their pages from AccessPage, which may have EvictOne unload another page to make room. Changed
 * pages reach the source on eviction, Attach, Detach or destruction, not during Write. For direct
 * access, GetReadBuffer or GetWriteBuffer opens the single current access, CommitBuffer reports
 * how much was written and ReleaseBuffer ends it.
 */
#include "zsl/e_file_mapped_buffer.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/virtual_memory.h"

ZSL_IMPLEMENT_CLASS(EFileMappedBuffer)

namespace {
// Commits that fail with no page left to evict are retried this often (1 ms
// apart) before the access gives up, so a machine out of memory ends the
// read or write early instead of hanging.
constexpr int kBareCommitRetries = 100;
}  // namespace

EFileMappedBuffer::EFileMappedBuffer() { m_nOpenFlags = modeRead | modeWrite; }

// Changed pages are written here, so the source must still be usable at this point.
EFileMappedBuffer::~EFileMappedBuffer() { DropPages(true); }

bool EFileMappedBuffer::IsPageLoaded(uint64_t page) const {
  auto it = m_pages.find(page);
  return it != m_pages.end() && it->second.bLoaded;
}

// Frees the memory without saving it; callers that need the contents run WriteBack first. The map
// entry itself stays.
void EFileMappedBuffer::ReleasePage(BUFFER& buffer) {
  if (buffer.pMemory) {
    platform::ReleaseMemory(buffer.pMemory, kPageSize);
    --m_nLoadedPages;
  }
  buffer.pMemory = nullptr;
  buffer.bLoaded = 0;
  buffer.bDirty = 0;
}

void EFileMappedBuffer::WriteBack(uint64_t page, BUFFER& buffer) {
  if (!buffer.bDirty || !m_pSource) return;
  uint64_t start = page << kPageShift;
  if (start < m_nLength) {
    uint64_t rest = m_nLength - start;
    // The last page is cut at the length: if the data ends 100 bytes into the page, 100 bytes are
    // written and the source does not grow to a page boundary.
    uint32_t n = rest < kPageSize ? static_cast<uint32_t>(rest) : kPageSize;
    if (m_pSource->SeekLarge(static_cast<int64_t>(start), seekStart) == start) m_pSource->Write(buffer.pMemory, n);
  }
  buffer.bDirty = 0;
}

void EFileMappedBuffer::DropPages(bool writeBack) {
  // The open access may point into a page that is about to be freed, so it ends first.
  ReleaseBuffer();
  for (auto& [page, buffer] : m_pages) {
    if (writeBack && buffer.bLoaded) WriteBack(page, buffer);
    ReleasePage(buffer);
  }
  m_pages.clear();
}

bool EFileMappedBuffer::EvictOne() {
  // Without a source the pages hold the only copy of the data and must stay.
  if (!m_pSource) return false;
  BUFFER* clean = nullptr;
  BUFFER* dirty = nullptr;
  uint64_t cleanPage = 0, dirtyPage = 0;
  uint32_t cleanAge = 0, dirtyAge = 0;
  // Pages are visited in ascending order, so ">=" lets the higher page
  // number win a tie.
  for (auto& [page, buffer] : m_pages) {
    if (!buffer.bLoaded) continue;
    // The unsigned difference stays right when the counter wraps: last use 0xFFFFFFFE and counter
    // 1 give age 3.
    uint32_t age = m_nUseCounter - buffer.nLastUse;
    if (!buffer.bDirty) {
      if (!clean || age >= cleanAge) clean = &buffer, cleanPage = page, cleanAge = age;
    } else if (!dirty || age >= dirtyAge) {
      dirty = &buffer, dirtyPage = page, dirtyAge = age;
    }
  }
  // A clean page goes first even if a dirty one is older, since dropping it costs no write.
  BUFFER* victim = clean ? clean : dirty;
  if (!victim) return false;
  WriteBack(clean ? cleanPage : dirtyPage, *victim);
  ReleasePage(*victim);
  return true;
}

EFileMappedBuffer::BUFFER* EFileMappedBuffer::AccessPage(uint64_t page) {
  // Adds an unloaded entry for a new page. The reference survives EvictOne below, which unloads
  // entries but does not erase them.
  BUFFER& buffer = m_pages[page];
  buffer.nLastUse = ++m_nUseCounter;
  if (buffer.bLoaded) return &buffer;
  if (m_pSource) {
    // A limit of 0 means no limit.
    if (m_nPageLimit && m_nLoadedPages >= m_nPageLimit) EvictOne();
    int bare = 0;
    while (!(buffer.pMemory = static_cast<uint8_t*>(platform::CommitMemory(kPageSize)))) {
      // Rounds that evict a page are not counted; the 101st round with nothing to evict gives up.
      if (!EvictOne() && ++bare > kBareCommitRetries) return nullptr;
      platform::Sleep(1);
    }
    uint64_t start = page << kPageShift;
    if (m_pSource->SeekLarge(static_cast<int64_t>(start), seekStart) == start) m_pSource->Read(buffer.pMemory, kPageSize);
  } else {
    buffer.pMemory = static_cast<uint8_t*>(platform::CommitMemory(kPageSize));
    if (!buffer.pMemory) return nullptr;
  }
  // Set only once memory is there, so an entry whose commit failed is tried again on the next
  // access.
  buffer.bLoaded = 1;
  ++m_nLoadedPages;
  return &buffer;
}

uint32_t EFileMappedBuffer::ReadAt(uint64_t position, uint8_t* out, uint32_t bytes) {
  if (position >= m_nLength) return 0;
  // Comparing with the remainder avoids overflow in position + bytes.
  if (bytes > m_nLength - position) bytes = static_cast<uint32_t>(m_nLength - position);
  uint32_t done = 0;
  while (done < bytes) {
    uint64_t at = position + done;
    BUFFER* page = AccessPage(at >> kPageShift);
    if (!page) break;
    uint32_t offset = static_cast<uint32_t>(at & (kPageSize - 1));
    // Each round stops at the page end: 100 bytes starting 30 before it are copied as 30, then 70.
    uint32_t n = kPageSize - offset < bytes - done ? kPageSize - offset : bytes - done;
    std::memcpy(out + done, page->pMemory + offset, n);
    done += n;
  }
  return done;
}

uint32_t EFileMappedBuffer::WriteAt(uint64_t position, const uint8_t* data, uint32_t bytes) {
  uint32_t done = 0;
  while (done < bytes) {
    uint64_t at = position + done;
    BUFFER* page = AccessPage(at >> kPageShift);
    if (!page) break;
    uint32_t offset = static_cast<uint32_t>(at & (kPageSize - 1));
    uint32_t n = kPageSize - offset < bytes - done ? kPageSize - offset : bytes - done;
    std::memcpy(page->pMemory + offset, data + done, n);
    page->bDirty = 1;
    done += n;
    // The length must grow before the next AccessPage, which may evict this page: WriteBack saves
    // nothing beyond m_nLength.
    if (at + n > m_nLength) m_nLength = at + n;
  }
  return done;
}

uint32_t EFileMappedBuffer::Read(void* buffer, uint32_t bytes) {
  uint32_t n = ReadAt(m_nPosition, static_cast<uint8_t*>(buffer), bytes);
  m_nPosition += n;
  return n;
}

uint32_t EFileMappedBuffer::Write(const void* buffer, uint32_t bytes) {
  // Keeps the position within int64_t, which SeekLarge casts it to; a write that would pass the
  // limit stores nothing.
  if (m_nPosition > static_cast<uint64_t>(INT64_MAX) - bytes) return 0;
  uint32_t n = WriteAt(m_nPosition, static_cast<const uint8_t*>(buffer), bytes);
  m_nPosition += n;
  return n;
}

uint32_t EFileMappedBuffer::GetLength() { return m_nLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_nLength); }

uint32_t EFileMappedBuffer::GetPosition() {
  return m_nPosition > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_nPosition);
}

uint32_t EFileMappedBuffer::Seek(int32_t distance, int32_t origin) {
  SeekLarge(distance, origin);
  // Only the returned value is capped at 32 bits; the position keeps all 64.
  return GetPosition();
}

uint64_t EFileMappedBuffer::SeekLarge(int64_t distance, int32_t origin) {
  int64_t base = origin == seekCurrent ? static_cast<int64_t>(m_nPosition)
                 : origin == seekEnd   ? static_cast<int64_t>(m_nLength)
                                       : 0;
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) target = distance < 0 ? 0 : INT64_MAX;
  // Targets before the start become 0: position 10 and distance -25 give -15, then 0. A target
  // past the end is kept and the length stays as it is.
  m_nPosition = target < 0 ? 0 : static_cast<uint64_t>(target);
  return m_nPosition;
}

ZSLResult EFileMappedBuffer::SetEndOfFile() {
  m_nLength = m_nPosition;
  uint64_t keep = m_nPosition >> kPageShift;
  // Pages above the one holding the new end are dropped without being written, as they lie wholly
  // behind it.
  for (auto it = m_pages.upper_bound(keep); it != m_pages.end();) {
    ReleasePage(it->second);
    it = m_pages.erase(it);
  }
  if (!m_pSource) return ZSL_SUCCESS;
  // SetEndOfFile takes no length, so the source is moved to the new end first.
  m_pSource->SeekLarge(static_cast<int64_t>(m_nPosition), seekStart);
  return m_pSource->SetEndOfFile();
}

ZSLFileObject* EFileMappedBuffer::Duplicate() {
  EFileMappedBuffer* copy = new EFileMappedBuffer;
  // The copy shares the source but has its own pages and starts at position 0.
  if (m_pSource) copy->Attach(m_pSource);
  return copy;
}

ZSLResult EFileMappedBuffer::Attach(ZSLFileObject* source) {
  // Must run before m_pSource changes, so that old pages go to the old source.
  DropPages(true);
  m_pSource = source;
  m_nLength = source ? source->GetLargeLength() : 0;
  m_nPosition = 0;
  // Attaching removes the page limit, so a limit has to be set afterwards.
  m_nPageLimit = 0;
  return ZSL_SUCCESS;
}

void EFileMappedBuffer::Detach() {
  DropPages(true);
  m_pSource = nullptr;
  m_nLength = 0;
  m_nPosition = 0;
}

uint8_t* EFileMappedBuffer::GetReadBuffer(uint64_t position, uint32_t& size) {
  ReleaseBuffer();
  if (position >= m_nLength) {
    size = 0;
    return nullptr;
  }
  if (size > m_nLength - position) size = static_cast<uint32_t>(m_nLength - position);
  m_nAccessPosition = position;
  m_nAccessSize = size;
  if (size == 0) return nullptr;
  // The -1 gives the page of the last byte, so a range ending exactly on a page boundary still
  // counts as one page.
  uint64_t first = position >> kPageShift, last = (position + size - 1) >> kPageShift;
  if (first == last) {
    BUFFER* page = AccessPage(first);
    if (!page) {
      size = 0;
      return nullptr;
    }
    // A range within one page is handed out in place, and the pointer holds only while that page
    // stays loaded. A longer range is copied to m_scratch, because pages are not adjacent in
    // memory.
    m_access = accessReadPage;
    m_pAccessPointer = page->pMemory + (position & (kPageSize - 1));
    return m_pAccessPointer;
  }
  uint8_t* room = m_scratch.PutBuffer(size);
  uint32_t copied = ReadAt(position, room, size);
  m_scratch.Flush(copied);
  size = copied;
  m_access = accessReadCopy;
  m_pAccessPointer = m_scratch.GetBuffer(copied).pBuffer;
  return m_pAccessPointer;
}

uint8_t* EFileMappedBuffer::GetWriteBuffer(uint64_t position, uint32_t size) {
  ReleaseBuffer();
  if (size == 0 || position > static_cast<uint64_t>(INT64_MAX) - size) return nullptr;
  m_nAccessPosition = position;
  m_nAccessSize = size;
  uint64_t first = position >> kPageShift, last = (position + size - 1) >> kPageShift;
  if (first == last) {
    BUFFER* page = AccessPage(first);
    if (!page) return nullptr;
    page->bDirty = 1;
    m_access = accessWritePage;
    m_pAccessPointer = page->pMemory + (position & (kPageSize - 1));
    return m_pAccessPointer;
  }
  m_access = accessWriteCopy;
  m_pAccessPointer = m_scratch.PutBuffer(size);
  // Unlike the one-page case, the room does not show the present contents: bytes the caller
  // commits without setting them are stored as zeros.
  std::memset(m_pAccessPointer, 0, size);
  return m_pAccessPointer;
}

void EFileMappedBuffer::CommitBuffer(uint32_t n) {
  if (n > m_nAccessSize) n = m_nAccessSize;
  if (m_access == accessWritePage) {
    // The page may have been evicted by another access since; mark it again.
    auto it = m_pages.find(m_nAccessPosition >> kPageShift);
    if (it == m_pages.end() || !it->second.bLoaded || !n) return;
    it->second.bDirty = 1;
    if (m_nAccessPosition + n > m_nLength) m_nLength = m_nAccessPosition + n;
  } else if (m_access == accessWriteCopy) {
    WriteAt(m_nAccessPosition, m_pAccessPointer, n);
  }
}

// Commits nothing: a scratch write not passed to CommitBuffer is lost, while changes made in place
// are already in their page.
void EFileMappedBuffer::ReleaseBuffer() {
  m_access = accessNone;
  m_pAccessPointer = nullptr;
  m_nAccessSize = 0;
  m_scratch.Clear();
}
