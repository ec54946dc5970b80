#include "zsl/e_win32_icon_file.h"

#include <cstring>

#include "zsl/zsl_bytes.h"

ZSL_IMPLEMENT_CLASS(EWin32IconFile)

namespace {

enum Message {
  msgReadHeader,
  msgNotIcon,
  msgReadEntries,
  msgReadImage,
  msgReadBitmapFileHeader,
  msgNotBitmapFile,
  msgReadBitmapHeader,
  msgInvalidBitmap,
  msgReadPalette,
  msgReadPixels,
  msgNoImages,
  msgWriteHeader,
  msgWriteEntries,
  msgWriteImages,
};

const char* const kMessages[] = {
    "ファイルヘッダを読み込めませんでした。",
    "アイコンファイルではありません。",
    "アイコンエントリテーブルを読み込めませんでした。",
    "画像データの読み込みに失敗しました。",
    "ファイルヘッダの読み込みに失敗しました。",
    "ビットマップファイルではありません。",
    "ビットマップヘッダの読み込みに失敗しました。",
    "有効なビットマップではありません。",
    "パレットテーブルの読み込みに失敗しました。",
    "ビットマップの読み込みに失敗しました。",
    "アイコンデータがありません。",
    "ファイルヘッダの書き出しに失敗しました。",
    "アイコンエントリの書き出しに失敗しました。",
    "画像データの書き出しに失敗しました。",
};

ZSLResult Fail(Message m) { return ZSLResultFromMessage(kMessages[m]); }

// Appends exactly n bytes of the file to out, in bounded steps so that
// memory follows the bytes that really arrive; false on a short read.
bool ReadInto(ZSLFileObject* file, EStreamBuffer& out, uint64_t n) {
  constexpr uint32_t kStep = 0x10000;
  while (n > 0) {
    uint32_t want = n < kStep ? static_cast<uint32_t>(n) : kStep;
    uint32_t got = file->Read(out.PutBuffer(want), want);
    out.Flush(got < want ? got : want);
    if (got != want) return false;
    n -= want;
  }
  return true;
}

void StoreEntry(uint8_t* p, const EWin32IconFile::ICON_ENTRY& e) {
  p[0] = e.bWidth;
  p[1] = e.bHeight;
  p[2] = e.bColorCount;
  p[3] = e.bReserved;
  zslStore16(p + 4, e.wPlanes);
  zslStore16(p + 6, e.wBitCount);
  zslStore32(p + 8, e.dwBytesInRes);
  zslStore32(p + 12, e.dwImageOffset);
}

EWin32IconFile::ICON_ENTRY LoadEntry(const uint8_t* p) {
  return {p[0], p[1], p[2], p[3], zslLoad16(p + 4), zslLoad16(p + 6), zslLoad32(p + 8), zslLoad32(p + 12)};
}

}  // namespace

EWin32IconFile::EImageEntry::EImageEntry(const void* bytes, uint32_t size) {
  if (size == 0) return;
  Write(bytes, size);
  BUFFER all = GetBuffer(0);
  m_pImage = all.pBuffer;
  m_nSize = all.nLength;
}

void EWin32IconFile::Clear() {
  m_entries.RemoveAll();
  m_images.RemoveAll();
}

const uint8_t* EWin32IconFile::GetImageData(uint32_t index) const {
  const EImageEntry* image = m_images.GetAt(index);
  return image ? image->GetData() : nullptr;
}

uint32_t EWin32IconFile::GetImageSize(uint32_t index) const {
  const EImageEntry* image = m_images.GetAt(index);
  return image ? image->GetSize() : 0;
}

ZSLResult EWin32IconFile::AddImage(const void* bytes, uint32_t size, const ICON_ENTRY* entry) {
  m_images.Add(new EImageEntry(bytes, size));
  ICON_ENTRY* copy = new ICON_ENTRY{};
  if (entry) {
    *copy = *entry;
  } else {
    // Built from the information header; fields the image is too short to
    // hold count as zero. The height byte is the icon's own height: the
    // header holds it doubled (image and mask).
    uint8_t info[kBitmapInfoHeaderSize] = {};
    if (bytes && size) std::memcpy(info, bytes, size < sizeof(info) ? size : sizeof(info));
    uint32_t bitCount = zslLoad16(info + 14);
    copy->bWidth = static_cast<uint8_t>(zslLoad32(info + 4));
    copy->bHeight = static_cast<uint8_t>(static_cast<int32_t>(zslLoad32(info + 8)) / 2);
    copy->bColorCount = bitCount < 8 ? static_cast<uint8_t>(1u << bitCount) : 0;
    copy->dwBytesInRes = size;
  }
  m_entries.Add(copy);
  return ZSL_SUCCESS;
}

ZSLResult EWin32IconFile::ReadIcon(ZSLFileObject* file) {
  Clear();
  uint64_t start = file->GetLargePosition();
  uint8_t header[kHeaderSize];
  if (file->Read(header, kHeaderSize) != kHeaderSize) return Fail(msgReadHeader);
  for (int i = 0; i < 3; ++i) m_header[i] = zslLoad16(header + 2 * i);
  if (m_header[0] != 0) {
    if (m_header[0] != kBitmapType) return Fail(msgNotIcon);
    file->SeekLarge(static_cast<int64_t>(start), ZSLFileObject::seekStart);
    return ReadBitmap(file);
  }
  uint32_t count = m_header[2];
  EStreamBuffer table;
  if (!ReadInto(file, table, uint64_t{count} * kEntrySize)) return Fail(msgReadEntries);
  const uint8_t* entries = table.GetBuffer(0).pBuffer;
  for (uint32_t i = 0; i < count; ++i) {
    ICON_ENTRY entry = LoadEntry(entries + i * kEntrySize);
    EStreamBuffer image;
    if (file->SeekLarge(entry.dwImageOffset, ZSLFileObject::seekStart) != entry.dwImageOffset ||
        !ReadInto(file, image, entry.dwBytesInRes))
      return Fail(msgReadImage);
    AddImage(image.GetBuffer(0).pBuffer, entry.dwBytesInRes, &entry);
  }
  return ZSL_SUCCESS;
}

ZSLResult EWin32IconFile::ReadBitmap(ZSLFileObject* file) {
  Clear();
  uint8_t fileHeader[kBitmapFileHeaderSize];
  if (file->Read(fileHeader, sizeof(fileHeader)) != sizeof(fileHeader)) return Fail(msgReadBitmapFileHeader);
  if (zslLoad16(fileHeader) != kBitmapType || zslLoad16(fileHeader + 6) != 0 || zslLoad16(fileHeader + 8) != 0 ||
      zslLoad32(fileHeader + 10) < kBitmapFileHeaderSize + kBitmapInfoHeaderSize)
    return Fail(msgNotBitmapFile);
  uint8_t info[kBitmapInfoHeaderSize];
  if (file->Read(info, sizeof(info)) != sizeof(info)) return Fail(msgReadBitmapHeader);
  if (zslLoad32(info) != kBitmapInfoHeaderSize || zslLoad32(info + 16) != 0) return Fail(msgInvalidBitmap);

  int64_t width = static_cast<int32_t>(zslLoad32(info + 4));
  int64_t height = static_cast<int32_t>(zslLoad32(info + 8));
  uint32_t bitCount = zslLoad16(info + 14);
  // A doubled height must still fit the field; a negative size cannot be read.
  if (height * 2 > INT32_MAX || height * 2 < INT32_MIN) return Fail(msgInvalidBitmap);
  EStreamBuffer image;
  uint8_t doubled[kBitmapInfoHeaderSize];
  std::memcpy(doubled, info, sizeof(info));
  zslStore32(doubled + 8, static_cast<uint32_t>(static_cast<int32_t>(height * 2)));
  image.Write(doubled, sizeof(doubled));

  if (bitCount <= 8) {
    uint64_t colours = zslLoad32(info + 32);
    if (colours == 0) colours = uint64_t{1} << bitCount;
    if (!ReadInto(file, image, colours * 4)) return Fail(msgReadPalette);
  }
  int64_t pixels = zslLoad32(info + 20);
  if (pixels == 0 && __builtin_mul_overflow((static_cast<int64_t>(bitCount) * width + 31) / 32 * 4, height, &pixels))
    return Fail(msgReadPixels);  // more than any file holds
  if (pixels < 0 || !ReadInto(file, image, static_cast<uint64_t>(pixels))) return Fail(msgReadPixels);
  // The mask is no larger than the pixels of a sound bitmap; the check keeps
  // forged dimensions from sizing a huge block of zeros.
  int64_t mask = (width + 31) / 32 * 4 * height;
  if (mask < 0 || mask > pixels || uint64_t{image.GetLength()} + static_cast<uint64_t>(mask) > UINT32_MAX)
    return Fail(msgInvalidBitmap);
  std::memset(image.PutBuffer(static_cast<uint32_t>(mask)), 0, static_cast<size_t>(mask));
  image.Flush(static_cast<uint32_t>(mask));

  m_header[0] = 0;
  m_header[1] = 1;
  m_header[2] = 1;
  uint32_t size = image.GetLength();
  AddImage(image.GetBuffer(0).pBuffer, size, nullptr);
  return ZSL_SUCCESS;
}

ZSLResult EWin32IconFile::WriteIcon(ZSLFileObject* file, uint16_t type) {
  uint32_t count = m_images.GetCount();
  if (count == 0) return Fail(msgNoImages);
  uint8_t header[kHeaderSize];
  zslStore16(header, 0);
  zslStore16(header + 2, type);
  zslStore16(header + 4, static_cast<uint16_t>(count));
  if (file->Write(header, kHeaderSize) != kHeaderSize) return Fail(msgWriteHeader);
  uint64_t offset = kHeaderSize + uint64_t{kEntrySize} * count;
  for (uint32_t i = 0; i < count; ++i) {
    ICON_ENTRY* entry = m_entries.GetAt(i);
    entry->dwBytesInRes = m_images.GetAt(i)->GetSize();
    entry->dwImageOffset = static_cast<uint32_t>(offset);
    offset += entry->dwBytesInRes;
    uint8_t bytes[kEntrySize];
    StoreEntry(bytes, *entry);
    if (file->Write(bytes, kEntrySize) != kEntrySize) return Fail(msgWriteEntries);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const EImageEntry* image = m_images.GetAt(i);
    if (image->GetSize() && file->Write(image->GetData(), image->GetSize()) != image->GetSize())
      return Fail(msgWriteImages);
  }
  return ZSL_SUCCESS;
}
