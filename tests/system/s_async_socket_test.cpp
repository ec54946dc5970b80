#include "system/s_async_socket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "stock_support.h"
#include "system/s_system.h"
#include "tests/support/eventually.h"

namespace s_async_socket_test {

using MSystem::SAsyncSocket;
using MSystem::SSocket;

class SystemAsyncSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MSystem::Initialize(); }
  static void TearDownTestSuite() { FinalizeAfterStockWorkersPark(); }

  void SetUp() override {
    ASSERT_EQ(m_listener.Create(0, 0, 0, u"127.0.0.1"), 0);
    ASSERT_EQ(m_listener.Listen(4), 0);
    m_port = m_listener.GetLocalPort();
  }
  // An asynchronous client connected to a plain accepted socket.
  void Connect(SAsyncSocket& client, SSocket& peer) {
    ASSERT_EQ(client.Create(0, 0, 0, nullptr), 0);
    ASSERT_EQ(client.Connect(u"127.0.0.1", m_port), 0);
    ASSERT_EQ(m_listener.Accept(&peer), 0);
    EXPECT_TRUE(client.IsRunning());
  }
  // Waits for a condition the worker brings about (a minute at most).
  template <class F>
  static bool Eventually(F condition) {
    uint64_t start = platform::TickCount64();
    while (!condition()) {
      if (platform::TickCount64() - start > test_support::kWaitTimeoutMs) return false;
      platform::Sleep(1);
    }
    return true;
  }

  SSocket m_listener;
  uint16_t m_port = 0;
};

TEST_F(SystemAsyncSocketTest, ReceiveNeverWaits) {
  SAsyncSocket client;
  SSocket peer;
  Connect(client, peer);
  char buffer[200];
  // Nothing comes from the peer: a call that waited would wait for good,
  // so returning at all shows it did not.
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(client.WaitForReceived(0), 4);
  std::string data(100, 'r');
  ASSERT_EQ(peer.Send(data.data(), 100), 100u);
  EXPECT_EQ(client.WaitForReceived(1000), 0);
  ASSERT_TRUE(Eventually([&] { return client.GetReceiveQueueLength() == 100; }));
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), 100u);
  EXPECT_EQ(std::string(buffer, 100), data);
  EXPECT_EQ(client.WaitForReceived(0), 4);  // reset once the queue is empty
  // Lines: complete ones up to their line feed, an incomplete one in part.
  ASSERT_EQ(peer.Send("one\ntwo", 7), 7u);
  ASSERT_TRUE(Eventually([&] { return client.GetReceiveQueueLength() == 7; }));
  EXPECT_EQ(client.ReceiveLine(buffer, sizeof(buffer)), 4u);
  EXPECT_EQ(std::string(buffer, 4), "one\n");
  EXPECT_EQ(client.ReceiveLine(buffer, 2), 2u);
  EXPECT_EQ(client.ReceiveLine(buffer, sizeof(buffer)), 1u);
  EXPECT_EQ(client.ReceiveLine(buffer, sizeof(buffer)), 0u);
}

TEST_F(SystemAsyncSocketTest, SendQueuesAndTheWorkerDrains) {
  SAsyncSocket client;
  SSocket peer;
  Connect(client, peer);
  EXPECT_EQ(client.WaitForSent(), 0);  // nothing queued
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 8));
  EXPECT_EQ(client.Send(data.data(), 10000), 10000u);
  EXPECT_EQ(client.WaitForSent(), 0);
  EXPECT_EQ(client.GetSendQueueLength(), 0u);
  std::string got(10000, '\0');
  uint32_t total = 0;
  while (total < 10000) {
    uint32_t n = peer.Receive(got.data() + total, 10000 - total);
    ASSERT_NE(n, 0u);
    total += n;
  }
  EXPECT_EQ(got, data);
  // The stream faces are the queue operations.
  EXPECT_EQ(client.Write("abc", 3), 3u);
  char buffer[4];
  EXPECT_EQ(client.WaitForSent(), 0);
  EXPECT_EQ(peer.Receive(buffer, 3), 3u);
  EXPECT_EQ(client.Read(buffer, 4), 0u);
}

TEST_F(SystemAsyncSocketTest, ReceivingPausesAtTheLimit) {
  SAsyncSocket client;
  client.SetReceiveLimit(10);
  EXPECT_EQ(client.GetReceiveLimit(), 256u);
  EXPECT_EQ(SAsyncSocket().GetReceiveLimit(), 1048576u);
  SSocket peer;
  client.SetReceiveLimit(256);
  Connect(client, peer);
  std::string data(10000, 'L');
  uint32_t sent = 0;
  while (sent < data.size()) sent += peer.Send(data.data() + sent, static_cast<uint32_t>(data.size()) - sent);
  ASSERT_TRUE(Eventually([&] { return client.GetReceiveQueueLength() >= 256; }));
  platform::Sleep(30);  // several worker passes
  uint32_t held = client.GetReceiveQueueLength();
  EXPECT_GE(held, 256u);
  EXPECT_LT(held, 256u + SAsyncSocket::kReceivePiece);
  // Reading makes room: the rest arrives in further pieces.
  std::string got;
  char buffer[300];
  uint64_t start = platform::TickCount64();
  while (got.size() < data.size() && platform::TickCount64() - start < 10000) {
    uint32_t n = client.Receive(buffer, sizeof(buffer));
    got.append(buffer, n);
    EXPECT_LT(client.GetReceiveQueueLength(), 256u + SAsyncSocket::kReceivePiece);
    if (!n) client.WaitForReceived(10);
  }
  EXPECT_EQ(got, data);
}

// Records listener calls with the calling thread.
class Recorder : public MSystem::SAsyncSocketListener {
 public:
  void OnReceived(SAsyncSocket*) override { Add("received"); }
  void OnSent(SAsyncSocket*) override { Add("sent"); }
  void OnClosed(SAsyncSocket*) override { Add("closed"); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<uintptr_t> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  void Add(const char* call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_threads.push_back(platform::CurrentThreadTag());
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<uintptr_t> m_threads;
};

TEST_F(SystemAsyncSocketTest, ListenerHearsEachStepOnTheWorker) {
  Recorder recorder;
  SAsyncSocket server;  // an accepted connection starts the worker too
  server.SetListener(&recorder);
  SSocket peer;
  ASSERT_EQ(peer.Create(0, 0, 0, nullptr), 0);
  ASSERT_EQ(peer.Connect(u"127.0.0.1", m_port), 0);
  ASSERT_EQ(m_listener.Accept(&server), 0);
  ASSERT_TRUE(server.IsRunning());
  ASSERT_EQ(peer.Send("hi", 2), 2u);
  ASSERT_EQ(server.WaitForReceived(1000), 0);
  ASSERT_TRUE(Eventually([&] { return recorder.Calls().size() == 1; }));
  ASSERT_EQ(server.Send("back", 4), 4u);
  ASSERT_TRUE(Eventually([&] { return recorder.Calls().size() == 2; }));
  peer.Close();
  EXPECT_EQ(server.WaitForEnd(1000), 0);
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"received", "sent", "closed"}));
  std::vector<uintptr_t> threads = recorder.Threads();
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], platform::CurrentThreadTag());
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
  // The ended worker wakes waiters; it is not restarted before Close.
  EXPECT_EQ(server.WaitForReceived(0), 0);
  EXPECT_TRUE(server.IsRunning());
  server.Close();
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.WaitForEnd(0), 1);
}

TEST_F(SystemAsyncSocketTest, CloseDuringTrafficLeavesNothingRunning) {
  Recorder recorder;
  SAsyncSocket* client = new SAsyncSocket;
  client->SetListener(&recorder);
  SSocket peer;
  Connect(*client, peer);
  std::string data(200000, 'T');
  client->Send(data.data(), static_cast<uint32_t>(data.size()));
  uint32_t sent = 0;
  for (int i = 0; i < 20; ++i) sent += peer.Send(data.data(), 4096);
  ASSERT_GT(sent, 0u);
  client->Close();
  EXPECT_FALSE(client->IsRunning());
  EXPECT_FALSE(client->IsOpen());
  EXPECT_EQ(client->GetSendQueueLength(), 0u);
  EXPECT_EQ(client->GetReceiveQueueLength(), 0u);
  std::vector<std::string> calls = recorder.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "closed");
  delete client;
  EXPECT_TRUE(Eventually([] { return AllStockWorkersParked(); }));
  // A socket destroyed while its worker runs waits for it, too.
  SAsyncSocket* other = new SAsyncSocket;
  SSocket otherPeer;
  Connect(*other, otherPeer);
  other->Send(data.data(), 50000);
  delete other;
  EXPECT_TRUE(Eventually([] { return AllStockWorkersParked(); }));
}

}  // namespace
