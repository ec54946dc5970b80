// The window adapters: the pointer-ID table, frame ticks, mouse routing
// with the window-level listener, keys, the input method and commands.
#include "common/mirelglx/sprite/mgl_sprite_window_interfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/window/mgl_composition.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/debug_output.h"
#include "system/mgl_abstract_window.h"

namespace MirelGL {
namespace mgl_sprite_window_interfaces_test {

// Stands in for a real window without a native handle. It keeps the cursors it is given in call
// order, so a test can check both the names and how often the cursor was set.
class FakeWindow : public MGLAbstractWindow {
 public:
  void* GetWindowHandle() override { return nullptr; }
  int32_t SetCursor(const char16_t* cursor) override {
    // A null name means the default cursor here. It is stored under a readable marker because a
    // string cannot be built from a null pointer, and the call still has to show up in the list.
    cursors.push_back(cursor ? std::u16string(cursor) : u"(default)");
    return 0;
  }
  std::vector<std::u16string> cursors;
};

// Collects the debug output while alive.
struct TraceCapture {
  std::vector<std::string> lines;
  TraceCapture() {
    // The sink is a plain function with a context pointer, so the lambda captures nothing and gets
    // this object through the second argument. The object must therefore stay at its address while
    // it is registered.
    platform::SetDebugOutputSink(
        [](const char* text, void* self) { static_cast<TraceCapture*>(self)->lines.emplace_back(text); }, this);
  }
  // Unregistering here keeps later debug output from being written into a vector that no longer
  // exists.
  ~TraceCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }
};

// Copies the table through the public accessors. The position of an ID in the result is the index
// that mapping that ID returns.
std::vector<uint32_t> Table(const MGLSpriteWindowMouseInterface& m) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < m.GetMouseIDCount(); ++i) ids.push_back(m.GetMouseIDAt(i));
  return ids;
}

TEST(SpriteWindowMouseInterface, PointerIdTableFollowsTheSequence) {
  struct Step {
    bool release;
    uint32_t id;
    // Release steps do not read this field, so their rows just hold 0.
    int32_t index;  // expected for a map
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint32_t> table;
  };
  // Slot 0 is kept for the mouse, whose ID is 0, so a 0 in any later slot marks a free one. In the
  // reuse case IDs 0, 7 and 9 take slots 0, 1 and 2. Releasing 7 leaves {0, 0, 9}, and the new ID
  // 12 then fills slot 1, giving {0, 12, 9}.
  const Case cases[] = {
      {"the mouse takes index 0", {{false, 0, 0}, {false, 0, 0}}, {0}},
      {"a touch on an empty table takes index 1", {{false, 7, 1}}, {0, 7}},
      {"two touches", {{false, 0, 0}, {false, 7, 1}, {false, 9, 2}, {false, 7, 1}}, {0, 7, 9}},
      {"a released slot in the middle is reused",
       {{false, 0, 0}, {false, 7, 1}, {false, 9, 2}, {true, 7, 0}, {false, 12, 1}},
       {0, 12, 9}},
      {"releasing a middle slot zeroes it", {{false, 7, 1}, {false, 9, 2}, {true, 7, 0}}, {0, 0, 9}},
      {"releasing the last one shortens", {{false, 0, 0}, {false, 7, 1}, {false, 9, 2}, {true, 9, 0}}, {0, 7}},
      {"releasing the mouse with no touches empties", {{false, 0, 0}, {false, 7, 1}, {true, 7, 0}, {true, 0, 0}}, {}},
      {"releasing the mouse under a touch keeps its slot", {{false, 0, 0}, {false, 7, 1}, {true, 0, 0}}, {0, 7}},
      {"an unknown ID changes nothing", {{false, 0, 0}, {true, 5, 0}}, {0}},
      {"whole 32-bit IDs", {{false, 0x12345678, 1}, {false, 0x12345678, 1}}, {0, 0x12345678}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new interface for each case, so that no slot carries over from the case before.
    MGLSpriteWindowMouseInterface m;
    for (const Step& s : c.steps) {
      if (s.release)
        m.ReleaseMouseID(s.id);
      else
        EXPECT_EQ(m.MapMouseIDIndex(s.id), static_cast<uint32_t>(s.index));
    }
    EXPECT_EQ(Table(m), c.table);
  }
}

TEST(SpriteWindowMouseInterface, MappingKeepsTheOtherBitsAndOverflowRestarts) {
  MGLSpriteWindowMouseInterface m;
  EXPECT_EQ(m.MapMouseID(0x10000), 0x10000u);  // mouse, right button
  // Only the low 16 bits, which hold the pointer ID, are replaced by the table index. ID 0x42
  // becomes 1 and the bits above stay. The next line uses the same table, so 0x43 becomes 2 and
  // its upper 48 bits pass through unchanged.
  EXPECT_EQ(m.MapMouseID(0x1000000 | 0x20000 | 0x0042), 0x1000000u | 0x20000u | 1u);
  EXPECT_EQ(m.MapMouseID(0xFFFF0000FFFF0000ull | 0x0043), 0xFFFF0000FFFF0000ull | 2u);
  TraceCapture trace;
  MGLSpriteWindowMouseInterface full;
  full.MapMouseIDIndex(0);
  // Fills the table exactly: the mouse in slot 0 and IDs 1001 to 1255 in slots 1 to 255, which
  // makes 256 entries. No trace may appear up to this point.
  for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(full.MapMouseIDIndex(1000 + id), id);
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(full.GetMouseIDCount(), 256u);
  // The 257th distinct ID: traced, and the table starts again from it.
  EXPECT_EQ(full.MapMouseIDIndex(5000), 1u);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"too much mouse IDs.\n"}));
  EXPECT_EQ(Table(full), (std::vector<uint32_t>{0, 5000}));
  // ID 1001 had index 1 before the restart. Now 5000 holds that slot, so 1001 is added behind it.
  EXPECT_EQ(full.MapMouseIDIndex(1001), 2u);  // forgotten IDs come back as new ones
}

// A sprite that records its frame updates and mouse events.
class Recorder : public MGLSprite {
 public:
  // The base call stays in, so the sprite still does its normal frame work besides recording the
  // time.
  void UpdateFrame(uint32_t ms) override {
    frames.push_back(ms);
    MGLSprite::UpdateFrame(ms);
  }
  void OnBeginPaint() override { log.push_back("begin"); }
  void OnEndPaint() override { log.push_back("end"); }
  bool OnKeyDown(uint64_t key, uint64_t flags) override {
    log.push_back("key" + std::to_string(key));
    // With handle set the base class is not asked at all. Otherwise its answer decides whether the
    // key goes on to the window listener. The log entry is made in both cases.
    return handle || MGLSprite::OnKeyDown(key, flags);
  }
  void OnSetKeyFocus() override { log.push_back("setfocus"); }
  void OnKillKeyFocus() override { log.push_back("killfocus"); }
  bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority, bool o) override {
    // Logs the priority because the window adapter works it out from the command name; the caller
    // does not pass it.
    log.push_back("cmd" + std::to_string(priority));
    return handle || MGLSprite::OnCommand(command, param, code, priority, o);
  }
  std::vector<uint32_t> frames;
  std::vector<std::string> log;
  bool handle = false;
};

// Switches the stop watches to a clock that moves only through AddGlobalClock, so elapsed times
// are exact numbers. The mode is static, so TearDown has to switch it back or the tests that
// follow would run on a clock that stands still.
class GlobalClock : public ::testing::Test {
 protected:
  void SetUp() override { MSystem::SStopWatch::SetGlobalClockMode(true); }
  void TearDown() override { MSystem::SStopWatch::SetGlobalClockMode(false); }
};

TEST_F(GlobalClock, FrameTicksPassTheElapsedTimeLimitedToOneSecond) {
  Recorder owner;
  MGLSpriteWindowPaintInterface paint;
  FakeWindow window;
  paint.OnTimer(&window, 1);  // no owner: nothing
  paint.SetOwner(&owner);
  const int32_t steps[] = {0, 16, 1, 999, 1000, 1001, 5000, 0, 3};
  for (int32_t ms : steps) {
    MSystem::SStopWatch::AddGlobalClock(ms);
    paint.OnTimer(&window, 1);
  }
  // Nine ticks give seven frames, because the two ticks with no elapsed time send none. The steps
  // of 1001 and 5000 are both cut to 1000. The time cut off is lost rather than carried over:
  // after 5000 come a tick of 0 without a frame and then one of 3.
  EXPECT_EQ(owner.frames, (std::vector<uint32_t>{16, 1, 999, 1000, 1000, 1000, 3}));
  // SetOwner restarts the watch.
  MSystem::SStopWatch::AddGlobalClock(40);
  // Setting the same owner again also restarts the measurement. The 40 ms before it are dropped,
  // so the next frame gets 7 and not 47.
  paint.SetOwner(&owner);
  MSystem::SStopWatch::AddGlobalClock(7);
  paint.OnTimer(&window, 1);
  EXPECT_EQ(owner.frames.back(), 7u);
  paint.OnBeginPaint(&window);
  paint.OnEndPaint(&window);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"begin", "end"}));
}

// A child at (0, 0) 10 x 10 in the owner's space that shows a text cursor.
class Field : public MGLSprite {
 public:
  // The clickable rectangle decides which points reach this sprite: (5, 5) is inside it, while
  // window (300, 300), which is (200, 250) for the owner, is not.
  Field() { SetClickableRect(MGLImageRect(0, 0, 10, 10)); }
  const char* GetCursorAt(double, double, uint64_t) override { return "IDC_IBEAM"; }
  bool OnMouseMove(double x, double y, uint64_t flags) override {
    // Rounds the position, so small errors from the coordinate transform do not change the text.
    // The number after p is the low 16 bits of the flags, which is the mapped pointer index by
    // then.
    moves.push_back(std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)) + " p" + std::to_string(flags & 0xFFFF));
    return handle;
  }
  std::vector<std::string> moves;
  bool handle = false;
};

class WindowListener : public MGLSpriteMouseListener {
 public:
  bool OnMouseMove(MGLSprite* s, double x, double y, uint64_t flags) override {
    return Add("move", s, x, y, flags);
  }
  bool OnMouseWheel(MGLSprite* s, int32_t, double x, double y, uint64_t flags) override {
    return Add("wheel", s, x, y, flags);
  }
  bool OnButtonDown(MGLSprite* s, double x, double y, uint64_t flags) override { return Add("down", s, x, y, flags); }
  bool OnButtonUp(MGLSprite* s, double x, double y, uint64_t flags) override { return Add("up", s, x, y, flags); }
  bool OnButtonDblClk(MGLSprite* s, double x, double y, uint64_t flags) override {
    return Add("dbl", s, x, y, flags);
  }
  // A leave carries no position, so it is logged at 0,0.
  void OnMouseLeave(MGLSprite* s, uint64_t flags) override { Add("leave", s, 0, 0, flags); }
  std::vector<std::string> log;
  MGLSprite* expectedSource = nullptr;

 private:
  bool Add(const char* what, MGLSprite* s, double x, double y, uint64_t flags) {
    // The source handed to the window listener has to be the owner sprite, not the child under the
    // pointer.
    EXPECT_EQ(s, expectedSource);
    log.push_back(std::string(what) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " p" +
                  std::to_string(flags & 0xFFFF));
    // Answers true each time, so a true result from the adapter can come from this listener even
    // when the tree declined the event.
    return true;
  }
};

TEST(SpriteWindowMouseInterface, RoutesIntoTheTreeThenToTheWindowListener) {
  FakeWindow window;
  MGLWindowSprite owner;
  owner.SetPosition(100, 50);  // window (105, 55) is the owner's (5, 5)
  Field field;
  owner.AddChild(&field);
  MGLSpriteWindowMouseInterface mouse(&owner);
  WindowListener listener;
  listener.expectedSource = &owner;

  // Without a window listener an unhandled move answers false; the cursor
  // comes from the sprite under the pointer.
  EXPECT_FALSE(mouse.OnMouseMove(&window, 105, 55, 0));
  // This point misses the field, so the field records no move and the window is given a null
  // cursor.
  EXPECT_FALSE(mouse.OnMouseMove(&window, 300, 300, 0));
  EXPECT_EQ(window.cursors, (std::vector<std::u16string>{u"IDC_IBEAM", u"(default)"}));
  EXPECT_EQ(field.moves, (std::vector<std::string>{"5,5 p0"}));

  mouse.SetWindowMouseListener(&listener);
  // The listener gets window coordinates, 300,300, and not the owner's 200,250. Raw ID 77 arrives
  // as index 1.
  EXPECT_TRUE(mouse.OnMouseMove(&window, 300, 300, 0x1000000 | 77));  // a touch: index 1
  EXPECT_TRUE(mouse.OnMouseWheel(&window, -120, 301, 302, 0));
  EXPECT_TRUE(mouse.OnButtonDown(&window, 303, 304, 0x10000));
  EXPECT_TRUE(mouse.OnButtonUp(&window, 305, 306, 0x10000));
  EXPECT_TRUE(mouse.OnButtonDblClk(&window, 307, 308, 0));
  field.handle = true;
  EXPECT_TRUE(mouse.OnMouseMove(&window, 102, 53, 0));  // the tree took it
  // The leave passes the raw ID 77, yet the listener logs p1, so the index is looked up before the
  // slot is released. The move at (102, 53) is missing from the log below because the field took
  // it.
  mouse.OnMouseLeave(&window, 77);
  EXPECT_EQ(listener.log, (std::vector<std::string>{"move 300,300 p1", "wheel 301,302 p0", "down 303,304 p0",
                                                    "up 305,306 p0", "dbl 307,308 p0", "leave 0,0 p1"}));
  EXPECT_EQ(field.moves.back(), "2,3 p0");
  // The leave released the touch's slot.
  EXPECT_EQ(Table(mouse), (std::vector<uint32_t>{0}));
}

TEST(SpriteWindowMouseInterface, WithoutOwnerNothingHappensButLeavesRelease) {
  FakeWindow window;
  MGLSpriteWindowMouseInterface mouse;
  WindowListener listener;
  mouse.SetWindowMouseListener(&listener);
  EXPECT_FALSE(mouse.OnMouseMove(&window, 1, 2, 0));
  EXPECT_FALSE(mouse.OnButtonDown(&window, 1, 2, 0));
  // Mapping works without an owner. Index 0 is reserved for the mouse, so the touch gets 1.
  EXPECT_EQ(mouse.MapMouseIDIndex(9), 1u);
  mouse.OnMouseLeave(&window, 9);
  EXPECT_TRUE(listener.log.empty());
  EXPECT_TRUE(window.cursors.empty());
  EXPECT_EQ(mouse.GetMouseIDCount(), 1u);  // cut back to the free slot 0
}

class KeyWindowListener : public MGLSpriteKeyListener {
 public:
  bool OnKeyDown(MGLSprite*, uint64_t key, uint64_t) override { return Add("key" + std::to_string(key)); }
  bool OnChar(MGLSprite*, uint32_t code) override { return Add("char" + std::to_string(code)); }
  bool OnStartComposition(MGLSprite*, StartComposition* start) override {
    // The answer is filled in even when handle is false. That lets the test check that a refused
    // start leaves the caller's request untouched.
    start->nFlags = StartComposition::flagStart | StartComposition::flagArea;
    start->ptStart = {11, 12};
    start->rctArea = MGLImageRect(1, 2, 3, 4);
    return Add("start");
  }
  bool OnCompositionString(MGLSprite*, const CompositionString* c) override {
    return Add("comp" + std::to_string(c->nCount));
  }
  bool OnCommand(MGLSprite*, const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                 bool overwritable) override {
    // The command must not be null, since its length is measured here. A null command given to the
    // adapter is expected to arrive as an empty string, logged as " 0 0 0". The code is printed as
    // a signed number so that -2 stays readable.
    return Add(std::string(command, command + std::char_traits<char16_t>::length(command)) + " " +
               std::to_string(param) + " " + std::to_string(int64_t(code)) + " " + std::to_string(priority) +
               (overwritable ? " o" : ""));
  }
  std::vector<std::string> log;
  bool handle = true;

 private:
  bool Add(const std::string& s) {
    log.push_back(s);
    return handle;
  }
};

TEST(SpriteWindowKeyInterface, CommandPriorityNamesExactly) {
  struct Row {
    const char16_t* text;
    int32_t priority;
  };
  // The whole name has to match, including case. An extra letter, a missing letter, a trailing
  // space or a path in front all give 0, as do an empty and a null name.
  const Row rows[] = {
      {u"ID_APP_EXIT", 5},  {u"ID_APP_BACK", 5},  {u"ID_APP_SUSPEND", 5}, {u"ID_APP_BACKX", 0},
      {u"id_app_back", 0},  {u"ID_APP_BAC", 0},   {u"", 0},               {nullptr, 0},
      {u"ID_APP_EXIT ", 0}, {u"dialog\\ID_APP_EXIT", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(MGLSpriteWindowKeyInterface::CommandPriority(r.text), r.priority);

  FakeWindow window;
  Recorder owner;
  MGLSpriteWindowKeyInterface keys(&owner);
  KeyWindowListener listener;
  EXPECT_FALSE(keys.OnCommand(&window, u"ID_APP_BACK", 1, -2, 0, 0));  // nobody
  keys.SetWindowKeyListener(&listener);
  EXPECT_TRUE(keys.OnCommand(&window, u"ID_APP_BACK", 1, -2, 0, 0));
  EXPECT_TRUE(keys.OnCommand(&window, u"ID_APP_BACKX", 3, 4, 0, 0));
  EXPECT_TRUE(keys.OnCommand(&window, nullptr, 0, 0, 0, 0));
  owner.handle = true;
  EXPECT_TRUE(keys.OnCommand(&window, u"ID_APP_EXIT", 0, 0, 0, 0));
  // The owner is asked first each time, so it sees all five commands. The listener sees three: it
  // was not set for the first, and the owner took the last.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"cmd5", "cmd5", "cmd0", "cmd0", "cmd5"}));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"ID_APP_BACK 1 -2 5", "ID_APP_BACKX 3 4 0", " 0 0 0"}));
  MGLSpriteWindowKeyInterface none;
  none.SetWindowKeyListener(&listener);
  // Without an owner the command is refused, although a listener is set.
  EXPECT_FALSE(none.OnCommand(&window, u"ID_APP_EXIT", 0, 0, 0, 0));
}

TEST(SpriteWindowKeyInterface, KeysCharactersAndTheInputMethod) {
  FakeWindow window;
  Recorder owner;
  MGLSpriteWindowKeyInterface keys(&owner);
  KeyWindowListener listener;
  keys.SetWindowKeyListener(&listener);
  EXPECT_TRUE(keys.OnKeyDown(&window, 65, 0));
  owner.handle = true;
  EXPECT_TRUE(keys.OnKeyDown(&window, 66, 0));
  // The owner still has handle set, but Recorder does not override OnChar, so the character goes
  // on to the listener as 120, the code of x.
  EXPECT_TRUE(keys.OnChar(&window, u'x'));
  keys.OnSetFocus(&window);
  keys.OnKillFocus(&window);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"key65", "key66", "setfocus", "killfocus"}));

  MGLCompositionRequest request{};
  ASSERT_TRUE(keys.OnStartComposition(&window, &request));
  EXPECT_EQ(request.flags, MGLCompositionRequest::compositionCaret | MGLCompositionRequest::compositionRect);
  EXPECT_EQ(request.xCaret, 11);
  EXPECT_EQ(request.yCaret, 12);
  EXPECT_EQ(request.xRect, 1);
  EXPECT_EQ(request.hRect, 4);
  // The listener is expected to see a count of 3, the number given here, and not the four
  // characters of the text.
  const MGLCompositionString text{0, 0, u"abcd", 0, 3, 0};
  EXPECT_TRUE(keys.OnComposition(&window, &text));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"key65", "char120", "start", "comp3"}));

  listener.handle = false;
  MGLCompositionRequest untouched{};
  EXPECT_FALSE(keys.OnStartComposition(&window, &untouched));
  EXPECT_EQ(untouched.flags, 0u);
  MGLSpriteWindowKeyInterface none;
  EXPECT_FALSE(none.OnKeyDown(&window, 65, 0));
  EXPECT_FALSE(none.OnChar(&window, u'a'));
  // Nothing is returned to compare; the call only has to get through without an owner.
  none.OnSetFocus(&window);
}

TEST(SpriteWindowInterfaces, ClassQueriesAndCreationByName) {
  struct Row {
    const char16_t* name;
    const ZSLRuntimeClass* rc;
    std::vector<const ZSLRuntimeClass*> interfaces;
  };
  // Each row lists the interfaces its class must answer for. The paint adapter has two and the key
  // adapter three, so their interface parts cannot all share one address.
  const Row rows[] = {
      {u"MirelGL::MGLSpriteWindowPaintInterface", &MGLSpriteWindowPaintInterface::m_RuntimeClass,
       {&MGLPaintInterface::m_RuntimeClass, &MGLTimerInterface::m_RuntimeClass}},
      {u"MirelGL::MGLSpriteWindowMouseInterface", &MGLSpriteWindowMouseInterface::m_RuntimeClass,
       {&MGLMouseInterface::m_RuntimeClass}},
      {u"MirelGL::MGLSpriteWindowKeyInterface", &MGLSpriteWindowKeyInterface::m_RuntimeClass,
       {&MGLKeyInterface::m_RuntimeClass, &MGLCharInputInterface::m_RuntimeClass,
        &MGLCommandInterface::m_RuntimeClass}},
  };
  for (const Row& r : rows) {
    ZSLObject* object = MGLObject::CreateObjectByName(r.name);
    ASSERT_NE(object, nullptr);
    // The exact class is checked first, because IsKindOf also accepts base classes and interfaces.
    EXPECT_EQ(object->GetRuntimeClass(), r.rc);
    EXPECT_TRUE(object->IsKindOf(&MGLObject::m_RuntimeClass));
    EXPECT_FALSE(object->IsKindOf(&MGLSprite::m_RuntimeClass));
    for (const ZSLRuntimeClass* i : r.interfaces) {
      EXPECT_TRUE(object->IsKindOf(i));
      EXPECT_NE(object->DynamicCast(i), nullptr);
    }
    // The object created by name belongs to the caller, so it is deleted here.
    delete object;
  }
  MGLSpriteWindowKeyInterface keys;
  // reinterpret_cast does not adjust an address, so DynamicCast itself must return a pointer to
  // the interface part of the object. The static_cast on the other side makes that adjustment, and
  // the two have to agree. A pointer to the start of the object would call through the wrong
  // virtual table.
  EXPECT_EQ(reinterpret_cast<MGLCommandInterface*>(keys.DynamicCast(&MGLCommandInterface::m_RuntimeClass)),
            static_cast<MGLCommandInterface*>(&keys));
  // An interface the class does not have gives null rather than a pointer to something unrelated.
  EXPECT_EQ(keys.DynamicCast(&MGLMouseInterface::m_RuntimeClass), nullptr);
  MGLSpriteWindowPaintInterface paint;
  EXPECT_EQ(reinterpret_cast<MGLTimerInterface*>(paint.DynamicCast(&MGLTimerInterface::m_RuntimeClass)),
            static_cast<MGLTimerInterface*>(&paint));
}

}  // namespace
}  // namespace MirelGL
