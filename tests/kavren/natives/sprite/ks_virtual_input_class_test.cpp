// "VirtualInput": constants, the event and command queues, filters and
// input maps, joystick tables, filter files read by path and by stream,
// and attaching to window sprites.
#include "kavren/natives/sprite/ks_virtual_input_class.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "kavren/ks_array_buffer.h"
#include "sprite_test_support.h"
#include "support/temp_dir.h"


namespace ks_virtual_input_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

// Each test gets a fresh machine and a fresh script object "vi", kept under that name. Scripts run
// one after another on that same object, so the cases of one table build on the state earlier
// cases left; reordering or removing a case can change the results below it.
class VirtualInputTest : public sprite_test::SpriteMachineTest {
 protected:
  // -1 sets every bit of the class group mask. The scripts need more than the sprite classes:
  // Thread, Runnable, InputStream and Vector3D4 appear below.
  int32_t GroupMask() const override { return -1; }
  // The base SetUp has to come first, because Keep runs a script on the machine it prepares.
  void SetUp() override {
    SpriteMachineTest::SetUp();
    ASSERT_TRUE(Keep(u"vi", u"return new VirtualInput();"));
  }
  // The script with every "$" replaced by the scratch folder's path.
  std::u16string RunIn(const std::string& script) {
    // The text is built as UTF-8 and converted to UTF-16 once at the end, so a folder path with
    // non-ASCII characters passes whole. Every "$" is replaced, so a script run this way cannot
    // contain a literal one. The path lands unescaped inside the script's string literals.
    std::string text;
    for (char c : script) text += c == '$' ? dir.Path() : std::string(1, c);
    MSystem::SString s;
    s.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
    return Run(s.GetString());
  }
  // As a member it is destroyed after TearDown, so the folder outlives the machine and any stream
  // a script left open on its files.
  TempDir dir;
};

// Helpers every case's script starts with.
constexpr const char16_t* kHelpers =
    u"function ev(t, n, c) { var e = new VirtualInput.InputEvent(); e.typeDevice = t; e.numDevice = n; "
    u"  e.codeKey = c; return e; } "
    u"function text(e) { return e == null ? \"null\" : \"\" + e.typeDevice + \"/\" + e.numDevice + \"/\" + "
    u"  e.codeKey + \"/\" + e.strCommand; } ";

// ev() and text() are defined anew in front of each script instead of being kept on the machine.
// text() gives type/number/code/command, or "null" for no event, so one string compare covers the
// whole event.
std::u16string With(const char16_t* text) { return std::u16string(kHelpers) + text; }

// Walks the native constant table and reads each row back through a script, so a row that is
// listed but not reachable by name fails too. Adding a constant means changing the expected count
// here.
TEST_F(VirtualInputTest, ConstantsAndNestedClasses) {
  size_t count = 0;
  const Kavren::KSNativeConstant* rows = Kavren::VirtualInputConstantRows(count);
  ASSERT_EQ(count, 120u);
  // The row just past the count is readable and ends the table with a null name.
  EXPECT_EQ(rows[count].name, nullptr);
  std::set<std::u16string> names;
  for (size_t i = 0; i < count; ++i) {
    // insert() reports false for a name already seen. Only names must differ; two constants may
    // share a value.
    EXPECT_TRUE(names.insert(rows[i].name).second) << i;
    const std::u16string script = u"return VirtualInput." + std::u16string(rows[i].name) + u";";
    // Decimal digits and the minus sign are ASCII, so widening char by char gives the right UTF-16
    // text.
    const std::string digits = std::to_string(rows[i].value);
    EXPECT_EQ(Run(script.c_str()), std::u16string(digits.begin(), digits.end())) << i;
  }
  const ScriptCase cases[] = {
      {u"return \"\" + VirtualInput.vkeyContextMask + \",\" + VirtualInput.vkeyContextShift + \",\" + "
       u"VirtualInput.joyButton8 + \",\" + VirtualInput.xinputRightTrigger + \",\" + VirtualInput.androidButtonSelect "
       u"+ \",\" + VirtualInput.joyStickUser4 + \",\" + VirtualInput.deviceSignal + \",\" + VirtualInput.vkeyPlay;",
       u"16711680,1048576,11,17,15,9,4,250"},
      {u"var e = new VirtualInput.InputEvent(); return \"\" + e.typeDevice + e.numDevice + e.codeKey + \"[\" + "
       u"e.strCommand + \"]\";",
       u"000[]"},
      {u"var c = new VirtualInput.Command(); return \"[\" + c.strFullID + c.strID + \"]\" + c.nParam + c.nCode + "
       u"c.nPriority + c.fOverwritable;",
       u"[]000false"},
      {u"return VirtualInput.Command.AppExit + \",\" + VirtualInput.Command.WindowSizeChanged;",
       u"ID_APP_EXIT,ID_WINDOW_SIZE_CHANGED"},
  };
  ExpectResults(cases, RowCount(cases));
}

// With the limit of 16, codes 100 to 119 lose 100 to 103, so the first event read is 104 and the
// last 119. The failing read that ends the loop leaves the target as it was, which is why
// e.codeKey can be checked afterwards. The limit of 2 set by the second case still holds in the
// third, which queues just two events.
TEST_F(VirtualInputTest, TheEventQueueKeepsTheNewest) {
  const ScriptCase cases[] = {
      // 20 presses before polling: the 16 newest, oldest first.
      {u"for (var i = 0; i < 20; i++) { vi.pressInputEvent(ev(0, 0, 100 + i)); } "
       u"var e = new VirtualInput.InputEvent(); var s = \"\"; var n = 0; "
       u"while (vi.getInputEvent(e)) { if (n == 0) s = \"\" + e.codeKey; n++; } return s + \",\" + n + \",\" + "
       u"e.codeKey;",
       u"104,16,119"},
      // A limit of 0 keeps the limit.
      {u"vi.setInputQueueLimit(2); vi.setInputQueueLimit(0); for (var i = 0; i < 5; i++) "
       u"{ vi.pressInputEvent(ev(0, 0, i)); } var e = new VirtualInput.InputEvent(); var n = 0; "
       u"while (vi.getInputEvent(e)) { n++; } return n + \",\" + e.codeKey;",
       u"2,4"},
      // A null event is the all-zero one; a null target still takes it out.
      {u"vi.flushInputQueue(); vi.pressInputEvent(null); vi.pressInputEvent(ev(1, 0, 2)); "
       u"var a = vi.getInputEvent(null); var e = new VirtualInput.InputEvent(); e.codeKey = 9; "
       u"var b = vi.getInputEvent(e); return a + \",\" + b + \",\" + text(e) + \",\" + vi.getInputEvent(e);",
       u"true,true,1/0/2/,false"},
  };
  // ExpectResults would run the texts as they stand; these need the helpers in front, hence the
  // loop.
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(With(c.text).c_str()), c.result);
}

// The getters take the button first and the device second, with device 0 when it is left out.
// Press, release, press counts 2 pushes and leaves the button down. resetJoyButtonPushed clears
// the count but not the held state, while resetAllJoyButtonPushed clears both. Button 35 of device
// 9 is the last cell; 36, 10 and -1 fall outside, giving "1" and then four zeros.
TEST_F(VirtualInputTest, JoystickButtonTables) {
  const ScriptCase cases[] = {
      {u"vi.pressInputEvent(ev(2, 0, 4)); vi.releaseInputEvent(ev(2, 0, 4)); vi.pressInputEvent(ev(2, 0, 4)); "
       u"return vi.getJoyButtonPushed(4) + \",\" + vi.isJoyButtonPushing(4, 0);",
       u"2,true"},
      {u"vi.resetJoyButtonPushed(4, 0); return vi.getJoyButtonPushed(4, 0) + \",\" + vi.isJoyButtonPushing(4);",
       u"0,true"},
      // Out of the table (compared unsigned): 0.
      {u"vi.pressInputEvent(ev(2, 9, 35)); return \"\" + vi.getJoyButtonPushed(35, 9) + vi.getJoyButtonPushed(36, 0) + "
       u"vi.getJoyButtonPushed(4, 10) + vi.getJoyButtonPushed(-1, 0) + vi.getJoyButtonPushed(4, -1);",
       u"10000"},
      {u"vi.resetAllJoyButtonPushed(); return vi.getJoyButtonPushed(35, 9) + \",\" + vi.isJoyButtonPushing(4);",
       u"0,false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(With(c.text).c_str()), c.result);
}

// addCommand takes the ID, nParam, nCode, priority and the overwritable flag. The second
// overwritable command with the same ID replaces the first, so one read gives -3 and 4 and the
// next finds nothing. strID is the part after the last separator, slash or backslash. Higher
// priorities come out first, and equal ones in the order they were added. A null target still
// removes the command it would have received.
TEST_F(VirtualInputTest, CommandsByPriorityAndOverwriting) {
  const ScriptCase cases[] = {
      {u"vi.addCommand(\"a/b\\\\save\", 1, 2, 0, true); vi.addCommand(\"a/b\\\\save\", -3, 4, 0, true); "
       u"var c = new VirtualInput.Command(); var got = vi.getCommand(c); "
       u"return got + \",\" + c.strFullID + \",\" + c.strID + \",\" + c.nParam + \",\" + c.nCode + \",\" + "
       u"c.fOverwritable + \",\" + vi.getCommand(c);",
       u"true,a/b\\save,save,-3,4,true,false"},
      {u"vi.addCommand(\"first\"); vi.addCommand(\"second\"); vi.addCommand(\"urgent\", 0, 0, 5); "
       u"vi.addCommand(\"low\", 0, 0, -5); var c = new VirtualInput.Command(); var s = \"\"; "
       u"while (vi.getCommand(c)) { s += c.strID + c.nPriority + \";\"; } return s;",
       u"urgent5;first0;second0;low-5;"},
      {u"vi.addCommand(\"x\"); var n = vi.getCommand(null); vi.addCommand(\"y\"); vi.flushCommandQueue(); "
       u"return n + \",\" + vi.getCommand(new VirtualInput.Command());",
       u"true,false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// An entry that maps an event to itself leaves no filter, so the lookup gives null. 1048603 is
// vkeyContextShift (1048576) plus key 27: without an entry of its own it finds the one for 27, and
// once added its own entry is preferred. The chain case empties the maps first, so those earlier
// entries cannot take part.
TEST_F(VirtualInputTest, FiltersAndInputMaps) {
  const ScriptCase cases[] = {
      {u"vi.addFilter(ev(0, 0, 5), ev(0, 0, 5)); return text(vi.getFilterAs(ev(0, 0, 5)));", u"null"},
      {u"vi.addFilter(ev(0, 0, 5), ev(1, 0, 1)); return text(vi.getFilterAs(ev(0, 0, 5)));", u"1/0/1/"},
      {u"vi.removeFilter(ev(0, 0, 5)); return text(vi.getFilterAs(ev(0, 0, 5)));", u"null"},
      // Context bits fall back to the bare key; an exact entry wins.
      {u"vi.addInputMap(ev(0, 0, 27), ev(2, 0, 4)); return text(vi.getInputMapAs(ev(0, 0, 1048603)));", u"2/0/4/"},
      {u"vi.addInputMap(ev(0, 0, 1048603), ev(2, 0, 5)); return text(vi.getInputMapAs(ev(0, 0, 1048603)));", u"2/0/5/"},
      // Chains: a -> b, b -> c gives c.
      {u"vi.removeAllInputMap(); vi.addInputMap(ev(0, 0, 1), ev(0, 0, 2)); vi.addInputMap(ev(0, 0, 2), ev(0, 0, 3)); "
       u"return text(vi.getInputMapAs(ev(0, 0, 1)));",
       u"0/0/3/"},
      {u"vi.removeAllFilter(); return text(vi.getFilterAs(null));", u"null"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(With(c.text).c_str()), c.result);
}

// The vector is filled with 1 to 4 beforehand, so the zeros show that a failed read still writes
// all four components. Floats print with a trailing dot, hence "0.0.0.0.".
TEST_F(VirtualInputTest, AnalogPositionsNeedFourFloats) {
  const ScriptCase cases[] = {
      {u"var v = new Vector3D4(1, 2, 3); v.w = 4; var r = vi.getAnalogJoyPosition(v, 3); "
       u"return r + \",\" + v.x + v.y + v.z + v.w;",
       u"false,0.0.0.0."},
      {u"return vi.getAnalogJoyPosition(null);", u"!Vector4D 引数の有効配列長が不足しています"},
      // A Vector3D4 view of the 12 bytes of a Vector3D.
      {u"return vi.getAnalogJoyPosition(shortVector);", u"!Vector4D 引数の有効配列長が不足しています"},
  };
  auto* vectorClass = Kavren::AsStructureClass(vm->FindClass(u"Vector3D4"));
  ASSERT_NE(vectorClass, nullptr);
  auto* buffer = new Kavren::KSArrayBuffer(ctx->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  // 12 bytes hold three floats of four bytes, one short of x, y, z and w. The call must refuse
  // this view by its real length, since its class alone promises four.
  ASSERT_TRUE(buffer->Allocate(12));
  // The view has to be a machine member before the cases run, because the script finds it by name.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"shortVector", ctx->NewStructuredPointer(vectorClass, buffer, 0, -1)));
  ExpectResults(cases, RowCount(cases));
}

TEST_F(VirtualInputTest, FilterFilesByPathAndByStreamGiveOneTable) {
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // script opens it. The third entry maps key 9 to itself and must therefore read back as null.
  std::ofstream(dir.Path() + "/f.xml")
      << "<?xml version=\"1.0\"?><filter>"
         "<key_assign><input device=\"keyboard\" key=\"code:27\"/><output device=\"joystick\" key=\"button:2\"/>"
         "</key_assign>"
         "<key_assign><input device=\"mouse\" key=\"code:1\"/><output device=\"command\" command=\"fire\"/>"
         "</key_assign>"
         "<key_assign><input device=\"keyboard\" key=\"code:9\"/><output device=\"keyboard\" key=\"code:9\"/>"
         "</key_assign></filter>";
  // Cut off inside a tag, so parsing has to fail.
  std::ofstream(dir.Path() + "/bad.xml") << "<filter><key_assign";
  // A second object keeps the table read from the stream apart from the one loaded by path; with
  // one object the second load would hide a failure of the first.
  ASSERT_TRUE(Keep(u"other", u"return new VirtualInput();"));
  const std::string probe = std::string(
      "var a = text(vi.getFilterAs(ev(0, 0, 27))) + \";\" + text(vi.getFilterAs(ev(1, 0, 1))) + \";\" + "
      "text(vi.getFilterAs(ev(0, 0, 9))); "
      "var b = text(other.getFilterAs(ev(0, 0, 27))) + \";\" + text(other.getFilterAs(ev(1, 0, 1))) + "
      "\";\" + text(other.getFilterAs(ev(0, 0, 9))); ");
  // Narrowing each char16_t to char is lossless only while kHelpers stays plain ASCII.
  const std::string helpers(kHelpers, kHelpers + std::char_traits<char16_t>::length(kHelpers));
  EXPECT_EQ(RunIn(helpers + "return vi.loadPrefilter(\"$/f.xml\") + \",\" + "
                            "other.readPrefilter(new InputStream(\"$/f.xml\"));"),
            u"true,true");
  // Comparing a with b shows both routes agree, and printing a shows the table is also right.
  // Devices keyboard, mouse, joystick and command read back as types 0, 1, 2 and 3, and "button:2"
  // as code 6.
  EXPECT_EQ(RunIn(helpers + probe + "return (a == b) + \",\" + a;"), u"true,2/0/6/;3/0/0/fire;null");
  // The post filters are the input maps.
  EXPECT_EQ(RunIn(helpers + "vi.loadPostfilter(\"$/f.xml\"); return text(vi.getInputMapAs(ev(0, 0, 27)));"), u"2/0/6/");
  // Unreadable files and streams: false, the table as it was.
  EXPECT_EQ(RunIn(helpers + "return vi.loadPrefilter(\"$/missing.xml\") + \",\" + vi.loadPrefilter(\"$/bad.xml\") + "
                            "\",\" + text(vi.getFilterAs(ev(0, 0, 27)));"),
            u"false,false,2/0/6/");
  EXPECT_EQ(RunIn(helpers + "return other.readPostfilter(null);"), u"false");
}

// A filter stream closed by another script thread while "readPrefilter"
// reads it: the read holds the stream's file for its length (no freed
// file is read, ASan) and answers true or false.
TEST_F(VirtualInputTest, AFilterStreamClosedWhileItIsRead) {
  {
    // The inner block closes the file, and so flushes it, before the first round reads it.
    std::ofstream f(dir.Path() + "/big.xml");
    f << "<?xml version=\"1.0\"?><filter>";
    // Only 200 different keys occur, so later entries repeat earlier ones; the 4000 entries are
    // there for the length of the read, which must still be going when the other thread closes the
    // stream.
    for (int i = 0; i < 4000; ++i)
      f << "<key_assign><input device=\"keyboard\" key=\"code:" << (i % 200)
        << "\"/><output device=\"joystick\" key=\"button:2\"/></key_assign>";
    f << "</filter>";
  }
  // Whether the close falls before, during or after the read depends on scheduling, so the test
  // runs several rounds and accepts either answer. The join inside the script ends the thread
  // before the next round.
  for (int round = 0; round < 3; ++round) {
    const std::u16string result =
        RunIn("class C implements Runnable { var s; function run() { Thread.sleep(1); s.close(); } } "
              "var s = new InputStream(\"$/big.xml\"); var c = new C(); c.s = s; var t = new Thread(c); t.start(); "
              "var r = vi.readPrefilter(s); t.join(); return r == true || r == false;");
    EXPECT_EQ(result, u"true") << round;
  }
}

// Counts the timers on each sprite: an attached input shows as one timer on its window, and
// attaching to another window takes it off the previous one.
TEST_F(VirtualInputTest, AttachingAgainLeavesOneTimer) {
  ASSERT_TRUE(Keep(u"w1", u"return new WindowSprite();"));
  ASSERT_TRUE(Keep(u"w2", u"return new WindowSprite();"));
  MirelGL::MGLSprite* first = SpriteOf(u"w1");
  MirelGL::MGLSprite* second = SpriteOf(u"w2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Attaching twice to w1 and then to w2 must leave nothing on w1, so the repeat may not add a
  // second timer that the move would miss.
  Run(u"vi.attachPostListenerToWindow(w1); vi.attachPostListenerToWindow(w1); vi.attachPostListenerToWindow(w2);");
  EXPECT_EQ(first->GetTimerCount(), 0u);
  EXPECT_EQ(second->GetTimerCount(), 1u);
  // One detach undoes two attaches to w2. Null and a plain Sprite then attach nowhere; the result
  // of this script is not checked, only the counts.
  Run(u"vi.attachPostListenerToWindow(w2); vi.detachPostListenerToWindow(w2); vi.attachPostListenerToWindow(null); "
      u"vi.attachPostListenerToWindow(new Sprite());");
  EXPECT_EQ(second->GetTimerCount(), 0u);
  EXPECT_EQ(first->GetTimerCount(), 0u);
  // Attaching still works after the refused arguments, and the returned 0 shows that the call
  // raised nothing.
  EXPECT_EQ(Run(u"vi.attachPostListenerToWindow(w1); return 0;"), u"0");
  EXPECT_EQ(first->GetTimerCount(), 1u);
  Run(u"vi.detachPostListenerToWindow(w1);");
  EXPECT_EQ(first->GetTimerCount(), 0u);
}

}  // namespace
