// The folder and file choosers in windows (SDL's offscreen driver), driven
// by scripted input, and the filter text of the file dialogs.
#include "system/s_shell_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/font.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/system/dialog_support.h"


namespace s_shell_dialogs_test {
using MSystem::BrowseDirectoryDialog;
using MSystem::BrowseOpenFileDialog;
using MSystem::BrowseSaveFileDialog;
using MSystem::BuildFileFilter;
using MSystem::SString;
using platform::UiKey;
using platform::UiWindowInfo;
using namespace dialog_test;

constexpr int kList = 1102, kName = 1104, kType = 1106, kFolderText = 1101;

TEST(BuildFileFilterTest, PairsPatternsAndEnds) {
  struct Case {
    std::vector<const char16_t*> list;  // empty: a null list
    bool null;                          // expect no filter
    std::string expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {{u"Images", u"bmp;png", nullptr}, false, "Images\0*.bmp;*.png\0\0"s},
      {{}, false, "all files\0*.*\0\0"s},
      {{u"None", u"", nullptr}, false, "None\0*.\0\0"s},
      {{u"Trail", u"txt;", nullptr}, false, "Trail\0*.txt;*.\0\0"s},
      {{u"A", u"a", u"B", u"b;c", nullptr}, false, "A\0*.a\0B\0*.b;*.c\0\0"s},
      {{nullptr}, true, ""},
      {{u"画像", u"bmp", nullptr}, false, "画像\0*.bmp\0\0"s},  // Shift-JIS, as the literal is compiled
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    const char* text = BuildFileFilter(out, c.list.empty() ? nullptr : c.list.data());
    if (c.null) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(text, out.c_str());
  }
}

class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartWindowedUi("offscreen"));
    std::filesystem::create_directories(Native(u8"sub"));
    std::filesystem::create_directories(Native(u8"日本語フォルダ"));
    for (const char8_t* name : {u8"a.txt", u8"b.png", u8"c.bmp", u8"noext", u8"sub/inner.txt", u8"日本語フォルダ/データ𠮷.txt"})
      std::ofstream(Native(name)) << "x";
  }
  void TearDown() override { platform::StopWindowedUi(); }

  std::string Native(const char8_t* relative) const {
    return m_dir.Path() + "/" + std::string(reinterpret_cast<const char*>(relative));
  }
  std::u16string Folder() const { return platform::Utf8ToUtf16(m_dir.Path().c_str()); }

  static std::vector<std::u16string> Listed(uint32_t id) {
    const UiWindowInfo w = Current(id);
    const platform::FormItem* list = w.Control(kList);
    return list ? list->list : std::vector<std::u16string>{};
  }
  static ::testing::AssertionResult Lists(uint32_t id, const std::vector<std::u16string>& expected) {
    return Eventually("the listing", [&] { return Listed(id) == expected; });
  }
  // Clicks a list entry by its index.
  static void PickEntry(const UiWindowInfo& w, int index) {
    const platform::FormItem* list = w.Control(kList);
    ASSERT_NE(list, nullptr);
    const int entry = platform::Font::GetPixels("MS UI Gothic", 14)->Metrics().height + 2;
    Idle(w.id);
    platform::SendUiClick(w.id, list->rect.x + 20, list->rect.y + 2 + entry * index + entry / 2);
  }
  static void TypeName(const UiWindowInfo& w, const std::string& utf8) {
    const platform::FormItem* edit = w.Control(kName);
    ASSERT_NE(edit, nullptr);
    ClickAt(w, edit->rect);
    Idle(w.id);
    platform::SendUiText(w.id, utf8);
  }

  TempDir m_dir;
};

TEST_F(ChooserTest, OpenShowsTheFolderFiltersAndEntersSubfolders) {
  const char16_t* filters[] = {u"Images", u"bmp;png", u"Text", u"txt", nullptr};
  SString result(u"untouched");
  Background<int32_t> run([&] { return BrowseOpenFileDialog(result, nullptr, Folder().c_str(), filters, nullptr); });
  UiWindowInfo w = WaitWindow(U8(u8"ファイルを開く"));
  EXPECT_EQ(w.focusId, kName);
  ASSERT_NE(w.Control(kType), nullptr);
  EXPECT_EQ(w.Control(kType)->list, (std::vector<std::u16string>{u"Images", u"Text"}));
  ASSERT_TRUE(Lists(w.id, {u"..", u"[sub]", u"[日本語フォルダ]", u"b.png", u"c.bmp"}));
  bool folderShown = false;
  for (const auto& [id, text] : Current(w.id).textsUtf8) folderShown |= id == kFolderText && text == m_dir.Path();
  EXPECT_TRUE(folderShown);

  // The second filter lists the text files.
  ClickAt(w, w.Control(kType)->rect);
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Down);
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(Lists(w.id, {u"..", u"[sub]", u"[日本語フォルダ]", u"a.txt"}));

  // Into "sub": select it, and Open enters it.
  PickEntry(w, 1);
  Idle(w.id);
  ClickAt(w, ButtonRect(w, 1));
  ASSERT_TRUE(Lists(w.id, {u"..", u"inner.txt"}));
  PickEntry(w, 1);  // puts the name in the field
  ASSERT_TRUE(Eventually("the name", [&] {
    const UiWindowInfo now = Current(w.id);
    return now.Control(kName) && now.Control(kName)->text == u"inner.txt";
  }));
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(std::u16string(result.GetString()), Folder() + u"/sub/inner.txt");
}

TEST_F(ChooserTest, JapanesePathSurvivesAndMissingFilesAreRefused) {
  SString result;
  Background<int32_t> run([&] { return BrowseOpenFileDialog(result, u"", Folder().c_str(), nullptr, nullptr); });
  UiWindowInfo w = WaitWindow("");  // an empty title stays empty
  ASSERT_TRUE(Lists(w.id, {u"..", u"[sub]", u"[日本語フォルダ]", u"a.txt", u"b.png", u"c.bmp", u"noext"}));
  TypeName(w, "missing.txt");
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  UiWindowInfo box;
  ASSERT_TRUE(Eventually("the not-found box", [&] {
    for (const UiWindowInfo& x : platform::UiWindows())
      if (x.isMessageBox) {
        box = x;
        return x.paintCount > 0;
      }
    return false;
  }));
  platform::SendUiKey(box.id, UiKey::Enter);
  EXPECT_TRUE(Eventually("the box gone", [&] { return platform::UiWindows().size() == 1; }));
  EXPECT_FALSE(run.Done());
  // The name typed in full, through a folder outside Shift-JIS's reach.
  UiWindowInfo now = Current(w.id);
  const platform::FormItem* edit = now.Control(kName);
  ASSERT_NE(edit, nullptr);
  ClickAt(now, edit->rect);
  for (int i = 0; i < 11; ++i) platform::SendUiKey(w.id, UiKey::Backspace);
  platform::SendUiText(w.id, U8(u8"日本語フォルダ/データ𠮷.txt"));
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(std::u16string(result.GetString()), Folder() + u"/日本語フォルダ/データ\U00020BB7.txt");
}

// Without a start folder the chooser opens the current one, whatever its
// name: one outside Shift-JIS too.
TEST_F(ChooserTest, StartsInTheCurrentFolderUnderItsRealName) {
  const std::string folder = Native(u8"cur\U0001F600");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/f.txt") << "x";
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  SString result(u"untouched");
  {
    Background<int32_t> run([&] { return BrowseOpenFileDialog(result, u"here", nullptr, nullptr, nullptr); });
    UiWindowInfo w = WaitWindow("here");
    EXPECT_TRUE(Lists(w.id, {u"..", u"f.txt"}));
    platform::SendUiClose(w.id);
    EXPECT_TRUE(run.Finish());
    EXPECT_EQ(run.Result(), 1);
  }
  std::filesystem::current_path(cwd);
}

TEST_F(ChooserTest, SaveAsksBeforeOverwriting) {
  SString result(u"untouched");
  Background<int32_t> run([&] { return BrowseSaveFileDialog(result, nullptr, Folder().c_str(), nullptr, nullptr); });
  const std::string title = U8(u8"ファイルを保存");
  UiWindowInfo w = WaitWindow(title);
  TypeName(w, "a.txt");
  struct Answer {
    UiKey key;
    bool ends;
  };
  // Esc (いいえ) keeps the dialog; Enter on はい takes the name.
  for (Answer a : {Answer{UiKey::Escape, false}, Answer{UiKey::Enter, true}}) {
    Idle(w.id);
    platform::SendUiKey(w.id, UiKey::Enter);
    UiWindowInfo box;
    ASSERT_TRUE(Eventually("the overwrite question", [&] {
      for (const UiWindowInfo& x : platform::UiWindows())
        if (x.isMessageBox && x.paintCount > 0) {
          box = x;
          return true;
        }
      return false;
    }));
    EXPECT_EQ(box.titleUtf8, title);
    ASSERT_EQ(box.buttons.size(), 2u);  // はい, いいえ
    platform::SendUiKey(box.id, a.key == UiKey::Escape ? UiKey::Tab : UiKey::Enter);
    if (a.key == UiKey::Escape) {
      Idle(box.id);
      platform::SendUiKey(box.id, UiKey::Enter);  // いいえ has the focus now
    }
    EXPECT_TRUE(Eventually("the question gone", [&] {
      for (const UiWindowInfo& x : platform::UiWindows())
        if (x.isMessageBox) return false;
      return true;
    }));
    if (!a.ends) {
      Idle(w.id);
      EXPECT_FALSE(run.Done());
    }
  }
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(std::u16string(result.GetString()), Folder() + u"/a.txt");

  // A new name needs no question.
  Background<int32_t> again([&] { return BrowseSaveFileDialog(result, nullptr, Folder().c_str(), nullptr, nullptr); });
  w = WaitWindow(title);
  TypeName(w, U8(u8"新規.txt"));
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(again.Finish());
  EXPECT_EQ(std::u16string(result.GetString()), Folder() + u"/新規.txt");
}

TEST_F(ChooserTest, LongPathsComeBackWhole) {
  // Deeper than the 1,024 bytes a fixed buffer would hold.
  std::u16string deep = Folder();
  for (int i = 0; i < 6; ++i) deep += u"/" + std::u16string(200, static_cast<char16_t>(u'a' + i));
  std::filesystem::create_directories(platform::Utf16ToUtf8(deep.c_str()));
  const std::u16string file = deep + u"/最後.txt";
  ASSERT_GT(platform::Utf16ToUtf8(file.c_str()).size(), 1024u);
  SString result;
  Background<int32_t> run([&] { return BrowseSaveFileDialog(result, u"long", Folder().c_str(), nullptr, nullptr); });
  UiWindowInfo w = WaitWindow("long");
  TypeName(w, platform::Utf16ToUtf8(file.c_str()));
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(std::u16string(result.GetString()), file);
}

TEST_F(ChooserTest, CancelLeavesTheResultAndFolderDialogPicksAFolder) {
  SString result(u"untouched");
  {
    Background<int32_t> run([&] { return BrowseDirectoryDialog(result, nullptr, Folder().c_str(), static_cast<MirelGL::MGLAbstractWindow*>(nullptr)); });
    UiWindowInfo w = WaitWindow(U8(u8"ディレクトリ選択"));
    ASSERT_TRUE(Lists(w.id, {u"..", u"[sub]", u"[日本語フォルダ]"}));  // folders only
    platform::SendUiClose(w.id);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Result(), 1);
    EXPECT_TRUE(result == u"untouched");
  }
  {
    Background<int32_t> run([&] { return BrowseOpenFileDialog(result, u"t", Folder().c_str(), nullptr, nullptr); });
    UiWindowInfo w = WaitWindow("t");
    ClickAt(w, ButtonRect(w, 2));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Result(), 1);
    EXPECT_TRUE(result == u"untouched");
  }
  // The handle form runs here, on the calling thread.
  std::thread picker([&] {
    UiWindowInfo w = WaitWindow("pick");
    PickEntry(w, 2);
    Idle(w.id);
    platform::SendUiKey(w.id, UiKey::Enter);
  });
  EXPECT_EQ(BrowseDirectoryDialog(result, u"pick", Folder().c_str(), static_cast<void*>(nullptr)), 0);
  picker.join();
  EXPECT_EQ(std::u16string(result.GetString()), Folder() + u"/日本語フォルダ");
}

TEST_F(ChooserTest, RunsOnTheOwnersThreadAtOnceOrThroughItsQueue) {
  OwnerWindow owner;
  ASSERT_NE(owner.Handle(), nullptr);
  owner.AddToWindowList();
  SString result;
  // Called on the owner's thread: the dialog runs here at once.
  std::thread canceller([] {
    UiWindowInfo w = WaitWindow("here");
    platform::SendUiKey(w.id, UiKey::Escape);
  });
  EXPECT_EQ(BrowseOpenFileDialog(result, u"here", Folder().c_str(), nullptr, nullptr), 1);
  canceller.join();
  EXPECT_TRUE(platform::IsWindowEnabled(owner.Handle()));

  // From another thread: posted to the owner's thread, which runs it from
  // its message loop while the caller waits.
  std::atomic<bool> sawDisabled{false};
  Background<int32_t> caller([&] { return BrowseDirectoryDialog(result, u"posted", Folder().c_str(), static_cast<MirelGL::MGLAbstractWindow*>(nullptr)); });
  std::thread chooser([&] {
    UiWindowInfo w = WaitWindow("posted");
    sawDisabled = !platform::IsWindowEnabled(owner.Handle());
    Idle(w.id);
    platform::SendUiKey(w.id, UiKey::Enter);  // the current folder
  });
  EXPECT_TRUE(test_support::PumpUntil([&] { return caller.Done(); }));
  chooser.join();
  ASSERT_TRUE(caller.Finish());
  EXPECT_EQ(caller.Result(), 0);
  EXPECT_TRUE(sawDisabled);
  EXPECT_EQ(std::u16string(result.GetString()), Folder());
}

}  // namespace
