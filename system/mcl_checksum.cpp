/*
 * Builds the CRC tables at compile time, then folds byte runs into a running CRC-32 and a running
 * word-wise exclusive-or. Both contexts keep their state between Update calls, so a message may
 * arrive in pieces of different sizes with the same result. The stream filters call the borrowed
 * stream first and then pass the bytes it reported to both Updates, so a short read or write
 * counts just what moved. Runtime-class casts compare class names as text.
 */
#include "system/mcl_checksum.h"

#include <array>
#include <cstring>

namespace MirelCL {

namespace {

constexpr std::array<uint32_t, 256> MakeCRCTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight shifts carry one byte through the register, lowest bit first: for i = 128, seven plain
    // shifts leave 1 and the eighth gives table[128] = 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCRCTable = MakeCRCTable();

// Slicing by sixteen: table k advances a byte through k further zero bytes,
// so sixteen bytes fold into the register with sixteen independent lookups. The register
// after every Update equals the byte-wise form's.
using SliceTables = std::array<std::array<uint32_t, 256>, 16>;
constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  t[0] = MakeCRCTable();
  // An entry is its neighbour in table k - 1 pushed through one more zero byte, so t[0] must be
  // filled first.
  for (int k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr SliceTables kSlice = MakeSliceTables();

// A null class or a null name matches nothing.
bool SameName(const ZSLRuntimeClass* rc, const ZSLRuntimeClass& own) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, own.m_pszClassName) == 0;
}

}  // namespace

ZSLRuntimeClass CRC32Context::m_RuntimeClass = {"MirelCL::CRC32Context", nullptr, nullptr};
ZSLRuntimeClass XOR32Context::m_RuntimeClass = {"MirelCL::XOR32Context", nullptr, nullptr};

uint32_t CRC32Context::Update(const void* bytes, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t r = m_register;
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint32_t w[4];
    std::memcpy(w, p + i, 16);  // little-endian host
    // The register reaches over the next four bytes, so it goes into the first word alone; r then
    // restarts at 0 to gather the lookups.
    w[0] ^= r;
    r = 0;
    for (int k = 0; k < 4; ++k) {
      // The block's first byte has fifteen bytes after it and takes table 15; the last has none
      // and takes table 0.
      const int t = 15 - 4 * k;
      r ^= kSlice[t][w[k] & 0xFF] ^ kSlice[t - 1][(w[k] >> 8) & 0xFF] ^ kSlice[t - 2][(w[k] >> 16) & 0xFF] ^
           kSlice[t - 3][w[k] >> 24];
    }
  }
  for (; i < n; ++i) r = (r >> 8) ^ kCRCTable[(r ^ p[i]) & 0xFF];
  m_register = r;
  return n;
}

uint32_t CRC32Context::Compute(const void* bytes, uint32_t n) {
  CRC32Context context;
  context.Update(bytes, n);
  return context.GetCRC32();
}

CRC32Context* CRC32Context::DynamicCast(const ZSLRuntimeClass* rc) {
  return SameName(rc, m_RuntimeClass) ? this : nullptr;
}

CRC32Context* CRC32Context::FromObject(ZSLObject* object) {
  return object ? reinterpret_cast<CRC32Context*>(object->DynamicCast(&m_RuntimeClass)) : nullptr;
}

void XOR32Context::Update(const void* bytes, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < n; ++i) {
    // The bytes 01 02 03 04 05 give 0x04030201 ^ 0x05 = 0x04030204 and leave position 1 for the
    // next call.
    m_value ^= uint32_t{p[i]} << (8 * m_position);
    m_position = (m_position + 1) & 3;
  }
}

XOR32Context* XOR32Context::DynamicCast(const ZSLRuntimeClass* rc) {
  return SameName(rc, m_RuntimeClass) ? this : nullptr;
}

// The streams' runtime-class members: their own chain, plus CRC32Context,
// whose cast yields the CRC part (not a ZSLObject; see FromObject).
#define MIRELCL_IMPLEMENT_CHECKSUM_STREAM(Class, Name)                                      \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, nullptr}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }         \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }         \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                   \
    return m_RuntimeClass.IsDerivedFrom(rc) || rc == &CRC32Context::m_RuntimeClass;         \
  }                                                                                         \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(this);             \
    if (SameName(rc, CRC32Context::m_RuntimeClass))                                         \
      return reinterpret_cast<ZSLObject*>(static_cast<CRC32Context*>(this));                \
    return nullptr;                                                                         \
  }

// The static_cast in DynamicCast moves the pointer to the CRC32Context base inside the stream;
// without it FromObject would take the stream's first bytes for the register.
MIRELCL_IMPLEMENT_CHECKSUM_STREAM(CRC32InputStream, "MirelCL::CRC32InputStream")
MIRELCL_IMPLEMENT_CHECKSUM_STREAM(CRC32OutputStream, "MirelCL::CRC32OutputStream")

uint32_t CRC32InputStream::Read(void* buffer, uint32_t bytes) {
  if (bytes == 0 || !m_source) return 0;
  uint32_t got = m_source->Read(buffer, bytes);
  if (got > bytes) got = bytes;  // a source never delivers more than asked
  if (got > 0) {
    // Both bases have an Update, so the calls must name the base.
    CRC32Context::Update(buffer, got);
    XOR32Context::Update(buffer, got);
  }
  return got;
}

uint32_t CRC32OutputStream::Write(const void* data, uint32_t bytes) {
  // No sink or zero bytes leaves both checksums as they were.
  if (bytes == 0 || !m_sink) return 0;
  uint32_t put = m_sink->Write(data, bytes);
  if (put > bytes) put = bytes;
  if (put > 0) {
    CRC32Context::Update(data, put);
    XOR32Context::Update(data, put);
  }
  return put;
}

}  // namespace MirelCL
