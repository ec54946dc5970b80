// MSystem::SBufferedFile: a 256-byte buffer in front of another file, with
// text output and line input in a chosen text encoding.
//
// The buffer is in one of three states:
//   0 empty;
//   1 read-ahead: fill count bytes came from the wrapped file, the first
//     read position of them were delivered; the wrapped file's position is
//     ahead of the caller's by (fill count - read position);
//   2 pending output: fill count bytes are not yet written; the wrapped
//     file's position is behind the caller's by the fill count.
// Any change of direction or position flushes first, so only one direction
// is ever buffered. Flush hands unread read-ahead back by seeking.
//
// A wrapped write that takes fewer bytes than offered during Flush makes the
// file failed: Flush returns 1 and writes take nothing until the file is
// detached, so a lost byte is never reported as written.
//
// SSyncBufferedFile takes its recursive lock around read, write and Flush.
// MirelGL::cout and MirelGL::cin are two of them, empty until a file is
// attached.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_memory_file.h"
#include "system/s_string.h"

namespace MSystem {

class SBufferedFile : public SSmartFile {
  ZSL_DECLARE_CLASS(SBufferedFile, SSmartFile)
 public:
  enum : int32_t {
    bufferEmpty = 0,
    bufferReadAhead = 1,
    bufferPendingOutput = 2,
  };
  static constexpr uint32_t kBufferSize = 256;
  // A line longer than this stops at the last character start within it;
  // the rest comes back as the next line(s). Far below 2^31, so the count
  // handed to the decoder never wraps.
  static constexpr uint32_t kMaxLineBytes = uint32_t{64} << 20;

  SBufferedFile() = default;
  SBufferedFile(SObject* opener, SFileInterface* file, bool ownsFile) : SSmartFile(opener, file, ownsFile) {}
  ~SBufferedFile() override;

  // Detaches, then opens through the settings object, the URL opener or a
  // plain file; seeks to the end when append is set. 0, or 1 when no file
  // could be opened (or writing was refused).
  int32_t Open(const char16_t* path, uint32_t flags, bool append);

  // Slot 25: flushes, then releases the wrapped file; clears a failure.
  void DetachFile() override;
  // Slot 26: 0, or 1 when pending output could not be written whole (now
  // or earlier since the file was attached).
  virtual int32_t Flush();

  uint64_t GetLength() override;
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override;
  int32_t SetEndOfFile() override;

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  // Encodes and writes the text (length -1: up to the terminator); output is
  // flushed when the buffer then holds a CR or LF. Returns the encoded size,
  // or 0 when the file has failed.
  uint32_t WriteText(const char16_t* text, int32_t length = -1);
  using SOutputStream::WriteText;
  uint32_t WriteFormat(const char16_t* format, ...);
  uint32_t WriteFormatV(const char16_t* format, va_list args);
  // Reads one line, keeping its break, decoded into line; at most
  // kMaxLineBytes (a few more to finish a character). Returns the bytes
  // consumed; 0 at the end of the input.
  uint32_t ReadLine(SString& line);

  SBufferedFile& operator<<(const SString& text);
  SBufferedFile& operator<<(const char16_t* text);
  SBufferedFile& operator<<(int32_t value);
  SBufferedFile& operator<<(int64_t value);
  SBufferedFile& operator<<(double value);
  SBufferedFile& operator>>(SString& line);

  int32_t GetTextEncoding() const { return m_nTextEncoding; }
  void SetTextEncoding(int32_t code) { m_nTextEncoding = code; }
  int32_t GetBufferState() const { return m_nState; }
  bool IsFailed() const { return m_bFailed; }

 protected:
  // The unlocked algorithms; the synchronised class wraps them.
  int32_t FlushBuffer();
  uint32_t ReadBuffered(void* buffer, uint32_t bytes);
  uint32_t WriteBuffered(const void* data, uint32_t bytes);
  // ReadLine with another bound (at least 4 bytes).
  uint32_t ReadLineUpTo(SString& line, uint32_t limit);

 private:
  // State 0 to 1: reads up to 256 bytes ahead; false when none came.
  bool Refill();

  int32_t m_nState = bufferEmpty;
  uint32_t m_nFill = 0;
  uint32_t m_nReadPosition = 0;
  unsigned char m_buffer[kBufferSize] = {};
  int32_t m_nTextEncoding = 1;
  bool m_bFailed = false;
};

class SSyncBufferedFile : public SBufferedFile {
  ZSL_DECLARE_CLASS(SSyncBufferedFile, SBufferedFile)
 public:
  SSyncBufferedFile() = default;
  SSyncBufferedFile(SObject* opener, SFileInterface* file, bool ownsFile) : SBufferedFile(opener, file, ownsFile) {}
  ~SSyncBufferedFile() override;

  int32_t Flush() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  SCriticalSection& GetLock() { return m_cs; }

 private:
  SCriticalSection m_cs;
};

}  // namespace MSystem

namespace MirelGL {
// The engine's console streams; empty, UTF-8, each with its own lock.
extern MSystem::SSyncBufferedFile cout;
extern MSystem::SSyncBufferedFile cin;
}  // namespace MirelGL
