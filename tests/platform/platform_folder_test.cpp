// Open folders and their entries: names stay in their folder, new files
// never go through a link, the lock excludes a second holder, and requests
// to end the program are only noted while caught.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/folder.h"
#include "platform/interrupt.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(PlatformFolder, NamesStayInTheirFolderAndNewFilesNeverFollowALink) {
  TempDir dir, other;
  fs::create_directories(fs::path(dir.Path()) / "sub");
  fs::create_symlink(fs::path(other.Path()) / "victim", fs::path(dir.Path()) / "planted");
  platform::FolderHandle folder = platform::OpenFolder(dir.Path().c_str());
  ASSERT_NE(folder, platform::kInvalidFolder);
  for (const char* bad : {"", ".", "..", "sub/x", "../x"}) {
    EXPECT_EQ(platform::OpenSubfolder(folder, bad), platform::kInvalidFolder) << bad;
    EXPECT_EQ(platform::CreateNewFile(folder, bad), platform::kInvalidFile) << bad;
  }
  // A link at the name: no file is made where it points, nor beside it.
  EXPECT_EQ(platform::CreateNewFile(folder, "planted"), platform::kInvalidFile);
  EXPECT_TRUE(platform::LastErrorIsExists());
  EXPECT_FALSE(fs::exists(fs::path(other.Path()) / "victim"));
  platform::EntryInfo info;
  ASSERT_TRUE(platform::QueryEntry(folder, "planted", &info));
  EXPECT_EQ(info.kind, platform::ENTRY_LINK);
  ASSERT_TRUE(platform::QueryEntry(folder, "missing", &info));
  EXPECT_EQ(info.kind, platform::ENTRY_MISSING);
  // Unique names are short, random and never the same twice here.
  std::string a, b;
  platform::FileHandle fa = platform::CreateUniqueFile(folder, "tmp", &a);
  platform::FileHandle fb = platform::CreateUniqueFile(folder, "tmp", &b);
  ASSERT_NE(fa, platform::kInvalidFile);
  ASSERT_NE(fb, platform::kInvalidFile);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), std::string(".qlnpatch-0123456789abcdef.tmp").size());
  platform::CloseFile(fa);
  platform::CloseFile(fb);
  std::string real;
  platform::FolderHandle sub = platform::OpenSubfolder(folder, "sub");
  ASSERT_TRUE(platform::RealPath(sub, &real));
  EXPECT_TRUE(platform::IsPathWithin(real, fs::canonical(dir.Path()).string()));
  platform::CloseFolder(sub);
  platform::CloseFolder(folder);
}

TEST(PlatformFolder, PathsWithinABase) {
  struct Case {
    const char* path;
    const char* base;
    bool within;
  } const cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true},   {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/anything", "/", true}, {"relative", "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsPathWithin(c.path, c.base), c.within) << c.path << " " << c.base;
}

TEST(PlatformFolder, TheLockExcludesASecondHolderUntilItsFolderCloses) {
  TempDir dir;
  platform::FolderHandle first = platform::OpenFolder(dir.Path().c_str());
  platform::FolderHandle second = platform::OpenFolder(dir.Path().c_str());
  ASSERT_TRUE(platform::LockFolder(first, 100));
  EXPECT_FALSE(platform::LockFolder(second, 100));
  EXPECT_FALSE(platform::LockFolder(second, 10000, [] { return true; }));  // asked to stop at once
  platform::CloseFolder(first);
  EXPECT_TRUE(platform::LockFolder(second, 100));
  platform::CloseFolder(second);
}

TEST(PlatformInterrupt, RequestsAreNotedOnlyWhileCaught) {
  platform::CatchInterrupts();
  EXPECT_EQ(platform::InterruptReceived(), 0);
  std::raise(SIGHUP);
  std::raise(SIGTERM);
  EXPECT_EQ(platform::InterruptReceived(), SIGHUP);  // the first one counts
  platform::ReleaseInterrupts();
  platform::CatchInterrupts();
  EXPECT_EQ(platform::InterruptReceived(), 0);
  platform::ReleaseInterrupts();
}
