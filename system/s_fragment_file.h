// MSystem::SFragmentFile: one large read-only file stored as pieces.
//
// A description (XML) lists the pieces in order:
//   <fragments>
//     <fragment file="a.bin" size="1000"/>
//     <fragment file="b.bin" size="500" encode="velka"/>
//   </fragments>
// "file" is relative to the description's directory, "size" is the number
// of bytes the piece gives (after decoding; 0 when missing or not a number;
// above 0xFFFFFFFF the open fails), "encode" "velka" marks a piece coded
// with the Kolmo adaptive Huffman coder. Piece i covers the file's bytes
// [offset_i, offset_i + size_i), offset_i being the sum of the sizes before.
//
// The file holds one piece at a time in its buffer. Loaded pieces live in a
// cache shared by the file and its duplicates: most recently used first, at
// most `limit` entries (4 unless changed), the buffer sharing the entry's
// 16 KiB blocks. The entry list is touched only under the cache's lock; the
// reference count is atomic. A piece whose data ends before its size gives
// what it has: a read stops there instead of loading it again.
//
// SFragmentFileOpener opens such files from their descriptions; the opener
// it makes for a description in a sub-folder belongs to the cache, so it
// lives as long as the file and every duplicate.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_smart_buffer.h"
#include "system/s_string.h"
#include "system/s_url_opener.h"

namespace MSystem {

class SFragmentFile : public SFileInterface {
  ZSL_DECLARE_CLASS(SFragmentFile, SFileInterface)
 public:
  static constexpr uint32_t kDefaultCacheLimit = 4;
  static constexpr uint32_t kEncodingRaw = 0;
  static constexpr uint32_t kEncodingVelka = 1;
  // The buffer of the bit stream under a coded piece.
  static constexpr uint32_t kDecodeBufferSize = 0x10000;
  // A piece is held in one 32-bit addressed buffer.
  static constexpr int64_t kMaxPieceSize = 0xFFFFFFFF;

  struct Record {
    uint32_t encoding = kEncodingRaw;
    uint64_t offset = 0;
    int64_t size = 0;
    SString fileName;
  };

  // One loaded piece.
  class CacheEntry : public SSmartBuffer {
   public:
    uint64_t m_nBaseOffset = 0;
    uint32_t m_nIndex = 0;
    SFileInterface* Duplicate() override;
  };

  struct Cache {
    SObjectArray<CacheEntry> entries;  // most recently used first
    SCriticalSection lock;
    std::atomic<int32_t> references{1};
    uint32_t limit = kDefaultCacheLimit;
    SFileOpener* ownedOpener = nullptr;  // the piece opener, when the cache owns it
    ~Cache() { delete ownedOpener; }
  };

  SFragmentFile() = default;
  ~SFragmentFile() override;
  SFragmentFile(const SFragmentFile&) = delete;
  SFragmentFile& operator=(const SFragmentFile&) = delete;

  // 0, or 1 when the description cannot be read, lists no piece at
  // position 0, has a size above 0xFFFFFFFF, or the first piece cannot be
  // opened. The piece opener is not owned.
  int32_t Load(SFileInterface* description, SFileOpener* pieceOpener);
  // Makes the piece holding the position current; 1 when there is none or
  // it cannot be opened (the buffer is then empty).
  int32_t LoadFragmentAt(uint64_t target);
  void SetCacheLimit(uint32_t n);
  // Hands the piece opener to the cache, which deletes it when it dies.
  void AdoptPieceOpener(SFileOpener* opener);
  // Open flags the pieces are opened with besides reading (openHttpsOnly
  // and openRegularOnly from the opening of the description, so the pieces
  // come the same way: a FIFO piece of a regular-only open never waits).
  void SetPieceFlags(uint32_t flags) { m_nPieceFlags = flags; }

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return m_nTotalLength; }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return m_nBaseOffset + m_buffer.GetPosition(); }
  int32_t SetEndOfFile() override { return 1; }

  uint32_t GetRecordCount() const { return m_records.GetLength(); }
  const Record* GetRecord(uint32_t i) const { return m_records.GetAt(i); }
  uint32_t GetCachedCount();

 private:
  void ReleaseCache();
  int32_t ReadRecords(SFileInterface* description);
  // The piece's bytes, read or decoded, at most its size.
  CacheEntry* ReadPiece(uint32_t index);

  Cache* m_pCache = nullptr;
  SSmartBuffer m_buffer;
  uint64_t m_nBaseOffset = 0;
  SObjectArray<Record> m_records;
  uint64_t m_nTotalLength = 0;
  SFileOpener* m_pPieceOpener = nullptr;
  uint32_t m_nPieceFlags = 0;
};

class SFragmentFileOpener : public SOffsetFileOpener {
  ZSL_DECLARE_CLASS(SFragmentFileOpener, SOffsetFileOpener)
 public:
  // Owns the inner opener.
  explicit SFragmentFileOpener(SFileOpener* inner);
  ~SFragmentFileOpener() override = default;

  // A fragment file from the description at the path, or null.
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;

 private:
  SOffsetFileOpener m_root;  // the root the pieces are opened from
};

}  // namespace MSystem
