/*
 * Presents the byte queue as a file object by forwarding reads and writes to the EStreamBuffer
 * base and turning seeks into discards, while class queries are answered for both bases.
 */
#include "zsl/e_stream_file_buffer.h"

// The file part is the object's identity; the queue part answers for its
// own class.
ZSLRuntimeClass EStreamFileBuffer::m_RuntimeClass = {"EStreamFileBuffer", &ZSLFileObject::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* EStreamFileBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* EStreamFileBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool EStreamFileBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || EStreamBuffer::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* EStreamFileBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  // Each base holds its own ZSLObject, so the cast names the path; a class common to both resolves
  // to the file part.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLFileObject*>(this);
  if (EStreamBuffer::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<EStreamBuffer*>(this);
  return nullptr;
}

EStreamFileBuffer::EStreamFileBuffer() { m_nOpenFlags = modeRead | modeWrite; }

// The duplicate starts with an empty queue; queued bytes are not copied.
ZSLFileObject* EStreamFileBuffer::Duplicate() { return new EStreamFileBuffer; }

uint32_t EStreamFileBuffer::Read(void* buffer, uint32_t bytes) { return EStreamBuffer::Read(buffer, bytes); }

uint32_t EStreamFileBuffer::Write(const void* buffer, uint32_t bytes) { return EStreamBuffer::Write(buffer, bytes); }

uint32_t EStreamFileBuffer::GetLength() { return m_nLength; }

uint32_t EStreamFileBuffer::Seek(int32_t distance, int32_t origin) {
  // With 100 bytes queued, distance -30 from the end discards 70; a result of zero or less
  // discards nothing.
  int64_t discard = origin == seekEnd ? int64_t{m_nLength} + distance : distance;
  if (discard > 0) SkipBuffer(discard < m_nLength ? static_cast<uint32_t>(discard) : m_nLength);
  return 0;
}
