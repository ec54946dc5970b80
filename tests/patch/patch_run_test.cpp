// The built patcher, run as the user runs it: through --console --yes, on a
// temporary installation and registry store.
#include <gtest/gtest.h>

#include "patch_fixture.h"
#include "platform/text.h"


namespace patch_run_test {
using namespace patch_test;

// Runs the built patcher against a throwaway installation and checks its exit status, messages,
// files, uninstall logs and registry store. A PatchWorld holds the installation, and payload files
// listed in an ArchiveBuilder become, through Build(), a patcher that Run() starts. Where a run
// must change nothing, a Snapshot is taken after all preparation and compared after the run, so
// setup does not count as a change. The statuses expected are 0 for applied, 1 for a failed patch,
// 2 for no payload, 3 for no installation, 4 for quitting and 64 for bad arguments.
const char kTopLog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<setup>\r\n"
    "\t<directory path=\"c:\\games\\zalven\">\r\n"
    "\t\t<file path=\"README.txt\"/>\r\n"
    "\t</directory>\r\n"
    "</setup>\r\n";

// A log inside data\ naming its folder relative to the top one.
const char kDataLog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<setup>\r\n"
    "\t<directory path=\"C:\\Games\\Zalven\">\r\n"
    "\t\t<directory path=\"data\">\r\n"
    "\t\t\t<file path=\"old.dat\"/>\r\n"
    "\t\t</directory>\r\n"
    "\t</directory>\r\n"
    "</setup>\r\n";

// Repeatable test contents: the same size and seed give the same bytes, so expectations can be
// computed again instead of stored.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // i * 131 repeats every 256 bytes, so the i >> 9 term is added to make later stretches differ;
  // otherwise a block copied to the wrong offset could go unnoticed. With seed 1, byte 0 is 17,
  // and byte 512 is 18 instead of 17 again.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  return s;
}


TEST(PatchRun, CopiesEveryFileRecordsTheLogsAndWritesTheVersion) {
  PatchWorld w;
  w.WriteStandardKey();
  // 5000 old bytes give way to 10 new ones, so overwriting without shortening the file would leave
  // a tail of 'o' that the exact comparison below catches.
  WriteFile(w.Game() / "readme.txt", std::string(5000, 'o'));  // longer than the new one
  WriteFile(w.Game() / "uninst.log", kTopLog);
  WriteFile(w.Game() / "data" / "old.dat", "old");
  WriteFile(w.Game() / "data" / "uninst.log", kDataLog);
  // The folder has to exist beforehand: a payload folder without a counterpart in the installation
  // makes the whole run fail, as FailuresChangeNothing shows.
  fs::create_directories(w.Game() / "data" / "bgm");  // no log here

  ArchiveBuilder a;
  a.File("", "readme.txt", "new readme");
  // An entry without bytes must still create its file. It is also added before big.bin, yet the
  // log below expects big.bin first, so log order does not follow the order of these calls.
  a.File("", "empty.bin", "");
  a.File("", "big.bin", Bytes(150000, 1));
  // Differs from the installed old.dat in case only. It has to match that file, or a
  // case-sensitive file system would end up with both names.
  a.File("data", "OLD.DAT", "replaced");
  a.File("data", "stage1.dat", Bytes(777, 2));
  a.File("data/bgm", "theme.ogg", Bytes(3000, 3));
  std::string patcher = w.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());

  EXPECT_EQ(w.Run(patcher, "--console --yes"), 0) << w.Output();
  EXPECT_NE(w.Output().find(U8(u8"パッチを適用しました。")), std::string::npos) << w.Output();

  EXPECT_EQ(ReadFile(w.Game() / "readme.txt"), "new readme");
  EXPECT_TRUE(fs::exists(w.Game() / "empty.bin"));
  EXPECT_EQ(fs::file_size(w.Game() / "empty.bin"), 0u);
  EXPECT_EQ(ReadFile(w.Game() / "big.bin"), Bytes(150000, 1));
  EXPECT_EQ(ReadFile(w.Game() / "data" / "old.dat"), "replaced");  // the existing name is kept
  EXPECT_FALSE(fs::exists(w.Game() / "data" / "OLD.DAT"));
  EXPECT_EQ(ReadFile(w.Game() / "data" / "stage1.dat"), Bytes(777, 2));
  EXPECT_EQ(ReadFile(w.Game() / "data" / "bgm" / "theme.ogg"), Bytes(3000, 3));
  EXPECT_FALSE(fs::exists(w.Game() / "data" / "bgm" / "uninst.log"));  // no log is created

  // The top log gains the new files, not a second README.
  EXPECT_EQ(ReadFile(w.Game() / "uninst.log"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<setup>\r\n"
            "\t<directory path=\"c:\\games\\zalven\">\r\n"
            "\t\t<file path=\"README.txt\"/>\r\n"
            "\t\t<file path=\"big.bin\"/>\r\n"
            "\t\t<file path=\"empty.bin\"/>\r\n"
            "\t</directory>\r\n"
            "</setup>\r\n");
  // The data log finds its folder through the nested relative path.
  EXPECT_EQ(ReadFile(w.Game() / "data" / "uninst.log"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<setup>\r\n"
            "\t<directory path=\"C:\\Games\\Zalven\">\r\n"
            "\t\t<directory path=\"data\">\r\n"
            "\t\t\t<file path=\"old.dat\"/>\r\n"
            "\t\t\t<file path=\"stage1.dat\"/>\r\n"
            "\t\t</directory>\r\n"
            "\t</directory>\r\n"
            "</setup>\r\n");
  // The new version must be in the store and the text 1.00 nowhere in it, so a second value
  // written beside an old one would not pass.
  std::string reg = ReadFile(w.RegistryFile());
  EXPECT_NE(reg.find("\"DisplayVersion\"=\"1.01\""), std::string::npos) << reg;
  EXPECT_EQ(reg.find("1.00"), std::string::npos);
  // Nothing temporary is left behind.
  for (const auto& [path, bytes] : Snapshot(w.Game())) EXPECT_EQ(path.find("qlnpatch"), std::string::npos) << path;
}

// Only the registry key is prepared here. A missing uninst.log is no error, and the patcher must
// not make one up.
TEST(PatchRun, WithoutAnyLogEveryFileIsCopiedAndNoLogAppears) {
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  std::string patcher = w.MakePatcher(a.Build());
  EXPECT_EQ(w.Run(patcher, "--console --yes"), 0) << w.Output();
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(w.Game() / "uninst.log"));
}

TEST(PatchRun, FailuresChangeNothing) {
  struct Case {
    const char* name;
    // Fills both the installation and the archive, because a failure may lie in either. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    void (*prepare)(PatchWorld&, ArchiveBuilder&);
    int expected;
  };
  // Payloads with names that quillon-mkpatch refuses are made directly.
  const Case cases[] = {
      {"archive folder without its counterpart",
       [](PatchWorld& w, ArchiveBuilder& a) {
         // A valid entry ahead of the bad one. Its target already holds "original a", so applying
         // entries one by one until the failure would show up in the snapshot.
         a.File("", "a.txt", "first");
         a.File("missing", "b.txt", "beta");
         WriteFile(w.Game() / "uninst.log", kTopLog);
       },
       1},
      {"read-only target",
       [](PatchWorld& w, ArchiveBuilder& a) {
         WriteFile(w.Game() / "locked.dat", "locked");
         // The folder itself stays writable, and a rename over the file would need no more than
         // that, so status 1 depends on the patcher respecting the file's own mode.
         fs::permissions(w.Game() / "locked.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         a.File("", "a.txt", "first");
         a.File("", "locked.dat", "new");
       },
       1},
      {"entry named ..\\x",
       [](PatchWorld&, ArchiveBuilder& a) {
         a.File("", "a.txt", "first");
         a.File("", "..\\x", "escape");
       },
       1},
      {"folder named ..",
       [](PatchWorld&, ArchiveBuilder& a) { a.File("..", "x", "escape"); },
       1},
      {"drive in a name",
       [](PatchWorld&, ArchiveBuilder& a) { a.File("", "C:x", "escape"); },
       1},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    WriteFile(w.Game() / "a.txt", "original a");
    ArchiveBuilder a;
    c.prepare(w, a);
    std::string patcher = w.MakePatcherDirectly(a.Build());
    // Stops the test here, since without a patcher the status and the unchanged files below would
    // prove nothing.
    ASSERT_FALSE(patcher.empty()) << c.name;
    // Taken after prepare and after the patcher is built, so a difference later can come only from
    // the run.
    auto before = Snapshot(w.Root() / "drive_c");
    std::string registry = ReadFile(w.RegistryFile());
    EXPECT_EQ(w.Run(patcher, "--console --yes"), c.expected) << c.name << "\n" << w.Output();
    EXPECT_NE(w.Output().find(U8(u8"パッチ適用中にエラーが発生しました。")), std::string::npos) << c.name;
    EXPECT_EQ(Snapshot(w.Root() / "drive_c"), before) << c.name;
    EXPECT_EQ(ReadFile(w.RegistryFile()), registry) << c.name;
    // The snapshot covers drive_c alone, so a file written above it would be missed. These two
    // checks look for x where a name leading upwards could have put it.
    EXPECT_FALSE(fs::exists(w.Root() / "x")) << c.name;
    EXPECT_FALSE(fs::exists(w.Game().parent_path() / "x")) << c.name;
  }
}

TEST(PatchRun, NoInstallationNoPayloadAndQuitEndWithTheirStatus) {
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  const std::string archive = a.Build();
  struct Case {
    const char* name;
    void (*prepare)(PatchWorld&);
    // False builds the patcher from an empty archive string, which stands for a program carrying
    // no payload.
    bool payload;
    const char* arguments;
    const char* input;
    int expected;
    // Null where no message is checked: quitting is judged by its status and the untouched files.
    const char16_t* message;
  };
  const Case cases[] = {
      {"no uninstall key", [](PatchWorld&) {}, true, "--console --yes", "", 3, u"ザルヴェンはインストールされていません。"},
      {"empty InstallLocation", [](PatchWorld& w) { w.WriteUninstallKey(""); }, true, "--console --yes", "", 3,
       u"ザルヴェンはインストールされていません。"},
      {"no InstallLocation", [](PatchWorld& w) { w.WriteUninstallKey("", false); }, true, "--console --yes", "", 3,
       u"ザルヴェンはインストールされていません。"},
      {"no payload", [](PatchWorld& w) { w.WriteStandardKey(); }, false, "--console --yes", "", 2,
       u"パッチデータが見つかりません。"},
      {"quit", [](PatchWorld& w) { w.WriteStandardKey(); }, true, "--console", "2\n", 4, nullptr},
      {"end of input", [](PatchWorld& w) { w.WriteStandardKey(); }, true, "--console", "", 4, nullptr},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    c.prepare(w);
    WriteFile(w.Game() / "a.txt", "original");
    std::string patcher = w.MakePatcher(c.payload ? archive : "");
    auto before = Snapshot(w.Root() / "drive_c");
    // In the first case nothing has written a store, so a missing file is read as empty text both
    // here and in the comparison after the run.
    std::string registry = fs::exists(w.RegistryFile()) ? ReadFile(w.RegistryFile()) : "";
    EXPECT_EQ(w.Run(patcher, c.arguments, c.input), c.expected) << c.name << "\n" << w.Output();
    if (c.message) {
      EXPECT_NE(w.Output().find(platform::Utf16ToUtf8(c.message)), std::string::npos) << c.name << "\n" << w.Output();
    }
    EXPECT_EQ(Snapshot(w.Root() / "drive_c"), before) << c.name;
    EXPECT_EQ(fs::exists(w.RegistryFile()) ? ReadFile(w.RegistryFile()) : "", registry) << c.name;
  }
}

TEST(PatchRun, InteractiveAnswersReachTheVersionBoxAndTheStart) {
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  std::string patcher = w.MakePatcher(a.Build());
  // The system-menu entry, the version box's OK, then the start.
  EXPECT_EQ(w.Run(patcher, "--console", "a\n\n1\n"), 0) << w.Output();
  EXPECT_NE(w.Output().find(U8(u8"ザルヴェン version 1.01")), std::string::npos) << w.Output();
  EXPECT_NE(w.Output().find(U8(u8"== ザルヴェンパッチのバージョン ==")), std::string::npos) << w.Output();
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "alpha");
}

TEST(PatchRun, BadArgumentsAreRefused) {
  PatchWorld w;
  // No uninstall key is written, so a status of 64 instead of 2 or 3 means the arguments are
  // judged before the payload or the installation is looked for.
  EXPECT_EQ(w.Run(std::string(test_support::kBinDir) + "/quillon-patch", "--bogus"), 64);
  EXPECT_NE(w.Output().find("usage"), std::string::npos);
}

TEST(PatchRun, FilesCopiedSideBySideAreInstalledOrDiscardedAsAWhole) {
  // A run of many files is copied by several threads; a failure anywhere in
  // it (among files already copied, or of a copy itself) leaves nothing
  // behind.
  auto name = [](int i) { return "f" + std::to_string(100 + i) + ".dat"; };
  // A name near the file system's limit: temporary names do not grow it.
  const std::string longName = std::string(251, 'n') + ".dat";
  struct Case {
    const char* name;
    void (*prepare)(PatchWorld&);
    bool withLongName;
    int expected;
  };
  const Case cases[] = {
      {"every file new or replaced", [](PatchWorld& w) { WriteFile(w.Game() / "f107.dat", "old"); }, false, 0},
      {"read-only target in the middle",
       [](PatchWorld& w) {
         WriteFile(w.Game() / "f120.dat", "locked");
         fs::permissions(w.Game() / "f120.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       false, 1},
      {"folder in place of the last file", [](PatchWorld& w) { fs::create_directories(w.Game() / "f139.dat"); }, false,
       1},
      {"a name of 255 bytes", [](PatchWorld&) {}, true, 0},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    WriteFile(w.Game() / "uninst.log", kTopLog);
    ArchiveBuilder a;
    // Sizes run from 1000 to 39883 bytes and each file has its own seed, so contents mixed up
    // between threads would differ in both length and bytes.
    for (int i = 0; i < 40; ++i) a.File("", name(i), Bytes(1000 + 997 * i, i));
    if (c.withLongName) a.File("", longName, "long");
    std::string patcher = w.MakePatcher(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.name;
    c.prepare(w);
    auto before = Snapshot(w.Root() / "drive_c");
    EXPECT_EQ(w.Run(patcher, "--console --yes"), c.expected) << c.name << "\n" << w.Output();
    auto after = Snapshot(w.Root() / "drive_c");
    for (const auto& [path, bytes] : after) EXPECT_EQ(path.find("qlnpatch"), std::string::npos) << c.name;
    if (c.expected != 0) {
      // Compared inside EXPECT_TRUE so that a failure prints the case name and not the contents of
      // every file; the check of the copied files below does the same.
      EXPECT_TRUE(after == before) << c.name << ": the installation changed";
      continue;
    }
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(ReadFile(w.Game() / name(i)) == Bytes(1000 + 997 * i, i)) << name(i);
    if (c.withLongName) {
      EXPECT_EQ(ReadFile(w.Game() / longName), "long");
    }
    // kTopLog lists README.txt alone, so both names come from this run. Threads may finish in any
    // order, which means the log must not be written in order of completion.
    std::string log = ReadFile(w.Game() / "uninst.log");
    EXPECT_LT(log.find(name(0)), log.find(name(39))) << log;  // recorded in listing order
  }
}

}  // namespace patch_run_test
