#include "system/s_scoped_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "system_lock_support.h"

namespace s_scoped_locks_test {

using MSystem::SCriticalSection;
using MSystem::SMutex;
using MSystem::SSharableMutex;

// A guard of any kind, seen through one face.
class Guard {
 public:
  virtual ~Guard() = default;
  virtual bool Holds() const = 0;
  virtual void Unlock() = 0;
};

template <class G>
class GuardOf : public Guard {
 public:
  template <class... Args>
  explicit GuardOf(Args... args) : m_guard(args...) {}
  bool Holds() const override { return m_guard.Holds(); }
  void Unlock() override { m_guard.Unlock(); }

 private:
  G m_guard;
};

// Objects whose own lock pairs the object guards call; each counts the
// calls that reach it.
struct SceneLike {
  SSharableMutex mutex;
  int unlocks = 0;
  int32_t Lock(int64_t timeoutMs) { return mutex.Wait(timeoutMs); }
  int32_t Unlock() {
    ++unlocks;
    return mutex.Release();
  }
};

struct SpriteLike {
  SSharableMutex mutex;
  int unlocks = 0;
  int32_t LockSync(int64_t timeoutMs) { return mutex.Wait(timeoutMs); }
  int32_t UnlockSync() {
    ++unlocks;
    return mutex.Release();
  }
};

// One lock of one kind: guards on it, guards on no lock, and the levels
// the calling thread holds.
class LockUnderTest {
 public:
  virtual ~LockUnderTest() = default;
  // tryOnly: take it only when that needs no wait.
  virtual std::unique_ptr<Guard> Hold(bool tryOnly) = 0;
  virtual std::unique_ptr<Guard> HoldNone() = 0;
  virtual int Levels() = 0;
};

class SectionLock : public LockUnderTest {
 public:
  std::unique_ptr<Guard> Hold(bool tryOnly) override {
    if (tryOnly) return std::make_unique<GuardOf<MSystem::SSectionHold>>(&m_section, MSystem::kTryOnly);
    return std::make_unique<GuardOf<MSystem::SSectionHold>>(&m_section);
  }
  std::unique_ptr<Guard> HoldNone() override {
    return std::make_unique<GuardOf<MSystem::SSectionHold>>(static_cast<SCriticalSection*>(nullptr));
  }
  int Levels() override { return m_section.GetLockCount(); }

 private:
  SCriticalSection m_section;
};

template <class M>
class MutexLock : public LockUnderTest {
 public:
  MutexLock() { m_mutex.Create(); }
  std::unique_ptr<Guard> Hold(bool tryOnly) override {
    return std::make_unique<GuardOf<MSystem::SMutexHold>>(&m_mutex, tryOnly ? 0 : -1);
  }
  std::unique_ptr<Guard> HoldNone() override {
    return std::make_unique<GuardOf<MSystem::SMutexHold>>(static_cast<SMutex*>(nullptr), int64_t{-1});
  }
  int Levels() override { return m_mutex.GetLockCount(); }

 private:
  M m_mutex;
};

// g_mutexGlobal is this test's mutex while the lock lives.
class SystemLock : public LockUnderTest {
 public:
  SystemLock() : m_saved(MSystem::g_mutexGlobal) {
    m_mutex.Create();
    MSystem::g_mutexGlobal = &m_mutex;
  }
  ~SystemLock() override { MSystem::g_mutexGlobal = m_saved; }
  std::unique_ptr<Guard> Hold(bool tryOnly) override {
    return std::make_unique<GuardOf<MSystem::SSystemHold>>(tryOnly ? 0 : -1);
  }
  std::unique_ptr<Guard> HoldNone() override {
    MSystem::g_mutexGlobal = nullptr;
    auto guard = std::make_unique<GuardOf<MSystem::SSystemHold>>(int64_t{-1});
    MSystem::g_mutexGlobal = &m_mutex;
    return guard;
  }
  int Levels() override { return m_mutex.GetLockCount(); }

 private:
  SSharableMutex* m_saved;
  SSharableMutex m_mutex;
};

template <class Object, template <class> class HoldOf>
class ObjectLock : public LockUnderTest {
 public:
  ObjectLock() { m_object.mutex.Create(); }
  std::unique_ptr<Guard> Hold(bool tryOnly) override {
    return std::make_unique<GuardOf<HoldOf<Object>>>(&m_object, tryOnly ? 0 : -1);
  }
  std::unique_ptr<Guard> HoldNone() override {
    return std::make_unique<GuardOf<HoldOf<Object>>>(static_cast<Object*>(nullptr), int64_t{-1});
  }
  int Levels() override { return m_object.mutex.GetLockCount(); }

 private:
  Object m_object;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<LockUnderTest>()> make;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"critical section", [] { return std::make_unique<SectionLock>(); }},
      {"mutex", [] { return std::make_unique<MutexLock<SMutex>>(); }},
      {"sharable mutex", [] { return std::make_unique<MutexLock<SSharableMutex>>(); }},
      {"system mutex", [] { return std::make_unique<SystemLock>(); }},
      {"object lock", [] { return std::make_unique<ObjectLock<SceneLike, MSystem::SObjectLockHold>>(); }},
      {"sync lock", [] { return std::make_unique<ObjectLock<SpriteLike, MSystem::SSyncLockHold>>(); }},
  };
  return kinds;
}

class ScopedLocks : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGlobalLock(); }
};

TEST_F(ScopedLocks, AGuardOnNoLockHoldsNothingAndGivesNothingBack) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<LockUnderTest> lock = kind.make();
    std::unique_ptr<Guard> none = lock->HoldNone();
    EXPECT_FALSE(none->Holds());
    none->Unlock();
    none.reset();
    // The real lock is untouched by the guard on none.
    EXPECT_EQ(lock->Levels(), 0);
  }
}

TEST_F(ScopedLocks, GuardsNestOnOneLockAndEachGivesBackItsOwnLevel) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<LockUnderTest> lock = kind.make();
    for (bool tryOnly : {false, true}) {
      std::unique_ptr<Guard> outer = lock->Hold(false);
      ASSERT_TRUE(outer->Holds());
      {
        std::unique_ptr<Guard> inner = lock->Hold(tryOnly);
        EXPECT_TRUE(inner->Holds());
        EXPECT_EQ(lock->Levels(), 2);
      }
      EXPECT_EQ(lock->Levels(), 1);
      outer->Unlock();
      EXPECT_FALSE(outer->Holds());
      EXPECT_EQ(lock->Levels(), 0);
      // A second Unlock, and the guard's end, give back nothing more.
      outer->Unlock();
      outer.reset();
      EXPECT_EQ(lock->Levels(), 0);
    }
  }
}

TEST_F(ScopedLocks, ATryThatFailsHoldsNotAndLeavesTheOtherThreadsLevel) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<LockUnderTest> lock = kind.make();
    std::atomic<int> stage{0};
    std::atomic<int> holderLevels{-1};
    std::thread holder([&] {
      std::unique_ptr<Guard> guard = lock->Hold(false);
      stage = guard->Holds() ? 1 : -1;
      EXPECT_TRUE(test_support::Eventually("the other thread's try", [&] { return stage == 2; }));
      holderLevels = lock->Levels();
    });
    ASSERT_TRUE(test_support::Eventually("the holder's lock", [&] { return stage != 0; }));
    ASSERT_EQ(stage, 1);
    {
      std::unique_ptr<Guard> tried = lock->Hold(true);
      EXPECT_FALSE(tried->Holds());
      EXPECT_EQ(lock->Levels(), 0);
    }
    stage = 2;
    holder.join();
    EXPECT_EQ(holderLevels, 1);
    // Free again: the same try takes it now.
    std::unique_ptr<Guard> again = lock->Hold(true);
    EXPECT_TRUE(again->Holds());
    EXPECT_EQ(lock->Levels(), 1);
  }
}

TEST_F(ScopedLocks, AnObjectWhoseLockFailsIsNotUnlockedByItsGuard) {
  SceneLike scene;  // never created: its mutex has no handle, every wait fails
  SpriteLike sprite;
  {
    MSystem::SObjectLockHold<SceneLike> sceneHold(&scene);
    MSystem::SSyncLockHold<SpriteLike> spriteHold(&sprite);
    EXPECT_FALSE(sceneHold.Holds());
    EXPECT_FALSE(spriteHold.Holds());
  }
  EXPECT_EQ(scene.unlocks, 0);
  EXPECT_EQ(sprite.unlocks, 0);
}

// A section guard let go around a wait takes its one level back on
// Relock and gives it back at its end; a failed try relocks by waiting.
TEST_F(ScopedLocks, ASectionGuardTakesItsLevelBackOnRelock) {
  SCriticalSection section;
  {
    MSystem::SSectionHold outer(section);
    MSystem::SSectionHold hold(section);
    EXPECT_EQ(section.GetLockCount(), 2);
    hold.Unlock();
    EXPECT_EQ(section.GetLockCount(), 1);
    hold.Relock();
    hold.Relock();  // held: nothing more
    EXPECT_TRUE(hold.Holds());
    EXPECT_EQ(section.GetLockCount(), 2);
  }
  EXPECT_EQ(section.GetLockCount(), 0);
  MSystem::SSectionHold none(static_cast<SCriticalSection*>(nullptr));
  none.Relock();
  EXPECT_FALSE(none.Holds());
}

}  // namespace s_scoped_locks_test
