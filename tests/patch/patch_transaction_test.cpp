// The transaction of a patch run on its own: installing, undoing and
// finishing, the journal, and the undoing of a run that was killed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "patch/patch_transaction.h"
#include "patch_fixture.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"
#include "platform/file.h"
#include "platform/forked_child.h"


namespace patch_transaction_test {
using namespace patch_test;

// Installs one file through the transaction: planned, written, installed.
ZSLResult Stage(PatchTransaction& t, PatchFolder* folder, const std::string& name, const std::string& bytes) {
  std::vector<PatchTransaction::Plan> plans;
  if (t.PlanFiles(folder, {name}, &plans) != ZSL_SUCCESS) return ZSL_FAILURE;
  platform::FileHandle file = t.CreateTemporary(&plans[0]);
  if (file == platform::kInvalidFile) return ZSL_FAILURE;
  size_t done = 0;
  platform::WriteFile(file, bytes.data(), bytes.size(), &done);
  platform::CloseFile(file);
  return t.Install(&plans[0]);
}

size_t EntryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// An entry's identity and owner, a link not followed.
platform::EntryInfo EntryOf(const fs::path& path) {
  platform::EntryInfo info;
  platform::FolderHandle folder = platform::OpenFolder(path.parent_path().c_str());
  if (folder == platform::kInvalidFolder) return info;
  platform::QueryEntry(folder, path.filename().string(), &info);
  platform::CloseFolder(folder);
  return info;
}

// The process's open descriptors, as /proc lists them.
size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}


TEST(PatchTransactionTest, RollbackRestoresReplacedAndRemovesNewFiles) {
  TempDir dir;
  fs::path old = fs::path(dir.Path()) / "Old.txt";
  WriteFile(old, "old");
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
    EXPECT_TRUE(fs::exists(fs::path(dir.Path()) / PatchTransaction::kJournalName));
    ASSERT_EQ(Stage(t, t.Root(), "old.TXT", "replacement"), ZSL_SUCCESS);  // keeps the name it has
    ASSERT_EQ(Stage(t, t.Root(), "new.txt", "brand new"), ZSL_SUCCESS);
    EXPECT_EQ(ReadFile(old), "replacement");
    EXPECT_EQ(fs::status(old).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);  // mode kept
    EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
  }
  EXPECT_EQ(ReadFile(old), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);  // no new file, backup, temporary file or journal
}

TEST(PatchTransactionTest, CommitKeepsTheChangesAndAnAbandonedRunRollsBack) {
  TempDir dir;
  fs::path path = fs::path(dir.Path()) / "f.txt";
  WriteFile(path, "v1");
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "f.txt", "v2"), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "F.txt", "v3"), ZSL_SUCCESS);  // the same target twice
    ASSERT_EQ(Stage(t, t.Root(), "n.txt", "n1"), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "N.TXT", "n2"), ZSL_SUCCESS);
    EXPECT_EQ(t.Commit(), ZSL_SUCCESS);
  }
  EXPECT_EQ(ReadFile(path), "v3");
  EXPECT_EQ(ReadFile(fs::path(dir.Path()) / "n.txt"), "n2");
  EXPECT_EQ(EntryCount(dir.Path()), 2u);
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "f.txt", "v4"), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "x.txt", "x"), ZSL_SUCCESS);
    ASSERT_EQ(Stage(t, t.Root(), "X.txt", "y"), ZSL_SUCCESS);
  }  // neither committed nor rolled back
  EXPECT_EQ(ReadFile(path), "v3");
  EXPECT_EQ(EntryCount(dir.Path()), 2u);
  // A folder in the way is not replaced; a read-only file neither.
  fs::create_directories(fs::path(dir.Path()) / "folder");
  WriteFile(fs::path(dir.Path()) / "ro.txt", "ro");
  fs::permissions(fs::path(dir.Path()) / "ro.txt", fs::perms::owner_read);
  DebugCapture debug;
  for (const char* name : {"folder", "ro.txt"}) {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
    EXPECT_EQ(Stage(t, t.Root(), name, "x"), ZSL_FAILURE) << name;
    EXPECT_NE(debug.Text().find(name), std::string::npos) << debug.Text();
  }
  EXPECT_EQ(EntryCount(dir.Path()), 4u);
  EXPECT_EQ(ReadFile(fs::path(dir.Path()) / "ro.txt"), "ro");
}

TEST(PatchTransactionTest, ALinkOutOfTheInstallationIsNotFollowedOneInsideIs) {
  TempDir dir, outside;
  fs::path game = fs::path(dir.Path()) / "game";
  fs::create_directories(game / "real");
  fs::create_symlink(outside.Path(), game / "away");
  fs::create_symlink(game / "real", game / "inside");
  DebugCapture debug;
  PatchTransaction t;
  ASSERT_EQ(t.Begin(game.c_str(), 1000), ZSL_SUCCESS);
  EXPECT_EQ(t.OpenFolder(t.Root(), "AWAY"), nullptr);
  EXPECT_NE(debug.Text().find("outside the installation"), std::string::npos) << debug.Text();
  PatchFolder* inside = t.OpenFolder(t.Root(), "inside");
  ASSERT_NE(inside, nullptr);
  ASSERT_EQ(Stage(t, inside, "a.txt", "a"), ZSL_SUCCESS);
  EXPECT_EQ(t.Commit(), ZSL_SUCCESS);
  EXPECT_EQ(ReadFile(game / "real" / "a.txt"), "a");
  EXPECT_EQ(EntryCount(outside.Path()), 0u);
}

TEST(PatchTransactionTest, ASecondRunWaitsForTheLockThenFails) {
  TempDir dir;
  PatchTransaction first;
  ASSERT_EQ(first.Begin(dir.Path().c_str(), 1000), ZSL_SUCCESS);
  // flock locks belong to open folders, so a second one in this process
  // waits as another process would.
  DebugCapture debug;
  PatchTransaction second;
  EXPECT_EQ(second.Begin(dir.Path().c_str(), 200), ZSL_FAILURE);
  EXPECT_NE(debug.Text().find("another patch run"), std::string::npos) << debug.Text();
  first.Rollback();
  PatchTransaction third;
  EXPECT_EQ(third.Begin(dir.Path().c_str(), 200), ZSL_SUCCESS);
}

TEST(PatchTransactionTest, TheNextRunUndoesAKilledRun) {
  TempDir dir;
  fs::path root = dir.Path();
  WriteFile(root / "keep.txt", "keep");
  WriteFile(root / "sub" / "old.txt", "old");
  auto before = Snapshot(root);
  // The child stops dead after its changes: no rollback, no commit.
  platform::ForkedChild child([&] {
    auto* t = new PatchTransaction;
    if (t->Begin(root.c_str(), 1000) != ZSL_SUCCESS) return 1;
    PatchFolder* sub = t->OpenFolder(t->Root(), "sub");
    if (!sub || Stage(*t, sub, "old.txt", "new") != ZSL_SUCCESS || Stage(*t, t->Root(), "added.txt", "x") != ZSL_SUCCESS)
      return 2;
    if (t->NoteVersion({true, 1, std::string("1\0.\0" "0\0" "0\0\0\0", 10)}) != ZSL_SUCCESS) return 3;
    std::vector<PatchTransaction::Plan> plans;
    if (t->PlanFiles(t->Root(), {"half.txt"}, &plans) != ZSL_SUCCESS) return 4;
    platform::CloseFile(t->CreateTemporary(&plans[0]));  // a temporary file never installed
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadFile(root / "sub" / "old.txt"), "new");
  bool restored = false;
  std::string restoredValue;
  DebugCapture debug;
  PatchTransaction t;
  t.SetVersionRestorer([&](const PatchTransaction::VersionValue& value) {
    restored = value.existed && value.type == 1;
    restoredValue = value.bytes;
    return true;
  });
  ASSERT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS);
  EXPECT_NE(debug.Text().find("interrupted run was rolled back"), std::string::npos) << debug.Text();
  EXPECT_TRUE(restored);
  EXPECT_EQ(restoredValue, std::string("1\0.\0" "0\0" "0\0\0\0", 10));
  t.Rollback();
  EXPECT_EQ(Snapshot(root), before);
}

TEST(PatchTransactionTest, HandWrittenJournalsAreFinishedOrRefused) {
  struct Case {
    const char* name;
    std::string journal;
    bool recovered;
    std::map<std::string, std::string> after;  // file -> bytes
  };
  const std::string header = "qlnpatch-journal 1\n";
  const Case cases[] = {
      {"committed: backups and temporary files go",
       header + "F . a.txt .qlnpatch-0000000000000001.tmp .qlnpatch-0000000000000002.bak\nF . b%20c.txt .qlnpatch-0000000000000003.tmp %\nC\n", true,
       {{"a.txt", "new a"}, {"b c.txt", "new b"}}},
      {"not committed: the backup returns, the new file goes",
       header + "F . a.txt .qlnpatch-0000000000000001.tmp .qlnpatch-0000000000000002.bak\nF . b%20c.txt .qlnpatch-0000000000000003.tmp %\n", true,
       {{"a.txt", "old a"}}},
      {"a torn last line is not acted on",
       header + "F . a.txt .qlnpatch-0000000000000001.tmp .qlnpatch-0000000000000002.bak\nF . b%20c.txt .qlnpatch-0000000000000003.tmp %", true,
       {{"a.txt", "old a"}, {"b c.txt", "new b"}}},
      {"a name marked as not ours stays",
       header + "F . a.txt .qlnpatch-0000000000000001.tmp .qlnpatch-0000000000000002.bak\nX . .qlnpatch-0000000000000002.bak\n", true,
       {{"a.txt", "new a"}, {".qlnpatch-0000000000000002.bak", "old a"}, {"b c.txt", "new b"}}},
      {"a folder outside the installation is refused", header + "F ../x a.txt .qlnpatch-0000000000000001.tmp %\n", false, {}},
      {"not a journal", "something else\n", false, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path root = dir.Path();
    WriteFile(root / "a.txt", "new a");
    WriteFile(root / ".qlnpatch-0000000000000002.bak", "old a");
    WriteFile(root / "b c.txt", "new b");
    WriteFile(root / ".qlnpatch-0000000000000001.tmp", "");  // a temporary file not yet installed
    WriteFile(root / PatchTransaction::kJournalName, c.journal);
    auto before = Snapshot(root);
    DebugCapture debug;
    PatchTransaction t;
    EXPECT_EQ(t.Begin(root.c_str(), 1000), c.recovered ? ZSL_SUCCESS : ZSL_FAILURE) << c.name;
    t.Rollback();
    if (!c.recovered) {
      EXPECT_EQ(Snapshot(root), before) << c.name;
      EXPECT_NE(debug.Text().find("journal"), std::string::npos) << c.name << debug.Text();
      continue;
    }
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(root)) after[e.path().filename().string()] = ReadFile(e.path());
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(PatchTransactionTest, FoldersAreClosedBetweenStepsAndOpenedAgainOnlyAsThemselves) {
  TempDir dir;
  fs::path root = dir.Path();
  constexpr int kFolders = 3 * static_cast<int>(PatchTransaction::kOpenFolders);
  for (int i = 0; i < kFolders; ++i) WriteFile(root / ("d" + std::to_string(i)) / "old.txt", "old");
  auto before = Snapshot(root);
  DebugCapture debug;
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS);
    std::vector<PatchFolder*> folders;
    for (int i = 0; i < kFolders; ++i) {
      folders.push_back(t.OpenFolder(t.Root(), "d" + std::to_string(i)));
      ASSERT_NE(folders.back(), nullptr);
    }
    EXPECT_LE(t.OpenFolderCount(), PatchTransaction::kOpenFolders + 1);
    // Each folder opened again for its files, in any order.
    for (int i = kFolders - 1; i > 0; --i) ASSERT_EQ(Stage(t, folders[i], "old.txt", "new"), ZSL_SUCCESS) << i;
    EXPECT_LE(t.OpenFolderCount(), PatchTransaction::kOpenFolders + 1);
    EXPECT_EQ(ReadFile(root / "d1" / "old.txt"), "new");
    // A folder put in the place of the one the run opened is not written.
    fs::rename(root / "d0", root / "moved");
    WriteFile(root / "d0" / "old.txt", "planted");
    EXPECT_EQ(Stage(t, folders[0], "old.txt", "new"), ZSL_FAILURE);
    EXPECT_NE(debug.Text().find("another folder than the run first opened"), std::string::npos) << debug.Text();
    EXPECT_EQ(ReadFile(root / "d0" / "old.txt"), "planted");
    fs::remove_all(root / "d0");
    fs::rename(root / "moved", root / "d0");
    EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
  }
  EXPECT_EQ(Snapshot(root), before);
}

// A folder the run wrote to and closed since is moved, or removed, before
// the run is undone: it cannot be found by its path, and the undo says so
// (its journal stays) instead of reporting the run put back.
TEST(PatchTransactionTest, AFolderMovedOrRemovedDuringTheRunFailsItsUndoAloud) {
  const struct Case {
    const char* name;
    bool removed;  // else moved inside the installation
  } cases[] = {{"moved", false}, {"removed", true}};
  // Every step is synced: on tmpfs that costs nothing.
  std::unique_ptr<ScopedEnv> memory;
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  for (const Case& c : cases) {
    TempDir dir;
    fs::path root = dir.Path();
    constexpr int kFolders = 2 * static_cast<int>(PatchTransaction::kOpenFolders);
    for (int i = 0; i < kFolders; ++i) WriteFile(root / ("d" + std::to_string(i)) / "old.txt", "old");
    DebugCapture debug;
    const size_t descriptors = OpenDescriptors();
    ZSLResult undone;
    {
      PatchTransaction t;
      ASSERT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS);
      for (int i = 0; i < kFolders; ++i) {
        PatchFolder* folder = t.OpenFolder(t.Root(), "d" + std::to_string(i));
        ASSERT_NE(folder, nullptr);
        ASSERT_EQ(Stage(t, folder, "old.txt", "new"), ZSL_SUCCESS) << i;
      }
      // d0 was closed long ago.
      if (c.removed) fs::remove_all(root / "d0");
      else fs::rename(root / "d0", root / "moved");
      undone = t.Rollback();
    }
    EXPECT_EQ(undone, ZSL_FAILURE) << c.name;
    EXPECT_NE(debug.Text().find("could not undo the run: folder d0: moved or removed during the run"),
              std::string::npos)
        << c.name << "\n" << debug.Text();
    EXPECT_TRUE(fs::exists(root / PatchTransaction::kJournalName)) << c.name;
    for (int i = 1; i < kFolders; ++i)
      EXPECT_EQ(ReadFile(root / ("d" + std::to_string(i)) / "old.txt"), "old") << c.name << " " << i;
    // The next run finds nothing at d0's path and undoes nothing there.
    if (!c.removed) fs::rename(root / "moved", root / "elsewhere");
    {
      PatchTransaction t;
      EXPECT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS) << c.name << "\n" << debug.Text();
      EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
    }
    EXPECT_FALSE(fs::exists(root / PatchTransaction::kJournalName)) << c.name;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
  }
}

// A folder removed and made anew under its name between two steps may get
// the removed one's inode number back (ext4 hands it out again at once):
// it is still another folder, and the run writes nothing into it.
TEST(PatchTransactionTest, AFolderMadeAnewUnderItsNameIsNotTheOneTheRunOpened) {
  TempDir dir;  // on the disk, where inode numbers come back
  fs::path root = dir.Path();
  constexpr int kFolders = 2 * static_cast<int>(PatchTransaction::kOpenFolders);
  for (int i = 0; i < kFolders; ++i) WriteFile(root / ("d" + std::to_string(i)) / "old.txt", "old");
  DebugCapture debug;
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS);
    std::vector<PatchFolder*> folders;
    for (int i = 0; i < kFolders; ++i) {
      folders.push_back(t.OpenFolder(t.Root(), "d" + std::to_string(i)));
      ASSERT_NE(folders.back(), nullptr);
    }
    // d0 is closed by now.
    const platform::EntryInfo first = EntryOf(root / "d0");
    fs::remove_all(root / "d0");
    WriteFile(root / "d0" / "old.txt", "planted");
    const bool sameNumber = EntryOf(root / "d0").inode == first.inode;
    EXPECT_EQ(Stage(t, folders[0], "old.txt", "new"), ZSL_FAILURE) << "inode number again: " << sameNumber;
    EXPECT_NE(debug.Text().find("another folder than the run first opened"), std::string::npos) << debug.Text();
    EXPECT_EQ(ReadFile(root / "d0" / "old.txt"), "planted");
    EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
  }
  EXPECT_EQ(ReadFile(root / "d0" / "old.txt"), "planted");
  EXPECT_EQ(ReadFile(root / "d1" / "old.txt"), "old");
}

// Folders of odd names (outside the BMP, Shift-JIS bytes that are no UTF-8
// with a trail byte '\', spaces and '%', a '\' of its own), nested deeper
// than the folders kept open: each is opened again by its journaled path,
// and a run killed there is undone exactly by the next one.
TEST(PatchTransactionTest, OddlyNamedNestedFoldersAreOpenedAgainAndUndoneAfterAKill) {
  std::unique_ptr<ScopedEnv> memory;
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  const std::string names[] = {"\xF0\x9F\x98\x80", "\x83\x5C", "a b%20c", "\xE8\xA1\xA8", "x\\y"};
  constexpr int kDepth = 2 * static_cast<int>(PatchTransaction::kOpenFolders) + 3;
  TempDir dir;
  fs::path root = dir.Path(), at = root;
  std::vector<std::string> chain;
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(names[i % 5] + std::to_string(i));
    at /= chain.back();
    WriteFile(at / "old.txt", "old " + std::to_string(i));
  }
  const auto before = Snapshot(root);
  const size_t descriptors = OpenDescriptors();
  platform::ForkedChild child([&] {
    auto* t = new PatchTransaction;  // never rolled back: the child stops dead
    if (t->Begin(root.c_str(), 1000) != ZSL_SUCCESS) return 1;
    std::vector<PatchFolder*> folders;
    PatchFolder* parent = t->Root();
    for (const std::string& name : chain) {
      parent = t->OpenFolder(parent, name);
      if (!parent) return 2;
      folders.push_back(parent);
    }
    // The shallowest first: closed long ago, each opened again.
    for (int i = 0; i < kDepth; ++i) {
      if (Stage(*t, folders[i], "old.txt", "new") != ZSL_SUCCESS) return 10 + i;
      if (Stage(*t, folders[i], "added.txt", "added") != ZSL_SUCCESS) return 100 + i;
    }
    return t->OpenFolderCount() <= PatchTransaction::kOpenFolders + 1 ? 0 : 3;
  });
  ASSERT_EQ(child.Wait(), 0);
  at = root;
  for (int i = 0; i < kDepth; ++i) {
    at /= chain[i];
    ASSERT_EQ(ReadFile(at / "old.txt"), "new") << i;
  }
  DebugCapture debug;
  {
    PatchTransaction t;
    ASSERT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS) << debug.Text();
    EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
  }
  EXPECT_NE(debug.Text().find("an interrupted run was rolled back"), std::string::npos) << debug.Text();
  EXPECT_EQ(Snapshot(root), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}


// After a kill, a folder of the run is swapped for a link: to another
// folder, whose file of the same name is not the run's and stays; or to
// the run's own folder moved aside, where the undo then happens.
TEST(PatchTransactionTest, TheRecoveryActsOnlyInTheFolderTheRunWroteTo) {
  const struct Case {
    const char* name;
    bool toItself;  // the link leads to the run's folder, moved
  } cases[] = {{"a link to another folder", false}, {"a link to the run's folder moved aside", true}};
  for (const Case& c : cases) {
    TempDir dir;
    fs::path root = dir.Path();
    WriteFile(root / "a" / "old.txt", "old");
    WriteFile(root / "b" / "t.txt", "b's own");
    platform::ForkedChild child([&] {
      auto* t = new PatchTransaction;  // stops dead
      if (t->Begin(root.c_str(), 1000) != ZSL_SUCCESS) return 1;
      PatchFolder* a = t->OpenFolder(t->Root(), "a");
      if (!a || Stage(*t, a, "t.txt", "new") != ZSL_SUCCESS || Stage(*t, a, "old.txt", "new") != ZSL_SUCCESS)
        return 2;
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0) << c.name;
    if (c.toItself) {
      fs::rename(root / "a", root / "a.moved");
      fs::create_directory_symlink("a.moved", root / "a");
    } else {
      fs::remove_all(root / "a");
      fs::create_directory_symlink("b", root / "a");
    }
    DebugCapture debug;
    {
      PatchTransaction t;
      EXPECT_EQ(t.Begin(root.c_str(), 1000), ZSL_SUCCESS) << c.name << "\n" << debug.Text();
      EXPECT_EQ(t.Rollback(), ZSL_SUCCESS);
    }
    EXPECT_NE(debug.Text().find("an interrupted run was rolled back"), std::string::npos) << debug.Text();
    EXPECT_EQ(ReadFile(root / "b" / "t.txt"), "b's own") << c.name;
    EXPECT_EQ(EntryCount(root / "b"), 1u) << c.name;
    if (c.toItself) {
      EXPECT_EQ(ReadFile(root / "a.moved" / "old.txt"), "old") << c.name;
      EXPECT_EQ(EntryCount(root / "a.moved"), 1u) << c.name;
    }
  }
}

}  // namespace patch_transaction_test
