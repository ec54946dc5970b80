/*
 * Reads a container's header records into fields and stops at the depth the caller asked for;
 * separately, it turns tagged description text into a list and back. Open drives the first part:
 * it descends by tag, hands the open record to ReadSequence or ReadText where needed, and ascends
 * before the next one. m_dwReadFlags records what was found. ETagInfo works on plain strings and
 * never touches the container, so parsing the description is a separate step for the caller.
 */
#include "zsl/zri_file.h"

#include <cmath>
#include <cstring>

#include "system/s_limits.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(ZRIFile)

namespace {

// The padding spaces matter: DescendFile and IsTag compare exactly eight bytes.
constexpr char kTagHeader[] = "Header  ";
constexpr char kTagFileHeader[] = "FileHdr ";
constexpr char kTagPreviewInfo[] = "PrevwInf";
constexpr char kTagImageInfo[] = "ImageInf";
constexpr char kTagSoundInfo[] = "SoundInf";
constexpr char kTagSequence[] = "Sequence";
constexpr char kTagCopyright[] = "cpyright";
constexpr char kTagDescription[] = "descript";
constexpr char kTagStream[] = "Stream  ";
constexpr char kTagPalette[] = "Palette ";
constexpr char kTagImageFrame[] = "ImageFrm";

const char kNoFileHeader[] = "ZRI ファイルヘッダを読み込めませんでした。";
const char kBadVersion[] = "ZRI ファイルバージョンが不正です。";
const char kNoImageInfo[] = "画像情報ヘッダが見つかりませんでした。";

bool IsTag(const uint8_t* tag, const char* name) { return tag && memcmp(tag, name, 8) == 0; }

}  // namespace


ZRIFile::~ZRIFile() {
  FreeSequence();
  Close();
}

void ZRIFile::FreeSequence() {
  if (m_pSequence) zslHeapFree(nullptr, m_pSequence, 0);
  m_pSequence = nullptr;
  m_nSequenceCount = 0;
}

// On false *length stays unset, so callers must test the result before using it.
bool ZRIFile::RecordLength(uint64_t limit, uint64_t* length) {
  uint64_t record = GetLargeLength();
  ZSLFileObject* source = GetSourceFile();
  if (!source || record > source->GetLargeLength() || record > limit) return false;
  *length = record;
  return true;
}

void ZRIFile::ReadSequence() {
  FreeSequence();
  uint64_t length;
  if (!RecordLength(MSystem::Limits::kMaxWholeBlockBytes, &length)) return;
  uint32_t count = static_cast<uint32_t>(length / ZRISequenceEntry::kSize);
  // An empty table still counts as read: the flag is set, the pointer null and the count 0. A
  // failed allocation or a short read leaves the flag clear.
  if (count == 0) {
    m_dwReadFlags |= readSequence;
    return;
  }
  auto* table = static_cast<ZRISequenceEntry*>(
      zslHeapAllocate(nullptr, size_t{count} * sizeof(ZRISequenceEntry), ZSL_HEAP_NO_MESSAGE));
  if (!table) return;
  if (!ReadRecord(table, count * ZRISequenceEntry::kSize)) {
    zslHeapFree(nullptr, table, 0);
    return;
  }
  // The entries were read packed; each is decoded from its own bytes.
  static_assert(sizeof(ZRISequenceEntry) == ZRISequenceEntry::kSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[ZRISequenceEntry::kSize];
    // Load fills the same entry that holds the packed bytes, so they are copied out first;
    // otherwise a stored field could overwrite bytes still to be decoded.
    memcpy(bytes, &table[i], sizeof(bytes));
    table[i].Load(bytes);
  }
  m_pSequence = table;
  m_nSequenceCount = count;
  m_dwReadFlags |= readSequence;
}

void ZRIFile::ReadText(EWideString& text) {
  text.FreeString();
  uint64_t length;
  if (!RecordLength(MSystem::Limits::kMaxWholeBlockBytes, &length) || length == 0) return;
  // The two spare bytes leave room for the terminating zeros even when the full length is read.
  auto* bytes = static_cast<uint8_t*>(zslHeapAllocate(nullptr, length + 2, ZSL_HEAP_NO_MESSAGE));
  if (!bytes) return;
  uint32_t n = Read(bytes, static_cast<uint32_t>(length));
  bytes[n] = bytes[n + 1] = 0;
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // Takes off the mark and drops an odd last byte: n = 9 gives 9 / 2 - 1 = 3 units, bytes 2 to
    // 7.
    uint32_t units = n / 2 - 1;
    char16_t* out = text.GetBuffer(units);
    for (uint32_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(zslLoad16(bytes + 2 + 2 * i));
    text.ReleaseBuffer(static_cast<int32_t>(units));
  } else {
    text = EWideString(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n));
  }
  zslHeapFree(nullptr, bytes, 0);
}

ZSLResult ZRIFile::Open(ZSLFileObject* source, int32_t depth) {
  // The flags tell which fields belong to this file. The information structures, texts and palette
  // are not cleared here, so without its flag a field may still hold values from an earlier Open.
  m_dwReadFlags = 0;
  FreeSequence();
  // The null header makes the container take its reading path. If a later step fails, the
  // container stays open at the depth it had reached, until Close or the next Open.
  if (ZSLResult r = ZMCFile::Open(source, nullptr); r != ZSL_SUCCESS) return r;
  if (ZSLResult r = DescendFile(kTagHeader); r != ZSL_SUCCESS) return r;
  if (ZSLResult r = DescendFile(kTagFileHeader); r != ZSL_SUCCESS) return r;
  uint8_t header[ZRIFileHeader::kSize];
  if (!ReadRecord(header, ZRIFileHeader::kSize)) return ZSLResultFromMessage(kNoFileHeader);
  m_fileHeader.Load(header);
  AscendFile();
  m_dwReadFlags |= readFileHeader;
  if (m_fileHeader.version > kMaxVersion) return ZSLResultFromMessage(kBadVersion);

  while (DescendFile(nullptr) == ZSL_SUCCESS) {
    // Points into the open record, which AscendFile frees, so it must not be used after the
    // ascent.
    const uint8_t* tag = GetRecordTag();
    uint8_t body[ZRIImageInfo::kSize];
    if (IsTag(tag, kTagPreviewInfo)) {
      if (ReadRecord(body, ZRIImageInfo::kSize)) {
        m_previewInfo.Load(body);
        m_dwReadFlags |= readPreviewInfo;
      }
    } else if (IsTag(tag, kTagImageInfo)) {
      if (ReadRecord(body, ZRIImageInfo::kSize)) {
        m_imageInfo.Load(body);
        m_dwReadFlags |= readImageInfo;
      }
    } else if (IsTag(tag, kTagSoundInfo)) {
      if (ReadRecord(body, QMASoundInfo::kSize)) {
        m_soundInfo.Load(body);
        m_dwReadFlags |= readSoundInfo;
      }
    } else if (IsTag(tag, kTagSequence)) {
      ReadSequence();
    } else if (IsTag(tag, kTagCopyright)) {
      m_dwReadFlags |= readCopyright;
      ReadText(m_strCopyright);
    } else if (IsTag(tag, kTagDescription)) {
      m_dwReadFlags |= readDescription;
      ReadText(m_strDescription);
    }
    // Seeks to the record's end however much was read, so unknown tags, short reads and overlong
    // records need no skipping of their own.
    AscendFile();
  }
  AscendFile();
  if (!(m_dwReadFlags & (readImageInfo | readSoundInfo))) return ZSLResultFromMessage(kNoImageInfo);

  if (depth == 1) return ZSL_SUCCESS;
  if (ZSLResult r = DescendFile(kTagStream); r != ZSL_SUCCESS) return r;
  if (depth == 2) return ZSL_SUCCESS;
  for (;;) {
    if (ZSLResult r = DescendFile(nullptr); r != ZSL_SUCCESS) return r;
    const uint8_t* tag = GetRecordTag();
    // Returns with the frame record still open, so the caller reads its data from position 0.
    if (IsTag(tag, kTagImageFrame)) return ZSL_SUCCESS;
    if (IsTag(tag, kTagPalette)) {
      // Cleared first, so that a short palette is followed by zeros and not by entries of one read
      // before.
      memset(m_palette, 0, sizeof(m_palette));
      Read(m_palette, sizeof(m_palette));
      m_dwReadFlags |= readPalette;
    }
    AscendFile();
  }
}

// ---------------------------------------------------------------- tags

namespace {

bool IsBlank(char16_t c) { return c <= 0x20; }

// The index just past the line that starts at i: past its LF, or the end.
uint32_t LineEnd(const char16_t* text, uint32_t length, uint32_t i) {
  while (i < length && text[i] != u'\n') ++i;
  return i < length ? i + 1 : i;
}

}  // namespace

void ZRIFile::ETagInfo::ParseText(const char16_t* text) {
  RemoveAll();
  if (!text) return;
  uint32_t length = 0;
  while (text[length]) ++length;
  // Null gives an empty list, but an empty text gives one comment tag with empty contents.
  if (length == 0 || text[0] != u'#') {
    auto* tag = new ETagObject;
    tag->m_strTag = kKnownTags[tagComment];
    tag->m_strContents = text;
    Add(tag);
    return;
  }
  uint32_t i = 0;
  while (i < length) {
    // At a line beginning with a single '#': the tag name.
    ++i;
    while (i < length && IsBlank(text[i])) ++i;
    uint32_t nameStart = i;
    while (i < length && !IsBlank(text[i])) ++i;
    auto* tag = new ETagObject;
    tag->m_strTag = EWideString(text + nameStart, static_cast<int32_t>(i - nameStart));
    // Anything behind the name on the tag's own line is dropped.
    i = LineEnd(text, length, i);
    // The contents: lines up to the next tag line; "##" stands for "#".
    EWideString contents;
    // Here i is at the start of a line, so a '#' further along a line is plain content. A line
    // "##B" does not end the contents and is stored as "#B"; "#B" starts the next tag.
    while (i < length && !(text[i] == u'#' && (i + 1 >= length || text[i + 1] != u'#'))) {
      uint32_t start = text[i] == u'#' ? i + 1 : i;
      uint32_t end = LineEnd(text, length, i);
      EWideString line(text + start, static_cast<int32_t>(end - start));
      contents += line;
      i = end;
    }
    contents.TrimRight();
    tag->m_strContents = contents;
    Add(tag);
  }
}

void ZRIFile::ETagInfo::FormatText(EWideString& output) const {
  // The byte order mark belongs to the stored form. ReadText strips it, and ParseText expects it
  // gone: with the mark in front, the text would not begin with '#' and would become a single
  // comment tag.
  output = u"\uFEFF";
  for (uint32_t t = 0; t < GetCount(); ++t) {
    const ETagObject* tag = GetAt(t);
    output += u'#';
    output += tag->m_strTag;
    output += u"\r\n";
    const char16_t* text = tag->m_strContents.GetString();
    uint32_t length = tag->m_strContents.GetLength();
    for (uint32_t i = 0; i < length;) {
      uint32_t end = LineEnd(text, length, i);
      if (text[i] == u'#') output += u'#';
      output += EWideString(text + i, static_cast<int32_t>(end - i));
      i = end;
    }
    // The next tag's '#' has to begin a line, or ParseText would take it for contents. The length
    // test comes first because it guards the access to text[length - 2].
    if (length < 2 || text[length - 2] != u'\r' || text[length - 1] != u'\n') output += u"\r\n";
  }
}

ZRIFile::ETagObject* ZRIFile::ETagInfo::AddTag(int32_t index, const char16_t* contents) {
  if (index < 0 || index >= knownTagCount) return nullptr;
  auto* tag = new ETagObject;
  tag->m_strTag = kKnownTags[index];
  tag->m_strContents = contents;
  Add(tag);
  return tag;
}

const EWideString* ZRIFile::ETagInfo::FindTag(const char16_t* name) const {
  for (uint32_t t = 0; t < GetCount(); ++t)
    if (GetAt(t)->m_strTag.Compare(name) == 0) return &GetAt(t)->m_strContents;
  return nullptr;
}

const EWideString* ZRIFile::ETagInfo::FindKnownTag(int32_t index) const {
  return index >= 0 && index < knownTagCount ? FindTag(kKnownTags[index]) : nullptr;
}

namespace {

// The integer at the stream's position; false (and 0) when there is none.
bool ReadNumber(EStreamWideString& stream, int32_t* value) {
  // A number 0 and a missing number both give 0, so the moved position tells them apart.
  uint32_t start = stream.GetPosition();
  *value = stream.ReadInteger32();
  return stream.GetPosition() != start;
}

}  // namespace

int32_t ZRIFile::ETagInfo::GetTrackNumber() const {
  const EWideString* contents = FindKnownTag(tagTrack);
  if (!contents) return 0;
  EStreamWideString stream(*contents);
  return stream.ReadInteger32();
}

int32_t ZRIFile::ETagInfo::GetReleaseDate(int32_t& year, int32_t& month, int32_t& day) const {
  const EWideString* contents = FindKnownTag(tagReleaseDate);
  if (!contents) return 1;
  EStreamWideString stream(*contents);
  // Stops at the first part that does not fit, so on a result of 1 year and month may already have
  // been changed.
  if (!ReadNumber(stream, &year) || !stream.ExpectChar(u"/") || !ReadNumber(stream, &month) ||
      !stream.ExpectChar(u"/") || !ReadNumber(stream, &day))
    return 1;
  return 0;
}

int32_t ZRIFile::ETagInfo::GetRewindPoint() const {
  const EWideString* contents = FindKnownTag(tagRewindPoint);
  if (!contents) return 0;
  EStreamWideString stream(*contents);
  return stream.ReadInteger32();
}

int32_t ZRIFile::ETagInfo::GetEndLoopPoint() const {
  if (const EWideString* contents = FindKnownTag(tagEndLoopPoint)) {
    EStreamWideString stream(*contents);
    return stream.ReadInteger32();
  }
  if (const EWideString* contents = FindKnownTag(tagRewindPoint)) {
    // The rewind tag may carry both points. For "1000,5000" the comma is at index 4, reading
    // starts at 5 and gives 5000, while GetRewindPoint reads the 1000. Without a comma the result
    // is -1.
    int32_t comma = contents->Find(u',');
    if (comma >= 0) {
      EStreamWideString stream(*contents);
      stream.SetPosition(static_cast<uint32_t>(comma) + 1);
      return stream.ReadInteger32();
    }
  }
  return -1;
}

void ZRIFile::ETagInfo::GetHotSpot(int32_t& x, int32_t& y) const {
  x = y = 0;
  const EWideString* contents = FindKnownTag(tagHotSpot);
  if (!contents) return;
  EStreamWideString stream(*contents);
  // Either number may be missing: "12" gives x = 12 and y = 0.
  if (!ReadNumber(stream, &x)) x = 0;
  if (stream.ExpectChar(u",") && !ReadNumber(stream, &y)) y = 0;
}

int32_t ZRIFile::ETagInfo::GetResolution() const {
  const EWideString* contents = FindKnownTag(tagResolution);
  if (!contents) return 0;
  EStreamWideString stream(*contents);
  // In binary, 0.29 times 100 comes out just below 29, and a plain cast would make it 28. The
  // range test is written negated so that a NaN, which fails both comparisons, also gives 0.
  double value = stream.ReadReal() * 100.0;
  // Rounded, so "0.29" is 29; values beyond the integer range give 0.
  if (!(value > -2147483648.0 && value < 2147483647.0)) return 0;
  return static_cast<int32_t>(std::lround(value));
}
