/*
 * Presents an engine file as the platform's reference-counted stream: reads, writes, seeks and
 * size requests become calls on the file. The object starts with one reference, and the Release
 * that drops the last one destroys it, together with the file if that was handed over. Read, Write
 * and Seek all work at the file's own position, so they affect one another.
 */
#include "common/mirelgl/media/mgl_stream_com_interface.h"

#include "platform/atomic.h"

namespace MirelGL {

SStreamCOMInterface::SStreamCOMInterface(MSystem::SFileInterface* file, bool ownsFile)
    : m_file(file), m_ownsFile(ownsFile) {}

SStreamCOMInterface::~SStreamCOMInterface() {
  if (m_ownsFile) delete m_file;
  m_file = nullptr;
  m_ownsFile = false;
}

uint32_t SStreamCOMInterface::AddRef() { return uint32_t(platform::InterlockedIncrement(&m_refCount)); }

uint32_t SStreamCOMInterface::Release() {
  // The count is kept in a local because m_refCount no longer exists once the object has deleted
  // itself.
  const int32_t count = platform::InterlockedDecrement(&m_refCount);
  if (count == 0) delete this;
  return uint32_t(count);
}

int32_t SStreamCOMInterface::Read(void* buffer, uint32_t count, uint32_t* read) {
  const uint32_t n = m_file->Read(buffer, count);
  if (read) *read = n;
  // A short read is still a success: with 40 bytes left, a request for 100 gives streamOK and 40
  // in read.
  return n ? platform::streamOK : platform::streamFalse;
}

int32_t SStreamCOMInterface::Write(const void* data, uint32_t count, uint32_t* written) {
  const uint32_t n = m_file->Write(data, count);
  if (written) *written = n;
  return n ? platform::streamOK : platform::streamFalse;
}

int32_t SStreamCOMInterface::Seek(int64_t offset, uint32_t origin, uint64_t* position) {
  if (!m_file->IsSeekable()) return platform::streamFail;
  const int32_t method = origin == platform::streamSeekCurrent ? 1 : origin == platform::streamSeekEnd ? 2 : 0;
  const uint64_t at = m_file->Seek(offset, method);
  if (position) *position = at;
  return platform::streamOK;
}

int32_t SStreamCOMInterface::SetSize(uint64_t size) {
  if (!m_file->IsSeekable()) return platform::streamFail;
  const uint64_t position = m_file->GetPosition();
  // SetEndOfFile takes no size and works at the file's position, so the file moves to the new size
  // first and back afterwards.
  m_file->Seek(static_cast<int64_t>(size), 0);
  m_file->SetEndOfFile();
  m_file->Seek(static_cast<int64_t>(position), 0);
  return platform::streamOK;
}

int32_t SStreamCOMInterface::Stat(platform::StreamStat* stat, uint32_t) {
  if (!stat) return platform::streamFail;
  stat->size = m_file->GetLength();
  return platform::streamOK;
}

}  // namespace MirelGL
