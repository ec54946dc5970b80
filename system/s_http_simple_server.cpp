#include "system/s_http_simple_server.h"

#include "platform/clock.h"
#include "platform/socket.h"
#include "system/s_string_parser.h"
#include "system/s_text_encoding.h"

#include <atomic>

namespace MSystem {

ZSLRuntimeClass SHttpSimpleServer::m_RuntimeClass = {"MSystem::SHttpSimpleServer", &ZSLObject::m_RuntimeClass,
                                                     nullptr};
const ZSLRuntimeClass* SHttpSimpleServer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SHttpSimpleServer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool SHttpSimpleServer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &SProcedure::m_RuntimeClass;
}
ZSLObject* SHttpSimpleServer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}

namespace {

std::atomic<uint64_t> g_headsTimedOut{0};

// How often a head read looks at the stop event: Stop waits no longer.
constexpr uint64_t kStopCheckMs = 50;

void TrimRight(SString& text) {
  uint32_t n = text.GetTextLength();
  while (n > 0 && text.GetCharAt(n - 1) <= 32) --n;
  if (n < text.GetTextLength()) text = text.Left(n);
}

void WriteText(SSyncSocket* connection, const SString& text) {
  SArray<unsigned char> bytes;
  EncodeText(bytes, encodingUTF8, text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  if (bytes.GetLength()) connection->Write(bytes.GetData(), bytes.GetLength());
}

// One head line as text. The head deadline bounds every wait, however the
// client spaces its bytes, and a signalled stop event ends the read. 0: a
// line; 1: the connection ended; 2: the line limit, the deadline or the stop
// came first.
int32_t ReadHeadLine(SSyncSocket* connection, SString& text, uint64_t deadline, SSignalEvent& stop) {
  const uint32_t limit = connection->GetLineLimit();
  SArray<unsigned char> bytes;
  uint32_t total = 0;
  int32_t result = 2;
  for (;;) {
    if (total && bytes[total - 1] == '\n') {
      result = 0;
      break;
    }
    if (total >= limit) break;
    if (connection->IsDisconnected()) {
      result = 1;
      break;
    }
    const uint64_t now = platform::TickCount64();
    if (now >= deadline) {
      g_headsTimedOut.fetch_add(1);
      break;
    }
    if (stop.Wait(0) == 0) break;
    const uint32_t room = limit - total < SSyncSocket::kLinePiece ? limit - total : SSyncSocket::kLinePiece;
    bytes.SetLength(total + room);
    const uint64_t wait = deadline - now < kStopCheckMs ? deadline - now : kStopCheckMs;
    total += connection->ReceiveLineWithin(bytes.GetData() + total, room, wait);
    bytes.SetLength(total);
  }
  const unsigned char* data = bytes.GetData();
  uint32_t skip = total >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  text.SetUTF8(reinterpret_cast<const char*>(data) + skip, static_cast<int32_t>(total - skip));
  return result;
}

}  // namespace

// ---------------------------------------------------------------- response

void SHttpSimpleServer::Response::AddHeaderLine(const char16_t* text) { lines.Add(new SString(text ? text : u"")); }

void SHttpSimpleServer::Response::SetContentLength(const char16_t* value) {
  SHttpSimpleServer::SetContentLength(lines, value);
}

void SHttpSimpleServer::SetContentLength(SObjectArray<SString>& lines, const char16_t* value) {
  SString line(u"Content-Length: ");
  line += value ? value : u"";
  for (uint32_t i = 0; i < lines.GetLength(); ++i) {
    SString* existing = lines.GetAt(i);
    if (existing && existing->ComparePrefix(u"Content-Length:") == 0) {
      lines.SetAt(i, new SString(line));
      return;
    }
  }
  lines.Add(new SString(line));
}

const char16_t* SHttpSimpleServer::FindHeaderValue(const SObjectArray<SString>& lines, const char16_t* name) {
  if (!name) return nullptr;
  uint32_t n = SString::GetTextLength(name);
  for (uint32_t i = 0; i < lines.GetLength(); ++i) {
    const SString* line = lines.GetAt(i);
    if (!line || line->GetTextLength() <= n || line->GetCharAt(n) != u':') continue;
    if (SString::CompareTextPrefix(line->GetString(), name) != 0) continue;
    const char16_t* value = line->GetString() + n + 1;
    while (*value == u' ') ++value;
    return value;
  }
  return nullptr;
}

void SHttpSimpleServer::WriteResponse(SSyncSocket* connection, Response& response) {
  SString head(u"HTTP/1.1 ");
  head += SString(static_cast<int64_t>(response.status), 0, 10);
  head += u" OK\n";
  response.SetContentLength(SString(static_cast<int64_t>(response.body.GetLength()), 0, 10).GetString());
  for (uint32_t i = 0; i < response.lines.GetLength(); ++i) {
    SString* line = response.lines.GetAt(i);
    if (!line) continue;
    TrimRight(*line);
    head += *line;
    head += u"\n";
  }
  head += u"\n";
  WriteText(connection, head);
  if (response.body.GetLength()) connection->Write(response.body.GetData(), response.body.GetLength());
}

// ---------------------------------------------------------------- server

SHttpSimpleServer::~SHttpSimpleServer() {
  if (m_bRunning) Stop();
}

int32_t SHttpSimpleServer::Start(uint32_t port, const char16_t* address) {
  SCriticalSection::AutoLock control(&m_csControl);
  if (m_bRunning || port > 0xFFFF) return 1;
  if (m_listener.Create(static_cast<uint16_t>(port), 0, 0, address) != 0 || m_listener.Listen(kBacklog) != 0) {
    m_listener.Close();
    return 1;
  }
  m_stop.Close();
  if (m_stop.Create(0) != 0) {
    m_listener.Close();
    return 1;
  }
  m_thread.Close();
  if (m_thread.BeginThread(this) != 0) {
    m_listener.Close();
    return 1;
  }
  m_bRunning = true;
  return 0;
}

int32_t SHttpSimpleServer::Stop() {
  SCriticalSection::AutoLock control(&m_csControl);
  if (!m_bRunning) return 1;
  m_stop.SetSignal();
  {
    // A connection taken after this sees the stop event before reading.
    SCriticalSection::AutoLock lock(&m_csServing);
    if (m_hServing != platform::kNoSocket) platform::ShutdownSocket(m_hServing);
  }
  m_thread.Wait(-1);
  m_stop.Close();
  m_thread.Close();
  m_listener.Close();
  m_bRunning = false;
  return 0;
}

int32_t SHttpSimpleServer::Run() {
  int32_t result = m_stop.Wait(1);
  while (result == 4) {
    if (m_listener.Poll(SSocket::pollReadable, 10) & SSocket::pollReadable) {
      SSyncSocket* connection = new SSyncSocket;
      if (m_listener.Accept(connection) == 0) {
        {
          SCriticalSection::AutoLock lock(&m_csServing);
          m_hServing = platform::DuplicateSocket(connection->GetHandle());
        }
        HandleConnection(connection);
        SCriticalSection::AutoLock lock(&m_csServing);
        platform::CloseSocket(m_hServing);
        m_hServing = platform::kNoSocket;
      } else {
        delete connection;
      }
    }
    result = m_stop.Wait(1);
  }
  return result;
}

uint64_t SHttpSimpleServer::HeadsTimedOutForTests() { return g_headsTimedOut.load(); }

void SHttpSimpleServer::HandleConnection(SSyncSocket* connection) {
  // One deadline for the whole head, all lines together.
  uint64_t deadline = platform::TickCount64() + m_nHeadTimeoutMs;
  SString line;
  int32_t read = ReadHeadLine(connection, line, deadline, m_stop);
  bool dropped = read == 2;
  SString method, path;
  if (!dropped) {
    SStringParser parser(line);
    method = parser.NextWord();
    path = parser.NextWord();
  }
  SObjectArray<SString> headerLines;
  while (!dropped && read == 0) {
    read = ReadHeadLine(connection, line, deadline, m_stop);
    TrimRight(line);
    if (read == 2 || (!line.IsEmpty() && headerLines.GetLength() == Limits::kMaxHttpHeadLines)) {
      dropped = true;
      break;
    }
    if (line.IsEmpty()) break;
    headerLines.Add(new SString(line));
  }
  if (dropped) {
    connection->Close();
    delete connection;
    return;
  }
  OnRequest(connection, method, path, headerLines);
}

void SHttpSimpleServer::OnRequest(SSyncSocket* connection, const SString& method, const SString& path,
                                  SObjectArray<SString>& headerLines) {
  Response* response = CreateResponse(connection, method, path, headerLines);
  if (response) WriteResponse(connection, *response);
  connection->Close();
  delete response;
  delete connection;
}

SHttpSimpleServer::Response* SHttpSimpleServer::CreateResponse(SSyncSocket*, const SString&, const SString&,
                                                               SObjectArray<SString>&) {
  Response* response = new Response;
  response->SetDefaultContentType();
  return response;
}

}  // namespace MSystem
