// Case-insensitive lookups stay exact while the folders change under them,
// whoever changes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/path.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace platform_path_case_test {
std::string Map(const std::string& path) {
  std::string native;
  EXPECT_TRUE(platform::MapUtf8Path(path, &native));
  return native;
}

TEST(PlatformPathCase, LookupsFollowChangesMadeOutsideTheEngine) {
  TempDir dir;
  std::string d = dir.Path() + "/Data";
  fs::create_directories(d);
  std::ofstream(d + "/First.txt") << "1";
  EXPECT_EQ(Map(d + "/FIRST.TXT"), d + "/First.txt");
  EXPECT_EQ(Map(d + "/second.txt"), d + "/second.txt");  // none yet: as written

  // Made, renamed and removed behind the engine's back.
  std::ofstream(d + "/Second.TXT") << "2";
  EXPECT_EQ(Map(d + "/second.txt"), d + "/Second.TXT");
  fs::rename(d + "/Second.TXT", d + "/Renamed.txt");
  EXPECT_EQ(Map(d + "/SECOND.txt"), d + "/SECOND.txt");
  EXPECT_EQ(Map(d + "/renamed.TXT"), d + "/Renamed.txt");
  fs::remove(d + "/First.txt");
  EXPECT_EQ(Map(d + "/first.txt"), d + "/first.txt");

  // Files the engine creates itself are found in any case at once.
  for (int i = 0; i < 50; ++i) {
    std::string name = d + "/New" + std::to_string(i) + ".bin";
    platform::FileHandle f = platform::OpenFile(name.c_str(), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
    ASSERT_NE(f, platform::kInvalidFile);
    platform::CloseFile(f);
    EXPECT_EQ(Map(d + "/NEW" + std::to_string(i) + ".BIN"), name);
  }

  // Another folder put in place of the first is read afresh.
  fs::rename(d, dir.Path() + "/Old");
  fs::create_directories(d);
  std::ofstream(d + "/Other.txt") << "3";
  EXPECT_EQ(Map(d + "/renamed.txt"), d + "/renamed.txt");
  EXPECT_EQ(Map(d + "/OTHER.TXT"), d + "/Other.txt");
  EXPECT_EQ(Map(dir.Path() + "/old/RENAMED.TXT"), dir.Path() + "/Old/Renamed.txt");
}

TEST(PlatformPathCase, BurstsLongerThanOneReadOfTheChangesAreAllSeen) {
  TempDir dir;
  std::string d = dir.Path() + "/Data";
  fs::create_directories(d);
  EXPECT_EQ(Map(d + "/none.txt"), d + "/none.txt");  // the folder's names are cached now
  std::string x(200, 'x'), X(200, 'X');
  for (int i = 0; i < 300; ++i) std::ofstream(d + "/Burst" + x + std::to_string(i)) << "b";
  for (int i : {0, 150, 299}) EXPECT_EQ(Map(d + "/BURST" + X + std::to_string(i)), d + "/Burst" + x + std::to_string(i));
  EXPECT_EQ(Map(d + "/burst" + x + "300"), d + "/burst" + x + "300");
}

TEST(PlatformPathCase, TopLevelNamesAreLookedUpInTheRoot) {
  // "/TMP" must be found as "/tmp", not in the current folder.
  std::string native;
  ASSERT_TRUE(platform::MapUtf8Path("/TMP", &native));
  EXPECT_EQ(native, fs::exists("/tmp") ? "/tmp" : "/TMP");
}

}  // namespace platform_path_case_test
