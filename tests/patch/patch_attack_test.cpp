// The built patcher under attack, interruption and odd files: links that
// lead out of the installation, two runs at once, runs ended by a signal or
// killed, logs that are no files or that the reader would not keep, a
// payload that carries its own log, a read-only registry store. After every
// run that must change nothing, the installation, a folder outside it and
// the registry are compared entry by entry (type, mode, size, link target,
// bytes) with how they were.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "patch/patch_transaction.h"
#include "patch_fixture.h"
#include "platform/clock.h"
#include "platform/forked_child.h"
#include "platform/special_file.h"
#include "platform/user.h"
#include "support/test_data.h"


namespace patch_attack_test {
using namespace patch_test;

// The installation's drive, a folder outside it and the registry store.
struct WorldState {
  std::map<std::string, std::string> drive, outside, registry;
  bool operator==(const WorldState&) const = default;
};
WorldState StateOf(const PatchWorld& w) {
  WorldState state{DeepSnapshot(w.Drive()), DeepSnapshot(w.Root() / "outside"), DeepSnapshot(w.Registry())};
  state.registry.erase("HKEY_LOCAL_MACHINE.reg.lock");  // the store's lock, made by a first write
  return state;
}

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 7)) & 0xFF);
  return s;
}

size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string DisplayVersion(const PatchWorld& w) {
  std::string reg = ReadFile(w.RegistryFile());
  size_t at = reg.find("\"DisplayVersion\"=\"");
  if (at == std::string::npos) return "";
  at += 18;
  return reg.substr(at, reg.find('"', at) - at);
}

const char kLog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<setup>\r\n"
    "\t<directory path=\"C:\\Games\\Zalven\">\r\n"
    "\t\t<file path=\"README.txt\"/>\r\n"
    "\t</directory>\r\n"
    "</setup>\r\n";

// The variables of a run: the drive, the registry store and a debug log
// of the test's own.
std::string Environment(const PatchWorld& w) {
  return "QUILLON_DRIVE_C=" + w.Drive().string() + " QUILLON_REGISTRY_DIR=" + w.Registry().string() +
         " QUILLON_DEBUG_LOG=" + (w.Root() / "attack-debug.log").string();
}

// The debug lines written since the last call.
std::string TakeDebugLines(const PatchWorld& w) {
  fs::path log = w.Root() / "attack-debug.log";
  std::string text = fs::exists(log) ? ReadFile(log) : "";
  fs::remove(log);
  return text;
}

std::string g_lastOutput;
const std::string& LastOutput() { return g_lastOutput; }

// Runs the patcher in the terminal, pressing the start button; no run may
// take more than two minutes (a log that blocks would).
int RunPatch(const PatchWorld& w, const std::string& patcher) {
  fs::path out = w.Root() / "attack-out.txt";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + Environment(w) + " timeout 120 " + patcher +
                        " --console --yes </dev/null >" + out.string() + " 2>&1";
  int status = std::system(command.c_str());
  g_lastOutput = ReadFile(out);
  return (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
}

// A patcher run in the background: its process number, then its exit
// status, land in files of its own.
class BackgroundRun {
 public:
  BackgroundRun(const PatchWorld& w, const std::string& patcher, const std::string& tag)
      : m_base(w.Root() / tag) {
    std::string b = m_base.string();
    std::string command = "(env -u DISPLAY -u WAYLAND_DISPLAY " + Environment(w) + " " + patcher +
                          " --console --yes </dev/null >" + b + ".out 2>&1 & echo $! >" + b + ".pid.tmp; mv " + b +
                          ".pid.tmp " + b + ".pid; wait $!; echo $? >" + b + ".status.tmp; mv " + b + ".status.tmp " +
                          b + ".status) >/dev/null 2>&1 &";
    std::system(command.c_str());
    while (!fs::exists(b + ".pid")) platform::Sleep(1);
    m_pid = ReadFile(b + ".pid");
    while (!m_pid.empty() && m_pid.back() == '\n') m_pid.pop_back();
  }
  void Signal(const char* name) { std::system(("kill -" + std::string(name) + " " + m_pid + " 2>/dev/null").c_str()); }
  // The exit status (128 + the signal for one ended by a signal), -1 after
  // a minute.
  int Wait() {
    std::string status = m_base.string() + ".status";
    for (int i = 0; i < 60000 && !fs::exists(status); ++i) platform::Sleep(1);
    return fs::exists(status) ? std::stoi(ReadFile(status)) : -1;
  }
  std::string Output() const { return ReadFile(m_base.string() + ".out"); }

 private:
  fs::path m_base;
  std::string m_pid;
};

// A payload of many files in 20 folders (every third replacing a file of
// the installation), with a log in the top folder.
struct BigPatch {
  static constexpr int kFolders = 20, kFiles = 100;
  static std::string Name(int f) { return "file" + std::to_string(f) + ".dat"; }
  static std::string Folder(int d) { return "set" + std::to_string(d); }

  static void Prepare(PatchWorld& w) {
    w.WriteStandardKey();
    WriteFile(w.Game() / "uninst.log", kLog);
    for (int d = 0; d < kFolders; ++d) {
      fs::create_directories(w.Game() / Folder(d));
      for (int f = 0; f < kFiles; f += 3) WriteFile(w.Game() / Folder(d) / Name(f), "old " + Name(f));
    }
  }
  static std::string Archive() {
    ArchiveBuilder a;
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFiles; ++f) a.File(Folder(d), Name(f), Bytes(500 + 37 * f, d * 1000 + f));
    a.File("", "top.dat", "top");
    return a.Build();
  }
};

// Waits until the journal of a running patch holds at least lines lines, or
// the run has ended. False when the run ended first.
bool WaitForJournal(const PatchWorld& w, size_t lines, BackgroundRun&) {
  fs::path journal = w.Game() / PatchTransaction::kJournalName;
  for (int i = 0; i < 60000; ++i) {
    if (fs::exists(journal) && CountLines(ReadFile(journal)) >= lines) return true;
    if (DisplayVersion(w) == "1.01") return false;
    platform::Sleep(1);
  }
  return false;
}

bool NoDebris(const std::map<std::string, std::string>& entries) {
  for (const auto& [path, description] : entries)
    if (path.find(".qlnpatch") != std::string::npos) return false;
  return true;
}


TEST(PatchAttack, FailingRunsChangeNothingAndSayWhyInOneLine) {
  struct Case {
    const char* name;
    std::function<void(PatchWorld&, ArchiveBuilder&)> prepare;
    const char* reason;  // a part of the one debug line
  };
  const Case cases[] = {
      {"data is a link to a folder outside",
       [](PatchWorld& w, ArchiveBuilder& a) {
         fs::create_directories(w.Root() / "outside" / "data");
         WriteFile(w.Root() / "outside" / "data" / "x.dat", "outside x");
         WriteFile(w.Root() / "outside" / "data" / "uninst.log", kLog);
         fs::create_directory_symlink(w.Root() / "outside" / "data", w.Game() / "data");
         a.File("data", "x.dat", "new x");
         a.File("data", "y.dat", "new y");
       },
       "outside the installation"},
      {"data\\bgm is a link to a folder outside",
       [](PatchWorld& w, ArchiveBuilder& a) {
         fs::create_directories(w.Game() / "data");
         fs::create_directories(w.Root() / "outside");
         fs::create_directory_symlink(w.Root() / "outside", w.Game() / "data" / "bgm");
         a.File("data", "d.dat", "new d");
         a.File("data/bgm", "m.ogg", "new m");
       },
       "outside the installation"},
      {"a link to a folder above the installation",
       [](PatchWorld& w, ArchiveBuilder& a) {
         fs::create_directory_symlink("..", w.Game() / "up");
         a.File("up", "x.dat", "escape");
       },
       "outside the installation"},
      {"an archive folder without its counterpart",
       [](PatchWorld&, ArchiveBuilder& a) { a.File("missing", "b.txt", "beta"); }, "missing"},
      {"a read-only target",
       [](PatchWorld& w, ArchiveBuilder& a) {
         WriteFile(w.Game() / "locked.dat", "locked");
         fs::permissions(w.Game() / "locked.dat", fs::perms::owner_read);
         a.File("", "locked.dat", "new");
       },
       "locked.dat: the file is read-only"},
      {"a read-only folder (for users other than root)",
       [](PatchWorld& w, ArchiveBuilder& a) {
         fs::create_directories(w.Game() / "ro");
         fs::permissions(w.Game() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         a.File("ro", "x.dat", "new");
       },
       "ro/"},
      {"an entry named ..\\x", [](PatchWorld&, ArchiveBuilder& a) { a.File("", "..\\x", "escape"); }, "..\\x"},
  };
  for (const Case& c : cases) {
    if (platform::IsSuperUser() && std::string(c.name).find("for users other than root") != std::string::npos) continue;
    PatchWorld w;
    w.WriteStandardKey();
    WriteFile(w.Game() / "a.txt", "original a");
    WriteFile(w.Game() / "uninst.log", kLog);
    ArchiveBuilder a;
    a.File("", "a.txt", "new a");
    c.prepare(w, a);
    // Built without mkpatch, which refuses escaping names itself.
    std::string patcher = w.MakePatcherDirectly(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.name;
    WorldState before = StateOf(w);
    EXPECT_EQ(RunPatch(w, patcher), 1) << c.name << "\n" << LastOutput();
    EXPECT_NE(LastOutput().find(U8(u8"パッチ適用中にエラーが発生しました。")), std::string::npos) << c.name;
    EXPECT_TRUE(StateOf(w) == before) << c.name;
    std::string lines = TakeDebugLines(w);
    EXPECT_EQ(CountLines(lines), 1u) << c.name << "\n" << lines;
    EXPECT_NE(lines.find(c.reason), std::string::npos) << c.name << "\n" << lines;
    fs::permissions(w.Game(), fs::perms::all, fs::perm_options::add);
    if (fs::exists(w.Game() / "ro")) fs::permissions(w.Game() / "ro", fs::perms::all, fs::perm_options::add);
  }
}

TEST(PatchAttack, LinksInsideAreFollowedAndLinkedFilesReplacedNeverWrittenThrough) {
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Root() / "outside" / "secret.txt", "secret");
  fs::create_directories(w.Game() / "real");
  fs::create_directory_symlink(w.Game() / "real", w.Game() / "data");
  fs::create_symlink(w.Root() / "outside" / "secret.txt", w.Game() / "a.txt");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  a.File("data", "d.dat", "new d");
  std::string patcher = w.MakePatcher(a.Build());
  auto outside = DeepSnapshot(w.Root() / "outside");
  EXPECT_EQ(RunPatch(w, patcher), 0) << LastOutput();
  EXPECT_EQ(DeepSnapshot(w.Root() / "outside"), outside);
  EXPECT_FALSE(fs::is_symlink(w.Game() / "a.txt"));
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(w.Game() / "real" / "d.dat"), "new d");
  EXPECT_TRUE(NoDebris(DeepSnapshot(w.Drive())));
}

TEST(PatchAttack, OddLogsAreLeftAloneAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes the log at this path
  };
  auto text = [](std::string bytes) { return [bytes](const fs::path& p) { WriteFile(p, bytes); }; };
  const std::string body = "<setup>\r\n\t<directory path=\"C:\\Games\\Zalven\">\r\n\t</directory>\r\n</setup>\r\n";
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { platform::MakeFifo(p.c_str()); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"no declaration and bare backslashes", text(body)},
      {"Shift-JIS declared as UTF-8",
       text(declaration + "<setup>\r\n\t<directory path=\"C:\\\x83\x51\x81\x5B\x83\x80\">\r\n\t</directory>\r\n</setup>\r\n")},
      {"CDATA", text(declaration + "<setup>\r\n\t<![CDATA[a<b]]>\r\n</setup>\r\n")},
      {"DOCTYPE", text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE setup>\r\n<setup/>\r\n")},
      {"a processing instruction", text(declaration + "<?installer v2?>\r\n<setup/>\r\n")},
      {"single-quoted attributes",
       text(declaration + "<setup>\r\n\t<directory path='C:\\Games\\Zalven'>\r\n\t</directory>\r\n</setup>\r\n")},
      {"a reader error", text(declaration + "<setup>\r\n\t<directory>\r\n</setup>\r\n")},
      {"a bare ampersand", text(declaration + "<setup>\r\n\t<note>a & b</note>\r\n</setup>\r\n")},
      {"a declaration with more in it",
       text("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<setup/>\r\n")},
  };
  // One patcher serves every world: it carries nothing of the world.
  PatchWorld maker;
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  const std::string patcher = maker.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    c.make(w.Game() / "uninst.log");
    auto log = DeepSnapshot(w.Game());
    // The run must not hang on the log.
    EXPECT_EQ(RunPatch(w, patcher), 0) << c.name << "\n" << LastOutput();
    auto after = DeepSnapshot(w.Game());
    EXPECT_EQ(after["uninst.log"], log["uninst.log"]) << c.name;
    EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "new a") << c.name;
    std::string lines = TakeDebugLines(w);
    EXPECT_NE(lines.find("left alone"), std::string::npos) << c.name << "\n" << lines;
  }
}

TEST(PatchAttack, LogsOfTheInstallerAndOfThePatcherStillRoundTrip) {
  // The installer's log (kept among the test data) in a folder the payload
  // writes to, and a log this patcher wrote before.
  PatchWorld w;
  w.WriteStandardKey();
  std::string installer = ReadTestData("description/uninst.log");
  ASSERT_FALSE(installer.empty());
  WriteFile(w.Game() / "other" / "uninst.log", installer);
  WriteFile(w.Game() / "uninst.log", kLog);
  ArchiveBuilder a;
  a.File("", "a.txt", "a");
  a.File("other", "o.txt", "o");
  EXPECT_EQ(RunPatch(w, w.MakePatcher(a.Build())), 0) << LastOutput();
  EXPECT_EQ(ReadFile(w.Game() / "other" / "uninst.log"), installer);
  std::string once = ReadFile(w.Game() / "uninst.log");
  EXPECT_NE(once.find("<file path=\"a.txt\"/>"), std::string::npos) << once;
  ArchiveBuilder b;
  b.File("", "b.txt", "b");
  EXPECT_EQ(RunPatch(w, w.MakePatcher(b.Build())), 0) << LastOutput();
  std::string twice = ReadFile(w.Game() / "uninst.log");
  EXPECT_NE(twice.find("<file path=\"b.txt\"/>"), std::string::npos) << twice;
  EXPECT_EQ(twice.substr(0, once.find("\t</directory>")), once.substr(0, once.find("\t</directory>")));
}

TEST(PatchAttack, APayloadsOwnLogWins) {
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "uninst.log", kLog);
  ArchiveBuilder a;
  a.File("", "a.txt", "a");
  a.File("", "UNINST.LOG", "the payload's log");
  EXPECT_EQ(RunPatch(w, w.MakePatcher(a.Build())), 0) << LastOutput();
  EXPECT_EQ(ReadFile(w.Game() / "uninst.log"), "the payload's log");
  EXPECT_TRUE(NoDebris(DeepSnapshot(w.Drive())));
}

TEST(PatchAttack, TwoRunsAtOnceNeverMix) {
  // A failing run and a good one on the same installation, started
  // together: the failing one changes nothing, the good one all or nothing;
  // then two good runs whose files both reach the log.
  PatchWorld w;
  BigPatch::Prepare(w);
  WriteFile(w.Game() / "zz_locked.dat", "locked");
  fs::permissions(w.Game() / "zz_locked.dat", fs::perms::owner_read);
  std::string good = w.MakePatcher(BigPatch::Archive());
  fs::rename(good, w.Root() / "good-patch");
  ArchiveBuilder bad;
  for (int f = 0; f < 300; ++f) bad.File(BigPatch::Folder(f % 20), "bad" + std::to_string(f), "bad");
  bad.File("", "zz_locked.dat", "fails last");
  std::string failing = w.MakePatcher(bad.Build());
  WorldState before = StateOf(w);
  BackgroundRun runA(w, failing, "a"), runB(w, (w.Root() / "good-patch").string(), "b");
  int a = runA.Wait(), b = runB.Wait();
  EXPECT_EQ(a, 1) << runA.Output();
  auto after = DeepSnapshot(w.Drive());
  EXPECT_TRUE(NoDebris(after));
  for (const auto& [path, description] : after) EXPECT_EQ(path.find("bad"), std::string::npos) << path;
  if (b == 0) {
    EXPECT_EQ(DisplayVersion(w), "1.01");
    for (int d = 0; d < BigPatch::kFolders; ++d)
      EXPECT_EQ(ReadFile(w.Game() / BigPatch::Folder(d) / BigPatch::Name(0)), Bytes(500, d * 1000)) << d;
  } else {
    EXPECT_EQ(b, 1) << runB.Output();  // it waited for the lock in vain
    EXPECT_TRUE(StateOf(w) == before);
  }
  TakeDebugLines(w);

  // Two good runs: the second waits for the first; both files are recorded.
  fs::permissions(w.Game() / "zz_locked.dat", fs::perms::owner_write, fs::perm_options::add);
  ArchiveBuilder one, two;
  one.File("", "one.txt", "1");
  two.File("", "two.txt", "2");
  std::string p1 = w.MakePatcher(one.Build());
  fs::rename(p1, w.Root() / "one-patch");
  std::string p2 = w.MakePatcher(two.Build());
  BackgroundRun r1(w, (w.Root() / "one-patch").string(), "r1"), r2(w, p2, "r2");
  EXPECT_EQ(r1.Wait(), 0) << r1.Output();
  EXPECT_EQ(r2.Wait(), 0) << r2.Output();
  std::string log = ReadFile(w.Game() / "uninst.log");
  EXPECT_NE(log.find("one.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("two.txt"), std::string::npos) << log;
}

TEST(PatchAttack, ARunHeldUpByAnotherFailsAfterAWhile) {
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  a.File("", "a.txt", "a");
  std::string patcher = w.MakePatcher(a.Build());
  WorldState before = StateOf(w);
  PatchTransaction holder;  // holds the installation's lock as a run does
  ASSERT_EQ(holder.Begin(w.Game().c_str(), 1000), ZSL_SUCCESS);
  uint64_t start = platform::TickCount64();
  EXPECT_EQ(RunPatch(w, patcher), 1) << LastOutput();
  EXPECT_GE(platform::TickCount64() - start, 4000u);
  EXPECT_NE(LastOutput().find(U8(u8"パッチ適用中にエラーが発生しました。")), std::string::npos);
  EXPECT_NE(TakeDebugLines(w).find("another patch run"), std::string::npos);
  holder.Rollback();
  EXPECT_TRUE(StateOf(w) == before);
}

TEST(PatchAttack, RequestsToEndRollTheRunBack) {
  // One patcher serves every world: it carries nothing of the world.
  PatchWorld maker;
  const std::string patcher = maker.MakePatcher(BigPatch::Archive());
  ASSERT_FALSE(patcher.empty());
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    PatchWorld w;
    BigPatch::Prepare(w);
    WorldState before = StateOf(w);
    BackgroundRun run(w, patcher, "run");
    bool during = WaitForJournal(w, 300, run);
    run.Signal(signal);
    int status = run.Wait();
    if (!during || status == 0) {
      // The run ended before the signal: then it is whole.
      EXPECT_EQ(DisplayVersion(w), "1.01") << signal;
      continue;
    }
    EXPECT_EQ(status, 1) << signal << "\n" << run.Output();
    EXPECT_TRUE(StateOf(w) == before) << signal;
  }
}

TEST(PatchAttack, TheRunAfterAKilledOneLeavesExactlyThePatchedInstallation) {
  // What an uninterrupted run makes.
  PatchWorld clean;
  BigPatch::Prepare(clean);
  // One patcher serves every world: it carries nothing of the world.
  const std::string patcher = clean.MakePatcher(BigPatch::Archive());
  ASSERT_FALSE(patcher.empty());
  ASSERT_EQ(RunPatch(clean, patcher), 0) << LastOutput();
  auto expected = DeepSnapshot(clean.Game());
  ASSERT_EQ(expected.size(), 20u * 100 + 20 + 2);

  // Killed once the journal holds this many lines and a moment more: its
  // first line (the lock taken), every file planned (2,002 lines: copies
  // and renames under way), the old version noted (the registry written).
  const struct {
    size_t lines;
    uint32_t delayMs;
  } points[] = {{1, 0}, {2003, 0}, {2003, 100}, {2003, 250}, {2004, 0}};
  for (const auto& point : points) {
    PatchWorld w;
    BigPatch::Prepare(w);
    BackgroundRun run(w, patcher, "run");
    WaitForJournal(w, point.lines, run);
    platform::Sleep(point.delayMs);
    run.Signal("KILL");
    int status = run.Wait();
    EXPECT_TRUE(status == 137 || status == 0) << point.lines << " " << status;  // 0: it ended first
    bool journalLeft = fs::exists(w.Game() / PatchTransaction::kJournalName);
    EXPECT_EQ(RunPatch(w, patcher), 0) << point.lines << "\n" << LastOutput();
    EXPECT_TRUE(DeepSnapshot(w.Game()) == expected) << point.lines << "+" << point.delayMs;
    EXPECT_EQ(DisplayVersion(w), "1.01");
    if (journalLeft) {
      EXPECT_NE(TakeDebugLines(w).find("interrupted run was"), std::string::npos) << point.lines;
    }
  }
}

TEST(PatchAttack, AReadOnlyRegistryStoreIsNotWrittenAndTheRunRollsBack) {
  if (!platform::IsSuperUser()) GTEST_SKIP() << "needs root to act as another user";
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "a.txt", "old a");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  a.File("", "b.txt", "new b");
  std::string patcher = w.MakePatcher(a.Build());
  // The whole world belongs to nobody, who may not write the store's file.
  ASSERT_TRUE(platform::GiveTreeToUser(w.Root().c_str(), "nobody"));
  fs::permissions(w.Root(), fs::perms::all);
  fs::permissions(w.RegistryFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  WorldState before = StateOf(w);
  platform::ForkedChild child([&] {
    if (!platform::BecomeUser("nobody")) return 100;
    return RunPatch(w, patcher);
  });
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_TRUE(StateOf(w) == before);
  EXPECT_NE(TakeDebugLines(w).find("DisplayVersion"), std::string::npos);
}

TEST(PatchAttack, AFullDiskChangesNothingAndSaysWhichFile) {
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "uninst.log", kLog);
  WriteFile(w.Game() / "big.dat", "old big");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  a.File("", "big.dat", Bytes(3 << 20, 5));
  std::string patcher = w.MakePatcher(a.Build());
  WorldState before = StateOf(w);
  // No file may grow past 1 MiB: the big file's copy fails as on a full disk.
  platform::ForkedChild child([&] {
    if (!platform::LimitFileSize(1 << 20)) return 100;
    return RunPatch(w, patcher);
  });
  EXPECT_EQ(child.Wait(), 1) << LastOutput();
  EXPECT_TRUE(StateOf(w) == before);
  std::string lines = TakeDebugLines(w);
  EXPECT_EQ(CountLines(lines), 1u) << lines;
  EXPECT_NE(lines.find("big.dat"), std::string::npos) << lines;
}

}  // namespace patch_attack_test
