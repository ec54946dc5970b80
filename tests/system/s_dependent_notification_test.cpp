/*
 * Checks the list of dependents that SDependentNotificationServer keeps and calls. Recorder
 * objects are added to a server, the server makes a call, and each Recorder appends its name and
 * the kind of call to the Log of the fixture, so the order of the strings shows the order of the
 * walk. The newest dependent is called first, so expected lists read backwards from the
 * AddNotification calls. Other tests delete dependents during a walk, destroy the server first, or
 * hang one server under another.
 */
#include "system/s_dependent_notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system_lock_support.h"

namespace s_dependent_notification_test {

using MSystem::SDependentNotification;
using MSystem::SDependentNotificationServer;

struct Log {
  std::vector<std::string> calls;
};

class Recorder : public SDependentNotification {
 public:
  Recorder(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  void OnNotify(SDependentNotificationServer* sender, int32_t argument) override {
    m_log->calls.push_back(m_name + ":notify" + std::to_string(argument));
    lastSender = sender;
    // Has to stay the last statement: deleteOnCall may point to this very object, and then no
    // member may be touched afterwards.
    if (deleteOnCall) delete deleteOnCall;
  }
  void OnSignal(SDependentNotificationServer*) override { m_log->calls.push_back(m_name + ":signal"); }
  void OnServerClose(SDependentNotificationServer*) override { m_log->calls.push_back(m_name + ":close"); }
  SDependentNotificationServer* lastSender = nullptr;
  SDependentNotification* deleteOnCall = nullptr;

 private:
  Log* m_log;
  std::string m_name;
};

class DependentNotification : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGlobalLock(); }
  Log log;
};

TEST_F(DependentNotification, CallsRunFromTheNewestDependent) {
  SDependentNotificationServer server;
  Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
  server.AddNotification(&a);
  server.AddNotification(&b);
  server.AddNotification(&c);
  server.AddNotification(&c);  // already registered: nothing changes
  server.NotifyDependents(7);
  server.SignalDependents();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"C:notify7", "B:notify7", "A:notify7", "C:signal", "B:signal",
                                                 "A:signal"}));
  EXPECT_EQ(a.lastSender, &server);
  EXPECT_STREQ(server.GetClassName(), "MSystem::SDependentNotificationServer");
}

TEST_F(DependentNotification, AddingToASecondServerLeavesTheFirst) {
  SDependentNotificationServer first, second;
  Recorder a(&log, "A"), b(&log, "B");
  first.AddNotification(&a);
  first.AddNotification(&b);
  // Moves b: it leaves the list of first, so NotifyDependents(1) on first reaches a alone.
  second.AddNotification(&b);
  EXPECT_EQ(first.GetFirst(), &a);
  EXPECT_EQ(a.GetNext(), nullptr);
  EXPECT_EQ(second.GetFirst(), &b);
  EXPECT_EQ(b.GetServer(), &second);
  first.NotifyDependents(1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"A:notify1"}));
}

TEST_F(DependentNotification, CallbackDeletingTheNextOneEndsTheWalk) {
  SDependentNotificationServer server;
  Recorder a(&log, "A");
  auto* b = new Recorder(&log, "B");
  Recorder c(&log, "C");
  server.AddNotification(&a);
  server.AddNotification(b);
  server.AddNotification(&c);
  // The walk goes C, B, A. C's callback deletes B, the one due next, so the walk stops and A gets
  // no call, yet the links are closed up to C, A.
  c.deleteOnCall = b;
  server.NotifyDependents(0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"C:notify0"}));
  EXPECT_EQ(c.GetNext(), &a);
  EXPECT_EQ(a.GetPrevious(), &c);
}

TEST_F(DependentNotification, CallbackMayDeleteItsOwnNotification) {
  SDependentNotificationServer server;
  Recorder a(&log, "A");
  auto* b = new Recorder(&log, "B");
  server.AddNotification(&a);
  server.AddNotification(b);
  // Deleting the dependent being called, unlike deleting the one due next, does not end the walk:
  // A still gets its call.
  b->deleteOnCall = b;
  server.NotifyDependents(3);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"B:notify3", "A:notify3"}));
  EXPECT_EQ(server.GetFirst(), &a);
}

TEST_F(DependentNotification, CloseDependentsDetachesEveryone) {
  SDependentNotificationServer server;
  Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
  server.AddNotification(&a);
  server.AddNotification(&b);
  server.AddNotification(&c);
  server.CloseDependents();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"C:close", "B:close", "A:close"}));
  EXPECT_EQ(server.GetFirst(), nullptr);
  for (Recorder* r : {&a, &b, &c}) {
    EXPECT_EQ(r->GetNext(), nullptr);
    EXPECT_EQ(r->GetPrevious(), nullptr);
    EXPECT_EQ(r->GetServer(), &server);  // detached, the reference kept
  }
  // Re-adding to the same server does nothing while the reference is kept.
  server.AddNotification(&a);
  EXPECT_EQ(server.GetFirst(), nullptr);
}

TEST_F(DependentNotification, ServerDyingFirstLeavesDependentsToUnlinkThemselves) {
  // a and c are declared outside the server's scope to outlive it; b is on the heap so that it can
  // go while both neighbours are still alive.
  Recorder a(&log, "A"), c(&log, "C");
  {
    auto* b = new Recorder(&log, "B");
    {
      SDependentNotificationServer server;
      server.AddNotification(&a);
      server.AddNotification(b);
      server.AddNotification(&c);
    }
    EXPECT_EQ(b->GetServer(), nullptr);
    delete b;  // finds no server, unlinks from its neighbours
  }
  // The dependents stay linked to each other after the server is gone, so deleting b had to join c
  // and a.
  EXPECT_EQ(c.GetNext(), &a);
  EXPECT_EQ(a.GetPrevious(), &c);
}

TEST_F(DependentNotification, NestedServerPassesCallsOnAsSender) {
  SDependentNotificationServer outer, inner;
  Recorder a(&log, "A"), b(&log, "B");
  outer.AddNotification(&a);
  // inner is a dependent of outer and also newer than a, so b, reached through inner, is called
  // before a.
  outer.AddNotification(&inner);
  inner.AddNotification(&b);
  outer.NotifyDependents(5);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"B:notify5", "A:notify5"}));
  EXPECT_EQ(b.lastSender, &inner);
  EXPECT_EQ(a.lastSender, &outer);
  outer.CloseDependents();
  // Closing outer also closes inner, which empties its list; b keeps its reference to inner just
  // as inner's own direct close would leave it.
  EXPECT_EQ(inner.GetFirst(), nullptr);
  EXPECT_EQ(b.GetServer(), &inner);
}

TEST_F(DependentNotification, LibraryServerIsUsableBeforeStartUp) {
  Recorder a(&log, "A");
  MSystem::g_dnsLibServ.AddNotification(&a);
  MSystem::g_dnsLibServ.SignalDependents();
  // g_dnsLibServ is a global that outlives a, so a is taken out again and the list is left empty
  // for other tests.
  MSystem::g_dnsLibServ.RemoveNotification(&a);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"A:signal"}));
  EXPECT_EQ(MSystem::g_dnsLibServ.GetFirst(), nullptr);
}

}  // namespace
