#include "common/mirelglx/extra/mgl_streaming_protocol.h"

#include <cstring>

#include "system/mcl_checksum.h"
#include "system/mcl_md5.h"
#include "system/mcl_randomizer.h"
#include "system/s_smart_buffer.h"
#include "system/s_usage_matcher.h"
#include "zsl/e_base64.h"
#include "zsl/zsl_codepage.h"

namespace MirelGL {

using MSystem::SArray;
using MSystem::SString;
using MSystem::SXMLDocument;

const char kStreamHello[] = "100 hello ";
const char kStreamConnected[] = "100 connected TCP.";
const char kStreamLoginError[] = "900 error";
const char kStreamBye[] = "999 bye";

namespace {

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

const MGLStreamReply kReplies[] = {
    {u"begin_sound", "100 successed to begin sound.", "900 failed to begin sound."},
    {u"end_sound", "100 successed to end sound.", "900 failed to end sound."},
    {u"begin_video", "100 successed to begin video.", "900 failed to begin video."},
    {u"end_video", "100 successed to end video.", "900 failed to end video."},
    {u"update_video_param", "100 successed to update video param.", nullptr},
    {u"update_video_dct", "100 successed to update DCT param.", "900 failed to update DCT param."},
    {u"video_scale", "100 successed to update video scale.", nullptr},
    {u"query_window_list", "100 return window list.", nullptr},
    {u"select_window", "100 successed.", "900 failed."},
};

// Parameter defaults of the command lines; absent keys not listed here
// take the caller's default.
struct ParamDefault {
  const char16_t* command;
  const char16_t* key;
  int64_t value;
};
const ParamDefault kDefaults[] = {
    {u"begin_sound", u"freq", 22050}, {u"begin_sound", u"ch", 2},     {u"begin_sound", u"rate", 40000},
    {u"begin_sound", u"buf", 1024},   {u"mouse_event", u"delta", 0},
};

bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Bytes of a UTF-8 rendering of a UTF-16 text, each unit on its own.
void ToUTF8(const char16_t* text, int32_t n, SArray<unsigned char>& out) {
  int32_t bytes = zslConvertWideToUTF8(text, n, nullptr, 0);
  out.SetLength(uint32_t(bytes > 0 ? bytes : 0));
  if (bytes > 0) zslConvertWideToUTF8(text, n, reinterpret_cast<char*>(out.GetData()), bytes);
}

}  // namespace

const MGLStreamReply* mglFindStreamReply(const char16_t* command) {
  if (!command) return nullptr;
  for (const MGLStreamReply& r : kReplies) {
    if (Equal(r.command, command)) return &r;
  }
  return nullptr;
}

int32_t mglStreamReplyResult(const char* line, bool complete) {
  if (!line || !complete) return 4;
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return 3;
  int64_t code = 0;
  for (; *p >= '0' && *p <= '9' && code < 100000; ++p) code = code * 10 + (*p - '0');
  if (negative) code = -code;
  return code == 100 ? 0 : code == 900 ? 1 : 3;
}

void mglWriteStreamMediaHeader(uint8_t out[kStreamMediaHeaderBytes], uint32_t kind, const void* payload,
                               uint32_t n, uint64_t sequence) {
  Put32(out, kind);
  Put32(out + 4, n);
  Put32(out + 8, kind == streamPacketAck && n == 0 ? 0 : MirelCL::CRC32Context::Compute(payload, n));
  Put32(out + 12, 0);
  Put64(out + 16, sequence);
}

void mglBuildStreamMediaPacket(SArray<unsigned char>& packet, uint32_t kind, const void* payload, uint32_t n,
                               uint64_t sequence) {
  packet.SetLength(kStreamMediaHeaderBytes + n);
  mglWriteStreamMediaHeader(packet.GetData(), kind, payload, n, sequence);
  if (n) std::memcpy(packet.GetData() + kStreamMediaHeaderBytes, payload, n);
}

bool mglParseStreamMediaPacket(const void* data, size_t size, MGLStreamMediaHeader& header,
                               const uint8_t** payload, bool checkCRC) {
  if (!data || size < kStreamMediaHeaderBytes) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  header.kind = Get32(p);
  header.length = Get32(p + 4);
  header.crc = Get32(p + 8);
  header.reserved = Get32(p + 12);
  header.sequence = Get64(p + 16);
  if (size - kStreamMediaHeaderBytes != header.length) return false;
  // The acknowledgement is all zero, its CRC field included.
  if (checkCRC && !(header.length == 0 && header.crc == 0) &&
      MirelCL::CRC32Context::Compute(p + kStreamMediaHeaderBytes, header.length) != header.crc) {
    return false;
  }
  if (payload) *payload = p + kStreamMediaHeaderBytes;
  return true;
}

void mglWriteStreamCursor(uint8_t out[kStreamCursorHeaderBytes], const MGLStreamCursor& c) {
  Put32(out, uint32_t(c.x));
  Put32(out + 4, uint32_t(c.y));
  Put32(out + 8, c.flags);
  Put32(out + 12, c.handle);
  Put32(out + 16, c.width);
  Put32(out + 20, c.height);
  Put32(out + 24, uint32_t(c.hotX));
  Put32(out + 28, uint32_t(c.hotY));
}

bool mglReadStreamCursor(const uint8_t* payload, size_t n, MGLStreamCursor& c, const uint8_t** image) {
  if (!payload || n < kStreamCursorHeaderBytes) return false;
  c.x = int32_t(Get32(payload));
  c.y = int32_t(Get32(payload + 4));
  c.flags = Get32(payload + 8);
  c.handle = Get32(payload + 12);
  c.width = Get32(payload + 16);
  c.height = Get32(payload + 20);
  c.hotX = int32_t(Get32(payload + 24));
  c.hotY = int32_t(Get32(payload + 28));
  if (image) *image = nullptr;
  if (c.flags & kStreamCursorImage) {
    uint64_t bytes = uint64_t(c.width) * c.height * 4;
    if (bytes > n - kStreamCursorHeaderBytes) return false;
    if (image) *image = payload + kStreamCursorHeaderBytes;
  }
  return true;
}

void mglWriteStreamSoundBlock(uint8_t out[kStreamSoundBlockBytes], const MGLStreamSoundBlock& block) {
  out[0] = block.kind;
  out[1] = block.flags;
  out[2] = out[3] = 0;
  Put32(out + 4, block.frames);
}

bool mglReadStreamSoundBlock(const uint8_t* payload, size_t n, MGLStreamSoundBlock& block, size_t* dataOffset) {
  if (!payload || n < kStreamSoundBlockBytes) return false;
  block.kind = payload[0];
  block.flags = payload[1];
  block.frames = Get32(payload + 4);
  size_t offset = kStreamSoundBlockBytes;
  if (block.flags & kStreamSoundLeadBlock) {
    if (n < kStreamSoundBlockBytes + kStreamSoundInfoBytes) return false;
    offset += kStreamSoundInfoBytes;
  }
  if (dataOffset) *dataOffset = offset;
  return true;
}

bool mglBuildStreamCommandDatagram(SArray<unsigned char>& datagram, SXMLDocument& document) {
  MSystem::SSmartBuffer buffer;
  int32_t failed = document.WriteDocument(static_cast<MSystem::SOutputStream*>(&buffer));
  uint64_t m = buffer.GetLength();
  if (failed || m > 0xFFFFFFFFu - kStreamCommandHeaderBytes) return false;
  datagram.SetLength(uint32_t(kStreamCommandHeaderBytes + m));
  buffer.Seek(0, 0);
  uint8_t* p = datagram.GetData();
  if (buffer.Read(p + kStreamCommandHeaderBytes, uint32_t(m)) != m) return false;
  Put32(p, uint32_t(m));
  Put32(p + 4, MirelCL::CRC32Context::Compute(p + kStreamCommandHeaderBytes, uint32_t(m)));
  return true;
}

namespace {

void BuildOneCommand(SArray<unsigned char>& datagram, const char16_t* element, const char16_t* attribute,
                     const char16_t* value) {
  SXMLDocument document;
  SXMLDocument* root = document.GetOrAddElement(u"commands");
  SXMLDocument* child = root->CreateElement();
  child->SetTag(element);
  child->SetAttrString(attribute, value);
  root->AddChild(child);
  if (!mglBuildStreamCommandDatagram(datagram, document)) datagram.SetLength(0);
}

}  // namespace

void mglBuildStreamLoginDatagram(SArray<unsigned char>& datagram, const char16_t* token) {
  BuildOneCommand(datagram, u"login", u"token", token ? token : u"");
}

void mglBuildStreamSentSoundDatagram(SArray<unsigned char>& datagram, uint64_t sequence) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  char16_t digits[17];
  int n = 0;
  char16_t reversed[16];
  do {
    reversed[n++] = kHex[sequence & 15];
    sequence >>= 4;
  } while (sequence);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  digits[n] = 0;
  BuildOneCommand(datagram, u"sent_sound", u"id", digits);
}

bool mglParseStreamCommandDatagram(const void* data, size_t size, SXMLDocument& document) {
  if (!data || size < kStreamCommandHeaderBytes) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t m = Get32(p);
  if (size - kStreamCommandHeaderBytes != m) return false;
  if (MirelCL::CRC32Context::Compute(p + kStreamCommandHeaderBytes, m) != Get32(p + 4)) return false;
  MSystem::SSmartBuffer buffer;
  if (m && buffer.Write(p + kStreamCommandHeaderBytes, m) != m) return false;
  buffer.Seek(0, 0);
  // The reader is tolerant; a tree without the root is what callers skip.
  document.ReadDocument(static_cast<MSystem::SInputStream*>(&buffer), nullptr);
  return true;
}

SXMLDocument* mglStreamCommandsRoot(SXMLDocument& document) {
  return document.GetChildTag(1, u"commands");
}

bool mglParseStreamSoundId(const SString& text, uint64_t* sequence) {
  const char16_t* s = text.GetString();
  uint64_t value = 0;
  int n = 0;
  for (; *s; ++s, ++n) {
    int digit = *s >= u'0' && *s <= u'9' ? *s - u'0' : *s >= u'A' && *s <= u'F' ? *s - u'A' + 10 : -1;
    if (digit < 0 || n >= 16) return false;
    value = value << 4 | uint64_t(digit);
  }
  if (!n) return false;
  if (sequence) *sequence = value;
  return true;
}

void mglMakeStreamNonce(MGLStreamNonce& nonce) {
  MirelCL::MCLRandomizer random;
  random.Randomize();
  for (uint32_t i = 0; i < kStreamNonceBytes; ++i) nonce.bytes[i] = uint8_t(random.Next(256));
  for (uint32_t g = 0; g < kStreamNonceBytes / 3; ++g) {
    zslBase64EncodeGroup(nonce.bytes + 3 * g, 3, nonce.text + 4 * g);
  }
  nonce.text[kStreamNonceTextLength] = 0;
}

bool mglDecodeStreamNonce(const char16_t* text, uint8_t bytes[kStreamNonceBytes]) {
  if (!text) return false;
  for (uint32_t i = 0; i < kStreamNonceTextLength; ++i) {
    if (!text[i]) return false;
  }
  if (text[kStreamNonceTextLength]) return false;
  for (uint32_t g = 0; g < kStreamNonceTextLength / 4; ++g) {
    uint32_t units[4];
    for (int k = 0; k < 4; ++k) units[k] = text[4 * g + k];
    uint32_t group = 0;
    if (zslBase64DecodeGroup(units, &group) != 0) return false;
    bytes[3 * g] = uint8_t(group >> 16);
    bytes[3 * g + 1] = uint8_t(group >> 8);
    bytes[3 * g + 2] = uint8_t(group);
  }
  return true;
}

void mglStreamPassDigest(const char16_t* password, const uint8_t nonce[kStreamNonceBytes],
                         char digest[kStreamDigestTextLength + 1]) {
  SArray<unsigned char> utf8;
  if (password) ToUTF8(password, -1, utf8);
  MirelCL::MD5Context md5;
  // A terminated conversion may count the terminator; hash the text only.
  uint32_t n = utf8.GetLength();
  while (n && utf8.GetData()[n - 1] == 0) --n;
  if (n) md5.Update(utf8.GetData(), n);
  md5.Update(nonce, kStreamNonceBytes);
  md5.Finish();
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t* d = md5.GetDigest();
  for (uint32_t i = 0; i < MirelCL::MD5Context::kDigestBytes; ++i) {
    digest[2 * i] = kHex[d[i] >> 4];
    digest[2 * i + 1] = kHex[d[i] & 15];
  }
  digest[kStreamDigestTextLength] = 0;
  // The password's bytes leave no copy in freed memory.
  if (utf8.GetLength()) {
    volatile unsigned char* wipe = utf8.GetData();
    for (uint32_t i = 0; i < utf8.GetLength(); ++i) wipe[i] = 0;
  }
}

SString mglStreamGreetingLine(const MGLStreamNonce& nonce) {
  SString line(kStreamHello);
  line += nonce.text;
  line.AppendChar(u'\n');
  return line;
}

SString mglStreamPassLine(const char16_t* password, const uint8_t nonce[kStreamNonceBytes]) {
  char digest[kStreamDigestTextLength + 1];
  mglStreamPassDigest(password, nonce, digest);
  SString line("pass ");
  line.AppendMultiByte(digest);
  line.AppendChar(u'\n');
  return line;
}

bool mglCheckStreamPassLine(const char16_t* line, const char16_t* password,
                            const uint8_t nonce[kStreamNonceBytes]) {
  if (!line) return false;
  MSystem::SUsageMatcher::Captures captures;
  if (MSystem::SUsageMatcher::ParsePassCommand(line, captures) != 0 || captures.GetLength() < 1) return false;
  const SString* token = captures.GetAt(0);
  if (!token) return false;
  char expected[kStreamDigestTextLength + 1];
  mglStreamPassDigest(password, nonce, expected);
  const char16_t* given = token->GetString();
  // Constant time over the expected length; a length difference fails too.
  uint32_t difference = SString::GetTextLength(given) != kStreamDigestTextLength;
  for (uint32_t i = 0; i < kStreamDigestTextLength; ++i) {
    char16_t unit = difference ? 0 : given[i];
    difference |= uint32_t(unit ^ char16_t(uint8_t(expected[i])));
  }
  volatile char* wipe = expected;
  for (uint32_t i = 0; i < sizeof(expected); ++i) wipe[i] = 0;
  return difference == 0;
}

void MGLStreamCommandLine::Parse(const char16_t* line) {
  m_command.SetString(u"", 0);
  m_count = 0;
  if (!line) return;
  const char16_t* p = line;
  while (IsBlank(*p)) ++p;
  const char16_t* word = p;
  while (*p && !IsBlank(*p)) ++p;
  m_command.SetString(word, int32_t(p - word));
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    const char16_t* token = p;
    while (*p && !IsBlank(*p)) ++p;
    const char16_t* equals = token;
    while (equals < p && *equals != u'=') ++equals;
    if (equals == p || equals == token || m_count == kMaxParams) continue;
    SString value(equals + 1, int32_t(p - equals - 1));
    bool failed = false;
    int64_t number = value.AsInteger(10, true, &failed);
    if (failed || value.GetLength() == 0) continue;
    m_keys[m_count].SetString(token, int32_t(equals - token));
    m_values[m_count++] = number;
  }
}

bool MGLStreamCommandLine::Is(const char16_t* word) const { return Equal(m_command.GetString(), word); }

bool MGLStreamCommandLine::Has(const char16_t* key) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (Equal(m_keys[i].GetString(), key)) return true;
  }
  return false;
}

int64_t MGLStreamCommandLine::Get(const char16_t* key, int64_t def) const {
  // A key given twice: the last one counts.
  for (uint32_t i = m_count; i-- > 0;) {
    if (Equal(m_keys[i].GetString(), key)) return m_values[i];
  }
  for (const ParamDefault& d : kDefaults) {
    if (Equal(d.key, key) && Is(d.command)) return d.value;
  }
  return def;
}

MGLStreamSoundParams mglStreamSoundParams(const MGLStreamCommandLine& line) {
  MGLStreamSoundParams params;
  params.frequency = int32_t(line.Get(u"freq"));
  params.channels = int32_t(line.Get(u"ch"));
  params.rate = int32_t(line.Get(u"rate"));
  int64_t buffer = line.Get(u"buf");
  params.buffer = buffer < 1 || buffer > INT32_MAX ? 1024 : int32_t(buffer);
  return params;
}

int32_t mglStreamVideoScale(const MGLStreamCommandLine& line) {
  if (!line.Has(u"scale")) return -1;
  int64_t scale = line.Get(u"scale");
  return scale > 1 ? 1 : scale < 0 ? 0 : int32_t(scale);
}

uint32_t mglParseStreamQuantTableLine(const char16_t* line, int32_t table[kStreamQuantTableEntries]) {
  uint32_t n = 0;
  const char16_t* p = line ? line : u"";
  while (n < kStreamQuantTableEntries) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    const char16_t* start = p;
    while (*p && !IsBlank(*p)) ++p;
    SString token(start, int32_t(p - start));
    bool failed = false;
    int64_t value = token.AsInteger(10, true, &failed);
    if (failed) break;
    table[n++] = int32_t(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
  }
  return n;
}

SString mglStreamQuantTableLine(const int32_t table[kStreamQuantTableEntries]) {
  SString line;
  for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) {
    line += SString(int64_t(table[i]), 0, 10);
    line.AppendChar(u' ');
  }
  line.AppendChar(u'\n');
  return line;
}

SString mglStreamDisplayLine(uint32_t number) {
  SString line("Display #");
  line += SString(int64_t(number), 0, 10);
  return line;
}

SString mglStreamWindowLine(const char16_t* title) {
  SString line("Window: ");
  const char16_t* end = title;
  while (*end && *end != u'\n') ++end;
  line.Append(title, uint32_t(end - title));
  return line;
}

SString mglTrimStreamListLine(const char16_t* line) {
  uint32_t n = SString::GetTextLength(line);
  while (n && line[n - 1] <= 32) --n;
  return SString(line, int32_t(n));
}

void mglBuildStreamReceptionReport(SArray<unsigned char>& out, int32_t bytes, int32_t duration,
                                   const uint8_t* bitmap, uint32_t bitmapBytes) {
  char text[96];
  int n = 0;
  auto put = [&](const char* s) {
    while (*s) text[n++] = *s++;
  };
  auto number = [&](int64_t v) {
    char digits[24];
    int k = 0;
    bool negative = v < 0;
    uint64_t u = negative ? uint64_t(-v) : uint64_t(v);
    do digits[k++] = char('0' + u % 10), u /= 10;
    while (u);
    if (negative) text[n++] = '-';
    while (k) text[n++] = digits[--k];
  };
  put("frame_rate bytes=");
  number(bytes);
  put(" duration=");
  number(duration);
  put(" req_iblock=");
  number(bitmap ? bitmapBytes : 0);
  text[n++] = '\n';
  uint32_t extra = bitmap ? bitmapBytes : 0;
  out.SetLength(uint32_t(n) + extra);
  std::memcpy(out.GetData(), text, size_t(n));
  if (extra) std::memcpy(out.GetData() + n, bitmap, extra);
}

}  // namespace MirelGL
