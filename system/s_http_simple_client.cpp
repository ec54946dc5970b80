#include "system/s_http_simple_client.h"

#include "system/s_text_encoding.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SHttpSimpleClient, "MSystem::SHttpSimpleClient")

bool ParseHttpNumber(const SString& text, uint32_t radix, uint64_t* value) {
  uint64_t result = 0;
  bool digits = false;
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    char16_t c = text.GetCharAt(i);
    if (c <= 32) continue;
    int32_t digit = SString::HexDigitValue(c);
    if (digit < 0 || static_cast<uint32_t>(digit) >= radix) return false;
    if (result > (~uint64_t{0} - static_cast<uint64_t>(digit)) / radix) return false;
    result = result * radix + static_cast<uint64_t>(digit);
    digits = true;
  }
  if (!digits) return false;
  *value = result;
  return true;
}

namespace {

void LowerAscii(SString& text) {
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    char16_t c = text.GetCharAt(i);
    if (c >= u'A' && c <= u'Z') text.SetCharAt(i, static_cast<char16_t>(c + 32));
  }
}

void TrimSpace(SString& text) {
  uint32_t n = text.GetTextLength(), begin = 0;
  while (n > 0 && text.GetCharAt(n - 1) <= 32) --n;
  while (begin < n && text.GetCharAt(begin) <= 32) ++begin;
  text = text.Middle(begin, static_cast<int32_t>(n - begin));
}

}  // namespace

SFileInterface* SHttpSimpleClient::Duplicate() { return new SHttpSimpleClient; }

// ---------------------------------------------------------------- request

int32_t SHttpSimpleClient::SetRequest(const char16_t* url, const char16_t* verb) {
  m_strVerb = verb ? verb : u"";
  if (SplitURL(url, m_strScheme, m_strHost, m_strPort, m_strUser, m_strPassword, m_strPath)) return 1;
  return m_strScheme.CompareNoCase(u"http") == 0 ? 0 : 1;
}

int32_t SHttpSimpleClient::SetSendData(const void* bytes, int32_t count) {
  SString line;
  if (PrepareSendData(m_strVerb, m_body, bytes, count, line) != 0) return 1;
  return AddHeader(line.GetString());
}

int32_t SHttpSimpleClient::AddHeader(const char16_t* line) { return StoreHeader(m_requestHeaders, line); }

int32_t SHttpSimpleClient::Connect(uint32_t) {
  m_nStatus = -1;
  if (int32_t result = m_socket.Create(0, 0, 0, nullptr)) return result;
  uint64_t port = 80;
  if (!m_strPort.IsEmpty() && !ParseHttpNumber(m_strPort, 10, &port)) port = 80;
  if (port > 0xFFFF) return 1;
  return m_socket.Connect(m_strHost.GetString(), static_cast<uint16_t>(port));
}

int32_t SHttpSimpleClient::ReadTextLine(SString& text) {
  SArray<unsigned char> bytes;
  uint32_t n = m_socket.ReadLine(bytes);
  const unsigned char* data = bytes.GetData();
  uint32_t skip = n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  text.SetUTF8(reinterpret_cast<const char*>(data) + skip, static_cast<int32_t>(n - skip));
  if (n && data[n - 1] == '\n') return 0;
  return n >= m_socket.GetLineLimit() ? 2 : 1;
}

int32_t SHttpSimpleClient::SendRequest() {
  // Host, then the head as one UTF-8 text.
  SString host(u"Host: ");
  host += m_strHost;
  if (!m_strPort.IsEmpty()) {
    host += u":";
    host += m_strPort;
  }
  if (int32_t result = AddHeader(host.GetString())) return result;
  SString head(m_strVerb);
  head += u" ";
  head += m_strPath;
  head += u" HTTP/1.1\r\n";
  for (uint32_t i = 0; i < m_requestHeaders.GetLength(); ++i) {
    const SString* line = m_requestHeaders.GetValueAt(i);
    if (!line) continue;
    head += *line;
    if (line->GetCharFromEnd(0) != u'\n') head += u"\r\n";
  }
  m_requestHeaders.RemoveAll();
  head += u"\r\n";
  SArray<unsigned char> bytes;
  EncodeText(bytes, encodingUTF8, head.GetString(), static_cast<int32_t>(head.GetTextLength()));
  bool written = m_socket.Write(bytes.GetData(), bytes.GetLength()) == bytes.GetLength();
  if (m_strVerb.CompareNoCase(u"POST") == 0 && m_body.GetLength()) {
    written = written && m_socket.Write(m_body.GetData(), m_body.GetLength()) == m_body.GetLength();
    m_body.FreeStorage();
  }
  if (!written) return 1;

  // Status line: any HTTP/1.x, letters in any case.
  SString line;
  if (ReadTextLine(line) == 2 || line.IsEmpty()) return 1;
  if (line.GetTextLength() < 9 || SString::CompareTextPrefixNoCase(line.GetString(), u"HTTP/1.") != 0 ||
      line.GetCharAt(7) < u'0' || line.GetCharAt(7) > u'9')
    return 1;
  SString code = line.Middle(8);
  TrimSpace(code);
  int32_t space = code.Find(u' ');
  if (space >= 0) code = code.Left(static_cast<uint32_t>(space));
  uint64_t status = 0;
  if (!ParseHttpNumber(code, 10, &status) || status > 999) return 1;
  m_nStatus = static_cast<int32_t>(status);

  m_responseHeaders.RemoveAll();
  bool failed = false;
  // Header lines past the cap fail the head, as the server drops them; the
  // blank line that ends the head is none of them.
  for (uint32_t count = 0;; ++count) {
    int32_t read = ReadTextLine(line);
    if (read == 2) {
      failed = true;
      break;
    }
    TrimSpace(line);  // leading spaces never start a name we keep
    if (line.IsEmpty()) break;
    if (count == Limits::kMaxHttpHeadLines) {
      failed = true;
      break;
    }
    int32_t colon = line.Find(u':');
    if (colon >= 0) {
      SString name = line.Left(static_cast<uint32_t>(colon));
      SString* value = new SString(line.Middle(static_cast<uint32_t>(colon) + 1));
      TrimSpace(*value);
      LowerAscii(name);
      m_responseHeaders.SetAt(name.GetString(), value);
    }
    if (read == 1) break;  // the connection ended inside the head
  }

  m_chunkQueue.Clear();
  m_bChunked = false;
  m_bBodyEnded = false;
  m_nChunkLeft = 0;
  if (failed) return 1;
  const SString* coding = FindResponseHeader(u"transfer-encoding");
  if (coding && coding->CompareNoCase(u"chunked") == 0) {
    m_bChunked = true;
    ReadChunk();
  }
  switch (m_nStatus / 100) {
    case 1: return resultContinuing;
    case 2:
    case 3: return 0;
    case 4: return resultInvalidRequest;
    default: return 1;
  }
}

// ---------------------------------------------------------------- body

void SHttpSimpleClient::ReadChunk() {
  SString line;
  int32_t read = ReadTextLine(line);
  uint64_t size = 0;
  if (read != 0 || !ParseHttpNumber(line, 16, &size) || size == 0) {
    m_bBodyEnded = true;  // a chunk extension counts as an invalid size
    return;
  }
  m_nChunkLeft = size;
  ReadChunkPiece();
}

void SHttpSimpleClient::ReadChunkPiece() {
  uint32_t piece = m_nChunkLeft < kChunkPiece ? static_cast<uint32_t>(m_nChunkLeft) : kChunkPiece;
  unsigned char* area = m_chunkQueue.PutBuffer(piece);
  uint32_t got = area ? m_socket.Read(area, piece) : 0;
  m_chunkQueue.CommitBuffer(got);
  m_nChunkLeft -= got;
  if (got < piece) {
    m_nChunkLeft = 0;
    m_bBodyEnded = true;  // the connection ended inside the chunk
    return;
  }
  if (m_nChunkLeft == 0) {
    SArray<unsigned char> crlf;
    m_socket.ReadLine(crlf);
  }
}

uint32_t SHttpSimpleClient::Read(void* buffer, uint32_t bytes) {
  if (!m_bChunked) {
    // Bytes a line read took ahead come back alone: a receive after them
    // would wait on a peer that keeps the connection open.
    uint32_t queued = m_socket.GetQueuedBytes();
    return m_socket.Receive(buffer, queued && queued < bytes ? queued : bytes);
  }
  if (m_chunkQueue.GetQueuedBytes() == 0 && !m_bBodyEnded) {
    if (m_nChunkLeft) ReadChunkPiece();
    else ReadChunk();
  }
  return m_chunkQueue.Read(buffer, bytes);
}

uint32_t SHttpSimpleClient::Write(const void* data, uint32_t bytes) { return m_socket.Send(data, bytes); }

// ---------------------------------------------------------------- queries

const SString* SHttpSimpleClient::FindResponseHeader(const char16_t* name) const {
  SString key(name ? name : u"");
  LowerAscii(key);
  return m_responseHeaders.Find(key.GetString());
}

int32_t SHttpSimpleClient::QueryStatusCode(int32_t& status) {
  status = m_nStatus;
  return m_nStatus == -1 ? 1 : 0;
}

int32_t SHttpSimpleClient::QueryContentLength(uint64_t& length) {
  const SString* value = FindResponseHeader(u"Content-Length");
  if (!value) return 1;
  uint64_t parsed = 0;
  bool ok = ParseHttpNumber(*value, 10, &parsed);
  length = parsed;
  return ok ? 0 : 1;
}

int32_t SHttpSimpleClient::QueryHeader(SString& value, const char16_t* name) {
  const SString* found = FindResponseHeader(name);
  if (!found) return 1;
  value = *found;
  return 0;
}

int32_t SHttpSimpleClient::QueryContentType(SString& type) { return QueryHeader(type, u"Content-Type"); }

int32_t SHttpSimpleClient::QueryContentTransferEncoding(SString& encoding) {
  return QueryHeader(encoding, u"Content-Transfer-Encoding");
}

int32_t SHttpSimpleClient::QueryContentDate(SDateTime& date) {
  const SString* value = FindResponseHeader(u"Date");
  return value ? ParseHTTPDate(date, value->GetString()) : 1;
}

int32_t SHttpSimpleClient::QueryContentLastModified(SDateTime& date) {
  const SString* value = FindResponseHeader(u"Last-Modified");
  return value ? ParseHTTPDate(date, value->GetString()) : 1;
}

}  // namespace MSystem
