// The patcher's start as users meet it: a damaged payload, an installation
// under a drive folder with any name, the debug line that says why a run
// failed, and the command-line help.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "patch/patch_dlg.h"
#include "zsl/payload_carrier.h"
#include "patch_fixture.h"
#include "platform/text.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"


namespace patch_start_test {
using namespace patch_test;

// Checks how the patcher starts and how it explains a run that fails, mainly by damaging a built
// patcher or its surroundings and reading the debug lines. The user sees the same message and
// status for different causes, so the tests look for the exact reason in the debug output and
// usually require that it is a single line. The damage tests rely on the file's layout: the image
// is followed directly by a trailer holding a 16-byte magic, the image's offset and length as
// 8-byte numbers, and a digest. One test calls CPatchDlg in this process; the others start the
// program through PatchWorld.
const char kLog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<setup>\r\n"
    "\t<directory path=\"C:\\Games\\Zalven\">\r\n"
    "\t\t<file path=\"old.txt\"/>\r\n"
    "\t</directory>\r\n"
    "</setup>\r\n";

// Reads a little-endian number by starting at the highest byte, at + 7, and shifting down to at:
// the bytes 10 27 followed by six zeros give 0x2710, or 10000. The cast to unsigned char matters,
// since a negative char would be sign-extended and overwrite the upper bits. The caller makes sure
// that eight bytes exist at that position.
uint64_t Get64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Flips bits of one byte of a file in place (the patcher is large: no copy).
void FlipByte(const std::string& path, size_t at, char bits) {
  // Opening for both reading and writing keeps the contents; opening for writing alone would empty
  // the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  char byte = 0;
  file.seekg(static_cast<std::streamoff>(at));
  file.read(&byte, 1);
  // Exclusive or undoes itself, so a second call with the same arguments restores the byte: 0x41
  // becomes 0x51 with 0x10, then 0x41 again.
  byte = static_cast<char>(byte ^ bits);
  // Needed even though the position is known: the read moved it one byte on, and a file stream
  // requires a seek between reading and writing.
  file.seekp(static_cast<std::streamoff>(at));
  file.write(&byte, 1);
}

// Counts newline characters, so text after the last newline is not counted. A result of 1
// therefore means one finished line.
size_t LineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}


TEST(PatchStart, AByteChangedAnywhereInTheCarriedImageChangesNothing) {
  PatchWorld w;
  w.WriteStandardKey();
  WriteFile(w.Game() / "old.txt", "old");
  WriteFile(w.Game() / "uninst.log", kLog);
  // The payload has an entry in data, and the final, undamaged run can succeed only if that folder
  // exists.
  fs::create_directories(w.Game() / "data");
  ArchiveBuilder a;
  a.File("", "old.txt", "new");
  a.File("", "added.bin", std::string(3000, 'a'));
  a.File("data", "stage.dat", std::string(5000, 's'));
  std::string patcher = w.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());
  const std::string good = ReadFile(patcher);
  const size_t trailer = good.size() - kPayloadTrailerSize;
  ASSERT_EQ(good.compare(trailer, 16, kPayloadMagic), 0);
  const uint64_t offset = Get64(good, trailer + 16), length = Get64(good, trailer + 24);
  // The image must end exactly where the trailer begins. This confirms the layout before the test
  // picks positions from it.
  ASSERT_EQ(offset + length, trailer);

  // Spread over the image (its headers, the resource directory, the archive
  // directory and the entries' bytes), its first and last byte, and the
  // digest itself.
  std::vector<size_t> places = {offset, offset + length - 1, trailer + 32, trailer + 47};
  // Adds 24 evenly spaced positions strictly inside the image: for a length of 10000 they are 400,
  // 800 and so on up to 9600. With the four above, the patcher runs 28 times.
  for (size_t i = 1; i <= 24; ++i) places.push_back(offset + length * i / 25);
  auto before = Snapshot(w.Drive());
  std::string registry = ReadFile(w.RegistryFile());
  for (size_t at : places) {
    FlipByte(patcher, at, 0x10);
    // Damage gives the same status and message as a missing payload. Only the debug line, which
    // must name the patcher and say "damaged", tells the two apart.
    EXPECT_EQ(w.Run(patcher, "--console --yes"), 2) << at << "\n" << w.Output();
    EXPECT_NE(w.Output().find(U8(u8"パッチデータが見つかりません。")), std::string::npos) << at;
    EXPECT_EQ(LineCount(w.DebugLines()), 1u) << at << ": " << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(patcher), std::string::npos) << w.DebugLines();
    EXPECT_NE(w.DebugLines().find("damaged"), std::string::npos) << w.DebugLines();
    EXPECT_TRUE(Snapshot(w.Drive()) == before) << at;
    EXPECT_EQ(ReadFile(w.RegistryFile()), registry) << at;
    // Restores the byte before the next round, so each run meets exactly one changed byte.
    FlipByte(patcher, at, 0x10);
  }
  // The undamaged patcher applies.
  ASSERT_TRUE(ReadFile(patcher) == good);
  EXPECT_EQ(w.Run(patcher, "--console --yes"), 0) << w.Output();
  EXPECT_EQ(ReadFile(w.Game() / "old.txt"), "new");
  // A run that succeeds writes no debug line at all.
  EXPECT_EQ(w.DebugLines(), "");
}

TEST(PatchStart, BrokenAndFirstVersionTrailersSayWhy) {
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  std::string patcher = w.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());
  const std::string good = ReadFile(patcher);
  const size_t trailer = good.size() - kPayloadTrailerSize;
  // A first-version patcher: the same image behind a 32-byte trailer
  // without a digest.
  std::string v1 = good.substr(0, trailer) + "QLNPATCHPAYLOAD1" + good.substr(trailer + 16, 16);
  std::string outside = good;
  // Byte 7 of a little-endian number is its highest, so setting it to 1 adds 2^56 to the length
  // while the offset stays valid.
  outside[trailer + 24 + 7] = 1;  // a length past the file
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"first version", v1, "first version"},
      {"length past the file", outside, "outside the file"},
      {"no trailer", good.substr(0, trailer), "no payload trailer"},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole file with bytes derived from the good patcher, so the cases do
    // not build on one another.
    WriteFile(patcher, c.bytes);
    EXPECT_EQ(w.Run(patcher, "--console --yes"), 2) << c.name << "\n" << w.Output();
    EXPECT_EQ(LineCount(w.DebugLines()), 1u) << c.name << ": " << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(c.reason), std::string::npos) << c.name << ": " << w.DebugLines();
  }
}

TEST(PatchStart, AppliesUnderADriveFolderNamedWithCharactersOutsideTheCodePage) {
  // é and € have no code-page-932 form, nor has an emoji.
  PatchWorld w(U8(u8"drive \u00e9\u20ac\U0001F600"));
  w.WriteStandardKey();
  WriteFile(w.Game() / "old.txt", "old");
  WriteFile(w.Game() / "uninst.log", kLog);
  // Creates the folder as Data, while the payload says data. The entry has to land in this folder
  // beside keep.dat, not in a second one.
  WriteFile(w.Game() / "Data" / "keep.dat", "keep");
  ArchiveBuilder a;
  a.File("", "OLD.TXT", "new");
  // These characters do exist in code page 932, unlike those in the drive folder's name. The file
  // must appear on disk and in the log under its UTF-8 name.
  a.File("", "ザルヴェン.txt", "kana");
  a.File("data", "stage.dat", "stage");
  std::string patcher = w.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());
  EXPECT_EQ(w.Run(patcher, "--console --yes"), 0) << w.Output() << w.DebugLines();
  EXPECT_EQ(ReadFile(w.Game() / "old.txt"), "new");
  EXPECT_EQ(ReadFile(w.Game() / U8(u8"ザルヴェン.txt")), "kana");
  EXPECT_EQ(ReadFile(w.Game() / "Data" / "stage.dat"), "stage");
  EXPECT_EQ(ReadFile(w.Game() / "Data" / "keep.dat"), "keep");
  std::string log = ReadFile(w.Game() / "uninst.log");
  EXPECT_NE(log.find(U8(u8"<file path=\"ザルヴェン.txt\"/>")), std::string::npos) << log;
  EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.01\""), std::string::npos);
  for (const auto& [path, bytes] : Snapshot(w.Game())) EXPECT_EQ(path.find("qlnpatch"), std::string::npos) << path;
}

TEST(PatchStart, ARefusedPayloadNameIsNamedInOneDebugLine) {
  const struct {
    const char* folder;
    const char* file;
    // An entry in a folder is named with a forward slash, data/C:x, while one at the top has no
    // prefix.
    const char* entry;  // as the line names it
    const char* reason;
  } cases[] = {
      {"", "..\\x", "..\\x", "path separator"},
      {"data", "C:x", "data/C:x", "':'"},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    w.WriteStandardKey();
    fs::create_directories(w.Game() / "data");
    ArchiveBuilder a;
    // A valid entry comes first, so the unchanged snapshot also shows that nothing was applied
    // before the refusal.
    a.File("", "a.txt", "first");
    a.File(c.folder, c.file, "escape");
    std::string patcher = w.MakePatcherDirectly(a.Build());
    ASSERT_FALSE(patcher.empty()) << c.entry;
    auto before = Snapshot(w.Root() / "drive_c");
    EXPECT_EQ(w.Run(patcher, "--console --yes"), 1) << c.entry << "\n" << w.Output();
    EXPECT_TRUE(Snapshot(w.Root() / "drive_c") == before) << c.entry;
    EXPECT_EQ(LineCount(w.DebugLines()), 1u) << c.entry << ": " << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(std::string("payload entry \"") + c.entry + "\""), std::string::npos)
        << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(c.reason), std::string::npos) << w.DebugLines();
  }
}

TEST(PatchStart, AMissingInstallationSaysWhereItWasSought) {
  const struct {
    const char* name;
    void (*prepare)(PatchWorld&);
    const char* reason;
  } cases[] = {
      {"no store", [](PatchWorld&) {}, "not in the registry store"},
      {"no InstallLocation", [](PatchWorld& w) { w.WriteUninstallKey("", false); }, "\"InstallLocation\""},
      {"corrupt store", [](PatchWorld& w) { WriteFile(w.RegistryFile(), "not a registry file\n"); },
       "cannot be parsed"},
  };
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  const std::string archive = a.Build();
  for (const auto& c : cases) {
    PatchWorld w;
    c.prepare(w);
    std::string patcher = w.MakePatcher(archive);
    EXPECT_EQ(w.Run(patcher, "--console --yes"), 3) << c.name << "\n" << w.Output();
    EXPECT_NE(w.DebugLines().find(w.RegistryFile().string()), std::string::npos) << c.name << ": " << w.DebugLines();
    EXPECT_NE(w.DebugLines().find(c.reason), std::string::npos) << c.name << ": " << w.DebugLines();
    // The closing bracket belongs to the key as a registry file writes it, so this checks that the
    // line names the key through to its end.
    EXPECT_NE(w.DebugLines().find(U8(u8"ザルヴェン]")), std::string::npos) << c.name << ": " << w.DebugLines();
  }
}

TEST(PatchStart, OpeningThePayloadOfAProgramWithoutOneLeavesOneDebugLine) {
  // In this process: the test program carries no payload.
  DebugCapture capture;
  CPatchDlg dialog;
  // Fails because the running test program has no trailer; the line must name that program as the
  // place searched.
  EXPECT_EQ(dialog.OpenPatchData(), ZSL_FAILURE);
  EXPECT_EQ(LineCount(capture.Text()), 1u) << capture.Text();
  EXPECT_NE(capture.Text().find("open the patch data"), std::string::npos) << capture.Text();
  EXPECT_NE(capture.Text().find("patch_tests"), std::string::npos) << capture.Text();
  EXPECT_NE(capture.Text().find("no payload trailer"), std::string::npos) << capture.Text();

  // Drops the first line so that the count below covers the folder lookup alone.
  capture.Clear();
  TempDir empty;
  // Points the registry store at an empty folder, so the lookup finds no file and must name the
  // full path it tried. Declared after the folder, it is destroyed before it.
  ScopedEnv registry("QUILLON_REGISTRY_DIR", empty.Path());
  EXPECT_TRUE(dialog.GetInstallFolder().IsEmpty());
  EXPECT_EQ(LineCount(capture.Text()), 1u) << capture.Text();
  EXPECT_NE(capture.Text().find(empty.Path() + "/HKEY_LOCAL_MACHINE.reg"), std::string::npos) << capture.Text();
}

TEST(PatchStart, HelpAndVersionNameWhatTheProgramDoes) {
  PatchWorld w;
  const std::string patch = std::string(test_support::kBinDir) + "/quillon-patch";
  EXPECT_EQ(w.Run(patch, "--help"), 0);
  for (const char* word : {"--console", "--yes", "QUILLON_DRIVE_", "WINEPREFIX", "QUILLON_REGISTRY_DIR",
                           "QUILLON_DEBUG_LOG", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    EXPECT_NE(w.Output().find(word), std::string::npos) << word;
  // The spaces around each number make it match an entry of the status list and not a digit inside
  // another number: "  4 " is not found in "  64 ".
  for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  64 "})
    EXPECT_NE(w.Output().find(status), std::string::npos) << "exit status" << status;
  EXPECT_EQ(w.Run(patch, "--version"), 0);
  EXPECT_NE(w.Output().find("1.01"), std::string::npos) << w.Output();
  // The engine's version as the README and the start-up banner write it.
  EXPECT_NE(w.Output().find("(Quillon 4.07)"), std::string::npos) << w.Output();
  // An argument it does not know is named in the error.
  for (const char* wrong : {"--nonsense", "-x", "yes"}) {
    EXPECT_EQ(w.Run(patch, std::string("--console ") + wrong), 64) << wrong;
    EXPECT_NE(w.Output().find("--help"), std::string::npos) << w.Output();
    EXPECT_NE(w.Output().find(std::string("unknown argument '") + wrong + "'"), std::string::npos) << w.Output();
  }
}

}  // namespace patch_start_test
