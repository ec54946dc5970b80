// quillon-mkpatch as the user runs it: which sources it packs, which it
// refuses before writing anything, and what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "zsl/file_window.h"
#include "zsl/payload_carrier.h"
#include "patch_fixture.h"
#include "platform/special_file.h"
#include "platform/text.h"
#include "zsl/e_raw_file.h"
#include "zsl/exe_image_file_object.h"


namespace mkpatch_test {
using namespace patch_test;

struct MkPatch {
  int status;
  std::string output;
};

// The arguments go to the shell as they are, so paths in them must hold no blanks or shell
// characters; only the capture file is quoted. Standard error follows standard output into that
// file, which each run in the same world overwrites.
MkPatch RunMkPatch(const PatchWorld& w, const std::string& arguments) {
  fs::path out = w.Root() / "mkpatch.out";
  std::string command = std::string(test_support::kBinDir) + "/quillon-mkpatch " + arguments + " > " +
                        PatchWorld::Quoted(out.string()) + " 2>&1";
  int status = std::system(command.c_str());
  // Decodes the wait status: an exit with 64 arrives as 0x4000 and yields 64. A signal in the low
  // seven bits, or a -1 from system itself, yields -1, which no expected status equals.
  return {(status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1, ReadFile(out)};
}

// Names in the patcher's payload, as "folder/name" lines (UTF-8).
std::string PayloadNames(const fs::path& patcher) {
  ERawFile file;
  if (file.Open(platform::Utf8ToAnsi(patcher.string().c_str()).c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
    return "unreadable";
  PayloadImage payload;
  if (zslFindPayloadImage(&file, &payload) != ZSL_SUCCESS || zslCheckPayloadImage(&file, payload) != ZSL_SUCCESS)
    return "no payload";
  // Each object reads through the one before it: patcher file, window on the payload, PE image,
  // resource, archive. The condition opens them in that order and stops at the first failure.
  // Being declared in the same order, they are destroyed in reverse, so none outlives what it
  // reads from.
  EFileWindow window;
  EXEImageFileObject image;
  KolmoArchive archive;
  if (window.Open(&file, payload.offset, payload.length) != ZSL_SUCCESS || image.OpenPEImageFile(&window) != ZSL_SUCCESS ||
      image.OpenResource(kPayloadType, kPayloadName, 0) != ZSL_SUCCESS || archive.Open(&image, nullptr) != ZSL_SUCCESS)
    return "no archive";
  std::string names;
  // A std::function, because the lambda has to call itself by name. Each level lists the archive's
  // current folder, and `at` carries the path that leads there.
  std::function<void(const std::string&)> walk = [&](const std::string& at) {
    KolmoArchive::EDirectory listing;
    archive.GetFileList(&listing);
    for (uint32_t i = 0; i < listing.GetCount(); ++i) {
      const KolmoArchive::FILE_INFO* e = listing.GetEntryAt(i);
      std::string path = at + platform::AnsiToUtf8(e->GetName());
      names += path + (e->IsDirectory() ? "/" : "") + "\n";
      // Entering moves the archive's current folder, so every successful EnterDirectory needs its
      // LeaveDirectory before the loop goes on to the next sibling. A folder's own line is added
      // first, so it precedes its contents.
      if (e->IsDirectory() && archive.EnterDirectory(e->GetName(), nullptr) == ZSL_SUCCESS) {
        walk(path + "/");
        archive.LeaveDirectory();
      }
    }
  };
  walk("");
  archive.Close();
  return names;
}


TEST(MkPatch, NamesThePatcherWouldRefuseRefuseTheSourceBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::string file;  // relative to the source folder, UTF-8
  } cases[] = {
      {"backslash", "a\\b.txt"},
      {"colon", "data/C:x"},
      {"outside code page 932", U8(u8"data/\U0001F600.txt")},
      {"not UTF-8", "bad\xFF.txt"},
  };
  for (const auto& c : cases) {
    PatchWorld w;
    fs::path source = w.Root() / "source";
    // A good file lies beside the bad one, so a run that merely skipped the bad name would succeed
    // and fail the test.
    WriteFile(source / "readme.txt", "fine");
    WriteFile(source / c.file, "refused");
    // The output is called "out", while the captured text lands in "mkpatch.out"; the prefix check
    // at the end therefore catches the first and passes over the second.
    MkPatch run = RunMkPatch(w, (source.string() + " " + (w.Root() / "out").string()));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
    // Only the last path component is looked for: "C:x" for "data/C:x", but the whole "a\b.txt",
    // as a backslash separates nothing here.
    EXPECT_NE(run.output.find((source / c.file).filename().string()), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    // Nothing is left: no output, no temporary file.
    for (const fs::directory_entry& e : fs::directory_iterator(w.Root()))
      EXPECT_EQ(e.path().filename().string().rfind("out", 0), std::string::npos) << c.name << ": " << e.path();
  }
}

TEST(MkPatch, AnArchiveSourceIsCheckedLikeAFolder) {
  PatchWorld w;
  ArchiveBuilder a;
  a.File("", "fine.txt", "fine");
  // A folder on disk cannot hold a file named "..", so this case needs an archive built by hand.
  a.File("sub", "..", "escape");
  WriteFile(w.Root() / "bad.qiv", a.Build());
  MkPatch run = RunMkPatch(w, (w.Root() / "bad.qiv").string() + " " + (w.Root() / "out").string());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("bad.qiv/sub/..:"), std::string::npos) << run.output;
  // Has to be checked before the second run, which writes to the same path.
  EXPECT_FALSE(fs::exists(w.Root() / "out"));

  // The counterpart with valid names shows that the refusal above was due to the entry, not to the
  // source being an archive.
  ArchiveBuilder good;
  good.File("sub", "x.txt", "x");
  WriteFile(w.Root() / "good.qiv", good.Build());
  run = RunMkPatch(w, (w.Root() / "good.qiv").string() + " " + (w.Root() / "out").string());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(PayloadNames(w.Root() / "out"), "sub/\nsub/x.txt\n");
}

TEST(MkPatch, LinksFifosAndSocketsAreSkippedAndNamed) {
  PatchWorld w;
  fs::path source = w.Root() / "source";
  WriteFile(source / "data" / "real.txt", "real");
  // Lies outside the source. If links were followed, its text would turn up in the payload as
  // link.txt or under linked/, and the exact listing at the end would differ.
  WriteFile(w.Root() / "elsewhere" / "secret.txt", "secret");
  fs::create_symlink(w.Root() / "elsewhere" / "secret.txt", source / "link.txt");
  fs::create_directory_symlink(w.Root() / "elsewhere", source / "linked");
  // Opening a FIFO for reading blocks until a writer comes, so a tool that tried to pack this one
  // would hang.
  ASSERT_TRUE(platform::MakeFifo((source / "data" / "pipe").c_str()));
  ASSERT_TRUE(platform::MakeSocketFile((source / "sock").c_str()));

  MkPatch run = RunMkPatch(w, source.string() + " " + (w.Root() / "out").string());
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* skipped : {"link.txt: a symbolic link", "linked: a symbolic link", "pipe: a FIFO", "sock: a socket"})
    EXPECT_NE(run.output.find(skipped), std::string::npos) << skipped << "\n" << run.output;
  EXPECT_EQ(PayloadNames(w.Root() / "out"), "data/\ndata/real.txt\n");
}

TEST(MkPatch, APayloadWithoutFilesIsMadeWithAWarning) {
  PatchWorld w;
  // The source holds one folder and no file; the folder itself is still packed, as the listing
  // shows.
  fs::create_directories(w.Root() / "source" / "empty");
  MkPatch run = RunMkPatch(w, (w.Root() / "source").string() + " " + (w.Root() / "out").string());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("warning: the payload holds no file"), std::string::npos) << run.output;
  EXPECT_EQ(PayloadNames(w.Root() / "out"), "empty/\n");
}

TEST(MkPatch, HelpVersionAndBadArguments) {
  PatchWorld w;
  MkPatch run = RunMkPatch(w, "--help");
  EXPECT_EQ(run.status, 0);
  // These are matched literally, so rewording the help text or renaming a variable means changing
  // this list too.
  for (const char* word : {"SOURCE", "OUTPUT", "--patcher", "Exit status: 0", "1 failed", "64 bad", "QUILLON_DRIVE_",
                           "WINEPREFIX", "QUILLON_DEBUG_LOG", "XDG_STATE_HOME"})
    EXPECT_NE(run.output.find(word), std::string::npos) << word << "\n" << run.output;
  EXPECT_EQ(RunMkPatch(w, "--version").status, 0);
  // Status 64 is kept apart from the 1 of a refused source. Here the output is missing; in the
  // next call both operands are present and only the unknown option is wrong.
  EXPECT_EQ(RunMkPatch(w, "only-one").status, 64);
  EXPECT_EQ(RunMkPatch(w, "a b --bogus").status, 64);
}

}  // namespace mkpatch_test
