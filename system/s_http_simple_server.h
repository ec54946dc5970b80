// MSystem::SHttpSimpleServer: a minimal HTTP/1.1 server. Start listens on
// a port and runs the accept loop on the server's own thread; connections
// are served one after another: one request head is read, CreateResponse
// makes the answer, it is written with LF line ends and the connection is
// closed. The request body is left to the handler.
//
// A request head must arrive whole within the head time-out (10 s unless
// set; one deadline for all its lines, however the client spaces its
// bytes), keep each line within the connection's line limit and have at
// most Limits::kMaxHttpHeadLines header lines (the request line and the
// blank line after them not counted); otherwise the connection is dropped
// unanswered, so a silent, trickling or endless client holds the loop no
// longer than that. Stop ends a head being read within 50 ms, and cuts the connection
// being served, so a client that does not take its answer cannot hold it.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/socket.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_limits.h"
#include "system/s_procedure.h"
#include "system/s_socket.h"
#include "system/s_string.h"
#include "system/s_sync_socket.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SHttpSimpleServer : public ZSLObject, public SProcedure {
  ZSL_DECLARE_CLASS(SHttpSimpleServer, ZSLObject)
 public:
  static constexpr int32_t kBacklog = 5;
  static constexpr uint32_t kDefaultHeadTimeoutMs = 10000;

  struct Response {
    int32_t status = 200;
    SObjectArray<SString> lines;  // whole header lines, in sending order
    SArray<unsigned char> body;

    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    void AddHeaderLine(const char16_t* text);
    void SetDefaultContentType() { AddHeaderLine(u"Content-Type: text/plain"); }
    // Replaces the first "Content-Length:" line (exact case) or appends one.
    void SetContentLength(const char16_t* value);
  };

  SHttpSimpleServer() = default;
  SHttpSimpleServer(const SHttpSimpleServer&) = delete;
  SHttpSimpleServer& operator=(const SHttpSimpleServer&) = delete;
  ~SHttpSimpleServer() override;

  using ZSLObject::operator new;
  using ZSLObject::operator delete;

  // address: a dotted IPv4 address to listen on, null for every address.
  int32_t Start(uint32_t port, const char16_t* address = nullptr);
  int32_t Stop();
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
  uint16_t GetPort() const { return m_listener.GetLocalPort(); }
  void SetHeadTimeout(uint32_t milliseconds) { m_nHeadTimeoutMs = milliseconds; }
  uint32_t GetHeadTimeout() const { return m_nHeadTimeoutMs; }
  // For tests: heads of every server so far dropped because their time-out
  // ran out (not a stop, a disconnect or a full line).
  static uint64_t HeadsTimedOutForTests();

  // Slots 5-7. The connection is owned from HandleConnection on.
  virtual void HandleConnection(SSyncSocket* connection);
  virtual void OnRequest(SSyncSocket* connection, const SString& method, const SString& path,
                         SObjectArray<SString>& headerLines);
  virtual Response* CreateResponse(SSyncSocket* connection, const SString& method, const SString& path,
                                   SObjectArray<SString>& headerLines);

  // The text after "name:" and its spaces in the first line starting with
  // exactly that name and a colon; null when there is none.
  static const char16_t* FindHeaderValue(const SObjectArray<SString>& lines, const char16_t* name);
  static void SetContentLength(SObjectArray<SString>& lines, const char16_t* value);

  // The accept loop, on the server's thread.
  int32_t Run() override;

 protected:
  // Writes the status line, the header lines and the body.
  static void WriteResponse(SSyncSocket* connection, Response& response);

 private:
  SSocket m_listener;
  SThread m_thread;
  SSignalEvent m_stop;
  // Start and Stop one at a time, from any threads: the second of two
  // Stops finds the server stopped and closes nothing twice.
  SCriticalSection m_csControl;
  std::atomic<bool> m_bRunning{false};
  uint32_t m_nHeadTimeoutMs = kDefaultHeadTimeoutMs;
  // A second handle on the connection being served (kNoSocket between
  // connections), for Stop to cut it: it stays valid however the handler
  // disposes of the connection. Under m_csServing.
  SCriticalSection m_csServing;
  platform::SocketHandle m_hServing = platform::kNoSocket;
};

}  // namespace MSystem
