// A file whose contents are a byte buffer, written back to its backing file
// at destruction when it was written.
//
// The buffer's size is the file's length. Position and size are 32-bit and
// every end is summed in 64 bits, so a position near 0xFFFFFFFF never wraps
// to a small size; the buffer never grows past kMaxBufferBytes (a write or
// truncation that would is refused whole). Only an owning buffer
// (LArrayBufStorage) changes size; another buffer keeps its size, and a
// write past its end is refused. Each change of size refreshes the Pointer
// objects attached to the buffer.
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_trace.h"

#include <cstring>
#include <functional>
#include <vector>

namespace Vantor {

LBufferedFile::LBufferedFile(uint32_t flags, LDirectory* directory, const char16_t* path,
                             std::shared_ptr<LArrayBuffer> buffer, std::shared_ptr<LPureFile> backingFile)
    : m_buffer(std::move(buffer)),
      m_directory(directory),
      m_path(path ? path : u""),
      m_backingFile(std::move(backingFile)),
      m_flags(flags) {
  if (!m_buffer) m_buffer = std::make_shared<LArrayBufStorage>();
}

LBufferedFile::~LBufferedFile() {
  if (!m_modified || !m_backingFile) return;
  uint32_t bytes = m_buffer->GetBufferBytes();
  m_backingFile->Seek(0);
  uint32_t written = bytes ? m_backingFile->Write(m_buffer->GetBuffer(), bytes) : 0;
  // A short write keeps the rest of the backing file: cutting it at the
  // short end would lose more than the failed write did.
  if (written != bytes) {
    TraceOutput("LBufferedFile: write-back wrote %u of %u bytes; the backing file is not truncated\n", written,
                bytes);
    return;
  }
  m_backingFile->Truncate();
}

bool LBufferedFile::Resize(uint64_t bytes) {
  if (bytes > kMaxBufferBytes) return false;
  auto* storage = dynamic_cast<LArrayBufStorage*>(m_buffer.get());
  if (!storage) return bytes == m_buffer->GetBufferBytes();
  if (!storage->SetBufferBytes(static_cast<size_t>(bytes))) return false;
  storage->RefreshPointers();
  return true;
}

uint32_t LBufferedFile::Read(void* buffer, uint32_t bytes) {
  if (!(m_flags & modeRead) || !buffer || !bytes) return 0;
  uint32_t size = m_buffer->GetBufferBytes();
  if (m_position >= size) return 0;
  uint32_t n = std::min(bytes, size - m_position);
  std::memcpy(buffer, m_buffer->GetBuffer() + m_position, n);
  m_position += n;
  return n;
}

uint32_t LBufferedFile::Write(const void* data, uint32_t bytes) {
  if (!(m_flags & modeWrite) || !data || !bytes) return 0;
  uint64_t end = uint64_t(m_position) + bytes;
  uint32_t size = m_buffer->GetBufferBytes();
  std::vector<uint8_t> own;
  if (end > size) {
    // Bytes taken from this very buffer are kept aside: growing it may move it.
    const uint8_t* from = static_cast<const uint8_t*>(data);
    const uint8_t* begin = m_buffer->GetBuffer();
    if (size && std::less_equal<const uint8_t*>()(begin, from) && std::less<const uint8_t*>()(from, begin + size)) {
      own.assign(from, from + bytes);
      data = own.data();
    }
    // A gap left by a seek past the end reads as zeros.
    if (!Resize(end)) return 0;
  }
  std::memmove(m_buffer->GetBuffer() + m_position, data, bytes);
  m_modified = true;
  m_position = static_cast<uint32_t>(end);
  return bytes;
}

void LBufferedFile::Seek(int64_t position) { m_position = static_cast<uint32_t>(position); }

void LBufferedFile::Skip(int64_t distance) {
  if (distance < 0 && uint64_t(-(distance + 1)) + 1 > m_position) {
    m_position = 0;
    return;
  }
  m_position += static_cast<uint32_t>(distance);
}

int64_t LBufferedFile::GetLength() { return m_buffer->GetBufferBytes(); }

// Only a file opened for writing; a change of length is a change of the
// file, written back as one.
void LBufferedFile::Truncate() {
  if ((m_flags & modeWrite) && m_position != m_buffer->GetBufferBytes() && Resize(m_position)) m_modified = true;
}

bool LBufferedFile::LoadFrom(const std::shared_ptr<LPureFile>& file) {
  // Loading from itself would empty the buffer it reads.
  if (file.get() == this) return false;
  auto storage = std::dynamic_pointer_cast<LArrayBufStorage>(m_buffer);
  if (!storage) return false;
  // Read aside, then take the bytes: the file may read this buffer through
  // another (one serving this file), which emptying it first would lose.
  auto loaded = std::make_shared<LArrayBufStorage>();
  bool read = ReadFileToBuffer(loaded, file);
  static_cast<std::vector<uint8_t>&>(*storage).swap(*loaded);
  storage->RefreshPointers();
  return read;
}

}  // namespace Vantor
