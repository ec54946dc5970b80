// The patcher and quillon-mkpatch against hostile or unlucky installations,
// stores and payloads: names that differ only in case or hold control
// characters, journals left by a killed run or planted by another user,
// odd install locations, links, permissions and limits. A run that must
// change nothing is checked entry by entry (kind, mode, size, bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "patch/entry_name.h"
#include "patch/install_location.h"
#include "patch/patch_dlg.h"
#include "patch/patch_transaction.h"
#include "patch_fixture.h"
#include "platform/folder.h"
#include "platform/forked_child.h"
#include "platform/special_file.h"
#include "platform/user.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"
#include "zsl/e_memory_file.h"


namespace patch_hostile_test {
using namespace patch_test;

// Run puts its arguments into the shell command unquoted, so this text arrives at the patcher as
// two separate arguments.
constexpr char kYes[] = "--console --yes";
std::string Failed() { return U8(u8"パッチ適用中にエラーが発生しました。"); }

// Counts line ends, not pieces of text: "a\nb" gives 1 and an empty text 0. Where a test wants a
// count of 1, output that was cut off before its line end fails as well.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A line feed is let through because it ends each printed line, so a line feed smuggled in through
// a name shows up in CountLines instead; the tests on printed names use the two together. Bytes
// from 0x80 up pass too, which keeps UTF-8 Japanese text acceptable.
bool HasControlBytes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xE3 would be negative and count as below 0x20;
    // the cast prevents that.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  }
  return false;
}

// An archive whose two entries are named a and b, with the bytes of b's
// name changed afterwards into alias (of the same length): the archive
// writer itself refuses names that differ only in case.
std::string ArchiveWithTwins(const std::string& folder, const std::string& a, const std::string& b,
                             const std::string& alias) {
  ArchiveBuilder builder;
  // Each entry's data holds its own name, so the name b stands in the archive's bytes a second
  // time, inside the data of its entry.
  builder.File(folder, a, "bytes of " + a);
  builder.File(folder, b, "bytes of " + b);
  std::string bytes = builder.Build();
  // The first match is the one renamed. Build hands a folder's listing to the archive before the
  // data of its entries, so the name is met before the copy of it in the data.
  size_t at = bytes.find(b);
  // An alias of another length would shift the bytes after it. With "zq2.txt" and "ZQ1.TXT" both
  // are 7 bytes long and the rest of the archive keeps its place. An empty result tells the caller
  // that no such archive could be made.
  if (at == std::string::npos || alias.size() != b.size()) return "";
  bytes.replace(at, b.size(), alias);
  return bytes;
}


// ---------------------------------------------------------------- names

TEST(PatchNames, TheArchiveWriterRefusesTwoNamesEqualButForCase) {
  // Fills a listing with bare names. This helper marks nothing as a folder, so "sub" and "SUB"
  // test the comparison of names and nothing else.
  auto listing = [](std::initializer_list<const char*> names, KolmoArchive::EDirectory* out) {
    for (const char* name : names) {
      KolmoArchive::FILE_INFO info;
      info.SetName(name);
      out->AddEntry(info);
    }
  };
  // The pair "readme" and "ReadMe" has "x" between them, so comparing each name with the one given
  // just before it would not find the clash.
  const struct {
    std::initializer_list<const char*> names;
    bool accepted;
  } cases[] = {
      {{"a.txt", "b.txt"}, true},
      {{"a.txt", "A.TXT"}, false},
      {{"readme", "x", "ReadMe"}, false},
      {{"sub", "SUB"}, false},
  };
  for (const auto& c : cases) {
    KolmoArchive::EDirectory root;
    listing(c.names, &root);
    EMemoryFile out;
    out.Create(0);
    KolmoArchive archive;
    // The root's listing is judged by Open itself, before an entry is opened or a byte of data is
    // written.
    EXPECT_EQ(archive.Open(&out, &root) == ZSL_SUCCESS, c.accepted) << *c.names.begin();
    archive.Close();

    // The same listing for a folder below the root.
    KolmoArchive::EDirectory top, sub;
    KolmoArchive::FILE_INFO folder;
    folder.SetName("data");
    folder.attributes = KolmoArchive::attrDirectory;
    top.AddEntry(folder);
    listing(c.names, &sub);
    EMemoryFile out2;
    out2.Create(0);
    KolmoArchive archive2;
    // The top listing holds the single name "data" and must be accepted. A refusal in the next
    // step can then come only from the listing handed to EnterDirectory.
    ASSERT_EQ(archive2.Open(&out2, &top), ZSL_SUCCESS);
    EXPECT_EQ(archive2.EnterDirectory("data", &sub) == ZSL_SUCCESS, c.accepted) << *c.names.begin();
    archive2.Close();
  }
}

// Each case writes a source folder, runs quillon-mkpatch on it and expects exit status 1, a single
// printed line and no output file. The cases rely on a file system that tells upper from lower
// case, as both names of a pair must exist side by side.
TEST(PatchNames, MkpatchRefusesNamesEqualButForCaseInOneLineNamingBoth) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    // The two names the message must hold. They stay empty for the Japanese pair, which is then
    // checked by the wording of the message alone.
    const char* first;
    const char* second;
  } cases[] = {
      {"two files", {"a.txt", "A.TXT"}, "a.txt", "A.TXT"},
      {"two folders", {"sub/a.txt", "SUB/b.txt"}, "sub", "SUB"},
      // ア (83 41) and ヂ (83 61): the archive folds the trail bytes too.
      {"two names the archive takes for one", {U8(u8"ア.txt"), U8(u8"ヂ.txt")}, "", ""},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    fs::path source = w.Root() / "source";
    // WriteFile makes the folders on the way, so "sub/a.txt" and "SUB/b.txt" also create the two
    // folders that clash. Each file's content is its own path.
    for (const std::string& file : c.files) WriteFile(source / file, file);
    fs::path out = w.Root() / "out";
    std::string command = std::string(test_support::kBinDir) + "/quillon-mkpatch " + source.string() + " " +
                          out.string() + " > " + (w.Root() / "mk.log").string() + " 2>&1";
    int status = std::system(command.c_str());
    std::string said = ReadFile(w.Root() / "mk.log");
    // std::system returns a wait status, not the exit code; WEXITSTATUS takes the code out of it.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << said;
    EXPECT_EQ(CountLines(said), 1u) << said;
    // Both named, as paths, in either order.
    for (std::string name : {c.first, c.second}) {
      if (name.empty()) continue;
      // The message has the form "path and path: reason". Looking for "/a.txt and " or "/a.txt: "
      // accepts the name in either place, and the slash in front makes sure that a path's last
      // part is meant.
      EXPECT_TRUE(said.find("/" + name + " and ") != std::string::npos || said.find("/" + name + ": ") != std::string::npos)
          << name << "\n" << said;
    }
    EXPECT_NE(said.find("differ only in case"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }

  // An archive source holding such a pair is refused the same way.
  PatchWorld w;
  // Both entries were accepted by the archive writer under the names zq1.txt and zq2.txt; the
  // second became ZQ1.TXT only in the finished bytes. The tool therefore has to find the clash
  // while reading the archive.
  WriteFile(w.Root() / "twins.qiv", ArchiveWithTwins("", "zq1.txt", "zq2.txt", "ZQ1.TXT"));
  std::string command = std::string(test_support::kBinDir) + "/quillon-mkpatch " + (w.Root() / "twins.qiv").string() +
                        " " + (w.Root() / "out").string() + " > " + (w.Root() / "mk.log").string() + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  std::string said = ReadFile(w.Root() / "mk.log");
  EXPECT_NE(said.find("differ only in case"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(w.Root() / "out"));
}

// The payload is attached with MakePatcherDirectly because quillon-mkpatch would refuse it, and
// the refusal wanted here is the patcher's own, made at run time on the user's machine.
TEST(PatchNames, APayloadHoldingNamesEqualButForCaseIsRefused) {
  const struct {
    const char* folder;
    const char* a;
    const char* b;
    const char* alias;
  } cases[] = {
      {"", "zq1.txt", "zq2.txt", "ZQ1.TXT"},
      {"data", "Zq1.dat", "zq2.dat", "ZQ1.dat"},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    // The folder exists in the installation, so the run for "data" cannot fail merely because its
    // folder is missing.
    fs::create_directories(w.Game() / "data");
    WriteFile(w.Game() / "keep.txt", "keep");
    std::string archive = ArchiveWithTwins(c.folder, c.a, c.b, c.alias);
    ASSERT_FALSE(archive.empty());
    std::string patcher = w.MakePatcherDirectly(archive);
    auto before = DeepSnapshot(w.Drive());
    // The registry store lies beside the drive's folder, not in it, so the snapshot of the drive
    // does not cover it and it is compared separately.
    std::string registry = ReadFile(w.RegistryFile());
    EXPECT_EQ(w.Run(patcher, kYes), 1) << w.Output();
    EXPECT_EQ(DeepSnapshot(w.Drive()), before);
    EXPECT_EQ(ReadFile(w.RegistryFile()), registry);
    // Exactly one line for the refusal, and it names the entry under the altered spelling, so the
    // user can tell which name was at fault.
    EXPECT_EQ(CountLines(w.DebugLines()), 1u) << w.DebugLines();
    EXPECT_NE(w.DebugLines().find("differs only in case"), std::string::npos) << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(c.alias), std::string::npos) << w.DebugLines();
  }
}

// The order of choice when the installation has names that differ in case: an exactly equal name
// wins, else a single match in another case is taken, else the run fails with nothing changed. For
// example, payload "a.txt" over an installed "A.TXT" writes into "A.TXT", while payload "A.txt"
// over "A.TXT" and "a.txt" has two candidates and is refused.
TEST(PatchNames, TheEntrySpeltExactlyIsWrittenAndAnAmbiguousNameRefusesTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;  // files (a trailing '/' makes a folder)
    std::string payloadFolder, payloadName;
    int status;
    std::string changed;  // the file that gets the new bytes, when the run succeeds
  };
  const Case cases[] = {
      {"exact match among two", {"A.TXT", "a.txt"}, "", "A.TXT", 0, "A.TXT"},
      {"exact match among two, lower case", {"A.TXT", "a.txt"}, "", "a.txt", 0, "a.txt"},
      {"one match in another case", {"A.TXT"}, "", "a.txt", 0, "A.TXT"},
      {"two matches, none exact", {"A.TXT", "a.txt"}, "", "A.txt", 1, ""},
      {"two folders, none exact", {"Data/", "DATA/"}, "data", "x.dat", 1, ""},
      {"two folders, one exact", {"Data/", "data/"}, "data", "x.dat", 0, "data/x.dat"},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    for (const std::string& entry : c.installed) {
      // An installed file starts with its own name as content, so afterwards it can be told which
      // of two similar files was written.
      if (entry.back() == '/') fs::create_directories(w.Game() / entry);
      else WriteFile(w.Game() / entry, "old " + entry);
    }
    ArchiveBuilder a;
    a.File(c.payloadFolder, c.payloadName, "new bytes");
    std::string patcher = w.MakePatcher(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.name;
    // Snapshot keys are exact spellings, so a file newly created under a third spelling, such as
    // "A.txt" beside the other two, would show as a difference.
    auto before = DeepSnapshot(w.Drive());
    EXPECT_EQ(w.Run(patcher, kYes), c.status) << c.name << "\n" << w.DebugLines();
    if (c.status != 0) {
      EXPECT_EQ(DeepSnapshot(w.Drive()), before) << c.name;
      // The user sees the general message on the console, while the reason with the ambiguous name
      // goes to the debug log.
      EXPECT_NE(w.Output().find(Failed()), std::string::npos) << c.name;
      EXPECT_NE(w.DebugLines().find("only in case"), std::string::npos) << c.name << "\n" << w.DebugLines();
      continue;
    }
    EXPECT_EQ(ReadFile(w.Game() / c.changed), "new bytes") << c.name;
    for (const std::string& entry : c.installed) {
      // The twin that was not meant must keep its bytes: when "A.TXT" is patched, "a.txt" still
      // reads "old a.txt". Folders have no content to compare and are passed over.
      if (entry.back() != '/' && entry != c.changed) {
        EXPECT_EQ(ReadFile(w.Game() / entry), "old " + entry) << c.name << ": " << entry;
      }
    }
  }
}

TEST(PatchNames, ControlCharactersAreRefusedAndPrintedNamesEscaped) {
  // The DEL byte 0x7F is accepted in an entry name although PrintableText escapes it when
  // printing. What may be a name and what may be printed raw are two different rules.
  const struct {
    const char* name;
    bool safe;
  } names[] = {
      {"a\nb", false}, {"\x1b[31mred", false}, {"bell\x07", false}, {"\x01", false},
      {"tab\there", false}, {"\x1f", false}, {"ok~name", true},  {"del\x7f", true},
  };
  // The name goes through PrintableText in the failure message too, so a failing case does not
  // send its escape sequence to the terminal.
  for (const auto& n : names) EXPECT_EQ(IsSafeEntryName(n.name), n.safe) << PrintableText(n.name);

  const struct {
    std::string text, printed;
  } printed[] = {
      {"plain C:\\Games", "plain C:\\Games"},
      {"a\nb", "a\\x0Ab"},
      {"\x1b[2J", "\\x1B[2J"},
      {"del\x7f", "del\\x7F"},
      {"csi\xC2\x9B" "1m", "csi\\u009B1m"},
      {U8(u8"ザルヴェン"), U8(u8"ザルヴェン")},
  };
  for (const auto& p : printed) EXPECT_EQ(PrintableText(p.text), p.printed);

  // The patcher refuses such a payload in one line that forges nothing.
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  // The name contains a line feed followed by text that looks like a line of the patcher, then a
  // sequence that clears the screen. Printed raw it would make a second line, and the count of 1
  // below would fail.
  a.File("", "evil\nquillon-patch: forged line\x1b[2J", "x");
  std::string patcher = w.MakePatcherDirectly(a.Build());
  auto before = DeepSnapshot(w.Drive());
  EXPECT_EQ(w.Run(patcher, kYes), 1) << w.Output();
  EXPECT_EQ(DeepSnapshot(w.Drive()), before);
  EXPECT_EQ(CountLines(w.DebugLines()), 1u) << w.DebugLines();
  EXPECT_FALSE(HasControlBytes(w.DebugLines())) << w.DebugLines();
  EXPECT_NE(w.DebugLines().find("control character"), std::string::npos) << w.DebugLines();

  // quillon-mkpatch refuses a source file so named, and prints it escaped.
  fs::path source = w.Root() / "source";
  WriteFile(source / "fine.txt", "fine");
  // ESC ] 0 ; up to BEL sets a terminal's window title, so a raw print of this file name would
  // change the title of the user's window.
  WriteFile(source / "bad\x1b]0;title\x07name", "bad");
  std::string command = std::string(test_support::kBinDir) + "/quillon-mkpatch " + source.string() + " " +
                        (w.Root() / "out").string() + " > " + (w.Root() / "mk.log").string() + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  std::string said = ReadFile(w.Root() / "mk.log");
  EXPECT_EQ(CountLines(said), 1u) << said;
  EXPECT_FALSE(HasControlBytes(said)) << said;
  EXPECT_NE(said.find("bad\\x1B]0;title\\x07name"), std::string::npos) << said;

  // A failure under an installation path that holds control characters
  // prints it escaped too.
  PatchWorld odd("drive\x1b[31m\nc");
  odd.WriteStandardKey();
  WriteFile(odd.Game() / "locked.dat", "locked");
  // Taking the write permission away makes the replacement fail, and with it the patcher has to
  // print the full path of the file.
  fs::permissions(odd.Game() / "locked.dat", fs::perms::owner_read);
  ArchiveBuilder b;
  b.File("", "locked.dat", "new");
  EXPECT_EQ(odd.Run(odd.MakePatcher(b.Build()), kYes), 1) << odd.Output();
  EXPECT_EQ(CountLines(odd.DebugLines()), 1u) << odd.DebugLines();
  EXPECT_FALSE(HasControlBytes(odd.DebugLines())) << odd.DebugLines();
  // The line feed becomes \x0A and the "c" after it is the last letter of the folder's name, not a
  // third hex digit.
  EXPECT_NE(odd.DebugLines().find("drive\\x1B[31m\\x0Ac"), std::string::npos) << odd.DebugLines();
}

// ---------------------------------------------------------------- journal and recovery


const std::string kHeader = "qlnpatch-journal 1\n";
// Names in the form the program gives its own files: the prefix, 16 hex digits and the ending. In
// the journals below, a line "F folder name temporary backup" describes one installed file; "%" in
// the last place means that there is no backup because the file was new.
const std::string kTmp1 = ".qlnpatch-00000000000000a1.tmp", kBak1 = ".qlnpatch-00000000000000b1.bak";

// Writes a journal into folder as a killed run of this user leaves it.
void PlantJournal(const fs::path& folder, const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                                                  fs::perms::owner_write) {
  fs::path journal = folder / PatchTransaction::kJournalName;
  WriteFile(journal, text);
  // The mode is set explicitly because the umask decides it for a newly written file. Recovery
  // looks at it: a journal that the group may write is refused.
  fs::permissions(journal, mode);
}

// Begins a transaction on folder and ends it again; the debug lines it wrote.
ZSLResult BeginAndRollBack(const fs::path& folder, std::string* debug) {
  // The capture starts before Begin, because the recovery of an earlier run happens inside Begin
  // and its lines are what the callers look at.
  DebugCapture capture;
  PatchTransaction t;
  ZSLResult result = t.Begin(folder.c_str(), 1000);
  // Called after a refused Begin as well, so the tests that expect a failure also show that ending
  // such a transaction leaves the folder alone.
  t.Rollback();
  *debug = capture.Text();
  return result;
}


TEST(PatchJournal, AJournalWithoutItsFirstLineMeansNoRunToUndo) {
  // Three beginnings of the first line: nothing, a part of it, and the whole text without its line
  // feed. The last one shows that the line counts as written only once its line end is there.
  for (const std::string& text : {std::string(), std::string("qlnpatch-jou"), kHeader.substr(0, kHeader.size() - 1)}) {
    TempDir dir;
    fs::path root = dir.Path();
    WriteFile(root / "a.txt", "a");
    PlantJournal(root, text);
    std::string debug;
    EXPECT_EQ(BeginAndRollBack(root, &debug), ZSL_SUCCESS) << "\"" << text << "\"\n" << debug;
    // Begin succeeds and says that it removed the journal. Ignoring it silently would hide from
    // the user that an earlier run was cut off.
    EXPECT_NE(debug.find("held no step; removed"), std::string::npos) << debug;
    EXPECT_FALSE(fs::exists(root / PatchTransaction::kJournalName));
    EXPECT_EQ(ReadFile(root / "a.txt"), "a");
  }

  // The real patcher after a run killed right after creating its journal.
  PatchWorld w;
  w.WriteStandardKey();
  PlantJournal(w.Game(), "");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "new a");
  EXPECT_FALSE(fs::exists(w.Game() / PatchTransaction::kJournalName));

  // A journal is never seen without its first line: it is made elsewhere
  // and renamed into place (none of the program's temporary journals stays).
  TempDir dir;
  PatchTransaction t;
  ASSERT_EQ(t.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
  // Right after Begin the journal consists of the first line and nothing else, as no file has been
  // touched yet.
  EXPECT_EQ(ReadFile(fs::path(dir.Path()) / PatchTransaction::kJournalName), kHeader);
  // The mask leaves the permission bits alone, and they must be 0600. This is the mode recovery
  // expects, since it refuses a journal other users may write.
  EXPECT_EQ(fs::status(fs::path(dir.Path()) / PatchTransaction::kJournalName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // One entry in the folder means that the journal is there and the temporary file it was renamed
  // from is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  t.Rollback();
}

// Recovery renames and deletes what a journal names, so it must act only on a journal the program
// itself could have written. In each case Begin has to fail, leave the tree as it was and print
// one line with the journal's name and the reason.
TEST(PatchJournal, OnlyTheUsersOwnJournalOfTheProgramsFormIsActedOn) {
  struct Case {
    const char* name;
    std::string journal;
    fs::perms mode;
    // Giving a file away takes root, so the cases with either of these two flags are left out for
    // other users.
    bool giveJournalAway;  // owned by nobody (needs root)
    bool giveVictimAway;
    const char* reason;
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  // Acting on these lines would do visible harm to the tree: a line without a backup stands for a
  // new file, whose undo deletes victim.txt, and one with keep.txt as backup would move that file
  // over victim.txt. In the version line, %20 is an escaped space, so the type reads "x 1".
  const Case cases[] = {
      {"planted by another user", kHeader + "F sub victim.txt " + kTmp1 + " %\n", rw, true, false, "another user"},
      {"others may write it", kHeader + "F sub victim.txt " + kTmp1 + " %\n", rw | fs::perms::group_write, false,
       false, "other users may write it"},
      {"a temporary name of another form", kHeader + "F sub keep.txt victim.txt %\n", rw, false, false,
       "temporary file of another form"},
      {"a backup name of another form", kHeader + "F sub victim.txt " + kTmp1 + " keep.txt\n", rw, false, false,
       "backup of another form"},
      {"a target leading out", kHeader + "F sub ../x " + kTmp1 + " %\n", rw, false, false, "no name of one entry"},
      {"a line of an unknown kind", kHeader + "R sub/victim.txt\n", rw, false, false, "unknown kind"},
      {"a version of no type", kHeader + "V 1 x%201 1.00\n", rw, false, false, "bad version line"},
      {"a new target of another user", kHeader + "F sub victim.txt " + kTmp1 + " %\n", rw, false, true,
       "another user's file"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    if ((c.giveJournalAway || c.giveVictimAway) && !platform::IsSuperUser()) {
      // The names are collected rather than skipping at once, so the cases that need no root still
      // run and the skip at the end tells which ones did not.
      skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
      continue;
    }
    TempDir dir;
    fs::path root = dir.Path();
    WriteFile(root / "sub" / "victim.txt", "victim");
    WriteFile(root / "sub" / "keep.txt", "keep");
    PlantJournal(root, c.journal, c.mode);
    if (c.giveJournalAway) {
      ASSERT_TRUE(platform::GiveTreeToUser((root / PatchTransaction::kJournalName).c_str(), "nobody"));
    }
    if (c.giveVictimAway) {
      ASSERT_TRUE(platform::GiveTreeToUser((root / "sub" / "victim.txt").c_str(), "nobody"));
    }
    // Taken after the journal is planted, so the comparison also demands that a refused journal
    // stays where it is for the user to look at.
    auto before = DeepSnapshot(root);
    std::string debug;
    EXPECT_EQ(BeginAndRollBack(root, &debug), ZSL_FAILURE) << c.name;
    EXPECT_EQ(DeepSnapshot(root), before) << c.name;
    EXPECT_EQ(CountLines(debug), 1u) << debug;
    EXPECT_NE(debug.find(PatchTransaction::kJournalName), std::string::npos) << c.name << "\n" << debug;
    EXPECT_NE(debug.find(c.reason), std::string::npos) << c.name << "\n" << debug;
  }
  if (!skipped.empty()) GTEST_SKIP() << "needs root to give files to another user: " << skipped;
}

// The journal names four files, of which only a.txt can still be undone: its backup is moved back
// and "new a" becomes "old a". The folders of the other three no longer exist, and recovery must
// pass over them instead of failing, or the installation could never be patched again.
TEST(PatchJournal, AFolderRemovedSinceHasNothingToUndo) {
  TempDir dir;
  fs::path root = dir.Path();
  WriteFile(root / "a.txt", "new a");
  // The backup has the name given in the journal line for a.txt. No file kTmp1 is made, just as
  // after a finished install, where the temporary file has been renamed to its target.
  WriteFile(root / kBak1, "old a");
  fs::create_symlink(root / "nowhere", root / "dangling");  // a folder replaced by a link to nothing
  PlantJournal(root, kHeader + "F . a.txt " + kTmp1 + " " + kBak1 + "\nF gone/deeper b.txt " +
                         ".qlnpatch-00000000000000a2.tmp %\nF gone c.txt .qlnpatch-00000000000000a3.tmp %\n" +
                         "F dangling/x d.txt .qlnpatch-00000000000000a4.tmp %\n");
  std::string debug;
  EXPECT_EQ(BeginAndRollBack(root, &debug), ZSL_SUCCESS) << debug;
  EXPECT_NE(debug.find("rolled back"), std::string::npos) << debug;
  EXPECT_EQ(ReadFile(root / "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(root / kBak1));
  EXPECT_FALSE(fs::exists(root / PatchTransaction::kJournalName));
  // The next run has nothing to recover.
  EXPECT_EQ(BeginAndRollBack(root, &debug), ZSL_SUCCESS) << debug;
  // An empty debug text shows that the first recovery removed its journal, so the second Begin
  // finds nothing to report.
  EXPECT_EQ(debug, "");
}

// Runs the patcher under strace and checks the order of the system calls. The order matters for a
// power failure: once the completing line is on the disk, the journal no longer leads to an undo,
// so the new files and the folder entries naming them must have reached the disk before it.
TEST(PatchJournal, NewFilesAndChangedFoldersReachTheDiskBeforeTheCompletingLine) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_FAIL() << "strace is not installed (scripts/setup.sh installs it)";
  PatchWorld w;
  w.WriteStandardKey();
  fs::create_directories(w.Game() / "data");
  WriteFile(w.Game() / "a.txt", "old a");
  // A log with an element for the installation folder, so the run records its new files there.
  // That makes the log the fourth file that is replaced.
  WriteFile(w.Game() / "uninst.log",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"C:\\Games\\Zalven\">\r\n"
            "\t\t<file path=\"README.txt\"/>\r\n\t</directory>\r\n</setup>\r\n");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  a.File("", "b.txt", "new b");
  a.File("data", "d.dat", "new d");
  std::string patcher = w.MakePatcher(a.Build());
  fs::path trace = w.Root() / "trace.txt";
  // Run gets strace as its program and the patcher inside the arguments, which it does not quote,
  // so the patcher's path has to be quoted here.
  std::string quoted = PatchWorld::Quoted(patcher);
  // LeakSanitizer cannot work under ptrace: the traced run goes without it.
  int status = w.Run("strace", "-E ASAN_OPTIONS=detect_leaks=0 -f -y -qq -s 64 -o " + trace.string() +
                                   " -e trace=fsync,fdatasync,write,renameat,renameat2,unlink,unlinkat " + quoted + " " +
                                   kYes);
  // Some containers forbid ptrace. That says nothing about the patcher and skips the test, while a
  // failed run without that word in its output is a real failure.
  if (status != 0 && w.Output().find("ptrace") != std::string::npos) GTEST_SKIP() << "ptrace is not allowed here: " << w.Output();
  ASSERT_EQ(status, 0) << w.Output() << w.DebugLines();
  std::vector<std::string> lines;
  {
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Gives the index of the first matching line from a starting point on, or lines.size() when
  // there is none. An EXPECT_LT against a later index therefore also fails when the call is
  // missing altogether.
  auto at = [&](const std::function<bool(const std::string&)>& match, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (match(lines[i])) return i;
    return lines.size();
  };
  // strace -y prints a descriptor with its path, as in fsync(5</path/name>), so a line can be
  // matched by the kind of call and the file together.
  auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
      if (line.find(p) == std::string::npos) return false;
    return true;
  };
  // strace prints the written bytes escaped, so the line "C" and its line feed appear as the four
  // characters "C\n" between quotes.
  size_t completing = at([&](const std::string& l) { return has(l, {"write(", ".qlnpatch.journal>", "\"C\\n\""}); });
  ASSERT_LT(completing, lines.size()) << ReadFile(trace);
  // Each installed temporary file was synced before its rename.
  size_t renames = 0;
  for (size_t i = 0; i < completing; ++i) {
    // The quote after .tmp picks renames that have the temporary name as a whole argument. Moving
    // an old file aside to a .bak name does not match.
    if (!has(lines[i], {"rename", ".qlnpatch-", ".tmp\""})) continue;
    size_t q = lines[i].find(".qlnpatch-");
    // Cuts the temporary name out of the line, from its prefix up to the closing quote, to find
    // the fsync of the same file.
    std::string temporary = lines[i].substr(q, lines[i].find('"', q) - q);
    EXPECT_LT(at([&](const std::string& l) { return has(l, {"fsync(", temporary.c_str()}); }), i) << temporary;
    ++renames;
  }
  EXPECT_EQ(renames, 4u) << w.DebugLines();  // a.txt, b.txt, data/d.dat and the log
  // Both changed folders were synced after the last rename, before the
  // completing line, which is synced itself before the journal goes.
  size_t lastRename = 0;
  for (size_t i = 0; i < completing; ++i)
    if (has(lines[i], {"rename"})) lastRename = i;
  // The ">" right after the name ends the path strace prints, so this matches an fsync of the
  // folder itself and not of a file inside it.
  for (const char* folder : {"/Zalven>", "/data>"}) {
    size_t sync = at([&](const std::string& l) { return has(l, {"fsync(", folder}); }, lastRename);
    EXPECT_LT(sync, completing) << folder;
  }
  size_t journalSync = at([&](const std::string& l) { return has(l, {"fsync(", ".qlnpatch.journal>"}); }, completing);
  size_t removal = at([&](const std::string& l) { return has(l, {"unlink", ".qlnpatch.journal\""}); }, completing);
  // If the journal's fsync is missing, journalSync equals lines.size() and this fails. If the
  // removal is missing, the check after it fails. Together they prove the order of completing
  // line, fsync, removal.
  EXPECT_LT(journalSync, removal);
  EXPECT_LT(removal, lines.size());
}

// ---------------------------------------------------------------- installation location

TEST(PatchLocation, OneNormalFormForEveryAbsoluteLocationAndRelativeOnesRefused) {
  // Accepted locations come out with "." and ".." resolved and a backslash at the end, except that
  // the bare system root stays "/". A ".." at the top is dropped, so C:\..\..\x gives C:\x\. In
  // the code page the byte 0x5C may be the second half of a character: 83 5C 83 5C 5C is two
  // characters and one separator, which the following ".." removes as one name. A location ending
  // in 83 5C still needs a separator after it.
  const struct {
    const char* location;
    const char* normal;  // empty: refused
  } cases[] = {
      {"C:\\Games\\Zalven", "C:\\Games\\Zalven\\"},
      {"C:\\Games\\Zalven\\\\", "C:\\Games\\Zalven\\"},
      {"C:/Games/Zalven", "C:\\Games\\Zalven\\"},
      {"C:\\Games\\..\\Games\\.\\Zalven", "C:\\Games\\Zalven\\"},
      {"C:\\..\\..\\x", "C:\\x\\"},
      {"C:\\", "C:\\"},
      {"C:\\ソフト\\x", "C:\\ソフト\\x\\"},  // the trail byte 0x5C of ソ is no separator
      {"/opt/games/../zalven/", "/opt/zalven\\"},
      {"/..", "/"},
      {"Games\\Zalven", ""},
      {"C:Games", ""},
      {"\\Games\\Zalven", ""},
      {"..\\Zalven", ""},
      {"\\\\server\\share", ""},
      {"C:/Games\\Zalven/", "C:\\Games\\Zalven\\"},
      {"C:\\.\\..\\..", "C:\\"},
      // In the code page the registry hands over, 表 is 0x95 0x5C and ソ 0x83 0x5C.
      {"C:\\\x95\\\\x", "C:\\\x95\\\\x\\"},
      {"C:\\x\\\x83\\", "C:\\x\\\x83\\\\"},
      {"C:\\\x83\\\x83\\\\..\\y", "C:\\y\\"},
      {"C:\\\x95\\..\\..\\y", "C:\\y\\"},
      {"C:..", ""},
      {"C:", ""},
      {"", ""},
      {"\\\\?\\C:\\Games", ""},
      {"\\\\.\\C:\\Games", ""},
  };
  for (const auto& c : cases) {
    std::string fault;
    EXPECT_EQ(NormalInstallLocation(c.location, &fault), c.normal) << c.location;
    // A fault text and a normal form exclude each other: an accepted location leaves the fault
    // empty, and a refused one has to say why.
    EXPECT_EQ(fault.empty(), *c.normal != 0) << c.location;
  }
}

// Three of the locations have no fixed root and are refused. The fourth resolves to C:\outside\,
// which is a place on the drive where nothing is installed, not the folder beside the drive. In
// each case the run fails with one line and the version in the store stays as it was.
TEST(PatchLocation, ARelativeOrClimbingLocationPatchesNothingOutsideTheDrive) {
  const struct {
    const char* name;
    const char* location;  // as the registry file writes it (escaped)
  } cases[] = {
      {"relative", "Games\\\\Zalven"},
      {"drive-relative", "C:Games\\\\Zalven"},
      {"rooted without a drive", "\\\\Games\\\\Zalven"},
      {"climbing above the drive", "C:\\\\..\\\\outside"},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    w.WriteUninstallKey(c.location);
    // What the location would reach if it were taken as it is: a folder
    // beside the drive's, and one below the working folder.
    WriteFile(w.Root() / "outside" / "a.txt", "outside a");
    // The run below starts in the world's root, so this is the folder that "Games\Zalven" would
    // mean if it were taken relative to the working folder.
    WriteFile(w.Root() / "Games" / "Zalven" / "a.txt", "cwd a");
    ArchiveBuilder a;
    a.File("", "a.txt", "new a");
    std::string patcher = w.MakePatcher(a.Build());
    auto before = DeepSnapshot(w.Root() / "outside"), beforeCwd = DeepSnapshot(w.Root() / "Games");
    std::string command = "cd " + PatchWorld::Quoted(w.Root().string()) + " && " + PatchWorld::Quoted(patcher);
    // The command is quoted twice: the paths for the inner shell started by sh -c, then the whole
    // command for the shell that Run uses. Starting through sh is what allows the cd before the
    // patcher.
    EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(command + " " + kYes)), 1) << c.name << "\n" << w.DebugLines();
    EXPECT_EQ(DeepSnapshot(w.Root() / "outside"), before) << c.name;
    EXPECT_EQ(DeepSnapshot(w.Root() / "Games"), beforeCwd) << c.name;
    EXPECT_EQ(CountLines(w.DebugLines()), 1u) << w.DebugLines();
    EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.00\""), std::string::npos) << c.name;
  }
}

TEST(PatchLocation, EveryFormOfTheLocationRecordsTheNewFilesInTheLog) {
  const std::string log =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"C:\\Games\\Zalven\">\r\n"
      "\t\t<file path=\"README.txt\"/>\r\n\t</directory>\r\n</setup>\r\n";
  // The log names the folder as C:\Games\Zalven, while the store spells it with doubled or forward
  // slashes, with "..", or in lower case. The new file can be recorded only if the location is
  // brought to one form and compared without regard to case.
  for (const char* location : {"C:\\\\Games\\\\Zalven", "C:\\\\Games\\\\Zalven\\\\\\\\", "C:/Games/Zalven",
                               "C:\\\\Games\\\\..\\\\Games\\\\Zalven", "c:\\\\games\\\\.\\\\zalven\\\\"}) {
    PatchWorld w;
    w.WriteUninstallKey(location);
    WriteFile(w.Game() / "uninst.log", log);
    ArchiveBuilder a;
    a.File("", "new.txt", "new");
    EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << location << "\n" << w.DebugLines();
    EXPECT_EQ(ReadFile(w.Game() / "new.txt"), "new") << location;
    EXPECT_NE(ReadFile(w.Game() / "uninst.log").find("<file path=\"new.txt\"/>"), std::string::npos) << location;
  }

  // A location in this system's form, and a log that names it so.
  {
    PatchWorld w;
    // A path that starts at the system's root instead of a drive letter, with "/./" at its end to
    // be cleaned away.
    w.WriteUninstallKey(w.Game().string() + "/./");
    std::string posix = log;
    // 15 is the length of C:\Games\Zalven, so the system's path takes the place of the whole
    // Windows path.
    posix.replace(posix.find("C:\\Games\\Zalven"), 15, w.Game().string());
    WriteFile(w.Game() / "uninst.log", posix);
    // The log in the subfolder describes its folder by nesting: the element "data" inside the
    // element of the installation. Both must be joined to find where d.dat belongs.
    WriteFile(w.Game() / "data" / "uninst.log", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n"
                                                "\t<directory path=\"" + w.Game().string() + "\">\r\n"
                                                "\t\t<directory path=\"data\">\r\n\t\t\t<file path=\"x\"/>\r\n"
                                                "\t\t</directory>\r\n\t</directory>\r\n</setup>\r\n");
    ArchiveBuilder a;
    a.File("", "new.txt", "new");
    a.File("data", "d.dat", "d");
    EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
    EXPECT_NE(ReadFile(w.Game() / "uninst.log").find("<file path=\"new.txt\"/>"), std::string::npos)
        << ReadFile(w.Game() / "uninst.log");
    EXPECT_NE(ReadFile(w.Game() / "data" / "uninst.log").find("<file path=\"d.dat\"/>"), std::string::npos)
        << ReadFile(w.Game() / "data" / "uninst.log");
  }

  // A log without the folder's element is left alone, and a line says so.
  PatchWorld w;
  w.WriteStandardKey();
  std::string other = log;
  // Replaces the 6 letters of "Zalven", which leaves a well-formed log whose folder element
  // belongs to another folder.
  other.replace(other.find("Zalven"), 6, "Other");
  WriteFile(w.Game() / "uninst.log", other);
  ArchiveBuilder a;
  a.File("", "new.txt", "new");
  // A log that cannot be used does not stop the patch: the files are installed, the status is 0,
  // and the debug line tells why the log has no new entries.
  EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
  EXPECT_EQ(ReadFile(w.Game() / "uninst.log"), other);
  EXPECT_NE(w.DebugLines().find("uninst.log: left alone, new files not recorded: no directory element for C:\\Games\\Zalven"),
            std::string::npos)
      << w.DebugLines();
}

// A location whose last name ends in a character of trail byte 0x5C (ソ, 表)
// still joins its subfolders with '\': their logs record the new files.
TEST(PatchLocation, ALocationEndingInADoubleByteCharacterRecordsSubfoldersFiles) {
  // In the code page both names end in the byte 0x5C, the same as a backslash. If that byte were
  // taken for a separator, the subfolder would be joined without one, and the resulting path would
  // not match the folder element in the log.
  for (const char8_t* last : {u8"ゾルソ", u8"図表"}) {
    const std::string name = U8(last);
    PatchWorld w;
    w.WriteUninstallKey("C:\\\\Games\\\\" + name);
    const fs::path game = w.Drive() / "Games" / name;
    // The element gives the full path of the subfolder in one piece, so it is found only if the
    // location and "data" are joined with exactly one backslash.
    const std::string log = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"C:\\Games\\" +
                            name + "\\data\">\r\n\t\t<file path=\"old.txt\"/>\r\n\t</directory>\r\n</setup>\r\n";
    WriteFile(game / "data" / "uninst.log", log);
    ArchiveBuilder a;
    a.File("data", "new.txt", "new");
    EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << name << "\n" << w.DebugLines();
    EXPECT_EQ(ReadFile(game / "data" / "new.txt"), "new") << name;
    EXPECT_NE(ReadFile(game / "data" / "uninst.log").find("<file path=\"new.txt\"/>"), std::string::npos)
        << name << "\n" << w.DebugLines();
  }
}

// ---------------------------------------------------------------- links, permissions, limits


// The owner, group and mode of an entry (a link not followed).
platform::EntryInfo EntryOf(const fs::path& path) {
  platform::EntryInfo info;
  // The parent folder is opened and the entry asked for by name inside it, so a link is described
  // itself. If the parent cannot be opened, the caller gets an EntryInfo as it was created.
  platform::FolderHandle folder = platform::OpenFolder(path.parent_path().c_str());
  if (folder == platform::kInvalidFolder) return info;
  platform::QueryEntry(folder, path.filename().string(), &info);
  platform::CloseFolder(folder);
  return info;
}

// Runs the patcher in a child process as the user nobody; its exit status.
int RunAsNobody(PatchWorld& w, const std::string& patcher) {
  // The change of user happens in a child process because the test itself must stay root. Run also
  // executes in the child, so the output and debug lines it stores are lost to the parent's
  // object; callers read debug.log from the world's folder instead.
  platform::ForkedChild child([&] {
    // 100 sets a failed change of user apart from the statuses the tests expect of the patcher.
    if (!platform::BecomeUser("nobody")) return 100;
    return w.Run(patcher, kYes);
  });
  return child.Wait();
}


// The link leads to a log that would be valid for this installation. If the patcher followed it,
// the new file would be recorded in a file outside the installation; if it replaced it, the link
// would be gone. It must do neither and still install the payload.
TEST(PatchLimits, ALogThatIsALinkIsNeitherReadThroughNorReplaced) {
  PatchWorld w;
  w.WriteStandardKey();
  const std::string secret =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"C:\\Games\\Zalven\">\r\n"
      "\t\t<file path=\"README.txt\"/>\r\n\t</directory>\r\n</setup>\r\n";
  WriteFile(w.Root() / "secret.log", secret);
  // The mode is set to 0600 here so that the check after the run can tell whether the target's
  // permissions were touched.
  fs::permissions(w.Root() / "secret.log", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(w.Root() / "secret.log", w.Game() / "uninst.log");
  ArchiveBuilder a;
  a.File("", "new.txt", "new");
  EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
  EXPECT_EQ(ReadFile(w.Game() / "new.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.Game() / "uninst.log")));
  EXPECT_EQ(ReadFile(w.Root() / "secret.log"), secret);
  EXPECT_EQ(fs::status(w.Root() / "secret.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(w.DebugLines().find("uninst.log: left alone, new files not recorded: a symbolic link"), std::string::npos)
      << w.DebugLines();
}

// Replacing by rename needs write permission for the folder alone, so a group member could swap a
// file it may not write. The patcher has to look at the file's own permissions and refuse.
TEST(PatchLimits, AGroupMemberReplacesNoFileItMayNotWrite) {
  if (!platform::IsSuperUser()) GTEST_SKIP() << "needs root to act as a member of another's group";
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "a.txt", "old a");
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  a.File("", "b.txt", "new b");
  // Built while the tree still belongs to root. It is given to nobody along with the rest, so the
  // child can start it.
  std::string patcher = w.MakePatcher(a.Build());
  // Everything belongs to nobody but the installation: root's, with the
  // group nogroup (nobody's) that may write the folder, not the file.
  ASSERT_TRUE(platform::GiveTreeToUser(w.Root().c_str(), "nobody"));
  if (!platform::GiveTreeToUser(w.Game().c_str(), "root", "nogroup")) GTEST_SKIP() << "no group nogroup here";
  fs::permissions(w.Root(), fs::perms::all);
  // Mode 2775: the group may create and rename entries here, and new entries get the folder's
  // group.
  fs::permissions(w.Game(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::set_gid);
  // Mode 0644: nobody is not the owner, so neither as group member nor as other user may it write
  // the file.
  fs::permissions(w.Game() / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
  auto before = DeepSnapshot(w.Drive());
  EXPECT_EQ(RunAsNobody(w, patcher), 1);
  EXPECT_EQ(DeepSnapshot(w.Drive()), before);
  // Still root's. A file put there by the child would belong to nobody, even if its bytes were the
  // same.
  EXPECT_EQ(EntryOf(w.Game() / "a.txt").owner, 0u);
  // Read from the file because Run was called in the child process, and its copy of the debug
  // lines ended there.
  std::string lines = ReadFile(w.Root() / "debug.log");
  EXPECT_EQ(CountLines(lines), 1u) << lines;
  EXPECT_NE(lines.find("a.txt: the user may not write it"), std::string::npos) << lines;
}

TEST(PatchLimits, AReplacedSetUserIdFileKeepsItsOwnerOrLosesTheBit) {
  if (!platform::IsSuperUser()) GTEST_SKIP() << "needs root to give files to another user";
  // Mode 4755: anyone who starts the file runs it with the rights of its owner, so the owner and
  // the bit have to be kept together or the bit dropped.
  const fs::perms setuid = fs::perms::set_uid | fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  {
    // Root replaces nobody's set-user-ID file: it stays nobody's.
    PatchWorld w;
    w.WriteStandardKey();
    WriteFile(w.Game() / "game.exe", "old");
    // The owner is changed first, then the mode set, because Linux clears the set-user-ID bit of
    // an executable file when its owner changes.
    ASSERT_TRUE(platform::GiveTreeToUser((w.Game() / "game.exe").c_str(), "nobody"));
    fs::permissions(w.Game() / "game.exe", setuid);
    // Owner, group and mode are noted from the file itself, so the comparison does not depend on
    // the numbers this system gives to nobody.
    platform::EntryInfo old = EntryOf(w.Game() / "game.exe");
    ArchiveBuilder a;
    a.File("", "game.exe", "new");
    EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
    platform::EntryInfo now = EntryOf(w.Game() / "game.exe");
    EXPECT_EQ(ReadFile(w.Game() / "game.exe"), "new");
    EXPECT_EQ(now.owner, old.owner);
    EXPECT_EQ(now.group, old.group);
    EXPECT_EQ(now.mode, old.mode);
  }
  {
    // nobody replaces root's set-user-ID file (one it may write): the new
    // file is nobody's and has no set-user-ID bit.
    PatchWorld w;
    w.WriteStandardKey();
    WriteFile(w.Game() / "game.exe", "old");
    ArchiveBuilder a;
    a.File("", "game.exe", "new");
    std::string patcher = w.MakePatcher(a.Build());
    ASSERT_TRUE(platform::GiveTreeToUser(w.Root().c_str(), "nobody"));
    fs::permissions(w.Root(), fs::perms::all);
    // Given back to root after the whole tree went to nobody. As before, the mode follows the
    // change of owner so that its two special bits survive.
    ASSERT_TRUE(platform::GiveTreeToUser((w.Game() / "game.exe").c_str(), "root"));
    fs::permissions(w.Game() / "game.exe", fs::perms::all | fs::perms::set_uid | fs::perms::set_gid);
    EXPECT_EQ(RunAsNobody(w, patcher), 0) << ReadFile(w.Root() / "debug.log");
    platform::EntryInfo now = EntryOf(w.Game() / "game.exe");
    EXPECT_EQ(ReadFile(w.Game() / "game.exe"), "new");
    // nobody cannot create a file that belongs to root. If the new file kept the bit, it would run
    // with nobody's rights for whoever starts it.
    EXPECT_NE(now.owner, 0u);
    // The permissions are kept as 0777, while the set-user-ID and set-group-ID bits of the old
    // mode 6777 are both gone.
    EXPECT_EQ(now.mode, 0777u);
  }
}


// True for status 0 alone. A program that is not installed, for which the shell returns 127, gives
// false just like a command that failed, which lets this serve as a test for tools too.
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file's ACL and user.* attributes as getfacl and getfattr print them
// (Debian's acl and attr: the oracle), without the lines naming the file.
std::string AclAndAttributes(const fs::path& file, const fs::path& scratch) {
  fs::path out = scratch / "attributes.txt";
  std::string path = PatchWorld::Quoted(file.string());
  // The line with the file's name is removed because getfattr prints the path. What is left
  // depends on the ACL and attributes alone and can be compared before and after the run. Values
  // are printed in hex, so odd bytes cannot upset the text.
  std::string command = "(getfacl --omit-header --numeric --physical " + path +
                        " && getfattr -h --absolute-names -d -e hex -m '^user\\.' " + path +
                        " | sed '/^# file:/d') > " + PatchWorld::Quoted(out.string()) + " 2>/dev/null";
  // The word "failed" lets a failed command differ from a file without attributes, whose output is
  // a plain ACL.
  return std::system(command.c_str()) == 0 ? ReadFile(out) : "failed";
}


TEST(PatchLimits, AReplacedFileKeepsItsAclAndUserAttributesOrSaysWhyNot) {
  if (!Succeeds("getfacl --version") || !Succeeds("setfattr --version"))
    GTEST_FAIL() << "the acl and attr tools are not installed (scripts/setup.sh installs them)";
  const struct Case {
    const char* name;
    // Shell commands in which " F" stands for the file; it is replaced by the quoted path before
    // they run.
    std::string setup;  // on game.dat, owned by root
    bool asNobody;      // the patcher runs as nobody, who owns the folder
    bool kept;          // game.dat keeps its ACL and attributes
  } cases[] = {
      {"an ACL entry for user 1234 and a note, patched by root",
       "chmod 0640 F && setfacl -m u:1234:rw- F && setfattr -n user.note -v 'let 1234 write' F", false, true},
      {"the same, patched by a user the ACL lets write",
       "chmod 0640 F && setfacl -m u:1234:rw-,u:nobody:rw- F && setfattr -n user.note -v 'let 1234 write' F", true,
       true},
      // The ACL that keeps the owner from writing comes last: the new file
      // is the patching user's own, and its note is written before.
      {"an ACL that lets the owner only read, patched by a user it lets write",
       "chmod 0664 F && setfacl -m u::r--,u:nobody:rw- F && setfattr -n user.note -v 'nobody writes' F", true, true},
      {"an ACL that grants the owner nothing, patched by a user it lets write",
       "chmod 0064 F && setfacl -m u::---,u:nobody:rw- F && setfattr -n user.note -v 'nobody writes' F", true, true},
      // Others may write it but not read it: its note cannot be read.
      {"a note the patching user may not read", "chmod 0602 F && setfattr -n user.note -v private F", true, false},
  };
  for (const Case& c : cases) {
    if (c.asNobody && !platform::IsSuperUser()) continue;  // needs root to make another's file
    PatchWorld w;
    w.WriteStandardKey();
    fs::path game = w.Game() / "game.dat", plain = w.Game() / "plain.dat";
    WriteFile(game, "old");
    WriteFile(plain, "old plain");
    if (c.asNobody) {
      // nobody gets the whole tree and root takes back game.dat alone. nobody can then rename in
      // the folder but reaches the file's content only as far as its ACL or mode allows.
      ASSERT_TRUE(platform::GiveTreeToUser(w.Root().c_str(), "nobody"));
      ASSERT_TRUE(platform::GiveTreeToUser(game.c_str(), "root"));
    }
    std::string setup = c.setup;
    // Turns "chmod 0640 F && ..." into "chmod 0640 '/path/game.dat' && ...". The search starts
    // from the beginning each time, so the loop ends only because the inserted path does not
    // contain " F" itself.
    for (size_t at; (at = setup.find(" F")) != std::string::npos;) setup.replace(at, 2, " " + PatchWorld::Quoted(game));
    if (!Succeeds(setup)) GTEST_SKIP() << "the file system of " << w.Root() << " keeps no ACLs or user attributes";
    // plain.dat has no note and no added ACL entry. It is the counterpart that must not pick up
    // anything from the file replaced in the same run.
    const std::string before = AclAndAttributes(game, w.Root()), plainBefore = AclAndAttributes(plain, w.Root());
    // Without this check a setup that had no effect would let the comparison pass with two equal,
    // empty results. An ACL line starts with "user:", so "user." can come only from the attribute.
    ASSERT_NE(before.find("user."), std::string::npos) << c.name << "\n" << before;
    ArchiveBuilder a;
    a.File("", "game.dat", "new");
    a.File("", "plain.dat", "new plain");
    std::string patcher = w.MakePatcher(a.Build());
    // The patcher was built by root after the tree had been given away, so nobody needs permission
    // to start it.
    if (c.asNobody) fs::permissions(patcher, fs::perms::all);
    int status = c.asNobody ? RunAsNobody(w, patcher) : w.Run(patcher, kYes);
    // Read from the file because the run may have happened in a child process. When nothing was
    // written there is no such file, and ReadFile then gives an empty text.
    std::string debug = ReadFile(w.Root() / "debug.log");
    EXPECT_EQ(status, 0) << c.name << "\n" << debug;
    EXPECT_EQ(ReadFile(game), "new") << c.name;
    EXPECT_EQ(ReadFile(plain), "new plain") << c.name;
    EXPECT_EQ(AclAndAttributes(plain, w.Root()), plainBefore) << c.name;
    if (c.kept) {
      // Compares the full output of both tools, so a lost entry, an added one or a changed value
      // shows up alike.
      EXPECT_EQ(AclAndAttributes(game, w.Root()), before) << c.name;
      EXPECT_EQ(debug, "") << c.name;
    } else {
      // Replaced as without attributes, its mode kept, and one line says so.
      EXPECT_EQ(EntryOf(game).mode, 0602u) << c.name;
      EXPECT_EQ(CountLines(debug), 1u) << c.name << "\n" << debug;
      EXPECT_NE(debug.find("game.dat: replaced, but its access control list and extended attributes could not all be kept"),
                std::string::npos) << debug;
    }
  }
}

TEST(PatchLimits, AFileSystemThatListsNoAttributesReplacesAsBeforeWithOneLineForTheRun) {
  if (!Succeeds("bindfs --version")) GTEST_FAIL() << "bindfs is not installed (scripts/setup.sh installs it)";
  PatchWorld w;
  w.WriteStandardKey();
  // The installation seen through a mount that refuses every attribute call.
  fs::path backing = w.Root() / "backing";
  fs::create_directories(backing);
  WriteFile(backing / "a.dat", "old a");
  WriteFile(backing / "b.dat", "old b");
  fs::permissions(backing / "b.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The mount covers the world's empty game folder. The patcher works through it, while the test
  // reads and checks the files in the backing folder.
  if (!Succeeds("bindfs --xattr-none " + PatchWorld::Quoted(backing.string()) + " " + PatchWorld::Quoted(w.Game().string())))
    GTEST_SKIP() << "no FUSE mount here (bindfs needs /dev/fuse and the right to mount)";
  // Declared after the world and therefore destroyed before it: the mount is gone when the
  // temporary folder is deleted. A destructor also does this when an ASSERT leaves the test early.
  // The second command is tried when the first one fails.
  struct Unmount {
    std::string at;
    ~Unmount() { Succeeds("fusermount -u " + PatchWorld::Quoted(at) + " || umount " + PatchWorld::Quoted(at)); }
  } unmount{w.Game().string()};
  // Makes sure that attribute calls really fail through this mount; otherwise the run below would
  // prove nothing.
  ASSERT_FALSE(Succeeds("getfattr -d " + PatchWorld::Quoted((w.Game() / "a.dat").string())));
  ArchiveBuilder a;
  a.File("", "a.dat", "new a");
  a.File("", "b.dat", "new b");
  a.File("", "c.dat", "new c");
  EXPECT_EQ(w.Run(w.MakePatcher(a.Build()), kYes), 0) << w.DebugLines();
  EXPECT_EQ(ReadFile(backing / "a.dat"), "new a");
  EXPECT_EQ(ReadFile(backing / "b.dat"), "new b");
  EXPECT_EQ(ReadFile(backing / "c.dat"), "new c");
  EXPECT_EQ(EntryOf(backing / "b.dat").mode, 0640u);
  // Two files are replaced, a.dat and b.dat, yet the missing support is reported once for the run
  // and not once for each file.
  EXPECT_EQ(CountLines(w.DebugLines()), 1u) << w.DebugLines();
  EXPECT_NE(w.DebugLines().find("the file system keeps no access control lists or extended attributes"),
            std::string::npos) << w.DebugLines();
}

TEST(PatchLimits, MoreFoldersThanTheSoftLimitOfOpenFilesApply) {
  // 600 folders under a soft limit of 256 open files, which the patcher
  // may raise (bench/patch_bench.sh --folders times 5,000; the hard limit
  // is the test below).
  constexpr int kFolders = 600;
  PatchWorld w;
  w.WriteStandardKey();
  fs::path source = w.Root() / "source", patcher = w.Root() / "many-patch";
  for (int i = 0; i < kFolders; ++i) {
    // The folders exist in the installation beforehand, so the run only has to put a new file into
    // each of them.
    fs::create_directories(w.Game() / ("d" + std::to_string(i)));
    WriteFile(source / ("d" + std::to_string(i)) / "f.dat", std::to_string(i));
  }
  std::string make = std::string(test_support::kBinDir) + "/quillon-mkpatch " + source.string() + " " +
                     patcher.string() + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // -S lowers the soft limit and leaves the hard one, up to which a process may raise its own.
  // With exec the patcher takes the place of the shell, so Run gets the patcher's status.
  std::string command = "ulimit -Sn 256 && exec " + PatchWorld::Quoted(patcher.string()) + " " + kYes;
  EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(command)), 0) << w.DebugLines();
  EXPECT_EQ(ReadFile(w.Game() / ("d" + std::to_string(kFolders - 1)) / "f.dat"), std::to_string(kFolders - 1));
}

TEST(PatchLimits, FiveThousandFoldersApplyWithin256DescriptorsThroughAKillAndTheRecovery) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_FAIL() << "strace is not installed (scripts/setup.sh installs it)";
  // The run syncs every file and folder: on tmpfs that costs nothing, on
  // this disk it would take a minute.
  std::unique_ptr<ScopedEnv> memory;
  // Set before the PatchWorld is created, because its folder is to lie in memory, and declared
  // before it so that the variable outlives it.
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  constexpr int kFolders = 5000;
  auto folder = [](int i) { return "d" + std::to_string(i); };
  PatchWorld w;
  w.WriteStandardKey();
  // Every other folder has the file the patch replaces; the others get it new.
  fs::path source = w.Root() / "source", patcher = w.Root() / "many-patch";
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(w.Game() / folder(i));
    // Even numbers get an old file and odd ones none, which makes 2,500 replaced and 2,500 new
    // files. Undoing the first kind means moving a backup back, undoing the second means deleting.
    if (i % 2 == 0) WriteFile(w.Game() / folder(i) / "f.dat", "old " + std::to_string(i));
    WriteFile(source / folder(i) / "f.dat", "new " + std::to_string(i));
  }
  std::string make = std::string(test_support::kBinDir) + "/quillon-mkpatch " + source.string() + " " +
                     patcher.string() + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // Hard and soft limit: raising the soft one helps nothing here.
  const std::string limited = "ulimit -n 256 && exec ";
  const std::string run = PatchWorld::Quoted(patcher.string()) + " " + kYes;

  // Killed at the entry of the 2,500th no-replace rename: the journal's own
  // is the first, then one per new file and one per file kept aside, so
  // about half the folders hold their new file. Only the main thread
  // renames, so only it is traced (the copying threads run untraced).
  const std::string killed = limited + "strace -E ASAN_OPTIONS=detect_leaks=0 -qq -o /dev/null " +
                             "-e trace=renameat2 -e inject=renameat2:signal=KILL:when=2500 " + run;
  int status = w.Run("sh", "-c " + PatchWorld::Quoted(killed));
  // strace reports that it could not trace in its own lines, which end up in the output. The kill
  // then never took place, and the checks that depend on it are left out.
  bool traced = w.Output().find("ptrace") == std::string::npos && w.Output().find("strace:") == std::string::npos;
  if (traced) {
    // Not 0 in either form: Run gives -1 when the command itself ended by a signal, and 137 when a
    // shell in between reports signal 9 as 128 + 9.
    EXPECT_NE(status, 0) << w.Output() << w.DebugLines();
    EXPECT_EQ(w.DebugLines(), "");  // no failure of its own before the kill
    // The journal has to survive the kill, as it is what the next run uses to find out what to
    // undo.
    EXPECT_TRUE(fs::exists(w.Game() / PatchTransaction::kJournalName));
    int installed = 0;
    // A folder without its new file gives an empty or an old text and is not counted. The bounds
    // are wide, since the kill comes at about 2,500 of the 5,000 folders and the exact number does
    // not matter.
    for (int i = 0; i < kFolders; ++i)
      installed += ReadFile(w.Game() / folder(i) / "f.dat") == "new " + std::to_string(i);
    EXPECT_GT(installed, 1000);
    EXPECT_LT(installed, 4000);
  }

  // The next run under the same limit undoes the killed one, then patches.
  EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(limited + run)), 0) << w.Output() << w.DebugLines();
  if (traced) {
    EXPECT_NE(w.DebugLines().find("an interrupted run was rolled back"), std::string::npos) << w.DebugLines();
  }
  size_t entries = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(w.Game())) {
    ++entries;
    EXPECT_EQ(e.path().filename().string().find(".qlnpatch"), std::string::npos) << e.path();
  }
  // 5,000 folders with one file each make 10,000 entries. A forgotten backup, temporary file or
  // journal would raise the count.
  EXPECT_EQ(entries, 2u * kFolders);
  // ASSERT stops at the first wrong file instead of printing thousands of failures.
  for (int i = 0; i < kFolders; ++i)
    ASSERT_EQ(ReadFile(w.Game() / folder(i) / "f.dat"), "new " + std::to_string(i)) << i;
  EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.01\""), std::string::npos);
  // The skip comes last, so even without the kill the run under the limit has been checked in
  // full.
  if (!traced) GTEST_SKIP() << "the kill needs strace with ptrace, not allowed here: " << w.Output();
}

// Under a limit lower than the folders a run keeps open (16) plus what
// else it holds, the kept folders make room: a run that fails is undone,
// a killed one recovered, and the next run applies, all under the limit.
TEST(PatchLimits, ARunItsUndoAndItsRecoveryFitInTwentyDescriptors) {
  std::unique_ptr<ScopedEnv> memory;
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  // strace is optional here: without it the kill is left out, but the failing run with its undo
  // and the successful run are still tested.
  const bool strace = std::system("strace -V >/dev/null 2>&1") == 0;
  constexpr int kFolders = 60;
  auto folder = [](int i) { return "d" + std::to_string(i); };
  for (int limit : {20, 24}) {
    PatchWorld w;
    w.WriteStandardKey();
    ArchiveBuilder a;
    // Each folder gets one replaced and one new file. The builder keeps names in text order (d0,
    // d1, d10, ...), so d59 is the 56th of the 60 folders in the archive and d6 to d9 come after
    // it.
    for (int i = 0; i < kFolders; ++i) {
      WriteFile(w.Game() / folder(i) / "f.dat", "old " + std::to_string(i));
      a.File(folder(i), "f.dat", "new " + std::to_string(i));
      a.File(folder(i), "g.dat", "new " + std::to_string(i));
    }
    // The last folder's g.dat is a folder: the run fails there and is undone.
    fs::create_directories(w.Game() / folder(kFolders - 1) / "g.dat");
    const std::string patcher = w.MakePatcher(a.Build());
    const std::string limited = "ulimit -n " + std::to_string(limit) + " && exec ";
    const std::string run = PatchWorld::Quoted(patcher) + " " + kYes;
    // Taken with the folder g.dat already in the way, since the undone run must leave that in
    // place as well.
    const auto before = DeepSnapshot(w.Drive());
    EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(limited + run)), 1) << limit << "\n" << w.Output();
    EXPECT_NE(w.DebugLines().find("g.dat: a folder has that name"), std::string::npos)
        << limit << "\n" << w.DebugLines() << w.Output();
    EXPECT_EQ(DeepSnapshot(w.Drive()), before) << limit;
    // Removes the obstacle, so the runs that follow can succeed.
    fs::remove(w.Game() / folder(kFolders - 1) / "g.dat");

    // Killed at the entry of its 50th no-replace rename, then recovered.
    bool traced = false;
    if (strace) {
      // Counting one rename for the journal and two for each folder (f.dat set aside, g.dat put in
      // place), the 50th comes when about 24 of the 60 folders are done. There is then enough to
      // undo to use up 20 descriptors if folders were not closed.
      const std::string killed = limited + "strace -E ASAN_OPTIONS=detect_leaks=0 -f -qq -o /dev/null " +
                                 "-e trace=renameat2 -e inject=renameat2:signal=KILL:when=50 " + run;
      int status = w.Run("sh", "-c " + PatchWorld::Quoted(killed));
      traced = w.Output().find("ptrace") == std::string::npos && w.Output().find("strace:") == std::string::npos;
      if (traced) {
        EXPECT_NE(status, 0) << limit;
        EXPECT_EQ(w.DebugLines(), "") << limit;
        EXPECT_TRUE(fs::exists(w.Game() / PatchTransaction::kJournalName)) << limit;
      }
    }
    // Runs in either case. After a kill it first has to recover, under the same limit, and without
    // one it simply patches.
    EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(limited + run)), 0) << limit << "\n" << w.DebugLines() << w.Output();
    if (traced) {
      EXPECT_NE(w.DebugLines().find("an interrupted run was rolled back"), std::string::npos) << w.DebugLines();
    }
    for (int i = 0; i < kFolders; ++i) {
      ASSERT_EQ(ReadFile(w.Game() / folder(i) / "f.dat"), "new " + std::to_string(i)) << limit << " " << i;
      ASSERT_EQ(ReadFile(w.Game() / folder(i) / "g.dat"), "new " + std::to_string(i)) << limit << " " << i;
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(w.Game()))
      EXPECT_EQ(e.path().filename().string().find(".qlnpatch"), std::string::npos) << e.path();
  }
}

// The recovery of a killed run is killed in turn, at its renames and
// removals, with fewer descriptors than folders kept open: every next run
// takes the recovery up again and ends with the patch applied exactly.
TEST(PatchLimits, ARecoveryKilledAtItsStepsIsTakenUpByTheNextRun) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_FAIL() << "strace is not installed (scripts/setup.sh installs it)";
  std::unique_ptr<ScopedEnv> memory;
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  constexpr int kFolders = 40;
  auto folder = [](int i) { return "d" + std::to_string(i); };
  // Names a system call and which call of that kind, counted from 1, the recovery is killed at.
  // Each case starts from a fresh installation.
  const struct Case {
    const char* call;
    int when;
  } cases[] = {{"renameat", 1}, {"renameat", 15}, {"unlinkat", 1}, {"unlinkat", 30}, {"openat", 60}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.call) + " " + std::to_string(c.when);
    PatchWorld w;
    w.WriteStandardKey();
    ArchiveBuilder a;
    for (int i = 0; i < kFolders; ++i) {
      WriteFile(w.Game() / folder(i) / "f.dat", "old " + std::to_string(i));
      a.File(folder(i), "f.dat", "new " + std::to_string(i));
      a.File(folder(i), "g.dat", "new " + std::to_string(i));
    }
    const std::string patcher = w.MakePatcher(a.Build());
    const std::string limited = "ulimit -n 24 && exec ";
    const std::string run = PatchWorld::Quoted(patcher) + " " + kYes;
    // Builds the command that kills the patcher when it enters the given call for the given time.
    // It serves for the first run and for the recovery, which differ only in these two values.
    auto killedAt = [&](const std::string& call, int when) {
      return limited + "strace -E ASAN_OPTIONS=detect_leaks=0 -f -qq -o /dev/null -e trace=" + call +
             " -e inject=" + call + ":signal=KILL:when=" + std::to_string(when) + " " + run;
    };
    // The run killed with about half its files installed.
    w.Run("sh", "-c " + PatchWorld::Quoted(killedAt("renameat2", 60)));
    if (w.Output().find("ptrace") != std::string::npos || w.Output().find("strace:") != std::string::npos)
      GTEST_SKIP() << "the kill needs strace with ptrace, not allowed here: " << w.Output();
    // The premise of the case: without a journal there would be no recovery to interrupt.
    ASSERT_TRUE(fs::exists(w.Game() / PatchTransaction::kJournalName)) << name << "\n" << w.Output();
    // Its recovery killed: the next run (counting from the recovery's
    // first such call, the program's start apart, for openat).
    int status = w.Run("sh", "-c " + PatchWorld::Quoted(killedAt(c.call, c.when)));
    EXPECT_NE(status, 0) << name;
    // The journal may be removed only after the last step is undone. If it went earlier, the files
    // not yet restored could no longer be found by the next run.
    EXPECT_TRUE(fs::exists(w.Game() / PatchTransaction::kJournalName)) << name;
    EXPECT_EQ(w.Run("sh", "-c " + PatchWorld::Quoted(limited + run)), 0) << name << "\n" << w.DebugLines() << w.Output();
    // This run takes up a recovery that was already half done, so it meets backups that have been
    // moved back and new files that have been deleted, and must treat these steps as finished.
    EXPECT_NE(w.DebugLines().find("an interrupted run was rolled back"), std::string::npos) << name << "\n" << w.DebugLines();
    for (int i = 0; i < kFolders; ++i) {
      ASSERT_EQ(ReadFile(w.Game() / folder(i) / "f.dat"), "new " + std::to_string(i)) << name << " " << i;
      ASSERT_EQ(ReadFile(w.Game() / folder(i) / "g.dat"), "new " + std::to_string(i)) << name << " " << i;
    }
    size_t entries = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(w.Game())) {
      ++entries;
      EXPECT_EQ(e.path().filename().string().find(".qlnpatch"), std::string::npos) << name << " " << e.path();
    }
    // 40 folders with two files each make 120 entries, which leaves no room for a remainder of any
    // of the three runs.
    EXPECT_EQ(entries, 3u * kFolders) << name;
    EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.01\""), std::string::npos) << name;
  }
}

TEST(PatchLimits, AFullDebugLogSendsTheFailuresLineToStderr) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "locked.dat", "locked");
  // The read-only file makes the run fail, which gives the patcher a line to write when its debug
  // log cannot take it.
  fs::permissions(w.Game() / "locked.dat", fs::perms::owner_read);
  ArchiveBuilder a;
  a.File("", "locked.dat", "new");
  std::string patcher = w.MakePatcher(a.Build());
  // A full disk, and a FIFO that nobody reads (which must not hold the run).
  fs::path fifo = w.Root() / "debug.fifo";
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  for (std::string log : {std::string("/dev/full"), fifo.string()}) {
    // Run sets QUILLON_DEBUG_LOG to its own file, and the second env overrides it for the patcher.
    // If opening the FIFO blocked, timeout would end the run with 124, which is not the expected
    // 1.
    EXPECT_EQ(w.Run("timeout", "60 env QUILLON_DEBUG_LOG=" + PatchWorld::Quoted(log) + " " +
                                   PatchWorld::Quoted(patcher) + " " + kYes),
              1)
        << log;
    // Run joins stderr to the output, so a line that could not go to the log has to appear here.
    EXPECT_NE(w.Output().find("quillon-patch: replacing a file: "), std::string::npos) << log << "\n" << w.Output();
    EXPECT_NE(w.Output().find("locked.dat: the file is read-only"), std::string::npos) << log << "\n" << w.Output();
  }
}

// The sizes are chosen around 32-bit limits. 5 GiB is 5368709120, which cut to 32 bits would be
// 1073741824 and look acceptable; 3 GiB is 3221225472, which fits in 32 bits unsigned but is over
// the limit of 2147483647.
TEST(PatchLimits, APayloadOverTheLimitIsRefusedBeforeAnythingIsPacked) {
  // Sparse files: the sizes without the disk space.
  const struct {
    const char* name;
    bool folder;
    uintmax_t size;
  } cases[] = {
      {"a folder of 5 GiB", true, uintmax_t{5} << 30},
      {"a folder just over the limit", true, kMaxPayloadArchiveBytes + 1},
      {"an archive of 3 GiB", false, uintmax_t{3} << 30},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    // A folder is packed from its files, while an archive is given as the file itself; in the
    // second case the big file and the source are the same path.
    fs::path source = c.folder ? w.Root() / "source" : w.Root() / "big.qiv";
    fs::path file = c.folder ? source / "huge.dat" : source;
    WriteFile(file, "");
    // Growing an empty file this way leaves a hole, so it takes up almost no space on a file
    // system with sparse files.
    fs::resize_file(file, c.size);
    if (c.folder) WriteFile(source / "small.txt", "small");
    fs::path out = w.Root() / "out";
    // The time limit catches a tool that starts reading gigabytes before it looks at the size: it
    // would end with 124 instead of 1.
    std::string command = "timeout 60 " + std::string(test_support::kBinDir) + "/quillon-mkpatch " + source.string() +
                          " " + out.string() + " > " + (w.Root() / "mk.log").string() + " 2>&1";
    int status = std::system(command.c_str());
    std::string said = ReadFile(w.Root() / "mk.log");
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << said;
    EXPECT_EQ(CountLines(said), 1u) << said;
    EXPECT_NE(said.find("at most 2147483647 bytes"), std::string::npos) << c.name << "\n" << said;
    // Looks for any name that begins with "out", so a temporary file named after the output would
    // be found too.
    for (const fs::directory_entry& e : fs::directory_iterator(w.Root()))
      EXPECT_EQ(e.path().filename().string().rfind("out", 0), std::string::npos) << c.name << ": " << e.path();
  }
}

// ---------------------------------------------------------------- the version value

TEST(PatchVersion, AnUndoneRunPutsTheVersionBackWithItsTypeAndBytes) {
  const struct {
    const char* name;
    const char* line;  // the value's line in the store, or empty for none
  } cases[] = {
      {"a number", "\"DisplayVersion\"=dword:00000064"},
      {"an expandable text", "\"DisplayVersion\"=hex(2):25,00,56,00,25,00,00,00"},
      {"binary bytes", "\"DisplayVersion\"=hex:00,25,20,0a,ff"},
      {"a text", "\"DisplayVersion\"=\"1.00\""},
      {"none", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path store = fs::path(dir.Path()) / "HKEY_LOCAL_MACHINE.reg";
    const std::string text = "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                             U8(u8"ザルヴェン") + "]\n\"DisplayName\"=\"x\"\n" + (*c.line ? c.line + std::string("\n") : "");
    WriteFile(store, text);
    // The registry code runs in the test's own process here, and not in a started patcher, so the
    // variable has to be set in this process.
    ScopedEnv env("QUILLON_REGISTRY_DIR", dir.Path().c_str());
    PatchTransaction::VersionValue before;
    ASSERT_TRUE(CPatchDlg::ReadDisplayVersion(&before)) << c.name;
    EXPECT_EQ(before.existed, *c.line != 0) << c.name;

    // The value travels through a journal of a killed run to the next run.
    fs::path game = fs::path(dir.Path()) / "game";
    fs::create_directories(game);
    platform::ForkedChild child([&] {
      // Allocated and not deleted, so no destructor runs that could end the transaction in an
      // orderly way before the child exits.
      auto* t = new PatchTransaction;  // never ended: the run is killed
      // The old value goes into the journal before the store is changed. In the other order, a
      // kill between the two steps would leave a changed store and no record of what to restore.
      if (t->Begin(game.c_str(), 1000) != ZSL_SUCCESS || t->NoteVersion(before) != ZSL_SUCCESS) return 1;
      CPatchDlg dialog;
      return dialog.SetDisplayVersion("1.01") == ZSL_SUCCESS ? 0 : 2;
    });
    ASSERT_EQ(child.Wait(), 0) << c.name;
    EXPECT_NE(ReadFile(store).find("\"DisplayVersion\"=\"1.01\""), std::string::npos) << c.name;
    PatchTransaction next;
    // Has to be set before Begin, since the recovery, and with it the restoring of the value,
    // takes place inside Begin.
    next.SetVersionRestorer(&CPatchDlg::RestoreDisplayVersion);
    ASSERT_EQ(next.Begin(game.c_str(), 1000), ZSL_SUCCESS) << c.name;
    next.Rollback();
    // The whole file is compared, so the neighbouring value, the line ends and the header must
    // also come through the change and its undo unaltered.
    EXPECT_EQ(ReadFile(store), text) << c.name;
  }

  // A journal of an older run kept the value as ANSI text: it comes back as
  // REG_SZ.
  TempDir dir;
  fs::path store = fs::path(dir.Path()) / "HKEY_LOCAL_MACHINE.reg";
  const std::string key = "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                          U8(u8"ザルヴェン") + "]\n";
  WriteFile(store, key + "\"DisplayVersion\"=\"1.01\"\n");
  ScopedEnv env("QUILLON_REGISTRY_DIR", dir.Path().c_str());
  fs::path game = fs::path(dir.Path()) / "game";
  fs::create_directories(game);
  // The line has no field for the type: "V 1 1.00" holds the mark that the value existed and then
  // the text itself.
  PlantJournal(game, kHeader + "V 1 1.00\n");
  PatchTransaction t;
  t.SetVersionRestorer(&CPatchDlg::RestoreDisplayVersion);
  ASSERT_EQ(t.Begin(game.c_str(), 1000), ZSL_SUCCESS);
  t.Rollback();
  EXPECT_EQ(ReadFile(store), key + "\"DisplayVersion\"=\"1.00\"\n");
}

// A FIFO without a writer blocks whoever opens it for reading, and /dev/zero never comes to an
// end. The patcher must therefore look at what kind of file the store is before reading it.
TEST(PatchVersion, AStoreThatIsNoRegularFileEndsTheRunWithoutWaiting) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { platform::MakeFifo(p.c_str()); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  // This world only provides the patcher. It stays alive for the whole test because the patcher's
  // file lies in its folder.
  PatchWorld maker;
  ArchiveBuilder a;
  a.File("", "a.txt", "new a");
  const std::string patcher = maker.MakePatcher(a.Build());
  for (const auto& c : cases) {
    // No uninstall key is written, which leaves the store's place free for the FIFO or the link.
    PatchWorld w;
    c.make(w.RegistryFile());
    // The status 3 is distinct from the 1 of a patch that failed while being applied. A run that
    // waits would give 124 from timeout.
    EXPECT_EQ(w.Run("timeout", "60 " + PatchWorld::Quoted(patcher) + " " + kYes), 3) << c.name << "\n" << w.Output();
    EXPECT_NE(w.DebugLines().find("HKEY_LOCAL_MACHINE.reg: not a regular file"), std::string::npos)
        << c.name << "\n" << w.DebugLines();
    EXPECT_NE(w.DebugLines().find("the store file cannot be read (see the line before)"), std::string::npos)
        << c.name << "\n" << w.DebugLines();
    EXPECT_FALSE(fs::exists(w.Game() / "a.txt")) << c.name;
  }
}

// ---------------------------------------------------------------- payload against the installation

// A payload entry whose kind differs from the installed entry of its name,
// or whose name the file system cannot hold, fails the run with nothing
// changed, inside the installation or outside it.
TEST(PatchShapes, AnEntryOfAnotherKindOrAnOverlongNameChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;  // "x/" a folder, "x->y" a link to y (from the root), else a file
    std::vector<std::pair<std::string, std::string>> payload;  // folder, name
    int status;
  };
  // One more than the 255 bytes that common Linux file systems allow for a single name.
  const std::string longName(256, 'n');
  // In each case a.txt comes before the entry that cannot be written, as the builder keeps names
  // in text order. Its unchanged content shows that a change already made was undone, or that the
  // clash was found before the first change.
  const Case cases[] = {
      {"a file where a folder is", {"data/", "data/y.dat"}, {{"", "a.txt"}, {"", "data"}}, 1},
      {"a folder where a file is", {"data"}, {{"", "a.txt"}, {"data", "x.dat"}}, 1},
      {"a folder where a link leads outside", {"data->outside/"}, {{"", "a.txt"}, {"data", "x.dat"}}, 1},
      {"a name longer than a folder may hold", {}, {{"", "a.txt"}, {"", longName}}, 1},
      {"a folder name longer than a folder may hold", {}, {{"", "a.txt"}, {longName, "x.dat"}}, 1},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    fs::create_directories(w.Root() / "outside");
    WriteFile(w.Root() / "outside" / "keep.txt", "outside");
    WriteFile(w.Game() / "a.txt", "old a");
    for (const std::string& entry : c.installed) {
      // "data->outside/" is split at the arrow: the part before it names the link in the
      // installation, the part two characters further on its target below the world's root.
      if (size_t arrow = entry.find("->"); arrow != std::string::npos)
        fs::create_directory_symlink(w.Root() / entry.substr(arrow + 2), w.Game() / entry.substr(0, arrow));
      else if (entry.back() == '/') fs::create_directories(w.Game() / entry);
      else WriteFile(w.Game() / entry, "old " + entry);
    }
    ArchiveBuilder a;
    for (const auto& [folder, name] : c.payload) a.File(folder, name, "new " + name);
    std::string patcher = w.MakePatcher(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.name;
    // DeepSnapshot does not follow links, so the folder behind the link needs a snapshot of its
    // own to show that nothing was written through it.
    auto before = DeepSnapshot(w.Drive()), outside = DeepSnapshot(w.Root() / "outside");
    const std::string store = ReadFile(w.RegistryFile());
    EXPECT_EQ(w.Run(patcher, kYes), c.status) << c.name << "\n" << w.DebugLines();
    EXPECT_EQ(DeepSnapshot(w.Drive()), before) << c.name << "\n" << w.DebugLines();
    EXPECT_EQ(DeepSnapshot(w.Root() / "outside"), outside) << c.name;
    EXPECT_EQ(ReadFile(w.RegistryFile()), store) << c.name;
    EXPECT_EQ(CountLines(w.DebugLines()), 1u) << c.name << "\n" << w.DebugLines();
  }
}

// Names of 255 bytes, the most a folder holds, and a path of nearly the
// most the system takes apply like any other.
TEST(PatchShapes, LongestNamesAndANearlyLongestPathApply) {
  const std::string longest(255, 'n');
  std::string deep;
  // 14 names of 250 letters with 13 slashes make 3,513 bytes. With another slash and the 255-byte
  // file name this is 3,769, and the installation's own path in front brings it close to the 4,096
  // Linux allows.
  for (int i = 0; i < 14; ++i) deep += (deep.empty() ? "" : "/") + std::string(250, static_cast<char>('a' + i));
  struct Case {
    const char* name;
    std::string folder, file;
  };
  const Case cases[] = {
      {"a file name of 255 bytes", "", longest},
      {"a folder name of 255 bytes", longest, "x.dat"},
      {"a path of 3,800 bytes", deep, longest},
  };
  for (const Case& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    fs::path at = w.Game();
    // Adds the folder's names one by one. For "aa/bb" the position goes from 0 to 3 and then to 6,
    // past the length of 5, which ends the loop; an empty folder adds nothing.
    for (size_t from = 0; !c.folder.empty() && from <= c.folder.size();) {
      size_t slash = c.folder.find('/', from);
      if (slash == std::string::npos) slash = c.folder.size();
      at /= c.folder.substr(from, slash - from);
      from = slash + 1;
    }
    fs::create_directories(at);  // the patch writes into folders the installation has
    ArchiveBuilder a;
    a.File(c.folder, c.file, "new");
    std::string patcher = w.MakePatcher(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.name;
    EXPECT_EQ(w.Run(patcher, kYes), 0) << c.name << "\n" << w.DebugLines();
    EXPECT_EQ(ReadFile(at / c.file), "new") << c.name;
  }
}

// Journals of the user's own that recovery must not act on, or that hold
// nothing it may undo: the installation and what lies beside it stay as
// they are.
TEST(PatchJournal, AJournalReachedThroughALinkOrNamingWhatIsNoFileTouchesNothing) {
  struct Case {
    const char* name;
    std::string journal;
    bool throughLink;  // the journal a link to a journal beside the installation
    ZSLResult result;
  };
  // Put together from pieces because a NUL inside a literal would end it when it is converted to
  // std::string, and the rest of the line would be lost.
  const std::string nul = std::string("F sub victim") + '\0' + ".txt " + kTmp1 + " %\n";
  // The refused journals lead through a link or hold a NUL in a name. The last two are accepted
  // with nothing to undo: a folder is not a file the program installed, and a name of 1 MiB cannot
  // exist on the disk, so recovery simply removes the journal.
  const Case cases[] = {
      {"reached through a link", kHeader + "F sub victim.txt " + kTmp1 + " %\n", true, ZSL_FAILURE},
      {"a NUL in a name", kHeader + nul, false, ZSL_FAILURE},
      {"an escaped NUL in a name", kHeader + "F sub victim%00.txt " + kTmp1 + " %\n", false, ZSL_FAILURE},
      {"a folder through a link leading out", kHeader + "F out victim.txt " + kTmp1 + " %\n", false, ZSL_FAILURE},
      {"a target that is a folder", kHeader + "F sub folder " + kTmp1 + " %\n", false, ZSL_SUCCESS},
      {"a name of 1 MiB", kHeader + "F sub " + std::string(1 << 20, 'v') + " " + kTmp1 + " %\n", false, ZSL_SUCCESS},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path base = dir.Path(), root = base / "game", beside = base / "beside";
    WriteFile(root / "sub" / "victim.txt", "victim");
    fs::create_directories(root / "sub" / "folder");
    WriteFile(beside / "victim.txt", "beside");
    // This link makes "F out victim.txt" point to the file beside the installation, which an undo
    // that followed links would delete.
    fs::create_directory_symlink(beside, root / "out");
    if (c.throughLink) {
      // The journal itself is in order and owned by the user, but it lies in the other folder.
      // What has to lead to the refusal is that the installation's journal name is a link.
      PlantJournal(beside, c.journal);
      fs::create_symlink(beside / PatchTransaction::kJournalName, root / PatchTransaction::kJournalName);
    } else {
      PlantJournal(root, c.journal);
    }
    // Covers the installation and the folder beside it in one snapshot, so a step that left the
    // installation would be seen as well.
    auto before = DeepSnapshot(base);
    std::string debug;
    EXPECT_EQ(BeginAndRollBack(root, &debug), c.result) << c.name << "\n" << debug;
    // Taken before the journal is dropped from the earlier snapshot. For an accepted journal the
    // two must then be equal, which shows that the journal is the one entry that went; for a
    // refused one they must be equal as they are.
    auto after = DeepSnapshot(base);
    // A recovery that succeeds removes the journal, and nothing else.
    if (c.result == ZSL_SUCCESS) std::erase_if(before, [](const auto& e) {
      return e.first.find(PatchTransaction::kJournalName) != std::string::npos;
    });
    EXPECT_EQ(after, before) << c.name << "\n" << debug;
    EXPECT_EQ(ReadFile(root / "sub" / "victim.txt"), "victim") << c.name;
    EXPECT_EQ(ReadFile(beside / "victim.txt"), "beside") << c.name;
    if (c.result != ZSL_SUCCESS) {
      EXPECT_EQ(CountLines(debug), 1u) << c.name << "\n" << debug;
      EXPECT_NE(debug.find(PatchTransaction::kJournalName), std::string::npos) << c.name << "\n" << debug;
    }
  }
}

}  // namespace patch_hostile_test
