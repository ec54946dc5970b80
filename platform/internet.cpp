// libcurl behind platform/internet.h.
//
// A request's transfer runs only inside SendInternetRequest and
// ReadInternetRequest, driven by curl_multi on the caller's thread. The
// write callback appends to the request's buffer until it holds
// kBodyBufferLimit bytes, then pauses the transfer; reading drains the
// buffer and resumes it. Header lines are kept per response head; a new
// status line (an interim 1xx response) starts the head afresh.
#include "platform/internet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/xdg_folders.h"

namespace platform {

namespace {

constexpr size_t kBodyBufferLimit = 1u << 20;
constexpr size_t kHeadLimit = 1u << 20;  // bytes of one response head
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr uint32_t kPollStepMs = 100;

struct TimeOuts {
  uint32_t connect = 60000;
  uint32_t send = 30000;
  uint32_t receive = 30000;
  uint32_t dataSend = 30000;
  uint32_t dataReceive = 30000;
};

}  // namespace

struct InternetSession {
  std::string agent;
  bool hasAgent = false;
  std::atomic<InternetStatusCallback> callback{nullptr};
  std::mutex lock;  // guards timeOuts, requests and closed
  TimeOuts timeOuts;
  int requests = 0;
  bool closed = false;
  // In the list of live sessions (g_sessions).
  InternetSession* prev = nullptr;
  InternetSession* next = nullptr;
};

namespace {
// Every live session, from a global: callers keep their handles in their own
// heaps, where the leak checker does not look, so a session reachable only
// from there would be reported as lost while still in use. A session leaves
// the list when it is freed.
std::mutex g_sessionsLock;
InternetSession* g_sessions = nullptr;
}  // namespace

struct InternetRequest {
  InternetSession* session = nullptr;
  uintptr_t context = 0;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<unsigned char> body;
  std::string url, host, verb;
  uint32_t idleLimitMs = 30000;
  bool added = false;
  // response head
  int32_t status = -1;
  std::string statusText;
  std::string rawHead;
  std::vector<std::pair<std::string, std::string>> fields;
  bool headStarted = false;
  bool headComplete = false;
  bool sawCookie = false;
  // transfer state
  bool done = false;
  bool failed = false;
  bool paused = false;
  uint64_t lastProgress = 0;
  std::vector<char> buffer;
  size_t readOffset = 0;
};

namespace {

// Requests ended by their idle time-out.
std::atomic<uint64_t> g_idleEnds{0};

// ---- process-wide libcurl state and the shared cookie store

std::once_flag g_curlOnce;
CURLSH* g_share = nullptr;
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];
std::mutex g_cookieFileLock;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_shareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_shareLocks[data].unlock(); }

std::string CookieFolder() {
  std::string base = XdgBaseFolder(XdgBase::Data);
  return base.empty() ? std::string() : base + "/quillon";
}

// A handle on the shared store, for reading and feeding cookies.
CURL* NewShareHandle() {
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  curl_easy_setopt(easy, CURLOPT_SHARE, g_share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  return easy;
}

void LoadCookies() {
  std::string folder = CookieFolder();
  if (folder.empty()) return;
  int fd = open((folder + "/cookies.txt").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0 || text.size() > (4u << 20)) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  CURL* easy = NewShareHandle();
  if (!easy) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || (line[0] == '#' && line.compare(0, 10, "#HttpOnly_") != 0)) continue;
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  curl_easy_cleanup(easy);
}

void InitializeCurl() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_share = curl_share_init();
  if (!g_share) return;
  curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  LoadCookies();
}

void EnsureCurl() { std::call_once(g_curlOnce, InitializeCurl); }

// Writes the persistent cookies (those with an expiry time) through a
// temporary file, so a reader never sees half a file. Mode 0600: cookies
// are credentials.
void SaveCookies() {
  if (!g_share) return;
  std::string folder = CookieFolder();
  if (folder.empty()) return;
  CURL* easy = NewShareHandle();
  if (!easy) return;
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list);
  std::string text = "# Netscape HTTP Cookie File\n";
  for (curl_slist* item = list; item; item = item->next) {
    // domain, tailmatch, path, secure, expires, name, value
    const char* line = item->data;
    const char* field = line;
    for (int i = 0; i < 4 && field; ++i) {
      field = std::strchr(field, '\t');
      if (field) ++field;
    }
    if (!field || std::strtoll(field, nullptr, 10) == 0) continue;
    text += line;
    text += '\n';
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);

  std::lock_guard<std::mutex> guard(g_cookieFileLock);
  std::string parent = folder.substr(0, folder.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string path = folder + "/cookies.txt";
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool ok = written == text.size() && fsync(fd) == 0;
  close(fd);
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return;
  unlink(temporary.c_str());
}

// ---- status notifications

void Notify(InternetRequest* request, uint32_t status, const std::string& text) {
  InternetStatusCallback callback = request->session->callback.load(std::memory_order_acquire);
  if (!callback) return;
  callback(request->session, request->context, status, text.empty() ? nullptr : text.c_str(),
           text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1));
}

std::string AddressText(const curl_sockaddr* address) {
  if (address->family != AF_INET) return std::string();
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&address->addr) + 4;
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

curl_socket_t OpenSocketCallback(void* client, curlsocktype, curl_sockaddr* address) {
  InternetRequest* request = static_cast<InternetRequest*>(client);
  std::string ip = AddressText(address);
  Notify(request, kInternetStatusResolvingName, request->host);
  Notify(request, kInternetStatusNameResolved, ip);
  Notify(request, kInternetStatusConnectingToServer, ip);
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int CloseSocketCallback(void* client, curl_socket_t fd) {
  InternetRequest* request = static_cast<InternetRequest*>(client);
  Notify(request, kInternetStatusClosingConnection, std::string());
  int result = close(fd);
  Notify(request, kInternetStatusConnectionClosed, std::string());
  return result;
}

int PrereqCallback(void* client, char* connIp, char*, int, int) {
  InternetRequest* request = static_cast<InternetRequest*>(client);
  Notify(request, kInternetStatusConnectedToServer, connIp ? connIp : "");
  Notify(request, kInternetStatusSendingRequest, std::string());
  return CURL_PREREQFUNC_OK;
}

bool EqualNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* client) {
  InternetRequest* request = static_cast<InternetRequest*>(client);
  size_t n = size * count;
  request->lastProgress = TickCount64();
  if (!request->headStarted) {
    request->headStarted = true;
    Notify(request, kInternetStatusRequestSent, std::string());
    Notify(request, kInternetStatusReceivingResponse, std::string());
  }
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    request->fields.clear();
    request->rawHead.clear();
    request->headComplete = false;
    size_t space = line.find(' ');
    request->status = -1;
    if (space != std::string::npos) {
      request->status = static_cast<int32_t>(std::strtol(line.c_str() + space + 1, nullptr, 10));
      size_t text = line.find(' ', space + 1);
      request->statusText = text == std::string::npos ? std::string() : Trim(line.substr(text + 1));
    }
    return n;
  }
  std::string trimmed = Trim(line);
  if (trimmed.empty()) {
    if (request->status >= 200 || request->status < 100) {
      request->headComplete = true;
      Notify(request, kInternetStatusResponseReceived, std::string());
    }
    return n;
  }
  if (request->rawHead.size() + n > kHeadLimit) return 0;  // aborts the transfer
  request->rawHead += trimmed;
  request->rawHead += "\r\n";
  size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return n;
  std::string name = Trim(trimmed.substr(0, colon));
  if (EqualNoCase(name, "Set-Cookie")) request->sawCookie = true;
  request->fields.emplace_back(name, Trim(trimmed.substr(colon + 1)));
  return n;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* client) {
  InternetRequest* request = static_cast<InternetRequest*>(client);
  size_t n = size * count;
  std::vector<char>& buffer = request->buffer;
  if (buffer.size() - request->readOffset >= kBodyBufferLimit) {
    request->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (request->readOffset == buffer.size()) {
    buffer.clear();
    request->readOffset = 0;
  } else if (request->readOffset > kBodyBufferLimit / 2) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(request->readOffset));
    request->readOffset = 0;
  }
  buffer.insert(buffer.end(), data, data + n);
  request->lastProgress = TickCount64();
  if (!request->headComplete) request->headComplete = true;  // a body always follows a head
  return n;
}

// One round of the transfer: runs what is ready, then waits a little for
// the socket. Marks the request done when it ended, failed or stalled.
void Drive(InternetRequest* request) {
  int running = 0;
  if (curl_multi_perform(request->multi, &running) != CURLM_OK) {
    request->done = request->failed = true;
    return;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(request->multi, &left)) {
    if (message->msg == CURLMSG_DONE) {
      request->done = true;
      if (message->data.result != CURLE_OK) request->failed = true;
    }
  }
  if (request->done || request->paused) return;
  if (!running) {
    request->done = true;
    return;
  }
  curl_multi_poll(request->multi, nullptr, 0, kPollStepMs, nullptr);
  if (TickCount64() - request->lastProgress > request->idleLimitMs) {
    request->done = request->failed = true;
    g_idleEnds.fetch_add(1, std::memory_order_relaxed);
  }
}

size_t Buffered(const InternetRequest* request) { return request->buffer.size() - request->readOffset; }

}  // namespace

// ---- sessions

InternetSession* OpenInternetSession(const char* agent) {
  EnsureCurl();
  InternetSession* session = new (std::nothrow) InternetSession;
  if (!session) return nullptr;
  if (agent) {
    session->agent = agent;
    session->hasAgent = true;
  }
  std::lock_guard<std::mutex> guard(g_sessionsLock);
  session->next = g_sessions;
  if (g_sessions) g_sessions->prev = session;
  g_sessions = session;
  return session;
}

namespace {
void ReleaseSession(InternetSession* session, bool closing) {
  bool free = false;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    if (closing) session->closed = true;
    else --session->requests;
    free = session->closed && session->requests == 0;
  }
  if (!free) return;
  {
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    if (session->prev) session->prev->next = session->next;
    else g_sessions = session->next;
    if (session->next) session->next->prev = session->prev;
  }
  delete session;
}
}  // namespace

void CloseInternetSession(InternetSession* session) {
  if (!session) return;
  session->callback.store(nullptr, std::memory_order_release);
  ReleaseSession(session, true);
}

void SetInternetStatusCallback(InternetSession* session, InternetStatusCallback callback) {
  if (session) session->callback.store(callback, std::memory_order_release);
}

namespace {
uint32_t* TimeOutField(TimeOuts& t, uint32_t option) {
  switch (option) {
    case kInternetOptionConnectTimeout: return &t.connect;
    case kInternetOptionSendTimeout: return &t.send;
    case kInternetOptionReceiveTimeout: return &t.receive;
    case kInternetOptionDataSendTimeout: return &t.dataSend;
    case kInternetOptionDataReceiveTimeout: return &t.dataReceive;
    default: return nullptr;
  }
}
}  // namespace

bool QueryInternetOption(InternetSession* session, uint32_t option, uint32_t* value) {
  if (!session || !value) return false;
  std::lock_guard<std::mutex> guard(session->lock);
  uint32_t* field = TimeOutField(session->timeOuts, option);
  if (!field) return false;
  *value = *field;
  return true;
}

bool SetInternetOption(InternetSession* session, uint32_t option, uint32_t value) {
  if (!session) return false;
  std::lock_guard<std::mutex> guard(session->lock);
  uint32_t* field = TimeOutField(session->timeOuts, option);
  if (!field) return false;
  *field = value;
  return true;
}

// ---- requests

InternetRequest* OpenInternetRequest(InternetSession* session, const InternetRequestSpec& spec) {
  if (!session) return nullptr;
  EnsureCurl();
  InternetRequest* request = new (std::nothrow) InternetRequest;
  if (!request) return nullptr;
  TimeOuts timeOuts;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    ++session->requests;
    timeOuts = session->timeOuts;
  }
  request->session = session;
  request->context = spec.context;
  request->host = spec.host;
  request->verb = spec.verb.empty() ? std::string("GET") : spec.verb;
  request->body = spec.body;
  uint32_t idle = timeOuts.receive > timeOuts.send ? timeOuts.receive : timeOuts.send;
  request->idleLimitMs = idle ? idle : 0xFFFFFFFFu;
  request->multi = curl_multi_init();
  request->easy = curl_easy_init();
  if (!request->multi || !request->easy) {
    CloseInternetRequest(request);
    return nullptr;
  }
  std::string path = spec.path.empty() || spec.path[0] != '/' ? "/" + spec.path : spec.path;
  bool literal = spec.host.find(':') != std::string::npos;  // an IPv6 address
  request->url = std::string(spec.secure ? "https://" : "http://") + (literal ? "[" : "") + spec.host +
                 (literal ? "]" : "") + (spec.port ? ":" + std::to_string(spec.port) : std::string()) + path;

  CURL* easy = request->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv("QUILLON_CA_BUNDLE"); bundle && *bundle)
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeOuts.connect));
  if (g_share) curl_easy_setopt(easy, CURLOPT_SHARE, g_share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (session->hasAgent) curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent.c_str());
  if (!spec.user.empty()) curl_easy_setopt(easy, CURLOPT_USERNAME, spec.user.c_str());
  if (!spec.password.empty()) curl_easy_setopt(easy, CURLOPT_PASSWORD, spec.password.c_str());

  if (request->body.empty()) {
    if (request->verb == "GET") curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else if (EqualNoCase(request->verb, "HEAD")) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (request->verb != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
    if (request->verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  }

  // The caller's lines; an empty "Expect:" keeps bodies from waiting for 100.
  bool hasExpect = false;
  size_t start = 0;
  while (start < spec.headers.size()) {
    size_t end = spec.headers.find('\n', start);
    if (end == std::string::npos) end = spec.headers.size();
    std::string line = Trim(spec.headers.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.size() >= 7 && EqualNoCase(line.substr(0, 7), "Expect:")) hasExpect = true;
    request->headers = curl_slist_append(request->headers, line.c_str());
  }
  if (!hasExpect) request->headers = curl_slist_append(request->headers, "Expect:");
  if (spec.reload) request->headers = curl_slist_append(request->headers, "Cache-Control: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, request);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, request);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, request);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, request);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, PrereqCallback);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, request);
  return request;
}

uint64_t InternetIdleEndsForTests() { return g_idleEnds.load(std::memory_order_relaxed); }

bool SendInternetRequest(InternetRequest* request) {
  if (!request || request->added) return false;
  if (curl_multi_add_handle(request->multi, request->easy) != CURLM_OK) return false;
  request->added = true;
  request->lastProgress = TickCount64();
  while (!request->headComplete && !request->done) Drive(request);
  return request->headComplete && request->status >= 0;
}

uint32_t ReadInternetRequest(InternetRequest* request, void* buffer, uint32_t size) {
  if (!request || !request->added || !buffer || size == 0) return 0;
  while (Buffered(request) == 0 && !request->done) {
    if (request->paused) {
      request->paused = false;
      request->lastProgress = TickCount64();
      curl_easy_pause(request->easy, CURLPAUSE_CONT);
      if (Buffered(request) || request->paused) continue;
    }
    Drive(request);
  }
  size_t n = Buffered(request);
  if (n > size) n = size;
  std::memcpy(buffer, request->buffer.data() + request->readOffset, n);
  request->readOffset += n;
  return static_cast<uint32_t>(n);
}

void CloseInternetRequest(InternetRequest* request) {
  if (!request) return;
  if (request->added) curl_multi_remove_handle(request->multi, request->easy);
  if (request->easy) curl_easy_cleanup(request->easy);
  if (request->multi) curl_multi_cleanup(request->multi);  // closes the connection
  curl_slist_free_all(request->headers);
  if (request->sawCookie) SaveCookies();
  ReleaseSession(request->session, false);
  delete request;
}

bool QueryInternetStatus(InternetRequest* request, int32_t* status, std::string* statusText) {
  if (!request || !request->headComplete || request->status < 0) return false;
  if (status) *status = request->status;
  if (statusText) *statusText = request->statusText;
  return true;
}

bool QueryInternetHeader(InternetRequest* request, const char* name, std::string* value) {
  if (!request || !name || !request->headComplete) return false;
  for (const auto& field : request->fields)
    if (EqualNoCase(field.first, name)) {
      if (value) *value = field.second;
      return true;
    }
  return false;
}

bool QueryInternetRawHeaders(InternetRequest* request, std::string* lines) {
  if (!request || !request->headComplete) return false;
  if (lines) *lines = request->rawHead;
  return true;
}

// ---- cookies

namespace {

struct UrlParts {
  bool secure = false;
  std::string host, path;
};

bool SplitCookieUrl(const char* url, UrlParts* parts) {
  if (!url) return false;
  std::string text = url;
  size_t scheme = text.find("://");
  if (scheme == std::string::npos) return false;
  std::string name = text.substr(0, scheme);
  if (EqualNoCase(name, "https")) parts->secure = true;
  else if (!EqualNoCase(name, "http")) return false;
  size_t hostStart = scheme + 3;
  size_t slash = text.find('/', hostStart);
  std::string authority = text.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t colon = authority.find(':');
  parts->host = authority.substr(0, colon);
  for (char& c : parts->host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  parts->path = slash == std::string::npos ? "/" : text.substr(slash);
  size_t query = parts->path.find_first_of("?#");
  if (query != std::string::npos) parts->path.resize(query);
  return !parts->host.empty();
}

std::vector<std::string> SplitTabs(const char* line) {
  std::vector<std::string> fields;
  const char* start = line;
  for (const char* p = line;; ++p)
    if (*p == '\t' || *p == 0) {
      fields.emplace_back(start, static_cast<size_t>(p - start));
      if (*p == 0) break;
      start = p + 1;
    }
  return fields;
}

bool CookieMatches(const std::vector<std::string>& f, const UrlParts& url, int64_t now) {
  if (f.size() < 7) return false;
  std::string domain = f[0];
  if (domain.compare(0, 10, "#HttpOnly_") == 0) domain = domain.substr(10);
  if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  bool hostOk = url.host == domain;
  if (!hostOk && f[1] == "TRUE" && url.host.size() > domain.size() + 1)
    hostOk = url.host.compare(url.host.size() - domain.size(), domain.size(), domain) == 0 &&
             url.host[url.host.size() - domain.size() - 1] == '.';
  if (!hostOk) return false;
  const std::string& path = f[2];
  if (url.path.compare(0, path.size(), path) != 0) return false;
  if (url.path.size() > path.size() && !path.empty() && path.back() != '/' && url.path[path.size()] != '/')
    return false;
  if (f[3] == "TRUE" && !url.secure) return false;
  int64_t expires = std::strtoll(f[4].c_str(), nullptr, 10);
  return expires == 0 || expires > now;
}

}  // namespace

bool SetInternetCookie(const char* url, const char* name, const char* data) {
  UrlParts parts;
  if (!data || !SplitCookieUrl(url, &parts)) return false;
  EnsureCurl();
  if (!g_share) return false;
  std::string text = data;
  size_t semicolon = text.find(';');
  std::string pair = Trim(text.substr(0, semicolon));
  std::string cookieName = name ? name : "";
  std::string value = pair;
  if (cookieName.empty()) {
    size_t equal = pair.find('=');
    if (equal == std::string::npos) return false;
    cookieName = Trim(pair.substr(0, equal));
    value = Trim(pair.substr(equal + 1));
  }
  if (cookieName.empty() || cookieName.find_first_of("\t\r\n") != std::string::npos ||
      value.find_first_of("\t\r\n") != std::string::npos)
    return false;
  std::string path = "/", domain = parts.host, tail = "FALSE";
  int64_t expires = 0;
  while (semicolon != std::string::npos) {
    size_t next = text.find(';', semicolon + 1);
    std::string attribute = Trim(text.substr(semicolon + 1, next == std::string::npos ? std::string::npos
                                                                                    : next - semicolon - 1));
    semicolon = next;
    size_t equal = attribute.find('=');
    std::string key = Trim(attribute.substr(0, equal));
    std::string argument = equal == std::string::npos ? std::string() : Trim(attribute.substr(equal + 1));
    if (EqualNoCase(key, "path") && !argument.empty() && argument[0] == '/') path = argument;
    else if (EqualNoCase(key, "expires")) {
      time_t when = curl_getdate(argument.c_str(), nullptr);
      if (when > 0) expires = when;
    } else if (EqualNoCase(key, "domain") && !argument.empty()) {
      std::string d = argument[0] == '.' ? argument.substr(1) : argument;
      for (char& c : d)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      // Only the URL's own host or a domain above it.
      bool ok = parts.host == d || (parts.host.size() > d.size() &&
                                    parts.host.compare(parts.host.size() - d.size(), d.size(), d) == 0 &&
                                    parts.host[parts.host.size() - d.size() - 1] == '.');
      if (!ok) return false;
      domain = "." + d;
      tail = "TRUE";
    }
  }
  if (path.find_first_of("\t\r\n") != std::string::npos) return false;
  std::string line = domain + "\t" + tail + "\t" + path + "\tFALSE\t" + std::to_string(expires) + "\t" +
                     cookieName + "\t" + value;
  CURL* easy = NewShareHandle();
  if (!easy) return false;
  bool ok = curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
  curl_easy_cleanup(easy);
  if (ok && expires) SaveCookies();
  return ok;
}

bool GetInternetCookie(const char* url, const char* name, std::string* cookies) {
  UrlParts parts;
  if (!SplitCookieUrl(url, &parts)) return false;
  EnsureCurl();
  if (!g_share) return false;
  CURL* easy = NewShareHandle();
  if (!easy) return false;
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list);
  std::string result;
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (curl_slist* item = list; item; item = item->next) {
    std::vector<std::string> fields = SplitTabs(item->data);
    if (!CookieMatches(fields, parts, now)) continue;
    if (name && *name && fields[5] != name) continue;
    if (!result.empty()) result += "; ";
    result += fields[5] + "=" + fields[6];
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  if (result.empty()) return false;
  if (cookies) *cookies = result;
  return true;
}

}  // namespace platform
