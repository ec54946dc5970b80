// "File": the snapshot rule, the path texts, listings and the raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>

#include "kavren/natives/io/ks_file.h"
#include "folder_script_test.h"
#include "system/s_environment.h"
#include "system/s_string.h"

namespace ks_file_test {

using natives_test::FolderScriptTest;

// Runs short scripts against the script class File and compares the text they return, mostly on
// real files under the fixture's folder. Write and std::filesystem set the folder up, then Run or
// RunIn executes a script, where "$" in RunIn stands for the folder's path. An expected text that
// begins with "!" is the message of a raise. A File answers from what it saw when it was made or
// last changed the disk itself, so many scripts ask the same object again after a change, or make
// a second File to see the current state.
class FileClassTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01; }
};

// Joins a String[] or File[] as "a|b|".
constexpr char kJoin[] = "var s = \"\"; for (var i = 0; i < a.length(); i++) s += \"\" + a[i] + \"|\"; return s;";

// The answers are joined without separators: "false0[]" is exists false, length 0, and an empty
// name and parent between the brackets. Calls that would change the disk answer false instead of
// raising, and a File made without an argument behaves like one with an empty path.
TEST_F(FileClassTest, AnEmptyPathNamesNothing) {
  const kavren_test::ScriptCase cases[] = {
      {u"var f = new File(\"\"); return \"\" + f.exists() + f.length() + \"[\" + f.getName() + f.getParent() + \"]\";",
       u"false0[]"},
      {u"var f = new File(\"\"); return \"\" + f.delete() + f.mkdir() + f.mkdirs() + f.renameTo(new File(\"x\"));",
       u"falsefalsefalsefalse"},
      {u"var f = new File(); return \"\" + f.exists() + f.isFile() + f.isDirectory() + f.lastModified();",
       u"falsefalsefalse0"},
  };
  ExpectResults(cases, Kavren::RowCount(cases));
}

TEST_F(FileClassTest, PathTexts) {
  // The parent is the text before the last slash of either kind, without that slash, so "C:\a"
  // gives "C:" and "\a" gives an empty parent with the name "a". A path with no slash also has an
  // empty parent, hence the nothing between the commas of "dir,,".
  const kavren_test::ScriptCase cases[] = {
      {u"return new File(\"C:\\\\a\").getParent();", u"C:"},
      {u"return new File(\"dir\\\\a.txt\").getParent() + \",\" + new File(\"dir\\\\a.txt\").getName();",
       u"dir,a.txt"},
      {u"return new File(\"dir/a.txt\").getParent() + \",\" + new File(\"a.txt\").getParent() + \",\";", u"dir,,"},
      {u"return \"[\" + new File(\"\\\\a\").getParent() + \"]\" + new File(\"\\\\a\").getName();", u"[]a"},
      {u"return new File(\"assets://x\").getAbsolutePath();", u"assets://x"},
      {u"return new File(\"C:\\\\a\").getAbsolutePath();", u"C:\\a"},
      {u"return \"\" + new File(\"q.txt\");", u"q.txt"},
  };
  ExpectResults(cases, Kavren::RowCount(cases));
  // A relative path is completed with the working directory, known only at run time, so this case
  // can't sit in the table. The joint is a backslash even if the directory's own text uses other
  // slashes.
  const std::string cwd = std::filesystem::current_path().string();
  MSystem::SString expected;
  const std::string joined = cwd + "\\a.txt";
  expected.SetUTF8(joined.data(), static_cast<int32_t>(joined.size()));
  EXPECT_EQ(Run(u"return new File(\"a.txt\").getAbsolutePath();"), std::u16string(expected.GetString()));
}

TEST_F(FileClassTest, AFileKeepsItsSnapshotUntilANewFile) {
  Write("x.txt", "abc");
  // A File kept by the machine across the change.
  const std::string path = dir.Path() + "/x.txt";
  MSystem::SString text;
  text.SetUTF8(path.data(), static_cast<int32_t>(path.size()));
  // The File is made while x.txt holds 3 bytes and hung on the context as keep_f, so separate
  // scripts can reach the same object before and after the rewrite.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"keep_f", new Kavren::KSFile(vm->FindClass(u"File"), text.GetString())));
  EXPECT_EQ(Run(u"var f = keep_f; return \"\" + f.exists() + f.isFile() + f.isDirectory() + f.length() + "
                u"f.canRead() + f.canWrite();"),
            u"truetruefalse3truetrue");
  // The file grows to 8 bytes behind the object's back: keep_f still says 3, and only a new File
  // says 8.
  Write("x.txt", "abcdefgh");
  EXPECT_EQ(RunIn("return \"\" + keep_f.length() + \",\" + new File(\"$/x.txt\").length();"), u"3,8");
  // The last write time is now, within a minute, in UTC milliseconds.
  const std::u16string ms = RunIn("return new File(\"$/x.txt\").lastModified() - new Date().getTime();");
  // The text holds just digits and perhaps a minus sign, so narrowing it character by character
  // loses nothing. The difference may fall on either side of zero, hence the absolute value below.
  const long long diff = std::stoll(std::string(ms.begin(), ms.end()));
  EXPECT_LT(std::llabs(diff), 60000) << diff;
}

TEST_F(FileClassTest, DirectoriesDeleteAndMake) {
  std::filesystem::create_directories(dir.Path() + "/full/inner");
  // A folder that still holds something is not deleted: "inner" makes delete answer false and
  // "full" stays. This has to run before the next script removes "inner".
  EXPECT_EQ(RunIn("var f = new File(\"$/full\"); return \"\" + f.isDirectory() + f.isFile() + f.delete() + f.exists();"),
            u"truefalsefalsetrue");
  EXPECT_EQ(RunIn("var f = new File(\"$/full/inner\"); return \"\" + f.delete() + f.exists();"), u"truefalse");
  // mkdir makes one level only and fails while n1 is missing; mkdirs then makes both. The final
  // true comes from the same object, so a successful change renews its snapshot.
  EXPECT_EQ(RunIn("var f = new File(\"$/n1/n2\"); return \"\" + f.mkdir() + f.mkdirs() + f.isDirectory();"),
            u"falsetruetrue");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/n1/n2"));
  EXPECT_EQ(RunIn("var f = new File(\"$/m\"); return \"\" + f.mkdir() + f.exists();"), u"truetrue");
  Write("gone.txt", "z");
  EXPECT_EQ(RunIn("var f = new File(\"$/gone.txt\"); return \"\" + f.delete() + f.exists() + f.length();"),
            u"truefalse0");
}

// delete, renameTo, mkdir and mkdirs keep the write rule OutputStream
// keeps: where the environment confines writing (to its save directory, or
// nowhere without one) they answer false and change nothing; where it
// accepts any path, and without an environment, they act as before.
TEST_F(FileClassTest, FileChangesKeepTheWriteRule) {
  enum Setting { kConfinedNoSave, kAnyNoSave, kConfinedWithSave, kAnyWithSave, kNone };
  const struct {
    Setting setting;
    // Rows for settings with a save directory have five fields, as the stream step is left out
    // there.
    const char* result;  // output stream, delete file, delete folder, rename, mkdir, mkdirs
  } rows[] = {
      {kConfinedNoSave, "refused,false,false,false,false,false"},
      {kAnyNoSave, "made,true,true,true,true,true"},
      {kConfinedWithSave, "false,false,false,false,false"},
      {kAnyWithSave, "true,true,true,true,true"},
      {kNone, "made,true,true,true,true,true"},
  };
  MSystem::SEnvironmentInterface* previous = MSystem::SEnvironmentInterface::GetDefault();
  for (const auto& row : rows) {
    // Rows that are allowed to write use up a.txt, r.txt and the folder, so the tree is rebuilt
    // for each row. The folder is left empty so that a false from delete comes from the write rule
    // and not from its contents.
    std::filesystem::remove_all(dir.Path() + "/w");
    std::filesystem::create_directories(dir.Path() + "/w/folder");
    Write("w/a.txt", "abc");
    Write("w/r.txt", "r");
    MSystem::SEnvironment environment;
    environment.AcceptAllFileForWriting(row.setting == kAnyNoSave || row.setting == kAnyWithSave);
    if (row.setting == kConfinedWithSave || row.setting == kAnyWithSave) {
      MSystem::SString save;
      save.SetUTF8((dir.Path() + "/save").c_str(), -1);
      // The save directory lies beside "w", so every path the script changes is outside it.
      std::filesystem::create_directories(dir.Path() + "/save");
      environment.SetDefaultOpener(environment.CreateMountOpener(save.GetString(), false, -1));
    }
    if (row.setting != kNone) MSystem::SEnvironmentInterface::SetDefault(&environment);
    const bool withStream = row.setting == kConfinedNoSave || row.setting == kAnyNoSave || row.setting == kNone;
    const std::string stream = withStream ? "var r = \"\"; try { var o = new OutputStream(\"$/w/o.txt\"); o.close(); "
                                            "r = \"made,\"; } catch (e) { r = \"refused,\"; } "
                                          : "var r = \"\"; ";
    const std::u16string got =
        RunIn(stream + "r += new File(\"$/w/a.txt\").delete() + \",\" + new File(\"$/w/folder\").delete() + \",\" + "
                       "new File(\"$/w/r.txt\").renameTo(new File(\"$/w/moved.txt\")) + \",\" + "
                       "new File(\"$/w/m\").mkdir() + \",\" + new File(\"$/w/p/q\").mkdirs(); return r;");
    // The environment is a local of this loop pass, so the default must be put back before the
    // pass ends, or it would point at a destroyed object.
    MSystem::SEnvironmentInterface::SetDefault(previous);
    EXPECT_EQ(got, std::u16string(row.result, row.result + std::strlen(row.result))) << int{row.setting};
    // The File calls of a row all succeed or all fail, so a single "true" tells whether the disk
    // must have changed: the three old entries gone, the two new folders there.
    const bool changed = std::string(row.result).find("true") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "/w/a.txt"), !changed) << int{row.setting};
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "/w/folder"), !changed) << int{row.setting};
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "/w/r.txt"), !changed) << int{row.setting};
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "/w/m"), changed) << int{row.setting};
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "/w/p/q"), changed) << int{row.setting};
  }
}

TEST_F(FileClassTest, RenameMovesTheFileNotTheObject) {
  Write("a.txt", "12345");
  // After the rename f no longer exists and still prints its old path. d was made before b.txt
  // existed and keeps saying false, while a new File on that path sees the 5 bytes.
  EXPECT_EQ(RunIn("var f = new File(\"$/a.txt\"); var d = new File(\"$/b.txt\"); "
                  "return \"\" + f.renameTo(d) + f.exists() + d.exists() + new File(\"$/b.txt\").length() + f;"),
            std::u16string(u"truefalsefalse5") + [&] {
              MSystem::SString s;
              const std::string p = dir.Path() + "/a.txt";
              s.SetUTF8(p.data(), static_cast<int32_t>(p.size()));
              return std::u16string(s.GetString());
            }());
  // A string is not taken as a path here: it raises the same text as null.
  EXPECT_EQ(Run(u"return new File(\"a\").renameTo(\"x\");"), u"!renameTo の引数が null です");
  EXPECT_EQ(Run(u"return new File(\"a\").renameTo(null);"), u"!renameTo の引数が null です");
  EXPECT_EQ(Run(u"try { new File(\"a\").renameTo(null); } catch (NullPointerException e) { return \"npe\"; }"),
            u"npe");
}

TEST_F(FileClassTest, ListGivesDirectoriesFirstAndListFilesOnlyFiles) {
  std::filesystem::create_directories(dir.Path() + "/d/b");
  std::filesystem::create_directories(dir.Path() + "/d/a");
  Write("d/x.txt", "1");
  Write("d/y.dat", "2");
  const std::u16string names = RunIn(std::string("var a = new File(\"$/d\").list(); ") + kJoin);
  // Directories in listing order, then the files.
  ASSERT_EQ(names.size(), std::u16string(u"a|b|x.txt|y.dat|").size()) << std::string(names.begin(), names.end());
  // The two one-letter folder names fill the first four characters, "a|b|" or "b|a|". The order
  // inside each group is left open; only folders before files is required. The size check above
  // must stop the test first, since the cuts rely on it.
  const std::u16string dirs = names.substr(0, 4);
  EXPECT_TRUE(dirs == u"a|b|" || dirs == u"b|a|");
  const std::u16string files = names.substr(4);
  EXPECT_TRUE(files == u"x.txt|y.dat|" || files == u"y.dat|x.txt|");
  EXPECT_EQ(RunIn(std::string("var a = new File(\"$/d\").list(\"*.txt\"); ") + kJoin), u"x.txt|");
  const std::u16string listed = RunIn(std::string("var a = new File(\"$/d\").listFiles(\"x*\"); ") + kJoin);
  MSystem::SString expected;
  // The listed path is the folder's path as the script gave it, then a backslash and the name.
  const std::string p = dir.Path() + "/d\\x.txt|";
  expected.SetUTF8(p.data(), static_cast<int32_t>(p.size()));
  EXPECT_EQ(listed, std::u16string(expected.GetString()));
  // Both files hold one byte, so a[1].length() is 1 in whichever order they come.
  EXPECT_EQ(RunIn("var a = new File(\"$/d\").listFiles(); return \"\" + a.length() + a[0].isFile() + a[1].length();"),
            u"2true1");
  // A folder that doesn't exist lists as an empty array, not as null or a raise.
  EXPECT_EQ(RunIn("return new File(\"$/nothing\").list().length();"), u"0");
}

TEST_F(FileClassTest, MembersCheckTheirReceiver) {
  // Each row hangs a File method on a plain Object and calls it there, so "this" is the wrong
  // type. renameTo gets a valid File argument, which leaves the receiver as the only cause of its
  // raise.
  const kavren_test::ScriptCase cases[] = {
      {u"var o = new Object(); o.m = new File(\"a\").exists; return o.m();",
       u"!File.exists 関数の this が File ではありません"},
      {u"var o = new Object(); o.m = new File(\"a\").renameTo; return o.m(new File(\"b\"));",
       u"!File.renameTo 関数の this が File ではありません"},
      {u"var o = new Object(); o.m = new File(\"a\").list; return o.m();",
       u"!File.list 関数の this が File ではありません"},
      {u"var o = new Object(); o.m = new File(\"a\").isHidden; return o.m();",
       u"!File.isHidden 関数の this が File ではありません"},
  };
  ExpectResults(cases, Kavren::RowCount(cases));
}

TEST_F(FileClassTest, ACopyOfAFileRefreshesFromItsPath) {
  Write("c.txt", "xy");
  EXPECT_EQ(RunIn("var f = new File(\"$/c.txt\"); var g = f; return \"\" + g.length() + g.getName();"), u"2c.txt");
}

}  // namespace
