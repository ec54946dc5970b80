/*
 * Builds and reads an archive of nested chunks: each directory is a "DirEntry" chunk listing its
 * entries, and each entry, whether data or a subdirectory, is a "filedata" chunk found by an
 * offset in that list. One current directory and at most one open entry are kept, and opening,
 * entering or leaving closes the open entry first. Coded entries pass through a chain of streams
 * that may compress, encipher and checksum; small ones are decoded into memory on opening unless
 * streaming is asked for. When building, the directory is written first to reserve its place and
 * rewritten once lengths, offsets and checksums are known. Access by path walks the directories
 * from the root, caching each one read, and hands out files that do not depend on the open entry.
 */
#include "zsl/mgl_archive_file.h"

#include <cstring>

#include "system/mcl_checksum.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_n_context.h"
#include "zsl/mgl_crypt32_streams.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_heap.h"

namespace Kolmo {

using MSystem::SChunkFile;
using MSystem::SFileDomainInterface;
using MSystem::SFileInterface;
using MSystem::SSmartBuffer;
using MSystem::SSmartFile;
using MSystem::SString;
using AutoLock = MSystem::SCriticalSection::AutoLock;

SFILE_IMPLEMENT_NAMED_CLASS(MGLArchiveFile, "Kolmo::MGLArchiveFile")
SFILE_IMPLEMENT_NAMED_CLASS(MGLArchiveFile::RefFile, "Kolmo::MGLArchiveFile::RefFile")

const char MGLArchiveFile::kDescription[] = "Kolmo archive file";

namespace {

// Both ids are eight characters long and stand at the front of a chunk head; the 64-bit chunk
// length follows at byte 8, where OpenPathEntry loads it.
constexpr char kDirEntryID[] = "DirEntry";
constexpr char kFileDataID[] = "filedata";
// Tested by both chains to decide on the cipher stage. The encoding has passed IsKnownEncoding by
// then, so other unexpected bits do not reach them.
constexpr uint32_t kCipherBit = 0x20000000;
// Plain bytes moved per step when an entry is decoded into memory.
constexpr uint32_t kDecodeStep = SSmartBuffer::kBlockSize;
constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Where a missing entry is reported: a debug trace that prints nothing.
__attribute__((format(printf, 1, 2))) void ArchiveTrace(const char*, ...) {}

// Asked before an entry is opened. The chains look only at the cipher bit and at UsesKolmoN, so an
// unlisted value would otherwise be handled as if it were plain.
bool IsKnownEncoding(uint32_t encoding) {
  return encoding == MGLArchiveFile::encodeRaw || encoding == MGLArchiveFile::encodeCrypt32 ||
         encoding == MGLArchiveFile::encodeKolmoN || encoding == MGLArchiveFile::encodeCrypt32KolmoN;
}

bool UsesKolmoN(uint32_t encoding) {
  return encoding == MGLArchiveFile::encodeKolmoN || encoding == MGLArchiveFile::encodeCrypt32KolmoN;
}

// A wide name as NUL-terminated UTF-8 in bytes.
void ToUTF8(MSystem::SArray<char>& bytes, const char16_t* name) {
  if (!name) name = u"";
  // The first call only measures and the second converts. The extra byte is set to NUL by hand, so
  // the result is terminated whatever the conversion itself writes.
  int32_t n = zslConvertWideToUTF8(name, -1, nullptr, 0);
  bytes.SetLength(static_cast<uint32_t>(n) + 1);
  if (n) zslConvertWideToUTF8(name, -1, bytes.GetData(), n);
  bytes[static_cast<uint32_t>(n)] = 0;
}

// Only ASCII letters fold: 'A' (0x41) becomes 0x61, while the bytes of multi-byte UTF-8
// characters, all 0x80 or above, stay as they are. Names that differ in the case of an accented
// letter are therefore different names.
inline uint8_t FoldByte(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

}  // namespace

// --- coding chains ---

// file window -> [deciphering] -> [bit reader -> Kolmo-N] -> CRC-32; reads
// never deliver more than the entry's listed length, since the cipher pads
// its last block and the decoder goes on past the coded data.
struct MGLArchiveFile::DecodeChain {
  // Being noexcept, a failed allocation makes the new expression yield null without running the
  // constructor, which is why callers test the result of new.
  static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
  static void operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

  // Each stage goes before the one it reads from, and the window, a member, goes last. Stages that
  // Build never reached are null, so a half-built chain can be deleted too.
  ~DecodeChain() {
    delete crc;
    delete kolmo;
    delete bits;
    delete decrypt;
  }

  // The window must already be attached and positioned. 0 or 1.
  int32_t Build(const ENTRY& entry, const char16_t* password) {
    // The stages are stacked from the file upwards, source being the top one so far. On failure
    // the finished stages stay in the members, and the caller deletes the chain.
    const uint32_t encoding = entry.GetEncoding();
    MSystem::SInputStream* source = &window;
    if (encoding & kCipherBit) {
      // The cipher's multiplier is word 1 of the extra information, so an entry with fewer than 8
      // extra bytes cannot be deciphered.
      if (entry.GetExtraLength() < kMinimumExtra) return 1;
      decrypt = new MGLDecrypt32InputStream(source);
      if (!decrypt) return 1;
      decrypt->InitKey(password ? password : u"");
      decrypt->SetMultiplier(zslLoad32(entry.extra + 4));
      source = decrypt;
    }
    // The bit reader sits on the deciphering stage when there is one, because the encoder
    // compresses first and enciphers the result.
    if (UsesKolmoN(encoding)) {
      bits = new MGLDecodeBitStream(kDecodeBuffer);
      if (!bits) return 1;
      bits->AttachInputStream(source);
      kolmo = new MGLKolmoNDecodeContext(bits);
      // Without a successful prepare the context would deliver no bytes at all, so running out of
      // memory is reported here.
      if (!kolmo || kolmo->PrepareToDecode()) return 1;
      source = kolmo;
    }
    // Being the top stage, the CRC is taken over the plain bytes for every encoding that comes
    // through a chain.
    crc = new MirelCL::CRC32InputStream(source);
    if (!crc) return 1;
    left = entry.GetLength();
    return 0;
  }

  uint32_t Read(void* buffer, uint32_t bytes) {
    // The comparison is made in 64 bits before narrowing. With 10 bytes left, a request for 4096
    // becomes 10 and the next one returns 0 without touching the chain.
    if (bytes > left) bytes = static_cast<uint32_t>(left);
    if (!bytes) return 0;
    uint32_t n = crc->Read(buffer, bytes);
    // Only delivered bytes are counted, so a left above 0 after a short read shows that the data
    // ended early.
    left -= n;
    return n;
  }

  // With 8 or more extra bytes, word 0 against the CRC-32 of what was read.
  bool CheckCRC(const ENTRY& entry) const {
    // Entries with less extra information pass unchecked. The CRC covers just what has been read
    // so far, so the comparison is meaningful only once left is 0.
    return entry.GetExtraLength() < kMinimumExtra || zslLoad32(entry.extra) == crc->GetCRC32();
  }

  // Decodes the rest of the entry into a new buffer, checked; null when the
  // data ends early or the check fails.
  SSmartBuffer* DecodeAll(const ENTRY& entry) {
    // The buffer's positions are 32-bit.
    if (left > UINT32_MAX) return nullptr;
    SSmartBuffer* buffer = new SSmartBuffer;
    uint8_t* step = static_cast<uint8_t*>(zslHeapAllocate(nullptr, kDecodeStep, 0));
    bool ok = buffer && step;
    // Reads full steps and then the remainder: for two and a half steps of data the wants are one
    // step, one step and half a step. A read or write that falls short ends the loop with ok
    // false.
    while (ok && left) {
      uint32_t want = left < kDecodeStep ? static_cast<uint32_t>(left) : kDecodeStep;
      uint32_t n = Read(step, want);
      ok = n == want && buffer->Write(step, n) == n;
    }
    if (step) zslHeapFree(nullptr, step, 0);
    if (!ok || !CheckCRC(entry)) {
      delete buffer;
      return nullptr;
    }
    // Writing left the position at the end; the receiver expects to read from the first byte.
    buffer->Seek(0, 0);
    return buffer;
  }

  // Limits the chain to the coded bytes of one chunk. It reads through a file it does not own, so
  // that file must outlive the chain.
  SFileDomainInterface window;
  MGLDecrypt32InputStream* decrypt = nullptr;
  MGLDecodeBitStream* bits = nullptr;
  MGLKolmoNDecodeContext* kolmo = nullptr;
  MirelCL::CRC32InputStream* crc = nullptr;
  uint64_t left = 0;  // plain bytes still to deliver
};

// CRC-32 -> [Kolmo-N -> bit writer] -> [enciphering] -> the underlying file.
struct MGLArchiveFile::EncodeChain {
  static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
  static void operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

  // Only frees the stages, from the top down. Bytes still held in them are not written here, so
  // Finish has to be called before a completed chain is deleted.
  ~EncodeChain() {
    delete crc;
    delete kolmo;
    delete bits;
    delete encrypt;
  }

  // The cipher's mask goes to word 1 of the extra information. 0 or 1.
  int32_t Build(ENTRY& entry, MSystem::SOutputStream* sink, const char16_t* password) {
    const uint32_t encoding = entry.GetEncoding();
    MSystem::SOutputStream* out = sink;
    if (encoding & kCipherBit) {
      if (entry.GetExtraLength() < kMinimumExtra) return 1;
      encrypt = new MGLEncrypt32OutputStream(out);
      if (!encrypt) return 1;
      encrypt->InitKey(password ? password : u"");
      // The mask is stored in the entry in memory and gets to the file when the directory is
      // rewritten. DecodeChain::Build loads it from the same word.
      zslStore32(entry.extra + 4, encrypt->GenerateMultiplier());
      out = encrypt;
    }
    if (UsesKolmoN(encoding)) {
      bits = new MGLEncodeBitStream(kEncodeBuffer);
      if (!bits) return 1;
      // The bit writer feeds the cipher if there is one, otherwise the file, so the data is
      // compressed before it is enciphered.
      bits->AttachOutputStream(out);
      kolmo = new MGLKolmoNEncodeContext(bits);
      if (!kolmo || kolmo->PrepareToEncode()) return 1;
      out = kolmo;
    }
    // The checksum stage takes the caller's plain bytes, which makes its CRC comparable with the
    // one the decode chain computes.
    crc = new MirelCL::CRC32OutputStream(out);
    return crc ? 0 : 1;
  }

  // Finishes the code from the top down. 0, or 1 when a write fell short.
  int32_t Finish() {
    // Each stage's last output is input for the stage below: the coder ends its code into the bit
    // writer, the flush hands the last bytes to the cipher, and the cipher then completes its
    // final block. Any other order would lose the tail.
    int32_t r = failed ? 1 : 0;
    if (kolmo) kolmo->FinishKolmoCode();
    if (bits && bits->Flush()) r = 1;
    if (encrypt && encrypt->Finish()) r = 1;
    return r;
  }

  MGLEncrypt32OutputStream* encrypt = nullptr;
  MGLEncodeBitStream* bits = nullptr;
  MGLKolmoNEncodeContext* kolmo = nullptr;
  MirelCL::CRC32OutputStream* crc = nullptr;
  bool failed = false;  // a write took fewer bytes than given
};

// --- entries ---

uint64_t MGLArchiveFile::ENTRY::GetLength() const { return zslLoad64(record); }
// Writes into the record in memory, which WriteEntries copies out whole; the file shows the change
// only after the directory is written again.
void MGLArchiveFile::ENTRY::SetLength(uint64_t length) { zslStore64(record, length); }
uint32_t MGLArchiveFile::ENTRY::GetAttributes() const { return zslLoad32(record + 8); }
uint32_t MGLArchiveFile::ENTRY::GetEncoding() const { return zslLoad32(record + 12); }
// Position of the entry's chunk head counted from the directory's base, not from the start of the
// file. A base of 100 and an offset of 400 give file position 500.
uint64_t MGLArchiveFile::ENTRY::GetOffset() const { return zslLoad64(record + 16); }
void MGLArchiveFile::ENTRY::SetOffset(uint64_t offset) { zslStore64(record + 16, offset); }
uint32_t MGLArchiveFile::ENTRY::GetExtraLength() const { return zslLoad32(record + 32); }

// --- directories ---

void* MGLArchiveFile::Directory::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void MGLArchiveFile::Directory::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// The stack holds the ENTRY objects and the data loaded by ReadEntries, which are released
// together in Reset and not one by one.
MGLArchiveFile::Directory::Directory() { m_stack.SetBlockSize(kDirectoryBlock); }

MGLArchiveFile::Directory::~Directory() {
  Reset();
  m_entries.FreeStorage();
  m_blocks.FreeStorage();
}

// The blocks made by AddEntry are owned by m_blocks, while m_entries merely points into the stack.
// Every ENTRY pointer handed out before becomes invalid here.
void MGLArchiveFile::Directory::Reset() {
  for (uint32_t i = 0; i < m_blocks.GetLength(); ++i) delete m_blocks[i];
  m_blocks.Clear();
  m_entries.Clear();
  m_stack.Reset();
}

// This order defines how m_entries is sorted, so lookups depend on it. Bytes compare unsigned
// after folding, and a prefix comes first: "ab" against "abc" meets NUL against 'c' and gives -1.
int MGLArchiveFile::Directory::CompareNames(const char* a, const char* b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  for (;; ++x, ++y) {
    uint8_t p = FoldByte(*x), q = FoldByte(*y);
    if (p != q) return p < q ? -1 : 1;
    if (!p) return 0;
  }
}

// Finds the first entry not below name, or the entry count if all are below. Looking for d in a,
// c, e: the middle c is below, low becomes 2; e is not, high becomes 2; the result is 2, the place
// to insert d.
uint32_t MGLArchiveFile::Directory::LowerBound(const char* name) const {
  uint32_t low = 0, high = m_entries.GetLength();
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (CompareNames(m_entries[middle]->name, name) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Comes from the stack, so an entry that ends up unused needs no cleanup; it lasts until Reset.
MGLArchiveFile::ENTRY* MGLArchiveFile::Directory::NewEntry() {
  void* p = m_stack.Allocate(sizeof(ENTRY));
  return p ? new (p) ENTRY{} : nullptr;
}

// Returns the index of the new entry or -1. The record, extra information, name length and name
// are copied into one block in the order they have in the file, so the caller's memory is not
// referenced afterwards.
int32_t MGLArchiveFile::Directory::AddEntry(const char* name, const uint8_t* record, const void* extra) {
  if (!record) return -1;
  if (!name) name = "";
  const uint64_t nameLength = std::strlen(name) + 1;
  const uint32_t extraLength = zslLoad32(record + 32);
  // Leaves at least 8 bytes of extra information, room for the CRC and the cipher's mask: 3
  // becomes 8, and 20 stays 20.
  const uint32_t padded = extraLength > kMinimumExtra ? extraLength : kMinimumExtra;
  const uint64_t total = kRecordSize + uint64_t(padded) + 4 + nameLength;
  // The sum is made in 64 bits so that it cannot wrap before this test, whatever extra length the
  // record gives.
  if (total > INT32_MAX) return -1;
  MSystem::SByteBuffer* block = new MSystem::SByteBuffer;
  ENTRY* entry = NewEntry();
  if (!block || !entry) {
    delete block;
    return -1;
  }
  block->SetLength(static_cast<uint32_t>(total));
  // SetLength's outcome is judged by the length reached; going on with a shorter block would write
  // past its end.
  if (block->MSystem::SByteBuffer::Bytes::GetLength() != total) {
    delete block;
    return -1;
  }
  uint8_t* data = block->GetData();
  std::memcpy(data, record, kRecordSize);
  // The copied record still carries the caller's extra length and must agree with the padded
  // layout, since writing the directory goes by this field.
  zslStore32(data + 32, padded);
  if (extra && extraLength) std::memcpy(data + kRecordSize, extra, extraLength);
  zslStore32(data + kRecordSize + padded, static_cast<uint32_t>(nameLength));
  std::memcpy(data + kRecordSize + padded + 4, name, nameLength);
  // The entry points into the block, so the block has to stay in m_blocks as long as the entry is
  // listed.
  entry->record = data;
  entry->extra = data + kRecordSize;
  entry->nameLength = static_cast<uint32_t>(nameLength);
  entry->name = reinterpret_cast<const char*>(data + kRecordSize + padded + 4);
  m_blocks.Add(block);
  // LowerBound puts a name before those equal to it, so of several equal names FindEntry returns
  // the one added last.
  return static_cast<int32_t>(m_entries.InsertAt(LowerBound(entry->name), entry));
}

int32_t MGLArchiveFile::Directory::AddEntry(const char16_t* name, const uint8_t* record, const void* extra) {
  MSystem::SArray<char> bytes;
  ToUTF8(bytes, name);
  return AddEntry(bytes.GetData(), record, extra);
}

MGLArchiveFile::ENTRY* MGLArchiveFile::Directory::FindEntry(const char* name) const {
  if (!name) return nullptr;
  uint32_t i = LowerBound(name);
  // LowerBound only gives the place where the name would be, so the entry there must still be
  // compared.
  return i < m_entries.GetLength() && CompareNames(m_entries[i]->name, name) == 0 ? m_entries[i] : nullptr;
}

MGLArchiveFile::ENTRY* MGLArchiveFile::Directory::FindEntry(const char16_t* name) const {
  if (!name) return nullptr;
  MSystem::SArray<char> bytes;
  ToUTF8(bytes, name);
  return FindEntry(bytes.GetData());
}

int32_t MGLArchiveFile::Directory::CopyFrom(const Directory& other) {
  // Copying onto itself would lose the entries in Reset before they were read.
  if (&other == this) return 0;
  Reset();
  m_nBase = other.m_nBase;
  for (uint32_t i = 0; i < other.GetEntryCount(); ++i) {
    const ENTRY* e = other.GetEntryAt(i);
    // Goes through AddEntry, so this directory gets blocks of its own and short extra information
    // is widened to 8 bytes. After a failure it holds only the entries copied so far.
    if (AddEntry(e->name, e->record, e->extra) < 0) return 1;
  }
  return 0;
}

int32_t MGLArchiveFile::Directory::ReadEntries(MSystem::SInputStream* stream, uint64_t bytes) {
  // The caller bounds bytes by the chunk, which lies inside the file; reads
  // are 32-bit.
  if (!stream || bytes < 4 || bytes > UINT32_MAX) return 1;
  // The data is loaded once and stays in the stack. Names and extra information are used in place,
  // so entries remain valid only until Reset.
  uint8_t* data = static_cast<uint8_t*>(m_stack.Allocate(static_cast<size_t>(bytes)));
  if (!data) return 1;
  if (stream->Read(data, static_cast<uint32_t>(bytes)) != bytes) return 1;
  const uint32_t count = zslLoad32(data);
  uint64_t at = 4;
  // The count needs no check of its own: a count too high for the data fails one of the size tests
  // below. As at never exceeds bytes, the subtractions cannot wrap.
  for (uint32_t k = 0; k < count; ++k) {
    // Record, extra, name length and name must all lie inside the data.
    if (bytes - at < kRecordSize + 4) return 1;
    uint8_t* record = data + at;
    const uint64_t extraLength = zslLoad32(record + 32);
    // Subtracting from what remains, instead of adding to at, keeps a very large length from
    // overflowing the test.
    if (bytes - at - kRecordSize - 4 < extraLength) return 1;
    uint8_t* extra = record + kRecordSize;
    const uint64_t nameLength = zslLoad32(extra + extraLength);
    uint64_t nameAt = at + kRecordSize + extraLength + 4;
    // The stored length includes the NUL, so even an empty name has length 1 and 0 is refused.
    if (nameLength == 0 || bytes - nameAt < nameLength) return 1;
    const char* name = reinterpret_cast<const char*>(data + nameAt);
    // Comparisons run up to the NUL, so without one at the end they could go on past the data.
    if (name[nameLength - 1] != 0) return 1;
    ENTRY* entry = NewEntry();
    if (!entry) return 1;
    // The count takes 4 bytes, so the first record lies at offset 4 and is copied; later ones are
    // copied unless their offset happens to be a multiple of 8. Setters then change the copy,
    // which is also what WriteEntries reads.
    if (at % 8 != 0) {
      // Records are used aligned.
      uint8_t* copy = static_cast<uint8_t*>(m_stack.Allocate(kRecordSize));
      if (!copy) return 1;
      std::memcpy(copy, record, kRecordSize);
      record = copy;
    }
    entry->record = record;
    entry->extra = extraLength ? extra : nullptr;
    entry->nameLength = static_cast<uint32_t>(nameLength);
    entry->name = name;
    uint32_t n = m_entries.GetLength();
    // Entries that are already in order are appended without a search, and equal names keep the
    // order they have in the file. Others are inserted, so the list is sorted either way.
    if (n == 0 || CompareNames(name, m_entries[n - 1]->name) >= 0)
      m_entries.Add(entry);
    else
      m_entries.InsertAt(LowerBound(name), entry);
    at = nameAt + nameLength;
  }
  return 0;
}

// Must agree with the layout in WriteEntries. Extra information of 8 bytes and the name "a.txt", 6
// with its NUL, add kRecordSize + 18. Changing lengths, offsets or checksums does not alter the
// size, which lets a directory be rewritten in place.
uint64_t MGLArchiveFile::Directory::GetDataSize() const {
  uint64_t size = 4;
  for (uint32_t i = 0; i < GetEntryCount(); ++i) {
    const ENTRY* e = GetEntryAt(i);
    size += kRecordSize + uint64_t(e->GetExtraLength()) + 4 + e->nameLength;
  }
  return size;
}

int32_t MGLArchiveFile::Directory::WriteEntries(MSystem::SOutputStream* stream) const {
  if (!stream) return 1;
  const uint64_t size = GetDataSize();
  if (size > INT32_MAX) return 1;
  MSystem::SArray<uint8_t> bytes;
  bytes.SetLength(static_cast<uint32_t>(size));
  if (bytes.GetLength() != size) return 1;
  uint8_t* out = bytes.GetData();
  zslStore32(out, GetEntryCount());
  out += 4;
  for (uint32_t i = 0; i < GetEntryCount(); ++i) {
    const ENTRY* e = GetEntryAt(i);
    const uint32_t extraLength = e->GetExtraLength();
    std::memcpy(out, e->record, kRecordSize);
    out += kRecordSize;
    if (extraLength) std::memcpy(out, e->extra, extraLength);
    out += extraLength;
    zslStore32(out, e->nameLength);
    std::memcpy(out + 4, e->name, e->nameLength);
    out += 4 + e->nameLength;
  }
  // The directory goes out in a single write, so one comparison finds any shortfall.
  return stream->Write(bytes.GetData(), bytes.GetLength()) == bytes.GetLength() ? 0 : 1;
}

// --- the wrapper of the open entry ---

MGLArchiveFile::RefFile::RefFile(MGLArchiveFile* archive) : SSmartFile(archive, archive, false) {
  // The archive is wrapped without being owned. The reference tells the wrapper whether the
  // archive is still there, and Archive() asks it before every use.
  m_refArchive.SetReference(archive);
}

MGLArchiveFile::RefFile::~RefFile() {
  RefFile::DetachFile();
  m_refArchive.ReleaseReference();
}

// Null once the reference has no target or the file is detached. The forwarding methods then
// return their empty result: 0, false, null or, for SetEndOfFile, 1.
MGLArchiveFile* MGLArchiveFile::RefFile::Archive() const {
  if (!m_refArchive.GetTarget() || !GetWrappedFile()) return nullptr;
  return static_cast<MGLArchiveFile*>(GetWrappedFile());
}

void MGLArchiveFile::RefFile::DetachFile() {
  // The entry must be closed before the reference is released, since Archive() needs it. Letting
  // go of the wrapper thus closes the archive's open entry, and the outcome is kept in m_nResult.
  if (MGLArchiveFile* archive = Archive()) m_nResult = archive->CloseEntry();
  m_refArchive.ReleaseReference();
  SSmartFile::DetachFile();
}

SFileInterface* MGLArchiveFile::RefFile::Duplicate() {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->Duplicate() : nullptr;
}

bool MGLArchiveFile::RefFile::IsSeekable() {
  MGLArchiveFile* archive = Archive();
  return archive && archive->IsSeekable();
}

uint64_t MGLArchiveFile::RefFile::GetLength() {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->GetLength() : 0;
}

uint64_t MGLArchiveFile::RefFile::Seek(int64_t distance, int32_t method) {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->Seek(distance, method) : 0;
}

uint64_t MGLArchiveFile::RefFile::GetPosition() {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->GetPosition() : 0;
}

int32_t MGLArchiveFile::RefFile::SetEndOfFile() {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->SetEndOfFile() : 1;
}

uint32_t MGLArchiveFile::RefFile::Read(void* buffer, uint32_t bytes) {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->Read(buffer, bytes) : 0;
}

uint32_t MGLArchiveFile::RefFile::Write(const void* data, uint32_t bytes) {
  MGLArchiveFile* archive = Archive();
  return archive ? archive->Write(data, bytes) : 0;
}

// --- the archive ---

MGLArchiveFile::MGLArchiveFile() = default;

MGLArchiveFile::~MGLArchiveFile() {
  CloseArchive();
  delete m_pPreload;
  delete m_pDecode;
  delete m_pEncode;
}

int32_t MGLArchiveFile::Open(SFileInterface* file, bool owned, uint32_t mode, const Directory* directory) {
  // CloseArchive takes the same lock again, as EnterDirectory does under FindDirectory, so the
  // lock must be one that its holder can enter repeatedly.
  AutoLock lock(&m_lock);
  CloseArchive();
  Header header;
  header.Initialize(kFormat, kDescription);
  if (SChunkFile::Open(file, owned, mode, (mode & modeWriting) ? &header : nullptr)) {
    // An owned file is deleted when the chunk file cannot be opened, so the caller must not use it
    // after that failure.
    if (owned) delete file;
    return 1;
  }
  Directory* root = new Directory;
  if (!root) {
    CloseArchive();
    return 1;
  }
  int32_t r;
  // A new archive needs its full list of entries up front, because the directory's size is fixed
  // by the first write. The copy keeps the caller's directory unchanged.
  if (mode & modeWriting)
    r = !directory || root->CopyFrom(*directory) ? 1 : 0;
  else
    r = ReadDirectory(root);
  if (r) {
    delete root;
    CloseArchive();
    return 1;
  }
  // The root is listed under the empty path. From here on it belongs to the map, so the failure
  // below leaves it to CloseArchive.
  m_directories.SetAt(u"", root);
  m_pDirectory = root;
  if (mode & modeWriting) {
    // This first version has provisional lengths and offsets and serves to reserve the space ahead
    // of the data.
    if (WriteDirectory(root)) {
      CloseArchive();
      return 1;
    }
  }
  return 0;
}

void MGLArchiveFile::Close() { CloseArchive(); }

int32_t MGLArchiveFile::CloseArchive() {
  AutoLock lock(&m_lock);
  // Closing the entry comes first because it settles the length and CRC that the directory written
  // next must contain.
  int32_t r = CloseEntryLocked();
  if (m_pFile && IsBuilding() && m_pDirectory) {
    // Position 0 of the current chunk is where its directory was first written; having the same
    // size, the new version covers the old one exactly.
    SChunkFile::Seek(0, 0);
    if (WriteDirectory(m_pDirectory)) r = 1;
  }
  m_directories.RemoveAll();
  m_strPath.SetString(u"");
  // Both pointed into the directories just removed.
  m_pDirectory = nullptr;
  m_pEntry = nullptr;
  // Every open chunk is left here so that a failed length patch is seen.
  if (m_pFile && IsWriteMode())
    while (GetDepth() > 1)
      if (SChunkFile::Ascend()) {
        r = 1;
        break;
      }
  SChunkFile::Close();
  return r;
}

int32_t MGLArchiveFile::WriteDirectory(Directory* directory) {
  // The base is taken before descending, at the head of the directory's own chunk, because entry
  // offsets count from there.
  directory->SetBase(m_pFile->GetPosition());
  if (SChunkFile::Descend(kDirEntryID)) return 1;
  // The call ends up in the archive's own Write, which passes bytes on unchanged only while no
  // encode chain is open. Callers have closed the entry by then.
  int32_t r = directory->WriteEntries(static_cast<MSystem::SOutputStream*>(this));
  if (SChunkFile::Ascend()) r = 1;
  return r;
}

int32_t MGLArchiveFile::ReadDirectory(Directory* directory) {
  directory->SetBase(m_pFile->GetPosition());
  if (SChunkFile::Descend(nullptr)) return 1;
  if (!IsCurrentChunkID(kDirEntryID)) {
    SChunkFile::Ascend();
    return 1;
  }
  // The window's length: the recorded one cut at the parent's end, so it
  // never asks for more than the file holds.
  int32_t r = directory->ReadEntries(static_cast<MSystem::SInputStream*>(this), m_nLength);
  SChunkFile::Ascend();
  return r;
}

// With a directory given, starts a new subdirectory while building; with null, enters one that
// exists. In both cases name must be an entry of the current directory.
int32_t MGLArchiveFile::EnterDirectory(const char16_t* name, const Directory* directory) {
  AutoLock lock(&m_lock);
  CloseEntryLocked();
  if (!m_pDirectory || !m_pFile) return 1;
  ENTRY* entry = m_pDirectory->FindEntry(name);
  if (!entry) return 1;
  SString path = m_strPath;
  if (!path.IsEmpty()) path.AppendChar(u'\\');
  path += name;
  if (directory) {
    if (!IsBuilding()) return 1;
    // Recorded before Descend, so it is the position of the chunk head and not of the data behind
    // it.
    entry->SetOffset(SFileDomainInterface::GetPosition());
    if (SChunkFile::Descend(kFileDataID)) return 1;
    // The path changes only after Descend has succeeded, so its number of components keeps
    // matching the chunks entered. LeaveDirectory relies on that to ascend once per component.
    m_strPath = path;
    Directory* copy = new Directory;
    if (!copy || copy->CopyFrom(*directory)) {
      delete copy;
      m_pDirectory = nullptr;
      return 1;
    }
    m_directories.SetAt(path.GetString(), copy);
    m_pDirectory = copy;
    return WriteDirectory(copy);
  }
  // Seek takes a signed distance. An offset above INT64_MAX is cut to it and does not turn
  // negative.
  SChunkFile::Seek(static_cast<int64_t>(entry->GetOffset() > INT64_MAX ? INT64_MAX : entry->GetOffset()), 0);
  if (SChunkFile::Descend(nullptr)) return 1;
  if (!IsCurrentChunkID(kFileDataID)) {
    SChunkFile::Ascend();
    return 1;
  }
  m_strPath = path;
  // The chunk has been entered in any case, so a directory read before needs only to be made
  // current.
  if (Directory* cached = m_directories.Find(path.GetString())) {
    m_pDirectory = cached;
    return 0;
  }
  // A failure leaves the archive inside the chunk without a current
  // directory; LeaveDirectory brings it back.
  m_pDirectory = nullptr;
  Directory* read = new Directory;
  if (!read || ReadDirectory(read)) {
    delete read;
    return 1;
  }
  m_directories.SetAt(path.GetString(), read);
  m_pDirectory = read;
  return 0;
}

int32_t MGLArchiveFile::LeaveDirectory() {
  AutoLock lock(&m_lock);
  return LeaveDirectoryLocked();
}

int32_t MGLArchiveFile::LeaveDirectoryLocked() {
  int32_t closed = CloseEntryLocked();
  if (m_strPath.IsEmpty() || !m_pFile) return 1;
  // Only the writing side's failures count here: a streamed entry left
  // half read is no failure of leaving.
  int32_t r = IsBuilding() ? closed : 0;
  if (IsBuilding() && m_pDirectory) {
    // The entries' final values are known now, so the directory is written again at the start of
    // its chunk before that chunk is left.
    SChunkFile::Seek(0, 0);
    if (WriteDirectory(m_pDirectory)) r = 1;
  }
  if (SChunkFile::Ascend()) r = 1;
  // Cuts the path at its last backslash: "a\b" becomes "a", and "a" becomes the empty path of the
  // root.
  int32_t separator = -1;
  for (uint32_t i = 0; i < m_strPath.GetTextLength(); ++i)
    if (m_strPath.GetCharAt(i) == u'\\') separator = static_cast<int32_t>(i);
  m_strPath = separator < 0 ? SString(u"") : m_strPath.Left(static_cast<uint32_t>(separator));
  m_pDirectory = m_directories.Find(m_strPath.GetString());
  return m_pDirectory ? r : 1;
}

// Needs m_pFile to be set: LeaveDirectoryLocked shortens the path only then, and the loop ends
// only when the path is empty.
int32_t MGLArchiveFile::ReturnToRoot() {
  while (!m_strPath.IsEmpty()) LeaveDirectoryLocked();
  m_pDirectory = m_directories.Find(u"");
  return m_pDirectory ? 0 : 1;
}

// A cached directory is returned without side effects. Otherwise the open entry is closed and the
// current directory moves along the path, staying at the last one reached if a component is
// missing.
MGLArchiveFile::Directory* MGLArchiveFile::FindDirectory(const char16_t* path) {
  AutoLock lock(&m_lock);
  if (!path || !*path) return m_directories.Find(u"");
  SString normal(path);
  // The path is brought to the form used as a key: "Data/Maps/" becomes "data\maps" once the
  // closing separator is removed below.
  for (uint32_t i = 0; i < normal.GetTextLength(); ++i) {
    char16_t c = normal.GetCharAt(i);
    if (c >= u'A' && c <= u'Z')
      normal.SetCharAt(i, static_cast<char16_t>(c + (u'a' - u'A')));
    else if (c == u'/')
      normal.SetCharAt(i, u'\\');
  }
  if (normal.GetCharFromEnd(0) == u'\\') normal.ChopRight(1);
  if (normal.IsEmpty()) return m_directories.Find(u"");
  if (Directory* cached = m_directories.Find(normal.GetString())) return cached;
  if (!m_pFile) return nullptr;
  CloseEntryLocked();
  if (ReturnToRoot()) return nullptr;
  uint32_t start = 0;
  const uint32_t n = normal.GetTextLength();
  // For "data\maps", of length 9, the first turn takes 0 to 4, the second 5 to 9, and start then
  // is 10 and ends the loop.
  while (start <= n) {
    uint32_t end = start;
    while (end < n && normal.GetCharAt(end) != u'\\') ++end;
    SString component = normal.Middle(start, static_cast<int32_t>(end - start));
    if (EnterDirectory(component.GetString(), nullptr)) return nullptr;
    start = end + 1;
  }
  return m_pDirectory;
}

int32_t MGLArchiveFile::OpenEntry(const char16_t* name, const char16_t* password, int32_t streaming) {
  AutoLock lock(&m_lock);
  CloseEntryLocked();
  if (!m_pDirectory || !m_pFile) return 1;
  ENTRY* entry = m_pDirectory->FindEntry(name);
  if (!entry) {
    SString text(name ? name : u"");
    MSystem::SArray<char> bytes;
    ToUTF8(bytes, text.GetString());
    ArchiveTrace("not found '%s' file entry.\n", bytes.GetData());
    return 1;
  }
  const uint32_t encoding = entry->GetEncoding();
  if (!IsKnownEncoding(encoding)) return 1;
  if (IsBuilding()) {
    entry->SetOffset(SFileDomainInterface::GetPosition());
    // Starts at 0 because Write adds the plain bytes of a coded entry to it; the final value gets
    // to the file with the directory.
    entry->SetLength(0);
    if (SChunkFile::Descend(kFileDataID)) return 1;
    m_pEntry = entry;
    if (encoding == encodeRaw) return 0;
    // Clears the CRC and mask left by the supplied extra information. This has to precede Build,
    // which stores the new mask in word 1.
    uint32_t clear = entry->GetExtraLength() < kMinimumExtra ? entry->GetExtraLength() : kMinimumExtra;
    if (clear) std::memset(entry->extra, 0, clear);
    m_pEncode = new EncodeChain;
    // The sink is the underlying file: the archive's own Write would send the coded bytes back
    // into the chain. The chunk layer does not see them, so CloseEntryLocked has to make up for
    // that.
    if (!m_pEncode || m_pEncode->Build(*entry, static_cast<MSystem::SOutputStream*>(m_pFile), password)) {
      delete m_pEncode;
      m_pEncode = nullptr;
      m_pEntry = nullptr;
      SChunkFile::Ascend();
      return 1;
    }
    return 0;
  }
  SChunkFile::Seek(static_cast<int64_t>(entry->GetOffset() > INT64_MAX ? INT64_MAX : entry->GetOffset()), 0);
  if (SChunkFile::Descend(nullptr)) return 1;
  if (!IsCurrentChunkID(kFileDataID)) {
    SChunkFile::Ascend();
    return 1;
  }
  m_pEntry = entry;
  if (encoding == encodeRaw) return 0;
  m_pDecode = new DecodeChain;
  int32_t r = 1;
  if (m_pDecode) {
    // The coded data ends before the XOR checksum of 0x80000010.
    uint64_t coded = m_nLength;
    if (encoding == encodeKolmoN) coded = coded > kChecksumSize ? coded - kChecksumSize : 0;
    // The window starts at the chunk's data and borrows the archive's file, so a streamed entry
    // moves that file's position as it is read.
    m_pDecode->window.Attach(m_pFile, false, 0, m_nStart, coded);
    r = m_pDecode->Build(*entry, password);
    // An entry decoded in advance can be sought in and has its CRC checked before opening
    // succeeds. Streamed or larger entries keep the chain, which only reads forward.
    if (r == 0 && !streaming && entry->GetLength() <= kPreloadLimit) r = PreloadEntry();
  }
  if (r) {
    delete m_pDecode;
    m_pDecode = nullptr;
    m_pEntry = nullptr;
    SChunkFile::Ascend();
  }
  return r;
}

int32_t MGLArchiveFile::PreloadEntry() {
  // DecodeAll has compared the CRC, so closing a preloaded entry checks nothing more. The chain is
  // dropped on success and on failure alike.
  m_pPreload = m_pDecode->DecodeAll(*m_pEntry);
  delete m_pDecode;
  m_pDecode = nullptr;
  return m_pPreload ? 0 : 1;
}

int32_t MGLArchiveFile::CloseEntry() {
  AutoLock lock(&m_lock);
  return CloseEntryLocked();
}

// The caller must hold m_lock. Doing nothing without an open entry, it can be called before any
// change of entry or directory.
int32_t MGLArchiveFile::CloseEntryLocked() {
  int32_t r = 0;
  if (m_pEntry) {
    if (IsBuilding()) {
      if (m_pEncode) {
        if (m_pEncode->Finish()) r = 1;
        // Word 0 takes the CRC only after the last write; it reaches the file when the directory
        // is rewritten.
        if (m_pEntry->GetExtraLength() >= kMinimumExtra) zslStore32(m_pEntry->extra, m_pEncode->crc->GetCRC32());
        // The coded bytes went to the file directly: the chunk's length is
        // brought up to the position first.
        uint64_t position = m_pFile->GetPosition();
        // With data starting at 1000, the file at 1500 and a recorded length of 0, this seeks to
        // 500 within the chunk, so the checksum written next follows the coded bytes.
        if (position > m_nStart && position - m_nStart > m_nLength) SChunkFile::Seek(static_cast<int64_t>(position - m_nStart), 0);
        if (m_pEntry->GetEncoding() == encodeKolmoN) {
          uint8_t checksum[kChecksumSize];
          zslStore32(checksum, m_pEncode->crc->GetXOR32());
          if (SChunkFile::Write(checksum, kChecksumSize) != kChecksumSize) r = 1;
        }
        delete m_pEncode;
        m_pEncode = nullptr;
      } else {
        // Read before Ascend, while m_nLength is still the length of this entry's chunk.
        m_pEntry->SetLength(m_nLength);
      }
    } else if (m_pDecode) {
      // A streamed entry with a stored CRC normally fails here if it was not read to its end,
      // since the CRC covers only the bytes delivered.
      if (!m_pDecode->CheckCRC(*m_pEntry)) r = 1;
      delete m_pDecode;
      m_pDecode = nullptr;
    }
    if (SChunkFile::Ascend()) r = 1;
    m_pEntry = nullptr;
  }
  delete m_pDecode;
  m_pDecode = nullptr;
  delete m_pPreload;
  m_pPreload = nullptr;
  return r;
}

void MGLArchiveFile::SetPassword(const char16_t* password) {
  AutoLock lock(&m_lock);
  // Used for coded entries opened by path; OpenEntry works with the password passed to it.
  m_strPassword.SetString(password ? password : u"");
}

uint32_t MGLArchiveFile::Read(void* buffer, uint32_t bytes) {
  AutoLock lock(&m_lock);
  // A preloaded entry has no chain any more, and a raw one has neither, so its bytes come straight
  // from the current chunk.
  if (m_pPreload) return m_pPreload->Read(buffer, bytes);
  if (m_pDecode) return m_pDecode->Read(buffer, bytes);
  return SFileDomainInterface::Read(buffer, bytes);
}

uint32_t MGLArchiveFile::Write(const void* data, uint32_t bytes) {
  AutoLock lock(&m_lock);
  if (!IsBuilding()) return 0;
  if (m_pEncode) {
    uint32_t n = m_pEncode->crc->Write(data, bytes);
    // Remembered so that closing the entry reports the shortfall even if the caller ignores the
    // returned count.
    if (n != bytes) m_pEncode->failed = true;
    // Counts plain bytes, which is what the decode chain later uses as its limit.
    m_pEntry->SetLength(m_pEntry->GetLength() + n);
    return n;
  }
  uint32_t n = SChunkFile::Write(data, bytes);
  // A raw entry's length follows its chunk.
  if (m_pEntry) m_pEntry->SetLength(m_nLength);
  return n;
}

// --- files by path ---

MGLArchiveFile::ENTRY* MGLArchiveFile::FindPathEntry(const char16_t* path, Directory** directory) {
  if (!path) return nullptr;
  uint32_t length = SString::GetTextLength(path), split = 0;
  bool separated = false;
  for (uint32_t i = 0; i < length; ++i)
    if (path[i] == u'\\' || path[i] == u'/') {
      split = i;
      separated = true;
    }
  // Splits at the last separator: in "a/b/c.txt" that is index 3, giving the folder "a/b" and the
  // name from index 4. A path without separator is looked up in the root, not in the current
  // directory.
  SString folder(path, separated ? static_cast<int32_t>(split) : 0);
  Directory* found = FindDirectory(folder.GetString());
  if (!found) return nullptr;
  if (directory) *directory = found;
  return found->FindEntry(path + (separated ? split + 1 : 0));
}

SFileInterface* MGLArchiveFile::OpenFile(const char16_t* path, uint32_t flags) {
  AutoLock lock(&m_lock);
  // Here path is a plain name in the current directory. The entry is streamed through the archive
  // itself, so only one such file can be in use at a time; the wrapper closes it.
  if (flags & openEntryReference) {
    if (OpenEntry(path, nullptr, 1)) return nullptr;
    return new RefFile(this);
  }
  return OpenPathEntry(path);
}

SFileInterface* MGLArchiveFile::OpenPathEntry(const char16_t* path) {
  if (!m_pFile) return nullptr;
  Directory* directory = nullptr;
  ENTRY* entry = FindPathEntry(path, &directory);
  if (!entry) return nullptr;
  const uint32_t encoding = entry->GetEncoding();
  if (!IsKnownEncoding(encoding)) return nullptr;
  uint64_t head;
  // Both numbers come from 64-bit values, so a sum that wraps is refused before it can pass for a
  // valid position.
  if (__builtin_add_overflow(directory->GetBase(), entry->GetOffset(), &head)) return nullptr;
  SFileInterface* duplicate = m_pFile->Duplicate();
  // A raw entry goes on being read after this call and needs a file with its own position. A coded
  // one is decoded completely here, so borrowing is enough.
  if (!duplicate && encoding == encodeRaw) return nullptr;
  // Without a duplicate the coded entry is read through the archive's own
  // file, whose position is put back afterwards.
  SFileInterface* source = duplicate ? duplicate : m_pFile;
  const uint64_t restore = m_pFile->GetPosition();
  SFileInterface* result = nullptr;
  const uint64_t fileLength = source->GetLength();
  uint8_t chunkHead[kChunkHeadSize];
  // The head is compared with the file length first, so the subtraction after it cannot wrap.
  if (head <= fileLength && fileLength - head >= kChunkHeadSize && head <= INT64_MAX &&
      source->Seek(static_cast<int64_t>(head), 0) == head && source->Read(chunkHead, kChunkHeadSize) == kChunkHeadSize) {
    const uint64_t start = head + kChunkHeadSize;
    // The window never passes the chunk, nor the chunk the file.
    uint64_t chunkLength = zslLoad64(chunkHead + 8);
    if (chunkLength > fileLength - start) chunkLength = fileLength - start;
    if (encoding == encodeRaw) {
      // The smaller length counts: an entry listed with 500 bytes in a chunk of 300 gives a window
      // of 300.
      uint64_t length = entry->GetLength() < chunkLength ? entry->GetLength() : chunkLength;
      SFileDomainInterface* window = new SFileDomainInterface(duplicate, m_nMode & 6, start, length);
      // The window has taken the duplicate over, so the delete at the end must not free it.
      duplicate = nullptr;
      if (window) {
        result = new SSmartFile(this, window, true);
        if (!result) delete window;
      }
    } else {
      if (encoding == encodeKolmoN) chunkLength = chunkLength > kChecksumSize ? chunkLength - kChecksumSize : 0;
      DecodeChain* chain = new DecodeChain;
      if (chain) {
        chain->window.Attach(source, false, 0, start, chunkLength);
        SSmartBuffer* buffer = nullptr;
        // The whole entry is decoded regardless of kPreloadLimit, and a failed CRC means no file
        // is returned.
        if (chain->Build(*entry, m_strPassword.GetString()) == 0) buffer = chain->DecodeAll(*entry);
        delete chain;
        if (buffer) {
          result = new SSmartFile(this, buffer, true);
          if (!result) delete buffer;
        }
      }
    }
  }
  delete duplicate;
  // The borrowed file goes back to where the archive's own reading or writing left it.
  if (source == m_pFile) m_pFile->Seek(static_cast<int64_t>(restore), 0);
  return result;
}

bool MGLArchiveFile::IsExistingFile(const char16_t* path) {
  AutoLock lock(&m_lock);
  // The lookup may read directories, so even this query can close the open entry and change the
  // current directory.
  return FindPathEntry(path, nullptr) != nullptr;
}

int32_t MGLArchiveFile::GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) {
  AutoLock lock(&m_lock);
  const ENTRY* entry = FindPathEntry(path, nullptr);
  if (!entry) return 1;
  const uint8_t* time = entry->GetTime();
  status.dwFlags = MSystem::statusHasSize | MSystem::statusHasLastWrite;
  // The listed plain length, known without decoding the entry.
  status.nFileSize = entry->GetLength();
  MSystem::SDateTime& date = status.dateLastWrite;
  // The time runs from the smallest unit up: leading bytes 30, 15, 12 mean 12:15:30, followed by
  // day of week, day, month and a 16-bit year.
  date.year = static_cast<int16_t>(zslLoad16(time + 6));
  date.month = time[5];
  date.day = time[4];
  date.dayOfWeek = time[3];
  date.hour = time[2];
  date.minute = time[1];
  date.second = time[0];
  date.millisecond = 0;
  return 0;
}

namespace {

void ListEntries(MGLArchiveFile::Directory* directory, MSystem::SObjectArray<SString>& list, bool directories) {
  if (!directory) return;
  for (uint32_t i = 0; i < directory->GetEntryCount(); ++i) {
    const MGLArchiveFile::ENTRY* entry = directory->GetEntryAt(i);
    if (entry->IsDirectory() != directories) continue;
    const char* name = entry->name;
    // nameLength includes the NUL, so more than 3 means that the three bytes compared all belong
    // to the name.
    if (entry->nameLength > 3 && std::memcmp(name, kByteOrderMark, 3) == 0) name += 3;
    SString* text = new SString;
    // Out of memory ends the listing early, leaving the names added so far.
    if (!text) return;
    text->SetUTF8(name);
    list.Add(text);
  }
}

}  // namespace

void MGLArchiveFile::ListFiles(MSystem::SObjectArray<SString>& files, const char16_t* path) {
  AutoLock lock(&m_lock);
  // Emptied before the lookup, so an unknown path gives an empty list and not the previous
  // contents.
  files.RemoveAll();
  ListEntries(FindDirectory(path), files, false);
}

void MGLArchiveFile::ListDirectories(MSystem::SObjectArray<SString>& directories, const char16_t* path) {
  AutoLock lock(&m_lock);
  directories.RemoveAll();
  ListEntries(FindDirectory(path), directories, true);
}

// --- file slots ---

SFileInterface* MGLArchiveFile::Duplicate() {
  AutoLock lock(&m_lock);
  // A running chain cannot be copied, so the duplicate is a wrapper sharing this archive's
  // position and entry; detaching it closes that entry.
  if (IsBuilding() || m_pDecode) return new RefFile(this);
  SFileInterface* copy = m_pPreload ? m_pPreload->Duplicate() : SFileDomainInterface::Duplicate();
  if (!copy) return nullptr;
  SFileInterface* file = new SSmartFile(this, copy, true);
  if (!file) delete copy;
  return file;
}

bool MGLArchiveFile::IsSeekable() {
  AutoLock lock(&m_lock);
  // A preloaded entry has no chain left and so takes the answer of the underlying file.
  return !m_pDecode && !m_pEncode && SFileDomainInterface::IsSeekable();
}

uint64_t MGLArchiveFile::GetLength() {
  AutoLock lock(&m_lock);
  // For a coded entry this is the plain length and not that of the chunk; without an open entry it
  // is the length of the current chunk.
  return m_pEntry ? m_pEntry->GetLength() : m_nLength;
}

uint64_t MGLArchiveFile::Seek(int64_t distance, int32_t method) {
  AutoLock lock(&m_lock);
  if (m_pPreload) return m_pPreload->Seek(distance, method);
  // A chain runs in one direction and has no position to offer, so UINT64_MAX stands for none,
  // here and in GetPosition.
  if (m_pDecode || m_pEncode) return UINT64_MAX;
  return SChunkFile::Seek(distance, method);
}

uint64_t MGLArchiveFile::GetPosition() {
  AutoLock lock(&m_lock);
  if (m_pPreload) return m_pPreload->GetPosition();
  if (m_pDecode || m_pEncode) return UINT64_MAX;
  return SFileDomainInterface::GetPosition();
}

// Reports success and changes nothing; lengths follow from what is written.
int32_t MGLArchiveFile::SetEndOfFile() { return 0; }

// Moves the chunk that m_nStart and m_nLength describe. CloseEntryLocked uses both, so a chunk
// entered while an entry is open has to be left again before the entry is closed.
int32_t MGLArchiveFile::Descend(const char* id) {
  AutoLock lock(&m_lock);
  return SChunkFile::Descend(id);
}

int32_t MGLArchiveFile::Ascend() {
  AutoLock lock(&m_lock);
  return SChunkFile::Ascend();
}

}  // namespace Kolmo
