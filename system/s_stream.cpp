/*
 * Moves length-prefixed UTF-16 strings and encoded text through the virtual Read and Write of a
 * derived stream. A string's count is put together byte by byte, low byte first, while its units
 * pass as they lie in memory. Success means that a call moved the full number of bytes asked for.
 */
#include "system/s_stream.h"

#include "system/s_text_encoding.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SInputStream, "MSystem::SInputStream")
ZSL_IMPLEMENT_NAMED_CLASS(SOutputStream, "MSystem::SOutputStream")

namespace {

// The most characters ReadString reserves before the data has arrived.
constexpr uint32_t kReadStringStep = 0x10000;

}  // namespace

int32_t SInputStream::ReadString(SString& text) {
  unsigned char head[4];
  if (Read(head, 4) != 4) return 1;
  uint32_t raw = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                 uint32_t{head[3]} << 24;
  int32_t count = static_cast<int32_t>(raw);
  if (count == -1) {
    text.FreeBuffer();
    return 0;
  }
  if (count < -1) {
    text.SetTextLength(0);
    return 1;
  }
  uint32_t total = static_cast<uint32_t>(count);
  uint32_t done = 0;
  while (done < total) {
    uint32_t step = total - done < kReadStringStep ? total - done : kReadStringStep;
    // GetBuffer keeps the units read so far when the buffer moves but leaves the length alone;
    // SetTextLength sets length and terminator at the end. A count of 100000 is read as 65536
    // units, then 34464.
    char16_t* buffer = text.GetBuffer(done + step);
    uint32_t bytes = Read(buffer + done, step * 2);
    if (bytes != step * 2) {
      text.SetTextLength(0);
      return 1;
    }
    done += step;
  }
  text.SetTextLength(total);
  return 0;
}

int32_t SOutputStream::WriteString(const SString& text) {
  uint32_t length = text.GetTextLength();
  unsigned char head[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length >> 16),
                           static_cast<unsigned char>(length >> 24)};
  if (Write(head, 4) != 4) return 1;
  if (length == 0) return 0;
  uint64_t bytes = uint64_t{length} * 2;
  // Write takes a 32-bit byte count, so 0x7FFFFFFF units is the longest text that fits.
  if (bytes > UINT32_MAX) return 1;
  return Write(text.GetString(), static_cast<uint32_t>(bytes)) == bytes ? 0 : 1;
}

uint32_t SOutputStream::WriteText(const char16_t* text, int32_t length, int32_t encoding) {
  SArray<unsigned char> bytes;
  int32_t count = EncodeText(bytes, encoding, text, length);
  return Write(bytes.GetData(), static_cast<uint32_t>(count));
}

uint32_t SOutputStream::WriteText(const SString& text, int32_t encoding) {
  return WriteText(text.GetString(), static_cast<int32_t>(text.GetLength()), encoding);
}

}  // namespace MSystem
