/*
 * Checks how SEnvironment spreads file requests over its openers, and how it keeps mounts, macros,
 * settings and the process-wide default instance. RecordingOpener takes the place of the save
 * directory, the mounts and the URL opener; these recorders share one log, so the order of its
 * entries is the order of the search. The fixture swaps the global URL opener for the length of a
 * test. Some tests near the end work on real folders in a temporary directory instead.
 */
#include "system/s_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"

namespace s_environment_test {

using MSystem::SEnvironment;
using MSystem::SString;

// Null and empty text both come out as "", so where null itself matters a test compares the
// pointer directly.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Records what it is asked, under its name; opens a memory file for the
// paths listed in `hits`, answers existence for them and lists `names`.
class RecordingOpener : public MSystem::SFileOpener {
 public:
  // Keeps just the pointer to the log, so the log must outlive the opener.
  RecordingOpener(const char* name, std::vector<std::string>* log) : m_name(name), m_log(log) {}
  std::vector<std::string> hits;
  std::vector<std::u16string> names;

  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    // Logged before the lookup, so misses show in the log as well as hits.
    m_log->push_back(m_name + ":open " + Narrow(path));
    return Hit(path) ? new MSystem::SSmartBuffer : nullptr;
  }
  bool IsExistingFile(const char16_t* path) override {
    m_log->push_back(m_name + ":exists " + Narrow(path));
    return Hit(path);
  }
  int32_t GetFileStatus(const char16_t* path, MSystem::FILE_STATUS&) override {
    m_log->push_back(m_name + ":status " + Narrow(path));
    return Hit(path) ? 0 : 1;
  }
  // Empties the array first and returns its names whatever the path. The environment therefore has
  // to gather the names of several mounts itself, and filtering by pattern is its own work.
  void ListFiles(MSystem::SObjectArray<SString>& files, const char16_t* path) override {
    m_log->push_back(m_name + ":list " + Narrow(path));
    files.RemoveAll();
    for (const auto& n : names) files.Add(new SString(n.c_str()));
  }
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  int32_t CreateDirectory(const char16_t* path, uint32_t) override {
    m_log->push_back(m_name + ":mkdir " + Narrow(path));
    return 0;
  }

 private:
  bool Hit(const char16_t* path) const {
    for (const auto& h : hits)
      if (h == Narrow(path)) return true;
    return false;
  }
  std::string m_name;
  std::vector<std::string>* m_log;
};

// Puts a recording opener in place of the process-wide URL opener.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedURLOpener = MSystem::g_pURLOpener;
    m_url = new RecordingOpener("url", &log);
    MSystem::g_pURLOpener = m_url;
  }
  void TearDown() override {
    // The global goes back first, so it does not point at the deleted recorder.
    MSystem::g_pURLOpener = m_savedURLOpener;
    delete m_url;
  }
  // The opener is handed to env and TearDown does not delete it. The returned pointer serves to
  // set hits and names while env holds the opener.
  RecordingOpener* Save() {
    auto* opener = new RecordingOpener("save", &log);
    env.SetDefaultOpener(opener);
    return opener;
  }
  // The last argument is the mount's default directory: a search tries the plain path, then the
  // path below that directory, so a.txt is followed by dd\a.txt.
  RecordingOpener* AddMount(const char* name, const char16_t* id, const char16_t* dir = nullptr) {
    auto* opener = new RecordingOpener(name, &log);
    env.AddMount(opener, id, dir);
    return opener;
  }

  // Declared before env and so destroyed after it, as the openers that env holds write here.
  std::vector<std::string> log;
  SEnvironment env;
  RecordingOpener* m_url = nullptr;
  MSystem::SFileOpener* m_savedURLOpener = nullptr;
};

TEST_F(EnvironmentTest, OpenFileAsksTheOpenersInOrder) {
  struct Case {
    const char* what;
    bool save;
    bool accept;
    const char16_t* path;
    uint32_t flags;
    std::vector<std::string> expected;
  };
  const uint32_t read = MSystem::openRead | MSystem::openShareRead;
  const uint32_t write = MSystem::openCreate | MSystem::openWrite | MSystem::openCreateDirectories;
  // The save directory gets the path without drive, scheme or leading slash and with dots
  // resolved. In saves\..\..\x the second step up leaves the start, so no opener is asked. In
  // these rows mounts are asked for relative reads, not for writes or for drive and scheme paths.
  // Once writing anywhere is accepted, the save directory gets the path unchanged; the URL opener
  // precedes it for a drive path and is not asked for a relative one.
  const Case cases[] = {
      {"drive path confined", true, false, u"C:\\data\\save.dat", read,
       {"save:open data\\save.dat", "url:open C:\\data\\save.dat"}},
      {"URL: save directory, then the URL opener only", true, false, u"scheme://host/a.bin", read,
       {"save:open host/a.bin", "url:open scheme://host/a.bin"}},
      {"relative read: save, mount, its default directory, URL opener", true, false, u"a\\b.txt", read,
       {"save:open a\\b.txt", "m:open a\\b.txt", "m:open dd\\a\\b.txt", "url:open a\\b.txt"}},
      {"relative write without save directory", false, false, u"a\\b.txt", write, {}},
      {"climbing out of the save directory", true, false, u"saves\\..\\..\\x", write, {}},
      {"dots resolved inside", true, false, u"/saves/./a/../b.dat", write, {"save:open saves/b.dat"}},
      {"writing anywhere accepted: URL opener first", true, true, u"C:\\x.dat", write,
       {"url:open C:\\x.dat", "save:open C:\\x.dat"}},
      {"writing anywhere, relative path", true, true, u"..\\x.dat", write, {"save:open ..\\x.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    env.Reset();
    if (c.save) Save();
    AddMount("m", u"m", u"dd");
    env.AcceptAllFileForWriting(c.accept);
    MSystem::SFileInterface* file = env.OpenFile(c.path, c.flags);
    // No opener has hits, so each search runs to its end and the log shows its whole order.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(EnvironmentTest, FirstFileFoundIsTheResult) {
  RecordingOpener* save = Save();
  RecordingOpener* mount = AddMount("m", u"m", u"dd");
  mount->hits = {"dd\\a.txt"};
  MSystem::SFileInterface* file = env.OpenFile(u"a.txt", MSystem::openRead);
  ASSERT_NE(file, nullptr);
  delete file;
  EXPECT_EQ(log, (std::vector<std::string>{"save:open a.txt", "m:open a.txt", "m:open dd\\a.txt"}));

  log.clear();
  save->hits = {"a.txt"};
  file = env.OpenFile(u"a.txt", MSystem::openWrite);
  ASSERT_NE(file, nullptr);
  delete file;
  EXPECT_EQ(log, (std::vector<std::string>{"save:open a.txt"}));
}

TEST_F(EnvironmentTest, DisabledMountIsSkippedByOpenFileOnly) {
  RecordingOpener* mount = AddMount("m", u"data");
  mount->hits = {"a.txt"};
  mount->names = {u"a.txt"};
  // Disabling takes the mount out of OpenFile, while IsExistingFile, GetFileStatus and ListFiles
  // still ask it. A caller that checks existence first can thus see true and then get null from
  // OpenFile.
  env.EnableMount(u"data", false);
  EXPECT_EQ(env.OpenFile(u"a.txt", MSystem::openRead), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"url:open a.txt"}));
  EXPECT_TRUE(env.IsExistingFile(u"a.txt"));
  MSystem::FILE_STATUS status{};
  EXPECT_EQ(env.GetFileStatus(u"a.txt", status), 0);
  MSystem::SObjectArray<SString> files;
  EXPECT_EQ(env.ListFiles(files, u"*.txt"), 0);
  EXPECT_EQ(files.GetLength(), 1u);

  env.EnableMount(u"data", true);
  MSystem::SFileInterface* file = env.OpenFile(u"a.txt", MSystem::openRead);
  EXPECT_NE(file, nullptr);
  delete file;
}

TEST_F(EnvironmentTest, ExistenceAndStatusUseTheConfinedPath) {
  AddMount("m", u"m", u"dd");
  RecordingOpener* save = Save();
  save->hits = {"saves\\game1.dat"};
  // Existence and status ask the mounts first and the save directory last, the reverse of a
  // relative read in OpenFile.
  EXPECT_TRUE(env.IsExistingFile(u"saves\\game1.dat"));
  EXPECT_EQ(log, (std::vector<std::string>{"m:exists saves\\game1.dat", "m:exists dd\\saves\\game1.dat",
                                           "save:exists saves\\game1.dat"}));
  log.clear();
  MSystem::FILE_STATUS status{};
  EXPECT_EQ(env.GetFileStatus(u"C:\\saves\\game1.dat", status), 0);
  EXPECT_EQ(log.back(), "save:status saves\\game1.dat");

  // Outside the save directory: the save directory is not asked.
  log.clear();
  EXPECT_FALSE(env.IsExistingFile(u"..\\game1.dat"));
  EXPECT_EQ(env.GetFileStatus(u"..\\game1.dat", status), 1);
  // Two calls, each asking the mount for the plain path and for the one below dd, make four
  // entries; a further one would come from the save directory.
  EXPECT_EQ(log.size(), 4u);

  // Accepting writes anywhere: the whole path.
  log.clear();
  env.AcceptAllFileForWriting(true);
  EXPECT_FALSE(env.IsExistingFile(u"C:\\x"));
  EXPECT_EQ(log.back(), "save:exists C:\\x");

  env.SetDefaultOpener(nullptr);
  EXPECT_FALSE(env.IsExistingFile(u"saves\\game1.dat"));
  EXPECT_EQ(env.GetFileStatus(u"saves\\game1.dat", status), 1);
}

TEST_F(EnvironmentTest, ListFilesOverEveryMount) {
  RecordingOpener* a = AddMount("a", u"a");
  RecordingOpener* b = AddMount("b", u"b");
  a->names = {u"a.txt", u"b.bin"};
  b->names = {u"a.txt"};
  Save()->names = {u"s.txt"};
  MSystem::SObjectArray<SString> files;
  files.Add(new SString(u"stale"));
  // The text is split at its last slash: the mounts are asked for scripts, and *.txt then drops
  // b.bin. The folder goes back in front of each name left. Equal names from two mounts are both
  // kept, the stale entry is gone, and the save directory is not asked.
  env.ListFiles(files, u"scripts\\*.txt");
  ASSERT_EQ(files.GetLength(), 2u);
  EXPECT_EQ(Narrow(files.GetAt(0)->GetString()), "scripts\\a.txt");
  EXPECT_EQ(Narrow(files.GetAt(1)->GetString()), "scripts\\a.txt");
  EXPECT_EQ(log, (std::vector<std::string>{"a:list scripts", "b:list scripts"}));

  log.clear();
  env.ListFiles(files, u"*.txt");
  ASSERT_EQ(files.GetLength(), 2u);
  EXPECT_EQ(Narrow(files.GetAt(0)->GetString()), "a.txt");
  EXPECT_EQ(log, (std::vector<std::string>{"a:list ", "b:list "}));

  log.clear();
  env.ListFiles(files, u"dir/sub/*");
  EXPECT_EQ(files.GetLength(), 3u);
  EXPECT_EQ(log.front(), "a:list dir/sub");
}

TEST_F(EnvironmentTest, Mounts) {
  AddMount("x", u"");
  AddMount("d1", u"dup");
  AddMount("d2", u"dup");
  EXPECT_EQ(env.GetMountCount(), 3);
  // Null counts as the empty id and finds the mount added with one. Lookup is case-sensitive and
  // gives the first of two equal ids.
  EXPECT_EQ(env.FindMount(nullptr), 0);
  EXPECT_EQ(env.FindMount(u"dup"), 1);
  EXPECT_EQ(env.FindMount(u"DUP"), -1);
  SString id(u"keep");
  // An empty id gives false just as an index past the end does, and the text is left as it was.
  EXPECT_FALSE(env.GetMountID(id, 0));
  EXPECT_FALSE(env.GetMountID(id, 3));
  EXPECT_EQ(Narrow(id.GetString()), "keep");
  EXPECT_TRUE(env.GetMountID(id, 2));
  EXPECT_EQ(Narrow(id.GetString()), "dup");
  EXPECT_EQ(env.GetMountOpener(3), nullptr);
  EXPECT_EQ(env.GetMountOpener(-1), nullptr);

  MSystem::SFileOpener* second = env.GetMountOpener(2);
  // Removes the first of the two mounts named dup. The later one moves from index 2 to 1, so an
  // index taken before a removal may no longer fit.
  EXPECT_EQ(env.RemoveMount(u"dup"), 0);
  EXPECT_EQ(env.GetMountCount(), 2);
  EXPECT_EQ(env.GetMountOpener(1), second);
  EXPECT_EQ(env.RemoveMount(u"none"), -1);
  env.EnableMount(u"none", false);  // nothing
}

TEST_F(EnvironmentTest, MacrosExpandOnceLeftToRight) {
  env.SetMacro(u"CURRENT", u"C:\\cur");
  env.SetMacro(u"LOOP", u"$(CURRENT)");
  env.SetMacro(u"A", u"first");
  env.SetMacro(u"A", u"second");
  // Inserted text is not scanned again, so LOOP ends as $(CURRENT). A name reaches to the first
  // closing bracket: in $($(A)) it is "$(A", which is unknown, so the text is copied and the inner
  // A is not expanded.
  const struct {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"$(CURRENT)\\save", "C:\\cur\\save"},
      {u"$(NOPE)\\x", "$(NOPE)\\x"},
      {u"$(CURRENT", "$(CURRENT"},
      {u"$(LOOP)", "$(CURRENT)"},
      {u"$(A)$(A)$(", "secondsecond$("},
      {u"$($(A))", "$($(A))"},
      {u"x$(NOPE$(A))", "x$(NOPE$(A))"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    SString text(c.in);
    env.ExpandMacros(text);
    EXPECT_EQ(Narrow(text.GetString()), c.out) << Narrow(c.in);
  }
}

TEST_F(EnvironmentTest, DirectoryMacros) {
  env.SetDirectoryMacros();
  SString current;
  ASSERT_EQ(MSystem::SFile::GetDefaultDirectory(current, u"Current", nullptr), 0);
  SString text(u"$(CURRENT)\\save");
  env.ExpandMacros(text);
  EXPECT_EQ(text, current.CombinePath(u"save", u'\\'));
  SString system(u"$(SYSTEM)|$(SYSDRV)");
  env.ExpandMacros(system);
  EXPECT_EQ(Narrow(system.GetString()), "C:\\windows|C:");
  for (const char16_t* name : {u"$(APPDATA)", u"$(DOCUMENTS)"}) {
    SString folder(name);
    env.ExpandMacros(folder);
    EXPECT_NE(folder, name);  // defined, even when empty
  }
}

TEST_F(EnvironmentTest, ResetKeepsNameAndBaseDirectory) {
  // These are the values before any file is read. Reading a vm element brings other defaults, such
  // as a heap of 64512 and the compiler switched on.
  EXPECT_FALSE(env.IsEnabledMirel2JITCompiler());
  EXPECT_TRUE(env.IsEnabledMirel2JITBoundary());
  EXPECT_EQ(env.GetJITProcessorFeatures(), ~0ull);
  EXPECT_EQ(env.GetMaxHeapBlock(), 8192u);
  EXPECT_EQ(env.GetHeapSize(), 65280u);
  EXPECT_EQ(env.GetInitialStackSize(), 4096u);
  env.SetApplicationName(u"app");
  env.SetBaseDirectory(u"C:\\base");
  env.EnableMirel2JITCompiler(true);
  env.SetHeapSize(1);
  env.AcceptAllFileForWriting(true);
  env.SetMacro(u"M", u"v");
  Save();
  AddMount("m", u"m");
  env.Reset();
  SString name;
  env.GetApplicationName(name);
  EXPECT_EQ(Narrow(name.GetString()), "app");
  EXPECT_EQ(Narrow(env.GetBaseDirectory().GetString()), "C:\\base");
  EXPECT_FALSE(env.IsEnabledMirel2JITCompiler());
  EXPECT_EQ(env.GetHeapSize(), 65280u);
  EXPECT_FALSE(env.CanOpenAllFileForWriting());
  EXPECT_EQ(env.GetDefaultOpener(), nullptr);
  EXPECT_EQ(env.GetMountCount(), 0);
  SString text(u"$(M)");
  env.ExpandMacros(text);
  EXPECT_EQ(Narrow(text.GetString()), "$(M)");
  SString full;
  EXPECT_EQ(Narrow(env.MakeFullPath(full, u"a\\b").GetString()), "C:\\base\\a\\b");
}

TEST_F(EnvironmentTest, TextsWithoutDocumentFallBack) {
  SString text(u"x");
  EXPECT_EQ(Narrow(env.GetText(text, u"ID_NONE", u"default").GetString()), "default");
  EXPECT_TRUE(env.GetText(text, u"ID_NONE", nullptr).IsEmpty());
}

TEST_F(EnvironmentTest, StaticFormsFollowTheDefault) {
  using I = MSystem::SEnvironmentInterface;
  I* saved = I::GetDefault();
  // With no default instance, getters leave the output alone, flags read false and setters have no
  // effect.
  I::SetDefault(nullptr);
  SString value(u"untouched");
  EXPECT_FALSE(I::DefaultGetEnvironmentString(value, u"script\\x"));
  I::DefaultGetApplicationName(value);
  EXPECT_EQ(Narrow(value.GetString()), "untouched");
  I::DefaultEnableMirel2JITCompiler(true);
  EXPECT_FALSE(I::DefaultIsEnabledMirel2JITCompiler());
  EXPECT_FALSE(I::DefaultCanOpenAllFileForWriting());

  I::SetDefault(&env);
  EXPECT_EQ(I::m_pDefault, &env);
  I::DefaultSetApplicationName(u"name");
  I::DefaultGetApplicationName(value);
  EXPECT_EQ(Narrow(value.GetString()), "name");
  I::DefaultEnableMirel2JITCompiler(true);
  EXPECT_TRUE(I::DefaultIsEnabledMirel2JITCompiler());
  I::DefaultEnableMirel2JITBoundary(false);
  EXPECT_FALSE(I::DefaultIsEnabledMirel2JITBoundary());
  I::DefaultAcceptAllFileForWriting(true);
  EXPECT_TRUE(I::DefaultCanOpenAllFileForWriting());
  // The default is process-wide and env dies with this test, so leaving it set would leave a
  // dangling pointer.
  I::SetDefault(saved);
}

TEST_F(EnvironmentTest, RuntimeClassesOfBothBases) {
  ZSLObject* object = static_cast<MSystem::SEnvironmentInterface*>(&env);
  EXPECT_STREQ(object->GetClassName(), "MSystem::SEnvironment");
  EXPECT_TRUE(object->IsKindOf(&MSystem::SEnvironmentInterface::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&MSystem::SProgressiveUserInterface::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&ZSLObject::m_RuntimeClass));
  // With two bases, the second may lie at another address inside the object, so the cast must
  // return the adjusted pointer and not the one it was called on.
  EXPECT_EQ(object->DynamicCast(&MSystem::SProgressiveUserInterface::m_RuntimeClass),
            static_cast<MSystem::SProgressiveUserInterface*>(&env));
  EXPECT_EQ(object->DynamicCast(&MSystem::SFileOpener::m_RuntimeClass), nullptr);
}

TEST(EnvironmentLanguageTest, SelectLanguageText) {
  MSystem::LanguageType saved = MSystem::g_languageTarget;
  // Each tagged part ends with a null, and the written \0 plus the literal's own null make two in
  // a row, which closes the list. In tail the untagged part serves a language without a part of
  // its own; with neither, as for english under Japanese, the pointer comes back unchanged.
  static const char16_t both[] = u"\x1b[jp]a\0\x1b[en]b\0";
  static const char16_t english[] = u"\x1b[en]b\0";
  static const char16_t tail[] = u"\x1b[en]b\0plain";
  EXPECT_EQ(MSystem::SelectLanguageText(nullptr), nullptr);
  EXPECT_EQ(Narrow(MSystem::SelectLanguageText(u"plain")), "plain");
  MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  EXPECT_EQ(Narrow(MSystem::SelectLanguageText(both)), "a");
  EXPECT_EQ(MSystem::SelectLanguageText(english), english);
  EXPECT_EQ(Narrow(MSystem::SelectLanguageText(tail)), "plain");
  MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
  EXPECT_EQ(Narrow(MSystem::SelectLanguageText(both)), "b");
  EXPECT_EQ(Narrow(MSystem::SelectLanguageText(english)), "b");
  MSystem::g_languageTarget = saved;
}

TEST_F(EnvironmentTest, CreateDirectoryTreeBelowAScheme) {
  auto* scheme = new RecordingOpener("scheme", &log);
  // The scheme is added to g_defURLOpener, while g_pURLOpener holds the recorder. The log has no
  // url entry, so the call bypasses that recorder. Folders are made from the top down, one call
  // per level, with the slashes kept as given.
  MSystem::g_defURLOpener.AddScheme(u"testtree://", scheme, 0);
  EXPECT_EQ(MSystem::CreateDirectoryTree(u"testtree://a/b\\c"), 0);
  // Done within the test because the scheme opener writes to this fixture's log.
  MSystem::g_defURLOpener.ClearSchemes();
  EXPECT_EQ(log, (std::vector<std::string>{"scheme:mkdir a", "scheme:mkdir a/b", "scheme:mkdir a/b\\c"}));
}

TEST(EnvironmentDirectoryTest, CreateDirectoryTree) {
  TempDir dir;
  std::string root = dir.Path();
  SString path(root.c_str());
  path += u"\\one\\two/three";
  EXPECT_EQ(MSystem::CreateDirectoryTree(path.GetString()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/one/two/three"));
  // Null, a bare drive and an empty path name no folder to create, and each gives 1.
  EXPECT_EQ(MSystem::CreateDirectoryTree(nullptr), 1);
  EXPECT_EQ(MSystem::CreateDirectoryTree(u"C:"), 1);
  EXPECT_EQ(MSystem::CreateDirectoryTree(u""), 1);
}

// A real save directory: a write that climbs out creates nothing outside.
TEST(EnvironmentSaveDirectoryTest, WritesStayInside) {
  TempDir dir;
  std::string save = dir.Path() + "/save";
  std::filesystem::create_directories(save + "/saves");
  SEnvironment env;
  // The temporary SString lives until the end of the full statement, so its pointer is valid
  // during the call.
  env.SetDefaultOpener(MSystem::CreateOffsetFileOpener(SString(save.c_str()).GetString(), nullptr));
  const uint32_t create = MSystem::openCreate | MSystem::openWrite | MSystem::openCreateDirectories;
  EXPECT_EQ(env.OpenFile(u"saves\\..\\..\\x", create), nullptr);
  // With the drive removed, the leading .. already climbs above the save directory, so the result
  // is null although the flags ask for creation.
  EXPECT_EQ(env.OpenFile(u"C:/../x", create), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/x"));

  // The folder sub was not created and need not be: sub\.. is resolved in the text, which leaves
  // saves\game.dat.
  MSystem::SFileInterface* file = env.OpenFile(u"C:\\saves\\sub\\..\\game.dat", create);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("ok", 2), 2u);
  delete file;
  EXPECT_TRUE(std::filesystem::exists(save + "/saves/game.dat"));
  EXPECT_TRUE(env.IsExistingFile(u"saves\\game.dat"));
  EXPECT_FALSE(env.IsExistingFile(u"game.dat"));
}

}  // namespace
