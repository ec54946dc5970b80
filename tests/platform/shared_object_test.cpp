// Plug-in names: only the last component, ".dll" read as ".so", names that
// leave no file refused, and nothing loaded for a missing library.
#include "platform/shared_object.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SharedObjectTest, NameBecomesTheLastComponentWithDllReadAsSo) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"a.dll", "a.so"},
      {"dir\\sub/b.DLL", "b.so"},
      {"C:\\x\\c.Dll", "c.so"},
      {"d.so", "d.so"},
      {"e", "e"},
      {".dll", ".so"},
      {"..", ""},
      {".", ""},
      {"dir\\", ""},
      {"", ""},
      {"C:", ""},
      // A Shift-JIS trail byte 0x5C is no separator.
      {"\x95\x5C.dll", "\xE8\xA1\xA8.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SharedObjectFileName(c.name), c.file) << c.name;
  EXPECT_EQ(platform::SharedObjectFileName(nullptr), "");
  EXPECT_EQ(platform::SharedObjectFileName(std::string(256, 'x').c_str()), "");
  EXPECT_EQ(platform::SharedObjectFileName(std::string(255, 'x').c_str()), std::string(255, 'x'));
}

TEST(SharedObjectTest, MissingLibraryAndNullHandleGiveNothing) {
  EXPECT_EQ(platform::LoadSharedObject("no_such_plugin.dll"), nullptr);
  EXPECT_EQ(platform::LoadSharedObject(nullptr), nullptr);
  EXPECT_EQ(platform::LoadSharedObject("../../etc/passwd"), nullptr);
  EXPECT_EQ(platform::FindSharedObjectSymbol(nullptr, "x"), nullptr);
  platform::UnloadSharedObject(nullptr);
}

TEST(SharedObjectTest, ProgramFolderPathsStayInsideTheFolder) {
  for (const char* path : {"", "/lib/x.so", "../x.so", "a/../x.so", "./x.so", "a//x.so", "a/", "a\\x.so",
                           "plugins/..", "no_such_library.so", "plugins/no_such_library.so"})
    EXPECT_EQ(platform::LoadProgramFolderSharedObject(path), nullptr) << path;
  EXPECT_EQ(platform::LoadProgramFolderSharedObject(std::string("x\0.so", 5)), nullptr);
  EXPECT_EQ(platform::LoadProgramFolderSharedObject(std::string(256, 'x')), nullptr);
}

}  // namespace
