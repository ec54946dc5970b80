/*
 * Reads and writes an archive as nested container records, in which each directory level is a
 * listing record followed by the records of its files and subdirectories. The open levels form a
 * stack linked through m_pParent, and entering or leaving one goes together with descending into
 * or ascending from its container record. Opening an entry descends into its record and builds a
 * chain of coders for its encoding, which Read and Write then pass through. The coders, the
 * listing code and raw access share the container's single position, so an entry is closed before
 * the level changes. When writing, a listing is first laid down with provisional values and
 * rewritten in place once lengths, offsets and check values are known.
 */
#include "zsl/kolmo_archive.h"

#include <cstring>
#include <vector>

#include "system/mcl_checksum.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_context.h"
#include "zsl/kolmo_n_context.h"
#include "zsl/mgl_crypt32_streams.h"
#include "system/zsl_file_adapters.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(KolmoArchive)
ZSL_IMPLEMENT_CREATABLE_CLASS(KolmoArchive::EFileName)

namespace {

// Compared when a listing is read. The data tag below is written but not compared, since readers
// descend into whatever record the entry's offset leads to.
const uint8_t kDirEntryTag[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const uint8_t kFileDataTag[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// Bytes of an entry before its extra information, and the least an entry
// can take (with its name length).
constexpr uint32_t kEntryFixedSize = 36;
// Bounds the entry count before any entry is read: a count of 1000 needs at least 40,000 bytes
// left in the record.
constexpr uint32_t kEntryMinimumSize = 40;
// Bytes 0..3 hold the CRC-32 of the plain data, bytes 4..7 the cipher's multiplier.
constexpr uint32_t kCipherExtraSize = 8;

// Lookup misses are diagnostics for the engine's developers; this library
// builds them without output.
__attribute__((format(printf, 1, 2))) void ArchiveTrace(const char*, ...) {}

const char kNotInDirectory[] = "\"%s\" は現在のディレクトリエントリには存在しません。\n";

// A listing to write may not hold two names that the lookup takes for one
// (equal but for case): the second entry's data would go into the first
// one's record. Equal names sort side by side.
bool HasFoldedTwins(const KolmoArchive::EDirectory& listing) {
  // Comparing neighbours is enough because of the sorting; starting at 1 lets a listing of no or
  // one entry pass.
  for (uint32_t i = 1; i < listing.GetCount(); ++i)
    if (EString::CompareTextNoCase(listing.GetEntryAt(i - 1)->GetName(), listing.GetEntryAt(i)->GetName()) == 0)
      return true;
  return false;
}

// Gives null for an empty block, so a null pointer and a length of 0 go together. The caller owns
// the copy and releases it with EPtrArray::FreeElement.
uint8_t* CopyBlock(const void* bytes, uint32_t length) {
  if (!bytes || !length) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(EPtrArray::AllocateElement(length));
  memcpy(p, bytes, length);
  return p;
}

// Reads a record through the container in blocks, so that a directory of
// many entries costs few calls to the source.
class RecordReader {
 public:
  explicit RecordReader(ZMCFile* file) : m_pFile(file) {}
  // Delivers all n bytes or returns false, in which case the output may be partly filled. With 20
  // bytes buffered, a request for 36 copies 20, refills the buffer and copies the other 16.
  bool Read(void* out, uint64_t n) {
    uint8_t* o = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (m_nPos == m_nEnd) {
        m_nPos = 0;
        // The qualified call avoids the archive's own Read, which could answer from a loaded entry
        // or a decoder. A short block is fine; 0 bytes means the record has ended.
        m_nEnd = m_pFile->ZMCFile::Read(m_buffer, sizeof(m_buffer));
        if (m_nEnd == 0) return false;
      }
      uint64_t take = m_nEnd - m_nPos < n ? m_nEnd - m_nPos : n;
      memcpy(o, m_buffer + m_nPos, static_cast<size_t>(take));
      m_nPos += static_cast<uint32_t>(take);
      o += take;
      n -= take;
    }
    return true;
  }
  // Bytes of the record not consumed yet.
  uint64_t Left() {
    // The container runs ahead of the consumer by what is still buffered, so that part is added
    // back. In a 10,000-byte record, after the 4-byte count: 5,904 unread plus 4,092 buffered
    // gives 9,996.
    uint64_t length = m_pFile->ZMCFile::GetLargeLength(), at = m_pFile->ZMCFile::GetLargePosition();
    return (at < length ? length - at : 0) + (m_nEnd - m_nPos);
  }

 private:
  ZMCFile* m_pFile;
  uint8_t m_buffer[4096];
  uint32_t m_nPos = 0;
  uint32_t m_nEnd = 0;
};

// The ANSI form of a UTF-8 name of n bytes.
EString NameFromUTF8(const char* utf8, uint32_t n) {
  // The first call has no destination and measures the units; the second fills a buffer of that
  // size. A result of 0 or less leaves the name empty.
  int32_t units = zslConvertUTF8ToWide(nullptr, 0, utf8, static_cast<int32_t>(n));
  EWideString wide;
  if (units > 0) {
    char16_t* w = wide.GetBuffer(static_cast<uint32_t>(units));
    units = zslConvertUTF8ToWide(w, units, utf8, static_cast<int32_t>(n));
    wide.ReleaseBuffer(units);
  }
  return EString(wide.GetString(), static_cast<int32_t>(wide.GetLength()));
}

}  // namespace

// ---------------------------------------------------------------------------
// The coders' view of the open entry's record

// Reads and writes go to the container's own operations, bounded by the
// record; on reading they also stop at m_nEnd, before the stored checksum.
class KolmoArchive::RecordFile final : public ZSLFileObject {
 public:
  explicit RecordFile(KolmoArchive* owner) : m_pOwner(owner) { m_nOpenFlags = modeRead | modeWrite; }
  // Offsets count from the start of the entry's record. The object is reused from entry to entry,
  // so each builder of a chain must set the limit anew.
  void SetEnd(uint64_t end) { m_nEnd = end; }

  ZSLFileObject* Duplicate() override { return nullptr; }
  // Keeps no position of its own: whatever moves the container also moves what the coders read
  // next. With an end of 100 and a position of 90, a request for 20 bytes is cut to 10.
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint64_t at = m_pOwner->ZMCFile::GetLargePosition();
    if (at >= m_nEnd) return 0;
    if (bytes > m_nEnd - at) bytes = static_cast<uint32_t>(m_nEnd - at);
    return m_pOwner->ZMCFile::Read(buffer, bytes);
  }
  uint32_t Write(const void* buffer, uint32_t bytes) override { return m_pOwner->ZMCFile::Write(buffer, bytes); }
  // The container's own operations, not the archive's overrides.
  uint32_t GetLength() override { return static_cast<uint32_t>(m_pOwner->ZMCFile::GetLargeLength()); }
  uint32_t Seek(int32_t distance, int32_t origin) override {
    return static_cast<uint32_t>(m_pOwner->ZMCFile::SeekLarge(distance, origin));
  }
  uint32_t GetPosition() override { return static_cast<uint32_t>(m_pOwner->ZMCFile::GetLargePosition()); }

 private:
  KolmoArchive* m_pOwner;
  uint64_t m_nEnd = UINT64_MAX;
};

// ---------------------------------------------------------------------------
// Entries and listings

KolmoArchive::FILE_INFO::FILE_INFO(const FILE_INFO& source) { *this = source; }

// Makes deep copies of the name and the extra bytes, so both entries can be destroyed
// independently. The copy constructor comes through here too, so both pointers must already be
// null or owned when it runs.
KolmoArchive::FILE_INFO& KolmoArchive::FILE_INFO::operator=(const FILE_INFO& source) {
  // Needed because the old name is freed before the source's name is copied; on self-assignment
  // that would read freed memory.
  if (this == &source) return *this;
  length = source.length;
  attributes = source.attributes;
  encoding = source.encoding;
  offset = source.offset;
  memcpy(time, source.time, sizeof(time));
  SetExtra(source.extra, source.extraLength);
  EPtrArray::FreeElement(name);
  name = reinterpret_cast<char*>(CopyBlock(source.name, source.nameLength));
  nameLength = name ? source.nameLength : 0;
  return *this;
}

KolmoArchive::FILE_INFO::~FILE_INFO() {
  EPtrArray::FreeElement(extra);
  EPtrArray::FreeElement(name);
}

// The stored length includes the terminator: "abc" gives 4, while null leaves no name and length
// 0. The text must not point into the current name, which is freed first.
bool KolmoArchive::FILE_INFO::SetName(const char* text) {
  EPtrArray::FreeElement(name);
  name = nullptr;
  nameLength = 0;
  if (!text) return true;
  uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
  name = reinterpret_cast<char*>(CopyBlock(text, n));
  nameLength = n;
  return true;
}

bool KolmoArchive::FILE_INFO::SetExtra(const void* bytes, uint32_t n) {
  // Copied before the old block is freed, so the bytes may come from this entry's own extra
  // information.
  uint8_t* copy = CopyBlock(bytes, n);
  EPtrArray::FreeElement(extra);
  extra = copy;
  extraLength = copy ? n : 0;
  return true;
}

KolmoArchive::FILE_INFO* KolmoArchive::EDirectory::FindEntry(const char* name) const {
  return GetAt(EFileName(name));
}

// Keeps the listing sorted by name and takes the entry over; the caller must not free it
// afterwards. Names that arrive in order cost a single comparison with the last one.
KolmoArchive::FILE_INFO* KolmoArchive::EDirectory::AddOwnedEntry(FILE_INFO* entry) {
  EFileName tag(entry->GetName());
  uint32_t n = GetCount(), at = n;
  if (n && tag.Compare(GetElementAt(n - 1)->GetTag()) < 0) {
    // After every name that sorts at or before it.
    uint32_t low = 0, high = n;
    while (low < high) {
      uint32_t middle = (low + high) / 2;
      // Going right on equality puts a new entry behind its equals. Adding C to A, C, C, E tests
      // index 2 (C, go right), then index 3 (E, go left), and inserts at 3.
      if (GetElementAt(middle)->GetTag().Compare(tag) <= 0) low = middle + 1;
      else high = middle;
    }
    at = low;
  }
  InsertAt(at, new Element(tag, entry));
  return entry;
}

KolmoArchive::FILE_INFO* KolmoArchive::EDirectory::AddEntry(const FILE_INFO& entry) {
  return AddOwnedEntry(new FILE_INFO(entry));
}

void KolmoArchive::EDirectory::CopyFrom(const EDirectory& source) {
  // Without this test RemoveAll would empty the source before it is copied.
  if (&source == this) return;
  RemoveAll();
  for (uint32_t i = 0; i < source.GetCount(); ++i) AddEntry(*source.GetEntryAt(i));
}

// ---------------------------------------------------------------------------
// The archive

KolmoArchive::KolmoArchive() = default;

KolmoArchive::~KolmoArchive() {
  // Must come first: coders of an open entry still refer to m_pRecordFile.
  Close();
  delete m_pRecordFile;
}

// LoadEntry calls this after each block with the plain bytes done and the total. A result other
// than ZSL_SUCCESS stops the load and becomes the result of OpenEntry.
ZSLResult KolmoArchive::OnLoadingProgress(uint64_t, uint64_t) { return ZSL_SUCCESS; }

// The stack owns the listing from here on; PopDirectory deletes it.
void KolmoArchive::PushDirectory(EDirectory* dir) {
  dir->m_pParent = m_pDirectory;
  m_pDirectory = dir;
}

// Touches the listings alone. The caller must also ascend from the level's container record to
// keep the two nestings in step.
void KolmoArchive::PopDirectory() {
  EDirectory* dir = m_pDirectory;
  if (!dir) return;
  m_pDirectory = dir->m_pParent;
  delete dir;
}

uint32_t KolmoArchive::Depth() const {
  uint32_t depth = 0;
  for (EDirectory* d = m_pDirectory; d; d = d->m_pParent) ++depth;
  return depth;
}

// Writing needs both a listing and a source opened with modeCreate; in any other case an existing
// archive is read and the listing is ignored.
ZSLResult KolmoArchive::Open(ZSLFileObject* source, const EDirectory* listing) {
  Close();
  if (!source) return ZSL_FAILURE;
  if (listing && (source->GetOpenFlags() & modeCreate)) {
    // Tested before the header goes out, so a refused listing writes nothing to the source.
    if (HasFoldedTwins(*listing)) return ZSL_FAILURE;
    uint8_t header[ZMC_HEADER_SIZE];
    SetFileHeader(header, ZMC_KIND_KOLMO_ARCHIVE, nullptr);
    ZSLResult r = ZMCFile::Open(source, header);
    if (r) return r;
    EDirectory* root = new EDirectory;
    root->CopyFrom(*listing);
    // Makes Close write this listing again, with the values that become known while entries are
    // written.
    root->m_bWriting = true;
    PushDirectory(root);
    // Laying the listing down now fixes its place and size ahead of the data that follows it.
    if (WriteDirectory(root) == ZSL_SUCCESS) return ZSL_SUCCESS;
  } else {
    ZSLResult r = ZMCFile::Open(source, nullptr);
    if (r) return r;
    if (ReadDirectory() == ZSL_SUCCESS) return ZSL_SUCCESS;
  }
  Close();
  return ZSL_FAILURE;
}

ZSLResult KolmoArchive::Close() {
  bool writing = IsWritingArchive();
  // A failed CloseEntry counts only when writing. On reading, a streamed entry abandoned halfway
  // normally misses its check value, and that must not fail the close.
  bool ok = CloseEntry() == ZSL_SUCCESS || !writing;
  bool rewritten = true;
  // Directories being written are rewritten with what was learnt; a failure
  // stops the closing of the outer ones.
  while (m_pDirectory) {
    if (rewritten && m_pDirectory->m_bWriting && GetRecordDepth() > 0) {
      // Position 0 is the start of the innermost open record, where that level's listing lies.
      ZMCFile::SeekLarge(0, seekStart);
      rewritten = WriteDirectory(m_pDirectory) == ZSL_SUCCESS;
    }
    PopDirectory();
    if (rewritten) AscendFile();
  }
  // After a failed rewrite the unfinished records stay as they are: no head
  // is patched.
  if (!rewritten)
    while (m_pRecord) PopRecord();
  ZMCFile::Close();
  m_nPlainCount = 0;
  return ok && rewritten ? ZSL_SUCCESS : ZSL_FAILURE;
}

// Reads one listing record at the current position and pushes the result only if every entry was
// read whole; otherwise the stack stays as it was. The record holds a 4-byte count, then per entry
// the fixed part, the extra bytes, the name length and the name.
ZSLResult KolmoArchive::ReadDirectory() {
  if (DescendFile(nullptr)) return ZSL_FAILURE;
  if (memcmp(GetRecordTag(), kDirEntryTag, 8) != 0) {
    AscendFile();
    return ZSL_FAILURE;
  }
  EDirectory* dir = new EDirectory;
  RecordReader in(this);
  uint8_t fixed[kEntryFixedSize];
  bool ok = in.Read(fixed, 4);
  uint32_t count = ok ? zslLoad32(fixed) : 0;
  // Every entry takes at least its fixed part and its name length.
  if (ok && uint64_t{count} * kEntryMinimumSize > in.Left()) ok = false;
  for (uint32_t i = 0; ok && i < count; ++i) {
    FILE_INFO* e = new FILE_INFO;
    uint8_t n[4];
    ok = in.Read(fixed, kEntryFixedSize);
    if (ok) {
      // Offsets in the fixed part: length 0, attributes 8, encoding 12, offset 16, time 24, extra
      // length 32. WriteDirectory uses the same ones, so the two must change together.
      e->length = zslLoad64(fixed);
      e->attributes = zslLoad32(fixed + 8);
      e->encoding = zslLoad32(fixed + 12);
      e->offset = zslLoad64(fixed + 16);
      memcpy(e->time, fixed + 24, 8);
      uint32_t extra = zslLoad32(fixed + 32);
      // Compared with what the record still holds before memory is taken, so a damaged length
      // cannot ask for gigabytes. The name length gets the same test.
      if (extra > in.Left()) {
        ok = false;
      } else if (extra) {
        e->extra = static_cast<uint8_t*>(EPtrArray::AllocateElement(extra));
        e->extraLength = extra;
        ok = in.Read(e->extra, extra);
      }
    }
    ok = ok && in.Read(n, 4);
    uint32_t nameLength = ok ? zslLoad32(n) : 0;
    if (ok && nameLength > in.Left()) ok = false;
    if (ok && nameLength) {
      std::vector<char> raw(nameLength);
      // The terminator must be present because SetName measures the text with strlen.
      ok = in.Read(raw.data(), nameLength) && raw[nameLength - 1] == '\0';
      // Names flagged as UTF-8 are converted to ANSI for the lookup; others are taken as they
      // stand.
      if (ok && (e->attributes & attrUTF8Name)) e->SetName(NameFromUTF8(raw.data(), nameLength - 1).GetString());
      else if (ok) e->SetName(raw.data());
    }
    if (ok) dir->AddOwnedEntry(e);
    else delete e;
  }
  // Done for success and failure alike, so both end at the record depth the caller had.
  AscendFile();
  if (!ok) {
    delete dir;
    return ZSL_FAILURE;
  }
  PushDirectory(dir);
  return ZSL_SUCCESS;
}

// Builds the whole listing in memory and writes it in one call. A rewrite lands on the old listing
// with data right behind it, so names, extra lengths and the number of entries must not change
// between the two writes.
ZSLResult KolmoArchive::WriteDirectory(EDirectory* dir) {
  if (DescendFile(kDirEntryTag)) return ZSL_FAILURE;
  std::vector<uint8_t> block(4);
  zslStore32(block.data(), dir->GetCount());
  auto put = [&block](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    block.insert(block.end(), b, b + n);
  };
  for (uint32_t i = 0; i < dir->GetCount(); ++i) {
    FILE_INFO* e = dir->GetEntryAt(i);
    uint8_t fixed[kEntryFixedSize];
    zslStore64(fixed, e->length);
    // The flag goes into the file alone; the attributes of the entry in memory stay unchanged.
    zslStore32(fixed + 8, e->attributes | attrUTF8Name);
    zslStore32(fixed + 12, e->encoding);
    zslStore64(fixed + 16, e->offset);
    memcpy(fixed + 24, e->time, 8);
    // The cipher encodings always take 8 extra bytes, so a directory keeps
    // its size when it is rewritten with their values.
    if ((e->encoding & encodeCipherBit) && e->extraLength < kCipherExtraSize) {
      static const uint8_t zeros[kCipherExtraSize] = {};
      // Changes the entry itself, so BuildCipherEncoders later finds room for the CRC and the
      // multiplier.
      e->SetExtra(zeros, kCipherExtraSize);
    }
    zslStore32(fixed + 32, e->extraLength);
    put(fixed, sizeof(fixed));
    put(e->extra, e->extraLength);
    uint8_t n[4] = {};
    if (!e->name) {
      // A nameless entry is stored with name length 0, which ReadDirectory turns back into a null
      // name.
      put(n, 4);
      continue;
    }
    EWideString wide(e->name);
    int32_t bytes = zslConvertWideToUTF8(wide.GetString(), static_cast<int32_t>(wide.GetLength()), nullptr, 0);
    std::vector<char> utf8(static_cast<size_t>(bytes) + 1, '\0');
    zslConvertWideToUTF8(wide.GetString(), static_cast<int32_t>(wide.GetLength()), utf8.data(), bytes);
    // The terminator is counted and written: the name "abc" takes a length of 4 and 4 bytes.
    zslStore32(n, static_cast<uint32_t>(bytes) + 1);
    put(n, 4);
    put(utf8.data(), utf8.size());
  }
  bool ok = block.size() <= UINT32_MAX &&
            ZMCFile::Write(block.data(), static_cast<uint32_t>(block.size())) == block.size();
  AscendFile();
  return ok ? ZSL_SUCCESS : ZSL_FAILURE;
}

// Adds copies behind whatever the caller's listing already holds; it is not emptied first.
ZSLResult KolmoArchive::GetFileList(EDirectory* listing) const {
  if (!m_pDirectory || !listing) return ZSL_FAILURE;
  for (uint32_t i = 0; i < m_pDirectory->GetCount(); ++i) listing->AddEntry(*m_pDirectory->GetEntryAt(i));
  return ZSL_SUCCESS;
}

// Works on direct children of the current directory. When writing, the name must already be in the
// parent's listing, and the new level starts with the given listing or an empty one.
ZSLResult KolmoArchive::EnterDirectory(const char* name, const EDirectory* listing) {
  CloseEntry();
  FILE_INFO* e = m_pDirectory ? m_pDirectory->FindEntry(name) : nullptr;
  if (!e || !e->IsDirectory()) {
    ArchiveTrace(kNotInDirectory, name ? name : "");
    return ZSL_FAILURE;
  }
  if (IsWritingArchive()) {
    if (listing && HasFoldedTwins(*listing)) return ZSL_FAILURE;
    // Taken before the descent, so it names the start of the child's record within the parent; a
    // reader seeks there and descends. OpenEntry does the same for files.
    e->offset = ZMCFile::GetLargePosition();
    if (DescendFile(kFileDataTag)) return ZSL_FAILURE;
    EDirectory* dir = new EDirectory;
    if (listing) dir->CopyFrom(*listing);
    // ChangeDirectory compares this name to find out which levels it can keep.
    dir->m_strName = e->GetName();
    dir->m_bWriting = true;
    PushDirectory(dir);
    return WriteDirectory(dir);
  }
  ZMCFile::SeekLarge(static_cast<int64_t>(e->offset), seekStart);
  if (DescendFile(nullptr)) return ZSL_FAILURE;
  if (ReadDirectory()) {
    AscendFile();  // out of the "filedata" record again
    return ZSL_FAILURE;
  }
  // ReadDirectory has pushed the new listing by now, so this names the child and not the parent.
  m_pDirectory->m_strName = e->GetName();
  return ZSL_SUCCESS;
}

ZSLResult KolmoArchive::LeaveDirectory() {
  CloseEntry();
  // The root listing is never left.
  if (!m_pDirectory || !m_pDirectory->m_pParent) return ZSL_SUCCESS;
  if (m_pDirectory->m_bWriting) {
    // The listing is rewritten while its record is still the innermost one; after the ascent,
    // position 0 would belong to the parent.
    ZMCFile::SeekLarge(0, seekStart);
    if (WriteDirectory(m_pDirectory)) return ZSL_FAILURE;
  }
  PopDirectory();
  AscendFile();
  return ZSL_SUCCESS;
}

// The path counts from the root, and the leading part shared with the current place stays open.
// From A\B\C to A\D, A is kept, C and B are left and D is entered. A null path leads back to the
// root.
ZSLResult KolmoArchive::ChangeDirectory(const char* path) {
  CloseEntry();
  if (!m_pDirectory) return ZSL_FAILURE;
  // The components, split at '\' with double-byte characters kept whole;
  // empty ones (doubled, leading or trailing separators) are dropped.
  std::vector<EString> parts;
  if (path) {
    const char* start = path;
    for (const char* p = path;; ++p) {
      if (*p == '\\' || *p == '\0') {
        if (p > start) parts.emplace_back(start, static_cast<int32_t>(p - start));
        if (*p == '\0') break;
        start = p + 1;
      } else if (zslIsSJISLeadByte(static_cast<uint8_t>(*p)) && p[1]) {
        // The second byte of a Shift-JIS character can have the value of '\' (0x5C), so it is
        // stepped over and not taken for a separator.
        ++p;
      }
    }
  }
  // The entered directories from the root's child on.
  std::vector<EDirectory*> entered;
  // The chain runs from the innermost level outwards; inserting at the front turns it into path
  // order.
  for (EDirectory* d = m_pDirectory; d && d->m_pParent; d = d->m_pParent) entered.insert(entered.begin(), d);
  size_t keep = 0;
  while (keep < entered.size() && keep < parts.size() &&
         EString::CompareTextNoCase(entered[keep]->m_strName.GetString(), parts[keep].GetString()) == 0)
    ++keep;
  for (size_t i = entered.size(); i > keep; --i)
    if (LeaveDirectory()) return ZSL_FAILURE;
  for (size_t i = keep; i < parts.size(); ++i)
    if (EnterDirectory(parts[i].GetString(), nullptr)) return ZSL_FAILURE;
  return ZSL_SUCCESS;
}

// Without streaming, a coded entry being read is decoded into memory and checked before this
// returns. With streaming, Read decodes on demand and the check waits for CloseEntry. Streaming
// has no effect on raw entries or when writing.
ZSLResult KolmoArchive::OpenEntry(const char* name, const char* password, int streaming) {
  CloseEntry();
  if (!m_pDirectory) return ZSL_FAILURE;
  FILE_INFO* e = m_pDirectory->FindEntry(name);
  if (!e || e->IsDirectory()) {
    ArchiveTrace(kNotInDirectory, name ? name : "");
    return ZSL_FAILURE;
  }
  // The encoding is checked before a record is started or entered.
  switch (e->encoding) {
    case encodeRaw:
    case encodeCrypt32:
    case encodeBlockShuffle:
    case encodeKolmo:
    case encodeCrypt32KolmoN:
    case encodeShuffleKolmo:
      break;
    default:
      return ZSL_FAILURE;
  }
  bool writing = IsWritingArchive();
  if (writing) {
    e->offset = ZMCFile::GetLargePosition();
    if (DescendFile(kFileDataTag)) return ZSL_FAILURE;
  } else {
    ZMCFile::SeekLarge(static_cast<int64_t>(e->offset), seekStart);
    if (DescendFile(nullptr)) return ZSL_FAILURE;
  }
  m_pEntry = e;
  m_nPlainCount = 0;
  // The checksum is built up by XOR, so it has to start from zero for each entry.
  memset(m_checksum, 0, sizeof(m_checksum));
  // Raw entries need no coders: Read and Write go straight to the record.
  if (e->encoding == encodeRaw) return ZSL_SUCCESS;
  ZSLResult r = writing ? BuildEncoders(password) : BuildDecoders(password);
  if (r == ZSL_SUCCESS && !writing && !streaming) r = LoadEntry();
  if (r != ZSL_SUCCESS) {
    // Also clears a chain that was only partly built, as the builders return on failure without
    // cleaning up.
    DeleteCoders();
    ForgetEntry();
  }
  return r;
}

// Builds from the record upwards, since each decoder needs its source attached before it is
// prepared. With both stages, the Kolmo decoder reads from the shuffle decoder, which reads the
// record.
ZSLResult KolmoArchive::BuildDecoders(const char* password) {
  if (!m_pRecordFile) m_pRecordFile = new RecordFile(this);
  if (m_pEntry->encoding & encodeCipherBit) return BuildCipherDecoders(password);
  // The coded data ends where the checksum starts.
  uint64_t length = ZMCFile::GetLargeLength();
  // A record too short for its checksum is refused; the subtraction below would otherwise wrap
  // around.
  if (length < kChecksumSize) return ZSL_FAILURE;
  m_pRecordFile->SetEnd(length - kChecksumSize);
  uint32_t encoding = m_pEntry->encoding;
  if (encoding == encodeBlockShuffle || encoding == encodeShuffleKolmo) {
    m_pShuffleDecoder = new KolmoDecodeContext;
    m_pShuffleDecoder->AttachFile(m_pRecordFile);
    if (m_pShuffleDecoder->PrepareToDecodeBSHF(password)) return ZSL_FAILURE;
  }
  if (encoding == encodeKolmo || encoding == encodeShuffleKolmo) {
    m_pKolmoDecoder = new KolmoDecodeContext;
    if (m_pShuffleDecoder)
      m_pKolmoDecoder->AttachContext(m_pShuffleDecoder);
    else
      m_pKolmoDecoder->AttachFile(m_pRecordFile);
    if (m_pKolmoDecoder->PrepareToDecodeKolmoN()) return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

// Mirrors BuildDecoders: plain bytes enter the Kolmo encoder, whose output goes through the
// shuffle into the record.
ZSLResult KolmoArchive::BuildEncoders(const char* password) {
  if (!m_pRecordFile) m_pRecordFile = new RecordFile(this);
  // Lifts the limit that an entry decoded earlier may have left on the shared record file.
  m_pRecordFile->SetEnd(UINT64_MAX);
  if (m_pEntry->encoding & encodeCipherBit) return BuildCipherEncoders(password);
  uint32_t encoding = m_pEntry->encoding;
  if (encoding == encodeBlockShuffle || encoding == encodeShuffleKolmo) {
    m_pShuffleEncoder = new KolmoEncodeContext(kEncodeBuffer);
    m_pShuffleEncoder->AttachFile(m_pRecordFile);
    if (m_pShuffleEncoder->PrepareToEncodeBSHF(password)) return ZSL_FAILURE;
  }
  if (encoding == encodeKolmo || encoding == encodeShuffleKolmo) {
    m_pKolmoEncoder = new KolmoEncodeContext(kEncodeBuffer);
    if (m_pShuffleEncoder)
      m_pKolmoEncoder->AttachContext(m_pShuffleEncoder);
    else
      m_pKolmoEncoder->AttachFile(m_pRecordFile);
    if (m_pKolmoEncoder->PrepareToEncodeKolmoN()) return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult KolmoArchive::BuildCipherDecoders(const char* password) {
  // Cipher entries have no checksum behind the data, as their CRC is kept in the listing, so the
  // coded data may run to the end of the record.
  m_pRecordFile->SetEnd(UINT64_MAX);
  m_pAdapter = new SZSLFileInterface(m_pRecordFile, false);
  m_pDecrypt = new Kolmo::MGLDecrypt32InputStream(static_cast<MSystem::SInputStream*>(m_pAdapter));
  EWideString key(password ? password : "");
  m_pDecrypt->InitKey(key.GetString());
  // Decryption needs the multiplier that the encoder generated for this entry.
  if (m_pEntry->extraLength >= kCipherExtraSize) m_pDecrypt->SetMultiplier(zslLoad32(m_pEntry->extra + 4));
  MSystem::SInputStream* plain = m_pDecrypt;
  if (m_pEntry->encoding == encodeCrypt32KolmoN) {
    m_pDecodeBits = new Kolmo::MGLDecodeBitStream(kCipherDecodeBuffer);
    m_pDecodeBits->AttachInputStream(m_pDecrypt);
    m_pKolmoNDecoder = new Kolmo::MGLKolmoNDecodeContext(m_pDecodeBits);
    if (m_pKolmoNDecoder->PrepareToDecode()) return ZSL_FAILURE;
    plain = m_pKolmoNDecoder;
  }
  // Sits on top of the chain, so the CRC covers the decrypted and decompressed bytes.
  m_pCRCInput = new MirelCL::CRC32InputStream(plain);
  return ZSL_SUCCESS;
}

ZSLResult KolmoArchive::BuildCipherEncoders(const char* password) {
  // The directory was written with 8 extra bytes for this entry already.
  if (m_pEntry->extraLength < kCipherExtraSize) return ZSL_FAILURE;
  m_pAdapter = new SZSLFileInterface(m_pRecordFile, false);
  m_pEncrypt = new Kolmo::MGLEncrypt32OutputStream(static_cast<MSystem::SOutputStream*>(m_pAdapter));
  EWideString key(password ? password : "");
  m_pEncrypt->InitKey(key.GetString());
  // Stored in the entry in memory; it reaches the file when the listing is rewritten.
  zslStore32(m_pEntry->extra + 4, m_pEncrypt->GenerateMultiplier());
  MSystem::SOutputStream* plain = m_pEncrypt;
  if (m_pEntry->encoding == encodeCrypt32KolmoN) {
    m_pEncodeBits = new Kolmo::MGLEncodeBitStream(kCipherEncodeBuffer);
    m_pEncodeBits->AttachOutputStream(m_pEncrypt);
    m_pKolmoNEncoder = new Kolmo::MGLKolmoNEncodeContext(m_pEncodeBits);
    if (m_pKolmoNEncoder->PrepareToEncode()) return ZSL_FAILURE;
    plain = m_pKolmoNEncoder;
  }
  m_pCRCOutput = new MirelCL::CRC32OutputStream(plain);
  return ZSL_SUCCESS;
}

// Finishes from the top down, because each stage may still push bytes into the one below. A
// failure is remembered, but the remaining stages are finished all the same.
ZSLResult KolmoArchive::FinishCipherChain() {
  ZSLResult r = ZSL_SUCCESS;
  if (m_pKolmoNEncoder) m_pKolmoNEncoder->FinishKolmoCode();
  if (m_pEncodeBits && m_pEncodeBits->Flush()) r = ZSL_FAILURE;
  if (m_pEncrypt && m_pEncrypt->Finish()) r = ZSL_FAILURE;
  if (m_pCRCOutput && m_pEntry->extraLength >= kCipherExtraSize)
    zslStore32(m_pEntry->extra, m_pCRCOutput->GetCRC32());
  return r;
}

ZSLResult KolmoArchive::CheckCRC() const {
  // An entry without the extra bytes has no stored CRC and passes unchecked.
  if (!m_pCRCInput || m_pEntry->extraLength < kCipherExtraSize) return ZSL_SUCCESS;
  return zslLoad32(m_pEntry->extra) == m_pCRCInput->GetCRC32() ? ZSL_SUCCESS : ZSL_FAILURE;
}

void KolmoArchive::DeleteCoders() {
  // Top first: each object reads from or writes to the one below.
  delete m_pCRCInput;
  delete m_pCRCOutput;
  delete m_pKolmoNDecoder;
  delete m_pKolmoNEncoder;
  delete m_pDecodeBits;
  delete m_pEncodeBits;
  delete m_pDecrypt;
  delete m_pEncrypt;
  delete m_pAdapter;
  // Clearing the pointers allows repeated calls: CloseEntry runs this again after LoadEntry has
  // already done so.
  m_pCRCInput = nullptr;
  m_pCRCOutput = nullptr;
  m_pKolmoNDecoder = nullptr;
  m_pKolmoNEncoder = nullptr;
  m_pDecodeBits = nullptr;
  m_pEncodeBits = nullptr;
  m_pDecrypt = nullptr;
  m_pEncrypt = nullptr;
  m_pAdapter = nullptr;
  delete m_pKolmoDecoder;
  delete m_pShuffleDecoder;
  delete m_pKolmoEncoder;
  delete m_pShuffleEncoder;
  m_pKolmoDecoder = m_pShuffleDecoder = nullptr;
  m_pKolmoEncoder = m_pShuffleEncoder = nullptr;
}

// The ascent balances the descent in OpenEntry. The entry itself belongs to the listing and is not
// freed.
void KolmoArchive::ForgetEntry() {
  m_pEntry = nullptr;
  AscendFile();
  delete m_pMemory;
  m_pMemory = nullptr;
}

// The byte at plain position p is XORed into slot p % kChecksumSize, so the result does not depend
// on how the data is split into calls. It must run before m_nPlainCount is advanced.
void KolmoArchive::AddToChecksum(const void* bytes, uint32_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint32_t at = static_cast<uint32_t>(m_nPlainCount % kChecksumSize);
  for (uint32_t i = 0; i < n; ++i) {
    m_checksum[at] ^= b[i];
    at = (at + 1) % kChecksumSize;
  }
}

uint32_t KolmoArchive::ReadDecoded(void* buffer, uint32_t bytes) {
  // Kolmo-N has no end mark, and the shuffle and the cipher pad their last
  // block, so the plain length is what ends the data.
  uint64_t left = m_pEntry->length > m_nPlainCount ? m_pEntry->length - m_nPlainCount : 0;
  // With a length of 100 and 90 bytes already delivered, a request for 50 becomes 10; after that,
  // reads return 0.
  if (bytes > left) bytes = static_cast<uint32_t>(left);
  if (!bytes) return 0;
  uint32_t n = 0;
  if (m_pCRCInput) {
    n = m_pCRCInput->Read(buffer, bytes);
  } else {
    KolmoDecodeContext* top = m_pKolmoDecoder ? m_pKolmoDecoder : m_pShuffleDecoder;
    n = top ? top->ReadDecoded(buffer, bytes) : 0;
  }
  AddToChecksum(buffer, n);
  m_nPlainCount += n;
  return n;
}

// Moves the container's position, which the decoders share, so callers delete the decoders first.
ZSLResult KolmoArchive::CheckStoredChecksum() {
  uint64_t length = ZMCFile::GetLargeLength();
  uint8_t stored[kChecksumSize];
  if (length < kChecksumSize) return ZSL_FAILURE;
  ZMCFile::SeekLarge(static_cast<int64_t>(length - kChecksumSize), seekStart);
  if (ZMCFile::Read(stored, kChecksumSize) != kChecksumSize) return ZSL_FAILURE;
  return memcmp(stored, m_checksum, kChecksumSize) == 0 ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult KolmoArchive::LoadEntry() {
  uint64_t length = m_pEntry->length;
  // The memory file is 32-bit: a longer entry cannot be loaded.
  if (length > UINT32_MAX) return ZSL_FAILURE;
  // Reserve no more than the record can yield: the shuffle and the cipher
  // give at most as many bytes as they read (the cipher's padding cut off);
  // Kolmo-N may give more, and the file grows.
  uint64_t reserve = length;
  uint64_t coded = ZMCFile::GetLargeLength();
  if (m_pKolmoDecoder || m_pKolmoNDecoder)
    reserve = reserve < kLoadBlock ? reserve : kLoadBlock;
  else if (reserve > coded)
    reserve = coded;
  m_pMemory = new EMemoryFile;
  m_pMemory->Create(static_cast<uint32_t>(reserve));
  uint8_t* block = static_cast<uint8_t*>(EPtrArray::AllocateElement(kLoadBlock));
  ZSLResult r = ZSL_SUCCESS;
  while (r == ZSL_SUCCESS && m_nPlainCount < length) {
    uint64_t left = length - m_nPlainCount;
    uint32_t want = left < kLoadBlock ? static_cast<uint32_t>(left) : kLoadBlock;
    // A short read is an error here, since ReadDecoded was asked for no more than the entry still
    // has to give.
    if (ReadDecoded(block, want) != want || m_pMemory->Write(block, want) != want) {
      r = ZSL_FAILURE;
      break;
    }
    r = OnLoadingProgress(m_nPlainCount, length);
  }
  EPtrArray::FreeElement(block);
  // Noted now because DeleteCoders clears the pointer. The CRC has to be taken while its stream
  // exists, the stored checksum after the decoders are gone.
  bool cipher = m_pCRCInput != nullptr;
  if (r == ZSL_SUCCESS && cipher) r = CheckCRC();
  DeleteCoders();
  if (r == ZSL_SUCCESS && !cipher) r = CheckStoredChecksum();
  // Lets the caller read from the beginning. After a failure, OpenEntry releases the memory file
  // through ForgetEntry.
  if (r == ZSL_SUCCESS) m_pMemory->Seek(0, seekStart);
  return r;
}

// Does nothing when no entry is open, so other methods call it freely before moving. An entry
// loaded into memory was checked at that time and has no decoders left, so it closes without a
// second check.
ZSLResult KolmoArchive::CloseEntry() {
  if (!m_pEntry) return ZSL_SUCCESS;
  ZSLResult r = ZSL_SUCCESS;
  if (IsWritingArchive()) {
    if (m_pCRCOutput) {
      r = FinishCipherChain();
      m_pEntry->length = m_nPlainCount;
    } else if (m_pKolmoEncoder || m_pShuffleEncoder) {
      // Finish from the top, then the checksum after the coded data.
      if (m_pKolmoEncoder && m_pKolmoEncoder->Finish()) r = ZSL_FAILURE;
      if (m_pShuffleEncoder && m_pShuffleEncoder->Finish()) r = ZSL_FAILURE;
      if (ZMCFile::Write(m_checksum, kChecksumSize) != kChecksumSize) r = ZSL_FAILURE;
      m_pEntry->length = m_nPlainCount;
    } else {
      // Raw data is not counted on the way in; its length is the larger of the record's length and
      // the position reached.
      uint64_t length = ZMCFile::GetLargeLength(), at = ZMCFile::GetLargePosition();
      m_pEntry->length = at > length ? at : length;
    }
  } else if (m_pCRCInput) {
    // A streamed cipher entry: the CRC of the bytes read so far.
    r = CheckCRC();
  } else if (m_pKolmoDecoder || m_pShuffleDecoder) {
    // A streamed entry: the bytes read so far against the stored checksum.
    DeleteCoders();
    r = CheckStoredChecksum();
  }
  DeleteCoders();
  ForgetEntry();
  return r;
}

ZSLResult KolmoArchive::OpenFileByPath(const char* path) {
  if (!path) return ZSL_FAILURE;
  // The folder part runs up to the last '\' or '/', double-byte aware.
  size_t split = 0;
  for (size_t i = 0; path[i]; ++i) {
    if (path[i] == '\\' || path[i] == '/') split = i + 1;
    else if (zslIsSJISLeadByte(static_cast<uint8_t>(path[i])) && path[i + 1]) ++i;
  }
  EString folder(path, static_cast<int32_t>(split));
  if (ChangeDirectory(folder.GetString())) return ZSL_FAILURE;
  return OpenEntry(path + split, nullptr, 0);
}

// A loaded entry is served from memory, a streamed one through its decoders, and anything else
// from the container directly.
uint32_t KolmoArchive::Read(void* buffer, uint32_t bytes) {
  if (m_pMemory) return m_pMemory->Read(buffer, bytes);
  if (HasDecoders()) return ReadDecoded(buffer, bytes);
  return ZMCFile::Read(buffer, bytes);
}

uint32_t KolmoArchive::Write(const void* buffer, uint32_t bytes) {
  if (m_pCRCOutput) {
    // The CRC stream does its own accounting, so the XOR checksum is not fed on this path.
    uint32_t n = m_pCRCOutput->Write(buffer, bytes);
    m_nPlainCount += n;
    return n;
  }
  KolmoEncodeContext* top = m_pKolmoEncoder ? m_pKolmoEncoder : m_pShuffleEncoder;
  // A coded entry without encoders, such as one opened for reading, accepts nothing; raw bytes
  // must not end up among its coded data.
  if (m_pEntry && m_pEntry->encoding != encodeRaw && !top) return 0;
  uint32_t n = top ? top->EncodeSymbols(buffer, bytes) : ZMCFile::Write(buffer, bytes);
  if (top) AddToChecksum(buffer, n);
  if (m_pEntry) m_nPlainCount += n;
  return n;
}

uint64_t KolmoArchive::GetLargeLength() {
  if (m_pMemory) return m_pMemory->GetLength();
  // For an open entry this is the length in the listing, which is the plain size. While writing it
  // stays at the provisional value until CloseEntry sets it.
  return m_pEntry ? m_pEntry->length : ZMCFile::GetLargeLength();
}

uint32_t KolmoArchive::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

uint64_t KolmoArchive::GetLargePosition() {
  if (m_pMemory) return m_pMemory->GetPosition();
  // The container's position lies in the coded data, so the count of plain bytes is reported
  // instead.
  if (IsEncoded()) return m_nPlainCount;
  return ZMCFile::GetLargePosition();
}

uint32_t KolmoArchive::GetPosition() { return static_cast<uint32_t>(GetLargePosition()); }

uint64_t KolmoArchive::SeekLarge(int64_t distance, int32_t origin) {
  if (m_pMemory) return m_pMemory->Seek(static_cast<int32_t>(distance), origin);
  return ZMCFile::SeekLarge(distance, origin);
}

uint32_t KolmoArchive::Seek(int32_t distance, int32_t origin) {
  if (m_pMemory) return m_pMemory->Seek(distance, origin);
  return ZMCFile::Seek(distance, origin);
}

ZSLFileObject* KolmoArchive::Duplicate() {
  if (m_pMemory) return m_pMemory->Duplicate();
  return ZMCFile::Duplicate();
}

bool KolmoArchive::LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file,
                                     uint64_t* fileOffset) {
  // The stored bytes of a coded entry differ from what Read delivers, so their place is not given
  // out.
  if (m_pEntry && m_pEntry->encoding != encodeRaw) return false;
  return ZMCFile::LocateStoredBytes(offset, length, file, fileOffset);
}

// Opens an entry of the current directory through a separate container object, leaving this
// archive's position alone. No decoder is built, so the result yields the bytes as they are
// stored.
ZSLFileObject* KolmoArchive::OpenRelativeFile(const char16_t* name, uint32_t) {
  if (!m_pDirectory || !name) return nullptr;
  EString ansi(name);
  FILE_INFO* e = m_pDirectory->FindEntry(ansi.GetString());
  if (!e) return nullptr;
  ZMCFile* copy = static_cast<ZMCFile*>(Duplicate());
  if (!copy) return nullptr;
  // Entry offsets count from the start of the directory's record, so the copy first steps out of
  // the open entry's record.
  if (m_pEntry) copy->AscendFile();
  copy->SeekLarge(static_cast<int64_t>(e->offset), seekStart);
  if (copy->DescendFile(nullptr)) {
    delete copy;
    return nullptr;
  }
  return copy;
}
