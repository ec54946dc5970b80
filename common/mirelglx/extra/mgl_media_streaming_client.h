// MGLMediaStreamingClient: logs in to a media streaming server, sends
// commands and input over TCP, receives sound, video and cursor packets
// over UDP and hands the decoded results to a Listener.
//
// Threads: the caller's (commands), the receive loop (the client's Run) and
// the decoder threads. m_lock guards the decode queue, the picture's size,
// blockState, requestBitmap and the counters; the picture is recreated and
// written under MSystem::g_mutexGlobal, and the listener's video and cursor
// calls are made while it is held. activeDecoders with idleEvent lets a
// size change or a notification wait until no decoder writes the picture.
//
// Packets are checked before they size anything: a picture of at most
// 16384 x 16384 and 2^26 pixels, a cursor of at most 256 x 256 within its
// payload, a sound packet of at most 2^20 frames; others are dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kolmo/mgl_sound_format.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/extra/mgl_streaming_protocol.h"
#include "common/mirelglx/extra/mgl_streaming_video_coder.h"
#include "kolmo/mgl_sound_decoder.h"
#include "system/s_async_socket.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_procedure.h"
#include "system/s_socket.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

constexpr int32_t kStreamMaxPictureSide = 16384;
constexpr int64_t kStreamMaxPicturePixels = int64_t(1) << 26;
constexpr uint32_t kStreamMaxSoundFrames = 1u << 20;

class MGLMediaStreamingClient : public ZSLObject, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLMediaStreamingClient, ZSLObject)
 public:
  class Listener : public ZSLObject {
    ZSL_DECLARE_CLASS(Listener, ZSLObject)
   public:
    virtual void OnSoundFormat(const MGLSoundFormat* /*format*/) {}
    // discontinuity: the low byte, 1 after a gap or at the start.
    virtual void OnSoundData(const void* /*pcm*/, int32_t /*bytes*/, uint32_t /*discontinuity*/) {}
    virtual void OnVideoFrame(MGLImage* /*picture*/) {}
    // record: the 32-byte cursor payload; image null when none came.
    virtual void OnCursor(const uint8_t* /*record*/, MGLImage* /*image*/) {}
    virtual void OnDisconnect() {}
  };
  class VideoDecoderThread;

  MGLMediaStreamingClient();
  ~MGLMediaStreamingClient() override;
  MGLMediaStreamingClient(const MGLMediaStreamingClient&) = delete;
  MGLMediaStreamingClient& operator=(const MGLMediaStreamingClient&) = delete;

  // 0, 1, 3 or 4 (the reply results).
  int32_t Connect(const char16_t* host, const char16_t* password, int32_t tcpPort, int32_t udpPort);
  int32_t Disconnect();
  int32_t BeginSound(int32_t rate, int32_t buffer, int32_t frequency, int32_t channels);
  int32_t EndSound();
  int32_t BeginVideo();
  int32_t EndVideo();
  // index 0-3; another index gives 1 and sends nothing.
  int32_t UpdateVideoDCT(int32_t index, const int32_t values[kStreamQuantTableEntries]);
  int32_t UpdateVideoParam(int32_t refreshInterval, int32_t frameInterval, int32_t limDiffBlock, int32_t limIBlock,
                           int32_t thresholdIBlock);
  int32_t SetVideoScale(int32_t scale);
  int32_t SelectWindow(int32_t index);
  int32_t QueryWindowList(std::vector<MSystem::SString>* list);
  int32_t SendMouse(int32_t x, int32_t y, bool relative);
  int32_t SendKey(int32_t code, bool release);
  int32_t SendMouseEvent(int32_t code, int32_t delta);
  uint32_t GetPendingSendBytes();
  void SetListener(Listener* listener) { m_listener.store(listener); }

  // The receive loop.
  int32_t Run() override;

  // Decoder threads for a processor count: one less than the processors
  // above 2, at least 1.
  static uint32_t DecoderThreadCount(uint32_t processors);
  // For tests: the processor count seen by the next Connect (negative:
  // the system's).
  static void SetProcessorCountForTest(int32_t processors);
  uint32_t GetDecoderThreadCount() const { return uint32_t(m_decoders.size()); }
  // For tests: hands a datagram to the receive loop's dispatch.
  void DispatchForTest(const uint8_t* data, uint32_t size) { Dispatch(data, size); }
  // For tests: the frame numbers waiting in the decode queue, oldest first.
  std::vector<uint64_t> QueuedFramesForTest();
  // For tests: sound acknowledgements whose send failed.
  size_t PendingSendsForTest() const { return m_pendingSends.size(); }
  // For tests: stops the decoders taking packets.
  void PauseDecodersForTest(bool paused) { m_decodersPaused.store(paused); }

 private:
  friend class VideoDecoderThread;
  struct VideoPacket {
    uint64_t frame;
    bool refresh;
    int32_t width, height;
    uint32_t first, count;
    std::vector<uint8_t> payload;
  };

  int32_t SendText(const char* text);
  // A whole reply line within the reply time: its result (0, 1, 3) or 4.
  int32_t ReadReply(MSystem::SString* line);
  // 1 with a line, 0 when the time ran out, -1 when the connection closed.
  int32_t ReadLine(MSystem::SString& line, uint32_t timeoutMs);
  int32_t Command(const char* text);
  void Dispatch(const uint8_t* data, uint32_t size);
  void OnSoundPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n);
  void OnVideoPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n);
  void OnCursorPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n);
  void DecodeVideo(VideoPacket& packet);
  void SendReport();  // under m_lock
  void StartDecoders();
  void StopDecoders();
  void LockGlobal();
  void UnlockGlobal();
  void WaitIdle();  // with both locks held; releases them while it waits

  MSystem::SAsyncSocket m_tcp;
  bool m_connected = false;
  MSystem::SSocket m_udp;
  bool m_udpBound = false;
  MSystem::SThread m_receiveThread;
  bool m_threadsRunning = false;
  MSystem::SSignalEvent m_stopEvent;
  Kolmo::MGLSoundDecoder m_soundDecoder;
  bool m_soundReady = false;
  bool m_soundBroken = false;
  std::atomic<bool> m_soundStarting{false};  // set by BeginSound on the caller's thread
  std::atomic<uint64_t> m_lastSound{0};
  QMASoundInfo m_soundInfo{};
  MGLImage m_picture;
  int32_t m_pictureWidth = 0, m_pictureHeight = 0;
  std::vector<uint8_t> m_blockState;
  std::vector<uint8_t> m_requestBitmap;
  bool m_requestPending = false;
  uint64_t m_currentFrame = 0;
  int32_t m_frameBytes = 0;
  int32_t m_frameDuration = 0;
  MSystem::SStopWatch m_frameWatch;
  bool m_lastWasRefresh = false;
  bool m_notifyPending = false;
  int32_t m_activeDecoders = 0;
  MSystem::SSignalEvent m_idleEvent;
  std::deque<VideoPacket> m_decodeQueue;
  MSystem::SSignalEvent m_queueEvent;
  MSystem::SCriticalSection m_lock;
  std::vector<VideoDecoderThread*> m_decoders;
  std::deque<std::vector<uint8_t>> m_pendingSends;
  MGLImage m_cursorImage;
  uint64_t m_lastCursor = 0;
  int16_t m_tables[kStreamQuantTableCount][kStreamQuantTableEntries];
  int32_t m_dequant[kStreamQuantTableCount][kStreamQuantTableEntries];
  std::atomic<Listener*> m_listener{nullptr};
  std::vector<uint8_t> m_linePending;
  std::atomic<bool> m_decodersPaused{false};
};

class MGLMediaStreamingClient::VideoDecoderThread : public MSystem::SProcedure {
 public:
  VideoDecoderThread(MGLMediaStreamingClient* client, bool first);
  ~VideoDecoderThread() override;
  int32_t Run() override;
  void RequestStop() { m_stop.store(true); }
  void WaitEnd() { m_thread.Wait(-1); }

 private:
  MSystem::SThread m_thread;
  std::atomic<bool> m_stop{false};
  MGLMediaStreamingClient* m_client;
  bool m_first;
};

}  // namespace MirelGL
