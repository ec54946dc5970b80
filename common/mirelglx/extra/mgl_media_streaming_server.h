// MGLMediaStreamingServer: serves the screen (or one window), the sound
// input and the cursor to streaming clients, and turns their input commands
// into system keyboard and mouse input.
//
// Threads: the accept loop (the server's Run), the datagram loop
// (UDPProcedure), one connection thread per Instance, and per connection a
// sound thread and a video thread.
//
// Locks, outermost first: an instance's videoLock or soundLock, then the
// server lock. The server lock guards connections, failedLogins, every
// instance's mediaAddress and the UDP socket (receiving and every send);
// it is innermost, so sending while holding an instance lock is allowed.
// soundLock guards soundQueue, resendWatch and resendInterval; videoLock
// the capture settings, targets and the coder. Instances are counted
// atomically: the connection list holds one reference, the datagram loop a
// temporary one while it hands a datagram over.
//
// Security: anyone who logs in sees the desktop and drives the keyboard and
// mouse. The login is an MD5 challenge over clear text and the UDP binding
// rests on a nonce sent in clear, so a listener on the path can log in with
// a weak password or reflect the video stream to another address. The
// server therefore binds to 127.0.0.1 unless SetBindAddress names another
// address, and refuses to start on another address without a password.
// Use it across a network only inside a tunnel or a trusted segment.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_sound_recorder.h"
#include "common/mirelglx/extra/mgl_screen_capture.h"
#include "common/mirelglx/extra/mgl_streaming_protocol.h"
#include "common/mirelglx/extra/mgl_streaming_video_coder.h"
#include "kolmo/mgl_sound_encoder.h"
#include "platform/socket.h"
#include "system/s_async_socket.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_procedure.h"
#include "system/s_queue_buffer.h"
#include "system/s_socket.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

// Limits of the server's protection against hostile peers.
constexpr uint32_t kStreamMaxLineBytes = 65536;    // a longer line closes the connection
constexpr uint32_t kStreamMaxFailedLogins = 4096;  // addresses remembered
constexpr uint32_t kStreamDenyLogins = 5;          // failed logins that bar an address
constexpr int32_t kStreamListenBacklog = 5;
constexpr uint32_t kStreamMaxCursorSide = 256;
constexpr uint32_t kStreamSoundPacketQueue = 4;

class MGLMediaStreamingServer : public ZSLObject, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLMediaStreamingServer, ZSLObject)
 public:
  class Instance;
  class UDPProcedure;
  class SoundProcedure;
  class VideoProcedure;

  MGLMediaStreamingServer();
  MGLMediaStreamingServer(const MGLMediaStreamingServer&) = delete;
  MGLMediaStreamingServer& operator=(const MGLMediaStreamingServer&) = delete;
  ~MGLMediaStreamingServer() override;

  // 1 when already running, or when the bind address is not a loopback
  // address and the password is empty.
  int32_t Start(int32_t tcpPort, int32_t udpPort);
  int32_t Stop();
  void SetMaxConnections(int32_t n) { m_maxConnections = n; }
  void SetPassword(const char16_t* password) { m_password = password ? password : u""; }
  void SetSoundDevice(const char16_t* name) { m_soundDevice = name ? name : u""; }
  // The dotted IPv4 address both sockets bind to (default 127.0.0.1).
  void SetBindAddress(const char16_t* address) { m_bindAddress = address ? address : u"127.0.0.1"; }
  bool IsRunning() const { return m_running; }
  // Makes each connection's recorder (null: the front end's own choice);
  // for hosts and tests that pick the capture back end.
  using RecorderCreator = MGLSoundRecorderInterface* (*)();
  void SetRecorderCreator(RecorderCreator creator) { m_recorderCreator = creator; }

  // The accept loop.
  int32_t Run() override;

  void OnDatagram(const uint8_t* data, uint32_t size, const platform::SocketAddressIn& from, int32_t fromLength);
  // Bytes sent; 0 on failure or while the connection has no media address.
  uint32_t SendDatagram(const void* data, uint32_t length, Instance* connection);

  // For tests: the number of connections and of failed-login entries.
  int32_t GetConnectionCount();
  uint32_t GetFailedLoginEntries();
  // For tests: counts a failed login of the address, and reads its count.
  void CountFailedLoginForTest(const char* address);
  uint32_t FailedLoginCountForTest(const char* address);

 private:
  friend class Instance;
  friend class UDPProcedure;
  struct FailedLogin {
    std::string address;
    uint32_t count;
    uint64_t stamp;  // insertion order, for eviction
  };

  int32_t RunDatagramLoop();
  void Admit(Instance* instance);
  void Refuse(Instance* instance);
  void RemoveConnection(Instance* instance);
  // Under m_lock.
  uint32_t FailedLoginCount(const std::string& address);
  void CountFailedLogin(const std::string& address);
  void ClearFailedLogin(const std::string& address);
  bool BindIsLoopback() const;

  int32_t m_maxConnections = 1;
  MSystem::SString m_soundDevice;
  int32_t m_tcpPort = 0;
  int32_t m_udpPort = 0;
  MSystem::SString m_password;
  bool m_running = false;
  MSystem::SSignalEvent m_stopEvent;
  MSystem::SThread m_tcpThread;
  MSystem::SThread m_udpThread;
  MSystem::SSocket m_listenSocket;
  MSystem::SSocket m_udpSocket;
  UDPProcedure* m_udpProcedure = nullptr;
  MSystem::SCriticalSection m_lock;
  std::vector<Instance*> m_connections;
  std::vector<FailedLogin> m_failedLogins;  // sorted by address
  uint64_t m_failedStamp = 0;
  MSystem::SString m_bindAddress{u"127.0.0.1"};
  std::atomic<int32_t> m_liveInstances{0};
  RecorderCreator m_recorderCreator = nullptr;
};

class MGLMediaStreamingServer::Instance : public ZSLObject, public MSystem::SProcedure, public MGLStreamVideoHost {
  ZSL_DECLARE_CLASS(Instance, ZSLObject)
 public:
  explicit Instance(MGLMediaStreamingServer* server);
  ~Instance() override;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // The connection procedure; EndProcedure removes it from the server.
  int32_t Run() override;
  void EndProcedure() override;

  void OnUdpCommand(MSystem::SXMLDocument* element, const platform::SocketAddressIn& from, int32_t fromLength);
  void ExecuteCommand(const MSystem::SString& line);
  void SendLine(const char16_t* text);
  void SendLine(const char* text);
  // 1 with a whole line (without its LF), 0 when none is complete yet, -1
  // when the line passed kStreamMaxLineBytes (the connection must close).
  int32_t ReceiveLine(MSystem::SString& line);
  bool BeginSound(int32_t rate, int32_t buffer, int32_t frequency, int32_t channels);
  bool EndSound();
  bool BeginVideo();
  bool EndVideo();
  void StepSound();

  // MGLStreamVideoHost
  uint32_t GetMilliseconds() override;
  void SendCursor() override;
  bool FlushVideoQueue() override;
  void EmptyVideoQueue() override;
  void QueueVideoPacket(uint64_t frameNumber, const uint8_t* payload, uint32_t n) override;
  void RestartRateWindow() override;
  void SetMinRate(uint32_t bytes) override;
  void LockVideo() override { m_videoLock.Lock(); }
  void UnlockVideo() override { m_videoLock.Unlock(); }
  bool CapturePicture(MGLStreamPicture& picture) override;

 private:
  friend class MGLMediaStreamingServer;
  friend class SoundProcedure;
  friend class VideoProcedure;
  struct Packet {
    uint32_t kind;
    uint64_t sequence;
    std::vector<uint8_t> bytes;
  };
  struct Target {
    uint64_t window;
    int32_t x, y, width, height;
  };

  bool Closed();
  void TouchIdle() { m_idleTouched.store(true, std::memory_order_release); }
  void FrameRate(const MGLStreamCommandLine& command);
  void UpdateQuantTable(const MGLStreamCommandLine& command);
  void QueryWindowList();
  void SelectWindow(const MGLStreamCommandLine& command);
  void Input(const MGLStreamCommandLine& command);
  // Waits for a whole line while the connection lives.
  bool WaitForLine(MSystem::SString& line);
  uint32_t SendPacket(const Packet& packet) {
    return m_server->SendDatagram(packet.bytes.data(), uint32_t(packet.bytes.size()), this);
  }
  uint32_t RateLimit(uint32_t d) const;

  std::atomic<int32_t> m_refs{1};
  MGLMediaStreamingServer* m_server;
  std::string m_peerAddress;
  MGLStreamNonce m_nonce{};
  platform::SocketAddressIn m_mediaAddress{};
  int32_t m_mediaAddressLength = 0;  // 0 until bound

  // connection
  MSystem::SAsyncSocket m_socket;
  std::vector<uint8_t> m_pending;
  MSystem::SThread m_thread;
  MSystem::SStopWatch m_idleWatch;
  std::atomic<bool> m_idleTouched{false};
  std::atomic<bool> m_stopRequested{false};

  // sound
  std::atomic<bool> m_soundRunning{false};
  MSystem::SThread m_soundThread;
  MSystem::SCriticalSection m_soundLock;
  std::deque<Packet> m_soundQueue;
  MSystem::SStopWatch m_resendWatch;
  uint32_t m_resendInterval = 0;
  uint64_t m_soundSequence = 0;
  MGLSoundRecorder m_recorder;
  MSystem::SQueueBuffer m_pcmQueue;
  Kolmo::MGLSoundEncoder m_encoder;
  Kolmo::MGLSoundEncodeParameter m_soundParameter;
  MGLSoundFormat m_soundFormat{};
  QMASoundInfo m_soundInfo{};
  uint32_t m_samplesPerPacket = 0;

  // video (under m_videoLock)
  std::atomic<bool> m_videoRunning{false};
  MSystem::SThread m_videoThread;
  MSystem::SCriticalSection m_videoLock;
  MSystem::SStopWatch m_clock;  // the coder reads it while it is built
  MGLStreamVideoCoder m_coder{this};
  MGLScreenCapture m_screenCapture;
  MGLStreamCaptureArea m_captureArea;
  std::vector<Target> m_targets;
  std::deque<Packet> m_videoQueue;
  uint64_t m_cursorSequence = 1;
  uint64_t m_lastCursor = 0;
  bool m_hadCursor = false;
  uint32_t m_cursorRepeat = 0;
  MSystem::SStopWatch m_cursorWatch;

  // rate control
  uint32_t m_reportedBytes = 0;
  uint32_t m_reportedDuration = 0;
  uint32_t m_peakRate = 0;
  uint32_t m_minRate = kStreamMinRateFrameBytes;
  MSystem::SStopWatch m_windowWatch;
  uint64_t m_windowBytes = 0;
};

class MGLMediaStreamingServer::UDPProcedure : public MSystem::SProcedure {
 public:
  explicit UDPProcedure(MGLMediaStreamingServer* server) : m_server(server) {}
  int32_t Run() override { return m_server->RunDatagramLoop(); }

 private:
  MGLMediaStreamingServer* m_server;
};

class MGLMediaStreamingServer::SoundProcedure : public MSystem::SProcedure {
 public:
  explicit SoundProcedure(Instance* instance) : m_instance(instance) {}
  int32_t Run() override;
  void EndProcedure() override { delete this; }

 private:
  Instance* m_instance;
};

class MGLMediaStreamingServer::VideoProcedure : public MSystem::SProcedure {
 public:
  explicit VideoProcedure(Instance* instance) : m_instance(instance) {}
  int32_t Run() override;
  void EndProcedure() override { delete this; }

 private:
  Instance* m_instance;
};

// The quality level (0-8) of begin_sound's rate for a format.
uint32_t mglStreamSoundQuality(int32_t rate, int32_t frequency, int32_t channels);

}  // namespace MirelGL
