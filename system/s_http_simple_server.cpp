#include "system/s_http_simple_server.h"

#include "platform/clock.h"
#include "platform/socket.h"
#include "system/s_string_parser.h"
#include "system/s_text_encoding.h"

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

// The socket handle of a connection, for its receive time-out.
struct SocketAccess : SSocket {
  static platform::SocketHandle Handle(SSocket& socket) { return socket.*(&SocketAccess::m_socket); }
};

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

// One head line as text. 0: a line; 1: the connection ended; 2: the line
// limit or the deadline was passed.
int32_t ReadHeadLine(SSyncSocket* connection, SString& text, uint64_t deadline) {
  uint64_t now = platform::TickCount64();
  if (now >= deadline) return 2;
  uint64_t left = deadline - now;
  platform::SetSocketReceiveTimeout(SocketAccess::Handle(*connection), static_cast<uint32_t>(left ? left : 1));
  SArray<unsigned char> bytes;
  uint32_t n = connection->ReadLine(bytes);
  const unsigned char* data = bytes.GetData();
  uint32_t skip = n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  text.SetUTF8(reinterpret_cast<const char*>(data) + skip, static_cast<int32_t>(n - skip));
  if (n && data[n - 1] == '\n') return 0;
  if (n >= connection->GetLineLimit() || platform::TickCount64() >= deadline) return 2;
  return 1;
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
  if (!m_bRunning) return 1;
  m_stop.SetSignal();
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
      if (m_listener.Accept(connection) == 0) HandleConnection(connection);
      else delete connection;
    }
    result = m_stop.Wait(1);
  }
  return result;
}

void SHttpSimpleServer::HandleConnection(SSyncSocket* connection) {
  uint64_t deadline = platform::TickCount64() + m_nHeadTimeoutMs;
  SString line;
  int32_t read = ReadHeadLine(connection, line, deadline);
  bool dropped = read == 2;
  SString method, path;
  if (!dropped) {
    SStringParser parser(line);
    method = parser.NextWord();
    path = parser.NextWord();
  }
  SObjectArray<SString> headerLines;
  while (!dropped && read == 0) {
    read = ReadHeadLine(connection, line, deadline);
    TrimRight(line);
    if (read == 2 || (!line.IsEmpty() && headerLines.GetLength() == kMaxHeadLines)) {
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
  platform::SetSocketReceiveTimeout(SocketAccess::Handle(*connection), 0);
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
