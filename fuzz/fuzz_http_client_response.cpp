// Arbitrary bytes as the response a loopback peer sends to the HTTP
// client, which then reads the body to its end. The peer writes the whole
// response, reads the request head and closes; inputs stay below what the
// socket buffers hold.
#include <cstddef>
#include <cstdint>
#include <thread>

#include "system/s_http_simple_client.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  SSocket* listener = Listener();
  SString url(u"http://127.0.0.1:");
  url += SString(static_cast<int64_t>(listener->GetLocalPort()), 0, 10);
  url += u"/f";
  SHttpSimpleClient client;
  if (client.SetRequest(url.GetString(), u"GET") != 0 || client.Connect(0) != 0) __builtin_trap();
  SSyncSocket peer;
  if (listener->Accept(&peer) != 0) __builtin_trap();
  if (size) peer.Write(data, static_cast<uint32_t>(size));
  std::thread drain([&peer] {
    SArray<unsigned char> line;
    while (peer.ReadLine(line) > 2) {
    }
    peer.Close();
  });
  client.SendRequest();
  drain.join();
  int32_t status;
  client.QueryStatusCode(status);
  uint64_t length;
  client.QueryContentLength(length);
  SString text;
  client.QueryContentCharset(text);
  SDateTime date{};
  client.QueryContentDate(date);
  char buffer[4096];
  uint64_t total = 0;
  while (uint32_t n = client.Read(buffer, sizeof buffer)) {
    total += n;
    if (total > size) __builtin_trap();  // more body than was sent
  }
  return 0;
}
