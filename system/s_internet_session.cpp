#include "system/s_internet_session.h"

#include <cstring>
#include <string>

#include "platform/text.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SInternetSession, "MSystem::SInternetSession")
SFILE_IMPLEMENT_NAMED_CLASS(SInternetFile, "MSystem::SInternetFile")

SInternetSession* SInternetSession::m_pisDefault = nullptr;
SInternetSession* SInternetSession::m_pisFirst = nullptr;

namespace {

constexpr const char* kAgent = "Mirel2VM";

bool IsAsciiNoCase(const SString& text, const char16_t* ascii) { return text.CompareNoCase(ascii) == 0; }

}  // namespace

// ---------------------------------------------------------------- texts

bool SInternetSession::IsWidePlatform() { return g_infoPlatform.platform == kWorkstationPlatform; }

std::string SInternetSession::ToPlatformText(const char16_t* text) {
  SString wide(text ? text : u"");
  if (!IsWidePlatform()) {
    SArray<unsigned char> ansi;
    wide.ToMultiByte(ansi);
    wide.SetMultiByte(reinterpret_cast<const char*>(ansi.GetData()), static_cast<int32_t>(ansi.GetLength()));
  }
  return platform::Utf16ToUtf8(wide.GetString(), wide.GetTextLength());
}

void SInternetSession::FromPlatformText(SString& out, const std::string& text) {
  if (IsWidePlatform()) {
    std::u16string wide = platform::Utf8ToUtf16(text.data(), text.size());
    out = SString(wide.c_str(), static_cast<int32_t>(wide.size()));
  } else {
    out.SetMultiByte(text.data(), static_cast<int32_t>(text.size()));
  }
}

// ---------------------------------------------------------------- session

SInternetSession::~SInternetSession() { Close(); }

int32_t SInternetSession::Open() {
  Close();
  m_hRoot = platform::OpenInternetSession(IsWidePlatform() ? kAgent : nullptr);
  return m_hRoot ? 0 : 1;
}

void SInternetSession::Close() {
  {
    SSystemHold lock;
    LeaveList();
  }
  if (m_hRoot) platform::CloseInternetSession(m_hRoot);
  m_hRoot = nullptr;
}

void SInternetSession::LeaveList() {
  if (m_pPrev) m_pPrev->m_pNext = m_pNext;
  else if (m_pisFirst == this) m_pisFirst = m_pNext;
  if (m_pNext) m_pNext->m_pPrev = m_pPrev;
  m_pPrev = m_pNext = nullptr;
}

int32_t SInternetSession::EnableStatusCallback(bool enable) {
  if (!m_hRoot) return 1;
  if (!enable) {
    platform::SetInternetStatusCallback(m_hRoot, nullptr);
    SSystemHold lock;
    LeaveList();
    return 0;
  }
  {
    SSystemHold lock;
    if (!IsLinked()) {
      m_pNext = m_pisFirst;
      if (m_pisFirst) m_pisFirst->m_pPrev = this;
      m_pisFirst = this;
    }
  }
  platform::SetInternetStatusCallback(m_hRoot, &StatusCallback);
  return 0;
}

void SInternetSession::StatusCallback(platform::InternetSession* root, uintptr_t context, uint32_t status,
                                      const void* information, uint32_t length) {
  SInternetSession* found = nullptr;
  {
    SSystemHold lock;
    for (SInternetSession* s = m_pisFirst; s; s = s->m_pNext)
      if (s->m_hRoot == root) {
        found = s;
        break;
      }
  }
  if (found) found->OnStatus(context, status, information, length);
}

void SInternetSession::OnStatus(uintptr_t, uint32_t, const void*, uint32_t) {}

int32_t SInternetSession::QueryOption(uint32_t option, void* buffer, uint32_t& length) {
  uint32_t value = 0;
  if (!m_hRoot || !platform::QueryInternetOption(m_hRoot, option, &value)) return 1;
  if (!buffer || length < sizeof value) {
    length = sizeof value;
    return 1;
  }
  std::memcpy(buffer, &value, sizeof value);
  length = sizeof value;
  return 0;
}

int32_t SInternetSession::SetOption(uint32_t option, const void* buffer, uint32_t length, uint32_t) {
  if (!m_hRoot || !buffer || length < sizeof(uint32_t)) return 1;
  uint32_t value;
  std::memcpy(&value, buffer, sizeof value);
  return platform::SetInternetOption(m_hRoot, option, value) ? 0 : 1;
}

int32_t SInternetSession::SetCookie(const char16_t* url, const char16_t* name, const char16_t* data) {
  if (!url || !data) return 1;
  return platform::SetInternetCookie(ToPlatformText(url).c_str(), ToPlatformText(name).c_str(),
                                     ToPlatformText(data).c_str())
             ? 0
             : 1;
}

int32_t SInternetSession::GetCookie(const char16_t* url, const char16_t* name, SString& cookie) {
  if (!url) return 1;
  std::string text;
  if (!platform::GetInternetCookie(ToPlatformText(url).c_str(), ToPlatformText(name).c_str(), &text)) {
    cookie = u"";
    return 1;
  }
  FromPlatformText(cookie, text);
  return 0;
}

// ---------------------------------------------------------------- file

SInternetFile::~SInternetFile() {
  if (m_hRequest) platform::CloseInternetRequest(m_hRequest);
}

SFileInterface* SInternetFile::Duplicate() { return new SInternetFile; }

int32_t SInternetFile::SetRequest(const char16_t* url, const char16_t* verb) {
  m_strVerb = verb ? verb : u"GET";
  return SplitURL(url, m_strScheme, m_strHost, m_strPort, m_strUser, m_strPassword, m_strPath);
}

int32_t SInternetFile::SetSendData(const void* bytes, int32_t count) {
  SString line;
  if (PrepareSendData(m_strVerb, m_body, bytes, count, line) != 0) return 1;
  return AddHeader(line.GetString());
}

int32_t SInternetFile::AddHeader(const char16_t* line) { return StoreHeader(m_headers, line); }

int32_t SInternetFile::Connect(uint32_t flags) {
  if (m_bConnected) return 1;
  SInternetSession* session = m_pSession ? m_pSession : SInternetSession::GetDefault();
  if (!session || !session->GetHandle()) return 1;
  // Service and port by scheme; the URL's port replaces the default.
  struct SchemePort {
    const char16_t* scheme;
    uint16_t port;
    bool ftp;
  };
  static const SchemePort kSchemes[] = {{u"http", 80, false}, {u"https", 443, false}, {u"ftp", 21, true}};
  uint32_t port = 0;
  m_bFtp = false;
  for (const SchemePort& entry : kSchemes)
    if (IsAsciiNoCase(m_strScheme, entry.scheme)) {
      port = entry.port;
      m_bFtp = entry.ftp;
    }
  if (!m_strPort.IsEmpty()) {
    bool failed = false;
    int64_t value = m_strPort.AsInteger(10, false, &failed);
    if (!failed) {
      if (value < 0 || value > 0xFFFF) return 1;
      port = static_cast<uint32_t>(value);
    }
  }
  if (m_strHost.IsEmpty()) return 1;
  m_nPort = static_cast<uint16_t>(port);
  m_dwConnectFlags = flags;
  m_bConnected = true;
  return 0;
}

bool SInternetFile::IsSecureRequest() const { return IsAsciiNoCase(m_strScheme, u"https"); }

int32_t SInternetFile::SendRequest() {
  if (m_hRequest || !m_bConnected) return 1;
  SInternetSession* session = m_pSession ? m_pSession : SInternetSession::GetDefault();
  if (!session || !session->GetHandle() || m_bFtp) return 1;  // no FTP service here
  SString block;
  for (uint32_t i = 0; i < m_headers.GetLength(); ++i) {
    const SString* line = m_headers.GetValueAt(i);
    if (!line) continue;
    block += *line;
    if (line->GetCharFromEnd(0) != u'\n') block += u"\r\n";
  }
  platform::InternetRequestSpec spec;
  spec.secure = IsSecureRequest();
  spec.reload = (m_dwConnectFlags & connectReload) != 0;
  spec.host = SInternetSession::ToPlatformText(m_strHost.GetString());
  spec.port = m_nPort;
  spec.user = SInternetSession::ToPlatformText(m_strUser.GetString());
  spec.password = SInternetSession::ToPlatformText(m_strPassword.GetString());
  spec.verb = SInternetSession::ToPlatformText(m_strVerb.GetString());
  spec.path = SInternetSession::ToPlatformText(m_strPath.GetString());
  spec.headers = SInternetSession::ToPlatformText(block.GetString());
  spec.body.assign(m_body.GetData(), m_body.GetData() + m_body.GetLength());
  spec.context = reinterpret_cast<uintptr_t>(this);
  m_hRequest = platform::OpenInternetRequest(session->GetHandle(), spec);
  if (!m_hRequest) return 1;
  return platform::SendInternetRequest(m_hRequest) ? 0 : 1;
}

int32_t SInternetFile::QueryStatusCode(int32_t& status) {
  int32_t value = 0;
  if (!platform::QueryInternetStatus(m_hRequest, &value, nullptr)) return 1;
  status = value;
  return 0;
}

int32_t SInternetFile::QueryContentLength(uint64_t& length) {
  std::string text;
  if (!platform::QueryInternetHeader(m_hRequest, "Content-Length", &text) || text.empty()) return 1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (~uint64_t{0} - digit) / 10) return 1;
    value = value * 10 + digit;
  }
  length = value;
  return 0;
}

int32_t SInternetFile::QueryContentType(SString& type) { return QueryHeader(type, queryContentType); }

int32_t SInternetFile::QueryContentTransferEncoding(SString& encoding) {
  return QueryHeader(encoding, queryContentTransferEncoding);
}

int32_t SInternetFile::QueryDate(SDateTime& date, const char* name) {
  std::string text;
  if (!platform::QueryInternetHeader(m_hRequest, name, &text)) return 1;
  SString value;
  value.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
  SDateTime parsed = date;
  if (ParseHTTPDate(parsed, value.GetString())) return 1;
  if (parsed.month < 1 || parsed.month > 12 || parsed.day < 1 || parsed.day > 31) return 1;
  // The weekday follows from the date (Sunday 0), whatever the text named.
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = parsed.year - (parsed.month < 3 ? 1 : 0);
  int w = (y + y / 4 - y / 100 + y / 400 + kOffsets[parsed.month - 1] + parsed.day) % 7;
  parsed.dayOfWeek = static_cast<uint16_t>(w < 0 ? w + 7 : w);
  date = parsed;
  return 0;
}

int32_t SInternetFile::QueryContentDate(SDateTime& date) { return QueryDate(date, "Date"); }
int32_t SInternetFile::QueryContentLastModified(SDateTime& date) { return QueryDate(date, "Last-Modified"); }

int32_t SInternetFile::QueryHeader(SString& value, uint32_t level) {
  // Names of the information levels that are one response header.
  static const char* const kNames[] = {
      "Mime-Version", "Content-Type", "Content-Transfer-Encoding", "Content-ID", "Content-Description",
      "Content-Length", "Content-Language", "Allow", "Public", "Date", "Expires", "Last-Modified",
      "Message-ID", "URI", "Derived-From", "Cost", "Link", "Pragma", nullptr, nullptr, nullptr, nullptr,
      nullptr, "Connection", "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language",
      "Authorization", "Content-Encoding", "Forwarded", "From", "If-Modified-Since", "Location",
      "Orig-URI", "Referer", "Retry-After", "Server", "Title", "User-Agent", "WWW-Authenticate",
      "Proxy-Authenticate", "Accept-Ranges", "Set-Cookie", "Cookie"};
  uint32_t index = level & 0xFFFF;
  std::string text;
  bool found = false;
  if (index == queryStatusCode) {
    int32_t status = 0;
    found = platform::QueryInternetStatus(m_hRequest, &status, nullptr);
    text = std::to_string(status);
  } else if (index == queryStatusText) {
    found = platform::QueryInternetStatus(m_hRequest, nullptr, &text);
  } else if (index == queryRawHeadersCRLF) {
    found = platform::QueryInternetRawHeaders(m_hRequest, &text);
  } else if (index < sizeof kNames / sizeof kNames[0] && kNames[index]) {
    found = platform::QueryInternetHeader(m_hRequest, kNames[index], &text);
  }
  if (!found) return 1;
  SInternetSession::FromPlatformText(value, text);
  return 0;
}

uint32_t SInternetFile::Read(void* buffer, uint32_t bytes) {
  return platform::ReadInternetRequest(m_hRequest, buffer, bytes);
}

// Writing after the request was sent is not offered by the platform.
uint32_t SInternetFile::Write(const void*, uint32_t) { return 0; }

}  // namespace MSystem
