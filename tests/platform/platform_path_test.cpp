/*
 * Checks how paths with drive letters, backslashes and any letter case become native paths, and
 * that the file calls reach the same files. Each test that needs real folders builds them in a
 * TempDir; a ScopedEnv points a drive or the Wine prefix there where one is needed, and the result
 * is compared with the spelling on disk. MapUtf8Path takes UTF-8, while OpenFile, RenameFile,
 * DeleteFile and ResolveAnsiPath take narrow Shift-JIS text, so the two kinds of string must not
 * be mixed. Folder names are remembered between calls, which is why some tests change folders in
 * the middle.
 */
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
  // The folder data is found as Data; new.bin does not exist, so its name stays as written and can
  // be used to create the file.
  ASSERT_TRUE(platform::MapUtf8Path("C:\\Games\\Zalven\\data\\new.bin", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Zalven/Data/new.bin");
  // A trailing backslash survives as a slash, while a bare drive, as below, gives its folder
  // without one.
  ASSERT_TRUE(platform::MapUtf8Path("c:\\GAMES\\zalven\\", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Zalven/");
  ASSERT_TRUE(platform::MapUtf8Path("C:", &native));
  EXPECT_EQ(native, dir.Path());
  // A missing component stops the case search; the rest stays as written.
  ASSERT_TRUE(platform::MapUtf8Path("C:\\Games\\Missing\\DATA", &native));
  EXPECT_EQ(native, dir.Path() + "/Games/Missing/DATA");
  // A native path without a drive letter goes through the same case search.
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/GAMES", &native));
  EXPECT_EQ(native, dir.Path() + "/Games");
  ASSERT_TRUE(platform::MapUtf8Path("rel\\a.txt", &native));
  EXPECT_EQ(native, "rel/a.txt");
}

TEST(PlatformPath, UnmappablePathsFail) {
  // Keeps a real Wine prefix of the machine from supplying a drive Q.
  ScopedEnv wine("WINEPREFIX", "/nonexistent-wine-prefix");
  std::string native;
  EXPECT_FALSE(platform::MapUtf8Path("Q:\\x", &native));
  // A network share has no drive letter to map.
  EXPECT_FALSE(platform::MapUtf8Path("\\\\server\\share\\x", &native));
  EXPECT_FALSE(platform::MapUtf8Path("", &native));
  EXPECT_FALSE(platform::MapPath(nullptr, &native));
}

// The prefix holds its drives as dosdevices/d: with a small letter, and the case search goes on
// below that folder.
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
  // Looks for the UTF-8 name through the standard library, so a wrong conversion cannot be hidden
  // by being made twice.
  EXPECT_TRUE(fs::exists(fs::path(dir.Path()) / U8(u8"ザルヴェン.txt")));
  // Creating anew fails because the name leads to the file that is already there.
  EXPECT_EQ(platform::OpenFile("Z:\\ザルヴェン.txt", platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_NEW),
            platform::kInvalidFile);
  f = platform::OpenFile("Z:\\ザルヴェン.TXT", platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING);
  ASSERT_NE(f, platform::kInvalidFile);
  char buffer[8];
  // The buffer holds 8 bytes and the file 3: a short read succeeds, and only the first done bytes
  // are valid.
  EXPECT_TRUE(platform::ReadFile(f, buffer, sizeof(buffer), &done));
  EXPECT_EQ(std::string(buffer, done), "abc");
  platform::CloseFile(f);
}

TEST(PlatformPath, RememberedFolderNamesFollowChangesFromHereAndElsewhere) {
  TempDir dir;
  fs::create_directories(dir.Path() + "/Data");
  std::string native;
  // The lookup misses on purpose: it makes the folder's names known before they change.
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/missing.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/missing.txt");

  // Made elsewhere after the folder's names were read.
  std::ofstream(dir.Path() + "/Data/Outside.TXT") << "x";
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/outside.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Outside.TXT");

  // Made, renamed and deleted here.
  std::string ansiDir = platform::Utf8ToAnsi(dir.Path().c_str());
  // These calls take narrow text, so the temporary folder's path is converted first.
  platform::FileHandle f =
      platform::OpenFile((ansiDir + "/Data/Mine.bin").c_str(), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
  ASSERT_NE(f, platform::kInvalidFile);
  platform::CloseFile(f);
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/DATA/MINE.BIN", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Mine.bin");
  // The old name is given in another case and still finds Mine.bin; the new name is stored as it
  // is written here.
  ASSERT_TRUE(platform::RenameFile((ansiDir + "/data/mine.bin").c_str(), (ansiDir + "/Data/Other.bin").c_str(), false));
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/mine.bin", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/mine.bin");  // gone: kept as written
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/OTHER.BIN", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/Other.bin");
  ASSERT_TRUE(platform::DeleteFile((ansiDir + "/data/other.bin").c_str()));
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/OTHER.BIN", &native));
  // The deleted file's stored name Other.bin must not come back; only the folder part is still
  // corrected.
  EXPECT_EQ(native, dir.Path() + "/Data/OTHER.BIN");
  // Removed elsewhere.
  fs::remove(dir.Path() + "/Data/Outside.TXT");
  ASSERT_TRUE(platform::MapUtf8Path(dir.Path() + "/data/outside.txt", &native));
  EXPECT_EQ(native, dir.Path() + "/Data/outside.txt");
}

TEST(PlatformPath, DriveRootsOutsideTheCodePageStayAsTheyAre) {
  // The drive's folder is a path of the OS: characters that Shift-JIS lacks
  // (é has no code-page-932 form either) pass through mapping and resolving.
  const char8_t* const roots[] = {u8"/caf\u00e9", u8"/\u20ac uro", u8"/emoji \U0001F600", u8"/Wine prefix \U0001F600/dosdevices/c:"};
  for (const char8_t* root : roots) {
    TempDir dir;
    std::string drive = dir.Path() + U8(root);
    fs::create_directories(drive + "/Games/Zalven");
    { std::ofstream(drive + "/Games/Zalven/ReadMe.txt") << "x"; }
    // Declared after dir, so the variable is put back before the folder is removed.
    ScopedEnv env("QUILLON_DRIVE_C", drive);
    std::string native, resolved;
    ASSERT_TRUE(platform::MapPath("C:\\games\\zalven\\readme.txt", &native)) << U8(root);
    EXPECT_EQ(native, drive + "/Games/Zalven/ReadMe.txt");
    // The answer keeps the drive form with the case found on disk, so the root's characters never
    // have to be turned into Shift-JIS.
    ASSERT_TRUE(platform::ResolveAnsiPath("C:\\games\\zalven\\readme.txt", &resolved)) << U8(root);
    EXPECT_EQ(resolved, "C:\\Games\\Zalven\\ReadMe.txt");
    // A Shift-JIS name below a root that Shift-JIS cannot express: the name is converted, the root
    // is not.
    platform::FileHandle f =
        platform::OpenFile("C:\\Games\\Zalven\\ザルヴェン.txt", platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_NEW);
    ASSERT_NE(f, platform::kInvalidFile) << U8(root);
    platform::CloseFile(f);
    EXPECT_TRUE(platform::RenameFile("C:\\Games\\Zalven\\ザルヴェン.txt", "C:\\Games\\Zalven\\new.txt", false));
    EXPECT_TRUE(fs::exists(drive + "/Games/Zalven/new.txt")) << U8(root);
  }
  // The same through the Wine prefix.
  TempDir dir;
  // Here the characters are in the prefix itself, above dosdevices.
  std::string prefix = dir.Path() + U8(u8"/pr\u00e9fixe \U0001F600");
  fs::create_directories(prefix + "/dosdevices/c:/Games");
  ScopedEnv unset("QUILLON_DRIVE_C", "");
  ScopedEnv wine("WINEPREFIX", prefix);
  std::string resolved;
  ASSERT_TRUE(platform::ResolveAnsiPath("C:\\GAMES", &resolved));
  EXPECT_EQ(resolved, "C:\\Games");
}
