// KolmoArchive: the Qiv archive, a tree of files in a Zelto record
// container of kind ZMC_KIND_KOLMO_ARCHIVE.
//
// Layout (numbers little-endian):
//   every directory is a "DirEntry" record followed by one "filedata" record
//   per entry; a subdirectory's "filedata" holds its own "DirEntry" and
//   "filedata" records.
//   DirEntry data: count (4), then per entry:
//     length 8      plain (decoded) length
//     attributes 4  0x10 directory, 0x01000000 name in UTF-8, others kept
//     encoding 4    0 raw; the others are undone by a decoder chain (below)
//     offset 8      of the entry's "filedata" head, from the start of the data
//                   of the record holding the DirEntry
//     time 8        second, minute, hour, day of week, day, month, year (16)
//     extra 4 + n   encoding-dependent bytes
//     name 4 + n    NUL-terminated; its length counts the NUL (0: no name)
//
// Rules the code keeps:
//  - A directory is read in full or not at all: every count and length is
//    checked against what is left of its record before anything is
//    allocated or read, and a name must end with its NUL.
//  - The directory stack follows the container's record stack: the root
//    listing stands for the root record, every entered directory for one
//    "filedata" record; an open entry adds its own record on top.
//  - Names compare with the ASCII letters folded (bytes unsigned); a listing
//    is sorted that way and names are kept in the ANSI code page (UTF-8 names
//    are converted on reading and written back as UTF-8).
//  - On writing, each directory is written first with the listing's values
//    and rewritten in place, the same size, when it is left or closed.
//
// Encoded entries. The shuffle (0x40000000), Kolmo-N (0x80000010) and
// Kolmo-N over shuffle (0xC0000010) store the coded bytes followed by a
// 4-byte XOR checksum of the plain bytes (plain byte i into checksum byte
// i mod 4). Their coders read and write the record through RecordFile, which
// calls the container's own Read and Write (never the archive's, which would
// recurse) and on reading stops before the checksum. An entry is either
// streamed (decoded on Read, checked at CloseEntry; reads bounded by the
// plain length) or loaded (decoded at OpenEntry into a memory file in
// 16,384-byte blocks, checked there).
//
// The cipher encodings (0x20000000, and 0xA0000010 with Kolmo-N inside the
// cipher) store no checksum in the record: their extra information is 8
// bytes, word 0 the finished CRC-32 of the plain bytes, word 1 the cipher's
// masked multiplier. Their chains reach the record through an
// SZSLFileInterface over RecordFile. A cipher entry's extra information
// shorter than 8 bytes is read without multiplier and without CRC check.
#pragma once
#include <cstdint>

#include "zsl/e_memory_file.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zmc_file.h"

class KolmoDecodeContext;
class KolmoEncodeContext;
class SZSLFileInterface;
namespace Kolmo {
class MGLDecrypt32InputStream;
class MGLEncrypt32OutputStream;
class MGLDecodeBitStream;
class MGLEncodeBitStream;
class MGLKolmoNDecodeContext;
class MGLKolmoNEncodeContext;
}  // namespace Kolmo
namespace MirelCL {
class CRC32InputStream;
class CRC32OutputStream;
}  // namespace MirelCL

class KolmoArchive : public ZMCFile {
  ZSL_DECLARE_CLASS(KolmoArchive, ZMCFile)

 public:
  enum : uint32_t {
    attrDirectory = 0x10,
    attrUTF8Name = 0x01000000,
  };
  enum : uint32_t {
    encodeRaw = 0x00000000,
    encodeCrypt32 = 0x20000000,
    encodeBlockShuffle = 0x40000000,
    encodeKolmo = 0x80000010,
    encodeCrypt32KolmoN = 0xA0000010,
    encodeShuffleKolmo = 0xC0000010,
  };
  // Encodings whose extra information holds the cipher's 8 bytes.
  static constexpr uint32_t encodeCipherBit = 0x20000000;
  // Plain bytes decoded per step when an entry is loaded into memory, and
  // the old coders' buffer when writing.
  static constexpr uint32_t kLoadBlock = 16384;
  static constexpr uint32_t kEncodeBuffer = 16384;
  static constexpr uint32_t kChecksumSize = 4;
  // The Kolmo-N bit stream buffers of the cipher chain.
  static constexpr uint32_t kCipherDecodeBuffer = 65536;
  static constexpr uint32_t kCipherEncodeBuffer = 16384;

  // One entry of a directory.
  struct FILE_INFO {
    uint64_t length = 0;
    uint32_t attributes = 0;
    uint32_t encoding = 0;
    uint64_t offset = 0;
    uint8_t time[8] = {};
    uint32_t extraLength = 0;
    uint8_t* extra = nullptr;  // owned
    uint32_t nameLength = 0;   // with the NUL; 0 without a name
    char* name = nullptr;      // owned, ANSI

    FILE_INFO() = default;
    FILE_INFO(const FILE_INFO& source);
    FILE_INFO& operator=(const FILE_INFO& source);
    ~FILE_INFO();
    // Copies of the text and the bytes; false when memory runs out.
    bool SetName(const char* text);
    bool SetExtra(const void* bytes, uint32_t length);
    bool IsDirectory() const { return (attributes & attrDirectory) != 0; }
    const char* GetName() const { return name ? name : ""; }

    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };

  // An entry name; compares with a to z folded onto A to Z.
  class EFileName : public EString {
    ZSL_DECLARE_CLASS(EFileName, EString)

   public:
    EFileName() = default;
    EFileName(const char* text) : EString(text ? text : "") {}  // NOLINT: names come as texts
    // The order of a listing (ETagOrder calls it).
    int Compare(const EFileName& other) const { return CompareTextNoCase(GetString(), other.GetString()); }
  };

  // The entries of one directory in name order.
  class EDirectory : public ETagSortArray<EFileName, FILE_INFO> {
   public:
    EDirectory() = default;
    EDirectory(const EDirectory&) = delete;
    EDirectory& operator=(const EDirectory&) = delete;

    // The entry of that name, or null (any one of equal names).
    FILE_INFO* FindEntry(const char* name) const;
    // Adds a copy of entry: after the last one when its name sorts at or
    // after it, else at its place; equal names are kept side by side.
    FILE_INFO* AddEntry(const FILE_INFO& entry);
    // Takes entry (allocated with new) the same way.
    FILE_INFO* AddOwnedEntry(FILE_INFO* entry);
    FILE_INFO* GetEntryAt(uint32_t index) const {
      Element* e = GetElementAt(index);
      return e ? e->m_pObject : nullptr;
    }
    // Replaces the entries with copies of another listing's.
    void CopyFrom(const EDirectory& source);

    EString m_strName;                  // the entry name it was entered by
    EDirectory* m_pParent = nullptr;    // the next directory of the stack
    bool m_bWriting = false;            // to be rewritten when left or closed
  };

  KolmoArchive();
  ~KolmoArchive() override;

  // Reads the archive in source (listing null, or a source without
  // modeCreate), or starts writing one whose root holds listing. 0, or
  // non-zero on failure (the archive is then closed). A listing to write
  // with two names equal but for case (one entry for the lookup) fails.
  ZSLResult Open(ZSLFileObject* source, const EDirectory* listing);
  // 0, or 1 when finishing a written entry or rewriting a directory failed.
  ZSLResult Close();

  // Copies the current directory's entries into listing; 1 when no
  // directory is open.
  ZSLResult GetFileList(EDirectory* listing) const;
  const EDirectory* GetCurrentDirectory() const { return m_pDirectory; }
  // Enters a subdirectory of the current one (for writing, with its
  // listing, refused like Open's when two names differ only in case). 0 or 1.
  ZSLResult EnterDirectory(const char* name, const EDirectory* listing);
  // Back to the parent directory; at the root nothing happens. 0 or 1.
  ZSLResult LeaveDirectory();
  // Goes to the directory of a path of names separated by '\' from the
  // root, leaving and entering only what differs. 0 or 1.
  ZSLResult ChangeDirectory(const char* path);
  // Opens an entry of the current directory for reading or (when writing)
  // for writing. The password keys the encoded entries; streaming non-zero
  // decodes while reading, 0 loads the whole entry into memory now. 0, 1,
  // or OnLoadingProgress's non-zero answer (no entry is then open).
  ZSLResult OpenEntry(const char* name, const char* password, int streaming);
  // 0, or 1 when the entry's check fails (reading) or its coded data or
  // checksum could not be written (writing).
  ZSLResult CloseEntry();
  // Changes to the path's folder and opens its file. 0 or 1.
  ZSLResult OpenFileByPath(const char* path);
  // Reports progress while an encoded entry is decoded into memory; non-zero
  // aborts.
  virtual ZSLResult OnLoadingProgress(uint64_t decoded, uint64_t total);

  const FILE_INFO* GetOpenEntry() const { return m_pEntry; }

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint64_t GetLargeLength() override;
  uint32_t GetPosition() override;
  uint64_t GetLargePosition() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  // The memory file's copy for a loaded entry, else the container's.
  ZSLFileObject* Duplicate() override;
  // Only the bytes of a raw entry (or of the container) are kept as they
  // read.
  bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) override;
  // A new container reading the named entry's record raw; null on failure.
  ZSLFileObject* OpenRelativeFile(const char16_t* name, uint32_t mode) override;

 private:
  class RecordFile;
  ZSLResult ReadDirectory();
  // The coders of an entry of the old encodings; 1 for another encoding.
  ZSLResult BuildDecoders(const char* password);
  ZSLResult BuildEncoders(const char* password);
  ZSLResult BuildCipherDecoders(const char* password);
  ZSLResult BuildCipherEncoders(const char* password);
  // Finishes the cipher chain from the top: 0, or 1 when a write failed.
  ZSLResult FinishCipherChain();
  // Word 0 of the extra information against the CRC read: 0 or 1.
  ZSLResult CheckCRC() const;
  bool HasDecoders() const { return m_pKolmoDecoder || m_pShuffleDecoder || m_pCRCInput; }
  void DeleteCoders();
  // Decodes the whole open entry into m_pMemory: 0, 1, or the progress
  // answer.
  ZSLResult LoadEntry();
  // Reads plain bytes from the top decoder, XORs them into the checksum and
  // counts them.
  uint32_t ReadDecoded(void* buffer, uint32_t bytes);
  void AddToChecksum(const void* bytes, uint32_t n);
  // Compares the record's last 4 bytes with the checksum: 0 or 1.
  ZSLResult CheckStoredChecksum();
  // Forgets the open entry and leaves its record.
  void ForgetEntry();
  bool IsEncoded() const { return m_pEntry && m_pEntry->encoding != encodeRaw; }
  ZSLResult WriteDirectory(EDirectory* dir);
  void PushDirectory(EDirectory* dir);
  void PopDirectory();
  bool IsWritingArchive() const { return m_pDirectory && m_pDirectory->m_bWriting; }
  uint32_t Depth() const;

  EDirectory* m_pDirectory = nullptr;               // top of the stack: the current directory
  FILE_INFO* m_pEntry = nullptr;                    // the open entry, in the current directory
  uint64_t m_nPlainCount = 0;                       // plain bytes passed through the open entry
  RecordFile* m_pRecordFile = nullptr;              // owned; the coders' view of the record
  KolmoDecodeContext* m_pKolmoDecoder = nullptr;    // owned
  KolmoDecodeContext* m_pShuffleDecoder = nullptr;  // owned
  KolmoEncodeContext* m_pKolmoEncoder = nullptr;    // owned
  KolmoEncodeContext* m_pShuffleEncoder = nullptr;  // owned
  // The cipher chains (owned), from the record up.
  SZSLFileInterface* m_pAdapter = nullptr;
  Kolmo::MGLDecrypt32InputStream* m_pDecrypt = nullptr;
  Kolmo::MGLEncrypt32OutputStream* m_pEncrypt = nullptr;
  Kolmo::MGLDecodeBitStream* m_pDecodeBits = nullptr;
  Kolmo::MGLEncodeBitStream* m_pEncodeBits = nullptr;
  Kolmo::MGLKolmoNDecodeContext* m_pKolmoNDecoder = nullptr;
  Kolmo::MGLKolmoNEncodeContext* m_pKolmoNEncoder = nullptr;
  MirelCL::CRC32InputStream* m_pCRCInput = nullptr;
  MirelCL::CRC32OutputStream* m_pCRCOutput = nullptr;
  EMemoryFile* m_pMemory = nullptr;  // owned; the decoded entry when loaded
  uint8_t m_checksum[kChecksumSize] = {};
};
