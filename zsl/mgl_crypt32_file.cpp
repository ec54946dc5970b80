#include "zsl/mgl_crypt32_file.h"

#include "system/zsl_stub.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_memory.h"

namespace Kolmo {

SFILE_IMPLEMENT_NAMED_CLASS(MGLDecrypt32File, "Kolmo::MGLDecrypt32File")
SFILE_IMPLEMENT_NAMED_CLASS(MGLEncrypt32FileWriter, "Kolmo::MGLEncrypt32FileWriter")
ZSL_IMPLEMENT_NAMED_CLASS(MGLDecrypt32FileOpener, "Kolmo::MGLDecrypt32FileOpener")

namespace {

constexpr uint32_t kBlock = MGLSimpleCrypt32Context::kBlockBytes;
constexpr uint32_t kMaskOffset = 4;
constexpr uint32_t kLengthOffset = 8;
const uint8_t kMagic[4] = {0x73, 0x63, 0x70, 0x64};  // "scpd"

// Reads until n bytes came or the file gives nothing.
uint32_t ReadFully(MSystem::SFileInterface* file, void* buffer, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    uint32_t k = static_cast<MSystem::SInputStream*>(file)->Read(static_cast<uint8_t*>(buffer) + got, n - got);
    if (k == 0 || k > n - got) break;
    got += k;
  }
  return got;
}

uint32_t WriteFully(MSystem::SFileInterface* file, const void* data, uint32_t n) {
  uint32_t put = 0;
  while (put < n) {
    uint32_t k = static_cast<MSystem::SOutputStream*>(file)->Write(static_cast<const uint8_t*>(data) + put, n - put);
    if (k == 0 || k > n - put) break;
    put += k;
  }
  return put;
}

void ReleaseFile(MSystem::SFileInterface*& file, bool owned) {
  if (file && owned) delete file;
  file = nullptr;
}

}  // namespace

// --- MGLDecrypt32File ----------------------------------------------------

MGLDecrypt32File::MGLDecrypt32File() { m_pRaw = static_cast<uint8_t*>(zsl_stub_malloc(kRawBytes)); }

MGLDecrypt32File::~MGLDecrypt32File() {
  Close();
  if (m_pRaw) zsl_stub_free(m_pRaw);
}

int32_t MGLDecrypt32File::Open(MSystem::SFileInterface* file, bool owned, const char16_t* key) {
  Close();
  if (!file) return 1;
  if (ReadFully(file, m_header, kHeaderBytes) < kHeaderBytes) {
    ReleaseFile(file, owned);
    return 1;
  }
  m_pFile = file;
  m_bOwned = owned;
  m_nDataStart = file->GetPosition();
  m_context.InitKey(key);
  m_context.SetMultiplier(zslLoad32(m_header + kMaskOffset));
  return 0;
}

void MGLDecrypt32File::Close() {
  ReleaseFile(m_pFile, m_bOwned);
  m_bOwned = false;
  m_nPosition = 0;
  m_nRawPosition = 0;
  m_nRawFill = 0;
  m_nBlockPosition = 0;
  m_nBlockValid = 0;
}

uint64_t MGLDecrypt32File::GetLength() { return m_pFile ? zslLoad64(m_header + kLengthOffset) : 0; }

MSystem::SFileInterface* MGLDecrypt32File::Duplicate() {
  if (!m_pFile) return nullptr;
  MSystem::SFileInterface* file = m_pFile->Duplicate();
  if (!file) return nullptr;
  MGLDecrypt32File* copy = new MGLDecrypt32File;
  copy->m_pFile = file;
  copy->m_bOwned = true;
  zslMoveMemory(copy->m_header, m_header, kHeaderBytes);
  copy->m_nDataStart = m_nDataStart;
  copy->m_context.CopyKey(m_context);
  return copy;
}

uint64_t MGLDecrypt32File::Seek(int64_t distance, int32_t method) {
  const uint64_t length = GetLength();
  const uint64_t base = method == 1 ? m_nPosition : method == 2 ? length : 0;
  uint64_t target;
  if (distance < 0) {
    uint64_t back = distance == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-distance);
    target = back > base ? 0 : base - back;
  } else {
    target = static_cast<uint64_t>(distance) > length - (base < length ? base : length) ? length : base + distance;
  }
  m_nPosition = target > length ? length : target;
  return m_nPosition;
}

bool MGLDecrypt32File::FillRaw() {
  if (!m_pFile || !m_pRaw) return false;
  m_nRawPosition = m_nPosition & ~uint64_t{kRawAlign - 1};
  m_nRawFill = 0;
  uint64_t at = m_nDataStart + m_nRawPosition;
  if (at > INT64_MAX || m_pFile->Seek(static_cast<int64_t>(at), 0) != at) return false;
  m_nRawFill = ReadFully(m_pFile, m_pRaw, kRawBytes);
  return true;
}

bool MGLDecrypt32File::LoadBlock() {
  const uint64_t length = GetLength();
  if (m_nPosition >= length) return false;
  if (m_nPosition < m_nRawPosition || m_nPosition - m_nRawPosition >= m_nRawFill) {
    if (!FillRaw()) return false;
  }
  uint64_t offset = m_nPosition - m_nRawPosition;
  if (offset >= m_nRawFill) return false;
  uint32_t start = static_cast<uint32_t>(offset) & ~(kBlock - 1);
  uint64_t blockPosition = m_nRawPosition + start;
  uint64_t valid = length - blockPosition < kBlock ? length - blockPosition : kBlock;
  // Whole words only: a truncated file ends before its broken word.
  uint32_t stored = m_nRawFill - start;
  uint32_t usable = stored >= kBlock ? kBlock : stored & ~3u;
  if (valid > usable) valid = usable;
  if (blockPosition + valid <= m_nPosition) return false;
  m_context.ResetBlock();
  uint8_t raw[kBlock] = {};
  zslMoveMemory(raw, m_pRaw + start, usable);
  m_context.AppendData(raw, kBlock);
  m_context.DecryptBlock();
  m_context.FetchBlock(m_block);
  m_nBlockPosition = blockPosition;
  m_nBlockValid = static_cast<uint32_t>(valid);
  return true;
}

uint32_t MGLDecrypt32File::Read(void* buffer, uint32_t bytes) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < bytes) {
    if (m_nBlockValid && m_nPosition >= m_nBlockPosition && m_nPosition - m_nBlockPosition < m_nBlockValid) {
      uint32_t offset = static_cast<uint32_t>(m_nPosition - m_nBlockPosition);
      uint32_t k = m_nBlockValid - offset;
      if (k > bytes - done) k = bytes - done;
      zslMoveMemory(out + done, m_block + offset, k);
      m_nPosition += k;
      done += k;
      continue;
    }
    if (!LoadBlock()) break;
  }
  return done;
}

// --- MGLEncrypt32FileWriter ----------------------------------------------

MGLEncrypt32FileWriter::~MGLEncrypt32FileWriter() { Close(); }

uint64_t MGLEncrypt32FileWriter::PlainLength() const { return zslLoad64(m_header + kLengthOffset); }

void MGLEncrypt32FileWriter::Release() {
  ReleaseFile(m_pFile, m_bOwned);
  m_bOwned = false;
  m_queue.Clear();
  m_context.ResetBlock();
}

int32_t MGLEncrypt32FileWriter::Open(MSystem::SFileInterface* file, bool owned, const char16_t* key) {
  Close();
  if (!file) return 1;
  m_pFile = file;
  m_bOwned = owned;
  m_bFailed = false;
  m_nHeaderPosition = file->GetPosition();
  m_context.InitKey(key);
  zslFillMemory(m_header, 0, sizeof(m_header));
  zslMoveMemory(m_header, kMagic, sizeof(kMagic));
  zslStore32(m_header + kMaskOffset, m_context.GenerateMultiplier());
  if (WriteFully(file, m_header, sizeof(m_header)) != sizeof(m_header)) {
    Release();
    return 1;
  }
  return 0;
}

MSystem::SFileInterface* MGLEncrypt32FileWriter::Duplicate() { return new MGLEncrypt32FileWriter; }

bool MGLEncrypt32FileWriter::Flush(uint32_t keep) {
  while (m_queue.GetQueuedBytes() > keep) {
    uint32_t n = kFlushBytes;
    const uint8_t* front = m_queue.PeekContiguous(n);
    uint32_t put = WriteFully(m_pFile, front, n);
    m_queue.ConsumeBuffer(static_cast<int32_t>(put));
    if (put < n) {
      m_bFailed = true;
      return false;
    }
  }
  return true;
}

uint32_t MGLEncrypt32FileWriter::Write(const void* data, uint32_t bytes) {
  if (!m_pFile || m_bFailed) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  while (taken < bytes) {
    uint32_t k = m_context.AppendData(in + taken, bytes - taken);
    taken += k;
    zslStore64(m_header + kLengthOffset, PlainLength() + k);
    if (!m_context.IsBlockFull()) continue;
    m_context.EncryptBlock();
    m_queue.Write(m_context.GetBlock(), kBlock);
    if (m_queue.GetQueuedBytes() >= kFlushBytes && !Flush(kFlushBytes - 1)) break;
  }
  return taken;
}

int32_t MGLEncrypt32FileWriter::Close() {
  if (!m_pFile) return 0;
  // After a failed write the queue still continues the data written so far,
  // so it is written out as far as the file takes it.
  m_context.PadBlock();
  uint32_t produced = m_context.EncryptBlock();
  if (produced) m_queue.Write(m_context.GetBlock(), produced);
  Flush(0);
  uint64_t end = m_pFile->GetPosition();
  bool patched = m_nHeaderPosition <= INT64_MAX &&
                 m_pFile->Seek(static_cast<int64_t>(m_nHeaderPosition), 0) == m_nHeaderPosition &&
                 WriteFully(m_pFile, m_header, sizeof(m_header)) == sizeof(m_header);
  if (end <= INT64_MAX) m_pFile->Seek(static_cast<int64_t>(end), 0);
  int32_t result = m_bFailed || !patched ? 1 : 0;
  Release();
  m_bFailed = false;
  return result;
}

// --- MGLDecrypt32FileOpener ----------------------------------------------

MGLDecrypt32FileOpener::MGLDecrypt32FileOpener(const char16_t* basePath, char16_t separator,
                                               MSystem::SFileOpener* inner, bool ownsInner, const char16_t* key)
    : MSystem::SOffsetFileOpener(basePath, separator, inner, ownsInner) {
  uint32_t length = 0;
  while (key && key[length]) ++length;
  m_pszKey = static_cast<char16_t*>(zsl_stub_malloc((size_t{length} + 1) * sizeof(char16_t)));
  if (m_pszKey) {
    if (length) zslMoveMemory(m_pszKey, key, size_t{length} * sizeof(char16_t));
    m_pszKey[length] = 0;
  }
}

MGLDecrypt32FileOpener::~MGLDecrypt32FileOpener() {
  if (m_pszKey) zsl_stub_free(m_pszKey);
}

MSystem::SFileInterface* MGLDecrypt32FileOpener::OpenFile(const char16_t* path, uint32_t flags) {
  MSystem::SFileInterface* file = MSystem::SOffsetFileOpener::OpenFile(path, flags);
  if (!file) return nullptr;
  MGLDecrypt32File* reader = new MGLDecrypt32File;
  if (reader->Open(file, true, m_pszKey ? m_pszKey : u"") != 0) {  // the file is released by Open
    delete reader;
    return nullptr;
  }
  return reader;
}

}  // namespace Kolmo
