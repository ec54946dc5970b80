#include "system/s_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "python_peer.h"
#include "system/s_sync_socket.h"
#include "tests/support/eventually.h"

namespace s_socket_test {

using MSystem::SSocket;
using MSystem::SString;
using MSystem::SSyncSocket;

std::string Utf8(const SString& text) { return platform::Utf16ToUtf8(text.GetString(), text.GetTextLength()); }

// A TCP server on 127.0.0.1 at a port the system chose.
struct Server {
  SSocket listener;
  uint16_t port = 0;
  Server() {
    EXPECT_EQ(listener.Create(0, 0, 0, u"127.0.0.1"), 0);
    EXPECT_EQ(listener.Listen(4), 0);
    port = listener.GetLocalPort();
    EXPECT_NE(port, 0);
  }
  std::string PortText() const { return std::to_string(port); }
};

// client connected to an accepted socket of the server.
void ConnectPair(Server& server, SSocket& client, SSocket& accepted) {
  ASSERT_EQ(client.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(client.Connect(u"127.0.0.1", server.port), 0);
  ASSERT_EQ(server.listener.Accept(&accepted), 0);
}

TEST(SystemSocketTest, ClosedSocketFailsAtOnce) {
  SSocket socket;
  EXPECT_FALSE(socket.IsOpen());
  char buffer[4];
  platform::SocketAddressIn address{};
  int32_t length = sizeof(address);
  SSocket target;
  EXPECT_EQ(socket.Connect(u"127.0.0.1", 1), 1);
  EXPECT_EQ(socket.Listen(1), 1);
  EXPECT_EQ(socket.Accept(&target), 1);
  EXPECT_EQ(socket.Poll(0, 0), SSocket::pollNoSocket);
  EXPECT_EQ(socket.Receive(buffer, 4), 0u);
  EXPECT_EQ(socket.ReceiveFrom(buffer, 4, &address, &length), 0u);
  EXPECT_EQ(socket.Send("abcd", 4), 0u);
  EXPECT_EQ(socket.SendTo("abcd", 4, &address, length), 0u);
  EXPECT_EQ(socket.Read(buffer, 4), 0u);
  EXPECT_EQ(socket.Write("abcd", 4), 0u);
  // The file face: no length, no position.
  EXPECT_FALSE(socket.IsSeekable());
  EXPECT_EQ(socket.GetLength(), ~uint64_t{0});
  EXPECT_EQ(socket.Seek(0, 0), ~uint64_t{0});
  EXPECT_EQ(socket.GetPosition(), ~uint64_t{0});
  EXPECT_EQ(socket.SetEndOfFile(), 1);
  for (SSocket* original : {static_cast<SSocket*>(new SSocket), static_cast<SSocket*>(new SSyncSocket)}) {
    original->Create(0, 0, 0, nullptr);
    MSystem::SFileInterface* copy = original->Duplicate();
    EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(copy)->GetClassName(),
                 static_cast<MSystem::SFileOpener*>(original)->GetClassName());
    EXPECT_FALSE(MSystem::zsl_file_cast<SSocket>(static_cast<MSystem::SFileOpener*>(copy))->IsOpen());
    delete copy;
    delete original;
  }
}

TEST(SystemSocketTest, BindNeedsADottedAddressWhileConnectResolvesNames) {
  SSocket named;
  EXPECT_EQ(named.Create(0, 0, 0, u"localhost"), 1);
  EXPECT_TRUE(named.IsOpen());  // the socket stays open
  EXPECT_EQ(named.Create(0, 0, 0, u"127.1"), 1);

  Server server;
  SString client;
  EXPECT_EQ(server.listener.GetAcceptedCleintIP(client), 1);
  EXPECT_TRUE(client.IsEmpty());
  SSocket connecting, accepted;
  ASSERT_EQ(connecting.Create(0, 0, 0, nullptr), 0);
  EXPECT_EQ(connecting.Connect(u"localhost", server.port), 0);
  ASSERT_EQ(server.listener.Accept(&accepted), 0);
  EXPECT_EQ(server.listener.GetAcceptedCleintIP(client), 0);
  EXPECT_EQ(Utf8(client), "127.0.0.1");

  // Accepting into a socket that is open closes its old socket first.
  SSocket second;
  ASSERT_EQ(second.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(second.Connect(u"127.0.0.1", server.port), 0);
  ASSERT_EQ(server.listener.Accept(&accepted), 0);
  EXPECT_EQ(second.Send("z", 1), 1u);
  char byte = 0;
  EXPECT_EQ(accepted.Receive(&byte, 1), 1u);
  EXPECT_EQ(byte, 'z');

  // A port nobody listens on refuses: 4. A name that resolves nowhere: 1.
  SSocket gone;
  ASSERT_EQ(gone.Create(0, 0, 0, u"127.0.0.1"), 0);
  uint16_t freePort = gone.GetLocalPort();
  gone.Close();
  SSocket refused;
  ASSERT_EQ(refused.Create(0, 0, 0, nullptr), 0);
  EXPECT_EQ(refused.Connect(u"127.0.0.1", freePort), 4);
  EXPECT_EQ(refused.Connect(u"", freePort), 1);
}

TEST(SystemSocketTest, PollReportsReadinessAndTimesOut) {
  Server server;
  SSocket client, accepted;
  ConnectPair(server, client, accepted);
  // Nothing comes from the client yet: a poll that waited would wait for
  // good, so returning at all shows it did not.
  EXPECT_EQ(accepted.Poll(SSocket::pollReadable, 0), 0u);
  EXPECT_EQ(accepted.Poll(0, 0), SSocket::pollWritable);
  EXPECT_EQ(accepted.Poll(0x15, 0), 0u);  // only bit 0 of 21 counts
  ASSERT_EQ(client.Send("hello", 5), 5u);
  EXPECT_EQ(accepted.Poll(SSocket::pollReadable, SSocket::kPollForever), SSocket::pollReadable);
  EXPECT_EQ(accepted.Poll(0, 1000), SSocket::pollReadable | SSocket::pollWritable);
  char buffer[16];
  EXPECT_EQ(accepted.Read(buffer, sizeof(buffer)), 5u);
  client.Close();
  EXPECT_EQ(accepted.Poll(SSocket::pollReadable, 1000), SSocket::pollReadable);
  EXPECT_EQ(accepted.Receive(buffer, sizeof(buffer)), 0u);  // orderly close
}

// Python sends a datagram from its own port; the reply goes back to the
// address ReceiveFrom reported and must come from the port we bound.
TEST(SystemSocketTest, UdpRoundTripWithAPythonPeer) {
  SSocket udp;
  ASSERT_EQ(udp.Create(0, 0x101, 0, u"127.0.0.1"), 0);  // low byte 1: UDP
  uint16_t port = udp.GetLocalPort();
  ASSERT_NE(port, 0);
  PythonPeer peer;
  const char* script =
      "import socket, sys\n"
      "port = int(sys.argv[1])\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "s.bind(('127.0.0.1', 0))\n"
      "s.settimeout(5)\n"
      "s.sendto(b'ping', ('127.0.0.1', port))\n"
      "data, source = s.recvfrom(100)\n"
      "ok = data == b'pong %d' % s.getsockname()[1] and source == ('127.0.0.1', port)\n"
      "sys.exit(0 if ok else 3)\n";
  if (!peer.Start(script, {std::to_string(port)})) GTEST_SKIP() << "python3 cannot be started";
  ASSERT_EQ(udp.Poll(SSocket::pollReadable, 5000), SSocket::pollReadable);
  char buffer[64];
  platform::SocketAddressIn from{};
  int32_t length = 5;
  EXPECT_EQ(udp.ReceiveFrom(buffer, sizeof(buffer), &from, &length), 0u);  // record too small
  length = sizeof(from);
  ASSERT_EQ(udp.ReceiveFrom(buffer, sizeof(buffer), &from, &length), 4u);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(length, 16);
  EXPECT_EQ(from.family, platform::kAddressFamilyIPv4);
  EXPECT_EQ(platform::GetSocketAddressHost(from), 0x7F000001u);
  std::string reply = "pong " + std::to_string(platform::GetSocketAddressPort(from));
  EXPECT_EQ(udp.SendTo(reply.data(), static_cast<uint32_t>(reply.size()), &from, 4), 0u);
  EXPECT_EQ(udp.SendTo(reply.data(), static_cast<uint32_t>(reply.size()), &from, length), reply.size());
  EXPECT_EQ(peer.Wait(5000), 0);
}

// Python connects and sends two lines in one packet, then four more bytes,
// and closes.
TEST(SystemSocketTest, SyncSocketReadsLinesAndEndsWithAPythonPeer) {
  Server server;
  PythonPeer peer;
  const char* script =
      "import socket, sys\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5)\n"
      "s.sendall(b'first line\\nsecond\\nabcd')\n"
      "s.shutdown(socket.SHUT_WR)\n"
      "sys.exit(0 if s.recv(100) == b'' else 3)\n";
  if (!peer.Start(script, {server.PortText()})) GTEST_SKIP() << "python3 cannot be started";
  SSyncSocket accepted;
  ASSERT_EQ(server.listener.Accept(&accepted), 0);
  SString client;
  EXPECT_EQ(server.listener.GetAcceptedCleintIP(client), 0);
  EXPECT_EQ(Utf8(client), "127.0.0.1");
  // The packet (one send) is there as a whole once it is readable.
  ASSERT_EQ(accepted.Poll(SSocket::pollReadable, 5000), SSocket::pollReadable);
  char line[64];
  ASSERT_EQ(accepted.ReceiveLine(line, sizeof(line)), 11u);
  EXPECT_EQ(std::string(line, 11), "first line\n");
  EXPECT_EQ(accepted.GetQueuedBytes(), 11u);  // the rest of the packet stays queued
  ASSERT_EQ(accepted.ReceiveLine(line, sizeof(line)), 7u);
  EXPECT_EQ(std::string(line, 7), "second\n");
  EXPECT_EQ(accepted.GetQueuedBytes(), 4u);
  EXPECT_EQ(accepted.Poll(SSocket::pollReadable, 0) & SSocket::pollReadable, SSocket::pollReadable);
  // Read(10) gets the four bytes, then the end of the connection.
  EXPECT_EQ(accepted.Read(line, 10), 4u);
  EXPECT_EQ(std::string(line, 4), "abcd");
  EXPECT_TRUE(accepted.IsDisconnected());
  EXPECT_EQ(accepted.Write("late", 4), 0u);
  accepted.Close();
  EXPECT_EQ(peer.Wait(5000), 0);
}

TEST(SystemSocketTest, SyncSocketStreamsAndLinesBetweenOurSockets) {
  Server server;
  SSocket client;
  SSyncSocket accepted;
  ConnectPair(server, client, accepted);
  // A line longer than the buffer comes in parts; a small buffer fills.
  std::string text(600, 'a');
  text += "\nxy";
  ASSERT_EQ(client.Send(text.data(), static_cast<uint32_t>(text.size())), text.size());
  char small[10];
  EXPECT_EQ(accepted.ReceiveLine(small, 10), 10u);
  EXPECT_EQ(accepted.ReceiveLine(small, 0), 0u);
  MSystem::SArray<unsigned char> line;
  EXPECT_EQ(accepted.ReadLine(line), 591u);
  EXPECT_EQ(line[590], '\n');
  // Receive takes the queued bytes first.
  char buffer[8];
  EXPECT_EQ(accepted.Receive(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  // Blocking Write and Read of 300 KB in both directions of one connection.
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 11));
  SSyncSocket& sync = accepted;
  std::string echoed(big.size(), '\0');
  // The client reads with plain receives while the server writes.
  size_t got = 0;
  uint32_t sent = 0;
  while (sent < big.size() || got < big.size()) {
    if (sent < big.size()) {
      uint32_t piece = std::min<uint32_t>(65536, static_cast<uint32_t>(big.size()) - sent);
      ASSERT_EQ(sync.Write(big.data() + sent, piece), piece);
      sent += piece;
    }
    while (got < sent) got += client.Receive(echoed.data() + got, static_cast<uint32_t>(sent - got));
  }
  EXPECT_EQ(echoed, big);
  ASSERT_EQ(client.Send(big.data(), 1000), 1000u);
  std::string back(1000, '\0');
  EXPECT_EQ(sync.Read(back.data(), 1000), 1000u);
  EXPECT_EQ(back, big.substr(0, 1000));
  EXPECT_FALSE(sync.IsDisconnected());
}

// A peer that sends 1 MiB without a line feed: ReadLine stops at the line
// limit and its memory stays bounded; the rest stays queued or unread.
TEST(SystemSocketTest, ReadLineStopsAtTheLineLimit) {
  Server server;
  PythonPeer peer;
  const char* script =
      "import socket, sys\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5)\n"
      "try:\n"
      "    s.sendall(b'x' * (1 << 20))\n"
      "except OSError:\n"
      "    pass\n"
      "sys.exit(0)\n";
  if (!peer.Start(script, {server.PortText()})) GTEST_SKIP() << "python3 cannot be started";
  SSyncSocket accepted;
  ASSERT_EQ(server.listener.Accept(&accepted), 0);
  MSystem::SArray<unsigned char> line;
  EXPECT_EQ(accepted.GetLineLimit(), 65536u);
  ASSERT_EQ(accepted.ReadLine(line), 65536u);
  EXPECT_EQ(line.GetLength(), 65536u);
  EXPECT_LE(line.GetCapacity(), 2u * 65536u);
  EXPECT_EQ(line[65535], 'x');
  EXPECT_LE(accepted.GetQueuedBytes(), SSyncSocket::kLinePiece);
  accepted.SetLineLimit(1000);
  EXPECT_EQ(accepted.ReadLine(line), 1000u);
  EXPECT_FALSE(accepted.IsDisconnected());
  accepted.Close();
  EXPECT_EQ(peer.Wait(5000), 0);
}

TEST(SystemSocketTest, LocalMachineAddressIsOneOfOurs) {
  SString address;
  int32_t result = SSocket::GetLocalMachineIP(address);
  std::string text = Utf8(address);
  if (result == 0) {
    uint32_t value = 0;
    ASSERT_TRUE(platform::ParseIPv4(text.c_str(), &value)) << text;
    std::vector<uint32_t> local = platform::LocalIPv4Addresses();
    EXPECT_NE(std::find(local.begin(), local.end(), value), local.end()) << text;
  }
  // Python's probe of the same route agrees (no packet is sent by either).
  PythonPeer peer;
  const char* script =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "try:\n"
      "    s.connect(('192.0.2.1', 0))\n"
      "    mine = s.getsockname()[0]\n"
      "except OSError:\n"
      "    mine = 'none'\n"
      "sys.exit(0 if mine == sys.argv[1] else 3)\n";
  if (!peer.Start(script, {result == 0 ? text : std::string("none")})) GTEST_SKIP() << "python3 cannot be started";
  EXPECT_EQ(peer.Wait(5000), 0);
}

}  // namespace
