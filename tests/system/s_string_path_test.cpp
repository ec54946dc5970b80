#include <gtest/gtest.h>

#include <string>

#include "system/s_string.h"


namespace s_string_path_test {
using MSystem::SString;

std::u16string Text(const SString& s) { return std::u16string(s.GetString(), s.GetLength()); }


TEST(SStringPathTest, Parts) {
  SString p(u"C:\\dir\\file.txt");
  EXPECT_EQ(p.FindFileNameIndex(u'\\'), 7u);
  EXPECT_EQ(p.FindFileExtensionIndex(u'\\'), 12u);
  EXPECT_EQ(Text(p.GetFileDirectoryPart(u'\\')), u"C:\\dir\\");
  EXPECT_EQ(Text(p.GetFileTitlePart(u'\\')), u"file");
  EXPECT_EQ(Text(p.GetFileDrivePart(u'\\')), u"C:");
  EXPECT_EQ(std::u16string(p.GetFileNamePointer()), u"file.txt");
  EXPECT_EQ(std::u16string(p.GetFileExtensionPointer()), u"txt");

  struct Case {
    const char16_t* path;
    const char16_t* title;
    const char16_t* drive;
  } cases[] = {
      {u"archive.tar.gz", u"archive.tar", u""}, {u"name.", u"name", u""},       {u"dir/sub/", u"", u""},
      {u"assets://pack/x", u"x", u"assets:"},   {u"dir/a:b", u"a:b", u""},      {u"x.d/file", u"file", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    SString s(c.path);
    EXPECT_EQ(Text(s.GetFileTitlePart(u'/')), c.title) << Text(s).size();
    EXPECT_EQ(Text(s.GetFileDrivePart(u'/')), c.drive);
  }
  SString dir(u"a/b/");
  EXPECT_EQ(dir.FindFileExtensionIndex(), dir.GetLength());
  EXPECT_EQ(std::u16string(dir.GetFileNamePointer()), u"");
  EXPECT_EQ(std::u16string(dir.GetFileExtensionPointer()), u"");
  SString plain(u"x.d/file");
  EXPECT_EQ(plain.FindFileExtensionIndex(u'/'), 8u);  // a dot in the directory is no extension
  EXPECT_EQ(SString().GetFileNamePointer(), nullptr);
}

TEST(SStringPathTest, CombinePath) {
  struct Case {
    const char16_t* path;
    const char16_t* rel;
    char16_t sep;
    const char16_t* result;
  } cases[] = {
      {u"C:\\dir", u"a.txt", u'\\', u"C:\\dir\\a.txt"},
      {u"C:\\dir\\", u"a.txt", u'\\', u"C:\\dir\\a.txt"},
      {u"C:\\dir", u"D:\\x", u'\\', u"D:\\x"},
      {u"C:\\dir\\sub", u"\\x", u'\\', u"C:\\x"},
      {u"assets://pack/dir/", u"/x", u'/', u"assets://x"},
      {u"C:\\dir", u"//server/share", u'\\', u"//server/share"},
      {u"", u"a.txt", u'\\', u"a.txt"},
      {u"C:\\dir", u"", u'\\', u"C:\\dir"},
      {u"C:\\dir", nullptr, u'\\', u"C:\\dir"},
      {u"http://h/a", u"b/c", u'/', u"http://h/a/b/c"},
      {u"rel/dir", u"/x", u'/', u"/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(SString(c.path).CombinePath(c.rel, c.sep)), c.result);
  EXPECT_EQ(Text(SString(u"C:\\dir").CombinePath("*.*")), u"C:\\dir\\*.*");
}

TEST(SStringPathTest, RelativePath) {
  SString base(u"C:\\a\\b\\");
  EXPECT_EQ(Text(base.GetRelativePath(u"C:\\a\\c\\d.txt", 2, u'\\')), u"..\\c\\d.txt");
  EXPECT_EQ(Text(base.GetRelativePath(u"C:\\a\\c\\d.txt", 0, u'\\')), u"C:\\a\\c\\d.txt");
  EXPECT_EQ(Text(base.GetRelativePath(u"C:\\a\\b\\e.txt", 0, u'\\')), u"e.txt");
  EXPECT_EQ(Text(base.GetRelativePath(u"D:\\x", 5, u'\\')), u"..\\..\\..\\D:\\x");
  EXPECT_EQ(Text(base.GetRelativePath(u"C:\\a", 5, u'\\')), u"..\\");
  EXPECT_TRUE(base.GetRelativePath(nullptr, 2).IsEmpty());
  EXPECT_EQ(Text(SString(u"C:\\a\\b").GetRelativePath(u"C:\\a\\b\\e.txt", 1, u'\\')), u"e.txt");
  EXPECT_EQ(Text(SString(u"x/ab/").GetRelativePath(u"x/a/f", 3, u'/')), u"../a/f");
}

TEST(SStringPathTest, NormalizePath) {
  struct Case {
    const char16_t* path;
    const char16_t* result;
  } cases[] = {
      {u"a/./b", u"a/b"},   {u"a/bc/../x", u"a/x"}, {u"../x", u"x"},        {u"a/b/..", u"a/b/.."},
      {u"/../x", u"x"},     {u"a\\b\\..\\..\\c", u"c"}, {u"./././y", u"y"}, {u"a/b/./../c", u"a/c"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SString s(c.path);
    EXPECT_EQ(Text(s.NormalizePath(u'/')), c.result) << Text(SString(c.path)).size();
    EXPECT_EQ(s.GetData()[s.GetLength()], 0);
  }
}

}  // namespace s_string_path_test
