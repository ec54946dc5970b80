// "Dialog" from script on the windowed UI's offscreen driver: a dialog of
// a text, a number edit, a check box and two buttons shown by doModal on a
// script thread of its own while the test drives the box; the message box
// through a scripted front end; release during the modal run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../sprite/sprite_test_support.h"
#include "platform/message_box.h"
#include "tests/system/dialog_support.h"

namespace ks_dialog_class_test {

using dialog_test::Eventually;
using dialog_test::Idle;
using dialog_test::WaitWindow;

constexpr char16_t kDialogClass[] =
    u"class TestDialog extends Dialog { var inits = 0; var keep = true; var pressed = 0; "
    u"function onInitDialog() { inits++; } boolean onCancel() { return keep; } "
    u"boolean onItemCallback(Dialog.ElementInfo item, int code) { pressed++; return false; } } "
    u"function make(caption) { var d = new TestDialog(); Dialog.ElementInfo[] a = new Dialog.ElementInfo[](); "
    u"a.add(new Dialog.ElementInfo(\"t\", Dialog.itemText, Dialog.flagEndOfLine, 0, 0, \"text\")); "
    u"a.add(new Dialog.ElementInfo(\"e\", Dialog.itemEdit, Dialog.flagEndOfLine, Dialog.editboxStyleNumber, 60, \"7\")); "
    u"a.add(new Dialog.ElementInfo(\"c\", Dialog.itemCheck, Dialog.flagEndOfLine, 0, 0, \"check\")); "
    u"a.add(new Dialog.ElementInfo(\"ok\", Dialog.itemButton, Dialog.flagPositiveButton, 0, 0, \"OK\")); "
    u"a.add(new Dialog.ElementInfo(\"no\", Dialog.itemButton, Dialog.flagNegativeButton, 0, 0, \"Cancel\")); "
    u"d.setCustomItems(a); d.setCaption(caption); return d; } ";

class DialogClassTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    ASSERT_TRUE(platform::StartWindowedUi("offscreen"));
    SpriteMachineTest::SetUp();
  }
  void TearDown() override {
    SpriteMachineTest::TearDown();
    platform::StopWindowedUi();
  }
  // Runs the text on a thread and context of its own.
  struct ScriptThread {
    ScriptThread(Kavren::KSVirtualMachine* vm, const char16_t* text)
        : thread([this, vm, text] {
            Kavren::KSContext context(vm, nullptr);
            result = kavren_test::RunScript(&context, text);
            done = true;
          }) {}
    ~ScriptThread() { thread.join(); }
    std::u16string result;
    std::atomic<bool> done{false};
    std::thread thread;
  };
};

TEST_F(DialogClassTest, RecordsAndConstants) {
  const kavren_test::ScriptCase cases[] = {
      {u"var e = new Dialog.ElementInfo(\"ok\", Dialog.itemButton, Dialog.flagPositiveButton); "
       u"return e.strID + \",\" + e.type + \",\" + e.nFlags + \",\" + e.strText.length() + \",\" + e.nValue;",
       u"ok,3,256,0,0"},
      {u"var e = new Dialog.ElementInfo(); return e.strID.length() + \",\" + e.maxRange;", u"0,0"},
      {u"return \"\" + Dialog.flagNeutralButton + \",\" + Dialog.msgboxResultUser + \",\" + Dialog.itemDropDownList + "
       u"\",\" + Dialog.flagArrangeCol4;",
       u"768,7,9,32768"},
      // Not shown: values are the elements', enabling does nothing.
      {u"var d = new Dialog(); Dialog.ElementInfo[] a = new Dialog.ElementInfo[](); "
       u"a.add(new Dialog.ElementInfo(\"e\", Dialog.itemEdit, 0, 0, 0, \"42\")); d.setCustomItems(a); "
       u"d.enableItemAs(\"e\", false); d.setItemStringAs(\"e\", \"43\"); "
       u"return d.getInputIntegerAs(\"e\") + \",\" + d.getInputStringAs(\"e\") + \",\" + d.getInputIntegerAs(\"x\");",
       u"43,43,0"},
  };
  ExpectResults(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(DialogClassTest, ModalRunEventsAndEndCode) {
  ASSERT_TRUE(Keep(u"gd", (std::u16string(kDialogClass) + u"return make(\"Script dialog\");").c_str()));
  ScriptThread modal(vm, u"return gd.doModal();");
  platform::UiWindowInfo w = WaitWindow("Script dialog");
  Idle(w.id);
  // While shown: a second modal run shows nothing.
  EXPECT_EQ(Run(u"return gd.doModal();"), u"-1");
  EXPECT_EQ(Run(u"gd.setItemStringAs(\"e\", \"42\"); return gd.getInputStringAs(\"e\") + \",\" + "
                u"gd.getInputIntegerAs(\"e\") + \",\" + gd.inits;"),
            u"42,42,1");
  // An onCancel answering true keeps the box open.
  platform::SendUiClose(w.id);
  Idle(w.id);
  EXPECT_FALSE(modal.done);
  Run(u"gd.endDialog(5); return 0;");
  ASSERT_TRUE(Eventually("doModal to return", [&] { return modal.done.load(); }));
  EXPECT_EQ(modal.result, u"5");
  EXPECT_EQ(Run(u"return gd.inits + \",\" + gd.getInputIntegerAs(\"e\");"), u"1,42");
  Forget(u"gd");
}

TEST_F(DialogClassTest, ReleasedWhileShown) {
  ASSERT_TRUE(Keep(u"gd", (std::u16string(kDialogClass) + u"return make(\"Released dialog\");").c_str()));
  ScriptThread modal(vm, u"function run() { var d = gd; return d.doModal(); } return run();");
  platform::UiWindowInfo w = WaitWindow("Released dialog");
  Idle(w.id);
  Forget(u"gd");
  // The box and its events still work; closing it ends the run.
  platform::SendUiClose(w.id);  // onCancel keeps it
  Idle(w.id);
  EXPECT_FALSE(modal.done);
  platform::SendUiKey(w.id, platform::UiKey::Escape);
  Idle(w.id);
  EXPECT_FALSE(modal.done);
  ASSERT_TRUE(Eventually("the window", [&] { return !dialog_test::Current(w.id).buttons.empty(); }));
  dialog_test::ClickAt(dialog_test::Current(w.id), dialog_test::ButtonRect(dialog_test::Current(w.id), 104));
  ASSERT_TRUE(Eventually("doModal to return", [&] { return modal.done.load(); }));
  EXPECT_EQ(modal.result, u"1");
}

int PressSecond(void*, const char*, const char*, uint32_t type, void* context) {
  // The front end speaks the window system's codes: a Yes/No box (4 in the
  // low bits) answered No (7), anything else OK (1).
  static_cast<std::atomic<uint32_t>*>(context)->store(type & 0xF);
  return (type & 0xF) == 4 ? 7 : 1;
}

TEST_F(DialogClassTest, MessageBoxThroughTheFrontEnd) {
  std::atomic<uint32_t> type{99};
  platform::SetMessageBoxHandler(&PressSecond, &type);
  EXPECT_EQ(Run(u"return Dialog.messageBox(\"q\", \"c\", Dialog.msgboxStyleYesNo);"), u"3");
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(Run(u"return Dialog.messageBox(\"q\");"), u"0");
  EXPECT_EQ(type, 0u);
  platform::SetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace

namespace ks_dialog_class_test {

// New items while the box is shown, from the script thread and from the
// box's own event: the shown box keeps the items it was made of (the
// event's element would be freed under the box that reports it).
TEST_F(DialogClassTest, ItemsReplacedWhileShown) {
  ASSERT_TRUE(Keep(u"gd", (std::u16string(kDialogClass) +
                           u"class Swapping extends TestDialog { boolean onItemCallback(Dialog.ElementInfo item, int code) "
                           u"{ pressed++; Dialog.ElementInfo[] b = new Dialog.ElementInfo[](); "
                           u"b.add(new Dialog.ElementInfo(\"x\", Dialog.itemText, 0, 0, 0, \"x\")); setCustomItems(b); "
                           u"return false; } } "
                           u"var d = new Swapping(); Dialog.ElementInfo[] a = new Dialog.ElementInfo[](); "
                           u"a.add(new Dialog.ElementInfo(\"e\", Dialog.itemEdit, Dialog.flagEndOfLine, 0, 60, \"7\")); "
                           u"a.add(new Dialog.ElementInfo(\"no\", Dialog.itemButton, Dialog.flagNegativeButton, 0, 0, "
                           u"\"Cancel\")); d.setCustomItems(a); d.setCaption(\"Swapped dialog\"); return d;")
                              .c_str()));
  ScriptThread modal(vm, u"return gd.doModal();");
  platform::UiWindowInfo w = WaitWindow("Swapped dialog");
  Idle(w.id);
  Run(u"Dialog.ElementInfo[] b = new Dialog.ElementInfo[](); "
      u"b.add(new Dialog.ElementInfo(\"y\", Dialog.itemText, 0, 0, 0, \"y\")); gd.setCustomItems(b); return 0;");
  EXPECT_EQ(Run(u"gd.setItemStringAs(\"e\", \"9\"); return gd.getInputStringAs(\"e\");"), u"9");
  ASSERT_TRUE(Eventually("the window", [&] { return !dialog_test::Current(w.id).buttons.empty(); }));
  dialog_test::ClickAt(dialog_test::Current(w.id), dialog_test::ButtonRect(dialog_test::Current(w.id), 101));
  ASSERT_TRUE(Eventually("doModal to return", [&] { return modal.done.load(); }));
  EXPECT_EQ(modal.result, u"1");
  EXPECT_EQ(Run(u"return gd.pressed;"), u"1");
  Forget(u"gd");
}

}  // namespace
