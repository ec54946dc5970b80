/*
 * Drives SHttpSimpleClient against scripted peers on the local machine and checks the bytes it
 * sends, the results it returns and the body it hands on. The calls follow a fixed order:
 * SetRequest, then AddHeader and SetSendData, then Connect and SendRequest, after which status,
 * headers and body can be read. OpenRequest covers all of that in one call. The client is itself
 * the input stream for the body, so ReadAll takes its address.
 */
#include "system/s_http_simple_client.h"

#include <gtest/gtest.h>

#include <string>

#include "http_peer.h"
#include "platform/clock.h"
#include "raw_http_peer.h"
#include "support/test_data.h"

namespace s_http_simple_client_test {

using MSystem::SHttpSimpleClient;
using MSystem::SString;

// Callers pass Wide(...).GetString() straight into a call: the pointer belongs to a temporary that
// lives until the end of that full expression, so it must not be kept.
SString Wide(const std::string& text) {
  SString s;
  s.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
  return s;
}

std::string Narrow(const SString& s) {
  MSystem::SArray<unsigned char> bytes = s.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// The five-byte buffer makes longer bodies span several reads, which exercises the state the
// client keeps between calls: 26 letters take at least six. The first read of 0 ends the loop.
std::string ReadAll(MSystem::SInputStream* stream) {
  std::string out;
  char buffer[5];
  while (uint32_t n = stream->Read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

// The peer's port is known only at run time, so the marker in the golden file is filled in here;
// only its first occurrence is replaced.
std::string Golden(const std::string& name, uint16_t port) {
  std::string text = ReadTestData("http/" + name);
  size_t at = text.find("@PORT@");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST(HttpSimpleClient, RequestBytesMatchTheGoldenFiles) {
  {
    RawHttpPeer peer;
    ASSERT_TRUE(peer.Ok());
    peer.Serve("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url("/a?b=1")).GetString(), u"post"), 0);
    ASSERT_EQ(client.AddHeader(u"User-Agent: Q/1"), 0);
    ASSERT_EQ(client.AddHeader(u"Accept: */*"), 0);
    ASSERT_EQ(client.AddHeader(u"Host: replaced"), 0);
    // With -1 the length comes from the terminating null, here 7 bytes. A body is taken only with
    // POST, so success here also shows that the lower-case method was recognised.
    ASSERT_EQ(client.SetSendData("payload", -1), 0);
    ASSERT_EQ(client.Connect(0), 0);
    ASSERT_EQ(client.SendRequest(), 0);
    peer.Join();
    EXPECT_EQ(peer.Request(), Golden("client_post_request.golden", peer.Port()));
  }
  {
    RawHttpPeer peer;
    peer.Serve("HTTP/1.1 200 OK\r\n\r\n");
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide("http://127.0.0.1:" + std::to_string(peer.Port())).GetString(), u"GET"), 0);
    ASSERT_EQ(client.AddHeader(u"X-Line: ends in LF\n"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    ASSERT_EQ(client.SendRequest(), 0);
    peer.Join();
    EXPECT_EQ(peer.Request(), Golden("client_get_request.golden", peer.Port()));
  }
}

TEST(HttpSimpleClient, RequestPreparationRules) {
  SHttpSimpleClient client;
  EXPECT_EQ(client.SetRequest(u"https://h/", u"GET"), 1);  // plain http only
  EXPECT_EQ(client.SetRequest(u"h/x", u"GET"), 1);
  ASSERT_EQ(client.SetRequest(u"HTTP://h/", u"PUT"), 0);
  EXPECT_EQ(client.SetSendData("x", 1), 1);  // a body only with POST
  EXPECT_EQ(client.AddHeader(u"no colon"), 1);
  EXPECT_EQ(client.AddHeader(nullptr), 1);
  // Starting at 0 shows that the query itself writes -1 when there is no response yet.
  int32_t status = 0;
  EXPECT_EQ(client.QueryStatusCode(status), 1);
  EXPECT_EQ(status, -1);
  // Nothing listens on port 1.
  ASSERT_EQ(client.SetRequest(u"http://127.0.0.1:1/", u"GET"), 0);
  // A refused connection gives 4, which sets it apart from the 1 returned below for a port out of
  // range or a host name that does not resolve.
  EXPECT_EQ(client.Connect(0), 4);
  // 99999 does not fit a 16-bit port, yet SetRequest takes it: the port is judged only when
  // connecting.
  ASSERT_EQ(client.SetRequest(u"http://127.0.0.1:99999/", u"GET"), 0);
  EXPECT_EQ(client.Connect(0), 1);
  ASSERT_EQ(client.SetRequest(u"http://no-such-host.invalid/", u"GET"), 0);
  EXPECT_EQ(client.Connect(0), 1);
}

// A status of -1 means that no status line was understood, and QueryStatusCode must then return 1.
// The body is whatever can still be read after SendRequest, even when that failed. ChunkedBodies
// uses the same type but compares only the result and the body.
struct ResponseCase {
  const char* name;
  std::string response;
  int32_t result;
  int32_t status;
  std::string body;
};

TEST(HttpSimpleClient, ResponsesMapToResults) {
  // The result sorts the status: 302 gives 0, 404 gives 3, 500 gives 1 and 100 gives 6, with the
  // exact code still there to query. A rejected status line is consumed but nothing after it, so
  // the blank line "\r\n" is left as the body. A connection that closes inside the header lines
  // ends the head just as a blank line would.
  const ResponseCase cases[] = {
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n", 0, 302, ""},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 3, 404, "nope"},
      {"server error", "HTTP/1.1 500 Oops\r\n\r\n", 1, 500, ""},
      {"continue", "HTTP/1.1 100 Continue\r\n\r\n", 6, 100, ""},
      {"http 1.0", "HTTP/1.0 200 OK\r\n\r\nold body", 0, 200, "old body"},
      {"lower case", "http/1.1 200 ok\r\ncontent-length: 2\r\n\r\nhi", 0, 200, "hi"},
      {"bare LF", "HTTP/1.1 204 No Content\nX-A: 1\n\n", 0, 204, ""},
      {"http 2", "HTTP/2 200\r\n\r\n", 1, -1, "\r\n"},
      {"garbage", "FOO 200 OK\r\n\r\n", 1, -1, "\r\n"},
      {"nothing", "", 1, -1, ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", 0, 200, ""},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpPeer peer;
    peer.Serve(c.response);
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    EXPECT_EQ(client.SendRequest(), c.result);
    int32_t status = 0;
    EXPECT_EQ(client.QueryStatusCode(status), c.status == -1 ? 1 : 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadAll(&client), c.body);
    if (std::string(c.name) == "redirect") {
      SString location;
      ASSERT_EQ(client.QueryHeader(location, u"Location"), 0);
      EXPECT_EQ(Narrow(location), "/y");
    }
    if (std::string(c.name) == "lower case") {
      uint64_t length = 0;
      ASSERT_EQ(client.QueryContentLength(length), 0);
      EXPECT_EQ(length, 2u);
    }
  }
}

TEST(HttpSimpleClient, HeaderValuesAndQueries) {
  RawHttpPeer peer;
  peer.Serve(
      "HTTP/1.1 200 OK\r\nX-A: first\r\nX-A:  b c  \r\nno colon here\r\n"
      "Content-Type: text/html; charset=Shift_JIS\r\nContent-Length: 12x\r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sun Nov  6 08:49:37 1994\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n");
  SHttpSimpleClient client;
  ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
  ASSERT_EQ(client.Connect(0), 0);
  ASSERT_EQ(client.SendRequest(), 0);
  SString value;
  // Of two lines with the same name the last one wins, and the blanks around its value are trimmed
  // while the one inside stays.
  ASSERT_EQ(client.QueryHeader(value, u"X-A"), 0);
  EXPECT_EQ(Narrow(value), "b c");
  ASSERT_EQ(client.QueryHeader(value, u"x-a"), 0);
  // A line without a colon is skipped: it cannot be queried, but it does not fail the head either.
  EXPECT_EQ(client.QueryHeader(value, u"no colon here"), 1);
  ASSERT_EQ(client.QueryContentCharset(value), 0);
  EXPECT_EQ(Narrow(value), "Shift_JIS");
  ASSERT_EQ(client.QueryContentTransferEncoding(value), 0);
  EXPECT_EQ(Narrow(value), "binary");
  uint64_t length = 0;
  EXPECT_EQ(client.QueryContentLength(length), 1);  // not a plain number
  EXPECT_EQ(client.GetLength(), ~uint64_t{0});
  MSystem::SDateTime date{};
  ASSERT_EQ(client.QueryContentDate(date), 0);
  EXPECT_EQ(date.day, 6);
  ASSERT_EQ(client.QueryContentLastModified(date), 0);
  EXPECT_EQ(date.year, 1994);
}

TEST(HttpSimpleClient, ChunkedBodies) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // Sizes are hexadecimal, so 1a announces 26 bytes and 10 announces 16. When the connection
  // closes early, the bytes that did arrive are still delivered, as with 2^62, which fits in 64
  // bits. A size that does not fit ends the body with nothing read. Only a plain "chunked" is
  // decoded, in any case; with "gzip, chunked" the framing reaches the caller as it came.
  const ResponseCase cases[] = {
      {"1a", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + alphabet + "\r\n0\r\n\r\n", 0, 200,
       alphabet},
      {"capital", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0, 200,
       "abcde"},
      {"extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1a;n=v\r\n" + alphabet, 0,
       200, "abc"},
      {"cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", 0, 200, "abc"},
      {"2^62", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000000000000000\r\nxyz", 0, 200, "xyz"},
      {"beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000000000000\r\nxyz", 0, 200,
       ""},
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0,
       200, "3\r\nabc\r\n0\r\n\r\n"},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpPeer peer;
    peer.Serve(c.response);
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    EXPECT_EQ(client.SendRequest(), c.result);
    EXPECT_EQ(ReadAll(&client), c.body);
  }
  // A large chunk comes through in 64 KiB pieces.
  std::string big(200000, 'q');
  // A letter every 997 bytes breaks up the run of q, so a piece that is lost, repeated or out of
  // place shows in the final comparison. The letters step by 9, as 997 % 26 is 9: a, j, s and so
  // on.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  RawHttpPeer peer;
  char size[32];
  std::snprintf(size, sizeof size, "%zx", big.size());
  peer.Serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + big +
             "\r\n0\r\n\r\n");
  SHttpSimpleClient client;
  ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
  ASSERT_EQ(client.Connect(0), 0);
  ASSERT_EQ(client.SendRequest(), 0);
  // The buffer is larger than one piece, so the limit checked below is the client's own and not
  // the buffer's. At 65536 bytes a piece, 200000 bytes take at least four reads.
  char buffer[100000];
  std::string body;
  while (uint32_t n = client.Read(buffer, sizeof buffer)) {
    EXPECT_LE(n, SHttpSimpleClient::kChunkPiece);
    body.append(buffer, n);
  }
  EXPECT_EQ(body, big);
}

TEST(HttpSimpleClient, OversizedHeadsFailWithBoundedMemory) {
  {
    RawHttpPeer peer;
    peer.Serve("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    EXPECT_EQ(client.SendRequest(), 1);
    client.GetSocket().Close();
  }
  {
    // A head that never ends: header lines until the client hangs up.
    RawHttpPeer peer;
    peer.Serve("", [](MSystem::SSyncSocket& connection) {
      const char status[] = "HTTP/1.1 200 OK\r\n";
      connection.Write(status, sizeof status - 1);
      const char line[] = "X-More: again\r\n";
      // The count is finite so that the peer ends even if the client never gives up: a million
      // lines of 15 bytes are about 15 MB. Normally a short write, once the client has closed,
      // ends it sooner.
      for (int i = 0; i < 1000000; ++i)
        if (connection.Write(line, sizeof line - 1) != sizeof line - 1) break;
    });
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    EXPECT_EQ(client.SendRequest(), 1);
    client.GetSocket().Close();
  }
}

// The client takes as many header lines as the simple server does: up to
// the cap, the blank line that ends the head not counted.
TEST(HttpSimpleClient, AHeadOfHeaderLinesUpToTheServersCapIsTaken) {
  struct HeadCase {
    uint32_t headers;
    int32_t result;
  };
  const uint32_t cap = MSystem::Limits::kMaxHttpHeadLines;
  // The cap comes from the shared Limits constant, so the rows on both sides of it move along if
  // the constant changes.
  const HeadCase cases[] = {{1, 0}, {cap - 1, 0}, {cap, 0}, {cap + 1, 1}};
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.headers);
    std::string response = "HTTP/1.1 200 OK\r\n";
    // The last header line is the length.
    for (uint32_t i = 1; i < c.headers; ++i) response += "X-" + std::to_string(i) + ": y\r\n";
    RawHttpPeer peer;
    peer.Serve(response + "Content-Length: 2\r\n\r\nhi");
    SHttpSimpleClient client;
    ASSERT_EQ(client.SetRequest(Wide(peer.Url()).GetString(), u"GET"), 0);
    ASSERT_EQ(client.Connect(0), 0);
    EXPECT_EQ(client.SendRequest(), c.result);
    if (c.result == 0) {
      SString first;
      // With a single header line the head holds just Content-Length, so X-1 exists only from two
      // lines on.
      EXPECT_EQ(client.QueryHeader(first, u"X-1"), c.headers > 1 ? 0 : 1);
      EXPECT_EQ(ReadAll(&client), "hi");
    }
    client.GetSocket().Close();
  }
}

TEST(HttpSimpleClient, WriteFailureGivesOne) {
  MSystem::SSocket listener;
  ASSERT_EQ(listener.Create(0, 0, 0, u"127.0.0.1"), 0);
  ASSERT_EQ(listener.Listen(5), 0);
  SHttpSimpleClient client;
  ASSERT_EQ(client.SetRequest(Wide("http://127.0.0.1:" + std::to_string(listener.GetLocalPort()) + "/").GetString(),
                              u"POST"),
            0);
  // Eight MiB is meant to be more than the socket buffers take in at once, so SendRequest is still
  // writing when the closed connection makes itself felt.
  std::string body(8 << 20, 'b');
  ASSERT_EQ(client.SetSendData(body.data(), static_cast<int32_t>(body.size())), 0);
  // Connect succeeds before Accept is called because the system completes the handshake for a
  // listening socket, which lets one thread play both sides.
  ASSERT_EQ(client.Connect(0), 0);
  MSystem::SSyncSocket accepted;
  ASSERT_EQ(listener.Accept(&accepted), 0);
  accepted.Close();  // the body cannot be delivered
  EXPECT_EQ(client.SendRequest(), 1);
}

// Peer check: Python's http.server with HTTP/1.0, HTTP/1.1 and chunked
// answers, read by the client.
TEST(HttpSimpleClient, ReadsFromPythonHttpServer) {
  TempDir dir;
  http_peer::Server server;
  if (!server.Start(dir.Path(), false)) GTEST_SKIP() << "python3 http.server cannot be started";
  struct Case {
    const char* path;
    int32_t result;
    std::string body;
  };
  const Case cases[] = {{"/x", 0, std::string("hello\0\xff\r\nworld", 14)},
                        {"/http10", 0, "body until close"},
                        {"/chunked", 0, "helloabcdefghijklmnopqrstuvwxyz"},
                        {"/missing", 3, "gone!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SHttpSimpleClient client;
    ASSERT_EQ(client.OpenRequest(Wide(server.Base() + c.path).GetString(), u"Q", nullptr, -1, nullptr, 0),
              c.result);
    uint64_t length = 0;
    std::string body;
    // With a known length the loop stops at that many bytes, since one more Read could wait on a
    // connection the server keeps open. Without one, as for the chunked answer, the stream has to
    // report its own end.
    if (client.QueryContentLength(length) == 0) {
      char buffer[4096];
      while (body.size() < length) {
        uint32_t n = client.Read(buffer, sizeof buffer);
        if (!n) break;
        body.append(buffer, n);
      }
    } else {
      body = ReadAll(&client);
    }
    EXPECT_EQ(body, c.body);
  }
  SHttpSimpleClient client;
  // The length is given so that the control bytes count: six characters of text and two bytes make
  // 8.
  std::string form("k=v&x=\x01\x02", 8);
  ASSERT_EQ(client.OpenRequest(Wide(server.Base() + "/post").GetString(), u"Agent/2", form.data(),
                               static_cast<int32_t>(form.size()), nullptr, 0),
            0);
  uint64_t length = 0;
  ASSERT_EQ(client.QueryContentLength(length), 0);
  std::string body(length, '\0');
  // The body is taken from the socket in one call, past the client's own Read. This works only
  // while SendRequest leaves the bytes after the head available there, and while the socket's Read
  // waits for the full count.
  ASSERT_EQ(client.GetSocket().Read(body.data(), static_cast<uint32_t>(length)), length);
  EXPECT_EQ(body, "application/x-www-form-urlencoded; charset=utf-8\nAgent/2\n" + form);
  server.Stop();
}

}  // namespace
