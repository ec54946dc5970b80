#include "zsl/exe_image_file_object.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/file.h"
#include "platform/text.h"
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
  (void)useMapping;
  if (length < kMinimumLength) return Fail(kNotPEImage);
  m_pImage = static_cast<uint8_t*>(zslHeapAllocate(nullptr, length, ZSL_HEAP_NO_MESSAGE));
  if (!m_pImage) return Fail(kMapping);
  m_nImageSize = length;
  file->SeekLarge(0, seekStart);
  if (file->Read(m_pImage, length) != length) {
    ClosePEImage();
    return Fail(kNotPEImage);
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
  auto readAt = [file](uint64_t at, void* buffer, uint32_t bytes) {
    return file->SeekLarge(static_cast<int64_t>(at), seekStart) == at && file->Read(buffer, bytes) == bytes;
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
  auto readEntries = [&](uint64_t dir, std::string* entries) {
    uint8_t d[kDirectorySize];
    if (!readAt(raw + dir, d, sizeof(d))) return false;
    uint32_t count = uint32_t{zslLoad16(d + 12)} + zslLoad16(d + 14);
    entries->resize(size_t{count} * kEntrySize);
    return count == 0 || file->Read(entries->data(), count * kEntrySize) == count * kEntrySize;
  };
  std::string types, names, languages;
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
  std::u16string text;
  uint32_t id = 0;
  if (zslIsResourceId(typeOrName)) id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(typeOrName));
  else text = platform::AnsiToWide(typeOrName);
  for (uint32_t i = 0; i < dir.count; ++i) {
    const uint8_t* e = m_pImage + dir.entries + uint64_t{i} * kEntrySize;
    bool match;
    ZSLResult r = MatchEntry(zslLoad32(e), zslIsResourceId(typeOrName) ? nullptr : text.c_str(),
                             static_cast<uint32_t>(text.size()), id, &match);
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
  std::string text;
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
    std::u16string wide(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) wide[i] = zslLoad16(units + 2 * i);
    key->text = platform::WideToAnsi(wide.c_str(), wide.size());
    key->asArgument = key->text.c_str();
    *match = !filter || (!zslIsResourceId(filter) && key->text == filter);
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
