// Dialogs built like the patch program's two (the main dialog and its
// version box), and a runner that shows one on its own thread while the
// test acts as the user.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/message_box.h"
#include "platform/png_image.h"
#include "platform/windowed_ui.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/utf8.h"

namespace sample {

// Builds two dialogs from templates that still hold %APP% and %VER%, and puts the real texts in
// when OnInitDialog runs. PatchBox opens VersionBox from its system menu; its OK button runs the
// test's hook or, without one, shows a message box and ends the dialog. ModalRunner keeps the
// blocking call on a second thread while the test thread acts as the user, so the counters and
// results that both sides use are atomic.
inline platform::DialogTemplate PatchTemplate() {
  platform::DialogTemplate t;
  t.resourceId = 102;
  t.caption = "%APP%";
  t.fontFace = "ＭＳ Ｐゴシック";
  t.fontPoints = 10;
  t.width = 212;
  t.height = 87;
  t.appWindow = true;
  t.controls = {
      {1, platform::ControlKind::DefaultPushButton, "開始", 66, 66, 50, 14},
      {2, platform::ControlKind::PushButton, "終了", 119, 66, 50, 14},
      {1001, platform::ControlKind::StaticText, "開始ボタンを押すと「%APP%」修正プログラムを適用します。", 17, 29, 181,
       25},
      {1000, platform::ControlKind::GroupBox, "%APP% - 修正プログラム %VER%", 7, 14, 198, 46},
  };
  return t;
}

// Ids 1002 and 1003 must stay the ones that VersionBox::OnInitDialog fills in, since their texts
// here are placeholders.
inline platform::DialogTemplate VersionTemplate() {
  platform::DialogTemplate t;
  t.resourceId = 100;
  t.caption = "パッチのﾊﾞｰｼﾞｮﾝ情報";
  t.fontFace = "ＭＳ Ｐゴシック";
  t.fontPoints = 9;
  t.width = 235;
  t.height = 55;
  t.controls = {
      {-1, platform::ControlKind::Icon, "", 10, 10, 20, 20},
      {1002, platform::ControlKind::StaticTextNoPrefix, "%APP% version %VER%", 40, 10, 137, 8},
      {1003, platform::ControlKind::StaticText, "notice", 40, 25, 119, 8},
      {1, platform::ControlKind::DefaultPushButton, "OK", 178, 7, 50, 14},
  };
  return t;
}

inline const platform::DialogIcon* PatchIcon() {
  // Loaded on the first call and kept until the program ends, so the returned pointer outlives the
  // dialogs. An icon whose width is zero after loading counts as none and gives null.
  static platform::DialogIcon icon = [] {
    platform::DialogIcon i;
    platform::LoadPngIcon(std::string(test_support::kSourceDir) + "/patch/res/patch_icon.png", &i);
    return i;
  }();
  return icon.width ? &icon : nullptr;
}

constexpr const char* kNotice = "適用前にゲームを終了してください。";

class VersionBox : public platform::Dialog {
 public:
  explicit VersionBox(platform::Dialog* owner) : Dialog(VersionTemplate(), owner) {}
  bool OnInitDialog() override {
    SetIcon(PatchIcon());
    SetCaption("ザルヴェンパッチのバージョン");
    SetItemText(1002, "ザルヴェン version 1.01");
    SetItemText(1003, kNotice);
    return true;
  }
};

class PatchBox : public platform::Dialog {
 public:
  PatchBox() : Dialog(PatchTemplate()) {}
  bool OnInitDialog() override {
    AppendSystemMenuSeparator();
    AppendSystemMenuEntry(16, "ザルヴェンパッチのバージョン");
    SetIcon(PatchIcon());
    SetCaption("ザルヴェン");
    SetItemText(1000, "ザルヴェン - 修正プログラム 1.01");
    std::string text = GetItemText(1001);
    // Each pass replaces the five bytes of one %APP% and searches again from the start; the loop
    // ends because the new word does not contain %APP%.
    size_t at;
    while ((at = text.find("%APP%")) != std::string::npos) text.replace(at, 5, "ザルヴェン");
    SetItemText(1001, text.c_str());
    return true;
  }
  void OnOK() override {
    // Counted before anything else, so a test can see that OK arrived while the message box is
    // still open.
    ++okCount;
    // With a hook set, neither the message box nor EndDialog below runs, so the hook has to end
    // the dialog itself.
    if (onOK) {
      onOK(*this);
      return;
    }
    MessageBox("パッチを適用しました。", "patch", platform::MB_OK | platform::MB_ICONINFORMATION);
    EndDialog(1);
  }
  void OnSysCommand(uint32_t id) override {
    sysCommands.push_back(id);
    // Windows reserves the low four bits of a system command, so they are masked off: 0x13 becomes
    // 0x10, which is 16, the entry added in OnInitDialog. Ids of further entries have to be
    // multiples of 16.
    if ((id & 0xFFF0) == 16) {
      VersionBox box(this);
      // Blocks until the version box closes, so versionResult stays -1 while it is open.
      versionResult = box.DoModal();
    }
  }

  std::function<void(PatchBox&)> onOK;  // replaces the patch work when set
  std::atomic<int> okCount{0};
  // Grows on the dialog's thread without a lock, so read it once that thread is done with it.
  std::vector<uint32_t> sysCommands;
  std::atomic<int> versionResult{-1};
};

// Runs work (a DoModal or a MessageBox) on its own thread. If the test
// leaves while it still runs, the windowed UI is stopped, which closes every
// window and so ends the work.
class ModalRunner {
 public:
  explicit ModalRunner(std::function<int()> work)
      : m_thread([this, work] {
          // The result is stored before the flag, so whoever sees m_done true also reads the final
          // result.
          m_result = work();
          m_done = true;
        }) {}
  ~ModalRunner() {
    // A dialog that nobody closes would keep the join below waiting for ever.
    if (!m_done) platform::StopWindowedUi();
    m_thread.join();
  }
  // Waits up to timeoutMs for the work to end.
  ::testing::AssertionResult Finish(uint32_t timeoutMs) {
    return test_support::Eventually("the dialog or message box to return", [this] { return m_done.load(); },
                                    timeoutMs);
  }
  // Gives 0 until the work has ended, so call it after Finish has succeeded.
  int Result() const { return m_result; }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<int> m_result{0};
  // Stays the last member: the thread starts as soon as it is constructed and writes the two
  // above, which must exist by then.
  std::thread m_thread;
};

constexpr uint32_t kTimeoutMs = test_support::kWaitTimeoutMs;
using test_support::Eventually;

inline std::string PatchTitle() { return U8(u8"ザルヴェン"); }
inline std::string VersionTitle() { return U8(u8"ザルヴェンパッチのバージョン"); }

}  // namespace sample
