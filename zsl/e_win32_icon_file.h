// EWin32IconFile: a Windows icon in memory, as a list of images with their
// directory entries; read from an ICO file (or a plain BMP file, which
// becomes a one-image icon) and written as an ICO file.
//
// ICO layout (little-endian): a 6-byte header {reserved 0, type (1 icon,
// 2 cursor), count}, count 16-byte entries {width, height, colour count,
// reserved (bytes); planes, bit count (16-bit); image size, image offset
// from the start of the file (32-bit)}, then the images.
//
// The entries and images arrays are index-parallel. Every length read from
// a file is checked against the bytes that really arrive (reads go in
// bounded steps), so a forged size fails with the reader's own message instead of
// allocating; operations return null (ZSL_SUCCESS) or a message text.
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

class EWin32IconFile : public ZSLObject {
  ZSL_DECLARE_CLASS(EWin32IconFile, ZSLObject)

 public:
  static constexpr uint32_t kHeaderSize = 6;
  static constexpr uint32_t kEntrySize = 16;
  static constexpr uint32_t kBitmapFileHeaderSize = 14;
  static constexpr uint32_t kBitmapInfoHeaderSize = 40;
  static constexpr uint16_t kBitmapType = 0x4D42;  // "BM"

  struct ICON_ENTRY {
    uint8_t bWidth;
    uint8_t bHeight;
    uint8_t bColorCount;
    uint8_t bReserved;
    uint16_t wPlanes;
    uint16_t wBitCount;
    uint32_t dwBytesInRes;
    uint32_t dwImageOffset;
  };

  // One image's bytes, gathered into one block of the stream buffer.
  class EImageEntry : public EStreamBuffer {
   public:
    EImageEntry(const void* bytes, uint32_t size);
    const uint8_t* GetData() const { return m_pImage; }
    uint32_t GetSize() const { return m_nSize; }

   private:
    const uint8_t* m_pImage = nullptr;
    uint32_t m_nSize = 0;
  };

  EWin32IconFile() = default;
  ~EWin32IconFile() override = default;

  ZSLResult ReadIcon(ZSLFileObject* file);
  ZSLResult ReadBitmap(ZSLFileObject* file);
  // type is the header's type field (1 icon, 2 cursor).
  ZSLResult WriteIcon(ZSLFileObject* file, uint16_t type);
  // Without an entry, one is built from the image's information header.
  ZSLResult AddImage(const void* bytes, uint32_t size, const ICON_ENTRY* entry);
  void Clear();

  uint32_t GetImageCount() const { return m_images.GetCount(); }
  const ICON_ENTRY* GetEntry(uint32_t index) const { return m_entries.GetAt(index); }
  const uint8_t* GetImageData(uint32_t index) const;
  uint32_t GetImageSize(uint32_t index) const;
  // The header as read: reserved, type, count.
  const uint16_t* GetHeader() const { return m_header; }

 private:
  uint16_t m_header[3] = {};
  EObjArray<ICON_ENTRY> m_entries;
  EObjArray<EImageEntry> m_images;
};
