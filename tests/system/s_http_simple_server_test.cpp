#include "system/s_http_simple_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

using MSystem::SHttpSimpleServer;
using MSystem::SObjectArray;
using MSystem::SString;
using MSystem::SSyncSocket;

std::string Narrow(const SString& s) {
  MSystem::SArray<unsigned char> bytes = s.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// Sends request on a new connection and returns everything the server
// sends back until it closes.
std::string Exchange(uint16_t port, const std::string& request) {
  SSyncSocket socket;
  if (socket.Create(0, 0, 0, nullptr) != 0 || socket.Connect(u"127.0.0.1", port) != 0) return "<no connection>";
  if (!request.empty()) socket.Write(request.data(), static_cast<uint32_t>(request.size()));
  std::string reply;
  char buffer[4096];
  while (uint32_t n = socket.Receive(buffer, sizeof buffer)) reply.append(buffer, n);
  return reply;
}

TEST(HttpSimpleServer, BaseClassAnswersAnEmptyPlainPage) {
  SHttpSimpleServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  EXPECT_EQ(Exchange(server.GetPort(), "GET /x HTTP/1.1\r\nHost: a\r\nX-Two: b\r\n\r\n"),
            "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 0\n\n");
  EXPECT_EQ(server.Stop(), 0);
}

TEST(HttpSimpleServer, StartAndStopTwice) {
  SHttpSimpleServer server;
  EXPECT_EQ(server.Stop(), 1);
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  EXPECT_EQ(server.Start(0, u"127.0.0.1"), 1);
  uint16_t port = server.GetPort();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Stop(), 1);
  // Again on the same port, and a port already taken fails.
  ASSERT_EQ(server.Start(port, u"127.0.0.1"), 0);
  EXPECT_NE(Exchange(port, "GET / HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
  SHttpSimpleServer second;
  EXPECT_EQ(second.Start(port, u"127.0.0.1"), 1);
  EXPECT_EQ(second.Start(70000, u"127.0.0.1"), 1);
  EXPECT_FALSE(second.IsRunning());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\n\r\n"), "<no connection>");
}

// Records what it was given and answers as set.
class TestServer : public SHttpSimpleServer {
 public:
  Response* CreateResponse(SSyncSocket*, const SString& method, const SString& path,
                           SObjectArray<SString>& lines) override {
    std::lock_guard<std::mutex> lock(mutex);
    seenMethod = Narrow(method);
    requests.push_back(seenMethod + " " + Narrow(path));
    seenPath = Narrow(path);
    seenLines.clear();
    for (uint32_t i = 0; i < lines.GetLength(); ++i) seenLines.push_back(Narrow(*lines.GetAt(i)));
    Response* response = new Response;
    response->status = status;
    for (const char16_t* line : headerLines) response->AddHeaderLine(line);
    for (char c : body) response->body.Add(static_cast<unsigned char>(c));
    return response;
  }
  std::mutex mutex;
  std::string seenMethod, seenPath;
  std::vector<std::string> requests;
  std::vector<std::string> seenLines;
  int32_t status = 200;
  std::vector<const char16_t*> headerLines;
  std::string body;
};

TEST(HttpSimpleServer, DerivedResponsesAndContentLength) {
  struct Case {
    int32_t status;
    std::vector<const char16_t*> lines;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {404, {u"Content-Type: text/plain"}, "hello", "HTTP/1.1 404 OK\nContent-Type: text/plain\nContent-Length: 5\n\nhello"},
      {200, {u"Content-Length: 99", u"X-After: 1  \r\n"}, "abc", "HTTP/1.1 200 OK\nContent-Length: 3\nX-After: 1\n\nabc"},
      {500, {u"content-length: 7"}, "", "HTTP/1.1 500 OK\ncontent-length: 7\nContent-Length: 0\n\n"},
      {201, {}, std::string("\0\xff", 2), std::string("HTTP/1.1 201 OK\nContent-Length: 2\n\n") + std::string("\0\xff", 2)},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.status = c.status;
    server.headerLines = c.lines;
    server.body = c.body;
    ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
    EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n"), c.expected);
    server.Stop();
  }
}

TEST(HttpSimpleServer, HandlerSeesMethodPathAndLines) {
  TestServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  Exchange(server.GetPort(), "\xEF\xBB\xBFPOST  /a?b=1   HTTP/1.1\r\nHost:   example  \r\nHostname: x\n\r\nbody");
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    EXPECT_EQ(server.seenLines, (std::vector<std::string>{"Host:   example", "Hostname: x"}));
  }
  // A client that closes before sending anything makes an empty request.
  {
    SSyncSocket quiet;
    ASSERT_EQ(quiet.Create(0, 0, 0, nullptr), 0);
    ASSERT_EQ(quiet.Connect(u"127.0.0.1", server.GetPort()), 0);
  }
  Exchange(server.GetPort(), "GET /last HTTP/1.1\r\n\r\n");
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    std::vector<std::string> order = {"POST /a?b=1", " ", "GET /last"};
    EXPECT_EQ(server.requests, order);
  }

  server.Stop();
}

TEST(HttpSimpleServer, FindHeaderValueTable) {
  SObjectArray<SString> lines;
  lines.Add(new SString(u"Hostname: x"));
  lines.Add(new SString(u"Host:   example"));
  lines.Add(new SString(u"X-Empty:"));
  lines.Add(new SString(u"X-Tab:\tv"));
  struct Case {
    const char16_t* name;
    const char16_t* value;  // null: not found
  };
  const Case cases[] = {{u"Host", u"example"}, {u"Hostname", u"x"},    {u"host", nullptr}, {u"X-Empty", u""},
                        {u"X-Tab", u"\tv"},    {u"Missing", nullptr}, {u"", nullptr},    {nullptr, nullptr}};
  for (const Case& c : cases) {
    const char16_t* value = SHttpSimpleServer::FindHeaderValue(lines, c.name);
    if (!c.value) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::u16string(value), std::u16string(c.value));
    }
  }
  SObjectArray<SString> hostOnly;
  hostOnly.Add(new SString(u"Hostname: x"));
  EXPECT_EQ(SHttpSimpleServer::FindHeaderValue(hostOnly, u"Host"), nullptr);
}

TEST(HttpSimpleServer, OversizedHeadsAreDropped) {
  TestServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X: y\r\n";
  EXPECT_EQ(Exchange(server.GetPort(), many + "\r\n"), "");
  std::string hundred = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) hundred += "X: y\r\n";
  EXPECT_NE(Exchange(server.GetPort(), hundred + "\r\n"), "");
  EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n"), "");
  EXPECT_EQ(Exchange(server.GetPort(), std::string(1 << 17, 'G') + "\r\n\r\n"), "");
  // The server is still there.
  EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\nContent-Length: 0\n\n");
  server.Stop();
}

TEST(HttpSimpleServer, SilentClientHoldsTheLoopOnlyForTheHeadTimeout) {
  SHttpSimpleServer server;
  EXPECT_EQ(server.GetHeadTimeout(), 10000u);
  server.SetHeadTimeout(300);
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  SSyncSocket silent;
  ASSERT_EQ(silent.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(silent.Connect(u"127.0.0.1", server.GetPort()), 0);
  silent.Write("GET /", 5);  // half a line, then nothing
  platform::Sleep(50);
  uint64_t start = platform::TickCount64();
  EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 0\n\n");
  uint64_t waited = platform::TickCount64() - start;
  EXPECT_LT(waited, 2000u);
  // The silent client was dropped without an answer.
  char byte;
  EXPECT_EQ(silent.Receive(&byte, 1), 0u);
  // Stop while a silent client is being served.
  SSyncSocket again;
  ASSERT_EQ(again.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(again.Connect(u"127.0.0.1", server.GetPort()), 0);
  platform::Sleep(50);
  start = platform::TickCount64();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_LT(platform::TickCount64() - start, 2000u);
}

// A client that sends its head one byte every 50 ms, for at most 3 s, and
// notes when the server hangs up on it (ms after its connection was made).
class TricklingClient {
 public:
  explicit TricklingClient(uint16_t port) {
    m_connected = m_socket.Create(0, 0, 0, nullptr) == 0 && m_socket.Connect(u"127.0.0.1", port) == 0;
    m_start = platform::TickCount64();
    if (m_connected) m_thread = std::thread([this] { Trickle(); });
  }
  ~TricklingClient() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Connected() const { return m_connected; }
  // -1 while the server keeps the connection (or when the client gave up).
  int64_t DroppedAfter() {
    if (m_thread.joinable()) m_thread.join();
    return m_droppedAfter;
  }

 private:
  void Trickle() {
    const std::string head = "GET /" + std::string(200, 'a') + " HTTP/1.1\r\n";
    for (size_t i = 0; platform::TickCount64() - m_start < 3000; ++i) {
      m_socket.Write(&head[i % head.size()], 1);
      if (m_socket.Poll(SSyncSocket::pollReadable, 50) & SSyncSocket::pollReadable) {
        char byte;
        if (m_socket.Receive(&byte, 1) == 0) {
          m_droppedAfter = static_cast<int64_t>(platform::TickCount64() - m_start);
          return;
        }
      }
    }
  }
  SSyncSocket m_socket;
  bool m_connected = false;
  uint64_t m_start = 0;
  int64_t m_droppedAfter = -1;
  std::thread m_thread;
};

TEST(HttpSimpleServer, TricklingClientIsDroppedAtTheHeadDeadlineAndTheNextIsServed) {
  SHttpSimpleServer server;
  server.SetHeadTimeout(400);
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  TricklingClient trickler(server.GetPort());
  ASSERT_TRUE(trickler.Connected());
  // A second client comes while the first trickles; it is served as soon as
  // the first is dropped.
  platform::Sleep(100);
  const uint64_t start = platform::TickCount64();
  EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 0\n\n");
  const uint64_t served = platform::TickCount64() - start;
  // The deadline runs from the accept, at most one 11 ms pass of the loop
  // after the connection was made.
  const int64_t dropped = trickler.DroppedAfter();
  EXPECT_GE(dropped, 400);
  EXPECT_LE(dropped, 500);
  EXPECT_LE(served, 300u + 100u);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(HttpSimpleServer, StopEndsAHeadBeingTrickled) {
  SHttpSimpleServer server;  // the default 10 s head time-out
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  TricklingClient trickler(server.GetPort());
  ASSERT_TRUE(trickler.Connected());
  platform::Sleep(200);
  const uint64_t start = platform::TickCount64();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_LE(platform::TickCount64() - start, 200u);
  EXPECT_GE(trickler.DroppedAfter(), 0);  // hung up on, unanswered
}

// A client that asks for a large answer and never reads it cannot hold
// Stop: the connection being served is cut.
TEST(HttpSimpleServer, StopCutsAnAnswerNobodyReads) {
  class BigServer : public SHttpSimpleServer {
   public:
    Response* CreateResponse(SSyncSocket*, const SString&, const SString&, SObjectArray<SString>&) override {
      Response* response = new Response;
      response->body.SetLength(64u << 20);
      writing = true;
      return response;
    }
    std::atomic<bool> writing{false};
  } server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  SSyncSocket client;
  ASSERT_EQ(client.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(client.Connect(u"127.0.0.1", server.GetPort()), 0);
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  client.Write(request.data(), static_cast<uint32_t>(request.size()));
  // The client gives up after 3 s at the latest, so a server that waits for
  // it still ends.
  std::atomic<bool> stopped{false};
  std::thread giveUp([&] {
    for (int i = 0; i < 300 && !stopped; ++i) platform::Sleep(10);
    client.Close();
  });
  for (int i = 0; i < 5000 && !server.writing; ++i) platform::Sleep(1);
  EXPECT_TRUE(server.writing);
  platform::Sleep(100);  // the socket buffers are full by now
  const uint64_t start = platform::TickCount64();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_LE(platform::TickCount64() - start, 200u);
  stopped = true;
  giveUp.join();
}

// Peer check: curl as the client of our server.
TEST(HttpSimpleServer, CurlReadsStatusHeadersAndBody) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TestServer server;
  server.status = 202;
  server.headerLines = {u"Content-Type: application/json", u"X-Custom:  spaced value"};
  server.body = "{\"k\": [1, 2]}";
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  TempDir dir;
  std::string head = dir.Path() + "/head", body = dir.Path() + "/body";
  std::string command = "curl -s --noproxy '*' --max-time 10 -H 'X-Sent: 1' -D '" + head + "' -o '" + body +
                        "' http://127.0.0.1:" + std::to_string(server.GetPort()) + "/path/x";
  ASSERT_EQ(std::system(command.c_str()), 0);
  server.Stop();
  std::ifstream headIn(head, std::ios::binary), bodyIn(body, std::ios::binary);
  std::stringstream headText, bodyText;
  headText << headIn.rdbuf();
  bodyText << bodyIn.rdbuf();
  EXPECT_EQ(headText.str(),
            "HTTP/1.1 202 OK\nContent-Type: application/json\nX-Custom:  spaced value\nContent-Length: 13\n\n");
  EXPECT_EQ(bodyText.str(), server.body);
  EXPECT_EQ(server.seenMethod, "GET");
  EXPECT_EQ(server.seenPath, "/path/x");
  bool sawHeader = false;
  for (const std::string& line : server.seenLines) sawHeader |= line == "X-Sent: 1";
  EXPECT_TRUE(sawHeader);
}

TEST(HttpSimpleServer, TypeQuestions) {
  SHttpSimpleServer server;
  EXPECT_STREQ(server.GetClassName(), "MSystem::SHttpSimpleServer");
  EXPECT_TRUE(server.IsKindOf(&MSystem::SProcedure::m_RuntimeClass));
  EXPECT_TRUE(server.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(MSystem::SProcedure::FromObject(&server), static_cast<MSystem::SProcedure*>(&server));
}

}  // namespace
