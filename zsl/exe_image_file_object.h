// EXEImageFileObject: the resources of a PE image (an .exe or .dll file),
// and one resource presented as a read-only file.
//
// Format (all numbers little-endian; PE32 and PE32+ alike, the fields used
// here lie at the same places in both):
//   0x3C        32-bit offset of the PE header
//   PE header   "PE\0\0", the 20-byte file header (+2: section count, +16:
//               optional-header size), the optional header (+56: image size)
//   section table: 40-byte headers (+0 name, +8 virtual size, +12 virtual
//               address, +16 raw size, +20 raw offset)
//   .rsrc       the resource tree, three levels (type, name, language):
//     directory 16 bytes (+12 named-entry count, +14 id-entry count), then
//               8-byte entries {name field, offset field}; a name field with
//               the high bit is the offset of a 16-bit length and UTF-16
//               units, else an id; an offset field is relative to the
//               section's raw data (high bit: a subdirectory)
//     data entry 16 bytes {data RVA, size, code page, reserved}
//
// Rules the code keeps:
//  - Every offset and length read from the image is checked against what is
//    in memory (the whole image after LoadPEImage, only its head up to the
//    first resource data after OpenPEImageFile) in 64-bit arithmetic before
//    it is used; a data RVA below the section's address is invalid.
//  - A text type or name never matches an id entry and an id never matches
//    a named entry; names compare unit by unit, case-sensitive.
//  - The tree is a tree: a subdirectory reached twice is a corrupt image, so
//    a walk costs no more than the directory's size.
//  - Results are null on success or one of the messages below.
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zsl_file_object.h"

// A resource type or name: an id below 0x10000, or a pointer to an ANSI
// text.
inline const char* zslResourceId(uint16_t id) { return reinterpret_cast<const char*>(uintptr_t{id}); }
inline bool zslIsResourceId(const char* typeOrName) { return reinterpret_cast<uintptr_t>(typeOrName) < 0x10000; }

class EXEImageFileObject : public ZSLFileObject {
  ZSL_DECLARE_CLASS(EXEImageFileObject, ZSLFileObject)

 public:
  EXEImageFileObject();
  ~EXEImageFileObject() override;

  // Loads the whole image of file (mapped read-only when asked and the file
  // is an ERawFile); enough for lookups, enumeration and writing.
  ZSLResult LoadPEImage(ZSLFileObject* file, bool useMapping);
  // Reads only the headers and the resource directory of file, which stays
  // attached for OpenResource.
  ZSLResult OpenPEImageFile(ZSLFileObject* file);
  void ClosePEImage();

  // The data of a resource in memory. Language 0 takes the first language.
  ZSLResult FindResourceData(const void** data, uint32_t* size, const char* type, const char* name,
                             uint16_t language);
  // Makes a resource this object's file content and moves the source file
  // to its first byte.
  ZSLResult OpenResource(const char* type, const char* name, uint16_t language);
  ZSLResult CloseResource();

  // Calls OnEnumResource for every resource that passes the filters (null
  // or 0: any) and returns the first non-zero result, else 0.
  ZSLResult EnumResources(const char* typeFilter, const char* nameFilter, uint16_t languageFilter);
  // Type and name are ids or ANSI texts valid during the call; data is null
  // when the resource's data is not in memory (after OpenPEImageFile).
  virtual ZSLResult OnEnumResource(const char* type, const char* name, uint16_t language, const void* data,
                                   uint32_t size);

  // Writing a new image: declare every resource with AddResource, write the
  // head and the resource directory with BeginWritingPEImage, then each
  // resource's data, then EndWritingPEImage. The resource section must be
  // the last section in the file; it is replaced.
  ZSLResult AddResource(const char* type, const char* name, uint16_t language, uint32_t size);
  // The 16-byte data-entry record of a declared resource, or null.
  uint8_t* FindResourceEntry(const char* type, const char* name, uint16_t language, bool create);
  ZSLResult BeginWritingPEImage(ZSLFileObject* output);
  ZSLResult WriteResource(const char* type, const char* name, uint16_t language, const void* data, uint32_t bytes);
  ZSLResult WriteResourceFrom(const char* type, const char* name, uint16_t language, ZSLFileObject* input);
  ZSLResult EndWritingPEImage();

  // The declared resources: types, their names, the names' languages.
  struct ERsrcDataEntry {
    uint32_t m_nLanguage;
    uint32_t m_nEntryOffset;  // in the data-entry area, assigned when writing
    uint8_t m_record[16];     // data RVA, size, code page, reserved
  };
  struct ERsrcDataList {
    uint32_t m_nOrder;        // the id, or 0x10000 for a text
    EWideString m_strKey;     // the text, or "#" and the id in decimal
    uint8_t m_directory[16];  // the directory header to write
    uint32_t m_nNameField;
    uint32_t m_nOffsetField;
    EObjArray<ERsrcDataEntry> m_entries;
  };
  struct ERsrcNameList {
    uint32_t m_nOrder;
    EWideString m_strKey;
    uint8_t m_directory[16];
    uint32_t m_nNameField;
    uint32_t m_nOffsetField;
    EObjArray<ERsrcDataList> m_names;
  };

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  // Bytes of the selected resource, located in the source.
  bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) override;

  // Offset in the file and size of the selected resource.
  uint64_t GetSelectedOffset() const { return m_nSelectedOffset; }
  uint32_t GetSelectedSize() const { return m_nSelectedSize; }

 protected:
  struct Directory;
  // Each returns null or a message.
  ZSLResult CheckHeaders(uint64_t length, uint32_t peOffset) const;
  ZSLResult LocateResource(const char* type, const char* name, uint16_t language, uint64_t* fileOffset,
                           uint32_t* size);
  ZSLResult ReadDirectory(uint64_t sectionOffset, Directory* dir) const;
  ZSLResult MatchEntry(uint32_t nameField, const char16_t* text, uint32_t length, uint32_t id, bool* match) const;
  ZSLResult FindEntry(const Directory& dir, const char* typeOrName, uint32_t* offsetField, uint32_t* nameField);
  ZSLResult CheckDataEntry(uint32_t offsetField, uint64_t* fileOffset, uint32_t* size) const;
  ZSLResult EnumResourceNames(const Directory& names, const char* type, const char* nameFilter,
                              uint16_t languageFilter, void* visited);
  ZSLResult EnumResourceLanguages(const Directory& languages, const char* type, const char* name,
                                  uint16_t languageFilter);
  bool IsSelected() const { return m_pSource && (m_nSelectedOffset || m_nSelectedSize); }
  uint32_t SectionField(uint32_t field) const;

  ZSLFileObject* m_pSource = nullptr;  // the file given to OpenPEImageFile; not owned
  const void* m_pMappedView = nullptr; // the mapped image, or null
  uint8_t* m_pImage = nullptr;         // the mapped view or a heap block
  uint32_t m_nImageSize = 0;           // bytes of the image in memory
  uint32_t m_nFileLength = 0;
  uint32_t m_nFileHeader = 0;          // offsets into the image
  uint32_t m_nOptionalHeader = 0;
  uint32_t m_nSectionTable = 0;
  uint32_t m_nResourceSection = 0;     // 0: no resource section
  uint64_t m_nSelectedOffset = 0;
  uint32_t m_nSelectedSize = 0;
  EObjArray<ERsrcNameList> m_rsrcModel;
  ZSLFileObject* m_pOutput = nullptr;  // the image being written; not owned
};
