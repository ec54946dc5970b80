#include "common/qlncs/zcs_mirel2_buffer.h"

#include <cstring>
#include <initializer_list>

#include "system/s_stream.h"
#include "system/zsl_stub.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(Buffer, "ZCSMirel2::Buffer")
ZSL_IMPLEMENT_NAMED_CLASS(DualBuffer, "ZCSMirel2::DualBuffer")

namespace {

// A state's bytes arrive in steps of at least this size.
constexpr uint32_t kReadStep = 1u << 20;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool WriteAll(MSystem::SOutputStream& writer, const void* data, uint32_t bytes) {
  return bytes == 0 || writer.Write(data, bytes) == bytes;
}
bool ReadAll(MSystem::SInputStream& reader, void* data, uint32_t bytes) {
  return bytes == 0 || reader.Read(data, bytes) == bytes;
}
void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  if (bytes) std::memcpy(to, from, bytes);
}

}  // namespace

// --- Buffer ---

Buffer::Buffer(const Buffer& other) : ZSLObject() { Assign(other); }

Buffer::~Buffer() {
  if (m_pBuffer) Buffer::FreeMemory(m_pBuffer);
  m_pBuffer = nullptr;
  m_length = 0;
  m_capacity = 0;
}

void* Buffer::AllocateMemory(uint32_t bytes) { return zsl_stub_malloc(bytes); }
void* Buffer::ReallocateMemory(void* pointer, uint32_t bytes) {
  return pointer ? zsl_stub_relloc(pointer, bytes) : zsl_stub_malloc(bytes);
}
void Buffer::FreeMemory(void* pointer) { zsl_stub_free(pointer); }

uint32_t Buffer::Allocate(uint32_t length, uint32_t base) {
  Free();
  m_base = base;
  uint64_t capacity = RoundCapacity(length);
  if (capacity > UINT32_MAX) return 1;
  m_pBuffer = static_cast<uint8_t*>(AllocateMemory(static_cast<uint32_t>(capacity)));
  if (!m_pBuffer) return 1;
  // Blocks are script-visible: no host bytes from an earlier use of the
  // memory ever show through (here nor where the block grows).
  std::memset(m_pBuffer, 0, static_cast<size_t>(capacity));
  m_length = length;
  m_capacity = static_cast<uint32_t>(capacity);
  return 0;
}

uint32_t Buffer::Reallocate(uint32_t length, uint32_t base) {
  if (m_capacity >= length) {
    m_length = length;
    m_base = base;
    return 0;
  }
  // A failure keeps the old memory, length and base: the block stays usable.
  uint64_t capacity = RoundCapacity(length);
  if (capacity > UINT32_MAX) return 1;
  void* memory = ReallocateMemory(m_pBuffer, static_cast<uint32_t>(capacity));
  if (!memory) return 1;
  m_pBuffer = static_cast<uint8_t*>(memory);
  std::memset(m_pBuffer + m_capacity, 0, static_cast<size_t>(capacity - m_capacity));
  m_capacity = static_cast<uint32_t>(capacity);
  m_length = length;
  m_base = base;
  return 0;
}

uint32_t Buffer::SetCapacity(uint32_t bytes) {
  if (bytes < m_length) return 0;
  uint64_t capacity = RoundCapacity(bytes);
  if (capacity > UINT32_MAX) return 1;
  if (capacity == m_capacity) return 0;
  if (capacity == 0) {
    if (m_pBuffer) FreeMemory(m_pBuffer);
    m_pBuffer = nullptr;
    m_capacity = 0;
    return 0;
  }
  void* memory = ReallocateMemory(m_pBuffer, static_cast<uint32_t>(capacity));
  if (!memory) return 1;
  m_pBuffer = static_cast<uint8_t*>(memory);
  if (capacity > m_capacity) std::memset(m_pBuffer + m_capacity, 0, static_cast<size_t>(capacity - m_capacity));
  m_capacity = static_cast<uint32_t>(capacity);
  return 0;
}

void Buffer::Free() {
  if (m_pBuffer) FreeMemory(m_pBuffer);
  m_pBuffer = nullptr;
  m_capacity = 0;
  m_length = 0;
}

uint32_t Buffer::WriteState(MSystem::SOutputStream& writer) {
  uint8_t header[8];
  PutU32(header, m_length);
  PutU32(header + 4, m_base);
  if (!WriteAll(writer, header, sizeof header)) return 1;
  return WriteAll(writer, m_pBuffer, m_length) ? 0 : 1;
}

uint32_t Buffer::ReadState(MSystem::SInputStream& reader) { return ReadBlockState(reader); }

uint32_t Buffer::ReadBlockState(MSystem::SInputStream& reader) {
  uint8_t header[8];
  if (!ReadAll(reader, header, sizeof header)) return 1;
  const uint32_t length = GetU32(header);
  const uint32_t base = GetU32(header + 4);
  // A block saved with base 0 is read like any other, so that the bytes
  // after it in the file stay in step.
  if (Allocate(length < kReadStep ? length : kReadStep, base)) return 1;
  uint32_t done = 0;
  while (done < length) {
    if (done == m_length) {
      uint64_t next = uint64_t{done} * 2;
      if (next > length) next = length;
      if (Reallocate(static_cast<uint32_t>(next), base)) return 1;
    }
    uint32_t want = m_length - done;
    uint32_t got = reader.Read(m_pBuffer + done, want);
    if (got > want) got = want;
    done += got;
    if (got < want) {
      m_length = done;  // what was read stays
      return 1;
    }
  }
  return 0;
}

uint32_t Buffer::Assign(const Buffer& other) {
  if (&other == this) return 0;
  if (Allocate(other.m_length, 0)) return 1;
  CopyBytes(m_pBuffer, other.m_pBuffer, m_length);
  return 0;
}

// --- DualBuffer ---

DualBuffer::DualBuffer(const DualBuffer& other) : Buffer() { Assign(other); }

DualBuffer::~DualBuffer() {
  if (m_pCompanion0) Buffer::FreeMemory(m_pCompanion0);
  if (m_pCompanion1) Buffer::FreeMemory(m_pCompanion1);
  m_pCompanion0 = nullptr;
  m_pCompanion1 = nullptr;
}

uint32_t DualBuffer::AllocateCompanions() {
  if (!m_pBuffer) return 0;
  // A call that made companion 0 but not companion 1 left a half pair: the
  // next call completes it.
  if (!m_pCompanion0) {
    m_pCompanion0 = static_cast<uint8_t*>(AllocateMemory(m_capacity));
    if (!m_pCompanion0) return 1;
  }
  if (!m_pCompanion1) {
    m_pCompanion1 = static_cast<uint8_t*>(AllocateMemory(m_capacity));
    if (!m_pCompanion1) return 1;
  }
  return 0;
}

uint32_t DualBuffer::ResizeCompanions(uint32_t capacity) {
  uint32_t result = 0;
  for (uint8_t** companion : {&m_pCompanion0, &m_pCompanion1}) {
    if (!*companion) continue;
    if (capacity == 0) {
      FreeMemory(*companion);
      *companion = nullptr;
      continue;
    }
    void* memory = ReallocateMemory(*companion, capacity);
    if (memory)
      *companion = static_cast<uint8_t*>(memory);
    else
      result = 1;
  }
  return result;
}

// Growth: the companions first, so that a failure leaves them larger than
// the primary block, never smaller. Shrinking: the primary block first.

uint32_t DualBuffer::Reallocate(uint32_t length, uint32_t base) {
  if (length > m_capacity && (m_pCompanion0 || m_pCompanion1)) {
    const uint64_t capacity = RoundCapacity(length);
    if (capacity > UINT32_MAX || ResizeCompanions(static_cast<uint32_t>(capacity))) return 1;
  }
  return Buffer::Reallocate(length, base);
}

uint32_t DualBuffer::SetCapacity(uint32_t bytes) {
  const uint64_t capacity = RoundCapacity(bytes);
  if (bytes >= m_length && capacity > m_capacity && capacity <= UINT32_MAX &&
      ResizeCompanions(static_cast<uint32_t>(capacity)))
    return 1;
  const uint32_t before = m_capacity;
  if (Buffer::SetCapacity(bytes)) return 1;
  return m_capacity < before ? ResizeCompanions(m_capacity) : 0;
}

void DualBuffer::Free() {
  if (m_pCompanion0) FreeMemory(m_pCompanion0);
  if (m_pCompanion1) FreeMemory(m_pCompanion1);
  m_pCompanion0 = nullptr;
  m_pCompanion1 = nullptr;
  Buffer::Free();
}

uint32_t DualBuffer::WriteState(MSystem::SOutputStream& writer) {
  if (Buffer::WriteState(writer)) return 1;
  uint8_t flags[4];
  PutU32(flags, (m_pCompanion0 ? 1u : 0u) | (m_pCompanion1 ? 2u : 0u));
  if (!WriteAll(writer, flags, sizeof flags)) return 1;
  if (m_pCompanion0 && !WriteAll(writer, m_pCompanion0, m_length)) return 1;
  if (m_pCompanion1 && !WriteAll(writer, m_pCompanion1, m_length)) return 1;
  return 0;
}

uint32_t DualBuffer::ReadState(MSystem::SInputStream& reader) {
  if (ReadBlockState(reader)) return 1;
  uint8_t flags[4];
  if (!ReadAll(reader, flags, sizeof flags)) return 1;
  const uint32_t bits = GetU32(flags);
  if (!(bits & 1)) return 0;
  if (AllocateCompanions()) return 1;
  if (!m_pCompanion0 || !ReadAll(reader, m_pCompanion0, m_length)) return 1;
  if (!(bits & 2)) return 0;
  if (!m_pCompanion1 || !ReadAll(reader, m_pCompanion1, m_length)) return 1;
  return 0;
}

uint32_t DualBuffer::Assign(const DualBuffer& other) {
  if (&other == this) return 0;
  if (Buffer::Assign(other)) return 1;
  if (!other.m_pCompanion0) return 0;
  if (AllocateCompanions()) return 1;
  CopyBytes(m_pCompanion0, other.m_pCompanion0, m_length);
  if (m_pCompanion1 && other.m_pCompanion1) CopyBytes(m_pCompanion1, other.m_pCompanion1, m_length);
  return 0;
}

}  // namespace ZCSMirel2
