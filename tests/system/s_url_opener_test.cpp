/*
 * Checks how the text of a path decides which opener serves it. The first two tests build a scheme
 * table and offset openers by hand over an opener that logs calls instead of doing them, so the
 * exact text handed down can be compared. The other tests share a fixture that fills the
 * process-wide table, installs it as the default and maps drive T: to a temporary directory, so
 * free functions such as OpenFile run through to real files. That set-up has to come before those
 * calls, and the tear-down removes the defaults again.
 */
#include "system/s_url_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_system_steps.h"

namespace s_url_opener_test {

using MSystem::SString;

// Keeps the low byte of each unit, which is enough for the ASCII paths used here. A null text
// gives an empty string, because the loop tests the pointer before reading through it.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Records the paths it is asked for; opens nothing.
class RecordingOpener : public MSystem::SFileOpener {
 public:
  // Borrowed, not owned: the tests declare the vector before the table or opener that uses it, so
  // it is destroyed after them.
  std::vector<std::string>* calls;
  explicit RecordingOpener(std::vector<std::string>* log) : calls(log) {}
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    calls->push_back("open " + Narrow(path));
    return nullptr;
  }
  bool IsExistingFile(const char16_t* path) override {
    calls->push_back("exists " + Narrow(path));
    // Yes to everything, so a false from an opener wrapped around this one is that wrapper's own
    // answer.
    return true;
  }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<SString>&, const char16_t* path) override {
    calls->push_back("list " + Narrow(path));
  }
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  int32_t RenameFile(const char16_t* a, const char16_t* b) override {
    calls->push_back("rename " + Narrow(a) + " " + Narrow(b));
    return 0;
  }
  int32_t GetRealPath(SString& real, const char16_t* path) override {
    real = path;
    return 0;
  }
};

TEST(SystemURLOpenerTest, SchemeTableRoutesByFoldedPrefix) {
  std::vector<std::string> log;
  MSystem::SVirtualURLOpener table;
  table.AddScheme(u"file://", new RecordingOpener(&log), 0);
  table.AddScheme(u"http://", nullptr, MSystem::schemeNetwork);
  EXPECT_EQ(table.FindScheme(u"FILE://x"), 0);
  EXPECT_EQ(table.FindScheme(u"http:/x"), -1);
  EXPECT_EQ(table.FindScheme(nullptr), -1);
  EXPECT_EQ(table.FindScheme(u"http://h/a"), 1);
  EXPECT_EQ(table.GetSchemeEntry(2), nullptr);
  EXPECT_EQ(table.GetSchemeEntry(1)->dwFlags, MSystem::schemeNetwork);

  // Only the scheme: an empty rest. A failed open falls back to the plain
  // file system with the whole text, which refuses a URL.
  EXPECT_EQ(table.OpenFile(u"file://", 0x12), nullptr);
  // Separators of either kind after the scheme are dropped: the backslash and slash before "C:" do
  // not reach the opener, which is asked for "C:/data/a.bin".
  EXPECT_EQ(table.OpenFile(u"file://\\/C:/data/a.bin", 0x12), nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "open ");
  EXPECT_EQ(log[1], "open C:/data/a.bin");
  // Renames reach the scheme's opener only when both paths share it.
  EXPECT_EQ(table.RenameFile(u"file://a", u"file://b"), 0);
  EXPECT_EQ(log.back(), "rename a b");
  // The mixed pair returns 1, and the last log entry is still the earlier rename, so the scheme's
  // opener was not called.
  EXPECT_EQ(table.RenameFile(u"file://a", u"C:\\b"), 1);
  EXPECT_EQ(log.back(), "rename a b");
  SString real;
  EXPECT_EQ(table.GetRealPath(real, u"plain\\x"), 0);
  EXPECT_EQ(real.Compare(u"plain\\x"), 0);
  table.ClearSchemes();
  EXPECT_EQ(table.GetSchemeCount(), 0u);
  EXPECT_EQ(table.FindScheme(u"file://x"), -1);
}

TEST(SystemURLOpenerTest, OffsetOpenerJoinsBelowItsBase) {
  std::vector<std::string> log;
  // This inner opener is made on the heap and passed with true; the nested case below passes false
  // with the address of a stack object.
  MSystem::SOffsetFileOpener offset(u"C:\\root", u'/', new RecordingOpener(&log), true);
  SString full;
  struct Case {
    const char16_t* path;
    const char* joined;
  };
  // Leading separators go before joining, a path with its own drive stands alone, and an empty
  // path gives the base without a trailing separator.
  const Case cases[] = {
      {u"\\\\a/b", "C:\\root/a/b"}, {u"a/b", "C:\\root/a/b"}, {u"D:\\x", "D:\\x"}, {u"", "C:\\root"}};
  // The same string receives each result, so MakeFullPath has to replace what it holds, not append
  // to it.
  for (const Case& c : cases) EXPECT_EQ(Narrow(offset.MakeFullPath(full, c.path).GetString()), c.joined);
  // An empty path is refused before the inner opener is asked; otherwise the recorder would have
  // said true and left an entry.
  EXPECT_FALSE(offset.IsExistingFile(u""));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(offset.IsExistingFile(u"x"));
  EXPECT_EQ(log.back(), "exists C:\\root/x");

  // The base already ends in a separator, so no second one is put between it and "host/a".
  MSystem::SOffsetFileOpener url(u"https://", u'/', nullptr, false);
  EXPECT_EQ(Narrow(url.MakeFullPath(full, u"host/a").GetString()), "https://host/a");

  // Nested bases combine; an empty opener fails everything.
  MSystem::SOffsetFileOpener outer(u"sub", u'/', &offset, false);
  EXPECT_EQ(Narrow(outer.GetFullBasePath(full).GetString()), "C:\\root/sub");
  EXPECT_EQ(Narrow(offset.GetFullBasePath(full).GetString()), "C:\\root");
  MSystem::SObjectArray<SString> names;
  // Seeded so that a failed listing can be seen to leave the caller's array alone: its length is
  // still 1 afterwards.
  names.Add(new SString(u"kept"));
  MSystem::FILE_STATUS status;
  EXPECT_EQ(url.OpenFile(u"x", 0x12), nullptr);
  EXPECT_FALSE(url.IsExistingFile(u"x"));
  EXPECT_EQ(url.GetFileStatus(u"x", status), 1);
  url.ListFiles(names, u"x");
  url.ListDirectories(names, u"x");
  EXPECT_EQ(names.GetLength(), 1u);
  EXPECT_EQ(url.RemoveFile(u"x"), 1);
  EXPECT_EQ(url.CreateDirectory(u"x", 0), 1);
  EXPECT_EQ(url.RemoveDirectory(u"x"), 1);
  EXPECT_EQ(url.RenameFile(u"x", u"y"), 1);
  EXPECT_EQ(url.GetRealPath(full, u"x"), 1);
}

// The process-wide table, filled as start-up fills it, over a mapped drive.
class SystemDefaultSchemesTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  // Must stay below m_dir: members are initialised in declaration order, and this one reads the
  // directory's path.
  ScopedEnv m_drive{"QUILLON_DRIVE_T", m_dir.Path()};
  void SetUp() override {
    MSystem::RegisterDefaultSchemes();
    MSystem::InstallDefaultURLOpener();
  }
  void TearDown() override { MSystem::RemoveDefaultOpeners(); }
};

TEST_F(SystemDefaultSchemesTest, FileSchemeAndPlainPathsReachTheFileSystem) {
  // An assertion that stops the test, because the loop below dereferences entries 0 to 4 and an
  // index past the end gives null.
  ASSERT_EQ(MSystem::g_defURLOpener.GetSchemeCount(), 5u);
  const char* order[] = {"file://", "http://", "https://", "assets://", "fragments://"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Narrow(MSystem::g_defURLOpener.GetSchemeEntry(i)->pwszScheme), order[i]);
  EXPECT_EQ(MSystem::g_pURLOpener, &MSystem::g_defURLOpener);

  MSystem::SFileInterface* made = MSystem::OpenFile(u"FILE://T:\\d\\a.bin", 0x85);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Write("abc", 3), 3u);
  // The caller deletes what OpenFile returns. The writer goes before the file is opened again by
  // its plain path, where its length must be 3.
  delete made;
  MSystem::SFileInterface* plain = MSystem::OpenFile(u"T:\\d\\a.bin", 0x12);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetLength(), 3u);
  delete plain;
  EXPECT_TRUE(MSystem::IsExistingFile(u"file://T:\\d\\a.bin"));
  EXPECT_FALSE(MSystem::IsExistingFile(u"assets://x"));
  EXPECT_EQ(MSystem::OpenFile(u"assets://x", 0x12), nullptr);
  EXPECT_EQ(MSystem::g_defURLOpener.RenameFile(u"assets://a", u"T:\\b"), 1);

  // The base loses its scheme: GetFullBasePath gives "T:\d", not the URL.
  MSystem::SOffsetFileOpener* mount = MSystem::CreateOffsetFileOpener(u"file://T:\\d", nullptr);
  EXPECT_TRUE(mount->IsExistingFile(u"a.bin"));
  SString base;
  EXPECT_EQ(Narrow(mount->GetFullBasePath(base).GetString()), "T:\\d");
  delete mount;
  MSystem::SOffsetFileOpener* direct = MSystem::CreateOffsetFileOpener(u"T:\\d", nullptr);
  EXPECT_TRUE(direct->IsExistingFile(u"/a.bin"));
  delete direct;
}

// Directory openers: over the scheme's opener for a URL, over a standard
// file opener for a plain path; none for no path.
// A network path is one a network scheme serves, in the process-wide table
// or in an installed scheme table of its own (letters folded); anything
// else, plain paths and null included, is not.
TEST_F(SystemDefaultSchemesTest, NetworkPathsAreThoseANetworkSchemeServes) {
  MSystem::SVirtualURLOpener installed;
  installed.AddScheme(u"ftp://", nullptr, MSystem::schemeNetwork);
  installed.AddScheme(u"local://", nullptr, 0);
  // The ftp path appears twice: not a network path under the default opener, but one once the
  // installed table knows the scheme. The https path stays one with that table installed, since
  // the process-wide table still counts.
  const struct {
    const char16_t* path;
    bool installedToo;  // the installed table in place of the default opener
    bool network;
  } cases[] = {
      {u"https://h/x.xml", false, true}, {u"HTTP://h/x", false, true},   {u"file://T:\\x", false, false},
      {u"assets://x", false, false},     {u"T:\\d\\x", false, false}, {u"ftp://h/x", false, false},
      {u"ftp://h/x", true, true},        {u"local://x", true, false},    {u"https://h/x", true, true},
      {nullptr, false, false},
  };
  MSystem::SFileOpener* const previous = MSystem::g_pURLOpener;
  for (const auto& c : cases) {
    MSystem::g_pURLOpener = c.installedToo ? &installed : previous;
    EXPECT_EQ(MSystem::IsNetworkPath(c.path), c.network) << (c.path ? Narrow(c.path) : std::string("null"));
  }
  // Put back before the local table is destroyed, or the global would point at a dead object
  // during tear-down. The loop uses EXPECT, which does not return early, so this line is reached
  // after a mismatch too.
  MSystem::g_pURLOpener = previous;
}

TEST_F(SystemDefaultSchemesTest, DirectoryOpenersOverSchemesAndFiles) {
  MSystem::SFileInterface* made = MSystem::OpenFile(u"T:\\e\\b.bin", 0x85);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Write("abcd", 4), 4u);
  delete made;
  MSystem::SOffsetFileOpener* url = MSystem::NewDirectoryOpener(u"file://T:\\e");
  ASSERT_NE(url, nullptr);
  // The very opener held by the table's first entry, not a copy, so it is shared with the
  // process-wide table.
  EXPECT_EQ(url->GetInnerOpener(), MSystem::g_defURLOpener.GetSchemeEntry(0)->pOpener);
  EXPECT_TRUE(url->IsExistingFile(u"b.bin"));
  delete url;
  MSystem::SOffsetFileOpener* plain = MSystem::NewDirectoryOpener(u"T:\\e");
  ASSERT_NE(plain, nullptr);
  // The cast gives null for an object of another class, so a non-null result proves the kind of
  // inner opener.
  EXPECT_NE(zsl_cast<MSystem::SStandardFileOpener>(plain->GetInnerOpener()), nullptr);
  MSystem::SFileInterface* read = plain->OpenFile(u"b.bin", 0x12);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetLength(), 4u);
  delete read;
  EXPECT_FALSE(plain->IsExistingFile(u"none.bin"));
  delete plain;
  EXPECT_EQ(MSystem::NewDirectoryOpener(nullptr), nullptr);
}

}  // namespace
