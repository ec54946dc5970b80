// The old layer's scoped guards: a hold gives back exactly the levels it
// took, early or at its end, takes its level again on Relock, lets it go
// for a release's scope only when it held, and a null object holds
// nothing. A counting lock shows every level that reached the object.
#include <gtest/gtest.h>

#include <cstddef>

#include "zsl/zsl_scoped_locks.h"

namespace zsl_scoped_locks_test {

// An object with its own void Lock()/Unlock() pair that counts the calls.
struct CountedLock {
  int levels = 0;
  int locks = 0;
  int unlocks = 0;
  void Lock() {
    ++levels;
    ++locks;
  }
  void Unlock() {
    --levels;
    ++unlocks;
  }
};

enum class Step { unlock, relock, releaseScope };

TEST(ZSLScopedLocks, AHoldGivesBackExactlyTheLevelsItTook) {
  struct Case {
    const char* name;
    Step steps[3];
    size_t count;
    bool holdsAfter;  // before the hold ends
    int locks;        // after the hold ended
  };
  const Case cases[] = {
      {"made and ended", {}, 0, true, 1},
      {"unlocked early, then again", {Step::unlock, Step::unlock}, 2, false, 1},
      {"taken again after an early unlock", {Step::unlock, Step::relock}, 2, true, 2},
      {"relock while held takes nothing", {Step::relock, Step::relock}, 2, true, 1},
      {"released for a scope and taken back", {Step::releaseScope}, 1, true, 2},
      {"a release of a hold that let go takes nothing back", {Step::unlock, Step::releaseScope}, 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedLock object;
    {
      ZSLLockHold<CountedLock> hold(object);
      EXPECT_TRUE(hold.Holds());
      EXPECT_EQ(object.levels, 1);
      for (size_t i = 0; i < c.count; ++i) {
        switch (c.steps[i]) {
          case Step::unlock:
            hold.Unlock();
            break;
          case Step::relock:
            hold.Relock();
            break;
          case Step::releaseScope: {
            ZSLLockRelease<CountedLock> release(hold);
            EXPECT_FALSE(hold.Holds());
            EXPECT_EQ(object.levels, 0) << "no level is held for the scope";
            break;
          }
        }
      }
      EXPECT_EQ(hold.Holds(), c.holdsAfter);
      EXPECT_EQ(object.levels, c.holdsAfter ? 1 : 0);
    }
    EXPECT_EQ(object.levels, 0) << "every level taken is given back";
    EXPECT_EQ(object.locks, c.locks);
    EXPECT_EQ(object.unlocks, c.locks);
  }
}

TEST(ZSLScopedLocks, ANullObjectHoldsNothing) {
  ZSLLockHold<CountedLock> hold(static_cast<CountedLock*>(nullptr));
  EXPECT_FALSE(hold.Holds());
  hold.Relock();
  EXPECT_FALSE(hold.Holds());
  {
    ZSLLockRelease<CountedLock> release(hold);
  }
  EXPECT_FALSE(hold.Holds());
  hold.Unlock();
}

}  // namespace zsl_scoped_locks_test
