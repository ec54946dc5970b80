#include "common/mirelglx/extra/mgl_media_streaming_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"
#include "zsl/kolmo_bit_stream.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaStreamingClient, "MirelGL::MGLMediaStreamingClient")
ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaStreamingClient::Listener, "MirelGL::MGLMediaStreamingClient::Listener")

using MSystem::SCriticalSection;
using MSystem::SString;

namespace {

constexpr uint32_t kReceiveBytes = 65536;
constexpr uint32_t kReplyPollMs = 100;
constexpr uint32_t kSoundBitBuffer = 4096;
constexpr uint32_t kMaxReplyLine = 65536;
constexpr uint8_t kBlockNeedsIntra = 64;
constexpr uint8_t kBlockRequestState = 11;

std::atomic<int32_t> g_testProcessors{-1};

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t MGLMediaStreamingClient::DecoderThreadCount(uint32_t processors) {
  const uint32_t n = processors > 2 ? processors - 1 : processors;
  return n ? n : 1;
}

void MGLMediaStreamingClient::SetProcessorCountForTest(int32_t processors) { g_testProcessors.store(processors); }

MGLMediaStreamingClient::MGLMediaStreamingClient() {
  for (uint32_t t = 0; t < kStreamQuantTableCount; ++t)
    for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) {
      m_tables[t][i] = int16_t(kStreamQuantDefault);
      m_dequant[t][i] = 2048;
    }
  m_stopEvent.Create(0);
  m_idleEvent.Create(1);
  m_queueEvent.Create(0);
}

MGLMediaStreamingClient::~MGLMediaStreamingClient() { Disconnect(); }

// ---- Commands ----

int32_t MGLMediaStreamingClient::ReadLine(SString& line, uint32_t timeoutMs) {
  MSystem::SStopWatch watch;
  uint8_t piece[256];
  for (;;) {
    const uint32_t n = m_tcp.ReceiveLine(piece, sizeof(piece));
    if (n) {
      m_linePending.insert(m_linePending.end(), piece, piece + n);
      if (piece[n - 1] == '\n') {
        size_t length = m_linePending.size() - 1;
        if (length && m_linePending[length - 1] == '\r') --length;
        line.SetUTF8(reinterpret_cast<const char*>(m_linePending.data()), int32_t(length));
        m_linePending.clear();
        return 1;
      }
      if (m_linePending.size() > kMaxReplyLine) return -1;
      continue;
    }
    if (m_tcp.WaitForEnd(0) == 0 && m_tcp.GetReceiveQueueLength() == 0) return -1;
    if (watch.GetTime() >= int64_t(timeoutMs)) return 0;
    m_tcp.WaitForReceived(kReplyPollMs);
  }
}

int32_t MGLMediaStreamingClient::ReadReply(SString* text) {
  SString line;
  if (ReadLine(line, kStreamReplyTimeoutMs) <= 0) return 4;
  if (text) *text = line;
  MSystem::SArray<unsigned char> bytes = line.ToUTF8();
  bytes.SetLength(bytes.GetLength() + 1);
  bytes.GetData()[bytes.GetLength() - 1] = 0;
  return mglStreamReplyResult(reinterpret_cast<const char*>(bytes.GetData()), true);
}

int32_t MGLMediaStreamingClient::SendText(const char* text) {
  if (!m_connected) return 1;
  const uint32_t n = uint32_t(std::strlen(text));
  m_tcp.Send(text, n);
  return 0;
}

int32_t MGLMediaStreamingClient::Command(const char* text) {
  if (!m_connected) return 1;
  SendText(text);
  return ReadReply(nullptr);
}

int32_t MGLMediaStreamingClient::Connect(const char16_t* host, const char16_t* password, int32_t tcpPort,
                                         int32_t udpPort) {
  Disconnect();
  // 1.
  if (m_tcp.Create(0, 0, 0, nullptr) != 0 || m_tcp.Connect(host, uint16_t(tcpPort)) != 0) {
    m_tcp.Close();
    return 1;
  }
  m_linePending.clear();
  // 2. "100 hello <nonce>"
  SString greeting;
  int32_t result = ReadReply(&greeting);
  uint8_t nonce[kStreamNonceBytes];
  SString nonceText;
  if (result == 0) {
    const char16_t* p = greeting.GetString();
    while (*p && *p != u' ') ++p;
    while (*p == u' ') ++p;
    const char16_t* word = p;
    while (*p && *p != u' ') ++p;
    if (SString(word, int32_t(p - word)) == u"hello") {
      while (*p == u' ') ++p;
      const char16_t* start = p;
      while (*p && *p != u' ') ++p;
      nonceText = SString(start, int32_t(p - start));
    }
    if (!mglDecodeStreamNonce(nonceText.GetString(), nonce)) result = 1;
  }
  if (result != 0) {
    m_tcp.Close();
    return result;
  }
  // 3.
  {
    SString pass = mglStreamPassLine(password ? password : u"", nonce);
    MSystem::SArray<unsigned char> bytes = pass.ToUTF8();
    uint32_t n = bytes.GetLength();
    while (n && bytes.GetData()[n - 1] == 0) --n;
    m_tcp.Send(bytes.GetData(), n);
  }
  result = ReadReply(nullptr);
  if (result != 0) {
    m_tcp.Close();
    return result;
  }
  // 4. The media socket on a port of the system's choice: both ends may
  // run on one host.
  m_connected = true;
  if (m_udp.Create(0, MSystem::SSocket::typeUDP, 0, nullptr) != 0 || m_udp.Connect(host, uint16_t(udpPort)) != 0) {
    m_udp.Close();
    Disconnect();
    return 1;
  }
  m_udpBound = true;  // closed by Disconnect from here on
  // 5. Login until the first media packet comes back.
  MSystem::SArray<unsigned char> login;
  mglBuildStreamLoginDatagram(login, nonceText.GetString());
  MSystem::SStopWatch watch;
  std::vector<uint8_t> buffer(kReceiveBytes);
  if (!login.GetLength() || m_udp.Send(login.GetData(), login.GetLength()) != login.GetLength()) {
    Disconnect();
    return 1;
  }
  for (;;) {
    if (m_udp.Poll(1, kStreamLoginRetryMs) & MSystem::SSocket::pollReadable) {
      const uint32_t n = m_udp.Receive(buffer.data(), kReceiveBytes);
      MGLStreamMediaHeader header;
      const uint8_t* payload;
      if (n && mglParseStreamMediaPacket(buffer.data(), n, header, &payload, false)) break;
      continue;
    }
    if (watch.GetTime() >= int64_t(kStreamLoginGiveUpMs)) {
      Disconnect();
      return 4;
    }
    if (m_udp.Send(login.GetData(), login.GetLength()) != login.GetLength()) {
      Disconnect();
      return 1;
    }
  }
  {
    SCriticalSection::AutoLock lock(&m_lock);
    m_lastSound = 0;
    m_currentFrame = 0;
    m_lastCursor = 0;
    m_frameBytes = 0;
    m_requestPending = false;
    m_activeDecoders = 0;
    m_idleEvent.SetSignal();
    m_queueEvent.ResetSignal();
    m_decodeQueue.clear();
  }
  m_stopEvent.ResetSignal();
  if (m_receiveThread.BeginThread(this) != 0) {
    Disconnect();
    return 1;
  }
  m_threadsRunning = true;
  StartDecoders();
  return 0;
}

int32_t MGLMediaStreamingClient::Disconnect() {
  StopDecoders();
  if (m_threadsRunning) {
    m_stopEvent.SetSignal();
    m_receiveThread.Wait(-1);
    m_receiveThread.Close();
    m_threadsRunning = false;
  }
  if (m_udpBound) m_udp.Close();
  m_udpBound = false;
  m_tcp.Close();
  m_connected = false;
  m_pendingSends.clear();
  return 0;
}

int32_t MGLMediaStreamingClient::BeginSound(int32_t rate, int32_t buffer, int32_t frequency, int32_t channels) {
  if (!m_connected) return 1;
  // Set before asking: the new stream's first packet may come before the
  // reply. lastSound stays, since a connection's sequence numbers only grow:
  // a packet already played that the server sends again is still dropped.
  // A refused request (sound already running) leaves the stream as it was.
  const bool wasStarting = m_soundStarting.exchange(true);
  char text[128];
  std::snprintf(text, sizeof(text), "begin_sound freq=%d ch=%d rate=%d buf=%d\n", frequency, channels, rate, buffer);
  const int32_t result = Command(text);
  if (result != 0 && !wasStarting) m_soundStarting = false;
  return result;
}

int32_t MGLMediaStreamingClient::EndSound() { return Command("end_sound\n"); }

int32_t MGLMediaStreamingClient::BeginVideo() {
  if (!m_connected) return 1;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    m_currentFrame = 0;
    m_lastCursor = 0;
  }
  return Command("begin_video\n");
}

int32_t MGLMediaStreamingClient::EndVideo() { return Command("end_video\n"); }

int32_t MGLMediaStreamingClient::UpdateVideoDCT(int32_t index, const int32_t values[kStreamQuantTableEntries]) {
  if (!m_connected) return 1;
  if (index < 0 || index >= int32_t(kStreamQuantTableCount)) return 1;
  char text[64];
  std::snprintf(text, sizeof(text), "update_video_dct index=%d\n", index);
  SendText(text);
  std::string table;
  for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) table += std::to_string(values[i]) + " ";
  table += "\n";
  SendText(table.c_str());
  const int32_t result = ReadReply(nullptr);
  if (result == 0) {
    SCriticalSection::AutoLock lock(&m_lock);
    for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) {
      const int32_t v = values[i];
      m_tables[index][i] = int16_t(v);
      m_dequant[index][i] = v > 0 ? int32_t((int64_t(v) / 2 + 65536) / v) : 0;
    }
  }
  return result;
}

int32_t MGLMediaStreamingClient::UpdateVideoParam(int32_t refreshInterval, int32_t frameInterval, int32_t limDiffBlock,
                                                  int32_t limIBlock, int32_t thresholdIBlock) {
  if (!m_connected) return 1;
  std::string text = "update_video_param refresh_interval=" + std::to_string(refreshInterval);
  const struct {
    const char* key;
    int32_t value;
  } rest[] = {{"frame_interval", frameInterval},
              {"lim_diff_block", limDiffBlock},
              {"lim_i_block", limIBlock},
              {"threshold_i_block", thresholdIBlock}};
  for (const auto& r : rest)
    if (r.value > 0) text += std::string(" ") + r.key + "=" + std::to_string(r.value);
  text += "\n";
  return Command(text.c_str());
}

int32_t MGLMediaStreamingClient::SetVideoScale(int32_t scale) {
  return Command(("video_scale scale=" + std::to_string(scale) + "\n").c_str());
}

int32_t MGLMediaStreamingClient::SelectWindow(int32_t index) {
  return Command(("select_window index=" + std::to_string(index) + "\n").c_str());
}

int32_t MGLMediaStreamingClient::QueryWindowList(std::vector<SString>* list) {
  const int32_t result = Command("query_window_list\n");
  if (result != 0) return result;
  for (;;) {
    SString line;
    const int32_t got = ReadLine(line, kStreamReplyTimeoutMs);
    if (got < 0) return 2;
    if (got == 0) return 4;
    SString trimmed = mglTrimStreamListLine(line.GetString());
    if (trimmed.GetLength() == 0) break;
    if (list) list->push_back(trimmed);
  }
  return 0;
}

int32_t MGLMediaStreamingClient::SendMouse(int32_t x, int32_t y, bool relative) {
  if (!m_connected) return 1;
  if (relative && x == 0 && y == 0) return 0;
  char text[96];
  std::snprintf(text, sizeof(text), "%s x=%d y=%d\n", relative ? "mouse_move" : "mouse_pos", x, y);
  return SendText(text);
}

int32_t MGLMediaStreamingClient::SendKey(int32_t code, bool release) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s code=%d\n", release ? "key_release" : "key_press", code);
  return SendText(text);
}

int32_t MGLMediaStreamingClient::SendMouseEvent(int32_t code, int32_t delta) {
  char text[64];
  std::snprintf(text, sizeof(text), "mouse_event code=%d delta=%d\n", code, delta);
  return SendText(text);
}

uint32_t MGLMediaStreamingClient::GetPendingSendBytes() { return m_tcp.GetSendQueueLength(); }

// ---- Receive loop ----

int32_t MGLMediaStreamingClient::Run() {
  std::vector<uint8_t> buffer(kReceiveBytes);
  for (;;) {
    if (m_udp.Poll(1, 1) & MSystem::SSocket::pollReadable) {
      do {
        const uint32_t n = m_udp.Receive(buffer.data(), kReceiveBytes);
        if (n) Dispatch(buffer.data(), n);
      } while (m_udp.Poll(1, 0) & MSystem::SSocket::pollReadable);
    }
    if (m_tcp.WaitForEnd(0) == 0) {
      if (Listener* listener = m_listener.load()) listener->OnDisconnect();
      break;
    }
    if (m_stopEvent.Wait(0) == 0) break;
    while (!m_pendingSends.empty()) {
      const std::vector<uint8_t>& d = m_pendingSends.front();
      if (m_udp.Send(d.data(), uint32_t(d.size())) != d.size()) break;
      m_pendingSends.pop_front();
    }
  }
  return 0;
}

void MGLMediaStreamingClient::Dispatch(const uint8_t* data, uint32_t size) {
  MGLStreamMediaHeader header;
  const uint8_t* payload = nullptr;
  if (!mglParseStreamMediaPacket(data, size, header, &payload, false)) return;
  switch (header.kind) {
    case streamPacketSound:
      OnSoundPacket(header, payload, header.length);
      break;
    case streamPacketVideo:
      OnVideoPacket(header, payload, header.length);
      break;
    case streamPacketCursor:
      OnCursorPacket(header, payload, header.length);
      break;
    default:
      break;
  }
}

void MGLMediaStreamingClient::OnSoundPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n) {
  // 1. Acknowledge, even a duplicate: its first acknowledgement may be lost.
  {
    MSystem::SArray<unsigned char> ack;
    mglBuildStreamSentSoundDatagram(ack, header.sequence);
    if (ack.GetLength() && m_udp.Send(ack.GetData(), ack.GetLength()) != ack.GetLength())
      m_pendingSends.emplace_back(ack.GetData(), ack.GetData() + ack.GetLength());
  }
  // 2.
  if (header.sequence <= m_lastSound) {
    m_soundBroken = true;
    return;
  }
  MGLStreamSoundBlock block;
  size_t offset = 0;
  if (!mglReadStreamSoundBlock(payload, n, block, &offset)) return;
  const bool hasInfo = (block.flags & kStreamSoundLeadBlock) != 0;
  // 3-4.
  if (m_soundReady && !m_soundBroken && !hasInfo) {
    if (header.sequence != m_lastSound + 1) {
      m_soundBroken = true;
      return;
    }
  } else if (!hasInfo) {
    return;
  }
  if (hasInfo) {
    QMASoundInfo info;
    info.Load(payload + kStreamSoundBlockBytes);
    const bool same = m_soundReady && info.transformation == m_soundInfo.transformation &&
                      info.architecture == m_soundInfo.architecture && info.channelCount == m_soundInfo.channelCount &&
                      info.samplesPerSecond == m_soundInfo.samplesPerSecond &&
                      info.blockDegree == m_soundInfo.blockDegree && info.bitsPerSample == m_soundInfo.bitsPerSample;
    if (!same) {
      if (info.channelCount < 1 || info.channelCount > 2 || (info.bitsPerSample != 8 && info.bitsPerSample != 16) ||
          m_soundDecoder.Initialize(&info) != 0) {
        m_soundReady = false;
        return;
      }
      m_soundReady = true;
      m_soundInfo = info;
      if (Listener* listener = m_listener.load()) {
        const MGLSoundFormat format{0, info.samplesPerSecond, info.channelCount, info.bitsPerSample};
        listener->OnSoundFormat(&format);
      }
    }
    m_soundBroken = false;
  }
  // 5.
  if (block.frames > kStreamMaxSoundFrames) return;
  // Taken at once, so a BeginSound meanwhile flags the next packet.
  const bool starting = m_soundStarting.exchange(false);
  const uint64_t bytes = uint64_t(m_soundInfo.bitsPerSample / 8) * m_soundInfo.channelCount * block.frames;
  std::vector<uint8_t> pcm(size_t(bytes) + 1);
  QMABlockHeader qma;
  qma.Load(payload);
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(const_cast<uint8_t*>(payload) + offset, uint32_t(n - offset));
  Kolmo::MGLDecodeBitStream bits(kSoundBitBuffer);
  bits.AttachInputStream(&input);
  if (m_soundDecoder.DecodeSound(&bits, &qma, pcm.data()) == 0) {
    if (Listener* listener = m_listener.load()) {
      const uint32_t gap = starting || header.sequence != m_lastSound + 1 ? 1 : 0;
      listener->OnSoundData(pcm.data(), int32_t(bytes), gap);
    }
  }
  // 6.
  m_lastSound = header.sequence;
}

void MGLMediaStreamingClient::OnVideoPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n) {
  if (n < kStreamVideoHeaderBytes) return;
  VideoPacket packet;
  packet.frame = header.sequence;
  packet.width = int32_t(Get32(payload));
  packet.height = int32_t(Get32(payload + 4));
  packet.first = Get32(payload + 8);
  packet.count = Get32(payload + 12);
  packet.refresh = Get32(payload + 16) == streamFrameRefresh;
  if (packet.width <= 0 || packet.height <= 0 || packet.width > kStreamMaxPictureSide ||
      packet.height > kStreamMaxPictureSide || int64_t(packet.width) * packet.height > kStreamMaxPicturePixels)
    return;
  packet.payload.assign(payload, payload + n);
  SCriticalSection::AutoLock lock(&m_lock);
  // 1. A refresh frame makes queued older frames useless.
  if (packet.refresh && !m_decodeQueue.empty()) {
    const uint64_t h = m_decodeQueue.front().refresh ? m_decodeQueue.front().frame : 0;
    if (packet.frame > h) {
      for (auto it = m_decodeQueue.begin(); it != m_decodeQueue.end();)
        it = it->frame != h && it->frame != packet.frame ? m_decodeQueue.erase(it) : it + 1;
    }
  }
  // 2.
  auto at = m_decodeQueue.end();
  while (at != m_decodeQueue.begin() && (at - 1)->frame > packet.frame) --at;
  m_decodeQueue.insert(at, std::move(packet));
  // 3.
  m_queueEvent.SetSignal();
}

void MGLMediaStreamingClient::OnCursorPacket(const MGLStreamMediaHeader& header, const uint8_t* payload, uint32_t n) {
  if (header.sequence < m_lastCursor) return;
  MGLStreamCursor cursor;
  const uint8_t* image = nullptr;
  if (!mglReadStreamCursor(payload, n, cursor, &image)) return;
  const bool hasImage = (cursor.flags & kStreamCursorImage) != 0;
  if (hasImage && (cursor.width == 0 || cursor.height == 0 || cursor.width > 256 || cursor.height > 256)) return;
  m_lastCursor = header.sequence;
  LockGlobal();
  if (hasImage) {
    MGLImageInfo info{};
    if (m_cursorImage.GetImageInfo(&info) != 0 || info.width != int32_t(cursor.width) ||
        info.height != int32_t(cursor.height))
      m_cursorImage.CreateImage(int32_t(cursor.width), int32_t(cursor.height), formatARGB, 32, 0);
    auto* p = static_cast<uint8_t*>(m_cursorImage.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
    if (p && info.width == int32_t(cursor.width) && info.height == int32_t(cursor.height)) {
      for (uint32_t y = 0; y < cursor.height; ++y)
        std::memcpy(p + int64_t(y) * info.pitchLine, image + size_t(y) * cursor.width * 4, size_t(cursor.width) * 4);
    }
    if (p) m_cursorImage.UnlockBuffer(MGLImageObject::lockWrite);
  }
  if (Listener* listener = m_listener.load()) listener->OnCursor(payload, hasImage ? &m_cursorImage : nullptr);
  UnlockGlobal();
}

// ---- Decoding ----

void MGLMediaStreamingClient::LockGlobal() {
  if (MSystem::g_mutexGlobal) MSystem::g_mutexGlobal->Wait(-1);
}

void MGLMediaStreamingClient::UnlockGlobal() {
  if (MSystem::g_mutexGlobal) MSystem::g_mutexGlobal->Release();
}

void MGLMediaStreamingClient::WaitIdle() {
  while (m_activeDecoders != 0) {
    m_lock.Unlock();
    UnlockGlobal();
    m_idleEvent.Wait(10);
    LockGlobal();
    m_lock.Lock();
  }
}

void MGLMediaStreamingClient::StartDecoders() {
  const int32_t injected = g_testProcessors.load();
  const uint32_t processors = injected >= 0 ? uint32_t(injected) : MSystem::GetProcessorCount();
  const uint32_t count = DecoderThreadCount(processors);
  for (uint32_t i = 0; i < count; ++i) m_decoders.push_back(new VideoDecoderThread(this, i == 0));
}

void MGLMediaStreamingClient::StopDecoders() {
  for (VideoDecoderThread* d : m_decoders) d->RequestStop();
  for (VideoDecoderThread* d : m_decoders) d->WaitEnd();
  for (VideoDecoderThread* d : m_decoders) delete d;
  m_decoders.clear();
}

std::vector<uint64_t> MGLMediaStreamingClient::QueuedFramesForTest() {
  SCriticalSection::AutoLock lock(&m_lock);
  std::vector<uint64_t> frames;
  for (const VideoPacket& p : m_decodeQueue) frames.push_back(p.frame);
  return frames;
}

MGLMediaStreamingClient::VideoDecoderThread::VideoDecoderThread(MGLMediaStreamingClient* client, bool first)
    : m_client(client), m_first(first) {
  m_thread.BeginThread(this);
}

MGLMediaStreamingClient::VideoDecoderThread::~VideoDecoderThread() {
  m_stop.store(true);
  m_thread.Wait(-1);
}

int32_t MGLMediaStreamingClient::VideoDecoderThread::Run() {
  MGLMediaStreamingClient* c = m_client;
  while (!m_stop.load()) {
    c->m_queueEvent.Wait(10);
    if (c->m_decodersPaused.load()) continue;
    VideoPacket packet;
    bool taken = false;
    {
      SCriticalSection::AutoLock lock(&c->m_lock);
      if (c->m_decodeQueue.empty()) {
        c->m_queueEvent.ResetSignal();
        continue;
      }
      if (m_first || c->m_decodeQueue.front().frame == c->m_currentFrame) {
        packet = std::move(c->m_decodeQueue.front());
        c->m_decodeQueue.pop_front();
        if (c->m_decodeQueue.empty()) c->m_queueEvent.ResetSignal();
        taken = true;
      }
    }
    if (taken) {
      c->DecodeVideo(packet);
    } else {
      MSystem::SleepMilliSec(1);
    }
  }
  return 0;
}

void MGLMediaStreamingClient::DecodeVideo(VideoPacket& packet) {
  // 1.
  {
    SCriticalSection::AutoLock lock(&m_lock);
    if (packet.frame < m_currentFrame) return;
  }
  // 2.
  LockGlobal();
  m_lock.Lock();
  const bool newFrame = packet.frame != m_currentFrame;
  const uint32_t bw = uint32_t(packet.width + 15) / 16, bh = uint32_t(packet.height + 15) / 16;
  const uint32_t blocks = bw * bh;
  if (packet.width != m_pictureWidth || packet.height != m_pictureHeight) {
    WaitIdle();
    if (m_picture.CreateImage(packet.width, packet.height, formatRGB, 32, 0) != 0) {
      m_pictureWidth = m_pictureHeight = 0;
      m_lock.Unlock();
      UnlockGlobal();
      return;
    }
    m_pictureWidth = packet.width, m_pictureHeight = packet.height;
    m_blockState.assign(blocks, kBlockNeedsIntra);
    m_requestBitmap.assign((blocks + 7) / 8, 0);
    if (packet.refresh && newFrame) m_frameWatch.SetTime(0);
  } else if (packet.refresh && newFrame) {
    std::fill(m_blockState.begin(), m_blockState.end(), kBlockNeedsIntra);
    m_frameWatch.SetTime(0);
  }
  ++m_activeDecoders;
  m_idleEvent.ResetSignal();
  MGLStreamQuantTables tables;
  for (uint32_t t = 0; t < kStreamQuantTableCount; ++t)
    for (uint32_t i = 0; i < kStreamQuantTableEntries; ++i) tables.table[t][i] = uint16_t(m_tables[t][i]);
  m_lock.Unlock();
  // 3. Decoders write disjoint blocks of one picture.
  MGLImageInfo info{};
  auto* pixels = static_cast<uint8_t*>(m_picture.LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  UnlockGlobal();
  if (pixels && info.width == packet.width && info.height == packet.height) {
    MGLStreamPicture picture{pixels, info.width, info.height, info.pitchLine};
    mglDecodeStreamVideoPayload(packet.payload.data(), uint32_t(packet.payload.size()), picture, m_blockState.data(),
                                blocks, tables);
  }
  if (pixels) {
    LockGlobal();
    m_picture.UnlockBuffer(MGLImageObject::lockWrite);
    UnlockGlobal();
  }
  // 4.
  m_lock.Lock();
  const uint32_t payloadBytes = uint32_t(packet.payload.size());
  if (!packet.refresh) {
    if (newFrame) {
      std::fill(m_requestBitmap.begin(), m_requestBitmap.end(), 0);
      bool any = false;
      for (uint32_t i = 0; i < m_blockState.size() && i / 8 < m_requestBitmap.size(); ++i)
        if (m_blockState[i] > kBlockRequestState) {
          m_requestBitmap[i / 8] |= uint8_t(0x80u >> (i & 7));
          any = true;
        }
      if (any) m_requestPending = true;
    }
    if (m_requestPending && (m_lastWasRefresh || GetPendingSendBytes() < 1000)) SendReport();
  } else {
    m_frameBytes =
        newFrame ? int32_t(payloadBytes) : int32_t(std::min<int64_t>(int64_t(m_frameBytes) + payloadBytes, INT32_MAX));
    m_frameDuration = int32_t(std::min<int64_t>(m_frameWatch.GetTime(), INT32_MAX));
  }
  m_lastWasRefresh = packet.refresh;
  // 5.
  if (m_listener.load() && (newFrame || uint64_t(packet.first) + packet.count >= blocks)) m_notifyPending = true;
  if (--m_activeDecoders == 0) m_idleEvent.SetSignal();
  if (packet.frame > m_currentFrame) m_currentFrame = packet.frame;
  const bool notify = m_notifyPending;
  m_lock.Unlock();
  // 6.
  if (notify) {
    LockGlobal();
    m_lock.Lock();
    if (m_notifyPending) {
      WaitIdle();
      if (Listener* listener = m_listener.load()) listener->OnVideoFrame(&m_picture);
      m_notifyPending = false;
    }
    m_lock.Unlock();
    UnlockGlobal();
  }
}

void MGLMediaStreamingClient::SendReport() {
  if (m_frameBytes == 0) return;
  MSystem::SArray<unsigned char> report;
  mglBuildStreamReceptionReport(report, m_frameBytes, m_frameDuration,
                                m_requestPending ? m_requestBitmap.data() : nullptr,
                                m_requestPending ? uint32_t(m_requestBitmap.size()) : 0);
  if (m_connected) m_tcp.Send(report.GetData(), report.GetLength());
  m_frameBytes = 0;
  m_requestPending = false;
}

}  // namespace MirelGL
