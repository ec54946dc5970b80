/*
 * Reads and writes nested chunks through a window onto one underlying file. Open puts a root
 * record on the stack, Descend pushes a chunk and narrows the window to its data, and Ascend pops
 * it and gives the window back to the parent. When writing, a head first goes out with length 0
 * and Ascend seeks back to fill it in, so the file has to be seekable and a chunk's length is
 * final only after Ascend or Close.
 */
#include "system/s_chunk_file.h"

#include <cstring>

#include "zsl/zsl_bytes.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SChunkFile, "MSystem::SChunkFile")

const uint8_t SChunkFile::kMagic[8] = {'Z', 'e', 'l', 't', 'o', 0x1A, 0x00, 0x00};

namespace {

// Where a failed chunk head goes: a debug trace that prints nothing.
void SilentTrace(const char*, ...) {}

void PackHead(uint8_t head[ZMC_RECORD_HEAD_SIZE], const uint8_t id[8], uint64_t length) {
  std::memcpy(head, id, 8);
  zslStore64(head + 8, length);
}

// Reads until the bytes are in or a read gives nothing: a file may hand
// out fewer bytes than asked for (a pipe, a buffered stream), and a head
// read in part must not look like the end of the chunks.
template <class ReadOnce>
uint32_t ReadFull(void* buffer, uint32_t bytes, ReadOnce read) {
  auto* to = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t got = read(to + done, bytes - done);
    // A count above what was asked for ends the loop too, since adding it would make bytes - done
    // wrap.
    if (got == 0 || got > bytes - done) break;
    done += got;
  }
  return done;
}

}  // namespace

void SChunkFile::Header::Initialize(uint32_t format, const char* description) {
  std::memset(bytes, 0, sizeof(bytes));
  std::memcpy(bytes, kMagic, sizeof(kMagic));
  zslStore32(bytes + 8, format);
  if (description)
    for (uint32_t i = 0; i < kDescriptionSize && description[i]; ++i) bytes[16 + i] = static_cast<uint8_t>(description[i]);
}

uint32_t SChunkFile::Header::GetFormat() const { return zslLoad32(bytes + 8); }

SChunkFile::~SChunkFile() {
  SChunkFile::Close();
  m_stack.FreeStorage();
}

// An id of "AB" matches "AB" plus six spaces but not "ABC". The root's all-zero ID matches no
// string, not even an empty one, which needs eight spaces.
bool SChunkFile::MatchChunkID(const uint8_t stored[8], const char* id) {
  if (!id) return false;
  uint32_t i = 0;
  for (; i < 8 && id[i]; ++i)
    if (static_cast<uint8_t>(id[i]) != stored[i]) return false;
  for (; i < 8; ++i)
    if (stored[i] != ' ') return false;
  return true;
}

bool SChunkFile::IsCurrentChunkID(const char* id) const {
  const CHUNK* chunk = Current();
  return chunk && MatchChunkID(chunk->id, id);
}

const uint8_t* SChunkFile::GetCurrentChunkID() const {
  const CHUNK* chunk = Current();
  return chunk ? chunk->id : nullptr;
}

void SChunkFile::Abandon() {
  m_stack.Clear();
  m_pFile = nullptr;
  m_bOwned = false;
  m_nMode = 0;
  m_nStart = 0;
  m_nLength = 0;
}

int32_t SChunkFile::Open(SFileInterface* file, bool owned, uint32_t mode, const Header* header) {
  SChunkFile::Close();
  if (!file) return 1;
  if (mode & modeWriting) {
    if (!header || file->Write(header->bytes, ZMC_HEADER_SIZE) != ZMC_HEADER_SIZE) return 1;
    m_header = *header;
  } else {
    Header read;
    if (ReadFull(read.bytes, ZMC_HEADER_SIZE, [file](void* to, uint32_t n) { return file->Read(to, n); }) !=
        ZMC_HEADER_SIZE)
      return 1;
    if (std::memcmp(read.bytes, kMagic, sizeof(kMagic)) != 0) return 1;
    m_header = read;
  }
  CHUNK root = {};
  // The header is read or written at the file's current position, so data starts wherever that
  // leaves it: a 1000-byte file opened at 0 has its root at 64 with length 936.
  root.dataStart = file->GetPosition();
  uint64_t length = file->GetLength();
  root.length = length > root.dataStart ? length - root.dataStart : 0;
  m_stack.Add(root);
  Attach(file, owned, mode, root.dataStart, root.length);
  return 0;
}

void SChunkFile::Close() {
  // This runs before the file and mode are dropped, because Ascend needs both. A failed Ascend
  // leaves its chunk on the stack, so going on would retry the same one.
  if (m_pFile && IsWriteMode())
    while (m_stack.GetLength() > 1 && SChunkFile::Ascend() == 0) {
    }
  m_stack.Clear();
  ReleaseFile();
  m_nMode = 0;
  m_nStart = 0;
  m_nLength = 0;
}

int32_t SChunkFile::DescendRaw(const uint8_t id[8]) {
  uint8_t head[ZMC_RECORD_HEAD_SIZE];
  PackHead(head, id, 0);
  // The qualified call bypasses SChunkFileEditor's Write, which would set m_bWritten for a mere
  // head. It comes before the push so that the head counts as the parent's data.
  if (SChunkFile::Write(head, sizeof(head)) != sizeof(head)) {
    char text[9] = {};
    std::memcpy(text, id, 8);
    SilentTrace("failed to write chunk header '%s'\n", text);
    return 1;
  }
  CHUNK chunk = {};
  std::memcpy(chunk.id, id, 8);
  chunk.dataStart = m_pFile->GetPosition();
  m_stack.Add(chunk);
  m_nStart = chunk.dataStart;
  m_nLength = 0;
  return 0;
}

int32_t SChunkFile::Descend(const char* id) {
  if (!m_pFile || !Current()) return 1;
  if (IsWriteMode()) {
    if (!id) return 1;
    uint8_t stored[8];
    std::memset(stored, ' ', sizeof(stored));
    for (uint32_t i = 0; i < 8 && id[i]; ++i) stored[i] = static_cast<uint8_t>(id[i]);
    return DescendRaw(stored);
  }
  // Heads are read through the window, so the search never leaves the
  // current chunk; a skip never goes past its end, so each step moves on.
  uint8_t head[ZMC_RECORD_HEAD_SIZE];
  for (;;) {
    if (ReadFull(head, sizeof(head), [this](void* to, uint32_t n) { return SFileDomainInterface::Read(to, n); }) !=
        sizeof(head))
      return 1;
    uint64_t length = zslLoad64(head + 8);
    uint64_t position = SFileDomainInterface::GetPosition();
    // With a window of 100 bytes and a head read at 0, position is 16 and rest 84: a stored length
    // of 200 gives a chunk of 84 marked cut, while one of 20 is skipped to 36.
    uint64_t rest = m_nLength > position ? m_nLength - position : 0;
    if (!id || MatchChunkID(head, id)) {
      CHUNK chunk = {};
      std::memcpy(chunk.id, head, 8);
      chunk.length = length < rest ? length : rest;
      chunk.cut = length > rest;
      chunk.dataStart = m_pFile->GetPosition();
      m_stack.Add(chunk);
      m_nStart = chunk.dataStart;
      m_nLength = chunk.length;
      return 0;
    }
    // A length equal to rest leaves no room for another head. Stopping here also keeps huge
    // lengths out of the signed cast below.
    if (length >= rest) {  // the skipped chunk reaches the end
      SFileDomainInterface::Seek(0, 2);
      return 1;
    }
    SFileDomainInterface::Seek(static_cast<int64_t>(length), 1);
  }
}

int32_t SChunkFile::Ascend() {
  if (!m_pFile) return 1;
  if (m_stack.GetLength() <= 1) return 0;
  CHUNK chunk = *Current();
  if (IsWriteMode()) {
    chunk.length = m_nLength;
    Current()->length = m_nLength;
    uint8_t head[ZMC_RECORD_HEAD_SIZE];
    PackHead(head, chunk.id, chunk.length);
    uint64_t position = m_pFile->GetPosition();
    m_pFile->Seek(static_cast<int64_t>(chunk.dataStart - ZMC_RECORD_HEAD_SIZE), 0);
    if (m_pFile->Write(head, sizeof(head)) != sizeof(head)) {
      m_pFile->Seek(static_cast<int64_t>(position), 0);  // the chunk stays current
      return 1;
    }
  }
  uint64_t end = chunk.dataStart + chunk.length;
  m_pFile->Seek(static_cast<int64_t>(end), 0);
  m_stack.SetLength(m_stack.GetLength() - 1);
  CHUNK* parent = Current();
  // The parent grows to cover the child: with parent data at 64 and 20 bytes of child data at 80,
  // end is 100 and the parent's length becomes at least 36.
  if (IsWriteMode() && end - parent->dataStart > parent->length) parent->length = end - parent->dataStart;
  m_nStart = parent->dataStart;
  m_nLength = parent->length;
  return 0;
}

uint64_t SChunkFile::Seek(int64_t distance, int32_t method) {
  uint64_t position = SFileDomainInterface::Seek(distance, method);
  // DescendRaw resets the window's length to 0, so the parent's length survives only in its stack
  // record, which must be current by then.
  SyncLength();
  return position;
}

int32_t SChunkFile::SetEndOfFile() {
  int32_t result = SFileDomainInterface::SetEndOfFile();
  SyncLength();
  return result;
}

uint32_t SChunkFile::Write(const void* data, uint32_t bytes) {
  uint32_t written = SFileDomainInterface::Write(data, bytes);
  SyncLength();
  return written;
}

}  // namespace MSystem
