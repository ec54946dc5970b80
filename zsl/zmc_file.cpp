/*
 * Wraps a file object as a container of nested records and bounds reads by the innermost open one.
 * Open pushes the root, DescendFile pushes a record inside the current one, AscendFile finishes
 * and pops the innermost, and Close ascends until none is left. No position is stored: it is
 * worked out from where the source stands, so moving the source from outside moves the record
 * position too. When writing, a head goes out with length 0 and gets its real length on ascent, so
 * the source must be able to seek back.
 */
#include "zsl/zmc_file.h"

#include <cstring>

#include "zsl/zsl_bytes.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(ZMCFile)

namespace {

// Shared by the whole process: SetFileHeader stamps it and Open compares against it, so a change
// through SetFileSignature affects headers made and containers opened afterwards.
uint8_t s_signature[8] = {'Z', 'e', 'l', 't', 'o', 0x1A, 0x00, 0x00};

struct KindDescription {
  uint32_t kind;
  const char* text;
};
const KindDescription kDescriptions[] = {
    {ZMC_KIND_KOLMO_ARCHIVE, "Kolmo-Archive file"},
    {ZMC_KIND_RASTERIZED_IMAGE, "Zelto Rasterized Image format"},
    {ZMC_KIND_SURFACE_ATTRIBUTE, "ZGL-3D surface attribute file"},
    {ZMC_KIND_MODEL_OBJECT, "ZGL-3D model object file"},
};
const char kUndefinedDescription[] = "undefined ZMC file";

// How many description characters SetFileHeader copies; those past byte 47
// are overwritten by the root head at close.
constexpr size_t kDescriptionCopy = 41;

}  // namespace

ZMCFile::ZMCFile() = default;

ZMCFile::~ZMCFile() { Close(); }

void ZMCFile::GetFileSignature(void* signature) { memcpy(signature, s_signature, sizeof(s_signature)); }
void ZMCFile::SetFileSignature(const void* signature) { memcpy(s_signature, signature, sizeof(s_signature)); }

void ZMCFile::SetFileHeader(void* header, uint32_t kind, const char* description) {
  uint8_t* h = static_cast<uint8_t*>(header);
  memcpy(h, s_signature, 8);
  zslStore32(h + 8, kind);
  zslStore32(h + 12, 0);
  if (!description) {
    description = kUndefinedDescription;
    for (const KindDescription& d : kDescriptions)
      if (d.kind == kind) description = d.text;
  }
  size_t n = strnlen(description, kDescriptionCopy);
  memcpy(h + 16, description, n);
  memset(h + 16 + n, 0, ZMC_HEADER_SIZE - 16 - n);
}

uint32_t ZMCFile::GetRecordDepth() const {
  uint32_t depth = 0;
  for (RECORD* r = m_pRecord; r; r = r->pParent) ++depth;
  return depth;
}

ZMCFile::RECORD* ZMCFile::PushRecord(uint32_t writing, uint64_t dataStart, const uint8_t* tag, uint64_t length) {
  RECORD* r = static_cast<RECORD*>(zslHeapAllocate(nullptr, sizeof(RECORD), 0));
  if (!r) return nullptr;
  r->pParent = m_pRecord;
  r->writing = writing;
  r->dataStart = dataStart;
  if (tag) memcpy(r->tag, tag, 8);
  else memset(r->tag, 0, 8);
  r->length = length;
  m_pRecord = r;
  return r;
}

void ZMCFile::PopRecord() {
  RECORD* r = m_pRecord;
  if (!r) return;
  m_pRecord = r->pParent;
  zslHeapFree(nullptr, r, 0);
}

uint64_t ZMCFile::RecordPosition() const {
  if (!m_pRecord || !m_pSource) return 0;
  uint64_t at = m_pSource->GetLargePosition();
  return at > m_pRecord->dataStart ? at - m_pRecord->dataStart : 0;
}

ZSLResult ZMCFile::Open(ZSLFileObject* source, const void* header) {
  Close();
  if (!source) return ZSL_FAILURE;
  m_pSource = source;
  m_nOpenFlags = source->GetOpenFlags();
  if ((m_nOpenFlags & modeCreate) && header) {
    memcpy(m_header, header, ZMC_HEADER_SIZE);
    if (source->Write(m_header, ZMC_HEADER_SIZE) == ZMC_HEADER_SIZE &&
        PushRecord(1, source->GetLargePosition(), nullptr, 0))
      return ZSL_SUCCESS;
  } else {
    // Without modeCreate, Write keeps to the record's length, even if the source was opened for
    // creation but no header was given.
    m_nOpenFlags &= ~modeCreate;
    if (source->Read(m_header, ZMC_HEADER_SIZE) == ZMC_HEADER_SIZE && zslLoad32(m_header + 12) == 0 &&
        memcmp(m_header, s_signature, 8) == 0) {
      // The root takes what follows the header: a 1000-byte source opened at 0 gives start 64 and
      // length 936.
      uint64_t start = source->GetLargePosition(), length = source->GetLargeLength();
      if (PushRecord(0, start, nullptr, length > start ? length - start : 0)) return ZSL_SUCCESS;
    }
  }
  m_pSource = nullptr;
  m_nOpenFlags = 0;
  return ZSL_FAILURE;
}

void ZMCFile::Close() {
  // Innermost first, since an ascent leaves the source at the record's end, and from there the
  // parent learns its own length. With the container at offset 0 and a first child of 100 bytes,
  // the child's data runs from 80 to 180, so the root's length becomes 180 - 64 = 116.
  if (m_pSource)
    while (m_pRecord) AscendFile();
  while (m_pRecord) PopRecord();
  // Comes after the ascents, which still seek and write through this source.
  if (m_pOwnedSource) delete m_pOwnedSource;
  m_pOwnedSource = nullptr;
  m_pSource = nullptr;
  m_nOpenFlags = 0;
}

// A failed search restores nothing: the current record stays open and the source stands where the
// search stopped, so a caller that wants to try another tag has to seek back first.
ZSLResult ZMCFile::DescendFile(const void* tag) {
  if (!m_pSource || !m_pRecord) return ZSL_FAILURE;
  uint8_t head[ZMC_RECORD_HEAD_SIZE];
  if (IsWriting()) {
    if (tag) memcpy(head, tag, 8);
    else memset(head, 0, 8);
    zslStore64(head + 8, 0);
    if (m_pSource->Write(head, sizeof(head)) != sizeof(head)) return ZSL_FAILURE;
    return PushRecord(1, m_pSource->GetLargePosition(), head, 0) ? ZSL_SUCCESS : ZSL_FAILURE;
  }
  // The search reads through this class's own bounded Read, so it never
  // leaves the current record; each skip moves at least one head forward.
  for (;;) {
    if (ZMCFile::Read(head, sizeof(head)) != sizeof(head)) return ZSL_FAILURE;
    uint64_t length = zslLoad64(head + 8);
    if (!tag || memcmp(head, tag, 8) == 0) break;
    uint64_t at = RecordPosition();
    // Bytes left behind this head. In a 200-byte record whose first head was just read, at is 16
    // and rest is 184, so a length of 100 moves on to 116. A length of all ones is never below
    // rest and ends the search.
    uint64_t rest = m_pRecord->length - (at < m_pRecord->length ? at : m_pRecord->length);
    if (length >= rest) return ZSL_FAILURE;  // the record runs to the end: nothing follows
    ZMCFile::SeekLarge(static_cast<int64_t>(at + length), seekStart);
  }
  uint64_t start = m_pSource->GetLargePosition();
  uint64_t parentEnd = m_pRecord->dataStart + m_pRecord->length;
  uint64_t room = parentEnd > start ? parentEnd - start : 0;
  uint64_t length = zslLoad64(head + 8);
  // All ones runs to the end of the file; no record reaches past its parent.
  if (length == ZMC_LENGTH_TO_END) {
    uint64_t end = m_pSource->GetLargeLength();
    length = end > start ? end - start : 0;
  }
  if (length > room) length = room;
  return PushRecord(0, start, head, length) ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZMCFile::AscendFile() {
  RECORD* r = m_pRecord;
  if (!r) return ZSL_SUCCESS;
  if (m_pSource) {
    if (r->writing) {
      uint64_t at = RecordPosition();
      // The length is only raised, because after a seek back the position may lie before data
      // already written.
      if (at > r->length) r->length = at;
      uint8_t head[ZMC_RECORD_HEAD_SIZE];
      memcpy(head, r->tag, 8);
      zslStore64(head + 8, r->length);
      // For the root this lands on byte 48 of the header, as its data starts at 64, so the root
      // needs no case of its own.
      m_pSource->SeekLarge(static_cast<int64_t>(r->dataStart - ZMC_RECORD_HEAD_SIZE), seekStart);
      m_pSource->Write(head, sizeof(head));
    }
    // Goes to the record's end however much of it was read, so the next DescendFile finds the head
    // that follows.
    m_pSource->SeekLarge(static_cast<int64_t>(r->dataStart + r->length), seekStart);
  }
  PopRecord();
  return ZSL_SUCCESS;
}

uint32_t ZMCFile::Read(void* buffer, uint32_t bytes) {
  if (!m_pSource || !m_pRecord) return 0;
  uint64_t at = RecordPosition();
  if (at >= m_pRecord->length) return 0;
  if (bytes > m_pRecord->length - at) bytes = static_cast<uint32_t>(m_pRecord->length - at);
  return m_pSource->Read(buffer, bytes);
}

uint32_t ZMCFile::Write(const void* buffer, uint32_t bytes) {
  if (!m_pSource || !m_pRecord) return 0;
  if (!(m_nOpenFlags & modeCreate)) {
    // A record of a container being read can be overwritten, not grown.
    uint64_t at = RecordPosition();
    if (at >= m_pRecord->length) return 0;
    if (bytes > m_pRecord->length - at) bytes = static_cast<uint32_t>(m_pRecord->length - at);
  }
  return m_pSource->Write(buffer, bytes);
}

uint64_t ZMCFile::SeekLarge(int64_t distance, int32_t origin) {
  if (!m_pSource || !m_pRecord) return 0;
  RECORD* r = m_pRecord;
  uint64_t position = RecordPosition();
  // Must come before the seek. Write does not raise the length, so after writing 100 bytes and
  // seeking to 10, those 100 would otherwise be forgotten.
  if (r->writing && position > r->length) r->length = position;
  // Targets are computed in 128 bits so that no distance wraps around.
  __int128 target;
  switch (origin) {
    case seekStart: target = distance; break;
    case seekCurrent: target = static_cast<__int128>(position) + distance; break;
    case seekEnd: target = static_cast<__int128>(r->length) + distance; break;
    default: return position;
  }
  if (target < 0) target = 0;
  if (target > static_cast<__int128>(r->length)) {
    // The source takes signed 64-bit offsets, so a record may grow only until dataStart plus
    // target reaches INT64_MAX. When reading, or beyond that bound, the seek stops at the current
    // length: seekEnd with +20 in a 100-byte record gives 100 when reading and 120 when writing.
    uint64_t room = r->dataStart < uint64_t{INT64_MAX} ? uint64_t{INT64_MAX} - r->dataStart : 0;
    if (r->writing && target <= static_cast<__int128>(room)) r->length = static_cast<uint64_t>(target);
    else target = r->length;
  }
  uint64_t at = m_pSource->SeekLarge(static_cast<int64_t>(r->dataStart + static_cast<uint64_t>(target)), seekStart);
  return at > r->dataStart ? at - r->dataStart : 0;
}

uint32_t ZMCFile::Seek(int32_t distance, int32_t origin) { return static_cast<uint32_t>(SeekLarge(distance, origin)); }

uint64_t ZMCFile::GetLargePosition() { return RecordPosition(); }
uint32_t ZMCFile::GetPosition() { return static_cast<uint32_t>(RecordPosition()); }
// While writing, this leaves out bytes written since the last seek: SeekLarge, SetEndOfFile and
// AscendFile bring the length up to date, Write does not.
uint64_t ZMCFile::GetLargeLength() { return m_pRecord ? m_pRecord->length : 0; }
uint32_t ZMCFile::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

bool ZMCFile::LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) {
  if (!m_pSource || !m_pRecord) return false;
  // Subtracting instead of adding avoids overflow. With a record of 100 bytes, offset 90 and
  // length 20 are refused because 20 exceeds the 10 left.
  if (offset > m_pRecord->length || length > m_pRecord->length - offset) return false;
  return m_pSource->LocateStoredBytes(m_pRecord->dataStart + offset, length, file, fileOffset);
}

ZSLResult ZMCFile::SetEndOfFile() {
  if (!m_pSource || !m_pRecord) return ZSL_FAILURE;
  m_pRecord->length = RecordPosition();
  return m_pSource->SetEndOfFile();
}

ZSLFileObject* ZMCFile::Duplicate() {
  if (!m_pSource) return nullptr;
  ZMCFile* copy = new ZMCFile;
  if (!copy) return nullptr;
  ZSLFileObject* source = m_pSource->Duplicate();
  if (!source) {
    delete copy;
    return nullptr;
  }
  // The copied records carry no position, so the new source has to stand where the old one does.
  source->SeekLarge(static_cast<int64_t>(m_pSource->GetLargePosition()), seekStart);
  copy->m_pSource = copy->m_pOwnedSource = source;
  copy->m_nOpenFlags = m_nOpenFlags;
  memcpy(copy->m_header, m_header, sizeof(m_header));
  // The copy's nodes follow the same order, innermost first.
  RECORD** link = &copy->m_pRecord;
  for (RECORD* r = m_pRecord; r; r = r->pParent) {
    RECORD* node = static_cast<RECORD*>(zslHeapAllocate(nullptr, sizeof(RECORD), 0));
    if (!node) {
      while (copy->m_pRecord) copy->PopRecord();  // nothing is written back
      delete copy;
      return nullptr;
    }
    *node = *r;
    // The struct copy brought over the original's parent pointer. Cleared at once, it keeps the
    // copy's chain ending in its own nodes, so the cleanup above cannot pop and free the
    // original's records.
    node->pParent = nullptr;
    *link = node;
    link = &node->pParent;
  }
  return copy;
}
