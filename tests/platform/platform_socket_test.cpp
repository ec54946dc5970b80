/*
 * Checks the IPv4 socket layer over loopback: address text and record conversion, then whole TCP
 * connections. Addresses and ports pass through the calls as plain numbers with the first octet
 * highest, and only the address record holds them in network order. The connection tests bind to
 * port 0, read the chosen port back and connect to it, so they need no fixed free port. Handles
 * are closed by hand at the end of a test, so a failed ASSERT leaves them open.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/clock.h"

namespace platform_socket_test {

TEST(PlatformSocketTest, AddressTextsAreDottedQuadsOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  };
  const Case cases[] = {{"127.0.0.1", true, 0x7F000001},  {"0.0.0.0", true, 0},
                        {"255.255.255.255", true, ~0u},   {"192.0.2.1", true, 0xC0000201},
                        {"127.1", false, 0},              {"localhost", false, 0},
                        {"256.0.0.1", false, 0},          {"1.2.3.4 ", false, 0},
                        {"", false, 0},                   {"0x7f.0.0.1", false, 0}};
  for (const Case& c : cases) {
    uint32_t address = 12345;
    EXPECT_EQ(platform::ParseIPv4(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(platform::FormatIPv4(address), c.text);
    }
  }
  EXPECT_FALSE(platform::ParseIPv4(nullptr, nullptr));
  uint32_t address = 0;
  ASSERT_TRUE(platform::ResolveIPv4("localhost", &address));
  EXPECT_EQ(address >> 24, 127u);
  EXPECT_FALSE(platform::ResolveIPv4("", &address));
  std::vector<uint32_t> local = platform::LocalIPv4Addresses();
  EXPECT_NE(std::find(local.begin(), local.end(), 0x7F000001u), local.end());
}

TEST(PlatformSocketTest, AddressRecordKeepsNetworkOrder) {
  platform::SocketAddressIn record = platform::MakeSocketAddressIn(0xC0A80102, 0x1234);
  // The family 2 lies low byte first, while port and address lie high byte first. The last eight
  // bytes must be zero because memcmp covers the whole record.
  const unsigned char expected[16] = {2, 0, 0x12, 0x34, 192, 168, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&record, expected, 16), 0);
  EXPECT_EQ(platform::GetSocketAddressHost(record), 0xC0A80102u);
  EXPECT_EQ(platform::GetSocketAddressPort(record), 0x1234u);
}

TEST(PlatformSocketTest, TcpLoopbackRoundTrip) {
  platform::SocketHandle server = platform::OpenSocket(false);
  ASSERT_NE(server, platform::kNoSocket);
  ASSERT_TRUE(platform::BindSocket(server, 0x7F000001, 0));
  ASSERT_TRUE(platform::ListenSocket(server, 1));
  uint16_t port = 0;
  ASSERT_TRUE(platform::GetSocketName(server, nullptr, &port));
  ASSERT_NE(port, 0);
  // No client has connected yet, so nothing is ready and a zero timeout returns at once.
  EXPECT_EQ(platform::PollSocket(server, true, false, 0), 0);
  platform::SocketHandle client = platform::OpenSocket(false);
  // Connecting before the accept on the same thread works because the listen backlog completes the
  // handshake.
  ASSERT_TRUE(platform::ConnectSocket(client, 0x7F000001, port));
  uint32_t peer = 0;
  uint16_t peerPort = 0;
  platform::SocketHandle accepted = platform::AcceptSocket(server, &peer, &peerPort);
  ASSERT_NE(accepted, platform::kNoSocket);
  EXPECT_EQ(peer, 0x7F000001u);
  uint16_t clientPort = 0;
  ASSERT_TRUE(platform::GetSocketName(client, nullptr, &clientPort));
  // The client never bound a port itself; connecting gave it one, and the accept must report the
  // same.
  EXPECT_EQ(peerPort, clientPort);
  EXPECT_EQ(platform::SendSocket(client, "ping", 4), 4);
  EXPECT_EQ(platform::PollSocket(accepted, true, true, 1000), platform::kSocketReadable | platform::kSocketWritable);
  char buffer[8];
  EXPECT_EQ(platform::ReceiveSocket(accepted, buffer, sizeof(buffer)), 4);
  platform::CloseSocket(client);
  // A closed peer reads as readable, then as the end of the data.
  EXPECT_EQ(platform::PollSocket(accepted, true, false, 1000), platform::kSocketReadable);
  EXPECT_EQ(platform::ReceiveSocket(accepted, buffer, sizeof(buffer)), 0);
  // Sending to a peer that has gone raises no signal.
  for (int i = 0; i < 4; ++i) platform::SendSocket(accepted, "x", 1);
  platform::CloseSocket(accepted);
  platform::CloseSocket(server);
  // An invalid handle gives -1, distinct from the 0 that means nothing is ready.
  EXPECT_EQ(platform::PollSocket(platform::kNoSocket, true, true, 0), -1);
}

// A second handle keeps the connection when the first closes, and shutting
// it down wakes a receive blocked in another thread.
TEST(PlatformSocketTest, DuplicateOutlivesTheFirstHandleAndShutdownWakesAReceiver) {
  platform::SocketHandle server = platform::OpenSocket(false);
  ASSERT_TRUE(platform::BindSocket(server, 0x7F000001, 0));
  ASSERT_TRUE(platform::ListenSocket(server, 1));
  uint16_t port = 0;
  ASSERT_TRUE(platform::GetSocketName(server, nullptr, &port));
  platform::SocketHandle client = platform::OpenSocket(false);
  ASSERT_TRUE(platform::ConnectSocket(client, 0x7F000001, port));
  platform::SocketHandle accepted = platform::AcceptSocket(server, nullptr, nullptr);
  ASSERT_NE(accepted, platform::kNoSocket);
  platform::SocketHandle copy = platform::DuplicateSocket(accepted);
  ASSERT_NE(copy, platform::kNoSocket);
  EXPECT_NE(copy, accepted);
  EXPECT_EQ(platform::DuplicateSocket(platform::kNoSocket), platform::kNoSocket);
  platform::CloseSocket(accepted);
  EXPECT_EQ(platform::SendSocket(copy, "ok", 2), 2);
  char buffer[4];
  EXPECT_EQ(platform::ReceiveSocket(client, buffer, sizeof buffer), 2);

  // Starts at a value other than the expected 0, and is read only after the join, which orders it
  // after the reader's write.
  int32_t received = -2;
  std::thread reader([&] { received = platform::ReceiveSocket(copy, buffer, sizeof buffer); });
  platform::Sleep(50);  // the reader waits in its receive by now
  // The client sends nothing more, so without this the reader would stay blocked and the join
  // would hang.
  platform::ShutdownSocket(copy);
  reader.join();
  EXPECT_EQ(received, 0);
  // The peer sees the end of the connection.
  EXPECT_EQ(platform::ReceiveSocket(client, buffer, sizeof buffer), 0);
  platform::ShutdownSocket(platform::kNoSocket);  // nothing to do
  platform::CloseSocket(copy);
  platform::CloseSocket(client);
  platform::CloseSocket(server);
}

}  // namespace
