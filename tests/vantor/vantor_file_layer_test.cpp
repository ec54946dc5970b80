// The file layer's path rules and its directory combinations: search
// lists, dispatch by first element and by URL scheme, sub-directories and
// the replaceable default opener.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vantor/vantor_file.h"
#include "vantor_memory_file.h"


namespace vantor_file_layer_test {
using Vantor::LDirectory;
using Vantor::LFileState;
using Vantor::LPureFile;
using Vantor::LString;

// A directory that records every call as "op:path[:path2]" and answers
// from its settings.
class RecordingDirectory : public LDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override {
    Note(u"open", path);
    m_lastMode = mode;
    file.reset();
    if (m_opens) file = std::make_shared<MemoryFile>(m_name);
  }
  void Duplicate(std::shared_ptr<LDirectory>& directory) override { directory.reset(); }
  bool QueryState(LFileState* state, const char16_t* path) override {
    Note(u"state", path);
    if (!m_succeeds) return false;
    state->fields = Vantor::stateHasAttribute;
    state->attributes = m_isDirectory ? Vantor::attrDirectory : 0;
    return true;
  }
  void ListFiles(std::vector<LString>& names, const char16_t* path) override {
    Note(u"list", path);
    for (const std::u16string& name : m_names) names.emplace_back(name);
  }
  bool DeleteFile(const char16_t* path) override { return Note(u"delete", path); }
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override {
    return Note(u"rename", pathOld, pathNew);
  }
  bool CreateDirectory(const char16_t* path) override { return Note(u"mkdir", path); }
  bool DeleteDirectory(const char16_t* path) override { return Note(u"rmdir", path); }

  bool Note(const char16_t* op, const char16_t* path, const char16_t* second = nullptr) {
    std::u16string call = std::u16string(op) + u":" + (path ? path : u"(null)");
    if (second) call += u":" + std::u16string(second);
    m_calls.push_back(call);
    return m_succeeds;
  }

  std::string m_name = "file";
  bool m_opens = true;
  bool m_succeeds = true;
  bool m_isDirectory = false;
  uint32_t m_lastMode = 0;
  std::vector<std::u16string> m_names;
  std::vector<std::u16string> m_calls;
};

std::string Narrow(const char16_t* path) {
  if (!path) return "(null)";
  std::u16string text(path);
  return std::string(text.begin(), text.end());
}

std::string ContentsOf(const std::shared_ptr<LPureFile>& file) {
  auto memory = std::dynamic_pointer_cast<MemoryFile>(file);
  return memory ? memory->m_bytes : std::string("(none)");
}

// Puts s_schemer's "" and "file" entries (and any scheme it adds) back as
// they were.
class SchemerEntries {
 public:
  SchemerEntries()
      : m_plain(Vantor::LURLSchemer::s_schemer.FindDirectory(LString(u""))),
        m_file(Vantor::LURLSchemer::s_schemer.FindDirectory(LString(u"file"))) {}
  ~SchemerEntries() {
    auto& schemer = Vantor::LURLSchemer::s_schemer;
    schemer.SetDirectory(u"", m_plain);
    schemer.SetDirectory(u"file", m_file);
    for (const char16_t* added : m_added) schemer.SetDirectory(added, nullptr);
  }
  void Set(const char16_t* scheme, const std::shared_ptr<LDirectory>& directory) {
    Vantor::LURLSchemer::s_schemer.SetDirectory(scheme, directory);
    m_added.push_back(scheme);
  }

  std::shared_ptr<LDirectory> m_plain, m_file;
  std::vector<const char16_t*> m_added;
};


TEST(VantorPathRules, SchemesAndElements) {
  struct SchemeCase {
    const char16_t* path;
    std::u16string scheme;
    uint32_t rest;
  } schemes[] = {
      {u"file://C:/a.txt", u"file", 7}, {u"C:/a.txt", u"", 0}, {u"FILE://x", u"FILE", 7},
      {u"a:b://c", u"a:b", 6},          {u"://x", u"", 3},     {u"x:/", u"", 0},
      {u"", u"", 0},                    {nullptr, u"", 0},
  };
  for (const SchemeCase& c : schemes) {
    uint32_t rest = 99;
    EXPECT_EQ(Vantor::SplitURLScheme(c.path, rest), c.scheme) << Narrow(c.path);
    EXPECT_EQ(rest, c.rest);
  }

  struct ElementCase {
    const char16_t* path;
    uint32_t from;
    std::u16string element;
    uint32_t to;
  } elements[] = {
      {u"abc", 0, u"", 0},    {u"a\\b/c", 0, u"a", 2}, {u"a\\b/c", 2, u"b", 4}, {u"a\\b/c", 4, u"", 4},
      {u"/x", 0, u"", 1},     {u"ab", 7, u"", 7},      {nullptr, 0, u"", 0},    {u"a/", 0, u"a", 2},
  };
  for (const ElementCase& c : elements) {
    uint32_t position = c.from;
    EXPECT_EQ(Vantor::NextPathElement(c.path, position), c.element);
    EXPECT_EQ(position, c.to);
  }

  EXPECT_EQ(Vantor::FindPathDelimiter(u"ab/c\\d", 0), 2);
  EXPECT_EQ(Vantor::FindPathDelimiter(u"ab/c\\d", 3), 4);
  EXPECT_EQ(Vantor::FindPathDelimiter(u"ab/c\\d", 5), -1);
  EXPECT_EQ(Vantor::FindPathDelimiter(u"ab", 100), -1);
  EXPECT_EQ(Vantor::FindPathDelimiter(u"/a", -5), 0);
  EXPECT_EQ(Vantor::FindPathDelimiter(nullptr, 0), -1);
}

TEST(VantorPathRules, NameParts) {
  struct Case {
    const char16_t* path;
    int32_t nameIndex, extensionIndex;
    std::u16string directory, name, title, extension;
  } cases[] = {
      {u"a.txt", 0, 2, u"", u"a.txt", u"a", u"txt"},
      {u"/a.txt", 1, 3, u"", u"a.txt", u"a", u"txt"},
      {u"d/e/f.x", 4, 6, u"d/e", u"f.x", u"f", u"x"},
      {u"a.b/c", 4, 5, u"a.b", u"c", u"c", u""},
      {u"a/b.tar.gz", 2, 8, u"a", u"b.tar.gz", u"b.tar", u"gz"},
      {u"a/.cfg", 2, 3, u"a", u".cfg", u"", u"cfg"},
      {u"name.", 0, 5, u"", u"name.", u"name", u""},
      {u"x\\y", 2, 3, u"x", u"y", u"y", u""},
      {u"dir/", 4, 4, u"dir", u"", u"", u""},
      {u"", 0, 0, u"", u"", u"", u""},
      {nullptr, 0, 0, u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(Vantor::PathFileNameIndex(c.path), c.nameIndex);
    EXPECT_EQ(Vantor::PathExtensionIndex(c.path), c.extensionIndex);
    EXPECT_EQ(Vantor::PathDirectoryOf(c.path), c.directory);
    EXPECT_EQ(Vantor::PathFileNameOf(c.path), c.name);
    EXPECT_EQ(Vantor::PathFileTitleOf(c.path), c.title);
    EXPECT_EQ(Vantor::PathExtensionOf(c.path), c.extension);
  }
}

TEST(VantorDirectories, SearchListAsksInOrder) {
  auto failing = std::make_shared<RecordingDirectory>(), second = std::make_shared<RecordingDirectory>();
  failing->m_opens = failing->m_succeeds = false;
  second->m_name = "second";
  Vantor::LDirectories list;
  list.AddDirectory(nullptr);
  list.AddDirectory(failing);
  list.AddDirectory(second);

  std::shared_ptr<LPureFile> file;
  list.OpenFile(file, u"p", Vantor::modeRead);
  EXPECT_EQ(ContentsOf(file), "second");
  EXPECT_EQ(second->m_lastMode, Vantor::modeRead);

  // The first success ends the walk; a failure asks on.
  failing->m_succeeds = true;
  failing->m_calls.clear();
  second->m_calls.clear();
  EXPECT_TRUE(list.DeleteFile(u"d"));
  EXPECT_TRUE(list.RenameFile(u"a", u"b"));
  EXPECT_TRUE(list.CreateDirectory(u"m"));
  EXPECT_TRUE(list.DeleteDirectory(u"r"));
  EXPECT_TRUE(list.IsExisting(u"q"));
  EXPECT_EQ(failing->m_calls,
            (std::vector<std::u16string>{u"delete:d", u"rename:a:b", u"mkdir:m", u"rmdir:r", u"state:q"}));
  EXPECT_TRUE(second->m_calls.empty());
  failing->m_succeeds = second->m_succeeds = false;
  EXPECT_FALSE(list.DeleteFile(u"d"));
  EXPECT_FALSE(list.QueryState(nullptr, u"q"));
  EXPECT_EQ(second->m_calls.size(), 2u);

  // Two entries listing one folder list every name twice, after what was
  // already in the vector.
  failing->m_names = second->m_names = {u"x", u"y"};
  std::vector<LString> names{LString(u"kept")};
  list.ListFiles(names, u"dir");
  EXPECT_EQ(names, (std::vector<LString>{u"kept", u"x", u"y", u"x", u"y"}));

  // A duplicate shares the directory objects but not the list.
  std::shared_ptr<LDirectory> copy;
  list.Duplicate(copy);
  auto* copied = dynamic_cast<Vantor::LDirectories*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->m_directories, list.m_directories);
  EXPECT_TRUE(list.RemoveDirectory(failing));
  EXPECT_FALSE(list.RemoveDirectory(failing));
  EXPECT_FALSE(list.RemoveDirectory(std::make_shared<RecordingDirectory>()));
  EXPECT_EQ(list.m_directories.size(), 2u);
  EXPECT_EQ(copied->m_directories.size(), 3u);
  list.ClearDirectories();
  list.OpenFile(file, u"p", Vantor::modeRead);
  EXPECT_FALSE(file);
}

TEST(VantorDirectories, IsExistingAndIsDirectoryFollowTheState) {
  RecordingDirectory d;
  EXPECT_TRUE(d.IsExisting(u"f"));
  EXPECT_FALSE(d.IsDirectory(u"f"));
  d.m_isDirectory = true;
  EXPECT_TRUE(d.IsDirectory(u"f"));
  d.m_succeeds = false;
  EXPECT_FALSE(d.IsExisting(u"f"));
  EXPECT_FALSE(d.IsDirectory(u"f"));

  MemoryFile length("abc"), noLength("abc", -1);
  EXPECT_TRUE(length.IsSeekable());
  EXPECT_FALSE(noLength.IsSeekable());
}

TEST(VantorDirectories, SchemerDispatchesByFirstElement) {
  auto a = std::make_shared<RecordingDirectory>(), plain = std::make_shared<RecordingDirectory>();
  a->m_name = "a";
  plain->m_name = "plain";
  Vantor::LDirectorySchemer schemer;
  schemer.InsertDirectory(u"a", a);
  schemer.InsertDirectory(u"", plain);
  schemer.InsertDirectory(u"a", plain);  // an existing entry stays

  std::shared_ptr<LPureFile> file;
  schemer.OpenFile(file, u"a/b/c", Vantor::modeWrite);
  EXPECT_EQ(ContentsOf(file), "a");
  schemer.OpenFile(file, u"name", Vantor::modeRead);  // no separator: the empty key, the whole path
  EXPECT_EQ(ContentsOf(file), "plain");
  schemer.OpenFile(file, u"/x", Vantor::modeRead);  // an empty first element
  EXPECT_EQ(ContentsOf(file), "plain");
  schemer.OpenFile(file, u"A/b", Vantor::modeRead);  // case-sensitive
  EXPECT_FALSE(file);

  std::vector<LString> names;
  a->m_names = {u"n"};
  schemer.ListFiles(names, u"a\\sub");
  schemer.ListFiles(names, u"zz/sub");
  EXPECT_EQ(names, (std::vector<LString>{u"n"}));
  EXPECT_TRUE(schemer.DeleteFile(u"a/f"));
  EXPECT_FALSE(schemer.DeleteFile(u"zz/f"));
  EXPECT_TRUE(schemer.CreateDirectory(u"a/m"));
  EXPECT_TRUE(schemer.DeleteDirectory(u"a/r"));
  EXPECT_TRUE(schemer.IsExisting(u"a/q"));
  EXPECT_FALSE(schemer.QueryState(nullptr, u"zz/q"));

  // A rename stays within one entry: the new path must begin as the old.
  EXPECT_TRUE(schemer.RenameFile(u"a/x", u"a/y"));
  EXPECT_FALSE(schemer.RenameFile(u"a/x", u"b/y"));
  EXPECT_FALSE(schemer.RenameFile(u"a/x", u"a"));
  EXPECT_FALSE(schemer.RenameFile(u"a/x", nullptr));
  EXPECT_FALSE(schemer.RenameFile(u"zz/x", u"zz/y"));
  EXPECT_EQ(a->m_calls, (std::vector<std::u16string>{u"open:b/c", u"list:sub", u"delete:f", u"mkdir:m",
                                                       u"rmdir:r", u"state:q", u"rename:x:y"}));

  // A duplicate has its own map.
  std::shared_ptr<LDirectory> copy;
  schemer.Duplicate(copy);
  schemer.SetDirectory(u"a", plain);
  schemer.SetDirectory(u"new", a);
  copy->OpenFile(file, u"a/b", Vantor::modeRead);
  EXPECT_EQ(ContentsOf(file), "a");
  copy->OpenFile(file, u"new/b", Vantor::modeRead);
  EXPECT_FALSE(file);
  schemer.OpenFile(file, u"a/b", Vantor::modeRead);
  EXPECT_EQ(ContentsOf(file), "plain");
  schemer.ClearDirectories();
  schemer.OpenFile(file, u"name", Vantor::modeRead);
  EXPECT_FALSE(file);
}

TEST(VantorDirectories, URLSchemerRenamesWithinOneScheme) {
  SchemerEntries entries;
  auto plain = std::make_shared<RecordingDirectory>(), files = std::make_shared<RecordingDirectory>();
  auto& schemer = Vantor::LURLSchemer::s_schemer;
  schemer.SetDirectory(u"", plain);
  schemer.SetDirectory(u"file", files);

  EXPECT_FALSE(schemer.RenameFile(u"file://a", u"b"));
  EXPECT_FALSE(schemer.RenameFile(u"file://a", u"file:/b"));
  EXPECT_TRUE(schemer.RenameFile(u"file://a", u"file://b"));
  EXPECT_TRUE(schemer.RenameFile(u"a", u"file://b"));
  EXPECT_EQ(files->m_calls, (std::vector<std::u16string>{u"rename:a:b"}));
  EXPECT_EQ(plain->m_calls, (std::vector<std::u16string>{u"rename:a:file://b"}));

  // The scheme is the key exactly; the rest follows the "://".
  std::shared_ptr<LPureFile> file;
  schemer.OpenFile(file, u"FILE://x", Vantor::modeRead);
  EXPECT_FALSE(file);
  files->m_calls.clear();
  schemer.OpenFile(file, u"file://C:/a.txt", Vantor::modeRead);
  EXPECT_TRUE(file);
  EXPECT_EQ(files->m_calls, (std::vector<std::u16string>{u"open:C:/a.txt"}));
  EXPECT_EQ(ContentsOf(Vantor::OpenURLFile(u"file://y", Vantor::modeRead)), "file");
  EXPECT_FALSE(Vantor::OpenURLFile(u"zz://y", Vantor::modeRead));
}

TEST(VantorDirectories, DuplicateOfTheGlobalSchemerIsALiveView) {
  SchemerEntries entries;
  auto& schemer = Vantor::LURLSchemer::s_schemer;
  std::shared_ptr<LDirectory> view;
  schemer.Duplicate(view);
  auto* sub = dynamic_cast<Vantor::LSubDirectory*>(view.get());
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(sub->m_parent);
  EXPECT_EQ(sub->m_path, u"");

  auto late = std::make_shared<RecordingDirectory>();
  late->m_name = "late";
  entries.Set(u"late", late);
  std::shared_ptr<LPureFile> file;
  view->OpenFile(file, u"late://x", Vantor::modeRead);
  EXPECT_EQ(ContentsOf(file), "late");

  // Another schemer's duplicate is a copy of its map.
  Vantor::LURLSchemer own;
  own.InsertDirectory(u"s", late);
  std::shared_ptr<LDirectory> copy;
  own.Duplicate(copy);
  own.ClearDirectories();
  ASSERT_TRUE(dynamic_cast<Vantor::LURLSchemer*>(copy.get()));
  copy->OpenFile(file, u"s://x", Vantor::modeRead);
  EXPECT_EQ(ContentsOf(file), "late");
}

TEST(VantorDirectories, SubDirectoryJoinsItsBasePath) {
  auto parent = std::make_shared<RecordingDirectory>();
  Vantor::LSubDirectory sub(parent, u"base/");
  std::shared_ptr<LPureFile> file;
  sub.OpenFile(file, u"f", Vantor::modeRead);
  std::vector<LString> names;
  sub.ListFiles(names, u"");
  EXPECT_TRUE(sub.RenameFile(u"a", u"/abs"));
  EXPECT_TRUE(sub.DeleteFile(u"x://y"));
  EXPECT_TRUE(sub.CreateDirectory(u"m"));
  EXPECT_TRUE(sub.DeleteDirectory(u"C:r"));
  EXPECT_TRUE(sub.IsExisting(nullptr));
  EXPECT_EQ(parent->m_calls, (std::vector<std::u16string>{u"open:base/f", u"list:base/", u"rename:base/a:/abs",
                                                            u"delete:x://y", u"mkdir:base/m", u"rmdir:C:r",
                                                            u"state:base/"}));
  std::shared_ptr<LDirectory> copy;
  sub.Duplicate(copy);
  auto* copied = dynamic_cast<Vantor::LSubDirectory*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->m_parent, parent);
  EXPECT_EQ(copied->m_path, u"base/");

  // Without a parent the global schemer is asked.
  SchemerEntries entries;
  auto plain = std::make_shared<RecordingDirectory>();
  Vantor::LURLSchemer::s_schemer.SetDirectory(u"", plain);
  Vantor::LSubDirectory global(nullptr, nullptr);
  global.OpenFile(file, u"g", Vantor::modeRead);
  EXPECT_EQ(plain->m_calls, (std::vector<std::u16string>{u"open:g"}));
}


std::atomic<int> g_openerCalls{0};
std::shared_ptr<LPureFile> CountingOpener(const char16_t*, uint32_t mode) {
  g_openerCalls++;
  return mode == Vantor::modeRead ? std::make_shared<MemoryFile>("opened") : nullptr;
}


TEST(VantorDirectories, OpenFileGoesThroughTheReplaceableOpener) {
  Vantor::FileOpener saved = Vantor::DefaultFileOpener;
  Vantor::DefaultFileOpener = CountingOpener;
  g_openerCalls = 0;
  EXPECT_EQ(ContentsOf(Vantor::OpenFile(u"any", Vantor::modeRead)), "opened");
  EXPECT_FALSE(Vantor::OpenFile(u"any", Vantor::modeWrite));
  EXPECT_EQ(g_openerCalls, 2);
  Vantor::DefaultFileOpener = nullptr;
  EXPECT_FALSE(Vantor::OpenFile(u"any", Vantor::modeRead));
  Vantor::DefaultFileOpener = saved;
}

TEST(VantorDirectories, RegistrationsMayChangeWhileOtherThreadsOpen) {
  Vantor::LURLSchemer schemer;
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; i < 2000; i++) {
      auto fresh = std::make_shared<MemoryDirectory>();
      fresh->m_files[u"x"] = "fresh";
      schemer.SetDirectory(u"s", fresh);
      schemer.SetDirectory(u"t", i % 2 ? nullptr : fresh);
      if (i % 100 == 0) schemer.ClearDirectories();
    }
    stop = true;
  });
  // Every opening finds the entry there or not, never a torn one.
  while (!stop) {
    std::shared_ptr<LPureFile> file;
    schemer.OpenFile(file, u"s://x", Vantor::modeRead);
    if (file) { EXPECT_EQ(ContentsOf(file), "fresh"); }
    schemer.OpenFile(file, u"t://x", Vantor::modeRead);
  }
  changer.join();
}

TEST(VantorDirectories, RingsOfDirectoriesFailInsteadOfRecursing) {
  // A list that holds itself, and a schemer entry that leads back to the
  // schemer: each operation ends, failing, at a bounded depth.
  auto list = std::make_shared<Vantor::LDirectories>();
  list->AddDirectory(list);
  std::shared_ptr<LPureFile> file;
  list->OpenFile(file, u"x", Vantor::modeRead);
  EXPECT_FALSE(file);
  std::vector<LString> names;
  list->ListFiles(names, u"x");
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(list->DeleteFile(u"x"));
  EXPECT_FALSE(list->IsDirectory(u"x"));
  list->ClearDirectories();  // the ring let go

  SchemerEntries entries;
  std::shared_ptr<LDirectory> view;
  Vantor::LURLSchemer::s_schemer.Duplicate(view);
  entries.Set(u"loop", std::make_shared<Vantor::LSubDirectory>(view, u"loop://again"));
  EXPECT_FALSE(Vantor::OpenFile(u"loop://x", Vantor::modeRead));
  EXPECT_FALSE(Vantor::LURLSchemer::s_schemer.RenameFile(u"loop://a", u"loop://b"));
  EXPECT_FALSE(Vantor::LURLSchemer::s_schemer.CreateDirectory(u"loop://a"));
  // Below the bound, nesting works.
  auto* leaf = new RecordingDirectory;
  std::shared_ptr<LDirectory> chain(leaf);
  for (int i = 0; i < 20; i++) chain = std::make_shared<Vantor::LSubDirectory>(chain, u"d");
  chain->OpenFile(file, u"f", Vantor::modeRead);
  EXPECT_TRUE(file);
  ASSERT_EQ(leaf->m_calls.size(), 1u);
  EXPECT_EQ(leaf->m_calls[0].size(), std::u16string(u"open:").size() + 20 * 2 + 1);
}

}  // namespace vantor_file_layer_test
