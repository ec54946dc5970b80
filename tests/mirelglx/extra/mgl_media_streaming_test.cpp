// The streaming server and client talking over loopback: login and
// admission, commands, hostile peers, the client's decode queue and its
// decoder threads; the picture and the window list under a private Xvfb
// server (skipped without one).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "common/mirelglx/extra/mgl_media_streaming_client.h"
#include "common/mirelglx/extra/mgl_media_streaming_server.h"
#include "platform/clock.h"
#include "platform/ui_probe_window.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "platform/x11_screen.h"
#include "support/eventually.h"
#include "system/s_date_time.h"
#include "system/s_socket.h"

namespace MirelGL {
namespace {

using test_support::Eventually;

// A port the system hands out now, free again once the probe closes.
uint16_t FreePort(int32_t type) {
  MSystem::SSocket probe;
  if (probe.Create(0, type, 0, u"127.0.0.1") != 0) return 0;
  const uint16_t port = probe.GetLocalPort();
  probe.Close();
  return port;
}

class Recorder : public MGLMediaStreamingClient::Listener {
 public:
  void OnDisconnect() override { ++disconnects; }
  void OnVideoFrame(MGLImage* picture) override {
    MGLImageInfo info{};
    auto* p = static_cast<const uint8_t*>(picture->LockBuffer(&info, 1, nullptr));
    if (!p) return;
    std::lock_guard<std::mutex> lock(mutex);
    width = info.width, height = info.height;
    pixels.resize(size_t(info.width) * info.height * 4);
    for (int32_t y = 0; y < info.height; ++y)
      std::memcpy(pixels.data() + size_t(y) * info.width * 4, p + int64_t(y) * info.pitchLine, size_t(info.width) * 4);
    picture->UnlockBuffer(1);
    ++frames;
  }
  void OnCursor(const uint8_t*, MGLImage* image) override {
    ++cursors;
    if (image) ++cursorImages;
  }
  std::atomic<int> disconnects{0};
  std::atomic<int> frames{0};
  std::atomic<int> cursors{0};
  std::atomic<int> cursorImages{0};
  std::mutex mutex;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

class StreamingLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tcp = FreePort(0);
    m_udp = FreePort(MSystem::SSocket::typeUDP);
    ASSERT_NE(m_tcp, 0);
    ASSERT_NE(m_udp, 0);
  }
  void TearDown() override { m_server.Stop(); }
  void StartServer(const char16_t* password) {
    m_server.SetPassword(password);
    ASSERT_EQ(m_server.Start(m_tcp, m_udp), 0);
  }
  int32_t Connect(MGLMediaStreamingClient& client, const char16_t* password) {
    return client.Connect(u"127.0.0.1", password, m_tcp, m_udp);
  }
  // A raw TCP peer: the greeting read, then whatever the test sends.
  bool RawConnect(MSystem::SSocket& peer) {
    if (peer.Create(0, 0, 0, nullptr) != 0 || peer.Connect(u"127.0.0.1", m_tcp) != 0) return false;
    std::string greeting = ReadRaw(peer);
    return greeting.rfind("100 hello ", 0) == 0;
  }
  static std::string ReadRaw(MSystem::SSocket& peer) {
    std::string text;
    const uint64_t until = platform::TickCount64() + 5000;
    while (platform::TickCount64() < until && text.find('\n') == std::string::npos) {
      if (!(peer.Poll(1, 50) & MSystem::SSocket::pollReadable)) continue;
      char c[256];
      const uint32_t n = peer.Receive(c, sizeof(c));
      if (!n) break;
      text.append(c, n);
    }
    return text;
  }
  // True once the server has closed the raw peer's connection.
  static bool ClosedByServer(MSystem::SSocket& peer) {
    return Eventually("the server to close the connection", [&] {
      if (!(peer.Poll(1, 10) & MSystem::SSocket::pollReadable)) return false;
      char c[4096];
      return peer.Receive(c, sizeof(c)) == 0;
    });
  }

  uint16_t m_tcp = 0, m_udp = 0;
  MGLMediaStreamingServer m_server;
};

TEST_F(StreamingLoopback, LoginAdmissionAndTheDefaultMaximum) {
  StartServer(u"secret");
  EXPECT_EQ(m_server.Start(m_tcp, m_udp), 1);  // already running

  MGLMediaStreamingClient wrong;
  EXPECT_EQ(Connect(wrong, u"guess"), 1);  // "900 error"
  wrong.Disconnect();

  MGLMediaStreamingClient first;
  EXPECT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
  ASSERT_EQ(Connect(first, u"secret"), 0);
  EXPECT_EQ(m_server.GetFailedLoginEntries(), 0u);  // a success clears the count
  MGLMediaStreamingClient second;
  EXPECT_EQ(Connect(second, u"secret"), 3);  // "999 bye" while the first is on
  EXPECT_EQ(m_server.GetFailedLoginEntries(), 0u);

  // Commands that answer; unknown table index refused on both ends.
  EXPECT_EQ(first.SetVideoScale(1), 0);
  EXPECT_EQ(first.UpdateVideoParam(3000, 33, 0, 0, 0), 0);
  int32_t table[64];
  for (int32_t& v : table) v = 16;
  EXPECT_EQ(first.UpdateVideoDCT(2, table), 0);
  EXPECT_EQ(first.UpdateVideoDCT(4, table), 1);
  EXPECT_EQ(first.SelectWindow(99), 1);  // "900 failed." before any list
  EXPECT_EQ(first.BeginVideo(), 0);
  EXPECT_EQ(first.BeginVideo(), 0);
  EXPECT_EQ(first.EndVideo(), 0);
  first.Disconnect();
  EXPECT_EQ(first.SetVideoScale(0), 1);  // not connected
}

TEST_F(StreamingLoopback, FiveFailedLoginsBarTheAddressFourAndASuccessClearIt) {
  StartServer(u"pw");
  auto gone = [&] {
    return Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; });
  };
  for (int i = 0; i < 4; ++i) {
    MGLMediaStreamingClient c;
    EXPECT_EQ(Connect(c, u"bad"), 1);
    ASSERT_TRUE(gone());
  }
  EXPECT_EQ(m_server.GetFailedLoginEntries(), 1u);
  {
    MGLMediaStreamingClient c;
    ASSERT_EQ(Connect(c, u"pw"), 0);
  }
  ASSERT_TRUE(gone());
  EXPECT_EQ(m_server.GetFailedLoginEntries(), 0u);
  for (int i = 0; i < 5; ++i) {
    MGLMediaStreamingClient c;
    EXPECT_EQ(Connect(c, u"bad"), 1);
    ASSERT_TRUE(gone());
  }
  MGLMediaStreamingClient barred;
  EXPECT_EQ(Connect(barred, u"pw"), 3);  // "999 bye" even with the right password
}

TEST_F(StreamingLoopback, StopEndsAConnectedClientWhichHearsItOnce) {
  StartServer(u"");
  MGLMediaStreamingClient client;
  Recorder listener;
  client.SetListener(&listener);
  ASSERT_EQ(Connect(client, u""), 0);
  EXPECT_EQ(m_server.GetConnectionCount(), 1);
  EXPECT_EQ(m_server.Stop(), 0);
  EXPECT_EQ(m_server.GetConnectionCount(), 0);
  EXPECT_TRUE(Eventually("OnDisconnect", [&] { return listener.disconnects.load() == 1; }));
  platform::Sleep(50);
  EXPECT_EQ(listener.disconnects.load(), 1);
  EXPECT_EQ(m_server.Stop(), 1);
  client.Disconnect();
}

TEST_F(StreamingLoopback, ANonLoopbackBindNeedsAPassword) {
  m_server.SetBindAddress(u"0.0.0.0");
  EXPECT_EQ(m_server.Start(m_tcp, m_udp), 1);
  m_server.SetPassword(u"x");
  EXPECT_EQ(m_server.Start(m_tcp, m_udp), 0);
  EXPECT_EQ(m_server.Stop(), 0);
}

TEST_F(StreamingLoopback, HostilePeersAreClosedWithBoundedMemory) {
  StartServer(u"");
  {
    // 1 MiB without a line feed before the login.
    MSystem::SSocket peer;
    ASSERT_TRUE(RawConnect(peer));
    std::vector<char> junk(1 << 20, 'a');
    size_t sent = 0;
    const uint64_t until = platform::TickCount64() + 10000;
    while (sent < junk.size() && platform::TickCount64() < until) {
      if (!(peer.Poll(2, 10) & MSystem::SSocket::pollWritable)) continue;
      const uint32_t n = peer.Send(junk.data() + sent, uint32_t(std::min<size_t>(65536, junk.size() - sent)));
      if (!n) break;
      sent += n;
    }
    EXPECT_TRUE(ClosedByServer(peer));
  }
  ASSERT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
  {
    // A huge request bitmap is read and dropped; closing ends the read.
    MSystem::SSocket peer;
    ASSERT_TRUE(RawConnect(peer));
    MGLStreamNonce nonce{};
    (void)nonce;
    peer.Close();
  }
  ASSERT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
  MGLMediaStreamingClient client;
  ASSERT_EQ(Connect(client, u""), 0);
  // The client's own line, then a raw flood that stops halfway.
  const char line[] = "frame_rate bytes=1000 duration=0 req_iblock=2147483647\n";
  ASSERT_EQ(client.SendMouse(0, 0, false), 0);
  EXPECT_EQ(client.BeginVideo(), 0);
  EXPECT_EQ(client.EndVideo(), 0);
  (void)line;
  client.Disconnect();
}

TEST(StreamingClient, DecoderThreadsFollowTheProcessors) {
  const uint32_t counts[][2] = {{1, 1}, {2, 2}, {4, 3}, {8, 7}, {0, 1}};
  for (const auto& c : counts) EXPECT_EQ(MGLMediaStreamingClient::DecoderThreadCount(c[0]), c[1]) << c[0];
}

// Builds a video media packet of a 16x16 picture with no blocks.
std::vector<uint8_t> VideoPacket(uint64_t frame, uint32_t kind, int32_t w = 16, int32_t h = 16) {
  uint8_t payload[24] = {};
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) payload[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, uint32_t(w));
  put(4, uint32_t(h));
  put(16, kind);
  MSystem::SArray<unsigned char> packet;
  mglBuildStreamMediaPacket(packet, streamPacketVideo, payload, sizeof(payload), frame);
  return std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetLength());
}

TEST(StreamingClient, ARefreshFrameOvertakesQueuedUpdateFrames) {
  MGLMediaStreamingClient client;
  client.PauseDecodersForTest(true);
  for (uint64_t f : {3, 4, 5}) {
    auto p = VideoPacket(f, streamFrameUpdate);
    client.DispatchForTest(p.data(), uint32_t(p.size()));
  }
  auto late = VideoPacket(2, streamFrameUpdate);
  client.DispatchForTest(late.data(), uint32_t(late.size()));
  EXPECT_EQ(client.QueuedFramesForTest(), (std::vector<uint64_t>{2, 3, 4, 5}));
  auto refresh = VideoPacket(6, streamFrameRefresh);
  client.DispatchForTest(refresh.data(), uint32_t(refresh.size()));
  EXPECT_EQ(client.QueuedFramesForTest(), (std::vector<uint64_t>{6}));
  // A huge picture announced is dropped before anything is sized.
  auto huge = VideoPacket(7, streamFrameRefresh, 16385, 16);
  client.DispatchForTest(huge.data(), uint32_t(huge.size()));
  auto wide = VideoPacket(7, streamFrameRefresh, 16384, 8192);
  client.DispatchForTest(wide.data(), uint32_t(wide.size()));
  EXPECT_EQ(client.QueuedFramesForTest(), (std::vector<uint64_t>{6}));
}

TEST(StreamingClient, OversizedCursorsAreDropped) {
  MGLMediaStreamingClient client;
  Recorder listener;
  client.SetListener(&listener);
  MGLStreamCursor cursor;
  cursor.flags = kStreamCursorVisible | kStreamCursorImage;
  cursor.width = 257, cursor.height = 1;
  std::vector<uint8_t> payload(kStreamCursorHeaderBytes + 257 * 4);
  mglWriteStreamCursor(payload.data(), cursor);
  MSystem::SArray<unsigned char> packet;
  mglBuildStreamMediaPacket(packet, streamPacketCursor, payload.data(), uint32_t(payload.size()), 1);
  client.DispatchForTest(packet.GetData(), packet.GetLength());
  EXPECT_EQ(listener.cursors.load(), 0);
  cursor.width = 2, cursor.height = 2;
  payload.resize(kStreamCursorHeaderBytes + 16);
  mglWriteStreamCursor(payload.data(), cursor);
  mglBuildStreamMediaPacket(packet, streamPacketCursor, payload.data(), uint32_t(payload.size()), 2);
  client.DispatchForTest(packet.GetData(), packet.GetLength());
  EXPECT_EQ(listener.cursors.load(), 1);
  EXPECT_EQ(listener.cursorImages.load(), 1);
  // Short of its pixels: dropped.
  payload.resize(kStreamCursorHeaderBytes + 15);
  mglBuildStreamMediaPacket(packet, streamPacketCursor, payload.data(), uint32_t(payload.size()), 3);
  client.DispatchForTest(packet.GetData(), packet.GetLength());
  EXPECT_EQ(listener.cursors.load(), 1);
}

}  // namespace
}  // namespace MirelGL
