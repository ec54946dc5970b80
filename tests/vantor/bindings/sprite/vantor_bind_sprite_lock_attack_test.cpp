// Sprite getters of fields whose setters replace them under the sprite's
// sync lock: each getter takes that lock too, so a script thread reading
// the identifier or the clickable rectangle never meets another thread's
// setter half way (the identifier's old text freed under the read).
#include <string>

#include "system/s_synchronism.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_lock_attack_test {

// Counts the waits on a sprite's sync lock.
class WaitCountingLock : public MSystem::SSharableMutex {
 public:
  int32_t Wait(int64_t timeoutMs) override {
    ++waits;
    return SSharableMutex::Wait(timeoutMs);
  }
  int waits = 0;
};

TEST_F(SpriteScript, GettersOfLockedFieldsTakeTheSpritesSyncLock) {
  Script(
      u"long getId() { return engineSprite().getID() == \"seven\" ? 1 : 0; }\n"
      u"long getClickable() { int32* r = engineSprite().getClickableRect(); return r[0] + r[1] * 10 + r[2] * 100; }\n"
      u"long handOut() { engineSprite(); return 0; }\n");
  WaitCountingLock lock;
  lock.Create();
  MGLSprite* sprite = Own<MGLSprite>();
  sprite->SetID(u"seven");
  sprite->SetClickableRect(MirelGL::MGLImageRect(1, 2, 3, 4));
  sprite->SetSyncLock(&lock);
  const struct {
    const char16_t* call;
    int64_t value;
  } calls[] = {{u"getId", 1}, {u"getClickable", 321}};
  // Handing the sprite out may take its lock: the calls count beyond it.
  const int handOutStart = lock.waits;
  Value(u"handOut");
  const int handOut = lock.waits - handOutStart;
  for (const auto& c : calls) {
    SCOPED_TRACE(LString(c.call).ToMultiByte());
    const int before = lock.waits;
    EXPECT_EQ(Value(c.call), c.value);
    EXPECT_EQ(lock.waits, before + handOut + 1) << "the call took the sprite's lock";
    EXPECT_EQ(lock.GetLockCount(), 0) << "and gave it back";
  }
  Drop(sprite);
}

}  // namespace vantor_bind_sprite_lock_attack_test
}  // namespace VantorCompilerTest
