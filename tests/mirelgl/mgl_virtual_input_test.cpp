// Virtual input: event order, the maps and their chains, the queues, the
// command records, the button states and the filter files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/mirelgl/window/mgl_virtual_input.h"

namespace mgl_virtual_input_test {

using MirelGL::MGLVirtualInput;
using Event = MGLVirtualInput::InputEvent;

// The device number is fixed at 0, so two keys differ by their code alone.
Event Key(int64_t code) { return Event(MGLVirtualInput::deviceKeyboard, 0, code); }
Event Joy(int64_t number, int64_t code) { return Event(MGLVirtualInput::deviceJoyStick, number, code); }
Event Cmd(const char16_t* name) { return Event(MGLVirtualInput::deviceCommand, name); }

// The cast keeps one byte of each character, so the result is right for ASCII names only.
std::string Narrow(const MSystem::SString& s) {
  std::string out;
  for (uint32_t i = 0; i < s.GetTextLength(); ++i) out += static_cast<char>(s.GetCharAt(i));
  return out;
}

TEST(VirtualInputEvent, OrderByTypeNumberCodeThenCommand) {
  // The type decides first: the keyboard sorts before the mouse although 100 is above 0.
  EXPECT_LT(Key(100).Compare(Event(MGLVirtualInput::deviceMouse, 0, 0)), 0);
  // The device number comes before the code, so -1 against 0 wins over 5 against 0.
  EXPECT_LT(Joy(-1, 5).Compare(Joy(0, 0)), 0);
  // Far apart values whose difference wraps still order by value.
  EXPECT_LT(Joy(INT64_MIN, 0).Compare(Joy(INT64_MAX, 0)), 0);
  // INT64_MAX - (-1) wraps to a negative number, so the sign of a plain difference would put these
  // two the wrong way round.
  EXPECT_GT(Key(INT64_MAX).Compare(Key(-1)), 0);
  // A name that is the start of a longer one sorts first; otherwise the first differing character
  // decides, so "b" follows "abc" although it is shorter.
  EXPECT_LT(Cmd(u"ab").Compare(Cmd(u"abc")), 0);
  EXPECT_GT(Cmd(u"b").Compare(Cmd(u"abc")), 0);
  EXPECT_EQ(Cmd(u"x"), Cmd(u"x"));
}

// Compare gives the first non-zero difference; the operators follow its sign.
TEST(VirtualInputEvent, CompareAndOperatorsTable) {
  // The expected value is exact, not just a sign: the step between kinds, device numbers or codes,
  // then the first differing characters ('f' - 'j' is -4), then the lengths (4 - 7 is -3). In the
  // signal row the kinds differ by 1, so the texts "a" and "z" play no part.
  struct Case {
    const char* what;
    Event a, b;
    int64_t compare;
  } cases[] = {
      {"keyboard before mouse", Key(INT64_MAX), Event(MGLVirtualInput::deviceMouse, -7, INT64_MIN), -1},
      {"device numbers", Joy(2, 0), Joy(9, 0), -7},
      {"codes", Joy(0, 35), Joy(0, 4), 31},
      {"fire before jump", Cmd(u"fire"), Cmd(u"jump"), u'f' - u'j'},
      {"jump before jumping", Cmd(u"jump"), Cmd(u"jumping"), -3},
      {"command after signal kind", Event(MGLVirtualInput::deviceSignal, u"a"), Cmd(u"z"), 1},
      {"equal", Cmd(u"fire"), Cmd(u"fire"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.Compare(c.b), c.compare);
    // Swapping the operands must negate the value exactly; the values here are small enough to
    // negate without overflow.
    EXPECT_EQ(c.b.Compare(c.a), -c.compare);
    EXPECT_EQ(c.a == c.b, c.compare == 0);
    EXPECT_EQ(c.a != c.b, c.compare != 0);
    EXPECT_EQ(c.a < c.b, c.compare < 0);
    EXPECT_EQ(c.a > c.b, c.compare > 0);
  }
}

TEST(VirtualInputEvent, CopyAndAssignmentOwnTheirText) {
  Event source = Cmd(u"fire");
  source.numDevice = 3;
  Event copy(source);
  // It starts as a keyboard event, so the assignment has to replace the type, the number and the
  // text.
  Event assigned = Key(1);
  assigned = source;
  // The source changes only after both copies exist, so a copy that shared its text would now read
  // "jump".
  source.strCommand = u"jump";
  for (const Event* e : {&copy, &assigned}) {
    EXPECT_EQ(e->typeDevice, MGLVirtualInput::deviceCommand);
    EXPECT_EQ(e->numDevice, 3);
    EXPECT_EQ(std::u16string(e->strCommand.GetString()), u"fire");
  }
}

TEST(JoyStickState, ClearZeroesEveryMember) {
  MirelGL::UI::MGLJoyStick::JOYSTICK_STATE state;
  // With every byte set beforehand, a member that Clear missed would not read as zero.
  std::memset(&state, 0xA5, sizeof state);
  EXPECT_EQ(&state.Clear(), &state);
  EXPECT_EQ(state.x, 0.0f);
  EXPECT_EQ(state.y, 0.0f);
  EXPECT_EQ(state.z, 0.0f);
  EXPECT_EQ(state.r, 0.0f);
  EXPECT_EQ(state.buttons, 0u);
  EXPECT_EQ(state.leftTrigger, 0.0f);
  EXPECT_EQ(state.rightTrigger, 0.0f);
  for (uint32_t word : state.reserved) EXPECT_EQ(word, 0u);
}

TEST(VirtualInputMap, StaysSortedAndUnique) {
  MGLVirtualInput::InputEventMap map;
  // Eight entries with five different codes; sorted they are -3, 0, 7, 50, 1000.
  const int64_t codes[] = {50, -3, 7, 50, 0, 7, 1000, -3};
  for (int64_t c : codes) map.SetEntry(Key(c), Joy(0, c + 1));
  ASSERT_EQ(map.GetCount(), 5u);
  // A strict "less than" between neighbours proves the order and also that no input is held twice.
  for (uint32_t i = 1; i < map.GetCount(); ++i)
    EXPECT_LT(map.GetEntryAt(i - 1)->input.Compare(map.GetEntryAt(i)->input), 0);
  // Setting an input that is already present replaces its output, here Joy(0, 8), and adds no
  // entry.
  map.SetEntry(Key(7), Joy(3, 3));
  EXPECT_EQ(map.Find(Key(7))->output, Joy(3, 3));
  EXPECT_TRUE(map.RemoveEntry(Key(-3)));
  EXPECT_FALSE(map.RemoveEntry(Key(-3)));
  EXPECT_EQ(map.GetCount(), 4u);
}

class VirtualInputTest : public ::testing::Test {
 protected:
  MGLVirtualInput input;
};

TEST_F(VirtualInputTest, ContextFallbackExactWinsAndChains) {
  input.AddInputMap(Key(0x0D), Joy(0, 4));
  // 0x10000D is 0x0D with bit 20 set. It has no entry of its own yet, so the lookup falls back to
  // the one for 0x0D.
  EXPECT_EQ(*input.GetInputMapAs(Key(0x10000D)), Joy(0, 4));
  input.AddInputMap(Key(0x10000D), Joy(1, 5));
  EXPECT_EQ(*input.GetInputMapAs(Key(0x10000D)), Joy(1, 5));
  // An input without a mapping gives an empty result, not the input itself.
  EXPECT_FALSE(input.GetInputMapAs(Key(0x0E)).has_value());

  // A -> B -> C gives C.
  input.AddInputMap(Key(0x41), Key(0x42));
  input.AddInputMap(Key(0x42), Key(0x43));
  EXPECT_EQ(*input.GetInputMapAs(Key(0x41)), Key(0x43));
  // A cycle A -> B -> A ends after 256 further steps, at B.
  input.AddFilter(Key(1), Key(2));
  // The first lookup gives Key(2) and every two further steps come back to it; 256 is even, so the
  // walk stops on Key(2).
  input.AddFilter(Key(2), Key(1));
  EXPECT_EQ(*input.GetFilterAs(Key(1)), Key(2));
  // Equal input and output adds nothing.
  input.AddFilter(Key(9), Key(9));
  EXPECT_FALSE(input.GetFilterAs(Key(9)).has_value());
  EXPECT_EQ(input.GetInputFilter().GetFilterMap().GetCount(), 2u);
  // Key(1) still gives Key(2), but now because the chain ends there and not because the step limit
  // is reached.
  input.RemoveFilter(Key(2));
  EXPECT_EQ(*input.GetFilterAs(Key(1)), Key(2));
  input.RemoveAllInputMap();
  EXPECT_FALSE(input.GetInputMapAs(Key(0x41)).has_value());
}

TEST_F(VirtualInputTest, QueueLimitKeepsNewest) {
  // The seventeenth press exceeds the limit of 16 and pushes out the oldest, Key(0), so the first
  // read gives Key(1).
  for (int64_t c = 0; c < 17; ++c) input.OnInputDown(Key(c));
  EXPECT_EQ(input.GetInputQueueLength(), 16u);
  Event e;
  ASSERT_EQ(input.GetInputEvent(e), 0);
  EXPECT_EQ(e, Key(1));
  input.SetInputQueueLimit(0);  // ignored
  EXPECT_EQ(input.GetInputQueueLimit(), 16u);
  input.SetInputQueueLimit(4);
  EXPECT_EQ(input.GetInputQueueLength(), 15u);  // trimmed at the next press only
  // Codes 2 to 16 are waiting and 100 makes sixteen entries; the twelve oldest go, which leaves
  // 14, 15, 16 and 100.
  input.OnInputDown(Key(100));
  EXPECT_EQ(input.GetInputQueueLength(), 4u);
  const int64_t expected[] = {14, 15, 16, 100};
  for (int64_t c : expected) {
    ASSERT_EQ(input.GetInputEvent(e), 0);
    EXPECT_EQ(e.codeKey, c);
  }
  Event untouched = Key(77);
  // An empty queue answers 1 and leaves the caller's event as it was.
  EXPECT_EQ(input.GetInputEvent(untouched), 1);
  EXPECT_EQ(untouched, Key(77));
  input.OnInputDown(Key(1));
  input.FlushInputQueue();
  EXPECT_EQ(input.GetInputQueueLength(), 0u);
}

TEST_F(VirtualInputTest, ButtonStatesCountPresses) {
  input.OnInputDown(Joy(0, 5));
  // The queries take the code first and the device number second, the reverse of the event's own
  // order.
  EXPECT_TRUE(input.IsJoyButtonPushing(5, 0));
  input.OnInputUp(Joy(0, 5));
  EXPECT_FALSE(input.IsJoyButtonPushing(5, 0));
  // A release ends the pushing state but keeps the count of presses.
  EXPECT_EQ(input.GetJoyButtonPushed(5, 0), 1u);
  // Two presses without a release between them count twice. 35 is the highest code that has a
  // state.
  input.OnInputDown(Joy(3, 35));
  input.OnInputDown(Joy(3, 35));
  EXPECT_EQ(input.GetJoyButtonPushed(35, 3), 2u);
  // Resetting one button clears its count only; the button still reads as held.
  input.ResetJoyButtonPushed(35, 3);
  EXPECT_EQ(input.GetJoyButtonPushed(35, 3), 0u);
  EXPECT_TRUE(input.IsJoyButtonPushing(35, 3));
  MirelGL::UI::MGLJoyStick::JOYSTICK_STATE state;
  EXPECT_TRUE(input.GetJoyStickState(&state, 3));  // a press connects the slot
  // The bit number is the button code. The constant has to be 64 bits wide, since shifting a
  // 32-bit 1 by 35 is undefined.
  EXPECT_EQ(state.buttons, uint64_t{1} << 35);
  // Unlike the reset of a single button, this one drops the held state as well.
  input.ResetAllJoyButtonPushed();
  EXPECT_FALSE(input.IsJoyButtonPushing(35, 3));
}

// Codes and numbers outside 0-35 and 0-9, negative ones too, touch no state
// but still pass the maps and the queue.
TEST_F(VirtualInputTest, OutOfRangeEventsTouchNoState) {
  // The numbers sit just outside one limit, or far outside: codes -5, 36 and 63, devices -1 and
  // 10, and the lowest value for both.
  const Event events[] = {Joy(0, -5), Joy(-1, 4), Joy(0, 36), Joy(10, 4), Joy(0, 63), Joy(INT64_MIN, INT64_MIN)};
  for (const Event& e : events) {
    input.OnInputDown(e);
    input.OnInputUp(e);
    EXPECT_FALSE(input.IsJoyButtonPushing(e.codeKey, e.numDevice));
    EXPECT_EQ(input.GetJoyButtonPushed(e.codeKey, e.numDevice), 0u);
  }
  EXPECT_EQ(input.GetInputQueueLength(), 6u);
  for (int64_t n = 0; n < 10; ++n) {
    MirelGL::UI::MGLJoyStick::JOYSTICK_STATE state;
    // A valid press would have connected its slot, so a false answer for all ten shows that none
    // was reached.
    EXPECT_FALSE(input.GetJoyStickState(&state, n)) << n;
  }
  // The range check must also hold for a mapping's output: the key itself is ordinary, but it
  // leads to a joystick event outside both ranges.
  input.AddInputMap(Key(0x41), Joy(-1, -5));
  input.OnInputDown(Key(0x41));
  EXPECT_EQ(input.GetJoyButtonPushed(4, 0), 0u);
}

TEST_F(VirtualInputTest, QueuedAsPressedStateAsMapped) {
  input.AddInputMap(Key(0x0D), Joy(2, 6));
  input.OnInputDown(Key(0x0D));
  EXPECT_TRUE(input.IsJoyButtonPushing(6, 2));
  Event e;
  ASSERT_EQ(input.GetInputEvent(e), 0);
  EXPECT_EQ(e, Key(0x0D));
  // The release goes through the same map as the press, so it clears button 6 of device 2 although
  // the event names a key.
  input.OnInputUp(Key(0x0D));
  EXPECT_FALSE(input.IsJoyButtonPushing(6, 2));
  EXPECT_EQ(input.GetInputQueueLength(), 0u);  // releases are not queued

  // A mapped command is queued as a command, a signal is not.
  input.AddInputMap(Key(0x20), Cmd(u"jump"));
  input.AddInputMap(Key(0x21), Event(MGLVirtualInput::deviceSignal, u"sig"));
  input.OnInputDown(Key(0x20));
  input.OnInputDown(Key(0x21));
  MGLVirtualInput::Command c;
  ASSERT_EQ(input.GetCommand(c), 0);
  EXPECT_EQ(Narrow(c.strFullID), "jump");
  EXPECT_EQ(input.GetCommand(c), 1);
}

TEST_F(VirtualInputTest, CommandPriorityAndOverwrite) {
  // The arguments after the name are the parameter, the code, the priority and whether a queued
  // command of that name may be overwritten.
  input.AddCommand(u"first", 1, 0, 0, false);
  input.AddCommand(u"second", 2, 0, 0, false);
  input.AddCommand(u"urgent", 3, 0, 1, false);
  input.AddCommand(u"late", 4, 0, -5, false);
  input.AddCommand(u"a\\b", 5, 6, 0, true);
  input.AddCommand(u"a\\b", 7, 8, 1, true);  // updates the queued one only
  input.AddCommand(u"p/q", 9, 0, 0, false);
  // Higher priorities come first and equal ones keep their order of arrival. The second "a\b"
  // brings new values but neither its priority 1 nor a new place, so it still follows "second".
  const char* order[] = {"urgent", "first", "second", "a\\b", "p/q", "late"};
  MGLVirtualInput::Command c;
  for (const char* name : order) {
    ASSERT_EQ(input.GetCommand(c), 0);
    EXPECT_EQ(Narrow(c.strFullID), name);
    if (std::string(name) == "a\\b") {
      // The short name is the part after the separator, which may be a backslash or a slash;
      // without one it equals the full name.
      EXPECT_EQ(Narrow(c.strID), "b");
      EXPECT_EQ(c.nParam, 7);
      EXPECT_EQ(c.nCode, 8);
      EXPECT_EQ(c.nPriority, 0);
      EXPECT_TRUE(c.fOverwritable);
    }
    if (std::string(name) == "p/q") {
      EXPECT_EQ(Narrow(c.strID), "q");
    }
    if (std::string(name) == "first") {
      EXPECT_EQ(Narrow(c.strID), "first");
    }
  }
  EXPECT_EQ(input.GetCommand(c), 1);
  input.AddCommand(u"x", 0, 0, 0, false);
  input.FlushCommandQueue();
  EXPECT_EQ(input.GetCommand(c), 1);
}

TEST_F(VirtualInputTest, LockCountsLevels) {
  EXPECT_EQ(input.GetLockCount(), 0);
  // Both forms of Lock add to the same count.
  ASSERT_EQ(input.Lock(-1), 0);
  ASSERT_EQ(input.Lock(nullptr, 0, -1), 0);
  EXPECT_EQ(input.GetLockCount(), 2);
  // UnlockAll returns how many levels it released, which is the number Relock needs to take them
  // back.
  EXPECT_EQ(input.UnlockAll(), 2);
  EXPECT_EQ(input.GetLockCount(), 0);
  EXPECT_EQ(input.Relock(2), 0);
  EXPECT_EQ(input.GetLockCount(), 2);
  // Relock took two levels, so it needs two Unlock calls.
  input.Unlock();
  input.Unlock();
  EXPECT_EQ(input.GetLockCount(), 0);
}

TEST(VirtualInputFactory, CreatedByClassName) {
  ZSLObject* object = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLVirtualInput");
  ASSERT_NE(object, nullptr);
  // The object comes back as its root type, so the runtime class is what proves that the right one
  // was made.
  EXPECT_TRUE(object->IsKindOf(&MGLVirtualInput::m_RuntimeClass));
  // The caller owns what the factory creates.
  delete object;
  object = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLVirtualInput::PollingTimer");
  ASSERT_NE(object, nullptr);
  auto* timer = zsl_cast<MGLVirtualInput::PollingTimer>(object);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetVirtualInput(), nullptr);
  EXPECT_TRUE(timer->OnTimer(nullptr, 16));  // nothing to poll: drop the timer
  delete object;
}

}  // namespace
