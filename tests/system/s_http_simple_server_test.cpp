#include "system/s_http_simple_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/temp_dir.h"
#include "tests/support/eventually.h"

namespace s_http_simple_server_test {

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
  // Ten times the head time-out; the default one (10 s) or none would hold
  // the loop longer.
  EXPECT_LT(waited, 5000u);
  // The silent client was dropped without an answer.
  char byte;
  EXPECT_EQ(silent.Receive(&byte, 1), 0u);
  // Stop while a silent client is being served.
  SSyncSocket again;
  ASSERT_EQ(again.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(again.Connect(u"127.0.0.1", server.GetPort()), 0);
  platform::Sleep(50);
  EXPECT_EQ(server.Stop(), 0);
}

// A client that sends its head one byte every 50 ms, for at most 20 s
// (longer than any bound below), and notes when the server hangs up on it
// (ms after its connection was made).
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
    for (size_t i = 0; platform::TickCount64() - m_start < 20000; ++i) {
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
  // The deadline runs from the accept, not from the last byte: the
  // trickler is dropped once, after the head time-out (bounded at ten
  // times it, as a loaded machine may be slow to run the loop).
  const int64_t dropped = trickler.DroppedAfter();
  EXPECT_GE(dropped, 400);
  EXPECT_LE(dropped, 4000);
  EXPECT_LE(served, 4000u);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(HttpSimpleServer, StopEndsAHeadBeingTrickled) {
  SHttpSimpleServer server;  // the default 10 s head time-out
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  TricklingClient trickler(server.GetPort());
  ASSERT_TRUE(trickler.Connected());
  platform::Sleep(200);
  // Not by waiting for the head (10 s) to run out, nor for the trickler to
  // give up (20 s): hung up on, unanswered, while the trickler still sends.
  const uint64_t timedOut = SHttpSimpleServer::HeadsTimedOutForTests();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(SHttpSimpleServer::HeadsTimedOutForTests(), timedOut);
  EXPECT_GE(trickler.DroppedAfter(), 0);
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
  // The client gives up after a minute at the latest, so a server that
  // waits for it still ends.
  std::atomic<bool> stopped{false}, gaveUp{false};
  std::thread giveUp([&] {
    test_support::Eventually("the server to stop", [&] { return stopped.load(); });
    gaveUp = true;
    client.Close();
  });
  EXPECT_TRUE(test_support::Eventually("the answer to be written", [&] { return server.writing.load(); }));
  platform::Sleep(100);  // the socket buffers are full by now
  EXPECT_EQ(server.Stop(), 0);
  // It stopped by itself, not because the client gave up.
  EXPECT_FALSE(gaveUp.load());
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

// A head line of exactly the line limit (its line feed included) is read;
// one byte more is dropped; the server answers the next client either way.
TEST(HttpSimpleServer, HeadLineAtTheLimitAndOneByteOver) {
  TestServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  const size_t limit = SSyncSocket::kDefaultLineLimit;
  struct Case {
    size_t lineBytes;  // of the request line, "\r\n" included
    bool answered;
  } cases[] = {{limit - 1, true}, {limit, true}, {limit + 1, false}, {limit + 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineBytes);
    std::string line = "GET /" + std::string(c.lineBytes - 16, 'p') + " HTTP/1.1\r\n";
    ASSERT_EQ(line.size(), c.lineBytes);
    std::string header = "X: " + std::string(limit - 5, 'h') + "\r\n";  // a header line at the limit too
    std::string reply = Exchange(server.GetPort(), line + header + "\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\n", 0) == 0, c.answered) << reply.substr(0, 40);
  }
  EXPECT_EQ(Exchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\nContent-Length: 0\n\n");
  std::lock_guard<std::mutex> lock(server.mutex);
  EXPECT_EQ(server.requests.size(), 3u);
}

// A request head split in two writes at every byte reads the same.
TEST(HttpSimpleServer, RequestSplitAtEveryByte) {
  TestServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  const std::string request = "GET /a/b?c=\xE3\x81\x82 HTTP/1.1\r\nHost: x\r\n\r\n";
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    SSyncSocket socket;
    ASSERT_EQ(socket.Create(0, 0, 0, nullptr), 0);
    ASSERT_EQ(socket.Connect(u"127.0.0.1", server.GetPort()), 0);
    socket.Write(request.data(), static_cast<uint32_t>(cut));
    platform::Sleep(2);
    socket.Write(request.data() + cut, static_cast<uint32_t>(request.size() - cut));
    std::string reply;
    char buffer[256];
    while (uint32_t n = socket.Receive(buffer, sizeof buffer)) reply.append(buffer, n);
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\nContent-Length: 0\n\n");
    std::lock_guard<std::mutex> lock(server.mutex);
    EXPECT_EQ(server.seenPath, "/a/b?c=\xE3\x81\x82");
    EXPECT_EQ(server.seenLines, std::vector<std::string>{"Host: x"});
  }
  server.Stop();
}

// Many clients at once, far more than the backlog: every one is answered.
// (Two hundred hold too, but the kernel's connect retries make that take
// up to half a minute.)
TEST(HttpSimpleServer, ManyClientsAtOnce) {
  TestServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  constexpr int kClients = 32;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      std::string reply = Exchange(server.GetPort(), "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
      if (reply == "HTTP/1.1 200 OK\nContent-Length: 0\n\n") ++answered;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.requests.size(), static_cast<size_t>(kClients));
}

// Stop from two threads at once, while a client trickles: one stops the
// server, the other finds it stopped; Stop again, and Stop before any
// Start, change nothing.
TEST(HttpSimpleServer, StopFromTwoThreadsWhileTrickled) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SHttpSimpleServer server;
    EXPECT_EQ(server.Stop(), 1);
    ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
    TricklingClient trickler(server.GetPort());
    ASSERT_TRUE(trickler.Connected());
    platform::Sleep(round % 3 == 0 ? 0 : 20);
    std::atomic<int> go{0};
    int32_t results[2] = {-1, -1};
    std::thread a([&] {
      ++go;
      while (go < 2) {
      }
      results[0] = server.Stop();
    });
    std::thread b([&] {
      ++go;
      while (go < 2) {
      }
      results[1] = server.Stop();
    });
    a.join();
    b.join();
    EXPECT_EQ(results[0] + results[1], 1) << results[0] << " " << results[1];
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.Stop(), 1);
    EXPECT_GE(trickler.DroppedAfter(), 0);
  }
}

// Stop while silent clients wait (the default 10 s head
// time-out): it returns at once, and every client is hung up on.
TEST(HttpSimpleServer, StopWithSilentClientsQueued) {
  SHttpSimpleServer server;
  ASSERT_EQ(server.Start(0, u"127.0.0.1"), 0);
  std::vector<std::unique_ptr<SSyncSocket>> clients;
  // As many as the backlog holds: ones beyond it wait on the kernel's
  // retries, not on the server.
  for (int i = 0; i < SHttpSimpleServer::kBacklog; ++i) {
    clients.push_back(std::make_unique<SSyncSocket>());
    ASSERT_EQ(clients.back()->Create(0, 0, 0, nullptr), 0);
    ASSERT_EQ(clients.back()->Connect(u"127.0.0.1", server.GetPort()), 0);
  }
  platform::Sleep(100);
  // Not by waiting for a silent client's head (10 s) to run out.
  const uint64_t timedOut = SHttpSimpleServer::HeadsTimedOutForTests();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(SHttpSimpleServer::HeadsTimedOutForTests(), timedOut);
  for (auto& client : clients) {
    char byte;
    EXPECT_EQ(client->Receive(&byte, 1), 0u);
  }
}

TEST(HttpSimpleServer, TypeQuestions) {
  SHttpSimpleServer server;
  EXPECT_STREQ(server.GetClassName(), "MSystem::SHttpSimpleServer");
  EXPECT_TRUE(server.IsKindOf(&MSystem::SProcedure::m_RuntimeClass));
  EXPECT_TRUE(server.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(MSystem::SProcedure::FromObject(&server), static_cast<MSystem::SProcedure*>(&server));
}

}  // namespace
