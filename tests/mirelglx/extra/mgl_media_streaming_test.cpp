// The streaming server and client talking over loopback: login and
// admission, commands, hostile peers, the client's decode queue and its
// decoder threads; the picture and the window list under a private Xvfb
// server (skipped without one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_sound_recorder.h"
#include "common/mirelgl/media/mgl_win32mm_sound_recorder.h"
#include "common/mirelglx/extra/mgl_media_streaming_client.h"
#include "common/mirelglx/extra/mgl_media_streaming_server.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/ui_probe_window.h"
#include "platform/ui_thread.h"
#include "platform/window_cursor.h"
#include "platform/x11_probe.h"
#include "platform/x11_screen.h"
#include "support/eventually.h"
#include "system/s_date_time.h"
#include "system/s_socket.h"
#include "system/s_memory_file.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "zsl/kolmo_bit_stream.h"

namespace MirelGL {
namespace mgl_media_streaming_test {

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
    const uint64_t until = platform::TickCount64() + test_support::kWaitTimeoutMs;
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
  auto gone = [&] { return Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }); };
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

// A recorder that no device opens and that takes its time to go.
std::atomic<bool> g_slowRecorderGone{false};

class SlowRecorder : public MGLSoundRecorderInterface {
 public:
  ~SlowRecorder() override {
    platform::Sleep(300);
    g_slowRecorderGone = true;
  }
  uint32_t EnumerateDevices(char16_t*, uint32_t) override { return 0; }
  int32_t Open(uint32_t, const MGLSoundFormat*) override { return 1; }
  int32_t Close() override { return 0; }
  int32_t PrepareStream(uint32_t) override { return 1; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  int32_t Start(int64_t) override { return 1; }
  int32_t Stop() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float*, uint32_t) override { return 1; }
  bool IsRecording() override { return false; }
};

// Stop returns once every connection is gone with all it held (here the
// recorder begin_sound made), not while one is still being taken apart.
TEST_F(StreamingLoopback, StopReturnsOnceTheConnectionsAreGoneWhole) {
  g_slowRecorderGone = false;
  m_server.SetRecorderCreator([]() -> MGLSoundRecorderInterface* { return new SlowRecorder; });
  StartServer(u"");
  MGLMediaStreamingClient client;
  ASSERT_EQ(Connect(client, u""), 0);
  EXPECT_EQ(client.BeginSound(40000, 1024, 44100, 2), 1);  // no device opens
  EXPECT_EQ(m_server.Stop(), 0);
  EXPECT_TRUE(g_slowRecorderGone.load());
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
    const uint64_t until = platform::TickCount64() + test_support::kWaitTimeoutMs;
    while (sent < junk.size() && platform::TickCount64() < until) {
      if (!(peer.Poll(2, 10) & MSystem::SSocket::pollWritable)) continue;
      const uint32_t n = peer.Send(junk.data() + sent, uint32_t(std::min<size_t>(65536, junk.size() - sent)));
      if (!n) break;
      sent += n;
    }
    EXPECT_TRUE(ClosedByServer(peer));
  }
  ASSERT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
}

// A peer speaking the protocol by hand: logged in over TCP, bound over UDP.
struct RawSession {
  MSystem::SSocket tcp;
  MSystem::SSocket udp;
  std::string pending;

  std::string Line(uint32_t timeoutMs = test_support::kWaitTimeoutMs) {
    const uint64_t until = platform::TickCount64() + timeoutMs;
    for (;;) {
      const size_t lf = pending.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        return line;
      }
      if (platform::TickCount64() >= until) return "(none)";
      if (!(tcp.Poll(1, 10) & MSystem::SSocket::pollReadable)) continue;
      char c[4096];
      const uint32_t n = tcp.Receive(c, sizeof(c));
      if (!n) return "(closed)";
      pending.append(c, n);
    }
  }
  void Send(const std::string& text) { tcp.Send(text.data(), uint32_t(text.size())); }
  // Greeting and pass; false when the login fails.
  bool Login(uint16_t tcpPort, const char16_t* password) {
    if (tcp.Create(0, 0, 0, nullptr) != 0 || tcp.Connect(u"127.0.0.1", tcpPort) != 0) return false;
    const std::string greeting = Line();
    if (greeting.rfind("100 hello ", 0) != 0) return false;
    token = std::u16string(greeting.begin() + 10, greeting.end());
    uint8_t bytes[kStreamNonceBytes];
    if (!mglDecodeStreamNonce(token.c_str(), bytes)) return false;
    MSystem::SArray<unsigned char> pass = mglStreamPassLine(password, bytes).ToUTF8();
    uint32_t n = pass.GetLength();
    while (n && pass.GetData()[n - 1] == 0) --n;
    tcp.Send(pass.GetData(), n);
    return Line() == "100 connected TCP.";
  }
  bool Bind(uint16_t udpPort) {
    if (udp.Create(0, MSystem::SSocket::typeUDP, 0, u"127.0.0.1") != 0 || udp.Connect(u"127.0.0.1", udpPort) != 0)
      return false;
    return LoginAcknowledged();
  }
  // Sends the login datagram and waits for its acknowledgement: the
  // server's datagram loop takes datagrams in order, so every one sent
  // before has been handled once this returns true.
  bool LoginAcknowledged() {
    MSystem::SArray<unsigned char> login;
    mglBuildStreamLoginDatagram(login, token.c_str());
    udp.Send(login.GetData(), login.GetLength());
    uint8_t ack[64];
    if (!(udp.Poll(1, test_support::kWaitTimeoutMs) & MSystem::SSocket::pollReadable)) return false;
    return udp.Receive(ack, sizeof(ack)) == kStreamMediaHeaderBytes;
  }
  void SentSound(uint64_t id) {
    MSystem::SArray<unsigned char> d;
    mglBuildStreamSentSoundDatagram(d, id);
    udp.Send(d.GetData(), d.GetLength());
  }
  std::u16string token;
};

TEST_F(StreamingLoopback, TableLinesAndRequestBitmapsStayInStep) {
  StartServer(u"pw");
  RawSession peer;
  ASSERT_TRUE(peer.Login(m_tcp, u"pw"));
  std::string table;
  for (int i = 0; i < 64; ++i) table += "7 ";
  // An index outside the four tables: the line is read, nothing stored.
  peer.Send("update_video_dct index=7\n" + table + "\n");
  EXPECT_EQ(peer.Line(), "900 failed to update DCT param.");
  peer.Send("update_video_dct\n");
  EXPECT_EQ(peer.Line(), "900 failed to update DCT param.");
  peer.Send("update_video_dct index=3\n" + table + "\n");
  EXPECT_EQ(peer.Line(), "100 successed to update DCT param.");
  // Raw request bytes after frame_rate; the next line is read as a line.
  peer.Send("frame_rate bytes=1000 duration=0 req_iblock=3\n\x01\x02\x03video_scale\n");
  EXPECT_EQ(peer.Line(), "100 successed to update video scale.");
  peer.Send("select_window index=0\n");
  EXPECT_EQ(peer.Line(), "900 failed.");
  peer.Send("begin_sound freq=0\n");
  EXPECT_EQ(peer.Line(), "900 failed to begin sound.");
  // 2^31 - 1 announced request bytes: what the picture cannot use is read
  // and dropped, and the connection ends when the peer goes.
  peer.Send("frame_rate bytes=5 duration=5 req_iblock=2147483647\n");
  std::string junk(1 << 20, '\xFF');
  size_t sent = 0;
  const uint64_t until = platform::TickCount64() + test_support::kWaitTimeoutMs;
  while (sent < junk.size() && platform::TickCount64() < until) {
    if (!(peer.tcp.Poll(2, 10) & MSystem::SSocket::pollWritable)) continue;
    sent += peer.tcp.Send(junk.data() + sent, uint32_t(std::min<size_t>(65536, junk.size() - sent)));
  }
  EXPECT_EQ(sent, junk.size());
  peer.tcp.Close();
  EXPECT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
}

// Stop watches of the server follow the test's global clock.
class GlobalClock {
 public:
  GlobalClock() { MSystem::SStopWatch::SetGlobalClockMode(true); }
  ~GlobalClock() { MSystem::SStopWatch::SetGlobalClockMode(false); }
  GlobalClock(const GlobalClock&) = delete;
  GlobalClock& operator=(const GlobalClock&) = delete;
};

TEST_F(StreamingLoopback, IdleAndSilentConnectionsCloseOnTheClock) {
  StartServer(u"pw");
  GlobalClock clock;
  {
    // No pass line within 60,000 ms.
    MSystem::SSocket silent;
    ASSERT_TRUE(RawConnect(silent));  // the pass time runs from before the greeting
    MSystem::SStopWatch::AddGlobalClock(59000);
    platform::Sleep(50);
    EXPECT_EQ(m_server.GetConnectionCount(), 1);
    MSystem::SStopWatch::AddGlobalClock(1001);
    EXPECT_TRUE(ClosedByServer(silent));
  }
  ASSERT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));

  RawSession peer;
  ASSERT_TRUE(peer.Login(m_tcp, u"pw"));
  ASSERT_TRUE(peer.Bind(m_udp));
  MSystem::SStopWatch::AddGlobalClock(1799000);
  platform::Sleep(50);
  EXPECT_EQ(m_server.GetConnectionCount(), 1);
  // An acknowledgement of a packet never sent only restarts the idle watch.
  peer.SentSound(0xABCDEF);
  ASSERT_TRUE(peer.LoginAcknowledged());  // the acknowledgement has been handled
  MSystem::SStopWatch::AddGlobalClock(1500);
  platform::Sleep(50);
  EXPECT_EQ(m_server.GetConnectionCount(), 1);
  peer.Send("video_scale scale=1\n");  // a command restarts it too
  EXPECT_EQ(peer.Line(), "100 successed to update video scale.");
  MSystem::SStopWatch::AddGlobalClock(1800001);
  EXPECT_EQ(peer.Line(test_support::kWaitTimeoutMs), "(closed)");
  EXPECT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
}

TEST_F(StreamingLoopback, DecoderThreadsForInjectedProcessorCounts) {
  StartServer(u"");
  const int32_t counts[][2] = {{1, 1}, {2, 2}, {4, 3}, {8, 7}, {0, 1}};
  for (const auto& c : counts) {
    MGLMediaStreamingClient::SetProcessorCountForTest(c[0]);
    MGLMediaStreamingClient client;
    ASSERT_EQ(Connect(client, u""), 0);
    EXPECT_EQ(client.GetDecoderThreadCount(), uint32_t(c[1])) << c[0];
    client.Disconnect();
    ASSERT_TRUE(Eventually("the connection to leave", [&] { return m_server.GetConnectionCount() == 0; }));
  }
  MGLMediaStreamingClient::SetProcessorCountForTest(-1);
  EXPECT_EQ(MGLMediaStreamingClient::DecoderThreadCount(0), 1u);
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

namespace MirelGL {
namespace mgl_media_streaming_test {

// The server's coding of sound: one encoder, lead blocks of the given
// frame counts, at begin_sound's quality for the format.
struct SoundCoder {
  QMASoundInfo info{};
  Kolmo::MGLSoundEncoder encoder;
  Kolmo::MGLSoundDecoder decoder;

  SoundCoder(int32_t rate, int32_t frequency, int32_t channels) {
    Kolmo::MGLSoundEncodeParameter parameter;
    info.channelCount = uint32_t(channels);
    info.samplesPerSecond = uint32_t(frequency);
    info.bitsPerSample = 16;
    parameter.SetPreset(mglStreamSoundQuality(rate, frequency, channels), &info);
    info.architecture = Kolmo::kQMACoderGamma;
    EXPECT_EQ(encoder.Open(&info), 0);
    encoder.SetParameters(parameter);
    EXPECT_EQ(decoder.Initialize(&info), 0);
  }
  // The payload of one sound packet.
  std::vector<uint8_t> Encode(const int16_t* pcm, uint32_t frames, bool withInfo = true) {
    std::vector<uint8_t> payload(kStreamSoundBlockBytes + (withInfo ? kStreamSoundInfoBytes : 0));
    MGLStreamSoundBlock block;
    block.flags = withInfo ? kStreamSoundLeadBlock : 0;
    block.frames = frames;
    mglWriteStreamSoundBlock(payload.data(), block);
    if (withInfo) info.Store(payload.data() + kStreamSoundBlockBytes);
    QMABlockHeader header{};
    header.Load(payload.data());
    header.flags = QMABlockHeader::flagKeyBlock;
    MSystem::SQueueBuffer coded;
    Kolmo::MGLEncodeBitStream bits(65536);
    bits.AttachOutputStream(&coded);
    EXPECT_EQ(encoder.EncodeBlock(&bits, &header, pcm), 0);
    EXPECT_EQ(bits.Flush(), 0u);
    const size_t at = payload.size();
    payload.resize(at + coded.GetQueuedBytes());
    coded.Read(payload.data() + at, coded.GetQueuedBytes());
    return payload;
  }
  // What a client makes of such a payload.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& payload, uint32_t frames, bool withInfo = true) {
    std::vector<uint8_t> pcm(size_t(frames) * info.channelCount * 2);
    QMABlockHeader header{};
    header.Load(payload.data());
    MSystem::SMemoryReferenceFile input;
    const size_t offset = kStreamSoundBlockBytes + (withInfo ? kStreamSoundInfoBytes : 0);
    input.AttachMemory(const_cast<uint8_t*>(payload.data()) + offset, uint32_t(payload.size() - offset));
    Kolmo::MGLDecodeBitStream bits(4096);
    bits.AttachInputStream(&input);
    EXPECT_EQ(decoder.DecodeSound(&bits, &header, pcm.data()), 0);
    return pcm;
  }
};

std::vector<int16_t> Tone(uint32_t frames, uint32_t channels) {
  std::vector<int16_t> pcm(size_t(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm[size_t(i) * channels + c] = int16_t(8000 * std::sin(i * (0.03 + 0.02 * c)) + 500 * std::sin(i * 0.7));
  return pcm;
}

class SoundSink : public MGLMediaStreamingClient::Listener {
 public:
  void OnSoundFormat(const MGLSoundFormat* f) override {
    std::lock_guard<std::mutex> lock(mutex);
    format = *f;
    ++formats;
  }
  void OnSoundData(const void* pcm, int32_t bytes, uint32_t gap) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto* p = static_cast<const uint8_t*>(pcm);
    data.insert(data.end(), p, p + bytes);
    chunks.push_back(uint32_t(bytes));
    gaps.push_back(gap & 0xFF);
  }
  size_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return data.size();
  }
  std::mutex mutex;
  MGLSoundFormat format{};
  int formats = 0;
  std::vector<uint8_t> data;
  std::vector<uint32_t> chunks;
  std::vector<uint32_t> gaps;
};

std::vector<uint8_t> SoundPacket(uint64_t sequence, const std::vector<uint8_t>& payload) {
  MSystem::SArray<unsigned char> packet;
  mglBuildStreamMediaPacket(packet, streamPacketSound, payload.data(), uint32_t(payload.size()), sequence);
  return std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetLength());
}

TEST(StreamingClient, ADuplicateSoundPacketIsAcknowledgedButPlayedOnce) {
  kolmoInitializeTransformTables();
  SoundCoder coder(40000, 44100, 2);
  const uint32_t frames = 2048;
  const std::vector<int16_t> pcm = Tone(frames * 3, 2);
  const auto first = coder.Encode(pcm.data(), frames);
  const auto second = coder.Encode(pcm.data() + frames * 2, frames);
  const auto third = coder.Encode(pcm.data() + frames * 4, frames, false);

  MGLMediaStreamingClient client;  // not connected: acknowledgements wait
  SoundSink sink;
  client.SetListener(&sink);
  auto p1 = SoundPacket(1, first), p2 = SoundPacket(2, second), p3 = SoundPacket(3, third);
  client.DispatchForTest(p1.data(), uint32_t(p1.size()));
  client.DispatchForTest(p1.data(), uint32_t(p1.size()));  // re-sent by the server
  client.DispatchForTest(p2.data(), uint32_t(p2.size()));
  client.DispatchForTest(p3.data(), uint32_t(p3.size()));
  EXPECT_EQ(client.PendingSendsForTest(), 4u);  // each one acknowledged
  EXPECT_EQ(sink.formats, 1);
  EXPECT_EQ(sink.format.frequency, 44100u);
  EXPECT_EQ(sink.format.channels, 2u);
  // The duplicate broke the chain until a packet with its information
  // record came; the one after that follows on.
  ASSERT_EQ(sink.chunks.size(), 3u);
  EXPECT_EQ(sink.gaps, (std::vector<uint32_t>{0, 0, 0}));  // numbers 1, 2, 3 follow on
  std::vector<uint8_t> want = coder.Decode(first, frames);
  for (const auto& more : {coder.Decode(second, frames), coder.Decode(third, frames, false)})
    want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(sink.data, want);

  // A gap in the numbers: a packet without its record is dropped.
  auto p6 = SoundPacket(6, coder.Encode(pcm.data(), frames, false));
  client.DispatchForTest(p6.data(), uint32_t(p6.size()));
  EXPECT_EQ(sink.chunks.size(), 3u);

  // A packet announcing more frames than the limit is dropped.
  auto huge = coder.Encode(pcm.data(), frames);
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;
  auto p7 = SoundPacket(7, huge);
  client.DispatchForTest(p7.data(), uint32_t(p7.size()));
  EXPECT_EQ(sink.chunks.size(), 3u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_media_streaming_test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    const char* had = std::getenv(name);
    m_had = had != nullptr;
    if (had) m_old = had;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had) {
      setenv(m_name, m_old.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};

// The disk driver's input: the file, then silence for as long as it is read.
std::vector<int16_t> DiskInput(const std::vector<int16_t>& file, size_t at, size_t samples) {
  std::vector<int16_t> pcm(samples, 0);
  if (at < file.size()) std::copy_n(file.begin() + ptrdiff_t(at), std::min(samples, file.size() - at), pcm.begin());
  return pcm;
}

TEST_F(StreamingLoopback, DiskInputArrivesAsTheCodersOwnDecoding) {
  kolmoInitializeTransformTables();
  const uint32_t kFrames = 44100 * 2;
  const std::vector<int16_t> input = Tone(kFrames, 2);
  const std::string path =
      testing::TempDir() + "stream_sound_input_" + std::to_string(platform::CurrentProcessId()) + ".raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(input.data(), 2, input.size(), f);
  std::fclose(f);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILEIN", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");

  // The input as the server's recorder delivers it: the file, then silence.
  {
    const size_t want = input.size() * 2 + 64 * 1024;
    std::vector<uint8_t> recorded;
    MGLWin32MMSoundRecorder recorder;
    char16_t names[1024] = {};
    ASSERT_GE(recorder.EnumerateDevices(names, 1024), 1u);
    const MGLSoundFormat format{0, 44100, 2, 16};
    ASSERT_EQ(recorder.Open(0, &format), 0);
    ASSERT_EQ(recorder.PrepareStream(4096), 0);
    ASSERT_EQ(recorder.Start(0), 0);
    uint8_t piece[4096];
    const uint64_t until = platform::TickCount64() + test_support::kWaitTimeoutMs;
    while (recorded.size() < want && platform::TickCount64() < until) {
      const uint32_t n = recorder.Read(piece, sizeof(piece));
      recorded.insert(recorded.end(), piece, piece + n);
      if (!n) platform::Sleep(2);
    }
    recorder.Stop();
    recorder.Close();
    ASSERT_GE(recorded.size(), want);
    const std::vector<int16_t> expected = DiskInput(input, 0, want / 2);
    EXPECT_EQ(std::memcmp(recorded.data(), expected.data(), want), 0);
  }

  m_server.SetRecorderCreator([]() -> MGLSoundRecorderInterface* { return new MGLWin32MMSoundRecorder; });
  StartServer(u"");
  MGLMediaStreamingClient client;
  SoundSink sink;
  client.SetListener(&sink);
  ASSERT_EQ(Connect(client, u""), 0);
  ASSERT_EQ(client.BeginSound(40000, 1024, 44100, 2), 0);
  EXPECT_EQ(client.BeginSound(40000, 1024, 44100, 2), 1);  // "900 failed to begin sound."
  EXPECT_TRUE(Eventually("64 KiB of sound", [&] { return sink.Bytes() >= 65536; }));
  EXPECT_EQ(client.EndSound(), 0);
  client.Disconnect();
  std::remove(path.c_str());

  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.format.frequency, 44100u);
  EXPECT_EQ(sink.format.channels, 2u);
  ASSERT_FALSE(sink.chunks.empty());
  EXPECT_EQ(sink.gaps[0], 1u);  // the first after begin_sound
  // Each packet holds whole packet sizes of the input, as much as the
  // recorder had given: how many depends on the scheduling, and so does
  // whether the server dropped the oldest of four unacknowledged packets
  // (a gap) or a packet came while the refused begin_sound was under way
  // (flagged, though none is missing). So each piece is placed in the
  // input: right after the one before when the client reports no gap, else
  // at the first packet boundary from there where its decoding matches.
  // Every piece must then be the coder's own round trip of that part.
  SoundCoder coder(40000, 44100, 2);
  const uint32_t unit = 1u << std::min<uint32_t>(coder.info.blockDegree, 24);
  const uint32_t step = (1024 + unit - 1) / unit * unit;
  auto roundTrip = [&](uint32_t at, uint32_t frames) {
    const std::vector<int16_t> pcm = DiskInput(input, size_t(at) * 2, size_t(frames) * 2);
    return coder.Decode(coder.Encode(pcm.data(), frames), frames);
  };
  // Packet boundaries from `from` on (all silence past the file's end),
  // the closest match of the first frames first.
  auto candidates = [&](uint32_t from, const uint8_t* got, uint32_t frames) {
    std::vector<std::pair<double, uint32_t>> order;
    const uint32_t last = std::max(from, (kFrames + step - 1) / step * step);
    const uint32_t compared = std::min<uint32_t>(frames, 4096);
    for (uint32_t at = from; at <= last; at += step) {
      const std::vector<int16_t> pcm = DiskInput(input, size_t(at) * 2, size_t(compared) * 2);
      double error = 0;
      for (size_t i = 0; i < pcm.size(); ++i) {
        int16_t v;
        std::memcpy(&v, got + i * 2, 2);
        error += (double(v) - pcm[i]) * (double(v) - pcm[i]);
      }
      order.emplace_back(error, at);
    }
    std::sort(order.begin(), order.end());
    return order;
  };
  size_t offset = 0;  // in sink.data
  uint32_t next = 0;  // frames of the input coded before the next piece
  for (size_t i = 0; i < sink.chunks.size(); ++i) {
    const uint32_t bytes = sink.chunks[i];
    const uint32_t frames = bytes / 4;
    ASSERT_EQ(bytes % (step * 4), 0u) << "piece " << i;
    const uint8_t* got = sink.data.data() + offset;
    bool placed = false;
    if (sink.gaps[i] == 0) {
      placed = std::memcmp(roundTrip(next, frames).data(), got, bytes) == 0;
    } else {
      const auto order = candidates(i == 0 ? 0 : next, got, frames);
      for (size_t c = 0; c < order.size() && c < 4 && !placed; ++c) {
        if (std::memcmp(roundTrip(order[c].second, frames).data(), got, bytes) == 0) {
          placed = true;
          next = order[c].second;
        }
      }
    }
    ASSERT_TRUE(placed) << "piece " << i << " of " << sink.chunks.size() << " (" << frames << " frames, gap "
                        << sink.gaps[i] << ", after frame " << next
                        << ") is not the coder's own round trip of the input";
    next += frames;
    offset += bytes;
  }
  EXPECT_EQ(offset, sink.data.size());
  // Not merely silence came through.
  EXPECT_NE(std::count(sink.data.begin(), sink.data.end(), 0), std::ptrdiff_t(sink.data.size()));
}

// A begin_sound the server refuses leaves the running stream alone: a
// packet played before and sent again is still dropped, and the next one
// follows on without a gap.
TEST_F(StreamingLoopback, ARefusedBeginSoundLeavesTheStreamAsItWas) {
  kolmoInitializeTransformTables();
  StartServer(u"");
  MGLMediaStreamingClient client;
  SoundSink sink;
  client.SetListener(&sink);
  ASSERT_EQ(Connect(client, u""), 0);
  SoundCoder coder(40000, 44100, 2);
  const uint32_t frames = 2048;
  const std::vector<int16_t> pcm = Tone(frames * 3, 2);
  auto p1 = SoundPacket(1, coder.Encode(pcm.data(), frames));
  auto p2 = SoundPacket(2, coder.Encode(pcm.data() + frames * 2, frames, false));
  auto p3 = SoundPacket(3, coder.Encode(pcm.data() + frames * 4, frames));  // with its record after the duplicate
  client.DispatchForTest(p1.data(), uint32_t(p1.size()));
  client.DispatchForTest(p2.data(), uint32_t(p2.size()));
  EXPECT_EQ(client.BeginSound(40000, 1024, 0, 2), 1);  // "900 failed to begin sound."
  client.DispatchForTest(p1.data(), uint32_t(p1.size()));  // sent again by the server
  client.DispatchForTest(p3.data(), uint32_t(p3.size()));
  client.Disconnect();
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.chunks.size(), 3u);
  EXPECT_EQ(sink.gaps, (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(StreamingLoopback, UnacknowledgedSoundIsSentAgainUntilAcknowledged) {
  const std::vector<int16_t> input = Tone(44100, 2);
  const std::string path =
      testing::TempDir() + "stream_sound_resend_" + std::to_string(platform::CurrentProcessId()) + ".raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(input.data(), 2, input.size(), f);
  std::fclose(f);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILEIN", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
  m_server.SetRecorderCreator([]() -> MGLSoundRecorderInterface* { return new MGLWin32MMSoundRecorder; });
  StartServer(u"");
  RawSession peer;
  ASSERT_TRUE(peer.Login(m_tcp, u""));
  ASSERT_TRUE(peer.Bind(m_udp));
  peer.Send("begin_sound freq=44100 ch=2 rate=40000 buf=1024\n");
  ASSERT_EQ(peer.Line(), "100 successed to begin sound.");
  peer.Send("begin_sound\n");
  EXPECT_EQ(peer.Line(), "900 failed to begin sound.");

  // Nothing acknowledged: the first packet comes again.
  std::vector<uint64_t> seen;
  auto receive = [&](uint32_t timeoutMs) {
    uint8_t buffer[65536];
    if (!(peer.udp.Poll(1, timeoutMs) & MSystem::SSocket::pollReadable)) return false;
    const uint32_t n = peer.udp.Receive(buffer, sizeof(buffer));
    MGLStreamMediaHeader header;
    const uint8_t* payload;
    if (!mglParseStreamMediaPacket(buffer, n, header, &payload, true) || header.kind != streamPacketSound) return true;
    seen.push_back(header.sequence);
    return true;
  };
  uint64_t until = platform::TickCount64() + test_support::kWaitTimeoutMs;
  while (platform::TickCount64() < until && std::count(seen.begin(), seen.end(), uint64_t(1)) < 2) receive(100);
  ASSERT_GE(std::count(seen.begin(), seen.end(), uint64_t(1)), 2);
  // Acknowledged, it stops; newer packets follow.
  for (uint64_t id = 1; id <= 8; ++id) peer.SentSound(id);
  seen.clear();
  until = platform::TickCount64() + test_support::kWaitTimeoutMs;
  while (platform::TickCount64() < until && (seen.empty() || seen.back() <= 8)) receive(100);
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.back(), 8u);
  peer.Send("end_sound\n");
  EXPECT_EQ(peer.Line(), "100 successed to end sound.");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_media_streaming_test {

using platform::UiProbeWindow;

constexpr int32_t kScreenW = 320, kScreenH = 240;
constexpr int32_t kWinX = 40, kWinY = 30, kWinW = 64, kWinH = 48;
constexpr uint32_t kColour = 0x3366CC;

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Cursor packets as the client hands them on.
class ScreenSink : public Recorder {
 public:
  void OnCursor(const uint8_t* record, MGLImage* image) override {
    Recorder::OnCursor(record, image);
    std::lock_guard<std::mutex> lock(mutex);
    withImage.push_back(image != nullptr);
    // The record's handle (bytes 12-15, little-endian): the cursor's serial.
    handles.push_back(uint32_t(record[12]) | uint32_t(record[13]) << 8 | uint32_t(record[14]) << 16 |
                      uint32_t(record[15]) << 24);
  }
  std::vector<bool> ImageFlags() {
    std::lock_guard<std::mutex> lock(mutex);
    return withImage;
  }
  std::vector<uint32_t> Handles() {
    std::lock_guard<std::mutex> lock(mutex);
    return handles;
  }
  std::vector<bool> withImage;
  std::vector<uint32_t> handles;
};

class StreamingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Start(kScreenW, kScreenH, test_support::kWaitTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    // Given back afterwards: later tests of this process must not reach the
    // private server's number once another program's server holds it.
    m_display = std::make_unique<ScopedEnv>("DISPLAY", m_xvfb.Display());
    m_wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", "");
    m_xvfb.ExportDisplay();
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_TRUE(m_window.Create("stream target", kWinX, kWinY, kWinW, kWinH, kColour));
    m_tcp = FreePort(0);
    m_udp = FreePort(MSystem::SSocket::typeUDP);
    ASSERT_EQ(m_server.Start(m_tcp, m_udp), 0);
    m_client.SetListener(&m_sink);
    ASSERT_EQ(m_client.Connect(u"127.0.0.1", u"", m_tcp, m_udp), 0);
  }
  void TearDown() override {
    m_client.Disconnect();
    m_server.Stop();
    m_window.Destroy();
    platform::CloseScreenConnection();
    platform::StopUiThread();
    m_wayland.reset();
    m_display.reset();
  }
  // The newest picture of the size, once it is close to what is on the
  // screen (the difference frames after the first refine it); false when
  // no picture of the size came. The caller checks how close it is.
  bool WaitForPicture(int32_t w, int32_t h, const std::function<bool(const std::vector<uint8_t>&)>& close,
                      std::vector<uint8_t>* pixels) {
    bool sized = false;
    Eventually("a picture of the size close to the screen", [&] {
      std::lock_guard<std::mutex> lock(m_sink.mutex);
      sized = m_sink.width == w && m_sink.height == h;
      if (sized) *pixels = m_sink.pixels;
      return sized && close(*pixels);
    });
    return sized;
  }

  platform::XvfbServer m_xvfb;
  std::unique_ptr<ScopedEnv> m_display, m_wayland;
  UiProbeWindow m_window;
  uint16_t m_tcp = 0, m_udp = 0;
  MGLMediaStreamingServer m_server;
  MGLMediaStreamingClient m_client;
  ScreenSink m_sink;
};

TEST_F(StreamingX11, ThePictureIsTheScreenAndTheListedWindowCanBeChosen) {
  EXPECT_EQ(m_client.BeginVideo(), 0);
  EXPECT_EQ(m_client.BeginVideo(), 0);
  std::vector<uint8_t> screen(size_t(kScreenW) * kScreenH * 4);
  ASSERT_TRUE(platform::CaptureScreenPixels(0, 0, {screen.data(), kScreenW, kScreenH, kScreenW * 4}));
  std::vector<uint8_t> got;
  ASSERT_TRUE(WaitForPicture(
      kScreenW, kScreenH, [&](const std::vector<uint8_t>& p) { return Psnr(p, screen) > 30.0; }, &got));
  const double psnr = Psnr(got, screen);
  EXPECT_GT(psnr, 30.0) << psnr;  // the coder's own bound after difference frames
  const uint8_t* centre = got.data() + (size_t(kWinY + kWinH / 2) * kScreenW + kWinX + kWinW / 2) * 4;
  EXPECT_NEAR(centre[0], 0xCC, 12);
  EXPECT_NEAR(centre[1], 0x66, 12);
  EXPECT_NEAR(centre[2], 0x33, 12);

  std::vector<MSystem::SString> list;
  ASSERT_EQ(m_client.QueryWindowList(&list), 0);
  ASSERT_GE(list.size(), 2u);
  EXPECT_TRUE(list[0] == u"Display #1");
  int32_t index = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == u"Window: stream target") index = int32_t(i);
  ASSERT_GE(index, 1);
  EXPECT_EQ(m_client.SelectWindow(int32_t(list.size())), 1);
  EXPECT_EQ(m_client.SelectWindow(index), 0);
  std::vector<uint8_t> solid(size_t(kWinW) * kWinH * 4);
  for (size_t i = 0; i < solid.size(); i += 4) solid[i] = 0xCC, solid[i + 1] = 0x66, solid[i + 2] = 0x33;
  ASSERT_TRUE(WaitForPicture(
      kWinW, kWinH, [&](const std::vector<uint8_t>& p) { return Psnr(p, solid) > 30.0; }, &got));
  EXPECT_GT(Psnr(got, solid), 30.0);

  // Input in the window's coordinates reaches it.
  m_window.ClearEvents();
  ASSERT_EQ(m_client.SendMouse(10, 12, false), 0);
  using E = UiProbeWindow::Event;
  EXPECT_TRUE(Eventually("the pointer in the window", [&] {
    for (const auto& e : m_window.Events())
      if (e.kind == E::motion && e.x == 10 && e.y == 12) return true;
    return false;
  }));
  ASSERT_EQ(m_client.SendKey(0x41, false), 0);
  ASSERT_EQ(m_client.SendKey(0x41, true), 0);
  EXPECT_TRUE(Eventually("the key in the window", [&] {
    int seen = 0;
    for (const auto& e : m_window.Events())
      if ((e.kind == E::keyDown || e.kind == E::keyUp) && e.key == "A") ++seen;
    return seen == 2;
  }));
  EXPECT_EQ(m_client.EndVideo(), 0);
}

TEST_F(StreamingX11, WindowsCoordinatesAndTheCursorFromTheServer) {
  std::vector<platform::ScreenWindow> windows;
  ASSERT_TRUE(platform::ListScreenWindows(&windows));
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [&](const platform::ScreenWindow& w) { return w.id == m_window.X11Window(); });
  ASSERT_NE(it, windows.end());
  EXPECT_EQ(it->titleUtf8, "stream target");
  int32_t x = 3, y = 4;
  ASSERT_TRUE(platform::WindowToScreen(m_window.X11Window(), &x, &y));
  EXPECT_EQ(x, kWinX + 3);
  EXPECT_EQ(y, kWinY + 4);
  ASSERT_TRUE(platform::ScreenToWindow(m_window.X11Window(), &x, &y));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(platform::GetScreenWindowRect(m_window.X11Window(), &x, &y, &w, &h));
  EXPECT_EQ(x, kWinX);
  EXPECT_EQ(w, kWinW);
  EXPECT_EQ(h, kWinH);
  EXPECT_TRUE(platform::ActivateScreenWindow(m_window.X11Window()));
  EXPECT_FALSE(platform::ActivateScreenWindow(0));

  MGLScreenCapture::MoveMouse(200, 150, false);
  platform::CursorImage cursor;
  ASSERT_TRUE(Eventually("the pointer at its place",
                         [&] { return platform::GetCursorImage(&cursor) && cursor.x == 200 && cursor.y == 150; }));
  EXPECT_TRUE(cursor.visible);
  ASSERT_GT(cursor.width, 0);
  ASSERT_GT(cursor.height, 0);
  EXPECT_EQ(cursor.pixels.size(), size_t(cursor.width) * cursor.height);
  EXPECT_TRUE(std::any_of(cursor.pixels.begin(), cursor.pixels.end(), [](uint32_t p) { return p >> 24 != 0; }));

  // Without a display: no windows and no cursor.
  ScopedEnv none("DISPLAY", "");
  EXPECT_FALSE(platform::ListScreenWindows(&windows));
  EXPECT_TRUE(windows.empty());
  EXPECT_FALSE(platform::GetCursorImage(&cursor));
}

TEST_F(StreamingX11, CursorImagesComeOnChangeAndEveryThirtiethTime) {
  // Short frame intervals: a cursor packet every 5 ms.
  ASSERT_EQ(m_client.UpdateVideoParam(3000, 5, 0, 0, 0), 0);
  ASSERT_EQ(m_client.BeginVideo(), 0);
  ASSERT_TRUE(Eventually("65 cursor packets", [&] { return m_sink.ImageFlags().size() >= 65; }));
  const std::vector<bool> flags = m_sink.ImageFlags();
  // Over the window another cursor shows: a new image at once, whenever
  // that falls (on the thirtieth packet too).
  const uint32_t before = m_sink.Handles().back();
  MGLScreenCapture::MoveMouse(kWinX + 5, kWinY + 5, false);
  ASSERT_TRUE(platform::SetStandardCursor(platform::kCursorCross));
  ASSERT_TRUE(Eventually("the window's cursor", [&] {
    const std::vector<uint32_t> now = m_sink.Handles();
    return now.back() != before;
  }));
  EXPECT_EQ(m_client.EndVideo(), 0);
  std::vector<bool> after;
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> lock(m_sink.mutex);
    after = m_sink.withImage;
    handles = m_sink.handles;
  }
  for (size_t i = flags.size(); i < after.size(); ++i) {
    if (handles[i] != handles[i - 1]) {
      EXPECT_TRUE(after[i]) << "cursor packet " << i << " has a new cursor but no image";
    }
  }
  std::vector<size_t> images;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) images.push_back(i);
  ASSERT_GE(images.size(), 3u);
  EXPECT_EQ(images[0], 0u);
  EXPECT_EQ(images[1], 30u);
  EXPECT_EQ(images[2], 60u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_media_streaming_test {

TEST(StreamingServer, FailedLoginsAreBoundedAndDeniedAddressesStay) {
  MGLMediaStreamingServer server;
  for (uint32_t i = 0; i < kStreamDenyLogins; ++i) server.CountFailedLoginForTest("10.0.0.1");
  for (uint32_t i = 1; i < kStreamMaxFailedLogins; ++i)
    server.CountFailedLoginForTest(("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str());
  EXPECT_EQ(server.GetFailedLoginEntries(), kStreamMaxFailedLogins);
  // A new address pushes out the oldest one still below the bar.
  server.CountFailedLoginForTest("10.9.9.9");
  EXPECT_EQ(server.GetFailedLoginEntries(), kStreamMaxFailedLogins);
  EXPECT_EQ(server.FailedLoginCountForTest("10.0.0.1"), kStreamDenyLogins);
  EXPECT_EQ(server.FailedLoginCountForTest("10.1.0.1"), 0u);
  EXPECT_EQ(server.FailedLoginCountForTest("10.1.0.2"), 1u);
  EXPECT_EQ(server.FailedLoginCountForTest("10.9.9.9"), 1u);
}

TEST(StreamingServer, SoundQualityFollowsTheRate) {
  // t = 44100 * 2 * 256 / 88200 = 256: the level is the first step the
  // rate reaches.
  const struct {
    int32_t rate;
    uint32_t level;
  } cases[] = {{235, 0}, {234, 1}, {176, 1}, {156, 2}, {128, 4}, {70, 8}, {69, 8}, {0, 8}};
  for (const auto& c : cases) EXPECT_EQ(mglStreamSoundQuality(c.rate, 44100, 2), c.level) << c.rate;
  EXPECT_EQ(mglStreamSoundQuality(40000, 22050, 2), 0u);
}

}  // namespace
}  // namespace MirelGL
