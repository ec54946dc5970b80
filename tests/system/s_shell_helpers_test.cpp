// Shell, window and language helpers: programs run and are waited for,
// documents go to the desktop's opener, only our own windows are raised.
#include <gtest/gtest.h>

#include <filesystem>



#include <algorithm>
#include <fstream>

#include "platform/ui_thread.h"
#include "platform/window.h"
#include "system/s_shell_helpers.h"
#include "system/s_string.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace s_shell_helpers_test {

using MSystem::ShellResult;

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenShellFileTest, WaitsForAProgramAndTakesItsExitCode) {
  ShellResult r{7, 7};
  EXPECT_EQ(MSystem::OpenShellFile(u"-c \"exit 3\"", u"sh", nullptr, MSystem::kShellWaitEnd, &r), 0);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.exitCode, 3u);
}

TEST(OpenShellFileTest, FlagsOneAndSixteenReturnWithoutTheExitCode) {
  TempDir dir;
  ShellResult r;
  EXPECT_EQ(MSystem::OpenShellFile(u"-c true", u"sh", nullptr, MSystem::kShellWaitIdle | MSystem::kShellNoConsole,
                                   &r),
            0);
  EXPECT_EQ(r.status, MSystem::kShellStarted);
  EXPECT_EQ(r.exitCode, 0u);
}

TEST(OpenShellFileTest, AnExecutablePathRunsInTheGivenDirectory) {
  TempDir dir;
  std::string script = dir.Path() + "/run.sh";
  WriteScript(script, "pwd > out.txt\nexit 5\n");
  ShellResult r;
  MSystem::SString path(script.c_str()), folder(dir.Path().c_str());
  EXPECT_EQ(MSystem::OpenShellFile(path.GetString(), nullptr, folder.GetString(), MSystem::kShellWaitEnd, &r), 0);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.exitCode, 5u);
  EXPECT_NE(Slurp(dir.Path() + "/out.txt").find(dir.Path()), std::string::npos);
}

TEST(OpenShellFileTest, FailuresLeaveTheResultCleared) {
  TempDir dir;
  MSystem::SString missing((dir.Path() + "/missing.txt").c_str());
  ShellResult r{9, 9};
  EXPECT_EQ(MSystem::OpenShellFile(missing.GetString(), nullptr, nullptr, MSystem::kShellWaitEnd, &r), 1);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(MSystem::OpenShellFile(u"x", u"quillon-no-such-program", nullptr, 0, &r), 1);
  EXPECT_EQ(MSystem::OpenShellFile(nullptr, nullptr, nullptr, 0, &r), 1);
  EXPECT_EQ(r.status, 0u);
}

TEST(OpenShellFileTest, DocumentsAndUrlsGoToTheDesktopOpenerWithoutWaits) {
  TempDir dir;
  std::string log = dir.Path() + "/opened.log";
  // A stand-in opener that records what it was given and stays a while:
  // the caller must not wait for it, even with flag 2.
  WriteScript(dir.Path() + "/xdg-open", "echo \"$1\" >> " + log + "\nsleep 0.2\nexit 4\n");
  std::string document = dir.Path() + "/readme.txt";
  std::ofstream(document) << "text";
  ScopedEnv path("PATH", dir.Path() + ":" + std::getenv("PATH"));

  for (std::string target : {document, std::string("https://example.invalid/a b")}) {
    ShellResult r;
    MSystem::SString wide(target.c_str());
    EXPECT_EQ(MSystem::OpenShellFile(wide.GetString(), nullptr, nullptr, MSystem::kShellWaitEnd, &r), 0) << target;
    EXPECT_EQ(r.status, MSystem::kShellStarted) << target;
    EXPECT_EQ(r.exitCode, 0u);
  }
  auto lines = [&] {
    std::string text = Slurp(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 300 && lines() < 2; ++i) usleep(10000);
  std::string opened = Slurp(log);  // the two openers run side by side
  EXPECT_NE(opened.find(document + "\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("https://example.invalid/a b\n"), std::string::npos) << opened;
}

TEST(ActivateWindowTest, FindsOnlyOwnWindowsOfTheClassAndTitle) {
  EXPECT_EQ(MSystem::ActivateWindow(nullptr, nullptr), 1);
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  // Stopped on every path: a UI thread left running on the offscreen
  // driver would be taken by later tests that ask for a real display.
  struct StopUi {
    ~StopUi() { platform::StopUiThread(); }
  } stopUi;
  static int instance = 0;
  platform::WindowClass c;
  c.procedure = &platform::DefaultWindowProcedure;
  c.instance = &instance;
  c.className = "Quillon_GameWindow";
  platform::RegisterWindowClass(c);
  platform::WindowHandle game = platform::CreateWindow(0, "Quillon_GameWindow", "Game", platform::WS_POPUP, 0, 0,
                                                       64, 48, nullptr, 0, &instance, nullptr);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(MSystem::ActivateWindow(nullptr, nullptr), 0);
  EXPECT_EQ(MSystem::ActivateWindow(nullptr, u""), 0);
  EXPECT_EQ(MSystem::ActivateWindow(u"", nullptr), 1);  // an empty title is a title
  EXPECT_EQ(MSystem::ActivateWindow(u"Game", u"quillon_gamewindow"), 0);
  EXPECT_EQ(MSystem::ActivateWindow(u"Other", nullptr), 1);
  EXPECT_EQ(MSystem::ActivateWindow(nullptr, u"NoSuchClass"), 1);
  platform::DestroyWindow(game);
  EXPECT_EQ(MSystem::ActivateWindow(nullptr, nullptr), 1);
}

TEST(FindLanguageIndexTest, ExactTagsOnly) {
  struct Case {
    const char16_t* tag;
    int32_t index;
  } cases[] = {{u"jp", 0}, {u"en", 1}, {u"EN", -1}, {u"ja", -1}, {u"", -1}, {u"en-US", -1}, {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(MSystem::FindLanguageIndex(c.tag), c.index);
}

}  // namespace
