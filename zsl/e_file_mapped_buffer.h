// EFileMappedBuffer: a file cached in pages of committed memory over an
// optional source file.
//
// Pages are 262,144 bytes; page n holds bytes [n << 18, (n + 1) << 18). A
// page is absent, loaded clean or loaded dirty. Rules that always hold:
//  - a loaded page's memory holds the file's bytes there: the source's as
//    read when it was loaded, overwritten by every write since (dirty);
//  - with a page limit and a source, at most that many pages are loaded
//    after each access; only with a source can a page leave memory and come
//    back (the source keeps its bytes);
//  - a dirty page reaches the source before its memory is released: on
//    eviction, Attach, Detach and destruction;
//  - the length is the file's length; reads stop there, writes extend it.
// Eviction takes the loaded clean page unused for longest (ties to the
// higher page number), else the dirty one unused for longest.
//
// Pages are kept in a map by page number, so a write far out (at a 64-bit
// position) costs one page and not a table up to it.
#pragma once
#include <cstdint>
#include <map>

#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_file_object.h"

class EFileMappedBuffer : public ZSLFileObject {
  ZSL_DECLARE_CLASS(EFileMappedBuffer, ZSLFileObject)

 public:
  static constexpr uint32_t kPageShift = 18;
  static constexpr uint32_t kPageSize = 1u << kPageShift;

  struct BUFFER {
    uint8_t* pMemory = nullptr;  // null while not in memory
    uint32_t nLastUse = 0;       // the use counter at its last access
    uint8_t bLoaded = 0;
    uint8_t bDirty = 0;
  };

  EFileMappedBuffer();
  ~EFileMappedBuffer() override;

  // Takes a source (not owned) and its length; pages of the previous one
  // are written back and released, the page limit returns to 0. 0.
  ZSLResult Attach(ZSLFileObject* source);
  // Writes dirty pages back and lets the source go; the buffer is empty.
  void Detach();
  // Most pages kept in memory at once; 0 = no limit.
  void SetPageLimit(uint32_t pages) { m_nPageLimit = pages; }
  uint32_t GetLoadedPages() const { return m_nLoadedPages; }
  bool IsPageLoaded(uint64_t page) const;

  // Direct access. The read size is cut to what lies before the length; a
  // range inside one page is a pointer into it, one spanning pages a copy.
  uint8_t* GetReadBuffer(uint64_t position, uint32_t& size);
  uint8_t* GetWriteBuffer(uint64_t position, uint32_t size);
  // Counts n bytes written into the last write buffer (at most its size).
  void CommitBuffer(uint32_t n);
  void ReleaseBuffer();

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  ZSLResult SetEndOfFile() override;
  uint64_t GetLargeLength() override { return m_nLength; }
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override { return m_nPosition; }

 private:
  enum Access { accessNone, accessReadPage, accessWritePage, accessReadCopy, accessWriteCopy };

  // The page in memory (loaded on demand), or null when memory cannot be
  // had.
  BUFFER* AccessPage(uint64_t page);
  // Evicts one loaded page; false when none is loaded.
  bool EvictOne();
  void WriteBack(uint64_t page, BUFFER& buffer);
  void ReleasePage(BUFFER& buffer);
  // Writes dirty pages back (when asked) and releases every page.
  void DropPages(bool writeBack);
  uint32_t ReadAt(uint64_t position, uint8_t* out, uint32_t bytes);
  uint32_t WriteAt(uint64_t position, const uint8_t* data, uint32_t bytes);

  std::map<uint64_t, BUFFER> m_pages;
  uint32_t m_nLoadedPages = 0;
  uint32_t m_nPageLimit = 0;
  uint32_t m_nUseCounter = 0;
  ZSLFileObject* m_pSource = nullptr;
  uint64_t m_nPosition = 0;
  uint64_t m_nLength = 0;
  Access m_access = accessNone;
  uint64_t m_nAccessPosition = 0;
  uint32_t m_nAccessSize = 0;
  uint8_t* m_pAccessPointer = nullptr;
  EStreamBuffer m_scratch;
};
