// Mouse and key listeners: the defaults, the button dispatchers and the
// pointer records of the mouse-state listener.
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_sprite_listener_test {

// The button number sits from bit 16 up, above the pointer number in the low 16 bits, so kRight |
// 5 means the right button of pointer 5. Zero in the button field is the left button, which is why
// no kLeft is needed.
constexpr uint64_t kRight = 0x10000, kMiddle = 0x20000, kButton3 = 0x30000;

// Records which per-button operation the dispatchers reached.
struct RecordingMouse : MGLSpriteMouseListener {
  // Names of the operations reached, in call order; a dispatcher that reached two operations would
  // leave two entries here.
  std::vector<std::string> calls;
  // Returning true sets a recorded call apart from the base listener's false, so a row can also
  // check that the dispatcher hands the operation's result back.
  bool Hit(const char* name) {
    calls.emplace_back(name);
    return true;
  }
// The macro turns the method name into the recorded string, so the names in the test's table are
// the method names themselves. With override, a name the base class doesn't declare as a matching
// virtual fails to compile.
#define REC(Op) \
  bool Op(MGLSprite*, double, double, uint64_t) override { return Hit(#Op); }
  REC(OnLButtonDown) REC(OnLButtonUp) REC(OnLButtonDblClk)
  REC(OnRButtonDown) REC(OnRButtonUp) REC(OnRButtonDblClk)
  REC(OnMButtonDown) REC(OnMButtonUp) REC(OnMButtonDblClk)
  REC(AfterLButtonDown) REC(AfterLButtonUp) REC(AfterLButtonDblClk)
  REC(AfterRButtonDown) REC(AfterRButtonUp) REC(AfterRButtonDblClk)
  REC(AfterMButtonDown) REC(AfterMButtonUp) REC(AfterMButtonDblClk)
#undef REC
};

using Dispatcher = bool (MGLSpriteMouseListener::*)(MGLSprite*, double, double, uint64_t);

// Each row calls one dispatcher through a member pointer, then checks both its result and the
// exact list of operations reached.
TEST(SpriteMouseListener, DispatchersPickTheOperationByTheButtonField) {
  struct Row {
    Dispatcher dispatcher;
    uint64_t flags;
    const char* expected;  // null: false without a call
  };
  // Bits outside the button field must not change the choice: kRight | 5 carries a pointer number
  // and kMiddle | 0x10000000 a high bit, yet they still pick right and middle. Values such as
  // 0x30000 and 0xFF0000 name none of the three buttons and must return false with no call.
  const Row rows[] = {
      {&MGLSpriteMouseListener::OnButtonDown, 0, "OnLButtonDown"},
      {&MGLSpriteMouseListener::OnButtonDown, kRight | 5, "OnRButtonDown"},
      {&MGLSpriteMouseListener::OnButtonDown, kMiddle | 0x10000000, "OnMButtonDown"},
      {&MGLSpriteMouseListener::OnButtonDown, kButton3, nullptr},
      {&MGLSpriteMouseListener::OnButtonUp, 0, "OnLButtonUp"},
      {&MGLSpriteMouseListener::OnButtonUp, kRight, "OnRButtonUp"},
      {&MGLSpriteMouseListener::OnButtonUp, kMiddle, "OnMButtonUp"},
      {&MGLSpriteMouseListener::OnButtonUp, 0xFF0000, nullptr},
      {&MGLSpriteMouseListener::OnButtonDblClk, 0x1000000, "OnLButtonDblClk"},  // touch bit passes
      {&MGLSpriteMouseListener::OnButtonDblClk, kRight, "OnRButtonDblClk"},
      {&MGLSpriteMouseListener::OnButtonDblClk, kMiddle, "OnMButtonDblClk"},
      {&MGLSpriteMouseListener::AfterButtonDown, 0, "AfterLButtonDown"},
      {&MGLSpriteMouseListener::AfterButtonDown, kRight, "AfterRButtonDown"},
      {&MGLSpriteMouseListener::AfterButtonDown, kMiddle, "AfterMButtonDown"},
      {&MGLSpriteMouseListener::AfterButtonDown, kButton3, nullptr},
      {&MGLSpriteMouseListener::AfterButtonUp, 0, "AfterLButtonUp"},
      {&MGLSpriteMouseListener::AfterButtonUp, kRight, "AfterRButtonUp"},
      {&MGLSpriteMouseListener::AfterButtonUp, kMiddle, "AfterMButtonUp"},
      {&MGLSpriteMouseListener::AfterButtonDblClk, 0, "AfterLButtonDblClk"},
      {&MGLSpriteMouseListener::AfterButtonDblClk, kRight, "AfterRButtonDblClk"},
      {&MGLSpriteMouseListener::AfterButtonDblClk, kMiddle, "AfterMButtonDblClk"},
      {&MGLSpriteMouseListener::AfterButtonDblClk, 0x30000, nullptr},
  };
  MGLSprite sprite;
  for (const Row& row : rows) {
    // A new listener for each row keeps the calls of earlier rows out of the comparison.
    RecordingMouse listener;
    const bool handled = (listener.*row.dispatcher)(&sprite, 1.5, 2.5, row.flags);
    // The expected name may be null, so "none" stands in for it as the trace text.
    SCOPED_TRACE(row.expected ? row.expected : "none");
    EXPECT_EQ(handled, row.expected != nullptr);
    // Comparing whole vectors fails on a wrong, missing or additional call alike; a null
    // expectation demands an empty list.
    EXPECT_EQ(listener.calls, row.expected ? std::vector<std::string>{row.expected} : std::vector<std::string>{});
  }
}

TEST(SpriteMouseListener, BaseListenersHandleNothing) {
  MGLSpriteMouseListener mouse;
  MGLSpriteKeyListener key;
  MGLSprite s;
  // The zero is spelled uint64_t{0} because every element of the braced list must have the same
  // type for the loop to deduce it.
  for (uint64_t flags : {uint64_t{0}, kRight, kMiddle, kButton3}) {
    EXPECT_FALSE(mouse.OnMouseMove(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.OnMouseWheel(&s, -120, 1, 2, flags));
    EXPECT_FALSE(mouse.OnButtonDown(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.OnButtonUp(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.OnButtonDblClk(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.AfterButtonDown(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.AfterButtonUp(&s, 1, 2, flags));
    EXPECT_FALSE(mouse.AfterButtonDblClk(&s, 1, 2, flags));
  }
  // OnMouseLeave returns nothing, so the check here is only that the base version can be called.
  mouse.OnMouseLeave(&s, 0);
  MGLSpriteKeyListener::StartComposition start;
  MGLSpriteKeyListener::CompositionString text;
  EXPECT_FALSE(key.OnKeyDown(&s, 9, 0));
  EXPECT_FALSE(key.OnKeyUp(&s, 9, 0));
  EXPECT_FALSE(key.OnChar(&s, u'a'));
  EXPECT_FALSE(key.OnStartComposition(&s, &start));
  EXPECT_FALSE(key.OnEndComposition(&s));
  EXPECT_FALSE(key.OnCompositionString(&s, &text));
  EXPECT_FALSE(key.OnCommand(&s, u"ok", 1, 2, MGLSprite::commandHigh, true));
}

TEST(SpriteMouseListener, ListenersAreMadeByClassName) {
  // The names and the runtime classes below are matched by index, so both arrays must keep the
  // same order.
  const char16_t* names[] = {u"MirelGL::MGLSpriteMouseListener", u"MirelGL::MGLSpriteKeyListener",
                             u"MirelGL::MGLSpriteMouseStateListener"};
  const ZSLRuntimeClass* classes[] = {&MGLSpriteMouseListener::m_RuntimeClass, &MGLSpriteKeyListener::m_RuntimeClass,
                                      &MGLSpriteMouseStateListener::m_RuntimeClass};
  for (int i = 0; i < 3; ++i) {
    // The object created by name belongs to the caller, so each pass deletes it.
    ZSLObject* object = MGLObject::CreateObjectByName(names[i]);
    ASSERT_NE(object, nullptr);
    // Comparing the class pointers demands the exact class; IsKindOf on the next line would also
    // accept a derived one.
    EXPECT_EQ(object->GetRuntimeClass(), classes[i]);
    EXPECT_TRUE(object->IsKindOf(&MGLObject::m_RuntimeClass));
    delete object;
  }
  MGLSpriteMouseStateListener state;
  EXPECT_TRUE(state.IsKindOf(&MGLSpriteMouseListener::m_RuntimeClass));
}

// A state listener that counts the per-button operations it reached.
struct CountingState : MGLSpriteMouseStateListener {
  int lDown = 0, rUp = 0;
  // The comma expression counts first and then gives the result. Left down returns true and right
  // up false, so the scripts can check that the result comes from the handler while the pointer
  // record is updated either way.
  bool OnLButtonDown(MGLSprite*, double, double, uint64_t) override { return ++lDown, true; }
  bool OnRButtonUp(MGLSprite*, double, double, uint64_t) override { return ++rUp, false; }
};

struct PointRecord {
  double x, y;
  uint32_t pointer;
  bool l, r;
};

// Runs a script of events on a fresh listener and compares the records.
TEST(SpriteMouseStateListener, PointerRecordsFollowTheEvents) {
  enum Kind { Move, Down, Up, Leave, Dbl };
  struct Step {
    Kind kind;
    double x, y;
    uint64_t flags;
    // Expected return value of the event; it must be false for Leave, which returns nothing.
    bool result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Expected records in the listener's index order, which is the order in which the pointers
    // were first seen.
    std::vector<PointRecord> records;
    uint32_t lDownCount;
  };
  // In the right-button case, pointer 0 presses left, then right, and releases right at (4, 4):
  // one record remains, moved to (4, 4), with left still down. In the case of leaving with the
  // button down, pointer 0's record goes, pointer 1's moves to index 0 and the left-down count
  // falls to 0. In the last case, 0x1000000 | 0x10005 keeps just 5 as the pointer number.
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"move makes a record", {{Move, 3, 4, 7, false}}, {{3, 4, 7, false, false}}, 0},
      {"move updates it", {{Move, 3, 4, 7, false}, {Move, 5, 6, 7, false}}, {{5, 6, 7, false, false}}, 0},
      {"button 3 records the position only",
       {{Down, 8, 9, 2 | kButton3, false}},
       {{8, 9, 2, false, false}},
       0},
      {"two pointers down",
       {{Down, 1, 1, 0, true}, {Down, 2, 2, 1, true}},
       {{1, 1, 0, true, false}, {2, 2, 1, true, false}},
       2},
      {"right down and up keeps left",
       {{Down, 1, 1, 0, true}, {Down, 1, 1, kRight, false}, {Up, 4, 4, kRight, false}},
       {{4, 4, 0, true, false}},
       1},
      {"leave of an unknown pointer changes nothing",
       {{Move, 1, 2, 0, false}, {Leave, 0, 0, 3, false}},
       {{1, 2, 0, false, false}},
       0},
      {"leave with the button down forgets it",
       {{Down, 1, 1, 0, true}, {Move, 2, 2, 1, false}, {Leave, 0, 0, 0, false}},
       {{2, 2, 1, false, false}},
       0},
      {"double clicks change no record", {{Dbl, 1, 1, 0, false}}, {}, 0},
      {"pointer number is the low 16 bits", {{Move, 1, 1, 0x1000000 | 0x10005, false}}, {{1, 1, 5, false, false}}, 0},
  };
  MGLSprite s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingState listener;
    for (const Step& step : c.steps) {
      bool result = false;
      switch (step.kind) {
        case Move: result = listener.OnMouseMove(&s, step.x, step.y, step.flags); break;
        case Down: result = listener.OnButtonDown(&s, step.x, step.y, step.flags); break;
        case Up: result = listener.OnButtonUp(&s, step.x, step.y, step.flags); break;
        case Dbl: result = listener.OnButtonDblClk(&s, step.x, step.y, step.flags); break;
        case Leave: listener.OnMouseLeave(&s, step.flags); break;
      }
      EXPECT_EQ(result, step.result);
    }
    // This must stop the test on a mismatch, since the loop below uses the expected count to index
    // the listener's records.
    ASSERT_EQ(listener.GetPointerCount(), c.records.size());
    for (uint32_t i = 0; i < c.records.size(); ++i) {
      const PointRecord& r = c.records[i];
      MGLDoublePoint p;
      ASSERT_TRUE(listener.GetMousePointAt(i, &p));
      EXPECT_EQ(p.x, r.x);
      EXPECT_EQ(p.y, r.y);
      EXPECT_EQ(listener.FindMouseIndexById(r.pointer), static_cast<int32_t>(i));
      EXPECT_EQ(listener.IsLButtonDownAt(i), r.l);
      EXPECT_EQ(listener.IsRButtonDownAt(i), r.r);
    }
    // The index just past the last record must be refused: the queries return false and the
    // caller's point keeps its values. For the empty script this is index 0.
    const uint32_t end = static_cast<uint32_t>(c.records.size());
    MGLDoublePoint untouched{-7, -7};
    EXPECT_FALSE(listener.GetMousePointAt(end, &untouched));
    EXPECT_EQ(untouched.x, -7);
    EXPECT_FALSE(listener.IsLButtonDownAt(end));
    EXPECT_FALSE(listener.IsRButtonDownAt(end));
    // No script uses pointer 0xFFFF, so the search must give -1, which is why the index is signed.
    EXPECT_EQ(listener.FindMouseIndexById(0xFFFF), -1);
    EXPECT_EQ(listener.CountLButtonDown(), c.lDownCount);
  }
}

TEST(SpriteMouseStateListener, LeftDownPointsAreAppendedInRecordOrder) {
  MGLSprite s;
  MGLSpriteMouseStateListener listener;
  listener.OnButtonDown(&s, 10, 11, 0);
  // Pointer 2 only moves, so it takes the record between the two pressed pointers and must be left
  // out of the points.
  listener.OnMouseMove(&s, 5, 5, 2);
  listener.OnButtonDown(&s, 20, 21, 1);
  MSystem::SArray<MGLDoublePoint> points;
  points.Add({-1, -1});  // appended after what the array holds
  // The result is the array's length after the append, 1 + 2 = 3, not the number of points added.
  EXPECT_EQ(listener.EnumerateLDownPoints(&points), 3u);
  EXPECT_EQ(points[1].x, 10);
  EXPECT_EQ(points[1].y, 11);
  EXPECT_EQ(points[2].x, 20);
  EXPECT_EQ(points[2].y, 21);
  // Many pointers: the records grow and shrink in order.
  for (uint32_t id = 3; id < 40; ++id) listener.OnMouseMove(&s, id, id, id);
  // Pointers 0, 2 and 1 had records already, and 3 to 39 add 37 more.
  EXPECT_EQ(listener.GetPointerCount(), 40u);
  for (uint32_t id = 3; id < 40; id += 2) listener.OnMouseLeave(&s, id);
  // The 19 odd pointers from 3 to 39 are gone, leaving 40 - 19 = 21. The order is now 0, 2, 1, 4,
  // 6 and so on, which puts pointer 4 at index 3 and pointer 6 at index 4.
  EXPECT_EQ(listener.GetPointerCount(), 21u);
  EXPECT_EQ(listener.FindMouseIndexById(4), 3);
  EXPECT_EQ(listener.FindMouseIndexById(6), 4);
}

// A listener or timer that another thread may free: the sprite asks it
// under its lock before each call and ends each call it was granted; a
// refused one is not called.
struct GuardedMouse : MGLSpriteMouseListener {
  bool grant = true;
  // Acquisitions are counted even when refused, so comparing the three counters shows whether each
  // grant led to one call and one release.
  int acquired = 0, released = 0, calls = 0;
  bool AcquireCall() override {
    ++acquired;
    return grant;
  }
  void ReleaseCall() override { ++released; }
  bool OnMouseMove(MGLSprite*, double, double, uint64_t) override { return ++calls, false; }
  void OnMouseLeave(MGLSprite*, uint64_t) override { ++calls; }
  bool OnMouseWheel(MGLSprite*, int32_t, double, double, uint64_t) override { return ++calls, false; }
  bool OnLButtonDown(MGLSprite*, double, double, uint64_t) override { return ++calls, false; }
  bool AfterLButtonDown(MGLSprite*, double, double, uint64_t) override { return ++calls, false; }
};

struct GuardedTimer : MGLSpriteTimer {
  bool grant = true;
  int acquired = 0, released = 0, calls = 0;
  bool AcquireCall() override {
    ++acquired;
    return grant;
  }
  void ReleaseCall() override { ++released; }
  bool OnTimer(MGLSprite*, uint32_t) override { return ++calls, false; }
};

TEST(SpriteListenerCalls, EachCallIsAcquiredAndEndedAndARefusedOneIsNotMade) {
  for (const bool grant : {true, false}) {
    MGLSprite sprite;
    GuardedMouse mouse;
    GuardedTimer timer;
    mouse.grant = timer.grant = grant;
    sprite.AttachMouseListener(&mouse);
    ASSERT_TRUE(sprite.AddTimer(&timer));
    sprite.OnMouseMove(1, 1, 0);
    sprite.OnMouseWheel(120, 1, 1, 0);
    sprite.OnMouseButtonDown(1, 1, 0);  // before and after stages
    sprite.OnMouseLeave(0);
    sprite.UpdateFrame(10);
    // Move, wheel and leave ask once each and the button press twice, once per stage: 1 + 1 + 2 +
    // 1 = 5. A refusal must not be followed by a release, so that count stays 0 then.
    EXPECT_EQ(mouse.acquired, 5) << grant;
    EXPECT_EQ(mouse.released, grant ? 5 : 0) << grant;
    EXPECT_EQ(mouse.calls, grant ? 5 : 0) << grant;
    EXPECT_EQ(timer.acquired, 1) << grant;
    EXPECT_EQ(timer.released, grant ? 1 : 0) << grant;
    EXPECT_EQ(timer.calls, grant ? 1 : 0) << grant;
    // A refused timer stays listed: it is going, and takes itself off.
    EXPECT_TRUE(sprite.HasTimer(&timer)) << grant;
    // The sprite is declared first and so destroyed last; taking the timer and listener off here
    // keeps it from holding pointers to objects already destroyed.
    sprite.RemoveTimer(&timer);
    sprite.DetachMouseListener(&mouse);
  }
}

struct GuardedKeys : MGLSpriteKeyListener {
  bool grant = true;
  int acquired = 0, released = 0, calls = 0;
  bool AcquireCall() override {
    ++acquired;
    return grant;
  }
  void ReleaseCall() override { ++released; }
  bool OnKeyDown(MGLSprite*, uint64_t, uint64_t) override { return ++calls, false; }
  bool OnKeyUp(MGLSprite*, uint64_t, uint64_t) override { return ++calls, false; }
  bool OnChar(MGLSprite*, uint32_t) override { return ++calls, false; }
  bool OnStartComposition(MGLSprite*, StartComposition*) override { return ++calls, false; }
  bool OnEndComposition(MGLSprite*) override { return ++calls, false; }
  bool OnCompositionString(MGLSprite*, const CompositionString*) override { return ++calls, false; }
  bool OnCommand(MGLSprite*, const char16_t*, uint64_t, uint64_t, int32_t, bool) override {
    return ++calls, false;
  }
};

// The key listener the same way: every key, character, composition and
// command call is acquired under the lock and ended; a refused one is not
// made (before, the sprite read the listener without the lock and called
// it, so a listener freed by another thread meanwhile was called freed).
TEST(SpriteListenerCalls, KeyListenerCallsAreAcquiredAndEnded) {
  for (const bool grant : {true, false}) {
    MGLSprite sprite;
    GuardedKeys keys;
    keys.grant = grant;
    sprite.AttachKeyListener(&keys);
    MGLSpriteKeyListener::StartComposition start;
    MGLSpriteKeyListener::CompositionString text;
    sprite.OnKeyDown(65, 0);
    sprite.OnKeyUp(65, 0);
    sprite.OnChar(u'a');
    sprite.OnStartComposition(&start);
    sprite.OnEndComposition();
    // The sprite's OnComposition reaches the listener as OnCompositionString.
    sprite.OnComposition(&text);
    sprite.OnCommand(u"c", 0, 0, 0, false);
    // Seven events are sent and each asks once, with no second stage as the mouse button has.
    EXPECT_EQ(keys.acquired, 7) << grant;
    EXPECT_EQ(keys.released, grant ? 7 : 0) << grant;
    EXPECT_EQ(keys.calls, grant ? 7 : 0) << grant;
    sprite.DetachKeyListener(&keys);
  }
}

// A script's query names the listener, not its sprite, and may run on any
// thread while the sprite's dispatch adds and deletes records on another:
// every record a query reads is whole (its y was written as twice its x
// with it), never a record another thread is deleting.
TEST(SpriteMouseStateListener, QueriesFromAnotherThreadSeeWholeRecords) {
  MGLSpriteMouseStateListener listener;
  // The flag is atomic because one thread writes it while the other polls it; a plain bool would
  // be a data race.
  std::atomic<bool> done{false};
  std::thread dispatch([&] {
    for (int i = 1; i <= 20000; ++i) {
      // The pointer number runs through 0, 1 and 2 with the button field zero, so the presses are
      // left presses and there are at most three records.
      const uint64_t pointer = uint64_t(i % 3);
      listener.OnMouseMove(nullptr, i, 2.0 * i, pointer);
      // At i = 5 the move writes (5, 10) and the press (6, 12) for pointer 2; a reader that saw
      // (6, 10) would count it as torn.
      listener.OnButtonDown(nullptr, i + 1, 2.0 * (i + 1), pointer);
      // Leaving only on odd steps lets some records live on while others are deleted, so indexes
      // shift under the reader.
      if (i % 2) listener.OnMouseLeave(nullptr, pointer);
    }
    done = true;
  });
  int64_t reads = 0, torn = 0;
  while (!done) {
    for (uint32_t index = 0; index < 3; ++index) {
      MGLDoublePoint point;
      // An index may have no record at this moment; that false result is normal and is not counted
      // as torn.
      if (listener.GetMousePointAt(index, &point) && point.y != 2.0 * point.x) ++torn;
    }
    // A new array each pass, because the listener appends to what the array already holds.
    MSystem::SArray<MGLDoublePoint> points;
    listener.EnumerateLDownPoints(&points);
    for (uint32_t i = 0; i < points.GetLength(); ++i)
      if (points[i].y != 2.0 * points[i].x) ++torn;
    // The count may change at any moment, so its value is ignored; the call only runs this query
    // alongside the writer.
    listener.CountLButtonDown();
    ++reads;
  }
  // The thread uses the listener and the flag by reference, so it must end before they go out of
  // scope. Leaving the test without this join would end the program, since destroying a joinable
  // std::thread calls std::terminate.
  dispatch.join();
  // Without at least one pass of reads, a torn count of zero would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_LE(listener.GetPointerCount(), 3u);
}

}  // namespace
}  // namespace MirelGL
