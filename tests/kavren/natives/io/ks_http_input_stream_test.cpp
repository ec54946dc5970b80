// "HttpInputStream" over an HTTP file whose exchange is scripted here, and
// over the real HTTP file against a server of the test on the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../natives_test_support.h"
#include "kavren/ks_native_object.h"
#include "kavren/natives/io/ks_streams.h"
#include "platform/internet.h"
#include "system/s_date_time.h"
#include "system/s_http_file.h"
#include "system/s_internet_session.h"
#include "system/s_socket.h"
#include "system/s_system.h"

namespace ks_http_input_stream_test {

using natives_test::NativesMachineTest;

// Records what the binding hands over; answers the queries from fields.
class ScriptedExchange : public MSystem::SHttpFileInterface {
 public:
  std::u16string url, verb, headers;
  std::string sent;
  int32_t sends = 0;
  std::string body = "hello";
  size_t offset = 0;
  bool dated = true;

  int32_t SetRequest(const char16_t* u, const char16_t* v) override {
    url = u;
    verb = v;
    return 0;
  }
  int32_t SetSendData(const void* bytes, int32_t count) override {
    ++sends;
    sent.assign(static_cast<const char*>(bytes ? bytes : ""), bytes ? size_t(count) : 0);
    return 0;
  }
  int32_t AddHeader(const char16_t* line) override {
    headers += line;
    return 0;
  }
  MSystem::SFileInterface* Duplicate() override { return nullptr; }
  int32_t Connect(uint32_t) override { return 0; }
  int32_t SendRequest() override { return 0; }
  int32_t QueryStatusCode(int32_t& status) override {
    status = 200;
    return 0;
  }
  int32_t QueryContentType(MSystem::SString& type) override {
    type = u"text/plain";
    return 0;
  }
  int32_t QueryContentDate(MSystem::SDateTime& date) override {
    if (!dated) return 1;
    date = MSystem::SDateTime{};
    date.year = 2024;
    date.month = 5;
    date.day = 6;
    return 0;
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const size_t n = std::min<size_t>(bytes, body.size() - offset);
    body.copy(static_cast<char*>(buffer), n, offset);
    offset += n;
    return uint32_t(n);
  }
};

class HttpInputStreamTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    exchange = new ScriptedExchange;
    auto* stream = new Kavren::KSNativeObject(nullptr, vm->FindClass(u"HttpInputStream"));
    stream->SetNativeObject(Kavren::AsEngineObject(new MSystem::SHttpFile(exchange)));
    ctx->ReleaseObject(vm->CreateMember(ctx, u"h", stream));
  }
  ScriptedExchange* exchange = nullptr;
};

TEST_F(HttpInputStreamTest, RequestMembersForwardTheirArguments) {
  EXPECT_EQ(Run(u"return \"\" + h.setRequest(\"http://x/a\") + h.addHeader(\"A: b\") + h.connect() + "
                u"h.sendRequest() + h.queryStatusCode() + h.queryContentType();"),
            u"truetruetruetrue200text/plain");
  EXPECT_EQ(exchange->url, u"http://x/a");
  EXPECT_EQ(exchange->verb, u"GET");
  EXPECT_EQ(exchange->headers, u"A: b");
  EXPECT_EQ(Run(u"var b = new byte[5]; var n = h.read(b); return \"\" + n + b[0] + h.read();"), u"5104-1");
  EXPECT_EQ(Run(u"var d = h.queryContentDate(); return \"\" + d.getYear() + d.getMonth();"), u"1244");
  exchange->dated = false;
  EXPECT_EQ(Run(u"return h.queryContentDate();"), u"!HTTP コンテンツ日付を取得できません");
  EXPECT_EQ(Run(u"return h.queryContentLastModified();"), u"!HTTP コンテンツ更新日時を取得できません");
  EXPECT_EQ(Run(u"return h.queryContentLength();"), u"!HTTP コンテンツ長を取得できません");
  EXPECT_EQ(Run(u"return h.readLine();"), u"!readLine の this が InputStream ではありません");
}

// A count beyond the buffer sends nothing; -1 stops at the first zero
// byte inside the buffer and never scans past it.
TEST_F(HttpInputStreamTest, SendCountsStayInsideTheBuffer) {
  const struct {
    const char16_t* script;
    const char16_t* result;
    const char* sent;
    int32_t sends;
    size_t bytes;
  } cases[] = {
      {u"ArrayBuffer a = new ArrayBuffer(10); Uint8Pointer p = new Uint8Pointer(1); p = a; "
       "return h.setSendData(p, 100);", u"false", "", 0, 0},
      {u"ArrayBuffer a = new ArrayBuffer(4); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 65; p[1] = 66; "
       "return h.setSendData(p);",
       u"true", "AB", 1, 2},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 65; p[1] = 66; "
       "p[2] = 67; return h.setSendData(p, -1);",
       u"true", "ABC", 1, 3},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; "
       "return h.setSendData(p, -7);", u"false", "", 0, 0},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 90; "
       "return h.setSendData(p, 2);", u"true", "Z", 1, 2},
  };
  for (const auto& c : cases) {
    exchange->sent.clear();
    exchange->sends = 0;
    EXPECT_EQ(Run(c.script), c.result) << std::u16string(c.script).size();
    EXPECT_EQ(exchange->sends, c.sends);
    if (c.sends) {
      EXPECT_EQ(exchange->sent.substr(0, std::string(c.sent).size()), c.sent);
      EXPECT_EQ(exchange->sent.size(), c.bytes);
    }
  }
  EXPECT_EQ(Run(u"var o = new Object(); o.f = h.connect; return o.f();"), u"!this が HttpInputStream ではありません");
}

}  // namespace

// The same class over the real HTTP file: libcurl through the landed
// SInternetSession to a server of this test on 127.0.0.1 (a thread
// answering one request per connection, no outside network).
namespace ks_http_input_stream_test {

class LoopbackServer {
 public:
  LoopbackServer() {
    if (m_listener.Create(0, 0, 0, u"127.0.0.1") != 0 || m_listener.Listen(8) != 0) return;
    m_port = m_listener.GetLocalPort();
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  uint16_t Port() const { return m_port; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void Serve() {
    while (!m_stop) {
      if (!(m_listener.Poll(1, 20) & MSystem::SSocket::pollReadable)) continue;
      MSystem::SSocket client;
      if (m_listener.Accept(&client) != 0) continue;
      std::string request = ReadRequest(client);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
      }
      const std::string body = "hello";
      // "/lie": a length far beyond the body the server sends.
      const bool lie = request.find(" /lie ") != std::string::npos;
      // "/slow": the answer comes after 30 ms.
      if (request.find(" /slow ") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
          (lie ? std::string("1000000") : std::to_string(body.size())) +
          "\r\nDate: Tue, 05 Mar 2024 10:20:30 GMT\r\nLast-Modified: Mon, 04 Mar 2024 09:08:07 GMT\r\n"
          "Connection: close\r\n\r\n" + body;
      client.Send(reply.data(), uint32_t(reply.size()));
      client.Close();
    }
  }
  // The head and, by its Content-Length, the body.
  static std::string ReadRequest(MSystem::SSocket& client) {
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    while (data.size() < (1u << 20)) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          size_t at = data.find("Content-Length: ");
          if (at == std::string::npos) at = data.find("content-length: ");
          want = headEnd + 4 + (at != std::string::npos && at < headEnd ? std::stoul(data.substr(at + 16)) : 0);
        }
      }
      if (headEnd != std::string::npos && data.size() >= want) break;
      if (!(client.Poll(1, 2000) & MSystem::SSocket::pollReadable)) break;
      uint32_t n = client.Receive(buffer, sizeof buffer);
      if (n == 0 || n == ~0u) break;
      data.append(buffer, n);
    }
    return data;
  }

  MSystem::SSocket m_listener;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

class HttpLoopbackTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    m_platform = MSystem::g_infoPlatform.platform;
    MSystem::g_infoPlatform.platform = MSystem::SInternetSession::kWorkstationPlatform;
    ASSERT_EQ(m_session.Open(), 0);
    m_previous = MSystem::SInternetSession::GetDefault();
    MSystem::SInternetSession::SetDefault(&m_session);
    ASSERT_NE(server.Port(), 0);
  }
  void TearDown() override {
    MSystem::SInternetSession::SetDefault(m_previous);
    MSystem::g_infoPlatform.platform = m_platform;
    NativesMachineTest::TearDown();
  }
  // The script with every "$" replaced by the server's base URL.
  std::u16string RunAt(const std::u16string& text) {
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    std::u16string script;
    for (char16_t c : text) {
      if (c == u'$')
        script.append(base.begin(), base.end());
      else
        script += c;
    }
    return Run(script.c_str());
  }

  LoopbackServer server;
  MSystem::SInternetSession m_session;
  MSystem::SInternetSession* m_previous = nullptr;
  uint32_t m_platform = 0;
};

TEST_F(HttpLoopbackTest, GetGivesStatusBodyLengthTypeAndDates) {
  EXPECT_EQ(RunAt(u"var h = new HttpInputStream(); var ok = h.openURL(\"$/a.txt\", \"KavrenTest\"); "
                  u"var b = new byte[16]; var n = h.read(b); "
                  u"return \"\" + ok + \",\" + h.queryStatusCode() + \",\" + h.queryContentLength() + \",\" + "
                  u"h.queryContentType() + \",\" + h.queryContentTypeCharset() + \",\" + n + \",\" + b[0] + b[4] + "
                  u"\",\" + h.read();"),
            u"true,200,5,text/plain; charset=utf-8,utf-8,5,104111,-1");
  EXPECT_EQ(RunAt(u"var h = new HttpInputStream(); h.openURL(\"$/b\", \"KavrenTest\"); var d = h.queryContentDate(); "
                  u"var m = h.queryContentLastModified(); "
                  u"return \"\" + d.getYear() + \"-\" + d.getMonth() + \"-\" + d.getDate() + \",\" + m.getYear() + "
                  u"\"-\" + m.getMonth() + \"-\" + m.getDate();"),
            u"124-2-5,124-2-4");  // years since 1900, months from 0, as Date counts them
  // The response body cannot seek.
  EXPECT_EQ(RunAt(u"var h = new HttpInputStream(); h.openURL(\"$/c\", \"KavrenTest\"); return h.skip(1);"),
            u"!シークできません");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET /a.txt HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: KavrenTest\r\n"), std::string::npos) << requests[0];
}

// One script thread closes the stream while another opens requests and
// asks for their answers on it: each call holds the stream's file for its
// length (no freed file is reached, ASan), and after the close the calls
// raise the receiver text.
TEST_F(HttpLoopbackTest, AStreamClosedWhileAnotherThreadRequests) {
  // The other thread closes the stream again and again until the requests
  // end, so some close meets a request in flight however the two threads
  // are scheduled; each request takes 30 ms, so 200 of them would mean no
  // close ever ended one.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(RunAt(u"class C implements Runnable { var h; var done; "
                    u"  function run() { while (!done) { h.close(); Thread.sleep(1); } } } "
                    u"var h = new HttpInputStream(); var c = new C(); c.h = h; c.done = false; var t = new Thread(c); "
                    u"t.start(); var n = 0; try { for (var i = 0; i < 200; i++) { h.openURL(\"$/slow\", \"KavrenTest\"); "
                    u"  h.queryStatusCode(); h.queryContentLength(); n++; } } catch (Exception e) { } c.done = true; "
                    u"t.join(); return n < 200;"),
              u"true")
        << round;
  }
}

// A count beyond the pointer's bytes sends nothing (no request reaches the
// server); a count inside them posts exactly those bytes.
TEST_F(HttpLoopbackTest, PostCountsStayInsideThePointer) {
  EXPECT_EQ(RunAt(u"ArrayBuffer a = new ArrayBuffer(10); Uint8Pointer p = new Uint8Pointer(1); p = a; "
                  u"for (var i = 0; i < 10; i++) p[i] = 65 + i; var h = new HttpInputStream(); "
                  u"return h.openURL(\"$/post\", \"KavrenTest\", p, 100);"),
            u"false");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(RunAt(u"ArrayBuffer a = new ArrayBuffer(10); Uint8Pointer p = new Uint8Pointer(1); p = a; "
                  u"for (var i = 0; i < 10; i++) p[i] = 65 + i; var h = new HttpInputStream(); "
                  u"var ok = h.openURL(\"$/post\", \"KavrenTest\", p, 4, \"text/x-test\"); "
                  u"return \"\" + ok + h.queryStatusCode();"),
            u"true200");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /post HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("Content-Type: text/x-test\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].substr(requests[0].size() - 4), "ABCD") << requests[0];
}

// A length that lies: the body ends where the connection does, the reads
// give what came and then the end, without waiting for the rest.
TEST_F(HttpLoopbackTest, AContentLengthThatLies) {
  const uint64_t idleEnds = platform::InternetIdleEndsForTests();
  EXPECT_EQ(RunAt(u"var h = new HttpInputStream(); var ok = h.openURL(\"$/lie\", \"KavrenTest\"); "
                  u"var b = new byte[64]; var total = 0; for (var k = 0; k < 100; k++) { var n = h.read(b); "
                  u"if (n <= 0) break; total += n; } "
                  u"return \"\" + ok + \",\" + h.queryContentLength() + \",\" + (total <= 5) + \",\" + h.read();"),
            u"true,1000000,true,-1");
  // The end came from the connection, not from a wait for the rest that
  // ran out of time.
  EXPECT_EQ(platform::InternetIdleEndsForTests(), idleEnds);
}

}  // namespace
