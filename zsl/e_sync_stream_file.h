// ESyncStreamFile: a stream that one thread writes while others read it;
// a reader waits for bytes that have not arrived yet.
//
// The stream is cut into blocks of 16,384 bytes; block i holds bytes
// [16,384 i, 16,384 (i + 1)). With a spool file, a block leaves memory
// (its bytes written to the spool file at the block's offset) as soon as no
// one holds it: the writer holds the block it fills, the reader the block
// it reads from; the hold count says how many do (0 = spooled).
//
// All state is under the file object's lock. Readers wait outside it on two
// manual-reset events: the end event (set once the stream is finished) and
// the data event (set after every write; each reader resets it before it
// looks again), so every write wakes every waiting reader.
#pragma once
#include <cstdint>
#include <vector>

#include "zsl/zsl_file_object.h"
#include "zsl/zsl_sync_object.h"

class ESyncStreamFile : public ZSLFileObject {
  ZSL_DECLARE_CLASS(ESyncStreamFile, ZSLFileObject)

 public:
  static constexpr uint32_t kBlockSize = 16384;
  static constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

  struct EBuffer {
    uint8_t* pData;        // null while spooled
    uint32_t nUsed;
    uint32_t nOffset;      // a multiple of kBlockSize
    ZSLFileObject* pSpool;
    uint32_t nHold;
  };

  ESyncStreamFile();
  ~ESyncStreamFile() override;

  // Starts a stream of the given length (or kUnknownLength) with an
  // optional spool file (not owned).
  void BeginStream(uint32_t length, ZSLFileObject* spool);
  void EndStream();
  // Inspection: blocks made so far and whether one is out in the spool file.
  uint32_t GetBlockCount();
  bool IsBlockSpooled(uint32_t index);

  // An EMemoryFile with every byte written so far, at the read position.
  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  // Waits until the target has been written (or the stream ends first,
  // when the position stays).
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  // Finishes the stream as EndStream does; 0.
  ZSLResult SetEndOfFile() override;

 private:
  void DropBlocks();
  // One holder lets go: the last one spools the block out of memory.
  void Unhold(EBuffer& block);
  // Holds a block, reading it back from the spool file when it is out.
  bool Hold(EBuffer& block);
  // Waits outside the lock (held once by the caller) for the end or data
  // event; true when new data may have come.
  bool WaitForData();

  std::vector<EBuffer> m_blocks;
  int64_t m_nReadBlock = -1;  // the block the reader holds, -1 none
  ZSLFileObject* m_pSpool = nullptr;
  ZSLEventObject m_evEnd;
  ZSLEventObject m_evData;
  bool m_bFinished = false;
  uint32_t m_nTotalLength = kUnknownLength;
  uint32_t m_nReadPosition = 0;
  uint32_t m_nWritten = 0;
};
