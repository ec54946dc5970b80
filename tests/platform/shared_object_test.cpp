// Plug-in names: only the last component, ".dll" read as ".so", names that
// leave no file refused, and nothing loaded for a missing library.
#include "platform/shared_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace shared_object_test {

// Checks how plug-in names turn into file names, which names and paths give no library, and that a
// program finds libraries in its own folder. The first three tests call the platform functions
// directly. The last one runs as parent and child: the parent lays out a folder with a link or
// copy of this program and two copies of a mapped library, then starts that program with an
// environment variable set, and the child does the loading. The parent learns the outcome from the
// child's exit status.
TEST(SharedObjectTest, NameBecomesTheLastComponentWithDllReadAsSo) {
  // Names go in as Shift-JIS and come out as UTF-8, so the two bytes 95 5C become the three bytes
  // E8 A1 A8. Splitting at that 5C would leave ".dll" and give just ".so".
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
  // Linux limits a file name to 255 bytes, so 256 is refused and 255 passes unchanged.
  EXPECT_EQ(platform::SharedObjectFileName(std::string(256, 'x').c_str()), "");
  EXPECT_EQ(platform::SharedObjectFileName(std::string(255, 'x').c_str()), std::string(255, 'x'));
}

TEST(SharedObjectTest, MissingLibraryAndNullHandleGiveNothing) {
  EXPECT_EQ(platform::LoadSharedObject("no_such_plugin.dll"), nullptr);
  EXPECT_EQ(platform::LoadSharedObject(nullptr), nullptr);
  // Only the last component counts, so this asks for a library called "passwd".
  EXPECT_EQ(platform::LoadSharedObject("../../etc/passwd"), nullptr);
  EXPECT_EQ(platform::FindSharedObjectSymbol(nullptr, "x"), nullptr);
  // Returns nothing to check; the test is that null does not crash it.
  platform::UnloadSharedObject(nullptr);
}

TEST(SharedObjectTest, ProgramFolderPathsStayInsideTheFolder) {
  // These are paths relative to the program's folder, with separators kept. The last two are well
  // formed and name files that do not exist; the others break the form, for instance by an
  // absolute path, a ".." or an empty component.
  for (const char* path : {"", "/lib/x.so", "../x.so", "a/../x.so", "./x.so", "a//x.so", "a/", "a\\x.so",
                           "plugins/..", "no_such_library.so", "plugins/no_such_library.so"})
    EXPECT_EQ(platform::LoadProgramFolderSharedObject(path), nullptr) << path;
  // The explicit length 5 keeps the zero byte and the ".so" after it; from the literal alone the
  // string would be just "x".
  EXPECT_EQ(platform::LoadProgramFolderSharedObject(std::string("x\0.so", 5)), nullptr);
  EXPECT_EQ(platform::LoadProgramFolderSharedObject(std::string(256, 'x')), nullptr);
}

// A program whose folder has characters without a Shift-JIS form still finds
// the libraries beside it and in its "plugins" folder.
constexpr const char* kFolderChild = "QLN_PROGRAM_FOLDER_CHILD";

TEST(SharedObjectTest, ProgramFolderOutsideShiftJisStillFindsItsLibraries) {
  namespace fs = std::filesystem;
  // Only the child takes this branch. It must return before the setup below, or each child would
  // start another.
  if (std::getenv(kFolderChild)) {
    const std::string self = platform::ModuleFileNameUtf8();
    EXPECT_NE(self.find("\xF0\x9F\x98\x80"), std::string::npos) << self;
    // The emoji in the folder's name has no Shift-JIS form, so this name falls back to the link
    // that Linux resolves to the running program.
    EXPECT_EQ(platform::ModuleFileName(), "/proc/self/exe");
    void* beside = platform::LoadProgramFolderSharedObject("probe.so");
    // The parent puts probe2.so only in "plugins", so this load succeeds only if that folder is
    // searched.
    void* plugin = platform::LoadSharedObject("probe2.dll");
    EXPECT_NE(beside, nullptr);
    EXPECT_NE(plugin, nullptr);
    platform::UnloadSharedObject(beside);
    platform::UnloadSharedObject(plugin);
    return;
  }
  // Any shared object the process has loaded serves as the library to find.
  std::string library;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line) && library.empty();) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos &&
        line.find("/libm.so") != std::string::npos)
      library = line.substr(slash);
  }
  if (library.empty()) GTEST_SKIP() << "no libm mapped";
  TempDir temp;
  const fs::path folder = fs::path(temp.Path()) / "prog\xF0\x9F\x98\x80";
  fs::create_directories(folder / "plugins");
  std::error_code ec;
  const fs::path program = folder / "platform_tests";
  // A hard link cannot cross file systems; the error then lands in ec instead of an exception, and
  // the program is copied.
  fs::create_hard_link(platform::ModuleFileNameUtf8(), program, ec);
  if (ec) fs::copy_file(platform::ModuleFileNameUtf8(), program);
  fs::copy_file(library, folder / "probe.so");
  fs::copy_file(library, folder / "plugins" / "probe2.so");
  const std::string command = std::string(kFolderChild) + "=1 '" + program.string() +
                              "' --gtest_filter=SharedObjectTest.ProgramFolderOutsideShiftJisStillFindsItsLibraries"
                              " >/dev/null 2>&1";
  // The child exits with 0 only if its expectations held, and its output is discarded, so rerun
  // the printed command by hand to see a failure.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
