// A loopback listener that plays one scripted HTTP exchange on a thread of
// its own: it captures the request head (and a body of the announced
// Content-Length) and answers with the given bytes, then closes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "system/s_sync_socket.h"

class RawHttpPeer {
 public:
  using Script = std::function<void(MSystem::SSyncSocket& connection)>;

  RawHttpPeer() {
    m_ok = m_listener.Create(0, 0, 0, u"127.0.0.1") == 0 && m_listener.Listen(5) == 0;
  }
  ~RawHttpPeer() { Join(); }
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  bool Ok() const { return m_ok; }
  uint16_t Port() const { return m_listener.GetLocalPort(); }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }

  // Reads the request, then sends response (or runs script when given).
  void Serve(const std::string& response, Script script = nullptr) {
    m_thread = std::thread([this, response, script] {
      MSystem::SSyncSocket connection;
      if (m_listener.Accept(&connection) != 0) return;
      CaptureRequest(connection);
      if (script) script(connection);
      else connection.Write(response.data(), static_cast<uint32_t>(response.size()));
      connection.Close();
    });
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  const std::string& Request() const { return m_request; }

 private:
  void CaptureRequest(MSystem::SSyncSocket& connection) {
    uint64_t length = 0;
    for (;;) {
      MSystem::SArray<unsigned char> line;
      uint32_t n = connection.ReadLine(line);
      if (n == 0) return;
      std::string text(reinterpret_cast<const char*>(line.GetData()), n);
      m_request += text;
      if (text == "\r\n" || text == "\n") break;
      if (text.compare(0, 15, "Content-Length:") == 0) length = std::stoull(text.substr(15));
    }
    std::string body(length, '\0');
    if (length) body.resize(connection.Read(body.data(), static_cast<uint32_t>(length)));
    m_request += body;
  }

  MSystem::SSocket m_listener;
  std::thread m_thread;
  std::string m_request;
  bool m_ok = false;
};
