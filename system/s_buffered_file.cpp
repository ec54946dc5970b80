/*
 * Moves bytes between callers and a wrapped file through one small buffer that serves either
 * reading or writing at a time. Reads drain the buffer and refill it; writes fill it and push it
 * out when full, while large writes go around it. FlushBuffer brings the wrapped file's position
 * back in line with the caller's, so seeks, truncation and changes of direction go through it
 * first. Text output is encoded and sent through the virtual Write; line input works on the buffer
 * directly and decodes each line once it is complete.
 */
#include "system/s_buffered_file.h"

#include <cstring>

#include "system/s_text_encoding.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SBufferedFile, "MSystem::SBufferedFile")
SFILE_IMPLEMENT_NAMED_CLASS(SSyncBufferedFile, "MSystem::SSyncBufferedFile")

SBufferedFile::~SBufferedFile() {
  // The base destructor's detach no longer reaches this class's override.
  FlushBuffer();
}

// The old file is detached first, so its pending bytes still reach it, and a failed open leaves
// the object with no file. The append seek goes straight to the new file, while the buffer is
// still empty.
int32_t SBufferedFile::Open(const char16_t* path, uint32_t flags, bool append) {
  DetachFile();
  SFileInterface* file = MSystem::OpenFile(path, flags);
  if (!file) return 1;
  if (append) file->Seek(0, 2);
  AttachFile(file, true);
  return 0;
}

// The flush must come while the file is still attached, and the failure is cleared last so that it
// can't carry over to the next file. The flush result is dropped here: a caller that needs it
// calls Flush beforehand.
void SBufferedFile::DetachFile() {
  Flush();
  SSmartFile::DetachFile();
  m_bFailed = false;
}

int32_t SBufferedFile::Flush() { return FlushBuffer(); }

// Not virtual, so destructors and the locked methods can call it directly. It ends in the empty
// state even after a failure, when the unwritten bytes are dropped.
int32_t SBufferedFile::FlushBuffer() {
  SFileInterface* file = GetWrappedFile();
  if (m_nState == bufferPendingOutput && m_nFill) {
    // Without a file, or after an earlier failure, written is 0 and so differs from the nonzero
    // fill. With 100 bytes pending and 60 taken, the file becomes failed.
    uint32_t written = file && !m_bFailed ? file->Write(m_buffer, m_nFill) : 0;
    if (written != m_nFill) m_bFailed = true;
  } else if (m_nState == bufferReadAhead && file && m_nFill > m_nReadPosition) {
    // With 256 bytes held and 100 delivered, this seeks by -156. The cast comes before the minus
    // because negating the unsigned difference would wrap to a huge positive distance.
    file->Seek(-static_cast<int64_t>(m_nFill - m_nReadPosition), 1);
  }
  m_nState = bufferEmpty;
  m_nFill = 0;
  m_nReadPosition = 0;
  return m_bFailed ? 1 : 0;
}

// Overwrites the buffer from its start, so pending output must have been flushed before. When
// nothing comes, the state stays as it was.
bool SBufferedFile::Refill() {
  SFileInterface* file = GetWrappedFile();
  uint32_t got = file ? file->Read(m_buffer, kBufferSize) : 0;
  if (got > kBufferSize) got = kBufferSize;  // a wrapped file claiming more than asked
  if (!got) return false;
  m_nState = bufferReadAhead;
  m_nFill = got;
  m_nReadPosition = 0;
  return true;
}

uint32_t SBufferedFile::Read(void* buffer, uint32_t bytes) { return ReadBuffered(buffer, bytes); }
uint32_t SBufferedFile::Write(const void* data, uint32_t bytes) { return WriteBuffered(data, bytes); }

uint32_t SBufferedFile::ReadBuffered(void* buffer, uint32_t bytes) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < bytes) {
    if (m_nState == bufferPendingOutput) FlushBuffer();
    if (m_nState == bufferEmpty && !Refill()) break;
    uint32_t n = m_nFill - m_nReadPosition;
    if (n > bytes - done) n = bytes - done;
    const unsigned char* held = m_buffer + m_nReadPosition;
    // A 0x1A (end of text) is delivered and ends the call.
    const void* eof = memchr(held, 0x1A, n);
    // The search covers just the bytes this call may deliver. For 41 42 1A 43, n becomes 3 and the
    // 43 stays buffered for the next call.
    if (eof) n = static_cast<uint32_t>(static_cast<const unsigned char*>(eof) - held) + 1;
    memcpy(out + done, held, n);
    done += n;
    m_nReadPosition += n;
    // Nothing is unread, so the buffer can become empty without a seek.
    if (m_nReadPosition >= m_nFill) {
      m_nState = bufferEmpty;
      m_nFill = 0;
      m_nReadPosition = 0;
    }
    if (eof) break;
  }
  return done;
}

// The result counts bytes taken, which may still sit in the buffer; whether they reached the file
// shows at a later flush.
uint32_t SBufferedFile::WriteBuffered(const void* data, uint32_t bytes) {
  const auto* in = static_cast<const unsigned char*>(data);
  SFileInterface* file = GetWrappedFile();
  if (!file || m_bFailed) return 0;
  uint32_t done = 0;
  while (done < bytes) {
    // Hands the unread bytes back, so the output lands at the caller's position and not behind the
    // read-ahead.
    if (m_nState == bufferReadAhead) FlushBuffer();
    if (m_nState == bufferEmpty) {
      uint32_t left = bytes - done;
      // Large remainders skip the copy, but only with an empty buffer, which keeps the bytes in
      // order. With 56 bytes pending, a write of 1000 tops up the buffer with 200, flushes, then
      // passes the other 800 on directly.
      if (left >= kBufferSize) return done + file->Write(in + done, left);
      m_nState = bufferPendingOutput;
      m_nFill = 0;
    }
    uint32_t n = kBufferSize - m_nFill;
    if (n > bytes - done) n = bytes - done;
    memcpy(m_buffer + m_nFill, in + done, n);
    m_nFill += n;
    done += n;
    // A failed flush lost this call's bytes in the buffer: they are not taken.
    if (m_nFill == kBufferSize && FlushBuffer()) return done - n;
  }
  return done;
}

uint64_t SBufferedFile::GetLength() {
  SFileInterface* file = GetWrappedFile();
  if (!file) return 0;
  uint64_t length = file->GetLength();
  // Pending bytes may reach past the end: at position 1000 with 50 pending, a file of 1020 bytes
  // counts as 1050.
  if (m_nState == bufferPendingOutput) {
    uint64_t end = file->GetPosition() + m_nFill;
    if (end > length) length = end;
  }
  return length;
}

uint64_t SBufferedFile::GetPosition() {
  SFileInterface* file = GetWrappedFile();
  if (!file) return 0;
  uint64_t position = file->GetPosition();
  if (m_nState == bufferPendingOutput) return position + m_nFill;
  if (m_nState == bufferReadAhead) return position - (m_nFill - m_nReadPosition);
  return position;
}

// After the flush the wrapped position equals the caller's, so a relative distance counts from the
// right place.
uint64_t SBufferedFile::Seek(int64_t distance, int32_t method) {
  Flush();
  return SSmartFile::Seek(distance, method);
}

int32_t SBufferedFile::SetEndOfFile() {
  Flush();
  return SSmartFile::SetEndOfFile();
}

// The search for a line break is on bytes, so a UTF-16 character such as U+010A also triggers a
// flush; that costs only an early write.
uint32_t SBufferedFile::WriteText(const char16_t* text, int32_t length) {
  SArray<unsigned char> bytes;
  int32_t count = EncodeText(bytes, m_nTextEncoding, text, length);
  if (count > 0) Write(bytes.GetData(), static_cast<uint32_t>(count));
  // Text output is line-buffered.
  if (m_nState == bufferPendingOutput &&
      (memchr(m_buffer, 0x0D, m_nFill) || memchr(m_buffer, 0x0A, m_nFill)))
    Flush();
  // Text that could not be written whole is not reported as written.
  return count > 0 && !m_bFailed ? static_cast<uint32_t>(count) : 0;
}

uint32_t SBufferedFile::WriteFormat(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t result = WriteFormatV(format, args);
  va_end(args);
  return result;
}

uint32_t SBufferedFile::WriteFormatV(const char16_t* format, va_list args) {
  SString text;
  text.FormatV(format, args);
  return WriteText(text.GetString(), static_cast<int32_t>(text.GetTextLength()));
}

SBufferedFile& SBufferedFile::operator<<(const SString& text) {
  WriteText(text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  return *this;
}

SBufferedFile& SBufferedFile::operator<<(const char16_t* text) {
  WriteText(text ? text : u"", -1);
  return *this;
}

SBufferedFile& SBufferedFile::operator<<(int32_t value) { return *this << static_cast<int64_t>(value); }

SBufferedFile& SBufferedFile::operator<<(int64_t value) {
  SString text;
  text.SetInteger(value, 0, 10);
  return *this << text;
}

SBufferedFile& SBufferedFile::operator<<(double value) {
  SString text;
  text.SetNumber(value, 0);
  return *this << text;
}

// The byte count is dropped; callers that must detect the end of the input use ReadLine.
SBufferedFile& SBufferedFile::operator>>(SString& line) {
  ReadLine(line);
  return *this;
}

uint32_t SBufferedFile::ReadLine(SString& line) { return ReadLineUpTo(line, kMaxLineBytes); }

namespace {

// The byte count of the character starting at p (at least 1), for finding
// where a line may stop without cutting one in two.
uint32_t CharacterLength(int32_t encoding, const unsigned char* p, uint32_t left) {
  uint32_t length = 1;
  switch (encoding) {
    case encodingShiftJIS:
      // The gap from 0xA0 to 0xDF is left out because half-width katakana there take one byte.
      length = (p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC) ? 2 : 1;
      break;
    case encodingEUCJP:  // as the decoder pairs them: a high byte and the next
      length = p[0] >= 0x80 && left >= 2 && p[1] ? 2 : 1;
      break;
    case encodingUTF16:
      // The high byte comes second (little-endian): 3D D8 00 DE is a surrogate pair and stays
      // together as 4 bytes.
      length = left >= 4 && (p[1] & 0xFC) == 0xD8 && (p[3] & 0xFC) == 0xDC ? 4 : 2;
      break;
    case encodingISO2022JP:
      length = p[0] == 0x1B ? 3 : 1;
      break;
    default:  // UTF-8: a lead byte and its continuation bytes
      while (length < 4 && length < left && (p[length] & 0xC0) == 0x80) ++length;
      break;
  }
  // Capped at what is left, so a scan lands exactly on the end of the data even when a character
  // is incomplete.
  return length < left ? length : left;
}

}  // namespace

// Takes bytes from the buffer itself rather than through Read, so a 0x1A doesn't end a line and
// whatever follows the break stays buffered.
uint32_t SBufferedFile::ReadLineUpTo(SString& line, uint32_t limit) {
  line.SetString(u"", 0);
  // CharacterLength gives at most 4, so any one character fits within the bound.
  if (limit < 4) limit = 4;
  if (m_nState == bufferPendingOutput) Flush();
  SArray<unsigned char> bytes;
  bool ended = false;
  while (!ended) {
    if (m_nState != bufferReadAhead && !Refill()) break;
    const unsigned char* held = m_buffer + m_nReadPosition;
    uint32_t n = m_nFill - m_nReadPosition;
    if (const void* lf = memchr(held, 0x0A, n)) {
      n = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - held) + 1;
      ended = true;
    }
    // old stays below limit + kBufferSize + 4 (see below), so this cannot wrap.
    const uint32_t old = bytes.GetLength();
    bytes.SetLength(old + n);
    memcpy(bytes.GetData() + old, held, n);
    if (old + n > limit) {
      // The line stops at the last character start within the bound (after
      // this chunk's start), else at the first one after it; the rest comes
      // back as the next line. A chunk holding no start is taken whole.
      const unsigned char* data = bytes.GetData();
      uint32_t below = 0, above = 0;
      // The walk starts at the line's first byte because a trail byte can look like a lead byte.
      // Only stops in this chunk count, since earlier chunks have left the buffer; 0 is excluded
      // because an empty result means end of input. With limit 4 and UTF-8 bytes 61 62 E3 81 82
      // 63, the starts are 1, 2 and 5, so the line stops at 2.
      for (uint32_t at = 0; at <= old + n;) {
        if (at > old || (at == old && old)) {
          if (at <= limit) below = at;
          else if (!above) above = at;
        }
        if (at == old + n) break;
        at += CharacterLength(m_nTextEncoding, data + at, old + n - at);
      }
      const uint32_t stop = below ? below : above;
      if (stop) {
        n = stop - old;
        bytes.SetLength(stop);
        ended = true;
      }
    }
    m_nReadPosition += n;
    if (m_nReadPosition >= m_nFill) Flush();
  }
  uint32_t count = bytes.GetLength();
  // Decoded in one go, so a character split across two refills is whole again.
  if (count) DecodeText(line, m_nTextEncoding, bytes.GetData(), static_cast<int32_t>(count));
  return count;
}

// --- SSyncBufferedFile ---------------------------------------------------

SSyncBufferedFile::~SSyncBufferedFile() { FlushBuffer(); }

// The lock covers one call. To keep several calls together, hold GetLock() around them; being
// recursive, it can be taken again inside.
int32_t SSyncBufferedFile::Flush() {
  SCriticalSection::AutoLock lock(&m_cs);
  return FlushBuffer();
}

uint32_t SSyncBufferedFile::Read(void* buffer, uint32_t bytes) {
  SCriticalSection::AutoLock lock(&m_cs);
  return ReadBuffered(buffer, bytes);
}

uint32_t SSyncBufferedFile::Write(const void* data, uint32_t bytes) {
  SCriticalSection::AutoLock lock(&m_cs);
  return WriteBuffered(data, bytes);
}

}  // namespace MSystem

namespace MirelGL {
MSystem::SSyncBufferedFile cout;
MSystem::SSyncBufferedFile cin;
}  // namespace MirelGL
