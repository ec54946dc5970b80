// Running checksums over byte streams, and the stream filters that keep them.
//
// CRC32Context   register: the reflected CRC-32 register (polynomial
//                0xEDB88320). It starts at 0xFFFFFFFF; the finished CRC-32
//                is its complement, the value of ZIP, PNG and zlib.
// XOR32Context   value: the exclusive-or of the data read as little-endian
//                32-bit words, the last word zero-padded; position: the byte
//                within the current word (0..3), so updates may end anywhere.
//
// The contexts are plain values without a virtual table; they answer the
// runtime-class queries through plain members. The two streams pass bytes
// through to a borrowed stream and feed every byte that really passed (what
// the source returned, what the sink accepted) to both checksums.
#pragma once
#include <cstdint>

#include "system/s_stream.h"

namespace MirelCL {

class CRC32Context {
 public:
  void Reset() { m_register = 0xFFFFFFFFu; }
  // Feeds n bytes in order; returns n.
  uint32_t Update(const void* bytes, uint32_t n);
  uint32_t GetRegister() const { return m_register; }
  // The finished CRC-32 of everything fed so far.
  uint32_t GetCRC32() const { return ~m_register; }

  // The standard CRC-32 of a byte string.
  static uint32_t Compute(const void* bytes, uint32_t n);

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  CRC32Context* DynamicCast(const ZSLRuntimeClass* rc);
  // The CRC part that a checksum stream's DynamicCast hands out (as an
  // untyped object pointer), or null.
  static CRC32Context* FromObject(ZSLObject* object);

 protected:
  uint32_t m_register = 0xFFFFFFFFu;
};

class XOR32Context {
 public:
  void Reset() { m_value = 0, m_position = 0; }
  void Update(const void* bytes, uint32_t n);
  uint32_t GetXOR32() const { return m_value; }

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  XOR32Context* DynamicCast(const ZSLRuntimeClass* rc);

 protected:
  uint32_t m_value = 0;
  uint32_t m_position = 0;
};

class CRC32InputStream : public MSystem::SInputStream, public CRC32Context, public XOR32Context {
  // Besides its own chain it answers for CRC32Context (see the source).
  ZSL_DECLARE_CLASS(CRC32InputStream, MSystem::SInputStream)
 public:
  explicit CRC32InputStream(MSystem::SInputStream* source = nullptr) : m_source(source) {}
  void SetSource(MSystem::SInputStream* source) { m_source = source; }
  uint32_t Read(void* buffer, uint32_t bytes) override;

 private:
  MSystem::SInputStream* m_source;  // not owned
};

class CRC32OutputStream : public MSystem::SOutputStream, public CRC32Context, public XOR32Context {
  ZSL_DECLARE_CLASS(CRC32OutputStream, MSystem::SOutputStream)
 public:
  explicit CRC32OutputStream(MSystem::SOutputStream* sink = nullptr) : m_sink(sink) {}
  void SetSink(MSystem::SOutputStream* sink) { m_sink = sink; }
  uint32_t Write(const void* data, uint32_t bytes) override;

 private:
  MSystem::SOutputStream* m_sink;  // not owned
};

}  // namespace MirelCL
