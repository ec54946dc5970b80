/*
 * Converts between the Shift-JIS bytes of callers and the UTF-8 of the descriptor, on top of
 * SFile's raw reads and writes. Either direction may cut a character in two, so each keeps the
 * unfinished bytes in a member until the next call. Input passes from the UTF-8 tail to the
 * pending text and then to the delivered text, from which Seek can put it back.
 */
#include "common/mirelgl/mgl_console_file.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace MirelGL {

SFILE_IMPLEMENT_NAMED_CLASS(MGLConsoleFile, "MirelGL::MGLConsoleFile")

namespace {

constexpr size_t kReadChunk = 4096;

// End of the whole Shift-JIS characters of text: a lead byte pairs with the
// byte after it unless that is a NUL (as the code-page converter pairs
// them), so a lone lead byte at the very end is the only one cut off.
size_t CompleteSjisLength(const std::string& text) {
  // The scan has to start at the front, because a trail byte can have the value of a lead byte:
  // 0x83 0x83 is one whole character, although its last byte alone looks like a cut one.
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!platform::IsAnsiLeadByte(c)) {
      ++i;
    } else if (i + 1 == text.size()) {
      return i;
    } else {
      i += text[i + 1] != 0 ? 2 : 1;
    }
  }
  return i;
}

// Bytes at the end of text that begin a UTF-8 sequence not yet complete.
size_t IncompleteUtf8Tail(const std::string& text) {
  size_t n = text.size();
  // Three bytes back is enough, since the longest unfinished sequence is a four-byte one lacking
  // its last byte.
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    unsigned char c = static_cast<unsigned char>(text[n - k]);
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // For a text ending in E3 81, k is 2 and need is 3, so 2 bytes are held back; with a third
      // byte present the result is 0.
      return need > k ? k : 0;
    }
  }
  return 0;
}

}  // namespace

MGLConsoleFile::~MGLConsoleFile() { Close(); }

void MGLConsoleFile::ResetState() {
  m_nCarried = -1;
  m_strPending.clear();
  m_strUtf8Tail.clear();
  m_strDelivered.clear();
}

int32_t MGLConsoleFile::Open(const char16_t* name, uint32_t flags) {
  // Closing first sends a carried byte to the old descriptor before the new one replaces it.
  Close();
  return SFile::Open(name, flags);
}

void MGLConsoleFile::Close() {
  if (m_nCarried >= 0) {
    char lone = static_cast<char>(m_nCarried);
    WriteAll(platform::AnsiToUtf8(&lone, 1));
  }
  ResetState();
  SFile::Close();
}

MSystem::SFileInterface* MGLConsoleFile::Duplicate() {
  auto* copy = new MGLConsoleFile;
  // Calls the base Open on a fresh object, so the copy shares no carried or pending bytes. The
  // caller owns the result.
  if (copy->SFile::Open(GetFileName().GetString(), GetOpenFlags()) != 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

uint64_t MGLConsoleFile::Seek(int64_t distance, int32_t method) {
  if (method == 1 && distance < 0 && static_cast<uint64_t>(-distance) <= m_strDelivered.size()) {
    size_t back = static_cast<size_t>(-distance);
    // Puts the bytes back in front of the pending text, so the next Read returns them again in
    // order.
    m_strPending.insert(0, m_strDelivered, m_strDelivered.size() - back, back);
    m_strDelivered.resize(m_strDelivered.size() - back);
  }
  return 0;
}

size_t MGLConsoleFile::WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    size_t part = std::min<size_t>(text.size() - done, UINT32_MAX);
    uint32_t n = SFile::Write(text.data() + done, static_cast<uint32_t>(part));
    if (n == 0) break;
    done += n;
  }
  return done;
}

uint32_t MGLConsoleFile::Write(const void* data, uint32_t bytes) {
  if (!bytes || !data) return 0;
  std::string sjis;
  sjis.reserve(bytes + 1);
  const bool hadCarry = m_nCarried >= 0;
  if (hadCarry) sjis.push_back(static_cast<char>(m_nCarried));
  sjis.append(static_cast<const char*>(data), bytes);
  m_nCarried = -1;
  size_t complete = CompleteSjisLength(sjis);
  std::string utf8 = platform::AnsiToUtf8(sjis.data(), complete);
  size_t sent = WriteAll(utf8);
  if (sent == utf8.size()) {
    if (complete < sjis.size()) m_nCarried = static_cast<unsigned char>(sjis[complete]);
    return bytes;
  }
  // The descriptor took less: count the characters whose bytes went out.
  size_t source = 0;
  size_t output = 0;
  while (source < complete) {
    size_t length = platform::IsAnsiLeadByte(static_cast<unsigned char>(sjis[source])) && source + 1 < complete &&
                            sjis[source + 1] != 0
                        ? 2
                        : 1;
    output += platform::AnsiToUtf8(sjis.data() + source, length).size();
    if (output > sent) break;
    source += length;
  }
  // The carried byte was already reported by the write that brought it. If one two-byte character
  // went out, source is 2 and the result is 1.
  if (hadCarry) source = source > 0 ? source - 1 : 0;
  return static_cast<uint32_t>(source);
}

uint32_t MGLConsoleFile::Read(void* buffer, uint32_t bytes) {
  if (!bytes || !buffer) return 0;
  // Loops because a chunk may hold nothing but the start of a character; returning 0 then would
  // look like the end of input.
  while (m_strPending.empty()) {
    char chunk[kReadChunk];
    uint32_t got = SFile::Read(chunk, sizeof(chunk));
    if (got == 0) {
      if (m_strUtf8Tail.empty()) break;
      // The input ended inside a character.
      m_strPending = platform::Utf8ToAnsi(m_strUtf8Tail.data(), m_strUtf8Tail.size());
      m_strUtf8Tail.clear();
      continue;
    }
    std::string utf8 = std::move(m_strUtf8Tail);
    m_strUtf8Tail.clear();
    utf8.append(chunk, std::min<uint32_t>(got, sizeof(chunk)));
    size_t keep = IncompleteUtf8Tail(utf8);
    m_strPending = platform::Utf8ToAnsi(utf8.data(), utf8.size() - keep);
    m_strUtf8Tail.assign(utf8, utf8.size() - keep, keep);
  }
  size_t take = std::min<size_t>(bytes, m_strPending.size());
  std::memcpy(buffer, m_strPending.data(), take);
  m_strDelivered.assign(m_strPending, 0, take);
  m_strPending.erase(0, take);
  return static_cast<uint32_t>(take);
}

}  // namespace MirelGL
