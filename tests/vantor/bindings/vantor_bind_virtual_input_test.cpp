// VirtualInput from scripts: the button table at and past its edges, the
// command queue (overwriting, identifiers after the last separator), a
// command event reaching both queues, program-fed analog positions, the
// queue limit, and the arguments that raise before the engine is called.
#include <fstream>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "tests/support/temp_dir.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_virtual_input_test {

using MirelGL::MGLVirtualInput;

// Drives VirtualInput through small scripts and checks what they return, or what the engine object
// behind them then holds. Each test appends its own functions to a common prelude, compiles the
// lot through the fixture and calls the functions by name. Most script functions pack several
// answers into one integer, one decimal place per fact, so a single comparison checks them
// together. State lives in script globals between calls, so the order of calls within a test
// matters. Calls expected to raise go through Raised and are compared with this text.
constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

// Prelude compiled ahead of every test's script. v is the object under test, and make also passes
// it to keep so that the C++ side can reach its engine object. ev takes device before key, while
// the tests' own functions mostly take button before device. end clears both references.
constexpr char16_t kClasses[] =
    u"class Ev { public long type; public long device; public long key; public String command; }\n"
    u"class Cmd { public String fullId; public String id; public long param; public long code; public long priority;\n"
    u"  public long overwritable; }\n"
    u"Quillon4.VirtualInput v;\n"
    u"Ev ev(long type, long device, long key) { Ev e = new Ev(); e.type = type; e.device = device; e.key = key;\n"
    u"  e.command = \"\"; return e; }\n"
    u"long make() { v = new Quillon4.VirtualInput(); keep(v); return 0; }\n"
    u"long end() { v = null; keep(null); return 0; }\n";

class VirtualInputScript : public StructureScript {
 protected:
  // Compiles the prelude and the test's text as one script, then runs make, so v exists before the
  // test's first call. Text added by a test can therefore use v, ev, Ev and Cmd without declaring
  // them.
  void Script(const std::u16string& text) {
    StructureScript::Script(kClasses + text);
    EXPECT_EQ(Value(u"make"), 0);
  }
  // Drops the script's and the fixture's references to the input object before the base teardown
  // runs. The lookup guards a test that stopped before its script gave it an end function.
  void TearDown() override {
    if (Global(u"end")) Value(u"end");
    StructureScript::TearDown();
  }
  // Runs a script function with two long arguments. Negative values pass through the unsigned slot
  // with their bits unchanged. An exception is recorded as a test failure but does not stop the
  // test, so the returned slot means something only when none was raised.
  int64_t Value(const char16_t* name, int64_t a, int64_t b) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(a)), LValue(typeInt64, uint64_t(b))};
    const auto run = Run(Global(name), values, 2);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  int64_t Value(const char16_t* name, int64_t a) {
    const LValue value(typeInt64, uint64_t(a));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  using StructureScript::Value;
  // The engine object behind the one make passed to keep. The tests check it for null before using
  // it, and must not delete it.
  MGLVirtualInput* Input() { return KeptEngine<MGLVirtualInput>(); }
};

TEST_F(VirtualInputScript, TheButtonTableAndItsEdges) {
  // state adds 1000 while the button is held to the number of presses counted, so 1002 reads as
  // held now, pressed twice.
  Script(u"long press(long button, long device) { v.pressInputEvent(ev(2, device, button)); return 0; }\n"
         u"long release(long button, long device) { v.releaseInputEvent(ev(2, device, button)); return 0; }\n"
         u"long state(long button, long device) { return (v.isJoyButtonPushing((int)button, (int)device) ? 1000 : 0)\n"
         u"  + v.getJoyButtonPushed((int)button, (int)device); }\n"
         u"long reset(long button, long device) { v.resetJoyButtonPushed((int)button, (int)device); return 0; }\n"
         u"long resetAll() { v.resetAllJoyButtonPushed(); return 0; }\n");
  Value(u"press", 4, 6);
  Value(u"release", 4, 6);
  Value(u"press", 4, 6);
  // Press, release, press: the release ends the hold but leaves the count, so the second press
  // makes it 2 and the button is down.
  EXPECT_EQ(Value(u"state", 4, 6), 1002);
  // A reset keeps the held button held, with no presses counted.
  Value(u"reset", 4, 6);
  EXPECT_EQ(Value(u"state", 4, 6), 1000);
  struct Case {
    int64_t button, device;
  };
  // Devices just outside 0 to 9, and buttons on either side of the table. The last device has only
  // zeros in its low 32 bits, so a press that narrowed it would land on device 0, which is where
  // the narrowed query would then find it.
  for (const Case& c : {Case{4, -1}, Case{4, 10}, Case{36, 6}, Case{-1, 6}, Case{4, int64_t(1) << 32}}) {
    Value(u"press", c.button, c.device);
    EXPECT_EQ(Value(u"state", c.button, c.device), 0) << c.button << " " << c.device;
    Value(u"reset", c.button, c.device);
  }
  // Button 4 of device 6 is still held from before the loop. Reading 0 after its release also
  // shows that none of the edge presses was counted on it.
  Value(u"release", 4, 6);
  EXPECT_EQ(Value(u"state", 4, 6), 0);
  Value(u"press", 5, 7);
  Value(u"resetAll");
  // The button was never released, so 0 means that resetting everything clears the hold as well as
  // the count, unlike the single reset above, which left 1000.
  EXPECT_EQ(Value(u"state", 5, 7), 0);
}

TEST_F(VirtualInputScript, CommandsOverwriteAndNameTheirLastPart) {
  // The doubled escapes leave one backslash in the command's name, so it holds both kinds of
  // separator and the identifier is what follows the later one. names and plain give 1 for the
  // full name and 10 for the identifier, so 11 means both match.
  Script(u"Cmd c;\n"
         u"long add(long param, long priority) { v.addCommand(\"menu/file\\\\open\", param, 7, (int)priority, true); return 0; }\n"
         u"long addOther() { v.addCommand(\"plain\", 9, 8, 5, false); return 0; }\n"
         u"long take() { c = new Cmd(); return v.getCommand(c) ? 1 : 0; }\n"
         u"long param() { return c.param; }\n"
         u"long rest() { return c.code * 1000 + c.priority * 10 + c.overwritable; }\n"
         u"long names() { return (c.fullId == \"menu/file\\\\open\" ? 1 : 0) + (c.id == \"open\" ? 10 : 0); }\n"
         u"long plain() { return (c.fullId == \"plain\" ? 1 : 0) + (c.id == \"plain\" ? 10 : 0); }\n"
         u"long flush() { v.addCommand(\"x\", 0, 0, 0, false); v.flushCommandQueue(); return take(); }\n");
  Value(u"add", 1, 0);
  Value(u"add", 5, 0);
  Value(u"addOther");
  // The higher priority first; the two overwritable ones are one.
  ASSERT_EQ(Value(u"take"), 1);
  EXPECT_EQ(Value(u"plain"), 11);
  ASSERT_EQ(Value(u"take"), 1);
  // The second add had the same name and priority as the first, and its parameter 5 took the place
  // of 1.
  EXPECT_EQ(Value(u"param"), 5);
  // Code 7, priority 0 and the overwrite flag 1 give 7 * 1000 + 0 * 10 + 1.
  EXPECT_EQ(Value(u"rest"), 7001);
  EXPECT_EQ(Value(u"names"), 11);
  // Three adds gave only two commands, which confirms that the overwritable pair was merged rather
  // than queued twice.
  EXPECT_EQ(Value(u"take"), 0);
  EXPECT_EQ(Value(u"flush"), 0);
}

TEST_F(VirtualInputScript, ACommandEventReachesBothQueuesAndTheLimitHolds) {
  // takeEvent presets the type to -1, so a type of 3 can only have come from the queue. One press
  // of a command event must then be found by both getInputEvent and getCommand.
  Script(u"Ev got;\n"
         u"long pressCommand() { Ev e = new Ev(); e.type = 3; e.command = \"jump\"; v.pressInputEvent(e); return 0; }\n"
         u"long takeEvent() { got = new Ev(); got.type = -1; return v.getInputEvent(got) ? 1 : 0; }\n"
         u"long event() { return got.type * 10 + (got.command == \"jump\" ? 1 : 0); }\n"
         u"long takeCommand() { Cmd c = new Cmd(); if (!v.getCommand(c)) return 0; return c.fullId == \"jump\" ? 1 : -1; }\n"
         u"long keys(long n) { for (int i = 0; i < n; i++) v.pressInputEvent(ev(0, 0, 65 + i)); return 0; }\n"
         u"long limit(long n) { v.setInputQueueLimit((int)n); return 0; }\n"
         u"long flush() { v.flushInputQueue(); return takeEvent(); }\n");
  Value(u"pressCommand");
  ASSERT_EQ(Value(u"takeEvent"), 1);
  // Type 3 times 10, plus 1 for the matching command string.
  EXPECT_EQ(Value(u"event"), 31);
  EXPECT_EQ(Value(u"takeCommand"), 1);
  // An empty queue leaves the object alone.
  EXPECT_EQ(Value(u"takeEvent"), 0);
  ASSERT_NE(Input(), nullptr);
  EXPECT_EQ(Input()->GetInputQueueLimit(), 16u);
  // A limit of 0 is ignored and the earlier 16 stays in force.
  Value(u"limit", 0);
  EXPECT_EQ(Input()->GetInputQueueLimit(), 16u);
  Value(u"limit", 3);
  EXPECT_EQ(Input()->GetInputQueueLimit(), 3u);
  Value(u"keys", 5);
  // Five presses go into an empty queue limited to 3. The check is an upper bound only: it does
  // not settle which events are dropped, or that exactly three remain.
  EXPECT_LE(Input()->GetInputQueueLength(), 3u);
  EXPECT_EQ(Value(u"flush"), 0);
}

// Program-fed devices are 6 to 9; any other ignores the position, and a
// device that gives none reads zeroed.
TEST_F(VirtualInputScript, SoftwareAnalogPositions) {
  // get fills the array with 9 first, so an untouched array would read 9900 and cannot be mistaken
  // for a zeroed one. state plants a 7 in the byte it later reads for the same reason.
  Script(u"long set(long device) { float p[4]; p[0] = 0.5; p[1] = -0.5; p[2] = 0.25; p[3] = 1;\n"
         u"  v.setSoftwareAnalogPosition(p, (int)device); return 0; }\n"
         u"long get(long device) { float p[4]; p[0] = 9; p[1] = 9; p[2] = 9; p[3] = 9;\n"
         u"  long r = v.getAnalogJoyPosition(p, (int)device) ? 10000 : 0;\n"
         u"  return r + (long)(p[0] * 1000) + (long)(p[3] * 100); }\n"
         u"long state(long device) { uint8 s[56]; s[16] = 7; boolean ok = v.getJoyStickState(s, (int)device);\n"
         u"  return (ok ? 1000 : 0) + s[16]; }\n");
  Value(u"set", 2);
  // Zero needs both a false answer and a cleared array, so the position fed to device 2 was not
  // kept.
  EXPECT_EQ(Value(u"get", 2), 0);
  EXPECT_EQ(Value(u"state", 2), 0);
  Value(u"set", 6);
  const int64_t fed = Value(u"get", 6);
  // The first value 0.5 gives 500 and the fourth value 1 gives 100. The remainder removes the
  // 10000 that stands for a true answer, so the test accepts either answer and checks only the
  // position.
  EXPECT_EQ(fed % 10000, 500 + 100) << fed;
  for (int64_t device : {int64_t(-1), int64_t(10)}) EXPECT_EQ(Value(u"get", device), 0) << device;
}

TEST_F(VirtualInputScript, ArgumentsRaiseBeforeTheEngineIsCalled) {
  // The short arrays are one element below what the calls need: 3 floats where 4 are used, 55
  // bytes where 56 are. halfFilter and halfMap each pass one valid event, so a check of only one
  // of the two arguments would let one of them through.
  Script(u"long shortPosition() { float p[3]; v.getAnalogJoyPosition(p, 6); return 0; }\n"
         u"long shortState() { uint8 s[55]; v.getJoyStickState(s, 6); return 0; }\n"
         u"long shortFeed() { float p[3]; v.setSoftwareAnalogPosition(p, 6); return 0; }\n"
         u"long nullPress() { v.pressInputEvent(null); return 0; }\n"
         u"long nullRelease() { v.releaseInputEvent(null); return 0; }\n"
         u"long nullTake() { v.getInputEvent(null); return 0; }\n"
         u"long nullCommand() { v.getCommand(null); return 0; }\n"
         u"long halfFilter() { v.addFilter(ev(0, 0, 65), null); return 0; }\n"
         u"long halfMap() { v.addInputMap(null, ev(0, 0, 65)); return 0; }\n"
         u"long nullRemove() { v.removeFilter(null); return 0; }\n"
         u"long nullWindow() { v.attachPostListenerToWindow(null, 1); return 0; }\n"
         u"long maps() { v.addFilter(ev(0, 0, 65), ev(0, 0, 66)); v.removeFilter(ev(0, 0, 65)); v.removeAllFilter();\n"
         u"  v.addInputMap(ev(0, 0, 65), ev(0, 0, 66)); v.removeInputMap(ev(0, 0, 65)); v.removeAllInputMap();\n"
         u"  v.setBehaviorFlags(0x100000001); return (v.loadFilter(\"/no/such/filter.xml\") ? 1 : 0)\n"
         u"  + (v.getBehaviorFlags() == 0x100000001 ? 10 : 0) + v.getJoyStickDeviceMask() * 100; }\n");
  for (const char16_t* name : {u"shortPosition", u"shortState", u"shortFeed", u"nullPress", u"nullRelease",
                               u"nullTake", u"nullCommand", u"halfFilter", u"halfMap", u"nullRemove", u"nullWindow"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  // Only the flags add to the sum: loading a file that does not exist gives 0 and the device mask
  // is 0. The flag value needs 33 bits, so narrowing it to 32 anywhere on the way would lose the
  // 10.
  EXPECT_EQ(Value(u"maps"), 10);
}

// The overwrite switch of a command reads its boolean as the machine's
// one byte: the bits above it in the word are not the value's (a word of
// 0x100 adds a command that does not overwrite).
TEST_F(VirtualInputScript, TheOverwriteSwitchReadsItsBooleansByte) {
  m_vm->AddNativeFunction(u"wide", WideBooleanNative);
  Script(u"native boolean wide(long word);\n"
         u"long add(long word) { v.addCommand(\"w\", 1, 2, 3, wide(word)); return 0; }\n"
         u"long take() { Cmd c = new Cmd(); if (!v.getCommand(c)) return -1; return c.overwritable; }\n");
  // Only the low byte counts, and any nonzero byte is true: 0x80 gives 1 although its lowest bit
  // is clear, while 0xff00 gives 0 although the word is not zero.
  const struct {
    int64_t word;
    int64_t overwritable;
  } cases[] = {{1, 1}, {0, 0}, {0x100, 0}, {0x101, 1}, {0xff00, 0}, {0x80, 1}, {int64_t(1) << 32, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Value(u"add", c.word);
    EXPECT_EQ(Value(u"take"), c.overwritable);
    // The queue must be empty again, so that the next word's command is not confused with this
    // one's.
    EXPECT_EQ(Value(u"take"), -1);
  }
}

// An engine object of another class handed out as a VirtualInput.
MirelGL::MGLImage*& NotAnInput() {
  // The native function receives nothing but its context, so the test hands it the image through
  // this static slot. The slot outlives the test, which creates and deletes the image itself and
  // then sets the slot back to null.
  static MirelGL::MGLImage* image = nullptr;
  return image;
}
void NotAnInputNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.VirtualInput", NotAnInput());
}

// A receiver that is null or of another class raises, through a generated
// opening and one whose body reads its own arguments; a window sprite
// argument that is a plain sprite raises too.
TEST_F(VirtualInputScript, AWrongReceiverOrWindowRaises) {
  NotAnInput() = new MirelGL::MGLImage;
  m_vm->AddNativeFunction(u"notAnInput", NotAnInputNative);
  Script(u"native Quillon4.VirtualInput notAnInput();\n"
         u"long other() { notAnInput().flushInputQueue(); return 0; }\n"
         u"long otherCommand() { notAnInput().addCommand(\"x\", 0, 0, 0, true); return 0; }\n"
         u"long otherEvent() { notAnInput().pressInputEvent(ev(2, 6, 4)); return 0; }\n"
         u"long none() { Quillon4.VirtualInput n = null; n.getBehaviorFlags(); return 0; }\n"
         u"long plainSprite() { Object o = new Quillon4.Sprite(); v.attachPostListenerToWindow((Quillon4.WindowSprite)o, 1);\n"
         u"  return 0; }\n"
         u"long nullDetach() { v.detachPostListenerToWindow(null); return 0; }\n");
  for (const char16_t* name : {u"other", u"otherCommand", u"otherEvent", u"none", u"plainSprite", u"nullDetach"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  delete NotAnInput();
  NotAnInput() = nullptr;
}

// Filter files from a hostile source: a load that fails keeps the filters
// there were (a document without its filter element, truncated, empty,
// nested past any sense), entries with lying numbers or names are skipped
// alone, and a sound file replaces the filters.
TEST_F(VirtualInputScript, HostileFilterFilesKeepTheFiltersOnFailure) {
  TempDir dir;
  const std::string good =
      "<filter><key_assign><input device=\"keyboard\" key=\"code:67\"/><output device=\"keyboard\" key=\"code:68\"/>"
      "</key_assign></filter>";
  // Only the last entry is usable. It maps 67 to 69, where the good file gives 68, so the result
  // shows that reading went on past the bad entries before it.
  const std::string lying =
      "<filter>"
      "<key_assign><input device=\"joystick\" device_number=\"99999999999\" key=\"button:99\"/>"
      "<output device=\"keyboard\" key=\"code:1\"/></key_assign>"
      "<key_assign><input device=\"keyboard\" key=\"ascii:\xF0\x9F\x98\x80\"/><output device=\"keyboard\" key=\"ascii:\x83\x5C\"/></key_assign>"
      "<key_assign><input device=\"tablet\" key=\"code:1\"/><output device=\"keyboard\" key=\"code:2\"/></key_assign>"
      "<key_assign><input device=\"keyboard\" key=\"code:-9223372036854775808\"/></key_assign>"
      "<key_assign><input device=\"keyboard\" key=\"code:67\"/><output device=\"keyboard\" key=\"code:69\"/></key_assign>"
      "</filter>";
  struct Case {
    const char* name;
    std::string text;
    int64_t loaded;  // loadFilter's answer
    int64_t from65;  // what the filters make of key 65
    int64_t from67;
  };
  // Every load starts with the single filter 65 to 66. A failed load must leave that, so 65 gives
  // 66 and 67 stays 67; a successful one replaces it, so 65 maps to itself again.
  const Case cases[] = {
      {"noFilterElement", "<other><key_assign/></other>", 0, 66, 67},
      {"truncated", "<filter><key_assign><input device=\"keyboard\" key=\"code:", 0, 66, 67},
      {"empty", "", 0, 66, 67},
      {"nested", [] {
         std::string t;
         for (int i = 0; i < 100000; ++i) t += "<a>";
         return t;
       }(), 0, 66, 67},
      {"good", good, 1, 65, 68},
      {"lying", lying, 1, 65, 69},
  };
  // Builds a script function that turns a case's index into its file path. The index counts up in
  // the order of the cases, and the checking loop below must walk them in the same order.
  std::u16string paths = u"String pathOf(long i) {\n";
  int64_t index = 0;
  for (const Case& c : cases) {
    const std::string path = dir.Path() + "/" + c.name + ".xml";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the script loads it. Binary mode keeps the bytes exactly as written.
    std::ofstream(path, std::ios::binary) << c.text;
    paths += u"  if (i == " + std::u16string(LString(std::to_string(index++).c_str()).c_str()) + u") return \"" +
             std::u16string(LString(path.c_str()).c_str()) + u"\";\n";
  }
  paths += u"  return null; }\n";
  // load first puts back the one known filter, so no case sees what the previous one left behind.
  Script(paths +
         u"long load(long i) { v.removeAllFilter(); v.addFilter(ev(0, 0, 65), ev(0, 0, 66));\n"
         u"  return v.loadFilter(pathOf(i)) ? 1 : 0; }\n");
  index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Value(u"load", index++), c.loaded) << c.name;
    ASSERT_NE(Input(), nullptr);
    const MGLVirtualInput::InputEventMap& map = Input()->GetInputFilter().GetFilterMap();
    for (const auto& [key, expected] : {std::pair{int64_t(65), c.from65}, std::pair{int64_t(67), c.from67}}) {
      MGLVirtualInput::InputEvent event;
      event.typeDevice = MGLVirtualInput::deviceKeyboard;
      event.codeKey = key;
      const auto mapped = map.MapEvent(event);
      // No mapping counts as the key passing through unchanged, so an unfiltered key is expected
      // to equal itself.
      EXPECT_EQ(mapped ? mapped->codeKey : key, expected) << c.name << " " << key;
    }
  }
}

}  // namespace
}  // namespace VantorCompilerTest
