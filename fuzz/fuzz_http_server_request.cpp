// Arbitrary bytes as the request a client sends to the HTTP server; the
// client closes after sending, and the server reads the head and answers.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "system/s_http_simple_server.h"
#include "system/s_sync_socket.h"

using namespace MSystem;

namespace {

// A static object, not a heap one, so the leak checker sees what it holds.
SSocket* Listener() {
  static SSocket listener;
  static bool ready = listener.Create(0, 0, 0, u"127.0.0.1") == 0 && listener.Listen(5) == 0;
  if (!ready) __builtin_trap();
  return &listener;
}

// A new client connected to the listener. Every run's client closes first,
// so its port waits a while before it may be used again; when a long run
// has used up the ports, connecting waits for one to come free (loopback
// ports are reused after about a second) rather than failing.
bool Connect(SSyncSocket& client, SSocket* listener) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (client.Create(0, 0, 0, nullptr) == 0 && client.Connect(u"127.0.0.1", listener->GetLocalPort()) == 0)
      return true;
    client.Close();
    platform::Sleep(attempt < 10 ? 1 : 10);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  static SHttpSimpleServer* server = [] {
    SHttpSimpleServer* s = new SHttpSimpleServer;
    s->SetHeadTimeout(2000);
    return s;
  }();
  SSocket* listener = Listener();
  SSyncSocket client;
  if (!Connect(client, listener)) __builtin_trap();
  SSyncSocket* connection = new SSyncSocket;
  if (listener->Accept(connection) != 0) __builtin_trap();
  if (size) client.Write(data, static_cast<uint32_t>(size));
  client.Close();
  server->HandleConnection(connection);  // owns and deletes the connection
  return 0;
}
