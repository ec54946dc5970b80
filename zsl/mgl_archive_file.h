// Kolmo::MGLArchiveFile: the newer layers' reader and writer of the Qiv
// archive, a chunk file that is also a file system (files opened by path).
//
// Layout: a chunk-file header (format 0x02000400, description "Kolmo archive
// file"); the root chunk holds the root's "DirEntry" chunk, then one
// "filedata" chunk per entry. A directory's "filedata" holds its own
// "DirEntry" and its entries' "filedata"; a file's holds the stored bytes
// (for 0x80000010 followed by the 4-byte XOR checksum of the plain bytes).
// "DirEntry" data (little-endian): count (4), then per entry a 36-byte record
//   0 length 8 | 8 attributes 4 | 12 encoding 4 | 16 offset 8 | 24 time 8 |
//   32 extra length 4
// followed by the extra bytes, the name length (4, with the NUL) and the
// UTF-8 name. The offset is that of the entry's "filedata" head, counted
// from the first data byte of the chunk that holds the "DirEntry" chunk
// (the directory's base).
//
// Rules that always hold:
//  - every public operation, the stream parts and the file slots hold the
//    archive's recursive lock for their whole duration;
//  - a directory's entries stay sorted in name order (bytes compared with
//    A-Z as a-z); entries added in memory carry at least 8 extra bytes, so a
//    "DirEntry" chunk rewritten in place covers exactly the bytes it first
//    did;
//  - a read "DirEntry" is parsed only inside the bytes read: every record,
//    extra and name lies inside them and every name ends with its NUL;
//  - reads of a coded entry never deliver more than its listed length;
//  - coding chains belong to the one open entry (or, for files opened by
//    path, to that call alone) and are deleted with it.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "system/s_chunk_file.h"
#include "system/s_critical_section.h"
#include "system/s_memory_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_stack_buffer.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace Kolmo {

class MGLArchiveFile : public MSystem::SChunkFile {
  ZSL_DECLARE_CLASS(MGLArchiveFile, MSystem::SChunkFile)
 public:
  static constexpr uint32_t kFormat = 0x02000400;
  static const char kDescription[];
  // Mode bit 2: the archive is being built. Writers open with modeWriter.
  static constexpr uint32_t modeBuilding = 0x04;
  static constexpr uint32_t modeWriter = 0x85;
  // OpenFile flag: open the name in the current directory as the archive's
  // own open entry, wrapped in a RefFile.
  static constexpr uint32_t openEntryReference = 0x100;

  enum : uint32_t {
    encodeRaw = 0x00000000,
    encodeCrypt32 = 0x20000000,
    encodeKolmoN = 0x80000010,
    encodeCrypt32KolmoN = 0xA0000010,
  };
  static constexpr uint32_t attrDirectory = 0x10;
  static constexpr uint32_t attrUTF8Name = 0x01000000;

  static constexpr uint32_t kRecordSize = 36;
  static constexpr uint32_t kMinimumExtra = 8;  // word 0 CRC-32, word 1 cipher mask
  static constexpr uint32_t kChecksumSize = 4;
  static constexpr uint64_t kPreloadLimit = 0x40000000;
  static constexpr uint32_t kDecodeBuffer = 65536;
  static constexpr uint32_t kEncodeBuffer = 16384;
  static constexpr uint32_t kDirectoryBlock = 4096;
  static constexpr uint32_t kChunkHeadSize = 16;

  // One entry of a directory in memory: pointers into the directory's own
  // storage.
  struct ENTRY {
    uint8_t* record;     // the 36-byte record
    uint8_t* extra;      // extra information, null when its length is 0
    uint32_t nameLength;  // with the NUL
    const char* name;    // UTF-8, NUL-terminated

    uint64_t GetLength() const;
    void SetLength(uint64_t length);
    uint32_t GetAttributes() const;
    uint32_t GetEncoding() const;
    uint64_t GetOffset() const;
    void SetOffset(uint64_t offset);
    const uint8_t* GetTime() const { return record + 24; }
    uint32_t GetExtraLength() const;
    bool IsDirectory() const { return (GetAttributes() & attrDirectory) != 0; }
  };

  class Directory {
   public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    Directory();
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Deletes every entry and block and rewinds the stack buffer.
    void Reset();
    // Clears this directory and adds every entry of the other one; the base
    // is taken too. 0, or 1 when memory ran out.
    int32_t CopyFrom(const Directory& other);
    // Adds an entry: the record (36 bytes) with its extra bytes (the
    // record's extra length of them; null reads as zeros) padded to at least
    // 8 bytes, the record's extra length becoming that size. Inserted before
    // an entry of the same name. The index, or -1 when memory ran out.
    int32_t AddEntry(const char16_t* name, const uint8_t* record, const void* extra);
    int32_t AddEntry(const char* name, const uint8_t* record, const void* extra);
    // The entry whose name equals in name order, or null.
    ENTRY* FindEntry(const char16_t* name) const;
    ENTRY* FindEntry(const char* name) const;
    // Reads `bytes` of "DirEntry" data in one block and parses them. 0, or
    // 1 on a short read, a record or name running past the data, or a name
    // without its NUL (entries parsed before stay).
    int32_t ReadEntries(MSystem::SInputStream* stream, uint64_t bytes);
    // The count and every entry in order, in one write. 0 or 1.
    int32_t WriteEntries(MSystem::SOutputStream* stream) const;
    // The bytes WriteEntries writes.
    uint64_t GetDataSize() const;

    uint32_t GetEntryCount() const { return m_entries.GetLength(); }
    ENTRY* GetEntryAt(uint32_t i) const { return m_entries.GetAt(i); }
    uint64_t GetBase() const { return m_nBase; }
    void SetBase(uint64_t base) { m_nBase = base; }

    // Name order: bytes unsigned with A-Z as a-z; a name that ends first
    // sorts first.
    static int CompareNames(const char* a, const char* b);

   private:
    // Where an entry of that name goes: before any equal one.
    uint32_t LowerBound(const char* name) const;
    ENTRY* NewEntry();

    MSystem::SPointerArray<ENTRY> m_entries;
    uint64_t m_nBase = 0;
    MSystem::SStackBuffer m_stack;
    MSystem::SPointerArray<MSystem::SByteBuffer> m_blocks;
  };

  // A smart file over the archive itself (not owned) that closes the
  // archive's open entry when it lets the archive go; the result word holds
  // CloseEntry's answer, 5 until then.
  class RefFile : public MSystem::SSmartFile {
    ZSL_DECLARE_CLASS(RefFile, MSystem::SSmartFile)
   public:
    static constexpr int32_t kNotClosed = 5;

    explicit RefFile(MGLArchiveFile* archive);
    ~RefFile() override;

    // Runs CloseEntry on the archive (while it lives) and lets it go.
    void DetachFile() override;
    int32_t GetResult() const { return m_nResult; }

    // The archive's slots while it lives; nothing after it died.
    SFileInterface* Duplicate() override;
    bool IsSeekable() override;
    uint64_t GetLength() override;
    uint64_t Seek(int64_t distance, int32_t method) override;
    uint64_t GetPosition() override;
    int32_t SetEndOfFile() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* data, uint32_t bytes) override;

   private:
    MGLArchiveFile* Archive() const;

    MSystem::SSyncReference m_refArchive;
    int32_t m_nResult = kNotClosed;
  };

  MGLArchiveFile();
  ~MGLArchiveFile() override;

  // Reads (mode bit 0 clear) or writes the archive in file. Writing needs
  // the complete root directory. On failure an owned file is deleted. 0/1.
  int32_t Open(MSystem::SFileInterface* file, bool owned, uint32_t mode, const Directory* directory);
  // Slot 23: closes the open entry, rewrites the current directory when
  // building, forgets every directory and closes the chunk file.
  void Close() override;
  // As Close, telling whether finishing the entry or rewriting the
  // directory failed. 0 or 1.
  int32_t CloseArchive();

  int32_t EnterDirectory(const char16_t* name, const Directory* directory);
  // 1 at the root.
  int32_t LeaveDirectory();
  Directory* FindDirectory(const char16_t* path);
  int32_t OpenEntry(const char16_t* name, const char16_t* password, int32_t streaming);
  // 0; 1 when a read entry's CRC-32 does not match, or when finishing,
  // flushing or storing a written entry failed.
  int32_t CloseEntry();
  void SetPassword(const char16_t* password);

  Directory* GetCurrentDirectory() const { return m_pDirectory; }
  const ENTRY* GetCurrentEntry() const { return m_pEntry; }
  const MSystem::SString& GetCurrentPath() const { return m_strPath; }
  bool IsBuilding() const { return (m_nMode & modeBuilding) != 0; }

  // File-opener slots 6 to 10.
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) override;
  void ListFiles(MSystem::SObjectArray<MSystem::SString>& files, const char16_t* path) override;
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>& directories, const char16_t* path) override;

  // File slots 17 to 22.
  SFileInterface* Duplicate() override;
  bool IsSeekable() override;
  uint64_t GetLength() override;
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override;
  int32_t SetEndOfFile() override;
  int32_t Descend(const char* id) override;
  int32_t Ascend() override;

  // The open entry's bytes.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  struct DecodeChain;
  struct EncodeChain;

 private:
  // The "DirEntry" chunk at the current position of the current chunk.
  int32_t WriteDirectory(Directory* directory);
  int32_t ReadDirectory(Directory* directory);
  // Closes the open entry; the result as CloseEntry's.
  int32_t CloseEntryLocked();
  int32_t LeaveDirectoryLocked();
  // Leaves directories until the root is current. 0 or 1.
  int32_t ReturnToRoot();
  // Decodes the rest of the open entry into a new preloaded buffer; 0 or 1.
  int32_t PreloadEntry();
  // Splits path at its last separator and finds the directory and entry.
  ENTRY* FindPathEntry(const char16_t* path, Directory** directory);
  SFileInterface* OpenPathEntry(const char16_t* path);

  MSystem::SCriticalSection m_lock;
  MSystem::SStrSortObjectArray<Directory> m_directories;
  MSystem::SString m_strPath;
  Directory* m_pDirectory = nullptr;
  ENTRY* m_pEntry = nullptr;
  MSystem::SSmartBuffer* m_pPreload = nullptr;
  EncodeChain* m_pEncode = nullptr;
  DecodeChain* m_pDecode = nullptr;
  MSystem::SString m_strPassword;
};

}  // namespace Kolmo
