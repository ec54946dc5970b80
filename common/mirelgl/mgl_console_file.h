// MirelGL::MGLConsoleFile: a system-layer file on the process's standard
// output or input that speaks Shift-JIS to the engine and UTF-8 to the
// descriptor.
//
// Writing: the bytes are Shift-JIS. A lead byte that ends a write waits
// (carried) for the next write so that a character split between two
// writes converts whole; Close writes a carried byte that never got its
// trail as '?'. A write reports every byte it took (the carried one
// included) when the converted text reached the descriptor whole; when the
// descriptor takes less, only the bytes whose conversion went out count.
//
// Reading: UTF-8 from the descriptor is converted as whole characters; an
// incomplete sequence at the end of a read waits for the next one, and the
// converted bytes a caller did not take are kept for the next Read. The
// last Read's bytes can be handed back with Seek(-n, 1) (the buffered file
// does so when it drops read-ahead); no other seek moves anything, and the
// position reads 0.
#pragma once
#include <cstdint>
#include <string>

#include "system/s_file.h"

namespace MirelGL {

class MGLConsoleFile : public MSystem::SFile {
  ZSL_DECLARE_CLASS(MGLConsoleFile, MSystem::SFile)
 public:
  MGLConsoleFile() = default;
  ~MGLConsoleFile() override;

  int32_t Open(const char16_t* name, uint32_t flags) override;
  void Close() override;

  MSystem::SFileInterface* Duplicate() override;
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return 0; }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return 0; }
  int32_t SetEndOfFile() override { return 1; }

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  // A carried lead byte waiting for its trail (for tests); -1 when none.
  int32_t GetCarriedByte() const { return m_nCarried; }

 private:
  // Writes all of text to the descriptor; the bytes that went out.
  size_t WriteAll(const std::string& text);
  void ResetState();

  int32_t m_nCarried = -1;
  std::string m_strPending;    // converted input not yet taken
  std::string m_strUtf8Tail;   // an incomplete UTF-8 sequence
  std::string m_strDelivered;  // the last Read's bytes, for a hand-back
};

}  // namespace MirelGL
