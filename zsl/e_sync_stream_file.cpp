/*
 * Carries a byte stream from a writing thread to readers that block until the bytes they ask for
 * exist. Write appends to the newest block and sets the data event; Read and Seek compare their
 * target with m_nWritten and go through WaitForData while it lies ahead. Hold and Unhold move
 * blocks between memory and the spool file as the writer and the reader pass over them.
 * BeginStream resets all of this for a new stream, and EndStream releases readers that would
 * otherwise wait for more.
 */
#include "zsl/e_sync_stream_file.h"

#include <cstring>

#include "zsl/e_memory_file.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(ESyncStreamFile)

ESyncStreamFile::ESyncStreamFile() {
  m_evEnd.CreateManualEvent(0);
  m_evData.CreateManualEvent(0);
}

ESyncStreamFile::~ESyncStreamFile() {
  m_evEnd.Close();
  m_evData.Close();
  DropBlocks();
}

void ESyncStreamFile::DropBlocks() {
  for (EBuffer& block : m_blocks)
    if (block.pData) zslHeapFree(nullptr, block.pData, 0);
  m_blocks.clear();
  // Read would otherwise call Unhold with an index into the emptied vector.
  m_nReadBlock = -1;
}

void ESyncStreamFile::BeginStream(uint32_t length, ZSLFileObject* spool) {
  ZSLFileLock lock(this);
  m_evEnd.Reset();
  m_evData.Reset();
  DropBlocks();
  m_pSpool = spool;
  m_nOpenFlags = modeCreate | modeRead | modeWrite;
  m_bFinished = false;
  m_nTotalLength = length;
  m_nReadPosition = 0;
  m_nWritten = 0;
}

void ESyncStreamFile::EndStream() {
  ZSLFileLock lock(this);
  m_bFinished = true;
  // An announced length gives way to the real one, so a seek from the end lands on bytes that
  // exist.
  m_nTotalLength = m_nWritten;
  m_nOpenFlags = modeRead;
  m_evEnd.Set();
}

ZSLResult ESyncStreamFile::SetEndOfFile() {
  EndStream();
  return ZSL_SUCCESS;
}

uint32_t ESyncStreamFile::GetBlockCount() {
  ZSLFileLock lock(this);
  return static_cast<uint32_t>(m_blocks.size());
}

bool ESyncStreamFile::IsBlockSpooled(uint32_t index) {
  ZSLFileLock lock(this);
  return index < m_blocks.size() && !m_blocks[index].pData;
}

void ESyncStreamFile::Unhold(EBuffer& block) {
  // While another holder remains, only the count drops. The last holder writes the block out; one
  // that was read back is written again at the same offset.
  if (block.nHold > 1) {
    --block.nHold;
    return;
  }
  // Without a spool file the last hold is kept, because memory has the only copy.
  if (block.nHold == 0 || !block.pSpool || !block.pData) return;
  // The seek and the write need one hold of the spool's lock, or another user of that file could
  // move its position in between. This lock is taken inside the stream's lock.
  ZSLFileLock spoolLock(block.pSpool);
  if (block.pSpool->SeekLarge(block.nOffset, seekStart) != block.nOffset ||
      block.pSpool->Write(block.pData, block.nUsed) != block.nUsed)
    return;  // the spool file failed: the block stays in memory, still held
  zslHeapFree(nullptr, block.pData, 0);
  block.pData = nullptr;
  block.nHold = 0;
}

bool ESyncStreamFile::Hold(EBuffer& block) {
  if (!block.pData) {
    uint8_t* data = static_cast<uint8_t*>(zslHeapAllocate(nullptr, kBlockSize, 0));
    if (!data) return false;
    ZSLFileLock spoolLock(block.pSpool);
    if (block.pSpool->SeekLarge(block.nOffset, seekStart) != block.nOffset ||
        block.pSpool->Read(data, block.nUsed) != block.nUsed) {
      zslHeapFree(nullptr, data, 0);
      return false;
    }
    // Set only after a complete read, so a failed Hold leaves the block marked as spooled and its
    // count unchanged.
    block.pData = data;
  }
  ++block.nHold;
  return true;
}

uint32_t ESyncStreamFile::Write(const void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  if (bytes > UINT32_MAX - m_nWritten) bytes = UINT32_MAX - m_nWritten;
  uint32_t done = 0;
  while (done < bytes) {
    uint32_t index = m_nWritten / kBlockSize;
    if (index == m_blocks.size()) {
      uint8_t* memory = static_cast<uint8_t*>(zslHeapAllocate(nullptr, kBlockSize, 0));
      if (!memory) break;
      // The new block starts with the writer's hold of 1. With 16,384 bytes written, index is 1
      // and equals the block count, so block 1 is made at offset 16,384.
      m_blocks.push_back({memory, 0, index * kBlockSize, m_pSpool, 1});
    }
    EBuffer& block = m_blocks[index];
    uint32_t n = kBlockSize - block.nUsed < bytes - done ? kBlockSize - block.nUsed : bytes - done;
    std::memcpy(block.pData + block.nUsed, data + done, n);
    block.nUsed += n;
    done += n;
    m_nWritten += n;
    if (block.nUsed == kBlockSize && block.pSpool) Unhold(block);  // the writer lets go of a full block
  }
  m_evData.Set();
  return done;
}

bool ESyncStreamFile::WaitForData() {
  platform::Handle events[2] = {m_evEnd.GetHandle(), m_evData.GetHandle()};
  Unlock();
  size_t index = 0;
  platform::WaitResult result = platform::WaitForAny(events, 2, ZSL_INFINITE, &index);
  // The reset comes before the lock is retaken: a write whose signal is cleared here has already
  // raised m_nWritten, which the caller checks again under the lock.
  if (result == platform::WAIT_SIGNALLED && index == 1) m_evData.Reset();
  Lock();
  return result == platform::WAIT_SIGNALLED;
}

uint32_t ESyncStreamFile::Read(void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < bytes) {
    if (m_nReadPosition >= m_nWritten) {
      // Bytes written before the end was set are still read: the end only
      // counts once nothing is left.
      if (m_bFinished || !WaitForData()) break;
      continue;
    }
    uint32_t index = m_nReadPosition / kBlockSize;
    if (index >= m_blocks.size()) break;
    // The held block is remembered by index, since push_back in Write can move the vector's
    // elements.
    if (m_nReadBlock != index) {
      if (m_nReadBlock >= 0) Unhold(m_blocks[static_cast<size_t>(m_nReadBlock)]);
      m_nReadBlock = -1;
      if (!Hold(m_blocks[index])) break;
      m_nReadBlock = index;
    }
    EBuffer& block = m_blocks[index];
    uint32_t offset = m_nReadPosition - block.nOffset;
    // With 20,000 bytes written, a read of 1,000 at 16,000 takes 384 bytes from block 0 and then
    // 616 from block 1.
    uint32_t n = block.nUsed - offset;
    if (n > bytes - done) n = bytes - done;
    std::memcpy(out + done, block.pData + offset, n);
    done += n;
    m_nReadPosition += n;
  }
  return done;
}

uint32_t ESyncStreamFile::GetLength() {
  ZSLFileLock lock(this);
  return m_nTotalLength != kUnknownLength && m_nTotalLength >= m_nWritten ? m_nTotalLength : m_nWritten;
}

uint32_t ESyncStreamFile::GetPosition() {
  ZSLFileLock lock(this);
  return m_nReadPosition;
}

uint32_t ESyncStreamFile::Seek(int32_t distance, int32_t origin) {
  ZSLFileLock lock(this);
  int64_t base = origin == seekCurrent ? m_nReadPosition
                 : origin == seekEnd   ? (m_nTotalLength != kUnknownLength ? m_nTotalLength : m_nWritten)
                                       : 0;
  // In 64 bits, a target before the start or past the 32-bit range can be clamped instead of
  // wrapping.
  int64_t target = base + distance;
  if (target < 0) target = 0;
  if (target > UINT32_MAX) target = UINT32_MAX;
  for (;;) {
    if (m_nWritten >= target) {
      m_nReadPosition = static_cast<uint32_t>(target);
      break;
    }
    if (m_bFinished || !WaitForData()) break;
  }
  return m_nReadPosition;
}

ZSLFileObject* ESyncStreamFile::Duplicate() {
  ZSLFileLock lock(this);
  EMemoryFile* copy = new EMemoryFile;
  copy->Create(m_nWritten);
  uint8_t* scratch = nullptr;
  for (EBuffer& block : m_blocks) {
    // Spooled blocks are read into one scratch buffer instead of through Hold, so hold counts do
    // not change.
    const uint8_t* data = block.pData;
    if (!data) {
      if (!scratch) scratch = static_cast<uint8_t*>(zslHeapAllocate(nullptr, kBlockSize, 0));
      if (!scratch) break;
      ZSLFileLock spoolLock(block.pSpool);
      if (block.pSpool->SeekLarge(block.nOffset, seekStart) != block.nOffset ||
          block.pSpool->Read(scratch, block.nUsed) != block.nUsed)
        break;
      data = scratch;
    }
    if (copy->Write(data, block.nUsed) != block.nUsed) break;
  }
  if (scratch) zslHeapFree(nullptr, scratch, 0);
  copy->Seek(static_cast<int32_t>(m_nReadPosition), seekStart);
  return copy;
}
