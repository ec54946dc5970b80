#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/utf8.h"

namespace fs = std::filesystem;

TEST(PlatformPath, MapsDrivesSlashesAndCase) {
  TempDir dir;
  fs::create_directories(dir.Path() + "/Games/Zalven/Data");
  ScopedEnv drive("QUILLON_DRIVE_C", dir.Path());
  std::string native;
  ASSERT_TRUE(platform::MapUtf8Path("C:\\Games\\Zalven\\data\\new.bin", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Zalven/Data/new.bin");
  ASSERT_TRUE(platform::MapUtf8Path("c:\\GAMES\\zalven\\", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Zalven/");
  ASSERT_TRUE(platform::MapUtf8Path("C:", &native));
  EXPECT_EQ(native, dir.Path());
  // A missing component stops the case search; the rest stays as written.
  ASSERT_TRUE(platform::MapUtf8Path("C:\\Games\\Missing\\DATA", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Missing/DATA");
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/GAMES", &native));
  EXPECT_EQ(native, dir.Path() + "/Games");
  ASSERT_TRUE(platform::MapUtf8Path("rel\\a.txt", &native));
  EXPECT_EQ(native, "rel/a.txt");
}

TEST(PlatformPath, UnmappablePathsFail) {
  ScopedEnv wine("WINEPREFIX", "/nonexistent-wine-prefix");
  std::string native;
  EXPECT_FALSE(platform::MapUtf8Path("Q:\\x", &native));
  EXPECT_FALSE(platform::MapUtf8Path("\\\\server\\share\\x", &native));
  EXPECT_FALSE(platform::MapUtf8Path("", &native));
  EXPECT_FALSE(platform::MapPath(nullptr, &native));
}

TEST(PlatformPath, WinePrefixServesAsDriveFallback) {
  TempDir dir;
  fs::create_directories(dir.Path() + "/dosdevices/d:/Stuff");
  ScopedEnv wine("WINEPREFIX", dir.Path());
  std::string native;
  ASSERT_TRUE(platform::MapUtf8Path("D:\\stuff", &native));
  EXPECT_EQ(native, dir.Path() + "/dosdevices/d:/Stuff");
}

TEST(PlatformFile, ShiftJisNamesBecomeUtf8Files) {
  TempDir dir;
  ScopedEnv drive("QUILLON_DRIVE_Z", dir.Path());
  platform::FileHandle f = platform::OpenFile("Z:\\ザルヴェン.txt", platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
  ASSERT_NE(f, platform::kInvalidFile);
  size_t done = 0;
  EXPECT_TRUE(platform::WriteFile(f, "abc", 3, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_TRUE(platform::CloseFile(f));
  EXPECT_TRUE(fs::exists(fs::path(dir.Path()) / U8(u8"ザルヴェン.txt")));
  EXPECT_EQ(platform::OpenFile("Z:\\ザルヴェン.txt", platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_NEW),
            platform::kInvalidFile);
  f = platform::OpenFile("Z:\\ザルヴェン.TXT", platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING);
  ASSERT_NE(f, platform::kInvalidFile);
  char buffer[8];
  EXPECT_TRUE(platform::ReadFile(f, buffer, sizeof(buffer), &done));
  EXPECT_EQ(std::string(buffer, done), "abc");
  platform::CloseFile(f);
}

TEST(PlatformPath, RememberedFolderNamesFollowChangesFromHereAndElsewhere) {
  TempDir dir;
  fs::create_directories(dir.Path() + "/Data");
  std::string native;
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/missing.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/missing.txt");

  // Made elsewhere after the folder's names were read.
  std::ofstream(dir.Path() + "/Data/Outside.TXT") << "x";
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/outside.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Outside.TXT");

  // Made, renamed and deleted here.
  std::string ansiDir = platform::Utf8ToAnsi(dir.Path().c_str());
  platform::FileHandle f =
      platform::OpenFile((ansiDir + "/Data/Mine.bin").c_str(), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
  ASSERT_NE(f, platform::kInvalidFile);
  platform::CloseFile(f);
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/DATA/MINE.BIN", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Mine.bin");
  ASSERT_TRUE(platform::RenameFile((ansiDir + "/data/mine.bin").c_str(), (ansiDir + "/Data/Other.bin").c_str(), false));
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/mine.bin", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/mine.bin");  // gone: kept as written
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/OTHER.BIN", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Other.bin");
  ASSERT_TRUE(platform::DeleteFile((ansiDir + "/data/other.bin").c_str()));
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/OTHER.BIN", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/OTHER.BIN");
  // Removed elsewhere.
  fs::remove(dir.Path() + "/Data/Outside.TXT");
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/outside.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/outside.txt");
}
