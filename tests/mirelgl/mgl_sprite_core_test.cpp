// The least of the sprite core the windows and the virtual input use:
// sprite listeners, key and command delivery, timers, the window sprite's
// casts and post listeners, the button listener, and the VR producer's
// controller records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "tests/mirelgl/vr_test_producer.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"

namespace MirelGL {
namespace mgl_sprite_core_test {

// Notes the calls in order as short strings, so a test can compare the whole sequence at once. The
// results differ on purpose: buttons report handled, the wheel does not, keys follow handleKeys,
// and commands are handled when their first letter is p. Left up is not overridden, which lets a
// test see the default.
struct RecordingListener : MGLSpriteMouseListener, MGLSpriteKeyListener {
  std::vector<std::string> calls;
  bool handleKeys = true;
  bool OnLButtonDown(MGLSprite*, double, double, uint64_t) override { return calls.push_back("L"), true; }
  bool OnRButtonUp(MGLSprite*, double, double, uint64_t) override { return calls.push_back("r"), true; }
  bool OnMButtonDown(MGLSprite*, double, double, uint64_t) override { return calls.push_back("M"), true; }
  bool OnMouseWheel(MGLSprite*, int32_t delta, double, double, uint64_t) override {
    return calls.push_back("W" + std::to_string(delta)), false;
  }
  bool OnKeyDown(MGLSprite*, uint64_t vkey, uint64_t) override {
    calls.push_back("K" + std::to_string(vkey));
    return handleKeys;
  }
  bool OnCommand(MGLSprite*, const char16_t* command, uint64_t, uint64_t, int32_t priority, bool) override {
    calls.push_back(std::string("C") + (command && command[0] == u'p' ? "p" : "?") + std::to_string(priority));
    return command && command[0] == u'p';
  }
};

// The SObject that has the listener, as a post-listener reference wants it.
class ListenerOwner : public MSystem::SObject {
 public:
  RecordingListener listener;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
};
// The interfaces belong to the listener member and not to a base of this class, so the cast has to
// return the member's own pointers. The qualified AsObjectPointer calls select the interface, as
// the listener inherits from two. Other classes go to the base.
ZSLObject* ListenerOwner::DynamicCast(const ZSLRuntimeClass* rc) {
  if (MGLSpriteMouseListener::IsInterfaceClass(rc)) return listener.MGLSpriteMouseListener::AsObjectPointer();
  if (MGLSpriteKeyListener::IsInterfaceClass(rc)) return listener.MGLSpriteKeyListener::AsObjectPointer();
  return MSystem::SObject::DynamicCast(rc);
}

TEST(SpriteListeners, ButtonDispatchByFlags) {
  RecordingListener l;
  MGLSprite s;
  // The flags select the button: 0 is left, 0x10000 right and 0x20000 middle.
  EXPECT_TRUE(l.OnButtonDown(&s, 0, 0, 0));
  EXPECT_TRUE(l.OnButtonDown(&s, 0, 0, 0x20000));
  EXPECT_TRUE(l.OnButtonUp(&s, 0, 0, 0x10000));
  EXPECT_FALSE(l.OnButtonUp(&s, 0, 0, 0));        // left up: default
  EXPECT_FALSE(l.OnButtonDown(&s, 0, 0, 0x30000)); // no such button
  EXPECT_EQ(l.calls, (std::vector<std::string>{"L", "M", "r"}));
}

TEST(Sprite, KeysGoToTheListenerThenTheFocusChild) {
  ListenerOwner parentOwner, childOwner;
  MGLSprite parent, child;
  parent.AddChild(&child);
  child.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  child.SetKeyFocus();
  parent.AttachKeyListener(&parentOwner);
  child.AttachKeyListener(&childOwner);
  // The parent's listener sees the key first and declines it, so the key goes on to the focus
  // child. Both record K65 (0x41), and the true result comes from the child. Once the child
  // declines too, OnKeyDown returns false.
  parentOwner.listener.handleKeys = false;
  EXPECT_TRUE(parent.OnKeyDown(0x41, 0));
  EXPECT_EQ(parentOwner.listener.calls, (std::vector<std::string>{"K65"}));
  EXPECT_EQ(childOwner.listener.calls, (std::vector<std::string>{"K65"}));
  childOwner.listener.handleKeys = false;
  EXPECT_FALSE(parent.OnKeyDown(0x42, 0));
  EXPECT_FALSE(parent.OnKeyUp(0x42, 0));  // defaults
}

TEST(Sprite, UnhandledCommandsClimbToTheRootAndNoFurther) {
  ListenerOwner owner;
  MGLSprite root, child;
  root.AddChild(&child);
  root.AttachKeyListener(&owner);
  // The child has no listener of its own, so the root's listener gets the command. One that even
  // the root does not handle comes back as false at once and is not left in the root's queue.
  EXPECT_TRUE(child.PostCommand(u"pass", 0, 0, MGLSprite::commandNormal, false));  // handled
  EXPECT_FALSE(child.PostCommand(u"a", 1, 0, MGLSprite::commandAbove, false));
  EXPECT_EQ(owner.listener.calls, (std::vector<std::string>{"Cp0", "C?1"}));
  EXPECT_EQ(root.GetCommandCount(), 0u);
}

// Counts through pointers because the timer itself is gone when the test looks. OnTimer returns
// true when it is finished: with stopAfter 2 the first run gives false and the second true.
struct CountingTimer : MGLSpriteTimer {
  int* runs;
  int stopAfter;
  int* deleted;
  CountingTimer(int* r, int stop, int* d) : runs(r), stopAfter(stop), deleted(d) {}
  ~CountingTimer() override { ++*deleted; }
  bool OnTimer(MGLSprite*, uint32_t) override { return ++*runs >= stopAfter; }
};

TEST(Sprite, TimersRunEachUpdateAndTheListOwnsThem) {
  int runs = 0, deleted = 0, runs2 = 0;
  {
    MGLSprite s;
    auto* t = new CountingTimer(&runs, 2, &deleted);
    auto* t2 = new CountingTimer(&runs2, 100, &deleted);
    EXPECT_TRUE(s.AddOwnedTimer(t));
    // A second entry for the same timer would make the list delete it twice, so the duplicate is
    // refused.
    EXPECT_FALSE(s.AddOwnedTimer(t));  // listed once
    EXPECT_TRUE(s.AddOwnedTimer(t2));
    s.UpdateFrame(16);
    s.UpdateFrame(16);  // t returns true: dropped and deleted
    s.UpdateFrame(16);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(runs2, 3);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(s.GetTimerCount(), 1u);
    EXPECT_TRUE(s.RemoveTimer(t2));
    EXPECT_EQ(deleted, 2);
    // t2 is already deleted here, so the lookup has to compare addresses without touching the
    // timer.
    EXPECT_FALSE(s.RemoveTimer(t2));
    // Left in the list on purpose, so that the sprite's destructor has one to delete.
    s.AddOwnedTimer(new CountingTimer(&runs, 100, &deleted));
  }
  EXPECT_EQ(deleted, 3);  // the sprite deletes what is left
}

// Removes itself from inside OnTimer, or waits there while another thread
// removes it; it still touches its fields after that.
struct SelfRemovingTimer : MGLSpriteTimer {
  int* deleted;
  bool returnTrue;
  std::atomic<int>* phase = nullptr;  // 1 running, 2 removed elsewhere
  int counter = 0;
  SelfRemovingTimer(int* d, bool t) : deleted(d), returnTrue(t) {}
  ~SelfRemovingTimer() override { ++*deleted; }
  bool OnTimer(MGLSprite* sprite, uint32_t) override {
    // With no phase the timer removes itself. With one it announces that it is running and spins
    // until the other thread reports the removal, which pins the removal inside OnTimer.
    if (phase) {
      phase->store(1);
      while (phase->load() != 2) std::this_thread::yield();
    } else {
      EXPECT_TRUE(sprite->RemoveTimer(this));
    }
    // If RemoveTimer deleted a running timer at once, this would write to freed memory.
    ++counter;  // still alive here
    return returnTrue;
  }
};

TEST(Sprite, ATimerRemovedWhileRunningIsDeletedOnceAfterwards) {
  // A removed timer may also return true, which asks for removal again; it must still be deleted
  // exactly once.
  for (bool returnTrue : {false, true}) {
    int deleted = 0;
    MGLSprite s;
    s.AddOwnedTimer(new SelfRemovingTimer(&deleted, returnTrue));
    s.UpdateFrame(1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(s.GetTimerCount(), 0u);
  }
  int deleted = 0;
  std::atomic<int> phase{0};
  MGLSprite s;
  auto* t = new SelfRemovingTimer(&deleted, false);
  t->phase = &phase;
  s.AddOwnedTimer(t);
  std::thread update([&] { s.UpdateFrame(1); });
  while (phase.load() != 1) std::this_thread::yield();
  // Has to return while OnTimer is still running, because the timer waits for the store that
  // follows. If UpdateFrame held a lock across OnTimer that RemoveTimer also needs, both threads
  // would wait forever.
  EXPECT_TRUE(s.RemoveTimer(t));
  EXPECT_EQ(deleted, 0);  // still running
  phase.store(2);
  // After the join the update has ended, so the delayed deletion is done and the plain int can be
  // read without a race.
  update.join();
  EXPECT_EQ(deleted, 1);
}

TEST(WindowSprite, CastsToEveryPart) {
  MGLWindowSprite ws;
  ZSLObject* root = ws.DynamicCast(&MGLSprite::m_RuntimeClass);
  // The window sprite has several bases, so casts to the general classes must agree on one
  // address, that of the sprite part. Otherwise the same object could compare as two.
  EXPECT_EQ(root, static_cast<ZSLObject*>(static_cast<MGLSprite*>(&ws)));
  EXPECT_EQ(ws.DynamicCast(&ZSLObject::m_RuntimeClass), root);
  EXPECT_EQ(ws.DynamicCast(&MSystem::SObject::m_RuntimeClass), root);
  // reinterpret_cast does not adjust the address, so DynamicCast must already return that of the
  // mouse part.
  EXPECT_EQ(reinterpret_cast<MGLMouseInterface*>(ws.DynamicCast(&MGLMouseInterface::m_RuntimeClass)),
            static_cast<MGLMouseInterface*>(&ws));
  EXPECT_EQ(static_cast<MGLWindowMonitorInterface*>(ws.DynamicCast(&MGLWindowMonitorInterface::m_RuntimeClass)),
            static_cast<MGLWindowMonitorInterface*>(&ws));
  EXPECT_EQ(ws.DynamicCast(&MGLSpriteButton::m_RuntimeClass), nullptr);
  EXPECT_TRUE(ws.IsKindOf(&MGLWindowMonitorInterface::m_RuntimeClass));
  EXPECT_STREQ(ws.GetClassName(), "MirelGL::MGLWindowSprite");
  // A reference to the window sprite reads its sprite part.
  MSystem::SSmartReference<MGLSprite> ref;
  ref.SetReference(ws.AsSObject());
  EXPECT_EQ(ref.Get(), static_cast<MGLSprite*>(&ws));
}

struct ButtonRecorder : MGLSpriteButtonListener {
  std::vector<std::string> calls;
  bool OnButtonPushed(MGLSpriteButton*, bool) override { return calls.push_back("push"), true; }
  bool OnChangedButtonStatus(MGLSpriteButton* b) override {
    return calls.push_back(b->IsButtonPushed() ? "on" : "off"), true;
  }
};

TEST(SpriteButton, ChangesTellTheListener) {
  ButtonRecorder r;
  MGLSpriteButton b;
  b.SetButtonListener(&r);
  EXPECT_FALSE(b.IsButtonPushed());
  // The first push gives both "push" and "on". Setting the same state again is silent, and
  // releasing gives "off" without a push call.
  b.SetButtonPushed(true);
  b.SetButtonPushed(true);  // no change
  b.SetButtonPushed(false);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"push", "on", "off"}));
  MGLBasicForm::Button formButton;
  formButton.m_bPushed = true;
  MGLBasicForm::Item* item = &formButton;
  EXPECT_NE(zsl_cast<MGLBasicForm::Button>(item), nullptr);
  MGLBasicForm::ItemInteractive none;
  EXPECT_FALSE(none.OnCommand(item, 0, nullptr));
}

TEST(VRViewProducer, ControllerStatesUnderTheLock) {
  using State = MGLVRViewProducer::CONTROLLER_STATE;
  TestVRProducer producer;
  State r{};
  r.flags = State::flagButtonsValid;
  // The second word is the upper half: 0x10000 shifted up by 32 bits, joined with 0x8, is
  // 0x0001000000000008.
  r.SetButtonWords(0x8, 0x10000);
  r.axes[0].x = 0.75f;
  producer.SetController(MGLVRViewProducer::controllerSecondary, r);
  // An index outside 0 and 1 must leave both states alone; the primary's flags are checked for
  // that below.
  producer.SetController(2, r);  // ignored
  // GetControllerState returns a pointer to the state and not a copy, so the lock is held for as
  // long as its fields are read.
  producer.Lock();
  const State* secondary = producer.GetControllerState(MGLVRViewProducer::controllerSecondary);
  ASSERT_NE(secondary, nullptr);
  EXPECT_EQ(secondary->buttons, 0x0001000000000008u);
  EXPECT_EQ(secondary->ButtonWord1(), 0x8u);
  EXPECT_EQ(secondary->ButtonWord2(), 0x10000u);
  EXPECT_EQ(secondary->axes[0].x, 0.75f);
  EXPECT_EQ(producer.GetControllerState(MGLVRViewProducer::controllerPrimary)->flags, 0u);
  producer.Unlock();
  // Only 0 and 1 name a state.
  for (int32_t n : {2, -1, 7}) EXPECT_EQ(producer.GetControllerState(n), nullptr) << n;
  // The layout: the 64-bit button sets at 8 and 16, the axis pairs from 24
  // (where the input reads the stick).
  EXPECT_EQ(offsetof(State, buttons), 8u);
  EXPECT_EQ(offsetof(State, secondButtons), 16u);
  EXPECT_EQ(offsetof(State, axes), 24u);
  EXPECT_EQ(sizeof(State), 88u);
}

}  // namespace
}  // namespace MirelGL
