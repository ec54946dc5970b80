// The script-held locks of Window and VirtualInput (each on a lock of its
// own): lock(0) against another holder answers false after one try,
// lock(-1) waits until the holder lets go, an unlock from a thread that
// took no level (or one unlock too many) releases nothing, and the levels
// of an engine object that died are never matched again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "tests/vantor/bindings/binding_test_engine.h"
#include "vantor/bindings/vantor_script_lock.h"

namespace Vantor::Binding {
void Quillon4_Window_lock(LContext& context);
void Quillon4_Window_unlock(LContext& context);
void Quillon4_VirtualInput_lock(LContext& context);
void Quillon4_VirtualInput_unlock(LContext& context);
}  // namespace Vantor::Binding

namespace BindingTest {
namespace vantor_script_lock_test {

// Holds a mutex on a thread of its own until Release (or a safety limit).
class HeldElsewhere {
 public:
  explicit HeldElsewhere(MSystem::SSharableMutex& mutex)
      : m_thread([this, &mutex] {
          m_taken = mutex.Wait(0) == 0;
          m_stage = 1;
          for (int waited = 0; m_stage != 2 && waited < 3000; waited++) platform::Sleep(1);
          if (m_taken) mutex.Release();
        }) {
    while (m_stage == 0) platform::Sleep(1);
  }
  ~HeldElsewhere() { Release(); }
  void Release() {
    m_stage = 2;
    if (m_thread.joinable()) m_thread.join();
  }
  bool Taken() const { return m_taken; }

 private:
  std::atomic<int> m_stage{0};
  std::atomic<bool> m_taken{false};
  std::thread m_thread;
};

struct LockPair {
  const char* name;
  void (*lock)(LContext&);
  void (*unlock)(LContext&);
};
const LockPair kPairs[] = {
    {"Window", Binding::Quillon4_Window_lock, Binding::Quillon4_Window_unlock},
    {"VirtualInput", Binding::Quillon4_VirtualInput_lock, Binding::Quillon4_VirtualInput_unlock},
};

class ScriptLock : public BindingFixture, public ::testing::WithParamInterface<LockPair> {
 protected:
  void SetUp() override {
    BindingFixture::SetUp();
    m_mutex.Create();
    const bool window = std::string(GetParam().name) == "Window";
    if (window) {
      m_window = new MirelGL::MGLWindowSprite;
      m_window->SetSyncMutex(&m_mutex);
      m_owner = m_window->AsWindow();
    } else {
      m_input = new MirelGL::MGLVirtualInput;
      m_input->SetSyncMutex(&m_mutex);
      m_owner = m_input;
    }
    m_receiver = Over(Class(window ? u"Window" : u"VirtualInput"), m_owner);
  }
  void TearDown() override {
    m_context->m_fnWait = nullptr;
    m_context->m_state = LContext::stateFinished;
    // Unlocked as a script would, so that no level is left noted.
    while (Binding::ScriptLockLevels(m_owner) > 0) Unlock();
    while (m_mutex.GetLockCount() > 0) m_mutex.Release();
    delete m_window;
    delete m_input;
    BindingFixture::TearDown();
  }
  // lock(timeoutMs), its condition driven until it answers.
  bool Lock(int64_t timeoutMs, int rounds) {
    Call(GetParam().lock, {Word(m_receiver), Word(timeoutMs)});
    EXPECT_EQ(m_context->m_state, LContext::stateWaiting);
    if (!m_context->m_fnWait) return false;
    bool done = false;
    for (int i = 0; i < rounds && !done; i++) done = m_context->m_fnWait(20);
    m_context->m_fnWait = nullptr;
    m_context->m_state = LContext::stateFinished;
    return done && m_context->rval.AsBoolean();
  }
  void Unlock() { Call(GetParam().unlock, {Word(m_receiver)}); }

  MSystem::SSharableMutex m_mutex;
  MirelGL::MGLWindowSprite* m_window = nullptr;
  MirelGL::MGLVirtualInput* m_input = nullptr;
  MSystem::SObject* m_owner = nullptr;
  LNativeObj* m_receiver = nullptr;
};

TEST_P(ScriptLock, HeldElsewhereThenReleased) {
  {
    HeldElsewhere holder(m_mutex);
    ASSERT_TRUE(holder.Taken());
    EXPECT_FALSE(Lock(0, 5));
    EXPECT_EQ(Binding::ScriptLockLevels(m_owner), 0);
  }
  EXPECT_TRUE(Lock(-1, 50));
  EXPECT_EQ(m_mutex.GetLockCount(), 1);
  EXPECT_EQ(Binding::ScriptLockLevels(m_owner), 1);
}

// Another thread's unlock, one unlock more than was locked, and an unlock
// on a thread whose level the engine took itself release nothing; the
// lock stays with whoever took it.
TEST_P(ScriptLock, OnlyTheThreadThatLockedUnlocks) {
  ASSERT_EQ(m_mutex.Wait(-1), 0);  // the engine's own level on this thread
  Unlock();
  EXPECT_EQ(m_mutex.GetLockCount(), 1);
  m_mutex.Release();
  ASSERT_TRUE(Lock(-1, 50));
  ASSERT_TRUE(Lock(-1, 50));
  EXPECT_EQ(m_mutex.GetLockCount(), 2);
  std::thread other([this] { Unlock(); });
  other.join();
  EXPECT_EQ(m_mutex.GetLockCount(), 2);
  Unlock();
  Unlock();
  EXPECT_EQ(m_mutex.GetLockCount(), 0);
  Unlock();
  EXPECT_EQ(m_mutex.GetLockCount(), 0);
  EXPECT_EQ(Binding::ScriptLockLevels(m_owner), 0);
  // Free again for another thread.
  HeldElsewhere holder(m_mutex);
  EXPECT_TRUE(holder.Taken());
}

INSTANTIATE_TEST_SUITE_P(BothClasses, ScriptLock, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<LockPair>& info) { return std::string(info.param.name); });

// The levels of an object that died are forgotten with it.
TEST(ScriptLockLevels, ADeadOwnersLevelsAreNotMatched) {
  auto* first = new MirelGL::MGLVirtualInput;
  Binding::NoteScriptLockTaken(first);
  EXPECT_EQ(Binding::ScriptLockLevels(first), 1);
  delete first;
  auto* second = new MirelGL::MGLVirtualInput;
  EXPECT_EQ(Binding::ScriptLockLevels(second), 0);
  EXPECT_FALSE(Binding::TakeBackScriptLock(second));
  delete second;
}

}  // namespace
}  // namespace BindingTest
