// Raw little-endian writing and bounded reading of the scene objects'
// saved forms (shared by spaces and timers).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"

namespace MirelGL {
namespace scene_stream {

// Write helper: remembers the first short write.
class Writer {
 public:
  explicit Writer(MSystem::SFileInterface* file) : m_file(file) {}
  void Bytes(const void* data, uint32_t n) {
    if (n && m_file->Write(data, n) != n) m_failed = true;
  }
  template <class T>
  void Value(T value) {
    Bytes(&value, sizeof value);
  }
  void Name(const char16_t* text) {
    MSystem::SString s(text ? text : u"");
    if (m_file->WriteString(s) != 0) m_failed = true;
  }
  bool Failed() const { return m_failed; }

 private:
  MSystem::SFileInterface* m_file;
  bool m_failed = false;
};

// Read helper: knows how many bytes are left when the stream can tell.
class Reader {
 public:
  explicit Reader(MSystem::SFileInterface* file) : m_file(file) {
    if (file->IsSeekable()) {
      const uint64_t length = file->GetLength();
      const uint64_t position = file->GetPosition();
      m_left = length > position ? length - position : 0;
      m_bounded = true;
    }
  }
  bool Bytes(void* out, uint32_t n) {
    if (m_bounded && n > m_left) return false;
    if (m_file->Read(out, n) != n) return false;
    if (m_bounded) m_left -= n;
    return true;
  }
  template <class T>
  bool Value(T& out) {
    return Bytes(&out, sizeof out);
  }
  // A count of entries of at least minBytes each: not negative, within
  // cap and within what is left.
  bool Count(int32_t& out, uint32_t minBytes, uint32_t cap) {
    if (!Value(out) || out < 0 || static_cast<uint32_t>(out) > cap) return false;
    return !m_bounded || uint64_t{static_cast<uint32_t>(out)} * minBytes <= m_left;
  }
  bool Fits(uint64_t bytes) const { return !m_bounded || bytes <= m_left; }
  bool Name(MSystem::SString& name) {
    uint32_t raw;
    if (!Value(raw)) return false;
    const int32_t count = static_cast<int32_t>(raw);
    if (count < -1) return false;
    if (count <= 0) {
      name.SetTextLength(0);
      return true;
    }
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * 2;
    if (!Fits(bytes) || !SceneLimits::WithinCap(bytes, SceneLimits::kMaxSavedEntries * 2ull)) return false;
    char16_t* buffer = name.GetBuffer(static_cast<uint32_t>(count));
    if (!buffer || !Bytes(buffer, static_cast<uint32_t>(bytes))) return false;
    name.SetTextLength(static_cast<uint32_t>(count));
    return true;
  }

 private:
  MSystem::SFileInterface* m_file;
  uint64_t m_left = 0;
  bool m_bounded = false;
};

}  // namespace scene_stream
}  // namespace MirelGL
