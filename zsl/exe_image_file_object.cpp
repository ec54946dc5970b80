#include "zsl/exe_image_file_object.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "zsl/e_raw_file.h"
#include "zsl/e_string.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(EXEImageFileObject)

namespace {

enum Message {
  kMappingObject,
  kMapping,
  kNotPEImage,
  kBadSectionHeaders,
  kNoResourceSection,
  kTypeNotFound,
  kNameNotFound,
  kLanguageNotFound,
  kBadDataEntry,
  kDataNotFound,
  kNotOpened,
  kResourceNotLast,
  kImageWriteFailed,
  kResourceWriteFailed,
  kNotBegun,
  kEntryNotFound,
  kFileWriteFailed,
};
const char* const kMessages[] = {
    "ファイルマッピングオブジェクトの生成に失敗しました。",
    "ファイルマッピングに失敗しました。",
    "有効な PE イメージファイルではありません。",
    "セクションヘッダが不正です。",
    "リソースセクションがありません。",
    "リソースタイプが見つかりません。",
    "リソース識別子が見つかりません。",
    "言語識別子が見つかりません。",
    "データエントリが不正です。",
    "リソースデータが見つかりませんでした。",
    "OpenPEImageFile 関数でイメージファイルが開かれていません。",
    "リソースセクションの位置がファイルの末端にありません。",
    "PE イメージの書き出し中に失敗しました。",
    "リソースデータの書き出しに失敗しました。",
    "BeginWritingPEImage 関数が呼び出されていません。",
    "リソースデータエントリが見つかりません。",
    "ファイルへの書き出しに失敗しました。",
};
ZSLResult Fail(Message m) { return ZSLResultFromMessage(kMessages[m]); }

constexpr uint32_t kMinimumLength = 64;
constexpr uint32_t kPEOffsetField = 60;
constexpr uint32_t kPEHeadMinimum = 228;  // signature, file header, PE32 optional header
constexpr uint32_t kSignature = 0x00004550;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDirectorySize = 16;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000;
const uint8_t kResourceName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};

// Section header fields.
constexpr uint32_t kSectionVirtualAddress = 12;
constexpr uint32_t kSectionRawSize = 16;
constexpr uint32_t kSectionRawOffset = 20;

}  // namespace

struct EXEImageFileObject::Directory {
  uint64_t entries;  // image offset of the first 8-byte entry
  uint32_t count;    // named + id entries
};

EXEImageFileObject::EXEImageFileObject() = default;

EXEImageFileObject::~EXEImageFileObject() { ClosePEImage(); }

void EXEImageFileObject::ClosePEImage() {
  EndWritingPEImage();
  if (m_pMappedView) platform::UnmapFile(m_pMappedView, m_nImageSize);
  else zslHeapFree(nullptr, m_pImage, 0);
  m_pMappedView = nullptr;
  m_pImage = nullptr;
  m_nImageSize = m_nFileLength = 0;
  m_nFileHeader = m_nOptionalHeader = m_nSectionTable = m_nResourceSection = 0;
  m_nSelectedOffset = 0;
  m_nSelectedSize = 0;
  m_pSource = nullptr;
  m_nOpenFlags = 0;
}

uint32_t EXEImageFileObject::SectionField(uint32_t field) const { return zslLoad32(m_pImage + m_nResourceSection + field); }

ZSLResult EXEImageFileObject::LoadPEImage(ZSLFileObject* file, bool useMapping) {
  ClosePEImage();
  if (!file) return Fail(kNotPEImage);
  uint32_t length = file->GetLength();
  if (length < kMinimumLength) return Fail(kNotPEImage);
  ERawFile* raw = useMapping ? zsl_cast<ERawFile>(file) : nullptr;
  if (raw) {
    if (!raw->IsOpen()) return Fail(kMappingObject);
    m_pMappedView = platform::MapFileReadOnly(raw->GetHandle(), length);
    if (!m_pMappedView) return Fail(kMapping);
    m_pImage = static_cast<uint8_t*>(const_cast<void*>(m_pMappedView));
    m_nImageSize = length;
  } else {
    m_pImage = static_cast<uint8_t*>(zslHeapAllocate(nullptr, length, ZSL_HEAP_NO_MESSAGE));
    if (!m_pImage) return Fail(kMapping);
    m_nImageSize = length;
    file->SeekLarge(0, seekStart);
    if (file->Read(m_pImage, length) != length) {
      ClosePEImage();
      return Fail(kNotPEImage);
    }
  }
  m_nFileLength = length;

  uint32_t pe = zslLoad32(m_pImage + kPEOffsetField);
  if (uint64_t{pe} + kPEHeadMinimum > length || zslLoad32(m_pImage + pe) != kSignature) {
    ClosePEImage();
    return Fail(kNotPEImage);
  }
  uint32_t fileHeader = pe + 4;
  uint32_t sections = zslLoad16(m_pImage + fileHeader + 2);
  uint64_t table = uint64_t{fileHeader} + kFileHeaderSize + zslLoad16(m_pImage + fileHeader + 16);
  if (table + uint64_t{sections} * kSectionHeaderSize > length) {
    ClosePEImage();
    return Fail(kNotPEImage);
  }
  uint32_t resource = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t at = static_cast<uint32_t>(table) + i * kSectionHeaderSize;
    uint64_t end = uint64_t{zslLoad32(m_pImage + at + kSectionRawOffset)} + zslLoad32(m_pImage + at + kSectionRawSize);
    if (end > length) {
      ClosePEImage();
      return Fail(kBadSectionHeaders);
    }
    if (memcmp(m_pImage + at, kResourceName, 8) == 0) resource = at;  // the last one counts
  }
  m_nFileHeader = fileHeader;
  m_nOptionalHeader = fileHeader + kFileHeaderSize;
  m_nSectionTable = static_cast<uint32_t>(table);
  m_nResourceSection = resource;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::OpenPEImageFile(ZSLFileObject* file) {
  ClosePEImage();
  if (!file) return Fail(kNotPEImage);
  uint64_t length = file->GetLength();
  auto fail = [this](Message m) {
    ClosePEImage();
    return Fail(m);
  };
  // Reads only what the file holds: a seek past the end could grow a file
  // that is open for writing.
  auto readAt = [file, length](uint64_t at, void* buffer, uint32_t bytes) {
    return at <= length && bytes <= length - at && file->SeekLarge(static_cast<int64_t>(at), seekStart) == at &&
           file->Read(buffer, bytes) == bytes;
  };

  uint8_t head[kMinimumLength];
  if (length < kMinimumLength || !readAt(0, head, sizeof(head))) return fail(kNotPEImage);
  uint32_t pe = zslLoad32(head + kPEOffsetField);
  uint8_t fileHeader[4 + kFileHeaderSize];
  if (uint64_t{pe} + kPEHeadMinimum > length || !readAt(pe, fileHeader, sizeof(fileHeader)) ||
      zslLoad32(fileHeader) != kSignature)
    return fail(kNotPEImage);
  uint32_t sections = zslLoad16(fileHeader + 4 + 2);
  uint64_t table = uint64_t{pe} + 4 + kFileHeaderSize + zslLoad16(fileHeader + 4 + 16);

  // The first section named .rsrc.
  uint8_t section[kSectionHeaderSize];
  uint32_t index = 0;
  for (;; ++index) {
    if (index >= sections || !readAt(table + uint64_t{index} * kSectionHeaderSize, section, sizeof(section)))
      return fail(kNotPEImage);
    if (memcmp(section, kResourceName, 8) == 0) break;
  }
  uint64_t va = zslLoad32(section + kSectionVirtualAddress);
  uint64_t raw = zslLoad32(section + kSectionRawOffset);

  // Walk the tree through the file, each directory once, for the lowest
  // offset of any resource's data: everything before it is the head.
  std::unordered_set<uint64_t> visited;
  uint64_t firstData = UINT64_MAX;
  bool anyEntry = false;
  auto readEntries = [&](uint64_t dir, std::vector<uint8_t>* entries) {
    uint8_t d[kDirectorySize];
    if (!readAt(raw + dir, d, sizeof(d))) return false;
    uint32_t count = uint32_t{zslLoad16(d + 12)} + zslLoad16(d + 14);
    entries->resize(size_t{count} * kEntrySize);
    return count == 0 || readAt(raw + dir + kDirectorySize, entries->data(), count * kEntrySize);
  };
  std::vector<uint8_t> types, names, languages;
  if (!readEntries(0, &types)) return fail(kNotPEImage);
  visited.insert(0);
  for (size_t t = 0; t < types.size(); t += kEntrySize) {
    uint64_t nameDir = zslLoad32(&types[t + 4]) & ~kHighBit;
    if (!visited.insert(nameDir).second || !readEntries(nameDir, &names)) continue;
    for (size_t n = 0; n < names.size(); n += kEntrySize) {
      uint64_t languageDir = zslLoad32(&names[n + 4]) & ~kHighBit;
      if (!visited.insert(languageDir).second || !readEntries(languageDir, &languages)) continue;
      for (size_t l = 0; l < languages.size(); l += kEntrySize) {
        uint8_t entry[kDataEntrySize];
        if (!readAt(raw + (zslLoad32(&languages[l + 4]) & ~kHighBit), entry, sizeof(entry))) continue;
        anyEntry = true;
        uint64_t rva = zslLoad32(entry);
        if (rva >= va && rva - va + raw < firstData) firstData = rva - va + raw;
      }
    }
  }
  if (!anyEntry || firstData == UINT64_MAX) return fail(kNotPEImage);

  // The head holds at least the headers up to the resource section's, and
  // never more than the file.
  uint64_t headers = table + uint64_t{index + 1} * kSectionHeaderSize;
  uint64_t headLength = firstData > headers ? firstData : headers;
  if (headLength > length) headLength = length;
  if (headLength > ZSL_HEAP_MAX_PAYLOAD) return fail(kNotPEImage);
  m_pImage = static_cast<uint8_t*>(zslHeapAllocate(nullptr, static_cast<size_t>(headLength), ZSL_HEAP_NO_MESSAGE));
  if (!m_pImage || !readAt(0, m_pImage, static_cast<uint32_t>(headLength))) return fail(kNotPEImage);
  m_nImageSize = static_cast<uint32_t>(headLength);
  m_nFileLength = static_cast<uint32_t>(length);
  m_nFileHeader = pe + 4;
  m_nOptionalHeader = m_nFileHeader + kFileHeaderSize;
  m_nSectionTable = static_cast<uint32_t>(table);
  m_nResourceSection = static_cast<uint32_t>(table + uint64_t{index} * kSectionHeaderSize);
  m_pSource = file;
  m_nOpenFlags = modeRead;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::ReadDirectory(uint64_t sectionOffset, Directory* dir) const {
  uint64_t at = uint64_t{SectionField(kSectionRawOffset)} + sectionOffset;
  if (at > m_nImageSize || m_nImageSize - at < kDirectorySize) return Fail(kDataNotFound);
  uint32_t count = uint32_t{zslLoad16(m_pImage + at + 12)} + zslLoad16(m_pImage + at + 14);
  if (uint64_t{count} * kEntrySize > m_nImageSize - at - kDirectorySize) return Fail(kDataNotFound);
  dir->entries = at + kDirectorySize;
  dir->count = count;
  return ZSL_SUCCESS;
}

// A named entry's text: its 16-bit length and units, inside the image.
static bool EntryText(const uint8_t* image, uint32_t imageSize, uint64_t raw, uint32_t nameField,
                      const uint8_t** units, uint32_t* length) {
  uint64_t at = raw + (nameField & ~kHighBit);
  if (at > imageSize || imageSize - at < 2) return false;
  *length = zslLoad16(image + at);
  if (uint64_t{*length} * 2 > imageSize - at - 2) return false;
  *units = image + at + 2;
  return true;
}

ZSLResult EXEImageFileObject::MatchEntry(uint32_t nameField, const char16_t* text, uint32_t length, uint32_t id,
                                         bool* match) const {
  if (!text) {
    *match = nameField == id;
    return ZSL_SUCCESS;
  }
  *match = false;
  if (!(nameField & kHighBit)) return ZSL_SUCCESS;
  const uint8_t* units;
  uint32_t n;
  if (!EntryText(m_pImage, m_nImageSize, SectionField(kSectionRawOffset), nameField, &units, &n))
    return Fail(kDataNotFound);
  if (n != length) return ZSL_SUCCESS;
  for (uint32_t i = 0; i < n; ++i)
    if (zslLoad16(units + 2 * i) != text[i]) return ZSL_SUCCESS;
  *match = true;
  return ZSL_SUCCESS;
}

// Finds the entry of dir for an id or text; *offsetField is 0 with a null
// result when there is none.
ZSLResult EXEImageFileObject::FindEntry(const Directory& dir, const char* typeOrName, uint32_t* offsetField,
                                        uint32_t* nameField) {
  EWideString text;
  uint32_t id = 0;
  if (zslIsResourceId(typeOrName)) id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(typeOrName));
  else text = typeOrName;
  for (uint32_t i = 0; i < dir.count; ++i) {
    const uint8_t* e = m_pImage + dir.entries + uint64_t{i} * kEntrySize;
    bool match;
    ZSLResult r = MatchEntry(zslLoad32(e), zslIsResourceId(typeOrName) ? nullptr : text.GetString(),
                             text.GetLength(), id, &match);
    if (r) return r;
    if (match) {
      *nameField = zslLoad32(e);
      *offsetField = zslLoad32(e + 4);
      return ZSL_SUCCESS;
    }
  }
  *offsetField = 0;
  *nameField = UINT32_MAX;
  return ZSL_FAILURE;
}

ZSLResult EXEImageFileObject::CheckDataEntry(uint32_t offsetField, uint64_t* fileOffset, uint32_t* size) const {
  uint64_t raw = SectionField(kSectionRawOffset);
  uint64_t at = raw + (offsetField & ~kHighBit);
  if (at > m_nImageSize || m_nImageSize - at < kDataEntrySize) return Fail(kDataNotFound);
  uint32_t rva = zslLoad32(m_pImage + at), va = SectionField(kSectionVirtualAddress);
  *size = zslLoad32(m_pImage + at + 4);
  if (rva < va || uint64_t{rva - va} + *size > SectionField(kSectionRawSize)) return Fail(kBadDataEntry);
  *fileOffset = raw + (rva - va);
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::LocateResource(const char* type, const char* name, uint16_t language,
                                             uint64_t* fileOffset, uint32_t* size) {
  if (!m_pImage || !m_nResourceSection) return Fail(kNoResourceSection);
  Directory types, names, languages;
  uint32_t offset, field;
  ZSLResult r = ReadDirectory(0, &types);
  if (r) return r;
  if ((r = FindEntry(types, type, &offset, &field))) return r == ZSL_FAILURE ? Fail(kTypeNotFound) : r;
  if ((r = ReadDirectory(offset & ~kHighBit, &names))) return r;
  if ((r = FindEntry(names, name, &offset, &field))) return r == ZSL_FAILURE ? Fail(kNameNotFound) : r;
  if ((r = ReadDirectory(offset & ~kHighBit, &languages))) return r;
  if (language == 0) {
    if (languages.count == 0) return Fail(kLanguageNotFound);
    offset = zslLoad32(m_pImage + languages.entries + 4);
  } else if ((r = FindEntry(languages, zslResourceId(language), &offset, &field))) {
    return r == ZSL_FAILURE ? Fail(kLanguageNotFound) : r;
  }
  return CheckDataEntry(offset, fileOffset, size);
}

ZSLResult EXEImageFileObject::FindResourceData(const void** data, uint32_t* size, const char* type, const char* name,
                                               uint16_t language) {
  uint64_t offset;
  uint32_t n;
  ZSLResult r = LocateResource(type, name, language, &offset, &n);
  if (r) return r;
  // After OpenPEImageFile the data lies past the head in memory.
  if (offset + n > m_nImageSize) return Fail(kDataNotFound);
  if (data) *data = m_pImage + offset;
  if (size) *size = n;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::OpenResource(const char* type, const char* name, uint16_t language) {
  if (!m_pSource) return Fail(kNotOpened);
  uint64_t offset;
  uint32_t size;
  ZSLResult r = LocateResource(type, name, language, &offset, &size);
  if (r) return r;
  // The data must lie in the file, so that reads and seeks stay inside it.
  if (offset + size > m_nFileLength) return Fail(kBadDataEntry);
  m_nSelectedOffset = offset;
  m_nSelectedSize = size;
  m_pSource->SeekLarge(static_cast<int64_t>(offset), seekStart);
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::CloseResource() {
  m_nSelectedOffset = 0;
  m_nSelectedSize = 0;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::OnEnumResource(const char*, const char*, uint16_t, const void*, uint32_t) {
  return ZSL_SUCCESS;
}

namespace {

// Whether an entry passes a filter; the entry's own id or text goes to
// *asArgument for the callback.
struct EntryKey {
  EString text;
  const char* asArgument;
};

}  // namespace

// Matches one level's entry against a filter: null takes all, an id only id
// entries of that value, a text only named entries with those ANSI bytes.
static ZSLResult MatchFilter(const uint8_t* image, uint32_t imageSize, uint64_t raw, uint32_t nameField,
                             const char* filter, EntryKey* key, bool* match) {
  *match = false;
  if (nameField & kHighBit) {
    const uint8_t* units;
    uint32_t n;
    if (!EntryText(image, imageSize, raw, nameField, &units, &n)) return ZSLResultFromMessage(kMessages[kDataNotFound]);
    EWideString wide;
    char16_t* w = wide.GetBuffer(n);
    for (uint32_t i = 0; i < n; ++i) w[i] = zslLoad16(units + 2 * i);
    wide.ReleaseBuffer(static_cast<int32_t>(n));
    key->text = EString(wide.GetString(), static_cast<int32_t>(n));
    key->asArgument = key->text.GetString();
    *match = !filter || (!zslIsResourceId(filter) && strcmp(key->asArgument, filter) == 0);
  } else {
    key->asArgument = zslResourceId(static_cast<uint16_t>(nameField));
    *match = !filter || (zslIsResourceId(filter) && nameField == reinterpret_cast<uintptr_t>(filter));
  }
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::EnumResources(const char* typeFilter, const char* nameFilter, uint16_t languageFilter) {
  if (!m_pImage || !m_nResourceSection) return Fail(kNoResourceSection);
  uint64_t raw = SectionField(kSectionRawOffset);
  std::unordered_set<uint64_t> visited{0};
  Directory types;
  ZSLResult r = ReadDirectory(0, &types);
  if (r) return r;
  for (uint32_t i = 0; i < types.count; ++i) {
    const uint8_t* e = m_pImage + types.entries + uint64_t{i} * kEntrySize;
    EntryKey type;
    bool match;
    if ((r = MatchFilter(m_pImage, m_nImageSize, raw, zslLoad32(e), typeFilter, &type, &match))) return r;
    if (!match) continue;
    uint64_t sub = zslLoad32(e + 4) & ~kHighBit;
    Directory names;
    if (!visited.insert(sub).second) return Fail(kDataNotFound);
    if ((r = ReadDirectory(sub, &names))) return r;
    if ((r = EnumResourceNames(names, type.asArgument, nameFilter, languageFilter, &visited))) return r;
  }
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::EnumResourceNames(const Directory& names, const char* type, const char* nameFilter,
                                                uint16_t languageFilter, void* visitedSet) {
  auto& visited = *static_cast<std::unordered_set<uint64_t>*>(visitedSet);
  uint64_t raw = SectionField(kSectionRawOffset);
  for (uint32_t i = 0; i < names.count; ++i) {
    const uint8_t* e = m_pImage + names.entries + uint64_t{i} * kEntrySize;
    EntryKey name;
    bool match;
    ZSLResult r = MatchFilter(m_pImage, m_nImageSize, raw, zslLoad32(e), nameFilter, &name, &match);
    if (r) return r;
    if (!match) continue;
    uint64_t sub = zslLoad32(e + 4) & ~kHighBit;
    Directory languages;
    if (!visited.insert(sub).second) return Fail(kDataNotFound);
    if ((r = ReadDirectory(sub, &languages))) return r;
    if ((r = EnumResourceLanguages(languages, type, name.asArgument, languageFilter))) return r;
  }
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::EnumResourceLanguages(const Directory& languages, const char* type, const char* name,
                                                    uint16_t languageFilter) {
  for (uint32_t i = 0; i < languages.count; ++i) {
    const uint8_t* e = m_pImage + languages.entries + uint64_t{i} * kEntrySize;
    uint32_t language = zslLoad32(e);
    if (languageFilter && language != languageFilter) continue;
    uint64_t offset;
    uint32_t size;
    ZSLResult r = CheckDataEntry(zslLoad32(e + 4), &offset, &size);
    if (r) return r;
    const void* data = offset + size <= m_nImageSize ? m_pImage + offset : nullptr;
    if ((r = OnEnumResource(type, name, static_cast<uint16_t>(language), data, size))) return r;
  }
  return ZSL_SUCCESS;
}

ZSLFileObject* EXEImageFileObject::Duplicate() { return nullptr; }

uint32_t EXEImageFileObject::Write(const void*, uint32_t) { return 0; }

uint32_t EXEImageFileObject::Read(void* buffer, uint32_t bytes) {
  if (!IsSelected()) return 0;
  uint64_t at = m_pSource->GetLargePosition(), end = m_nSelectedOffset + m_nSelectedSize;
  if (at >= end) return 0;
  if (bytes > end - at) bytes = static_cast<uint32_t>(end - at);
  return m_pSource->Read(buffer, bytes);
}

bool EXEImageFileObject::LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file,
                                           uint64_t* fileOffset) {
  if (!IsSelected() || offset > m_nSelectedSize || length > m_nSelectedSize - offset) return false;
  return m_pSource->LocateStoredBytes(m_nSelectedOffset + offset, length, file, fileOffset);
}

uint32_t EXEImageFileObject::GetLength() { return IsSelected() ? m_nSelectedSize : 0; }

uint32_t EXEImageFileObject::GetPosition() {
  if (!IsSelected()) return 0;
  uint64_t at = m_pSource->GetLargePosition();
  return at > m_nSelectedOffset ? static_cast<uint32_t>(at - m_nSelectedOffset) : 0;
}

uint32_t EXEImageFileObject::Seek(int32_t distance, int32_t origin) {
  if (!IsSelected()) return 0;
  int64_t base;
  switch (origin) {
    case seekStart: base = 0; break;
    case seekCurrent: base = GetPosition(); break;
    case seekEnd: base = m_nSelectedSize; break;
    default: return GetPosition();
  }
  int64_t target = base + distance;
  if (target < 0) target = 0;
  if (target > m_nSelectedSize) target = m_nSelectedSize;
  m_pSource->SeekLarge(static_cast<int64_t>(m_nSelectedOffset) + target, seekStart);
  return GetPosition();
}

// ---------------------------------------------------------------------------
// The resource model and the writer

namespace {

constexpr uint32_t kTextOrder = 0x10000;
constexpr uint32_t kOptionalSectionAlignment = 32;
constexpr uint32_t kOptionalImageSize = 56;
constexpr uint32_t kSectionVirtualSize = 8;
constexpr uint32_t kRawAlignment = 512;
constexpr uint32_t kCopyBlock = 4096;

// A type's or name's key: "#" and the id in decimal, or the text.
EWideString ResourceKey(const char* typeOrName, uint32_t* order) {
  if (!typeOrName) {
    *order = kTextOrder;
    return EWideString();
  }
  if (zslIsResourceId(typeOrName)) {
    *order = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(typeOrName));
    EWideString digits;
    digits.SetInteger(*order);
    return EWideString(u"#") + digits;
  }
  *order = kTextOrder;
  return EWideString(typeOrName);
}

// Finds the node of key, or inserts a new one: a text before the first
// node whose key compares below it (a to z folded onto A to Z), a number
// before the first text or greater number.
template <class Node>
Node* FindOrInsert(EObjArray<Node>& list, const char* typeOrName, bool create) {
  uint32_t order;
  EWideString key = ResourceKey(typeOrName, &order);
  if (key.GetLength() > 0xFFFF) return nullptr;  // a name's length is 16 bits
  uint32_t count = list.GetCount(), at = count;
  for (uint32_t i = 0; i < count; ++i)
    if (list[i]->m_strKey.Compare(key.GetString()) == 0) return list[i];
  if (!create) return nullptr;
  for (uint32_t i = 0; i < count && at == count; ++i) {
    const Node* n = list[i];
    if (order >= kTextOrder ? n->m_strKey.CompareNoCase(key.GetString()) < 0
                            : (n->m_nOrder >= kTextOrder || n->m_nOrder > order))
      at = i;
  }
  Node* node = new (std::nothrow) Node();
  if (!node) return nullptr;
  node->m_nOrder = order;
  node->m_strKey = key;
  list.InsertAt(at, node);
  return node;
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// The id of a "#" key (decimal unless a radix letter follows the digits),
// or false for a named key. A "#" text that is no 16-bit number stays a
// name, so that no id field can take the high bit of a named entry.
bool KeyId(const EWideString& key, uint32_t* id) {
  if (key.GetAt(0) != u'#') return false;
  EWideString digits = key.Middle(1);
  int32_t radix = digits.GetRadix(false);
  bool error = false;
  int32_t value = digits.ToInteger(radix < 0 ? 10 : radix, false, &error);
  if (error || value < 0 || value > 0xFFFF) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// Entries in the order a directory is written: named ones first, then ids,
// each group ascending.
template <class Node>
std::vector<Node*> WriteOrder(const EObjArray<Node>& list) {
  std::vector<Node*> nodes;
  for (uint32_t i = 0; i < list.GetCount(); ++i) nodes.push_back(list[i]);
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) {
    uint32_t ia, ib;
    bool na = !KeyId(a->m_strKey, &ia), nb = !KeyId(b->m_strKey, &ib);
    if (na != nb) return na;
    if (na) return a->m_strKey.CompareNoCase(b->m_strKey.GetString()) < 0;
    return ia < ib;
  });
  return nodes;
}

void Put16(std::vector<uint8_t>& b, uint64_t at, uint32_t v) { zslStore16(b.data() + at, static_cast<uint16_t>(v)); }
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) { zslStore32(b.data() + at, v); }

}  // namespace

uint8_t* EXEImageFileObject::FindResourceEntry(const char* type, const char* name, uint16_t language, bool create) {
  ERsrcNameList* t = FindOrInsert(m_rsrcModel, type, create);
  if (!t) return nullptr;
  ERsrcDataList* n = FindOrInsert(t->m_names, name, create);
  if (!n) return nullptr;
  uint32_t count = n->m_entries.GetCount(), at = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (n->m_entries[i]->m_nLanguage == language) return n->m_entries[i]->m_record;
    if (at == count && n->m_entries[i]->m_nLanguage > language) at = i;
  }
  if (!create) return nullptr;
  ERsrcDataEntry* e = new (std::nothrow) ERsrcDataEntry();
  if (!e) return nullptr;
  e->m_nLanguage = language;
  n->m_entries.InsertAt(at, e);
  return e->m_record;
}

ZSLResult EXEImageFileObject::AddResource(const char* type, const char* name, uint16_t language, uint32_t size) {
  uint8_t* record = FindResourceEntry(type, name, language, true);
  if (!record) return ZSL_FAILURE;
  memset(record, 0, kDataEntrySize);
  zslStore32(record + 4, size);
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::EndWritingPEImage() {
  m_rsrcModel.RemoveAll();
  m_pOutput = nullptr;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::BeginWritingPEImage(ZSLFileObject* output) {
  if (!m_pImage || !m_nResourceSection) return Fail(kNoResourceSection);
  if (!output) return Fail(kImageWriteFailed);
  uint32_t raw = SectionField(kSectionRawOffset), va = SectionField(kSectionVirtualAddress);
  uint32_t oldRawSize = SectionField(kSectionRawSize);
  uint32_t sections = zslLoad16(m_pImage + m_nFileHeader + 2);
  if (uint64_t{m_nSectionTable} + uint64_t{sections} * kSectionHeaderSize > m_nImageSize) return Fail(kNotPEImage);
  for (uint32_t i = 0; i < sections; ++i)
    if (zslLoad32(m_pImage + m_nSectionTable + i * kSectionHeaderSize + kSectionRawOffset) > raw)
      return Fail(kResourceNotLast);
  uint32_t optionalSize = zslLoad16(m_pImage + m_nFileHeader + 16);
  if (raw > m_nImageSize || uint64_t{m_nOptionalHeader} + optionalSize > m_nImageSize)
    return Fail(kImageWriteFailed);

  // Layout, in offsets from the section's start: directories, data-entry
  // records, name strings, data.
  std::vector<ERsrcNameList*> types = WriteOrder(m_rsrcModel);
  std::vector<std::vector<ERsrcDataList*>> names;
  uint64_t at = kDirectorySize + uint64_t{kEntrySize} * types.size();
  uint64_t entries = 0, strings = 0;
  for (ERsrcNameList* t : types) {
    names.push_back(WriteOrder(t->m_names));
    t->m_nOffsetField = kHighBit | static_cast<uint32_t>(at);
    at += kDirectorySize + uint64_t{kEntrySize} * names.back().size();
    uint32_t id;
    if (!KeyId(t->m_strKey, &id)) strings += 2 + 2 * uint64_t{t->m_strKey.GetLength()};
    for (ERsrcDataList* n : names.back()) {
      n->m_nOffsetField = kHighBit | static_cast<uint32_t>(at);
      at += kDirectorySize + uint64_t{kEntrySize} * n->m_entries.GetCount();
      entries += n->m_entries.GetCount();
      if (!KeyId(n->m_strKey, &id)) strings += 2 + 2 * uint64_t{n->m_strKey.GetLength()};
    }
  }
  uint64_t entryArea = RoundUp(at, 8);
  uint64_t stringArea = entryArea + RoundUp(entries * kDataEntrySize, 16);
  uint64_t dataArea = stringArea + RoundUp(strings, 16);
  uint64_t dataSize = 0;
  for (size_t ti = 0; ti < types.size(); ++ti)
    for (ERsrcDataList* n : names[ti])
      for (uint32_t l = 0; l < n->m_entries.GetCount(); ++l)
        dataSize += RoundUp(zslLoad32(n->m_entries[l]->m_record + 4), 8);
  uint64_t virtualSize = dataArea + dataSize;
  uint64_t newRawSize = RoundUp(virtualSize, kRawAlignment);
  if (uint64_t{va} + newRawSize > UINT32_MAX || uint64_t{raw} + newRawSize > UINT32_MAX)
    return Fail(kResourceWriteFailed);

  // Directories, records and strings in one block; the data is written by
  // WriteResource.
  std::vector<uint8_t> block(static_cast<size_t>(dataArea), 0);
  uint64_t nextEntry = entryArea, nextString = stringArea, nextData = dataArea;
  auto nameField = [&](const EWideString& key) {
    uint32_t id;
    if (KeyId(key, &id)) return id;
    uint32_t field = kHighBit | static_cast<uint32_t>(nextString);
    Put16(block, nextString, key.GetLength());
    for (uint32_t i = 0; i < key.GetLength(); ++i) Put16(block, nextString + 2 + 2 * i, key.GetAt(static_cast<int32_t>(i)));
    nextString += 2 + 2 * uint64_t{key.GetLength()};
    return field;
  };
  auto directory = [&](uint64_t dir, const auto& list) {
    uint32_t named = 0, ids = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      list[i]->m_nNameField = nameField(list[i]->m_strKey);
      ++((list[i]->m_nNameField & kHighBit) ? named : ids);
      Put32(block, dir + kDirectorySize + kEntrySize * i, list[i]->m_nNameField);
      Put32(block, dir + kDirectorySize + kEntrySize * i + 4, list[i]->m_nOffsetField);
    }
    Put16(block, dir + 12, named);
    Put16(block, dir + 14, ids);
  };
  directory(0, types);
  for (size_t ti = 0; ti < types.size(); ++ti) {
    directory(types[ti]->m_nOffsetField & ~kHighBit, names[ti]);
    memcpy(types[ti]->m_directory, block.data() + (types[ti]->m_nOffsetField & ~kHighBit), kDirectorySize);
    for (ERsrcDataList* n : names[ti]) {
      uint64_t dir = n->m_nOffsetField & ~kHighBit;
      uint32_t count = n->m_entries.GetCount();
      Put16(block, dir + 14, count);
      memcpy(n->m_directory, block.data() + dir, kDirectorySize);
      for (uint32_t l = 0; l < count; ++l) {
        ERsrcDataEntry* e = n->m_entries[l];
        e->m_nEntryOffset = static_cast<uint32_t>(nextEntry - entryArea);
        Put32(block, dir + kDirectorySize + kEntrySize * l, e->m_nLanguage);
        Put32(block, dir + kDirectorySize + kEntrySize * l + 4, static_cast<uint32_t>(nextEntry));
        zslStore32(e->m_record, va + static_cast<uint32_t>(nextData));
        memcpy(block.data() + nextEntry, e->m_record, kDataEntrySize);
        nextEntry += kDataEntrySize;
        nextData += RoundUp(zslLoad32(e->m_record + 4), 8);
      }
    }
  }

  if (output->Write(m_pImage, raw) != raw) return Fail(kImageWriteFailed);
  if (!block.empty() && output->Write(block.data(), static_cast<uint32_t>(block.size())) != block.size())
    return Fail(kResourceWriteFailed);

  // The section grows or shrinks to the new layout; the image size follows
  // so that it still ends on the section alignment.
  uint8_t section[kSectionHeaderSize];
  memcpy(section, m_pImage + m_nResourceSection, sizeof(section));
  zslStore32(section + kSectionVirtualSize, static_cast<uint32_t>(virtualSize));
  zslStore32(section + kSectionRawSize, static_cast<uint32_t>(newRawSize));
  std::vector<uint8_t> optional(m_pImage + m_nOptionalHeader, m_pImage + m_nOptionalHeader + optionalSize);
  if (optionalSize >= kOptionalImageSize + 4) {
    uint32_t alignment = optionalSize >= kOptionalSectionAlignment + 4 ? zslLoad32(&optional[kOptionalSectionAlignment]) : 0;
    uint64_t imageSize = zslLoad32(&optional[kOptionalImageSize]) + (newRawSize - oldRawSize);
    if (alignment && (alignment & (alignment - 1)) == 0) {
      imageSize = 0;
      for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t* h = m_pImage + m_nSectionTable + i * kSectionHeaderSize;
        if (m_nSectionTable + i * kSectionHeaderSize == m_nResourceSection) h = section;
        uint64_t end = RoundUp(uint64_t{zslLoad32(h + kSectionVirtualAddress)} + zslLoad32(h + kSectionVirtualSize), alignment);
        imageSize = std::max(imageSize, end);
      }
    }
    zslStore32(&optional[kOptionalImageSize], static_cast<uint32_t>(imageSize));
  }
  if (output->SeekLarge(int64_t{raw} + static_cast<int64_t>(newRawSize), seekStart) != raw + newRawSize ||
      output->SetEndOfFile() != ZSL_SUCCESS ||
      output->SeekLarge(m_nOptionalHeader, seekStart) != m_nOptionalHeader ||
      output->Write(optional.data(), optionalSize) != optionalSize ||
      output->SeekLarge(m_nResourceSection, seekStart) != m_nResourceSection ||
      output->Write(section, sizeof(section)) != sizeof(section))
    return Fail(kImageWriteFailed);
  m_pOutput = output;
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::WriteResource(const char* type, const char* name, uint16_t language, const void* data,
                                            uint32_t bytes) {
  if (!m_pOutput) return Fail(kNotBegun);
  const uint8_t* record = FindResourceEntry(type, name, language, false);
  if (!record) return Fail(kEntryNotFound);
  uint32_t size = zslLoad32(record + 4);
  uint64_t at = uint64_t{SectionField(kSectionRawOffset)} + zslLoad32(record) - SectionField(kSectionVirtualAddress);
  if (bytes > size) bytes = size;
  if (m_pOutput->SeekLarge(static_cast<int64_t>(at), seekStart) != at || m_pOutput->Write(data, bytes) != bytes)
    return Fail(kFileWriteFailed);
  return ZSL_SUCCESS;
}

ZSLResult EXEImageFileObject::WriteResourceFrom(const char* type, const char* name, uint16_t language,
                                                ZSLFileObject* input) {
  if (!m_pOutput) return Fail(kNotBegun);
  const uint8_t* record = FindResourceEntry(type, name, language, false);
  if (!record) return Fail(kEntryNotFound);
  uint32_t left = zslLoad32(record + 4);
  uint64_t at = uint64_t{SectionField(kSectionRawOffset)} + zslLoad32(record) - SectionField(kSectionVirtualAddress);
  if (m_pOutput->SeekLarge(static_cast<int64_t>(at), seekStart) != at) return Fail(kFileWriteFailed);
  uint8_t buffer[kCopyBlock];
  while (left > 0 && input) {
    uint32_t n = input->Read(buffer, kCopyBlock);
    uint32_t put = n < left ? n : left;
    if (put && m_pOutput->Write(buffer, put) != put) return Fail(kFileWriteFailed);
    left -= put;
    if (n < kCopyBlock) break;
  }
  return ZSL_SUCCESS;
}
