#include "common/mirelglx/extra/mgl_media_streaming_server.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_display_mode.h"
#include "platform/x11_screen.h"
#include "system/s_system.h"
#include "system/s_trace.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaStreamingServer, "MirelGL::MGLMediaStreamingServer")
ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaStreamingServer::Instance, "MirelGL::MGLMediaStreamingServer::Instance")

using MSystem::SCriticalSection;
using MSystem::SString;

namespace {

constexpr uint32_t kDatagramBytes = 65536;
constexpr uint32_t kRecorderRead = 65536;
constexpr uint32_t kDeviceNameUnits = 65536;
constexpr uint32_t kSoundBitBuffer = 65536;
constexpr uint32_t kInitialBudget = 134217727;
constexpr uint32_t kCursorRepeatFrames = 30;

// begin_sound's rate thresholds per quality level, in 1/256 of the
// format's plain rate t.
constexpr int32_t kSoundRateSteps[9] = {235, 176, 156, 141, 128, 117, 94, 78, 70};

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }
int32_t ClampInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

std::string Narrow(const SString& text) {
  std::string out;
  for (const char16_t* p = text.GetString(); *p; ++p) out += char(*p < 128 ? *p : '?');
  return out;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

bool SameAddress(const platform::SocketAddressIn& a, int32_t aLength, const platform::SocketAddressIn& b,
                 int32_t bLength) {
  return aLength == bLength && aLength > 0 && std::memcmp(&a, &b, size_t(aLength)) == 0;
}

}  // namespace

uint32_t mglStreamSoundQuality(int32_t rate, int32_t frequency, int32_t channels) {
  const int64_t t = int64_t(frequency) * channels * 256 / 88200;
  for (uint32_t i = 0; i < 9; ++i)
    if (int64_t(rate) >= t * kSoundRateSteps[i] / 256) return i;
  return 8;
}

// ---- Server ----

MGLMediaStreamingServer::MGLMediaStreamingServer() = default;

MGLMediaStreamingServer::~MGLMediaStreamingServer() { Stop(); }

bool MGLMediaStreamingServer::BindIsLoopback() const {
  const char16_t* a = m_bindAddress.GetString();
  return std::u16string_view(a).substr(0, 4) == u"127.";
}

int32_t MGLMediaStreamingServer::Start(int32_t tcpPort, int32_t udpPort) {
  if (m_running) return 1;
  // The login is a challenge in clear text: off the local host an empty
  // password would let anyone take the desktop.
  if (!BindIsLoopback() && m_password.GetTextLength() == 0) return 1;
  m_tcpPort = tcpPort;
  m_udpPort = udpPort;
  m_stopEvent.Close();
  if (m_stopEvent.Create(0) != 0) return 1;
  // Bound before the threads begin, so a client may connect as soon as
  // Start returns; a failure ends the loop that would use the socket.
  if (m_listenSocket.Create(uint16_t(m_tcpPort), 0, 0, m_bindAddress.GetString()) != 0 ||
      m_listenSocket.Listen(kStreamListenBacklog) != 0)
    m_listenSocket.Close();
  if (m_udpSocket.Create(uint16_t(m_udpPort), MSystem::SSocket::typeUDP, 0, m_bindAddress.GetString()) != 0)
    m_udpSocket.Close();
  m_udpProcedure = new UDPProcedure(this);
  bool ok = m_udpThread.BeginThread(m_udpProcedure) == 0;
  if (ok && m_tcpThread.BeginThread(this) != 0) {
    m_stopEvent.SetSignal();
    m_udpThread.Wait(-1);
    ok = false;
  }
  if (!ok) {
    m_listenSocket.Close();
    m_udpSocket.Close();
    m_udpThread.Close();
    delete m_udpProcedure;
    m_udpProcedure = nullptr;
    m_stopEvent.Close();
    return 1;
  }
  m_running = true;
  return 0;
}

int32_t MGLMediaStreamingServer::Stop() {
  if (!m_running) return 1;
  m_stopEvent.SetSignal();
  {
    // Wakes an accept that blocks.
    MSystem::SSocket wake;
    if (wake.Create(0, 0, 0, nullptr) == 0 && wake.Connect(m_bindAddress.GetString(), uint16_t(m_tcpPort)) == 0) {
      static const char kShutdown[] = "shutdown\n";
      wake.Send(kShutdown, sizeof(kShutdown) - 1);
    }
    wake.Close();
  }
  m_tcpThread.Wait(-1);
  m_udpThread.Wait(-1);
  m_tcpThread.Close();
  m_udpThread.Close();
  delete m_udpProcedure;
  m_udpProcedure = nullptr;
  m_stopEvent.Close();
  m_running = false;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    for (Instance* instance : m_connections) instance->m_stopRequested.store(true);
  }
  // Connections leave the list from their own threads; their last
  // reference may still be going when the list is empty.
  for (;;) {
    bool empty;
    {
      SCriticalSection::AutoLock lock(&m_lock);
      empty = m_connections.empty();
    }
    if (empty && m_liveInstances.load() == 0) break;
    MSystem::SleepMilliSec(10);
  }
  return 0;
}

int32_t MGLMediaStreamingServer::GetConnectionCount() {
  SCriticalSection::AutoLock lock(&m_lock);
  return int32_t(m_connections.size());
}

uint32_t MGLMediaStreamingServer::GetFailedLoginEntries() {
  SCriticalSection::AutoLock lock(&m_lock);
  return uint32_t(m_failedLogins.size());
}

void MGLMediaStreamingServer::CountFailedLoginForTest(const char* address) {
  SCriticalSection::AutoLock lock(&m_lock);
  CountFailedLogin(address);
}

uint32_t MGLMediaStreamingServer::FailedLoginCountForTest(const char* address) {
  SCriticalSection::AutoLock lock(&m_lock);
  return FailedLoginCount(address);
}

int32_t MGLMediaStreamingServer::Run() {
  if (!m_listenSocket.IsOpen()) return 0;
  do {
    if (m_listenSocket.Listen(kStreamListenBacklog) != 0) continue;
    auto* instance = new Instance(this);
    if (m_listenSocket.Accept(&instance->m_socket) != 0) {
      instance->Release();
      continue;
    }
    if (m_stopEvent.Wait(0) == 0) {
      // The wake-up connection of Stop, or a client that came too late.
      instance->m_socket.Close();
      instance->Release();
      break;
    }
    SString peer;
    m_listenSocket.GetAcceptedCleintIP(peer);
    instance->m_peerAddress = Narrow(peer);
    Admit(instance);
  } while (m_stopEvent.Wait(10) != 0);
  m_listenSocket.Close();
  return 0;
}

void MGLMediaStreamingServer::Refuse(Instance* instance) {
  instance->SendLine(kStreamBye);
  instance->m_socket.WaitForSent();
  instance->m_socket.Close();
}

void MGLMediaStreamingServer::Admit(Instance* instance) {
  const char* peer = instance->m_peerAddress.c_str();
  uint32_t failures;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    failures = FailedLoginCount(instance->m_peerAddress);
  }
  if (failures >= kStreamDenyLogins) {
    MSystem::Trace("MGLMediaStreamingServer: deny connect %s.\n", peer);
    Refuse(instance);
    instance->Release();
    return;
  }
  {
    SCriticalSection::AutoLock lock(&m_lock);
    if (int32_t(m_connections.size()) < m_maxConnections) {
      m_connections.push_back(instance);  // takes the creator's reference
      MSystem::Trace("MGLMediaStreamingServer: connect client %s.\n", peer);
      if (instance->m_thread.BeginThread(instance) != 0) {
        m_connections.pop_back();
        instance->Release();
      }
      return;
    }
  }
  MSystem::Trace("MGLMediaStreamingServer: too many connection %s.\n", peer);
  Refuse(instance);
  instance->Release();
}

void MGLMediaStreamingServer::RemoveConnection(Instance* instance) {
  bool listed = false;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    auto it = std::find(m_connections.begin(), m_connections.end(), instance);
    if (it != m_connections.end()) {
      m_connections.erase(it);
      listed = true;
    }
  }
  if (listed) instance->Release();
}

uint32_t MGLMediaStreamingServer::FailedLoginCount(const std::string& address) {
  auto it = std::lower_bound(m_failedLogins.begin(), m_failedLogins.end(), address,
                             [](const FailedLogin& e, const std::string& a) { return e.address < a; });
  return it != m_failedLogins.end() && it->address == address ? it->count : 0;
}

void MGLMediaStreamingServer::CountFailedLogin(const std::string& address) {
  auto less = [](const FailedLogin& e, const std::string& a) { return e.address < a; };
  auto it = std::lower_bound(m_failedLogins.begin(), m_failedLogins.end(), address, less);
  if (it != m_failedLogins.end() && it->address == address) {
    if (it->count < UINT32_MAX) ++it->count;
    return;
  }
  if (m_failedLogins.size() >= kStreamMaxFailedLogins) {
    // Denied addresses stay denied: the oldest entry still below the bar
    // makes room. When every entry is denied the new address is not kept.
    auto victim = m_failedLogins.end();
    for (auto e = m_failedLogins.begin(); e != m_failedLogins.end(); ++e)
      if (e->count < kStreamDenyLogins && (victim == m_failedLogins.end() || e->stamp < victim->stamp)) victim = e;
    if (victim == m_failedLogins.end()) return;
    m_failedLogins.erase(victim);
    it = std::lower_bound(m_failedLogins.begin(), m_failedLogins.end(), address, less);
  }
  m_failedLogins.insert(it, FailedLogin{address, 1, ++m_failedStamp});
}

void MGLMediaStreamingServer::ClearFailedLogin(const std::string& address) {
  auto it = std::lower_bound(m_failedLogins.begin(), m_failedLogins.end(), address,
                             [](const FailedLogin& e, const std::string& a) { return e.address < a; });
  if (it != m_failedLogins.end() && it->address == address) m_failedLogins.erase(it);
}

int32_t MGLMediaStreamingServer::RunDatagramLoop() {
  if (!m_udpSocket.IsOpen()) return 0;
  std::vector<uint8_t> buffer(kDatagramBytes);
  do {
    if (!(m_udpSocket.Poll(1, 10) & MSystem::SSocket::pollReadable)) continue;
    for (;;) {
      platform::SocketAddressIn from{};
      int32_t fromLength = sizeof(from);
      uint32_t n;
      {
        SCriticalSection::AutoLock lock(&m_lock);
        if (!(m_udpSocket.Poll(1, 0) & MSystem::SSocket::pollReadable)) break;
        n = m_udpSocket.ReceiveFrom(buffer.data(), kDatagramBytes, &from, &fromLength);
      }
      if (n) OnDatagram(buffer.data(), n, from, fromLength);
    }
  } while (m_stopEvent.Wait(1) != 0);
  SCriticalSection::AutoLock lock(&m_lock);
  m_udpSocket.Close();
  return 0;
}

void MGLMediaStreamingServer::OnDatagram(const uint8_t* data, uint32_t size, const platform::SocketAddressIn& from,
                                         int32_t fromLength) {
  MSystem::SXMLDocument document;
  if (!mglParseStreamCommandDatagram(data, size, document)) return;
  MSystem::SXMLDocument* root = mglStreamCommandsRoot(document);
  if (!root) return;
  Instance* bound = nullptr;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    for (Instance* instance : m_connections)
      if (SameAddress(instance->m_mediaAddress, instance->m_mediaAddressLength, from, fromLength)) {
        bound = instance;
        bound->AddRef();
        break;
      }
  }
  if (bound) {
    for (uint32_t i = 0; i < root->GetChildCount(); ++i) bound->OnUdpCommand(root->GetChildAt(i), from, fromLength);
    bound->Release();
    return;
  }
  for (uint32_t i = 0; i < root->GetChildCount(); ++i) {
    MSystem::SXMLDocument* element = root->GetChildAt(i);
    if (element->GetTagType() != 1 || !(element->GetTagName() == u"login")) continue;
    const SString token = element->GetAttrString(u"token", u"");
    Instance* owner = nullptr;
    {
      SCriticalSection::AutoLock lock(&m_lock);
      for (Instance* instance : m_connections)
        if (instance->m_nonce.text[0] && token == instance->m_nonce.text) {
          owner = instance;
          owner->AddRef();
          break;
        }
    }
    if (!owner) continue;
    owner->OnUdpCommand(element, from, fromLength);
    owner->Release();
  }
}

uint32_t MGLMediaStreamingServer::SendDatagram(const void* data, uint32_t length, Instance* connection) {
  SCriticalSection::AutoLock lock(&m_lock);
  if (!connection->m_mediaAddressLength) return 0;
  return m_udpSocket.SendTo(data, length, &connection->m_mediaAddress, connection->m_mediaAddressLength);
}

// ---- Instance ----

MGLMediaStreamingServer::Instance::Instance(MGLMediaStreamingServer* server) : m_server(server) {
  m_server->m_liveInstances.fetch_add(1);
  // Limits what a peer can make the socket hold before a line is read.
  m_socket.SetReceiveLimit(kStreamMaxLineBytes + MSystem::SAsyncSocket::kReceivePiece);
  m_screenCapture.SetTargetWindow(0, 0, 0);
  int32_t w = 0, h = 0;
  platform::GetScreenSize(&w, &h);
  m_screenCapture.SetCapturePosition(0, 0);
  m_screenCapture.SetCaptureSize(w, h);
  m_captureArea = MGLStreamCaptureArea{0, 0, 0, w, h};
  m_coder.frameNumber = 1;
}

MGLMediaStreamingServer::Instance::~Instance() {
  EndSound();
  EndVideo();
  m_socket.Close();
}

void MGLMediaStreamingServer::Instance::Release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Counted out once gone whole (members and memory), so that Stop returns
  // only after the last connection has let go of everything it held.
  MGLMediaStreamingServer* server = m_server;
  delete this;
  server->m_liveInstances.fetch_sub(1);
}

void MGLMediaStreamingServer::Instance::EndProcedure() { m_server->RemoveConnection(this); }

bool MGLMediaStreamingServer::Instance::Closed() { return m_socket.WaitForEnd(0) == 0 || !m_socket.IsOpen(); }

void MGLMediaStreamingServer::Instance::SendLine(const char16_t* text) {
  SString line(text);
  MSystem::SArray<unsigned char> bytes = line.ToUTF8();
  uint32_t n = bytes.GetLength();
  while (n && bytes.GetData()[n - 1] == 0) --n;
  if (n == 0 || bytes.GetData()[n - 1] != '\n') {
    bytes.SetLength(n + 1);
    bytes.GetData()[n++] = '\n';
  }
  m_socket.Send(bytes.GetData(), n);
}

void MGLMediaStreamingServer::Instance::SendLine(const char* text) {
  SString line;
  line.SetUTF8(text);
  SendLine(line.GetString());
}

int32_t MGLMediaStreamingServer::Instance::ReceiveLine(SString& line) {
  uint8_t piece[256];
  for (;;) {
    const uint32_t n = m_socket.ReceiveLine(piece, sizeof(piece));
    if (n == 0) return 0;
    m_pending.insert(m_pending.end(), piece, piece + n);
    if (piece[n - 1] == '\n') break;
    if (m_pending.size() > kStreamMaxLineBytes) return -1;
  }
  size_t length = m_pending.size() - 1;
  if (length > kStreamMaxLineBytes) return -1;
  if (length && m_pending[length - 1] == '\r') --length;
  line.SetUTF8(reinterpret_cast<const char*>(m_pending.data()), int32_t(length));
  m_pending.clear();
  return 1;
}

bool MGLMediaStreamingServer::Instance::WaitForLine(SString& line) {
  for (;;) {
    const int32_t got = ReceiveLine(line);
    if (got != 0) return got > 0;
    if (m_stopRequested.load() || Closed()) return false;
    m_socket.WaitForReceived(10);
  }
}

int32_t MGLMediaStreamingServer::Instance::Run() {
  // 1. Greeting; the datagram loop reads the nonce under the server lock.
  MGLStreamNonce nonce;
  mglMakeStreamNonce(nonce);
  {
    SCriticalSection::AutoLock lock(&m_server->m_lock);
    m_nonce = nonce;
  }
  // 2. The first line, within the pass time (counted from before the
  // greeting goes out, so a peer that has it knows the time runs).
  MSystem::SStopWatch passWatch;
  SendLine(mglStreamGreetingLine(nonce).GetString());
  SString line;
  int32_t got = 0;
  for (;;) {
    got = ReceiveLine(line);
    if (got != 0) break;
    if (m_stopRequested.load() || passWatch.GetTime() >= int64_t(kStreamPassTimeoutMs)) break;
    if (m_socket.WaitForEnd(10) == 0) break;
  }
  // 3. The pass line.
  if (got > 0) {
    if (!mglCheckStreamPassLine(line.GetString(), m_server->m_password.GetString(), m_nonce.bytes)) {
      SendLine(kStreamLoginError);
      m_socket.WaitForSent();
      m_socket.Close();
      SCriticalSection::AutoLock lock(&m_server->m_lock);
      m_server->CountFailedLogin(m_peerAddress);
      got = 0;
    } else {
      {
        SCriticalSection::AutoLock lock(&m_server->m_lock);
        m_server->ClearFailedLogin(m_peerAddress);
      }
      SendLine(kStreamConnected);
      m_idleWatch.SetTime(0);
    }
  }
  // 4. Commands until the peer goes, stops or idles.
  while (got > 0 && !m_stopRequested.load()) {
    int32_t r;
    while ((r = ReceiveLine(line)) > 0) {
      // Restarted before the reply goes out: a peer that has the reply
      // knows its idle time starts from there.
      m_idleWatch.SetTime(0);
      ExecuteCommand(line);
      m_idleWatch.SetTime(0);
      if (m_stopRequested.load()) break;
    }
    if (r < 0) break;
    if (m_idleTouched.exchange(false)) m_idleWatch.SetTime(0);
    m_socket.WaitForReceived(10);
    if (m_socket.GetReceiveQueueLength() == 0 && Closed()) break;
    if (m_idleWatch.GetTime() > int64_t(kStreamIdleTimeoutMs)) {
      // A sent_sound that came meanwhile restarts the watch all the same.
      if (!m_idleTouched.exchange(false)) break;
      m_idleWatch.SetTime(0);
    }
  }
  // 5.
  m_socket.Close();
  EndSound();
  EndVideo();
  return 0;
}

void MGLMediaStreamingServer::Instance::OnUdpCommand(MSystem::SXMLDocument* element,
                                                     const platform::SocketAddressIn& from, int32_t fromLength) {
  if (!element || element->GetTagType() != 1) return;
  const SString& tag = element->GetTagName();
  if (tag == u"login") {
    {
      SCriticalSection::AutoLock lock(&m_server->m_lock);
      m_mediaAddress = from;
      m_mediaAddressLength = std::clamp<int32_t>(fromLength, 0, int32_t(sizeof(m_mediaAddress)));
    }
    uint8_t ack[kStreamMediaHeaderBytes] = {};
    // Bounded: a server that stops gives up.
    for (int i = 0; i < 100 && m_server->SendDatagram(ack, sizeof(ack), this) == 0; ++i) {
      if (m_stopRequested.load()) break;
      MSystem::SleepMilliSec(kStreamLoginRetryMs);
    }
  } else if (tag == u"sent_sound") {
    uint64_t id = 0;
    if (mglParseStreamSoundId(element->GetAttrString(u"id", u""), &id)) {
      SCriticalSection::AutoLock lock(&m_soundLock);
      for (auto it = m_soundQueue.begin(); it != m_soundQueue.end(); ++it)
        if (it->sequence == id) {
          m_soundQueue.erase(it);
          m_resendInterval = 0;
          break;
        }
    }
    TouchIdle();
  }
}

void MGLMediaStreamingServer::Instance::ExecuteCommand(const SString& line) {
  MGLStreamCommandLine command;
  command.Parse(line.GetString());
  const MGLStreamReply* reply = mglFindStreamReply(command.GetCommand().GetString());
  if (command.Is(u"mouse_move") || command.Is(u"mouse_pos") || command.Is(u"key_press") || command.Is(u"key_release") ||
      command.Is(u"mouse_event")) {
    if (m_videoRunning.load()) Input(command);
  } else if (command.Is(u"frame_rate")) {
    FrameRate(command);
  } else if (command.Is(u"update_video_param")) {
    {
      SCriticalSection::AutoLock lock(&m_videoLock);
      auto set = [&](const char16_t* key, uint32_t& field) {
        if (command.Has(key)) field = Clamp32(uint64_t(std::max<int64_t>(command.Get(key), 0)));
      };
      set(u"lim_i_block", m_coder.limIBlock);
      set(u"threshold_i_block", m_coder.thresholdIBlock);
      set(u"lim_diff_block", m_coder.limDiffBlock);
      set(u"frame_interval", m_coder.frameInterval);
      set(u"refresh_interval", m_coder.refreshInterval);
    }
    SendLine(reply->success);
  } else if (command.Is(u"update_video_dct")) {
    UpdateQuantTable(command);
  } else if (command.Is(u"video_scale")) {
    const int32_t scale = mglStreamVideoScale(command);
    if (scale >= 0) {
      SCriticalSection::AutoLock lock(&m_videoLock);
      m_coder.scale = scale;
    }
    SendLine(reply->success);
  } else if (command.Is(u"begin_sound")) {
    const MGLStreamSoundParams p = mglStreamSoundParams(command);
    SendLine(BeginSound(p.rate, p.buffer, p.frequency, p.channels) ? reply->success : reply->failure);
  } else if (command.Is(u"end_sound")) {
    SendLine(EndSound() ? reply->success : reply->failure);
  } else if (command.Is(u"begin_video")) {
    SendLine(BeginVideo() ? reply->success : reply->failure);
  } else if (command.Is(u"end_video")) {
    SendLine(EndVideo() ? reply->success : reply->failure);
  } else if (command.Is(u"query_window_list")) {
    QueryWindowList();
  } else if (command.Is(u"select_window")) {
    SelectWindow(command);
  }
}

void MGLMediaStreamingServer::Instance::Input(const MGLStreamCommandLine& command) {
  uint64_t window;
  int32_t areaX, areaY, scale;
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    window = m_captureArea.window;
    areaX = m_captureArea.x, areaY = m_captureArea.y;
    scale = m_coder.scale & 31;
  }
  const int64_t x = int64_t(uint64_t(command.Get(u"x")) << scale);
  const int64_t y = int64_t(uint64_t(command.Get(u"y")) << scale);
  if (command.Is(u"mouse_move")) {
    MGLScreenCapture::MoveMouse(ClampInt32(x), ClampInt32(y), true);
  } else if (command.Is(u"mouse_pos")) {
    int32_t sx = ClampInt32(x), sy = ClampInt32(y);
    if (window && platform::WindowToScreen(window, &sx, &sy)) {
      MGLScreenCapture::MoveMouse(sx, sy, false);
    } else {
      MGLScreenCapture::MoveMouse(ClampInt32(areaX + x), ClampInt32(areaY + y), false);
    }
  } else if (command.Is(u"key_press") || command.Is(u"key_release")) {
    MGLScreenCapture::SendKey(command.Get(u"code"), command.Is(u"key_release"));
  } else {
    const int64_t code = command.Get(u"code");
    if (code < 0 || code > 10) return;
    if (window && (code == 0 || code == 2 || code == 4 || code == 7 || code == 9)) {
      platform::CursorImage cursor;
      int32_t wx, wy, ww, wh;
      if (!platform::GetCursorImage(&cursor) || !platform::GetScreenWindowRect(window, &wx, &wy, &ww, &wh)) return;
      if (cursor.x < wx || cursor.y < wy || int64_t(cursor.x) >= int64_t(wx) + ww ||
          int64_t(cursor.y) >= int64_t(wy) + wh)
        return;
    }
    MGLScreenCapture::SendMouseButton(int32_t(code), ClampInt32(command.Get(u"delta")));
  }
}

void MGLMediaStreamingServer::Instance::FrameRate(const MGLStreamCommandLine& command) {
  if (command.Has(u"bytes") && command.Has(u"duration")) {
    SCriticalSection::AutoLock lock(&m_videoLock);
    const uint64_t bytes = uint64_t(std::clamp<int64_t>(command.Get(u"bytes"), 0, UINT32_MAX));
    uint64_t duration = uint64_t(std::clamp<int64_t>(command.Get(u"duration"), 0, 1000));
    const uint64_t interval = m_coder.frameInterval;
    if (duration == 0) duration = interval / 2;
    m_reportedBytes = uint32_t(bytes);
    m_reportedDuration = uint32_t(duration);
    if (duration != 0) {
      // 64-bit products, held to the 32-bit fields.
      m_coder.budget = Clamp32(bytes * interval * 6 / duration);
      const uint32_t rate = Clamp32(bytes * 1000 / duration);
      m_peakRate = std::max(m_peakRate, rate);
      const uint32_t c = Clamp32(2 * uint64_t(m_peakRate) * interval / 1000);
      if (c > m_coder.budget) m_coder.budget = uint32_t((uint64_t(m_coder.budget) + c) / 2);
    }
    m_minRate = kStreamMinRateFrameBytes;
  }
  const int64_t n = command.Get(u"req_iblock");
  if (n <= 0) return;
  // Only the flags of the picture's blocks are kept; the rest is read and
  // dropped so the line after it stays in step.
  uint32_t keep;
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    keep = (m_coder.blockState.GetLength() + 7) / 8;
  }
  std::vector<uint8_t> bits;
  bits.reserve(std::min<int64_t>(n, keep));
  int64_t left = n;
  uint8_t piece[4096];
  while (left > 0) {
    const uint32_t want = uint32_t(std::min<int64_t>(left, sizeof(piece)));
    const uint32_t got = m_socket.Receive(piece, want);
    if (got == 0) {
      if (m_stopRequested.load() || Closed()) return;
      m_socket.WaitForReceived(10);
      continue;
    }
    for (uint32_t i = 0; i < got && bits.size() < keep; ++i) bits.push_back(piece[i]);
    left -= got;
  }
  SCriticalSection::AutoLock lock(&m_videoLock);
  MSystem::SArray<uint8_t>& flags = m_coder.requestFlags;
  flags.SetLength(uint32_t(bits.size() * 8));
  for (size_t i = 0; i < bits.size(); ++i)
    for (uint32_t b = 0; b < 8; ++b) flags.GetData()[i * 8 + b] = (bits[i] >> (7 - b)) & 1;
}

void MGLMediaStreamingServer::Instance::UpdateQuantTable(const MGLStreamCommandLine& command) {
  const MGLStreamReply* reply = mglFindStreamReply(u"update_video_dct");
  if (!command.Has(u"index")) {
    SendLine(reply->failure);
    return;
  }
  SString tableLine;
  if (!WaitForLine(tableLine)) return;
  const int64_t index = command.Get(u"index");
  if (index < 0 || index >= int64_t(kStreamQuantTableCount)) {
    SendLine(reply->failure);
    return;
  }
  int32_t values[kStreamQuantTableEntries];
  for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) values[i] = m_coder.tables.table[index][i];
  mglParseStreamQuantTableLine(tableLine.GetString(), values);
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) m_coder.tables.table[index][i] = uint16_t(values[i]);
  }
  SendLine(reply->success);
}

void MGLMediaStreamingServer::Instance::QueryWindowList() {
  SendLine(mglFindStreamReply(u"query_window_list")->success);
  std::vector<Target> targets;
  std::vector<SString> lines;
  MGLDisplayMode displays;
  std::vector<MGLDisplayMode::MonitorHandle> handles;
  std::vector<MGLImageRect> monitors;
  if (displays.EnumerateMonitors(&handles) == 0) {
    for (MGLDisplayMode::MonitorHandle handle : handles) {
      MGLImageRect rect;
      if (displays.GetMonitorRects(handle, &rect, nullptr) == 0) monitors.push_back(rect);
    }
  }
  if (!monitors.empty()) {
    for (size_t i = 0; i < monitors.size(); ++i) {
      targets.push_back({0, monitors[i].x, monitors[i].y, monitors[i].w, monitors[i].h});
      lines.push_back(mglStreamDisplayLine(uint32_t(i + 1)));
    }
  } else {
    int32_t w = 0, h = 0;
    platform::GetScreenSize(&w, &h);
    targets.push_back({0, 0, 0, w, h});
    lines.push_back(mglStreamDisplayLine(1));
  }
  std::vector<platform::ScreenWindow> windows;
  platform::ListScreenWindows(&windows);
  for (const platform::ScreenWindow& window : windows) {
    SString title;
    title.SetUTF8(window.titleUtf8.c_str(), int32_t(window.titleUtf8.size()));
    const uint32_t length = title.GetLength();
    if (length < 1 || length > 255) continue;
    targets.push_back({window.id, 0, 0, 0, 0});
    lines.push_back(mglStreamWindowLine(title.GetString()));
  }
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    m_targets = targets;
  }
  for (const SString& line : lines) SendLine(line.GetString());
  SendLine(u"\n");
}

void MGLMediaStreamingServer::Instance::SelectWindow(const MGLStreamCommandLine& command) {
  const MGLStreamReply* reply = mglFindStreamReply(u"select_window");
  const int64_t index = command.Has(u"index") ? command.Get(u"index") : -1;
  Target target{};
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    if (index < 0 || index >= int64_t(m_targets.size())) {
      SendLine(reply->failure);
      return;
    }
    target = m_targets[size_t(index)];
    m_screenCapture.SetTargetWindow(target.window, 0, 0);
    m_screenCapture.SetCapturePosition(target.x, target.y);
    m_screenCapture.SetCaptureSize(target.width, target.height);
    m_captureArea = MGLStreamCaptureArea{target.window, target.x, target.y, target.width, target.height};
  }
  if (target.window) platform::ActivateScreenWindow(target.window);
  SendLine(reply->success);
}

// ---- Sound ----

bool MGLMediaStreamingServer::Instance::BeginSound(int32_t rate, int32_t buffer, int32_t frequency, int32_t channels) {
  if (m_soundRunning.load()) return false;
  if (frequency <= 0 || channels < 1 || channels > 2) return false;
  // 1. The device.
  if (m_server->m_recorderCreator && !m_recorder.GetRecorder()) {
    if (MGLSoundRecorderInterface* recorder = m_server->m_recorderCreator()) m_recorder.SetRecorder(recorder, true);
  }
  uint32_t device = 0;
  {
    std::vector<char16_t> names(kDeviceNameUnits, 0);
    const uint32_t count = m_recorder.EnumerateDevices(names.data(), kDeviceNameUnits);
    const char16_t* p = names.data();
    const char16_t* end = names.data() + kDeviceNameUnits;
    for (uint32_t i = 0; i < count && p < end && *p; ++i) {
      if (m_server->m_soundDevice == p) {
        device = i;
        break;
      }
      while (p < end && *p) ++p;
      ++p;
    }
  }
  // 2-4. Format, quality and the encoder.
  m_soundFormat = MGLSoundFormat{0, uint32_t(frequency), uint32_t(channels), 16};
  const uint32_t level = mglStreamSoundQuality(rate, frequency, channels);
  m_soundInfo = QMASoundInfo{};
  m_soundInfo.channelCount = uint32_t(channels);
  m_soundInfo.samplesPerSecond = uint32_t(frequency);
  m_soundInfo.bitsPerSample = 16;
  m_soundParameter.SetPreset(level, &m_soundInfo);
  m_soundInfo.architecture = Kolmo::kQMACoderGamma;
  if (m_encoder.Open(&m_soundInfo) != 0) return false;
  m_encoder.SetParameters(m_soundParameter);
  // 5. Packet size, a whole number of transform blocks.
  const uint64_t unit = uint64_t(1) << std::min<uint32_t>(m_soundInfo.blockDegree, 24);
  uint64_t samples = (uint64_t(uint32_t(buffer)) + unit - 1) / unit * unit;
  if (samples == 0) samples = unit;
  m_samplesPerPacket = uint32_t(std::min<uint64_t>(samples, Kolmo::kQMAMaxRecordSamples));
  // 6. The recorder.
  if (m_recorder.Open(device, &m_soundFormat) != 0) return false;
  if (m_recorder.PrepareStream(m_samplesPerPacket * uint32_t(channels) * 2) != 0 || m_recorder.Start(0) != 0) {
    m_recorder.Close();
    return false;
  }
  // 7.
  {
    SCriticalSection::AutoLock lock(&m_soundLock);
    m_soundQueue.clear();
  }
  m_pcmQueue.Clear();
  m_soundRunning.store(true);
  if (m_soundThread.BeginThread(new SoundProcedure(this)) != 0) {
    m_soundRunning.store(false);
    m_recorder.Stop();
    m_recorder.Close();
    return false;
  }
  return true;
}

int32_t MGLMediaStreamingServer::SoundProcedure::Run() {
  while (m_instance->m_soundRunning.load()) {
    m_instance->StepSound();
    MSystem::SleepMilliSec(5);
  }
  return 0;
}

void MGLMediaStreamingServer::Instance::StepSound() {
  // 1.
  std::vector<uint8_t> piece(kRecorderRead);
  for (;;) {
    const uint32_t n = m_recorder.Read(piece.data(), kRecorderRead);
    if (n == 0) break;
    m_pcmQueue.Write(piece.data(), n);
  }
  // 2. Resend the oldest unacknowledged packet when due.
  bool queued;
  {
    SCriticalSection::AutoLock lock(&m_soundLock);
    queued = !m_soundQueue.empty();
    if (queued && m_resendWatch.GetTime() >= int64_t(m_resendInterval) && SendPacket(m_soundQueue.front()))
      m_resendWatch.SetTime(0);
  }
  // 3.
  const uint32_t frameBytes = m_soundFormat.channels * 2;
  const uint64_t packetBytes = uint64_t(frameBytes) * m_samplesPerPacket;
  if (!packetBytes || m_pcmQueue.GetQueuedBytes() < packetBytes) return;
  if (queued) {
    SCriticalSection::AutoLock lock(&m_soundLock);
    while (m_soundQueue.size() >= kStreamSoundPacketQueue) m_soundQueue.pop_front();
  }
  const uint32_t frames = uint32_t(m_pcmQueue.GetQueuedBytes() / frameBytes / m_samplesPerPacket * m_samplesPerPacket);
  std::vector<uint8_t> pcm(size_t(frames) * frameBytes);
  m_pcmQueue.Read(pcm.data(), uint32_t(pcm.size()));

  std::vector<uint8_t> payload(kStreamSoundBlockBytes + kStreamSoundInfoBytes);
  MGLStreamSoundBlock block;
  block.kind = 1;
  block.flags = kStreamSoundLeadBlock;
  block.frames = frames;
  mglWriteStreamSoundBlock(payload.data(), block);
  m_soundInfo.Store(payload.data() + kStreamSoundBlockBytes);
  QMABlockHeader header{};
  header.Load(payload.data());
  MSystem::SQueueBuffer coded;
  bool ok;
  {
    Kolmo::MGLEncodeBitStream bits(kSoundBitBuffer);
    bits.AttachOutputStream(&coded);
    ok = m_encoder.EncodeBlock(&bits, &header, pcm.data()) == 0 && bits.Flush() == 0;
  }
  if (!ok) return;
  const uint32_t codedBytes = coded.GetQueuedBytes();
  const size_t at = payload.size();
  payload.resize(at + codedBytes);
  if (codedBytes) coded.Read(payload.data() + at, codedBytes);

  Packet packet{streamPacketSound, ++m_soundSequence, {}};
  MSystem::SArray<unsigned char> bytes;
  mglBuildStreamMediaPacket(bytes, streamPacketSound, payload.data(), uint32_t(payload.size()), packet.sequence);
  packet.bytes.assign(bytes.GetData(), bytes.GetData() + bytes.GetLength());
  SCriticalSection::AutoLock lock(&m_soundLock);
  m_soundQueue.push_back(std::move(packet));
  if (m_soundQueue.size() == 1) {
    const bool sent = SendPacket(m_soundQueue.front()) != 0;
    m_resendInterval = sent ? uint32_t(uint64_t(m_samplesPerPacket) * 1000 / m_soundFormat.frequency / 3) : 0;
    m_resendWatch.SetTime(0);
  }
}

bool MGLMediaStreamingServer::Instance::EndSound() {
  if (!m_soundRunning.load()) return true;
  m_soundRunning.store(false);
  m_soundThread.Wait(-1);
  m_soundThread.Close();
  m_recorder.Stop();
  m_recorder.Close();
  m_encoder.Close();
  SCriticalSection::AutoLock lock(&m_soundLock);
  m_soundQueue.clear();
  return true;
}

// ---- Video ----

bool MGLMediaStreamingServer::Instance::BeginVideo() {
  if (m_videoRunning.load()) return true;
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    m_coder.lastWasRefresh = false;
    m_coder.Restart();
    m_coder.budget = kInitialBudget;
    m_hadCursor = false;
    m_lastCursor = 0;
    m_cursorWatch.SetTime(0);
    m_videoQueue.clear();
    ++m_coder.frameNumber;
    ++m_cursorSequence;
    m_reportedBytes = m_reportedDuration = 0;
  }
  m_videoRunning.store(true);
  if (m_videoThread.BeginThread(new VideoProcedure(this)) != 0) {
    m_videoRunning.store(false);
    return false;
  }
  return true;
}

int32_t MGLMediaStreamingServer::VideoProcedure::Run() {
  while (m_instance->m_videoRunning.load()) {
    const int32_t wait = m_instance->m_coder.FrameStep();
    MSystem::SleepMilliSec(uint32_t(std::max(wait, 1)));
  }
  return 0;
}

bool MGLMediaStreamingServer::Instance::EndVideo() {
  if (!m_videoRunning.load()) return true;
  m_videoRunning.store(false);
  m_videoThread.Wait(-1);
  m_videoThread.Close();
  SCriticalSection::AutoLock lock(&m_videoLock);
  m_videoQueue.clear();
  ++m_coder.frameNumber;
  ++m_cursorSequence;
  return true;
}

uint32_t MGLMediaStreamingServer::Instance::GetMilliseconds() { return uint32_t(m_clock.GetTime()); }

bool MGLMediaStreamingServer::Instance::CapturePicture(MGLStreamPicture& picture) {
  return mglStreamCapturePicture(m_screenCapture, m_captureArea, picture);
}

void MGLMediaStreamingServer::Instance::SendCursor() {
  MGLStreamCaptureArea area;
  int32_t scale;
  uint32_t interval;
  {
    SCriticalSection::AutoLock lock(&m_videoLock);
    area = m_captureArea;
    scale = m_coder.scale & 31;
    interval = m_coder.frameInterval;
  }
  if (m_cursorWatch.GetTime() < int64_t(interval)) return;
  platform::CursorImage cursor;
  if (!platform::GetCursorImage(&cursor)) return;
  MGLStreamCursor record;
  int32_t x = cursor.x, y = cursor.y;
  if (!area.window || !platform::ScreenToWindow(area.window, &x, &y)) {
    x = ClampInt32(int64_t(x) - area.x);
    y = ClampInt32(int64_t(y) - area.y);
  }
  record.x = x >> scale;
  record.y = y >> scale;
  record.flags = cursor.visible ? kStreamCursorVisible : 0;
  record.handle = uint32_t(cursor.serial);
  size_t imageBytes = 0;
  if (cursor.visible) {
    ++m_cursorRepeat;
    if (m_cursorRepeat >= kCursorRepeatFrames || !m_hadCursor || cursor.serial != m_lastCursor) {
      m_cursorRepeat = 0;
      if (cursor.width <= 0 || cursor.height <= 0 || uint32_t(cursor.width) > kStreamMaxCursorSide ||
          uint32_t(cursor.height) > kStreamMaxCursorSide)
        return;  // no image can be made: nothing this time
      record.flags |= kStreamCursorImage;
      record.width = uint32_t(cursor.width);
      record.height = uint32_t(cursor.height);
      record.hotX = cursor.hotX;
      record.hotY = cursor.hotY;
      imageBytes = cursor.pixels.size() * 4;
    }
  }
  m_lastCursor = cursor.serial;
  m_hadCursor = cursor.visible;
  std::vector<uint8_t> payload(kStreamCursorHeaderBytes + imageBytes);
  mglWriteStreamCursor(payload.data(), record);
  // Pixels go out as little-endian 0xAARRGGBB words.
  for (size_t i = 0; i < imageBytes / 4; ++i)
    Put32(payload.data() + kStreamCursorHeaderBytes + i * 4, cursor.pixels[i]);
  Packet packet{streamPacketCursor, m_cursorSequence++, {}};
  MSystem::SArray<unsigned char> bytes;
  mglBuildStreamMediaPacket(bytes, streamPacketCursor, payload.data(), uint32_t(payload.size()), packet.sequence);
  packet.bytes.assign(bytes.GetData(), bytes.GetData() + bytes.GetLength());
  for (auto it = m_videoQueue.begin(); it != m_videoQueue.end();)
    it = it->kind == streamPacketCursor ? m_videoQueue.erase(it) : it + 1;
  if (!SendPacket(packet)) m_videoQueue.push_front(std::move(packet));
  m_cursorWatch.SetTime(0);
}

uint32_t MGLMediaStreamingServer::Instance::RateLimit(uint32_t d) const {
  if (m_peakRate > d) d = uint32_t((uint64_t(d) + m_peakRate) / 2);
  return std::max(m_minRate, d);
}

void MGLMediaStreamingServer::Instance::QueueVideoPacket(uint64_t frameNumber, const uint8_t* payload, uint32_t n) {
  Packet packet{streamPacketVideo, frameNumber, {}};
  MSystem::SArray<unsigned char> bytes;
  mglBuildStreamMediaPacket(bytes, streamPacketVideo, payload, n, frameNumber);
  packet.bytes.assign(bytes.GetData(), bytes.GetData() + bytes.GetLength());
  if (!m_videoQueue.empty()) {
    m_videoQueue.push_back(std::move(packet));
    return;
  }
  if (m_reportedBytes && m_reportedDuration) {
    const uint32_t d = uint32_t(uint64_t(m_reportedBytes) * 1000 / m_reportedDuration);
    // An empty rate window counts as 1 ms.
    const uint64_t elapsed = uint64_t(std::max<int64_t>(m_windowWatch.GetTime(), 1));
    if (RateLimit(d) <= m_windowBytes * 1000 / elapsed) {
      m_videoQueue.push_back(std::move(packet));
      return;
    }
  }
  if (SendPacket(packet)) {
    m_windowBytes += packet.bytes.size();
  } else {
    m_videoQueue.push_back(std::move(packet));
  }
}

bool MGLMediaStreamingServer::Instance::FlushVideoQueue() {
  // The rate fields change with frame_rate on the connection thread.
  SCriticalSection::AutoLock lock(&m_videoLock);
  while (!m_videoQueue.empty()) {
    if (m_windowWatch.GetTime() > 1000) {
      m_windowWatch.SetTime(0);
      m_windowBytes = 0;
    }
    if (m_reportedBytes) {
      uint64_t m = std::min<uint64_t>(m_reportedDuration, 4 * uint64_t(m_coder.frameInterval));
      if (m_coder.frameInterval == 0 && m_reportedDuration != 0) m = 1;
      if (m != 0) {
        const uint32_t d = Clamp32(uint64_t(m_reportedBytes) * 1000 / m);
        const uint64_t elapsed = uint64_t(std::max<int64_t>(m_windowWatch.GetTime(), 1));
        if (RateLimit(d) <= m_windowBytes * 1000 / elapsed) return false;
      }
    }
    if (!SendPacket(m_videoQueue.front())) return false;
    m_windowBytes += m_videoQueue.front().bytes.size();
    m_videoQueue.pop_front();
  }
  return true;
}

void MGLMediaStreamingServer::Instance::EmptyVideoQueue() { m_videoQueue.clear(); }

void MGLMediaStreamingServer::Instance::RestartRateWindow() {
  m_windowWatch.SetTime(0);
  m_windowBytes = 0;
}

void MGLMediaStreamingServer::Instance::SetMinRate(uint32_t bytes) { m_minRate = bytes; }

}  // namespace MirelGL
