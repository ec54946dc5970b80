/*
 * Joins separately stored pieces, listed in an XML description, into one continuous file. The
 * opener reads the description and passes it to Load, which builds the table of pieces and loads
 * the first. One piece at a time sits in m_buffer, with m_nBaseOffset as its place in the whole;
 * Read and Seek switch pieces through LoadFragmentAt. Duplicates have their own buffer and
 * position but share a counted, locked cache of loaded pieces.
 */
#include "system/s_fragment_file.h"

#include "system/s_file.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_huffman_context.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SFragmentFile, "MSystem::SFragmentFile")
ZSL_IMPLEMENT_NAMED_CLASS(SFragmentFileOpener, "MSystem::SFragmentFileOpener")

namespace {

// Description errors are not reported: any error fails the open.
class SilentErrors : public SParserErrorInterface {
 public:
  void OnError(SStringParser&, const char16_t*) override {}
  void OnWarning(SStringParser&, const char16_t*) override {}
};

// "size": radix by IsNumber (a trailing b, o, t or h), 0 when not a number.
int64_t ReadSize(const SString& text) {
  SStringParser parser(text);
  int32_t numberClass = parser.IsNumber(0);
  if (numberClass == SStringParser::numberInvalid) return 0;
  return parser.NextInteger(numberClass);
}

}  // namespace

SFileInterface* SFragmentFile::CacheEntry::Duplicate() {
  CacheEntry* copy = new CacheEntry;
  copy->CopyFrom(*this);
  copy->m_nBaseOffset = m_nBaseOffset;
  copy->m_nIndex = m_nIndex;
  return copy;
}

SFragmentFile::~SFragmentFile() { ReleaseCache(); }

void SFragmentFile::ReleaseCache() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' work on the cache visible before it is deleted.
  if (m_pCache && m_pCache->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_pCache;
  m_pCache = nullptr;
}

void SFragmentFile::SetCacheLimit(uint32_t n) {
  // Zero is ignored because LoadFragmentAt trims the list to the limit and then still copies from
  // the entry it put in front. A lower limit takes effect at the next piece loaded, not at once.
  if (n == 0 || !m_pCache) return;
  SCriticalSection::AutoLock lock(&m_pCache->lock);
  m_pCache->limit = n;
}

// Takes ownership in every case. The opener belongs to the cache and not to this file, because
// duplicates use the same opener and may outlive the file that loaded it. Load replaces the cache,
// so adoption has to come after it.
void SFragmentFile::AdoptPieceOpener(SFileOpener* opener) {
  if (!m_pCache) {
    delete opener;
    return;
  }
  delete m_pCache->ownedOpener;
  m_pCache->ownedOpener = opener;
}

uint32_t SFragmentFile::GetCachedCount() {
  if (!m_pCache) return 0;
  SCriticalSection::AutoLock lock(&m_pCache->lock);
  return m_pCache->entries.GetLength();
}

int32_t SFragmentFile::Load(SFileInterface* description, SFileOpener* pieceOpener) {
  ReleaseCache();
  // A fresh cache is made instead of emptying the old one, which duplicates may still be using for
  // the previous description.
  m_pCache = new Cache;
  m_records.RemoveAll();
  m_nTotalLength = 0;
  m_pPieceOpener = pieceOpener;
  m_buffer.Clear();
  m_nBaseOffset = 0;
  if (ReadRecords(description) != 0) return 1;
  // Loading the first piece at once means that a list without pieces, or with empty ones only,
  // fails to load.
  return LoadFragmentAt(0);
}

int32_t SFragmentFile::ReadRecords(SFileInterface* description) {
  if (!description) return 1;
  SXMLDocument document;
  SilentErrors errors;
  if (document.ReadDocument(description, &errors) != 0) return 1;
  SXMLDocument* list = document.GetChildTag(1, u"fragments");
  if (!list) return 1;
  for (uint32_t i = 0; i < list->GetChildCount(); ++i) {
    SXMLDocument* piece = list->GetChildAt(i);
    if (!piece || piece->GetTagType() != 1 || piece->GetTagName() != u"fragment") continue;
    Record* record = new Record;
    // Offsets are the running sum of the sizes: sizes 100, 0 and 50 give offsets 0, 100 and 100
    // and a total of 150.
    record->offset = m_nTotalLength;
    // Added before the checks, so the array already holds the record if an early return follows.
    m_records.Add(record);
    if (const SString* size = piece->GetAttribute(u"size")) {
      record->size = ReadSize(*size);
      // A piece is one 32-bit buffer; a negative size would move the pieces
      // after it backwards.
      if (record->size > kMaxPieceSize) return 1;
      if (record->size < 0) record->size = 0;
      m_nTotalLength += static_cast<uint64_t>(record->size);
    }
    if (const SString* file = piece->GetAttribute(u"file")) record->fileName = *file;
    const SString* encode = piece->GetAttribute(u"encode");
    if (encode && *encode == u"velka") record->encoding = kEncodingVelka;
  }
  return 0;
}

SFragmentFile::CacheEntry* SFragmentFile::ReadPiece(uint32_t index) {
  const Record* record = m_records.GetAt(index);
  if (!m_pPieceOpener) return nullptr;
  SFileInterface* file =
      m_pPieceOpener->OpenFile(record->fileName.GetString(), openRead | openShareRead | m_nPieceFlags);
  if (!file) return nullptr;
  SInputStream* source = file;
  Kolmo::MGLDecodeBitStream* bits = nullptr;
  Kolmo::MGLHuffmanDecodeContext* decoder = nullptr;
  if (record->encoding == kEncodingVelka) {
    bits = new Kolmo::MGLDecodeBitStream(kDecodeBufferSize);
    bits->AttachInputStream(file);
    decoder = new Kolmo::MGLHuffmanDecodeContext(bits);
    decoder->PrepareToDecode(1);
    source = decoder;
  }
  CacheEntry* entry = new CacheEntry;
  // Up to the size (at most 32 bits), through a chunk: the smart buffer's
  // own stream reader counts in 31 bits.
  uint64_t remaining = static_cast<uint64_t>(record->size);
  uint8_t chunk[SSmartBuffer::kBlockSize];
  while (remaining > 0) {
    uint32_t want = remaining < sizeof(chunk) ? static_cast<uint32_t>(remaining) : sizeof(chunk);
    uint32_t got = source->Read(chunk, want);
    // Capping the count keeps Write inside the chunk and stops remaining from wrapping below zero.
    if (got > want) got = want;
    // A source that ends early is no error: the entry is just shorter than the recorded size,
    // which Read allows for.
    if (got == 0) break;
    entry->Write(chunk, got);
    remaining -= got;
  }
  entry->Seek(0, 0);
  entry->m_nBaseOffset = record->offset;
  entry->m_nIndex = index;
  // Deleted in reverse order of construction, since the decoder draws on the bit stream and the
  // bit stream on the file.
  delete decoder;
  delete bits;
  delete file;
  return entry;
}

int32_t SFragmentFile::LoadFragmentAt(uint64_t target) {
  m_buffer.Clear();
  m_nBaseOffset = 0;
  if (m_records.GetLength() == 0 || !m_pCache) return 1;
  uint32_t index = 0;
  bool found = false;
  for (; index < m_records.GetLength(); ++index) {
    // The strict comparison passes over empty pieces: with sizes 100, 0 and 50, target 100 selects
    // the third piece with base 100. A target at or past the total finds none and leaves the
    // buffer empty with the base at the total.
    uint64_t end = m_nBaseOffset + static_cast<uint64_t>(m_records.GetAt(index)->size);
    if (end > target) {
      found = true;
      break;
    }
    m_nBaseOffset = end;
  }
  if (!found) return 1;

  {
    SCriticalSection::AutoLock lock(&m_pCache->lock);
    SObjectArray<CacheEntry>& entries = m_pCache->entries;
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
      CacheEntry* entry = entries.GetAt(i);
      if (entry->m_nIndex != index) continue;
      m_buffer.CopyFrom(*entry);
      // The piece just used moves to the front, so trimming the tail drops those unused for
      // longest. Its slot is cleared first, because RemoveAt would otherwise delete the entry.
      if (i != 0) {
        entries[i] = nullptr;  // moved, not deleted
        entries.RemoveAt(i);
        entries.InsertAt(0, entry);
      }
      m_buffer.Seek(static_cast<int64_t>(target - m_nBaseOffset), 0);
      return 0;
    }
  }

  // The piece is read without the lock, so slow input does not hold up the duplicates. Another
  // thread may load the same piece meanwhile, which is why an entry with this index is looked for
  // again and replaced below.
  CacheEntry* entry = ReadPiece(index);
  if (!entry) return 1;
  {
    SCriticalSection::AutoLock lock(&m_pCache->lock);
    SObjectArray<CacheEntry>& entries = m_pCache->entries;
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
      if (entries.GetAt(i)->m_nIndex == index) {
        entries.RemoveAt(i);
        break;
      }
    }
    entries.InsertAt(0, entry);
    if (entries.GetLength() > m_pCache->limit) entries.SetLength(m_pCache->limit);
    // Copied while the lock is held: once it is released, another thread may push the entry out
    // and delete it.
    m_buffer.CopyFrom(*entry);
  }
  m_buffer.Seek(static_cast<int64_t>(target - m_nBaseOffset), 0);
  return 0;
}

uint32_t SFragmentFile::Read(void* buffer, uint32_t bytes) {
  if (bytes == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  bool reloaded = false;
  for (;;) {
    uint32_t got = m_buffer.Read(out + total, bytes - total);
    if (got > bytes - total) got = bytes - total;
    total += got;
    if (total == bytes) break;
    // A piece just loaded that gives nothing is shorter than its size: the
    // read ends there rather than loading it again.
    if (got == 0 && reloaded) break;
    // The current piece is used up, so the next one is found by position. Reading 120 bytes from
    // the start of pieces of 100 and 50 takes 100, loads the piece at position 100 and takes 20
    // more.
    uint64_t position = GetPosition();
    if (position >= m_nTotalLength) break;
    if (LoadFragmentAt(position) != 0) break;
    reloaded = true;
  }
  return total;
}

uint64_t SFragmentFile::Seek(int64_t distance, int32_t method) {
  uint64_t base = method == 1 ? GetPosition() : method == 2 ? m_nTotalLength : 0;
  // A negative distance works through unsigned wrap-around: base 120 with distance -20 gives 100.
  uint64_t target = base + static_cast<uint64_t>(distance);
  if (target >= m_nBaseOffset && target < m_nBaseOffset + m_buffer.GetLength()) {
    m_buffer.Seek(static_cast<int64_t>(target - m_nBaseOffset), 0);
  } else {
    LoadFragmentAt(target);
  }
  return GetPosition();
}

SFileInterface* SFragmentFile::Duplicate() {
  SFragmentFile* copy = new SFragmentFile;
  if (m_pCache) {
    // Relaxed order is enough here, because this object's own reference keeps the cache alive
    // during the call.
    m_pCache->references.fetch_add(1, std::memory_order_relaxed);
    copy->m_pCache = m_pCache;
  }
  for (uint32_t i = 0; i < m_records.GetLength(); ++i) copy->m_records.Add(new Record(*m_records.GetAt(i)));
  copy->m_buffer.CopyFrom(m_buffer);
  copy->m_nBaseOffset = m_nBaseOffset;
  copy->m_nTotalLength = m_nTotalLength;
  copy->m_pPieceOpener = m_pPieceOpener;
  copy->m_nPieceFlags = m_nPieceFlags;
  return copy;
}

// ---------------------------------------------------------------- opener

SFragmentFileOpener::SFragmentFileOpener(SFileOpener* inner)
    : SOffsetFileOpener(u"", u'/', inner, true), m_root(u"", u'/', inner, false) {}

SFileInterface* SFragmentFileOpener::OpenFile(const char16_t* path, uint32_t flags) {
  SFileInterface* description = SOffsetFileOpener::OpenFile(path, flags);
  if (!description) return nullptr;
  SString text(path);
  uint32_t cut = 0;
  // Piece names are relative to the description's folder: for "video/list.xml" cut becomes 6 and
  // the directory "video/".
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    char16_t c = text.GetCharAt(i);
    if (c == u'/' || c == u'\\') cut = i + 1;
  }
  SString directory = text.Left(cut);
  SOffsetFileOpener* sub = nullptr;
  if (!directory.IsEmpty() && directory != u"/" && directory != u"\\")
    sub = new SOffsetFileOpener(directory.GetString(), u'/', &m_root, false);
  SFragmentFile* file = new SFragmentFile;
  // Set before Load, which already opens the first piece with these flags.
  file->SetPieceFlags(flags & (openHttpsOnly | openRegularOnly));
  // The file keeps using m_root, directly or through sub, whenever it loads a piece, so this
  // opener has to outlive the files it opens.
  int32_t result = file->Load(description, sub ? static_cast<SFileOpener*>(sub) : &m_root);
  // Done even when Load failed, so that deleting the file also lets go of sub through the cache; a
  // null sub is accepted.
  file->AdoptPieceOpener(sub);
  delete description;
  if (result != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

}  // namespace MSystem
