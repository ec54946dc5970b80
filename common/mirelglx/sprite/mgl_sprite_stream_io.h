// Little-endian 32-bit fields of the sprite records on a stream, and how
// much of the stream is left, which bounds the counts read from it.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"

namespace MirelGL::sprite_io {

inline bool WriteU32(MSystem::SFileInterface* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return f->Write(b, 4) == 4;
}

inline bool ReadU32(MSystem::SFileInterface* f, uint32_t* v) {
  uint8_t b[4];
  if (f->Read(b, 4) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Bytes left in the stream; the largest value when it cannot tell.
inline uint64_t BytesLeft(MSystem::SFileInterface* f) {
  if (!f->IsSeekable()) return UINT64_MAX;
  const uint64_t length = f->GetLength();
  const uint64_t position = f->GetPosition();
  return position <= length ? length - position : 0;
}

// Reads through another file and notes whether it moved: an object record
// that comes back empty has met the end when nothing was read, which a
// stream that cannot seek has no other way to tell.
class ReadWatcher : public MSystem::SFileInterface {
 public:
  explicit ReadWatcher(MSystem::SFileInterface* file) : m_pFile(file) {}
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &MSystem::SFileInterface::m_RuntimeClass; }
  const char* GetClassName() const override { return MSystem::SFileInterface::m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override { return IsFileKindOf(&MSystem::SFileInterface::m_RuntimeClass, rc); }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    return FileDynamicCast(&MSystem::SFileInterface::m_RuntimeClass, rc);
  }
  MSystem::SFileInterface* Duplicate() override { return m_pFile->Duplicate(); }
  bool IsSeekable() override { return m_pFile->IsSeekable(); }
  uint64_t GetLength() override { return m_pFile->GetLength(); }
  uint64_t Seek(int64_t distance, int32_t method) override {
    const uint64_t before = m_pFile->GetPosition();
    const uint64_t after = m_pFile->Seek(distance, method);
    if (after != before) m_bMoved = true;
    return after;
  }
  uint64_t GetPosition() override { return m_pFile->GetPosition(); }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const uint32_t got = m_pFile->Read(buffer, bytes);
    if (got != 0) m_bMoved = true;
    return got;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  // True once anything was read or skipped since the last call.
  bool TakeMoved() {
    const bool moved = m_bMoved;
    m_bMoved = false;
    return moved;
  }

 private:
  MSystem::SFileInterface* m_pFile;
  bool m_bMoved = false;
};

}  // namespace MirelGL::sprite_io
